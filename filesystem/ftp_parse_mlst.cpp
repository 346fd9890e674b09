// MLSD fact lines ("type=file;size=10;modify=20050101120000; name") and the
// data-set and member lists of MVS servers.
#include "ftp_parse.h"

#include "zvLog.h"
#include "zvUtils.h"

#include <charconv>

namespace {

// Only ASCII letters change, so the result does not depend on the locale and bytes of UTF-8 names
// stay as they are.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// The whole text must be one non-negative decimal number: an empty text, "+5", "12x", "-5" and an
// overflowing value all give false. On false, value may still have been written ("-5" leaves -5),
// so callers must not use it then.
bool ReadInt64(std::string_view s, int64_t& value) {
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && value >= 0;
}

// Reads exactly count digits at from; a text that ends early gives false. Callers ask for at most
// four digits, so the value stays within 9999 and fits 16 bits.
bool ReadFixed(std::string_view s, size_t from, size_t count, uint16_t& value) {
    value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        value = static_cast<uint16_t>(value * 10 + (s[i] - '0'));
    }
    return true;
}

TDateTime MachineTime(std::string_view v) {
    const FILETIME t = ParseMachineTime(v);
    return IsFileTimeZero(t) ? 0 : FileTimeToDateTime(t);
}

// Runs of blanks count as one separator, and leading or trailing ones add no token. Only ' '
// separates; a tab stays inside its token.
std::vector<std::string> SplitBlanks(std::string_view s) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ')
            ++i;
        if (i > start) tokens.emplace_back(s.substr(start, i - start));
    }
    return tokens;
}

bool SameText(const std::string& a, const char* b) {
    return CompareTextIgnoreCase(a, b) == 0;
}

bool TokensAre(const std::vector<std::string>& tokens, std::initializer_list<const char*> words) {
    // The count is compared first, which keeps the index below inside tokens.
    if (tokens.size() != words.size()) return false;
    size_t i = 0;
    for (const char* w : words)
        if (!SameText(tokens[i++], w)) return false;
    return true;
}

} // namespace

FILETIME ParseMachineTime(std::string_view v) {
    SYSTEMTIME st;
    FILETIME t;
    // "20050101120000" reads as 2005, 01, 01, 12, 00, 00. Fewer than 14 digits fail; a fraction
    // such as ".123" after them is not looked at.
    if (!ReadFixed(v, 0, 4, st.wYear) || !ReadFixed(v, 4, 2, st.wMonth) || !ReadFixed(v, 6, 2, st.wDay) ||
        !ReadFixed(v, 8, 2, st.wHour) || !ReadFixed(v, 10, 2, st.wMinute) ||
        !ReadFixed(v, 12, 2, st.wSecond) || !SystemTimeToFileTime(st, t))
        return FILETIME{};
    return t;
}

bool ParseMLSTLine(TFtpParse& fp, std::string_view line) {
    fp.Reset();
    // The first blank ends the facts, so the name may itself hold blanks and keeps them all.
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    fp.Name = std::string(line.substr(blank + 1));
    std::string type;
    std::string_view facts = line.substr(0, blank);
    while (!facts.empty()) {
        const size_t semi = facts.find(';');
        const std::string_view fact = facts.substr(0, semi);
        // After the last ';' the rest is empty and the loop ends, so a closing semicolon makes no
        // extra fact.
        facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
        const size_t eq = fact.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name = Lower(fact.substr(0, eq));
        const std::string_view value = fact.substr(eq + 1);
        if (name == "size") {
            int64_t size = -1;
            // A local takes the number because a failed read can leave a partial value in it; a
            // bad size then stays -1, unknown.
            fp.Size = ReadInt64(value, size) ? size : -1;
        } else if (name == "modify") {
            fp.ModTime = MachineTime(value);
        } else if (name == "type") {
            type = Lower(value);
        }
    }
    // These two stand for the listed folder itself and its parent, not for something inside it.
    // Another or absent type still makes an entry, with neither TryRetr nor TryCwd set.
    if (type == "cdir" || type == "pdir") return false;
    fp.TryRetr = type == "file";
    fp.TryCwd = type == "dir";
    if (fp.TryCwd && fp.Name.find('/') != std::string::npos) return false;
    return true;
}

// Starts in mode 0 and stays there, logging each unknown line, until a header matches; later lines
// are then read by that mode's columns. EConvertError from ParseDate passes through to the caller.
bool TMVSParser::ParseLine(std::string_view line, TFtpParse& fp) {
    fp.Reset();
    const std::vector<std::string> t = SplitBlanks(line);
    if (Mode == 0) {
        if (t.size() == 10 && SameText(t[0], "Volume") && SameText(t[1], "Unit") &&
            (SameText(t[2], "Referred") || SameText(t[2], "Date")) && SameText(t[3], "Ext") &&
            SameText(t[4], "Used") && SameText(t[5], "Recfm") && SameText(t[6], "Lrecl") &&
            SameText(t[7], "BlkSz") && SameText(t[8], "Dsorg") && SameText(t[9], "Dsname"))
            Mode = 1;
        else if (TokensAre(t, {"Name", "VV.MM", "Created", "Changed", "Size", "Init", "Mod", "Id"}))
            Mode = 2;
        else if (t.size() > 3 && SameText(t[0], "Name") && SameText(t[1], "Size") && SameText(t[2], "TTR"))
            Mode = 3;
        else
            LogMessage("Unrecognized MVS list format: " + std::string(line), 0);
        return false;
    }
    if (Mode == 1) {
        // Migrated and tape data sets show no attributes, so only the name is known; they count as
        // files without a date.
        if (t.size() == 2 && SameText(t[0], "Migrated")) {
            fp.Name = t[1];
        } else if (t.size() == 3 && SameText(t[1], "Tape")) {
            fp.Name = t[2];
        } else if ((t.size() == 2 && SameText(t[0], "GDG")) ||
                   (!t.empty() && (SameText(t[0], "VSAM") || SameText(t[0], "PATH"))) ||
                   (t.size() == 4 && SameText(t[2], "VSAM"))) {
            // These catalogue lines are expected and skipped without a log entry, unlike the
            // unknown ones below.
            return false;
        } else if (t.size() == 10) {
            fp.Name = t[9];
            // Partitioned data sets hold members and act as folders; any other organisation is a
            // file. The comparison is case-sensitive.
            fp.TryCwd = t[8] == "PO" || t[8] == "PO-E";
            fp.ModTime = ParseDate(t[2]);
        } else {
            LogMessage("    MVS Item: " + std::string(line), 0);
            return false;
        }
        fp.TryRetr = !fp.TryCwd;
        return true;
    }
    if (t.empty()) return false;
    fp.Name = t[0];
    fp.TryRetr = true;
    if (Mode == 2) {
        // The "Changed" column fills two tokens, date and time, so the time is at index 4 although
        // the header has "Size" there.
        if (t.size() >= 4) fp.ModTime = ParseDate(t[3]);
        if (fp.ModTime != 0 && t.size() >= 5 && t[4].size() == 5 && t[4][2] == ':') {
            int64_t hour = 0, minute = 0;
            // "12:30" adds (12 * 60 + 30) / 1440 = 0.5208 of a day. A time out of range is ignored
            // and the date stays.
            if (ReadInt64(t[4].substr(0, 2), hour) && ReadInt64(t[4].substr(3, 2), minute) && hour < 24 &&
                minute < 60)
                fp.ModTime += (static_cast<double>(hour) * 60 + static_cast<double>(minute)) / 1440.0;
        }
    } else if (Mode == 3 && t.size() >= 2) {
        try {
            // The size is hexadecimal: "000001A0" gives 416. Going through uint32_t keeps
            // "80000000" positive, and more than eight digits count as unknown.
            fp.Size = t[1].size() <= 8 ? static_cast<uint32_t>(HexToInt(t[1])) : -1;
        } catch (const EConvertError&) {
            fp.Size = -1;
        }
    }
    return true;
}

// Takes YYYY/MM/DD, YY/MM/DD or MM/DD/YY. Text that does not have exactly two slashes is no date
// and gives 0 rather than an error.
TDateTime TMVSParser::ParseDate(const std::string& text) const {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.size() != 3) return 0;
    int64_t n[3];
    for (int i = 0; i < 3; ++i)
        if (!ReadInt64(parts[static_cast<size_t>(i)], n[i]) || n[i] > 9999)
            throw EConvertError("'" + text + "' is not a valid date");
    int64_t year, month, day;
    if (parts[0].size() == 4) {
        year = n[0], month = n[1], day = n[2];
    } else {
        // A first number above 12 cannot be a month, so "99/12/31" starts with the year, while
        // "05/12/31" reads as May 12 of year 31.
        if (n[0] > 12)
            year = n[0], month = n[1], day = n[2];
        else
            month = n[0], day = n[1], year = n[2];
        // The hundred years starting fifty years back.
        const int64_t windowStart = currentYear_ - 50;
        // With 2024 as the current year the window starts at 1974: 99 becomes 1999, while 5 first
        // becomes 1905, lies before the window and moves to 2005.
        year += windowStart / 100 * 100;
        if (year < windowStart) year += 100;
    }
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(day);
    FILETIME t;
    if (month > 12 || day > 31 || !SystemTimeToFileTime(st, t))
        throw EConvertError("'" + text + "' is not a valid date");
    return FileTimeToDateTime(t);
}
