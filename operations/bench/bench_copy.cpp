// Whole-process timings of a mirror beside rsync, in the same run on the
// same trees: `zv2 /silent @script` (load, sync mirror:lt->rt create-empty)
// into an empty folder and onto a copy of the tree with 10% of its files
// changed, beside `rsync -a` and `rsync -a --fsync` (with --delete onto the
// changed copy, as a mirror deletes what the source lacks). Two generated
// trees: a source tree (default 4,000 files of typical source sizes in 300
// folders) and a tree of small files (default 100,000 files in 1,000
// folders). The target of every run is made anew before its clock starts,
// and written dirty data is flushed first, so no run pays for another's
// write-back; the source stays in the page cache for all of them.
//
//   bench_copy [--source-files N] [--folders N] [--small-files N] [--runs N]
//              [--only source|small] [--dir FOLDER] [--keep] [--zv2 PROGRAM]
//              [--generate]
//
// --generate only makes the trees (in --dir) and the zv2 scripts, for a
// profiler run by hand. Each tool runs --runs times (default 3), in turn
// with its peers; the medians are compared. Ratios matter, not absolute
// times: the load average before and after is printed with the cores this
// run may use.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zvBenchRun.h"

namespace {

namespace fs = std::filesystem;

// 2021-06-01 12:00:00 UTC, the time of every unchanged file.
constexpr time_t BaseTime = 1622548800;
// Changed files on the target are a day older than their sources.
constexpr time_t ChangedAge = 24 * 60 * 60;
// Median and spread of a source file's size: a log-normal fit of a C
// project's files (most a few KiB, a long tail of large ones).
constexpr double SourceMedianBytes = 4096;
constexpr double SourceSizeSpread = 1.3;
constexpr int64_t SourceMaxBytes = 1 << 20;
// Small files: 0 to 1,023 bytes, 100 to a folder in folders of 10 tops.
constexpr int64_t SmallMaxBytes = 1024;
constexpr int64_t SmallFilesPerFolder = 100;
constexpr int64_t SmallTopFolders = 10;
// Of every 100 files of the changed target: 8 differ (older, other bytes),
// 1 is missing and 1 has an extra file beside it that the mirror deletes.
constexpr uint64_t ChangedPerHundred = 8;

uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

double Uniform(uint64_t seed) {
    return static_cast<double>(Mix(seed) >> 11) / static_cast<double>(1ull << 53);
}

// ---- The trees ------------------------------------------------------------------------------

struct TFile {
    std::string path; // relative
    int64_t size = 0;
    uint64_t seed = 0;
};

struct TTree {
    std::vector<std::string> folders; // relative, parents first
    std::vector<TFile> files;
    int64_t bytes = 0;
};

// Text-like bytes: a line of words that differs with the seed.
std::string Content(int64_t size, uint64_t seed) {
    static const char* const words[] = {"static", "int", "return", "const", "struct", "void", "if", "for",
                                        "while", "char", "size_t", "buffer", "length", "data", "error"};
    std::string text;
    text.reserve(static_cast<size_t>(size));
    uint64_t s = seed;
    while (static_cast<int64_t>(text.size()) < size) {
        s = Mix(s);
        text += words[s % 15];
        text += (s >> 8) % 9 == 0 ? '\n' : ' ';
    }
    text.resize(static_cast<size_t>(size));
    return text;
}

TTree SourceTree(int64_t files, int64_t folders) {
    TTree tree;
    static const char* const exts[] = {".c", ".h", ".c", ".h", ".cpp", ".py", ".md", ".txt", ".am", ".sh"};
    // A tree of folders four wide: folder k lies below folder (k - 1) / 4.
    tree.folders.push_back("");
    for (int64_t k = 1; k < folders; ++k) {
        const std::string& parent = tree.folders[static_cast<size_t>((k - 1) / 4)];
        tree.folders.push_back((parent.empty() ? "" : parent + "/") + "dir" + std::to_string(k));
    }
    for (int64_t i = 0; i < files; ++i) {
        const uint64_t seed = Mix(static_cast<uint64_t>(i) * 2 + 1);
        const std::string& folder = tree.folders[seed % tree.folders.size()];
        int64_t size = 0;
        if (seed % 50 != 0) { // one file in fifty is empty
            // Box-Muller from two uniform numbers: a normal deviate.
            const double u1 = std::max(Uniform(seed + 1), 1e-12), u2 = Uniform(seed + 2);
            const double z = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
            size = std::min<int64_t>(SourceMaxBytes, static_cast<int64_t>(SourceMedianBytes *
                                                                           std::exp(SourceSizeSpread * z)));
        }
        TFile f;
        f.path = (folder.empty() ? "" : folder + "/") + "file" + std::to_string(i) + exts[(seed >> 20) % 10];
        f.size = size;
        f.seed = seed;
        tree.bytes += size;
        tree.files.push_back(std::move(f));
    }
    return tree;
}

TTree SmallTree(int64_t files) {
    TTree tree;
    tree.folders.push_back("");
    const int64_t leaves = std::max<int64_t>(1, (files + SmallFilesPerFolder - 1) / SmallFilesPerFolder);
    for (int64_t t = 0; t < std::min(SmallTopFolders, leaves); ++t)
        tree.folders.push_back("top" + std::to_string(t));
    const size_t firstLeaf = tree.folders.size();
    for (int64_t k = 0; k < leaves; ++k)
        tree.folders.push_back("top" + std::to_string(k % SmallTopFolders) + "/leaf" + std::to_string(k));
    for (int64_t i = 0; i < files; ++i) {
        TFile f;
        f.seed = Mix(static_cast<uint64_t>(i) * 2 + 7);
        f.size = static_cast<int64_t>(f.seed % SmallMaxBytes);
        f.path = tree.folders[firstLeaf + static_cast<size_t>(i / SmallFilesPerFolder)] + "/f" +
                 std::to_string(i) + ".txt";
        tree.bytes += f.size;
        tree.files.push_back(std::move(f));
    }
    return tree;
}

void WriteOne(const fs::path& path, const std::string& content, time_t mtime) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::futimens(fd, times);
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

enum class TChange { None, Differs, Missing, Extra };

TChange ChangeOf(const TFile& f) {
    const uint64_t u = Mix(f.seed ^ 0x5a5a) % 100;
    if (u < ChangedPerHundred) return TChange::Differs;
    if (u == ChangedPerHundred) return TChange::Missing;
    if (u == ChangedPerHundred + 1) return TChange::Extra;
    return TChange::None;
}

// The source, or with changed the target a mirror has 10% to do on.
void WriteTree(const TTree& tree, const fs::path& top, bool changed) {
    fs::create_directories(top);
    for (const std::string& f : tree.folders)
        if (!f.empty()) fs::create_directories(top / f);
    for (const TFile& f : tree.files) {
        const TChange change = changed ? ChangeOf(f) : TChange::None;
        if (change == TChange::Missing) continue;
        if (change == TChange::Differs) {
            WriteOne(top / f.path, Content(f.size + 17, f.seed ^ 1), BaseTime - ChangedAge);
            continue;
        }
        WriteOne(top / f.path, Content(f.size, f.seed), BaseTime);
        if (change == TChange::Extra) WriteOne(top / (f.path + ".orig"), Content(100, f.seed), BaseTime);
    }
}

// ---- Checking a result ------------------------------------------------------------------------

struct TSeen {
    int64_t size;
    int64_t mtime;
    bool folder;
};

void Walk(const fs::path& top, const std::string& rel, std::map<std::string, TSeen>& out) {
    DIR* dir = ::opendir((top / rel).c_str());
    if (!dir) throw std::runtime_error("cannot list " + (top / rel).string());
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        if (::lstat((top / path).c_str(), &st) != 0) continue;
        const bool folder = S_ISDIR(st.st_mode);
        out[path] = {folder ? 0 : static_cast<int64_t>(st.st_size), folder ? 0 : st.st_mtime, folder};
        if (folder) Walk(top, path, out);
    }
    ::closedir(dir);
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(x), {}) == std::string(std::istreambuf_iterator<char>(y), {});
}

// Empty when the target holds what the source holds (names, kinds, sizes,
// times; with content, the bytes of every file too); else the first difference.
std::string Difference(const fs::path& source, const fs::path& target, bool content) {
    std::map<std::string, TSeen> s, t;
    Walk(source, "", s);
    Walk(target, "", t);
    for (const auto& [path, seen] : s) {
        auto it = t.find(path);
        if (it == t.end()) return "missing " + path;
        if (it->second.folder != seen.folder || it->second.size != seen.size || it->second.mtime != seen.mtime)
            return "differs " + path;
        if (content && !seen.folder && !SameBytes(source / path, target / path)) return "bytes differ " + path;
    }
    for (const auto& [path, seen] : t)
        if (!s.count(path)) return "extra " + path;
    return {};
}

// ---- Running the tools -------------------------------------------------------------------------

void RunQuietly(const std::vector<std::string>& arguments) {
    if (RunBenchCommand(arguments).ExitCode != 0) throw std::runtime_error(arguments[0] + " failed while preparing a target");
}

// The target as the case wants it, its writes flushed before the clock starts.
void PrepareTarget(const fs::path& target, const fs::path& changedCopy) {
    if (fs::exists(target)) fs::remove_all(target);
    if (changedCopy.empty())
        fs::create_directories(target);
    else
        RunQuietly({"cp", "-a", changedCopy.string(), target.string()});
    ::sync();
}

std::string LoadAverage() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) <= 0) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", load[0], load[1], load[2]);
    return text;
}

int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

struct TTool {
    std::string name;
    std::vector<std::string> command;
    bool ours = false;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Quoted(const fs::path& p) {
    return "\"" + p.string() + "\"";
}

fs::path WriteScript(const fs::path& dir, const std::string& name, const fs::path& source, const fs::path& target) {
    const fs::path script = dir / (name + ".zvs");
    std::ofstream(script) << "option confirm:yes-to-all\n"
                          << "load " << Quoted(source) << " " << Quoted(target) << "\n"
                          << "sync mirror:lt->rt create-empty\n";
    return script;
}

// One tree, both cases, every tool in turn; returns false when a result was wrong.
bool Measure(const std::string& title, const fs::path& dir, const std::string& key, const TTree& tree, int runs,
             const std::string& zv2) {
    const fs::path source = dir / (key + "-source");
    const fs::path changed = dir / (key + "-changed");
    const fs::path target = dir / (key + "-target");
    bool allRight = true;
    std::printf("\n%s: %zu files, %zu folders, %.1f MiB\n", title.c_str(), tree.files.size(), tree.folders.size(),
                static_cast<double>(tree.bytes) / (1 << 20));
    for (const bool onto : {false, true}) {
        const fs::path script = WriteScript(dir, key + (onto ? "-onto" : "-empty"), source, target);
        const std::string rsyncDelete = onto ? "--delete" : "";
        std::vector<TTool> tools = {
            {"rsync -a", {"rsync", "-a"}},
            {"rsync -a --fsync", {"rsync", "-a", "--fsync"}},
            {"zv2 /silent @script (sync mirror)", {zv2, "/silent", "@" + script.string()}, true},
        };
        for (TTool& t : tools) {
            if (t.ours) continue;
            if (onto) t.command.push_back("--delete"), t.name.insert(8, " --delete");
            t.command.push_back(source.string() + "/");
            t.command.push_back(target.string() + "/");
        }
        std::printf("  mirror %s\n", onto ? "onto a copy with 10% changed" : "into an empty folder");
        std::map<std::string, std::vector<double>> times, cpu;
        for (int r = 0; r < runs; ++r) {
            for (const TTool& t : tools) {
                PrepareTarget(target, onto ? changed : fs::path());
                const TBenchRun run = RunBenchCommand(t.command);
                times[t.name].push_back(run.Seconds);
                cpu[t.name].push_back(run.CpuSeconds);
                std::string wrong = run.ExitCode != 0 ? "exit code " + std::to_string(run.ExitCode) : "";
                if (wrong.empty()) wrong = Difference(source, target, t.ours);
                std::printf("    %-40s %8.3f s  (cpu %7.3f s)%s%s\n", t.name.c_str(), run.Seconds, run.CpuSeconds,
                            wrong.empty() ? "" : "  WRONG: ", wrong.c_str());
                if (!wrong.empty()) allRight = false;
            }
        }
        const double ours = Median(times[tools[2].name]);
        std::printf("    medians of %d alternated runs:\n", runs);
        for (const TTool& t : tools)
            std::printf("    %-40s %8.3f s  (cpu %7.3f s)\n", t.name.c_str(), Median(times[t.name]),
                        Median(cpu[t.name]));
        for (int peer = 0; peer < 2; ++peer) {
            const double p = Median(times[tools[peer].name]);
            std::printf("    zv2 / %-34s %8.2f times%s\n", tools[peer].name.c_str(), ours / p,
                        peer == 0 ? (ours <= 1.5 * p ? "  (goal: at most 1.5: met)" : "  (goal: at most 1.5: missed)")
                                  : "");
        }
    }
    if (fs::exists(target)) fs::remove_all(target);
    return allRight;
}

// Reads every file once, so that every run finds the source in the page cache.
void Warm(const fs::path& top) {
    std::vector<char> buffer(1 << 16);
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        if (!e.is_regular_file()) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    int64_t sourceFiles = 4000, folders = 300, smallFiles = 100000;
    int runs = 3;
    fs::path dir;
    bool keep = false, generateOnly = false;
    std::string only, zv2 = ZV2_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return std::string(i + 1 < argc ? argv[++i] : ""); };
        if (a == "--source-files")
            sourceFiles = std::max<int64_t>(1, std::atoll(next().c_str()));
        else if (a == "--folders")
            folders = std::max<int64_t>(1, std::atoll(next().c_str()));
        else if (a == "--small-files")
            smallFiles = std::max<int64_t>(1, std::atoll(next().c_str()));
        else if (a == "--runs")
            runs = std::max(1, std::atoi(next().c_str()));
        else if (a == "--only")
            only = next();
        else if (a == "--dir")
            dir = next();
        else if (a == "--zv2")
            zv2 = next();
        else if (a == "--keep")
            keep = true;
        else if (a == "--generate")
            generateOnly = keep = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--source-files N] [--folders N] [--small-files N] [--runs N] "
                         "[--only source|small] [--dir FOLDER] [--keep] [--zv2 PROGRAM] [--generate]\n",
                         argv[0]);
            return 2;
        }
    }
    const bool ownDir = dir.empty();
    bool allRight = true;
    try {
        if (ownDir) dir = MakeBenchFolder(fs::temp_directory_path(), "zv-bench-copy");
        fs::create_directories(dir);
        dir = fs::canonical(dir);
        // A settings folder of its own: deletions go for good, as rsync's do.
        const fs::path home = dir / "home";
        fs::create_directories(home / ".config" / "Tresswick Software" / "Zorvane");
        std::ofstream(home / ".config" / "Tresswick Software" / "Zorvane" / "ZV2.ini")
            << "[Settings]\r\nRecycle=0\r\n";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);

        struct TCase {
            std::string key, title;
            TTree tree;
        };
        std::vector<TCase> cases;
        if (only.empty() || only == "source")
            cases.push_back({"src",
                             "Source tree (" + std::to_string(sourceFiles) + " files of source sizes in " +
                                 std::to_string(folders) + " folders)",
                             SourceTree(sourceFiles, folders)});
        if (only.empty() || only == "small")
            cases.push_back({"small", "Small files (" + std::to_string(smallFiles) + " files of 0 to 1 KiB)",
                             SmallTree(smallFiles)});
        for (const TCase& c : cases) {
            for (const bool changed : {false, true}) {
                const fs::path top = dir / (c.key + (changed ? "-changed" : "-source"));
                if (fs::exists(top)) fs::remove_all(top);
                WriteTree(c.tree, top, changed);
            }
            if (generateOnly) {
                WriteScript(dir, c.key + "-empty", dir / (c.key + "-source"), dir / (c.key + "-target"));
                WriteScript(dir, c.key + "-onto", dir / (c.key + "-source"), dir / (c.key + "-target"));
            }
        }
        if (generateOnly) {
            std::printf("trees and scripts in %s\n", dir.c_str());
            return 0;
        }
        ::sync();
        for (const TCase& c : cases)
            Warm(dir / (c.key + "-source"));
        std::printf("bench_copy: %d cores usable by this run (%u on the machine); load average before: %s\n",
                    UsableCores(), std::thread::hardware_concurrency(), LoadAverage().c_str());
        std::printf("each timed run starts on a target made anew, after sync(); zv2 results are checked byte "
                    "for byte, rsync's by name, size and time\n");
        for (const TCase& c : cases)
            allRight = Measure(c.title, dir, c.key, c.tree, runs, zv2) && allRight;
        std::printf("\nload average after: %s\n", LoadAverage().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_copy: %s\n", e.what());
        if (ownDir && !keep && !dir.empty()) fs::remove_all(dir);
        return 1;
    }
    if (ownDir && !keep) fs::remove_all(dir);
    return allRight ? 0 : 1;
}
