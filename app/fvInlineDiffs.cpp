/*
 * Turns a segmented line into runs of differing text, then walks them forward or backward by a
 * linear scan. The runs are rebuilt on each call, so a caller keeps only a position between steps.
 */
#include "fvInlineDiffs.h"

bool IsInlineDifference(TSegmentKind kind) {
    switch (kind) {
    case skCaseOnly:
    case skOrphan:
    case skDifferent:
    case skUnimportantDifferent:
    case skUnimportantOrphan:
        return true;
    default:
        return false;
    }
}

bool HasInlineDifferences(TLineMatchKind kind) {
    return kind == lmUnimportant || kind == lmDifferent || kind == lmOrphan;
}

std::vector<TTextRun> InlineDifferenceRuns(const TSegmentedLine& line) {
    std::vector<TTextRun> runs;
    int32_t shown = 0;
    bool open = false;
    for (int32_t i = 0; i < line.GetSegmentCount(); ++i) {
        const TSegment& segment = line.GetSegment(i);
        const auto length = static_cast<int32_t>(segment.Text.size());
        // An empty segment neither closes the open run nor starts one: differing "ab", "" and "c"
        // at position 4 give one run {4, 3}.
        if (length == 0) continue;
        if (!IsInlineDifference(segment.Kind)) {
            open = false;
        } else if (open) {
            runs.back().Length += length;
        } else {
            runs.push_back({shown, length});
            open = true;
        }
        shown += length;
    }
    return runs;
}

TTextRun NextInlineRun(const TSegmentedLine& line, int32_t from) {
    for (const TTextRun& run : InlineDifferenceRuns(line))
        if (run.Start >= from) return run;
    return {};
}

TTextRun PrevInlineRun(const TSegmentedLine& line, int32_t before) {
    TTextRun found;
    for (const TTextRun& run : InlineDifferenceRuns(line)) {
        // Runs come in increasing order, so the scan can stop here; with runs at 2 and 9, before =
        // 9 gives 2.
        if (run.Start >= before) break;
        found = run;
    }
    return found;
}
