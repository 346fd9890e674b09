// Character difference engine: the line engine's search and change records
// over two strings of 16-bit characters, for the differences inside long lines.
// Standard library only, so that the byte viewer can reuse it.
#pragma once

#include "DiffUnit.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace ByteDiffUnit {

using DiffUnit::dkAdd;
using DiffUnit::dkDelete;
using DiffUnit::dkModify;
using DiffUnit::MaxDiffLength;
using DiffUnit::TDiffChange;
using DiffUnit::TDiffChangeKind;

class TDiff {
public:
    TDiff() = default;
    TDiff(const TDiff&) = delete;
    TDiff& operator=(const TDiff&) = delete;

    // Characters compare by value. False, with no changes, for a nil text, a
    // negative length, a text longer than MaxDiffLength, a cancelled search or
    // exhausted rounds.
    bool Execute(const char16_t* text1, const char16_t* text2, int32_t length1, int32_t length2);
    // Safe from any thread; the search stops at its next round.
    void Cancel() { cancelled_.store(true); }
    void Clear() { changes_.clear(); }
    int32_t GetChangeCount() const { return static_cast<int32_t>(changes_.size()); }
    // Throws std::out_of_range for an index outside 0 .. GetChangeCount() - 1.
    void GetChange(int32_t index, TDiffChange& change) const;

private:
    std::vector<TDiffChange> changes_;
    std::atomic<bool> cancelled_{false};
    DiffUnit::TDiffSearch<char16_t> search_;
};

} // namespace ByteDiffUnit
