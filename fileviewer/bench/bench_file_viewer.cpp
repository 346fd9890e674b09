// Opens generated pairs of large files in the text comparison window
// (offscreen) and times each from the start of its process until the window
// reports its result, with the peak memory of the process, beside `diff -u`
// on the same files. Each measured run is a process of its own, so start-up
// counts and peak memory is that run's alone.
//
// The window and diff -u run in turn, --runs times each; the table gives the
// best and the worst time of each and the load average before and after.
//
//   bench_file_viewer [--lines N] [--runs N] [--dir D]   all cases, a table
//   bench_file_viewer --window A B       one window run: a line when the result
//                                        shows, then the slowest repaint in ms
#include "entFactory.h"
#include "frmFileViewer.h"
#include "fvRowWidgets.h"
#include "ruleManager.h"
#include "zvDispatcher.h"
#include "zvBenchRun.h"
#include "zvPrefs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Pages read after the load to find the slowest repaint.
constexpr int PagesToRepaint = 200;

void WriteLines(const std::filesystem::path& file, int lines, const std::string& prefix, double changed,
                uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> pick(0.0, 1.0);
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < lines; ++i)
        out << (changed > 0 && pick(random) < changed ? "changed " : prefix) << "line " << i
            << " of the generated text\n";
}

int RunWindow(int argc, char** argv, const std::string& left, const std::string& right) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MarkMainThread();
    QObject receiver;
    SetMainThreadWakeup([&receiver] {
        QMetaObject::invokeMethod(&receiver, [] { ProcessMainThreadQueue(); }, Qt::QueuedConnection);
    });
    CreateEntryFactory();
    Preferences.SetDefaults();
    Preferences.SaveState = false;

    bool reported = false;
    struct TOwner : IViewerOwner {
        bool& reported;
        explicit TOwner(bool& r) : reported(r) {}
        TViewerWindow OwnerWindow() override { return nullptr; }
        intptr_t ViewerMessage(int32_t message, uintptr_t, intptr_t) override {
            if (message == MsgComparisonResult) reported = true;
            return 0;
        }
    } owner(reported);
    TFileViewerForm viewer(left, right, &owner);
    viewer.resize(1000, 700);
    viewer.show();
    // Waits for events as the program's own loop does, leaving the processor
    // to the loaders and the aligner.
    while (viewer.IsComparing())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    // The parent's clock stops at this line; it started before this process did.
    std::printf("%s\n", reported ? "reported" : "no-result");
    std::fflush(stdout);

    double slowest = 0;
    TRowList* list = viewer.List(1);
    for (int page = 0; page < PagesToRepaint; ++page) {
        list->SetTopItem(list->TopItem() + list->VisibleRows());
        QElapsedTimer paint;
        paint.start();
        list->viewport()->repaint();
        viewer.List(2)->viewport()->repaint();
        slowest = std::max(slowest, static_cast<double>(paint.nsecsElapsed()) / 1e6);
    }
    std::printf("%.2f\n", slowest);
    SetMainThreadWakeup({});
    FreeEntryFactory();
    return 0;
}

void PrintLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) > 0) std::printf("load average %s: %.2f, %.2f, %.2f\n", when, load[0], load[1], load[2]);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--window") return RunWindow(argc, argv, argv[2], argv[3]);
    int lines = 1000000, runs = 3;
    std::filesystem::path parent = std::filesystem::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--lines")
            lines = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--dir")
            parent = argv[i + 1];
    }

    // A folder of its own, so the clean-up never takes files it did not make.
    const auto dir = MakeBenchFolder(parent, "zv-bench-viewer");
    struct TCase {
        const char* name;
        double changed;
        bool unrelated;
        double limit; // allowed ratio to diff -u, time and memory
    } cases[] = {
        {"0.01% changed", 0.0001, false, 1.25},
        {"10% changed", 0.10, false, 1.25},
        {"no line in common", 0, true, 2.0},
    };
    const std::string self = BenchSelf();
    PrintLoad("before");
    std::printf("%d runs each, window and diff -u in turn; times best / worst, memory of the largest run\n", runs);
    std::printf("%-18s %15s %15s %10s %10s %8s %8s %11s\n", "pair", "window s", "diff s", "window MB", "diff MB",
                "time x", "mem x", "repaint ms");
    bool withinGoal = true;
    for (const TCase& c : cases) {
        const auto left = dir / "left.txt", right = dir / "right.txt";
        WriteLines(left, lines, "", 0, 1);
        WriteLines(right, lines, c.unrelated ? "other " : "", c.changed, 2);
        double windowBest = -1, windowWorst = -1, diffBest = -1, diffWorst = -1, repaint = 0;
        long windowKb = 0, diffKb = 0;
        bool failed = false;
        for (int r = 0; r < runs; ++r) {
            TBenchSpawn diffRun;
            diffRun.Arguments = {"diff", "-u", left.string(), right.string()};
            diffRun.OutputFile = (dir / "diff.out").string();
            const TBenchRun diff = RunBenchProcess(diffRun);
            TBenchSpawn windowRun;
            windowRun.Arguments = {self, "--window", left.string(), right.string()};
            windowRun.ReadOutput = true;
            const TBenchRun window = RunBenchProcess(windowRun);
            // From the process start until the window showed its result.
            const double seconds = window.FirstLineSeconds;
            const long kb = window.PeakKiB;
            double slowest = -1;
            char result[32] = "";
            std::sscanf(window.Output.c_str(), "%31s %lf", result, &slowest);
            if (seconds < 0 || window.ExitCode != 0 || std::string(result) != "reported") failed = true;
            windowBest = r == 0 ? seconds : std::min(windowBest, seconds);
            windowWorst = std::max(windowWorst, seconds);
            diffBest = r == 0 ? diff.Seconds : std::min(diffBest, diff.Seconds);
            diffWorst = std::max(diffWorst, diff.Seconds);
            windowKb = std::max(windowKb, kb);
            diffKb = std::max(diffKb, diff.PeakKiB);
            repaint = std::max(repaint, slowest);
        }
        const double timeRatio = diffBest > 0 ? windowBest / diffBest : 0;
        const double memRatio = diffKb > 0 ? static_cast<double>(windowKb) / static_cast<double>(diffKb) : 0;
        if (failed || timeRatio > c.limit || memRatio > c.limit) withinGoal = false;
        std::printf("%-18s %7.2f/%7.2f %7.2f/%7.2f %10.1f %10.1f %8.2f %8.2f %11.2f%s\n", c.name, windowBest,
                    windowWorst, diffBest, diffWorst, static_cast<double>(windowKb) / 1024.0,
                    static_cast<double>(diffKb) / 1024.0, timeRatio, memRatio, repaint,
                    failed ? "  (no result reported)" : "");
        std::fflush(stdout);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    PrintLoad("after");
    std::printf("%s\n", withinGoal ? "within the goal" : "outside the goal");
    return 0;
}
