/*
 * Implements a drop-down colour picker: clicking the button opens a popup of colour cells, and the
 * chosen cell goes back through SetColor, which repaints and signals. The popup's extra button
 * hides it and runs a modal colour dialog, whose custom colours pass between Qt's application-wide
 * table and a list of text entries on the button. Widgets can be destroyed while the dialog runs
 * its own event loop, so the code around it checks QPointer guards afterwards.
 */
#include "zvColorButton.h"

#include "zvWindowHelpers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

// The position is the cell number, counted down the columns, so reordering entries moves colours
// in the palette. Red is in the low byte: 0x0000FF is red.
const std::array<TColor, 20> StandardPalette = {
    0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0xC0DCC0, 0x000000, 0x000080, 0x008000, 0x800000, 0xF0CAA6,
    0xC0C0C0, 0x00FFFF, 0xFFFF00, 0xFF00FF, 0xF0FBFF, 0x808080, 0x008080, 0x808000, 0x800080, 0xA4A0A0,
};

namespace {

constexpr int kCellSize = 16;
constexpr int kCellPitch = 18; // cell and a gap of two pixels
constexpr int kCellMargin = 4;
constexpr int kCellsPerColumn = 5;
// Its left edge, 58, is that of the fourth column (3 * 18 + 4), so the extra cell lines up below
// it, to the right of the dialog button.
const QRect kCustomCellRect(58, 106, kCellSize, kCellSize);
const QRect kMoreButtonRect(3, 101, 53, 22);
constexpr int kSeparatorY = 96;
constexpr int kCustomColorCount = 16;
// A custom colour the list does not hold shows as white in the dialog.
constexpr TColor kNoCustomColor = 0xFFFFFF;

std::string CustomColorName(int index) {
    return std::string("Color") + char('A' + index);
}

// The list's value for that name, read as six hexadecimal digits; false when
// absent or not a number.
bool ReadCustomColor(const std::vector<std::string>& list, int index, TColor& color) {
    // The "=" belongs to the compared text, so only a complete name matches.
    const std::string name = CustomColorName(index) + "=";
    for (const std::string& entry : list) {
        // An entry with nothing after the "=" is passed over and the search goes on. The casts are
        // needed because tolower accepts no negative char values.
        if (entry.size() <= name.size() ||
            !std::equal(name.begin(), name.end(), entry.begin(),
                        [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); }))
            continue;
        bool ok = false;
        const uint value = QString::fromStdString(entry.substr(name.size())).toUInt(&ok, 16);
        // The first entry with a value decides: if it is malformed or above six digits, later
        // duplicates are not tried and color keeps what the caller put in it.
        if (!ok || value > 0xFFFFFF) return false;
        color = TColor(value);
        return true;
    }
    return false;
}

} // namespace

// ---- Palette

TPopUpColorBox::TPopUpColorBox(TWin95ColorButton* button) : QWidget(button, Qt::Popup), button_(button) {
    setObjectName(QStringLiteral("PopUpColorBox"));
    // Closing destroys the palette, which is why the button holds it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // Move events then arrive with no button held, so the hot cell follows the pointer.
    setMouseTracking(true);
    setFixedSize(kWidth, kHeight);
    MoreButton = new QPushButton(button->ButtonCaption(), this);
    MoreButton->setGeometry(kMoreButtonRect);
    // Without focus on this button, key presses go to the palette's own handler, which closes it
    // on Escape.
    MoreButton->setFocusPolicy(Qt::NoFocus);
    connect(MoreButton, &QPushButton::clicked, this, [this] { MoreClick(); });

    // The table holds 24-bit values, so a set high byte must not keep a standard colour from being
    // found.
    const TColor color = button->Color() & 0xFFFFFF;
    const auto found = std::find(StandardPalette.begin(), StandardPalette.end(), color);
    if (found != StandardPalette.end()) {
        selected_ = int(found - StandardPalette.begin());
    } else {
        custom_ = color;
        customShown_ = true;
        selected_ = kCustomCell;
    }
    hot_ = selected_;
}

QRect TPopUpColorBox::CellRect(int cell) {
    if (cell == kCustomCell) return kCustomCellRect;
    // Cells fill downwards, five to a column: cell 7 is column 1, row 2, at x = 22 and y = 40.
    return QRect(cell / kCellsPerColumn * kCellPitch + kCellMargin,
                 cell % kCellsPerColumn * kCellPitch + kCellMargin, kCellSize, kCellSize);
}

// The two-pixel gaps between cells belong to none and give -1.
int TPopUpColorBox::CellAt(const QPoint& point) const {
    for (int cell = 0; cell < int(StandardPalette.size()); ++cell)
        if (CellRect(cell).contains(point)) return cell;
    if (customShown_ && kCustomCellRect.contains(point)) return kCustomCell;
    return -1;
}

TColor TPopUpColorBox::CellColor(int cell) const {
    return cell == kCustomCell ? custom_ : StandardPalette[size_t(cell)];
}

void TPopUpColorBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.button());
    qDrawShadePanel(&painter, rect(), pal, false, 1);
    // The custom cell has the highest number, so leaving it out just shortens the loop.
    const int cells = customShown_ ? kCustomCell + 1 : kCustomCell;
    for (int cell = 0; cell < cells; ++cell) {
        const QRect r = CellRect(cell);
        const QColor color = ColorToQColor(CellColor(cell));
        if (cell == hot_) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(Qt::black);
            // An outline covers one pixel more than its rectangle in each direction, so this one
            // reaches one pixel beyond the cell on all four sides. That stays within the gap, and
            // neighbours drawn later do not overwrite it.
            painter.drawRect(r.adjusted(-1, -1, 0, 0));
            painter.setPen(Qt::white);
            painter.drawRect(r.adjusted(0, 0, -1, -1));
            painter.setPen(Qt::black);
            painter.drawRect(r.adjusted(1, 1, -2, -2));
            painter.fillRect(r.adjusted(2, 2, -2, -2), color);
        } else {
            qDrawShadePanel(&painter, r, pal, true, 1);
            painter.fillRect(r.adjusted(1, 1, -1, -1), color);
        }
    }
    qDrawShadeLine(&painter, QPoint(4, kSeparatorY), QPoint(74, kSeparatorY), pal, true, 1, 0);
}

void TPopUpColorBox::SetHot(int cell) {
    // A point on no cell leaves the last hot cell marked.
    if (cell < 0 || cell == hot_) return;
    hot_ = cell;
    update();
}

void TPopUpColorBox::mousePressEvent(QMouseEvent* event) {
    if (!rect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event); // outside: the popup closes
        return;
    }
    SetHot(CellAt(event->position().toPoint()));
    // Tests the point again because SetHot ignores -1: hot_ alone would let a press in a gap count
    // as a press on the cell marked before.
    pressHot_ = CellAt(event->position().toPoint()) >= 0 ? hot_ : -1;
}

void TPopUpColorBox::mouseMoveEvent(QMouseEvent* event) {
    SetHot(CellAt(event->position().toPoint()));
}

void TPopUpColorBox::mouseReleaseEvent(QMouseEvent* event) {
    const int cell = CellAt(event->position().toPoint());
    const int pressed = pressHot_;
    // Cleared before any return, so a press never pairs with a later release.
    pressHot_ = -1;
    // Only a press and release on one cell chooses it.
    if (cell < 0 || cell != pressed) return;
    if (button_) button_->SetColor(CellColor(cell));
    close();
}

void TPopUpColorBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TPopUpColorBox::MoreClick() {
    // Takes the popup and its input grab away before the modal dialog opens. Hiding does not
    // delete it; the close at the end does.
    hide();
    // The palette is a child of the button and goes with it, so it may no longer exist when the
    // dialog returns.
    QPointer<TPopUpColorBox> self(this);
    if (button_) button_->ExecuteColorDialog();
    if (self) close();
}

// ---- Button

TWin95ColorButton::TWin95ColorButton(QWidget* parent)
    : QAbstractButton(parent), caption_(QStringLiteral("&More...")) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(sizeHint());
    // Connected first, so the palette is open before the owner's click handlers run.
    connect(this, &QAbstractButton::clicked, this, [this] { ShowPopUp(); });
}

void TWin95ColorButton::SetColor(TColor color) {
    // Besides saving a repaint, this ends the recursion when a ColorChange slot sets the same
    // colour again.
    if (color == color_) return;
    color_ = color;
    update();
    emit ColorChange();
}

void TWin95ColorButton::ShowPopUp() {
    // Only one palette is open at a time, and popUp_ is about to point to the new one.
    if (popUp_) popUp_->close();
    auto* popUp = new TPopUpColorBox(this);
    popUp_ = popUp;
    // Below the button's lower left corner; where that leaves the screen,
    // above the button and pulled inside the screen's edges.
    QPoint at = mapToGlobal(QPoint(-1, height() + 2));
    const QScreen* screen = this->screen();
    // With no screen known, an area of 65,536 pixels each way from the point keeps both edge tests
    // below false.
    const QRect area = screen ? screen->availableGeometry() : QRect(at, QSize(1 << 16, 1 << 16));
    // QRect::bottom() is the last row inside, hence the + 1. On a screen of rows 0 to 1079, a
    // button 24 high at 930 puts the palette at 956; 956 + 128 passes 1080, so it moves up to 930
    // - 128 - 2 = 800.
    const bool pastBottom = at.y() + TPopUpColorBox::kHeight > area.bottom() + 1;
    const bool pastRight = at.x() + TPopUpColorBox::kWidth > area.right() + 1;
    if (pastBottom || pastRight) {
        if (pastBottom) at.setY(mapToGlobal(QPoint(0, 0)).y() - TPopUpColorBox::kHeight - 2);
        if (pastRight) at.setX(area.right() + 1 - TPopUpColorBox::kWidth);
        // Tested last, so on a screen narrower than the palette the left edge wins.
        if (at.x() < area.left()) at.setX(area.left() + 2);
    }
    popUp->setGeometry(QRect(at, popUp->size()));
    popUp->show();
}

bool TWin95ColorButton::ExecuteColorDialog() {
    // On the heap: the window it belongs to may go while it is open.
    QPointer<QColorDialog> dialog = new QColorDialog(ColorToQColor(color_), window());
    dialog->setObjectName(QStringLiteral("ColorDialog"));
    dialog->setOptions(ColorDlgOptions);
    // Sets all sixteen slots, since Qt shares them across the application and another dialog may
    // have left its own colours there.
    for (int i = 0; i < kCustomColorCount; ++i) {
        TColor custom = kNoCustomColor;
        ReadCustomColor(ColorDlgCustomColors, i, custom);
        QColorDialog::setCustomColor(i, ColorToQColor(custom));
    }
    QPointer<TWin95ColorButton> self(this);
    const bool ok = dialog->exec() == QDialog::Accepted;
    // Read before the dialog is deleted. If its window was destroyed meanwhile, the pointer is
    // null and the delete below does nothing.
    const QColor chosen = dialog ? dialog->selectedColor() : QColor();
    delete dialog;
    // Cancelling leaves the button's list, its colour and its listeners alone.
    if (!ok || !self) return false;
    std::vector<std::string> customs;
    for (int i = 0; i < kCustomColorCount; ++i) {
        char value[8];
        std::snprintf(value, sizeof value, "%.6X", unsigned(QColorToColor(QColorDialog::customColor(i))));
        customs.push_back(CustomColorName(i) + "=" + value);
    }
    // Replaces the whole list, so entries with other names are dropped and missing ones now
    // appear.
    ColorDlgCustomColors = std::move(customs);
    // Sent after the custom colours are stored but before the new colour is taken, so a slot still
    // reads the old Color(). It may also delete the button, hence the check that follows.
    emit ColorDlgOK();
    if (self) SetColor(QColorToColor(chosen));
    return true;
}

void TWin95ColorButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // Takes the same route as a mouse click: clicked is emitted, so the palette opens and the
        // owner's handlers run.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TWin95ColorButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    qDrawWinButton(&painter, rect(), pal, isDown(), &pal.brush(QPalette::Button));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 3, -3, -3);
        focus.backgroundColor = pal.color(QPalette::Button);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
    // The well, framed in black inside a sunken edge.
    const QRect well(5, 5, width() - 24, height() - 12);
    qDrawShadeRect(&painter, well.adjusted(-1, -1, 1, 1), pal, true, 1);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // One pixel smaller each way because the outline adds it back; the fill then starts inside the
    // black line. A disabled button shows its face colour there instead of the chosen one.
    painter.drawRect(well.adjusted(0, 0, -1, -1));
    painter.fillRect(well.adjusted(1, 1, -1, -1),
                     isEnabled() ? ColorFromTColor(color_) : pal.color(QPalette::Button));
    // The drop-down triangle.
    const int x = width() - 14;
    const int y = height() / 2 - 1;
    const QPoint triangle[3] = {QPoint(x, y), QPoint(x + 6, y), QPoint(x + 3, y + 3)};
    const QColor mark = pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    painter.setPen(mark);
    painter.setBrush(mark);
    painter.drawPolygon(triangle, 3);
}
