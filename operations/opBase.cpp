/*
 * Carries an operation over the selected pairs from gathering to the last refresh. Prepare has
 * Gather build the items on the main thread, then Scan counts them and builds their subtrees.
 * StartOperation starts the thread on which Execute performs the items one by one, reading the
 * tree above each and marking the containers it touches before Perform. After the last item the
 * touched containers are closed, refreshed and released. Exceptions from an item end in
 * HandleItemException, so the next item still runs, while a cancel travels through shared flags
 * that the loops check.
 */
#include "opBase.h"

#include "SynchedThreads.h"
#include "entAbArchiveContainer.h"
#include "entFactory.h"
#include "entLocal.h"
#include "entNotifier.h"
#include "entStreams.h"
#include "opSettings.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "uiDblLB.h"
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <deque>
#include <map>
#include <queue>
#include <memory>
#include <unordered_set>

// The operation constructed last. A destructor clears it only if it still points to that same
// operation.
std::atomic<TOpList*> RunningOperation{nullptr};

namespace {

// Not owned here. While it is null, RunInteractive returns without doing anything.
IOperationWindows* gWindows = nullptr;

// An FTP site wants a moment after its last transfer before it lists again.
constexpr int FTPRefreshPauseMs = 100;

// A folder whose children count: a container that is neither a file (archive,
// snapshot) nor a link, so counting never follows a link.
bool IsCountedFolder(TEntry* entry) {
    return entry->IsContainer() && !(entry->GetKind() & ekFile) && !IsLinkEntry(entry);
}

// SelectedSides holds bit 1 for left and 2 for right. Asking for side 3 needs both bits, so marks
// of 1 do not count as selected there.
bool IsSelected(TEntryCompare* pair, uint8_t side) {
    const uint8_t marks = pair->SelectedSides.load();
    return marks == side || marks == 3;
}

// For side 1 the mask is 2, which turns marks of 3 into 2 and marks of 1 into 0. The marks are
// atomic, so the change is one step.
void Unmark(TEntryCompare* pair, uint8_t side) {
    pair->SelectedSides.fetch_and(static_cast<uint8_t>(~side & 3));
}

// Counts a child for side s when it has that side (every child for both sides).
bool Counts(TEntryCompare* pair, uint8_t side) {
    return side == 3 || pair->GetEntry(side) != nullptr;
}

// A folder that is not built is treated as a leaf, since its children are not known yet.
TFolderCompare* AsBuiltFolder(TEntryCompare* pair) {
    if (!pair->IsTFolderCompare()) return nullptr;
    auto* folder = static_cast<TFolderCompare*>(pair);
    return folder->Built ? folder : nullptr;
}

// Children first. Returns whether a counted child or a counted pair further
// down is selected; folders that keep their mark while something below is
// selected go to standing (they stand for their whole contents).
bool NormaliseFolder(TFolderCompare* folder, uint8_t side, std::unordered_set<TFolderCompare*>& standing) {
    // If all counted children are selected, the folder keeps its mark and stands for them. If one
    // is selected and another is not, the folder loses it. If none is selected and nothing further
    // down is, the mark also stays, but the folder is not put into standing because nothing below
    // needs clearing.
    bool first = true, firstSelected = false, mixed = false, anySelected = false, deeper = false;
    for (TEntryCompare* child : folder->Children) {
        if (!Counts(child, side)) continue;
        bool below = false;
        if (TFolderCompare* sub = AsBuiltFolder(child)) below = NormaliseFolder(sub, side, standing);
        const bool selected = IsSelected(child, side);
        if (first) {
            firstSelected = selected;
            first = false;
        } else if (selected != firstSelected) {
            mixed = true;
        }
        anySelected = anySelected || selected;
        deeper = deeper || below;
    }
    // The second case is a folder whose direct children are all unselected while something deeper
    // is selected: it can't stand for its whole contents either.
    if (mixed || (!first && !firstSelected && deeper)) Unmark(folder, side);
    const bool any = anySelected || deeper;
    // Asked after the possible Unmark above, so only a folder that kept its mark gets in.
    if (any && IsSelected(folder, side)) standing.insert(folder);
    return any;
}

// The folder itself keeps its mark; only what lies below loses the side.
void UnmarkBelow(TFolderCompare* folder, uint8_t side) {
    for (TEntryCompare* child : folder->Children) {
        Unmark(child, side);
        if (TFolderCompare* sub = AsBuiltFolder(child)) UnmarkBelow(sub, side);
    }
}

// Top down: a standing folder's descendants lose the side in one walk; the
// walk does not look for standing folders inside it again.
void ApplyStanding(TFolderCompare* folder, uint8_t side,
                   const std::unordered_set<TFolderCompare*>& standing) {
    if (standing.count(folder)) {
        UnmarkBelow(folder, side);
        return;
    }
    for (TEntryCompare* child : folder->Children)
        if (TFolderCompare* sub = AsBuiltFolder(child)) ApplyStanding(sub, side, standing);
}

// The folder pairs among pairs that no other folder among them contains.
std::vector<TFolderCompare*> TopFolders(const std::vector<TEntryCompare*>& pairs) {
    // For the pairs A, A/B and C, all folders, the result is A and C. The order of pairs is kept,
    // and a folder named twice comes out once.
    std::unordered_set<TEntryCompare*> chosen;
    for (TEntryCompare* p : pairs)
        if (p->IsTFolderCompare()) chosen.insert(p);
    // Whether a folder or one of its ancestors is chosen, remembered per folder.
    std::unordered_map<TFolderCompare*, bool> covered;
    // Results are stored for each folder on the way up, so siblings share the walk through their
    // ancestors. The root's null parent ends it with false.
    std::function<bool(TFolderCompare*)> isCovered = [&](TFolderCompare* f) -> bool {
        if (!f) return false;
        if (auto it = covered.find(f); it != covered.end()) return it->second;
        const bool result = chosen.count(f) != 0 || isCovered(f->Parent);
        covered.emplace(f, result);
        return result;
    };
    std::vector<TFolderCompare*> tops;
    std::unordered_set<TFolderCompare*> seen;
    for (TEntryCompare* p : pairs) {
        if (!p->IsTFolderCompare()) continue;
        auto* f = static_cast<TFolderCompare*>(p);
        // The test starts at the parent, because the folder itself is among the chosen and would
        // cover itself.
        if (!isCovered(f->Parent) && seen.insert(f).second) tops.push_back(f);
    }
    return tops;
}

// Starts with the entry itself and passes over plain directories, so the result is the nearest
// container of another kind, such as an archive or a site's root, or null.
TContainer* OuterContainer(TEntry* entry) {
    for (TEntry* e = entry; e; e = e->Parent)
        if (e->IsContainer() && !dynamic_cast<TDirectoryContainer*>(e)) return e->AsContainer();
    return nullptr;
}

bool IsFTPSite(TContainer* container) {
    return (container->GetCapabilities() & capFTP) != 0 && (container->GetKind() & ekRoot) != 0;
}

// An entry without a parent has depth 0. RefreshTouched sorts by this to handle folders before
// their contents.
int32_t DepthOf(TEntry* entry) {
    int32_t depth = 0;
    for (TContainer* p = entry->Parent; p; p = p->Parent)
        ++depth;
    return depth;
}

bool IsAncestorOrSelf(TEntry* ancestor, TEntry* entry) {
    for (TEntry* e = entry; e; e = e->Parent)
        if (e == ancestor) return true;
    return false;
}

// Gives the references of a list back when it goes out of scope.
struct TReleaseOnExit {
    // A reference, so the list must be declared before this guard and outlive it. The guard
    // matters where a recursive call may throw.
    TEntryList& list;
    ~TReleaseOnExit() { ReleaseEntries(list); }
};

} // namespace

// What an item's run needs of the tree above it, read on the main thread in
// one call (parents change there): per side, the entries of the folders above
// it (nearest first), the names from the nearest of them down to the item,
// and the nearest entry of the item or of a folder above it. Referenced.
// With targetSide, also the folder that holds the item, held, and its entry
// on that side, for TakeTargetFolder.
struct TItemSurroundings {
    TEntryList above[2];
    std::string rest[2];
    TEntryList nearest[2]; // one entry at most
    int32_t index;
    TOpItem* item;
    TEntryCompare* pair;
    uint8_t aboveSides, nearestSides;
    int32_t targetSide;
    // Set even when the pair has no parent folder, so it says that the read took place, not that a
    // folder was found. TakeTargetFolder clears it when it hands the data over.
    bool parentRead = false;
    TFolderHold parent;
    TEntryList target; // one entry at most

    TItemSurroundings(int32_t index, TOpItem* item, uint8_t aboveSides, uint8_t nearestSides, int32_t targetSide)
        : index(index), item(item), pair(item->Pair), aboveSides(aboveSides), nearestSides(nearestSides),
          targetSide(targetSide) {}

    // An item that needs nothing from the tree is not worth a call to the main thread.
    bool NeedsRead() const { return pair && ((aboveSides | nearestSides) & 3); }

    // Main thread.
    void Read() {
        if (!NeedsRead()) return;
        if (targetSide == 1 || targetSide == 2) {
            parentRead = true;
            if (pair->Parent) {
                parent = TFolderHold(pair->Parent);
                if (TEntry* e = parent->GetEntry(targetSide)) {
                    // This reference moves to the caller in TakeTargetFolder; if nobody takes it,
                    // the destructor gives it back.
                    e->AddRef();
                    target.push_back(e);
                }
            }
        }
        for (int32_t side = 1; side <= 2; ++side) {
            if (nearestSides & side) {
                // Starts at the pair itself, so an entry it has gained meanwhile is found before
                // that of a folder above.
                for (TEntryCompare* p = pair; p; p = p->Parent)
                    if (TEntry* e = p->GetEntry(side)) {
                        e->AddRef();
                        nearest[side - 1].push_back(e);
                        break;
                    }
            }
            if (!(aboveSides & side)) continue;
            TEntryList& list = above[side - 1];
            rest[side - 1] = pair->GetName();
            // Stops before the root pair, whose Parent is null, so a root that is itself a link
            // does not get into the list.
            for (TFolderCompare* f = pair->Parent; f && f->Parent; f = f->Parent) {
                if (TEntry* e = f->GetEntry(side)) {
                    e->AddRef();
                    list.push_back(e);
                } else if (list.empty()) {
                    // Collects names only until the first folder that exists on this side. For
                    // x.txt in b in a, with b lacking on the right, rest[1] becomes "b/x.txt" and
                    // above[1] starts with the entry of a.
                    rest[side - 1] = f->GetName() + "/" + rest[side - 1];
                }
            }
        }
    }
    // Runs on the operation's thread after the item, or when the read-ahead is dropped. The parent
    // hold gives itself back.
    ~TItemSurroundings() {
        for (int32_t side = 0; side < 2; ++side) {
            ReleaseEntries(above[side]);
            ReleaseEntries(nearest[side]);
        }
        ReleaseEntries(target);
    }
    // A copy would release the same references a second time.
    TItemSurroundings(const TItemSurroundings&) = delete;
    TItemSurroundings& operator=(const TItemSurroundings&) = delete;
};

namespace {

// Rows below a link to a folder show the link's target, which lies outside
// the compared tree: an item that would change such a side is refused
// before anything is done. The roots themselves may be reached through links.
void RefuseBelowLink(TOpItem* item, uint8_t sides, const TItemSurroundings& around) {
    for (int32_t side = 1; side <= 2; ++side) {
        if (!(sides & side)) continue;
        const TEntryList& list = around.above[side - 1];
        // A link anywhere above is enough, not just in the nearest folder. Past this line the list
        // has at least one entry, so front() below is valid.
        if (std::none_of(list.begin(), list.end(), IsLinkEntry)) continue;
        TEntry* own = item->Entry(side);
        throw EContainerError(BelowLinkText(own ? own->GetDisplayPath()
                                                : AddTrailingSlash(list.front()->GetDisplayPath()) +
                                                      around.rest[side - 1]));
    }
}

} // namespace

bool IsLinkEntry(TEntry* entry) {
    return entry && (entry->GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A folder weighs the sum of its files, and an empty one weighs nothing. Links and archive files
// are weighed like single files, without looking inside.
int64_t EntryWeight(TEntry* entry) {
    if (!IsCountedFolder(entry)) return FileProgressWeight(entry->GetSize());
    TEntryList children = entry->AsContainer()->ReferencedChildren();
    TReleaseOnExit release{children};
    int64_t weight = 0;
    for (TEntry* child : children)
        weight += EntryWeight(child);
    return weight;
}

void SetOperationWindows(IOperationWindows* windows) {
    gWindows = windows;
}
IOperationWindows* GetOperationWindows() {
    return gWindows;
}

// Per-item lines appear in verbose mode and the summary in normal mode, so a run does not log
// both.
void LogVerbose(const std::string& text) {
    if (GetLogMode() == lmVerbose) LogMessage(text, llEntry);
}

// manyFormat must hold exactly one %d. The result is cut at 127 characters, and a single item is
// told by its own message instead of a count.
std::string CountSummary(int32_t count, const std::string& lastMessage, const char* manyFormat) {
    if (count <= 0) return {};
    if (count == 1) return lastMessage;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, manyFormat, count);
    return buffer;
}

// 50 of 200 gives 25. An unknown or empty total gives 0 rather than a division by zero. The result
// is not capped, so done must stay within total.
int32_t ProgressPercent(int64_t done, int64_t total) {
    if (total <= 0) return 0;
    if (done <= INT64_MAX / 100) return static_cast<int32_t>(done * 100 / total);
    // Past that done x 100 would overflow; a percent needs no more precision.
    return static_cast<int32_t>(static_cast<long double>(done) * 100 / static_cast<long double>(total));
}

// ---- Lifetime -----------------------------------------------------------------------

TOpList::TOpList(TCurrentSession* session) : Session(session) {
    // The newest operation takes over both this pointer and the notice receiver. The receiver
    // captures this, so the destructor has to remove it before the object goes.
    RunningOperation = this;
    SetOperationNoticeReceiver([this](const std::string& text, bool skipped) {
        if (skipped)
            ReportSkip(text);
        else
            ReportProblem(text);
    });
}

TOpList::~TOpList() {
    // An exception leaving a destructor would end the program, so both blocks swallow it. They are
    // separate so that a failed wait does not stop the references from being given back.
    try {
        WaitFor();
    } catch (...) {
    }
    try {
        TOpList* self = this;
        // If a newer operation has taken over, the exchange fails and that operation's receiver
        // stays in place.
        if (RunningOperation.compare_exchange_strong(self, nullptr)) SetOperationNoticeReceiver({});
        ClearItems();
        ReleaseTouched();
        ReleaseEntries(RefreshList);
    } catch (...) {
    }
}

void TOpList::StartOperation() {
    // started_ is not reset in this code, so an object runs once and later calls do nothing.
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Execute(); });
}

bool TOpList::Finished() const {
    return started_ && const_cast<TEvent&>(finished_).WaitFor(0) == wrSignaled;
}

void TOpList::WaitFor() {
    if (!started_) return;
    // The run calls RunOnMainThreadAndWait again and again. If the main thread blocked here
    // without handling messages, each would wait for the other for good.
    if (IsMainThread())
        WaitWithMessageLoop(finished_);
    else
        finished_.WaitFor(INFINITE_WAIT);
    // The event is set at the very end of Execute; the join makes sure that the thread has left
    // the object's code as well.
    if (thread_.joinable()) thread_.join();
}

// ---- Items ------------------------------------------------------------------------------

TOpItem* TOpList::GetItem(int32_t index) const {
    if (index < 0 || index >= ItemCount()) return nullptr;
    return Items[static_cast<size_t>(index)].get();
}

void TOpList::ClearItems() {
    // Flags left by this operation, such as an unfinished cancel, must not reach the next one.
    ResetOperationFlags();
    for (auto& item : Items) {
        for (TEntry*& e : item->Entries)
            if (e) {
                e->Release();
                e = nullptr;
            }
        // HeldPair tells whether AddItem took a hold, so a pair set without one is not released.
        if (item->Pair && item->HeldPair) ReleasePair(item->Pair);
        item->Pair = nullptr;
    }
    Items.clear();
}

void TOpList::ResetOperationFlags() {
    OperationCancelled = false;
    // Cancel sets this only for operations that stop content comparisons, so only they may reset
    // it.
    if (StopsContentCompare) ContentCompareCancel = 0;
    OperationAnswers = 0;
    if (TEntryFactory* factory = TEntryFactory::Instance()) factory->ResetAborts();
}

TOpItem* TOpList::AddItem(TEntryCompare* pair, uint8_t sides) {
    auto item = std::make_unique<TOpItem>();
    // Held, so a pair leaving the tree while the run lasts is only detached.
    HoldPair(pair);
    item->HeldPair = true;
    item->Pair = pair;
    item->Sides = sides;
    // Both sides are referenced even if the item works on one, because Perform may read the other,
    // as a timestamp copy does.
    for (int32_t side = 1; side <= 2; ++side)
        if (TEntry* e = pair->GetEntry(side)) {
            e->AddRef();
            item->Entries[side - 1] = e;
        }
    // Adds to the mark rather than setting it: a pair that gives one item for each side ends with
    // 3, which Gather compares later.
    pair->SelectedSides.fetch_or(sides);
    Items.push_back(std::move(item));
    return Items.back().get();
}

void TOpList::AddPairItems(TEntryCompare* pair, int32_t sides) {
    // A pair selected on both sides gives one item with Sides 3 here, and two items with Sides 1
    // and 2 in the other modes. In this mode Sides is 3 even if just one entry exists.
    if (SideMode == 2) {
        if (((sides & 1) && pair->GetEntry(1)) || ((sides & 2) && pair->GetEntry(2))) AddItem(pair, 3);
        return;
    }
    for (uint8_t side = 1; side <= 2; ++side)
        if ((sides & side) && pair->GetEntry(side)) AddItem(pair, side);
}

void TOpList::AddSelectedNode(int32_t, int32_t sides, bool& stop, TEntryCompare* pair) {
    if (OperationCancelled) {
        stop = true;
        return;
    }
    if (pair) AddPairItems(pair, sides);
}

void TOpList::Gather() {
    struct TRow {
        int32_t Row;
        int32_t Sides;
        TEntryCompare* Pair;
    };
    // The rows are copied before the marks are cleared and set anew below, so that the changes do
    // not touch a list still being walked.
    std::vector<TRow> rows;
    if (Session && Session->DisplayList)
        Session->DisplayList->ForEachSelected([&](int32_t row, int32_t sides, bool&, TEntryCompare* pair) {
            if (pair) rows.push_back({row, sides, pair});
        });
    std::vector<TEntryCompare*> pairs;
    pairs.reserve(rows.size());
    for (const TRow& r : rows)
        pairs.push_back(r.Pair);

    // Only the selected pairs and what lies below selected folders take part,
    // so only they lose old marks: one walk per outermost selected folder.
    const std::vector<TFolderCompare*> tops = Shallow ? std::vector<TFolderCompare*>{} : TopFolders(pairs);
    // A shallow operation takes each row by itself, so old marks below its folders do not matter
    // and the tree is not walked.
    if (!Shallow) {
        for (TEntryCompare* p : pairs)
            p->SelectedSides = 0;
        for (TFolderCompare* f : tops)
            ForEachBuilt(f, [](TEntryCompare* p) { p->SelectedSides = 0; });
    }

    bool stop = false;
    for (const TRow& r : rows) {
        AddSelectedNode(r.Row, r.Sides, stop, r.Pair);
        if (stop) break;
    }
    if (Shallow) return;

    // An item for both sides is weighed as a whole, so a folder is marked only if both sides are.
    // Otherwise each side is settled on its own and may end differently.
    if (SideMode == 2) {
        NormaliseSelection(tops, 3);
    } else {
        NormaliseSelection(tops, 1);
        NormaliseSelection(tops, 2);
    }

    // Normalising took marks away; the items now follow. A folder selected only in part is skipped
    // so that its contents are handled singly, and an entry inside a standing folder is skipped so
    // that it is not handled twice.
    for (auto& item : Items) {
        const uint8_t kept = item->Pair->SelectedSides.load();
        if (kept == 0) {
            item->Status = isSkipped;
        } else if (item->Sides == 3) {
            // An item for both sides shrinks to the side left, for example from 3 to 1. A
            // one-sided item whose side is gone is skipped instead.
            if (kept != 3) item->Sides = kept;
        } else if (kept != item->Sides && kept != 3) {
            item->Status = isSkipped;
        }
    }
}

void TOpList::NormaliseSelection(const std::vector<TFolderCompare*>& tops, uint8_t side) {
    std::unordered_set<TFolderCompare*> standing;
    for (TFolderCompare* f : tops)
        if (f->Built) NormaliseFolder(f, side, standing);
    // Without a standing folder there is nothing to clear below, and the second walk is saved.
    if (standing.empty()) return;
    for (TFolderCompare* f : tops)
        if (f->Built) ApplyStanding(f, side, standing);
}

void TOpList::SkipUncheckedSides(bool left, bool right) {
    for (auto& item : Items) {
        // Items for both sides are not decided by these two switches.
        if (item->Status == isSkipped || item->Sides == 3) continue;
        const bool wanted = item->Sides == 1 ? left : right;
        if (!wanted || !item->Entry(item->Sides)) item->Status = isSkipped;
    }
}

// ---- Counting ------------------------------------------------------------------------------

void TOpList::Scan() {
    LeftByteCount = RightByteCount = 0;
    LeftFileCount = RightFileCount = LeftFolderCount = RightFolderCount = 0;
    OperationProgress.SetCurrentItem("");
    for (auto& item : Items) {
        // Reset before the skip test, so that a skipped item does not keep numbers of an earlier
        // scan.
        item->Counts[0] = item->Counts[1] = TOpCounts{};
        if (item->Status == isSkipped) continue;
        for (int32_t side = 1; side <= 2; ++side) {
            if (!(item->Sides & side) || !item->Entry(side)) continue;
            // A folder that cannot be listed fails its item; the next items
            // are still counted.
            try {
                // Only sides that the item works on are counted, though it holds the entries of
                // both.
                ScanEntry(item->Entry(side), item->Counts[side - 1]);
            } catch (const std::exception& e) {
                // An aborted listing is the scan's cancel, not the folder's fault.
                if (OperationCancelled) throw;
                if (item->Problem.empty()) item->Problem = ExceptionMessageText(e);
            }
        }
        if (OperationCancelled) break;
        // The root pair and file pairs are left out. Problems found further down are kept in the
        // item and fail it when its turn comes.
        if (!Shallow && item->Pair->Parent && !item->Pair->IsFilePair()) BuildSubtree(item->Pair, item.get());
    }
    Recount();
}

// Adds up the counts kept in the items, so after more items are skipped the totals can be
// corrected without listing folders again.
void TOpList::Recount() {
    LeftByteCount = RightByteCount = 0;
    LeftFileCount = RightFileCount = LeftFolderCount = RightFolderCount = 0;
    for (auto& item : Items) {
        if (item->Status == isSkipped) continue;
        LeftFileCount += item->Counts[0].Files;
        LeftFolderCount += item->Counts[0].Folders;
        LeftByteCount += item->Counts[0].Bytes;
        RightFileCount += item->Counts[1].Files;
        RightFolderCount += item->Counts[1].Folders;
        RightByteCount += item->Counts[1].Bytes;
    }
}

void TOpList::ScanEntry(TEntry* entry, TOpCounts& counts) {
    if (OperationCancelled) return;
    if (!IsCountedFolder(entry)) {
        ++counts.Files;
        const int64_t size = entry->GetSize();
        // Zero and negative sizes add no bytes, but the file is still counted.
        if (size > 0) counts.Bytes += size;
        return;
    }
    ++counts.Folders;
    // A shallow operation counts the folder itself but does not list it.
    if (Shallow) return;
    TContainer* container = entry->AsContainer();
    OperationProgress.SetCurrentItem(entry->Name);
    // Lets AbortListing reach a listing that blocks this thread. It is cleared under the lock on
    // both ways out, so this scan does not move on while another thread is still inside Abort for
    // that container.
    listing_ = container;
    try {
        container->EnsureLoaded();
    } catch (...) {
        std::lock_guard g(listingLock_);
        listing_ = nullptr;
        throw;
    }
    {
        std::lock_guard g(listingLock_);
        listing_ = nullptr;
    }
    // The children are held during the walk, so one that leaves the container meanwhile is not
    // freed.
    TEntryList children = container->ReferencedChildren();
    TReleaseOnExit release{children};
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (OperationCancelled) return;
        ScanEntry(*it, counts);
    }
}

// The lock is held across Abort, which keeps ScanEntry from clearing the pointer and going on in
// the middle of the call.
void TOpList::AbortListing() {
    std::lock_guard g(listingLock_);
    if (TContainer* c = listing_.load()) c->Abort();
}

void TOpList::BuildSubtree(TEntryCompare* pair, TOpItem* item) {
    if (OperationCancelled || !pair->IsTFolderCompare()) return;
    auto* folder = static_cast<TFolderCompare*>(pair);
    // An archive pair is entered only if it has been built already; this walk does not open
    // archives by itself.
    if (pair->IsFilePair() && !folder->Built) return;
    // Declared outside the try block so that the folder's lock is given up before the children are
    // visited, while their holds last through the loop.
    std::vector<TFolderHold> children;
    try {
        TFolderLockGuard guard(folder);
        OperationProgress.SetCurrentItem(folder->GetRelativePath(folder->GetEntry(1) ? 1 : 2));
        if (!folder->Built) BuildFolderCompare(folder);
        // The tree changes on the main thread only; the holds keep a child
        // that leaves it meanwhile from being freed under the walk.
        RunOnMainThreadAndWait([&] { children = HoldChildFolders(folder); });
    } catch (const ELoadCanceledError&) {
        // A cancelled load is not a problem of the folder, so the item gets no text for it.
        return;
    } catch (const std::exception& e) {
        // The item fails with the first such folder when the run reaches it.
        const std::string text = UnreadFolderText(folder, e);
        // Without an item the text can only be logged. With one, the first problem found is kept
        // and later ones are dropped.
        if (!item)
            LogProblem(text);
        else if (item->Problem.empty())
            item->Problem = text;
        return;
    }
    for (TFolderHold& child : children)
        BuildSubtree(child.get(), item);
}

void TOpList::CompareContentsOf(TEntryCompare* pair, TContentCompareMode mode, TCompareOutcome* outcome) {
    // Published before OperationCancelled is tested. Cancel works the other way round, setting the
    // flag and then looking for the pair, so a cancel at any moment is seen by one of the two.
    struct TComparing {
        TOpList* op;
        TComparing(TOpList* o, TEntryCompare* p) : op(o) {
            std::lock_guard g(op->comparingLock_);
            op->comparing_ = p;
        }
        ~TComparing() {
            std::lock_guard g(op->comparingLock_);
            op->comparing_ = nullptr;
        }
    } comparing(this, pair);
    // A cancel that came before the comparison began: nothing is read.
    if (OperationCancelled) {
        if (outcome) outcome->Reason = "cancelled";
        return;
    }
    pair->CompareContents(mode, &OperationProgress.ItemPercent, &OperationCancelled, outcome);
}

// The weights add up to the total that progress is measured against. A shallow item for two
// existing sides counts twice the minimum, so Perform has to add as much to BytesDone.
int64_t TOpList::ItemWeight(TOpItem* item) {
    int64_t weight = 0;
    for (int32_t side = 1; side <= 2; ++side) {
        TEntry* e = (item->Sides & side) ? item->Entry(side) : nullptr;
        if (!e) continue;
        weight += Shallow ? MinFileProgressBytes : EntryWeight(e);
    }
    return weight;
}

// ---- Base behaviour ------------------------------------------------------------------------------

void TOpList::Perform(TOpItem*) {}

void TOpList::GetSummaryText(std::string& text) {
    text.clear();
}

void TOpList::LogSummary() {
    if (GetLogMode() != lmNormal) return;
    std::string text;
    GetSummaryText(text);
    if (!text.empty()) LogMessage(text, llEntry);
}

// The defaults touch no side. A subclass that reads or writes entries has to override these, or
// its containers are not marked, refreshed or checked for links.
uint8_t TOpList::SidesTouchedBefore(TOpItem*) {
    return 0;
}
uint8_t TOpList::SidesTouchedAfter(TOpItem*) {
    return 0;
}

bool TOpList::AcceptsNode(TCurrentSession* session) {
    return session && session->DisplayList && session->DisplayList->SelectedCount() > 0;
}

void TOpList::Prepare() {
    try {
        // Gather reads the selection and the tree, which change on the main thread. Scan stays on
        // the calling thread because listing folders may take long.
        if (IsMainThread())
            Gather();
        else
            RunOnMainThreadAndWait([this] { Gather(); });
        Scan();
    } catch (const std::exception& e) {
        // The items gathered so far stay, so a caller that goes on works with those.
        LogException(e, llInfo);
    }
}

void TOpList::RunInteractive() {
    IOperationWindows* windows = GetOperationWindows();
    if (!windows) return;
    windows->ScanStarted(this);
    try {
        RunProcInThreadAndWait([this](void*) { Prepare(); });
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
    windows->ScanEnded(this);
    // A cancel during the scan ends the command before its dialog opens. The flag is cleared so
    // that it does not stop later work.
    if (OperationCancelled) {
        OperationCancelled = false;
        return;
    }
    windows->RunDialog(this);
}

void TOpList::RunAndWait() {
    try {
        RunProcInThreadAndWait([this](void*) { Prepare(); });
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
    // Started even if preparing failed; with no items the run just goes through its closing steps.
    StartOperation();
    WaitFor();
}

void TOpList::Cancel() {
    // Cancelled belongs to this operation and is still set after ResetOperationFlags.
    // OperationCancelled is the shared flag that scans and comparisons watch, and it is cleared
    // before the closing refresh.
    Cancelled = true;
    OperationCancelled = true;
    if (StopsContentCompare) ContentCompareCancel = -1;
    {
        // Under the lock the comparison can't end and withdraw its pair between the test and the
        // write.
        std::lock_guard g(comparingLock_);
        if (comparing_) comparing_->CompareCancel = -1;
    }
    CancelRequested();
}

// ---- Problems -------------------------------------------------------------------------------------

void TOpList::SetItemProblem(const std::string& text) {
    std::lock_guard g(textLock_);
    itemProblem_ = text;
}

std::string TOpList::GetItemProblem() const {
    std::lock_guard g(textLock_);
    return itemProblem_;
}

std::string TOpList::GetProblemText() const {
    std::lock_guard g(textLock_);
    return problemText_;
}

std::vector<std::string> TOpList::GetProblems() const {
    std::lock_guard g(textLock_);
    return problems_;
}

// Sorts exceptions into two outcomes. A skip error marks the item skipped and leaves HadErrors
// alone, and it is reported only when unattended. Anything else marks the item failed and is added
// to the problems. A null item stands for work outside a single item, such as a refresh.
void TOpList::HandleItemException(TOpItem* item, const std::exception& e) {
    if (auto* skip = dynamic_cast<const EZVSkipError*>(&e)) {
        if (item) item->Status = isSkipped;
        if (skip->Unattended()) {
            LogMessage(skip->what(), llInfo);
            ReportSkip(skip->what());
        }
        return;
    }
    HadErrors = true;
    if (item) item->Status = isFailed;
    std::string text = ExceptionMessageText(e);
    // Running out of memory is left out, since the place where it happened says nothing about the
    // cause.
    if (IsInternalException(e) && !IsOutOfMemory(e)) {
        char where[64];
        std::snprintf(where, sizeof where, "Exception occurred at: %08zX, ",
                      static_cast<size_t>(CodeOffsetOfAddress(nullptr)));
        text = where + text;
    }
    SetItemProblem(text);
    {
        std::lock_guard g(textLock_);
        problems_.push_back(text);
    }
    LogException(e, llInfo);
    // Without an item no progress step follows that would pass the text on.
    if (!item && Dialog) {
        // Copied to a local so that the call on the main thread uses the dialog tested here. A
        // failure to show the text is dropped, as the problem is already stored and logged.
        IOperationDialog* dialog = Dialog;
        try {
            RunOnMainThreadAndWait([dialog, text] { dialog->ProblemAdded(text); });
        } catch (...) {
        }
    }
}

// Turns anything thrown, even what is not a std::exception, into the form handled above.
void TOpList::HandleItemException(TOpItem* item, std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        HandleItemException(item, ex);
    } catch (...) {
        HandleItemException(item, EZVException("Unknown exception"));
    }
}

void TOpList::ReportProblem(const std::string& text) {
    AddProblemLine(text, true);
}

void TOpList::ReportSkip(const std::string& text) {
    AddProblemLine(text, false);
}

// Skips and failures share one list, but only failures set HadErrors. Capturing by reference works
// because the call waits until the main thread is done.
void TOpList::AddProblemLine(const std::string& line, bool failure) {
    // A problem is one line of the dialog's list and of a script's error list.
    const std::string text = EscapeShownText(line, true);
    {
        std::lock_guard g(textLock_);
        problemText_ = text;
        problems_.push_back(text);
    }
    if (failure) HadErrors = true;
    // Called after textLock_ is given up: a handler on the main thread may ask for the problems,
    // which takes the same lock.
    RunOnMainThreadAndWait([this, &text, failure] {
        const TLogEvent& event = failure ? OnLog : OnSkip;
        if (event) event(this, text, llEntry);
        if (Dialog) Dialog->ProblemAdded(text);
    });
}

bool TOpList::SkipIfReadOnly(TOpItem* item, uint8_t sides) {
    uint8_t readOnly = 0;
    // One read-only side is enough to skip the whole item: with Sides 3 and only the right side
    // read-only, the value becomes 2 and the left is not changed either.
    for (int32_t side = 1; side <= 2; ++side)
        if ((sides & side) && SideReadOnly(Session, side)) readOnly |= static_cast<uint8_t>(side);
    if (!readOnly) return false;
    item->Status = isSkipped;
    NoteReadOnlySides(readOnly);
    return true;
}

void TOpList::ReportNothingToDo() {
    const uint8_t sides = readOnlySides_.load();
    if (!sides) return;
    // The message appears only if every item is skipped and a read-only side was met. Otherwise
    // there is work left, or another reason for having none.
    for (auto& item : Items)
        if (item->Status != isSkipped) return;
    const char* which = sides == 3 ? "both sides are" : sides == 1 ? "the left side is" : "the right side is";
    const std::string text = std::string("Nothing to do: ") + which + " read-only";
    LogMessage(text, llInfo);
    ReportSkip(text);
}

void TOpList::SetProgress(int32_t index, int32_t itemPercent, int32_t totalPercent) {
    OperationProgress.ItemPercent = itemPercent;
    if (!OnProgress) return;
    // In this mode only the closing step of an item with a problem gets through, which saves a
    // wait for the main thread on each other step.
    if (ProgressForProblemsOnly && (itemPercent != 100 || GetItemProblem().empty())) return;
    RunOnMainThreadAndWait([&] { OnProgress(this, index, itemPercent, totalPercent); });
}

// ---- Touched containers ---------------------------------------------------------------------------

void TOpList::TouchContainer(TEntry* entry, uint8_t mode) {
    size_t index;
    // An entry has one record however many items touch it. The record is found by index because a
    // pointer into touched_ would break when the vector grows.
    if (auto it = touchedIndex_.find(entry); it != touchedIndex_.end()) {
        index = it->second;
    } else {
        entry->AddRef();
        TTouchedRecord record;
        record.Entry = entry;
        record.Depth = DepthOf(entry);
        touched_.push_back(record);
        index = touched_.size() - 1;
        touchedIndex_.emplace(entry, index);
    }
    // Each BeginFileOp needs its own EndFileOp. The count is raised after the call, so one that
    // threw is not closed later.
    entry->BeginFileOp(mode);
    TTouchedRecord& record = touched_[index];
    // Once written, an entry stays at mode 2, even if later items only read it.
    if (mode == 2) record.Mode = 2;
    ++record.CallCount;
}

std::unique_ptr<TItemSurroundings> TOpList::SurroundingsOf(const std::vector<int32_t>& order, size_t at) {
    const int32_t index = order[at];
    // Set aside by an earlier batch. If the front belongs to another item, the whole read-ahead is
    // dropped and read anew.
    if (!ahead_.empty() && ahead_.front()->index == index) {
        std::unique_ptr<TItemSurroundings> around = std::move(ahead_.front());
        ahead_.pop_front();
        return around;
    }
    ahead_.clear();
    // Copies into the folder that holds them are read ahead together: one
    // call to the main thread for many items, each a wait for its turn there.
    // They are the items performed next, in the order they are performed.
    std::deque<std::unique_ptr<TItemSurroundings>> batch;
    // Starts with the item at hand, which Execute has found not to be skipped, so the batch has at
    // least one element. With two copies followed by another kind of item, the batch holds the
    // two. If the first item has no target folder, it is read alone.
    for (size_t k = at; k < order.size() && batch.size() < SurroundingsReadAhead; ++k) {
        const int32_t i = order[k];
        TOpItem* item = GetItem(i);
        if (item->Status == isSkipped) continue;
        const int32_t targetSide = TargetFolderSide(item);
        if (k > at && targetSide == 0) break;
        const uint8_t before = SidesTouchedBefore(item), after = SidesTouchedAfter(item);
        // The sides to be touched where the item has no entry of its own; for these MarkSides
        // needs the nearest entry above.
        uint8_t lacking = 0;
        for (int32_t side = 1; side <= 2; ++side)
            if (((before | after) & side) && !item->Entry(side)) lacking |= side;
        batch.push_back(std::make_unique<TItemSurroundings>(i, item, after, lacking, targetSide));
        if (targetSide == 0) break;
    }
    if (std::any_of(batch.begin(), batch.end(), [](const auto& a) { return a->NeedsRead(); }))
        RunOnMainThreadAndWait([&] {
            for (auto& a : batch)
                a->Read();
        });
    std::unique_ptr<TItemSurroundings> around = std::move(batch.front());
    batch.pop_front();
    ahead_ = std::move(batch);
    return around;
}

void TOpList::FlushWrittenDisks() {
    std::vector<dev_t> flushed;
    for (const TTouchedRecord& record : touched_) {
        // Only written entries on a local disk matter; what was merely read needs no flush.
        if (record.Mode != 2 || !IsLocalDiskEntry(record.Entry)) continue;
        // The folder of what was written, which a deletion leaves in place.
        std::string path = record.Entry->GetDisplayPath();
        // For a file the last part is cut off: "/a/b.txt" gives "/a", and "/b.txt" gives "/"
        // rather than an empty path.
        if (!record.Entry->IsContainer() || (record.Entry->GetKind() & ekFile)) {
            const size_t slash = path.find_last_of('/');
            if (slash == std::string::npos) continue;
            path.resize(slash == 0 ? 1 : slash);
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue; // gone: nothing of it left to flush
        struct stat st {};
        // syncfs writes out the whole file system that the folder lies on, so one call for each
        // device number is enough. The number is stored before the call, so a failing disk is
        // reported once.
        if (::fstat(fd, &st) == 0 && std::find(flushed.begin(), flushed.end(), st.st_dev) == flushed.end()) {
            flushed.push_back(st.st_dev);
            if (::syncfs(fd) != 0)
                HandleItemException(nullptr, EContainerError("Error writing to " + path + ": " +
                                                             SystemErrorMessage(errno)));
        }
        ::close(fd);
    }
}

// With 0 an item has no target folder to pass on, and nothing is read ahead past it.
int32_t TOpList::TargetFolderSide(TOpItem*) {
    return 0;
}

bool TOpList::TakeTargetFolder(TEntryCompare* pair, int32_t side, TFolderHold& parent, TEntry*& target) {
    TItemSurroundings* around = around_;
    // Valid only for the pair now being performed, and for the side announced by TargetFolderSide.
    // On false the caller gets nothing and has to find the folder itself.
    if (!around || !around->parentRead || around->pair != pair || around->targetSide != side) return false;
    around->parentRead = false; // once
    parent = std::move(around->parent);
    // True with a null target means that the folder was read but has no entry on that side.
    target = nullptr;
    if (!around->target.empty()) {
        target = around->target.front(); // the reference goes with it
        around->target.clear();
        // An item that also changes another side (a move takes its source
        // away) may remove a folder the next items were read with.
        keepAhead_ = SidesTouchedAfter(around->item) == side;
    }
    return true;
}

void TOpList::MarkSides(TOpItem* item, uint8_t sides, uint8_t mode, const TItemSurroundings& around) {
    // This entry is a placeholder for a side that is not there, so no file operation is begun on
    // it.
    TEntry* missing = MissingSideContainer();
    for (int32_t side = 1; side <= 2; ++side) {
        if (!(sides & side)) continue;
        TEntry* entry = item->Entry(side);
        // Without its own entry the nearest ancestor's stands for the side.
        if (!entry && !around.nearest[side - 1].empty()) entry = around.nearest[side - 1].front();
        if (entry && entry != missing) TouchContainer(entry, mode);
    }
}

void TOpList::EndTouched() {
    for (TTouchedRecord& record : touched_)
        while (record.CallCount > 0) {
            // Lowered before the call, so an EndFileOp that throws is not repeated here or in
            // ReleaseTouched.
            --record.CallCount;
            try {
                record.Entry->EndFileOp();
            } catch (...) {
                HandleItemException(nullptr, std::current_exception());
            }
        }
}

namespace {

// Whether the entry is still in its folder's list: one the operation deleted
// is gone, and asking the site for its listing would only fail.
bool StillListed(TEntry* entry) {
    TContainer* parent = entry->Parent;
    // An entry without a parent is a root and can't have been removed from a list. Otherwise the
    // very same object must be listed, since a new one may have taken over the name.
    if (!parent) return true;
    int32_t index;
    return parent->FindExactName(entry->GetName(), index) && parent->GetChild(index) == entry;
}

} // namespace

void TOpList::RefreshTouched() {
    // Upper folders come first, so that a refreshed one can cover the entries below it later in
    // the loop. Sorting moves the records, so the index is cleared right after.
    std::stable_sort(touched_.begin(), touched_.end(),
                     [](const TTouchedRecord& a, const TTouchedRecord& b) { return a.Depth < b.Depth; });
    touchedIndex_.clear();
    std::unordered_set<TContainer*> refreshedFiles;
    std::vector<TEntry*> refreshedSites;
    bool paused = false;
    for (TTouchedRecord& record : touched_) {
        try {
            TContainer* outer = OuterContainer(record.Entry);
            if (!outer) continue;
            if (!IsFTPSite(outer)) {
                // Many items may lie in the same archive, so each such file is refreshed once.
                if ((outer->GetKind() & ekFile) && refreshedFiles.insert(outer).second) outer->Refresh();
                continue;
            }
            // One pause serves the whole loop, and a run that touched no FTP site does not wait at
            // all.
            if (!paused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(FTPRefreshPauseMs));
                paused = true;
            }
            if (record.Mode != 2 || !StillListed(record.Entry)) continue;
            bool covered = false;
            for (TEntry* done : refreshedSites)
                if (IsAncestorOrSelf(done, record.Entry)) covered = true;
            if (covered) continue;
            if (record.Entry->IsContainer()) {
                record.Refreshed = record.Entry->AsContainer()->Refresh();
            } else {
                RefreshEntry(record.Entry);
            }
            // Only a refresh that succeeded covers what lies below; after a failed one the entries
            // further down are tried by themselves.
            if (record.Refreshed) refreshedSites.push_back(record.Entry);
        } catch (...) {
            HandleItemException(nullptr, std::current_exception());
        }
    }
}

// Also the cleanup for a run that broke off, so open file operations are closed with their errors
// ignored. The list is empty afterwards, and a second call does nothing.
void TOpList::ReleaseTouched() {
    for (TTouchedRecord& record : touched_) {
        while (record.CallCount > 0) {
            --record.CallCount;
            try {
                record.Entry->EndFileOp();
            } catch (...) {
            }
        }
        record.Entry->Release();
    }
    touched_.clear();
    touchedIndex_.clear();
}

// ---- The run ------------------------------------------------------------------------------------------

std::vector<int32_t> TOpList::PerformOrder() {
    // Reorders only items that read archive members; the rest keep their places. With archive
    // positions 50, none, 10 for items 0, 1, 2, the free slots are 0 and 2 and the order becomes
    // 2, 1, 0. If items 1 and 2 share folder and name, item 2 may not take slot 0, and the order
    // stays 0, 1, 2.
    std::vector<int32_t> order(Items.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int32_t>(i);
    if (!ReadsInArchiveOrder) return order;
    // Where each item's archive member is, by the sides it reads; -1: none.
    std::vector<int64_t> at(Items.size(), -1);
    bool any = false;
    for (size_t i = 0; i < Items.size(); ++i) {
        TOpItem* item = Items[i].get();
        if (item->Status == isSkipped) continue;
        const uint8_t read = SidesTouchedBefore(item);
        // The left side is asked first; the right one counts only if the left gave no position.
        for (int32_t side = 1; side <= 2 && at[i] < 0; ++side)
            if (read & side) at[i] = ArchivePositionOf(item->Entry(side));
        any = any || at[i] >= 0;
    }
    if (!any) return order;
    // An item never goes before an earlier one that keeps its place and has
    // its name in its folder: a folder deleted to make room for a file of
    // that name must be gone before the file comes.
    using TNameKey = std::pair<const TFolderCompare*, std::string>;
    std::vector<TNameKey> keys(Items.size());
    RunOnMainThreadAndWait([&] {
        for (size_t i = 0; i < Items.size(); ++i)
            if (TEntryCompare* pair = Items[i]->Pair) keys[i] = {pair->Parent, pair->GetName()};
    });
    // std::less gives unrelated pointers a proper order, which the map needs. Names are compared
    // as file names, so two spellings that count as the same name share a key.
    auto nameLess = [](const TNameKey& a, const TNameKey& b) {
        if (a.first != b.first) return std::less<const TFolderCompare*>()(a.first, b.first);
        return CompareFileNames(a.second, b.second) < 0;
    };
    std::map<TNameKey, int32_t, decltype(nameLess)> lastInPlace(nameLess);
    struct TMember {
        int64_t At;
        int32_t Index;
        int32_t From; // the first slot it may take
    };
    std::vector<int32_t> slots;
    std::vector<TMember> members;
    for (const int32_t i : order) {
        const size_t k = static_cast<size_t>(i);
        if (Items[k]->Status == isSkipped) continue;
        // Remembers the latest item that keeps its place under this name. Since the walk goes in
        // list order, it lies before the members that look it up.
        if (at[k] < 0) {
            lastInPlace[keys[k]] = i;
            continue;
        }
        const auto before = lastInPlace.find(keys[k]);
        slots.push_back(i);
        members.push_back({at[k], i, before == lastInPlace.end() ? 0 : before->second + 1});
    }
    // Each slot takes the first member in the archive among those that may
    // come there; the item that had the slot always may.
    std::stable_sort(members.begin(), members.end(), [](const TMember& a, const TMember& b) { return a.From < b.From; });
    // A priority queue puts its greatest element on top, so the comparison is reversed to bring
    // out the lowest position. Equal positions go by list order.
    auto later = [](const TMember& a, const TMember& b) { return a.At != b.At ? a.At > b.At : a.Index > b.Index; };
    std::priority_queue<TMember, std::vector<TMember>, decltype(later)> ready(later);
    size_t next = 0;
    for (const int32_t slot : slots) {
        // An item's From is at most its own index, so by each slot enough members have been pushed
        // and top() finds one.
        while (next < members.size() && members[next].From <= slot)
            ready.push(members[next++]);
        order[static_cast<size_t>(slot)] = ready.top().Index;
        ready.pop();
    }
    return order;
}

void TOpList::Execute() noexcept {
    try {
        // A run cancelled before its start does no work but still reports through OnDone and the
        // event.
        if (!Cancelled) {
            const auto start = std::chrono::steady_clock::now();
            Running = true;
            try {
                OperationProgress.BytesDone = 0;
                OperationProgress.FilesStarted = 0;
                OperationProgress.FilesDone = 0;
                OperationProgress.FileTotal = LeftFileCount + RightFileCount;
                OperationProgress.SetCurrentItem("");
                TotalPercent = 0;
                TotalWeight = 0;
                int64_t total = 0;
                // Weighed on this thread before the first item, as the percentages need a fixed
                // total. Skipped items add nothing, just as they do in the loop.
                for (auto& item : Items)
                    if (item->Status != isSkipped) total += ItemWeight(item.get());
                TotalWeight = total;
                ReportNothingToDo();

                const std::vector<int32_t> order = PerformOrder();
                for (size_t at = 0; at < order.size(); ++at) {
                    const int32_t i = order[at];
                    TOpItem* item = GetItem(i);
                    if (item->Status == isSkipped) continue;
                    // A cancel seen between items leaves the rest pending.
                    if (Cancelled || OperationCancelled) {
                        Cancelled = true;
                        break;
                    }
                    SetItemProblem("");
                    SetProgress(i, 0, ProgressPercent(OperationProgress.BytesDone, total));
                    keepAhead_ = false;
                    try {
                        // A folder that could not be read during the scan fails its item here,
                        // before anything is touched.
                        if (!item->Problem.empty()) throw EContainerError(item->Problem);
                        const std::unique_ptr<TItemSurroundings> around = SurroundingsOf(order, at);
                        // The refusal comes before MarkSides, so a refused item leaves no file
                        // operation begun.
                        RefuseBelowLink(item, around->aboveSides, *around);
                        MarkSides(item, SidesTouchedBefore(item), 1, *around);
                        MarkSides(item, SidesTouchedAfter(item), 2, *around);
                        // Lent to TakeTargetFolder for the length of Perform. TForget takes it
                        // back even on an exception, since around is freed at the end of this
                        // block.
                        around_ = around.get();
                        performing_ = i;
                        struct TForget {
                            TItemSurroundings*& around;
                            int32_t& performing;
                            ~TForget() {
                                around = nullptr;
                                performing = -1;
                            }
                        } forget{around_, performing_};
                        Perform(item);
                    } catch (...) {
                        HandleItemException(item, std::current_exception());
                    }
                    // Read ahead while copies only add files to folders that
                    // were there: anything else (a failure half way included)
                    // may change what was read.
                    if (!keepAhead_ || item->Status == isFailed) ahead_.clear();
                    if (OperationCancelled) Cancelled = true;
                    // Overrides what Perform set, so an item during which a cancel came counts as
                    // canceled.
                    if (Cancelled) item->Status = isCanceled;
                    SetProgress(i, 100, ProgressPercent(OperationProgress.BytesDone, total));
                    if (Cancelled) break;
                }
                ahead_.clear();
                FlushWrittenDisks();
                // Comes before the refreshes, which would otherwise start with the cancel still in
                // force. Cancelled keeps its value, so the outcome of the run is not lost.
                ResetOperationFlags();
                EndTouched();
                RefreshTouched();
                ReleaseTouched();

                if (!RefreshList.empty()) {
                    if (Session) {
                        // The references move out of the member, so the destructor does not
                        // release them again.
                        TEntryList list;
                        list.swap(RefreshList);
                        // The event is asked for only if somebody waits for it below, before
                        // OnCompleted is called.
                        const bool wantEvent = static_cast<bool>(OnCompleted);
                        RunOnMainThreadAndWait(
                            [&] { RefreshEvent = Session->RefreshEntries(std::move(list), wantEvent); });
                    } else {
                        ReleaseEntries(RefreshList);
                    }
                }
                if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(false);

                if (OnCompleted) {
                    if (RefreshEvent) RefreshEvent->WaitFor(INFINITE_WAIT);
                    OnCompleted(this);
                }
                LogSummary();
                if (GetLogMode() == lmVerbose) {
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    char text[64];
                    std::snprintf(text, sizeof text, "Elapsed time: %f seconds", seconds);
                    LogMessage(text, llInfo);
                }
            } catch (...) {
                // Covers failures outside a single item. The cleanup below then repeats what the
                // normal path has already done, without effect there.
                HandleItemException(nullptr, std::current_exception());
            }
            ahead_.clear();
            ReleaseTouched();
            Running = false;
        }
        if (OnDone) RunOnMainThreadAndWait([this] { OnDone(); });
    } catch (...) {
    }
    // The last step, outside both try blocks: if it were missed, WaitFor would not return. Nothing
    // may use the object after it.
    finished_.SetEvent();
}
