/*
 * Compares two texts line by line and keeps the result as display rows that can be edited, undone,
 * rearranged and saved. Load prepares rules and line lists, Start runs an aligner, on a thread or
 * in place, whose runs become rows through SyncRun and AddRows, and one done step ends the run. A
 * line edit hangs a step on one side of a row; the undo list owns the steps, and saving reads each
 * line through its newest step. RowLock guards rows and steps. QuickCompare needs no rows: it
 * walks both lists for a verdict.
 */
#include "textFileComp.h"

#include "SynchedThreads.h"
#include "entEntries.h"
#include "ruleFreeForm.h"
#include "textLinesLite.h"
#include "zvBlockPool.h"
#include "zvDispatcher.h"
#include "zvExceptions.h"
#include "zvLog.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// Guards gSettings; readers take a copy, so the lock is not held while the settings are in use.
std::mutex gSettingsLock;
TFileComparisonSettings gSettings;

// The parser position keeps the byte offset in its low 48 bits.
constexpr int64_t ParserOffsetMask = (int64_t{1} << 48) - 1;

// Gives null for rules of another kind as well as for a null pointer, so the result must be tested
// before a free-form field is read.
TFreeForm1Rules* FreeForm(TTextRules* rules) {
    return dynamic_cast<TFreeForm1Rules*>(rules);
}

// Rebuilds the record from its line number, line end, important text and map, so that a caller can
// let go of the handle it came from.
TLineRecordPtr CopyRecord(const TLineRecord* record) {
    if (!record) return nullptr;
    return TLineRecordPtr(NewLineRecord(record->LineNumber, static_cast<TLineEndKind>(record->LineEnd),
                                        std::u16string_view(record->Important(), record->ImportantLength),
                                        std::u16string_view(record->Map(), record->MapLength)));
}

// These are the kinds GetSegments shows as skSame while unimportant differences are ignored.
bool IsUnimportantKind(TSegmentKind kind) {
    return kind == skCaseOnly || kind == skUnimportantSame || kind == skUnimportantDifferent ||
           kind == skUnimportantOrphan;
}

// Below normal priority lowers the thread's nice value; raising it needs a
// privilege the program does not ask for.
void ApplyComparePriority(int32_t priority) {
    // Priority 0 gives nice value 19, the lowest, 1 gives 10 and 2 gives 5; other values leave the
    // thread as it is.
    static const int kNice[] = {19, 10, 5};
    if (priority < 0 || priority > 2) return;
    // On Linux a thread id makes setpriority act on that one thread, so the rest of the program
    // keeps its priority.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, kNice[priority]);
}

// Indexed by the step's action value, so the order here and in the redo captions must follow
// TEditAction up to eaInsertLine.
const char* const kUndoCaptions[] = {"Undo Revert", "Undo Delete Line", "Undo Copy Line", "Undo Edit Line",
                                     "Undo Insert Line"};
const char* const kRedoCaptions[] = {"Redo Revert", "Redo Delete Line", "Redo Copy Line", "Redo Edit Line",
                                     "Redo Insert Line"};

} // namespace

// Start reads the priority once, so a new priority takes effect with the next threaded run, not
// with one already going.
void SetFileComparisonSettings(const TFileComparisonSettings& settings) {
    std::lock_guard g(gSettingsLock);
    gSettings = settings;
}

TFileComparisonSettings GetFileComparisonSettings() {
    std::lock_guard g(gSettingsLock);
    return gSettings;
}

namespace {
using TRowPool = TBlockPool<sizeof(TDisplayNode), alignof(TDisplayNode), HugeSlabBytes>;

} // namespace

void* TDisplayNode::operator new(size_t size) {
    return TRowPool::Shared().Allocate(size);
}

void TDisplayNode::operator delete(void* block, size_t size) noexcept {
    TRowPool::Shared().Free(block, size);
}

void TDisplayNode::SetIndex(int32_t side, int32_t index) {
    if (HasEditedRecord(side)) throw EZVException("Placeholder fault");
    (side == 1 ? Left : Right) = index;
}

// The done step runs once, on whichever comes first: the message the sync
// thread posts, or a Cancel that waited for the thread.
struct TFileComparison::TDoneToken {
    // Recursive because the done handler runs under this lock and may call Cancel, which reaches
    // RunPendingDone and locks again on the same thread.
    std::recursive_mutex Lock;
    // The destructor sets this to null under Lock, so a message that runs later finds no owner and
    // returns.
    TFileComparison* Owner = nullptr;
    // Whoever clears this flag runs the done step, which is how the step happens once for each
    // run.
    bool Pending = false;
    // The run whose done step is pending; a late message of an earlier run
    // must not end a later one.
    uint64_t Run = 0;
};

// A full list whose last line end the editing may set.
class TFileComparison::TComparisonLineList : public TFullLineList {
public:
    void SetLastLineEnd(TLineEndKind lineEnd) { LastLineEnd = lineEnd; }
};

// ---- Life cycle ------------------------------------------------------------------

TFileComparison::TFileComparison(bool full) : Full(full) {
    // Saving and EndLastFileLine cast to the full list types, so only a full comparison can be
    // saved; with the other lists EndLastFileLine does nothing.
    if (full) {
        LeftList = std::make_unique<TComparisonLineList>();
        RightList = std::make_unique<TComparisonLineList>();
    } else {
        // The right side of a large file is read on a thread of its own
        // while this one reads the left and compares; the left's parser
        // position gives the progress.
        LeftList = std::make_unique<TLiteLineList>();
        RightList = std::make_unique<TLiteLineList>(true);
    }
    // Shared with the messages a run posts, so the token can outlive the comparison.
    Done = std::make_shared<TDoneToken>();
    Done->Owner = this;
}

// Clear already cancels and joins; the second join is for the case where Clear raised an exception
// before it got that far. Exceptions are swallowed because one leaving a destructor ends the
// program.
TFileComparison::~TFileComparison() {
    try {
        Clear();
    } catch (...) {
        // Closing the inputs cannot be reported from here.
    }
    try {
        JoinSyncThread();
    } catch (...) {
    }
    // Waits for a done message that is just running; one that comes after this block sees no
    // owner.
    std::lock_guard g(Done->Lock);
    Done->Owner = nullptr;
    Done->Pending = false;
}

// Drops the former comparison, gives each side rules and a code page, and returns whether case is
// ignored, which needs both sides' rules to agree. Reading and comparing lines start later, in
// Start or QuickCompare.
bool TFileComparison::Load(TEntry* left, TEntry* right, const TTextRules* rules) {
    Clear();
    // No entry, or a parent without content, counts as missing; an entry that has no parent counts
    // as present.
    auto missing = [](TEntry* entry) {
        return !entry || (entry->Parent && !(entry->Parent->GetCapabilities() & capContent));
    };
    // Each side needs a rules object of its own, because loading and saving keep state in it, such
    // as FirstLineEnd and CodePageInUse. Without given rules both sides get default free-form
    // rules.
    auto clone = [rules]() -> std::unique_ptr<TTextRules> {
        if (!rules) return std::make_unique<TFreeForm1Rules>();
        std::unique_ptr<TRules> copy = rules->Clone();
        auto* text = dynamic_cast<TTextRules*>(copy.get());
        if (!text) throw EZVException("The rules of a text comparison must be text rules");
        // Released only after the cast succeeded; until then the copy is still owned and is freed
        // if the exception above is raised.
        copy.release();
        return std::unique_ptr<TTextRules>(text);
    };
    LeftMissing = missing(left);
    RightMissing = missing(right);
    AnyMissing = LeftMissing || RightMissing;
    LeftRules = clone();
    RightRules = clone();
    // A missing side opens its rules too, with a null entry, so its list has rules to work with.
    // Its code page then becomes the marker that SaveSide and GetSavedBytes test for.
    LeftCodePage = LeftRules->OpenForLoading(LeftMissing ? nullptr : left, Full);
    if (LeftMissing) LeftCodePage = MissingSideCodePage;
    LeftList->SetRules(LeftRules.get());
    RightCodePage = RightRules->OpenForLoading(RightMissing ? nullptr : right, Full);
    if (RightMissing) RightCodePage = MissingSideCodePage;
    RightList->SetRules(RightRules.get());
    LeftLineEnding = RightLineEnding = leNone;
    IgnoreCase = LeftRules->GetIgnoreCase() && RightRules->GetIgnoreCase();
    return IgnoreCase;
}

// Begins a new alignment of the loaded files. Without a thread, the rows are complete and the done
// handler has run when this returns; with one, rows arrive through SyncRun while the caller goes
// on.
void TFileComparison::Start(bool threaded, TNotifyEvent onDone) {
    if (!LeftRules || !RightRules) throw EZVException("No files are loaded");
    // Ends an earlier run together with its done step. It must come before the resets below, since
    // it sets Cancelled.
    Cancel();
    Cancelled = false;
    Aligned = false;
    {
        std::lock_guard g(SyncErrorLock);
        SyncError = nullptr;
    }
    TFreeForm1Rules* rules = FreeForm(LeftRules.get());
    if (rules && rules->LineAlign != 0)
        Aligner = std::make_unique<TQuickSync>();
    else
        Aligner = std::make_unique<TSmartSync>();
    // Runs on the thread that executes the aligner, so the rows handler called from SyncRun is on
    // that thread too.
    Aligner->OnSync = [this](TTextSync*, int32_t left, int32_t right, int32_t count) {
        SyncRun(left, right, count);
    };
    OnDone = std::move(onDone);
    uint64_t run = 0;
    {
        std::lock_guard g(Done->Lock);
        Done->Pending = true;
        // The thread's message carries this number: if the message of run 1 is handled after run 2
        // began, 1 differs from 2 and it does nothing.
        run = ++Done->Run;
    }
    if (!threaded) {
        SyncBody();
        RunPendingDone();
        return;
    }
    // Reset before the thread exists; done afterwards, it could wipe out the signal of a run that
    // finished quickly, and Cancel would wait without end.
    SyncFinished.ResetEvent();
    const int32_t priority = GetFileComparisonSettings().ComparePriority;
    SyncThread = std::thread([this, priority, run, token = Done] {
        // Set here as well as after the start, so a handler on this thread is recognised even if
        // Start has not yet reached its own assignment.
        SyncThreadId = std::this_thread::get_id();
        ApplyComparePriority(priority);
        SyncBody();
        // Signalled once the body is over, so a join that follows this event waits only for the
        // posting of the message.
        SyncFinished.SetEvent();
        try {
            PostToMainThread([token, run] {
                std::lock_guard g(token->Lock);
                if (!token->Owner || !token->Pending || token->Run != run) return;
                token->Pending = false;
                token->Owner->DoneStep();
            });
        } catch (...) {
            // Without the message the done step runs when the owner waits.
        }
    });
    SyncThreadId = SyncThread.get_id();
}

// Holds back every exception, because one leaving the thread function would end the program;
// DoneStep and GetSyncError report the stored one.
void TFileComparison::SyncBody() noexcept {
    try {
        // A list already read to its end gives its last index, 9 for ten lines and -1 for none;
        // otherwise SyncToListEnd stands for an end not yet known.
        const int32_t lastLeft = LeftList->IsDone() ? LeftList->GetCount() - 1 : SyncToListEnd;
        const int32_t lastRight = RightList->IsDone() ? RightList->GetCount() - 1 : SyncToListEnd;
        Aligner->Execute(*LeftList, *RightList, 0, 0, lastLeft, lastRight, LeftRules->GetSkew(),
                         LeftRules->GetIgnoreSimilarity(), NoAlignMismatches());
        // Reached only when the aligner returned normally, so after an exception Aligned stays
        // false, as Start left it, and CheckSavable refuses to save.
        Aligned = !Aligner->Cancelled.load() && !Cancelled.load();
    } catch (...) {
        try {
            std::lock_guard g(SyncErrorLock);
            SyncError = std::current_exception();
        } catch (...) {
        }
    }
}

// Takes one aligned run from the aligner; -1 as the insert position makes AddRows append.
void TFileComparison::SyncRun(int32_t leftStart, int32_t rightStart, int32_t count) {
    AddRows(leftStart, rightStart, count, -1);
    if (StopNotifications || !OnRowsAdded) return;
    bool stop = false;
    OnRowsAdded(this, stop);
    // Silences the notices until the next Clear; the alignment goes on and rows are still added.
    if (stop) StopNotifications = true;
}

// Does nothing on the sync thread itself, since a thread that joins itself cannot finish.
void TFileComparison::JoinSyncThread() {
    if (SyncThread.joinable() && std::this_thread::get_id() != SyncThreadId.load()) SyncThread.join();
}

// Runs the done step here if no message has done it yet. The local pointer keeps the token, and
// the mutex in it, in existence until the guard has let go.
void TFileComparison::RunPendingDone() {
    std::shared_ptr<TDoneToken> token = Done;
    std::lock_guard g(token->Lock);
    if (!token->Pending) return;
    // Cleared before the step runs, so a Cancel from within the done handler finds nothing pending
    // and does not start the step again.
    token->Pending = false;
    DoneStep();
}

void TFileComparison::DoneStep() {
    // Joined first, so the sync thread no longer touches the rules and the error read below.
    JoinSyncThread();
    // A side's own line end is noted only when its line ends are not mixed; leNone makes a save
    // fall back on the line end in the rules.
    auto saveLineEnd = [](TTextRules* rules) {
        TFreeForm1Rules* freeForm = FreeForm(rules);
        return freeForm && !freeForm->MixedLineEnds ? static_cast<TLineEndKind>(freeForm->FirstLineEnd)
                                                    : leNone;
    };
    LeftLineEnding = saveLineEnd(LeftRules.get());
    RightLineEnding = saveLineEnd(RightRules.get());
    std::exception_ptr error;
    {
        std::lock_guard g(SyncErrorLock);
        error = SyncError;
    }
    // Rethrown to get at its message. An exception not derived from std::exception is passed over
    // here, though GetSyncError still gives "Unknown error" for it.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        } catch (...) {
        }
    }
    TNotifyEvent handler = OnDone;
    if (handler) handler(this);
    Aligner.reset();
}

// Stops the run and waits for it, then sees to its done step, so on return no sync thread is left.
// Called on the sync thread it only sets the flags, and the run ends when the aligner notices
// them.
void TFileComparison::Cancel() {
    Cancelled = true;
    if (Aligner) Aligner->Cancelled = true;
    if (SyncThread.joinable()) {
        // A handler on the sync thread cannot wait for itself.
        if (std::this_thread::get_id() == SyncThreadId.load()) return;
        WaitWithMessageLoop(SyncFinished);
        JoinSyncThread();
    }
    // Covers the run whose message has not been handled yet, and does nothing when the step has
    // already run.
    RunPendingDone();
}

// While an aligner exists its flag decides; the done step drops the aligner, and from then on the
// comparison's own flag answers.
bool TFileComparison::IsCancelled() const {
    return Aligner ? Aligner->Cancelled.load() : Cancelled.load();
}

// Gives an empty text when no exception is stored. A stored one stays until the next Start resets
// it.
std::string TFileComparison::GetSyncError() const {
    std::exception_ptr error;
    {
        std::lock_guard g(SyncErrorLock);
        error = SyncError;
    }
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return ExceptionMessageText(e);
    } catch (...) {
        return "Unknown error";
    }
}

void TFileComparison::Clear() {
    // Must come before RowLock is taken: the sync thread needs that lock in AddRows, and waiting
    // for the thread while holding it would block both.
    Cancel();
    TCriticalSectionGuard g(RowLock);
    // Cancel has just set the flags; a cleared comparison must not look cancelled to the next
    // user.
    Cancelled = false;
    if (Aligner) Aligner->Cancelled = false;
    Aligned = false;
    // The lists were given plain pointers to the rules, so they are cleared before the rules go.
    LeftList->Clear();
    RightList->Clear();
    LeftRules.reset();
    RightRules.reset();
    LeftMissing = RightMissing = AnyMissing = false;
    // Rows only point at edited records; the steps own them.
    Rows.clear();
    // The slots point at the rows just removed, so none may be kept.
    SegmentCache.fill(nullptr);
    CachePosition = 0;
    UndoSteps.clear();
    UndoPosition = -1;
    StopNotifications = false;
}

// ---- Rows ------------------------------------------------------------------------

TDisplayNode& TFileComparison::NodeAt(int32_t row) {
    // The caller must hold RowLock. The reference survives insertions and deletions of other rows,
    // because Rows moves only the pointers to its nodes.
    if (row < 0 || row >= static_cast<int32_t>(Rows.size())) throw EZVException("Row index out of range");
    return *Rows[static_cast<size_t>(row)];
}

int32_t TFileComparison::GetRowCount() {
    TCriticalSectionGuard g(RowLock);
    return static_cast<int32_t>(Rows.size());
}

// The lock is released on return, so the pointer is good only until the row goes, through an undo,
// a rearrangement or Clear.
const TDisplayNode* TFileComparison::GetRow(int32_t row) {
    TCriticalSectionGuard g(RowLock);
    return &NodeAt(row);
}

// Changes only what is reported; the stored kind stays, so switching IgnoreUnimportant needs no
// new comparison.
TLineMatchKind TFileComparison::Fold(TLineMatchKind kind) const {
    return IgnoreUnimportant && kind == lmUnimportant ? lmSame : kind;
}

TLineMatchKind TFileComparison::GetRowKind(int32_t row) {
    TCriticalSectionGuard g(RowLock);
    return Fold(NodeAt(row).Kind);
}

TRowChange TFileComparison::GetRowChange(int32_t row) {
    TCriticalSectionGuard g(RowLock);
    const TDisplayNode& node = NodeAt(row);
    // Tested before the sides: a left-only row of kind lmUnimportant is rcSame while unimportant
    // differences are ignored, and rcLeftOnly otherwise.
    if (Fold(node.Kind) == lmSame) return rcSame;
    if (!node.HasRecord(1)) return rcRightOnly;
    return node.HasRecord(2) ? rcChanged : rcLeftOnly;
}

TLineMatchKind TFileComparison::GetLineKind(int32_t row, int32_t side) {
    TCriticalSectionGuard g(RowLock);
    const TDisplayNode& node = NodeAt(row);
    if (!node.HasRecord(side)) return lmNone;
    const TEditNode* head = node.Head(side);
    // A side taken back to its original line by a revert step falls through to the kind found by
    // the comparison.
    if (head && head->Content != ecOriginal) return lmEdited;
    return Fold(node.Kind);
}

bool TFileComparison::IsLineDeleted(int32_t row, int32_t side) {
    TCriticalSectionGuard g(RowLock);
    const TEditNode* head = NodeAt(row).Head(side);
    return head && head->Content == ecDeleted;
}

bool TFileComparison::IsEmpty(int32_t row, int32_t side) {
    TCriticalSectionGuard g(RowLock);
    return !NodeAt(row).HasRecord(side);
}

int32_t TFileComparison::GetLineNumber(int32_t row, int32_t side) {
    TCriticalSectionGuard g(RowLock);
    const int32_t index = NodeAt(row).GetIndex(side);
    return index >= 0 ? index + 1 : 0;
}

int32_t TFileComparison::GetMaxLineWidth() const {
    return std::max(LeftList->GetMaxWidth(), RightList->GetMaxWidth());
}

// Gives null for a negative index and for one past the end of the list, so callers can pass a
// row's index without testing it.
TLineRecordPtr TFileComparison::CopyFileLine(int32_t side, int32_t index) {
    if (index < 0) return nullptr;
    TLineList* list = GetList(side);
    if (!list->HasLine(index)) return nullptr;
    // Copied at once; the handle keeps the record while it is copied.
    return CopyRecord(list->AcquireLine(index).get());
}

TLineRef TFileComparison::FileLine(int32_t side, int32_t index) {
    if (index < 0) return nullptr;
    TLineList* list = GetList(side);
    if (!list->HasLine(index)) return nullptr;
    return list->AcquireLine(index);
}

// Walks neighbouring lines without asking the list each time: while the block holds the index, the
// record comes straight from it. AddRows keeps one block for each side for that purpose.
TLineRef TFileComparison::FileLine(int32_t side, int32_t index, TLineBlock& block) {
    if (index < 0) return nullptr;
    if (!block.Holds(index)) {
        // The old block is let go before the next is fetched, so the caller's variable does not
        // keep two alive.
        block = {};
        TLineList* list = GetList(side);
        if (list->HasLine(index)) block = list->AcquireHeld(index);
        // No block could be had for this index, so the line is fetched on its own.
        if (!block.Holds(index)) return FileLine(side, index);
    }
    return TLineRef(block.Lines, block.Get(index));
}

TLineRecordPtr TFileComparison::RecordCopy(const TDisplayNode& node, int32_t side) {
    // An edited record comes first; a side that has one has no file line, as PlaceNewRecord sets
    // the index to -1.
    if (const TLineRecord* edited = node.GetEditedRecord(side)) return CopyRecord(edited);
    return CopyFileLine(side, node.GetIndex(side));
}

TLineMatchKind TFileComparison::Classify(const TLineRecord* left, const TLineRecord* right) const {
    // With a file missing there is nothing to weigh, so every row is an orphan, whatever the
    // settings for blanks or line ends.
    if (AnyMissing) return lmOrphan;
    // Blank lines and line ends follow the left side's rules, while IgnoreCase is the value Load
    // formed from both sides.
    return ClassifyPair(left, right, LeftRules->GetBlankLinesUnimportant(), IgnoreCase,
                        LeftRules->GetCompareLineEndings(), LeftRules->GetLineEndingsUnimportant());
}

// Works from the records beneath the edits; the text of a step does not change the row's kind.
void TFileComparison::Reclassify(TDisplayNode& node) {
    TLineRecordPtr left = RecordCopy(node, 1);
    TLineRecordPtr right = RecordCopy(node, 2);
    node.Kind = Classify(left.get(), right.get());
}

bool TFileComparison::NoAlignMismatches() const {
    TFreeForm1Rules* rules = FreeForm(LeftRules.get());
    return rules && rules->NoAlignMM;
}

int32_t TFileComparison::CharAlignType() const {
    TFreeForm1Rules* rules = FreeForm(LeftRules.get());
    return rules ? rules->CharAlign : 0;
}

void TFileComparison::DropSegments(TDisplayNode& node) {
    // The slot is cleared only if it still points at this row, so another row's entry is not lost.
    if (node.CacheSlot >= 0 && SegmentCache[static_cast<size_t>(node.CacheSlot)] == &node)
        SegmentCache[static_cast<size_t>(node.CacheSlot)] = nullptr;
    node.CacheSlot = -1;
    node.Segments.reset();
}

void TFileComparison::DeleteRow(int32_t row) {
    TDisplayNode& node = NodeAt(row);
    // The cache must not keep a row that is gone.
    DropSegments(node);
    Rows.erase(Rows.begin() + row);
}

void TFileComparison::InsertRow(int32_t row, std::unique_ptr<TDisplayNode> node) {
    // A row past the end appends and a negative one goes to the top.
    row = std::clamp(row, 0, static_cast<int32_t>(Rows.size()));
    Rows.insert(Rows.begin() + row, std::move(node));
}

// A negative insertAt appends and stays as it is; otherwise it moves on by one, so the next row
// goes below this one.
void TFileComparison::AddOneSided(int32_t side, int32_t index, int32_t& insertAt) {
    auto node = std::make_unique<TDisplayNode>();
    node->SetIndex(side, index);
    const TLineRef record = FileLine(side, index);
    node->Kind = side == 1 ? Classify(record.get(), nullptr) : Classify(nullptr, record.get());
    if (insertAt < 0) {
        Rows.push_back(std::move(node));
    } else {
        InsertRow(insertAt, std::move(node));
        ++insertAt;
    }
}

int32_t TFileComparison::AddRows(int32_t leftStart, int32_t rightStart, int32_t count, int32_t insertAt) {
    TCriticalSectionGuard g(RowLock);
    const bool split = NoAlignMismatches();
    int32_t l = leftStart, r = rightStart;
    TLineBlock leftBlock, rightBlock;
    while (count > 0) {
        TLineRef left = FileLine(1, l, leftBlock);
        TLineRef right = FileLine(2, r, rightBlock);
        TLineMatchKind kind = Classify(left.get(), right.get());
        // With mismatches not to be aligned, a stretch of differing pairs becomes its left lines
        // followed by its right lines. Left 5 to 7 against right 8 to 10 gives six rows: 5, 6, 7
        // on the left, then 8, 9, 10 on the right.
        if (split && kind == lmDifferent && left && right) {
            const int32_t rightFrom = r;
            while (count > 0 && kind == lmDifferent) {
                AddOneSided(1, l, insertAt);
                ++l;
                ++r;
                --count;
                if (count == 0) break;
                left = FileLine(1, l, leftBlock);
                right = FileLine(2, r, rightBlock);
                // A line that cannot be had ends the stretch, and the outer loop then places that
                // pair.
                kind = left && right ? Classify(left.get(), right.get()) : lmNone;
            }
            for (int32_t x = rightFrom; x < r; ++x)
                AddOneSided(2, x, insertAt);
            // The pair that ended the stretch has not been placed or counted yet, so the outer
            // loop takes it up again.
            continue;
        }
        auto node = std::make_unique<TDisplayNode>();
        node->Left = l >= 0 ? l : -1;
        node->Right = r >= 0 ? r : -1;
        node->Kind = kind;
        if (insertAt < 0) {
            Rows.push_back(std::move(node));
        } else {
            InsertRow(insertAt, std::move(node));
            ++insertAt;
        }
        // Only a side that takes part moves on; -1 stays -1 for the whole run.
        if (l >= 0) ++l;
        if (r >= 0) ++r;
        --count;
    }
    return insertAt;
}

TEditContent TFileComparison::CurrentContent(const TDisplayNode& node, int32_t side) const {
    const TEditNode* head = node.Head(side);
    return head ? head->Content : ecOriginal;
}

void TStoredLine::GetText(std::u16string& text) const {
    if (Record)
        RebuildLine(Record, text);
    else
        text.assign(Text);
}

// Looks in the held block, then fetches the block of the line, and as a last resort the single
// line. The pointer lasts only while the reader keeps that block or single line, so use it before
// asking for another line.
const TLineRecord* TFileComparison::TLineReader::FileRecord(int32_t side, int32_t index) {
    if (index < 0) return nullptr;
    TLineBlock& block = Blocks[static_cast<size_t>(side - 1)];
    if (block.Holds(index)) return block.Get(index);
    TLineList* list = Comparison.GetList(side);
    if (!list->HasLine(index)) return nullptr;
    block = list->AcquireBlock(index);
    if (block.Holds(index)) return block.Get(index);
    Single = list->AcquireLine(index);
    return Single.get();
}

// Finds what a side shows now, by its newest step. Present stays false for a side without a record
// and for a deleted line, which sets them apart from a line that is empty.
TStoredLine TFileComparison::TLineReader::Line(const TDisplayNode& node, int32_t side) {
    TStoredLine line;
    if (!node.HasRecord(side)) return line;
    const TEditNode* head = node.Head(side);
    switch (head ? head->Content : ecOriginal) {
    case ecOriginal:
        line.Present = true;
        line.Record = node.GetEditedRecord(side);
        if (!line.Record) line.Record = FileRecord(side, node.GetIndex(side));
        break;
    case ecDeleted:
        break;
    case ecCopied:
        line.Present = true;
        // CopiedLine counts lines in the other file, and 3 - side gives that side: 2 for 1, and 1
        // for 2.
        line.Record = FileRecord(3 - side, head->CopiedLine);
        break;
    case ecText:
    case ecInserted:
        line.Present = true;
        line.Text = head->Text;
        break;
    }
    return line;
}

// Gives units only where the line shown is an unchanged line of one of the files. Typed, inserted
// and deleted lines and edited records give null, so a caller must be ready for it.
const TUnitSet* TFileComparison::TLineReader::Units(const TDisplayNode& node, int32_t side) {
    if (!node.HasRecord(side)) return nullptr;
    const TEditNode* head = node.Head(side);
    int32_t listSide = side;
    int32_t index = -1;
    switch (head ? head->Content : ecOriginal) {
    case ecOriginal:
        if (node.HasEditedRecord(side)) return nullptr;
        index = node.GetIndex(side);
        break;
    case ecCopied:
        listSide = 3 - side;
        index = head->CopiedLine;
        break;
    default:
        return nullptr;
    }
    if (index < 0) return nullptr;
    TBlockUnits& block = UnitBlocks[static_cast<size_t>(listSide - 1)];
    // Asks the list only when the kept block does not cover the index. The pointer returned leads
    // into that kept block, so a later load for the same list replaces what it shows.
    if (!block.Holds(index) && !Comparison.GetList(listSide)->GetBlockUnits(index, block)) return nullptr;
    return &block.Units;
}

void TFileComparison::TLineReader::Reset() {
    Blocks = {};
    UnitBlocks = {};
    Single.reset();
}

void TFileComparison::GetLineText(const TDisplayNode& node, int32_t side, std::u16string& text) {
    TCriticalSectionGuard g(RowLock);
    // A reader for this call alone: the text is copied out before the reader lets its blocks go.
    TLineReader reader(*this);
    reader.Line(node, side).GetText(text);
}

void TFileComparison::GetDisplayText(int32_t side, int32_t row, std::u16string& text) {
    TCriticalSectionGuard g(RowLock);
    // GetLineText takes RowLock again on this thread, so RowLock has to remain a lock that one
    // thread can enter twice.
    GetLineText(NodeAt(row), side, text);
    TTextRules* rules = GetRules(side);
    const int32_t tabStop = rules ? rules->GetTabStop() : 0;
    const TFileComparisonSettings settings = GetFileComparisonSettings();
    // When a tab is shown as itself with no fill, the text goes back as stored, blanks included.
    if (text.empty() || tabStop <= 0 || (settings.VisTab == u'\t' && settings.VisFill == 0)) return;
    std::u16string shown;
    shown.reserve(text.size() + static_cast<size_t>(tabStop));
    for (char16_t c : text) {
        if (c == u'\t') {
            shown += settings.VisTab;
            // Fills up to the next tab stop. With a stop of 4, "ab" and the tab sign make 3, so
            // one fill is added and the next character stands at column 4; a tab at column 3 needs
            // none.
            while (shown.size() % static_cast<size_t>(tabStop) != 0)
                shown += settings.VisFill;
        } else {
            shown += c == u' ' ? settings.VisSpace : c;
        }
    }
    text = std::move(shown);
}

// Gives the parts of one side of a row for display. The in-line comparison of the row is made at
// the first request and kept in a ring of rows, while edited sides are built anew at each call.
void TFileComparison::GetSegments(int32_t side, int32_t row, TSegmentedLine& line, TLineEndKind& lineEnd) {
    TCriticalSectionGuard g(RowLock);
    line.Clear();
    lineEnd = leNone;
    TDisplayNode& node = NodeAt(row);
    if (!node.Segments) {
        auto segments = std::make_unique<TSegmentedLine>();
        // Only file lines are compared; a side with an edited record has index -1 and takes part
        // as null.
        TLineRecordPtr left = CopyFileLine(1, node.Left);
        TLineRecordPtr right = CopyFileLine(2, node.Right);
        if (left || right)
            TLineComparison().Execute(node.Kind, left.get(), right.get(), LeftRules->GetTabStop(), IgnoreCase,
                                      *segments, CharAlignType());
        TDisplayNode*& slot = SegmentCache[static_cast<size_t>(CachePosition)];
        // The ring has come round to a slot in use: its row loses its segments and slot number,
        // and is compared again when next asked for.
        if (slot) {
            slot->Segments.reset();
            slot->CacheSlot = -1;
        }
        slot = &node;
        // The row remembers its slot so that DropSegments can clear it before the row is deleted.
        node.CacheSlot = CachePosition;
        // After the last slot comes slot 0, so the entry made longest ago is the next to go.
        CachePosition = (CachePosition + 1) % SegmentCacheSize;
        node.Segments = std::move(segments);
    }
    if (node.HasRecord(side)) {
        TLineRecordPtr record = RecordCopy(node, side);
        // The line end is that of the record beneath, also for an edited line; a deleted line sets
        // it back to leNone below.
        if (record) lineEnd = static_cast<TLineEndKind>(record->LineEnd);
    }
    const TEditNode* head = node.Head(side);
    if (!node.HasRecord(side) || !head || head->Content == ecOriginal) {
        for (int32_t i = 0; i < node.Segments->GetSegmentCount(); ++i) {
            const TSegment& segment = node.Segments->GetSegment(i);
            // Sides is a bit mask, 1 for left and 2 for right, so a segment with both bits appears
            // on either side.
            if (!(segment.Sides & side)) continue;
            if (IgnoreUnimportant && IsUnimportantKind(segment.Kind)) {
                // Changed in a copy, because the cached segment must keep its kind for when
                // unimportant differences are shown again.
                TSegment folded = segment;
                folded.Kind = skSame;
                line.AddSegment(folded);
            } else {
                line.AddSegment(segment);
            }
        }
        return;
    }
    // An edited side shows its whole text with kind skNone, since the cached segments describe the
    // lines as they were before the edit.
    line.Edited = true;
    TTextRules* rules = GetRules(side);
    const int32_t tabStop = rules ? rules->GetTabStop() : 0;
    switch (head->Content) {
    case ecDeleted:
        line.Deleted = true;
        lineEnd = leNone;
        break;
    case ecCopied: {
        TLineRecordPtr copied = CopyFileLine(3 - side, head->CopiedLine);
        std::u16string text;
        RebuildLine(copied.get(), text);
        line.AddText(text, 0, tabStop, skNone);
        break;
    }
    default:
        line.AddText(head->Text, 0, tabStop, skNone);
        break;
    }
}

// Sides is a mask, so 3 joins the flags of both; a side without rules adds none.
uint8_t TFileComparison::GetLoadFlags(int32_t sides) const {
    uint8_t flags = 0;
    if ((sides & 1) && LeftRules) flags |= LeftRules->GetLoadFlags();
    if ((sides & 2) && RightRules) flags |= RightRules->GetLoadFlags();
    return flags;
}

bool TFileComparison::IsReadOnly(int32_t sides) const {
    // Bytes the code page could not read are for the user to weigh (the
    // viewer asks); a side whose input conversion failed is never saved.
    if (GetLoadFlags(sides) & lfConversionFailed) return true;
    if ((sides & 1) && LeftRules && LeftRules->IsReadOnlyAfterConversion()) return true;
    return (sides & 2) && RightRules && RightRules->IsReadOnlyAfterConversion();
}

// Lets go of the file behind a side. False means it is still needed, because the sync thread has
// not been joined or the list is not read to its end, and the caller can try again later.
bool TFileComparison::CloseSource(int32_t side) {
    TCriticalSectionGuard g(RowLock);
    TTextRules* rules = GetRules(side);
    if (!rules) return true;
    if (SyncThread.joinable() || !GetList(side)->IsDone()) return false;
    rules->CloseLoading();
    return true;
}

// ---- Results ---------------------------------------------------------------------

TTextCompareResult TFileComparison::GetResult() {
    TCriticalSectionGuard g(RowLock);
    // Uses the kinds as stored, so neither edits nor IgnoreUnimportant change the verdict. One
    // different or orphan row settles it at once; an unimportant one only lowers it to tcrSimilar.
    TTextCompareResult result = tcrSame;
    for (const auto& node : Rows) {
        if (node->Kind == lmDifferent || node->Kind == lmOrphan) return tcrDifferent;
        if (node->Kind == lmUnimportant) result = tcrSimilar;
    }
    return result;
}

TTextCompareResult TFileComparison::GetResultAfterEdits() {
    TCriticalSectionGuard g(RowLock);
    TTextCompareResult result = tcrSame;
    std::u16string left, right;
    for (const auto& node : Rows) {
        // With an edit on either side the texts as they stand now decide, and must be equal to the
        // letter. A deleted line and an empty side both read as empty text, so a left-only line
        // that was deleted no longer counts.
        if (CurrentContent(*node, 1) != ecOriginal || CurrentContent(*node, 2) != ecOriginal) {
            GetLineText(*node, 1, left);
            GetLineText(*node, 2, right);
            if (left != right) return tcrDifferent;
            continue;
        }
        if (node->Kind == lmDifferent || node->Kind == lmOrphan) return tcrDifferent;
        if (node->Kind == lmUnimportant) result = tcrSimilar;
    }
    return result;
}

// Uses the program's shared cancel flag and progress value.
TTextCompareResult TFileComparison::QuickCompare(int64_t fileSize) {
    return QuickCompare(fileSize, &ContentCompareCancel, &OperationProgress.ItemPercent);
}

// Walks both lists in step and stops at the first difference. A null cancel or itemPercent leaves
// that part out, and a negative size means no progress. The comparison is cleared at the end, so
// Load is needed before the next one.
TTextCompareResult TFileComparison::QuickCompare(int64_t fileSize, const std::atomic<int32_t>* cancel,
                                                 std::atomic<int32_t>* itemPercent) {
    if (!LeftRules || !RightRules) throw EZVException("No files are loaded");
    TTextRules& lr = *LeftRules;
    TTextRules& rr = *RightRules;
    // Line ends matter as soon as one side compares them without calling them unimportant, even if
    // the other side ignores them.
    const bool endsMatter = (lr.GetCompareLineEndings() && !lr.GetLineEndingsUnimportant()) ||
                            (rr.GetCompareLineEndings() && !rr.GetLineEndingsUnimportant());
    // Here a different line end only lowers the result to tcrSimilar.
    const bool endsTolerated = !endsMatter && (lr.GetCompareLineEndings() || rr.GetCompareLineEndings());
    const bool leftBlanks = lr.GetBlankLinesUnimportant();
    const bool rightBlanks = rr.GetBlankLinesUnimportant();
    // Each side is read and marked on a thread of its own; this thread only
    // compares the lines handed over.
    auto* leftLite = dynamic_cast<TLiteLineList*>(LeftList.get());
    // An unknown size of -1 stays below the limit, so such files are read without reading ahead.
    const bool readAhead = fileSize >= QuickCompareReadAheadSize;
    if (leftLite) leftLite->SetReadAhead(readAhead);
    if (auto* right = dynamic_cast<TLiteLineList*>(RightList.get())) right->SetReadAhead(readAhead);
    // Moves only downwards, from same to similar to different; no branch below sets it back.
    TTextCompareResult result = tcrSame;
    int32_t i = 0, j = 0;
    int32_t steps = 0;
    for (;;) {
        const bool hasLeft = LeftList->HasLine(i);
        const bool hasRight = RightList->HasLine(j);
        if (!hasLeft && !hasRight) break;
        const TLineRef a = hasLeft ? LeftList->AcquireLine(i) : nullptr;
        const TLineRef b = hasRight ? RightList->AcquireLine(j) : nullptr;
        if (a && b) {
            // Tested before anything else, so different line ends decide even between two blank
            // lines.
            if (endsMatter && a->LineEnd != b->LineEnd) {
                result = tcrDifferent;
            } else if (a->ImportantLength == 0 && b->ImportantLength == 0) {
                // Two lines with no important text go together whatever they contain; if they are
                // not equal in full, the files are similar at most.
                if (result == tcrSame && !SameInFull(*a, *b)) result = tcrSimilar;
                ++i;
                ++j;
            } else if (a->ImportantLength == 0) {
                // Only the blank line's side moves on, so the other line meets the next one. With
                // left "x", "", "y" and right "x", "y" the empty line is passed over, "y" meets
                // "y", and the result is tcrSimilar.
                if (leftBlanks) {
                    result = tcrSimilar;
                    ++i;
                } else {
                    result = tcrDifferent;
                }
            } else if (b->ImportantLength == 0) {
                if (rightBlanks) {
                    result = tcrSimilar;
                    ++j;
                } else {
                    result = tcrDifferent;
                }
            } else if (SameImportant(*a, *b, IgnoreCase)) {
                // The important text agrees, so what is left, such as a tolerated line end, can
                // only make the files similar.
                if ((endsTolerated && a->LineEnd != b->LineEnd) || !SameInFull(*a, *b)) result = tcrSimilar;
                ++i;
                ++j;
            } else {
                result = tcrDifferent;
            }
        } else if (a) {
            // The right side has ended. Further blank lines on the left are tolerated if its rules
            // call them unimportant; other text makes the files different.
            result = leftBlanks && a->ImportantLength == 0 ? tcrSimilar : tcrDifferent;
            ++i;
        } else {
            result = rightBlanks && b->ImportantLength == 0 ? tcrSimilar : tcrDifferent;
            ++j;
        }
        if (result == tcrDifferent) break;
        // Asked only once in QuickCompareProgressSteps steps. A value of -1, as for a parser
        // already closed, leaves the percentage alone.
        const int64_t read = !(++steps % QuickCompareProgressSteps) && fileSize >= 0 && itemPercent
                                 ? (leftLite ? leftLite->GetParserPosition()
                                             : (lr.IsClosed() ? -1 : lr.GetParserPosition()))
                                 : -1;
        if (read >= 0) {
            // An empty or shrunk file must not divide by zero or pass 100.
            const int64_t position = read & ParserOffsetMask;
            const int64_t percent = fileSize > 0 ? std::min<int64_t>(100, position * 100 / fileSize) : 100;
            itemPercent->store(static_cast<int32_t>(percent));
        }
        // A comparison stopped early has no verdict.
        if ((cancel && cancel->load() != 0) || ProgramClosing.load()) {
            result = tcrCancelled;
            break;
        }
    }
    // Bytes that did not convert were all read as one replacement character:
    // equal texts may stand for other bytes, so no verdict but "different".
    if (result != tcrDifferent && (GetLoadFlags(3) & lfUnconvertibleChars)) result = tcrCancelled;
    // Drops the rules, so the load flags had to be read before it.
    Clear();
    return result;
}

// Compares two entries under the given rules and leaves nothing open: the comparison lives only in
// the inner block. The entries may be null, as Load treats such a side as missing.
TTextCompareResult CompareTextFiles(const TTextRules& rules, TEntry* left, TEntry* right,
                                    const std::atomic<int32_t>* cancel, std::atomic<int32_t>* itemPercent) {
    if (cancel && cancel->load() != 0) return tcrCancelled;
    TTextCompareResult result;
    {
        TFileComparison comparison(false);
        comparison.Load(left, right, &rules);
        // Without a left entry there is no size to measure by, and -1 turns off the progress.
        result = comparison.QuickCompare(left ? left->GetSize() : -1, cancel, itemPercent);
    }
    // A cancel that came after the last check in the loop still outweighs the verdict.
    if (cancel && cancel->load() != 0) return tcrCancelled;
    return result;
}

// ---- Editing and undo ------------------------------------------------------------

TLineRecord* TFileComparison::NewEditedRecordFor(int32_t side) const {
    TLineRecord* record = NewEditedLineRecord();
    TTextRules* rules = GetRules(side);
    // This is the line end a later save can fall back on, so the record takes the side's default
    // at once.
    record->LineEnd = static_cast<uint8_t>(rules ? rules->GetDefaultLineEnd() : leCRLF);
    return record;
}

namespace {

std::unique_ptr<TEditNode> NewStep(uint8_t focusSide, uint8_t generation, TEditAction action,
                                   TEditContent content) {
    auto step = std::make_unique<TEditNode>();
    step->FocusSide = focusSide;
    step->Generation = generation;
    step->Action = action;
    step->Content = content;
    return step;
}

// Puts a new edited record on a side that had none; the step that made it
// is its one owner.
void PlaceNewRecord(TDisplayNode& node, int32_t side, TLineRecord* record, TEditNode& step) {
    // Flag, index and pointer change together: a side has either an edited record or a file line,
    // and code elsewhere tells the two apart by the flag bit.
    node.Flags = static_cast<uint8_t>(node.Flags | side);
    (side == 1 ? node.Left : node.Right) = -1;
    (side == 1 ? node.LeftRecord : node.RightRecord) = record;
    // The side was empty, so its chain starts with the step that PushStep adds next.
    node.Head(side) = nullptr;
    step.Record = record;
    step.OwnsRecord = true;
}

// The step refers to the side's existing record.
void ReferToRecord(const TDisplayNode& node, int32_t side, TEditNode& step) {
    if (TLineRecord* edited = node.GetEditedRecord(side))
        step.SetRecord(edited);
    else
        step.LineIndex = node.GetIndex(side);
}

} // namespace

// With five steps and UndoPosition 2, three stay; with -1 all go. The steps dropped here were
// taken out of their rows' chains by Undo, so no row points at them.
void TFileComparison::DiscardRedoSteps() {
    UndoSteps.resize(static_cast<size_t>(UndoPosition + 1));
}

// Enters a step in two orders: in front of the chain of its row and side, linked by Previous, and
// at the end of the undo list. Call DiscardRedoSteps first, because the position is set to the
// list's end. Starting from an empty list the room asked for is 16, then 24, then 36 if no more
// than that is granted.
void TFileComparison::PushStep(int32_t row, int32_t side, std::unique_ptr<TEditNode> step) {
    TDisplayNode& node = NodeAt(row);
    // Room first, so the push below cannot fail after the row took the step;
    // grown by half again, so a long run of edits is not copied at every step.
    if (UndoSteps.size() == UndoSteps.capacity())
        UndoSteps.reserve(std::max<size_t>(16, UndoSteps.size() + UndoSteps.size() / 2));
    step->Row = row;
    step->Side = static_cast<uint8_t>(side);
    step->Previous = node.Head(side);
    node.Head(side) = step.get();
    UndoSteps.push_back(std::move(step));
    UndoPosition = static_cast<int32_t>(UndoSteps.size()) - 1;
}

// Hides the line behind a step; the record stays in the row, so an undo only has to take the step
// away. A side without a record is left alone, with no step and the redo steps kept.
void TFileComparison::DeleteLine(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation,
                                 TEditAction action) {
    TCriticalSectionGuard g(RowLock);
    TDisplayNode& node = NodeAt(row);
    if (!node.HasRecord(side)) return;
    DiscardRedoSteps();
    auto step = NewStep(focusSide, generation, action, ecDeleted);
    ReferToRecord(node, side, *step);
    PushStep(row, side, std::move(step));
}

// Called when a line is placed on an empty side. If the file's last line has no line end and lies
// just above, it gets the default one; otherwise the new line would be written on the same line.
void TFileComparison::EndLastFileLine(int32_t row, int32_t side) {
    auto* list = dynamic_cast<TComparisonLineList*>(GetList(side));
    if (!list || list->GetLastLineEnd() != leNone || list->GetCount() == 0 || !list->IsDone()) return;
    for (int32_t r = row - 1; r >= 0; --r) {
        const int32_t index = Rows[static_cast<size_t>(r)]->GetIndex(side);
        // Rows without a file line on this side are passed over, so the nearest file line above
        // decides.
        if (index < 0) continue;
        // Only the last line of the file lacks its end; for any other line there is nothing to do.
        if (index == list->GetCount() - 1 && list->HasLine(index)) {
            const TLineEndKind lineEnd = GetRules(side)->GetDefaultLineEnd();
            if (const TLineRef last = list->AcquireLine(index))
                const_cast<TLineRecord*>(last.get())->LineEnd = static_cast<uint8_t>(lineEnd);
            // A block read again takes the last line's end from here.
            list->SetLastLineEnd(lineEnd);
        }
        return;
    }
}

// Makes the target side show what the source side shows now, its edits included.
void TFileComparison::CopyLine(int32_t row, int32_t sourceSide, uint8_t focusSide, uint8_t generation,
                               TEditAction action) {
    TCriticalSectionGuard g(RowLock);
    TDisplayNode& node = NodeAt(row);
    const int32_t target = 3 - sourceSide;
    if (!node.HasRecord(sourceSide) || CurrentContent(node, sourceSide) == ecDeleted) {
        // An absent or deleted source means that the target should show no line either; the action
        // is passed on, so the caption still names a copy.
        DeleteLine(row, target, focusSide, generation, action);
        return;
    }
    DiscardRedoSteps();
    auto step = NewStep(focusSide, generation, action, ecCopied);
    const TEditNode* source = node.Head(sourceSide);
    switch (source ? source->Content : ecOriginal) {
    case ecText:
    case ecInserted:
        step->Content = ecText;
        step->Text = source->Text;
        break;
    case ecCopied:
        if (source->CopiedLine == node.GetIndex(target)) {
            step->Content = ecOriginal;
        } else {
            step->Content = ecText;
            // CopiedLine can name only lines of the other file, so a different line of the
            // target's own file has to be carried as text.
            TLineRecordPtr copied = CopyFileLine(target, source->CopiedLine);
            RebuildLine(copied.get(), step->Text);
        }
        break;
    default:
        if (node.GetIndex(sourceSide) >= 0) {
            // Kept as a number, not as text; readers fetch the line from the other file when they
            // need it.
            step->CopiedLine = node.GetIndex(sourceSide);
        } else {
            // An edited record shown as it was made: it has no text.
            step->Content = ecText;
        }
        break;
    }
    if (!node.HasRecord(target)) {
        // Tells whether the source line had a line end: a line without one gives a record without
        // one, and otherwise the target's default is used.
        TLineRecordPtr sourceRecord = RecordCopy(node, sourceSide);
        TLineRecord* record = NewEditedLineRecord();
        record->LineEnd = static_cast<uint8_t>(
            sourceRecord && sourceRecord->LineEnd == leNone ? leNone : GetRules(target)->GetDefaultLineEnd());
        PlaceNewRecord(node, target, record, *step);
        EndLastFileLine(row, target);
    } else {
        ReferToRecord(node, target, *step);
    }
    PushStep(row, target, std::move(step));
}

// Gives a side new text as one step. On an empty side that step also makes and owns the edited
// record, while later steps refer to the record already there.
void TFileComparison::SetLineText(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation,
                                  std::u16string_view text, TEditAction action) {
    TCriticalSectionGuard g(RowLock);
    TDisplayNode& node = NodeAt(row);
    DiscardRedoSteps();
    auto step = NewStep(focusSide, generation, action, ecText);
    step->Text = text;
    if (!node.HasRecord(side))
        PlaceNewRecord(node, side, NewEditedRecordFor(side), *step);
    else
        ReferToRecord(node, side, *step);
    PushStep(row, side, std::move(step));
}

// Adds a row with text on one side only. Any row is accepted, as it is brought into range first;
// the row count itself appends.
void TFileComparison::InsertLine(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation,
                                 std::u16string_view text, TEditAction action) {
    TCriticalSectionGuard g(RowLock);
    row = std::clamp(row, 0, static_cast<int32_t>(Rows.size()));
    DiscardRedoSteps();
    auto step = NewStep(focusSide, generation, action, ecInserted);
    step->Text = text;
    auto node = std::make_unique<TDisplayNode>();
    node->Kind = lmEdited;
    // The other side stays empty, and Undo relies on it: once this record is gone the row must
    // have no side left.
    PlaceNewRecord(*node, side, NewEditedRecordFor(side), *step);
    InsertRow(row, std::move(node));
    // Comes after the insertion, because PushStep looks the row up by its number.
    PushStep(row, side, std::move(step));
}

// Goes back to the file's line by a further step, so an undo brings the edits back.
void TFileComparison::RevertLine(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation,
                                 TEditAction action) {
    TCriticalSectionGuard g(RowLock);
    TDisplayNode& node = NodeAt(row);
    if (node.HasEditedRecord(side)) {
        // A line made by editing has no file line to return to, so reverting it deletes it.
        DeleteLine(row, side, focusSide, generation, action);
        return;
    }
    // Nothing to do for an empty side or one without any step.
    if (node.GetIndex(side) < 0 || !node.Head(side)) return;
    DiscardRedoSteps();
    auto step = NewStep(focusSide, generation, action, ecOriginal);
    step->LineIndex = node.GetIndex(side);
    PushStep(row, side, std::move(step));
}

std::string TFileComparison::GetUndoCaption() const {
    if (!CanUndo()) return "Undo";
    const uint8_t action = UndoSteps[static_cast<size_t>(UndoPosition)]->Action;
    return action <= eaInsertLine ? kUndoCaptions[action] : "Undo";
}

std::string TFileComparison::GetRedoCaption() const {
    if (!CanRedo()) return "Redo";
    // The step after the position is the next to be redone; CanRedo has made sure that it exists.
    const uint8_t action = UndoSteps[static_cast<size_t>(UndoPosition + 1)]->Action;
    return action <= eaInsertLine ? kRedoCaptions[action] : "Redo";
}

uint8_t TFileComparison::GetEditGeneration() const {
    return CanUndo() ? UndoSteps[static_cast<size_t>(UndoPosition)]->Generation : 0;
}

uint8_t TFileComparison::GetRedoGeneration() const {
    return CanRedo() ? UndoSteps[static_cast<size_t>(UndoPosition + 1)]->Generation : 255;
}

// Tries the row noted in the step and then searches all rows, as rows may have moved since. It
// matches the newest step of a side only, so it must be called while the step is still at the head
// of its chain.
int32_t TFileComparison::FindStepRow(const TEditNode* step) const {
    const int32_t count = static_cast<int32_t>(Rows.size());
    if (step->Row >= 0 && step->Row < count && Rows[static_cast<size_t>(step->Row)]->Head(step->Side) == step)
        return step->Row;
    for (int32_t r = 0; r < count; ++r)
        if (Rows[static_cast<size_t>(r)]->Head(step->Side) == step) return r;
    return -1;
}

// Takes the flag and pointer from each side that shows the record. The index there is already -1,
// so the side becomes empty.
void TFileComparison::ClearRecordEverywhere(const TLineRecord* record) {
    for (auto& node : Rows)
        for (int32_t side = 1; side <= 2; ++side)
            if (node->GetEditedRecord(side) == record) {
                node->Flags = static_cast<uint8_t>(node->Flags & ~side);
                (side == 1 ? node->LeftRecord : node->RightRecord) = nullptr;
            }
}

// Takes back the newest step in effect and reports its row and sides to the caller. The step stays
// in the list for a redo, with its text and action.
bool TFileComparison::Undo(int32_t& row, int32_t& side, int32_t& focusSide) {
    TCriticalSectionGuard g(RowLock);
    if (!CanUndo()) return false;
    TEditNode* step = UndoSteps[static_cast<size_t>(UndoPosition)].get();
    --UndoPosition;
    row = FindStepRow(step);
    side = step->Side;
    focusSide = step->FocusSide;
    if (row < 0) throw EZVException("Undo fault!");
    TDisplayNode& node = *Rows[static_cast<size_t>(row)];
    // The step before it shows again, or the line as compared when there was none.
    node.Head(side) = step->Previous;
    step->Previous = nullptr;
    // This step had put the record on an empty side. The rows only point at it, so their pointers
    // are cleared before the step gives it up.
    if (step->OwnsRecord) {
        if (step->Record->LineNumber == -1) ClearRecordEverywhere(step->Record);
        step->SetRecord(nullptr);
    }
    if (step->Content == ecInserted) {
        if (node.SidesPresent() != 0) throw EZVException("Undo fault!");
        // Called while the row still exists, so the handler can look at it under this number.
        if (OnRowDeleted) OnRowDeleted(this, row);
        DeleteRow(row);
    }
    return true;
}

// Puts the step after the position into effect again, building anew what Undo removed: the row of
// an insertion and the record of a side that was empty.
bool TFileComparison::Redo(int32_t& row, int32_t& side, int32_t& focusSide) {
    TCriticalSectionGuard g(RowLock);
    if (!CanRedo()) return false;
    ++UndoPosition;
    TEditNode* step = UndoSteps[static_cast<size_t>(UndoPosition)].get();
    row = step->Row;
    side = step->Side;
    focusSide = step->FocusSide;
    if (step->Content == ecInserted) {
        auto inserted = std::make_unique<TDisplayNode>();
        inserted->Kind = lmEdited;
        row = std::clamp(row, 0, static_cast<int32_t>(Rows.size()));
        step->Row = row;
        InsertRow(row, std::move(inserted));
        // At this point the new row is in place but neither side has a record yet.
        if (OnRowInserted) OnRowInserted(this, row);
    }
    TDisplayNode& node = NodeAt(row);
    if (!node.HasRecord(side))
        PlaceNewRecord(node, side, NewEditedRecordFor(side), *step);
    else
        ReferToRecord(node, side, *step);
    // After PlaceNewRecord the head is null and the chain starts here; otherwise the step goes in
    // front of the steps before it.
    step->Previous = node.Head(side);
    node.Head(side) = step;
    return true;
}

// Counts only steps in effect, not those that could be redone; a revert is a step too, so it
// counts as an edit.
bool TFileComparison::HasEdits(int32_t sides) const {
    for (int32_t i = 0; i <= UndoPosition; ++i)
        if (UndoSteps[static_cast<size_t>(i)]->Side & sides) return true;
    return false;
}

// Raises an exception unless every line that the save needs can be had. The caller holds RowLock,
// and this runs before any byte is written.
void TFileComparison::CheckSavable(int32_t side) {
    if (!Full) throw EZVException("A quick comparison cannot be saved");
    // A run that was cancelled or failed may have left lines without a row, and a save from the
    // rows would lose them.
    if (!Aligned) throw EZVException("The files have not been compared in full; the side cannot be saved");
    auto check = [](TLineList* list) {
        auto* full = dynamic_cast<TFullLineList*>(list);
        if (!full || !full->IsDone() || full->Failed())
            throw EZVException("The file could not be read in full; the side cannot be saved");
        if (full->IsStale())
            throw EZVException("The file changed on disk since it was loaded; reload it before saving");
        if (!full->CanReadAllLines())
            throw EZVException("The file can no longer be read in full; reload it before saving");
    };
    check(GetList(side));
    // Copied lines come from the other file.
    for (const auto& node : Rows)
        if (CurrentContent(*node, side) == ecCopied) {
            check(GetList(3 - side));
            // One copied line is enough, since the check covers the whole other list.
            break;
        }
}

// Hands over the lines of a side in row order, each with its current text and line end. It returns
// whether any came from the other file, so that SaveSide knows to check that file for changes too.
bool TFileComparison::VisitSavedLines(int32_t side, TLineEndKind saveLineEnd,
                                      const TSavedLineVisitor& visit) {
    TFreeForm1Rules* freeForm = FreeForm(GetRules(side));
    const int32_t other = 3 - side;
    std::u16string text;
    bool copied = false;
    for (int32_t row = 0; row < static_cast<int32_t>(Rows.size()); ++row) {
        const TDisplayNode* node = Rows[static_cast<size_t>(row)].get();
        if (!node->HasRecord(side)) continue;
        TLineRecordPtr record = RecordCopy(*node, side);
        // Raised rather than skipped, because leaving the line out would shorten the saved file
        // unnoticed.
        if (!record)
            throw EZVException("Line " + std::to_string(node->GetIndex(side) + 1) + " can no longer be read");
        // A line that had no end keeps none for now, so the end of the file stays as it was; the
        // others take the line end chosen for the save.
        TLineEndKind lineEnd = record->LineEnd != leNone && freeForm ? saveLineEnd : leNone;
        const TEditNode* head = node->Head(side);
        const TEditContent content = head ? head->Content : ecOriginal;
        switch (content) {
        case ecOriginal:
            RebuildLine(record.get(), text);
            break;
        case ecDeleted:
            // Goes on with the next row, so a deleted line is not handed over.
            continue;
        case ecCopied: {
            TLineRecordPtr line = CopyFileLine(other, head->CopiedLine);
            if (!line)
                throw EZVException("Line " + std::to_string(head->CopiedLine + 1) + " can no longer be read");
            RebuildLine(line.get(), text);
            copied = true;
            break;
        }
        case ecText:
        case ecInserted:
            text = head->Text;
            break;
        }
        // An edit on a record without a line end takes the first one read on this side. If that is
        // leNone too, the record's own is used below.
        if (content != ecOriginal && node->HasEditedRecord(side) && lineEnd == leNone && freeForm)
            lineEnd = static_cast<TLineEndKind>(freeForm->FirstLineEnd);
        if (lineEnd == leNone) lineEnd = static_cast<TLineEndKind>(record->LineEnd);
        visit(row, text, lineEnd);
    }
    return copied;
}

// Gives the bytes of each saved line with its row, without changing the rules, so it can be used
// before anything is saved.
void TFileComparison::GetSavedBytes(int32_t side, const TSavedBytesVisitor& visit) {
    TCriticalSectionGuard g(RowLock);
    CheckSavable(side);
    TFreeForm1Rules* freeForm = FreeForm(GetRules(side));
    if (!freeForm) throw EZVException("The side has no text rules to write it with");
    // The line end SaveSide gives the lines, without changing the rules.
    const TLineEndKind saveLineEnd = GetLineEnding(side) != leNone
                                         ? GetLineEnding(side)
                                         : static_cast<TLineEndKind>(freeForm->SaveLineEnd);
    const int32_t codePage =
        GetCodePage(side) != MissingSideCodePage ? GetCodePage(side) : freeForm->CodePageInUse;
    // The byte order mark goes out together with the first line, as bytes is emptied only after a
    // visit; with no lines the visitor is not called at all.
    std::string bytes = freeForm->SavedByteOrderMark(codePage);
    std::string line;
    VisitSavedLines(side, saveLineEnd, [&](int32_t row, const std::u16string& text, TLineEndKind lineEnd) {
        TFreeForm1Rules::EncodeLine(codePage, text, lineEnd, line);
        bytes += line;
        visit(row, bytes);
        bytes.clear();
    });
}

// Writes the side as it stands now: rules set, then BeginSave, the lines, the check for changed
// files, and EndSave.
void TFileComparison::SaveSide(int32_t side, TStream& stream, const std::string& fileName) {
    TCriticalSectionGuard g(RowLock);
    CheckSavable(side);
    TTextRules* rules = GetRules(side);
    TFreeForm1Rules* freeForm = FreeForm(rules);
    const int32_t other = 3 - side;
    const bool sideMissing = side == 1 ? LeftMissing : RightMissing;
    const bool otherMissing = side == 1 ? RightMissing : LeftMissing;
    // A file that did not exist has no code page or line end of its own, so it takes those of the
    // other side.
    if (freeForm && sideMissing && !otherMissing) {
        freeForm->CodePageInUse = GetCodePage(other);
        TFreeForm1Rules* otherRules = FreeForm(GetRules(other));
        uint8_t lineEnd = otherRules ? otherRules->SaveLineEnd : static_cast<uint8_t>(leNone);
        // The other side was never saved: the line end it was read with.
        if (lineEnd == leNone) lineEnd = static_cast<uint8_t>(GetLineEnding(other));
        freeForm->SaveLineEnd = lineEnd;
    }
    if (freeForm) {
        // The marker of a missing side must not reach the rules, so then the code page set above
        // stays.
        if (GetCodePage(side) != MissingSideCodePage) freeForm->CodePageInUse = GetCodePage(side);
        if (GetLineEnding(side) != leNone) freeForm->SaveLineEnd = static_cast<uint8_t>(GetLineEnding(side));
    }
    rules->BeginSave(stream, fileName);
    const bool copied = VisitSavedLines(
        side, freeForm ? static_cast<TLineEndKind>(freeForm->SaveLineEnd) : leNone,
        [&](int32_t, const std::u16string& text, TLineEndKind lineEnd) { rules->WriteLine(text, lineEnd); });
    // Blocks read again while writing may show the file changed on disk:
    // then nothing written may replace it.
    auto* own = dynamic_cast<TFullLineList*>(GetList(side));
    auto* copiedFrom = dynamic_cast<TFullLineList*>(GetList(other));
    if ((own && own->IsStale()) || (copied && copiedFrom && copiedFrom->IsStale()))
        throw EZVException("The file changed on disk since it was loaded; reload it before saving");
    rules->EndSave();
}

void TFileComparison::SaveSideToEntry(int32_t side, TEntry* target) {
    if (!target) throw EZVException("No file to save to");
    {
        TCriticalSectionGuard g(RowLock);
        // Checked before the target is opened, so a refusal leaves it untouched. The lock is given
        // up in between, which is why SaveSide checks again.
        CheckSavable(side);
    }
    // The entry's write stream replaces the file only on Commit.
    std::unique_ptr<TStream> stream = target->OpenWrite();
    // If this raises an exception, the commit below is not reached.
    SaveSide(side, *stream, target->GetFullPath());
    CommitStream(*stream);
}

// ---- Rearranging by hand ---------------------------------------------------------

void TFileComparison::RenumberSteps() {
    // The steps that could be redone are in no chain, so their new rows could not be found.
    DiscardRedoSteps();
    // Maps each step that hangs on a row, by way of Previous, to the row it is on now.
    std::unordered_map<const TEditNode*, int32_t> rowOf;
    for (int32_t r = 0; r < static_cast<int32_t>(Rows.size()); ++r)
        for (int32_t side = 1; side <= 2; ++side)
            for (const TEditNode* s = Rows[static_cast<size_t>(r)]->Head(side); s; s = s->Previous)
                rowOf[s] = r;
    // Undo removes the rows of later insertions first, so a step's row is
    // its current row less the later inserted rows above it.
    std::vector<int32_t> laterInserted;
    // Goes from the newest step to the oldest, so laterInserted holds just the insertions made
    // after the step in hand.
    for (int32_t k = UndoPosition; k >= 0; --k) {
        TEditNode* step = UndoSteps[static_cast<size_t>(k)].get();
        auto it = rowOf.find(step);
        if (it == rowOf.end()) continue;
        const int32_t current = it->second;
        // The list stays sorted, since each new entry goes in at this place. With later insertions
        // at rows 3 and 8, a step now on row 10 gets row 8.
        const auto above = std::lower_bound(laterInserted.begin(), laterInserted.end(), current);
        step->Row = current - static_cast<int32_t>(above - laterInserted.begin());
        if (step->Content == ecInserted) laterInserted.insert(above, current);
    }
}

// Puts the left line of row a and the right line of row c on one row. The upper one moves down:
// for a = 3 and c = 7 the left line goes from row 3 to row 7. Lines displaced by this are aligned
// again below, and their edit chains follow them.
bool TFileComparison::AlignLines(int32_t a, int32_t c) {
    if (a == c) return true;
    TCriticalSectionGuard g(RowLock);
    const int32_t count = static_cast<int32_t>(Rows.size());
    if (a < 0 || c < 0 || a >= count || c >= count) return false;
    const int32_t first = std::min(a, c);
    const int32_t last = std::max(a, c);
    const int32_t moving = a < c ? 1 : 2;
    const int32_t other = 3 - moving;
    // An edited record has no file line for the aligner to place, so the request is refused before
    // anything has changed.
    for (int32_t r = first + 1; r <= last; ++r)
        if (Rows[static_cast<size_t>(r)]->HasEditedRecord(moving)) return false;

    // Remembers a chain by file line, since its row may be deleted before the line gets a new one.
    struct TKeptChain {
        int32_t Side;
        int32_t Index;
        TEditNode* Head;
    };
    std::vector<TKeptChain> kept;
    // Indexed by side number, so entry 0 is unused; -1 means that no line was noted.
    int32_t lowest[3] = {-1, -1, -1}, highest[3] = {-1, -1, -1};
    // Widens the range of lines to align again: 5, 3 and 9 give 3 to 9.
    auto note = [&](int32_t side, int32_t index) {
        if (lowest[side] < 0 || index < lowest[side]) lowest[side] = index;
        highest[side] = std::max(highest[side], index);
    };
    auto takeChain = [&](TDisplayNode& node, int32_t side) {
        const int32_t index = node.GetIndex(side);
        if (index < 0) return;
        note(side, index);
        if (node.Head(side)) kept.push_back({side, index, node.Head(side)});
        node.Head(side) = nullptr;
    };

    // 1. The moving side's lines between the two rows go to the re-alignment.
    for (int32_t r = first + 1; r <= last; ++r)
        takeChain(*Rows[static_cast<size_t>(r)], moving);

    // 2. The chosen line moves down, with its chain.
    TDisplayNode& source = *Rows[static_cast<size_t>(first)];
    TDisplayNode& target = *Rows[static_cast<size_t>(last)];
    (moving == 1 ? target.Left : target.Right) = -1;
    // A side has a record or an index, so just one of them moves, and the source is left empty on
    // that side.
    if (source.HasEditedRecord(moving)) {
        target.Flags = static_cast<uint8_t>(target.Flags | moving);
        (moving == 1 ? target.LeftRecord : target.RightRecord) = source.GetEditedRecord(moving);
        source.Flags = static_cast<uint8_t>(source.Flags & ~moving);
        (moving == 1 ? source.LeftRecord : source.RightRecord) = nullptr;
    } else {
        (moving == 1 ? target.Left : target.Right) = source.GetIndex(moving);
        (moving == 1 ? source.Left : source.Right) = -1;
    }
    target.Head(moving) = source.Head(moving);
    source.Head(moving) = nullptr;
    // The line no longer has a row of its own to remove on undo.
    for (TEditNode* s = target.Head(moving); s; s = s->Previous)
        if (s->Content == ecInserted) s->Content = ecText;
    // The row now holds a new pair, so both its kind and its cached segments are out of date.
    Reclassify(target);
    DropSegments(target);

    // 3. The rows above lose their moving-side lines; rows left empty go.
    int32_t targetRow = last;
    // Goes upwards, so a deletion does not shift the rows still to be visited. Each deletion moves
    // the target up by one: from row 7, with two rows gone, to row 5.
    for (int32_t r = last - 1; r >= first; --r) {
        TDisplayNode& node = *Rows[static_cast<size_t>(r)];
        (moving == 1 ? node.Left : node.Right) = -1;
        Reclassify(node);
        DropSegments(node);
        // A row with a step on either side stays even when it is empty, as Undo has to find the
        // step's row.
        if (node.GetIndex(1) < 0 && node.GetIndex(2) < 0 && !node.HasEditedRecord(other) &&
            !node.HasEditedRecord(moving) && !node.LeftEdit && !node.RightEdit) {
            DeleteRow(r);
            --targetRow;
        }
    }

    // 4. The re-alignment ends at an edited row or before a well-matched stretch.
    const int32_t rowCount = static_cast<int32_t>(Rows.size());
    int32_t stop = rowCount, stretchStart = -1, stretchWeight = 0;
    for (int32_t r = targetRow + 1; r < rowCount; ++r) {
        const TDisplayNode& node = *Rows[static_cast<size_t>(r)];
        if (node.HasEditedRecord(1) || node.HasEditedRecord(2)) {
            stop = r;
            break;
        }
        // Rows this close to the target go to the re-alignment even if they match; only an edited
        // record stops the search here.
        if (r < targetRow + RealignMinRows) continue;
        // A row that differs ends the stretch, and the weight is counted from zero in the next
        // one.
        if (node.Kind != lmSame && node.Kind != lmUnimportant) {
            stretchStart = -1;
            continue;
        }
        if (stretchStart < 0) {
            stretchStart = r;
            stretchWeight = 0;
        }
        const TLineSummary* summary =
            node.Left >= 0 ? LeftList->GetSummary(node.Left) : RightList->GetSummary(node.Right);
        stretchWeight += summary ? summary->Weight : 0;
        // Enough matched text in a row shows that the old alignment holds from there on.
        if (stretchWeight >= RealignStopWeight) {
            stop = r;
            break;
        }
    }
    // The range ends where the stretch begins, so its matched rows are kept. With the target at
    // row 5 and a stretch from row 12, rows 6 to 11 are aligned again.
    const int32_t rangeEnd = stretchStart >= 0 ? stretchStart : stop;

    // 5. The rows of the range go to the re-alignment.
    for (int32_t r = targetRow + 1; r < rangeEnd; ++r) {
        takeChain(*Rows[static_cast<size_t>(r)], 1);
        takeChain(*Rows[static_cast<size_t>(r)], 2);
    }
    for (int32_t r = rangeEnd - 1; r > targetRow; --r)
        DeleteRow(r);

    // 6. Align the noted lines again after the target row.
    InsertPosition = targetRow + 1;
    // Held back until lines and chains are in rows again, so a failed alignment still leaves a
    // complete list.
    std::exception_ptr error;
    if (highest[1] >= 0 || highest[2] >= 0) {
        int32_t nextLeft = lowest[1], nextRight = lowest[2];
        if (highest[1] >= 0 && highest[2] >= 0) {
            TSmartSync sync;
            sync.OnSync = [&](TTextSync*, int32_t l, int32_t r, int32_t n) {
                InsertPosition = AddRows(l, r, n, InsertPosition);
                if (l >= 0) nextLeft = l + n;
                if (r >= 0) nextRight = r + n;
            };
            try {
                sync.Execute(*LeftList, *RightList, lowest[1], lowest[2], highest[1], highest[2],
                             LeftRules->GetSkew(), LeftRules->GetIgnoreSimilarity(), NoAlignMismatches());
            } catch (...) {
                error = std::current_exception();
            }
        }
        // Lines the aligner did not place stay, one-sided, so no line is lost.
        if (highest[1] >= 0 && nextLeft <= highest[1])
            InsertPosition = AddRows(nextLeft, -1, highest[1] - nextLeft + 1, InsertPosition);
        if (highest[2] >= 0 && nextRight <= highest[2])
            InsertPosition = AddRows(-1, nextRight, highest[2] - nextRight + 1, InsertPosition);
    }

    // 7. The chains go back to their lines.
    for (const TKeptChain& chain : kept) {
        const int32_t end = static_cast<int32_t>(Rows.size());
        int32_t found = -1;
        // The lines were put back at or below the first row, so the search starts there; the loop
        // after it covers all rows.
        for (int32_t r = std::min(first, end); r < end && found < 0; ++r)
            if (Rows[static_cast<size_t>(r)]->GetIndex(chain.Side) == chain.Index) found = r;
        for (int32_t r = 0; r < end && found < 0; ++r)
            if (Rows[static_cast<size_t>(r)]->GetIndex(chain.Side) == chain.Index) found = r;
        if (found >= 0) Rows[static_cast<size_t>(found)]->Head(chain.Side) = chain.Head;
    }
    // The chains may hang on other rows now, so each step's row is worked out again before the
    // next undo.
    RenumberSteps();
    if (error) std::rethrow_exception(error);
    return true;
}

// Splits each row of the range into one row for each side that has a line: row 4 with both becomes
// row 4 with the left line and row 5 with the right. The range is cut to the rows there are.
bool TFileComparison::IsolateRows(int32_t first, int32_t last) {
    TCriticalSectionGuard g(RowLock);
    first = std::max(first, 0);
    last = std::min(last, static_cast<int32_t>(Rows.size()) - 1);
    for (int32_t r = last; r >= first; --r) {
        TDisplayNode& old = *Rows[static_cast<size_t>(r)];
        std::vector<std::unique_ptr<TDisplayNode>> parts;
        for (int32_t side = 1; side <= 2; ++side) {
            if (!old.HasRecord(side)) continue;
            auto node = std::make_unique<TDisplayNode>();
            // The new row points at the same record, which still belongs to its step.
            if (TLineRecord* edited = old.GetEditedRecord(side)) {
                node->Flags = static_cast<uint8_t>(side);
                (side == 1 ? node->LeftRecord : node->RightRecord) = edited;
                node->Kind = AnyMissing ? lmOrphan : lmEdited;
            } else {
                node->SetIndex(side, old.GetIndex(side));
                TLineRecordPtr record = CopyFileLine(side, old.GetIndex(side));
                node->Kind = side == 1 ? Classify(record.get(), nullptr) : Classify(nullptr, record.get());
            }
            // The side's edits move to the new row along with the line.
            node->Head(side) = old.Head(side);
            parts.push_back(std::move(node));
        }
        // The old row must not be used after this; its indexes, records and chains are already in
        // the parts.
        DeleteRow(r);
        // Each part goes in at the same place, last one first, so the left line ends up above the
        // right.
        for (size_t p = parts.size(); p-- > 0;)
            InsertRow(r, std::move(parts[p]));
    }
    // The rows below moved: their steps must follow them.
    RenumberSteps();
    return true;
}

// Exchanges everything kept by side, so no file is read or compared again. Each list moves
// together with the rules it points to.
void TFileComparison::SwapSides() {
    TCriticalSectionGuard g(RowLock);
    // The running aligner reports its runs by the sides it started with.
    if (SyncThread.joinable() && SyncFinished.WaitFor(0) != wrSignaled)
        throw EZVException("The sides cannot be exchanged while the files are being compared");
    std::swap(LeftRules, RightRules);
    std::swap(LeftMissing, RightMissing);
    std::swap(LeftCodePage, RightCodePage);
    std::swap(LeftLineEnding, RightLineEnding);
    std::swap(LeftList, RightList);
    for (auto& node : Rows) {
        std::swap(node->Left, node->Right);
        std::swap(node->LeftRecord, node->RightRecord);
        std::swap(node->LeftEdit, node->RightEdit);
        // The two lowest bits change places: 1 becomes 2, 2 becomes 1 and 3 stays 3; other bits
        // are kept.
        node->Flags =
            static_cast<uint8_t>((node->Flags & ~3) | ((node->Flags & 1) << 1) | ((node->Flags & 2) >> 1));
        if (node->Segments) node->Segments->Mirror();
    }
    auto mirror = [](uint8_t side) { return side == 1 || side == 2 ? static_cast<uint8_t>(3 - side) : side; };
    // Includes the steps that can still be redone, since a later Redo uses their sides.
    for (auto& step : UndoSteps) {
        step->Side = mirror(step->Side);
        step->FocusSide = mirror(step->FocusSide);
    }
}
