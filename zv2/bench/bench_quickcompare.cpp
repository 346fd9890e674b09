// Whole-process timings of the rules-based quick comparison, `zv2 /qc`, on
// two generated C++ files (default 1,000,000 lines each), each case beside
// `cmp` and `diff -q -w -B` on the same files in the same run. Every command
// runs several times and its best time counts; the page cache is warmed
// first.
//
//   bench_quickcompare [--lines N] [--runs N] [--dir FOLDER] [--keep] [--zv2 PROGRAM]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

struct TRun {
    double seconds = 0;
    int exitCode = -1;
};

TRun RunOnce(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    TRun run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TRun Best(const std::vector<std::string>& arguments, int runs) {
    TRun best = RunOnce(arguments); // warms the page cache and the program
    best.seconds = 1e9;
    for (int r = 0; r < runs; ++r) {
        const TRun run = RunOnce(arguments);
        if (run.seconds < best.seconds) best = run;
    }
    return best;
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
    const bool ownDir = dir.empty();
    if (ownDir) dir = fs::temp_directory_path() / ("zv-bench-qc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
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
    };
    const int64_t last = lines - 1;
    const std::vector<TCase> cases = {
        {"equal", -1, "", ""},
        {"blank line added at the end", -1, "", "\n"},
        {"last line changed", last, "int changed_" + std::to_string(last) + ";", ""},
        {"comment changed in the middle", lines / 2 / 10 * 10, "// helper: adds two values", ""},
    };
    const fs::path base = dir / "base.cpp";
    WriteSource(base, lines, -1, "", "");
    std::printf("zv2 /qc beside cmp and diff -q -w -B: %lld lines, %.1f MB a file, %u cores, best of %d runs\n",
                static_cast<long long>(lines), static_cast<double>(fs::file_size(base)) / 1e6,
                std::thread::hardware_concurrency(), runs);
    std::printf("%-32s %-10s %9s %9s %9s %9s\n", "case", "verdict", "zv2 /qc", "cmp", "diff", "zv2/diff");
    for (const TCase& c : cases) {
        const fs::path other = dir / "other.cpp";
        WriteSource(other, lines, c.changed, c.replacement, c.tail);
        const TRun zv = Best({zv2, "/qc", base.string(), other.string()}, runs);
        const TRun cmp = Best({"cmp", "-s", base.string(), other.string()}, runs);
        const TRun diff = Best({"diff", "-q", "-w", "-B", base.string(), other.string()}, runs);
        std::printf("%-32s %-10s %8.3fs %8.3fs %8.3fs %9.2f\n", c.name, Verdict(zv.exitCode), zv.seconds,
                    cmp.seconds, diff.seconds, zv.seconds / diff.seconds);
        std::fflush(stdout);
    }
    if (ownDir && !keep) fs::remove_all(dir);
    else std::printf("files kept in %s\n", dir.c_str());
    return 0;
}
