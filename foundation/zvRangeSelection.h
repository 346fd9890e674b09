// Selected rows as sorted ranges that never overlap, so selecting every row
// of a long list is one range. Shared by the viewers' row lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TRangeSelection {
public:
    struct TRange {
        int32_t First, Last;
        bool operator==(const TRange&) const = default;
    };
    // Room for this many ranges at first; the room doubles when full.
    static constexpr size_t InitialRoom = 1000;

    // maxRanges 0: no limit; else an insert past it raises "Selection too
    // complex" and leaves the selection as it was.
    explicit TRangeSelection(size_t maxRanges = 0);
    int32_t SelectedCount() const;
    void InsertRangeAt(size_t index, int32_t first, int32_t last);
    void IncludeRange(int32_t first, int32_t last);
    void ExcludeRange(int32_t first, int32_t last);
    bool IsSelected(int32_t row) const;
    void SetSelected(int32_t row, bool selected);
    void Clear() { ranges_.clear(); }
    const std::vector<TRange>& Ranges() const { return ranges_; }
    void Assign(const TRangeSelection& other) { ranges_ = other.ranges_; }
    size_t Room() const { return ranges_.capacity(); }

private:
    void CheckRoomForOneMore() const;
    std::vector<TRange> ranges_;
    size_t maxRanges_;
};
