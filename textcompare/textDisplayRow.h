// One display row of a text comparison: which line of each side it shows,
// how they compare, and where the row's edits and in-line comparison hang.
// A comparison holds one per row, by the million, so rows come from a pool.
#pragma once

#include "textLineRecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>

enum TRowChange : uint8_t { rcSame = 0, rcLeftOnly = 1, rcRightOnly = 2, rcChanged = 3 };

struct TDisplayNode {
    TLineMatchKind Kind = lmNone;
    uint8_t Flags = 0; // bit 0: the left side holds an edited record; bit 1: the right side does
    int32_t Left = -1; // file-line index, -1 for none
    int32_t Right = -1;
    TLineRecord* LeftRecord = nullptr; // the edited record when its flag bit is set (not owned)
    TLineRecord* RightRecord = nullptr;
    TEditNode* LeftEdit = nullptr; // newest step of the side's chain (owned by the history)
    TEditNode* RightEdit = nullptr;
    std::unique_ptr<TSegmentedLine> Segments;
    int32_t CacheSlot = -1; // where the row sits in the segment cache, -1 when not cached

    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;

    // "Placeholder fault" when the side holds an edited record.
    void SetIndex(int32_t side, int32_t index);
    int32_t GetIndex(int32_t side) const { return side == 1 ? Left : Right; }
    bool HasEditedRecord(int32_t side) const { return (Flags & side) != 0; }
    TLineRecord* GetEditedRecord(int32_t side) const {
        return HasEditedRecord(side) ? (side == 1 ? LeftRecord : RightRecord) : nullptr;
    }
    bool HasRecord(int32_t side) const { return GetIndex(side) >= 0 || HasEditedRecord(side); }
    TEditNode*& Head(int32_t side) { return side == 1 ? LeftEdit : RightEdit; }
    TEditNode* Head(int32_t side) const { return side == 1 ? LeftEdit : RightEdit; }
    // Bit 1 left, bit 2 right.
    uint8_t SidesPresent() const {
        return static_cast<uint8_t>((HasRecord(1) ? 1 : 0) | (HasRecord(2) ? 2 : 0));
    }
};
