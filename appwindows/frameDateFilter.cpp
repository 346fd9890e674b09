/*
 * Edits a cutoff for filtering files by date, given either as a number of days back or as a
 * calendar day with a time. The calendar holds the date: the month and year picks push their
 * change into it, and its Changed signal updates the picks in turn, with syncing_ breaking the
 * circle. A new day count is turned into a date and shown in the same controls through ShowDate.
 * SaveToCriteria stores the day count, the shown date and the flag that tells which of them
 * applies, so neither is lost when the user switches.
 */
#include "frameDateFilter.h"

#include "ZVCheckBox.h"
#include "sesSessions.h"
#include "zvCalendar.h"
#include "zvCalendarModel.h"
#include "zvWindowHelpers.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Both explanations are kept as plain literals. UpdateEnabled picks one by the chosen direction
// and passes it through tr().
const char* const kOlderText =
    "Files the same as or older than this cutoff will be excluded from the display, unless they are paired "
    "with a "
    "file newer than the cutoff.  In that case, the older file will appear in the \"filtered files\" color.";
const char* const kNewerText =
    "Files the same as or newer than this cutoff will be excluded from the display, unless they are paired "
    "with a "
    "file older than the cutoff.  In that case, the newer file will appear in the \"filtered files\" color.";

// Design placement of the calendar inside the cut-off group, at 96 pixels per inch.
constexpr int kCalendarWidth = 147;
constexpr int kCalendarHeight = 115;

// Keeps a date real after its month or year was replaced: 31 March moved to April becomes 30
// April, and 29 February 2024 moved to 2023 becomes 28 February. It works on a copy, so the caller
// must use the result.
SYSTEMTIME WithDayClamped(SYSTEMTIME date) {
    date.wDay = std::min<uint16_t>(date.wDay, DaysInMonth(date));
    return date;
}

} // namespace

TDateFilterFrame::TDateFilterFrame(QWidget* parent) : TSessionFrame(parent) {
    setObjectName("DateFilterFrame");
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    EnableCutoff = new TZVCheckBox(tr("&Exclude files that are:"), this);
    EnableCutoff->setObjectName("EnableCutoff");
    CutoffOlderThan = new TZVRadioButton(tr("Older than cutoff"), this);
    CutoffOlderThan->setObjectName("CutoffOlderThan");
    CutoffOlderThan->setChecked(true);
    CutoffNewerThan = new TZVRadioButton(tr("Newer than cutoff"), this);
    CutoffNewerThan->setObjectName("CutoffNewerThan");
    for (QWidget* w : {static_cast<QWidget*>(EnableCutoff), static_cast<QWidget*>(CutoffOlderThan),
                       static_cast<QWidget*>(CutoffNewerThan)})
        w->setProperty("HelpContext", 7201);
    auto* direction = new QButtonGroup(this);
    direction->addButton(CutoffOlderThan);
    direction->addButton(CutoffNewerThan);
    auto* directions = new QVBoxLayout;
    directions->addWidget(CutoffOlderThan);
    directions->addWidget(CutoffNewerThan);
    top->addWidget(EnableCutoff, 0, Qt::AlignTop);
    top->addLayout(directions);
    top->addStretch(1);
    layout->addLayout(top);

    CutoffGroup = new QGroupBox(tr("Cutoff Date, Time"), this);
    CutoffGroup->setObjectName("CutoffGroup");
    auto* grid = new QGridLayout(CutoffGroup);
    UseDaysAgo = new TZVRadioButton(QString(), CutoffGroup);
    UseDaysAgo->setObjectName("UseDaysAgo");
    UseDaysAgo->setChecked(true);
    DaysAgoEdit = new QSpinBox(CutoffGroup);
    DaysAgoEdit->setObjectName("DaysAgoEdit");
    DaysAgoEdit->setRange(0, 9999);
    DaysAgoEdit->setValue(7);
    DaysAgoEdit->setProperty("HelpContext", 7202);
    Label5 = new QLabel(tr("days ago"), CutoffGroup);
    Label5->setObjectName("Label5");
    // The radio button has an empty caption because the spin box and this label complete its
    // sentence. The event filter makes a click on the label count as a click on the radio.
    Label5->installEventFilter(this);
    UseCalendar = new TZVRadioButton(tr("Pick from calendar -->"), CutoffGroup);
    UseCalendar->setObjectName("UseCalendar");
    UseCalendar->setProperty("HelpContext", 7203);
    auto* source = new QButtonGroup(this);
    source->addButton(UseDaysAgo);
    source->addButton(UseCalendar);

    MonthPick = new QComboBox(CutoffGroup);
    MonthPick->setObjectName("MonthPick");
    MonthPick->setProperty("HelpContext", 7204);
    const QLocale english(QLocale::English);
    // The item index is the month less one, so June is item 5. ShowDate, MonthChange and
    // CalendarChange all convert on that basis, so the order and number of items must stay.
    for (int m = 1; m <= 12; ++m)
        MonthPick->addItem(english.standaloneMonthName(m));
    YearPick = new QSpinBox(CutoffGroup);
    YearPick->setObjectName("YearPick");
    YearPick->setRange(0, 9999);
    Calendar = new TZVCalendar(CutoffGroup);
    Calendar->setObjectName("Calendar");
    Calendar->setProperty("HelpContext", 7204);
    Calendar->SetTabStop(true);
    // Scales the design size to the screen and never goes below the calendar's own size hint. At
    // 120 dots per inch the scale is 1.25, and 147 by 115 becomes 183 by 143 after the fraction is
    // cut.
    const double scale = logicalDpiX() / 96.0;
    Calendar->setMinimumSize(std::max(Calendar->minimumSizeHint().width(), int(kCalendarWidth * scale)),
                             std::max(Calendar->minimumSizeHint().height(), int(kCalendarHeight * scale)));
    TimePick = new QTimeEdit(CutoffGroup);
    TimePick->setObjectName("TimePick");
    TimePick->setDisplayFormat("HH:mm:ss");
    TimePick->setProperty("HelpContext", 7205);

    auto* daysRow = new QHBoxLayout;
    daysRow->addWidget(UseDaysAgo);
    daysRow->addWidget(DaysAgoEdit);
    daysRow->addWidget(Label5);
    daysRow->addStretch(1);
    grid->addLayout(daysRow, 0, 0);
    grid->addWidget(UseCalendar, 1, 0, Qt::AlignTop);
    auto* picks = new QHBoxLayout;
    picks->addWidget(MonthPick, 1);
    picks->addWidget(YearPick);
    grid->addLayout(picks, 0, 1);
    grid->addWidget(Calendar, 1, 1);
    grid->addWidget(TimePick, 2, 1);
    grid->setColumnStretch(0, 1);
    layout->addWidget(CutoffGroup);

    Explanation = new QLabel(this);
    Explanation->setObjectName("Explanation");
    Explanation->setWordWrap(true);
    layout->addWidget(Explanation);
    layout->addStretch(1);

    setTabOrder(UseCalendar, MonthPick);
    setTabOrder(MonthPick, YearPick);
    setTabOrder(YearPick, Calendar);
    setTabOrder(Calendar, TimePick);

    // Connected to clicked and not to toggled, so setChecked calls from code do not reach
    // OptionClick. Code that sets these buttons must therefore call UpdateEnabled itself, as
    // LoadFromSession and IncludeAll do.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             EnableCutoff, CutoffOlderThan, CutoffNewerThan, UseDaysAgo, UseCalendar})
        connect(b, &QAbstractButton::clicked, this, [this, b] { OptionClick(b); });
    // Loading sets the day count too. Without the test that would run DaysAgoChange, which
    // overwrites the shown date and reports an edit.
    connect(DaysAgoEdit, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
        if (!Loading()) DaysAgoChange();
    });
    connect(MonthPick, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { MonthChange(); });
    connect(YearPick, qOverload<int>(&QSpinBox::valueChanged), this, [this] { YearChange(); });
    connect(Calendar, &TZVCalendar::Changed, this, [this] { CalendarChange(); });
    connect(TimePick, &QTimeEdit::timeChanged, this, [this] {
        if (!syncing_) Changed(TimePick);
    });
    UpdateEnabled();
}

// Label5 is not disabled along with the filter, so the radio's own state decides whether the click
// counts. click() emits clicked as a real press would and so runs OptionClick.
bool TDateFilterFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label5 && event->type() == QEvent::MouseButtonRelease && UseDaysAgo->isEnabled()) {
        UseDaysAgo->click();
        return true;
    }
    return TSessionFrame::eventFilter(watched, event);
}

void TDateFilterFrame::LoadFromSession(TSession* session) {
    BeginLoad(session);
    TCompareCriteria* c = Criteria();
    UseDaysAgo->setChecked(c->UseDaysAgo());
    // Both calls are needed. An exclusive group ignores setChecked(false) on its checked button,
    // so UseDaysAgo is cleared only when UseCalendar gets checked.
    UseCalendar->setChecked(!c->UseDaysAgo());
    DaysAgoEdit->setValue(c->DaysAgo());
    // A zero time stands for no stored cutoff. The controls then show the current local time, and
    // a later save stores what they show.
    const FILETIME cutoff = IsFileTimeZero(c->CutoffTime()) ? NowLocalFileTime() : c->CutoffTime();
    SYSTEMTIME shown{};
    FileTimeToSystemTime(cutoff, shown);
    ShowDate(shown);
    EnableCutoff->setChecked(c->UseCutoff());
    (c->CutoffNewer() ? CutoffNewerThan : CutoffOlderThan)->setChecked(true);
    EndLoad();
    UpdateEnabled();
}

// The month and year are read back from the calendar, so the picks follow the date it holds.
// syncing_ keeps the handlers of all four controls from reacting to these updates. It is plainly
// cleared at the end, so do not call this from a stretch that has set syncing_ itself.
void TDateFilterFrame::ShowDate(const SYSTEMTIME& date) {
    syncing_ = true;
    Calendar->SetDate(date);
    MonthPick->setCurrentIndex(Calendar->Date().wMonth - 1);
    YearPick->setValue(Calendar->Date().wYear);
    TimePick->setTime(QTime(date.wHour, date.wMinute, date.wSecond, date.wMilliseconds));
    syncing_ = false;
}

// Starts from the calendar's date and overwrites just the time-of-day fields.
SYSTEMTIME TDateFilterFrame::ShownCutoff() const {
    SYSTEMTIME st = Calendar->Date();
    const QTime t = TimePick->time();
    st.wHour = static_cast<uint16_t>(t.hour());
    st.wMinute = static_cast<uint16_t>(t.minute());
    st.wSecond = static_cast<uint16_t>(t.second());
    st.wMilliseconds = static_cast<uint16_t>(t.msec());
    return st;
}

void TDateFilterFrame::SaveToCriteria() {
    TCompareCriteria* c = Criteria();
    if (!c) return;
    FILETIME cutoff{};
    // The shown date is saved in days-ago mode as well. If it cannot be converted, the earlier
    // cutoff time stays in the criteria while the settings below are still saved.
    if (SystemTimeToFileTime(ShownCutoff(), cutoff)) c->SetCutoffTime(cutoff);
    c->SetUseCutoff(EnableCutoff->isChecked());
    c->SetCutoffNewer(CutoffNewerThan->isChecked());
    c->SetUseDaysAgo(UseDaysAgo->isChecked());
    c->SetDaysAgo(DaysAgoEdit->value());
}

// Unchecking from code emits no clicked signal, so the controls are refreshed here and Changed is
// not called.
void TDateFilterFrame::IncludeAll() {
    EnableCutoff->setChecked(false);
    UpdateEnabled();
}

// At most one of the two cutoff sources can be edited at a time, and neither while the filter is
// off. The explanation follows the direction even then.
void TDateFilterFrame::UpdateEnabled() {
    const bool on = EnableCutoff->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(CutoffOlderThan), static_cast<QWidget*>(CutoffNewerThan),
                       static_cast<QWidget*>(UseDaysAgo), static_cast<QWidget*>(UseCalendar)})
        w->setEnabled(on);
    SetEditEnabled(DaysAgoEdit, on && !UseCalendar->isChecked());
    const bool calendar = on && UseCalendar->isChecked();
    SetEditEnabled(Calendar, calendar);
    SetComboEnabled(MonthPick, calendar);
    SetEditEnabled(YearPick, calendar);
    SetEditEnabled(TimePick, calendar);
    Explanation->setText(tr(CutoffOlderThan->isChecked() ? kOlderText : kNewerText));
}

// Choosing the day count recalculates the shown date at once and so replaces one picked in the
// calendar. Going the other way keeps the calculated date as a starting point.
void TDateFilterFrame::OptionClick(QObject* sender) {
    if (sender == UseDaysAgo && UseDaysAgo->isChecked()) DaysAgoChange();
    Changed(sender);
    UpdateEnabled();
}

// Drops the time of day before stepping back, so the cutoff falls on midnight: 7 days from 10
// March 15:20 give 3 March 00:00:00, and 0 days give the start of the same day.
void TDateFilterFrame::DaysAgoChange() {
    SYSTEMTIME today{};
    FileTimeToSystemTime(NowFileTime(), today);
    today.wHour = today.wMinute = today.wSecond = today.wMilliseconds = 0;
    IncSystemTimeDays(today, -static_cast<int64_t>(DaysAgoEdit->value()));
    ShowDate(today);
    Changed(DaysAgoEdit);
}

// An index below 0 means that no month is selected. Changed is not called here; the report comes
// from CalendarChange when the calendar signals its new date.
void TDateFilterFrame::MonthChange() {
    if (syncing_ || MonthPick->currentIndex() < 0) return;
    SYSTEMTIME date = Calendar->Date();
    date.wMonth = static_cast<uint16_t>(MonthPick->currentIndex() + 1);
    Calendar->SetDate(WithDayClamped(date));
}

void TDateFilterFrame::YearChange() {
    // Years up to 1600 are ones the calendar cannot show: partly typed years pass through them.
    if (syncing_ || YearPick->value() < kCalendarFirstYear) return;
    // Takes over the month and day already shown, so only the year differs unless the day has to
    // be clamped.
    SYSTEMTIME date = Calendar->Date();
    date.wYear = static_cast<uint16_t>(YearPick->value());
    Calendar->SetDate(WithDayClamped(date));
}

// Handles a change made in the calendar itself as well as one pushed in by the month or year pick.
// The guard keeps the picks from sending the date back, and it is lifted before the change is
// reported.
void TDateFilterFrame::CalendarChange() {
    if (syncing_) return;
    syncing_ = true;
    MonthPick->setCurrentIndex(Calendar->Date().wMonth - 1);
    YearPick->setValue(Calendar->Date().wYear);
    syncing_ = false;
    Changed(Calendar);
}
