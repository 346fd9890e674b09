// A button that shows a colour and, when clicked, drops down a palette of
// twenty fixed colours with a button that opens the full colour dialog.
#pragma once

#include "zvColorFont.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QPointer>
#include <QWidget>

#include <array>
#include <string>
#include <vector>

class QPushButton;
class TWin95ColorButton;

// The palette's colours (0x00BBGGRR), in cell order.
extern const std::array<TColor, 20> StandardPalette;

// The dropped-down palette: four columns of five cells, a 21st cell for a
// colour of the button that is none of the twenty, and the "More" button.
// It deletes itself when closed.
class TPopUpColorBox : public QWidget {
    Q_OBJECT

public:
    explicit TPopUpColorBox(TWin95ColorButton* button);

    static constexpr int kWidth = 78;
    static constexpr int kHeight = 128;
    static constexpr int kCustomCell = 20; // the 21st cell
    // The 16-pixel square of a cell, in the palette's coordinates.
    static QRect CellRect(int cell);

    // The cell at a point, -1 for none; the 21st only while it is shown.
    int CellAt(const QPoint& point) const;
    int SelectedCell() const { return selected_; }
    int HotCell() const { return hot_; }
    bool CustomCellShown() const { return customShown_; }

    QPushButton* MoreButton;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetHot(int cell);
    TColor CellColor(int cell) const;
    void MoreClick();

    QPointer<TWin95ColorButton> button_;
    TColor custom_ = 0;
    bool customShown_ = false;
    int selected_ = -1;
    int hot_ = -1;
    int pressHot_ = -1;
};

class TWin95ColorButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit TWin95ColorButton(QWidget* parent = nullptr);

    TColor Color() const { return color_; }
    // A new colour repaints the button and sends ColorChange; the same one does nothing.
    void SetColor(TColor color);

    QString ButtonCaption() const { return caption_; }
    void SetButtonCaption(const QString& caption) { caption_ = caption; }
    // The colour dialog's sixteen custom colours as "ColorA=BBGGRR" .. "ColorP=BBGGRR".
    std::vector<std::string> ColorDlgCustomColors;
    QColorDialog::ColorDialogOptions ColorDlgOptions;

    // The palette while it is open.
    TPopUpColorBox* PopUp() const { return popUp_; }
    // Shows the colour dialog; on OK copies the custom colours back, sends
    // ColorDlgOK and takes the chosen colour. True on OK.
    bool ExecuteColorDialog();

    QSize sizeHint() const override { return QSize(46, 24); }

signals:
    void ColorChange();
    void ColorDlgOK();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowPopUp();

    TColor color_ = 0xFFFFFF;
    QString caption_;
    QPointer<TPopUpColorBox> popUp_;
};
