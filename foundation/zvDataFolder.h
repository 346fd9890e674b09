// Where the settings and the data files live, decided from the program's
// folder alone, so that every program of the suite finds the same files.
#pragma once

#include "zvRegistry.h"
#include "zvSettings.h"

#include <string>

// The registry key path of the program's settings under the current user.
extern const char* const ProgramRegistryKey; // "\Software\Tresswick Software\Zorvane"

struct TSettingsPlace {
    TSettingsKind Kind = ssNone;
    std::string Location;   // the settings file, or the registry key path
    std::string DataFolder; // ends with "/"
};

// A settings file beside the program makes its folder the data folder; else
// the folder the registry value SettingsPath names (current user, then the
// machine), else the user's configuration folder, else the program folder,
// where a settings file found there then becomes the store. programFolder
// ends with "/". Creates nothing.
TSettingsPlace FindSettingsPlace(const std::string& programFolder);

// A data file of the place: the XML name always with an XML store, otherwise
// only when that file already exists.
std::string DataFileNameIn(const TSettingsPlace& place, const std::string& xmlName,
                           const std::string& binaryName);

// A string value of an existing key, opened read-only; empty on any trouble.
std::string ReadRegistryString(TRegRootKey root, const std::string& key, const std::string& name);

// path with one "/" at its end.
std::string WithTrailingSlash(std::string path);
