#include "test_filecomp_support.h"

using namespace filecomptest;

namespace {

std::string Numbered(int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// "from/from S ... to/to S", 1-based.
std::string SameRows(int32_t from, int32_t to) {
    std::string out;
    for (int32_t i = from; i <= to; ++i) {
        if (!out.empty()) out += ' ';
        const std::string n = std::to_string(i);
        out += n + "/" + n + "S";
    }
    return out;
}

class ManualAlignTest : public FileCompTest {
protected:
    int32_t UndoRow() {
        int32_t row = -1, side, focus;
        EXPECT_TRUE(comparison->Undo(row, side, focus));
        return row;
    }
    int32_t RedoRow() {
        int32_t row = -1, side, focus;
        EXPECT_TRUE(comparison->Redo(row, side, focus));
        return row;
    }
    std::string Save(int32_t side) {
        TBytesStream out;
        comparison->SaveSide(side, out, "side.txt");
        return out.Data;
    }
};

// The rows of two equal files after the left line of row 6 (1-based) was
// put beside the right line of row 10.
std::string AlignedFiveToNine(int32_t lines) {
    return SameRows(1, 5) + " -/6O -/7O -/8O -/9O 6/10D 7/-O 8/-O 9/-O 10/-O " + SameRows(11, lines);
}

} // namespace

// Two equal files of 20-weight lines: the re-alignment after row 9 ends
// before the stretch from row 21 on, whether it reaches 500 (60 lines) or
// the end of the rows first (30 lines).
TEST_F(ManualAlignTest, AlignLinesMovesTheLineAndRealignsWhatFollows) {
    for (int32_t lines : {60, 30}) {
        SCOPED_TRACE(lines);
        Compare(Numbered(lines), Numbered(lines));
        ASSERT_EQ(comparison->GetList(1)->GetSummary(0)->Weight, 20);
        EXPECT_TRUE(comparison->AlignLines(5, 9));
        EXPECT_EQ(Rows(), AlignedFiveToNine(lines));
        EXPECT_EQ(Save(1), Numbered(lines));
        EXPECT_EQ(Save(2), Numbered(lines));
    }
}

TEST_F(ManualAlignTest, AlignLinesWithTheSameRowDoesNothing) {
    Compare(Numbered(10), Numbered(10));
    EXPECT_TRUE(comparison->AlignLines(3, 3));
    EXPECT_EQ(Rows(), SameRows(1, 10));
}

TEST_F(ManualAlignTest, AlignLinesRefusesToMoveOverAnEditedLine) {
    Compare(Numbered(20), Numbered(20));
    comparison->InsertLine(7, 1, 1, 1, u"typed", eaInsertLine);
    const std::string before = Rows();
    EXPECT_FALSE(comparison->AlignLines(5, 10));
    EXPECT_EQ(Rows(), before);
    // The other way the right side moves, and the left record is no obstacle.
    EXPECT_TRUE(comparison->AlignLines(10, 5));
}

// An edited row within the first eleven rows after the target ends the
// re-alignment; its step still finds its row on undo.
TEST_F(ManualAlignTest, AlignLinesStopsAtAnEditedRow) {
    Compare(Numbered(40), Numbered(40));
    comparison->InsertLine(13, 1, 1, 1, u"typed", eaInsertLine);
    EXPECT_TRUE(comparison->AlignLines(5, 9));
    EXPECT_EQ(Rows(), SameRows(1, 5) + " -/6O -/7O -/8O -/9O 6/10D 7/-O 8/-O 9/-O 10/-O " + SameRows(11, 13) +
                          " e/-E " + SameRows(14, 40));
    EXPECT_EQ(UndoRow(), 17);
    EXPECT_EQ(comparison->GetRowCount(), 44);
    EXPECT_EQ(Save(1), Numbered(40));
}

// Steps of the moved rows follow them: undo and redo act on the right rows.
TEST_F(ManualAlignTest, AlignLinesCarriesTheEditsAlong) {
    Compare(Numbered(60), Numbered(60));
    comparison->DeleteLine(30, 2, 2, 1, eaDeleteLine); // below the range
    comparison->DeleteLine(15, 2, 2, 2, eaDeleteLine); // inside the range
    comparison->DeleteLine(7, 1, 1, 3, eaDeleteLine);  // a moving line
    comparison->DeleteLine(0, 1, 1, 4, eaDeleteLine);
    UndoRow();
    EXPECT_TRUE(comparison->CanRedo());
    EXPECT_TRUE(comparison->AlignLines(5, 9));
    EXPECT_FALSE(comparison->CanRedo()); // rows moved since: redo would act on the wrong ones
    EXPECT_EQ(Rows(), AlignedFiveToNine(60));
    EXPECT_EQ(Text(11, 1), ""); // left line 8 (row 12) is still deleted
    EXPECT_EQ(Text(19, 2), ""); // right line 16
    EXPECT_EQ(Text(34, 2), ""); // right line 31
    EXPECT_EQ(UndoRow(), 11);
    EXPECT_EQ(UndoRow(), 19);
    EXPECT_EQ(UndoRow(), 34);
    EXPECT_EQ(Save(2), Numbered(60));
    EXPECT_EQ(RedoRow(), 34);
    EXPECT_EQ(Text(34, 2), "");
}

TEST_F(ManualAlignTest, IsolateRowsSplitsEveryRow) {
    struct Row {
        const char* left;
        const char* right;
        const char* expected;
    };
    for (const Row& row : {Row{"a\nX\nc\n", "a\nY\nc\n", "1/1S 2/-O -/2O 3/3S"},
                           Row{"a\n\nc\n", "a\nY\nc\n", "1/1S 2/-U -/2O 3/3S"},
                           Row{"a\nb\nc\n", "a\nb\nc\n", "1/1S 2/-O -/2O 3/3S"}}) {
        SCOPED_TRACE(row.expected);
        Compare(row.left, row.right);
        EXPECT_TRUE(comparison->IsolateRows(1, 1));
        EXPECT_EQ(Rows(), row.expected);
    }
}

// The rows below an isolated row move down: the steps that refer to them
// move along, so undo and redo touch the right rows and saving is right.
TEST_F(ManualAlignTest, IsolateRowsRenumbersTheStepsBelow) {
    Compare("a\nX\nc\nd\ne\nf\ng\n", "a\nY\nc\nd\ne\nf\ng\n");
    comparison->DeleteLine(5, 1, 1, 1, eaDeleteLine);         // "f"
    comparison->InsertLine(2, 1, 1, 2, u"new", eaInsertLine); // above it
    const std::string edited = Save(1);
    EXPECT_EQ(edited, "a\nX\nnew\nc\nd\ne\ng\n");
    EXPECT_TRUE(comparison->IsolateRows(1, 1));
    EXPECT_EQ(Rows(), "1/1S 2/-O -/2O e/-E 3/3S 4/4S 5/5S 6/6S 7/7S");
    EXPECT_EQ(Save(1), edited);

    EXPECT_EQ(UndoRow(), 3); // the inserted row goes
    EXPECT_EQ(UndoRow(), 6); // "f" comes back where it now stands
    EXPECT_EQ(Save(1), "a\nX\nc\nd\ne\nf\ng\n");
    EXPECT_EQ(RedoRow(), 6);
    EXPECT_EQ(RedoRow(), 3);
    EXPECT_EQ(Save(1), edited);
    EXPECT_EQ(Text(7, 1), "");
    EXPECT_EQ(Text(6, 1), "e");
}

TEST_F(ManualAlignTest, SwapSidesMirrorsRowsAndHistory) {
    TFreeForm1Rules rules;
    rules.IgnoreCase = false;
    Compare("a\nb\nc\n", "a\nB\n", &rules);
    comparison->SetLineText(1, 2, 1, 1, u"typed", eaEditLine);
    comparison->CopyLine(2, 1, 1, 2, eaCopyLine);
    const std::string rows = Rows();
    const std::string left = Save(1), right = Save(2);
    TSegmentedLine line;
    TLineEndKind end;
    comparison->GetSegments(1, 1, line, end);

    comparison->SwapSides();
    EXPECT_EQ(Save(1), right);
    EXPECT_EQ(Save(2), left);
    EXPECT_EQ(Text(1, 1), "typed");
    EXPECT_EQ(comparison->GetUndoStep(0)->Side, 1);
    EXPECT_EQ(comparison->GetUndoStep(0)->FocusSide, 2);
    comparison->GetSegments(2, 1, line, end);
    std::u16string text;
    line.GetText(text);
    EXPECT_EQ(Narrow(text), "b");

    comparison->SwapSides();
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(Save(1), left);
    EXPECT_EQ(Save(2), right);
    EXPECT_EQ(UndoRow(), 2);
    EXPECT_EQ(UndoRow(), 1);
    EXPECT_EQ(Save(2), "a\nB\n");
}

// Rows freed by the manual alignment leave the segment cache.
TEST_F(ManualAlignTest, FreedRowsLeaveTheSegmentCache) {
    Compare(Numbered(SegmentCacheSize + 20), Numbered(SegmentCacheSize + 20));
    TSegmentedLine line;
    TLineEndKind end;
    for (int32_t row = 0; row < 30; ++row)
        comparison->GetSegments(1, row, line, end);
    EXPECT_TRUE(comparison->AlignLines(5, 9));
    EXPECT_TRUE(comparison->IsolateRows(0, 3));
    for (int32_t row = 0; row < comparison->GetRowCount(); ++row)
        comparison->GetSegments(2, row, line, end);
    comparison->GetSegments(1, 13, line, end); // the target row, below four split rows
    std::u16string text;
    line.GetText(text);
    EXPECT_EQ(Narrow(text), "line 5");
}
