/*
 * Turns a comparison's content model into rows of styled cells and passes them to an output
 * handler. Prepare builds the model if none is kept, then makes the handler and after it the
 * layout, whose elastic columns need the handler's width. Render walks the sections and calls the
 * handler at the start and end of the report and of a comparison; the handler's default versions
 * call back into the layout, which fills rows and writes them through the handler. Layout, handler
 * and rows share state through their pointer to the report, so Prepare has to come before Render.
 */
#include "rptBase.h"

#include "UnicodeUtils.h"
#include "rptOutput.h"
#include "textLineRecord.h"
#include "zvLocation.h"
#include "zvTime.h"
#include "zvUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// The table follows the order of TTextKind, so a new kind needs its name at the same index. Plain
// text and unknown values both give an empty name.
const char* TextKindName(uint8_t kind) {
    static const char* const names[] = {"",         "ttSigDiff", "ttInsigDiff", "ttAdded",  "ttDeleted",
                                        "ttOrphan", "ttNewer",   "ttOlder",     "ttGhosted"};
    return kind < std::size(names) ? names[kind] : "";
}

const char* RowClassName(uint8_t rowClass) {
    static const char* const names[] = {"Plain",  "secBegin",  "secMiddle", "secEnd",
                                        "secAll", "secSubEnd", "secSubAll"};
    return rowClass < std::size(names) ? names[rowClass] : "Plain";
}

// Indexed by TCellStyle, so the two lists must stay in step; a value past the end is shown as
// "Normal".
const char* CellStyleName(uint8_t style) {
    static const char* const names[] = {
        "LineNum",    "LineRange",   "SubLineRange", "AlignLeft",    "AlignRight", "AlignCenter", "Normal",
        "HasSimilar", "HasMismatch", "HasOrphan",    "Added",        "Deleted",    "UAdded",      "UDeleted",
        "Footer",     "HeaderLeft",  "HeaderRight",  "HeaderCenter", "Caption",    "Path"};
    return style < std::size(names) ? names[style] : "Normal";
}

uint8_t BlockRowClass(size_t i, size_t n) {
    // A lone row is both first and last, so this test must come before the others. With n = 3 the
    // rows get begin, middle and end.
    if (n == 1) return rrSecAll;
    if (i == 0) return rrSecBegin;
    return i + 1 == n ? rrSecEnd : rrSecMiddle;
}

std::string DefaultFooterText() {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d%s", ProgramVersion.Major, ProgramVersion.Minor,
                  VersionSuffix.c_str());
    return std::string("Zorvane ") + text;
}

std::string ReportTimeText(int64_t unixTime) {
    FILETIME utc{}, local{};
    // Zero stands for the current time, so the first second of 1970 cannot be asked for. A time
    // that fails either conversion gives "?" instead of an error.
    if (unixTime == 0)
        local = NowLocalFileTime();
    else if (!UnixTimeToFileTime(unixTime, 0, utc) || !FileTimeToLocalFileTime(utc, local))
        return "?";
    // A twelve-hour format with no AM text leaves a blank at the end.
    std::string text = FileTimeToText(local);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// ---- Content model -----------------------------------------------------------------------

namespace {
// Characters per block of a text store; a longer text gets a block of its own.
constexpr size_t TextBlockChars = size_t{256} << 10;
// 262144 / 8 = 32768 characters. Because longer texts go elsewhere, starting a new shared block
// gives up less than an eighth of the old one.
constexpr size_t OwnBlockChars = TextBlockChars / 8;
} // namespace

// The returned view points into a block and has no terminating zero. Growth of blocks_ moves only
// the owning pointers, so earlier views stay valid for as long as the store lives.
std::u16string_view TTextStore::Keep(std::u16string_view text) {
    if (text.empty()) return {};
    char16_t* to = nullptr;
    if (text.size() >= OwnBlockChars) {
        // free_ and left_ are left alone here, so the shared block in use goes on being filled by
        // the next short text.
        blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(text.size()));
        to = blocks_.back().get();
    } else {
        if (text.size() > left_) {
            blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(TextBlockChars));
            free_ = blocks_.back().get();
            left_ = TextBlockChars;
        }
        to = free_;
        free_ += text.size();
        left_ -= text.size();
    }
    std::copy(text.begin(), text.end(), to);
    return {to, text.size()};
}

// ---- Cells and rows ----------------------------------------------------------------------

void TCell::AddText(const std::string& text8, uint8_t kind) {
    AddWideText(Utf8ToWide(text8), kind);
}

void TCell::AddWideText(const std::u16string& text, uint8_t kind) {
    Segments.push_back({text, kind});
}

// Appends to the segments already there, so a reused cell has to be cleared first. Depth and glyph
// are kept beside the text and are not part of what Text returns.
void TCell::SetTreeText(uint8_t depth, uint8_t glyph, uint8_t kind, const std::u16string& text) {
    AddWideText(text, kind);
    TreePrefixLength = depth;
    Glyph = glyph;
}

void TCell::SetPath(const std::string& caption, const std::string& path) {
    Segments.clear();
    AddText(caption, ttPlain);
    AddText(path, ttPlain);
    Style = csPath;
}

// Replaces the cell's content with the line's segments, one character for one, so column positions
// hold. A forcedKind of 0 means that each segment's own kind decides, which is why ttPlain cannot
// be forced.
void TCell::SetSegments(const TSegmentedLine& line, uint8_t style, uint8_t forcedKind) {
    Segments.clear();
    Style = style;
    for (int32_t i = 0; i < line.GetSegmentCount(); ++i) {
        const TSegment& segment = line.GetSegment(i);
        std::u16string text;
        text.reserve(segment.Text.size());
        for (char16_t c : segment.Text) {
            // The tab has to be tested before the general check for control characters, or it
            // would come out as the missing-character box.
            if (c == FillCharacter || c == u'\t')
                text += u' ';
            else if (c < 32)
                text += MissingCharacter;
            else
                text += c;
        }
        uint8_t kind = forcedKind;
        if (kind == 0) {
            switch (segment.Kind) {
            case skSame:
            case skUnimportantSame:
                kind = ttPlain;
                break;
            case skCaseOnly:
            case skUnimportantDifferent:
            case skUnimportantOrphan:
                kind = ttInsigDiff;
                break;
            // Segment kinds not listed above count as significant differences, so a kind added
            // later is highlighted until it gets a case here.
            default:
                kind = ttSigDiff;
            }
        }
        Segments.push_back({std::move(text), kind});
    }
    // An empty line still gets one empty plain segment, so the cell has at least one segment after
    // this call.
    if (Segments.empty()) Segments.push_back({});
}

void TCell::SetLine(const TSegmentedLine& line, uint8_t rowKind, uint8_t forcedKind) {
    const uint8_t style = rowKind == lmUnimportant ? csHasSimilar
                          : rowKind == lmDifferent ? csHasMismatch
                          : rowKind == lmOrphan    ? csHasOrphan
                                                   : csNormal;
    SetSegments(line, style, forcedKind);
}

std::u16string TCell::Text() const {
    std::u16string text;
    for (const TTextSegment& s : Segments)
        text += s.Text;
    return text;
}

// Clear drops only the segments, so the tree prefix and glyph are reset here too, or they would
// carry over to the next line written with this row. Style and width belong to the column and
// stay.
void TRow::ClearCells() {
    for (auto& cell : Cells) {
        cell->Clear();
        cell->TreePrefixLength = 0;
        cell->Glyph = NoGlyph;
    }
}

void TRow::Write() {
    if (Report->Handler) Report->Handler->WriteRow(*this);
}

void TRow::WriteText(const std::u16string& text) {
    ClearCells();
    if (!Cells.empty()) Cells[0]->AddWideText(text, ttPlain);
    Write();
}

void TRow::WriteText(const std::string& text8) {
    WriteText(Utf8ToWide(text8));
}

void TRow::WriteBytes(std::string_view bytes, int32_t codePage) {
    if (Report->Handler) Report->Handler->WriteByteRow(*this, bytes, codePage);
}

// ---- Layouts -----------------------------------------------------------------------------

void TReportLayout::WriteSections(size_t first, size_t last) {
    for (size_t i = first; i <= last; ++i)
        WriteSection(*Report->MetaReport->Sections[i]);
}

// Needs Report->Handler to be set already, since adding cells asks it for the content width.
// DefineColumns runs last and so can use the standard rows.
void TReportLayout::Init() {
    PageHeaderRow = NewRow();
    AddCell(PageHeaderRow, csHeaderLeft, InchesToPixels(1.7));
    AddCell(PageHeaderRow, csHeaderCenter, -1);
    AddCell(PageHeaderRow, csHeaderRight, InchesToPixels(1.5));
    TextRow = NewRow();
    AddCell(TextRow, csHeaderLeft, -1);
    PathRow = NewRow();
    AddCell(PathRow, csPath, -1);
    FooterRow = NewRow();
    AddCell(FooterRow, csFooter, -1);
    DefineColumns();
}

TRow* TReportLayout::NewRow() {
    Report->Rows.push_back(std::make_unique<TRow>(Report));
    return Report->Rows.back().get();
}

size_t TReportLayout::AddCellWithData(TRow* row, uint8_t style, TCell* data, int32_t width) {
    auto cell = std::make_unique<TCell>(this);
    cell->Style = style;
    cell->Data = data;
    cell->Elastic = width < 0;
    cell->Width = width < 0 ? 0 : width;
    row->Cells.push_back(std::move(cell));
    // Widths are shared out again after each cell, as a later fixed cell takes room from earlier
    // elastic ones. At 96 pixels per inch and a content width of 800, the centre header cell has
    // 637 after the left cell's 163, then 493 once the right cell takes 144.
    SpreadElasticWidths(row);
    return row->Cells.size() - 1;
}

void TReportLayout::SpreadElasticWidths(TRow* row) {
    int32_t free = Report->Handler ? Report->Handler->ContentWidth() : 0;
    // A handler without a width, which is the default, leaves elastic cells at 0.
    if (free <= 0) return;
    int32_t elastic = 0;
    for (auto& cell : row->Cells) {
        if (cell->Elastic)
            ++elastic;
        else
            free -= cell->Width;
    }
    if (elastic == 0) return;
    const int32_t share = free / elastic;
    int32_t seen = 0;
    for (auto& cell : row->Cells) {
        if (!cell->Elastic) continue;
        // The last elastic cell takes the rounding remainder, so the row fills the width exactly:
        // 1000 pixels over three cells give 333, 333 and 334.
        cell->Width = ++seen < elastic ? share : free - share * (elastic - 1);
    }
}

int32_t TReportLayout::InchesToPixels(double inches) const {
    const int32_t pixels = static_cast<int32_t>(std::lround(inches * Report->PixelsPerInchX));
    // A positive size never rounds away to nothing: 0.001 inch at 96 per inch rounds to 0 and
    // becomes 1.
    return inches > 0 && pixels <= 0 ? 1 : pixels;
}

void TReportLayout::WriteGap() {
    if (Report->Handler) Report->Handler->WriteGap();
}

// ---- Handlers ----------------------------------------------------------------------------

void TOutputHandler::WriteByteRow(TRow& row, std::string_view bytes, int32_t codePage) {
    std::string text;
    // When the conversion fails, the bytes themselves are taken as UTF-8, so the row is still
    // written.
    if (!CodePageToUTF8(codePage, bytes, text)) text.assign(bytes);
    row.ClearCells();
    if (!row.Cells.empty()) row.Cells[0]->AddWideText(Utf8ToWide(text), ttPlain);
    WriteRow(row);
}

void TOutputHandler::BeginReport() {
    InComparison = false;
    Report->Layout->WriteReportHeader();
}

void TOutputHandler::BeginComparison() {
    Report->Layout->WriteSectionHeader(false);
    // Set only after the section header is written, so InComparison is still false while the
    // layout writes it; EndSection likewise clears it after the section's end.
    InComparison = true;
}

void TOutputHandler::EndSection() {
    Report->Layout->WriteSectionEnd();
    InComparison = false;
}

void TOutputHandler::EndReport() {
    Report->Layout->WriteReportEnd();
}

// ---- The report --------------------------------------------------------------------------

TXXReport::TXXReport() : FooterText(DefaultFooterText()) {}

TXXReport::~TXXReport() = default;

void TXXReport::Prepare() {
    if (!MetaReport) {
        MetaReport = std::make_unique<TMetaReport>();
        MetaReport->FooterText = FooterText;
        try {
            BuildMetaReport();
        } catch (...) {
            // A half-built model must not stay, or the next Prepare would take it for a finished
            // one and skip the build.
            MetaReport.reset();
            throw;
        }
    }
    Produced = ReportTimeText(ProducedUnixTime);
    Layout.reset();
    Handler = CreateOutputHandler(this, OutputKind);
    Layout = CreateLayout();
    Layout->Init();
}

void TXXReport::Render() {
    if (!Handler || !Layout || !MetaReport) return;
    // Pass 0 measures and pass 1 writes; a handler that needs no measuring starts at 1. Both
    // passes make the same calls over the same sections.
    for (int pass = Handler->TakesMeasuringPass() ? 0 : 1; pass < 2; ++pass) {
        Handler->SetMeasuring(pass == 0);
        Handler->BeginReport();
        const auto& sections = MetaReport->Sections;
        bool runOpen = false;
        size_t runStart = 0;
        for (size_t i = 0; i < sections.size(); ++i) {
            TSection& section = *sections[i];
            if ((section.Flags & sfTotals) && !Layout->IncludeTotals) continue;
            if (auto* header = dynamic_cast<TComparisonHeader*>(&section)) {
                // Set before BeginComparison, so that the layout can read the current header while
                // it writes the section header.
                CurrentHeader = header;
                Handler->BeginComparison();
            } else {
                if (!runOpen) {
                    runOpen = true;
                    runStart = i;
                }
                // Sections collect into a run until one carries either flag bit, so the last
                // section of a run must have one to be written. After a header, flags 0, 2, 1 give
                // one run of two sections, then a run of one followed by EndSection.
                if (section.Flags & sfRunMask) {
                    Layout->WriteSections(runStart, i);
                    runOpen = false;
                }
            }
            // Tested for headers as well, so a comparison with no sections of its own can end on
            // its header.
            if (section.Flags & sfEndComparison) Handler->EndSection();
        }
        Handler->EndReport();
    }
    Handler->SetMeasuring(false);
}

void TXXReport::SaveToFile(const std::string& name) {
    if (OutputKind != okHTML && OutputKind != okPlainText)
        throw EReportError("A report file must be HTML or text");
    // Prepare creates the handler for the current OutputKind, so the cast and the opening of the
    // file can only follow it.
    Prepare();
    auto* file = dynamic_cast<TFileHandler*>(Handler.get());
    file->OpenFile(name, CodePage);
    Render();
    file->CloseOutput();
}

void TXXReport::RenderForClipboard(std::u16string& text, std::string* html) {
    if (OutputKind != okHTML && OutputKind != okPlainText)
        throw EReportError("A report to copy must be HTML or text");
    Prepare();
    auto* file = dynamic_cast<TFileHandler*>(Handler.get());
    file->OpenClipboard();
    Render();
    // The text is fetched after Render has filled it and before CloseOutput ends the output. A
    // null html is allowed; for plain text a given html is set to empty.
    text = file->ClipboardText();
    if (html) *html = OutputKind == okHTML ? ClipboardHtmlFormat(text) : std::string();
    file->CloseOutput();
}
