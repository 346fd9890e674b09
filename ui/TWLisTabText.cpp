/*
 * Takes the marks out of list texts and turns them into flags, colours and alignments. A row is
 * handled in a fixed order: separator mark, row colour, the cuts into cells, then each cell's own
 * colour, so a later step sees text already freed of the earlier marks. A colour mark without six
 * hex digits behind it stays in the text as ordinary characters. The functions share no state.
 */
#include "TWLisTabText.h"

namespace {

constexpr std::size_t kMarkDigits = 6;

// The colour of six hex digits at text[at]; false when they are not there.
bool ReadColor(std::u16string_view text, std::size_t at, TColor& color) {
    // This test comes first because a mark can be the last character of the text, which leaves
    // nothing to read.
    if (text.size() < at + kMarkDigits) return false;
    TColor value = 0;
    for (std::size_t i = at; i < at + kMarkDigits; ++i) {
        const char16_t c = text[i];
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        value = value * 16 + digit;
    }
    // Set only once six digits have passed, so a failed read leaves the caller's colour as it was.
    // "0000FF" gives 255.
    color = value;
    return true;
}

} // namespace

TListRow TListRow::Parse(std::u16string_view text, bool tildeForTab, bool withSeparator) {
    TListRow row;
    if (withSeparator && !text.empty() && text.front() == u'_') {
        row.Separator = true;
        text.remove_prefix(1);
    }
    row.Text = text;
    // Only the first row mark is tried; when its digits are bad, a later mark stays in the text
    // too.
    const std::size_t mark = row.Text.find(kRowColorMark);
    if (mark != std::u16string::npos && ReadColor(row.Text, mark + 1, row.Color)) {
        row.HasColor = true;
        row.Text.erase(mark, 1 + kMarkDigits);
    }
    std::size_t start = 0;
    // The body runs at least once, so an empty text still gives one empty cell. A separator at the
    // end opens another cell: "a", tab, "b", tab gives "a", "b" and "".
    for (;;) {
        std::size_t end = start;
        while (end < row.Text.size() && row.Text[end] != u'\t' && !(tildeForTab && row.Text[end] == u'~'))
            ++end;
        TListCell cell;
        cell.Text = row.Text.substr(start, end - start);
        if (!cell.Text.empty() && cell.Text.front() == kCellColorMark &&
            ReadColor(cell.Text, 1, cell.Color)) {
            cell.HasColor = true;
            cell.Text.erase(0, 1 + kMarkDigits);
        }
        row.Cells.push_back(std::move(cell));
        if (end >= row.Text.size()) break;
        start = end + 1;
    }
    return row;
}

TColumnCaption TColumnCaption::Parse(std::u16string_view caption) {
    TColumnCaption column;
    if (!caption.empty()) {
        switch (caption.front()) {
        case u'$':
            column.Money = true;
            [[fallthrough]];
        case u'"':
            column.Align = TColumnAlign::Right;
            caption.remove_prefix(1);
            break;
        case u'^':
            column.Align = TColumnAlign::Center;
            caption.remove_prefix(1);
            break;
        case u'\'':
        case u'/':
            caption.remove_prefix(1);
            break;
        default:
            break;
        }
    }
    column.Text = caption;
    return column;
}

std::string DeleteQuestion(int count) {
    return count > 1 ? "Delete selected items?" : "Delete selected item?";
}

std::u16string JoinRowsForCopy(const std::vector<std::u16string>& rows) {
    std::u16string text;
    for (const std::u16string& row : rows) {
        text += row;
        text += u"\r\n";
        if (text.size() >= kMaxCopyChars) break;
    }
    // A text of exactly the limit is kept whole; a longer one can lose part of its last row or its
    // line end.
    if (text.size() > kMaxCopyChars) {
        text.resize(kMaxCopyChars);
        // Half a character is not kept.
        if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
    }
    return text;
}
