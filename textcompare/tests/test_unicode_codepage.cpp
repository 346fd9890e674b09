#include "zvParse.h"
#include "zvTestCodePage.h"
#include "zvTestEnv.h"
#include "zvUnicodeCodePage.h"

#include <gtest/gtest.h>

#include <optional>

TEST(LocaleCodePage, TheLocaleChoosesTheCodePage) {
    struct Row {
        const char* LcAll;
        const char* LcCtype;
        const char* Lang;
        int32_t CodePage;
    } rows[] = {
        // No choice made: UTF-8, which holds ASCII.
        {nullptr, nullptr, nullptr, 65001},
        {nullptr, nullptr, "C", 65001},
        {nullptr, nullptr, "POSIX", 65001},
        {"", "", "", 65001},
        {nullptr, nullptr, "C.UTF-8", 65001},
        {nullptr, nullptr, "en_US.UTF-8", 65001},
        {nullptr, nullptr, "en_US.utf8", 65001},
        // Other character sets by their Windows numbers, also where the
        // locale is not installed.
        {nullptr, nullptr, "de_DE.ISO-8859-1", 28591},
        {nullptr, nullptr, "de_DE.ISO-8859-15@euro", 28605},
        {nullptr, nullptr, "ru_RU.KOI8-R", 20866},
        {nullptr, nullptr, "ru_RU.CP1251", 1251},
        {nullptr, nullptr, "ja_JP.eucJP", 20932},
        {nullptr, nullptr, "ja_JP.SJIS", 932},
        // A set without a Windows number, a name without a set.
        {nullptr, nullptr, "zh_TW.EUC-TW", 65001},
        {nullptr, nullptr, "xx_YY", 65001},
        // LC_ALL before LC_CTYPE before LANG; an empty one is not set.
        {"C", nullptr, "de_DE.ISO-8859-1", 65001},
        {nullptr, "ru_RU.KOI8-R", "en_US.UTF-8", 20866},
        {"", "", "ru_RU.KOI8-R", 20866},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.LcAll ? row.LcAll : "-") + " " + (row.LcCtype ? row.LcCtype : "-") +
                     " " + (row.Lang ? row.Lang : "-"));
        TEnvOverride lcAll("LC_ALL", row.LcAll), lcCtype("LC_CTYPE", row.LcCtype), lang("LANG", row.Lang);
        const int32_t codePage = LocaleCodePage();
        EXPECT_EQ(codePage, row.CodePage);
        // The number found opens the converter it names.
        EXPECT_TRUE(IsCodePageAvailable(codePage));
    }
}

TEST(LocaleCodePage, CodePageZeroIsTheLocalesUnlessSet) {
    std::optional<TScopedAnsiCodePage> ansi;
    {
        TEnvOverride latin1("LC_ALL", "de_DE.ISO-8859-1");
        ansi.emplace(LocaleCodePage());
    }
    EXPECT_EQ(ResolveCodePage(0), 28591);
    EXPECT_EQ(WideToCodePage(u"S\u00F6kmen", 0), "S\xF6kmen");
    ansi.reset();
    {
        TEnvOverride plain("LC_ALL", "C");
        ansi.emplace(LocaleCodePage());
    }
    EXPECT_EQ(ResolveCodePage(0), 65001);
    EXPECT_EQ(ResolveCodePage(1), 437);
    EXPECT_EQ(WideToCodePage(u"S\u00F6kmen", 0), "S\xC3\xB6kmen");
}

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
        // 1 stands for the OEM page.
        {u"\u00E9", 1, "\x82"},
        {u"a\u65E5\u672Cb", 1252, "a??b"},
        {u"\u0416", 1252, "?"},
        {u"\u0416", 1251, "\xC6"},
        // A character outside the basic plane is one character to replace.
        {u"x\U0001F600y", 1252, "x?y"},
        {u"\u65E5", 932, "\x93\xFA"},
        {u"\U0001F600", 65001, "\xF0\x9F\x98\x80"},
        {u"S\u00F6\u65E5", 65001, "S\xC3\xB6\xE6\x97\xA5"},
        // A lone surrogate has no UTF-8 form.
        {std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}, 65001, "a?b?"},
        {std::u16string(u"n\0l", 3), 1252, std::string("n\0l", 3)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(WideToCodePage(row.text, row.codePage), row.bytes) << row.codePage;
}

TEST(WideToCodePage, UnknownCodePageRaises) {
    EXPECT_THROW(WideToCodePage(u"abc", 12345), EZVException);
}
