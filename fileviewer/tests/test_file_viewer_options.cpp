// The options dialog and the settings import over an open text window: what
// the window takes after OK or an import, and the Tools menu that opens them.
#include "test_file_viewer_support.h"

#include "dlgCommon.h"
#include "dlgOptions.h"
#include "dlgSettingsTransfer.h"
#include "zvCmdLine.h"
#include "zvTestDialogs.h"
#include "zvTestSettingsImport.h"
#include "zvWindowHelpers.h"

#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>

using namespace viewertest;

// Changes settings through the real dialogs over an open window, then reads back the window's
// fonts, row counts, colours and scroll range. The callback that fills in and closes a dialog has
// to be registered before the command that opens it, because the command returns only once the
// dialog is closed. Preferences links the two sides: dialogs and tests write to it, and the window
// takes it up after OK or an import. The last test checks the menu that leads to these dialogs.
TEST_F(FileViewerTest, OptionsOkGivesTheWindowTheNewFontAndContextCount) {
    // S S S S D S S S S.
    const std::string left = Write("l.txt", "a\nb\nc\nd\ne\nf\ng\nh\ni\n");
    const std::string right = Write("r.txt", "a\nb\nc\nd\nE\nf\ng\nh\ni\n");
    Preferences.ContextLines = 1;
    TFileViewerForm& viewer = OpenAndWait(left, right);
    viewer.ApplyPreset(dpDiffsWithContext);
    // Nine rows with one difference in the middle: one row of context on each side gives 1 + 1 +
    // 1.
    ASSERT_EQ(viewer.Rows().ItemCount(), 3);

    QFont font("Monospace");
    font.setPointSize(17);
    WhenShown<TOptionsDlg>([&](TOptionsDlg* dlg) {
        // Opened from the viewer, the dialog must start at the viewer's own page.
        EXPECT_EQ(dlg->PageCaption(dlg->CurrentPage()), "File Viewer|File Viewer Settings");
        dlg->FontChosen(1, font);
        dlg->ContextLinesEdit->setValue(3);
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    viewer.OptionsClick();
    EXPECT_EQ(viewer.ViewerFont().pointSize(), 17);
    EXPECT_EQ(viewer.List(1)->font().pointSize(), 17);
    EXPECT_EQ(viewer.Rows().ItemCount(), 7); // rebuilt with three lines each side

    // Without context showing, a new count leaves the rows as they are.
    viewer.ApplyPreset(dpShowAll);
    WhenShown<TOptionsDlg>([&](TOptionsDlg* dlg) {
        dlg->ContextLinesEdit->setValue(2);
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    viewer.OptionsClick();
    // A rebuild with two context lines would leave 2 + 1 + 2 = 5 rows, so 9 shows that the full
    // view was kept. The new count is still stored for later use.
    EXPECT_EQ(viewer.Rows().ItemCount(), 9);
    EXPECT_EQ(Preferences.ContextLines, 2);
}

TEST_F(FileViewerTest, OptionsOkRepaintsTheRowsAndTheFocusedHeaderInTheNewColours) {
    TFileViewerForm& viewer = OpenAndWait(Write("l.txt", "a\nb\n"), Write("r.txt", "a\nB\n"));
    viewer.resize(600, 300);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    // Side 1 gets the focus, so Header1 is the header expected to take the selected colour at the
    // end.
    viewer.List(1)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    // The differing row, away from the current one, in the right list.
    const QPoint differing = viewer.List(2)->ItemRect(1).topRight() + QPoint(-20, 2);
    // Grabs the list afresh on each call, so the same point can be read before and after the
    // change. It lies near the right edge, clear of the one-letter text, and so gives the row's
    // background.
    const auto shown = [&] { return viewer.List(2)->viewport()->grab().toImage().pixelColor(differing); };
    ASSERT_EQ(shown(), ColorToQColor(Preferences.TextStyles[2].Background));

    // The callback only presses OK and touches no control, so the repaint can't depend on the
    // dialog having noticed a change of its own.
    WhenShown<TOptionsDlg>([&](TOptionsDlg* dlg) { QTest::mouseClick(dlg->OKBtn, Qt::LeftButton); });
    // Colours chosen while the dialog is open, as its colour pages set them.
    Preferences.TextStyles[2].Background = QColorToColor(QColor(10, 200, 30));
    Preferences.ViewerSelectedBG = QColorToColor(QColor(200, 20, 200));
    viewer.OptionsClick();
    EXPECT_EQ(shown(), QColor(10, 200, 30));
    EXPECT_EQ(viewer.findChild<QComboBox*>("Header1")->palette().color(QPalette::Base), QColor(200, 20, 200));
}

// Sets two fonts in turn through the dialog and compares the scroll bar's maximum after each, with
// one line of 400 letters setting the width.
TEST_F(FileViewerTest, ASmallerFontFromOptionsShortensTheSidewaysScrollRange) {
    TFileViewerForm& viewer = OpenAndWait(Write("l.txt", std::string(400, 'w') + "\n"), Write("r.txt", "w\n"));
    viewer.resize(600, 300);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    const auto applyFont = [&](int points) {
        QFont font("Monospace");
        font.setPointSize(points);
        WhenShown<TOptionsDlg>([&](TOptionsDlg* dlg) {
            dlg->FontChosen(1, font);
            QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        });
        viewer.OptionsClick();
        // Lets pending layout and resize events run before the maximum is read.
        QCoreApplication::processEvents();
        return viewer.HorzScrollBar()->maximum();
    };
    const int wide = applyFont(20);
    const int narrow = applyFont(6);
    // Going from 20 to 6 points shrinks the text to about 0.3 of its width, so half leaves room
    // for rounding in the font's metrics.
    EXPECT_LT(narrow, wide / 2) << "the range follows the text as it is now painted";
}

TEST_F(FileViewerTest, ImportedOptionsReachTheWindowAndACancelledImportChangesNothing) {
    // RunMode is global and decides who handles an import, so it is put back at the end for the
    // other tests.
    const TRunMode savedMode = RunMode;
    const std::string zip = ArchiveWithViewerFont(tmp.Path() / "theirs.zip", 19);
    TFileViewerForm& viewer = OpenAndWait(Write("l.txt", "a\n"), Write("r.txt", "b\n"));
    // The archive carries size 19; starting from any other size makes the later match mean
    // something.
    ASSERT_NE(viewer.ViewerFont().pointSize(), 19);
    QAction* import = viewer.findChild<QAction*>("ImportSettings");
    ASSERT_TRUE(import);

    // Beside a folder window the flags go to the owner, which passes them on.
    RunMode = rmFolderCompare;
    ImportWhenShown("");
    import->trigger();
    ASSERT_FALSE(owner.messages.empty());
    // The window passes the result on as a message instead of applying it, and does so even when
    // the flags are 0.
    EXPECT_EQ(owner.messages.back().Message, MsgSettingsImported);
    EXPECT_EQ(owner.messages.back().WParam, 0u);

    // In a files-only run the window applies what it imported itself.
    RunMode = rmFileCompare;
    ImportWhenShown(zip);
    import->trigger();
    EXPECT_EQ(Preferences.ViewerFont.Size, 19);
    EXPECT_EQ(viewer.ViewerFont().pointSize(), 19);
    EXPECT_EQ(viewer.List(2)->font().pointSize(), 19);

    // Cancelled: nothing is applied, not even preferences changed meanwhile.
    Preferences.ViewerFont.Size = 23;
    ImportWhenShown("");
    import->trigger();
    // Preferences says 23 by now while the window was last given 19, so a window that applied its
    // settings after the cancel would show 23.
    EXPECT_EQ(viewer.ViewerFont().pointSize(), 19);
    RunMode = savedMode;
}

TEST_F(FileViewerTest, ToolsAndHelpCommandsStandInOrderAndEachOpensItsDialog) {
    TFileViewerForm& viewer = Open("", "");
    QMenu* tools = nullptr;
    // The menu is found by its caption, mnemonic ampersand included.
    for (QAction* top : viewer.menuBar()->actions())
        if (top->text() == "&Tools") tools = top->menu();
    ASSERT_TRUE(tools);
    // Separators are recorded as "-", so the comparison covers the grouping as well as the order.
    std::vector<std::string> captions;
    for (QAction* a : tools->actions())
        captions.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"&Pick Rules", "Edit Current &Rules...", "&Options...", "-",
                                                  "&Export Settings...", "&Import Settings..."}));

    struct TCase {
        const char* Action;
        std::function<void()> Expect;
    };
    // Each case's callback sets this flag by reference and then rejects the dialog, which lets
    // trigger() return.
    bool shown = false;
    const TCase cases[] = {
        {"Options", [&] { WhenShown<TOptionsDlg>([&](TOptionsDlg* d) { shown = true, d->reject(); }); }},
        {"ExportSettings", [&] { WhenShown<TExportDlg>([&](TExportDlg* d) { shown = true, d->reject(); }); }},
        {"ImportSettings", [&] { WhenShown<TImportDlg>([&](TImportDlg* d) { shown = true, d->reject(); }); }},
        {"Support", [&] { WhenShown<TSupportDlg>([&](TSupportDlg* d) { shown = true, d->reject(); }); }},
        {"About", [&] { WhenShown<TAboutDlg>([&](TAboutDlg* d) { shown = true, d->reject(); }); }},
    };
    for (const TCase& c : cases) {
        // Cleared on each pass; otherwise one dialog's success would hide the next one's failure
        // to open.
        shown = false;
        c.Expect();
        // Looked up by object name in the whole window, since Support and About are not in the
        // Tools menu.
        QAction* action = viewer.findChild<QAction*>(c.Action);
        ASSERT_TRUE(action) << c.Action;
        action->trigger();
        EXPECT_TRUE(shown) << c.Action;
    }
}
