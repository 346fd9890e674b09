#include "ruleClassify.h"

#include "textLineRecord.h"
#include "zvParamList.h"
#include "zvUtils.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>

namespace {

// Backtracking steps one search of one line may take. Real classifications
// and weights need a small fraction of it even on lines of the longest
// length; a pathological pattern stops after a few milliseconds per line
// instead of hanging the load.
constexpr uint32_t kMatchLimit = 1'000'000;

// Columns are stored in 16 bits each; larger ones are read as this.
constexpr int32_t kMaxColumn = 32767;
// The stored stop column that means "to the end of the line".
constexpr uint32_t kStoredEndOfLine = 0xFFFF;

// Stands for the character 0 when a line is searched: expressions written
// for the rules never meet a 0.
constexpr char16_t kZeroStandIn = 0xF000;

void Fill(uint8_t* map, size_t from, size_t to, uint8_t value) {
    if (from < to) std::fill(map + from, map + to, value);
}

[[noreturn]] void RaiseInvalidType() {
    throw EInvalidParamType();
}

} // namespace

EInvalidParamType::EInvalidParamType() : EZVException("Invalid parameter type") {}

// ---- Lines as the expressions see them ------------------------------------------

void TRegExprSubject::Assign(std::u16string_view line) {
    const size_t count = line.size();
    bytes_.resize(count);
    char* out = bytes_.data();
    // A unit from 1 to 0x7F is the byte itself. Blocks without an early way
    // out, which the compiler checks and narrows many units at a time.
    const auto plain = [](char16_t unit) { return static_cast<char16_t>(unit - 1) < 0x7F; };
    size_t i = 0;
    for (constexpr size_t block = 16; i + block <= count; i += block) {
        bool all = true;
        for (size_t j = 0; j < block; ++j)
            all &= plain(line[i + j]);
        if (!all) break;
        for (size_t j = 0; j < block; ++j)
            out[i + j] = static_cast<char>(line[i + j]);
    }
    for (; i < count && plain(line[i]); ++i)
        out[i] = static_cast<char>(line[i]);
    ascii_ = i == count;
    if (ascii_) return;
    // From the first other character on, each byte records where it came from.
    bytes_.resize(i);
    positions_.resize(i);
    for (size_t k = 0; k < i; ++k)
        positions_[k] = static_cast<int32_t>(k);
    positions_.reserve(count + 1);
    while (i < count) {
        const char16_t unit = line[i];
        if (unit != 0 && unit < 0x80) {
            bytes_.push_back(static_cast<char>(unit));
            positions_.push_back(static_cast<int32_t>(i));
            ++i;
            continue;
        }
        size_t at = i;
        char32_t c = NextWideCodePoint(line, i);
        if (c == 0) c = kZeroStandIn;
        size_t before = bytes_.size();
        AppendUtf8(bytes_, c);
        positions_.insert(positions_.end(), bytes_.size() - before, static_cast<int32_t>(at));
    }
    positions_.push_back(static_cast<int32_t>(count));
}

size_t TRegExprSubject::ByteOf(int32_t position) const {
    if (ascii_) {
        // What the search of the table 0, 1, ..., length would answer.
        if (position <= 0) return 0;
        return std::min(static_cast<size_t>(position), bytes_.size() + 1);
    }
    return static_cast<size_t>(std::lower_bound(positions_.begin(), positions_.end(), position) - positions_.begin());
}

// ---- Regular expressions ----------------------------------------------------------

struct TWideRegExpr::TCompiled {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    std::string error;
    bool jit = false;

    ~TCompiled() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

namespace {

struct MatchDataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

pcre2_match_data* ThreadMatchData() {
    // One per thread: one expression may be searched from several threads.
    thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
    return data.get();
}

// Room for the groups of any expression searched by MatchFrom on this
// thread, kept from one line to the next instead of made for each line.
pcre2_match_data* ThreadGroupData(uint32_t pairs) {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data;
    if (!data || pcre2_get_ovector_count(data.get()) < pairs) data.reset(pcre2_match_data_create(pairs, nullptr));
    return data.get();
}

// One search. The machine code stops at other points than the interpreter
// when a search runs long or deep, so a search it gives up on is run again by
// the interpreter: an expression is "too complex" exactly when it was before.
int Match(const pcre2_code* code, bool jit, const std::string& text, size_t from, pcre2_match_data* data,
          pcre2_match_context* context) {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    // The subject was built as valid UTF-8: no need to check it again per search.
    if (jit) {
        const int rc = pcre2_match(code, subject, text.size(), from, PCRE2_NO_UTF_CHECK, data, context);
        if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH) return rc;
    }
    return pcre2_match(code, subject, text.size(), from, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data, context);
}

} // namespace

TWideRegExpr::TWideRegExpr(const std::u16string& expression, bool modifierS)
    : expression_(expression), modifierS_(modifierS) {
    Compile();
}

TWideRegExpr::~TWideRegExpr() = default;

void TWideRegExpr::SetExpression(const std::u16string& expression) {
    expression_ = expression;
    Compile();
}

void TWideRegExpr::SetModifierS(bool on) {
    if (on == modifierS_) return;
    modifierS_ = on;
    Compile();
}

void TWideRegExpr::Compile() {
    auto compiled = std::make_unique<TCompiled>();
    firstUnit_ = lastUnit_ = -1;
    minLength_ = 0;
    if (expression_.empty()) {
        compiled->error = "No expression";
    } else {
        std::string pattern = WideToUtf8(expression_);
        int errorCode = 0;
        PCRE2_SIZE offset = 0;
        // \C could end a match inside a character, which has no line position.
        uint32_t options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
        if (modifierS_) options |= PCRE2_DOTALL;
        compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                       &errorCode, &offset, nullptr);
        if (!compiled->code) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(errorCode, message, sizeof message);
            compiled->error = "Invalid regular expression \"" + pattern +
                              "\": " + reinterpret_cast<const char*>(message) + " at offset " +
                              std::to_string(offset);
        } else {
            // Facts of the pattern for CannotMatch; only ASCII ones, which a
            // UTF-16 line holds as the same code unit.
            uint32_t type = 0, unit = 0;
            firstUnit_ = lastUnit_ = -1;
            if (pcre2_pattern_info(compiled->code, PCRE2_INFO_FIRSTCODETYPE, &type) == 0 && type == 1 &&
                pcre2_pattern_info(compiled->code, PCRE2_INFO_FIRSTCODEUNIT, &unit) == 0 && unit > 0 && unit < 0x80)
                firstUnit_ = static_cast<int32_t>(unit);
            if (pcre2_pattern_info(compiled->code, PCRE2_INFO_LASTCODETYPE, &type) == 0 && type == 1 &&
                pcre2_pattern_info(compiled->code, PCRE2_INFO_LASTCODEUNIT, &unit) == 0 && unit > 0 && unit < 0x80)
                lastUnit_ = static_cast<int32_t>(unit);
            if (pcre2_pattern_info(compiled->code, PCRE2_INFO_MINLENGTH, &minLength_) != 0) minLength_ = 0;
            // Compiled to machine code where the library can: the searches of
            // Find and of the rules run it once per line. Without it (or when
            // it fails) the interpreter serves alone.
            compiled->jit = pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0;
            compiled->context = pcre2_match_context_create(nullptr);
            if (!compiled->context)
                compiled->error = "Out of memory";
            else
                pcre2_set_match_limit(compiled->context, kMatchLimit);
        }
    }
    compiled_ = std::move(compiled);
}

void TWideRegExpr::Check() const {
    if (!compiled_->error.empty()) throw ERegExprError(compiled_->error);
}

void TWideRegExpr::ForEachMatch(const TRegExprSubject& subject,
                                const std::function<void(const TMatch&)>& found) const {
    Check();
    pcre2_match_data* data = ThreadMatchData();
    if (!data) throw ERegExprError("Out of memory");
    const std::string& text = subject.Bytes();
    size_t from = 0;
    while (from <= text.size()) {
        const int rc = Match(compiled_->code, compiled_->jit, text, from, data, compiled_->context);
        if (rc == PCRE2_ERROR_NOMATCH) return;
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
            throw ERegExprError("Regular expression \"" + WideToUtf8(expression_) + "\" is too complex");
        if (rc < 0) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(rc, message, sizeof message);
            throw ERegExprError(reinterpret_cast<const char*>(message));
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        size_t start = ovector[0], end = ovector[1];
        // A match that ends before it starts (possible with \K in a lookahead) counts as empty.
        if (end < start) end = start;
        int32_t position = subject.PositionOf(start);
        found(TMatch{position, subject.PositionOf(end) - position});
        if (end > start) {
            from = end;
        } else {
            // An empty match: go on one character further, or stop at the end.
            if (start >= text.size()) return;
            from = start + 1;
            while (from < text.size() && (static_cast<uint8_t>(text[from]) & 0xC0) == 0x80)
                ++from;
        }
    }
}

bool TWideRegExpr::MatchFrom(const TRegExprSubject& subject, int32_t from, TMatch& match,
                             std::vector<TMatch>* groups) const {
    Check();
    const std::string& text = subject.Bytes();
    const size_t start = subject.ByteOf(from);
    if (from < 0 || start > text.size()) return false;
    uint32_t captures = 0;
    pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    // The match and each group; the room may be larger, kept from another expression.
    const uint32_t pairs = captures + 1;
    pcre2_match_data* data = ThreadGroupData(pairs);
    if (!data) throw ERegExprError("Out of memory");
    const int rc = Match(compiled_->code, compiled_->jit, text, start, data, compiled_->context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw ERegExprError("Regular expression \"" + WideToUtf8(expression_) + "\" failed");
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const auto at = [&](uint32_t n) {
        if (ovector[2 * n] == PCRE2_UNSET) return TMatch{-1, 0};
        const size_t b = ovector[2 * n], e = std::max(ovector[2 * n], ovector[2 * n + 1]);
        return TMatch{subject.PositionOf(b), subject.PositionOf(e) - subject.PositionOf(b)};
    };
    match = at(0);
    if (groups) {
        groups->clear();
        for (uint32_t n = 0; n < pairs; ++n)
            groups->push_back(at(n));
    }
    return true;
}

namespace {

// Whether the characters hold the ASCII unit (either case of a letter: a
// caseless pattern reports its letter in one); true for no unit (-1).
bool HoldsUnit(const char16_t* chars, size_t count, int32_t unit) {
    if (unit < 0) return true;
    // Bit 5 is all that tells the two cases of an ASCII letter apart.
    const char16_t fold = (unit | 0x20) >= 'a' && (unit | 0x20) <= 'z' ? 0x20 : 0;
    const auto wanted = static_cast<char16_t>(unit | fold);
    size_t i = 0;
    // Blocks without an early way out, which the compiler compares many at a time.
    for (constexpr size_t block = 16; i + block <= count; i += block) {
        bool any = false;
        for (size_t j = 0; j < block; ++j)
            any |= static_cast<char16_t>(chars[i + j] | fold) == wanted;
        if (any) return true;
    }
    for (; i < count; ++i)
        if (static_cast<char16_t>(chars[i] | fold) == wanted) return true;
    return false;
}

// The same over a record's line: its important characters and the map's
// own characters, not the run lengths that follow the markers.
bool RecordHoldsUnit(const TLineRecord& record, int32_t unit) {
    if (unit < 0) return true;
    return AnyLineText(record, [unit](const char16_t* text, size_t length) { return HoldsUnit(text, length, unit); });
}

// The code units of a record's line: its important characters and the
// map's own characters (a marker with the length 0 stands for one).
uint64_t RecordLength(const TLineRecord& record) {
    uint64_t length = record.ImportantLength;
    const char16_t* map = record.Map();
    for (size_t i = 0; i < record.MapLength; ++i) {
        if (map[i] == MapRunMarker) {
            if (++i < record.MapLength && map[i] == 0) ++length;
            continue;
        }
        ++length;
    }
    return length;
}

// The same over the units of some lines.
bool SetHoldsUnit(const TUnitSet& units, int32_t unit) {
    if (unit < 0) return true;
    const auto lower = static_cast<char16_t>(unit | 0x20);
    if (lower >= u'a' && lower <= u'z') return units.Has(lower) || units.Has(static_cast<char16_t>(unit & ~0x20));
    return units.Has(static_cast<char16_t>(unit));
}

} // namespace

bool TWideRegExpr::CannotMatch(const TUnitSet& units) const {
    return !SetHoldsUnit(units, firstUnit_) || !SetHoldsUnit(units, lastUnit_);
}

bool TWideRegExpr::CannotMatch(std::u16string_view line) const {
    // A line holds at least as many code units as characters.
    if (line.size() < minLength_) return true;
    return !HoldsUnit(line.data(), line.size(), firstUnit_) || !HoldsUnit(line.data(), line.size(), lastUnit_);
}

bool TWideRegExpr::CannotMatch(const TLineRecord& record) const {
    if (record.ImportantLength < minLength_ && RecordLength(record) < minLength_) return true;
    return !RecordHoldsUnit(record, firstUnit_) || !RecordHoldsUnit(record, lastUnit_);
}

bool TWideRegExpr::Matches(const TRegExprSubject& subject) const {
    Check();
    pcre2_match_data* data = ThreadMatchData();
    if (!data) throw ERegExprError("Out of memory");
    const std::string& text = subject.Bytes();
    const int rc = Match(compiled_->code, compiled_->jit, text, 0, data, compiled_->context);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    throw ERegExprError("Regular expression \"" + WideToUtf8(expression_) + "\" failed");
}

// ---- Classifications ----------------------------------------------------------------

TClassification::~TClassification() = default;

std::string TDelimiterClassification::GetDescription() const {
    if (StopText.empty()) return "Text from " + WideToUtf8(StartText) + " to end of line";
    return "Text from " + WideToUtf8(StartText) + " to " + WideToUtf8(StopText);
}

void TDelimiterClassification::ReadParameter(const TParameter& item) {
    auto* w = dynamic_cast<const TWideStringParameter*>(&item);
    if (!w) RaiseInvalidType();
    const std::u16string& value = w->Value;
    StartText.clear();
    StopText.clear();
    Escape = 0;
    MultiLine = false;
    size_t first = value.find(u'\0');
    StartText = value.substr(0, first);
    if (first == std::u16string::npos) return;
    size_t second = value.find(u'\0', first + 1);
    StopText =
        value.substr(first + 1, second == std::u16string::npos ? std::u16string::npos : second - first - 1);
    if (second == std::u16string::npos) return;
    size_t i = second + 1;
    if (i < value.size() && value[i] == u'M') {
        MultiLine = true;
        ++i;
    }
    if (i + 1 < value.size() && value[i] == u'E') Escape = value[i + 1];
}

std::unique_ptr<TParameter> TDelimiterClassification::CreateParameter() const {
    std::u16string value = StartText;
    value += u'\0';
    value += StopText;
    value += u'\0';
    if (MultiLine) value += u'M';
    if (Escape != 0) {
        value += u'E';
        value += Escape;
    }
    return std::make_unique<TWideStringParameter>(KindName(), value);
}

std::unique_ptr<TClassification> TDelimiterClassification::Clone() const {
    auto copy = std::make_unique<TDelimiterClassification>();
    copy->Importance = Importance;
    copy->StartText = StartText;
    copy->StopText = StopText;
    copy->Escape = Escape;
    copy->MultiLine = MultiLine;
    return copy;
}

std::string TColumnClassification::GetDescription() const {
    if (StopColumn == -1) return "From column " + std::to_string(StartColumn) + " to end of line";
    return "From column " + std::to_string(StartColumn) + " to column " + std::to_string(StopColumn);
}

void TColumnClassification::ReadParameter(const TParameter& item) {
    auto* v = dynamic_cast<const TValueParameter*>(&item);
    if (!v) RaiseInvalidType();
    uint32_t value = static_cast<uint32_t>(v->Value);
    uint32_t start = value >> 16, stop = value & 0xFFFF;
    StartColumn = static_cast<int16_t>(std::min<uint32_t>(start, kMaxColumn));
    StopColumn =
        stop == kStoredEndOfLine ? int16_t(-1) : static_cast<int16_t>(std::min<uint32_t>(stop, kMaxColumn));
}

std::unique_ptr<TParameter> TColumnClassification::CreateParameter() const {
    uint32_t value =
        (static_cast<uint32_t>(static_cast<uint16_t>(StartColumn)) << 16) | static_cast<uint16_t>(StopColumn);
    return std::make_unique<TValueParameter>(KindName(), static_cast<int32_t>(value));
}

std::unique_ptr<TClassification> TColumnClassification::Clone() const {
    auto copy = std::make_unique<TColumnClassification>();
    copy->Importance = Importance;
    copy->StartColumn = StartColumn;
    copy->StopColumn = StopColumn;
    return copy;
}

void TColumnClassification::MarkLine(std::u16string_view line, int32_t tabStop, uint8_t* map) const {
    int64_t column = 1;
    for (size_t i = 0; i < line.size(); ++i) {
        if (column >= StartColumn) {
            if (StopColumn == -1) {
                Fill(map, i, line.size(), Importance);
                return;
            }
            // Columns only grow: nothing further lies in the range.
            if (column > StopColumn) return;
            map[i] = Importance;
        }
        if (line[i] == u'\t' && tabStop > 0) column = (column + tabStop - 1) / tabStop * tabStop;
        ++column;
    }
}

std::string TRegExpClassification::GetDescription() const {
    return "Text matching " + WideToUtf8(Expression.GetExpression());
}

void TRegExpClassification::ReadParameter(const TParameter& item) {
    auto* w = dynamic_cast<const TWideStringParameter*>(&item);
    if (!w) RaiseInvalidType();
    Expression.SetExpression(w->Value);
}

std::unique_ptr<TParameter> TRegExpClassification::CreateParameter() const {
    return std::make_unique<TWideStringParameter>(KindName(), Expression.GetExpression());
}

std::unique_ptr<TClassification> TRegExpClassification::Clone() const {
    auto copy = std::make_unique<TRegExpClassification>();
    copy->Importance = Importance;
    copy->Expression.SetModifierS(Expression.GetModifierS());
    copy->Expression.SetExpression(Expression.GetExpression());
    return copy;
}

bool TRegExpClassification::MarkLine(const TRegExprSubject& subject, uint8_t* map) const {
    try {
        Expression.ForEachMatch(subject, [&](const TWideRegExpr::TMatch& m) {
            Fill(map, static_cast<size_t>(m.Position), static_cast<size_t>(m.Position + m.Length),
                 Importance);
        });
        return true;
    } catch (const ERegExprError&) {
        return false;
    }
}

std::string TPageHeadingClassification::GetDescription() const {
    return std::to_string(LineCount) + " lines at top of each page";
}

void TPageHeadingClassification::ReadParameter(const TParameter& item) {
    auto* v = dynamic_cast<const TValueParameter*>(&item);
    if (!v) RaiseInvalidType();
    LineCount = v->Value;
}

std::unique_ptr<TParameter> TPageHeadingClassification::CreateParameter() const {
    return std::make_unique<TValueParameter>(KindName(), LineCount);
}

std::unique_ptr<TClassification> TPageHeadingClassification::Clone() const {
    auto copy = std::make_unique<TPageHeadingClassification>();
    copy->Importance = Importance;
    copy->LineCount = LineCount;
    return copy;
}

// ---- Delimited stretches ------------------------------------------------------------

namespace {

// Looks for d's stop text from q on, inside a stretch that began at r. Marks
// the stretch and returns the position of the stop text's last character; or,
// without a stop text on this line, marks to the end, leaves a multi-line
// delimiter open and returns the line's length.
size_t StopSearch(const TDelimiterClassification& d, std::u16string_view line, size_t q, size_t r,
                  uint8_t* map, const TDelimiterClassification*& openDelimiter) {
    const std::u16string& stop = d.StopText;
    for (size_t s = q; s < line.size(); ++s) {
        if (line[s] != stop[0]) continue;
        if (d.Escape != 0) {
            size_t escapes = 0;
            for (size_t k = s; k > r && line[k - 1] == d.Escape; --k)
                ++escapes;
            if (escapes % 2 == 1) continue;
        }
        if (line.substr(s, stop.size()) == stop) {
            size_t last = s + stop.size() - 1;
            Fill(map, r, last + 1, d.Importance);
            return last;
        }
    }
    Fill(map, r, line.size(), d.Importance);
    if (d.MultiLine) openDelimiter = &d;
    return line.size();
}

} // namespace

TDelimiterStarts DelimiterStartsOf(const std::vector<const TDelimiterClassification*>& candidates) {
    TDelimiterStarts starts;
    for (const TDelimiterClassification* d : candidates) {
        if (d->StartText.empty() || d->StartText[0] >= 128) continue;
        const char16_t c = d->StartText[0];
        if (starts.Ascii[c >> 6] >> (c & 63) & 1) continue;
        starts.Ascii[c >> 6] |= uint64_t{1} << (c & 63);
        if (starts.FewCount >= 0 && starts.FewCount < 4)
            starts.Few[starts.FewCount++] = c;
        else
            starts.FewCount = -1;
    }
    return starts;
}

namespace {

// The first position from p on whose character may begin a stretch: one of
// the start characters, or any from 128 on.
size_t NextPossibleStart(const char16_t* line, size_t p, size_t length, const TDelimiterStarts& starts) {
    if (starts.FewCount >= 0) {
        using TUnits = uint16_t __attribute__((vector_size(16)));
        using TMask = int16_t __attribute__((vector_size(16)));
        TUnits few[4];
        for (int32_t k = 0; k < starts.FewCount; ++k)
            few[k] = TUnits{} + static_cast<uint16_t>(starts.Few[k]);
        while (p + 8 <= length) {
            TUnits units;
            std::memcpy(&units, line + p, sizeof units);
            TMask hit = (units & static_cast<uint16_t>(0xFF80)) != 0;
            for (int32_t k = 0; k < starts.FewCount; ++k)
                hit |= units == few[k];
            uint64_t halves[2];
            std::memcpy(halves, &hit, sizeof halves);
            if (halves[0] | halves[1]) break;
            p += 8;
        }
    }
    while (p < length) {
        const char16_t c = line[p];
        if (c >= 128 || (starts.Ascii[c >> 6] >> (c & 63) & 1)) break;
        ++p;
    }
    return p;
}

} // namespace

void MarkDelimited(const std::vector<const TDelimiterClassification*>& candidates, std::u16string_view line,
                   uint8_t* map, const TDelimiterClassification*& openDelimiter) {
    MarkDelimited(candidates, DelimiterStartsOf(candidates), line, map, openDelimiter);
}

void MarkDelimited(const std::vector<const TDelimiterClassification*>& candidates, const TDelimiterStarts& starts,
                   std::u16string_view line, uint8_t* map, const TDelimiterClassification*& openDelimiter) {
    const size_t length = line.size();
    size_t p = 0;
    if (openDelimiter) {
        const TDelimiterClassification* d = openDelimiter;
        openDelimiter = nullptr;
        p = StopSearch(*d, line, 0, 0, map, openDelimiter) + 1;
    }
    for (;;) {
        // Characters that begin no start text are passed over.
        if (p < length) p = NextPossibleStart(line.data(), p, length, starts);
        if (p >= length) break;
        for (const TDelimiterClassification* d : candidates) {
            const std::u16string& start = d->StartText;
            if (start.empty() || start[0] != line[p]) continue;
            // A start text that would run past the end of the line does not match.
            if (p + start.size() > length || line.substr(p, start.size()) != start) continue;
            if (d->StopText.empty()) {
                Fill(map, p, length, d->Importance);
                p = length;
            } else {
                Fill(map, p, p + start.size(), d->Importance);
                p += start.size();
                p = StopSearch(*d, line, p, p, map, openDelimiter);
            }
            break;
        }
        ++p;
    }
}

// ---- Line weights -------------------------------------------------------------------

TWeightClassification::TWeightClassification() : Expression({}, true) {}

void TWeightClassification::ReadParameter(const TParameter& item) {
    auto* l = dynamic_cast<const TListParameter*>(&item);
    if (!l) RaiseInvalidType();
    Expression.SetExpression(l->List.GetWideString("E"));
    Weight = l->List.GetInteger("W");
}

std::unique_ptr<TParameter> TWeightClassification::CreateParameter() const {
    auto item = std::make_unique<TListParameter>("LW");
    item->List.Add(std::make_unique<TWideStringParameter>("E", Expression.GetExpression()));
    item->List.Add(std::make_unique<TValueParameter>("W", Weight));
    return item;
}

std::unique_ptr<TWeightClassification> TWeightClassification::Clone() const {
    auto copy = std::make_unique<TWeightClassification>();
    copy->Expression.SetExpression(Expression.GetExpression());
    copy->Weight = Weight;
    return copy;
}

std::string TWeightClassification::GetDisplayText() const {
    return WideToUtf8(Expression.GetExpression()) + "\t" + std::to_string(Weight);
}

bool TWeightClassification::Matches(const TRegExprSubject& line) const {
    return Expression.Matches(line);
}
