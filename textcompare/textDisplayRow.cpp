/*
 * Draws display rows from a shared pool of blocks sized for one node, and refuses a file-line
 * index on a side that holds an edited record.
 */
#include "textDisplayRow.h"

#include "zvBlockPool.h"
#include "zvExceptions.h"

namespace {
using TRowPool = TBlockPool<sizeof(TDisplayNode), alignof(TDisplayNode), HugeSlabBytes>;

} // namespace

void* TDisplayNode::operator new(size_t size) {
    return TRowPool::Shared().Allocate(size);
}

void TDisplayNode::operator delete(void* block, size_t size) noexcept {
    TRowPool::Shared().Free(block, size);
}

void TDisplayNode::SetIndex(int32_t side, int32_t index) {
    if (HasEditedRecord(side)) throw EZVException("Placeholder fault");
    (side == 1 ? Left : Right) = index;
}
