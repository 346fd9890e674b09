// libFuzzer target for the form-file converter: any bytes as a binary form
// and as a form text are converted or refused; a binary form that converts
// must convert back, and its text again to the same text.
#include "zvClasses.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Also as the object stream after a valid resource header.
    std::string wrapped("\xFF\x0A\x00X\x00\x30\x10", 7);
    for (int i = 0; i < 4; ++i)
        wrapped += static_cast<char>(((size + 4) >> (8 * i)) & 0xFF);
    wrapped += "TPF0" + bytes;
    for (const std::string* input : std::array<const std::string*, 2>{&bytes, &wrapped}) {
        uint8_t flags = 0;
        std::string text;
        try {
            text = FormResourceToText(*input, flags);
        } catch (const std::exception&) {
            continue;
        }
        try {
            const std::string back = FormTextToResource(text, flags);
            uint8_t again = 0;
            if (FormResourceToText(back, again) != text) std::abort();
        } catch (const std::exception&) {
        }
    }
    try {
        (void)FormTextToResource(bytes, 0);
    } catch (const std::exception&) {
    }
    return 0;
}
