/*
 * Keeps one date and the month grid derived from it in step. Whatever changes the date may leave
 * its fields out of range for a moment and then calls Settle, which clamps them and refreshes the
 * first-day offset and month length that the cell queries rely on. Day and week moves go through
 * FILETIME arithmetic, which takes care of month ends and leap years, while month and year moves
 * edit the fields directly. Day 0 stands for no selection.
 */
#include "zvCalendarModel.h"

#include <algorithm>

namespace {

// FILETIME counts 100-nanosecond units: 86,400 seconds times 10,000,000.
constexpr int64_t UnitsPerDay = 864'000'000'000;

// Ignores the time of day and the weekday field, so a different time alone does not count as a
// change.
bool SameDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

// Days from 1601-01-01 to 9999-12-31, the last day a calendar shows.
int64_t LastCalendarDay() {
    SYSTEMTIME last;
    last.wYear = kCalendarLastYear;
    last.wMonth = 12;
    last.wDay = 31;
    FILETIME t;
    SystemTimeToFileTime(last, t);
    return static_cast<int64_t>(FileTimeToUInt64(t)) / UnitsPerDay;
}

void SetDay(SYSTEMTIME& st, uint16_t year, uint16_t month, uint16_t day) {
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
}

} // namespace

uint16_t DaysInMonth(const SYSTEMTIME& st) {
    static constexpr uint16_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st.wYear == 0 || st.wMonth < 1 || st.wMonth > 12) return 0;
    const unsigned y = st.wYear;
    const bool leap = y % 400 == 0 || (y % 4 == 0 && y % 100 != 0);
    // 2000 is a leap year through the 400 rule, while 1900 divides by 100 but not by 400 and keeps
    // 28 days in February.
    return st.wMonth == 2 && leap ? 29 : days[st.wMonth - 1];
}

int FirstWeekdayOfMonth(uint16_t year, uint16_t month) {
    // Zeller's congruence for the first day, with January and February
    // counted as months of the year before.
    const int m = month;
    const int y = m < 3 ? year - 1 : year;
    const int c = y / 100;
    const int k = y % 100;
    // The 312 is 12 * 26, the twelve months added for January and February. March 2024 gives 1 + 2
    // + 24 + 6 + 5 - 40 = -2; the remainder keeps that sign, so 7 is added for 5, a Friday.
    const int r = (1 + ((m < 3 ? 312 : 0) + 26 * m - 54) / 10 + k + k / 4 + c / 4 - 2 * c) % 7;
    return r < 0 ? r + 7 : r;
}

bool IncSystemTimeDays(SYSTEMTIME& st, int64_t days) {
    FILETIME t;
    if (!SystemTimeToFileTime(st, t)) return false;
    const int64_t units = static_cast<int64_t>(FileTimeToUInt64(t));
    const int64_t last = LastCalendarDay();
    // Clamped before adding so that no count overflows.
    const int64_t day =
        std::clamp(units / UnitsPerDay + std::clamp(days, -last - 1, last + 1), int64_t{0}, last);
    SYSTEMTIME moved;
    // The remainder puts the time of day back. The result goes to a separate record so that a
    // failed conversion leaves st untouched.
    if (!FileTimeToSystemTime(
            UInt64ToFileTime(static_cast<uint64_t>(day * UnitsPerDay + units % UnitsPerDay)), moved))
        return false;
    st = moved;
    return true;
}

TCalendarModel::TCalendarModel() {
    FileTimeToSystemTime(NowFileTime(), date_);
    Settle();
}

TCalendarModel::TCalendarModel(const SYSTEMTIME& date) : date_(date) {
    Settle();
}

void TCalendarModel::Settle() {
    // The month is clamped first because DaysInMonth returns 0 for one outside 1..12, which would
    // wipe out the day below. A year out of range replaces the whole date: a year back from
    // 1601-05-10 ends on 1601-01-01.
    if (date_.wMonth < 1) date_.wMonth = 1;
    if (date_.wMonth > 12) date_.wMonth = 12;
    if (date_.wYear < kCalendarFirstYear) SetDay(date_, kCalendarFirstYear, 1, 1);
    if (date_.wYear > kCalendarLastYear) SetDay(date_, kCalendarLastYear, 12, 31);
    const uint16_t days = DaysInMonth(date_);
    if (date_.wDay > days) date_.wDay = days;
    // gridMonth_ starts at 0 and the month is at least 1 by now, so the first call builds the
    // grid.
    if (gridYear_ != date_.wYear || gridMonth_ != date_.wMonth) {
        gridYear_ = date_.wYear;
        gridMonth_ = date_.wMonth;
        daysShown_ = days;
        offset_ = FirstWeekdayOfMonth(gridYear_, gridMonth_);
    }
    // The offset is also the weekday of the 1st: with offset 5, day 15 gives (5 + 14) % 7 = 5. Day
    // 0 is left out, as offset 0 would make the sum -1.
    if (date_.wDay > 0) date_.wDayOfWeek = static_cast<uint16_t>((offset_ + date_.wDay - 1) % 7);
}

bool TCalendarModel::SetDate(const SYSTEMTIME& date) {
    if (SameDay(date, date_)) return false;
    date_ = date;
    Settle();
    return true;
}

bool TCalendarModel::Step(TCalendarStep step) {
    const SYSTEMTIME old = date_;
    switch (step) {
    case TCalendarStep::DayBack:
    case TCalendarStep::DayOn:
    case TCalendarStep::WeekBack:
    case TCalendarStep::WeekOn: {
        static constexpr int64_t days[] = {-1, 1, -7, 7}; // in the order of the steps
        static_assert(static_cast<int>(TCalendarStep::WeekOn) == 3);
        // The result is not needed: a record with day 0 is no valid date and stays as it is, and
        // the check after the switch then gives it the month's last day.
        IncSystemTimeDays(date_, days[static_cast<int>(step)]);
        break;
    }
    case TCalendarStep::MonthBack:
        if (date_.wMonth <= 1)
            SetDay(date_, date_.wYear - 1, 12, date_.wDay);
        else
            --date_.wMonth;
        break;
    case TCalendarStep::MonthOn:
        if (date_.wMonth >= 12)
            SetDay(date_, date_.wYear + 1, 1, date_.wDay);
        else
            ++date_.wMonth;
        break;
    case TCalendarStep::YearBack:
        --date_.wYear;
        break;
    case TCalendarStep::YearOn:
        ++date_.wYear;
        break;
    }
    // A month or year step onto a shorter month lands on its last day.
    if (date_.wDay == 0) date_.wDay = DaysInMonth(date_);
    // Pulls back what the field edits pushed out: 31 March less a month is 31 February here and
    // becomes the 28th or 29th.
    Settle();
    return !SameDay(old, date_);
}

bool TCalendarModel::Today() {
    SYSTEMTIME now;
    if (!FileTimeToSystemTime(NowFileTime(), now)) return false;
    // Goes through SetDate, so when today is already shown the stored time of day stays as it was.
    return SetDate(now);
}

bool TCalendarModel::ClickCell(int index) {
    const int day = CellDay(index);
    if (day == 0) return false;
    const int selected = SelectedIndex();
    // Without a selected day there is nothing to count from, so the day is set directly.
    if (selected < 0) {
        date_.wDay = static_cast<uint16_t>(day);
        Settle();
        return true;
    }
    if (index == selected) return false;
    // Both cells lie in the shown month, so their distance is the number of days: from cell 7 to
    // cell 19 is 12.
    if (!IncSystemTimeDays(date_, index - selected)) return false;
    Settle();
    return true;
}

int TCalendarModel::SelectedIndex() const {
    // Inverse of CellDay: day 15 with offset 5 is cell 19, and 19 - 5 + 1 is 15 again.
    return date_.wDay == 0 ? -1 : date_.wDay + offset_ - 1;
}

int TCalendarModel::CellDay(int index) const {
    const int day = index - offset_ + 1;
    return index >= 0 && index < kCalendarCells && day >= 1 && day <= daysShown_ ? day : 0;
}

std::string TCalendarModel::CellLabel(int index) const {
    const int day = CellDay(index);
    return day == 0 ? std::string() : std::to_string(day);
}
