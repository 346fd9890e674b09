// Line difference engine: an edit script between two sequences of 32-bit
// values (line hashes), by a linear-space middle-snake search.
//
// The search itself (TDiffSearch) is a template shared with the character
// engine of ByteDiffUnit; this header uses nothing but the standard library so
// that the byte viewer can take both headers as they are.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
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

// The search shared by both engines. Every box [x0, x1) x [y0, y1) is first
// stripped of its common head and tail; a box with one empty side is a block of
// changes; any other box is split at a point of a shortest path found where a
// forward and a backward search meet, and both halves are solved in turn.
// Frontier values are kept only for points inside the box, so every index stays
// within the arrays whatever the shape of the input.
template <typename T> class TDiffSearch {
public:
    // The largest sequence-1 position the forward search reached and the smallest
    // the backward search reached, for progress.
    int32_t ForwardMax = 0;
    int32_t BackwardMin = 0;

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

    enum class TSplit { Found, Cancelled, OutOfRounds };

    template <typename Hook> TSplit Split(const TBox& b, int32_t& px, int32_t& py, Hook& onRound);
    void AddBlock(const TBox& b);
    void FlushBlock();

    const T* s1_ = nullptr;
    const T* s2_ = nullptr;
    int32_t maxD_ = 0;
    const std::atomic<bool>* cancelled_ = nullptr;
    std::vector<TDiffChange>* changes_ = nullptr;
    // Indexed by diagonal k = (x - x0) - (y - y0) of the current box, through
    // pointers offset by n2 so that k runs from -n2 to n1.
    std::vector<int32_t> forward_, backward_;
    int32_t offset_ = 0;
    // The open block of changes: consecutive boxes with no equal element between.
    bool blockOpen_ = false;
    TBox block_{};
};

template <typename T>
template <typename Hook>
bool TDiffSearch<T>::Run(const T* s1, const T* s2, int32_t n1, int32_t n2, int32_t maxD,
                         const std::atomic<bool>& cancelled, Hook&& onRound,
                         std::vector<TDiffChange>& changes) {
    s1_ = s1;
    s2_ = s2;
    maxD_ = maxD;
    cancelled_ = &cancelled;
    changes_ = &changes;
    ForwardMax = 0;
    BackwardMin = n1;
    blockOpen_ = false;
    forward_.assign(static_cast<size_t>(n1) + n2 + 1, NoForward);
    backward_.assign(static_cast<size_t>(n1) + n2 + 1, NoBackward);
    offset_ = n2;

    // Boxes waiting to be solved, the next one last: results come out in order
    // and a deep split cannot exhaust the call stack.
    std::vector<TBox> pending{{0, n1, 0, n2}};
    while (!pending.empty()) {
        if (cancelled.load(std::memory_order_relaxed)) return false;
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
        switch (Split(b, px, py, onRound)) {
        case TSplit::Found:
            break;
        case TSplit::Cancelled:
        case TSplit::OutOfRounds:
            return false;
        }
        pending.push_back({px, b.x1, py, b.y1});
        pending.push_back({b.x0, px, b.y0, py});
    }
    FlushBlock();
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
    int32_t* F = forward_.data() + offset_;
    int32_t* B = backward_.data() + offset_;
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

template <typename T> void TDiffSearch<T>::AddBlock(const TBox& b) {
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
