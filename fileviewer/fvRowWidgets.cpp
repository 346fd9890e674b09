/*
 * Keeps the scroll position, current item and selection for the text comparison's widgets and
 * leaves drawing of rows and reactions to its owner through callbacks, each tested before it is
 * called. In the row list, scroll bar values are item indexes, and a flag separates changes made
 * by code from those made by the user. The strip and the details pane scroll in pixels, and their
 * scroll bars hold the position: setters go through the bar, whose valueChanged signal triggers
 * the repaint. Ranges depend on widget size, so each resize computes them again.
 */
#include "fvRowWidgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

// ---- TRowList

TRowList::TRowList(int32_t tag, QWidget* parent) : QAbstractScrollArea(parent), tag_(tag) {
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Sideways scrolling is not done here; an owner that wants it applies an offset in its own
    // drawing.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(true);
}

// Rows that remain keep their selection and new ones start unselected. A current item past the end
// moves to the last one, which is -1 for an empty list. OnCurrentChanged is not called.
void TRowList::SetCount(int32_t count) {
    count_ = std::max(0, count);
    selected_.resize(static_cast<size_t>(count_), 0);
    if (current_ >= count_) current_ = count_ - 1;
    UpdateScrollBar();
    viewport()->update();
}

// Also goes back to the top. The Shift anchor is left alone, as MoveCurrentBy checks it against
// the count before use.
void TRowList::Clear() {
    count_ = 0;
    selected_.clear();
    current_ = -1;
    top_ = 0;
    UpdateScrollBar();
    viewport()->update();
}

void TRowList::SetRowHeight(int32_t height) {
    // The height is a divisor in VisibleRows and ItemAt, so it must never be 0.
    rowHeight_ = std::max(1, height);
    UpdateScrollBar();
    viewport()->update();
}

// Rounds down: a viewport of 100 pixels with rows of 16 gives 6, and the remaining 4 pixels do not
// count.
int32_t TRowList::VisibleRows() const {
    return viewport()->height() / rowHeight_;
}

// The limit keeps the last page full: with 100 items and 6 visible rows the highest top is 94.
// OnTopChanged is called for a real change alone, so two lists that set each other's top from it
// come to rest.
void TRowList::SetTopItem(int32_t item) {
    const int32_t maxTop = std::max(0, count_ - VisibleRows());
    item = std::clamp(item, 0, maxTop);
    if (item == top_) return;
    top_ = item;
    // Setting the bar's value makes Qt call scrollContentsBy, which would come back here; the flag
    // makes it return at once.
    settingTop_ = true;
    verticalScrollBar()->setValue(top_);
    settingTop_ = false;
    viewport()->update();
    if (OnTopChanged) OnTopChanged();
}

// A negative item means no current item and is not clamped to 0. The selection stays as it is and
// no callback is called, so the caller handles both.
void TRowList::SetCurrentItem(int32_t item) {
    if (item >= count_) item = count_ - 1;
    if (item == current_) return;
    // Both the old and the new row are drawn again, since each may look different as the current
    // one.
    RepaintItem(current_);
    current_ = item;
    RepaintItem(current_);
}

bool TRowList::IsSelected(int32_t item) const {
    return item >= 0 && item < count_ && selected_[static_cast<size_t>(item)] != 0;
}

void TRowList::SetSelected(int32_t item, bool selected) {
    if (item < 0 || item >= count_) return;
    selected_[static_cast<size_t>(item)] = selected ? 1 : 0;
    RepaintItem(item);
}

bool TRowList::HasSelection() const {
    return std::find(selected_.begin(), selected_.end(), 1) != selected_.end();
}

void TRowList::ClearSelection() {
    std::fill(selected_.begin(), selected_.end(), 0);
    viewport()->update();
}

// Relative to the top item: with top 10 and rows of 16 pixels, item 12 starts at y 32. Items above
// the top get a negative y.
QRect TRowList::ItemRect(int32_t item) const {
    return QRect(0, (item - top_) * rowHeight_, viewport()->width(), rowHeight_);
}

int32_t TRowList::ItemAt(int y) const {
    const int32_t item = top_ + y / rowHeight_;
    return item < count_ ? item : -1;
}

void TRowList::RepaintItem(int32_t item) {
    // An item of -1 is dropped here because top_ is not negative, so callers can pass the old
    // current item unchecked.
    if (item >= top_ && item < count_) viewport()->update(ItemRect(item));
}

void TRowList::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    // Whole rows only: a partial row at the bottom would hide that there is more.
    const int32_t last = std::min(count_ - 1, top_ + VisibleRows() - 1);
    for (int32_t item = top_; item <= last; ++item)
        if (OnDrawItem) OnDrawItem(painter, item, ItemRect(item));
}

void TRowList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new height changes how many rows fit, and with it the bar's range and page.
    UpdateScrollBar();
}

// Replaces Qt's pixel scrolling: the bar's value is read as an item index, and the deltas are
// ignored.
void TRowList::scrollContentsBy(int, int) {
    if (settingTop_) return;
    SetTopItem(verticalScrollBar()->value());
}

void TRowList::UpdateScrollBar() {
    const int32_t visible = VisibleRows();
    // Changing the range can change the value too. The flag keeps that from being taken for
    // scrolling by the user.
    settingTop_ = true;
    verticalScrollBar()->setRange(0, std::max(0, count_ - visible));
    verticalScrollBar()->setPageStep(std::max(1, visible));
    verticalScrollBar()->setValue(top_);
    settingTop_ = false;
}

// The press sets the selection first and then tells the owner, so OnCurrentChanged and
// OnContextMenu see the final state. A right click below the last item of a filled list still
// opens the pop-up, with the selection unchanged.
void TRowList::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const int32_t item = ItemAt(event->position().toPoint().y());
    if (event->button() == Qt::RightButton) {
        if (count_ == 0) return;
        // A selection the pointer is on stays what the pop-up acts on.
        if (item >= 0 && !IsSelected(item)) {
            ClearSelection();
            SetCurrentItem(item);
            SetSelected(item, true);
            anchor_ = item;
            if (OnCurrentChanged) OnCurrentChanged();
        }
        if (OnContextMenu) OnContextMenu(event->globalPosition().toPoint());
        return;
    }
    if (item < 0) return;
    // Ctrl adds the item to the selection; it does not take a selected item out again.
    if (!(event->modifiers() & Qt::ControlModifier)) ClearSelection();
    SetCurrentItem(item);
    SetSelected(item, true);
    anchor_ = item;
    if (OnCurrentChanged) OnCurrentChanged();
}

void TRowList::mouseDoubleClickEvent(QMouseEvent* event) {
    if (OnDoubleClick) OnDoubleClick((event->modifiers() & Qt::ControlModifier) != 0);
}

// Limits the target to the list, so large deltas are fine. With extend, the range from the anchor
// to the target is selected: anchor 5, current 7 and delta 1 select 5 to 8. Without it, the target
// becomes the new anchor.
void TRowList::MoveCurrentBy(int32_t delta, bool extend) {
    if (count_ == 0) return;
    const int32_t item = std::clamp(current_ + delta, 0, count_ - 1);
    if (!extend)
        anchor_ = item;
    else if (anchor_ < 0 || anchor_ >= count_)
        anchor_ = std::max(0, current_);
    // Clearing before the range is selected again lets a Shift selection shrink when the current
    // item moves back towards the anchor.
    ClearSelection();
    SetCurrentItem(item);
    for (int32_t i = std::min(anchor_, item); i <= std::max(anchor_, item); ++i)
        SetSelected(i, true);
    // Scrolls no further than needed: with top 10 and 6 visible rows, moving to item 16 sets the
    // top to 11.
    if (item < top_) SetTopItem(item);
    if (item >= top_ + VisibleRows()) SetTopItem(item - VisibleRows() + 1);
    if (OnCurrentChanged) OnCurrentChanged();
}

void TRowList::keyPressEvent(QKeyEvent* event) {
    if (OnKey && OnKey(event)) return;
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    switch (event->key()) {
    case Qt::Key_Up:
        MoveCurrentBy(-1, shift);
        break;
    case Qt::Key_Down:
        MoveCurrentBy(1, shift);
        break;
    case Qt::Key_PageUp:
        // One row less than a page, so a row of the old page stays in view; at least 1, so the key
        // still moves in a very low list.
        MoveCurrentBy(-std::max(1, VisibleRows() - 1));
        break;
    case Qt::Key_PageDown:
        MoveCurrentBy(std::max(1, VisibleRows() - 1));
        break;
    case Qt::Key_Home:
        // A step of the whole count reaches the first item from anywhere, as the target is
        // clamped.
        MoveCurrentBy(-count_);
        break;
    case Qt::Key_End:
        MoveCurrentBy(count_);
        break;
    case Qt::Key_Menu:
    case Qt::Key_F10:
        // F10 without Shift is not the pop-up key and gets Qt's normal handling.
        if (event->key() == Qt::Key_F10 && !shift) {
            QAbstractScrollArea::keyPressEvent(event);
            break;
        }
        if (count_ > 0 && OnContextMenu) {
            // Without a current item the first row's place is used. The pop-up opens just inside
            // the row's lower edge, so most of the row stays readable.
            const QRect row = ItemRect(std::max(0, current_));
            OnContextMenu(viewport()->mapToGlobal(QPoint(10, row.bottom() - 2)));
        }
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TRowList::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    if (OnFocused) OnFocused();
}

// ---- TOverviewStrip

namespace {
// The bar inside the strip and the frame around the rows shown.
constexpr int BarLeft = 8, BarRight = 26, FrameLeft = 5, FrameRight = 30;
} // namespace

// The bar's signal is the one place where position_ changes, so SetPosition and dragging the bar
// take the same path. The bar keeps the position even while hidden.
TOverviewStrip::TOverviewStrip(QWidget* parent) : QWidget(parent), bar_(new QScrollBar(Qt::Vertical, this)) {
    // Tells Qt not to clear the background, so paintEvent has to fill the whole strip itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    bar_->hide();
    connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
        position_ = value;
        update();
    });
}

void TOverviewStrip::SetRange(int32_t range) {
    if (range == range_) return;
    range_ = std::max(0, range);
    UpdateBar();
    update();
}

// With a range of 1000 and a height of 600 the highest position is 400. A range that fits gives 0.
void TOverviewStrip::SetPosition(int32_t position) {
    // Never past the point where the range's end meets the strip's bottom.
    position = std::clamp(position, 0, std::max(0, range_ - height()));
    if (position == position_) return;
    bar_->setValue(position);
}

void TOverviewStrip::UpdateBar() {
    const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    bar_->setGeometry(width() - w, 0, w, height());
    // The same limit as in SetPosition; the two must agree, or the bar would cut off a position
    // that was accepted there.
    const int32_t top = std::max(0, range_ - height());
    bar_->setRange(0, top);
    bar_->setPageStep(std::max(1, height() - 2));
    bar_->setSingleStep(8);
    bar_->setVisible(range_ > height());
    if (position_ > top) bar_->setValue(top);
}

void TOverviewStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateBar();
    // A lower strip may have cut off the frame, so it is brought back into view.
    FollowList();
}

void TOverviewStrip::SetFrame(int32_t firstRow, int32_t lastRow, int32_t currentRow) {
    first_ = firstRow;
    last_ = lastRow;
    current_ = currentRow;
    FollowList();
    update();
}

// Scrolls as little as possible. The 3 added to bottom is where paintEvent draws the frame's lower
// edge. With height 600, position 0 and rows 590 to 620, bottom is 623 and the new position is 24,
// which puts that edge on the last pixel line, 599. A first row of -1 means there is no frame yet.
void TOverviewStrip::FollowList() {
    if (first_ < 0) return;
    const int32_t h = height();
    const int32_t top = first_ - position_, bottom = last_ - position_ + 3;
    if (top > 0 && bottom >= h) {
        SetPosition(position_ + bottom - h + 1);
    } else if (top < 0 && bottom < h - 1) {
        // Here the frame sticks out at the top, so its first row becomes the strip's first line.
        SetPosition(position_ + top);
    } else if (top <= 0 && bottom >= h - 1 && current_ >= 0) {
        // A frame taller than the strip: the current row's mark stays in view.
        const int32_t mark = current_ - position_ + 1;
        // Keeps 3 pixels around the mark but never scrolls past the frame's own edge. With height
        // 100, position 50, frame rows 0 to 200 and current row 40, mark is -9 and the position
        // becomes 38, which puts the mark at y 3.
        if (top <= mark && mark - 3 < 0)
            SetPosition(position_ + std::max(top, mark - 3));
        else if (bottom >= mark && mark + 3 >= h)
            SetPosition(position_ + std::min(bottom, mark + 3) - h + 1);
    }
}

void TOverviewStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    const int32_t pos = position_;
    // The white frame is drawn first, so that the bar and the row lines lie on top of it.
    if (first_ >= 0) {
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(FrameLeft, first_ - pos, FrameRight - FrameLeft, last_ + 3 - first_);
    }
    // The bar's outline is cut 16 pixels outside the strip. Its edges stay out of sight there, and
    // the rectangle stays small however many rows there are.
    const int top = std::max(-pos, -16);
    const int bottom = std::min(height() + 16, rows_ - pos + 2);
    p.setPen(palette().color(QPalette::Dark));
    p.setBrush(Qt::NoBrush);
    p.drawRect(BarLeft, top, BarRight - BarLeft, std::max(0, bottom - top));
    const int middle = (BarLeft + BarRight) / 2;
    // Limits the loop to rows near the visible part, so the cost depends on the strip's height and
    // not on the number of rows.
    const int32_t lastRow = std::min(rows_ - 1, pos + height());
    for (int32_t i = std::max(0, pos - 1); i <= lastRow && LineColor; ++i) {
        // The 1 leaves room for the outline's top line. The current row's mark and the click
        // handler use the same offset and must change with it.
        const int y = i - pos + 1;
        // Side 1 fills x 9 to 16 and side 2 fills 17 to 25, both inside the outline at 8 and 26.
        if (const QColor c = LineColor(i, 1); c.isValid()) {
            p.setPen(c);
            p.drawLine(BarLeft + 1, y, middle - 1, y);
        }
        if (const QColor c = LineColor(i, 2); c.isValid()) {
            p.setPen(c);
            p.drawLine(middle, y, BarRight - 1, y);
        }
    }
    if (current_ >= 0) {
        p.setPen(Qt::black);
        // A short tick left of the frame, at x 0 to 4.
        p.drawLine(0, current_ - pos + 1, FrameLeft - 1, current_ - pos + 1);
    }
}

void TOverviewStrip::mousePressEvent(QMouseEvent* event) {
    // Reverses y = row - position + 1. The lower end is held at 0 but the upper end is not, so a
    // click below the bar can pass a row past the last one.
    if (OnRowClicked) OnRowClicked(std::max(0, event->position().toPoint().y() + position_ - 1));
}

void TOverviewStrip::mouseMoveEvent(QMouseEvent* event) {
    // Dragging with the left button acts like a press at each new place.
    if (event->buttons() & Qt::LeftButton) mousePressEvent(event);
}

// ---- TDetailsPane

TDetailsPane::TDetailsPane(QWidget* parent) : QWidget(parent), bar_(new QScrollBar(Qt::Horizontal, this)) {
    bar_->hide();
    // Both dragging the bar and SetPosition come through here, so the owner hears of either kind
    // of change.
    connect(bar_, &QScrollBar::valueChanged, this, [this] {
        update();
        if (OnScrolled) OnScrolled();
    });
}

void TDetailsPane::SetRange(int32_t range) {
    range_ = std::max(0, range);
    UpdateBar();
}

// The bar is the sole store of the position, so there is no second value to keep in step.
int32_t TDetailsPane::Position() const {
    return bar_->value();
}

void TDetailsPane::SetPosition(int32_t position) {
    // The bar limits the value to its range, so SetRange has to come before a position that needs
    // the new width.
    bar_->setValue(position);
}

void TDetailsPane::UpdateBar() {
    const int h = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    bar_->setGeometry(0, height() - h, width(), h);
    // When the content fits, the range is 0 to 0, which takes the position back to 0 and calls
    // OnScrolled if it was elsewhere.
    bar_->setRange(0, std::max(0, range_ - width()));
    bar_->setPageStep(std::max(1, width()));
    bar_->setSingleStep(8);
    bar_->setVisible(range_ > width());
}

void TDetailsPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateBar();
}

void TDetailsPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (OnPaint) OnPaint(p);
}

void TDetailsPane::mousePressEvent(QMouseEvent* event) {
    // The point is in the pane's own pixels; the scroll position is not added.
    if (OnPress) OnPress(event->position().toPoint());
}
