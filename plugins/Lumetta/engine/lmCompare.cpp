/*
 * Runs a comparison from two picture readers to a verdict and, if wanted, a difference picture.
 * Compare first brings both bitmaps to the state it needs, stretched or as loaded, then hands
 * views of their pixels to ComparePixels and stores the outcome. LumettaCompareFiles takes the
 * same path without a window: it builds its own settings and readers, compares without drawing and
 * translates the verdict for the host.
 */
#include "lmCompare.h"

#include "zvPluginApi.h"

#include <algorithm>

namespace {

// The view borrows the bitmap's pixels, so the bitmap must outlive it and must not be resized
// meanwhile.
TPixelView ViewOf(const TLMBitmap& bitmap) {
    return {bitmap.Width, bitmap.Height, bitmap.Stride, bitmap.Pixels.data()};
}

} // namespace

TPixelCompareOptions CompareOptionsOf(const TLumettaSettings& s, int32_t offsetX, int32_t offsetY) {
    TPixelCompareOptions o;
    o.Style = s.CompareStyle;
    o.Tolerance = s.Tolerance;
    o.SimilarAsExact = s.SimilarAsExact;
    o.BinaryOp = s.BinaryOp;
    o.Exact = ResolveColour(s.ExactColor);
    o.Similar = ResolveColour(s.SimilarColor);
    o.Mismatch = ResolveColour(s.MismatchColor);
    o.Background = ResolveColour(s.BackgroundColor);
    o.ExactScale = s.ExactScale;
    o.SimilarScale = s.SimilarScale;
    o.MismatchScale = s.MismatchScale;
    o.OffsetX = offsetX;
    o.OffsetY = offsetY;
    return o;
}

void TLMComparison::SetReader(int side, std::unique_ptr<TLMReader> reader) {
    if (side != 1 && side != 2) return;
    readers_[side - 1] = std::move(reader);
    due_ = true;
}

TLMReader* TLMComparison::GetReader(int side) const {
    return side == 1 || side == 2 ? readers_[side - 1].get() : nullptr;
}

void TLMComparison::Compare(const TPixelCompareOptions& options, bool stretch, bool drawing) {
    TLMReader* left = readers_[0].get();
    TLMReader* right = readers_[1].get();
    // Stretching needs both pictures: 100 x 50 against 80 x 60 makes both 100 x 60. With one side
    // missing, the other is left as it is.
    if (stretch && left && right) {
        const int32_t width = std::max(left->Bitmap().Width, right->Bitmap().Width);
        const int32_t height = std::max(left->Bitmap().Height, right->Bitmap().Height);
        left->Resize(width, height);
        right->Resize(width, height);
    } else if (!stretch) {
        for (TLMReader* reader : {left, right})
            if (reader && reader->Stretched()) reader->Load();
    }
    // An empty picture takes the place of a missing side, so the code below needs no null checks.
    static const TLMBitmap none;
    const TLMBitmap& l = left ? left->Bitmap() : none;
    const TLMBitmap& r = right ? right->Bitmap() : none;
    TLMBitmap difference;
    // Left without pixels when not drawing, which is how ComparePixels learns that no picture is
    // wanted.
    TMutablePixelView target;
    if (drawing) {
        difference.SetSize(std::max(l.Width, r.Width), std::max(l.Height, r.Height));
        difference.BitsPerPixel = 24;
        target = {difference.Width, difference.Height, difference.Stride, difference.Pixels.data()};
    }
    TPictureVerdict verdict = ComparePixels(ViewOf(l), ViewOf(r), options, target);
    // Exactly one side missing overrides the pixel verdict; with both missing, two empty pictures
    // are compared.
    if (!left != !right) verdict = pvOneMissing;
    // Stored last, so an exception above leaves the former picture and verdict untouched.
    difference_ = std::move(difference);
    verdict_ = verdict;
    due_ = false;
}

uint16_t CompareResultOf(TPictureVerdict verdict) {
    switch (verdict) {
    case pvSame:
        return ZV_PCR_SAME;
    case pvSimilar:
        return ZV_PCR_SIMILAR;
    case pvDifferent:
        return ZV_PCR_DIFFERENT;
    // pvOneMissing lands here.
    default:
        return ZV_PCR_UNKNOWN;
    }
}

uint16_t LumettaCompareFiles(const std::string& left, const std::string& right, bool localMode,
                             const TFileServicesRec* files, const TSettingsServicesRec* settings) {
    // Its own copy: the windows' settings and offset stay as they are.
    TLumettaSettings s = LumettaSettings();
    // Resets just the viewer part to its defaults before it is read from the store; the colour
    // settings copied above stay.
    static_cast<TLumettaViewerSettings&>(s) = TLumettaViewerSettings();
    ReadViewerSettings(settings, s);
    if (left.empty() || right.empty()) return ZV_PCR_UNKNOWN;
    TLMComparison comparison;
    comparison.SetReader(1, std::make_unique<TLMReader>(left, localMode, files));
    comparison.SetReader(2, std::make_unique<TLMReader>(right, localMode, files));
    comparison.Compare(CompareOptionsOf(s, 0, 0), s.AutoStretch, false);
    return CompareResultOf(comparison.Verdict());
}
