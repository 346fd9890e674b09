// libFuzzer target for the ini settings store: any bytes as ZV2.ini must give a
// tree of keys whose every value reads in every type, or a settings error.
#include "fuzz_support.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzSettingsStore(ssIni, "ZV2.ini", data, size);
    return 0;
}
