/*
 * Starts the zv2 binary through RunProgram and gives the tests two helpers, one to read whole
 * files and one to write them with a chosen time.
 */
#include "zv2Run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>

Zv2Result RunZv2(const std::vector<std::string>& args, const std::filesystem::path& home,
                 const std::vector<std::string>& extraEnv, int asUser) {
    TProgramRunOptions options;
    options.extraEnv = extraEnv;
    options.asUser = asUser;
    return RunProgram(ZV2_BINARY, args, home, options);
}

std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::filesystem::path& p, const std::string& text, int64_t seconds) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    // Access and modification time are set together, after the stream has closed, as writing would
    // change them again.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}
