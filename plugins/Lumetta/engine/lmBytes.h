// Bounds-checked reads of a file held in memory, for the decoders of our
// own: a read past the end means the file is cut short or lies.
#pragma once

#include "lmDecoders.h"

#include <cstddef>
#include <cstdint>

struct TLMBytes {
    const uint8_t* Data = nullptr;
    size_t Size = 0;

    bool Has(size_t at, size_t count) const { return at <= Size && count <= Size - at; }
    const uint8_t* At(size_t at, size_t count) const {
        if (!Has(at, count)) PictureNotSupported();
        return Data + at;
    }
    uint8_t U8(size_t at) const { return *At(at, 1); }
    uint16_t Le16(size_t at) const {
        const uint8_t* p = At(at, 2);
        return uint16_t(p[0] | p[1] << 8);
    }
    uint32_t Le32(size_t at) const {
        const uint8_t* p = At(at, 4);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint16_t Be16(size_t at) const {
        const uint8_t* p = At(at, 2);
        return uint16_t(p[0] << 8 | p[1]);
    }
    uint32_t Be32(size_t at) const {
        const uint8_t* p = At(at, 4);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }
    TLMBytes From(size_t at) const {
        if (at > Size) PictureNotSupported();
        return TLMBytes{Data + at, Size - at};
    }
};
