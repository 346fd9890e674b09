// Opening pairs from the folder window in the text window: double click,
// Compare To, reuse of open viewers, results, the Window menu, drops, the
// walk to the next different file and Open With applications.
#include "folder_viewer_fixture.h"

#include "dlgCompareResults.h"
#include "dlgSessions.h"
#include "frmFileViewer.h"
#include "fvViewerWindows.h"
#include "opCompare.h"
#include "zvLayouts.h"
#include "zvLocation.h"
#include "zvProcess.h"
#include "zvTempFolder.h"
#include "viewManager.h"
#include "zvTestBoxes.h"
#include "zvTestHelpPages.h"
#include "zvTestSettingsImport.h"
#include "zvTestViewerHost.h"
#include "zvTestNames.h"

#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>

#include <fstream>

namespace foldertest {
namespace {

// Opens pairs from the folder window in viewer windows and checks what the viewers hold and how
// they are reused, arranged, notified and closed. A test picks rows by selection or click, runs a
// command of the form or sends it a ViewerMessage as a viewer would, and then asks viewers() for
// the count and FilesOf for the paths, left one first. In selections 1 stands for the left side, 2
// for the right and 3 for both. The derived classes vary the viewer preference, add a script to
// run as an outside application, or add a plug-in that has to be in place before the window is set
// up.
class ViewerPairsTest : public TViewerPairsFixture {
protected:
    void BuildTrees() override {
        WriteStateFiles();
        WriteFile(left() / "c.txt", "c left");
        WriteFile(right() / "c.txt", "c right");
        WriteFile(left() / "d" / "inner.txt", "inner");
        WriteFile(right() / "d" / "inner.txt", "inner");
    }
};

TEST_F(ViewerPairsTest, ADoubleClickOpensAFilePairAndExpandsAFolderPair) {
    DoubleClick("b.txt");
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    EXPECT_EQ(viewers().GetViewerTypeName(0), "File Viewer");
    EXPECT_EQ(FilesOf(0), (TStringList{L("b.txt"), R("b.txt")}));
    EXPECT_TRUE(form->menuBar()->findChild<QMenu*>("Window1")->menuAction()->isVisible());

    // A folder pair opens in the listing instead.
    auto* folder = static_cast<TFolderCompare*>(PairOf("d"));
    // The folder has to start closed, or the double click would close it instead of expanding it.
    ASSERT_FALSE(folder->Expanded);
    DoubleClick("d");
    // The flag alone is not enough: the inner row must also have reached the listing, which RowOf
    // shows by a row number of 0 or more.
    EXPECT_TRUE(PumpUntil([&] { return folder->Expanded && RowOf("d/inner.txt") >= 0; }));
    EXPECT_EQ(viewers().GetViewerCount(), 1);
    // Enter on it closes it again.
    form->Listing->SetItemIndex(RowOf("d"));
    QTest::keyClick(form->Listing, Qt::Key_Return);
    EXPECT_TRUE(PumpUntil([&] { return !folder->Expanded; }));
}

TEST_F(ViewerPairsTest, ADoubleClickOnAnArchivePairExpandsIt) {
    for (const fs::path& side : {left(), right()})
        ASSERT_EQ(ExecuteProcess({"zip", "-q", "z.zip", "a.txt"}, side.string(), true, true), 0);
    // The archives are made after the window has loaded its trees, so they have no row until this
    // refresh. Making them needs the zip program on the machine.
    form->RefreshClick(true);
    ASSERT_TRUE(PumpUntil([&] { return RowOf("z.zip") >= 0; }));
    TEntryCompare* archive = PairOf("z.zip");
    ASSERT_NE(archive, nullptr);
    // An archive pair is held as a folder pair. That is why the double click expands it and the
    // viewer count stays 0.
    ASSERT_TRUE(archive->IsTFolderCompare());
    DoubleClick("z.zip");
    EXPECT_TRUE(PumpUntil([&] { return RowOf("z.zip/a.txt") >= 0; }));
    EXPECT_EQ(viewers().GetViewerCount(), 0);
}

TEST_F(ViewerPairsTest, TwoSelectedFilesOpenTogetherAndThreeOpenNothing) {
    list().ClearSelection();
    Select("a.txt", 1);
    Select("c.txt", 2);
    form->DefaultClick();
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    // One entry was selected on the left of one row and one on the right of another, so each goes
    // to its own side of a single viewer.
    EXPECT_EQ(FilesOf(0), (TStringList{L("a.txt"), R("c.txt")}));

    list().ClearSelection();
    Select("a.txt", 1);
    Select("b.txt", 1);
    Select("c.txt", 2);
    form->DefaultClick();
    // The one viewer counted here is still that of the first half; two left entries and a right
    // one have added none.
    EXPECT_EQ(viewers().GetViewerCount(), 1);
}

// The same pair comes forward in its viewer whatever the preference says.
class ViewerReuseTest : public ViewerPairsTest, public testing::WithParamInterface<bool> {
protected:
    void ConfigurePreferences() override {
        // The parameter is stored before the base method runs, so that the base can already act on
        // it.
        multiple_ = GetParam();
        ViewerPairsTest::ConfigurePreferences();
    }
};

TEST_P(ViewerReuseTest, TheSamePairAgainBringsItsViewerForward) {
    form->OpenInViewer(L("b.txt"), R("b.txt"), "", false, false);
    form->OpenInViewer(L("c.txt"), R("c.txt"), "", false, false);
    // When several viewers are allowed, the second pair gets a viewer of its own, making 2.
    // Otherwise it takes over the first viewer and the count stays 1.
    ASSERT_EQ(viewers().GetViewerCount(), GetParam() ? 2 : 1);
    form->OpenInViewer(L("c.txt"), R("c.txt"), "", false, false);
    EXPECT_EQ(viewers().GetViewerCount(), GetParam() ? 2 : 1);
    if (!GetParam()) {
        // With one viewer allowed, it took the new pair.
        EXPECT_EQ(FilesOf(0), (TStringList{L("c.txt"), R("c.txt")}));
    }
}

// testing::Bool() runs the test twice, once with false and once with true.
INSTANTIATE_TEST_SUITE_P(AllowMultipleViewers, ViewerReuseTest, testing::Bool());

TEST_F(ViewerPairsTest, CompareToFromARightEntryToALeftOneOpensTheLeftOneOnTheLeft) {
    list().ClearSelection();
    Select("ronly.txt", 2);
    form->CompareToClick();
    ASSERT_TRUE(form->CompareToPending());
    // Not the marked entry itself, and nothing inside the middle band.
    Click(RowOf("only.txt"), 0);
    EXPECT_TRUE(form->CompareToPending());
    EXPECT_EQ(viewers().GetViewerCount(), 0);

    // The second argument is the distance from the middle: 0 falls in the band between the sides,
    // a negative value on the left side and a positive one on the right.
    Click(RowOf("only.txt"), -100);
    EXPECT_FALSE(form->CompareToPending());
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    // The side decides the order and not the time of marking: ronly.txt was marked first but is a
    // right entry, so it comes second.
    EXPECT_EQ(FilesOf(0), (TStringList{L("only.txt"), R("ronly.txt")}));
}

TEST_F(ViewerPairsTest, AnEntryMarkedBeforeTheSidesAreSwappedOpensOnItsNewSide) {
    list().ClearSelection();
    Select("only.txt", 1);
    form->CompareToClick();
    ASSERT_TRUE(form->CompareToPending());
    form->SwapSidesClick();
    // Swapping loads the rows anew, so both must be listed again before one is clicked. The mark
    // has to survive this, as the next line checks.
    ASSERT_TRUE(PumpUntil([&] { return RowOf("ronly.txt") >= 0 && RowOf("only.txt") >= 0; }));
    ASSERT_TRUE(form->CompareToPending());
    // The marked file is on the right now; its partner is picked on the left.
    Click(RowOf("ronly.txt"), -100);
    EXPECT_FALSE(form->CompareToPending());
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    // L and R go on naming the folders as they were built. After the swap the folder behind R is
    // shown on the left, so its path is expected first.
    EXPECT_EQ(FilesOf(0), (TStringList{R("ronly.txt"), L("only.txt")}));
}

TEST_F(ViewerPairsTest, SpaceMarksAnEntryAndSpaceOnThePartnerOpensThePair) {
    list().ClearSelection();
    Select("a.txt", 1);
    form->UpdateCommands();
    QTest::keyClick(form->Listing, Qt::Key_Space);
    ASSERT_TRUE(form->CompareToPending());
    list().ClearSelection();
    Select("c.txt", 2);
    // The same key does two things: with nothing pending it marks the selected entry, and with a
    // mark pending it takes the selected entry as the partner. The selection is therefore replaced
    // between the two key presses.
    QTest::keyClick(form->Listing, Qt::Key_Space);
    EXPECT_FALSE(form->CompareToPending());
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    EXPECT_EQ(FilesOf(0), (TStringList{L("a.txt"), R("c.txt")}));
}

TEST_F(ViewerPairsTest, ARightClickOnThePartnerOffersTheComparisonAndCancel) {
    const QStringList offered = CompareToMenuOffered("b.txt", "c.txt", [](QMenu* menu) {
        // Makes the first item current so that Return chooses it, which is "Compare in File
        // Viewer".
        menu->setActiveAction(menu->actions().value(0));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // A separator is reported as "-", and the cancel item names the marked file, b.txt, not the
    // one under the mouse.
    EXPECT_EQ(offered, (QStringList{"Compare in File Viewer", "Compare Contents", "-", "Cancel \"Compare To b.txt\""}));
    EXPECT_FALSE(form->CompareToPending());
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    EXPECT_EQ(FilesOf(0), (TStringList{L("b.txt"), R("c.txt")}));
}

TEST_F(ViewerPairsTest, CompareToPairsOnlyRowsOfOneKindAndEscapeCancels) {
    list().ClearSelection();
    Select("d", 1);
    form->CompareToClick();
    ASSERT_TRUE(form->CompareToPending());
    // The click lands well to the right of the middle, on the side opposite the mark, so it can be
    // refused solely because a file cannot be paired with a folder.
    Click(RowOf("a.txt"), 100);
    EXPECT_TRUE(form->CompareToPending());
    EXPECT_EQ(viewers().GetViewerCount(), 0);
    QTest::keyClick(form->Listing, Qt::Key_Escape);
    EXPECT_FALSE(form->CompareToPending());
}

TEST_F(ViewerPairsTest, TheViewersResultRecoloursThePairsRow) {
    TEntryCompare* pair = PairOf("c.txt");
    // The contents must be unknown at the start; otherwise the result checked below could have
    // been there before the viewer compared anything.
    ASSERT_EQ(pair->Content.load(), crUnknown);
    form->OpenInViewer(L("c.txt"), R("c.txt"), "", false, false);
    // The result arrives some time after the viewer has opened, so the row may not be read before
    // this wait. The number is the viewer's index; the second pair below waits on viewer 1.
    WaitCompared(0);
    EXPECT_EQ(pair->Content.load(), crDifferent);
    // State is a set of bits, so the one of interest is masked out instead of comparing the whole
    // value.
    EXPECT_TRUE(pair->State.load() & csDifferent);

    TEntryCompare* same = PairOf("a.txt");
    form->OpenInViewer(L("a.txt"), R("a.txt"), "", false, false);
    WaitCompared(1);
    EXPECT_EQ(same->Content.load(), crSame);
}

TEST_F(ViewerPairsTest, ImportedOptionsReachEveryOpenTextWindowAndACancelledImportNone) {
    form->OpenInViewer(L("c.txt"), R("c.txt"), "", false, false);
    form->OpenInViewer(L("a.txt"), R("a.txt"), "", false, false);
    ASSERT_EQ(viewers().GetViewerCount(), 2);
    const int before = Viewer(0).ViewerFont().pointSize();
    // If the font already had 19 points, the import further down would prove nothing.
    ASSERT_NE(before, 19);

    ImportWhenShown("");
    form->Action("Import1")->trigger();
    EXPECT_EQ(Viewer(0).ViewerFont().pointSize(), before);

    // ImportWhenShown is called before the action is triggered, because it has to be waiting when
    // the import dialog appears.
    ImportWhenShown(ArchiveWithViewerFont((tmp_.Path() / "theirs.zip").string(), 19));
    form->Action("Import1")->trigger();
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(Viewer(i).ViewerFont().pointSize(), 19) << i;

    // From a text window's import: only the options bit applies anything.
    Preferences.ViewerFont.Size = 21;
    form->ViewerMessage(MsgSettingsImported, isfSessions, 0);
    // Preferences already hold 21, but the message with the sessions bit leaves the windows at 19.
    // The size is taken over when the options bit arrives.
    EXPECT_EQ(Viewer(1).ViewerFont().pointSize(), 19);
    form->ViewerMessage(MsgSettingsImported, isfOptions, 0);
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(Viewer(i).ViewerFont().pointSize(), 21) << i;
}

TEST_F(ViewerPairsTest, HelpSupportOpensTheSupportDialog) {
    bool shown = false;
    // Registered before the action is triggered. The flag is checked straight after trigger
    // returns, so the dialog must have been shown and dismissed inside that call.
    WhenShown<TSupportDlg>([&](TSupportDlg* dlg) {
        shown = true;
        dlg->reject();
    });
    form->Action("Support1")->trigger();
    EXPECT_TRUE(shown);
}

TEST_F(ViewerPairsTest, HelpContentsOpensTheOverviewPageOrSaysHelpIsMissing) {
    TTestBoxes boxes;
    // Declared after boxes, so it is destroyed first and the boxes outlive their installation.
    TTestBoxesInstalled installed(boxes);
    // Nothing here creates this folder, so F1 finds no pages and must report that in a message
    // box.
    SetHelpFolder((tmp_.Path() / "nohelp").string());
    QTest::keyClick(form->Listing, Qt::Key_F1);
    EXPECT_EQ(boxes.LastText(), "HTML help not installed");

    TRecordedHelp help(tmp_.Path());
    form->Action("Contents1")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return help.HasOpened(); }));
    EXPECT_EQ(help.Opened(), help.Page("Overview_of_Zorvane.html"));
}

TEST_F(ViewerPairsTest, TwoFilesChosenInTheOpenDialogOpenInAViewer) {
    bool answered = false;
    // A timer of 0 fires as soon as an event loop runs. It has to be set before the action, since
    // the dialog's own loop is what runs it while trigger has not yet returned.
    QTimer::singleShot(0, form.get(), [&] {
        auto* d = dynamic_cast<TPickSessionDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        // Set after the type check. If another window were active, the ASSERT would leave just the
        // lambda, answered would stay false and the test would stop at its own check.
        answered = true;
        d->SessionList->setCurrentRow(d->NewFileIndex);
        d->LeftPathEdit->setEditText(QString::fromStdString(L("a.txt")));
        d->RightPathEdit->setEditText(QString::fromStdString(R("a.txt")));
        d->accept();
    });
    form->Action("OpenSession1")->trigger();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(PumpUntil([&] { return viewers().GetViewerCount() == 1; }));
    EXPECT_EQ(FilesOf(0), (TStringList{L("a.txt"), R("a.txt")}));
}

TEST_F(ViewerPairsTest, AtTheLastDifferenceTheNextDifferentFileClosesTheViewer) {
    // Walking from the first row: b.txt is the first difference.
    form->Listing->SetItemIndex(0);
    form->OpenInViewer(L("a.txt"), R("a.txt"), "", false, false);
    TViewerWindow viewer = viewers().GetViewerWindow(0);
    // The message carries the viewer's handle as an integer, so the folder window knows which
    // viewer to load with the next pair or to close.
    form->ViewerMessage(MsgNextDifferentFile, reinterpret_cast<uintptr_t>(viewer), 0);
    // The viewer that asked is reused: the count stays 1 while its pair changes from a.txt to
    // b.txt, and the current row moves along.
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    EXPECT_EQ(list().GetNode(form->Listing->GetItemIndex())->GetName(), "b.txt");
    EXPECT_EQ(FilesOf(0), (TStringList{L("b.txt"), R("b.txt")}));

    // From the last row there is nothing further: the viewer is asked to close.
    form->Listing->SetItemIndex(list().Count() - 1);
    form->ViewerMessage(MsgNextDifferentFile, reinterpret_cast<uintptr_t>(viewer), 0);
    ASSERT_TRUE(PumpUntil([&] { return viewers().GetViewerCount() == 0; }));
}

TEST_F(ViewerPairsTest, TwelveViewersListNineInTheWindowMenuAndMoreWindows) {
    for (int i = 0; i < 12; ++i) {
        const std::string name = Numbered("w", i) + ".txt";
        WriteFile(left() / name, Numbered("l", i));
        WriteFile(right() / name, Numbered("r", i));
        form->OpenInViewer(L(name), R(name), "", false, false);
    }
    ASSERT_EQ(viewers().GetViewerCount(), 12);
    auto* window = form->menuBar()->findChild<QMenu*>("Window1");
    ASSERT_TRUE(window->menuAction()->isVisible());
    form->FillWindowMenu();
    QStringList listed;
    for (QAction* a : window->actions())
        if (a->objectName().startsWith("WindowItem")) listed << a->text();
    // The menu stops at nine items, so three of the twelve viewers are left out and "More Windows"
    // must be visible to reach them.
    ASSERT_EQ(listed.size(), 9);
    // The ampersand makes the digit the item's key, so with at most nine items a single digit is
    // enough for each.
    EXPECT_TRUE(listed[0].startsWith("&1 "));
    EXPECT_TRUE(form->Action("MoreWindows1")->isVisible());
    // Filling again does not pile items up.
    form->FillWindowMenu();
    int again = 0;
    for (QAction* a : window->actions())
        if (a->objectName().startsWith("WindowItem")) ++again;
    EXPECT_EQ(again, 9);

    // A viewer that closes leaves the list; with none left the menu goes.
    while (viewers().GetViewerCount() > 0) {
        // Takes the first viewer each time, since the list shrinks as viewers close and an index
        // kept from before could point at another one.
        viewers().CloseViewer(viewers().GetViewerWindow(0));
        PumpUntil([] { return true; });
        QApplication::processEvents();
        // The events and the main thread's queue are run so that the notice of the closed viewer
        // is handled before the count and the menu are looked at again.
        ProcessMainThreadQueue();
    }
    EXPECT_FALSE(window->menuAction()->isVisible());
}

// Records what the window commands ask of the window system.
struct TRecordingWindowSystem : IViewerWindowSystem {
    std::vector<std::string> calls;
    // The call list holds just the word "activate"; this keeps the window it was asked for, so a
    // test can tell the first viewer from the last.
    TViewerWindow activated = nullptr;
    void Restore(TViewerWindow) override { calls.push_back("restore"); }
    void Activate(TViewerWindow w) override {
        calls.push_back("activate");
        activated = w;
    }
    void Tile(const std::vector<TViewerWindow>& w, int32_t mode) override {
        // Joins the number of windows and the mode, so two viewers tiled with mode 1 are recorded
        // as "tile 2 1".
        calls.push_back("tile " + std::to_string(w.size()) + " " + std::to_string(mode));
    }
};

TEST_F(ViewerPairsTest, TheWindowMenuAndTheWindowsBarArrangeTheViewersWhileAnyIsOpen) {
    auto* window = form->menuBar()->findChild<QMenu*>("Window1");
    ASSERT_NE(window, nullptr);
    std::vector<std::string> captions;
    for (QAction* a : window->actions())
        captions.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"Tile Viewers &Horizontally", "Tile Viewers &Vertically",
                                                  "&Cascade Viewers", "&Next Window", "&Previous Window", "-",
                                                  "&More Windows..."}));
    EXPECT_EQ(form->Action("NextWindow1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Tab));
    EXPECT_EQ(form->Action("PrevWindow1")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab));

    auto* bar = form->findChild<QToolBar*>("WindowsBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle().toStdString(), "Windows");
    QStringList buttons;
    for (QAction* a : bar->actions())
        buttons << a->text();
    EXPECT_EQ(buttons, (QStringList{"Tile Horiz", "Tile Vert", "Cascade", "Next", "Prev"}));
    // Nothing to arrange yet.
    EXPECT_FALSE(window->menuAction()->isVisible());
    for (QAction* a : bar->actions())
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();

    // The Toolbars menu shows and hides the bar.
    QAction* shown = form->Action("ShowWindowsBar1");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text().toStdString(), "Windows");
    // The bar's first state is read rather than assumed. One trigger has to reverse it and a
    // second has to bring it back.
    const bool before = bar->isVisible();
    shown->trigger();
    EXPECT_NE(bar->isVisible(), before);
    shown->trigger();
    EXPECT_EQ(bar->isVisible(), before);

    TRecordingWindowSystem system;
    // The address of a local object is handed over here, so it has to be taken back with nullptr
    // before the test returns.
    SetViewerWindowSystem(&system);
    form->OpenInViewer(L("b.txt"), R("b.txt"), "", false, false);
    form->OpenInViewer(L("c.txt"), R("c.txt"), "", false, false);
    ASSERT_EQ(viewers().GetViewerCount(), 2);
    EXPECT_TRUE(window->menuAction()->isVisible());
    EXPECT_TRUE(window->menuAction()->isEnabled());
    struct TCase {
        const char* button;
        std::vector<std::string> calls;
    };
    // Arranging restores both viewers first, activates once and tiles last; the final number is 1
    // for horizontal, 2 for vertical and 3 for cascade. Stepping to a neighbour touches a single
    // viewer, hence one restore and no tile.
    const TCase cases[] = {{"TileHorizontallyBtn", {"restore", "restore", "activate", "tile 2 1"}},
                           {"TileVerticallyBtn", {"restore", "restore", "activate", "tile 2 2"}},
                           {"CascadeBtn", {"restore", "restore", "activate", "tile 2 3"}},
                           {"NextWindowBtn", {"restore", "activate"}},
                           {"PrevWindowBtn", {"restore", "activate"}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.button);
        QAction* button = form->Action(c.button);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        // The calls of the case before are dropped, so each button is compared with its own calls
        // alone.
        system.calls.clear();
        button->trigger();
        EXPECT_EQ(system.calls, c.calls);
    }
    // From the folder window, next is the first viewer and previous the last.
    form->Action("NextWindowBtn")->trigger();
    // The loop above has already triggered this button once, yet it gives viewer 0 again: a step
    // from the folder window starts afresh and does not continue from the viewer activated last.
    EXPECT_EQ(system.activated, viewers().GetViewerWindow(0));
    form->Action("PrevWindowBtn")->trigger();
    EXPECT_EQ(system.activated, viewers().GetViewerWindow(1));
    SetViewerWindowSystem(nullptr);

    while (viewers().GetViewerCount() > 0) {
        viewers().CloseViewer(viewers().GetViewerWindow(0));
        QApplication::processEvents();
        ProcessMainThreadQueue();
    }
    EXPECT_FALSE(window->menuAction()->isVisible());
    for (QAction* a : bar->actions())
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
}

TEST_F(ViewerPairsTest, TwoDroppedFilesOpenTheLastOnTheSideUnderTheMouse) {
    QWidget* vp = form->Listing->viewport();
    // The point lies near the left edge, so the last name, c.txt, goes to the left although it
    // comes from the right folder, and a.txt takes the other side.
    form->DropNames({QString::fromStdString(L("a.txt")), QString::fromStdString(R("c.txt"))},
                    vp->mapToGlobal(QPoint(10, 10)));
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    EXPECT_EQ(FilesOf(0), (TStringList{R("c.txt"), L("a.txt")}));
    // A running copy's hand-over of two files does the same.
    form->HandOver({"/", L("b.txt"), R("b.txt")});
    ASSERT_EQ(viewers().GetViewerCount(), 2);
    // A hand-over has no drop point: the first of the two paths becomes the left file and the
    // second the right one.
    EXPECT_EQ(FilesOf(1), (TStringList{L("b.txt"), R("b.txt")}));
}

TEST_F(ViewerPairsTest, SavingAPairKeepsItsRowSelectedAndFocused) {
    list().ClearSelection();
    Select("c.txt", 3);
    TEntry* entries[2] = {PairOf("c.txt")->GetEntry(1), PairOf("c.txt")->GetEntry(2)};
    // The message passes the address of the array of left and right entries. It must come before
    // the file is written and the selection changes, as this is when the row to return to is
    // noted.
    form->ViewerMessage(MsgSavingPair, reinterpret_cast<uintptr_t>(entries), 0);
    WriteFile(left() / "c.txt", "c left, saved", BaseTime + 7200);
    // The selection and the current row are moved away on purpose, so that finding them back on
    // c.txt must be the work of the second message.
    list().ClearSelection();
    form->Listing->SetItemIndex(0);
    form->ViewerMessage(MsgPairSaved, 0, 0);
    EXPECT_EQ(form->Listing->GetItemIndex(), RowOf("c.txt"));
    EXPECT_EQ(list().Selection.SidesAt(RowOf("c.txt")), 3);
}

TEST_F(ViewerPairsTest, ViewersGoDownAndComeBackWithTheFolderWindow) {
    form->OpenInViewer(L("b.txt"), R("b.txt"), "", false, false);
    form->OpenInViewer(L("c.txt"), R("c.txt"), "", false, false);
    ASSERT_EQ(viewers().GetViewerCount(), 2);
    form->showMinimized();
    // The new window state reaches the viewers through events, so both directions are waited for
    // rather than checked at once.
    ASSERT_TRUE(PumpUntil([&] { return Viewer(0).isMinimized() && Viewer(1).isMinimized(); }));
    form->showNormal();
    ASSERT_TRUE(PumpUntil([&] { return !Viewer(0).isMinimized() && !Viewer(1).isMinimized(); }));
}

TEST_F(ViewerPairsTest, ASavedResultRefreshesThePairAndAForeignPairIsIgnored) {
    TEntryCompare* pair = PairOf("c.txt");
    TEntry* entries[2] = {pair->GetEntry(1), pair->GetEntry(2)};
    // Saved so that both sides are equal now: the negated result.
    WriteFile(right() / "c.txt", "c left");
    // The sign tells that the pair was saved: the negated value makes the window read the files
    // again and still record crSame.
    form->ViewerMessage(MsgComparisonResult, reinterpret_cast<uintptr_t>(entries), -crSame);
    EXPECT_EQ(pair->Content.load(), crSame);
    // The right file shrank from the seven bytes of "c right" to the six of "c left", so a size of
    // 6 shows that the entry was read again from disk.
    EXPECT_EQ(pair->GetEntry(2)->GetSize(), 6);

    // A left entry with another pair's right entry changes nothing.
    TEntry* mixed[2] = {PairOf("a.txt")->GetEntry(1), pair->GetEntry(2)};
    form->ViewerMessage(MsgComparisonResult, reinterpret_cast<uintptr_t>(mixed), crDifferent);
    // The left entry given belongs to a.txt, so that pair would have been marked different if the
    // two entries had not been checked against one row.
    EXPECT_NE(PairOf("a.txt")->Content.load(), crDifferent);
}

TEST_F(ViewerPairsTest, ClosingTheFolderWindowClosesItsViewers) {
    form->OpenInViewer(L("b.txt"), R("b.txt"), "", false, false);
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    CloseWindow();
    EXPECT_EQ(viewers().GetViewerCount(), 0);
    // The closed notice posted meanwhile reaches no window.
    QApplication::processEvents();
    ProcessMainThreadQueue();
}

// ---- Open With

class OpenWithTest : public ViewerPairsTest {
protected:
    // Adds a file with an awkward name to both sides and writes a shell script that stands in for
    // an application. The script notes its arguments and its working folder in files that
    // Arguments and Folder read back.
    void BuildTrees() override {
        ViewerPairsTest::BuildTrees();
        WriteFile(left() / kOddName, "odd left");
        WriteFile(right() / kOddName, "odd right");
        tool_ = tmp_.Path() / "tool.sh";
        out_ = tmp_.Path() / "args.out";
        std::ofstream script(tool_);
        // Arguments are ended with a NUL byte because a name may hold a line break. They are
        // collected in a .part file that is renamed last, so once args.out exists both it and the
        // .cwd file are complete.
        script << "#!/bin/sh\n: > '" << out_.string() << ".part'\n"
               << "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" << out_.string() << ".part'; done\n"
               << "pwd > '" << out_.string() << ".cwd'\n"
               << "mv '" << out_.string() << ".part' '" << out_.string() << "'\n";
        // Closed before it is run, so that the buffered text is on disk and the file is no longer
        // open for writing.
        script.close();
        fs::permissions(tool_, fs::perms::owner_all);
    }
    void Use(const std::string& commandLine, const std::string& folder) {
        TOpenWithRec rec("tool", commandLine);
        rec.WorkingFolder = folder;
        rec.WaitForPrevious = true;
        rec.Accepts = 3;
        // Replaces the whole list, so the script is entry 0, the one the tests pass to
        // RunOpenWith.
        Preferences.OpenWith = {rec};
    }
    TStringList Arguments() const {
        TStringList args;
        std::string text = ReadFile(out_);
        for (size_t at = 0; at < text.size();) {
            // Cuts at the NUL bytes. For "--flag", NUL, "/x", NUL the first end is 6, which gives
            // "--flag"; the next search starts at 7 and gives "/x".
            const size_t end = text.find('\0', at);
            args.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return args;
    }
    std::string Folder() const {
        std::string text = ReadFile(out_.string() + ".cwd");
        // pwd ends its line with a line break, which is not part of the path.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // Holds blanks, quotes, a semicolon, both forms of command substitution and a line break. A
    // shell would split such a name or run parts of it, so it arrives whole only if it is passed
    // as one argument.
    static constexpr const char* kOddName = "odd name \"q\" ;$(x) `y`\nz.txt";
    fs::path tool_, out_;
};

TEST_F(OpenWithTest, AnOddlyNamedPairGoesToTheProgramAsTwoArgumentsWithoutAShell) {
    // Each %f takes one of the two selected files, left before right. The script's own path is
    // quoted so that a blank in it does not split it.
    Use("\"" + tool_.string() + "\" %f %f", "");
    list().ClearSelection();
    Select(kOddName, 3);
    form->RunOpenWith(0);
    EXPECT_EQ(Arguments(), (TStringList{L(kOddName), R(kOddName)}));
}

TEST_F(OpenWithTest, WithoutMacrosTheFilesPathIsOneMoreArgument) {
    Use("\"" + tool_.string() + "\" --flag", "");
    list().ClearSelection();
    Select(kOddName, 1);
    form->RunOpenWith(0);
    // The command line has no macro to put the path into, so the path is added after --flag.
    EXPECT_EQ(Arguments(), (TStringList{"--flag", L(kOddName)}));
}

TEST_F(OpenWithTest, TheBaseFolderOfARightItemIsTheRightBase) {
    Use("\"" + tool_.string() + "\" %n", "<base folder>");
    list().ClearSelection();
    Select("c.txt", 2);
    form->RunOpenWith(0);
    EXPECT_EQ(Arguments(), (TStringList{"c.txt"}));
    // Both paths are resolved first, since pwd may spell the same folder differently when a
    // symbolic link is on the way.
    EXPECT_EQ(fs::canonical(Folder()), fs::canonical(right()));
}

TEST_F(OpenWithTest, AProgramThatCannotStartIsReported) {
    Use("\"" + (tmp_.Path() / "missing-tool").string() + "\" %f", "");
    list().ClearSelection();
    Select("c.txt", 1);
    TTestBoxes boxes;
    SetMessageBoxPresenter(&boxes);
    form->RunOpenWith(0);
    SetMessageBoxPresenter(nullptr);
    EXPECT_EQ(boxes.shows.load(), 1);
    // The fallback makes this check fail, instead of reading an empty list, when no box was shown.
    EXPECT_EQ((boxes.kinds.empty() ? mtInformation : boxes.kinds[0]), mtError);
    // A failed start must not leave the window disabled.
    EXPECT_TRUE(form->isEnabled());
}

TEST_F(OpenWithTest, TheAssociatedApplicationOpensThePathWithTheDesktopOpener) {
    const fs::path bin = tmp_.Path() / "bin";
    fs::create_directories(bin);
    // The script gets the name of the desktop opener, and its folder is put at the front of PATH,
    // so it is found before an installed one.
    fs::copy_file(tool_, bin / "xdg-open");
    const std::string path = qEnvironmentVariable("PATH").toStdString();
    qputenv("PATH", QByteArray::fromStdString(bin.string() + ":" + path));
    list().ClearSelection();
    Select(kOddName, 2);
    form->AssociatedAppClick();
    // Put back as soon as the click returns, because the environment is shared by the whole
    // process.
    qputenv("PATH", QByteArray::fromStdString(path));
    // The opener runs on its own, so its result is waited for. The file appears by renaming, so it
    // is complete once it exists.
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(out_); }));
    EXPECT_EQ(Arguments(), (TStringList{R(kOddName)}));
    EXPECT_EQ(fs::canonical(Folder()), fs::canonical(right()));
}

TEST_F(OpenWithTest, AnApplicationsShortcutRunsItOnTheSelectionWithoutOpeningAMenu) {
    Use("\"" + tool_.string() + "\" %f", "");
    Preferences.OpenWith[0].Shortcut = KeySequenceToShortCut(QKeySequence(Qt::CTRL | Qt::Key_F9));
    list().ClearSelection();
    Select("c.txt", 2);
    // The menu is not opened in this test, so the item and its shortcut have to exist after this
    // call, although the preference changed after the window was built.
    form->UpdateCommands();
    QAction* item = form->Action("OpenWith1")->menu()->findChild<QAction*>("OpenWithItem0");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F9));
    // Qt matches a window's shortcuts while that window is active, so it is activated before the
    // key is sent.
    form->activateWindow();
    QTest::keyClick(form->Listing, Qt::Key_F9, Qt::ControlModifier);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(out_); }));
    EXPECT_EQ(Arguments(), (TStringList{R("c.txt")}));
}

TEST_F(OpenWithTest, TheMenuOffersTheApplicationsThatTakeTheSelectedKinds) {
    TOpenWithRec files("Files only", "tool %f"), folders("Folders only", "tool %f"), both("Both", "tool %f");
    // Accepts is a set of bits: 1 takes files, 2 takes folders and 3 takes both, so "Both" is
    // offered for either kind of row.
    files.Accepts = 1;
    folders.Accepts = 2;
    both.Accepts = 3;
    both.MultipleInstances = true;
    Preferences.OpenWith = {files, folders, both};
    auto offered = [&] {
        QMenu* menu = form->Action("OpenWith1")->menu();
        // The items are filled in when the menu is about to show; sending the signal does that
        // without opening it.
        emit menu->aboutToShow();
        QStringList items;
        for (QAction* a : menu->actions())
            if (a->objectName().startsWith("OpenWithItem")) items << a->text();
        return items;
    };
    list().ClearSelection();
    Select("c.txt", 1);
    EXPECT_EQ(offered(), (QStringList{"Files only", "Both"}));
    list().ClearSelection();
    Select("d", 1);
    EXPECT_EQ(offered(), (QStringList{"Folders only", "Both"}));
    // Three files: only an application that may run several times.
    list().ClearSelection();
    Select("a.txt", 3);
    Select("c.txt", 1);
    // Both sides of a.txt and the left side of c.txt make the three files, so "Files only" drops
    // out although it accepts the kind.
    EXPECT_EQ(offered(), (QStringList{"Both"}));
}

// The results window of compare contents belongs to the folder window: its
// pairs open here in a viewer, and loading or refreshing closes it.
TEST_F(ViewerPairsTest, ComparedPairsOpenFromTheResultsWindowAndALoadClosesIt) {
    list().ClearSelection();
    list().SelectRange(RowOf("a.txt"), RowOf("a.txt"), 3);
    list().SelectRange(RowOf("c.txt"), RowOf("c.txt"), 3);
    auto run = [&] {
        TOpCompare op(CurrentSession, cmBinary);
        op.RunAndWait();
        // The operation ends with this lambda, while the results window stays open and goes on
        // serving the test.
        ShowCompareResults(&op);
        QApplication::processEvents();
        return CompareResultsDlg();
    };
    TCompareResultsDlg* results = run();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->parentWidget(), form.get());
    EXPECT_TRUE(results->isVisible());
    ASSERT_EQ(results->List->RowText(0), "1 files match exactly");
    // Row 0 is the heading of the matching group. Right opens it, Down moves to its first pair and
    // Return opens that pair, which is a.txt because c.txt differs.
    QTest::keyClick(results->List, Qt::Key_Right);
    QTest::keyClick(results->List, Qt::Key_Down);
    QTest::keyClick(results->List, Qt::Key_Return);
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    EXPECT_EQ(FilesOf(0), (TStringList{L("a.txt"), R("a.txt")}));

    form->LoadFolderPair(left().string(), right().string());
    // The window is asked for anew each time; the pointer kept in results may not be used once the
    // load has begun.
    ASSERT_TRUE(PumpUntil([] { return CompareResultsDlg() == nullptr; }));
    WaitLoaded();
    // The load has built new rows, so the selection has to be made again before the second
    // comparison.
    list().SelectRange(RowOf("a.txt"), RowOf("a.txt"), 3);
    list().SelectRange(RowOf("c.txt"), RowOf("c.txt"), 3);
    ASSERT_NE(run(), nullptr);
    form->RefreshClick(false);
    EXPECT_TRUE(PumpUntil([] { return CompareResultsDlg() == nullptr; }));
}

} // namespace
} // namespace foldertest

namespace foldertest {
namespace {

// A program folder with a plug-in whose viewer types stand beside the text window.
class ViewerTypesTest : public ViewerPairsTest {
protected:
    void SetUp() override {
        const fs::path program = types_.Path() / "program";
        fs::create_directories(program);
        fs::copy_file(std::string(ZV_FIXTURE_PLUGINS_DIR) + "/fixture_alpha.zvp", program / "fixture_alpha.zvp");
        // The folder with the plug-in has to be named before the fixture's SetUp, so that the
        // viewer types are already there when the folder window is made.
        SetProgramFolderForTesting(program.string());
        TViewerPairsFixture::SetUp();
    }
    void TearDown() override {
        TViewerPairsFixture::TearDown();
        // Undone in reverse order: the fixture takes the window down first, and the program folder
        // is changed after that.
        SetProgramFolderForTesting("");
    }
    // Returns the captions of the menu items whose object name starts with the prefix, which keeps
    // viewer types apart from the applications in the same menu. The signal is sent first so that
    // the items match the current selection.
    QStringList Offered(const char* prefix) {
        QMenu* menu = form->Action("OpenWith1")->menu();
        emit menu->aboutToShow();
        QStringList items;
        for (QAction* a : menu->actions())
            if (a->objectName().startsWith(prefix)) items << a->text();
        return items;
    }
    // As a member it is destroyed after TearDown, so the copied plug-in stays on disk for as long
    // as the window exists.
    TTempFolder types_;
};

TEST_F(ViewerTypesTest, OpenWithOffersEveryViewerTypeForFilesAndOpensThePairInIt) {
    // At least the text window's type and one from the plug-in are needed; with a single type the
    // order and the plug-in would go untested.
    ASSERT_GE(viewers().GetHandlerCount(), 2);
    QStringList types;
    for (int32_t i = 0; i < viewers().GetHandlerCount(); ++i)
        types << QString::fromStdString(viewers().GetHandlerName(i));
    ASSERT_TRUE(types.contains("Alpha Viewer"));

    list().ClearSelection();
    Select("d", 1);
    EXPECT_TRUE(Offered("ViewerTypeItem").isEmpty()) << "not for folders";
    list().ClearSelection();
    Select("c.txt", 3);
    EXPECT_EQ(Offered("ViewerTypeItem"), types);

    // The current row's pair, in the chosen type.
    QMenu* menu = form->Action("OpenWith1")->menu();
    for (QAction* a : menu->actions())
        if (a->text() == "File Viewer") a->trigger();
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    EXPECT_EQ(viewers().GetViewerTypeName(0), "File Viewer");
    EXPECT_EQ(FilesOf(0), (TStringList{L("c.txt"), R("c.txt")}));

    // Two selected files go together.
    list().ClearSelection();
    Select("a.txt", 1);
    Select("c.txt", 2);
    form->OpenSelectionInViewer("File Viewer");
    ASSERT_EQ(viewers().GetViewerCount(), 2);
    // The second viewer takes the two selected entries, left from a.txt and right from c.txt, and
    // leaves viewer 0 with its pair.
    EXPECT_EQ(FilesOf(1), (TStringList{L("a.txt"), R("c.txt")}));
}

TEST_F(ViewerTypesTest, TheCompareToMenuOffersTheOtherViewerTypesAfterTheFirstItem) {
    // The callback closes the menu without choosing an item, so this test looks at the captions
    // and must end with no viewer open.
    const QStringList offered = CompareToMenuOffered("b.txt", "c.txt", [](QMenu* menu) { menu->close(); });
    QStringList expected{"Compare in File Viewer"};
    // The text window's type is skipped here because it already heads the list; the others follow
    // in the order of their handlers.
    for (int32_t i = 0; i < viewers().GetHandlerCount(); ++i)
        if (viewers().GetHandlerName(i) != "File Viewer")
            expected << QStringLiteral("Compare in %1").arg(QString::fromStdString(viewers().GetHandlerName(i)));
    expected << "Compare Contents" << "-" << "Cancel \"Compare To b.txt\"";
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(viewers().GetViewerCount(), 0);
}

} // namespace
} // namespace foldertest
