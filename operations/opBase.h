// The file-operation framework: every operation the user or a script starts
// on the selection of the folder comparison (copy, move, delete, ...) is a
// TOpList. It gathers items from the selection, counts what they hold on a
// scan thread, then carries them out one by one on its own thread with
// byte-weighted progress. A failing item is listed and the run goes on; a
// cancel is honoured between items; afterwards the touched containers are
// closed and re-read so the comparison shows the new states.
//
// The program-wide cancel flag, progress block and byte counting live in
// entEntries.h, the remembered answers and EZVSkipError in entLocal.h; the
// framework drives them.
//
// Threads: Gather runs on the main thread (the display list and the tree
// change there only); Scan on the scan thread; Execute on the operation's
// own thread. Every call into the windows is made on the main thread.
#pragma once

#include "TWSyncObjs.h"
#include "entEntries.h"
#include "sesCompare.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class TCurrentSession;
class TOpList;

enum TOpItemStatus : uint8_t { isPending = 0, isDone = 1, isSkipped = 2, isCanceled = 4, isFailed = 255 };

// The Tag of the main window's operation commands.
enum TOpCode : int32_t {
    opCompareContents = 100,
    opCustomSync = 101,
    opCopy = 102,
    opCopyToRight = 103,
    opCopyToLeft = 104,
    opMove = 105,
    opCopyToFolder = 106,
    opRename = 107,
    opDelete = 108,
    opAttributes = 109,
    opTouch = 110,
    opSaveSnapshot = 111,
    opSyncToRight = 112,
    opSyncToLeft = 113,
    opMoveToRight = 114,
    opMoveToLeft = 115
};

// What Scan found below one item side.
struct TOpCounts {
    int32_t Files = 0;
    int32_t Folders = 0;
    int64_t Bytes = 0;
};

// One side or pair chosen for the operation.
struct TOpItem {
    TEntryCompare* Pair = nullptr; // not owned
    uint8_t Sides = 0;             // 1 left, 2 right, 3 both
    uint8_t Action = 0;            // per operation
    uint8_t Status = isPending;
    // Set by AddItem, which holds the pair until the items are cleared; an
    // operation that puts its own pair in an item leaves it unset.
    bool HeldPair = false;
    // The pair's entries as gathered, each held by a reference until the
    // items are cleared, so counting and performing never reach a freed entry.
    TEntry* Entries[2] = {nullptr, nullptr};
    // Per side, from the last Scan; lets the dialog recount without storage.
    TOpCounts Counts[2];
    // A failure found before the run (a folder that could not be read, a
    // comparison that failed): the item fails with it instead of running,
    // so its message reaches the run's problems like any other item's.
    std::string Problem;

    TEntry* Entry(int32_t side) const { return side == 1 || side == 2 ? Entries[side - 1] : nullptr; }
};

// The operation's dialog as the framework sees it; the window layer
// implements it. Every call is made on the main thread.
class IOperationDialog {
public:
    virtual ~IOperationDialog() = default;
    // A problem text to add to the dialog's list.
    virtual void ProblemAdded(const std::string& text) = 0;
};

// The windows of an interactive run; the window layer installs them.
// Without them (headless runs) RunInteractive shows nothing and runs nothing.
class IOperationWindows {
public:
    virtual ~IOperationWindows() = default;
    // Main thread, around the scan; the scan dialog may call op->Cancel() and
    // AbortListing().
    virtual void ScanStarted(TOpList* op) = 0;
    virtual void ScanEnded(TOpList* op) = 0;
    // Shows the operation's dialog modally (when its own checks agree); the
    // dialog links itself through op->Dialog, sets OnProgress and OnDone and
    // starts the run with StartOperation.
    virtual void RunDialog(TOpList* op) = 0;
};
void SetOperationWindows(IOperationWindows* windows);
IOperationWindows* GetOperationWindows();

struct TItemSurroundings;

class TOpList {
public:
    using TProgressEvent =
        std::function<void(TOpList* sender, int32_t index, int32_t itemPercent, int32_t totalPercent)>;
    using TDoneEvent = std::function<void()>;
    using TLogEvent = std::function<void(TOpList* sender, const std::string& text, uint8_t level)>;
    using TCompletedEvent = std::function<void(TOpList* sender)>;

    // Registers as the running operation and as the receiver of problems
    // that containers report. Main thread.
    explicit TOpList(TCurrentSession* session);
    // Waits for the thread (derived classes call WaitFor in their own
    // destructor when Perform uses their fields), unregisters, frees the items.
    virtual ~TOpList();
    TOpList(const TOpList&) = delete;
    TOpList& operator=(const TOpList&) = delete;

    // ---- Virtual operations -----------------------------------------------------------
    virtual void AddSelectedNode(int32_t row, int32_t sides, bool& stop, TEntryCompare* pair);
    // Main thread.
    virtual void Gather();
    // Scan thread (or the main thread for a recount that must re-read).
    virtual void Scan();
    virtual void Perform(TOpItem* item);
    virtual int64_t ItemWeight(TOpItem* item);
    virtual void GetSummaryText(std::string& text);
    virtual void LogSummary();
    virtual uint8_t SidesTouchedBefore(TOpItem* item);
    virtual uint8_t SidesTouchedAfter(TOpItem* item);
    virtual bool AcceptsNode(TCurrentSession* session);
    // The side an item writes into the folder that holds it (1 or 2), read
    // ahead with the rest of the tree an item needs; 0 for none.
    virtual int32_t TargetFolderSide(TOpItem* item);
    // Scan behind the windows' scan dialog, then the operation's dialog.
    virtual void RunInteractive();
    // Gather (on the main thread) and Scan (on the calling thread).
    virtual void Prepare();

    // ---- Non-virtual operations ---------------------------------------------------------
    int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }
    TOpItem* GetItem(int32_t index) const;
    void ClearItems();
    void ResetOperationFlags();
    // Scripts: Prepare on a wait thread, then the run, both waited for with
    // the main thread's queue running; no dialog.
    void RunAndWait();
    // Any thread.
    void Cancel();
    // Starts the run on the operation's own thread (once).
    void StartOperation();
    // Waits for the thread's end, running the main thread's queue when
    // called there. Nothing when never started.
    void WaitFor();
    bool Started() const { return started_; }
    bool Finished() const;

    void HandleItemException(TOpItem* item, const std::exception& e);
    void HandleItemException(TOpItem* item, std::exception_ptr e);
    void TouchContainer(TEntry* entry, uint8_t mode);
    void SetProgress(int32_t index, int32_t itemPercent, int32_t totalPercent);
    // During Perform: the folder holding pair (held in parent) and its entry
    // on side (referenced, null when missing there), when they were read
    // ahead for this item; false otherwise. Once per item.
    bool TakeTargetFolder(TEntryCompare* pair, int32_t side, TFolderHold& parent, TEntry*& target);
    // Any thread; the listeners run on the main thread.
    void ReportProblem(const std::string& text);
    // Work left undone that is no failure (an item skipped by an answer nobody
    // gave, a run with nothing to do on a protected side): listed like a
    // problem and passed to OnSkip, without HadErrors.
    void ReportSkip(const std::string& text);

    // Items of side 1 or 2 whose side is not wanted (or whose pair lacks
    // it) become skipped; items with sides 3 stay.
    void SkipUncheckedSides(bool left, bool right);
    // The six counters again from the per-item counts of the last Scan.
    void Recount();
    // Asks the container being listed by Scan to stop (scan dialog).
    void AbortListing();

    std::string GetItemProblem() const;
    std::string GetProblemText() const;
    // Every problem line of the run: failed items' texts and the problems
    // containers reported, in order (what the dialog's list shows).
    std::vector<std::string> GetProblems() const;

    // ---- Fields -------------------------------------------------------------------------
    std::vector<std::unique_ptr<TOpItem>> Items;
    int64_t LeftByteCount = 0;
    int64_t RightByteCount = 0;
    int32_t LeftFileCount = 0;
    int32_t RightFileCount = 0;
    int32_t LeftFolderCount = 0;
    int32_t RightFolderCount = 0;
    TProgressEvent OnProgress;
    // The listener acts only on the end step of an item that has a problem:
    // the other steps are not sent, as each one waits for the main thread.
    bool ProgressForProblemsOnly = false;
    TDoneEvent OnDone;
    TLogEvent OnLog;
    TLogEvent OnSkip;
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> HadErrors{false};
    std::atomic<int64_t> TotalWeight{0};
    // Set by the dialog from the progress it was handed.
    std::atomic<int32_t> TotalPercent{0};
    TCurrentSession* const Session;
    uint8_t SideMode = 0; // 0 one side by radio buttons, 1 check boxes, 2 both as one item
    // The name the window layer looks the operation's dialog up by
    // ("TOpCopyDlg", ...); empty: the operation has no dialog.
    std::string DialogClass;
    IOperationDialog* Dialog = nullptr;
    std::string CaptionFormat;
    bool Shallow = false;
    std::atomic<bool> Running{false};
    std::shared_ptr<TEvent> RefreshEvent;
    TCompletedEvent OnCompleted;
    // Entries whose container the session re-reads after the run (each
    // holds a reference the session takes over).
    TEntryList RefreshList;

    // A touched entry: closed and re-read after the run.
    struct TTouchedRecord {
        TEntry* Entry = nullptr; // referenced
        uint8_t Mode = 1;        // 1 read before the item, 2 changed after it
        int32_t CallCount = 0;   // BeginFileOp calls still to balance
        bool Refreshed = false;
        int32_t Depth = 0;
    };
    // For tests and derived operations: the records while the run lasts.
    int32_t TouchedCount() const { return static_cast<int32_t>(touched_.size()); }

protected:
    // Cancel also asks a running stream comparison to stop
    // (ContentCompareCancel -1); resetting the flags clears it again.
    bool StopsContentCompare = false;
    // Items that read archive members are performed in the order of the
    // members (each in a slot such items had), so a compressed archive is
    // read once instead of again from its start for each; none goes before
    // an earlier item of its name in its folder that keeps its place. For
    // operations whose items otherwise do not depend on one another's order.
    bool ReadsInArchiveOrder = false;
    // The indexes of the items in the order they are performed.
    std::vector<int32_t> PerformOrder();
    // During Perform: the index of the item performed.
    int32_t PerformingIndex() const { return performing_; }
    // Any thread, from Cancel: stops work the operation runs itself.
    virtual void CancelRequested() {}

    // The thread body.
    void Execute() noexcept;
    // Appends an item with status pending and adds its sides to the pair's mark.
    TOpItem* AddItem(TEntryCompare* pair, uint8_t sides);
    void AddPairItems(TEntryCompare* pair, int32_t sides);
    // Counts one entry into counts (files, folders, bytes) and, unless
    // Shallow, everything below it.
    void ScanEntry(TEntry* entry, TOpCounts& counts);
    // Builds the folder pairs below pair that are not built yet. A folder
    // that cannot be read fails item (when given) and the walk goes on with
    // the others.
    void BuildSubtree(TEntryCompare* pair, TOpItem* item = nullptr);
    // Compares the pair's contents with the run's item progress; Cancel stops
    // the comparison under way. outcome, when given, receives how it ended.
    void CompareContentsOf(TEntryCompare* pair, TContentCompareMode mode, TCompareOutcome* outcome = nullptr);
    void SetItemProblem(const std::string& text);
    // Skips the item when one of sides (1, 2 or 3) is read-only, and notes the
    // side: a run left with nothing to do says why. Returns whether it skipped.
    bool SkipIfReadOnly(TOpItem* item, uint8_t sides);
    // Read-only sides that kept the run from planning work.
    void NoteReadOnlySides(uint8_t sides) { readOnlySides_ |= sides; }

private:
    void AddProblemLine(const std::string& text, bool failure);
    // The line of a run that plans nothing because of readOnlySides_.
    void ReportNothingToDo();
    void NormaliseSelection(const std::vector<TFolderCompare*>& tops, uint8_t side);
    void MarkSides(TOpItem* item, uint8_t sides, uint8_t mode, const TItemSurroundings& around);
    // The file systems of the local folders the run wrote to are flushed
    // once each, before the run reports its end: the files are on disk then,
    // without a wait for each file. A failure is the run's problem.
    void FlushWrittenDisks();
    void EndTouched();
    void RefreshTouched();
    void ReleaseTouched();

    mutable std::mutex textLock_;
    std::string itemProblem_;
    std::string problemText_;
    std::vector<std::string> problems_;
    std::atomic<uint8_t> readOnlySides_{0};
    std::atomic<TContainer*> listing_{nullptr};
    std::mutex listingLock_;
    // The pair CompareContentsOf is comparing, so a cancel can stop it.
    std::mutex comparingLock_;
    TEntryCompare* comparing_ = nullptr;

    // What the items need of the tree, read for the next items at once: the
    // item order[at] and those performed after it.
    std::unique_ptr<TItemSurroundings> SurroundingsOf(const std::vector<int32_t>& order, size_t at);
    static constexpr size_t SurroundingsReadAhead = 64;
    std::deque<std::unique_ptr<TItemSurroundings>> ahead_;
    bool keepAhead_ = false;
    TItemSurroundings* around_ = nullptr; // during Perform
    int32_t performing_ = -1;
    std::vector<TTouchedRecord> touched_;
    std::unordered_map<TEntry*, size_t> touchedIndex_;

    bool started_ = false;
    TEvent finished_{true, false};
    std::thread thread_;
};

// The operation that exists, nullptr when none; one at a time.
extern std::atomic<TOpList*> RunningOperation;

// done x 100 / total in 64-bit arithmetic, 0 when total is 0.
int32_t ProgressPercent(int64_t done, int64_t total);
// A per-entry line of an operation: logged only in verbose mode.
void LogVerbose(const std::string& text);
// A run's summary by its count: nothing for 0, the run's one line for 1,
// manyFormat (one %d) with the count otherwise.
std::string CountSummary(int32_t count, const std::string& lastMessage, const char* manyFormat);
// What one file adds to the byte progress.
inline int64_t FileProgressWeight(int64_t size) {
    return size > MinFileProgressBytes ? size : MinFileProgressBytes;
}
// A symbolic link (to a file or a folder): operations act on it itself and
// never on what lies below it.
bool IsLinkEntry(TEntry* entry);
// The progress weight of an entry: its files, each at least
// MinFileProgressBytes; links and file-like containers count as one file.
int64_t EntryWeight(TEntry* entry);
