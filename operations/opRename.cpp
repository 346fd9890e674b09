/*
 * Renames the gathered entries in place, by a DOS-style wildcard mask or by a regular expression
 * with replacement text. Perform takes the entry's current name, passes it to ApplyDosMask or
 * ApplyExpression according to RenameMode, refuses unusable results and calls Rename. The
 * expression is compiled once, by the first item that needs it, and shared by later ones under a
 * lock. ProposeRenameMask works the other way round and derives a mask from a list of names. Names
 * are handled by UTF-8 character, with single bytes as the fallback for invalid text.
 */
#include "opRename.h"

#include "opSettings.h"
#include "sesCriteria.h"
#include "sesCurrent.h"
#include "zvLog.h"
#include "zvUtils.h"

// Must come before the header, which uses it to map the generic pcre2 names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>

namespace {

// Same bound as the file filters: a pathological expression fails the item
// instead of hanging the run.
constexpr uint32_t kMatchLimit = 2'000'000;

// Length in bytes of the character starting at i; a byte that does not start
// a valid UTF-8 sequence stands alone.
size_t CharLength(const std::string& s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    // The high bits of the first byte give the length: 0xC3 announces two bytes, 0xE2 three.
    if ((b & 0xE0) == 0xC0)
        len = 2;
    else if ((b & 0xF0) == 0xE0)
        len = 3;
    else if ((b & 0xF8) == 0xF0)
        len = 4;
    // A sequence cut off by the end of the text counts as one byte. The result is never 0, so
    // loops that advance by it always come to an end.
    if (i + len > s.size()) return 1;
    for (size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return len;
}

// No byte is dropped or changed, so JoinChars restores the text exactly, valid UTF-8 or not.
std::vector<std::string> SplitChars(const std::string& s) {
    std::vector<std::string> chars;
    for (size_t i = 0; i < s.size();) {
        const size_t len = CharLength(s, i);
        chars.push_back(s.substr(i, len));
        i += len;
    }
    return chars;
}

std::string JoinChars(const std::vector<std::string>& chars) {
    std::string s;
    for (const std::string& c : chars)
        s += c;
    return s;
}

std::string PcreMessage(int code) {
    PCRE2_UCHAR buffer[256];
    // A negative result means the library has no complete text for the code, so the bare number is
    // shown.
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

// A new name that would move the entry to another folder, or onto the
// folder itself or its parent.
bool IsUnusableName(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           name.find('\0') != std::string::npos;
}

// Merges name into the proposed mask part, character by character.
std::vector<std::string> MergeMaskPart(std::vector<std::string> mask, const std::vector<std::string>& name) {
    size_t maskLength = mask.size();
    size_t k = std::min(maskLength, name.size());
    // A star left by an earlier merge stands for any rest and is not a character to compare, so it
    // is taken out of the length as well.
    if (k > 0 && mask[k - 1] == "*") {
        --k;
        --maskLength;
    }
    mask.resize(k);
    for (size_t i = 0; i < k; ++i)
        if (CompareTextIgnoreCase(mask[i], name[i]) != 0) mask[i] = '?';
    // Differing lengths need a star. One that is already there always comes back: a shorter name
    // differs from the mask's length, and a longer one from the length without the star.
    if (maskLength != name.size()) mask.push_back("*");
    // A star covers the characters before it too, so question marks in front of it are redundant.
    // Merging "abc" with "abd" gives "ab?", and then "abxyz" turns that into "ab?*" and finally
    // "ab*".
    while (mask.size() > 1 && mask.back() == "*" && mask[mask.size() - 2] == "?")
        mask.erase(mask.end() - 2);
    return mask;
}

} // namespace

// ---- Masks ------------------------------------------------------------------------------

std::string ApplyDosRenameMask(const std::string& name, const std::string& mask) {
    // Two positions advance together, i in the mask and p in the name. With "report.txt" and
    // "*.bak" the star copies "report" and stops at the dot, the dot moves p behind it, and b, a,
    // k replace t, x, t: "report.bak".
    std::string result;
    size_t p = 0;
    const size_t end = name.size();
    auto nameCharAt = [&](size_t i) { return name.substr(i, CharLength(name, i)); };
    size_t i = 0;
    while (i < mask.size()) {
        const size_t len = CharLength(mask, i);
        const std::string c = mask.substr(i, len);
        if (c == "*") {
            // With the name used up a star adds nothing, but the mask characters after it still
            // count.
            if (p >= end) {
                i += len;
                continue;
            }
            if (i + len >= mask.size()) {
                result.append(name, p, std::string::npos);
                p = end;
                break;
            }
            const size_t nextLen = CharLength(mask, i + len);
            const std::string next = mask.substr(i + len, nextLen);
            // A second wildcard gives no character to stop at, so the pair together takes the
            // whole rest of the name.
            if (next == "*" || next == "?") {
                result.append(name, p, std::string::npos);
                p = end;
                i += len + nextLen;
                continue;
            }
            // The last occurrence of the next mask character at or after p.
            size_t found = std::string::npos;
            for (size_t q = p; q < end; q += CharLength(name, q))
                if (nameCharAt(q) == next) found = q;
            if (found != std::string::npos) {
                result.append(name, p, found - p);
                // p stays on the character found, which the next mask character then consumes.
                // Because the last occurrence counts, "a.b.txt" with "*.bak" gives "a.b.bak".
                p = found;
            } else {
                // The stop character does not occur: the rest is copied and the mask goes on
                // behind it, so "abc" with "*-1" gives "abc-1".
                result.append(name, p, std::string::npos);
                p = end;
            }
            i += len;
            continue;
        }
        if (c == ".") {
            result += '.';
            // Skips whatever is left before the name's next dot, so "file.txt" with "a.b" gives
            // "a.b". Without a further dot the name is used up.
            const size_t dot = p < end ? name.find('.', p) : std::string::npos;
            p = dot == std::string::npos ? end : dot + 1;
        } else if (c == "?") {
            if (p < end && name[p] != '.') {
                const size_t n = CharLength(name, p);
                result.append(name, p, n);
                p += n;
            }
        } else {
            result += c;
            // A literal replaces one character instead of being inserted: "abc.txt" with "x*"
            // gives "xbc.txt". At a dot it is added without consuming anything.
            if (p < end && name[p] != '.') p += CharLength(name, p);
        }
        i += len;
    }
    // Lets "*.*" leave a name without extension alone: "readme" first becomes "readme." and then
    // loses the dot. Only one dot is removed.
    if (!result.empty() && result.back() == '.') result.pop_back();
    return result;
}

// Returns an empty text when the pattern can be used. The compiled form is thrown away;
// ApplyExpression makes its own.
std::string RegExprError(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_DOTALL | PCRE2_UTF, &error, &offset, nullptr);
    if (!code) {
        // Not valid UTF-8: the byte form decides.
        if (error <= PCRE2_ERROR_UTF8_ERR1 && error >= PCRE2_ERROR_UTF8_ERR21)
            code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOTALL,
                                 &error, &offset, nullptr);
        // Both values come from the latest attempt, which is the byte form if that was tried.
        if (!code) return PcreMessage(error) + " at offset " + std::to_string(offset);
    }
    pcre2_code_free(code);
    return {};
}

std::string ProposeRenameMask(const std::vector<std::string>& names) {
    std::vector<std::string> base, ext;
    bool first = true;
    for (const std::string& name : names) {
        const size_t dot = name.rfind('.');
        const std::vector<std::string> b = SplitChars(dot == std::string::npos ? name : name.substr(0, dot));
        const std::vector<std::string> e =
            SplitChars(dot == std::string::npos ? std::string() : name.substr(dot + 1));
        if (first) {
            base = b;
            ext = e;
            first = false;
        } else {
            base = MergeMaskPart(std::move(base), b);
            ext = MergeMaskPart(std::move(ext), e);
        }
    }
    // Happens when no name has anything before its last dot, as with ".profile" alone; no mask is
    // proposed then.
    if (base.empty()) return {};
    return ext.empty() ? JoinChars(base) : JoinChars(base) + "." + JoinChars(ext);
}

// ---- The operation ---------------------------------------------------------------------

struct TOpRename::TExpression {
    // Either form may be null, but not both once ApplyExpression has stored the object. The free
    // functions accept null, so a half-built object is released correctly when compiling fails.
    pcre2_code* Utf = nullptr;
    pcre2_code* Bytes = nullptr;
    pcre2_match_context* Context = nullptr;
    ~TExpression() {
        pcre2_match_context_free(Context);
        pcre2_code_free(Bytes);
        pcre2_code_free(Utf);
    }
};

TOpRename::TOpRename(TCurrentSession* session, int32_t mode, std::optional<std::string> oldMask,
                     std::optional<std::string> newMask)
    : TOpList(session), RenameMode(mode) {
    SideMode = 1;
    Shallow = true;
    DialogClass = "TOpRenameDlg";
    CaptionFormat = "Renaming %0:d files and %1:d folders...";
    // Depends on the new mask alone; an old mask without a new one does not count as given.
    MasksGiven = newMask.has_value();
    OldMask = oldMask.value_or(std::string());
    NewMask = newMask.value_or(std::string());
}

TOpRename::~TOpRename() {
    WaitFor();
}

void TOpRename::Gather() {
    TOpList::Gather();
    for (auto& item : Items)
        if (item->Status != isSkipped) SkipIfReadOnly(item.get(), item->Sides);
}

uint8_t TOpRename::SidesTouchedAfter(TOpItem* item) {
    return item->Sides;
}

std::string TOpRename::ApplyDosMask(const std::string& name) {
    return ApplyDosRenameMask(name, NewMask);
}

std::string TOpRename::ApplyExpression(const std::string& name) {
    TExpression* expr = nullptr;
    {
        // Only the creation is under the lock. Matching runs outside it with a match block of its
        // own for each call, since compiled patterns can be shared but match data cannot.
        std::lock_guard g(expressionLock_);
        if (!expression_) {
            // Without a session or criteria the match ignores case.
            const bool caseSensitive =
                Session && Session->CompareCriteria && Session->CompareCriteria->CaseSensitive();
            const uint32_t options = PCRE2_DOTALL | (caseSensitive ? 0u : PCRE2_CASELESS);
            auto made = std::make_unique<TExpression>();
            int error = 0;
            PCRE2_SIZE offset = 0;
            auto compile = [&](uint32_t extra) {
                return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(OldMask.data()), OldMask.size(),
                                     options | extra, &error, &offset, nullptr);
            };
            made->Utf = compile(PCRE2_UTF);
            // The second compile overwrites error, while the message below is to describe the UTF
            // attempt.
            const int utfError = error;
            made->Bytes = compile(0);
            // One usable form is enough: a pattern that is not valid UTF-8 can still work byte by
            // byte.
            if (!made->Utf && !made->Bytes)
                throw EContainerError("Old Mask is not a valid regular expression:\r" +
                                      PcreMessage(utfError));
            made->Context = pcre2_match_context_create(nullptr);
            if (made->Context) pcre2_set_match_limit(made->Context, kMatchLimit);
            expression_ = std::move(made);
        }
        expr = expression_.get();
    }

    // Ten pairs hold the whole match and groups 1 to 9, all that a single digit after the dollar
    // sign can address.
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(pcre2_match_data_create(10, nullptr),
                                                                        pcre2_match_data_free);
    if (!data) throw EContainerError("Out of memory");
    auto match = [&](const pcre2_code* code) {
        return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, data.get(),
                           expr->Context);
    };
    // Starts as a UTF-8 error so that a missing Utf form leads straight to the byte form. The
    // error codes are negative and descend, which is why the range test runs from ERR1 down to
    // ERR21.
    int rc = PCRE2_ERROR_UTF8_ERR1;
    if (expr->Utf) rc = match(expr->Utf);
    // A name that is not valid UTF-8 is matched byte by byte.
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21 && expr->Bytes) rc = match(expr->Bytes);
    if (rc == PCRE2_ERROR_NOMATCH)
        throw EContainerError("\"" + name + "\" did not match \"Old Mask\" expression");
    // Other failures, such as reaching the match limit, end this item only, because Perform
    // catches the exception.
    if (rc < 0) throw EContainerError("\"" + name + "\": " + PcreMessage(rc));

    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    const int groups = rc == 0 ? 10 : rc; // 0: the vector was too small, every slot is set
    auto group = [&](int n) -> std::string {
        // A group that does not exist or took no part in the match is replaced by nothing.
        if (n >= groups || ov[2 * n] == PCRE2_UNSET) return {};
        return name.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]);
    };
    std::string replaced;
    for (size_t i = 0; i < NewMask.size(); ++i) {
        const char c = NewMask[i];
        if (c == '$' && i + 1 < NewMask.size()) {
            const char d = NewMask[i + 1];
            // Just one digit is read, so "$12" means group 1 followed by the character 2. A dollar
            // sign before anything else, or at the end, stands for itself.
            if (d == '&' || (d >= '0' && d <= '9')) {
                replaced += group(d == '&' ? 0 : d - '0');
                ++i;
                continue;
            }
        }
        replaced += c;
    }
    // Only the first match is replaced, and the text around it stays. With "([0-9]+)" and "n$1"
    // the name "img12.jpg" becomes "imgn12.jpg".
    return name.substr(0, ov[0]) + replaced + name.substr(ov[1]);
}

void TOpRename::Perform(TOpItem* item) {
    ++OperationProgress.FilesStarted;
    // The destructor adds the item's progress on every way out, so skipped and failed items move
    // the bar as well.
    struct TAddWeight {
        ~TAddWeight() { OperationProgress.BytesDone += MinFileProgressBytes; }
    } addWeight;
    TEntry* entry = item->Entry(item->Sides);
    if (!entry) {
        item->Status = isSkipped;
        return;
    }
    const std::string oldName = entry->Name;
    try {
        const std::string newName =
            RenameMode == rmRegExpr ? ApplyExpression(oldName) : ApplyDosMask(oldName);
        // An unchanged name is skipped without touching the storage and does not count in the
        // summary.
        if (newName == oldName) {
            item->Status = isSkipped;
            return;
        }
        // Storages that accept any byte string would take such a name as a
        // path or rename the entry away.
        if (IsUnusableName(newName))
            throw EContainerError("Error renaming " + oldName + ": the new name \"" + newName +
                                  "\" is not valid");
        // Must be built before Rename, while the entry's path still shows the old name.
        LastMessage = "Renamed " + entry->GetFullPath() + " to " + newName;
        entry->Rename(newName);
        ++OperationProgress.FilesDone;
        item->Status = isDone;
        LogVerbose(LastMessage);
    } catch (const std::exception& e) {
        HandleItemException(item, e);
    }
}

void TOpRename::GetSummaryText(std::string& text) {
    text = CountSummary(OperationProgress.FilesDone, LastMessage, "Successfully Renamed %d Files");
}
