/*
 * Turns changes reported for the two base folders into changes of the pair tree. A base folder set
 * through SetEntry is subscribed to the notifier, whose callback enters ApplyChange;
 * FindEntryCompare walks from the root to the affected pair, ApplyRemoved or ApplyAdded work
 * through what lies below it, and Requeue hands file pairs to the content comparison. The filter,
 * recompare and swap methods visit the whole built tree instead. TakeOverSide moves source control
 * state, time offset and subscription whenever a side changes. The notifier's callbacks capture
 * the root, so the subscriptions have to end before it is gone.
 */
#include "sesRoot.h"

#include "entLinks.h"
#include "entLocal.h"
#include "entNotifier.h"
#include "entWalk.h"
#include "zvLog.h"

#include <cctype>

TContainer* MissingSideContainer() {
    return GetNilContainer();
}

// Tests for the placeholder as well as null: an empty side of the root holds the placeholder, an
// empty side of a pair below it holds null.
TEntry* PresentEntry(TEntryCompare* pair, int32_t side) {
    TEntry* e = pair ? pair->GetEntry(side) : nullptr;
    return e && e != MissingSideContainer() ? e : nullptr;
}

namespace {

// A backup name: the extension is ".~" followed by digits.
bool IsBackupName(const std::string& name) {
    const size_t dot = name.rfind('.');
    // The last dot counts, and at least one digit has to follow the tilde: "a.txt.~12" has its dot
    // at 5 and length 9, so 7 < 9 passes and both digits are checked, while "a.~" gives 3 >= 3 and
    // is refused.
    if (dot == std::string::npos || dot + 2 >= name.size() || name[dot + 1] != '~') return false;
    for (size_t k = dot + 2; k < name.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(name[k]))) return false;
    return true;
}

void SwapCounters(std::array<int32_t, CompareStateBitCount>& c) {
    // These two couples of counters depend on the side; the others keep their place when the sides
    // are exchanged.
    std::swap(c[3], c[4]);
    std::swap(c[5], c[6]);
}

} // namespace

namespace {

// The pair of entry c in folder, the last step of finding an entry's pair:
// found by its entry or its name; when adding, completed with the side or
// made anew.
TEntryCompare* PairInFolder(TCompareCriteria* criteria, TFolderCompare* folder, TEntry* c, int32_t side,
                            bool addMode) {
    TEntryCompare* child = folder->FindChildByEntry(side, c);
    if (!child) {
        // With extensions ignored, a plain look-up accepts only the match by entry; the pairing
        // key is tried only when an entry is being added.
        if (criteria && criteria->HasCriterion(ccIgnoreExtension)) {
            if (addMode) child = folder->FindChildByName(side, c->GetName(), true, PairingKey(criteria, c));
        } else {
            child = folder->FindChildByFirstName(c->GetName());
        }
    }
    if (!child) {
        if (!addMode) return nullptr;
        TEntry* left = side == 1 ? c : nullptr;
        TEntry* right = side == 2 ? c : nullptr;
        if (IsFolderContainer(c)) {
            TFolderCompare* made = TFolderCompare::Create(folder, left, right);
            // A new folder pair is compared at once; a new file pair is returned uncompared, and
            // ApplyAdded does that after its display notice.
            made->Recompare();
            return made;
        }
        return TEntryCompare::Create(folder, left, right);
    }
    if (!child->GetEntry(side)) {
        // Matched by name only: the pair so far shows just an entry of the other side, so a plain
        // look-up must not return it as the pair of c.
        if (!addMode) return nullptr;
        child->SetEntry(side, c);
    }
    return child;
}

} // namespace

TBaseFolderCompare::TBaseFolderCompare(TCompareCriteria* criteria)
    : TFolderCompare(nullptr, MissingSideContainer(), MissingSideContainer()), Criteria(criteria) {
    Constructing = false;
}

TBaseFolderCompare::~TBaseFolderCompare() {
    // Before the children go: a queue must not reach the root while it is
    // being taken apart.
    try {
        // A root lives outside FreePair: it leaves the background scan's
        // stack here, or the scan would take it up after it is gone.
        if (ISessionServices* services = SessionServices()) services->RemoveFromScan(this);
        if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Remove(this);
    } catch (...) {
    }
    try {
        // With the listener gone, emptying the sides reaches no display. SetEntry with null puts
        // the placeholder back, which ends the subscription, releases the source control
        // connection and resets the base folder's time offset.
        Resetting = true;
        Listener = nullptr;
        SetEntry(1, nullptr);
        SetEntry(2, nullptr);
    } catch (...) {
    }
}

void TBaseFolderCompare::ClearChildren() {
    // Resetting stays true while both the children and the base folders go, and is cleared on the
    // raising path too, so a failed clear does not leave the root marked.
    Resetting = true;
    try {
        TFolderCompare::ClearChildren();
        SetEntry(1, nullptr);
        SetEntry(2, nullptr);
    } catch (...) {
        Resetting = false;
        throw;
    }
    Resetting = false;
}

bool TBaseFolderCompare::IsSourceControlled(int32_t side) const {
    return (side == 1 || side == 2) && SccConnected[static_cast<size_t>(side - 1)];
}

uint8_t TBaseFolderCompare::GetSourceControlFlags(int32_t side) const {
    return (side == 1 || side == 2) ? SccFlags[static_cast<size_t>(side - 1)] : 0;
}

void TBaseFolderCompare::Subscribe(int32_t side, TContainer* container) {
    auto notifier = EntryChangeNotifier();
    if (!notifier) return;
    // The address of the side's flag byte goes to Unsubscribe as well and tells the two sides
    // apart: while SwapSides runs, one container is subscribed for both.
    notifier->Subscribe(
        container, &SccFlags[static_cast<size_t>(side - 1)],
        [this, side](TEntry* entry, TEntryChangeKind kind) { ApplyChange(entry, kind, side); });
}

void TBaseFolderCompare::Unsubscribe(int32_t side, TContainer* container) {
    auto notifier = EntryChangeNotifier();
    if (notifier) notifier->Unsubscribe(container, &SccFlags[static_cast<size_t>(side - 1)]);
}

TContainer* TBaseFolderCompare::BaseOf(TEntry* entry) {
    return entry && entry->IsContainer() ? entry->AsContainer() : MissingSideContainer();
}

void TBaseFolderCompare::SetEntry(int32_t side, TEntry* entry) {
    if (side != 1 && side != 2) return;
    TContainer* container = BaseOf(entry);
    TEntry* oldEntry = GetEntry(side);
    // Null and entries that are no container have become the placeholder by now, so clearing an
    // empty side or setting the folder already shown ends here and leaves connection and
    // subscription alone.
    if (oldEntry == container) return;
    TContainer* old = oldEntry && oldEntry->IsContainer() ? oldEntry->AsContainer() : nullptr;
    // Holds the old base folder while its path, time offset and subscription are still needed and
    // the side's entry is replaced.
    TEntryRef keepOld(old);
    TakeOverSide(side, old, container, GetEntry(3 - side));
    DropChildIndex();
    StoreEntry(side, container);
}

void TBaseFolderCompare::TakeOverSide(int32_t side, TContainer* old, TContainer* container, TEntry* other) {
    TContainer* placeholder = MissingSideContainer();
    const size_t s = static_cast<size_t>(side - 1);
    // Remembered before the fields are reset for the new folder, since the release further down
    // depends on it. A folder that is not on a local disk is not offered to the bridge and leaves
    // the side unconnected with flags 0.
    const bool wasConnected = SccConnected[s];
    SccConnected[s] = false;
    SccFlags[s] = 0;
    ISccBridge* bridge = GetSccBridge();
    if (bridge && container != placeholder && IsLocalDiskEntry(container)) {
        const std::string path = container->GetFullPath();
        SccConnected[s] = bridge->AcquireConnection(path);
        if (SccConnected[s]) SccFlags[s] = bridge->CapabilitiesFor(path);
    }
    if (bridge && wasConnected && old && old != placeholder) bridge->ReleaseConnection(old->GetFullPath());
    // The old base folder goes back to its own time offset unless it stays
    // on the other side (sides being exchanged).
    if (old && old != placeholder && other != old) old->SetTimeOffset(-1);
    // The placeholder stands for an empty side and gets neither a time offset nor a subscription.
    if (container != placeholder) {
        container->SetTimeOffset(Criteria ? Criteria->GetTimeAdjust(side) : 0);
        Subscribe(side, container);
    }
    if (old && old != placeholder) Unsubscribe(side, old);
}

void TBaseFolderCompare::RepaintAll() {
    try {
        ForEachBuilt(this, [](TEntryCompare* pair) { pair->NotifyRepaint(); });
    } catch (...) {
    }
}

void TBaseFolderCompare::RefreshFilters(bool reapply) {
    FilterAnswersChanged();
    if (reapply) {
        if (Criteria) Criteria->UpdateNameFilters();
        // The listener is detached during the walk, so that re-filtering a large tree does not
        // send it a notice per pair; the repaint at the end covers them together.
        ICompareListener* listener = Listener;
        Listener = nullptr;
        try {
            ForEachBuilt(this, [this](TEntryCompare* pair) {
                if (pair != this) ApplySessionFilters(*pair);
            });
        } catch (...) {
            Listener = listener;
            throw;
        }
        if (ContentCompareWanted)
            if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Enqueue(this);
        Listener = listener;
    }
    RepaintAll();
}

void TBaseFolderCompare::RecompareAll() {
    FilterAnswersChanged(); // the criteria may treat archives otherwise now
    ForEachBuilt(this, [](TEntryCompare* pair) {
        if (!pair->IsFolderPair()) pair->Recompare();
    });
}

void TBaseFolderCompare::RecompareWithoutContent() {
    // Set before the walk, because the recompares in it have to see the flag already; it stays set
    // when the walk is done.
    ContentTestsSkipped = true;
    RecompareAll();
}

void TBaseFolderCompare::SwapSides() {
    if (Criteria) {
        // Exchanged before the walk, because TakeOverSide reads them for the root: with 10 left
        // and 0 right the criteria now hold 0 and 10, and the former left folder keeps its 10 on
        // the right.
        const int64_t left = Criteria->GetTimeAdjust(1);
        Criteria->SetTimeAdjust(1, Criteria->GetTimeAdjust(2));
        Criteria->SetTimeAdjust(2, left);
        Criteria->MarkModified(true);
    }
    ForEachBuilt(this, [this](TEntryCompare* pair) {
        if (pair->IsTFolderCompare()) {
            auto* folder = static_cast<TFolderCompare*>(pair);
            std::swap(folder->LastShownLeft, folder->LastShownRight);
            SwapCounters(folder->Counters);
            folder->LastNotifiedState = SwapCompareState(folder->LastNotifiedState);
            // The second byte of SortColumn is the side, the lowest byte stays as it is: 0x0203
            // becomes 0x0103. Any side other than 2 becomes 2.
            const int32_t sortSide = (folder->SortColumn >> 8) & 0xFF;
            folder->SortColumn = (folder->SortColumn & ~0xFF00) | ((sortSide == 2 ? 1 : 2) << 8);
            if (folder->selfBit_ >= 0) {
                // selfBit_ is a bit's index and not a mask, so it is turned into the mask, swapped
                // and searched for again; a negative index means no bit and is left alone.
                TCompareState bit = SwapCompareState(CompareStateBit(folder->selfBit_));
                for (int32_t b = 0; b < CompareStateBitCount; ++b)
                    if (bit == CompareStateBit(b)) folder->selfBit_ = b;
            }
            folder->DropChildIndex();
        }
        pair->State = SwapCompareState(pair->State);
        SwapCounters(pair->given_);
        if (pair == this) {
            // The root's sides are containers (the placeholder for a missing one).
            TContainer* left = BaseOf(GetEntry(1));
            TContainer* right = BaseOf(GetEntry(2));
            // Equal containers, such as the placeholder on both sides before anything is loaded,
            // leave nothing to take over.
            if (left != right) {
                // Each base folder stays on the other side: none loses its time offset.
                TakeOverSide(1, left, right, left);
                TakeOverSide(2, right, left, right);
                DropChildIndex();
            }
            // SwapEntries rather than SetEntry: the connections and subscriptions have been moved
            // above, and SetEntry would take them over again.
            SwapEntries();
        } else {
            pair->SwapEntries();
        }
        // Exchanges the lowest two bits with the two above them and keeps the upper four: 0xA6
        // becomes 0xA9.
        pair->LineFlags = static_cast<uint8_t>((pair->LineFlags & 0xF0) | ((pair->LineFlags & 0x03) << 2) |
                                               ((pair->LineFlags & 0x0C) >> 2));
        auto swapFlags = [](std::array<std::atomic<bool>, 2>& f) {
            const bool left = f[0];
            f[0] = f[1].load();
            f[1] = left;
        };
        swapFlags(pair->ExcludedByAttributes);
        swapFlags(pair->ExcludedByDate);
        swapFlags(pair->ExcludedBySize);
    });
}

// Climbs from the entry to the base folder through Parent, then walks the same way down the pairs.
// For base A and entry A/b/c.txt the chain is c.txt, b; b is taken from the back and followed, and
// c.txt as the last one goes to PairInFolder. The base folder itself gives the root, an entry
// outside it null.
TEntryCompare* TBaseFolderCompare::FindEntryCompare(TEntry* entry, int32_t side, int32_t kind) {
    if ((side != 1 && side != 2) || !entry) return nullptr;
    TEntry* base = GetEntry(side);
    if (!base || base == MissingSideContainer()) return nullptr;
    // The containers from the entry up to (not including) the base folder, the entry first.
    std::vector<TEntry*> chain;
    bool reached = false;
    for (TEntry* e = entry; e; e = e->Parent) {
        if (e == base) {
            reached = true;
            break;
        }
        chain.push_back(e);
    }
    if (!reached) return nullptr;
    if (chain.empty()) return this;

    const bool addMode = kind >= 2;
    TFolderCompare* current = this;
    while (!chain.empty()) {
        // A folder not built yet has no child pairs to search, so the change finds no pair and
        // ApplyChange drops it.
        if (!current->Built) return nullptr;
        TEntry* c = chain.back();
        chain.pop_back();
        if (chain.empty()) return PairInFolder(Criteria, current, c, side, addMode);
        // A folder on the way down.
        TEntryCompare* child = current->FindChildByEntry(side, c);
        if (!child) child = current->FindChildByFirstName(c->GetName());
        if (!child) return nullptr;
        // Nothing is created or completed on the way down, even in add mode; only the last step
        // may do that. The exceptions end in ApplyChange's log.
        if (!child->GetEntry(side)) {
            if (IsFolderContainer(c)) return nullptr;
            throw EZVException("FindEntryCompare in bad state 2");
        }
        if (!IsFolderContainer(c)) throw EZVException("FindEntryCompare in a bad state");
        if (!child->IsTFolderCompare()) return nullptr;
        current = static_cast<TFolderCompare*>(child);
    }
    return nullptr;
}

// Example: side 1 goes from a built folder with child x on the left only and child y on both
// sides. y stays as a right-only pair, x is freed, and the folder loses its left side last,
// staying in the tree if it has a right one.
void TBaseFolderCompare::ApplyRemoved(TEntryCompare* top, int32_t side) {
    IContentCompareQueue* queue = ContentCompareQueue();
    // The side goes from every pair below first, last child first; the
    // folders on the way down are kept in a list rather than on the stack.
    struct TLevel {
        TFolderCompare* folder;
        int32_t next;
    };
    std::vector<TLevel> down;
    // The pair loses the side; one left with no side leaves the tree.
    auto remove = [&](TEntryCompare* pair) {
        pair->SetEntry(side, nullptr);
        pair->Content = crUnknown;
        pair->NotifyDisplay(cnEntryRemoved, side);
        if (!pair->IsFolderPair()) pair->Recompare();
        if (pair->GetEntry(1) || pair->GetEntry(2)) return;
        // Both sides gone: the pair leaves the tree. FreePair takes it out of
        // the scan and the comparison queue, or leaves it to the comparison
        // that is working on it.
        FreePair(pair);
    };
    // Goes down into a built folder; false for any other pair.
    auto open = [&](TEntryCompare* pair) {
        if (!pair->IsTFolderCompare() || !static_cast<TFolderCompare*>(pair)->Built) return false;
        auto* folder = static_cast<TFolderCompare*>(pair);
        down.push_back({folder, folder->GetChildCount() - 1});
        return true;
    };
    if (!open(top)) {
        remove(top);
        return;
    }
    while (!down.empty()) {
        TLevel& level = down.back();
        if (level.next >= 0) {
            // Counted down before the child is handled: freeing child k leaves the lower indexes
            // valid, and open may grow the list, after which level must not be used. The check
            // below covers children that went meanwhile.
            const int32_t k = level.next--;
            if (k >= level.folder->GetChildCount()) continue;
            TEntryCompare* child = level.folder->Children[static_cast<size_t>(k)];
            if (queue) queue->Remove(child);
            if (child->GetEntry(side) && !open(child)) remove(child);
            continue;
        }
        TFolderCompare* done = level.folder;
        down.pop_back();
        remove(done);
    }
}

// A failing notice is logged here and does not reach the notifier. Renames call this method again
// for their two halves.
void TBaseFolderCompare::ApplyChange(TEntry* entry, TEntryChangeKind kind, int32_t side) {
    try {
        TEntryCompare* pair = FindEntryCompare(entry, side, kind);
        if (!pair) return;
        switch (kind) {
        case ecRemoved:
            // The pair may be freed here: nothing touches it afterwards.
            if (pair != this) ApplyRemoved(pair, side);
            return;
        case ecAdded:
            pair->Content = crUnknown;
            if (pair == this) return;
            ApplyAdded(pair, entry, side);
            return;
        case ecContent:
        case ecAttributes:
        case ecModifiedTime: {
            // An archive passes as a file although it is also a container; the children's refresh
            // below relies on that.
            if (!(entry->GetKind() & ekFile)) {
                pair->NotifyRepaint();
                return;
            }
            const TCompareState old = pair->State;
            // Changed attributes leave the bytes alone, so the content result survives them, and
            // the pair is recompared only if the criteria compare attributes.
            if (kind != ecAttributes) pair->Content = crUnknown;
            if (!pair->IsFolderPair() &&
                (kind != ecAttributes || (Criteria && Criteria->ComparedAttributes() != 0)))
                pair->Recompare();
            if (pair->State == old) pair->NotifyDisplay(static_cast<TCompareNotice>(kind), 0);
            // Filters run again only when the changed property can alter their answer: the time
            // with a cutoff, the attributes with an attribute filter, the content without
            // condition.
            if (Criteria && (kind == ecContent || (kind == ecModifiedTime && Criteria->UseCutoff()) ||
                             (kind == ecAttributes &&
                              (Criteria->IncludeAttributes() != 0 || Criteria->ExcludeAttributes() != 0))))
                ApplySessionFilters(*pair);
            if (entry->IsContainer() && entry->HasCache(cfChildren))
                if (ISessionServices* services = SessionServices()) services->RefreshEntry(pair);
            break;
        }
        case ecRenamed: {
            // The removal may free the pair and let go of the entry, which the following addition
            // still needs.
            TEntryRef hold(entry);
            ApplySessionFilters(*pair);
            const bool backup = !entry->IsContainer() && IsBackupName(entry->GetName());
            const bool wasBackup = backupRename_;
            if (backup) backupRename_ = true;
            try {
                ApplyChange(entry, ecRemoved, side);
                ApplyChange(entry, ecAdded, side);
            } catch (...) {
                backupRename_ = wasBackup;
                throw;
            }
            backupRename_ = wasBackup;
            // Returns without the common Requeue: the pair may be gone, and the addition has
            // queued its own.
            return;
        }
        case ecInfo: {
            if (pair->IsFolderPair()) return;
            const TCompareState old = pair->State;
            pair->Recompare();
            if (pair->State == old) pair->NotifyDisplay(cnRepaint, 0);
            break;
        }
        default:
            return;
        }

        Requeue(pair, entry, kind);
    } catch (const std::exception& e) {
        LogException(e, 1);
    }
}

void TBaseFolderCompare::Requeue(TEntryCompare* pair, TEntry* entry, TEntryChangeKind kind) {
    // Content reset and re-queue.
    const bool timeKnown = (kind == ecAdded || kind == ecContent || kind == ecModifiedTime || kind == ecInfo) &&
                           !IsFileTimeZero(entry->GetModifiedTime());
    if (timeKnown || IsFileTimeZero(entry->GetModifiedTime())) pair->Content = crUnknown;
    if (timeKnown && ContentCompareWanted && !pair->IsFolderPair() && pair->GetEntry(1) && pair->GetEntry(2) &&
        !backupRename_)
        if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Enqueue(pair);
}

void TBaseFolderCompare::ApplyAdded(TEntryCompare* top, TEntry* entry, int32_t side) {
    // A folder that arrived whole brings its entries: each is added below
    // its folder's pair, last first, depth first, with the folders on the
    // way down kept in a list rather than on the stack.
    struct TLevel {
        TFolderCompare* folder;
        TEntry* entry;
        TFolderListing children;
    };
    std::vector<TLevel> down;
    // The pair shows its new side; a built folder is gone into.
    auto add = [&](TEntryCompare* pair, TEntry* added) {
        if (!pair->IsFolderPair()) {
            pair->NotifyDisplay(cnEntryAdded, side);
            pair->Recompare();
            Requeue(pair, added, ecAdded);
            return;
        }
        auto* folder = static_cast<TFolderCompare*>(pair);
        pair->NotifyDisplay(cnEntryAdded, side);
        // A built folder gets its second notice only when its level is finished in the loop below,
        // after its entries are in. One not built yet has no level and is left to the background
        // scan, if that is on.
        if (folder->Built) {
            if (added->IsContainer()) {
                down.push_back({folder, added, TFolderListing(nullptr, added->AsContainer()->ReferencedChildren())});
                return;
            }
        } else if (ISessionServices* services = SessionServices(); services && services->AutoScanning()) {
            services->QueueForScan(folder);
        }
        pair->NotifyDisplay(cnEntryAdded, side);
        Requeue(pair, added, ecAdded);
    };
    add(top, entry);
    while (!down.empty()) {
        TLevel& level = down.back();
        if (!level.children.Children.empty()) {
            const TFolderListing one(level.children.TakeNext(), {});
            // Copied out of level, because add may push a new level and move the list's elements.
            TFolderCompare* folder = level.folder;
            // Each entry on its own, as its own notice would be: one that
            // fails is logged and the others still come.
            try {
                if (TEntryCompare* pair = PairInFolder(Criteria, folder, one.Folder, side, true)) {
                    pair->Content = crUnknown;
                    add(pair, one.Folder);
                }
            } catch (const std::exception& e) {
                LogException(e, 1);
            }
            continue;
        }
        TFolderCompare* folder = level.folder;
        TEntry* added = level.entry;
        down.pop_back();
        try {
            folder->NotifyDisplay(cnEntryAdded, side);
            Requeue(folder, added, ecAdded);
        } catch (const std::exception& e) {
            LogException(e, 1);
        }
    }
}
