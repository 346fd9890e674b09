// One decoder per file format. Each reads the stream from its start and
// raises ELMPictureError for data it cannot read (LMFormatNotSupported, or
// the size message of CheckPictureSize before anything is allocated); the
// stream's own errors pass on.
#pragma once

#include "lmBitmap.h"
#include "zvFileAPI.h"

#include <cstddef>
#include <cstdint>

TLMBitmap DecodePng(TStream& stream);
TLMBitmap DecodeJpeg(TStream& stream);
TLMBitmap DecodeTiff(TStream& stream);
TLMBitmap DecodeBmp(TStream& stream);
TLMBitmap DecodeIco(TStream& stream);
TLMBitmap DecodePnm(TStream& stream);
TLMBitmap DecodeTga(TStream& stream);
TLMBitmap DecodePcx(TStream& stream);
TLMBitmap DecodeSgi(TStream& stream);

[[noreturn]] void PictureNotSupported();

// Stored bits per pixel of an indexed or grey picture of that many bits a
// sample: 1, 4 or 8.
int32_t IndexedBitsPerPixel(int bitsPerSample);

// Blends a colour channel with opacity alpha (0 .. 255) over white.
inline uint8_t OverWhite(unsigned value, unsigned alpha) {
    return uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255);
}
