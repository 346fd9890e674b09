/*
 * Table-driven checks that turn wildcard masks into PCRE2 expressions, build backup names from a
 * mask plus a replacement, and build snapshot names that step past existing files. Expressions are
 * tested twice: as exact text, then by running them through PCRE2 from the first character of a
 * name. Backup names take either an explicit mask or an empty one, which falls back on a settable
 * mask source; a global string feeds that source, and a fixture unhooks it after each test.
 * Snapshot names are made with fixed dates, except in one test that reads the clock.
 */
#include "zvWildcards.h"

#include "zvTime.h"
#include "zvTempFolder.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both classes exclude the slash and NUL, so no wildcard crosses a folder boundary. The doubled
// backslash leaves \x00 as text for PCRE2 to interpret, and the pattern string itself holds no
// NUL.
const std::string A = "[^/\\x00]";  // any name character
const std::string N = "[^/\\x00.]"; // any but the dot

TEST(WildcardToRegExpr, ExpressionTexts) {
    struct Row {
        const char* mask;
        bool groups;
        std::string expected;
    };
    // Grouped forms have two alternatives, and groups are numbered across both. For *.* group 2 is
    // the stem, group 3 the extension, and group 4 the whole name when there is no dot.
    // Replacements such as $2$4 rely on this: one of the two is empty, so the pair gives the stem
    // either way.
    const std::vector<Row> rows = {
        {"*", false, A + "+"},
        {"*", true, "(" + A + "+)"},
        {"*.*", false, A + "+"},
        {"*.*", true, "((" + A + "+)\\.(" + N + "*))|((" + A + "+))"},
        {"*.txt", false, A + "+\\.txt"},
        {"*.txt", true, "((" + A + "+)\\.txt)|((" + A + "+))"},
        {"data?", false, "data" + N},
        {"data?", true, "(data(" + N + ")\\.?)|(data(" + N + "))"},
        {"abc*", false, "abc" + A + "*"},
        {"abc*", true, "(abc(" + A + "*)\\.?)|(abc(" + A + "*))"},
        {"a*b", false, "a" + N + "*b"},
        {"a*b.c", false, "a" + A + "*b\\.c"},
        {"*.", false, N + "+\\.?"},
        {"abc*.", false, "abc" + N + "*\\.?"},
        {"a.*", false, "a(\\." + N + "+)?"},
        {"a.*", true, "(a\\.(" + N + "*))|(a)"},
        {"x.t?t", false, "x\\.t" + N + "t"},
        {"x+y(1)[2]^$|-\\.txt", false, "x\\+y\\(1\\)\\[2\\]\\^\\$\\|\\-\\\\\\.txt"},
        {"a{2}.txt", false, "a\\{2\\}\\.txt"},
        {".profile", false, "\\.profile"},
        {"r\xC3\xA9sum\xC3\xA9.*", false, "r\xC3\xA9sum\xC3\xA9(\\." + N + "+)?"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(WildcardToRegExpr(row.mask, row.groups), row.expected)
            << row.mask << " groups " << row.groups;
}

// How far an expression matches a name from its first character: -1 none.
long MatchLength(const std::string& pattern, const std::string& name) {
    int err;
    PCRE2_SIZE off;
    // UTF mode makes one class match a whole multi-byte character, so ?.txt matches the name whose
    // first letter takes two bytes.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_DOTALL | PCRE2_UTF, &err, &off, nullptr);
    EXPECT_NE(code, nullptr) << pattern;
    // EXPECT_NE records the failure but does not leave the function, so a null code has to be
    // stopped here.
    if (!code) return -1;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0,
                               PCRE2_ANCHORED, md, nullptr);
    // The second offset is where the match ends, counted in bytes. Anchoring fixes only the start,
    // so *.txt on a.txt.bak gives 5 of 9 bytes: a prefix match, not a whole one. A negative result
    // covers both no match and a matching error.
    const long len = rc < 0 ? -1 : static_cast<long>(pcre2_get_ovector_pointer(md)[1]);
    pcre2_match_data_free(md);
    pcre2_code_free(code);
    return len;
}

TEST(WildcardToRegExpr, WhatTheExpressionsMatch) {
    struct Row {
        const char* mask;
        const char* name;
        bool whole;  // matches the whole name
        bool prefix; // matches from the first character at all
    };
    const std::vector<Row> rows = {
        {"*.txt", "a.txt", true, true},
        {"*.txt", "a.txt.bak", false, true},
        {"*.txt", "a.b.txt", true, true},
        {"*.txt", ".txt", false, false},
        {"data?", "data1", true, true},
        {"data?", "data.", false, false},
        {"data?", "data12", false, true},
        {"data?", "data", false, false},
        {"*", "a:b\\c*?|<>\"", true, true},
        {"*", "a/b", false, true},
        {"*.*", "README", true, true},
        {"a.*", "a", true, true},
        {"a.*", "a.b", true, true},
        {"a.*", "a.b.c", false, true},
        {"*.", "abc", true, true},
        {"*.", "abc.d", false, true},
        {"abc*", "abc.d.e", true, true},
        {"a*b", "a.b", false, false},
        {"?.txt", "\xC3\xA9.txt", true, true},
        {"a{2}.txt", "a{2}.txt", true, true},
        {"a{2}.txt", "aa.txt", false, false},
        {"x+y.txt", "x+y.txt", true, true},
    };
    for (const Row& row : rows) {
        const std::string re = WildcardToRegExpr(row.mask, false);
        const long len = MatchLength(re, row.name);
        EXPECT_EQ(len >= 0, row.prefix) << row.mask << " ~ " << row.name;
        // The size is in bytes, like the match offset, so the comparison also holds for names with
        // multi-byte characters. A failed match gives -1, which no size equals.
        EXPECT_EQ(len == static_cast<long>(std::string(row.name).size()), row.whole)
            << row.mask << " ~ " << row.name;
    }
}

// With an explicit mask a failure comes back as text, "Bad mask: " and the mask, and nothing is
// thrown. The preference path below throws instead.
TEST(BuildBackupFileName, WithAMask) {
    struct Row {
        std::string name;
        const char* mask;
        std::string expected;
    };
    // A group that did not take part, or does not exist, becomes empty text: x.txt under *.doc
    // matches by the second alternative, so $1.bak yields just .bak. A backslash makes the next
    // dollar or backslash literal, and a lone dollar at the end stays. A mask with no semicolon
    // has no replacement and gives an empty name.
    const std::vector<Row> rows = {
        {"report.txt", DefaultBackupMask, "report.~txt"},
        {"a.b.c", DefaultBackupMask, "a.b.~c"},
        {"README", DefaultBackupMask, "README.~"},
        {".bashrc", DefaultBackupMask, ".bashrc.~"}, // a name before the dot is needed
        {"a:b\\c.txt", DefaultBackupMask, "a:b\\c.~txt"},
        {"abc.txt", "*;~$1", "~abc.txt"},
        {"abc.txt", "*;$1~", "abc.txt~"},
        {"abc.txt", "*.*;$2$4.bak", "abc.bak"},
        {"abc.txt", "*;$1.bak", "abc.txt.bak"},
        {"abc.txt", "*.*;$2$4.bak.$3", "abc.bak.txt"},
        {"x.txt", "abc*;$1.bak", "Bad mask: abc*;$1.bak"},
        {"x.txt", "*.doc;$1.bak", ".bak"},
        {"x.doc", "*.doc;$2.bak", "x.bak"},
        {"data7", "data?;$1-$2", "data7-7"},
        {"abc.txt", "*;\\$1 ${1} \\\\", "$1 abc.txt \\"},
        {"abc.txt", "*;$9$", "$"},
        {"abc.txt", "*", ""},
        {"\xC3\xA9.txt", "?.*;$2", "\xC3\xA9"},
        {"\xFF\xFE.txt", "??.*;$2$3", "\xFF\xFE"}, // not UTF-8: one byte a character
        {"a{2}.txt", "a{2}.*;$2", "txt"},
        {"aa.txt", "a{2}.*;$2", "Bad mask: a{2}.*;$2"},
        // Backtracking is bounded: this ends at once, without a match.
        {std::string(4000, 'a'), "*a*a*a*a*a*a*a*a*a*a*a*ab;$1", "Bad mask: *a*a*a*a*a*a*a*a*a*a*a*ab;$1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(BuildBackupFileName(row.name, row.mask), row.expected) << row.name << " with " << row.mask;
}

// The mask source takes no arguments, so tests pass their mask to it through this global.
std::string preferenceMask;
std::string PreferenceMask() {
    return preferenceMask;
}

class BackupPreferenceTest : public ::testing::Test {
protected:
    // The source outlives a single test, so it is unhooked here to keep later tests from seeing
    // this one's mask.
    void TearDown() override { SetBackupMaskSource(nullptr); }
};

TEST_F(BackupPreferenceTest, UsesThePreferenceMask) {
    // With no source set, an empty mask gives the same name for report.txt as the default mask
    // does above.
    SetBackupMaskSource(nullptr);
    EXPECT_EQ(BuildBackupFileName("report.txt", ""), "report.~txt");

    SetBackupMaskSource(&PreferenceMask);
    struct Row {
        const char* preference;
        const char* name;
        const char* expected;
    };
    // The mask changes between calls: each row must see its own.
    const std::vector<Row> rows = {
        {"*;$1.bak", "abc.txt", "abc.txt.bak"}, {"*;$1.bak", "x", "x.bak"},
        {"*;~$1", "abc.txt", "~abc.txt"},       {"*.*;$2$4.~$3", "abc.txt", "abc.~txt"},
        {"*;$1.bak", "abc.txt", "abc.txt.bak"},
    };
    for (const Row& row : rows) {
        // Set before the call, because the source is asked during it. The last row returns to the
        // first mask, so a result kept from an earlier mask would show up.
        preferenceMask = row.preference;
        EXPECT_EQ(BuildBackupFileName(row.name, ""), row.expected) << row.preference;
    }
}

TEST_F(BackupPreferenceTest, FailuresRaiseContainerErrors) {
    SetBackupMaskSource(&PreferenceMask);
    struct Row {
        const char* preference;
        const char* name;
    };
    // The checks apply to the finished name: *;../$1 matches x.txt well enough, but its result
    // ../x.txt contains a slash and is refused.
    const std::vector<Row> rows = {
        {"abc*;$1", "x.txt"}, // no match from the first character
        {"*;$9", "x.txt"},    // empty name
        {"*", "x.txt"},       // no replacement at all
        {"*;../$1", "x.txt"}, // not a name of the same folder
        {"*;$1/", "x.txt"},   {"*;.", "x.txt"}, {"*;..", "x.txt"},
    };
    for (const Row& row : rows) {
        preferenceMask = row.preference;
        try {
            const std::string result = BuildBackupFileName(row.name, "");
            ADD_FAILURE() << row.preference << " gave " << result;
        } catch (const EContainerError& e) {
            // Every cause gives the same message, so callers cannot tell a bad mask from an
            // unusable name by its text.
            EXPECT_STREQ(e.what(), "Unable to construct backup filename") << row.preference;
        }
    }
}

// A fresh folder per test, removed afterwards.
class SnapshotNameTest : public ::testing::Test {
protected:
    void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }

    // Must be declared before dir_, since members are initialised in declaration order and dir_
    // reads the path from it.
    TTempFolder tmp_{"zv_snapname"};
    std::string dir_ = tmp_.path();
};

TEST_F(SnapshotNameTest, NamesWithoutAFolder) {
    struct Row {
        std::string base;
        std::string expected;
    };
    // Unusable characters are dropped, not replaced, so C:\Work becomes CWork and a lone slash
    // leaves only the date part. Tabs, spaces and accented letters stay. The explicit length 8
    // keeps the embedded NUL in the input.
    const std::vector<Row> rows = {
        {"C:\\Work", "CWork_2024-03-02.zvss"},
        {"a\"*/:<>?\\|b", "ab_2024-03-02.zvss"},
        {std::string("nul\0byte", 8), "nulbyte_2024-03-02.zvss"},
        {"tab\there \xC3\xA9t\xC3\xA9", "tab\there \xC3\xA9t\xC3\xA9_2024-03-02.zvss"},
        {"", "_2024-03-02.zvss"},
        {"/", "_2024-03-02.zvss"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MakeSnapshotFileName(row.base, "", 2024, 3, 2), row.expected) << row.base;
}

TEST_F(SnapshotNameTest, CountsPastExistingFiles) {
    const std::string name = "CWork_2024-03-02";
    EXPECT_EQ(MakeSnapshotFileName("C:\\Work", dir_, 2024, 3, 2), dir_ + "/" + name + ".zvss");
    // A trailing slash on the folder is not doubled in the result.
    EXPECT_EQ(MakeSnapshotFileName("C:\\Work", dir_ + "/", 2024, 3, 2), dir_ + "/" + name + ".zvss");

    Touch(name + ".zvss");
    EXPECT_EQ(MakeSnapshotFileName("C:\\Work", dir_, 2024, 3, 2), dir_ + "/" + name + "_001.zvss");

    Touch(name + "_001.zvss");
    // A dangling link takes its name too: writing there would follow it.
    ASSERT_EQ(symlink((dir_ + "/missing").c_str(), (dir_ + "/" + name + "_002.zvss").c_str()), 0);
    EXPECT_EQ(MakeSnapshotFileName("C:\\Work", dir_, 2024, 3, 2), dir_ + "/" + name + "_003.zvss");

    // Occupies every remaining three-digit suffix. %03d is a minimum width, so the next number
    // simply grows to four digits, _1000.
    for (int i = 3; i <= 999; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%03d", i);
        Touch(name + suffix + ".zvss");
    }
    EXPECT_EQ(MakeSnapshotFileName("C:\\Work", dir_, 2024, 3, 2), dir_ + "/" + name + "_1000.zvss");
    // Another date is another name.
    EXPECT_EQ(MakeSnapshotFileName("C:\\Work", dir_, 2024, 3, 3), dir_ + "/CWork_2024-03-03.zvss");
}

TEST_F(SnapshotNameTest, UsesTodaysLocalDate) {
    auto today = [] {
        SYSTEMTIME st;
        EXPECT_TRUE(FileTimeToSystemTime(NowLocalFileTime(), st));
        char text[40];
        std::snprintf(text, sizeof text, "Work_%04u-%02u-%02u.zvss", unsigned{st.wYear}, unsigned{st.wMonth},
                      unsigned{st.wDay});
        return std::string(text);
    };
    // The date is read on both sides of the call, because midnight may pass in between; either day
    // is then a right answer.
    const std::string before = today();
    const std::string name = MakeSnapshotFileName("Work", "");
    const std::string after = today();
    EXPECT_TRUE(name == before || name == after) << name;
}

} // namespace
