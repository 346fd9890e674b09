// Classifications (which stretches of a line are important to a comparison)
// and line weights (which lines the aligner prefers to pair), with their
// stored items and the marking of one line.
#pragma once

#include "zvExceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TParameter;
struct TLineRecord;
struct TUnitSet;

// Values of a line's importance map.
enum TImportance : uint8_t { imUndecided = 0, imImportant = 1, imUnimportant = 2 };

// A faulty expression, or a search that reached the match limit.
class ERegExprError : public EZVException {
public:
    using EZVException::EZVException;
};

// An item of a rules list that is not of the kind its name calls for.
class EInvalidParamType : public EZVException {
public:
    EInvalidParamType();
};

// A line prepared for the expressions once, shared by every expression that
// searches it: each character 0 stands as 0xF000, the text is held in UTF-8
// and every byte knows the line position it came from.
class TRegExprSubject {
public:
    TRegExprSubject() = default;
    explicit TRegExprSubject(std::u16string_view line) { Assign(line); }
    void Assign(std::u16string_view line);

    const std::string& Bytes() const { return bytes_; }
    // The line position of a byte offset; the line's length for the end.
    int32_t PositionOf(size_t byteOffset) const {
        return ascii_ ? static_cast<int32_t>(byteOffset) : positions_[byteOffset];
    }
    // The first byte offset at or after a line position.
    size_t ByteOf(int32_t position) const;

private:
    std::string bytes_;
    // Most lines are ASCII (no character 0): a byte each, at its own
    // position, and no table is built for them.
    bool ascii_ = true;
    std::vector<int32_t> positions_;
};

// A regular expression over UTF-16 lines. The expression is compiled when it
// is set; a faulty one raises only when it is used, so reading rules never
// fails on one. Searching is safe from several threads.
class TWideRegExpr {
public:
    struct TMatch {
        int32_t Position = 0; // 0-based, in line characters
        int32_t Length = 0;
    };

    // modifierS: "." also matches line separators.
    explicit TWideRegExpr(const std::u16string& expression = {}, bool modifierS = true);
    ~TWideRegExpr();
    TWideRegExpr(const TWideRegExpr&) = delete;
    TWideRegExpr& operator=(const TWideRegExpr&) = delete;

    const std::u16string& GetExpression() const { return expression_; }
    void SetExpression(const std::u16string& expression);
    bool GetModifierS() const { return modifierS_; }
    void SetModifierS(bool on);

    // Raises ERegExprError when the expression does not compile.
    void Check() const;
    // Calls found for every match in order; after an empty match the search
    // goes on one character further. Raises ERegExprError for a faulty
    // expression or a search that reached the match limit; the matches
    // reported before that stand.
    void ForEachMatch(const TRegExprSubject& subject, const std::function<void(const TMatch&)>& found) const;
    // The first match starting at or after the line position from; groups
    // (when given) receive the match and its groups, unset ones at -1.
    // Raises as ForEachMatch.
    bool MatchFrom(const TRegExprSubject& subject, int32_t from, TMatch& match,
                   std::vector<TMatch>* groups = nullptr) const;
    // Whether the expression matches anywhere in the line. Raises as ForEachMatch.
    bool Matches(const TRegExprSubject& subject) const;
    // True only when no match can be in the line: it is shorter than any
    // match, or lacks a character every match holds. A quick look before
    // the line is prepared as a subject.
    bool CannotMatch(std::u16string_view line) const;
    // The same for a stored line, looked at in its record without rebuilding its text.
    bool CannotMatch(const TLineRecord& record) const;
    // True only when every line whose units are among these lacks a
    // character every match holds.
    bool CannotMatch(const TUnitSet& units) const;

private:
    struct TCompiled;
    void Compile();

    std::u16string expression_;
    bool modifierS_ = true;
    std::unique_ptr<TCompiled> compiled_;
    // ASCII characters every match holds (-1 none), and the least length.
    int32_t firstUnit_ = -1;
    int32_t lastUnit_ = -1;
    uint32_t minLength_ = 0;
};

class TClassification {
public:
    virtual ~TClassification();

    virtual std::string GetDescription() const = 0; // 0
    // Raises EInvalidParamType for an item of another kind.
    virtual void ReadParameter(const TParameter& item) = 0; // 1
    // Named by the kind alone; the rules put the sign of the importance before it.
    virtual std::unique_ptr<TParameter> CreateParameter() const = 0; // 2
    virtual std::unique_ptr<TClassification> Clone() const = 0;      // 3

    // The stored item's name without its sign: "Delim", "Col", "RE" or "Head".
    virtual const char* KindName() const = 0;

    // imImportant or imUnimportant.
    uint8_t Importance = imImportant;
};

// Text from a start text to a stop text (or to the end of the line), with an
// optional escape character; a multi-line one carries on into the next lines.
class TDelimiterClassification : public TClassification {
public:
    std::string GetDescription() const override;
    // "Delim": start, 0, stop, 0, then "M" when multi-line, then "E" and the escape.
    void ReadParameter(const TParameter& item) override;
    std::unique_ptr<TParameter> CreateParameter() const override;
    std::unique_ptr<TClassification> Clone() const override;
    const char* KindName() const override { return "Delim"; }

    std::u16string StartText;
    // Empty: to the end of the line.
    std::u16string StopText;
    // 0: none.
    char16_t Escape = 0;
    bool MultiLine = false;
};

// The characters from one column to another (columns start at 1).
class TColumnClassification : public TClassification {
public:
    std::string GetDescription() const override;
    // "Col": the start column in the high 16 bits, the stop column in the low 16.
    void ReadParameter(const TParameter& item) override;
    std::unique_ptr<TParameter> CreateParameter() const override;
    std::unique_ptr<TClassification> Clone() const override;
    const char* KindName() const override { return "Col"; }

    // Marks the characters within the range, walking tabs to the next multiple
    // of tabStop (0: a tab is one column like any character).
    void MarkLine(std::u16string_view line, int32_t tabStop, uint8_t* map) const;

    int16_t StartColumn = 1;
    // -1: to the end of the line.
    int16_t StopColumn = -1;
};

// Every match of a regular expression.
class TRegExpClassification : public TClassification {
public:
    std::string GetDescription() const override;
    // "RE": the expression.
    void ReadParameter(const TParameter& item) override;
    std::unique_ptr<TParameter> CreateParameter() const override;
    std::unique_ptr<TClassification> Clone() const override;
    const char* KindName() const override { return "RE"; }

    // Marks every match, overwriting earlier marks. When the expression fails
    // (faulty, or the match limit reached) it marks nothing more and returns false.
    bool MarkLine(const TRegExprSubject& subject, uint8_t* map) const;

    TWideRegExpr Expression;
};

// The heading lines at the top of each page; marks whole lines, not characters.
class TPageHeadingClassification : public TClassification {
public:
    std::string GetDescription() const override;
    // "Head": the line count.
    void ReadParameter(const TParameter& item) override;
    std::unique_ptr<TParameter> CreateParameter() const override;
    std::unique_ptr<TClassification> Clone() const override;
    const char* KindName() const override { return "Head"; }

    int32_t LineCount = 0;
};

// Marks the delimited stretches of one line, left to right, each beginning
// after the previous one ended. candidates: the delimited classifications
// with a start text, in set order. openDelimiter: the multi-line delimiter
// still open at the end of the previous line (nullptr when none), updated for
// the next line.
void MarkDelimited(const std::vector<const TDelimiterClassification*>& candidates, std::u16string_view line,
                   uint8_t* map, const TDelimiterClassification*& openDelimiter);

// The characters that may begin a delimited stretch, worked out once for a
// run of lines: most characters begin none and are passed over quickly.
struct TDelimiterStarts {
    // First characters below 128 of the start texts; any character from 128
    // on is always looked at.
    uint64_t Ascii[2] = {0, 0};
    // The same characters as a short list, for passing over eight at a time;
    // FewCount -1 when there are more than fit.
    char16_t Few[4] = {};
    int32_t FewCount = 0;
};
TDelimiterStarts DelimiterStartsOf(const std::vector<const TDelimiterClassification*>& candidates);
// The same, with the starts of these candidates worked out beforehand.
void MarkDelimited(const std::vector<const TDelimiterClassification*>& candidates, const TDelimiterStarts& starts,
                   std::u16string_view line, uint8_t* map, const TDelimiterClassification*& openDelimiter);

// A weight for the lines that match an expression.
class TWeightClassification {
public:
    TWeightClassification();

    // From its "LW" list item: "E" the expression, "W" the weight (0 when
    // absent). Raises EInvalidParamType when the item is not a list.
    void ReadParameter(const TParameter& item);
    std::unique_ptr<TParameter> CreateParameter() const;
    std::unique_ptr<TWeightClassification> Clone() const;
    // The row of the rules dialog's weight table: expression, tab, weight.
    std::string GetDisplayText() const;
    // Raises ERegExprError when the expression fails.
    bool Matches(const TRegExprSubject& line) const;

    // Modifier s on: "." also matches line separators.
    TWideRegExpr Expression;
    int32_t Weight = DefaultWeight;

    // The weight of a new line weight.
    static constexpr int32_t DefaultWeight = 600;
};
