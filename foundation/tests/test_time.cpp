/*
 * Checks file times, 64-bit counts of 100 ns units since 1601, in comparisons with allowances and
 * in conversions to calendar fields, day numbers, Unix time, local time and text. Most tests walk
 * a table of rows and name the row in the failure message. FT and Plus build the inputs, so nearly
 * everything rests on SystemTimeToFileTime, which the calendar tests check against raw values. The
 * local-time tests change the TZ variable and the text tests a shared format; a scope object and a
 * fixture put them back, so later tests start from the old settings.
 */
#include "zvTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Builds a time from fields. The day of the week is not set, so the conversion has to work without
// it. A refused date is reported but does not stop the test, because the fatal assertions cannot
// be used in a function that returns a value.
FILETIME FT(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
            uint16_t ms = 0) {
    SYSTEMTIME st;
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    FILETIME t;
    EXPECT_TRUE(SystemTimeToFileTime(st, t)) << y << "-" << mo << "-" << d;
    return t;
}

// Negative units work through unsigned wrap-around: -1 becomes 2^64 - 1, and adding that modulo
// 2^64 subtracts one. Nothing guards against passing either end of the range.
FILETIME Plus(FILETIME t, int64_t units) {
    return UInt64ToFileTime(FileTimeToUInt64(t) + static_cast<uint64_t>(units));
}

constexpr int64_t S = OneSecond;
constexpr int64_t H = OneHour;
constexpr int64_t Min = 60 * S;

// ---- CompareTimestamps ----------------------------------------------------

struct CompareRow {
    const char* name;
    TTimestampCriteria criteria;
    FILETIME a;
    FILETIME b;
    bool lowPrecision;
    // -1 when a counts as earlier, 1 when it counts as later, 0 when the two match.
    int32_t expected;
};

TEST(CompareTimestamps, Table) {
    const FILETIME base = FT(2024, 5, 1, 10, 0, 0);
    // In order: tolerance in seconds, size of the daylight-saving shift in seconds, whether one
    // such shift is forgiven, and whether whole-hour zone differences are. The shift size has no
    // effect while the third value is false, as the row "DST shift off" shows.
    const TTimestampCriteria none{0, 3600, false, false};
    const TTimestampCriteria tol1{1, 3600, false, false};
    const TTimestampCriteria tol2{2, 3600, false, false};
    // The difference may lie within the tolerance of zero or of one shift. With 2 s and 3600 s,
    // differences of 3598 and 3602 s match, 3603 s does not, and neither does 7200 s, which would
    // be two shifts.
    const TTimestampCriteria dst{2, 3600, true, false};
    // The sign of the shift is ignored: -3600 forgives an hour just as 3600 does.
    const TTimestampCriteria dstNegativeBias{0, -3600, true, false};
    const TTimestampCriteria dstSixMinutes{0, 360, true, false};
    const TTimestampCriteria dstAndZone{2, 3600, true, true};
    // Any whole number of hours below 24 is forgiven, give or take the tolerance. 5 h 0 min 1 s is
    // 1 s past a whole hour and 22 h 59 min 59 s is 1 s short of one, so both match; 5 h 30 min
    // and 5 h 0 min 3 s do not. 23 h 59 min 59 s still passes, while a full 24 h is a real
    // difference.
    const TTimestampCriteria zone{2, 3600, false, true};
    const TTimestampCriteria zoneExact{0, 3600, false, true};
    // A tolerance below zero switches off the other allowances too: 3 whole hours count as
    // different although both flags are set.
    const TTimestampCriteria negativeTol{-5, 3600, true, true};
    // The size of INT32_MIN does not fit in 32 bits, so the arithmetic has to be wider. The times
    // in its row are about 922 billion seconds apart, far beyond even the largest tolerance of
    // about 2.1 billion.
    const TTimestampCriteria widest{INT32_MAX, INT32_MIN, true, true};

    // Both times are cut to whole seconds before they are subtracted. 0.9 and 1.2 become 0 and 1
    // and differ by a second, while 0.1 and 0.9 both become 0. In low precision a time at midnight
    // stands for its whole day, and one with zero seconds for its whole minute: 14:07:00 matches
    // 14:07:35, but 14:07:35 and 14:07:36 differ because neither lacks its seconds.
    const std::vector<CompareRow> rows = {
        {"fractions of one second", none, Plus(base, S / 10), Plus(base, 9 * S / 10), false, 0},
        {"0.9 and 1.2 are a second apart", none, Plus(base, 9 * S / 10), Plus(base, 12 * S / 10), false, -1},
        {"0.9 and 1.2 reversed", none, Plus(base, 12 * S / 10), Plus(base, 9 * S / 10), false, 1},
        {"0.9 and 1.2 within 1 s", tol1, Plus(base, 9 * S / 10), Plus(base, 12 * S / 10), false, 0},
        {"equal", none, base, base, false, 0},
        {"2 s within 2 s", tol2, base, Plus(base, 2 * S), false, 0},
        {"2.9 s truncate to 2 s", tol2, Plus(base, 9 * S / 10), Plus(base, 2 * S + 9 * S / 10), false, 0},
        {"3 s beyond 2 s, a earlier", tol2, base, Plus(base, 3 * S), false, -1},
        {"3 s beyond 2 s, a later", tol2, Plus(base, 3 * S), base, false, 1},
        {"one DST shift", dst, base, Plus(base, 3600 * S), false, 0},
        {"DST shift plus tolerance", dst, base, Plus(base, 3602 * S), false, 0},
        {"DST shift minus tolerance", dst, Plus(base, 3598 * S), base, false, 0},
        {"DST shift plus 3 s", dst, base, Plus(base, 3603 * S), false, -1},
        {"two DST shifts", dst, base, Plus(base, 7200 * S), false, -1},
        {"two DST shifts, zones ignored", dstAndZone, base, Plus(base, 7200 * S), false, 0},
        {"DST shift off", tol2, base, Plus(base, 3600 * S), false, -1},
        {"negative DST bias counts by size", dstNegativeBias, base, Plus(base, 3600 * S), false, 0},
        {"six-minute shift without DST", dstSixMinutes, Plus(base, 360 * S), base, false, 0},
        {"zone 5 h 0 min 1 s", zone, base, Plus(base, 5 * H + S), false, 0},
        {"zone 22 h 59 min 59 s", zone, Plus(base, 22 * H + 59 * Min + 59 * S), base, false, 0},
        {"zone 23 h 59 min 59 s", zone, base, Plus(base, 23 * H + 59 * Min + 59 * S), false, 0},
        {"zone 5 h 30 min", zone, base, Plus(base, 5 * H + 30 * Min), false, -1},
        {"zone 24 h", zone, base, Plus(base, 24 * H), false, -1},
        {"zone 24 h reversed", zone, Plus(base, 24 * H), base, false, 1},
        {"zone 5 h 0 min 3 s", zone, base, Plus(base, 5 * H + 3 * S), false, -1},
        {"zone whole hour, no tolerance", zoneExact, base, Plus(base, 3 * H), false, 0},
        {"zone off", tol2, base, Plus(base, 3 * H), false, -1},
        {"negative tolerance allows nothing", negativeTol, base, Plus(base, S), false, -1},
        {"negative tolerance, whole hours", negativeTol, base, Plus(base, 3 * H), false, -1},
        {"extreme criteria, extreme times", widest, UInt64ToFileTime(1), UInt64ToFileTime(INT64_MAX), false,
         -1},
        {"time of 2^63 compares as negative", none, UInt64ToFileTime(1ull << 63), base, false, -1},
        // Low precision.
        {"midnight matches the day", none, FT(2024, 5, 1), FT(2024, 5, 1, 17, 23, 45), true, 0},
        {"the day matches midnight", none, FT(2024, 5, 1, 17, 23, 45), FT(2024, 5, 1), true, 0},
        {"midnight without low precision", none, FT(2024, 5, 1), FT(2024, 5, 1, 17, 23, 45), false, -1},
        {"midnight of another day", none, FT(2024, 5, 2), FT(2024, 5, 1, 17, 23, 45), true, 1},
        {"missing seconds on a", none, FT(2024, 5, 1, 14, 7, 0), FT(2024, 5, 1, 14, 7, 35), true, 0},
        {"missing seconds on b", none, FT(2024, 5, 1, 14, 7, 35), FT(2024, 5, 1, 14, 7, 0), true, 0},
        {"next minute", none, FT(2024, 5, 1, 14, 7, 35), FT(2024, 5, 1, 14, 8, 0), true, -1},
        {"same minute, both with seconds", none, FT(2024, 5, 1, 14, 7, 35), FT(2024, 5, 1, 14, 7, 36), true,
         -1},
        {"same minute, other day", none, FT(2024, 5, 2, 14, 7, 0), FT(2024, 5, 1, 14, 7, 35), true, 1},
        {"midnight plus a fraction counts as midnight", none, Plus(FT(2024, 5, 1), S / 2),
         FT(2024, 5, 1, 9, 0, 0), true, 0},
        {"unconvertible time keeps its order", none, UInt64ToFileTime(1ull << 63), base, true, -1},
    };
    for (const CompareRow& row : rows)
        EXPECT_EQ(CompareTimestamps(&row.criteria, row.a, row.b, row.lowPrecision), row.expected) << row.name;
}

TTimestampCriteria FiveSecondsTolerance() {
    return TTimestampCriteria{5, 3600, false, false};
}

TEST(CompareTimestamps, WithoutCriteriaUsesTheInstalledSource) {
    const FILETIME a = FT(2024, 5, 1, 10, 0, 0);
    const FILETIME b = Plus(a, 3 * S);
    // The source is shared by the whole process, so it is cleared here for a known start and again
    // at the end for the tests that follow.
    SetTimestampCriteriaSource(nullptr);
    EXPECT_EQ(CompareTimestamps(nullptr, a, b, false), -1) << "no source: no allowances";
    SetTimestampCriteriaSource(&FiveSecondsTolerance);
    EXPECT_EQ(CompareTimestamps(nullptr, a, b, false), 0);
    // 6 s exceeds the 5 s from the source, which shows that its tolerance is applied and not
    // merely that everything matches.
    EXPECT_EQ(CompareTimestamps(nullptr, a, Plus(a, 6 * S), false), -1);
    SetTimestampCriteriaSource(nullptr);
}

// ---- Calendar fields ------------------------------------------------------

struct FieldsRow {
    uint64_t value;
    bool ok;
    // The last value is the day of the week with Sunday as 0, so 1 January 1601, a Monday, has 1.
    uint16_t y, mo, d, h, mi, s, ms, dow;
};

TEST(CalendarFields, FileTimeToSystemTimeTable) {
    // The rows cover both ends of the range and the century rule: 2000 has a 29 February because
    // 400 divides it. The largest convertible value is 2^63 - 1; from 2^63 on the conversion
    // fails, and the zeros in those rows are not read.
    const std::vector<FieldsRow> rows = {
        {0, true, 1601, 1, 1, 0, 0, 0, 0, 1},
        {UnixEpochFileTime, true, 1970, 1, 1, 0, 0, 0, 0, 4},
        {UnixEpochFileTime + 1'709'210'096'789ull * 10'000, true, 2024, 2, 29, 12, 34, 56, 789, 4},
        {UnixEpochFileTime + 951'782'400ull * OneSecond, true, 2000, 2, 29, 0, 0, 0, 0, 2},
        {UnixEpochFileTime + 4'107'542'399ull * OneSecond + 9'999'999, true, 2100, 2, 28, 23, 59, 59, 999, 0},
        {0x7FFF'FFFF'FFFF'FFFFull, true, 30828, 9, 14, 2, 48, 5, 477, 4},
        {0x8000'0000'0000'0000ull, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {UINT64_MAX, false, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const FieldsRow& row : rows) {
        SYSTEMTIME st;
        ASSERT_EQ(FileTimeToSystemTime(UInt64ToFileTime(row.value), st), row.ok) << row.value;
        if (!row.ok) continue;
        EXPECT_EQ(st.wYear, row.y) << row.value;
        EXPECT_EQ(st.wMonth, row.mo) << row.value;
        EXPECT_EQ(st.wDay, row.d) << row.value;
        EXPECT_EQ(st.wHour, row.h) << row.value;
        EXPECT_EQ(st.wMinute, row.mi) << row.value;
        EXPECT_EQ(st.wSecond, row.s) << row.value;
        EXPECT_EQ(st.wMilliseconds, row.ms) << row.value;
        EXPECT_EQ(st.wDayOfWeek, row.dow) << row.value;
        // Back to the same value, less the units below one millisecond.
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(st, back)) << row.value;
        // The integer division drops what milliseconds cannot hold: a rest of 9,999,999 units in a
        // second comes back as 9,990,000, which is 999 ms.
        EXPECT_EQ(FileTimeToUInt64(back), row.value / 10'000 * 10'000);
    }
}

TEST(CalendarFields, SystemTimeToFileTimeRefusesFieldsOutOfRange) {
    struct Row {
        const char* name;
        SYSTEMTIME st;
    };
    auto st = [](uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
                 uint16_t ms = 0) {
        SYSTEMTIME r;
        r.wYear = y, r.wMonth = mo, r.wDay = d, r.wHour = h, r.wMinute = mi, r.wSecond = s,
        r.wMilliseconds = ms;
        return r;
    };
    // Each row breaks one limit. 1900 is no leap year, since 100 divides it and 400 does not. The
    // row at 478 ms is one millisecond past the last time that the table above converts, and shows
    // that the limit applies to the whole time and not just to the year.
    const std::vector<Row> rows = {
        {"before 1601", st(1600, 12, 31, 23, 59, 59, 999)},
        {"29 February of a common year", st(2023, 2, 29)},
        {"29 February 1900", st(1900, 2, 29)},
        {"month 0", st(2024, 0, 1)},
        {"month 13", st(2024, 13, 1)},
        {"day 0", st(2024, 1, 0)},
        {"31 April", st(2024, 4, 31)},
        {"hour 24", st(2024, 1, 1, 24)},
        {"minute 60", st(2024, 1, 1, 0, 60)},
        {"second 60", st(2024, 1, 1, 0, 0, 60)},
        {"millisecond 1000", st(2024, 1, 1, 0, 0, 0, 1000)},
        {"past the last time", st(30828, 9, 14, 2, 48, 5, 478)},
        {"year 30829", st(30829, 1, 1)},
    };
    for (const Row& row : rows) {
        FILETIME t = UInt64ToFileTime(42);
        // Only the return value is checked; nothing here fixes what t holds after a refusal.
        EXPECT_FALSE(SystemTimeToFileTime(row.st, t)) << row.name;
    }
}

TEST(CalendarFields, MidnightAndDate) {
    struct Row {
        FILETIME t;
        bool zero;
        bool midnight;
        FILETIME date;
    };
    const FILETIME day = FT(2024, 3, 5);
    const FILETIME huge = UInt64ToFileTime(1ull << 63);
    // 2^32 has a low half of zero, so a zero test has to look at both halves; it is about 7
    // minutes into 1601, hence not midnight, and its date is the zero time. One unit past midnight
    // still counts as midnight, because only milliseconds are seen, but 10,000 units make a full
    // millisecond and do not. A time without calendar fields is not midnight and comes back
    // unchanged as its own date.
    const std::vector<Row> rows = {
        {FILETIME{}, true, true, FILETIME{}},
        {UInt64ToFileTime(1ull << 32), false, false, FILETIME{}},
        {day, false, true, day},
        {Plus(day, 1), false, true, day}, // below one millisecond
        {Plus(day, 10'000), false, false, day},
        {FT(2024, 3, 5, 23, 59, 59, 999), false, false, day},
        {FT(2024, 3, 5, 0, 0, 1), false, false, day},
        {huge, false, false, huge},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(IsFileTimeZero(rows[i].t), rows[i].zero) << "row " << i;
        EXPECT_EQ(IsMidnight(rows[i].t), rows[i].midnight) << "row " << i;
        EXPECT_EQ(FileTimeToUInt64(FileTimeDate(rows[i].t)), FileTimeToUInt64(rows[i].date)) << "row " << i;
    }
}

TEST(CalendarFields, DateTimeValues) {
    struct Row {
        double value;
        FILETIME t;
        double back;
    };
    // 13:14:15.25 is 47,655.25 seconds, here as a fraction of a day.
    const double t131415 = (3600.0 * 13 + 60 * 14 + 15.25) / 86400.0;
    // Values are days from 30 December 1899. The fraction counts forward in time even when the day
    // is negative: -1.25 is day -1 plus a quarter, so 06:00 on 29 December. By the same rule -0.5
    // is noon on day 0, which then reads back as 0.5.
    const std::vector<Row> rows = {
        {0.0, FT(1899, 12, 30), 0.0},
        {2.75, FT(1900, 1, 1, 18), 2.75},
        {-1.25, FT(1899, 12, 29, 6), -1.25},
        // Day 0 has no sign: its times are positive fractions.
        {-0.5, FT(1899, 12, 30, 12), 0.5},
        {45353.5, FT(2024, 3, 2, 12), 45353.5},
        {45353.0 + t131415, FT(2024, 3, 2, 13, 14, 15, 250), 45353.0 + t131415},
        {-109205.0, FT(1601, 1, 1), -109205.0},
    };
    for (const Row& row : rows) {
        // The comparison is exact, although a double near 45353 moves in steps of about 0.6
        // microseconds, which is several units.
        EXPECT_EQ(FileTimeToUInt64(DateTimeToFileTime(row.value)), FileTimeToUInt64(row.t)) << row.value;
        // 1e-9 of a day is about 86 microseconds, well under the millisecond that the rows are
        // written in.
        EXPECT_NEAR(FileTimeToDateTime(row.t), row.back, 1e-9) << row.value;
    }
    // Outside the range: the unknown time, and no value for a time without fields.
    for (const double bad : {-109206.0, 1.2e7, 1e300, -1e300, std::nan(""), HUGE_VAL})
        EXPECT_TRUE(IsFileTimeZero(DateTimeToFileTime(bad))) << bad;
    // Failure has no value of its own in either direction: 0.0 is also midnight of 30 December
    // 1899, and the zero time is also the valid result for -109205.0. A caller that must tell them
    // apart has to check the input first.
    EXPECT_EQ(FileTimeToDateTime(UInt64ToFileTime(1ull << 63)), 0.0);
}

// ---- Unix time ------------------------------------------------------------

TEST(UnixTime, ConversionTable) {
    struct Row {
        int64_t seconds;
        uint32_t ns;
        bool ok;
        uint64_t value;
        uint32_t nsBack; // 100 ns resolution
    };
    // Nanoseconds count forward from the second, so -1 with 500,000,000 is half a second before
    // 1970, or 5,000,000 units. A fraction of 1,000,000,000 is refused, not carried into the
    // seconds. The extreme seconds would overflow when multiplied by 10,000,000, so they have to
    // be rejected before that. Unlike the calendar fields, this conversion covers all 64 bits:
    // 1,833,029,933,770 s with 955,161,500 ns is exactly the largest value.
    const std::vector<Row> rows = {
        {0, 0, true, UnixEpochFileTime, 0},
        {-11'644'473'600, 0, true, 0, 0},
        {-11'644'473'601, 999'999'999, false, 0, 0},
        {1'700'000'000, 123'456'789, true, UnixEpochFileTime + 17'000'000'000'000'000ull + 1'234'567,
         123'456'700},
        {-1, 500'000'000, true, UnixEpochFileTime - 5'000'000, 500'000'000},
        {0, 1'000'000'000, false, 0, 0},
        {INT64_MAX, 0, false, 0, 0},
        {INT64_MIN, 0, false, 0, 0},
        {1'833'029'933'770, 955'161'500, true, UINT64_MAX, 955'161'500},
        {1'833'029'933'771, 0, false, 0, 0},
    };
    for (const Row& row : rows) {
        FILETIME t{};
        ASSERT_EQ(UnixTimeToFileTime(row.seconds, row.ns, t), row.ok) << row.seconds;
        if (!row.ok) continue;
        EXPECT_EQ(FileTimeToUInt64(t), row.value) << row.seconds;
        int64_t s;
        uint32_t ns;
        // Going back needs rounding down, not towards zero: half a second before 1970 must give -1
        // with a positive fraction. The digits below 100 ns are lost, so 123,456,789 returns as
        // 123,456,700.
        FileTimeToUnixTime(t, s, ns);
        EXPECT_EQ(s, row.seconds);
        EXPECT_EQ(ns, row.nsBack);
    }
}

TEST(UnixTime, NowIsTheSystemClock) {
    // time() reads a coarse clock that may still show the last second; the
    // precise clock is the one to compare with.
    const auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The tested time is bracketed by two readings of the same clock, so the check holds even when
    // a second passes in between.
    const int64_t before = seconds();
    int64_t s;
    uint32_t ns;
    FileTimeToUnixTime(NowFileTime(), s, ns);
    EXPECT_GE(s, before);
    EXPECT_LE(s, seconds());
}

// ---- Local time -----------------------------------------------------------

// Sets TZ for a scope and puts the old value back.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        // The text is copied because setenv may invalidate the pointer from getenv. If TZ was
        // unset, old_ stays empty, and the destructor removes the variable again instead of
        // setting it to an empty text.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        // The C library need not notice a changed variable by itself; tzset makes it read TZ
        // again. TZ belongs to the whole process, so the scope affects other threads as well.
        tzset();
    }
    ~TimeZoneScope() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// Looks for the zone's file first, because the C library may silently use UTC for a zone it cannot
// find, and the expected local times would then fail for no fault of the conversion.
bool ZoneInstalled(const std::string& zone) {
    struct stat st;
    return stat(("/usr/share/zoneinfo/" + zone).c_str(), &st) == 0;
}

// A macro, because GTEST_SKIP returns from the function it stands in, and that has to be the test
// itself. The text ends without a semicolon, which the call supplies. An else written after a use
// would attach to the if in here.
#define REQUIRE_ZONE(zone)                                                                                   \
    if (!ZoneInstalled(zone))                                                                                \
    GTEST_SKIP() << "time-zone database has no " << (zone) << "; local-time cases not run"

struct LocalRow {
    const char* zone;
    FILETIME utc;
    FILETIME local;
    // UTC minus local time in minutes: Berlin in winter is an hour ahead and has -60, New York in
    // winter is five hours behind and has 300.
    int32_t bias;
    bool repeatedHour = false; // reads back as the first occurrence, an hour earlier
};

TEST(LocalTime, UtcToLocalAcrossChanges) {
    REQUIRE_ZONE("Europe/Berlin");
    REQUIRE_ZONE("Australia/Sydney");
    REQUIRE_ZONE("Asia/Kolkata");
    REQUIRE_ZONE("America/New_York");
    // Pairs of rows stand on both sides of a change. In March, 00:59:59.999 UTC is 01:59:59.999 in
    // Berlin and the next millisecond is 03:00. In October, 00:59:59 UTC is 02:59:59 and a second
    // later it is 02:00 again. Sydney has its summer in January, and Kolkata has an offset that is
    // not a whole hour.
    const std::vector<LocalRow> rows = {
        {"Europe/Berlin", FT(2024, 1, 15, 12), FT(2024, 1, 15, 13), -60},
        {"Europe/Berlin", FT(2024, 7, 15, 12), FT(2024, 7, 15, 14), -120},
        {"Europe/Berlin", FT(2024, 3, 31, 0, 59, 59, 999), FT(2024, 3, 31, 1, 59, 59, 999), -60},
        {"Europe/Berlin", FT(2024, 3, 31, 1), FT(2024, 3, 31, 3), -120},
        {"Europe/Berlin", FT(2024, 10, 27, 0, 59, 59), FT(2024, 10, 27, 2, 59, 59), -120},
        {"Europe/Berlin", FT(2024, 10, 27, 1), FT(2024, 10, 27, 2), -60, true},
        {"Europe/Berlin", FT(2024, 10, 27, 2), FT(2024, 10, 27, 3), -60},
        {"Europe/Berlin", FT(1970, 1, 1), FT(1970, 1, 1, 1), -60},
        {"Australia/Sydney", FT(2024, 1, 15), FT(2024, 1, 15, 11), -660},
        {"Australia/Sydney", FT(2024, 7, 15), FT(2024, 7, 15, 10), -600},
        {"Asia/Kolkata", FT(2024, 7, 15, 12), FT(2024, 7, 15, 17, 30), -330},
        {"America/New_York", FT(2024, 1, 15, 12), FT(2024, 1, 15, 7), 300},
        {"America/New_York", FT(2024, 3, 10, 7), FT(2024, 3, 10, 3), 240},
        {"UTC", FT(2024, 7, 15, 12), FT(2024, 7, 15, 12), 0},
    };
    for (const LocalRow& row : rows) {
        TimeZoneScope tz(row.zone);
        const FILETIME utc = Plus(row.utc, 1234); // the fraction goes along
        FILETIME local;
        ASSERT_TRUE(FileTimeToLocalFileTime(utc, local)) << row.zone;
        EXPECT_EQ(FileTimeToText(local), FileTimeToText(Plus(row.local, 1234))) << row.zone;
        // The text makes a failure readable but does not show fractions of a second, so the raw
        // values are compared too.
        EXPECT_EQ(FileTimeToUInt64(local), FileTimeToUInt64(Plus(row.local, 1234))) << row.zone;
        EXPECT_EQ(LocalTimeBiasMinutes(utc), row.bias) << row.zone;
        FILETIME back;
        ASSERT_TRUE(LocalFileTimeToFileTime(local, back)) << row.zone;
        // 01:00 UTC on 27 October is the second 02:00 in Berlin. Read back as the first 02:00,
        // still in summer time, it gives 00:00 UTC, one hour earlier.
        const FILETIME expected = row.repeatedHour ? Plus(utc, -OneHour) : utc;
        EXPECT_EQ(FileTimeToUInt64(back), FileTimeToUInt64(expected))
            << row.zone << " " << FileTimeToText(row.utc);
    }
}

TEST(LocalTime, LocalToUtcInGapsAndRepeats) {
    REQUIRE_ZONE("Europe/Berlin");
    REQUIRE_ZONE("Australia/Sydney");
    // The bias column is not used here. The missing 02:30 is read with Berlin's winter offset of
    // one hour and gives 01:30 UTC; the doubled 02:30 is read with the summer offset of two hours
    // and gives 00:30. Sydney follows the same rule with 10 and 11 hours, so its missing 02:30
    // falls at 16:30 UTC on the day before and its doubled one at 15:30.
    const std::vector<LocalRow> rows = {
        // Clocks forward at 02:00: 02:30 does not exist and reads as winter time.
        {"Europe/Berlin", FT(2024, 3, 31, 1, 30), FT(2024, 3, 31, 2, 30), 0},
        // Clocks back at 03:00: 02:30 occurs twice; the first occurrence wins.
        {"Europe/Berlin", FT(2024, 10, 27, 0, 30), FT(2024, 10, 27, 2, 30), 0},
        {"Europe/Berlin", FT(2024, 10, 27, 2), FT(2024, 10, 27, 3), 0},
        {"Europe/Berlin", FT(2024, 10, 26, 23, 59, 59), FT(2024, 10, 27, 1, 59, 59), 0},
        // Sydney: forward on 6 October 2024 at 02:00, back on 7 April 2024 at 03:00.
        {"Australia/Sydney", FT(2024, 10, 5, 16, 30), FT(2024, 10, 6, 2, 30), 0},
        {"Australia/Sydney", FT(2024, 4, 6, 15, 30), FT(2024, 4, 7, 2, 30), 0},
    };
    for (const LocalRow& row : rows) {
        TimeZoneScope tz(row.zone);
        FILETIME utc;
        ASSERT_TRUE(LocalFileTimeToFileTime(row.local, utc)) << row.zone;
        EXPECT_EQ(FileTimeToText(utc), FileTimeToText(row.utc))
            << row.zone << " " << FileTimeToText(row.local);
    }
}

TEST(LocalTime, RoundTripThroughAYear) {
    REQUIRE_ZONE("Europe/Berlin");
    TimeZoneScope tz("Europe/Berlin");
    const FILETIME start = FT(2024, 1, 1);
    constexpr int64_t Step = 15 * Min;
    // 2024 is a leap year, so this makes 35,136 quarter hours and lands on both changes as well as
    // on their two sides.
    for (int64_t i = 0; i < 366 * 24 * 4; ++i) {
        // The 7 extra units must survive the conversions, which catches code that works in whole
        // seconds and forgets the rest.
        const FILETIME utc = Plus(start, i * Step + 7);
        FILETIME local, back, again;
        ASSERT_TRUE(FileTimeToLocalFileTime(utc, local));
        ASSERT_TRUE(LocalFileTimeToFileTime(local, back));
        // Converting once more compares local times, which must agree even in the repeated hour,
        // where back is not the time the loop started from.
        ASSERT_TRUE(FileTimeToLocalFileTime(back, again));
        EXPECT_EQ(FileTimeToUInt64(again), FileTimeToUInt64(local)) << FileTimeToText(utc);
        // Only the repeated hour after the change back reads as its first occurrence.
        const int64_t diff = static_cast<int64_t>(FileTimeToUInt64(utc) - FileTimeToUInt64(back));
        EXPECT_TRUE(diff == 0 || diff == OneHour) << FileTimeToText(utc);
    }
}

// The same seconds converted again, in another zone and on another thread:
// each answer is that of the zone in force, never one remembered from before.
TEST(LocalTime, RepeatedTimesFollowTheZone) {
    REQUIRE_ZONE("Europe/Berlin");
    REQUIRE_ZONE("America/New_York");
    struct Case {
        FILETIME utc;
        FILETIME berlin;
        FILETIME newYork;
    };
    // Both sides of Berlin's change back (2024-10-27 01:00 UTC) and of New
    // York's change forward (2024-03-10 07:00 UTC).
    const std::vector<Case> cases = {
        {FT(2024, 10, 27, 0, 59, 59), FT(2024, 10, 27, 2, 59, 59), FT(2024, 10, 26, 20, 59, 59)},
        {FT(2024, 10, 27, 1), FT(2024, 10, 27, 2), FT(2024, 10, 26, 21)},
        {FT(2024, 3, 10, 6, 59, 59), FT(2024, 3, 10, 7, 59, 59), FT(2024, 3, 10, 1, 59, 59)},
        {FT(2024, 3, 10, 7), FT(2024, 3, 10, 8), FT(2024, 3, 10, 3)},
    };
    // Returns the text and reports a failed conversion without stopping, since a lambda with a
    // result cannot use the fatal assertions.
    auto localOf = [](FILETIME utc) {
        FILETIME local{};
        EXPECT_TRUE(FileTimeToLocalFileTime(utc, local));
        return FileTimeToText(local);
    };
    // The second round returns to Berlin straight after New York with the same seconds, so an
    // answer kept from the other zone would be noticed. The inner loop asks twice within one zone
    // as well.
    for (int round = 0; round < 2; ++round) {
        {
            TimeZoneScope tz("Europe/Berlin");
            for (int again = 0; again < 2; ++again)
                for (const Case& c : cases)
                    EXPECT_EQ(localOf(c.utc), FileTimeToText(c.berlin)) << FileTimeToText(c.utc);
        }
        // Berlin's scope has closed by now and put the old TZ back, so this one saves that value
        // and not Berlin's. It lasts to the end of the round and so covers the thread below.
        TimeZoneScope tz("America/New_York");
        for (const Case& c : cases)
            EXPECT_EQ(localOf(c.utc), FileTimeToText(c.newYork)) << FileTimeToText(c.utc);
        // Another thread gives the same answers.
        std::vector<std::string> seen;
        // Joined at once, so seen is complete before it is read and the zone does not change while
        // the thread converts.
        std::thread([&] {
            for (const Case& c : cases)
                seen.push_back(localOf(c.utc));
        }).join();
        for (size_t k = 0; k < cases.size(); ++k)
            EXPECT_EQ(seen[k], FileTimeToText(cases[k].newYork)) << FileTimeToText(cases[k].utc);
    }
}

TEST(LocalTime, RangeEnds) {
    REQUIRE_ZONE("America/New_York");
    TimeZoneScope tz("America/New_York");
    // The first call would have to add hours to the largest value and the second to take hours
    // from zero. Either would wrap around to a time at the opposite end of the range, so both must
    // be refused.
    FILETIME out;
    // West of UTC the first moments of 1601 have no local time, nor the last local moments a UTC one.
    EXPECT_FALSE(LocalFileTimeToFileTime(UInt64ToFileTime(UINT64_MAX), out));
    EXPECT_FALSE(FileTimeToLocalFileTime(UInt64ToFileTime(0), out));
}

// ---- Texts ----------------------------------------------------------------

class TimeTextTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = DateTimeFormat(); }
    void TearDown() override { DateTimeFormat() = saved_; }

    static void Use(const char* shortDate, const char* dateSep, const char* longTime,
                    const char* timeSep = ":", const char* am = "AM", const char* pm = "PM") {
        TDateTimeFormat& f = DateTimeFormat();
        // Resetting first keeps settings of the previous row from leaking into the next. What is
        // not set below, such as the month names, comes from the defaults.
        f = TDateTimeFormat{};
        f.ShortDateFormat = shortDate;
        f.DateSeparator = dateSep;
        f.LongTimeFormat = longTime;
        f.TimeSeparator = timeSep;
        f.TimeAMString = am;
        f.TimePMString = pm;
    }

private:
    TDateTimeFormat saved_;
};

TEST_F(TimeTextTest, DatesAndTimes) {
    struct Row {
        const char* shortDate;
        const char* dateSep;
        // The twelve-hour form is chosen when the format contains the AM and PM texts joined
        // together, in any case: "AMPM" and "ampm" work, and so does "VORM.NACHM." for "vorm." and
        // "nachm.". "AM/PM" and "tt" do not match and leave the 24-hour form.
        const char* longTime;
        const char* timeSep;
        const char* am;
        const char* pm;
        FILETIME t;
        const char* date;
        const char* dateTime;
    };
    const FILETIME march5 = FT(2024, 3, 5, 14, 7, 9);
    // Separators in a format are replaced by the configured ones: "dd.MM.yyyy" with "/" gives
    // 05/03/2024. The marker is written in lower case at the end, wherever it stood in the format,
    // and without one the space before it remains. In the twelve-hour form 00:30 becomes 12:30 am
    // and 12:05 stays 12:05 pm. A time without calendar fields gives a single question mark, for
    // the date alone and for date and time together.
    const std::vector<Row> rows = {
        {"d/M/yyyy", "/", "hh:nn:ss", ":", "AM", "PM", march5, "5/3/2024", "5/3/2024 14:07:09 "},
        {"yyyy-MM-dd", "-", "hh:nn:ss", ":", "AM", "PM", march5, "2024-03-05", "2024-03-05 14:07:09 "},
        {"dd-MMM-yy", "-", "hh:nn:ss", ":", "AM", "PM", march5, "05-Mar-24", "05-Mar-24 14:07:09 "},
        {"dd.MM.yyyy", "/", "hh:nn:ss", ":", "AM", "PM", march5, "05/03/2024", "05/03/2024 14:07:09 "},
        {"M/d/yy", "/", "h:nn:ss", ".", "AM", "PM", FT(2009, 11, 25, 8, 5, 3), "11/25/09",
         "11/25/09 8.05.03 "},
        {"MM/dd/yy", "/", "hh:nn:ss AMPM", ":", "AM", "PM", FT(2024, 3, 5, 0, 30), "03/05/24",
         "03/05/24 12:30:00 am"},
        {"MM/dd/yy", "/", "h:nn:ss AMPM", ":", "AM", "PM", FT(2024, 3, 5, 12, 5), "03/05/24",
         "03/05/24 12:05:00 pm"},
        {"MM/dd/yy", "/", "h:nn:ss AMPM", ":", "AM", "PM", FT(2024, 3, 5, 13, 0), "03/05/24",
         "03/05/24 1:00:00 pm"},
        {"MM/dd/yy", "/", "h:nn:ss ampm", ":", "AM", "PM", FT(2024, 3, 5, 11, 59, 59), "03/05/24",
         "03/05/24 11:59:59 am"},
        {"MM/dd/yy", "/", "h:nn:ss AM/PM", ":", "AM", "PM", FT(2024, 3, 5, 13, 0), "03/05/24",
         "03/05/24 13:00:00 "},
        // No AM and PM texts: the twelve-hour form needs a marker to find.
        {"dd.MM.yyyy", ".", "h:nn:ss", ":", "", "", FT(2024, 3, 5, 13, 0), "05.03.2024",
         "05.03.2024 13:00:00 "},
        {"yyyy/MM/dd", "/", "tt hh:nn:ss", ":", "vorm.", "nachm.", FT(2024, 3, 5, 13, 0), "2024/03/05",
         "2024/03/05 13:00:00 "},
        {"yyyy/MM/dd", "/", "VORM.NACHM. hh:nn:ss", ":", "vorm.", "nachm.", FT(2024, 3, 5, 13, 0),
         "2024/03/05", "2024/03/05 01:00:00 nachm."},
        {"yyyy-MM-dd", "-", "hh:nn:ss", ":", "AM", "PM", UInt64ToFileTime(1ull << 63), "?", "?"},
        {"yyyy-MM-dd", "-", "hh:nn:ss", ":", "AM", "PM", FT(1601, 1, 1), "1601-01-01",
         "1601-01-01 00:00:00 "},
    };
    for (const Row& row : rows) {
        Use(row.shortDate, row.dateSep, row.longTime, row.timeSep, row.am, row.pm);
        EXPECT_EQ(FileTimeToDateText(row.t), row.date) << row.shortDate;
        EXPECT_EQ(FileTimeToText(row.t), row.dateTime) << row.shortDate << " " << row.longTime;
    }
}

TEST_F(TimeTextTest, DateOrderAndSample) {
    struct Row {
        const char* shortDate;
        // 0 for month first, 1 for day first, 2 for year first.
        int order;
        const char* sample;
    };
    // The sample takes its order from the format but is put together anew: "ddd MMM" names no year
    // and still gives 31.Dec.99. A four-digit year appears only where the format has one, and an
    // empty format falls back to month first.
    const std::vector<Row> rows = {
        {"M/d/yyyy", 0, "12.31.1999 23:59:59 "},
        {"dd.MM.yyyy", 1, "31.12.1999 23:59:59 "},
        {"yyyy-MM-dd", 2, "1999.12.31 23:59:59 "},
        {"ddd MMM", 1, "31.Dec.99 23:59:59 "},
        {"", 0, "12.31.99 23:59:59 "},
    };
    for (const Row& row : rows) {
        Use(row.shortDate, ".", "hh:nn:ss");
        EXPECT_EQ(DateOrder(), row.order) << row.shortDate;
        EXPECT_EQ(GetSampleDateTimeText(), row.sample) << row.shortDate;
    }
    Use("d/M/yyyy", "/", "h:nn:ss AMPM");
    EXPECT_EQ(GetSampleDateTimeText(), "31/12/1999 11:59:59 pm");
}

TEST(TimeTexts, TwoDigits) {
    // Numbers above 99 are written in full, but only the low 16 bits count: 65535 stays whole,
    // while 65536 + 5 becomes 05.
    const std::vector<std::pair<uint32_t, const char*>> rows = {
        {0, "00"}, {5, "05"}, {12, "12"}, {99, "99"}, {123, "123"}, {65535, "65535"}, {65536 + 5, "05"},
    };
    for (const auto& [n, text] : rows)
        EXPECT_EQ(TwoDigits(n), text) << n;
}

TEST(TimeTexts, LocaleFormatsTranslate) {
    struct Row {
        const char *dateFmt, *timeFmt, *ampmFmt, *am, *pm;
        // The expected results; the five texts above are the inputs in strftime notation.
        const char *shortDate, *dateSep, *longTime, *timeSep;
    };
    // Composite codes such as %D, %T and %F are expanded, and %r is replaced by the third text;
    // when that is itself %r, the default time format results. A "-" flag removes the zero
    // padding, and the E and O modifiers are skipped. ASCII letters in literal text are dropped,
    // as they could be taken for field letters: "den " leaves just its space. The separator comes
    // from the text after the first field, so the Japanese formats yield their year and hour
    // signs; with no text between fields it is "/" or ":".
    const std::vector<Row> rows = {
        {"%m/%d/%Y", "%r", "%I:%M:%S %p", "AM", "PM", "MM/dd/yyyy", "/", "hh:nn:ss AMPM", ":"},
        {"%d.%m.%Y", "%T", "", "", "", "dd.MM.yyyy", ".", "hh:nn:ss", ":"},
        {"%Y-%m-%d", "%H:%M:%S", "", "", "", "yyyy-MM-dd", "-", "hh:nn:ss", ":"},
        {"%D", "%R", "", "AM", "PM", "MM/dd/yy", "/", "hh:nn", ":"},
        {"%F", "%k.%M.%S", "", "", "", "yyyy-MM-dd", "-", "h.nn.ss", "."},
        {"%-d/%-m/%Y", "%-H:%M:%S", "", "", "", "d/M/yyyy", "/", "h:nn:ss", ":"},
        {"%e %b %Y", "%l:%M:%S %P", "", "am", "pm", "d MMM yyyy", " ", "h:nn:ss ampm", ":"},
        {"%Od.%Om.%Ey", "%OH:%OM:%OS", "", "", "", "dd.MM.yy", ".", "hh:nn:ss", ":"},
        {"%Y年%m月%d日", "%H時%M分%S秒", "", "", "", "yyyy年MM月dd日", "年", "hh時nn分ss秒", "時"},
        {"den %d. %m. %Y", "%H:%M Uhr", "", "", "", " dd. MM. yyyy", ".", "hh:nn ", ":"},
        {"%Y%m%d", "%H%M%S", "", "", "", "yyyyMMdd", "/", "hhnnss", ":"},
        {"%r", "%r", "%r", "AM", "PM", "MM/dd/yy", "/", "hh:nn:ss", ":"},
    };
    for (const Row& row : rows) {
        // The formats are passed in directly, so these rows do not depend on which locales the
        // machine has installed.
        const TDateTimeFormat f =
            DateTimeFormatFromStrftime(row.dateFmt, row.timeFmt, row.ampmFmt, row.am, row.pm);
        EXPECT_EQ(f.ShortDateFormat, row.shortDate) << row.dateFmt;
        EXPECT_EQ(f.DateSeparator, row.dateSep) << row.dateFmt;
        EXPECT_EQ(f.LongTimeFormat, row.longTime) << row.timeFmt;
        EXPECT_EQ(f.TimeSeparator, row.timeSep) << row.timeFmt;
    }
}

TEST_F(TimeTextTest, LocaleDrivesTheTexts) {
    // An unknown locale name must give the same formats as "C", not an error or empty texts.
    for (const char* name : {"C", "no_such_LOCALE.UTF-8"}) {
        DateTimeFormat() = DateTimeFormatFromLocale(name);
        EXPECT_EQ(DateTimeFormat().ShortDateFormat, "MM/dd/yy") << name;
        EXPECT_EQ(DateTimeFormat().LongTimeFormat, "hh:nn:ss") << name;
        // Month names are indexed from 0, so 2 is March.
        EXPECT_EQ(DateTimeFormat().ShortMonthNames[2], "Mar") << name;
        EXPECT_EQ(FileTimeToText(FT(2024, 3, 5, 14, 7, 9)), "03/05/24 14:07:09 ") << name;
    }
}

} // namespace
