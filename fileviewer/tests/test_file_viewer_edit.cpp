// Editing, undo, manual alignment and search in the text comparison window,
// driven with keys as a user does.
#include "test_file_viewer_support.h"

#include "dlgCommon.h"
#include "dlgSaveFiles.h"
#include "fvEdit.h"
#include "zvCmdLine.h"
#include "zvTestDialogs.h"
#include "zvRecent.h"
#include "zvTestCodePage.h"
#include "zvUnicode.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <deque>
#include <fstream>
#include <functional>

using namespace viewertest;

namespace {

// Drives a comparison window on two short texts with keys, clicks and menu actions, then checks
// the rows, selection, clipboard, current item and message boxes. A test opens its pair with
// Shown, fills in the search data where it searches, acts, and lets the event loop run before it
// looks, because reloads and the later steps of a Replace All happen there. Answers to message
// boxes go into boxes.answers, and handlers for dialogs are set with WhenShown, before the key
// that brings them up. Sides are written as 1 for left, 2 for right and 3 for both.
class FileViewerEditTest : public FileViewerTest {
protected:
    // A shown window on two files, the left list focused at item.
    TFileViewerForm& Shown(const std::string& left, const std::string& right, int32_t item = 0) {
        TFileViewerForm& viewer = ShowFocused(left, right);
        viewer.GoToItem(item, false);
        return viewer;
    }
    // Runs `reload`, lets the edits go at the "Save Files" prompt and waits for
    // the reload, which runs from the event loop after the prompt.
    static std::function<void(TFileViewerForm&)> ReloadLettingTheEditsGo(std::function<void(TFileViewerForm&)> reload) {
        // The lambda holds its own copy of `reload`, so the result can stand in a table of cases
        // long after this call has returned.
        return [reload](TFileViewerForm& v) {
            // The dialog handler writes to this local by reference. That holds because the loop
            // below does not leave the function before the handler has run.
            bool asked = false;
            // Set up before the reload starts, since the prompt may come up inside that call and
            // would then have nobody to answer it.
            WhenShown<TSaveFilesDlg>([&asked](TSaveFilesDlg* d) {
                asked = true;
                QTest::mouseClick(d->DiscardAllBtn, Qt::LeftButton);
            });
            reload(v);
            // The prompt may come up inside `reload` or only later from the event loop, so both
            // are waited for. The loop has no limit: `reload` has to lead to the prompt, which
            // means the window must hold unsaved edits.
            while (!asked)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            WaitDone(v);
        };
    }
};

// A cut over several rows has to be a single step for Undo and Redo. One key press each must bring
// back, and take away again, all three lines.
TEST_F(FileViewerEditTest, CutThreeLinesUndoesAndRedoesAsOneStep) {
    TFileViewerForm& viewer = Shown(Numbered(20), Numbered(20), 4);
    Key(viewer, Qt::Key_Down, Qt::ShiftModifier);
    Key(viewer, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_EQ(viewer.SelectedItems(1), (std::vector<int32_t>{4, 5, 6}));
    Key(viewer, Qt::Key_X, Qt::ControlModifier);
    // The clipboard gets CR LF after every line, the last one included, though the files end their
    // lines with LF alone.
    EXPECT_TRUE(GetClipboardWideText() == u"line 5\r\nline 6\r\nline 7\r\n");
    for (int32_t item : {4, 5, 6})
        EXPECT_EQ(Text(viewer, item), "<deleted>") << item;
    EXPECT_EQ(viewer.windowTitle().toStdString(), "left.txt *  [File Viewer]");

    Key(viewer, Qt::Key_Z, Qt::ControlModifier);
    for (int32_t item : {4, 5, 6})
        EXPECT_EQ(Text(viewer, item), "line " + std::to_string(item + 1));
    // Side 3 asks about both sides at once. Undo must leave the pair counted as unedited, not just
    // show the old text again.
    EXPECT_FALSE(viewer.Comparison().HasEdits(3));

    Key(viewer, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    for (int32_t item : {4, 5, 6})
        EXPECT_EQ(Text(viewer, item), "<deleted>");
    EXPECT_EQ(Text(viewer, 7), "line 8");
    EXPECT_EQ(Text(viewer, 4, 2), "line 5") << "the right side is untouched";
}

// Both ways of adding lines put them above a row and push the old rows down together with their
// right partners, so the pairing survives. Each command is one Undo step, whatever number of lines
// it added.
TEST_F(FileViewerEditTest, PastedLinesStandAboveTheCurrentRowAndInsertAddsBlankLinesAboveTheSelection) {
    TFileViewerForm& viewer = Shown(Numbered(20), Numbered(20), 10);
    SetClipboardWideText(u"p1\r\np2\r\np3\r\n");
    Key(viewer, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(viewer.Rows().ItemCount(), 23);
    EXPECT_EQ(Text(viewer, 9), "line 10");
    EXPECT_EQ(Text(viewer, 10), "p1");
    EXPECT_EQ(Text(viewer, 11), "p2");
    EXPECT_EQ(Text(viewer, 12), "p3");
    EXPECT_EQ(Text(viewer, 13), "line 11");
    EXPECT_EQ(Text(viewer, 13, 2), "line 11") << "the old row 10 kept its pair";
    // The right list has to grow by the same three rows, though its text did not change, or the
    // two lists would no longer stand level.
    EXPECT_EQ(viewer.List(2)->Count(), 23);

    // Insert on three selected rows: three blank lines above the first.
    Focus(viewer, 1, 2);
    Key(viewer, Qt::Key_Down, Qt::ShiftModifier);
    Key(viewer, Qt::Key_Down, Qt::ShiftModifier);
    Key(viewer, Qt::Key_Insert);
    ASSERT_EQ(viewer.Rows().ItemCount(), 26);
    for (int32_t item : {2, 3, 4})
        EXPECT_EQ(Text(viewer, item), "") << item;
    EXPECT_EQ(Text(viewer, 5), "line 3");
    EXPECT_EQ(Text(viewer, 5, 2), "line 3");

    // One Undo each takes the blank lines, then the pasted ones, away.
    Key(viewer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(viewer.Rows().ItemCount(), 23);
    EXPECT_EQ(Text(viewer, 2), "line 3");
    Key(viewer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(viewer.Rows().ItemCount(), 20);
    EXPECT_EQ(Text(viewer, 10), "line 11");
    EXPECT_EQ(viewer.List(1)->Count(), 20);
    // Redo brings the pasted rows back where they were.
    Key(viewer, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(viewer.Rows().ItemCount(), 23);
    EXPECT_EQ(Text(viewer, 11), "p2");
    EXPECT_EQ(Text(viewer, 13), "line 11");
}

TEST_F(FileViewerEditTest, CopyBothSidesPutsBothTextsOnTheClipboardOverUnderOrSideBySide) {
    // The rows are a|a, b|nothing and c|c. The row with no right line is the one where the two
    // layouts differ.
    TFileViewerForm& viewer = Shown("a\nb\nc\n", "a\nc\n", 0);
    ASSERT_EQ(viewer.Rows().ItemCount(), 3) << "\"b\" stands alone on the left";
    // The whole list is selected once. The selection has to last through all the cases below, as
    // nothing in the loop selects again.
    Key(viewer, Qt::Key_A, Qt::ControlModifier);
    struct TCase {
        bool overUnder;
        std::string separator;
        std::u16string clipboard;
    };
    // With an empty separator the copy uses a line of equals signs between the two texts, or a tab
    // between the two columns. The row of "b" gives no line at all in the right half of the
    // over-under form, but keeps its separator with nothing after it side by side.
    const TCase cases[] = {
        {true, "", u"a\r\nb\r\nc\r\n==================\r\na\r\nc\r\n"},
        {true, "--", u"a\r\nb\r\nc\r\n--\r\na\r\nc\r\n"},
        {false, "", u"a\ta\r\nb\t\r\nc\tc\r\n"},
        {false, " | ", u"a | a\r\nb | \r\nc | c\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.overUnder ? "over-under " : "side by side ") + c.separator);
        Preferences.CopyBothOverUnder = c.overUnder;
        Preferences.CopyBothSeperator = c.separator;
        // Emptied first, so that a copy that does nothing fails here instead of passing on what an
        // earlier case left.
        SetClipboardWideText(u"");
        // The action's enabled and visible states are brought up to date by this call, so it comes
        // before each look at them, here and around the line edit below.
        viewer.UpdateControls();
        ASSERT_TRUE(viewer.Action("CopyBothToClipboard")->isEnabled());
        viewer.Action("CopyBothToClipboard")->trigger();
        // Both texts are compared as UTF-8 so that a mismatch prints as readable text.
        EXPECT_EQ(WideToUtf8(GetClipboardWideText()), WideToUtf8(c.clipboard));
    }
    // Hidden while a line is edited.
    Key(viewer, Qt::Key_F2);
    viewer.UpdateControls();
    EXPECT_FALSE(viewer.Action("CopyBothToClipboard")->isVisible());
    Key(viewer, Qt::Key_Escape);
    viewer.UpdateControls();
    EXPECT_TRUE(viewer.Action("CopyBothToClipboard")->isVisible());
}

// Esc has two meanings: in the line editor it drops the typed text and leaves the window open,
// outside it closes the window. The test goes through both, with a committed edit in between so
// that the closing has something to ask about.
TEST_F(FileViewerEditTest, LineEditorCommitsWithEnterAndEscLeavesLineAndWindow) {
    // The literal is split after \x0c because a hex escape swallows every hex digit behind it, and
    // "feed" consists of nothing else. The explicit length says how many characters are taken.
    TFileViewerForm& viewer = Shown(std::string("a\nform\x0c" "feed\nc\n", 13), "a\nb\nc\n", 1);
    Key(viewer, Qt::Key_Return);
    ASSERT_TRUE(viewer.IsEditingLine());
    QLineEdit* editor = viewer.LineEditor();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->text().toStdU16String(), u"form\xF10C" u"feed") << "the form feed stands as a visible stand-in";
    QTest::keyClicks(editor, "zzz");
    Key(viewer, Qt::Key_Escape);
    // Pending events run before the checks, so that a close put off to the event loop would be
    // noticed here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewer.IsEditingLine());
    EXPECT_FALSE(editor->isVisible());
    EXPECT_FALSE(viewer.IsClosed());
    EXPECT_TRUE(viewer.isVisible());
    EXPECT_EQ(Text(viewer, 1), std::string("form\x0c" "feed"));
    EXPECT_FALSE(viewer.Comparison().HasEdits(3));

    Key(viewer, Qt::Key_F2);
    ASSERT_TRUE(viewer.IsEditingLine());
    // End puts the caret behind the text and drops a selection, so the "!" is added to the line
    // instead of replacing it.
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, "!");
    Key(viewer, Qt::Key_Return);
    EXPECT_FALSE(viewer.IsEditingLine());
    EXPECT_EQ(Text(viewer, 1), std::string("form\x0c" "feed!")) << "the form feed survives the edit";
    // The focus must be back in the list, because the Esc that follows is meant for the window and
    // not for an editor.
    EXPECT_TRUE(viewer.List(1)->hasFocus());
    // Esc outside an edit closes the window, after the edits are let go.
    bool asked = false;
    // Set up before Esc is pressed, since the closing asks about the "!" typed above.
    WhenShown<TSaveFilesDlg>([&asked](TSaveFilesDlg* d) {
        asked = true;
        QTest::mouseClick(d->DiscardAllBtn, Qt::LeftButton);
    });
    Key(viewer, Qt::Key_Escape);
    // Closing may need some turns of the event loop. The loop stops as soon as the window is
    // closed and gives up after ten, so a failure shows in the checks instead of hanging.
    for (int i = 0; i < 10 && !viewer.IsClosed(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(viewer.IsClosed());
}

// Alignment is asked for with two Space presses, one on each side. The edited row lies between the
// two chosen ones, and that alone must be enough for the refusal.
TEST_F(FileViewerEditTest, AligningAcrossAnEditedLineIsRefused) {
    TFileViewerForm& viewer = Shown("a\nb\nc\nd\ne\nf\n", "a\nx\ny\nd\nz\nf\n", 2);
    // The blank line goes in above item 2 on the left, between item 1, the anchor set next, and
    // item 4, chosen on the right.
    Key(viewer, Qt::Key_Insert);
    ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    Focus(viewer, 1, 1);
    Key(viewer, Qt::Key_Space);
    Key(viewer, Qt::Key_Right);
    Focus(viewer, 2, 4);
    Key(viewer, Qt::Key_Space);
    EXPECT_EQ(boxes.LastText(), "Cannot realign edited text");

    // Space twice on one item sets and cancels the anchor: nothing is aligned.
    boxes.Clear();
    Key(viewer, Qt::Key_Space);
    Key(viewer, Qt::Key_Space);
    // After the two Spaces on the right no anchor may be standing. The Space on the left then sets
    // a new one; if an anchor were left over, it would align against it and bring the refusal up
    // again.
    Key(viewer, Qt::Key_Left);
    Key(viewer, Qt::Key_Space);
    EXPECT_EQ(boxes.shows, 0);
}

TEST_F(FileViewerEditTest, DecreaseIndentUsesTheTabStop) {
    // Three kinds of line: blanks mixed with a tab, ten blanks, and an empty line that has no
    // indent to lose.
    TFileViewerForm& viewer = Shown(std::string("  \tx\n") + std::string(10, ' ') + "y\n\n", "q\n", 0);
    Key(viewer, Qt::Key_Down, Qt::ShiftModifier);
    Key(viewer, Qt::Key_Down, Qt::ShiftModifier);
    viewer.IndentClick(false);
    // The width comes from the rules of the left file, so the expected text follows the tab stop
    // in force instead of a fixed number.
    const int32_t tab = viewer.Comparison().GetRules(1)->GetTabStop();
    // Two blanks and a tab together reach just the first tab stop, so one decrease takes all three
    // characters away.
    EXPECT_EQ(Text(viewer, 0), "x");
    // With a tab stop of 4, ten blanks become six. The lower bound of 0 covers tab stops wider
    // than ten, where the whole indent goes.
    EXPECT_EQ(Text(viewer, 1), std::string(static_cast<size_t>(std::max(0, 10 - tab)), ' ') + "y");
    EXPECT_EQ(Text(viewer, 2), "") << "empty lines are skipped";
    Key(viewer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Text(viewer, 0), "  \tx");
}

TEST_F(FileViewerEditTest, ShiftAndCtrlArrowsScrollSidewaysAndCtrlPageKeysTurnPagesWithoutMoving) {
    // 400 extra characters in each line make the text much wider than the window, and 200 rows
    // leave room for turning a page.
    const std::string wide = Numbered(200, std::string(400, 'w') + " ");
    TFileViewerForm& viewer = Shown(wide, wide, 0);
    QScrollBar* bar = viewer.HorzScrollBar();
    // The table adds one small step and one page without reaching the end of the range. In a
    // narrower range the second position would be cut off at the maximum.
    ASSERT_GT(bar->maximum(), bar->pageStep() + bar->singleStep());
    struct TCase {
        int key;
        Qt::KeyboardModifiers mods;
        int position; // expected horizontal position after the key
    };
    const int small = bar->singleStep(), page = bar->pageStep();
    // The positions build on one another, so the order of the cases counts: one step right, a page
    // more, the step back, which leaves the page, then the page back to 0. The last key finds the
    // bar at 0 already and must not go below it.
    const TCase cases[] = {
        {Qt::Key_Right, Qt::ShiftModifier, small},
        {Qt::Key_Right, Qt::ControlModifier, small + page},
        {Qt::Key_Left, Qt::ShiftModifier, page},
        {Qt::Key_Left, Qt::ControlModifier, 0},
        {Qt::Key_Left, Qt::ShiftModifier, 0},
    };
    for (const TCase& c : cases) {
        Key(viewer, c.key, c.mods);
        EXPECT_EQ(bar->value(), c.position) << c.key << " " << c.mods;
    }
    // A hundred pages go far past the end, so the value has to rest at the maximum.
    for (int i = 0; i < 100; ++i)
        Key(viewer, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum()) << "no further than the range";
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 0) << "the keys stay in the row";

    // The page is as many rows as are fully counted by the list. From top item 0, turning it once
    // must put item `rows` at the top of both lists, while the current item stays 0 and is
    // scrolled out of sight.
    const int32_t rows = viewer.List(1)->VisibleRows();
    ASSERT_GT(rows, 1);
    Key(viewer, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(viewer.List(1)->TopItem(), rows);
    EXPECT_EQ(viewer.List(2)->TopItem(), rows);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 0) << "the current row stays";
    Key(viewer, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(viewer.List(1)->TopItem(), 0);
    EXPECT_EQ(viewer.List(2)->TopItem(), 0);
}

// ---- Search

TEST_F(FileViewerEditTest, FindsLiterallyOrByExpressionAndWholeWords) {
    TFileViewerForm& viewer = Shown("axb\na.b\nab cab\n", "zzz\n", 0);
    // `data` is a reference to the search settings the window reads, so changing a field here
    // steers the next FindMatch.
    TSearchData& data = NewSearch(u"a.b", 1);
    viewer.FindMatch(true);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 1) << "without an expression the dot is a dot";
    data.RegularExpression = true;
    // The current row is now item 1. Starting over from the top is what lets the expression "a.b"
    // reach "axb" in item 0.
    data.EntireScope = true;
    viewer.FindMatch(true);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 0);

    // Setting everything back also clears RegularExpression, so that the whole-word search below
    // is a literal one.
    data = TSearchData{};
    data.FindText = u"ab";
    data.Sides = 1;
    data.WholeWords = true;
    data.EntireScope = true;
    viewer.FindMatch(true);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 2);
    // In "ab cab" the letters stand at 0 and at 4. The whole word is the one at 0, and Find Next
    // then has just the one inside "cab" left, which does not count.
    EXPECT_EQ(viewer.Search().Match(1).Start, 0);
    boxes.Clear();
    Key(viewer, Qt::Key_F3);
    EXPECT_EQ(boxes.LastText(), "Match not found") << "\"cab\" is no whole word \"ab\"";
}

// The find dialog lists the texts searched for and replaced before, latest first.
TEST_F(FileViewerEditTest, TheFindDialogOffersTheRecentTextsAndKeepsTheNewOneFirst) {
    TFileViewerForm& viewer = Shown("alpha\nbeta\ngamma\n", "x\n", 0);
    // A text stored under this key must not be offered by the dialog, and the key itself must have
    // been removed by the end of the test.
    GlobalSettings->OpenKey("\\FileViewer\\Find");
    GlobalSettings->WriteString("Text", "old");
    GlobalSettings->CloseKey();
    // Opens the dialog with Ctrl and the given key, lets `step` fill it in and leaves it with OK.
    // The handler refers to `step`, so the dialog has to come up while the key press is being
    // handled.
    const auto runDialog = [&](int key, const std::function<void(QDialog*, QComboBox*, QComboBox*)>& step) {
        WhenShown<QDialog>([&](QDialog* dlg) {
            auto* find = dlg->findChild<QComboBox*>("FindText");
            auto* replace = dlg->findChild<QComboBox*>("ReplaceText");
            step(dlg, find, replace);
            QTest::mouseClick(dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        Key(viewer, key, Qt::ControlModifier);
    };
    runDialog(Qt::Key_F, [](QDialog* dlg, QComboBox* find, QComboBox*) {
        EXPECT_EQ(find->currentText(), "") << "nothing searched for yet";
        auto* examples = dlg->findChild<QPushButton*>("REExamples");
        auto* regex = dlg->findChild<QCheckBox*>("Regular expression");
        auto* whole = dlg->findChild<QCheckBox*>("Whole words only");
        ASSERT_TRUE(examples && regex && whole);
        // The examples belong to regular expressions and are offered with that box alone, while
        // whole words cannot be combined with an expression.
        EXPECT_FALSE(examples->isEnabled());
        ClickControl(regex);
        EXPECT_TRUE(examples->isEnabled());
        EXPECT_FALSE(whole->isEnabled());
        // Switched off again, so that "beta" is searched for literally and the setting does not
        // carry over to the next dialog.
        ClickControl(regex);
        find->setFocus();
        QTest::keyClicks(find, "beta");
    });
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 1);
    // The dialog had the focus. If the window did not take it back, the next Ctrl+F or F3 would go
    // nowhere.
    EXPECT_EQ(QApplication::activeWindow(), &viewer) << "the window keeps the keys after a search";
    EXPECT_EQ(QApplication::focusWidget(), viewer.List(1));
    runDialog(Qt::Key_F, [](QDialog* dlg, QComboBox* find, QComboBox*) {
        EXPECT_EQ(find->currentText(), "beta");
        dlg->grab().save("/tmp/zv_find_text_dialog.png");
        find->setFocus();
        // The box opens with "beta" in it. Without selecting that first, the typed letters would
        // be added to it.
        find->lineEdit()->selectAll();
        QTest::keyClicks(find, "gamma");
    });
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 2);
    // No leaves the text as it is, should the replace ask about a match.
    boxes.answers = {mrNo};
    runDialog(Qt::Key_H, [](QDialog*, QComboBox* find, QComboBox* replace) {
        ASSERT_TRUE(replace->isVisible());
        EXPECT_EQ(find->count(), 2);
        EXPECT_EQ(replace->currentText(), "");
        find->setEditText("beta");
        replace->setFocus();
        QTest::keyClicks(replace, "delta");
    });
    TStringList found, replaced;
    LoadMRUList("\\Recent\\Files\\Find", found);
    LoadMRUList("\\Recent\\Files\\Replace", replaced);
    // The list was "gamma", "beta". Searching for "beta" again moves it to the front, so there are
    // still two entries and no double.
    EXPECT_EQ(found, (TStringList{"beta", "gamma"})) << "an identical text moves to the top";
    EXPECT_EQ(replaced, (TStringList{"delta"}));
    EXPECT_FALSE(GlobalSettings->KeyExists("\\FileViewer\\Find")) << "the old key is gone";
}

// A Find hands control to pending events between batches of rows. A reload
// of the pair run meanwhile ends the Find cleanly or has it search the new
// text; once the new pair is compared, Find Next finds what the reload brought.
TEST_F(FileViewerEditTest, AReloadWhileFindingIsSearchedInTheNewText) {
    // Makes 300 lines, of which the given one ends in " zq". With -1 no line does, as the index
    // starts at 0.
    const auto lines = [](int32_t withMatch) {
        std::string text;
        for (int32_t i = 0; i < 300; ++i)
            text += "line " + std::to_string(i) + (i == withMatch ? " zq" : "") + "\n";
        return text;
    };
    TFileViewerForm& viewer = Shown(lines(-1), lines(-1), 0);
    // In the first block of lines, which the search reads before it hands control over.
    Write("right.txt", lines(60));
    // The reload is only under way when FindMatch is called a few lines on; nothing waits for it
    // here, so search and reload overlap.
    viewer.ReloadFiles();
    NewSearch(u"zq", 3);
    boxes.Clear();
    viewer.FindMatch(true);
    // Two results are right, depending on how far the reload has come: a box saying that the
    // comparison is not complete, or a match. The loop allows no other message.
    for (const std::string& text : boxes.texts)
        EXPECT_EQ(text, "Match not found\r(Comparison not complete)") << "no error, no stale text";
    // No box means that something was found. It has to be in the new right text, since the old one
    // held no "zq" at all.
    if (boxes.texts.empty()) {
        EXPECT_NE(Text(viewer, viewer.List(2)->CurrentItem(), 2).find("zq"), std::string::npos);
    }
    // Once the comparison is complete the result no longer depends on timing, so from here on one
    // exact row is expected.
    WaitDone(viewer);
    boxes.Clear();
    viewer.GoToItem(0, false);
    Key(viewer, Qt::Key_F3);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(viewer.Search().FoundSide(), 2);
    EXPECT_EQ(Text(viewer, viewer.List(2)->CurrentItem(), 2), "line 60 zq");
}

// Watches the "Searching" dialogs of a window while a search runs: a timer
// that fires whenever the search lets pending events run.
class TSearchingWatch {
public:
    explicit TSearchingWatch(TFileViewerForm& viewer) : viewer_(viewer) {
        // An interval of 0 makes the timer fire on every turn of the event loop, which during a
        // search means whenever it lets events run.
        timer_.setInterval(0);
        // The timer is a member, so the connection ends with this object and the lambda cannot run
        // on a dead `this`.
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    // Clicks "Cancel" once the dialog shows.
    bool cancelWhenShown = false;
    // How often the timer fired, a measure of how often the search gave way to events.
    int ticks = 0;
    // How many dialogs were seen one after the other.
    int dialogsSeen = 0;
    // Set at the first sight of a visible dialog and never cleared. The fields below hold what was
    // seen at that moment.
    bool shown = false;
    bool ownerDisabledWhileShown = false;
    QString caption, description;

private:
    void Tick() {
        ++ticks;
        // The dialog is found as a child of the viewer's window; one with another parent would go
        // unseen.
        const QList<TProgressDlg*> dialogs = viewer_.findChildren<TProgressDlg*>();
        if (dialogs.isEmpty()) return;
        TProgressDlg* dialog = dialogs.front();
        // A freed dialog clears the pointer, so one made at its address counts again.
        if (dialog != last_) {
            last_ = dialog;
            ++dialogsSeen;
        }
        // A dialog exists before it becomes visible, because of its show delay. That is why
        // dialogs are counted above this line and their looks are recorded below it.
        if (!dialog->isVisible() || shown) return;
        shown = true;
        caption = dialog->windowTitle();
        description = dialog->Description->text();
        ownerDisabledWhileShown = !viewer_.isEnabled();
        dialog->grab().save("/tmp/zv_searching_dialog.png");
        // The click arrives from inside the running search, the same way a user's click would.
        if (cancelWhenShown) QTest::mouseClick(dialog->CancelBtn, Qt::LeftButton);
    }
    TFileViewerForm& viewer_;
    QTimer timer_;
    QPointer<TProgressDlg> last_;
};

// Lines that hold the letters of "zq" but never the two together, so every
// line is searched in full.
std::string LinesWithoutAMatch(int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + " qz q z and some more words\n";
    return text;
}

// The dialogs started while it lives wait the given time before they show.
struct TProgressDelay {
    explicit TProgressDelay(int ms) { TProgress::SetShowDelay(ms); }
    // Goes back to the default and not to the value found before, so a guard living inside another
    // one would end the outer delay too early.
    ~TProgressDelay() { TProgress::SetShowDelay(TProgress::kDefaultShowDelayMs); }
};

// The dialogs started while it lives show at the first chance, as for a long search.
struct TProgressShownAtOnce : TProgressDelay {
    TProgressShownAtOnce() : TProgressDelay(0) {}
};

// Checks the whole life of the dialog: it shows with the window disabled, Cancel ends the search,
// and afterwards the dialog is gone, the window is usable and the current row is where it was.
TEST_F(FileViewerEditTest, ALongFindShowsTheSearchingDialogAndCancelStopsItWithoutABox) {
    const std::string lines = LinesWithoutAMatch(500);
    TFileViewerForm& viewer = Shown(lines, lines, 0);
    NewSearch(u"zq", 3);
    boxes.Clear();
    // Has to be in place before the search starts, because the delay counts for dialogs started
    // while the guard lives.
    TProgressShownAtOnce atOnce;
    TSearchingWatch watch(viewer);
    watch.cancelWhenShown = true;
    // Returns when the search has ended, so what the watch has collected can be read at once.
    viewer.FindMatch(true);
    ASSERT_TRUE(watch.shown) << "the search outlasts the dialog's delay";
    EXPECT_EQ(watch.caption.toStdString(), "Searching");
    EXPECT_EQ(watch.description.toStdString(), "Searching...");
    EXPECT_TRUE(watch.ownerDisabledWhileShown);
    EXPECT_TRUE(boxes.texts.empty()) << "a cancelled search says nothing";
    EXPECT_TRUE(viewer.findChildren<TProgressDlg*>().isEmpty()) << "the dialog is freed";
    EXPECT_TRUE(viewer.isEnabled());
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 0) << "nothing was found, nothing moved";
}

// The folder window frees a closed viewer at once: a search that handles
// events on the way must not lose its window under it.
TEST_F(FileViewerEditTest, AWindowStaysOpenWhileASearchRunsInIt) {
    const std::string lines = LinesWithoutAMatch(500);
    TFileViewerForm& viewer = Shown(lines, lines, 0);
    NewSearch(u"zq", 3);
    boxes.Clear();
    TProgressShownAtOnce atOnce;
    // `tried` lets the timer act a single time. Later ticks, which still find the dialog until the
    // search winds up, do nothing.
    bool tried = false, closedWhileSearching = false;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const QList<TProgressDlg*> dialogs = viewer.findChildren<TProgressDlg*>();
        if (tried || dialogs.isEmpty()) return;
        tried = true;
        // QWidget::close gives false when the window refuses. It must refuse here, as FindMatch is
        // still running on this window further down the call stack.
        closedWhileSearching = viewer.close();
        // Cancelled after the close was tried, so that FindMatch comes back without going through
        // the rest of the rows.
        dialogs.front()->CancelBtn->click();
    });
    timer.start();
    viewer.FindMatch(true);
    timer.stop();
    ASSERT_TRUE(tried);
    EXPECT_FALSE(closedWhileSearching);
    EXPECT_FALSE(viewer.IsClosed());
    EXPECT_TRUE(boxes.texts.empty()) << "the cancelled search says nothing";
    EXPECT_TRUE(viewer.close()) << "after the search it closes";
}

TEST_F(FileViewerEditTest, AQuickFindShowsNoDialogAndLeavesTheWindowUsable) {
    // A busy machine may spend longer than the usual delay on a short search.
    const TProgressDelay patient(60000);
    TFileViewerForm& viewer = Shown(Numbered(300), Numbered(300) + "x\n", 0);
    struct TCase {
        std::u16string text;
        std::string box; // empty: found
    };
    // One search that finds its text in the left item 249 and one that finds nothing. The second
    // ends with a box and does not move, so item 249 is still current after the loop.
    for (const TCase& c : {TCase{u"line 250", ""}, TCase{u"nowhere", "Match not found"}}) {
        NewSearch(c.text, 3);
        boxes.Clear();
        TSearchingWatch watch(viewer);
        viewer.FindMatch(true);
        EXPECT_FALSE(watch.shown);
        EXPECT_EQ(boxes.LastText(), c.box);
        EXPECT_TRUE(viewer.findChildren<TProgressDlg*>().isEmpty());
        EXPECT_TRUE(viewer.isEnabled());
    }
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 249);
    // The found side still has the keys: F3 searches on from the match.
    NewSearch(u"line 26", 1).EntireScope = false;
    Key(viewer, Qt::Key_F3);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 259) << "\"line 260\"";
}

// Each of the 150 lines starts with "cat" and every third has one more at its end, 200
// replacements in all. The run is started both without questions and by answering All at the first
// one.
TEST_F(FileViewerEditTest, ReplaceAllKeepsOneSearchingDialogAcrossItsSteps) {
    std::string text;
    for (int32_t i = 0; i < 150; ++i)
        text += "cat " + std::to_string(i) + (i % 3 == 0 ? " cat" : "") + "\n";
    for (const bool prompt : {false, true}) {
        SCOPED_TRACE(prompt ? "answered All" : "without prompting");
        TFileViewerForm& viewer = Shown(text, "x\n", 0);
        TSearchData& data = NewSearch(u"cat", 1);
        data.ReplaceText = u"cow";
        data.ReplaceMode = true;
        // In the asking round the run is not set up as a Replace All; the answer All turns it into
        // one.
        data.ReplaceAll = !prompt;
        data.Prompt = prompt;
        boxes.Clear();
        boxes.answers = {mrAll};
        TSearchingWatch watch(viewer);
        viewer.FindMatch(true);
        WaitReplaced(viewer);
        // With 200 replacements and one to a step, more than 100 ticks prove that events ran
        // between the steps and not just at the ends.
        EXPECT_GT(watch.ticks, 100) << "each step lets events run";
        // Asking frees the first search's dialog; the rest runs under one.
        EXPECT_EQ(watch.dialogsSeen, prompt ? 2 : 1);
        EXPECT_TRUE(viewer.findChildren<TProgressDlg*>().isEmpty()) << "freed at the end";
        EXPECT_TRUE(viewer.isEnabled());
        for (const std::string& box : boxes.texts)
            EXPECT_EQ(box, "Replace this occurrence?") << "the end of a Replace All is quiet";
        for (int32_t item = 0; item < viewer.Rows().ItemCount(); ++item)
            ASSERT_EQ(Text(viewer, item).find("cat"), std::string::npos) << item;
        // The window goes first, then the search settings, which do not belong to one window and
        // would otherwise carry into the next round.
        viewers.clear();
        TFileViewerForm::SearchData() = TSearchData{};
    }
}

// How many pixels of the list's row show the highlight colour.
int HighlightPixels(TFileViewerForm& viewer, int32_t side, int32_t item) {
    TRowList* list = viewer.List(side);
    const QImage image = list->viewport()->grab().toImage();
    // Pixels have to match this colour exactly, so the letters drawn over the highlight and
    // blended edges are not counted.
    const QColor highlight = QApplication::palette().color(QPalette::Highlight);
    // Items are placed relative to the top one: with item 3 at the top, item 5 starts two row
    // heights down.
    const int top = (item - list->TopItem()) * list->RowHeight();
    int count = 0;
    // The range is cut to the picture. A row scrolled out of view gives an empty range and so the
    // count 0.
    for (int y = std::max(0, top); y < std::min(image.height(), top + list->RowHeight()); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == highlight) ++count;
    return count;
}

TEST_F(FileViewerEditTest, TheMatchFoundIsPaintedInTheHighlightColourUntilTheUserMoves) {
    TFileViewerForm& viewer = Shown("zero\nsome\tabc here\n", "zero\nsome\tabc there\n", 0);
    NewSearch(u"abc", 2);
    viewer.FindMatch(true);
    ASSERT_EQ(viewer.List(2)->CurrentItem(), 1);
    QCoreApplication::processEvents();
    const int shown = HighlightPixels(viewer, 2, 1);
    EXPECT_GT(shown, 0) << "the match is highlighted";
    // An upper bound for the match alone: in a row of 800 by 16 pixels fewer than 3200 may be
    // highlighted. Painting the full row would go well over it.
    EXPECT_LT(shown, viewer.List(2)->viewport()->width() * viewer.List(2)->RowHeight() / 4)
        << "only the match, not the row";
    EXPECT_EQ(HighlightPixels(viewer, 1, 1), 0) << "the other side has no match shown";
    Key(viewer, Qt::Key_Up);
    QCoreApplication::processEvents();
    EXPECT_EQ(HighlightPixels(viewer, 2, 1), 0) << "moving away ends the highlight";
}

// The match stays painted through the search's own moves and a menu that
// opens; any other update of the commands (a move, the focus going to the
// other side) ends it, and Find Next goes on from where the user is.
TEST_F(FileViewerEditTest, TheMatchHighlightEndsWithTheNextCommandUpdateNotCausedByTheSearch) {
    // Items 1 to 4 each hold one match, so it is clear from the current item which match was
    // found.
    const std::string text = "zero\nabc one\nabc two\nabc three\nabc four\n";
    TFileViewerForm& viewer = Shown(text, text, 0);
    NewSearch(u"abc", 1);
    // Lets pending events run before looking at the row, so that the answer is for the state after
    // the last key.
    const auto painted = [&viewer](int32_t item) {
        QCoreApplication::processEvents();
        return HighlightPixels(viewer, 1, item) > 0;
    };
    // Through the dialog, as the user does: its closing gives the keys back.
    WhenShown<QDialog>([](QDialog* dlg) {
        auto* find = dlg->findChild<QComboBox*>("FindText");
        find->setFocus();
        // Clears the text the dialog may open with, so that typing does not add to it.
        find->setEditText(QString());
        QTest::keyClicks(find, "abc");
        QTest::mouseClick(dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    Key(viewer, Qt::Key_F, Qt::ControlModifier);
    // A few turns of the event loop let the dialog go and the focus return before the highlight is
    // looked at.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(viewer.List(1)->CurrentItem(), 1);
    EXPECT_TRUE(painted(1)) << "found";

    QMenu* search = nullptr;
    for (QAction* top : viewer.menuBar()->actions())
        if (top->text() == "&Search") search = top->menu();
    ASSERT_NE(search, nullptr);
    // Sending the signal by hand runs what is connected to it, without a popup that would have to
    // be closed again.
    emit search->aboutToShow();
    EXPECT_TRUE(painted(1)) << "opening a menu changes nothing";
    Key(viewer, Qt::Key_F3);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 2) << "Find Next after the menu goes on";
    EXPECT_TRUE(painted(2));
    EXPECT_FALSE(painted(1));

    Key(viewer, Qt::Key_Down);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 3);
    EXPECT_FALSE(painted(2)) << "moved away";
    EXPECT_FALSE(painted(3)) << "nothing found here yet";
    // The user walked to item 3 and its match has not been found yet. Find Next has to take it and
    // not skip to item 4, so the search begins in the row the user moved to.
    Key(viewer, Qt::Key_F3);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 3);
    EXPECT_TRUE(painted(3)) << "Find Next paints the new match";

    // The current item stays; the focus going over updates the commands.
    viewer.List(2)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(viewer.FocusedSide(), 2);
    // The current row is the same as before, so the highlight can only have ended through the
    // change of focus.
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 3);
    EXPECT_FALSE(painted(3)) << "the focus on the other side ends the highlight";
}

TEST_F(FileViewerEditTest, AMatchFarRightScrollsIntoViewAndOneAtTheStartScrollsBack) {
    // The second match starts after 601 characters, out of sight until the list scrolls sideways.
    const std::string text = "needle at the start\n" + std::string(600, 'w') + " needle\n";
    TFileViewerForm& viewer = Shown(text, text, 0);
    NewSearch(u"needle", 1);
    viewer.FindMatch(true);
    ASSERT_EQ(viewer.List(1)->CurrentItem(), 0);
    EXPECT_EQ(viewer.HorzScrollBar()->value(), 0);
    Key(viewer, Qt::Key_F3);
    ASSERT_EQ(viewer.List(1)->CurrentItem(), 1);
    EXPECT_GT(viewer.HorzScrollBar()->value(), 0);
    QCoreApplication::processEvents();
    EXPECT_GT(HighlightPixels(viewer, 1, 1), 0) << "the match is in sight";
    // The same search started anew finds the match at the start of the first row again. The scroll
    // position must come back to 0, or that match would be out of view on the left.
    NewSearch(u"needle", 1);
    viewer.FindMatch(true);
    EXPECT_EQ(viewer.HorzScrollBar()->value(), 0);
}

TEST_F(FileViewerEditTest, ReplaceByExpressionPutsTheGroupsWhereTheReplacementNamesThem) {
    TFileViewerForm& viewer = Shown("key=value\nx\nname=zorvane\n", "zzz\n", 0);
    TSearchData& data = NewSearch(u"(\\w+)=(\\w+)", 1);
    // For "key=value" $1 is "key", $2 is "value" and $0 the whole match, which gives "value <- key
    // (key=value)". The line "x" has no match and is left alone.
    data.ReplaceText = u"$2 <- $1 ($0)";
    data.RegularExpression = true;
    data.ReplaceMode = true;
    boxes.answers = {mrAll};
    viewer.FindMatch(true);
    WaitReplaced(viewer);
    EXPECT_EQ(Text(viewer, 0, 1), "value <- key (key=value)");
    EXPECT_EQ(Text(viewer, 2, 1), "zorvane <- name (name=zorvane)");
    EXPECT_EQ(HighlightPixels(viewer, 1, viewer.List(1)->CurrentItem()), 0) << "a replaced match is no longer shown";
}

TEST_F(FileViewerEditTest, FindPreviousFindsTheEarlierMatchInTheLineFirst) {
    TFileViewerForm& viewer = Shown("foo\nfoo bar foo\nx\n", "zzz\n", 0);
    NewSearch(u"foo", 1);
    viewer.FindMatch(true);
    // The matches come in the order item 0, item 1 at 0, item 1 at 8. Two Find Next lead to the
    // last one.
    Key(viewer, Qt::Key_F3);
    Key(viewer, Qt::Key_F3);
    ASSERT_EQ(viewer.List(1)->CurrentItem(), 1);
    ASSERT_EQ(viewer.Search().Match(1).Start, 8);
    // Searching back has to stop at position 0 of the same line first. Leaving the line at once
    // would skip a match.
    Key(viewer, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 1);
    EXPECT_EQ(viewer.Search().Match(1).Start, 0);
    Key(viewer, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 0);
}

TEST_F(FileViewerEditTest, ReplaceAllAnsweredAllReplacesBothSidesLeftFirstAndOneUndoTakesItBack) {
    // The left text holds "cat" three times, and so does the right one. The last lines, "dog" and
    // "cat", differ, so the check below goes through all rows instead of relying on how they are
    // paired.
    TFileViewerForm& viewer = Shown("cat\none cat two cat\ndog\n", "cat\none cat two\ncat\n", 0);
    TSearchData& data = NewSearch(u"cat", 3);
    data.ReplaceText = u"cow";
    data.ReplaceMode = true;
    data.Prompt = true;
    // All at the first question has to cover the remaining matches of both sides, not just those
    // of the side asked about.
    boxes.answers = {mrAll};
    viewer.FindMatch(true);
    WaitReplaced(viewer);
    EXPECT_EQ(boxes.texts.at(0), "Replace this occurrence?");
    EXPECT_EQ(Text(viewer, 0, 1), "cow");
    EXPECT_EQ(Text(viewer, 0, 2), "cow");
    EXPECT_EQ(Text(viewer, 1, 1), "one cow two cow");
    EXPECT_EQ(Text(viewer, 1, 2), "one cow two");
    for (int32_t item = 0; item < viewer.Rows().ItemCount(); ++item)
        for (int32_t side : {1, 2})
            EXPECT_EQ(Text(viewer, item, side).find("cat"), std::string::npos) << item << " " << side;
    Key(viewer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(viewer.Comparison().HasEdits(3));
    EXPECT_EQ(Text(viewer, 1, 1), "one cat two cat");
}

TEST_F(FileViewerEditTest, EmptyMatchesMoveOnAndTheirReplaceAllEnds) {
    // The length is given because the text holds a NUL: six characters up to the first line end
    // and five for the second line. Without it the string would stop after "ab".
    TFileViewerForm& viewer = Shown(std::string("ab\0cd\naxxb\n", 11), "zzz\n", 0);
    NewSearch(u"c", 1);
    viewer.FindMatch(true);
    EXPECT_EQ(viewer.Search().Match(1).Start, 3) << "a line with NUL is searched past it";

    // "x*" matches the empty text at every position without an x. A search going on from the end
    // of such a match would find the same one for ever, so it has to step one character ahead.
    NewSearch(u"x*", 1).RegularExpression = true;
    // Four positions are collected, the first find and three times Find Next. They are 0 to 3 in
    // the first line, the NUL at 2 counting as a character.
    EXPECT_EQ(FindThenNext(viewer, 3, [&] { return viewer.Search().Match(1).Start; }),
              (std::vector<int32_t>{0, 1, 2, 3}))
        << "each Find Next moves on";

    // Empty matches replaced by nothing leave the first line unchanged, and "axxb" loses its two
    // x. The danger is a run that stays on an empty match and never ends.
    ReplaceAllQuietly(viewer, u"");
    WaitReplaced(viewer);
    EXPECT_EQ(Text(viewer, 1), "ab") << "the Replace All ended";
}

// Reads the bytes as they are, so line ends are compared exactly. A file that cannot be opened
// gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each row's two lines, "left|right;" one row after another.
std::string BothSides(TFileViewerForm& viewer) {
    std::string out;
    for (int32_t item = 0; item < viewer.Rows().ItemCount(); ++item)
        out += Text(viewer, item, 1) + "|" + Text(viewer, item, 2) + ";";
    return out;
}

TEST_F(FileViewerEditTest, ReplaceAllMakesOneReplacementAStepLeftBeforeRightAndOneUndoTakesItBack) {
    // The rows are "cat cat"|"cat", "none"|nothing, "cat"|"cat" and nothing|"none", which makes
    // five replacements in all.
    TFileViewerForm& viewer = Shown("cat cat\nnone\ncat\n", "cat\ncat\nnone\n", 0);
    const std::string before = BothSides(viewer);
    NewSearch(u"cat", 3);
    ReplaceAllQuietly(viewer, u"cow");
    // The first replacement is made at once, the others one for each step.
    std::vector<std::string> seen{BothSides(viewer)};
    EXPECT_TRUE(viewer.ReplaceContinuing());
    // The limit of 100 turns keeps a run that does not end from hanging the test; the check after
    // the loop then fails.
    for (int i = 0; i < 100 && viewer.ReplaceContinuing(); ++i) {
        QCoreApplication::processEvents();
        // Turns that change nothing are left out, so the list does not depend on timing. Two
        // replacements made in one turn would still show, as a state missing from the list.
        if (BothSides(viewer) != seen.back()) seen.push_back(BothSides(viewer));
    }
    EXPECT_FALSE(viewer.ReplaceContinuing());
    // The order is row by row, and within a row the left side first with all its matches: both in
    // the left row 0, then the right row 0, then row 2 left and right.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "cow cat|cat;none|<none>;cat|cat;<none>|none;",
                        "cow cow|cat;none|<none>;cat|cat;<none>|none;",
                        "cow cow|cow;none|<none>;cat|cat;<none>|none;",
                        "cow cow|cow;none|<none>;cow|cat;<none>|none;",
                        "cow cow|cow;none|<none>;cow|cow;<none>|none;",
                    }));
    // The count is of single edits, not of Undo presses: five edits are recorded, yet one Ctrl+Z
    // must take back all of them.
    EXPECT_EQ(viewer.Comparison().GetUndoCount(), 5) << "one edit for each replacement";
    EXPECT_TRUE(boxes.texts.empty()) << "the end of a Replace All is quiet";
    EXPECT_TRUE(viewer.isEnabled());
    viewer.grab().save("/tmp/zv_replace_all_done.png");
    Key(viewer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(BothSides(viewer), before) << "one Undo takes the whole run back";
    EXPECT_FALSE(viewer.Comparison().HasEdits(3));
}

// Ctrl+H, the text and its replacement typed in, "Replace All" answered All
// at the first question: every line of a few hundred is replaced, and one
// Ctrl+Z takes the whole run back.
TEST_F(FileViewerEditTest, ReplaceAllFromTheDialogOverManyLinesIsUndoneByOneCtrlZ) {
    constexpr int32_t Lines = 400;
    std::string left, right;
    for (int32_t i = 0; i < Lines; ++i) {
        left += "cat " + std::to_string(i) + "\n";
        right += "dog " + std::to_string(i) + "\n";
    }
    TFileViewerForm& viewer = Shown(left, right, 0);
    const std::string before = BothSides(viewer);
    // Starts from blank settings, as the dialog opens with what earlier searches left there.
    TFileViewerForm::SearchData() = TSearchData{};
    WhenShown<QDialog>([](QDialog* dlg) {
        auto* find = dlg->findChild<QComboBox*>("FindText");
        auto* replace = dlg->findChild<QComboBox*>("ReplaceText");
        ASSERT_TRUE(find && replace);
        find->setFocus();
        find->setEditText("cat");
        replace->setEditText("cow");
        ClickControl(dlg->findChild<QRadioButton*>("Entire Scope"));
        QPushButton* all = dlg->findChild<QPushButton*>("SecondButton");
        ASSERT_TRUE(all);
        EXPECT_EQ(all->text(), "Replace &All");
        // The second button starts the Replace All. In a plain Find the same button reads "Select
        // All".
        QTest::mouseClick(all, Qt::LeftButton);
    });
    boxes.answers = {mrAll};
    Key(viewer, Qt::Key_H, Qt::ControlModifier);
    WaitReplaced(viewer);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Replace this occurrence?"}) << "asked once, answered All";
    int32_t cows = 0, dogs = 0;
    // "cat" and "dog" lines need not share a row, so there may be more than 400 of them. The texts
    // are therefore counted over all rows instead of being looked up by item.
    for (int32_t item = 0; item < viewer.Rows().ItemCount(); ++item) {
        // rfind with position 0 looks at the start of the text alone, so this adds 1 when the line
        // begins with "cow ".
        cows += Text(viewer, item, 1).rfind("cow ", 0) == 0;
        dogs += Text(viewer, item, 2).rfind("dog ", 0) == 0;
    }
    EXPECT_EQ(cows, Lines) << "every left line replaced";
    EXPECT_EQ(dogs, Lines) << "the right side untouched";
    EXPECT_EQ(viewer.Comparison().GetUndoCount(), Lines) << "one edit for each replacement";
    viewer.grab().save("/tmp/zv_replace_all_many.png");
    FocusLeft(viewer);
    Key(viewer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(BothSides(viewer), before) << "one Undo takes the whole run back";
    EXPECT_FALSE(viewer.Comparison().HasEdits(3));
}

// With Wrap a replacement that holds the text again is not replaced over and
// over: the run ends before its first match.
TEST_F(FileViewerEditTest, AWrappingReplaceAllWhoseReplacementHoldsTheTextEnds) {
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        TFileViewerForm& viewer = Shown("cat\nx\ncat\nx\ncat\n", "x\n", 2);
        TSearchData& data = NewSearch(u"cat", 1);
        // The run starts at the current row in the middle, so it has matches both ahead of it and
        // beyond the wrap.
        data.EntireScope = false;
        data.Wrap = true;
        data.ReplaceText = u"cats";
        data.ReplaceMode = true;
        data.ReplaceAll = true;
        data.Prompt = false;
        viewer.FindMatch(forward);
        WaitReplaced(viewer);
        for (int32_t item : {0, 2, 4})
            EXPECT_EQ(Text(viewer, item), "cats") << item;
        viewers.clear();
    }
}

TEST_F(FileViewerEditTest, TheSearchingDialogsCancelStopsAReplaceAllBetweenItsSteps) {
    std::string text;
    for (int32_t i = 0; i < 50; ++i)
        text += "cat\n";
    TFileViewerForm& viewer = Shown(text, "x\n", 0);
    NewSearch(u"cat", 1);
    // Makes the first replacement and leaves the rest to the event loop, so there is a run to
    // cancel.
    ReplaceAllQuietly(viewer, u"cow");
    // The second step makes the dialog the rest of the run keeps.
    for (int i = 0; i < 10 && viewer.findChildren<TProgressDlg*>().isEmpty(); ++i)
        QCoreApplication::processEvents();
    const QList<TProgressDlg*> dialogs = viewer.findChildren<TProgressDlg*>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_FALSE(viewer.isEnabled()) << "the run has the window until it ends";
    // Clicked between two steps: the replacements made so far stand, and the next step must notice
    // the cancel.
    dialogs.front()->CancelBtn->click();
    WaitReplaced(viewer);
    int32_t replaced = 0;
    for (int32_t item = 0; item < 50; ++item)
        replaced += Text(viewer, item) == "cow";
    EXPECT_GT(replaced, 0);
    EXPECT_LT(replaced, 50) << "the run stopped";
    // The replaced rows have to be the first ones without a gap. With three replaced, these are
    // items 0 to 2.
    for (int32_t item = 0; item < replaced; ++item)
        EXPECT_EQ(Text(viewer, item), "cow") << "the replacements made stay";
    EXPECT_TRUE(boxes.texts.empty()) << "a cancelled run says nothing";
    EXPECT_TRUE(viewer.findChildren<TProgressDlg*>().isEmpty());
    EXPECT_TRUE(viewer.isEnabled());
    Key(viewer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(viewer.Comparison().HasEdits(3)) << "one Undo takes them back";
}

TEST_F(FileViewerEditTest, CancelAtALaterQuestionKeepsTheEarlierReplacementsAndAsksNoMore) {
    struct TCase {
        const char* what;
        std::deque<int> answers;
        size_t asked;
        std::string shown;
    };
    // The questions come in the order left 0, right 0, left 1, left 2. With Yes, No, No, Cancel
    // the left row 0 changes, the right row 0 and the left row 1 do not, and the question for the
    // left row 2 ends the run.
    const TCase cases[] = {
        {"Cancel at the third", {mrYes, mrYes, mrCancel}, 3, "cow|cow;cat|x;cat|x;cat|x;"},
        {"No, Yes, Cancel", {mrNo, mrYes, mrCancel}, 3, "cat|cow;cat|x;cat|x;cat|x;"},
        {"Yes, No, No, Cancel", {mrYes, mrNo, mrNo, mrCancel}, 4, "cow|cat;cat|x;cat|x;cat|x;"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFileViewerForm& viewer = Shown("cat\ncat\ncat\ncat\n", "cat\nx\nx\nx\n", 0);
        TSearchData& data = NewSearch(u"cat", 3);
        data.ReplaceText = u"cow";
        data.ReplaceMode = true;
        data.ReplaceAll = true;
        boxes.Clear();
        boxes.answers = c.answers;
        viewer.FindMatch(true);
        WaitReplaced(viewer);
        // Gives a step that wrongly went on after Cancel the time to ask, before the questions are
        // counted.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(boxes.texts.size(), c.asked) << "nothing is asked after Cancel";
        for (size_t i = 0; i < boxes.offered.size(); ++i)
            EXPECT_EQ(boxes.offered[i], mbYes | mbNo | mbAll | mbCancel) << i;
        EXPECT_EQ(BothSides(viewer), c.shown);
        viewers.clear();
    }
}

// A run waiting for its next step ends when the user does anything else,
// and a window closed or freed meanwhile is left alone.
TEST_F(FileViewerEditTest, AReplaceAllWaitingForItsNextStepEndsWhenTheUserDoesSomethingElse) {
    struct TCase {
        const char* what;
        std::function<void(TFileViewerForm&)> act;
        bool gone; // the window is closed or freed
    };
    // The last two cases leave no window to look at and are marked `gone`. The two reload cases
    // have to get past the "Save Files" prompt first, because a replacement has already been made.
    const TCase cases[] = {
        {"Undo", [](TFileViewerForm& v) { Key(v, Qt::Key_Z, Qt::ControlModifier); }, false},
        {"a move", [](TFileViewerForm& v) { Key(v, Qt::Key_Down); }, false},
        {"Set Bookmark", [](TFileViewerForm& v) { Key(v, Qt::Key_K, Qt::ControlModifier); }, false},
        {"Set Bookmark from the menu", [](TFileViewerForm& v) { v.Action("SetBookmark")->trigger(); }, false},
        {"a reload, the edits let go", ReloadLettingTheEditsGo([](TFileViewerForm& v) { Key(v, Qt::Key_F5); }), false},
        {"the Reload button, the edits let go",
         ReloadLettingTheEditsGo([](TFileViewerForm& v) { v.ToolbarButton("ReloadBtn")->trigger(); }), false},
        {"closing, the edits let go",
         [](TFileViewerForm& v) {
             WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* d) { QTest::mouseClick(d->DiscardAllBtn, Qt::LeftButton); });
             EXPECT_TRUE(v.close());
         },
         true},
        {"freeing the window", [this](TFileViewerForm&) { viewers.clear(); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is kept, since the file itself is read again at the end to show that nothing
        // was written to it.
        const std::string left = Write("left.txt", "cat\ncat\ncat\n");
        TFileViewerForm& viewer = OpenAndWait(left, Write("right.txt", "x\n"));
        viewer.show();
        Focus(viewer, 1, 0);
        TSearchData& data = NewSearch(u"cat", 1);
        data.ReplaceText = u"cow";
        data.ReplaceMode = true;
        data.ReplaceAll = true;
        boxes.Clear();
        // A single Yes answers the first question. The run then goes back to the event loop with
        // its next step pending, which is the state each action is tried in.
        boxes.answers = {mrYes};
        viewer.FindMatch(true);
        ASSERT_EQ(boxes.shows, 1);
        ASSERT_TRUE(viewer.ReplaceContinuing()) << "the next step waits in the event loop";
        ASSERT_EQ(Text(viewer, 0), "cow");
        boxes.fallback = mrYes; // a step that still ran would replace
        c.act(viewer);
        // Enough turns for a step still pending to run and ask its question.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        // The first question is always in the list, so more than one means that the run went on.
        const bool asked = std::count(boxes.texts.begin(), boxes.texts.end(), "Replace this occurrence?") > 1;
        EXPECT_FALSE(asked) << "no step ran after it";
        // In the other cases `viewer` may refer to a freed window, so it is not touched.
        if (!c.gone) {
            EXPECT_FALSE(viewer.ReplaceContinuing());
            EXPECT_NE(Text(viewer, 1), "cow");
            EXPECT_NE(Text(viewer, 2), "cow");
        }
        EXPECT_EQ(ReadFile(left), "cat\ncat\ncat\n") << "the file is untouched";
        // Set back for the next case, where a leftover Yes would answer questions that nobody put
        // an answer in for.
        boxes.fallback = mrNo;
        viewers.clear();
        // What the closed window left in the event queue is worked off before the next one opens.
        QCoreApplication::processEvents();
    }
}

TEST_F(FileViewerEditTest, GoToLineOnlyTheRightFileHasIsNotFoundOnTheLeft) {
    // The right file has eight lines and the left one five, so the last three rows have nothing on
    // the left.
    TFileViewerForm& viewer = Shown(Numbered(5), Numbered(5) + "x\ny\nz\n", 0);
    EXPECT_TRUE(viewer.GoToLine(4, 1));
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 3);
    // Line numbers count from 1 and are looked up in the text of the given side. The left text has
    // no seventh line, so the jump fails and the current row stays; on the right the same number
    // leads to item 6.
    EXPECT_FALSE(viewer.GoToLine(7, 1));
    EXPECT_EQ(boxes.LastText(), "Line number not found");
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 3);
    EXPECT_TRUE(viewer.GoToLine(7, 2));
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 6);
    // Ctrl+G asks through the Go To Line dialog, on the side chosen there.
    WhenShown<TGoToLineDlg>([](TGoToLineDlg* dlg) {
        ClickControl(dlg->RightBtn);
        // Selected first, so that the typed 8 replaces whatever the field holds.
        dlg->LineEdit->selectAll();
        QTest::keyClicks(dlg->LineEdit, "8");
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    Key(viewer, Qt::Key_G, Qt::ControlModifier);
    // The eighth line of the right file is in item 7. The left list goes there too, though it has
    // no line in that row.
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 7);
}

TEST_F(FileViewerEditTest, CompareToClipboardComparesTheOldClipboardTextWithTheSelection) {
    TFileViewerForm& viewer = Shown(Numbered(5), Numbered(5), 1);
    SetClipboardWideText(u"");
    viewer.CompareToClipboardClick();
    EXPECT_EQ(boxes.LastText(), "No text found on clipboard");
    EXPECT_EQ(viewer.Rows().ItemCount(), 5) << "the pair stays";

    SetClipboardWideText(u"old\r\nline 3\r\n");
    Key(viewer, Qt::Key_Down, Qt::ShiftModifier);
    // The old clipboard text has to be taken before the selection is copied over it. The old text
    // becomes the left side, the selection the right one, and the clipboard holds the selection
    // afterwards.
    viewer.CompareToClipboardClick();
    WaitDone(viewer);
    EXPECT_TRUE(GetClipboardWideText() == u"line 2\r\nline 3\r\n");
    EXPECT_EQ(viewer.HeaderText(1), "<clipboard>");
    std::string left, right;
    for (int32_t item = 0; item < viewer.Rows().ItemCount(); ++item) {
        left += Text(viewer, item, 1) + ";";
        right += Text(viewer, item, 2) + ";";
    }
    EXPECT_EQ(left, "old;line 3;");
    EXPECT_EQ(right, "line 2;line 3;");
    EXPECT_TRUE(owner.messages.empty() || Results().size() == 1) << "clipboard sides report no result";
}

TEST_F(FileViewerEditTest, WalkingPastTheLastDifferenceAsksThenAsksTheOwnerForTheNextFile) {
    Preferences.WalkMode = 2;
    Preferences.WalkConfirm = true;
    TFileViewerForm& viewer = Shown(Numbered(10), Numbered(4) + "changed\n" + Numbered(10).substr(42), 0);
    Key(viewer, Qt::Key_N, Qt::ControlModifier);
    const int32_t difference = viewer.List(1)->CurrentItem();
    ASSERT_GT(difference, 0);
    // An item of the list is turned into its row of the comparison to make sure that the walk
    // stopped at a real difference.
    EXPECT_NE(viewer.Comparison().GetRowKind(viewer.Rows().Items()[static_cast<size_t>(difference)].Row), lmSame);

    boxes.answers = {mrNo};
    Key(viewer, Qt::Key_N, Qt::ControlModifier);
    // Run before counting, so that a message sent through the event loop has arrived.
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.LastText(), "Next difference not found.\r\rOpen next file with difference?");
    EXPECT_EQ(viewer.List(1)->CurrentItem(), difference) << "No stays";
    const auto asked = [&] {
        return std::count_if(messages.begin(), messages.end(),
                             [](const auto& m) { return m.Message == MsgNextDifferentFile; });
    };
    EXPECT_EQ(asked(), 0);
    boxes.answers = {mrYes};
    Key(viewer, Qt::Key_N, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked(), 1);

    // Walk mode 1 wraps to the first difference.
    Preferences.WalkMode = 1;
    // Starts from the last row, behind the difference, so Ctrl+N can reach it only by going round
    // to the beginning.
    viewer.GoToItem(viewer.Rows().ItemCount() - 1, false);
    Key(viewer, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), difference);
}

// A files-only run has no next file to go to: at the end of the differences
// it only says so, and offers no "Go To ... Different File".
TEST_F(FileViewerEditTest, AtTheLastDifferenceOnlyAFolderRunAsksForTheNextFile) {
    struct TCase {
        const char* what;
        TRunMode mode;
        bool next, confirm, beep;
        std::deque<int> answers;
        std::string box; // empty: none
        TMsgDlgType kind;
        TMsgDlgButtons buttons;
        int asked; // MsgNextDifferentFile posted
    };
    // Confirming and beeping depend on the run mode. In a folder run the question comes even with
    // the beep on, and without confirmation the message is sent straight away. In a files-only run
    // the beep takes the place of the box, and no message is sent in any of the cases.
    const TCase cases[] = {
        {"folder run, Yes", rmFolderCompare, true, true, false, {mrYes},
         "Next difference not found.\r\rOpen next file with difference?", mtConfirmation, mbYes | mbNo, 1},
        {"folder run, No", rmFolderCompare, true, true, true, {mrNo},
         "Next difference not found.\r\rOpen next file with difference?", mtConfirmation, mbYes | mbNo, 0},
        {"folder run, previous", rmFolderCompare, false, true, false, {mrYes},
         "Previous difference not found.\r\rOpen previous file with difference?", mtConfirmation, mbYes | mbNo, 1},
        {"folder run, no confirmation", rmFolderCompare, true, false, false, {}, "", mtInformation, mbOK, 1},
        {"files-only run", rmFileCompare, true, true, false, {}, "Next difference not found.", mtWarning, mbOK, 0},
        {"files-only run, previous", rmFileCompare, false, false, false, {}, "Previous difference not found.",
         mtWarning, mbOK, 0},
        {"files-only run, beeping", rmFileCompare, true, true, true, {}, "", mtInformation, mbOK, 0},
    };
    const TRunMode savedMode = RunMode;
    // RunMode is shared by the whole program. The destructor sets it back even when a failed
    // ASSERT leaves the test early.
    struct TRestore {
        TRunMode mode;
        ~TRestore() { RunMode = mode; }
    } restore{savedMode};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunMode = c.mode;
        Preferences.WalkMode = 2;
        Preferences.WalkConfirm = c.confirm;
        Preferences.WalkBeep = c.beep;
        // One difference in the middle: past it both ways is the end.
        TFileViewerForm& viewer = Shown(Numbered(9), Numbered(4) + "changed\n" + Numbered(9).substr(42), 0);
        EXPECT_EQ(viewer.Action("NextDifferentFile")->isVisible(), c.mode != rmFileCompare);
        EXPECT_EQ(viewer.Action("PrevDifferentFile")->isVisible(), c.mode != rmFileCompare);
        Key(viewer, Qt::Key_N, Qt::ControlModifier);
        const int32_t difference = viewer.List(1)->CurrentItem();
        ASSERT_EQ(difference, 4);
        // Opening the pair and walking to the difference may have left messages and boxes behind.
        // What is counted below has to come from the next key alone.
        messages.clear();
        boxes.Clear();
        boxes.answers = c.answers;
        Key(viewer, c.next ? Qt::Key_N : Qt::Key_P, Qt::ControlModifier);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.texts.empty()) << boxes.LastText();
        } else {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], c.box);
            EXPECT_EQ(boxes.kinds[0], c.kind);
            EXPECT_EQ(boxes.offered[0], c.buttons);
        }
        const auto asked = std::count_if(messages.begin(), messages.end(),
                                         [](const auto& m) { return m.Message == MsgNextDifferentFile; });
        EXPECT_EQ(asked, c.asked);
        // With no such message find_if would give the end of the list, which must not be read.
        if (asked == 1) {
            const auto& m = *std::find_if(messages.begin(), messages.end(),
                                          [](const auto& m) { return m.Message == MsgNextDifferentFile; });
            // The message names the window that asks, and its second value gives the direction: 0
            // for the next file, 1 for the previous one.
            EXPECT_EQ(m.WParam, reinterpret_cast<uintptr_t>(ViewerWindowOf(&viewer)));
            EXPECT_EQ(m.LParam, c.next ? 0 : 1);
        }
        EXPECT_EQ(viewer.List(1)->CurrentItem(), difference) << "the window stays where it was";
        viewers.clear();
    }
}

TEST_F(FileViewerEditTest, TheStatusBarFollowsTheEditorsCaretWithColumnAndAnsiCharacter) {
    // Fixes the ANSI code page for this test, so that the hex value of the euro sign does not
    // depend on the machine.
    TScopedAnsiCodePage windows1252(1252);
    TFileViewerForm& viewer = Shown("a\tbc\n", "x\n", 0);
    const TTextRules* rules = viewer.Comparison().GetRules(1);
    // Falls back to 4 when the left side has no rules.
    const int32_t tab = rules ? rules->GetTabStop() : 4;
    Key(viewer, Qt::Key_Return);
    ASSERT_TRUE(viewer.IsEditingLine());
    QLineEdit* editor = viewer.LineEditor();
    EXPECT_EQ(viewer.LineStatusText(), "col: 1");
    EXPECT_EQ(viewer.CaretHexText(), "hex: 61");
    // The euro sign is 0x80 in the ANSI code page (windows-1252 here), not its UTF-16 value.
    QTest::keyClick(editor, Qt::Key_End);
    // The character is handed over as the text of a key event, with no key code of its own, as one
    // from another keyboard layout would be.
    QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString::fromUtf16(u"\u20AC"), Qt::NoModifier);
    QTest::keyClick(editor, Qt::Key_Home);
    // Columns count from 1 and a tab fills up to its stop. With a stop of 4, "a" is in column 1,
    // the tab in 2, "b" in 5, "c" in 6 and the euro sign in 7. Behind the last character, in
    // column 8, there is nothing to show in hex.
    const struct {
        Qt::Key key;
        std::string column, hex;
    } steps[] = {
        {Qt::Key_Right, "col: 2", "hex: 09"},
        {Qt::Key_Right, "col: " + std::to_string(tab + 1), "hex: 62"},
        {Qt::Key_Right, "col: " + std::to_string(tab + 2), "hex: 63"},
        {Qt::Key_Right, "col: " + std::to_string(tab + 3), "hex: 80"},
        {Qt::Key_End, "col: " + std::to_string(tab + 4), "hex: "},
        {Qt::Key_Home, "col: 1", "hex: 61"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.column);
        QTest::keyClick(editor, step.key);
        EXPECT_EQ(viewer.LineStatusText(), step.column);
        EXPECT_EQ(viewer.CaretHexText(), step.hex);
    }
    QCoreApplication::processEvents();
    viewer.grab().save(QStringLiteral("/tmp/zv-edit-caret-status.png"));
    Key(viewer, Qt::Key_Escape);
    EXPECT_FALSE(viewer.IsEditingLine());
    // Both fields belong to the line edit and have to be empty once it has ended.
    EXPECT_EQ(viewer.LineStatusText(), "");
    EXPECT_EQ(viewer.CaretHexText(), "");
}

} // namespace

// ---- Searching for every matching row, and within the selected rows

namespace {

// Rows 0 and 3 hold "foo" on the left, row 5 on the right.
const char* const kSelectLeft = "row 0 foo\nrow 1\nrow 2\nrow 3 foo\nrow 4\nrow 5\n";
// The texts differ just in the added " foo", so the lines still pair up one to one and an item
// number is also the number in the text. Run checks that there are six rows before it relies on
// this.
const char* const kSelectRight = "row 0\nrow 1\nrow 2\nrow 3\nrow 4\nrow 5 foo\n";

// The cases fill this in by position, so the order of the fields counts: {"foo", true, true} means
// both sides with wrap, and what is left out keeps the value given here.
struct TFindChoice {
    const char* text;
    bool right = true; // search the right side too
    bool wrap = false;
    bool backward = false;
    bool selectedText = false;
    bool entireScope = false;
    bool selectAll = true; // the second button, else OK
};

struct TFindScopeCase {
    const char* name;
    int32_t current;               // the current row before the search
    std::vector<int32_t> selected; // further rows selected with Ctrl+click, before the current one
    TFindChoice find;
    std::vector<int32_t> selectedAfter;
    int32_t currentAfter;
    const char* message; // the box shown, "" none
};

} // namespace

// Runs tables of searches through the find dialog. For each case Select sets up the rows with
// mouse clicks, Find fills in the dialog and leaves it, and Run compares the selection, the
// current row and the message box with what the case expects.
class FileViewerFindScopeTest : public FileViewerEditTest {
protected:
    // Selects the rows with Ctrl+clicks, ending on the current one.
    static void Select(TFileViewerForm& viewer, const TFindScopeCase& c) {
        TRowList* list = viewer.List(1);
        const auto click = [&](int32_t item, Qt::KeyboardModifiers mods) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, list->ItemRect(item).center());
        };
        // A click without Ctrl drops the selection left by the case before and makes this row the
        // current one.
        click(c.current, Qt::NoModifier);
        if (c.selected.empty()) return;
        for (const int32_t item : c.selected)
            click(item, Qt::ControlModifier);
        // The clicks on the other rows have moved the current row away, so it is clicked again.
        // The cases count it as selected too: {2, 4} around row 1 gives {1, 2, 4}.
        click(c.current, Qt::ControlModifier);
        QCoreApplication::processEvents();
    }
    // Fills in the find dialog (Ctrl+F) as the user would and leaves it with its button.
    void Find(TFileViewerForm& viewer, const TFindChoice& f) {
        // `f` is copied into the handler, which is set up before Ctrl+F opens the dialog.
        WhenShown<QDialog>([f](QDialog* dlg) {
            auto* find = dlg->findChild<QComboBox*>("FindText");
            ASSERT_TRUE(find);
            find->setFocus();
            find->setEditText(QString::fromLatin1(f.text));
            const auto set = [dlg](const char* name, bool on) {
                auto* box = dlg->findChild<QAbstractButton*>(name);
                ASSERT_TRUE(box) << name;
                // Clicked when the state differs, since a click on a box that is already right
                // would turn it off. The boxes may open with the values of an earlier search.
                if (box->isChecked() != on) ClickControl(box);
            };
            set("Left", true);
            set("Right", f.right);
            set("Wrap search", f.wrap);
            ClickControl(dlg->findChild<QRadioButton*>(f.backward ? "Backward" : "Forward"));
            ClickControl(dlg->findChild<QRadioButton*>(f.selectedText ? "Selected Text" : "Global"));
            ClickControl(dlg->findChild<QRadioButton*>(f.entireScope ? "Entire Scope" : "From Cursor"));
            QPushButton* button = f.selectAll
                                      ? dlg->findChild<QPushButton*>("SecondButton")
                                      : dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            ASSERT_TRUE(button);
            if (f.selectAll) {
                EXPECT_EQ(button->text(), "Select &All");
            }
            QTest::mouseClick(button, Qt::LeftButton);
        });
        Key(viewer, Qt::Key_F, Qt::ControlModifier);
    }
    // Each case on the same pair: its selection, its search, what the left list shows then.
    void Run(const std::vector<TFindScopeCase>& cases) {
        TFileViewerForm& viewer = Shown(kSelectLeft, kSelectRight, 0);
        ASSERT_EQ(viewer.Rows().ItemCount(), 6);
        for (const TFindScopeCase& c : cases) {
            SCOPED_TRACE(c.name);
            // All cases share one window, so the search settings and the recorded boxes are
            // cleared here, while the selection is renewed by Select.
            TFileViewerForm::SearchData() = TSearchData{};
            boxes.Clear();
            Select(viewer, c);
            Find(viewer, c.find);
            EXPECT_EQ(viewer.SelectedItems(1), c.selectedAfter);
            EXPECT_EQ(viewer.List(1)->CurrentItem(), c.currentAfter);
            // Both lists have the same current row, also when the match is on the right, as in row
            // 5.
            EXPECT_EQ(viewer.List(2)->CurrentItem(), c.currentAfter);
            EXPECT_EQ(boxes.LastText(), c.message);
        }
    }
};

// Matches are in rows 0, 3 and 5. From row 2 onwards that is 3 and 5, and wrapping adds 0. The
// first one found becomes the current row, which is 3 in both cases although row 0 stands higher
// up. Backward from row 4 it is again 3, then 0.
TEST_F(FileViewerFindScopeTest, SelectAllSelectsEveryMatchingRowAndGoesToTheFirst) {
    Run({
        {"global from the cursor: rows before it are left out, the old selection goes",
         2,
         {1},
         {"foo"},
         {3, 5},
         3,
         ""},
        {"wrapping takes the rows before the cursor, the first found stays current",
         2,
         {},
         {"foo", true, true},
         {0, 3, 5},
         3,
         ""},
        {"the cursor row's match counts", 3, {}, {"foo"}, {3, 5}, 3, ""},
        {"left side only, entire scope", 4, {}, {"foo", false, false, false, false, true}, {0, 3}, 0, ""},
        {"backward", 4, {}, {"foo", true, false, true}, {0, 3}, 3, ""},
        {"nothing matches: the selection is cleared and the cursor stays",
         2,
         {1},
         {"zzz"},
         {},
         2,
         "Match not found"},
    });
}

// The match in row 5 lies outside the selected rows 0 to 4, so it must not turn up. From row 2
// just row 3 is left, and wrapping brings back row 0. A plain Find keeps the selection: from row 1
// it passes over the unselected row 3 and wraps to row 0.
TEST_F(FileViewerFindScopeTest, SelectedTextSearchesOnlyTheSelectedRows) {
    Run({
        {"select all: unselected rows are not searched, rows before the cursor lose their selection",
         2,
         {0, 1, 3, 4},
         {"foo", true, false, false, true},
         {3},
         3,
         ""},
        {"select all with wrap keeps the rows before the cursor",
         2,
         {0, 1, 3, 4},
         {"foo", true, true, false, true},
         {0, 3},
         3,
         ""},
        {"find skips the unselected match and keeps the selection",
         1,
         {0},
         {"foo", false, true, false, true, false, false},
         {0, 1},
         0,
         ""},
        {"find finds none outside the selection",
         1,
         {2, 4},
         {"foo", true, false, false, true, false, false},
         {1, 2, 4},
         1,
         "Match not found"},
    });
}
