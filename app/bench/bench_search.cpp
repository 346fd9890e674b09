// Times a Find of a regular expression that matches nothing over both sides
// of a loaded pair of generated files, from the first row until "Match not
// found", beside `grep -cE` with the same pattern on both files in the same
// run. Find works on a pair the window holds already, so its clock starts at
// the Find, where the user's wait starts; grep's runs from its process start
// (its start-up is on its side of the ratio). The files go under /tmp/bench_search-<pid>/ and are deleted at the end.
//
//   bench_search [--lines N] [--runs N]
#include "entFactory.h"
#include "fvDisplayRows.h"
#include "fvSearch.h"
#include "textFileComp.h"
#include "zvBenchRun.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Searched as an expression. Every letter of it occurs in every generated
// line, so no line is passed over by its characters alone, yet none holds a
// match: each is searched through.
const char* const Pattern = "comment, [0-9]+ lines? long";

void WriteLines(const std::filesystem::path& file, int lines, double changed, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> pick(0.0, 1.0);
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < lines; ++i)
        out << (changed > 0 && pick(random) < changed ? "    changed value = " : "    int value = ") << i
            << "; // the line's comment, " << i * 7 % 1000 << " words long\n";
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// grep -cE over both files as a whole process, its output thrown away; its
// seconds, -1 when it did not run.
double TimeGrep(const std::string& left, const std::string& right) {
    const TBenchRun run = RunBenchCommand({"grep", "-cE", Pattern, left, right});
    // grep answers 1 when nothing matched.
    return run.ExitCode <= 1 ? run.Seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    int lines = 1000000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--lines") lines = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_search-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string left = (folder / "left.cpp").string();
    const std::string right = (folder / "right.cpp").string();
    WriteLines(left, lines, 0, 1);
    WriteLines(right, lines, 0.001, 2);

    CreateEntryFactory();
    int result = 0;
    {
        TEntry* l = FactoryOpenPath(left);
        TEntry* r = FactoryOpenPath(right);
        TFileComparison comparison(true);
        const auto loadStart = std::chrono::steady_clock::now();
        comparison.Load(l, r, nullptr);
        comparison.Start(false, nullptr);
        TDisplayRows rows;
        rows.Append(comparison.GetRowCount(), [&](int32_t row) { return comparison.GetRowChange(row); }, 0);
        const double loadSeconds = Seconds(loadStart);

        TSearchData data;
        data.FindText = std::u16string(Pattern, Pattern + std::char_traits<char>::length(Pattern));
        data.RegularExpression = true;
        data.Sides = 3;
        std::printf("bench_search: %d lines a side, %d shown rows, pattern %s (loaded in %.2f s)\n", lines,
                    rows.ItemCount(), Pattern, loadSeconds);
        std::printf("load average before the runs: %s\n", BenchLoad().c_str());
        std::printf("%-5s %14s %14s %8s\n", "run", "Find (s)", "grep -cE (s)", "ratio");
        double worst = 0;
        double bestFind = 0, bestGrep = 0;
        for (int run = 1; run <= runs; ++run) {
            // Alternated, so a load change on the machine hits both alike.
            const double grepSeconds = TimeGrep(left, right);
            TTextSearch search(comparison, rows);
            const auto start = std::chrono::steady_clock::now();
            const int32_t found = search.Find(data, 0, true);
            const double findSeconds = Seconds(start);
            if (found >= 0) {
                std::printf("unexpected match at item %d\n", found);
                result = 1;
            }
            const double ratio = grepSeconds > 0 ? findSeconds / grepSeconds : 0;
            worst = std::max(worst, ratio);
            bestFind = run == 1 ? findSeconds : std::min(bestFind, findSeconds);
            if (grepSeconds > 0) bestGrep = bestGrep > 0 ? std::min(bestGrep, grepSeconds) : grepSeconds;
            std::printf("%-5d %14.3f %14.3f %8.1f\n", run, findSeconds, grepSeconds, ratio);
        }
        std::printf("load average after the runs: %s\n", BenchLoad().c_str());
        if (bestGrep > 0)
            std::printf("best times: Find %.3f s, grep -cE %.3f s, %.1f times\n", bestFind, bestGrep,
                        bestFind / bestGrep);
        std::printf("goal: Find at most 3 times grep's time; worst run %.1f times (%s)\n", worst,
                    worst <= 3 ? "met" : "not met");
    }
    FreeEntryFactory();
    std::filesystem::remove_all(folder);
    return result;
}
