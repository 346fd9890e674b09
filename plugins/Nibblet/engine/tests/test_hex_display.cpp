/*
 * Checks how THexDisplayList groups the lines of an alignment into sections of differences and
 * maps rows to lines and back. Each case appends runs to a THexComparison at 16 bytes per line,
 * calls Build once and then compares sections, counts and mappings. JustDifferences is switched
 * after Build, so the tests also hold the list to answering in either mode without being built
 * again.
 */
#include "hexDisplayList.h"

#include <gtest/gtest.h>

namespace {

struct TRunSpec {
    TRunKind Kind;
    int64_t Length;
};

TEST(HexDisplayList, SectionsJoinDifferencesAcrossShortEqualStretches) {
    struct TCase {
        const char* Name;
        std::vector<TRunSpec> Runs;
        std::vector<THexSection> Sections; // RowStart, FirstLine, LineCount
    } cases[] = {
        {"identical", {{rkSame, 100}}, {}},
        {"one change in the middle", {{rkSame, 40}, {rkMismatch, 2}, {rkSame, 58}}, {{0, 2, 1}}},
        // Equal stretches shorter than a line join two changes into one section.
        {"joined", {{rkSame, 16}, {rkMismatch, 1}, {rkSame, 10}, {rkLeftOnly, 3}, {rkSame, 70}}, {{0, 1, 1}}},
        {"two sections", {{rkMismatch, 20}, {rkSame, 40}, {rkRightOnly, 20}, {rkSame, 40}}, {{0, 0, 2}, {2, 3, 3}}},
        // A difference in the last line of a total that is a multiple of the width.
        {"last line", {{rkSame, 47}, {rkMismatch, 1}}, {{0, 2, 1}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THexComparison cmp;
        cmp.SetBytesPerLine(16);
        for (const TRunSpec& r : c.Runs)
            cmp.Alignment.Append(r.Kind, r.Length);
        THexDisplayList list(cmp);
        list.Build();
        // A fatal check: the loop below indexes the built sections by the expected count and would
        // read past the end of a shorter list.
        ASSERT_EQ(list.Sections().size(), c.Sections.size());
        for (size_t k = 0; k < c.Sections.size(); ++k) {
            EXPECT_EQ(list.Sections()[k].RowStart, c.Sections[k].RowStart) << k;
            EXPECT_EQ(list.Sections()[k].FirstLine, c.Sections[k].FirstLine) << k;
            EXPECT_EQ(list.Sections()[k].LineCount, c.Sections[k].LineCount) << k;
        }
        EXPECT_EQ(list.RowCount(), cmp.LineCount());
        // Now the sections alone count as rows. The case with two sections has 2 + 3 = 5 rows
        // here, against 8 lines for its 120 bytes.
        list.JustDifferences = true;
        int64_t rows = 0;
        for (const THexSection& s : c.Sections)
            rows += s.LineCount;
        EXPECT_EQ(list.RowCount(), rows);
    }
}

TEST(HexDisplayList, RowsMapToLinesInBothModes) {
    THexComparison cmp;
    cmp.SetBytesPerLine(16);
    for (const TRunSpec& r : {TRunSpec{rkMismatch, 20}, {rkSame, 40}, {rkRightOnly, 20}, {rkSame, 40}})
        cmp.Alignment.Append(r.Kind, r.Length);
    THexDisplayList list(cmp);
    list.Build(); // sections: lines 0-1 and 3-5 of 0-7
    list.JustDifferences = true;
    const int64_t lines[] = {0, 1, 3, 4, 5};
    for (int64_t row = 0; row < 5; ++row)
        EXPECT_EQ(list.RowToLine(row), lines[row]) << row;
    EXPECT_TRUE(list.IsBoundary(0));
    EXPECT_FALSE(list.IsBoundary(1));
    EXPECT_TRUE(list.IsBoundary(2));
    EXPECT_EQ(list.LineToRow(4), 3);
    EXPECT_EQ(list.LineToRow(2), -1);
    list.JustDifferences = false;
    EXPECT_EQ(list.RowToLine(4), 4);
    EXPECT_EQ(list.FindSection(1), 0);
    EXPECT_EQ(list.FindSection(2), 1);
    EXPECT_EQ(list.FindSection(7), 1);
    EXPECT_TRUE(list.IsBoundary(0));
    EXPECT_TRUE(list.IsBoundary(2)); // the line after the first section
    EXPECT_TRUE(list.IsBoundary(3));
    EXPECT_FALSE(list.IsBoundary(4));
}

} // namespace
