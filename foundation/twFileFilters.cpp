#include "twFileFilters.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <stdexcept>

namespace {

// Backtracking steps one match may take: ample for masks with a few
// wildcards on names of ordinary length. A mask like "*a*a*a*a*a*a*b" on a
// long name would run for years; it stops here within tens of milliseconds
// and counts as not matching.
constexpr uint32_t kMatchLimit = 2'000'000;

constexpr const char* kMaskSpecials = "[]?*.";

bool HasMaskSpecial(const std::string& s, size_t from = 0) {
    return s.find_first_of(kMaskSpecials, from) != std::string::npos;
}

bool IsRegExprMeta(char c) {
    return c != '\0' && std::strchr("^$.[()|?+*\\{]}", c) != nullptr;
}

bool SameAsciiIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 0x20 : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 0x20 : b[i];
        if (x != y) return false;
    }
    return true;
}

struct MatchDataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

} // namespace

struct TtwFileMaskImpl::TRegExpr {
    // File names are bytes: a name (or mask) that is not valid UTF-8 is
    // matched byte by byte instead of being refused.
    pcre2_code* utf = nullptr;
    pcre2_code* bytes = nullptr;
    pcre2_match_context* context = nullptr;

    explicit TRegExpr(const std::string& pattern) {
        auto compile = [&](uint32_t options) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 options | PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &error,
                                 &offset, nullptr);
        };
        utf = compile(PCRE2_UTF);
        bytes = compile(0);
        context = pcre2_match_context_create(nullptr);
        if (context) pcre2_set_match_limit(context, kMatchLimit);
    }
    ~TRegExpr() {
        pcre2_match_context_free(context);
        pcre2_code_free(bytes);
        pcre2_code_free(utf);
    }
    TRegExpr(const TRegExpr&) = delete;
    TRegExpr& operator=(const TRegExpr&) = delete;

    // A mask whose expression does not compile, and a match that reaches the
    // limit, match nothing.
    bool Matches(const std::string& name) const {
        if (!context) return false;
        // One per thread: masks are shared by the loader threads.
        thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data(
            pcre2_match_data_create(1, nullptr));
        if (!data) return false;
        auto match = [&](const pcre2_code* code) {
            return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, data.get(),
                               context);
        };
        int rc = PCRE2_ERROR_UTF8_ERR1;
        if (utf) rc = match(utf);
        if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21 && bytes) rc = match(bytes);
        return rc >= 0;
    }
};

TtwFileMaskImpl::TtwFileMaskImpl(const std::string& text) {
    SetText(text);
}

TtwFileMaskImpl::~TtwFileMaskImpl() = default;

std::string TtwFileMaskImpl::GetText() const {
    return extensionOnly_ ? "*" + text_ : text_;
}

void TtwFileMaskImpl::SetText(const std::string& text) {
    // Compared with the text as given back, not as kept: ".txt" must not be
    // taken for an unchanged "*.txt".
    if (text == GetText()) return;
    text_ = text;
    matchAll_ = exactName_ = extensionOnly_ = false;
    if (text == "*" || text == "*.*") {
        matchAll_ = true;
    } else if (text.compare(0, 2, "*.") == 0) {
        extensionOnly_ = !HasMaskSpecial(text, 2);
        if (extensionOnly_) text_.erase(0, 1);
    } else {
        exactName_ = !text.empty() && !HasMaskSpecial(text);
    }
    regExpr_.reset();
    regExprText_.clear();
    // An empty mask gets no expression and matches nothing.
    if (matchAll_ || exactName_ || extensionOnly_ || text_.empty()) return;
    regExprText_ = '^';
    regExprText_ += MaskToRegExpr(text_);
    regExprText_ += '$';
    regExpr_ = std::make_unique<TRegExpr>(regExprText_);
}

bool TtwFileMaskImpl::Matches(const std::string& name) const {
    if (matchAll_) return true;
    if (exactName_) return SameAsciiIgnoreCase(name, text_);
    if (extensionOnly_) {
        size_t dot = name.rfind('.');
        return CompareFileNames(text_, dot == std::string::npos ? std::string() : name.substr(dot)) == 0;
    }
    return regExpr_ && regExpr_->Matches(name);
}

std::string MaskToRegExpr(const std::string& mask) {
    if (mask == "*" || mask == "*.*") return ".+";
    std::string rest = mask;
    std::string tail;
    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, ".*") == 0) {
        rest.resize(rest.size() - 2);
        tail = "(\\..*)?";
    }
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '*') {
            out += ".*";
        } else if (c == '?') {
            out += '.';
        } else if (c == '[') {
            out += '[';
            if (i + 1 < rest.size() && rest[i + 1] == '!') {
                out += '^';
                ++i;
            }
            bool closed = false;
            while (!closed && ++i < rest.size()) {
                if (rest[i] == '\\') out += '\\';
                out += rest[i];
                closed = rest[i] == ']';
            }
            if (!closed) out += ']';
        } else {
            if (IsRegExprMeta(c)) out += '\\';
            out += c;
        }
    }
    return out + tail;
}

std::unique_ptr<TtwFileMask> CreateFileMask(const std::string& text) {
    return std::make_unique<TtwFileMaskImpl>(text);
}

void SplitTrimmed(TStringList& list, const std::string& text, const std::string& delimiters) {
    list.clear();
    size_t i = 0;
    while (i <= text.size()) {
        size_t end = text.find_first_of(delimiters, i);
        if (end == std::string::npos) end = text.size();
        std::string piece = TrimBlanks(text.substr(i, end - i));
        if (!piece.empty()) list.push_back(std::move(piece));
        i = end + 1;
    }
}

int32_t TtwMaskSet::AddMask(std::unique_ptr<TtwFileMask> mask) {
    masks_.push_back(std::move(mask));
    return Count() - 1;
}

void TtwMaskSet::AddMaskText(const std::string& text) {
    AddMask(CreateFileMask(text));
}

void TtwMaskSet::Clear() {
    masks_.clear();
}

TtwFileMask& TtwMaskSet::GetMask(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= masks_.size())
        throw std::out_of_range("Mask index out of range");
    return *masks_[index];
}

std::string TtwMaskSet::GetText() const {
    std::string out;
    for (size_t i = 0; i < masks_.size(); ++i) {
        if (i > 0) out += ';';
        out += masks_[i]->GetText();
    }
    return out;
}

const TStringList& TtwMaskSet::GetMaskTexts() {
    maskTexts_.clear();
    for (const auto& m : masks_)
        maskTexts_.push_back(m->GetText());
    return maskTexts_;
}

bool TtwMaskSet::Matches(const std::string& name) const {
    for (const auto& m : masks_)
        if (m->Matches(name)) return true;
    return false;
}

void TtwMaskSet::SetText(const std::string& text) {
    TStringList pieces;
    SplitTrimmed(pieces, text, ",;");
    SetMaskTexts(pieces);
}

void TtwMaskSet::SetMaskTexts(const TStringList& list) {
    Clear();
    for (const auto& s : list)
        AddMaskText(s);
}
