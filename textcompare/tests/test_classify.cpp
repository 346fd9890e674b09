/*
 * Checks how delimiters, column ranges and regular expressions classify the characters of a line,
 * and how such classifications are stored, described and cloned. Most tests run a table of cases.
 * In the marking tests the caller supplies a map with one undecided entry for each UTF-16 unit,
 * the classification writes its importance into it, and MapText makes it comparable with an
 * expected string. The expression tests also cover match positions, use from several threads, and
 * CannotMatch, a quick answer that may rule out only lines without a match. The storage tests take
 * parameter items through ReadParameter and CreateParameter, including shortened, out-of-range and
 * wrongly typed ones.
 */
#include "ruleClassify.h"
#include "textLineRecord.h"
#include "zvParamList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <thread>

namespace {

// A map as text: "." undecided, "1" important, "2" unimportant.
std::string MapText(const std::vector<uint8_t>& map) {
    std::string out;
    // Each value prints as one digit, so the tables hold only while imImportant is 1 and
    // imUnimportant is 2.
    for (uint8_t m : map)
        out += m == imUndecided ? '.' : static_cast<char>('0' + m);
    return out;
}

// A plain aggregate, so that the case tables can spell delimiters out in braces. An empty stop
// runs to the end of the line, and an escape of 0 means there is none.
struct TDelim {
    std::u16string start, stop;
    char16_t escape;
    bool multiLine;
    uint8_t importance;
};

// MarkDelimited takes pointers to classifications, so each table entry becomes an object of its
// own, which the caller must keep alive while marking.
std::unique_ptr<TDelimiterClassification> MakeDelim(const TDelim& d) {
    auto c = std::make_unique<TDelimiterClassification>();
    c->StartText = d.start;
    c->StopText = d.stop;
    c->Escape = d.escape;
    c->MultiLine = d.multiLine;
    c->Importance = d.importance;
    return c;
}

// These three cover the main behaviours: a literal with an escape that ends with its line at the
// latest, a comment that carries over lines, and one that runs to the end of its line.
const TDelim kCString{u"\"", u"\"", u'\\', false, imImportant};
const TDelim kBlockComment{u"/*", u"*/", 0, true, imUnimportant};
const TDelim kLineComment{u"//", u"", 0, false, imUnimportant};

} // namespace

// Lines are marked one after another, so a multi-line stretch carries on.
TEST(ClassifyDelimiters, MarkLinesInOrder) {
    struct Case {
        const char* what;
        std::vector<TDelim> delimiters;
        std::vector<std::u16string> lines;
        std::vector<std::string> maps;
    };
    // In the case with an even run of escapes, the two backslashes cancel out, so the quote at
    // index 4 closes the literal. The c stays undecided, and the last quote opens a new literal
    // that the line end cuts off: "11111.1". With a single backslash the quote is escaped and the
    // whole line is one literal. An escape character that is itself the start text does not escape
    // what follows it.
    const std::vector<Case> cases = {
        {"escaped quote inside a literal", {kCString}, {u"\"b\\\"c\""}, {"111111"}},
        {"an even run of escapes does not escape", {kCString}, {u"\"b\\\\\"c\""}, {"11111.1"}},
        {"block comment over four lines; text after it classified normally",
         {kBlockComment, kCString},
         {u"a /* b", u"c", u"d", u"e */ \"x\""},
         {"..2222", "2", "2", "2222.111"}},
        {"start text running past the end does not match", {kBlockComment}, {u"a /"}, {"..."}},
        {"same first character: set order, whole start text",
         {{u"/*", u"*/", 0, false, imImportant}, kLineComment},
         {u"a/*b*/c//d"},
         {".11111.222"}},
        {"first candidate whose start text matches wins",
         {{u"/", u"", 0, false, imUnimportant}, {u"/*", u"*/", 0, false, imImportant}},
         {u"a/*b"},
         {".222"}},
        {"unclosed single-line literal stops at the end of its line",
         {kCString},
         {u"x \"abc", u"y"},
         {"..1111", "."}},
        {"unclosed multi-line literal carries on",
         {{u"\"", u"\"", 0, true, imImportant}},
         {u"x \"abc", u"de\" f"},
         {"..1111", "111.."}},
        {"stop text needs all its characters",
         {{u"<!--", u"-->", 0, true, imUnimportant}},
         {u"<!-- a --", u"b -->c"},
         {"222222222", "22222."}},
        {"escapes before the stretch's start do not count",
         {{u"\\", u"\"", u'\\', false, imImportant}},
         {u"\\\"x"},
         {"11."}},
        {"empty line keeps an open comment open", {kBlockComment}, {u"/*", u"", u"*/x"}, {"22", "", "22."}},
        // Long lines are passed over many characters at a time up to a possible start.
        {"a start far along a long line", {kLineComment}, {u"int value = 10; // note"},
         {"................2222222"}},
        {"characters from 128 on, as plain text and as a start",
         {{u"\u00AB", u"\u00BB", 0, false, imImportant}},
         {u"h\u00E9llo w\u00F6rld \u00ABx\u00BB done"},
         {"............111....."}},
        {"more start characters than the quick pass holds",
         {{u"#", u"", 0, false, imUnimportant},
          {u"@", u"@", 0, false, imImportant},
          {u"'", u"'", 0, false, imImportant},
          {u"\"", u"\"", 0, false, imImportant},
          {u"$", u"$", 0, false, imImportant}},
         {u"abcdefghij $x$ k # c"},
         {"...........111...222"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<TDelimiterClassification>> owned;
        std::vector<const TDelimiterClassification*> candidates;
        for (const auto& d : c.delimiters) {
            // The candidates point at the heap objects, not at the elements of owned, so they stay
            // valid when owned grows.
            owned.push_back(MakeDelim(d));
            candidates.push_back(owned.back().get());
        }
        // Carries an unclosed multi-line stretch from one line to the next. It therefore lives
        // outside the line loop, starts as null for each case, and gives right results only if the
        // lines are marked in order.
        const TDelimiterClassification* open = nullptr;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            std::vector<uint8_t> map(c.lines[i].size(), imUndecided);
            MarkDelimited(candidates, c.lines[i], map.data(), open);
            EXPECT_EQ(MapText(map), c.maps[i]) << "line " << i;
        }
    }
}

TEST(ClassifyColumns, MarkTheRangeWithTabsWalkedToTheirStops) {
    struct Case {
        const char* what;
        // Columns count from 1 and both ends belong to the range; a stop of -1 means the end of
        // the line.
        int16_t start, stop;
        int32_t tabStop;
        std::u16string line;
        std::string map;
    };
    // A tab moves on to the next stop. With a width of 8, the tab in "1234567\tX" is at column 8
    // and X at column 9. One more character before it puts the tab at column 9 and X at column 17.
    // The tab itself is marked by the column it starts in, not by those it spans.
    const std::vector<Case> cases = {
        {"range beyond a short line", 73, 80, 8, std::u16string(72, u'x'), std::string(72, '.')},
        {"columns 1 to 6", 1, 6, 8, u"123456789", "111111..."},
        {"to the end of the line", 3, -1, 8, u"abcdef", "..1111"},
        {"tab at column 1", 9, 9, 8, u"\tX", ".1"},
        {"tab at column 8", 9, 9, 8, u"1234567\tX", "........1"},
        {"tab at column 9", 17, 17, 8, u"12345678\tX", ".........1"},
        {"a tab is tested at its own column", 1, 1, 8, u"\tX", "1."},
        {"tab width 0: a tab is one column", 2, 2, 0, u"\tX", ".1"},
        {"stop before start marks nothing", 5, 2, 8, u"abcdef", "......"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TColumnClassification col;
        col.StartColumn = c.start;
        col.StopColumn = c.stop;
        col.Importance = imUnimportant;
        std::vector<uint8_t> map(c.line.size(), imUndecided);
        col.MarkLine(c.line, c.tabStop, map.data());
        // The table writes "1" for a column in the range, but the importance used is
        // imUnimportant, which prints as "2". Using the value other than 1 also shows that the
        // classification's own importance reaches the map.
        std::string expected = c.map;
        for (char& ch : expected)
            if (ch == '1') ch = '2';
        EXPECT_EQ(MapText(map), expected);
    }
}

TEST(ClassifyExpressions, MarkEveryMatch) {
    struct Case {
        const char* what;
        std::u16string expression;
        std::u16string line;
        // False stands for an expression that could not be used, such as a faulty or an empty one;
        // the map then stays undecided.
        bool succeeds;
        std::string map;
    };
    // With "x*" the empty matches before a and b must move the search on, or it would never reach
    // the later x. The line with a character 0 is built with its length, since a bare literal
    // would end at the 0. In the "x\d" case the second match begins at byte 7 in UTF-8 but at unit
    // 4 of the line, and the map needs the unit.
    const std::vector<Case> cases = {
        {"every match", u"\\d+", u"a12b3", true, ".11.1"},
        {"empty matches mark nothing and do not stop the search", u"x*", u"axxbx", true, ".11.1"},
        {"anchored", u"^\\d+\\s", u"10 foo 2 ", true, "111......"},
        {"hexadecimal character codes", u"^......\\x{2A}.*", u"000100* comment", true, "111111111111111"},
        {"a character 0 is searched as 0xF000", u"\\x{F000}", std::u16string(u"a\0b", 3), true, ".1."},
        {"positions count UTF-16 units", u"x", u"\U0001F600x", true, "..1"},
        {"positions after characters of two and three bytes", u"x\\d", u"\u00e9x1\u4e2dx2", true, ".11.11"},
        {"letter case matters", u"abc", u"ABC abc", true, "....111"},
        {"dot matches line separators", u"a.b", u"a\nb", true, "111"},
        {"faulty expression marks nothing", u"(", u"((", false, ".."},
        {"empty expression marks nothing", u"", u"ab", false, ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRegExpClassification re;
        re.Expression.SetExpression(c.expression);
        std::vector<uint8_t> map(c.line.size(), imUndecided);
        EXPECT_EQ(re.MarkLine(TRegExprSubject(c.line), map.data()), c.succeeds);
        EXPECT_EQ(MapText(map), c.map);
    }
}

// A run of a's can be divided between the two nested repeats in exponentially many ways, and the
// final b makes every one of them fail at "$". Only a limit on the matching work ends such a
// search soon.
TEST(ClassifyExpressions, APathologicalPatternStopsAtTheMatchLimit) {
    TRegExpClassification re;
    re.Expression.SetExpression(u"(a+)+$");
    std::u16string line(5000, u'a');
    line += u'b';
    std::vector<uint8_t> map(line.size(), imUndecided);
    // The steady clock is used because a change of the system time cannot disturb it.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(re.MarkLine(TRegExprSubject(line), map.data()));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));

    TWeightClassification weight;
    weight.Expression.SetExpression(u"(a+)+$");
    // Here the limit comes out as an exception, where MarkLine reports it by returning false. A
    // false from Matches could not be told from an ordinary line without a match.
    EXPECT_THROW(weight.Matches(TRegExprSubject(line)), ERegExprError);
}

// One expression and two prepared subjects are shared by four threads, each doing 2000 rounds of a
// hit and a miss. State kept in the expression during a search could show up as a wrong answer.
TEST(ClassifyExpressions, OneExpressionSearchedFromSeveralThreads) {
    TWeightClassification weight;
    weight.Expression.SetExpression(u"^\\s*(procedure|function)");
    const TRegExprSubject hit(u"  procedure Foo;"), miss(u"  begin");
    std::vector<std::thread> threads;
    // Atomic because all the threads may add to it.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (!weight.Matches(hit) || weight.Matches(miss)) ++wrong;
        });
    // Joining comes before the count is read, and it is required anyway: destroying a thread that
    // is still joinable terminates the program.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

// The answer is one-sided. True promises that there is no match, while false promises nothing:
// "has z and y, and q" gives false although the full search finds no match in it.
TEST(ClassifyExpressions, CannotMatchRulesOutOnlyLinesWithoutAMatch) {
    struct TCase {
        const char16_t* pattern;
        const char16_t* line;
        bool cannot;
    };
    const TCase cases[] = {
        {u"zq[0-9]{3}x+y", u"int value = 7; // comment", true},
        {u"zq[0-9]{3}x+y", u"zq123xxy", false},
        {u"zq[0-9]{3}x+y", u"has z and y, and q", false}, // has the characters: the match decides
        {u"(?i)Abc", u"xxaBCxx", false},                  // either case counts
        {u"(?i)abc", u"xxABCxx", false},
        {u"abc", u"ab", true},                            // shorter than any match
        {u"\u00e9t\u00e9", u"\u00e9t\u00e9", false},   // not ASCII: no quick answer
        {u"a|b", u"b", false},                            // no character every match holds
        {u"(?<=x)y", u"xy", false},
        {u"x*", u"", false},
    };
    for (const TCase& c : cases) {
        TWideRegExpr expression(c.pattern);
        const std::u16string line = c.line;
        // The narrowed copy of the line serves only as a failure message; characters beyond one
        // byte are cut there without affecting the check.
        EXPECT_EQ(expression.CannotMatch(line), c.cannot) << std::string(line.begin(), line.end());
        // Each line ruled out is also searched in full, so a wrong true in the table cannot pass
        // unnoticed.
        if (c.cannot) {
            EXPECT_FALSE(expression.Matches(TRegExprSubject(line))) << "ruled out, and indeed no match";
        }
    }
}

// The groups of a match, set or not, from a start position; one search after
// another on the thread, of more groups or fewer, leaves none of its own.
TEST(ClassifyExpressions, MatchFromGivesTheMatchAndEachGroupOfItsOwnExpression) {
    using TMatches = std::vector<TWideRegExpr::TMatch>;
    struct TCase {
        const char16_t* pattern;
        std::u16string line;
        int32_t from;
        bool found;
        TMatches groups; // the match, then each group; -1 unset
    };
    // The order matters: the first case fills four entries, and later ones need three or just one,
    // so leftovers of a longer result would show. Searching "(a)|(b)" in "ab" from 1 skips the a,
    // which leaves group 1 unset and puts group 2 at 1. A last group that takes no part, as in
    // "(a)(q)?", still has its entry. After the accented letter the position is 1, counted in
    // units.
    const TCase cases[] = {
        {u"(x)(y)(z)", u"..xyz", 0, true, {{2, 3}, {2, 1}, {3, 1}, {4, 1}}},
        {u"(a)|(b)", u"ab", 0, true, {{0, 1}, {0, 1}, {-1, 0}}},
        {u"(a)|(b)", u"ab", 1, true, {{1, 1}, {-1, 0}, {1, 1}}},
        {u"(a)(q)?", u"\u00e9a", 0, true, {{1, 1}, {1, 1}, {-1, 0}}},
        {u"a", u"ba", 0, true, {{1, 1}}},
        {u"a", u"ab", 1, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.line.begin(), c.line.end()) + " from " + std::to_string(c.from));
        TWideRegExpr expression(c.pattern);
        TWideRegExpr::TMatch match;
        // Starts with a made-up entry, so a search that added to the list without clearing it
        // would fail the size check.
        TMatches groups{{7, 7}};
        ASSERT_EQ(expression.MatchFrom(TRegExprSubject(c.line), c.from, match, &groups), c.found);
        // Without a match the contents of groups and match are not checked.
        if (!c.found) continue;
        ASSERT_EQ(groups.size(), c.groups.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].Position, c.groups[i].Position) << i;
            // For an unset group only the negative position counts; its length in the table is a
            // filler.
            if (c.groups[i].Position >= 0) {
                EXPECT_EQ(groups[i].Length, c.groups[i].Length) << i;
            }
        }
        EXPECT_EQ(match.Position, c.groups[0].Position);
        EXPECT_EQ(match.Length, c.groups[0].Length);
    }
}

// One subject assigned line after line, plain ASCII or not, with the other
// characters before, within and after the first blocks of 16: positions and
// starts are those of each line, also at and beyond its end.
TEST(ClassifyExpressions, OneSubjectAssignedLineAfterLineKeepsEachLinesPositions) {
    struct TCase {
        const char16_t* pattern;
        std::u16string line;
        int32_t from;
        bool found;
        TWideRegExpr::TMatch match;
    };
    // The x is at index 20 in the first line. In the second, 21 letters put the accent at 21 and
    // the x at 22, so both lie beyond the first block of 16.
    const std::u16string longAscii = u"0123456789abcdefghijx";
    const std::u16string accentAfterBlock = u"abcdefghijklmnopqrstu\u00e9x";
    // Starting at 21, the end of the 21-character line, "x*$" still finds an empty match; from 22,
    // beyond the end, or from -1, nothing is found. The emoji takes units 18 and 19, so as a
    // single character it matches with length 2 and the x after it is at 20.
    const TCase cases[] = {
        {u"x", longAscii, 0, true, {20, 1}},
        {u"x", accentAfterBlock, 0, true, {22, 1}},
        {u"x", accentAfterBlock, 22, true, {22, 1}},
        {u"x", accentAfterBlock, 23, false, {}},
        {u"x*$", longAscii, 21, true, {21, 0}},
        {u"x*$", longAscii, 22, false, {}},
        {u"\\x{F000}x", std::u16string(u"0123456789abcdefg\0x", 19), 0, true, {17, 2}},
        {u"x", u"0123456789abcdefgh\U0001F600x", 0, true, {20, 1}},
        {u"[^0-9a-h]", u"0123456789abcdefgh\U0001F600x", 0, true, {18, 2}},
        {u"\\d+$", u"\u00e9 12", 0, true, {2, 2}},
        {u"\\d+$", u"ab 12", 0, true, {3, 2}},
        {u"b", u"ab", -1, false, {}},
    };
    // Reused for all the cases, so data left from a longer line or one of another kind would shift
    // the results of the next. The fresh subject for the same line shows whether a failure comes
    // from the reuse.
    TRegExprSubject reused;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.line.begin(), c.line.end()) + " from " + std::to_string(c.from));
        TWideRegExpr expression(c.pattern);
        reused.Assign(c.line);
        const TRegExprSubject fresh(c.line);
        // The cast gives both pointers the same type, which a braced list in a range-for needs.
        for (const TRegExprSubject* subject : {static_cast<const TRegExprSubject*>(&reused), &fresh}) {
            TWideRegExpr::TMatch match;
            ASSERT_EQ(expression.MatchFrom(*subject, c.from, match), c.found);
            if (!c.found) continue;
            EXPECT_EQ(match.Position, c.match.Position);
            EXPECT_EQ(match.Length, c.match.Length);
        }
    }
}

// A stored line is looked at in its record, however its characters are
// split between important text and map, and gives the answer its text gives.
TEST(ClassifyExpressions, CannotMatchLooksAtStoredLinesAsAtTheirText) {
    struct TCase {
        const char16_t* pattern;
        std::u16string line;
    };
    const TCase cases[] = {
        {u"zq[0-9]{3}x+y", u"    int value = 7; // comment"},
        {u"zq[0-9]{3}x+y", u"  zq123xxy  "},
        {u"zq[0-9]{3}x+y", u"has z and y, and q"},
        {u"(?i)Abc", u"xx aBC xx"},
        {u"abc", u"a c"},
        {u"abcd", u"ab c"}, // four characters, of which three important at most
        {u"x*", u""},
        // 122 characters: a run of that length is stored as the code of "z",
        // which is no character of the line.
        {u"zq", std::u16string(122, u'a')},
        {u"zq", std::u16string(122, u'a') + u" q"},
        {u"zq", u"a\uffffb zq"},
        {u"\\x{ffff}q", u"a\uffffq"},
    };
    // Which characters the rules call important: all, none, all but spaces, every other one.
    const std::function<uint8_t(size_t, char16_t)> marks[] = {
        [](size_t, char16_t) { return ckImportant; },
        [](size_t, char16_t) { return ckUnimportant; },
        [](size_t, char16_t c) { return c == u' ' ? ckUnimportant : ckImportant; },
        [](size_t i, char16_t) { return i % 2 ? ckUnimportant : ckImportant; },
    };
    for (const TCase& c : cases) {
        TWideRegExpr expression(c.pattern);
        // The answer for the plain text is the reference that the stored forms below have to
        // match, whatever the marks.
        const bool cannot = expression.CannotMatch(c.line);
        if (cannot) {
            EXPECT_FALSE(expression.Matches(TRegExprSubject(c.line)));
        }
        for (size_t m = 0; m < std::size(marks); ++m) {
            std::vector<uint8_t> lineMarks;
            for (size_t i = 0; i < c.line.size(); ++i)
                lineMarks.push_back(marks[m](i, c.line[i]));
            std::u16string important, map;
            // The line is split by its marks into important text and map, stored as a record, and
            // rebuilt. The rebuilt text is asserted first, so the later comparisons are known to
            // be about the same line.
            SplitLineText(c.line, lineMarks.data(), important, map);
            const TLineRecordPtr record(NewLineRecord(1, leLF, important, map));
            std::u16string rebuilt;
            RebuildLine(record.get(), rebuilt);
            ASSERT_EQ(rebuilt, c.line);
            EXPECT_EQ(expression.CannotMatch(*record), cannot)
                << std::string(c.line.begin(), c.line.end()) << " marks " << m;
            // The units kept for a block of lines are the line's own characters.
            TUnitSet units;
            AddLineUnits(*record, units);
            // Checked in both directions: a character of the line that is missing from the set
            // could wrongly rule the line out, and one too many would hide that it can be ruled
            // out. Character 0 is left out.
            for (char16_t u = 1; u < 128; ++u)
                EXPECT_EQ(units.Has(u), c.line.find(u) != std::u16string::npos)
                    << std::string(c.line.begin(), c.line.end()) << " marks " << m << " unit " << int{u};
            // The set has to lead to the same answer as the line. For "abcd" and "ab c", the
            // missing d shows in the set as well as in the text.
            EXPECT_EQ(expression.CannotMatch(units), cannot) << std::string(c.line.begin(), c.line.end());
        }
    }
}

TEST(ClassifyStored, DelimiterValuesReadAndWrite) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        // The parts are start text, 0, stop text, 0, and then the options: M for multi-line first,
        // then E followed by the escape character. The s suffix keeps the embedded zeros, at which
        // a plain literal would be cut short. When adding a case, no digit from 0 to 7 may follow
        // \0 directly, as it would become part of the octal escape.
        std::u16string stored;
        std::u16string start, stop;
        char16_t escape;
        bool multiLine;
        bool writesBack; // the stored form is what writing gives
    };
    // In the last case the M stands after the escape and is ignored, so the delimiter stays
    // single-line. Shortened forms are accepted as well: without any 0 the whole value is the
    // start text, and an E with nothing behind it sets no escape.
    const std::vector<Case> cases = {
        {"C string literal", u"\"\0\"\0E\\"s, u"\"", u"\"", u'\\', false, true},
        {"C block comment", u"/*\0*/\0M"s, u"/*", u"*/", 0, true, true},
        {"multi-line with escape", u"'\0'\0ME\\"s, u"'", u"'", u'\\', true, true},
        {"to the end of the line", u"//\0\0"s, u"//", u"", 0, false, true},
        {"one 0: start and stop", u"ab\0cd"s, u"ab", u"cd", 0, false, false},
        {"no 0: start only", u"ab"s, u"ab", u"", 0, false, false},
        {"E without a character", u"\"\0\"\0E"s, u"\"", u"\"", 0, false, false},
        {"escape before multi-line is not read as multi-line", u"\"\0\"\0E\\M"s, u"\"", u"\"", u'\\', false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDelimiterClassification d;
        d.ReadParameter(TWideStringParameter("Delim", c.stored));
        EXPECT_EQ(d.StartText, c.start);
        EXPECT_EQ(d.StopText, c.stop);
        EXPECT_EQ(d.Escape, c.escape);
        EXPECT_EQ(d.MultiLine, c.multiLine);
        auto item = d.CreateParameter();
        EXPECT_EQ(item->Name, "Delim");
        auto* w = dynamic_cast<TWideStringParameter*>(item.get());
        ASSERT_NE(w, nullptr);
        // Shortened or misordered values are read but not written back in the same form, so only
        // the name and type of their item are checked.
        if (c.writesBack) {
            EXPECT_EQ(w->Value, c.stored);
        }
    }
}

TEST(ClassifyStored, ColumnValuesSplitIntoHalves) {
    struct Case {
        int32_t stored;
        int16_t start, stop;
        int32_t writtenBack;
    };
    // The start column is the upper 16 bits and the stop column the lower: 65542 is 1 * 65536 + 6,
    // columns 1 to 6. A lower half of 0xFFFF is -1, the end of the line, but the same value in the
    // upper half is held to 32767. The products above the int32_t range are formed unsigned and
    // then cast, since signed arithmetic would overflow.
    const std::vector<Case> cases = {
        {65542, 1, 6, 65542},
        {73 * 65536 + 80, 73, 80, 73 * 65536 + 80},
        {5 * 65536 + 0xFFFF, 5, -1, 5 * 65536 + 0xFFFF},
        // Columns above 32,767 are held to it.
        {static_cast<int32_t>(40000u * 65536u + 9), 32767, 9, static_cast<int32_t>(32767u * 65536u + 9)},
        {3 * 65536 + 40000, 3, 32767, 3 * 65536 + 32767},
        {static_cast<int32_t>(0xFFFF0002u), 32767, 2, static_cast<int32_t>(32767u * 65536u + 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        TColumnClassification col;
        col.ReadParameter(TValueParameter("Col", c.stored));
        EXPECT_EQ(col.StartColumn, c.start);
        EXPECT_EQ(col.StopColumn, c.stop);
        auto item = col.CreateParameter();
        EXPECT_EQ(item->Name, "Col");
        // A cast to a reference throws if the item has another type, so a wrong kind fails the
        // test without a null check.
        EXPECT_EQ(dynamic_cast<TValueParameter&>(*item).Value, c.writtenBack);
    }
}

TEST(ClassifyStored, ItemsOfTheWrongKindRaise) {
    // The items carry the names "RE" and "Col", which the expression and column classifications
    // use themselves. For those two only the kind of value is wrong, so it must be the kind that
    // raises.
    TValueParameter integer("RE", 5);
    TWideStringParameter wide("Col", u"x");
    TRegExpClassification re;
    TDelimiterClassification delim;
    TColumnClassification col;
    TPageHeadingClassification head;
    TWeightClassification weight;
    EXPECT_THROW(re.ReadParameter(integer), EInvalidParamType);
    EXPECT_THROW(delim.ReadParameter(integer), EInvalidParamType);
    EXPECT_THROW(col.ReadParameter(wide), EInvalidParamType);
    EXPECT_THROW(head.ReadParameter(wide), EInvalidParamType);
    EXPECT_THROW(weight.ReadParameter(wide), EInvalidParamType);
}

// Reading keeps the text "[a-" without compiling it, and the error comes from Check. Rules holding
// a broken expression can therefore be loaded and written back with the text unchanged.
TEST(ClassifyStored, FaultyExpressionReadsAndFailsOnlyWhenUsed) {
    TRegExpClassification re;
    EXPECT_NO_THROW(re.ReadParameter(TWideStringParameter("RE", u"[a-")));
    EXPECT_EQ(re.Expression.GetExpression(), u"[a-");
    EXPECT_THROW(re.Expression.Check(), ERegExprError);
    auto item = re.CreateParameter();
    EXPECT_EQ(item->Name, "RE");
    EXPECT_EQ(dynamic_cast<TWideStringParameter&>(*item).Value, u"[a-");
}

TEST(ClassifyStored, Descriptions) {
    TDelimiterClassification delim;
    delim.StartText = u"/*";
    delim.StopText = u"*/";
    // Only the start text is set, as only the start column is in colsToEnd below. Both
    // descriptions depend on the default stop meaning the end of the line.
    TDelimiterClassification toEnd;
    toEnd.StartText = u"//";
    TColumnClassification cols;
    cols.StartColumn = 73;
    cols.StopColumn = 80;
    TColumnClassification colsToEnd;
    colsToEnd.StartColumn = 7;
    TRegExpClassification re;
    re.Expression.SetExpression(u"^\\d+\\s");
    TPageHeadingClassification head;
    head.LineCount = 3;
    // The table holds plain pointers to the locals above, which outlive it.
    const std::vector<std::pair<const TClassification*, std::string>> cases = {
        {&delim, "Text from /* to */"},         {&toEnd, "Text from // to end of line"},
        {&cols, "From column 73 to column 80"}, {&colsToEnd, "From column 7 to end of line"},
        {&re, "Text matching ^\\d+\\s"},        {&head, "3 lines at top of each page"},
    };
    for (const auto& [c, text] : cases)
        EXPECT_EQ(c->GetDescription(), text);
}

TEST(ClassifyClone, CopiesShareNothing) {
    TRegExpClassification re;
    re.Importance = imUnimportant;
    re.Expression.SetExpression(u"a+");
    auto copy = re.Clone();
    auto& copied = dynamic_cast<TRegExpClassification&>(*copy);
    EXPECT_EQ(copied.Importance, imUnimportant);
    // Changing the copy after cloning is what reveals a shared expression: the original must still
    // read "a+".
    copied.Expression.SetExpression(u"b");
    EXPECT_EQ(re.Expression.GetExpression(), u"a+");

    TDelimiterClassification delim;
    delim.StartText = u"'";
    delim.StopText = delim.StartText;
    delim.Escape = u'\\';
    delim.MultiLine = true;
    delim.Importance = imUnimportant;
    auto d = delim.Clone();
    // Clone returns a base pointer, so the cast also proves that the copy kept its type. The
    // fields are set to values unlike one another, so one that is not copied shows.
    auto* dc = dynamic_cast<TDelimiterClassification*>(d.get());
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->StartText, u"'");
    EXPECT_EQ(dc->Escape, u'\\');
    EXPECT_TRUE(dc->MultiLine);
    EXPECT_EQ(dc->Importance, imUnimportant);
}

TEST(LineWeights, StoredItemsAndMatching) {
    TWeightClassification fresh;
    EXPECT_EQ(fresh.Weight, 600);
    EXPECT_TRUE(fresh.Expression.GetModifierS());

    // Weight is 600 in a new object but becomes 0 when the stored list has no weight item, so
    // reading must reset it and not leave the default standing.
    TListParameter withoutWeight("LW");
    withoutWeight.List.Add(std::make_unique<TWideStringParameter>("E", u"^\\[.*\\]$"));
    TWeightClassification w;
    w.ReadParameter(withoutWeight);
    EXPECT_EQ(w.Weight, 0);
    EXPECT_TRUE(w.Matches(TRegExprSubject(u"[Section]")));
    // The line contains a bracketed part, but "^" ties the match to the line's start, where there
    // is a k.
    EXPECT_FALSE(w.Matches(TRegExprSubject(u"key=[x]y")));

    w.Weight = 1000;
    EXPECT_EQ(w.GetDisplayText(), "^\\[.*\\]$\t1000");
    auto item = w.CreateParameter();
    EXPECT_EQ(item->Name, "LW");
    // Starts with the default weight of 600, so the 1000 found after reading can only have come
    // from the item.
    TWeightClassification back;
    back.ReadParameter(*item);
    EXPECT_EQ(back.Expression.GetExpression(), u"^\\[.*\\]$");
    EXPECT_EQ(back.Weight, 1000);

    // Both the weight and the expression of the copy are changed, and the original has to keep its
    // 1000 and still match "[a]", which the copy's new "x" would not.
    auto copy = w.Clone();
    copy->Weight = 5;
    copy->Expression.SetExpression(u"x");
    EXPECT_EQ(w.Weight, 1000);
    EXPECT_TRUE(w.Matches(TRegExprSubject(u"[a]")));
}
