/*
 * Shows a scrolling list whose rows span two panes, and keeps a selection that can cover the left
 * side, the right side or both. The attached TDisplayList holds the rows and their selected sides;
 * the box itself keeps the current row, the range anchor and the current side, which mouse and
 * keyboard input change before the list is told. Drawing of a row is left to OnDrawRow. Changed
 * rows gather in one dirty band that is painted at once for a short burst and by a timer after
 * that, while BeginUpdate and EndUpdate hold this back for bulk changes.
 */
#include "uiDblListBox.h"

#include "zvExceptions.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

TDblListBox::TDblListBox(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the viewport's width, and with it the middle that SideAt uses, does not
    // change with the number of rows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Qt no longer clears the viewport before painting, so paintEvent has to fill the whole area
    // it is asked for.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    // The scroll bar counts rows, not pixels: its value is the index of the top row.
    verticalScrollBar()->setSingleStep(1);
    timer_.setInterval(kRepaintIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { TimerTick(); });
}

// The list is not deleted here; it is told that its box is gone so that it stops referring to it.
TDblListBox::~TDblListBox() {
    if (list_) list_->SetListBox(nullptr);
}

// Current row and anchor are indexes into the old list, so they are dropped before the new count
// is taken.
void TDblListBox::SetDisplayList(TDisplayList* list) {
    list_ = list;
    itemIndex_ = -1;
    anchor_ = -1;
    SetItemCount(list ? list->Count() : 0);
}

// SetItemCount skips its repaint while this is on. Turning it off does not repaint by itself.
void TDblListBox::SetPaintSuppressed(bool on) {
    suppressed_ = on;
}

// A row out of range means no current row. Neither the selection nor the scroll position follows.
void TDblListBox::SetItemIndex(int32_t row) {
    itemIndex_ = row < 0 || row >= itemCount_ ? -1 : row;
}

int32_t TDblListBox::GetTopIndex() {
    return verticalScrollBar()->value();
}

void TDblListBox::SetTopIndex(int32_t row) {
    verticalScrollBar()->setValue(std::max(0, row));
}

// Counts whole rows: a height of 105 with rows of 20 gives 5.
int TDblListBox::VisibleRows() const {
    return rowHeight_ > 0 ? viewport()->height() / rowHeight_ : 0;
}

void TDblListBox::UpdateScrollRange() {
    const int visible = std::max(1, VisibleRows());
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(visible);
    // The last top row leaves a full page: 100 rows with 5 visible scroll to 95 at most.
    bar->setRange(0, std::max(0, itemCount_ - visible));
}

void TDblListBox::SetItemCount(int32_t count) {
    itemCount_ = std::max(0, count);
    // If the list shrinks, the current row moves to the new last row, or to -1 when it is empty.
    // The anchor is dropped instead, so a later range does not start from a row that is gone.
    if (itemIndex_ >= itemCount_) itemIndex_ = itemCount_ - 1;
    if (anchor_ >= itemCount_) anchor_ = -1;
    UpdateScrollRange();
    if (!suppressed_ && updateDepth_ == 0) viewport()->update();
}

void TDblListBox::SetRowHeight(int32_t pixels) {
    // At least 1, since the height is used as a divisor.
    rowHeight_ = std::max(1, pixels);
    UpdateScrollRange();
    viewport()->update();
}

// Asks the list itself, so this can differ from itemCount_ until SetItemCount is called.
int32_t TDblListBox::RowCount() const {
    return list_ ? list_->Count() : 0;
}

void TDblListBox::Clear() {
    if (list_) list_->ClearRows();
    SetItemCount(0);
    SetTopIndex(0);
}

void TDblListBox::ClearSelection() {
    if (list_) list_->ClearSelection();
    viewport()->update();
}

// The sides to show for a row: those stored in the list, with a Ctrl drag in progress laid over
// them. The list stays unchanged until FinishCtrlRange, so moving the drag back restores the rows
// it leaves.
int32_t TDblListBox::RowSides(int32_t row) const {
    if (!list_) return 0;
    int32_t s = list_->Selection.SidesAt(row);
    if (ctrlRange_ && row >= std::min(ctrlAnchor_, ctrlEnd_) && row <= std::max(ctrlAnchor_, ctrlEnd_))
        s = ctrlSelects_ ? (s | currentSide_) : (s & ~currentSide_);
    return s;
}

// The middle band belongs to both sides: with a viewport 430 wide the middle is 215, so x from 200
// to 230 gives SideBoth.
int32_t TDblListBox::SideAt(int x) const {
    const int mid = viewport()->width() / 2;
    if (x > mid + 15) return SideRight;
    if (x < mid - 15) return SideLeft;
    return SideBoth;
}

int32_t TDblListBox::RowAt(int y) const {
    if (y < 0 || rowHeight_ <= 0) return -1;
    // With top row 10 and rows of 20, y 45 gives 10 + 2 = 12. Space below the last row gives -1.
    const int32_t row = verticalScrollBar()->value() + y / rowHeight_;
    return row < itemCount_ ? row : -1;
}

// ---- Repainting

void TDblListBox::InvalidateBand(int top, int bottom) {
    // Widens the pending band to take in the new one; -1 stands for no band.
    if (dirtyTop_ < 0 || top < dirtyTop_) dirtyTop_ = top;
    if (dirtyBottom_ < 0 || bottom > dirtyBottom_) dirtyBottom_ = bottom;
    // During an update the band is only remembered; EndUpdate flushes it.
    if (updateDepth_ > 0) return;
    idle_ = 0;
    if (!timer_.isActive()) timer_.start();
    // The first changes of a burst are painted immediately. Beyond kBurstPaints the band stays
    // pending, so a flood of changes costs one paint per timer tick.
    if (burst_ >= kBurstPaints) return; // the timer paints the rest
    ++burst_;
    const QRect strip(0, std::max(0, dirtyTop_), viewport()->width(),
                      std::min(viewport()->height(), dirtyBottom_) - std::max(0, dirtyTop_));
    // Cleared before repaint, which paints synchronously, so that a band added during painting is
    // not lost.
    dirtyTop_ = dirtyBottom_ = -1;
    idle_ = 0;
    if (strip.height() > 0 && isVisible()) viewport()->repaint(strip);
}

void TDblListBox::Flush() {
    if (updateDepth_ > 0) return;
    if (dirtyTop_ >= 0 || dirtyBottom_ >= 0) {
        const int top = std::max(0, dirtyTop_), bottom = std::min(viewport()->height(), dirtyBottom_);
        // update() queues the paint, unlike the direct repaint in InvalidateBand.
        if (bottom > top) viewport()->update(QRect(0, top, viewport()->width(), bottom - top));
        dirtyTop_ = dirtyBottom_ = -1;
    }
}

void TDblListBox::TimerTick() {
    Flush();
    if (updateDepth_ > 0) return;
    // Each new band sets idle_ back to 0, so the burst allowance returns only after a quiet spell.
    // The test uses the old count, so the timer stops on quiet tick kIdleTicks + 1.
    if (idle_++ >= kIdleTicks) {
        burst_ = 0;
        timer_.stop();
    }
}

void TDblListBox::InvalidateRow(int32_t row) {
    const int32_t top = GetTopIndex();
    // Rows above the view are dropped here; rows below it give an empty strip once the band is
    // clipped.
    if (row < top) return;
    const int y = (row - top) * rowHeight_;
    InvalidateBand(y, y + rowHeight_);
}

// Covers everything from the row down to the viewport's bottom, as needed when the rows after it
// have shifted. Row -1 means from the top row.
void TDblListBox::InvalidateFrom(int32_t row) {
    const int32_t top = GetTopIndex();
    if (row == -1) row = top;
    if (row < top || row - top > viewport()->height() / std::max(1, rowHeight_)) return;
    InvalidateBand((row - top) * rowHeight_, viewport()->height());
}

// Calls may nest. The list is put into its own update state along with the box.
void TDblListBox::BeginUpdate() {
    ++updateDepth_;
    if (list_) list_->BeginUpdate();
    ++baseDepth_;
}

void TDblListBox::EndUpdate() {
    // May already be 0 here, because EndBaseUpdate can have given up this level earlier.
    if (baseDepth_ > 0) --baseDepth_;
    if (updateDepth_ <= 0) throw EZVException("Mismatched BeginUpdate/EndUpdate");
    if (list_) list_->EndUpdate();
    // Only the outermost call paints, and then the whole viewport.
    if (--updateDepth_ > 0) return;
    Flush();
    if (isVisible()) viewport()->repaint();
}

// Ends the base level alone; painting stays held back until the matching EndUpdate.
void TDblListBox::EndBaseUpdate() {
    if (baseDepth_ <= 0) throw EZVException("Mismatched BeginUpdate/EndUpdate");
    --baseDepth_;
}

void TDblListBox::paintEvent(QPaintEvent* event) {
    ++paintCount_;
    QPainter p(viewport());
    const QRect area = event->rect();
    const int32_t top = GetTopIndex();
    const int width = viewport()->width();
    int y = 0;
    for (int32_t row = top; row < itemCount_ && y < viewport()->height(); ++row, y += rowHeight_) {
        const QRect rect(0, y, width, rowHeight_);
        if (!rect.intersects(area)) continue;
        // While an update is open the rows may be half changed, so they are filled with the plain
        // background instead of being drawn from the list.
        if (OnDrawRow && updateDepth_ == 0)
            OnDrawRow(p, row, IsRowShownSelected(row), rect);
        else
            p.fillRect(rect, palette().color(QPalette::Base));
    }
    // Fills the space below the last row, which would otherwise keep old pixels.
    if (y < viewport()->height()) p.fillRect(QRect(0, y, width, viewport()->height() - y), palette().color(QPalette::Base));
}

void TDblListBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
}

void TDblListBox::scrollContentsBy(int, int) {
    viewport()->update();
}

// ---- Selection

void TDblListBox::ScrollIntoView(int32_t row) {
    if (row < 0) return;
    const int32_t top = GetTopIndex();
    const int visible = std::max(1, VisibleRows());
    if (row < top)
        SetTopIndex(row);
    else if (row >= top + visible)
        SetTopIndex(row - visible + 1);
}

// Takes the selection off the old current row only; other selected rows keep theirs.
void TDblListBox::MoveCurrentRow(int32_t row) {
    if (!list_ || row < 0 || row >= itemCount_) return;
    if (itemIndex_ >= 0) list_->SetRowSides(itemIndex_, 0);
    itemIndex_ = row;
    anchor_ = row;
    list_->SetRowSides(row, currentSide_);
    ScrollIntoView(row);
    viewport()->update();
}

// Replaces the selection with the rows between anchor and row, in either direction. The anchor
// stays put, so repeated calls grow or shrink the same range.
void TDblListBox::SelectFromAnchor(int32_t row) {
    if (!list_ || row < 0) return;
    if (anchor_ < 0) anchor_ = row;
    list_->ClearSelection();
    list_->SelectRange(std::min(anchor_, row), std::max(anchor_, row), currentSide_);
    itemIndex_ = row;
    viewport()->update();
}

void TDblListBox::FinishCtrlRange() {
    if (!ctrlRange_) return;
    const int32_t first = std::min(ctrlAnchor_, ctrlEnd_), last = std::max(ctrlAnchor_, ctrlEnd_);
    std::vector<int32_t> sides;
    // Read before ctrlRange_ is cleared, because RowSides adds the drag's effect only while that
    // flag is set.
    for (int32_t r = first; r <= last; ++r) sides.push_back(RowSides(r));
    ctrlRange_ = false;
    if (list_)
        for (int32_t r = first; r <= last; ++r) list_->SetRowSides(r, sides[static_cast<size_t>(r - first)]);
    viewport()->update();
}

void TDblListBox::SelectRowAt(int x, int y) {
    (void)x;
    const int32_t row = RowAt(y);
    if (row < 0 || !list_) return;
    const int32_t sides = list_->GetRowSides(row);
    // A row selected on both sides counts as hit whichever side was clicked, so the next test
    // keeps the selection.
    if (sides == SideBoth) currentSide_ = SideBoth;
    if (sides == currentSide_) return; // the selection stays for the context menu
    list_->ClearSelection();
    itemIndex_ = row;
    anchor_ = row;
    list_->SetRowSides(row, currentSide_);
    viewport()->update();
}

void TDblListBox::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    currentSide_ = SideAt(pos.x());
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (event->button() == Qt::RightButton && !ctrl && itemCount_ > 0) SelectRowAt(pos.x(), pos.y());
    if (event->button() == Qt::LeftButton) {
        if (afterDblClick_)
            afterDblClick_ = false;
        else
            dragging_ = true;
        const int32_t row = RowAt(pos.y());
        if (row >= 0 && list_) {
            if (ctrl) {
                const int32_t s = list_->Selection.SidesAt(row);
                // The first row decides for the whole drag: if it already has the clicked side,
                // the range is deselected, otherwise selected.
                ctrlSelects_ = !(s == SideBoth || s == currentSide_);
                ctrlRange_ = true;
                ctrlAnchor_ = ctrlEnd_ = row;
                itemIndex_ = anchor_ = row;
            } else if ((event->modifiers() & Qt::ShiftModifier) && anchor_ >= 0) {
                SelectFromAnchor(row);
            } else {
                list_->ClearSelection();
                itemIndex_ = anchor_ = row;
                list_->SetRowSides(row, currentSide_);
            }
            viewport()->update();
        }
    }
    setFocus(Qt::MouseFocusReason);
    // Comes after the selection has changed, so the handler sees the new one.
    if (OnMouseDown) OnMouseDown(event);
}

void TDblListBox::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint pos = event->position().toPoint();
    // Leaving the starting side during a drag widens the selection to both sides. It stays that
    // way until the next press, even if the pointer returns.
    if (list_ && currentSide_ != SideBoth && SideAt(pos.x()) != currentSide_) {
        currentSide_ = SideBoth;
        if (!ctrlRange_) list_->SetAllSides(SideBoth);
        viewport()->update();
    }
    // A pointer dragged outside the viewport picks the row at its nearest edge. Below the last row
    // the last one is taken, and an empty list ends the move.
    int y = std::clamp(pos.y(), 0, std::max(0, viewport()->height() - 1));
    int32_t row = RowAt(y);
    if (row < 0) row = itemCount_ - 1;
    if (row < 0) return;
    if (ctrlRange_) {
        ctrlEnd_ = row;
        itemIndex_ = row;
        viewport()->update();
    } else {
        SelectFromAnchor(row);
    }
}

void TDblListBox::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasLeft = event->button() == Qt::LeftButton;
    dragging_ = false;
    // The Ctrl range is written to the list before the callbacks, so they see the final selection.
    FinishCtrlRange();
    if (OnMouseUp) OnMouseUp(event);
    if (wasLeft && OnClick) OnClick();
}

void TDblListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    afterDblClick_ = true;
    if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

void TDblListBox::keyPressEvent(QKeyEvent* event) {
    // The mask drops the keypad flag, so arrows on the keypad count as unmodified.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = event->key();
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        if (itemIndex_ >= 0) {
            const int mid = viewport()->width() / 2;
            const int x = currentSide_ == SideRight ? mid + 15 + 10 : 10;
            // Two pixels above the lower edge of the current row: row 12 with top row 10 and
            // height 20 gives 20 * 3 - 2 = 58, inside its span of 40 to 59.
            const int y = rowHeight_ * (itemIndex_ - GetTopIndex() + 1) - 2;
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, y), viewport()->mapToGlobal(QPointF(x, y)),
                              Qt::RightButton, Qt::RightButton, Qt::NoModifier);
            // The menu key takes the same path as a right click, so selection and OnMouseDown
            // behave alike.
            mousePressEvent(&press);
        }
        return;
    }
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && mods == Qt::NoModifier) {
        currentSide_ = key == Qt::Key_Left ? SideLeft : SideRight;
        if (list_) {
            list_->ClearSelection();
            if (itemIndex_ >= 0) list_->SetRowSides(itemIndex_, currentSide_);
        }
        viewport()->update();
        if (OnClick) OnClick();
        return;
    }
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && mods == Qt::ShiftModifier) {
        const int32_t toward = key == Qt::Key_Left ? SideLeft : SideRight;
        int32_t side = currentSide_;
        // Moves through the sides in steps: from left, Shift+Right gives both, and a second press
        // gives right alone.
        if (side == SideBoth)
            side = toward;
        else if (side != toward)
            side = SideBoth;
        if (side != currentSide_) {
            currentSide_ = side;
            if (list_) list_->SetAllSides(side);
            viewport()->update();
        }
        return;
    }
    // The handler comes after the menu and side keys above, and returning true stops the
    // navigation below.
    if (OnKeyDown && OnKeyDown(event)) return;

    int32_t target = -1;
    const int page = std::max(1, VisibleRows());
    switch (key) {
    case Qt::Key_Up: target = itemIndex_ - 1; break;
    case Qt::Key_Down: target = itemIndex_ + 1; break;
    case Qt::Key_PageUp: target = itemIndex_ - page; break;
    case Qt::Key_PageDown: target = itemIndex_ + page; break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = itemCount_ - 1; break;
    default:
        if (OnKeyPress) OnKeyPress(event);
        return;
    }
    if (itemCount_ == 0 || !list_) return;
    // With no current row, Up gives -2 and Down gives 0; both end at row 0.
    target = std::clamp(target, 0, itemCount_ - 1);
    if (mods & Qt::ShiftModifier) {
        SelectFromAnchor(target);
    } else {
        list_->ClearSelection();
        itemIndex_ = anchor_ = target;
        list_->SetRowSides(target, currentSide_);
    }
    ScrollIntoView(target);
    viewport()->update();
    // Moving by keyboard is reported in the same way as a click.
    if (OnClick) OnClick();
}

void TDblListBox::keyReleaseEvent(QKeyEvent* event) {
    if (OnKeyUp) OnKeyUp(event);
}
