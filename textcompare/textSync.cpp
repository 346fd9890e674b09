/*
 * Aligns two line lists and passes the result to OnSync as runs: a start on each side and a count,
 * with -1 for a side that has no lines in the run. TSmartSync first walks equal lines from the
 * top, then works through the rest window by window: it collects runs of equal hashes, keeps the
 * best ones that do not cross, and aligns the gaps between them with a table. TQuickSync hashes
 * both ranges whole and translates the changes of one difference search. Both poll Cancelled
 * between steps, and what was reported before a cancel stays reported. Runs go out in rising line
 * order on each side.
 */
#include "textSync.h"

#include "DiffUnit.h"
#include "zvExceptions.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

// Runs longer than this are reported in pieces, so identical stretches
// stream out while the texts still load.
constexpr int32_t MaxRunPiece = 500;
// One-sided leftovers are reported in pieces of this many lines.
constexpr int32_t MaxOneSidedPiece = 200;
// Candidates are kept in an array grown by this many.
constexpr size_t CandidateStep = 500;
// A candidate run's points per line with and without important text.
constexpr int32_t ImportantLinePoints = 50;
constexpr int32_t BlankLinePoints = 30;

bool RulesIgnoreCase(const TLineList& list) {
    // A list without rules counts as case-sensitive.
    return list.GetRules() && list.GetRules()->GetIgnoreCase();
}

bool RulesBlankLinesUnimportant(const TLineList& list) {
    return list.GetRules() && list.GetRules()->GetBlankLinesUnimportant();
}

// Returns a copy, so callers hold no pointer into the list while it may still be loading.
TLineSummary SummaryOf(TLineList& list, int32_t index) {
    const TLineSummary* summary = list.GetSummary(index);
    if (!summary) throw EZVException("The line list keeps no line summaries");
    return *summary;
}

// The characters a line contributes to the similarity histogram: its
// important text, or its literal characters when it has none.
void HistogramText(const TLineRecord* record, std::u16string& text) {
    // Cleared first, so a missing record yields an empty text and not that of the line before.
    text.clear();
    if (!record) return;
    if (record->ImportantLength > 0)
        text.assign(record->Important(), record->ImportantLength);
    else
        text.assign(record->Map(), record->MapLength);
}

} // namespace

// ---- TTextSync ----------------------------------------------------------------

void TTextSync::Report(int32_t leftStart, int32_t rightStart, int32_t count) {
    // Callers rely on empty runs being dropped here: the traceback in GapAlign starts with a run
    // of 0 lines, and WindowSearch may end with one.
    if (count > 0 && !Cancelled.load() && OnSync) OnSync(this, leftStart, rightStart, count);
}

// ---- TSmartSync ---------------------------------------------------------------

std::unique_ptr<uint8_t[]> TSmartSync::NewDirectionsRow(size_t width) {
    return std::unique_ptr<uint8_t[]>(new uint8_t[width]());
}

void TSmartSync::SizeDirections(int32_t rows, int32_t columns) {
    // Rows of the same width are kept from the window before: every cell
    // the traceback reads is written first.
    const auto width = static_cast<size_t>(std::max(columns, 1));
    // Rows of another width cannot be reused. The resize below adds rows as null pointers, which
    // Cell allocates on first use.
    if (width != DirectionsWidth) Directions.clear();
    Directions.resize(static_cast<size_t>(std::max(rows, 1)));
    DirectionsWidth = width;
}

// Drops the cached summaries together with the table, so nothing of one window survives into
// another run.
void TSmartSync::EmptyDirections() {
    Directions.clear();
    DirectionsWidth = 0;
    WindowLeftLines.clear();
    WindowRightLines.clear();
}

// Allocates a row when it is first touched, so a window settled by equal runs alone costs no table
// memory. Indexes outside the sized table throw instead of reaching foreign memory.
uint8_t* TSmartSync::Cell(int32_t row, int32_t column) {
    if (row < 0 || column < 0 || static_cast<size_t>(row) >= Directions.size() ||
        static_cast<size_t>(column) >= DirectionsWidth)
        throw std::logic_error("alignment cell outside its window");
    auto& line = Directions[static_cast<size_t>(row)];
    if (!line) line = NewDirectionsRow(DirectionsWidth);
    return &line[static_cast<size_t>(column)];
}

// On failure, last is lowered to the last line the list has: in a list of 120 lines it becomes
// 119. Callers pass their range end by reference and read it again afterwards. An end that is
// already lower is kept.
bool TSmartSync::EnsureLeft(int32_t index, int32_t& last) {
    if (index >= 0 && Left->HasLine(index)) return true;
    last = std::min(last, Left->GetCount() - 1);
    return false;
}

bool TSmartSync::EnsureRight(int32_t index, int32_t& last) {
    if (index >= 0 && Right->HasLine(index)) return true;
    last = std::min(last, Right->GetCount() - 1);
    return false;
}

// Answers from the window's cache where it can and asks the list otherwise, as for runs that go on
// past the cached lines.
TLineSummary TSmartSync::LeftSummary(int32_t index) {
    const auto k = static_cast<int64_t>(index) - OriginLeft;
    if (k >= 0 && k < static_cast<int64_t>(WindowLeftLines.size()))
        return WindowLeftLines[static_cast<size_t>(k)];
    return SummaryOf(*Left, index);
}

TLineSummary TSmartSync::RightSummary(int32_t index) {
    const auto k = static_cast<int64_t>(index) - OriginRight;
    if (k >= 0 && k < static_cast<int64_t>(WindowRightLines.size()))
        return WindowRightLines[static_cast<size_t>(k)];
    return SummaryOf(*Right, index);
}

// Extends both caches without holes, because a line's place in the vector is its distance from the
// origin. The lines must exist, or SummaryOf throws.
void TSmartSync::CacheThrough(int32_t lastLeftLine, int32_t lastRightLine) {
    while (OriginLeft + static_cast<int64_t>(WindowLeftLines.size()) <= lastLeftLine)
        WindowLeftLines.push_back(
            SummaryOf(*Left, OriginLeft + static_cast<int32_t>(WindowLeftLines.size())));
    while (OriginRight + static_cast<int64_t>(WindowRightLines.size()) <= lastRightLine)
        WindowRightLines.push_back(
            SummaryOf(*Right, OriginRight + static_cast<int32_t>(WindowRightLines.size())));
}

int32_t TSmartSync::LineScore(const TLineSummary& summary) const {
    return (summary.ImportantLength > 0 ? ImportantLinePoints : BlankLinePoints) + summary.Weight;
}

void TSmartSync::Execute(TLineList& left, TLineList& right, int32_t firstLeft, int32_t firstRight,
                         int32_t lastLeft, int32_t lastRight, int32_t skew, bool ignoreSimilarity,
                         bool neverAlignMismatches) {
    Left = &left;
    Right = &right;
    // At least one line per side, so a window is not empty.
    Skew = std::clamp(skew, 1, MaxSyncWindow);
    // With a weight of 0, 100 lines with important text at 50 points each reach this score and end
    // the search of a window.
    GoodEnough = 5000;
    // A run has to score more than this to become a candidate: ten important lines of weight 0
    // give exactly 500 and are passed over, eleven give 550 and are kept.
    KeepScore = 500;
    NeverAlignMismatches = neverAlignMismatches;
    NoSimilarity = ignoreSimilarity || neverAlignMismatches;
    Candidates.clear();
    EmptyDirections();
    try {
        // A window holds at most Skew lines per side, so the indexes are sized once for all
        // windows.
        LeftIndex.Size(Skew);
        RightIndex.Size(Skew);
        // The range ends go in by reference, and HeadWalk lowers them when a list turns out
        // shorter.
        HeadWalk(std::max(firstLeft, 0), std::max(firstRight, 0), lastLeft, lastRight);
    } catch (const std::bad_alloc&) {
        EmptyDirections();
        Candidates = {};
        throw EZVException(OutOfMemoryMessage);
    } catch (...) {
        EmptyDirections();
        Candidates.clear();
        throw;
    }
    EmptyDirections();
    Candidates.clear();
}

// Reports equal lines one by one from the top, which needs no window or table. Blank lines that
// cannot be reported at once are held back as a gap, and the gap is aligned when the next equal
// pair closes it. The first pair that does not match hands everything from the open gap onwards to
// RangeAlign.
void TSmartSync::HeadWalk(int32_t a, int32_t c, int32_t& lastLeft, int32_t& lastRight) {
    // Case is ignored only if both rules sets ask for it.
    const bool ignoreCase = RulesIgnoreCase(*Left) && RulesIgnoreCase(*Right);
    const bool leftBlanksUnimportant = RulesBlankLinesUnimportant(*Left);
    const bool rightBlanksUnimportant = RulesBlankLinesUnimportant(*Right);
    // First line of the open gap on each side, -1 while there is none.
    int32_t gapLeft = -1, gapRight = -1;
    while (a <= lastLeft && c <= lastRight && EnsureLeft(a, lastLeft) && EnsureRight(c, lastRight)) {
        const bool leftBlank = LeftSummary(a).ImportantLength == 0;
        const bool rightBlank = RightSummary(c).ImportantLength == 0;
        if (leftBlank && rightBlank) {
            bool identical = false;
            // With a gap open, even identical blanks join it: reporting them now would put them
            // ahead of the gap's earlier lines.
            if (gapLeft < 0 && gapRight < 0) {
                const TLineRef l = Left->AcquireLine(a);
                const TLineRef r = Right->AcquireLine(c);
                identical = l && r && SameInFull(*l, *r);
            }
            if (identical) {
                Report(a, c, 1);
            } else {
                if (gapLeft < 0) gapLeft = a;
                if (gapRight < 0) gapRight = c;
            }
            ++a;
            ++c;
        } else if (leftBlank) {
            // An important blank against a line of text is a real mismatch and is left to
            // RangeAlign.
            if (!leftBlanksUnimportant) break;
            if (gapLeft < 0) gapLeft = a;
            ++a;
        } else if (rightBlank) {
            if (!rightBlanksUnimportant) break;
            if (gapRight < 0) gapRight = c;
            ++c;
        } else {
            const TLineRef l = Left->AcquireLine(a);
            const TLineRef r = Right->AcquireLine(c);
            if (!l || !r || !SameImportant(*l, *r, ignoreCase)) break;
            if (gapLeft >= 0 || gapRight >= 0) {
                if (gapLeft < 0) gapLeft = a;
                if (gapRight < 0) gapRight = c;
                RangeAlign(gapLeft, gapRight, a - 1, c - 1);
                gapLeft = gapRight = -1;
            }
            Report(a, c, 1);
            ++a;
            ++c;
        }
        if (Cancelled.load()) return;
    }
    // Starts at the open gap if there is one, since its lines have not been reported yet.
    RangeAlign(gapLeft >= 0 ? gapLeft : a, gapRight >= 0 ? gapRight : c, lastLeft, lastRight);
}

void TSmartSync::RangeAlign(int32_t a, int32_t c, int32_t lastLeft, int32_t lastRight) {
    // Has to be read before EnsureLeft and EnsureRight replace the open end with the real last
    // line.
    const bool loading = lastLeft == SyncToListEnd || lastRight == SyncToListEnd;
    while (!Cancelled.load()) {
        const bool leftAvailable = a <= lastLeft && EnsureLeft(a, lastLeft);
        const bool rightAvailable = c <= lastRight && EnsureRight(c, lastRight);
        if (!leftAvailable && !rightAvailable) return;
        int32_t L = lastLeft, R = lastRight;
        if (!rightAvailable) {
            // 450 leftover lines go out as 200, 200 and 50.
            if (L - a + 1 > MaxOneSidedPiece) L = a + MaxOneSidedPiece - 1;
            if (!EnsureLeft(L, lastLeft)) L = lastLeft;
            Report(a, -1, L - a + 1);
            a = L + 1;
            continue;
        }
        if (!leftAvailable) {
            if (R - c + 1 > MaxOneSidedPiece) R = c + MaxOneSidedPiece - 1;
            if (!EnsureRight(R, lastRight)) R = lastRight;
            Report(-1, c, R - c + 1);
            c = R + 1;
            continue;
        }
        // Keeps the ends of the whole range, because L and R are about to shrink to the window
        // while a run may be followed beyond it.
        LimitLeft = lastLeft;
        LimitRight = lastRight;
        WindowSearch(a, c, L, R, loading);
        // WindowSearch leaves L and R at the last lines it settled, and the next window starts
        // behind them. A side with no settled lines keeps its start.
        if (a <= L) a = L + 1;
        if (c <= R) c = R + 1;
    }
}

// Takes the smallest power of two that is at least twice the line count: 100 lines give 256
// buckets, 8 bits and a shift of 24. Bits start at 1 so that the shift stays below 32, where
// shifting a 32-bit value would be undefined.
void TSmartSync::THashIndex::Size(int32_t lines) {
    uint32_t bits = 1;
    while ((size_t{1} << bits) < 2 * static_cast<size_t>(std::max(lines, 1)))
        ++bits;
    Shift = 32 - bits;
    Heads.assign(size_t{1} << bits, -1);
    Next.clear();
    Used.clear();
    Next.reserve(static_cast<size_t>(lines));
    Used.reserve(static_cast<size_t>(lines));
}

// Resets only the buckets that were filled, so the cost follows the lines of the last window and
// not the table size.
void TSmartSync::THashIndex::Clear() {
    for (uint32_t bucket : Used)
        Heads[bucket] = -1;
    Next.clear();
    Used.clear();
}

void TSmartSync::THashIndex::Add(int32_t hash) {
    const uint32_t bucket = Bucket(hash);
    Next.push_back(Heads[bucket]);
    Used.push_back(bucket);
    Heads[bucket] = static_cast<int32_t>(Next.size() - 1);
}

// The search grows a square from (a, c): each step adds the next right line
// and the next left line and tries every new pair, right line first, each
// from its highest partner down. A pair of unequal lines starts nothing, and
// a pair whose previous lines are an equal pair of the window lies on a run
// tried before it, so only the first pairs of runs of equal lines are tried,
// found through the hash index in the same order.
void TSmartSync::WindowSearch(int32_t a, int32_t c, int32_t& L, int32_t& R, bool loading) {
    if (L - a + 1 > Skew) L = a + Skew - 1;
    if (R - c + 1 > Skew) R = c + Skew - 1;
    WindowLeft = L - a + 1;
    WindowRight = R - c + 1;
    Candidates.clear();
    Candidates.reserve(CandidateStep);
    // One row and one column more than there are lines, for the state in which a side has no lines
    // left.
    SizeDirections(WindowLeft + 1, WindowRight + 1);
    OriginLeft = a;
    OriginRight = c;
    CacheThrough(a, c);
    LeftIndex.Clear();
    RightIndex.Clear();
    LeftIndex.Add(WindowLeftLines[0].Hash);
    RightIndex.Add(WindowRightLines[0].Hash);

    TGoodRun good;
    int32_t i = a, j = c;
    // Unequal first lines simply let the search go on; only a run that is good enough stops it.
    bool searching = WindowLeftLines[0].Hash != WindowRightLines[0].Hash || TryCandidate(a, c, L, R, loading, good);
    while (searching && (i < L || j < R) && !Cancelled.load()) {
        // The return value is not needed: a missing line lowers R, and the tests below see that.
        if (j + 1 <= R) EnsureRight(j + 1, R);
        if (i + 1 <= L) EnsureLeft(i + 1, L);
        const bool newRight = j + 1 <= R;
        const bool newLeft = i + 1 <= L;
        if (!newRight && !newLeft) break;
        if (newRight) ++j;
        if (newLeft) ++i;
        CacheThrough(i, j);
        // Both new lines are indexed before either is searched, so the new right line can also
        // meet the new left one.
        if (newLeft) LeftIndex.Add(WindowLeftLines[static_cast<size_t>(i - a)].Hash);
        if (newRight) RightIndex.Add(WindowRightLines[static_cast<size_t>(j - c)].Hash);
        if (newRight) searching = SearchPartners(true, j, i, L, R, loading, good);
        // If a right line was added too, its pair with this left line has just been tried, so the
        // partners end at j - 1.
        if (searching && newLeft) searching = SearchPartners(false, i, newRight ? j - 1 : j, L, R, loading, good);
    }
    if (Cancelled.load()) {
        EmptyDirections();
        return;
    }

    if (!good.Found) {
        SelectRuns(a, c, L, R, loading);
    } else {
        TCandidate run = good.Run;
        int32_t beforeLeft = run.LeftStart - 1, beforeRight = run.RightStart - 1;
        // The strong run fixes the end of the part before it, so that part is settled completely,
        // as if no more lines were loading.
        SelectRuns(a, c, beforeLeft, beforeRight, false);
        int32_t l = run.LeftStart + run.Length, r = run.RightStart + run.Length;
        while (!Cancelled.load()) {
            // Sends a piece once it has 501 lines and starts an empty run right behind it.
            if (run.Length > MaxRunPiece) {
                Report(run.LeftStart, run.RightStart, run.Length);
                run = {l, r, 0, 0};
            }
            // While loading, the run may leave the window and is bounded by the whole range
            // instead.
            if (loading ? (l > LimitLeft || r > LimitRight) : (l > L || r > R)) break;
            if (!EnsureLeft(l, L) || !EnsureRight(r, R)) break;
            if (LeftSummary(l).Hash != RightSummary(r).Hash) break;
            ++run.Length;
            ++l;
            ++r;
        }
        Report(run.LeftStart, run.RightStart, run.Length);
        // If the last piece was just sent, the length is 0 and L is the line before l, so the
        // result still names the last reported line.
        L = run.LeftStart + run.Length - 1;
        R = run.RightStart + run.Length - 1;
    }
    Candidates.clear();
    WindowLeftLines.clear();
    WindowRightLines.clear();
}

// Looks up the window lines on the other side that equal this one, up to line "to", and tries each
// as the start of a run. Returns false once TryCandidate has found a run that ends the search.
bool TSmartSync::SearchPartners(bool rightLine, int32_t line, int32_t to, int32_t& L, int32_t& R, bool loading,
                                TGoodRun& good) {
    const std::vector<TLineSummary>& own = rightLine ? WindowRightLines : WindowLeftLines;
    const std::vector<TLineSummary>& other = rightLine ? WindowLeftLines : WindowRightLines;
    const THashIndex& index = rightLine ? LeftIndex : RightIndex;
    const int32_t otherOrigin = rightLine ? OriginLeft : OriginRight;
    const auto at = static_cast<size_t>(line - (rightLine ? OriginRight : OriginLeft));
    const int32_t hash = own[at].Hash;
    for (int32_t k = index.First(hash); k >= 0; k = index.Next[static_cast<size_t>(k)]) {
        const auto partner = static_cast<size_t>(k);
        // A bucket may mix different hashes, so the full hash is compared as well.
        if (k > to - otherOrigin || other[partner].Hash != hash) continue;
        // The first line of the window has no line before it, so its pairs are tried in any case.
        if (partner > 0 && at > 0 && other[partner - 1].Hash == own[at - 1].Hash) continue;
        const bool searching = rightLine ? TryCandidate(otherOrigin + k, line, L, R, loading, good)
                                         : TryCandidate(line, otherOrigin + k, L, R, loading, good);
        if (!searching) return false;
    }
    return true;
}

// Follows equal hashes from one pair and adds up the points. Returns false only when the run is
// good enough to end the search; a weaker one is stored as a candidate if it scores enough, and
// the search goes on.
bool TSmartSync::TryCandidate(int32_t i0, int32_t j0, int32_t& L, int32_t& R, bool loading, TGoodRun& good) {
    TCandidate run{i0, j0, 0, 0};
    // Wide: weights may be negative, and a run of them may be long.
    int64_t score = 0;
    int32_t i = i0, j = j0;
    while (LeftSummary(i).Hash == RightSummary(j).Hash) {
        score += LineScore(LeftSummary(i));
        ++run.Length;
        ++i;
        ++j;
        // Stops measuring here, since WindowSearch follows the run to its real end.
        if (score >= GoodEnough) {
            run.Score = static_cast<int32_t>(score);
            good.Found = true;
            good.Run = run;
            return false;
        }
        if (loading ? (i > LimitLeft || j > LimitRight) : (i > L || j > R)) break;
        if (!EnsureLeft(i, L) || !EnsureRight(j, R)) break;
        if (Cancelled.load()) break;
    }
    // A run broken off by a cancel has no reliable length and is not stored.
    if (Cancelled.load()) return true;
    if (score > KeepScore) {
        run.Score = static_cast<int32_t>(std::min<int64_t>(score, INT32_MAX));
        Candidates.push_back(run);
    }
    return true;
}

void TSmartSync::Rescore(TCandidate& run) {
    int64_t score = 0;
    for (int32_t k = 0; k < run.Length; ++k)
        score += LineScore(LeftSummary(run.LeftStart + k));
    // A shortened run below KeepScore gets 0, which the selection treats as dropped.
    run.Score = score < KeepScore ? 0 : static_cast<int32_t>(std::min<int64_t>(score, INT32_MAX));
}

// Chooses which candidates to report, best score first, then reports them in line order with the
// gaps between them aligned. L and R return the last lines settled.
void TSmartSync::SelectRuns(int32_t a, int32_t c, int32_t& L, int32_t& R, bool loading) {
    if (!loading) {
        for (TCandidate& run : Candidates) {
            bool cut = false;
            if (run.LeftStart + run.Length > L) {
                run.Length = L - run.LeftStart;
                cut = true;
            }
            if (run.RightStart + run.Length > R) {
                run.Length = R - run.RightStart;
                cut = true;
            }
            if (cut) Rescore(run);
        }
    }
    // Equal scores are ordered by the earlier right line, then the earlier left one, so the choice
    // does not depend on how std::sort places equal elements.
    auto byScore = [](const TCandidate& x, const TCandidate& y) {
        if (x.Score != y.Score) return x.Score > y.Score;
        if (x.RightStart != y.RightStart) return x.RightStart < y.RightStart;
        return x.LeftStart < y.LeftStart;
    };
    std::sort(Candidates.begin(), Candidates.end(), byScore);

    // Resolve crossings: a better run keeps its lines; a worse one that
    // overlaps it is cut back to the part before or after it, or dropped.
    for (size_t x = 0; x < Candidates.size(); ++x) {
        const TCandidate top = Candidates[x];
        if (top.Score <= 0 || top.Length <= 0) continue;
        const int32_t endL = top.LeftStart + top.Length - 1;
        const int32_t endR = top.RightStart + top.Length - 1;
        bool anyCut = false;
        for (size_t y = x + 1; y < Candidates.size(); ++y) {
            TCandidate& run = Candidates[y];
            if (run.Score <= 0) continue;
            const int32_t eL = run.LeftStart + run.Length - 1;
            const int32_t eR = run.RightStart + run.Length - 1;
            // Wholly after or wholly before the better run on both sides: the two do not conflict.
            if ((run.LeftStart > endL && run.RightStart > endR) ||
                (eL < top.LeftStart && eR < top.RightStart))
                continue;
            if (run.LeftStart < top.LeftStart && run.RightStart < top.RightStart && eL < endL && eR < endR) {
                run.Length = std::min(top.LeftStart - run.LeftStart, top.RightStart - run.RightStart);
                Rescore(run);
                anyCut = true;
            } else if (run.LeftStart > top.LeftStart && run.RightStart > top.RightStart && eL > endL &&
                       eR > endR) {
                // Takes the larger overlap off both starts, so the pairs stay matched. Against a
                // better run at 10 to 29 on both sides, left 25 with right 28 is cut by max(5, 2)
                // = 5 and resumes at left 30 with right 33.
                const int32_t cut = std::max(endL - run.LeftStart + 1, endR - run.RightStart + 1);
                run.LeftStart += cut;
                run.RightStart += cut;
                run.Length -= cut;
                Rescore(run);
                anyCut = true;
            } else {
                // The run crosses the better one or shares a start or end with it in a way that
                // neither cut covers, so it is dropped.
                run.Score = -1;
            }
        }
        // Cutting changed some scores, and the next pass must again find the best remaining run
        // first.
        if (anyCut)
            std::sort(Candidates.begin() + static_cast<std::ptrdiff_t>(x) + 1, Candidates.end(), byScore);
    }
    // Back to line order, because the loop below places runs from top to bottom.
    std::sort(Candidates.begin(), Candidates.end(), [](const TCandidate& x, const TCandidate& y) {
        if (x.RightStart != y.RightStart) return x.RightStart < y.RightStart;
        return x.LeftStart < y.LeftStart;
    });

    // The first line on each side that is not placed yet.
    int32_t curL = a, curR = c;
    bool emitted = false;
    for (const TCandidate& run : Candidates) {
        if (Cancelled.load()) return;
        // Whatever the cuts left, a run that would repeat or skip back over
        // lines already placed is not emitted.
        if (run.Score <= 0 || run.Length <= 0 || run.LeftStart < curL || run.RightStart < curR) continue;
        if (run.LeftStart - 1 >= curL || run.RightStart - 1 >= curR) {
            int32_t gapL = run.LeftStart - 1, gapR = run.RightStart - 1;
            GapAlign(curL, curR, gapL, gapR, false);
        }
        Report(run.LeftStart, run.RightStart, run.Length);
        curL = run.LeftStart + run.Length;
        curR = run.RightStart + run.Length;
        emitted = true;
    }
    if (Cancelled.load()) return;
    // Lines after the last placed run are left to the next window, which can match them against
    // lines further on.
    if (emitted && loading) {
        L = curL - 1;
        R = curR - 1;
        return;
    }
    if (L < curL && R < curR) return;
    // If both lists go on behind the window, the end of its alignment is only provisional, so
    // GapAlign may leave lines over.
    const bool earlyStop =
        loading && L < LimitLeft && R < LimitRight && Left->HasLine(L + 1) && Right->HasLine(R + 1);
    GapAlign(curL, curR, L, R, earlyStop);
}

// Aligns lines between two runs through a table of directions and reports the path as runs of
// equal direction. With earlyStop it ends as soon as one side is used up and moves L and R back
// over the lines left over.
void TSmartSync::GapAlign(int32_t a, int32_t c, int32_t& L, int32_t& R, bool earlyStop) {
    // If the left side is empty too, the count is 0 and Report drops it.
    if (c > R) {
        Report(a, -1, L - a + 1);
        return;
    }
    if (a > L) {
        Report(-1, c, R - c + 1);
        return;
    }
    const int32_t n = L - a + 1;
    const int32_t m = R - c + 1;

    // Line data of the gap, fetched once: the table visits every pair.
    Gap.Start(NeverAlignMismatches, NoSimilarity);
    std::u16string text;
    // A block at a time where the list has blocks: the list's locks are taken
    // once per block rather than once per line.
    TLineBlock block;
    TLineRef single;
    // The returned pointer is kept alive by block or single, so it is good only until the next
    // call.
    auto record = [&](TLineList& list, int32_t index) -> const TLineRecord* {
        if (!block.Holds(index)) block = list.AcquireHeld(index);
        if (block.Holds(index)) return block.Get(index);
        single = list.AcquireLine(index);
        return single.get();
    };
    for (int32_t k = 0; k < n; ++k) {
        if (Gap.UsesTexts()) HistogramText(record(*Left, a + k), text);
        Gap.AddLeft(SummaryOf(*Left, a + k), text);
    }
    // Left and right lines share the same numbers, so a left block kept here would answer for a
    // right line.
    block = {};
    for (int32_t k = 0; k < m; ++k) {
        if (Gap.UsesTexts()) HistogramText(record(*Right, c + k), text);
        Gap.AddRight(SummaryOf(*Right, c + k), text);
    }
    // Lets go of the held lines before the table is filled, which no longer needs them.
    block = {};
    single = nullptr;

    // Built from the ends: row i is left line L - i + 1, column j right line
    // R - j + 1, so that the traceback walks forward in line order.
    std::vector<uint8_t*> rows(static_cast<size_t>(n) + 1);
    // Asking for the last column lets Cell check the full width and allocate the row; going back
    // by m gives its first cell.
    for (int32_t i = 0; i <= n; ++i)
        rows[static_cast<size_t>(i)] = Cell(i, m) - m;
    if (!Gap.Fill(rows.data(), Cancelled)) return;

    int32_t i = n, j = m;
    uint8_t runDirection = dNone;
    int32_t runLeft = -1, runRight = -1, runCount = 0;
    while (earlyStop ? (i > 0 && j > 0) : (i > 0 || j > 0)) {
        const uint8_t direction = rows[i][j];
        // A change of direction closes the run so far; the very first one closes an empty run.
        if (direction != runDirection) {
            Report(runLeft, runRight, runCount);
            runDirection = direction;
            runLeft = direction == dHorizontal ? -1 : L - i + 1;
            runRight = direction == dVertical ? -1 : R - j + 1;
            runCount = 0;
        }
        ++runCount;
        switch (direction) {
        case dDiagonal:
            --i;
            --j;
            break;
        case dHorizontal:
            --j;
            break;
        case dVertical:
            --i;
            break;
        default:
            // An unexpected cell value would move neither i nor j, and the loop would not end.
            throw std::logic_error("alignment traceback left its table");
        }
    }
    Report(runLeft, runRight, runCount);
    if (earlyStop) {
        // The i and j lines that were not placed go back to RangeAlign, which opens the next
        // window with them.
        L -= i;
        R -= j;
    }
}

// ---- TQuickSync ---------------------------------------------------------------

void TQuickSync::Execute(TLineList& left, TLineList& right, int32_t firstLeft, int32_t firstRight,
                         int32_t lastLeft, int32_t lastRight, int32_t, bool, bool neverAlignMismatches) {
    firstLeft = std::max(firstLeft, 0);
    firstRight = std::max(firstRight, 0);
    auto collect = [this](TLineList& list, int32_t first, int32_t last, std::vector<uint32_t>& hashes) {
        for (int32_t i = first; i <= last && !Cancelled.load(); ++i) {
            // The given end may lie past the list, so the first missing line ends the collection.
            if (!list.HasLine(i)) break;
            if (hashes.size() >= static_cast<size_t>(DiffUnit::MaxDiffLength))
                throw EZVException(TooManyLinesMessage);
            hashes.push_back(static_cast<uint32_t>(SummaryOf(list, i).Hash));
        }
    };
    std::vector<uint32_t> leftHashes, rightHashes;
    collect(left, firstLeft, lastLeft, leftHashes);
    collect(right, firstRight, lastRight, rightHashes);
    // A cancelled collection holds only part of the hashes and would be aligned as if the texts
    // ended there.
    if (Cancelled.load()) return;
    const auto n1 = static_cast<int32_t>(leftHashes.size());
    const auto n2 = static_cast<int32_t>(rightHashes.size());
    if (n1 == 0 && n2 == 0) return;
    if (n2 == 0) {
        Report(firstLeft, -1, n1);
        return;
    }
    if (n1 == 0) {
        Report(-1, firstRight, n2);
        return;
    }

    // The search polls this aligner's own flag, so a cancel from the owner
    // stops it at its next round however long the files are.
    DiffUnit::TDiffSearch<uint32_t> search;
    std::vector<DiffUnit::TDiffChange> changes;
    if (!search.Run(
            leftHashes.data(), rightHashes.data(), n1, n2, std::max(n1, n2), Cancelled, [] {}, changes))
        return;

    // Offsets from firstLeft and firstRight to the first line not reported yet.
    int32_t a = 0, c = 0;
    for (const DiffUnit::TDiffChange& change : changes) {
        // The lines between two changes are equal, so their number on the left holds for the right
        // as well. With a = 3, c = 5 and a change at left offset 10, 7 pairs are reported and c
        // becomes 12.
        if (change.Index1 > a) {
            const int32_t equal = change.Index1 - a;
            Report(firstLeft + a, firstRight + c, equal);
            c += equal;
            a = change.Index1;
        }
        switch (change.Kind) {
        case DiffUnit::dkAdd:
            Report(-1, firstRight + change.Index2, change.Count);
            c = change.Index2 + change.Count;
            break;
        case DiffUnit::dkDelete:
            Report(firstLeft + change.Index1, -1, change.Count);
            a = change.Index1 + change.Count;
            break;
        case DiffUnit::dkModify:
            // The changed lines go out as two one-sided runs, so that no unequal lines share a
            // row.
            if (neverAlignMismatches) {
                Report(firstLeft + change.Index1, -1, change.Count);
                Report(-1, firstRight + change.Index2, change.Count);
            } else {
                Report(firstLeft + change.Index1, firstRight + change.Index2, change.Count);
            }
            a = change.Index1 + change.Count;
            c = change.Index2 + change.Count;
            break;
        }
    }
    // Behind the last change the rest is equal on both sides, so the left count is enough; without
    // changes this reports the whole range.
    Report(firstLeft + a, firstRight + c, n1 - a);
}
