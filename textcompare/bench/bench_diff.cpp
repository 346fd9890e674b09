// The line difference engine as a user meets it: `zv2 /silent @script`
// writing a unified patch of two files, the whole process, beside `diff -u`
// on the same files in the same run, in turn, each the best of --runs, with
// peak memory. The shapes: 1,000,000 lines with one line in 1,000 inserted or
// deleted; 100,000 and 1,000,000 lines with no line in common; two unrelated
// sources of this program (sharing only blank lines, braces and the like).
// Each patch is checked once with `patch`: it must turn the left file into
// the right one. Then the character engine on a long line, in this process
// (it has no peer).
//
//   bench_diff [--lines N] [--runs N] [--dir FOLDER] [--keep] [--zv2 PATH]
#include "ByteDiffUnit.h"

#include "zvBenchRun.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The goal: a patch of files with no line in common within this many times diff -u.
constexpr double UnrelatedGoal = 2.0;

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Lines of one side; with `edits`, the right side has one line in 1,000
// inserted or deleted.
void WriteScattered(const fs::path& left, const fs::path& right, int64_t lines) {
    std::mt19937 rng(1);
    std::string a, b;
    for (int64_t i = 0; i < lines; ++i) {
        const std::string line = "line " + std::to_string(i) + " value " + std::to_string(rng()) + "\n";
        a += line;
        if (i % 1000 == 500) {
            if (i % 2000 == 500) continue; // deleted on the right
            b += "inserted " + std::to_string(rng()) + "\n";
        }
        b += line;
    }
    WriteText(left, a);
    WriteText(right, b);
}

// No line of one side occurs on the other.
void WriteUnrelated(const fs::path& left, const fs::path& right, int64_t lines) {
    std::mt19937 rng(4);
    for (const char side : {'L', 'R'}) {
        std::string text;
        for (int64_t i = 0; i < lines; ++i) {
            text += side;
            text += std::to_string(i);
            text += " value ";
            text += std::to_string(rng());
            text += '\n';
        }
        WriteText(side == 'L' ? left : right, text);
    }
}

// Two unrelated sources of this program, found from its place in the build folder.
bool FindSources(fs::path& left, fs::path& right) {
    std::error_code ec;
    for (fs::path top = fs::read_symlink("/proc/self/exe", ec); !ec && top.has_relative_path();
         top = top.parent_path()) {
        left = top / "textcompare/textFileComp.cpp";
        right = top / "filesystem/entEntries.cpp";
        if (fs::exists(left) && fs::exists(right)) return true;
    }
    return false;
}

struct TCase {
    std::string name;
    fs::path left, right;
    bool goal = false; // the case the goal is measured on
};

// zv2's patch and diff -u in turn; the best of each. False when the goal
// applies and is missed, or a run failed.
bool RunCase(const TCase& c, const std::string& zv2, const fs::path& dir, int runs) {
    const fs::path patch = dir / "zv.diff";
    const fs::path script = dir / "patch.zvs";
    WriteText(script, "file-report layout:patch options:patch-unified output-to:\"" + patch.string() + "\" \"" +
                          c.left.string() + "\" \"" + c.right.string() + "\"\n");
    TBenchSpawn ours;
    ours.Arguments = {zv2, "/silent", "@" + script.string()};
    ours.DiscardErrors = true;
    TBenchSpawn peer;
    peer.Arguments = {"diff", "-u", c.left.string(), c.right.string()};
    peer.OutputFile = (dir / "system.diff").string();
    TBenchRun best, peerBest;
    bool ran = true;
    for (int r = 0; r < runs; ++r) {
        const TBenchRun p = RunBenchProcess(peer);
        const TBenchRun o = RunBenchProcess(ours);
        // diff answers 1 when the files differ.
        if (p.ExitCode > 1 || o.ExitCode != 0) ran = false;
        if (r == 0 || p.Seconds < peerBest.Seconds) peerBest = p;
        if (r == 0 || o.Seconds < best.Seconds) best = o;
    }
    // The patch must turn the left file into the right one.
    const fs::path patched = dir / "patched";
    const TBenchRun applied =
        RunBenchCommand({"patch", "-s", "-o", patched.string(), c.left.string(), patch.string()}, true);
    const bool exact = applied.ExitCode == 0 &&
                       RunBenchCommand({"cmp", "-s", patched.string(), c.right.string()}).ExitCode == 0;
    const double ratio = peerBest.Seconds > 0 ? best.Seconds / peerBest.Seconds : 0;
    const double memory = peerBest.PeakKiB > 0 ? static_cast<double>(best.PeakKiB) / peerBest.PeakKiB : 0;
    std::printf("%-34s %9.3f %9.3f %7.2f %9.1f %9.1f %7.2f  %s%s\n", c.name.c_str(), best.Seconds,
                peerBest.Seconds, ratio, best.PeakKiB / 1024.0, peerBest.PeakKiB / 1024.0, memory,
                exact ? "patch applies" : "PATCH WRONG", ran ? "" : " (a run failed)");
    if (c.goal)
        std::printf("  goal: within %.1f times diff -u: %s\n", UnrelatedGoal,
                    ratio <= UnrelatedGoal ? "met" : "missed");
    fs::remove(patched);
    return ran && exact && (!c.goal || ratio <= UnrelatedGoal);
}

// The character engine: a long line against a copy with every tenth
// character changed; the best of `runs`, in milliseconds.
double TimeLongLine(int32_t length, int runs) {
    std::mt19937 rng(3);
    std::u16string a(static_cast<size_t>(length), u' ');
    for (char16_t& c : a)
        c = static_cast<char16_t>(u'a' + rng() % 26);
    std::u16string b = a;
    for (size_t i = 0; i < b.size(); i += 10)
        b[i] = u'#';
    double best = -1;
    for (int r = 0; r < runs; ++r) {
        ByteDiffUnit::TDiff diff;
        const auto start = std::chrono::steady_clock::now();
        diff.Execute(a.data(), b.data(), length, length);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

int Run(int argc, char** argv) {
    TBenchProcessOptions o;
    int64_t lineCount = 1000000;
    for (int i = 1; i < argc; ++i) {
        if (o.Take(argc, argv, i)) continue;
        if (auto v = BenchOptionValue(argc, argv, i, "--lines"))
            lineCount = std::max<int64_t>(10, std::atoll(v->c_str()));
        else
            throw std::runtime_error("usage: bench_diff [--lines N] [--runs N] [--dir FOLDER] [--keep] [--zv2 PATH]");
    }
    if (o.zv2.empty()) throw std::runtime_error("give the program with --zv2");
    const fs::path dir = MakeBenchFolder(o.dir.empty() ? fs::temp_directory_path() : fs::path(o.dir), "zv-bench-diff");
    // Settings of the run stay in its folder, away from the user's own.
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    const TBenchFolderCleanup cleanup{dir, o.keep};

    std::vector<TCase> cases;
    const std::string lines = std::to_string(lineCount);
    cases.push_back({lines + " lines, 1 in 1,000 edited", dir / "edits.l", dir / "edits.r"});
    WriteScattered(cases.back().left, cases.back().right, lineCount);
    const int64_t small = std::max<int64_t>(10, lineCount / 10);
    cases.push_back({std::to_string(small) + " lines, none in common", dir / "un-small.l", dir / "un-small.r"});
    WriteUnrelated(cases.back().left, cases.back().right, small);
    cases.push_back({lines + " lines, none in common", dir / "un.l", dir / "un.r", true});
    WriteUnrelated(cases.back().left, cases.back().right, lineCount);
    fs::path sourceLeft, sourceRight;
    const bool sources = FindSources(sourceLeft, sourceRight);
    if (sources) cases.push_back({"two unrelated source files", sourceLeft, sourceRight});

    std::printf("zv2 /silent @script (file-report layout:patch, unified) beside diff -u, whole processes, best of "
                "%d, %ld cores, load %s\n",
                o.runs, ::sysconf(_SC_NPROCESSORS_ONLN), BenchLoad().c_str());
    if (!sources) std::printf("(the program's sources were not found above its build folder: that case is left out)\n");
    std::printf("%-34s %9s %9s %7s %9s %9s %7s\n", "files", "zv2 s", "diff s", "time x", "zv2 MiB", "diff MiB",
                "mem x");
    bool ok = true;
    for (const TCase& c : cases)
        ok = RunCase(c, o.zv2, dir, o.runs) && ok;
    std::printf("character engine, in this process (no peer): 1,000 characters %.3f ms, 65,535 characters %.1f ms\n",
                TimeLongLine(1000, o.runs), TimeLongLine(65535, o.runs));
    std::printf("load after: %s\n%s\n", BenchLoad().c_str(), ok ? "within the goal" : "outside the goal");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return RunBenchMain("bench_diff", [&] { return Run(argc, argv); });
}
