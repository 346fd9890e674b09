/*
 * Keeps a scrolled list of equally high rows and has the owner paint the visible ones. The
 * vertical scroll bar's value is the top row, so scrolling, painting and mouse hits share one
 * position. Changes to the row count, row height or viewport size go through UpdateScrollRange.
 * Mouse and keys both end in SetItemIndex, which selects the row and scrolls it into view.
 */
#include "DblLB.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {
// Room for this many rows at creation.
constexpr size_t InitialRowRoom = 5000;
} // namespace

TDblListBox::TDblListBox(QWidget* parent) : QAbstractScrollArea(parent) {
    rows_.reserve(InitialRowRoom);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TDblListBox::Clear() {
    rows_.clear();
    selection_.Clear();
    itemCount_ = keptCount_ = 0;
    itemIndex_ = -1;
    UpdateScrollRange();
    viewport()->update();
}

// When the list shrinks, the focused row moves to the new last row, or to -1 when none is left.
void TDblListBox::SetRowCount(int32_t count) {
    itemCount_ = std::max(0, count);
    if (itemIndex_ >= itemCount_) itemIndex_ = itemCount_ - 1;
    UpdateScrollRange();
    viewport()->update();
}

void TDblListBox::BeginAddRows() {
    adding_ = true;
    keptCount_ = itemCount_;
}

// Flag and value share one word: (true, 5) is stored as 0x80000005, and bit 31 of value is
// dropped. Between BeginAddRows and EndAddRows only keptCount_ grows, so the scroll range is
// updated once.
void TDblListBox::AddRow(bool flag, uint32_t value) {
    rows_.push_back((value & ValueMask) | (flag ? FlagBit : 0));
    ++keptCount_;
    if (!adding_) SetRowCount(keptCount_);
}

void TDblListBox::EndAddRows() {
    adding_ = false;
    SetRowCount(keptCount_);
}

void TDblListBox::SetRowHeight(int32_t height) {
    rowHeight_ = std::max(1, height);
    UpdateScrollRange();
    viewport()->update();
}

int32_t TDblListBox::TopRow() const {
    return verticalScrollBar()->value();
}

void TDblListBox::SetTopRow(int32_t row) {
    verticalScrollBar()->setValue(row);
}

// Out-of-range rows are clamped, which the key handler relies on. Scrolling goes just far enough:
// with 10 visible rows from row 0, choosing row 25 makes row 16 the top.
void TDblListBox::SetItemIndex(int32_t row) {
    if (itemCount_ == 0) return;
    itemIndex_ = std::clamp(row, 0, itemCount_ - 1);
    // Single selection: the focused row is the selected one.
    selection_.Clear();
    selection_.SetSelected(itemIndex_, true);
    const int32_t visible = std::max(1, viewport()->height() / rowHeight_);
    if (itemIndex_ < TopRow())
        SetTopRow(itemIndex_);
    else if (itemIndex_ >= TopRow() + visible)
        SetTopRow(itemIndex_ - visible + 1);
    viewport()->update();
}

void TDblListBox::ClearSelection() {
    selection_.Clear();
    viewport()->update();
}

void TDblListBox::SetRowSelected(int32_t row, bool selected) {
    selection_.SetSelected(row, selected);
    viewport()->update();
}

// The range ends where the last page is full: 100 rows with 10 visible give 0..90.
void TDblListBox::UpdateScrollRange() {
    const int32_t visible = std::max(1, viewport()->height() / rowHeight_);
    verticalScrollBar()->setRange(0, std::max(0, itemCount_ - visible));
    verticalScrollBar()->setPageStep(visible);
}

void TDblListBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
}

// Qt calls this when a scroll bar moves, by the user or through SetTopRow, so OnTopRowChanged
// reports both.
void TDblListBox::scrollContentsBy(int, int) {
    viewport()->update();
    if (OnTopRowChanged) OnTopRowChanged(*this);
}

void TDblListBox::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int width = viewport()->width();
    int bottom = 0;
    for (int32_t row = TopRow(); row < itemCount_; ++row) {
        const QRect rect(0, (row - TopRow()) * rowHeight_, width, rowHeight_);
        if (rect.top() >= viewport()->height()) break;
        if (OnDrawRow) {
            // Keeps the owner's pen, font or clipping from affecting the next row and the
            // splitter.
            painter.save();
            OnDrawRow(*this, row, IsRowSelected(row), rect, painter);
            painter.restore();
        }
        bottom = rect.bottom() + 1;
    }
    // The splitter between the halves, over the painted rows.
    const int x = width / 2 + SplitterOffset;
    const QPalette& pal = palette();
    const QColor columns[SplitterWidth] = {pal.color(QPalette::Button), pal.color(QPalette::Light),
                                           pal.color(QPalette::Button), pal.color(QPalette::Button),
                                           pal.color(QPalette::Dark),   pal.color(QPalette::Shadow)};
    // The six lines run from x - 3 to x + 2: at a width of 400 and no offset, from 197 to 202.
    for (int i = 0; i < SplitterWidth; ++i) {
        painter.setPen(columns[i]);
        if (bottom > 0) painter.drawLine(x - 3 + i, 0, x - 3 + i, bottom - 1);
    }
}

void TDblListBox::mousePressEvent(QMouseEvent* event) {
    const int32_t row = TopRow() + static_cast<int32_t>(event->position().y()) / rowHeight_;
    if (row < itemCount_) SetItemIndex(row);
}

// Without a focused row itemIndex_ is -1, so Down goes to row 0, and Up gives -2, which is clamped
// to 0 as well.
void TDblListBox::keyPressEvent(QKeyEvent* event) {
    const int32_t page = std::max(1, viewport()->height() / rowHeight_);
    switch (event->key()) {
    case Qt::Key_Up:
        SetItemIndex(itemIndex_ - 1);
        break;
    case Qt::Key_Down:
        SetItemIndex(itemIndex_ + 1);
        break;
    case Qt::Key_PageUp:
        SetItemIndex(itemIndex_ - page);
        break;
    case Qt::Key_PageDown:
        SetItemIndex(itemIndex_ + page);
        break;
    case Qt::Key_Home:
        SetItemIndex(0);
        break;
    case Qt::Key_End:
        SetItemIndex(itemCount_ - 1);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}
