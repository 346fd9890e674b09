// The line-editing commands of a text comparison window on a comparison and
// the items it shows: each command takes one undo generation for all its
// steps, so one Undo takes all of it back. Plain code, so a script or a test
// runs it without a window.
#pragma once

#include "fvDisplayRows.h"
#include "textFileComp.h"

#include <cstdint>
#include <string>
#include <vector>

struct TEditTarget {
    TFileComparison* Comparison = nullptr;
    TDisplayRows* Rows = nullptr;
    int32_t Side = 1;      // the side changed
    int32_t FocusSide = 1; // the side the undo gives the focus back to
};

// The side's current text in the row (edits applied).
std::u16string CurrentLineText(TFileComparison& comparison, int32_t row, int32_t side);
// The same into text, whose room is used again.
void CurrentLineText(TFileComparison& comparison, int32_t row, int32_t side, std::u16string& text);
// The texts of the items' lines on side (where it has a line that is not
// deleted), each followed by CR LF.
std::u16string CollectLineTexts(TFileComparison& comparison, const TDisplayRows& rows, int32_t side,
                                const std::vector<int32_t>& items);
// Both sides' texts of the items, each line ended by CR LF. Over-under: every
// left text (empty where the left has no line), the separator line, then the
// right texts there are. Otherwise one line per row: left, separator, right.
std::u16string CollectBothSides(TFileComparison& comparison, const TDisplayRows& rows,
                                const std::vector<int32_t>& items, bool overUnder, const std::u16string& separator);
// Deletes the side's lines of the items (in increasing order).
void DeleteLines(const TEditTarget& target, const std::vector<int32_t>& items);
// Inserts the lines of text above the item at current (the end item when
// current is the count), in their order. Returns the lines inserted.
int32_t PasteLines(const TEditTarget& target, int32_t current, const std::u16string& text);
// One empty line in front of each selected position as it stands when its
// turn comes: k contiguous rows get k empty lines above the first.
void InsertBlankLines(const TEditTarget& target, const std::vector<int32_t>& items);
// The line with its indent changed: increase puts tabStop spaces or one tab
// in front; decrease takes up to tabStop leading spaces, and a tab met first
// goes as well and ends it.
std::u16string ChangeIndentText(const std::u16string& text, bool increase, int32_t tabStop, bool spaceIndent);
void ChangeIndent(const TEditTarget& target, const std::vector<int32_t>& items, bool increase, int32_t tabStop,
                  bool spaceIndent);
// The lines of a clipboard text: CR LF, LF or CR end a line; a last line
// without an end counts.
std::vector<std::u16string> SplitClipboardLines(const std::u16string& text);

// Undoes (redo: redoes) every step of the newest generation, keeping the
// items in step with rows the comparison inserts or deletes. Returns the
// item showing the last step's row, -1 when it is not shown, -2 when
// there was nothing to do; focusSide gets the last step's focus side.
int32_t UndoGroup(TFileComparison& comparison, TDisplayRows& rows, bool redo, int32_t& focusSide);
