/*
 * Copies, deletes, inserts and re-indents lines of a text comparison, addressed by the items on
 * display. An item index is first turned into a comparison row through TDisplayRows, then the
 * change goes to TFileComparison. An editing call gives all its changes one edit generation, and
 * UndoGroup takes back or repeats steps for as long as that generation lasts. Code that adds rows
 * updates the item list as well, so that items and rows go on matching.
 */
#include "fvEdit.h"

#include <algorithm>

namespace {

int32_t RowOf(const TDisplayRows& rows, int32_t item) {
    return rows.Items()[static_cast<size_t>(item)].Row;
}

bool HasLiveLine(TFileComparison& comparison, int32_t row, int32_t side) {
    return !(side == 1 ? comparison.IsLeftEmpty(row) : comparison.IsRightEmpty(row)) &&
           !comparison.IsLineDeleted(row, side);
}

} // namespace

std::u16string CurrentLineText(TFileComparison& comparison, int32_t row, int32_t side) {
    std::u16string text;
    CurrentLineText(comparison, row, side, text);
    return text;
}

void CurrentLineText(TFileComparison& comparison, int32_t row, int32_t side, std::u16string& text) {
    text.clear();
    // The lock covers both the row lookup and the reading of its text, as the node pointer is in
    // use until then; the catch releases it before an exception goes on.
    comparison.Lock();
    try {
        if (const TDisplayNode* node = comparison.GetRow(row)) comparison.GetLineText(*node, side, text);
    } catch (...) {
        comparison.Unlock();
        throw;
    }
    comparison.Unlock();
}

std::u16string CollectLineTexts(TFileComparison& comparison, const TDisplayRows& rows, int32_t side,
                                const std::vector<int32_t>& items) {
    std::u16string out;
    for (const int32_t item : items) {
        if (item < 0 || item >= rows.ItemCount()) continue;
        const int32_t row = RowOf(rows, item);
        // A row without a live line adds nothing, not even a line break, so the copy can have
        // fewer lines than items.
        if (!HasLiveLine(comparison, row, side)) continue;
        out += CurrentLineText(comparison, row, side);
        out += u"\r\n";
    }
    return out;
}

std::u16string CollectBothSides(TFileComparison& comparison, const TDisplayRows& rows,
                                const std::vector<int32_t>& items, bool overUnder, const std::u16string& separator) {
    std::u16string left, right;
    for (const int32_t item : items) {
        if (item < 0 || item >= rows.ItemCount()) continue;
        const int32_t row = RowOf(rows, item);
        const bool hasRight = HasLiveLine(comparison, row, 2);
        std::u16string leftText = HasLiveLine(comparison, row, 1) ? CurrentLineText(comparison, row, 1) : u"";
        std::u16string rightText = hasRight ? CurrentLineText(comparison, row, 2) : u"";
        if (overUnder) {
            left += leftText + u"\r\n";
            if (hasRight) right += rightText + u"\r\n";
        } else {
            // A missing side leaves its text empty but the separator stays, so the columns still
            // line up.
            left += leftText + separator + rightText + u"\r\n";
        }
    }
    return overUnder ? left + separator + u"\r\n" + right : left;
}

void DeleteLines(const TEditTarget& target, const std::vector<int32_t>& items) {
    const uint8_t generation = target.Comparison->NextEditGeneration();
    for (const int32_t item : items)
        if (item >= 0 && item < target.Rows->ItemCount())
            target.Comparison->DeleteLine(RowOf(*target.Rows, item), target.Side,
                                          static_cast<uint8_t>(target.FocusSide), generation, eaDeleteLine);
}

std::vector<std::u16string> SplitClipboardLines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF counts as one break, so "a\r\n\r\nb" gives a, an empty line and b.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    // A break at the very end starts no further line: "a\r\n" gives one line, empty text none.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

namespace {

// Inserts a line in front of the item at index (after the last item when
// index is the count) and shows it there.
void InsertAt(const TEditTarget& target, int32_t index, uint8_t generation, const std::u16string& text) {
    TDisplayRows& rows = *target.Rows;
    // The row is taken before InsertLine makes the comparison grow; past the last item it is the
    // row count, so the line goes behind hidden rows at the end too.
    const int32_t row = index < rows.ItemCount() ? RowOf(rows, index) : target.Comparison->GetRowCount();
    target.Comparison->InsertLine(row, target.Side, static_cast<uint8_t>(target.FocusSide), generation, text,
                                  eaInsertLine);
    rows.InsertItem(index, row);
}

} // namespace

int32_t PasteLines(const TEditTarget& target, int32_t current, const std::u16string& text) {
    const std::vector<std::u16string> lines = SplitClipboardLines(text);
    if (lines.empty()) return 0;
    current = std::clamp(current, 0, target.Rows->ItemCount());
    const uint8_t generation = target.Comparison->NextEditGeneration();
    // Each line goes one item further down, which keeps the clipboard's order.
    for (size_t j = 0; j < lines.size(); ++j)
        InsertAt(target, current + static_cast<int32_t>(j), generation, lines[j]);
    return static_cast<int32_t>(lines.size());
}

void InsertBlankLines(const TEditTarget& target, const std::vector<int32_t>& items) {
    std::vector<int32_t> positions(items);
    std::sort(positions.begin(), positions.end());
    const uint8_t generation = target.Comparison->NextEditGeneration();
    // Positions refer to the list as it is after the earlier insertions, and the upper bound grows
    // with it: {2, 3} puts two blank lines in front of what was item 2.
    for (const int32_t index : positions)
        if (index >= 0 && index <= target.Rows->ItemCount()) InsertAt(target, index, generation, u"");
}

std::u16string ChangeIndentText(const std::u16string& text, bool increase, int32_t tabStop, bool spaceIndent) {
    if (increase) return (spaceIndent ? std::u16string(static_cast<size_t>(std::max(0, tabStop)), u' ') : u"\t") + text;
    size_t cut = 0;
    int32_t spaces = 0;
    // Takes off at most one level: up to tabStop spaces, or fewer followed by a tab, which ends
    // the cut. With tabStop 4, six spaces leave two, and two spaces plus a tab are removed whole.
    while (cut < text.size() && spaces < tabStop) {
        if (text[cut] == u' ') {
            ++spaces;
            ++cut;
        } else {
            if (text[cut] == u'\t') ++cut;
            break;
        }
    }
    return text.substr(cut);
}

void ChangeIndent(const TEditTarget& target, const std::vector<int32_t>& items, bool increase, int32_t tabStop,
                  bool spaceIndent) {
    const uint8_t generation = target.Comparison->NextEditGeneration();
    for (const int32_t item : items) {
        if (item < 0 || item >= target.Rows->ItemCount()) continue;
        const int32_t row = RowOf(*target.Rows, item);
        if (!HasLiveLine(*target.Comparison, row, target.Side)) continue;
        const std::u16string text = CurrentLineText(*target.Comparison, row, target.Side);
        if (text.empty()) continue;
        const std::u16string changed = ChangeIndentText(text, increase, tabStop, spaceIndent);
        if (changed != text)
            target.Comparison->SetLineText(row, target.Side, static_cast<uint8_t>(target.FocusSide), generation,
                                           changed, eaEditLine);
    }
}

// Answers -2 when there is nothing to undo or redo, -1 when the last row touched is not on
// display, else its item.
int32_t UndoGroup(TFileComparison& comparison, TDisplayRows& rows, bool redo, int32_t& focusSide) {
    if (redo ? !comparison.CanRedo() : !comparison.CanUndo()) return -2;
    // The rows undo and redo insert or delete move the items with them.
    auto inserted = std::move(comparison.OnRowInserted);
    auto deleted = std::move(comparison.OnRowDeleted);
    comparison.OnRowInserted = [&rows](TFileComparison*, int32_t row) { rows.RowInserted(row); };
    comparison.OnRowDeleted = [&rows](TFileComparison*, int32_t row) { rows.RowDeleted(row); };
    // Read once before the loop, since a step taken brings up the next one, whose generation may
    // differ and then ends the group.
    const uint8_t generation = redo ? comparison.GetRedoGeneration() : comparison.GetEditGeneration();
    int32_t lastRow = -1;
    try {
        while (redo ? comparison.CanRedo() && comparison.GetRedoGeneration() == generation
                    : comparison.CanUndo() && comparison.GetEditGeneration() == generation) {
            int32_t row = -1, side = 0, focus = 0;
            if (!(redo ? comparison.Redo(row, side, focus) : comparison.Undo(row, side, focus))) break;
            lastRow = row;
            focusSide = focus;
        }
    } catch (...) {
        // The borrowed handlers go back on this path too; the temporary ones hold a reference to
        // rows and must not outlive the call.
        comparison.OnRowInserted = std::move(inserted);
        comparison.OnRowDeleted = std::move(deleted);
        throw;
    }
    comparison.OnRowInserted = std::move(inserted);
    comparison.OnRowDeleted = std::move(deleted);
    // FirstItemFrom lands on a later row when lastRow is hidden, hence the comparison; with no
    // step taken lastRow is -1 and matches no item.
    const int32_t item = rows.FirstItemFrom(lastRow);
    return item < rows.ItemCount() && rows.Items()[static_cast<size_t>(item)].Row == lastRow ? item : -1;
}
