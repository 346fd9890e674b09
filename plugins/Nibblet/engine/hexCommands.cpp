/*
 * Answers questions about an aligned comparison: which row differs next, where a byte pattern
 * occurs, which offset a typed text means, what a text report contains and how a stretch of lines
 * is coloured. Nothing is kept between calls; LineStatus is used where a status is enough and
 * GetLine where the bytes are needed. Navigation and search work on display list rows, which
 * RowToLine turns into comparison lines, while the report and the colours use comparison lines
 * directly. ParseFindPattern prepares the pattern for FindBytes, and both need the same case
 * choice, since FindBytes folds only the file's bytes.
 */
#include "hexCommands.h"

#include "zvExceptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Rows are looked at every this many lines for a cancel of the report.
constexpr int64_t ReportProgressLines = 32;
constexpr int SeparatorWidth = 53;

// One-sided statuses exclude the other side, and Similar counts as no byte on either side.
// Mismatch, Match and Unknown count for both.
bool HasSide(TStatus status, int side) {
    return status != Similar && status != (side == 1 ? RightOnly : LeftOnly);
}

std::string HexUpper(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

// The search starts after current, and a negative current starts it at row 0. With walkSection
// only boundary rows are tested, so the result is the first row of a section; -1 means there is
// none.
int64_t NextDifferenceRow(THexComparison& cmp, const THexDisplayList& list, int64_t current, bool walkSection) {
    const int64_t rows = list.RowCount();
    for (int64_t row = current < 0 ? 0 : current + 1; row < rows; ++row) {
        if (walkSection)
            while (row < rows && !list.IsBoundary(row))
                ++row;
        // The boundary walk may have run off the end of the list, and RowToLine must not be asked
        // for that row.
        if (row >= rows) break;
        if (cmp.LineStatus(list.RowToLine(row)) != Match) return row;
    }
    return -1;
}

// With walkSection the walk first backs up to the start of the current section, so that the loop
// begins in the section before it and cannot return the one the caller is in. Row 0 ends both
// walks even when it is not a boundary.
int64_t PreviousDifferenceRow(THexComparison& cmp, const THexDisplayList& list, int64_t current, bool walkSection) {
    int64_t start = current;
    if (walkSection)
        while (start > 0 && !list.IsBoundary(start))
            --start;
    for (int64_t row = start - 1; row >= 0; --row) {
        if (walkSection)
            while (row > 0 && !list.IsBoundary(row))
                --row;
        if (cmp.LineStatus(list.RowToLine(row)) != Match) return row;
    }
    return -1;
}

// Column 0 is also the answer when the line cannot be read or has no differing column, so it does
// not prove a difference there.
int32_t FirstDifferentColumn(THexComparison& cmp, const THexDisplayList& list, int64_t row) {
    TStuff s;
    if (!cmp.GetLine(list.RowToLine(row), s)) return 0;
    for (size_t c = 0; c < s.Statuses.size(); ++c)
        if (s.Statuses[c] != Match && s.Statuses[c] != Similar) return static_cast<int32_t>(c);
    return 0;
}

std::vector<uint8_t> ParseFindPattern(const std::string& text, bool ascii, bool matchCase) {
    std::vector<uint8_t> pattern;
    if (ascii) {
        for (unsigned char c : text)
            pattern.push_back(matchCase ? c : static_cast<uint8_t>(std::toupper(c)));
        return pattern;
    }
    std::string t = text;
    // For text of blanks only, find_first_not_of gives npos and this erases everything; the next
    // line then erases from npos + 1, which wraps to 0, and the pattern comes out empty.
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    for (char& c : t)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t.size() > 2 && t.compare(0, 2, "0X") == 0) t.erase(0, 2);
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw EZVException("Error decoding hex string");
    };
    size_t i = 0;
    while (i < t.size()) {
        // Digits are taken in pairs and blanks are skipped only between pairs: "0x0D 0a" gives the
        // bytes 0D and 0A, while "D" or "0D A" throws.
        if (t.size() - i < 2) throw EZVException("Not enough hex digits");
        pattern.push_back(static_cast<uint8_t>(digit(t[i]) * 16 + digit(t[i + 1])));
        i += 2;
        while (i < t.size() && t[i] == ' ')
            ++i;
    }
    return pattern;
}

// Returns the match whose last byte comes first from the starting row and column, with the
// position of its first byte. Partial matches are carried from row to row, so a pattern may span
// lines and may skip columns where the side has no byte.
TFindResult FindBytes(THexComparison& cmp, const THexDisplayList& list, const std::vector<uint8_t>& pattern,
                      uint8_t options, int64_t row, int32_t column) {
    TFindResult result;
    if (pattern.empty()) return result;
    const bool fold = (options & foAscii) && !(options & foMatchCase);
    struct TSide {
        bool searched;
        // Where each partial match started (row, column) and how far it got.
        std::vector<std::pair<int64_t, int32_t>> starts;
        std::vector<size_t> matched;
        int64_t nextOffset = -1;
    } sides[2] = {{(options & foLeft) != 0, {}, {}}, {(options & foRight) != 0, {}, {}}};
    TStuff s;
    const int64_t rows = list.RowCount();
    for (int64_t r = std::max<int64_t>(row, 0); r < rows; ++r) {
        if (!cmp.GetLine(list.RowToLine(r), s)) break;
        for (int side = 1; side <= 2; ++side) {
            TSide& sd = sides[side - 1];
            const int64_t offset = side == 1 ? s.LeftOffset : s.RightOffset;
            // A list that leaves out lines can make the side's offset jump. Partial matches are
            // dropped then, or bytes that are not adjacent in the file would be joined into a
            // match.
            if (sd.nextOffset >= 0 && offset != sd.nextOffset) {
                sd.starts.clear();
                sd.matched.clear();
            }
        }
        for (int32_t c = r == row ? column : 0; c < static_cast<int32_t>(s.Statuses.size()); ++c) {
            int ended = 0;
            for (int side = 1; side <= 2; ++side) {
                TSide& sd = sides[side - 1];
                if (!HasSide(s.Statuses[static_cast<size_t>(c)], side)) continue;
                uint8_t b = (side == 1 ? s.LeftBytes : s.RightBytes)[static_cast<size_t>(c)];
                if (fold) b = static_cast<uint8_t>(std::toupper(b));
                if (!sd.searched) continue;
                // Each byte of the side may begin a match, so all open starts are followed in
                // parallel. This finds overlapping cases: for AAB in AAAB the start at the second
                // A survives when the first fails.
                sd.starts.emplace_back(r, c);
                sd.matched.push_back(0);
                size_t keep = 0;
                for (size_t k = 0; k < sd.matched.size(); ++k) {
                    if (pattern[sd.matched[k]] != b) continue;
                    if (++sd.matched[k] == pattern.size()) {
                        // The left side is handled first, so it wins when both sides complete a
                        // match in the same column.
                        if (!ended) {
                            ended = side;
                            result = {true, side, sd.starts[k].first, sd.starts[k].second};
                        }
                        continue;
                    }
                    // Survivors are moved down in place; keep never exceeds k, so no entry is
                    // overwritten before it is read.
                    sd.starts[keep] = sd.starts[k];
                    sd.matched[keep++] = sd.matched[k];
                }
                sd.starts.resize(keep);
                sd.matched.resize(keep);
            }
            if (ended) return result;
        }
        // Offsets of the next row continue from the side's last byte.
        for (int side = 1; side <= 2; ++side) {
            int64_t n = 0;
            for (TStatus st : s.Statuses)
                n += HasSide(st, side);
            // For example, a row starting at offset 32 with 16 bytes of the side expects 48 next;
            // a row without bytes of the side leaves the offset as it was.
            sides[side - 1].nextOffset = (side == 1 ? s.LeftOffset : s.RightOffset) + n;
        }
    }
    return result;
}

// Accepts decimal, or hex after 0x, and returns -1 for empty text, any other character or a value
// beyond 64 bits signed. "0x1F" gives 1 * 16 + 15 = 31; "0x" alone is read as decimal and rejected
// at the x.
int64_t ParseGoToOffset(const std::string& text) {
    if (text.empty()) return -1;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    int64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && std::isxdigit(static_cast<unsigned char>(c)))
            d = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        else
            return -1;
        // Tested before multiplying, because signed overflow is undefined.
        if (value > (INT64_MAX - d) / (hex ? 16 : 10)) return -1;
        value = value * (hex ? 16 : 10) + d;
    }
    return value;
}

std::vector<TReportLine> MakeDifferencesReport(THexComparison& cmp, const std::string& leftName,
                                               const std::string& rightName, const std::string& dateTime,
                                               const std::function<bool(int64_t line)>& progress) {
    std::vector<TReportLine> report{{"Comparison of " + leftName + " and " + rightName}, {dateTime}, {""}};
    const int64_t lines = cmp.LineCount();
    const int width = cmp.BytesPerLine();
    TStuff s;
    auto byteText = [&](int side) {
        // Three characters per byte for the hex part, one blank, then one character per byte: with
        // a width of 16 the hex starts at 0, the text at 49, and the string has 65 characters.
        // Columns without a byte stay blank, which keeps both sides aligned.
        std::string text(static_cast<size_t>(width * 4 + 1), ' ');
        const std::vector<uint8_t>& bytes = side == 1 ? s.LeftBytes : s.RightBytes;
        for (int k = 0; k < width; ++k) {
            if (!HasSide(s.Statuses[static_cast<size_t>(k)], side)) continue;
            const uint8_t b = bytes[static_cast<size_t>(k)];
            static constexpr char digits[] = "0123456789ABCDEF";
            text[static_cast<size_t>(3 * k)] = digits[b >> 4];
            text[static_cast<size_t>(3 * k + 1)] = digits[b & 15];
            text[static_cast<size_t>(3 * width + 1 + k)] = b < 32 || b == 255 ? '.' : static_cast<char>(b);
        }
        return text;
    };
    for (int64_t line = 0; line < lines;) {
        // A cancel returns an empty report without even the heading. The inner loop asks again at
        // the line that opens a block, so progress may see the same line twice.
        if (line % ReportProgressLines == 0 && progress && !progress(line)) return {};
        if (cmp.LineStatus(line) == Match) {
            ++line;
            continue;
        }
        report.push_back({std::string(SeparatorWidth, '-'), 2});
        // The sides are collected separately so that a block lists its left lines first and its
        // right lines after them. Only the first line of each carries a label, such as L1F0.
        std::vector<TReportLine> left, right;
        for (; line < lines; ++line) {
            if (line % ReportProgressLines == 0 && progress && !progress(line)) return {};
            if (!cmp.GetLine(line, s)) break;
            if (s.AllMatch) break;
            for (int side = 1; side <= 2; ++side) {
                if (std::none_of(s.Statuses.begin(), s.Statuses.end(), [side](TStatus st) { return HasSide(st, side); }))
                    continue;
                std::vector<TReportLine>& block = side == 1 ? left : right;
                std::string label;
                if (block.empty()) {
                    label.assign(1, side == 1 ? 'L' : 'R');
                    label += HexUpper(side == 1 ? s.LeftOffset : s.RightOffset);
                }
                block.push_back({label + "\t" + byteText(side)});
            }
        }
        report.insert(report.end(), left.begin(), left.end());
        report.insert(report.end(), right.begin(), right.end());
    }
    return report;
}

// Summarises lines first to last, both included, as one colour per side. With one LeftOnly and one
// Match line, left becomes MutedRed and right Grey; matches alone, or an empty range, give
// StripNone for both.
void StripColours(THexComparison& cmp, int64_t first, int64_t last, uint32_t& left, uint32_t& right) {
    constexpr uint32_t Red = 0x0000FF, MutedRed = 0x6D6DC9, Grey = 0x808080;
    bool match = false, mismatch = false, leftOnly = false, rightOnly = false;
    // Once both a match and a mismatch are seen, both sides are MutedRed whatever follows, so the
    // remaining lines need no look.
    for (int64_t line = first; line <= last && !(match && mismatch); ++line) {
        switch (cmp.LineStatus(line)) {
        case Match: match = true; break;
        case LeftOnly: leftOnly = true; break;
        case RightOnly: rightOnly = true; break;
        default: mismatch = true; break;
        }
    }
    // One-sided lines on both sides count as a mismatch.
    if (leftOnly && rightOnly) mismatch = true;
    auto colour = [&](bool own, bool other) {
        if (own || mismatch) return match ? MutedRed : Red;
        return other ? Grey : StripNone;
    };
    left = colour(leftOnly, rightOnly);
    right = colour(rightOnly, leftOnly);
}
