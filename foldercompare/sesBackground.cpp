#include "sesBackground.h"

#include "SynchedThreads.h"
#include "entLocal.h"
#include "sesScriptText.h"
#include "zvDispatcher.h"
#include "zvLog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex gHooksLock;
TBackgroundCompareListener gListener;
TExpandFolderRequest gExpandRequest;

std::mutex gThreadLock;
TEntryCompareThread* gThread = nullptr;

// Stale slots left by Remove are swept once there are more of them than
// live ones (and at least this many), so each removal costs O(1) amortised.
constexpr size_t CompactThreshold = 1024;

// Pairs taken at once: a trip to the main thread costs as much as comparing
// a few small files, so it is shared by this many.
constexpr size_t BatchPairs = 256;
// Bytes per side taken at once: larger files go one or a few at a time, so
// few pairs show as being compared while one large file is read.
constexpr int64_t BatchBytes = 4194304;
// Results are handed back at least this often, so they show while a batch runs.
constexpr auto HandOverInterval = std::chrono::milliseconds(2);
// Results handed back at once at the most: the pairs still in hand keep the
// other threads comparing while this thread takes them to the main thread.
constexpr size_t HandOverPairs = BatchPairs / 4;

// Nice values for the priority scale 0 (idle) .. 6 (time-critical); 3 is
// normal. Raising above normal needs privileges and is then just not done.
constexpr int PriorityNice[] = {19, 10, 5, 0, -5, -10, -15};

void ApplyPriority(int32_t priority) {
    const int32_t p = std::clamp<int32_t>(priority, 0, 6);
    // Linux keeps a nice value per thread.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), PriorityNice[p]);
}

// Threads comparing at once, the compare thread included.
int32_t CompareThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int32_t>(std::clamp(cores, 1u, 8u));
}

TContentCompareMode ModeOf(TCompareCriteria* criteria) {
    if (!criteria) return cmByCriteria;
    if (criteria->HasCriterion(ccCRC)) return cmCRC;
    if (criteria->HasCriterion(ccBinary)) return cmBinary;
    if (criteria->HasCriterion(ccRulesBased)) return cmRulesBased;
    return cmByCriteria;
}

void LogCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    } catch (...) {
        LogMessage("Unknown error in the background comparison", llInfo);
    }
}

} // namespace

void SetBackgroundCompareListener(TBackgroundCompareListener listener) {
    std::lock_guard g(gHooksLock);
    gListener = std::move(listener);
}

void SetExpandFolderRequest(TExpandFolderRequest request) {
    std::lock_guard g(gHooksLock);
    gExpandRequest = std::move(request);
}

// ---- Thread -------------------------------------------------------------------------

TEntryCompareThread::TEntryCompareThread(int32_t priority) : priority_(priority) {}

TEntryCompareThread::~TEntryCompareThread() {
    try {
        Stop();
    } catch (...) {
    }
}

void TEntryCompareThread::Start() {
    if (thread_.joinable() || ended_) return;
    thread_ = std::thread([this] { Execute(); });
}

void TEntryCompareThread::Execute() noexcept {
    try {
        ApplyPriority(priority_);
        Work();
    } catch (...) {
        failed_ = true;
        LogCurrentException();
        // The pairs in hand still go back and their entries are released.
        try {
            RunOnMainThreadAndWait([this] {
                terminated_ = true;
                HandOver(true);
                std::lock_guard g(lock_);
                ClearPending();
            });
        } catch (...) {
        }
        Notify(BackgroundQueueEmpty);
    }
    ended_ = true;
    idleEvent_.SetEvent();
    endedEvent_.SetEvent();
}

void TEntryCompareThread::Work() {
    // Helpers compare the pairs any thread may take, beside this thread and
    // while it is at the main thread: small files cost mostly opening,
    // reading and closing, which the kernel does for several threads at
    // once, and one file's wait for the disk no longer holds up the next.
    std::vector<std::thread> helpers;
    struct TJoin {
        TEntryCompareThread* self;
        std::vector<std::thread>& threads;
        ~TJoin() {
            {
                std::lock_guard g(self->lock_);
                self->helpersStop_ = true;
            }
            self->added_.notify_all();
            for (std::thread& t : threads)
                t.join();
        }
    } join{this, helpers};
    try {
        for (int32_t i = 1; i < CompareThreadCount(); ++i)
            helpers.emplace_back([this] {
                ApplyPriority(priority_);
                for (;;) {
                    {
                        std::unique_lock g(lock_);
                        added_.wait(g, [&] { return helpersStop_ || (!terminated_ && HasWaiting(true)); });
                        if (helpersStop_) return;
                    }
                    CompareOne(true);
                }
            });
    } catch (...) {
        // Fewer helpers (or none): this thread compares the rest.
    }
    workEvent_.WaitFor(INFINITE_WAIT);
    while (!terminated_) {
        idleEvent_.ResetEvent();
        bool inHand = false;
        RunOnMainThreadAndWait([&] { inHand = HandOver(); });
        while (inHand) {
            // Results go back once the hand-over time has passed or enough
            // of them are ready; told to end, once none is being compared.
            const auto start = std::chrono::steady_clock::now();
            for (;;) {
                const bool compared = !terminated_ && CompareOne(false);
                std::unique_lock g(lock_);
                if (terminated_) {
                    compared_.wait(g, [&] { return CountStage(stComparing) == 0; });
                    break;
                }
                const size_t done = CountStage(stDone);
                if (done >= HandOverPairs) break;
                if (done > 0 && std::chrono::steady_clock::now() - start >= HandOverInterval) break;
                if (!compared) {
                    // Nothing waits: a helper's result, or an empty hand, is next.
                    compared_.wait(g, [&] { return CountStage(stDone) > 0 || CountStage(stComparing) == 0; });
                    break;
                }
            }
            RunOnMainThreadAndWait([&] { inHand = HandOver(); });
        }
        if (terminated_) break;
        if (BackgroundScanDone) AutoContentCompare = false;
        idleEvent_.SetEvent();
        Notify(BackgroundQueueEmpty);
        workEvent_.WaitFor(INFINITE_WAIT);
    }
}

size_t TEntryCompareThread::CountStage(TStage stage) const {
    return static_cast<size_t>(
        std::count_if(batch_.begin(), batch_.end(), [stage](const TItem& i) { return i.Stage == stage; }));
}

bool TEntryCompareThread::HasWaiting(bool anyThreadOnly) const {
    return std::any_of(batch_.begin(), batch_.end(), [anyThreadOnly](const TItem& i) {
        return i.Stage == stWaiting && (i.AnyThread || !anyThreadOnly);
    });
}

bool TEntryCompareThread::CompareOne(bool anyThreadOnly) {
    // The pair in hand and its entries stay until its result is handed over.
    TItem item{};
    {
        std::lock_guard g(lock_);
        auto it = std::find_if(batch_.begin(), batch_.end(), [anyThreadOnly](const TItem& i) {
            return i.Stage == stWaiting && (i.AnyThread || !anyThreadOnly);
        });
        if (it == batch_.end()) return false;
        it->Stage = stComparing;
        item = *it;
    }
    TContentResult result = crUnknown;
    // A pair cancelled while it waited in hand is not opened.
    if (item.Pair->CompareCancel.load() == 0 && !terminated_) {
        try {
            TCompareControl control;
            control.Cancel = &item.Pair->CompareCancel;
            result = CompareFileContents(item.Left, item.Right, item.Mode, control);
        } catch (...) {
            result = crUnknown;
            try {
                LogCurrentException();
            } catch (...) {
            }
        }
    }
    {
        std::lock_guard g(lock_);
        for (TItem& i : batch_)
            if (i.Pair == item.Pair && i.Stage == stComparing) {
                i.Result = result;
                i.Stage = stDone;
                break;
            }
    }
    compared_.notify_all();
    return true;
}

void TEntryCompareThread::Notify(int32_t argument) {
    // The listener is looked up when the notice runs: a window may have gone meanwhile.
    PostToMainThread([argument] {
        TBackgroundCompareListener listener;
        {
            std::lock_guard g(gHooksLock);
            listener = gListener;
        }
        try {
            if (listener) listener(argument);
        } catch (...) {
            LogCurrentException();
        }
    });
}

// ---- Queue ----------------------------------------------------------------------------

bool TEntryCompareThread::Queueable(TEntryCompare* pair) {
    return pair->Content.load() == crUnknown && pair->GetEntry(2) && (pair->GetEntry(1) || PluginScriptText()) &&
           !pair->IsFiltered(3);
}

// From the last child to the first: taken from the back, the files are
// compared in child order, then the subfolders expanded in child order.
void TEntryCompareThread::CollectChildren(TFolderCompare* folder, std::vector<TEntryCompare*>& folders,
                                          std::vector<TEntryCompare*>& files) {
    for (int32_t k = folder->GetChildCount() - 1; k >= 0; --k) {
        TEntryCompare* child = folder->GetChild(k);
        if (!Queueable(child)) continue;
        if (!child->IsFolderPair())
            files.push_back(child);
        else if (static_cast<TFolderCompare*>(child)->Built)
            folders.push_back(child);
    }
}

void TEntryCompareThread::PushFolderFront(TEntryCompare* pair) {
    const uint64_t ticket = nextTicket_++;
    if (!pending_.emplace(pair, ticket).second) return;
    folders_.push_front({pair, ticket});
}

void TEntryCompareThread::PushFolderBack(TEntryCompare* pair) {
    // A subfolder already waiting (queued by its own build) moves here, so
    // the expansion stays depth first; its old slot goes stale.
    const uint64_t ticket = nextTicket_++;
    auto [it, added] = pending_.emplace(pair, ticket);
    if (!added) {
        it->second = ticket;
        ++staleSlots_;
    }
    folders_.push_back({pair, ticket});
}

void TEntryCompareThread::PushFile(TEntryCompare* pair) {
    const uint64_t ticket = nextTicket_++;
    if (!pending_.emplace(pair, ticket).second) return;
    files_.push_back({pair, ticket});
}

void TEntryCompareThread::Enqueue(TEntryCompare* pair) {
    if (!pair || ended_) return;
    try {
        if (pair->IsComparisonRoot()) {
            // A root lives outside FreePair, so it is never held: its
            // children are queued now, its folders after those already waiting.
            auto* root = static_cast<TFolderCompare*>(pair);
            if (!root->Built) return;
            std::vector<TEntryCompare*> folders;
            std::vector<TEntryCompare*> files;
            CollectChildren(root, folders, files);
            std::lock_guard g(lock_);
            for (auto it = folders.rbegin(); it != folders.rend(); ++it)
                PushFolderFront(*it);
            for (TEntryCompare* child : files)
                PushFile(child);
            if (!pending_.empty()) workEvent_.SetEvent();
            return;
        }
        if (!Queueable(pair)) return;
        const bool folder = pair->IsFolderPair();
        if (folder && !static_cast<TFolderCompare*>(pair)->Built) return;
        std::lock_guard g(lock_);
        if (folder)
            PushFolderFront(pair);
        else
            PushFile(pair);
        workEvent_.SetEvent();
    } catch (...) {
        LogCurrentException();
    }
}

void TEntryCompareThread::Remove(TEntryCompare* pair) {
    std::lock_guard g(lock_);
    expandAsked_.erase(pair);
    if (pending_.erase(pair) == 0) return;
    ++staleSlots_;
    if (pending_.empty()) {
        ClearPending();
        workEvent_.ResetEvent();
    } else if (staleSlots_ >= CompactThreshold && staleSlots_ > pending_.size()) {
        Compact();
    }
}

bool TEntryCompareThread::FreeWhenDone(TEntryCompare* pair) {
    std::lock_guard g(lock_);
    if (!pair) return false;
    for (TItem& item : batch_) {
        if (item.Pair == pair) {
            item.FreeWhenDone = true;
            return true;
        }
    }
    return false;
}

void TEntryCompareThread::Compact() {
    auto live = [&](const TSlot& s) {
        auto it = pending_.find(s.Pair);
        return it != pending_.end() && it->second == s.Ticket;
    };
    std::deque<TSlot> folders;
    for (const TSlot& s : folders_)
        if (live(s)) folders.push_back(s);
    std::vector<TSlot> files;
    files.reserve(pending_.size());
    for (const TSlot& s : files_)
        if (live(s)) files.push_back(s);
    folders_.swap(folders);
    files_.swap(files);
    staleSlots_ = 0;
}

void TEntryCompareThread::ClearPending() {
    pending_.clear();
    folders_.clear();
    files_.clear();
    files_.shrink_to_fit();
    staleSlots_ = 0;
}

TEntryCompare* TEntryCompareThread::PopSlot() {
    std::lock_guard g(lock_);
    auto take = [&](const TSlot& s) {
        auto it = pending_.find(s.Pair);
        if (it == pending_.end() || it->second != s.Ticket) {
            if (staleSlots_ > 0) --staleSlots_;
            return false;
        }
        pending_.erase(it);
        return true;
    };
    while (!files_.empty()) {
        const TSlot s = files_.back();
        files_.pop_back();
        if (take(s)) return s.Pair;
    }
    while (!folders_.empty()) {
        const TSlot s = folders_.back();
        folders_.pop_back();
        if (take(s)) return s.Pair;
    }
    return nullptr;
}

TEntryCompare* TEntryCompareThread::PopNext() {
    for (;;) {
        TEntryCompare* pair = PopSlot();
        if (!pair) return nullptr;
        try {
            if (pair->IsFiltered(3)) continue;
            if (pair->IsFolderPair() && pair->IsTFolderCompare()) {
                ExpandFolderItem(static_cast<TFolderCompare*>(pair));
                continue;
            }
            return pair;
        } catch (...) {
            LogCurrentException();
        }
    }
}

void TEntryCompareThread::ExpandFolderItem(TFolderCompare* folder) {
    if (!folder->Built) return;
    std::vector<TEntryCompare*> folders;
    std::vector<TEntryCompare*> files;
    CollectChildren(folder, folders, files);
    std::lock_guard g(lock_);
    for (TEntryCompare* child : folders)
        PushFolderBack(child);
    for (TEntryCompare* child : files)
        PushFile(child);
}

bool TEntryCompareThread::TakeNext() {
    if (terminated_) return false;
    try {
        // An unknown size weighs a whole batch.
        // Without a left side (plug-in script text rules) the right one weighs.
        auto weight = [](TEntry* entry) {
            const int64_t size = entry->Size.load();
            return size < 0 ? BatchBytes : std::max<int64_t>(size, 1);
        };
        int64_t bytes = 0;
        {
            std::lock_guard g(lock_);
            for (const TItem& item : batch_)
                bytes += weight(item.Left ? item.Left : item.Right);
        }
        for (;;) {
            {
                std::lock_guard g(lock_);
                if (batch_.size() >= BatchPairs || bytes >= BatchBytes) break;
            }
            TEntryCompare* pair = PopNext();
            if (!pair) break;
            TEntry* left = pair->GetEntry(1);
            TEntry* right = pair->GetEntry(2);
            // A missing left side is compared only for the plug-in script text's rules.
            if (pair->Content.load() != crUnknown || !right || (!left && !PluginScriptText())) continue;
            // Without a content criterion the pair stays unknown, so it is
            // queued again once one is chosen.
            const TContentCompareMode mode = ModeOf(pair->GetCriteria());
            if (mode == cmByCriteria) continue;
            if (left) left->AddRef();
            try {
                right->AddRef();
            } catch (...) {
                if (left) left->Release();
                throw;
            }
            // Set before the helpers can see the pair.
            pair->Content = crComparing;
            pair->CompareCancel = 0;
            pair->Cancelled = false;
            pair->Busy = true;
            const bool anyThread = mode != cmRulesBased && left && IsLocalDiskEntry(left) && IsLocalDiskEntry(right);
            try {
                std::lock_guard g(lock_);
                batch_.push_back({pair, left, right, mode, false, crUnknown, anyThread, stWaiting});
            } catch (...) {
                pair->Content = crUnknown;
                pair->Busy = false;
                if (left) left->Release();
                right->Release();
                throw;
            }
            bytes += weight(left ? left : right);
            pair->NotifyRepaint();
        }
    } catch (...) {
        LogCurrentException();
    }
    bool took;
    {
        std::lock_guard g(lock_);
        if (pending_.empty()) workEvent_.ResetEvent();
        took = !batch_.empty();
    }
    added_.notify_all();
    if (took && !inRun_) Notify(BackgroundRunStarted);
    inRun_ = took;
    return took;
}

bool TEntryCompareThread::HandOver(bool all) {
    std::vector<TItem> finished;
    {
        std::lock_guard g(lock_);
        // Told to end: what was not compared goes back unknown.
        std::vector<TItem> kept;
        kept.reserve(batch_.size());
        for (const TItem& item : batch_) {
            const bool finish = all || item.Stage == stDone || (terminated_ && item.Stage == stWaiting);
            (finish ? finished : kept).push_back(item);
        }
        batch_.swap(kept);
    }
    for (TItem& item : finished) {
        // A pair not compared yet has crUnknown.
        FinishItem(item);
    }
    // Told to end, nothing more is taken; pairs still being compared stay in hand.
    TakeNext();
    std::lock_guard g(lock_);
    return !batch_.empty();
}

void TEntryCompareThread::FinishItem(const TItem& item) {
    TEntryCompare* pair = item.Pair;
    TEntry* left = item.Left;
    TEntry* right = item.Right;
    const bool freeIt = item.FreeWhenDone;
    const TContentResult result = item.Result;
    try {
        pair->Busy = false;
        pair->Cancelled = false;
        pair->CompareCancel = 0;
        if (freeIt) {
            // Left the tree while it was compared: its ancestors were already
            // told, and nothing may show it any more. An operation may hold it still.
            FreeWhenReleased(pair);
        } else {
            // Content is no longer crComparing when a change reset it meanwhile:
            // the result is stale and the pair is queued again.
            if (pair->Content.load() == crComparing)
                pair->Content =
                    (pair->GetEntry(1) == left && pair->GetEntry(2) == right) ? result : crUnknown;
            pair->Recompare();
            pair->NotifyRepaint();
            if (AutoContentCompare && pair->State.load() != csExact) AskToExpandAncestors(pair);
        }
    } catch (...) {
        LogCurrentException();
    }
    try {
        if (left) left->Release();
        right->Release();
    } catch (...) {
        LogCurrentException();
    }
}

void TEntryCompareThread::AskToExpandAncestors(TEntryCompare* pair) {
    TExpandFolderRequest request;
    {
        std::lock_guard g(gHooksLock);
        request = gExpandRequest;
    }
    if (!request) return;
    // One request per folder until it is seen expanded: many results under
    // one folder must not pile up expand operations.
    std::vector<TFolderCompare*> ask;
    {
        std::lock_guard g(lock_);
        for (TFolderCompare* a = pair->Parent; a && a->Parent; a = a->Parent) {
            if (a->Expanded) {
                expandAsked_.erase(a);
                continue;
            }
            if (expandAsked_.insert(a).second) ask.push_back(a);
        }
    }
    // Outermost first, as a user would open them.
    for (auto it = ask.rbegin(); it != ask.rend(); ++it)
        request(*it);
}

// ---- Cancel and stop ------------------------------------------------------------------

void TEntryCompareThread::CancelAndWait() {
    if (!thread_.joinable() || ended_) {
        std::lock_guard g(lock_);
        ClearPending();
        return;
    }
    std::vector<TEntryCompare*> inHand;
    {
        std::lock_guard g(lock_);
        const bool work = !batch_.empty() || !pending_.empty() || ProgramClosing;
        for (const TItem& item : batch_)
            inHand.push_back(item.Pair);
        ClearPending();
        if (work) workEvent_.SetEvent();
    }
    // The pairs in hand are freed only by FinishItem, which runs on this thread.
    for (TEntryCompare* pair : inHand)
        pair->CancelLoad();
    WaitWithMessageLoop(idleEvent_);
}

bool TEntryCompareThread::IsBusy() {
    std::lock_guard g(lock_);
    return !batch_.empty() || !pending_.empty();
}

void TEntryCompareThread::Stop() {
    terminated_ = true;
    std::vector<TEntryCompare*> inHand;
    {
        std::lock_guard g(lock_);
        for (const TItem& item : batch_)
            inHand.push_back(item.Pair);
        ClearPending();
    }
    if (!thread_.joinable()) return;
    for (TEntryCompare* pair : inHand)
        pair->CancelLoad();
    workEvent_.SetEvent();
    // The thread hands its last pair back through the main-thread queue.
    WaitWithMessageLoop(endedEvent_);
    thread_.join();
}

// ---- The program's thread ----------------------------------------------------------------

void StartCompareThread(int32_t priority) {
    std::lock_guard g(gThreadLock);
    if (gThread) return;
    gThread = new TEntryCompareThread(priority);
    SetContentCompareQueue(gThread);
    gThread->Start();
}

void StopCompareThread() {
    TEntryCompareThread* thread;
    {
        std::lock_guard g(gThreadLock);
        thread = gThread;
    }
    if (!thread) return;
    try {
        thread->Stop();
    } catch (...) {
    }
    // Unregistered only now: until the thread ended, a pair being freed had
    // to be left to it.
    SetContentCompareQueue(nullptr);
    {
        std::lock_guard g(gThreadLock);
        gThread = nullptr;
    }
    delete thread;
}

TEntryCompareThread* CompareThread() {
    std::lock_guard g(gThreadLock);
    return gThread;
}
