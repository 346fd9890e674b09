// Two pictures compared into a difference picture and a verdict, with and
// without a window.
#pragma once

#include "lmPixelCompare.h"
#include "lmReader.h"
#include "lmSettings.h"

#include <memory>
#include <string>

class TProgress;

// The options one comparison runs with: the settings' colours resolved, the
// offset given.
TPixelCompareOptions CompareOptionsOf(const TLumettaSettings& settings, int32_t offsetX, int32_t offsetY);

// The two sides' readers and the difference picture over them.
class TLMComparison {
public:
    // Side 1 left, 2 right; the former reader of the side goes; a comparison is due.
    void SetReader(int side, std::unique_ptr<TLMReader> reader);
    TLMReader* GetReader(int side) const;

    // With stretch both pictures are resized to the larger width and the
    // larger height; without, a stretched picture is loaded again. Without
    // drawing, no difference picture is made and only the verdict is worked
    // out. Errors leave the comparison due.
    void Compare(const TPixelCompareOptions& options, bool stretch, bool drawing = true);

    TPictureVerdict Verdict() const { return verdict_; }
    bool Due() const { return due_; }
    const TLMBitmap& Difference() const { return difference_; }

private:
    std::unique_ptr<TLMReader> readers_[2];
    TLMBitmap difference_;
    TPictureVerdict verdict_ = pvSame;
    bool due_ = true;
};

// The host's result for a verdict: 5 same, 4 similar, 3 different, 1 unknown.
uint16_t CompareResultOf(TPictureVerdict verdict);

// The comparison without window, on any thread: a copy of the plug-in's
// colour settings and the viewer settings read afresh from the store, at
// offset (0, 0), no difference picture. A side that cannot be read raises
// its error; an empty name answers 1.
uint16_t LumettaCompareFiles(const std::string& left, const std::string& right, bool localMode,
                             const TFileServicesRec* files, const TSettingsServicesRec* settings);
