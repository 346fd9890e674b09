#include "zvLocation.h"

#include "zvAtomicFile.h"
#include "zvRegistry.h"
#include "zvSettings.h"
#include "zvVersionInfo.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

uint8_t WindowsVersion = 7;
bool SnapToDefaultButton = false;
TProgramVersion ProgramVersion;
std::string VersionSuffix;
std::string ClearCaseHistorySuffix;
uint8_t SettingsKind = 0;
std::string SettingsLocation;
std::string DataFolder;
std::string SessionsFileName, RulesFileName, SccAssocFileName;
const char* const ProgramRegistryKey = "\\Software\\Tresswick Software\\Zorvane";

namespace {

const char* const VendorKey = "\\Software\\Tresswick Software";

std::string TestProgramFolder;

std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// A data file: the XML form always with an XML store, otherwise only when
// that file already exists.
std::string DataFileName(const std::string& xmlName, const std::string& binaryName) {
    std::string xml = DataFolder + xmlName;
    if (SettingsKind == ssXML || FileExists(xml)) return xml;
    return DataFolder + binaryName;
}

std::string UserDataFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        return {};
    return WithSlash(base) + "Tresswick Software/Zorvane";
}

// A string value of an existing key, opened read-only; empty on any trouble.
std::string ReadRegistryString(TRegRootKey root, const std::string& key, const std::string& name) {
    try {
        TZVRegistry reg(root);
        if (reg.OpenKeyReadOnly(key) && reg.ValueExists(name)) return reg.ReadString(name);
    } catch (...) {
        // Registry trouble falls back to the next candidate.
    }
    return {};
}

} // namespace

std::string ProgramFileName() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ProgramFolder() {
    if (!TestProgramFolder.empty()) return TestProgramFolder;
    std::string exe = ProgramFileName();
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

void SetProgramFolderForTesting(const std::string& folder) {
    TestProgramFolder = folder.empty() ? folder : WithSlash(folder);
}

void DetectWindowsVersion() {
    WindowsVersion = 7;
    SnapToDefaultButton = false;
}

void ReadProgramVersion() {
    ProgramVersion = {};
    ProgramVersion.Major = ZV_VERSION_MAJOR;
    ProgramVersion.Minor = ZV_VERSION_MINOR;
    ProgramVersion.Release = ZV_VERSION_RELEASE;
    ProgramVersion.Build = ZV_VERSION_BUILD;
    ProgramVersion.PreRelease = std::string(ZV_VERSION_SUFFIX).find("beta") != std::string::npos;
    VersionSuffix = ProgramVersion.Release != 0 ? "." + std::to_string(ProgramVersion.Release) : std::string();
    if (ProgramVersion.PreRelease) {
        try {
            TZVRegistry reg(HKEY_CURRENT_USER);
            if (reg.OpenKeyReadOnly(VendorKey) && reg.ValueExists("NoBetaTitle"))
                ProgramVersion.PreRelease = !reg.ReadBool("NoBetaTitle");
        } catch (...) {
        }
    }
    if (ProgramVersion.PreRelease) VersionSuffix += " beta";
}

void ReadClearCaseSuffix() {
    ClearCaseHistorySuffix =
        ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Atria\\ClearCase\\CurrentVersion", "HistoryModeSuffix");
}

void LocateSettings() {
    std::string program = ProgramFolder();
    if (FileExists(program + "ZV2.xml")) {
        SettingsKind = ssXML;
        SettingsLocation = program + "ZV2.xml";
        DataFolder = program;
    } else if (FileExists(program + "ZV2.ini")) {
        SettingsKind = ssIni;
        SettingsLocation = program + "ZV2.ini";
        DataFolder = program;
    } else {
        SettingsKind = ssRegistry;
        SettingsLocation = ProgramRegistryKey;
        std::string folder = ReadRegistryString(HKEY_CURRENT_USER, VendorKey, "SettingsPath");
        if (folder.empty()) folder = ReadRegistryString(HKEY_LOCAL_MACHINE, VendorKey, "SettingsPath");
        if (folder.empty()) folder = UserDataFolder();
        if (folder.empty()) folder = program;
        DataFolder = WithSlash(folder);
        if (FileExists(DataFolder + "ZV2.xml")) {
            SettingsKind = ssXML;
            SettingsLocation = DataFolder + "ZV2.xml";
        } else if (FileExists(DataFolder + "ZV2.ini")) {
            SettingsKind = ssIni;
            SettingsLocation = DataFolder + "ZV2.ini";
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(DataFolder, ec); // a failure surfaces when a data file is written
    InitGlobalSettings(SettingsKind, SettingsLocation);
    SessionsFileName = DataFileName("Sessions.xml", "Session.zvse");
    RulesFileName = DataFileName("Rules.xml", "Rules.zvru");
    SccAssocFileName = DataFileName("SccAssoc.xml", "SccAssoc.zvse");
}
