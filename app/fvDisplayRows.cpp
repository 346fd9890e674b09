/*
 * Turns aligned comparison rows into the list of shown items and keeps that list in step when rows
 * are inserted or deleted later. Append carries its state from one batch to the next, so rows can
 * arrive in pieces; Reset is needed before another filter can apply to rows already passed. Items
 * stay in ascending row order, which the binary searches depend on. The rest packs the viewer
 * state into an integer and back, remembers a view position by line numbers, and works out texts
 * and sizes.
 */
#include "fvDisplayRows.h"

#include "zvShared.h"

#include <algorithm>

TDisplayFilter PresetFilter(TDisplayPreset preset) {
    switch (preset) {
    case dpJustDifferences:
        return {rkDifferences, false};
    case dpDiffsWithContext:
        return {rkDifferences, true};
    case dpJustMatching:
        return {rkSame, false};
    default:
        return {rkAll, false};
    }
}

TDisplayPreset ClassifyDisplayFilter(const TDisplayFilter& filter) {
    // Packs the kinds into the low byte and the context flag into bit 8, so differences with
    // context become 0x10E. The cast relies on ClassifyLineFilter numbering its results as
    // TDisplayPreset does.
    return static_cast<TDisplayPreset>(
        ClassifyLineFilter(static_cast<uint16_t>(filter.Kinds | (filter.Context ? 0x100 : 0))));
}

// ---- TDisplayRows

void TDisplayRows::Reset() {
    ++generation_;
    items_.clear();
    rowsShown_ = 0;
    sectionCount_ = 0;
    inSameRun_ = true;
    lastShownRow_ = -1;
    contextCountdown_ = 0;
}

int32_t TDisplayRows::Append(int32_t rowCount, const TChangeOf& changeOf, int32_t contextLines) {
    int32_t target = -1;
    if (rowCount <= rowsShown_) return target;
    const int32_t c = Filter.Context ? std::max(0, contextLines) : 0;
    for (int32_t i = rowsShown_; i < rowCount; ++i) {
        const TRowChange change = changeOf(i);
        bool sectionStart = false;
        // Runs are tracked before the filter is applied, so hidden rows count too. Only a step
        // from matching to differing raises the section count: same, changed, left-only, same,
        // changed makes two sections. As inSameRun_ starts out true, matching rows at the top
        // begin no section.
        if ((change == rcSame) != inSameRun_) {
            if (inSameRun_) ++sectionCount_;
            inSameRun_ = !inSameRun_;
            sectionStart = true;
        }
        // A passing row keeps the countdown above zero for itself and the c rows after it, which
        // gives the trailing context; another passing row meanwhile starts it anew.
        if (Filter.Kinds & (1u << change)) contextCountdown_ = c + 1;
        if (contextCountdown_ <= 0) continue;
        // Leading context is added late, once a passing row turns up. With c = 2, last shown row 3
        // and i = 10, next moves from 4 to 8: rows 8, 9 and 10 are added, and 8 carries the gap
        // mark. Starting no earlier than lastShownRow_ + 1 keeps a row from being added twice.
        int32_t next = lastShownRow_ + 1;
        const bool gap = next < i - c;
        if (gap) next = i - c;
        for (int32_t r = next; r < i; ++r)
            items_.push_back({r, false, gap && r == next});
        items_.push_back({i, sectionStart, gap && next == i});
        // A differing section whose start the filter hides does not use up the request; it waits
        // for a start that is shown.
        if (OpenToFirstDiff && sectionStart && change != rcSame) {
            target = ItemCount() - 1;
            OpenToFirstDiff = false;
        }
        lastShownRow_ = i;
        --contextCountdown_;
    }
    rowsShown_ = rowCount;
    return target;
}

std::pair<int32_t, int32_t> TDisplayRows::SectionBlock(int32_t item) const {
    const int32_t count = ItemCount();
    // The inner max keeps the clamp bounds in order when there are no items; the result is then
    // {0, 0}.
    item = std::clamp(item, 0, std::max(0, count - 1));
    int32_t first = item;
    while (first > 0 && !items_[static_cast<size_t>(first)].SectionStart)
        --first;
    int32_t last = item;
    while (last + 1 < count && !items_[static_cast<size_t>(last + 1)].SectionStart)
        ++last;
    return {first, last};
}

int32_t TDisplayRows::FirstItemFrom(int32_t row) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), row,
                               [](const TRowItem& item, int32_t r) { return item.Row < r; });
    return static_cast<int32_t>(it - items_.begin());
}

// The items from index on must stand for rows at or after row, since each of them is moved down by
// one: rows 3, 5, 8 with index 1 and row 5 become 3, 5, 6, 9.
void TDisplayRows::InsertItem(int32_t index, int32_t row) {
    index = std::clamp(index, 0, ItemCount());
    for (size_t i = static_cast<size_t>(index); i < items_.size(); ++i)
        ++items_[i].Row;
    items_.insert(items_.begin() + index, TRowItem{row, false, false});
    ++rowsShown_;
    if (lastShownRow_ >= row) ++lastShownRow_;
}

void TDisplayRows::RowInserted(int32_t row) {
    const int32_t index = FirstItemFrom(row);
    // A row shown there, or a row after every item: its item comes back.
    if (index == ItemCount() || items_[static_cast<size_t>(index)].Row == row) {
        InsertItem(index, row);
        return;
    }
    // The row fell into a hidden stretch: with rows 3 and 8 shown, an insertion at 5 adds no item
    // and only turns 8 into 9.
    for (size_t i = static_cast<size_t>(index); i < items_.size(); ++i)
        ++items_[i].Row;
    ++rowsShown_;
    if (lastShownRow_ >= row) ++lastShownRow_;
}

void TDisplayRows::RowDeleted(int32_t row) {
    const int32_t index = FirstItemFrom(row);
    if (index < ItemCount() && items_[static_cast<size_t>(index)].Row == row) items_.erase(items_.begin() + index);
    // After the erase, index already names the following item; for a hidden row it names the first
    // item beyond it. Either way the items from there on move up by one.
    for (size_t i = static_cast<size_t>(index); i < items_.size(); ++i)
        --items_[i].Row;
    rowsShown_ = std::max(0, rowsShown_ - 1);
    if (lastShownRow_ >= row) --lastShownRow_;
}

int32_t FindItemOfLine(const std::vector<TRowItem>& items, int32_t side, int32_t line, const TLineNumberOf& lineOf) {
    if (line <= 0) return -1;
    int32_t low = 0, high = static_cast<int32_t>(items.size()) - 1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const int32_t at = lineOf(items[static_cast<size_t>(mid)].Row, side);
        // A 0 does not tell which half holds the line, so halving stops here.
        if (at <= 0) {
            // No line on this side here: the rest of the range one by one.
            for (int32_t i = low; i <= high; ++i)
                if (lineOf(items[static_cast<size_t>(i)].Row, side) == line) return i;
            return -1;
        }
        if (at == line) return mid;
        if (at < line)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

int32_t FindNextDifference(const std::vector<TRowItem>& items, int32_t current, bool walkSection,
                           const TIsDifference& isDifference) {
    const int32_t count = static_cast<int32_t>(items.size());
    for (int32_t i = std::max(-1, current) + 1; i < count; ++i) {
        const TRowItem& item = items[static_cast<size_t>(i)];
        if ((!walkSection || item.SectionStart) && isDifference(item.Row)) return i;
    }
    return -1;
}

int32_t FindPrevDifference(const std::vector<TRowItem>& items, int32_t current, bool walkSection,
                           const TIsDifference& isDifference) {
    int32_t i = std::min(current, static_cast<int32_t>(items.size()));
    // From inside a block, its start is where the walk stands.
    if (walkSection)
        while (i > 0 && i < static_cast<int32_t>(items.size()) && !items[static_cast<size_t>(i)].SectionStart)
            --i;
    // The decrement steps off the block's own start: from item 5 of a block starting at 4, the
    // walk goes on at 3 and looks for an earlier block.
    for (--i; i >= 0; --i) {
        const TRowItem& item = items[static_cast<size_t>(i)];
        if ((!walkSection || item.SectionStart) && isDifference(item.Row)) return i;
    }
    return -1;
}

// ---- State kept between runs

TViewerState RestoreViewerState(bool saveState, int32_t stateFlags) {
    TViewerState state;
    if (!saveState || stateFlags == 0) return state;
    const int32_t v = stateFlags & vsMask;
    // Where several preset bits are set, the first test wins; the kind bits are read only when
    // none is.
    if (v & vsShowAll)
        state.Filter = PresetFilter(dpShowAll);
    else if (v & vsJustDifferences)
        state.Filter = PresetFilter(dpJustDifferences);
    else if (v & vsDiffsWithContext)
        state.Filter = PresetFilter(dpDiffsWithContext);
    else if (v & vsJustMatching)
        state.Filter = PresetFilter(dpJustMatching);
    else {
        state.Filter.Kinds = static_cast<TRowKinds>((v >> vsKindShift) & rkAll);
        state.Filter.Context = state.Filter.Kinds == rkAll || (v & vsContext) != 0;
    }
    state.IgnoreUnimportant = (v & vsImportantOnly) == 0;
    state.OverUnder = (v & vsOverUnder) != 0 && (v & vsSideBySide) == 0;
    state.ComponentToolbar = (v & vsComponentToolbar) != 0;
    state.ShowWhitespace = (v & vsShowWhitespace) != 0;
    state.ShowLineNumbers = (v & vsShowLineNumbers) != 0;
    state.LineDetails = (v & vsLineDetails) != 0;
    state.Thumbnail = (v & vsThumbnailHidden) == 0;
    state.Ruler = (v & vsRuler) != 0;
    state.Preset = ClassifyDisplayFilter(state.Filter);
    // A custom filter is only reachable with the component buttons.
    if (state.Preset == dpCustom && !state.ComponentToolbar) {
        state.Filter = PresetFilter(dpShowAll);
        state.Preset = dpShowAll;
    }
    return state;
}

int32_t ComposeStateFlags(const TViewerState& state) {
    static constexpr int32_t presetBits[] = {vsShowAll, vsJustDifferences, vsDiffsWithContext, vsJustMatching, 0};
    // A custom filter gets no preset bit, which sends RestoreViewerState to the kind bits.
    int32_t v = presetBits[std::min<int>(state.Preset, dpCustom)];
    v |= (state.Filter.Kinds & rkAll) << vsKindShift;
    if (state.Filter.Context) v |= vsContext;
    if (!state.IgnoreUnimportant) v |= vsImportantOnly;
    // One of the two layout bits is set in either case, so the result is never 0, the value
    // RestoreViewerState takes as nothing stored.
    v |= state.OverUnder ? vsOverUnder : vsSideBySide;
    if (state.ComponentToolbar) v |= vsComponentToolbar;
    if (state.ShowWhitespace) v |= vsShowWhitespace;
    if (state.ShowLineNumbers) v |= vsShowLineNumbers;
    if (state.LineDetails) v |= vsLineDetails;
    if (!state.Thumbnail) v |= vsThumbnailHidden;
    if (state.Ruler) v |= vsRuler;
    return v;
}

// ---- View position

void TViewPosition::Save(const std::vector<TRowItem>& items, int32_t focusedSide, int32_t current, int32_t top,
                         const TLineNumberOf& lineOf) {
    Side = focusedSide;
    Offset = 0;
    LeftLine = 0;
    RightLine = 0;
    UserMoved = false;
    // Without a current item both lines stay 0, and a later Find on a filled list answers item 0.
    if (current < 0 || current >= static_cast<int32_t>(items.size())) return;
    Offset = current - top;
    // The nearest row at or above the current one that has a line on the side.
    auto nearest = [&](int32_t side) {
        for (int32_t i = current; i >= 0; --i)
            if (const int32_t line = lineOf(items[static_cast<size_t>(i)].Row, side); line > 0) return line;
        return 0;
    };
    LeftLine = nearest(1);
    RightLine = nearest(2);
}

int32_t TViewPosition::Find(const std::vector<TRowItem>& items, const TLineNumberOf& lineOf) const {
    if (UserMoved || items.empty()) return -1;
    auto match = [&](int32_t side, int32_t line) -> int32_t {
        if (line == 0) return -1;
        for (size_t i = 0; i < items.size(); ++i)
            if (lineOf(items[i].Row, side) == line) return static_cast<int32_t>(i);
        return -1;
    };
    int32_t item = -1;
    // The focused side is tried first, then the other. If neither line is shown any more, the view
    // goes to the first item; -1 is kept for a position that must not be restored.
    if (Side == 1) item = match(1, LeftLine);
    if (item < 0) item = match(2, RightLine);
    if (item < 0 && Side == 2) item = match(1, LeftLine);
    return std::max(item, 0);
}

// ---- Results and status texts

std::string SectionsDifferentText(int32_t sectionCount) {
    return std::to_string(sectionCount) + " Section(s) Different";
}

std::string ResultStatusText(bool cancelled, TTextCompareResult result, int32_t sectionCount) {
    if (cancelled) return "Terminated";
    if (result == tcrSame) return "Exact";
    if (result == tcrSimilar) return "Unimportant Differences";
    return SectionsDifferentText(sectionCount);
}

std::string LineStatusText(TLineMatchKind kind) {
    switch (kind) {
    case lmSame:
        return "Exact";
    case lmUnimportant:
        return "Unimportant Differences";
    case lmDifferent:
        return "Differences";
    case lmOrphan:
        return "Orphan";
    default:
        return {};
    }
}

// ---- Metrics

int32_t RowHeightForLineHeight(int32_t lineHeight) {
    const int32_t rest = lineHeight % 8;
    // 18 gives 19 / 8 * 8 = 16 and 15 gives 16, while 19, with a rest of 3, stays 19.
    if (rest == 1 || rest == 2 || rest == 7) return (lineHeight + 1) / 8 * 8;
    return lineHeight;
}

int32_t LineNumberWidth(bool shown, int32_t digitWidth, int32_t largestLineNumber) {
    if (!shown) return 0;
    int32_t digits = 1;
    for (int32_t n = std::max(largestLineNumber, 0); n >= 10; n /= 10)
        ++digits;
    // A largest number of 1250 takes four digits and so five digit widths; 0 or less still counts
    // as one digit.
    return digitWidth * (digits + 1);
}
