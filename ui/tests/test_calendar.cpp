// The month calendar: its date logic as a table of steps, and the widget
// driven by keys and clicks offscreen.
#include "zvCalendar.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

// The default time of day, 13:45:07.123, has no zero part, so a step that loses or resets any of
// it shows up in the comparison. The weekday is not set here.
SYSTEMTIME Day(int y, int m, int d, int hour = 13, int minute = 45, int second = 7, int ms = 123) {
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(hour);
    st.wMinute = static_cast<uint16_t>(minute);
    st.wSecond = static_cast<uint16_t>(second);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    return st;
}

std::string Text(const SYSTEMTIME& st) {
    char buf[64];
    // Covers the whole record except the weekday, so comparing two texts compares date and time
    // together, as in "2024-05-15 13:45:07.123".
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return buf;
}

std::string DateText(int y, int m, int d) {
    return Text(Day(y, m, d));
}

// Each row is run twice: the step on the bare model and the key on the widget. The two must
// therefore name the same movement, or one of the tests fails.
struct TStepCase {
    SYSTEMTIME start;
    TCalendarStep step;
    Qt::Key key;
    std::string expected; // the time of day never changes
};

// The first rows cross month and year ends: a day the target month lacks is lowered, so January 31
// plus a month is February 29 in 2024 and 28 in 2023. In the later rows a step past the range
// stops at its edge: January 20, 1601 less a month would fall in 1600 and gives January 1, 1601.
// Rows whose expected date equals the start also check that no change is reported.
const TStepCase kSteps[] = {
    {Day(2024, 1, 31), TCalendarStep::MonthOn, Qt::Key_PageDown, DateText(2024, 2, 29)},
    {Day(2023, 1, 31), TCalendarStep::MonthOn, Qt::Key_PageDown, DateText(2023, 2, 28)},
    {Day(2023, 12, 15), TCalendarStep::MonthOn, Qt::Key_PageDown, DateText(2024, 1, 15)},
    {Day(2024, 3, 31), TCalendarStep::MonthBack, Qt::Key_PageUp, DateText(2024, 2, 29)},
    {Day(2024, 1, 15), TCalendarStep::MonthBack, Qt::Key_PageUp, DateText(2023, 12, 15)},
    {Day(2023, 12, 28), TCalendarStep::WeekOn, Qt::Key_Down, DateText(2024, 1, 4)},
    {Day(2024, 1, 3), TCalendarStep::WeekBack, Qt::Key_Up, DateText(2023, 12, 27)},
    {Day(2024, 3, 1), TCalendarStep::DayBack, Qt::Key_Left, DateText(2024, 2, 29)},
    {Day(2023, 12, 31), TCalendarStep::DayOn, Qt::Key_Right, DateText(2024, 1, 1)},
    {Day(2024, 2, 29), TCalendarStep::YearOn, Qt::Key_End, DateText(2025, 2, 28)},
    {Day(2024, 2, 29), TCalendarStep::YearBack, Qt::Key_Home, DateText(2023, 2, 28)},
    // Held within 1601-01-01 .. 9999-12-31 by every step.
    {Day(1601, 1, 1), TCalendarStep::DayBack, Qt::Key_Left, DateText(1601, 1, 1)},
    {Day(1601, 1, 5), TCalendarStep::WeekBack, Qt::Key_Up, DateText(1601, 1, 1)},
    {Day(1601, 1, 20), TCalendarStep::MonthBack, Qt::Key_PageUp, DateText(1601, 1, 1)},
    {Day(1601, 6, 15), TCalendarStep::YearBack, Qt::Key_Home, DateText(1601, 1, 1)},
    {Day(9999, 12, 31), TCalendarStep::DayOn, Qt::Key_Right, DateText(9999, 12, 31)},
    {Day(9999, 12, 28), TCalendarStep::WeekOn, Qt::Key_Down, DateText(9999, 12, 31)},
    {Day(9999, 12, 10), TCalendarStep::MonthOn, Qt::Key_PageDown, DateText(9999, 12, 31)},
    {Day(9999, 3, 15), TCalendarStep::YearOn, Qt::Key_End, DateText(9999, 12, 31)},
    {Day(1602, 3, 1), TCalendarStep::YearBack, Qt::Key_Home, DateText(1601, 3, 1)},
};

TEST(CalendarDates, DaysInMonthAndFirstWeekday) {
    // 1900 is no leap year, being a century not divisible by 400, while 2000 is. Month 0, month 13
    // and year 0 have no days at all.
    struct {
        int year, month, days;
    } const cases[] = {{2024, 2, 29},  {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {2023, 4, 30},
                       {2023, 12, 31}, {2023, 0, 0},  {0, 5, 0},     {2023, 13, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(DaysInMonth(Day(c.year, c.month, 1)), c.days) << c.year << "-" << c.month;

    // Every month of the range against the engine's day of the week.
    for (int year = kCalendarFirstYear; year <= kCalendarLastYear; ++year)
        for (int month = 1; month <= 12; ++month) {
            FILETIME t;
            SYSTEMTIME st = Day(year, month, 1);
            // The trip through FILETIME and back supplies the weekday that Day() leaves unset.
            // ASSERT ends the test at the first mismatch instead of reporting thousands of months.
            ASSERT_TRUE(SystemTimeToFileTime(st, t));
            ASSERT_TRUE(FileTimeToSystemTime(t, st));
            ASSERT_EQ(FirstWeekdayOfMonth(static_cast<uint16_t>(year), static_cast<uint16_t>(month)),
                      st.wDayOfWeek)
                << year << "-" << month;
        }
}

TEST(CalendarDates, IncSystemTimeDaysKeepsTheTimeAndTheRange) {
    // 2024 has 366 days, so adding that many to January 1 lands on the next January 1. The INT64
    // extremes would overflow if they were simply added to a day number, yet must end at the edges
    // of the range.
    struct {
        SYSTEMTIME start;
        int64_t days;
        std::string expected;
    } const cases[] = {
        {Day(2024, 2, 28), 1, DateText(2024, 2, 29)},
        {Day(2024, 1, 1), -1, DateText(2023, 12, 31)},
        {Day(2024, 1, 1), 366, DateText(2025, 1, 1)},
        {Day(1601, 1, 2), -5, DateText(1601, 1, 1)},
        {Day(9999, 12, 30), 5, DateText(9999, 12, 31)},
        {Day(2000, 6, 1), INT64_MAX, DateText(9999, 12, 31)},
        {Day(2000, 6, 1), INT64_MIN, DateText(1601, 1, 1)},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st = c.start;
        // A move cut short by the range still counts as success.
        ASSERT_TRUE(IncSystemTimeDays(st, c.days)) << Text(c.start);
        EXPECT_EQ(Text(st), c.expected) << Text(c.start) << " + " << c.days;
    }
    // Day 0 is no date: the call must fail and leave the record as it was.
    SYSTEMTIME noDay = Day(2024, 2, 0);
    EXPECT_FALSE(IncSystemTimeDays(noDay, 1));
    EXPECT_EQ(Text(noDay), Text(Day(2024, 2, 0)));
}

TEST(CalendarDates, StepsAsATable) {
    for (const TStepCase& c : kSteps) {
        TCalendarModel model(c.start);
        const bool changed = model.Step(c.step);
        EXPECT_EQ(Text(model.Date()), c.expected) << Text(c.start) << " step " << static_cast<int>(c.step);
        // The return value must be true exactly when the date moved, so a step held at the range's
        // edge returns false.
        EXPECT_EQ(changed, c.expected != Text(c.start)) << Text(c.start);
    }
}

TEST(CalendarDates, MonthGrid) {
    // January 2023 starts on a Sunday, January 2022 on a Saturday.
    TCalendarModel sunday(Day(2023, 1, 10));
    // The offset is the number of blank cells before the 1st, and cell i shows day i - offset + 1.
    // With offset 0, cell 30 is the 31st, cell 31 is blank and the 10th sits at index 9.
    EXPECT_EQ(sunday.Offset(), 0);
    EXPECT_EQ(sunday.CellLabel(0), "1");
    EXPECT_EQ(sunday.CellLabel(30), "31");
    EXPECT_EQ(sunday.CellLabel(31), "");
    EXPECT_EQ(sunday.SelectedIndex(), 9);

    TCalendarModel saturday(Day(2022, 1, 1));
    // With offset 6, the 31st falls in cell 36, since 36 - 6 + 1 = 31.
    EXPECT_EQ(saturday.Offset(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(saturday.CellLabel(i), "") << i;
    EXPECT_EQ(saturday.CellLabel(6), "1");
    EXPECT_EQ(saturday.CellLabel(36), "31"); // a 31-day month from a Saturday uses the sixth week
    EXPECT_EQ(saturday.CellLabel(41), "");
    EXPECT_EQ(saturday.SelectedIndex(), 6);
    // Indexes on either side of the grid give an empty label, like a blank cell.
    EXPECT_EQ(saturday.CellLabel(-1), "");
    EXPECT_EQ(saturday.CellLabel(kCalendarCells), "");
}

TEST(CalendarDates, SetDateAndClicks) {
    TCalendarModel model(Day(2024, 5, 15, 8, 0, 0, 0));
    // Same day, another time: nothing changes, the old time stays.
    EXPECT_FALSE(model.SetDate(Day(2024, 5, 15, 22, 30, 0, 0)));
    EXPECT_EQ(Text(model.Date()), Text(Day(2024, 5, 15, 8, 0, 0, 0)));
    // Another day: the whole record, time included.
    EXPECT_TRUE(model.SetDate(Day(2024, 5, 16, 22, 30, 0, 0)));
    EXPECT_EQ(Text(model.Date()), Text(Day(2024, 5, 16, 22, 30, 0, 0)));
    // Day() sets no weekday, so this value, counted from Sunday as 0, has to come from the model.
    EXPECT_EQ(model.Date().wDayOfWeek, 4); // a Thursday

    // May 2024 starts on a Wednesday: cell 3 is the 1st, cells 0..2 are blank.
    ASSERT_EQ(model.Offset(), 3);
    EXPECT_FALSE(model.ClickCell(0));
    // Cell 40 would be day 38, past the end of May, so it is as blank as the cells before the 1st.
    EXPECT_FALSE(model.ClickCell(40));
    EXPECT_FALSE(model.ClickCell(-1));
    EXPECT_EQ(model.Date().wDay, 16);
    EXPECT_TRUE(model.ClickCell(3));
    // A click changes only the day; the time stays 22:30. Clicking the day already selected then
    // reports no change.
    EXPECT_EQ(Text(model.Date()), Text(Day(2024, 5, 1, 22, 30, 0, 0)));
    EXPECT_FALSE(model.ClickCell(3));

    // No day selected: a click picks the cell's day.
    TCalendarModel none(Day(2024, 5, 0));
    // Day 0 stands for no selection, shown as index -1. Cell 12 with offset 3 is the 10th.
    EXPECT_EQ(none.SelectedIndex(), -1);
    EXPECT_TRUE(none.ClickCell(12));
    EXPECT_EQ(none.Date().wDay, 10);

    // Dates outside the range are brought into it; a day past the month's end is lowered.
    EXPECT_EQ(Text(TCalendarModel(Day(1500, 7, 4)).Date()), DateText(1601, 1, 1));
    EXPECT_EQ(Text(TCalendarModel(Day(12000, 7, 4)).Date()), DateText(9999, 12, 31));
    EXPECT_EQ(Text(TCalendarModel(Day(2023, 2, 31)).Date()), DateText(2023, 2, 28));
}

// ---- The widget

class CalendarWidget : public ::testing::Test {
protected:
    void SetUp() override {
        calendar.show();
        calendar.setFocus();
        QObject::connect(&calendar, &TZVCalendar::Changed, [this] { ++changes; });
    }
    // sendEvent delivers straight to the widget and returns once it is handled, so a test can
    // check the result on the next line without running an event loop.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(&calendar, &press);
        QKeyEvent release(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(&calendar, &release);
    }
    void Click(const QPoint& at, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), calendar.mapToGlobal(QPointF(at)), button,
                          button, Qt::NoModifier);
        QApplication::sendEvent(&calendar, &press);
        // On release the button is named as the cause but is no longer among those held, hence
        // NoButton.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), calendar.mapToGlobal(QPointF(at)),
                            button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&calendar, &release);
    }
    void Start(const SYSTEMTIME& date) {
        // SetDate ignores a day that is already shown, time included. Going through 1700 first, a
        // day no test starts from, makes the second call take the whole record; the count is then
        // reset so that only the test's own changes are seen.
        calendar.SetDate(Day(1700, 1, 1));
        calendar.SetDate(date);
        changes = 0;
    }

    TZVCalendar calendar;
    int changes = 0;
};

TEST_F(CalendarWidget, KeysMoveTheDate) {
    for (const TStepCase& c : kSteps) {
        Start(c.start);
        Key(c.key);
        EXPECT_EQ(Text(calendar.Date()), c.expected) << Text(c.start) << " key " << c.key;
        // One key press sends one notice when the date moves and none when the range holds it.
        EXPECT_EQ(changes, c.expected != Text(c.start) ? 1 : 0) << Text(c.start);
    }
    // Only Ctrl+T is taken with a modifier held.
    Start(Day(2024, 1, 31));
    // Each of these keys would move the date if pressed alone.
    Key(Qt::Key_PageDown, Qt::ShiftModifier);
    Key(Qt::Key_Right, Qt::ControlModifier);
    Key(Qt::Key_End, Qt::AltModifier);
    EXPECT_EQ(Text(calendar.Date()), DateText(2024, 1, 31));
    EXPECT_EQ(changes, 0);
    SYSTEMTIME today;
    // The clock is read before and after the key press, so the date is compared only when both
    // readings fall on the same day. The count checked at the end holds either way, as today is
    // not the starting date.
    ASSERT_TRUE(FileTimeToSystemTime(NowFileTime(), today));
    Key(Qt::Key_T, Qt::ControlModifier);
    SYSTEMTIME after;
    ASSERT_TRUE(FileTimeToSystemTime(NowFileTime(), after));
    // Unless the clock passed midnight (UTC) meanwhile, the calendar shows today.
    if (today.wDay == after.wDay) {
        EXPECT_EQ(calendar.Date().wYear, today.wYear);
        EXPECT_EQ(calendar.Date().wMonth, today.wMonth);
        EXPECT_EQ(calendar.Date().wDay, today.wDay);
    }
    EXPECT_EQ(changes, 1);
}

TEST_F(CalendarWidget, ClicksPickDaysAndBlankCellsDoNothing) {
    Start(Day(2022, 1, 1)); // a Saturday: six blank cells first
    const QRect first = calendar.CellRect(0);
    // A blank cell still has a rectangle and is found by position; it is the click that must have
    // no effect.
    EXPECT_EQ(calendar.CellAt(first.center()), 0);
    Click(calendar.CellRect(0).center());
    Click(calendar.CellRect(5).center());
    Click(calendar.CellRect(41).center());
    // The day-name row and the space right of the grid.
    Click(QPoint(first.center().x(), first.top() - 3));
    Click(QPoint(calendar.CellRect(6).right() + 3, calendar.CellRect(6).center().y()));
    EXPECT_EQ(Text(calendar.Date()), DateText(2022, 1, 1));
    EXPECT_EQ(changes, 0);

    // Six blank cells come first, so cell 6 + 19 is the 20th.
    Click(calendar.CellRect(6 + 19).center()); // the 20th
    EXPECT_EQ(Text(calendar.Date()), DateText(2022, 1, 20));
    EXPECT_EQ(changes, 1);
    // Only the left button picks.
    Click(calendar.CellRect(6 + 9).center(), Qt::RightButton);
    EXPECT_EQ(calendar.Date().wDay, 20);
}

TEST_F(CalendarWidget, SameDayWithAnotherTimeFiresNoChange) {
    Start(Day(2024, 5, 15, 8, 0, 0, 0));
    calendar.SetDate(Day(2024, 5, 15, 23, 59, 59, 999));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Text(calendar.Date()), Text(Day(2024, 5, 15, 8, 0, 0, 0)));
    // A different day, by contrast, sends one notice.
    calendar.SetDate(Day(2024, 6, 15, 23, 59, 59, 999));
    EXPECT_EQ(changes, 1);
}

TEST_F(CalendarWidget, PaintsTheSelectedDayInTheHighlightWhenFocused) {
    calendar.resize(calendar.sizeHint());
    Start(Day(2024, 5, 15));
    // May 2024 has three blank cells, so cell 17 is the selected 15th and cell 18 the 16th beside
    // it, which must keep the plain background in both pictures.
    const QRect cell = calendar.CellRect(3 + 14);
    const QRect other = calendar.CellRect(3 + 15);
    // Just inside the 3-D frame, away from the digits.
    auto at = [](const QImage& image, const QRect& r) {
        return QColor(image.pixel(r.left() + 2, r.top() + 2));
    };

    calendar.clearFocus();
    QImage unfocused = calendar.grab().toImage();
    EXPECT_EQ(at(unfocused, cell), QColor(Qt::gray));
    EXPECT_EQ(at(unfocused, other), calendar.palette().color(QPalette::Base));

    calendar.activateWindow();
    calendar.setFocus();
    // Focus arrives only once the window is active and its events are processed. Without it the
    // highlight check would say nothing, so the test stops there if focus is missing.
    QApplication::processEvents();
    ASSERT_TRUE(calendar.hasFocus());
    QImage focused = calendar.grab().toImage();
    EXPECT_EQ(at(focused, cell), calendar.palette().color(QPalette::Highlight));
    EXPECT_EQ(at(focused, other), calendar.palette().color(QPalette::Base));
}

} // namespace
