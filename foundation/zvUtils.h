// Small helpers used nearly everywhere: size texts, HTML and caption
// escaping, path splitting, file-name comparison, command-line tokens,
// filter texts, bits and swaps.
#pragma once

#include "zvExceptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

using TStringList = std::vector<std::string>;

// A text that does not hold the number it should.
class EConvertError : public EZVException {
public:
    using EZVException::EZVException;
};

// Program-wide switches, one byte each, read from any thread.
// Names compare case-sensitively; the current session sets it from its
// criteria. On by default: local file names on Linux are case-sensitive.
extern std::atomic<bool> CaseSensitiveNames;
// Filter texts are split at ";" only, not also at ","; the preferences set it.
extern std::atomic<bool> NoCommaInRules;

// The decimal separator of number texts (the C/POSIX locale's).
char LocaleDecimalSeparator();

// Size and number texts.
std::string FormatByteSize(double size);
// Hexadecimal digits only, no prefix; the value wraps on overflow.
// Raises EConvertError for any other character.
int32_t HexToInt(const std::string& text);

// UTF-8 and UTF-16: one encoder and one decoder for every caller.
// Appends the UTF-8 bytes of one code point up to U+10FFFF.
void AppendUtf8(std::string& out, char32_t c);
// The code point at i, moving i past it; a lone surrogate reads as U+FFFD.
char32_t NextWideCodePoint(std::u16string_view text, size_t& i);
// Lone surrogates become U+FFFD, so that the result is always valid UTF-8.
std::string WideToUtf8(std::u16string_view text);
// Each malformed sequence becomes one U+FFFD.
std::u16string Utf8ToWide(std::string_view text);
// Length (1 to 4) of the well-formed UTF-8 sequence at text[i], its code
// point in cp; 0 when the bytes there start none (a stray byte, cut short,
// overlong, a surrogate or above U+10FFFF). i must be inside text.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp);
// UTF-16 code units as little-endian bytes, unchanged (lone surrogates too).
void AppendUtf16LE(std::string& out, std::u16string_view text);
// Little-endian byte pairs as code units; an odd last byte is dropped.
std::u16string Utf16LEToWide(std::string_view bytes);

// A text from outside (a name from a listing, an archive or a folder) made
// fit for one line of the log, standard error or a report: control
// characters (below 0x20, 0x7F, the C1 range), the Unicode line and paragraph
// separators and every byte that is not well-formed UTF-8 become visible
// escapes: "\n", "\r", "\t", else "\x" and two hexadecimal digits per byte.
// So two names that differ in such bytes are shown differently. TAB stays
// as it is when keepTab is set. A text holding none of these comes back as
// it was, so escaping twice changes nothing; that is also why a backslash is
// not escaped, and a name that spells an escape ("a\\x1b") shows as the name
// holding that byte does.
std::string EscapeShownText(std::string_view text, bool keepTab = false);

// HTML and captions.
std::u16string HtmlEscape(const std::u16string& text);
std::u16string HtmlEscapeMinimal(const std::u16string& text);
// Replaces the first occurrence of find again and again until none is left.
void WideReplaceAll(const std::u16string& find, const std::u16string& replace, std::u16string& text);
std::string EscapeAmpersands(const std::string& text);
std::string UnescapeAmpersands(const std::string& text);

// Paths. "/" is the only separator of local paths.
constexpr char PathDelim = '/';
std::string AddTrailingSlash(const std::string& path);
// Adds the local path separator (kept under its old name for its callers).
std::string AddTrailingBackslash(const std::string& path);
std::string StripTrailingSeparator(const std::string& path);
std::string UnifyPathSeparators(const std::string& path);
bool IsFTPPath(const std::string& path);
std::string ExtractNameAfterSeparator(const std::string& path);
std::string ExtractPathWithSeparator(const std::string& path);
std::string ExtractPathWithoutSeparator(const std::string& path);
void ExtractFirstPathElement(std::string& path, std::string& element);
// <0, 0, >0; follows CaseSensitiveNames.
int CompareFileNames(const std::string& a, const std::string& b);
// <0, 0, >0 without regard to letter case, as name lists compare.
int CompareTextIgnoreCase(const std::string& a, const std::string& b);

// Lists and tokens.
// Longest parameter ExtractCommandLineParam collects in one call.
constexpr size_t MaxCommandLineParam = 4096;
std::string ExtractCommandLineParam(const std::string& text, std::string& param);
// Characters up to and including the blank are trimmed at both ends.
std::string TrimBlanks(const std::string& text);
std::string JoinTrimmedStrings(const TStringList& list);
void ParseNameList(const std::string& text, TStringList& list);
void ParseFilterText(const std::string& text, TStringList& includeFiles, TStringList& excludeFiles,
                     TStringList& excludeFolders, TStringList& includeFolders);
char16_t UpCaseAsciiChar(char16_t c);

// Binary search of a sorted list; compare (item, key) gives <0, 0, >0. index
// gets the first equal item or the insertion position.
template <class List, class Key, class Compare>
bool BinarySearchList(const List& list, Compare compare, const Key& key, int32_t& index) {
    size_t lo = 0;
    size_t hi = list.size();
    bool found = false;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = compare(list[mid], key);
        if (c < 0) {
            lo = mid + 1;
        } else {
            if (c == 0) found = true;
            hi = mid;
        }
    }
    index = static_cast<int32_t>(lo);
    return found;
}

// Bits and swaps.
template <class T> constexpr bool HasAnyFlag(T flags, T mask) {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
    return (flags & mask) != 0;
}
template <class T> constexpr void SetFlagBits(T& flags, T mask, bool on) {
    static_assert(std::is_integral_v<T>);
    flags = on ? static_cast<T>(flags | mask) : static_cast<T>(flags & ~mask);
}
// Byte n (0 lowest) of value; 0 for n outside 0..3.
constexpr uint8_t GetByteOfWord(uint32_t value, int n) {
    return n >= 0 && n <= 3 ? static_cast<uint8_t>(value >> (8 * n)) : 0;
}
inline void SwapIntegers(int32_t& a, int32_t& b) {
    std::swap(a, b);
}
// Any FILETIME representation.
template <class T> void SwapFileTimes(T& a, T& b) {
    std::swap(a, b);
}
inline void SwapBytes(uint8_t& a, uint8_t& b) {
    std::swap(a, b);
}
inline void SwapStrings(std::string& a, std::string& b) {
    a.swap(b);
}
inline void SwapInt64s(int64_t& a, int64_t& b) {
    std::swap(a, b);
}

// Operations: the running file operation installs itself as the receiver
// and removes itself (with an empty function) before it goes away.
using TOperationProblemReceiver = std::function<void(const std::string&)>;
// Also told of skips: entries left alone by an answer nobody gave (skipped true).
using TOperationNoticeReceiver = std::function<void(const std::string& text, bool skipped)>;
// A problem receiver is not told of skips.
void SetOperationProblemReceiver(TOperationProblemReceiver receiver);
void SetOperationNoticeReceiver(TOperationNoticeReceiver receiver);
// Hands a problem text to the running file operation; nothing when none runs.
void ReportOperationProblem(const std::string& text);
// Hands the reason an entry was skipped unasked to the running file operation.
void ReportOperationSkip(const std::string& text);
