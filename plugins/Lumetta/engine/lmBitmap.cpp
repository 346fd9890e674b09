/*
 * Refuses picture sizes out of bounds and only then allocates a black bitmap, so a false header
 * claim costs no memory.
 */
#include "lmBitmap.h"

void CheckPictureSize(int64_t width, int64_t height) {
    if (width < 0 || height < 0) throw ELMPictureError(LMFormatNotSupported);
    // The sides are tested first, which keeps the product from overflowing.
    if (width > LMMaxPictureSide || height > LMMaxPictureSide || width * height > LMMaxPicturePixels)
        throw ELMPictureError("Picture too large: " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels (at most " + std::to_string(LMMaxPictureSide) + " pixels a side and " +
                              std::to_string(LMMaxPicturePixels) + " pixels are loaded).");
}

void TLMBitmap::SetSize(int32_t width, int32_t height) {
    CheckPictureSize(width, height);
    Width = width;
    Height = height;
    // Rounds up to a multiple of 4: width 5 gives 15 bytes, padded to 16.
    Stride = (width * 3 + 3) & ~3;
    Pixels.assign(size_t(Stride) * size_t(height), 0);
}
