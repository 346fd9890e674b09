// The month calendar the program draws itself: a row of day names over six
// weeks, one selected day, keys and clicks to move it, and a change signal.
// The date logic lives in TCalendarModel.
#pragma once

#include "zvCalendarModel.h"

#include <QFrame>

class TZVCalendar : public QFrame {
    Q_OBJECT
public:
    explicit TZVCalendar(QWidget* parent = nullptr);

    // Callers read year, month and day; the time fields are carried as given.
    const SYSTEMTIME& Date() const { return model_.Date(); }
    // Nothing happens when day, month and year are those shown.
    void SetDate(const SYSTEMTIME& date);
    // Off at first: the calendar takes the focus only when clicked.
    void SetTabStop(bool on);

    // Where cell 0..41 lies, in the widget's coordinates.
    QRect CellRect(int index) const;
    // The cell under a point; -1 outside the grid.
    int CellAt(const QPoint& point) const;
    int CellWidth() const;
    int CellHeight() const;

    QSize sizeHint() const override;
    // The size at which the whole grid shows in the current font.
    QSize minimumSizeHint() const override;

signals:
    // After every change of the date, by the user or by SetDate.
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect GridRect() const;
    void DateChanged();

    TCalendarModel model_;
};
