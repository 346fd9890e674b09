#include "UnicodeUtils.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <cstring>
#include <memory>

namespace {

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
