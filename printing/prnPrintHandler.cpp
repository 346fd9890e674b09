/*
 * Lays a report's rows out as pages, paints the wanted ones and carries printer settings between
 * report and QPrinter. A render pushes rows into WriteRow, which measures the cells, starts pages
 * through StartPage and paints through DrawLine and DrawPiece. Counting and skipping pages take
 * the same path without drawing, helped by a cache of row heights keyed by row index, so
 * successive renders have to deliver the same rows in the same order. SetPageRange must come
 * before each render, and EPrintRangeFinished is the normal way to end one early. PrintReport
 * wraps this in a print job, with copies and cancelling.
 */
#include "prnPrintHandler.h"

#include "prnSpooling.h"
#include "rptOutput.h"
#include "zvGlyphs.h"
#include "zvPrefs.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cmath>

namespace {

// Left cells are padded on the left, right cells on the right, centred cells not at all. alContent
// starts at the left, is padded on both sides and is the one alignment that LayOutCell may wrap.
enum TAlign { alLeft, alRight, alCentre, alContent };

TAlign CellAlignment(uint8_t style) {
    switch (style) {
    case csLineNum:
    case csAlignRight:
    case csFooter:
    case csHeaderRight:
        return alRight;
    case csAlignCenter:
    case csHeaderCenter:
        return alCentre;
    case csLineRange:
    case csSubLineRange:
    case csAlignLeft:
    case csHeaderLeft:
    case csCaption:
    case csPath:
        return alLeft;
    default:
        return alContent;
    }
}

QString ToQ(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Stands at the start of each wrapped line and uses up some of that line's width.
const QString Continuation = QStringLiteral(u"\u00BB ");
// Takes the place of right-aligned text that does not fit, since a clipped number could be read as
// a different one.
const QString NoRoom = QStringLiteral("##########");

// Borrowed, not owned. The handler factory reads it each time it makes a handler, and PrintReport
// points it at its own printer for the length of a job; null gives a handler that measures at 96
// dpi.
QPrinter* g_printer = nullptr;

} // namespace

// ---- Style sheet -------------------------------------------------------------------------

TPrintStyleSheet::TPrintStyleSheet(const TXXReport& report, int dpiY) : mono_(report.StyleKind == 1) {
    // The order is the one FontOf indexes by: header, footer, body.
    const std::string texts[3] = {report.HeaderFont, report.FooterFont, report.BodyFont};
    for (int i = 0; i < 3; ++i) {
        QFont font;
        TextToFont(texts[i], font);
        // Sizes are in points of the page, whatever the canvas's own resolution.
        const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
        // Points become pixels of the canvas: 9 points give 12 pixels at 96 dpi and 75 at 600. At
        // least one pixel is kept, because a font cannot have pixel size 0.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(points * dpiY / 72.0))));
        fonts_[static_cast<size_t>(i)] = font;
    }
    backgrounds_.fill(QColor(Qt::white));
    const TTextStyle& similar = Preferences.TextStyles[1];
    const TTextStyle& different = Preferences.TextStyles[2];
    // A mono sheet keeps white backgrounds and sets differences apart by bold and italic;
    // otherwise the colours come from the preferences.
    if (!mono_) {
        for (uint8_t s : {csHasSimilar, csUAdded, csUDeleted})
            backgrounds_[s] = ColorToQColor(similar.Background);
        for (uint8_t s : {csHasMismatch, csHasOrphan, csAdded, csDeleted})
            backgrounds_[s] = ColorToQColor(different.Background);
    }
    kinds_.fill({});
    if (mono_) {
        for (uint8_t k : {ttSigDiff, ttAdded, ttOrphan, ttNewer})
            kinds_[k].Bold = true;
        kinds_[ttInsigDiff].Italic = true;
    } else {
        for (uint8_t k : {ttSigDiff, ttAdded})
            kinds_[k] = {ColorToQColor(different.Foreground), different.Bold, different.Italic, false};
        kinds_[ttInsigDiff] = {ColorToQColor(similar.Foreground), similar.Bold, similar.Italic, false};
        kinds_[ttOrphan].Color = ColorToQColor(Preferences.OrphanColor);
        kinds_[ttNewer].Color = ColorToQColor(Preferences.NewerColor);
        kinds_[ttOlder].Color = ColorToQColor(Preferences.OlderColor);
        kinds_[ttGhosted].Color = ColorToQColor(Preferences.OlderThanColor);
    }
    // Set after both branches, so deleted text is struck out with or without colours.
    kinds_[ttDeleted].StrikeOut = true;
}

// Picks the font by cell style, then lays the text kind's bold, italic and strike-out over it. The
// comparison relies on header styles being numbered from csHeaderLeft upwards; csFooter gets its
// own font only while it is numbered below that. A kind outside the table falls back to kind 0.
QFont TPrintStyleSheet::FontOf(uint8_t cellStyle, uint8_t textKind) const {
    QFont font = cellStyle >= csHeaderLeft ? fonts_[0] : cellStyle == csFooter ? fonts_[1] : fonts_[2];
    const TKindStyle& kind = kinds_.at(textKind < kinds_.size() ? textKind : 0);
    font.setBold(kind.Bold);
    font.setItalic(kind.Italic);
    font.setStrikeOut(kind.StrikeOut);
    return font;
}

QColor TPrintStyleSheet::ColorOf(uint8_t textKind) const {
    return kinds_.at(textKind < kinds_.size() ? textKind : 0).Color;
}

// ---- Handler -----------------------------------------------------------------------------

namespace {
// With no printer, 96 dpi stands in, so a report can still be measured.
int DpiOf(QPrinter* printer, bool y) {
    if (!printer) return 96;
    return y ? printer->logicalDpiY() : printer->logicalDpiX();
}
} // namespace

// StyleSheet is built from PixelsY, so PixelsY has to be declared before it in the class: members
// are initialised in declaration order, not in the order written here. The report must outlive the
// handler's use of it.
TPrintHandler::TPrintHandler(TXXReport* report, QPrinter* printer)
    : TOutputHandler(report), PixelsX(DpiOf(printer, false)), PixelsY(DpiOf(printer, true)),
      StyleSheet(*report, PixelsY) {
    report->NoPrinter = printer == nullptr;
    if (printer) {
        const QRect paper = printer->paperRect(QPrinter::DevicePixel).toRect();
        const QRect page = printer->pageRect(QPrinter::DevicePixel).toRect();
        // The distance from the paper's edge to the printable area, which is where the painter has
        // its origin.
        PhysicalOffsetX = page.left() - paper.left();
        PhysicalOffsetY = page.top() - paper.top();
        PhysicalWidth = paper.width();
        PhysicalHeight = paper.height();
    }
    report->PixelsPerInchX = PixelsX;
    report->PixelsPerInchY = PixelsY;
    // Margins are measured from the paper's edge but drawing from the printable area, hence the
    // offsets. At 600 dpi with a 100 pixel offset and half-inch margins on 5100 pixel wide paper,
    // content runs from 300 - 100 = 200 to 5100 - 100 - 300 = 4700.
    ContentLeft = InchesX(report->LeftMargin) - PhysicalOffsetX;
    ContentTop = InchesY(report->TopMargin) - PhysicalOffsetY;
    ContentRight = PhysicalWidth - PhysicalOffsetX - InchesX(report->RightMargin);
    ContentBottom = PhysicalHeight - PhysicalOffsetY - InchesY(report->BottomMargin);
    Padding = InchesX(0.04);
    RuleWidth = InchesX(0.005);
    RowHeights.reserve(500);
}

TPrintHandler::~TPrintHandler() = default;

// A positive length does not round away to nothing: 0.005 inch at 96 dpi is 0.48 pixel and becomes
// 1, so thin rules stay visible.
int32_t TPrintHandler::InchesX(double inches) const {
    const auto pixels = static_cast<int32_t>(std::lround(inches * PixelsX));
    return inches > 0 && pixels < 1 ? 1 : pixels;
}

int32_t TPrintHandler::InchesY(double inches) const {
    const auto pixels = static_cast<int32_t>(std::lround(inches * PixelsY));
    return inches > 0 && pixels < 1 ? 1 : pixels;
}

// Has to precede each render, because BeginReport does not reset PageNumber. Both pointers are
// borrowed: without a painter pages are only measured, and without a printer StartPage asks for no
// new sheet.
void TPrintHandler::SetPageRange(int32_t first, int32_t last, QPainter* painter, QPrinter* printer) {
    FirstPage = first;
    LastPage = last;
    painter_ = painter;
    printer_ = printer;
    PageNumber = 0;
}

// Renders from the first row again; earlier pages are walked without drawing, mostly on cached row
// heights. Reaching page + 1 makes StartPage throw, which is the expected end here.
void TPrintHandler::RenderPage(int32_t page, QPainter* painter) {
    SetPageRange(page, page, painter, nullptr);
    try {
        Report->Render();
    } catch (const EPrintRangeFinished&) {
    }
}

// Counts the pages without drawing and fills the row height cache. It does nothing once the end of
// the report has been reached or 500 pages are known. With a longer report, page 501 still raises
// PageCount to 501 before StartPage stops the render.
void TPrintHandler::BuildPreview() {
    if (Complete || PageCount >= 500) return;
    BuildingPreview = true;
    SetPageRange(1, 500, nullptr, nullptr);
    try {
        Report->Render();
    } catch (const EPrintRangeFinished&) {
    } catch (...) {
        // The flag must not survive a failure, or StartPage would go on skipping every page of
        // later renders.
        BuildingPreview = false;
        throw;
    }
    BuildingPreview = false;
}

void TPrintHandler::BeginReport() {
    RowIndex = -1;
    Y = 2147478647; // below any page, so the first row starts page 1
    // No page is open yet: nothing may be painted, and the first StartPage must not ask the
    // printer for another sheet.
    SkipPage = true;
    ForceNewPage = false;
    TOutputHandler::BeginReport();
}

// Only notes that a break is due. The next body row carries it out, so a last section with nothing
// after it leaves no empty page.
void TPrintHandler::EndSection() {
    TOutputHandler::EndSection();
    if (Report->PageBreaks && Report->MultipleComparisons && !Report->Layout->NoPageBreaks)
        ForceNewPage = true;
}

// A render cut short by EPrintRangeFinished does not get this far, so Complete means the whole
// report was walked and PageCount is final.
void TPrintHandler::EndReport() {
    TOutputHandler::EndReport();
    if (PageNumber > 0) WritePageFooter();
    Complete = true;
}

// Opens the next page: counts it, decides whether it is drawn, then writes the page header and,
// inside a comparison, the section header. WriteRow calls it when a line does not fit, and its own
// header rows go back through WriteRow.
void TPrintHandler::StartPage() {
    const int32_t number = PageNumber + 1;
    // Raised before the range test, so stopping after page 3 of a longer report still records that
    // there is a page 4.
    PageCount = std::max(PageCount, number);
    // Thrown before newPage, so no blank sheet follows the last wanted page; WriteRow has already
    // written that page's footer.
    if (number > LastPage) throw EPrintRangeFinished();
    // SkipPage still describes the page before. For pages 3 to 4, page 3 follows a skipped page
    // and uses the sheet the job opened with, while page 4 asks for a new one.
    if (PageNumber > 0 && !SkipPage && printer_) printer_->newPage();
    PageNumber = number;
    Y = ContentTop;
    SkipPage = number < FirstPage || number > LastPage || BuildingPreview || !painter_;
    // The callback runs only for pages that will be drawn; false ends the render in the same way
    // as the end of the range.
    if (!SkipPage && PageStarting && !PageStarting()) throw EPrintRangeFinished();
    if (!SkipPage)
        painter_->fillRect(QRect(-PhysicalOffsetX, -PhysicalOffsetY, PhysicalWidth, PhysicalHeight),
                           Qt::white);
    // Keeps WriteRow from breaking the page while the header is written; a header too tall for the
    // page would otherwise start pages without end.
    InHeaderOrFooter = true;
    TReportLayout& layout = *Report->Layout;
    if (!layout.RawOutput && layout.PageHeaderRow) {
        TRow& header = *layout.PageHeaderRow;
        header.ClearCells();
        header.RowClass = rrPlain;
        const std::string texts[3] = {Report->Produced, WideToUtf8(Report->Title),
                                      "Page " + std::to_string(PageNumber)};
        for (size_t i = 0; i < header.Cells.size() && i < 3; ++i)
            header.Cells[i]->AddText(texts[i], ttPlain);
        WriteRow(header);
    }
    if (InComparison) layout.WriteSectionHeader(true);
    InHeaderOrFooter = false;
}

void TPrintHandler::WritePageFooter() {
    TRow* footer = Report->Layout->FooterRow;
    if (!footer) return;
    InHeaderOrFooter = true;
    footer->RowClass = rrPlain;
    footer->WriteText(Report->MetaReport ? Report->MetaReport->FooterText : Report->FooterText);
    InHeaderOrFooter = false;
}

// A gap that does not fit is dropped rather than carried to the next page, and then it takes no
// row index. One that fits takes an index like a row, so later renders stay in step with the
// cached heights.
void TPrintHandler::WriteGap() {
    const int32_t gap = InchesY(0.05);
    if (Y + gap > ContentBottom) return;
    ++RowIndex;
    const auto index = static_cast<size_t>(RowIndex);
    if (index >= KnownRows) {
        if (RowHeights.size() <= index) RowHeights.resize(index + 500);
        RowHeights[index] = gap;
        KnownRows = index + 1;
    }
    Y += gap;
}

namespace {
// The folder picture's edge on a line: the largest whole multiple of its size
// that fits the line less 3 pixels, or the line less 3 when even one does not.
int32_t GlyphEdge(int32_t lineHeight) {
    const int32_t room = std::max(1, lineHeight - 3);
    // The division drops the remainder before multiplying. Were kGlyphSize 16, a line of 40 pixels
    // would leave 37 and give an edge of 32; a line of 15 would give 12.
    return room >= kGlyphSize ? room / kGlyphSize * kGlyphSize : room;
}
} // namespace

// Splits one cell's segments into pieces, each with a line number and an x position, and sets the
// cell's line height and count. The caller fills in Left and Width first and passes an empty piece
// list, as pieces are only appended. Nothing is painted here.
void TPrintHandler::LayOutCell(const TCell& cell, TPlaced& placed) {
    const TAlign align = CellAlignment(cell.Style);
    const int32_t areaLeft = placed.Left + (align == alLeft || align == alContent ? Padding : 0);
    const int32_t areaRight =
        placed.Left + placed.Width - (align == alRight || align == alContent ? Padding : 0);
    const uint8_t wrapMode = Report->WrapMode;
    const bool wraps = align == alContent && (wrapMode == 1 || wrapMode == 2);
    int32_t line = 0;
    int32_t x = areaLeft;
    // These two carry over from segment to segment. endedWithSpace tells whether the next word may
    // move down whole; justContinued marks a line that holds only the continuation sign, which x
    // alone cannot show since it is already past areaLeft.
    bool endedWithSpace = false;
    bool justContinued = false;
    placed.LineHeight = 0;
    for (size_t k = 0; k < cell.Segments.size(); ++k) {
        const TTextSegment& segment = cell.Segments[k];
        const QFont font = StyleSheet.FontOf(cell.Style, segment.Kind);
        // Measured alike for every canvas (pixel-sized fonts), so a count made
        // without drawing gives the pages that drawing gives.
        const QFontMetrics metrics(font);
        placed.LineHeight = std::max(placed.LineHeight, LineHeightForEmPixels(font.pixelSize()));
        QString text = ToQ(segment.Text);
        TPiece first;
        // Only the first segment can carry tree characters and a picture; they become a piece of
        // their own in front of the text.
        if (k == 0 && (cell.TreePrefixLength > 0 || cell.Glyph != NoGlyph)) {
            const int32_t tree = std::min<int32_t>(cell.TreePrefixLength, static_cast<int32_t>(text.size()));
            first.TreeCount = static_cast<uint8_t>(tree);
            first.Glyph = cell.Glyph;
            // The prefix keeps its characters for the strokes; the text follows.
            first.Text = text.left(tree);
            text = text.mid(tree);
        }
        if (first.Glyph != NoGlyph) first.GlyphSize = GlyphEdge(LineHeightForEmPixels(font.pixelSize()));
        // Must agree with the steps DrawPiece takes. At 96 dpi two tree characters and a 16 pixel
        // picture need 2 * 19 + 16 + 5 = 59 pixels.
        const int32_t prefixWidth =
            first.TreeCount * InchesX(0.2) + (first.GlyphSize > 0 ? first.GlyphSize + InchesX(0.05) : 0);
        // A later segment that still finds the line empty loses its leading spaces, except in mode
        // 2, which keeps spaces as they are.
        if (k > 0 && x == areaLeft && wrapMode != 2) {
            qsizetype s = 0;
            while (s < text.size() && text[s] == u' ')
                ++s;
            text = text.mid(s);
        }
        // Adds a piece at the current place and moves x on. It clears justContinued, so the
        // wrapping loop has to set that flag after adding the sign, not before. An empty piece
        // leaves endedWithSpace alone.
        auto addPiece = [&](const QString& t, uint8_t kind, int32_t width) {
            TPiece piece;
            piece.Line = line;
            piece.X = x;
            piece.Text = t;
            piece.Kind = kind;
            placed.Pieces.push_back(piece);
            x += width;
            justContinued = false;
            if (!t.isEmpty()) endedWithSpace = t.back() == u' ';
        };
        if (first.TreeCount > 0 || first.Glyph != NoGlyph) {
            first.Line = line;
            first.X = x;
            first.Kind = segment.Kind;
            placed.Pieces.push_back(first);
            x += prefixWidth;
        }
        if (wraps) {
            for (;;) {
                const int32_t room = areaRight - x;
                qsizetype fit = 0;
                // Each try measures the whole beginning of the text, not single characters, so
                // spacing between letters is counted.
                while (fit < text.size() && metrics.horizontalAdvance(text.left(fit + 1)) <= room)
                    ++fit;
                if (fit == text.size()) {
                    addPiece(text, segment.Kind, metrics.horizontalAdvance(text));
                    break;
                }
                qsizetype cut = fit;
                // Mode 2 cuts at the last character that fits; otherwise the cut comes after a
                // space if there is one.
                if (wrapMode != 2) {
                    qsizetype space = -1;
                    // The search includes the first character that does not fit, so a space there
                    // may hang over the edge. For "alpha beta" with 5 characters fitting, the
                    // space at index 5 gives a cut of 6, and "beta" goes to the next line.
                    for (qsizetype j = std::min(fit, text.size() - 1); j >= 0; --j)
                        if (text[j] == u' ') {
                            space = j;
                            break;
                        }
                    // With no space to cut at, a word that follows a space moves down whole; one
                    // joined to the text before it is broken where the room ends.
                    if (space >= 0)
                        cut = space + 1;
                    else
                        cut = endedWithSpace ? 0 : fit;
                }
                // A line that holds nothing yet still takes one character.
                if (cut == 0 && (x == areaLeft || justContinued)) cut = std::max<qsizetype>(fit, 1);
                if (cut > 0)
                    addPiece(text.left(cut), segment.Kind, metrics.horizontalAdvance(text.left(cut)));
                // Each new line takes at least one character, so the text shrinks and the loop
                // ends even when the cell is narrower than the sign.
                text = text.mid(cut);
                if (wrapMode != 2) {
                    qsizetype s = 0;
                    while (s < text.size() && text[s] == u' ')
                        ++s;
                    text = text.mid(s);
                }
                ++line;
                x = areaLeft;
                addPiece(Continuation, ttPlain, metrics.horizontalAdvance(Continuation));
                justContinued = true;
                // If the text is used up here, the next segment goes on behind the sign, with
                // justContinued still set.
                if (text.isEmpty()) break;
            }
            continue;
        }
        // Only the last of several segments is shortened, to the width the earlier ones leave.
        if (cell.Style == csPath && k + 1 == cell.Segments.size() && k > 0)
            text = ShortenPathToWidth(text, metrics, std::max(0, areaRight - x));
        const int32_t width = metrics.horizontalAdvance(text);
        if (align == alRight || align == alCentre) {
            const int32_t area = areaRight - x;
            // Text exactly as wide as the area also counts as not fitting. A right-aligned text
            // leaves x at areaRight, so a second non-empty segment in such a cell would find no
            // room.
            if (align == alRight && width >= area && !text.isEmpty()) {
                addPiece(NoRoom, segment.Kind, 0);
                continue;
            }
            const int32_t saved = x;
            // Centred text wider than its area gets a negative offset and so sticks out on both
            // sides, where DrawLine's clipping cuts it.
            x = align == alRight ? areaRight - width : x + (area - width) / 2;
            addPiece(text, segment.Kind, width);
            x = std::max(x, saved);
            continue;
        }
        addPiece(text, segment.Kind, width);
    }
    // A cell with no segments still gets the height of its style's font, so an empty row takes up
    // space.
    if (placed.LineHeight == 0)
        placed.LineHeight = LineHeightForEmPixels(StyleSheet.FontOf(cell.Style, 0).pixelSize());
    placed.LineCount = line + 1;
}

// Places one row, line by line, and may split it between pages. The height is cached under the
// row's index; on later renders a row that is not drawn and fits as a whole is passed over without
// measuring its text.
void TPrintHandler::WriteRow(TRow& row) {
    ++RowIndex;
    const auto index = static_cast<size_t>(RowIndex);
    const bool cached = index < KnownRows;
    std::vector<TPlaced> placed(row.Cells.size());
    int32_t left = ContentLeft;
    for (size_t i = 0; i < row.Cells.size(); ++i) {
        placed[i].Left = left;
        placed[i].Width = row.Cells[i]->Width;
        left += row.Cells[i]->Width;
    }
    const bool drawn = PageNumber > 0 && !SkipPage;
    int32_t lineCount = 1;
    int32_t lineHeight = 0;
    // Layout is also needed when a known row would cross the page end or a break is due, as the
    // page started below may be one that is drawn.
    if (!cached || drawn || Y + RowHeights[index] > ContentBottom || ForceNewPage) {
        for (size_t i = 0; i < row.Cells.size(); ++i) {
            LayOutCell(*row.Cells[i], placed[i]);
            lineCount = std::max(lineCount, placed[i].LineCount);
            lineHeight = std::max(lineHeight, placed[i].LineHeight);
        }
        if (RowHeights.size() <= index) RowHeights.resize(index + 500);
        // Lines in a row share the height of the tallest cell's line: 3 lines of 20 pixels are
        // stored as 60.
        RowHeights[index] = lineCount * lineHeight;
        KnownRows = std::max(KnownRows, index + 1);
    } else {
        // The whole row counts as one line here: a stored 60 moves Y once by 60 instead of three
        // times by 20.
        lineHeight = RowHeights[index];
    }
    for (int32_t line = 0; line < lineCount; ++line) {
        // Tested once per line, so a line taller than a page is still placed after one break.
        // Header and footer rows are exempt, because they are written during a break.
        if ((Y + lineHeight > ContentBottom || ForceNewPage) && !InHeaderOrFooter) {
            if (PageNumber > 0) WritePageFooter();
            // Cleared at once, or the row's next line would start yet another page.
            ForceNewPage = false;
            StartPage();
            // The page header moved the row index on; this row keeps its own.
        }
        const auto top = static_cast<int32_t>(Y);
        if (PageNumber > 0 && !SkipPage) DrawLine(row, placed, line, top, lineHeight, lineCount);
        Y += lineHeight;
    }
}

// Paints one line of every cell, then the row's rules. Text is clipped to its cell, and the
// restore lifts the clip before the rules are drawn.
void TPrintHandler::DrawLine(TRow& row, const std::vector<TPlaced>& placed, int32_t line, int32_t top,
                             int32_t height, int32_t lineCount) {
    QPainter& p = *painter_;
    for (size_t i = 0; i < row.Cells.size(); ++i) {
        const TCell& cell = *row.Cells[i];
        const QRect rect(placed[i].Left, top, placed[i].Width, height);
        const QColor background = StyleSheet.Background(cell.Style);
        // StartPage has already filled the sheet with white, so white cells need no painting.
        if (background != Qt::white) p.fillRect(rect, background);
        p.save();
        p.setClipRect(rect);
        for (const TPiece& piece : placed[i].Pieces)
            if (piece.Line == line) DrawPiece(piece, cell, top, height);
        p.restore();
    }
    if (row.RowClass == rrPlain || row.Cells.empty()) return;
    QPen pen(Qt::black);
    pen.setWidth(std::max(1, RuleWidth));
    p.setPen(pen);
    const int32_t bottom = top + height - 1;
    for (size_t i = 0; i < row.Cells.size(); ++i) {
        p.drawLine(placed[i].Left, top, placed[i].Left, bottom);
        if (i + 1 == row.Cells.size()) {
            const int32_t right = placed[i].Left + placed[i].Width - 1;
            p.drawLine(right, top, right, bottom);
        }
    }
    const int32_t x1 = placed.front().Left, x2 = placed.back().Left + placed.back().Width - 1;
    // The top edge belongs to the row's first line and the bottom edge to its last, so a row split
    // between pages is not closed off at the break.
    if (line == 0 && (row.RowClass == rrSecBegin || row.RowClass == rrSecAll)) p.drawLine(x1, top, x2, top);
    if (line + 1 == lineCount && (row.RowClass == rrSecEnd || row.RowClass == rrSecAll))
        p.drawLine(x1, bottom, x2, bottom);
}

// A prefix piece is drawn as strokes and a picture and returns early; its characters do not appear
// as text. Other pieces are drawn as text in the cell's font.
void TPrintHandler::DrawPiece(const TPiece& piece, const TCell& cell, int32_t top, int32_t height) {
    QPainter& p = *painter_;
    int32_t x = piece.X;
    if (piece.TreeCount > 0 || piece.Glyph != NoGlyph) {
        QPen pen(Qt::black);
        pen.setWidth(std::max(1, RuleWidth));
        p.setPen(pen);
        const int32_t middle = top + height / 2, bottom = top + height;
        // '+' draws a full upright with a branch, '|' the upright alone, and a backslash the upper
        // half with a branch. Other characters only move x on by one step.
        for (qsizetype c = 0; c < piece.TreeCount && c < piece.Text.size(); ++c) {
            const int32_t lx = x + InchesX(0.08);
            const QChar ch = piece.Text[c];
            if (ch == u'+' || ch == u'|') p.drawLine(lx, top, lx, bottom);
            if (ch == u'\\') p.drawLine(lx, top, lx, middle);
            if (ch == u'+' || ch == u'\\') p.drawLine(lx, middle, x + InchesX(0.18), middle);
            x += InchesX(0.2);
        }
        const QImage& glyph = FolderGlyphImage(piece.Glyph);
        if (piece.GlyphSize > 0 && !glyph.isNull())
            p.drawImage(QRect(x, top + (height - piece.GlyphSize) / 2, piece.GlyphSize, piece.GlyphSize), glyph);
        return;
    }
    const QFont font = StyleSheet.FontOf(cell.Style, piece.Kind);
    p.setFont(font);
    p.setPen(StyleSheet.ColorOf(piece.Kind));
    const QFontMetrics metrics(font, p.device());
    // drawText wants the baseline: with a line height of 20, a font height of 16 and an ascent of
    // 12, it lies 2 + 12 = 14 pixels below the top.
    p.drawText(x, top + (height - metrics.height()) / 2 + metrics.ascent(), piece.Text);
}

// ---- The printer and printing ------------------------------------------------------------

void SetReportPrinter(QPrinter* printer) {
    g_printer = printer;
}

QPrinter* ReportPrinter() {
    return g_printer;
}

bool HavePrinter() {
    return !QPrinterInfo::availablePrinters().isEmpty();
}

// The factory looks up g_printer when a handler is made, not when it is installed, so a later
// SetReportPrinter takes effect on the next handler.
void InstallPrintHandler() {
    PrintHandlerFactory = [](TXXReport* report) -> std::unique_ptr<TOutputHandler> {
        return std::make_unique<TPrintHandler>(report, g_printer);
    };
}

// Prints the given pages, the whole range once per copy. The printer and factory in use before are
// put back on every way out, exceptions included; if there was no factory before, the new one
// stays.
void PrintReport(TXXReport& report, QPrinter& printer, int32_t first, int32_t last, int32_t copies,
                 bool showSpooling) {
    QPrinter* previous = g_printer;
    auto previousFactory = PrintHandlerFactory;
    InstallPrintHandler();
    g_printer = &printer;
    struct TRestore {
        QPrinter* printer;
        decltype(PrintHandlerFactory) factory;
        ~TRestore() {
            g_printer = printer;
            if (factory) PrintHandlerFactory = factory;
        }
    } restore{previous, previousFactory};

    // Set before Prepare, with the factory and g_printer already in place, so that the report can
    // come out of it with a print handler; the cast below checks that it did.
    report.OutputKind = okPrinter;
    report.Prepare();
    auto* handler = dynamic_cast<TPrintHandler*>(report.Handler.get());
    if (!handler) throw EReportError("No printer is available");
    printer.setDocName(ToQ(report.Title));
    // An empty range ends here, before a print job is begun.
    if (last < first) return;
    QPainter painter;
    if (!painter.begin(&printer)) throw EReportError("Printer error");
    std::unique_ptr<TSpoolingDlg> spooling;
    if (showSpooling) {
        spooling = std::make_unique<TSpoolingDlg>(&printer);
        handler->PageStarting = [&spooling] {
            // Lets the dialog react to a click between pages; once it is cancelled, StartPage ends
            // the pass.
            QCoreApplication::processEvents();
            return !spooling->Cancelled();
        };
    }
    // Declared after the painter and the dialog, so it is destroyed first and the handler drops
    // its references to both while they still exist.
    struct TUnhook {
        TPrintHandler* handler;
        // The painter and the printer's job end here.
        ~TUnhook() {
            handler->PageStarting = nullptr;
            handler->SetPageRange(handler->FirstPage, handler->LastPage, nullptr, nullptr);
        }
    } unhook{handler};
    try {
        // A count below 1 still prints one copy.
        for (int32_t pass = 0; pass < std::max(1, copies); ++pass) {
            // Cancelling ends a pass just as its last page does, so it has to be asked for again
            // before the next copy.
            if (spooling && spooling->Cancelled()) break;
            // StartPage asks for no sheet on the first page of a pass, so the break between copies
            // is made here.
            if (pass > 0) printer.newPage();
            handler->SetPageRange(first, last, &painter, &printer);
            try {
                report.Render();
            } catch (const EPrintRangeFinished&) {
            }
        }
    } catch (...) {
        painter.end();
        throw;
    }
    painter.end();
}

// ---- Printer settings ----------------------------------------------------------------------

namespace {

struct TPaperCode {
    uint16_t Code;
    QPageSize::PageSizeId Id;
};

// Stored paper codes and the page sizes they stand for; the first row of an
// id gives its code back.
const TPaperCode PaperCodes[] = {
    {1, QPageSize::Letter},
    {2, QPageSize::LetterSmall},
    {3, QPageSize::Tabloid},
    {4, QPageSize::Ledger},
    {5, QPageSize::Legal},
    {6, QPageSize::Statement},
    {7, QPageSize::Executive},
    {8, QPageSize::A3},
    {9, QPageSize::A4},
    {10, QPageSize::A4Small},
    {11, QPageSize::A5},
    {12, QPageSize::JisB4},
    {13, QPageSize::JisB5},
    {14, QPageSize::Folio},
    {15, QPageSize::Quarto},
    {16, QPageSize::Imperial10x14},
    {18, QPageSize::Note},
    {19, QPageSize::Envelope9},
    {20, QPageSize::Comm10E},
    {21, QPageSize::Envelope11},
    {22, QPageSize::Envelope12},
    {23, QPageSize::Envelope14},
    {24, QPageSize::AnsiC},
    {25, QPageSize::AnsiD},
    {26, QPageSize::AnsiE},
    {27, QPageSize::DLE},
    {28, QPageSize::C5E},
    {29, QPageSize::EnvelopeC3},
    {30, QPageSize::EnvelopeC4},
    {31, QPageSize::EnvelopeC6},
    {32, QPageSize::EnvelopeC65},
    {33, QPageSize::EnvelopeB4},
    {34, QPageSize::EnvelopeB5},
    {35, QPageSize::EnvelopeB6},
    {37, QPageSize::EnvelopeMonarch},
    {38, QPageSize::EnvelopePersonal},
    {39, QPageSize::FanFoldUS},
    {40, QPageSize::FanFoldGerman},
    {41, QPageSize::FanFoldGermanLegal},
    {42, QPageSize::B4},
    {43, QPageSize::Postcard},
    {44, QPageSize::Imperial9x11},
    {45, QPageSize::Imperial10x11},
    {46, QPageSize::Imperial15x11},
    {50, QPageSize::LetterExtra},
    {51, QPageSize::LegalExtra},
    {52, QPageSize::TabloidExtra},
    {53, QPageSize::A4Extra},
    {55, QPageSize::A4},
    {57, QPageSize::SuperA},
    {58, QPageSize::SuperB},
    {59, QPageSize::LetterPlus},
    {60, QPageSize::A4Plus},
    {61, QPageSize::A5},
    {62, QPageSize::JisB5},
    {63, QPageSize::A3Extra},
    {64, QPageSize::A5Extra},
    {65, QPageSize::B5Extra},
    {66, QPageSize::A2},
    {67, QPageSize::A3},
    {68, QPageSize::A3Extra},
    {69, QPageSize::DoublePostcard},
    {70, QPageSize::A6},
    {82, QPageSize::Postcard},
    {88, QPageSize::JisB6},
    {90, QPageSize::Imperial12x11},
    {91, QPageSize::EnvelopeYou4},
    {93, QPageSize::Prc16K},
    {94, QPageSize::Prc32K},
    {95, QPageSize::Prc32KBig},
    {96, QPageSize::EnvelopePrc1},
    {97, QPageSize::EnvelopePrc2},
    {98, QPageSize::EnvelopePrc3},
    {99, QPageSize::EnvelopePrc4},
    {100, QPageSize::EnvelopePrc5},
    {101, QPageSize::EnvelopePrc6},
    {102, QPageSize::EnvelopePrc7},
    {103, QPageSize::EnvelopePrc8},
    {104, QPageSize::EnvelopePrc9},
    {105, QPageSize::EnvelopePrc10},
};

} // namespace

// Several codes may share a size: 9 and 55 both give A4, which PageSizeToPaperCode turns back into
// 9. A code not in the table gives Custom.
QPageSize::PageSizeId PaperCodeToPageSize(uint16_t code) {
    for (const TPaperCode& p : PaperCodes)
        if (p.Code == code) return p.Id;
    return QPageSize::Custom;
}

// 0 means that no code is known; ApplyPrinterSettings then leaves the printer's paper as it is.
uint16_t PageSizeToPaperCode(QPageSize::PageSizeId id) {
    for (const TPaperCode& p : PaperCodes)
        if (p.Id == id) return p.Code;
    return 0;
}

// For native output the printer is the stored one, else the default, else the first available.
// Other output formats skip this choice and take only orientation and paper.
void ApplyPrinterSettings(TXXReport& report, QPrinter& printer) {
    if (printer.outputFormat() == QPrinter::NativeFormat) {
        QPrinterInfo chosen = QPrinterInfo::printerInfo(QString::fromStdString(report.PrinterName));
        if (report.PrinterName.empty() || chosen.isNull()) {
            chosen = QPrinterInfo::defaultPrinter();
            if (chosen.isNull() && !QPrinterInfo::availablePrinters().isEmpty())
                chosen = QPrinterInfo::availablePrinters().front();
            // The stored printer was not found, so its paper code is dropped from the report as
            // well and the replacement keeps its own paper.
            if (!report.PrinterName.empty()) report.PaperSize = 0;
        }
        if (chosen.isNull()) throw EReportError("No printer is available");
        printer.setPrinterName(chosen.printerName());
    }
    printer.setPageOrientation(report.Orientation == 1 ? QPageLayout::Landscape : QPageLayout::Portrait);
    const QPageSize::PageSizeId id = PaperCodeToPageSize(report.PaperSize);
    if (report.PaperSize != 0 && id != QPageSize::Custom) printer.setPageSize(QPageSize(id));
}

// The default printer is stored as an empty name, so the report follows whichever printer is the
// default when the settings are next applied.
void StorePrinterSettings(TXXReport& report, const QPrinter& printer) {
    const QString name = printer.printerName();
    report.PrinterName =
        name == QPrinterInfo::defaultPrinter().printerName() ? std::string() : name.toStdString();
    report.Orientation = printer.pageLayout().orientation() == QPageLayout::Landscape ? 1 : 0;
    report.PaperSize = PageSizeToPaperCode(printer.pageLayout().pageSize().id());
}

void InstallReportPrinting() {
    InstallPrintHandler();
    InstallReportDialogPrinting();
    ReportPrinterWriter = [](TXXReport& report) {
        if (!HavePrinter()) throw EReportError("No printer is available");
        QPrinter printer(QPrinter::HighResolution);
        ApplyPrinterSettings(report, printer);
        // The upper bound is the largest 32-bit number, so the range covers the whole report
        // without knowing its page count.
        PrintReport(report, printer, 1, 2147483647);
    };
}
