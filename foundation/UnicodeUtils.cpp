#include "UnicodeUtils.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <vector>

namespace {

constexpr int32_t Utf8CodePage = 65001;
// Until start-up or a test sets it, code page 0 is the locale's (see LocaleCodePage).
constexpr int32_t LocaleChoice = -1;
std::atomic<int32_t> AnsiCodePage{LocaleChoice};
std::atomic<int32_t> OemCodePage{437};

// Code pages whose Windows number is not an ICU alias of the form
// "windows-N", "cpN" or "ibm-N".
struct TConverterAlias {
    int32_t CodePage;
    const char* Name;
};
constexpr TConverterAlias ConverterAliases[] = {
    {20127, "US-ASCII"},    {20932, "EUC-JP"},      {28591, "ISO-8859-1"},  {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {50227, "ISO-2022-CN"},
    {51932, "EUC-JP"},      {51936, "EUC-CN"},      {51949, "EUC-KR"},      {52936, "HZ"},
    {54936, "GB18030"},     {65000, "UTF-7"},       {65001, "UTF-8"},
};

struct TConverterCloser {
    void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};

struct TCollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};
using TCollator = std::unique_ptr<UCollator, TCollatorCloser>;

// One collator per thread: the lists are used from one thread at a time, but
// not always the same one. Null when ICU has no data for the locale.
UCollator* UserCollator() {
    thread_local TCollator collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // ICU reads the C and POSIX locales as en_US_POSIX, whose collation
        // is code-point order and so tells letter cases apart: use the root.
        const char* locale = uloc_getDefault();
        if (std::strcmp(locale, "en_US_POSIX") == 0) locale = "";
        TCollator c(ucol_open(locale, &status));
        if (U_FAILURE(status)) return TCollator();
        // Secondary strength: letter case is a tertiary difference, accents are not.
        ucol_setStrength(c.get(), UCOL_SECONDARY);
        return c;
    }();
    return collator.get();
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

} // namespace

int WideCompareText(std::u16string_view s1, std::u16string_view s2, uint32_t /*locale*/) {
    if (UCollator* c = UserCollator()) {
        switch (ucol_strcoll(c, s1.data(), int32_t(s1.size()), s2.data(), int32_t(s2.size()))) {
        case UCOL_LESS: return -1;
        case UCOL_GREATER: return 1;
        default: return 0;
        }
    }
    // Without collation data, code-unit order keeps sorting and searching consistent.
    return Sign(s1.compare(s2));
}

std::u16string WideAdjustLineBreaks(std::u16string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == u'\r') {
            out += u"\r\n";
            if (i + 1 < s.size() && s[i + 1] == u'\n') ++i;
        } else if (c == u'\n') {
            out += u"\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

int32_t WidePos(std::u16string_view sub, std::u16string_view s) {
    if (sub.empty()) return 1;
    const size_t at = s.find(sub);
    return at == std::u16string_view::npos ? 0 : int32_t(at + 1);
}

// ---- Code pages -------------------------------------------------------------

namespace {

// The Windows number of a character set named as the C library names them
// ("ISO-8859-1", "KOI8-R", "UTF-8"); 0 when it has none.
int32_t WindowsNumberOfCharset(const char* charset) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, TConverterCloser> converter(ucnv_open(charset, &err));
    if (U_FAILURE(err) || !converter) return 0;
    const char* canonical = ucnv_getName(converter.get(), &err);
    if (U_FAILURE(err) || !canonical) return 0;
    const uint16_t aliases = ucnv_countAliases(canonical, &err);
    for (uint16_t i = 0; i < aliases && U_SUCCESS(err); ++i) {
        const char* alias = ucnv_getAlias(canonical, i, &err);
        if (!alias || std::strncmp(alias, "windows-", 8) != 0) continue;
        char* end = nullptr;
        const long number = std::strtol(alias + 8, &end, 10);
        if (end != alias + 8 && *end == '\0' && number > 1 && number <= 65535)
            return static_cast<int32_t>(number);
    }
    for (const TConverterAlias& alias : ConverterAliases) {
        UErrorCode e = U_ZERO_ERROR;
        std::unique_ptr<UConverter, TConverterCloser> c(ucnv_open(alias.Name, &e));
        const char* name = U_SUCCESS(e) && c ? ucnv_getName(c.get(), &e) : nullptr;
        if (name && std::strcmp(name, canonical) == 0) return alias.CodePage;
    }
    return 0;
}

} // namespace

int32_t LocaleCodePage() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            name = value;
            break;
        }
    }
    // No locale chosen: the plain "C" locale knows only ASCII, which UTF-8 holds.
    if (!name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return Utf8CodePage;
    std::string charset;
    if (locale_t locale = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) {
        if (const char* set = ::nl_langinfo_l(CODESET, locale)) charset = set;
        ::freelocale(locale);
    } else {
        // A locale that is not installed still names its character set.
        const std::string text(name);
        const size_t dot = text.find('.');
        if (dot != std::string::npos) charset = text.substr(dot + 1, text.find('@', dot) - dot - 1);
    }
    if (charset.empty()) return Utf8CodePage;
    const int32_t number = WindowsNumberOfCharset(charset.c_str());
    // ASCII is what the "C" locale gives: no choice either.
    return number == 0 || number == 20127 ? Utf8CodePage : number;
}

void SetSystemCodePages(int32_t ansiCodePage, int32_t oemCodePage) {
    AnsiCodePage = ansiCodePage;
    OemCodePage = oemCodePage;
}

int32_t ResolveCodePage(int32_t codePage) {
    if (codePage == 0) {
        const int32_t ansi = AnsiCodePage;
        if (ansi != LocaleChoice) return ansi;
        // The environment of the start is the program's; read once.
        static const int32_t fromLocale = LocaleCodePage();
        return fromLocale;
    }
    if (codePage == 1) return OemCodePage;
    return codePage;
}

UConverter* OpenCodePageConverter(int32_t codePage) {
    codePage = ResolveCodePage(codePage);
    if (codePage <= 1) return nullptr;
    std::vector<std::string> names;
    for (const TConverterAlias& alias : ConverterAliases)
        if (alias.CodePage == codePage) names.emplace_back(alias.Name);
    const std::string number = std::to_string(codePage);
    names.push_back("windows-" + number);
    names.push_back("cp" + number);
    names.push_back("ibm-" + number);
    for (const std::string& name : names) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name.c_str(), &err);
        if (U_SUCCESS(err) && c) return c;
        if (c) ucnv_close(c);
    }
    return nullptr;
}

bool CodePageToUTF8(int32_t codePage, std::string_view bytes, std::string& text) {
    codePage = ResolveCodePage(codePage);
    // Names of archives are decoded one by one: one converter per thread, kept while the code page stays.
    thread_local int32_t openCodePage = -1;
    thread_local std::unique_ptr<UConverter, TConverterCloser> converter;
    if (codePage != openCodePage) {
        converter.reset(OpenCodePageConverter(codePage));
        openCodePage = codePage;
    }
    if (!converter) return false;
    std::u16string units(bytes.size() * 2 + 1, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter.get());
    const int32_t n = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &err);
    if (U_FAILURE(err)) return false;
    text.assign(static_cast<size_t>(n) * 3 + 1, '\0');
    int32_t m = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(text.data(), static_cast<int32_t>(text.size()), &m, units.data(), n, &err);
    if (U_FAILURE(err)) return false;
    text.resize(static_cast<size_t>(m));
    return true;
}
