// Whole-process timings of the rules-based quick comparison, `zv2 /qc=rules`,
// on two generated C++ files (default 1,000,000 lines each), each case beside
// `cmp` and `diff -q -w -B` on the same files in the same run. The three
// commands run in turn, several rounds, and each one's best and median times
// count; the page cache is warmed first, and the load average is printed with each case.
// The files go into a new folder inside FOLDER (default the temporary folder).
//
//   bench_quickcompare [--lines N] [--runs N] [--dir FOLDER] [--keep] [--zv2 PROGRAM]
#include "zvBenchRun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// zv2 /qc at most this many times diff -q -w -B.
constexpr double Goal = 0.8;

// One line of generated source; the kinds repeat every ten lines, as in a
// file of short functions with comments and blank lines between them.
std::string SourceLine(int64_t i) {
    const std::string n = std::to_string(i);
    switch (i % 10) {
    case 0: return "// helper " + n + ": adds the two values and scales the sum";
    case 1: return "int helper_" + n + "(int first, int second) {";
    case 2: return "    int x = first + second * " + n + ";";
    case 3: return "    if (x > " + n + ") return x; /* early way out */";
    case 4: return "";
    case 5: return "    for (int j = 0; j < x; ++j) total += j;";
    case 6: return "    return total - " + n + ";";
    case 7: return "}";
    case 8: return "";
    default: return "static const char* s" + n + " = \"text\";";
    }
}

// The file of `lines` lines, with line `changed` (if any) replaced and
// `tail` added at the end.
void WriteSource(const fs::path& path, int64_t lines, int64_t changed, const std::string& replacement,
                 const std::string& tail) {
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (int64_t i = 0; i < lines; ++i) {
        block += i == changed ? replacement : SourceLine(i);
        block += '\n';
        if (block.size() > (1 << 20)) {
            out << block;
            block.clear();
        }
    }
    out << block << tail;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Each command once per round, the three in turn, so that a change in the
// machine's load falls on all of them alike; the best and the median time of
// each are kept.
struct TTimes {
    TBenchRun Best;
    double Median = 0;
};

std::vector<TTimes> TimeAlternating(const std::vector<std::vector<std::string>>& commands, int runs) {
    std::vector<TTimes> times(commands.size());
    std::vector<std::vector<double>> seconds(commands.size());
    for (const auto& command : commands)
        RunBenchCommand(command); // warms the page cache and the program
    for (int r = 0; r < runs; ++r)
        for (size_t c = 0; c < commands.size(); ++c) {
            const TBenchRun run = RunBenchCommand(commands[c]);
            if (r == 0 || run.Seconds < times[c].Best.Seconds) times[c].Best = run;
            seconds[c].push_back(run.Seconds);
        }
    for (size_t c = 0; c < commands.size(); ++c) {
        std::sort(seconds[c].begin(), seconds[c].end());
        const size_t n = seconds[c].size();
        times[c].Median = n % 2 ? seconds[c][n / 2] : (seconds[c][n / 2 - 1] + seconds[c][n / 2]) / 2;
    }
    return times;
}

const char* Verdict(int exitCode) {
    switch (exitCode) {
    case 0: return "same";
    case 1: return "similar";
    case 2: return "different";
    default: return "error";
    }
}

} // namespace

int main(int argc, char** argv) {
    int64_t lines = 1000000;
    int runs = 5;
    fs::path dir;
    bool keep = false;
    std::string zv2 = ZV2_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lines" && i + 1 < argc) {
            lines = std::max<int64_t>(1, std::atoll(argv[++i]));
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--zv2" && i + 1 < argc) {
            zv2 = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--lines N] [--runs N] [--dir FOLDER] [--keep] [--zv2 PROGRAM]\n", argv[0]);
            return 2;
        }
    }
    // A folder of the run's own inside the one named: removing it never takes the user's files.
    dir = MakeBenchFolder(dir.empty() ? fs::temp_directory_path() : dir, "zv-bench-qc");
    // Settings of the run stay in the bench folder, away from the user's own.
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    struct TCase {
        const char* name;
        int64_t changed;
        std::string replacement;
        std::string tail;
        const char* verdict; // the answer the rules must give
    };
    const int64_t last = lines - 1;
    const std::vector<TCase> cases = {
        {"equal", -1, "", "", "same"},
        {"blank line added at the end", -1, "", "\n", "similar"},
        {"last line changed", last, "int changed_" + std::to_string(last) + ";", "", "different"},
        {"comment changed in the middle", lines / 2 / 10 * 10, "// helper: adds two values", "", "similar"},
    };
    const fs::path base = dir / "base.cpp";
    WriteSource(base, lines, -1, "", "");
    std::printf("zv2 /qc=rules beside cmp and diff -q -w -B: %lld lines, %.1f MB a file, %u cores, best and median of %d runs\n",
                static_cast<long long>(lines), static_cast<double>(fs::file_size(base)) / 1e6,
                std::thread::hardware_concurrency(), runs);
    std::printf("%-30s %-9s %8s %8s %8s %8s %8s %8s %8s  %s\n", "case", "verdict", "zv2 /qc", "median", "cmp",
                "diff", "median", "zv2/diff", "median", "load average");
    bool withinGoal = true;
    for (const TCase& c : cases) {
        const fs::path other = dir / "other.cpp";
        WriteSource(other, lines, c.changed, c.replacement, c.tail);
        const std::vector<TTimes> t =
            TimeAlternating({{zv2, "/qc=rules", base.string(), other.string()},
                             {"cmp", "-s", base.string(), other.string()},
                             {"diff", "-q", "-w", "-B", base.string(), other.string()}},
                            runs);
        double load[3] = {0, 0, 0};
        ::getloadavg(load, 3);
        std::printf("%-30s %-9s %7.3fs %7.3fs %7.3fs %7.3fs %7.3fs %8.2f %8.2f  %.1f %.1f %.1f\n", c.name,
                    Verdict(t[0].Best.ExitCode), t[0].Best.Seconds, t[0].Median, t[1].Best.Seconds,
                    t[2].Best.Seconds, t[2].Median, t[0].Best.Seconds / t[2].Best.Seconds,
                    t[0].Median / t[2].Median, load[0], load[1], load[2]);
        if (std::string(Verdict(t[0].Best.ExitCode)) != c.verdict) {
            std::printf("  wrong answer: %s expected\n", c.verdict);
            withinGoal = false;
        }
        if (t[0].Best.Seconds > Goal * t[2].Best.Seconds || t[0].Median > Goal * t[2].Median) withinGoal = false;
        std::fflush(stdout);
    }
    std::printf("goal: at most %.1f times diff -q -w -B in every case, best and median: %s\n", Goal,
                withinGoal ? "within the goal" : "outside the goal");
    if (!keep) fs::remove_all(dir);
    else std::printf("files kept in %s\n", dir.c_str());
    return 0;
}
