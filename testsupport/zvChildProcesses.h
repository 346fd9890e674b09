// The processes this process started and has not reaped: running ones and
// zombies. Shared by the test suites of every layer.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/types.h>
#include <vector>

inline std::vector<pid_t> ChildPids() {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid; list >> pid;)
            children.push_back(pid);
    }
    std::sort(children.begin(), children.end());
    return children;
}

// Children there now that were not among before (a ChildPids of earlier):
// what a start in between left to be reaped.
inline std::vector<pid_t> NewChildPids(const std::vector<pid_t>& before) {
    std::vector<pid_t> added;
    for (pid_t pid : ChildPids())
        if (!std::binary_search(before.begin(), before.end(), pid)) added.push_back(pid);
    return added;
}
