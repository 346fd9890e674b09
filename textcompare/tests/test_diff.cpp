#include "ByteDiffUnit.h"
#include "DiffUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using DiffUnit::dkAdd;
using DiffUnit::dkDelete;
using DiffUnit::dkModify;
using DiffUnit::TDiffChange;

namespace {

std::vector<TDiffChange> ChangesOf(const auto& diff) {
    std::vector<TDiffChange> out(static_cast<size_t>(diff.GetChangeCount()));
    for (int32_t i = 0; i < diff.GetChangeCount(); ++i)
        diff.GetChange(i, out[static_cast<size_t>(i)]);
    return out;
}

// Rebuilds side 2 from side 1 and the script; the text says what is wrong, empty
// when the script is sound: records in order, indexes agreeing with the output
// built so far, and the result equal to side 2.
template <typename T>
std::string CheckScript(const std::vector<T>& a, const std::vector<T>& b,
                        const std::vector<TDiffChange>& changes) {
    std::vector<T> out;
    size_t pos = 0;
    for (size_t r = 0; r < changes.size(); ++r) {
        const TDiffChange& c = changes[r];
        const std::string at = "record " + std::to_string(r) + ": ";
        if (c.Count < 1) return at + "count below 1";
        if (c.Index1 < 0 || static_cast<size_t>(c.Index1) < pos || static_cast<size_t>(c.Index1) > a.size())
            return at + "Index1 out of order";
        out.insert(out.end(), a.begin() + static_cast<ptrdiff_t>(pos), a.begin() + c.Index1);
        pos = static_cast<size_t>(c.Index1);
        if (c.Kind == dkDelete) {
            if (c.Index2 != 0) return at + "deletion with Index2";
        } else {
            if (static_cast<size_t>(c.Index2) != out.size()) return at + "Index2 does not follow the output";
            if (static_cast<size_t>(c.Index2) + c.Count > b.size()) return at + "Index2 past side 2";
            out.insert(out.end(), b.begin() + c.Index2, b.begin() + c.Index2 + c.Count);
        }
        if (c.Kind != dkAdd) {
            if (pos + c.Count > a.size()) return at + "Index1 past side 1";
            pos += static_cast<size_t>(c.Count);
        }
    }
    out.insert(out.end(), a.begin() + static_cast<ptrdiff_t>(pos), a.end());
    return out == b ? std::string() : "result differs from side 2";
}

std::vector<uint32_t> Hashes(const std::string& s) {
    return {s.begin(), s.end()};
}
std::u16string Chars(const std::string& s) {
    return {s.begin(), s.end()};
}

// Runs both engines; both must succeed with the same records.
std::vector<TDiffChange> DiffBoth(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                  const std::u16string& ca, const std::u16string& cb) {
    // A nil pointer means failure, so empty inputs pass a valid address.
    static const uint32_t none = 0;
    DiffUnit::TDiff lines;
    EXPECT_TRUE(lines.Execute(a.empty() ? &none : a.data(), b.empty() ? &none : b.data(),
                              static_cast<int32_t>(a.size()), static_cast<int32_t>(b.size())));
    ByteDiffUnit::TDiff chars;
    EXPECT_TRUE(chars.Execute(ca.data(), cb.data(), static_cast<int32_t>(ca.size()),
                              static_cast<int32_t>(cb.size())));
    const std::vector<TDiffChange> result = ChangesOf(lines);
    EXPECT_EQ(ChangesOf(chars), result) << "the engines disagree";
    return result;
}

std::vector<TDiffChange> DiffBoth(const std::string& a, const std::string& b) {
    return DiffBoth(Hashes(a), Hashes(b), Chars(a), Chars(b));
}

TEST(Diff, TableOfCases) {
    struct Row {
        const char* a;
        const char* b;
        std::vector<TDiffChange> expected;
    };
    const Row rows[] = {
        {"", "", {}},
        {"", "abc", {{dkAdd, 0, 0, 3}}},
        {"abc", "", {{dkDelete, 0, 0, 3}}},
        {"abcab", "abcab", {}},
        {"a", "c", {{dkModify, 0, 0, 1}}},
        {"a", "cd", {{dkModify, 0, 0, 1}, {dkAdd, 1, 1, 1}}},
        {"ab", "c", {{dkModify, 0, 0, 1}, {dkDelete, 1, 0, 1}}},
        {"ab", "axb", {{dkAdd, 1, 1, 1}}},
        {"abc", "axc", {{dkModify, 1, 1, 1}}},
        {"axyb", "ab", {{dkDelete, 1, 0, 2}}},
        // A block replaced by more elements: the modification, then the rest inserted after it.
        {"abcd", "aXYZd", {{dkModify, 1, 1, 2}, {dkAdd, 3, 3, 1}}},
        // ... and by fewer: the modification, then the rest deleted.
        {"aXYZd", "abcd", {{dkModify, 1, 1, 2}, {dkDelete, 3, 0, 1}}},
        {"xabcy", "abc", {{dkDelete, 0, 0, 1}, {dkDelete, 4, 0, 1}}},
        {"abc", "xabcy", {{dkAdd, 0, 0, 1}, {dkAdd, 3, 4, 1}}},
        {"aXbYc", "aZbc", {{dkModify, 1, 1, 1}, {dkDelete, 3, 0, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " -> " + row.b);
        const std::vector<TDiffChange> got = DiffBoth(row.a, row.b);
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(CheckScript(Hashes(row.a), Hashes(row.b), got), "");
    }
}

// Small alphabets give many equal elements and so many ways to meet; edited
// copies give long equal runs with scattered changes.
TEST(Diff, RandomPairsGiveValidScripts) {
    std::mt19937 rng(20240611);
    auto randomText = [&](int length, int alphabet) {
        std::string s(static_cast<size_t>(length), 'a');
        for (char& c : s)
            c = static_cast<char>('a' + rng() % static_cast<unsigned>(alphabet));
        return s;
    };
    auto edited = [&](std::string s, int edits, int alphabet) {
        for (int e = 0; e < edits; ++e) {
            const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (rng() % 3) {
            case 0:
                s.insert(at, randomText(1 + static_cast<int>(rng() % 5), alphabet));
                break;
            case 1:
                if (at < s.size()) s.erase(at, 1 + rng() % 5);
                break;
            default:
                if (at < s.size()) s[at] = static_cast<char>('a' + rng() % static_cast<unsigned>(alphabet));
            }
        }
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const int alphabet = 1 + static_cast<int>(rng() % 4);
        const std::string a = randomText(static_cast<int>(rng() % 201), alphabet);
        const std::string b = (round % 2) ? randomText(static_cast<int>(rng() % 201), alphabet)
                                          : edited(a, static_cast<int>(rng() % 12), alphabet);
        const std::vector<TDiffChange> got = DiffBoth(a, b);
        const std::string fault = CheckScript(Hashes(a), Hashes(b), got);
        ASSERT_EQ(fault, "") << "round " << round << "\n" << a << "\n" << b;
    }
    // A few long ones: scattered edits in a long text, and two unrelated texts.
    const std::string longText = randomText(30000, 4);
    const std::string longPairs[][2] = {{longText, edited(longText, 200, 4)},
                                        {randomText(3000, 3), randomText(3000, 3)}};
    for (const auto& pair : longPairs) {
        const std::vector<TDiffChange> got = DiffBoth(pair[0], pair[1]);
        EXPECT_EQ(CheckScript(Hashes(pair[0]), Hashes(pair[1]), got), "");
    }
}

// Elements inserted plus elements deleted, a modification counting as one of each.
int64_t EditCount(const std::vector<TDiffChange>& changes) {
    int64_t edits = 0;
    for (const TDiffChange& c : changes)
        edits += c.Kind == dkModify ? 2 * c.Count : c.Count;
    return edits;
}

// The plain quadratic table of longest common subsequence lengths.
size_t LongestCommonLength(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
    for (size_t i = a.size(); i-- > 0;) {
        for (size_t j = b.size(); j-- > 0;)
            next[j] = a[i] == b[j] ? row[j + 1] + 1 : std::max(row[j], next[j + 1]);
        std::swap(row, next);
    }
    return row[0];
}

// A shortest script edits n1 + n2 - 2 * LCS elements. Elements found on one
// side only (upper case on side 1, digits on side 2) are mixed in at various
// rates; the long mostly-lonely shapes need searches long enough for the
// lonely elements to be set aside, the others do not.
TEST(Diff, EditCountMatchesALongestCommonSubsequence) {
    struct Shape {
        int common;        // letters both sides draw from
        int lonelyPercent; // chance of a one-side-only element
        int minLength, maxLength;
    };
    const Shape shapes[] = {{1, 0, 0, 300},  {2, 0, 0, 300},    {3, 5, 0, 300},    {4, 30, 100, 300},
                            {6, 60, 0, 300}, {3, 80, 200, 300}, {2, 95, 150, 300}, {2, 100, 0, 200}};
    std::mt19937 rng(77);
    auto randomText = [&](const Shape& shape, char lonelyFirst, int lonelyKinds) {
        const auto spread = static_cast<unsigned>(shape.maxLength - shape.minLength + 1);
        std::string s(static_cast<size_t>(shape.minLength) + rng() % spread, ' ');
        for (char& c : s)
            c = static_cast<int>(rng() % 100) < shape.lonelyPercent
                    ? static_cast<char>(lonelyFirst + rng() % static_cast<unsigned>(lonelyKinds))
                    : static_cast<char>('a' + rng() % static_cast<unsigned>(shape.common));
        return s;
    };
    for (const Shape& shape : shapes) {
        for (int round = 0; round < 150; ++round) {
            const std::string a = randomText(shape, 'A', 26), b = randomText(shape, '0', 10);
            const std::vector<TDiffChange> got = DiffBoth(a, b);
            ASSERT_EQ(CheckScript(Hashes(a), Hashes(b), got), "") << a << "\n" << b;
            const auto shortest = static_cast<int64_t>(a.size() + b.size() - 2 * LongestCommonLength(a, b));
            ASSERT_EQ(EditCount(got), shortest) << a << "\n" << b;
        }
    }
}

// Set-aside elements go back into the blocks between the matched ones, each
// block still a modification and the rest inserted or deleted.
TEST(Diff, SetAsideElementsJoinTheirBlocks) {
    const auto run = [](char c, size_t n) { return std::string(n, c); };
    struct Row {
        std::string a, b;
        std::vector<TDiffChange> expected;
    };
    const Row rows[] = {
        {"a" + run('X', 150) + "b" + run('Y', 150) + "c",
         "a" + run('1', 100) + "bc",
         {{dkModify, 1, 1, 100}, {dkDelete, 101, 0, 50}, {dkDelete, 152, 0, 150}}},
        {run('X', 300), run('1', 200), {{dkModify, 0, 0, 200}, {dkDelete, 200, 0, 100}}},
        {run('X', 200) + "ab", "ab" + run('1', 200), {{dkDelete, 0, 0, 200}, {dkAdd, 202, 2, 200}}},
        {"ab" + run('X', 300) + "cd", "a" + run('1', 300) + "bcd",
         {{dkAdd, 1, 1, 300}, {dkDelete, 2, 0, 300}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.a + " -> " + row.b);
        const std::vector<TDiffChange> got = DiffBoth(row.a, row.b);
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(CheckScript(Hashes(row.a), Hashes(row.b), got), "");
    }
}

TEST(Diff, NilOrOversizedInputIsNotDone) {
    const uint32_t one = 1;
    DiffUnit::TDiff lines;
    EXPECT_FALSE(lines.Execute(nullptr, &one, 0, 1));
    EXPECT_FALSE(lines.Execute(&one, nullptr, 1, 0));
    EXPECT_FALSE(lines.Execute(&one, &one, -1, 1));
    const char16_t c = u'a';
    ByteDiffUnit::TDiff chars;
    EXPECT_FALSE(chars.Execute(nullptr, &c, 0, 1));
    EXPECT_FALSE(chars.Execute(&c, &c, 1, -1));

    // One element past the longest accepted sequence: refused before any search
    // (the content is never read, so it is left unset).
    constexpr int32_t tooLong = DiffUnit::MaxDiffLength + 1;
    const auto longHashes = std::make_unique_for_overwrite<uint32_t[]>(tooLong);
    const uint32_t other = 8;
    EXPECT_TRUE(lines.Execute(&one, &other, 1, 1));
    EXPECT_FALSE(lines.Execute(longHashes.get(), &other, tooLong, 1));
    EXPECT_EQ(lines.GetChangeCount(), 0);
    EXPECT_FALSE(lines.Execute(&other, longHashes.get(), 1, tooLong));
    const auto longText = std::make_unique_for_overwrite<char16_t[]>(tooLong);
    EXPECT_FALSE(chars.Execute(longText.get(), &c, tooLong, 1));
    EXPECT_EQ(chars.GetChangeCount(), 0);
}

TEST(Diff, NewExecuteReplacesTheResult) {
    const std::vector<uint32_t> a = Hashes("abc"), b = Hashes("axc");
    DiffUnit::TDiff diff;
    ASSERT_TRUE(diff.Execute(a.data(), b.data(), 3, 3));
    EXPECT_EQ(diff.GetChangeCount(), 1);
    ASSERT_TRUE(diff.Execute(a.data(), a.data(), 3, 3));
    EXPECT_EQ(diff.GetChangeCount(), 0);
    TDiffChange change;
    EXPECT_THROW(diff.GetChange(0, change), std::out_of_range);
}

// The same distinct elements on both sides, in opposite orders: each has a
// partner, so none is set aside, and the search needs about n rounds of n
// steps, far longer than the tests wait for.
constexpr int32_t LongSide = 40000;
template <typename T = uint32_t> std::vector<T> Distinct(bool reversed) {
    std::vector<T> v(LongSide);
    for (int32_t i = 0; i < LongSide; ++i)
        v[static_cast<size_t>(i)] = static_cast<T>(reversed ? LongSide - i : i + 1);
    return v;
}

TEST(Diff, ProgressHandlerCanCancel) {
    const std::vector<uint32_t> a = Distinct(false), b = Distinct(true);
    DiffUnit::TDiff diff;
    diff.TimerInterval = 5;
    int ticks = 0;
    DiffUnit::TDiff* sender = nullptr;
    diff.OnProgress = [&](DiffUnit::TDiff* s, int32_t value) {
        sender = s;
        EXPECT_GE(value, 0);
        if (++ticks == 2) s->Cancel();
    };
    EXPECT_FALSE(diff.Execute(a.data(), b.data(), LongSide, LongSide));
    EXPECT_EQ(diff.GetChangeCount(), 0);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(sender, &diff);

    // The next run starts uncancelled.
    const std::vector<uint32_t> s = Hashes("abc"), t = Hashes("abd");
    ASSERT_TRUE(diff.Execute(s.data(), t.data(), 3, 3));
    EXPECT_EQ(diff.GetChangeCount(), 1);
}

// Cancels from a second thread until the search returns.
template <typename Diff, typename Run> void CancelFromAnotherThread(Diff& diff, Run run) {
    std::atomic<bool> finished{false};
    std::thread canceller([&] {
        while (!finished.load()) {
            diff.Cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const bool done = run();
    finished = true;
    canceller.join();
    EXPECT_FALSE(done);
    EXPECT_EQ(diff.GetChangeCount(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Diff, CancelFromAnotherThreadStopsBothEngines) {
    const std::vector<uint32_t> a = Distinct(false), b = Distinct(true);
    DiffUnit::TDiff lines;
    CancelFromAnotherThread(lines, [&] { return lines.Execute(a.data(), b.data(), LongSide, LongSide); });

    const std::vector<char16_t> ta = Distinct<char16_t>(false), tb = Distinct<char16_t>(true);
    ByteDiffUnit::TDiff chars;
    CancelFromAnotherThread(chars, [&] { return chars.Execute(ta.data(), tb.data(), LongSide, LongSide); });
}

} // namespace
