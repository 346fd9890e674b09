// A program of the suite started as a real process, with no display and no
// standard input, and waited for. Shared by the test suites of every layer.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct TProgramResult {
    int exitCode = -1; // -1: not started, or ended by a signal
    std::string err;   // what it wrote to standard error
};

struct TProgramRunOptions {
    // "NAME=value" lines added to the few the run gets.
    std::vector<std::string> extraEnv;
    // Run as that user id (the tests run as root; a file only root can read is
    // then unreadable for the program).
    int asUser = -1;
    // Largest file the program may write, in bytes (-1: no limit): a write
    // beyond it fails with EFBIG, as on a full disk.
    long fileSizeLimit = -1;
};

// Starts the program; home: HOME and the settings folder (home/config) of the
// run, and where its standard error is kept. -1 when it could not start.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& home, const TProgramRunOptions& options = {}) {
    const std::filesystem::path errFile = home / "stderr.txt";
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "TZ"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvs = {program};
    argvs.insert(argvs.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvs)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (options.asUser >= 0 || options.fileSizeLimit >= 0) {
        pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(in, 0);
            dup2(err, 2);
            if (options.fileSizeLimit >= 0) {
                // Ignored, the signal leaves the failing write to report EFBIG.
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(97);
            }
            if (options.asUser >= 0 && (setgid(options.asUser) != 0 || setuid(options.asUser) != 0))
                _exit(99);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(98);
        }
        return pid;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&fa);
    return spawned ? pid : -1;
}

// Waits for a program StartProgram started.
inline TProgramResult FinishProgram(pid_t pid, const std::filesystem::path& home) {
    TProgramResult r;
    if (pid < 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(home / "stderr.txt");
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

inline TProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& home, const TProgramRunOptions& options = {}) {
    return FinishProgram(StartProgram(program, args, home, options), home);
}

// Runs a shell command line; its standard output (standard error is dropped),
// and its exit code in code (-1 when it could not run or was ended by a signal).
inline std::string RunCapture(const std::string& command, int& code) {
    std::string out;
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) {
        code = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = ::pclose(p);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}
