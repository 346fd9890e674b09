/*
 * Links display nodes and ring slots both ways: a slot points to its node, and the node stores the
 * slot number and owns the segments, so a node has to be dropped before it is destroyed.
 */
#include "textSegmentCache.h"

namespace {

bool IsUnimportantKind(TSegmentKind kind) {
    return kind == skCaseOnly || kind == skUnimportantSame || kind == skUnimportantDifferent ||
           kind == skUnimportantOrphan;
}

} // namespace

void TSegmentCache::Put(TDisplayNode& node, std::unique_ptr<TSegmentedLine> segments) {
    TDisplayNode*& slot = Slots[static_cast<size_t>(Position)];
    if (slot) {
        slot->Segments.reset();
        slot->CacheSlot = -1;
    }
    slot = &node;
    node.CacheSlot = Position;
    Position = (Position + 1) % SegmentCacheSize;
    node.Segments = std::move(segments);
}

void TSegmentCache::Drop(TDisplayNode& node) {
    // Clear leaves the slot numbers in the nodes, so an old number may name a slot that now
    // belongs to another row; the comparison keeps that row's entry.
    if (node.CacheSlot >= 0 && Slots[static_cast<size_t>(node.CacheSlot)] == &node)
        Slots[static_cast<size_t>(node.CacheSlot)] = nullptr;
    node.CacheSlot = -1;
    node.Segments.reset();
}

void TSegmentCache::Clear() {
    Slots.fill(nullptr);
    Position = 0;
}

void CopySideSegments(const TSegmentedLine& row, int32_t side, bool ignoreUnimportant, TSegmentedLine& line) {
    for (int32_t i = 0; i < row.GetSegmentCount(); ++i) {
        const TSegment& segment = row.GetSegment(i);
        // Sides is a bit mask, so a segment present on both sides is copied for either one.
        if (!(segment.Sides & side)) continue;
        if (ignoreUnimportant && IsUnimportantKind(segment.Kind)) {
            TSegment folded = segment;
            folded.Kind = skSame;
            line.AddSegment(folded);
        } else {
            line.AddSegment(segment);
        }
    }
}
