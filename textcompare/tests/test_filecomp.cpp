/*
 * Checks the text comparison in both of its forms: the full one, which aligns two files into rows,
 * and the quick one, which only gives a verdict. Tests of the full form use Compare, or Load and
 * Start, and leave the model in the fixture's comparison member, so later edits, undo and segment
 * calls in a test act on that same model. Quick tests build a TFileComparison of their own, Load
 * it and call QuickCompare, or use CompareTextFiles and CompareFiles. Settings that live outside
 * the fixture, such as MaxFileChunks and ContentCompareCancel, are put back by the test that
 * changes them.
 */
#include "test_filecomp_support.h"

#include "entEntries.h"
#include "zvDispatcher.h"

#include <thread>

using namespace filecomptest;

namespace {

std::string Numbered(int32_t count, const char* prefix = "line ") {
    std::string text;
    for (int32_t i = 0; i < count; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

// One pair of file contents with the verdict expected for it; the name shows up in the trace of a
// failed check.
struct ResultCase {
    const char* name;
    const char* extension; // picks the built-in rules
    std::string left;
    std::string right;
    TTextCompareResult expected;
};

// Each pair isolates one kind of difference. Under the .cpp rules comments, blanks and empty lines
// are unimportant and give tcrSimilar, while code and string literals count. Under the .txt rules
// letter case counts, added empty lines are unimportant, and neither the kind of line end nor a
// missing last one is a difference at all.
std::vector<ResultCase> ResultCases() {
    return {
        {"identical", ".cpp", "int a;\nint b;\n", "int a;\nint b;\n", tcrSame},
        {"both empty", ".txt", "", "", tcrSame},
        {"comment differs", ".cpp", "int a; // one\nint b;\n", "int a; // two\nint b;\n", tcrSimilar},
        {"block comment differs", ".cpp", "/* one */\nint a;\n", "/* two */\nint a;\n", tcrSimilar},
        {"whitespace differs", ".cpp", "int a;\n  int b;\n", "int  a;\nint b;   \n", tcrSimilar},
        {"blank line added", ".cpp", "int a;\nint b;\n", "int a;\n\nint b;\n", tcrSimilar},
        {"string literal differs", ".cpp", "s = \"one\";\n", "s = \"two\";\n", tcrDifferent},
        {"code differs", ".cpp", "int a;\n", "int b;\n", tcrDifferent},
        {"line added", ".cpp", "int a;\n", "int a;\nint b;\n", tcrDifferent},
        {"text trailing blank lines", ".txt", "one\ntwo\n", "one\ntwo\n\n\n", tcrSimilar},
        {"text letter case", ".txt", "one\ntwo\n", "one\nTwo\n", tcrDifferent},
        {"text line ends", ".txt", "one\r\ntwo\r\n", "one\ntwo\n", tcrSame},
        {"text last line unended", ".txt", "one\ntwo\n", "one\ntwo", tcrSame},
        {"text empty against blanks", ".txt", "", "\n\n", tcrSimilar},
    };
}

} // namespace

// The full comparison and the quick comparison give the same verdict, the
// one the built-in rules call for.
TEST_F(FileCompTest, QuickComparisonAgreesWithTheFullComparison) {
    for (const ResultCase& c : ResultCases()) {
        SCOPED_TRACE(c.name);
        const TTextRules& rules = BuiltInTextRules(std::string("x") + c.extension);
        // Compare writes the left and right files that the Entry calls below name again, so it has
        // to run before CompareTextFiles.
        EXPECT_EQ(Compare(c.left, c.right, &rules, c.extension).GetResult(), c.expected);
        EXPECT_TRUE(comparison->IsAligned());

        std::atomic<int32_t> cancel{0}, percent{0};
        EXPECT_EQ(CompareTextFiles(rules, Entry(std::string("left") + c.extension),
                                   Entry(std::string("right") + c.extension), &cancel, &percent),
                  c.expected);
    }
}

TEST_F(FileCompTest, RowsAndKinds) {
    TFreeForm1Rules rules;
    rules.IgnoreCase = false;
    rules.TrailingWhitespace = true;
    Compare(Lines({"a", "b", "c", "d"}), Lines({"a", "B", "c ", "x", "d"}), &rules);
    EXPECT_EQ(Rows(), "1/1S 2/2D 3/3U -/4O 4/5S");
    EXPECT_EQ(comparison->GetResult(), tcrDifferent);
    EXPECT_EQ(comparison->GetRowChange(0), rcSame);
    EXPECT_EQ(comparison->GetRowChange(1), rcChanged);
    EXPECT_EQ(comparison->GetRowChange(3), rcRightOnly);
    // A row with one line has a kind for each side: the empty side says none, and the side that
    // holds the line says orphan.
    EXPECT_EQ(comparison->GetLeftLineKind(3), lmNone);
    EXPECT_EQ(comparison->GetRightLineKind(3), lmOrphan);
    EXPECT_EQ(Text(2, 2), "c ");

    // Unimportant differences read as equal when the viewer asks so.
    EXPECT_EQ(comparison->GetRowKind(2), lmUnimportant);
    // With IgnoreUnimportant off, an unimportant difference still counts as a change, the same as
    // an important one.
    EXPECT_EQ(comparison->GetRowChange(2), rcChanged);
    // The flag is set after the alignment and without a new Start, so the getters have to apply it
    // when they are asked.
    comparison->IgnoreUnimportant = true;
    EXPECT_EQ(comparison->GetRowKind(2), lmSame);
    EXPECT_EQ(comparison->GetRowChange(2), rcSame);
    EXPECT_EQ(comparison->GetLeftLineKind(2), lmSame);
}

TEST_F(FileCompTest, MissingSideMakesEveryRowOrphan) {
    TEntry* left = File("left.txt", Lines({"a", "b"}));
    comparison = std::make_unique<TFileComparison>(true);
    // A null entry stands for the missing side. The rows are still built from the side that
    // exists.
    comparison->Load(left, nullptr, nullptr);
    comparison->Start(false, nullptr);
    EXPECT_TRUE(comparison->IsRightMissing());
    EXPECT_TRUE(comparison->IsAnyMissing());
    // Side 1 is the left and side 2 the right in all calls that take a side.
    EXPECT_EQ(comparison->GetCodePage(2), MissingSideCodePage);
    EXPECT_NE(comparison->GetCodePage(1), MissingSideCodePage);
    EXPECT_EQ(Rows(), "1/-O 2/-O");
    EXPECT_EQ(comparison->GetResult(), tcrDifferent);
}

TEST_F(FileCompTest, DoneStepTakesTheLineEndsTheFilesUse) {
    // The left file ends both lines with CR LF, so that side has one line end. The right file has
    // an LF and then a CR LF, so no single kind fits it and leNone is reported.
    Compare("a\r\nb\r\n", "a\nb\r\n");
    EXPECT_EQ(comparison->GetLineEnding(1), leCRLF);
    // Mixed line ends: each line keeps its own.
    EXPECT_EQ(comparison->GetLineEnding(2), leNone);
}

TEST_F(FileCompTest, SegmentsOfARow) {
    TFreeForm1Rules rules;
    rules.IgnoreCase = false;
    Compare(Lines({"abc"}), Lines({"aXc"}), &rules);
    TSegmentedLine line;
    TLineEndKind end = leNone;
    // GetSegments takes the side first and then the row, the reverse of Text in the fixture. The
    // line end comes back in a separate argument and is not part of the text.
    comparison->GetSegments(1, 0, line, end);
    std::u16string text;
    line.GetText(text);
    EXPECT_EQ(Narrow(text), "abc");
    EXPECT_EQ(end, leLF);
    EXPECT_FALSE(line.Edited);

    comparison->SetLineText(0, 2, 2, 1, u"typed", eaEditLine);
    // Row 0 was already fetched before the edit, so this also shows that segments cached earlier
    // do not hide the typed text.
    comparison->GetSegments(2, 0, line, end);
    line.GetText(text);
    EXPECT_EQ(Narrow(text), "typed");
    EXPECT_TRUE(line.Edited);
    comparison->DeleteLine(0, 1, 1, 2, eaDeleteLine);
    comparison->GetSegments(1, 0, line, end);
    // A deleted side still answers, but as a deleted line without a line end, although the line
    // had an LF before.
    EXPECT_TRUE(line.Deleted);
    EXPECT_EQ(end, leNone);
}

TEST_F(FileCompTest, SegmentCacheKeepsTheNewestRows) {
    // Ten rows more than the cache holds, so that reading through them has to free some.
    Compare(Numbered(SegmentCacheSize + 10), Numbered(SegmentCacheSize + 10));
    TSegmentedLine line;
    TLineEndKind end;
    // The loop includes SegmentCacheSize itself, so it fetches one row more than fits and exactly
    // one has to go. Stopping a row earlier would free nothing.
    for (int32_t row = 0; row <= SegmentCacheSize; ++row)
        comparison->GetSegments(1, row, line, end);
    // The 2049th row freed the oldest.
    EXPECT_EQ(comparison->GetRow(0)->Segments, nullptr);
    EXPECT_NE(comparison->GetRow(1)->Segments, nullptr);
    EXPECT_NE(comparison->GetRow(SegmentCacheSize)->Segments, nullptr);
    // A row whose segments were freed gets them again when it is next asked for, with the same
    // text.
    comparison->GetSegments(1, 0, line, end);
    EXPECT_NE(comparison->GetRow(0)->Segments, nullptr);
    std::u16string text;
    line.GetText(text);
    EXPECT_EQ(Narrow(text), "line 0");
}

// A row freed by undo leaves the ring: cycling the ring past its slot must
// not touch it.
TEST_F(FileCompTest, SegmentCacheForgetsFreedRows) {
    Compare(Numbered(SegmentCacheSize + 10), Numbered(SegmentCacheSize + 10));
    TSegmentedLine line;
    TLineEndKind end;
    comparison->InsertLine(3, 1, 1, 1, u"new", eaInsertLine);
    // Fetching the inserted row puts it into the ring. Without this call the undo below would free
    // a row the ring never knew.
    comparison->GetSegments(1, 3, line, end);
    int32_t row = 0, side = 0, focus = 0;
    // The row, side and focus are results of Undo. The check is fatal because the loop below means
    // nothing if the inserted row is still there.
    ASSERT_TRUE(comparison->Undo(row, side, focus));
    // There are more rows than ring slots, so this passes each slot at least once, including the
    // one the freed row had.
    for (int32_t r = 0; r < comparison->GetRowCount(); ++r)
        comparison->GetSegments(2, r, line, end);
    EXPECT_EQ(comparison->GetRowCount(), SegmentCacheSize + 10);
}

TEST_F(FileCompTest, DisplayTextShowsWhitespace) {
    TFreeForm1Rules rules;
    rules.TabStop = 4;
    Compare("a\tb c\n", "x\n", &rules);
    std::u16string text;
    comparison->GetDisplayText(1, 0, text);
    // The tab stands at column 1 and reaches to the tab stop at 4, so it fills three columns: the
    // mark and two fill characters. The character between "b" and "c" is shown as "~".
    EXPECT_EQ(text, std::u16string(u"a\u00BB  b~c"));
    // A tab shown as itself without fill: nothing is changed.
    TFileComparisonSettings plain;
    plain.VisTab = u'\t';
    plain.VisFill = 0;
    // The settings are shared by all comparisons and work at once on the one already loaded, with
    // no new alignment.
    SetFileComparisonSettings(plain);
    comparison->GetDisplayText(1, 0, text);
    EXPECT_EQ(text, u"a\tb c");
    // The defaults are put back because the tests that follow read the same settings.
    SetFileComparisonSettings(TFileComparisonSettings{});
}

TEST_F(FileCompTest, ThreadedAlignmentAddsRowsWhileLoading) {
    MaxFileChunks = 4; // blocks are dropped and read again while aligning
    TEntry* left = File("left.txt", Numbered(6000));
    TEntry* right = File("right.txt", Numbered(6000) + "extra\n");
    comparison = std::make_unique<TFileComparison>(true);
    comparison->Load(left, right, nullptr);
    // The row notices are counted in an atomic because they may come from the aligning thread. The
    // done counter is a plain integer: the done step is expected on the main thread, which is also
    // where the loop below reads it.
    std::atomic<int32_t> notices{0};
    int32_t done = 0;
    bool doneOnMain = false;
    comparison->OnRowsAdded = [&](TFileComparison*, bool&) { ++notices; };
    comparison->Start(true, [&](TFileComparison* sender) {
        ++done;
        doneOnMain = IsMainThread();
        EXPECT_EQ(sender, comparison.get());
    });
    // The done step arrives through the main thread's queue, so this thread has to keep emptying
    // it. Just waiting for done would never end.
    while (!done) {
        WaitForMainThreadWork(50);
        ProcessMainThreadQueue();
    }
    MaxFileChunks = DefaultMaxFileChunks;
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(doneOnMain);
    EXPECT_GT(notices.load(), 0);
    EXPECT_TRUE(comparison->IsAligned());
    // The 6000 equal pairs make a row each and the "extra" line adds one with no left side.
    EXPECT_EQ(comparison->GetRowCount(), 6001);
    EXPECT_EQ(comparison->GetResult(), tcrDifferent);
    EXPECT_EQ(Text(5999, 2), "line 5999");
}

TEST_F(FileCompTest, CancelStopsTheAlignmentAndRunsTheDoneStepOnce) {
    // The prefixes differ, so no left line equals a right one and the alignment has plenty of work
    // left when the cancel comes.
    TEntry* left = File("left.txt", Numbered(20000, "a"));
    TEntry* right = File("right.txt", Numbered(20000, "b"));
    comparison = std::make_unique<TFileComparison>(true);
    comparison->Load(left, right, nullptr);
    int32_t done = 0;
    comparison->Start(true, [&](TFileComparison*) { ++done; });
    comparison->Cancel();
    // The queue has not been processed yet, so Cancel itself must have run the done step before it
    // returned.
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(comparison->IsCancelled());
    EXPECT_FALSE(comparison->IsAligned());
    // A late message of the ended run does nothing.
    ProcessMainThreadQueue();
    EXPECT_EQ(done, 1);
    // Rows of a cancelled alignment are not the whole file: never saved.
    TBytesStream out;
    EXPECT_THROW(comparison->SaveSide(1, out, "left.txt"), EZVException);
    // The refusal has to come before the first byte is written, or a half-written file could
    // replace a whole one.
    EXPECT_EQ(out.GetSize(), 0);
}

TEST_F(FileCompTest, QuickComparisonProgressAndCancel) {
    const std::string text = Numbered(300);
    TEntry* left = File("left.txt", text);
    TEntry* right = File("right.txt", text);
    struct Row {
        int64_t size;
        int32_t expectedPercent; // -1: not written
    };
    // Size 0 or smaller than the file cannot divide by zero or pass 100.
    for (const Row& row : {Row{0, 100}, Row{10, 100}, Row{-1, -1}, Row{1 << 20, 0}}) {
        SCOPED_TRACE(row.size);
        TFileComparison quick(false);
        quick.Load(left, right, nullptr);
        std::atomic<int32_t> cancel{0}, percent{-1};
        EXPECT_EQ(quick.QuickCompare(row.size, &cancel, &percent), tcrSame);
        EXPECT_EQ(percent.load(), row.expectedPercent);
        EXPECT_TRUE(quick.GetRules(1) == nullptr); // cleared: inputs closed
    }
    {
        TFileComparison quick(false);
        quick.Load(left, right, nullptr);
        std::atomic<int32_t> cancel{-1};
        // The cancel is set before the call, so even two equal files give no verdict. Progress may
        // be null.
        EXPECT_EQ(quick.QuickCompare(-1, &cancel, nullptr), tcrCancelled);
    }
    // Large enough for both sides to be read on threads of their own: the
    // progress then comes from the batches handed over.
    const std::string longText = Numbered(40000);
    // A fatal check, so that raising the read-ahead size makes the test fail instead of quietly
    // leaving the threaded path untested. The text is 428890 bytes.
    ASSERT_GE(longText.size(), static_cast<size_t>(QuickCompareReadAheadSize) * 4);
    TFileComparison quick(false);
    quick.Load(File("longleft.txt", longText), File("longright.txt", longText), nullptr);
    std::atomic<int32_t> cancel{0}, percent{-1};
    EXPECT_EQ(quick.QuickCompare(static_cast<int64_t>(longText.size()), &cancel, &percent), tcrSame);
    EXPECT_GT(percent.load(), 50);
    EXPECT_LE(percent.load(), 100);
}

TEST_F(FileCompTest, CompareFilesReturnsCancelledWithoutOpeningFiles) {
    TEntry* left = File("left.txt", "a\n");
    TEntry* right = File("right.txt", "b\n");
    // The entries are made while the files exist and outlive them. From here on, opening either
    // file fails, so a tcrCancelled below shows that the cancel is looked at first.
    std::filesystem::remove(tmp / "left.txt");
    std::filesystem::remove(tmp / "right.txt");
    TFreeForm1Rules rules;
    ContentCompareCancel = -1;
    EXPECT_EQ(rules.CompareFiles(left, right), tcrCancelled);
    ContentCompareCancel = 0;
    // Without the cancel the missing files are opened, and that fails.
    EXPECT_ANY_THROW(rules.CompareFiles(left, right));
}

TEST_F(FileCompTest, CompareFilesThroughTheRules) {
    TEntry* left = File("left.txt", "one\ntwo\n");
    TEntry* right = File("right.txt", "one\ntwo\n\n");
    TFreeForm1Rules rules;
    ContentCompareCancel = 0;
    EXPECT_EQ(rules.CompareFiles(left, right), tcrSimilar);
    // One entry may serve as both sides.
    EXPECT_EQ(rules.CompareFiles(left, left), tcrSame);
}

// Files longer than the read-ahead ring of the right side: the verdict is
// the same wherever the difference lies, and the reader stops when the
// comparison ends early.
TEST_F(FileCompTest, QuickComparisonOfLongFiles) {
    const int32_t lines = 40000;
    const std::string base = Numbered(lines, "int v");
    auto replaced = [&](int32_t line, const std::string& text) {
        std::string copy = base;
        const std::string old = "int v" + std::to_string(line) + "\n";
        copy.replace(copy.find(old), old.size(), text + "\n");
        return copy;
    };
    // The differences lie in the first lines, near the end or past the end of one side. The
    // comment case writes out v39995 because lines - 5 is 39995: the code stays equal and only the
    // comment is new, so a change of the line count has to change that text too.
    const std::vector<ResultCase> cases = {
        {"same", ".cpp", base, base, tcrSame},
        {"code differs early", ".cpp", base, replaced(3, "int w3"), tcrDifferent},
        {"code differs late", ".cpp", base, replaced(lines - 2, "int w"), tcrDifferent},
        {"comment added late", ".cpp", base, replaced(lines - 5, "int v39995 // note"), tcrSimilar},
        {"blank line at the end", ".cpp", base, base + "\n", tcrSimilar},
        {"right one line longer", ".cpp", base, base + "int x;\n", tcrDifferent},
        {"right one line shorter", ".cpp", base, Numbered(lines - 1, "int v"), tcrDifferent},
        {"left one line shorter", ".cpp", Numbered(lines - 1, "int v"), base, tcrDifferent},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TTextRules& rules = BuiltInTextRules(std::string("x") + c.extension);
        File(std::string("left") + c.extension, c.left);
        File(std::string("right") + c.extension, c.right);
        std::atomic<int32_t> cancel{0}, percent{0};
        EXPECT_EQ(CompareTextFiles(rules, Entry(std::string("left") + c.extension),
                                   Entry(std::string("right") + c.extension), &cancel, &percent),
                  c.expected);
    }
}

// A cancel that comes while both sides are being read ends the comparison
// without a verdict.
TEST_F(FileCompTest, QuickComparisonCancelledWhileReading) {
    const std::string text = Numbered(200000);
    TEntry* left = File("left.txt", text);
    TEntry* right = File("right.txt", text);
    TFileComparison quick(false);
    quick.Load(left, right, nullptr);
    std::atomic<int32_t> cancel{0}, percent{0};
    std::thread canceller([&] {
        // Waiting for 5 percent puts the cancel after the reading has begun and long before its
        // end. The wait ends only through percent, so QuickCompare must be given the real size;
        // with -1 it would write no progress.
        while (percent.load() < 5)
            std::this_thread::yield();
        cancel = -1;
    });
    EXPECT_EQ(quick.QuickCompare(static_cast<int64_t>(text.size()), &cancel, &percent), tcrCancelled);
    // The thread uses cancel and percent by reference, so it must end before they go out of scope.
    canceller.join();
    EXPECT_LT(percent.load(), 100);
    // The inputs are closed after a cancelled run as well as after a finished one.
    EXPECT_TRUE(quick.GetRules(2) == nullptr);
}
