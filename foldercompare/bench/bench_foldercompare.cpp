// Timings of the folder comparison on two generated trees (default 100,000
// files each over 1,000 folders; 1% changed, 1% on one side only), each
// beside the system tools that do the same job on the same trees, page
// cache warm for all: first the whole zv2 process running a script
// (`load`, `expand all`) by size and time, by binary content and by CRC;
// then the same comparison built in this process, for its memory per pair
// and the time of its parts.
//
//   bench_foldercompare [--files N] [--dir FOLDER] [--keep] [--runs N] [--zv2 PATH]
#include "entLocal.h"
#include "entNotifier.h"
#include "sesBackground.h"
#include "sesRoot.h"
#include "zvBenchRun.h"
#include "zvDispatcher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 2021-06-01 12:00:00 UTC: every file gets it, so only the changed ones differ in time.
constexpr time_t BaseTime = 1622548800;
// The changed files are an hour newer on the right.
constexpr time_t ChangedTimeShift = 3600;
// About 100 files per folder, as in the default shape of 100,000 over 1,000.
constexpr int64_t FilesPerFolder = 100;
// Subfolders per top folder: 10 top folders of 99 make the 1,000 folders.
constexpr int64_t SubfoldersPerTop = 99;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

int64_t PeakRssKiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int64_t CurrentRssBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

// ---- The two trees ------------------------------------------------------------------------

struct TShape {
    int64_t files = 100000;
    int64_t folders = 0;
    int64_t changed = 0;
    int64_t leftOnly = 0;
    int64_t rightOnly = 0;
};

void WriteOne(const std::string& path, const std::string& content, time_t mtime) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::futimens(fd, times);
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

// Folder k of the tree: the first ones are top folders, the rest lie below them.
std::vector<std::string> FolderNames(int64_t folders) {
    const int64_t tops = std::max<int64_t>(1, (folders + SubfoldersPerTop) / (SubfoldersPerTop + 1));
    std::vector<std::string> names;
    char buf[64];
    for (int64_t t = 0; t < tops; ++t) {
        std::snprintf(buf, sizeof buf, "top%03lld", static_cast<long long>(t));
        names.push_back(buf);
    }
    for (int64_t k = tops; k < folders; ++k) {
        const int64_t t = (k - tops) % tops;
        std::snprintf(buf, sizeof buf, "top%03lld/sub%05lld", static_cast<long long>(t),
                      static_cast<long long>(k));
        names.push_back(buf);
    }
    return names;
}

TShape MakeTrees(const fs::path& left, const fs::path& right, int64_t files) {
    TShape shape;
    shape.files = files;
    shape.folders = std::max<int64_t>(1, files / FilesPerFolder);
    const std::vector<std::string> folders = FolderNames(shape.folders);
    for (const std::string& f : folders) {
        fs::create_directories(left / f);
        fs::create_directories(right / f);
    }
    std::string content;
    char name[64];
    for (int64_t i = 0; i < files; ++i) {
        const std::string& folder = folders[static_cast<size_t>(i % shape.folders)];
        std::snprintf(name, sizeof name, "/file%07lld.dat", static_cast<long long>(i));
        const std::string l = (left / folder).string() + name;
        const std::string r = (right / folder).string() + name;
        // 100 to 355 bytes of text that differs from file to file.
        content.assign(static_cast<size_t>(100 + i % 256), ' ');
        for (size_t k = 0; k < content.size(); ++k)
            content[k] = static_cast<char>('a' + (i * 7 + static_cast<int64_t>(k) * 13) % 26);
        switch (i % 100) {
        case 37: // changed: one byte and the time
            WriteOne(l, content, BaseTime);
            content[content.size() / 2] = '#';
            WriteOne(r, content, BaseTime + ChangedTimeShift);
            ++shape.changed;
            break;
        case 73:
            WriteOne(i % 200 < 100 ? l : r, content, BaseTime);
            ++(i % 200 < 100 ? shape.leftOnly : shape.rightOnly);
            break;
        default:
            WriteOne(l, content, BaseTime);
            WriteOne(r, content, BaseTime);
        }
    }
    return shape;
}

// ---- Our comparison -------------------------------------------------------------------------

struct TCounts {
    int64_t pairs = 0;
    int64_t folderPairs = 0;
    int64_t states[CompareStateBitCount] = {};
    int64_t same = 0;
    int64_t different = 0;
    int64_t unknown = 0;
};

TCounts Count(TFolderCompare* root) {
    TCounts c;
    ForEachBuilt(root, [&](TEntryCompare* pair) {
        if (pair == root) return;
        ++c.pairs;
        if (pair->IsTFolderCompare()) {
            ++c.folderPairs;
            return;
        }
        for (int32_t b = 0; b < CompareStateBitCount; ++b)
            if (pair->State.load() & CompareStateBit(b)) ++c.states[b];
        if (pair->GetEntry(1) && pair->GetEntry(2)) {
            const TContentResult r = pair->Content.load();
            if (r == crSame)
                ++c.same;
            else if (r == crDifferent)
                ++c.different;
            else
                ++c.unknown;
        }
    });
    return c;
}

// Builds every folder, depth first, and marks it expanded as the viewer would.
void BuildAll(TFolderCompare* folder) {
    {
        TFolderLockGuard guard(folder);
        BuildFolderCompare(folder);
    }
    folder->Expanded = true;
    for (int32_t i = 0; i < folder->GetChildCount(); ++i)
        if (TEntryCompare* c = folder->GetChild(i); c->IsTFolderCompare())
            BuildAll(static_cast<TFolderCompare*>(c));
}

// ---- The system tools ------------------------------------------------------------------------

std::optional<std::string> FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

struct TToolRun {
    bool ran = false;
    double seconds = 0;
    int64_t lines = 0;
    int exitCode = -1;
    std::string note;
};

// Starts the tool with an argument vector (no shell), counts its output
// lines and times it to its end.
TToolRun RunTool(const std::string& name, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv = {}) {
    TToolRun run;
    const std::optional<std::string> exe =
        name.find('/') != std::string::npos
            ? (::access(name.c_str(), X_OK) == 0 ? std::optional<std::string>(name) : std::nullopt)
            : FindTool(name);
    if (!exe) {
        run.note = name + " not found: skipped";
        return run;
    }
    TBenchSpawn spawn;
    spawn.Arguments = {*exe};
    spawn.Arguments.insert(spawn.Arguments.end(), args.begin(), args.end());
    spawn.Environment = extraEnv;
    spawn.DiscardErrors = true;
    spawn.ReadOutput = true;
    try {
        const TBenchRun done = RunBenchProcess(spawn);
        run.lines = std::count(done.Output.begin(), done.Output.end(), '\n');
        run.seconds = done.Seconds;
        run.exitCode = done.ExitCode;
        run.ran = true;
    } catch (const std::exception& e) {
        run.note = e.what();
    }
    return run;
}

void PrintRow(const char* what, double seconds, const std::string& result) {
    std::printf("  %-44s %9.3f s   %s\n", what, seconds, result.c_str());
}

void PrintTool(const char* what, const TToolRun& run) {
    if (!run.ran) {
        std::printf("  %-44s %9s     %s\n", what, "-", run.note.c_str());
        return;
    }
    PrintRow(what, run.seconds,
             std::to_string(run.lines) + " lines of output, exit " + std::to_string(run.exitCode));
}

// ---- The whole process beside the tools --------------------------------------------------------

// Each side's fastest of the runs; the two take turns, so that both see
// the machine as it is at the time and both find the page cache warm.
void CompareRuns(const char* ours, const std::function<TToolRun()>& runOurs, const char* peer,
                 const std::function<TToolRun()>& runPeer, int runs) {
    TToolRun bestOurs;
    TToolRun bestPeer;
    for (int r = 0; r < runs; ++r) {
        const TToolRun o = runOurs();
        if (o.ran && (!bestOurs.ran || o.seconds < bestOurs.seconds)) bestOurs = o;
        if (!o.ran) bestOurs.note = o.note;
        const TToolRun p = runPeer();
        if (p.ran && (!bestPeer.ran || p.seconds < bestPeer.seconds)) bestPeer = p;
        if (!p.ran) bestPeer.note = p.note;
    }
    PrintTool(ours, bestOurs);
    PrintTool(peer, bestPeer);
    if (bestOurs.ran && bestPeer.ran && bestPeer.seconds > 0)
        std::printf("  %-44s %9.2f\n", "ratio (zv2 / tool)", bestOurs.seconds / bestPeer.seconds);
}

void WriteText(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// Every file of both trees, NUL-separated, for the checksum tool.
void WriteFileList(const fs::path& list, const fs::path& left, const fs::path& right) {
    std::string text;
    for (const fs::path& side : {left, right})
        for (const auto& e : fs::recursive_directory_iterator(side))
            if (e.is_regular_file()) text += e.path().string() + '\0';
    WriteText(list, text);
}

void RunProcesses(const std::string& zv2, const fs::path& top, const fs::path& left, const fs::path& right,
                  int runs) {
    std::printf("\nthe whole zv2 process (zv2 /silent @script: load, expand all), best of %d, %ld cores\n",
                runs, ::sysconf(_SC_NPROCESSORS_ONLN));
    if (::access(zv2.c_str(), X_OK) != 0) {
        std::printf("  %s not found: skipped (give it with --zv2)\n", zv2.c_str());
        return;
    }
    const std::string load = "load \"" + left.string() + "\" \"" + right.string() + "\"\n";
    const fs::path config = top / "config";
    fs::create_directories(config);
    // Its own settings folder: the user's settings neither change the run nor get written.
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string(), "QT_QPA_PLATFORM=offscreen"};
    auto zv2Run = [&](const std::string& name, const std::string& criteria) {
        const fs::path script = top / name;
        WriteText(script, load + criteria + "expand all\n");
        std::string at = "@";
        at += script.string();
        return [&zv2, &env, at] { return RunTool(zv2, {"/silent", at}, env); };
    };

    std::printf("by size and time\n");
    CompareRuns("zv2: load, expand all", zv2Run("size.txt", ""), "rsync -an --itemize-changes",
                [&] {
                    return RunTool("rsync",
                                   {"-an", "--itemize-changes", left.string() + "/", right.string() + "/"});
                },
                runs);
    std::printf("binary content\n");
    CompareRuns("zv2: load, criteria binary, expand all", zv2Run("binary.txt", "criteria binary\n"),
                "diff -rq", [&] { return RunTool("diff", {"-rq", left.string(), right.string()}); }, runs);
    std::printf("CRC (the files of both trees read whole)\n");
    const fs::path list = top / "files.lst";
    WriteFileList(list, left, right);
    CompareRuns("zv2: load, criteria crc, expand all", zv2Run("crc.txt", "criteria crc\n"),
                "cksum over both trees",
                [&] { return RunTool("xargs", {"-0", "-a", list.string(), "cksum"}); }, runs);
}

// ---- Run -------------------------------------------------------------------------------------

struct TOptions : TBenchProcessOptions {
    int64_t files = 100000;
};

TOptions ParseOptions(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        if (o.Take(argc, argv, i)) continue;
        const std::string a = argv[i];
        if (auto v = BenchOptionValue(argc, argv, i, "--files")) {
            o.files = std::max<int64_t>(1, std::atoll(v->c_str()));
        } else {
            // The script hands every benchmark the same arguments.
            std::fprintf(stderr, "bench_foldercompare: ignoring %s\n", a.c_str());
        }
    }
    return o;
}

int Run(const TOptions& options) {
    const fs::path base = options.dir.empty() ? fs::temp_directory_path() : fs::path(options.dir);
    std::string pattern = (base / "zvbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a folder in %s: %s\n", base.c_str(), std::strerror(errno));
        return 1;
    }
    const fs::path top = pattern;
    const fs::path left = top / "left";
    const fs::path right = top / "right";
    struct TCleanup {
        fs::path path;
        bool keep;
        ~TCleanup() {
            std::error_code ec;
            if (!keep) fs::remove_all(path, ec);
        }
    } cleanup{top, options.keep};

    auto t0 = Clock::now();
    const TShape shape = MakeTrees(left, right, options.files);
    // The trees go to disk now: write-back must not land in whichever
    // measurement happens to run when it starts.
    ::sync();
    std::printf("trees: %lld files over %lld folders per side in %s (%.1f s to write)\n",
                static_cast<long long>(shape.files), static_cast<long long>(shape.folders), top.c_str(),
                Seconds(t0));
    std::printf("       %lld changed, %lld left only, %lld right only\n",
                static_cast<long long>(shape.changed), static_cast<long long>(shape.leftOnly),
                static_cast<long long>(shape.rightOnly));

    RunProcesses(options.zv2, top, left, right, options.runs);

    // The parts have no peer: the tools' figures are beside the whole process above.
    std::printf("\nin this process, its parts (no peer)\n");
    MarkMainThread();
    InitCompareLocks();
    InitEntryChangeNotifierLock();
    CaseSensitiveNames = true;

    auto criteria = std::make_unique<TCompareCriteria>();
    criteria->SetCriterion(ccTimestamp, true);
    criteria->SetCriterion(ccSizeAlone, true);

    // By size and time, every folder built and expanded.
    const int64_t rssBefore = CurrentRssBytes();
    t0 = Clock::now();
    auto* leftBase = new TLocalDiskContainer(left.string(), ekRoot, nullptr);
    auto* rightBase = new TLocalDiskContainer(right.string(), ekRoot, nullptr);
    leftBase->AddRef();
    rightBase->AddRef();
    auto root = std::make_unique<TBaseFolderCompare>(criteria.get());
    root->SetEntry(1, leftBase);
    root->SetEntry(2, rightBase);
    BuildAll(root.get());
    const double buildSeconds = Seconds(t0);
    const int64_t rssAfter = CurrentRssBytes();
    // The peak counts what the build needed on the way, not only what it kept.
    // (The high-water mark is updated lazily: never below what is resident now.)
    const int64_t peakGrowth = std::max(PeakRssKiB() * 1024, rssAfter) - rssBefore;
    const TCounts built = Count(root.get());

    std::printf("\nby size and time (full tree, every folder expanded)\n");
    char result[256];
    std::snprintf(result, sizeof result,
                  "%lld pairs (%lld folders): %lld newer/older, %lld different, %lld left "
                  "only, %lld right only, %lld exact",
                  static_cast<long long>(built.pairs), static_cast<long long>(built.folderPairs),
                  static_cast<long long>(built.states[3] + built.states[4]),
                  static_cast<long long>(built.states[2]), static_cast<long long>(built.states[5]),
                  static_cast<long long>(built.states[6]), static_cast<long long>(built.states[1]));
    PrintRow("zorvane: build and expand", buildSeconds, result);
    const double pairs = built.pairs ? static_cast<double>(built.pairs) : 1.0;
    std::printf("  memory: peak RSS growth %.1f MiB, %.0f bytes per pair (entries included); "
                "kept %.1f MiB, %.0f bytes per pair; peak RSS %.1f MiB\n",
                static_cast<double>(peakGrowth) / 1048576.0, static_cast<double>(peakGrowth) / pairs,
                static_cast<double>(rssAfter - rssBefore) / 1048576.0,
                static_cast<double>(rssAfter - rssBefore) / pairs,
                static_cast<double>(PeakRssKiB()) / 1024.0);

    // Binary content on the background thread, results stored on this thread.
    criteria->SetCriterion(ccTimestamp, false);
    criteria->SetCriterion(ccSizeAlone, false);
    criteria->SetCriterion(ccBinary, true);
    ContentCompareWanted = true;
    bool emptied = false;
    SetBackgroundCompareListener([&](int32_t argument) { emptied = argument == BackgroundQueueEmpty; });
    // At the tools' own (normal) priority, so that a busy machine does not
    // favour them: the program's default runs the thread below normal.
    constexpr int32_t NormalPriority = 3;
    TEntryCompareThread thread(NormalPriority);
    SetContentCompareQueue(&thread);
    thread.Start();
    t0 = Clock::now();
    thread.Enqueue(root.get());
    for (;;) {
        ProcessMainThreadQueue();
        if (emptied && !thread.IsBusy()) break;
        WaitForMainThreadWork(50);
    }
    const double contentSeconds = Seconds(t0);
    thread.Stop();
    const TCounts compared = Count(root.get());

    std::printf("\nbinary content\n");
    std::snprintf(result, sizeof result, "%lld same, %lld different, %lld not decided",
                  static_cast<long long>(compared.same), static_cast<long long>(compared.different),
                  static_cast<long long>(compared.unknown));
    PrintRow("zorvane: content of the built tree", contentSeconds, result);
    PrintRow("zorvane: build + content", buildSeconds + contentSeconds, "");

    // The same byte comparisons in one loop on this thread: what the hand-over
    // to and from the background thread costs on top.
    std::vector<TEntryCompare*> filePairs;
    ForEachBuilt(root.get(), [&](TEntryCompare* pair) {
        if (!pair->IsTFolderCompare() && pair->GetEntry(1) && pair->GetEntry(2)) filePairs.push_back(pair);
    });
    t0 = Clock::now();
    int64_t directDifferent = 0;
    for (TEntryCompare* pair : filePairs)
        if (CompareFileContents(pair->GetEntry(1), pair->GetEntry(2), cmBinary) == crDifferent)
            ++directDifferent;
    PrintRow("zorvane: same bytes compared in one loop", Seconds(t0),
             std::to_string(directDifferent) + " different (no thread, no tree update)");

    t0 = Clock::now();
    root.reset();
    SetContentCompareQueue(nullptr);
    leftBase->Release();
    rightBase->Release();
    if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
    ProcessMainThreadQueue();
    std::printf("\nfreeing the comparison: %.3f s; peak RSS %.1f MiB\n", Seconds(t0),
                static_cast<double>(PeakRssKiB()) / 1024.0);
    SetBackgroundCompareListener(nullptr);
    criteria.reset();
    DoneEntryChangeNotifierLock();
    DoneCompareLocks();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return RunBenchMain("bench_foldercompare", [&] { return Run(ParseOptions(argc, argv)); });
}
