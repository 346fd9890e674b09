// A scroll box that paints its own view through OnPaint and, with DragView,
// scrolls when the view is dragged with the left button like a sheet of paper.
#pragma once

#include <QAbstractScrollArea>
#include <QCursor>
#include <QPoint>
#include <QSize>

class QPainter;

// The hand over a view that can be dragged, and the hand while dragging.
QCursor ScrollOffCursor();
QCursor ScrollOnCursor();

class TScrollCanvas : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TScrollCanvas(QWidget* parent = nullptr);
    ~TScrollCanvas() override;

    // The painter of the view, with the control's font and a brush of its
    // background colour; nullptr outside Paint.
    QPainter* Canvas() const { return canvas_; }

    bool DragView() const { return dragView_; }
    void SetDragView(bool on);
    bool Dragging() const { return dragging_; }

    // The size of what is drawn; the scroll ranges follow it and the view's size.
    QSize ContentSize() const { return content_; }
    void SetContentSize(const QSize& size);

signals:
    void Paint();
    // After a scroll bar moved by the user's action: the action
    // (QAbstractSlider::SliderAction) and the new position, which a handler may change.
    void Scroll(Qt::Orientation orientation, int action, int& position);
    void VScroll();
    void HScroll();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void UpdateRanges();
    void BarAction(Qt::Orientation orientation, int action);
    void EndDrag();

    QPainter* canvas_ = nullptr;
    bool dragView_ = false;
    bool dragging_ = false;
    QPoint last_;
    QSize content_;
};
