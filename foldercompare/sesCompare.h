// The comparison tree: a pair of entries (TEntryCompare), a pair of folders
// that owns its child pairs and counts their states (TFolderCompare), the
// folder lock that serialises building and showing one folder pair, and the
// content comparison of two files (CRC, bytes, rules).
//
// Threads: the tree (children, counters, states, filters, notices) is changed
// on the main thread only; workers reach it through the main-thread
// dispatcher. A worker may read a pair's atomics (Content, State, Busy) and
// compare the two entries it holds references on.
//
// Counting: every pair remembers what it gave to its parent (its state bits,
// or a folder's counters, and its included count), so a change anywhere is
// passed up as a difference and the counters never drift, whatever order the
// filter, build and change steps come in.
#pragma once

#include "entEntries.h"
#include "sesCriteria.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class TEntryCompare;
class TFolderCompare;
class TBaseFolderCompare;

// ---- States and results -------------------------------------------------------

enum TCompareState : uint8_t {
    csNone = 0,
    csPending = 1,
    csExact = 2,
    csDifferent = 4,
    csLeftNewer = 8,
    csLeftOlder = 16,
    csLeftOnly = 32,
    csRightOnly = 64
};
constexpr TCompareState operator|(TCompareState a, TCompareState b) {
    return static_cast<TCompareState>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr TCompareState operator&(TCompareState a, TCompareState b) {
    return static_cast<TCompareState>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr TCompareState operator~(TCompareState a) {
    return static_cast<TCompareState>(~static_cast<uint8_t>(a) & 0x7F);
}
inline constexpr int32_t CompareStateBitCount = 7;
// The state as seen from the other side: newer/older and left/right only exchanged.
TCompareState SwapCompareState(TCompareState state);
// The bit numbered bit (0..6).
constexpr TCompareState CompareStateBit(int32_t bit) {
    return bit < 0 || bit >= CompareStateBitCount ? csNone : static_cast<TCompareState>(1u << bit);
}

enum TContentResult : uint8_t { crUnknown = 0, crComparing = 1, crDifferent = 2, crSimilar = 3, crSame = 4 };

enum TContentCompareMode : uint8_t { cmByCriteria = 0, cmCRC = 1, cmBinary = 2, cmRulesBased = 3 };

// The notices a pair sends to the display (the display handler implements
// the listener). Repaint is delivered as a state change.
enum TCompareNotice : uint8_t {
    cnStateChanged = 0,
    cnEntryRemoved = 1, // argument: the side
    cnEntryAdded = 2,   // argument: the side
    cnContent = 3,
    cnAttributes = 4,
    cnModifiedTime = 5,
    cnRenamed = 6,
    cnRepaint = 7
};

// Installed on the root by the display; called on the main thread.
class ICompareListener {
public:
    virtual ~ICompareListener() = default;
    // A row may have to appear, go or be repainted: kind 0 state changed (also
    // forced repaints), 1 entry removed on side argument, 2 entry added on side
    // argument, 3-5 content, attributes or time changed.
    virtual void CompareChanged(TEntryCompare* pair, TCompareNotice kind, int32_t argument) = 0;
    // Repaint one row without any row change (a quiet state update).
    virtual void InvalidateRow(int32_t row) = 0;
    // The pair is about to leave the tree while it may still be shown: its
    // rows and those of its descendants must go before it can be freed.
    virtual void PairLeaving(TEntryCompare* pair) {}
};

// ---- Services of the neighbouring units ---------------------------------------------
// The background comparison and the current session install these at
// start-up; without them the calls do nothing. Main thread only.

class IContentCompareQueue {
public:
    virtual ~IContentCompareQueue() = default;
    virtual void Enqueue(TEntryCompare* pair) = 0;
    // Takes the pair out of the queue (not the one being compared).
    virtual void Remove(TEntryCompare* pair) = 0;
    // When the pair is being compared right now the queue frees it when done
    // and answers true; otherwise false and the caller frees it.
    virtual bool FreeWhenDone(TEntryCompare* pair) = 0;
};
void SetContentCompareQueue(IContentCompareQueue* queue);
IContentCompareQueue* ContentCompareQueue();

class ISessionServices {
public:
    virtual ~ISessionServices() = default;
    // The criteria of pairs that are not under a comparison root.
    virtual TCompareCriteria* SessionCriteria() = 0;
    // Background scanning of folders that are not built yet.
    virtual bool AutoScanning() = 0;
    virtual void QueueForScan(TFolderCompare* folder) = 0;
    virtual void RemoveFromScan(TFolderCompare* folder) = 0;
    // Reloads a container pair whose listing changed (an archive).
    virtual void RefreshEntry(TEntryCompare* pair) = 0;
};
void SetSessionServices(ISessionServices* services);
ISessionServices* SessionServices();

// What the pairs read of the preferences; start-up installs a source.
struct TPairSettings {
    bool SimilarAreExact = false;
    int32_t BinaryBufferSize = 65536;
    bool FullArchiveCompare = false;
};
using TPairSettingsSource = std::function<TPairSettings()>;
void SetPairSettingsSource(TPairSettingsSource source);
TPairSettings GetPairSettings();

// Program-wide switches of the folder comparison, set by the current session.
extern std::atomic<bool> ContentCompareWanted;
extern std::atomic<bool> AutoContentCompare;
extern std::atomic<bool> BackgroundScanning;
extern std::atomic<bool> BackgroundScanDone;

// ---- Content comparison ----------------------------------------------------------------

// What a comparison says besides its result.
struct TCompareOutcome {
    // A side keeps no file data (a snapshot): its stored CRC decided.
    bool ByStoredCRC = false;
    // A side keeps no file data and no CRC: nothing could be compared.
    bool NoFileData = false;
    // Why the result is crUnknown, when the comparison knows.
    std::string Reason;
};

// The reason of a pair left unknown because a snapshot keeps no bytes.
inline constexpr const char* NoFileDataReason = "a snapshot holds no file data";

// One comparison's own cancel and progress, so two comparisons running at
// once (background and compare-contents) never stop or drive each other.
struct TCompareControl {
    // Non-zero stops the comparison with crUnknown. nullptr: never cancelled.
    const std::atomic<int32_t>* Cancel = nullptr;
    // Receives 0..100 while bytes are compared; nullptr: not reported.
    std::atomic<int32_t>* ItemPercent = nullptr;
    // Receives how the answer was reached; nullptr: not reported.
    TCompareOutcome* Outcome = nullptr;
};

// Bytes a stream comparison reads at least per step (two buffers of this).
inline constexpr int32_t MinCompareBufferSize = 16384;
// Archive members from this size on are unpacked by two reader threads, so
// both sides unpack while the comparison consumes blocks.
inline constexpr int64_t LargeFileCompareSize = 1048576;
// Block and ring size of the reader threads: 16 x 32 KiB keeps 480 KiB per
// side in flight, enough to overlap unpacking with comparing.
inline constexpr int32_t ReaderBlockSize = 32768;
inline constexpr int32_t ReaderRingCapacity = 16;

// Any thread. Mode 1 to 3. Opening and reading failures raise. A side that
// keeps no file data (a snapshot) is compared by its stored CRC in every
// mode; without one the pair stays crUnknown: equal sizes and times never
// make a match.
TContentResult CompareFileContents(TEntry* left, TEntry* right, TContentCompareMode mode,
                                   const TCompareControl& control = {});
// Byte comparison of two open streams of the given size.
TContentResult CompareStreams(TStream& left, TStream& right, int64_t size, int32_t bufferSize,
                              const TCompareControl& control);
// Byte comparison through two reader threads (archive members of 1 MiB and more).
TContentResult CompareLargeFiles(TEntry* left, TEntry* right, const TCompareControl& control);
// -1, 0 or 1.
int32_t CompareVersions(const std::string& a, const std::string& b);
// "1", "1.2", "1.2.3" or "1.2.3.4" in full; absent parts are 0.
bool ParseVersion(const std::string& text, std::array<uint64_t, 4>& parts);

// The rules-based comparison of two files whose bytes differ (the text
// engine installs it); without one, rules-based comparisons that find a
// difference answer crUnknown.
using TRulesFileComparer = std::function<TContentResult(
    TEntry* left, TEntry* right, TContentResult byteResult, const TCompareControl& control)>;
void SetRulesFileComparer(TRulesFileComparer comparer);

// ---- Reader pair -----------------------------------------------------------------------

// A ring of blocks between one writer and one reader; at most capacity - 1
// blocks are held. Terminate wakes both sides, which then fail.
class TZVBoundedBuffer {
public:
    using TBlock = std::vector<uint8_t>;
    // Capacity of at least 2.
    explicit TZVBoundedBuffer(int32_t capacity);
    // Raises EZVException "Buffer access terminated" once terminated.
    void Put(TBlock block);
    TBlock Get();
    void Terminate();
    bool IsEmpty();
    bool Written();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TBlock> blocks_;
    size_t limit_;
    bool written_ = false;
    bool terminated_ = false;
};

// Reads one entry at a time into a ring of blocks on its own thread. Each
// comparison owns its readers, so no two comparisons share one.
class TZVReaderThread {
public:
    TZVReaderThread();
    // Stops a read in progress and ends the thread; never raises.
    ~TZVReaderThread();
    TZVReaderThread(const TZVReaderThread&) = delete;
    TZVReaderThread& operator=(const TZVReaderThread&) = delete;

    // The caller holds a reference on entry until Stop.
    void Start(TEntry* entry, int32_t blockSize, int32_t capacity);
    // The next block; nullptr once the entry is read (or the read failed).
    std::unique_ptr<TZVBoundedBuffer::TBlock> NextBlock();
    // Ends the read in progress and waits for it.
    void Stop();
    bool Failed() const { return failed_.load(); }

private:
    void Body() noexcept;

    std::mutex lock_;
    std::condition_variable wake_;
    bool startRequested_ = false;
    bool terminated_ = false;
    bool running_ = false;
    TEntry* entry_ = nullptr;
    int32_t blockSize_ = ReaderBlockSize;
    std::shared_ptr<TZVBoundedBuffer> buffer_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// ---- Entry pair ---------------------------------------------------------------------------

// What a pair last gave its parent's counters and included count. A file
// pair gives 0 or 1 of each, kept here as bits; a folder pair's counts are
// kept by the folder, and only a side swap not yet applied to them is
// marked here. Two bytes: a comparison holds one per row.
struct TGivenCounts {
    uint8_t Bits = 0;
    bool Included : 1 = false;
    bool InFolder : 1 = false;
    bool SwapPending : 1 = false;

    // Sides swapped: newer/older and left/right only exchange.
    friend void SwapCounters(TGivenCounts& given) {
        if (given.InFolder)
            given.SwapPending = !given.SwapPending;
        else
            given.Bits = SwapCompareState(static_cast<TCompareState>(given.Bits));
    }
};

struct TContentCompareJob {
    TEntry* Left = nullptr;
    TEntry* Right = nullptr;
    TContentResult Result = crUnknown;
    TCompareState OldState = csNone;
};

class TEntryCompare : public TFilterPair {
public:
    // Makes a file pair under parent (nullptr: a pair on its own, owned by the
    // caller): filters, its sorted place when the parent is built, its
    // included count. The state is decided by the creator's Recompare.
    static TEntryCompare* Create(TFolderCompare* parent, TEntry* left, TEntry* right);

    ~TEntryCompare() override;
    TEntryCompare(const TEntryCompare&) = delete;
    TEntryCompare& operator=(const TEntryCompare&) = delete;

    // Virtual operations.
    virtual void SetEntry(int32_t side, TEntry* entry);
    virtual bool IsFolderPair();
    virtual void UpdateState(bool notify);
    virtual void Recompare() { UpdateState(true); }
    virtual void ClearState();
    virtual void NotifyDisplay(TCompareNotice kind, int32_t argument);
    virtual void CancelLoad();
    bool IsFiltered(int32_t sides) override;

    // TFilterPair.
    TFilterPair* GetFilterParent() override;
    bool IsComparisonRoot() override { return false; }
    std::string GetName() override;
    bool IsFilePair() override;
    TEntry* GetEntry(int32_t side) override;
    // The side's entry with a reference of the caller's own. Threads other
    // than the main one use this: the main thread may drop the pair's own
    // reference (and with it the entry) at any moment.
    TEntryRef HoldEntry(int32_t side);
    bool IsConstructing() override { return Constructing.load(); }
    TCompareCriteria* GetCriteria() override;
    void FilterStateChanged(bool filteredOut) override;

    std::string GetRelativePath(int32_t side);
    int32_t GetDepth();
    void NotifyState() { NotifyDisplay(cnStateChanged, 0); }
    void NotifyRepaint() { NotifyDisplay(cnRepaint, 0); }
    // The top of the ancestor chain (the pair itself without a parent). Kept
    // by each folder pair, so the answer takes no walk up a deep tree.
    TEntryCompare* TopPair();
    // nullptr when the top is not a comparison root.
    TBaseFolderCompare* Root();
    bool IsTFolderCompare() const { return isFolder_; }
    // Main thread: the pair left the tree (FreePair) and lives on only while
    // something still holds it; it has no parent and nothing may show it.
    bool IsDetached() const { return freeing_; }

    // Content comparison for the compare-contents operation (main thread steps
    // through the dispatcher). Its cancel is this pair's own; stop, when set
    // by the time the comparison starts, cancels it too (a cancel that came
    // while the pair was being prepared is not lost). outcome, when given,
    // receives how the answer was reached.
    void CompareContents(TContentCompareMode mode, std::atomic<int32_t>* itemPercent = nullptr,
                         const std::atomic<bool>* stop = nullptr, TCompareOutcome* outcome = nullptr);
    void PrepareCompare(TContentCompareJob& job);
    void FinishCompare(TContentCompareJob& job);

    // Fields, widest first: a comparison holds one pair per row.
    // The main thread clears it when the pair leaves the tree while build and
    // scan threads test it, so it is read and written whole.
    class TParentLink {
    public:
        explicit TParentLink(TFolderCompare* p) : p_(p) {}
        TParentLink& operator=(TFolderCompare* p) {
            p_.store(p, std::memory_order_release);
            return *this;
        }
        operator TFolderCompare*() const { return p_.load(std::memory_order_acquire); }
        TFolderCompare* operator->() const { return *this; }

    private:
        std::atomic<TFolderCompare*> p_;
    };
    TParentLink Parent;
    TContentCompareJob* Job = nullptr;
    std::atomic<int32_t> RowIndex{-1};
    int32_t Index = -1;
    // This pair's own cancel: -1 stops its running content comparison.
    std::atomic<int32_t> CompareCancel{0};
    std::atomic<TCompareState> State{csNone};
    std::atomic<TContentResult> Content{crUnknown};
    uint8_t LineFlags = 0;
    std::atomic<uint8_t> SelectedSides{0};
    std::atomic<bool> Busy{false};
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Constructing{false};
    std::atomic<bool> DisplayFiltered{false};
    // Main thread only, like the marks below it.
    bool CountAfresh : 1 = false;

protected:
    TEntryCompare(TFolderCompare* parent, TEntry* left, TEntry* right, bool isFolder);
    // The steps of Create that need the full type.
    void Attach();
    // What this pair gives its parent: state counts and included count.
    virtual void Contribution(std::array<int32_t, CompareStateBitCount>& counts, int64_t& included);
    // Recomputes what the pair gives its parent and passes the difference up.
    void PropagateUp();
    // Sends NotifyState for the pair and every ancestor below the root.
    void NotifyChain();
    TCompareState QuickTest(TCompareCriteria* criteria);

    void StoreEntry(int32_t side, TEntry* entry);
    // Exchanges the two sides' entries in one step.
    void SwapEntries();
    // What was last added to the parent's counters and included count.
    void LoadGiven(std::array<int32_t, CompareStateBitCount>& counts, int64_t& included);
    void StoreGiven(const std::array<int32_t, CompareStateBitCount>& counts, int64_t included);

    // ClearState took the pair out of the counting until it is re-tested.
    bool withdrawn_ : 1 = false;
    // The parent clears all its children at once: no per-pair counting.
    bool parentClearing_ : 1 = false;
    // Being freed: it gives its parent nothing any more.
    bool freeing_ : 1 = false;
    // A folder pair whose children are being paired: what they give it stays
    // with it until the pairing ends and passes up the difference once.
    bool pairing_ : 1 = false;
    TGivenCounts given_;

private:
    friend class TFolderCompare;
    friend class TBaseFolderCompare;
    friend void FreePair(TEntryCompare* pair);
    friend void FreeWhenReleased(TEntryCompare* pair);
    const bool isFolder_;

protected:
    std::array<std::atomic<TEntry*>, 2> entries_{};
};

// Takes the pair out of the counting of its ancestors and frees it (main
// thread). A pair still in its parent's list is removed from it first. A
// pair that is held, or that the comparison queue is comparing, is only
// detached: the last of them frees it.
void FreePair(TEntryCompare* pair);

// ---- Holding pairs ----------------------------------------------------------------------
// Work outside the main thread reaches pairs by pointer while the main thread
// may take them out of the tree. Such work holds the pair: FreePair then only
// detaches it, and it is freed on the main thread when its last hold ends.
// A hold is taken on the main thread, or under a lock that keeps the pair
// from being freed meanwhile (the background scan's, while the pair is on
// its stack); it may end on any thread.
void HoldPair(TEntryCompare* pair);
void ReleasePair(TEntryCompare* pair);
// Main thread, for a pair that has left the tree: frees it now, or when its
// last hold ends.
void FreeWhenReleased(TEntryCompare* pair);

// ---- Folder pair ------------------------------------------------------------------------------

class TFolderCompare : public TEntryCompare {
public:
    // Makes an unbuilt folder pair under parent (nullptr: on its own).
    static TFolderCompare* Create(TFolderCompare* parent, TEntry* left, TEntry* right);
    ~TFolderCompare() override;

    void SetEntry(int32_t side, TEntry* entry) override;
    bool IsFolderPair() override;
    void Recompare() override;
    void ClearState() override;
    void NotifyDisplay(TCompareNotice kind, int32_t argument) override;
    void CancelLoad() override;
    bool IsFiltered(int32_t sides) override;
    virtual void ClearChildren();

    int32_t GetChildCount() const { return static_cast<int32_t>(Children.size()); }
    TEntryCompare* GetChild(int32_t index) const;
    int32_t GetStateCount(int32_t bit) const;
    // Main thread: whether this folder or one of its ancestors is filtered
    // out on both sides. Each folder keeps its answer until a filter answer
    // anywhere may have changed, so the rows of a deep tree ask each
    // ancestor once rather than once a row.
    bool FilteredOnPath();

    void SortChildren(int32_t column);
    int32_t InsertChild(TEntryCompare* pair);
    void RemoveChild(TEntryCompare* pair);
    // Appends a child during pairing (the merge yields the sorted order).
    void AppendChild(TEntryCompare* pair);
    // The child whose entry of side is exactly entry; nullptr when none.
    TEntryCompare* FindChildByEntry(int32_t side, TEntry* entry);
    // The first child (in child order) whose entry of side is named name by
    // CompareFileNames; with stemOfOther, also a child missing that side whose
    // other side's comparison key equals key.
    TEntryCompare* FindChildByName(int32_t side, const std::string& name, bool orOtherSideStem,
                                   const std::string& stemKey);
    // The first child whose first present entry is named name.
    TEntryCompare* FindChildByFirstName(const std::string& name);

    // Fields.
    std::vector<TEntryCompare*> Children;
    int32_t Level = 0;
    int32_t LastShownLeft = -1;
    int32_t LastShownRight = -1;
    std::array<int32_t, CompareStateBitCount> Counters{};
    std::atomic<TCompareState> LastNotifiedState{csNone};
    int32_t SortColumn = 1;
    // Children that are not filtered out on both sides. Only whether it is 0
    // matters (a folder on an include path shows while it is not), so a change
    // deep down travels no further than the first folder whose answer stays.
    int64_t IncludedCount = 0;
    std::atomic<bool> Built{false};
    std::atomic<bool> Expanded{false};
    // Folder lock state: guarded by the lock's mutex.
    bool Locked = false;
    std::thread::id LockOwner;
    std::atomic<bool> ScanSkipped{false};
    int32_t LastLeft = -1;
    int32_t LastRight = -1;

protected:
    TFolderCompare(TFolderCompare* parent, TEntry* left, TEntry* right);
    void Contribution(std::array<int32_t, CompareStateBitCount>& counts, int64_t& included) override;
    // The state of an unbuilt folder and its self count.
    void SetInitialState();
    // Sets the counter and the matching state bit.
    void SetCounter(int32_t bit, int32_t value);
    void AddCounter(int32_t bit, int32_t delta);
    void RenumberFrom(int32_t index);

    // The bit of the unbuilt folder's self count, -1 when none.
    int32_t selfBit_ = -1;
    // The top of the tree this folder lies in: itself when it has no parent.
    std::atomic<TEntryCompare*> top_{nullptr};
    // FilteredOnPath's answer, good while the generation is the current one.
    uint32_t pathFilterGeneration_ = 0;
    bool pathFiltered_ = false;
    // What this folder pair last gave its parent (see TGivenCounts).
    std::array<int32_t, CompareStateBitCount> givenCounts_{};
    int64_t givenIncluded_ = 0;

private:
    friend class TEntryCompare;
    friend class TBaseFolderCompare;
    friend void BuildFolderCompare(TFolderCompare* folder, const std::function<void()>& thenOnMainThread);
    friend void PairChildren(TFolderCompare* folder);
    friend void FreePair(TEntryCompare* pair);
    friend void FreeWhenReleased(TEntryCompare* pair);

    // Look-ups of change handling: by entry and by name, kept in step with
    // the children while it exists, built on first use.
    struct TChildIndex;
    TChildIndex* ChildIndex();
    void IndexAdd(TEntryCompare* pair);
    void IndexRemove(TEntryCompare* pair);
    // The entries changed sides: the index is made again on next use.
    void DropChildIndex();
    std::unique_ptr<TChildIndex> index_;

    // Main thread. The steps of freeing a pair out of its parent's list: it
    // leaves the scan and the comparison queue. False when the queue frees it
    // once its comparison ends.
    static bool LeaveTree(TEntryCompare* pair);
    // Main thread. Frees a pair that left the tree and nobody holds, and every
    // pair below it that nobody holds, children first, from a list rather
    // than the stack: a chain of folders thousands deep frees like a flat one.
    static void DeleteLeft(TEntryCompare* pair);
    // Main thread. A folder pair that left the tree but lives on while held
    // is the top of what is below it.
    static void BecomeTop(TFolderCompare* folder);
};

// One hold on a folder pair, ended by its destructor or Release.
class TFolderHold {
public:
    TFolderHold() = default;
    // See HoldPair for where a hold may be taken.
    explicit TFolderHold(TFolderCompare* folder) : folder_(folder) { HoldPair(folder_); }
    ~TFolderHold() { Release(); }
    TFolderHold(TFolderHold&& other) noexcept : folder_(other.folder_) { other.folder_ = nullptr; }
    TFolderHold& operator=(TFolderHold&& other) noexcept {
        if (this != &other) {
            Release();
            folder_ = other.folder_;
            other.folder_ = nullptr;
        }
        return *this;
    }
    TFolderHold(const TFolderHold&) = delete;
    TFolderHold& operator=(const TFolderHold&) = delete;

    TFolderCompare* get() const { return folder_; }
    TFolderCompare* operator->() const { return folder_; }
    // Never raises.
    void Release() noexcept {
        TFolderCompare* folder = folder_;
        folder_ = nullptr;
        try {
            if (folder) ReleasePair(folder);
        } catch (...) {
        }
    }

private:
    TFolderCompare* folder_ = nullptr;
};

// Main thread: the child folder pairs of folder, each held.
std::vector<TFolderHold> HoldChildFolders(TFolderCompare* folder);

// -1, 0, 1: key low byte the column (1 name, 2 extension, 3 source-control
// status, 4 version, 5 size, 6 CRC, 7 time, 8 attributes), second byte the
// side (2 right), third byte non-zero for descending. A total order: pairs
// differ unless they are the same pair.
int32_t CompareChildren(TEntryCompare* a, TEntryCompare* b, int32_t key);
// Names compared as the pairing does: with ccIgnoreExtension the names of
// files without their last extension; a folder keeps its name.
int32_t CompareEntryNames(TCompareCriteria* criteria, TEntry* a, TEntry* b);
// The name the pairing compares.
std::string PairingKey(TCompareCriteria* criteria, TEntry* entry);
std::string StripExtension(const std::string& name);

// Reads both listings and pairs the children; the caller holds the folder
// lock. Any thread: the tree changes run on the main thread, in one call
// that ends with thenOnMainThread (when given and the build succeeded), so
// that a walk's next step costs no extra trip there.
void BuildFolderCompare(TFolderCompare* folder, const std::function<void()>& thenOnMainThread = {});
// Main thread: the merge of the two listings into child pairs.
void PairChildren(TFolderCompare* folder);
// Main thread: some pair's answer to IsFiltered(3) may have changed, so every
// folder's FilteredOnPath is worked out again when next asked.
void FilterAnswersChanged();
// What a walk reports of a folder whose build failed: "Unable to read %s: "
// and the reason (a listing error that already says so is kept).
std::string UnreadFolderText(TFolderCompare* folder, const std::exception& e);
// Visits the folder, then each child in order (built folders depth first,
// without recursion: a tree thousands of folders deep is walked too).
void ForEachBuilt(TFolderCompare* folder, const std::function<void(TEntryCompare*)>& visitor);

// ---- Folder lock ---------------------------------------------------------------------------------

// A folder pair has one holder at a time; not re-entrant. A worker waits
// without a time limit; the main thread keeps running the dispatcher's
// queue while it waits, so a worker that holds the folder and waits for the
// main thread always gets its answer.
void InitCompareLocks();
void DoneCompareLocks();
// Raises EZVException "Folder lock not initialised" outside Init/Done, and
// "Folder already locked by this thread" for a second lock by its holder.
void LockFolderCompare(TFolderCompare* folder);
void UnlockFolderCompare(TFolderCompare* folder);

// Holds the folder lock for a scope.
class TFolderLockGuard {
public:
    explicit TFolderLockGuard(TFolderCompare* folder) : folder_(folder) { LockFolderCompare(folder_); }
    ~TFolderLockGuard() {
        try {
            UnlockFolderCompare(folder_);
        } catch (...) {
        }
    }
    TFolderLockGuard(const TFolderLockGuard&) = delete;
    TFolderLockGuard& operator=(const TFolderLockGuard&) = delete;

private:
    TFolderCompare* folder_;
};

// The build of a folder was cancelled.
class ELoadCanceledError : public EZVException {
public:
    using EZVException::EZVException;
};
