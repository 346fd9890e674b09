// The controls under the text comparison window: the owner-drawn row list
// of one side (TXListBox), a vertical scrolling surface whose range may pass
// what a scroll bar counts (TLongScroll), and the overview strip that shows
// the whole comparison one pixel line per row (TThumbnail).
#pragma once

#include "textLineRecord.h"
#include "zvRangeSelection.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPixmap>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class TFileComparison;

namespace uiViewer {

using TSelectionList = ::TRangeSelection;

// One side's rows: each row is one packed word, its comparison row and two
// flags; the window paints everything through OnDrawRow.
class TXListBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr uint32_t LineMask = 0x3FFFFFFFu;
    static constexpr uint32_t GapFlag = 1u << 30;
    static constexpr uint32_t SectionFlag = 1u << 31;

    explicit TXListBox(QWidget* parent = nullptr);

    void Clear();
    int32_t GetRowCount() const { return bulk_ ? keptCount_ : itemCount_; }
    int32_t GetRowLine(int32_t row) const { return static_cast<int32_t>(rows_[row] & LineMask); }
    bool GetSectionStart(int32_t row) const { return (rows_[row] & SectionFlag) != 0; }
    bool GetGapAbove(int32_t row) const { return (rows_[row] & GapFlag) != 0; }
    void BeginAddRows();
    void EndAddRows();
    int32_t AddRow(bool sectionStart, bool gapAbove, int32_t line);
    void InsertRow(int32_t index, bool sectionStart, int32_t line, bool gapAbove);
    void DeleteRow(int32_t index);
    void ShiftRowLines(int32_t fromRow, int32_t delta);
    int32_t GetRowHeight() const { return rowHeight_; }
    void SetRowHeight(int32_t height);

    bool IsRowSelected(int32_t row) const;
    void SetRowSelected(int32_t row, bool selected);
    void ClearSelection();
    void CopySelectionFrom(const TXListBox& other);
    int32_t GetSelectedCount() const { return selection_.SelectedCount(); }
    const TSelectionList& Selection() const { return selection_; }

    int32_t HorzOffset() const { return horzOffset_; }
    void SetHorzOffset(int32_t offset);
    void SelectRowAt(int x, int y);
    void AnchorToFocused() { anchor_ = std::max(itemIndex_, 0); }

    int32_t TopRow() const { return topRow_; }
    void SetTopRow(int32_t row);
    // The focused row; -1 when none.
    int32_t ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int32_t row);
    int32_t VisibleRows() const;
    int32_t MouseRow() const { return mouseRow_; }
    int32_t WheelStep = 3;

    std::function<void(TXListBox* sender, QPainter& painter, int32_t row, bool selected, const QRect& rect)> OnDrawRow;
    std::function<void(TXListBox* sender)> OnTopRowChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int32_t RowAtY(int y) const { return y / rowHeight_ + topRow_; }
    void RepaintRow(int32_t row);
    void UpdateScrollRange();
    // Moves the focus as a key would: alone selected, or extended from the anchor.
    void MoveFocus(int32_t row, bool extend);
    void ScrollIntoView(int32_t row);

    std::vector<uint32_t> rows_;
    int32_t itemCount_ = 0;
    bool bulk_ = false;
    int32_t keptCount_ = 0;
    TSelectionList selection_;
    int32_t horzOffset_ = 0;
    int32_t mouseRow_ = -1;
    bool mouseDown_ = false;
    int32_t rowHeight_ = 16;
    int32_t topRow_ = 0;
    int32_t itemIndex_ = -1;
    int32_t anchor_ = 0;
    // A mouse selection being dragged: rows from anchor_ to mouseRow_ answer dragSelect_.
    bool dragging_ = false;
    bool dragSelect_ = true;
};

// A vertical surface whose range may exceed what a scroll bar counts: the
// bar runs on a scaled range and positions are multiplied back.
class TLongScroll : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TLongScroll(QWidget* parent = nullptr);

    int32_t Range() const { return range_; }
    void SetRange(int32_t range);
    int32_t Position() const { return position_; }
    void SetPosition(int32_t position);
    void ScrollBy(int32_t delta);
    void ScrollTo(int32_t position, bool repaintAll);
    void UpdateScrollBar();
    int32_t Scale() const { return scale_; }
    int32_t ScaledRange() const { return scaledRange_; }
    // The client height the scrolling works with.
    int32_t ClientHeight() const { return viewport()->height(); }
    QColor Color = Qt::white;

    std::function<void(TLongScroll* sender, QPainter& painter)> OnPaint;
    std::function<void(TLongScroll* sender)> OnVScroll;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int, int) override {}
    virtual void PaintContent(QPainter& painter, const QRect& clip);

private:
    void BarAction(int action);

    int32_t range_ = 1000;
    int32_t position_ = 0;
    int32_t scale_ = 1;
    int32_t scaledRange_ = 1;
};

// The overview strip beside the lists: one pixel line per comparison row in
// the colours of the row's left and right line kinds, a frame around what
// the list shows and a marker at the focused row.
class TThumbnail : public TLongScroll {
    Q_OBJECT
public:
    TThumbnail(TXListBox* list, QWidget* parent = nullptr);

    // The rows it shows: a comparison, or any source of row kinds.
    void SetComparison(TFileComparison* comparison);
    std::function<int32_t()> RowCount;
    std::function<std::pair<TLineMatchKind, TLineMatchKind>(int32_t row)> RowKinds;

    void Refresh();
    void FollowList();
    void InvalidateRows(int32_t firstY, int32_t lastY);
    // The frame of what the list shows, in strip coordinates.
    std::pair<int32_t, int32_t> ListFrame() const;
    QPixmap Marker;

    std::function<void(TThumbnail* sender, int32_t row)> OnSelectRow;

protected:
    void PaintContent(QPainter& painter, const QRect& clip) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SelectAtY(int y);
    int32_t Rows() const { return RowCount ? RowCount() : 0; }

    TXListBox* list_;
    bool dragging_ = false;
};

// The strip's colour of a line kind; invalid for rows drawn in no colour.
QColor ThumbnailKindColor(TLineMatchKind kind, const QPalette& palette);

} // namespace uiViewer
