// The file output handlers: lines in a code page to a file (written whole,
// by temporary file and rename) or collected for the clipboard; HTML pages
// with style sheet and glyph images; plain text in aligned columns.
#pragma once

#include "rptBase.h"

#include <functional>
#include <string>
#include <vector>

// Line end of every report file: the system's own, so that its tools read
// the reports (a patch line of a CR LF file keeps its CR before it).
inline constexpr const char16_t* ReportLineEnd = u"\n";
// The folder beside an HTML report that holds its images.
inline constexpr const char* ReportImageFolder = "ZVImages";

class TFileHandler : public TOutputHandler {
public:
    using TOutputHandler::TOutputHandler;

    // Starts the output of a file; nothing reaches the disk before CloseOutput.
    void OpenFile(const std::string& name, int32_t codePage);
    void OpenClipboard();
    void WriteLine(const std::u16string& text);
    // Puts the whole output in place of the file (or ends the clipboard
    // collection). Throws when the file cannot be written.
    void CloseOutput();
    // Drops what was collected, writing nothing.
    void AbandonOutput();
    std::u16string ClipboardText() const;

    bool TakesMeasuringPass() const override { return false; }
    void SetMeasuring(bool measuring) override { Measuring = measuring; }

    std::string FileName;
    int32_t CodePage = 0;
    bool Clipboard = false;
    bool Measuring = false;

protected:
    bool writing_ = false;
    std::string bytes_;
    std::vector<std::u16string> lines_;
};

class THTMLHandler : public TFileHandler {
public:
    using TFileHandler::TFileHandler;
    void WriteRow(TRow& row) override;
    void WriteGap() override;
    void BeginReport() override;
    void EndSection() override;
    void EndReport() override;

    bool InTable = false;
    size_t LastCellCount = 0;
    bool GlyphsWritten = false;

private:
    std::u16string Image(uint8_t glyph, const char16_t* alt);
};

class TPlainTextHandler : public TFileHandler {
public:
    using TFileHandler::TFileHandler;
    void WriteRow(TRow& row) override;
    // A file gets the bytes as they are.
    void WriteByteRow(TRow& row, std::string_view bytes, int32_t codePage) override;
    void WriteGap() override;
    void BeginReport() override;
    // A layout of raw lines has no columns to line up.
    bool TakesMeasuringPass() const override;

    int32_t RuleWidth = 0;
};

// The plain-text rule's width when the layout lacks WideRules.
inline constexpr int32_t NarrowRuleWidth = 72;

// Writes the report as HTML into a private folder of its own (mode 0700,
// under the system's temporary folder) and opens it with the desktop's
// browser. The report of the previous call is removed first; the last one
// stays until DeleteTempReport (also run at the end of the program).
void ViewInBrowser(TXXReport& report);
void DeleteTempReport();
// The page of the last ViewInBrowser; empty when none.
std::string TempReportName();
// How the page is opened; the desktop's opener unless a test sets it.
extern std::function<void(const std::string& path)> BrowserOpener;

// The handler of an output kind. The printer's comes from the window layer
// through PrintHandlerFactory; without it printer output fails.
std::unique_ptr<TOutputHandler> CreateOutputHandler(TXXReport* report, uint8_t outputKind);
extern std::function<std::unique_ptr<TOutputHandler>(TXXReport*)> PrintHandlerFactory;
// Prints a whole report on the system's printer (set by the window layer);
// without it, or without a printer, printer output fails.
extern std::function<void(TXXReport&)> ReportPrinterWriter;

// Appends the bytes of one line and its line end in a code page (1200, 1201
// UTF-16; 0 and 65001 UTF-8).
void AppendReportLine(std::string& bytes, std::u16string_view line, int32_t codePage);
// The clipboard's HTML format for the collected HTML text: the header of
// five lines with byte offsets, then the text as UTF-8.
std::string ClipboardHtmlFormat(const std::u16string& text);
// The style-sheet lines for a style kind (0 colour, 1 monochrome) with their
// placeholders filled.
std::vector<std::u16string> ReportStyleSheet(uint8_t styleKind, bool htmlWrap);
// The pixels of a picture, rows from the top, each 0xAARRGGBB.
struct TGlyphPixels {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Argb;
};
// The pixels of folder glyph 1-40, set by the layer that draws the glyphs;
// without it HTML reports have no folder pictures.
extern std::function<TGlyphPixels(uint8_t glyph)> FolderGlyphPixels;
// The GIF picture of a glyph: folders 1-40 from FolderGlyphPixels, tree
// lines 41-44 drawn here; empty when it has none.
std::string GlyphImageFile(uint8_t glyph);
const char* GlyphFileName(uint8_t glyph);
// Escapes '&', '<', '>' and '"' and puts U+25A1 for characters XML forbids.
std::u16string XmlEscape(std::u16string_view text);
// The XML declaration naming the encoding of a code page.
std::u16string XmlDeclaration(int32_t codePage);
// The layout row of an XML report: one elastic cell; the report is raw.
TRow* DefineXmlRow(TReportLayout& layout);
// The declaration and the opening element of an XML report.
void WriteXmlReportStart(TRow& row);
// Writes text indented by levels: tabs in files, two spaces a level on the printer.
void WriteXmlLine(TRow& row, int levels, const std::u16string& text);
