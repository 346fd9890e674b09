/*
 * Turns file-name masks into PCRE2 expressions and uses them to build backup and snapshot file
 * names. A backup mask has two halves: the wildcard half is translated to an expression and
 * matched against the file name, and the captured groups then fill the "$n" places of the
 * replacement half. An explicit mask is compiled for each call, while the preference's mask is
 * kept compiled in a cache shared by all threads under a mutex. Snapshot names need no mask: they
 * join a filtered base name, a date and, when the name is taken, a counter.
 */
#include "zvWildcards.h"

#include "zvTime.h"
#include "zvUtils.h"

// Must be defined before pcre2.h is included; it makes the unsuffixed pcre2_ names mean the 8-bit
// library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

// Characters a name may hold here: everything but the separator and NUL
// ("\", ":", "*" and the like are ordinary name characters on this system).
const std::string AnyClass = "[^/\\x00]";
// Leaves out the dot as well, so a star built from it stops at the next dot.
const std::string NoDotClass = "[^/\\x00.]";
// Characters of a mask that mean something to the expression syntax.
const std::string RegexSpecials = "$()+-.[\\]^|{}";
// Enough for any real name and mask; stops a pathological mask from
// backtracking without end.
constexpr uint32_t MatchLimit = 1'000'000;
const std::string SnapshotExtension = ".zvss";
// The NUL is appended as a character because a string literal would end at it.
const std::string ForbiddenSnapshotChars = std::string("\"*/:<>?\\|") + '\0';

// While null, BuildBackupFileName falls back to DefaultBackupMask.
std::atomic<TBackupMaskSource> backupMaskSource{nullptr};

// These deleters let unique_ptr free the PCRE2 objects on each way out, early returns included.
struct TCodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct TMatchDataDeleter {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct TMatchContextDeleter {
    void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};
using TCodePtr = std::unique_ptr<pcre2_code, TCodeDeleter>;

bool IsValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const size_t n = DecodeUtf8(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// One compiled wildcard expression: a UTF-8 form so that "?" takes one
// character, and a byte form for names that are not valid UTF-8.
class TWildcardExpression {
public:
    explicit TWildcardExpression(const std::string& pattern)
        : utf_(Compile(pattern, PCRE2_UTF)), bytes_(Compile(pattern, 0)) {}

    bool Valid() const { return utf_ && bytes_; }

    // Matches from the first character; the groups' texts (unset groups empty).
    std::optional<std::vector<std::string>> MatchAtStart(const std::string& subject) const {
        // This check also permits PCRE2_NO_UTF_CHECK below, which PCRE2 allows only for a subject
        // known to be valid.
        const bool utf = IsValidUtf8(subject);
        pcre2_code* code = utf ? utf_.get() : bytes_.get();
        // A form that did not compile counts as no match. A mask with malformed UTF-8, for
        // example, is refused under PCRE2_UTF but may still compile as bytes.
        if (code == nullptr) return std::nullopt;
        std::unique_ptr<pcre2_match_data, TMatchDataDeleter> md(
            pcre2_match_data_create_from_pattern(code, nullptr));
        std::unique_ptr<pcre2_match_context, TMatchContextDeleter> mc(pcre2_match_context_create(nullptr));
        if (!md || !mc) return std::nullopt;
        pcre2_set_match_limit(mc.get(), MatchLimit);
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                   PCRE2_ANCHORED | (utf ? PCRE2_NO_UTF_CHECK : 0), md.get(), mc.get());
        // Negative covers both "no match" and errors such as reaching MatchLimit; callers cannot
        // tell them apart.
        if (rc < 0) return std::nullopt;
        const uint32_t count = pcre2_get_ovector_count(md.get());
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        // The count includes the whole match at index 0, so groups[n] is the text for "$n".
        std::vector<std::string> groups(count);
        for (uint32_t i = 0; i < count; ++i)
            if (ov[2 * i] != PCRE2_UNSET && ov[2 * i + 1] >= ov[2 * i])
                groups[i] = subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
        return groups;
    }

private:
    // Gives null when PCRE2 rejects the pattern; the error code and offset are dropped.
    static TCodePtr Compile(const std::string& pattern, uint32_t extra) {
        int err;
        PCRE2_SIZE offset;
        return TCodePtr(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                      PCRE2_DOTALL | extra, &err, &offset, nullptr));
    }

    TCodePtr utf_;
    TCodePtr bytes_;
};

// "$n" and "${nn}" take group n; "\$" and "\\" are the character itself.
std::string Substitute(const std::string& replacement, const std::vector<std::string>& groups) {
    std::string out;
    for (size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        if (c == '\\' && i + 1 < replacement.size() &&
            (replacement[i + 1] == '$' || replacement[i + 1] == '\\')) {
            out += replacement[++i];
        } else if (c == '$' && i + 1 < replacement.size() &&
                   std::isdigit(static_cast<unsigned char>(replacement[i + 1]))) {
            // Takes one digit only: "$12" is group 1 followed by the character "2", and group 12
            // needs "${12}".
            const size_t n = static_cast<size_t>(replacement[++i] - '0');
            if (n < groups.size()) out += groups[n];
        } else if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] == '{') {
            const size_t close = replacement.find('}', i + 2);
            const std::string digits =
                close == std::string::npos ? std::string() : replacement.substr(i + 2, close - i - 2);
            // A malformed "${" stays as literal text. The three-digit limit also keeps stoul from
            // overflowing.
            if (digits.empty() || digits.size() > 3 ||
                digits.find_first_not_of("0123456789") != std::string::npos) {
                out += c;
                continue;
            }
            const size_t n = std::stoul(digits);
            if (n < groups.size()) out += groups[n];
            i = close;
        } else {
            out += c;
        }
    }
    return out;
}

struct TMaskPair {
    std::string wildcard;
    std::string replacement;
};

// Cuts at the first ";", so later ones belong to the replacement. Without one the replacement is
// empty.
TMaskPair SplitMask(const std::string& mask) {
    const size_t semi = mask.find(';');
    if (semi == std::string::npos) return {mask, std::string()};
    return {mask.substr(0, semi), mask.substr(semi + 1)};
}

// The preference's mask, compiled again only when its text changes.
struct TBackupMaskCache {
    // Guards the other fields and is held during matching too, since another thread could
    // otherwise replace the expression in use.
    std::mutex lock;
    std::optional<std::string> maskText;
    TMaskPair halves;
    std::unique_ptr<TWildcardExpression> expression;
};

TBackupMaskCache& BackupMaskCache() {
    static TBackupMaskCache cache;
    return cache;
}

// Translates one part of a mask; star and question use the given class.
std::string TranslateMaskPart(const std::string& part, bool withGroups, std::string cls,
                              bool lastStarTakesDots) {
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '*') {
            // With a mask such as "a*b*", the first star stops at dots and the last one runs
            // across them.
            if (lastStarTakesDots && i + 1 == part.size()) cls = AnyClass;
            out += withGroups ? "(" + cls + "*)" : cls + "*";
        } else if (c == '?') {
            out += withGroups ? "(" + cls + ")" : cls;
        } else if (RegexSpecials.find(c) != std::string::npos) {
            out += '\\';
            out += c;
        } else {
            out += c; // UTF-8 continuation bytes never look like a special
        }
    }
    return out;
}

bool IsUsableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

// With groups, the result has two alternatives, with and without the extension. "*.*" on
// "a.tar.gz" sets group 1 to the whole name, 2 to "a.tar" and 3 to "gz"; on "README" the second
// alternative sets groups 4 and 5 and leaves 1 to 3 empty. Adding or removing a bracket here
// renumbers the groups that users' masks refer to.
std::string WildcardToRegExpr(const std::string& mask, bool withGroups) {
    if (mask == "*" || (mask == "*.*" && !withGroups))
        return withGroups ? "(" + AnyClass + "+)" : AnyClass + "+";

    // The last dot divides name and extension: "a.b.c" gives "a.b" and "c".
    const size_t dot = mask.rfind('.');
    const bool hasDot = dot != std::string::npos;
    const std::string name = hasDot ? mask.substr(0, dot) : mask;
    const std::string ext = hasDot ? mask.substr(dot + 1) : std::string();
    // With an extension given, stars in the name may cross dots, so "*.gz" fits "a.tar.gz".
    const std::string cls = ext.empty() ? NoDotClass : AnyClass;

    std::string namePart;
    // A lone star needs at least one character here, unlike a star within a longer name part.
    if (name == "*")
        namePart = withGroups ? "(" + cls + "+)" : cls + "+";
    else
        namePart = TranslateMaskPart(name, withGroups, cls, !hasDot);

    if (withGroups) {
        // For an empty extension the "?" makes the escaped dot before it optional: "abc." becomes
        // "abc\.?".
        const std::string extPart = ext.empty() ? "?" : TranslateMaskPart(ext, true, NoDotClass, false);
        return "(" + namePart + "\\." + extPart + ")|(" + namePart + ")";
    }
    if (!hasDot) return namePart;
    // The extension may be missing altogether: "read.*" fits both "read.me" and "read".
    if (ext == "*") return namePart + "(\\." + NoDotClass + "+)?";
    const std::string extPart = ext.empty() ? "?" : TranslateMaskPart(ext, false, NoDotClass, false);
    return namePart + "\\." + extPart;
}

void SetBackupMaskSource(TBackupMaskSource source) {
    backupMaskSource.store(source);
}

// Failure shows in two ways: an explicit mask that does not match returns a "Bad mask: " text,
// while the preference's mask raises EContainerError.
std::string BuildBackupFileName(const std::string& fileName, const std::string& mask) {
    if (!mask.empty()) {
        const TMaskPair pair = SplitMask(mask);
        const TWildcardExpression expression(WildcardToRegExpr(pair.wildcard, true));
        const auto groups = expression.MatchAtStart(fileName);
        if (!groups) return "Bad mask: " + mask;
        return Substitute(pair.replacement, *groups);
    }

    // Loaded once, so the null test and the call see the same source even if another thread sets a
    // new one.
    const TBackupMaskSource source = backupMaskSource.load();
    const std::string preference = source ? source() : std::string(DefaultBackupMask);
    std::string result;
    bool matched = false;
    {
        TBackupMaskCache& cache = BackupMaskCache();
        std::lock_guard<std::mutex> guard(cache.lock);
        if (!cache.maskText || *cache.maskText != preference) {
            cache.halves = SplitMask(preference);
            cache.expression =
                std::make_unique<TWildcardExpression>(WildcardToRegExpr(cache.halves.wildcard, true));
            // Recorded last, so that if compiling throws, the next call with this text compiles it
            // again.
            cache.maskText = preference;
        }
        if (const auto groups = cache.expression->MatchAtStart(fileName)) {
            matched = true;
            result = Substitute(cache.halves.replacement, *groups);
        }
    }
    // The name becomes a sibling of the file: it must be one name of this folder.
    if (!matched || !IsUsableName(result)) throw EContainerError("Unable to construct backup filename");
    return result;
}

std::string MakeSnapshotFileName(const std::string& baseName, const std::string& folder) {
    SYSTEMTIME today;
    // If the conversion fails, the date part reads "_0000-00-00".
    if (!FileTimeToSystemTime(NowLocalFileTime(), today)) today = SYSTEMTIME{};
    return MakeSnapshotFileName(baseName, folder, today.wYear, today.wMonth, today.wDay);
}

// Forbidden characters are dropped, not replaced: "C:\" becomes "C" before the date is added. An
// empty folder gives the bare name without looking at the disk.
std::string MakeSnapshotFileName(const std::string& baseName, const std::string& folder, uint16_t year,
                                 uint16_t month, uint16_t day) {
    std::string name;
    for (const char c : baseName)
        if (ForbiddenSnapshotChars.find(c) == std::string::npos) name += c;
    char date[32];
    std::snprintf(date, sizeof date, "_%04u-%02u-%02u", unsigned{year}, unsigned{month}, unsigned{day});
    name += date;
    if (folder.empty()) return name + SnapshotExtension;

    const std::string base = (folder.back() == '/' ? folder : folder + "/") + name;
    std::string candidate = base + SnapshotExtension;
    struct stat st;
    // lstat: a dangling link also takes the name.
    for (uint64_t counter = 1; lstat(candidate.c_str(), &st) == 0; ++counter) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%03llu", static_cast<unsigned long long>(counter));
        candidate = base + suffix + SnapshotExtension;
    }
    return candidate;
}
