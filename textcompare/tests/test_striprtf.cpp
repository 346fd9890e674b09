/*
 * Checks StripRTF by running RTF strings through in-memory streams and comparing the bytes that
 * come out. A table covers groups, escapes, wrapping widths and broken input, and separate tests
 * cover very deep or long input and bad hex escapes. Every test goes through Strip, so none
 * touches the disk.
 */
#include "textStripRTF.h"
#include "zvExceptions.h"
#include "zvMemoryStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Strip(const std::string& rtf, int32_t width = 0) {
    TMemoryStream in(rtf), out;
    // Width 0 is what the cases without wrapping pass; with width 8, "aaa bbb ccc" breaks after
    // the second blank, as "aaa bbb " is eight characters.
    StripRTF(in, out, width);
    return out.Bytes();
}

TEST(StripRTF, TextOfTheDocument) {
    struct Case {
        const char* name;
        std::string rtf;
        int32_t width;
        std::string text;
    } cases[] = {
        {"paragraphs", "{\\rtf1 Hello\\par World}", 0, "Hello\r\nWorld\r\n"},
        {"starred and font table groups", "{\\rtf1{\\*\\generator x}{\\fonttbl{\\f0 Arial;}}Text}", 0,
         "Text\r\n"},
        {"info and colours", "{\\rtf1{\\info{\\title T}{\\author A}}{\\colortbl;\\red255;}Body\\par}", 0,
         "Body\r\n"},
        {"hex escape", "{\\rtf1 caf\\'e9}", 0, "caf\xE9\r\n"},
        {"tab, quotes and escaped symbols", "{\\rtf1 a\\tab\\ldblquote b\\rdblquote \\{\\}\\\\}", 0,
         "a\t\"b\"{}\\\r\n"},
        {"one space after a word is eaten", "{\\rtf1\\b bold\\b0  plain}", 0, "bold plain\r\n"},
        {"line ends in the source are not text", "{\\rtf1 one\r\ntwo}", 0, "onetwo\r\n"},
        {"control line end", "{\\rtf1 one\\\ntwo}", 0, "one\r\ntwo\r\n"},
        {"text before the first group", "lead \\par in\n{\\rtf1 x}", 0, "lead \\par in\nx\r\n"},
        {"wrapped at a blank", "{\\rtf1 aaa bbb ccc}", 8, "aaa bbb \r\nccc\r\n"},
        {"a word longer than the width", "{\\rtf1 abcdefghij}", 4, "abcdefghij\r\n"},
        {"the text goes on after a long word", "{\\rtf1 abcdefghij k}", 4, "abcdefghij \r\nk\r\n"},
        {"binary data skipped", "{\\rtf1 a\\bin3 xyzb}", 0, "ab\r\n"},
        {"negative binary count skips nothing", "{\\rtf1 a\\bin-5 b}", 0, "ab\r\n"},
        {"huge binary count ends at the end", "{\\rtf1 a\\bin99999999999999999999999 bcd}", 0, "a\r\n"},
        {"unbalanced closing braces keep their place", "{\\rtf1 a}}}b", 0, "a}}b"},
        {"unclosed groups", "{\\rtf1{{{ a", 0, " a\r\n"},
        {"long control word", "{\\rtf1 \\" + std::string(5000, 'q') + "12 x}", 0, "x\r\n"},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        // Names the failing row, since the expectation below is shared by the whole table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Strip(c.rtf, c.width), c.text);
    }
}

TEST(StripRTF, DeepAndLongInputStaysBounded) {
    // Far more groups than are tracked: still read to the end, the text kept.
    std::string deep = "{\\rtf1 ";
    // Three million groups are opened, but the same number of closing braces only balances those,
    // so the starred group is closed by the first one and "x" still lies inside the outer group.
    deep += std::string(3000000, '{') + "{\\*" + std::string(3000000, '}') + "x";
    const std::string text = Strip(deep);
    // Checked first because substr with size() - 3 would wrap round on a shorter text.
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), "x\r\n");

    // A line longer than the line buffer is written in pieces, nothing lost.
    const std::string longText(10000, 'a');
    EXPECT_EQ(Strip("{\\rtf1 " + longText + "}"), longText + "\r\n");
}

TEST(StripRTF, ABadHexEscapeIsNotConvertible) {
    // The inputs are two characters that are not hex digits, an end after one digit, and an end
    // right after the quote.
    for (const char* rtf : {"{\\rtf1 \\'zz}", "{\\rtf1 \\'4", "{\\rtf1 \\'"}) {
        SCOPED_TRACE(rtf);
        EXPECT_THROW(Strip(rtf), EZVException);
    }
}

} // namespace
