// Every operation's dialog, registered under its dialog class name so that
// TOpList::RunInteractive finds it.
#pragma once

void RegisterAllOperationDialogs();
