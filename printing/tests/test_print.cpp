// Reports printed to a PDF printer and read back as text.
#include "prnPrintHandler.h"
#include "rptOutput.h"
#include "zvPdfPages.h"
#include "zvTempFolder.h"
#include "zvUtils.h"

#include <QPageSize>
#include <QPrinter>

#include <gtest/gtest.h>


namespace {

struct TLine {
    std::string Number, Text;
};

// Carries the rows from BuildMetaReport to the layout, which casts the section back to this type
// in WriteSection.
class TLinesSection : public TSection {
public:
    std::vector<TLine> Rows;
};

class TNamedHeader : public TComparisonHeader {
public:
    std::string Name;
};

// One comparison per list of lines: a header row, then a table of a right-
// aligned number column and a content column.
class TLinesReport;
class TLinesLayout : public TReportLayout {
public:
    // Takes the flag from the report so that one test can switch page breaks off for the layout
    // while the report still asks for them.
    TLinesLayout(TXXReport* report, bool noPageBreaks) : TReportLayout(report) {
        NoPageBreaks = noPageBreaks;
    }
    void DefineColumns() override {
        Row = NewRow();
        AddCell(Row, csLineNum, InchesToPixels(0.5));
        AddCell(Row, csNormal, -1);
    }
    // The cast holds because BuildMetaReport of TLinesReport adds no other kind of header. The
    // argument is true when the header is repeated on a later page of the same comparison.
    void WriteSectionHeader(bool continued) override {
        auto* header = static_cast<TNamedHeader*>(Report->CurrentHeader);
        TextRow->WriteText("Comparison " + header->Name + (continued ? " (continued)" : ""));
    }
    void WriteSection(TSection& section) override {
        auto& lines = static_cast<TLinesSection&>(section).Rows;
        for (size_t i = 0; i < lines.size(); ++i) {
            // The same row object serves for each line, and AddText appends to a cell; without
            // clearing, a line would also print the text of those before it.
            Row->ClearCells();
            Row->Cells[0]->AddText(lines[i].Number, ttPlain);
            Row->Cells[1]->AddText(lines[i].Text, ttPlain);
            // The class depends on the position among the lines, so it has to be set again before
            // each write.
            Row->RowClass = BlockRowClass(i, lines.size());
            Row->Write();
        }
    }
    TRow* Row = nullptr;
};

class TLinesReport : public TXXReport {
public:
    // Turns each entry of Comparisons into a header section followed by a body section. The lines
    // are copied, not moved, so a test can print the same report several times with other settings
    // or ranges.
    void BuildMetaReport() override {
        for (auto& [name, lines] : Comparisons) {
            auto header = std::make_unique<TNamedHeader>();
            header->Name = name;
            MetaReport->Sections.push_back(std::move(header));
            auto body = std::make_unique<TLinesSection>();
            body->Rows = lines;
            body->Flags = sfEndComparison;
            MetaReport->Sections.push_back(std::move(body));
        }
        MultipleComparisons = Comparisons.size() > 1;
    }
    std::unique_ptr<TReportLayout> CreateLayout() override {
        return std::make_unique<TLinesLayout>(this, NoPageBreaks);
    }
    std::vector<std::pair<std::string, std::vector<TLine>>> Comparisons;
    bool NoPageBreaks = false;
};

// Numbers start at 1, so count 3 with the stem "first" ends with the text "first 3".
std::vector<TLine> NumberedLines(int count, const std::string& stem) {
    std::vector<TLine> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back({std::to_string(i), stem + " " + std::to_string(i)});
    return lines;
}

class PrintTest : public testing::Test {
protected:
    // The font is fixed because the number of rows on a page, and so the page counts expected
    // below, depend on its height. The fixed time keeps the page headers of two prints equal,
    // which the range test relies on when it compares whole pages.
    void SetUp() override {
        report.Title = u"LINES REPORT";
        report.FooterText = "Footer of the test";
        report.ProducedUnixTime = 1700000000;
        report.BodyFont = "Courier New;10";
    }
    // Prints pages first to last into the PDF file and returns the text of each page. Each call
    // uses a new printer but the same file, so a result holds only the pages of the latest job. A
    // test that expects no output must remove the file first.
    std::vector<std::string> Print(int first, int last,
                                   QPrinter::PrinterMode mode = QPrinter::ScreenResolution) {
        QPrinter printer(mode);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageSize(QPageSize(QPageSize::Letter));
        printer.setOutputFileName(QString::fromStdString(pdf));
        PrintReport(report, printer, first, last);
        return PdfPages(pdf);
    }
    TTempFolder tmp{"zvprint"};
    std::string pdf = tmp / "out.pdf";
    TLinesReport report;
};

TEST_F(PrintTest, PagesCarryHeaderNumberAndFooter) {
    report.Comparisons = {{"one", NumberedLines(150, "line")}};
    const auto pages = Print(1, 1000);
    ASSERT_GE(pages.size(), 3u);
    auto* handler = dynamic_cast<TPrintHandler*>(report.Handler.get());
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(handler->Complete);
    // The handler counts pages while it lays them out; the count has to agree with the pages that
    // really reached the file.
    EXPECT_EQ(handler->KnownPageCount(), static_cast<int32_t>(pages.size()));
    int seen = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Has(pages[i], "Page " + std::to_string(i + 1)));
        EXPECT_TRUE(Has(pages[i], "LINES REPORT"));
        EXPECT_TRUE(Has(pages[i], "Footer of the test"));
        // The comparison's header is repeated on every page after the first.
        EXPECT_TRUE(Has(pages[i], i == 0 ? "Comparison one" : "Comparison one (continued)"));
        for (int n = 1; n <= 150; ++n)
            if (Has(pages[i], "line " + std::to_string(n) + "\n")) ++seen;
    }
    EXPECT_EQ(seen, 150); // every row printed once
}

TEST_F(PrintTest, RangePrintsOnlyItsPages) {
    report.Comparisons = {{"one", NumberedLines(240, "line")}};
    const auto all = Print(1, 1000);
    // Pages have to exist before and after the range 3 to 4, so that both of its ends are tested.
    ASSERT_EQ(all.size(), 5u);
    const auto some = Print(3, 4);
    ASSERT_EQ(some.size(), 2u); // no blank page before page 3
    EXPECT_TRUE(Has(some[0], "Page 3"));
    EXPECT_TRUE(Has(some[1], "Page 4"));
    // Comparing the full text shows that the skipped pages are still laid out: page 3 keeps its
    // number, its repeated header and its rows even though it comes first in the file.
    EXPECT_EQ(some[0], all[2]);
    EXPECT_EQ(some[1], all[3]);
    // A range whose end comes before its start prints nothing.
    ::remove(pdf.c_str());
    Print(4, 3);
    EXPECT_TRUE(PdfPages(pdf).empty());
}

TEST_F(PrintTest, EachComparisonStartsAPageWithPageBreaks) {
    report.Comparisons = {{"one", NumberedLines(3, "first")}, {"two", NumberedLines(3, "second")}};
    report.PageBreaks = true;
    auto pages = Print(1, 1000);
    // Six short rows would fit on one page, so the second page can only come from the break
    // between the comparisons.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(Has(pages[0], "first 3") && !Has(pages[0], "second"));
    EXPECT_TRUE(Has(pages[1], "Comparison two") && Has(pages[1], "Page 2"));

    // Without page breaks, or in a layout that never breaks, both share a page.
    report.PageBreaks = false;
    EXPECT_EQ(Print(1, 1000).size(), 1u);
    // The report asks for breaks again, but now the layout refuses them, and the layout's word
    // counts.
    report.PageBreaks = true;
    report.NoPageBreaks = true;
    EXPECT_EQ(Print(1, 1000).size(), 1u);
}

TEST_F(PrintTest, LongContentWrapsAfterMarkAndWideNumbersShowHashes) {
    // Turns on wrapping for the content column.
    report.WrapMode = 1;
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "word" + std::to_string(i) + " ";
    // The twenty digits do not fit into the half-inch number column, while "7" does. The content
    // of the second line ends in 150 letters without a space, which is longer than one printed
    // line.
    report.Comparisons = {{"one", {{"12345678901234567890", "short"}, {"7", words + std::string(150, 'x')}}}};
    const auto pages = Print(1, 1000);
    ASSERT_EQ(pages.size(), 1u);
    const std::string& page = pages[0];
    // A number that is too wide is replaced by hashes as a whole; a cut one would read as a
    // different number.
    EXPECT_TRUE(Has(page, "##########"));
    EXPECT_FALSE(Has(page, "12345678901234567890"));
    // Words break at spaces and continue after the mark.
    EXPECT_TRUE(Has(page, "\xC2\xBB word"));
    // A word is followed by a space inside a line and by a line break at its end. Asking for one
    // of the two also keeps "word1" from being found in "word10".
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(Has(page, "word" + std::to_string(i) + " ") ||
                    Has(page, "word" + std::to_string(i) + "\n"))
            << i;
    // A word longer than the line breaks inside the word.
    EXPECT_TRUE(Has(page, "\xC2\xBB xxx"));
}

TEST_F(PrintTest, HighResolutionPagesStartWithoutOverflow) {
    // At 1200 dpi a line of a large font is higher than the room between the
    // start position and the largest 32-bit number.
    report.BodyFont = "Courier New;330";
    report.Comparisons = {{"one", {{"1", "big"}}}};
    // At 1200 dpi a font of 330 points is about 330 / 72 * 1200 = 5500 pixels high. The start
    // position lies just below 2147483647, so adding such a row would wrap in 32 bits; the
    // handler's Y has 64.
    const auto pages = Print(1, 1000, QPrinter::HighResolution);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(Has(pages[0], "big"));
    EXPECT_TRUE(Has(pages[0], "Page 1"));
}

TEST_F(PrintTest, NoPrinterMeasuresA96DpiLetterPage) {
    // The factory and the null printer must be in place before Prepare, which is when the report
    // gets its handler and the handler measures the page.
    InstallPrintHandler();
    SetReportPrinter(nullptr);
    report.OutputKind = okPrinter;
    report.Comparisons = {{"one", NumberedLines(120, "line")}};
    report.Prepare();
    auto* handler = dynamic_cast<TPrintHandler*>(report.Handler.get());
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(report.NoPrinter);
    EXPECT_EQ(handler->PixelsY, 96);
    // Letter at 96 dpi: 8.5 * 96 = 816 pixels wide and 11 * 96 = 1056 high.
    EXPECT_EQ(handler->PhysicalWidth, 816);
    EXPECT_EQ(handler->PhysicalHeight, 1056);
    // Content positions count from the printable area, not from the paper's edge. The left margin
    // of 0.5 inch is 48 pixels, less the offset of 24. At the bottom, 0.3 inch is 28.8, rounded to
    // 29, and with the offset of 16 this leaves 1011.
    EXPECT_EQ(handler->ContentLeft, 48 - 24);
    EXPECT_EQ(handler->ContentBottom, 1056 - 16 - 29);
    EXPECT_EQ(handler->KnownPageCount(), 2147483647);
    // Runs the report without a painter, only to count its pages and fill the row heights. Until
    // then the count is reported as 2147483647.
    handler->BuildPreview();
    EXPECT_TRUE(handler->Complete);
    EXPECT_GE(handler->KnownPageCount(), 2);
    PrintHandlerFactory = nullptr;
}

} // namespace

namespace {

TEST(PaperCodes, MapToPageSizesAndBack) {
    const std::pair<uint16_t, QPageSize::PageSizeId> cases[] = {
        {1, QPageSize::Letter}, {5, QPageSize::Legal},    {8, QPageSize::A3},   {9, QPageSize::A4},
        {11, QPageSize::A5},    {20, QPageSize::Comm10E}, {27, QPageSize::DLE}, {70, QPageSize::A6},
    };
    // Each pair is checked in both directions, so the two functions have to agree on these codes.
    for (auto [code, id] : cases) {
        EXPECT_EQ(PaperCodeToPageSize(code), id) << code;
        EXPECT_EQ(PageSizeToPaperCode(id), code) << code;
    }
    // Codes without a page size become Custom, and Custom becomes 0. An unknown code such as 9999
    // therefore does not survive the way there and back.
    EXPECT_EQ(PaperCodeToPageSize(0), QPageSize::Custom);
    EXPECT_EQ(PaperCodeToPageSize(9999), QPageSize::Custom);
    EXPECT_EQ(PageSizeToPaperCode(QPageSize::Custom), 0);
}

TEST(PrinterSettings, OrientationAndPaperGoToThePrinterAndBack) {
    QPrinter printer;
    // The PDF format lets the settings be tested on a system without a print queue.
    printer.setOutputFormat(QPrinter::PdfFormat);
    TLinesReport report;
    // Orientation 1 is landscape and 0 portrait; paper code 9 is A4, as in the table of the test
    // above.
    report.Orientation = 1;
    report.PaperSize = 9;
    ApplyPrinterSettings(report, printer);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A4);

    // Paper 0 leaves the printer's own paper.
    report.PaperSize = 0;
    report.Orientation = 0;
    // Replaces the A4 left from the first part, so that finding Legal afterwards shows that paper
    // 0 changed nothing.
    printer.setPageSize(QPageSize(QPageSize::Legal));
    ApplyPrinterSettings(report, printer);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::Legal);

    TLinesReport stored;
    StorePrinterSettings(stored, printer);
    // Storing works the other way: Legal goes back into the report as code 5.
    EXPECT_EQ(stored.PaperSize, 5);
    EXPECT_EQ(stored.Orientation, 0);
}

TEST(PrinterSettings, ScriptPrinterOutputWithoutAPrinterFails) {
    InstallReportPrinting();
    TLinesReport report;
    report.Comparisons = {{"one", NumberedLines(3, "line")}};
    // On a system with a print queue the call below would send a real job, so the test stops here.
    if (HavePrinter()) GTEST_SKIP() << "this system has a print queue";
    EXPECT_THROW(ReportPrinterWriter(report), EReportError);
    // This test has no fixture to clean up after it, so it clears the global hooks itself.
    PrintHandlerFactory = nullptr;
    ReportPrinterWriter = nullptr;
}

} // namespace

#include "rptFileDiff.h"
#include "rptFilePairs.h"
#include "zvDispatcher.h"

#include <fstream>

namespace {

// Two file comparisons in one report, printed with page breaks on.
class FileReportPrintTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        // The middle line of each file is its own name, so the two files of a pair differ in that
        // line and match in the first and last.
        for (const char* name : {"a1.txt", "b1.txt", "a2.txt", "b2.txt"})
            std::ofstream(tmp / name) << "same\n" << name << "\nend\n";
        report.Title = u"FILES";
        report.ProducedUnixTime = 1700000000;
        report.PageBreaks = true;
        // The report calls this to get its comparisons. Each call adds two pairs, and the files
        // they name live as long as the fixture.
        report.ComparisonProvider = [this](TFileComparisonReport& r) {
            AddFilePairToReport(r, tmp / "a1.txt", tmp / "b1.txt", "a1.txt", "b1.txt");
            AddFilePairToReport(r, tmp / "a2.txt", tmp / "b2.txt", "a2.txt", "b2.txt");
        };
    }
    std::vector<std::string> Print() {
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        PrintReport(report, printer, 1, 1000);
        return PdfPages(pdf);
    }
    TTempFolder tmp{"zvprintfiles"};
    std::string pdf = tmp / "files.pdf";
    TFileComparisonReport report;
};

TEST_F(FileReportPrintTest, SecondComparisonStartsANewPage) {
    report.SetLayout(flSideBySide);
    const auto pages = Print();
    ASSERT_EQ(pages.size(), 2u);
    // Both pairs are short enough for one page, so finding "a2.txt" only on the second shows that
    // the break was made.
    EXPECT_TRUE(Has(pages[0], "a1.txt") && !Has(pages[0], "a2.txt"));
    EXPECT_TRUE(Has(pages[1], "a2.txt") && Has(pages[1], "Page 2"));
}

// Page breaks stay on from SetUp, yet both comparisons share one page: this layout refuses the
// breaks, as NoPageBreaks does in the lines report.
TEST_F(FileReportPrintTest, CsvStatisticsNeverBreak) {
    report.SetLayout(flStatistics);
    report.StatsStyle = ssCSV;
    const auto pages = Print();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(Has(pages[0], "a1.txt") && Has(pages[0], "a2.txt"));
}

} // namespace

#include "prnSpooling.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

TEST(Spooling, DotsMoveAndCancelDisablesItself) {
    // Without a printer, Cancel only sets the flag and disables the button, as there is no job to
    // abort.
    TSpoolingDlg dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Printing");
    EXPECT_FALSE(dialog.isVisible());
    // The number of dots is the tick modulo 4, so the fifth step shows none again. The test calls
    // Tick itself, as the timer would need a running event loop.
    const QString texts[] = {"Sending report to printer", "Sending report to printer.",
                             "Sending report to printer..", "Sending report to printer...",
                             "Sending report to printer"};
    for (const QString& text : texts) {
        dialog.Tick();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.Label->text(), text);
    }
    // close returns false because closeEvent ignores the event.
    EXPECT_FALSE(dialog.close()); // only the program closes it
    dialog.CancelButton->click();
    EXPECT_TRUE(dialog.Cancelled());
    EXPECT_FALSE(dialog.CancelButton->isEnabled());
}

TEST_F(PrintTest, CancelWhileSpoolingEndsTheJobAtTheNextPage) {
    report.Comparisons = {{"one", NumberedLines(200, "line")}};
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    // The dialog exists only inside PrintReport, so the click is queued beforehand and runs once
    // the job handles events. The search through the top-level windows then finds the dialog.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* spooling = dynamic_cast<TSpoolingDlg*>(w)) spooling->CancelButton->click();
    });
    PrintReport(report, printer, 1, 1000, 1, true);
    auto* handler = dynamic_cast<TPrintHandler*>(report.Handler.get());
    ASSERT_NE(handler, nullptr);
    // The render ended before the report did, so the handler is not complete. The first page had
    // already been counted when the job was stopped, which leaves PageCount at 1.
    EXPECT_FALSE(handler->Complete);
    EXPECT_EQ(handler->PageCount, 1);
    for (const std::string& page : PdfPages(pdf))
        EXPECT_FALSE(Has(page, "line 1")); // nothing drawn
}

} // namespace

#include "zvPrefs.h"
#include "zvWindowHelpers.h"

namespace {

TEST(PrintStyleSheet, ColourFromThePreferencesOrMonochromeStyles) {
    TLinesReport report;
    report.StyleKind = 0;
    const TPrintStyleSheet colour(report, 96);
    // The expected colours are read from the preferences, so the test does not depend on their
    // default values.
    EXPECT_EQ(colour.ColorOf(ttOrphan), ColorToQColor(Preferences.OrphanColor));
    EXPECT_EQ(colour.ColorOf(ttSigDiff), ColorToQColor(Preferences.TextStyles[2].Foreground));
    EXPECT_EQ(colour.Background(csHasMismatch), ColorToQColor(Preferences.TextStyles[2].Background));
    EXPECT_EQ(colour.Background(csUAdded), ColorToQColor(Preferences.TextStyles[1].Background));
    EXPECT_EQ(colour.Background(csNormal), QColor(Qt::white));
    EXPECT_TRUE(colour.FontOf(csNormal, ttDeleted).strikeOut());

    report.StyleKind = 1;
    const TPrintStyleSheet mono(report, 96);
    // In monochrome each text kind is black, so type styles have to tell them apart: bold, italic
    // and strike-out are checked below, while an older file's text stays plain.
    for (uint8_t kind = 0; kind <= ttGhosted; ++kind)
        EXPECT_EQ(mono.ColorOf(kind), QColor(Qt::black)) << int(kind);
    EXPECT_EQ(mono.Background(csHasMismatch), QColor(Qt::white));
    EXPECT_TRUE(mono.FontOf(csNormal, ttSigDiff).bold());
    EXPECT_TRUE(mono.FontOf(csNormal, ttInsigDiff).italic());
    EXPECT_TRUE(mono.FontOf(csNormal, ttDeleted).strikeOut());
    EXPECT_FALSE(mono.FontOf(csNormal, ttOlder).bold());
    // Header styles use the header font, the footer its own, the rest the body font.
    EXPECT_EQ(mono.FontOf(csPath, 0).family(), mono.FontOf(csHeaderLeft, 0).family());
    // The footer has a font size of its own, so a footer cell must not come out in the size of the
    // body text.
    EXPECT_NE(mono.FontOf(csFooter, 0).pixelSize(), mono.FontOf(csNormal, 0).pixelSize());
}

} // namespace
