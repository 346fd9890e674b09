// libFuzzer target for the rich-text stripper: any bytes, at any wrap width,
// are converted or refused with an exception, never read past their end.
#include "textStripRTF.h"
#include "zvMemoryStream.h"

#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the wrap width, so wrapping is fuzzed too.
    const int32_t width = data[0] % 80;
    TMemoryStream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1)), out;
    try {
        StripRTF(in, out, width);
    } catch (const std::exception&) {
    }
    return 0;
}
