// The program's own small controls: a check box and a radio button that size
// themselves to their caption, a panel with a centred caption, and an image
// list whose change notices can be held back while many images change.
#pragma once

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QRadioButton>
#include <QStyle>

class QAbstractButton;

// Text width of the button's caption in its font, tabs expanded and "&"
// marks taken out, plus the glyph width, plus the gap of 7 pixels.
int CaptionFitWidth(const QAbstractButton* button, int glyphWidth);

// A button that, while AutoSize is on, keeps its width at CaptionFitWidth
// whenever its caption, font or AutoSize changes; left, top and height stay.
template <class Button, QStyle::PixelMetric GlyphMetric> class TCaptionSizedButton : public Button {
public:
    explicit TCaptionSizedButton(const QString& caption = {}, QWidget* parent = nullptr)
        : Button(caption, parent), glyphWidth_(this->style()->pixelMetric(GlyphMetric, nullptr, this)) {
        FitCaption();
    }

    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on) {
        if (on == autoSize_) return;
        autoSize_ = on;
        FitCaption();
    }
    // Hides the toolkit's setText, which has no notice, so that a new caption refits.
    void setText(const QString& caption) {
        Button::setText(caption);
        FitCaption();
        this->update();
    }
    int GlyphWidth() const { return glyphWidth_; }

    QSize sizeHint() const override {
        QSize size = Button::sizeHint();
        if (autoSize_) size.setWidth(CaptionFitWidth(this, glyphWidth_));
        return size;
    }

protected:
    void changeEvent(QEvent* event) override {
        Button::changeEvent(event);
        if (event->type() == QEvent::FontChange) FitCaption();
    }

private:
    void FitCaption() {
        if (!autoSize_) return;
        this->resize(CaptionFitWidth(this, glyphWidth_), this->height());
        this->updateGeometry();
    }

    bool autoSize_ = true;
    int glyphWidth_;
};

class TZVCheckBox : public TCaptionSizedButton<QCheckBox, QStyle::PM_IndicatorWidth> {
public:
    explicit TZVCheckBox(const QString& caption = {}, QWidget* parent = nullptr);
    explicit TZVCheckBox(QWidget* parent) : TZVCheckBox(QString(), parent) {}
};

// Opaque: it fills its own background.
class TZVRadioButton : public TCaptionSizedButton<QRadioButton, QStyle::PM_ExclusiveIndicatorWidth> {
public:
    explicit TZVRadioButton(const QString& caption = {}, QWidget* parent = nullptr);
    explicit TZVRadioButton(QWidget* parent) : TZVRadioButton(QString(), parent) {}
};

// A raised panel filled with its background colour, the caption centred.
class TZVPanel : public QFrame {
public:
    explicit TZVPanel(QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

// Images of one size for menus, toolbars and lists. Every change sends
// Changed so that the controls showing the list repaint; while HoldChanges
// is on no notice goes out, and releasing it sends one for what was held.
class TZVImageList : public QObject {
    Q_OBJECT

public:
    explicit TZVImageList(int width = 16, int height = 16, QObject* parent = nullptr);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Count() const { return int(images_.size()); }
    // The image at index; a null pixmap outside the list.
    QPixmap Image(int index) const;

    // The new image's index.
    int Add(const QPixmap& image);
    // Indexes outside the list change nothing.
    void Replace(int index, const QPixmap& image);
    void Delete(int index);
    void Clear();

    bool HoldChanges() const { return hold_; }
    void SetHoldChanges(bool on);

signals:
    void Changed();

private:
    void Change();

    int width_;
    int height_;
    QList<QPixmap> images_;
    bool hold_ = false;
    bool held_ = false;
};
