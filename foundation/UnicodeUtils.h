// Small wide-text helpers under the wide string lists: the case-insensitive
// comparison they sort and search by, line-break normalisation, substring
// position, and the key mapping that narrow key events once needed; and the
// Windows code-page numbers with their ICU converters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct UConverter;

// The user's default locale, as the lists pass it.
inline constexpr uint32_t LOCALE_USER_DEFAULT = 0x0400;

// Case-insensitive comparison by collation in the user's locale (the
// process's default ICU locale, taken from the environment): -1, 0 or 1.
// Case differences are ignored, accents are not. The locale argument is kept
// for the callers' sake; every value means the user's locale.
int WideCompareText(std::u16string_view s1, std::u16string_view s2, uint32_t locale = LOCALE_USER_DEFAULT);

// Every lone CR and lone LF becomes CR LF; CR LF stays.
std::u16string WideAdjustLineBreaks(std::u16string_view s);

// 1-based position of the first exact occurrence of sub in s; 0 when none;
// an empty sub is found at 1.
int32_t WidePos(std::u16string_view sub, std::u16string_view s);

// Key events arrive as Unicode already, so these mappings are the identity;
// they stay so that code written against code-page keys reads the same.
class TKeyMapping {
public:
    TKeyMapping() = delete;
    // UTF-16: the keyboard delivers Unicode.
    static int32_t KeyboardCodePage() { return 1200; }
    static char16_t CharToWide(char16_t c, int32_t /*codePage*/) { return c; }
    static char16_t WideToChar(char16_t w, int32_t /*codePage*/) { return w; }
};

// ---- Code pages -------------------------------------------------------------

// The Windows number of the character set of the user's locale, read from
// the environment now (LC_ALL, else LC_CTYPE, else LANG): 65001 for a UTF-8
// locale, and also when no locale is chosen ("C", "POSIX", none) or its
// character set has no Windows number.
int32_t LocaleCodePage();
// The code pages that 0 (ANSI) and 1 (OEM) stand for. Unless set, 0 is the
// locale's code page as the program started, and 1 is 437.
void SetSystemCodePages(int32_t ansiCodePage, int32_t oemCodePage);
// 0 and 1 become the ANSI and the OEM code page; any other number stays.
int32_t ResolveCodePage(int32_t codePage);
// A new ICU converter for the code page (0 and 1 resolved first), found by
// its Windows number; nullptr when ICU has none. The caller closes it.
UConverter* OpenCodePageConverter(int32_t codePage);
// Bytes in the code page as UTF-8 text; characters it cannot map become
// U+FFFD. False when the code page is unknown.
bool CodePageToUTF8(int32_t codePage, std::string_view bytes, std::string& text);
