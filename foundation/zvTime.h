// Times: FILETIME values (100 ns units since 1601-01-01), the one rule by which
// two modified times count as the same, calendar fields, and the date texts.
//
// Calendar-field conversions turn a FILETIME into fields exactly as it is;
// only the *Local* and *Unix* routines move between clocks, the local ones
// through the time-zone database of the C library (TZ).
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Two unsigned 32-bit halves, low first; both 0 means "unknown".
struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0; // 0 Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// The class library's date-time value: days since 1899-12-30, the fraction
// being the time of day.
using TDateTime = double;

inline constexpr int64_t OneSecond = 10'000'000;
inline constexpr int64_t OneHour = 36'000'000'000;
// FILETIME of 1970-01-01 00:00:00 UTC.
inline constexpr int64_t UnixEpochFileTime = 116'444'736'000'000'000;

inline uint64_t FileTimeToUInt64(FILETIME t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
inline FILETIME UInt64ToFileTime(uint64_t v) {
    return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}
inline bool operator==(FILETIME a, FILETIME b) {
    return FileTimeToUInt64(a) == FileTimeToUInt64(b);
}

// The fields of the comparison criteria that CompareTimestamps reads. The
// session's criteria class carries them (it lives in a higher layer).
struct TTimestampCriteria {
    int32_t Tolerance = 0; // seconds
    int32_t DstBias = 0;   // seconds
    bool IgnoreDST = false;
    bool IgnoreTimezone = false;
};

// Where CompareTimestamps gets the criteria when called without any: the
// current session installs a source that copies its root's criteria. With
// no source, times compare with no allowances.
using TTimestampCriteriaSource = TTimestampCriteria (*)();
void SetTimestampCriteriaSource(TTimestampCriteriaSource source);

// -1 when a is earlier, 0 when the two count as the same, 1 when a is later.
int32_t CompareTimestamps(const TTimestampCriteria* criteria, FILETIME a, FILETIME b, bool lowPrecision);

bool IsFileTimeZero(FILETIME t);
// False for a time that has no calendar fields (2^63 units or more).
bool IsMidnight(FILETIME t);
// The same day at 00:00:00.000; a time without calendar fields is returned unchanged.
FILETIME FileTimeDate(FILETIME t);

// Fail (false) for times of 2^63 units or more, as the system does.
bool FileTimeToSystemTime(FILETIME t, SYSTEMTIME& st);
// Fails on fields out of range or at 2^63 units or more; the day of week is ignored.
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& t);

// Through calendar fields, millisecond precision, no time-zone conversion.
// A value outside the FILETIME range gives the zero (unknown) time; a time
// without calendar fields gives 0.
FILETIME DateTimeToFileTime(TDateTime value);
TDateTime FileTimeToDateTime(FILETIME t);

// Unix time (seconds and nanoseconds since 1970 UTC). Times before 1601 have
// no FILETIME: false.
bool UnixTimeToFileTime(int64_t seconds, uint32_t nanoseconds, FILETIME& t);
void FileTimeToUnixTime(FILETIME t, int64_t& seconds, uint32_t& nanoseconds);

// UTC and the local time of the time-zone database (TZ; call tzset after
// changing it). A local time that occurs twice (clocks set back) is taken as
// its first occurrence; one that does not occur (clocks set forward) is read
// with the offset in force before the change. False outside the range.
bool FileTimeToLocalFileTime(FILETIME utc, FILETIME& local);
bool LocalFileTimeToFileTime(FILETIME local, FILETIME& utc);
// Minutes to add to local time to get UTC at the given moment (e.g. -60 in
// Central European winter time).
int32_t LocalTimeBiasMinutes(FILETIME utc);

FILETIME NowFileTime();      // UTC
FILETIME NowLocalFileTime(); // local time of the time-zone database

// Locale texts as read at start-up, in the class library's notation: short
// date format ("d/M/yyyy", "dd-MMM-yy" ...) and long time format ("hh:nn:ss",
// "h:nn:ss AMPM"), where the AM text directly followed by the PM text marks
// the twelve-hour form.
struct TDateTimeFormat {
    std::string ShortDateFormat = "MM/dd/yy";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string DateSeparator = "/"; // one character
    std::string TimeSeparator = ":"; // one character
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
};

// The format of the run, read from the user's LC_TIME on first use. Set it
// only at start-up (tests set it too): it is read without a lock.
TDateTimeFormat& DateTimeFormat();
// The format a locale gives (nullptr or "" = the user's environment); the C
// locale's when the locale cannot be loaded.
TDateTimeFormat DateTimeFormatFromLocale(const char* localeName);
// The translation of a locale's strftime formats into the notation above.
TDateTimeFormat DateTimeFormatFromStrftime(const std::string& dateFormat, const std::string& timeFormat,
                                           const std::string& timeFormatAmPm, const std::string& am,
                                           const std::string& pm);

// 0 month-day-year, 1 day-month-year, 2 year-month-day.
int DateOrder();
std::string TwoDigits(uint32_t number);
std::string FormatDateParts(uint32_t year, uint32_t month, uint32_t day);
std::string FormatDateTimeParts(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                uint32_t second);
// "?" when the time has no calendar fields.
std::string FileTimeToText(FILETIME t);
std::string FileTimeToDateText(FILETIME t);
// The widest text of the current format, to size date columns.
std::string GetSampleDateTimeText();
