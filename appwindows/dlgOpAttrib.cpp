/*
 * Supplies the option pages for two file operations, changing attributes and setting timestamps,
 * on top of the common operation dialog. Both follow one path: the controls are filled from the
 * operation or the settings, UpdateControls() keeps them in step with the chosen sides, and
 * ValidateOptions() writes the choices back into the operation. The timestamp dialog also switches
 * the base dialog between choosing one side as the target and choosing sides freely, and it
 * remembers its choices in the settings.
 */
#include "dlgOpAttrib.h"

#include "opAttrib.h"
#include "zvCalendar.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

const char* const kSettingsKey = "\\Settings";

void ShowChoice(QCheckBox* box, uint8_t choice) {
    // The third state only while the selection is mixed.
    box->setTristate(choice == acLeave);
    box->setCheckState(choice == acLeave ? Qt::PartiallyChecked
                       : choice == acSet ? Qt::Checked
                                         : Qt::Unchecked);
}

// The reverse of ShowChoice(): a box left in its partial state gives acLeave, so a mixed selection
// that the user did not touch keeps its mixed attributes.
uint8_t ChoiceOf(const QCheckBox* box) {
    switch (box->checkState()) {
    case Qt::Checked:
        return acSet;
    case Qt::PartiallyChecked:
        return acLeave;
    default:
        return acClear;
    }
}

} // namespace

// ---- TOpAttribDlg ---------------------------------------------------------------------

TOpAttribDlg::TOpAttribDlg(TOpList* op, QWidget* owner) : TOperationDlg(op, owner) {
    setWindowTitle(tr("Attributes"));
    HelpTopic = "Change_attributes.html";
    ActionLabel->setText(
        tr("Check a box to set attribute on selected files.  Uncheck a box to clear attribute."));
    ReadOnlyBox = new QCheckBox(tr("R&ead-only"), ActionGroup);
    HiddenBox = new QCheckBox(tr("&Hidden"), ActionGroup);
    ArchiveBox = new QCheckBox(tr("&Archive"), ActionGroup);
    // The help numbers follow the order of the loop: 21010 for read-only, 21011 for hidden and
    // 21012 for archive. Another order would attach them to the wrong boxes.
    int help = 21010;
    for (QCheckBox* box : {ReadOnlyBox, HiddenBox, ArchiveBox}) {
        box->setProperty("HelpContext", help++);
        ActionLayout->addWidget(box);
    }
}

// Gives nullptr when Op is not an attribute operation; the callers test for that before using it.
TOpAttrib* TOpAttribDlg::attrib() const {
    return dynamic_cast<TOpAttrib*>(Op);
}

void TOpAttribDlg::UpdateControls() {
    TOpAttrib* op = attrib();
    if (op && !OnProgressPage() && ReadOnlyBox) {
        // Left counts 1 and right 2, so both sides give 3. One number is enough to see whether the
        // choice of sides has changed since the boxes were last derived.
        const int32_t sides = (LeftChecked() ? 1 : 0) | (RightChecked() ? 2 : 0);
        // Only a change of sides starts the boxes again; the user's own choice stays otherwise.
        if (sides != derivedSides_) {
            derivedSides_ = sides;
            op->DeriveChoices(sides & 1, sides & 2);
            ShowChoice(ReadOnlyBox, op->ReadOnlyChoice);
            ShowChoice(HiddenBox, op->HiddenChoice);
            ShowChoice(ArchiveBox, op->ArchiveChoice);
        }
    }
    TOperationDlg::UpdateControls();
}

// Stores the three choices first and computes the actions last, so that the actions are based on
// what the boxes show now. It never refuses.
bool TOpAttribDlg::ValidateOptions() {
    if (TOpAttrib* op = attrib()) {
        op->ReadOnlyChoice = ChoiceOf(ReadOnlyBox);
        op->HiddenChoice = ChoiceOf(HiddenBox);
        op->ArchiveChoice = ChoiceOf(ArchiveBox);
        op->ComputeActions();
    }
    return true;
}

// ---- TOpTouchDlg ----------------------------------------------------------------------

TOpTouchDlg::TOpTouchDlg(TOpList* op, QWidget* owner) : TOperationDlg(op, owner) {
    setWindowTitle(tr("Touch"));
    HelpTopic = "Touch_files,_folders.html";
    ActionLabel->hide();

    // These two exclude each other as radio buttons of the same parent. The default buttons
    // further down have DefaultGroup as parent and so form a pair of their own.
    CopyRadio = new QRadioButton(tr("&Copy Timestamps From Other Side"), ActionGroup);
    CopyRadio->setProperty("HelpContext", 31010);
    SetRadio = new QRadioButton(tr("&Set Timestamps To -->"), ActionGroup);
    SetRadio->setProperty("HelpContext", 31011);
    CopyRadio->setChecked(true);
    connect(CopyRadio, &QRadioButton::clicked, this, [this] { ActionClick(); });
    connect(SetRadio, &QRadioButton::clicked, this, [this] { ActionClick(); });

    auto* row = new QHBoxLayout;
    MonthList = new QComboBox(ActionGroup);
    for (const char* month : {"January", "February", "March", "April", "May", "June", "July", "August",
                              "September", "October", "November", "December"})
        MonthList->addItem(tr(month));
    YearEdit = new QSpinBox(ActionGroup);
    YearEdit->setRange(1, 9999);
    MonthList->setProperty("HelpContext", 31013);
    YearEdit->setProperty("HelpContext", 31013);
    TimePicker = new QTimeEdit(ActionGroup);
    TimePicker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    TimePicker->setProperty("HelpContext", 31014);
    row->addWidget(MonthList);
    row->addWidget(YearEdit);
    row->addWidget(TimePicker);
    row->addStretch(1);

    // The calendar's place and size scale with the screen; it grows where
    // the font needs more room for its six weeks.
    Calendar = new TZVCalendar(ActionGroup);
    Calendar->setProperty("HelpContext", 31013);
    Calendar->SetTabStop(true);
    // 96 dots per inch count as scale 1, so a screen with 144 gives 1.5 and a calendar half as
    // large again.
    const qreal scale = screen() ? screen()->logicalDotsPerInch() / 96.0 : 1.0;
    Calendar->setFixedSize(QSize(int(kCalendarWidth * scale), int(kCalendarHeight * scale))
                               .expandedTo(Calendar->minimumSizeHint()));

    DefaultGroup = new QGroupBox(tr("Default"), ActionGroup);
    DefaultGroup->setProperty("HelpContext", 31012);
    auto* defaults = new QVBoxLayout(DefaultGroup);
    CurrentTimeRadio = new QRadioButton(tr("Current System Time"), DefaultGroup);
    LastTouchRadio = new QRadioButton(tr("Last Touch"), DefaultGroup);
    defaults->addWidget(CurrentTimeRadio);
    defaults->addWidget(LastTouchRadio);
    connect(CurrentTimeRadio, &QRadioButton::clicked, this, [this] { DefaultClick(); });
    connect(LastTouchRadio, &QRadioButton::clicked, this, [this] { DefaultClick(); });

    // The modes and the default on the left; the date and the calendar from
    // the calendar's column on the right.
    auto* grid = new QGridLayout;
    grid->addWidget(CopyRadio, 0, 0, 1, 2);
    grid->addWidget(SetRadio, 1, 0);
    grid->addLayout(row, 1, 1);
    grid->addWidget(DefaultGroup, 2, 0, Qt::AlignTop);
    grid->addWidget(Calendar, 2, 1, Qt::AlignLeft | Qt::AlignTop);
    // Layout positions start inside the group's margin and the grid adds its spacing between
    // columns. Both are taken off, so that the calendar begins at the scaled kCalendarLeft.
    grid->setColumnMinimumWidth(0, int(kCalendarLeft * scale) - ActionLayout->contentsMargins().left() -
                                       grid->horizontalSpacing());
    grid->setColumnStretch(1, 1);
    ActionLayout->addLayout(grid);

    connect(Calendar, &TZVCalendar::Changed, this, [this] { CalendarChanged(); });
    // Both signals also fire when the program sets the values, not only for the user; updating_
    // tells the two cases apart in MoveCalendar().
    connect(MonthList, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { MoveCalendar(); });
    connect(YearEdit, qOverload<int>(&QSpinBox::valueChanged), this, [this] { MoveCalendar(); });

    // Both arrows at the same place between the side panels; one shows at a time.
    auto* arrows = new QWidget(SelectionGroup);
    auto* arrowLayout = new QHBoxLayout(arrows);
    arrowLayout->setContentsMargins(0, 0, 0, 0);
    // A hidden widget takes no room in the layout, so the visible arrow stands in the same place
    // whichever it is.
    ToLeftArrow = new QLabel(arrows);
    ToLeftArrow->setPixmap(style()->standardIcon(QStyle::SP_ArrowLeft).pixmap(24, 24));
    ToRightArrow = new QLabel(arrows);
    ToRightArrow->setPixmap(style()->standardIcon(QStyle::SP_ArrowRight).pixmap(24, 24));
    arrowLayout->addWidget(ToLeftArrow);
    arrowLayout->addWidget(ToRightArrow);
    // A QLabel has no click signal, so the mouse release is caught in eventFilter().
    ToLeftArrow->installEventFilter(this);
    ToRightArrow->installEventFilter(this);
    if (auto* sides = qobject_cast<QHBoxLayout*>(SelectionGroup->layout())) sides->insertWidget(1, arrows);

    // 2000-01-01 00:00:00.
    LastTouch = FILETIME{0x256D4000, 0x01BF53EB};
}

TOpTouch* TOpTouchDlg::touch() const {
    return dynamic_cast<TOpTouch*>(Op);
}

// Restores the saved mode and default time. setChecked() does not emit clicked, so the two click
// handlers are called by hand at the end to bring the date fields and the side controls in line.
void TOpTouchDlg::PrepareShow() {
    TOperationDlg::PrepareShow();
    CurrentTimeRadio->setChecked(true);
    try {
        if (GlobalSettings) {
            TSettingsKeyGuard key(*GlobalSettings, kSettingsKey);
            // Set mode is chosen when copying is not available, whatever the settings say, or when
            // the last use saved TouchCopy as false. Without a saved value the copy mode stays.
            if (!CopyRadio->isEnabled() ||
                (GlobalSettings->ValueExists("TouchCopy") && !GlobalSettings->ReadBool("TouchCopy")))
                SetRadio->setChecked(true);
            if (GlobalSettings->ValueExists("TouchAction")) {
                if (GlobalSettings->ReadInteger("TouchAction") == 1)
                    LastTouchRadio->setChecked(true);
                else
                    CurrentTimeRadio->setChecked(true);
            }
            if (GlobalSettings->ValueExists("TouchStamp")) GlobalSettings->DeleteValue("TouchStamp");
            // The 64-bit time is kept as two 32-bit integers and used only when both halves exist.
            // The casts undo the sign from saving: a half of 0xFFFFFFFE is stored as -2 and comes
            // back unchanged.
            if (GlobalSettings->ValueExists("TouchStampLo") && GlobalSettings->ValueExists("TouchStampHi"))
                LastTouch = FILETIME{static_cast<uint32_t>(GlobalSettings->ReadInteger("TouchStampLo")),
                                     static_cast<uint32_t>(GlobalSettings->ReadInteger("TouchStampHi"))};
            key.Close();
        } else if (!CopyRadio->isEnabled()) {
            SetRadio->setChecked(true);
        }
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    // Gives the fields a valid time first. If LastTouch cannot be converted, ShowTime() returns
    // without a change and the current time remains.
    ShowTime(NowLocalFileTime());
    DefaultClick();
    ActionClick();
}

// Switches between the two ways of choosing sides when the mode changes. Copying needs exactly one
// target side, setting a time does not.
void TOpTouchDlg::ActionClick() {
    TOpTouch* op = touch();
    if (!op || OnProgressPage()) return;
    // The sides are read before the base dialog is prepared again, because that may reset the side
    // controls.
    const bool wasLeft = LeftChecked();
    const bool wasRight = RightChecked();
    if (CopyRadio->isChecked()) {
        if (op->SideMode != 0) {
            op->SetAction(taCopyFromRight);
            // The base version is called by name: the override in this class reads the settings
            // again and ends in ActionClick(), which would call itself.
            TOperationDlg::PrepareShow(); // radio buttons instead of check boxes
        }
        // The left side is kept as the target unless only the right one was checked; both or none
        // also give left. If that side is disabled, the next line tries the other.
        QRadioButton* chosen = wasLeft || !wasRight ? LeftSideRadio : RightSideRadio;
        if (!chosen->isEnabled()) chosen = chosen == LeftSideRadio ? RightSideRadio : LeftSideRadio;
        if (chosen->isEnabled()) chosen->setChecked(true);
        // The checked side is the one that receives the times, so left checked means copying from
        // the right. This replaces the direction passed to SetAction() above.
        op->TouchAction = LeftChecked() ? taCopyFromRight : taCopyFromLeft;
    } else if (op->SideMode != 1) {
        op->SetAction(taSetTime);
        TOperationDlg::PrepareShow();
    }
    UpdateControls();
}

void TOpTouchDlg::UpdateControls() {
    TOperationDlg::UpdateControls();
    TOpTouch* op = touch();
    if (!op || OnProgressPage() || !SetRadio) return;
    const bool set = SetRadio->isChecked();
    // In copy mode the direction follows the checked side at each update; when a time is set,
    // TouchAction is left alone here.
    if (!set) op->TouchAction = LeftChecked() ? taCopyFromRight : taCopyFromLeft;
    for (QWidget* w : {static_cast<QWidget*>(Calendar), static_cast<QWidget*>(MonthList),
                       static_cast<QWidget*>(YearEdit), static_cast<QWidget*>(TimePicker)})
        w->setEnabled(set);
    DefaultGroup->setEnabled(set);
    // The arrow points at the side that receives the timestamps, and in set mode neither is shown.
    ToLeftArrow->setVisible(!set && LeftChecked());
    ToRightArrow->setVisible(!set && RightChecked());
}

bool TOpTouchDlg::eventFilter(QObject* watched, QEvent* event) {
    // The visible arrow reverses the copy: a click on the other side's panel.
    if ((watched == ToLeftArrow || watched == ToRightArrow) && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The left arrow is visible while the left side is the target, so clicking it passes 2 for
        // the right side; the right arrow passes 1 for the left.
        SideClicked(watched == ToLeftArrow ? 2 : 1);
        return true;
    }
    return TOperationDlg::eventFilter(watched, event);
}

void TOpTouchDlg::DefaultClick() {
    ShowTime(LastTouchRadio->isChecked() ? LastTouch : NowLocalFileTime());
}

// Puts a local time into all the date controls. A value that cannot be converted leaves them as
// they are.
void TOpTouchDlg::ShowTime(FILETIME local) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(local, st)) return;
    // Without this flag, going from 2023 to March 2024 could fail: setting the month would run
    // MoveCalendar() with the old year, move the calendar to March 2023, and the year field would
    // then read 2023 back.
    updating_ = true;
    Calendar->SetDate(st);
    // The fields are read back from the calendar, not from st, so they show the date it really
    // accepted. Months count from 1 and list entries from 0: March is 3 and index 2.
    MonthList->setCurrentIndex(Calendar->Date().wMonth - 1);
    YearEdit->setValue(Calendar->Date().wYear);
    TimePicker->setTime(QTime(st.wHour, st.wMinute, st.wSecond));
    updating_ = false;
}

// The user picked a day in the calendar: month and year follow it, the time of day stays. The flag
// keeps the changed fields from moving the calendar in turn.
void TOpTouchDlg::CalendarChanged() {
    if (updating_) return;
    updating_ = true;
    MonthList->setCurrentIndex(Calendar->Date().wMonth - 1);
    YearEdit->setValue(Calendar->Date().wYear);
    updating_ = false;
}

void TOpTouchDlg::MoveCalendar() {
    if (updating_) return;
    const int year = YearEdit->value();
    // The year field goes down to 1, lower than the calendar allows, and reports values while
    // digits are typed. The calendar keeps its date until the year is in its range.
    if (year < kCalendarFirstYear) return;
    // The calendar lowers a day past the new month's end to its last day.
    SYSTEMTIME date = Calendar->Date();
    date.wYear = static_cast<uint16_t>(year);
    date.wMonth = static_cast<uint16_t>(MonthList->currentIndex() + 1);
    updating_ = true;
    Calendar->SetDate(date);
    updating_ = false;
}

// Joins the calendar's date with the time field. The date comes from the calendar alone, since
// month and year only steer it.
FILETIME TOpTouchDlg::ChosenTime() const {
    const QTime time = TimePicker->time();
    SYSTEMTIME st = Calendar->Date();
    st.wHour = static_cast<uint16_t>(time.hour());
    st.wMinute = static_cast<uint16_t>(time.minute());
    st.wSecond = static_cast<uint16_t>(time.second());
    // The time field shows whole seconds, so a fraction carried over from the calendar's value
    // would be one the user cannot see.
    st.wMilliseconds = 0;
    FILETIME t{};
    SystemTimeToFileTime(st, t);
    return t;
}

// Passes the choices to the operation and then saves them for the next PrepareShow(). A failure to
// save is reported but does not stop the operation.
bool TOpTouchDlg::ValidateOptions() {
    TOpTouch* op = touch();
    if (!op) return true;
    const bool set = SetRadio->isChecked();
    op->TouchAction = set ? taSetTime : LeftChecked() ? taCopyFromRight : taCopyFromLeft;
    // Local time as the calendar shows it; the storage converts.
    op->TouchTime = ChosenTime();
    if (GlobalSettings) {
        try {
            TSettingsKeyGuard key(*GlobalSettings, kSettingsKey);
            // Stores 1 for the last touch and 0 for the current time, the same values that
            // PrepareShow() tests.
            GlobalSettings->WriteInteger("TouchAction", LastTouchRadio->isChecked() ? 1 : 0);
            GlobalSettings->WriteBool("TouchCopy", !set);
            GlobalSettings->WriteInteger("TouchStampLo", static_cast<int32_t>(op->TouchTime.dwLowDateTime));
            GlobalSettings->WriteInteger("TouchStampHi", static_cast<int32_t>(op->TouchTime.dwHighDateTime));
            key.Close();
        } catch (const std::exception& e) {
            ReportSettingsError(e);
        }
    }
    return true;
}
