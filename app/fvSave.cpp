#include "fvSave.h"

#include "zvAtomicFile.h"
#include "zvMemoryStream.h"

#include <sys/stat.h>

#include <string>

namespace {

mode_t NewFileMode() {
    return 0666 & ~ProcessUmask();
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
