/*
 * Reduces two line lists to one verdict by walking them in step, with one index per side. Blank
 * lines that the rules call unimportant advance only their own index, so the other side's line
 * waits for the next partner. The verdict only moves from same to similar and ends at the first
 * difference; it does not climb back. CompareTextFiles loads the two entries into a temporary
 * TFileComparison and asks that object for the verdict, with a look at the cancel flag on either
 * side of the work.
 */
#include "textQuickCompare.h"

#include "SynchedThreads.h"
#include "entEntries.h"
#include "textFileComp.h"
#include "textLinesLite.h"

#include <algorithm>

namespace {

// The parser position keeps the byte offset in its low 48 bits.
constexpr int64_t ParserOffsetMask = (int64_t{1} << 48) - 1;

} // namespace

TTextCompareResult QuickCompareLists(TLineList& left, TLineList& right, const TTextRules& leftRules,
                                     const TTextRules& rightRules, bool ignoreCase, int64_t fileSize,
                                     const std::atomic<int32_t>* cancel, std::atomic<int32_t>* itemPercent) {
    const TTextRules& lr = leftRules;
    const TTextRules& rr = rightRules;
    // One side is enough: if either rules set compares line ends and does not call them
    // unimportant, a differing end decides the result.
    const bool endsMatter = (lr.GetCompareLineEndings() && !lr.GetLineEndingsUnimportant()) ||
                            (rr.GetCompareLineEndings() && !rr.GetLineEndingsUnimportant());
    // Line ends are compared but matter to neither side, so a differing end lowers the verdict to
    // similar at most.
    const bool endsTolerated = !endsMatter && (lr.GetCompareLineEndings() || rr.GetCompareLineEndings());
    const bool leftBlanks = lr.GetBlankLinesUnimportant();
    const bool rightBlanks = rr.GetBlankLinesUnimportant();
    // Each side is read and marked on a thread of its own; this thread only
    // compares the lines handed over.
    auto* leftLite = dynamic_cast<TLiteLineList*>(&left);
    // An unknown size of -1 also falls below the limit and turns reading ahead off.
    const bool readAhead = fileSize >= QuickCompareReadAheadSize;
    if (leftLite) leftLite->SetReadAhead(readAhead);
    if (auto* rightLite = dynamic_cast<TLiteLineList*>(&right)) rightLite->SetReadAhead(readAhead);
    TTextCompareResult result = tcrSame;
    int32_t i = 0, j = 0;
    int32_t steps = 0;
    for (;;) {
        const bool hasLeft = left.HasLine(i);
        const bool hasRight = right.HasLine(j);
        if (!hasLeft && !hasRight) break;
        const TLineRef a = hasLeft ? left.AcquireLine(i) : nullptr;
        const TLineRef b = hasRight ? right.AcquireLine(j) : nullptr;
        if (a && b) {
            // Tested before the blank line cases, so two blank lines with differing ends already
            // count as different when ends matter.
            if (endsMatter && a->LineEnd != b->LineEnd) {
                result = tcrDifferent;
            } else if (a->ImportantLength == 0 && b->ImportantLength == 0) {
                // SameInFull is skipped once the verdict is similar, because it could change
                // nothing more.
                if (result == tcrSame && !SameInFull(*a, *b)) result = tcrSimilar;
                ++i;
                ++j;
            } else if (a->ImportantLength == 0) {
                // Only i moves on: the right line stays and is compared with the next left line.
                if (leftBlanks) {
                    result = tcrSimilar;
                    ++i;
                } else {
                    result = tcrDifferent;
                }
            } else if (b->ImportantLength == 0) {
                if (rightBlanks) {
                    result = tcrSimilar;
                    ++j;
                } else {
                    result = tcrDifferent;
                }
            } else if (SameImportant(*a, *b, ignoreCase)) {
                if ((endsTolerated && a->LineEnd != b->LineEnd) || !SameInFull(*a, *b)) result = tcrSimilar;
                ++i;
                ++j;
            } else {
                result = tcrDifferent;
            }
        } else if (a) {
            // The right list has run out. Each remaining left line must be an unimportant blank,
            // or the texts differ.
            result = leftBlanks && a->ImportantLength == 0 ? tcrSimilar : tcrDifferent;
            ++i;
        } else {
            result = rightBlanks && b->ImportantLength == 0 ? tcrSimilar : tcrDifferent;
            ++j;
        }
        // Leaves before the cancel test, so a difference already found stands even if cancel is
        // set meanwhile.
        if (result == tcrDifferent) break;
        // The step is counted first in the condition, so it advances even when no progress is
        // wanted. -1 stands for nothing to report.
        const int64_t read = !(++steps % QuickCompareProgressSteps) && fileSize >= 0 && itemPercent
                                 ? (leftLite ? leftLite->GetParserPosition()
                                             : (lr.IsClosed() ? -1 : lr.GetParserPosition()))
                                 : -1;
        if (read >= 0) {
            // An empty or shrunk file must not divide by zero or pass 100.
            const int64_t position = read & ParserOffsetMask;
            // For example, position 30000 in a file of 120000 bytes stores 25.
            const int64_t percent = fileSize > 0 ? std::min<int64_t>(100, position * 100 / fileSize) : 100;
            itemPercent->store(static_cast<int32_t>(percent));
        }
        // A comparison stopped early has no verdict.
        if ((cancel && cancel->load() != 0) || ProgramClosing.load()) {
            result = tcrCancelled;
            break;
        }
    }
    // Bytes that did not convert were all read as one replacement character:
    // equal texts may stand for other bytes, so no verdict but "different".
    if (result != tcrDifferent && ((lr.GetLoadFlags() | rr.GetLoadFlags()) & lfUnconvertibleChars)) result = tcrCancelled;
    return result;
}

TTextCompareResult CompareTextFiles(const TTextRules& rules, TEntry* left, TEntry* right,
                                    const std::atomic<int32_t>* cancel, std::atomic<int32_t>* itemPercent) {
    if (cancel && cancel->load() != 0) return tcrCancelled;
    TTextCompareResult result;
    {
        // The inner block destroys the comparison before the flag is read again.
        TFileComparison comparison(false);
        comparison.Load(left, right, &rules);
        result = comparison.QuickCompare(left ? left->GetSize() : -1, cancel, itemPercent);
    }
    if (cancel && cancel->load() != 0) return tcrCancelled;
    return result;
}

