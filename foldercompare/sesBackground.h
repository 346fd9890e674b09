// The background content comparison: one thread for the whole program that
// compares the file pairs of built folders one after the other. Pairs are
// taken and their results stored on the main thread, so the tree only ever
// changes there; the thread itself only reads the two entries it holds
// references on. Pairs are taken a few at a time and their results handed
// back together, so small files are not dominated by the trips to the main
// thread.
//
// The queue holds pairs by pointer, so it is told of every pair that leaves
// the tree (Remove through FreePair) before the pair is freed, and a pair
// in hand (taken, its result not yet stored) is freed by the queue when its
// comparison ends.
// A comparison root is never held: queuing a root queues its children.
#pragma once

#include "TWSyncObjs.h"
#include "sesCompare.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The notice that a run of background work started (argument 0) or that
// the queue is empty (argument 1); the main window listens for it.
inline constexpr int32_t MsgBackgroundCompare = 1048;
inline constexpr int32_t BackgroundRunStarted = 0;
inline constexpr int32_t BackgroundQueueEmpty = 1;

// Called on the main thread with the notice's argument; empty to remove.
using TBackgroundCompareListener = std::function<void(int32_t argument)>;
void SetBackgroundCompareListener(TBackgroundCompareListener listener);

// Asks the current session to expand a folder pair (main thread); empty to
// remove. Without one, no folder is expanded.
using TExpandFolderRequest = std::function<void(TFolderCompare* folder)>;
void SetExpandFolderRequest(TExpandFolderRequest request);

// Thread priorities on the scale the preference uses: 0 idle .. 6 time-critical.
inline constexpr int32_t DefaultComparePriority = 2;

class TEntryCompareThread : public IContentCompareQueue {
public:
    // Made suspended: nothing is compared before Start.
    explicit TEntryCompareThread(int32_t priority = DefaultComparePriority);
    // Stops and joins the thread; never raises.
    ~TEntryCompareThread() override;
    TEntryCompareThread(const TEntryCompareThread&) = delete;
    TEntryCompareThread& operator=(const TEntryCompareThread&) = delete;

    void Start();

    // IContentCompareQueue, main thread.
    void Enqueue(TEntryCompare* pair) override;
    void Remove(TEntryCompare* pair) override;
    bool FreeWhenDone(TEntryCompare* pair) override;

    // Main thread: drops the pending pairs, cancels the one being compared and
    // waits, running the main-thread queue, until the thread is idle.
    void CancelAndWait();
    // Any thread: pairs are pending or one is being compared.
    bool IsBusy();
    // Main thread: stops after the pair in hand and joins the thread.
    void Stop();
    // The thread ended on an unexpected error; it takes no more work.
    bool Failed() const { return failed_.load(); }

private:
    // A pending pair; a pair removed from the queue leaves its slot behind
    // with an old ticket, which is skipped when reached.
    struct TSlot {
        TEntryCompare* Pair;
        uint64_t Ticket;
    };

    // Where a pair in hand is.
    enum TStage : uint8_t { stWaiting, stComparing, stDone };
    // A pair in hand with what the threads need to compare it.
    struct TItem {
        TEntryCompare* Pair;
        TEntry* Left;
        TEntry* Right;
        TContentCompareMode Mode;
        bool FreeWhenDone;
        TContentResult Result;
        // Local files by CRC or byte by byte may go to any comparing
        // thread; anything else (rules, other storages) stays on this one.
        bool AnyThread = false;
        TStage Stage = stWaiting;
    };

    void Execute() noexcept;
    void Work();
    // Compares the first waiting pair this thread may take; false when
    // there is none.
    bool CompareOne(bool anyThreadOnly);
    // Under lock_: pairs in each stage.
    size_t CountStage(TStage stage) const;
    bool HasWaiting(bool anyThreadOnly) const;
    // Main thread: stores the results of the pairs compared (all but those
    // being compared, unknown if not compared, once the thread is told to
    // end; every one with all), then fills the hand up again. True while
    // pairs are in hand.
    bool HandOver(bool all = false);
    void FinishItem(const TItem& item);
    bool TakeNext();
    TEntryCompare* PopNext();
    TEntryCompare* PopSlot();
    void ExpandFolderItem(TFolderCompare* folder);
    // The children still to compare, last first; folders only once built.
    void CollectChildren(TFolderCompare* folder, std::vector<TEntryCompare*>& folders,
                         std::vector<TEntryCompare*>& files);
    void AskToExpandAncestors(TEntryCompare* pair);
    // Under lock_.
    void PushFolderFront(TEntryCompare* pair);
    void PushFolderBack(TEntryCompare* pair);
    void PushFile(TEntryCompare* pair);
    bool Queueable(TEntryCompare* pair);
    void Compact();
    void ClearPending();
    void Notify(int32_t argument);

    int32_t priority_;
    std::mutex lock_;
    TEvent workEvent_{true, false};
    TEvent idleEvent_{true, true};
    // Folder pairs, taken from the back; folders queued from outside go to
    // the front so they wait for the ones being expanded.
    std::deque<TSlot> folders_;
    // File pairs, taken from the back: a newly queued pair is compared next.
    std::vector<TSlot> files_;
    // The pending pairs and the ticket of each one's live slot.
    std::unordered_map<TEntryCompare*, uint64_t> pending_;
    uint64_t nextTicket_ = 1;
    size_t staleSlots_ = 0;
    // Folders the session was asked to expand and that were not seen expanded since.
    std::unordered_set<TEntryCompare*> expandAsked_;

    // The pairs in hand, in the order they are taken; under lock_, added
    // and removed on the main thread, while the comparing threads go on
    // with the others.
    std::vector<TItem> batch_;
    // A pair in hand was added (for the helpers) or compared (for this thread).
    std::condition_variable added_;
    std::condition_variable compared_;
    bool helpersStop_ = false;
    bool inRun_ = false;

    std::atomic<bool> terminated_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> ended_{false};
    TEvent endedEvent_{true, false};
    std::thread thread_;
};

// The one thread of the program: made, registered as the content
// comparison queue and started at start-up; stopped and freed at shutdown.
void StartCompareThread(int32_t priority = DefaultComparePriority);
void StopCompareThread();
// nullptr outside Start/Stop.
TEntryCompareThread* CompareThread();
