// Two tables aligned by their key columns (sorted on disk) or by row content
// (the line difference engine over one hash per row), then compared field by
// field under the column rules. Work is done in stages: each change records
// how much must be redone, and Compare redoes that much.
#pragma once

#include "clReader.h"
#include "clSettings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TProgress;

// A growable list of bits in 32-bit words.
class TBitList {
public:
    void SetSize(int32_t count);
    int32_t Size() const { return size_; }
    void SetBit(int32_t index, bool value);
    // Throws std::out_of_range "Bits index out of range" past the end.
    bool GetBit(int32_t index) const;
    uint32_t GetWord(int32_t i) const { return i < static_cast<int32_t>(words_.size()) ? words_[size_t(i)] : 0; }
    int32_t WordCount() const { return static_cast<int32_t>(words_.size()); }
    void Clear() { words_.assign(words_.size(), 0); }

private:
    std::vector<uint32_t> words_;
    int32_t size_ = 0;
};

enum TDataResult : uint8_t { drSame = 0, drSimilar = 1, drOneSide = 2, drDifferent = 3 };
enum TPendingLevel : uint8_t { plNone = 0, plSummary = 1, plHeadings = 2, plRecompare = 3, plReload = 4 };
// Display filter kinds of a row.
enum TRowKind : uint8_t { rkMatch = 0, rkLeftOnly = 1, rkRightOnly = 2, rkMismatch = 3 };

// One aligned row: the left and right row index in the readers' row order,
// -1 when that side has no row here. Its difference bits are kept by the
// comparison (Differs / Important).
struct TResultRow {
    std::array<int32_t, 2> Row{-1, -1};
};

class TComparison {
public:
    explicit TComparison(TProgress* progress = nullptr);
    ~TComparison();
    TComparison(const TComparison&) = delete;
    TComparison& operator=(const TComparison&) = delete;

    // side 1 left, 2 right. nullptr frees that side's reader; the reader
    // already held is reloaded; another replaces the old one.
    void SetReader(int side, std::unique_ptr<TCLReader> reader);
    void ReloadReader(int side);
    TCLReader* GetReader(int side) const;
    void ApplyRules(const TRules& rules);
    void SaveToRules(TRules& rules) const;

    // Does the pending work; Pending() is plNone after it unless cancelled.
    void Compare();
    // Any thread: the running or next Compare stops at its next test and
    // leaves its stage pending. Cleared when Compare starts.
    void RequestCancel() { cancel_.store(true); }
    bool Busy() const { return busy_.load(); }
    TPendingLevel Pending() const { return pending_; }
    TDataResult Result() const { return result_; }
    bool NewColumns() const { return newColumns_; }

    // The settings the row classes follow (SimilarAreExact); the comparison
    // keeps its own copy.
    void SetSimilarAreExact(bool on) { similarAreExact_ = on; }

    // ---- Column settings (visible = position among the compared columns)
    void SetColumnHandling(int32_t visible, TColumnHandling handling);
    void SetColumnNumeric(int32_t visible, bool numeric);
    void RestoreColumn(int32_t n);
    void SetSort(bool sort);
    bool Sort() const { return sort_; }
    void SetCaseImportant(bool on);
    bool CaseImportant() const { return caseImportant_; }
    void SetFirstLineIsData(int side, bool isData);

    // ---- Column queries
    int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
    int32_t CompareCount() const { return compareCount_; }
    int32_t KeyCount() const { return keyCount_; }
    const TCompareColumn& Column(int32_t index) const { return columns_.at(size_t(index)); }
    int32_t ColumnIndex(int32_t visible) const;
    std::u16string ColumnHeading(int32_t visible) const;
    // Letters, ":" / ": heading" as the title of column index.
    std::u16string ColumnTitle(int32_t index) const;
    int32_t ColumnWidth(int32_t visible) const;
    void SetColumnWidth(int32_t visible, int32_t width);
    bool ColumnVisible(int32_t visible) const;
    void SetColumnVisible(int32_t visible, bool on);
    TColumnHandling ColumnHandling(int32_t visible) const;
    bool ColumnNumeric(int32_t visible) const;
    uint8_t ColumnSummary(int32_t visible) const;
    bool ColumnMissing(int side, int32_t visible) const;
    int32_t HiddenColumnCount() const;
    std::u16string HiddenColumnTitle(int32_t n) const;
    int32_t RemovedColumnCount() const { return ColumnCount() - compareCount_; }
    std::u16string RemovedColumnTitle(int32_t n) const;

    // ---- Sizing
    void SetColumnMetrics(int32_t charWidth, int32_t minWidth);
    void AutoSizeAll();
    void AutoSizeColumn(int32_t visible);

    // ---- Rows (visible rows; heading rows taken out on both sides are not shown)
    int32_t RowCount() const;
    int32_t ResultIndex(int32_t row) const;
    int32_t ResultCount() const { return static_cast<int32_t>(results_.size()); }
    const TResultRow& GetResult(int32_t row) const;
    // That side's row with its fields, or nullptr.
    TRow* GetRow(int side, int32_t row);
    bool IsMissing(int side, int32_t row) const;
    // Colour class in swatch order: 0 Exact, 1 Similar, 2 Orphan, 3 Mismatch.
    uint8_t RowClass(int32_t row) const;
    bool RowShowsEqual(int32_t row) const;
    TRowKind RowKind(int32_t row) const;
    uint8_t CellClass(int32_t row, int32_t visible) const;
    bool CellShowsEqual(int32_t row, int32_t visible) const;
    // The difference bits of a result row (by result index) for column index.
    bool Differs(int32_t result, int32_t column) const;
    bool Important(int32_t result, int32_t column) const;
    std::array<int32_t, 2> HeadingResult() const { return headingResult_; }

    // The content-comparison results file's lines (D, A and M), each
    // without its line end, in row order.
    std::vector<std::string> ResultsFileLines();

private:
    void ClearResults();
    void RaisePending(TPendingLevel level);
    void Recount();
    void SyncColumns(bool fresh);
    void ResizeBits();
    void SetBits(int32_t result, int32_t column, bool differs, bool important);
    void MeasureColumn(int32_t index);
    bool Cancelled();
    void AddResult(int32_t left, int32_t right);
    bool Load(const std::vector<int32_t>& keys);
    bool CompareFields();
    void CompareRow(int32_t result, const std::vector<int32_t>& work);
    void CompareHeadings();
    void Summarize();
    bool MeetsAll(const uint32_t* bits, bool important) const;
    std::array<int32_t, 2> HiddenResults() const;
    const uint32_t* DiffersWords(int32_t row) const;
    const uint32_t* ImportantWords(int32_t row) const;

    TProgress* progress_;
    std::unique_ptr<class TCompareProgress> ownProgress_;
    double estimate_ = 1;
    std::vector<int32_t> loadWork_; // the columns compared while aligning
    std::array<std::unique_ptr<TCLReader>, 2> readers_;
    std::vector<TResultRow> results_;
    std::vector<uint32_t> differs_, important_; // wordsPerRow_ words per result row
    int32_t wordsPerRow_ = 1;
    std::vector<TCompareColumn> columns_;
    TBitList notRemovedMask_, importantMask_;
    int32_t compareCount_ = 0, keyCount_ = 0;
    std::array<int32_t, 2> headingResult_{-1, -1};
    TDataResult result_ = drSame;
    TPendingLevel pending_ = plNone;
    bool sort_ = true, caseImportant_ = false, newColumns_ = false, similarAreExact_ = false;
    int32_t charWidth_ = 8, minWidth_ = 16;
    std::atomic<bool> cancel_{false}, busy_{false};
};

// Whether path names the left or the right file (empty names never match),
// whatever name leads to it.
bool IsComparedFile(const std::string& path, const std::string& left, const std::string& right);

// Writes the comparison's results file (D, A and M lines, CR LF) to folder
// under the name part of the left file's name (the right one's without a
// left one), through a temporary file renamed over the old one. Raises
// instead of writing onto either compared file. The path written.
std::string WriteResultsFile(TComparison& comparison, const std::string& folder, const std::string& left,
                             const std::string& right, bool localFiles);

// The host's records the comparison without a window uses.
struct TQuickCompareHost {
    const TFileServicesRec* Files = nullptr;     // for files only the host can read
    const TScriptTextRec* ScriptText = nullptr;  // names a rules file to apply
};

// The comparison without a window: 5 same, 4 similar, 3 different, 1
// unknown (also when either side cannot be read). Takes its own copy of the
// settings; with AutoReportFolder set, writes the results file there (never
// onto either input). Errors reach the caller.
uint16_t QuickCompareFiles(const std::string& left, const std::string& right, bool localFiles,
                           TProgress* progress, const TQuickCompareHost& host = {});
// The same with the settings and rules file given.
uint16_t QuickCompareFiles(const std::string& left, const std::string& right, bool localFiles,
                           TProgress* progress, const TCellaraSettings& settings, const std::string& rulesFile,
                           const TFileServicesRec* files = nullptr);
