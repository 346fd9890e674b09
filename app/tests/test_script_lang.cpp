// The script language without a session: tokens, options, variables,
// dates and the command table.
#include "zvCmdLine.h"
#include "zvScript.h"
#include "zvTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// The rows fix the quoting and comment rules: a "#" starts a comment at the start of a word but
// not inside one, as in a#b, or inside quotes. Quotes may close in mid-word, so "b c"d is the
// single token b cd, and an empty pair of quotes still yields an empty token.
TEST(ScriptSplit, TokensAsTheLanguageReadsThem) {
    struct Row {
        const char* line;
        TStringList tokens;
    } rows[] = {
        {"copy lt->rt", {"copy", "lt->rt"}},
        {"copy \"lt->rt\"", {"copy", "lt->rt"}},
        {"load \"/My Files/a\" /b", {"load", "/My Files/a", "/b"}},
        {"  copy \t lt->rt   ", {"copy", "lt->rt"}},
        {"copy lt->rt # copy new files", {"copy", "lt->rt"}},
        {"# copy lt->rt", {}},
        {"filter a#b \"x # y\"", {"filter", "a#b", "x # y"}},
        {"load \"\" x", {"load", "", "x"}},
        {"a \"b c\"d e", {"a", "b cd", "e"}},
        {"", {}},
    };
    for (const Row& r : rows) {
        // The list starts with an old entry to show that splitting replaces its contents, even
        // when the line yields no tokens.
        TStringList tokens = {"stale"};
        SplitScriptLine(r.line, tokens);
        EXPECT_EQ(tokens, r.tokens) << r.line;
    }
}

TEST(ScriptSplit, OptionsAndKeywords) {
    TStringList t = {"snapshot", "Output:/Tmp/X", "save-crc", "SAVE-CRC", "lt"};
    std::string v;
    // The prefix matches without regard to case and the whole token is taken off the list, which
    // is why the same call fails the second time.
    EXPECT_TRUE(TakeOption(t, "output:", v));
    EXPECT_EQ(v, "/Tmp/X"); // the value keeps its letters as written
    EXPECT_FALSE(TakeOption(t, "output:", v));
    // One match is removed per call: of save-crc and SAVE-CRC the first goes and the second stays.
    EXPECT_TRUE(TakeKeyword(t, "Save-CRC"));
    EXPECT_EQ(t, (TStringList{"snapshot", "SAVE-CRC", "lt"}));
    // A keyword must match the whole word, so "save" does not take SAVE-CRC.
    EXPECT_FALSE(TakeKeyword(t, "save"));
    EXPECT_TRUE(RemoveOptionWord(t, "save-crc"));
    EXPECT_EQ(t, (TStringList{"snapshot", "lt"}));
}

// Arguments and environment variables belong to the whole process, so each test puts them back for
// the tests that follow.
class ScriptVariables : public testing::Test {
protected:
    void SetUp() override { saved_ = CommandLineArguments; }
    void TearDown() override {
        CommandLineArguments = saved_;
        ::unsetenv("ZV_SELF");
        ::unsetenv("ZV_PCT");
    }
    TStringList saved_;
};

TEST_F(ScriptVariables, ExpansionTable) {
    // The second argument carries its own quotes, which must survive expansion so that the later
    // split sees one token. The fourth looks like a variable and must come out unread.
    CommandLineArguments = {"one", "\"two words\"", "50%", "%ZV_PCT%"};
    ::setenv("ZV_PCT", "val", 1);
    const char* home = std::getenv("HOME");
    // An argument number is one digit, so %10 is argument 1 followed by a 0. A name runs from one
    // "%" to the next: in "50% done %date%" the name is " done ", which is unknown and expands to
    // nothing, leaving 50date%. A lone "%" stays as it is.
    struct Row {
        std::string in, out;
    } rows[] = {
        {"copy %1", "copy one"},
        {"load %2", "load \"two words\""},
        {"x %10", "x one0"},
        {"x %HOME%/y", std::string("x ") + (home ? home : "") + "/y"},
        {"x %NO_SUCH_VARIABLE_ZV%y", "x y"},
        {"x %%y", "x y"},
        {"x 100%", "x 100%"},
        {"x 50% done %date%", "x 50date%"},
        // Arguments are placed as typed: a "%" in them is not read again.
        {"x %3 %ZV_PCT%", "x 50% val"},
        {"x %4", "x %ZV_PCT%"},
    };
    for (const Row& r : rows) {
        std::string line = r.in;
        ExpandScriptVariables(line);
        EXPECT_EQ(line, r.out) << r.in;
    }
}

TEST_F(ScriptVariables, AnArgumentNotGivenIsAnError) {
    CommandLineArguments = {"one"};
    struct Row {
        std::string in, error;
    } rows[] = {
        {"copyto %5/out", "Script argument %5 was not given"},
        {"load %1 %2", "Script argument %2 was not given"},
        {"x %9", "Script argument %9 was not given"},
    };
    for (const Row& r : rows) {
        std::string line = r.in;
        try {
            ExpandScriptVariables(line);
            // This is reached only when nothing was thrown, and it shows what the line became.
            ADD_FAILURE() << r.in << " expanded to " << line;
        } catch (const EScriptError& e) {
            EXPECT_EQ(std::string(e.what()), r.error) << r.in;
        }
    }
    // Where an absent argument may expand to nothing (a comment).
    std::string comment = "# usage: %1 %2";
    // With false as the second argument the missing %2 becomes nothing, while %1 is still filled
    // in; the space before %2 remains.
    ExpandScriptVariables(comment, false);
    EXPECT_EQ(comment, "# usage: one ");
}

TEST_F(ScriptVariables, DateAndTimes) {
    std::string line = "%date% %time% %fn_time% %DATE%";
    ExpandScriptVariables(line);
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    // The length is checked first because substr and the indexes below would fail on a shorter
    // line.
    ASSERT_GE(line.size(), 10u);
    EXPECT_EQ(line.substr(0, 10), date) << line;
    // "yyyy-mm-dd hh:mm hh-mm-ss yyyy-mm-dd"
    ASSERT_EQ(line.size(), 10u + 1 + 5 + 1 + 8 + 1 + 10) << line;
    // The first date fills 0 to 9, so the time starts at 11 and its separator is at 13. The file
    // name time starts at 17 with dashes at 19 and 22, whatever separator the user has set.
    EXPECT_EQ(line[13], DateTimeFormat().TimeSeparator[0]);
    EXPECT_EQ(line[19], '-');
    EXPECT_EQ(line[22], '-');
    EXPECT_EQ(line.substr(26), date);
}

TEST_F(ScriptVariables, AValueHoldingItsOwnNameIsBounded) {
    ::setenv("ZV_SELF", "a%ZV_SELF%", 1);
    // Variable values are read again after they are placed, unlike arguments. Here each pass adds
    // an "a" and brings the name back, so the expansion has to give up with an error instead of
    // growing without end.
    std::string line = "copy %ZV_SELF%";
    EXPECT_THROW(ExpandScriptVariables(line), EScriptError);
}

TEST(ScriptDates, ReadInTheUserOrder) {
    FILETIME t{};
    SYSTEMTIME st;
    ASSERT_TRUE(ParseScriptDateTime("2021-06-01 12:30", t));
    ASSERT_TRUE(FileTimeToSystemTime(t, st));
    EXPECT_EQ(st.wYear, 2021);
    EXPECT_EQ(st.wMonth, 6);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wHour, 12);
    EXPECT_EQ(st.wMinute, 30);
    // The 12-hour form is accepted too: 1:05:09 PM is hour 13.
    ASSERT_TRUE(ParseScriptDateTime("2021-06-01 1:05:09 PM", t));
    ASSERT_TRUE(FileTimeToSystemTime(t, st));
    EXPECT_EQ(st.wHour, 13);
    EXPECT_EQ(st.wSecond, 9);
    ASSERT_TRUE(ParseScriptDateTime("12:00", t)); // a time alone is today
    // Values out of range, text after a complete date, and a bare number that is neither date nor
    // time are all refused.
    for (const char* bad : {"", "yesterday", "2021-13-01", "2021-06-01 25:00", "12", "2021-06-01x", "1/2"})
        EXPECT_FALSE(ParseScriptDateTime(bad, t)) << bad;
}

TEST(ScriptCommands, LookedUpWithoutRegardToCase) {
    for (const char* w : {"copy", "COPY", "Synch", "sync", "file-report", "zvcl", "attrib", "load"})
        EXPECT_NE(FindScriptCommand(w), nullptr) << w;
    // Neither a longer word nor a beginning of one matches: copyx and cop both fail although copy
    // exists.
    for (const char* w : {"copyx", "", "cop", "reports"})
        EXPECT_EQ(FindScriptCommand(w), nullptr) << w;
    const auto& table = ScriptCommandTable();
    // Each word must be strictly greater than the one before, which also rules out duplicates. A
    // new command has to be inserted at its sorted place.
    for (size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(std::string(table[i - 1].Word), table[i].Word);
    EXPECT_EQ(DecodingError("copyto", "path:deep"), "Error decoding copyto for argument: path:deep");
}

} // namespace
