// FTP folder listings: one line in, one record out, or the line is refused.
// Three readers: the LIST line (EPLF, UNIX long listings in several
// languages, MS-DOS/IIS, quoted-name columns, VMS), MVS data-set and member
// lists, and MLSD fact lines. Dates are local to the server: no time-zone
// change is made; 0 stands for no date. The parsers are pure: the moment
// that dates without a year are read against is passed in.
#pragma once

#include "zvTime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TFtpParse {
    // For a UNIX link line this still holds " -> " and the target.
    std::string Name;
    bool TryCwd = false;  // can be entered as a folder
    bool TryRetr = false; // can be retrieved as a file; both: a link
    int64_t Size = -1;
    TDateTime ModTime = 0;
    std::string Id; // EPLF identifier fact

    void Reset() { *this = TFtpParse{}; }
};

// The moment listings without a year are read against: the local time plus
// the zone's bias (so about UTC), as a date-time value.
TDateTime ListingNow();

// True when the line is an entry.
bool ParseListLine(TFtpParse& fp, std::string_view line, TDateTime now);
bool ParseMLSTLine(TFtpParse& fp, std::string_view line);
// "YYYYMMDDHHMMSS" (MLSD modify facts, MDTM replies), anything after
// ignored, no time-zone change; the zero time when it does not read.
FILETIME ParseMachineTime(std::string_view text);

// One MVS listing: the header line decides how the following lines read.
class TMVSParser {
public:
    explicit TMVSParser(int32_t currentYear) : currentYear_(currentYear) {}
    // 0 no header seen, 1 data sets, 2 members with statistics, 3 load-module members.
    uint8_t Mode = 0;
    // Header lines return false and set the mode.
    bool ParseLine(std::string_view line, TFtpParse& fp);
    // Raises EConvertError on non-numeric parts or an impossible date.
    TDateTime ParseDate(const std::string& text) const;

private:
    int32_t currentYear_;
};

// The entry a parsed line stands for. Link lines ("name -> target") are
// split when splitLink is set. False for names that must never become an
// entry: empty, ".", "..", or holding "/" or NUL (also after the split).
bool TakeListedName(const TFtpParse& fp, bool splitLink, std::string& name, std::string& target);
