/*
 * Compares two pictures of 3 bytes a pixel and can draw the result into a third. ComparePixels
 * starts from size and offset, which alone can settle the verdict, then sends style 3 to
 * CompareBinary and handles the other styles row by row. There TPixelRule classes each pair of
 * overlapping pixels and chooses the output colour, while Raise folds the classes into the
 * verdict. The right picture may be shifted by an offset; the left one stays at the origin. Null
 * pixels in the target mean that only the verdict is wanted, which allows early exits.
 */
#include "lmPixelCompare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct TBgr {
    uint8_t b, g, r;
};

// Red is in the low byte of the colour value: 0x0000FF gives r = 255 and the other two 0.
TBgr FromColour(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
}

void Put(uint8_t* at, TBgr c) {
    at[0] = c.b;
    at[1] = c.g;
    at[2] = c.r;
}

// Spans run from the first column up to but not including the last; an empty or reversed one
// writes nothing.
void Fill(uint8_t* row, int32_t from, int32_t to, TBgr c) {
    for (int32_t x = from; x < to; ++x)
        Put(row + 3 * x, c);
}

void Copy(uint8_t* row, const uint8_t* source, int32_t from, int32_t to) {
    // The test matters: a negative difference turned into size_t would become a huge length.
    if (to > from) std::memcpy(row + 3 * from, source + 3 * from, static_cast<size_t>(to - from) * 3);
}

enum TPixelKind { pkExact, pkSimilar, pkMismatch };

// The per-pixel decision and output of the pixel styles.
class TPixelRule {
public:
    // Keeps a reference to the options, which must outlive the rule. The colours are converted
    // once here rather than for every pixel.
    explicit TPixelRule(const TPixelCompareOptions& o)
        : o_(o), exact_(FromColour(o.Exact)), similar_(FromColour(o.Similar)), mismatch_(FromColour(o.Mismatch)) {}

    TPixelKind Kind(const uint8_t* l, const uint8_t* r) const {
        const int db = std::abs(l[0] - r[0]), dg = std::abs(l[1] - r[1]), dr = std::abs(l[2] - r[2]);
        if ((db | dg | dr) == 0) return pkExact;
        // The tolerance holds for each channel separately and includes its limit: with 10,
        // differences of 10, 3 and 0 are within, while 11, 0 and 0 are not.
        const bool within = db <= o_.Tolerance && dg <= o_.Tolerance && dr <= o_.Tolerance;
        if (within && o_.SimilarAsExact) return pkExact;
        // Style 1 alone knows similar pixels. In the other styles a small difference is a mismatch
        // unless SimilarAsExact has already let it through.
        if (within && o_.Style == 1) return pkSimilar;
        return pkMismatch;
    }

    void Output(const uint8_t* l, const uint8_t* r, TPixelKind kind, uint8_t* out) const {
        // Scaled colours take their brightness from the left pixel alone.
        const int sum = l[0] + l[1] + l[2];
        if (o_.Style == 1) {
            switch (kind) {
            case pkExact:
                if (o_.ExactScale) {
                    // A pale grey copy of the picture: black becomes 224 / 4 = 56 and white (765 +
                    // 224) / 4 = 247.
                    const auto grey = static_cast<uint8_t>(std::min(255, (sum + 224) / 4));
                    Put(out, {grey, grey, grey});
                } else {
                    Put(out, exact_);
                }
                return;
            case pkSimilar:
                // Shades of blue. The floor of 96 keeps dark pixels visible, so black gives 96 and
                // white 255.
                Put(out, o_.SimilarScale ? TBgr{static_cast<uint8_t>(std::max(96, sum / 3)), 0, 0} : similar_);
                return;
            case pkMismatch:
                Put(out, o_.MismatchScale ? TBgr{0, 0, static_cast<uint8_t>(std::max(96, sum / 3))} : mismatch_);
                return;
            }
        }
        const auto db = static_cast<uint8_t>(std::abs(l[0] - r[0]));
        const auto dg = static_cast<uint8_t>(std::abs(l[1] - r[1]));
        const auto dr = static_cast<uint8_t>(std::abs(l[2] - r[2]));
        if (o_.Style == 2) {
            // A yellow as strong as the red channel's difference.
            const auto v = (db | dg | dr) == 0 ? uint8_t{0} : static_cast<uint8_t>(std::min(255, 3 * dr / 4 + 48));
            Put(out, {0, v, v});
            return;
        }
        // Any other style shows the plain difference of each channel, black where the pixels
        // agree.
        Put(out, {db, dg, dr});
    }

private:
    const TPixelCompareOptions& o_;
    TBgr exact_, similar_, mismatch_;
};

// The verdict can rise from same to similar to different but does not fall back; an exact pixel
// leaves it as it was.
TPictureVerdict Raise(TPictureVerdict verdict, TPixelKind kind) {
    if (kind == pkMismatch) return pvDifferent;
    if (kind == pkSimilar && verdict == pvSame) return pvSimilar;
    return verdict;
}

TPictureVerdict CompareBinary(const TPixelView& left, const TPixelView& right, const TPixelCompareOptions& o,
                              const TMutablePixelView& diff, TPictureVerdict verdict) {
    if (diff.Pixels) {
        const TBgr background = FromColour(o.Background);
        for (int32_t y = 0; y < diff.Height; ++y) {
            uint8_t* out = diff.Row(y);
            // Below the left picture nothing is copied, so the whole row becomes background.
            const int32_t copied = y < left.Height ? left.Width : 0;
            if (copied) Copy(out, left.Row(y), 0, copied);
            Fill(out, copied, diff.Width, background);
            const int32_t ry = y - o.OffsetY;
            // Rows the shifted right picture does not reach keep the left pixels and background
            // already laid down.
            if (ry < 0 || ry >= right.Height) continue;
            // The right row's columns clipped to the target: width 100 at offset -20 covers 0 ..
            // 80, and its reading starts at source column 20.
            const int32_t from = std::max(0, o.OffsetX), to = std::min(diff.Width, right.Width + o.OffsetX);
            const uint8_t* in = right.Row(ry) + 3 * (from - o.OffsetX);
            uint8_t* at = out + 3 * from;
            const size_t n = to > from ? static_cast<size_t>(to - from) * 3 : 0;
            for (size_t i = 0; i < n; ++i)
                at[i] = o.BinaryOp == 0 ? at[i] ^ in[i] : o.BinaryOp == 1 ? at[i] & in[i] : at[i] | in[i];
        }
    }
    // The memcmp below relies on this return, as it reads both pictures with the left one's size.
    // Tolerance plays no part in this style.
    if (verdict != pvSame) return verdict;
    // Same size and no offset: the pictures themselves decide, byte by byte.
    for (int32_t y = 0; y < left.Height; ++y)
        if (std::memcmp(left.Row(y), right.Row(y), static_cast<size_t>(left.Width) * 3) != 0) return pvDifferent;
    return pvSame;
}

} // namespace

TPictureVerdict ComparePixels(const TPixelView& left, const TPixelView& right, const TPixelCompareOptions& o,
                              const TMutablePixelView& diff) {
    // Pictures of different size, or any offset, count as different even if all overlapping pixels
    // agree.
    TPictureVerdict verdict = left.Width != right.Width || left.Height != right.Height || o.OffsetX != 0 ||
                                      o.OffsetY != 0
                                  ? pvDifferent
                                  : pvSame;
    if (o.Style == 3) return CompareBinary(left, right, o, diff, verdict);
    const bool drawing = diff.Pixels != nullptr;
    // Without a picture to draw, nothing can change a verdict of different.
    if (!drawing && verdict == pvDifferent) return verdict;
    const TPixelRule rule(o);
    const TBgr background = FromColour(o.Background);
    const int32_t width = std::max(left.Width, right.Width), height = std::max(left.Height, right.Height);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* l = y < left.Height ? left.Row(y) : nullptr;
        // Picture row y shows right row y - OffsetY: with an offset of 5, rows 0 to 4 have no
        // right pixels.
        const int32_t ry = y - o.OffsetY;
        const uint8_t* r = ry >= 0 && ry < right.Height ? right.Row(ry) : nullptr;
        const int32_t lw = l ? left.Width : 0;
        // The right row's span on the picture, clipped to it.
        const int32_t rFrom = r ? std::clamp(o.OffsetX, 0, width) : 0;
        // Right width 100 at offset 30 on a picture 120 wide spans 30 .. 120, the last 10 columns
        // being cut off.
        const int32_t rTo = r ? std::clamp(right.Width + o.OffsetX, 0, width) : 0;
        // The overlap of both rows. If either is missing, to is 0 and the comparison is skipped.
        const int32_t from = std::max(rFrom, 0), to = std::min(lw, rTo);
        // The right pixel over picture column x; only asked inside the right row.
        auto rightAt = [r, &o](int32_t x) { return r + 3 * static_cast<ptrdiff_t>(x - o.OffsetX); };
        if (!drawing) {
            if (to <= from) continue;
            // Equal spans cannot change the verdict, so identical rows cost one memcmp instead of
            // a test for each pixel.
            if (std::memcmp(l + 3 * from, rightAt(from), static_cast<size_t>(to - from) * 3) == 0) continue;
            for (int32_t x = from; x < to; ++x) {
                verdict = Raise(verdict, rule.Kind(l + 3 * x, rightAt(x)));
                // Nothing ranks above different, so the remaining pixels need not be read.
                if (verdict == pvDifferent) return verdict;
            }
            continue;
        }
        uint8_t* out = diff.Row(y);
        // Left pixels where only the left lies, right ones where only the
        // right lies, the comparison where both do, background elsewhere.
        Fill(out, 0, width, background);
        if (l) Copy(out, l, 0, lw);
        // Laid over the left pixels too; the loop below then overwrites the part where both lie.
        if (r && rTo > rFrom) std::memcpy(out + 3 * rFrom, rightAt(rFrom), static_cast<size_t>(rTo - rFrom) * 3);
        for (int32_t x = from; x < to; ++x) {
            const uint8_t* lp = l + 3 * x;
            const uint8_t* rp = rightAt(x);
            const TPixelKind kind = rule.Kind(lp, rp);
            // Drawing goes on after the verdict has reached different, because the picture needs
            // all its pixels.
            verdict = Raise(verdict, kind);
            rule.Output(lp, rp, kind, out + 3 * x);
        }
    }
    return verdict;
}
