// The texts of the list table without a widget: a row's text cut into cells
// with its colour marks, the marks of a column caption, the delete question
// and the text that copying rows puts on the clipboard.
//
// A row is one text. Cells are separated by tabs, and by "~" when tildes
// stand for tabs. Character code 1 and six hex digits anywhere set the colour
// of the whole row; a cell that begins with character code 2 and six hex
// digits has a colour of its own. The digits read as 0xBBGGRR, so "0000FF"
// is red. A leading "_" asks for a separator line under the row.
#pragma once

#include "zvColorFont.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char16_t kRowColorMark = 1;
inline constexpr char16_t kCellColorMark = 2;
// Copying rows stops at this many characters.
inline constexpr std::size_t kMaxCopyChars = 65'500;

struct TListCell {
    std::u16string Text;
    bool HasColor = false;
    TColor Color = 0;
};

struct TListRow {
    std::u16string Text; // without the separator mark and the row colour mark
    bool Separator = false;
    bool HasColor = false;
    TColor Color = 0;
    std::vector<TListCell> Cells; // Text cut at tabs (and tildes)

    // withSeparator off: a leading "_" is text (footers).
    static TListRow Parse(std::u16string_view text, bool tildeForTab, bool withSeparator = true);
};

enum class TColumnAlign { Left, Right, Center };

struct TColumnCaption {
    std::u16string Text; // as the header shows it, without its mark
    TColumnAlign Align = TColumnAlign::Left;
    bool Money = false; // a "$" caption: such columns start 65 pixels wide

    // A leading double quote or "$" aligns right, "^" centres; those and
    // "'" and "/" are not shown.
    static TColumnCaption Parse(std::u16string_view caption);
};
inline constexpr int kMoneyColumnWidth = 65;

// "Delete selected item?", or "Delete selected items?" for more than one.
std::string DeleteQuestion(int count);
// Each row followed by CR LF, cut at kMaxCopyChars (never inside a surrogate pair).
std::u16string JoinRowsForCopy(const std::vector<std::u16string>& rows);
