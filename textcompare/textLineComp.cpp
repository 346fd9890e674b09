/*
 * Compares two lines character by character and writes the result as display segments. Equal
 * characters at the start are paired first; only when both sides have characters left does the
 * alignment type decide how the rests are matched. Each way hands characters over in text order,
 * through the Emit methods or straight to Add, which gathers a run of one kind per side and writes
 * it out when the kind changes. Finish must come last, because the final runs are still pending
 * until then. Pending and Line are state of the current row, so one object handles one row at a
 * time.
 */
#include "textLineComp.h"

#include "ByteDiffUnit.h"
#include "zvExceptions.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>

namespace {

// Character scores of the dynamic programming: equal characters pair best
// when both matter, a little less when neither does, and barely when only
// one does.
constexpr int32_t ScoreBothImportant = 5;
constexpr int32_t ScoreBothUnimportant = 3;
constexpr int32_t ScoreMixedImportance = 1;
// A pair that continues a run of pairs, or a lone character that continues
// a run of lone characters, is worth this much more than one that breaks a
// run, so that differences come out in few long stretches.
constexpr int32_t RunBonus = 2;

// Moves stored per table cell. A cell left at 0 has no move, which holds only for the corner where
// the walk ends.
constexpr uint8_t dirLeftAlone = 1;
constexpr uint8_t dirRightAlone = 2;
constexpr uint8_t dirPair = 3;

// Kinds whose text is identical on both sides, so one segment can serve both. Case-only pairs are
// not among them, as each side must show its own letters.
bool IsSameKind(TSegmentKind kind) {
    return kind == skSame || kind == skUnimportantSame;
}

// Folding unit by unit keeps the length, so one index addresses the same character in the text,
// its folded copy and its kinds.
void Fold(std::u16string& text) {
    for (char16_t& c : text)
        c = static_cast<char16_t>(u_toupper(c));
}

} // namespace

// Unequal characters score 0 rather than a penalty, so pairing them is still better than opening a
// new run of lone characters, which costs RunBonus.
int32_t TLineComparison::Score(size_t l, size_t r) const {
    if (LeftFolded[l] != RightFolded[r]) return 0;
    const bool li = LeftKinds[l] == ckImportant;
    const bool ri = RightKinds[r] == ckImportant;
    if (li != ri) return ScoreMixedImportance;
    return li ? ScoreBothImportant : ScoreBothUnimportant;
}

// The sides value is a bit mask: 1 for left, 2 for right, 3 for both. Column is not reset here,
// since tab stops count from the start of the line.
void TLineComparison::Flush(int side, uint8_t sides, TSegmentKind kind) {
    std::u16string& chars = Pending[side].Chars;
    if (!chars.empty()) Line->AddChars(chars.data(), chars.size(), sides, kind);
    chars.clear();
}

// A change of kind closes the run before the new character is stored. EmitPair gives both sides
// the same kind when characters match, so a pending same run on one side has its counterpart on
// the other and both close together.
void TLineComparison::Add(int side, TSegmentKind kind, char16_t c) {
    TSidePending& pending = Pending[side];
    if (kind != pending.Kind) {
        if (!IsSameKind(pending.Kind)) {
            Flush(side, static_cast<uint8_t>(side + 1), pending.Kind);
        } else {
            // Runs that were the same on both sides close together: one
            // shared segment when they line up, else one per side.
            if (Pending[0].Chars.size() == Pending[1].Chars.size()) {
                Flush(0, 3, Pending[0].Kind);
                Pending[1].Chars.clear();
            } else {
                // Equal runs can differ in length through tabs: with a tab stop of 4, a tab at
                // column 1 fills three columns and one at column 2 fills two.
                Flush(0, 1, Pending[0].Kind);
                Flush(1, 2, Pending[1].Kind);
            }
            // The other side's run has just been written too. Without skNone its next character
            // could join the closed run or close it a second time.
            Pending[1 - side].Kind = skNone;
        }
        pending.Kind = kind;
    }
    pending.Chars.push_back(c);
    ++pending.Column;
    // The tab counts as its own first column, so one at column 3 with a tab stop of 4 needs no
    // fill. A tab stop of 0 leaves tabs unexpanded and keeps the remainder from dividing by zero.
    if (c == u'\t' && TabStop > 0)
        while (pending.Column % TabStop != 0) {
            pending.Chars.push_back(TabFillCharacter);
            ++pending.Column;
        }
}

// Looking at the left kind is enough, because a pending same run on the left implies one on the
// right.
void TLineComparison::Finish() {
    if (!IsSameKind(Pending[0].Kind) || Pending[0].Chars.size() != Pending[1].Chars.size()) {
        Flush(0, 1, Pending[0].Kind);
        Flush(1, 2, Pending[1].Kind);
    } else {
        Flush(0, 3, Pending[0].Kind);
        Pending[1].Chars.clear();
    }
}

void TLineComparison::EmitLeft(size_t l) {
    Add(0, LeftKinds[l] == ckImportant ? skOrphan : skUnimportantOrphan, LeftText[l]);
}

void TLineComparison::EmitRight(size_t r) {
    Add(1, RightKinds[r] == ckImportant ? skOrphan : skUnimportantOrphan, RightText[r]);
}

// Characters of mixed importance count as different even when identical, each side by its own
// importance. Where only the case differs, an important pair becomes skCaseOnly and an unimportant
// one skUnimportantDifferent.
void TLineComparison::EmitPair(size_t l, size_t r, bool forceDifferent) {
    const bool li = LeftKinds[l] == ckImportant;
    const bool ri = RightKinds[r] == ckImportant;
    if (forceDifferent || li != ri || LeftFolded[l] != RightFolded[r]) {
        Add(0, li ? skDifferent : skUnimportantDifferent, LeftText[l]);
        Add(1, ri ? skDifferent : skUnimportantDifferent, RightText[r]);
        return;
    }
    const bool identical = LeftText[l] == RightText[r];
    const TSegmentKind kind =
        li ? (identical ? skSame : skCaseOnly) : (identical ? skUnimportantSame : skUnimportantDifferent);
    Add(0, kind, LeftText[l]);
    Add(1, kind, RightText[r]);
}

void TLineComparison::Execute(TLineMatchKind rowKind, const TLineRecord* leftRecord,
                              const TLineRecord* rightRecord, int32_t tabStop, bool ignoreCase,
                              TSegmentedLine& line, int32_t type) {
    // Rows already known to be the same skip the comparison, so tabs are left to AddRecord and
    // type is not looked at. Without any record the line stays empty.
    if (rowKind == lmSame) {
        const TLineRecord* record = leftRecord ? leftRecord : rightRecord;
        if (!record) return;
        const auto sides = static_cast<uint8_t>((leftRecord ? 1 : 0) | (rightRecord ? 2 : 0));
        line.AddRecord(record, sides, record->ImportantLength > 0 ? skSame : skUnimportantSame, tabStop);
        return;
    }

    TabStop = tabStop;
    IgnoreCase = ignoreCase;
    Line = &line;
    for (TSidePending& pending : Pending)
        pending = TSidePending{};
    // The working buffers go with the row, also when it fails.
    struct TRelease {
        TLineComparison& self;
        ~TRelease() {
            for (TSidePending& pending : self.Pending)
                pending = TSidePending{};
            // Line points at the caller's object and must not outlive the call, also when the
            // switch below throws.
            self.Line = nullptr;
        }
    } release{*this};

    RebuildLine(leftRecord, LeftText, &LeftKinds);
    RebuildLine(rightRecord, RightText, &RightKinds);
    LeftFolded = LeftText;
    RightFolded = RightText;
    if (IgnoreCase && !LeftText.empty() && !RightText.empty()) {
        Fold(LeftFolded);
        Fold(RightFolded);
    }

    const size_t nl = LeftText.size();
    const size_t nr = RightText.size();
    size_t i = 0, j = 0;
    // Stops at the first unequal pair, so when both rests are non-empty they begin with different
    // characters.
    while (i < nl && j < nr && LeftFolded[i] == RightFolded[j])
        EmitPair(i++, j++, false);
    const size_t remL = nl - i;
    const size_t remR = nr - j;
    if (remR == 0) {
        for (; i < nl; ++i)
            EmitLeft(i);
    } else if (remL == 0) {
        for (; j < nr; ++j)
            EmitRight(j);
    } else {
        switch (type) {
        case lctColumnBased: {
            const size_t paired = std::min(remL, remR);
            for (size_t k = 0; k < paired; ++k)
                EmitPair(i + k, j + k, false);
            for (size_t k = paired; k < remL; ++k)
                EmitLeft(i + k);
            for (size_t k = paired; k < remR; ++k)
                EmitRight(j + k);
            break;
        }
        case lctSimple: {
            size_t tail = 0;
            // The limits keep the tail from reusing head characters. For "aab" and "aaab" the head
            // takes "aa" and the tail "b", leaving one "a" on the right, which is marked different
            // rather than orphan.
            while (tail < remL && tail < remR && LeftFolded[nl - 1 - tail] == RightFolded[nr - 1 - tail])
                ++tail;
            for (size_t l = i; l < nl - tail; ++l)
                Add(0, LeftKinds[l] == ckImportant ? skDifferent : skUnimportantDifferent, LeftText[l]);
            for (size_t r = j; r < nr - tail; ++r)
                Add(1, RightKinds[r] == ckImportant ? skDifferent : skUnimportantDifferent, RightText[r]);
            for (size_t k = tail; k > 0; --k)
                EmitPair(nl - k, nr - k, false);
            break;
        }
        case lctStandard:
            if (remL > static_cast<size_t>(MaxDynamicRest) || remR > static_cast<size_t>(MaxDynamicRest))
                CompareStandardEngine(i, j, remL, remR);
            else
                CompareStandardDynamic(remL, remR);
            break;
        default:
            throw EZVException("Unrecognized TLineComparisonType value: " + std::to_string(type));
        }
    }
    Finish();
}

// V holds the best scores of one column and is overwritten column by column, while dir keeps the
// moves of the whole table for the walk back.
void TLineComparison::CompareStandardDynamic(size_t remL, size_t remR) {
    const size_t nl = LeftText.size();
    const size_t nr = RightText.size();
    const size_t width = remR + 1;
    // Row p is the p-th left character from the end, column q the q-th right
    // one, so that the walk from the far corner goes forward in the text.
    std::vector<uint8_t> dir((remL + 1) * width, 0);
    auto at = [&](size_t p, size_t q) -> uint8_t& { return dir[p * width + q]; };
    // Zeros along the border make lone characters at the end of the text free; elsewhere a run of
    // them costs RunBonus once.
    std::vector<int32_t> V(remL + 1, 0);
    for (size_t p = 1; p <= remL; ++p)
        at(p, 0) = dirLeftAlone;
    for (size_t q = 1; q <= remR; ++q) {
        at(0, q) = dirRightAlone;
        int32_t diag = V[0];
        for (size_t p = 1; p <= remL; ++p) {
            // For a single "x" against "y" the pair scores 0 and either lone move -2, so they are
            // paired as different. With equal important characters the pair would score 5.
            const int32_t pair = diag + Score(nl - p, nr - q) + (at(p - 1, q - 1) == dirPair ? RunBonus : 0);
            const int32_t right = V[p] - (at(p, q - 1) == dirRightAlone ? 0 : RunBonus);
            const int32_t left = V[p - 1] - (at(p - 1, q) == dirLeftAlone ? 0 : RunBonus);
            int32_t best = pair;
            uint8_t direction = dirPair;
            // Strict comparisons let a pair win ties, and a lone right character win over a lone
            // left one.
            if (right > best) {
                best = right;
                direction = dirRightAlone;
            }
            if (left > best) {
                best = left;
                direction = dirLeftAlone;
            }
            // Saves the previous column's score before it is overwritten; the next row needs it as
            // its diagonal.
            diag = V[p];
            V[p] = best;
            at(p, q) = direction;
        }
    }
    size_t p = remL, q = remR;
    while (p > 0 || q > 0) {
        switch (at(p, q)) {
        case dirPair:
            EmitPair(nl - p, nr - q, false);
            --p;
            --q;
            break;
        case dirLeftAlone:
            EmitLeft(nl - p);
            --p;
            break;
        default:
            EmitRight(nr - q);
            --q;
            break;
        }
    }
}

// The engine sees only the rests, so its indexes are relative to i and j, which are added back for
// each emitted character.
void TLineComparison::CompareStandardEngine(size_t i, size_t j, size_t remL, size_t remR) {
    ByteDiffUnit::TDiff diff;
    if (!diff.Execute(LeftFolded.data() + i, RightFolded.data() + j, static_cast<int32_t>(remL),
                      static_cast<int32_t>(remR))) {
        // Longer than the engine takes: the rests stand unpaired.
        for (size_t k = 0; k < remL; ++k)
            EmitLeft(i + k);
        for (size_t k = 0; k < remR; ++k)
            EmitRight(j + k);
        return;
    }
    // Counts of rest characters already emitted, left in a and right in c. The gap up to the next
    // change is equal text of the same length on both sides.
    size_t a = 0, c = 0;
    ByteDiffUnit::TDiffChange change;
    for (int32_t index = 0; index < diff.GetChangeCount(); ++index) {
        diff.GetChange(index, change);
        const auto index1 = static_cast<size_t>(change.Index1);
        const auto index2 = static_cast<size_t>(change.Index2);
        const auto count = static_cast<size_t>(change.Count);
        if (index1 > a) {
            // A single equal character between two differences reads as
            // part of them.
            const size_t equal = index1 - a;
            for (size_t k = 0; k < equal; ++k)
                EmitPair(i + a + k, j + c + k, equal == 1);
            a += equal;
            c += equal;
        }
        switch (change.Kind) {
        case ByteDiffUnit::dkModify:
            for (size_t k = 0; k < count; ++k)
                EmitPair(i + index1 + k, j + index2 + k, false);
            a = index1 + count;
            c = index2 + count;
            break;
        // A deletion moves only the left position and an addition only the right, which keeps the
        // following equal stretch aligned.
        case ByteDiffUnit::dkDelete:
            for (size_t k = 0; k < count; ++k)
                EmitLeft(i + index1 + k);
            a = index1 + count;
            break;
        case ByteDiffUnit::dkAdd:
            for (size_t k = 0; k < count; ++k)
                EmitRight(j + index2 + k);
            c = index2 + count;
            break;
        }
    }
    // Equal text after the last change. A single character here is not forced to differ, as no
    // difference follows it.
    for (size_t k = 0; a + k < remL && c + k < remR; ++k)
        EmitPair(i + a + k, j + c + k, false);
}
