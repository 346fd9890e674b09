/*
 * Checks the helpers for editing and searching in the text comparison window, first on small
 * tables and then on real files. The display rows turn a comparison's rows into items, and the
 * walking and searching functions take and return item indexes, with -1 for no result. The Find
 * tests load two files from a temporary folder, compare them, fill the display rows and search
 * through both objects. They need the entry factory created before the first path is opened and
 * freed only after the comparisons are gone.
 */
#include "entFactory.h"
#include "fvDisplayRows.h"
#include "fvEdit.h"
#include "fvSearch.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Only row numbers are kept; gap and section marks are dropped, so tests built on this do not
// check them.
std::vector<int32_t> RowsOf(const TDisplayRows& rows) {
    std::vector<int32_t> out;
    for (const TRowItem& item : rows.Items())
        out.push_back(item.Row);
    return out;
}

TEST(FvEdit, IndentChangesByTheTabStop) {
    // Removing an indent goes by columns, not characters: two spaces and a tab reach column 4 and
    // go together, while six spaces lose four. Less than a full stop is removed whole, and text
    // without an indent stays unchanged.
    struct Case {
        std::u16string text;
        bool increase;
        int32_t tabStop;
        bool spaces;
        std::u16string expected;
    } cases[] = {
        {u"  \tx", false, 4, true, u"x"},
        {u"      x", false, 4, true, u"  x"},
        {u"\t\tx", false, 4, true, u"\tx"},
        {u"x", false, 4, true, u"x"},
        {u" ", false, 4, true, u""},
        {u"x", true, 4, true, u"    x"},
        {u"x", true, 4, false, u"\tx"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(ChangeIndentText(c.text, c.increase, c.tabStop, c.spaces) == c.expected)
            << std::string(c.text.begin(), c.text.end());
}

TEST(FvEdit, ClipboardTextSplitsIntoLines) {
    EXPECT_EQ(SplitClipboardLines(u"a\r\nb\nc\rd"), (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));
    // A line end closes a line and does not open another, so two of them give "a" and one empty
    // line, not two.
    EXPECT_EQ(SplitClipboardLines(u"a\r\n\r\n"), (std::vector<std::u16string>{u"a", u""}));
    EXPECT_TRUE(SplitClipboardLines(u"").empty());
}

TEST(FvEdit, ItemsFollowRowsInsertedAndDeleted) {
    TDisplayRows rows;
    rows.Filter = PresetFilter(dpJustDifferences);
    // Rows 0..5; rows 1 and 4 differ.
    rows.Append(6, [](int32_t row) { return row == 1 || row == 4 ? rcChanged : rcSame; }, 0);
    ASSERT_EQ(RowsOf(rows), (std::vector<int32_t>{1, 4}));
    // Row numbers are those before the insertion. Row 2 is hidden, so it gets no item, and the
    // item of row 4 moves to 5.
    rows.RowInserted(2); // a hidden neighbour: later items only move
    EXPECT_EQ(RowsOf(rows), (std::vector<int32_t>{1, 5}));
    rows.RowInserted(1); // a shown row: its item comes back in front
    EXPECT_EQ(RowsOf(rows), (std::vector<int32_t>{1, 2, 6}));
    // The item of the deleted row goes and the later ones move up: 2 becomes 1 and 6 becomes 5.
    rows.RowDeleted(1);
    EXPECT_EQ(RowsOf(rows), (std::vector<int32_t>{1, 5}));
    rows.RowInserted(7); // after every item
    EXPECT_EQ(RowsOf(rows), (std::vector<int32_t>{1, 5, 7}));
    EXPECT_EQ(rows.RowsShown(), 8);
}

TEST(FvEdit, LineNumbersAreFoundAcrossItemsWithoutALine) {
    // Rows 0..7; the left side has lines 1-3 at rows 0-2, none at 3-5, 4-5 at rows 6-7.
    const auto lineOf = [](int32_t row, int32_t side) {
        if (side == 2) return row + 1;
        return row < 3 ? row + 1 : row < 6 ? 0 : row - 2;
    };
    std::vector<TRowItem> items;
    for (int32_t r = 0; r < 8; ++r)
        items.push_back(TRowItem{r, false, false});
    for (int32_t line = 1; line <= 5; ++line)
        EXPECT_EQ(lineOf(items[static_cast<size_t>(FindItemOfLine(items, 1, line, lineOf))].Row, 1), line);
    EXPECT_EQ(FindItemOfLine(items, 1, 6, lineOf), -1);
    EXPECT_EQ(FindItemOfLine(items, 2, 8, lineOf), 7);
    EXPECT_EQ(FindItemOfLine(items, 1, 0, lineOf), -1);
}

TEST(FvEdit, DifferencesAreWalkedByBlockOrByRow) {
    TDisplayRows rows;
    // Rows 0..7: 2-3 and 6 differ.
    const auto changed = [](int32_t row) { return row == 2 || row == 3 || row == 6; };
    rows.Append(8, [&](int32_t row) { return changed(row) ? rcChanged : rcSame; }, 0);
    const auto& items = rows.Items();
    EXPECT_EQ(FindNextDifference(items, 0, true, changed), 2);
    EXPECT_EQ(FindNextDifference(items, 2, true, changed), 6) << "a block is one stop";
    EXPECT_EQ(FindNextDifference(items, 2, false, changed), 3);
    EXPECT_EQ(FindNextDifference(items, 6, true, changed), -1);
    // Going back by block leaves the current block first, and nothing lies before rows 2-3. From
    // row 6 the stop is row 2, the start of the block, where going by row stops at 3.
    EXPECT_EQ(FindPrevDifference(items, 3, true, changed), -1) << "inside the first block";
    EXPECT_EQ(FindPrevDifference(items, 7, true, changed), 6);
    EXPECT_EQ(FindPrevDifference(items, 6, true, changed), 2);
    EXPECT_EQ(FindPrevDifference(items, 6, false, changed), 3);
}

TEST(FvSearch, PatternEscapesAndReplacementExpands) {
    TSearchData data;
    data.FindText = u"a.b(c)";
    EXPECT_TRUE(SearchPattern(data) == u"(?i)a\\.b\\(c\\)");
    data.WholeWords = true;
    data.CaseSensitive = true;
    EXPECT_TRUE(SearchPattern(data) == u"\\ba\\.b\\(c\\)\\b");
    data.RegularExpression = true;
    EXPECT_TRUE(SearchPattern(data) == u"a.b(c)") << "whole words do not apply to an expression";

    const std::u16string line = u"key=value";
    // Each group is a start and a length: {4, 5} is "value". In the replacement, an escaped dollar
    // stays a plain dollar and the absent group 9 expands to nothing, which leaves the space at
    // the end.
    const std::vector<TWideRegExpr::TMatch> groups{{0, 9}, {0, 3}, {4, 5}};
    EXPECT_TRUE(ExpandReplacement(line, groups, u"$2:$1 \\$1 $9", true) == u"value:key $1 ");
    EXPECT_TRUE(ExpandReplacement(line, groups, u"$2", false) == u"$2");
}

TEST(FvSearch, TextPositionsStandAmongTheDisplayedCharactersAfterTabFills) {
    TSegmentedLine line;
    line.AddText(u"a\tb", 3, 4, skNone); // "a\t" then two fills
    line.AddText(u"cd", 3, 4, skDifferent);
    // The two fills take places 2 and 3, so "b", text position 2, is displayed at 4. The shift
    // carries into the next segment, and position 5, the end of the text, maps to 7.
    const int32_t cases[][2] = {{0, 0}, {1, 1}, {2, 4}, {3, 5}, {4, 6}, {5, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(DisplayedPosition(line, c[0]), c[1]) << c[0];
}

// Lines are searched as the side shows them now, also far from the start,
// where their blocks were dropped from memory and are read again.
TEST(FvSearch, FindReachesEveryRowsCurrentLineAcrossDroppedBlocks) {
    // This limit is global, so it is set before the files load and put back at the end for the
    // tests that follow.
    MaxFileChunks = 2;
    TTempFolder tmp;
    constexpr int32_t lines = 1000;
    // The temporary stream closes at the end of the statement, so the text is on disk before Load
    // opens it.
    std::ofstream(tmp / "left.txt") << [] {
        std::string text;
        for (int32_t i = 0; i < lines; ++i)
            text += "line " + std::to_string(i) + "\n";
        return text;
    }();
    std::ofstream(tmp / "right.txt") << [] {
        std::string text;
        for (int32_t i = 0; i < lines; ++i)
            text += "line " + std::to_string(i) + (i == 777 ? " and then zq123xy" : "") + "\n";
        return text;
    }();
    CreateEntryFactory();
    {
        TFileComparison comparison(true);
        comparison.Load(FactoryOpenPath(tmp / "left.txt"), FactoryOpenPath(tmp / "right.txt"), nullptr);
        comparison.Start(false, nullptr);
        ASSERT_EQ(comparison.GetRowCount(), lines);
        TDisplayRows rows;
        rows.Append(comparison.GetRowCount(), [&](int32_t row) { return comparison.GetRowChange(row); }, 0);
        TSearchData data;
        // The capitals match the lower-case text only because CaseSensitive is off by default.
        data.FindText = u"ZQ[0-9]{3}x+y";
        data.RegularExpression = true;
        data.Sides = 3;
        struct TStep {
            const char* what;
            std::function<void()> edit;
            int32_t start;
            bool forward;
            int32_t item, side; // the match expected; -1 none
        };
        const TStep steps[] = {
            {"far on the right", [] {}, 0, true, 777, 2},
            {"backward from the end", [] {}, lines - 1, false, 777, 2},
            {"an edited line", [&] { comparison.SetLineText(30, 1, 1, 1, u"typed zq456xy", eaEditLine); }, 0,
             true, 30, 1},
            {"after it, far on", [] {}, 31, true, 777, 2},
            {"a copied line, left first", [&] { comparison.CopyLine(777, 2, 1, 2, eaCopyLine); }, 31, true, 777,
             1},
            {"backward, right first", [] {}, lines - 1, false, 777, 2},
            {"a deleted line is passed over", [&] { comparison.DeleteLine(30, 1, 1, 3, eaDeleteLine); }, 0, true,
             777, 1},
            {"only the left side", [&] { data.Sides = 1; }, 778, true, -1, 0},
            {"wrapping round", [&] { data.Wrap = true; }, 778, true, 777, 1},
        };
        for (const TStep& step : steps) {
            SCOPED_TRACE(step.what);
            step.edit();
            TTextSearch search(comparison, rows);
            EXPECT_EQ(search.Find(data, step.start, step.forward), step.item);
            EXPECT_EQ(search.FoundSide(), step.side);
        }
    }
    // The inner block has ended, so the comparison is destroyed before the factory.
    FreeEntryFactory();
    MaxFileChunks = DefaultMaxFileChunks;
}

// Events run between batches of a Find. A reload of the pair meanwhile is
// searched in its new text from where the Find stood, more rows included; a
// pair left with fewer rows ends the Find cleanly, or wraps round in it.
TEST(FvSearch, AReloadWhileFindingIsSearchedInItsNewText) {
    TTempFolder tmp;
    const auto write = [&](int32_t lines, int32_t matchLine) {
        std::string text;
        for (int32_t i = 0; i < lines; ++i)
            text += "line " + std::to_string(i) + (i == matchLine ? " zq123xy" : "") + "\n";
        // Both sides alike: each row holds line i of both.
        std::ofstream(tmp / "left.txt") << text;
        std::ofstream(tmp / "right.txt") << text;
    };
    struct TCase {
        const char* what;
        int32_t lines, matchLine;
        bool wrap;
        int32_t item; // -1 none
    } cases[] = {
        {"the same rows, the match in a block read before the reload", 300, 60, false, 60},
        {"more rows", 600, 500, false, 500},
        {"fewer rows, the match before where the Find stood", 40, 20, false, -1},
        {"the same, wrapping round", 40, 20, true, 20},
        {"no rows left", 0, -1, true, -1},
    };
    CreateEntryFactory();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        write(300, -1);
        TFileComparison comparison(true);
        TDisplayRows rows;
        const auto load = [&] {
            comparison.Load(FactoryOpenPath(tmp / "left.txt"), FactoryOpenPath(tmp / "right.txt"), nullptr);
            comparison.Start(false, nullptr);
            // Append takes a total, so without the Reset a shorter reload would leave items for
            // rows that no longer exist.
            rows.Reset();
            rows.Append(comparison.GetRowCount(), [&](int32_t row) { return comparison.GetRowChange(row); }, 0);
        };
        load();
        TSearchData data;
        data.FindText = u"zq[0-9]{3}x+y";
        data.RegularExpression = true;
        data.Sides = 3;
        data.Wrap = c.wrap;
        int32_t pauses = 0;
        TTextSearch search(comparison, rows);
        const int32_t found = search.Find(data, 0, true, [&] {
            // Only the first pause reloads; the files are rewritten before the load, and the
            // search built earlier sees the change through the same two objects.
            if (++pauses == 1) {
                write(c.lines, c.matchLine);
                load();
            }
            return false;
        });
        EXPECT_EQ(found, c.item);
        // Without a pause there is no reload, and the cases expecting -1 would pass without
        // testing anything.
        EXPECT_GT(pauses, 0);
        if (found >= 0) {
            EXPECT_EQ(search.FoundSide(), 1);
            EXPECT_EQ(rows.Items()[static_cast<size_t>(found)].Row, c.matchLine);
        }
    }
    FreeEntryFactory();
}

} // namespace
