// Whole-process timings of the data comparison without a window on two
// generated CSV files (default 1,000,000 rows each, in shuffled order, 1% of
// the rows changed) keyed on their second column, beside GNU `sort` of both
// files followed by `comm -3` in the same run, alternating; prints the best
// wall time and the peak resident memory of each.
//
//   bench_cellara [--rows N] [--runs N] [--dir FOLDER] [--keep]
//   bench_cellara --compare LEFT RIGHT RULES     (one comparison, as the bench runs it)
#include "clCompare.h"

#include "zvBenchRun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using TRun = TBenchRun;

TRun RunOnce(const std::vector<std::string>& arguments) {
    return RunBenchCommand(arguments);
}

// Row i: a name, its key "K" and eight digits, an amount and a city; the
// right file has every 100th row's amount changed. Each file in its own
// shuffled order.
void WriteTable(const fs::path& path, int64_t rows, bool changed, uint32_t seed) {
    std::vector<int32_t> order(static_cast<size_t>(rows), 0);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    static const char* const cities[] = {"Lisbon", "Oslo", "Turin", "Quito", "Perth", "Austin", "Leeds"};
    char line[128];
    for (const int32_t i : order) {
        const long amount = (i * 7919L) % 100000 + (changed && i % 100 == 0 ? 1 : 0);
        const int n = std::snprintf(line, sizeof line, "name%d,K%08d,%ld.%02d,%s\n", i % 5000, i, amount, i % 100,
                                    cities[i % 7]);
        std::fwrite(line, 1, size_t(n), f);
    }
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path.string());
}

void WriteRules(const fs::path& path) {
    TRules rules;
    for (auto& side : rules.Side)
        side = {65001, tmDelimited, u',', u'"', {}, false};
    for (int32_t i = 0; i < 4; ++i) {
        TCompareColumn& c = rules.AddColumn();
        c.Heading = ColumnLetters(i);
        c.Handling = i == 1 ? chKey : chStandard;
        c.ColNo = {i, i};
        c.ColumnType = i == 2 ? ctNumeric : ctText;
    }
    rules.Sort = true;
    rules.SaveToFile(path);
}

int CompareOnce(const std::string& left, const std::string& right, const std::string& rules) {
    const uint16_t answer = QuickCompareFiles(left, right, true, nullptr, TCellaraSettings{}, rules);
    std::printf("answer %u\n", unsigned(answer));
    return answer == 3 ? 0 : 1;
}

std::string Self() { return fs::read_symlink("/proc/self/exe").string(); }

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[1]) == "--compare") return CompareOnce(argv[2], argv[3], argv[4]);
        int64_t rows = 1000000;
        int runs = 2;
        bool keep = false;
        fs::path parent = fs::temp_directory_path();
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--rows" && i + 1 < argc)
                rows = std::max<int64_t>(1, std::atoll(argv[++i]));
            else if (a == "--runs" && i + 1 < argc)
                runs = std::max(1, std::atoi(argv[++i]));
            else if (a == "--dir" && i + 1 < argc)
                parent = argv[++i];
            else if (a == "--keep")
                keep = true;
            else
                throw std::runtime_error("unknown argument " + a);
        }
        const fs::path dir = MakeBenchFolder(parent, "zv-bench-cellara");
        const fs::path left = dir / "left.csv", right = dir / "right.csv", rules = dir / "key1.zvcl";
        WriteTable(left, rows, false, 1);
        WriteTable(right, rows, true, 2);
        WriteRules(rules);
        const std::string pipeline = "export LC_ALL=C; sort '" + left.string() + "' > '" +
                                     (dir / "left.sorted").string() + "' && sort '" + right.string() +
                                     "' > '" + (dir / "right.sorted").string() + "' && comm -3 '" +
                                     (dir / "left.sorted").string() + "' '" + (dir / "right.sorted").string() + "'";
        RunOnce({"cat", left.string(), right.string()}); // both files in the page cache
        std::printf("two CSV files of %lld rows in %s (1%% changed, shuffled), keyed on column 2;\n"
                    "each command runs %d times, alternating; the best time counts\n",
                    (long long)rows, dir.c_str(), runs);
        const std::vector<std::vector<std::string>> commands = {{Self(), "--compare", left.string(), right.string(),
                                                                 rules.string()},
                                                                {"sh", "-c", pipeline}};
        const char* names[] = {"cellara (compare entry)", "sort, sort, comm -3"};
        const std::vector<TRun> best = RunBenchBestOf(commands, names, runs);
        std::printf("  time ratio to the pipeline: %.2f; cellara bytes per row (both files): %.1f\n",
                    best[0].Seconds / best[1].Seconds, best[0].PeakKiB * 1024.0 / double(2 * rows));
        if (!keep) fs::remove_all(dir);
        return best[0].ExitCode == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cellara: %s\n", e.what());
        return 1;
    }
}
