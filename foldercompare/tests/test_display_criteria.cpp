// The display criteria's stored form and the display filter: the ten named
// filters of the folder window over every pair state, the run mode, the
// empty-folder preference, the session filters and the suppress switch.
#include "test_display_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace displaytest;

namespace {

// Checks how display criteria are parsed, saved, edited and mirrored, then how their mask decides
// which pairs are listed. The criteria tests move values through a TParameterList and compare
// widths as compact text such as "n190s90t130", which the helper below builds. The filter tests
// build pairs in memory under the fixture's root and ask the display for a verdict. With apply
// true that call also writes the pair's DisplayFiltered mark, so several tests check both. The
// settings source and SuppressFilters are shared by all tests, and the fixture resets them before
// and after each filter test.
std::string Widths(const TDisplayCriteria& c) {
    std::string s;
    // Columns count from 1 but ColumnLetters is indexed from 0, hence the col - 1. Columns of
    // width 0 are left out, as they are in the saved text.
    for (int32_t col = 1; col <= ListColumnCount; ++col)
        if (c.GetColumnWidth(col)) s += ColumnLetters[col - 1] + std::to_string(c.GetColumnWidth(col));
    return s;
}

// The low byte of SortBy is the column and the next byte the side. When the column is out of range
// or has no width, only the low byte is replaced: with "s80", 0x0207 becomes 0x0201, so side 2
// survives.
TEST(DisplayCriteria, ColumnsAndSortKeyAreReadFromTheirStoredForm) {
    struct TCase {
        const char* name;
        // Optional because a missing "Cols" restores the default widths, while an empty one hides
        // every column.
        std::optional<std::string> cols;
        int32_t sortBy;
        const char* widths;
        int32_t expectedSortBy;
    };
    const TCase cases[] = {
        {"absent: the defaults", std::nullopt, 0x0207, "n190s90t130", 0x0207},
        {"name and status only", "n200x50", 0x0103, "n200x50", 0x0103},
        {"size only: no name column", "s80", 5, "s80", 5},
        {"sort column of width 0 falls back to name", "s80", 0x0207, "s80", 0x0201},
        {"sort column outside 1-8 falls back to name", "n10", 0x0209, "n10", 0x0201},
        {"unknown letter and its digits skipped", "q12n100t5", 7, "n100t5", 7},
        {"a letter without digits has width 0", "ns40", 5, "s40", 5},
        {"upper case is not a column letter", "N100s3", 5, "s3", 5},
        {"huge widths saturate", "n99999999999", 1, "n2147483647", 1},
        {"empty text: nothing shown", "", 1, "", 1},
    };
    for (const TCase& c : cases) {
        TParameterList params;
        if (c.cols) params.SetString("Cols", *c.cols);
        params.SetInteger("SortBy", c.sortBy);
        TDisplayCriteria criteria;
        // Set beforehand so that the check below proves that loading clears the flag.
        criteria.Modified = true;
        criteria.LoadFromParams(params);
        EXPECT_EQ(Widths(criteria), c.widths) << c.name;
        EXPECT_EQ(criteria.SortBy, c.expectedSortBy) << c.name;
        // No case stores "Display", so each one must end with the default mask.
        EXPECT_EQ(criteria.DisplayMask, 127) << c.name;
        EXPECT_FALSE(criteria.Modified) << c.name;
    }
}

// Saving also clears Modified, so the flag is checked on both sides of the second save.
TEST(DisplayCriteria, SavedFormReadsBackTheSame) {
    TDisplayCriteria criteria;
    TParameterList defaults;
    criteria.SaveToParams(defaults);
    EXPECT_EQ(defaults.GetString("Cols"), "n190s90t130");
    EXPECT_EQ(defaults.GetInteger("Display"), 127);
    EXPECT_EQ(defaults.GetInteger("SortBy"), 0);

    criteria.SetDisplayMask(29);
    criteria.SetSortBy(0x10206);
    criteria.SetColumnWidth(lcCRC, 70);
    // Time is shown by default, so width 0 must remove its "t130" from the saved text.
    criteria.SetColumnWidth(lcTime, 0);
    EXPECT_TRUE(criteria.Modified);
    TParameterList params;
    criteria.SaveToParams(params);
    EXPECT_FALSE(criteria.Modified);
    EXPECT_EQ(params.GetString("Cols"), "n190s90c70");

    TDisplayCriteria read;
    read.LoadFromParams(params);
    EXPECT_EQ(read.DisplayMask, 29);
    // Column 6 has a width in the saved text, so the fallback to name does not apply and the
    // descending bit 0x10000 and side 2 come back too.
    EXPECT_EQ(read.SortBy, 0x10206);
    EXPECT_EQ(read.ColumnWidths, criteria.ColumnWidths);
}

TEST(DisplayCriteria, ColumnWidthRulesAndModifiedFlag) {
    TDisplayCriteria c;
    // EXPECT_THROW checks only the type, so the inner handler compares the message and rethrows
    // for the outer check.
    EXPECT_THROW(
        {
            try {
                c.SetColumnWidth(lcName, 0);
            } catch (const EZVException& e) {
                EXPECT_STREQ(e.what(), "Bad column size");
                throw;
            }
        },
        EZVException);
    // Bit 7 is dropped before the name column is recognised, so it cannot be used to get round the
    // rule. A refused width must leave Modified unset.
    EXPECT_THROW(c.SetColumnWidth(lcName | 0x80, 0), EZVException);
    EXPECT_FALSE(c.Modified);
    c.SetColumnWidth(lcSize, 90); // unchanged
    EXPECT_FALSE(c.Modified);
    c.SetColumnWidth(lcSize, 0);
    EXPECT_TRUE(c.Modified);
    EXPECT_EQ(c.GetColumnWidth(lcSize), 0);
    c.SetColumnWidth(lcVersion | 0x80, 40); // bit 7 names the same column
    EXPECT_EQ(c.GetColumnWidth(lcVersion), 40);
    EXPECT_EQ(c.GetColumnWidth(lcTime | 0x80), 130);
    // A column number past the last one reads as width 0 instead of failing.
    EXPECT_EQ(c.GetColumnWidth(9), 0);
    EXPECT_EQ(c.SetDisplayMask(3), 3);

    // Reset restores the mask and the widths and clears Modified, but keeps the sort key.
    c.SetSortBy(0x0205);
    c.Reset();
    EXPECT_EQ(c.DisplayMask, 127);
    EXPECT_EQ(Widths(c), "n190s90t130");
    EXPECT_EQ(c.SortBy, 0x0205);
    EXPECT_FALSE(c.Modified);
}

// In the mask, 8 and 16 are left and right newer, 32 and 64 left and right orphans. So 41 = 1 + 8
// + 32 becomes 1 + 16 + 64 = 81, while 127 and 3 are symmetric and stay as they are.
TEST(DisplayCriteria, SwappingSidesExchangesSortSideAndSideBits) {
    struct TCase {
        int32_t sortBy;
        uint8_t mask;
        int32_t sortAfter;
        uint8_t maskAfter;
    };
    const TCase cases[] = {
        {0x0105, 9, 0x0205, 17},    // left newer -> right newer
        {0x10207, 41, 0x10107, 81}, // newer and left orphans -> older and right orphans
        {0x0001, 127, 0x0101, 127},
        {0x0001, 3, 0x0101, 3},
    };
    for (const TCase& c : cases) {
        TDisplayCriteria d;
        d.SortBy = c.sortBy;
        d.DisplayMask = c.mask;
        d.SwapSides();
        EXPECT_EQ(d.SortBy, c.sortAfter);
        EXPECT_EQ(d.DisplayMask, c.maskAfter);
        d.SwapSides();
        // A sort key with no side does not survive two swaps: 0x0001 gets side 1 first, then side
        // 2. Only keys that started with a side are compared with their original.
        if (c.sortBy >> 8 & 0xFF) {
            EXPECT_EQ(d.SortBy, c.sortBy);
        }
        EXPECT_EQ(d.DisplayMask, c.mask);
    }
}

// ---- The display filter -------------------------------------------------------------

class DisplayFilterTest : public DisplayTreeTest {};

// Pending pairs pass every mask that has a bit for a two-sided state, but not "Only Orphans" (97 =
// 1 + 32 + 64), since both their sides exist.
TEST_F(DisplayFilterTest, TheTenNamedFiltersOverEveryFileState) {
    const std::string codes = "ednolrp";
    TEntryCompare* pairs[7];
    for (size_t i = 0; i < codes.size(); ++i) {
        pairs[i] = File(nullptr, std::string("f") + codes[i], codes[i]);
        // Stops the test if the fixture's entries did not produce the intended state, as the table
        // would then mean nothing.
        ASSERT_EQ(pairs[i]->State.load(), StateOfCode(codes[i])) << codes[i];
    }
    struct TCase {
        const char* filter;
        uint8_t mask;
        const char* passing;
    };
    const TCase cases[] = {
        {"Show All", 127, "ednolrp"},
        {"Only Mismatches", 125, "dnolrp"},
        {"Only Matches", 3, "ep"},
        {"No Orphans", 31, "ednop"},
        {"Mismatches But No Orphans", 29, "dnop"},
        {"Only Orphans", 97, "lr"},
        {"Only Left Side Newer", 9, "np"},
        {"Only Right Side Newer", 17, "op"},
        {"Left Newer and Left Orphans", 41, "nlp"},
        {"Right Newer and Right Orphans", 81, "orp"},
    };
    for (const TCase& c : cases)
        for (size_t i = 0; i < codes.size(); ++i) {
            const bool expected = std::string(c.passing).find(codes[i]) != std::string::npos;
            // Each call overwrites the mark left by the previous mask, so the same seven pairs
            // serve all the filters.
            EXPECT_EQ(display.PassesDisplayFilter(pairs[i], c.mask, true), expected)
                << c.filter << " " << codes[i];
            EXPECT_EQ(pairs[i]->DisplayFiltered.load(), !expected) << c.filter << " " << codes[i];
        }
}

TEST_F(DisplayFilterTest, OrphanMasksLookAtTheMissingSideNotTheState) {
    TEntryCompare* leftOnly = File(nullptr, "lo", 'l');
    TEntryCompare* exact = File(nullptr, "ex", 'e');
    // Not compared yet: the state is still pending.
    leftOnly->State = csPending;
    // The right entry is still missing, so the left orphan bit matches although the state no
    // longer says so.
    EXPECT_TRUE(display.PassesDisplayFilter(leftOnly, csLeftOnly, true));
    EXPECT_FALSE(display.PassesDisplayFilter(leftOnly, csRightOnly, true));
    EXPECT_FALSE(display.PassesDisplayFilter(exact, csLeftOnly, true));
    EXPECT_FALSE(display.PassesDisplayFilter(exact, csPending | csLeftOnly | csRightOnly, true));
}

TEST_F(DisplayFilterTest, PendingFilesPassAnyStateMaskOnlyInTheFolderWindow) {
    TEntryCompare* pending = File(nullptr, "p", 'p');
    EXPECT_TRUE(display.PassesDisplayFilter(pending, csExact, true));
    // The second setting stands for the folder window; with it off, a pending file needs the
    // pending bit in the mask.
    SetDisplayFilterSettingsSource([] { return TDisplayFilterSettings{false, false}; });
    EXPECT_FALSE(display.PassesDisplayFilter(pending, csExact, true));
    EXPECT_TRUE(display.PassesDisplayFilter(pending, csExact | csPending, true));
}

// A folder's state is the union of its children's. The mixed folder holds exact and left newer, 2
// + 8 = 10, so masks 125 and 9 share bit 8 with it and 17 shares nothing.
TEST_F(DisplayFilterTest, FolderPairsPassByTheirStateAndEmptiesByPreference) {
    TFolderCompare* empty = Folder(nullptr, "empty");
    TFolderCompare* same = Folder(nullptr, "same");
    File(same, "a", 'e');
    TFolderCompare* mixed = Folder(nullptr, "mixed");
    File(mixed, "a", 'e');
    File(mixed, "b", 'n');
    TFolderCompare* waiting = Folder(nullptr, "waiting");
    File(waiting, "a", 'p');

    struct TCase {
        TFolderCompare* folder;
        uint8_t mask;
        bool apply;
        bool showEmpties;
        bool expected;
    };
    const TCase cases[] = {
        {empty, 127, true, false, false}, // built and empty
        {empty, 127, true, true, true},   // shown in the folder window with the preference on
        {empty, 127, false, true, false}, // but not in a report
        {same, 127, true, false, true},   {same, 125, true, false, false}, {same, 3, true, false, true},
        {mixed, 125, true, false, true},  {mixed, 9, true, false, true},   {mixed, 17, true, false, false},
        {waiting, 17, true, false, true}, // pending content: kept whatever the mask
    };
    for (const TCase& c : cases) {
        // Copied into a local and captured by value, because the source stays installed after this
        // iteration ends.
        const bool showEmpties = c.showEmpties;
        SetDisplayFilterSettingsSource([showEmpties] { return TDisplayFilterSettings{showEmpties, true}; });
        EXPECT_EQ(display.PassesDisplayFilter(c.folder, c.mask, c.apply), c.expected)
            << c.folder->GetName() << " mask " << int(c.mask) << " apply " << c.apply;
    }
}

TEST_F(DisplayFilterTest, SessionFiltersHideThePairAndEverythingBelow) {
    criteria.ExcludeFiles = {"*.tmp"};
    criteria.ExcludeFolders = {"obj"};
    // Must follow any edit of the exclude lists, so that the filters are rebuilt from them.
    criteria.UpdateNameFilters();
    TEntryCompare* tmp = File(nullptr, "x.tmp", 'd');
    TFolderCompare* obj = Folder(nullptr, "obj");
    TEntryCompare* inside = File(obj, "y.c", 'd');
    TEntryCompare* kept = File(nullptr, "z.c", 'd');
    EXPECT_FALSE(display.PassesDisplayFilter(tmp, 127, true));
    // The name y.c matches no exclusion itself; it is hidden because its parent folder is
    // excluded. Mask 127 rules out the display mask as the cause.
    EXPECT_FALSE(display.PassesDisplayFilter(inside, 127, true));
    EXPECT_TRUE(display.PassesDisplayFilter(kept, 127, true));
}

TEST_F(DisplayFilterTest, SuppressShowsFilteredPairsButKeepsTheirMark) {
    TEntryCompare* exact = File(nullptr, "e", 'e');
    SuppressFilters = true;
    // Mask 125 lacks the exact bit, so the pair fails the filter and is returned as passing only
    // because of the switch.
    EXPECT_TRUE(display.PassesDisplayFilter(exact, 125, true));
    EXPECT_TRUE(exact->DisplayFiltered.load());
    // Without apply the mark is left alone.
    SuppressFilters = false;
    // The pair now passes, yet the old mark stays true, which shows that nothing was written.
    EXPECT_TRUE(display.PassesDisplayFilter(exact, 127, false));
    EXPECT_TRUE(exact->DisplayFiltered.load());
    // ApplyTo uses the criteria's own mask, here the default 127, and does update the mark.
    EXPECT_TRUE(display.ApplyTo(exact));
    EXPECT_FALSE(exact->DisplayFiltered.load());

    // A pair with neither side never passes, suppressed or not.
    TEntryCompare* gone = File(nullptr, "g", 'e');
    gone->SetEntry(1, nullptr);
    gone->SetEntry(2, nullptr);
    SuppressFilters = true;
    EXPECT_FALSE(display.PassesDisplayFilter(gone, 127, true));
    EXPECT_TRUE(gone->DisplayFiltered.load());
}

} // namespace
