/*
 * Hosts plug-in libraries: LoadPlugins collects the matching names in the program folder and
 * LoadOne opens each, checks its version and gives it HostQuery. Through that function plug-ins
 * reach four static records, which LoadPlugins prepares before any library is opened. A library
 * that fails is unloaded again and reported, and the rest still load. Modules stay open until the
 * manager is destroyed, because TPlugin points into their memory.
 */
#include "zvPlugin.h"

#include "zvLocation.h"
#include "zvLog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Static for the run: plug-ins keep pointers to them.
TSettingsServicesRec SettingsRec{};
TFileServicesRec FileRec{};
TAppInfoRec AppInfoRec{};
TScriptTextRec ScriptTextRec{};

class EPluginLoad : public EZVException {
public:
    using EZVException::EZVException;
};

// Gives null when the library has no such export, so callers test the result before calling. F
// must match the real signature, since the cast checks nothing.
template <class F> F Export(void* module, const char* name) {
    return reinterpret_cast<F>(::dlsym(module, name));
}

bool HasPluginExtension(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 4 && ::strcasecmp(name + n - 4, ".zvp") == 0;
}

// The major version is in the high 16 bits, the minor in the low ones: 0x00020004 is 2.4 and
// passes, 0x00020005 and 0x00030001 do not.
bool SupportedVersion(uint32_t v) {
    return (v >> 16) == 2 && (v & 0xFFFF) >= 1 && (v & 0xFFFF) <= 4;
}

void CallExport(void* module, const char* name) {
    if (auto fn = Export<TZVPluginNotify>(module, name)) fn();
}

std::string TextOf(const char* text) {
    return text ? text : "";
}

} // namespace

TZVPluginManager::~TZVPluginManager() {
    if (!plugins_) return;
    for (auto& p : *plugins_) {
        // OnUnload has to run while the module's code is still mapped, so it comes before dlclose.
        CallExport(p->Module, "OnUnload");
        ::dlclose(p->Module);
    }
}

int TZVPluginManager::GetCount() {
    return plugins_ ? static_cast<int>(plugins_->size()) : 0;
}

void TZVPluginManager::LoadPlugins() {
    if (plugins_) return;
    AppInfoRec.Version = ZV_HOST_INTERFACE_VERSION;
    AppInfoRec.Size = sizeof(AppInfoRec);
    AppInfoRec.VersionMajor = ProgramVersion.Major;
    AppInfoRec.VersionMinor = ProgramVersion.Minor;
    AppInfoRec.VersionRelease = ProgramVersion.Release;
    AppInfoRec.VersionBuild = ProgramVersion.Build;
    AppInfoRec.PreRelease = ProgramVersion.PreRelease ? 0xFFFFFFFFu : 0;
    AppInfoRec.Language = "en";
    ScriptTextRec.Version = ZV_HOST_INTERFACE_VERSION;
    ScriptTextRec.Size = sizeof(ScriptTextRec);
    // Set even when no plug-in is found: an empty list, unlike no list, marks the loading as done
    // and makes a later call return at once.
    plugins_.emplace();

    // Only an absolute folder: a relative name would make the loader search.
    std::error_code ec;
    const std::string folder = std::filesystem::absolute(ProgramFolder(), ec).string();
    if (ec || folder.empty() || folder[0] != '/') return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> hits;
    while (dirent* e = ::readdir(dir))
        if (HasPluginExtension(e->d_name)) hits.emplace_back(e->d_name);
    ::closedir(dir);
    if (hits.empty()) return;
    // The service records are filled before the first dlopen, as a plug-in may query them as soon
    // as it gets HostQuery.
    FillSettingsServices(SettingsRec);
    FillFileServices(FileRec);

    for (const std::string& name : hits) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        struct stat st{};
        // stat follows links, so a link to a library loads, while a folder whose name ends in .zvp
        // is skipped.
        if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        try {
            LoadOne(path, name);
        } catch (const std::exception& e) {
            ShowMessageDlg("Unable to load plug-in \"" + name + "\":\n" + e.what(), mtWarning, mbOK);
        }
    }
}

void TZVPluginManager::LoadOne(const std::string& path, const std::string& fileName) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* err = ::dlerror();
        throw EPluginLoad(err ? err : "The library could not be loaded.");
    }
    auto getInfo = Export<TGetZVPluginInfo>(module, "GetZVPluginInfo");
    if (!getInfo) {
        ::dlclose(module);
        // OnLoad has not been called yet, so OnUnload is not called either. From the try block on,
        // each failure calls it before the module is closed.
        throw EPluginLoad("File does not appear to be a valid Zorvane 2 plug-in.");
    }
    try {
        CallExport(module, "OnLoad");
        TPluginInfoRec* info = getInfo(ZV_PLUGIN_VERSION_2_1, ZV_PLUGIN_VERSION_2_4);
        if (!info || !SupportedVersion(info->InterfaceVersion))
            throw EPluginLoad("Plug-in interface version is not supported");
        // One calling convention here: 2.1 plug-ins get the same query.
        info->HostQuery = HostQuery;
        CallExport(module, "OnLoadDone");
        auto plugin = std::make_unique<TPlugin>();
        plugin->Module = module;
        plugin->Info = info;
        if (info->Flags & ZV_PLUGIN_HAS_VIEWERS) plugin->Flags |= pfHasViewers;
        if (info->Flags & ZV_PLUGIN_HAS_RULES_CLASS) plugin->Flags |= pfHasRulesClass;
        if (info->Flags & ZV_PLUGIN_HAS_CONTAINER) plugin->Flags |= pfHasContainer;
        // The texts are copied and a null becomes empty, whereas Info and Properties stay pointers
        // into the plug-in.
        plugin->Name = TextOf(info->Name);
        plugin->Company = TextOf(info->Company);
        plugin->VersionText = TextOf(info->VersionText);
        plugin->FileName = fileName;
        if (auto getProps = Export<TGetZVPropertiesInfo>(module, "GetZVPropertiesInfo")) {
            plugin->Properties = getProps();
            // The options dialog answers page changes once it exists; until then nothing listens.
            if (plugin->Properties) plugin->Properties->PageChanged = [] () noexcept {};
        }
        plugins_->push_back(std::move(plugin));
    } catch (...) {
        CallExport(module, "OnUnload");
        ::dlclose(module);
        throw;
    }
}

TZVPluginManager* LoadedPluginManager() {
    return dynamic_cast<TZVPluginManager*>(PluginManager);
}

void ShowPluginAbout(const TPlugin& plugin) {
    if (plugin.Info && plugin.Info->About) plugin.Info->About();
}

void* HostQuery(uint32_t code) noexcept {
    // The high half is ignored, so 0x00010004 is answered like 4. The first two records count as
    // absent while their Version is still 0.
    switch (code & 0xFFFF) {
    case ZV_HQ_SETTINGS:
        return SettingsRec.Version ? &SettingsRec : nullptr;
    case ZV_HQ_FILE_SERVICES:
        return FileRec.Version ? &FileRec : nullptr;
    case ZV_HQ_APP_INFO:
        return &AppInfoRec;
    case ZV_HQ_SCRIPT_TEXT:
        return &ScriptTextRec;
    default:
        return nullptr;
    }
}

void SetHostScriptText(const char* text) noexcept {
    // The release store makes the text's contents visible to a thread that loads the pointer with
    // acquire order.
    __atomic_store_n(&ScriptTextRec.Text, text, __ATOMIC_RELEASE);
}
