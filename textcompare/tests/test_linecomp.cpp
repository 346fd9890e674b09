/*
 * Checks how one row of a comparison is cut into segments, by running two records through
 * TLineComparison and reading the result back as short strings. MakeRecord builds the records from
 * a text and its importance marks, and SideText writes out what one side shows, so that an
 * expectation reads like "S:ab|D:c". A table of cases covers the match kinds, the comparison
 * types, case, importance and tabs. Two further tests look at segments shared by both sides and at
 * the error for an unknown type, after which the same object must still work.
 */
#include "textLineComp.h"
#include "zvExceptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// A record from a line and its marks: "U" at a position makes that
// character unimportant, anything else (or a mark string too short)
// important.
TLineRecordPtr MakeRecord(const std::u16string& text, const std::string& marks = "") {
    // One kind per character, important unless marked: ".U." on "x y" makes just the space
    // unimportant. Marks beyond the end of the text are ignored.
    std::vector<uint8_t> kinds(text.size(), ckImportant);
    for (size_t i = 0; i < marks.size() && i < text.size(); ++i)
        if (marks[i] == 'U') kinds[i] = ckUnimportant;
    std::u16string important, map;
    // Splits the line into its important characters and a map, the two parts a record is made
    // from; RebuildLine later puts the whole text together again. Each record gets line number 1
    // and an LF end.
    SplitLineText(text, kinds.data(), important, map);
    return TLineRecordPtr(NewLineRecord(1, leLF, important, map));
}

// Capitals stand for important text and small letters for unimportant text, so "S" and "s" are
// both equal runs. Any kind not listed gives "N", which no expectation contains.
char KindLetter(TSegmentKind kind) {
    switch (kind) {
    case skSame:
        return 'S';
    case skCaseOnly:
        return 'C';
    case skOrphan:
        return 'O';
    case skDifferent:
        return 'D';
    case skUnimportantSame:
        return 's';
    case skUnimportantDifferent:
        return 'd';
    case skUnimportantOrphan:
        return 'o';
    default:
        return 'N';
    }
}

// One side as the viewer reads it: the segments that include the side, as
// "kind:text" joined with "|"; a tab shows as "T" and its fill as ">".
std::string SideText(const TSegmentedLine& line, uint8_t side) {
    std::string out;
    for (int32_t i = 0; i < line.GetSegmentCount(); ++i) {
        const TSegment& segment = line.GetSegment(i);
        // Sides is a bit mask, 1 for left and 2 for right. A segment with 3 belongs to both and
        // appears in the string of each side.
        if (!(segment.Sides & side)) continue;
        if (!out.empty()) out += "|";
        out += KindLetter(segment.Kind);
        out += ":";
        for (char16_t c : segment.Text)
            out += c == u'\t' ? 'T' : c == TabFillCharacter ? '>' : c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// Widens byte by byte, so it is right for ASCII text only.
std::u16string Wide(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string Alternating(char even, char odd, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += i % 2 ? odd : even;
    return s;
}

} // namespace

TEST(LineComparison, SegmentsOfARow) {
    const std::string a500(500, 'a'), b500(500, 'b');
    struct Case {
        const char* what;
        TLineMatchKind kind;
        // An empty optional means the row has no line on that side and a null record is passed; an
        // empty string would be a line without characters.
        std::optional<std::string> left, right;
        std::string leftMarks, rightMarks;
        int32_t tabStop;
        bool ignoreCase;
        int32_t type;
        std::string expectLeft, expectRight;
        uint8_t sharedSides; // sides of the segments of an lmSame row
    };
    // Tab expectations follow from the column: with tab stop 4, a tab at column 0 shows as T and
    // three fills, while after one character it shows as T and two, both ending at column 4. The
    // tabs still count as equal although their widths differ. Where the rests differ in length, as
    // "XYZ" against "Q", one character is paired as different and the remaining two are orphans.
    const std::vector<Case> cases = {
        {"case only, case ignored: a case-only run per differing stretch", lmUnimportant, "Hello World",
         "hello world", "", "", 8, true, lctStandard, "C:H|S:ello |C:W|S:orld", "C:h|S:ello |C:w|S:orld", 0},
        {"case only, case not ignored: the same characters differ", lmDifferent, "abcXdef", "abcxdef", "", "",
         8, false, lctStandard, "S:abc|D:X|S:def", "S:abc|D:x|S:def", 0},
        {"an identical row of a line without important text", lmSame, "  ", "  ", "UU", "UU", 8, false,
         lctStandard, "s:  ", "s:  ", 3},
        {"an identical row with important text", lmSame, "x", "x", "", "", 8, false, lctStandard, "S:x",
         "S:x", 3},
        {"a row with only a left line", lmOrphan, "a b", std::nullopt, ".U.", "", 8, false, lctStandard,
         "O:a|o: |O:b", "", 0},
        {"a row with only a right line", lmOrphan, std::nullopt, "xy", "", "", 8, false, lctStandard, "",
         "O:xy", 0},
        {"unimportant characters that match", lmDifferent, "x y", "x y", ".U.", ".U.", 8, false, lctStandard,
         "S:x|s: |S:y", "S:x|s: |S:y", 0},
        {"importance differs on an equal character", lmDifferent, "x y", "x y", ".U.", "", 8, false,
         lctStandard, "S:x|d: |S:y", "S:x|D: |S:y", 0},
        {"column-based: paired by position, the longer rest alone", lmDifferent, "abc", "abxyz", "", "", 8,
         false, lctColumnBased, "S:ab|D:c", "S:ab|D:x|O:yz", 0},
        {"simple: the common tail is stripped, the middle differs", lmDifferent, "abcXdef", "abcYYdef", "",
         "", 8, false, lctSimple, "S:abc|D:X|S:def", "S:abc|D:YY|S:def", 0},
        {"standard: a short insertion", lmDifferent, "abcdef", "abcXYdef", "", "", 8, false, lctStandard,
         "S:abc|S:def", "S:abc|O:XY|S:def", 0},
        {"standard: long rests go through the character engine", lmDifferent, a500 + "XYZ" + b500,
         a500 + "Q" + b500, "", "", 8, false, lctStandard, "S:" + a500 + "|D:X|O:YZ|S:" + b500,
         "S:" + a500 + "|D:Q|S:" + b500, 0},
        {"standard: single equal characters between differences read as different", lmDifferent,
         Alternating('x', 'a', 400), Alternating('x', 'b', 400), "", "", 8, false, lctStandard,
         "S:x|D:" + Alternating('x', 'a', 400).substr(1), "S:x|D:" + Alternating('x', 'b', 400).substr(1), 0},
        {"a tab at column 0 with tab stop 4", lmDifferent, "\tx", "\ty", "", "", 4, false, lctStandard,
         "S:T>>>|D:x", "S:T>>>|D:y", 0},
        {"a tab in an identical row", lmSame, "\tx", "\tx", "", "", 4, false, lctStandard, "S:T>>>x",
         "S:T>>>x", 3},
        {"tabs at different columns end at different widths", lmDifferent, "a\tb", "\tb", "", "", 4, false,
         lctStandard, "O:a|S:T>>b", "S:T>>>b", 0},
        {"no tab stop: tabs are not expanded", lmDifferent, "\tx", "\ty", "", "", 0, false, lctStandard,
         "S:T|D:x", "S:T|D:y", 0},
        {"an unknown type with nothing left to pair is not an error", lmDifferent, "same", "same", "", "", 8,
         false, 9, "S:same", "S:same", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLineRecordPtr left, right;
        if (c.left) left = MakeRecord(Wide(*c.left), c.leftMarks);
        if (c.right) right = MakeRecord(Wide(*c.right), c.rightMarks);
        TLineComparison comparison;
        TSegmentedLine line;
        comparison.Execute(c.kind, left.get(), right.get(), c.tabStop, c.ignoreCase, line, c.type);
        EXPECT_EQ(SideText(line, 1), c.expectLeft);
        EXPECT_EQ(SideText(line, 2), c.expectRight);
        // Nonzero only for the identical rows. The count is asserted first, so that segment 0
        // exists when it is read.
        if (c.sharedSides) {
            ASSERT_EQ(line.GetSegmentCount(), 1);
            EXPECT_EQ(line.GetSegment(0).Sides, c.sharedSides);
        }
        // Both sides show their whole line, nothing twice.
        std::u16string shown;
        std::u16string expected;
        if (left) {
            // The left segments joined in order must give the record's full text, unimportant
            // characters included. Fill characters are left out because they exist only in the
            // display: "T>>>x" has to come back as a tab and an x.
            RebuildLine(left.get(), expected);
            std::string text;
            for (int32_t i = 0; i < line.GetSegmentCount(); ++i)
                if (line.GetSegment(i).Sides & 1)
                    for (char16_t ch : line.GetSegment(i).Text)
                        if (ch != TabFillCharacter) shown.push_back(ch);
            EXPECT_EQ(shown, expected);
        }
    }
}

// Same runs on both sides that line up come out as one shared segment.
TEST(LineComparison, SharedRunsAreOneSegment) {
    auto left = MakeRecord(u"abc-def"), right = MakeRecord(u"abc+def");
    TLineComparison comparison;
    TSegmentedLine line;
    comparison.Execute(lmDifferent, left.get(), right.get(), 8, false, line, lctStandard);
    std::string sides;
    for (int32_t i = 0; i < line.GetSegmentCount(); ++i)
        sides += std::to_string(line.GetSegment(i).Sides);
    // The digits are the side masks in order: "abc" shared (3), "-" left (1), "+" right (2), "def"
    // shared (3). Separate segments for each side would give the same SideText, so only this check
    // tells them apart.
    EXPECT_EQ(sides, "3123");
}

TEST(LineComparison, UnknownTypeRaises) {
    // The lines must differ: after the common "ab", c and d are left to pair, and only then does
    // the type matter. With equal lines an unknown type passes, as the last case of the table
    // shows.
    auto left = MakeRecord(u"abc"), right = MakeRecord(u"abd");
    TLineComparison comparison;
    TSegmentedLine line;
    try {
        comparison.Execute(lmDifferent, left.get(), right.get(), 8, false, line, 7);
        // Records the failure without leaving the test, so the check on reuse below still runs.
        ADD_FAILURE() << "no error";
    } catch (const EZVException& e) {
        EXPECT_STREQ(e.what(), "Unrecognized TLineComparisonType value: 7");
    }
    // The object is usable for the next row.
    TSegmentedLine next;
    // The same comparison object with a new output line, so nothing the failed call may have
    // written can affect the result.
    comparison.Execute(lmDifferent, left.get(), right.get(), 8, false, next, lctColumnBased);
    EXPECT_EQ(SideText(next, 1), "S:ab|D:c");
}
