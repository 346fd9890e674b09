/*
 * Lists containers on other threads, so that their children are already cached when the real use
 * asks for them. TListAhead feeds a shared queue to a pool of threads, while TListBeside lists one
 * entry on a thread of its own and waits for it in its destructor. An entry is referenced before
 * it is handed over, and whoever takes it off releases it.
 */
#include "sesListAhead.h"

#include <algorithm>

namespace {

// Fills the listing cache; a failure is met again by the real use. With
// freshOnly, a folder listed before (or marked to be read again) is left
// to its real use.
void ListQuietly(TEntry* entry, bool freshOnly) noexcept {
    try {
        if (TContainer* c = entry->AsContainer()) {
            TCriticalSectionGuard guard(c->Lock);
            // Tested under the container's lock, since the real use may have listed it while it
            // waited in the queue.
            if (!freshOnly || (!c->HasCache(cfChildren) && !c->ReloadPending)) c->GetChildCount();
        }
    } catch (...) {
    }
    try {
        entry->Release();
    } catch (...) {
    }
}

} // namespace

bool NeedsListing(TEntry* entry) {
    TContainer* c = entry ? entry->AsContainer() : nullptr;
    return c && (!c->HasCache(cfChildren) || c->ReloadPending);
}

TListAhead::TListAhead(int32_t threads) {
    try {
        for (int32_t i = 0; i < std::max<int32_t>(1, threads); ++i)
            threads_.emplace_back([this] { Body(); });
    } catch (...) {
        // Fewer threads than asked (or none: Add then keeps nothing) still list.
        if (threads_.empty()) stopping_ = true;
    }
}

TListAhead::~TListAhead() {
    Stop();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

int32_t TListAhead::DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one
    // thread.
    return static_cast<int32_t>(std::clamp(cores, 1u, 8u));
}

void TListAhead::Add(const std::vector<TEntry*>& entries) {
    std::vector<TEntry*> held;
    held.reserve(entries.size());
    for (TEntry* e : entries) {
        if (!NeedsListing(e)) continue;
        try {
            e->AddRef();
        } catch (...) {
            continue;
        }
        held.push_back(e);
    }
    if (held.empty()) return;
    {
        std::lock_guard g(lock_);
        if (!stopping_) {
            // The newest batch goes to the front in its own order: adding a, b to a queue of c, d
            // gives a, b, c, d.
            queue_.insert(queue_.begin(), held.begin(), held.end());
            held.clear();
        }
    }
    for (TEntry* e : held)
        e->Release();
    wake_.notify_all();
}

void TListAhead::Stop() {
    std::deque<TEntry*> dropped;
    {
        std::lock_guard g(lock_);
        stopping_ = true;
        // Swapped out so that the releases run without the lock.
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (TEntry* e : dropped) {
        try {
            e->Release();
        } catch (...) {
        }
    }
}

void TListAhead::Body() noexcept {
    for (;;) {
        TEntry* next = nullptr;
        {
            std::unique_lock g(lock_);
            wake_.wait(g, [&] { return stopping_ || !queue_.empty(); });
            // Stopping wins over waiting entries, which Stop releases itself.
            if (stopping_) return;
            next = queue_.front();
            queue_.pop_front();
        }
        ListQuietly(next, true);
    }
}

TListBeside::TListBeside(TEntry* entry) {
    if (!NeedsListing(entry)) return;
    try {
        entry->AddRef();
    } catch (...) {
        return;
    }
    try {
        thread_ = std::thread([entry] { ListQuietly(entry, false); });
    } catch (...) {
        // No thread: the caller lists it itself.
        entry->Release();
    }
}

TListBeside::~TListBeside() {
    if (thread_.joinable()) thread_.join();
}
