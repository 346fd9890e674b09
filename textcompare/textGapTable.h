// The gap step of the standard alignment: the lines between two runs of
// equal lines are paired through a table of best scores, where leaving a
// line without a partner costs a fixed amount and pairing two lines earns
// their similarity. The table keeps, per cell, the move that led to it.
#pragma once

#include "textLineRecord.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

enum TDirections : uint8_t { dNone = 0, dVertical = 1, dHorizontal = 2, dDiagonal = 3 };

class TGapTable {
public:
    // Leaving a line without a partner costs this much; pairing two lines
    // costs their similarity, so two different lines (-150 alone) are paired
    // unless mismatches must never be aligned.
    static constexpr int64_t LoneLineCost = 75;
    static constexpr int32_t MismatchNeverScore = -5000;
    static constexpr int32_t NoSimilarityScore = -73;
    // The histogram score is -1 - 4 * S, never below -113, so a distance S
    // above 28 always scores the floor.
    static constexpr int32_t HistogramFloor = -113;
    static constexpr int32_t HistogramMaxDistance = 28;
    static constexpr int32_t EqualWeightFactor = 10;
    // A character counts in the bin of its low byte.
    static constexpr size_t HistogramBins = 256;

    // Empties the table for a new gap.
    void Start(bool neverAlignMismatches, bool noSimilarity);
    // Whether the lines' texts count: without similarity only hashes do.
    bool UsesTexts() const { return !NoSimilarity; }
    // The gap's lines in order, each with the characters that count for
    // its similarity (ignored when UsesTexts is false).
    void AddLeft(const TLineSummary& summary, std::u16string_view text);
    void AddRight(const TLineSummary& summary, std::u16string_view text);
    int32_t LeftCount() const { return static_cast<int32_t>(Lefts.size()); }
    int32_t RightCount() const { return static_cast<int32_t>(Rights.size()); }

    // Fills rows[i][j] for i in 0..n, j in 0..m (n left and m right lines)
    // with the move into the cell, built from the ends: row i is left line
    // n - i and column j right line m - j, so that a walk back from (n, m)
    // goes forward in line order. Cell (0, 0) is left as it is. False when
    // cancelled on the way.
    bool Fill(uint8_t* const* rows, const std::atomic<bool>& cancelled);

    // The widest vectors the kernels use: 512, 256 or 0 for the base ones,
    // at most what the processor has. Tests narrow it so every explicit kernel
    // this processor can run is checked (the cloned loops follow the loader's pick).
    static int VectorBits();
    static void SetVectorBits(int bits);

private:
    struct TLine {
        TLineSummary Summary;
        int32_t Characters = 0;
        int32_t Wide = -1; // its row of WideCounts, -1 when every count fits a byte
    };
    void Add(std::vector<TLine>& lines, std::vector<uint8_t>& bytes, const TLineSummary& summary,
             std::u16string_view text);
    void Prepare();
    int64_t ExactSimilarity(size_t l, size_t r) const;
    // Whether the scores of left line l come from RowDistances, which
    // gives the characters it shares with every column (ColumnStride bytes).
    bool NeedsDistances(size_t l) const;
    void RowDistances(size_t l, uint8_t* shared) const;
    // The scores of left line l against every column, into scores[1..m].
    void ScoreRow(size_t l, const uint8_t* shared, int32_t* scores) const;
    template <typename V>
    bool FillWith(uint8_t* const* rows, const std::atomic<bool>& cancelled);

    bool NeverAlignMismatches = false;
    bool NoSimilarity = false;
    bool Prepared = false;
    std::vector<TLine> Lefts, Rights;
    // Per line a byte for each bin while lines are added; Prepare packs them
    // to the bins some line of the gap uses.
    std::vector<uint8_t> LeftBytes, RightBytes;
    // Counts as wide as a line can be long, for the lines with a count above
    // a byte: narrower ones wrap and call unlike lines alike.
    std::vector<int32_t> WideCounts;
    std::vector<bool> UsedBin;
    std::array<int32_t, HistogramBins> Counts{}; // zero between lines
    std::vector<uint8_t> UsedBins;
    // The right lines' counts by used bin, in column order (column j is
    // right line m - j), ColumnStride bytes per bin.
    std::vector<uint8_t> Columns;
    size_t ColumnStride = 0;
    std::vector<int32_t> ColumnCharacters; // by column
    // Columns whose right line has wide counts, and the right lines by hash.
    std::vector<int32_t> WideColumns;
    std::vector<std::pair<int32_t, int32_t>> ColumnsByHash; // (hash, column)
};
