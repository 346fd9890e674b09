// The kit's windows and printing without a host: the progress dialog, the
// about box and a long report printed to PDF.
#include "dlgAbout.h"
#include "dlgProgress.h"
#include "zvExceptions.h"
#include "zvPdfPages.h"
#include "zvPluginViewer.h"
#include "zvReportPrint.h"
#include "zvTempFolder.h"

#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

TEST(KitReportPrint, LongReportPrintsEveryPageWithItsHeadingInOrder) {
    TTempFolder temp{"zv-kit-print"};
    TZVReport r;
    r.Title = "Kit report";
    TReportFont body;
    body.Name = "DejaVu Sans Mono";
    body.Height = -10;
    TReportFont heading = body;
    heading.Height = -14;
    heading.Bold = true;
    r.Fonts = {body, heading};
    r.FooterHeight = 25;
    // Heading and footer carry the page number, which lets the loop below look for exactly the
    // texts that belong to page p + 1.
    r.OnHeading = [](TZVReport& rep) { rep.WriteRow(2, "Kit Heading " + std::to_string(rep.CurrentPage())); };
    r.OnFooter = [](TZVReport& rep) { rep.WriteRow(1, "Kit Footer " + std::to_string(rep.CurrentPage())); };
    r.BeginReport();
    r.DefineLayout(3, "L100|L*");
    // The rows are numbered from 0, so their order and completeness can be read back from the PDF
    // text.
    for (int i = 0; i < 250; ++i)
        r.WriteRow(3, "row~Line " + std::to_string(i));
    const std::string pageFile = r.PageFileName();

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string pdf = temp / "report.pdf";
    printer.setOutputFileName(QString::fromStdString(pdf));
    ASSERT_TRUE(PrintReport(r, printer, false, nullptr));
    const auto pages = PdfPages(pdf);
    ASSERT_EQ(static_cast<int>(pages.size()), r.PageCount());
    // At least three pages, so that there is a page with neighbours on both sides as well as a
    // first and a last one.
    ASSERT_GE(pages.size(), 3u);
    int next = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
        const std::string& text = pages[p];
        const size_t head = text.find("Kit Heading " + std::to_string(p + 1));
        const size_t foot = text.find("Kit Footer " + std::to_string(p + 1));
        ASSERT_NE(head, std::string::npos) << text;
        ASSERT_NE(foot, std::string::npos) << text;
        // Starting at the heading and moving forward with each hit means that a row printed above
        // the heading, or before its predecessor, is not found.
        size_t at = head;
        for (;; ++next) {
            const size_t line = text.find("Line " + std::to_string(next) + "\n", at);
            // The next row is not on this page, so the search goes on with the next one. A lost or
            // misplaced row would stop the count for good and leave it below 250.
            if (line == std::string::npos) break;
            EXPECT_LT(line, foot);
            at = line;
        }
    }
    EXPECT_EQ(next, 250); // every row, in order
    // A range prints only those pages.
    const std::string part = temp / "part.pdf";
    printer.setOutputFileName(QString::fromStdString(part));
    PrintReportPages(r, printer, 2, 2);
    const auto two = PdfPages(part);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_NE(two[0].find("Kit Heading 2"), std::string::npos);
    // The page file outlasts both print runs, so a report can be printed again while it exists.
    EXPECT_TRUE(std::filesystem::exists(pageFile));
}

// The output folder does not exist, so the printer cannot begin; the failure has to come out as an
// exception instead of passing for a finished print.
TEST(KitReportPrint, PrinterFailureIsReportedOnce) {
    TZVReport r;
    r.Fonts = {TReportFont{}};
    r.BeginReport();
    r.WriteRow(1, "x");
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName("/nonexistent-folder/report.pdf");
    EXPECT_THROW(PrintReportPages(r, printer, 1, 1), EZVException);
}

// Covers both sides of the delay: a job that ends before the timer fires and one that outlives it.
TEST(KitProgress, DialogAppearsForLongJobsAndCancels) {
    QWidget viewer;
    viewer.show();
    {
        // The block destroys this progress before the next one starts on the same viewer. Its
        // destructor enables the viewer, which would otherwise undo the second job's disabling.
        TViewProgress quick(&viewer);
        quick.Start("Quick", 10, 0);
        EXPECT_FALSE(viewer.isEnabled());
        quick.SetValue(10);
        quick.Finish();
        EXPECT_TRUE(viewer.isEnabled());
        ASSERT_NE(quick.Dialog(), nullptr);
        EXPECT_FALSE(quick.Dialog()->isVisible()); // done before the box was due
    }
    TViewProgress p(&viewer);
    p.Start("Aligning Bytes", 100, 0);
    p.SetDescription("Comparing");
    // Waiting runs the event loop, without which the delay timer could not fire. The box must not
    // be expected at once after Start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.Dialog()->isVisible(); }));
    // The pointer stays usable after Finish, which only closes the box; the box is deleted
    // together with p.
    TProgressDlg* dlg = p.Dialog();
    EXPECT_EQ(dlg->windowTitle(), "Aligning Bytes");
    EXPECT_EQ(dlg->Description->text(), "Comparing");
    p.SetValue(40);
    // 40 of 100 steps give 40 percent; totals other than 100 would be scaled first.
    EXPECT_EQ(dlg->ProgressBar->value(), 40);
    EXPECT_TRUE(dlg->CancelBtn->isEnabled());
    // The click takes the whole path from the button through the dialog's lambda to the job's
    // cancelled state.
    QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
    EXPECT_TRUE(p.IsCancelled());
    p.Finish();
    // Finish fills the bar even for a cancelled job.
    EXPECT_EQ(dlg->ProgressBar->value(), 100);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(viewer.isEnabled());
}

TEST(KitDialogs, AboutBoxAndExceptionReport) {
    // The box is built but not run, since exec would wait for a user. The labels are found by
    // their object names, so renaming those breaks this test.
    TAboutDlg about(nullptr, "Nibblet", "2.5", "Tresswick Software");
    EXPECT_EQ(about.windowTitle(), "About Nibblet");
    EXPECT_EQ(about.findChild<QLabel*>("ProductName")->text(), "Nibblet");
    EXPECT_EQ(about.findChild<QLabel*>("Version")->text(), "Version 2.5");

    // An ordinary exception is reported by its message alone, while a system error gets a first
    // line naming the module.
    EXPECT_EQ(FormatExceptionReport(std::runtime_error("plain")), "plain");
    const std::string sys =
        FormatExceptionReport(std::system_error(std::make_error_code(std::errc::io_error), "read"));
    // The module's name and four-part version, then the message.
    EXPECT_NE(sys.find(" v0.0.0.0\n"), std::string::npos) << sys;
    EXPECT_NE(sys.find("read"), std::string::npos) << sys;
}

} // namespace
