/*
 * Sorts the viewer's lines into pixel rows, paints them and turns mouse positions back into lines.
 * Layout builds the rows and asks OnGetColors for their colours; painting uses these stored
 * colours alone. The callback therefore has to be set before SetLineCount, and changed colours
 * show only after another SetLineCount or a resize. SetLineCount also clears the current line and
 * the visible range, so those are set after it.
 */
#include "uiThumb.h"

#include <QMouseEvent>
#include <qdrawutil.h>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// The strip's geometry: the frame from x 8 to 26, lines from y 11.
constexpr int Top = 11, FrameLeft = 8, FrameRight = 26, Margin = 22;
// Stored colours leave their top byte zero, so this value cannot clash with one of them.
constexpr uint32_t NoColour = 0xFFFFFFFF;

// Red is in the lowest byte: 0x006D6DC9 becomes red C9, green 6D, blue 6D.
QColor Stored(uint32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
} // namespace

TThumbnail::TThumbnail(QWidget* parent) : QWidget(parent) {
    setFixedWidth(32);
    // Qt then no longer clears the background, so paintEvent must fill the whole widget, even when
    // there are no rows.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TThumbnail::SetLineCount(int64_t count) {
    lineCount_ = std::max<int64_t>(count, 0);
    currentLine_ = visibleFirst_ = visibleLast_ = -1;
    Layout();
}

void TThumbnail::SetCurrentLine(int64_t line) {
    currentLine_ = line >= 0 && line < lineCount_ ? line : -1;
    update();
}

// The values are kept unchecked; paintEvent draws no frame for a negative or reversed range.
void TThumbnail::SetVisibleRange(int64_t first, int64_t last) {
    visibleFirst_ = first;
    visibleLast_ = last;
    update();
}

void TThumbnail::resizeEvent(QResizeEvent*) {
    Layout();
}

void TThumbnail::Layout() {
    rows_.clear();
    const int available = height() - Margin;
    scaled_ = lineCount_ > available;
    // With no lines, or a height of 22 pixels or less, there are no rows and just the background
    // is painted.
    if (lineCount_ == 0 || available <= 0) return update();
    const int64_t count = scaled_ ? available : lineCount_;
    const double scale = scaled_ ? double(lineCount_) / available : 1.0;
    rows_.reserve(static_cast<size_t>(count));
    int64_t next = 0;
    for (int64_t i = 0; i < count && next < lineCount_; ++i) {
        int64_t last = i + 1 == count ? lineCount_ - 1 : std::min<int64_t>(int64_t((i + 1) * scale), lineCount_ - 1);
        // Rows must follow each other without gaps or overlaps, since RowOf searches them by their
        // last line.
        last = std::max(last, next);
        TRow row{next, last, NoColour, NoColour};
        if (OnGetColors) OnGetColors(next, last, row.Left, row.Right);
        rows_.push_back(row);
        next = last + 1;
    }
    update();
}

// Finds the first row that ends at or after the line. A line past the last row gives the number of
// rows.
int TThumbnail::RowOf(int64_t line) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), line,
                               [](const TRow& r, int64_t l) { return r.LastLine < l; });
    return static_cast<int>(it - rows_.begin());
}

int64_t TThumbnail::LineAt(int y) const {
    const int row = y - Top;
    if (row < 0 || row >= static_cast<int>(rows_.size())) return -1;
    return rows_[static_cast<size_t>(row)].FirstLine;
}

void TThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    if (rows_.empty()) return;
    const int bottom = Top + static_cast<int>(rows_.size());
    if (visibleFirst_ >= 0 && visibleLast_ >= visibleFirst_) {
        // Drawn before the panel and wider than it, so the frame shows on both sides of the strip.
        const QRect range(QPoint(5, Top + RowOf(visibleFirst_) - 1), QPoint(29, Top + RowOf(visibleLast_) + 2));
        p.fillRect(range, Qt::white);
        p.setPen(Qt::black);
        // A one-pixel pen draws a pixel beyond the rectangle's width and height, hence the one
        // taken off.
        p.drawRect(range.adjusted(0, 0, -1, -1));
    }
    qDrawShadePanel(&p, QRect(QPoint(FrameLeft, Top - 1), QPoint(FrameRight, bottom)), palette(), true);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const int y = Top + static_cast<int>(i);
        if (rows_[i].Left != NoColour) p.fillRect(QRect(9, y, 8, 1), Stored(rows_[i].Left));
        if (rows_[i].Right != NoColour) p.fillRect(QRect(17, y, 8, 1), Stored(rows_[i].Right));
    }
    if (currentLine_ >= 0) {
        const int y = Top + RowOf(currentLine_);
        const QPoint marker[3] = {QPoint(0, y - 3), QPoint(7, y), QPoint(0, y + 3)};
        p.setBrush(Qt::black);
        p.setPen(Qt::NoPen);
        p.drawPolygon(marker, 3);
    }
}

void TThumbnail::Select(int y) {
    const int64_t line = LineAt(y);
    if (line < 0) return;
    // SetCurrentLine does not call OnSelectLine, so a handler may set the line again without
    // starting a loop.
    SetCurrentLine(line);
    if (OnSelectLine) OnSelectLine(line);
}

void TThumbnail::mousePressEvent(QMouseEvent* event) {
    Select(static_cast<int>(event->position().y()));
}

void TThumbnail::mouseMoveEvent(QMouseEvent* event) {
    // Dragging off the rows gives line -1, which Select ignores, so the last line stays chosen.
    if (event->buttons()) Select(static_cast<int>(event->position().y()));
}
