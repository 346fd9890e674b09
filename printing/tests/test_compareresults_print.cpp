// The list of compare-contents results printed to a PDF printer, from the
// report and from the results window's "Print Results", read back as text.
#include "dlgCompareResults.h"
#include "dlgComparisonReport.h"
#include "prnPrintHandler.h"
#include "rptCompareResults.h"
#include "rptOutput.h"
#include "zvPdfPages.h"
#include "zvTempFolder.h"

#include <QAction>
#include <QPageSize>
#include <QPrinter>

#include <gtest/gtest.h>

namespace {

// Results of two groups: many matching files and a left-only folder with a file.
void FillResults(TCompareResults& results, int matching) {
    results.Reset();
    results.Caption1 = "CRC Comparison of </data/left> to </data/right>";
    // The folder entry "gone/" is not counted as a file, so 150 matching files give "151 files".
    results.Caption2 = std::to_string(matching + 1) + " files in 2 folders";
    for (int i = 1; i <= matching; ++i)
        results.Groups[rgSame].emplace_back(nullptr, nullptr, "same/file" + std::to_string(i) + ".txt");
    results.Groups[rgLeftOnly].emplace_back(nullptr, nullptr, "gone/");
    results.Groups[rgLeftOnly].emplace_back(nullptr, nullptr, "gone/old.txt");
    results.Single = false;
    results.FirstGroup = rgSame;
    results.LastGroup = rgLeftOnly;
}

std::string AllText(const std::vector<std::string>& pages) {
    std::string text;
    for (const std::string& page : pages)
        text += page;
    return text;
}

class CompareResultsPrintTest : public testing::Test {
protected:
    // The print callbacks, the handler factory and the report printer are globals that outlive a
    // test. Each is put back here so that a replaced print dialog or a dangling capture of this
    // fixture cannot reach the next test.
    void TearDown() override {
        AskPrintJob = savedAsk_;
        ReportDlgPrinting = {};
        PrintHandlerFactory = nullptr;
        SetReportPrinter(nullptr);
    }
    TTempFolder tmp{"zvcrprint"};
    // Built from tmp, so tmp has to be declared before it.
    std::string pdf = tmp / "out.pdf";
    TCompareResults results;
    decltype(AskPrintJob) savedAsk_ = AskPrintJob;
};

TEST_F(CompareResultsPrintTest, TheReportListsEachGroupUnderItsCaptionAcrossPages) {
    FillResults(results, 150);
    TCompareResultsReport report(results);
    // A fixed time keeps the printed date independent of when the test runs.
    report.ProducedUnixTime = 1700000000;
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::Letter));
    printer.setOutputFileName(QString::fromStdString(pdf));
    // Page 1000 lies far beyond the end, so the range covers the whole report.
    PrintReport(report, printer, 1, 1000);
    const auto pages = PdfPages(pdf);
    ASSERT_GE(pages.size(), 2u);
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Has(pages[i], "COMPARE RESULTS"));
        EXPECT_TRUE(Has(pages[i], "Page " + std::to_string(i + 1)));
        EXPECT_TRUE(Has(pages[i], "Zorvane "));
    }
    EXPECT_TRUE(Has(pages[0], "CRC Comparison of </data/left> to </data/right>"));
    EXPECT_TRUE(Has(pages[0], "151 files in 2 folders"));
    EXPECT_TRUE(Has(pages[0], "150 files match exactly"));
    // The first page starts with the group's own caption, so nothing is continued there yet.
    EXPECT_FALSE(Has(pages[0], "(continued)"));
    // A page that begins inside a group repeats its caption.
    EXPECT_TRUE(Has(pages[1], "150 files match exactly (continued)"));
    const std::string all = AllText(pages);
    int seen = 0;
    // Counts the names found at least once in the joined text; 150 means that no row was lost
    // where one page ends and the next begins.
    for (int i = 1; i <= 150; ++i)
        if (Has(all, "same/file" + std::to_string(i) + ".txt\n")) ++seen;
    EXPECT_EQ(seen, 150);
    EXPECT_TRUE(Has(all, "2 folders and files only on left"));
    EXPECT_TRUE(Has(all, "gone/old.txt"));
}

TEST_F(CompareResultsPrintTest, PrintResultsOffersThePagesAndPrintsTheReport) {
    InstallReportDialogPrinting();
    int32_t offered = 0;
    // Stands in for the system's print dialog. It leaves the job untouched, so the defaults of
    // TPrintJob apply: one copy of pages 1 to 2147483647. Sending the output to a PDF file keeps
    // the test away from a real print queue.
    AskPrintJob = [&](QPrinter& printer, int32_t pageCount, TPrintJob&, QWidget*) {
        offered = pageCount;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return true;
    };
    TCompareResultsDlg dlg(nullptr);
    FillResults(dlg.Results, 3);
    dlg.show();
    dlg.PrintAction->trigger();
    const auto pages = PdfPages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    // PrintFromDialog offers KnownPageCount, which is 2147483647 until the handler is complete.
    // Getting 1 proves that the pages were counted before the print dialog was asked.
    EXPECT_EQ(offered, 1);
    for (const char* text : {"COMPARE RESULTS", "CRC Comparison of </data/left> to </data/right>",
                             "4 files in 2 folders", "3 files match exactly", "same/file3.txt",
                             "2 folders and files only on left", "gone/"})
        EXPECT_TRUE(Has(pages[0], text)) << text;

    // Cancelled in the print dialog: nothing is printed.
    ::remove(pdf.c_str());
    // The file of the first job is removed beforehand, so pages found now could only come from a
    // new job. A false answer makes PrintFromDialog return before it stores settings or prints.
    AskPrintJob = [](QPrinter&, int32_t, TPrintJob&, QWidget*) { return false; };
    dlg.PrintAction->trigger();
    EXPECT_TRUE(PdfPages(pdf).empty());
}

} // namespace
