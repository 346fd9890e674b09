// The attributes dialog (three three-state boxes) and the touch dialog (copy
// the times from the other side, or set them to a chosen local date and time).
#pragma once

#include "dlgOperation.h"
#include "zvTime.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class TOpAttrib;
class TOpTouch;
class TZVCalendar;

class TOpAttribDlg : public TOperationDlg {
public:
    TOpAttribDlg(TOpList* op, QWidget* owner);

    void UpdateControls() override;
    bool ValidateOptions() override;

    QCheckBox* ReadOnlyBox = nullptr;
    QCheckBox* HiddenBox = nullptr;
    QCheckBox* ArchiveBox = nullptr;

private:
    TOpAttrib* attrib() const;
    // The checked sides the boxes were last derived for; -1 none yet.
    int32_t derivedSides_ = -1;
};

class TOpTouchDlg : public TOperationDlg {
public:
    TOpTouchDlg(TOpList* op, QWidget* owner);

    void PrepareShow() override;
    void UpdateControls() override;
    bool ValidateOptions() override;

    // Copy or set mode, as a click on the two buttons does.
    void ActionClick();
    // Shows the default time (now, or the last touch) in the calendar and the picker.
    void DefaultClick();
    // The time the calendar and the picker show, local, without conversion.
    FILETIME ChosenTime() const;
    void ShowTime(FILETIME local);

    QRadioButton* CopyRadio = nullptr;
    QRadioButton* SetRadio = nullptr;
    QComboBox* MonthList = nullptr;
    QSpinBox* YearEdit = nullptr;
    QTimeEdit* TimePicker = nullptr;
    TZVCalendar* Calendar = nullptr;
    QGroupBox* DefaultGroup = nullptr;
    QRadioButton* CurrentTimeRadio = nullptr;
    QRadioButton* LastTouchRadio = nullptr;
    // Arrows between the side panels, one pointing to each side.
    QLabel* ToLeftArrow = nullptr;
    QLabel* ToRightArrow = nullptr;
    FILETIME LastTouch{};
    // Where the calendar sits in the action group at 96 pixels per inch.
    static constexpr int kCalendarLeft = 204, kCalendarWidth = 147, kCalendarHeight = 115;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TOpTouch* touch() const;
    void MoveCalendar();
    void CalendarChanged();
    bool updating_ = false;
};

// Registers "TOpCopyToDlg", "TOpAttribDlg" and "TOpTouchDlg" (defined with the copy-to dialog).
void RegisterCopyToAttribDialogs();
