/*
 * Turns the comparison's alignment runs into sections of display lines and maps list rows to lines
 * and back. Build walks the runs once and stores the result, so it has to run again after the
 * alignment or the line width changes. With JustDifferences off a row is simply a line, and the
 * sections then serve only FindSection and IsBoundary.
 */
#include "hexDisplayList.h"

#include <algorithm>

void THexDisplayList::Build() {
    sections_.clear();
    sections_.reserve(256);
    cached_ = 0;
    const TAlignment& a = comparison_.Alignment;
    const int64_t width = comparison_.BytesPerLine();
    const int64_t lastLine = comparison_.LineCount() - 1;
    // The runs in order, one at a time.
    int32_t chunk = 0, run = 0;
    int64_t position = 0;
    auto atEnd = [&] { return chunk >= a.ChunkCount() || run >= a.Chunk(chunk).RunCount; };
    auto current = [&] { return a.Chunk(chunk).Runs[static_cast<size_t>(run)]; };
    auto next = [&] {
        position += TAlignment::LengthOf(current());
        if (++run >= a.Chunk(chunk).RunCount) {
            ++chunk;
            run = 0;
        }
    };
    int64_t rowStart = 0;
    for (;;) {
        while (!atEnd() && TAlignment::KindOf(current()) == rkSame)
            next();
        if (atEnd()) break;
        const int64_t first = position / width;
        // Only an equal run of at least width bytes ends a section. The next difference is then at
        // least one line further on, so two sections never share a line.
        while (!atEnd() && !(TAlignment::KindOf(current()) == rkSame && TAlignment::LengthOf(current()) >= width))
            next();
        const int64_t last = std::min(position / width, lastLine);
        sections_.push_back({rowStart, first, last - first + 1});
        rowStart += last - first + 1;
    }
}

int64_t THexDisplayList::RowCount() const {
    if (!JustDifferences) return comparison_.LineCount();
    return sections_.empty() ? 0 : sections_.back().RowStart + sections_.back().LineCount;
}

int64_t THexDisplayList::FindSection(int64_t row) const {
    if (sections_.empty()) return -1;
    auto contains = [this, row](int64_t k) {
        const THexSection& s = sections_[static_cast<size_t>(k)];
        if (JustDifferences) return row >= s.RowStart && row < s.RowStart + s.LineCount;
        // In Show All a section also owns the matching lines before it, and the last section owns
        // the lines after it.
        const int64_t from = k == 0 ? 0 : sections_[static_cast<size_t>(k - 1)].FirstLine +
                                              sections_[static_cast<size_t>(k - 1)].LineCount;
        return row >= from && (row < s.FirstLine + s.LineCount || k + 1 == int64_t(sections_.size()));
    };
    // Clear() does not reset cached_, hence the size test; contains checks the index again under
    // the current mode.
    if (cached_ < int64_t(sections_.size()) && contains(cached_)) return cached_;
    auto it = std::upper_bound(sections_.begin(), sections_.end(), row, [this](int64_t r, const THexSection& s) {
        return JustDifferences ? r < s.RowStart : r < s.FirstLine + s.LineCount;
    });
    // With JustDifferences the search finds the first section that starts after row, so the wanted
    // one is just before it.
    int64_t k = JustDifferences ? (it - sections_.begin()) - 1 : it - sections_.begin();
    k = std::clamp<int64_t>(k, 0, int64_t(sections_.size()) - 1);
    cached_ = k;
    return k;
}

int64_t THexDisplayList::RowToLine(int64_t row) const {
    if (!JustDifferences) return row;
    const int64_t k = FindSection(row);
    if (k < 0) return row;
    const THexSection& s = sections_[static_cast<size_t>(k)];
    return row + s.FirstLine - s.RowStart;
}

int64_t THexDisplayList::LineToRow(int64_t line) const {
    if (!JustDifferences) return line;
    for (const THexSection& s : sections_)
        if (line >= s.FirstLine && line < s.FirstLine + s.LineCount) return s.RowStart + line - s.FirstLine;
    return -1;
}

bool THexDisplayList::IsBoundary(int64_t row) const {
    const int64_t k = FindSection(row);
    if (k < 0) return false;
    const THexSection& s = sections_[static_cast<size_t>(k)];
    if (JustDifferences) return row == s.RowStart;
    if (row == s.FirstLine) return true;
    return k > 0 && row == sections_[static_cast<size_t>(k - 1)].FirstLine + sections_[static_cast<size_t>(k - 1)].LineCount;
}
