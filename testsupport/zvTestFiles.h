// Shared by the test suites of every layer: files with a chosen content and
// modification time.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

// Writes the file (making its folders) and sets its modification time to
// seconds since 1970.
inline void WriteTimedFile(const std::filesystem::path& p, const std::string& text, int64_t seconds) {
    std::filesystem::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}
