#include "zvUtils.h"

#include <algorithm>
#include <charconv>
#include <cwctype>
#include <iterator>
#include <memory>
#include <mutex>

std::atomic<bool> CaseSensitiveNames{true};
// When true, only ";" separates filter parts, so a comma can be part of a name; ParseFilterText
// reads it once per call.
std::atomic<bool> NoCommaInRules{false};

char LocaleDecimalSeparator() {
    return '.';
}

namespace {

// A value that prints as 1000 at three significant digits already belongs to
// the next unit; stepping at exactly 1000 would show "1e+03 KB".
constexpr float kNextUnitAt = 999.5f;

// Bytes that do not start a valid UTF-8 sequence stand for themselves above
// the Unicode range, so any byte string still compares and orders.
constexpr char32_t kRawByteBase = 0x110000;

// Used by the UTF-8 and UTF-16 conversions. Comparisons use kRawByteBase instead, because there
// two different bad bytes must stay different.
constexpr char16_t kReplacementChar = 0xFFFD;

// Needs i < s.size() and moves i forward by at least one byte, so loops over a text end even on
// broken input. A stray byte 0xFF comes back as 0x1100FF, above every real code point.
char32_t NextCodePoint(const std::string& s, size_t& i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    char32_t cp;
    const size_t len = DecodeUtf8(s, i, cp);
    if (len == 0) {
        ++i;
        return kRawByteBase + b;
    }
    i += len;
    return cp;
}

// Letters fold through the C library's tables (the whole of Unicode under a
// UTF-8 LC_CTYPE, ASCII otherwise); ASCII never depends on the locale.
char32_t FoldCase(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    // These values are not characters, so they must not reach towlower.
    if (c >= kRawByteBase) return c;
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

// Orders by the first differing folded code point; if one text is a prefix of the other, the
// shorter comes first. A result of 0 does not mean equal bytes: "Readme" and "README" compare as
// 0.
int CompareFolded(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca = FoldCase(NextCodePoint(a, i));
        char32_t cb = FoldCase(NextCodePoint(b, j));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    return j < b.size() ? -1 : 0;
}

bool ContainsIgnoreCase(const TStringList& list, const std::string& item) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& s) { return CompareTextIgnoreCase(s, item) == 0; });
}

bool IsBlankOrControl(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // blanks, so trimming would cut into UTF-8 characters.
    return static_cast<unsigned char>(c) <= ' ';
}

bool EndsWithFolderMark(const std::string& s) {
    return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

std::mutex ProblemReceiverLock;
std::shared_ptr<const TOperationNoticeReceiver> ProblemReceiver;

void Notify(const std::string& text, bool skipped) {
    // The copied pointer keeps the receiver alive during the call even if another thread replaces
    // it meanwhile. The old receiver can therefore still be running after
    // SetOperationNoticeReceiver has returned.
    std::shared_ptr<const TOperationNoticeReceiver> receiver;
    {
        std::lock_guard g(ProblemReceiverLock);
        receiver = ProblemReceiver;
    }
    // Called outside the lock: the receiver may wait for the main thread,
    // which may be removing it at that moment.
    if (receiver) (*receiver)(text, skipped);
}

} // namespace

std::string FormatByteSize(double size) {
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    float value = static_cast<float>(size);
    size_t unit = 0;
    while (value >= kNextUnitAt && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char buf[64];
    std::to_chars_result r;
    if (value >= kNextUnitAt) // beyond the largest unit: whole numbers, never an exponent
        r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 0);
    else
        r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::general,
                          value < 1 ? 2 : 3);
    std::string text(buf, r.ec == std::errc() ? r.ptr : buf);
    std::replace(text.begin(), text.end(), '.', LocaleDecimalSeparator());
    return text + " " + units[unit];
}

// Accepts digits only, without prefix, sign or blanks. Empty text gives 0, and beyond eight digits
// the highest ones are shifted out. The bits are reinterpreted as signed, so "FFFFFFFF" gives -1.
int32_t HexToInt(const std::string& text) {
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            throw EConvertError("'" + text + "' is not a valid hexadecimal value");
        value = (value << 4) | digit;
    }
    return static_cast<int32_t>(value);
}

// Expects a code point up to 0x10FFFF and does not check it; surrogates must be replaced
// beforehand, as NextWideCodePoint does. Example: 0x20AC takes the three-byte branch and becomes
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Needs i < text.size(). A valid pair consumes two units: D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600. An unpaired surrogate consumes only itself, so the unit after it is still read
// in its own right.
char32_t NextWideCodePoint(std::u16string_view text, size_t& i) {
    char16_t c = text[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i++] - 0xDC00);
    if (c >= 0xD800 && c <= 0xDFFF) return kReplacementChar;
    return c;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
        AppendUtf8(out, NextWideCodePoint(text, i));
    return out;
}

// Appends to what out already holds. Splitting by shifts gives low byte first on any host: 0x20AC
// is written as AC 20.
void AppendUtf16LE(std::string& out, std::u16string_view text) {
    out.reserve(out.size() + text.size() * 2);
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
}

// An odd last byte is dropped. A byte order mark is not treated specially and stays in the result
// as 0xFEFF.
std::u16string Utf16LEToWide(std::string_view bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return out;
}

// Returns the sequence length, or 0 for a bad or cut-off sequence, in which case cp is left
// untouched. Needs i < text.size(). Example: C3 A9 has n = 2, the lead gives 3, and (3 << 6) |
// 0x29 = 0xE9.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = at(i);
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (at(i + k) & 0x3Fu);
    }
    // Smallest code point allowed for each length, indexed by n. It rejects overlong forms: C0 80
    // decodes to 0, below 0x80, so a character has only one accepted spelling.
    static constexpr char32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLowest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    cp = c;
    return n;
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        const size_t n = DecodeUtf8(text, i, c);
        // Only one byte is skipped, so decoding resumes at the next possible start. A text ending
        // in the cut-off sequence E2 82 therefore yields two replacement characters.
        if (n == 0) {
            out += kReplacementChar;
            ++i;
            continue;
        }
        // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits give
        // D83D and lower ten DE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

// Makes a text printable on one line. Valid non-ASCII characters stay readable, while control
// characters and undecodable bytes appear as escapes. A backslash in the input is copied as it is,
// so the result is for showing and cannot be decoded back with certainty.
std::string EscapeShownText(std::string_view text, bool keepTab) {
    auto plain = [&](unsigned char c) { return (c >= 0x20 && c < 0x7F) || (keepTab && c == '\t'); };
    // Most texts hold nothing to escape: return them without rebuilding.
    size_t i = 0;
    while (i < text.size() && plain(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == text.size()) return std::string(text);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(text.substr(0, i));
    out.reserve(text.size() + 16);
    auto escapeBytes = [&](size_t from, size_t count) {
        for (size_t k = from; k < from + count; ++k) {
            const auto b = static_cast<unsigned char>(text[k]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (plain(c)) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x80) {
            escapeBytes(i++, 1);
        } else {
            char32_t cp = 0;
            const size_t n = DecodeUtf8(text, i, cp);
            if (n == 0) {
                escapeBytes(i++, 1);
            } else {
                // C1 controls and the separators break or steer lines as LF does.
                if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
                    escapeBytes(i, n);
                else
                    out.append(text, i, n);
                i += n;
            }
        }
    }
    return out;
}

std::u16string HtmlEscape(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u' ': {
            // A run of n blanks keeps its width: n-1 "&nbsp;" and one blank.
            size_t end = text.find_first_not_of(u' ', i);
            if (end == std::u16string::npos) end = text.size();
            for (size_t k = i + 1; k < end; ++k)
                out += u"&nbsp;";
            out += u' ';
            // The loop's own ++i then lands on the first character after the run. For "a   b" the
            // output is "a&nbsp;&nbsp; b".
            i = end - 1;
            break;
        }
        default:
            out += c;
        }
    }
    return out;
}

// Leaves quotes and blanks alone, so the result suits element text but not a quoted attribute
// value.
std::u16string HtmlEscapeMinimal(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'<')
            out += u"&lt;";
        else
            out += c;
    }
    return out;
}

void WideReplaceAll(const std::u16string& find, const std::u16string& replace, std::u16string& text) {
    if (find.empty()) return;
    if (replace.find(find) != std::u16string::npos) {
        // Searching again from the start would find the replacement itself
        // forever: replace each occurrence of the original text once.
        std::u16string out;
        size_t from = 0;
        for (size_t at; (at = text.find(find, from)) != std::u16string::npos; from = at + find.size())
            out.append(text, from, at - from).append(replace);
        out.append(text, from, std::u16string::npos);
        text = std::move(out);
        return;
    }
    // Everything before the last replacement was searched already; a new
    // occurrence must overlap the inserted text, so the search resumes there.
    size_t from = 0;
    for (size_t at; (at = text.find(find, from)) != std::u16string::npos;) {
        text.replace(at, find.size(), replace);
        // Steps back by find.size() - 1, the furthest a new match can start before the inserted
        // text. Removing "ab" from "aabb" matches at 1, leaves "ab", resumes at 0 and ends with an
        // empty text.
        from = at >= find.size() - 1 ? at - (find.size() - 1) : 0;
    }
}

std::string EscapeAmpersands(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

// Turns each pair into one "&" and keeps a single one: "A&&B" gives "A&B", "&&&" gives "&&". The
// text is built backwards, hence the final reverse.
std::string UnescapeAmpersands(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = text.size();
    while (i > 0) {
        if (text[i - 1] == '&' && i >= 2 && text[i - 2] == '&') {
            out += '&';
            i -= 2;
        } else {
            out += text[i - 1];
            --i;
        }
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// An empty path stays empty; adding a slash would turn it into the root.
std::string AddTrailingSlash(const std::string& path) {
    return path.empty() || path.back() == '/' ? path : path + '/';
}

// Despite the name, the separator added is "/".
std::string AddTrailingBackslash(const std::string& path) {
    return AddTrailingSlash(path);
}

// Removes one separator only: "a//" becomes "a/".
std::string StripTrailingSeparator(const std::string& path) {
    // The root "/" keeps its separator.
    if (path.size() >= 2 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

std::string UnifyPathSeparators(const std::string& path) {
    // "\" is a name character of local paths; only FTP paths typed with
    // either separator are brought to one.
    if (!IsFTPPath(path)) return path;
    // IsFTPPath has already found a separator at index 4, so the one after the colon sets the
    // style for all: "ftp:\\host/dir" becomes "ftp:\\host\dir".
    size_t first = path.find_first_of("/\\");
    if (first == std::string::npos) return path;
    std::string out = path;
    for (char& c : out)
        if (c == '/' || c == '\\') c = path[first];
    return out;
}

// Only an FTP address: "ftpdata/x" and a file named "ftp" are local names.
bool IsFTPPath(const std::string& path) {
    // Called only after the size check below, which keeps indexes 4 and 5 in range. The "| 0x20"
    // there folds the three letters to lower case.
    auto sep = [&](size_t i) { return path[i] == '/' || path[i] == '\\'; };
    return path.size() >= 6 && (path[0] | 0x20) == 'f' && (path[1] | 0x20) == 't' && (path[2] | 0x20) == 'p' &&
           path[3] == ':' && sep(4) && sep(5);
}

std::string ExtractNameAfterSeparator(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractPathWithSeparator(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// Drops the whole run of slashes before the name: "/a//b" gives "/a". For an entry directly under
// the root, such as "/a", the result is empty rather than "/".
std::string ExtractPathWithoutSeparator(const std::string& path) {
    size_t p = path.rfind('/');
    if (p == std::string::npos) return std::string();
    size_t end = path.find_last_not_of('/', p);
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// Takes the first element off path, so repeated calls walk down it: "/a//b" gives "a" and leaves
// "/b", then "b" and leaves nothing. An empty element means no more were found. The two arguments
// must be different strings.
void ExtractFirstPathElement(std::string& path, std::string& element) {
    size_t start = path.find_first_not_of('/');
    if (start == std::string::npos) {
        element.clear();
        path.clear();
        return;
    }
    size_t end = path.find('/', start);
    if (end == std::string::npos) {
        element = path.substr(start);
        path.clear();
    } else {
        element = path.substr(start, end - start);
        path.erase(0, end + 1);
    }
}

// Only the sign of the result has meaning. The flag is read on each call, so it must not change
// while a list is being sorted, and lists sorted under one setting are not in order for the other.
int CompareFileNames(const std::string& a, const std::string& b) {
    // Byte order is code-point order for UTF-8 names.
    if (CaseSensitiveNames.load(std::memory_order_relaxed)) return a.compare(b);
    return CompareFolded(a, b);
}

int CompareTextIgnoreCase(const std::string& a, const std::string& b) {
    return CompareFolded(a, b);
}

// Returns the rest of the text and puts the next parameter into param. Quotes are removed and may
// start in mid-word: "a b"c d gives the parameter a bc and leaves d with its leading blank. param
// is cleared while text is still being read, so they must be different strings.
std::string ExtractCommandLineParam(const std::string& text, std::string& param) {
    // A C string ends at its NUL; without this a caller looping until the
    // rest is empty would never get there.
    const size_t size = std::min(text.size(), text.find('\0'));
    auto above32 = [&](size_t k) { return static_cast<unsigned char>(text[k]) > ' '; };
    size_t i = 0;
    // Skips blanks and also empty quote pairs, so an empty quoted parameter is passed over and
    // never returned.
    while (i < size) {
        if (!above32(i))
            ++i;
        else if (text[i] == '"' && i + 1 < size && text[i + 1] == '"')
            i += 2;
        else
            break;
    }
    param.clear();
    // At the length limit the loop stops and the remainder goes back to the caller, so an overlong
    // parameter arrives in several pieces.
    while (i < size && above32(i) && param.size() < MaxCommandLineParam) {
        if (text[i] != '"') {
            param += text[i++];
            continue;
        }
        ++i;
        while (i < size && text[i] != '"' && param.size() < MaxCommandLineParam)
            param += text[i++];
        if (i < size && text[i] == '"') {
            ++i;
        } else if (i < size) {
            // Cut inside quotes: the rest keeps its opening quote so its blanks
            // stay part of the next parameter.
            return '"' + text.substr(i, size - i);
        }
    }
    return text.substr(i, size - i);
}

std::string TrimBlanks(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsBlankOrControl(text[b]))
        ++b;
    while (e > b && IsBlankOrControl(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// An item of blanks alone still gets its separator, so "a", " ", "b" joins with two blanks between
// a and b.
std::string JoinTrimmedStrings(const TStringList& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ' ';
        out += TrimBlanks(list[i]);
    }
    return out;
}

// Adds to what list already holds. Empty items from adjacent delimiters are skipped, and of names
// differing only in case the first spelling stays: "a, A;b" adds a and b.
void ParseNameList(const std::string& text, TStringList& list) {
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of(" ,;", i);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(i, end - i);
        if (!item.empty() && !ContainsIgnoreCase(list, item)) list.push_back(std::move(item));
        i = end + 1;
    }
}

// Sorts each part by a leading "-" (exclude) and a trailing folder mark, both removed before
// storing. "*.txt; -*.bak; -obj\; src/" gives include file *.txt, exclude file *.bak, exclude
// folder obj and include folder src. Only include files are checked for duplicates.
void ParseFilterText(const std::string& text, TStringList& includeFiles, TStringList& excludeFiles,
                     TStringList& excludeFolders, TStringList& includeFolders) {
    includeFiles.clear();
    excludeFiles.clear();
    excludeFolders.clear();
    includeFolders.clear();
    const char* delimiters = NoCommaInRules.load(std::memory_order_relaxed) ? ";" : ";,";
    size_t i = 0;
    while (i <= text.size()) {
        size_t end = text.find_first_of(delimiters, i);
        if (end == std::string::npos) end = text.size();
        std::string part = TrimBlanks(text.substr(i, end - i));
        i = end + 1;
        if (part.empty()) continue;
        // The folder mark is part of the filter syntax, written as "\" by
        // older sessions and as "/" by hand.
        bool folder = EndsWithFolderMark(part);
        // The folder mark was tested before this, since removing the "-" changes the part.
        if (part[0] == '-') {
            part.erase(0, 1);
            if (folder) {
                part.pop_back();
                excludeFolders.push_back(part);
            } else {
                excludeFiles.push_back(part);
            }
        } else if (folder) {
            part.pop_back();
            includeFolders.push_back(part);
        } else if (!ContainsIgnoreCase(includeFiles, part)) {
            includeFiles.push_back(part);
        }
    }
}

char16_t UpCaseAsciiChar(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}

// There is one receiver at a time; a new one replaces the old, and an empty one turns reporting
// off.
void SetOperationNoticeReceiver(TOperationNoticeReceiver receiver) {
    std::shared_ptr<const TOperationNoticeReceiver> next;
    if (receiver) next = std::make_shared<const TOperationNoticeReceiver>(std::move(receiver));
    std::lock_guard g(ProblemReceiverLock);
    // The previous receiver may be destroyed here with the lock held, so destructors of what it
    // captured must not report or set a receiver: the mutex is not recursive.
    ProblemReceiver = std::move(next);
}

void SetOperationProblemReceiver(TOperationProblemReceiver receiver) {
    // An empty receiver must be passed on as empty; wrapped in the lambda below it would look set
    // and fail when called.
    if (!receiver) return SetOperationNoticeReceiver({});
    // Uses the same slot as SetOperationNoticeReceiver, so each setter replaces what the other
    // installed. Skip notices are dropped here.
    SetOperationNoticeReceiver([receiver = std::move(receiver)](const std::string& text, bool skipped) {
        if (!skipped) receiver(text);
    });
}

void ReportOperationProblem(const std::string& text) {
    Notify(text, false);
}

void ReportOperationSkip(const std::string& text) {
    Notify(text, true);
}
