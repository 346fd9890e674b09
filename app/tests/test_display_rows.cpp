// The display filter, sections, context rows, the state kept between runs
// and the view position of the text comparison window, over tables of rows.
#include "fvDisplayRows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "SSDD" -> row changes; S same, D changed, L left only, R right only.
std::vector<TRowChange> Changes(const std::string& letters) {
    std::vector<TRowChange> out;
    for (char c : letters)
        out.push_back(c == 'S' ? rcSame : c == 'L' ? rcLeftOnly : c == 'R' ? rcRightOnly : rcChanged);
    return out;
}

// Items as "row" with "|" before a gap and "*" after a section start: "|2* 3 |6*".
std::string Show(const std::vector<TRowItem>& items) {
    std::string out;
    // An empty list gives an empty string, which is what the case without differences expects.
    for (const TRowItem& item : items) {
        if (!out.empty()) out += ' ';
        if (item.GapBefore) out += '|';
        out += std::to_string(item.Row);
        if (item.SectionStart) out += '*';
    }
    return out;
}

// The items string uses the notation of Show. The sections field counts runs of differing rows in
// the input, even hidden ones: "just matching" shows no difference of SSDDSSD and still expects 2.
struct TFilterCase {
    const char* name;
    std::string rows;
    TDisplayPreset preset;
    int32_t contextLines;
    std::string items;
    int32_t sections;
};

TEST(DisplayRows, PresetsOverRowTables) {
    // A star marks a shown row that begins a run of matching or differing rows, so SSDDSSD under
    // dpShowAll has stars at 2, 4 and 6; a matching first row gets none. With context 1, two
    // matching rows between differences are both shown, while three leave row 2 hidden and put the
    // gap mark on row 3. Rows hidden after the last item leave no mark.
    const TFilterCase cases[] = {
        {"just differences", "SSDDSSD", dpJustDifferences, 6, "|2* 3 |6*", 2},
        {"show all marks every run", "SSDDSSD", dpShowAll, 6, "0 1 2* 3 4* 5 6*", 2},
        {"just matching", "SSDDSSD", dpJustMatching, 6, "0 1 |4* 5", 2},
        {"context 1 around one difference", "SSSDSSS", dpDiffsWithContext, 1, "|2 3* 4*", 1},
        {"context blocks closer than 2c+1 merge", "DSSD", dpDiffsWithContext, 1, "0* 1* 2 3*", 2},
        {"context blocks further apart keep a gap", "DSSSD", dpDiffsWithContext, 1, "0* 1* |3 4*", 2},
        {"context reaches the file's start", "SDS", dpDiffsWithContext, 6, "0 1* 2*", 1},
        {"orphans are differences", "SLRS", dpJustDifferences, 6, "|1* 2", 1},
        {"no differences", "SSS", dpJustDifferences, 6, "", 0},
    };
    for (const TFilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto changes = Changes(c.rows);
        // The checked at() throws for a row outside the table, so a context that reaches past
        // either end fails the test.
        const auto changeOf = [&](int32_t row) { return changes.at(static_cast<size_t>(row)); };
        TDisplayRows whole;
        whole.Filter = PresetFilter(c.preset);
        whole.Append(static_cast<int32_t>(changes.size()), changeOf, c.contextLines);
        EXPECT_EQ(Show(whole.Items()), c.items);
        EXPECT_EQ(whole.SectionCount(), c.sections);
        // Rows that arrive one tick at a time give the same items.
        TDisplayRows ticks;
        ticks.Filter = whole.Filter;
        // Append takes the total number of rows known so far, not the number added. For SSSDSSS
        // with context 1, n = 3 shows nothing, and n = 4 has to bring in row 2 along with row 3.
        for (int32_t n = 1; n <= static_cast<int32_t>(changes.size()); ++n)
            ticks.Append(n, changeOf, c.contextLines);
        EXPECT_EQ(Show(ticks.Items()), c.items);
        // RowsShown counts the rows taken in, not the items: SSS under dpJustDifferences gives no
        // items but 3 rows.
        EXPECT_EQ(ticks.RowsShown(), static_cast<int32_t>(changes.size()));
    }
}

TEST(DisplayRows, OpenToFirstDiffTargetsTheFirstDifferenceOnce) {
    const auto changes = Changes("SSDSD");
    const auto changeOf = [&](int32_t row) { return changes.at(static_cast<size_t>(row)); };
    TDisplayRows rows;
    // The flag is a request for one jump. Append returns -1 and leaves it set until a difference
    // arrives; the call that takes in row 2 returns 2 and clears it.
    rows.OpenToFirstDiff = true;
    EXPECT_EQ(rows.Append(2, changeOf, 6), -1);
    EXPECT_EQ(rows.Append(5, changeOf, 6), 2);
    EXPECT_FALSE(rows.OpenToFirstDiff);
    rows.Reset();
    EXPECT_EQ(rows.ItemCount(), 0);
    // Reset empties the items but does not set the flag again, so the same rows now give -1.
    EXPECT_EQ(rows.Append(5, changeOf, 6), -1);
}

TEST(DisplayRows, SectionBlocksRunBetweenSectionStarts) {
    const auto changes = Changes("SSDDDSSD");
    TDisplayRows rows;
    // The default filter shows every row, so item and row numbers agree. Starts at 2, 5 and 7 cut
    // the items into 0-1, 2-4, 5-6 and 7; any item of a block gives that block's inclusive ends.
    rows.Append(8, [&](int32_t row) { return changes.at(static_cast<size_t>(row)); }, 0);
    using P = std::pair<int32_t, int32_t>;
    EXPECT_EQ(rows.SectionBlock(0), P(0, 1)); // the first item stands in for a start
    EXPECT_EQ(rows.SectionBlock(3), P(2, 4));
    EXPECT_EQ(rows.SectionBlock(4), P(2, 4));
    EXPECT_EQ(rows.SectionBlock(7), P(7, 7));
}

TEST(DisplayRows, PresetsAndClassification) {
    EXPECT_EQ(ClassifyDisplayFilter(PresetFilter(dpShowAll)), dpShowAll);
    EXPECT_EQ(ClassifyDisplayFilter(PresetFilter(dpJustDifferences)), dpJustDifferences);
    EXPECT_EQ(ClassifyDisplayFilter(PresetFilter(dpDiffsWithContext)), dpDiffsWithContext);
    EXPECT_EQ(ClassifyDisplayFilter(PresetFilter(dpJustMatching)), dpJustMatching);
    // "Show Matching Pairs" switched off in "Show All".
    EXPECT_EQ(ClassifyDisplayFilter({rkDifferences & ~rkChanged, false}), dpCustom);
    // With all kinds shown no row is hidden for context to bring back, so the context flag does
    // not make the filter custom.
    EXPECT_EQ(ClassifyDisplayFilter({rkAll, true}), dpShowAll);
}

TEST(DisplayRows, StateFlagsRestoreAndCompose) {
    // Flags count only when saveState is true and they are not 0. A stored vsShowAll beats
    // vsJustDifferences, and a partial set of kind bits makes a custom filter only together with
    // vsComponentToolbar; without it, rkSame alone falls back to all kinds.
    struct TCase {
        const char* name;
        bool saveState;
        int32_t flags;
        TDisplayFilter filter;
        TDisplayPreset preset;
    } cases[] = {
        {"not saved: defaults", false, vsDiffsWithContext, {rkAll, false}, dpShowAll},
        {"nothing stored: defaults", true, 0, {rkAll, false}, dpShowAll},
        {"show all wins", true, vsShowAll | vsJustDifferences, {rkAll, false}, dpShowAll},
        {"differences with context", true, vsDiffsWithContext | vsSideBySide, {rkDifferences, true}, dpDiffsWithContext},
        {"just matching", true, vsJustMatching, {rkSame, false}, dpJustMatching},
        {"component filter", true, (rkSame | rkLeftOnly) << vsKindShift | vsComponentToolbar,
         {rkSame | rkLeftOnly, false}, dpCustom},
        {"component filter with context", true, (rkChanged << vsKindShift) | vsContext | vsComponentToolbar,
         {rkChanged, true}, dpCustom},
        {"all four kinds take context", true, rkAll << vsKindShift, {rkAll, true}, dpShowAll},
        {"custom without component buttons is show all", true, (rkSame << vsKindShift) | vsContext,
         {rkAll, false}, dpShowAll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TViewerState state = RestoreViewerState(c.saveState, c.flags);
        EXPECT_EQ(state.Filter, c.filter);
        EXPECT_EQ(state.Preset, c.preset);
        // What is stored comes back (context does not count under "Show All").
        const TViewerState back = RestoreViewerState(true, ComposeStateFlags(state));
        EXPECT_EQ(back.Preset, state.Preset);
        EXPECT_EQ(back.Filter.Kinds, state.Filter.Kinds);
    }
    const TViewerState defaults = RestoreViewerState(false, 0);
    EXPECT_TRUE(defaults.IgnoreUnimportant);
    EXPECT_FALSE(defaults.OverUnder);
    EXPECT_TRUE(defaults.Thumbnail);
    EXPECT_TRUE(defaults.LineDetails);
    EXPECT_FALSE(defaults.ShowWhitespace || defaults.ShowLineNumbers || defaults.Ruler);
    // IgnoreUnimportant and Thumbnail are stored inverted: vsImportantOnly and vsThumbnailHidden
    // are set when the field is false, so neither appears here. OverUnder chooses between two
    // flags, vsSideBySide and vsOverUnder.
    EXPECT_EQ(ComposeStateFlags(defaults), vsShowAll | (rkAll << vsKindShift) | vsSideBySide | vsLineDetails);

    TViewerState toggled;
    toggled.IgnoreUnimportant = false;
    toggled.OverUnder = true;
    toggled.ShowWhitespace = toggled.ShowLineNumbers = toggled.Ruler = true;
    toggled.LineDetails = toggled.Thumbnail = false;
    const int32_t flags = ComposeStateFlags(toggled);
    EXPECT_EQ(flags & (vsImportantOnly | vsOverUnder | vsSideBySide | vsThumbnailHidden | vsLineDetails),
              vsImportantOnly | vsOverUnder | vsThumbnailHidden);
    // Comparing whole states also covers the whitespace, line number and ruler settings, whose
    // flags the mask above leaves out.
    EXPECT_EQ(RestoreViewerState(true, flags), toggled);
}

TEST(DisplayRows, ViewPositionReturnsToTheSameLines) {
    // Rows as (left line, right line); 0 for none.
    std::vector<std::pair<int32_t, int32_t>> lines = {{1, 1}, {2, 0}, {0, 2}, {3, 3}, {4, 4}};
    // The table is captured by reference, so assigning new lines further down changes the answers
    // while pos keeps the line numbers it saved.
    const TLineNumberOf lineOf = [&](int32_t row, int32_t side) {
        const auto& l = lines.at(static_cast<size_t>(row));
        return side == 1 ? l.first : l.second;
    };
    std::vector<TRowItem> items;
    for (int32_t r = 0; r < 5; ++r)
        items.push_back({r, false, false});

    TViewPosition pos;
    pos.Save(items, 1, 2, 1, lineOf); // row 2 has no left line: the one above counts
    EXPECT_EQ(pos.LeftLine, 2);
    EXPECT_EQ(pos.RightLine, 2);
    EXPECT_EQ(pos.Offset, 1);

    // A reload put a new row above: the same lines are found further down.
    lines = {{1, 1}, {0, 0}, {2, 0}, {0, 2}, {3, 3}, {4, 4}};
    std::vector<TRowItem> more = items;
    more.push_back({5, false, false});
    EXPECT_EQ(pos.Find(more, lineOf), 2);

    pos.Side = 2;
    EXPECT_EQ(pos.Find(more, lineOf), 3);
    pos.UserMoved = true;
    EXPECT_EQ(pos.Find(more, lineOf), -1);
    TViewPosition none;
    // An item index of -1 saves no position, and Find then answers the first item, unlike the -1
    // it gives after UserMoved.
    none.Save(items, 1, -1, 0, lineOf);
    EXPECT_EQ(none.Find(items, lineOf), 0);
}

TEST(DisplayRows, ResultsStatusAndMetrics) {
    EXPECT_EQ(ContentResultOf(tcrSame), crSame);
    EXPECT_EQ(ContentResultOf(tcrSimilar), crSimilar);
    EXPECT_EQ(ContentResultOf(tcrDifferent), crDifferent);
    EXPECT_EQ(ContentResultOf(tcrCancelled), crUnknown);

    // The first argument outranks the result: even tcrSame reads as "Terminated".
    EXPECT_EQ(ResultStatusText(true, tcrSame, 0), "Terminated");
    EXPECT_EQ(ResultStatusText(false, tcrSame, 0), "Exact");
    EXPECT_EQ(ResultStatusText(false, tcrSimilar, 0), "Unimportant Differences");
    EXPECT_EQ(ResultStatusText(false, tcrDifferent, 2), "2 Section(s) Different");
    EXPECT_EQ(LineStatusText(lmOrphan), "Orphan");
    EXPECT_EQ(LineStatusText(lmEdited), "");

    // Heights near 16 and 24 are pulled to them, 17 and 18 down, 23 up and 26 down, but 14 and 20
    // stay as they are.
    const std::pair<int32_t, int32_t> heights[] = {{18, 16}, {17, 16}, {23, 24}, {16, 16}, {20, 20}, {14, 14}, {26, 24}};
    for (const auto& [h, want] : heights)
        EXPECT_EQ(RowHeightForLineHeight(h), want) << h;
    // The width is one column more than the digits of the highest line number: 999 needs 3 + 1
    // columns of 7. Zero still counts as one digit.
    EXPECT_EQ(LineNumberWidth(true, 7, 999), 4 * 7);
    EXPECT_EQ(LineNumberWidth(true, 7, 1000), 5 * 7);
    EXPECT_EQ(LineNumberWidth(true, 7, 0), 2 * 7);
    EXPECT_EQ(LineNumberWidth(false, 7, 999), 0);
}

} // namespace
