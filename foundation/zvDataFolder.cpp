/*
 * Picks where settings live by probing for ZV2.xml and then ZV2.ini, first beside the program and
 * then in a folder taken from the registry or the environment. FindSettingsPlace makes the choice
 * and DataFileNameIn turns its result into file names. Nothing is cached here, so each call
 * answers from the disk, registry and environment as they are at that moment.
 */
#include "zvDataFolder.h"

#include "zvAtomicFile.h"
#include "zvRegistry.h"

#include <cstdlib>

const char* const ProgramRegistryKey = "\\Software\\Tresswick Software\\Zorvane";

namespace {

const char* const VendorKey = "\\Software\\Tresswick Software";

// A relative XDG_CONFIG_HOME is passed over, as the XDG rules ask. The empty result sends
// FindSettingsPlace on to the program folder.
std::string UserDataFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        return {};
    return WithTrailingSlash(base) + "Tresswick Software/Zorvane";
}

} // namespace

std::string ReadRegistryString(TRegRootKey root, const std::string& key, const std::string& name) {
    try {
        TZVRegistry reg(root);
        if (reg.OpenKeyReadOnly(key) && reg.ValueExists(name)) return reg.ReadString(name);
    } catch (...) {
        // Registry trouble falls back to the next candidate.
    }
    return {};
}

std::string WithTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

TSettingsPlace FindSettingsPlace(const std::string& programFolder) {
    TSettingsPlace place;
    if (FileExists(programFolder + "ZV2.xml")) {
        place = {ssXML, programFolder + "ZV2.xml", programFolder};
    } else if (FileExists(programFolder + "ZV2.ini")) {
        place = {ssIni, programFolder + "ZV2.ini", programFolder};
    } else {
        std::string folder = ReadRegistryString(HKEY_CURRENT_USER, VendorKey, "SettingsPath");
        if (folder.empty()) folder = ReadRegistryString(HKEY_LOCAL_MACHINE, VendorKey, "SettingsPath");
        if (folder.empty()) folder = UserDataFolder();
        if (folder.empty()) folder = programFolder;
        // The registry is only assumed here: a settings file in the chosen folder replaces it
        // below, XML before ini.
        place = {ssRegistry, ProgramRegistryKey, WithTrailingSlash(folder)};
        if (FileExists(place.DataFolder + "ZV2.xml"))
            place = {ssXML, place.DataFolder + "ZV2.xml", place.DataFolder};
        else if (FileExists(place.DataFolder + "ZV2.ini"))
            place = {ssIni, place.DataFolder + "ZV2.ini", place.DataFolder};
    }
    return place;
}

std::string DataFileNameIn(const TSettingsPlace& place, const std::string& xmlName,
                           const std::string& binaryName) {
    std::string xml = place.DataFolder + xmlName;
    // With an XML store the file need not exist yet, so a first save already gets the XML name.
    if (place.Kind == ssXML || FileExists(xml)) return xml;
    return place.DataFolder + binaryName;
}
