#include "zv2Run.h"

Zv2Result RunZv2(const std::vector<std::string>& args, const std::filesystem::path& home,
                 const std::vector<std::string>& extraEnv, int asUser) {
    TProgramRunOptions options;
    options.extraEnv = extraEnv;
    options.asUser = asUser;
    return RunProgram(ZV2_BINARY, args, home, options);
}
