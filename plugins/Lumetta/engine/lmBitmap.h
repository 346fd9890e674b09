// The 24-bit picture every decoder produces and the comparison works on.
#pragma once

#include "zvExceptions.h"

#include <cstdint>
#include <string>
#include <vector>

// Pictures above these bounds are refused before anything is allocated for
// them: a header may claim any size.
inline constexpr int32_t LMMaxPictureSide = 30000;
inline constexpr int64_t LMMaxPicturePixels = 300000000;

inline const char* const LMFormatNotSupported = "Image format not supported.";

// A picture that cannot be read: no decoder takes it, its decoder rejects
// the data (corrupt or truncated), or it is too large.
class ELMPictureError : public EZVException {
public:
    using EZVException::EZVException;
};

// Raises ELMPictureError unless width x height lies within the bounds above.
// Negative sizes count as unsupported.
void CheckPictureSize(int64_t width, int64_t height);

// Rows top-down; each pixel three bytes blue, green, red (the layout of a
// 24-bit device-independent bitmap, or QImage::Format_BGR888 with Stride as
// bytes per line); each row padded with zeros to a multiple of 4 bytes.
// Transparent parts of a picture are blended over white.
struct TLMBitmap {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Stride = 0; // bytes per row
    // Bits per pixel of the picture as the file stores it: 1, 4, 8, 15, 16,
    // 24 or 32 for the raster formats (indexed and grey pictures 1, 4 or 8,
    // colour 24, with transparency 32; true-colour bitmaps and Targa pictures
    // their own depth, 15 for 5-5-5 bitmaps), 24 for JPEG and icons, 0 for
    // the empty picture of an empty file.
    int32_t BitsPerPixel = 0;
    std::vector<uint8_t> Pixels;

    bool Empty() const { return Width == 0 || Height == 0; }
    // Checks the bounds, then makes a black picture of that size.
    void SetSize(int32_t width, int32_t height);
    uint8_t* Row(int32_t y) { return Pixels.data() + size_t(y) * size_t(Stride); }
    const uint8_t* Row(int32_t y) const { return Pixels.data() + size_t(y) * size_t(Stride); }
};
