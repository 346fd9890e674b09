// The in-line differences of a row side and the walk from one to the next,
// over tables of segmented lines.
#include "fvInlineDiffs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "s:ab|d:X|s:cd" -> segments; s same, c case only, o orphan, d different,
// u unimportant same, v unimportant different, w unimportant orphan, e edited.
TSegmentedLine Line(const std::string& spec) {
    TSegmentedLine line;
    size_t at = 0;
    while (at < spec.size()) {
        const size_t bar = spec.find('|', at);
        const std::string part = spec.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        const char k = part[0];
        const TSegmentKind kind = k == 's'   ? skSame
                                  : k == 'c' ? skCaseOnly
                                  : k == 'o' ? skOrphan
                                  : k == 'd' ? skDifferent
                                  : k == 'u' ? skUnimportantSame
                                  : k == 'v' ? skUnimportantDifferent
                                  : k == 'w' ? skUnimportantOrphan
                                             : skNone;
        std::u16string text;
        for (char c : part.substr(2))
            text.push_back(c == '~' ? TabFillCharacter : static_cast<char16_t>(c));
        line.AddSegment({3, kind, text});
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    return line;
}

std::string Show(const std::vector<TTextRun>& runs) {
    std::string out;
    for (const TTextRun& r : runs)
    {
        if (!out.empty()) out += ' ';
        out += std::to_string(r.Start);
        out += '+';
        out += std::to_string(r.Length);
    }
    return out;
}

std::string Show(const TTextRun& run) {
    return run.Found() ? Show(std::vector<TTextRun>{run}) : "none";
}

TEST(InlineDifferences, RunsJoinNeighbouringDifferingSegments) {
    const struct {
        const char* line;
        const char* runs;
    } cases[] = {
        {"s:abc", ""},
        {"s:ab|d:XY|s:cd", "2+2"},
        {"d:XY|s:cd|o:Z", "0+2 4+1"},
        {"c:Ab|v:  |w:q|s:end", "0+5"}, // every differing kind, joined
        {"s:a|u: |s:b|e:new", ""},      // unimportant same and edited text are no difference
        {"s:\t~~~|d:x|s:y", "4+1"},     // a tab's fill counts as shown
        {"s:ab|d:|s:cd|d:Q", "4+1"},    // an empty segment is no run
        {"d:a|d:b", "0+2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Show(InlineDifferenceRuns(Line(c.line))), c.runs);
    }
}

TEST(InlineDifferences, NextAndPreviousFromAPosition) {
    const TSegmentedLine line = Line("s:ab|d:XY|s:cd|o:Z|s:e");
    const struct {
        bool next;
        int32_t from;
        const char* run;
    } cases[] = {
        {true, 0, "2+2"},    {true, 2, "2+2"},  {true, 4, "6+1"},   {true, 7, "none"},
        {false, 100, "6+1"}, {false, 6, "2+2"}, {false, 2, "none"}, {false, 3, "2+2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.next) + " " + std::to_string(c.from));
        EXPECT_EQ(Show(c.next ? NextInlineRun(line, c.from) : PrevInlineRun(line, c.from)), c.run);
    }
    EXPECT_TRUE(HasInlineDifferences(lmDifferent));
    EXPECT_TRUE(HasInlineDifferences(lmOrphan));
    EXPECT_TRUE(HasInlineDifferences(lmUnimportant));
    EXPECT_FALSE(HasInlineDifferences(lmSame));
    EXPECT_FALSE(HasInlineDifferences(lmEdited));
}

} // namespace
