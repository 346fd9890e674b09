// Timings of the line and character difference engines on the shapes that
// matter: long files with scattered edits, unrelated files, long lines, and
// the system's diff on the same files beside them.
#include "ByteDiffUnit.h"
#include "DiffUnit.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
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

// Unrelated files: every line of one side is absent from the other, which is
// what the engine sees when two different files are put side by side. The same
// files are written to a temporary folder and given to the system's diff, so
// each engine figure has its peer in the same run.
struct TFilePair {
    std::string left, right;
    std::vector<uint32_t> a, b;
};

uint32_t LineHash(std::string_view line) {
    uint32_t h = 2166136261u;
    for (const char c : line)
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
}

std::vector<uint32_t> HashLines(const std::string& text) {
    std::vector<uint32_t> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(LineHash(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The folder for the generated files, removed when the program ends.
const std::filesystem::path& WorkFolder() {
    struct TFolder {
        std::filesystem::path path;
        TFolder() {
            std::string name = (std::filesystem::temp_directory_path() / "bench_diff.XXXXXX").string();
            if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
            path = name;
        }
        ~TFolder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const TFolder folder;
    return folder.path;
}

const TFilePair& UnrelatedFiles(size_t lines) {
    static std::map<size_t, TFilePair> made;
    auto [it, fresh] = made.try_emplace(lines);
    TFilePair& pair = it->second;
    if (!fresh) return pair;
    std::mt19937 rng(4);
    for (const char side : {'L', 'R'}) {
        std::string text;
        for (size_t i = 0; i < lines; ++i) {
            text += side;
            text += std::to_string(i);
            text += " value ";
            text += std::to_string(rng());
            text += '\n';
        }
        std::string name(1, side);
        name += std::to_string(lines);
        const std::filesystem::path path = WorkFolder() / name;
        WriteFile(path, text);
        (side == 'L' ? pair.left : pair.right) = path.string();
        (side == 'L' ? pair.a : pair.b) = HashLines(text);
    }
    return pair;
}

// Two unrelated sources of this program, sharing only blank lines, braces
// and the like. Found from the program's own place in the build folder.
const TFilePair* SourceFiles() {
    static std::optional<TFilePair> pair;
    static bool looked = false;
    if (looked) return pair ? &*pair : nullptr;
    looked = true;
    std::error_code ec;
    for (std::filesystem::path top = std::filesystem::read_symlink("/proc/self/exe", ec);
         !ec && top.has_relative_path(); top = top.parent_path()) {
        const std::filesystem::path left = top / "textcompare/textFileComp.cpp";
        const std::filesystem::path right = top / "filesystem/entEntries.cpp";
        if (!std::filesystem::exists(left) || !std::filesystem::exists(right)) continue;
        pair = TFilePair{left.string(), right.string(), HashLines(ReadFile(left)), HashLines(ReadFile(right))};
        return &*pair;
    }
    return nullptr;
}

void RunEngine(benchmark::State& state, const TFilePair& pair) {
    DiffUnit::TDiff diff;
    for (auto _ : state)
        benchmark::DoNotOptimize(diff.Execute(pair.a.data(), pair.b.data(), static_cast<int32_t>(pair.a.size()),
                                              static_cast<int32_t>(pair.b.size())));
    state.counters["changes"] = diff.GetChangeCount();
    state.counters["lines"] = static_cast<double>(pair.a.size());
}

// The system's diff on the same files, output discarded; it reads and hashes
// the files itself, so its time includes what the engine's excludes.
void RunDiffTool(benchmark::State& state, const TFilePair& pair) {
    const std::string command = "diff '" + pair.left + "' '" + pair.right + "' >/dev/null 2>&1";
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        // diff exits with 1 when the files differ, 2 on trouble.
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            state.SkipWithError("diff could not run");
            break;
        }
    }
}

void BM_LinesUnrelatedFiles(benchmark::State& state) {
    RunEngine(state, UnrelatedFiles(static_cast<size_t>(state.range(0))));
}
void BM_DiffToolUnrelatedFiles(benchmark::State& state) {
    RunDiffTool(state, UnrelatedFiles(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_LinesUnrelatedFiles)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffToolUnrelatedFiles)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinesSourceFiles(benchmark::State& state) {
    if (const TFilePair* pair = SourceFiles())
        RunEngine(state, *pair);
    else
        state.SkipWithError("the program's sources were not found above its build folder");
}
void BM_DiffToolSourceFiles(benchmark::State& state) {
    if (const TFilePair* pair = SourceFiles())
        RunDiffTool(state, *pair);
    else
        state.SkipWithError("the program's sources were not found above its build folder");
}
BENCHMARK(BM_LinesSourceFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffToolSourceFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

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
