/*
 * Turns a finished data comparison into text lines, a printed report and row counts. ExportLines
 * and CopyLines build the lines, which JoinLines makes into one string and WriteExportFile into a
 * file, while BuildDataReport writes its rows straight to the report object. Sides are numbered 1
 * for left and 2 for right throughout. The comma-separated outputs quote their values through
 * Value, whereas the report takes them unquoted through Plain. Nothing is kept here between calls:
 * what a row or cell counts as is asked of the comparison each time.
 */
#include "clExport.h"

#include "clCodePage.h"
#include "clCompare.h"
#include "plugUtils.h"
#include "zvAtomicFile.h"
#include "zvReport.h"

namespace {

// The stored index counts from 0 and is negative where the side has no row, so index 0 gives "1"
// and a negative one an empty text.
std::u16string RowNumber(const TComparison& cmp, int32_t row, int side) {
    const int32_t index = cmp.GetResult(row).Row[static_cast<size_t>(side - 1)];
    return index < 0 ? std::u16string() : Utf8ToWide(std::to_string(index + 1));
}

// A numeric value is quoted only when it holds a comma; any other always.
std::u16string Value(TComparison& cmp, int32_t row, int side, int32_t column) {
    const TRow* r = cmp.GetRow(side, row);
    // ExportLines asks for both sides without testing for a missing one, so a missing row has to
    // end here as an empty field without quotes.
    if (!r) return {};
    return CsvQuote(r->GetField(column), cmp.ColumnNumeric(column));
}

// Every compared column's value of one side, or only commas when the side has no row.
std::u16string SideValues(TComparison& cmp, int32_t row, int side) {
    // The commas are added even for a missing side to keep later fields in their columns: with
    // three compared columns a missing side gives ",,".
    std::u16string line;
    const bool missing = cmp.IsMissing(side, row);
    for (int32_t c = 0; c < cmp.CompareCount(); ++c) {
        if (c > 0) line += u',';
        if (!missing) line += Value(cmp, row, side, c);
    }
    return line;
}

std::string Plain(TComparison& cmp, int32_t row, int side, int32_t column) {
    const TRow* r = cmp.GetRow(side, row);
    return r ? WideToUtf8(r->GetField(column)) : std::string();
}

TReportFont ReportFont(const std::string& text) {
    TFontDesc desc;
    TextToFont(text, desc);
    TReportFont font;
    font.Name = desc.Name;
    // The size is negated here: a desc.Size of 6 becomes a Height of -6.
    font.Height = -desc.Size;
    font.Bold = desc.Bold;
    font.Italic = desc.Italic;
    return font;
}

} // namespace

std::vector<std::u16string> ExportLines(TComparison& cmp, const std::string& leftName, const std::string& rightName) {
    std::vector<std::u16string> lines{
        u"\"File1\",\"File2\",\"Column\",\"File1 Row\",\"File1 Data\",\"File2 Row\",\"File2 Data\""};
    // Names and headings come from the user's data: quotes inside are doubled.
    const std::u16string names =
        CsvQuote(Utf8ToWide(leftName), false) + u"," + CsvQuote(Utf8ToWide(rightName), false) + u",";
    for (int32_t row = 0; row < cmp.RowCount(); ++row) {
        if (cmp.RowShowsEqual(row)) continue;
        const std::u16string leftRow = RowNumber(cmp, row, 1), rightRow = RowNumber(cmp, row, 2);
        for (int32_t c = 0; c < cmp.CompareCount(); ++c) {
            if (cmp.CellShowsEqual(row, c)) continue;
            // Row numbers are not quoted. If left index 4 has no partner, a numeric 12 under Price
            // in files a and b gives "a","b","Price",5,12,, with both right-hand fields empty.
            lines.push_back(names + CsvQuote(cmp.ColumnHeading(c), false) + u"," + leftRow + u"," +
                            Value(cmp, row, 1, c) + u"," + rightRow + u"," + Value(cmp, row, 2, c));
        }
    }
    return lines;
}

std::vector<std::u16string> CopyLines(TComparison& cmp, const std::vector<int32_t>& rows, int side) {
    std::u16string heading;
    for (int32_t c = 0; c < cmp.CompareCount(); ++c) {
        if (c > 0) heading += u',';
        heading += CsvQuote(cmp.ColumnHeading(c), false);
    }
    std::vector<std::u16string> lines{heading};
    // Rows come out in the order given, repeats included. For side 0 with two text columns and no
    // right row, the line is "x","y",, and so still has four fields.
    for (int32_t row : rows)
        lines.push_back(side == 0 ? SideValues(cmp, row, 1) + u"," + SideValues(cmp, row, 2) : SideValues(cmp, row, side));
    return lines;
}

// Lines a and b with separator ; give "a;b", or "a;b;" with trailing. An empty list gives an empty
// text in both cases.
std::u16string JoinLines(const std::vector<std::u16string>& lines, const std::u16string& separator, bool trailing) {
    std::u16string text;
    for (size_t k = 0; k < lines.size(); ++k) {
        text += lines[k];
        if (trailing || k + 1 < lines.size()) text += separator;
    }
    return text;
}

void WriteExportFile(const std::string& path, const std::vector<std::u16string>& lines) {
    std::string bytes = "\xFF\xFE";
    for (const std::u16string& line : lines)
        for (char16_t unit : line + u"\r\n") {
            // Splitting each unit by hand, low byte first, makes the file independent of the
            // machine's own byte order: 0x0041 becomes 41 00. Surrogate pairs pass through as two
            // units.
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
    WriteFileAtomically(path, bytes, 0644);
}

// Works in a fixed order: page settings, fonts and the heading callback first, then BeginReport,
// the layouts, the rows and EndReport. The number given to WriteRow or WriteUnderline picks one of
// the layouts defined here, and tabs separate the fields of a row.
void BuildDataReport(TZVReport& report, TComparison& cmp, const std::string& leftName, const std::string& rightName,
                     bool useColor, const std::string& when, const std::string& headerFont,
                     const std::string& bodyFont) {
    report.TildeForTab = false;
    report.PageWidth = 1100;
    report.PageHeight = 850;
    report.LeftMargin = report.RightMargin = 50;
    report.Fonts = {ReportFont(headerFont), ReportFont("Arial;6"), ReportFont(bodyFont)};
    const std::string names = leftName + "\t" + rightName;
    // The report holds on to this callback, so the texts are captured by copy rather than by
    // reference to this function's arguments.
    report.OnHeading = [when, names](TZVReport& r) {
        r.WriteRow(1, when + "\tDATA COMPARISON\tPage " + std::to_string(r.CurrentPage()));
        r.WriteRow(2, "");
        r.WriteRow(2, names);
        r.WriteUnderline(5, 1, -1);
        r.WriteRow(5, "Column\tRow\tFile1 Data\tRow\tFile2 Data");
        r.WriteUnderline(5, 1, -1);
    };
    report.BeginReport();
    report.DefineLayout(1, "F1L*C250R*");
    report.DefineLayout(2, "F1L*S30R*");
    report.DefineLayout(4, "F2R*");
    report.DefineLayout(5, "F3|C100|C50|C*|C50|C*|");
    report.DefineLayout(6, "F3|L100|R50|L*|R50|L*|");
    report.DefineLayout(7, "F3|L100|S50|L*|S50|L*|");
    // The engine's colour commands: escape 1 or 2 starts a colour, escape c ends it.
    const bool colour = useColor && cmp.Result() != drSame;
    const std::string start = colour ? std::string("\x1b") + (cmp.Result() == drSimilar ? "1" : "2") : "";
    const std::string end = colour ? "\x1b" "c" : "";
    for (int32_t row = 0; row < cmp.RowCount(); ++row) {
        if (cmp.RowShowsEqual(row)) continue;
        const std::string leftRow = WideToUtf8(RowNumber(cmp, row, 1)), rightRow = WideToUtf8(RowNumber(cmp, row, 2));
        bool first = true;
        for (int32_t c = 0; c < cmp.CompareCount(); ++c) {
            if (cmp.CellShowsEqual(row, c)) continue;
            const std::string heading = WideToUtf8(cmp.ColumnHeading(c));
            const std::string left = Plain(cmp, row, 1, c), right = Plain(cmp, row, 2, c);
            // Only the first differing cell of a row carries the row numbers, in layout 6; the
            // row's other cells follow in layout 7 without them.
            if (first) {
                report.WriteUnderline(6, 1, -1);
                // Each value gets its own start and end here, because the right row number stands
                // between them and must stay uncoloured. In layout 7 the values are neighbours and
                // share one pair.
                report.WriteRow(6, heading + "\t" + leftRow + "\t" + start + left + end + "\t" + rightRow + "\t" + start +
                                       right + end);
                first = false;
            } else {
                report.WriteRow(7, heading + "\t" + start + left + "\t" + right + end);
            }
            report.WriteUnderline(7, 1, -1);
        }
    }
    report.WriteUnderline(6, 1, -1);
    report.WriteRow(4, "Zorvane");
    report.EndReport();
}

// Sorts rows by RowClass, not by RowShowsEqual as the export and report do. A class other than 0,
// 1 or 3 is taken as a one-sided row, and the missing side decides which count grows.
TDataCounts CountRows(const TComparison& cmp) {
    TDataCounts counts;
    bool previousDiffers = false;
    for (int32_t row = 0; row < cmp.RowCount(); ++row) {
        const uint8_t kind = cmp.RowClass(row);
        const bool differs = kind != 0;
        if (kind == 0) ++counts.Matching;
        else if (kind == 1) ++counts.Unimportant;
        else if (kind == 3) ++counts.Important;
        else if (cmp.IsMissing(1, row)) ++counts.RightOnly;
        else ++counts.LeftOnly;
        // A section is an unbroken run of rows whose class is not 0: classes 0, 1, 3, 0, 2 make
        // two sections.
        if (differs && (row == 0 || !previousDiffers)) ++counts.Sections;
        previousDiffers = differs;
    }
    return counts;
}
