// A glyph drawn with one colour transparent (the colour of its bottom-left
// pixel); with Translate3D its white and mid-grey take the palette's 3-D
// highlight and shadow colours, so that it sits well on any button face.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

class TTWLogo : public QWidget {
    Q_OBJECT

public:
    explicit TTWLogo(QWidget* parent = nullptr);

    // The glyph as drawn: recoloured when Translate3D was on at assignment.
    QImage Glyph() const { return glyph_; }
    // Copies the image and rebuilds what is drawn.
    void SetGlyph(const QImage& glyph);
    bool Translate3D() const { return translate3D_; }
    // Takes effect at the next glyph assignment.
    void SetTranslate3D(bool on) { translate3D_ = on; }

signals:
    void Clicked();
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Rebuild();

    QImage glyph_;
    QPixmap drawn_; // the glyph with its transparent colour cleared
    bool translate3D_ = true;
    bool pressed_ = false;
};
