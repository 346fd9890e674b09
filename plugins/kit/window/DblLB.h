// A two-column row list drawn by its owner, with a splitter between the
// halves. Rows are not widgets: each is one packed word (a row value in
// bits 0-30 and a flag in bit 31) or, for viewers that keep their own rows,
// only a count; the owner paints each visible row through OnDrawRow.
#pragma once

#include "zvRangeSelection.h"

#include <QAbstractScrollArea>

#include <cstdint>
#include <functional>
#include <vector>

class TDblListBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The plug-ins' selections keep at most this many ranges.
    static constexpr size_t MaxSelectionRanges = 1000;
    static constexpr uint32_t ValueMask = 0x7FFFFFFFu;
    static constexpr uint32_t FlagBit = 0x80000000u;
    // Splitter width in pixels.
    static constexpr int SplitterWidth = 6;

    explicit TDblListBox(QWidget* parent = nullptr);

    void Clear();
    int32_t GetRowCount() const { return itemCount_; }
    // For viewers whose rows carry no values.
    void SetRowCount(int32_t count);
    uint32_t GetRowValue(int32_t row) const { return rows_[static_cast<size_t>(row)] & ValueMask; }
    bool GetRowFlag(int32_t row) const { return (rows_[static_cast<size_t>(row)] & FlagBit) != 0; }
    // Rows added between these become visible at EndAddRows.
    void BeginAddRows();
    void AddRow(bool flag, uint32_t value);
    void EndAddRows();
    void SetRowCapacity(size_t n) { rows_.reserve(n); }
    int32_t GetRowHeight() const { return rowHeight_; }
    void SetRowHeight(int32_t height);
    int32_t TopRow() const;
    void SetTopRow(int32_t row);
    int32_t ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int32_t row);

    void ClearSelection();
    bool IsRowSelected(int32_t row) const { return selection_.IsSelected(row); }
    // Raises "Selection too complex" past the room.
    void SetRowSelected(int32_t row, bool selected);

    // Pixels added to the middle of the client width.
    int SplitterOffset = 0;
    std::function<void(TDblListBox& sender, int32_t row, bool selected, const QRect& rect, QPainter& painter)>
        OnDrawRow;
    std::function<void(TDblListBox& sender)> OnTopRowChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateScrollRange();
    std::vector<uint32_t> rows_;
    int32_t itemCount_ = 0, keptCount_ = 0;
    bool adding_ = false;
    int32_t rowHeight_ = 16;
    int32_t itemIndex_ = -1;
    TRangeSelection selection_{MaxSelectionRanges};
};
