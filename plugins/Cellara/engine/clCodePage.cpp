/*
 * Looks up code pages in a fixed table, builds the list of readable ones for choosing, and does
 * the low-level work on UTF-16 field values: folding, comparing, searching, number parsing and CSV
 * quoting. Numbers go through a quick reader first and reach the C library's strtold only when
 * that reader gives up; both take the decimal separator from the current locale. Case folding
 * touches the letters a to z alone, so other letters are compared by their code units. The list is
 * built on its first use and then stays as it is.
 */
#include "clCodePage.h"

#include "zvParse.h"


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <langinfo.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Windows' own names for its code pages.
const std::vector<TCodePage> Table = {
    {37, "IBM\tEBCDIC - U.S./Canada", "IBM037"},
    {437, "OEM\t- United States", "IBM437"},
    {500, "IBM\tEBCDIC - International", "IBM500"},
    {708, "Arabic\t- ASMO", "ASMO-708"},
    {709, "Arabic\t- ASMO 449+, BCON V4", ""},
    {710, "Arabic\t- Transparent Arabic", ""},
    {720, "Arabic\t- Transparent ASMO", "DOS-720"},
    {737, "OEM\t- Greek 437G", "ibm737"},
    {775, "OEM\t- Baltic", "ibm775"},
    {850, "OEM\t- Multilingual Latin I", "ibm850"},
    {852, "OEM\t- Latin II", "ibm852"},
    {855, "OEM\t- Cyrillic", "IBM855"},
    {857, "OEM\t- Turkish", "ibm857"},
    {858, "OEM\t- Multilingual Latin I + Euro", "IBM00858"},
    {860, "OEM\t- Portuguese", "IBM860"},
    {861, "OEM\t- Icelandic", "ibm861"},
    {862, "OEM\t- Hebrew", "DOS-862"},
    {863, "OEM\t- Canadian French", "IBM863"},
    {864, "OEM\t- Arabic", "IBM864"},
    {865, "OEM\t- Nordic", "IBM865"},
    {866, "OEM\t- Russian", "cp866"},
    {869, "OEM\t- Modern Greek", "ibm869"},
    {870, "IBM\tEBCDIC - Multilingual/ROECE (Latin-2)", "IBM870"},
    {874, "ANSI/OEM\t- Thai", "windows-874"},
    {875, "IBM\tEBCDIC - Modern Greek", "cp875"},
    {932, "ANSI/OEM\t- Japanese Shift-JIS", "shift_jis"},
    {936, "ANSI/OEM\t- Simplified Chinese GBK", "gb2312"},
    {949, "ANSI/OEM\t- Korean", "ks_c_5601-1987"},
    {950, "ANSI/OEM\t- Traditional Chinese Big5", "big5"},
    {1026, "IBM\tEBCDIC - Turkish (Latin-5)", "IBM1026"},
    {1047, "IBM\tEBCDIC - Latin-1/Open System", "IBM01047"},
    {1140, "IBM\tEBCDIC - U.S./Canada (037 + Euro)", "IBM01140"},
    {1141, "IBM\tEBCDIC - Germany (20273 + Euro)", "IBM01141"},
    {1142, "IBM\tEBCDIC - Denmark/Norway (20277 + Euro)", "IBM01142"},
    {1143, "IBM\tEBCDIC - Finland/Sweden (20278 + Euro)", "IBM01143"},
    {1144, "IBM\tEBCDIC - Italy (20280 + Euro)", "IBM01144"},
    {1145, "IBM\tEBCDIC - Latin America/Spain (20284 + Euro)", "IBM01145"},
    {1146, "IBM\tEBCDIC - United Kingdom (20285 + Euro)", "IBM01146"},
    {1147, "IBM\tEBCDIC - France (20297 + Euro)", "IBM01147"},
    {1148, "IBM\tEBCDIC - International (500 + Euro)", "IBM01148"},
    {1149, "IBM\tEBCDIC - Icelandic (20871 + Euro)", "IBM01149"},
    {1200, "Unicode\tUTF-16", "utf-16"},
    {1201, "Unicode\t(Big-Endian)", "unicodeFFFE"},
    {1250, "ANSI\t- Central Europe", "windows-1250"},
    {1251, "ANSI\t- Cyrillic", "windows-1251"},
    {1252, "ANSI\t- Latin I", "windows-1252"},
    {1253, "ANSI\t- Greek", "windows-1253"},
    {1254, "ANSI\t- Turkish", "windows-1254"},
    {1255, "ANSI\t- Hebrew", "windows-1255"},
    {1256, "ANSI\t- Arabic", "windows-1256"},
    {1257, "ANSI\t- Baltic", "windows-1257"},
    {1258, "ANSI/OEM\t- Vietnamese", "windows-1258"},
    {1361, "Korean\t(Johab)", "Johab"},
    {10000, "MAC\t- Roman", "macintosh"},
    {10001, "MAC\t- Japanese", "x-mac-japanese"},
    {10002, "MAC\t- Traditional Chinese (Big5)", "x-mac-chinesetrad"},
    {10003, "MAC\t- Korean", "x-mac-korean"},
    {10004, "MAC\t- Arabic", "x-mac-arabic"},
    {10005, "MAC\t- Hebrew", "x-mac-hebrew"},
    {10006, "MAC\t- Greek I", "x-mac-greek"},
    {10007, "MAC\t- Cyrillic", "x-mac-cyrillic"},
    {10008, "MAC\t- Simplified Chinese (GB 2312)", "x-mac-chinesesimp"},
    {10010, "MAC\t- Romania", "x-mac-romanian"},
    {10017, "MAC\t- Ukraine", "x-mac-ukrainian"},
    {10021, "MAC\t- Thai", "x-mac-thai"},
    {10029, "MAC\t- Latin II", "x-mac-ce"},
    {10079, "MAC\t- Icelandic", "x-mac-icelandic"},
    {10081, "MAC\t- Turkish", "x-mac-turkish"},
    {10082, "MAC\t- Croatia", "x-mac-croatian"},
    {12000, "Unicode\tUTF-32", "utf-32"},
    {12001, "Unicode\tUTF-32 (Big-Endian)", "utf-32BE"},
    {20000, "CNS\t- Taiwan", "x-Chinese_CNS"},
    {20001, "TCA\t- Taiwan", "x-cp20001"},
    {20002, "Eten\t- Taiwan", "x_Chinese-Eten"},
    {20003, "IBM5550\t- Taiwan", "x-cp20003"},
    {20004, "TeleText\t- Taiwan", "x-cp20004"},
    {20005, "Wang\t- Taiwan", "x-cp20005"},
    {20105, "IA5\tIRV International Alphabet No. 5 (7-bit)", "x-IA5"},
    {20106, "IA5\tGerman (7-bit)", "x-IA5-German"},
    {20107, "IA5\tSwedish (7-bit)", "x-IA5-Swedish"},
    {20108, "IA5\tNorwegian (7-bit)", "x-IA5-Norwegian"},
    {20127, "US-ASCII\t(7-bit)", "us-ascii"},
    {20261, "T.61", "x-cp20261"},
    {20269, "ISO\t6937 Non-Spacing Accent", "x-cp20269"},
    {20273, "IBM\tEBCDIC - Germany", "IBM273"},
    {20277, "IBM\tEBCDIC - Denmark/Norway", "IBM277"},
    {20278, "IBM\tEBCDIC - Finland/Sweden", "IBM278"},
    {20280, "IBM\tEBCDIC - Italy", "IBM280"},
    {20284, "IBM\tEBCDIC - Latin America/Spain", "IBM284"},
    {20285, "IBM\tEBCDIC - United Kingdom", "IBM285"},
    {20290, "IBM\tEBCDIC - Japanese Katakana Extended", "IBM290"},
    {20297, "IBM\tEBCDIC - France", "IBM297"},
    {20420, "IBM\tEBCDIC - Arabic", "IBM420"},
    {20423, "IBM\tEBCDIC - Greek", "IBM423"},
    {20424, "IBM\tEBCDIC - Hebrew", "IBM424"},
    {20833, "IBM\tEBCDIC - Korean Extended", "x-EBCDIC-KoreanExtended"},
    {20838, "IBM\tEBCDIC - Thai", "IBM-Thai"},
    {20866, "Russian\t- KOI8-R", "koi8-r"},
    {20871, "IBM\tEBCDIC - Icelandic", "IBM871"},
    {20880, "IBM\tEBCDIC - Cyrillic (Russian)", "IBM880"},
    {20905, "IBM\tEBCDIC - Turkish", "IBM905"},
    {20924, "IBM\tEBCDIC - Latin-1/Open System (1047 + Euro)", "IBM00924"},
    {20932, "JIS X 0208-1990 & 0212-1990", "EUC-JP"},
    {20936, "Simplified Chinese\t(GB2312)", "x-cp20936"},
    {21025, "IBM\tEBCDIC - Cyrillic (Serbian, Bulgarian)", "cp1025"},
    {21027, "Ext Alpha Lowercase", ""},
    {21866, "Ukrainian\t(KOI8-U)", "koi8-u"},
    {28591, "ISO\t8859-1 Latin I", "iso-8859-1"},
    {28592, "ISO\t8859-2 Central Europe", "iso-8859-2"},
    {28593, "ISO\t8859-3 Latin 3", "iso-8859-3"},
    {28594, "ISO\t8859-4 Baltic", "iso-8859-4"},
    {28595, "ISO\t8859-5 Cyrillic", "iso-8859-5"},
    {28596, "ISO\t8859-6 Arabic", "iso-8859-6"},
    {28597, "ISO\t8859-7 Greek", "iso-8859-7"},
    {28598, "ISO\t8859-8 Hebrew: Visual Ordering", "iso-8859-8"},
    {28599, "ISO\t8859-9 Latin 5", "iso-8859-9"},
    {28605, "ISO\t8859-15 Latin 9", "iso-8859-15"},
    {29001, "Europa\t3", "x-Europa"},
    {38598, "ISO\t8859-8 Hebrew: Logical Ordering", "iso-8859-8-i"},
    {50220, "ISO\t2022 Japanese with no halfwidth Katakana", "iso-2022-jp"},
    {50221, "ISO\t2022 Japanese with halfwidth Katakana", "csISO2022JP"},
    {50222, "ISO\t2022 Japanese JIS X 0201-1989", "iso-2022-jp"},
    {50225, "ISO\t2022 Korean", "iso-2022-kr"},
    {50227, "ISO\t2022 Simplified Chinese", "x-cp50227"},
    {50229, "ISO\t2022 Traditional Chinese", ""},
    {50930, "IBM\tEBCDIC - Japanese (Katakana) Extended", ""},
    {50931, "IBM\tEBCDIC - US/Canada and Japanese", ""},
    {50933, "IBM\tEBCDIC - Korean Extended and Korean", ""},
    {50935, "IBM\tEBCDIC - Simplified Chinese Extended", ""},
    {50936, "IBM\tEBCDIC - Simplified Chinese", ""},
    {50937, "IBM\tEBCDIC - US/Canada and Traditional Chinese", ""},
    {50939, "IBM\tEBCDIC - Japanese (Latin) Extended", ""},
    {51932, "EUC\t- Japanese", "euc-jp"},
    {51936, "EUC\t- Simplified Chinese", "EUC-CN"},
    {51949, "EUC\t- Korean", "euc-kr"},
    {51950, "EUC\t- Traditional Chinese", ""},
    {52936, "HZ-GB2312\tSimplified Chinese", "hz-gb-2312"},
    {54936, "GB18030\tSimplified Chinese (4 Byte)", "GB18030"},
    {57002, "ISCII\tDevanagari", "x-iscii-de"},
    {57003, "ISCII\tBengali", "x-iscii-be"},
    {57004, "ISCII\tTamil", "x-iscii-ta"},
    {57005, "ISCII\tTelugu", "x-iscii-te"},
    {57006, "ISCII\tAssamese", "x-iscii-as"},
    {57007, "ISCII\tOriya", "x-iscii-or"},
    {57008, "ISCII\tKannada", "x-iscii-ka"},
    {57009, "ISCII\tMalayalam", "x-iscii-ma"},
    {57010, "ISCII\tGujarati", "x-iscii-gu"},
    {57011, "ISCII\tPunjabi (Gurmukhi)", "x-iscii-pa"},
    {65000, "Unicode\tUTF-7", "utf-7"},
    {65001, "Unicode\tUTF-8", "utf-8"},
};

} // namespace

// The table is a namespace-level vector filled during start-up, so a static initializer in another
// source file must not call this: it might run before the rows exist.
const std::vector<TCodePage>& CodePageTable() {
    return Table;
}

// Binary search, which works only while the table's rows stay in ascending order of number; a new
// row must go in its place. For 1000 the search stops at row 1026, the numbers differ and the
// answer is nullptr. The pointer leads into the table itself, so the caller must not delete it.
const TCodePage* FindCodePage(int32_t codePage) {
    auto it = std::lower_bound(Table.begin(), Table.end(), codePage,
                               [](const TCodePage& row, int32_t cp) { return row.CodePage < cp; });
    // A number above 65001 ends the search at end(), which must not be dereferenced, hence the
    // order of the two tests.
    return it != Table.end() && it->CodePage == codePage ? &*it : nullptr;
}

// The parser alone decides here. A row in the table does not by itself mean that the page can be
// read, which is why CodePageList asks for each row.
bool CodePageAvailable(int32_t codePage) {
    return IsCodePageAvailable(codePage);
}

std::string CodePageDisplayText(const std::string& name, int32_t codePage) {
    // The longest int32_t, "-2147483648", takes 11 characters and the closing zero, so 16 are
    // enough.
    char number[16];
    // Padding to five digits lets CodePageList sort the texts as plain strings and still get
    // numeric order; unpadded, "10000" would come before "437".
    std::snprintf(number, sizeof number, "%05d", codePage);
    std::string text = std::string(number) + "  (" + name + ")";
    // Descriptions in the table hold a tab between category and name, which would otherwise end up
    // in the displayed text.
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

// Moves an index inwards from each end and cuts once, so the same characters inside the name stay.
// "00437  (OEM - United States)" gives "OEM - United States", which undoes CodePageDisplayText for
// that name.
std::string TrimCodePageName(const std::string& name) {
    size_t b = 0, e = name.size();
    // isdigit is undefined for negative values other than EOF, and a char above 127 is negative
    // where char is signed; the cast prevents that.
    while (b < e && (name[b] == ' ' || name[b] == '\t' || name[b] == '(' || std::isdigit(static_cast<unsigned char>(name[b]))))
        ++b;
    // The test against b ends the scan when nothing is left, so a text of digits and blanks alone
    // gives an empty string.
    while (e > b && (name[e - 1] == ' ' || name[e - 1] == '\t' || name[e - 1] == ')'))
        --e;
    return name.substr(b, e - b);
}

const std::vector<TCodePageItem>& CodePageList() {
    // The lambda runs once, on the first call, and the language makes other threads wait until it
    // is done. Which converters exist is therefore settled at that moment for the rest of the run.
    static const std::vector<TCodePageItem> list = [] {
        // The separator carries 0 just as "ANSI" does, so a search of the list by number has to
        // start at the front to find "ANSI".
        std::vector<TCodePageItem> items = {{"ANSI", 0},  {"DOS/OEM", 1}, {"Unicode", 1200},
                                            {"Unicode (Big Endian)", 1201}, {"UTF-8", 65001}, {" ", 0}};
        std::vector<TCodePageItem> found;
        for (const TCodePage& row : Table)
            if (IsCodePageAvailable(row.CodePage))
                found.push_back({CodePageDisplayText(row.Description, row.CodePage), row.CodePage});
        // Only the rows from the table are sorted; the fixed entries are joined on afterwards and
        // so keep their places at the top.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.Text < b.Text; });
        items.insert(items.end(), found.begin(), found.end());
        return items;
    }();
    return list;
}

// ---- Wide arrays

std::u16string FoldAscii(std::u16string_view text) {
    // One unit is replaced by one unit, so the length and the position of each character stay the
    // same as in the text passed in.
    std::u16string out(text);
    for (char16_t& c : out)
        c = UpCaseAscii(c);
    return out;
}

// The sign gives an order, the size only tells how far apart the first differing units are. "abc"
// against "abd" gives -1, and "ab" against "abcd" gives 2 - 4 = -2. For "a" against "B" the answer
// is 97 - 66 = 31 with case and 65 - 66 = -1 without.
int32_t CompareWideArrays(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = ignoreCase ? UpCaseAscii(a[i]) : a[i];
        const char16_t y = ignoreCase ? UpCaseAscii(b[i]) : b[i];
        // Both units are widened before subtracting, so the result lies between -65535 and 65535
        // and cannot wrap.
        if (x != y) return int32_t(x) - int32_t(y);
    }
    return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}

// Tries each start position in turn, without any index or folded copy, so the worst case costs the
// product of both lengths. Looking for "ab" in "xab", start 0 fails on the "x" and start 1 matches
// both units, which gives 1.
int32_t FindWideArray(std::u16string_view needle, std::u16string_view haystack, bool ignoreCase) {
    if (needle.empty() || haystack.empty() || needle.size() > haystack.size()) return -1;
    // Adding on the left side of the test avoids an unsigned subtraction and keeps start + i
    // inside the haystack.
    for (size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
        size_t i = 0;
        while (i < needle.size() && (ignoreCase ? UpCaseAscii(needle[i]) == UpCaseAscii(haystack[start + i])
                                                : needle[i] == haystack[start + i]))
            ++i;
        // The inner loop stops early at a mismatch, so i reaches the needle's length only when the
        // whole needle matched.
        if (i == needle.size()) return static_cast<int32_t>(start);
    }
    return -1;
}

namespace {

// Plain decimals without an exponent, the common case, read without the C
// library: the digits as an integer divided by a power of ten is one
// correctly rounded operation, the same value the library gives.
bool FastDecimal(std::u16string_view text, char16_t separator, long double& value) {
    // Blanks are skipped by moving both ends, without a copy. Returning false from this function
    // does not mean "not a number", only that the caller must take the slower way.
    size_t i = 0, n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    while (n > i && (text[n - 1] == u' ' || text[n - 1] == u'\t'))
        --n;
    bool negative = false;
    // One sign is consumed here; a second one, as in "--5", reaches the loop below and is turned
    // down there.
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    uint64_t digits = 0;
    int count = 0, decimals = 0;
    bool point = false;
    for (; i < n; ++i) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            // Nineteen digits fit uint64_t, since 9999999999999999999 is below 2^64, while a
            // twentieth could overflow. Leading zeros count too, which merely sends such a text
            // the slower way.
            if (++count > 19) return false;
            digits = digits * 10 + uint64_t(c - u'0');
            // Decimals are counted among the digits, so this stays at 19 or less and powers, with
            // its 20 entries, is not overrun.
            if (point) ++decimals;
        } else if (c == separator && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // Catches an empty text as well as a lone sign or separator.
    if (count == 0) return false;
    static const long double powers[20] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                           1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};
    // For "-12.50" digits is 1250 and decimals is 2, so 1250 / 100 gives 12.5, and the sign is put
    // on last.
    value = static_cast<long double>(digits) / powers[decimals];
    if (negative) value = -value;
    return true;
}

} // namespace

bool WideArrayToFloat(std::u16string_view text, long double& value) {
    // FastDecimal writes value only when it succeeds, so this zero is what a caller finds after a
    // failure.
    value = 0;
    // nl_langinfo, unlike localeconv, may be called from several threads.
    const char* sep = nl_langinfo(RADIXCHAR);
    if (FastDecimal(text, sep && *sep ? char16_t(static_cast<unsigned char>(*sep)) : u'.', value)) return true;
    value = 0;
    // Only the characters a number can hold are passed on; anything else fails.
    const char* point = nl_langinfo(RADIXCHAR);
    const char separator = point && *point ? *point : '.';
    std::string narrow;
    narrow.reserve(text.size());
    // This filter also keeps out spellings that strtold would accept, such as "inf", "nan" and
    // "0x10". What passes fits in one byte, so the narrowing cast loses nothing.
    for (char16_t c : text) {
        if (c == u' ' || c == u'\t' || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'e' ||
            c == u'E' || c == static_cast<unsigned char>(separator))
            narrow += static_cast<char>(c);
        else
            return false;
    }
    // strtold skips blanks in front but stops at those behind, which would make the test for a
    // fully used text fail; both ends are trimmed for that reason.
    size_t b = narrow.find_first_not_of(" \t");
    if (b == std::string::npos) return false;
    size_t e = narrow.find_last_not_of(" \t");
    narrow = narrow.substr(b, e - b + 1);
    if (narrow.find_first_of("0123456789") == std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const long double v = std::strtold(narrow.c_str(), &end);
    // The number must use up the whole text: for "1-2" strtold stops after the 1 and the text is
    // refused. A value too large for long double comes back as infinity and is refused too.
    if (end != narrow.c_str() + narrow.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

long double WideArrayToFloatDef(std::u16string_view text, long double def) {
    // Left unset on purpose, as WideArrayToFloat assigns it before anything else, on success and
    // on failure.
    long double v;
    return WideArrayToFloat(text, v) ? v : def;
}

std::string FloatToText(long double value) {
    char buf[64];
    // The g form changes to an exponent once the number needs more than 15 digits before the
    // point: 1e14 gives "100000000000000", 1e15 gives "1e+15".
    std::snprintf(buf, sizeof buf, "%.15Lg", value);
    std::string text = buf;
    // The locale may have put its own separator in.
    for (char& c : text)
        if (c == ',') c = '.';
    return text;
}

namespace {
// One body serves narrow and wide text; S is the string returned and V the view taken. The value
// a,"b" becomes "a,""b""", outer quotes included. With onlyWithComma the comma alone decides, so a
// value holding quotes but no comma is not touched.
template <class S, class V> S Quote(V value, bool onlyWithComma) {
    using C = typename S::value_type;
    if (onlyWithComma && value.find(C(',')) == V::npos) return S(value);
    S out(1, C('"'));
    for (C c : value) {
        // Adds the extra quote; the line after it adds the character itself, so an inner quote
        // comes out twice.
        if (c == C('"')) out += C('"');
        out += c;
    }
    out += C('"');
    return out;
}
} // namespace

std::string CsvQuote(std::string_view value, bool onlyWithComma) {
    return Quote<std::string>(value, onlyWithComma);
}

std::u16string CsvQuote(std::u16string_view value, bool onlyWithComma) {
    return Quote<std::u16string>(value, onlyWithComma);
}
