// The report dialogs' printer buttons offscreen: page set-up, preview and
// printing to a PDF printer, read back as text.
#include "../../operations/tests/op_fixture.h"
#include "dlgComparisonReport.h"
#include "prnPageSetup.h"
#include "prnPreview.h"
#include "prnPrintHandler.h"
#include "rptDirComp.h"
#include "rptFileDiff.h"
#include "rptFilePairs.h"
#include "rptOutput.h"
#include "zvDraw.h"
#include "zvGlyphs.h"
#include "zvPdfPages.h"
#include "zvReportGlyphs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestShots.h"

#include <QApplication>
#include <QPainter>
#include <QAction>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

// Runs act on the next modal dialog of type T once it shows.
template <class T>
void WhenModal(std::function<void(T&)> act) {
    // The timer has to be started before the click that opens the dialog, because that click
    // returns only once the modal dialog is closed. Until then the dialog's own event loop
    // delivers the timeouts, and that is where act runs.
    auto* timer = new QTimer(qApp);
    // timer and act are captured by value, since WhenModal has long returned when the first
    // timeout comes.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        // With no modal widget, or one of another type, the cast gives null and the timer simply
        // tries again 10 ms later.
        auto* dlg = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!dlg) return;
        // The timer is stopped before act runs: act may start another modal loop, in which a live
        // timer would fire again and call act a second time. It is deleted later because its own
        // signal is still being handled here.
        timer->stop();
        timer->deleteLater();
        act(*dlg);
    });
    timer->start(10);
}

// Prints to a PDF file instead of asking; remembers what it was offered.
struct TPdfJob {
    // Read when the hook is called, not when it is installed, so a test can redirect the output
    // after SetUp.
    std::string Pdf;
    bool Landscape = false;
    int Asked = 0;
    int32_t OfferedPages = 0;
    // The hook keeps a pointer to this object, so the job must stay where it is while printing can
    // happen. Returning true lets the print job go on with the printer as changed here.
    void Install() {
        AskPrintJob = [this](QPrinter& printer, int32_t pageCount, TPrintJob&, QWidget*) {
            ++Asked;
            OfferedPages = pageCount;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(Pdf));
            if (Landscape) printer.setPageOrientation(QPageLayout::Landscape);
            return true;
        };
    }
};

// Prints a file report on two three-line files that differ in their second line. SetUp wires the
// report dialog to the real printing code but lets TPdfJob answer the print question, so a click
// on a button runs the whole way to a PDF with nobody at the screen.
class ReportDlgPrintTest : public testing::Test {
protected:
    void SetUp() override {
        std::ofstream(tmp / "a.txt") << "alpha\nbravo\ncharlie\n";
        std::ofstream(tmp / "b.txt") << "alpha\nBRAVO CHANGED\ncharlie\n";
        // The files are compared only when the report asks for its content, so a test may still
        // exchange the provider after SetUp.
        report.ComparisonProvider = [this](TFileComparisonReport& r) {
            AddFilePairToReport(r, tmp / "a.txt", tmp / "b.txt", "a.txt", "b.txt");
        };
        report.Title = u"DIALOG PRINT";
        report.OutputKind = okPrinter;
        report.SetLayout(flOverUnder);
        InstallReportDialogPrinting();
        job.Install();
    }
    // The hooks and the report printer are global, so they are taken back here; otherwise the next
    // test would start with the printer of this one.
    void TearDown() override {
        ReportDlgPrinting = {};
        PrintHandlerFactory = nullptr;
        SetReportPrinter(nullptr);
    }
    // Joins the text of all pages, so a check does not depend on where the page breaks fall. The
    // PDF is read anew at each call.
    std::string AllText() {
        std::string text;
        for (const std::string& page : PdfPages(job.Pdf))
            text += page;
        return text;
    }

    // The order of these members matters: job builds its path from tmp, and installed refers to
    // boxes, so each must be declared after what it uses.
    TTempFolder tmp{"zvprndlg"};
    TTestBoxes boxes;
    TTestBoxesInstalled installed{boxes};
    TFileComparisonReport report;
    TPdfJob job{tmp / "out.pdf"};
};

TEST_F(ReportDlgPrintTest, PrintWritesThePagesAndKeepsTheChosenPrinter) {
    TFCReportDlg dlg(report, nullptr);
    dlg.show();
    ASSERT_TRUE(dlg.PrintBtn->isVisible());
    ASSERT_TRUE(dlg.PrintBtn->isEnabled());
    // The hook turns the printer only after the pages were counted, so the orientation of 1
    // checked at the end shows that the report took over the printer as the hook left it.
    job.Landscape = true;
    dlg.PrintBtn->click();
    EXPECT_EQ(job.Asked, 1);
    // The pages were counted on the worker thread before the print dialog.
    EXPECT_EQ(job.OfferedPages, 1);
    // A finished print job closes the dialog, unlike a failed one or a preview that is merely
    // closed.
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(boxes.errors.empty());
    const std::string text = AllText();
    EXPECT_TRUE(Has(text, "DIALOG PRINT")) << text;
    EXPECT_TRUE(Has(text, "BRAVO CHANGED")) << text;
    EXPECT_TRUE(Has(text, "Page 1")) << text;
    // The file report keeps the printer chosen for the job.
    EXPECT_EQ(report.Orientation, 1);
}

TEST_F(ReportDlgPrintTest, PreviewShowsThePagesAndItsPrintPrints) {
    TFCReportDlg dlg(report, nullptr);
    dlg.show();
    QString shown;
    // Capturing shown by reference works because the click below does not return before the
    // preview is gone.
    WhenModal<TPreviewFrm>([&](TPreviewFrm& preview) {
        shown = preview.PageText();
        // Printing from the preview goes through the same hook as the Print button, so it counts
        // as one question, and it closes the report dialog as well.
        preview.PrintAction->trigger();
    });
    dlg.PreviewBtn->click();
    EXPECT_EQ(shown, "Page 1 of 1");
    EXPECT_EQ(job.Asked, 1);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(Has(AllText(), "BRAVO CHANGED"));

    // Closing the preview prints nothing and keeps the dialog.
    std::filesystem::remove(job.Pdf);
    TFCReportDlg again(report, nullptr);
    again.show();
    WhenModal<TPreviewFrm>([](TPreviewFrm& preview) { preview.CloseAction->trigger(); });
    again.PreviewBtn->click();
    // The counter still holds the 1 from the first half of the test; a job started by the second
    // preview would have made it 2.
    EXPECT_EQ(job.Asked, 1);
    EXPECT_TRUE(again.isVisible());
    EXPECT_FALSE(std::filesystem::exists(job.Pdf));
}

// The settings file of a first run holds no preview placement; a damaged one
// holds something else there. Either way the preview opens where it would.
TEST_F(ReportDlgPrintTest, PreviewOpensWithoutAStoredPlacementOrWithAnUnreadableOne) {
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "no placement" : "a number for a placement");
        // Each pass has its own file, ZV2-0.xml and ZV2-1.xml, because a closing preview stores
        // its placement and the second pass must not find the one from the first.
        InitGlobalSettings(ssXML, tmp / ("ZV2-" + std::to_string(pass) + ".xml"));
        if (pass == 1) {
            TSettingsKeyGuard key(*GlobalSettings, "\\Reports");
            GlobalSettings->WriteInteger("PreviewPos", 12);
        }
        TFCReportDlg dlg(report, nullptr);
        dlg.show();
        QString shown;
        bool letter = false;
        WhenModal<TPreviewFrm>([&](TPreviewFrm& preview) {
            shown = preview.PageText();
            // Taken while the preview is open, which is when the report is laid out for the page
            // being shown.
            letter = report.NoPrinter;
            KeepShot(&preview, "print-preview");
            preview.CloseAction->trigger();
        });
        dlg.PreviewBtn->click();
        EXPECT_EQ(shown, "Page 1 of 1");
        // Without a print queue the page is a 96-dpi Letter page.
        if (!HavePrinter()) EXPECT_TRUE(letter);
        EXPECT_TRUE(boxes.errors.empty()) << (boxes.errors.empty() ? "" : boxes.errors[0].text);
        EXPECT_TRUE(dlg.isVisible());
        FreeGlobalSettings();
    }
}

TEST_F(ReportDlgPrintTest, PageSetupChangesTheMarginsOnlyWhenConfirmed) {
    TFCReportDlg dlg(report, nullptr);
    dlg.show();
    const double before = report.LeftMargin;
    WhenModal<TPageSetupDlg>([](TPageSetupDlg& setup) {
        // Both texts mean two inches, as 50.8 mm / 25.4 = 2, so the test works whichever unit the
        // dialog uses.
        setup.LeftEdit->setText(setup.Metric ? "50.8" : "2");
        setup.CancelButton->click();
    });
    dlg.PageSetupBtn->click();
    // Cancelling must leave the very same number, hence the exact comparison. The confirmed value
    // below may have gone through a conversion from millimetres and gets a small tolerance.
    EXPECT_DOUBLE_EQ(report.LeftMargin, before);
    WhenModal<TPageSetupDlg>([](TPageSetupDlg& setup) {
        setup.LeftEdit->setText(setup.Metric ? "50.8" : "2");
        setup.OkButton->click();
    });
    dlg.PageSetupBtn->click();
    EXPECT_NEAR(report.LeftMargin, 2.0, 1e-9);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(ReportDlgPrintTest, APrinterErrorIsShownAndTheDialogStaysOpen) {
    // A PDF cannot be written below a regular file, whoever runs the test.
    job.Pdf = (std::filesystem::path(tmp / "a.txt") / "out.pdf").string();
    TFCReportDlg dlg(report, nullptr);
    dlg.show();
    dlg.PrintBtn->click();
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_TRUE(dlg.isVisible());
    // The dialog must also be usable again, since the second half clicks the same button.
    EXPECT_TRUE(dlg.isEnabled());

    // A comparison that fails while the pages are counted is shown the same way.
    report.ComparisonProvider = [this](TFileComparisonReport& r) {
        AddFilePairToReport(r, tmp / "none1.txt", tmp / "none2.txt", "none1.txt", "none2.txt");
    };
    // The first click already made the comparison with the old provider; this has the report ask
    // the new one.
    report.ContentChanged();
    // The path is valid again, so the second error can come only from the comparison.
    job.Pdf = tmp / "out.pdf";
    dlg.PrintBtn->click();
    EXPECT_EQ(boxes.errors.size(), 2u);
    // The failing comparison ends the job before the print question, so the hook was called for
    // the first click alone.
    EXPECT_EQ(job.Asked, 1);
    EXPECT_TRUE(dlg.isVisible());
}

// Does the same for the folder report, on a session that the base fixture compares from the two
// trees built here. Settings are opened by the test that needs them.
class DCReportDlgPrintTest : public optest::TOpFixture {
protected:
    // The trees give a file present on both sides, one on the left only, and a folder on both
    // sides, whose row therefore has a picture on each side.
    void BuildTrees() override {
        using optest::WriteFile;
        WriteFile(left() / "same.txt", 3);
        WriteFile(right() / "same.txt", 3);
        WriteFile(left() / "only-left.txt", 4);
        WriteFile(left() / "sub" / "in.txt", 4);
        WriteFile(right() / "sub" / "in.txt", 4);
    }
    void SetUp() override {
        TOpFixture::SetUp();
        SetMessageBoxPresenter(&boxes);
        InstallReportDialogPrinting();
        job.Pdf = (dir_ / "out.pdf").string();
        job.Install();
    }
    void TearDown() override {
        ReportDlgPrinting = {};
        PrintHandlerFactory = nullptr;
        SetReportPrinter(nullptr);
        // The presenter is a pointer to the member boxes and must be withdrawn before that is
        // destroyed.
        SetMessageBoxPresenter(nullptr);
        TOpFixture::TearDown();
    }
    TTestBoxes boxes;
    TPdfJob job;
};

TEST_F(DCReportDlgPrintTest, PreviewOpensFromTheFolderReportOnAFirstRunsSettings) {
    InitGlobalSettings(ssXML, dir_ / "ZV2.xml");
    TDirectoryComparisonReport r(session->Root.get(), session->DisplayCriteria.get());
    r.SetDisplayFilter(0);
    TDCReportDlg dlg(r, nullptr);
    dlg.show();
    QString shown;
    WhenModal<TPreviewFrm>([&](TPreviewFrm& preview) {
        shown = preview.PageText();
        preview.CloseAction->trigger();
    });
    dlg.PreviewBtn->click();
    EXPECT_EQ(shown, "Page 1 of 1");
    EXPECT_TRUE(boxes.errors.empty());
    // Its place is kept for the next time.
    {
        // The test itself never writes this value, so it was stored by the preview that has just
        // closed.
        TSettingsKeyGuard key(*GlobalSettings, "\\Reports");
        EXPECT_TRUE(GlobalSettings->ValueExists("PreviewPos"));
    }
    FreeGlobalSettings();
}

TEST_F(DCReportDlgPrintTest, PrintWritesTheFolderReportForThisJobOnly) {
    TDirectoryComparisonReport r(session->Root.get(), session->DisplayCriteria.get());
    r.OutputKind = okPrinter;
    r.SetDisplayFilter(0);
    TDCReportDlg dlg(r, nullptr);
    dlg.show();
    job.Landscape = true;
    dlg.PrintBtn->click();
    EXPECT_TRUE(boxes.errors.empty());
    EXPECT_FALSE(dlg.isVisible());
    std::string text;
    for (const std::string& page : PdfPages(job.Pdf))
        text += page;
    EXPECT_TRUE(Has(text, "only-left.txt")) << text;
    EXPECT_TRUE(Has(text, "same.txt")) << text;
    // The folder report keeps its printer only for the one job.
    EXPECT_EQ(r.Orientation, 0);
}

// Pixels of the page in the colour the folder picture shows most.
int GlyphColourPixels(TDirectoryComparisonReport& r, int glyph) {
    // Only fully opaque pixels are counted, since a translucent one would blend with the white
    // page and not turn up there in its own colour.
    std::map<QRgb, int> colours;
    const QImage picture = FolderGlyphImage(glyph).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) == 0xFF) ++colours[picture.pixel(x, y)];
    // Starts at 0, which no opaque pixel can have, so its count is 0 and the first colour wins
    // against it. With counts of 30 and 50, face goes from 0 to the first colour and then to the
    // second.
    QRgb face = 0;
    for (auto [colour, count] : colours)
        if (count > colours[face]) face = colour;
    // The function is called twice on one report; without this the second call could reuse the
    // layout made before the pictures were installed.
    r.ContentChanged();
    r.OutputKind = okPrinter;
    r.Prepare();
    auto* handler = dynamic_cast<TPrintHandler*>(r.Handler.get());
    QImage page(handler->PhysicalWidth, handler->PhysicalHeight, QImage::Format_ARGB32);
    page.fill(Qt::white);
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&page);
        handler->RenderPage(1, &painter);
    }
    int found = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (page.pixel(x, y) == face) ++found;
    return found;
}

TEST_F(DCReportDlgPrintTest, PrintedFolderRowsShowTheFolderPicture) {
    TEntryCompare* sub = nullptr;
    for (int32_t i = 0; i < session->Root->GetChildCount(); ++i)
        if (session->Root->GetChild(i)->GetName() == "sub") sub = session->Root->GetChild(i);
    ASSERT_NE(sub, nullptr);
    InstallPrintHandler();
    SetReportPrinter(nullptr);
    TDirectoryComparisonReport r(session->Root.get(), session->DisplayCriteria.get());
    r.SetDisplayFilter(0);
    const int glyph = FolderGlyphIndex(sub, 1);
    EXPECT_EQ(GlyphColourPixels(r, glyph), 0); // no pictures without the listing's glyphs
    InstallReportGlyphs();
    // The count of 0 above also shows that text and lines do not use this colour, so what is found
    // now comes from the picture.
    const int drawn = GlyphColourPixels(r, glyph);
    // TearDown does not reset these two hooks, so the test does it itself.
    FolderGlyphChooser = nullptr;
    FolderGlyphPixels = nullptr;
    // Both sides of the folder row show it.
    EXPECT_GE(drawn, 2 * 20);
}

} // namespace
