// The date logic of the month calendar, without a widget: the 42-cell grid of
// a month, the selected day, and the steps the keys and clicks make. Dates
// stay within 1601-01-01 .. 9999-12-31 so that every shown date has a
// FILETIME; the time fields are carried along unchanged.
#pragma once

#include "zvTime.h"

#include <array>
#include <cstdint>
#include <string>

inline constexpr uint16_t kCalendarFirstYear = 1601;
inline constexpr uint16_t kCalendarLastYear = 9999;
inline constexpr int kCalendarCells = 42; // six weeks of seven days

// Days of the record's month and year; 0 when either is 0 or the month is not 1..12.
uint16_t DaysInMonth(const SYSTEMTIME& st);
// Weekday of the first day of a month, 0 Sunday .. 6 Saturday.
int FirstWeekdayOfMonth(uint16_t year, uint16_t month);
// Adds a (possibly negative) number of days, keeping the time of day. The
// result is held within 1601-01-01 .. 9999-12-31; false (and st unchanged)
// when st is not a valid date.
bool IncSystemTimeDays(SYSTEMTIME& st, int64_t days);

enum class TCalendarStep { DayBack, DayOn, WeekBack, WeekOn, MonthBack, MonthOn, YearBack, YearOn };

class TCalendarModel {
public:
    // Starts on today's date and time (UTC).
    TCalendarModel();
    explicit TCalendarModel(const SYSTEMTIME& date);

    const SYSTEMTIME& Date() const { return date_; }
    // False, and nothing changes, when day, month and year are those shown;
    // otherwise the whole record (time included) becomes the date.
    bool SetDate(const SYSTEMTIME& date);
    // One key's step; true when the date changed.
    bool Step(TCalendarStep step);
    // Today's date and time from the system clock (UTC); true when the date changed.
    bool Today();
    // A click on cell index: a blank cell changes nothing (false).
    bool ClickCell(int index);

    // The grid of the shown month.
    int Offset() const { return offset_; }       // cells before the first day
    int DaysShown() const { return daysShown_; } // days of the shown month
    int SelectedIndex() const;                   // -1 when no day is selected
    // "1" .. the last day; "" for the blank cells.
    std::string CellLabel(int index) const;
    // The day a cell holds; 0 for a blank cell.
    int CellDay(int index) const;

private:
    // Holds the date in range, lowers the day to the month's length and
    // rebuilds the grid when the month changed.
    void Settle();

    SYSTEMTIME date_;
    uint16_t gridYear_ = 0;
    uint16_t gridMonth_ = 0; // 0: no grid built yet
    int offset_ = 0;
    int daysShown_ = 0;
};
