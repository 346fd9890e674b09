// Entries and containers: every side of a comparison is a tree of entries.
// A TEntry is one file or folder of some storage; a TContainer lists
// children. Each storage kind is one TContainer subclass that does all the
// storage work for the entries it lists; everything above works on entries.
//
// Ownership: entries are shared by reference count. A container's child list
// holds one reference on each child; a whole tree is freed (exactly once)
// when nothing outside it holds any of its entries. A thread that uses a
// child handed out by GetChild, IndexOfName or FindName holds a reference on
// that container (or an ancestor) meanwhile, and AddRefs the child before it
// lets go of the container.
//
// Cached values are atomics (last writer wins). A Name changes only through
// SetProperty (pidName), which re-sorts the parent's list under its Lock; a
// thread that does not hold that Lock reads the name through GetName, which
// takes only a small lock of the name's own (a listing holds the parent's
// Lock from its start to its end).
#pragma once

#include "TWSyncObjs.h"
#include "zvExceptions.h"
#include "zvFileAPI.h"
#include "zvTime.h"
#include "zvWildcards.h" // EContainerError

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

class TEntry;
class TContainer;

// ---- Typed bit sets -----------------------------------------------------------

enum TEntryKind : uint8_t {
    ekNone = 0,
    ekFile = 1,        // has content; an archive or snapshot container too
    ekFolder = 2,      // lists children
    ekRoot = 4,        // root container of a storage
    ekLink = 8,        // "name -> target" link container
    ekPlaceholder = 16 // stands for a missing target
};
constexpr TEntryKind operator|(TEntryKind a, TEntryKind b) {
    return static_cast<TEntryKind>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr TEntryKind operator&(TEntryKind a, TEntryKind b) {
    return static_cast<TEntryKind>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr TEntryKind operator~(TEntryKind a) {
    return static_cast<TEntryKind>(~static_cast<uint8_t>(a));
}
// A folder as a listing shows it: an archive or snapshot has content and is listed as a file.
constexpr bool IsListedAsFolder(TEntryKind kind) {
    return (kind & ekFolder) && !(kind & ekFile);
}

enum TEntryCacheFlags : uint8_t {
    cfNone = 0,
    cfAttributes = 0x02,
    cfModifiedTime = 0x04,
    cfSize = 0x08,
    cfCRC = 0x10,
    cfChildren = 0x20, // a container's Children list is loaded
    cfVersion = 0x40,
    cfSccStatus = 0x80
};
constexpr TEntryCacheFlags operator|(TEntryCacheFlags a, TEntryCacheFlags b) {
    return static_cast<TEntryCacheFlags>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

enum TContainerCaps : uint8_t {
    capNone = 0,
    capCached = 0x01,    // content read through the stream cache's local copies
    capLocalFS = 0x04,   // local disk
    capReadOnly = 0x08,  // nothing may be changed
    capRecycle = 0x10,   // deletions go to the trash
    capContent = 0x20,   // file content can be read
    capStoredCRC = 0x40, // a CRC can be had for each file
    capFTP = 0x80
};
constexpr TContainerCaps operator|(TContainerCaps a, TContainerCaps b) {
    return static_cast<TContainerCaps>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr TContainerCaps operator&(TContainerCaps a, TContainerCaps b) {
    return static_cast<TContainerCaps>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr TContainerCaps operator~(TContainerCaps a) {
    return static_cast<TContainerCaps>(~static_cast<uint8_t>(a));
}
// Every new container starts with these.
inline constexpr TContainerCaps DefaultContainerCaps = capContent | capStoredCRC;

enum TEntryPropId : uint8_t {
    pidName = 0,
    pidAttributes = 1,
    pidModifiedTime = 2,
    pidSize = 3,
    pidCRC = 4,
    pidChildren = 5, // containers only
    pidVersion = 6,
    pidSccStatus = 7
};

enum TEntryChangeKind : uint8_t {
    ecNone = 0, // no change to post
    ecRemoved = 1,
    ecAdded = 2,
    ecContent = 3,
    ecAttributes = 4,
    ecModifiedTime = 5,
    ecRenamed = 6,
    ecInfo = 7 // a time or size became known, or the source-control status changed
};

using TEntryList = std::vector<TEntry*>;

// The value of SetProperty. Numeric ids take any of the integer alternatives.
using TEntryPropValue = std::variant<std::string, uint32_t, int64_t, int16_t, FILETIME, TEntryList>;

inline constexpr uint32_t CRCNotAvailable = 0xFFFFFFFFu;
inline constexpr int64_t SizeNotAvailable = -1;
// The highest reference count; AddRef refuses to reach it.
inline constexpr int32_t MaxRefCount = 2147483647;

// Streams the layer hands out for writing can be committed: content is
// stored back only by Commit, which may raise; destroying an uncommitted
// write stream drops what was written and never raises.
class ICommittableStream {
public:
    virtual ~ICommittableStream() = default;
    virtual void Commit() = 0;
};
// Commits the stream when it is committable; nothing for a plain stream.
void CommitStream(TStream& stream);

// ---- Class-level operations --------------------------------------------------

// What the factory needs of an entry class without an instance.
struct TEntryClass {
    const char* Name;
    bool (*AcceptsPath)(const std::string& name, TContainer* container, TEntryKind kind);
    TEntry* (*Create)(const std::string& name, TEntryKind kind, TContainer* parent);
    // path: in, the root text; out, what the class could not resolve.
    TEntry* (*CreateRoot)(std::string& path, TContainer* existingRoot);
    std::string (*GetRootKey)(const std::string& path);
    // Empty for classes that are not root classes.
    std::string (*GetRootPattern)();
};

template <class T> TEntry* CreateEntryOfClass(const std::string& name, TEntryKind kind, TContainer* parent) {
    return new T(name, kind, parent);
}

// ---- TEntry ---------------------------------------------------------------------

class TEntry {
public:
    // Slot 14.
    TEntry(const std::string& name, TEntryKind kind, TContainer* parent);
    TEntry(const TEntry&) = delete;
    TEntry& operator=(const TEntry&) = delete;

    static const TEntryClass Class;

    // Virtual operations, slots 0-22 (class-level ones are static members).
    virtual void Rename(const std::string& newName);                                          // 0
    virtual std::string GetFolderPath();                                                      // 1
    virtual std::string GetDisplayPath();                                                     // 2
    virtual std::string GetFullPath();                                                        // 3
    virtual uint32_t GetAttributes();                                                         // 4
    virtual void SetAttributes(uint32_t attributes);                                          // 5
    virtual TEntryKind GetKind();                                                             // 6
    virtual FILETIME GetModifiedTime();                                                       // 7
    virtual void SetModifiedTime(FILETIME t);                                                 // 8
    virtual int64_t GetSize();                                                                // 9
    virtual uint32_t GetCRC();                                                                // 10
    virtual std::unique_ptr<TStream> OpenRead();                                              // 11
    virtual std::unique_ptr<TStream> OpenWrite();                                             // 12
    virtual std::string GetVersion();                                                         // 13
    virtual void SetProperty(TEntryPropId id, TEntryPropValue value);                         // 15
    static bool AcceptsPath(const std::string& name, TContainer* container, TEntryKind kind); // 16
    static TEntry* CreateRoot(std::string& path, TContainer* existingRoot);                   // 17
    static std::string GetRootKey(const std::string& path);                                   // 18
    // Slot 19 (Release) is the non-virtual Release below, which serves containers too.
    virtual void BeginFileOp(uint8_t mode); // 20
    virtual void EndFileOp();               // 21
    virtual void FlushChanges();            // 22

    // Non-virtual operations.
    // Raises EContainerError "Maximum reference count exceeded for %s".
    void AddRef();
    // Gives a reference back; frees the entry, or its whole tree, when
    // nothing outside the tree holds any of it any more.
    void Release();
    // Deletes the entry from its storage (not a release).
    void Delete();

    bool IsContainer() const { return isContainer_; }
    TContainer* AsContainer();
    TEntryCacheFlags GetCacheFlags() const { return static_cast<TEntryCacheFlags>(CacheFlags.load()); }
    bool HasCache(TEntryCacheFlags flags) const { return (CacheFlags.load() & flags) == flags; }
    void SetCacheFlags(TEntryCacheFlags flags, bool on);
    int32_t GetRefCount() const { return RefCount.load(); }
    // A copy of Name taken under the name's own lock, so a rename on another
    // thread cannot change it while it is read; it never waits for a
    // listing of the parent.
    std::string GetName() const;

    // Fields. Name: see the note at the top of this file. Ordered widest
    // first: a comparison holds two entries per row, so every byte counts.
    std::string Name;
    std::atomic<FILETIME> ModifiedTime{FILETIME{}}; // before the time offset; zero = unavailable
    std::atomic<int64_t> Size{SizeNotAvailable};
    TContainer* Parent;
    std::atomic<uint32_t> Attributes{0};
    std::atomic<uint32_t> CRC{0};
    std::atomic<int32_t> RefCount{0};
    std::atomic<int16_t> SccStatus{0};
    std::atomic<TEntryKind> Kind;
    std::atomic<uint8_t> CacheFlags{0};
    std::atomic<uint8_t> Seen{0};
    std::atomic<uint8_t> Keep{0};

    // Posts the change when the entry has a parent whose list is loaded and not being loaded.
    void PostChange(TEntryChangeKind kind);
    // Adds delta to the known sizes of the ancestor folders up to the first with ekFile.
    void AddSizeToAncestors(int64_t delta);

protected:
    // Entries are freed only by Release; a destructor never raises.
    virtual ~TEntry();

public:
    // Entries of exactly the plain entry's size come from a pool of their
    // own: no per-block header or rounding, which is a third of such an entry.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;

protected:
    explicit TEntry(const std::string& name, TEntryKind kind, TContainer* parent, bool isContainer);

private:
    friend class TContainer;
    friend struct TEntryTree;

    // The version text lives in a table beside the entries (few entries
    // have one); this says whether there is one to find there.
    std::string LoadVersionText() const;
    void StoreVersionText(const std::string& text);
    std::atomic<bool> hasVersionText_{false};
    bool isContainer_ = false;
    // Taken out of its parent's list while still held: the entry then holds
    // a reference on its parent so its path stays valid until it is freed.
    bool detached_ = false;
    bool holdsParent_ = false;
};

// ---- TContainer -------------------------------------------------------------------

class TContainer : public TEntry {
public:
    TContainer(const std::string& name, TEntryKind kind, TContainer* parent);

    static const TEntryClass Class;

    // TEntry slots it changes.
    int64_t GetSize() override;
    std::unique_ptr<TStream> OpenRead() override;
    std::unique_ptr<TStream> OpenWrite() override;
    void SetProperty(TEntryPropId id, TEntryPropValue value) override;
    void FlushChanges() override;

    // Slots 23-53.
    virtual std::unique_ptr<TStream> OpenStream(TEntry* entry, uint8_t mode) = 0; // 23: 0 read, 1 write
    virtual void RenameEntry(TEntry* entry, const std::string& newName) = 0;      // 24
    virtual std::string GetEntryFolderPath(TEntry* entry) = 0;                    // 25
    virtual std::string GetEntryDisplayPath(TEntry* entry);                       // 26
    virtual std::string GetEntryFullPath(TEntry* entry) = 0;                      // 27
    virtual TEntry* GetParentFolder(TEntry* entry);                               // 28
    virtual uint32_t GetEntryAttributes(TEntry* entry) = 0;                       // 29
    virtual void SetEntryAttributes(TEntry* entry, uint32_t attributes) = 0;      // 30
    virtual FILETIME GetEntryModifiedTime(TEntry* entry) = 0;                     // 31
    virtual void SetEntryModifiedTime(TEntry* entry, FILETIME t) = 0;             // 32
    virtual int64_t GetEntrySize(TEntry* entry) = 0;                              // 33
    virtual uint32_t GetEntryCRC(TEntry* entry);                                  // 34
    virtual std::string GetEntryVersion(TEntry* entry);                           // 35
    virtual void RefreshEntryInfo(TEntry* entry);                                 // 36
    // Does not load; nullptr outside the list. See the note at the top of this file.
    virtual TEntry* GetChild(int32_t index);                                                        // 37
    virtual int32_t GetChildCount();                                                                // 38
    virtual TContainerCaps GetCapabilities();                                                       // 39
    virtual int64_t GetTimeOffset();                                                                // 40
    virtual void SetTimeOffset(int64_t offset);                                                     // 41
    virtual bool ProcessDirectory(const std::string& path, TContainer* container, bool reload) = 0; // 42
    virtual void EnsureLoaded();                                                                    // 43
    virtual void EntryChanged(TEntry* entry);                                                       // 44
    virtual void DeleteEntry(TEntry* entry) = 0;                                                    // 45
    // Returns the created entry with one reference for the caller.
    virtual TEntry* CopyEntryIn(TEntry* entry, TContainer* target) = 0;        // 46
    virtual void MoveEntry(TEntry* entry, TContainer* targetFolder);           // 47 (moving unit)
    virtual void MoveEntryWithin(TEntry* entry, TContainer* targetFolder) = 0; // 48
    virtual void CopyEntryContent(TEntry* entry, TStream& stream) = 0;         // 49
    // Returns the entry without a reference for the caller.
    virtual TEntry* CreateChild(const std::string& name, TContainer* container, TEntryKind kind) = 0; // 50
    virtual bool Refresh();                                                                           // 51
    virtual void Abort();                                                                             // 52
    static std::string GetRootPattern();                                                              // 53
    // Beyond the designed slots, what a storage records in POSIX terms: an
    // entry's mode (type and permission bits; 0 when it records none), and
    // a link's target text (false for anything that is not a link).
    virtual uint32_t GetEntryUnixMode(TEntry* entry);
    virtual bool GetEntryLinkTarget(TEntry* entry, std::string& target);

    // Non-virtual operations.
    int32_t IndexOfName(const std::string& name);
    // Binary search by CompareFileNames; false gives the insertion point.
    bool FindName(const std::string& name, int32_t& index);
    // The child of exactly this name (letter case included, whatever the
    // switch); false gives the insertion point.
    bool FindExactName(const std::string& name, int32_t& index);
    // Raises EContainerError "Unable to create entry %s" when none results.
    TEntry* GetOrCreateChild(const std::string& name, TEntryKind kind);
    // Only while Loading: appends without sorting.
    void AddChildEntryUnsorted(TEntry* entry);
    void AddChild(TEntry* entry);
    void RemoveChild(TEntry* entry);
    // A copy of the list, each child referenced; give them back with ReleaseEntries.
    TEntryList ReferencedChildren();

    // Fields.
    TEntryList Children; // guarded by Lock
    TCriticalSection Lock;
    std::atomic<bool> Loading{false};
    std::atomic<bool> ReloadPending{false};
    std::atomic<bool> Aborted{false};
    std::atomic<TContainerCaps> Capabilities{DefaultContainerCaps};
    std::atomic<int64_t> TimeOffset{-1}; // -1 = the parent's
    std::atomic<bool> SccControlled{false};

protected:
    ~TContainer() override;

private:
    friend class TEntry;
    friend struct TEntryTree;
    // Drops the list's reference on a child that has left the list.
    void DropChildReference(TEntry* entry);
    // Sorts the list again when CaseSensitiveNames changed since it was sorted (under Lock).
    void EnsureSortMode();
    bool sortedCaseSensitive_ = true;
};

// Gives back one reference on each entry.
void ReleaseEntries(TEntryList& entries);

// One listing of a container by its storage (under its Lock): a first load
// starts an empty list and marks the container Loading; a reload clears the
// children's Seen marks. On every way out a first load clears Loading, and
// one that did not Complete drops its list so the next use lists again.
class TListingScope {
public:
    TListingScope(TContainer* container, bool reload);
    ~TListingScope();
    TListingScope(const TListingScope&) = delete;
    TListingScope& operator=(const TListingScope&) = delete;
    void Complete() { complete_ = true; }

private:
    TContainer* container_;
    bool firstLoad_;
    bool complete_ = false;
};

// Holds one reference for a scope.
class TEntryRef {
public:
    TEntryRef() = default;
    explicit TEntryRef(TEntry* entry) : entry_(entry) {
        if (entry_) entry_->AddRef();
    }
    ~TEntryRef() {
        if (entry_) entry_->Release();
    }
    TEntryRef(const TEntryRef&) = delete;
    TEntryRef& operator=(const TEntryRef&) = delete;
    TEntry* get() const { return entry_; }
    TEntry* operator->() const { return entry_; }
    explicit operator bool() const { return entry_ != nullptr; }

private:
    TEntry* entry_ = nullptr;
};

// ---- Operations on entries ------------------------------------------------------

void MoveEntryTo(TEntry* entry, TContainer* target);
void CopyEntryTo(TEntry* entry, TContainer* target);
void CopyEntryContentTo(TEntry* entry, TStream& stream);
// OpenStream's mode for what a copy of the entry into another storage
// writes; only storages that change what they send (an FTP site with ASCII
// transfers, capFTP) are asked in this mode.
inline constexpr uint8_t CopyOutStreamMode = 2;
// The content a copy of the entry into another storage writes: its own
// bytes, or its storage's transfer form of them.
std::unique_ptr<TStream> OpenForCopy(TEntry* source);
void RefreshEntry(TEntry* entry);
TContainer* RootContainerOf(TEntry* entry);
bool IsInsideFileContainer(TEntry* entry);
// The nearest container above entry, from its parent on, that is not a plain
// folder: the storage that decides whether the content can be read.
TContainer* ContentContainer(TEntry* entry);
// False for an entry of a storage that keeps no file content (a snapshot).
bool HoldsFileData(TEntry* entry);
bool IsFolderContainer(TEntry* entry);
TEntry* UpFolderOf(TContainer* container);
int64_t CountFiles(TContainer* container);
// Defined by the moving unit.
bool IsSameStorage(TEntry* entry, TContainer* target);
// CompareFileNames of the names; a folder container first for equal names.
int CompareChildEntries(TEntry* a, TEntry* b);
void SortChildren(TEntryList& list);
// Sums the children into the container's Size and passes the change up.
void UpdateFolderSize(TContainer* container, bool deep);
// Clears the abort mark of the container and its loaded child containers.
void ClearContainerAbort(TContainer* container);

// Chunk of a CRC pass: one read of the stream. Large, so that a large
// file takes few reads.
inline constexpr int32_t CRCChunkSize = 1048576;
// Largest chunk of a stream copy.
inline constexpr int32_t CopyChunkSize = 61440;
// Every file weighs at least this much in an operation's byte progress.
inline constexpr int64_t MinFileProgressBytes = 16384;

// CRC-32 (reflected 0xEDB88320); CRCNotAvailable when the stream ended
// early or a cancel was seen. Under a TCRCWatchScope the pass obeys that
// watch alone; otherwise the program-wide cancels and item progress.
uint32_t ComputeStreamCRC(TStream& stream);

// One comparison's own cancel and progress for the CRC passes that the
// calling thread runs while the scope lasts (also through GetCRC), so a
// comparison is neither stopped nor reported by another one.
struct TCRCWatch {
    // Non-zero stops the pass before its next read.
    const std::atomic<int32_t>* Cancel = nullptr;
    // Bytes done of the stream's size after each read; may be empty.
    std::function<void(int64_t done, int64_t size)> Progress;
};
class TCRCWatchScope {
public:
    explicit TCRCWatchScope(const TCRCWatch& watch);
    ~TCRCWatchScope();
    TCRCWatchScope(const TCRCWatchScope&) = delete;
    TCRCWatchScope& operator=(const TCRCWatchScope&) = delete;

private:
    const TCRCWatch* previous_;
};
// A buffer of size bytes for the calling thread: one the thread keeps
// between uses when one is free (and size is at most 1 MiB), else its own.
// Never cleared, so that many small reads neither allocate nor clear.
class TKeptBuffer {
public:
    explicit TKeptBuffer(size_t size);
    ~TKeptBuffer();
    TKeptBuffer(const TKeptBuffer&) = delete;
    TKeptBuffer& operator=(const TKeptBuffer&) = delete;
    unsigned char* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    void* slot_ = nullptr;
    std::unique_ptr<unsigned char[]> own_;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// count 0 copies the whole source from its start. Returns the bytes copied.
int64_t CopyStreamData(TStream& source, TStream& target, int64_t count);
// Writes the entry's content into target as its storage gives it (an
// archive member straight from the archive), with the progress and cancels
// of CopyStreamData. Returns the bytes written.
int64_t CopyEntryContentCounted(TEntry* entry, TStream& target);
// The CRC-32 of a buffer, continuing from crc (start with 0).
uint32_t UpdateCRC32(uint32_t crc, const void* data, size_t size);

// Every change the layer posts goes through here: to the tap, then to
// NotifyEntryChanged.
void PostEntryChange(TEntry* entry, TEntryChangeKind kind);
// Sees every posted change on the posting thread (diagnostics, tests); nullptr to remove.
using TEntryChangeTap = void (*)(TEntry* entry, TEntryChangeKind kind);
void SetEntryChangeTap(TEntryChangeTap tap);

// ---- Program-wide values ------------------------------------------------------------
// Owned here until the file-operation framework exists; it then keeps them
// under these names. Any thread reads and writes them.

struct TOperationProgress {
    std::atomic<int32_t> ItemPercent{0};
    std::atomic<int64_t> BytesDone{0};
    std::atomic<int32_t> FileTotal{0};
    std::atomic<int32_t> FilesStarted{0};
    std::atomic<int32_t> FilesDone{0};

    void SetCurrentItem(const std::string& text);
    std::string GetCurrentItem();
    void Reset();

private:
    std::mutex itemLock_;
    std::string currentItem_;
};

extern std::atomic<bool> OperationCancelled;
extern TOperationProgress OperationProgress;
// On from start-up; the layer counts into OperationProgress only while on.
extern std::atomic<bool> ByteCountingOn;
// -1 asks the running stream comparison to stop.
extern std::atomic<int32_t> ContentCompareCancel;
extern std::atomic<bool> MoveInProgress;
extern std::atomic<bool> ProgramClosing;

// ---- Services of the neighbouring units -------------------------------------------
// Declared here, defined by the units that own them (factory, change
// notifier, stream cache, moving); entHooks.cpp holds stand-ins until then.

// The factory's CreateEntry: the class that accepts the name makes the entry;
// nullptr when none does. Without a factory, files become TEntry and folders
// TDirectoryContainer.
TEntry* CreateEntry(const std::string& name, TContainer* container, TEntryKind kind);
// Options of FactoryOpenPathEx.
enum TEFOptions : uint8_t { efoNone = 0, efoFailIfExists = 1, efoCreateMissing = 2 };
// The factory's OpenPathEx/OpenPath; the result carries no reference.
bool FactoryOpenPathEx(const std::string& path, TEntryKind createKind, TEFOptions options, TEntry*& entry);
TEntry* FactoryOpenPath(const std::string& path);
// Posts a change to the change notifier; nothing when none runs.
void NotifyEntryChanged(TEntry* entry, TEntryChangeKind kind);
// The stream cache: drop the local copy of the entry's content; move the
// copy kept under oldKey to the entry's (new) full path.
void StreamCacheRemove(TEntry* entry);
void StreamCacheRename(const std::string& oldKey, TEntry* entry);
