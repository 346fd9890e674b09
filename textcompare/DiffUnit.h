// Line difference engine: an edit script between two sequences of 32-bit
// values (line hashes), by a linear-space middle-snake search.
//
// Elements whose value never occurs on the other side can only be inserted or
// deleted, so they can be set aside before the search and joined back into the
// blocks of changes afterwards: two unrelated files then cost a sort, not a
// search whose rounds grow with both lengths. No shortest script pairs such an
// element, so the result stays a shortest one. Among scripts of equal length
// the search may then pick another, and the sort costs about as much as a
// short search, so it is done only once a search on the whole sequences has
// used up a budget in proportion to their lengths (PlainSearchSteps).
//
// The search itself (TDiffSearch) is a template shared with the character
// engine of ByteDiffUnit; this header uses nothing but the standard library so
// that the byte viewer can take both headers as they are.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace DiffUnit {

enum TDiffChangeKind : uint8_t { dkAdd = 0, dkDelete = 1, dkModify = 2 };

// Positions are in the whole input sequences. dkAdd inserts Count elements of
// sequence 2 from Index2 before Index1 of sequence 1; dkDelete removes Count
// elements of sequence 1 from Index1 (Index2 is 0); dkModify replaces Count
// elements of sequence 1 from Index1 one for one by those of sequence 2 from Index2.
struct TDiffChange {
    TDiffChangeKind Kind = dkAdd;
    int32_t Index1 = 0;
    int32_t Index2 = 0;
    int32_t Count = 0;

    bool operator==(const TDiffChange&) const = default;
};

// Longest sequence the engines accept, and the most search rounds one box may
// take: the frontier arrays are sized by it, so it bounds their memory.
inline constexpr int32_t MaxDiffLength = 0xFFFFFF;

// Diagonals a search on the whole sequences may visit, per element of both
// and in all, before it gives way to one with the lonely elements set aside:
// about the cost of setting them aside, so neither way costs much more than
// the better one. Edited copies of a file stay far below it.
inline constexpr int64_t PlainSearchStepsPerElement = 16;
inline constexpr int64_t PlainSearchSteps = 32768;

// The search shared by both engines. Every box [x0, x1) x [y0, y1) is first
// stripped of its common head and tail; a box with one empty side is a block of
// changes; any other box is split at a point of a shortest path found where a
// forward and a backward search meet, and both halves are solved in turn.
// Frontier values are kept only for points inside the box, so every index stays
// within the arrays whatever the shape of the input.
// Gives both arrays room for `need` elements, left unset; the old ones go
// first, so that both sizes are never held at once.
template <typename E>
void MakeRoom(std::unique_ptr<E[]>& a, std::unique_ptr<E[]>& b, size_t& room, size_t need) {
    if (room >= need) return;
    a.reset();
    b.reset();
    room = 0;
    a = std::make_unique_for_overwrite<E[]>(need);
    b = std::make_unique_for_overwrite<E[]>(need);
    room = need;
}

template <typename T> class TDiffSearch {
public:
    // The largest sequence-1 position the forward search reached and the smallest
    // the backward search reached, for progress.
    // Both are positions in the sequence actually searched, SearchedLength1
    // long: sequence 1 without its set-aside elements.
    int32_t ForwardMax = 0;
    int32_t BackwardMin = 0;
    int32_t SearchedLength1 = 0;

    // Appends the changes, merged into blocks, to `changes`. `onRound` is called
    // once per search round. Returns false when `cancelled` was seen or a box
    // needed more than maxD rounds; `changes` is then incomplete.
    template <typename Hook>
    bool Run(const T* s1, const T* s2, int32_t n1, int32_t n2, int32_t maxD,
             const std::atomic<bool>& cancelled, Hook&& onRound, std::vector<TDiffChange>& changes);

private:
    struct TBox {
        int32_t x0, x1, y0, y1;
    };
    // "No point on this diagonal yet": below any forward x, above any backward x.
    static constexpr int32_t NoForward = -1;
    static constexpr int32_t NoBackward = INT32_MAX;

    enum class TSplit { Found, Cancelled, OutOfRounds, OverBudget };

    template <typename Hook> TSplit Solve(const T* s1, const T* s2, int32_t n1, int32_t n2, Hook& onRound);
    template <typename Hook> TSplit Split(const TBox& b, int32_t& px, int32_t& py, Hook& onRound);
    bool SetAside(const T* s1, const T* s2, int32_t n1, int32_t n2);
    // Takes the diagonals lo, lo + 2 .. hi from the budget; false once it is spent.
    bool Spend(int32_t lo, int32_t hi) {
        if (steps_ < 0 || hi < lo) return true;
        steps_ -= (hi - lo) / 2 + 1;
        return steps_ >= 0;
    }
    void AddBlock(const TBox& b);
    void AddMatch(int32_t x, int32_t y);
    void AddWholeBlock(const TBox& b);
    void FlushBlock();

    const T* s1_ = nullptr;
    const T* s2_ = nullptr;
    int32_t maxD_ = 0;
    const std::atomic<bool>* cancelled_ = nullptr;
    std::vector<TDiffChange>* changes_ = nullptr;
    // Indexed by diagonal k = (x - x0) - (y - y0) of the current box, through
    // pointers offset by n2 so that k runs from -n2 to n1. Each box sets the
    // part it uses, so the rest is never set: pages a search never reaches
    // are never touched.
    std::unique_ptr<int32_t[]> forward_, backward_;
    size_t frontierRoom_ = 0;
    int32_t offset_ = 0;
    // Diagonals the search may still visit; negative for no limit.
    int64_t steps_ = -1;
    // The open block of changes: consecutive boxes with no equal element between.
    bool blockOpen_ = false;
    TBox block_{};
    // With elements set aside, the search runs on the kept ones; kept element i
    // of side 1 is element keptAt1_[i] of the whole sequence (likewise side 2).
    // The searched boxes come back in order; every kept element outside them is
    // matched, and the whole-sequence blocks lie between consecutive matches.
    bool setAside_ = false;
    // Sort keys and their scratch copy (left unset until written), and which
    // elements have a partner (side 2's after side 1's); kept between runs.
    std::unique_ptr<uint64_t[]> keys_, scratch_;
    size_t keyRoom_ = 0;
    std::vector<uint8_t> partnered_;
    std::vector<T> kept1_, kept2_;
    std::vector<int32_t> keptAt1_, keptAt2_;
    int32_t nextKept1_ = 0, nextKept2_ = 0; // first kept elements not yet placed
    int32_t afterMatch1_ = 0, afterMatch2_ = 0; // whole positions after the last match
};

template <typename T>
template <typename Hook>
bool TDiffSearch<T>::Run(const T* s1, const T* s2, int32_t n1, int32_t n2, int32_t maxD,
                         const std::atomic<bool>& cancelled, Hook&& onRound,
                         std::vector<TDiffChange>& changes) {
    maxD_ = maxD;
    cancelled_ = &cancelled;
    changes_ = &changes;
    const size_t firstChange = changes.size();
    setAside_ = false;
    steps_ = PlainSearchSteps + PlainSearchStepsPerElement * (int64_t{n1} + n2);
    TSplit result = Solve(s1, s2, n1, n2, onRound);
    if (result == TSplit::OverBudget) {
        changes.resize(firstChange);
        steps_ = -1;
        setAside_ = SetAside(s1, s2, n1, n2);
        if (setAside_) {
            nextKept1_ = nextKept2_ = 0;
            afterMatch1_ = afterMatch2_ = 0;
            result = Solve(kept1_.data(), kept2_.data(), static_cast<int32_t>(kept1_.size()),
                           static_cast<int32_t>(kept2_.size()), onRound);
            if (result == TSplit::Found) AddWholeBlock({afterMatch1_, n1, afterMatch2_, n2});
        } else {
            result = Solve(s1, s2, n1, n2, onRound);
        }
    }
    if (result != TSplit::Found) return false;
    FlushBlock();
    return true;
}

// Runs the search over the sequences given; Found means it ended.
template <typename T>
template <typename Hook>
typename TDiffSearch<T>::TSplit TDiffSearch<T>::Solve(const T* s1, const T* s2, int32_t n1, int32_t n2,
                                                      Hook& onRound) {
    s1_ = s1;
    s2_ = s2;
    SearchedLength1 = n1;
    ForwardMax = 0;
    BackwardMin = n1;
    blockOpen_ = false;
    const size_t room = static_cast<size_t>(n1) + static_cast<size_t>(n2) + 1;
    MakeRoom(forward_, backward_, frontierRoom_, room);
    offset_ = n2;

    // Boxes waiting to be solved, the next one last: results come out in order
    // and a deep split cannot exhaust the call stack.
    std::vector<TBox> pending{{0, n1, 0, n2}};
    while (!pending.empty()) {
        if (cancelled_->load(std::memory_order_relaxed)) return TSplit::Cancelled;
        TBox b = pending.back();
        pending.pop_back();
        while (b.x0 < b.x1 && b.y0 < b.y1 && s1[b.x0] == s2[b.y0])
            ++b.x0, ++b.y0;
        while (b.x0 < b.x1 && b.y0 < b.y1 && s1[b.x1 - 1] == s2[b.y1 - 1])
            --b.x1, --b.y1;
        if (b.x0 == b.x1 || b.y0 == b.y1) {
            AddBlock(b);
            continue;
        }
        int32_t px = 0, py = 0;
        const TSplit split = Split(b, px, py, onRound);
        if (split != TSplit::Found) return split;
        pending.push_back({px, b.x1, py, b.y1});
        pending.push_back({b.x0, px, b.y0, py});
    }
    if (setAside_) AddBlock({n1, n1, n2, n2});
    return TSplit::Found;
}

// Marks which elements have a partner (an equal value) on the other side by
// sorting both sides' values together, each tagged with its side and index.
// Returns false when every element has one; otherwise fills kept1_, kept2_
// and their positions.
template <typename T> bool TDiffSearch<T>::SetAside(const T* s1, const T* s2, int32_t n1, int32_t n2) {
    static_assert(sizeof(T) <= sizeof(uint32_t));
    // Key: the value in the high half, then the side, then the index (at most
    // MaxDiffLength, so it fits below the side bit).
    constexpr uint64_t Side2 = uint64_t{1} << 31;
    const size_t total = static_cast<size_t>(n1) + static_cast<size_t>(n2);
    MakeRoom(keys_, scratch_, keyRoom_, total);
    uint64_t* keys = keys_.get();
    uint64_t* scratch = scratch_.get();
    for (int32_t i = 0; i < n1; ++i)
        keys[static_cast<size_t>(i)] = (uint64_t{static_cast<uint32_t>(s1[i])} << 32) | static_cast<uint32_t>(i);
    for (int32_t j = 0; j < n2; ++j)
        keys[static_cast<size_t>(n1) + static_cast<size_t>(j)] =
            (uint64_t{static_cast<uint32_t>(s2[j])} << 32) | Side2 | static_cast<uint32_t>(j);

    // A stable radix sort on the value alone: within one value, side 1's keys
    // stay before side 2's. Digits shared by every key are skipped.
    constexpr int DigitBits = 8;
    constexpr size_t Buckets = size_t{1} << DigitBits;
    for (int shift = 32; shift < 32 + static_cast<int>(8 * sizeof(T)); shift += DigitBits) {
        std::vector<size_t> start(Buckets + 1, 0);
        for (size_t e = 0; e < total; ++e)
            ++start[((keys[e] >> shift) & (Buckets - 1)) + 1];
        if (std::find(start.begin(), start.end(), total) != start.end()) continue;
        for (size_t d = 1; d <= Buckets; ++d)
            start[d] += start[d - 1];
        for (size_t e = 0; e < total; ++e)
            scratch[start[(keys[e] >> shift) & (Buckets - 1)]++] = keys[e];
        std::swap(keys, scratch);
    }

    partnered_.assign(total, 0);
    size_t partners = 0;
    for (size_t g = 0; g < total;) {
        size_t h = g + 1;
        while (h < total && (keys[h] >> 32) == (keys[g] >> 32))
            ++h;
        // Both sides are present when the group starts on side 1 and ends on side 2.
        if (!(keys[g] & Side2) && (keys[h - 1] & Side2)) {
            partners += h - g;
            for (size_t e = g; e < h; ++e)
                partnered_[(keys[e] & (Side2 - 1)) + ((keys[e] & Side2) ? static_cast<size_t>(n1) : 0)] = 1;
        }
        g = h;
    }
    if (partners == total) return false;

    auto keep = [](const T* s, int32_t n, const uint8_t* partnered, std::vector<T>& kept,
                   std::vector<int32_t>& keptAt) {
        const auto count = static_cast<size_t>(std::count(partnered, partnered + n, uint8_t{1}));
        kept.resize(count);
        keptAt.resize(count);
        size_t at = 0;
        for (int32_t i = 0; i < n; ++i)
            if (partnered[i]) {
                kept[at] = s[i];
                keptAt[at++] = i;
            }
    };
    keep(s1, n1, partnered_.data(), kept1_, keptAt1_);
    keep(s2, n2, partnered_.data() + n1, kept2_, keptAt2_);
    return true;
}

template <typename T>
template <typename Hook>
typename TDiffSearch<T>::TSplit TDiffSearch<T>::Split(const TBox& b, int32_t& px, int32_t& py,
                                                      Hook& onRound) {
    const int32_t n = b.x1 - b.x0;
    const int32_t m = b.y1 - b.y0;
    const int32_t delta = n - m;
    const bool odd = (delta & 1) != 0;
    int32_t* F = forward_.get() + offset_;
    int32_t* B = backward_.get() + offset_;
    std::fill(F - m, F + n + 1, NoForward);
    std::fill(B - m, B + n + 1, NoBackward);
    // The box is stripped, so neither corner starts a run of equal elements.
    F[0] = b.x0;
    B[delta] = b.x1;
    ForwardMax = std::max(ForwardMax, b.x0);
    BackwardMin = std::min(BackwardMin, b.x1);
    // Relative y of a point with absolute x on diagonal k.
    auto yOf = [&](int32_t x, int32_t k) { return x - b.x0 - k; };

    for (int32_t d = 1;; ++d) {
        if (cancelled_->load(std::memory_order_relaxed)) return TSplit::Cancelled;
        if (d > maxD_) return TSplit::OutOfRounds;
        onRound();

        // Forward: diagonals of d's parity, clipped to the box.
        int32_t lo = std::max(-d, -m), hi = std::min(d, n);
        if ((lo - d) & 1) ++lo;
        if ((hi - d) & 1) --hi;
        if (!Spend(lo, hi)) return TSplit::OverBudget;
        for (int32_t k = lo; k <= hi; k += 2) {
            int32_t x = F[k]; // a point of an earlier round stays reachable
            if (k + 1 <= n && F[k + 1] != NoForward && yOf(F[k + 1], k + 1) < m) x = std::max(x, F[k + 1]);
            if (k - 1 >= -m && F[k - 1] != NoForward && F[k - 1] < b.x1) x = std::max(x, F[k - 1] + 1);
            if (x == NoForward) continue;
            int32_t y = b.y0 + yOf(x, k);
            while (x < b.x1 && y < b.y1 && s1_[x] == s2_[y])
                ++x, ++y;
            F[k] = x;
            ForwardMax = std::max(ForwardMax, x);
            if (odd && B[k] != NoBackward && x >= B[k] && !(x == b.x1 && y == b.y1)) {
                px = x;
                py = y;
                return TSplit::Found;
            }
        }

        // Backward: diagonals of (delta + d)'s parity, clipped to the box.
        lo = std::max(delta - d, -m);
        hi = std::min(delta + d, n);
        if ((lo - delta - d) & 1) ++lo;
        if ((hi - delta - d) & 1) --hi;
        if (!Spend(lo, hi)) return TSplit::OverBudget;
        for (int32_t k = lo; k <= hi; k += 2) {
            int32_t x = B[k];
            if (k + 1 <= n && B[k + 1] != NoBackward && B[k + 1] > b.x0) x = std::min(x, B[k + 1] - 1);
            if (k - 1 >= -m && B[k - 1] != NoBackward && yOf(B[k - 1], k - 1) > 0) x = std::min(x, B[k - 1]);
            if (x == NoBackward) continue;
            int32_t y = b.y0 + yOf(x, k);
            while (x > b.x0 && y > b.y0 && s1_[x - 1] == s2_[y - 1])
                --x, --y;
            B[k] = x;
            BackwardMin = std::min(BackwardMin, x);
            if (!odd && F[k] != NoForward && F[k] >= x && !(x == b.x0 && y == b.y0)) {
                px = x;
                py = y;
                return TSplit::Found;
            }
        }
    }
}

// A box of the search. Without set-aside elements it is a box of the whole
// sequences; otherwise the kept elements between the previous box and this one
// are the matches, and the whole-sequence blocks are found between them.
template <typename T> void TDiffSearch<T>::AddBlock(const TBox& b) {
    if (!setAside_) {
        AddWholeBlock(b);
        return;
    }
    for (; nextKept1_ < b.x0; ++nextKept1_, ++nextKept2_)
        AddMatch(keptAt1_[static_cast<size_t>(nextKept1_)], keptAt2_[static_cast<size_t>(nextKept2_)]);
    nextKept1_ = b.x1;
    nextKept2_ = b.y1;
}

// Whole-sequence elements x and y are equal and paired: whatever lies since
// the previous match is a block of changes.
template <typename T> void TDiffSearch<T>::AddMatch(int32_t x, int32_t y) {
    AddWholeBlock({afterMatch1_, x, afterMatch2_, y});
    afterMatch1_ = x + 1;
    afterMatch2_ = y + 1;
}

template <typename T> void TDiffSearch<T>::AddWholeBlock(const TBox& b) {
    if (b.x0 == b.x1 && b.y0 == b.y1) return;
    if (blockOpen_ && block_.x1 == b.x0 && block_.y1 == b.y0) {
        block_.x1 = b.x1;
        block_.y1 = b.y1;
        return;
    }
    FlushBlock();
    block_ = b;
    blockOpen_ = true;
}

// A block becomes a modification of as many elements as both sides have,
// followed by the insertion or deletion of the rest.
template <typename T> void TDiffSearch<T>::FlushBlock() {
    if (!blockOpen_) return;
    blockOpen_ = false;
    const int32_t removed = block_.x1 - block_.x0;
    const int32_t added = block_.y1 - block_.y0;
    const int32_t paired = std::min(removed, added);
    if (paired > 0) changes_->push_back({dkModify, block_.x0, block_.y0, paired});
    if (added > paired) changes_->push_back({dkAdd, block_.x0 + paired, block_.y0 + paired, added - paired});
    if (removed > paired) changes_->push_back({dkDelete, block_.x0 + paired, 0, removed - paired});
}

class TDiff {
public:
    // Called from inside Execute, on its thread, about every TimerInterval ms.
    using TProgressEvent = std::function<void(TDiff* sender, int32_t value)>;

    TDiff() = default;
    TDiff(const TDiff&) = delete;
    TDiff& operator=(const TDiff&) = delete;

    // False, with no changes, for a nil sequence, a negative count, a sequence
    // longer than MaxDiffLength, a cancelled search or exhausted rounds. True
    // with no changes means the sequences are equal.
    bool Execute(const uint32_t* sequence1, const uint32_t* sequence2, int32_t count1, int32_t count2);
    // Safe from any thread and from OnProgress; the search stops at its next round.
    void Cancel() { cancelled_.store(true); }
    void Clear() { changes_.clear(); }
    int32_t GetChangeCount() const { return static_cast<int32_t>(changes_.size()); }
    // Throws std::out_of_range for an index outside 0 .. GetChangeCount() - 1.
    void GetChange(int32_t index, TDiffChange& change) const;

    TProgressEvent OnProgress;
    int32_t TimerInterval = 1000;

private:
    std::vector<TDiffChange> changes_;
    std::atomic<bool> cancelled_{false};
    TDiffSearch<uint32_t> search_;
};

} // namespace DiffUnit
