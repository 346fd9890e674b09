/*
 * Turns a count of work done into a percentage and passes it to SetPercent, which a subclass
 * supplies. Start resets the run and NextPass opens each pass; SetValue keeps the highest
 * percentage.
 */
#include "zvProgress.h"

#include "zvPluginApi.h"

#include <algorithm>

void TProgress::Cancel() {
    cancelled_ = true;
    if (OnCancel) OnCancel();
}

void TProgress::SetValue(int64_t value) {
    current_ = value;
    if (total_ <= 0) return;
    const double fraction = static_cast<double>(value) / static_cast<double>(total_);
    // With 4 passes a step is 25, so half of the third pass (index 2) gives 12 + 50 = 62.
    const int32_t percent = passes_ > 0
                                ? static_cast<int32_t>(fraction * stepPercent_) + stepPercent_ * passIndex_
                                : static_cast<int32_t>(fraction * 100);
    highest_ = std::max(highest_, percent);
    SetPercent(highest_);
}

void TProgress::Start(const std::string& caption, int64_t total, int32_t passes) {
    SetCaption(caption);
    total_ = total;
    current_ = 0;
    highest_ = 0;
    cancelled_ = false;
    passes_ = passes;
    if (passes == 0) {
        SetPercent(0);
    } else {
        // The first NextPass raises this to 0.
        passIndex_ = -1;
        stepPercent_ = 100 / passes;
    }
}

void TProgress::Finish() {
    SetPercent(100);
}

void TProgress::NextPass(const std::string& caption, int64_t total) {
    SetCaption(caption);
    ++passIndex_;
    if (total > 0) total_ = total;
    SetValue(0);
}

void TQCProgress::SetPercent(int32_t percent) {
    if (percentOut_) ZVWritePercent(percentOut_, percent);
}

bool TQCProgress::IsCancelled() {
    const bool requested = cancelIn_ && ZVReadCancel(cancelIn_) != 0;
    // The test of cancelled_ keeps repeated polling from calling OnCancel again.
    if (requested && !cancelled_) Cancel();
    return cancelled_;
}
