/*
 * Passes entry changes from the posting threads to handlers on the main thread. PostChange queues
 * a change with a reference on its entry; the background thread in Run finds the subscribers
 * concerned and posts a batch, and Deliver calls their handlers and gives the reference back. The
 * count of pending changes follows each one from posting to delivery or dropping, and
 * WaitUntilIdle relies on it. The state is shared by notifier, thread and posted batches, so it
 * outlives the notifier where needed. Subscriptions, queue and the program's pointer have separate
 * locks.
 */
#include "entNotifier.h"

#include "SynchedThreads.h"
#include "TWSyncObjs.h"
#include "zvDispatcher.h"
#include "zvLog.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How long a main-thread wait without pumping sleeps between looks at its
// queue; short, since deliveries wait for it.
constexpr int MainThreadWaitSliceMs = 10;

// Used on clean-up paths, where an exception from one entry must not keep the remaining ones from
// being released.
void ReleaseQuietly(TEntry* entry) noexcept {
    try {
        entry->Release();
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    } catch (...) {
    }
}

} // namespace

// subscribersLock and queueLock are not held together by any method here. Keep it so, or two
// methods taking them in different order could block each other.
struct TEntryChangeNotifier::TState {
    struct TSubscriber {
        uint64_t Id;
        TContainer* Watched; // one reference held
        const void* Owner;
        TEntryChangeHandler Handler;
    };
    struct TChange {
        TEntry* Entry; // one reference held
        TEntryChangeKind Kind;
    };

    // Subscribers: changed on the main thread, read by the thread per change.
    std::mutex subscribersLock;
    std::vector<TSubscriber> subscribers;
    uint64_t nextId = 1;
    // A copy of the list's size that PostChange can read without taking subscribersLock, so it has
    // to be set again after each change of the list.
    std::atomic<size_t> subscriberCount{0};

    std::mutex queueLock;
    std::condition_variable work;
    std::deque<TChange> queue;
    bool stop = false;
    // Posted and not yet delivered or dropped; IdleEvent is set exactly while 0.
    int64_t pending = 0;
    TEvent idleEvent{true, true};

    std::thread thread;

    // A change left the system (delivered or dropped).
    void Finished(int64_t count) {
        // Count and event change under the same lock as in PostChange; otherwise a post in between
        // could leave the event set with a change still pending.
        std::lock_guard<std::mutex> guard(queueLock);
        pending -= count;
        if (pending == 0) idleEvent.SetEvent();
    }

    bool IsIdle() {
        std::lock_guard<std::mutex> guard(queueLock);
        return pending == 0;
    }

    // The subscribers that watch the entry or one of its ancestors.
    std::vector<uint64_t> Receivers(TEntry* entry) {
        std::lock_guard<std::mutex> guard(subscribersLock);
        std::vector<uint64_t> ids;
        for (const TSubscriber& s : subscribers) {
            for (TEntry* e = entry; e; e = e->Parent) {
                if (e == s.Watched) {
                    ids.push_back(s.Id);
                    break;
                }
            }
        }
        return ids;
    }

    // On the main thread: the handlers still subscribed, in order; then the
    // entry goes back.
    static void Deliver(const std::shared_ptr<TState>& state, TChange change,
                        const std::vector<uint64_t>& ids) {
        for (uint64_t id : ids) {
            TEntryChangeHandler handler;
            {
                // The handler is copied and called after the lock is released. A handler that
                // subscribes or unsubscribes takes this same lock, which is not recursive.
                std::lock_guard<std::mutex> guard(state->subscribersLock);
                auto it = std::find_if(state->subscribers.begin(), state->subscribers.end(),
                                       [id](const TSubscriber& s) { return s.Id == id; });
                if (it == state->subscribers.end()) continue;
                handler = it->Handler;
            }
            try {
                handler(change.Entry, change.Kind);
            } catch (const std::exception& e) {
                LogException(e, llInfo);
            } catch (...) {
                LogMessage("Unknown error in an entry change handler", llInfo);
            }
        }
        ReleaseQuietly(change.Entry);
        // Counted last, so a thread woken by the idle event knows that the handlers have returned
        // and the entry is released.
        state->Finished(1);
    }

    void DropQueued() noexcept {
        std::deque<TChange> dropped;
        {
            std::lock_guard<std::mutex> guard(queueLock);
            // The queue is emptied under the lock but released outside it, so whatever a release
            // sets off can take queueLock itself.
            dropped.swap(queue);
        }
        for (const TChange& c : dropped)
            ReleaseQuietly(c.Entry);
        if (!dropped.empty()) Finished(static_cast<int64_t>(dropped.size()));
    }

    static void Run(const std::shared_ptr<TState>& state) noexcept {
        struct TDelivery {
            TChange Change;
            std::vector<uint64_t> Ids;
        };
        // Both lists live outside the try block, so after an exception the code below still finds
        // the changes that were taken and not posted.
        std::deque<TChange> taken;
        std::vector<TDelivery> batch;
        try {
            for (;;) {
                {
                    std::unique_lock<std::mutex> guard(state->queueLock);
                    state->work.wait(guard, [&] { return state->stop || !state->queue.empty(); });
                    // Stopping comes before delivering: changes still queued at that point are
                    // dropped, not handed on.
                    if (state->stop || ProgramClosing) break;
                    // All that is queued, in one call to the main thread: each
                    // call there is a wait for its turn.
                    taken.swap(state->queue);
                }
                while (!taken.empty()) {
                    const TChange change = taken.front();
                    std::vector<uint64_t> ids = state->Receivers(change.Entry);
                    if (ids.empty()) {
                        taken.pop_front();
                        ReleaseQuietly(change.Entry);
                        state->Finished(1);
                        continue;
                    }
                    // The change leaves taken only once batch has it. If the lookup or this
                    // insertion throws, it is still in exactly one list and is released once.
                    batch.push_back({change, std::move(ids)});
                    taken.pop_front();
                }
                if (batch.empty()) continue;
                // Posted, not waited for: the thread never waits for the main
                // thread, so ending it never deadlocks with a main-thread caller.
                auto shared = std::make_shared<std::vector<TDelivery>>(std::move(batch));
                // Makes the moved-from list certainly empty; a leftover would be released by the
                // clean-up and by the delivery as well.
                batch.clear();
                // The captured state keeps a late delivery valid after the notifier is gone. It
                // then finds no subscribers, releases the entries and lowers the count.
                PostToMainThread([state, shared] {
                    for (const TDelivery& d : *shared)
                        Deliver(state, d.Change, d.Ids);
                });
            }
        } catch (const std::exception& e) {
            LogException(e, llInfo);
        } catch (...) {
        }
        // Taken but never posted: given back like the queue.
        for (const TDelivery& d : batch)
            taken.push_back(d.Change);
        for (const TChange& c : taken)
            ReleaseQuietly(c.Entry);
        if (!taken.empty()) state->Finished(static_cast<int64_t>(taken.size()));
        {
            std::lock_guard<std::mutex> guard(state->queueLock);
            // Set before the queue is dropped, so that no post can slip in afterwards and wait for
            // a thread that has ended.
            state->stop = true;
        }
        state->DropQueued();
    }
};

TEntryChangeNotifier::TEntryChangeNotifier() : state_(std::make_shared<TState>()) {
    // The thread keeps the state alive itself; it is joined before the notifier goes.
    state_->thread = std::thread([state = state_] { TState::Run(state); });
}

TEntryChangeNotifier::~TEntryChangeNotifier() {
    Shutdown();
}

void TEntryChangeNotifier::Subscribe(TContainer* watched, const void* owner, TEntryChangeHandler handler) {
    if (!watched || !handler) return;
    watched->AddRef();
    std::lock_guard<std::mutex> guard(state_->subscribersLock);
    // Ids only grow and are not reused: a change matched for subscription 1 cannot reach a later
    // subscription 2 of the same owner. Handlers are called in the order of this list.
    state_->subscribers.push_back({state_->nextId++, watched, owner, std::move(handler)});
    state_->subscriberCount = state_->subscribers.size();
}

namespace {
std::mutex notifierLock;
std::shared_ptr<TEntryChangeNotifier> notifierInstance;
bool notifierDone = false;
} // namespace

// The references are collected under the lock and released after it. Joining the thread from here
// cannot hang on the main thread, because the thread only posts to it.
void TEntryChangeNotifier::Unsubscribe(TContainer* watched, const void* owner) {
    std::vector<TContainer*> released;
    bool none;
    {
        std::lock_guard<std::mutex> guard(state_->subscribersLock);
        auto& subs = state_->subscribers;
        for (auto it = subs.begin(); it != subs.end();) {
            if (it->Watched == watched && it->Owner == owner) {
                released.push_back(it->Watched);
                it = subs.erase(it);
            } else {
                ++it;
            }
        }
        state_->subscriberCount = subs.size();
        none = subs.empty();
    }
    for (TContainer* c : released)
        ReleaseQuietly(c);
    if (!none) return;
    // Kept until the end of this call: clearing the program's pointer may drop the last other holder.
    std::shared_ptr<TEntryChangeNotifier> self;
    {
        std::lock_guard<std::mutex> guard(notifierLock);
        // Only the program's own notifier is taken out of the pointer. notifierDone stays false,
        // so the next EntryChangeNotifier call makes a fresh one.
        if (notifierInstance.get() == this) self.swap(notifierInstance);
    }
    Shutdown();
}

void TEntryChangeNotifier::PostChange(TEntry* entry, TEntryChangeKind kind) {
    if (!entry || state_->subscriberCount.load() == 0) return;
    try {
        entry->AddRef();
    } catch (const std::exception& e) {
        LogException(e, llInfo);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(state_->queueLock);
        if (!state_->stop) {
            state_->queue.push_back({entry, kind});
            // Only the step from 0 to 1 resets the event: three quick posts reset it once, and it
            // is set again when the third is finished.
            if (state_->pending++ == 0) state_->idleEvent.ResetEvent();
            // Marks the reference as passed to the queue. If the notifier has stopped, entry is
            // still set and the reference is given back below, outside the lock.
            entry = nullptr;
        }
    }
    if (entry) {
        ReleaseQuietly(entry);
        return;
    }
    state_->work.notify_one();
}

void TEntryChangeNotifier::WaitUntilIdle(bool pumpMessages) {
    for (;;) {
        if (!IsMainThread()) {
            state_->idleEvent.WaitFor(INFINITE_WAIT);
        } else if (pumpMessages) {
            WaitWithMessageLoop(state_->idleEvent);
        } else {
            // The deliveries need the main thread even when no window events may run.
            while (state_->idleEvent.WaitFor(0) != wrSignaled) {
                // Sleeps only when no queued call was run and the event is still not set, so a
                // filled queue is worked off without pauses.
                if (ProcessMainThreadQueue() == 0 && state_->idleEvent.WaitFor(0) != wrSignaled)
                    WaitForMainThreadWork(MainThreadWaitSliceMs);
            }
        }
        // Another thread may have posted after the event was set; the count decides, and the wait
        // starts over if it is not 0.
        if (state_->IsIdle()) return;
        std::this_thread::yield();
    }
}

// Can be called repeatedly: a joined thread is no longer joinable, and the emptied lists leave
// nothing to release twice.
void TEntryChangeNotifier::Shutdown() {
    try {
        {
            std::lock_guard<std::mutex> guard(state_->queueLock);
            // Set under the lock so the thread cannot test the condition, miss the change and then
            // sleep through the notification.
            state_->stop = true;
        }
        state_->work.notify_all();
        if (state_->thread.joinable()) {
            // A thread cannot join itself. Detached, it goes on with the state it holds through
            // its own pointer.
            if (state_->thread.get_id() == std::this_thread::get_id())
                state_->thread.detach();
            else
                state_->thread.join();
        }
        state_->DropQueued();
        std::vector<TState::TSubscriber> subs;
        {
            std::lock_guard<std::mutex> guard(state_->subscribersLock);
            subs.swap(state_->subscribers);
            state_->subscriberCount = 0;
        }
        for (auto& s : subs)
            ReleaseQuietly(s.Watched);
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    } catch (...) {
    }
}

// ---- The program's notifier --------------------------------------------------------------

std::shared_ptr<TEntryChangeNotifier> EntryChangeNotifier() {
    std::lock_guard<std::mutex> guard(notifierLock);
    // Checked and created under one lock, so two first callers get the same notifier.
    if (!notifierInstance && !notifierDone) notifierInstance = std::make_shared<TEntryChangeNotifier>();
    return notifierInstance;
}

void InitEntryChangeNotifierLock() {
    std::lock_guard<std::mutex> guard(notifierLock);
    notifierDone = false;
}

void DoneEntryChangeNotifierLock() {
    std::shared_ptr<TEntryChangeNotifier> last;
    {
        std::lock_guard<std::mutex> guard(notifierLock);
        // Set together with taking the pointer, so no caller can create a new notifier in between.
        // The shutdown itself runs outside the lock.
        notifierDone = true;
        last.swap(notifierInstance);
    }
    if (last) last->Shutdown();
}

void NotifyEntryChanged(TEntry* entry, TEntryChangeKind kind) {
    std::shared_ptr<TEntryChangeNotifier> notifier;
    {
        std::lock_guard<std::mutex> guard(notifierLock);
        // Does not create a notifier: without one the change is simply ignored. The copied pointer
        // keeps the notifier alive during the post, which runs outside the lock.
        notifier = notifierInstance;
    }
    if (notifier) notifier->PostChange(entry, kind);
}
