// The program's own controls offscreen: caption-sized check boxes and radio
// buttons, the transparent and 3-D translated logo, drag scrolling and the
// image list's held-back notices.
#include "TWLogo.h"
#include "TWScroll.h"
#include "ZVCheckBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// ---- Check box and radio button

// The caption's width as drawn: "&" marks out, tabs expanded.
int CaptionWidth(const QAbstractButton& button) {
    QString text = button.text();
    // Drops each "&", so a caption with a literal "&&" would be measured too narrow; the captions
    // here have none.
    text.remove(QLatin1Char('&'));
    // The 10 x 10 rectangle does not limit the result: without word wrap the text runs past it and
    // the returned rectangle grows to fit.
    return QFontMetrics(button.font()).boundingRect(QRect(0, 0, 10, 10), Qt::TextExpandTabs, text).width();
}

// Checks one rule after each change: width = caption + glyph + 7 pixels, while position and height
// stay as the form set them. It serves any button class with AutoSize, SetAutoSize and GlyphWidth.
template <class Button> void ExpectCaptionSizing(const char* kind) {
    SCOPED_TRACE(kind);
    // Declared before the button, so the button is destroyed first and leaves its parent; in the
    // other order the form would try to delete an object on the stack.
    QWidget form;
    Button button(QStringLiteral("A"), &form);
    EXPECT_TRUE(button.AutoSize());
    button.move(12, 20);
    button.resize(button.width(), 31);
    // Read once and reused, since the indicator should not change with caption or font.
    const int glyph = button.GlyphWidth();
    EXPECT_GT(glyph, 0);
    EXPECT_EQ(button.width(), CaptionWidth(button) + glyph + 7);

    button.setText(QStringLiteral("A much &longer caption\tafter a tab"));
    EXPECT_EQ(button.width(), CaptionWidth(button) + glyph + 7);
    // The formula alone would also hold if setText had been ignored, as both sides would still
    // measure "A"; an absolute bound rules that out.
    EXPECT_GT(button.width(), 150);
    EXPECT_EQ(button.pos(), QPoint(12, 20));
    EXPECT_EQ(button.height(), 31);

    // A larger font refits.
    const int before = button.width();
    QFont font = button.font();
    // Doubling works for a font sized in points; pointSize() is -1 for one sized in pixels.
    font.setPointSize(font.pointSize() * 2);
    button.setFont(font);
    EXPECT_EQ(button.width(), CaptionWidth(button) + glyph + 7);
    EXPECT_GT(button.width(), before);

    // Off: the width stays whatever the caption.
    button.SetAutoSize(false);
    // Far less than the next caption needs, so an unwanted refit would show.
    button.resize(60, 31);
    button.setText(QStringLiteral("Another caption that is far wider than sixty pixels"));
    EXPECT_EQ(button.width(), 60);
    // On again: fits at once.
    button.SetAutoSize(true);
    EXPECT_EQ(button.width(), CaptionWidth(button) + glyph + 7);
}

TEST(CaptionSizedButtons, WidenToTheCaptionAndKeepTheirWidthWithAutoSizeOff) {
    ExpectCaptionSizing<TZVCheckBox>("check box");
    ExpectCaptionSizing<TZVRadioButton>("radio button");
}

TEST(CaptionSizedButtons, GlyphIsTheStylesIndicator) {
    TZVCheckBox box;
    TZVRadioButton radio;
    // The style gets the button itself, as it may answer differently for each widget. Check boxes
    // and radio buttons have separate metrics.
    EXPECT_EQ(box.GlyphWidth(), box.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &box));
    EXPECT_EQ(radio.GlyphWidth(),
              radio.style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, &radio));
    EXPECT_TRUE(radio.autoFillBackground());
}

// ---- Logo

constexpr QRgb kMagenta = 0xFFFF00FF;
// Like the other colours, written with alpha 0xFF, which is what pixel() returns for an RGB32
// image, so values compare directly.
constexpr QRgb kBackground = 0xFF00A000;
constexpr QRgb kRed = 0xFFC00000;

// A 6 x 4 glyph: column 0 and row 3 are the transparent colour (its
// bottom-left pixel); white at (1,0), mid-grey at (2,0), red elsewhere.
QImage MakeGlyph(QRgb transparent) {
    QImage glyph(6, 4, QImage::Format_RGB32);
    glyph.fill(kRed);
    for (int y = 0; y < 4; ++y)
        glyph.setPixel(0, y, transparent);
    for (int x = 0; x < 6; ++x)
        glyph.setPixel(x, 3, transparent);
    // When the transparent colour is white, this pixel matches it too and must vanish with the
    // border.
    glyph.setPixel(1, 0, 0xFFFFFFFF);
    glyph.setPixel(2, 0, 0xFF808080);
    return glyph;
}

// The logo drawn on a form of the background colour.
QImage RenderLogo(bool translate3D, QRgb transparent, const QPalette& palette) {
    QWidget form;
    form.resize(20, 20);
    QPalette formPalette = form.palette();
    formPalette.setColor(QPalette::Window, QColor::fromRgb(kBackground));
    form.setPalette(formPalette);
    form.setAutoFillBackground(true);
    TTWLogo logo(&form);
    logo.setPalette(palette);
    // Palette and switch are set before the glyph arrives, so it is recoloured with the test's
    // colours.
    logo.SetTranslate3D(translate3D);
    logo.SetGlyph(MakeGlyph(transparent));
    // grab() paints the form and its child without showing them; the conversion gives the pixels
    // the alpha that the constants have.
    return form.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(Logo, TransparentColourLetsTheBackgroundThroughAndTranslationFollowsThe3DColours) {
    QPalette palette = QApplication::palette();
    // Unusual values for Light and Dark, so that a translated pixel cannot be mistaken for one
    // left as drawn.
    palette.setColor(QPalette::Light, QColor(0x10, 0x20, 0x30));
    palette.setColor(QPalette::Dark, QColor(0x40, 0x50, 0x60));
    const QRgb light = 0xFF102030, dark = 0xFF405060;
    struct Row {
        const char* name;
        bool translate3D;
        QRgb transparent;
        // Expected at (1, 0) and (2, 0). Translation turns white into Light and mid-grey into
        // Dark. With white as the transparent colour, (1, 0) shows the background 0xFF00A000 and
        // not Light, because transparency is settled first.
        QRgb white, grey;
    };
    const Row rows[] = {
        {"magenta, translated", true, kMagenta, light, dark},
        {"magenta, as drawn", false, kMagenta, 0xFFFFFFFF, 0xFF808080},
        // Found before recolouring, so the shape stays.
        {"white transparent, translated", true, 0xFFFFFFFF, kBackground, dark},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QImage shown = RenderLogo(r.translate3D, r.transparent, palette);
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(shown.pixel(0, y), kBackground) << y;
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(shown.pixel(x, 3), kBackground) << x;
        EXPECT_EQ(shown.pixel(1, 0), r.white);
        EXPECT_EQ(shown.pixel(2, 0), r.grey);
        EXPECT_EQ(shown.pixel(3, 1), kRed);
        EXPECT_EQ(shown.pixel(8, 8), kBackground); // beyond the glyph
    }
}

TEST(Logo, TranslationChangesTheGlyphItselfAndClicksReport) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Light, QColor(0x10, 0x20, 0x30));
    TTWLogo logo;
    EXPECT_EQ(logo.size(), QSize(100, 75));
    EXPECT_TRUE(logo.Translate3D());
    logo.setPalette(palette);
    logo.SetGlyph(MakeGlyph(kMagenta));
    // The stored glyph is recoloured, not only its painting: this pixel was white when it was
    // passed in. Translation is on from the start, so no call switches it on.
    EXPECT_EQ(logo.Glyph().pixel(1, 0), 0xFF102030u);
    int clicks = 0, downs = 0;
    QObject::connect(&logo, &TTWLogo::Clicked, [&] { ++clicks; });
    QObject::connect(&logo, &TTWLogo::MouseDown, [&] { ++downs; });
    // Press and release give one signal each. The point lies in the glyph's transparent bottom row
    // and still counts.
    QTest::mouseClick(&logo, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(clicks, 1);
}

// ---- Scroll canvas

struct Canvas {
    Canvas() {
        canvas.resize(200, 150);
        // Has to come before the bar values: content larger than the 200 x 150 view gives the bars
        // their range, and a value outside the range would be cut back.
        canvas.SetContentSize(QSize(1000, 800));
        canvas.horizontalScrollBar()->setValue(50);
        canvas.verticalScrollBar()->setValue(60);
    }
    int h() const { return canvas.horizontalScrollBar()->value(); }
    int v() const { return canvas.verticalScrollBar()->value(); }
    // The modifiers go with press and release only, since mouseMove takes none. Events are sent to
    // the viewport, which receives the mouse in a scroll area.
    void Drag(Qt::KeyboardModifiers modifiers, QPoint from, QPoint to) {
        QWidget* view = canvas.viewport();
        QTest::mousePress(view, Qt::LeftButton, modifiers, from);
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, modifiers, to);
    }
    TScrollCanvas canvas;
};

TEST(ScrollCanvas, DraggingTheViewScrollsItTheOtherWay) {
    struct Row {
        const char* name;
        bool dragView;
        Qt::KeyboardModifiers modifiers;
        // Bar values after the drag. The content follows the mouse, so 10 right and 5 down give 50
        // - 10 = 40 and 60 - 5 = 55; where no drag starts they stay 50 and 60.
        int h, v;
    };
    const Row rows[] = {
        {"plain drag", true, Qt::NoModifier, 40, 55},
        {"Ctrl held", true, Qt::ControlModifier, 50, 60},
        {"Shift held", true, Qt::ShiftModifier, 50, 60},
        {"drag view off", false, Qt::NoModifier, 50, 60},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Canvas c;
        c.canvas.SetDragView(r.dragView);
        // 10 pixels right and 5 down.
        c.Drag(r.modifiers, QPoint(20, 20), QPoint(30, 25));
        EXPECT_EQ(c.h(), r.h);
        EXPECT_EQ(c.v(), r.v);
        EXPECT_FALSE(c.canvas.Dragging());
        // The override cursor belongs to the whole application, so one left behind would carry
        // over into later tests.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST(ScrollCanvas, ShowsTheBundledHandsWhileDragging) {
    // Two null pixmaps would compare equal below and prove nothing.
    ASSERT_FALSE(ScrollOffCursor().pixmap().isNull());
    ASSERT_FALSE(ScrollOnCursor().pixmap().isNull());
    Canvas c;
    c.canvas.SetDragView(true);
    // At rest the hand is the viewport's own cursor; during a drag the other one is laid over it
    // as the application's override cursor.
    EXPECT_EQ(c.canvas.viewport()->cursor().pixmap().toImage(), ScrollOffCursor().pixmap().toImage());
    QTest::mousePress(c.canvas.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(c.canvas.Dragging());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->pixmap().toImage(), ScrollOnCursor().pixmap().toImage());
    QTest::mouseRelease(c.canvas.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    c.canvas.SetDragView(false);
    EXPECT_EQ(c.canvas.viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST(ScrollCanvas, PaintsThroughItsCanvasAndReportsScrolling) {
    Canvas c;
    bool hadCanvas = false;
    // Canvas() gives a painter only while this signal is being sent and is null again afterwards,
    // so a handler must not keep the pointer.
    QObject::connect(&c.canvas, &TScrollCanvas::Paint, [&] {
        hadCanvas = c.canvas.Canvas() != nullptr;
        if (hadCanvas) c.canvas.Canvas()->fillRect(QRect(0, 0, 10, 10), Qt::red);
    });
    // grab() paints before it returns, so the handler has already run when the flag is checked.
    const QImage shown = c.canvas.viewport()->grab().toImage();
    EXPECT_TRUE(hadCanvas);
    EXPECT_EQ(c.canvas.Canvas(), nullptr);
    EXPECT_EQ(shown.pixel(5, 5), 0xFFFF0000u);

    int hScrolls = 0, vScrolls = 0, lastAction = -1;
    // position is a reference: what the handler writes becomes the bar's new place. The horizontal
    // step from 50 therefore ends at 7, while the vertical bar goes where its action takes it.
    QObject::connect(&c.canvas, &TScrollCanvas::Scroll, [&](Qt::Orientation o, int action, int& position) {
        lastAction = action;
        if (o == Qt::Horizontal) position = 7; // a handler may move the bar elsewhere
    });
    QObject::connect(&c.canvas, &TScrollCanvas::HScroll, [&] { ++hScrolls; });
    QObject::connect(&c.canvas, &TScrollCanvas::VScroll, [&] { ++vScrolls; });
    // triggerAction stands for the user working the bar; setValue would move it without an action
    // to report.
    c.canvas.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(lastAction, QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(c.h(), 7);
    EXPECT_EQ(hScrolls, 1);
    c.canvas.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(c.v(), 60 + c.canvas.verticalScrollBar()->pageStep());
    EXPECT_EQ(vScrolls, 1);
    // A drag moves the bars without a scroll action.
    c.canvas.SetDragView(true);
    c.Drag(Qt::NoModifier, QPoint(20, 20), QPoint(10, 20));
    // Dragging 10 pixels left adds 10 to the 7 set by the handler.
    EXPECT_EQ(c.h(), 17);
    EXPECT_EQ(hScrolls, 1);
}

// ---- Image list

TEST(ImageList, SendsNoNoticeWhileChangesAreHeldBack) {
    TZVImageList list;
    int notices = 0;
    QObject::connect(&list, &TZVImageList::Changed, [&] { ++notices; });
    QPixmap image(16, 16);
    image.fill(Qt::blue);
    EXPECT_EQ(list.Add(image), 0);
    EXPECT_EQ(notices, 1);

    list.SetHoldChanges(true);
    list.Add(image);
    list.Add(image);
    list.Replace(0, image);
    list.Delete(1);
    EXPECT_EQ(notices, 1);
    // One image from before, two added and one deleted leave 2: held changes take effect at once
    // and only the notice waits.
    EXPECT_EQ(list.Count(), 2);
    // Letting go tells the controls once about everything held.
    list.SetHoldChanges(false);
    EXPECT_EQ(notices, 2);
    // Holding and letting go with no change in between sends nothing.
    list.SetHoldChanges(true);
    list.SetHoldChanges(false);
    EXPECT_EQ(notices, 2);

    // Indexes outside the list change nothing and say nothing.
    list.Replace(5, image);
    list.Delete(-1);
    EXPECT_TRUE(list.Image(5).isNull());
    EXPECT_EQ(notices, 2);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(notices, 3);
}

} // namespace
