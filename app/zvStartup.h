// The program entry: start-up in a fixed order, the run mode's work, and
// shutdown in a fixed order.
#pragma once

#include "zvServices.h"

#include <string>
#include <vector>

// Runs the program over the given arguments (without the program name) and
// returns the process exit code. windows may be null (no window layer).
int RunProgram(const TStringList& args, IStartupWindows* windows);

void InitApplication();
void FinishStartup();
void UpdateShellExtensionViewers();
// Frees the global services; does nothing when start-up did not run or
// shutdown already ran, so every service is freed exactly once.
void ShutdownApplication();

extern int32_t WheelScrollLines;
extern uint8_t TipSwitches[4];
extern bool NoShowMainForm, PickedFromDialog, StartCompareWizard;

// Each start-up and shutdown step that ran, in order.
extern std::vector<std::string> StartupTrace;
