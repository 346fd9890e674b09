// The file comparison report: aligned line pairs of one or more text
// comparisons, filtered with optional context, written over-under, side by
// side, composite, as patches, statistics, CSV or XML.
#pragma once

#include "rptBase.h"
#include "textLineRecord.h"
#include "zvTime.h"

#include <functional>
#include <utility>

class TFileComparison;

// Line filters: bit (1 << TRowChange) per kind of row, and context.
inline constexpr uint16_t lfAllLines = 0x000F;
inline constexpr uint16_t lfJustDifferences = 0x000E;
inline constexpr uint16_t lfDifferencesWithContext = 0x010E;
inline constexpr uint16_t lfJustMatching = 0x0001;
inline constexpr uint16_t lfContext = 0x0100;

enum TFileReportLayout : uint8_t {
    flOverUnder = 0,
    flSideBySideNumbered = 1,
    flSideBySide = 2,
    flComposite = 3,
    flPatch = 4,
    flStatistics = 5,
    flXML = 6,
};
enum TPatchStyle : int32_t { psNormal = 1, psContext = 2, psUnified = 3, psClassic = 4 };
enum TStatsStyle : int32_t { ssDescriptive = 1, ssCSV = 2 };

class TFCComparisonHeader : public TComparisonHeader {
public:
    int64_t ISource = 0, IAdded = 0, IDeleted = 0, IChanged = 0;
    int64_t USource = 0, UAdded = 0, UDeleted = 0, UChanged = 0;
    std::string LeftName, RightName;               // empty for a missing side
    std::string LeftDisplayName, RightDisplayName; // shown instead of the names when set
    FILETIME LeftTime{}, RightTime{};              // local modified times
    bool HasLeftEntry = false, HasRightEntry = false;
    // The code pages the sides were read in, 0 and 1 resolved.
    int32_t LeftCodePage = 0, RightCodePage = 0;
    // The side holds bytes its code page cannot read; the report shows them replaced.
    bool LeftUnreadable = false, RightUnreadable = false;
    // A patch of two files that differ where either is binary: no hunks.
    bool BinaryFiles = false;
};

class TFCMetaLine : public TMetaLine {
public:
    uint8_t Kind = lmSame;
    TSegmentedLine LeftLine, RightLine;
    // Whole lines, as in the files; kept in the meta report's Texts.
    std::u16string_view LeftText, RightText;
    bool LeftMissing = false, RightMissing = false;
    int32_t LeftNumber = 0, RightNumber = 0;

    // From a pool: a report keeps one per row it shows, by the hundred thousand.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;
};

// A side of a patch: the file's bytes and where each of its lines ends, as
// the system's tools count lines (each up to and with its LF).
struct TPatchSide {
    std::string All;
    std::vector<size_t> LineEnds;

    size_t LineStart(size_t line) const { return line == 0 ? 0 : LineEnds[line - 1]; }
    std::string_view Line(size_t line) const {
        return std::string_view(All).substr(LineStart(line), LineEnds[line] - LineStart(line));
    }
};

// Lines of a patch: Count[s] lines of side s from its line First[s]
// (0-based), matching one for one (Kind lmSame) or changed. The lines stay in
// the sides' bytes, so a patch of a million changed lines keeps no object or
// copy per line.
class TFCPatchSection : public TSection {
public:
    std::shared_ptr<const TPatchSide> Sides[2];
    size_t First[2] = {0, 0}, Count[2] = {0, 0};
};

class TFileComparisonReport : public TXXReport {
public:
    TFileComparisonReport();

    void SetLineFilter(uint16_t filter);
    void SetIgnoreUnimportant(bool ignore);
    void SetJustSelection(bool just);
    void SetLayout(uint8_t layout);
    // Called by the provider once per file pair, with an aligned comparison.
    void AddComparison(std::unique_ptr<TFCComparisonHeader> header, TFileComparison& comparison);

    void BuildMetaReport() override;
    std::unique_ptr<TReportLayout> CreateLayout() override;
    void Prepare() override;

    uint16_t LineFilter = lfAllLines;
    uint16_t CustomLineFilter = 0;
    bool JustSelection = false;
    std::vector<std::pair<int32_t, int32_t>> SelectionRanges;
    bool IgnoreUnimportant = false;
    uint8_t LayoutKind = flSideBySideNumbered;
    int32_t PatchStyle = psClassic;
    int32_t StatsStyle = ssDescriptive;
    int32_t ContextLines = 3;
    std::function<void(TFileComparisonReport&)> ComparisonProvider;

private:
    // Walks the ranges of rows (of the comparison, or of a patch's lines):
    // add(first, last, keep) for each run, shown rows kept with
    // ContextLines rows of context around them when the filter asks, the
    // others only counted; a gap ends each kept run that skipped rows follow.
    void AddRanges(const std::vector<std::pair<int32_t, int32_t>>& ranges,
                   const std::function<bool(int32_t)>& shown,
                   const std::function<void(int32_t, int32_t, bool)>& add);
    // The patch of one pair: the lines of the two files as a save would
    // write them, compared byte for byte.
    void AddPatch(std::unique_ptr<TFCComparisonHeader> header, TFileComparison& comparison,
                  std::vector<std::pair<int32_t, int32_t>> ranges);
    void AddRows(TFileComparison& comparison, int32_t first, int32_t last, bool keep);
    // counted: the line only feeds the counters; its texts are not kept.
    void MakeLine(TFileComparison& comparison, int32_t row, TFCMetaLine& line, bool counted = false);
    int32_t NumberBefore(TFileComparison& comparison, int32_t side, int32_t row);
    TFCComparisonHeader* header_ = nullptr;
    int32_t searchRow_[2] = {-1, -1};
    int32_t searchNumber_[2] = {0, 0};
    std::u16string text_; // a line's text on its way to the store
};

// The filter's text for the "Mode:" line.
std::string LineFilterText(uint16_t filter);
// "yyyy-mm-dd hh:nn:ss.000000000 +hhmm" of a local time (as entries hold
// them), with the offset in force at that instant.
std::string PatchTimeText(FILETIME local);
// A CSV field: quoted, quotes doubled.
std::u16string CsvField(const std::u16string& text);
