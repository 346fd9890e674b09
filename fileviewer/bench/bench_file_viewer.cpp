// Opens generated pairs of large files in the text comparison window
// (offscreen) and times each until the window reports its result, with the
// peak memory of the process, beside `diff -u` on the same files. Each
// measured run is a process of its own, so peak memory is that run's alone.
//
//   bench_file_viewer [--lines N]       all cases, a table
//   bench_file_viewer --window A B       one window run: "seconds kb slowest-repaint-ms"
#include "entFactory.h"
#include "frmFileViewer.h"
#include "fvRowWidgets.h"
#include "ruleManager.h"
#include "zvDispatcher.h"
#include "zvPrefs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Pages read after the load to find the slowest repaint.
constexpr int PagesToRepaint = 200;

struct TRun {
    double Seconds = -1;
    long PeakKb = 0;
    std::string Output;
};

// Runs argv with standard output to a file; its time and peak memory.
TRun Measure(const std::vector<std::string>& args, const std::string& outputFile) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    TRun run;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.PeakKb = usage.ru_maxrss;
    std::ifstream in(outputFile);
    std::getline(in, run.Output);
    return run;
}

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

    QElapsedTimer timer;
    timer.start();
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
    while (viewer.IsComparing())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;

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
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %ld %.2f %s\n", seconds, usage.ru_maxrss, slowest, reported ? "reported" : "no-result");
    SetMainThreadWakeup({});
    FreeEntryFactory();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--window") return RunWindow(argc, argv, argv[2], argv[3]);
    int lines = 1000000;
    if (argc == 3 && std::string(argv[1]) == "--lines") lines = std::max(1, std::atoi(argv[2]));

    const auto dir = std::filesystem::temp_directory_path() / ("zv-bench-viewer-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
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
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("%-20s %10s %10s %10s %10s %8s %8s %12s\n", "pair", "window s", "diff s", "window MB", "diff MB",
                "time x", "mem x", "repaint ms");
    bool withinGoal = true;
    for (const TCase& c : cases) {
        const auto left = dir / "left.txt", right = dir / "right.txt";
        WriteLines(left, lines, "", 0, 1);
        WriteLines(right, lines, c.unrelated ? "other " : "", c.changed, 2);
        const TRun diff = Measure({"diff", "-u", left.string(), right.string()}, (dir / "diff.out").string());
        const TRun window = Measure({self, "--window", left.string(), right.string()}, (dir / "window.out").string());
        double seconds = -1, repaint = -1;
        long kb = 0;
        std::sscanf(window.Output.c_str(), "%lf %ld %lf", &seconds, &kb, &repaint);
        const double timeRatio = diff.Seconds > 0 ? seconds / diff.Seconds : 0;
        const double memRatio = diff.PeakKb > 0 ? static_cast<double>(kb) / static_cast<double>(diff.PeakKb) : 0;
        if (seconds < 0 || timeRatio > c.limit || memRatio > c.limit) withinGoal = false;
        std::printf("%-20s %10.2f %10.2f %10.1f %10.1f %8.2f %8.2f %12.2f\n", c.name, seconds, diff.Seconds,
                    static_cast<double>(kb) / 1024.0, static_cast<double>(diff.PeakKb) / 1024.0, timeRatio, memRatio,
                    repaint);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::printf("%s\n", withinGoal ? "within the goal" : "outside the goal");
    return 0;
}
