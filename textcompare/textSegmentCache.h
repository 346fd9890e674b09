// The in-line comparisons of the rows a viewer shows, kept for the newest
// rows only: a ring of slots whose next entry frees the oldest.
#pragma once

#include "textDisplayRow.h"
#include "textLineRecord.h"

#include <array>
#include <cstdint>
#include <memory>

// Rows whose in-line comparison is kept; the next one frees the oldest.
// Enough for several screens of a viewer, small next to the rows themselves.
inline constexpr int32_t SegmentCacheSize = 2048;

class TSegmentCache {
public:
    // Gives the row its segments, freeing those of the oldest cached row.
    void Put(TDisplayNode& node, std::unique_ptr<TSegmentedLine> segments);
    // Frees the row's segments; the cache must not keep a row that is gone.
    void Drop(TDisplayNode& node);
    // Forgets every row (the rows themselves are freed by their owner).
    void Clear();

private:
    std::array<TDisplayNode*, SegmentCacheSize> Slots{};
    int32_t Position = 0;
};

// The segments of one side of a row's in-line comparison; with
// ignoreUnimportant, unimportant differences read as equal.
void CopySideSegments(const TSegmentedLine& row, int32_t side, bool ignoreUnimportant, TSegmentedLine& line);
