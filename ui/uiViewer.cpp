/*
 * Keeps and paints the packed rows of one comparison side, scrolls a surface longer than a scroll
 * bar can count, and draws the comparison as a strip. The list only works out which rows are in
 * view and where, and leaves the painting to OnDrawRow. Its scroll bar decides its top row:
 * scrolling sets the bar, and the bar's signal updates topRow_. The long surface works the other
 * way round, with position_ deciding and the bar set from it. The strip reads the list's top row,
 * focus and row lines but does not listen to it, so FollowList or Refresh has to be called when
 * the list moves.
 */
#include "uiViewer.h"

#include "textFileComp.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <climits>

namespace uiViewer {

// ---- Row list ----------------------------------------------------------------------------

TXListBox::TXListBox(QWidget* parent) : QAbstractScrollArea(parent) {
    rows_.reserve(5000);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The one place topRow_ is written. A shrinking range that clamps the bar also arrives here,
    // so topRow_ cannot drift from the bar.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value == topRow_) return;
        topRow_ = value;
        viewport()->update();
        if (OnTopRowChanged) OnTopRowChanged(this);
    });
}

void TXListBox::Clear() {
    setUpdatesEnabled(false);
    rows_.clear();
    selection_.Clear();
    itemCount_ = keptCount_ = 0;
    itemIndex_ = -1;
    // With no rows the range is 0 to 0, which pulls the bar and so topRow_ back to 0.
    UpdateScrollRange();
    setUpdatesEnabled(true);
    viewport()->update();
}

// While adding in bulk, itemCount_ keeps its old value, so painting, selecting and scrolling see
// only the old rows, while GetRowCount already counts the new ones. Adding 3 rows to 100 leaves
// itemCount_ at 100 until EndAddRows makes it 103 and updates the range once.
void TXListBox::BeginAddRows() {
    bulk_ = true;
    keptCount_ = itemCount_;
}

void TXListBox::EndAddRows() {
    bulk_ = false;
    itemCount_ = keptCount_;
    UpdateScrollRange();
    viewport()->update();
}

int32_t TXListBox::AddRow(bool sectionStart, bool gapAbove, int32_t line) {
    rows_.push_back((static_cast<uint32_t>(line) & LineMask) | (gapAbove ? GapFlag : 0) |
                    (sectionStart ? SectionFlag : 0));
    const auto index = static_cast<int32_t>(rows_.size()) - 1;
    if (bulk_) {
        ++keptCount_;
    } else {
        ++itemCount_;
        UpdateScrollRange();
        RepaintRow(index);
    }
    return index;
}

void TXListBox::InsertRow(int32_t index, bool sectionStart, int32_t line, bool gapAbove) {
    // Later rows' comparison rows moved down by the inserted line.
    for (size_t i = static_cast<size_t>(index); i < rows_.size(); ++i) ++rows_[i];
    rows_.insert(rows_.begin() + index, (static_cast<uint32_t>(line) & LineMask) | (gapAbove ? GapFlag : 0) |
                                            (sectionStart ? SectionFlag : 0));
    ++itemCount_;
    UpdateScrollRange();
    viewport()->update();
}

void TXListBox::DeleteRow(int32_t index) {
    rows_.erase(rows_.begin() + index);
    // After the erase, index names the first row that followed the deleted one, so the loop starts
    // there.
    for (size_t i = static_cast<size_t>(index); i < rows_.size(); ++i) --rows_[i];
    --itemCount_;
    // Deleting the last remaining row leaves the focus at -1, meaning none.
    if (itemIndex_ >= itemCount_) itemIndex_ = itemCount_ - 1;
    UpdateScrollRange();
    viewport()->update();
}

// Adds delta to the whole packed word, so each shifted line must stay between 0 and LineMask; a
// line going below 0 would borrow from the flags. Nothing is repainted here.
void TXListBox::ShiftRowLines(int32_t fromRow, int32_t delta) {
    for (size_t i = static_cast<size_t>(std::max(fromRow, 0)); i < rows_.size(); ++i)
        rows_[i] = static_cast<uint32_t>(int64_t(rows_[i]) + delta);
}

void TXListBox::SetRowHeight(int32_t height) {
    // RowAtY and VisibleRows divide by the height, so it must not be 0.
    rowHeight_ = std::max(height, 1);
    UpdateScrollRange();
    viewport()->update();
}

bool TXListBox::IsRowSelected(int32_t row) const {
    if (row >= itemCount_) return false;
    // A drag in progress overrides selection_, which is not updated until the button is released.
    // With the anchor at 4 and the mouse at 7, rows 4 to 7 answer dragSelect_ although selection_
    // holds just row 4.
    if (dragging_ && row >= std::min(anchor_, mouseRow_) && row <= std::max(anchor_, mouseRow_)) return dragSelect_;
    return selection_.IsSelected(row);
}

void TXListBox::SetRowSelected(int32_t row, bool selected) {
    if (row >= itemCount_ || selection_.IsSelected(row) == selected) return;
    selection_.SetSelected(row, selected);
    RepaintRow(row);
}

void TXListBox::ClearSelection() {
    if (selection_.Ranges().empty()) return;
    // One range to drop: the common case of a single selected row.
    std::vector<TSelectionList::TRange> ranges = selection_.Ranges();
    // The copy lets the loop below still know which rows lost their highlight. Each range is cut
    // to the rows in view, so dropping a huge selection walks about one screen.
    selection_.Clear();
    for (const auto& r : ranges)
        for (int32_t row = std::max(r.First, topRow_); row <= std::min(r.Last, topRow_ + VisibleRows()); ++row)
            RepaintRow(row);
}

void TXListBox::CopySelectionFrom(const TXListBox& other) {
    selection_.Assign(other.selection_);
    viewport()->update();
}

// The offset is only stored; the code behind OnDrawRow has to read HorzOffset and apply it.
void TXListBox::SetHorzOffset(int32_t offset) {
    if (offset == horzOffset_) return;
    horzOffset_ = offset;
    viewport()->update();
}

void TXListBox::SelectRowAt(int, int y) {
    const int32_t row = RowAtY(y);
    // A point on a row already selected changes nothing, so a selection of several rows survives.
    // The anchor is not moved here; AnchorToFocused does that.
    if (row < 0 || row >= itemCount_ || IsRowSelected(row)) return;
    ClearSelection();
    SetItemIndex(row);
    SetRowSelected(row, true);
}

void TXListBox::SetTopRow(int32_t row) {
    // The bar clamps the row to its range, so callers may pass values past either end.
    verticalScrollBar()->setValue(row);
}

void TXListBox::SetItemIndex(int32_t row) {
    // For an empty list both bounds are -1, so the focus becomes none.
    row = std::clamp(row, -1, itemCount_ - 1);
    if (row == itemIndex_) return;
    const int32_t old = itemIndex_;
    itemIndex_ = row;
    RepaintRow(old);
    RepaintRow(row);
    if (row >= 0) ScrollIntoView(row);
}

// Counts whole rows only. At height 100 and row height 16 it gives 6, and row topRow_ + 6 shows in
// the last 4 pixels, which is why painting and repainting include that row.
int32_t TXListBox::VisibleRows() const {
    return viewport()->height() / rowHeight_;
}

void TXListBox::RepaintRow(int32_t row) {
    if (row < topRow_ || row > topRow_ + VisibleRows()) return;
    viewport()->update(0, (row - topRow_) * rowHeight_, viewport()->width(), rowHeight_);
}

void TXListBox::UpdateScrollRange() {
    const int32_t visible = std::max(VisibleRows(), 1);
    verticalScrollBar()->setPageStep(visible);
    // The last scroll position puts the final row at the bottom: 100 rows with 6 visible stop at
    // 94, showing rows 94 to 99.
    verticalScrollBar()->setRange(0, std::max(itemCount_ - visible, 0));
}

void TXListBox::ScrollIntoView(int32_t row) {
    const int32_t visible = std::max(VisibleRows(), 1);
    if (row < topRow_)
        SetTopRow(row);
    else if (row >= topRow_ + visible)
        SetTopRow(row - visible + 1);
}

// A plain move selects one row and makes it the anchor. Extending keeps the anchor and replaces
// the whole selection: from anchor 5, extending to 8 selects 5 to 8, and then to 3 selects 3 to 5.
// Clamping lets the key handler pass rows beyond either end.
void TXListBox::MoveFocus(int32_t row, bool extend) {
    if (itemCount_ == 0) return;
    row = std::clamp(row, 0, itemCount_ - 1);
    if (!extend) {
        ClearSelection();
        anchor_ = row;
    } else {
        selection_.Clear();
        selection_.IncludeRange(std::min(anchor_, row), std::max(anchor_, row));
        viewport()->update();
    }
    SetItemIndex(row);
    SetRowSelected(row, true);
}

void TXListBox::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int32_t last = std::min(itemCount_ - 1, topRow_ + VisibleRows());
    for (int32_t row = topRow_; row <= last; ++row) {
        const QRect rect(0, (row - topRow_) * rowHeight_, viewport()->width(), rowHeight_);
        if (OnDrawRow) OnDrawRow(this, painter, row, IsRowSelected(row), rect);
    }
}

void TXListBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
}

void TXListBox::mousePressEvent(QMouseEvent* event) {
    // Stored for every button and before the bounds check, so MouseRow also reports a right click
    // and may lie past the last row.
    mouseRow_ = RowAtY(static_cast<int>(event->position().y()));
    mouseDown_ = event->button() == Qt::LeftButton;
    if (!mouseDown_ || mouseRow_ >= itemCount_ || mouseRow_ < 0) return;
    const auto mods = event->modifiers();
    if (mods & Qt::ShiftModifier) {
        MoveFocus(mouseRow_, true);
    } else if (mods & Qt::ControlModifier) {
        anchor_ = mouseRow_;
        SetItemIndex(mouseRow_);
        SetRowSelected(mouseRow_, !selection_.IsSelected(mouseRow_));
    } else {
        MoveFocus(mouseRow_, false);
        // Only a plain press starts a drag; Shift and Control presses are complete at once.
        dragging_ = true;
        dragSelect_ = true;
    }
}

void TXListBox::mouseMoveEvent(QMouseEvent* event) {
    if (!mouseDown_) return;
    // A drag outside the list counts as its first or last row or one just out of view, which
    // SetItemIndex then scrolls into view.
    mouseRow_ = std::clamp(RowAtY(static_cast<int>(event->position().y())), 0, std::max(itemCount_ - 1, 0));
    if (dragging_) {
        SetItemIndex(mouseRow_);
        viewport()->update();
    }
}

void TXListBox::mouseReleaseEvent(QMouseEvent*) {
    if (dragging_) {
        dragging_ = false;
        if (dragSelect_)
            selection_.IncludeRange(std::min(anchor_, mouseRow_), std::max(anchor_, mouseRow_));
        else
            selection_.ExcludeRange(std::min(anchor_, mouseRow_), std::max(anchor_, mouseRow_));
        viewport()->update();
    }
    mouseDown_ = false;
}

void TXListBox::keyPressEvent(QKeyEvent* event) {
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    // One row less than the window, so a page move keeps a row of context: with 6 visible rows it
    // moves 5.
    const int32_t page = std::max(VisibleRows() - 1, 1);
    switch (event->key()) {
    case Qt::Key_Up:
        MoveFocus(itemIndex_ - 1, extend);
        break;
    case Qt::Key_Down:
        MoveFocus(itemIndex_ + 1, extend);
        break;
    case Qt::Key_PageUp:
        MoveFocus(itemIndex_ - page, extend);
        break;
    case Qt::Key_PageDown:
        MoveFocus(itemIndex_ + page, extend);
        break;
    case Qt::Key_Home:
        MoveFocus(0, extend);
        break;
    case Qt::Key_End:
        MoveFocus(itemCount_ - 1, extend);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TXListBox::wheelEvent(QWheelEvent* event) {
    // Qt reports eighths of a degree, so 120 is one usual wheel notch. Turning away from the user
    // is positive and must lower the top row.
    const int notches = event->angleDelta().y() / 120;
    if (notches) SetTopRow(topRow_ - notches * WheelStep);
    event->accept();
}

// ---- Long scroll -------------------------------------------------------------------------

TLongScroll::TLongScroll(QWidget* parent) : QAbstractScrollArea(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    resize(42, 100);
    // Qt emits actionTriggered before it applies the slider position to the value, so BarAction
    // can still put its own position in place.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TLongScroll::BarAction);
    UpdateScrollBar();
}

void TLongScroll::UpdateScrollBar() {
    const int32_t h = ClientHeight();
    scale_ = 1;
    if (range_ < h)
        scaledRange_ = 1;
    else if (range_ > 32767) {
        // Keeps the bar's numbers within 16 bits, as its thumb positions are.
        scale_ = (range_ >> 15) * 2;
        // A range of 100000 gives scale 3 * 2 = 6 and a scaled range of 16666.
        scaledRange_ = range_ / scale_;
    } else
        scaledRange_ = range_;
    QScrollBar* bar = verticalScrollBar();
    // Keeps the new range and value from being announced as a scroll, since position_ is already
    // settled.
    const QSignalBlocker block(bar);
    bar->setPageStep(std::max(h, 1));
    bar->setRange(0, std::max(scaledRange_ - h, 0));
    bar->setValue(position_ / scale_);
}

void TLongScroll::BarAction(int action) {
    const int32_t h = ClientHeight();
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        ScrollBy(-8);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        ScrollBy(8);
        break;
    case QAbstractSlider::SliderPageStepSub:
        // Pages move two pixels less than the height, so the edge of the old page stays in view.
        ScrollBy(2 - h);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        ScrollBy(h - 2);
        break;
    case QAbstractSlider::SliderMove: {
        // The two ends are set exactly because scaling back misses the last one. With range
        // 100000, height 400 and scale 6, the bar stops at 16266, which times 6 is 97596, while
        // the last position is 99600.
        const int p = verticalScrollBar()->sliderPosition();
        int32_t to;
        if (p == 0)
            to = 0;
        else if (p >= verticalScrollBar()->maximum())
            to = h < range_ ? range_ - h : 0;
        else
            to = static_cast<int32_t>(std::min<int64_t>(int64_t(p) * scale_, INT32_MAX));
        ScrollTo(to, true);
        break;
    }
    default:
        break;
    }
    // The bar shows where the surface went, not where Qt would have moved it.
    verticalScrollBar()->setSliderPosition(position_ / scale_);
    // Called for bar actions only, even if the position stayed the same; moves made through
    // SetPosition, ScrollBy or ScrollTo do not report.
    if (OnVScroll) OnVScroll(this);
}

void TLongScroll::ScrollBy(int32_t delta) {
    const int32_t h = ClientHeight();
    int64_t v = int64_t(position_) + delta;
    if (v < 0)
        v = 0;
    else if (v > INT32_MAX) // past the largest position: where the designed 32-bit sum wrapped to
        v = int64_t(range_) - 1;
    // Stops where the last page fills the window: with range 1000 and height 300, moving from 650
    // by 100 ends at 700. A range shorter than the window stays at 0.
    if (v > int64_t(range_) - h) v = h < range_ ? range_ - h : 0;
    SetPosition(static_cast<int32_t>(v));
}

void TLongScroll::SetPosition(int32_t position) {
    if (position != position_) ScrollTo(position, true);
}

void TLongScroll::ScrollTo(int32_t p, bool repaintAll) {
    const int32_t h = ClientHeight();
    // Positions outside the range are ignored rather than clamped, but one within the last page is
    // pulled back: with range 1000 and height 300, 900 becomes 700.
    if (p < 0 || p > range_ - 1) return;
    int64_t to = int64_t(p) + h - 1 > int64_t(range_) - 1 ? int64_t(range_) - h : p;
    to = std::max<int64_t>(to, 0);
    if (to == position_) return;
    const int32_t old = position_;
    position_ = static_cast<int32_t>(to);
    UpdateScrollBar();
    // Positive when moving towards the top, where the existing pixels must shift down. Beyond one
    // window height no pixels can be reused.
    const int64_t distance = int64_t(old) - position_;
    if (repaintAll || distance > h || -distance > h)
        viewport()->update();
    else
        viewport()->scroll(0, static_cast<int>(distance)); // moves the pixels, repaints the uncovered band
}

void TLongScroll::SetRange(int32_t range) {
    if (range < 0) range = INT32_MAX;
    if (range == range_) return;
    const int32_t old = range_;
    range_ = range;
    const int32_t h = ClientHeight();
    if (int64_t(range) < int64_t(position_) + h)
        ScrollTo(range - 1, true);
    else
        ScrollTo(position_, false);
    // If the old or new range fits in the window, the end of the content is in view and has to be
    // redrawn.
    if (h >= range || h >= old) viewport()->update();
    // ScrollTo returns early when the position is unchanged, so the bar has to learn the new range
    // here.
    UpdateScrollBar();
}

void TLongScroll::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Color);
    PaintContent(painter, event->rect());
}

void TLongScroll::PaintContent(QPainter& painter, const QRect&) {
    if (OnPaint) OnPaint(this, painter);
}

void TLongScroll::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBar();
}

// ---- Overview strip ---------------------------------------------------------------------

namespace {
// The strip's bar and frame, in pixels from its left edge.
constexpr int BarLeft = 8, BarRight = 26, FrameLeft = 5, FrameRight = 30;
} // namespace

QColor ThumbnailKindColor(TLineMatchKind kind, const QPalette& palette) {
    switch (kind) {
    case lmNone:
        return palette.color(QPalette::Dark);
    case lmUnimportant:
        return QColor(0x40, 0x40, 0xFF);
    case lmDifferent:
    case lmOrphan:
        return QColor(0xFF, 0x40, 0x40);
    case lmEdited:
        return QColor(0xFA, 0xE7, 0x63);
    default:
        return {};
    }
}

// The list is not owned and is used without a null check, so it must exist for as long as the
// strip is in use.
TThumbnail::TThumbnail(TXListBox* list, QWidget* parent) : TLongScroll(parent), list_(list) {}

// The callbacks hold the bare pointer, so pass null before the comparison is destroyed. The scroll
// range is not set here.
void TThumbnail::SetComparison(TFileComparison* comparison) {
    if (!comparison) {
        RowCount = nullptr;
        RowKinds = nullptr;
        return;
    }
    RowCount = [comparison] { return comparison->GetRowCount(); };
    RowKinds = [comparison](int32_t row) {
        return std::make_pair(comparison->GetLeftLineKind(row), comparison->GetRightLineKind(row));
    };
}

void TThumbnail::Refresh() {
    FollowList();
    viewport()->update();
}

std::pair<int32_t, int32_t> TThumbnail::ListFrame() const {
    const int32_t p = Position();
    const int32_t t = list_->TopRow();
    const int32_t n = list_->viewport()->height() / list_->GetRowHeight();
    const int32_t count = list_->GetRowCount();
    if (t < 0 || t >= count || n <= 0) return {0, n + 2};
    const int32_t b = std::min(t + n - 1, count - 1);
    return {list_->GetRowLine(t) - p, list_->GetRowLine(b) - p + 3};
}

void TThumbnail::FollowList() {
    const auto [top, bottom] = ListFrame();
    const int32_t h = ClientHeight();
    const int32_t p = Position();
    if (top > 0 && bottom >= h) {
        // Moves just far enough to put the frame's bottom on the last pixel: at height 200 a
        // bottom of 210 adds 11, which brings it to 199.
        SetPosition(p + bottom - h + 1);
    } else if (top < 0 && bottom < h - 1) {
        SetPosition(p + top);
    } else if (top <= 0 && bottom >= h - 1) {
        // The frame is taller than the strip: keep the focused row's marker in view.
        int32_t m = list_->ItemIndex();
        if (m < 0 || list_->GetRowCount() == 0) return;
        if (m >= list_->GetRowCount()) m = list_->GetRowCount() - 1;
        // The marker is kept three pixels inside the strip's edge, but the strip never moves past
        // the frame's own end to do so.
        const int32_t marker = list_->GetRowLine(m) - p + 1;
        if (top <= marker && marker - 3 < 0)
            SetPosition(p + std::max(top, marker - 3));
        else if (bottom >= marker && marker + 3 >= h)
            SetPosition(p + std::min(bottom, marker + 3) - h + 1);
    }
}

// Both arguments are comparison rows, not strip coordinates; the position is subtracted here, and
// the rectangle has a small margin around their lines.
void TThumbnail::InvalidateRows(int32_t firstY, int32_t lastY) {
    const int32_t p = Position();
    viewport()->update(QRect(QPoint(BarLeft, firstY - p - 1), QPoint(BarRight, lastY - p + 2)));
}

void TThumbnail::PaintContent(QPainter& painter, const QRect& clip) {
    TLongScroll::PaintContent(painter, clip);
    const int32_t p = Position();
    const int32_t h = ClientHeight();
    const int32_t rows = Rows();
    const auto [top, bottom] = ListFrame();
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    // The filled frame goes first, as it would cover the bar and row lines if drawn later.
    painter.drawRect(QRect(QPoint(FrameLeft, top), QPoint(FrameRight, bottom)));
    // The bar, sunken.
    const int barTop = std::max(-p, -16), barBottom = static_cast<int>(std::min<int64_t>(h + 16, int64_t(rows) - p + 2));
    // The ends are held within 16 pixels outside the strip, so a long comparison gives no huge
    // coordinates and its edge lines stay out of view until an end is near.
    const QRect bar(QPoint(BarLeft, barTop), QPoint(BarRight, barBottom));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(bar.topLeft(), bar.topRight());
    painter.drawLine(bar.topLeft(), bar.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(bar.bottomLeft(), bar.bottomRight());
    painter.drawLine(bar.topRight(), bar.bottomRight());
    if (RowKinds) {
        const int middle = (BarLeft + BarRight) / 2;
        // Turns the clip back into rows, so a small repaint asks for few kinds. At position 100,
        // pixels 10 to 19 are rows 109 to 118.
        const int32_t first = std::max(0, p + clip.top() - 1);
        const int32_t last = std::min(rows - 1, p + clip.bottom() - 1);
        for (int32_t i = first; i <= last; ++i) {
            const int y = i - p + 1;
            const auto [leftKind, rightKind] = RowKinds(i);
            if (QColor c = ThumbnailKindColor(leftKind, palette()); c.isValid()) {
                painter.setPen(c);
                painter.drawLine(BarLeft + 1, y, middle - 1, y);
            }
            if (QColor c = ThumbnailKindColor(rightKind, palette()); c.isValid()) {
                painter.setPen(c);
                painter.drawLine(middle, y, BarRight - 2, y);
            }
        }
    }
    const int32_t focused = list_->ItemIndex();
    // The pixmap starts three pixels above the focused row's line, matching the margin FollowList
    // keeps.
    if (!Marker.isNull() && focused >= 0 && focused < list_->GetRowCount())
        painter.drawPixmap(0, list_->GetRowLine(focused) - p - 2, Marker);
}

void TThumbnail::SelectAtY(int y) {
    const int32_t rows = Rows();
    const int32_t count = list_->GetRowCount();
    if (rows <= 0 || count <= 0) return;
    // Undoes the position and one pixel offset used in painting; clamping makes a drag past the
    // strip choose the first or last row.
    const int32_t target = std::clamp(y + Position() - 1, 0, rows - 1);
    // The first list row at or below that comparison row; the last when none.
    int32_t row = count - 1;
    for (int32_t i = 0; i < count; ++i)
        if (list_->GetRowLine(i) >= target) {
            row = i;
            break;
        }
    if (OnSelectRow) OnSelectRow(this, row);
}

void TThumbnail::mousePressEvent(QMouseEvent* event) {
    dragging_ = true;
    SelectAtY(static_cast<int>(event->position().y()));
}

void TThumbnail::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) SelectAtY(static_cast<int>(event->position().y()));
}

void TThumbnail::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}

} // namespace uiViewer
