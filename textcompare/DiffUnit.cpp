#include "DiffUnit.h"

#include <chrono>
#include <stdexcept>

namespace DiffUnit {

namespace {

// The progress value at which the two searches meet; afterwards it grows with
// elapsed time, so a caller can tell a long tail from a stall.
constexpr int64_t ProgressAtMeeting = 46;

// Room for one record per 8 elements of the longer side: typical results fit
// without growing, and small inputs still get a useful start.
size_t InitialCapacity(int32_t maxD) {
    return static_cast<size_t>(std::max(maxD, 1024) / 32) * 4;
}

} // namespace

bool TDiff::Execute(const uint32_t* sequence1, const uint32_t* sequence2, int32_t count1, int32_t count2) {
    using Clock = std::chrono::steady_clock;
    Clear();
    if (!sequence1 || !sequence2 || count1 < 0 || count2 < 0) return false;
    cancelled_.store(false);
    if (count1 > MaxDiffLength || count2 > MaxDiffLength) return false;
    const int32_t maxD = std::max(count1, count2);
    changes_.reserve(InitialCapacity(maxD));

    const Clock::time_point start = Clock::now();
    const Clock::duration interval = std::chrono::milliseconds(std::max(TimerInterval, 1));
    Clock::time_point nextTick = start + interval;
    Clock::time_point meet{};
    bool met = false;
    auto onRound = [&] {
        if (!OnProgress) return;
        const Clock::time_point now = Clock::now();
        if (now < nextTick) return;
        nextTick = now + interval;
        int64_t value;
        if (!met && search_.ForwardMax < search_.BackwardMin) {
            const int64_t searched = search_.SearchedLength1;
            const int64_t open = search_.BackwardMin - search_.ForwardMax;
            value = (searched - open) * ProgressAtMeeting / std::max<int64_t>(searched, 1);
        } else {
            if (!met) {
                met = true;
                meet = now;
            }
            const int64_t toMeet = std::max<int64_t>((meet - start).count(), 1);
            value = (now - start).count() * ProgressAtMeeting / toMeet;
        }
        OnProgress(this, static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX)));
    };

    bool done = false;
    try {
        done = search_.Run(sequence1, sequence2, count1, count2, maxD, cancelled_, onRound, changes_);
    } catch (...) {
        changes_.clear();
        throw;
    }
    if (!done) changes_.clear();
    return done;
}

void TDiff::GetChange(int32_t index, TDiffChange& change) const {
    if (index < 0 || index >= GetChangeCount())
        throw std::out_of_range("TDiff::GetChange: index out of range");
    change = changes_[static_cast<size_t>(index)];
}

} // namespace DiffUnit
