// The text window's edge cases as the user meets them: indenting by a tab
// stop of 4, a search pattern that matches at the start of every line, and a
// format chosen in "Save As" that later saves keep.
#include "test_file_viewer_support.h"

#include "dlgCommon.h"
#include "dlgSaveFiles.h"
#include "ruleFreeForm.h"
#include "zvAtomicFile.h"
#include "zvTestCodePage.h"
#include "zvTestDialogs.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <deque>
#include <filesystem>

using namespace viewertest;

namespace {

// Adds to the shared fixture a wait for the reload that follows a save, which the Save As test
// needs before it looks at the rows again.
class FileViewerAcceptanceTest : public FileViewerTest {
protected:
    // Runs the event loop until the pair loaded again after a save.
    static void Reloaded(TFileViewerForm& viewer) {
        // Events run first so that a reload queued by the save can start; otherwise the loop could
        // find the old pair still loaded and stop at once.
        QCoreApplication::processEvents();
        // At most 500 waits of 20 ms, about ten seconds, before the test gives up.
        for (int i = 0; i < 500 && (viewer.IsComparing() || !viewer.IsLoaded()); ++i)
            QTest::qWait(20);
        ASSERT_TRUE(viewer.IsLoaded()) << viewer.IsComparing() << " " << viewer.Rows().ItemCount();
    }
};

TEST_F(FileViewerAcceptanceTest, DecreaseIndentWithTabStopFourTakesOneStopOffEachLine) {
    // At a tab stop of 4, two spaces and a tab reach column 4, which is one stop, so taking it off
    // leaves "x". Six spaces lose four and keep two.
    const std::string left = Write("left.txt", "  \tx\n      x\n");
    const std::string right = Write("right.txt", "q\n");
    // The rules are cloned so that the new tab stop applies to this pair and not to the set found
    // for the files.
    std::unique_ptr<TRules> rules = FindRulesForFiles({left, right})->Clone();
    auto* text = dynamic_cast<TFreeForm1Rules*>(rules.get());
    ASSERT_NE(text, nullptr);
    text->TabStop = 4;
    // The window opens empty, so that the pair can be loaded with the changed rules instead of
    // those picked by file name.
    TFileViewerForm& viewer = Open("", "");
    viewer.OpenFiles(left, right, false, std::shared_ptr<const TRules>(std::move(rules)));
    WaitDone(viewer);
    viewer.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(viewer.Comparison().GetRules(1)->GetTabStop(), 4);
    Focus(viewer, 1, 0);
    // Shift+Down extends the selection from the first line to the second, so the indent works on
    // both.
    Key(viewer, Qt::Key_Down, Qt::ShiftModifier);
    viewer.IndentClick(false);
    EXPECT_EQ(Text(viewer, 0), "x");
    EXPECT_EQ(Text(viewer, 1), "  x");
}

TEST_F(FileViewerAcceptanceTest, RedoOfALineInsertedNextToAHiddenRowKeepsEachItemOnItsOwnRow) {
    TFileViewerForm& viewer = ShowFocused("a\nb\nX\nc\nd\nZ\ne\n", "a\nb\nY\nc\nd\nW\ne\n");
    // Only the differences are shown: the rows around each one are hidden.
    viewer.ToggleKind(rkSame);
    // Rows 2 and 5 differ, X/Y and Z/W, so items 0 and 1 now stand for them.
    ASSERT_EQ(viewer.Rows().ItemCount(), 2);
    const auto shown = [&] {
        std::string out;
        for (int32_t item = 0; item < viewer.Rows().ItemCount(); ++item)
            out += Text(viewer, item, 1) + "/" + Text(viewer, item, 2) + ";";
        return out;
    };
    // Each item points to a comparison row, and the rows must strictly rise; an item put back in
    // the wrong place would repeat a row or step backwards.
    const auto rowsAscend = [&] {
        const auto& items = viewer.Rows().Items();
        for (size_t i = 1; i < items.size(); ++i)
            if (items[i].Row <= items[i - 1].Row) return false;
        return true;
    };
    Focus(viewer, 1, 0);
    Key(viewer, Qt::Key_Insert);
    const std::string inserted = shown();
    // The new empty line stands before X on the left, with no line opposite, and is visible
    // although equal rows are hidden.
    ASSERT_EQ(inserted, "/<none>;X/Y;Z/W;");
    Key(viewer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(shown(), "X/Y;Z/W;");
    Key(viewer, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shown(), inserted);
    EXPECT_TRUE(rowsAscend());
    // Both lists must have as many lines as there are items, or a line would show another item's
    // row.
    EXPECT_EQ(viewer.List(1)->Count(), viewer.Rows().ItemCount());
    EXPECT_EQ(viewer.List(2)->Count(), viewer.Rows().ItemCount());
}

TEST_F(FileViewerAcceptanceTest, PickRulesComparesThePairAgainUnderTheChosenSet) {
    TFileViewerForm& viewer = ShowFocused("int a; // one\n", "int a; // two\n");
    // The row is looked up at each call, since the new comparison may build other rows.
    const auto kind = [&] { return viewer.Comparison().GetRowKind(viewer.Rows().Items().at(0).Row); };
    ASSERT_EQ(kind(), lmDifferent) << "as general text the comments differ";
    viewer.BuildPickRulesMenu();
    QAction* source = nullptr;
    for (QAction* a : viewer.PickRulesMenu()->actions())
        if (a->text() == "C/C++/C# Source") source = a;
    ASSERT_NE(source, nullptr);
    source->trigger();
    WaitDone(viewer);
    EXPECT_EQ(viewer.Comparison().GetRules(1)->GetName(), "C/C++/C# Source");
    EXPECT_NE(kind(), lmDifferent) << "under the source set only a comment differs";
}

TEST_F(FileViewerAcceptanceTest, AStartOfLinePatternMovesOnAtEachFindNextAndItsReplaceAllEnds) {
    TFileViewerForm& viewer = ShowFocused("one\ntwo\nthree\n", "zzz\n");
    // The pattern matches an empty stretch, so a search that resumed where the match ended would
    // find the same one again and never leave the line.
    NewSearch(u"^", 1).RegularExpression = true;
    EXPECT_EQ(FindThenNext(viewer, 2, [&] { return viewer.List(1)->CurrentItem(); }),
              (std::vector<int32_t>{0, 1, 2}))
        << "each Find Next goes to the next line";
    // The earlier boxes are dropped, so the text checked next can only come from this F3, pressed
    // on the last match.
    boxes.Clear();
    Key(viewer, Qt::Key_F3);
    EXPECT_EQ(boxes.LastText(), "Match not found");

    // Replacing an empty match inserts the text in front of the line and removes nothing.
    ReplaceAllQuietly(viewer, u"> ");
    WaitReplaced(viewer);
    EXPECT_EQ(Text(viewer, 0), "> one");
    EXPECT_EQ(Text(viewer, 1), "> two");
    EXPECT_EQ(Text(viewer, 2), "> three") << "one replacement a line, and the Replace All ended";
}

// "Replace All" from the dialog asks at each match, left before right in a
// row, goes on after Yes and No, and one Undo takes its replacements back.
TEST_F(FileViewerAcceptanceTest, AnAskingReplaceAllGoesFromMatchToMatchLeftFirst) {
    // The answers are given to the boxes in order, asked is the number of boxes expected, and
    // left0 to right1 are the texts of the two lines afterwards.
    struct TCase {
        const char* what;
        std::deque<int> answers;
        size_t asked;
        std::string left0, right0, left1, right1;
    };
    // The matches come as left 0, right 0, left 1, right 1. In the first case Cancel meets right
    // 1, which stays "cat"; in the last, No keeps left 0 and All replaces the other three without
    // asking again.
    const TCase cases[] = {
        {"Yes, No, Yes, then Cancel", {mrYes, mrNo, mrYes, mrCancel}, 4, "cow", "cat", "cow", "cat"},
        {"Yes to each, ending quietly", {mrYes, mrYes, mrYes, mrYes}, 4, "cow", "cow", "cow", "cow"},
        {"No, then All", {mrNo, mrAll}, 2, "cat", "cow", "cow", "cow"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFileViewerForm& viewer = ShowFocused("cat\ncat\n", "cat\ncat\n");
        // Side 3 takes in both sides, 1 and 2 together.
        TSearchData& data = NewSearch(u"cat", 3);
        data.ReplaceText = u"cow";
        data.ReplaceMode = true;
        data.Prompt = true;
        data.ReplaceAll = true;
        boxes.answers = c.answers;
        viewer.FindMatch(true);
        WaitReplaced(viewer);
        // The count also shows that no closing message came: in the second case a fifth box would
        // break it.
        ASSERT_EQ(boxes.texts.size(), c.asked) << boxes.LastText();
        for (const std::string& text : boxes.texts)
            EXPECT_EQ(text, "Replace this occurrence?");
        EXPECT_EQ(Text(viewer, 0, 1), c.left0);
        EXPECT_EQ(Text(viewer, 0, 2), c.right0);
        EXPECT_EQ(Text(viewer, 1, 1), c.left1);
        EXPECT_EQ(Text(viewer, 1, 2), c.right1);
        Key(viewer, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_FALSE(viewer.Comparison().HasEdits(3)) << "one Undo takes the run back";
        viewers.clear();
        boxes.Clear();
    }
}

TEST_F(FileViewerAcceptanceTest, TheFormatChosenInSaveAsIsWhatCtrlSWritesLater) {
    struct TCase {
        const char* format;
        const char* encoding;
        std::string first;  // after Save As, with "two" cut
        std::string second; // after Ctrl+S, with "three" cut too
    };
    // The same é is the byte E9 on the left, C3 A9 in UTF-8 and E9 00 in UTF-16. The last texts
    // hold zero bytes, so their lengths are given: 2 for the mark, 10, 14 and 12 for the lines, 38
    // in all.
    const TCase cases[] = {
        {"Unix", "UTF-8", "one\nthr\xC3\xA9" "e\nfour\n", "one\nfour\n"},
        {"Macintosh", "UTF-8", "one\rthr\xC3\xA9" "e\rfour\r", "one\rfour\r"},
        {"Windows/DOS", "Unicode", std::string("\xFF\xFEo\0n\0e\0\r\0\n\0t\0h\0r\0\xE9\0e\0\r\0\n\0f\0o\0u\0r\0\r\0\n\0", 38),
         std::string("\xFF\xFEo\0n\0e\0\r\0\n\0f\0o\0u\0r\0\r\0\n\0", 24)},
    };
    // The left file is in windows-1252, the code page 0 stands for here.
    TScopedAnsiCodePage windows1252(1252);
    // Each case saves under its own name, so none meets the file of an earlier case.
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.encoding);
        // Windows-1252 "é" on the left.
        TFileViewerForm& viewer = ShowFocused("one\r\ntwo\r\nthr\xE9" "e\r\nfour\r\n", "other\n");
        Focus(viewer, 1, 1);
        Key(viewer, Qt::Key_X, Qt::ControlModifier);
        ASSERT_TRUE(viewer.Comparison().HasEdits(1));
        const std::string name = (tmp.Path() / ("saved" + std::to_string(++n) + ".txt")).string();
        AnswerSaveAs("Save Left Side As", c.format, c.encoding, name);
        viewer.SaveAsClick();
        EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
        EXPECT_EQ(ReadWholeFile(name), c.first);
        Reloaded(viewer);
        for (auto& t : boxes.texts) std::cerr << "BOX " << t << "\n";
        ASSERT_EQ(viewer.GetEntry(1)->GetFullPath(), name);

        // With "two" gone, item 1 is the accented line, and the next cut leaves "one" and "four".
        // Its text is in windows-1252 again, whatever the encoding of the file.
        Focus(viewer, 1, 1);
        ASSERT_EQ(Text(viewer, 1), "thr\xE9" "e") << "the saved file reads back in its encoding";
        Key(viewer, Qt::Key_X, Qt::ControlModifier);
        ASSERT_TRUE(viewer.Comparison().HasEdits(1));
        Key(viewer, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
        EXPECT_EQ(ReadWholeFile(name), c.second);
        // Both saves went to the new name, so the first file keeps its bytes, "two" and its line
        // ends included.
        EXPECT_EQ(ReadWholeFile((tmp.Path() / "left.txt").string()), "one\r\ntwo\r\nthr\xE9" "e\r\nfour\r\n");
        Reloaded(viewer);
        EXPECT_FALSE(viewer.Comparison().HasEdits(3));
        // The window goes before the next case writes left.txt and right.txt again.
        viewers.clear();
        boxes.Clear();
    }
}

} // namespace
