// Building a folder pair from the two listings, and the folder lock.
#include "sesCompare.h"

#include "SynchedThreads.h"
#include "entLocal.h"
#include "sesListAhead.h"
#include "sesOps.h"
#include "sesRoot.h"
#include "zvDispatcher.h"
#include "zvLog.h"

#include <algorithm>
#include <chrono>
#include <utility>

// ---- Building ----------------------------------------------------------------------------------------

namespace {

struct TFolderLockState {
    std::mutex m;
    std::condition_variable cv;
};
std::mutex gLockInit;
TFolderLockState* gFolderLock = nullptr;

TFolderLockState& FolderLock() {
    std::lock_guard g(gLockInit);
    if (!gFolderLock) throw EZVException("Folder lock not initialised");
    return *gFolderLock;
}

bool HeldByThisThread(TFolderCompare* folder) {
    TFolderLockState& lock = FolderLock();
    std::lock_guard g(lock.m);
    return folder->Locked && folder->LockOwner == std::this_thread::get_id();
}

// Whether the pair of these entries is a folder pair: folders, and archive
// files whose container can read their content.
bool MakesFolderPair(TEntry* left, TEntry* right) {
    for (TEntry* e : {left, right}) {
        if (!e) continue;
        if (!IsFolderContainer(e)) return false;
        if ((e->GetKind() & ekFile) && !(e->Parent && (e->Parent->GetCapabilities() & capContent)))
            return false;
    }
    return left || right;
}

void AddPairChild(TFolderCompare* folder, TEntry* left, TEntry* right) {
    if (MakesFolderPair(left, right)) {
        TFolderCompare* child = TFolderCompare::Create(folder, left, right);
        folder->AppendChild(child);
        child->Recompare();
    } else {
        TEntryCompare* child = TEntryCompare::Create(folder, left, right);
        folder->AppendChild(child);
        child->Recompare();
    }
}

struct TPairItem {
    TEntry* entry;
    std::string key;
    bool folder;
};

// Sorted by the key the merge compares, folders before files of the same
// key, then by exact name: the same order on both sides, whatever order the
// containers keep.
std::vector<TPairItem> PairItems(TCompareCriteria* criteria, const TEntryList& list) {
    std::vector<TPairItem> items;
    items.reserve(list.size());
    for (TEntry* e : list)
        items.push_back({e, PairingKey(criteria, e), IsFolderContainer(e)});
    std::sort(items.begin(), items.end(), [](const TPairItem& a, const TPairItem& b) {
        const int c = CompareFileNames(a.key, b.key);
        if (c != 0) return c < 0;
        if (a.folder != b.folder) return a.folder;
        return a.entry->Name < b.entry->Name;
    });
    return items;
}

int CompareItems(const TPairItem& a, const TPairItem& b) {
    const int c = CompareFileNames(a.key, b.key);
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.folder != b.folder) return a.folder ? -1 : 1;
    return 0;
}

void ClearAbortUp(TEntry* entry) {
    if (!entry) return;
    if (entry->IsContainer()) ClearContainerAbort(entry->AsContainer());
    for (TContainer* c = entry->Parent; c; c = c->Parent)
        c->Aborted = false;
}

// Reads one side's listing; a base folder that cannot be listed becomes the
// missing side and the user is told.
thread_local std::string rootListingFailure[2];

void ListSide(TFolderCompare* folder, int32_t side, int32_t& last) {
    last = -1;
    // The listing holds its own reference: a container dropped from the tree
    // while it is listed is then freed when the listing lets go, instead of
    // being left with nobody to free it.
    const TEntryRef hold = folder->HoldEntry(side);
    TEntry* entry = hold.get();
    if (!entry || !entry->IsContainer()) return;
    try {
        TContainer* container = entry->AsContainer();
        // A listing ahead of the walk may hold the container and meet the
        // cancel's abort itself: the cancel is then seen here, once the
        // container is free, instead of the folder being listed again.
        TCriticalSectionGuard guard(container->Lock);
        if (folder->Cancelled) return;
        last = container->GetChildCount() - 1;
    } catch (const std::exception& e) {
        if (folder->Cancelled || !folder->IsComparisonRoot()) throw;
        const std::string text = side == 1 ? std::string(e.what()) : ExceptionMessageText(e);
        rootListingFailure[side - 1] = e.what();
        RunOnMainThreadAndWait([&] { folder->SetEntry(side, nullptr); });
        // A box that a confirmation mode answers is never seen (a silent
        // script): the reason then goes to standard error as well.
        const bool unseen = EffectiveConfirmMode() != cmPrompt;
        SyncMessageDlg(text, mtError, mbOK);
        if (unseen)
            LogProblem(text);
        else
            LogMessage(text, llError);
        last = -1;
    }
}

// The caller holds folder. The children change on the main thread, so they
// are read there, each nested folder held while it is built. Each folder
// stays locked while the folders below it are built; the path is kept in a
// list rather than on the stack, as deep as the archive goes.
void BuildNested(TFolderCompare* folder) {
    auto nestedOf = [](TFolderCompare* f) {
        std::vector<TFolderHold> nested;
        RunOnMainThreadAndWait([&] {
            if (f->IsDetached()) return;
            for (TFolderHold& sub : HoldChildFolders(f)) {
                bool inside = true;
                for (int32_t side = 1; side <= 2; ++side) {
                    TEntry* e = sub->GetEntry(side);
                    if (e && !dynamic_cast<TDirectoryContainer*>(e)) inside = false;
                }
                if (inside) nested.push_back(std::move(sub));
            }
        });
        return nested;
    };
    struct TLevel {
        TFolderHold folder;
        std::unique_ptr<TFolderLockGuard> guard;
        std::vector<TFolderHold> nested;
        size_t next = 0;
    };
    std::vector<TLevel> path;
    path.push_back({TFolderHold(), nullptr, nestedOf(folder), 0});
    while (!path.empty()) {
        TLevel& level = path.back();
        if (level.next >= level.nested.size()) {
            path.pop_back();
            continue;
        }
        TFolderHold sub = std::move(level.nested[level.next++]);
        auto guard = std::make_unique<TFolderLockGuard>(sub.get());
        if (!sub->Built) BuildFolderCompare(sub.get());
        std::vector<TFolderHold> below = nestedOf(sub.get());
        path.push_back({std::move(sub), std::move(guard), std::move(below), 0});
    }
}

} // namespace

std::string TakeRootListingFailure(int32_t side) {
    return std::exchange(rootListingFailure[side - 1], std::string());
}

void PairChildren(TFolderCompare* folder) {
    // What the children give the folder passes up once, when the build ends
    // (with the folder's own count taken out): a folder of one subfolder then
    // changes nothing above it, however deep the tree.
    struct TPairing {
        TFolderCompare* folder;
        const int failing = std::uncaught_exceptions();
        explicit TPairing(TFolderCompare* f) : folder(f) { folder->pairing_ = true; }
        ~TPairing() {
            folder->pairing_ = false;
            // A pairing that failed passes up what it made.
            if (std::uncaught_exceptions() > failing) {
                try {
                    folder->PropagateUp();
                } catch (...) {
                    // Leaving a destructor by an exception ends the program.
                }
            }
        }
    } pairing(folder);
    TCompareCriteria* criteria = folder->GetCriteria();
    TEntryList leftList;
    TEntryList rightList;
    struct TRelease {
        TEntryList& a;
        TEntryList& b;
        ~TRelease() {
            try {
                ReleaseEntries(a);
                ReleaseEntries(b);
            } catch (...) {
            }
        }
    } release{leftList, rightList};
    if (TEntry* l = folder->GetEntry(1); l && l->IsContainer())
        leftList = l->AsContainer()->ReferencedChildren();
    if (TEntry* r = folder->GetEntry(2); r && r->IsContainer())
        rightList = r->AsContainer()->ReferencedChildren();
    folder->LastLeft = static_cast<int32_t>(leftList.size()) - 1;
    folder->LastRight = static_cast<int32_t>(rightList.size()) - 1;
    const std::vector<TPairItem> left = PairItems(criteria, leftList);
    const std::vector<TPairItem> right = PairItems(criteria, rightList);
    folder->Children.reserve(left.size() + right.size());

    size_t i = 0;
    size_t j = 0;
    while (i < left.size() && j < right.size()) {
        const int c = CompareItems(left[i], right[j]);
        if (c < 0) {
            AddPairChild(folder, left[i++].entry, nullptr);
        } else if (c > 0) {
            AddPairChild(folder, nullptr, right[j++].entry);
        } else {
            // A run of equal keys (names that differ only in case or in their
            // extension): exact names pair first, the rest in order.
            size_t ie = i;
            size_t je = j;
            while (ie < left.size() && CompareItems(left[ie], left[i]) == 0)
                ++ie;
            while (je < right.size() && CompareItems(right[je], right[j]) == 0)
                ++je;
            if (ie - i == 1 && je - j == 1) {
                AddPairChild(folder, left[i].entry, right[j].entry);
            } else {
                std::unordered_map<std::string, size_t> rightByName;
                for (size_t k = j; k < je; ++k)
                    rightByName.emplace(right[k].entry->Name, k);
                std::vector<TEntry*> partner(ie - i, nullptr);
                std::vector<bool> used(je - j, false);
                for (size_t k = i; k < ie; ++k) {
                    auto it = rightByName.find(left[k].entry->Name);
                    if (it != rightByName.end() && !used[it->second - j]) {
                        partner[k - i] = right[it->second].entry;
                        used[it->second - j] = true;
                    }
                }
                size_t next = j;
                for (size_t k = i; k < ie; ++k) {
                    if (!partner[k - i]) {
                        while (next < je && used[next - j])
                            ++next;
                        if (next < je) {
                            partner[k - i] = right[next].entry;
                            used[next - j] = true;
                        }
                    }
                    AddPairChild(folder, left[k].entry, partner[k - i]);
                }
                for (size_t k = j; k < je; ++k)
                    if (!used[k - j]) AddPairChild(folder, nullptr, right[k].entry);
            }
            i = ie;
            j = je;
        }
    }
    for (; i < left.size(); ++i)
        AddPairChild(folder, left[i].entry, nullptr);
    for (; j < right.size(); ++j)
        AddPairChild(folder, nullptr, right[j].entry);
    // Room was made for no name in common; what was not used goes back.
    folder->Children.shrink_to_fit();
}

std::string UnreadFolderText(TFolderCompare* folder, const std::exception& e) {
    const std::string reason = ExceptionMessageText(e);
    const std::string prefix = "Unable to read ";
    if (reason.compare(0, prefix.size(), prefix) == 0) return reason;
    // Also called on operation threads: each side is read through a reference.
    std::string path;
    for (int32_t side = 1; side <= 2 && path.empty(); ++side) {
        const TEntryRef entry = folder->HoldEntry(side);
        if (!entry) continue;
        try {
            path = entry->GetFullPath();
        } catch (...) {
            path = entry->GetName();
        }
    }
    return prefix + path + ": " + reason;
}

void BuildFolderCompare(TFolderCompare* folder, const std::function<void()>& thenOnMainThread) {
    if (!HeldByThisThread(folder))
        throw EZVException("BuildFolderCompare must be enclosed within a lock/unlock call");
    if (folder->Built) throw EZVException("Folder already built");
    folder->Content = crUnknown;
    folder->Busy = true;
    folder->LastLeft = -1;
    folder->LastRight = -1;
    bool archive = false;

    // Counters and children change on the main thread only.
    auto finish = [folder] {
        folder->Busy = false;
        folder->Cancelled = false;
        if (folder->selfBit_ >= 0) folder->AddCounter(folder->selfBit_, -1);
        folder->selfBit_ = -1;
        folder->Built = true;
        // Built, a folder on an include path is filtered out while nothing below it shows.
        if (!folder->NameIncluded && folder->OnIncludedPath) FilterAnswersChanged();
        // The counts go up before anything else can fail.
        folder->PropagateUp();
        if (folder->Parent) folder->SortChildren(folder->Parent->SortColumn);
    };
    auto announce = [folder] {
        folder->NotifyChain();
        if (!folder->Constructing && ContentCompareWanted && folder->GetChildCount() > 0)
            if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Enqueue(folder);
    };
    // A failure after the pairing is not a failed listing: it reaches the
    // caller without the clean-up below.
    std::exception_ptr afterPairing;
    try {
        {
            // Both sides at once: the right one is listed beside the left,
            // and the build goes on only when both are read.
            const TEntryRef left = folder->HoldEntry(1);
            const TEntryRef rightSide = folder->HoldEntry(2);
            TListBeside right(NeedsListing(left.get()) ? rightSide.get() : nullptr);
            ListSide(folder, 1, folder->LastLeft);
            if (!folder->Cancelled) ListSide(folder, 2, folder->LastRight);
        }
        if (folder->Cancelled) {
            for (int32_t side = 1; side <= 2; ++side)
                ClearAbortUp(folder->HoldEntry(side).get());
            throw ELoadCanceledError("Directory load canceled");
        }
        // The pairing and what follows it share one trip to the main thread
        // (an archive's nested folders are built in between).
        RunOnMainThreadAndWait([&] {
            // Read where the entries change: a side may have gone meanwhile.
            for (int32_t side = 1; side <= 2; ++side)
                if (TEntry* e = folder->GetEntry(side)) archive = (e->GetKind() & ekFile) != 0;
            PairChildren(folder);
            try {
                finish();
                if (!archive) {
                    announce();
                    if (thenOnMainThread) thenOnMainThread();
                }
            } catch (...) {
                afterPairing = std::current_exception();
            }
        });
    } catch (const std::exception& e) {
        // What was listed for a pair that failed (one side beside the
        // other) is read again when next used: nothing showed it meanwhile.
        // A cancel fails no listing: what was read whole stays good.
        const bool cancelled = folder->Cancelled || dynamic_cast<const ELoadCanceledError*>(&e) != nullptr;
        for (int32_t side = 1; side <= 2 && !cancelled; ++side)
            if (const TEntryRef listed = folder->HoldEntry(side);
                listed && listed->IsContainer() && listed->HasCache(cfChildren))
                listed->AsContainer()->ReloadPending = true;
        folder->Busy = false;
        folder->Cancelled = false;
        LogException(e, 0);
        if (BackgroundScanning) folder->ScanSkipped = true;
        throw;
    }
    if (afterPairing) std::rethrow_exception(afterPairing);
    if (!archive) return;

    BuildNested(folder);
    RunOnMainThreadAndWait([&] {
        announce();
        if (thenOnMainThread) thenOnMainThread();
    });
}

// ---- Folder lock ----------------------------------------------------------------------------------------

void InitCompareLocks() {
    InitCriteriaLock();
    std::lock_guard g(gLockInit);
    if (!gFolderLock) gFolderLock = new TFolderLockState;
}

void DoneCompareLocks() {
    {
        std::lock_guard g(gLockInit);
        delete gFolderLock;
        gFolderLock = nullptr;
    }
    DoneCriteriaLock();
}

// How long the main thread waits on the lock before it runs queued
// main-thread calls again: short, as a worker holding the folder may be
// waiting for one of them.
static constexpr auto MainThreadLockPoll = std::chrono::milliseconds(2);

void LockFolderCompare(TFolderCompare* folder) {
    TFolderLockState& lock = FolderLock();
    std::unique_lock lk(lock.m);
    if (folder->Locked && folder->LockOwner == std::this_thread::get_id())
        throw EZVException("Folder already locked by this thread");
    if (IsMainThread()) {
        while (folder->Locked) {
            lk.unlock();
            PumpMessages();
            lk.lock();
            if (!folder->Locked) break;
            lock.cv.wait_for(lk, MainThreadLockPoll);
        }
    } else {
        lock.cv.wait(lk, [&] { return !folder->Locked; });
    }
    folder->Locked = true;
    folder->LockOwner = std::this_thread::get_id();
}

void UnlockFolderCompare(TFolderCompare* folder) {
    TFolderLockState& lock = FolderLock();
    {
        std::lock_guard g(lock.m);
        folder->Locked = false;
        folder->LockOwner = std::thread::id();
    }
    lock.cv.notify_all();
}
