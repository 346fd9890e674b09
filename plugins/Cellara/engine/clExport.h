// What the table window hands out of a data comparison: the differences as
// comma-separated text (a file or the clipboard), copies of chosen rows,
// the printed report's pages and the counts of the comparison-info box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TComparison;
class TZVReport;

// The header line, then one line per cell that does not show as equal, of
// every row that does not show as equal.
std::vector<std::u16string> ExportLines(TComparison& cmp, const std::string& leftName, const std::string& rightName);
// The headings of the compared columns, then the values of each given
// (visible) row: side 1 or 2, or 0 for the left values followed by the right.
std::vector<std::u16string> CopyLines(TComparison& cmp, const std::vector<int32_t>& rows, int side);
// The lines joined by separator; with trailing, the separator ends the last one too.
std::u16string JoinLines(const std::vector<std::u16string>& lines, const std::u16string& separator,
                         bool trailing = false);
// UTF-16 little-endian with the byte-order mark FF FE, every line ended by
// CR LF; written whole or not at all.
void WriteExportFile(const std::string& path, const std::vector<std::u16string>& lines);

// The printed report of the differences: headings on every page, one block
// per differing row. when is the date and time the heading shows; the fonts
// are font texts ("Arial;10").
void BuildDataReport(TZVReport& report, TComparison& cmp, const std::string& leftName, const std::string& rightName,
                     bool useColor, const std::string& when, const std::string& headerFont,
                     const std::string& bodyFont);

struct TDataCounts {
    int64_t Matching = 0, LeftOnly = 0, RightOnly = 0, Important = 0, Unimportant = 0, Sections = 0;
};
TDataCounts CountRows(const TComparison& cmp);
