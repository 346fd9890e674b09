// Test tool: "slow_copy copy|move FROM TO" starts copying (or moving) FROM
// to TO; once the copy is under way it writes "copying" to standard output
// and waits there until a signal ends it.
#include "zvFileAPI.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    // As a program started from a terminal: both signals at their default.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    auto waitForSignal = [](int, int64_t, int64_t) {
        std::fputs("copying\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
        return true;
    };
    try {
        if (std::strcmp(argv[1], "move") == 0)
            LongMoveFileWithProgress(argv[2], argv[3], waitForSignal);
        else
            LongCopyFileWithProgress(argv[2], argv[3], waitForSignal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
