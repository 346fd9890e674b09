/*
 * Turns one line of an FTP directory listing into a name, size, date and the hints whether to
 * enter or download the entry. ParseListLine clears the result, picks a format from the first
 * characters and hands the line to one parser: EPLF, Unix, MS-DOS, a quoted fixed-column form or
 * VMS. The parsers walk the line by index with shared helpers that give -1 for a number that does
 * not read, and that -1 travels into the date parts until ListingDateTime turns it into the date
 * 0. No state is kept between lines, and the current time is passed in by the caller.
 * TakeListedName then works on a parsed result, splitting off a link target and checking the name.
 */
#include "ftp_parse.h"

#include "entLocal.h" // IsValidEntryName
#include "zvUtils.h"

#include <array>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

// Past the end reads as NUL, which is neither a blank nor a digit.
char At(std::string_view s, size_t i) {
    return i < s.size() ? s[i] : '\0';
}

bool IsIn(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The delimiter itself is left out. Without a delimiter the rest of the text is taken, and a start
// past the end gives an empty string, so callers may pass an index they have not checked.
std::string CopyUntil(std::string_view s, size_t from, std::string_view delimiters) {
    if (from >= s.size()) return {};
    size_t end = from;
    while (end < s.size() && !IsIn(s[end], delimiters))
        ++end;
    return std::string(s.substr(from, end - from));
}

// Stops after nine digits, so a field never overflows.
constexpr int32_t DecimalDigitLimit = 99'999'999;

// Gives -1 for a start past the end, for a character that is neither digit nor terminator, and for
// a number that is too long. An empty field, where a terminator comes first, gives 0 and not -1.
int32_t GetDecimal(std::string_view s, size_t from, std::string_view terminators) {
    if (from >= s.size()) return -1;
    int32_t value = 0;
    for (size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        if (IsIn(c, terminators)) break;
        // The test runs before the multiplication: 99,999,999 may still take a ninth digit and
        // become 999,999,999, while a tenth digit is refused. Leading zeros do not count towards
        // this.
        if (!IsDigit(c) || value > DecimalDigitLimit) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

int64_t GetDecimal64(std::string_view s, size_t from, std::string_view terminators) {
    const int32_t small = GetDecimal(s, from, terminators);
    // A -1 from the short read means either a bad character or too many digits, so the field is
    // read again with 64 bits. A bad character then fails a second time, but 5000000000 now reads.
    if (small != -1 || from >= s.size()) return small;
    int64_t value = 0;
    for (size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        if (IsIn(c, terminators)) break;
        // Any value let through here can be multiplied by 10 and take a 9 without passing the
        // 64-bit maximum.
        if (!IsDigit(c) || value > (std::numeric_limits<int64_t>::max() - 9) / 10) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// ASCII letters, and the accented capitals both as Latin-1 bytes and as
// UTF-8 pairs (a listing may arrive in either).
std::string LowerToken(std::string_view token) {
    std::string out(token);
    for (size_t i = 0; i < out.size(); ++i) {
        auto b = static_cast<unsigned char>(out[i]);
        if (b >= 'A' && b <= 'Z') {
            // The UTF-8 signs for month and day pass through unchanged: their lead bytes lie above
            // 0xDE and their following bytes below 0xC0, so no branch here touches them.
            out[i] = static_cast<char>(b + 32);
        } else if (b == 0xC3 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(out[i + 1]) <= 0xBF) {
            const auto c = static_cast<unsigned char>(out[i + 1]);
            // In UTF-8 the capitals are C3 80 to C3 9E and their small forms lie 0x20 higher in
            // the second byte, so C3 89 becomes C3 A9. C3 97 is the multiplication sign and has no
            // small form; 0xD7 is the same sign in Latin-1.
            if (c <= 0x9E && c != 0x97) out[i + 1] = static_cast<char>(c + 0x20);
            ++i;
        } else if (b >= 0xC0 && b <= 0xDE && b != 0xD7) {
            out[i] = static_cast<char>(b + 0x20);
        }
    }
    return out;
}

struct TMonthName {
    const char* Name;
    int32_t Month;
};

// Each accented name twice: Latin-1 bytes and UTF-8.
constexpr TMonthName EnglishMonths[] = {{"jan", 1}, {"feb", 2},  {"mar", 3},  {"apr", 4},
                                        {"may", 5}, {"jun", 6},  {"jul", 7},  {"aug", 8},
                                        {"sep", 9}, {"oct", 10}, {"nov", 11}, {"dec", 12}};
constexpr TMonthName SpanishMonths[] = {{"eno", 1},  {"fbro", 2},  {"mzo", 3},   {"ab", 4},
                                        {"may", 5},  {"jun", 6},   {"jul", 7},   {"agto", 8},
                                        {"sbre", 9}, {"obre", 10}, {"nbre", 11}, {"dbre", 12}};
// The literals for December are split before the "c" because a hex escape takes every hex digit
// that follows; unsplit, the "c" would become part of the escape.
constexpr TMonthName FrenchMonths[] = {{"jan", 1},
                                       {"janv", 1},
                                       {"f\xE9v", 2},
                                       {"f\xE9vr", 2},
                                       {"f\xC3\xA9v", 2},
                                       {"f\xC3\xA9vr", 2},
                                       {"mars", 3},
                                       {"avr", 4},
                                       {"mai", 5},
                                       {"juin", 6},
                                       {"juil", 7},
                                       {"ao\xFB", 8},
                                       {"ao\xFBt", 8},
                                       {"ao\xC3\xBB", 8},
                                       {"ao\xC3\xBBt", 8},
                                       {"sep", 9},
                                       {"sept", 9},
                                       {"oct", 10},
                                       {"nov", 11},
                                       {"d\xE9"
                                        "c",
                                        12},
                                       {"d\xC3\xA9"
                                        "c",
                                        12}};
constexpr TMonthName GermanMonths[] = {{"jan", 1},  {"j\xE4n", 1}, {"j\xC3\xA4n", 1}, {"feb", 2}, {"mar", 3},
                                       {"mrz", 3},  {"m\xE4r", 3}, {"m\xC3\xA4r", 3}, {"apr", 4}, {"mai", 5},
                                       {"jun", 6},  {"jul", 7},    {"aug", 8},        {"sep", 9}, {"okt", 10},
                                       {"nov", 11}, {"dez", 12}};
constexpr TMonthName DutchMonths[] = {{"jan", 1}, {"feb", 2},  {"mrt", 3},  {"apr", 4},
                                      {"mei", 5}, {"jun", 6},  {"jul", 7},  {"aug", 8},
                                      {"sep", 9}, {"okt", 10}, {"nov", 11}, {"dec", 12}};

// The whole token must match, and the tables hold small letters only, so the token has to go
// through LowerToken first. Gives -1 when nothing matches.
template <size_t N> int32_t LookupMonth(const TMonthName (&table)[N], const std::string& token) {
    for (const auto& m : table)
        if (token == m.Name) return m.Month;
    return -1;
}

// The signs are tried in the order given and the first one found decides. Everything before it
// must be digits, since no terminator is passed: a 7 before the day sign gives 7, a letter before
// it gives -1, and so does a sign with nothing before it.
int32_t NumberBeforeSign(const std::string& text, std::initializer_list<const char*> signs) {
    for (const char* sign : signs) {
        const size_t at = text.find(sign);
        if (at == std::string::npos) continue;
        if (at == 0) return -1;
        return GetDecimal(std::string_view(text).substr(0, at), 0, "");
    }
    return -1;
}

// The Korean and the Chinese/Japanese signs for month and day, in UTF-8.
constexpr const char* KoreanMonthSign = "\xEC\x9B\x94"; // U+C6D4
constexpr const char* HanMonthSign = "\xE6\x9C\x88";    // U+6708
constexpr const char* KoreanDaySign = "\xEC\x9D\xBC";   // U+C77C
constexpr const char* HanDaySign = "\xE6\x97\xA5";      // U+65E5

// A date token of Chinese, Japanese and Korean listings: up to three numbers
// (year, month, day), each followed by its sign, in UTF-8 or as "?" where the
// listing went through a code page without those signs. Gives how many
// numbers were read; 0 when the token is not of that form.
int ReadCjkDate(const std::string& token, int32_t numbers[3], size_t& firstDigits) {
    static const char* const Signs[] = {"?",
                                        "\xE5\xB9\xB4" /* U+5E74 year */,
                                        "\xEB\x85\x84" /* U+B144 year */,
                                        KoreanMonthSign,
                                        HanMonthSign,
                                        KoreanDaySign,
                                        HanDaySign};
    int count = 0;
    size_t i = 0;
    firstDigits = 0;
    while (i < token.size()) {
        if (count == 3) return 0;
        const size_t start = i;
        while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])))
            ++i;
        // A number has one to four digits, which also keeps std::stoi within range. A token with a
        // letter where a number is due is no date.
        if (i == start || i - start > 4) return 0;
        if (count == 0) firstDigits = i - start;
        numbers[count++] = static_cast<int32_t>(std::stoi(token.substr(start, i - start)));
        size_t signs = 0;
        for (bool more = true; more;) {
            more = false;
            for (const char* sign : Signs) {
                const size_t n = std::strlen(sign);
                if (token.compare(i, n, sign) == 0) {
                    i += n;
                    ++signs;
                    more = true;
                    break;
                }
            }
        }
        // A bare number is not a date token. Without this test a plain size or group number in a
        // Unix listing would be taken for a month.
        if (signs == 0) return 0;
    }
    return count;
}

// Expects a token in small letters. The language tables agree wherever they share a name, so their
// order does not matter; the number with a month sign is tried last.
int32_t MonthOfToken(const std::string& token) {
    for (auto month : {LookupMonth(EnglishMonths, token), LookupMonth(SpanishMonths, token),
                       LookupMonth(FrenchMonths, token), LookupMonth(GermanMonths, token),
                       LookupMonth(DutchMonths, token)})
        if (month >= 0) return month;
    return NumberBeforeSign(token, {KoreanMonthSign, HanMonthSign});
}

// A Year of 0 means the listing gave none, and -1 in any field means it was there but did not
// read. ListingDateTime treats the two differently.
struct TDateParts {
    int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// Only upper limits are checked here; the caller must have refused negative parts, which the casts
// to 16 bits would turn into large numbers. What passes the limits can still be refused by the
// conversion, and then value is not set.
bool EncodeParts(int32_t year, const TDateParts& p, TDateTime& value) {
    if (year > 30827 || p.Month > 12 || p.Day > 31 || p.Hour > 23 || p.Minute > 59 || p.Second > 59)
        return false;
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(p.Month);
    st.wDay = static_cast<uint16_t>(p.Day);
    st.wHour = static_cast<uint16_t>(p.Hour);
    st.wMinute = static_cast<uint16_t>(p.Minute);
    st.wSecond = static_cast<uint16_t>(p.Second);
    FILETIME t;
    if (!SystemTimeToFileTime(st, t)) return false;
    value = FileTimeToDateTime(t);
    return true;
}

int32_t YearOf(TDateTime value) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(DateTimeToFileTime(value), st)) return 0;
    return st.wYear;
}

// A listing without a year shows the last twelve months.
TDateTime ListingDateTime(const TDateParts& p, TDateTime now) {
    // One unreadable part spoils the whole date, which becomes 0; the parsers still keep the line
    // and its name.
    if (p.Year < 0 || p.Month < 0 || p.Day < 0 || p.Hour < 0 || p.Minute < 0 || p.Second < 0) return 0;
    const bool noYear = p.Year == 0;
    const int32_t year = noYear ? YearOf(now) : p.Year;
    TDateTime date = 0;
    if (!EncodeParts(year, p, date)) return 0;
    // A date more than one day ahead must belong to last year: with now at 10 January 2024, "Dec
    // 31" is first read as 31 December 2024 and then becomes 31 December 2023. The day of
    // tolerance keeps a file from a server whose clock runs ahead in the current year.
    if (noYear && date - now > 1.0 && !EncodeParts(year - 1, p, date)) return 0;
    return date;
}

// Only the space separates fields; a tab counts as part of a field.
size_t SkipBlanks(std::string_view s, size_t i) {
    while (i < s.size() && s[i] == ' ')
        ++i;
    return i;
}

size_t SkipField(std::string_view s, size_t i) {
    while (i < s.size() && s[i] != ' ')
        ++i;
    return i;
}

// The start of the field after the one at i.
size_t NextField(std::string_view s, size_t i) {
    // When no field follows, the result is at or past the end, which the callers test for before
    // they index.
    return SkipBlanks(s, SkipField(s, i));
}

// Each "," or "+" may introduce a fact, named by the next character, and a tab starts the name.
// The leading "+" counts too, so "+s120,r,\tnotes.txt" gives size 120, a file to download and the
// name notes.txt. Unknown facts are passed over.
bool ParseEPLF(TFtpParse& fp, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\t') {
            fp.Name = CopyUntil(s, i + 1, "\r");
            return true;
        }
        if (c != ',' && c != '+') continue;
        switch (At(s, i + 1)) {
        case '/':
            fp.TryCwd = true;
            break;
        case 'r':
            fp.TryRetr = true;
            break;
        case 's':
            fp.Size = GetDecimal64(s, i + 2, ",");
            break;
        case 'm': {
            const int64_t seconds = GetDecimal64(s, i + 2, ",");
            // Seconds are turned into days, so 86400 gives 25570. An unreadable time leaves
            // ModTime as Reset set it.
            if (seconds >= 0) fp.ModTime = static_cast<double>(seconds) / 60 / 60 / 24 + 25569;
            break;
        }
        case 'i':
            fp.Id = CopyUntil(s, i + 2, ",");
            break;
        default:
            break;
        }
    }
    return true;
}

// A state machine over the fields after the type letter: 1 and 2 pass over the link count and the
// owner, 3 reads a number that may be the group or the size, 4 looks for the month, 5 reads the
// day, 6 the time or year, 7 the name. State 4 repeats until a month turns up, as the group column
// may be absent.
bool ParseUnix(TFtpParse& fp, std::string_view s, TDateTime now) {
    const char type = s[0];
    // A link may lead to a directory or to a file, so both hints are set for it.
    fp.TryCwd = type == 'd' || type == 'l';
    fp.TryRetr = type == '-' || type == 'l';
    TDateParts parts;
    int64_t savedSize = -1;
    int state = 1;
    for (size_t i = 1; i < s.size(); ++i) {
        // Acts only on the first character of a field; the states read the rest of the field
        // themselves by index.
        if (s[i] == ' ' || s[i - 1] != ' ') continue;
        switch (state) {
        case 1:
            // A six-character field starting with "f" in place of the link count is followed
            // directly by the number that state 3 reads, so the owner state is skipped.
            state = s[i] == 'f' && At(s, i + 6) == ' ' ? 3 : 2;
            break;
        case 2:
            state = 3;
            break;
        case 3:
            fp.Size = GetDecimal64(s, i, " ");
            state = 4;
            break;
        case 4: {
            int32_t cjk[3];
            size_t yearDigits;
            const int cjkCount = ReadCjkDate(CopyUntil(s, i, " "), cjk, yearDigits);
            // A token with one number is taken as the month. With two or three numbers the month
            // stays -1 here, as the branches below take the parts straight from the token.
            const int32_t month = cjkCount == 1   ? cjk[0]
                                  : cjkCount == 0 ? MonthOfToken(LowerToken(CopyUntil(s, i, " .,")))
                                                  : -1;
            if (cjkCount == 2) {
                // Month and day in one token; the time or the year follows.
                parts.Month = cjk[0];
                parts.Day = cjk[1];
                state = 6;
                break;
            }
            if (cjkCount == 3 && yearDigits == 4) {
                parts.Year = cjk[0];
                parts.Month = cjk[1];
                parts.Day = cjk[2];
                // A time may follow; otherwise the name does.
                const size_t next = NextField(s, i);
                // Looks for the colon of "9:05" or "14:05" in the next field to tell a time from
                // the start of the name.
                if (At(s, next + 1) == ':' || At(s, next + 2) == ':') {
                    state = 6;
                } else {
                    fp.ModTime = ListingDateTime(parts, now);
                    state = 7;
                }
                break;
            }
            if (month >= 0) {
                parts.Month = month;
                const int32_t d = GetDecimal(s, NextField(s, i), " .");
                // Day after month is the usual order. If two numbers came before the month and no
                // day follows it, the last one was the day: in "4096 12 Jan 10:20", state 4 has
                // moved 4096 to savedSize and read 12 as the size, so 12 becomes the day and 4096
                // the size again.
                if (savedSize == -1 || (d != -1 && d < 32)) {
                    state = 5;
                } else {
                    // The day came before the month.
                    parts.Day =
                        fp.Size > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(fp.Size);
                    fp.Size = savedSize;
                    state = 6;
                }
            } else {
                // That was the group; this is the size.
                savedSize = fp.Size;
                // The dot ends the number too, so a day written "12." before its month still reads
                // as 12.
                fp.Size = GetDecimal64(s, i, " .");
            }
            break;
        }
        case 5:
            parts.Day = GetDecimal(s, i, " ");
            // The day is tried as a plain number, then before a day sign, then before a "?" that
            // replaced the sign.
            if (parts.Day == -1)
                parts.Day = NumberBeforeSign(CopyUntil(s, i, " "), {KoreanDaySign, HanDaySign});
            if (parts.Day == -1) {
                int32_t cjk[3];
                size_t digits;
                if (ReadCjkDate(CopyUntil(s, i, " "), cjk, digits) == 1) parts.Day = cjk[0];
            }
            if (parts.Year != 0) {
                fp.ModTime = ListingDateTime(parts, now);
                state = 7;
            } else {
                state = 6;
            }
            break;
        case 6: {
            const char c2 = At(s, i + 1), c3 = At(s, i + 2), c5 = At(s, i + 4), c6 = At(s, i + 5),
                       c9 = At(s, i + 8);
            // The shape is told by where the colons and the blank stand: "9:05 ", "14:05 ",
            // "14:05:30 " or a year such as "2023 ". A longer field that is not a full time makes
            // the line unreadable.
            if (c2 == ':' && c5 == ' ') {
                parts.Hour = GetDecimal(s, i, ":");
                parts.Minute = GetDecimal(s, i + 2, " ");
            } else if (c3 == ':' && c6 == ' ') {
                parts.Hour = GetDecimal(s, i, ":");
                parts.Minute = GetDecimal(s, i + 3, " ");
            } else if (c5 != ' ') {
                if (c3 != ':' || c6 != ':' || c9 != ' ') return false;
                parts.Hour = GetDecimal(s, i, ":");
                parts.Minute = GetDecimal(s, i + 3, ":");
                parts.Second = GetDecimal(s, i + 6, " ");
                // The state stays 6, so the next field comes through here again and is read as the
                // year.
                break; // the year follows
            } else {
                parts.Year = GetDecimal(s, i, " ");
            }
            fp.ModTime = ListingDateTime(parts, now);
            state = 7;
            break;
        }
        case 7:
            // The name is the rest of the line, with its inner blanks and, for a link, the arrow
            // and target that TakeListedName can split off.
            fp.Name = std::string(s.substr(i));
            return true;
        }
    }
    return false;
}

bool ParseMSDOS(TFtpParse& fp, std::string_view s, TDateTime now) {
    TDateParts parts;
    parts.Month = GetDecimal(s, 0, "-");
    size_t i = s.find('-');
    if (i == std::string_view::npos) return false;
    parts.Day = GetDecimal(s, i + 1, "-");
    i = s.find('-', i + 1);
    if (i == std::string_view::npos) return false;
    const int32_t year = GetDecimal(s, i + 1, " ");
    // Two-digit years cover 1980 to 2079: 98 gives 1998, 80 gives 1980 and 24 gives 2024. An
    // unreadable year stays -1, so that it cannot become a real one.
    parts.Year = year < 0 ? -1 : (year + 1900 < 1980 ? year + 2000 : year + 1900);
    i = NextField(s, i + 1);
    if (i >= s.size()) return false;
    parts.Hour = GetDecimal(s, i, ":");
    const size_t colon = s.find(':', i);
    if (colon == std::string_view::npos) return false;
    const char marker = At(s, colon + 3);
    // The character after the two minute digits serves as the terminator, so "03:30PM" and "15:30
    // " both read 30 minutes.
    parts.Minute = GetDecimal(s, colon + 1, std::string_view(&marker, 1));
    // Twelve-hour times become 24-hour ones: 12 with A is 0, 12 with P stays 12, and 3 with P is
    // 15. Without a marker the hour stands as it is, and an unreadable -1 is left alone.
    if (parts.Hour == 12 && marker == 'A')
        parts.Hour = 0;
    else if (parts.Hour >= 0 && parts.Hour != 12 && marker == 'P')
        parts.Hour += 12;
    i = NextField(s, colon);
    if (i >= s.size()) return false;
    fp.ModTime = ListingDateTime(parts, now);
    if (s[i] == '<') {
        fp.TryCwd = true;
    } else {
        fp.TryRetr = true;
        fp.Size = GetDecimal64(s, i, " ");
    }
    i = NextField(s, i);
    if (i >= s.size()) return false;
    fp.Name = std::string(s.substr(i));
    return true;
}

// Reads fixed columns without checking the length, so it relies on ParseListLine having verified
// at least 26 characters, the separators, the D or F in column 22 and the closing quote.
bool ParseQuoted(TFtpParse& fp, std::string_view s, TDateTime now) {
    TDateParts parts;
    parts.Month = GetDecimal(s, 0, "/");
    parts.Day = GetDecimal(s, 3, "/");
    parts.Year = GetDecimal(s, 6, " ");
    parts.Hour = GetDecimal(s, 11, ":");
    parts.Minute = GetDecimal(s, 14, ":");
    parts.Second = GetDecimal(s, 17, " ");
    fp.ModTime = ListingDateTime(parts, now);
    if (s[22] == 'D')
        fp.TryCwd = true;
    else
        fp.TryRetr = true;
    // Passes over the one field that stands between the type letter and the size.
    size_t i = NextField(s, SkipBlanks(s, 23));
    if (fp.TryRetr) fp.Size = GetDecimal64(s, i, " ");
    const size_t quote = s.find('\'', i);
    // If the first quote is already the last character, it is the closing one and there is no
    // name.
    if (quote == std::string_view::npos || quote + 1 >= s.size()) return false;
    // The name runs to just before the line's last character, not to the next quote, so an
    // apostrophe inside it is kept.
    fp.Name = std::string(s.substr(quote + 1, s.size() - 1 - (quote + 1)));
    return true;
}

bool ParseVMS(TFtpParse& fp, std::string_view s, TDateTime now) {
    const size_t p = s.find(';');
    const size_t nameEnd = s.find(' ', p);
    if (nameEnd == std::string_view::npos) return false;
    // "SUB.DIR;1" is a directory and becomes SUB, while a file keeps its version, as in
    // "NOTES.TXT;3". The test for p keeps p - 4 from going below zero.
    if (p <= 3 || s.substr(p - 4, 4) != ".DIR") {
        fp.Name = std::string(s.substr(0, nameEnd));
    } else {
        fp.Name = CopyUntil(s, 0, ".");
        fp.TryCwd = true;
    }
    fp.TryRetr = !fp.TryCwd;
    // Accepted from here even when the rest does not read.
    size_t i = SkipBlanks(s, nameEnd);
    size_t end = i;
    int64_t blocks = 0;
    // The limit leaves room for one more digit and the factor 512. A number that is too long stops
    // the loop on a digit, and the check below then leaves the size unset.
    while (end < s.size() && IsDigit(s[end]) && blocks < std::numeric_limits<int64_t>::max() / 5120)
        blocks = blocks * 10 + (s[end++] - '0');
    // Sizes are counted in blocks of 512 bytes, so 12 gives 6144. In "12/15" only the number
    // before the slash counts.
    if (end > i && (end == s.size() || s[end] == ' ' || s[end] == '/')) fp.Size = blocks * 512;
    i = NextField(s, i);
    if (i >= s.size()) return true;
    TDateParts parts;
    parts.Day = GetDecimal(s, i, "-");
    size_t dash = s.find('-', i);
    if (dash == std::string_view::npos || dash + 4 > s.size()) return true;
    parts.Month = LookupMonth(EnglishMonths, LowerToken(s.substr(dash + 1, 3)));
    dash = s.find('-', dash + 1);
    if (dash == std::string_view::npos) return true;
    parts.Year = GetDecimal(s, dash + 1, " ");
    i = NextField(s, dash);
    if (i >= s.size()) return true;
    parts.Hour = GetDecimal(s, i, ":");
    const size_t colon = s.find(':', i);
    if (colon == std::string_view::npos) return true;
    const char after = At(s, colon + 3);
    parts.Minute = GetDecimal(s, colon + 1, std::string_view(&after, 1));
    // A colon after the minutes means seconds follow; in "14:05:30.12" the dot ends them and the
    // fraction is dropped.
    if (after == ':') {
        const char end2 = At(s, colon + 6);
        parts.Second = GetDecimal(s, colon + 4, std::string_view(&end2, 1));
    }
    fp.ModTime = ListingDateTime(parts, now);
    return true;
}

} // namespace

TDateTime ListingNow() {
    const FILETIME local = NowLocalFileTime();
    // The bias is in minutes and a TDateTime counts days, so a bias of 120 adds one twelfth of a
    // day.
    return FileTimeToDateTime(local) + LocalTimeBiasMinutes(NowFileTime()) / 1440.0;
}

bool ParseListLine(TFtpParse& fp, std::string_view s, TDateTime now) {
    // Clears the caller's object first, so one object can serve for a whole listing and nothing
    // carries over, even when the line is refused.
    fp.Reset();
    if (s.size() <= 1) return false;
    const char c0 = s[0], c1 = s[1];
    if (c0 == '+') return ParseEPLF(fp, s);
    // A capital D counts only with "-" or "r" after it, as a VMS file name may also begin with D.
    if (IsIn(c0, "bcdlps-") || (c0 == 'D' && (c1 == '-' || c1 == 'r'))) return ParseUnix(fp, s, now);
    if ((c0 == '0' || c0 == '1') && IsDigit(c1) && At(s, 2) == '-') return ParseMSDOS(fp, s, now);
    // The length is tested first because the columns after it are indexed directly.
    if (s.size() >= 26 && s[2] == '/' && s[13] == ':' && (s[22] == 'D' || s[22] == 'F') && s.back() == '\'')
        return ParseQuoted(fp, s, now);
    const size_t semicolon = s.find(';');
    // A line that fits no other form must have a semicolon with something after it, the version of
    // a VMS name. A line such as "total 12" ends here as false.
    if (semicolon == std::string_view::npos || semicolon >= s.size() - 1) return false;
    return ParseVMS(fp, s, now);
}

bool TakeListedName(const TFtpParse& fp, bool splitLink, std::string& name, std::string& target) {
    name = fp.Name;
    target.clear();
    if (splitLink) {
        const size_t arrow = name.find(" -> ");
        if (arrow != std::string::npos) {
            // The target is copied before the name is cut, and the first arrow decides: "a -> b"
            // gives the name "a" and the target "b".
            target = name.substr(arrow + 4);
            name.resize(arrow);
        }
    }
    // The target may be a path, so it is not held to the rules for an entry name and is only
    // refused for a NUL. Both outputs are set even when the result is false.
    return IsValidEntryName(name) && target.find('\0') == std::string::npos;
}
