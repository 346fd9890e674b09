// Which display lines the byte viewer's list shows: every line (Show All),
// or only the sections of lines around differences (Just Differences).
#pragma once

#include "ZVHex.h"

#include <cstdint>
#include <vector>

struct THexSection {
    int64_t RowStart = 0; // first row of the section when only differences show
    int64_t FirstLine = 0;
    int64_t LineCount = 0;
};

class THexDisplayList {
public:
    explicit THexDisplayList(THexComparison& comparison) : comparison_(comparison) {}

    // Sections from the comparison's alignment: lines that hold differences,
    // joined across equal stretches shorter than a line; each ends with the
    // line that holds the first byte of the next long equal stretch.
    void Build();
    void Clear() { sections_.clear(); }
    bool JustDifferences = false;

    int64_t RowCount() const;
    int64_t RowToLine(int64_t row) const;
    // The first row that shows line, -1 when none does.
    int64_t LineToRow(int64_t line) const;
    // The first row of a section, or the line just after the previous one.
    bool IsBoundary(int64_t row) const;
    // The section of row (Just Differences) or of line (Show All); -1 without sections.
    int64_t FindSection(int64_t row) const;
    const std::vector<THexSection>& Sections() const { return sections_; }

private:
    THexComparison& comparison_;
    std::vector<THexSection> sections_;
    mutable int64_t cached_ = 0;
};
