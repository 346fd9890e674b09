/*
 * Draws a month grid and turns keys and clicks into calls on the model, which holds the date and
 * reports whether it moved. Key, mouse and SetDate calls pass a true result on to DateChanged,
 * which schedules a repaint and emits the signal, so input that moves nothing stays silent. Cell
 * sizes are computed from the current font on each call, and painting and hit testing start from
 * the same grid rectangle, so they still agree after a font change.
 */
#include "zvCalendar.h"

#include <algorithm>
#include <iterator>

#include <QKeyEvent>

#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace {

// The size the calendar is made at, before a caller places it.
constexpr int kDefaultWidth = 148;
constexpr int kDefaultHeight = 132;
constexpr int kGridIndent = 2; // pixels between the frame and the first column
// Two characters per column, cut out by position: column 3 reads from offset 6, "We". Sunday comes
// first because the model counts weekdays from Sunday as 0.
constexpr const char* kDayNames = "SuMoTuWeThFrSa";

struct TKeyStep {
    int key;
    TCalendarStep step;
};
// Searched only when Shift, Ctrl and Alt are all up; a key without an entry goes to the base
// class.
constexpr TKeyStep kKeySteps[] = {
    {Qt::Key_Left, TCalendarStep::DayBack},     {Qt::Key_Right, TCalendarStep::DayOn},
    {Qt::Key_Up, TCalendarStep::WeekBack},      {Qt::Key_Down, TCalendarStep::WeekOn},
    {Qt::Key_PageUp, TCalendarStep::MonthBack}, {Qt::Key_PageDown, TCalendarStep::MonthOn},
    {Qt::Key_Home, TCalendarStep::YearBack},    {Qt::Key_End, TCalendarStep::YearOn},
};

} // namespace

TZVCalendar::TZVCalendar(QWidget* parent) : QFrame(parent) {
    // A sunken client edge rather than a border.
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setLineWidth(2);
    setFocusPolicy(Qt::ClickFocus);
    // Qt then skips erasing the background, so paintEvent has to cover the whole widget: QFrame
    // paints the edge and the fill of the contents rectangle does the rest.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Comes after the frame style, because the hint includes the frame width.
    resize(sizeHint());
}

QSize TZVCalendar::sizeHint() const {
    // The default size holds only while the font is small; a larger font enlarges the hint so that
    // no column or row is cut off.
    return QSize(kDefaultWidth, kDefaultHeight).expandedTo(minimumSizeHint());
}

QSize TZVCalendar::minimumSizeHint() const {
    const int frame = 2 * frameWidth();
    // Seven rows are one of day names and six of weeks. With a cell of 24 by 20 pixels this gives
    // 172 by 140 plus the frame.
    return QSize(frame + 2 * kGridIndent + 7 * CellWidth(), frame + 7 * CellHeight());
}

void TZVCalendar::SetTabStop(bool on) {
    // Off still leaves click focus, since the keys work only while the calendar has the focus.
    setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus);
}

void TZVCalendar::SetDate(const SYSTEMTIME& date) {
    if (model_.SetDate(date)) DateChanged();
}

void TZVCalendar::DateChanged() {
    // update() only queues the repaint, so slots run first, and a further date change made in one
    // of them is shown by the same repaint.
    update();
    emit Changed();
}

int TZVCalendar::CellWidth() const {
    return 4 * fontMetrics().averageCharWidth();
}

int TZVCalendar::CellHeight() const {
    // A quarter more than the line height, rounded down: a font 13 pixels high gives 65 / 4 = 16.
    return 5 * fontMetrics().height() / 4;
}

QRect TZVCalendar::GridRect() const {
    const QRect client = contentsRect();
    return QRect(client.left() + kGridIndent, client.top() + CellHeight(), 7 * CellWidth(), 6 * CellHeight());
}

QRect TZVCalendar::CellRect(int index) const {
    const QRect grid = GridRect();
    // Cells run row by row: index 16 is column 2 (16 % 7) of row 2 (16 / 7), both counted from 0.
    return QRect(grid.left() + index % 7 * CellWidth(), grid.top() + index / 7 * CellHeight(), CellWidth(),
                 CellHeight());
}

int TZVCalendar::CellAt(const QPoint& point) const {
    const QRect grid = GridRect();
    // Must precede the divisions: they round toward zero, so a point just left of the grid would
    // otherwise count as column 0. An empty grid also returns here, before a division by a zero
    // cell size.
    if (!grid.contains(point)) return -1;
    return (point.y() - grid.top()) / CellHeight() * 7 + (point.x() - grid.left()) / CellWidth();
}

void TZVCalendar::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    const QPalette& pal = palette();
    const bool focused = hasFocus();
    const QColor background = isEnabled() ? pal.color(QPalette::Base) : pal.color(QPalette::Button);
    const QColor text = pal.color(QPalette::ButtonText);
    const QColor selectedBackground = focused ? pal.color(QPalette::Highlight) : QColor(Qt::gray);
    const QColor selectedText = focused ? pal.color(QPalette::HighlightedText) : background;
    const QRect client = contentsRect();
    p.fillRect(client, background);
    p.setFont(font());

    const int cw = CellWidth();
    const int ch = CellHeight();
    p.setPen(text);
    for (int i = 0; i < 7; ++i)
        p.drawText(QRect(client.left() + kGridIndent + i * cw, client.top(), cw, ch - 1), Qt::AlignCenter,
                   QString::fromLatin1(kDayNames + 2 * i, 2));
    p.setPen(QColor(Qt::gray));
    p.drawLine(client.left(), client.top() + ch - 1, client.right(), client.top() + ch - 1);

    // With no day selected this is -1, which matches no cell, so nothing is highlighted.
    const int selected = model_.SelectedIndex();
    for (int i = 0; i < kCalendarCells; ++i) {
        const QRect cell = CellRect(i);
        if (i == selected) {
            p.fillRect(cell, selectedBackground);
            p.setPen(selectedText);
        } else {
            p.fillRect(cell.adjusted(1, 1, -1, -1), background);
            p.setPen(text);
        }
        p.drawText(cell, Qt::AlignCenter, QString::fromStdString(model_.CellLabel(i)));
        // Drawn after the fill and the text so that neither covers the raised edge.
        if (i == selected && focused) qDrawShadeRect(&p, cell, pal, false, 1);
    }
}

void TZVCalendar::keyPressEvent(QKeyEvent* event) {
    // Other modifier bits are dropped, so arrows on the numeric keypad, which carry a keypad flag,
    // work like the ordinary ones.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    bool changed = false;
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_T) {
        changed = model_.Today();
    } else if (mods != Qt::NoModifier) {
        QFrame::keyPressEvent(event);
        return;
    } else {
        const auto found = std::find_if(std::begin(kKeySteps), std::end(kKeySteps),
                                        [&](const TKeyStep& k) { return k.key == event->key(); });
        if (found == std::end(kKeySteps)) {
            QFrame::keyPressEvent(event);
            return;
        }
        changed = model_.Step(found->step);
    }
    // The key counts as handled even when the date could not move, as at the last day of the
    // range, so it does not travel on to the parent.
    event->accept();
    if (changed) DateChanged();
}

void TZVCalendar::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // A point outside the grid gives -1, which ClickCell treats like a blank cell, so a click on
    // the day names takes the focus but leaves the date alone.
    if (event->button() == Qt::LeftButton && model_.ClickCell(CellAt(event->position().toPoint())))
        DateChanged();
    event->accept();
}

void TZVCalendar::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    // The colours and edge of the selected day depend on the focus.
    update();
}

void TZVCalendar::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    update();
}

void TZVCalendar::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange) update();
}
