// The two report dialogs offscreen: their controls against the report's
// options both ways, a report written to a file, and a file that cannot be
// written (the error is shown, nothing is written and the dialog stays open).
#include "../../operations/tests/op_fixture.h"
#include "dlgComparisonReport.h"
#include "rptDirComp.h"
#include "rptFileDiff.h"
#include "rptFilePairs.h"
#include "zvReportClipboard.h"
#include "rptOutput.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

using namespace optest;

// Binary mode keeps the line endings as they were written.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- File differences report ------------------------------------------------------------------

class FCReportDlgTest : public testing::Test {
protected:
    // The two files differ only in their second line, "two" against "2", so a report has one
    // change with equal lines around it.
    void SetUp() override {
        std::ofstream(tmp / "a.txt") << "one\ntwo\nthree\n";
        std::ofstream(tmp / "b.txt") << "one\n2\nthree\n";
        // The provider compares the files when the report asks for content, so a test can set
        // options, or replace the provider, before anything is read.
        report.ComparisonProvider = [this](TFileComparisonReport& r) {
            AddFilePairToReport(r, tmp / "a.txt", tmp / "b.txt", "a.txt", "b.txt");
        };
    }

    TTempFolder tmp{"zvrptdlg"};
    TTestBoxes boxes;
    // Declared after boxes because it refers to them; members are destroyed in reverse order, so
    // it goes first.
    TTestBoxesInstalled installed{boxes};
    TFileComparisonReport report;
};

// One user action on the dialog and the check of what it left in the report.
struct TFCControlCase {
    const char* name;
    std::function<void(TFCReportDlg&)> act;
    std::function<void(const TFileComparisonReport&)> expect;
};

TEST_F(FCReportDlgTest, ControlsWriteTheOptions) {
    const TFCControlCase cases[] = {
        {"over-under", [](TFCReportDlg& d) { d.PickLayout->setCurrentRow(0); },
         [](const TFileComparisonReport& r) { EXPECT_EQ(r.LayoutKind, flOverUnder); }},
        {"side by side without numbers",
         [](TFCReportDlg& d) {
             // The same row stands for side by side with and without numbers; the check box
             // decides between flSideBySide and flSideBySideNumbered.
             d.PickLayout->setCurrentRow(1);
             d.IncLineNums->setChecked(false);
         },
         [](const TFileComparisonReport& r) { EXPECT_EQ(r.LayoutKind, flSideBySide); }},
        {"composite", [](TFCReportDlg& d) { d.PickLayout->setCurrentRow(2); },
         [](const TFileComparisonReport& r) { EXPECT_EQ(r.LayoutKind, flComposite); }},
        {"unified patch",
         [](TFCReportDlg& d) {
             d.PickLayout->setCurrentRow(3);
             // The list counts from 0 and the patch styles from 1, so index 2 is psUnified.
             d.PickPatch->setCurrentIndex(2);
         },
         [](const TFileComparisonReport& r) {
             EXPECT_EQ(r.LayoutKind, flPatch);
             EXPECT_EQ(r.PatchStyle, psUnified);
         }},
        {"csv statistics",
         [](TFCReportDlg& d) {
             d.PickLayout->setCurrentRow(4);
             d.TabularStats->click();
         },
         [](const TFileComparisonReport& r) {
             EXPECT_EQ(r.LayoutKind, flStatistics);
             EXPECT_EQ(r.StatsStyle, ssCSV);
         }},
        {"xml", [](TFCReportDlg& d) { d.PickLayout->setCurrentRow(5); },
         [](const TFileComparisonReport& r) { EXPECT_EQ(r.LayoutKind, flXML); }},
        {"differences with context", [](TFCReportDlg& d) { d.PickFilter->setCurrentIndex(2); },
         [](const TFileComparisonReport& r) { EXPECT_EQ(r.LineFilter, lfDifferencesWithContext); }},
        {"ignore unimportant", [](TFCReportDlg& d) { d.IgnoreUnimportantEdit->click(); },
         [](const TFileComparisonReport& r) { EXPECT_TRUE(r.IgnoreUnimportant); }},
        {"html custom style sheet",
         [](TFCReportDlg& d) {
             d.ToHTML->click();
             d.HTMLStyleEdit->setCurrentIndex(2);
             // Style 2 is the one that uses a style sheet address, so the address is set together
             // with it.
             d.StyleURLEdit->setText("http://x/s.css");
             d.HTMLWrapEdit->setChecked(false);
         },
         [](const TFileComparisonReport& r) {
             EXPECT_EQ(r.OutputKind, okHTML);
             EXPECT_EQ(r.StyleKind, 2);
             EXPECT_EQ(r.StyleURL, "http://x/s.css");
             EXPECT_FALSE(r.HTMLWrap);
         }},
        {"printer monochrome, wrap characters",
         [](TFCReportDlg& d) {
             d.ToPrinter->click();
             d.PrintStyleEdit->setCurrentIndex(1);
             d.WrapButtons[2]->click();
         },
         [](const TFileComparisonReport& r) {
             EXPECT_EQ(r.OutputKind, okPrinter);
             EXPECT_EQ(r.StyleKind, 1);
             EXPECT_EQ(r.WrapMode, 2);
         }},
        {"plain text with a title",
         [](TFCReportDlg& d) {
             d.ToPlainText->click();
             // The accented letter and the markup characters must reach the UTF-16 title as typed,
             // with no escaping at this stage.
             d.TitleEdit->setText(QString::fromUtf8("Café <b>"));
         },
         [](const TFileComparisonReport& r) {
             EXPECT_EQ(r.OutputKind, okPlainText);
             EXPECT_EQ(r.Title, u"Café <b>");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh report and dialog for each case, so that no option carries over from the case
        // before.
        TFileComparisonReport fresh;
        TFCReportDlg dlg(fresh, nullptr);
        c.act(dlg);
        // No button has been pressed to accept the dialog: the controls write to the report as
        // soon as they change.
        c.expect(fresh);
    }
}

// One full set of options, put into a report, shown by the dialog and read back.
struct TFCOptions {
    uint8_t layout;
    int32_t patch, stats;
    uint16_t filter, custom;
    uint8_t output, style, wrap;
    bool ignore;
};

TEST_F(FCReportDlgTest, OptionsFillTheControlsAndComeBackUnchanged) {
    // The last row has a custom line filter, 0x0006, which matches none of the four standard
    // entries and so needs an entry of its own in the list.
    const TFCOptions table[] = {
        {flOverUnder, psClassic, ssDescriptive, lfAllLines, 0, okPrinter, 0, 0, false},
        {flSideBySide, psNormal, ssDescriptive, lfJustDifferences, 0, okHTML, 2, 1, true},
        {flSideBySideNumbered, psContext, ssCSV, lfJustMatching, 0, okPlainText, 1, 2, false},
        {flPatch, psUnified, ssDescriptive, lfDifferencesWithContext, 0, okHTML, 1, 0, false},
        {flStatistics, psClassic, ssCSV, lfAllLines, 0, okPlainText, 0, 1, false},
        {flXML, psClassic, ssDescriptive, 0x0006, 0x0006, okPlainText, 0, 0, true},
    };
    for (const TFCOptions& o : table) {
        SCOPED_TRACE(int(o.layout));
        TFileComparisonReport r;
        r.LayoutKind = o.layout;
        r.PatchStyle = o.patch;
        r.StatsStyle = o.stats;
        r.LineFilter = o.filter;
        r.CustomLineFilter = o.custom;
        r.OutputKind = o.output;
        r.StyleKind = o.style;
        r.WrapMode = o.wrap;
        r.IgnoreUnimportant = o.ignore;
        r.Title = u"T";
        TFCReportDlg dlg(r, nullptr);
        // The numbers box is cleared only for flSideBySide; the other layouts show it ticked,
        // though they have no choice to make.
        EXPECT_EQ(dlg.IncLineNums->isChecked(), o.layout != flSideBySide);
        EXPECT_EQ(dlg.PickPatch->currentIndex(), o.patch - 1);
        EXPECT_EQ(dlg.TabularStats->isChecked(), o.stats == ssCSV);
        EXPECT_EQ(dlg.IgnoreUnimportantEdit->isEnabled(), o.layout != flStatistics);
        // This relies on the order of the layout constants: the print style can be chosen only for
        // those up to flComposite.
        EXPECT_EQ(dlg.PrintStyleEdit->isEnabled(), o.layout <= flComposite);
        // A custom filter adds a fifth entry to the four standard ones.
        EXPECT_EQ(dlg.PickFilter->count(), o.custom ? 5 : 4);
        EXPECT_EQ(dlg.PickFilter->currentText().toStdString(), LineFilterText(o.filter));
        EXPECT_EQ(dlg.TitleEdit->text(), "T");
        // Runs the handler that copies the controls to the report although no control was touched,
        // so a control filled wrongly would now change an option.
        dlg.BtnClick();
        EXPECT_EQ(r.LayoutKind, o.layout);
        EXPECT_EQ(r.PatchStyle, o.patch);
        EXPECT_EQ(r.StatsStyle, o.stats);
        EXPECT_EQ(r.LineFilter, o.filter);
        EXPECT_EQ(r.OutputKind, o.output);
        // Style 2 does not exist for the printer, so that pair would be expected back as 0. The
        // other outputs keep all three styles.
        EXPECT_EQ(r.StyleKind, o.output == okPrinter && o.style == 2 ? 0 : o.style);
        EXPECT_EQ(r.WrapMode, o.wrap);
        EXPECT_EQ(r.IgnoreUnimportant, o.ignore);
        EXPECT_EQ(r.Title, u"T");
        // The dialog is not shown in this test, so isVisible would be false for all the buttons;
        // isHidden tells which ones were hidden explicitly.
        EXPECT_EQ(dlg.ViewBtn->isHidden(), o.output != okHTML);
        EXPECT_EQ(dlg.SaveAsBtn->isHidden(), o.output == okPrinter);
        EXPECT_EQ(dlg.PrintBtn->isHidden(), o.output != okPrinter);
    }
}

TEST_F(FCReportDlgTest, JustSelectionOnlyWithASelection) {
    {
        // The dialog looks at the selection when it is built, so the case without one gets its own
        // dialog, gone before the ranges are set.
        TFCReportDlg dlg(report, nullptr);
        EXPECT_FALSE(dlg.PrintSelection->isEnabled());
    }
    report.SelectionRanges = {{1, 1}};
    TFCReportDlg dlg(report, nullptr);
    // An assertion that stops the test, since a click on a disabled button does nothing and the
    // next check would mislead.
    ASSERT_TRUE(dlg.PrintSelection->isEnabled());
    dlg.PrintSelection->click();
    EXPECT_TRUE(report.JustSelection);
}

TEST_F(FCReportDlgTest, SaveChoiceFollowsOutputAndLayout) {
    // HTML output decides the name whatever the layout is. For plain text the layout decides, and
    // ssCSV counts only for statistics: a patch with ssCSV is still offered as Report.txt.
    struct {
        uint8_t output, layout;
        int32_t stats;
        const char* name;
    } const table[] = {
        {okHTML, flXML, ssCSV, "Report.html"},
        {okPlainText, flXML, ssCSV, "Report.xml"},
        {okPlainText, flStatistics, ssCSV, "Report.csv"},
        {okPlainText, flStatistics, ssDescriptive, "Report.txt"},
        {okPlainText, flPatch, ssCSV, "Report.txt"},
    };
    for (const auto& c : table) {
        // All three fields are set in each round, so the shared report carries nothing over.
        report.OutputKind = c.output;
        report.LayoutKind = c.layout;
        report.StatsStyle = c.stats;
        TFCReportDlg dlg(report, nullptr);
        EXPECT_EQ(dlg.SaveChoice().DefaultName.toStdString(), c.name);
    }
}

TEST_F(FCReportDlgTest, SaveAsWritesTheFileAndCloses) {
    report.OutputKind = okPlainText;
    report.LayoutKind = flPatch;
    report.PatchStyle = psUnified;
    TFCReportDlg dlg(report, nullptr);
    const std::string out = tmp / "out.patch";
    TReportSaveChoice offered;
    // Stands in for the save dialog: it keeps what was offered and answers with a path whose
    // extension differs from the offered "txt".
    dlg.AskFileName = [&](const TReportSaveChoice& c) {
        offered = c;
        return out;
    };
    dlg.show();
    dlg.SaveAsBtn->click();
    EXPECT_EQ(offered.DefaultExt, "txt");
    EXPECT_EQ(boxes.errors.size(), 0u);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const std::string text = ReadAll(out);
    // In a unified patch the changed line shows as "-two" followed by "+2".
    EXPECT_NE(text.find("-two"), std::string::npos) << text;
    EXPECT_NE(text.find("+2"), std::string::npos) << text;
}

TEST_F(FCReportDlgTest, AnOutputErrorIsShownAndTheDialogStaysOpen) {
    report.OutputKind = okHTML;
    TFCReportDlg dlg(report, nullptr);
    // A folder cannot be made below a regular file, whoever runs the test.
    const std::string out = tmp / "a.txt/sub/r.html";
    dlg.AskFileName = [&](const TReportSaveChoice&) { return out; };
    dlg.show();
    // SaveAs is called directly here, to see its result as well as its effect on the dialog.
    EXPECT_FALSE(dlg.SaveAs());
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_FALSE(boxes.errors[0].text.empty());
    EXPECT_TRUE(dlg.isVisible());
    // Staying visible is not enough: a dialog left disabled after the failed write could not be
    // used to try again.
    EXPECT_TRUE(dlg.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(out));

    // A provider that fails (a file that cannot be read) is shown the same way.
    report.ComparisonProvider = [this](TFileComparisonReport& r) {
        AddFilePairToReport(r, tmp / "none1.txt", tmp / "none2.txt", "none1.txt", "none2.txt");
    };
    // Called after the provider is replaced, so that the next save asks the new provider and does
    // not work from earlier content.
    report.ContentChanged();
    dlg.AskFileName = [&](const TReportSaveChoice&) { return tmp / "ok.html"; };
    EXPECT_FALSE(dlg.SaveAs());
    // The count runs on through the test: one error from the output file and now one from the
    // input files.
    EXPECT_EQ(boxes.errors.size(), 2u);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(std::filesystem::exists(tmp / "ok.html"));

    // A cancelled save dialog writes nothing and says nothing.
    dlg.AskFileName = [](const TReportSaveChoice&) { return std::string(); };
    EXPECT_FALSE(dlg.SaveAs());
    EXPECT_EQ(boxes.errors.size(), 2u);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(FCReportDlgTest, CopyPutsHtmlAndTextOnTheClipboard) {
    report.OutputKind = okHTML;
    TFCReportDlg dlg(report, nullptr);
    dlg.show();
    // Copying accepts and closes the dialog just as saving does.
    dlg.CopyBtn->click();
    EXPECT_FALSE(dlg.isVisible());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("text/html"));
    // The word "three" is on an unchanged line of both files, so it shows that the text form holds
    // the report's content.
    EXPECT_TRUE(data->text().contains("three"));
}

TEST_F(FCReportDlgTest, ViewInBrowserOpensThePageAndKeepsTheDialog) {
    report.OutputKind = okHTML;
    std::string opened;
    // BrowserOpener is global. It is replaced so that no real browser starts, and put back at the
    // end because the replacement refers to a local variable.
    const auto desktopOpener = BrowserOpener;
    BrowserOpener = [&](const std::string& path) { opened = path; };
    TFCReportDlg dlg(report, nullptr);
    dlg.show();
    ASSERT_TRUE(dlg.ViewBtn->isVisible());
    dlg.ViewBtn->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(boxes.errors.size(), 0u);
    ASSERT_FALSE(opened.empty());
    // The page has to be read before DeleteTempReport removes it.
    EXPECT_NE(ReadAll(opened).find("three"), std::string::npos);
    DeleteTempReport();
    BrowserOpener = desktopOpener;
}

// ---- Stored options ---------------------------------------------------------------------------

class ReportSettingsTest : public testing::Test {
protected:
    void SetUp() override { InitGlobalSettings(ssIni, tmp / "zv.ini"); }
    void TearDown() override { FreeGlobalSettings(); }
    // Reads one number as it is stored, bypassing the load functions, so that the stored form
    // itself can be checked. A missing value gives -1; the guard closes the key on return.
    int32_t Stored(const char* name) {
        TSettingsKeyGuard key(*GlobalSettings, "\\Reports");
        return GlobalSettings->ValueExists(name) ? GlobalSettings->ReadInteger(name) : -1;
    }
    TTempFolder tmp{"zvrptset"};
    TSettingsErrorBoxes boxes;
};

TEST_F(ReportSettingsTest, FileReportOptionsComeBackAsStored) {
    TFileComparisonReport a;
    a.SetLayout(flComposite);
    a.SetLineFilter(0x0106); // left and right only, with context: custom
    a.OutputKind = okHTML;
    a.StyleKind = 2;
    a.StyleURL = "s.css";
    a.HTMLWrap = false;
    a.WrapMode = 1;
    a.PatchStyle = psContext;
    a.StatsStyle = ssCSV;
    a.LeftMargin = 0.75;
    a.Title = u"Über";
    a.PageBreaks = true;
    StoreFileReportSettings(a);
    // The four standard filters are stored as 0 to 3, and 4 says that the filter is custom and is
    // described by FCFilterFlags.
    EXPECT_EQ(Stored("FCFilter"), 4);
    // The stored flags have a bit layout of their own: the two line kinds in 0x0006 become 0x40
    // and 0x80, and the context bit 0x0100 becomes 0x2000.
    EXPECT_EQ(Stored("FCFilterFlags"), 0x40 | 0x80 | 0x2000);
    // Margins are stored as whole hundredths, so 0.75 becomes 75.
    EXPECT_EQ(Stored("FCLMargin"), 75);

    TFileComparisonReport b;
    // Set beforehand to show that loading clears it: a selection belongs to one comparison and is
    // not a stored option.
    b.JustSelection = true;
    LoadFileReportSettings(b);
    EXPECT_EQ(b.LayoutKind, flComposite);
    EXPECT_EQ(b.LineFilter, 0x0106);
    // A custom filter is loaded into both fields, so that the dialog can still offer it after
    // another filter is picked.
    EXPECT_EQ(b.CustomLineFilter, 0x0106);
    EXPECT_EQ(b.OutputKind, okHTML);
    EXPECT_EQ(b.StyleKind, 2);
    EXPECT_EQ(b.StyleURL, "s.css");
    EXPECT_FALSE(b.HTMLWrap);
    EXPECT_EQ(b.WrapMode, 1);
    EXPECT_EQ(b.PatchStyle, psContext);
    EXPECT_EQ(b.StatsStyle, ssCSV);
    EXPECT_DOUBLE_EQ(b.LeftMargin, 0.75);
    EXPECT_EQ(b.Title, u"Über");
    EXPECT_TRUE(b.PageBreaks);
    EXPECT_FALSE(b.JustSelection);
    EXPECT_EQ(boxes.errors.size(), 0u);
}

TEST_F(ReportSettingsTest, StoredLineFilters) {
    {
        // The patch layout leaves the stored filter alone.
        TFileComparisonReport r;
        // lfJustMatching is stored as 3, and the later store with the patch layout must leave that
        // 3 in place although its own filter is different.
        r.SetLineFilter(lfJustMatching);
        StoreFileReportSettings(r);
        r.SetLayout(flPatch);
        r.SetLineFilter(lfJustDifferences);
        StoreFileReportSettings(r);
        EXPECT_EQ(Stored("FCFilter"), 3);
    }
    {
        // All four kinds chosen by hand read back with context.
        TSettingsKeyGuard key(*GlobalSettings, "\\Reports");
        GlobalSettings->WriteInteger("FCFilter", 4);
        GlobalSettings->WriteInteger("FCFilterFlags", 0xF0);
        // The key is closed before loading, because LoadFileReportSettings works with the same
        // settings object and opens what it needs.
        key.Close();
        TFileComparisonReport r;
        LoadFileReportSettings(r);
        // 0xF0 holds the four line kinds, read as 0x0F. The context bit 0x2000 was not stored, yet
        // 0x0100 is still added.
        EXPECT_EQ(r.LineFilter, 0x010F);
    }
}

TEST_F(ReportSettingsTest, FolderReportOptionsComeBackAsStored) {
    // No folders or criteria are needed, since only the options are stored and loaded.
    TDirectoryComparisonReport a(nullptr, nullptr);
    a.LayoutKind = dlSummary;
    a.OutputKind = okPlainText;
    a.Orientation = 1;
    a.PrinterName = "Office";
    StoreFolderReportSettings(a);
    TDirectoryComparisonReport b(nullptr, nullptr);
    LoadFolderReportSettings(b);
    EXPECT_EQ(b.LayoutKind, dlSummary);
    EXPECT_EQ(b.OutputKind, okPlainText);
    EXPECT_EQ(b.Orientation, 1);
    EXPECT_EQ(b.PrinterName, "Office");
}

TEST(ReportDialogs, DisplayFilterOfTheWindowsMask) {
    // Pairs of a mask and the filter it selects. Different masks may select the same filter: both
    // 125 and 42 give 1.
    const std::pair<uint8_t, uint8_t> table[] = {{127, 0}, {125, 1}, {97, 5}, {81, 9}, {3, 2}, {42, 1}};
    for (const auto& [mask, filter] : table)
        EXPECT_EQ(DisplayFilterForMask(mask), filter) << int(mask);
}

// ---- Folder comparison report -----------------------------------------------------------------

class DCReportDlgTest : public optest::TOpFixture {
protected:
    // One file on both sides and one on the left only, so that a report has an equal row and an
    // orphan.
    void BuildTrees() override {
        WriteFile(left() / "same.txt", 3);
        WriteFile(right() / "same.txt", 3);
        WriteFile(left() / "only-left.txt", 4);
    }
    void SetUp() override {
        // The base fixture builds the trees and the session first; the presenter is set after it
        // and taken away before it is torn down, while boxes still exists.
        TOpFixture::SetUp();
        SetMessageBoxPresenter(&boxes);
    }
    void TearDown() override {
        SetMessageBoxPresenter(nullptr);
        TOpFixture::TearDown();
    }
    TTestBoxes boxes;
};

// columnsBack is what the report should hold once the dialog has read its controls, which can be
// less than the columns it was given.
struct TDCOptions {
    uint8_t layout, filter;
    uint16_t columns, columnsBack;
    uint8_t output, style;
};

TEST_F(DCReportDlgTest, OptionsFillTheControlsAndComeBack) {
    // The second row adds 0x0006 to its columns. No check box stands for those bits, so they are
    // gone when the columns come back.
    const TDCOptions table[] = {
        {dlSideBySide, 0, dcDefaultColumns, dcDefaultColumns, okPrinter, 0},
        {dlSummary, 5, dcVersion | dcCRC | 0x0006, dcVersion | dcCRC, okHTML, 2},
        {dlXML, 9, dcAttributes, dcAttributes, okPlainText, 1},
        {dlSideBySide, 1, 0, 0, okPrinter, 1},
    };
    for (const TDCOptions& o : table) {
        SCOPED_TRACE(int(o.filter));
        TDirectoryComparisonReport r(session->Root.get(), session->DisplayCriteria.get());
        r.LayoutKind = o.layout;
        r.DisplayFilter = o.filter;
        r.Columns = o.columns;
        r.OutputKind = o.output;
        r.StyleKind = o.style;
        TDCReportDlg dlg(r, nullptr);
        EXPECT_EQ(dlg.PickLayout->currentRow(), o.layout);
        EXPECT_EQ(dlg.PickFilter->currentText().toStdString(), DisplayFilterRow(o.filter).Name);
        EXPECT_EQ(dlg.VersionColEdit->isChecked(), (o.columns & dcVersion) != 0);
        EXPECT_EQ(dlg.SizeColEdit->isChecked(), (o.columns & dcSize) != 0);
        EXPECT_EQ(dlg.CRCColEdit->isChecked(), (o.columns & dcCRC) != 0);
        EXPECT_EQ(dlg.TimestampColEdit->isChecked(), (o.columns & dcModified) != 0);
        EXPECT_EQ(dlg.AttributesColEdit->isChecked(), (o.columns & dcAttributes) != 0);
        EXPECT_EQ(dlg.PrintStyleEdit->isEnabled(), o.layout == dlSideBySide);
        EXPECT_EQ(dlg.StyleURLEdit->isHidden(), o.style != 2);
        EXPECT_EQ(dlg.OutputPages->currentIndex(), o.output);
        // Nothing is clicked here: building the dialog already writes the controls back to the
        // report, so unknown column bits are dropped at this point.
        EXPECT_EQ(r.LayoutKind, o.layout);
        EXPECT_EQ(r.DisplayFilter, o.filter);
        EXPECT_EQ(r.Columns, o.columnsBack);
        EXPECT_EQ(r.OutputKind, o.output);
    }
}

TEST_F(DCReportDlgTest, ControlsWriteTheOptions) {
    TDirectoryComparisonReport r(session->Root.get(), session->DisplayCriteria.get());
    TDCReportDlg dlg(r, nullptr);
    dlg.PickLayout->setCurrentRow(dlXML);
    dlg.PickFilter->setCurrentIndex(5);
    dlg.SizeColEdit->click();
    dlg.CRCColEdit->click();
    dlg.ToHTML->click();
    dlg.HTMLStyleEdit->setCurrentIndex(1);
    dlg.HTMLWrapEdit->setChecked(false);
    dlg.TitleEdit->setText("Nightly");
    EXPECT_EQ(r.LayoutKind, dlXML);
    EXPECT_EQ(r.DisplayFilter, 5);
    // The default columns include size and modified time. One click takes size away and another
    // adds the CRC, which leaves dcCRC and dcModified.
    EXPECT_EQ(r.Columns, dcCRC | dcModified);
    EXPECT_EQ(r.OutputKind, okHTML);
    EXPECT_EQ(r.StyleKind, 1);
    EXPECT_FALSE(r.HTMLWrap);
    EXPECT_EQ(r.Title, u"Nightly");
    EXPECT_EQ(dlg.SaveChoice().DefaultName, "Report.html");
    dlg.ToPlainText->click();
    // The layout is still XML, but it decides the name only once the output is plain text.
    EXPECT_EQ(dlg.SaveChoice().DefaultName, "Report.xml");
}

TEST_F(DCReportDlgTest, SaveAsWritesTheReportAndAnErrorKeepsTheDialogOpen) {
    TDirectoryComparisonReport r(session->Root.get(), session->DisplayCriteria.get());
    r.OutputKind = okPlainText;
    r.LayoutKind = dlXML;
    TDCReportDlg dlg(r, nullptr);
    dlg.show();
    // The path runs through a regular file as if it were a folder, so it cannot be created.
    const std::string bad = (left() / "same.txt" / "r.xml").string();
    dlg.AskFileName = [&](const TReportSaveChoice&) { return bad; };
    EXPECT_FALSE(dlg.SaveAs());
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(fs::exists(bad));

    const std::string good = (dir_ / "r.xml").string();
    dlg.AskFileName = [&](const TReportSaveChoice&) { return good; };
    EXPECT_TRUE(dlg.SaveAs());
    // Still the one error from the first try; the successful save adds none.
    EXPECT_EQ(boxes.errors.size(), 1u);
    EXPECT_FALSE(dlg.isVisible());
    const std::string xml = ReadAll(good);
    // The orphan from BuildTrees is reported with the left-only status, and the file on both sides
    // is listed too.
    EXPECT_NE(xml.find("status=\"ltonly\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<name>same.txt</name>"), std::string::npos) << xml;
}

} // namespace
