/*
 * Measures captions for the self-sizing buttons, paints the panel's caption over its frame, and
 * keeps the image list. The list's edits report through one private step, which either emits
 * Changed at once or, while changes are held, only remembers that one is due.
 */
#include "ZVCheckBox.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QPainter>

int CaptionFitWidth(const QAbstractButton* button, int glyphWidth) {
    const QFontMetrics metrics(button->font());
    // Without a word-wrap flag the rectangle does not limit the result, so a caption wider than
    // the button is still measured in full. A text of 60 pixels with a 13-pixel glyph needs 80.
    const QRect text = metrics.boundingRect(QRect(0, 0, button->width(), button->height()),
                                            Qt::TextExpandTabs | Qt::TextShowMnemonic, button->text());
    // The gap between glyph and caption, with room for the focus frame.
    constexpr int kCaptionGap = 7;
    return text.width() + glyphWidth + kCaptionGap;
}

TZVCheckBox::TZVCheckBox(const QString& caption, QWidget* parent) : TCaptionSizedButton(caption, parent) {}

TZVRadioButton::TZVRadioButton(const QString& caption, QWidget* parent)
    : TCaptionSizedButton(caption, parent) {
    setAutoFillBackground(true);
}

// ---- Panel

TZVPanel::TZVPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
}

void TZVPanel::SetCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    update();
}

void TZVPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (caption_.isEmpty()) return;
    QPainter painter(this);
    // The colour group follows the enabled state, so the caption greys out with the panel.
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextShowMnemonic, caption_);
}

// ---- Image list

TZVImageList::TZVImageList(int width, int height, QObject* parent)
    : QObject(parent), width_(width), height_(height) {}

QPixmap TZVImageList::Image(int index) const {
    return index >= 0 && index < images_.size() ? images_[index] : QPixmap();
}

int TZVImageList::Add(const QPixmap& image) {
    images_.append(image);
    Change();
    return int(images_.size()) - 1;
}

void TZVImageList::Replace(int index, const QPixmap& image) {
    if (index < 0 || index >= images_.size()) return;
    images_[index] = image;
    Change();
}

void TZVImageList::Delete(int index) {
    if (index < 0 || index >= images_.size()) return;
    images_.removeAt(index);
    Change();
}

void TZVImageList::Clear() {
    if (images_.isEmpty()) return;
    images_.clear();
    Change();
}

void TZVImageList::SetHoldChanges(bool on) {
    if (on == hold_) return;
    hold_ = on;
    if (hold_ || !held_) return;
    // Cleared before the signal, so a slot that holds and changes the list again starts a new
    // record. Ten images added under a hold send one notice; a hold without changes sends none.
    held_ = false;
    emit Changed();
}

void TZVImageList::Change() {
    if (hold_) {
        held_ = true;
        return;
    }
    emit Changed();
}
