#include "textGapTable.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <type_traits>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Columns are scored in blocks of this many bytes.
constexpr size_t ColumnBlock = 64;

// w[k] = max(w[k-1], x[k]) for k in 0..count-1, with w[-1] = start. The
// scan runs as four independent chains whose later parts are then raised
// by the chains before them: one chain waits on each maximum in turn.
template <typename V>
void PrefixMax(V* w, const V* x, size_t count, V start) {
    const size_t q = count / 4;
    if (q < 32) {
        V c = start;
        for (size_t k = 0; k < count; ++k)
            w[k] = c = std::max(c, x[k]);
        return;
    }
    const V lowest = std::numeric_limits<V>::lowest();
    V c0 = start, c1 = lowest, c2 = lowest, c3 = lowest;
    for (size_t k = 0; k < q; ++k) {
        w[k] = c0 = std::max(c0, x[k]);
        w[q + k] = c1 = std::max(c1, x[q + k]);
        w[2 * q + k] = c2 = std::max(c2, x[2 * q + k]);
        w[3 * q + k] = c3 = std::max(c3, x[3 * q + k]);
    }
    for (size_t k = 4 * q; k < count; ++k)
        w[k] = c3 = std::max(c3, x[k]);
    for (size_t part = 1; part < 4; ++part) {
        const V carry = w[part * q - 1];
        const size_t end = part == 3 ? count : (part + 1) * q;
        for (size_t k = part * q; k < end; ++k)
            w[k] = std::max(w[k], carry);
    }
}

// The kernels below run on every cell of every table: they get a second
// build for processors with wider vectors, picked when the program starts.
// Not under the thread checker: the clones are picked by a resolver the
// loader runs before that runtime is set up, and the program crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZV_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define ZV_WIDE_VECTORS
#endif

// out[j] = min(255, sum over u of min(bins[u][j], counts[u]))
// for j in 0..width-1 (a multiple of ColumnBlock): the characters two lines
// share, of byte counts, saturating. Their distance is the sum of both
// lengths less twice the shared ones, exact while the sum stays below 255.
// The sums of a block stay in registers while the bins go by.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZV_X86_KERNELS 1
__attribute__((target("avx512bw"))) void SharedRow512(const uint8_t* const* bins, const uint8_t* counts,
                                                      size_t used, uint8_t* out, size_t width) {
    size_t j0 = 0;
    // Two blocks at a time: each count is spread over a vector once for both.
    for (; j0 + 2 * ColumnBlock <= width; j0 += 2 * ColumnBlock) {
        __m512i a0 = _mm512_setzero_si512(), a1 = a0;
        for (size_t u = 0; u < used; ++u) {
            const __m512i c = _mm512_set1_epi8(static_cast<char>(counts[u]));
            const uint8_t* p = bins[u] + j0;
            a0 = _mm512_adds_epu8(a0, _mm512_min_epu8(_mm512_loadu_si512(p), c));
            a1 = _mm512_adds_epu8(a1, _mm512_min_epu8(_mm512_loadu_si512(p + ColumnBlock), c));
        }
        _mm512_storeu_si512(out + j0, a0);
        _mm512_storeu_si512(out + j0 + ColumnBlock, a1);
    }
    for (; j0 < width; j0 += ColumnBlock) {
        __m512i sum = _mm512_setzero_si512();
        for (size_t u = 0; u < used; ++u) {
            const __m512i c = _mm512_set1_epi8(static_cast<char>(counts[u]));
            sum = _mm512_adds_epu8(sum, _mm512_min_epu8(_mm512_loadu_si512(bins[u] + j0), c));
        }
        _mm512_storeu_si512(out + j0, sum);
    }
}

__attribute__((target("avx2"))) void SharedRow256(const uint8_t* const* bins, const uint8_t* counts,
                                                  size_t used, uint8_t* out, size_t width) {
    for (size_t j0 = 0; j0 < width; j0 += ColumnBlock) {
        __m256i a0 = _mm256_setzero_si256(), a1 = a0;
        for (size_t u = 0; u < used; ++u) {
            const __m256i c = _mm256_set1_epi8(static_cast<char>(counts[u]));
            const auto* p = reinterpret_cast<const __m256i*>(bins[u] + j0);
            a0 = _mm256_adds_epu8(a0, _mm256_min_epu8(_mm256_loadu_si256(p), c));
            a1 = _mm256_adds_epu8(a1, _mm256_min_epu8(_mm256_loadu_si256(p + 1), c));
        }
        auto* o = reinterpret_cast<__m256i*>(out + j0);
        _mm256_storeu_si256(o, a0);
        _mm256_storeu_si256(o + 1, a1);
    }
}
#endif

int ProcessorVectors() {
#if ZV_X86_KERNELS
    static const int bits = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") ? 512 : __builtin_cpu_supports("avx2") ? 256 : 0;
    return bits;
#else
    return 0;
#endif
}

std::atomic<int>& WidestVectors() {
    static std::atomic<int> widest{ProcessorVectors()};
    return widest;
}

void SharedRow(const uint8_t* const* bins, const uint8_t* counts, size_t used, uint8_t* out,
               size_t width) {
#if ZV_X86_KERNELS
    const int widest = WidestVectors().load(std::memory_order_relaxed);
    if (widest == 512) return SharedRow512(bins, counts, used, out, width);
    if (widest == 256) return SharedRow256(bins, counts, used, out, width);
#endif
    for (size_t j0 = 0; j0 < width; j0 += ColumnBlock) {
#if defined(__SSE2__)
        __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
        for (size_t u = 0; u < used; ++u) {
            const __m128i c = _mm_set1_epi8(static_cast<char>(counts[u]));
            const auto* p = reinterpret_cast<const __m128i*>(bins[u] + j0);
            a0 = _mm_adds_epu8(a0, _mm_min_epu8(_mm_loadu_si128(p), c));
            a1 = _mm_adds_epu8(a1, _mm_min_epu8(_mm_loadu_si128(p + 1), c));
            a2 = _mm_adds_epu8(a2, _mm_min_epu8(_mm_loadu_si128(p + 2), c));
            a3 = _mm_adds_epu8(a3, _mm_min_epu8(_mm_loadu_si128(p + 3), c));
        }
        auto* o = reinterpret_cast<__m128i*>(out + j0);
        _mm_storeu_si128(o, a0);
        _mm_storeu_si128(o + 1, a1);
        _mm_storeu_si128(o + 2, a2);
        _mm_storeu_si128(o + 3, a3);
#else
        int32_t sums[ColumnBlock] = {};
        for (size_t u = 0; u < used; ++u) {
            const uint8_t* p = bins[u] + j0;
            for (size_t k = 0; k < ColumnBlock; ++k)
                sums[k] += std::min(p[k], counts[u]);
        }
        for (size_t k = 0; k < ColumnBlock; ++k)
            out[j0 + k] = static_cast<uint8_t>(std::min<int32_t>(sums[k], UINT8_MAX));
#endif
    }
}

// Scores from the shared characters and the lengths; a saturated sum
// gives no distance and is scored by the caller.
ZV_WIDE_VECTORS
void ScoresFromShared(const uint8_t* shared, int32_t characters, const int32_t* columnCharacters, int32_t* scores,
                      size_t count, int32_t maxDistance, int32_t floor) {
    for (size_t j = 0; j < count; ++j) {
        const int32_t distance = characters + columnCharacters[j] - 2 * int32_t{shared[j]};
        scores[j] = distance > maxDistance ? floor : -1 - 4 * distance;
    }
}

#if ZV_X86_KERNELS
// PrefixMax of 32-bit values, eight at a time: each vector takes its own
// running maximum in three steps, then the one carried from before.
__attribute__((target("avx2"))) void PrefixMax256(int32_t* w, const int32_t* x, size_t count, int32_t start) {
    const __m256i lowest = _mm256_set1_epi32(std::numeric_limits<int32_t>::min());
    const __m256i third = _mm256_set1_epi32(3), last = _mm256_set1_epi32(7);
    __m256i carry = _mm256_set1_epi32(start);
    size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        v = _mm256_max_epi32(v, _mm256_alignr_epi8(v, lowest, 12));
        v = _mm256_max_epi32(v, _mm256_alignr_epi8(v, lowest, 8));
        v = _mm256_max_epi32(v, _mm256_blend_epi32(lowest, _mm256_permutevar8x32_epi32(v, third), 0xF0));
        v = _mm256_max_epi32(v, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + k), v);
        carry = _mm256_permutevar8x32_epi32(v, last);
    }
    int32_t c = k > 0 ? w[k - 1] : start;
    for (; k < count; ++k)
        w[k] = c = std::max(c, x[k]);
}
#endif

#if ZV_X86_KERNELS
// A whole row in one pass, sixteen cells at a time: the best of the
// diagonal and the vertical move, the running maximum along the row (its
// own within the vector, then the one carried from before), and the move
// into each cell. here[0] is set; the cells past the last full vector are
// left to the caller.
__attribute__((target("avx512bw,avx512vl"))) size_t FusedRow512(const int32_t* up, const int32_t* scores,
                                                                  int32_t* here, uint8_t* directions, size_t m,
                                                                  int32_t cost) {
    // Every lane: the zero-masking forms compute what the plain ones do, and
    // keep gcc's headers from handing it an undefined register to warn about.
    const __mmask16 All = 0xFFFF;
    const __m512i costs = _mm512_set1_epi32(cost);
    const __m512i lowest = _mm512_set1_epi32(std::numeric_limits<int32_t>::min());
    const __m512i last = _mm512_set1_epi32(15);
    const __m128i vertical = _mm_set1_epi8(dVertical), horizontal = _mm_set1_epi8(dHorizontal);
    const __m128i diagonal = _mm_set1_epi8(dDiagonal);
    __m512i carry = _mm512_set1_epi32(here[0]);
    size_t j = 1;
    for (; j + 16 <= m + 1; j += 16) {
        const __m512i diag =
            _mm512_add_epi32(_mm512_add_epi32(_mm512_loadu_si512(up + j - 1), _mm512_loadu_si512(scores + j)), costs);
        const __m512i vert = _mm512_sub_epi32(_mm512_loadu_si512(up + j), costs);
        const __m512i x = _mm512_maskz_max_epi32(All, diag, vert);
        __m512i v = _mm512_maskz_max_epi32(All, x, _mm512_maskz_alignr_epi32(All, x, lowest, 15));
        v = _mm512_maskz_max_epi32(All, v, _mm512_maskz_alignr_epi32(All, v, lowest, 14));
        v = _mm512_maskz_max_epi32(All, v, _mm512_maskz_alignr_epi32(All, v, lowest, 12));
        v = _mm512_maskz_max_epi32(All, v, _mm512_maskz_alignr_epi32(All, v, lowest, 8));
        v = _mm512_maskz_max_epi32(All, v, carry);
        _mm512_storeu_si512(here + j, v);
        const __m512i before = _mm512_maskz_alignr_epi32(All, v, carry, 15); // here[j - 1 ..]
        carry = _mm512_maskz_permutexvar_epi32(All, last, v);
        __m128i d = _mm_mask_mov_epi8(diagonal, _mm512_cmpgt_epi32_mask(vert, diag), vertical);
        d = _mm_mask_mov_epi8(d, _mm512_cmpgt_epi32_mask(before, x), horizontal);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(directions + j), d);
    }
    return j;
}
#endif

void PrefixMaxAny(int32_t* w, const int32_t* x, size_t count, int32_t start) {
#if ZV_X86_KERNELS
    if (WidestVectors().load(std::memory_order_relaxed) >= 256) return PrefixMax256(w, x, count, start);
#endif
    PrefixMax(w, x, count, start);
}

void PrefixMaxAny(int64_t* w, const int64_t* x, size_t count, int64_t start) {
    PrefixMax(w, x, count, start);
}

// The best of the diagonal and the vertical move into each cell of a row
// (values shifted by the cost times the column), and then which move won.
template <typename V>
inline void BestFromAbove(const V* up, const int32_t* scores, V* x, size_t m, V cost) {
    for (size_t j = 1; j <= m; ++j)
        x[j] = std::max<V>(up[j - 1] + scores[j] + cost, up[j] - cost);
}

template <typename V>
inline void RowDirections(const V* up, const int32_t* scores, const V* here, const V* x, uint8_t* directions,
                          size_t m, V cost) {
    for (size_t j = 1; j <= m; ++j) {
        const V diagonal = up[j - 1] + scores[j] + cost;
        const V vertical = up[j] - cost;
        directions[j] = here[j - 1] > x[j] ? dHorizontal : vertical > diagonal ? dVertical : dDiagonal;
    }
}

ZV_WIDE_VECTORS
void BestFromAbove32(const int32_t* up, const int32_t* scores, int32_t* x, size_t m, int32_t cost) {
    BestFromAbove(up, scores, x, m, cost);
}

ZV_WIDE_VECTORS
void RowDirections32(const int32_t* up, const int32_t* scores, const int32_t* here, const int32_t* x,
                     uint8_t* directions, size_t m, int32_t cost) {
    RowDirections(up, scores, here, x, directions, m, cost);
}

void BestFromAboveAny(const int32_t* up, const int32_t* scores, int32_t* x, size_t m, int32_t cost) {
    BestFromAbove32(up, scores, x, m, cost);
}
void BestFromAboveAny(const int64_t* up, const int32_t* scores, int64_t* x, size_t m, int64_t cost) {
    BestFromAbove(up, scores, x, m, cost);
}
void RowDirectionsAny(const int32_t* up, const int32_t* scores, const int32_t* here, const int32_t* x,
                      uint8_t* directions, size_t m, int32_t cost) {
    RowDirections32(up, scores, here, x, directions, m, cost);
}
void RowDirectionsAny(const int64_t* up, const int32_t* scores, const int64_t* here, const int64_t* x,
                      uint8_t* directions, size_t m, int64_t cost) {
    RowDirections(up, scores, here, x, directions, m, cost);
}

} // namespace

int TGapTable::VectorBits() {
    return WidestVectors().load();
}

void TGapTable::SetVectorBits(int bits) {
    WidestVectors().store(std::min(bits, ProcessorVectors()));
}

void TGapTable::Start(bool neverAlignMismatches, bool noSimilarity) {
    NeverAlignMismatches = neverAlignMismatches;
    NoSimilarity = noSimilarity || neverAlignMismatches;
    Prepared = false;
    Lefts.clear();
    Rights.clear();
    LeftBytes.clear();
    RightBytes.clear();
    WideCounts.clear();
    UsedBin.assign(HistogramBins, false);
    Counts.fill(0);
    UsedBins.clear();
    Columns.clear();
    ColumnStride = 0;
    WideColumns.clear();
    ColumnsByHash.clear();
}

void TGapTable::AddLeft(const TLineSummary& summary, std::u16string_view text) {
    Add(Lefts, LeftBytes, summary, text);
}

void TGapTable::AddRight(const TLineSummary& summary, std::u16string_view text) {
    Add(Rights, RightBytes, summary, text);
}

void TGapTable::Add(std::vector<TLine>& lines, std::vector<uint8_t>& bytes, const TLineSummary& summary,
                    std::u16string_view text) {
    Prepared = false;
    TLine& line = lines.emplace_back();
    line.Summary = summary;
    if (NoSimilarity) return;
    line.Characters = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    bool wide = false;
    for (char16_t ch : text) {
        const auto bin = static_cast<uint8_t>(ch & 0xFF);
        UsedBin[bin] = true;
        if (++Counts[bin] > UINT8_MAX) wide = true;
    }
    if (wide) {
        line.Wide = static_cast<int32_t>(WideCounts.size() / HistogramBins);
        WideCounts.insert(WideCounts.end(), Counts.begin(), Counts.end());
    }
    // Only the bins the line uses: the row starts zero, and Counts goes
    // back to zero for the next line.
    bytes.resize(bytes.size() + HistogramBins, 0);
    uint8_t* row = &bytes[bytes.size() - HistogramBins];
    for (char16_t ch : text) {
        const auto bin = static_cast<uint8_t>(ch & 0xFF);
        if (Counts[bin] == 0) continue;
        row[bin] = static_cast<uint8_t>(std::min<int32_t>(Counts[bin], UINT8_MAX));
        Counts[bin] = 0;
    }
}

// Packs the counts to the bins some line uses (the others add nothing to
// any distance) and lays the right lines out by bin in column order, so
// that one left line is scored against many columns at once.
void TGapTable::Prepare() {
    if (Prepared) return;
    Prepared = true;
    const size_t m = Rights.size();
    UsedBins.clear();
    for (size_t bin = 0; bin < HistogramBins; ++bin)
        if (UsedBin[bin]) UsedBins.push_back(static_cast<uint8_t>(bin));
    const size_t used = UsedBins.size();
    if (!NoSimilarity) {
        // In place: each byte moves to a place at or before its own.
        for (size_t k = 0; k < Lefts.size(); ++k)
            for (size_t u = 0; u < used; ++u)
                LeftBytes[k * used + u] = LeftBytes[k * HistogramBins + UsedBins[u]];
        LeftBytes.resize(Lefts.size() * used);
        ColumnStride = (m + 1 + ColumnBlock - 1) / ColumnBlock * ColumnBlock;
        Columns.assign(used * ColumnStride, 0);
        for (size_t k = 0; k < m; ++k)
            for (size_t u = 0; u < used; ++u)
                Columns[u * ColumnStride + (m - k)] = RightBytes[k * HistogramBins + UsedBins[u]];
        RightBytes.clear();
        RightBytes.shrink_to_fit();
        // A wide line's column is scored on its own: its length only has to
        // keep the sums in range.
        ColumnCharacters.assign(m + 1, 0);
        for (size_t k = 0; k < m; ++k)
            ColumnCharacters[m - k] = std::min(Rights[k].Characters, int32_t{UINT16_MAX});
    }
    WideColumns.clear();
    ColumnsByHash.clear();
    for (size_t k = 0; k < m; ++k) {
        const auto column = static_cast<int32_t>(m - k);
        if (Rights[k].Wide >= 0) WideColumns.push_back(column);
        ColumnsByHash.emplace_back(Rights[k].Summary.Hash, column);
    }
    std::sort(ColumnsByHash.begin(), ColumnsByHash.end());
}

int64_t TGapTable::ExactSimilarity(size_t lk, size_t rk) const {
    const TLine& l = Lefts[lk];
    const TLine& r = Rights[rk];
    if (l.Summary.Hash == r.Summary.Hash)
        return static_cast<int64_t>(l.Summary.Weight + r.Summary.Weight) * EqualWeightFactor -
               (l.Summary.MapLength != r.Summary.MapLength ? 1 : 0);
    if (NeverAlignMismatches) return MismatchNeverScore;
    if (NoSimilarity) return NoSimilarityScore;
    // The distance is at least the difference in length.
    if (std::abs(l.Characters - r.Characters) > HistogramMaxDistance) return HistogramFloor;
    const size_t used = UsedBins.size();
    const size_t column = Rights.size() - rk;
    int64_t distance = 0;
    for (size_t u = 0; u < used && distance <= HistogramMaxDistance; ++u) {
        const size_t bin = UsedBins[u];
        const int64_t lc =
            l.Wide >= 0 ? WideCounts[static_cast<size_t>(l.Wide) * HistogramBins + bin] : LeftBytes[lk * used + u];
        const int64_t rc = r.Wide >= 0 ? WideCounts[static_cast<size_t>(r.Wide) * HistogramBins + bin]
                                       : Columns[u * ColumnStride + column];
        distance += std::abs(lc - rc);
    }
    if (distance > HistogramMaxDistance) return HistogramFloor;
    return -1 - 4 * distance;
}

bool TGapTable::NeedsDistances(size_t lk) const {
    return !NeverAlignMismatches && !NoSimilarity && Lefts[lk].Wide < 0;
}

void TGapTable::RowDistances(size_t lk, uint8_t* shared) const {
    const size_t used = UsedBins.size();
    // Bins the line does not use add nothing: min(count, 0) is 0.
    std::array<const uint8_t*, HistogramBins> bins;
    std::array<uint8_t, HistogramBins> counts;
    size_t nonzero = 0;
    const uint8_t* line = LeftBytes.data() + lk * used;
    for (size_t u = 0; u < used; ++u) {
        if (line[u] == 0) continue;
        bins[nonzero] = Columns.data() + u * ColumnStride;
        counts[nonzero++] = line[u];
    }
    SharedRow(bins.data(), counts.data(), nonzero, shared, ColumnStride);
}

void TGapTable::ScoreRow(size_t lk, const uint8_t* shared, int32_t* scores) const {
    const size_t m = Rights.size();
    const TLine& line = Lefts[lk];
    if (NeverAlignMismatches || NoSimilarity) {
        std::fill(scores + 1, scores + m + 1, NeverAlignMismatches ? MismatchNeverScore : NoSimilarityScore);
    } else if (line.Wide >= 0) {
        for (size_t j = 1; j <= m; ++j)
            scores[j] = static_cast<int32_t>(ExactSimilarity(lk, m - j));
    } else {
        ScoresFromShared(shared + 1, line.Characters, ColumnCharacters.data() + 1, scores + 1, m,
                         HistogramMaxDistance, HistogramFloor);
        // At most 255 shared when both lines are that long.
        if (line.Characters >= UINT8_MAX)
            for (size_t j = 1; j <= m; ++j)
                if (shared[j] == UINT8_MAX) scores[j] = static_cast<int32_t>(ExactSimilarity(lk, m - j));
        for (int32_t j : WideColumns)
            scores[j] = static_cast<int32_t>(ExactSimilarity(lk, m - static_cast<size_t>(j)));
    }
    const int32_t hash = line.Summary.Hash;
    auto equal = std::lower_bound(ColumnsByHash.begin(), ColumnsByHash.end(),
                                  std::pair<int32_t, int32_t>(hash, std::numeric_limits<int32_t>::min()));
    for (; equal != ColumnsByHash.end() && equal->first == hash; ++equal)
        scores[equal->second] = static_cast<int32_t>(ExactSimilarity(lk, m - static_cast<size_t>(equal->second)));
}

bool TGapTable::Fill(uint8_t* const* rows, const std::atomic<bool>& cancelled) {
    Prepare();
    // The widest score of the gap bounds every sum of the table; 32 bits
    // hold them unless weights are extreme.
    int64_t widestScore = -MismatchNeverScore;
    for (const auto* side : {&Lefts, &Rights})
        for (const TLine& line : *side)
            widestScore = std::max<int64_t>(widestScore, 20 * std::abs(int64_t{line.Summary.Weight}) + 1);
    const auto n = static_cast<int64_t>(Lefts.size());
    const auto m = static_cast<int64_t>(Rights.size());
    const int64_t bound = LoneLineCost * (n + 2 * m + 2) + (std::min(n, m) + 1) * widestScore;
    if (bound < std::numeric_limits<int32_t>::max() / 2) return FillWith<int32_t>(rows, cancelled);
    return FillWith<int64_t>(rows, cancelled);
}

// Row by row, each value shifted by LoneLineCost times its column: a
// horizontal move then keeps the value, so the horizontal chain of a row is
// a running maximum, and the other two moves depend on the row before only.
template <typename V>
bool TGapTable::FillWith(uint8_t* const* rows, const std::atomic<bool>& cancelled) {
    const size_t n = Lefts.size();
    const size_t m = Rights.size();
    constexpr V cost = static_cast<V>(LoneLineCost);
    std::vector<V> before(m + 1, 0), current(m + 1, 0), best(m + 1, 0);
    for (size_t j = 1; j <= m; ++j)
        rows[0][j] = dHorizontal;

#if ZV_X86_KERNELS
    const bool fused = WidestVectors().load(std::memory_order_relaxed) == 512;
#endif
    std::vector<uint8_t> shared(ColumnStride);
    std::vector<int32_t> scoreRow(m + 1);
    int32_t* scores = scoreRow.data();
    for (size_t i = 1; i <= n; ++i) {
        if (cancelled.load(std::memory_order_relaxed)) return false;
        if (NeedsDistances(n - i)) RowDistances(n - i, shared.data());
        ScoreRow(n - i, shared.data(), scores);
        const V* up = before.data();
        V* here = current.data();
        V* x = best.data();
        uint8_t* directions = rows[i];
        directions[0] = dVertical;
        here[0] = up[0] - cost;
#if ZV_X86_KERNELS
        if constexpr (std::is_same_v<V, int32_t>) {
            if (fused) {
                // The last few cells one at a time.
                for (size_t j = FusedRow512(up, scores, here, directions, m, cost); j <= m; ++j) {
                    const V diagonal = up[j - 1] + scores[j] + cost;
                    const V vertical = up[j] - cost;
                    const V fromAbove = std::max(diagonal, vertical);
                    directions[j] =
                        here[j - 1] > fromAbove ? dHorizontal : vertical > diagonal ? dVertical : dDiagonal;
                    here[j] = std::max(here[j - 1], fromAbove);
                }
                before.swap(current);
                continue;
            }
        }
#endif
        BestFromAboveAny(up, scores, x, m, cost);
        PrefixMaxAny(here + 1, x + 1, m, here[0]);
        RowDirectionsAny(up, scores, here, x, directions, m, cost);
        before.swap(current);
    }
    return !cancelled.load(std::memory_order_relaxed);
}
