// The thin widgets of the text comparison window: a row list that asks its
// owner to paint each visible item, the overview strip and the line details
// pane. They hold positions and selection only; the rows are the window's.
#pragma once

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

// One side's list of items, all of one height, drawn by a callback.
class TRowList : public QAbstractScrollArea {
public:
    using TDrawItem = std::function<void(QPainter& painter, int32_t item, const QRect& rect)>;
    using TNotify = std::function<void()>;

    TRowList(int32_t tag, QWidget* parent);

    int32_t Tag() const { return tag_; }
    int32_t Count() const { return count_; }
    // Deferred count: the new items show once the count is published.
    void SetCount(int32_t count);
    void Clear();
    int32_t RowHeight() const { return rowHeight_; }
    void SetRowHeight(int32_t height);
    int32_t TopItem() const { return top_; }
    void SetTopItem(int32_t item);
    int32_t CurrentItem() const { return current_; }
    void SetCurrentItem(int32_t item);
    // Rows that fit whole in the client area.
    int32_t VisibleRows() const;
    bool IsSelected(int32_t item) const;
    void SetSelected(int32_t item, bool selected);
    void ClearSelection();
    bool HasSelection() const;
    // The item's rectangle in the viewport.
    QRect ItemRect(int32_t item) const;
    int32_t ItemAt(int y) const;
    void RepaintItem(int32_t item);

    TDrawItem OnDrawItem;
    TNotify OnCurrentChanged; // by the user
    TNotify OnTopChanged;
    TNotify OnFocused;
    // Asked first for each key; true: the key was the owner's.
    std::function<bool(QKeyEvent* event)> OnKey;
    std::function<void(bool control)> OnDoubleClick;
    // The right button, the Menu key or Shift+F10 of a list with items: the
    // pop-up at that place on the screen.
    std::function<void(QPoint at)> OnContextMenu;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void UpdateScrollBar();
    void MoveCurrentBy(int32_t delta, bool extend = false);

    int32_t tag_;
    int32_t count_ = 0;
    int32_t rowHeight_ = 16;
    int32_t top_ = 0;
    int32_t current_ = -1;
    std::vector<uint8_t> selected_;
    bool settingTop_ = false;
    int32_t anchor_ = -1; // where a Shift selection started
};

// A strip of one pixel line per comparison row in the colours of the two
// sides' line kinds, with a frame around what the list shows. Its range (the
// rows and a margin) may be taller than the strip: then its own scroll bar
// shows at its right edge and the strip follows the list's frame.
class TOverviewStrip : public QWidget {
public:
    // The colour of a side's line in a row; invalid: nothing drawn.
    using TLineColor = std::function<QColor(int32_t row, int32_t side)>;
    using TRowClicked = std::function<void(int32_t row)>;

    explicit TOverviewStrip(QWidget* parent);
    void SetRows(int32_t rowCount) {
        rows_ = rowCount;
        update();
    }
    int32_t Range() const { return range_; }
    void SetRange(int32_t range);
    // The first row line at the top of the strip.
    int32_t Position() const { return position_; }
    void SetPosition(int32_t position);
    QScrollBar* VertBar() const { return bar_; }
    // The comparison rows of the list's top and bottom item, and the current
    // item's row (-1 none); the strip scrolls to keep them in view.
    void SetFrame(int32_t firstRow, int32_t lastRow, int32_t currentRow);

    TLineColor LineColor;
    TRowClicked OnRowClicked;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateBar();
    void FollowList();

    QScrollBar* bar_;
    int32_t rows_ = 0;
    int32_t range_ = 0;
    int32_t position_ = 0;
    int32_t first_ = -1;
    int32_t last_ = -1;
    int32_t current_ = -1;
};

// The line details pane: painted by the window, with its own horizontal
// scroll bar along the bottom while its range is wider than the pane.
class TDetailsPane : public QWidget {
public:
    using TPaint = std::function<void(QPainter& painter)>;
    using TPress = std::function<void(QPoint point)>;
    explicit TDetailsPane(QWidget* parent);
    TPaint OnPaint;
    TPress OnPress;
    std::function<void()> OnScrolled;

    // The width of what the pane shows; 0: nothing to scroll.
    int32_t Range() const { return range_; }
    void SetRange(int32_t range);
    int32_t Position() const;
    void SetPosition(int32_t position);
    QScrollBar* HorzBar() const { return bar_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateBar();

    QScrollBar* bar_;
    int32_t range_ = 0;
};

// One side's pane: header dock, list, status bar and a spacer under it,
// placed by the window so that the list shows whole rows only.
class TFilePane : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> OnResized;
    // The window decides every size; the splitter may take the pane to nothing.
    QSize minimumSizeHint() const override { return {0, 0}; }
    QSize sizeHint() const override { return {200, 200}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (OnResized) OnResized();
    }
};

// The two file panes; the window sizes them again after every resize.
class TPanesSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;
    std::function<void()> OnResized;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        if (OnResized) OnResized();
    }
};
