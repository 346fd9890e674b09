// The per-state counters: what each pair gives its parent folder.
#include "sesCompare.h"

// ---- Counters ------------------------------------------------------------------------------------

void TEntryCompare::Contribution(std::array<int32_t, CompareStateBitCount>& counts, int64_t& included) {
    counts = {};
    included = 0;
    if (IsFiltered(3)) return;
    included = 1;
    if (withdrawn_) return;
    const TCompareState state = State.load();
    for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
        if (state & CompareStateBit(bit)) counts[static_cast<size_t>(bit)] = 1;
}

namespace {

// How far the last PropagateUp on this thread changed the counters: from the
// pair up to the folder `to` (nullptr: nothing changed above the pair).
thread_local struct {
    const TEntryCompare* from = nullptr;
    TFolderCompare* to = nullptr;
} tRaised;

} // namespace

void TEntryCompare::NotifyChain() {
    // Above the last folder whose counters changed no state changed either:
    // the walk ends there instead of at the root of a deep tree.
    const bool known = tRaised.from == this;
    TFolderCompare* top = known ? tRaised.to : nullptr;
    NotifyState();
    if (known && !top) return;
    for (TFolderCompare* a = Parent; a && a->Parent; a = a->Parent) {
        a->NotifyState();
        if (a == top) break;
        // The pairing notifies the folder and its ancestors once it ends.
        if (a->pairing_) break;
        // A pending folder that is counted makes every ancestor pending as
        // well, and a pending folder shows no change of state.
        if ((a->State.load() & csPending) && !a->withdrawn_ && !a->IsFiltered(3)) break;
    }
}

void TEntryCompare::PropagateUp() {
    tRaised = {this, nullptr};
    TEntryCompare* p = this;
    while (p && p->Parent && !p->parentClearing_) {
        std::array<int32_t, CompareStateBitCount> counts{};
        int64_t included = 0;
        if (!p->freeing_) p->Contribution(counts, included);
        std::array<int32_t, CompareStateBitCount> given;
        int64_t givenIncluded;
        p->LoadGiven(given, givenIncluded);
        if (counts == given && included == givenIncluded) break;
        TFolderCompare* parent = p->Parent;
        for (int32_t bit = 0; bit < CompareStateBitCount; ++bit) {
            const int32_t d = counts[static_cast<size_t>(bit)] - given[static_cast<size_t>(bit)];
            if (d) parent->AddCounter(bit, d);
        }
        if (included != givenIncluded) {
            const bool wasZero = parent->IncludedCount == 0;
            parent->IncludedCount += included - givenIncluded;
            if (wasZero != (parent->IncludedCount == 0)) {
                // A built folder on an include path shows while something below it does.
                if (!parent->NameIncluded && parent->OnIncludedPath && parent->Built) FilterAnswersChanged();
                parent->NotifyState();
            }
        }
        p->StoreGiven(counts, included);
        tRaised.to = parent;
        // A folder being paired passes up what its children gave it once,
        // when the pairing ends.
        if (parent->pairing_) break;
        p = parent;
    }
}

void TEntryCompare::LoadGiven(std::array<int32_t, CompareStateBitCount>& counts, int64_t& included) {
    if (given_.InFolder) {
        auto* folder = static_cast<TFolderCompare*>(this);
        if (given_.SwapPending) {
            std::swap(folder->givenCounts_[3], folder->givenCounts_[4]);
            std::swap(folder->givenCounts_[5], folder->givenCounts_[6]);
            given_.SwapPending = false;
        }
        counts = folder->givenCounts_;
        included = folder->givenIncluded_;
        return;
    }
    for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
        counts[static_cast<size_t>(bit)] = (given_.Bits & CompareStateBit(bit)) ? 1 : 0;
    included = given_.Included ? 1 : 0;
}

void TEntryCompare::StoreGiven(const std::array<int32_t, CompareStateBitCount>& counts, int64_t included) {
    if (given_.InFolder) {
        auto* folder = static_cast<TFolderCompare*>(this);
        folder->givenCounts_ = counts;
        folder->givenIncluded_ = included;
        given_.SwapPending = false;
        return;
    }
    // A file pair gives each bit and itself at most once.
    uint8_t bits = 0;
    for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
        if (counts[static_cast<size_t>(bit)] != 0) bits |= CompareStateBit(bit);
    given_.Bits = bits;
    given_.Included = included != 0;
}

void TFolderCompare::SetInitialState() {
    for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
        Counters[static_cast<size_t>(bit)] = 0;
    TEntry* left = GetEntry(1);
    TEntry* right = GetEntry(2);
    TCompareState state = csPending;
    if (!left && !right)
        state = csNone;
    else if (!left)
        state = csRightOnly;
    else if (!right)
        state = csLeftOnly;
    else if (left == right)
        state = csExact;
    selfBit_ = -1;
    State = csNone;
    for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
        if (state == CompareStateBit(bit)) {
            selfBit_ = bit;
            SetCounter(bit, 1);
        }
}

void TFolderCompare::SetCounter(int32_t bit, int32_t value) {
    if (bit < 0 || bit >= CompareStateBitCount) return;
    Counters[static_cast<size_t>(bit)] = value;
    const TCompareState b = CompareStateBit(bit);
    State = value > 0 ? (State.load() | b) : (State.load() & ~b);
}

void TFolderCompare::AddCounter(int32_t bit, int32_t delta) {
    if (bit < 0 || bit >= CompareStateBitCount) return;
    SetCounter(bit, Counters[static_cast<size_t>(bit)] + delta);
}

int32_t TFolderCompare::GetStateCount(int32_t bit) const {
    return bit < 0 || bit >= CompareStateBitCount ? 0 : Counters[static_cast<size_t>(bit)];
}

void TFolderCompare::Contribution(std::array<int32_t, CompareStateBitCount>& counts, int64_t& included) {
    counts = {};
    included = 0;
    if (IsFiltered(3)) return;
    included = 1;
    if (!withdrawn_) counts = Counters;
}
