// Timings of the line and character difference engines on the shapes that
// matter: long files with scattered edits, unrelated files, long lines.
#include "ByteDiffUnit.h"
#include "DiffUnit.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> RandomHashes(size_t n, std::mt19937& rng) {
    std::vector<uint32_t> v(n);
    for (uint32_t& x : v)
        x = rng();
    return v;
}

// One line in 1,000 inserted or deleted.
void BM_LinesScatteredEdits(benchmark::State& state) {
    std::mt19937 rng(1);
    const std::vector<uint32_t> a = RandomHashes(static_cast<size_t>(state.range(0)), rng);
    std::vector<uint32_t> b = a;
    for (size_t e = 0; e < a.size() / 1000; ++e) {
        const size_t at = rng() % b.size();
        if (e % 2)
            b.erase(b.begin() + static_cast<ptrdiff_t>(at));
        else
            b.insert(b.begin() + static_cast<ptrdiff_t>(at), rng());
    }
    DiffUnit::TDiff diff;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            diff.Execute(a.data(), b.data(), static_cast<int32_t>(a.size()), static_cast<int32_t>(b.size())));
}
BENCHMARK(BM_LinesScatteredEdits)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// No line in common: the quadratic worst case.
void BM_LinesUnrelated(benchmark::State& state) {
    std::mt19937 rng(2);
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint32_t> a = RandomHashes(n, rng), b = RandomHashes(n, rng);
    DiffUnit::TDiff diff;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            diff.Execute(a.data(), b.data(), static_cast<int32_t>(n), static_cast<int32_t>(n)));
}
BENCHMARK(BM_LinesUnrelated)->Arg(1'000)->Arg(5'000)->Unit(benchmark::kMillisecond);

// A long line against a copy with every tenth character changed.
void BM_CharsLongLine(benchmark::State& state) {
    std::mt19937 rng(3);
    std::u16string a(static_cast<size_t>(state.range(0)), u' ');
    for (char16_t& c : a)
        c = static_cast<char16_t>(u'a' + rng() % 26);
    std::u16string b = a;
    for (size_t i = 0; i < b.size(); i += 10)
        b[i] = u'#';
    ByteDiffUnit::TDiff diff;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            diff.Execute(a.data(), b.data(), static_cast<int32_t>(a.size()), static_cast<int32_t>(b.size())));
}
BENCHMARK(BM_CharsLongLine)->Arg(1'000)->Arg(65'535)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
