// How the folder comparison grows with the depth of a tree: both sides a
// chain of folders N levels deep (1,000, 2,000, 4,000 and 8,000 by default)
// with a file at the bottom, timed as the whole zv2 process running a script
// (`load`, `expand all`), best of the runs, beside `rsync -an
// --itemize-changes` on the same two chains in the same run. Linear growth
// doubles the time when the depth doubles; each doubling must stay at most
// 2.5 times. rsync names every file by its whole path, so it stops where the
// path grows past what the system accepts: its exit code says so.
//
//   bench_deep_tree [--depths 1000,2000,4000,8000] [--runs N] [--dir FOLDER] [--zv2 PATH]
#include "zvBenchRun.h"
#include "zvTestChain.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each doubling of the depth may cost at most this factor in time.
constexpr double MaxDoublingFactor = 2.5;

struct TOptions : TBenchProcessOptions {
    std::vector<int> depths = {1000, 2000, 4000, 8000};
};

TOptions ParseOptions(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        if (o.Take(argc, argv, i)) continue;
        if (auto d = BenchOptionValue(argc, argv, i, "--depths")) {
            o.depths.clear();
            std::stringstream list(*d);
            std::string item;
            while (std::getline(list, item, ','))
                if (const int n = std::atoi(item.c_str()); n > 0) o.depths.push_back(n);
        } else {
            // The script hands every benchmark the same arguments.
            std::fprintf(stderr, "bench_deep_tree: ignoring %s\n", argv[i]);
        }
    }
    return o;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

int Run(const TOptions& options) {
    if (::access(options.zv2.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_deep_tree: %s not found (give it with --zv2)\n", options.zv2.c_str());
        return 1;
    }
    const fs::path top =
        MakeBenchFolder(options.dir.empty() ? fs::temp_directory_path() : fs::path(options.dir), "zvdeep");
    struct TCleanup {
        fs::path path;
        ~TCleanup() { RemoveDeepTree(path.string()); }
    } cleanup{top};
    // Its own settings folder: the user's settings neither change the run nor get written.
    const fs::path config = top / "config";
    fs::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::printf("the whole zv2 process (zv2 /silent @script: load, expand all) on two chains of folders,\n"
                "beside rsync -an --itemize-changes on the same chains, best of %d, %ld cores, load average %s\n",
                options.runs, ::sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());
    std::printf("  %8s %10s %12s %10s %10s %11s\n", "levels", "zv2 s", "x previous", "rsync s", "zv2/rsync",
                "rsync exit");
    double previous = 0;
    int previousDepth = 0;
    bool linear = true;
    for (const int depth : options.depths) {
        const fs::path left = top / ("left" + std::to_string(depth));
        const fs::path right = top / ("right" + std::to_string(depth));
        fs::create_directories(left);
        fs::create_directories(right);
        MakeFolderChain(left.string(), depth);
        MakeFolderChain(right.string(), depth);
        const fs::path script = top / ("chain" + std::to_string(depth) + ".txt");
        std::ofstream(script) << "load \"" << left.string() << "\" \"" << right.string() << "\"\nexpand all\n";

        // Alternating, so that a change of load meets both alike.
        TBenchRun best, peer;
        for (int r = 0; r < options.runs; ++r) {
            const TBenchRun run = RunBenchCommand({options.zv2, "/silent", "@" + script.string()});
            if (r == 0 || run.Seconds < best.Seconds) best = run;
            const TBenchRun other =
                RunBenchCommand({"rsync", "-an", "--itemize-changes", left.string() + "/", right.string() + "/"},
                                true);
            if (r == 0 || other.Seconds < peer.Seconds) peer = other;
        }
        std::printf("  %8d %10.2f", depth, best.Seconds);
        if (previous > 0) {
            // The factor a doubling would give, from the actual step in depth.
            const double perDoubling =
                std::pow(best.Seconds / previous, 1.0 / std::log2(static_cast<double>(depth) / previousDepth));
            std::printf(" %12.2f", perDoubling);
            if (perDoubling > MaxDoublingFactor) linear = false;
        } else {
            std::printf(" %12s", "");
        }
        std::printf(" %10.2f %10.2f %11d", peer.Seconds, best.Seconds / peer.Seconds, peer.ExitCode);
        if (best.ExitCode != 0) std::printf("   zv2 exit %d", best.ExitCode);
        std::printf("\n");
        previous = best.Seconds;
        previousDepth = depth;
        RemoveDeepTree(left.string());
        RemoveDeepTree(right.string());
    }
    std::printf("  each doubling at most %.1f times the time: %s (load average now %s)\n", MaxDoublingFactor,
                linear ? "yes" : "NO", LoadAverage().c_str());
    return linear ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    return RunBenchMain("bench_deep_tree", [&] { return Run(ParseOptions(argc, argv)); });
}
