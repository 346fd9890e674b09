// The byte viewer's commands as plain logic over the comparison and its
// display list: walking differences, find, go to and the differences report.
#pragma once

#include "hexDisplayList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The next row after current (from row 0 when current < 0) whose line
// differs; with walkSection only rows that start a section count. -1 when none.
int64_t NextDifferenceRow(THexComparison& cmp, const THexDisplayList& list, int64_t current, bool walkSection);
// The previous one before current; -1 when none.
int64_t PreviousDifferenceRow(THexComparison& cmp, const THexDisplayList& list, int64_t current, bool walkSection);
// The first column of the row's line whose status is not Match (0 when all match).
int32_t FirstDifferentColumn(THexComparison& cmp, const THexDisplayList& list, int64_t row);

// Find options: the bits of the find record.
enum TFindOption : uint8_t { foAscii = 1, foMatchCase = 2, foLeft = 4, foRight = 8 };
// The bytes to look for. Hex text: blanks between byte pairs, an optional
// leading 0x; raises EZVException "Not enough hex digits" or "Error decoding
// hex string". ASCII text is upper-cased unless matchCase.
std::vector<uint8_t> ParseFindPattern(const std::string& text, bool ascii, bool matchCase);

struct TFindResult {
    bool Found = false;
    int Side = 0; // 1 left, 2 right
    int64_t Row = 0;
    int32_t Column = 0;
};
// Searches the sides named by options in display order from (row, column):
// each side is a stream of its own bytes; a row that does not continue the
// side's previous offset (another section) breaks a partial match. The first
// occurrence to end wins, the left side first at one column.
TFindResult FindBytes(THexComparison& cmp, const THexDisplayList& list, const std::vector<uint8_t>& pattern,
                      uint8_t options, int64_t row, int32_t column);

// "0x10" is hex, "10" decimal; -1 for anything else.
int64_t ParseGoToOffset(const std::string& text);

struct TReportLine {
    std::string Text;
    int Marker = 0; // 2: a separator, printed as a rule
};
// The differences report; an empty list when progress returns false (cancelled).
std::vector<TReportLine> MakeDifferencesReport(THexComparison& cmp, const std::string& leftName,
                                               const std::string& rightName, const std::string& dateTime,
                                               const std::function<bool(int64_t line)>& progress);

// The overview strip's colours for lines first..last (0x00BBGGRR, or
// StripNone for nothing drawn): red where a side differs, muted red when
// matching lines are mixed in, grey where only the other side's bytes differ.
inline constexpr uint32_t StripNone = 0xFFFFFFFF;
void StripColours(THexComparison& cmp, int64_t first, int64_t last, uint32_t& left, uint32_t& right);
