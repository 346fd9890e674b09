// Whole-process timings and peak memory of report writing beside the system
// tools on the same inputs in the same run: a unified patch of two generated
// files (default 1,000,000 lines, 1% of them changed, then no line in common)
// beside `diff -u`, and
// a plain-text "Just Mismatches" folder report of two generated trees
// (default 100,000 files each): by size and time through the report switch
// beside `rsync -an --itemize-changes`, and by binary content from a script
// beside `diff -rq`.
//
//   bench_reports [--lines N] [--files N] [--runs N] [--dir FOLDER] [--keep] [--zv2 PROGRAM]
//
// Each tool runs --runs times (default 3), in turn with its peer; the medians
// are compared.
#include "zvBenchRun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every hundredth line differs on the right, or with `unrelated` every line.
void WriteTexts(const fs::path& left, const fs::path& right, int64_t lines, bool unrelated) {
    std::ofstream l(left, std::ios::binary), r(right, std::ios::binary);
    std::string a, b;
    for (int64_t i = 0; i < lines; ++i) {
        const std::string line =
            "line " + std::to_string(i) + " of the generated text, with some words after it\n";
        a += line;
        b += unrelated || i % 100 == 50 ? "changed " + line : line;
        if (a.size() > (1 << 20)) {
            l << a;
            r << b;
            a.clear();
            b.clear();
        }
    }
    l << a;
    r << b;
    if (!l || !r) throw std::runtime_error("cannot write the text files");
}

// Trees of `files` files in folders of 100; every tenth differs, every
// fiftieth is on one side only.
void WriteTrees(const fs::path& left, const fs::path& right, int64_t files) {
    for (int64_t i = 0; i < files; ++i) {
        const fs::path sub = std::string("d").append(std::to_string(i / 100));
        const std::string name = std::string("f").append(std::to_string(i)).append(".txt");
        if (i % 100 == 0) {
            fs::create_directories(left / sub);
            fs::create_directories(right / sub);
        }
        const std::string text = "file " + std::to_string(i) + "\n";
        std::ofstream(left / sub / name, std::ios::binary) << text;
        if (i % 50 != 7)
            std::ofstream(right / sub / name, std::ios::binary) << (i % 10 == 3 ? text + "more\n" : text);
    }
}

struct TRun {
    double seconds = 0;
    long peakKiB = 0;
    int exitCode = -1;
};

TRun Run(const std::vector<std::string>& arguments, const fs::path& output) {
    TBenchSpawn spawn;
    spawn.Arguments = arguments;
    spawn.OutputFile = output.string();
    spawn.DiscardErrors = true;
    const TBenchRun run = RunBenchProcess(spawn);
    return {run.Seconds, run.PeakKiB, run.ExitCode};
}

void Print(const char* what, const TRun& run) {
    std::printf("%-44s %8.3f s %10ld KiB  exit %d\n", what, run.seconds, run.peakKiB, run.exitCode);
}

// limit: the allowed ratio of time; with `memory` of peak memory as well.
void Verdict(const TRun& ours, const TRun& peer, double limit, bool memory) {
    const double time = ours.seconds / peer.seconds;
    const double mem = static_cast<double>(ours.peakKiB) / static_cast<double>(std::max(peer.peakKiB, 1L));
    const bool met = time <= limit && (!memory || mem <= limit);
    std::printf("  %s: %.2f times its peer's time, %.2f times its memory (goal: at most %g%s)\n\n",
                met ? "met" : "missed", time, mem, limit, memory ? " in both" : " in time");
}

// The peer and ours in turn, runs times each (the machine may be loaded by
// others); each pair printed, then the medians compared.
void Alternate(int runs, const char* peerName, const std::vector<std::string>& peer, const fs::path& peerOut,
               const char* ourName, const std::vector<std::string>& ours, double limit = 2, bool memory = false) {
    std::vector<TRun> peerRuns, ourRuns;
    for (int i = 0; i < runs; ++i) {
        peerRuns.push_back(Run(peer, peerOut));
        ourRuns.push_back(Run(ours, {}));
        Print(peerName, peerRuns.back());
        Print(ourName, ourRuns.back());
    }
    auto median = [](std::vector<TRun> v) {
        std::sort(v.begin(), v.end(), [](const TRun& a, const TRun& b) { return a.seconds < b.seconds; });
        return v[v.size() / 2];
    };
    const TRun p = median(peerRuns), o = median(ourRuns);
    std::printf("  medians of %d alternated runs:\n", runs);
    Print(peerName, p);
    Print(ourName, o);
    Verdict(o, p, limit, memory);
}

} // namespace

int main(int argc, char** argv) {
    int64_t lines = 1000000, files = 100000;
    int runs = 3;
    fs::path dir;
    bool keep = false;
    std::string zv2 = ZV2_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lines" && i + 1 < argc)
            lines = std::max<int64_t>(1, std::atoll(argv[++i]));
        else if (a == "--files" && i + 1 < argc)
            files = std::max<int64_t>(1, std::atoll(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--zv2" && i + 1 < argc)
            zv2 = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--lines N] [--files N] [--runs N] [--dir FOLDER] [--keep] [--zv2 PROGRAM]\n",
                         argv[0]);
            return 2;
        }
    }
    const bool ownDir = dir.empty();
    if (ownDir) dir = fs::temp_directory_path() / ("zv-bench-reports-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    try {
        const fs::path left = dir / "left.txt", right = dir / "right.txt";
        const fs::path script = dir / "patch.zvs";
        std::ofstream(script) << "file-report layout:patch options:patch-unified output-to:\""
                              << (dir / "zv.diff").string() << "\" \"" << left.string() << "\" \""
                              << right.string() << "\"\n";
        for (const bool unrelated : {false, true}) {
            WriteTexts(left, right, lines, unrelated);
            std::printf("Unified patch of two files of %lld lines (%s)\n", static_cast<long long>(lines),
                        unrelated ? "no line in common" : "1% changed");
            double load[3] = {0, 0, 0};
            if (::getloadavg(load, 3) > 0)
                std::printf("(load average %.2f, %.2f, %.2f)\n", load[0], load[1], load[2]);
            Alternate(runs, "diff -u", {"diff", "-u", left.string(), right.string()}, dir / "system.diff",
                      "zv2 file-report layout:patch (unified)", {zv2, "--silent", "@" + script.string()},
                      unrelated ? 1.5 : 2, unrelated);
        }

        const fs::path lt = dir / "L", rt = dir / "R";
        WriteTrees(lt, rt, files);
        std::printf("\"Just Mismatches\" plain-text report of two trees of %lld files, by size and time\n",
                    static_cast<long long>(files));
        Alternate(runs, "rsync -an --itemize-changes",
                  {"rsync", "-an", "--itemize-changes", lt.string() + "/", rt.string() + "/"}, {},
                  "zv2 --out=251D (summary, just mismatches)",
                  {zv2, "--silent", "--expandall", "--out=251D:" + (dir / "report.txt").string(), lt.string(),
                   rt.string()});
        // The same report with the files' bytes compared, as a script: the
        // command line has no switch for the criteria.
        const fs::path contentScript = dir / "content.zvs";
        std::ofstream(contentScript) << "load \"" << lt.string() << "\" \"" << rt.string()
                                     << "\"\ncriteria binary\nexpand all\nreport format:51D output:\""
                                     << (dir / "content.txt").string() << "\"\n";
        std::printf("\"Just Mismatches\" plain-text report of the same trees, by binary content\n");
        Alternate(runs, "diff -rq", {"diff", "-rq", lt.string(), rt.string()}, {},
                  "zv2 @script (criteria binary, 51D report)", {zv2, "--silent", "@" + contentScript.string()});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_reports: %s\n", e.what());
        if (ownDir && !keep) fs::remove_all(dir);
        return 1;
    }
    if (ownDir && !keep) fs::remove_all(dir);
    return 0;
}
