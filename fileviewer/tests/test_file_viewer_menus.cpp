// The text window's menus: each command's state in each state of the pair,
// the noedit switch, swapping the sides, the rules menu and the Window menu.
#include "test_file_viewer_support.h"

#include "zvCmdLine.h"
#include "zvWindowHelpers.h"
#include "zvTestNames.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>

using namespace viewertest;

namespace {

// Plays commands on a text window and checks what becomes of its actions, rows, headers and
// messages. Actions are fetched by name with viewer.Action, and UpdateControls is called before
// their states are read where a test has just changed the selection or the locks. Simulated input
// is mostly followed by processEvents so that its effects have arrived before the checks. The
// noedit switches and RunMode are global, so the tests that set them do so before opening a window
// and put them back afterwards. The last test brings its own owner to supply a list of windows.
class FileViewerMenusTest : public FileViewerTest {};

// Each state gets a new window and is checked against one row of nine flags. Side 1 has the focus
// except in RightFocusedLeftReadOnly, which shows that the rules follow the focused side and not
// simply the left one.
TEST_F(FileViewerMenusTest, CommandStatesFollowTheSelectionTheWritableSidesAndTheEdits) {
    enum TState { NoSelection, Selection, LeftReadOnly, RightFocusedLeftReadOnly, Edited };
    struct TCase {
        const char* what;
        TState state;
        // Undo, Save, Cut, Copy, Paste, CopyToOtherSide, EditLine, AlignManually, Swap
        std::array<bool, 9> enabled;
    };
    // In the order of the flags in enabled, since one index runs through both. This array sets the
    // length of the loop, so a name added here without a flag would read past the end of the
    // other.
    const char* const names[] = {"Undo",  "Save",    "Cut",           "Copy",  "Paste",
                                 "CopyToOtherSide", "EditLine", "AlignManually", "Swap"};
    // With the left side locked and the right one focused, Cut, Paste and EditLine stay on because
    // they change the right side, while CopyToOtherSide goes off because it would write to the
    // left. With the focus on the locked side it is the other way round.
    const TCase cases[] = {
        {"nothing selected", NoSelection, {false, false, false, false, true, false, false, false, true}},
        {"a selection on writable sides", Selection, {false, false, true, true, true, true, true, true, true}},
        {"the focused side read-only", LeftReadOnly, {false, false, false, true, false, true, false, true, true}},
        {"the other side read-only", RightFocusedLeftReadOnly,
         {false, false, true, true, true, false, true, true, true}},
        {"after an edit", Edited, {true, true, true, true, true, true, true, true, true}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFileViewerForm& viewer = ShowFocused("a\nb\nc\n", "a\nB\nc\n");
        if (c.state == LeftReadOnly || c.state == RightFocusedLeftReadOnly) viewer.SetReadOnly(1, true);
        if (c.state == RightFocusedLeftReadOnly) {
            // GoToItem is given no side, so the focus has to be on the right before the row is
            // chosen.
            viewer.List(2)->setFocus(Qt::OtherFocusReason);
            QCoreApplication::processEvents();
        }
        viewer.GoToItem(1, false);
        if (c.state == NoSelection) viewer.List(1)->ClearSelection();
        if (c.state == Edited) {
            QTest::keyClick(viewer.List(1), Qt::Key_Delete);
            QCoreApplication::processEvents();
            viewer.GoToItem(1, false);
        }
        viewer.UpdateControls();
        for (size_t i = 0; i < std::size(names); ++i) {
            QAction* action = viewer.Action(names[i]);
            ASSERT_NE(action, nullptr) << names[i];
            EXPECT_EQ(action->isEnabled(), c.enabled[i]) << names[i];
            // A command that cannot be used is greyed but stays visible in each of these states.
            EXPECT_TRUE(action->isVisible()) << names[i];
        }
        // The caption takes on the name of the step once there is something to undo.
        EXPECT_EQ(viewer.Action("Undo")->text().toStdString(), c.state == Edited ? "Undo Delete Line" : "Undo");
        viewers.clear();
    }
}

// Both captions depend on the state of the list, so UpdateControls is called after each change and
// before the text is read.
TEST_F(FileViewerMenusTest, TheInsertItemNamesOneOrMoreLinesAndAlignTurnsIntoCancelOnTheAnchor) {
    TFileViewerForm& viewer = ShowFocused("a\nb\nc\n", "a\nB\nc\n");
    viewer.GoToItem(0, false);
    viewer.UpdateControls();
    EXPECT_EQ(viewer.Action("Insert")->text().toStdString(), "Insert Blank Line");
    // Row 0 is already selected, so this makes two selected rows and the caption turns plural.
    viewer.List(1)->SetSelected(1, true);
    viewer.UpdateControls();
    EXPECT_EQ(viewer.Action("Insert")->text().toStdString(), "Insert Blank Lines");
    // Space on a list row sets the anchor for the manual alignment, and with the anchor on the
    // current row the command offers to cancel it.
    QTest::keyClick(viewer.List(1), Qt::Key_Space);
    viewer.UpdateControls();
    EXPECT_EQ(viewer.Action("AlignManually")->text().toStdString(), "Cancel Align");
}

// Either switch alone hides the editing commands. SaveAs is the one that tells them apart: it
// stays under noedit and goes only in the restricted viewer.
TEST_F(FileViewerMenusTest, NoEditHidesEveryEditingCommandAndReplaceButKeepsFind) {
    struct TCase {
        const char* what;
        bool noEdit;
        bool restricted;
    };
    const TCase cases[] = {{"noedit", true, false}, {"amengr", false, true}, {"neither", false, false}};
    const char* const editing[] = {"Save", "Undo",   "Redo", "CopyToOtherSide", "EditLine", "Insert",
                                   "IncreaseIndent", "DecreaseIndent", "Cut", "Delete", "Paste", "Replace"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before ShowFocused, so that the window is already built under the switches.
        NoEditArgument = c.noEdit;
        RestrictedViewerArgument = c.restricted;
        TFileViewerForm& viewer = ShowFocused("a\n", "b\n");
        viewer.UpdateControls();
        const bool hidden = c.noEdit || c.restricted;
        for (const char* name : editing)
            EXPECT_EQ(viewer.Action(name)->isVisible(), !hidden) << name;
        EXPECT_TRUE(viewer.Action("Find")->isVisible());
        EXPECT_TRUE(viewer.Action("Copy")->isVisible());
        EXPECT_EQ(viewer.Action("SaveAs")->isVisible(), !c.restricted);
        viewers.clear();
    }
    // These are globals and would otherwise hide commands in later tests. The loop has only EXPECT
    // checks of its own, so a failed one does not skip this line.
    NoEditArgument = RestrictedViewerArgument = false;
}

TEST_F(FileViewerMenusTest, SwapSidesMovesTheShownOrphansAndCommitsARunningEditFirst) {
    TFileViewerForm& viewer = ShowFocused("a\nleft only\nb\n", "a\nb\nright only\n");
    // Only the rows with a line on the left alone.
    viewer.ToggleKind(rkSame);
    viewer.ToggleKind(rkRightOnly);
    viewer.ToggleKind(rkChanged);
    // The pair has two equal lines and one orphan on each side. With the other three kinds
    // switched off, only the left orphan remains.
    ASSERT_EQ(viewer.Rows().ItemCount(), 1);
    ASSERT_EQ(Text(viewer, 0, 1), "left only");
    viewer.GoToItem(0, false);
    QTest::keyClick(viewer.List(1), Qt::Key_F2);
    ASSERT_TRUE(viewer.IsEditingLine());
    // Puts the caret at the end of the line, so that the typed mark is appended and the result is
    // "left only!".
    QTest::keyClick(viewer.LineEditor(), Qt::Key_End);
    QTest::keyClicks(viewer.LineEditor(), "!");
    // The typed mark exists only in the line editor at this moment. The swap has to commit it
    // first, or it would not go over with its line.
    viewer.Action("Swap")->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewer.IsEditingLine());
    ASSERT_EQ(viewer.Rows().ItemCount(), 1) << "the same line stays shown, now on the right";
    EXPECT_EQ(Text(viewer, 0, 2), "left only!");
    EXPECT_EQ(Text(viewer, 0, 1), "<none>");
    EXPECT_EQ(viewer.GetEntry(2)->GetFullPath(), (tmp.Path() / "left.txt").string());
    EXPECT_EQ(viewer.FocusedSide(), 2);
    // The edit was made on side 1, and its record has to move with the file.
    EXPECT_TRUE(viewer.Comparison().HasEdits(2));
}

// With only left orphans shown, a swap that left the filter alone would empty the list and lose
// the selection. The filter has to change to right orphans along with the files, which keeps the
// row numbers valid for the selection and the bookmark.
TEST_F(FileViewerMenusTest, SwapSidesUnderAnOrphanFilterKeepsTheSelectionAndBookmark) {
    TFileViewerForm& viewer = ShowFocused("a\nleft 1\nleft 2\nleft 3\nb\n", "a\nb\n");
    viewer.ToggleKind(rkSame);
    viewer.ToggleKind(rkRightOnly);
    viewer.ToggleKind(rkChanged);
    ASSERT_EQ(viewer.Rows().ItemCount(), 3);
    Focus(viewer, 1, 1);
    Key(viewer, Qt::Key_K, Qt::ControlModifier);
    ASSERT_EQ(viewer.Bookmark(), 1);
    // Extends the selection from row 1 to row 2 and makes row 2 the current one, while the
    // bookmark stays on row 1. The three values can then be checked separately after the swap.
    Key(viewer, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_TRUE(viewer.List(1)->IsSelected(1) && viewer.List(1)->IsSelected(2));
    viewer.Action("Swap")->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(viewer.Rows().ItemCount(), 3) << "the orphans shown are now the right side's";
    EXPECT_EQ(Text(viewer, 1, 2), "left 2");
    EXPECT_TRUE(viewer.ToolbarButton("ShowRightOrphansBtn")->isChecked());
    EXPECT_FALSE(viewer.ToolbarButton("ShowLeftOrphansBtn")->isChecked());
    EXPECT_EQ(viewer.FocusedSide(), 2);
    EXPECT_EQ(viewer.List(2)->CurrentItem(), 2);
    EXPECT_TRUE(viewer.List(2)->IsSelected(1) && viewer.List(2)->IsSelected(2)) << "the selection goes over";
    EXPECT_EQ(viewer.Bookmark(), 1);
    // Later filter changes start from the exchanged kinds.
    QTest::keyClick(viewer.List(2), Qt::Key_Home);
    // Right orphans are the only kind still shown, so switching them off leaves no rows. Had the
    // swap changed only the rows and not the filter behind them, this click would switch the kind
    // on instead.
    viewer.ToolbarButton("ShowRightOrphansBtn")->trigger();
    EXPECT_EQ(viewer.Rows().ItemCount(), 0);
}

TEST_F(FileViewerMenusTest, AFilesOnlyRunHasNoWindowMenuAndNoDifferentFileCommandsNorTheirKeys) {
    const TRunMode savedMode = RunMode;
    // Restores the mode in its destructor, because a failed ASSERT returns from the test early and
    // would skip a plain assignment at the end.
    struct TRestore {
        TRunMode mode;
        ~TRestore() { RunMode = mode; }
    } restore{savedMode};
    // The second pass uses the mode the tests already run under, which stands for a run with a
    // listing as long as it is not rmFileCompare.
    for (const TRunMode mode : {rmFileCompare, savedMode}) {
        SCOPED_TRACE(mode == rmFileCompare ? "files-only run" : "with a listing");
        RunMode = mode;
        TFileViewerForm& viewer = ShowFocused("a\n", "b\n");
        const bool offered = mode != rmFileCompare;
        viewer.UpdateControls();
        for (const char* name : {"NextDifferentFile", "PrevDifferentFile"}) {
            EXPECT_EQ(viewer.Action(name)->isVisible(), offered) << name;
            EXPECT_EQ(viewer.Action(name)->isEnabled(), offered) << name;
        }
        EXPECT_EQ(viewer.WindowMenu()->menuAction()->isVisible(), offered);
        EXPECT_EQ(viewer.WindowMenu()->menuAction()->isEnabled(), offered);
        // The separator at the front is there in both modes but hidden, so it is looked for in the
        // list of actions and not by what is shown.
        ASSERT_FALSE(viewer.WindowMenu()->actions().isEmpty());
        EXPECT_TRUE(viewer.WindowMenu()->actions().front()->isSeparator());
        EXPECT_FALSE(viewer.WindowMenu()->actions().front()->isVisible());
        // Opening the window may already have sent messages, and the counts below must come from
        // the two keys alone.
        messages.clear();
        viewer.activateWindow();
        // The keys are pressed in the files-only run too, since a hidden command must not answer
        // to its shortcut either.
        Key(viewer, Qt::Key_M, Qt::ControlModifier);
        Key(viewer, Qt::Key_Tab, Qt::ControlModifier);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        const auto count = [this](int32_t message) {
            return std::count_if(messages.begin(), messages.end(),
                                 [message](const auto& m) { return m.Message == message; });
        };
        EXPECT_EQ(count(MsgNextDifferentFile), offered ? 1 : 0);
        EXPECT_EQ(count(MsgNextWindow), offered ? 1 : 0);
        viewers.clear();
    }
}

TEST_F(FileViewerMenusTest, SwapSidesHandsATypedHeaderTextAndItsFocusToTheOtherHeader) {
    TFileViewerForm& viewer = ShowFocused("a\n", "b\n");
    viewer.activateWindow();
    QComboBox* left = viewer.findChild<QComboBox*>("Header1");
    QComboBox* right = viewer.findChild<QComboBox*>("Header2");
    ASSERT_TRUE(left && right);
    left->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(viewer.HeaderFocused(1));
    QTest::keyClick(left->lineEdit(), Qt::Key_End);
    QTest::keyClicks(left->lineEdit(), ".typed");
    // Kept before the swap, because afterwards the left header shows the other file's path.
    const QString typed = left->currentText();
    // Typing a different name enables the Go button, and the swap has to carry that state over
    // with the text.
    ASSERT_TRUE(viewer.GoButton(1)->isEnabled());

    viewer.Action("Swap")->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(right->hasFocus()) << "the focus went with the file";
    EXPECT_EQ(right->currentText(), typed);
    EXPECT_TRUE(viewer.HeaderFocused(2));
    EXPECT_FALSE(viewer.HeaderFocused(1));
    EXPECT_EQ(viewer.HeaderText(1), (tmp.Path() / "right.txt").string());
    EXPECT_TRUE(viewer.GoButton(2)->isEnabled());
    EXPECT_FALSE(viewer.GoButton(1)->isEnabled());
}

TEST_F(FileViewerMenusTest, TheFocusedSidesHeaderShowsTheSelectionColourFromTheStart) {
    TFileViewerForm& viewer = ShowFocused("a\n", "b\n");
    const QColor selected = ColorToQColor(Preferences.ViewerSelectedBG);
    // Reads the base colour from the header's own palette, which is where the focused side is
    // marked.
    const auto background = [&](int32_t side) {
        return viewer.findChild<QComboBox*>(QStringLiteral("Header%1").arg(side))->palette().color(QPalette::Base);
    };
    ASSERT_EQ(viewer.FocusedSide(), 1);
    EXPECT_EQ(background(1), selected);
    EXPECT_NE(background(2), selected);
    // Moving the focus must change both headers: the new side gets the colour and the old one
    // gives it up.
    viewer.List(2)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    EXPECT_NE(background(1), selected);
    EXPECT_EQ(background(2), selected);
}

TEST_F(FileViewerMenusTest, PickRulesListsTheTextRulesAndReloadsThePairUnderTheChosenSet) {
    TFileViewerForm& viewer = ShowFocused("int a; // one\n", "int a; // two\n");
    viewer.BuildPickRulesMenu();
    const QList<QAction*> items = viewer.PickRulesMenu()->actions();
    // At least two entries are needed, the set in use and another one to change to.
    ASSERT_GE(items.size(), 2);
    int checked = 0;
    for (QAction* a : items)
        checked += a->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1) << "the set in use is checked";
    QAction* other = nullptr;
    // Passes over separators and plain commands, which are not checkable, and ends with the last
    // set not in use.
    for (QAction* a : items)
        if (a->isCheckable() && !a->isChecked()) other = a;
    ASSERT_NE(other, nullptr);
    // The caption is copied now because the menu is rebuilt below, and the action may not outlive
    // that.
    const std::string chosen = other->text().toStdString();
    other->trigger();
    // The pair is loaded again under the chosen rules, and that has to finish before the menu is
    // read.
    WaitDone(viewer);
    viewer.BuildPickRulesMenu();
    for (QAction* a : viewer.PickRulesMenu()->actions())
        EXPECT_EQ(a->isChecked(), a->text().toStdString() == chosen) << a->text().toStdString();
}

// An owner whose window list holds the given windows.
struct TListingOwner : TRecordingViewerOwner {
    // Not owned: the test keeps these windows alive for as long as the list may be asked for.
    std::vector<QWidget*> windows;
    // Answers only the request for the window list and passes the rest on to the recording base.
    intptr_t ViewerMessage(int32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message != MsgGetWindowList) return TRecordingViewerOwner::ViewerMessage(message, wParam, lParam);
        // Zeroed memory with one entry more than there are windows, so the list ends with an empty
        // entry: 3 windows take 4 entries. As it comes from calloc, it has to be released with
        // free.
        auto* list = static_cast<TViewerWindow*>(std::calloc(windows.size() + 1, sizeof(TViewerWindow)));
        for (size_t i = 0; i < windows.size(); ++i)
            list[i] = windows[i];
        return reinterpret_cast<intptr_t>(list);
    }
};

TEST_F(FileViewerMenusTest, TheWindowMenuListsNineWindowsAndMoreWindows) {
    // One total below the limit of nine entries and one above it.
    for (int total : {3, 12}) {
        SCOPED_TRACE(total);
        // Declared before the viewer that is given its address, because locals are destroyed in
        // reverse order and the owner must go last.
        TListingOwner listing;
        auto viewer = std::make_unique<TFileViewerForm>(Write("l.txt", "a\n"), Write("r.txt", "b\n"), &listing);
        WaitDone(*viewer);
        std::vector<std::unique_ptr<QWidget>> others;
        // Starts at 1 because the viewer itself is one of the windows: for a total of 3, two
        // others are made.
        for (int i = 1; i < total; ++i) {
            others.push_back(std::make_unique<QWidget>());
            others.back()->setWindowTitle(QStringLiteral("Pair %1 & more").arg(i));
            listing.windows.push_back(others.back().get());
        }
        // Puts the viewer second in the list, so that its entry is the one numbered 2.
        listing.windows.insert(listing.windows.begin() + 1, viewer.get());
        viewer->FillWindowMenu();
        std::vector<std::string> listed;
        // Picks out the numbered entries by an ampersand followed by a digit, which passes over
        // fixed items such as "&Next Window".
        for (QAction* a : viewer->WindowMenu()->actions())
            if (a->text().startsWith('&') && a->text().at(1).isDigit()) listed.push_back(a->text().toStdString());
        ASSERT_EQ(listed.size(), static_cast<size_t>(std::min(total, 9)));
        EXPECT_EQ(listed[0], "&1 Pair 1 && more") << "an ampersand of a title shows as itself";
        // The last number equals the count of entries, so it is 3 for three windows and 9 for
        // twelve.
        EXPECT_EQ(listed.back().substr(0, 2), Numbered("&", listed.size()));
        EXPECT_EQ(viewer->Action("MoreWindows")->isVisible(), total > 9);
        for (QAction* a : viewer->WindowMenu()->actions())
            if (a->text().startsWith("&2 ")) {
                EXPECT_TRUE(a->isChecked()) << "this window is checked";
            }
    }
}

} // namespace
