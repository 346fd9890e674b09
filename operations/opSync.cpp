/*
 * Plans and runs a synchronisation: a table of seven actions, indexed by the state of a pair,
 * decides what is copied or deleted and on which side. GatherSyncItems walks the selection or the
 * whole tree, has undecided files compared first, and passes pairs to AddSyncItem, which drops
 * what cannot or must not be done. The list is then checked for copies without a data source,
 * ordered and counted. Perform carries out one item through CopyItem or DeleteSide. For folders
 * planned to be deleted whole, plans_ keeps the entries seen while gathering, and DeleteSide
 * limits the deletion to them.
 */
#include "opSync.h"

#include "opCopy.h"
#include "entAbArchiveContainer.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "uiDblLB.h"
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <optional>
#include <thread>
#include <unordered_set>

// The seven numbers of a row are indexed by the state bit of a pair; the last two belong to
// orphans on the left and on the right. In the first row positions 3 and 5 hold 2, a copy to the
// right. Mirror Left to Right ends in 4, which deletes an orphan on the right, and Mirror Right to
// Left has 3 at position 5, which deletes one on the left.
const std::array<TSyncOp, SyncTypeCount> SyncOps = {{
    {"Update Target on Right",
     "Copy newer and orphan files/folders from left to right.  Orphans on right will not be deleted.  Newer "
     "files on "
     "right will not be replaced.",
     {0, 0, 0, 2, 0, 2, 0}},
    {"Update Target on Left",
     "Copy newer and orphan files/folders from right to left.  Orphans on left will not be deleted.  Newer "
     "files on "
     "left will not be replaced.",
     {0, 0, 0, 0, 1, 0, 1}},
    {"Bidirectional Update",
     "Replace older files with newer ones and copy orphan files/folders both ways.",
     {0, 0, 0, 2, 1, 2, 1}},
    {"Mirror Left to Right",
     "Replace all different files on right, delete any orphans on right, copy any orphans on left.",
     {0, 0, 2, 2, 2, 2, 4}},
    {"Mirror Right to Left",
     "Replace all different files on left, delete any orphans on left, copy any orphans on right.",
     {0, 0, 1, 1, 1, 3, 1}},
}};

namespace {

// An archive, which is both a container and a file, and a link to a folder are treated as single
// files: the counting and deleting below do not go into them.
bool IsCountedFolder(TEntry* entry) {
    return entry->IsContainer() && !(entry->GetKind() & ekFile) && !IsLinkEntry(entry);
}

// A mask: 0 for no link, 1 for the left, 2 for the right, 3 for both. The entries are held while
// they are tested.
uint8_t LinkSides(TEntryCompare* pair) {
    const TEntryRef left = pair->HoldEntry(1);
    const TEntryRef right = pair->HoldEntry(2);
    return static_cast<uint8_t>((IsLinkEntry(left.get()) ? 1 : 0) | (IsLinkEntry(right.get()) ? 2 : 0));
}

// Whether a folder between the entry and top is a link: what the plan holds
// below it belongs to the link's target.
bool BelowLinkWithin(TEntry* entry, TEntry* top) {
    // Starts at the parent, so a link does not count as lying below itself: in top/a/link/b the
    // result is true for b and false for link. The top entry is not tested either.
    for (TContainer* c = entry->Parent; c && c != top; c = c->Parent)
        if (IsLinkEntry(c)) return true;
    return false;
}

// A pair of archive files is a folder compare by type but is planned like a file.
bool IsFolderPair(TEntryCompare* pair) {
    return pair->IsTFolderCompare() && !pair->IsFilePair();
}

// A mask with 1 for the left and 2 for the right; 3 means that both entries exist.
uint8_t PresentSides(TEntryCompare* pair) {
    return static_cast<uint8_t>((pair->GetEntry(1) ? 1 : 0) | (pair->GetEntry(2) ? 2 : 0));
}

// The filter is asked for the sides that exist, and a pair without any entry does not count as
// excluded.
bool Excluded(TEntryCompare* pair) {
    const uint8_t sides = PresentSides(pair);
    return sides != 0 && pair->IsFiltered(sides);
}

// Gives the references back when the scope ends, also when a visitor throws or a loop returns
// early.
struct TReleaseList {
    TEntryList& list;
    ~TReleaseList() { ReleaseEntries(list); }
};

// Visits every entry below a folder, files and folders alike.
template <class Fn> void ForEachBelow(TEntry* entry, const Fn& fn) {
    // The entry itself is not passed to fn. A folder is visited before what it holds, while
    // archives and links are visited but not entered.
    if (!IsCountedFolder(entry)) return;
    TEntryList children = entry->AsContainer()->ReferencedChildren();
    TReleaseList release{children};
    for (TEntry* child : children) {
        fn(child);
        ForEachBelow(child, fn);
    }
}

// How often a gathering that waits for the background comparison of a pair
// looks again: short, as that comparison ends within a batch.
constexpr auto PendingPollInterval = std::chrono::milliseconds(2);

const char* const SnapshotSourceText = "A snapshot holds no file data: it can be compared, not copied from";

// Plain replacement of the first "%s", not a printf format, so percent signs in a file name do no
// harm: "Created %s" with "a%sb" gives "Created a%sb".
std::string Format1(const char* format, const std::string& a) {
    const std::string_view pattern = format;
    const size_t at = pattern.find("%s");
    if (at == std::string_view::npos) return std::string(pattern);
    std::string text(pattern.substr(0, at));
    text += a;
    text += pattern.substr(at + 2);
    return text;
}

} // namespace

// Tells whether a set of actions would change a read-only side. Update Target on Right changes
// only side 2, so it gives true when the right is read-only and false when only the left is.
bool SyncTypeWritesTo(const std::array<uint8_t, 7>& actions, bool leftReadOnly, bool rightReadOnly) {
    for (uint8_t a : actions) {
        const uint8_t target = SyncActionTargetSides(a);
        if ((leftReadOnly && (target & 1)) || (rightReadOnly && (target & 2))) return true;
    }
    return false;
}

// The sides an action changes, as a mask: for a copy this is the side that receives the entry.
uint8_t SyncActionTargetSides(uint8_t action) {
    switch (action) {
    case saCopyToLeft:
    case saDeleteLeft:
        return 1;
    case saCopyToRight:
    case saDeleteRight:
        return 2;
    case saDeleteBoth:
        return 3;
    default:
        return 0;
    }
}

// The sides whose entries an action needs, as a mask. A copy to the right needs 1 and changes 2;
// for deletions this and SyncActionTargetSides agree.
uint8_t SyncActionSides(uint8_t action) {
    switch (action) {
    case saCopyToRight:
    case saDeleteLeft:
        return 1;
    case saCopyToLeft:
    case saDeleteRight:
        return 2;
    case saDeleteBoth:
        return 3;
    default:
        return 0;
    }
}

// What the gathering needs to know of a child, taken on the main thread so that the walk can
// decide without going back. Pair stays held until ReleaseChildren.
struct TOpSync::TChild {
    TEntryCompare* Pair;
    bool Folder;
    bool Excluded;
    // Whether the pair had a row in the display at that moment; it matters with OnlyVisible.
    bool HasRow;
};

TOpSync::TOpSync(TCurrentSession* session, const TSyncPreset* preset) : TOpList(session), Preset(preset) {
    SideMode = 2;
    DialogClass = "TOpSyncDlg";
    CaptionFormat = "Synching %0:d files and %1:d folders...";
    ReadsInArchiveOrder = true;
    // The step is attached only when the criteria ask for it. Its callback names the side a copy
    // wrote to, and 0 for deletions, which leave nothing to stamp.
    if (Session && Session->CompareCriteria && Session->CompareCriteria->HasCriterion(ccTouchAfterUpload))
        OnCompleted = [](TOpList* op) {
            CopyTimestampsStep(op, [](TOpItem* item) -> int32_t {
                return item->Action == saCopyToLeft ? 1 : item->Action == saCopyToRight ? 2 : 0;
            });
        };
}

TOpSync::~TOpSync() {
    try {
        // The worker uses the plans, so it has to end before they are released.
        WaitFor();
    } catch (...) {
    }
    ClearDeletePlans();
}

std::unique_ptr<TOpSync> TOpSync::CreatePreset(TCurrentSession* session, int32_t direction) {
    auto op = std::make_unique<TOpSync>(session, nullptr);
    const TOperationSettings settings = OperationSettings();
    op->ownPreset_ = direction == 2 ? settings.SyncLeft : settings.SyncRight;
    // An undefined preset is what marks this as an interactive run: Prepare then gathers nothing
    // by itself, and Perform takes the answer mode from the preferences.
    op->ownPreset_.Defined = 0;
    // Points into the operation itself, because the settings read above end with this function.
    op->Preset = &op->ownPreset_;
    op->PresetDirection = direction == 2 ? 2 : 1;
    return op;
}

void TOpSync::UsePreset(const TSyncPreset& preset) {
    Actions = preset.Actions;
    CreateEmpty = preset.CreateEmpty != 0;
    OnlyVisible = preset.OnlyVisible != 0;
    JustSelection = preset.JustSelection != 0;
}

void TOpSync::Prepare() {
    if (!Preset || !Preset->Defined) return;
    UsePreset(*Preset);
    GatherSyncItems();
}

void TOpSync::RunInteractive() {
    if (PresetDirection == 0) {
        TOpList::RunInteractive();
        return;
    }
    if (Preset) UsePreset(*Preset);
    // The sync dialog of a preset direction opens on its preview.
    if (IOperationWindows* windows = GetOperationWindows()) windows->RunDialog(this);
}

std::string TOpSync::PairPath(TEntryCompare* pair) {
    std::string path;
    // Goes up from the pair and stops at the root, whose name is left out: a file c in b in a
    // gives "a/b/c", and the folder b gives "a/b/". Callers run this on the main thread, since it
    // follows the tree's parent links.
    for (TEntryCompare* p = pair; p && p->Parent; p = p->Parent)
        path = path.empty() ? p->GetName() : p->GetName() + "/" + path;
    if (IsFolderPair(pair)) path += "/";
    return path;
}

// ---- Gathering ----------------------------------------------------------------------

void TOpSync::ClearDeletePlans() {
    // Each listed entry carries a reference taken in GatherFolder, and clearing the map alone
    // would leak it. The map is keyed by item, so it is emptied whenever the items are.
    for (auto& [item, plan] : plans_)
        for (auto& list : plan.Entries)
            ReleaseEntries(list);
    plans_.clear();
}

void TOpSync::GatherSyncItems() {
    ClearItems();
    ClearDeletePlans();
    // Read once for each gathering; AddSyncItem tests its actions against these flags.
    readOnly_[0] = SideReadOnly(Session, 1);
    readOnly_[1] = SideReadOnly(Session, 2);
    try {
        if (JustSelection) {
            // Each selected pair once: one whose ancestor is already taken is
            // inside it. Held until gathered.
            std::vector<TEntryCompare*> chosen;
            RunOnMainThreadAndWait([&] {
                if (!Session || !Session->DisplayList) return;
                std::unordered_set<TEntryCompare*> taken;
                Session->DisplayList->ForEachSelected([&](int32_t, int32_t, bool& stop, TEntryCompare* pair) {
                    if (OperationCancelled) {
                        stop = true;
                        return;
                    }
                    if (!pair) return;
                    // With a folder taken first and a file inside it selected too, the file is
                    // dropped here, as the walk of the folder reaches it anyway. Without this test
                    // it would be planned twice.
                    for (TEntryCompare* up = pair->Parent; up; up = up->Parent)
                        if (taken.count(up)) return;
                    taken.insert(pair);
                    HoldPair(pair);
                    chosen.push_back(pair);
                });
            });
            size_t next = 0;
            try {
                for (; next < chosen.size(); ++next) {
                    TEntryCompare* pair = chosen[next];
                    // After a cancel the loop goes on without gathering, because the remaining
                    // pairs still have to be released.
                    if (!OperationCancelled) {
                        if (IsFolderPair(pair))
                            GatherFolder(static_cast<TFolderCompare*>(pair));
                        else
                            GatherFile(pair);
                    }
                    ReleasePair(pair);
                }
            } catch (...) {
                for (++next; next < chosen.size(); ++next)
                    ReleasePair(chosen[next]);
                throw;
            }
        } else if (Session && Session->Root) {
            GatherFolder(Session->Root.get());
        }
        // When this returns false it has already emptied the plan and reported why, so there is
        // nothing left to order or count.
        if (!CopiesHaveData()) return;
        OrderItems();
        RecountItems();
    } catch (const std::exception& e) {
        LogMessage(ExceptionMessageText(e), llInfo);
    }
}

// Turns an action for a pair into an item, or returns nullptr when nothing may be planned. A
// caller that wants to attach a delete plan has to test the result.
TOpItem* TOpSync::AddSyncItem(TEntryCompare* pair, uint8_t action) {
    if (action == saNone || action > saDeleteBoth) return nullptr;
    const uint8_t writes = SyncActionTargetSides(action);
    // The changed sides are matched against the read-only ones: a copy to the right gives 2, and
    // with the right read-only 2 & 2 is 2, so the side is noted and no item is made.
    if (const uint8_t blocked = writes & ((readOnly_[0] ? 1 : 0) | (readOnly_[1] ? 2 : 0))) {
        NoteReadOnlySides(blocked);
        return nullptr;
    }
    // An action needs the entry it reads or removes.
    const uint8_t sides = SyncActionSides(action);
    // For the one-sided actions the mask is 1 or 2 and can serve as a side number. Deleting both
    // gives 3, which is no side, hence the separate test below, satisfied by an entry on either
    // side.
    if (action != saDeleteBoth && !pair->GetEntry(sides)) return nullptr;
    if (action == saDeleteBoth && !pair->GetEntry(1) && !pair->GetEntry(2)) return nullptr;
    // An archive on the other side that holds a member of this name, which
    // it could not show, does not lack it: nothing of the name is deleted.
    TFolderCompare* parent = pair->Parent;
    if (parent && (action == saDeleteLeft || action == saDeleteRight)) {
        // The parent is taken on the side opposite to the deletion, and self is the entry that
        // would go. If either is missing there is nothing to ask and the deletion is planned.
        const TEntryRef folder = parent->HoldEntry(action == saDeleteLeft ? 2 : 1);
        const TEntryRef self = pair->HoldEntry(action == saDeleteLeft ? 1 : 2);
        const std::string unshown = folder && self ? UnshownMemberAt(folder.get(), self->Name) : std::string();
        if (!unshown.empty()) {
            std::string path;
            RunOnMainThreadAndWait([&] { path = PairPath(pair); });
            AddFailedItem(pair, "Not deleted: " + path + ": the other side holds " + unshown);
            return nullptr;
        }
    }
    TOpItem* item = AddItem(pair, sides);
    item->Action = action;
    return item;
}

// An item with no sides and no action: Perform does nothing for it, and its Problem text shows in
// the list why the pair was not handled.
void TOpSync::AddFailedItem(TEntryCompare* pair, const std::string& text) {
    TOpItem* item = AddItem(pair, 0);
    item->Action = saNone;
    item->Problem = text;
}

// Makes sure a file pair has a state that can be planned. True means the state may now be looked
// at, though it can still be pending; false means the pair must be left alone, because the run was
// cancelled or a failed item already gives the reason.
bool TOpSync::ComparePending(TEntryCompare* pair) {
    // Twice at most: a pair the background comparison had in hand is
    // compared here when that comparison gave no answer (it was cancelled).
    // Most pairs are decided: no trip to the main thread for them.
    if (!(pair->State.load() & csPending)) return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool wanted = false;
        bool busy = false;
        std::string path;
        RunOnMainThreadAndWait([&] {
            // Asked again on the main thread, as the background comparison may have finished since
            // the quick test above. A content result of crDifferent or higher counts as an answer.
            if (!(pair->State.load() & csPending) || pair->Content.load() >= crDifferent) return;
            // An orphan or a folder pair has no two contents to compare, and the criteria below
            // must ask for contents at all; otherwise wanted stays false and the state is used as
            // it is.
            if (!pair->GetEntry(1) || !pair->GetEntry(2) || pair->IsFolderPair()) return;
            TCompareCriteria* criteria = pair->GetCriteria();
            if (!criteria || !(criteria->HasCriterion(ccCRC) || criteria->HasCriterion(ccBinary) ||
                               criteria->HasCriterion(ccRulesBased)))
                return;
            wanted = true;
            path = PairPath(pair);
            busy = pair->Busy.load();
            // Compared here, never twice.
            if (!busy)
                if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Remove(pair);
        });
        if (!wanted) return true;
        if (busy) {
            // The background comparison has it in hand: its answer is awaited.
            while (pair->Busy.load() && !OperationCancelled)
                std::this_thread::sleep_for(PendingPollInterval);
            if (OperationCancelled) return false;
            // The second pass looks at the pair afresh: a decided one leaves at once, and one
            // still pending but no longer busy is compared here.
            continue;
        }
        OperationProgress.SetCurrentItem("Comparing " + path);
        try {
            CompareContentsOf(pair, cmByCriteria);
        } catch (const std::exception& e) {
            AddFailedItem(pair, "Unable to compare " + path + ": " + ExceptionMessageText(e));
            return false;
        }
        if (OperationCancelled) return false;
        // A comparison that returns without an exception may still have no result, and an
        // undecided pair must not be planned as if it were equal.
        if (pair->Content.load() < crDifferent) {
            AddFailedItem(pair, "Unable to compare " + path + ": the contents could not be read");
            return false;
        }
        return true;
    }
    // Reached when the pair was busy on both passes; GatherFile then reports it if it is still
    // pending.
    return !OperationCancelled;
}

// Looks for a planned copy whose source cannot supply file contents. A single one is enough to
// drop the whole plan.
bool TOpSync::CopiesHaveData() {
    for (auto& item : Items) {
        if (!IsSyncCopy(item->Action) || IsFolderPair(item->Pair)) continue;
        TEntry* source = item->Entry(item->Action == saCopyToLeft ? 2 : 1);
        TContainer* from = source ? source->Parent : nullptr;
        // The capability belongs to the container that holds the source, so the parent is asked
        // and not the entry.
        if (!from || (from->GetCapabilities() & capContent)) continue;
        // Refused before anything runs: no deletion of the plan happens
        // without the copies that were to go with it.
        ClearItems();
        ClearDeletePlans();
        HandleItemException(nullptr, EContainerError(SnapshotSourceText));
        return false;
    }
    return true;
}

void TOpSync::GatherFile(TEntryCompare* pair) {
    if (!ComparePending(pair)) return;
    const uint8_t state = pair->State.load();
    if (state & csPending) {
        // Still undecided: never planned as "no action" for want of an answer.
        std::string path;
        RunOnMainThreadAndWait([&] { path = PairPath(pair); });
        AddFailedItem(pair, "Unable to compare " + path + ": its comparison has not finished");
        return;
    }
    // Without a bit set, countr_zero would return 8, the width of the type, which is no position
    // in the table.
    if (state == 0) return;
    // The position of the lowest set bit is the index of the action: a state of 8, binary 1000,
    // gives 3, and with Update Target on Right Actions[3] is a copy to the right.
    const int bit = std::countr_zero(state);
    if (bit >= CompareStateBitCount) return;
    AddSyncItem(pair, Actions[static_cast<size_t>(bit)]);
}

// Returns false when the listing was cancelled; other errors are passed on, and the callers decide
// what an unread folder means.
bool TOpSync::EnsureBuilt(TFolderCompare* folder) {
    if (folder->Built) return true;
    try {
        TFolderLockGuard guard(folder);
        OperationProgress.SetCurrentItem(folder->GetRelativePath(folder->GetEntry(1) ? 1 : 2));
        // Asked again under the lock, as another thread may have built the folder while this one
        // waited for it.
        if (!folder->Built) BuildFolderCompare(folder);
    } catch (const ELoadCanceledError&) {
        return false;
    }
    return true;
}

// Copies the list and holds every pair within one main-thread call, so the walk can go on while
// the tree changes. Both callers make sure first that the folder is built, and hand the result to
// ReleaseChildren afterwards.
std::vector<TOpSync::TChild> TOpSync::SnapshotChildren(TFolderCompare* folder) {
    std::vector<TChild> children;
    RunOnMainThreadAndWait([&] {
        children.reserve(folder->Children.size());
        for (TEntryCompare* child : folder->Children) {
            HoldPair(child);
            children.push_back({child, IsFolderPair(child), Excluded(child), child->RowIndex.load() >= 0});
        }
    });
    return children;
}

void TOpSync::ReleaseChildren(std::vector<TChild>& children) {
    for (TChild& c : children)
        ReleasePair(c.Pair);
    children.clear();
}

// Tells whether something below the folder is filtered out and would be lost if the folder were
// deleted as a whole. Doubt counts as yes.
bool TOpSync::HoldsExcluded(TFolderCompare* folder, int32_t side) {
    // Not known (cancelled, unreadable): never deleted whole.
    try {
        if (!EnsureBuilt(folder)) return true;
    } catch (const std::exception&) {
        return true;
    }
    std::vector<TChild> children = SnapshotChildren(folder);
    bool found = false;
    try {
        for (const TChild& c : children) {
            if (OperationCancelled) {
                // A search cut short has not seen everything, so it must not clear the way for a
                // deletion.
                found = true;
                break;
            }
            // Excluded was worked out for all the present sides together; the direct question also
            // catches a pair filtered on the side to be deleted.
            if (c.Pair->IsFiltered(side) || c.Excluded) {
                found = true;
                break;
            }
            if (c.Folder && HoldsExcluded(static_cast<TFolderCompare*>(c.Pair), side)) {
                found = true;
                break;
            }
        }
    } catch (...) {
        ReleaseChildren(children);
        throw;
    }
    ReleaseChildren(children);
    return found;
}

// Plans a folder as a whole where that is possible and otherwise child by child. Links are dealt
// with first, then unreadable folders, then orphans, and what is left goes down into the children.
void TOpSync::GatherFolder(TFolderCompare* folder) {
    if (OperationCancelled) return;
    // The root has no parent and is let through even when it is not marked as expanded.
    if (OnlyVisible && folder->Parent && !folder->Expanded) return;
    // Decided before the folder is built, so the target of a link is not listed for it.
    if (folder->Parent && LinkSides(folder) != 0) {
        GatherLinkFolder(folder, PresentSides(folder));
        return;
    }
    bool built = false;
    try {
        built = EnsureBuilt(folder);
    } catch (const std::exception& e) {
        // An unread folder plans nothing (it is never taken for empty) and
        // fails as one item; the walk goes on with the rest.
        AddFailedItem(folder, UnreadFolderText(folder, e));
        return;
    }
    if (!built) {
        // Two archive files whose listing was cancelled are still a file pair.
        const TEntryRef l = folder->HoldEntry(1);
        const TEntryRef r = folder->HoldEntry(2);
        // Each side that is present must be a file, and at least one must be present; a real
        // folder whose listing was cancelled plans nothing.
        if ((l || r) && (!l || (l->GetKind() & ekFile)) && (!r || (r->GetKind() & ekFile)))
            GatherFile(folder);
        return;
    }
    if (OperationCancelled) return;

    const uint8_t present = PresentSides(folder);
    if (folder->Parent && (present == 1 || present == 2)) {
        const uint8_t action = Actions[present == 1 ? 5 : 6];
        int64_t included = 0;
        RunOnMainThreadAndWait([&] { included = folder->IncludedCount; });
        // An orphan folder with no included files has no copy below it that would create it on the
        // other side, so it becomes an item itself. A folder with included files falls through,
        // and copying those creates it when needed.
        if (CreateEmpty && IsSyncCopy(action) && included == 0) {
            AddSyncItem(folder, action);
            return;
        }
        // Deleting whole is ruled out when only visible rows count or something inside is filtered
        // out. The children are then gathered one by one and the folder itself stays.
        if (!OnlyVisible && IsSyncDeletion(action) && !HoldsExcluded(folder, present)) {
            if (TOpItem* item = AddSyncItem(folder, action)) {
                // What the tree shows now is all that may go: anything that
                // appears in the folder later keeps it.
                TDeletePlan& plan = plans_[item];
                RunOnMainThreadAndWait([&] {
                    // HoldsExcluded has just built every folder pair below, so this walk finds
                    // them. Each entry is referenced until ClearDeletePlans.
                    ForEachBuilt(folder, [&](TEntryCompare* p) {
                        if (TEntry* e = p->GetEntry(present)) {
                            e->AddRef();
                            plan.Entries[present - 1].push_back(e);
                        }
                    });
                });
            }
            // Also taken when the deletion was refused, so that the contents are not planned in
            // its place.
            return;
        }
    }

    std::vector<TChild> children = SnapshotChildren(folder);
    try {
        for (const TChild& c : children) {
            if (OperationCancelled) break;
            if (c.Excluded) continue;
            // Rows were recorded together with the list, so a pair hidden at that moment is left
            // out whatever the display does later.
            if (OnlyVisible && !c.HasRow) continue;
            if (c.Folder)
                GatherFolder(static_cast<TFolderCompare*>(c.Pair));
            else
                GatherFile(c.Pair);
        }
    } catch (...) {
        ReleaseChildren(children);
        throw;
    }
    ReleaseChildren(children);
}

void TOpSync::GatherLinkFolder(TFolderCompare* folder, uint8_t present) {
    // Each side gets what an orphan on it would get: a link is copied or
    // deleted as itself, and nothing below a link is ever gathered.
    const uint8_t leftOrphan = Actions[5];
    const uint8_t rightOrphan = Actions[6];
    if (present != 3) {
        AddSyncItem(folder, present == 1 ? leftOrphan : rightOrphan);
        return;
    }
    // A folder against a link: the link alone goes when the action deletes
    // it, and the folder is copied whole in its place. A folder is never
    // deleted to make room for a link: that copy fails. Two links stay.
    const uint8_t links = LinkSides(folder);
    if (links == 3) {
        // Two links with no state other than exact are passed over in silence; any other state is
        // reported as skipped.
        if (folder->State.load() & ~csExact) {
            std::string path;
            RunOnMainThreadAndWait([&] { path = PairPath(folder); });
            ReportSkip(path + ": both sides are links: not synchronised");
        }
        return;
    }
    // May plan two items for one pair. With Mirror Left to Right, a folder on the left and a link
    // on the right, side 1 adds the copy to the right and side 2 the deletion of the link.
    // OrderItems then puts the deletion first, which makes room for the copy.
    for (uint8_t side = 1; side <= 2; ++side) {
        const uint8_t action = side == 1 ? leftOrphan : rightOrphan;
        const bool deletesLink = (links & side) && action == (side == 1 ? saDeleteLeft : saDeleteRight);
        if (deletesLink || IsSyncCopy(action)) AddSyncItem(folder, action);
    }
}

// Sorts inside each run of neighbouring items with the same parent, so the order of the folders
// from the walk is kept. Deletions come first, then names decide: copy b, delete c, copy a becomes
// delete c, copy a, copy b.
void TOpSync::OrderItems() {
    auto before = [](const std::unique_ptr<TOpItem>& a, const std::unique_ptr<TOpItem>& b) {
        const bool da = IsSyncDeletion(a->Action);
        const bool db = IsSyncDeletion(b->Action);
        if (da != db) return da;
        return CompareFileNames(a->Pair->GetName(), b->Pair->GetName()) < 0;
    };
    auto first = Items.begin();
    while (first != Items.end()) {
        auto last = first;
        while (last != Items.end() && (*last)->Pair->Parent == (*first)->Pair->Parent)
            ++last;
        std::stable_sort(first, last, before);
        first = last;
    }
}

// Fills the counts shown for the plan, side by side, before the totals are worked out. Skipped
// items keep zero.
void TOpSync::RecountItems() {
    for (auto& item : Items) {
        item->Counts[0] = item->Counts[1] = TOpCounts{};
        if (item->Status == isSkipped) continue;
        for (int32_t side = 1; side <= 2; ++side) {
            if (OperationCancelled) break;
            TEntry* e = (item->Sides & side) ? item->Entry(side) : nullptr;
            if (!e) continue;
            TOpCounts& counts = item->Counts[side - 1];
            // A copied item counts as one file, even when it is a folder, whereas a deleted folder
            // counts the files below it: three files of 10 bytes give 3 files and 30 bytes. A
            // negative size counts as 0.
            if (!IsCountedFolder(e) || IsSyncCopy(item->Action)) {
                ++counts.Files;
                counts.Bytes += std::max<int64_t>(e->GetSize(), 0);
            } else if (IsSyncDeletion(item->Action)) {
                ForEachBelow(e, [&](TEntry* child) {
                    if (IsCountedFolder(child)) return;
                    ++counts.Files;
                    counts.Bytes += std::max<int64_t>(child->GetSize(), 0);
                });
            }
        }
    }
    Recount();
}

// ---- Running -----------------------------------------------------------------------------

int64_t TOpSync::ItemWeight(TOpItem* item) {
    int64_t weight = 0;
    for (int32_t side = 1; side <= 2; ++side) {
        TEntry* e = (item->Sides & side) ? item->Entry(side) : nullptr;
        if (!e) continue;
        const bool deleted = side == 1 ? (item->Action == saDeleteLeft || item->Action == saDeleteBoth)
                                       : (item->Action == saDeleteRight || item->Action == saDeleteBoth);
        if (!IsCountedFolder(e)) {
            weight += deleted ? MinFileProgressBytes : FileProgressWeight(e->GetSize());
        } else if (deleted) {
            ForEachBelow(e, [&](TEntry*) { weight += MinFileProgressBytes; });
        } else {
            ForEachBelow(e, [&](TEntry* child) {
                if (!IsCountedFolder(child)) weight += FileProgressWeight(child->GetSize());
            });
        }
    }
    return weight;
}

int32_t TOpSync::TargetFolderSide(TOpItem* item) {
    return item->Action == saCopyToLeft ? 1 : item->Action == saCopyToRight ? 2 : 0;
}

// A copy reports its source side here and its target side in SidesTouchedAfter; a deletion reports
// its side only afterwards.
uint8_t TOpSync::SidesTouchedBefore(TOpItem* item) {
    if (item->Action == saCopyToLeft) return 2;
    if (item->Action == saCopyToRight) return 1;
    return 0;
}

uint8_t TOpSync::SidesTouchedAfter(TOpItem* item) {
    return SyncActionTargetSides(item->Action);
}

void TOpSync::LogLast() {
    LogVerbose(LastMessage);
}

// Runs as a callback while a copy makes missing target folders. The count and the message serve
// GetSummaryText when no file was done.
void TOpSync::FolderCreated(TEntry* entry) {
    TouchContainer(entry, 2);
    ++FoldersCreated;
    LastMessage = Format1("Created %s", entry->GetFullPath());
    LogLast();
}

void TOpSync::Perform(TOpItem* item) {
    // The answer mode of the preference holds for this operation's thread
    // only; a script's preset keeps the script's own mode.
    std::optional<TThreadConfirmMode> answers;
    if (!(Preset && Preset->Defined)) {
        const uint8_t mode = OperationSettings().SyncInteractive;
        // A stored mode beyond the known range falls back to asking. The object lives to the end
        // of Perform, so the mode covers the whole item.
        answers.emplace(mode <= cmNoToAll ? static_cast<TScriptConfirmMode>(mode) : cmPrompt);
    }
    switch (item->Action) {
    case saCopyToLeft:
        item->Sides = 2;
        CopyItem(item, 2, 1);
        break;
    case saCopyToRight:
        item->Sides = 1;
        CopyItem(item, 1, 2);
        break;
    case saDeleteLeft:
        DeleteSide(item, 1);
        break;
    case saDeleteRight:
        DeleteSide(item, 2);
        break;
    case saDeleteBoth:
        // A failed deletion on the left raises and leaves the right alone.
        DeleteSide(item, 1);
        DeleteSide(item, 2);
        break;
    default:
        break;
    }
}

void TOpSync::CopyItem(TOpItem* item, int32_t source, int32_t target) {
    TEntryCompare* pair = item->Pair;
    TEntry* entry = item->Entry(source);
    if (!entry) throw EContainerError("Nothing to copy for " + pair->GetName());
    auto created = [this](TEntry* e) { FolderCreated(e); };
    // A link, or a folder that takes a link's place, is copied whole.
    if (IsFolderPair(pair) && !IsLinkEntry(entry) && !IsLinkEntry(item->Entry(target))) {
        // An empty folder: creating it is the whole item.
        EnsureTargetFolder(source, target, static_cast<TFolderCompare*>(pair), created, this);
        // No file data is involved, so CopiedAny stays as it was and the summary can speak of
        // created folders.
        item->Status = isDone;
        return;
    }
    // The parent is held: the tree may lose it while the copy runs.
    TFolderHold parent;
    TEntry* into = TargetFolderFor(pair, source, target, parent, created, this);
    TEntryRef folder(into);
    // The TEntryRef above has taken a reference of its own, so the one that came with the returned
    // pointer is given back.
    if (into) into->Release();
    if (!parent.get()) throw EContainerError("Nothing to copy for " + pair->GetName());
    // Tested before the missing folder, so that a cancel marks the item as failed and does not
    // raise a creation error.
    if (OperationCancelled) {
        item->Status = isFailed;
        return;
    }
    if (!folder.get() || !folder.get()->IsContainer())
        throw EContainerError(Format1("Unable to create %s", parent->GetName()));
    TContainer* container = folder.get()->AsContainer();
    // Name and path are taken before the copy, while the entry is known to be in its place.
    const std::string name = entry->Name;
    const std::string sourcePath = entry->GetFullPath();
    CopyEntryTo(entry, container);
    CopiedAny = true;
    item->Status = isDone;

    // The new entry's path, read while a reference keeps it.
    std::string copiedPath;
    int32_t index = 0;
    if (container->FindExactName(name, index)) {
        TEntry* copied = nullptr;
        {
            TCriticalSectionGuard g(container->Lock);
            copied = container->GetChild(index);
            // The index was found before the lock was taken and the children may have moved since,
            // so the name is compared again before the entry is referenced.
            if (copied && copied->Name == name)
                copied->AddRef();
            else
                copied = nullptr;
        }
        if (copied) {
            // The path is needed for the message alone. If it cannot be had, the message is left
            // out, but the copy still counts as done.
            try {
                copiedPath = copied->GetFullPath();
            } catch (...) {
            }
            copied->Release();
        }
    }
    if (!copiedPath.empty()) {
        std::string text = "Copied %0:s to %1:s";
        text.replace(text.find("%0:s"), 4, sourcePath);
        text.replace(text.find("%1:s"), 4, copiedPath);
        LastMessage = text;
        LogLast();
    }
}

void TOpSync::DeleteSide(TOpItem* item, int32_t side) {
    TEntry* entry = item->Entry(side);
    if (!entry) return;
    // Written before the deletion, while the entry can still tell its path.
    LastMessage = Format1("Deleted %s", entry->GetFullPath());
    auto plan = plans_.find(item);
    // Files, archives, links and folders without a plan for this side are deleted directly in the
    // last branch.
    if (plan != plans_.end() && !plan->second.Entries[side - 1].empty() && IsCountedFolder(entry)) {
        // To the trash a folder goes as one item, as a delete sends it, when
        // nothing in it is new since the comparison; otherwise only what was
        // shown goes, entry by entry.
        const std::vector<TEntry*>& entries = plan->second.Entries[side - 1];
        const bool recycle = entry->Parent && (entry->Parent->GetCapabilities() & capRecycle);
        if (recycle && HoldsOnlyShown(entry, std::unordered_set<TEntry*>(entries.begin(), entries.end())))
            entry->Delete();
        else
            DeleteShown(item, side);
    } else {
        entry->Delete();
    }
    DeletedAny = true;
    item->Status = isDone;
    LogLast();
}

void TOpSync::DeleteShown(TOpItem* item, int32_t side) {
    const std::vector<TEntry*>& entries = plans_[item].Entries[side - 1];
    std::vector<std::string> kept;
    std::unordered_set<TEntry*> keptFolders;
    // Parents come before their children in the plan: walk it backwards.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Raising, and not returning, keeps DeleteSide from marking a half-finished deletion as
        // done.
        if (OperationCancelled)
            throw EContainerError("Error deleting " + (*it)->Name + ": Operation canceled");
        TEntry* e = *it;
        if (BelowLinkWithin(e, item->Entry(side))) continue;
        if (!IsCountedFolder(e)) {
            e->Delete();
            continue;
        }
        // Only an empty folder goes; its listing is read again from storage.
        bool empty = false;
        // A folder known to contain a kept one cannot be empty, so it is not listed again.
        if (!keptFolders.count(e)) {
            TContainer* folder = e->AsContainer();
            folder->Refresh();
            empty = folder->GetChildCount() == 0;
        }
        if (empty) {
            e->Delete();
        } else {
            kept.push_back(e->GetFullPath());
            // Marks every folder above as kept. If a/b holds a new file, b is found not empty and
            // stays, and when the walk reaches a it stays too, without another listing.
            for (TContainer* up = e->Parent; up; up = up->Parent)
                keptFolders.insert(up);
        }
    }
    if (!kept.empty()) {
        // The innermost first: the outer ones are kept because of them.
        for (const std::string& path : kept)
            ReportProblem(Format1("Not deleted %s: it holds entries that were not compared", path));
    }
}

// Checks that a freshly listed folder holds nothing beyond the entries of the plan. The entries
// are compared by identity, so one that was replaced by a new object counts as unknown.
bool TOpSync::HoldsOnlyShown(TEntry* folder, const std::unordered_set<TEntry*>& shown) {
    TContainer* container = folder->AsContainer();
    // Never listed: what it holds is not known.
    if (!container->HasCache(cfChildren)) return false;
    try {
        // If the listing cannot be read the answer is no, and DeleteSide goes on with DeleteShown,
        // entry by entry.
        container->Refresh();
    } catch (const std::exception&) {
        return false;
    }
    TEntryList children = container->ReferencedChildren();
    TReleaseList release{children};
    for (TEntry* child : children) {
        if (!shown.count(child)) return false;
        // Archives and links need only be among the shown entries themselves; what is inside them
        // is not checked.
        if (IsCountedFolder(child) && !HoldsOnlyShown(child, shown)) return false;
    }
    return true;
}

// Names what was really done: files when at least one was, otherwise the created folders.
// LastMessage is handed along with the count in both cases.
void TOpSync::GetSummaryText(std::string& text) {
    text.clear();
    const int32_t done = OperationProgress.FilesDone;
    if (done > 0) {
        const char* many = CopiedAny && DeletedAny ? "Successfully Synchronized %d Files"
                           : CopiedAny             ? "Successfully Copied %d Files"
                           : DeletedAny            ? "Successfully Deleted %d Files"
                                                   : nullptr;
        // With several files done but neither a copy nor a deletion noted there is no fitting
        // sentence, and the text stays empty.
        if (done == 1 || many) text = CountSummary(done, LastMessage, many);
    } else {
        text = CountSummary(FoldersCreated, LastMessage, "Successfully Created %d Folders");
    }
}
