// Start-up detection: system class, program version, and where the
// settings and the data files live.
#pragma once

#include "zvDataFolder.h"

#include <cstdint>
#include <string>

// Always 7 here (a later NT-class system): the branches for older systems are not built.
extern uint8_t WindowsVersion;

struct TProgramVersion {
    uint16_t Major = 0, Minor = 0, Release = 0, Build = 0;
    bool PreRelease = false;
    bool PrivateBuild = false;
};
extern TProgramVersion ProgramVersion;
extern std::string VersionSuffix;
extern std::string ClearCaseHistorySuffix;

extern uint8_t SettingsKind;         // 1 ini, 2 registry, 3 XML
extern std::string SettingsLocation; // file name, or the registry key path
extern std::string DataFolder;       // ends with "/"
extern std::string SessionsFileName, RulesFileName, SccAssocFileName;

void DetectWindowsVersion();
void ReadProgramVersion();
void ReadClearCaseSuffix();
void LocateSettings();

// The folder of the running program, with a trailing "/". Tests may point it elsewhere.
std::string ProgramFolder();
std::string ProgramFileName();
void SetProgramFolderForTesting(const std::string& folder);
