// The column header above the two panes: one header control over each pane,
// with the gap of the listing's middle band between them. Both show the same
// columns, fitted to the room there is; a click on a column asks for a new
// sort order, and the sorted column shows its arrow.
#pragma once

#include "zvDraw.h"

#include <QHeaderView>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class QFontMetrics;
class QStandardItemModel;

// Sort value: byte 0 the column kind, byte 1 the side (1 left, 2 right),
// byte 2 1 for descending.
inline constexpr uint32_t SortKind(uint32_t sortValue) { return sortValue & 0xFF; }
inline constexpr uint32_t SortSide(uint32_t sortValue) { return (sortValue >> 8) & 0xFF; }
inline constexpr uint32_t SortDescending(uint32_t sortValue) { return (sortValue >> 16) & 0xFF; }
inline constexpr uint32_t MakeSortValue(uint32_t kind, uint32_t side, uint32_t descending) {
    return kind + side * 256 + descending * 65536;
}

enum THeaderSortStyle : uint8_t { hsUnsorted = 0, hsDescending = 1, hsAscending = 2 };

// One pane's header control with a sort arrow per section.
class TSortHeader : public QHeaderView {
public:
    explicit TSortHeader(QWidget* parent);
    void SetSorted(int section, THeaderSortStyle style);
    THeaderSortStyle Sorted(int section) const;
    void ClearSorted();
    QStandardItemModel* Captions() const { return model_; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    QStandardItemModel* model_;
    std::array<THeaderSortStyle, 8> sorted_{};
};

class TDblHeader : public QWidget {
public:
    // The gap between the two header controls, as wide as the listing's middle band.
    static constexpr int kGap = 31;
    static constexpr int kSectionMinWidth = 20;
    // The last section reaches over the listing's scroll bar edge.
    static constexpr int kLastSectionExtra = 10;

    explicit TDblHeader(QWidget* parent);

    void ArrangeHeaders();
    void MeasureColumnLimits(const QFontMetrics& metrics);
    // Index k: the width of kind k; 0 hides it.
    void SetColumns(const TColumnWidths& widths);
    void SetSortOrder(uint32_t sortValue);
    uint32_t GetSortOrder() const { return sortValue_; }
    void SetTimeAdjust(int32_t side, int64_t offset);
    int32_t GetColumnWidth(int32_t kind) const;
    int32_t GetColumnMaxWidth(int32_t kind) const;
    int32_t GetColumnMinWidth(int32_t kind) const;
    int32_t ColumnCount() const { return count_; }
    int32_t ColumnKind(int32_t index) const { return kinds_[static_cast<size_t>(index)]; }

    // Pos: the column the user resized, -1 for a general refit.
    void FitColumns(int32_t pos);
    void ApplyColumnWidths(int32_t pos);
    // What a click on a section and the drag of a section edge do.
    void SectionClicked(int32_t side, int32_t index);
    void SectionTrack(int32_t side, int32_t index, int32_t width);
    // The width the columns share in one pane.
    int32_t PaneWidth() const;
    int32_t ScrollBarWidth() const { return scrollBarWidth_; }

    TSortHeader* LeftHeader() const { return headers_[0]; }
    TSortHeader* RightHeader() const { return headers_[1]; }
    TSortHeader* Header(int32_t side) const { return headers_[side == 1 ? 0 : 1]; }

    std::function<void()> OnColumnsResized;
    // allow starts true; clearing it keeps the order.
    std::function<void(uint32_t sortValue, bool& allow)> OnSortChange;
    std::function<void(int32_t side, int32_t index, int32_t width)> OnSectionTrack;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void PushWidthsToSections();
    void ShowSortArrows();

    int32_t count_ = 0;
    std::array<int32_t, 8> kinds_{};
    std::array<int32_t, 8> widths_{};
    int32_t scrollBarWidth_ = 0;
    std::array<TSortHeader*, 2> headers_{};
    std::array<int32_t, 9> maxWidth_{};
    std::array<int32_t, 9> minWidth_{};
    uint32_t sortValue_ = 0;
    std::array<int64_t, 2> timeAdjust_{};
    bool pushing_ = false;
};

// The caption of a column kind; empty outside 1..8.
QString ColumnCaption(int32_t kind);
// "Modified", or "Modified +5:30" with a time adjustment in 100 ns units.
QString ModifiedCaption(int64_t offset);
