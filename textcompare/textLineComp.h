// The characters of one display row: a left and a right line compared
// character by character into runs of one comparison kind, tabs expanded.
#pragma once

#include "textLineRecord.h"

#include <cstdint>
#include <string>
#include <vector>

// How characters after the common head are paired (the rules' CharAlign).
enum TLineComparisonType : uint8_t {
    lctStandard = 0,    // dynamic programming; the character engine for long rests
    lctSimple = 1,      // common tail stripped, everything between differs
    lctColumnBased = 2, // paired by position
};

// Rests longer than this go through the character difference engine: the
// dynamic programming table is (rest + 1)^2 bytes.
inline constexpr int32_t MaxDynamicRest = 300;

class TLineComparison {
public:
    // Fills line (empty) with the row's segments. Either record may be nil.
    // type is the rules' CharAlign; a value other than 0 to 2 raises
    // EZVException when both rests after the common head are non-empty.
    void Execute(TLineMatchKind rowKind, const TLineRecord* leftRecord, const TLineRecord* rightRecord,
                 int32_t tabStop, bool ignoreCase, TSegmentedLine& line, int32_t type);

private:
    struct TSidePending {
        std::u16string Chars;
        TSegmentKind Kind = skNone;
        int64_t Column = 0;
    };

    int32_t Score(size_t l, size_t r) const;
    void EmitLeft(size_t l);
    void EmitRight(size_t r);
    void EmitPair(size_t l, size_t r, bool forceDifferent);
    void Add(int side, TSegmentKind kind, char16_t c);
    void Flush(int side, uint8_t sides, TSegmentKind kind);
    void Finish();
    // The rests end where the texts end.
    void CompareStandardDynamic(size_t remL, size_t remR);
    void CompareStandardEngine(size_t i, size_t j, size_t remL, size_t remR);

    std::vector<uint8_t> LeftKinds, RightKinds;
    std::u16string LeftText, RightText;
    std::u16string LeftFolded, RightFolded;
    int32_t TabStop = 0;
    bool IgnoreCase = false;

    TSidePending Pending[2];
    TSegmentedLine* Line = nullptr;
};
