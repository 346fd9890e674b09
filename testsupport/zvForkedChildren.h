// Runs the same work in several forked processes at once, for tests of files
// that more than one process writes.
#pragma once

#include <cerrno>
#include <exception>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Forks count children that start together (after all are forked) and run
// body(child index); waits for them all. True when every child returned
// without an exception. Children end with _exit, so nothing of the parent's
// is run or freed twice.
inline bool RunInForkedChildren(int count, const std::function<void(int)>& body) {
    int gate[2];
    if (::pipe(gate) != 0) return false;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            int status = 0;
            try {
                body(i);
            } catch (const std::exception&) {
                status = 1;
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        if (pid > 0) children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]); // opens the gate: every child's read ends
    bool ok = int(children.size()) == count;
    for (pid_t pid : children) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}
