// The overview strip at the byte viewer's left edge: one pixel row per line,
// or per group of lines when the strip is scaled to its height, coloured by
// the viewer, with the list's visible range framed and the current line marked.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class TThumbnail final : public QWidget {
public:
    explicit TThumbnail(QWidget* parent);

    void SetLineCount(int64_t count);
    int64_t LineCount() const { return lineCount_; }
    void SetCurrentLine(int64_t line);
    int64_t CurrentLine() const { return currentLine_; }
    void SetVisibleRange(int64_t first, int64_t last);
    // The first line of the pixel row at y, -1 off the strip.
    int64_t LineAt(int y) const;

    // Colours as stored (0x00BBGGRR); 0xFFFFFFFF draws nothing.
    std::function<void(int64_t first, int64_t last, uint32_t& left, uint32_t& right)> OnGetColors;
    std::function<void(int64_t line)> OnSelectLine;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct TRow {
        int64_t FirstLine, LastLine;
        uint32_t Left, Right;
    };
    void Layout();
    int RowOf(int64_t line) const;
    void Select(int y);

    int64_t lineCount_ = 0, currentLine_ = -1, visibleFirst_ = -1, visibleLast_ = -1;
    std::vector<TRow> rows_;
    bool scaled_ = false;
};
