// The two-pane folder listing: one row per pair of the display list, its left
// entry in the left half, its right entry in the right half. Rows are not
// kept here; painting asks the owner for each visible row. Mouse and keys
// select rows per side (left, right or both), and a burst of row repaints is
// merged into one strip and rate-limited.
#pragma once

#include "uiDblLB.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <cstdint>
#include <functional>

class TDblListBox : public QAbstractScrollArea, public IDisplayListBox {
public:
    // Immediate repaints of a burst before the timer takes over.
    static constexpr int kBurstPaints = 10;
    // Repaint timer period in a burst.
    static constexpr int kRepaintIntervalMs = 200;
    // Quiet ticks after which painting is immediate again.
    static constexpr int kIdleTicks = 2;

    explicit TDblListBox(QWidget* parent);
    ~TDblListBox() override;

    // ---- IDisplayListBox
    void SetDisplayList(TDisplayList* list) override;
    void SetPaintSuppressed(bool on) override;
    int32_t GetItemIndex() override { return itemIndex_; }
    void SetItemIndex(int32_t row) override;
    int32_t GetTopIndex() override;
    void SetTopIndex(int32_t row) override;
    int32_t GetRowHeight() override { return rowHeight_; }
    int32_t GetClientHeight() override { return viewport()->height(); }
    int32_t GetItemCount() override { return itemCount_; }
    void SetItemCount(int32_t count) override;
    void SetLastRowBound(int32_t) override {}
    void InvalidateRow(int32_t row) override;
    void InvalidateFrom(int32_t row) override;
    void BeginUpdate() override;
    void EndUpdate() override;
    void BeginBaseUpdate() override { ++baseDepth_; }
    void EndBaseUpdate() override;
    int32_t GetCurrentSide() override { return currentSide_; }
    void SetCurrentSide(int32_t side) override { currentSide_ = side; }
    int32_t GetRowSides(int32_t row) override { return RowSides(row); }

    TDisplayList* DisplayList() const { return list_; }
    void Clear();
    int32_t RowCount() const;
    void SetRowHeight(int32_t pixels);
    void ClearSelection();
    void SetAnchorToCurrent() { anchor_ = itemIndex_; }
    // The row's sides as shown, a Ctrl-drag in progress included.
    int32_t RowSides(int32_t row) const;
    bool IsRowShownSelected(int32_t row) const { return RowSides(row) != 0; }
    void SelectRowAt(int x, int y);
    // The side a click at x selects: 1, 2, or 3 in the middle band.
    int32_t SideAt(int x) const;
    // -1 when no row lies there (a partly visible last row counts).
    int32_t RowAt(int y) const;
    void InvalidateBand(int top, int bottom);
    // Moves the current row the way a program sets it: the old row is
    // deselected, the new one selected on the current side and scrolled into view.
    void MoveCurrentRow(int32_t row);
    void ScrollIntoView(int32_t row);

    // Painting and the window's handlers.
    std::function<void(QPainter& painter, int32_t row, bool selected, const QRect& rect)> OnDrawRow;
    std::function<bool(QKeyEvent* event)> OnKeyDown;      // true: handled
    std::function<void(QKeyEvent* event)> OnKeyPress;
    std::function<void(QKeyEvent* event)> OnKeyUp;
    std::function<void(QMouseEvent* event)> OnMouseDown;
    std::function<void(QMouseEvent* event)> OnMouseUp;
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;

    // Counts the paints of the viewport (what a burst costs).
    int PaintCount() const { return paintCount_; }
    int BurstCount() const { return burst_; }
    bool TimerActive() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void Flush();
    void TimerTick();
    void UpdateScrollRange();
    void SelectFromAnchor(int32_t row);
    void FinishCtrlRange();
    int VisibleRows() const;

    TDisplayList* list_ = nullptr;
    int32_t itemCount_ = 0;
    int32_t itemIndex_ = -1;
    int32_t anchor_ = -1;
    int32_t rowHeight_ = 16;
    int32_t currentSide_ = SideLeft;
    bool dragging_ = false;
    bool afterDblClick_ = false;
    // A Ctrl-drag range being toggled.
    bool ctrlRange_ = false;
    int32_t ctrlAnchor_ = -1;
    int32_t ctrlEnd_ = -1;
    bool ctrlSelects_ = false;
    int dirtyTop_ = -1;
    int dirtyBottom_ = -1;
    QTimer timer_;
    int burst_ = 0;
    int idle_ = 0;
    int updateDepth_ = 0;
    int baseDepth_ = 0;
    bool suppressed_ = false;
    int paintCount_ = 0;
};
