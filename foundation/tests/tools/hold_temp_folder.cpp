// Test tool: "hold_temp_folder" makes the run's private temporary folder
// (under TMPDIR) with a file and a work folder holding a file in it, writes
// the folder's path to standard output and waits there until a signal ends it.
#include "zvFileAPI.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

int main() {
    // As a program started from a terminal: both signals at their default.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    try {
        const std::string folder = GetTempFolder();
        if (CreateTempFileName("", "ZVC").empty()) return 1;
        std::string work = folder + "work-XXXXXX";
        if (!::mkdtemp(work.data())) return 1;
        std::ofstream(work + "/part") << "part";
        std::printf("%s\n", folder.c_str());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    for (;;)
        ::pause();
}
