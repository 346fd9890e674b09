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
#include <unistd.h>
#include <vector>

extern char** environ;

struct TBenchRun {
    double Seconds = 0;
    double CpuSeconds = 0; // user and system time of the process and its children
    long PeakKiB = 0;
    int ExitCode = -1;
    // With ReadOutput: seconds from the start until the first line came
    // (-1 when none came), and what the command wrote.
    double FirstLineSeconds = -1;
    std::string Output;
};

// How a command runs. Output goes to OutputFile, or nowhere when empty; with
// ReadOutput it comes back through a pipe instead, and the time of its first
// line is taken: a program that prints when it shows its result is timed
// from its own start to that moment.
struct TBenchSpawn {
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment; // NAME=VALUE, added or in place of the inherited one
    std::string OutputFile;
    std::string Folder; // its working folder, when not this one's
    bool DiscardErrors = false;
    bool ReadOutput = false;
};

// The system's `time`, where installed: the peak memory the system counts
// for a process started from this one is at least this one's own (a spawned
// process shares its memory until it runs its program), so the command runs
// under `time`, which starts it from a process of its own size.
inline const char* BenchTimeProgram() {
    static const char* const program = ::access("/usr/bin/time", X_OK) == 0 ? "/usr/bin/time" : nullptr;
    return program;
}

inline TBenchRun RunBenchProcess(const TBenchSpawn& spawn) {
    std::vector<std::string> arguments;
    std::string memoryFile;
    if (const char* time = BenchTimeProgram()) {
        char name[] = "/tmp/zv-bench-rss-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
            memoryFile = name;
            arguments = {time, "-q", "-f", "%M", "-o", memoryFile, "--"};
        }
    }
    arguments.insert(arguments.end(), spawn.Arguments.begin(), spawn.Arguments.end());
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText(spawn.Environment);
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : spawn.Environment)
            replaced = replaced || x.compare(0, key.size(), key) == 0;
        if (!replaced) envText.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (spawn.ReadOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spawn.ReadOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, spawn.OutputFile.empty() ? "/dev/null" : spawn.OutputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (spawn.DiscardErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!spawn.Folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, spawn.Folder.c_str());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (rc != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + spawn.Arguments[0] + ": " + std::strerror(rc));
    }
    TBenchRun run;
    if (spawn.ReadOutput) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (run.FirstLineSeconds < 0 && std::memchr(buffer, '\n', static_cast<size_t>(n)))
                run.FirstLineSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            run.Output.append(buffer, static_cast<size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) throw std::runtime_error("wait failed");
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.PeakKiB = usage.ru_maxrss;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!memoryFile.empty()) {
        // The command's own peak, as `time` saw it; its last line.
        if (FILE* f = std::fopen(memoryFile.c_str(), "r")) {
            long kib = 0;
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "%ld", &kib) == 1 && kib > 0) run.PeakKiB = kib;
            std::fclose(f);
        }
        ::unlink(memoryFile.c_str());
    }
    return run;
}

// Runs the command with its standard output (and with discardErrors its
// standard error) thrown away; throws when it cannot start.
inline TBenchRun RunBenchCommand(const std::vector<std::string>& arguments, bool discardErrors = false) {
    TBenchSpawn spawn;
    spawn.Arguments = arguments;
    spawn.DiscardErrors = discardErrors;
    return RunBenchProcess(spawn);
}

// The program's own file, for benchmarks that time their work in a process
// of its own, started as the user starts the program.
inline std::string BenchSelf() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The load averages, "1.00 2.00 3.00", or "unknown".
inline std::string BenchLoad() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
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
// best of N counts), --dir FOLDER (where its files go), --keep (its files
// stay) and --zv2 PATH.
struct TBenchProcessOptions {
    int runs = 3;
    std::string dir;
    bool keep = false;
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
        else if (std::string(argv[i]) == "--keep")
            keep = true;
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

// The benchmark's folder, removed with all it holds when the run ends unless
// it is to be kept.
struct TBenchFolderCleanup {
    std::filesystem::path Path;
    bool Keep = false;
    ~TBenchFolderCleanup() {
        std::error_code ec;
        if (!Keep) std::filesystem::remove_all(Path, ec);
    }
};
