// Folder listings read ahead of the thread that will need them, on threads
// of their own: a listing mostly waits for the kernel and the disk, so the
// two sides of a comparison (often on two disks) and the folders a walk
// reaches next are listed at once while the walk pairs what it has.
//
// A listing ahead only fills the container's cache; its errors are dropped,
// and the real use lists again and meets them itself. It takes no folder
// lock: only each container's own lock, inside its listing.
#pragma once

#include "entEntries.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class TListAhead {
public:
    // threads: at least 1.
    explicit TListAhead(int32_t threads);
    // Stop, then join.
    ~TListAhead();
    TListAhead(const TListAhead&) = delete;
    TListAhead& operator=(const TListAhead&) = delete;

    // Queues the containers among the entries (each held until it is
    // listed or dropped) in front of those still waiting, in this order, so
    // that a depth-first walk finds its next folders listed first. Only
    // folders never listed are read: one listed before, or marked to be
    // read again, is left to its real use.
    void Add(const std::vector<TEntry*>& entries);
    // Drops what waits; listings under way run to their end (an abort of
    // their folders ends them early). Later Adds are ignored.
    void Stop();

    // The number of threads a walk uses: the cores, at most 8.
    static int32_t DefaultThreads();

private:
    void Body() noexcept;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<TEntry*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Lists one container on a thread of its own while the caller does
// something else; the destructor waits for the listing. Nothing is started
// for an entry that is not an unlisted container.
class TListBeside {
public:
    explicit TListBeside(TEntry* entry);
    ~TListBeside();
    TListBeside(const TListBeside&) = delete;
    TListBeside& operator=(const TListBeside&) = delete;

private:
    std::thread thread_;
};

// A container whose listing is still to be read.
bool NeedsListing(TEntry* entry);
