// The shared small dialogs offscreen: the delayed progress dialog, Go To Line,
// tips, the save prompt and the save dialog's panel, the comparison counts,
// the conversion warning, the web address proposal, the window list and the
// keyboard's application keys.
#include "dlgCommon.h"
#include "dlgDelayedProgress.h"
#include "dlgSaveFiles.h"
#include "dlgTips.h"

#include "entLocal.h"
#include "textFileComp.h"
#include "zvDispatcher.h"
#include "zvExceptions.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestViewerHost.h"
#include "zvViewerWindows.h"
#include "viewManager.h"
#include "zvLocation.h"
#include "zvTestShots.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A file that cannot be opened gives an empty string, so a search in the result simply finds
// nothing.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs answer on the first visible dialog of type T once the event loop turns.
template <typename T>
void WhenShown(std::function<void(T&)> answer) {
    // A zero timer fires only when an event loop runs, here the one inside exec, so WhenShown has
    // to be called before exec. The lambda holds a copy of answer, but whatever answer captures by
    // reference must live until then.
    QTimer::singleShot(0, [answer] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = dynamic_cast<T*>(w); dlg && dlg->isVisible()) {
                // Stops after one dialog, since answer usually closes it and the list of widgets
                // may then be out of date.
                answer(*dlg);
                return;
            }
    });
}

// The settings in a temporary ini file, the touched preferences restored.
class CommonDialogs : public testing::Test {
protected:
    // The preferences are saved before the settings open, and TearDown puts the same three back.
    void SetUp() override {
        tips = Preferences.Tips;
        ignore = Preferences.IgnoreUnicodeErrors;
        readonly = Preferences.ReadonlyOnError;
        InitGlobalSettings(ssIni, ini);
    }
    void TearDown() override {
        FreeGlobalSettings();
        Preferences.Tips = tips;
        Preferences.IgnoreUnicodeErrors = ignore;
        Preferences.ReadonlyOnError = readonly;
        // Tip windows and the once-per-run marks outlive a single test, so both are cleared for
        // the next one.
        FreeTipDialogs();
        ResetTipPending();
    }
    // Declared before ini, whose initializer uses it; members are initialized in the order of
    // declaration.
    TTempFolder tmp;
    std::string ini = tmp / "zv.ini";
    std::array<bool, 4> tips{};
    bool ignore = false, readonly = false;
};

TEST_F(CommonDialogs, ProgressShowsOnlyForWorkLongerThanTheDelayButDisablesTheOwnerAtOnce) {
    QWidget owner;
    owner.show();
    {
        // Short work: finished before the event loop ever runs the timer.
        TProgress progress(&owner, -1, "Searching");
        // The owner is blocked by the constructor itself, long before a dialog is visible, so no
        // input can reach it during the delay.
        EXPECT_FALSE(owner.isEnabled());
        ASSERT_NE(progress.Dialog(), nullptr);
        EXPECT_FALSE(progress.Dialog()->isVisible());
        EXPECT_EQ(progress.Dialog()->windowTitle().toStdString(), "Searching");
        // isVisibleTo asks whether the bar would show if the dialog did, which is the only useful
        // question while the dialog is still hidden.
        EXPECT_FALSE(progress.Dialog()->ProgressBar->isVisibleTo(progress.Dialog()));
        // With -1 there is no known total and no bar, and the description sits lower, at 24; with
        // a total it moves up to 8 to leave room for the bar.
        EXPECT_EQ(progress.Dialog()->Description->y(), 24);
        progress.Finish();
        EXPECT_TRUE(owner.isEnabled());
        EXPECT_EQ(progress.Dialog(), nullptr);
    }
    {
        // Long work: the dialog shows, Cancel is seen by the caller, and
        // freeing the object gives the owner back.
        TProgress progress(&owner, 200, "Copying");
        EXPECT_EQ(progress.Dialog()->Description->y(), 8);
        EXPECT_TRUE(progress.Dialog()->ProgressBar->isVisibleTo(progress.Dialog()));
        progress.SetPosition(100);
        // Position 100 of 200 is compared with half of the bar's own maximum, so the test does not
        // depend on the scale the bar uses.
        EXPECT_EQ(progress.Dialog()->ProgressBar->value(), progress.Dialog()->ProgressBar->maximum() / 2);
        // The macro turns the event loop while it waits, which is what lets the delay timer fire.
        QTRY_VERIFY_WITH_TIMEOUT(progress.Dialog()->isVisible(), 10000);
        progress.SetDescription("file 1");
        EXPECT_EQ(progress.Dialog()->Description->text().toStdString(), "file 1");
        QTest::mouseClick(progress.Dialog()->CancelBtn, Qt::LeftButton);
        EXPECT_TRUE(progress.Cancelled);
        // Started again while running: the previous dialog goes first.
        progress.Start(&owner, "Again", -1);
        // Start clears the cancel mark of the previous run, and the new dialog is hidden again
        // until its own delay has passed.
        EXPECT_FALSE(progress.Cancelled);
        EXPECT_FALSE(progress.Dialog()->isVisible());
        EXPECT_FALSE(owner.isEnabled());
    }
    // Finish was not called for the second run: leaving the scope is enough to enable the owner
    // again.
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(CommonDialogs, GoToLineTakesOnlyDigitsAndClosesByTheText) {
    // Result is what exec returns and Stored what LastGoToLine holds afterwards. A rejected entry
    // leaves the 7 that each case starts with.
    struct TCase {
        const char* Typed;
        int Result;
        int Stored;
    } cases[] = {
        {"0", QDialog::Accepted, 0},
        {"1a2", QDialog::Accepted, 12}, // the letter is dropped
        {"", QDialog::Rejected, 7},
        {"99999999999", QDialog::Rejected, 7}, // not a number the viewer can go to
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        // The dialog starts from this global and writes it back, so the value of the case before
        // must be overwritten.
        LastGoToLine = 7;
        TGoToLineDlg dlg;
        WhenShown<TGoToLineDlg>([&c](TGoToLineDlg& d) {
            EXPECT_EQ(d.LineEdit->text().toStdString(), "7");
            EXPECT_EQ(d.LineEdit->selectedText().toStdString(), "7");
            // The preset 7 is selected, so one Backspace empties the box. Without it the case that
            // types nothing would still hold 7 and be accepted.
            QTest::keyClick(d.LineEdit, Qt::Key_Backspace);
            QTest::keyClicks(d.LineEdit, c.Typed);
            QTest::mouseClick(d.RightBtn, Qt::LeftButton);
            // OK is clicked in all cases; it is the text that decides between Accepted and
            // Rejected.
            QTest::mouseClick(d.OKBtn, Qt::LeftButton);
        });
        EXPECT_EQ(dlg.exec(), c.Result);
        EXPECT_EQ(LastGoToLine, c.Stored);
        // The chosen side can be read after a rejected entry as well.
        EXPECT_EQ(dlg.Side(), 2);
    }
}

TEST_F(CommonDialogs, TipShowsOncePerRunAndWritesItsBitOnlyWhenTheBoxChanged) {
    // Set before ResetTipPending, which takes the switched-on tips as pending for the new run.
    Preferences.Tips = {true, true, true, true};
    ResetTipPending();
    TTipDlg* tip = ShowTip(tipFastRefresh, nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->Title->text().toStdString(), "Fast Refresh");
    EXPECT_FALSE(tip->CheckBox2->isChecked());
    // Showing the tip uses up its pending mark at once, not only when it is closed.
    EXPECT_FALSE(TipPending(tipFastRefresh));
    QTest::mouseClick(tip->CloseBtn, Qt::LeftButton);
    // Box left as it was: nothing written.
    EXPECT_FALSE(std::filesystem::exists(ini) && ReadText(ini).find("Tip_0") != std::string::npos);
    // Shown once per run.
    EXPECT_EQ(ShowTip(tipFastRefresh, nullptr), nullptr);

    // Another tip, box ticked: its bit goes off and is written at once.
    tip = ShowTip(tipEmptyFolder, nullptr);
    ASSERT_NE(tip, nullptr);
    tip->CheckBox2->setChecked(true);
    QTest::mouseClick(tip->CloseBtn, Qt::LeftButton);
    // tipEmptyFolder belongs to Tips[0], the lowest bit of the stored number.
    EXPECT_FALSE(Preferences.Tips[0]);
    // The writer keeps the bits above the four tips set.
    EXPECT_NE(ReadText(ini).find("Tip_0=-2"), std::string::npos) << ReadText(ini);

    // A tip switched off in the preferences is not pending in a new run.
    ResetTipPending();
    // The reset makes a tip pending again only if its preference is on: Tips[0] is now off, the
    // others were not touched.
    EXPECT_EQ(ShowTip(tipEmptyFolder, nullptr), nullptr);
    EXPECT_TRUE(TipPending(tipRulesOrdering));
}

TEST(SaveFiles, AdjustChoicesOffersWhatEachSideCanDo) {
    // Selected is an index into Items, not a TSaveChoice, and is -1 when the side has nothing to
    // offer.
    struct TCase {
        bool CanSave, CanSaveAs, StartAs;
        bool Enabled;
        std::vector<TSaveChoice> Items;
        int Selected;
    } cases[] = {
        {true, true, false, true, {scSave, scSaveAs, scDiscard}, 0},
        {true, true, true, true, {scSave, scSaveAs, scDiscard}, 1},
        {true, false, false, true, {scSave, scDiscard}, 0},
        {true, false, true, true, {scSave, scDiscard}, 0},
        {false, true, false, true, {scSaveAs, scDiscard}, 0},
        {false, true, true, true, {scSaveAs, scDiscard}, 0},
        {false, false, false, false, {}, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.CanSave << c.CanSaveAs << c.StartAs);
        // StartAs matters only where both ways of saving exist: there it moves the selection from
        // index 0 to index 1. With Save alone or Save As alone the selection stays at 0.
        const TSideChoices side = AdjustSideChoices(c.CanSave, c.CanSaveAs, c.StartAs);
        EXPECT_EQ(side.Enabled, c.Enabled);
        EXPECT_EQ(side.Items, c.Items);
        EXPECT_EQ(side.Selected, c.Selected);
    }
}

TEST(SaveFiles, OKReportsTheSidesToSaveAndDiscardAllClearsThem) {
    // AsFlags has 1 for the left side and 2 for the right. SaveLeft and SaveRight are true for
    // Save As too, so the flags only tell how a side is saved.
    struct TCase {
        const char* Name;
        bool CanSave[2], CanSaveAs[2];
        int Pick[2]; // item index to click, -1 leave
        bool SaveLeft, SaveRight;
        uint8_t AsFlags;
    } cases[] = {
        {"defaults save both in place", {true, true}, {true, true}, {-1, -1}, true, true, 0},
        {"save as left, discard right", {true, true}, {true, true}, {1, 2}, true, false, 1},
        {"left cannot be saved as, right saved as", {true, true}, {false, true}, {1, 1}, false, true, 2},
        {"left can do nothing", {false, true}, {false, true}, {-1, -1}, false, true, 0},
        {"right only as", {true, false}, {true, true}, {-1, -1}, true, true, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSaveFilesDlg dlg;
        for (int s = 0; s < 2; ++s) {
            dlg.CanSave[s] = c.CanSave[s];
            dlg.CanSaveAs[s] = c.CanSaveAs[s];
        }
        // Runs after the abilities are filled in and before the picks, because a pick counts the
        // items its side offers. In the third case index 1 is Discard on the left, which has no
        // Save As, but Save As on the right.
        dlg.AdjustChoices();
        // OfferDiscardAll was not set, so the button stays hidden here.
        EXPECT_FALSE(dlg.DiscardAllBtn->isVisibleTo(&dlg));
        for (int s = 0; s < 2; ++s)
            if (c.Pick[s] >= 0) dlg.Choices(s)[static_cast<size_t>(c.Pick[s])]->setChecked(true);
        WhenShown<TSaveFilesDlg>([](TSaveFilesDlg& d) { QTest::mouseClick(d.OKBtn, Qt::LeftButton); });
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
        EXPECT_EQ(dlg.SaveLeft, c.SaveLeft);
        EXPECT_EQ(dlg.SaveRight, c.SaveRight);
        EXPECT_EQ(dlg.SaveAsFlags, c.AsFlags);
    }
    TSaveFilesDlg dlg;
    dlg.OfferDiscardAll = true;
    dlg.AdjustChoices();
    ASSERT_TRUE(dlg.DiscardAllBtn->isVisibleTo(&dlg));
    WhenShown<TSaveFilesDlg>([](TSaveFilesDlg& d) { QTest::mouseClick(d.DiscardAllBtn, Qt::LeftButton); });
    // Discard All closes with Accepted just as OK does; a caller learns that nothing is to be
    // saved only from the cleared fields.
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_FALSE(dlg.SaveLeft || dlg.SaveRight || dlg.SaveAsFlags);
}

TEST(SaveDialog, PanelJoinsTheDialogAndGoesBackToItsParent) {
    QWidget home;
    auto* panel = new QWidget(&home);
    panel->resize(120, 60);
    // An alignment that the dialog does not know throws from the constructor. The same panel is
    // used again right after, so it has to survive that.
    EXPECT_THROW(TZVSaveDialog(nullptr, 3, panel), EZVException);
    for (int alignment : {TZVSaveDialog::alRight, TZVSaveDialog::alBottom}) {
        SCOPED_TRACE(alignment);
        TZVSaveDialog dlg(nullptr, alignment, panel);
        WhenShown<TZVSaveDialog>([panel](TZVSaveDialog& d) {
            EXPECT_EQ(panel->window(), &d);
            EXPECT_TRUE(panel->isVisible());
            d.reject();
        });
        EXPECT_FALSE(dlg.Execute());
        // Checked while the dialog still exists: Execute itself gives the panel back, before the
        // destructor runs.
        EXPECT_EQ(panel->parentWidget(), &home);
        // home is never shown, so the question is whether the panel would appear with it. It has
        // to come back hidden.
        EXPECT_FALSE(panel->isVisibleTo(&home));
    }
}

TEST(SaveDialog, TheSizeTypeAndDateColumnsShowTheirTextsWhole) {
    TTempFolder tmp;
    const std::filesystem::path listed = tmp.Path() / "listed";
    std::filesystem::create_directory(listed);
    for (const char* name : {"a-rather-long-file-name.txt", "b.cpp", "report.html"})
        std::ofstream(listed / name) << std::string(123456, 'x');
    // Without a parent the panel belongs to this test, which deletes it at the end.
    auto* panel = new QWidget;
    panel->resize(300, 40);
    TZVSaveDialog dlg(nullptr, TZVSaveDialog::alBottom, panel);
    dlg.setDirectory(QString::fromStdString(tmp.path()));
    std::vector<int> cut;
    WhenShown<TZVSaveDialog>([&](TZVSaveDialog& d) {
        // treeView is the object name of the detail list in Qt's own widget file dialog; a native
        // dialog would have no such child.
        auto* view = d.findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        // Narrow columns, as a stored layout may leave them, in a narrow
        // dialog against the screen's right edge; then a folder is listed.
        for (int column = 1; column <= 3; ++column)
            view->setColumnWidth(column, 30);
        const QRect area = d.screen()->availableGeometry();
        d.resize(480, d.height());
        // QRect::right() is the last pixel inside the area, hence the + 1. With an area from 0 to
        // 799 and a frame 480 wide the dialog goes to x = 320 and covers 320 to 799.
        d.move(area.right() + 1 - d.frameGeometry().width(), area.top());
        // Read back rather than taken as 480, since a minimum size may have kept the dialog wider.
        const int narrow = d.width();
        d.setDirectory(QString::fromStdString(listed.string()));
        // The folder is listed in the background; three rows are the three files written above.
        const auto shown = [view] { return view->model()->rowCount(view->rootIndex()) == 3; };
        EXPECT_TRUE(QTest::qWaitFor(shown, 10000));
        // Gives work that was queued when the rows arrived a few turns of the event loop before
        // the widths are measured.
        for (int turn = 0; turn < 3; ++turn)
            QTest::qWait(0);
        // Carries out a pending layout now, so that the columns are measured with the current
        // rows.
        view->doItemsLayout();
        for (int column = 1; column <= 3; ++column) {
            const int width = view->columnWidth(column);
            // Sets the column to the width its contents ask for, so the old width is read first. A
            // column that grows was cutting its texts.
            view->resizeColumnToContents(column);
            if (view->columnWidth(column) > width) cut.push_back(column);
        }
        EXPECT_GT(d.width(), narrow);
        // The dialog stood against the right edge, so it can be both wider and inside the area
        // only if it also moved to the left.
        EXPECT_TRUE(area.contains(d.frameGeometry()))
            << d.frameGeometry().x() << "+" << d.frameGeometry().width() << " on " << area.width();
        KeepShot(&d, "save-as");
        d.reject();
    });
    EXPECT_FALSE(dlg.Execute());
    // The message is evaluated only when the check fails, and then cut has a first element.
    EXPECT_TRUE(cut.empty()) << "column " << cut.front() << " cuts its texts";
    delete panel;
}

TEST(ComparisonInfo, CountsRowsAndSections) {
    MarkMainThread();
    TTempFolder tmp;
    std::ofstream(tmp / "left.txt") << "a\nb\nc\nd\ne\nf\n";
    std::ofstream(tmp / "right.txt") << "a\nB\nc\nd\nx\ne\n";
    auto* root = new TLocalDiskContainer(tmp.path(), ekRoot, nullptr);
    // The root is counted by references: this one keeps it alive and the Release at the end gives
    // it up.
    root->AddRef();
    root->EnsureLoaded();
    int32_t l = 0, r = 0;
    // Fills l and r with the child indexes used below; if a file is not found, the test ends
    // before they are used.
    ASSERT_TRUE(root->FindExactName("left.txt", l) && root->FindExactName("right.txt", r));
    {
        // The inner block ends the comparison before the root, whose children it was loaded with,
        // is released.
        TFileComparison comparison(true);
        comparison.Load(root->GetChild(l), root->GetChild(r), nullptr);
        comparison.Start(false, nullptr);
        const TComparisonCounts counts = CountComparisonRows(comparison);
        // a same, b/B differ, c d same, x right only, e same, f left only.
        EXPECT_EQ(counts.Matching, 4);
        EXPECT_EQ(counts.RightOnly, 1);
        EXPECT_EQ(counts.LeftOnly, 1);
        // Whether b against B counts as similar or as mismatching is left open; only the sum must
        // be one.
        EXPECT_EQ(counts.Mismatching + counts.Similar, 1);
        // The sections are the differing runs: b/B, then x, then f. The matching rows c, d and e
        // keep them apart.
        EXPECT_EQ(counts.Sections, 3);

        TComparisonInfoDlg shown(counts, false, nullptr);
        TComparisonInfoDlg ignoring(counts, true, nullptr);
        EXPECT_EQ(shown.CountLabels[0]->text().toStdString(), "4");
        EXPECT_TRUE(shown.TextLabels[4]->isVisibleTo(&shown));
        EXPECT_FALSE(ignoring.TextLabels[4]->isVisibleTo(&ignoring));
        EXPECT_EQ(ignoring.TextLabels[3]->text().toStdString(), "line(s) with differences");
        // Without its fifth line the dialog is 10 lower in height, and the OK button moves up by
        // the same 10, so no gap stays behind.
        EXPECT_EQ(shown.height() - ignoring.height(), 10);
        EXPECT_EQ(shown.OKBtn->y() - ignoring.OKBtn->y(), 10);
    }
    root->Release();
}

TEST_F(CommonDialogs, ConversionWarningAsksUnlessToldToIgnoreAndStoresTheAnswer) {
    Preferences.IgnoreUnicodeErrors = true;
    Preferences.ReadonlyOnError = false;
    // No answer is queued here, so a dialog that opened by mistake would have nobody to close it.
    EXPECT_FALSE(ConfirmConversionError("/tmp/x.txt"));

    Preferences.IgnoreUnicodeErrors = false;
    WhenShown<TConvertErrorDlg>([](TConvertErrorDlg& d) {
        EXPECT_EQ(d.FileLabel->text().toStdString(), "/tmp/x.txt");
        EXPECT_TRUE(d.DisallowBtn->isDefault());
        QTest::mouseClick(d.DisallowBtn, Qt::LeftButton);
    });
    // True stands for the Disallow answer. The box was not ticked, so the next call asks again.
    EXPECT_TRUE(ConfirmConversionError("/tmp/x.txt"));
    EXPECT_FALSE(Preferences.IgnoreUnicodeErrors);

    WhenShown<TConvertErrorDlg>([](TConvertErrorDlg& d) {
        d.DontShowEdit->setChecked(true);
        QTest::mouseClick(d.AllowBtn, Qt::LeftButton);
    });
    // Allow returns false, and the ticked box stores the answer along with the wish not to be
    // asked again.
    EXPECT_FALSE(ConfirmConversionError("/tmp/x.txt"));
    EXPECT_TRUE(Preferences.IgnoreUnicodeErrors);
    EXPECT_FALSE(Preferences.ReadonlyOnError);
    const std::string stored = ReadText(ini);
    EXPECT_NE(stored.find("IgnoreUnicodeErrors=1"), std::string::npos) << stored;
    EXPECT_NE(stored.find("ReadonlyOnError=0"), std::string::npos) << stored;
}

TEST(WebEquivalent, ProposesTheSitesWebAddress) {
    struct TCase {
        const char* Key;
        const char* Proposal;
    } cases[] = {
        {"ftp://ftp.example.com/pub", "http://www.example.com/"},
        {"ftp://user@FTP.Example.org:2121/a/b", "http://www.Example.org/"},
        {"ftp://files.example.net/", "http://files.example.net/"},
        {"/home/user/file", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(ProposeWebEquivalent(c.Key), c.Proposal) << c.Key;
}

// A main window that reports two windows besides itself.
class TListingOwner : public IViewerOwner {
public:
    QWidget main, first, second;
    TViewerWindow OwnerWindow() override { return &main; }
    intptr_t ViewerMessage(int32_t message, uintptr_t, intptr_t) override {
        if (message != MsgGetWindowList) return 0;
        // Room for three windows and the null that ends the list. The block leaves with the return
        // value, and this class keeps no pointer to it.
        auto* block = static_cast<TViewerWindow*>(std::malloc(4 * sizeof(TViewerWindow)));
        block[0] = &main;
        block[1] = &first;
        block[2] = &second;
        block[3] = nullptr;
        return reinterpret_cast<intptr_t>(block);
    }
};

TEST(WindowList, ListsTheReportedWindowsWithTheCurrentSelected) {
    TListingOwner owner;
    owner.main.setWindowTitle("Main");
    owner.first.setWindowTitle("a.txt <--> b.txt");
    owner.second.setWindowTitle("c.txt <--> d.txt");
    TWindowListDlg dlg(&owner, &owner.first);
    ASSERT_EQ(dlg.WindowList->count(), 3);
    EXPECT_EQ(dlg.WindowList->item(1)->text().toStdString(), "a.txt <--> b.txt");
    // Before any choice the result is the window passed as the current one.
    EXPECT_EQ(dlg.Result(), &owner.first);
    WhenShown<TWindowListDlg>([](TWindowListDlg& d) {
        // Lets the list finish its layout, because the click position is computed from the item's
        // rectangle.
        QApplication::processEvents();
        QListWidgetItem* item = d.WindowList->item(2);
        const QPoint at = d.WindowList->visualItemRect(item).center();
        // Item rectangles are in viewport coordinates, so the clicks go to the viewport and not to
        // the list widget.
        QTest::mouseClick(d.WindowList->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(d.WindowList->viewport(), Qt::LeftButton, {}, at);
        if (d.isVisible()) d.reject(); // the double click did not close it
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_EQ(dlg.Result(), &owner.second);
}

// Viewer windows that are plain widgets, and a main window that answers
// the window list as the program's does.
class TWidgetViewers : public IBuiltinViewerWindows {
public:
    std::vector<std::unique_ptr<QWidget>> windows;
    TViewerWindow Create(IViewerOwner*) override {
        windows.push_back(std::make_unique<QWidget>());
        // The size is read after the push, so the titles count from 1: "viewer 1", "viewer 2".
        windows.back()->setWindowTitle(QString("viewer %1").arg(windows.size()));
        windows.back()->resize(200, 100);
        return windows.back().get();
    }
    void Show(TViewerWindow w) override { static_cast<QWidget*>(w)->show(); }
    bool Close(TViewerWindow) override { return true; }
    // The widgets belong to the vector, so a freed viewer stays valid until this object goes.
    void Free(TViewerWindow) override {}
    bool CloseCurrentPair(TViewerWindow) override { return true; }
    void OpenFiles(TViewerWindow, const std::string&, const std::string&, bool) override {}
    void CheckForChanges(TViewerWindow) override {}
    void SetReadOnly(TViewerWindow, int32_t, bool) override {}
    void GetFiles(TViewerWindow, std::string&, std::string&) override {}
};

class TListingMain : public IViewerOwner {
public:
    QWidget main;
    TViewerWindow OwnerWindow() override { return &main; }
    intptr_t ViewerMessage(int32_t message, uintptr_t, intptr_t) override {
        return message == MsgGetWindowList ? reinterpret_cast<intptr_t>(MakeViewerWindowList(&main)) : 0;
    }
};

TEST(WindowList, AViewersMoreWindowsRequestBringsTheChosenWindowForward) {
    TTempFolder program;
    SetProgramFolderForTesting(program.Path().string()); // no plug-ins
    TWidgetViewers widgets;
    TQtViewerWindowSystem windowSystem;
    TListingMain owner;
    owner.main.setWindowTitle("Main");
    SetBuiltinViewerWindows(&widgets);
    SetViewerWindowSystem(&windowSystem);
    SetViewerMainWindow(&owner);
    // Put back on every way out, a failed assertion too, before the objects go.
    struct TRestore {
        // Locals are destroyed in reverse order: restore was declared last, so it runs while
        // owner, windowSystem and widgets still exist.
        ~TRestore() {
            SetViewerMainWindow(nullptr);
            SetViewerWindowSystem(nullptr);
            SetBuiltinViewerWindows(nullptr);
            SetProgramFolderForTesting("");
        }
    } restore;
    {
        // Lives in an inner block so that the host goes while the registrations above are still in
        // place.
        TTestViewerHost host;
        TViewerWindow first = host.viewers->CreateViewer(&owner, "File Viewer");
        TViewerWindow second = host.viewers->CreateViewer(&owner, "File Viewer");
        owner.main.show();
        for (TViewerWindow w : {first, second}) host.viewers->ShowViewer(w);
        // The first viewer is made active so that the second one coming forward is a change the
        // test can see.
        static_cast<QWidget*>(first)->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(static_cast<QWidget*>(first)));

        InstallWindowListDialog();
        std::vector<std::string> listed;
        WhenShown<TWindowListDlg>([&listed](TWindowListDlg& d) {
            for (int i = 0; i < d.WindowList->count(); ++i)
                listed.push_back(d.WindowList->item(i)->text().toStdString());
            // Row 0 is the main window, so row 2 is "viewer 2".
            d.WindowList->setCurrentRow(2);
            QTest::mouseClick(d.findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
        });
        ShowViewerWindowList(first);
        // The dialog has closed by now, so the lambda has filled listed.
        EXPECT_EQ(listed, (std::vector<std::string>{"Main", "viewer 1", "viewer 2"}));
        EXPECT_TRUE(QTest::qWaitForWindowActive(static_cast<QWidget*>(second)));

        // Without the dialog installed nothing is shown.
        RemoveWindowListDialog();
        ShowViewerWindowList(second);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST(About, ShowsTheVersionAndSwitchesToCredits) {
    TAboutDlg dlg;
    EXPECT_EQ(dlg.windowTitle().toStdString(), "About Zorvane");
    EXPECT_TRUE(dlg.VersionLabel->text().startsWith("Version "));
    EXPECT_EQ(dlg.Pages->currentIndex(), 0);
    QTest::mouseClick(dlg.CreditsBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.Pages->currentIndex(), 1);
    // A key that stands for an application command gives that command's code, and an ordinary key
    // such as A gives 0.
    EXPECT_EQ(AppCommandCode(Qt::Key_Refresh), 3);
    EXPECT_EQ(AppCommandCode(Qt::Key_A), 0);
}

// An application key runs its command only while the command is enabled; then
// the key reaches the focused box. A new shortcut of the command keeps the key.
TEST(ApplicationKeys, RunTheCommandWhileItIsEnabledAndOtherwiseReachTheFocusedBox) {
    QWidget window;
    auto* box = new QLineEdit(&window);
    auto* command = new QAction(QStringLiteral("Next"), &window);
    command->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    window.addAction(command);
    int runs = 0;
    QObject::connect(command, &QAction::triggered, [&runs] { ++runs; });
    // The second entry has no command, so the binding must also cope with a null action.
    BindApplicationKeys(&window, {{Qt::Key_Forward, command}, {Qt::Key_Back, nullptr}});
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    box->setFocus();
    int boxKeys = 0;
    struct TCounter : QObject {
        int* Count;
        explicit TCounter(int* count) : Count(count) {}
        bool eventFilter(QObject*, QEvent* event) override {
            // Only presses are counted, since press() also sends a release.
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Forward)
                ++*Count;
            // False passes the event on, so the box handles the key as it would without the
            // counter.
            return false;
        }
    } counter(&boxKeys);
    box->installEventFilter(&counter);
    const auto press = [box] {
        for (const QTest::KeyAction action : {QTest::Press, QTest::Release})
            QTest::sendKeyEvent(action, box, Qt::Key_Forward, QString(), Qt::NoModifier);
        QCoreApplication::processEvents();
    };
    // Both counts run on through the steps. The disabled step leaves runs at 1 and takes boxKeys
    // to 1; the next step takes runs to 2 and leaves boxKeys alone.
    const struct {
        const char* what;
        bool enabled;
        QKeySequence shortcut;
        int runs;
        int boxKeys;
    } steps[] = {
        {"enabled", true, QKeySequence(Qt::CTRL | Qt::Key_N), 1, 0},
        {"disabled", false, QKeySequence(Qt::CTRL | Qt::Key_N), 1, 1},
        {"enabled again", true, QKeySequence(Qt::CTRL | Qt::Key_N), 2, 1},
        {"with the user's own shortcut", true, QKeySequence(Qt::CTRL | Qt::Key_J), 3, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        command->setEnabled(step.enabled);
        // setShortcut replaces all shortcuts of the action, so a key that was merely added to that
        // list would be lost here. The last step, with Ctrl+J, shows that the application key
        // still works.
        command->setShortcut(step.shortcut);
        press();
        EXPECT_EQ(runs, step.runs);
        EXPECT_EQ(boxKeys, step.boxKeys);
    }
}

} // namespace
