/*
 * Checks text, path, name and filter helpers, mostly with tables: a row holds an input and its
 * expected results, and a loop compares them, often adding the row's text to the failure message
 * so the row can be found. Narrow strings hold UTF-8 or stray bytes, and wide strings hold UTF-16
 * units. Two tests change program-wide switches and use a fixture that resets them. The problem
 * receiver is shared state as well, and the tests that install one set it back to null before they
 * end.
 */
#include "zvUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

namespace {

// Restores the program-wide switches a test changes.
class SwitchesFixture : public ::testing::Test {
protected:
    // Runs after each test of the fixture, even when a fatal assertion has left the body early.
    // Without it the case test would leave CaseSensitiveNames false for later tests in the same
    // process. The values must equal the program's defaults.
    void TearDown() override {
        CaseSensitiveNames = true;
        NoCommaInRules = false;
    }
};

} // namespace

// The rows fix at most two decimals with trailing zeros dropped: 1000 / 1024 = 0.977 reads 0.98,
// and 1023 / 1024 = 0.999 rounds to 1. A value moves to the next unit at 1000 rather than 1024, so
// the number stays within three digits below the largest unit.
TEST(Utils, FormatByteSize) {
    const double TB = 1024.0 * 1024 * 1024 * 1024;
    struct Row {
        double size;
        const char* text;
    } rows[] = {
        {0, "0 bytes"},
        {1, "1 bytes"},
        {512, "512 bytes"},
        {999, "999 bytes"},
        {1000, "0.98 KB"},
        {1023, "1 KB"},
        {1536, "1.5 KB"},
        {1048576, "1 MB"},
        {1234567, "1.18 MB"},
        {1.5 * 1024 * 1024 * 1024, "1.5 GB"},
        {10 * TB, "10 TB"},
        // Would print as "1e+03 KB" if it stayed in its unit.
        {1023999, "0.98 MB"},
        // Beyond the largest unit: whole terabytes, no exponent.
        {1024 * TB, "1024 TB"},
        {5000 * TB, "5000 TB"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FormatByteSize(r.size), r.text) << r.size;
}

// Digits of either case are read into 32 bits and then taken as signed, which is why ffffffff
// gives -1. Empty text counts as 0 and is not an error.
TEST(Utils, HexToInt) {
    struct Row {
        const char* text;
        int32_t value;
    } rows[] = {
        {"1f", 31},
        {"1F", 31},
        {"0", 0},
        {"", 0},
        {"7fffffff", 0x7fffffff},
        {"ffffffff", -1},
        // No overflow check: the high digits fall off.
        {"123456789", 0x23456789},
    };
    for (const Row& r : rows)
        EXPECT_EQ(HexToInt(r.text), r.value) << r.text;

    // Parsing is strict: no prefix, sign, surrounding blank or trailing line end is skipped, even
    // where the rest is a valid number.
    for (const char* bad : {"0x1f", "g", " 1", "1 ", "-1", "1f\n"}) {
        try {
            // Reaching the next line means nothing was thrown. ADD_FAILURE is not fatal, so the
            // remaining bad texts are still tried.
            HexToInt(bad);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const EConvertError& e) {
            // The message quotes the input unchanged, blanks included.
            EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid hexadecimal value");
        }
    }
}

TEST(Utils, WideToUtf8) {
    struct Row {
        // Strings rather than char pointers, because one row contains a NUL, which would end a C
        // string.
        std::u16string wide;
        std::string utf8;
    } rows[] = {
        {u"", ""},
        {u"plain ASCII", "plain ASCII"},
        {std::u16string(1, u'\0'), std::string(1, '\0')},
        {u"\u007F\u0080", "\x7F\xC2\x80"},              // last 1-byte, first 2-byte
        {u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},           // 2-byte
        {u"\u0800\u20AC\uFFFF", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"}, // 3-byte
        {u"\U00010000", "\xF0\x90\x80\x80"},             // first surrogate pair
        {u"\U0001F600x", "\xF0\x9F\x98\x80x"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},             // last code point
        // Lone surrogates have no UTF-8 form: each reads as U+FFFD.
        {u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},          // high, then no low
        {u"a\xDC00", "a\xEF\xBF\xBD"},                   // low alone
        {u"\xD83D", "\xEF\xBF\xBD"},                     // high at the end
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // pair in the wrong order
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.utf8);
        EXPECT_EQ(WideToUtf8(r.wide), r.utf8);
        // The conversion is repeated one code point at a time and must agree with the whole-string
        // call. The leading "<" shows that AppendUtf8 adds to the text already there.
        std::string appended = "<";
        // There is no step in the loop header because NextWideCodePoint moves i itself: by two
        // units for a surrogate pair, by one otherwise. For U+1F600 followed by x, i goes 0, 2, 3.
        for (size_t i = 0; i < r.wide.size();)
            AppendUtf8(appended, NextWideCodePoint(r.wide, i));
        EXPECT_EQ(appended, "<" + r.utf8);
    }
}

// After a failed decode, reading resumes at the next byte, so the count of U+FFFD follows the
// bytes: ED A0 80 gives three, because A0 and 80 cannot start a sequence either.
TEST(Utils, Utf8ToWide) {
    struct Row {
        std::string utf8;
        std::u16string wide;
    } rows[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        // Each malformed sequence becomes one U+FFFD and reading goes on.
        {"a\xFF" "b", u"a\uFFFD" "b"},                 // no lead byte
        {"\xC3", u"\uFFFD"},                           // cut short
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.utf8);
        EXPECT_EQ(Utf8ToWide(r.utf8), r.wide);
    }
    // DecodeUtf8 returns the number of bytes used, with 0 for anything malformed: a stray
    // continuation byte, a cut or overlong sequence, an encoded surrogate, a value above U+10FFFF
    // or a five-byte form.
    struct Sequence {
        std::string bytes;
        size_t length;
        char32_t cp;
    } sequences[] = {
        {"A", 1, U'A'},           {"\xC3\xA9", 2, U'\u00E9'},  {"\xE2\x82\xAC", 3, U'\u20AC'},
        {"\xF0\x9F\x98\x80", 4, U'\U0001F600'}, {"\x80", 0, 0}, {"\xC3", 0, 0},
        {"\xC3(", 0, 0},          {"\xC0\xAF", 0, 0},           {"\xED\xA0\x80", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0}, {"\xF8\x88\x80\x80\x80", 0, 0},
    };
    for (const Sequence& q : sequences) {
        SCOPED_TRACE(q.bytes);
        char32_t cp = 0;
        EXPECT_EQ(DecodeUtf8(q.bytes, 0, cp), q.length);
        // The code point is compared only on success; what cp holds after a failure is left open.
        if (q.length) {
            EXPECT_EQ(cp, q.cp);
        }
    }
    // Every valid code point survives the round trip.
    for (char32_t c : {0x41u, 0x7FFu, 0xD7FFu, 0xE000u, 0xFFFDu, 0x10000u, 0x10FFFFu}) {
        std::string bytes;
        AppendUtf8(bytes, c);
        const std::u16string wide = Utf8ToWide(bytes);
        // i must end at the size of the wide text, which proves that exactly one code point was
        // produced: one unit for U+FFFD, two for U+10000. The values 0xD7FF and 0xE000 sit on
        // either side of the surrogate range.
        size_t i = 0;
        EXPECT_EQ(NextWideCodePoint(wide, i), c);
        EXPECT_EQ(i, wide.size());
        EXPECT_EQ(WideToUtf8(wide), bytes);
    }
}

// HTML collapses runs of blanks, so the full form turns a blank into &nbsp; when another follows
// and leaves the last one plain: three blanks become two &nbsp; and one blank. The minimal form
// changes only & and <. Text that is already escaped gets escaped again.
TEST(Utils, HtmlEscape) {
    struct Row {
        std::u16string in, full, minimal;
    } rows[] = {
        {u"a  b", u"a&nbsp; b", u"a  b"},
        {u"a   b", u"a&nbsp;&nbsp; b", u"a   b"},
        {u"a b", u"a b", u"a b"},
        {u"  ", u"&nbsp; ", u"  "},
        {u"x&<y>", u"x&amp;&lt;y&gt;", u"x&amp;&lt;y>"},
        {u"\"q\" &amp;", u"&quot;q&quot; &amp;amp;", u"\"q\" &amp;amp;"},
        {u"", u"", u""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(HtmlEscape(r.in), r.full);
        EXPECT_EQ(HtmlEscapeMinimal(r.in), r.minimal);
    }
}

// Line breaks, tabs and carriage returns get short escapes, and other rejected characters are
// written as \x with two hex digits for each of their bytes, so the two-byte control C2 9B yields
// two escapes. Leaving backslashes alone is what lets a second pass change nothing.
TEST(Utils, EscapeShownTextKeepsANameOnOneVisibleLine) {
    struct Row {
        std::string in, shown, shownKeepingTab;
    } rows[] = {
        {"plain name.txt", "plain name.txt", "plain name.txt"},
        {"line\nbreak", "line\\nbreak", "line\\nbreak"},
        {"cr\rhere", "cr\\rhere", "cr\\rhere"},
        {"tab\there", "tab\\there", "tab\there"},
        {"\x1b[31mred", "\\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
        {"bell\a del\x7f", "bell\\x07 del\\x7f", "bell\\x07 del\\x7f"},
        // Bytes that are not UTF-8 are shown one by one.
        {"bad\xff.txt", "bad\\xff.txt", "bad\\xff.txt"},
        {"cut\xc3", "cut\\xc3", "cut\\xc3"},
        {"overlong\xc0\xaf", "overlong\\xc0\\xaf", "overlong\\xc0\\xaf"},
        // C1 controls (here CSI) and the Unicode line separator.
        {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J", "csi\\xc2\\x9b2J"},
        {"ls\xe2\x80\xa8x", "ls\\xe2\\x80\\xa8x", "ls\\xe2\\x80\\xa8x"},
        // Well-formed UTF-8 stays, a backslash too.
        {"caf\xc3\xa9 \xf0\x9f\x98\x80 C:\\dir", "caf\xc3\xa9 \xf0\x9f\x98\x80 C:\\dir",
         "caf\xc3\xa9 \xf0\x9f\x98\x80 C:\\dir"},
        {"", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shown);
        EXPECT_EQ(EscapeShownText(r.in), r.shown);
        // The flag spares the tab alone; line breaks and other controls are still escaped.
        EXPECT_EQ(EscapeShownText(r.in, true), r.shownKeepingTab);
        // Escaping what was escaped changes nothing.
        EXPECT_EQ(EscapeShownText(r.shown), r.shown);
        // The second pass needs the same flag, otherwise the kept tab would turn into \t.
        EXPECT_EQ(EscapeShownText(r.shownKeepingTab, true), r.shownKeepingTab);
    }
}

// Showing bad bytes by value keeps FF and FE distinct, where a common replacement character would
// merge them.
TEST(Utils, EscapeShownTextKeepsDifferentNamesApart) {
    // Names in other encodings, and names that differ only in control characters.
    const std::vector<std::string> names = {"\xe9t\xe9.txt", "\xe8t\xe8.txt", "\xff", "\xfe",
                                            "\xff\xfe", "\xc3",   "\x01",           "\x02",
                                            "a\nb",        "a\rb",     "a\r\nb",          "a\tb"};
    std::set<std::string> shown;
    for (const std::string& name : names) {
        const std::string s = EscapeShownText(name);
        // The explicit length 6 is needed because the list starts with NUL; without it the set
        // would be empty and the check would pass for any text.
        EXPECT_EQ(s.find_first_of(std::string("\0\r\n\t\x1b\x7f", 6)), std::string::npos) << s;
        // insert reports false when the text is already in the set, meaning that an earlier name
        // was shown the same way.
        EXPECT_TRUE(shown.insert(s).second) << s << " stands for two names";
    }
}

// The escaping, done step by step as replacements, gives the same text for
// any mix of the characters that matter.
TEST(Utils, HtmlEscapeAgreesWithStepwiseReplacement) {
    // A fixed seed gives the same 500 texts on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Six characters, matching the % 6 below; index 6 would be the terminating NUL. Adding a
    // character means changing both.
    const char16_t alphabet[] = u"a &<>\"";
    for (int n = 0; n < 500; ++n) {
        std::u16string s;
        // The length is drawn once, from 0 to 19, so empty texts can occur too.
        for (int k = rng() % 20; k > 0; --k)
            s += alphabet[rng() % 6];
        std::u16string ref = s;
        // The ampersand has to go first, or the one in a fresh &lt; would be escaped again into
        // &amp;lt;.
        WideReplaceAll(u"&", u"&amp;", ref);
        // The replacement ends in a blank that can pair with the next one, so runs depend on
        // repeated searching: three blanks become &nbsp; and two blanks, then two &nbsp; and one
        // blank.
        WideReplaceAll(u"  ", u"&nbsp; ", ref);
        WideReplaceAll(u"<", u"&lt;", ref);
        WideReplaceAll(u">", u"&gt;", ref);
        WideReplaceAll(u"\"", u"&quot;", ref);
        EXPECT_EQ(HtmlEscape(s), ref);
    }
}

// Searching is repeated until no match is left: with aa to a, aaaa becomes aaa, aa, a. When the
// replacement contains the searched text, a single pass is made and inserted text is not searched,
// so aba becomes aabaa.
TEST(Utils, WideReplaceAll) {
    struct Row {
        std::u16string find, replace, text, result;
    } rows[] = {
        {u"aa", u"a", u"aaaa", u"a"},   // searched again from the start
        {u"ab", u"b", u"aab", u"b"},    // the replacement forms a new match before it
        {u"ba", u"ab", u"bba", u"abb"}, // a new match starting left of the replacement
        {u"x", u"y", u"", u""},
        {u"", u"x", u"abc", u"abc"},                // nothing to find
        {u"&", u"&amp;", u"a&b&", u"a&amp;b&amp;"}, // would never end when searched again
        {u"a", u"aa", u"aba", u"aabaa"},
    };
    // Rows are copied because WideReplaceAll edits its last argument in place.
    for (Row r : rows) {
        WideReplaceAll(r.find, r.replace, r.text);
        EXPECT_EQ(r.text, r.result);
    }
}

// Escaping doubles each ampersand and unescaping halves pairs, so the two undo each other on these
// rows.
TEST(Utils, Ampersands) {
    struct Row {
        const char* plain;
        const char* escaped;
    } rows[] = {
        {"", ""}, {"a", "a"}, {"&", "&&"}, {"a&b", "a&&b"}, {"&&", "&&&&"}, {"R&D & co", "R&&D && co"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(EscapeAmpersands(r.plain), r.escaped);
        EXPECT_EQ(UnescapeAmpersands(r.escaped), r.plain);
    }
    // An odd run pairs from the end: the first "&" is left alone.
    EXPECT_EQ(UnescapeAmpersands("&&&"), "&&");
    EXPECT_EQ(UnescapeAmpersands("x&&&y"), "x&&y");
}

// Adding does nothing when a "/" already ends the path, and leaves an empty path empty, since a
// separator there would make it the root. Stripping removes one separator at most.
TEST(Utils, TrailingSeparators) {
    struct Row {
        const char* path;
        const char* added;
        const char* stripped;
    } rows[] = {
        {"", "", ""},
        {"/", "/", "/"}, // the root keeps its separator
        {"a", "a/", "a"},
        {"a/", "a/", "a"},
        {"/home/a/", "/home/a/", "/home/a"},
        {"/home/a//", "/home/a//", "/home/a/"}, // one separator only
        {"a\\", "a\\/", "a\\"},                 // "\" is part of the name
        {"ftp://h/", "ftp://h/", "ftp://h"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(AddTrailingSlash(r.path), r.added) << r.path;
        // Despite its name this call must give the same result as AddTrailingSlash, with "/" as
        // the separator.
        EXPECT_EQ(AddTrailingBackslash(r.path), r.added) << r.path;
        EXPECT_EQ(StripTrailingSeparator(r.path), r.stripped) << r.path;
    }
}

// An FTP path needs "ftp:", in either case as tested, followed by a separator; "ftp:x" does not
// qualify. The separator after the colon sets the direction for the rest: FTP:\\h/x becomes
// FTP:\\h\x. Local paths are left unchanged.
TEST(Utils, UnifyPathSeparatorsAndFTPPaths) {
    struct Row {
        const char* path;
        const char* unified;
        bool ftp;
    } rows[] = {
        {"a/b\\c", "a/b\\c", false}, // local: "\" is a name character
        {"/home/x\\y", "/home/x\\y", false},
        {"ftp://h\\d\\e", "ftp://h/d/e", true},
        {"FTP:\\\\h/x", "FTP:\\\\h\\x", true},
        {"ftp", "ftp", false},
        {"ftpdata/x\\y", "ftpdata/x\\y", false},
        {"ftp:x", "ftp:x", false},
        {"ft", "ft", false},
        {"/ftp/x", "/ftp/x", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(UnifyPathSeparators(r.path), r.unified) << r.path;
        EXPECT_EQ(IsFTPPath(r.path), r.ftp) << r.path;
    }
}

// Name and path with separator add up to the whole input. The form without separator drops both
// slashes of a//b, unlike StripTrailingSeparator, and gives an empty text for /x as well as for
// x.txt, so it cannot tell the root from no folder.
TEST(Utils, PathParts) {
    struct Row {
        const char* path;
        const char* name;
        const char* withSep;
        const char* withoutSep;
    } rows[] = {
        {"/home/a/x.txt", "x.txt", "/home/a/", "/home/a"},
        {"x.txt", "x.txt", "", ""},
        {"/x", "x", "/", ""},
        {"a//b", "b", "a//", "a"},
        {"a/", "", "a/", "a"},
        {"a\\b:c", "a\\b:c", "", ""}, // "\" and ":" are name characters
        {"ftp://h/d/f", "f", "ftp://h/d/", "ftp://h/d"},
        {"", "", "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ExtractNameAfterSeparator(r.path), r.name) << r.path;
        EXPECT_EQ(ExtractPathWithSeparator(r.path), r.withSep) << r.path;
        EXPECT_EQ(ExtractPathWithoutSeparator(r.path), r.withoutSep) << r.path;
    }
}

// Leading separators are skipped and one separator after the element is consumed: //a//b yields a
// and leaves /b, whose slash is skipped by the next call.
TEST(Utils, ExtractFirstPathElement) {
    struct Row {
        const char* path;
        const char* element;
        const char* rest;
    } rows[] = {
        {"/src/lib/x.txt", "src", "lib/x.txt"},
        {"src/lib", "src", "lib"},
        {"src", "src", ""},
        {"//a//b", "a", "/b"},
        {"a\\b/c", "a\\b", "c"},
        {"/", "", ""},
        {"", "", ""},
    };
    for (const Row& r : rows) {
        std::string path = r.path;
        // A stale value shows that the element is overwritten even when there is none to extract.
        std::string element = "stale";
        ExtractFirstPathElement(path, element);
        EXPECT_EQ(element, r.element) << r.path;
        EXPECT_EQ(path, r.rest) << r.path;
    }
    // Walking a path element by element.
    std::string path = "/a//b/c/", element;
    std::vector<std::string> parts;
    // Each call shortens path, which ends the loop: /a//b/c/ leaves /b/c/, then c/, then nothing.
    // The trailing slash adds no empty part.
    while (!path.empty()) {
        ExtractFirstPathElement(path, element);
        parts.push_back(element);
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SwitchesFixture, CompareFileNamesFollowsCaseSwitch) {
    EXPECT_TRUE(CaseSensitiveNames); // Linux names are case-sensitive
    // Only the sign of a comparison counts, not its size, so results are reduced to -1, 0 or 1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    struct Row {
        std::string a, b;
        int sensitive, insensitive;
    } rows[] = {
        {"a", "a", 0, 0},
        {"a", "A", 1, 0},
        {"Readme.TXT", "readme.txt", -1, 0},
        {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},
        {"b", "A", 1, 1},
        {"", "", 0, 0},
        {"\xff", "\xfe", 1, 1}, // bytes that are not UTF-8 still compare
        {"\xff", "a", 1, 1},
        // A stray byte orders after every character once letters are folded.
        {"a\xc3", "a\xc3\xa9", -1, 1},
    };
    for (const Row& r : rows) {
        CaseSensitiveNames = true;
        EXPECT_EQ(sign(CompareFileNames(r.a, r.b)), r.sensitive) << r.a << " " << r.b;
        // Swapping the arguments must flip the sign, which a consistent sort order requires.
        EXPECT_EQ(sign(CompareFileNames(r.b, r.a)), -r.sensitive) << r.a << " " << r.b;
        CaseSensitiveNames = false;
        EXPECT_EQ(sign(CompareFileNames(r.a, r.b)), r.insensitive) << r.a << " " << r.b;
        // With the switch off, file names must order just as CompareTextIgnoreCase orders them.
        EXPECT_EQ(sign(CompareTextIgnoreCase(r.a, r.b)), r.insensitive) << r.a << " " << r.b;
    }
}

// Returns the text after the parameter, with its leading blank kept. Characters up to the space
// count as blanks. Quotes are dropped and may open in mid-parameter, so a"b c"d gives ab cd; an
// unclosed one runs to the end. Empty quoted pairs are skipped, so they yield no empty parameter.
TEST(Utils, ExtractCommandLineParam) {
    struct Row {
        std::string text, param, rest;
    } rows[] = {
        {"  a b", "a", " b"},
        {"\"x y\" z", "x y", " z"},
        {"\"\" \"\"  a", "a", ""},
        {"a\"b c\"d e", "ab cd", " e"},
        {"\"open x", "open x", ""},
        {"\t\x01\x20-fname Title", "-fname", " Title"},
        {"", "", ""},
        {"   ", "", ""},
        {std::string("a\0b c", 5), "a", ""}, // the text ends at a NUL
        {"\xc3\xa9t\xc3\xa9 x", "\xc3\xa9t\xc3\xa9", " x"},
    };
    for (const Row& r : rows) {
        std::string param = "stale";
        EXPECT_EQ(ExtractCommandLineParam(r.text, param), r.rest) << r.text;
        EXPECT_EQ(param, r.param) << r.text;
    }
}

TEST(Utils, ExtractCommandLineParamCutsLongParameters) {
    std::string param;
    // Characters beyond the limit are not lost: they stay at the front of the rest, for the next
    // call to read.
    std::string rest = ExtractCommandLineParam(std::string(5000, 'x') + " y", param);
    EXPECT_EQ(param, std::string(MaxCommandLineParam, 'x'));
    EXPECT_EQ(rest, std::string(5000 - MaxCommandLineParam, 'x') + " y");

    // A quoted run cut at the limit goes on as a quoted run: its blanks stay.
    std::string body;
    // Builds 5000 characters. The second call below must take the whole remainder, so the test
    // needs a MaxCommandLineParam of at least 2500.
    for (int i = 0; i < 1000; ++i)
        body += "ab d ";
    rest = ExtractCommandLineParam("\"" + body + "\" next", param);
    EXPECT_EQ(param, body.substr(0, MaxCommandLineParam));
    rest = ExtractCommandLineParam(rest, param);
    EXPECT_EQ(param, body.substr(MaxCommandLineParam));
    EXPECT_EQ(ExtractCommandLineParam(rest, param), "");
    EXPECT_EQ(param, "next");
}

// Trimming removes control characters as well as spaces, and joining puts one blank between the
// trimmed parts.
TEST(Utils, NameLists) {
    EXPECT_EQ(TrimBlanks(" \t a b \x01"), "a b");
    EXPECT_EQ(TrimBlanks("\xc3\xa9"), "\xc3\xa9"); // bytes above 127 are not blanks
    EXPECT_EQ(JoinTrimmedStrings({" a ", "b\t", "  c"}), "a b c");
    EXPECT_EQ(JoinTrimmedStrings({}), "");

    // ParseNameList appends to what is there. Blanks, commas and semicolons separate names, empty
    // ones are skipped, and names already listed are dropped regardless of case: A repeats a, and
    // D repeats the initial d.
    TStringList list = {"d"};
    ParseNameList("a b,c;;A  D,e", list);
    EXPECT_EQ(list, (TStringList{"d", "a", "b", "c", "e"}));
}

// A leading "-" excludes and a trailing "/" or "\" marks a folder; both marks are removed, so
// -tmp/ puts tmp in the excluded folders. A repeated file to include is dropped regardless of
// case, while -a;-a and b/;b/ are kept twice.
TEST_F(SwitchesFixture, ParseFilterText) {
    struct Row {
        bool noComma;
        const char* text;
        TStringList incFiles, excFiles, excFolders, incFolders;
    } rows[] = {
        {false, "*.c,-*.o;obj\\;-tmp/", {"*.c"}, {"*.o"}, {"tmp"}, {"obj"}},
        {false, " *.c ; ;, *.C ;*.h", {"*.c", "*.h"}, {}, {}, {}},
        {false, "-a;-a;b/;b/", {}, {"a", "a"}, {}, {"b", "b"}},
        {false, "", {}, {}, {}, {}},
        {true, "a,b;c", {"a,b", "c"}, {}, {}, {}},
        {false, "a,b;c", {"a", "b", "c"}, {}, {}, {}},
    };
    for (const Row& r : rows) {
        NoCommaInRules = r.noComma;
        // The old entries must vanish: the four lists are replaced, whereas ParseNameList adds to
        // its list.
        TStringList inc = {"old"}, exc = {"old"}, excF = {"old"}, incF = {"old"};
        ParseFilterText(r.text, inc, exc, excF, incF);
        EXPECT_EQ(inc, r.incFiles) << r.text;
        EXPECT_EQ(exc, r.excFiles) << r.text;
        EXPECT_EQ(excF, r.excFolders) << r.text;
        EXPECT_EQ(incF, r.incFolders) << r.text;
    }
}

// The backquote and the opening brace are the direct neighbours of a and z, so they catch a range
// check that is off by one.
TEST(Utils, UpCaseAsciiChar) {
    struct Row {
        char16_t in, out;
    } rows[] = {{u'a', u'A'}, {u'z', u'Z'}, {u'A', u'A'}, {u'`', u'`'}, {u'{', u'{'}, {u'é', u'é'}, {0, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(UpCaseAsciiChar(r.in), r.out);
}

// Among equal items the first index is returned, so 3 gives 1. For a missing key the index is
// where it can be inserted in order: 4 gives 4, and 9 gives 5, the size of the list.
TEST(Utils, BinarySearchList) {
    const std::vector<int> list = {1, 3, 3, 3, 5};
    // The item comes first and the key second; a negative result means the item lies before the
    // key.
    auto cmp = [](int item, int key) { return item < key ? -1 : item > key ? 1 : 0; };
    struct Row {
        int key;
        bool found;
        int32_t index;
    } rows[] = {{0, false, 0}, {1, true, 0}, {2, false, 1}, {3, true, 1},
                {4, false, 4}, {5, true, 4}, {9, false, 5}};
    for (const Row& r : rows) {
        int32_t index = -1;
        EXPECT_EQ(BinarySearchList(list, cmp, r.key, index), r.found) << r.key;
        EXPECT_EQ(index, r.index) << r.key;
    }
    // Starts at -1 to show that the index is also set when the list is empty.
    int32_t index = -1;
    EXPECT_FALSE(BinarySearchList(std::vector<int>{}, cmp, 1, index));
    EXPECT_EQ(index, 0);
}

TEST(Utils, BitsAndSwaps) {
    EXPECT_TRUE(HasAnyFlag(0b0110u, 0b0100u));
    EXPECT_FALSE(HasAnyFlag(0b0110u, 0b1001u));
    uint16_t flags = 0b0001;
    // The type is spelled out because the literals are int while flags is uint16_t.
    SetFlagBits<uint16_t>(flags, 0b0110, true);
    EXPECT_EQ(flags, 0b0111);
    SetFlagBits<uint16_t>(flags, 0b0011, false);
    EXPECT_EQ(flags, 0b0100);

    // Byte 0 is the lowest. Indexes outside 0 to 3 must give 0; shifting a 32-bit value by 32 or
    // by a negative count would be undefined in C++.
    const int bytes[][2] = {{0, 0x44}, {1, 0x33}, {2, 0x22}, {3, 0x11}, {4, 0}, {-1, 0}};
    for (const auto& b : bytes)
        EXPECT_EQ(GetByteOfWord(0x11223344u, b[0]), b[1]) << b[0];

    std::string s1 = "left", s2 = "right";
    SwapStrings(s1, s2);
    EXPECT_EQ(s1 + s2, "rightleft");
    int64_t a = 1, b = -2;
    SwapInt64s(a, b);
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, 1);
}

TEST(Utils, ReportOperationProblemReachesTheRunningOperation) {
    ReportOperationProblem("nobody listens"); // no operation: nothing happens
    std::vector<std::string> got;
    SetOperationProblemReceiver([&](const std::string& t) { got.push_back(t); });
    ReportOperationProblem("Error copying a: denied");
    // The receiver holds a reference to the local got, so it has to be removed before the test
    // returns.
    SetOperationProblemReceiver(nullptr);
    ReportOperationProblem("after the end");
    EXPECT_EQ(got, (TStringList{"Error copying a: denied"}));
}

// Operation threads report while the main thread installs and removes the
// receiver; no call may reach a receiver after it was swapped out and freed.
TEST(Utils, ReportOperationProblemFromThreads) {
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The reporters start before the first receiver is installed, so their calls can overlap the
    // swaps below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (!stop)
                ReportOperationProblem("p");
        });
    for (int i = 0; i < 2000; ++i) {
        // Captured so that the receiver owns heap memory, which can be freed once it is removed; a
        // late call into it would then touch freed memory.
        auto counter = std::make_shared<int>(0);
        SetOperationProblemReceiver([counter, &calls](const std::string&) { ++calls; });
        SetOperationProblemReceiver(nullptr);
    }
    // Must be set before joining, since the reporters loop until they see it. Joining also keeps
    // calls and stop alive for as long as the threads use them.
    stop = true;
    for (auto& t : threads)
        t.join();
    // The count depends on scheduling and may be zero, so it is not compared; what counts is
    // getting here without a crash or a hang.
    SUCCEED() << calls.load();
}
