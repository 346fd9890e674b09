#include "zvParse.h"
#include "zvUnicodeCodePage.h"

#include <gtest/gtest.h>

TEST(WideToCodePage, ConvertsAndReplacesWhatThePageLacks) {
    struct Row {
        std::u16string text;
        int32_t codePage;
        std::string bytes;
    } rows[] = {
        {u"", 1252, ""},
        {u"abc", 1252, "abc"},
        {u"\u00E9\u20AC", 1252, "\xE9\x80"},
        {u"\u00E9", 437, "\x82"},
        // 0 and 1 stand for the ANSI and OEM pages (1252 and 437 by default).
        {u"\u00E9", 0, "\xE9"},
        {u"\u00E9", 1, "\x82"},
        {u"a\u65E5\u672Cb", 1252, "a??b"},
        {u"\u0416", 1252, "?"},
        {u"\u0416", 1251, "\xC6"},
        // A character outside the basic plane is one character to replace.
        {u"x\U0001F600y", 1252, "x?y"},
        {u"\u65E5", 932, "\x93\xFA"},
        {u"\U0001F600", 65001, "\xF0\x9F\x98\x80"},
        {std::u16string(u"n\0l", 3), 1252, std::string("n\0l", 3)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(WideToCodePage(row.text, row.codePage), row.bytes) << row.codePage;
}

TEST(WideToCodePage, UnknownCodePageRaises) {
    EXPECT_THROW(WideToCodePage(u"abc", 12345), EZVException);
}
