// libFuzzer target for the picture decoders: any bytes, handed to the
// decoder the first byte picks (or to the content test), give a bitmap or an
// exception, never a read past their end or an allocation beyond the bounds.
#include "lmReader.h"

#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const names[] = {"x.png", "x.jpg", "x.tif", "x.bmp", "x.ico",
                                        "x.ppm", "x.tga", "x.pcx", "x.sgi", "x"};
    const std::string name = names[data[0] % (sizeof names / sizeof names[0])];
    try {
        const TLMBitmap b = LoadPictureFromMemory(data + 1, size - 1, name);
        if (b.Pixels.size() != size_t(b.Stride) * size_t(b.Height)) __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}
