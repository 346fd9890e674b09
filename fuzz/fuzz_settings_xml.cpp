// libFuzzer target for the XML settings store: any bytes as ZV2.xml must give a
// tree of keys whose every value reads in every type, or a settings error.
#include "fuzz_support.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzSettingsStore(ssXML, "ZV2.xml", data, size);
    return 0;
}
