// The pair classes: names and sort keys, file pairs, holding pairs, and
// folder pairs with their children and look-ups.
#include "sesCompare.h"

#include "sesRoot.h"
#include "sesScriptText.h"
#include "zvDispatcher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

// ---- Names and sort keys ---------------------------------------------------------------------

std::string StripExtension(const std::string& name) {
    // The search runs from the right, so "a.tar.gz" loses just ".gz" and "name." becomes "name". A
    // dot at position 0 belongs to the name itself: ".profile" stays whole rather than turning
    // into an empty key.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Just files lose their extension under ccIgnoreExtension. A folder keeps its full name, so "v1.2"
// and "v1.3" do not fall together as "v1". A missing entry gives an empty key.
std::string PairingKey(TCompareCriteria* criteria, TEntry* entry) {
    if (!entry) return {};
    if (criteria && criteria->HasCriterion(ccIgnoreExtension) && !IsFolderContainer(entry))
        return StripExtension(entry->GetName());
    return entry->GetName();
}

int32_t CompareEntryNames(TCompareCriteria* criteria, TEntry* a, TEntry* b) {
    const int c = CompareFileNames(PairingKey(criteria, a), PairingKey(criteria, b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

// Taken while a side's entry is swapped and while another thread takes its
// reference to it, so that the pair's reference cannot be dropped between
// that thread's read and its AddRef. Shared by address: a pair has no room
// for a lock of its own.
std::mutex& EntrySwapLock(const TEntryCompare* pair) {
    static std::array<std::mutex, 64> locks;
    // Different pairs can land on the same one of the 64 locks. Code that holds one must therefore
    // not ask for another pair's lock: taking the same std::mutex twice on one thread can hang it.
    return locks[AddressStripe(pair, locks.size())];
}

int32_t Sign(int64_t v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// The bits are tested in order, so 0x80 outranks 2 and 2 outranks 1: 0x83 ranks 0, 3 ranks 1 and 1
// ranks 2. A missing entry ranks 3, the same as one with none of these bits set.
int32_t SccRank(TEntry* e) {
    const int16_t s = e ? e->SccStatus.load() : 0;
    if (s & 0x80) return 0;
    if (s & 2) return 1;
    if (s & 1) return 2;
    return 3;
}

// The dot is part of the result, "a.txt" giving ".txt". Unlike StripExtension, a leading dot
// counts here: ".profile" is all extension when sorting. A name without a dot gives an empty
// string and sorts with the others that have none.
std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

} // namespace

// The key packs three bytes: the lowest picks the column, the next the side to read, the third
// reverses the order when it is not zero. 0x010205 thus sorts by size on side 2, backwards. The
// result must stay a strict order, since std::sort and the search in InsertChild both rely on it.
int32_t CompareChildren(TEntryCompare* a, TEntryCompare* b, int32_t key) {
    if (a == b) return 0;
    const bool fileA = a->IsFilePair();
    const bool fileB = b->IsFilePair();
    // Folder pairs come before file pairs. This returns ahead of the reversal at the end, so they
    // stay on top in both directions.
    if (fileA != fileB) return fileA ? 1 : -1;
    const int32_t side = ((key >> 8) & 0xFF) == 2 ? 2 : 1;
    const int32_t other = 3 - side;
    // A pair that lacks the wanted side is placed by the entry it does have, so it sorts among the
    // others instead of forming a group of its own.
    TEntry* ea = a->GetEntry(side) ? a->GetEntry(side) : a->GetEntry(other);
    TEntry* eb = b->GetEntry(side) ? b->GetEntry(side) : b->GetEntry(other);
    int32_t c = 0;
    if (ea && eb) {
        switch (key & 0xFF) {
        case 2:
            c = Sign(CompareFileNames(ExtensionOf(ea->GetName()), ExtensionOf(eb->GetName())));
            break;
        case 3:
            c = Sign(SccRank(ea) - SccRank(eb));
            break;
        case 4:
            c = CompareVersions(ea->GetVersion(), eb->GetVersion());
            break;
        case 5: {
            // Unknown sizes form one group before the known ones, so the
            // order stays transitive.
            const int64_t sa = ea->GetSize();
            const int64_t sb = eb->GetSize();
            const bool ka = sa != SizeNotAvailable;
            const bool kb = sb != SizeNotAvailable;
            c = ka != kb ? (ka ? 1 : -1) : (ka ? Sign(sa - sb) : 0);
            break;
        }
        case 6: {
            const uint32_t ca = ea->GetCRC();
            const uint32_t cb = eb->GetCRC();
            // Compared rather than subtracted: unsigned values wrap, and 1 - 2 would come out as a
            // huge positive number.
            c = ca < cb ? -1 : ca > cb ? 1 : 0;
            break;
        }
        case 7: {
            const int64_t ta = static_cast<int64_t>(FileTimeToUInt64(ea->GetModifiedTime()));
            const int64_t tb = static_cast<int64_t>(FileTimeToUInt64(eb->GetModifiedTime()));
            c = ta < tb ? -1 : ta > tb ? 1 : 0;
            break;
        }
        case 8: {
            const uint32_t xa = ea->GetAttributes();
            const uint32_t xb = eb->GetAttributes();
            c = xa < xb ? -1 : xa > xb ? 1 : 0;
            break;
        }
        default:
            break;
        }
    }
    // Ties go by name, then by the exact bytes of the names, then by the
    // sides present, so no two different pairs compare equal.
    const std::string na = ea ? ea->GetName() : std::string();
    const std::string nb = eb ? eb->GetName() : std::string();
    if (c == 0) c = Sign(CompareFileNames(na, nb));
    if (c == 0) c = Sign(na.compare(nb));
    if (c == 0) {
        const int32_t pa = (a->GetEntry(1) ? 1 : 0) | (a->GetEntry(2) ? 2 : 0);
        const int32_t pb = (b->GetEntry(1) ? 1 : 0) | (b->GetEntry(2) ? 2 : 0);
        c = Sign(pa - pb);
    }
    // Two pairs with identical names and the same sides are told apart by address. std::less
    // guarantees a total order over unrelated pointers, which a bare < does not.
    if (c == 0) c = std::less<TEntryCompare*>()(a, b) ? -1 : 1;
    // Reversed after the tie-breaks, so those turn round as well and the descending order is the
    // exact mirror of the ascending one within files and within folders.
    if ((key >> 16) & 0xFF) c = -c;
    return c;
}

// ---- TEntryCompare ------------------------------------------------------------------------------

TEntryCompare::TEntryCompare(TFolderCompare* parent, TEntry* left, TEntry* right, bool isFolder)
    : Parent(parent), isFolder_(isFolder) {
    // Set before the first StoreEntry, which then skips the swap lock. Attach clears it once the
    // pair stands in its parent.
    Constructing = true;
    StoreEntry(1, left);
    StoreEntry(2, right);
}

// A failure in Attach goes through FreePair rather than a plain delete: by then the pair may
// already be in the parent's list and counters, and both have to let go of it.
TEntryCompare* TEntryCompare::Create(TFolderCompare* parent, TEntry* left, TEntry* right) {
    auto* pair = new TEntryCompare(parent, left, right, false);
    try {
        pair->Attach();
    } catch (...) {
        FreePair(pair);
        throw;
    }
    return pair;
}

void TEntryCompare::Attach() {
    if (Parent) {
        // The filter answers must be in place before PropagateUp, which counts the pair in its
        // parent by them. A parent that is not yet Built gets the counts but no insertion into
        // Children from here.
        ApplySessionFilters(*this);
        if (Parent->Built) Parent->InsertChild(this);
        PropagateUp();
    }
    Constructing = false;
}

TEntryCompare::~TEntryCompare() {
    // A pair freed without FreePair (the root, a pair made on its own) must
    // not stay queued either.
    try {
        if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Remove(this);
    } catch (...) {
    }
    for (auto& e : entries_) {
        // The slot is emptied before the release, so the pair's reference is given up once. A
        // throw is swallowed, as it must not leave a destructor, and the second side is still
        // released after a failure on the first.
        TEntry* entry = e.exchange(nullptr);
        try {
            if (entry) entry->Release();
        } catch (...) {
        }
    }
}

void TEntryCompare::StoreEntry(int32_t side, TEntry* entry) {
    if (side != 1 && side != 2) return;
    // The new entry gains its reference before the old one loses its own. Storing the entry that
    // is already there therefore cannot drop its last reference in between.
    if (entry) entry->AddRef();
    auto& slot = entries_[static_cast<size_t>(side - 1)];
    TEntry* old = nullptr;
    if (Constructing.load()) {
        // No other thread can see the pair yet.
        old = slot.exchange(entry);
    } else {
        std::lock_guard g(EntrySwapLock(this));
        old = slot.exchange(entry);
    }
    // Released after the lock is let go. A thread in HoldEntry has either taken its own reference
    // before the exchange or sees the new entry, so nobody is left with a bare pointer to the old
    // one.
    if (old) old->Release();
}

void TEntryCompare::SwapEntries() {
    // Both under the one lock: a thread holding a side sees the pair before
    // or after the exchange, never one entry on both sides.
    std::lock_guard g(EntrySwapLock(this));
    // The references travel with the entries, so no count changes. The parent's child index still
    // files both entries under their former sides, so DropChildIndex has to come before the next
    // look-up.
    TEntry* left = entries_[0].load();
    entries_[0] = entries_[1].load();
    entries_[1] = left;
}

void TEntryCompare::SetEntry(int32_t side, TEntry* entry) {
    if (side != 1 && side != 2) return;
    if (GetEntry(side) == entry) return;
    // The index forgets the pair while the old entry is still referenced, and files it again after
    // the store, because IndexAdd reads entries and names from the pair. A pair still under
    // construction is left to InsertChild or AppendChild.
    const bool indexed = Parent && Parent->index_ && !Constructing;
    if (indexed) Parent->IndexRemove(this);
    StoreEntry(side, entry);
    if (indexed) Parent->IndexAdd(this);
    // A side of another kind may make a folder pair a file pair. Kept answers
    // go stale after the change, so none taken meanwhile outlives it.
    if (!Constructing) FilterAnswersChanged();
    // A pair that has just lost both sides has nothing left to judge by date, size or attributes,
    // so the filters are not run on it.
    if (!Constructing && (GetEntry(1) || GetEntry(2))) ApplySessionFilters(*this);
}

// The pointer comes without a reference, so it is good for reading the entry just as long as
// nobody can replace that side. Threads other than the main one use HoldEntry for that.
TEntry* TEntryCompare::GetEntry(int32_t side) {
    if (side != 1 && side != 2) return nullptr;
    return entries_[static_cast<size_t>(side - 1)].load();
}

TEntryRef TEntryCompare::HoldEntry(int32_t side) {
    if (side != 1 && side != 2) return TEntryRef();
    std::lock_guard g(EntrySwapLock(this));
    // The reference is built while the lock is still held, since the return value is made before
    // the guard is destroyed. Without that, the entry could be released between the load and the
    // AddRef.
    return TEntryRef(entries_[static_cast<size_t>(side - 1)].load());
}

std::string TEntryCompare::GetName() {
    if (!IsMainThread()) {
        // Operation threads name pairs in their messages: they hold what they read.
        for (int32_t side = 1; side <= 2; ++side)
            if (const TEntryRef e = HoldEntry(side)) return e->GetName();
        return {};
    }
    // The left name wins where both exist: a pair of "a.txt" and "A.TXT" is called "a.txt".
    // FindChildByFirstName looks pairs up by the same rule.
    if (TEntry* e = GetEntry(1)) return e->GetName();
    if (TEntry* e = GetEntry(2)) return e->GetName();
    return {};
}

TFilterPair* TEntryCompare::GetFilterParent() {
    return Parent;
}

// Each folder keeps its top pair, so no walk up the tree is needed and other threads can ask. A
// file pair asks its parent, and without one it is its own top. When a subtree is cut loose but
// lives on, BecomeTop has to refresh the kept values.
TEntryCompare* TEntryCompare::TopPair() {
    if (isFolder_) return static_cast<TFolderCompare*>(this)->top_.load(std::memory_order_acquire);
    TFolderCompare* parent = Parent;
    return parent ? parent->top_.load(std::memory_order_acquire) : this;
}

// The cast holds only because IsComparisonRoot was asked first. A pair made on its own, or a
// subtree cut loose, has no comparison root and gives nullptr, which callers must expect.
TBaseFolderCompare* TEntryCompare::Root() {
    TEntryCompare* top = TopPair();
    return top->IsComparisonRoot() ? static_cast<TBaseFolderCompare*>(top) : nullptr;
}

// The pair's own comparison comes first, the session's criteria are the fallback. Both can be
// missing, so the result may be nullptr.
TCompareCriteria* TEntryCompare::GetCriteria() {
    if (TBaseFolderCompare* root = Root()) return root->Criteria;
    ISessionServices* services = SessionServices();
    return services ? services->SessionCriteria() : nullptr;
}

std::string TEntryCompare::GetRelativePath(int32_t side) {
    // 3 stands for whichever side is there, the left one first.
    if (side == 3) side = GetEntry(1) ? 1 : 2;
    // Operation threads ask too: both entries are held while read.
    const TEntryRef entry = HoldEntry(side);
    if (!entry) return {};
    if (!Parent) return entry->GetName();
    const TEntryRef base = TopPair()->HoldEntry(side);
    if (!base) return entry->GetName();
    const std::string basePath = base->GetFullPath();
    const std::string full = entry->GetFullPath();
    // The base path is cut off together with its separator. With base "/home/a" and entry
    // "/home/a/sub/x.txt" the cut is 7 + 1 = 8 and leaves "sub/x.txt". A base such as "C:\"
    // already ends in a separator, so nothing is added. The entry that is the base itself gives an
    // empty path.
    size_t cut = basePath.size();
    if (basePath.empty() || (basePath.back() != '/' && basePath.back() != '\\')) ++cut;
    return cut >= full.size() ? std::string() : StripTrailingSeparator(full.substr(cut));
}

int32_t TEntryCompare::GetDepth() {
    // The parent's level, not one more: children of the root have depth 0, the same as the root.
    return Parent ? Parent->Level : 0;
}

// When archives count as folders the class of the pair decides. Otherwise the entries do, and one
// without ekFile is enough for false, so a TFolderCompare holding two archives answers true. That
// is why casts to TFolderCompare are guarded by isFolder_ and never by this answer. A pair without
// entries also counts as a file pair in this second case.
bool TEntryCompare::IsFilePair() {
    TCompareCriteria* criteria = GetCriteria();
    if (criteria && criteria->ArchivesAsFolders()) return !isFolder_;
    // Operation and build threads ask too: they hold what they read.
    const bool main = IsMainThread();
    for (int32_t side = 1; side <= 2; ++side) {
        const TEntryRef held = main ? TEntryRef() : HoldEntry(side);
        TEntry* e = main ? GetEntry(side) : held.get();
        if (e && !(e->GetKind() & ekFile)) return false;
    }
    return true;
}

bool TEntryCompare::IsFolderPair() {
    return false;
}

// The argument is a mask of sides. For 3 both sides have to be filtered: a pair whose left file is
// excluded by date but whose right file is not stays in. A name that is not included filters both
// sides at once, and a value outside 1 to 3 counts as filtered.
bool TEntryCompare::IsFiltered(int32_t sides) {
    auto sideFiltered = [&](size_t s) {
        return !NameIncluded || ExcludedByAttributes[s] || ExcludedByDate[s] || ExcludedBySize[s];
    };
    switch (sides) {
    case 1:
        return sideFiltered(0);
    case 2:
        return sideFiltered(1);
    case 3:
        return sideFiltered(0) && sideFiltered(1);
    default:
        return true;
    }
}

// Gives the state from what is already known, without reading file contents. Version, timestamp,
// size and attributes are asked in that order and the first difference decides; a content result,
// where there is one, is then merged in. A missing side or the same entry on both sides settles it
// at the start.
TCompareState TEntryCompare::QuickTest(TCompareCriteria* criteria) {
    TEntry* left = GetEntry(1);
    TEntry* right = GetEntry(2);
    if (!left && !right) return csNone;
    if (!left) return csRightOnly;
    if (!right) return csLeftOnly;
    if (left == right) return csExact;

    const FILETIME lt = left->GetModifiedTime();
    const FILETIME rt = right->GetModifiedTime();
    // Without both times nothing below is decided, whichever criteria are set: the pair stays
    // pending.
    if (IsFileTimeZero(lt) || IsFileTimeZero(rt)) return csPending;

    auto has = [&](int32_t c) { return criteria && criteria->HasCriterion(c); };
    auto onFTP = [](TEntry* e) { return e->Parent && (e->Parent->GetCapabilities() & capFTP); };
    TTimestampCriteria tc;
    if (criteria) tc = criteria->TimestampCriteria();
    const int32_t t = CompareTimestamps(criteria ? &tc : nullptr, lt, rt, onFTP(left) || onFTP(right));
    const int32_t v = has(ccVersion) ? CompareVersions(left->GetVersion(), right->GetVersion()) : 0;

    TCompareState state = csExact;
    // A version difference outranks the time: a left file with the higher version but the older
    // date is still csLeftNewer. Equal versions fall through to the timestamp test.
    if (v != 0) {
        state = v > 0 ? csLeftNewer : csLeftOlder;
    } else if (has(ccTimestamp) && t != 0) {
        state = t > 0 ? csLeftNewer : csLeftOlder;
    } else if (has(ccSizeAlone) && left->GetSize() != right->GetSize()) {
        state = csDifferent;
    } else {
        // Just the attribute bits chosen in the criteria count. Without criteria the mask is 0,
        // both sides give 0 and no attribute can make a difference.
        const uint32_t mask = criteria ? static_cast<uint32_t>(criteria->ComparedAttributes()) : 0u;
        if ((left->GetAttributes() & mask) != (right->GetAttributes() & mask)) state = csDifferent;
    }

    const TContentResult content = Content.load();
    // Values from crDifferent upwards are treated as verdicts, lower ones as none yet. A verdict
    // already reached counts even when no content criterion is set, as after a comparison asked
    // for by hand.
    if (!(has(ccCRC) || has(ccBinary) || has(ccRulesBased) || content >= crDifferent)) return state;
    if (content < crDifferent) {
        TBaseFolderCompare* root = Root();
        // With a content criterion and no verdict the pair waits as csPending. Where the root
        // skips content tests nothing would end that wait, so the quick state stands, unless this
        // pair was asked for in particular.
        const bool skipped = root && root->ContentTestsSkipped.load() && !ContentCompareWanted.load();
        return skipped ? state : csPending;
    }
    const bool similarAreExact = GetPairSettings().SimilarAreExact;
    // Equal content overrides the rest: a left file with a newer date but the same bytes becomes
    // csExact. Under ccComplexCompare this is passed over and the pair stays csLeftNewer.
    if (!has(ccComplexCompare) && content == crSame) return csExact;
    if (similarAreExact && content == crSimilar &&
        (state == csDifferent || state == csLeftNewer || state == csLeftOlder))
        return csExact;
    // Differing content changes only a state that said equal. csLeftNewer or csLeftOlder is kept,
    // as it already tells of a difference and says which side leads.
    if ((content == crDifferent || (content == crSimilar && !similarAreExact)) && state == csExact)
        return csDifferent;
    return state;
}

void TEntryCompare::UpdateState(bool notify) {
    try {
        TCompareCriteria* criteria = GetCriteria();
        const TCompareState old = State.load();
        const TCompareState state = QuickTest(criteria);
        // Stored before any PropagateUp below, because Contribution reads it to work out what the
        // parent is owed.
        State = state;
        withdrawn_ = false;
        if (isFolder_) {
            // A folder pair that is a file pair counts itself: its counters mirror its state.
            auto* folder = static_cast<TFolderCompare*>(this);
            for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
                folder->SetCounter(bit, (state & CompareStateBit(bit)) ? 1 : 0);
            folder->selfBit_ = -1;
        }
        if (IsFiltered(3)) {
            // Nothing of a filtered pair is counted; a stale count goes.
            PropagateUp();
            CountAfresh = false;
            return;
        }
        // An unchanged state still passes its counts up, since a filter may have changed what the
        // parent should hold, but the display is not told. CountAfresh forces the full way round
        // for a pair that has just come back through the filter.
        if (state == old && !CountAfresh && notify) {
            PropagateUp();
            return;
        }
        CountAfresh = false;
        // Must directly precede NotifyChain on the same thread: it records how far up the counters
        // changed, and NotifyChain uses that record to end its walk there.
        PropagateUp();
        if (notify) {
            NotifyChain();
        } else if (TBaseFolderCompare* root = Root()) {
            // Without a notice just the rows already on screen are marked, the pair's own and
            // those of its ancestors. A RowIndex of -1 means the pair has no row.
            if (root->Listener && !root->Resetting)
                for (TEntryCompare* p = this; p && p->Parent; p = p->Parent)
                    if (p->RowIndex != -1) root->Listener->InvalidateRow(p->RowIndex);
        }
    } catch (...) {
    }
}

// csNone sets no state bit, so the ancestors lose this pair's state but still count it as included
// unless the filter takes it out.
void TEntryCompare::ClearState() {
    try {
        State = csNone;
        PropagateUp();
        NotifyChain();
    } catch (...) {
    }
}

void TEntryCompare::NotifyDisplay(TCompareNotice kind, int32_t argument) {
    try {
        TBaseFolderCompare* root = Root();
        if (!root || root->Resetting || !root->Listener) return;
        // The listener gets a repaint as a state change. The two kinds differ only on the way
        // here: the folder version drops a state change that shows nothing new but lets a repaint
        // through.
        root->Listener->CompareChanged(this, kind == cnRepaint ? cnStateChanged : kind, argument);
    } catch (...) {
    }
}

// Acts just on a pair that is Busy. A CompareCancel that is not zero ends the read loops at their
// next check, and containers are told to abort as well, since a load inside them does not look at
// this flag here.
void TEntryCompare::CancelLoad() {
    if (!Busy) return;
    CompareCancel = -1;
    Cancelled = true;
    for (int32_t side = 1; side <= 2; ++side)
        if (TEntry* e = GetEntry(side); e && e->IsContainer()) e->AsContainer()->Abort();
}





void TEntryCompare::FilterStateChanged(bool filteredOut) {
    // Outdated first, so that whatever follows asks the filters anew instead of reading a kept
    // answer.
    FilterAnswersChanged();
    if (filteredOut) {
        ClearState();
    } else {
        // The state may well come out as before. Without this flag UpdateState would then return
        // early and the display would not learn that the pair is back.
        CountAfresh = true;
        Recompare();
    }
    PropagateUp();
}

// Runs on the main thread, before the reading. When there is nothing to compare it leaves
// job.Right null, which is how CompareContents knows to stop. Otherwise the job takes its own
// references, so the entries survive the reading even if the pair's sides are replaced meanwhile;
// FinishCompare gives them back.
void TEntryCompare::PrepareCompare(TContentCompareJob& job) {
    TEntry* left = GetEntry(1);
    TEntry* right = GetEntry(2);
    if (!right || (!left && !PluginScriptText()) || left == right || IsFolderPair()) return;
    if (left) left->AddRef();
    right->AddRef();
    job.Left = left;
    job.Right = right;
    job.OldState = State;
    Content = crComparing;
    // Forgetting the last state shown makes the folder's NotifyDisplay pass the next notice on
    // even when the state itself is the same.
    if (isFolder_) static_cast<TFolderCompare*>(this)->LastNotifiedState = csNone;
    NotifyState();
    // Cleared before Busy is set. CancelLoad ignores a pair that is not busy, so this cannot wipe
    // out a request made for the comparison now starting.
    CompareCancel = 0;
    Busy = true;
}

void TEntryCompare::FinishCompare(TContentCompareJob& job) {
    Busy = false;
    CompareCancel = 0;
    Cancelled = false;
    // The result belongs to the two entries that were read. If either side was replaced during the
    // reading, it says nothing about the present pair and is dropped.
    Content = (GetEntry(1) == job.Left && GetEntry(2) == job.Right) ? job.Result : crUnknown;
    if (isFolder_) static_cast<TFolderCompare*>(this)->LastNotifiedState = csNone;
    Recompare();
    // An unchanged state may pass without a notice, which would leave the pair shown as still
    // being compared.
    if (State.load() == job.OldState) NotifyRepaint();
    if (job.Left) job.Left->Release();
    if (job.Right) job.Right->Release();
    job.Left = job.Right = nullptr;
}

// Meant for a worker thread: the reading happens here, while the pair's state is touched on the
// main thread, in PrepareCompare before and FinishCompare after. A throw from the reading is
// passed on once the pair has been put back in order.
void TEntryCompare::CompareContents(TContentCompareMode mode, std::atomic<int32_t>* itemPercent,
                                    const std::atomic<bool>* stop, TCompareOutcome* outcome) {
    TEntry* left = GetEntry(1);
    TEntry* right = GetEntry(2);
    if (!right || (!left && !PluginScriptText())) return;
    if (left == right) {
        Content = crSame;
        return;
    }
    if (mode == cmByCriteria) {
        TCompareCriteria* criteria = nullptr;
        // The criteria are looked up on the main thread, and this thread waits for the answer.
        RunOnMainThreadAndWait([&] { criteria = GetCriteria(); });
        if (!criteria) return;
        // With several content criteria set, the first in this order is used: CRC, then binary,
        // then rules. With none there is nothing to compare and the pair is left as it was.
        if (criteria->HasCriterion(ccCRC))
            mode = cmCRC;
        else if (criteria->HasCriterion(ccBinary))
            mode = cmBinary;
        else if (criteria->HasCriterion(ccRulesBased))
            mode = cmRulesBased;
        else
            return;
    }
    TContentCompareJob job;
    // Points at a local of this call, so each way out below has to clear it before the job goes
    // out of scope.
    Job = &job;
    RunOnMainThreadAndWait([&] { PrepareCompare(job); });
    if (!job.Right) {
        Job = nullptr;
        return;
    }
    // Preparing cleared the pair's cancel: a stop asked meanwhile is applied again.
    if (stop && stop->load()) CompareCancel = -1;
    try {
        TCompareControl control;
        control.Cancel = &CompareCancel;
        control.ItemPercent = itemPercent;
        control.Outcome = outcome;
        job.Result = CompareFileContents(job.Left, job.Right, mode, control);
    } catch (...) {
        job.Result = crUnknown;
        // Finishing is needed after a failure too: it ends Busy and releases the job's two
        // references. Skipping it would leave the pair busy for good.
        RunOnMainThreadAndWait([&] { FinishCompare(job); });
        Job = nullptr;
        throw;
    }
    RunOnMainThreadAndWait([&] { FinishCompare(job); });
    Job = nullptr;
}

// Takes a pair out of a living parent and then frees it, or leaves that to whoever still uses it.
// The pair must not be touched after this call, as it may already be gone.
void FreePair(TEntryCompare* pair) {
    if (!pair) return;
    TFolderCompare* parent = pair->Parent;
    // A parent being emptied as a whole resets its counters and its list itself, so the work for a
    // single child is skipped.
    if (parent && !pair->parentClearing_) {
        TBaseFolderCompare* root = pair->Root();
        // Told while the pair still has its parent and its place in the list, so the listener can
        // find its row.
        if (root && !root->Resetting && root->Listener) root->Listener->PairLeaving(pair);
        // A freeing pair contributes zero everywhere, so the PropagateUp that follows subtracts
        // from the ancestors just what the pair gave them earlier.
        pair->freeing_ = true;
        pair->PropagateUp();
        // A pair whose creation failed may never have been put into Children. The slot is checked
        // so that no other child is removed in its place.
        if (pair->Index >= 0 && pair->Index < parent->GetChildCount() &&
            parent->Children[pair->Index] == pair)
            parent->RemoveChild(pair);
    }
    if (TFolderCompare::LeaveTree(pair)) FreeWhenReleased(pair);
}

// Cuts the pair off from parent, scan and comparison queue. True means the caller may go on to
// free it; false means a comparison is still running on it and the queue frees it afterwards.
bool TFolderCompare::LeaveTree(TEntryCompare* pair) {
    pair->Parent = nullptr;
    // Detached from here on, whoever frees it in the end.
    pair->freeing_ = true;
    if (pair->isFolder_)
        if (ISessionServices* services = SessionServices())
            services->RemoveFromScan(static_cast<TFolderCompare*>(pair));
    if (IContentCompareQueue* queue = ContentCompareQueue()) {
        queue->Remove(pair);
        // The queue hands it to FreeWhenReleased when its comparison ends.
        if (queue->FreeWhenDone(pair)) {
            // The pair outlives its old tree for a while. The folders below it still name the old
            // top, which may be gone sooner, so this folder becomes their top.
            if (pair->isFolder_) BecomeTop(static_cast<TFolderCompare*>(pair));
            return false;
        }
    }
    return true;
}

void TFolderCompare::BecomeTop(TFolderCompare* folder) {
    // A list instead of recursion keeps a deep tree off the stack. File pairs need no visit, since
    // they ask their parent for the top.
    std::vector<TFolderCompare*> pending{folder};
    while (!pending.empty()) {
        TFolderCompare* f = pending.back();
        pending.pop_back();
        f->top_.store(folder, std::memory_order_release);
        for (TEntryCompare* child : f->Children)
            if (child->isFolder_) pending.push_back(static_cast<TFolderCompare*>(child));
    }
}

// ---- Holding pairs ---------------------------------------------------------------------------------

namespace {

// Holds counts the HoldPair calls not yet released. FreeOnRelease is set once somebody wanted to
// free the pair meanwhile, and passes that duty to the last release.
struct THoldState {
    int32_t Holds = 0;
    bool FreeOnRelease = false;
};

// Only held pairs have an entry, so pairs carry nothing for this.
std::mutex gHoldLock;
std::unordered_map<TEntryCompare*, THoldState> gHolds;

// The last hold may be released on any thread, but pairs are deleted on the main one, so elsewhere
// the work is posted there.
void FreeOnMainThread(TEntryCompare* pair) {
    if (IsMainThread())
        FreeWhenReleased(pair);
    else
        PostToMainThread([pair] { FreeWhenReleased(pair); });
}

// True when the pair is held: the last hold frees it.
bool FreedByLastHold(TEntryCompare* pair) {
    std::lock_guard g(gHoldLock);
    auto it = gHolds.find(pair);
    if (it == gHolds.end()) return false;
    it->second.FreeOnRelease = true;
    return true;
}

} // namespace

void HoldPair(TEntryCompare* pair) {
    if (!pair) return;
    std::lock_guard g(gHoldLock);
    // The first hold creates the entry with a count of 0, so it ends at 1. The pair must still be
    // alive at this point: a hold delays the freeing but cannot undo it.
    ++gHolds[pair].Holds;
}

void ReleasePair(TEntryCompare* pair) {
    if (!pair) return;
    {
        std::lock_guard g(gHoldLock);
        auto it = gHolds.find(pair);
        // A release without a matching hold is ignored.
        if (it == gHolds.end()) return;
        if (--it->second.Holds > 0) return;
        const bool free = it->second.FreeOnRelease;
        // Erased before the freeing starts: FreeWhenReleased asks for holds once more, and a
        // leftover entry would make it wait for a release that never comes.
        gHolds.erase(it);
        if (!free) return;
    }
    // Called outside the lock, since FreeWhenReleased takes gHoldLock again. Should a new hold
    // have been taken by then, the freeing is put off once more.
    FreeOnMainThread(pair);
}

void FreeWhenReleased(TEntryCompare* pair) {
    if (!pair) return;
    if (FreedByLastHold(pair)) {
        // A held folder lives on apart from its tree, so it has to stand as the top of what is
        // below it.
        if (pair->isFolder_) TFolderCompare::BecomeTop(static_cast<TFolderCompare*>(pair));
        return;
    }
    TFolderCompare::DeleteLeft(pair);
}

void TFolderCompare::DeleteLeft(TEntryCompare* pair) {
    // A folder's address may be another's next: no answer kept for it may stay.
    FilterAnswersChanged();
    // Each pair is deleted once the pairs below it are: its children are
    // taken out of it first, and those nobody holds go on the list.
    struct TStep {
        TEntryCompare* pair;
        bool opened;
    };
    // For a folder F with children a and G, and c inside G, the order of deletion is a, c, G, F:
    // an unopened folder is opened and its children go above it, and it is deleted when it comes
    // to the top again.
    std::vector<TStep> steps{{pair, false}};
    while (!steps.empty()) {
        // Fetched anew each round: push_back below can move the list, after which this reference
        // must not be used.
        TStep& step = steps.back();
        if (!step.opened && step.pair->isFolder_) {
            step.opened = true;
            auto* folder = static_cast<TFolderCompare*>(step.pair);
            std::vector<TEntryCompare*> children;
            children.swap(folder->Children);
            folder->index_.reset();
            // Marked before any of them leaves, so that none passes counts up into a folder that
            // is about to go.
            for (TEntryCompare* child : children)
                child->parentClearing_ = true;
            // Pushed last to first, so the first child is on top and is freed first.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                TEntryCompare* child = *it;
                // A child still being compared is left out of the list; the queue frees it,
                // together with what is below it.
                if (!LeaveTree(child)) continue;
                if (FreedByLastHold(child)) {
                    if (child->isFolder_) BecomeTop(static_cast<TFolderCompare*>(child));
                    continue;
                }
                steps.push_back({child, false});
            }
            continue;
        }
        TEntryCompare* done = step.pair;
        steps.pop_back();
        // The children were taken out above, so the folder's destructor finds none and does not
        // recurse into the tree.
        delete done;
    }
}

std::vector<TFolderHold> HoldChildFolders(TFolderCompare* folder) {
    std::vector<TFolderHold> folders;
    for (TEntryCompare* child : folder->Children)
        if (child->IsTFolderCompare()) folders.emplace_back(static_cast<TFolderCompare*>(child));
    return folders;
}

// ---- TFolderCompare ---------------------------------------------------------------------------------

namespace {

// The case rule is kept inside each map, which is sorted by it. Changing the flag of a filled map
// would break its order, so ChildIndex builds a new index instead.
struct TNameLess {
    bool caseSensitive = true;
    bool operator()(const std::string& a, const std::string& b) const {
        return caseSensitive ? a < b : CompareTextIgnoreCase(a, b) < 0;
    }
};

} // namespace

// Look-up tables over the children, separate for each side: by entry, by full name and by name
// without extension. The name maps allow duplicates, as several children may share a name or a
// stem.
struct TFolderCompare::TChildIndex {
    using TNameMap = std::multimap<std::string, TEntryCompare*, TNameLess>;
    // Remembers where a pair was filed. Removal goes by these positions and so works even after
    // the entry was renamed or replaced; multimap iterators stay valid while other elements come
    // and go. For a side without an entry they are unset and must not be used.
    struct TSlots {
        std::array<TEntry*, 2> entry{};
        std::array<TNameMap::iterator, 2> name{};
        std::array<TNameMap::iterator, 2> stem{};
    };

    explicit TChildIndex(bool cs)
        : caseSensitive(cs), byName{TNameMap(TNameLess{cs}), TNameMap(TNameLess{cs})},
          byStem{TNameMap(TNameLess{cs}), TNameMap(TNameLess{cs})} {}

    bool caseSensitive;
    std::array<std::unordered_map<TEntry*, TEntryCompare*>, 2> byEntry;
    std::array<TNameMap, 2> byName;
    std::array<TNameMap, 2> byStem;
    std::unordered_map<TEntryCompare*, TSlots> slots;
};

TFolderCompare::TFolderCompare(TFolderCompare* parent, TEntry* left, TEntry* right)
    : TEntryCompare(parent, left, right, true) {
    // A file pair gives each state at most once, so single bits are enough for it. A folder passes
    // on whole counts and keeps what it gave in arrays of its own.
    given_.InFolder = true;
    Level = parent ? parent->Level + 1 : 0;
    // Taken from the parent, which is constructed first and so already knows its top. A folder
    // without a parent is its own.
    top_.store(parent ? parent->top_.load(std::memory_order_acquire) : this, std::memory_order_release);
}

TFolderCompare* TFolderCompare::Create(TFolderCompare* parent, TEntry* left, TEntry* right) {
    auto* folder = new TFolderCompare(parent, left, right);
    try {
        folder->Attach();
        // Asked after Attach, when entries and filters are in place. Two archives handled as files
        // get a real state at once; a true folder starts with one counter for itself.
        if (folder->IsFilePair())
            folder->UpdateState(true);
        else
            folder->SetInitialState();
        // SetInitialState changes the counters without telling anyone, so the parent is brought up
        // to date here.
        folder->PropagateUp();
    } catch (...) {
        FreePair(folder);
        throw;
    }
    return folder;
}

TFolderCompare::~TFolderCompare() {
    try {
        RowIndex = -1;
        // Frees children that are still here, as when the folder is deleted directly. Coming from
        // DeleteLeft the list is already empty.
        TFolderCompare::ClearChildren();
    } catch (...) {
    }
}





namespace {

// Advanced whenever a pair's answer to IsFiltered(3) may have changed; never 0,
// which a new folder holds so that its first question is answered afresh.
std::atomic<uint32_t> gFilterGeneration{1};

} // namespace

void FilterAnswersChanged() {
    // When the counter wraps, 0 is skipped and the next value is 1, so a folder that was never
    // asked cannot pass for one with a current answer.
    if (++gFilterGeneration == 0) gFilterGeneration = 1;
}

// True when this folder or a folder above it is filtered. Answers are kept with the generation
// they belong to, so one call to FilterAnswersChanged outdates them all without a walk over the
// tree.
bool TFolderCompare::FilteredOnPath() {
    if (!IsMainThread()) {
        // The answers kept in the folders are the main thread's. Another
        // thread keeps its last answer: a walk down a tree asks about a
        // folder's siblings, then about its children.
        thread_local struct {
            TFolderCompare* folder = nullptr;
            uint32_t generation = 0;
            bool filtered = false;
        } last;
        const uint32_t generation = gFilterGeneration.load();
        bool filtered = false;
        if (last.generation == generation && last.folder == this) return last.filtered;
        // One step down from the folder asked last: its answer already covers the ancestors, so
        // just this folder's own filter is left to ask.
        if (last.generation == generation && last.folder && last.folder == Parent) {
            filtered = last.filtered || IsFiltered(3);
        } else {
            for (TFolderCompare* f = this; f && !filtered; f = f->Parent)
                filtered = f->IsFiltered(3);
        }
        last.folder = this;
        last.generation = generation;
        last.filtered = filtered;
        return filtered;
    }
    const uint32_t generation = gFilterGeneration.load();
    std::vector<TFolderCompare*> stale;
    TFolderCompare* f = this;
    // Collects folders upwards until one has a current answer. In root/a/b/c with a current, the
    // list is c, b. They are then answered from the top down, b from a's answer and c from b's.
    for (; f && f->pathFilterGeneration_ != generation; f = f->Parent)
        stale.push_back(f);
    bool filtered = f && f->pathFiltered_;
    for (auto it = stale.rbegin(); it != stale.rend(); ++it) {
        // Below a filtered folder the answer is inherited and the folder's own filters are not
        // asked.
        filtered = filtered || (*it)->IsFiltered(3);
        (*it)->pathFiltered_ = filtered;
        (*it)->pathFilterGeneration_ = generation;
    }
    return filtered;
}

TEntryCompare* TFolderCompare::GetChild(int32_t index) const {
    return index < 0 || index >= GetChildCount() ? nullptr : Children[static_cast<size_t>(index)];
}


bool TFolderCompare::IsFolderPair() {
    // An archive pair handled as a file turns into a folder pair once its contents have been
    // built.
    return !(IsFilePair() && !Built);
}

// For a true folder the side plays no part. An included name keeps it, and a name neither included
// nor on an include path filters it. On such a path an unbuilt folder stays, as its contents are
// not known yet, while a built one stays only as long as something below it is included.
bool TFolderCompare::IsFiltered(int32_t sides) {
    if (IsFilePair()) return TEntryCompare::IsFiltered(sides);
    if (NameIncluded) return false;
    if (!OnIncludedPath) return true;
    if (!Built) return false;
    return IncludedCount == 0;
}

void TFolderCompare::SetEntry(int32_t side, TEntry* entry) {
    if (GetEntry(side) == entry) return;
    TEntryCompare::SetEntry(side, entry);
    // A built folder's counters come from its children, which a new entry on its own side does not
    // change at this point.
    if (Constructing || Built) return;
    if (IsFilePair()) {
        UpdateState(true);
    } else {
        // While withdrawn the folder contributes no states, so this PropagateUp takes the old ones
        // back from the ancestors. Recompare lifts the withdrawal and gives them the fresh ones.
        withdrawn_ = true;
        PropagateUp();
        SetInitialState();
        Recompare();
    }
}

void TFolderCompare::Recompare() {
    try {
        if (IsFilePair() && !Built) {
            TEntryCompare::UpdateState(true);
        } else {
            // A true folder has no state test of its own: its counters already hold what the
            // children gave, so passing them up again is all it takes.
            withdrawn_ = false;
            PropagateUp();
        }
        NotifyChain();
    } catch (...) {
    }
}

void TFolderCompare::ClearState() {
    try {
        if (IsFilePair() && !Built) {
            State = csNone;
            Counters = {};
        } else {
            // The counters are kept and merely withheld from the ancestors, so Recompare can bring
            // them back without visiting a single child.
            withdrawn_ = true;
        }
        PropagateUp();
        NotifyChain();
    } catch (...) {
    }
}

void TFolderCompare::NotifyDisplay(TCompareNotice kind, int32_t argument) {
    try {
        if (!Parent) return; // the root, or a folder pair on its own
        const TCompareState state = State.load();
        // A state change goes on only if the folder is no longer pending and its state differs
        // from the one shown last. This spares the display a notice for each child that finishes.
        // csNone and the other kinds of notice pass in any case.
        if (((state & csPending) == 0 && state != LastNotifiedState.load()) || kind != cnStateChanged ||
            state == csNone) {
            LastNotifiedState = state;
            TEntryCompare::NotifyDisplay(kind, argument);
        }
    } catch (...) {
    }
}

void TFolderCompare::CancelLoad() {
    // Every pair below, last first, each folder after its children; from a
    // list rather than the stack, as deep as the tree goes.
    struct TStep {
        TEntryCompare* pair;
        size_t next; // children still to visit, counted from the last
    };
    std::vector<TStep> steps{{this, Children.size()}};
    while (!steps.empty()) {
        TStep& step = steps.back();
        auto* folder = step.pair->isFolder_ ? static_cast<TFolderCompare*>(step.pair) : nullptr;
        // The upper limit covers a folder whose list has become shorter than the position noted
        // for it.
        if (folder && step.next > 0 && step.next <= folder->Children.size()) {
            // Counted down before the push, which may move the list and invalidate the reference
            // to this step.
            TEntryCompare* child = folder->Children[--step.next];
            steps.push_back({child, child->isFolder_ ? static_cast<TFolderCompare*>(child)->Children.size() : 0});
            continue;
        }
        TEntryCompare* done = step.pair;
        steps.pop_back();
        // The base version is named outright. A virtual call would start this walk again for each
        // folder, including the one it began with.
        done->TEntryCompare::CancelLoad();
    }
}

void TFolderCompare::ClearChildren() {
    // All are marked before the first is freed, so FreePair neither removes them one at a time nor
    // sends counts up for each.
    for (TEntryCompare* child : Children)
        child->parentClearing_ = true;
    std::vector<TEntryCompare*> children;
    // Moved out first, so nobody reaches a child already freed through Children while the rest are
    // being freed.
    children.swap(Children);
    index_.reset();
    for (TEntryCompare* child : children)
        FreePair(child);
    Built = false;
    Expanded = false;
    // The marked children took nothing back, so state and counters are set to zero here in one go.
    // The closing PropagateUp then tells the ancestors the whole difference at once.
    State = csNone;
    LastNotifiedState = csNone;
    Counters = {};
    IncludedCount = 0;
    selfBit_ = -1;
    LastShownLeft = -1;
    LastShownRight = -1;
    FilterAnswersChanged(); // no longer built: on an include path that may filter it
    // The ancestors lose what this folder gave them.
    PropagateUp();
}

void TFolderCompare::RenumberFrom(int32_t index) {
    for (size_t k = static_cast<size_t>(std::max(index, 0)); k < Children.size(); ++k)
        Children[k]->Index = static_cast<int32_t>(k);
}

void TFolderCompare::SortChildren(int32_t column) {
    // Holds the whole packed key, side and direction included. InsertChild reads it later to find
    // a new child's place in the same order.
    SortColumn = column;
    std::sort(Children.begin(), Children.end(),
              [column](TEntryCompare* a, TEntryCompare* b) { return CompareChildren(a, b, column) < 0; });
    RenumberFrom(0);
}

// The binary search needs Children sorted by SortColumn. After AppendChild, which puts pairs at
// the end in any order, SortChildren has to run before this can be relied on.
int32_t TFolderCompare::InsertChild(TEntryCompare* pair) {
    const int32_t key = SortColumn;
    auto it =
        std::upper_bound(Children.begin(), Children.end(), pair, [key](TEntryCompare* a, TEntryCompare* b) {
            return CompareChildren(a, b, key) < 0;
        });
    const int32_t index = static_cast<int32_t>(it - Children.begin());
    Children.insert(it, pair);
    RenumberFrom(index);
    // The marks follow the child they point at: with a mark at 4, an insertion at 2 moves it to 5,
    // while one at 5 leaves it alone.
    if (LastShownLeft >= index) ++LastShownLeft;
    if (LastShownRight >= index) ++LastShownRight;
    if (index_) IndexAdd(pair);
    return index;
}

void TFolderCompare::AppendChild(TEntryCompare* pair) {
    Children.push_back(pair);
    pair->Index = GetChildCount() - 1;
    if (index_) IndexAdd(pair);
}

void TFolderCompare::RemoveChild(TEntryCompare* pair) {
    int32_t index = pair->Index;
    // Index is a shortcut to the position. If it does not lead to this very pair, the list is
    // searched, and a pair that is not there is left alone.
    if (index < 0 || index >= GetChildCount() || Children[static_cast<size_t>(index)] != pair) {
        auto it = std::find(Children.begin(), Children.end(), pair);
        if (it == Children.end()) return;
        index = static_cast<int32_t>(it - Children.begin());
    }
    if (index_) IndexRemove(pair);
    Children.erase(Children.begin() + index);
    RenumberFrom(index);
    if (LastShownLeft > index) --LastShownLeft;
    if (LastShownRight > index) --LastShownRight;
    pair->Index = -1;
}

void TFolderCompare::DropChildIndex() {
    index_.reset();
}

// Built at the first look-up and kept up to date by the insert and remove methods from then on. A
// change of the case rule makes it anew, as the old maps are sorted by the other rule.
TFolderCompare::TChildIndex* TFolderCompare::ChildIndex() {
    const bool cs = CaseSensitiveNames.load();
    if (index_ && index_->caseSensitive == cs) return index_.get();
    // Assigned before the loop, because IndexAdd writes into index_ itself.
    index_ = std::make_unique<TChildIndex>(cs);
    for (TEntryCompare* child : Children)
        IndexAdd(child);
    return index_.get();
}

// Needs index_ to exist, which callers check first. A pair already filed is taken out beforehand,
// or its old names would stay behind in the maps.
void TFolderCompare::IndexAdd(TEntryCompare* pair) {
    TChildIndex& ix = *index_;
    if (ix.slots.count(pair)) IndexRemove(pair);
    TChildIndex::TSlots slots;
    for (size_t s = 0; s < 2; ++s) {
        TEntry* e = pair->GetEntry(static_cast<int32_t>(s + 1));
        slots.entry[s] = e;
        if (!e) continue;
        // If two children hold the same entry on one side, the later one takes the place.
        // IndexRemove allows for that by checking the owner.
        ix.byEntry[s][e] = pair;
        const std::string name = e->GetName();
        slots.name[s] = ix.byName[s].emplace(name, pair);
        // The same rule as in PairingKey: a folder is filed under its full name even here.
        const std::string stem = IsFolderContainer(e) ? name : StripExtension(name);
        slots.stem[s] = ix.byStem[s].emplace(stem, pair);
    }
    ix.slots.emplace(pair, slots);
}

void TFolderCompare::IndexRemove(TEntryCompare* pair) {
    TChildIndex& ix = *index_;
    auto it = ix.slots.find(pair);
    if (it == ix.slots.end()) return;
    for (size_t s = 0; s < 2; ++s) {
        TEntry* e = it->second.entry[s];
        if (!e) continue;
        auto found = ix.byEntry[s].find(e);
        // Erased only while it still points to this pair, so that another child filed later under
        // the same entry keeps its place.
        if (found != ix.byEntry[s].end() && found->second == pair) ix.byEntry[s].erase(found);
        ix.byName[s].erase(it->second.name[s]);
        ix.byStem[s].erase(it->second.stem[s]);
    }
    ix.slots.erase(it);
}

TEntryCompare* TFolderCompare::FindChildByEntry(int32_t side, TEntry* entry) {
    if ((side != 1 && side != 2) || !entry) return nullptr;
    TChildIndex* ix = ChildIndex();
    auto& map = ix->byEntry[static_cast<size_t>(side - 1)];
    auto it = map.find(entry);
    return it == map.end() ? nullptr : it->second;
}

namespace {

// The earliest child among the candidates that pass.
template <class Map, class Pred>
void EarliestOf(Map& map, const std::string& key, Pred pass, TEntryCompare*& best) {
    // Equal names lie in the order they were filed, which need not be the order of the list. The
    // lowest Index therefore decides, which also lets a second call improve on the first one's
    // best.
    auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (pass(it->second) && (!best || it->second->Index < best->Index)) best = it->second;
}

} // namespace

TEntryCompare* TFolderCompare::FindChildByName(int32_t side, const std::string& name, bool orOtherSideStem,
                                               const std::string& stemKey) {
    if (side != 1 && side != 2) return nullptr;
    TChildIndex* ix = ChildIndex();
    const size_t s = static_cast<size_t>(side - 1);
    TEntryCompare* best = nullptr;
    // The index keeps names as they were when the pair was indexed: check the current name.
    EarliestOf(
        ix->byName[s], name,
        [&](TEntryCompare* p) {
            TEntry* e = p->GetEntry(side);
            return e && CompareFileNames(e->GetName(), name) == 0;
        },
        best);
    // Also accepts a child that lacks this side and whose other side has the given stem: looking
    // for "a.txt" on the left with stem "a" finds a pair holding just "a.doc" on the right. The
    // earlier of both kinds of match wins, not the exact name first.
    if (orOtherSideStem)
        EarliestOf(
            ix->byStem[1 - s], stemKey, [&](TEntryCompare* p) { return !p->GetEntry(side); }, best);
    return best;
}

TEntryCompare* TFolderCompare::FindChildByFirstName(const std::string& name) {
    TChildIndex* ix = ChildIndex();
    TEntryCompare* best = nullptr;
    EarliestOf(
        ix->byName[0], name,
        [&](TEntryCompare* p) {
            TEntry* e = p->GetEntry(1);
            return e && CompareFileNames(e->GetName(), name) == 0;
        },
        best);
    // The right name counts just where there is no left one. A pair of "b" and "a" is thus found
    // as "b" and not as "a".
    EarliestOf(
        ix->byName[1], name,
        [&](TEntryCompare* p) {
            TEntry* e = p->GetEntry(2);
            return !p->GetEntry(1) && e && CompareFileNames(e->GetName(), name) == 0;
        },
        best);
    return best;
}

// Visits the folder, then each child before what is below it, descending into built folders only.
// A path kept in a list replaces recursion, so depth does not use up the stack.
void ForEachBuilt(TFolderCompare* folder, const std::function<void(TEntryCompare*)>& visitor) {
    visitor(folder);
    std::vector<std::pair<TFolderCompare*, size_t>> path{{folder, 0}};
    while (!path.empty()) {
        auto& [f, k] = path.back();
        if (k >= f->Children.size()) {
            path.pop_back();
            continue;
        }
        // The position is advanced before the visit and before path can grow, as emplace_back may
        // invalidate f and k.
        TEntryCompare* child = f->Children[k++];
        // Built is asked after the visit, so a folder the visitor builds is walked as well. For
        // the same reason the visitor must not free the pair it is given.
        visitor(child);
        if (child->IsTFolderCompare() && static_cast<TFolderCompare*>(child)->Built)
            path.emplace_back(static_cast<TFolderCompare*>(child), 0);
    }
}
