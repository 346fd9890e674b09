#include "fvSave.h"

#include "zvAtomicFile.h"
#include "zvMemoryStream.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace {

mode_t NewFileMode() {
    // Read, not set and put back: the umask is the whole process's, and other
    // threads create files at any moment. Without the line, owner only.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 0600;
}

} // namespace

void SaveSideToFile(TFileComparison& comparison, int32_t side, const std::string& target) {
    // The whole text is built before anything is written, so a side that
    // cannot be had in full never touches the file.
    TMemoryStream text;
    const size_t slash = target.rfind('/');
    comparison.SaveSide(side, text, slash == std::string::npos ? target : target.substr(slash + 1));
    WriteFileAtomically(target, text.Bytes(), NewFileMode());
}
