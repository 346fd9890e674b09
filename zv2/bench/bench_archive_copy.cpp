// Copying every member out of an archive into an empty folder, each run a
// whole process of its own, beside the system tool that unpacks the same
// archive and beside the same copy from the unpacked folder, in one run:
//   a gzipped tar of 4,000 files of source-like sizes in 300 folders
//   (beside `tar xzf`), and a zip of 100,000 small files (beside `unzip -q`).
// The archives are made by the system tools, so their members lie in the
// order the tools found the files, not in the order of their names. Every
// copy is checked against the unpacked folder with `diff -r`.
//
//   bench_archive_copy [--files N] [--small N] [--runs N] [--dir FOLDER] [--keep] [--zv2 PROGRAM]
#include "zvBenchRun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Source-like sizes: most files a few KiB, some tens of KiB, a few large.
size_t SourceSize(std::mt19937& gen) {
    std::lognormal_distribution<double> size(8.3, 1.1);
    return static_cast<size_t>(std::clamp(size(gen), 40.0, 400000.0));
}

// Text that compresses as source does.
std::string SourceText(std::mt19937& gen, size_t size) {
    static const char* words[] = {"static", "int", "return", "if", "else", "for", "while", "const", "struct",
                                  "void", "char", "size_t", "buffer", "length", "count", "result", "error",
                                  "=", "==", "(", ")", "{", "}", ";", "->", "0", "1", "NULL", "/*", "*/"};
    std::string text;
    text.reserve(size + 16);
    std::uniform_int_distribution<size_t> word(0, std::size(words) - 1), breakLine(0, 9);
    while (text.size() < size) {
        text += words[word(gen)];
        text += breakLine(gen) == 0 ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// files files in 300 folders, three levels deep.
void MakeSourceTree(const fs::path& root, int64_t files) {
    std::mt19937 gen(44);
    const int64_t folders = 300;
    for (int64_t i = 0; i < files; ++i) {
        const int64_t f = i % folders;
        const fs::path folder = root / ("mod" + std::to_string(f / 30)) / ("pkg" + std::to_string(f / 6)) /
                                ("dir" + std::to_string(f));
        if (i < folders) fs::create_directories(folder);
        WriteFile(folder / ("file" + std::to_string(i) + (i % 3 ? ".c" : ".h")), SourceText(gen, SourceSize(gen)));
    }
}

// files small files in folders of 100.
void MakeSmallTree(const fs::path& root, int64_t files) {
    for (int64_t i = 0; i < files; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) fs::create_directories(folder);
        WriteFile(folder / ("f" + std::to_string(i) + ".txt"),
                  "small file " + std::to_string(i) + "\n" + std::string(static_cast<size_t>(i % 200), 'x') + "\n");
    }
}

void Check(int code, const std::string& what) {
    if (code != 0) throw std::runtime_error(what + " failed with exit code " + std::to_string(code));
}

void PrintLoad() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) > 0) std::printf("(load average %.2f, %.2f, %.2f)\n", load[0], load[1], load[2]);
}

void PrintRun(const char* what, const TBenchRun& run) {
    std::printf("  %-40s %8.2f s  peak resident %7.1f MiB  exit %d\n", what, run.Seconds, run.PeakKiB / 1024.0,
                run.ExitCode);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Unpacks with the system tool, copies from the archive and from the unpacked
// folder with zv2, in turn, runs times; each target starts empty.
void Measure(const fs::path& dir, const std::string& zv2, const fs::path& archive, const fs::path& unpacked,
             const std::vector<std::string>& peer, const char* peerName, int runs) {
    const fs::path out = dir / "out";
    const fs::path script = dir / "copy.zvs";
    auto copyFrom = [&](const fs::path& source) {
        std::ofstream(script) << "load \"" << source.string() << "\" \"" << out.string()
                              << "\"\noption confirm:yes-to-all\nselect all\ncopy lt->rt\n";
        return std::vector<std::string>{zv2, "--silent", "@" + script.string()};
    };
    // Into an empty out: runs the command, prints and keeps its time.
    auto timed = [&](const std::vector<std::string>& command, const char* what, std::vector<double>& times) {
        fs::remove_all(out);
        fs::create_directories(out);
        const TBenchRun run = RunBenchCommand(command);
        PrintRun(what, run);
        times.push_back(run.Seconds);
        Check(run.ExitCode, what);
    };
    std::vector<double> peerTimes, archiveTimes, folderTimes;
    for (int r = 0; r < runs; ++r) {
        std::vector<std::string> p = peer;
        p.push_back(out.string());
        timed(p, peerName, peerTimes);
        timed(copyFrom(archive), "zv2 copy out of the archive", archiveTimes);
        Check(RunBenchCommand({"diff", "-r", unpacked.string(), out.string()}).ExitCode,
              "diff -r of the copy out of the archive");
        timed(copyFrom(unpacked), "zv2 copy out of the unpacked folder", folderTimes);
    }
    fs::remove_all(out);
    const double p = Median(peerTimes), a = Median(archiveTimes), f = Median(folderTimes);
    std::printf("  medians of %d runs: %s %.2f s, out of the archive %.2f s, out of the folder %.2f s\n", runs,
                peerName, p, a, f);
    std::printf("  %s: %.2f times %s (goal: at most 2)\n", a <= 2 * p ? "met" : "missed", a / p, peerName);
    std::printf("  %s: %.2f times the copy out of the folder (goal: at most 1.5)\n\n", a <= 1.5 * f ? "met" : "missed",
                a / f);
}

} // namespace

int main(int argc, char** argv) {
    int64_t files = 4000, small = 100000;
    int runs = 3;
    fs::path parent = fs::temp_directory_path();
    bool keep = false;
    std::string zv2 = ZV2_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::max<int64_t>(1, std::atoll(argv[++i]));
        else if (a == "--small" && i + 1 < argc)
            small = std::max<int64_t>(0, std::atoll(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else if (a == "--zv2" && i + 1 < argc)
            zv2 = argv[++i];
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--files N] [--small N] [--runs N] [--dir FOLDER] [--keep] [--zv2 PROGRAM]\n",
                         argv[0]);
            return 2;
        }
    }
    fs::path dir;
    try {
        dir = MakeBenchFolder(parent, "zv-bench-archive-copy");
        const fs::path home = dir / "home";
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

        if (files > 0) {
            MakeSourceTree(dir / "src", files);
            Check(RunBenchCommand({"tar", "-czf", (dir / "src.tgz").string(), "-C", (dir / "src").string(), "."})
                      .ExitCode,
                  "tar -czf");
            std::printf("Copying every member of a gzipped tar of %lld source-like files into an empty folder\n",
                        static_cast<long long>(files));
            PrintLoad();
            Measure(dir, zv2, dir / "src.tgz", dir / "src", {"tar", "-xzf", (dir / "src.tgz").string(), "-C"},
                    "tar xzf", runs);
        }
        if (small > 0) {
            MakeSmallTree(dir / "small", small);
            const fs::path zip = dir / "small.zip";
            std::string command = "cd '" + (dir / "small").string() + "' && zip -q -r '" + zip.string() + "' .";
            Check(std::system(command.c_str()), "zip -r");
            std::printf("Copying every member of a zip of %lld small files into an empty folder\n",
                        static_cast<long long>(small));
            PrintLoad();
            Measure(dir, zv2, zip, dir / "small", {"unzip", "-q", zip.string(), "-d"}, "unzip -q", runs);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_archive_copy: %s\n", e.what());
        if (!keep && !dir.empty()) fs::remove_all(dir);
        return 1;
    }
    if (!keep) fs::remove_all(dir);
    return 0;
}
