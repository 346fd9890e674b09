/*
 * Checks how a file mask is sorted into a form, turned into a regular expression and matched, and
 * then how a set splits its text into masks and matches names against them. Tables of rows drive
 * the tests, and each row carries its expected result. The shared state is the global
 * CaseSensitiveNames, which matching reads at the time of the call: tests that switch it off use
 * the fixture, which puts it back to true. The last two tests cover the cost of a mask that
 * backtracks heavily and the use of one set by several threads.
 */
#include "twFileFilters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Tests that change or depend on CaseSensitiveNames run on this fixture. The switch is global, so
// a value left at false would alter the extension rows of tests that run later.
class MaskFixture : public ::testing::Test {
protected:
    // Runs after the test body even when a fatal assertion has ended it early.
    void TearDown() override { CaseSensitiveNames = true; }
};

enum Kind { kNone, kAll, kExact, kExt, kRegExpr };

// The checks are tried in order and the first true one decides, so the expression text is
// consulted last. A mask with no flag and no expression, such as the empty mask, comes out as
// kNone.
Kind KindOf(const TtwFileMaskImpl& m) {
    if (m.MatchAll()) return kAll;
    if (m.ExactName()) return kExact;
    if (m.ExtensionOnly()) return kExt;
    return m.RegExprText().empty() ? kNone : kRegExpr;
}

} // namespace

// The form depends on dots and wildcards. "readme" has neither and is kept for plain comparison,
// while "readme.txt" has a dot and becomes an expression. "*.txt" is an extension mask, but a
// second dot or a wildcard after the dot, as in "*.tar.gz" or "*.t?t", needs an expression. A
// closing ".*" becomes an optional group, so "abc.*" also takes "abc". A set left open is closed
// at the end of the mask: "[ab" gives "^[ab]$".
TEST(Masks, HowEachMaskIsKept) {
    struct Row {
        std::string mask;
        Kind kind;
        std::string text;    // as kept
        std::string regExpr; // empty without an expression
    } rows[] = {
        {"*", kAll, "*", ""},
        {"*.*", kAll, "*.*", ""},
        {"*.txt", kExt, ".txt", ""},
        {"*.", kExt, ".", ""},
        {"*.tar.gz", kRegExpr, "*.tar.gz", "^.*\\.tar\\.gz$"},
        {"*.[ch]", kRegExpr, "*.[ch]", "^.*\\.[ch]$"},
        {"*.t?t", kRegExpr, "*.t?t", "^.*\\.t.t$"},
        {"readme", kExact, "readme", ""},
        {"a\\b:c", kExact, "a\\b:c", ""},
        {"readme.txt", kRegExpr, "readme.txt", "^readme\\.txt$"},
        {"abc.*", kRegExpr, "abc.*", "^abc(\\..*)?$"},
        {"[!a-c]*.log", kRegExpr, "[!a-c]*.log", "^[^a-c].*\\.log$"},
        {"[ab", kRegExpr, "[ab", "^[ab]$"},
        {"[a\\b]", kRegExpr, "[a\\b]", "^[a\\\\b]$"},
        {"a+b?.dat", kRegExpr, "a+b?.dat", "^a\\+b.\\.dat$"},
        {"(x)|{y}^$", kExact, "(x)|{y}^$", ""},
        {"(x)|{y}^$*", kRegExpr, "(x)|{y}^$*", "^\\(x\\)\\|\\{y\\}\\^\\$.*$"},
        {"", kNone, "", ""},
    };
    for (const Row& r : rows) {
        TtwFileMaskImpl m(r.mask);
        EXPECT_EQ(KindOf(m), r.kind) << r.mask;
        EXPECT_EQ(m.Text(), r.text) << r.mask;
        EXPECT_EQ(m.RegExprText(), r.regExpr) << r.mask;
        EXPECT_EQ(m.GetText(), r.mask) << r.mask; // an extension mask gives back the text it was set to
    }
    // Called directly, the conversion gives an expression even for the match-all masks. A mask
    // object keeps none for them, as the first two rows above expect.
    EXPECT_EQ(MaskToRegExpr("*"), ".+");
    EXPECT_EQ(MaskToRegExpr("*.*"), ".+");
}

// Each row is asked with the switch off and on. The two answers differ just for extension masks
// whose letter case differs from the name's; plain names and expressions ignore case either way.
TEST_F(MaskFixture, Matches) {
    struct Row {
        std::string mask, name;
        bool insensitive; // CaseSensitiveNames off
        bool sensitive;   // on
    } rows[] = {
        {"*", "a", true, true},
        {"*", "noext", true, true},
        {"*", "ends.", true, true},
        {"*.*", "noext", true, true},
        {"*.*", "ends.", true, true},
        // Extension masks follow the case switch.
        {"*.txt", "a.txt", true, true},
        {"*.txt", "b.TXT", true, false},
        {"*.TXT", "b.txt", true, false},
        {"*.txt", ".txt", true, true},
        {"*.txt", "a.txt.bak", false, false},
        {"*.txt", "txt", false, false},
        {"*.txt", "a.btxt", false, false},
        {"*.", "a.", true, true},
        {"*.", "a", false, false},
        // Plain names ignore the case of A to Z only.
        {"readme", "README", true, true},
        {"readme", "readme.txt", false, false},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", false, false},
        {"a\\b", "A\\B", true, true},
        // Expressions ignore letter case, also beyond ASCII.
        {"readme.txt", "ReadMe.TXT", true, true},
        {"readme.txt", "readmeXtxt", false, false},
        {"*.tar.gz", "x.TAR.GZ", true, true},
        {"*.tar.gz", "x.gz", false, false},
        {"\xc3\xa9*.txt", "\xc3\x89t\xc3\xa9.TXT", true, true},
        {"abc.*", "abc", true, true},
        {"abc.*", "abc.txt", true, true},
        {"abc.*", "abc.tar.gz", true, true},
        {"abc.*", "abcd", false, false},
        {"[!a-c]*.log", "d1.log", true, true},
        {"[!a-c]*.log", "a1.log", false, false},
        {"[!a-c]*.log", "A1.log", false, false},
        {"[ab", "b", true, true},
        {"[ab", "ab", false, false},
        {"a+b?.dat", "a+bx.dat", true, true},
        {"a+b?.dat", "aabx.dat", false, false},
        {"a?c*", "a\nc", true, true},   // "?" and "*" take line breaks too
        {"a?c", "abc\n", false, false}, // the end is the end of the name
        {"(x)*", "(x)y", true, true},
        // Names that are not UTF-8 are matched, never refused.
        {"[!a]*.log", "\xff\xfe.log", true, true},
        {"\xe9*.txt", "\xe9t.txt", true, true},
        {"\xe9*.txt", "et.txt", false, false},
        // An empty mask matches nothing; a mask that cannot compile neither.
        {"", "", false, false},
        {"", "a", false, false},
        {"[z-a]*", "b", false, false},
    };
    for (const Row& r : rows) {
        // The mask is built once, before the switch changes. The two expectations can differ only
        // if Matches reads the switch on each call instead of fixing it at construction.
        TtwFileMaskImpl m(r.mask);
        CaseSensitiveNames = false;
        EXPECT_EQ(m.Matches(r.name), r.insensitive) << r.mask << " / " << r.name;
        CaseSensitiveNames = true;
        EXPECT_EQ(m.Matches(r.name), r.sensitive) << r.mask << " / " << r.name;
    }
}

// Walks one mask through several forms, so flags and expression left from the previous form would
// show up in the next check.
TEST(Masks, SetTextRebuildsOnlyOnChange) {
    TtwFileMaskImpl m("*.txt");
    m.SetText("*.txt");
    EXPECT_TRUE(m.ExtensionOnly());
    // ".txt" is a different mask, even though it is what "*.txt" keeps.
    m.SetText(".txt");
    // Comparing the new text with the kept form ".txt" would find no change here and leave an
    // extension mask behind. The comparison has to use the text that was set.
    EXPECT_FALSE(m.ExtensionOnly());
    EXPECT_EQ(m.RegExprText(), "^\\.txt$");
    EXPECT_EQ(m.GetText(), ".txt");
    // The switch is at its default of true, yet the case is ignored, because this mask is now an
    // expression.
    EXPECT_TRUE(m.Matches(".TXT"));
    EXPECT_FALSE(m.Matches("a.txt"));
    m.SetText("a*");
    EXPECT_EQ(m.RegExprText(), "^a.*$");
    m.SetText("*");
    EXPECT_TRUE(m.MatchAll());
    // Going from "a*" to "*" has to drop the old expression as well as set the match-all flag.
    EXPECT_EQ(m.RegExprText(), "");
    m.SetText("");
    // The match-all flag from the step before must be cleared, or the empty mask would accept "a".
    EXPECT_FALSE(m.Matches("a"));
}

// Blanks and control characters are cut from both ends of a piece, but inner blanks stay. Pieces
// that end up empty are dropped, while order and duplicates are kept. Without delimiters the whole
// text is one piece.
TEST(Masks, SplitTrimmed) {
    struct Row {
        std::string text, delimiters;
        TStringList pieces;
    } rows[] = {
        {"a, b;c", ",;", {"a", "b", "c"}},
        {" *.c , *.h;; readme ;*.c", ",;", {"*.c", "*.h", "readme", "*.c"}},
        {" ;; , ", ",;", {}},
        {"", ";", {}},
        {"a,b;c", ";", {"a,b", "c"}},
        {"\ta b\x01;", ";", {"a b"}},
        {"x", "", {"x"}},
    };
    for (const Row& r : rows) {
        // The list starts filled to show that the result replaces its content, even when the text
        // yields no pieces.
        TStringList list = {"old"};
        SplitTrimmed(list, r.text, r.delimiters);
        EXPECT_EQ(list, r.pieces) << r.text;
    }
}

// A set's text is split at commas and semicolons but joined again with semicolons alone, so the
// text read back can differ from the text given.
TEST_F(MaskFixture, MaskSetText) {
    struct Row {
        std::string text;
        int32_t count;
        std::string joined;
    } rows[] = {
        {" *.c , *.h;; readme ;*.c", 4, "*.c;*.h;readme;*.c"},
        {"*.zvs;*.zvss", 2, "*.zvs;*.zvss"},
        {"", 0, ""},
        {";,; ,", 0, ""},
        {"*.TXT", 1, "*.TXT"},
    };
    for (const Row& r : rows) {
        TtwMaskSet set(r.text);
        EXPECT_EQ(set.Count(), r.count) << r.text;
        EXPECT_EQ(set.GetText(), r.joined) << r.text;
        TStringList pieces;
        SplitTrimmed(pieces, r.joined, ";");
        EXPECT_EQ(set.GetMaskTexts(), pieces) << r.text;
    }
}

// A set matches when one of its masks does: "noext" fails "*.c" but passes "*.*". A set without
// masks matches nothing, not even an empty name.
TEST_F(MaskFixture, MaskSetMatches) {
    struct Row {
        std::string set, name;
        bool match;
    } rows[] = {
        {"*.zip;*.gz;*.tgz", "a.gz", true},
        {"*.zip;*.gz;*.tgz", "a.tar", false},
        {"*.zip;*.gz;*.tgz", "a.GZ", false}, // extension masks: exact case by default
        {"readme, *.md", "README", true},
        {"readme, *.md", "x.md", true},
        {"*.c;*.*", "noext", true},
        {"", "a", false},
        {"", "", false},
        {";;", "a", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TtwMaskSet(r.set).Matches(r.name), r.match) << r.set << " / " << r.name;
}

TEST(Masks, MaskSetEditing) {
    TtwMaskSet set;
    EXPECT_FALSE(set.Matches("a"));
    // AddMask returns the index of the new mask, 0 for the first.
    EXPECT_EQ(set.AddMask(CreateFileMask("*.c")), 0);
    set.AddMaskText("b?");
    EXPECT_EQ(set.Count(), 2);
    EXPECT_EQ(set.GetMask(1).GetText(), "b?");
    EXPECT_TRUE(set.Matches("bx"));
    EXPECT_THROW(set.GetMask(2), std::out_of_range);
    EXPECT_THROW(set.GetMask(-1), std::out_of_range);

    // Texts given as a list are taken as they stand.
    set.SetMaskTexts({" a ", "", "*.h"});
    // The list replaced the two earlier masks, and the empty text counts as a mask.
    EXPECT_EQ(set.Count(), 3);
    // The two semicolons in a row are the empty mask. Parsing this text again would give just "a"
    // and "*.h", so such a set does not survive a round trip through its text.
    EXPECT_EQ(set.GetText(), " a ;;*.h");
    EXPECT_FALSE(set.Matches("a"));
    // The blanks belong to the name to be matched; the letter case does not matter for a plain
    // name.
    EXPECT_TRUE(set.Matches(" A "));
    EXPECT_FALSE(set.Matches(""));

    set.Clear();
    EXPECT_EQ(set.Count(), 0);
    EXPECT_EQ(set.GetText(), "");
}

// A mask that backtracks without end on a long name stops at the match limit.
TEST(Masks, PathologicalMaskStops) {
    TtwFileMaskImpl m("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b");
    // Without an expression there would be no backtracking, and the timing below would prove
    // nothing.
    ASSERT_FALSE(m.RegExprText().empty());
    // The name ends in "c" while the mask demands a final "b", so false is the right answer as
    // well as the one given at the limit. The many ways to spread the stars over 3000 letters make
    // a full search very long.
    std::string name = std::string(3000, 'a') + "bc";
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m.Matches(name));
    // The second call shows that a stopped match does not make the next one slower; both share the
    // three seconds.
    EXPECT_FALSE(m.Matches(name));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The same mask still answers names it can decide quickly.
    EXPECT_TRUE(m.Matches("aaaaaaaaaaaaaab"));
}

// Masks are shared by the loader threads.
TEST(Masks, SharedBetweenThreads) {
    // Set before the threads start, which then just read it. The "a.TXT" check below relies on it.
    CaseSensitiveNames = true;
    const TtwMaskSet set("abc.*;[!x]*.log;*.txt");
    std::vector<std::thread> threads;
    // Threads count failures here, and the one expectation is made after they have ended.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // "abc.tar.gz" and "y.LOG" pass through expressions, "x.log" is shut out by the
                // "[!x]" set, and "a.TXT" fails on the case of its extension. The conditions
                // short-circuit, so a round adds at most one to the count.
                if (!set.Matches("abc.tar.gz") || !set.Matches("y.LOG") || set.Matches("x.log") ||
                    set.Matches("a.TXT"))
                    ++wrong;
            }
        });
    // The threads hold references to the set and the counter, so they must end before the result
    // is read and those locals are destroyed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}
