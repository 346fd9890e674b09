// libFuzzer target for the FTP listing readers: any bytes as a listing line
// are an entry or refused; only the MVS date may raise its conversion error.
#include "ftp_parse.h"
#include "zvUtils.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // A fixed moment keeps runs repeatable.
    constexpr TDateTime Now = 46188.5;
    TFtpParse fp;
    std::string name, target;
    if (ParseListLine(fp, line, Now)) (void)TakeListedName(fp, true, name, target);
    if (ParseMLSTLine(fp, line)) (void)TakeListedName(fp, false, name, target);
    // Header first, then the line in each mode.
    for (uint8_t mode = 1; mode <= 3; ++mode) {
        TMVSParser mvs(2026);
        mvs.Mode = mode;
        try {
            (void)mvs.ParseLine(line, fp);
        } catch (const EConvertError&) {
        }
    }
    TMVSParser header(2026);
    (void)header.ParseLine(line, fp);
    return 0;
}
