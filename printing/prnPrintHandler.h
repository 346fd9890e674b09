// The printer output of reports: rows laid out on pages of the printer (or
// of a 96-dpi Letter page when there is none), page headers, footers, wrapped
// content cells and the page range to draw.
#pragma once

#include "rptBase.h"

#include <QColor>
#include <QFont>
#include <QPageSize>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;
class QPrinter;
class QWidget;

// Raised when a render reaches the page after the range; ends the render.
class EPrintRangeFinished : public EZVException {
public:
    EPrintRangeFinished() : EZVException("Done") {}
};

// Fonts, cell backgrounds and text kinds of a printed report; colours from
// the preferences unless the report is monochrome.
class TPrintStyleSheet {
public:
    TPrintStyleSheet(const TXXReport& report, int dpiY);
    QFont FontOf(uint8_t cellStyle, uint8_t textKind) const;
    QColor ColorOf(uint8_t textKind) const;
    QColor Background(uint8_t cellStyle) const {
        return backgrounds_.at(cellStyle < 20 ? cellStyle : uint8_t{csNormal});
    }

private:
    std::array<QFont, 3> fonts_;
    struct TKindStyle {
        QColor Color = Qt::black;
        bool Bold = false, Italic = false, StrikeOut = false;
    };
    std::array<QColor, 20> backgrounds_;
    // Colour and type style of each text kind, from the preferences.
    std::array<TKindStyle, 9> kinds_;
    bool mono_ = false;
};

class TPrintHandler : public TOutputHandler {
public:
    // printer: the target whose page is measured; null is NoPrinter.
    TPrintHandler(TXXReport* report, QPrinter* printer);
    ~TPrintHandler() override;

    int32_t ContentWidth() override { return ContentRight - ContentLeft; }
    void WriteRow(TRow& row) override;
    void WriteGap() override;
    void BeginReport() override;
    void EndSection() override;
    void EndReport() override;

    int32_t KnownPageCount() const { return Complete ? PageCount : 2147483647; }
    // painter: the canvas drawn on; printer: set when it is the printer's.
    void SetPageRange(int32_t first, int32_t last, QPainter* painter, QPrinter* printer);
    // Renders one page onto painter (the preview's picture).
    void RenderPage(int32_t page, QPainter* painter);
    // Counts the pages (up to 500) and fills the row heights without drawing.
    void BuildPreview();

    int32_t PixelsX = 96, PixelsY = 96;
    int32_t PhysicalOffsetX = 24, PhysicalOffsetY = 16;
    int32_t PhysicalWidth = 816, PhysicalHeight = 1056;
    int32_t ContentLeft = 0, ContentTop = 0, ContentRight = 0, ContentBottom = 0;
    int32_t Padding = 0, RuleWidth = 1;
    TPrintStyleSheet StyleSheet;
    int32_t PageNumber = 0, FirstPage = 1, LastPage = 0, PageCount = 0;
    bool BuildingPreview = false;
    std::vector<int32_t> RowHeights;
    size_t KnownRows = 0;
    int64_t RowIndex = -1;
    // 64-bit: the start position lies just below the largest int, and a
    // row height added to it must not wrap.
    int64_t Y = 0;
    bool SkipPage = true;
    bool InHeaderOrFooter = false;
    bool ForceNewPage = false;
    bool Complete = false;
    // Called before each drawn page; false ends the render there (an aborted job).
    std::function<bool()> PageStarting;

private:
    struct TPiece {
        int32_t Line = 0;
        int32_t X = 0;
        QString Text;
        uint8_t Kind = ttPlain;
        uint8_t TreeCount = 0; // tree strokes drawn before the text
        uint8_t Glyph = NoGlyph;
        int32_t GlyphSize = 0; // the folder picture's drawn edge
    };
    struct TPlaced {
        int32_t Left = 0;
        int32_t Width = 0;
        int32_t LineHeight = 0;
        int32_t LineCount = 1;
        std::vector<TPiece> Pieces;
    };
    void LayOutCell(const TCell& cell, TPlaced& placed);
    void StartPage();
    void WritePageFooter();
    void DrawLine(TRow& row, const std::vector<TPlaced>& placed, int32_t line, int32_t top, int32_t height,
                  int32_t lineCount);
    void DrawPiece(const TPiece& piece, const TCell& cell, int32_t top, int32_t height);
    int32_t InchesX(double inches) const;
    int32_t InchesY(double inches) const;

    QPainter* painter_ = nullptr;
    QPrinter* printer_ = nullptr;
};

// The printer reports measure and print on; null: no printer (NoPrinter).
// The handler factory of the reports uses it once installed.
void SetReportPrinter(QPrinter* printer);
QPrinter* ReportPrinter();
void InstallPrintHandler();
// True when the system has a print queue.
bool HavePrinter();

// Prints pages first..last of the report on the printer (the report is
// prepared for it first). Fewer than 2 copies print once; more render the
// range that many times in one document. With showSpooling the spooling
// dialog is shown, and its Cancel ends the job at the next page. Throws
// EReportError when the printer cannot start the document.
void PrintReport(TXXReport& report, QPrinter& printer, int32_t first, int32_t last, int32_t copies = 1,
                 bool showSpooling = false);

// The page size of a stored paper code; Custom when the code has none.
QPageSize::PageSizeId PaperCodeToPageSize(uint16_t code);
// The stored code of a page size; 0 when it has none.
uint16_t PageSizeToPaperCode(QPageSize::PageSizeId id);
// Selects the report's printer (the default one, and paper 0, when it is not
// found), its orientation and, unless 0, its paper. Throws EReportError when
// there is no printer to select.
void ApplyPrinterSettings(TXXReport& report, QPrinter& printer);
// The printer's name (empty for the default printer), orientation and paper
// into the report.
void StorePrinterSettings(TXXReport& report, const QPrinter& printer);
// Installs the handler factory, the printing of scripts' "<printer>"
// output on the system's printer and the report dialogs' printer buttons.
void InstallReportPrinting();

// What a print job prints: pages First..Last, Copies times.
struct TPrintJob {
    int32_t First = 1, Last = 2147483647, Copies = 1;
};
// Asks for the printer (set up in printer) and the pages of a report of
// pageCount pages (2147483647 while unknown); false when cancelled. The
// system's print dialog unless a test replaces it.
extern std::function<bool(QPrinter& printer, int32_t pageCount, TPrintJob& job, QWidget* owner)> AskPrintJob;
// Wires the report dialogs' "Page Setup...", "Print Preview" and "Print..."
// to the page set-up, the preview and printing.
void InstallReportDialogPrinting();
