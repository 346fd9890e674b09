/*
 * Holds the selected rows as inclusive ranges in ascending order, so queries and edits work on
 * ranges instead of single rows. Including rows widens a range or inserts a new one; excluding
 * rows trims, splits or erases. New ranges go through InsertRangeAt, which applies the limit but
 * takes the caller's index as it is. Lookups rely on the ascending order.
 */
#include "zvRangeSelection.h"

#include "zvExceptions.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace {

class ESelectionTooComplex : public EZVException {
public:
    ESelectionTooComplex() : EZVException("Selection too complex") {}
};

} // namespace

TRangeSelection::TRangeSelection(size_t maxRanges) : maxRanges_(maxRanges) {
    ranges_.reserve(maxRanges ? maxRanges : InitialRoom);
}

void TRangeSelection::CheckRoomForOneMore() const {
    if (maxRanges_ && ranges_.size() >= maxRanges_) throw ESelectionTooComplex();
}

int32_t TRangeSelection::SelectedCount() const {
    // One range from INT32_MIN to INT32_MAX holds 2^32 rows, so the sum needs 64 bits; the result
    // is capped at INT32_MAX.
    int64_t n = 0;
    for (const TRange& r : ranges_)
        n += int64_t(r.Last) - r.First + 1;
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

void TRangeSelection::InsertRangeAt(size_t index, int32_t first, int32_t last) {
    CheckRoomForOneMore();
    if (ranges_.size() == ranges_.capacity()) ranges_.reserve(ranges_.capacity() * 2);
    ranges_.insert(ranges_.begin() + static_cast<ptrdiff_t>(index), TRange{first, last});
}

void TRangeSelection::IncludeRange(int32_t a, int32_t c) {
    if (c < a) return;
    size_t i = 0;
    // Skips the ranges that end before a - 1, so one ending right before a is widened: {1,3} with
    // 4..6 becomes {1,6}. The 64-bit sums keep a - 1 and c + 1 from overflowing.
    while (i < ranges_.size() && int64_t(ranges_[i].Last) < int64_t(a) - 1)
        ++i;
    if (i == ranges_.size() || int64_t(ranges_[i].First) > int64_t(c) + 1) {
        InsertRangeAt(i, a, c);
        return;
    }
    TRange& r = ranges_[i];
    r.First = std::min(r.First, a);
    r.Last = std::max(r.Last, c);
    // The widened range may now cover later ones: {1,2},{5,6},{9,9} with 2..7 becomes {1,7},{9,9}.
    while (i + 1 < ranges_.size() && ranges_[i + 1].First <= r.Last) {
        r.Last = std::max(r.Last, ranges_[i + 1].Last);
        ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(i) + 1);
    }
}

void TRangeSelection::ExcludeRange(int32_t a, int32_t c) {
    if (c < a) return;
    for (size_t i = 0; i < ranges_.size();) {
        TRange& r = ranges_[i];
        if (r.First > c) break;
        if (r.Last < a) {
            ++i;
            continue;
        }
        if (r.First < a) {
            // A split needs one more range: refuse it before anything changes.
            if (r.Last > c) CheckRoomForOneMore();
            const int32_t oldLast = r.Last;
            // Cannot overflow, since r.First is below a; c + 1 is likewise computed only where a
            // range's last row lies above c.
            r.Last = a - 1;
            if (oldLast > c) {
                // {1,9} without 4..5 becomes {1,3} and {6,9}. The insert may move the vector's
                // storage, so r must not be used after it.
                InsertRangeAt(i + 1, c + 1, oldLast);
                return;
            }
            ++i;
        } else if (r.Last > c) {
            r.First = c + 1;
            ++i;
        } else {
            ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(i));
        }
    }
}

bool TRangeSelection::IsSelected(int32_t row) const {
    // Finds the first range starting after row; only the one before it can hold row. With
    // {2,4},{8,9} and row 5 that is {2,4}, which ends too early.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), row,
                               [](int32_t v, const TRange& r) { return v < r.First; });
    return it != ranges_.begin() && std::prev(it)->Last >= row;
}

void TRangeSelection::SetSelected(int32_t row, bool selected) {
    if (selected)
        IncludeRange(row, row);
    else
        ExcludeRange(row, row);
}
