// The pixel comparison of two 24-bit pictures into a difference picture and
// a verdict. Pixels are 3 bytes (blue, green, red), rows top-down.
#pragma once

#include <cstddef>
#include <cstdint>

// Verdicts of a comparison.
enum TPictureVerdict : uint8_t { pvSame = 0, pvOneMissing = 1, pvSimilar = 2, pvDifferent = 3 };

// Rows of someone's pixels.
struct TPixelView {
    int32_t Width = 0, Height = 0;
    ptrdiff_t Stride = 0; // bytes from one row to the next
    const uint8_t* Pixels = nullptr;
    const uint8_t* Row(int32_t y) const { return Pixels + y * Stride; }
};

struct TMutablePixelView {
    int32_t Width = 0, Height = 0;
    ptrdiff_t Stride = 0;
    uint8_t* Pixels = nullptr;
    uint8_t* Row(int32_t y) const { return Pixels + y * Stride; }
};

// What one comparison runs with: a copy, so that nobody changes it midway.
struct TPixelCompareOptions {
    int32_t Style = 1; // 0 raw difference, 1 tolerance, 2 range, 3 binary operation
    int32_t Tolerance = 25;
    bool SimilarAsExact = false;
    int32_t BinaryOp = 0; // 0 XOR, 1 AND, 2 OR
    // Colours as red | green << 8 | blue << 16, already resolved.
    uint32_t Exact = 0x000000, Similar = 0xFF0000, Mismatch = 0x0000FF, Background = 0xF0F0F0;
    bool ExactScale = false, SimilarScale = false, MismatchScale = false;
    // The right picture's place against the left.
    int32_t OffsetX = 0, OffsetY = 0;
};

// Compares left and right into difference, which must be as wide as the
// wider and as high as the higher picture. With no difference picture
// (Pixels nullptr) only the verdict is worked out, and it stops at the first
// mismatch. Answers pvSame, pvSimilar or pvDifferent.
TPictureVerdict ComparePixels(const TPixelView& left, const TPixelView& right, const TPixelCompareOptions& options,
                              const TMutablePixelView& difference);
