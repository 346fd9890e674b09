/*
 * Scrolls a content area by its bars or by dragging, and leaves the drawing to the handlers of
 * Paint. The content and viewport sizes set the bars' ranges, and the bars themselves hold the
 * scroll position. A drag runs from a plain left press to the next button release and keeps an
 * application-wide override cursor, which EndDrag takes off again.
 */
#include "TWScroll.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

// The cursor images are bundled in the library; a static library needs its
// resources registered by hand (outside any namespace).
static void LoadCursorImages() {
    static const bool loaded = [] {
        Q_INIT_RESOURCE(TWScroll);
        return true;
    }();
    (void)loaded;
}

namespace {

// The hands' hot spot: the middle of the palm.
constexpr int kHandHotSpot = 8;

} // namespace

QCursor ScrollOffCursor() {
    LoadCursorImages();
    return QCursor(QPixmap(QStringLiteral(":/cursors/SCROLLOFF")), kHandHotSpot, kHandHotSpot);
}

QCursor ScrollOnCursor() {
    LoadCursorImages();
    return QCursor(QPixmap(QStringLiteral(":/cursors/SCROLLON")), kHandHotSpot, kHandHotSpot);
}

TScrollCanvas::TScrollCanvas(QWidget* parent) : QAbstractScrollArea(parent) {
    // Setting a bar's value from code does not trigger an action, so dragging the view emits none
    // of the scroll signals.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { BarAction(Qt::Vertical, action); });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { BarAction(Qt::Horizontal, action); });
}

TScrollCanvas::~TScrollCanvas() {
    // Without this, a canvas destroyed in mid-drag would leave its hand cursor on the whole
    // application.
    EndDrag();
}

void TScrollCanvas::SetDragView(bool on) {
    if (on == dragView_) return;
    dragView_ = on;
    if (on)
        viewport()->setCursor(ScrollOffCursor());
    else
        viewport()->unsetCursor();
    if (!on) EndDrag();
}

void TScrollCanvas::SetContentSize(const QSize& size) {
    content_ = size;
    UpdateRanges();
    viewport()->update();
}

void TScrollCanvas::UpdateRanges() {
    const QSize view = viewport()->size();
    // Content 500 wide in a view of 300 gives the range 0 to 200; content smaller than the view
    // gives 0 to 0.
    horizontalScrollBar()->setRange(0, qMax(0, content_.width() - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setRange(0, qMax(0, content_.height() - view.height()));
    verticalScrollBar()->setPageStep(view.height());
}

void TScrollCanvas::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateRanges();
}

void TScrollCanvas::BarAction(Qt::Orientation orientation, int action) {
    QScrollBar* bar = orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    // The slider position already holds the action's result, while value() follows after this slot
    // returns. A position changed by a handler is therefore the one value() takes.
    int position = bar->sliderPosition();
    emit Scroll(orientation, action, position);
    if (position != bar->sliderPosition()) bar->setSliderPosition(position);
    if (orientation == Qt::Vertical)
        emit VScroll();
    else
        emit HScroll();
}

void TScrollCanvas::paintEvent(QPaintEvent*) {
    // The painter is not shifted by the scroll position, so a handler has to subtract the bars'
    // values itself.
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setBrush(palette().brush(backgroundRole()));
    canvas_ = &painter;
    // The canvas is let go even when a handler throws.
    struct Release {
        QPainter*& canvas;
        ~Release() { canvas = nullptr; }
    } release{canvas_};
    emit Paint();
}

void TScrollCanvas::mousePressEvent(QMouseEvent* event) {
    if (dragView_ && event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton &&
        event->modifiers() == Qt::NoModifier) {
        last_ = event->position().toPoint();
        // Override cursors stack, so a second push within one drag would outlast the single
        // restore in EndDrag.
        if (!dragging_) QApplication::setOverrideCursor(ScrollOnCursor());
        dragging_ = true;
    }
    QAbstractScrollArea::mousePressEvent(event);
    // The base class ignores the event, so accepting it has to come afterwards.
    if (dragging_) event->accept();
}

void TScrollCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        const QPoint at = event->position().toPoint();
        // The content follows the hand: moving from x 100 to x 90 adds 10 to the value, and the
        // bar clamps it to its range.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + last_.x() - at.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() + last_.y() - at.y());
        viewport()->repaint();
        last_ = at;
    }
    QAbstractScrollArea::mouseMoveEvent(event);
    if (dragging_) event->accept();
}

void TScrollCanvas::mouseReleaseEvent(QMouseEvent* event) {
    // Remembered first, because EndDrag clears the flag that decides about accepting.
    const bool dragged = dragging_;
    EndDrag();
    QAbstractScrollArea::mouseReleaseEvent(event);
    if (dragged) event->accept();
}

void TScrollCanvas::EndDrag() {
    if (!dragging_) return;
    dragging_ = false;
    QApplication::restoreOverrideCursor();
}
