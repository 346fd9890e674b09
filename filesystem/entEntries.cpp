/*
 * Implements a reference-counted tree of entries and containers, with cached properties, child
 * lists, size totals, CRC passes and content copies. An entry's getters answer from the field when
 * its cache flag is set and otherwise ask the parent container, which does the real storage
 * access; SetProperty stores values learned elsewhere and posts the change. A child list holds one
 * reference to each child; Release and DropChildReference decide under one tree lock what can go,
 * and the freeing itself runs after that lock is left. A container's Lock guards its list and may
 * be held while ancestors are locked, not the other way round. Copies and CRC passes report to
 * shared progress counters and watch shared cancel flags.
 */
#include "entEntries.h"

#include "entStreams.h"
#include "zvBlockPool.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <zlib.h>

// A write that fails because the disk is full sets this as well, so the other copies that check it
// stop too.
std::atomic<bool> OperationCancelled{false};
TOperationProgress OperationProgress;
std::atomic<bool> ByteCountingOn{true};
std::atomic<int32_t> ContentCompareCancel{0};
std::atomic<bool> MoveInProgress{false};
std::atomic<bool> ProgramClosing{false};

void TOperationProgress::SetCurrentItem(const std::string& text) {
    std::lock_guard<std::mutex> guard(itemLock_);
    currentItem_ = text;
}

std::string TOperationProgress::GetCurrentItem() {
    std::lock_guard<std::mutex> guard(itemLock_);
    return currentItem_;
}

// The counters are cleared one after another, not in one step, so a reader on another thread may
// briefly see old and new values mixed.
void TOperationProgress::Reset() {
    ItemPercent = 0;
    BytesDone = 0;
    FileTotal = 0;
    FilesStarted = 0;
    FilesDone = 0;
    SetCurrentItem({});
}

namespace {

// While a watch is set on a thread, its CRC passes take cancel and progress from the watch alone
// and leave the global flags and counters out.
thread_local const TCRCWatch* tCRCWatch = nullptr;
// Set by a CRC pass that a cancel stopped, so GetCRC does not keep its result.
thread_local bool tCRCCancelled = false;

// Every decision to free a tree, and every drop of a count to 1 or 0, is
// taken under this one lock, so two threads that give back the last
// references together cannot both free the same tree. Container locks are
// only tried (never waited for) while it is held.
std::recursive_mutex& TreeLock() {
    static std::recursive_mutex lock;
    return lock;
}

bool IsReadOnlyContainer(TContainer* container) {
    // A null container counts as writable, so an entry without a parent passes here and its caller
    // has to deal with the missing parent.
    return container && (container->GetCapabilities() & capReadOnly);
}

// The refusal names what was to be written and says what kind of storage
// refused it: a snapshot (no file data at all) or an archive.
[[noreturn]] void RefuseWrite(TContainer* container, const std::string& path) {
    // Climbs from the folder written to up to the nearest container that is itself a file. If
    // there is none, the archive wording is used.
    TContainer* file = container;
    while (file && !(file->Kind.load() & ekFile))
        file = file->Parent;
    const bool snapshot = file && !(file->GetCapabilities() & capContent);
    throw EContainerError((snapshot ? "Writing to snapshots is not supported: "
                                    : "Modifying read-only archives is not supported: ") +
                          path);
}

// entry: what is written (nullptr: name, a new entry in container).
void CheckWritable(TContainer* container, TEntry* entry, const std::string& name = {}) {
    if (!IsReadOnlyContainer(container)) return;
    std::string path;
    // Building the path calls container code that may throw. The refusal must be reported all the
    // same, so the bare name stands in for the path.
    try {
        path = entry ? entry->GetFullPath() : AddTrailingSlash(container->GetFullPath()) + name;
    } catch (...) {
        path = entry ? entry->Name : name;
    }
    RefuseWrite(container, path);
}

// Used when a size change is passed upwards: an unknown size has added nothing to the totals, so
// going from unknown to 500 counts as a change of 500, not as a difference from the marker value.
int64_t KnownOrZero(int64_t size) {
    return size == SizeNotAvailable ? 0 : size;
}

int64_t AsInteger(const TEntryPropValue& value) {
    if (auto v = std::get_if<uint32_t>(&value)) return *v;
    if (auto v = std::get_if<int64_t>(&value)) return *v;
    if (auto v = std::get_if<int16_t>(&value)) return *v;
    throw EContainerError("Setting specified property is not allowed");
}

template <class T> const T& As(const TEntryPropValue& value) {
    if (auto v = std::get_if<T>(&value)) return *v;
    throw EContainerError("Setting specified property is not allowed");
}

// The sum of the children's sizes; unavailable when any child's is.
int64_t SumOfChildren(TContainer* container) {
    // Reads the stored sizes only and does not ask the storage, so a child whose size was never
    // fetched can make the whole sum unavailable.
    TCriticalSectionGuard guard(container->Lock);
    int64_t sum = 0;
    for (TEntry* child : container->Children) {
        const int64_t size = child->Size;
        if (size == SizeNotAvailable) return SizeNotAvailable;
        sum += size;
    }
    return sum;
}

// Binary search by CompareFileNames; index gets the first equal child or
// the insertion point.
bool SearchByName(const TEntryList& list, const std::string& name, int32_t& index) {
    // The caller holds the container's Lock, since a rename changes names and order under it, and
    // the list must be sorted for the present letter case mode.
    return BinarySearchList(
        list, [](TEntry* e, const std::string& key) { return CompareFileNames(e->Name, key); }, name, index);
}

bool IsDiskFull(const std::exception& e) {
    // Compares only the end of the message with the system's text for ENOSPC, so a message that
    // puts a path or an operation in front of that text is still recognised.
    const std::string text = e.what();
    const std::string full = SystemErrorMessage(ENOSPC);
    return text.size() >= full.size() && text.compare(text.size() - full.size(), full.size(), full) == 0;
}

} // namespace

// ---- Freeing trees ------------------------------------------------------------

struct TEntryTree {
    // Under TreeLock. Nothing that holds no reference may be waited for.
    static bool ChildrenUnreferenced(TContainer* container) {
        // Somebody works in this container: it holds a reference above.
        if (!container->Lock.TryEnter()) return false;
        // Each child may have at most the one reference its list holds; a second one, at any
        // depth, means somebody still uses the tree and all of it must stay.
        bool result = true;
        for (TEntry* child : container->Children) {
            if (child->RefCount.load() > 1 ||
                (child->isContainer_ && !ChildrenUnreferenced(static_cast<TContainer*>(child)))) {
                result = false;
                break;
            }
        }
        container->Lock.Leave();
        return result;
    }

    static bool CanFreeTree(TContainer* container) {
        // The top must have no reference left at all, while the entries below it still carry the
        // one from their lists.
        return container->RefCount.load() == 0 && ChildrenUnreferenced(container);
    }

    // Under TreeLock, after the count of entry dropped to count: the top of
    // what must be freed, or nullptr.
    static TEntry* Decide(TEntry* entry, int32_t count) {
        // A container at 0 that still has a held descendant is not freed now. The later Release of
        // that descendant drops to 1, climbs up to this container and frees it then.
        if (count == 0) {
            if (!entry->isContainer_) return entry;
            // A root (or a container out of its list) that nobody holds.
            return CanFreeTree(static_cast<TContainer*>(entry)) ? entry : nullptr;
        }
        // For a detached entry the last reference belongs to a real holder and not to a list, so a
        // count of 1 must keep it alive.
        if (count != 1 || !entry->Parent || entry->detached_) return nullptr;
        // Only the list's reference is left: climb while nobody else holds a level.
        TContainer* top = entry->Parent;
        // Example: a root at 0 holds a folder at 1, which holds a file whose count just fell from
        // 2 to 1. The climb passes the folder, reaches the root, and the whole tree can go. With
        // the folder at 2 it stops there and nothing is freed.
        while (top->Parent && !top->detached_) {
            if (top->RefCount.load() > 1) return nullptr;
            top = top->Parent;
        }
        return CanFreeTree(top) ? top : nullptr;
    }

    // Frees an entry (and its tree) that nothing can reach any more; runs
    // outside TreeLock.
    static void Free(TEntry* entry) noexcept {
        // Children go before their container, last one first, because freeing a child still calls
        // its parent.
        if (entry->isContainer_) {
            auto* container = static_cast<TContainer*>(entry);
            // Keeps an EnsureLoaded during the teardown from starting a refresh of a container
            // that is being freed.
            container->ReloadPending = false;
            TEntryList children;
            {
                // Locks are waited for only from a container up to its
                // ancestors, and the caller may hold the parent's. Nothing
                // can reach this tree, so its lock is free: tried, not waited
                // for, unless a thread broke that rule and works in it still.
                const bool tried = container->Lock.TryEnter();
                if (!tried) container->Lock.Enter();
                // The list is taken out whole and the lock left again, so the children are freed
                // without holding it.
                children.swap(container->Children);
                container->Lock.Leave();
            }
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                TEntry* child = *it;
                TEntry* freeIt = nullptr;
                {
                    std::lock_guard<std::recursive_mutex> guard(TreeLock());
                    // This gives back the list's reference, which should be the last one.
                    if (child->RefCount.fetch_sub(1) - 1 == 0) {
                        freeIt = child;
                    } else {
                        // Held after all: it outlives this tree without a parent.
                        LogMessage("Deleting " + child->Name + " with a nonzero reference count!", llError);
                        // Without a parent the entry no longer points into the tree that is about
                        // to disappear, and its paths fall back to its plain name.
                        child->Parent = nullptr;
                        child->detached_ = true;
                    }
                }
                if (freeIt) Free(freeIt);
            }
        }
        TContainer* parent = entry->Parent;
        if (parent) {
            // Lets the parent drop what it cached for this entry, which must happen while the
            // entry still exists. Free is noexcept, so an exception that got out here would end
            // the program.
            try {
                parent->EntryChanged(entry);
            } catch (const std::exception& e) {
                LogException(e, llInfo);
            }
        }
        // Copied before the delete, because the entry's fields are gone afterwards. The parent is
        // released last: this may be its final reference and may free it in turn.
        const bool holdsParent = entry->holdsParent_;
        delete entry;
        if (holdsParent && parent) parent->Release();
    }
};

// ---- TEntry --------------------------------------------------------------------

const TEntryClass TEntry::Class = {"TEntry",
                                   &TEntry::AcceptsPath,
                                   &CreateEntryOfClass<TEntry>,
                                   &TEntry::CreateRoot,
                                   &TEntry::GetRootKey,
                                   &TContainer::GetRootPattern};

TEntry::TEntry(const std::string& name, TEntryKind kind, TContainer* parent)
    : TEntry(name, kind, parent, false) {}

// The flag is fixed at construction and is true only through TContainer's constructor; the static
// casts to TContainer rely on that.
TEntry::TEntry(const std::string& name, TEntryKind kind, TContainer* parent, bool isContainer)
    : Name(name), Parent(parent), Kind(kind), isContainer_(isContainer) {}

TEntry::~TEntry() {
    if (RefCount.load() != 0) LogMessage("Deleting " + Name + " with a nonzero reference count!", llError);
    try {
        // The text lives in a shared table keyed by the entry's address, which would otherwise
        // keep it after the entry is gone.
        if (hasVersionText_.load()) StoreVersionText({});
    } catch (...) {
    }
}

namespace {

// The version texts of the entries that have one.
struct TVersionTexts {
    // Guards the map. The texts are kept outside the entries so that an entry without one carries
    // only a flag.
    std::mutex lock;
    std::unordered_map<const TEntry*, std::string> texts;
};
TVersionTexts& VersionTexts() {
    // Never destroyed: entries may still be freed while the program ends.
    static TVersionTexts* const texts = new TVersionTexts;
    return *texts;
}

} // namespace

std::string TEntry::LoadVersionText() const {
    // Entries without a text are answered from the flag, without taking the lock all entries
    // share.
    if (!hasVersionText_.load()) return {};
    TVersionTexts& v = VersionTexts();
    std::lock_guard<std::mutex> guard(v.lock);
    auto it = v.texts.find(this);
    return it == v.texts.end() ? std::string() : it->second;
}

void TEntry::StoreVersionText(const std::string& text) {
    TVersionTexts& v = VersionTexts();
    std::lock_guard<std::mutex> guard(v.lock);
    // An empty text is stored as no map element at all, so the flag and the map agree on which
    // entries have one.
    if (text.empty()) {
        if (hasVersionText_.load()) v.texts.erase(this);
    } else {
        v.texts[this] = text;
    }
    hasVersionText_ = !text.empty();
}

// ---- Entry pool -----------------------------------------------------------------

namespace {

// Slabs of this many bytes: large enough that slabs are rare, small enough
// not to matter for a small comparison.
constexpr size_t EntrySlabBytes = 65536;

using TEntryPool = TBlockPool<sizeof(TEntry), alignof(TEntry), EntrySlabBytes>;

} // namespace

// Derived classes inherit this operator, so the size can be larger than the TEntry the pool's
// blocks are laid out for.
void* TEntry::operator new(size_t size) {
    return TEntryPool::Shared().Allocate(size);
}

void TEntry::operator delete(void* block, size_t size) noexcept {
    TEntryPool::Shared().Free(block, size);
}

TContainer* TEntry::AsContainer() {
    return isContainer_ ? static_cast<TContainer*>(this) : nullptr;
}

// Flags are changed with atomic or and and, so two threads that set different flags at the same
// time do not lose each other's change.
void TEntry::SetCacheFlags(TEntryCacheFlags flags, bool on) {
    if (on)
        CacheFlags.fetch_or(flags);
    else
        CacheFlags.fetch_and(static_cast<uint8_t>(~flags));
}

void TEntry::AddRef() {
    // Counts first and takes the step back when the limit is reached, so the highest count that
    // stays is MaxRefCount - 1. A failed AddRef leaves no reference behind that would need a
    // Release.
    if (RefCount.fetch_add(1) + 1 >= MaxRefCount) {
        RefCount.fetch_sub(1);
        throw EContainerError("Maximum reference count exceeded for " + GetDisplayPath());
    }
}

void TEntry::Release() {
    // Counts above 2 drop without the lock: no decision can follow.
    int32_t count = RefCount.load();
    while (count > 2) {
        // A failed exchange reloads count, and the loop tests it again. A drop from 3 to 2 happens
        // here, one from 2 to 1 has to go through the lock.
        if (RefCount.compare_exchange_weak(count, count - 1)) return;
    }
    TEntry* freeIt = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(TreeLock());
        // The count may have changed since it was read above, so the decision uses the value this
        // decrement produced.
        count = RefCount.fetch_sub(1) - 1;
        // The surplus decrement is undone, so the count returns to 0 and the entry is not put up
        // for freeing a second time.
        if (count < 0) {
            RefCount.fetch_add(1);
            LogMessage("Releasing " + Name + " more often than it was referenced", llError);
            return;
        }
        freeIt = TEntryTree::Decide(this, count);
    }
    // Runs after the tree lock is left, because freeing calls container code and can release the
    // parent, which goes through this method again.
    if (freeIt) TEntryTree::Free(freeIt);
}

void TEntry::PostChange(TEntryChangeKind kind) {
    if (kind == ecNone || !Parent) return;
    // Nothing is posted while the parent has no list yet or is just filling it; otherwise a first
    // listing would announce each entry it finds.
    if (!Parent->HasCache(cfChildren) || Parent->Loading) return;
    PostEntryChange(this, kind);
}

namespace {
std::atomic<TEntryChangeTap> changeTap{nullptr};
}

void SetEntryChangeTap(TEntryChangeTap tap) {
    changeTap = tap;
}

void PostEntryChange(TEntry* entry, TEntryChangeKind kind) {
    // The pointer is read once into a local, so a tap removed by another thread between the test
    // and the call cannot turn into a null call. The tap sees the change before the ordinary
    // notification.
    if (TEntryChangeTap tap = changeTap.load()) tap(entry, kind);
    NotifyEntryChanged(entry, kind);
}

void TEntry::AddSizeToAncestors(int64_t delta) {
    if (delta == 0) return;
    // The walk ends at a container that is itself a file, because its Size is the size of that
    // file and not the sum of its contents.
    for (TContainer* p = Parent; p && !(p->Kind.load() & ekFile); p = p->Parent) {
        int64_t size = p->Size.load();
        // A failed exchange reloads size, so the delta is added to the latest value. An ancestor
        // of unknown size is left unknown and the walk goes on above it.
        while (size != SizeNotAvailable && !p->Size.compare_exchange_weak(size, size + delta)) {
        }
    }
}

// The storage is renamed before the stored name, so when the container refuses by throwing, the
// entry keeps its old name.
void TEntry::Rename(const std::string& newName) {
    if (!Parent) {
        SetProperty(pidName, newName);
        return;
    }
    CheckWritable(Parent, this);
    const bool cachedFile = (Kind.load() & ekFile) && (Parent->GetCapabilities() & capCached);
    // The old path must be taken before the rename, since it is built from the name. It is needed
    // only to find the cached content again.
    const std::string oldPath = cachedFile ? GetFullPath() : std::string();
    Parent->RenameEntry(this, newName);
    SetProperty(pidName, newName);
    // Moves the cached content to the new path. When the two paths compare equal, as they can
    // after a change of letter case alone, nothing is moved.
    if (cachedFile && CompareFileNames(oldPath, GetFullPath()) != 0) StreamCacheRename(oldPath, this);
}

namespace {

// The locks of the names: one of a small table, chosen by the entry's
// address, so that an entry carries nothing for it. Held only for a copy or
// an assignment of a name, with no other lock taken meanwhile.
std::mutex& NameLock(const TEntry* entry) {
    static std::mutex locks[64];
    return locks[AddressStripe(entry, std::size(locks))];
}

} // namespace

std::string TEntry::GetName() const {
    if (!Parent) return Name;
    // Returns a copy made under the lock, because a rename on another thread may replace the
    // string at the same moment.
    std::lock_guard guard(NameLock(this));
    return Name;
}

std::string TEntry::GetFolderPath() {
    return Parent ? Parent->GetEntryFolderPath(this) : std::string();
}

std::string TEntry::GetDisplayPath() {
    return Parent ? Parent->GetEntryDisplayPath(this) : Name;
}

std::string TEntry::GetFullPath() {
    return Parent ? Parent->GetEntryFullPath(this) : Name;
}

uint32_t TEntry::GetAttributes() {
    if (!HasCache(cfAttributes) && Parent) {
        uint32_t value = Parent->GetEntryAttributes(this);
        // An answer of INVALID_FILE_ATTRIBUTES is kept as 0 and marked as cached, so the container
        // is not asked again on each call.
        if (value == INVALID_FILE_ATTRIBUTES) value = 0;
        Attributes = value;
        SetCacheFlags(cfAttributes, true);
    }
    return Attributes;
}

void TEntry::SetAttributes(uint32_t attributes) {
    CheckWritable(Parent, this);
    // Equal values skip both the write and the notification. Otherwise the storage goes first, so
    // if it throws, the cached value still matches what is stored.
    if (HasCache(cfAttributes) && Attributes.load() == attributes) return;
    if (Parent) Parent->SetEntryAttributes(this, attributes);
    Attributes = attributes;
    SetCacheFlags(cfAttributes, true);
    PostChange(ecAttributes);
}

TEntryKind TEntry::GetKind() {
    return Kind;
}

FILETIME TEntry::GetModifiedTime() {
    if (!HasCache(cfModifiedTime)) {
        ModifiedTime = Parent ? Parent->GetEntryModifiedTime(this) : FILETIME{};
        SetCacheFlags(cfModifiedTime, true);
    }
    // The field holds the time as the storage reports it; the offset is applied on the way out and
    // taken off again in SetModifiedTime. With an offset of one hour, a stored 10:00 reads as
    // 11:00, and setting 11:00 stores 10:00.
    const FILETIME t = ModifiedTime;
    // A zero (unknown) time is never shifted.
    if (!Parent || IsFileTimeZero(t)) return t;
    // A negative offset becomes a large unsigned number, and the wrap-around of the addition still
    // gives the earlier time.
    return UInt64ToFileTime(FileTimeToUInt64(t) + static_cast<uint64_t>(Parent->GetTimeOffset()));
}

void TEntry::SetModifiedTime(FILETIME t) {
    if (Parent) {
        CheckWritable(Parent, this);
        if (!IsFileTimeZero(t))
            t = UInt64ToFileTime(FileTimeToUInt64(t) - static_cast<uint64_t>(Parent->GetTimeOffset()));
    }
    // t is already in its stored form here, so it can be compared with the field directly.
    if (HasCache(cfModifiedTime) && ModifiedTime.load() == t) return;
    if (Parent) Parent->SetEntryModifiedTime(this, t);
    ModifiedTime = t;
    SetCacheFlags(cfModifiedTime, true);
    PostChange(ecModifiedTime);
}

// Only the container's own error type is turned into an unknown size; other exceptions reach the
// caller.
int64_t TEntry::GetSize() {
    if (HasCache(cfSize) || !Parent) return Size;
    int64_t size;
    try {
        size = Parent->GetEntrySize(this);
    } catch (const EContainerError&) {
        size = SizeNotAvailable;
    }
    // An unavailable size is asked again next time.
    if (size == SizeNotAvailable) return size;
    // The exchange tells what was there before, so a size enters the totals only once. If two
    // threads both learn 500 for an unknown size, the first adds 500 and the second finds 500
    // already there and adds 0.
    const int64_t old = Size.exchange(size);
    SetCacheFlags(cfSize, true);
    AddSizeToAncestors(size - KnownOrZero(old));
    return size;
}

uint32_t TEntry::GetCRC() {
    if (!HasCache(cfCRC)) {
        uint32_t crc = CRCNotAvailable;
        // A CRC pass called directly on this thread may have left the flag set, which would make a
        // good result look cancelled.
        tCRCCancelled = false;
        try {
            if (Parent) crc = Parent->GetEntryCRC(this);
        } catch (...) {
            // A failure is kept as the result and marked as cached, so an unreadable file is not
            // read again by each later call.
            crc = CRCNotAvailable;
        }
        // A cancelled pass says nothing about the file: it is asked again next time.
        if (tCRCCancelled) {
            tCRCCancelled = false;
            return CRCNotAvailable;
        }
        CRC = crc;
        SetCacheFlags(cfCRC, true);
    }
    return CRC;
}

std::unique_ptr<TStream> TEntry::OpenRead() {
    if (!Parent) throw EContainerError("Stream not supported in this container.");
    return Parent->OpenStream(this, 0);
}

std::unique_ptr<TStream> TEntry::OpenWrite() {
    CheckWritable(Parent, this);
    if (!Parent) throw EContainerError("Stream not supported in this container.");
    return Parent->OpenStream(this, 1);
}

std::string TEntry::GetVersion() {
    if (!HasCache(cfVersion)) {
        std::string version;
        try {
            if (Parent) version = Parent->GetEntryVersion(this);
        } catch (const EContainerError&) {
            version.clear();
        }
        // A container error ends up as an empty version that is cached too, so a file without a
        // readable version is asked only once.
        StoreVersionText(version);
        SetCacheFlags(cfVersion, true);
    }
    return LoadVersionText();
}

// Takes a value that is already known and updates the cache and the totals without writing to the
// storage. Each case picks the kind of change, and ecNone posts nothing.
void TEntry::SetProperty(TEntryPropId id, TEntryPropValue value) {
    TEntryChangeKind change = ecNone;
    switch (id) {
    case pidName: {
        std::string name = As<std::string>(value);
        if (Parent) {
            TCriticalSectionGuard guard(Parent->Lock);
            {
                // The writer holds both the parent's Lock and the name lock: searches and sorts
                // read names under the first, GetName reads them under the second.
                std::lock_guard nameGuard(NameLock(this));
                Name = std::move(name);
            }
            // The searches are binary, so a changed name has to be moved to its place before the
            // lock is left.
            if (!Parent->Children.empty()) SortChildren(Parent->Children);
        } else {
            Name = std::move(name);
        }
        change = ecRenamed;
        break;
    }
    case pidAttributes: {
        uint32_t attributes = static_cast<uint32_t>(AsInteger(value));
        if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;
        // A first value is stored silently; only a difference from a value already cached counts
        // as a change.
        if (HasCache(cfAttributes) && Attributes.load() != attributes) change = ecAttributes;
        Attributes = attributes;
        SetCacheFlags(cfAttributes, true);
        break;
    }
    case pidModifiedTime: {
        // Stored as given, without the time offset, so the caller has to pass the time in the
        // storage's own terms.
        const FILETIME t = As<FILETIME>(value);
        const FILETIME old = ModifiedTime.exchange(t);
        // A zero time meant unknown, so replacing it only adds information; replacing a real time
        // is reported as a change of the file's time.
        if (!(old == t)) change = IsFileTimeZero(old) ? ecInfo : ecModifiedTime;
        SetCacheFlags(cfModifiedTime, true);
        break;
    }
    case pidSize: {
        const int64_t size = AsInteger(value);
        const int64_t old = Size.exchange(size);
        SetCacheFlags(cfSize, true);
        if (old != size) {
            // From 100 to 150 is a change of content and adds 50 to the ancestors; from unknown to
            // 150 is only new information and adds 150. A size that becomes unknown leaves the
            // ancestors' totals as they were.
            change = old == SizeNotAvailable ? ecInfo : ecContent;
            if (size != SizeNotAvailable) AddSizeToAncestors(size - KnownOrZero(old));
        }
        break;
    }
    case pidCRC: {
        const uint32_t crc = static_cast<uint32_t>(AsInteger(value));
        if (CRC.exchange(crc) != crc) change = ecContent;
        SetCacheFlags(cfCRC, true);
        break;
    }
    case pidVersion: {
        StoreVersionText(As<std::string>(value));
        SetCacheFlags(cfVersion, true);
        break;
    }
    case pidSccStatus: {
        const int16_t status = static_cast<int16_t>(AsInteger(value));
        if (SccStatus.exchange(status) != status) change = ecInfo;
        SetCacheFlags(cfSccStatus, true);
        break;
    }
    default:
        throw EContainerError("Setting specified property is not allowed");
    }
    PostChange(change);
}

bool TEntry::AcceptsPath(const std::string&, TContainer* container, TEntryKind kind) {
    // Takes any file that lies in a container, whatever its path, so this class can serve files
    // that need no special one.
    return container != nullptr && (kind & ekFile);
}

TEntry* TEntry::CreateRoot(std::string& path, TContainer* existingRoot) {
    if (existingRoot) return existingRoot;
    TEntry* root = new TEntry(path, ekRoot, nullptr);
    // The whole path has become the root's name, so nothing of it is left for the caller to
    // resolve.
    path.clear();
    return root;
}

std::string TEntry::GetRootKey(const std::string& path) {
    return path;
}

void TEntry::BeginFileOp(uint8_t mode) {
    if (Parent) Parent->BeginFileOp(mode);
}

void TEntry::EndFileOp() {
    if (Parent) Parent->EndFileOp();
}

void TEntry::FlushChanges() {}

void TEntry::Delete() {
    const bool counting = ByteCountingOn;
    const bool isFile = Kind.load() & ekFile;
    // Counted as started before the checks and as done only after success, so a failed deletion
    // leaves the two counters apart.
    if (counting && isFile) ++OperationProgress.FilesStarted;
    if (!Parent) throw EContainerError("Error deleting " + Name + ": Cannot delete a root container");
    CheckWritable(Parent, this);
    Parent->DeleteEntry(this);
    if (counting) {
        if (isFile) ++OperationProgress.FilesDone;
        OperationProgress.BytesDone += MinFileProgressBytes;
    }
}

// ---- TContainer ----------------------------------------------------------------

const TEntryClass TContainer::Class = {"TContainer", &TEntry::AcceptsPath, nullptr,
                                       nullptr,      &TEntry::GetRootKey,  &TContainer::GetRootPattern};

TContainer::TContainer(const std::string& name, TEntryKind kind, TContainer* parent)
    : TEntry(name, kind, parent, true) {}

TContainer::~TContainer() {
    // Free() empties the list first; anything left here was never referenced by it.
}

// A container that is a file has its size asked from its parent; a folder returns the running
// total kept by the size updates, without loading anything.
int64_t TContainer::GetSize() {
    if (Kind.load() & ekFile) return TEntry::GetSize();
    return Size;
}

std::unique_ptr<TStream> TContainer::OpenRead() {
    if (!(Kind.load() & ekFile)) throw EContainerError("Stream not supported in this container.");
    return TEntry::OpenRead();
}

std::unique_ptr<TStream> TContainer::OpenWrite() {
    if (!(Kind.load() & ekFile)) throw EContainerError("Stream not supported in this container.");
    return TEntry::OpenWrite();
}

void TContainer::SetProperty(TEntryPropId id, TEntryPropValue value) {
    if (id != pidChildren) {
        TEntry::SetProperty(id, std::move(value));
        return;
    }
    // The list is stored in the order given and then treated as sorted, so the caller has to hand
    // it over in the order of CompareChildEntries or sort it before the first search. Entries with
    // another parent are left out.
    TEntryList list = std::move(As<TEntryList>(value));
    TCriticalSectionGuard guard(Lock);
    TEntryList old;
    old.swap(Children);
    for (TEntry* child : list) {
        if (child->Parent != this) continue;
        child->AddRef();
        Children.push_back(child);
    }
    sortedCaseSensitive_ = CaseSensitiveNames;
    SetCacheFlags(cfChildren, true);
    for (TEntry* child : old)
        DropChildReference(child);
}

void TContainer::FlushChanges() {
    // Children that were never listed have no changes to flush, so nothing is loaded for this.
    if (!HasCache(cfChildren)) return;
    // A snapshot: locks nest only from a container up to its ancestors.
    TEntryList children = ReferencedChildren();
    for (TEntry* child : children) {
        // An error in one child is logged and the others still get their turn; the references are
        // given back below in either case.
        try {
            child->FlushChanges();
        } catch (const std::exception& e) {
            LogException(e, llInfo);
        }
    }
    ReleaseEntries(children);
}

std::string TContainer::GetEntryDisplayPath(TEntry* entry) {
    return entry->GetFolderPath() + entry->GetName();
}

TEntry* TContainer::GetParentFolder(TEntry* entry) {
    // A root answers with itself, so the result is not null.
    return entry->Parent ? entry->Parent : entry;
}

uint32_t TContainer::GetEntryCRC(TEntry* entry) {
    if (!(entry->GetKind() & ekFile)) return CRCNotAvailable;
    // The default reads the whole content, so it costs as much as reading the file once.
    std::unique_ptr<TStream> stream = entry->OpenRead();
    return ComputeStreamCRC(*stream);
}

std::string TContainer::GetEntryVersion(TEntry*) {
    return {};
}

uint32_t TContainer::GetEntryUnixMode(TEntry*) {
    return 0;
}

bool TContainer::GetEntryLinkTarget(TEntry*, std::string&) {
    return false;
}

void TContainer::RefreshEntryInfo(TEntry*) {}

// Neither loads the list nor adds a reference: the children must be loaded already, and the
// pointer is good only while something else keeps the entry alive.
TEntry* TContainer::GetChild(int32_t index) {
    TCriticalSectionGuard guard(Lock);
    if (index < 0 || static_cast<size_t>(index) >= Children.size()) return nullptr;
    return Children[static_cast<size_t>(index)];
}

int32_t TContainer::GetChildCount() {
    EnsureLoaded();
    TCriticalSectionGuard guard(Lock);
    return static_cast<int32_t>(Children.size());
}

TContainerCaps TContainer::GetCapabilities() {
    return Capabilities;
}

int64_t TContainer::GetTimeOffset() {
    const int64_t offset = TimeOffset;
    // -1 means not set here: the nearest ancestor with an offset decides, and 0 applies when none
    // has one.
    if (offset != -1) return offset;
    return Parent ? Parent->GetTimeOffset() : 0;
}

void TContainer::SetTimeOffset(int64_t offset) {
    TimeOffset = offset;
}

namespace {
// Clears Loading on every path out of a load.
struct TLoadingMark {
    explicit TLoadingMark(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~TLoadingMark() { flag_ = false; }
    std::atomic<bool>& flag_;
};
} // namespace

void TContainer::EnsureLoaded() {
    // Held through the whole load, so a second thread waits and then finds the list complete.
    // Refresh takes the same lock again, which the lock has to allow to one thread.
    TCriticalSectionGuard guard(Lock);
    // Must come before the cache test: GetOrCreateChild marks a list as cached although it holds
    // only the children asked for, and this flag is the only sign of that.
    if (ReloadPending) {
        // Cleared before the refresh, so that a nested EnsureLoaded does not start the same
        // refresh again.
        ReloadPending = false;
        TLoadingMark mark(Loading);
        Refresh();
        return;
    }
    if (HasCache(cfChildren)) return;
    TEntryList old;
    old.swap(Children);
    for (TEntry* child : old)
        DropChildReference(child);
    const bool deep = ProcessDirectory(GetDisplayPath(), this, false);
    // A container that is a file keeps its file size; the sum of its contents must not replace it.
    if (!(Kind.load() & ekFile)) UpdateFolderSize(this, deep);
}

void TContainer::EntryChanged(TEntry* entry) {
    // Drops the cached content of a changed file. Free calls this as well, so an entry does not
    // leave its content behind in the cache.
    if ((entry->Kind.load() & ekFile) && (GetCapabilities() & capCached)) StreamCacheRemove(entry);
}

bool TContainer::Refresh() {
    TCriticalSectionGuard guard(Lock);
    const bool deep = ProcessDirectory(Name, this, true);
    if (!(Kind.load() & ekFile)) UpdateFolderSize(this, false);
    return deep;
}

void TContainer::Abort() {
    // Marks this container and its ancestors up to the root; ClearContainerAbort takes the marks
    // off downwards.
    Aborted = true;
    if (Parent) Parent->Abort();
}

std::string TContainer::GetRootPattern() {
    return {};
}

void TContainer::EnsureSortMode() {
    // The order depends on the global letter case switch, which can change after a list was
    // sorted. The list is sorted again at the next search, and the caller must hold Lock for that.
    const bool sensitive = CaseSensitiveNames;
    if (sortedCaseSensitive_ != sensitive) {
        SortChildren(Children);
        sortedCaseSensitive_ = sensitive;
    }
}

int32_t TContainer::IndexOfName(const std::string& name) {
    EnsureLoaded();
    int32_t index;
    // The lock is already left when the index is returned, so it holds only as long as the list
    // does not change.
    return FindName(name, index) ? index : -1;
}

bool TContainer::FindName(const std::string& name, int32_t& index) {
    TCriticalSectionGuard guard(Lock);
    EnsureSortMode();
    return SearchByName(Children, name, index);
}

bool TContainer::FindExactName(const std::string& name, int32_t& index) {
    TCriticalSectionGuard guard(Lock);
    EnsureSortMode();
    int32_t first;
    // Names that compare equal stand next to each other, so the exact one is looked for from the
    // first of them on. With "A.txt" at 3 and "a.txt" at 4 and letter case ignored, looking for
    // "a.txt" starts at 3 and returns 4.
    SearchByName(Children, name, first);
    for (size_t i = static_cast<size_t>(first);
         i < Children.size() && CompareFileNames(Children[i]->Name, name) == 0; ++i) {
        if (Children[i]->Name == name) {
            index = static_cast<int32_t>(i);
            return true;
        }
    }
    // On a miss the index is the first equal name or the insertion point, which ignores the finer
    // order AddChild needs.
    index = first;
    return false;
}

TEntry* TContainer::GetOrCreateChild(const std::string& name, TEntryKind kind) {
    TCriticalSectionGuard guard(Lock);
    TEntry* result = nullptr;
    if (HasCache(cfChildren)) {
        int32_t index;
        if (FindExactName(name, index)) result = Children[static_cast<size_t>(index)];
    } else {
        // Starts a partial list, so a single path can be followed without listing the whole
        // folder. It counts as cached from here on, and the pending reload makes the next
        // EnsureLoaded fill in the rest.
        TEntryList old;
        old.swap(Children);
        for (TEntry* child : old)
            DropChildReference(child);
        sortedCaseSensitive_ = CaseSensitiveNames;
        SetCacheFlags(cfChildren, true);
        ReloadPending = true;
    }
    if (!result) {
        result = CreateEntry(name, this, kind);
        if (!result) throw EContainerError("Unable to create entry " + name);
        // The list's reference keeps the new entry alive; the caller receives the pointer without
        // a reference of its own.
        AddChild(result);
    }
    result->Keep = 1;
    return result;
}

void TContainer::AddChildEntryUnsorted(TEntry* entry) {
    TCriticalSectionGuard guard(Lock);
    // Appends without searching, which leaves the list out of order, so it has to be sorted before
    // anything looks up a name. No change is posted either.
    if (!Loading)
        throw EContainerError("AddChildEntryUnsorted can only be called during initial container load");
    if (entry->Parent != this) return;
    entry->AddRef();
    Children.push_back(entry);
}

void TContainer::AddChild(TEntry* entry) {
    TCriticalSectionGuard guard(Lock);
    if (entry->Parent != this) return;
    int32_t index;
    // Names that differ only in letter case stay two entries, whatever the switch.
    if (FindExactName(entry->Name, index)) {
        TEntry* old = Children[static_cast<size_t>(index)];
        if (old == entry) return;
        // The new entry takes the place of the one with the same name. This path posts no ecAdded.
        entry->AddRef();
        Children[static_cast<size_t>(index)] = entry;
        // The same name can still need another place: where names compare equal, a folder stands
        // before a file.
        SortChildren(Children);
        DropChildReference(old);
        return;
    }
    // Finds the exact place with the full comparison. Adding "a.txt" where "A.txt" compares equal,
    // the search above points at "A.txt", while the new entry belongs behind it.
    BinarySearchList(
        Children, [](TEntry* e, TEntry* key) { return CompareChildEntries(e, key); }, entry, index);
    entry->AddRef();
    Children.insert(Children.begin() + index, entry);
    // Posted after the insertion, so whoever looks at the list on this change finds the entry
    // there.
    entry->PostChange(ecAdded);
}

void TContainer::RemoveChild(TEntry* entry) {
    TCriticalSectionGuard guard(Lock);
    if (!HasCache(cfChildren) || entry->Parent != this) return;
    auto it = std::find(Children.begin(), Children.end(), entry);
    if (it == Children.end()) return;
    Children.erase(it);
    // Posted while the entry still counts as listed here, so the change is delivered.
    entry->PostChange(ecRemoved);
    // This can free the entry, so it must not be touched afterwards.
    DropChildReference(entry);
}

// Gives a copy that can be walked without holding Lock, even if children are removed meanwhile.
// The caller owes one Release per entry, normally through ReleaseEntries.
TEntryList TContainer::ReferencedChildren() {
    TCriticalSectionGuard guard(Lock);
    TEntryList list = Children;
    for (TEntry* child : list)
        child->AddRef();
    return list;
}

void TContainer::DropChildReference(TEntry* entry) {
    TEntry* freeIt = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(TreeLock());
        // Set before the decision, so that a later Release treats the entry as the top of its own
        // tree and does not take its last reference for the list's.
        entry->detached_ = true;
        const int32_t count = entry->RefCount.fetch_sub(1) - 1;
        // Anything else means that the entry, or something below it, is still in use. It then
        // takes one reference to this container, at most once thanks to holdsParent_, and Free
        // gives it back after deleting the entry.
        if (count == 0 && TEntryTree::Decide(entry, 0) == entry) {
            freeIt = entry;
        } else if (!entry->holdsParent_) {
            // Still held: its parent must outlive it, for its paths and for EntryChanged.
            RefCount.fetch_add(1);
            entry->holdsParent_ = true;
        }
    }
    if (freeIt) TEntryTree::Free(freeIt);
}

void ReleaseEntries(TEntryList& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        (*it)->Release();
    entries.clear();
}

// ---- Operations on entries ---------------------------------------------------

void MoveEntryTo(TEntry* entry, TContainer* target) {
    // A move takes the entry out of its source, so both ends must be writable; a copy checks only
    // its target.
    CheckWritable(entry->Parent, entry);
    CheckWritable(target, nullptr, entry->Name);
    if (!entry->Parent)
        throw EContainerError("Error moving " + entry->Name + ": Source is not a file or directory");
    entry->Parent->MoveEntry(entry, target);
}

void CopyEntryTo(TEntry* entry, TContainer* target) {
    // Read once, so that started and done are counted by the same setting even if the switch
    // changes during the copy.
    const bool counting = ByteCountingOn;
    const bool isFile = entry->GetKind() & ekFile;
    if (counting && isFile) ++OperationProgress.FilesStarted;
    CheckWritable(target, nullptr, entry->Name);
    TEntry* created = target->CopyEntryIn(entry, target);
    if (counting && isFile) ++OperationProgress.FilesDone;
    // CopyEntryIn hands back the new entry with a reference, or null, and that reference is not
    // needed any longer.
    if (created) created->Release();
}

void CopyEntryContentTo(TEntry* entry, TStream& stream) {
    if (!entry->Parent) throw EContainerError("Stream not supported in this container.");
    entry->Parent->CopyEntryContent(entry, stream);
}

std::unique_ptr<TStream> OpenForCopy(TEntry* source) {
    // Files on FTP are opened in a mode of their own when copied out; other entries use the
    // ordinary read.
    if (source->Parent && (source->Parent->GetCapabilities() & capFTP) && (source->GetKind() & ekFile))
        return source->Parent->OpenStream(source, CopyOutStreamMode);
    return source->OpenRead();
}

void RefreshEntry(TEntry* entry) {
    if (entry->Parent) entry->Parent->RefreshEntryInfo(entry);
}

TContainer* RootContainerOf(TEntry* entry) {
    TContainer* c = entry->IsContainer() ? entry->AsContainer() : entry->Parent;
    while (c && c->Parent)
        c = c->Parent;
    return c;
}

bool IsInsideFileContainer(TEntry* entry) {
    TContainer* c = entry->Parent;
    // Plain directories are passed over, so the first container of another kind decides: inside an
    // archive that is the archive itself, however deep the entry lies.
    while (c && dynamic_cast<TDirectoryContainer*>(c))
        c = c->Parent;
    return c && (c->Kind.load() & ekFile);
}

TContainer* ContentContainer(TEntry* entry) {
    for (TContainer* c = entry ? entry->Parent : nullptr; c; c = c->Parent)
        if (!dynamic_cast<TDirectoryContainer*>(c)) return c;
    return nullptr;
}

bool HoldsFileData(TEntry* entry) {
    TContainer* container = ContentContainer(entry);
    // Without such a container there are only plain directories above the entry, and those count
    // as holding the data.
    return !container || (container->GetCapabilities() & capContent);
}

bool IsFolderContainer(TEntry* entry) {
    return entry && entry->IsContainer() && (entry->GetKind() & ekFolder);
}

TEntry* UpFolderOf(TContainer* container) {
    // A root is asked for its own parent folder, because it has no parent to ask.
    return container->Parent ? container->Parent->GetParentFolder(container)
                             : container->GetParentFolder(container);
}

int64_t CountFiles(TContainer* container) {
    int64_t files = 0;
    // Held while they are walked; a link to a folder is never entered.
    std::vector<TContainer*> pending{container};
    container->AddRef();
    while (!pending.empty()) {
        TContainer* c = pending.back();
        pending.pop_back();
        try {
            // Loads each folder it reaches, so counting a tree that was not listed yet reads it
            // from the storage.
            c->EnsureLoaded();
            TEntryList children = c->ReferencedChildren();
            for (TEntry* child : children) {
                const TEntryKind kind = child->GetKind();
                if (kind & ekFile) {
                    // Tested before the container case, so an archive counts as one file and its
                    // contents are not entered.
                    ++files;
                } else if (child->IsContainer() && !(kind & ekLink) &&
                           !(child->Attributes.load() & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    // The snapshot's reference is given back before this folder's turn comes, so
                    // the pending list needs one of its own.
                    child->AddRef();
                    pending.push_back(child->AsContainer());
                }
            }
            ReleaseEntries(children);
        } catch (...) {
            // The folder in work is no longer in the pending list, so its reference has to be
            // dropped separately.
            c->Release();
            for (TContainer* p : pending)
                p->Release();
            throw;
        }
        c->Release();
    }
    return files;
}

int CompareChildEntries(TEntry* a, TEntry* b) {
    // The name decides first, then folder before file, then the exact spelling. Two entries are
    // equal only if all three agree, so sorting gives the same order each time.
    int c = CompareFileNames(a->Name, b->Name);
    if (c != 0) return c;
    const bool aFolder = IsFolderContainer(a);
    const bool bFolder = IsFolderContainer(b);
    if (aFolder != bFolder) return aFolder ? -1 : 1;
    // Names equal but for letter case keep one fixed order.
    return a->Name.compare(b->Name);
}

void SortChildren(TEntryList& list) {
    std::sort(list.begin(), list.end(), [](TEntry* a, TEntry* b) { return CompareChildEntries(a, b) < 0; });
}

void UpdateFolderSize(TContainer* container, bool deep) {
    // Works from the bottom up: loaded subfolders get their totals first, so the sum below is
    // built from fresh values.
    if (deep) {
        TEntryList children = container->ReferencedChildren();
        for (TEntry* child : children) {
            TContainer* c = child->AsContainer();
            if (c && c->HasCache(cfChildren) && !(c->Kind.load() & ekFile)) UpdateFolderSize(c, true);
        }
        ReleaseEntries(children);
    }
    const int64_t sum = SumOfChildren(container);
    // Only the difference travels upwards. A total that goes from 100 to 150 adds 50 to each
    // ancestor with a known size.
    const int64_t old = KnownOrZero(container->Size.exchange(sum));
    container->SetCacheFlags(cfSize, true);
    if (sum == SizeNotAvailable) return;
    int64_t delta = sum - old;
    for (TContainer* p = container->Parent; p && !(p->Kind.load() & ekFile) && delta != 0; p = p->Parent) {
        int64_t size = p->Size.load();
        if (size != SizeNotAvailable) {
            while (size != SizeNotAvailable && !p->Size.compare_exchange_weak(size, size + delta)) {
            }
            continue;
        }
        // An ancestor of unknown size may have become computable. If its children now give 150 and
        // 70, it gets 220, and since it had added nothing before, the levels above receive the
        // full 220.
        const int64_t own = SumOfChildren(p);
        if (own == SizeNotAvailable) break;
        p->Size = own;
        p->SetCacheFlags(cfSize, true);
        p->PostChange(ecContent);
        delta = own;
    }
}

void ClearContainerAbort(TContainer* container) {
    // Abort marks the ancestors too, so the walk down can stop at a container without the mark.
    if (!container->Aborted) return;
    container->Aborted = false;
    if (!container->HasCache(cfChildren)) return;
    // Counting the children must not reload them meanwhile.
    const bool pending = container->ReloadPending.exchange(false);
    TEntryList children = container->ReferencedChildren();
    for (TEntry* child : children)
        if (TContainer* c = child->AsContainer()) ClearContainerAbort(c);
    ReleaseEntries(children);
    container->ReloadPending = pending;
}

// ---- Streams ---------------------------------------------------------------------

void CommitStream(TStream& stream) {
    // Streams that have nothing to commit are left alone, so callers need not know which kind they
    // have.
    if (auto* committable = dynamic_cast<ICommittableStream*>(&stream)) committable->Commit();
}

namespace {

// Tables of the reflected CRC-32 polynomial: table k gives the CRC of a byte
// followed by k zero bytes, so that 16 bytes are folded per step.
constexpr std::array<std::array<uint32_t, 256>, 16> MakeCrcTables() {
    // Built at compile time. For i = 128 the bit is shifted down seven times to 1, and the eighth
    // step gives the polynomial itself, so t[0][128] is 0xEDB88320.
    std::array<std::array<uint32_t, 256>, 16> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    // Each table is the previous one carried on by one more zero byte.
    for (size_t k = 1; k < 16; ++k)
        for (size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
constexpr auto CrcTables = MakeCrcTables();

// Below this size the tables are faster than zlib, which costs a fixed
// setup per call; text lines are hashed one at a time, mostly far shorter.
constexpr size_t SmallCrcSize = 768;

uint32_t Load32(const unsigned char* p) {
    // Puts the bytes together low byte first, so the result does not depend on the byte order of
    // the machine or the alignment of p.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t SmallCRC32(uint32_t crc, const unsigned char* p, size_t size) {
    const auto& t = CrcTables;
    // The inversion here undoes the one at the end of the previous call, so a CRC can be continued
    // piece by piece by passing in the last result, starting from 0.
    crc = ~crc;
    for (; size >= 16; p += 16, size -= 16) {
        // Only the first four bytes are mixed with the running CRC. Each byte then uses the table
        // for the number of bytes that follow it in the block: 15 for the first, 0 for the last.
        const uint32_t a = Load32(p) ^ crc, b = Load32(p + 4), c = Load32(p + 8), d = Load32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    }
    // Takes the up to 15 bytes that are left: 40 bytes are two blocks of 16 and 8 single steps.
    for (; size > 0; ++p, --size)
        crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return ~crc;
}

} // namespace

uint32_t UpdateCRC32(uint32_t crc, const void* data, size_t size) {
    // Both ways give the same value, so large and small pieces can be mixed in one running CRC.
    if (size < SmallCrcSize) return SmallCRC32(crc, static_cast<const unsigned char*>(data), size);
    // The same CRC-32, several bytes per step instead of one.
    const auto* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        // zlib takes the length as uInt, which can be narrower than size_t, so large data goes in
        // pieces of 1 GiB: 3 GiB take three calls.
        const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(::crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}

namespace {

bool CRCCancelSeen() {
    // A watch decides alone, and one without a Cancel flag cannot be cancelled, not even by the
    // global flags.
    if (const TCRCWatch* watch = tCRCWatch) return watch->Cancel && watch->Cancel->load() != 0;
    return OperationCancelled || ContentCompareCancel.load() != 0;
}

void ReportCRCProgress(int64_t done, int64_t size) {
    if (const TCRCWatch* watch = tCRCWatch) {
        if (watch->Progress) watch->Progress(done, size);
    } else if (ByteCountingOn && size != 0) {
        OperationProgress.ItemPercent = static_cast<int32_t>(done * 100 / size);
    }
}

} // namespace

// Keeps only the address, so the watch has to outlive the scope. The previous watch is put back at
// the end, which lets scopes nest on one thread.
TCRCWatchScope::TCRCWatchScope(const TCRCWatch& watch) : previous_(tCRCWatch) {
    tCRCWatch = &watch;
}

TCRCWatchScope::~TCRCWatchScope() {
    tCRCWatch = previous_;
}

namespace {

// Buffers a thread keeps between uses: at most this many, each at most this large.
constexpr size_t KeptBuffersPerThread = 4;
// Four slots of at most 1 MiB mean that a thread holds on to no more than 4 MiB.
constexpr size_t KeptBufferLimit = 1048576;

struct TKeptSlot {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    bool inUse = false;
};

std::array<TKeptSlot, KeptBuffersPerThread>& KeptSlots() {
    // The slots belong to one thread, so inUse needs no lock, but a TKeptBuffer has to be
    // destroyed on the thread that created it.
    thread_local std::array<TKeptSlot, KeptBuffersPerThread> slots;
    return slots;
}

} // namespace

TKeptBuffer::TKeptBuffer(size_t size) : size_(size) {
    if (size <= KeptBufferLimit) {
        for (TKeptSlot& slot : KeptSlots()) {
            if (slot.inUse) continue;
            // A slot only grows, so it ends up at the largest size asked of it. The contents are
            // whatever the last user left there.
            if (slot.size < size) {
                slot.data.reset(new unsigned char[size]);
                slot.size = size;
            }
            slot.inUse = true;
            slot_ = &slot;
            data_ = slot.data.get();
            return;
        }
    }
    // Reached when the request is too large to keep or all slots are in use, as with nested
    // buffers. This memory goes away with the object.
    own_.reset(new unsigned char[size]);
    data_ = own_.get();
}

TKeptBuffer::~TKeptBuffer() {
    if (slot_) static_cast<TKeptSlot*>(slot_)->inUse = false;
}

uint32_t ComputeStreamCRC(TStream& stream) {
    // A pass cancelled before it began reads nothing.
    if (CRCCancelSeen()) {
        // Tells GetCRC on this thread that the missing result comes from a cancel and must not be
        // cached.
        tCRCCancelled = true;
        return CRCNotAvailable;
    }
    // Covers the stream from its current position to the end. If nothing is left, the loop is
    // skipped and the result is 0, while the buffer still gets its minimum of one byte.
    const int64_t size = stream.GetSize() - stream.GetPosition();
    const TKeptBuffer buffer(static_cast<size_t>(std::clamp<int64_t>(size, 1, CRCChunkSize)));
    uint32_t crc = 0;
    int64_t done = 0;
    while (done < size) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(buffer.Size(), size - done));
        const int32_t got = stream.Read(buffer.Data(), want);
        // A stream that ends early gives no CRC at all, since the value of a part would pass for
        // that of the whole.
        if (got <= 0) break;
        crc = UpdateCRC32(crc, buffer.Data(), static_cast<size_t>(got));
        done += got;
        ReportCRCProgress(done, size);
        // Once the last byte is in, the result is complete and a cancel no longer discards it.
        if (done < size && CRCCancelSeen()) {
            tCRCCancelled = true;
            return CRCNotAvailable;
        }
    }
    return done < size ? CRCNotAvailable : crc;
}

int64_t CopyStreamData(TStream& source, TStream& target, int64_t count) {
    // A count of 0 means the whole stream from its start; any other count is taken from the
    // current position.
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    const bool counting = ByteCountingOn;
    if (counting) OperationProgress.ItemPercent = 0;
    // Even an empty file weighs the minimum.
    if (count <= 0) {
        if (counting) OperationProgress.BytesDone += MinFileProgressBytes;
        return 0;
    }
    // A small file counts as the minimum, spread over its chunks. Were the minimum 1000, a file of
    // 250 bytes copied in one chunk would add 250 * 1000 / 250 = 1000.
    const int64_t weight = std::max(count, MinFileProgressBytes);
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min<int64_t>(count, CopyChunkSize)));
    int64_t copied = 0;
    while (copied < count) {
        const int32_t n =
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), count - copied));
        source.ReadBuffer(buffer.data(), n);
        try {
            target.WriteBuffer(buffer.data(), n);
        } catch (const std::exception& e) {
            // Further files would fail in the same way, so a full disk cancels the whole operation
            // and not just this copy.
            if (IsDiskFull(e)) OperationCancelled = true;
            throw;
        }
        copied += n;
        if (counting) {
            OperationProgress.ItemPercent = static_cast<int32_t>(copied * 100 / count);
            OperationProgress.BytesDone += n * weight / count;
        }
        // Checked after each chunk, the last one included, so a cancel can make the copy throw
        // even when all bytes are written.
        if (OperationCancelled) throw EContainerError("Stream copy canceled");
    }
    return copied;
}

namespace {

// Passes writes on, counting them as CopyStreamData counts its chunks.
class TCountingSink : public TStream {
public:
    TCountingSink(TStream& target, int64_t size) : target_(target), size_(size) {}
    int32_t Read(void*, int32_t) override { throw EContainerError("Can not read from a write-only stream"); }
    int32_t Write(const void* buffer, int32_t count) override {
        try {
            target_.WriteBuffer(buffer, count);
        } catch (const std::exception& e) {
            if (IsDiskFull(e)) OperationCancelled = true;
            throw;
        }
        written_ += count;
        // With an empty or unknown size there is nothing to divide by; CopyEntryContentCounted has
        // then already added the minimum.
        if (counting_ && size_ > 0) {
            const int64_t weight = std::max(size_, MinFileProgressBytes);
            // The content can turn out longer than the stated size, so the percentage is held at
            // 100.
            OperationProgress.ItemPercent = static_cast<int32_t>(std::min<int64_t>(written_, size_) * 100 / size_);
            OperationProgress.BytesDone += count * weight / size_;
        }
        if (OperationCancelled) throw EContainerError("Stream copy canceled");
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        // Answers only the question for the current position, which is the number of bytes written
        // so far.
        if (offset == 0 && origin == TSeekOrigin::soCurrent) return written_;
        throw EContainerError("Stream does not seek");
    }
    int64_t Written() const { return written_; }

private:
    TStream& target_;
    int64_t size_;
    int64_t written_ = 0;
    // Read once at construction, so one copy is counted by the same rule throughout.
    bool counting_ = ByteCountingOn;
};

} // namespace

int64_t CopyEntryContentCounted(TEntry* entry, TStream& target) {
    const int64_t size = entry->GetSize();
    if (ByteCountingOn) {
        OperationProgress.ItemPercent = 0;
        // The sink counts nothing for such sizes, so the minimum is added here, and each file is
        // weighed in only one of the two places.
        if (size <= 0) OperationProgress.BytesDone += MinFileProgressBytes;
    }
    TCountingSink sink(target, size);
    CopyEntryContentTo(entry, sink);
    return sink.Written();
}

TListingScope::TListingScope(TContainer* container, bool reload) : container_(container), firstLoad_(!reload) {
    if (firstLoad_) {
        // Set before the list is emptied: AddChildEntryUnsorted works only while it is set, and
        // changes of the children stay unposted.
        container->Loading = true;
        container->SetProperty(pidChildren, TEntryList{});
    } else {
        // On a reload the old children stay in the list and lose their mark, so those the new
        // listing does not meet can be told apart. The list is walked without locking it here, so
        // the caller must hold Lock.
        for (TEntry* child : container->Children)
            child->Seen = 0;
    }
    container->Seen = 1;
}

TListingScope::~TListingScope() {
    if (!firstLoad_) return;
    // A listing that was broken off must not pass for a complete one, so its children are dropped.
    // SetProperty marks the list as cached again, which is why the flag is cleared after it; the
    // next EnsureLoaded then lists anew.
    if (!complete_) {
        try {
            container_->SetProperty(pidChildren, TEntryList{});
        } catch (...) {
        }
        container_->SetCacheFlags(cfChildren, false);
    }
    // Cleared last, so that dropping a partial list is still part of the load.
    container_->Loading = false;
}
