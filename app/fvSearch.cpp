#include "fvSearch.h"

#include "fvEdit.h"

#include <algorithm>
#include <climits>

namespace {

// The scan hands control to the caller's cancel check this often.
constexpr int32_t CancelCheckItems = 51;

} // namespace

std::u16string SearchPattern(const TSearchData& data) {
    std::u16string pattern;
    if (data.RegularExpression) {
        pattern = data.FindText;
    } else {
        for (const char16_t c : data.FindText) {
            if (std::u16string_view(u"$()*+.?[\\]^{|}").find(c) != std::u16string_view::npos) pattern += u'\\';
            pattern += c;
        }
        if (data.WholeWords) pattern = u"\\b" + pattern + u"\\b";
    }
    return data.CaseSensitive ? pattern : u"(?i)" + pattern;
}

std::u16string ExpandReplacement(const std::u16string& line, const std::vector<TWideRegExpr::TMatch>& groups,
                                 const std::u16string& replace, bool regularExpression) {
    if (!regularExpression) return replace;
    std::u16string out;
    for (size_t i = 0; i < replace.size(); ++i) {
        const char16_t c = replace[i];
        if (c == u'$' && i + 1 < replace.size() && replace[i + 1] >= u'0' && replace[i + 1] <= u'9') {
            const size_t n = static_cast<size_t>(replace[++i] - u'0');
            if (n < groups.size() && groups[n].Position >= 0)
                out.append(line, static_cast<size_t>(groups[n].Position), static_cast<size_t>(groups[n].Length));
        } else if (c == u'\\' && i + 1 < replace.size() && (replace[i + 1] == u'$' || replace[i + 1] == u'\\')) {
            out += replace[++i];
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Holds the comparison's rows until paused or gone.
class TRowsHeld {
public:
    explicit TRowsHeld(TFileComparison& comparison) : comparison_(comparison) { Resume(); }
    ~TRowsHeld() { Pause(); }
    TRowsHeld(const TRowsHeld&) = delete;
    TRowsHeld& operator=(const TRowsHeld&) = delete;
    void Pause() {
        if (held_) comparison_.Unlock();
        held_ = false;
    }
    void Resume() {
        if (!held_) comparison_.Lock();
        held_ = true;
    }

private:
    TFileComparison& comparison_;
    bool held_ = false;
};

} // namespace

void TTextSearch::Clear() {
    match_ = {};
    foundItem_ = -1;
    foundSide_ = 0;
}

bool TTextSearch::SearchLine(const std::u16string& line, int32_t from, bool forward, TWideRegExpr::TMatch& found,
                             std::vector<TWideRegExpr::TMatch>* groups) {
    if (from < 0) return false;
    subject_.Assign(line);
    const TRegExprSubject& subject = subject_;
    if (forward) {
        if (from > static_cast<int32_t>(line.size())) return false;
        return expression_->MatchFrom(subject, from, found, groups);
    }
    // Backward: the last match that starts at or before from, stepping from match to match.
    bool any = false;
    expression_->ForEachMatch(subject, [&](const TWideRegExpr::TMatch& m) {
        if (m.Position <= from) {
            found = m;
            any = true;
        }
    });
    if (any && groups) {
        TWideRegExpr::TMatch again;
        if (!expression_->MatchFrom(subject, found.Position, again, groups) || again.Position != found.Position) {
            groups->assign(1, found);
        }
    }
    return any;
}

int32_t TTextSearch::Find(const TSearchData& data, int32_t startItem, bool forward,
                          const std::function<bool()>& cancelled, const TSearchScope& scope) {
    int32_t count = rows_.ItemCount();
    if (count == 0 || data.FindText.empty()) return -1;
    const std::u16string pattern = SearchPattern(data);
    if (!expression_ || pattern != pattern_) {
        expression_ = std::make_unique<TWideRegExpr>(pattern, true);
        pattern_ = pattern;
    }
    expression_->Check();
    startItem = std::clamp(startItem, 0, count - 1);
    const bool marking = static_cast<bool>(scope.Mark);
    // Marking looks at whole lines: a match before the last one still counts.
    const bool continuing = startItem == foundItem_ && !marking;
    const int32_t lineStart = forward ? 0 : INT_MAX;
    if (!continuing)
        for (TSideMatch& m : match_)
            m = TSideMatch{-1, -1, false, lineStart};
    foundItem_ = -1;
    foundSide_ = 0;
    int32_t item = startItem;
    int32_t firstMarked = -1;
    // The end of the scan; marking leaves no match behind.
    const auto finish = [&] {
        if (marking) Clear();
        return firstMarked;
    };
    uint32_t generation = rows_.Generation();
    // One hold of the rows for a batch of items, not several for each line.
    TRowsHeld rowsHeld(comparison_);
    TFileComparison::TLineReader reader(comparison_);
    for (int32_t steps = 1;; ++steps) {
        const int32_t row = rows_.Items()[static_cast<size_t>(item)].Row;
        const std::array<int32_t, 2> order = forward ? std::array<int32_t, 2>{1, 2} : std::array<int32_t, 2>{2, 1};
        const bool inScope = !scope.InScope || scope.InScope(item);
        for (const int32_t side : order) {
            TSideMatch& m = match_[static_cast<size_t>(side - 1)];
            int32_t from = m.Next;
            if (m.Start >= 0)
                // After an empty match the search goes on one character later
                // (backward: earlier), or it would find the same place again.
                from = forward ? m.Start + m.Length + (m.Empty ? 1 : 0) : m.Start - 1;
            m = TSideMatch{};
            if (!inScope || !(data.Sides & (1u << (side - 1))) || from < 0) continue;
            // Most file lines are passed over by the characters of their block, which
            // is then not read again when it was dropped from memory.
            if (const TUnitSet* units = reader.Units(row, side); units && expression_->CannotMatch(*units))
                continue;
            const TStoredLine stored = reader.Line(row, side);
            if (!stored.Present) continue;
            // Most lines are passed over by a look at the stored text, without rebuilding it.
            if (stored.Record ? expression_->CannotMatch(*stored.Record) : expression_->CannotMatch(stored.Text))
                continue;
            stored.GetText(line_);
            TWideRegExpr::TMatch found;
            std::vector<TWideRegExpr::TMatch> groups;
            if (!SearchLine(line_, from, forward, found, &groups)) continue;
            if (foundSide_ == 0) {
                foundSide_ = side;
                m.Start = found.Position;
                m.Length = found.Length;
                m.Empty = found.Length == 0;
                groups_ = std::move(groups);
            } else {
                // The other side's match in this row comes at the next step.
                m.Next = found.Position;
            }
        }
        if (marking) {
            scope.Mark(item, foundSide_ != 0);
            if (foundSide_ != 0 && firstMarked < 0) firstMarked = item;
            foundSide_ = 0;
        } else if (foundSide_ != 0) {
            foundItem_ = item;
            showsMatch_ = true;
            return item;
        }
        bool reloaded = false;
        if (steps % CancelCheckItems == 0) {
            // Others get the rows between batches; the user is asked without them held.
            rowsHeld.Pause();
            const bool stop = cancelled && cancelled();
            rowsHeld.Resume();
            if (stop) return finish();
            // Events ran meanwhile: a reload may have replaced the lines the
            // reader keeps and the items, an edit or the aligner may have
            // added or removed some.
            reader.Reset();
            count = rows_.ItemCount();
            if (count == 0) return finish();
            reloaded = rows_.Generation() != generation;
            generation = rows_.Generation();
            startItem = std::min(startItem, count - 1);
            item = std::min(item, count - 1);
        }
        item += forward ? 1 : -1;
        if (reloaded) {
            // Other rows: one pass over them from where the search stood.
            item = std::clamp(item, 0, count - 1);
            startItem = item;
        } else {
            if (item < 0 || item >= count) {
                if (!data.Wrap) return finish();
                item = forward ? 0 : count - 1;
            }
            if (item == startItem) return finish();
        }
        for (TSideMatch& m : match_)
            m = TSideMatch{-1, -1, false, lineStart};
    }
}

void TTextSearch::Replace(const TSearchData& data, uint8_t generation) {
    if (foundItem_ < 0 || foundSide_ == 0) return;
    TSideMatch& m = match_[static_cast<size_t>(foundSide_ - 1)];
    const int32_t row = rows_.Items()[static_cast<size_t>(foundItem_)].Row;
    std::u16string line = CurrentLineText(comparison_, row, foundSide_);
    if (m.Start < 0 || m.Start + m.Length > static_cast<int32_t>(line.size())) return;
    const std::u16string replacement = ExpandReplacement(line, groups_, data.ReplaceText, data.RegularExpression);
    const bool same = line.compare(static_cast<size_t>(m.Start), static_cast<size_t>(m.Length), replacement) == 0;
    line.replace(static_cast<size_t>(m.Start), static_cast<size_t>(m.Length), replacement);
    // Replacing a text by itself changes nothing and is no edit.
    if (!same)
        comparison_.SetLineText(row, foundSide_, static_cast<uint8_t>(foundSide_), generation, line, eaEditLine);
    // The next search starts after the replacement.
    m.Length = static_cast<int32_t>(replacement.size());
    showsMatch_ = false;
}

int32_t DisplayedPosition(const TSegmentedLine& line, int32_t textPosition) {
    int32_t text = 0, shown = 0;
    for (int32_t i = 0; i < line.GetSegmentCount(); ++i)
        for (const char16_t c : line.GetSegment(i).Text) {
            if (c != TabFillCharacter) {
                if (text == textPosition) return shown;
                ++text;
            }
            ++shown;
        }
    return shown;
}
