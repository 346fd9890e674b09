// A free list of blocks of one size carved from slabs, for objects made by
// the hundred thousand: one allocation per slab instead of one per object.
// Slabs are kept for the life of the program and their blocks reused: the
// next comparison takes them again. Sanitizer builds allocate each block on
// its own so that a use after free is still caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool PoolBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool PoolBlocks = false;
#else
inline constexpr bool PoolBlocks = true;
#endif
#else
inline constexpr bool PoolBlocks = true;
#endif

// Slabs of HugeSlabBytes are mapped on a boundary of their size and offered
// to the kernel for huge pages: a million rows then fault in a few dozen
// pages instead of tens of thousands.
inline constexpr size_t HugeSlabBytes = size_t{2} << 20;

template <size_t Size, size_t Align, size_t SlabBytes>
class TBlockPool {
public:
    // The pool of this block size; never destroyed: blocks may still be
    // freed while the program ends.
    static TBlockPool& Shared() {
        static TBlockPool* const pool = new TBlockPool;
        return *pool;
    }
    // Another size (a derived class) is allocated on its own.
    void* Allocate(size_t size) {
        if (!PoolBlocks || size != Size) return ::operator new(size);
        std::lock_guard<std::mutex> guard(lock_);
        if (!free_) Grow();
        TFree* block = free_;
        free_ = block->next;
        return block;
    }
    void Free(void* block, size_t size) noexcept {
        if (!block) return;
        if (!PoolBlocks || size != Size) {
            ::operator delete(block);
            return;
        }
        std::lock_guard<std::mutex> guard(lock_);
        auto* f = static_cast<TFree*>(block);
        f->next = free_;
        free_ = f;
    }

private:
    struct TFree {
        TFree* next;
    };
    static constexpr size_t BlockSize = (Size + Align - 1) / Align * Align;
    static_assert(BlockSize >= sizeof(TFree) && Align <= alignof(std::max_align_t));

    static char* NewSlab() {
        if constexpr (SlabBytes != HugeSlabBytes) {
            return static_cast<char*>(::operator new(SlabBytes));
        } else {
            // Twice the size, then the ends cut off so the slab starts on its boundary.
            void* map = ::mmap(nullptr, 2 * SlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (map == MAP_FAILED) throw std::bad_alloc();
            auto* start = static_cast<char*>(map);
            auto* slab = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + SlabBytes - 1) &
                                                 ~(uintptr_t{SlabBytes} - 1));
            if (slab > start) ::munmap(start, static_cast<size_t>(slab - start));
            if (slab + SlabBytes < start + 2 * SlabBytes)
                ::munmap(slab + SlabBytes, static_cast<size_t>(start + 2 * SlabBytes - (slab + SlabBytes)));
            ::madvise(slab, SlabBytes, MADV_HUGEPAGE); // advice only: small pages work too
            return slab;
        }
    }

    void Grow() {
        char* slab = NewSlab();
        // Handed out from the slab's start.
        for (size_t offset = (SlabBytes / BlockSize) * BlockSize; offset >= BlockSize; offset -= BlockSize) {
            auto* f = reinterpret_cast<TFree*>(slab + offset - BlockSize);
            f->next = free_;
            free_ = f;
        }
    }

    std::mutex lock_;
    TFree* free_ = nullptr;
};
