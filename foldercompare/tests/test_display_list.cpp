// The selection as ranges of rows per side, and the display list's rows with
// their effect on an attached listing control.
#include "test_display_fixture.h"
#include "zvTestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace displaytest;

namespace {

// The values are relied on below: L is 1, R is 2 and B is 3, so B is L and R together and 0 means
// not selected.
constexpr int32_t L = SideLeft;
constexpr int32_t R = SideRight;
constexpr int32_t B = SideBoth;

// Turns ranges into one line of text so that a failed check shows the whole selection: 1-2 left
// and 4-6 right become "1-2L 4-6R", and no ranges give an empty text.
std::string Show(const std::vector<TSelRange>& ranges) {
    std::string s;
    for (const TSelRange& r : ranges) {
        if (!s.empty()) s += ' ';
        // Sides serves as a 1-based index into "LRB", so it must be 1 to 3; a range with 0 would
        // index before the literal.
        s += std::to_string(r.First) + '-' + std::to_string(r.Last) + "LRB"[r.Sides - 1];
    }
    return s;
}

// Later adds win: rows covered by the new range take its sides, and what sticks out of older
// ranges survives as pieces. Adding 4-8B over 2-3L, 5-6R and 8-9L swallows 5-6, cuts 8-9 down to
// row 9 and leaves 2-3 alone. A new range joins a touching neighbour of the same sides, but only
// one of them: row 4 between 3-3L and 5-5L gives "3-4L 5-5L", so equal neighbours may stay
// separate.
TEST(SelectionList, AddRangeMergesAndSplitsBySides) {
    struct TCase {
        const char* name;
        std::vector<TSelRange> adds;
        const char* expected;
    };
    const TCase cases[] = {
        {"left ranges swallowed by a wider left range", {{1, 2, L}, {5, 6, L}, {1, 10, L}}, "1-10L"},
        {"right rows inside a left range split it", {{1, 10, L}, {3, 4, R}}, "1-2L 3-4R 5-10L"},
        {"touching after, same side", {{1, 3, L}, {4, 6, L}}, "1-6L"},
        {"touching before, same side", {{4, 6, L}, {1, 3, L}}, "1-6L"},
        {"touching, other sides", {{1, 3, L}, {4, 6, R}}, "1-3L 4-6R"},
        {"touching before, other sides", {{5, 8, L}, {3, 4, R}}, "3-4R 5-8L"},
        {"same rows, other side replaces", {{1, 10, L}, {1, 10, R}}, "1-10R"},
        {"covering several ranges", {{2, 3, L}, {6, 7, L}, {1, 10, R}}, "1-10R"},
        {"overlapping three of other sides", {{2, 3, L}, {5, 6, R}, {8, 9, L}, {4, 8, B}}, "2-3L 4-8B 9-9L"},
        {"one row inside", {{1, 5, L}, {3, 3, R}}, "1-2L 3-3R 4-5L"},
        {"start inside, end past, other sides", {{1, 5, L}, {4, 8, R}}, "1-3L 4-8R"},
        {"start before, end inside, other sides", {{4, 8, L}, {1, 5, R}}, "1-5R 6-8L"},
        {"filling a gap leaves touching ranges", {{3, 3, L}, {5, 5, L}, {4, 4, L}}, "3-4L 5-5L"},
        {"gap before an existing range", {{8, 9, L}, {1, 2, L}}, "1-2L 8-9L"},
        {"empty range adds nothing", {{5, 4, L}}, ""},
        {"no sides adds nothing", {{1, 4, 0}}, ""},
    };
    // A fresh list per case, with the adds applied in their written order, since the order decides
    // which sides a row ends with.
    for (const TCase& c : cases) {
        TSelectionList s;
        for (const TSelRange& r : c.adds)
            s.AddRange(r.First, r.Last, r.Sides);
        EXPECT_EQ(Show(s.Ranges()), c.expected) << c.name;
    }
}

// Removal ignores sides and may cut several ranges at once: taking 3-5 from 1-3L and 5-7R trims
// the end of the first and the start of the second, leaving 1-2L and 6-7R. A first row past the
// last, as in 5 to 4, removes nothing.
TEST(SelectionList, RemoveRangeCutsAndDrops) {
    struct TCase {
        std::vector<TSelRange> start;
        int32_t first, last;
        const char* expected;
    };
    const TCase cases[] = {
        {{{1, 10, L}}, 3, 4, "1-2L 5-10L"},
        {{{1, 10, L}}, 0, 20, ""},
        {{{1, 10, L}}, 1, 1, "2-10L"},
        {{{1, 10, L}}, 10, 12, "1-9L"},
        {{{1, 3, L}, {5, 7, R}}, 3, 5, "1-2L 6-7R"},
        {{{1, 3, L}, {5, 7, R}, {9, 9, B}}, 4, 8, "1-3L 9-9B"},
        {{{1, 3, L}}, 5, 4, "1-3L"},
    };
    for (const TCase& c : cases) {
        TSelectionList s;
        for (const TSelRange& r : c.start)
            s.AddRange(r.First, r.Last, r.Sides);
        s.RemoveRange(c.first, c.last);
        EXPECT_EQ(Show(s.Ranges()), c.expected) << c.first << "-" << c.last;
    }
}

// Ranges must follow their rows as the numbering shifts. An insert at a range's first row moves
// the whole range down (2-4 becomes 3-5 for row 2), while one just past its last row leaves it
// alone. A delete inside shortens the range by one, and one before it moves it up: deleting row 0
// turns 7-8 into 6-7.
TEST(SelectionList, InsertedAndDeletedRowsKeepTheRangesOnTheirRows) {
    struct TCase {
        bool insert;
        int32_t row;
        const char* expected;
    };
    // Each starts from 2-4 left, 7-8 right.
    const TCase cases[] = {
        {true, 3, "2-2L 4-5L 8-9R"}, // the new row inside a range is not selected
        {true, 2, "3-5L 8-9R"},      {true, 5, "2-4L 8-9R"},  {true, 0, "3-5L 8-9R"},
        {true, 9, "2-4L 7-8R"},      {false, 3, "2-3L 6-7R"}, {false, 7, "2-4L 7-7R"},
        {false, 0, "1-3L 6-7R"},     {false, 5, "2-4L 6-7R"}, {false, 9, "2-4L 7-8R"},
    };
    for (const TCase& c : cases) {
        TSelectionList s;
        s.AddRange(2, 4, L);
        s.AddRange(7, 8, R);
        if (c.insert)
            s.InsertRow(c.row);
        else
            s.DeleteRow(c.row);
        EXPECT_EQ(Show(s.Ranges()), c.expected) << (c.insert ? "insert " : "delete ") << c.row;
    }
    // Deleting the sole row of a range must drop the range itself, not leave one whose first row
    // lies past its last.
    TSelectionList single;
    single.AddRange(5, 5, L);
    single.DeleteRow(5);
    EXPECT_EQ(single.Count(), 0);
    EXPECT_EQ(single.SelectedCount(), 0);
}

// Swapping exchanges left and right and leaves a range on both sides as it is. Rows outside the
// ranges report 0.
TEST(SelectionList, SidesSwapAndSetForEveryRange) {
    TSelectionList s;
    s.AddRange(1, 2, L);
    s.AddRange(3, 4, R);
    s.AddRange(5, 6, B);
    s.SwapSides();
    EXPECT_EQ(Show(s.Ranges()), "1-2R 3-4L 5-6B");
    EXPECT_EQ(s.SidesAt(1), R);
    EXPECT_EQ(s.SidesAt(4), L);
    EXPECT_EQ(s.SidesAt(0), 0);
    EXPECT_EQ(s.SidesAt(7), 0);
    // Equal sides do not make the touching ranges join: six rows stay as three ranges, so the
    // number of ranges is no measure of how many rows are selected.
    s.SetAllSides(L);
    EXPECT_EQ(Show(s.Ranges()), "1-2L 3-4L 5-6L");
    EXPECT_EQ(s.SelectedCount(), 6);
    // Sides of 0 deselect a row, here cutting 3-4 down to row 4; other sides on an unselected row
    // give it a range of its own.
    s.SetRowSides(3, 0);
    s.SetRowSides(9, B);
    EXPECT_EQ(Show(s.Ranges()), "1-2L 4-4L 5-6L 9-9B");
}

TEST(SelectionList, ForEachWalksACopyAndStops) {
    TSelectionList s;
    s.AddRange(1, 3, L);
    s.AddRange(6, 6, R);
    std::vector<std::pair<int32_t, int32_t>> seen;
    s.ForEach([&](int32_t row, int32_t sides, bool&) {
        seen.emplace_back(row, sides);
        s.Clear(); // does not shorten the walk
    });
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, L}, {2, L}, {3, L}, {6, R}}));
    // The walk above emptied the list, so this range is all there is. Setting stop ends the walk
    // after the current call: rows 1 and 2 are visited, 3 is not.
    s.AddRange(1, 9, L);
    int32_t calls = 0;
    s.ForEach([&](int32_t row, int32_t, bool& stop) {
        ++calls;
        stop = row == 2;
    });
    EXPECT_EQ(calls, 2);
}

// Random operations against a plain per-row model: whatever the tree inside
// does, each row must end with the sides the operations gave it, and the
// ranges must stay sorted, disjoint and non-empty.
TEST(SelectionList, RandomOperationsMatchAPerRowModel) {
    // The fixed seed makes a run repeatable, so the step number in a failure message leads back to
    // the same operations.
    std::mt19937 rng(7);
    TSelectionList s;
    // The model has 400 rows but only the first 300 are compared; the rest is headroom for rows
    // pushed down by an insert.
    std::vector<int32_t> model(400, 0);
    auto rnd = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
    for (int32_t step = 0; step < 3000; ++step) {
        const int32_t op = rnd(10);
        // The ten values of op give adds four, removes two, inserts two and deletes one; the last
        // is shared by setting all sides, one time in four, and swapping them.
        if (op < 4) {
            const int32_t first = rnd(150);
            // The length runs from 0 to 11. A length of 0 puts last one before first, the empty
            // range that must add nothing, and the model loop then does nothing either.
            const int32_t last = first + rnd(12) - 1;
            const int32_t sides = 1 + rnd(3);
            s.AddRange(first, last, sides);
            for (int32_t r = first; r <= last; ++r)
                model[static_cast<size_t>(r)] = sides;
        } else if (op < 6) {
            const int32_t first = rnd(150);
            const int32_t last = first + rnd(8);
            s.RemoveRange(first, last);
            for (int32_t r = first; r <= last; ++r)
                model[static_cast<size_t>(r)] = 0;
        } else if (op < 8) {
            const int32_t row = rnd(160);
            s.InsertRow(row);
            model.insert(model.begin() + row, 0);
            // Dropping the last entry keeps the model at 400 rows. It loses no selection: after
            // each step's trim no selected row lies past 299, so one insert can move it to 300 at
            // most.
            model.pop_back();
        } else if (op < 10 - 1) {
            const int32_t row = rnd(160);
            s.DeleteRow(row);
            model.erase(model.begin() + row);
            model.push_back(0);
        } else if (rnd(4) == 0) {
            const int32_t sides = 1 + rnd(3);
            s.SetAllSides(sides);
            for (int32_t& v : model)
                if (v) v = sides;
        } else {
            s.SwapSides();
            // 3 - v turns 1 into 2 and 2 into 1. Both sides, 3, must be left out because it would
            // become 0 and deselect the row.
            for (int32_t& v : model)
                if (v == L || v == R) v = 3 - v;
        }
        // Keep every selection inside the model's window.
        s.RemoveRange(300, 1000);
        std::fill(model.begin() + 300, model.end(), 0);

        const std::vector<TSelRange> ranges = s.Ranges();
        for (size_t i = 0; i < ranges.size(); ++i) {
            ASSERT_LE(ranges[i].First, ranges[i].Last) << step;
            ASSERT_TRUE(ranges[i].Sides >= 1 && ranges[i].Sides <= 3) << step;
            if (i) {
                // Ranges may touch but not share a row, so the check asks for a first row past the
                // previous last and not for a gap.
                ASSERT_GT(ranges[i].First, ranges[i - 1].Last) << step;
            }
        }
        // SelectedCount counts rows while Count counts ranges, so each is checked against its own
        // source.
        int64_t count = 0;
        for (int32_t r = 0; r < 300; ++r) {
            ASSERT_EQ(s.SidesAt(r), model[static_cast<size_t>(r)]) << "row " << r << " step " << step;
            count += model[static_cast<size_t>(r)] != 0;
        }
        ASSERT_EQ(s.SelectedCount(), count) << step;
        ASSERT_EQ(s.Count(), static_cast<int32_t>(ranges.size()));
    }
}

// ---- The display list -------------------------------------------------------------

class DisplayListTest : public DisplayTreeTest {
protected:
    // Standalone pairs standing for rows.
    TEntryCompare* Pair(int32_t i) {
        // Creates pairs up to index i on first use and hands out the same pair for the same index
        // afterwards. The vector keeps them until TearDown frees them, so tests may take pairs out
        // of the list without losing them.
        while (static_cast<int32_t>(pairs_.size()) <= i) {
            auto [l, r] = FileEntries(Numbered("p", pairs_.size()), 'e');
            pairs_.push_back(TEntryCompare::Create(nullptr, l, r));
        }
        return pairs_[static_cast<size_t>(i)];
    }
    // Expects an empty list, so that row i holds pair i; several tests compare rows with pairs_ by
    // that rule.
    void Fill(int32_t rows) {
        for (int32_t i = 0; i < rows; ++i)
            list.InsertRow(i, Pair(i));
    }
    // The order matters: the control is detached and the rows are emptied first, so that the list
    // holds no pointer to a pair by the time the pairs are freed.
    void TearDown() override {
        list.SetListBox(nullptr);
        list.ClearRows();
        for (TEntryCompare* p : pairs_)
            FreePair(p);
        DisplayTreeTest::TearDown();
    }
    std::vector<TEntryCompare*> pairs_;
};

TEST_F(DisplayListTest, RandomInsertsAndDeletesKeepRowsAndLookUps) {
    std::mt19937 rng(11);
    std::vector<TEntryCompare*> model;
    std::vector<TEntryCompare*> spare;
    for (int32_t i = 0; i < 400; ++i)
        spare.push_back(Pair(i));
    for (int32_t step = 0; step < 4000; ++step) {
        // Two steps in three insert, so the list grows until the 400 spare pairs run out and then
        // stays near full. An empty list forces an insert and an empty spare pile forces a delete,
        // which keeps the modulo below from dividing by zero.
        if (!spare.empty() && (model.empty() || rng() % 3 != 0)) {
            // One more than the size, because inserting at Count() appends.
            const auto row = static_cast<int32_t>(rng() % (model.size() + 1));
            TEntryCompare* p = spare.back();
            spare.pop_back();
            list.InsertRow(row, p);
            model.insert(model.begin() + row, p);
        } else {
            const auto row = static_cast<int32_t>(rng() % model.size());
            list.DeleteRow(row);
            spare.push_back(model[static_cast<size_t>(row)]);
            model.erase(model.begin() + row);
        }
        // The full check looks up every pair in both directions, so it runs at step 0 and then
        // every 97th step.
        if (step % 97 != 0) continue;
        ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
        for (size_t r = 0; r < model.size(); ++r) {
            ASSERT_EQ(list.GetNode(static_cast<int32_t>(r)), model[r]) << step;
            ASSERT_EQ(list.RowOf(model[r]), static_cast<int32_t>(r)) << step;
        }
        // Deleted pairs must no longer be found, including those that were listed earlier.
        for (TEntryCompare* p : spare)
            ASSERT_EQ(list.RowOf(p), -1);
    }
    EXPECT_EQ(list.GetNode(-1), nullptr);
    EXPECT_EQ(list.GetNode(list.Count()), nullptr);
    // Count() is still a valid row for an insert but not for a delete, so the first bad values
    // differ by one.
    EXPECT_THROW(list.InsertRow(list.Count() + 1, Pair(0)), EZVException);
    EXPECT_THROW(list.DeleteRow(list.Count()), EZVException);
}

// The predicate holds for the first k rows and fails from there on, and the result is the first
// row where it fails. The ends are covered too: 0 when no row matches and 50, the count, when all
// do.
TEST_F(DisplayListTest, LowerBoundCountsTheLeadingRows) {
    Fill(50);
    for (int32_t k = 0; k <= 50; ++k) {
        std::vector<TEntryCompare*> leading(pairs_.begin(), pairs_.begin() + k);
        EXPECT_EQ(list.LowerBound([&](TEntryCompare* p) {
            return std::find(leading.begin(), leading.end(), p) != leading.end();
        }),
                  k);
    }
}

TEST_F(DisplayListTest, InsertingKeepsTheViewAndFocusOnTheSamePairs) {
    list.SetListBox(&box);
    Fill(30);
    EXPECT_EQ(box.itemCount, 30);
    struct TCase {
        int32_t top, focused, row;
        int32_t newTop, newFocused;
    };
    // Top and focus move down by one when the new row lands at or above them, so the same pairs
    // stay in place on screen. The exception is a top of 0, which stays so that a row inserted
    // there becomes visible.
    const TCase cases[] = {
        {5, 8, 3, 6, 9},   // above the view and the focus
        {5, 8, 5, 6, 9},   // at the top row
        {5, 8, 7, 5, 9},   // inside the view, above the focus
        {5, 8, 8, 5, 9},   // at the focused row
        {5, 8, 9, 5, 8},   // below the focus
        {0, -1, 0, 0, -1}, // a view at the top stays there; no focus
    };
    // Fill took pairs 0 to 29, so each case inserts a pair that is not in the list yet. The rows
    // from earlier cases stay in it.
    int32_t next = 30;
    for (const TCase& c : cases) {
        box.topIndex = c.top;
        box.itemIndex = c.focused;
        list.InsertRow(c.row, Pair(next++));
        EXPECT_EQ(box.topIndex, c.newTop) << c.row;
        EXPECT_EQ(box.itemIndex, c.newFocused) << c.row;
        EXPECT_EQ(box.itemCount, list.Count());
    }
}

TEST_F(DisplayListTest, DeletingPullsTheViewUpAndRepaintsWhenRowsRunOut) {
    list.SetListBox(&box);
    Fill(30);
    box.topIndex = 5;
    box.itemIndex = 8;
    // Row 2 lies above both, so view and focus move up by one with their pairs, and nothing in
    // view needs painting.
    list.DeleteRow(2);
    EXPECT_EQ(box.topIndex, 4);
    EXPECT_EQ(box.itemIndex, 7);
    EXPECT_TRUE(box.paints.empty());

    // A view that reaches past the last row scrolls up and repaints.
    box.topIndex = 20; // rows 20-30 of 29
    box.itemIndex = 0;
    box.paints.clear();
    list.DeleteRow(25);
    // The top moves up by the one row that was lost, from 20 to 19, although the deleted row 25
    // lay below it.
    EXPECT_EQ(box.topIndex, 19);
    EXPECT_EQ(box.itemIndex, 0);
    EXPECT_EQ(box.itemCount, 28);
    ASSERT_FALSE(box.paints.empty());
    EXPECT_EQ(box.paints.front(), (TFakeListBox::TPaint{'f', -1}));

    // Inside a batch: the count is set once and the repaint waits for the end.
    box.paints.clear();
    const int32_t sets = box.itemCountSets;
    // From 28 rows, two deletes leave 26. The control must not hear of the 27 in between: its
    // count is set once, at EndUpdate, together with a single full repaint. An EndUpdate without a
    // matching BeginUpdate throws.
    list.BeginUpdate();
    EXPECT_EQ(box.baseDepth, 1);
    list.DeleteRow(25);
    list.DeleteRow(24);
    EXPECT_EQ(box.itemCountSets, sets);
    EXPECT_TRUE(box.paints.empty());
    EXPECT_TRUE(list.GetRepaintPending());
    list.EndUpdate();
    EXPECT_EQ(box.baseDepth, 0);
    EXPECT_EQ(box.itemCountSets, sets + 1);
    EXPECT_EQ(box.itemCount, 26);
    EXPECT_EQ(box.paints, (std::vector<TFakeListBox::TPaint>{{'f', -1}}));
    EXPECT_FALSE(list.GetRepaintPending());
    EXPECT_THROW(list.EndUpdate(), EZVException);
}

TEST_F(DisplayListTest, ClearSelectionRepaintsOnlySelectedRowsInView) {
    list.SetListBox(&box);
    Fill(40);
    box.topIndex = 10;
    box.itemIndex = 12;
    list.SetRowSides(12, L);
    // Selecting the row has already painted it, so the record is emptied to leave just what
    // ClearSelection paints.
    box.paints.clear();
    list.ClearSelection();
    EXPECT_EQ(box.paints, (std::vector<TFakeListBox::TPaint>{{'r', 12}}));
    EXPECT_EQ(list.SelectedCount(), 0);

    list.SelectRange(0, 39, B);
    // The one entry is row 12 from the clear above, so an unchanged size proves that SelectRange
    // added none.
    EXPECT_TRUE(box.paints.size() == 1); // selecting a range repaints nothing
    box.paints.clear();
    list.ClearSelection();
    EXPECT_EQ(list.SelectedCount(), 0);
    // All 40 rows were selected, but a top of 10 shows eleven rows, and those alone are painted.
    ASSERT_EQ(box.paints.size(), 11u); // rows 10-20 of the view
    EXPECT_EQ(box.paints.front().row, 10);
    EXPECT_EQ(box.paints.back().row, 20);

    list.SetListBox(nullptr);
    list.SelectRange(3, 4, L);
    list.ClearSelection();
    EXPECT_EQ(list.SelectedCount(), 0);
}

// Five calls give three paints, since repeating a state paints nothing. SetRowSelected with true
// selects both sides of the row.
TEST_F(DisplayListTest, RowSidesRepaintOnlyWhenTheyChange) {
    list.SetListBox(&box);
    Fill(10);
    list.SetRowSides(3, L);
    list.SetRowSides(3, L);
    list.SetRowSelected(4, true);
    list.SetRowSelected(4, true);
    list.SetRowSelected(3, false);
    EXPECT_EQ(box.paints, (std::vector<TFakeListBox::TPaint>{{'r', 3}, {'r', 4}, {'r', 3}}));
    EXPECT_EQ(list.GetRowSides(4), B);
    EXPECT_FALSE(list.IsRowSelected(3));
}

TEST_F(DisplayListTest, ForEachSelectedVisitsOnlyListedRowsAndStops) {
    Fill(5);
    // The range runs to row 9 while the last listed row is 4, so the callback must see rows 3 and
    // 4 and no missing pair.
    list.SelectRange(3, 9, L);
    std::vector<int32_t> rows;
    list.ForEachSelected([&](int32_t row, int32_t sides, bool&, TEntryCompare* pair) {
        rows.push_back(row);
        EXPECT_EQ(sides, L);
        EXPECT_EQ(pair, pairs_[static_cast<size_t>(row)]);
    });
    EXPECT_EQ(rows, (std::vector<int32_t>{3, 4}));
    rows.clear();
    list.ForEachSelected([&](int32_t row, int32_t, bool& stop, TEntryCompare*) {
        rows.push_back(row);
        stop = true;
    });
    EXPECT_EQ(rows, (std::vector<int32_t>{3}));
}

// The control's current side turns along with the selection, and a second swap brings it back.
TEST_F(DisplayListTest, SwappingSidesTurnsLeftIntoRightAndKeepsBoth) {
    list.SetListBox(&box);
    Fill(6);
    list.SelectRange(0, 1, L);
    list.SelectRange(4, 5, B);
    list.SwapSides();
    EXPECT_EQ(box.currentSide, R);
    EXPECT_EQ(Show(list.Selection.Ranges()), "0-1R 4-5B");
    list.SwapSides();
    EXPECT_EQ(box.currentSide, L);
}

TEST_F(DisplayListTest, ControlIsLinkedBothWaysAndEmptiedByClear) {
    TFakeListBox other;
    // Set before a control is attached, the flag must reach the control when it is linked.
    list.SetPaintSuppressed(true);
    list.SetListBox(&box);
    EXPECT_EQ(box.list(), &list);
    EXPECT_TRUE(box.paintSuppressed);
    // Attaching another control must also clear the old one's link, or it would still point to a
    // list that no longer serves it.
    list.SetListBox(&other);
    EXPECT_EQ(box.list(), nullptr);
    EXPECT_EQ(other.list(), &list);
    // Moving back to box also unlinks other, a local that is destroyed before TearDown runs.
    list.SetListBox(&box);
    EXPECT_EQ(other.list(), nullptr);

    Fill(20);
    box.topIndex = 7;
    list.SelectRange(1, 2, L);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.SelectedCount(), 0);
    EXPECT_EQ(box.itemCount, 0);
    EXPECT_EQ(box.topIndex, 0);

    // Detached, the list keeps its own focus and has no view.
    list.SetListBox(nullptr);
    // The list is empty here, yet row 4 is kept as given. A top of 0 with a bottom of -1 describes
    // a view without rows, so a loop from top to bottom does nothing.
    list.SetFocusedRow(4);
    EXPECT_EQ(list.GetFocusedRow(), 4);
    EXPECT_EQ(list.GetTopRow(), 0);
    EXPECT_EQ(list.GetBottomRow(), -1);
}

} // namespace
