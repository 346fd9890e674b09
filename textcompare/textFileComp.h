// One comparison of two text files: a line list and a rules copy per side,
// read through textLineReader; the aligned display rows (textDisplayRow),
// filled by a sync thread while the viewer reads them; a cache of the rows'
// in-line comparisons (textSegmentCache); and the line edits with their undo
// history (textEditHistory; the edits themselves in textFileCompEdit.cpp).
// The quick comparison without alignment is textQuickCompare.
#pragma once

#include "TWSyncObjs.h"
#include "ruleTextBase.h"
#include "textDisplayRow.h"
#include "textEditHistory.h"
#include "textLineComp.h"
#include "textLineReader.h"
#include "textLineRecord.h"
#include "textLines.h"
#include "textSegmentCache.h"
#include "textSync.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TEntry;
class TStream;

// The code page of a side that has no file.
inline constexpr int32_t MissingSideCodePage = 0xFFFF;
// Manual alignment: re-aligned rows stop at a stretch of equal rows of this
// weight, found from this many rows after the target on.
inline constexpr int32_t RealignStopWeight = 500;
inline constexpr int32_t RealignMinRows = 12;

// What the model reads of the preferences; start-up fills it.
struct TFileComparisonSettings {
    // Visible whitespace of GetDisplayText.
    char16_t VisSpace = 126;
    char16_t VisTab = 187;
    char16_t VisFill = 32;
    // Priority of the sync thread: 0 idle .. 3 normal; higher values run as normal.
    int32_t ComparePriority = 2;
};
void SetFileComparisonSettings(const TFileComparisonSettings& settings);
TFileComparisonSettings GetFileComparisonSettings();

class TFileComparison {
public:
    using TNotifyEvent = std::function<void(TFileComparison* sender)>;
    using TRowsAddedEvent = std::function<void(TFileComparison* sender, bool& stop)>;
    using TRowEvent = std::function<void(TFileComparison* sender, int32_t row)>;

    // full: random-access lists loaded by a thread (viewer, reports);
    // otherwise forward-only lists (quick comparison).
    explicit TFileComparison(bool full);
    ~TFileComparison();
    TFileComparison(const TFileComparison&) = delete;
    TFileComparison& operator=(const TFileComparison&) = delete;

    // ---- Life cycle ----
    // Opens both sides (nullptr: the side has no file) with clones of rules
    // (new free-form rules when nullptr). Returns whether both ignore case.
    bool Load(TEntry* left, TEntry* right, const TTextRules* rules);
    // Aligns the two lists; rows grow while it runs. onDone is raised on the
    // main thread when threaded, on this thread otherwise.
    void Start(bool threaded, TNotifyEvent onDone);
    // Stops the alignment and waits for the sync thread, the main thread
    // keeping its work flowing meanwhile.
    void Cancel();
    bool IsCancelled() const;
    void Clear();
    void Lock() { RowLock.Enter(); }
    void Unlock() { RowLock.Leave(); }

    // ---- Rows ----
    int32_t GetRowCount();
    // Valid while the caller holds Lock and nothing rearranges the rows.
    const TDisplayNode* GetRow(int32_t row);
    TLineMatchKind GetRowKind(int32_t row);
    TRowChange GetRowChange(int32_t row);
    TLineMatchKind GetLeftLineKind(int32_t row) { return GetLineKind(row, 1); }
    TLineMatchKind GetRightLineKind(int32_t row) { return GetLineKind(row, 2); }
    bool IsLeftEmpty(int32_t row) { return IsEmpty(row, 1); }
    bool IsRightEmpty(int32_t row) { return IsEmpty(row, 2); }
    // The side's line of the row was deleted by an edit (the row stays).
    bool IsLineDeleted(int32_t row, int32_t side);
    int32_t GetLeftLineNumber(int32_t row) { return GetLineNumber(row, 1); }
    int32_t GetRightLineNumber(int32_t row) { return GetLineNumber(row, 2); }
    int32_t GetMaxLineWidth() const;
    // The side's current text (edits applied).
    void GetLineText(const TDisplayNode& node, int32_t side, std::u16string& text);

    // Reads the sides' current lines row after row (TRowLineReader), by
    // row number too. Use it while holding Lock.
    class TLineReader : public TRowLineReader {
    public:
        explicit TLineReader(TFileComparison& comparison)
            : TRowLineReader(comparison.LeftList, comparison.RightList), Comparison(comparison) {}
        using TRowLineReader::Line;
        using TRowLineReader::Units;
        TStoredLine Line(int32_t row, int32_t side) { return Line(Comparison.NodeAt(row), side); }
        const TUnitSet* Units(int32_t row, int32_t side) { return Units(Comparison.NodeAt(row), side); }

    private:
        TFileComparison& Comparison;
    };
    // The current text with tabs, their fill and spaces made visible.
    void GetDisplayText(int32_t side, int32_t row, std::u16string& text);
    void GetSegments(int32_t side, int32_t row, TSegmentedLine& line, TLineEndKind& lineEnd);
    int32_t GetCodePage(int32_t side) const { return side == 1 ? LeftCodePage : RightCodePage; }
    void SetCodePage(int32_t side, int32_t codePage) {
        (side == 1 ? LeftCodePage : RightCodePage) = codePage;
    }
    TLineEndKind GetLineEnding(int32_t side) const { return side == 1 ? LeftLineEnding : RightLineEnding; }
    void SetLineEnding(int32_t side, TLineEndKind lineEnd) {
        (side == 1 ? LeftLineEnding : RightLineEnding) = lineEnd;
    }
    // sides: 1 left, 2 right, 3 either.
    bool HasLoadFlags(int32_t sides) const { return GetLoadFlags(sides) != 0; }
    uint8_t GetLoadFlags(int32_t sides) const;
    // The side cannot be saved back: its input conversion failed, or its
    // rules read a conversion that is not written back.
    bool IsReadOnly(int32_t sides) const;
    // Closes the side's input. Refused (false) while its lines are still
    // loading or being aligned: the rest of the file would be lost.
    bool CloseSource(int32_t side);

    // ---- Results ----
    TTextCompareResult GetResult();
    TTextCompareResult GetResultAfterEdits();
    // Same, similar or different without alignment, on the lists as
    // loaded; closes both inputs. tcrCancelled when cancel became non-zero
    // or the program is closing. fileSize < 0: no progress.
    TTextCompareResult QuickCompare(int64_t fileSize, const std::atomic<int32_t>* cancel,
                                    std::atomic<int32_t>* itemPercent);
    TTextCompareResult QuickCompare(int64_t fileSize);

    // ---- Editing and undo ----
    void DeleteLine(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation, TEditAction action);
    void CopyLine(int32_t row, int32_t sourceSide, uint8_t focusSide, uint8_t generation, TEditAction action);
    void SetLineText(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation,
                     std::u16string_view text, TEditAction action);
    void InsertLine(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation,
                    std::u16string_view text, TEditAction action);
    void RevertLine(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation, TEditAction action);
    bool CanUndo() const { return History.CanUndo(); }
    bool CanRedo() const { return History.CanRedo(); }
    std::string GetUndoCaption() const { return History.GetUndoCaption(); }
    std::string GetRedoCaption() const { return History.GetRedoCaption(); }
    uint8_t GetEditGeneration() const { return History.GetEditGeneration(); }
    uint8_t GetRedoGeneration() const { return History.GetRedoGeneration(); }
    uint8_t NextEditGeneration() const { return static_cast<uint8_t>((GetEditGeneration() + 1) & 7); }
    // False when there is nothing to undo or redo. Undo raises "Undo fault!"
    // when an undone insertion leaves a line in its row.
    bool Undo(int32_t& row, int32_t& side, int32_t& focusSide);
    bool Redo(int32_t& row, int32_t& side, int32_t& focusSide);
    bool HasEdits(int32_t sides) const { return History.HasEdits(sides); }
    int32_t GetUndoCount() const { return History.GetCount(); }
    const TEditNode* GetUndoStep(int32_t index) const { return History.GetStep(index); }
    int32_t GetUndoPosition() const { return History.GetPosition(); }
    // Writes the side as edited to the stream. Raises, before writing
    // anything, when the side cannot be had in full: the alignment has not
    // completed, the lines failed to load or can no longer be read, or the
    // file changed on disk since it was read.
    void SaveSide(int32_t side, TStream& stream, const std::string& fileName);
    // Saves into an entry through its write stream, which replaces the file
    // only when everything was written; a failure leaves the old file.
    void SaveSideToEntry(int32_t side, TEntry* target);
    // The side's bytes as SaveSide would write them now, line by line:
    // visit(row, bytes) for each row that holds a present line of the side,
    // bytes in the side's encoding with the line's own end; the byte-order
    // mark a save writes comes with the first line. Raises as SaveSide does
    // when the side cannot be had in full. Nothing is written or changed.
    using TSavedBytesVisitor = std::function<void(int32_t row, std::string_view bytes)>;
    void GetSavedBytes(int32_t side, const TSavedBytesVisitor& visit);

    // ---- Rearranging by hand ----
    // Puts the left line of row a and the right line of row c into one row
    // and aligns the lines after it again. False when refused.
    bool AlignLines(int32_t a, int32_t c);
    // Splits every row of the range into one-sided rows.
    bool IsolateRows(int32_t first, int32_t last);
    void SwapSides();

    // ---- Fields ----
    // Set by the viewer: unimportant differences read as equal. A report made
    // on a worker thread sets it while the window paints.
    std::atomic<bool> IgnoreUnimportant{false};
    TRowsAddedEvent OnRowsAdded;
    TRowEvent OnRowInserted;
    TRowEvent OnRowDeleted;
    // Set by an OnRowsAdded handler to stop further notifications.
    bool StopNotifications = false;

    bool IsFull() const { return Full; }
    bool GetIgnoreCase() const { return IgnoreCase; }
    bool IsLeftMissing() const { return LeftMissing; }
    bool IsRightMissing() const { return RightMissing; }
    bool IsAnyMissing() const { return AnyMissing; }
    TTextRules* GetRules(int32_t side) const { return side == 1 ? LeftRules.get() : RightRules.get(); }
    TLineList* GetList(int32_t side) const { return side == 1 ? LeftList.get() : RightList.get(); }
    // The alignment ran to its end (not cancelled, no error).
    bool IsAligned() const { return Aligned.load(); }
    // The message of the error that ended the alignment; empty when none.
    std::string GetSyncError() const;

private:
    struct TDoneToken;
    // A full list whose last line end the editing may set.
    class TComparisonLineList : public TFullLineList {
    public:
        void SetLastLineEnd(TLineEndKind lineEnd) { LastLineEnd = lineEnd; }
    };

    TLineMatchKind GetLineKind(int32_t row, int32_t side);
    bool IsEmpty(int32_t row, int32_t side);
    int32_t GetLineNumber(int32_t row, int32_t side);
    TDisplayNode& NodeAt(int32_t row);
    TLineMatchKind Fold(TLineMatchKind kind) const;
    TLineMatchKind Classify(const TLineRecord* left, const TLineRecord* right) const;
    // A copy of the side's file line; nullptr when there is none or it
    // cannot be had.
    TLineRecordPtr CopyFileLine(int32_t side, int32_t index);
    // The file's line itself, held by its handle: for a look, without a copy.
    TLineRef FileLine(int32_t side, int32_t index);
    // The same, through block, which keeps the side's block from one line
    // to the next so a run of rows takes the list's locks once per block.
    TLineRef FileLine(int32_t side, int32_t index, TLineBlock& block);
    // The record of a row side: a copy of its file line, or its edited record.
    TLineRecordPtr RecordCopy(const TDisplayNode& node, int32_t side);
    void Reclassify(TDisplayNode& node);
    bool NoAlignMismatches() const;
    int32_t CharAlignType() const;
    // Frees the row at index, with its cache slot.
    void DeleteRow(int32_t row);
    void InsertRow(int32_t row, std::unique_ptr<TDisplayNode> node);
    int32_t AddRows(int32_t leftStart, int32_t rightStart, int32_t count, int32_t insertAt);
    void AddOneSided(int32_t side, int32_t index, int32_t& insertAt);
    void SyncRun(int32_t leftStart, int32_t rightStart, int32_t count);
    void SyncBody() noexcept;
    void DoneStep();
    void RunPendingDone();
    void JoinSyncThread();

    TEditContent CurrentContent(const TDisplayNode& node, int32_t side) const;
    TLineRecord* NewEditedRecordFor(int32_t side) const;
    void PushStep(int32_t row, int32_t side, std::unique_ptr<TEditNode> step);
    int32_t FindStepRow(const TEditNode* step) const;
    void ClearRecordEverywhere(const TLineRecord* record);
    void EndLastFileLine(int32_t row, int32_t side);
    // Gives every step in effect the row it will be undone on; steps that
    // can be redone are dropped, as their rows moved.
    void RenumberSteps();
    void CheckSavable(int32_t side);
    // The side's present lines in order as a save writes them: the text and
    // line end of each, saveLineEnd given to every line that has an end.
    // True when a line was copied from the other side. Hold RowLock.
    using TSavedLineVisitor =
        std::function<void(int32_t row, const std::u16string& text, TLineEndKind lineEnd)>;
    bool VisitSavedLines(int32_t side, TLineEndKind saveLineEnd, const TSavedLineVisitor& visit);

    std::unique_ptr<TTextRules> LeftRules;
    std::unique_ptr<TTextRules> RightRules;
    bool LeftMissing = false;
    bool RightMissing = false;
    std::thread SyncThread;
    std::atomic<std::thread::id> SyncThreadId{};
    TEvent SyncFinished{true, true};
    std::unique_ptr<TTextSync> Aligner;
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Aligned{false};
    std::exception_ptr SyncError;
    mutable std::mutex SyncErrorLock;
    TNotifyEvent OnDone;
    std::shared_ptr<TDoneToken> Done;
    TCriticalSection RowLock;
    std::vector<std::unique_ptr<TDisplayNode>> Rows;
    bool IgnoreCase = false;
    bool Full;
    int32_t LeftCodePage = MissingSideCodePage;
    int32_t RightCodePage = MissingSideCodePage;
    TLineEndKind LeftLineEnding = leNone;
    TLineEndKind RightLineEnding = leNone;
    std::unique_ptr<TLineList> LeftList;
    std::unique_ptr<TLineList> RightList;
    TEditHistory History;
    int32_t InsertPosition = 0;
    TSegmentCache SegmentCache;
    bool AnyMissing = false;
};
