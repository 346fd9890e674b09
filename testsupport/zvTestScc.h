// The test source-control provider, built by the app layer's tests: its
// programming entries, and a registry that lists it in three forms.
#pragma once

#include "sccProxy.h"
#include "zvRegistry.h"
#include "zvTestEnv.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

// The test provider's programming entries, reached through the same library
// the proxy loads.
class TTestProvider {
public:
    explicit TTestProvider(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW)) {
        if (!handle_) return;
        reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "ZvTestScc_Reset"));
        setResult_ = reinterpret_cast<void (*)(const char*, int32_t)>(dlsym(handle_, "ZvTestScc_SetResult"));
        setCaps_ = reinterpret_cast<void (*)(int32_t)>(dlsym(handle_, "ZvTestScc_SetCaps"));
        setStatus_ = reinterpret_cast<void (*)(const char*, int32_t)>(dlsym(handle_, "ZvTestScc_SetStatus"));
        calls_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "ZvTestScc_Calls"));
        reset_();
    }
    ~TTestProvider() {
        if (handle_) dlclose(handle_);
    }
    bool Loaded() const { return handle_ != nullptr; }
    void Result(const char* function, int32_t result) { setResult_(function, result); }
    void Caps(int32_t caps) { setCaps_(caps); }
    void Status(const std::string& path, int32_t status) { setStatus_(path.c_str(), status); }
    std::string Calls() const { return calls_(); }
    // The calls recorded since the last look.
    std::string Take() {
        std::string all = Calls();
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }

private:
    void* handle_;
    void (*reset_)() = nullptr;
    void (*setResult_)(const char*, int32_t) = nullptr;
    void (*setCaps_)(int32_t) = nullptr;
    void (*setStatus_)(const char*, int32_t) = nullptr;
    const char* (*calls_)() = nullptr;
    size_t seen_ = 0;
};

// A registry listing the test providers: the whole one, one without a server
// path, and one whose major version is 0; the libraries copied with safe modes.
// The test target defines ZV_TEST_SCC_DIR, the folder the providers are built in.
class TSccRegistry {
public:
    explicit TSccRegistry(const std::string& root)
        : config_("XDG_CONFIG_HOME", root + "/config"), folder_(root) {
        SetMachineHiveFolder(root + "/machine");
        std::filesystem::create_directories(root + "/providers");
        for (const char* name : {"zv_test_scc", "zv_test_scc_v0", "zv_test_scc_partial"}) {
            const std::string to = Library(name);
            std::filesystem::copy_file(std::string(ZV_TEST_SCC_DIR) + "/" + name + ".so", to,
                                       std::filesystem::copy_options::overwrite_existing);
            ::chmod(to.c_str(), 0755);
        }
        TZVRegistry reg(HKEY_LOCAL_MACHINE);
        reg.OpenKey("Software\\SourceCodeControlProvider", true);
        reg.WriteString("ProviderRegKey", "Software\\NoPath");
        reg.OpenKey("Software\\SourceCodeControlProvider\\InstalledSCCProviders", true);
        reg.WriteString("Test SCC", "Software\\TestScc");
        reg.WriteString("No Path", "Software\\NoPath");
        reg.WriteString("Zero", "Software\\Zero");
        reg.OpenKey("Software\\TestScc", true);
        reg.WriteString("SCCServerPath", Library("zv_test_scc"));
        reg.OpenKey("Software\\NoPath", true);
        reg.WriteString("Other", "x");
        reg.OpenKey("Software\\Zero", true);
        reg.WriteString("SCCServerPath", Library("zv_test_scc_v0"));
    }
    ~TSccRegistry() {
        FreeSccProxy();
        SetMachineHiveFolder({});
    }
    std::string Library(const std::string& name) const { return folder_ + "/providers/" + name + ".so"; }

private:
    TEnvOverride config_;
    std::string folder_;
};
