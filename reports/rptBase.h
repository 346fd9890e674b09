// The report framework: a content model filled from a comparison (the meta
// report), layouts that turn it into rows of cells, and output handlers that
// write the rows to a file, the clipboard or (in the window layer) a printer.
#pragma once

#include "zvExceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TSegmentedLine;

// ---- Content model --------------------------------------------------------------------------

class TMetaLine {
public:
    virtual ~TMetaLine() = default;
};

// Section flags read by the render loop.
inline constexpr uint8_t sfEndComparison = 1; // the handler's EndSection follows
inline constexpr uint8_t sfEndRun = 2;        // with bit 0: the run closes here
inline constexpr uint8_t sfRunMask = 3;
inline constexpr uint8_t sfTotals = 4; // rendered only with IncludeTotals

class TSection {
public:
    virtual ~TSection() = default;
    std::vector<std::unique_ptr<TMetaLine>> Lines;
    uint8_t Kind = 0;
    uint8_t Flags = 0;
};

// A section of this class opens one comparison.
class TComparisonHeader : public TSection {};

// Texts of a report's lines, copied into large blocks: a report keeps them
// by the hundred thousand, and an allocation each would cost more than the
// copying. A kept text stays where it is until the store is freed.
class TTextStore {
public:
    std::u16string_view Keep(std::u16string_view text);

private:
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    char16_t* free_ = nullptr;
    size_t left_ = 0;
};

class TMetaReport {
public:
    std::vector<std::unique_ptr<TSection>> Sections;
    std::string FooterText;
    TTextStore Texts; // what the sections' lines show
};

// ---- Output model ---------------------------------------------------------------------------

enum TTextKind : uint8_t {
    ttPlain = 0,
    ttSigDiff = 1,
    ttInsigDiff = 2,
    ttAdded = 3,
    ttDeleted = 4,
    ttOrphan = 5,
    ttNewer = 6,
    ttOlder = 7,
    ttGhosted = 8,
};
const char* TextKindName(uint8_t kind);

enum TReportRowClass : uint8_t {
    rrPlain = 0,
    rrSecBegin = 1,
    rrSecMiddle = 2,
    rrSecEnd = 3,
    rrSecAll = 4,
    rrSecSubEnd = 5,
    rrSecSubAll = 6,
};
const char* RowClassName(uint8_t rowClass);
// The class of row i of a block of n rows.
uint8_t BlockRowClass(size_t i, size_t n);

enum TCellStyle : uint8_t {
    csLineNum = 0,
    csLineRange,
    csSubLineRange,
    csAlignLeft,
    csAlignRight,
    csAlignCenter,
    csNormal,
    csHasSimilar,
    csHasMismatch,
    csHasOrphan,
    csAdded,
    csDeleted,
    csUAdded,
    csUDeleted,
    csFooter,
    csHeaderLeft,
    csHeaderRight,
    csHeaderCenter,
    csCaption,
    csPath,
};
const char* CellStyleName(uint8_t style);

inline constexpr uint8_t NoGlyph = 255;
// The character that stands for a character XML and reports cannot show.
inline constexpr char16_t MissingCharacter = u'\u25A1';
// Where a compared line's columns are filled out after a tab.
inline constexpr char16_t FillCharacter = u'\uF000';

struct TTextSegment {
    std::u16string Text;
    uint8_t Kind = ttPlain;
};

class TReportLayout;
class TXXReport;

class TCell {
public:
    explicit TCell(TReportLayout* layout) : Layout(layout) {}

    void AddText(const std::string& text8, uint8_t kind);
    void AddWideText(const std::u16string& text, uint8_t kind);
    void SetTreeText(uint8_t depth, uint8_t glyph, uint8_t kind, const std::u16string& text);
    void SetPath(const std::string& caption, const std::string& path);
    void SetSegments(const TSegmentedLine& line, uint8_t style, uint8_t forcedKind);
    void SetLine(const TSegmentedLine& line, uint8_t rowKind, uint8_t forcedKind);
    // The segments' texts joined.
    std::u16string Text() const;
    void Clear() { Segments.clear(); }

    TReportLayout* Layout;
    std::vector<TTextSegment> Segments;
    uint8_t Style = csNormal;
    uint8_t TreePrefixLength = 0;
    uint8_t Glyph = NoGlyph;
    TCell* Data = nullptr; // a linked header cell whose width is shared
    bool Elastic = false;
    int32_t Columns = 0;
    int32_t Width = 0;
};

class TRow {
public:
    explicit TRow(TXXReport* report) : Report(report) {}
    TCell& GetCell(size_t index) { return *Cells.at(index); }
    void ClearCells();
    void Write();
    // Clears the cells, puts the text into the first and writes the row.
    void WriteText(const std::u16string& text);
    void WriteText(const std::string& text8);
    // Writes a line of bytes in a code page: a file of plain text gets them
    // as they are; every other output the text they stand for.
    void WriteBytes(std::string_view bytes, int32_t codePage);

    TXXReport* Report;
    std::vector<std::unique_ptr<TCell>> Cells;
    uint8_t RowClass = rrPlain;
};

// ---- Layouts and handlers -----------------------------------------------------------------

class TReportLayout {
public:
    explicit TReportLayout(TXXReport* report) : Report(report) {}
    virtual ~TReportLayout() = default;

    virtual void DefineColumns() = 0;
    virtual void WriteReportHeader() {}
    virtual void WriteSectionHeader(bool /*continued*/) {}
    virtual void WriteSectionEnd() {}
    virtual void WriteReportEnd() {}
    virtual void WriteSections(size_t first, size_t last);
    virtual void WriteSection(TSection& section) = 0;

    // Builds the standard rows and calls DefineColumns.
    void Init();
    TRow* NewRow();
    // width in device pixels, -1 elastic; returns the cell's index.
    size_t AddCellWithData(TRow* row, uint8_t style, TCell* data, int32_t width);
    size_t AddCell(TRow* row, uint8_t style, int32_t width) {
        return AddCellWithData(row, style, nullptr, width);
    }
    int32_t InchesToPixels(double inches) const;
    void WriteGap();

    TXXReport* Report;
    TRow* PageHeaderRow = nullptr;
    TRow* TextRow = nullptr;
    TRow* PathRow = nullptr;
    TRow* FooterRow = nullptr;
    bool NoPageBreaks = false;
    bool RawOutput = false;
    bool IncludeTotals = false;
    bool WideRules = false;
    bool NoModeLine = false;

private:
    void SpreadElasticWidths(TRow* row);
};

class TOutputHandler {
public:
    explicit TOutputHandler(TXXReport* report) : Report(report) {}
    virtual ~TOutputHandler() = default;

    virtual int32_t ContentWidth() { return 0; }
    virtual void WriteRow(TRow& row) = 0;
    // A row of one line of bytes in a code page; by default the text they
    // stand for is written as the row's first cell.
    virtual void WriteByteRow(TRow& row, std::string_view bytes, int32_t codePage);
    virtual void WriteGap() = 0;
    virtual void BeginReport();
    virtual void BeginComparison();
    virtual void EndSection();
    virtual void EndReport();
    // The plain-text handler measures the whole report in a first pass.
    virtual bool TakesMeasuringPass() const { return false; }
    virtual void SetMeasuring(bool) {}

    TXXReport* Report;
    bool InComparison = false;
};

// A report that cannot be written (a file, a folder, a format).
class EReportError : public EZVException {
public:
    using EZVException::EZVException;
};

enum TReportOutputKind : uint8_t { okPrinter = 0, okHTML = 1, okPlainText = 2 };

class TXXReport {
public:
    TXXReport();
    virtual ~TXXReport();
    TXXReport(const TXXReport&) = delete;
    TXXReport& operator=(const TXXReport&) = delete;

    virtual void BuildMetaReport() = 0;
    virtual std::unique_ptr<TReportLayout> CreateLayout() = 0;
    virtual void Prepare();

    void Render();
    // Writes the whole report to the file, in place of an existing one only
    // once it is complete. OutputKind must be HTML or plain text.
    void SaveToFile(const std::string& name);
    // The report as it would be put on the clipboard: the HTML source (with
    // its clipboard header in html) or the plain text.
    void RenderForClipboard(std::u16string& text, std::string* html);
    bool HasMultipleComparisons() const { return MultipleComparisons; }
    // Frees the meta report so that the next Prepare rebuilds it.
    void ContentChanged() { MetaReport.reset(); }

    std::string FooterText;
    bool MultipleComparisons = false;
    std::u16string Title;
    TComparisonHeader* CurrentHeader = nullptr;
    std::unique_ptr<TMetaReport> MetaReport;
    std::u16string LeftBase, RightBase;
    std::string Produced;
    int32_t CodePage = -1;
    std::string ReportClass;
    uint8_t OutputKind = okPrinter;
    std::string PrinterName;
    uint16_t PaperSize = 0;
    uint8_t Orientation = 0;
    bool PageBreaks = false;
    double LeftMargin = 0.5, RightMargin = 0.5, TopMargin = 0.5, BottomMargin = 0.3;
    std::string HeaderFont = "Arial;9", FooterFont = "Arial;6", BodyFont = "Courier New;9";
    uint8_t StyleKind = 0; // 0 colour, 1 monochrome, 2 external style sheet
    std::string StyleURL;
    std::unique_ptr<TReportLayout> Layout;
    std::vector<std::unique_ptr<TRow>> Rows;
    std::unique_ptr<TOutputHandler> Handler;
    uint8_t WrapMode = 0;
    bool HTMLWrap = true;
    int32_t PixelsPerInchX = 96, PixelsPerInchY = 96;
    bool NoPrinter = false;
    // Where Prepare takes the time of Produced from (tests pin it); 0: now.
    int64_t ProducedUnixTime = 0;
};

// "Zorvane " and the program version, or the Footer setting when present.
std::string DefaultFooterText();
// The local date and time as the report writes it.
std::string ReportTimeText(int64_t unixTime);
