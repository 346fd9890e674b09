// Line alignment: which lines of the left file face which lines of the right
// file. An aligner reads two line lists (which may still be loading) and
// reports the alignment as runs, in line order, every line exactly once.
#pragma once

#include "textGapTable.h"
#include "textLines.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A last line index that means: to the end of a list that is still loading.
inline constexpr int32_t SyncToListEnd = 0x7FFFFFFD;

// The largest window TSmartSync works in, whatever Skew asks for: its tables
// take up to (window + 1)^2 bytes, about 16 MB here, where the largest skew
// the rules accept would need 900 MB.
inline constexpr int32_t MaxSyncWindow = 4000;

class TTextSync {
public:
    // A run pairs left lines LeftStart .. LeftStart+Count-1 with right lines
    // RightStart .. RightStart+Count-1; a start of -1 means the other side's
    // lines have no partner. Raised on the aligning thread, Count > 0.
    using TSyncEvent =
        std::function<void(TTextSync* sender, int32_t leftStart, int32_t rightStart, int32_t count)>;

    TTextSync() = default;
    TTextSync(const TTextSync&) = delete;
    TTextSync& operator=(const TTextSync&) = delete;
    virtual ~TTextSync() = default;

    // Set by the owner from any thread to stop; no run is reported after it.
    std::atomic<bool> Cancelled{false};
    TSyncEvent OnSync;

    // Aligns left lines firstLeft .. lastLeft with right lines firstRight ..
    // lastRight (SyncToListEnd: to the end of a loading list) and reports the
    // runs in order. Returns when all is reported or when cancelled; raises
    // EZVException when it cannot go on (the lines reported so far stand).
    virtual void Execute(TLineList& left, TLineList& right, int32_t firstLeft, int32_t firstRight,
                         int32_t lastLeft, int32_t lastRight, int32_t skew, bool ignoreSimilarity,
                         bool neverAlignMismatches) = 0; // 0

protected:
    void Report(int32_t leftStart, int32_t rightStart, int32_t count);
};

// "Standard Method": walks matching lines in step, then, window by window,
// keeps the best runs of equal hashes that do not cross and aligns what lies
// between them by a line similarity score. Built for large files that are
// still loading.
class TSmartSync : public TTextSync {
public:
    void Execute(TLineList& left, TLineList& right, int32_t firstLeft, int32_t firstRight, int32_t lastLeft,
                 int32_t lastRight, int32_t skew, bool ignoreSimilarity, bool neverAlignMismatches) override;

    // A window of the alignment could not have its table; the lines reported
    // so far stand.
    static constexpr const char* OutOfMemoryMessage = "Not enough memory to align the lines";

protected:
    // One zero-filled row of the window table; raises std::bad_alloc when
    // the memory cannot be had.
    virtual std::unique_ptr<uint8_t[]> NewDirectionsRow(size_t width);

private:
    struct TCandidate {
        int32_t LeftStart;
        int32_t RightStart;
        int32_t Length;
        int32_t Score;
    };
    // A run that scored high enough to end the window's search.
    struct TGoodRun {
        bool Found = false;
        TCandidate Run{};
    };

    bool EnsureLeft(int32_t index, int32_t& last);
    bool EnsureRight(int32_t index, int32_t& last);
    // From the window's cache when the line is in it.
    TLineSummary LeftSummary(int32_t index);
    TLineSummary RightSummary(int32_t index);
    void CacheThrough(int32_t lastLeftLine, int32_t lastRightLine);
    int32_t LineScore(const TLineSummary& summary) const;

    void HeadWalk(int32_t firstLeft, int32_t firstRight, int32_t& lastLeft, int32_t& lastRight);
    void RangeAlign(int32_t a, int32_t c, int32_t lastLeft, int32_t lastRight);
    void WindowSearch(int32_t a, int32_t c, int32_t& L, int32_t& R, bool loading);
    // Tries the pairs of a window line of one side with the window lines of
    // the other side up to line `to`, highest first; false when a run ended
    // the search.
    bool SearchPartners(bool rightLine, int32_t line, int32_t to, int32_t& L, int32_t& R, bool loading,
                        TGoodRun& good);
    // Runs from the pair (i, j) of equal lines whose previous lines are not
    // an equal pair of the window. False when the run scored high enough to
    // end the search (in good).
    bool TryCandidate(int32_t i, int32_t j, int32_t& L, int32_t& R, bool loading, TGoodRun& good);
    void Rescore(TCandidate& run);
    void SelectRuns(int32_t a, int32_t c, int32_t& L, int32_t& R, bool loading);
    void GapAlign(int32_t a, int32_t c, int32_t& L, int32_t& R, bool earlyStop);

    uint8_t* Cell(int32_t row, int32_t column);
    void SizeDirections(int32_t rows, int32_t columns);
    void EmptyDirections();

    TLineList* Left = nullptr;
    TLineList* Right = nullptr;
    std::vector<std::unique_ptr<uint8_t[]>> Directions;
    size_t DirectionsWidth = 0;
    int32_t OriginLeft = 0;
    int32_t OriginRight = 0;
    int32_t WindowLeft = 0;
    int32_t WindowRight = 0;
    int32_t Skew = 1;
    int32_t GoodEnough = 5000;
    int32_t KeepScore = 500;
    bool NoSimilarity = false;
    bool NeverAlignMismatches = false;
    std::vector<TCandidate> Candidates;
    // Summaries of the window's lines from its first ones on, gathered as the
    // search confirms them: every cell of the window compares two of them.
    std::vector<TLineSummary> WindowLeftLines;
    std::vector<TLineSummary> WindowRightLines;
    // The window's lines of one side by hash, so that the search visits
    // only pairs of equal lines: a chain per bucket, highest line first.
    struct THashIndex {
        std::vector<int32_t> Heads; // window offset, -1 for none
        std::vector<int32_t> Next;  // per window offset: the next lower one in its bucket
        std::vector<uint32_t> Used; // per window offset: its bucket
        uint32_t Shift = 32;
        void Size(int32_t lines);
        void Clear();
        void Add(int32_t hash);
        int32_t First(int32_t hash) const { return Heads[Bucket(hash)]; }
        uint32_t Bucket(int32_t hash) const {
            return static_cast<uint32_t>(static_cast<uint32_t>(hash) * 0x9E3779B1u) >> Shift;
        }
    };
    THashIndex LeftIndex;
    THashIndex RightIndex;
    TGapTable Gap;
    // The last lines of the range being aligned: runs found while a list
    // still loads may pass the window, never these.
    int32_t LimitLeft = 0;
    int32_t LimitRight = 0;
};

// "Alternate Method": the line difference engine over the complete hash
// sequences. Stops at its next search round once Cancelled is set.
class TQuickSync : public TTextSync {
public:
    // Raised when a side has more lines than the difference engine takes.
    static constexpr const char* TooManyLinesMessage = "Too many lines for the alternate alignment method";

    void Execute(TLineList& left, TLineList& right, int32_t firstLeft, int32_t firstRight, int32_t lastLeft,
                 int32_t lastRight, int32_t skew, bool ignoreSimilarity, bool neverAlignMismatches) override;
};
