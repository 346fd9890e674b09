/*
 * Runs the line engine's search over two UTF-16 strings and keeps the resulting change records for
 * reading by index until the next Execute or Clear.
 */
#include "ByteDiffUnit.h"

#include <algorithm>
#include <stdexcept>

namespace ByteDiffUnit {

bool TDiff::Execute(const char16_t* text1, const char16_t* text2, int32_t length1, int32_t length2) {
    Clear();
    if (!text1 || !text2 || length1 < 0 || length2 < 0) return false;
    // A Cancel that came before this reset does not stop the new run.
    cancelled_.store(false);
    if (length1 > MaxDiffLength || length2 > MaxDiffLength) return false;
    // Limits the search rounds per box; for 1024 characters or fewer the reserve is 1024 / 32 * 4
    // = 128 records.
    const int32_t maxD = std::max(length1, length2);
    // As the line engine: room for one record per 8 characters of the longer text.
    changes_.reserve(static_cast<size_t>(std::max(maxD, 1024) / 32) * 4);
    bool done = false;
    try {
        done = search_.Run(
            text1, text2, length1, length2, maxD, cancelled_, [] {}, changes_);
    } catch (...) {
        changes_.clear();
        throw;
    }
    // Run appends blocks as it goes, so a stopped search can leave a partial list.
    if (!done) changes_.clear();
    return done;
}

void TDiff::GetChange(int32_t index, TDiffChange& change) const {
    if (index < 0 || index >= GetChangeCount())
        throw std::out_of_range("TDiff::GetChange: index out of range");
    change = changes_[static_cast<size_t>(index)];
}

} // namespace ByteDiffUnit
