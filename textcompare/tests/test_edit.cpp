/*
 * Drives the comparison through its editing calls: the fixture's Compare loads two texts, a test
 * changes rows by row index and side (1 left, 2 right), then checks the text shown, the undo
 * history and the bytes a save gives. Undo steps carry the generation number passed to the edit
 * call, so the tests pass 1, 2, 3 in order. Two process-wide settings, FailAtLine and
 * MaxFileChunks, steer saving and file caching and are put back after each test.
 */
#include "test_filecomp_support.h"

#include <fcntl.h>
#include <unistd.h>

using namespace filecomptest;

namespace {

// Fails to write the line numbered FailAtLine (1-based) of a save; 0 never.
std::atomic<int32_t> FailAtLine{0};

// Counts the lines of a save and throws at the chosen one. The line is chosen through a global, so
// a test can set it after Compare without reaching the rules object that does the saving.
class TFailingSaveRules : public TFreeForm1Rules {
public:
    std::unique_ptr<TRules> Clone() const override {
        // A clone has to be of this class too; a plain TFreeForm1Rules copy would save without
        // failing.
        auto copy = std::make_unique<TFailingSaveRules>();
        AssignTo(*copy);
        return copy;
    }
    void BeginSave(TStream& target, const std::string& fileName) override {
        // Each save counts from its own first line, so a second save is not thrown off by the
        // first.
        written = 0;
        TFreeForm1Rules::BeginSave(target, fileName);
    }
    void WriteLine(std::u16string_view text, TLineEndKind lineEnd) override {
        if (++written == FailAtLine.load()) throw EZVException("disk full");
        TFreeForm1Rules::WriteLine(text, lineEnd);
    }
    int32_t written = 0;
};

class EditTest : public FileCompTest {
protected:
    void TearDown() override {
        // These globals outlive the fixture; left set, they would make later tests fail saves or
        // drop blocks.
        FailAtLine = 0;
        MaxFileChunks = DefaultMaxFileChunks;
        FileCompTest::TearDown();
    }
    // For tests that need the step but not the row, side and focus it reports.
    bool Undo() {
        int32_t row, side, focus;
        return comparison->Undo(row, side, focus);
    }
    bool Redo() {
        int32_t row, side, focus;
        return comparison->Redo(row, side, focus);
    }
    std::string SaveToMemory(int32_t side) {
        TBytesStream out;
        comparison->SaveSide(side, out, "side.txt");
        return out.Data;
    }
    // Taken before and after a save, two listings differ if a temporary file stays behind.
    std::string FolderListing() {
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
            names += e.path().filename().string() + ";";
        return names;
    }
};

} // namespace

// Each edit, undone and redone: the text the side shows and the captions.
TEST_F(EditTest, EditsUndoAndRedo) {
    struct Row {
        const char* name;
        std::function<void(TFileComparison&)> edit;
        // Where the result is read. A copy names its source side, so copying from side 2 is
        // checked on side 1.
        int32_t row, side;
        const char* edited;   // text of (row, side) after the edit
        // For the insert, "new" at row 1 pushes "b" down to row 2, and undo brings "b" back to row
        // 1.
        const char* original; // after undo
        const char* undoCaption;
        const char* redoCaption;
    };
    const std::vector<Row> rows = {
        {"delete", [](TFileComparison& c) { c.DeleteLine(1, 1, 1, 1, eaDeleteLine); }, 1, 1, "", "b",
         "Undo Delete Line", "Redo Delete Line"},
        {"copy", [](TFileComparison& c) { c.CopyLine(1, 2, 2, 1, eaCopyLine); }, 1, 1, "B", "b",
         "Undo Copy Line", "Redo Copy Line"},
        {"edit", [](TFileComparison& c) { c.SetLineText(0, 2, 2, 1, u"typed", eaEditLine); }, 0, 2, "typed",
         "a", "Undo Edit Line", "Redo Edit Line"},
        {"revert",
         [](TFileComparison& c) {
             // The revert needs an edit to take back, so this makes two steps. One undo removes
             // the revert alone, which is why the text returns to empty and not to "a".
             c.DeleteLine(0, 1, 1, 1, eaDeleteLine), c.RevertLine(0, 1, 1, 2, eaRevert);
         },
         0, 1, "a", "", "Undo Revert", "Redo Revert"},
        {"insert", [](TFileComparison& c) { c.InsertLine(1, 1, 1, 1, u"new", eaInsertLine); }, 1, 1, "new",
         "b", "Undo Insert Line", "Redo Insert Line"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFreeForm1Rules rules;
        rules.IgnoreCase = false;
        Compare("a\nb\n", "a\nB\n", &rules);
        EXPECT_EQ(comparison->GetUndoCaption(), "Undo");
        row.edit(*comparison);
        EXPECT_EQ(Text(row.row, row.side), row.edited);
        EXPECT_EQ(comparison->GetUndoCaption(), row.undoCaption);
        EXPECT_TRUE(comparison->HasEdits(row.side));
        // 3 - side is the other side: 1 gives 2 and 2 gives 1.
        EXPECT_FALSE(comparison->HasEdits(3 - row.side));
        ASSERT_TRUE(Undo());
        EXPECT_EQ(Text(row.row, row.side), row.original);
        EXPECT_EQ(comparison->GetRedoCaption(), row.redoCaption);
        ASSERT_TRUE(Redo());
        EXPECT_EQ(Text(row.row, row.side), row.edited);
        EXPECT_FALSE(Redo());
    }
}

TEST_F(EditTest, InsertedRowComesAndGoesWithItsEvents) {
    Compare("a\nb\n", "a\nb\n");
    std::vector<std::string> events;
    comparison->OnRowInserted = [&](TFileComparison*, int32_t row) {
        events.push_back("+" + std::to_string(row));
    };
    comparison->OnRowDeleted = [&](TFileComparison*, int32_t row) {
        events.push_back("-" + std::to_string(row));
    };
    comparison->InsertLine(1, 2, 2, 1, u"new", eaInsertLine);
    // Each row reads left/right: a file line number from 1, "-" for no line, "e" for an edited
    // one, then a letter for the row.
    EXPECT_EQ(Rows(), "1/1S -/eE 2/2S");
    EXPECT_EQ(comparison->GetRightLineKind(1), lmEdited);
    // Start values that differ from the expected 1, 2, 2 show that Undo really sets all three.
    int32_t row = -1, side = 0, focus = 0;
    ASSERT_TRUE(comparison->Undo(row, side, focus));
    EXPECT_EQ(row, 1);
    EXPECT_EQ(side, 2);
    EXPECT_EQ(focus, 2);
    EXPECT_EQ(Rows(), "1/1S 2/2S");
    ASSERT_TRUE(comparison->Redo(row, side, focus));
    EXPECT_EQ(Rows(), "1/1S -/eE 2/2S");
    EXPECT_EQ(Text(1, 2), "new");
    // The insert itself raises no event; the undo gives "-1" and the redo "+1".
    EXPECT_EQ(events, (std::vector<std::string>{"-1", "+1"}));
    EXPECT_EQ(SaveToMemory(2), "a\nnew\nb\n");
    EXPECT_EQ(SaveToMemory(1), "a\nb\n");
}

TEST_F(EditTest, RevertOfATypedOrInsertedLineDeletesIt) {
    Compare("a\n", "a\nb\n");
    comparison->InsertLine(0, 1, 1, 1, u"inserted", eaInsertLine);
    // An inserted line has no file text to return to, so its revert empties it; the row stays and
    // still counts as edited.
    comparison->RevertLine(0, 1, 1, 2, eaRevert);
    EXPECT_EQ(Text(0, 1), "");
    EXPECT_EQ(comparison->GetLeftLineKind(0), lmEdited);
    // The one-sided row 3 gets typed text on its empty left side.
    comparison->SetLineText(2, 1, 1, 3, u"typed", eaEditLine);
    // The emptied line in row 0 adds nothing to the save, not even a line end.
    EXPECT_EQ(SaveToMemory(1), "a\ntyped\n");
    comparison->RevertLine(2, 1, 1, 4, eaRevert);
    EXPECT_EQ(comparison->GetUndoCaption(), "Undo Revert");
    EXPECT_EQ(comparison->GetUndoStep(comparison->GetUndoPosition())->Content, ecDeleted);
    EXPECT_EQ(SaveToMemory(1), "a\n");
    // Undo all: the inserted row goes, the typed record is freed.
    while (comparison->CanUndo())
        ASSERT_TRUE(Undo());
    EXPECT_EQ(Rows(), "1/1S -/2O");
    EXPECT_EQ(SaveToMemory(1), "a\n");
}

TEST_F(EditTest, NewEditDiscardsTheRedoSteps) {
    Compare("a\nb\nc\n", "a\nb\nc\n");
    comparison->DeleteLine(0, 1, 1, 1, eaDeleteLine);
    comparison->DeleteLine(1, 1, 1, 2, eaDeleteLine);
    comparison->DeleteLine(2, 1, 1, 3, eaDeleteLine);
    EXPECT_EQ(comparison->GetEditGeneration(), 3);
    EXPECT_EQ(comparison->NextEditGeneration(), 4);
    ASSERT_TRUE(Undo());
    ASSERT_TRUE(Undo());
    // Steps 3 and 2 are undone, so the next one to redo is 2.
    EXPECT_EQ(comparison->GetRedoGeneration(), 2);
    comparison->SetLineText(2, 2, 2, 7, u"x", eaEditLine);
    EXPECT_FALSE(comparison->CanRedo());
    // 255 means there is no step to redo. The two steps left are generation 1 and the new 7.
    EXPECT_EQ(comparison->GetRedoGeneration(), 255);
    EXPECT_EQ(comparison->GetUndoCount(), 2);
    // Generations wrap: 7 is followed by 0, where 3 was followed by 4.
    EXPECT_EQ(comparison->NextEditGeneration(), 0);
    EXPECT_EQ(SaveToMemory(1), "b\nc\n");
    EXPECT_EQ(SaveToMemory(2), "a\nb\nx\n");
}

// The right file's last line has no line end: a line copied after it must
// not be joined to it.
TEST_F(EditTest, CopyBelowAnUnendedLastLineEndsItFirst) {
    Compare("a\nb\nc\n", "a\nb");
    EXPECT_EQ(Rows(), "1/1S 2/2S 3/-O");
    comparison->CopyLine(2, 1, 1, 1, eaCopyLine);
    EXPECT_EQ(Text(2, 2), "c");
    // The file ends in "b" without a line end, yet the list now reports LF, so the save gives
    // "b\nc\n" and not "bc\n".
    EXPECT_EQ(comparison->GetList(2)->GetLastLineEnd(), leLF);
    comparison->SaveSideToEntry(2, Entry("right.txt"));
    EXPECT_EQ(ReadFile(tmp / "right.txt"), "a\nb\nc\n");
    // Copying the copy back is the original again.
    comparison->CopyLine(2, 2, 2, 2, eaCopyLine);
    // The left side gets back its own file line, so the step is recorded as original text and the
    // row's left kind is orphan again.
    EXPECT_EQ(comparison->GetUndoStep(comparison->GetUndoPosition())->Content, ecOriginal);
    EXPECT_EQ(comparison->GetLeftLineKind(2), lmOrphan);
    EXPECT_EQ(Text(2, 1), "c");
}

// The explicit length 14 keeps the zero bytes in the string: 2 for the mark and 2 for each of 6
// characters.
TEST_F(EditTest, SavingAMissingSideTakesTheOtherSidesEncoding) {
    // UTF-16 with a byte-order mark and CR LF line ends.
    const std::string left("\xFF\xFE"
                           "a\0\r\0\n\0"
                           "b\0\r\0\n\0",
                           14);
    TEntry* l = File("left.txt", left);
    comparison = std::make_unique<TFileComparison>(true);
    // With no right entry, side 2 has no encoding or line ends of its own to save with.
    comparison->Load(l, nullptr, nullptr);
    comparison->Start(false, nullptr);
    EXPECT_EQ(comparison->GetCodePage(1), 1200);
    comparison->CopyLine(0, 1, 1, 1, eaCopyLine);
    comparison->CopyLine(1, 1, 1, 1, eaCopyLine);
    EXPECT_EQ(SaveToMemory(2), left);
}

TEST_F(EditTest, FailedSaveKeepsTheOldFileAndTheEdits) {
    TFailingSaveRules rules;
    Compare("a\nb\nc\n", "a\nx\nc\n", &rules);
    const std::string before = FolderListing();
    comparison->CopyLine(1, 2, 2, 1, eaCopyLine);
    FailAtLine = 2;
    EXPECT_THROW(comparison->SaveSideToEntry(1, Entry("left.txt")), EZVException);
    EXPECT_EQ(ReadFile(tmp / "left.txt"), "a\nb\nc\n");
    EXPECT_EQ(FolderListing(), before); // no temporary file left behind
    EXPECT_TRUE(comparison->CanUndo());
    EXPECT_EQ(Text(1, 1), "x");

    // The edit survived the failure, so the same save can be tried again without repeating it.
    FailAtLine = 0;
    comparison->SaveSideToEntry(1, Entry("left.txt"));
    EXPECT_EQ(ReadFile(tmp / "left.txt"), "a\nx\nc\n");
    EXPECT_EQ(FolderListing(), before);
    EXPECT_EQ(Text(1, 1), "x"); // saving leaves rows and history alone
    EXPECT_TRUE(comparison->CanUndo());
}

// Blocks dropped from memory are read again while saving; a file changed in
// place since it was read must not be written over with mixed lines.
TEST_F(EditTest, SaveRefusesAFileThatChangedOnDisk) {
    MaxFileChunks = 1;
    std::string text;
    for (int32_t i = 0; i < 1000; ++i)
        text += "line " + std::to_string(1000 + i) + "\n";
    Compare(text, text);
    // The edit is in the last row, far from the changed first line, which must be noticed all the
    // same.
    comparison->SetLineText(999, 1, 1, 1, u"edited", eaEditLine);
    std::string changed = text;
    changed[5] = '9'; // "line 9000" in place of "line 1000", same length
    // Opened without truncation and written from offset 0, the file keeps its identity and length;
    // only its content changes.
    const int fd = ::open((tmp / "left.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
    ::close(fd);
    EXPECT_THROW(comparison->SaveSideToEntry(1, Entry("left.txt")), EZVException);
    EXPECT_EQ(ReadFile(tmp / "left.txt"), changed);
    // Saving to memory is refused too, so the check does not depend on the target being the
    // changed file.
    EXPECT_THROW(SaveToMemory(1), EZVException);
}

// A pass over many rows reads each side's current line, edited or from the
// file, also where its block was dropped from memory and is read again.
TEST_F(EditTest, LineReaderGivesEachRowsCurrentLineAcrossDroppedBlocks) {
    MaxFileChunks = 2;
    constexpr int32_t lines = 1000;
    std::string left, right;
    for (int32_t i = 0; i < lines; ++i) {
        left += "line " + std::to_string(i) + "\n";
        right += (i == 900 ? "other " : "line ") + std::to_string(i) + "\n";
    }
    Compare(left, right);
    ASSERT_EQ(comparison->GetRowCount(), lines);
    comparison->SetLineText(10, 1, 1, 1, u"typed", eaEditLine);
    comparison->DeleteLine(20, 2, 2, 2, eaDeleteLine);
    // Copies side 2 to side 1, so both sides of row 900 read "other 900" and expected needs no
    // side for it.
    comparison->CopyLine(900, 2, 1, 3, eaCopyLine);
    const auto expected = [](int32_t row, int32_t side) -> std::string {
        if (row == 10 && side == 1) return "typed";
        if (row == 900) return "other 900";
        return "line " + std::to_string(row);
    };
    // Forward, backward, and jumping between the ends.
    std::vector<int32_t> order;
    for (int32_t row = 0; row < lines; ++row)
        order.push_back(row);
    for (int32_t row = lines - 1; row >= 0; --row)
        order.push_back(row);
    // Pairs rows from both ends, 0 with 999, then 7 with 992, so neighbouring reads fall in
    // distant parts of the file.
    for (int32_t row = 0; row < lines / 2; row += 7) {
        order.push_back(row);
        order.push_back(lines - 1 - row);
    }
    comparison->Lock();
    TFileComparison::TLineReader reader(*comparison);
    std::u16string text;
    for (const int32_t row : order)
        for (int32_t side = 1; side <= 2; ++side) {
            const TStoredLine line = reader.Line(row, side);
            // A deleted line comes back as not present, so there is no text to fetch or compare.
            if (row == 20 && side == 2) {
                EXPECT_FALSE(line.Present);
                continue;
            }
            ASSERT_TRUE(line.Present) << row << "/" << side;
            line.GetText(text);
            ASSERT_EQ(Narrow(text), expected(row, side)) << row << "/" << side;
        }
    comparison->Unlock();
}
