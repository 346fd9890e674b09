// The gap table against the plain cell-by-cell fill it replaced: both fill
// whole tables from the same lines, which must agree in every cell.
#include "textGapTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Text and summary are given apart because the fills use them apart: equality comes from
// Summary.Hash alone, and Text is read only to grade lines whose hashes differ. A test may
// therefore set equal hashes on different texts, and they count as equal lines.
struct TInputLine {
    TLineSummary Summary;
    std::u16string Text;
};

// The fill as it was: one column at a time, every cell scored on its own.
std::vector<uint8_t> PlainFill(const std::vector<TInputLine>& leftLines, const std::vector<TInputLine>& rightLines,
                               bool neverAlignMismatches, bool ignoreSimilarity) {
    constexpr size_t Bins = 256;
    // Either flag switches off the character counts: no text is read, the count arrays stay zero,
    // and similarity returns before it would use them.
    const bool noSimilarity = ignoreSimilarity || neverAlignMismatches;
    const auto n = static_cast<int32_t>(leftLines.size());
    const auto m = static_cast<int32_t>(rightLines.size());
    struct TLine {
        TLineSummary Summary;
        int32_t Characters = 0;
        int32_t Wide = -1;
    };
    std::vector<TLine> lefts(static_cast<size_t>(n)), rights(static_cast<size_t>(m));
    std::vector<uint8_t> leftBytes(static_cast<size_t>(n) * Bins), rightBytes(static_cast<size_t>(m) * Bins);
    std::vector<int32_t> wideCounts;
    std::array<bool, Bins> used{};
    auto gather = [&](const std::vector<TInputLine>& input, std::vector<TLine>& lines, std::vector<uint8_t>& bytes) {
        for (size_t k = 0; k < lines.size(); ++k) {
            lines[k].Summary = input[k].Summary;
            if (noSimilarity) continue;
            const std::u16string& text = input[k].Text;
            lines[k].Characters = static_cast<int32_t>(text.size());
            std::array<int32_t, Bins> counts{};
            bool wide = false;
            for (char16_t ch : text) {
                used[ch & 0xFF] = true;
                if (++counts[ch & 0xFF] > 255) wide = true;
            }
            // A byte holds a count up to 255. A line with any larger count also gets its full row
            // of 256 counts in wideCounts, and Wide is the index of that row, taken before the row
            // is appended. Without it, 300 and 600 equal characters would both read as 255 and
            // seem identical.
            if (wide) {
                lines[k].Wide = static_cast<int32_t>(wideCounts.size() / Bins);
                wideCounts.insert(wideCounts.end(), counts.begin(), counts.end());
            }
            for (size_t bin = 0; bin < Bins; ++bin)
                bytes[k * Bins + bin] = static_cast<uint8_t>(std::min(counts[bin], 255));
        }
    };
    // Both sides must be gathered before usedBins is built, since they share the used flags. A bin
    // used by neither side adds nothing to a distance and can be skipped.
    gather(leftLines, lefts, leftBytes);
    gather(rightLines, rights, rightBytes);
    auto count = [&](const TLine& line, const std::vector<uint8_t>& bytes, size_t k, size_t bin) -> int64_t {
        return line.Wide >= 0 ? wideCounts[static_cast<size_t>(line.Wide) * Bins + bin] : bytes[k * Bins + bin];
    };
    std::vector<size_t> usedBins;
    for (size_t bin = 0; bin < Bins; ++bin)
        if (used[bin]) usedBins.push_back(bin);
    auto similarity = [&](size_t lk, size_t rk) -> int64_t {
        const TLine& l = lefts[lk];
        const TLine& r = rights[rk];
        // Equal hashes score by weight: two lines of weight 20 give 400, or 399 when their map
        // lengths differ. Negative weights can push an equal pair below the price of two gaps, so
        // even equal lines may end up apart.
        if (l.Summary.Hash == r.Summary.Hash)
            return static_cast<int64_t>(l.Summary.Weight + r.Summary.Weight) * 10 -
                   (l.Summary.MapLength != r.Summary.MapLength ? 1 : 0);
        // Tested before noSimilarity, so this flag wins when both are set. Two gaps cost only 150,
        // so a pair at -5000 loses to them in every cell.
        if (neverAlignMismatches) return -5000;
        if (noSimilarity) return -73;
        // The distance is at least the difference in length, so this shortcut gives the same -113
        // that the full sum would reach.
        if (std::abs(l.Characters - r.Characters) > 28) return -113;
        int64_t distance = 0;
        for (size_t bin : usedBins)
            distance += std::abs(count(l, leftBytes, lk, bin) - count(r, rightBytes, rk, bin));
        // "abc" against "abd" has distance 2, one for c and one for d, and scores -9. At distance
        // 28 the formula gives -113 as well, so the score does not jump at the limit.
        return distance > 28 ? -113 : -1 - 4 * distance;
    };

    const size_t width = static_cast<size_t>(m) + 1;
    // The corner at row 0, column 0 is never written here and keeps 0xEE. TableFill starts from
    // the same byte, so the corner agrees only if Fill leaves it alone too.
    std::vector<uint8_t> table((static_cast<size_t>(n) + 1) * width, 0xEE);
    auto cell = [&](int32_t i, int32_t j) -> uint8_t& {
        return table[static_cast<size_t>(i) * width + static_cast<size_t>(j)];
    };
    // One column of scores is enough: until V[i] is overwritten it holds the score of the previous
    // column. Before the first column it is the price of i gaps, so V[3] is -225.
    std::vector<int64_t> V(static_cast<size_t>(n) + 1, 0);
    for (int32_t i = 1; i <= n; ++i) {
        V[i] = V[i - 1] - 75;
        cell(i, 0) = dVertical;
    }
    for (int32_t j = 1; j <= m; ++j) {
        // The diagonal neighbour of row 1 is the old V[0], so it must be saved before V[0] takes
        // the next gap.
        int64_t diag = V[0];
        V[0] -= 75;
        cell(0, j) = dHorizontal;
        for (int32_t i = 1; i <= n; ++i) {
            // Row i and column j stand for the last i left lines and the last j right lines, hence
            // n - i and m - j. Cell (1, 1) pairs the two final lines.
            int64_t best = diag + similarity(static_cast<size_t>(n - i), static_cast<size_t>(m - j));
            uint8_t direction = dDiagonal;
            // Both comparisons are strict, so on a tie the diagonal beats vertical and vertical
            // beats horizontal. With one unequal line a side and mismatches barred, both gap
            // routes cost -150 and the cell gets dVertical. A fill that breaks ties otherwise
            // fails the comparison even at the same score.
            if (best < V[i - 1] - 75) {
                best = V[i - 1] - 75;
                direction = dVertical;
            }
            if (best < V[i] - 75) {
                best = V[i] - 75;
                direction = dHorizontal;
            }
            diag = V[i];
            V[i] = best;
            cell(i, j) = direction;
        }
    }
    return table;
}

// Runs the table under test over the same lines, in the layout PlainFill returns. Start comes
// first because it sets the mode that UsesTexts then reports; when texts are not used, an empty
// one is passed, so a fill that still depended on them would show up as a difference.
std::vector<uint8_t> TableFill(TGapTable& gap, const std::vector<TInputLine>& lefts,
                               const std::vector<TInputLine>& rights, bool never, bool ignoreSimilarity) {
    gap.Start(never, ignoreSimilarity);
    for (const TInputLine& line : lefts)
        gap.AddLeft(line.Summary, gap.UsesTexts() ? line.Text : std::u16string());
    for (const TInputLine& line : rights)
        gap.AddRight(line.Summary, gap.UsesTexts() ? line.Text : std::u16string());
    const size_t width = rights.size() + 1;
    std::vector<uint8_t> table((lefts.size() + 1) * width, 0xEE);
    // Fill takes one pointer per row, including row 0 for no left lines. They point into table,
    // which must not be resized while they are in use.
    std::vector<uint8_t*> rows;
    for (size_t i = 0; i <= lefts.size(); ++i)
        rows.push_back(table.data() + i * width);
    std::atomic<bool> cancelled{false};
    EXPECT_TRUE(gap.Fill(rows.data(), cancelled));
    return table;
}

int32_t HashOf(const std::u16string& text) {
    // An FNV-1a style hash taken per UTF-16 unit. The arithmetic is unsigned so that overflow
    // wraps, and all empty lines share the start value and so count as equal.
    uint32_t h = 2166136261u;
    for (char16_t ch : text)
        h = (h ^ ch) * 16777619u;
    return static_cast<int32_t>(h);
}

// The kinds of gap the aligner meets.
enum TGapKind { gkUnrelated, gkSimilar, gkRepeated, gkBlank, gkLong, gkWeighted, gkKinds };

// Every draw goes through the one generator, so a seed fixes the whole series of gaps. Adding,
// removing or reordering a pick changes all the lines made after it.
struct TGapMaker {
    std::mt19937 rng;
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    std::u16string Numbered(const char* prefix) {
        std::string s = std::string(prefix) + "line " + std::to_string(pick(0, 999999)) + " of the generated text";
        return {s.begin(), s.end()};
    }
    std::u16string Edited(std::u16string s) {
        // At most four edits, each moving the distance by two at most. Two lines edited from the
        // same vocabulary entry are thus at most 16 apart and score -65 or better, inside the
        // limit of 28.
        for (int e = pick(0, 4); e > 0; --e) {
            const auto at = static_cast<size_t>(pick(0, static_cast<int>(s.size())));
            const int what = pick(0, 2);
            // The position may equal the length, which appends here and is clamped to the last
            // character below. An empty string always takes this branch, as size() - 1 would wrap
            // around in the others.
            if (what == 0 || s.empty())
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char16_t>(pick(32, 126)));
            else if (what == 1)
                s.erase(std::min(at, s.size() - 1), 1);
            else
                s[std::min(at, s.size() - 1)] = static_cast<char16_t>(pick(32, 0x3FF)); // bins above a byte wrap
        }
        return s;
    }
    TInputLine Line(TGapKind kind, const std::vector<std::u16string>& vocabulary) {
        TInputLine line;
        switch (kind) {
        case gkUnrelated:
            line.Text = Numbered(pick(0, 1) ? "" : "other ");
            break;
        case gkSimilar:
        case gkWeighted:
            line.Text = Edited(vocabulary[static_cast<size_t>(pick(0, static_cast<int>(vocabulary.size()) - 1))]);
            break;
        case gkRepeated:
            // Only the first four entries are used, unedited, so the same hash turns up many times
            // on both sides and many alignments compete. The vocabulary needs at least four
            // entries.
            line.Text = vocabulary[static_cast<size_t>(pick(0, 3))];
            break;
        case gkBlank:
            // Two lines in three stay empty; the rest are a few edits away from "x".
            if (pick(0, 2)) break;
            line.Text = Edited(u"x");
            break;
        case gkLong: {
            if (pick(0, 1)) {
                // Hundreds of characters, none of them 255 times: two such
                // lines share more than a byte counts.
                std::u16string many;
                for (int k = 0; k < 300; ++k)
                    many.push_back(static_cast<char16_t>(u'a' + k % 26));
                line.Text = Edited(many);
                break;
            }
            // Three in four of these lines have 240 to 700 characters, about nine in ten of them
            // the same letter, so counts fall on both sides of 255. At 700 characters the main
            // letter occurs some 630 times.
            const int length = pick(0, 3) ? pick(240, 700) : pick(0, 30);
            const char16_t a = static_cast<char16_t>(u'a' + pick(0, 2)), b = static_cast<char16_t>(u'a' + pick(0, 2));
            for (int k = 0; k < length; ++k)
                line.Text.push_back(pick(0, 9) ? a : b);
            break;
        }
        default:
            break;
        }
        line.Summary.Hash = HashOf(line.Text);
        line.Summary.ImportantLength = static_cast<uint32_t>(line.Text.size());
        // Lines with equal important text may differ elsewhere.
        line.Summary.MapLength = static_cast<uint32_t>(line.Text.size() + (pick(0, 4) == 0 ? 1 : 0));
        // One line in six gets the largest weight and one in six the smallest. Equal pairs then
        // score from -655360 to 655340, far beyond any gap or similarity score.
        if (kind == gkWeighted) {
            const int choice = pick(0, 5);
            line.Summary.Weight = static_cast<int16_t>(choice == 0   ? 32767
                                                       : choice == 1 ? -32768
                                                                     : pick(-200, 200));
        }
        return line;
    }
    std::vector<TInputLine> Side(TGapKind kind, int count, const std::vector<std::u16string>& vocabulary) {
        std::vector<TInputLine> lines;
        // About one line in six is drawn from all the kinds, so a gap is seldom pure. A count of 0
        // gives an empty side, which the fills must handle too.
        for (int k = 0; k < count; ++k)
            lines.push_back(Line(pick(0, 5) ? kind : static_cast<TGapKind>(pick(0, gkKinds - 1)), vocabulary));
        return lines;
    }
};

// Expects tables of equal size and turns the flat index back into row and column. Callers compare
// the result with the word "same", so that text has to stay as it is.
std::string Where(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual, size_t width) {
    for (size_t k = 0; k < expected.size(); ++k)
        if (expected[k] != actual[k])
            return "first difference at row " + std::to_string(k / width) + " column " + std::to_string(k % width) +
                   ": " + std::to_string(expected[k]) + " instead of " + std::to_string(actual[k]);
    return "same";
}

} // namespace

// Thousands of gaps of every kind, small and large, in every scoring mode:
// each cell of the table holds the move the plain fill chose, with each set
// of kernels this processor can run (the widest first, then narrower ones).
TEST(GapTableTest, EveryCellAsThePlainFill) {
    const int widest = TGapTable::VectorBits();
    for (const int bits : {512, 256, 0}) {
        if (bits > widest) continue;
        TGapTable::SetVectorBits(bits);
        SCOPED_TRACE("vectors " + std::to_string(bits));
        // Seeded anew for each vector width, so the narrower kernels go through the same first 600
        // gaps as the widest.
        TGapMaker maker{std::mt19937(424242)};
        TGapTable gap; // reused, as the aligner does
        const int rounds = bits == widest ? 3000 : 600;
        for (int round = 0; round < rounds; ++round) {
            const auto kind = static_cast<TGapKind>(round % gkKinds);
            // Mostly small; some rows longer than the column blocks and the scan's parts.
            const int most = round % 60 == 0 ? 260 : round % 9 == 0 ? 140 : 24;
            std::vector<std::u16string> vocabulary;
            for (int k = 0; k < 8; ++k)
                vocabulary.push_back(maker.Numbered(k % 2 ? "" : "other "));
            const auto lefts = maker.Side(kind, maker.pick(0, most), vocabulary);
            const auto rights = maker.Side(kind, maker.pick(0, most), vocabulary);
            // Modes 0 and 1 set one flag each; the other four leave both off, so most rounds
            // compare texts.
            const int mode = maker.pick(0, 5);
            const bool never = mode == 0, ignore = mode == 1;
            SCOPED_TRACE("round " + std::to_string(round) + " kind " + std::to_string(kind) + " " +
                         std::to_string(lefts.size()) + "x" + std::to_string(rights.size()) + " mode " +
                         std::to_string(mode));
            const auto expected = PlainFill(lefts, rights, never, ignore);
            const auto actual = TableFill(gap, lefts, rights, never, ignore);
            if (Where(expected, actual, rights.size() + 1) != "same") {
                // FAIL leaves the test at once, so the width is put back first; otherwise the
                // tests that follow would run with the narrower kernels.
                TGapTable::SetVectorBits(widest);
                FAIL() << Where(expected, actual, rights.size() + 1);
            }
        }
    }
    TGapTable::SetVectorBits(widest);
}

// Extreme weights make sums too wide for 32 bits in a large table: the
// table then adds in 64 bits and still agrees.
TEST(GapTableTest, ExtremeWeightsInALargeTable) {
    TGapMaker maker{std::mt19937(7)};
    std::vector<TInputLine> lefts, rights;
    for (int k = 0; k < 1700; ++k) {
        for (auto* side : {&lefts, &rights}) {
            TInputLine line;
            line.Text = maker.Numbered(maker.pick(0, 1) ? "" : "other ");
            // Every tenth line of both sides alike and weighty.
            line.Summary.Hash = k % 10 == 0 ? 99 : HashOf(line.Text);
            line.Summary.MapLength = static_cast<uint32_t>(line.Text.size());
            line.Summary.Weight = k % 10 == 0 ? int16_t{32767} : int16_t{0};
            side->push_back(line);
        }
    }
    // Reversing moves the weighty lines from positions 0, 10, 20 on the left to 9, 19, 29 on the
    // right, so the best path needs gaps and not just the main diagonal.
    std::reverse(rights.begin(), rights.end());
    TGapTable gap;
    const auto expected = PlainFill(lefts, rights, false, false);
    const auto actual = TableFill(gap, lefts, rights, false, false);
    EXPECT_EQ(Where(expected, actual, rights.size() + 1), "same");
}

TEST(GapTableTest, ACancelledFillSaysSo) {
    TGapTable gap;
    gap.Start(false, false);
    for (int k = 0; k < 50; ++k) {
        gap.AddLeft({k, 1, 1, 0}, u"a");
        gap.AddRight({k + 100, 1, 1, 0}, u"b");
    }
    std::vector<uint8_t> table(51 * 51);
    std::vector<uint8_t*> rows;
    for (size_t i = 0; i <= 50; ++i)
        rows.push_back(table.data() + i * 51);
    // Set before Fill starts, so the result does not depend on timing. Only the return value
    // counts; what the table then holds is not checked.
    std::atomic<bool> cancelled{true};
    EXPECT_FALSE(gap.Fill(rows.data(), cancelled));
}
