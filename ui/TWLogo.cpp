/*
 * Turns an assigned image into a pixmap with a see-through background, and reports presses and
 * clicks on it. SetGlyph stores a 32-bit copy and rebuilds the pixmap at once, so painting has
 * nothing left to compute. A click needs a left press and then a left release inside the widget,
 * with pressed_ linking the two events.
 */
#include "TWLogo.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// The colours the 3-D translation replaces: pure white and mid-grey.
constexpr QRgb kGlyphWhite = 0xFFFFFF;
constexpr QRgb kGlyphGrey = 0x808080;

} // namespace

TTWLogo::TTWLogo(QWidget* parent) : QWidget(parent) {
    resize(100, 75);
}

void TTWLogo::SetGlyph(const QImage& glyph) {
    // The scan-line casts in Rebuild rely on this format, which holds one QRgb per pixel.
    glyph_ = glyph.convertToFormat(QImage::Format_RGB32);
    Rebuild();
}

void TTWLogo::Rebuild() {
    if (glyph_.isNull()) {
        drawn_ = QPixmap();
        update();
        return;
    }
    // The mask drops the alpha byte, so the comparisons below look at the colour alone.
    const QRgb transparent = glyph_.pixel(0, glyph_.height() - 1) & RGB_MASK;
    // The transparent pixels are found before recolouring, so that a glyph
    // whose transparent colour is white or grey keeps its shape.
    QImage drawn(glyph_.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    const QRgb highlight = palette().color(QPalette::Active, QPalette::Light).rgb() & RGB_MASK;
    const QRgb shadow = palette().color(QPalette::Active, QPalette::Dark).rgb() & RGB_MASK;
    for (int y = 0; y < glyph_.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(glyph_.scanLine(y));
        auto* out = reinterpret_cast<QRgb*>(drawn.scanLine(y));
        for (int x = 0; x < glyph_.width(); ++x) {
            const QRgb rgb = row[x] & RGB_MASK;
            const bool clear = rgb == transparent;
            if (translate3D_) {
                if (rgb == kGlyphWhite)
                    row[x] = 0xFF000000 | highlight;
                else if (rgb == kGlyphGrey)
                    row[x] = 0xFF000000 | shadow;
            }
            // The colour is read after recolouring, but clear was decided before it: a white pixel
            // on a white background changes in glyph_ yet stays transparent here.
            if (!clear) out[x] = 0xFF000000 | row[x];
        }
    }
    drawn_ = QPixmap::fromImage(drawn);
    update();
}

void TTWLogo::paintEvent(QPaintEvent*) {
    if (drawn_.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, drawn_);
}

void TTWLogo::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    emit MouseDown(event->button(), event->modifiers(), event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void TTWLogo::mouseReleaseEvent(QMouseEvent* event) {
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    QWidget::mouseReleaseEvent(event);
    // Emitted last, so no member is touched after a handler has run.
    if (click) emit Clicked();
}
