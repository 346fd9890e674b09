/*
 * Lays a two-colour text over the line edit of a combo box by filtering that line edit's events.
 * The setters only store a value and request a repaint; ShowsTwoColors is asked afresh at each
 * paint and decides whether PaintTwoColors or the line edit draws. The combo box's own text is
 * never altered here, so editing starts from it.
 */
#include "ZVHeader.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>

TZVHeaderEdit::TZVHeaderEdit(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    lineEdit()->installEventFilter(this);
}

void TZVHeaderEdit::SetBase(const QString& base) {
    if (base == base_) return;
    base_ = base;
    // Put the new text into the box before calling SetBase: a different text set afterwards
    // switches the two colours off.
    baseText_ = currentText();
    lineEdit()->update();
}

void TZVHeaderEdit::SetExtra(const QString& extra) {
    if (extra == extra_) return;
    extra_ = extra;
    lineEdit()->update();
}

void TZVHeaderEdit::SetExtraColor(const QColor& color) {
    if (color == extraColor_) return;
    extraColor_ = color;
    lineEdit()->update();
}

bool TZVHeaderEdit::ShowsTwoColors() const {
    return !extra_.isEmpty() && !base_.isEmpty() && currentText() == baseText_ && !lineEdit()->hasFocus();
}

bool TZVHeaderEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit()) {
        if (event->type() == QEvent::Paint && ShowsTwoColors()) {
            PaintTwoColors();
            // Consuming the event keeps the line edit from painting its own text over this
            // drawing.
            return true;
        }
        // Focus decides between the edited text and the two-colour display.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) lineEdit()->update();
    }
    return QComboBox::eventFilter(watched, event);
}

void TZVHeaderEdit::PaintTwoColors() {
    QLineEdit* edit = lineEdit();
    QPainter p(edit);
    const QPalette pal = edit->palette();
    p.fillRect(edit->rect(), pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base));
    const QMargins m = edit->textMargins();
    // The same inset the line edit uses for its own text.
    const QRect area = edit->rect().adjusted(m.left() + 2, m.top(), -m.right() - 2, -m.bottom());
    p.setClipRect(area);
    p.setFont(edit->font());
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    p.setPen(pal.color(QPalette::Text));
    p.drawText(area, flags, base_);
    p.setPen(extraColor_);
    // With a base 40 pixels wide, the extra part starts 40 pixels right of the area's left edge.
    p.drawText(area.adjusted(edit->fontMetrics().horizontalAdvance(base_), 0, 0, 0), flags, extra_);
}
