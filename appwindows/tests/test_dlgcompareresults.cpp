// The results window of compare contents offscreen, opened by the
// compare-contents dialog at the end of a real run: its groups, the keys of
// its tree, Single mode, opening a pair, saving and copying the text.
#include "../../operations/tests/compare_results_tree.h"

#include "dlgCompareResults.h"
#include "dlgOpCompare.h"
#include "dlgComparisonReport.h"
#include "dlgSessions.h"
#include "opCompare.h"
#include "uiDblLB.h"
#include "zvAtomicFile.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "rptBase.h"
#include "zvTestDialogs.h"
#include "zvTestShots.h"
#include "zvTestUnreadable.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolBar>

namespace {

using namespace optest;

// Each test runs the real compare dialog on the trees from WriteCompareResultsTree and then
// inspects the window that run leaves behind. The presenter set in SetUp links the two: it hands
// the finished operation to ShowCompareResultsWindow, along with a callback that records a pair in
// opened instead of starting a viewer. The window is found through CompareResultsDlg(), which
// returns null once it has closed.
class DlgCompareResultsTest : public TOpFixture {
protected:
    void BuildTrees() override { WriteCompareResultsTree(left(), right()); }
    void SetUp() override {
        TOpFixture::SetUp();
        // Preferences outlives each test. CompareByDialog sets ConfirmContentCompare, and starting
        // a run stores the chosen mode in LastCompareType, so both are kept here and put back in
        // TearDown.
        savedType_ = Preferences.LastCompareType;
        savedConfirm_ = Preferences.ConfirmContentCompare;
        // The settings live in a file in the test's own folder, where the placement the window
        // writes on closing can be read back.
        InitGlobalSettings(1, (dir_ / "zv.ini").string());
        RegisterCompareDialog();
        // Both lambdas capture this fixture, so the window and the presenter must be gone before
        // the fixture is. TearDown sees to that.
        SetCompareResultsPresenter([this](TOpCompare* op) {
            ShowCompareResultsWindow(*op, nullptr, [this](TEntry* l, TEntry* r) {
                // A missing side is written as "-", so a file that exists only on the left is
                // recorded as "path|-".
                opened.push_back((l ? l->GetFullPath() : "-") + "|" + (r ? r->GetFullPath() : "-"));
            });
        });
        // The name list is changed first, then the filters are rebuilt and applied to the tree.
        // WaitIdle keeps a test from starting on a session that is still busy with that.
        session->CompareCriteria->ExcludeFolders = {"skip"};
        session->CompareCriteria->UpdateNameFilters();
        session->Root->RefreshFilters(true);
        WaitIdle();
    }
    void TearDown() override {
        // The window goes first, while the presenter, the settings and this fixture still exist.
        // If the test has already closed it, the pointer is null and delete does nothing.
        delete CompareResultsDlg();
        SetCompareResultsPresenter({});
        FreeGlobalSettings();
        Preferences.LastCompareType = savedType_;
        Preferences.ConfirmContentCompare = savedConfirm_;
        TOpFixture::TearDown();
    }
    // Runs the Qt events before each check of pred, because a run's end and a window's closing
    // reach the widgets through the event loop. Waiting without them would leave the condition
    // false. The text in what names the state that was not reached.
    template <class Pred> void PumpQt(Pred pred, const char* what) {
        PumpUntil(
            [&] {
                QApplication::processEvents();
                return pred();
            },
            what);
    }

    // Runs compare contents through its dialog by CRC, as the user would,
    // with the right side's unread.txt closed to this process.
    TCompareResultsDlg* CompareByDialog(const std::vector<std::string>& rows, bool unreadable = true) {
        session->DisplayList->ClearSelection();
        Select(rows, SideBoth);
        // With confirmation on, the dialog waits on its first page. With it off, show() would
        // start the run at once, before the click on CRCEdit could choose the mode.
        Preferences.ConfirmContentCompare = true;
        TOpCompare op(session, cmByCriteria);
        op.Prepare();
        // The dialog keeps a pointer to the operation, so it is declared after it and destroyed
        // before it.
        TOpCompareDlg dlg(&op, nullptr);
        dlg.show();
        QApplication::processEvents();
        dlg.CRCEdit->click();
        {
            // The guard is held by this block alone, so the file is closed to the process from
            // just before Start until the run has finished. With unreadable false the pointer
            // stays null and nothing is locked.
            std::unique_ptr<TUnreadableFolder> locked;
            if (unreadable) locked = std::make_unique<TUnreadableFolder>(dir_, UnreadableResultFile(right()));
            dlg.GoBtn->click();
            PumpQt([&] { return dlg.RunFinished(); }, "the run did not end");
        }
        if (dlg.NextPending()) dlg.GoBtn->click(); // after the unreadable file's problem
        PumpQt([&] { return !dlg.isVisible(); }, "the dialog stayed");
        QApplication::processEvents();
        // The operation and the dialog end with this call while the results window stays open.
        // Later checks therefore read the window's own Results and List, not the operation. The
        // caller gets a plain pointer and must not delete it, as TearDown does.
        return CompareResultsDlg();
    }

    // Turns the visible rows into text. A negative Entry marks a group's caption, and other rows
    // are indented by two spaces. An expanded first group would give "1 files match exactly"
    // followed by "  t/same.txt", so a list of unindented lines also shows that the groups are
    // collapsed.
    static std::vector<std::string> Rows(TCompareResultsDlg* dlg) {
        std::vector<std::string> rows;
        for (int32_t r = 0; r < dlg->List->RowCount(); ++r)
            rows.push_back((dlg->List->Row(r).Entry < 0 ? "" : "  ") + dlg->List->RowText(r).toStdString());
        return rows;
    }
    // Sends the key to the list itself and then runs the pending events, so the next check sees
    // the finished effect.
    void Key(TCompareResultsDlg* dlg, int key) {
        QTest::keyClick(dlg->List, static_cast<Qt::Key>(key));
        QApplication::processEvents();
    }

    // The pairs opened so far, in order, each as "left|right" with full paths.
    std::vector<std::string> opened;
    uint8_t savedType_ = 2;
    bool savedConfirm_ = true;
};

// Comparing the whole folder t fills all six groups, and each caption carries its own count. The
// second run selects two files only, so two groups have entries. A group without entries gets no
// caption, which is why the list shrinks from six rows to two.
TEST_F(DlgCompareResultsTest, TheDialogOpensTheWindowWithItsGroupsCollapsed) {
    TCompareResultsDlg* dlg = CompareByDialog({"t"});
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isModal());
    EXPECT_EQ(dlg->windowTitle(), "Compare Results");
    // The line after the break is Caption2, which holds the file count. In Single mode, tested
    // below, nothing follows the break.
    EXPECT_EQ(dlg->Label->text().toStdString(), "CRC Comparison of <" + session->LeftFolder + "> to <" +
                                                    session->RightFolder + ">\n" + dlg->Results.Caption2);
    EXPECT_NE(dlg->Results.Caption2.find(" files in "), std::string::npos);
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"1 files match exactly", "2 files don't match",
                                                   "3 folders and files only on left",
                                                   "1 folders and files only on right", "1 files are unknown",
                                                   "2 folders and files filtered"}));
    EXPECT_EQ(dlg->StatusLine->text(), "Double-click a file to open it in the associated viewer.");
    for (QAction* a : {dlg->PrintAction, dlg->CopyAction, dlg->SaveAction})
        EXPECT_EQ(a->toolTip(), a->text());
    EXPECT_EQ(dlg->PrintAction->text(), "Print Results");
    EXPECT_EQ(dlg->CopyAction->text(), "Copy to Clipboard");
    EXPECT_EQ(dlg->SaveAction->text(), "Save Results to File");

    // A later run refills the same window.
    TCompareResultsDlg* again = CompareByDialog({"t/same.txt", "t/diff.txt"}, false);
    EXPECT_EQ(again, dlg);
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"1 files match exactly", "1 files don't match"}));
}

TEST_F(DlgCompareResultsTest, TreeKeysExpandCollapseOpenAndClose) {
    TCompareResultsDlg* dlg = CompareByDialog({"t"});
    ASSERT_NE(dlg, nullptr);
    dlg->List->setFocus();
    // The row count with everything collapsed is the baseline. Expanding the first group must add
    // one row, for its one file, and collapsing it must lead back to this number.
    const int32_t captions = dlg->List->RowCount();
    ASSERT_EQ(dlg->List->FocusRow(), 0);

    Key(dlg, Qt::Key_Right); // expands the collapsed group
    EXPECT_TRUE(dlg->Expanded(rgSame));
    EXPECT_EQ(dlg->List->RowCount(), captions + 1);
    Key(dlg, Qt::Key_Right); // an expanded caption: not consumed, nothing changes
    EXPECT_TRUE(dlg->Expanded(rgSame));
    EXPECT_EQ(dlg->List->FocusRow(), 0);
    Key(dlg, Qt::Key_Down);
    EXPECT_EQ(dlg->List->RowText(dlg->List->FocusRow()), "t/same.txt");
    Key(dlg, Qt::Key_Return); // an entry opens its pair
    EXPECT_EQ(opened, (std::vector<std::string>{(left() / "t" / "same.txt").string() + "|" +
                                                (right() / "t" / "same.txt").string()}));
    Key(dlg, Qt::Key_Left); // an entry: the focus goes to its caption
    EXPECT_EQ(dlg->List->FocusRow(), 0);
    EXPECT_TRUE(dlg->Expanded(rgSame));
    Key(dlg, Qt::Key_Left); // an expanded caption collapses
    EXPECT_FALSE(dlg->Expanded(rgSame));
    Key(dlg, Qt::Key_Left); // a collapsed caption: nothing
    EXPECT_FALSE(dlg->Expanded(rgSame));
    EXPECT_EQ(dlg->List->RowCount(), captions);

    // The plus and minus keys carry the keypad modifier, as a number pad sends them. QTest
    // delivers a key to the widget before it returns, so the state can be checked at once.
    QTest::keyClick(dlg->List, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_TRUE(dlg->Expanded(rgSame));
    QTest::keyClick(dlg->List, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_FALSE(dlg->Expanded(rgSame));

    // Enter on a caption toggles it; a folder entry does not open.
    Key(dlg, Qt::Key_Down);
    // With all groups collapsed, rows 0, 1 and 2 are the captions for matching, differing and
    // left-only files. Two steps down from row 0 therefore reach the left-only group.
    Key(dlg, Qt::Key_Down); // "3 folders and files only on left"
    Key(dlg, Qt::Key_Return);
    EXPECT_TRUE(dlg->Expanded(rgLeftOnly));
    Key(dlg, Qt::Key_Down);
    EXPECT_EQ(dlg->List->RowText(dlg->List->FocusRow()), "t/lonly/");
    // The pair opened earlier is dropped, so an empty list now proves that Enter on the folder row
    // opened nothing.
    opened.clear();
    Key(dlg, Qt::Key_Return);
    EXPECT_TRUE(opened.empty());
    Key(dlg, Qt::Key_Down);
    Key(dlg, Qt::Key_Return); // a one-sided file opens with its missing side
    EXPECT_EQ(opened, (std::vector<std::string>{(left() / "t" / "lonly" / "a.txt").string() + "|-"}));

    // A double click on a caption toggles it, as a press on its box does.
    const int32_t h = dlg->List->RowHeight();
    // Half a row height down is the middle of row 0, the caption of the matching files. The click
    // that follows aims at the same row, but takes its x from BoxX() to hit the box.
    QTest::mouseDClick(dlg->List->viewport(), Qt::LeftButton, {}, QPoint(60, h / 2));
    EXPECT_TRUE(dlg->Expanded(rgSame));
    QTest::mouseClick(dlg->List->viewport(), Qt::LeftButton, {}, QPoint(dlg->List->BoxX(), h / 2));
    EXPECT_FALSE(dlg->Expanded(rgSame));

    // Escape closes the window, so dlg must not be used from here on. The check asks
    // CompareResultsDlg() instead.
    QTest::keyClick(dlg->List, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(CompareResultsDlg(), nullptr);
    // Its placement is kept for the next window.
    const std::string settings = ReadWholeFile((dir_ / "zv.ini").string());
    // The section is found by the end of its header, and the search for FormPos starts there, so
    // an entry in an earlier section cannot satisfy it.
    const size_t key = settings.find("CompareResults]");
    ASSERT_NE(key, std::string::npos) << settings;
    EXPECT_NE(settings.find("FormPos=", key), std::string::npos) << settings;
}

// With a single pair compared, the label names the two files by full path instead of the session
// folders. A double click on the label opens the pair, so the group need not be expanded first.
TEST_F(DlgCompareResultsTest, OneMatchingFileGivesSingleMode) {
    TCompareResultsDlg* dlg = CompareByDialog({"t/same.txt"}, false);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->Results.Single);
    const std::string l = (left() / "t" / "same.txt").string(), r = (right() / "t" / "same.txt").string();
    EXPECT_EQ(dlg->Label->text().toStdString(), "CRC Comparison of <" + l + "> to <" + r + ">\n");
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"1 files match exactly"}));
    QTest::mouseDClick(dlg->Label, Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::string>{l + "|" + r}));
}

TEST_F(DlgCompareResultsTest, SaveAndCopyGiveTheSameText) {
    TCompareResultsDlg* dlg = CompareByDialog({"t"});
    ASSERT_NE(dlg, nullptr);
    const std::string expected = dlg->Results.Text();
    // One section of the text in full: an empty line, the caption, a row of dashes, then each
    // entry after a tab. Lines end in CR LF, and the saved file and the clipboard must both keep
    // that.
    EXPECT_NE(expected.find("\r\n1 files are unknown\r\n-------------------\r\n\tt/unread.txt\r\n"),
              std::string::npos)
        << expected;

    const fs::path out = dir_ / "reports";
    fs::create_directories(out);
    std::string proposed;
    // The handler has to be in place before the action is triggered. The file dialog is answered
    // while trigger() is still running, and the lines after it already rely on the outcome.
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        proposed = d->selectedFiles().value(0).toStdString();
        // The name is given without an extension, yet the file is read back as Results.txt, so the
        // dialog must add ".txt" itself.
        ChooseFileWhenListed(d, QString::fromStdString((out / "Results").string()));
        QMetaObject::invokeMethod(d, "accept");
    });
    dlg->SaveAction->trigger();
    EXPECT_EQ(fs::path(proposed).filename(), "Report.txt");
    EXPECT_EQ(ReadWholeFile((out / "Results.txt").string()), expected);
    // The folder is offered again next time.
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        proposed = d->directory().absolutePath().toStdString();
        d->reject();
    });
    // This time the dialog is only asked for its folder and then rejected, so nothing is written.
    // The folder must be the one chosen in the first save, not the one first proposed.
    dlg->SaveAction->trigger();
    EXPECT_EQ(proposed, out.string());

    dlg->CopyAction->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toUtf8().toStdString(), expected);
}

// The window's toolbar as the user is promised it: Close, a separator and
// three picture buttons, each doing its work.
TEST_F(DlgCompareResultsTest, TheToolbarHoldsItsButtonsInOrderAndEachDoesItsWork) {
    TCompareResultsDlg* dlg = CompareByDialog({"t"});
    ASSERT_NE(dlg, nullptr);
    // The expected toolbar from left to right, where an empty Name stands for the separator. Tool
    // tip and icon are compared for the rows with Picture set.
    const struct {
        const char* Name;
        const char* Caption;
        const char* Hint;
        bool Picture;
    } rows[] = {
        {"CloseBtn", "&Close", "Close", false},
        {"", "", "", false}, // the separator
        {"PrintBtn", "Print Results", "Print Results", true},
        {"CopyBtn", "Copy to Clipboard", "Copy to Clipboard", true},
        {"SaveBtn", "Save Results to File", "Save Results to File", true},
    };
    const QList<QAction*> actions = dlg->ToolBar->actions();
    // This must stop the test on a mismatch, because the loop uses the action's index to read the
    // table and a longer toolbar would run past its end.
    ASSERT_EQ(actions.size(), static_cast<int>(std::size(rows)));
    for (int i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(rows[i].Name);
        QAction* a = actions[i];
        if (!*rows[i].Name) {
            EXPECT_TRUE(a->isSeparator());
            continue;
        }
        EXPECT_EQ(a->objectName(), rows[i].Name);
        EXPECT_EQ(a->text(), rows[i].Caption);
        if (rows[i].Picture) {
            EXPECT_EQ(a->toolTip(), rows[i].Hint);
            EXPECT_FALSE(a->icon().isNull());
        }
        EXPECT_TRUE(a->isEnabled());
    }
    EXPECT_EQ(dlg->findChild<QLabel*>("StatusBar1")->text(), "Double-click a file to open it in the associated viewer.");

    // Print prepares the results report for the printer and asks for the job.
    std::string printed;
    // The two hooks take the place of real printing. Prepare returns the work as a function that
    // holds the report by reference, so that function may run only while the report exists.
    ReportDlgPrinting.Prepare = [](TXXReport& report) -> std::function<void()> {
        return [&report] {
            report.OutputKind = okPlainText;
            report.Prepare();
        };
    };
    // Keeps just the title, to show that the results report is the one that arrived, and answers
    // true as a print job that went through.
    ReportDlgPrinting.Print = [&](TXXReport& report, QWidget*, bool) {
        printed = report.Title == u"COMPARE RESULTS" ? "COMPARE RESULTS" : "?";
        return true;
    };
    dlg->PrintAction->trigger();
    // The hooks are global and Print refers to the local string printed, so they are cleared
    // before the test can end.
    ReportDlgPrinting = {};
    EXPECT_EQ(printed, "COMPARE RESULTS");
    // Copy and Save are shown with their files elsewhere; Close closes.
    QGuiApplication::clipboard()->clear();
    // The clipboard was emptied just before, so text left by an earlier copy cannot pass for the
    // result of this one.
    dlg->CopyAction->trigger();
    EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
    bool asked = false;
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        asked = true;
        d->reject();
    });
    dlg->SaveAction->trigger();
    EXPECT_TRUE(asked);
    // The picture has to be taken before the next step, which closes the window.
    KeepShot(dlg, "compare-results");
    dlg->CloseAction->trigger();
    PumpQt([&] { return CompareResultsDlg() == nullptr; }, "the window stayed");
}

// The first time over the middle of its owner; a stored place off the screen comes back onto it.
TEST_F(DlgCompareResultsTest, TheWindowStandsOverItsOwnerAndWhollyOnTheScreen) {
    const QRect area = ScreenAvailableAreas().value(0);
    QWidget owner;
    owner.setGeometry(area.left() + 20, area.top() + 30, 600, 450);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    {
        // Nothing is stored yet, so the window takes its first-time place. It is measured without
        // being shown, so the constructor must already have positioned it. The tolerance of 2
        // allows for rounding when odd sizes are halved.
        TCompareResultsDlg dlg(&owner);
        EXPECT_LE((dlg.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
    }
    const std::string dpi = std::to_string(owner.logicalDpiY());
    // The stored place starts 100 pixels before the right edge of the screen and reaches 360
    // beyond it. With area.right() at 799 the first four numbers are 699,100,1159,440.
    WriteDialogValues("\\CompareResults", [&](TZVSettings& store) {
        store.WriteString("FormPos", std::to_string(area.right() - 100) + ",100," + std::to_string(area.right() + 360) +
                                         ",440,1,0," + dpi);
    });
    // The owner, 600 wide, now starts 200 pixels before the right edge, so its middle lies about
    // 100 pixels beyond it. Centring on the owner would therefore not bring the window onto the
    // screen either.
    owner.move(area.right() - 200, area.top() + 30);
    TCompareResultsDlg dlg(&owner);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_TRUE(area.contains(dlg.frameGeometry())) << dlg.frameGeometry().x() << "," << dlg.frameGeometry().y() << " " << dlg.width() << "x" << dlg.height();
}

// An operation without items shows nothing: the window closes.
TEST_F(DlgCompareResultsTest, NoItemsCloseTheWindow) {
    TCompareResultsDlg* dlg = CompareByDialog({"t/same.txt"}, false);
    ASSERT_NE(dlg, nullptr);
    // This operation is never prepared, so it holds no items. It goes straight to
    // ShowCompareResults while the window of the run before is still open.
    TOpCompare empty(session, cmCRC);
    ShowCompareResults(&empty);
    PumpQt([&] { return CompareResultsDlg() == nullptr; }, "the window stayed");
}

} // namespace
