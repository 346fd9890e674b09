// The date filter frame: whether files older or newer than a cut-off are
// left out, the cut-off counted in days back from today or picked in a
// calendar with a time of day.
#pragma once

#include "frameSession.h"
#include "zvTime.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QSpinBox;
class QTimeEdit;
class TZVCalendar;
class TZVCheckBox;
class TZVRadioButton;

class TDateFilterFrame : public TSessionFrame {
public:
    explicit TDateFilterFrame(QWidget* parent = nullptr);

    void LoadFromSession(TSession* session) override;
    void SaveToCriteria() override;
    // The date filter off; its other settings stay.
    void IncludeAll();
    void UpdateEnabled();

    // The calendar's day with the time picker's time of day, as picked.
    SYSTEMTIME ShownCutoff() const;

    TZVCheckBox* EnableCutoff = nullptr;
    TZVRadioButton* CutoffOlderThan = nullptr;
    TZVRadioButton* CutoffNewerThan = nullptr;
    QGroupBox* CutoffGroup = nullptr;
    TZVRadioButton* UseDaysAgo = nullptr;
    QSpinBox* DaysAgoEdit = nullptr;
    QLabel* Label5 = nullptr;
    TZVRadioButton* UseCalendar = nullptr;
    QComboBox* MonthPick = nullptr;
    QSpinBox* YearPick = nullptr;
    TZVCalendar* Calendar = nullptr;
    QTimeEdit* TimePick = nullptr;
    QLabel* Explanation = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OptionClick(QObject* sender);
    void DaysAgoChange();
    void MonthChange();
    void YearChange();
    void CalendarChange();
    // Shows the date in the calendar and the picks, and its time in the time picker.
    void ShowDate(const SYSTEMTIME& date);

    // Set while one control follows another, so that the follower's change
    // does not echo back.
    bool syncing_ = false;
};
