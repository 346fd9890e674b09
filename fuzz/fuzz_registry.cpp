// libFuzzer target for the registry hive: any bytes as the current user's
// hive must give a tree of keys whose every value reads in every type, or a
// registry error. The hives live in the fuzzer's own folder.
#include "fuzz_support.h"
#include "zvRegistry.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct TRegistrySetup {
    fuzzsupport::TFuzzFolder folder;
    std::string hive;
    TRegistrySetup() {
        ::setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
        SetMachineHiveFolder(folder.File("machine"));
        hive = RegistryHiveFile(HKEY_CURRENT_USER);
        // Never a hive outside the folder.
        if (hive.rfind(folder.Path() + "/", 0) != 0) std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TRegistrySetup setup;
    setup.folder.Put(setup.hive.substr(setup.folder.Path().size() + 1), data, size);
    fuzzsupport::Tolerate([&] {
        TZVRegistry registry(HKEY_CURRENT_USER);
        int budget = 2000;
        fuzzsupport::WalkSettingsKey(registry, "", 0, budget,
                                     [&](const std::string& path) { return registry.OpenKeyReadOnly(path); });
    });
    return 0;
}
