// The processes this process started and has not reaped: running ones and
// zombies. Shared by the test suites of every layer.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <vector>

struct TChildProcess {
    pid_t pid = 0;
    char state = '?';    // 'Z' a zombie
    std::string program; // its first argument; empty for a zombie
};

inline std::vector<TChildProcess> ChildProcesses() {
    std::vector<TChildProcess> children;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid; list >> pid;) {
            TChildProcess child;
            child.pid = pid;
            const std::string proc = "/proc/" + std::to_string(pid);
            std::ifstream statFile(proc + "/stat");
            const std::string stat((std::istreambuf_iterator<char>(statFile)), {});
            const size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size()) child.state = stat[close + 2];
            std::ifstream cmdline(proc + "/cmdline");
            std::getline(cmdline, child.program, '\0');
            children.push_back(child);
        }
    }
    return children;
}
