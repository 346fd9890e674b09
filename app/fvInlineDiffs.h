// The in-line differences of one side of a row: the runs of neighbouring
// segments whose text differs from the other side's, counted in displayed
// characters (tab fills included), for walking from one to the next.
#pragma once

#include "textLineRecord.h"

#include <cstdint>
#include <vector>

struct TTextRun {
    int32_t Start = -1; // displayed characters; -1 none
    int32_t Length = 0;
    bool Found() const { return Start >= 0; }
};

// Whether a segment of this kind is part of an in-line difference.
bool IsInlineDifference(TSegmentKind kind);
// Whether a row of this kind has in-line differences to walk.
bool HasInlineDifferences(TLineMatchKind kind);

std::vector<TTextRun> InlineDifferenceRuns(const TSegmentedLine& line);
// The first run starting at or after from.
TTextRun NextInlineRun(const TSegmentedLine& line, int32_t from);
// The last run starting before before.
TTextRun PrevInlineRun(const TSegmentedLine& line, int32_t before);
