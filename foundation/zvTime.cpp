/*
 * Converts FILETIME values, counts of 100 ns since 1601, to and from calendar fields, Unix times,
 * local time and TDateTime days, compares them with tolerances and writes them as text. Calendar
 * work rests on two day-number functions; local time goes through UtcOffsetAt and its cache per
 * thread. Texts take their layout from DateTimeFormat, which is built from the locale's strftime
 * formats at first use and shared from then on. A time that cannot be converted is reported as
 * false, a zero or unchanged value, or "?", depending on the function.
 */
#include "zvTime.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <string>

namespace {

// A unit is 100 ns, the step of a FILETIME.
constexpr int64_t UnitsPerMillisecond = 10'000;
constexpr int64_t MillisecondsPerDay = 86'400'000;
constexpr int64_t UnitsPerDay = 864'000'000'000;
constexpr int64_t SecondsPerDay = 86'400;
// The system turns no time of 2^63 units or more into calendar fields.
constexpr uint64_t LargestConvertibleTime = 0x7FFF'FFFF'FFFF'FFFF;
// 2^63 units are a little under 29,228 years, which counted from 1601 ends within this year.
constexpr uint16_t LastYear = 30828;
constexpr int64_t HalfHour = OneHour / 2;
// A difference of this many whole hours or more is never a time-zone shift.
constexpr int64_t MostZoneHours = 23;

std::atomic<TTimestampCriteriaSource> criteriaSource{nullptr};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day is the last day of its year.
    y -= m <= 2;
    // Rounds down for negative years too: year -1 gives (-1 - 399) / 400 = -1, where plain
    // division would give 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year. The term (153 * n + 2) / 5 yields the days before month n: 0
    // for March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2000-02-29 the era is 4 and doe 146096, the last day of the era, which gives day 11016.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: shifts the day to the March-based count, then takes off eras,
// years and months in turn.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far so that dividing by 365 gives the year. The last term
    // matters on the era's last day: (146096 - 100 + 4 - 1) / 365 is 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Back from March-based months: 0 to 9 are March to December, 10 and 11 are January and
    // February of the next calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Negative, as both dates lie before 1970: -134774 here and -25569 for 1899-12-30, day zero of
// TDateTime.
const int64_t DaysFrom1970To1601 = DaysFromCivil(1601, 1, 1);
const int64_t DaysFrom1970To1899 = DaysFromCivil(1899, 12, 30);

bool IsLeapYear(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table unchecked and must be 1 to 12.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Days since 1601-01-01 and milliseconds of the day; the caller checks the range.
SYSTEMTIME FieldsFromDays(int64_t days1601, int64_t msOfDay) {
    int64_t y;
    unsigned m, d;
    CivilFromDays(days1601 + DaysFrom1970To1601, y, m, d);
    SYSTEMTIME st;
    // A year above 65535 would be cut off here, and negative input would give wrong fields; this
    // is why the range is the caller's duty.
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    // 1601-01-01 was a Monday.
    st.wDayOfWeek = static_cast<uint16_t>((days1601 + 1) % 7);
    st.wHour = static_cast<uint16_t>(msOfDay / 3'600'000);
    st.wMinute = static_cast<uint16_t>(msOfDay / 60'000 % 60);
    st.wSecond = static_cast<uint16_t>(msOfDay / 1000 % 60);
    st.wMilliseconds = static_cast<uint16_t>(msOfDay % 1000);
    return st;
}

// The C library converts under one process-wide lock, which the threads
// listing folders would otherwise take once per file. The offset at one
// second stays what it is while the zone stays, so each thread keeps the
// answers it got, dropped when TZ names another zone. Files of one tree
// mostly share a few times (a checkout, an unpacked archive), so few are
// converted.
class TOffsetCache {
public:
    bool Find(int64_t seconds, long& offset) {
        // Has to come before the lookup, or an offset of the former zone could be returned. It
        // also runs tzset before the localtime_r that follows a miss, since localtime_r need not
        // do so itself.
        CheckZone();
        const TSlot& slot = slots_[SlotOf(seconds)];
        // Different seconds can share a slot, so the stored second must match as well.
        if (!slot.used || slot.seconds != seconds) return false;
        offset = slot.offset;
        return true;
    }
    // Overwrites whatever the slot held. Call it after Find, which has already dropped the entries
    // of another zone.
    void Keep(int64_t seconds, long offset) {
        slots_[SlotOf(seconds)] = TSlot{seconds, offset, true};
    }

private:
    struct TSlot {
        int64_t seconds = 0;
        long offset = 0;
        bool used = false;
    };
    static constexpr size_t SlotCount = 256;

    static size_t SlotOf(int64_t seconds) {
        // The product is unsigned, so it may wrap and negative seconds work too. Its top 8 bits, 0
        // to 255, choose the slot, which spreads neighbouring seconds over the table.
        return static_cast<size_t>((static_cast<uint64_t>(seconds) * 0x9E3779B97F4A7C15ULL) >> 56) % SlotCount;
    }
    // A changed TZ is read again at once: what the cache keeps is then the new zone's.
    void CheckZone() {
        const char* tz = std::getenv("TZ");
        const bool set = tz != nullptr;
        // An unset TZ and an empty one are different settings, yet zone_ is empty for both;
        // zoneSet_ tells them apart.
        if (checked_ && set == zoneSet_ && (!set || zone_ == tz)) return;
        tzset();
        checked_ = true;
        zoneSet_ = set;
        zone_ = set ? tz : "";
        for (TSlot& slot : slots_)
            slot.used = false;
    }

    TSlot slots_[SlotCount];
    bool checked_ = false;
    bool zoneSet_ = false;
    std::string zone_;
};

// UTC offset in seconds at a Unix time, from the time-zone database.
bool UtcOffsetAt(int64_t unixSeconds, long& offset) {
    // One cache per thread needs no lock.
    thread_local TOffsetCache cache;
    if (cache.Find(unixSeconds, offset)) return true;
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tmv;
    // A failure is not cached and leaves offset unset; callers must test the result.
    if (localtime_r(&t, &tmv) == nullptr) return false;
    offset = tmv.tm_gmtoff;
    cache.Keep(unixSeconds, offset);
    return true;
}

} // namespace

void SetTimestampCriteriaSource(TTimestampCriteriaSource source) {
    criteriaSource.store(source);
}

int32_t CompareTimestamps(const TTimestampCriteria* criteria, FILETIME a, FILETIME b, bool lowPrecision) {
    TTimestampCriteria current;
    if (criteria == nullptr) {
        // Loaded once into a local, so a source exchanged meanwhile cannot change between the test
        // and the call. Without a source the default criteria apply.
        if (const TTimestampCriteriaSource source = criteriaSource.load()) current = source();
        criteria = &current;
    }
    // Signed arithmetic on purpose: the sign of a time of 2^63 or more decides as stored.
    const int64_t ta = static_cast<int64_t>(FileTimeToUInt64(a)) / OneSecond * OneSecond;
    // Dividing and multiplying back drops fractions of a second: 10.9 s and 10.1 s compare as
    // equal even with no tolerance.
    const int64_t tb = static_cast<int64_t>(FileTimeToUInt64(b)) / OneSecond * OneSecond;
    int32_t r = ta < tb ? -1 : (ta == tb ? 0 : 1);

    if (r != 0 && (criteria->Tolerance != 0 || criteria->IgnoreDST || criteria->IgnoreTimezone)) {
        const int64_t tol = static_cast<int64_t>(criteria->Tolerance) * OneSecond;
        // Unsigned so that no distance between two stored times overflows.
        const uint64_t d = ta > tb ? static_cast<uint64_t>(ta) - static_cast<uint64_t>(tb)
                                   : static_cast<uint64_t>(tb) - static_cast<uint64_t>(ta);
        // A negative tolerance matches nothing.
        auto withinTolerance = [tol](uint64_t x) { return tol >= 0 && x <= static_cast<uint64_t>(tol); };
        if (withinTolerance(d)) r = 0;
        if (r != 0 && criteria->IgnoreDST) {
            // DstBias is in seconds, and its sign does not matter because d is a distance. With a
            // bias of 3600 and a tolerance of 2, times 3599 s apart are equal and times 3603 s
            // apart are not.
            const uint64_t shift =
                static_cast<uint64_t>(std::llabs(static_cast<int64_t>(criteria->DstBias))) *
                static_cast<uint64_t>(OneSecond);
            if (withinTolerance(d > shift ? d - shift : shift - d)) r = 0;
        }
        if (r != 0 && criteria->IgnoreTimezone && d / static_cast<uint64_t>(OneHour) <= MostZoneHours) {
            int64_t m = static_cast<int64_t>(d % static_cast<uint64_t>(OneHour));
            // Distance to the nearest whole hour: 5 h 0 min 1 s gives 1 s, and 4 h 59 min 59 s
            // gives 3599 s, which folds to 1 s as well. A shift of 5 h 30 min stays 30 min off.
            if (m > HalfHour) m = OneHour - m;
            if (withinTolerance(static_cast<uint64_t>(m))) r = 0;
        }
    }

    // Forgives times whose source stored less detail, and starts from the full times, not the
    // tolerance. On the same day, 00:00:00 equals any time, and 14:30:00 equals 14:30:12, but
    // 14:30:05 does not. Times without calendar fields stay different.
    if (lowPrecision && r != 0) {
        SYSTEMTIME sa, sb;
        if (FileTimeToSystemTime(a, sa) && FileTimeToSystemTime(b, sb) && sa.wYear == sb.wYear &&
            sa.wMonth == sb.wMonth && sa.wDay == sb.wDay) {
            auto noTime = [](const SYSTEMTIME& s) {
                return s.wHour == 0 && s.wMinute == 0 && s.wSecond == 0;
            };
            if (noTime(sa) || noTime(sb))
                r = 0;
            else if (sa.wHour == sb.wHour && sa.wMinute == sb.wMinute && (sa.wSecond == 0 || sb.wSecond == 0))
                r = 0;
        }
    }
    return r;
}

bool IsFileTimeZero(FILETIME t) {
    return t.dwLowDateTime == 0 && t.dwHighDateTime == 0;
}

// Exact to the millisecond: 5,000 units (half a millisecond) past midnight still count as
// midnight.
bool IsMidnight(FILETIME t) {
    SYSTEMTIME st;
    return FileTimeToSystemTime(t, st) && st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0 &&
           st.wMilliseconds == 0;
}

FILETIME FileTimeDate(FILETIME t) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(t, st)) return t;
    st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
    FILETIME date;
    // Cannot fail, so the result is not tested: the fields come from a valid time and midnight is
    // no later than it.
    SystemTimeToFileTime(st, date);
    return date;
}

bool FileTimeToSystemTime(FILETIME t, SYSTEMTIME& st) {
    const uint64_t v = FileTimeToUInt64(t);
    if (v > LargestConvertibleTime) return false;
    const int64_t units = static_cast<int64_t>(v);
    // What is left below a millisecond is dropped, so converting back may give a slightly earlier
    // time.
    st = FieldsFromDays(units / UnitsPerDay, units % UnitsPerDay / UnitsPerMillisecond);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& t) {
    // The month is tested before the day because DaysInMonth relies on it.
    if (st.wYear < 1601 || st.wYear > LastYear || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return false;
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFrom1970To1601;
    const int64_t ms = ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    // Days of the last year fit in 64 bits; the fields of 2^63 or more do not exist.
    const uint64_t v =
        static_cast<uint64_t>(days) * UnitsPerDay + static_cast<uint64_t>(ms) * UnitsPerMillisecond;
    // Needed besides the year test: the range ends in September of the last year, so its December
    // passes the field checks and fails here.
    if (v > LargestConvertibleTime) return false;
    t = UInt64ToFileTime(v);
    return true;
}

FILETIME DateTimeToFileTime(TDateTime value) {
    // Far beyond both ends of the FILETIME range, and keeps the rounding below in range.
    constexpr double Limit = 1e8;
    // NaN, infinities and far values give a zero FILETIME, as do dates outside the range further
    // down.
    if (!std::isfinite(value) || std::fabs(value) > Limit) return FILETIME{};
    // The class library's reading: the whole part is the day, the fraction's
    // absolute value the time of that day, also before 1899-12-30.
    const int64_t ms = std::llround(value * static_cast<double>(MillisecondsPerDay));
    // Division truncates toward zero, which suits this reading: -1.25 is -108,000,000 ms, so day
    // is -1 and msOfDay 21,600,000, that is 1899-12-29 06:00.
    const int64_t day = ms / MillisecondsPerDay;
    const int64_t msOfDay = (ms < 0 ? -ms : ms) % MillisecondsPerDay;
    const int64_t days1601 = day + DaysFrom1970To1899 - DaysFrom1970To1601;
    // Checked before the fields are made: a larger year would not fit them.
    if (days1601 < 0 || days1601 > DaysFromCivil(LastYear, 12, 31) - DaysFrom1970To1601) return FILETIME{};
    FILETIME t;
    if (!SystemTimeToFileTime(FieldsFromDays(days1601, msOfDay), t)) return FILETIME{};
    return t;
}

TDateTime FileTimeToDateTime(FILETIME t) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(t, st)) return 0;
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFrom1970To1899;
    const int64_t ms = ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    const double fraction = static_cast<double>(ms) / static_cast<double>(MillisecondsPerDay);
    // Before day zero the time is subtracted, mirroring DateTimeToFileTime: 1899-12-29 06:00 is
    // day -1 with fraction 0.25 and gives -1.25.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

bool UnixTimeToFileTime(int64_t seconds, uint32_t nanoseconds, FILETIME& t) {
    if (nanoseconds >= 1'000'000'000) return false;
    // 1601 in Unix seconds, -11,644,473,600; anything earlier has no FILETIME.
    const int64_t firstSecond = -UnixEpochFileTime / OneSecond;
    if (seconds < firstSecond) return false;
    // Subtracted unsigned, since a large seconds value minus a negative one would overflow
    // int64_t.
    const uint64_t since1601 = static_cast<uint64_t>(seconds) - static_cast<uint64_t>(firstSecond);
    const uint64_t fraction = nanoseconds / 100;
    // The first test keeps the product in the second from wrapping, so their order matters.
    if (since1601 > UINT64_MAX / OneSecond || since1601 * OneSecond > UINT64_MAX - fraction) return false;
    t = UInt64ToFileTime(since1601 * OneSecond + fraction);
    return true;
}

// Covers the whole unsigned range. Seconds round down before 1970 while nanoseconds stay positive:
// half a second before 1970 is -1 and 500,000,000.
void FileTimeToUnixTime(FILETIME t, int64_t& seconds, uint32_t& nanoseconds) {
    const uint64_t v = FileTimeToUInt64(t);
    const uint64_t whole = v / static_cast<uint64_t>(OneSecond);
    seconds = static_cast<int64_t>(whole) - UnixEpochFileTime / OneSecond;
    nanoseconds = static_cast<uint32_t>(v % static_cast<uint64_t>(OneSecond) * 100);
}

bool FileTimeToLocalFileTime(FILETIME utc, FILETIME& local) {
    int64_t seconds;
    uint32_t ns;
    FileTimeToUnixTime(utc, seconds, ns);
    long offset;
    if (!UtcOffsetAt(seconds, offset)) return false;
    // The shifted value must stay in the unsigned range.
    const int64_t shifted = seconds + offset;
    // Fails when the shift leads to before 1601 or past the largest FILETIME.
    return UnixTimeToFileTime(shifted, ns, local);
}

bool LocalFileTimeToFileTime(FILETIME local, FILETIME& utc) {
    int64_t wall;
    uint32_t ns;
    FileTimeToUnixTime(local, wall, ns);
    // Offsets a day either side: no zone changes its offset twice within two days.
    long before, here, after;
    if (!UtcOffsetAt(wall - SecondsPerDay, before) || !UtcOffsetAt(wall, here) ||
        !UtcOffsetAt(wall + SecondsPerDay, after))
        return false;
    bool found = false;
    int64_t best = 0;
    for (const long offset : {before, here, after}) {
        const int64_t candidate = wall - offset;
        long actual;
        // An offset counts only if the zone really has it at the resulting UTC time. Where clocks
        // go back from +2 h to +1 h, 02:30 occurs twice and both candidates pass; the earlier,
        // 00:30 UTC, wins.
        if (UtcOffsetAt(candidate, actual) && actual == offset && (!found || candidate < best)) {
            best = candidate;
            found = true;
        }
    }
    // Where clocks jump from +1 h to +2 h at 02:00, 02:30 does not exist; the offset before gives
    // 01:30 UTC, which reads as 03:30.
    if (!found) best = wall - before; // in the gap of a change forward
    return UnixTimeToFileTime(best, ns, utc);
}

int32_t LocalTimeBiasMinutes(FILETIME utc) {
    int64_t seconds;
    uint32_t ns;
    FileTimeToUnixTime(utc, seconds, ns);
    long offset;
    if (!UtcOffsetAt(seconds, offset)) return 0;
    // The sign is that of a bias, the minutes to add to local time to get UTC: a zone one hour
    // east gives -60. An unknown offset counts as 0.
    return static_cast<int32_t>(-offset / 60);
}

FILETIME NowFileTime() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    FILETIME t;
    if (!UnixTimeToFileTime(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec), t)) return FILETIME{};
    return t;
}

FILETIME NowLocalFileTime() {
    FILETIME local;
    // Falls back to UTC when the local time cannot be had.
    if (!FileTimeToLocalFileTime(NowFileTime(), local)) return NowFileTime();
    return local;
}

// ---- Locale texts -------------------------------------------------------

namespace {

std::string UpperCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool Contains(const std::string& text, const std::string& part) {
    // std::string finds an empty text at position 0; here it must count as absent, or a locale
    // without AM and PM texts would switch to the twelve-hour clock.
    return !part.empty() && text.find(part) != std::string::npos;
}

// The first (UTF-8) character of a text.
std::string FirstCharacter(const std::string& s) {
    if (s.empty()) return s;
    size_t n = 1;
    // UTF-8 continuation bytes have the form 10xxxxxx, so a separator of several bytes is kept
    // whole.
    while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        ++n;
    return s.substr(0, n);
}

// Translates a strftime format into the class library's notation; the text
// between the first two fields becomes the separator.
struct TFormatTranslation {
    std::string format;
    std::string separator;
};

// Walks the format once, copying punctuation and turning each conversion into letters: "%d.%m.%Y"
// gives "dd.MM.yyyy" with the separator ".". The depth keeps composite conversions from nesting
// further.
TFormatTranslation TranslateStrftime(const std::string& f, const std::string& amPmFormat,
                                     const std::string& am, const std::string& pm, int depth) {
    TFormatTranslation out;
    int fields = 0;
    std::string literal; // text since the last field
    auto field = [&](const std::string& text) {
        // Runs as the second field begins, when literal holds just the text between the two. One
        // character is kept: ". " gives ".".
        if (fields == 1 && out.separator.empty()) out.separator = FirstCharacter(literal);
        ++fields;
        literal.clear();
        out.format += text;
    };
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%' || i + 1 >= f.size()) {
            // Letters in the literal text would read as fields; no output needs them.
            if (!std::isalpha(static_cast<unsigned char>(f[i]))) out.format += f[i];
            literal += f[i];
            continue;
        }
        ++i;
        bool unpadded = false;
        while (i < f.size() && std::strchr("-_0^#", f[i]) != nullptr) {
            // Both flags suppress the leading zero, so "%-d" becomes "d"; the other flags are
            // skipped without effect.
            unpadded = unpadded || f[i] == '-' || f[i] == '_';
            ++i;
        }
        // Field widths and the E and O modifiers are passed over: "%Ey" is treated as "%y".
        while (i < f.size() && (std::isdigit(static_cast<unsigned char>(f[i])) || f[i] == 'E' || f[i] == 'O'))
            ++i;
        if (i >= f.size()) break;
        switch (f[i]) {
        case '%':
            out.format += '%';
            literal += '%';
            break;
        case 'd':
            field(unpadded ? "d" : "dd");
            break;
        case 'e':
            field("d");
            break;
        case 'm':
            field(unpadded ? "M" : "MM");
            break;
        case 'Y':
            field("yyyy");
            break;
        case 'y':
            field("yy");
            break;
        case 'b':
        case 'h':
            field("MMM");
            break;
        case 'B':
            field("MMMM");
            break;
        case 'H':
            field(unpadded ? "h" : "hh");
            break;
        case 'I':
            // Same letters as for %H: whether hours run to 12 or 24 is decided by the marker that
            // %p adds.
            field(unpadded ? "h" : "hh");
            break;
        case 'k':
        case 'l':
            field("h");
            break;
        case 'M':
            // Minutes are "nn" because M already stands for the month.
            field("nn");
            break;
        case 'S':
            field("ss");
            break;
        case 'p':
        case 'P':
            // Both texts joined, as in "AMPM", form the marker FormatDateTimeParts searches for.
            field(am + pm);
            break;
        case 'D': {
            TFormatTranslation d = TranslateStrftime("%m/%d/%y", "", am, pm, depth + 1);
            // The whole composite counts as one field, so the separator inside it has to be taken
            // over here.
            if (out.separator.empty()) out.separator = d.separator;
            field(d.format);
            break;
        }
        case 'F': {
            TFormatTranslation d = TranslateStrftime("%Y-%m-%d", "", am, pm, depth + 1);
            if (out.separator.empty()) out.separator = d.separator;
            field(d.format);
            break;
        }
        case 'T':
        case 'R':
        case 'r': {
            // %r is the locale's twelve-hour format; it must not name itself.
            const std::string inner = f[i] == 'T' ? "%H:%M:%S" : f[i] == 'R' ? "%H:%M" : amPmFormat;
            // Drops the conversion instead of recursing without end. At the top level "%r" with
            // "%I:%M:%S %p" becomes "hh:nn:ss AMPM".
            if (depth > 0 || inner.find("%r") != std::string::npos) break;
            TFormatTranslation t = TranslateStrftime(inner, "", am, pm, depth + 1);
            if (out.separator.empty()) out.separator = t.separator;
            field(t.format);
            break;
        }
        // Other conversions, such as weekday or zone names, add nothing, though the text around
        // them stays.
        default:
            break;
        }
    }
    return out;
}

bool IsAscii(const std::string& s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

TDateTimeFormat DateTimeFormatFromStrftime(const std::string& dateFormat, const std::string& timeFormat,
                                           const std::string& timeFormatAmPm, const std::string& am,
                                           const std::string& pm) {
    TDateTimeFormat result;
    const TFormatTranslation date = TranslateStrftime(dateFormat, timeFormatAmPm, am, pm, 0);
    const TFormatTranslation time = TranslateStrftime(timeFormat, timeFormatAmPm, am, pm, 0);
    // A format that yields no text leaves the default of TDateTimeFormat in place.
    if (!date.format.empty()) result.ShortDateFormat = date.format;
    if (!time.format.empty()) result.LongTimeFormat = time.format;
    result.DateSeparator = date.separator.empty() ? "/" : date.separator;
    result.TimeSeparator = time.separator.empty() ? ":" : time.separator;
    result.TimeAMString = am;
    result.TimePMString = pm;
    return result;
}

TDateTimeFormat DateTimeFormatFromLocale(const char* localeName) {
    // A separate locale object leaves the program's own locale alone. A null name reads the
    // environment, and LC_CTYPE is included because CODESET depends on it.
    locale_t loc =
        newlocale(LC_TIME_MASK | LC_CTYPE_MASK, localeName ? localeName : "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return TDateTimeFormat{};
    // Texts of a locale in another character set than UTF-8 are not used:
    // the program's texts are UTF-8.
    const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") == 0;
    auto text = [&](nl_item item, const std::string& fallback) {
        // Copied at once: the pointer belongs to the locale object, which is freed below.
        std::string s = nl_langinfo_l(item, loc);
        return utf8 || IsAscii(s) ? s : fallback;
    };
    TDateTimeFormat result =
        DateTimeFormatFromStrftime(text(D_FMT, "%m/%d/%y"), text(T_FMT, "%H:%M:%S"),
                                   text(T_FMT_AMPM, "%I:%M:%S %p"), text(AM_STR, "AM"), text(PM_STR, "PM"));
    static constexpr nl_item months[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                           ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    const TDateTimeFormat defaults;
    for (int i = 0; i < 12; ++i)
        result.ShortMonthNames[i] = text(months[i], defaults.ShortMonthNames[i]);
    freelocale(loc);
    return result;
}

TDateTimeFormat& DateTimeFormat() {
    // Built at the first call; later changes of the environment are not seen. The reference is
    // writable, and a change through it affects all texts made afterwards.
    static TDateTimeFormat format = DateTimeFormatFromLocale(nullptr);
    return format;
}

// Tells which field leads: 0 month, 1 day, 2 year. The first of the three letters decides, so
// "dd.MM.yyyy" gives 1, and a format with none of them gives 0.
int DateOrder() {
    for (const char c : UpperCase(DateTimeFormat().ShortDateFormat)) {
        if (c == 'M') return 0;
        if (c == 'D') return 1;
        if (c == 'Y') return 2;
    }
    return 0;
}

// Pads but never shortens: 7 gives "07" and 123 stays "123". Callers reduce a year to two digits
// themselves.
std::string TwoDigits(uint32_t number) {
    std::string s = std::to_string(static_cast<uint16_t>(number));
    return s.size() < 2 ? "0" + s : s;
}

// Takes from the format the leading field, the widths and the month style, not its punctuation.
// 2024-03-05 becomes "05.03.2024" with "dd.MM.yyyy" and the separator ".", and "3/5/24" with
// "M/d/yy" and "/".
std::string FormatDateParts(uint32_t year, uint32_t month, uint32_t day) {
    const TDateTimeFormat& fmt = DateTimeFormat();
    const std::string f = UpperCase(fmt.ShortDateFormat);
    const std::string y = Contains(f, "YYYY") ? std::to_string(year) : TwoDigits(year % 100);
    std::string m;
    // A month outside 1 to 12 has no name; as "MMM" also contains "MM", it is then written as a
    // number of two digits.
    if (Contains(f, "MMM") && month >= 1 && month <= 12)
        m = fmt.ShortMonthNames[month - 1];
    else if (Contains(f, "MM"))
        m = TwoDigits(month);
    else
        m = std::to_string(month);
    const std::string d = Contains(f, "DD") ? TwoDigits(day) : std::to_string(day);
    const std::string& sep = fmt.DateSeparator;
    switch (DateOrder()) {
    case 1:
        return d + sep + m + sep + y;
    case 2:
        return y + sep + m + sep + d;
    default:
        return m + sep + d + sep + y;
    }
}

std::string FormatDateTimeParts(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                uint32_t second) {
    const TDateTimeFormat& fmt = DateTimeFormat();
    const std::string t = UpperCase(fmt.LongTimeFormat);
    std::string suffix;
    // An empty marker never counts: the class library finds no empty text.
    if (Contains(t, UpperCase(fmt.TimeAMString + fmt.TimePMString))) {
        suffix = fmt.TimeAMString;
        // Midnight is 12 am and noon 12 pm: hour 0 becomes 12, 12 stays, 13 becomes 1. This runs
        // only when the format holds the marker.
        if (hour == 0) {
            hour = 12;
        } else if (hour == 12) {
            suffix = fmt.TimePMString;
        } else if (hour > 12) {
            hour -= 12;
            suffix = fmt.TimePMString;
        }
    }
    for (char& c : suffix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string h = Contains(t, "HH") ? TwoDigits(hour) : std::to_string(hour);
    return FormatDateParts(year, month, day) + " " + h + fmt.TimeSeparator + TwoDigits(minute) +
           fmt.TimeSeparator + TwoDigits(second) + " " + suffix;
}

// Writes the fields as stored, without a zone shift; for local time pass a value already converted
// by FileTimeToLocalFileTime.
std::string FileTimeToText(FILETIME t) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(t, st)) return "?";
    return FormatDateTimeParts(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

std::string FileTimeToDateText(FILETIME t) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(t, st)) return "?";
    return FormatDateParts(st.wYear, st.wMonth, st.wDay);
}

// Day 31 and hour 23 make the date order and the clock style visible: "12/31/99 11:59:59 pm" with
// the month first, a two-digit year and an AM/PM marker.
std::string GetSampleDateTimeText() {
    return FormatDateTimeParts(1999, 12, 31, 23, 59, 59);
}
