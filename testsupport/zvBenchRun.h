// One command of a benchmark run as a process of its own, timed, with its
// peak resident memory. Shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

struct TBenchRun {
    double Seconds = 0;
    double CpuSeconds = 0; // user and system time of the process and its children
    long PeakKiB = 0;
    int ExitCode = -1;
};

// Runs the command with its standard output (and with discardErrors its
// standard error) thrown away; throws when it cannot start.
inline TBenchRun RunBenchCommand(const std::vector<std::string>& arguments, bool discardErrors = false) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (discardErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(rc));
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) throw std::runtime_error("wait failed");
    TBenchRun run;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.PeakKiB = usage.ru_maxrss;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Runs each command `runs` times, alternating, keeps each one's best time and
// prints the figures side by side.
inline std::vector<TBenchRun> RunBenchBestOf(const std::vector<std::vector<std::string>>& commands,
                                             const char* const* names, int runs) {
    std::vector<TBenchRun> best(commands.size());
    for (int r = 0; r < runs; ++r)
        for (size_t c = 0; c < commands.size(); ++c) {
            const TBenchRun run = RunBenchCommand(commands[c]);
            if (r == 0 || run.Seconds < best[c].Seconds) best[c] = run;
        }
    for (size_t c = 0; c < commands.size(); ++c)
        std::printf("  %-26s %8.2f s  peak resident %7.1f MiB  exit %d\n", names[c], best[c].Seconds,
                    best[c].PeakKiB / 1024.0, best[c].ExitCode);
    return best;
}

// A benchmark's main: each figure shows as soon as it is measured, also
// through a pipe; a failure ends it with its reason and exit code 1.
template <class Body> int RunBenchMain(const char* name, Body body) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

// The value of option flag at argv[i], given as "flag value" (i then moves
// on to the value) or as "flag=value"; nothing when argv[i] is another word.
inline std::optional<std::string> BenchOptionValue(int argc, char** argv, int& i, const std::string& flag) {
    const std::string a = argv[i];
    if (a == flag && i + 1 < argc) return std::string(argv[++i]);
    if (a.rfind(flag + "=", 0) == 0) return a.substr(flag.size() + 1);
    return std::nullopt;
}

// The options of a benchmark that runs zv2 as a whole process: --runs N (the
// best of N counts), --dir FOLDER (where its files go) and --zv2 PATH.
struct TBenchProcessOptions {
    int runs = 3;
    std::string dir;
#ifdef ZV2_BINARY
    std::string zv2 = ZV2_BINARY;
#else
    std::string zv2;
#endif
    // Takes argv[i] when it is one of them (i moves past a separate value).
    bool Take(int argc, char** argv, int& i) {
        if (auto r = BenchOptionValue(argc, argv, i, "--runs"))
            runs = std::max(1, std::atoi(r->c_str()));
        else if (auto d = BenchOptionValue(argc, argv, i, "--dir"))
            dir = *d;
        else if (auto z = BenchOptionValue(argc, argv, i, "--zv2"))
            zv2 = *z;
        else
            return false;
        return true;
    }
};

// A new folder of the benchmark's own inside `parent`: removing it at the end
// never takes a folder the user named, nor anything already in it.
inline std::filesystem::path MakeBenchFolder(const std::filesystem::path& parent, const std::string& name) {
    std::filesystem::create_directories(parent);
    std::string pattern = (parent / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + parent.string());
    return pattern;
}
