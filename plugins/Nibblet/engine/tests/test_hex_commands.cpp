/*
 * Tests the viewer's commands: parsing patterns and offsets, finding bytes, walking differences,
 * strip colours and the report. The fixture compares two short strings as files and builds the
 * display list from the result, and the commands then run over both. Expected rows and columns
 * follow from the line width, which is 16 bytes except in the strip test.
 */
#include "hexCommands.h"

#include "zvExceptions.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// list keeps a reference to cmp, so it must be declared after it.
class HexCommands : public ::testing::Test {
protected:
    TTempFolder tmp{"zvhexcmd"};
    THexComparison cmp;
    THexDisplayList list{cmp};

    void Load(const std::string& left, const std::string& right, int width = 16) {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(tmp / "l", std::ios::binary) << left;
        std::ofstream(tmp / "r", std::ios::binary) << right;
        cmp.ReleaseFiles();
        cmp.Clear();
        cmp.SetBytesPerLine(width);
        cmp.SetAlignMode(2);
        cmp.SetLeftFile(tmp / "l");
        cmp.SetRightFile(tmp / "r");
        ASSERT_EQ(cmp.Execute(), THexComparison::TResult::Done);
        // Build reads the finished alignment, so it has to follow Execute. Load leaves
        // JustDifferences as the test set it.
        list.Build();
    }
};

TEST(HexFindPattern, HexAndTextPatterns) {
    using Bytes = std::vector<uint8_t>;
    EXPECT_EQ(ParseFindPattern("0x4142", false, false), (Bytes{0x41, 0x42}));
    EXPECT_EQ(ParseFindPattern(" 41 42 ", false, false), (Bytes{0x41, 0x42}));
    EXPECT_EQ(ParseFindPattern("4142", false, false), (Bytes{0x41, 0x42}));
    EXPECT_EQ(ParseFindPattern("ab", true, false), (Bytes{'A', 'B'}));
    EXPECT_EQ(ParseFindPattern("ab", true, true), (Bytes{'a', 'b'}));
    // An odd number of digits fails both with and without blanks, while a letter outside the hex
    // digits gives the other message.
    struct {
        const char* Text;
        const char* Message;
    } bad[] = {{"414", "Not enough hex digits"}, {"4G", "Error decoding hex string"}, {"41 4", "Not enough hex digits"}};
    for (const auto& b : bad) {
        try {
            ParseFindPattern(b.Text, false, false);
            ADD_FAILURE() << b.Text;
        } catch (const EZVException& e) {
            EXPECT_STREQ(e.what(), b.Message) << b.Text;
        }
    }
    EXPECT_EQ(ParseGoToOffset("0x10"), 16);
    EXPECT_EQ(ParseGoToOffset("10"), 10);
    EXPECT_EQ(ParseGoToOffset(""), -1);
    EXPECT_EQ(ParseGoToOffset("1A"), -1);
}

TEST_F(HexCommands, FindWalksEachSideAcrossRowsButNotAcrossSections) {
    // "AB" spans the end of line 0 and the start of line 1 on the left.
    std::string left(40, 'x'), right(40, 'x');
    left[15] = 'A';
    left[16] = 'B';
    right[30] = 'a';
    right[31] = 'b';
    Load(left, right);
    // The match starts in the last column of row 0 and ends in row 1; the result names the row and
    // column of its first byte.
    TFindResult r = FindBytes(cmp, list, ParseFindPattern("4142", false, false), foLeft | foRight, 0, 0);
    ASSERT_TRUE(r.Found);
    EXPECT_EQ(r.Side, 1);
    EXPECT_EQ(r.Row, 0);
    EXPECT_EQ(r.Column, 15);
    r = FindBytes(cmp, list, ParseFindPattern("ab", true, false), foAscii | foRight, 0, 0);
    ASSERT_TRUE(r.Found);
    EXPECT_EQ(r.Side, 2);
    int64_t line = 0;
    int32_t column = 0;
    // The expected place is looked up through the alignment, since a right offset need not equal
    // its display position.
    ASSERT_TRUE(cmp.OffsetToLine(30, 2, line, column));
    EXPECT_EQ(r.Row, line);
    EXPECT_EQ(r.Column, column);
    EXPECT_FALSE(FindBytes(cmp, list, ParseFindPattern("ab", true, true), foAscii | foMatchCase | foLeft, 0, 0).Found);
    // "AAB" inside "AAAB" starts at the second byte.
    Load("zAAABz", "zzzzzz");
    // After two As the third one breaks the match where B was expected. The search must keep the
    // last two As as a new start; beginning afresh after the failure would miss the match at
    // column 2.
    r = FindBytes(cmp, list, ParseFindPattern("AAB", true, true), foLeft, 0, 0);
    ASSERT_TRUE(r.Found);
    EXPECT_EQ(r.Column, 2);

    // Two sections in Just Differences mode: a text spanning them is not found.
    std::string a(100, 'q'), b(100, 'q');
    a[15] = 'M';
    b[15] = 'N';
    a[80] = 'M';
    b[80] = 'N';
    a[31] = 'Y'; // last byte of line 1, the end of the first section
    b[31] = 'Y';
    a[64] = 'Z'; // first byte of line 4, the start of the second section
    b[64] = 'Z';
    Load(a, b);
    list.JustDifferences = true;
    ASSERT_EQ(list.Sections().size(), 2u);
    EXPECT_FALSE(FindBytes(cmp, list, ParseFindPattern("YZ", true, true), foLeft, 0, 0).Found);
    list.JustDifferences = false;
    EXPECT_FALSE(FindBytes(cmp, list, ParseFindPattern("YZ", true, true), foLeft, 0, 0).Found);
    // Bytes 31 to 33 cross from row 1 to row 2. With all lines shown these rows continue each
    // other, so the match is found.
    EXPECT_TRUE(FindBytes(cmp, list, ParseFindPattern("Yqq", true, true), foLeft, 0, 0).Found);
}

TEST_F(HexCommands, DifferencesAreWalkedBySectionOrByLine) {
    std::string a(160, 'q'), b(160, 'q');
    for (int k = 40; k < 88; ++k) // lines 2, 3 and 4 differ
        b[size_t(k)] = 'w';
    b[150] = 'w'; // line 9
    Load(a, b);
    EXPECT_EQ(NextDifferenceRow(cmp, list, -1, true), 2);
    EXPECT_EQ(NextDifferenceRow(cmp, list, 2, true), 9);
    EXPECT_EQ(NextDifferenceRow(cmp, list, 2, false), 3);
    EXPECT_EQ(NextDifferenceRow(cmp, list, 9, true), -1);
    EXPECT_EQ(PreviousDifferenceRow(cmp, list, 9, true), 2);
    EXPECT_EQ(PreviousDifferenceRow(cmp, list, 9, false), 5);
    EXPECT_EQ(PreviousDifferenceRow(cmp, list, 2, true), -1);
    EXPECT_EQ(FirstDifferentColumn(cmp, list, 2), 8);
    Load(a, a);
    EXPECT_EQ(NextDifferenceRow(cmp, list, -1, true), -1);
}

TEST(HexStrip, ColoursFollowTheLinesStatuses) {
    // The runs are appended directly and no files are loaded, because the colours depend only on
    // the statuses. At 4 bytes per line each run fills one line.
    THexComparison cmp;
    cmp.SetBytesPerLine(4);
    // Lines: 0 match, 1 mismatch, 2 left only, 3 right only, 4 match.
    for (auto [kind, length] : {std::pair{rkSame, 4}, {rkMismatch, 4}, {rkLeftOnly, 4}, {rkRightOnly, 4}, {rkSame, 4}})
        cmp.Alignment.Append(kind, length);
    struct {
        int64_t First, Last;
        uint32_t Left, Right;
    } cases[] = {{0, 0, StripNone, StripNone}, {1, 1, 0x0000FF, 0x0000FF}, {0, 1, 0x6D6DC9, 0x6D6DC9},
                 {2, 2, 0x0000FF, 0x808080},   {3, 3, 0x808080, 0x0000FF}, {2, 3, 0x0000FF, 0x0000FF},
                 {3, 4, 0x808080, 0x6D6DC9}};
    for (const auto& c : cases) {
        uint32_t left = 0, right = 0;
        StripColours(cmp, c.First, c.Last, left, right);
        EXPECT_EQ(left, c.Left) << c.First << ".." << c.Last;
        EXPECT_EQ(right, c.Right) << c.First << ".." << c.Last;
    }
}

TEST_F(HexCommands, TheReportListsEachBlockLeftThenRight) {
    std::string a = "0123456789abcdef0123456789abcdef", b = a;
    // Two bytes inserted at offset 20 fall into the second line, which starts at offset 0x10 on
    // both sides. The left row leaves blanks for them, so the bytes after them stay in the same
    // columns.
    b.insert(20, "XY");
    Load(a, b);
    const auto report = MakeDifferencesReport(cmp, "a", "b", "today", {});
    std::vector<std::string> texts;
    for (const auto& l : report)
        texts.push_back(l.Text);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], "Comparison of a and b");
    EXPECT_EQ(report[3].Marker, 2);
    EXPECT_EQ(texts[3], std::string(53, '-'));
    EXPECT_EQ(texts[4], "L10\t30 31 32 33       34 35 36 37 38 39 61 62 63 64  0123  456789abcd");
    EXPECT_EQ(texts[5], "R10\t30 31 32 33 58 59 34 35 36 37 38 39 61 62 63 64  0123XY456789abcd");
    // A cancelled report is empty.
    EXPECT_TRUE(MakeDifferencesReport(cmp, "a", "b", "today", [](int64_t) { return false; }).empty());
}

} // namespace
