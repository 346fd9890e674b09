// Finding and replacing text in the rows of a text comparison: the search
// settings shared by the windows, the pattern they make, and the search over
// the shown items from one match to the next. Plain code, so a script or a
// test runs it without a window.
#pragma once

#include "fvDisplayRows.h"
#include "ruleClassify.h"
#include "textFileComp.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TSearchData {
    std::u16string FindText;
    std::u16string ReplaceText;
    uint32_t Sides = 0; // bit 0 left, bit 1 right
    bool ReplaceMode = false;
    bool ReplaceAll = false;
    bool Prompt = true;
    bool CaseSensitive = false;
    bool WholeWords = false;
    bool RegularExpression = false;
    bool Wrap = false;
    bool Backward = false;
    bool SelectedOnly = false;
    bool EntireScope = false;
    bool SelectAll = false;

    bool operator==(const TSearchData&) const = default;
};

// The expression searched for: the text itself as an expression, or with
// its special characters escaped (and word bounds for whole words); case
// folded unless case sensitive.
std::u16string SearchPattern(const TSearchData& data);
// The replacement of a match: with an expression, $0 .. $9 stand for the
// match and its groups; otherwise the text as it is.
std::u16string ExpandReplacement(const std::u16string& line, const std::vector<TWideRegExpr::TMatch>& groups,
                                 const std::u16string& replace, bool regularExpression);

// The last match of one side in the row searched last.
struct TSideMatch {
    int32_t Start = -1;  // 0-based position of the match found on this side, -1 none
    int32_t Length = -1; // -1 none
    bool Empty = false;  // the match found was empty
    int32_t Next = -1;   // where this row's next search starts, when no match was found here; -1 nothing further
};

// Narrows or widens a search over the items: InScope tells the items it
// looks at (all when empty); with Mark every item looked at is marked as
// matching or not and the search goes on to the end instead of stopping.
struct TSearchScope {
    std::function<bool(int32_t item)> InScope;
    std::function<void(int32_t item, bool matched)> Mark;
};

class TTextSearch {
public:
    TTextSearch(TFileComparison& comparison, const TDisplayRows& rows) : comparison_(comparison), rows_(rows) {}

    // Finds the next match from startItem on (the match positions continue
    // within it when it is the item of the last match). Returns the item, or
    // -1; FoundSide tells the side. cancelled is asked every 51 items.
    // Raises ERegExprError for a faulty expression. With scope.Mark it returns
    // the first item marked, and no match is kept: each line is searched whole.
    int32_t Find(const TSearchData& data, int32_t startItem, bool forward,
                 const std::function<bool()>& cancelled = {}, const TSearchScope& scope = {});
    // Replaces the match just found by the replacement, as one edit of the
    // generation; the next search goes on after the replacement.
    void Replace(const TSearchData& data, uint8_t generation);
    // Forgets the last match (the user moved).
    void Clear();

    int32_t FoundItem() const { return foundItem_; }
    // The match just found is shown (a replacement or a move ends that).
    bool ShowsMatch() const { return foundItem_ >= 0 && showsMatch_; }
    int32_t FoundSide() const { return foundSide_; }
    const TSideMatch& Match(int32_t side) const { return match_[static_cast<size_t>(side - 1)]; }

private:
    // The match of one side's line from position from (forward: the first
    // starting there or later; backward: the last starting there or earlier).
    bool SearchLine(const std::u16string& line, int32_t from, bool forward, TWideRegExpr::TMatch& found,
                    std::vector<TWideRegExpr::TMatch>* groups);

    TFileComparison& comparison_;
    const TDisplayRows& rows_;
    std::unique_ptr<TWideRegExpr> expression_;
    std::u16string pattern_;
    std::array<TSideMatch, 2> match_{};
    std::vector<TWideRegExpr::TMatch> groups_;
    // Kept between lines, so each line reuses their room.
    std::u16string line_;
    TRegExprSubject subject_;
    int32_t foundItem_ = -1;
    int32_t foundSide_ = 0;
    bool showsMatch_ = false;
};

// Where a position of the line's text (fill characters not counted) stands
// among the displayed characters of its segments (fills counted).
int32_t DisplayedPosition(const TSegmentedLine& line, int32_t textPosition);
