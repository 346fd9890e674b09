// Code pages the data viewer offers, and the helpers on wide-character
// values that rows keep their fields in: case folding, comparison, search,
// numbers, CSV quoting.
#pragma once

#include "clSettings.h"
#include "zvUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TCodePage {
    int32_t CodePage;
    const char* Description; // category, tab, name
    const char* WebName;
};

// The Windows code pages in ascending order of number.
const std::vector<TCodePage>& CodePageTable();
// The row of the table for the number, or nullptr.
const TCodePage* FindCodePage(int32_t codePage);

struct TCodePageItem {
    std::string Text;
    int32_t CodePage;
};
// The list the configure dialog offers: "ANSI" (0), "DOS/OEM" (1),
// "Unicode" (1200), "Unicode (Big Endian)" (1201), "UTF-8" (65001), a
// separator " " (0), then every table row that a converter exists for,
// sorted by its display text. Built once.
const std::vector<TCodePageItem>& CodePageList();
// "00437  (OEM - United States)": five digits, two blanks, the name in
// parentheses, tabs as blanks.
std::string CodePageDisplayText(const std::string& name, int32_t codePage);
// Without leading blanks, tabs, digits and "(", and trailing blanks, tabs and ")".
std::string TrimCodePageName(const std::string& name);
// Whether the parser can read the code page (0 and 1 included).
bool CodePageAvailable(int32_t codePage);

// ---- Wide arrays

inline char16_t UpCaseAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}
std::u16string FoldAscii(std::u16string_view text);
// The difference of the first differing pair of units (folded when
// ignoring case), else the difference of the lengths.
int32_t CompareWideArrays(std::u16string_view a, std::u16string_view b, bool ignoreCase);
// Position of the first occurrence, -1 for none (also for an empty needle or
// haystack, or a needle longer than the haystack).
int32_t FindWideArray(std::u16string_view needle, std::u16string_view haystack, bool ignoreCase);
// A decimal number: sign, digits, the decimal separator of the C locale's
// numeric category ("." or the locale's), exponent, blanks around. False and
// 0 when the text is not a number.
bool WideArrayToFloat(std::u16string_view text, long double& value);
long double WideArrayToFloatDef(std::u16string_view text, long double def);
// The general float-to-text form: up to 15 significant digits, "." as the
// separator, no trailing zeros (1.0 gives "1").
std::string FloatToText(long double value);


// Quoted with inner double quotes doubled; with onlyWithComma, a value
// without a comma comes back unchanged.
std::string CsvQuote(std::string_view value, bool onlyWithComma);
std::u16string CsvQuote(std::u16string_view value, bool onlyWithComma);
