// Opens the comparison of two generated trees in the folder window
// (offscreen, the session's Expand on) and times it from the start of its
// process until every row is shown, with the peak memory of the process, beside `rsync -an
// --itemize-changes` on the same trees and the same load run as a silent
// script (`zv2 /silent @script`: load, expand all). Each measured run is a
// process of its own, so peak memory is that run's alone. Then every page
// of the listing is painted and the slowest repaint printed.
//
//   bench_folder_window [--files N] [--runs N] [--zv2 PROGRAM]   the table
//   bench_folder_window --window LEFT RIGHT ROWS    one window run: "shown ROWS" when every
//                                                   row shows, then the slowest repaint in ms
#include "entFactory.h"
#include "entNotifier.h"
#include "frmMain.h"
#include "sesCompare.h"
#include "sesCurrent.h"
#include "uiDblListBox.h"
#include "zvCmdLine.h"
#include "zvDispatcher.h"
#include "zvPrefs.h"
#include "zvBenchRun.h"
#include "zvSettings.h"

#include <QApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef ZV2_BINARY
#define ZV2_BINARY "zv2"
#endif

namespace {

namespace fs = std::filesystem;

void WriteOne(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Trees of `files` files in folders of 100: every hundredth file differs in
// size, every hundredth (another one) is on one side only, alternating sides.
// Returns the rows the expanded comparison shows: folders and the union of files.
int64_t WriteTrees(const fs::path& left, const fs::path& right, int64_t files) {
    int64_t rows = 0;
    for (int64_t i = 0; i < files; ++i) {
        // Appended: gcc 12 warns wrongly about a literal joined to a new string.
        const fs::path sub = std::string("d").append(std::to_string(i / 100));
        if (i % 100 == 0) {
            fs::create_directories(left / sub);
            fs::create_directories(right / sub);
            ++rows;
        }
        const std::string name = std::string("f").append(std::to_string(i)).append(".txt");
        const std::string text = "file " + std::to_string(i) + "\n";
        const bool leftOnly = i % 200 == 17, rightOnly = i % 200 == 117;
        if (!rightOnly) WriteOne(left / sub / name, text);
        if (!leftOnly) WriteOne(right / sub / name, i % 100 == 3 ? text + "more\n" : text);
        ++rows;
    }
    return rows;
}

// Runs the Qt loop and the main-thread queue until pred holds.
template <class F> bool PumpUntil(F pred, int seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        ProcessMainThreadQueue();
        WaitForMainThreadWork(2);
    }
    return true;
}

int RunWindow(int argc, char** argv, const std::string& left, const std::string& right, int64_t rows) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MarkMainThread();
    InitCompareLocks();
    InitEntryChangeNotifierLock();
    const fs::path config = fs::temp_directory_path() / ("zv-bench-window-" + std::to_string(getpid()));
    fs::create_directories(config);
    InitGlobalSettings(1, (config / "ZV2.ini").string());
    Preferences.SetDefaults();
    Preferences.Tips = {false, false, false, false};
    CreateEntryFactory();
    auto manager = std::make_unique<TSessionManager>(true);
    manager->FileName = (config / "Sessions.xml").string();
    GlobalSessionManager = manager.get();
    CreateCurrentSession();
    // The default session's Expand: every load of the window expands.
    CurrentSession->SetExpandOnLoad(true);
    CurrentSession->SaveAsDefault();
    LeftArgument = left;
    RightArgument = right;

    int64_t shown = 0;
    bool loaded = false;
    double slowest = 0;
    {
        TDirectoryViewerForm form;
        form.resize(1000, 700);
        form.show();
        TDblListBox* listing = form.Listing;
        loaded = PumpUntil(
            [&] {
                shown = listing->GetItemCount();
                return CurrentSession->Root && CurrentSession->Root->Built.load() &&
                       CurrentSession->Operations->GetCount() == 0 && shown >= rows;
            },
            600);
        QApplication::processEvents();
        // The parent's clock stops at this line; it started before this process did.
        std::printf("%s %lld\n", loaded ? "shown" : "incomplete", static_cast<long long>(shown));
        std::fflush(stdout);

        const int32_t page = std::max(1, listing->GetClientHeight() / std::max(1, listing->GetRowHeight()));
        for (int32_t top = 0; top < listing->GetItemCount(); top += page) {
            listing->SetTopIndex(top);
            QElapsedTimer paint;
            paint.start();
            listing->viewport()->repaint();
            slowest = std::max(slowest, static_cast<double>(paint.nsecsElapsed()) / 1e6);
        }
        std::printf("%.2f\n", slowest);
        std::fflush(stdout);
        form.close();
    }
    FreeCurrentSession();
    GlobalSessionManager = nullptr;
    manager.reset();
    if (TEntryFactory* factory = TEntryFactory::Instance()) factory->CloseAllRoots();
    FreeEntryFactory();
    if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
    ProcessMainThreadQueue();
    FreeGlobalSettings();
    std::error_code ec;
    fs::remove_all(config, ec);
    return loaded ? 0 : 1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--window")
        return RunWindow(argc, argv, argv[2], argv[3], std::atoll(argv[4]));
    int64_t files = 200000;
    int runs = 3;
    std::string zv2 = ZV2_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::max<int64_t>(100, std::atoll(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--zv2" && i + 1 < argc)
            zv2 = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--files N] [--runs N] [--zv2 PROGRAM]\n", argv[0]);
            return 2;
        }
    }

    const fs::path dir = fs::temp_directory_path() / ("zv-bench-folder-window-" + std::to_string(getpid()));
    fs::create_directories(dir);
    int rc = 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        const fs::path left = dir / "L", right = dir / "R";
        std::printf("two trees of %lld files each (1%% changed, 1%% on one side), %ld cores\n",
                    static_cast<long long>(files), ::sysconf(_SC_NPROCESSORS_ONLN));
        const int64_t rows = WriteTrees(left, right, files);
        const fs::path scriptFile = dir / "load.zvs";
        WriteOne(scriptFile, "load \"" + left.string() + "\" \"" + right.string() + "\"\nexpand all\n");
        const fs::path config = dir / "config";
        fs::create_directories(config);
        const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string(), "QT_QPA_PLATFORM=offscreen"};
        const std::string self = BenchSelf();
        double load[3] = {0, 0, 0};
        if (::getloadavg(load, 3) > 0) std::printf("(load average %.2f, %.2f, %.2f)\n", load[0], load[1], load[2]);

        std::vector<double> rsyncS, windowS, scriptS, repaint;
        std::vector<double> windowKb, scriptKb;
        int64_t shown = 0;
        bool complete = true;
        // Each tool in turn, so a change of load touches all alike.
        for (int r = 0; r < runs; ++r) {
            const TBenchRun rs =
                RunBenchCommand({"rsync", "-an", "--itemize-changes", left.string() + "/", right.string() + "/"});
            rsyncS.push_back(rs.Seconds);
            TBenchSpawn window;
            window.Arguments = {self, "--window", left.string(), right.string(), std::to_string(rows)};
            window.Environment = env;
            window.ReadOutput = true;
            const TBenchRun w = RunBenchProcess(window);
            double ms = 0;
            long long n = 0;
            char state[32] = "";
            std::sscanf(w.Output.c_str(), "%31s %lld %lf", state, &n, &ms);
            if (w.ExitCode != 0 || w.FirstLineSeconds < 0) complete = false;
            // From the process start until every row showed.
            windowS.push_back(w.FirstLineSeconds);
            windowKb.push_back(static_cast<double>(w.PeakKiB));
            repaint.push_back(ms);
            shown = n;
            TBenchSpawn script;
            script.Arguments = {zv2, "/silent", "@" + scriptFile.string()};
            script.Environment = env;
            const TBenchRun z = RunBenchProcess(script);
            if (z.ExitCode != 0) std::printf("  zv2 /silent exited with %d\n", z.ExitCode);
            scriptS.push_back(z.Seconds);
            scriptKb.push_back(static_cast<double>(z.PeakKiB));
        }
        const double rsyncT = Median(rsyncS), windowT = Median(windowS), scriptT = Median(scriptS);
        const double windowM = Median(windowKb) / 1024.0, scriptM = Median(scriptKb) / 1024.0;
        std::printf("%-46s %10s %10s\n", "median of runs", "seconds", "peak MB");
        std::printf("%-46s %10.2f %10s\n", "rsync -an --itemize-changes", rsyncT, "");
        std::printf("%-46s %10.2f %10.1f\n", "folder window, Expand on, every row shown", windowT, windowM);
        std::printf("%-46s %10.2f %10.1f\n", "zv2 /silent @script (load, expand all)", scriptT, scriptM);
        std::printf("rows shown %lld of %lld%s\n", static_cast<long long>(shown), static_cast<long long>(rows),
                    complete ? "" : " (incomplete)");
        const double timeRatio = rsyncT > 0 ? windowT / rsyncT : 0;
        const double memRatio = scriptM > 0 ? windowM / scriptM : 0;
        std::printf("time %.2f x rsync (goal 1.5), memory %.2f x the silent script (goal 1.2)\n", timeRatio,
                    memRatio);
        std::printf("slowest repaint while paging through every row: %.2f ms\n", Median(repaint));
        std::printf("%s\n", complete && timeRatio <= 1.5 && memRatio <= 1.2 ? "within the goal" : "outside the goal");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_folder_window: %s\n", e.what());
        rc = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
