/*
 * Fills the global start-up values: program version and title suffix, and where settings and data
 * files live. LocateSettings starts from ProgramFolder, which follows the running executable
 * unless a test folder is set, and opens the global settings before it derives the data file
 * names. A test folder must therefore be set before LocateSettings runs.
 */
#include "zvLocation.h"

#include "zvAtomicFile.h"
#include "zvDataFolder.h"
#include "zvRegistry.h"
#include "zvSettings.h"
#include "zvVersionInfo.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

uint8_t WindowsVersion = 7;
TProgramVersion ProgramVersion;
std::string VersionSuffix;
std::string ClearCaseHistorySuffix;
uint8_t SettingsKind = 0;
std::string SettingsLocation;
std::string DataFolder;
std::string SessionsFileName, RulesFileName, SccAssocFileName;

namespace {

const char* const VendorKey = "\\Software\\Tresswick Software";

std::string TestProgramFolder;

} // namespace

std::string ProgramFileName() {
    std::error_code ec;
    // The kernel keeps this link to the running executable, so the result does not depend on the
    // working directory or on argv.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ProgramFolder() {
    if (!TestProgramFolder.empty()) return TestProgramFolder;
    std::string exe = ProgramFileName();
    auto slash = exe.rfind('/');
    // The slash is kept: "/opt/zv/app" gives "/opt/zv/". An unreadable link gives "./", the
    // working directory.
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

void SetProgramFolderForTesting(const std::string& folder) {
    TestProgramFolder = folder.empty() ? folder : WithTrailingSlash(folder);
}

void DetectWindowsVersion() {
    WindowsVersion = 7;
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
            // The registry can only switch the beta mark off, and an exception leaves it on. This
            // must come before the suffix is completed below: release 3 gives ".3 beta" with the
            // mark and ".3" without it.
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
    const TSettingsPlace place = FindSettingsPlace(ProgramFolder());
    SettingsKind = place.Kind;
    SettingsLocation = place.Location;
    DataFolder = place.DataFolder;
    std::error_code ec;
    std::filesystem::create_directories(DataFolder, ec); // a failure surfaces when a data file is written
    InitGlobalSettings(SettingsKind, SettingsLocation);
    SessionsFileName = DataFileNameIn(place, "Sessions.xml", "Session.zvse");
    RulesFileName = DataFileNameIn(place, "Rules.xml", "Rules.zvru");
    SccAssocFileName = DataFileNameIn(place, "SccAssoc.xml", "SccAssoc.zvse");
}
