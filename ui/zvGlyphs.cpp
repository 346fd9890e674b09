/*
 * Paints the folder, comparison and status pictures in code and hands them out by reference. Each
 * public function keeps its set in a local static array, so the whole set is drawn at the first
 * request and only read afterwards. Folders are painted once as images, and FolderGlyph converts
 * those to pixmaps, so both forms show the same picture. Folder numbers start at 1 and the other
 * indexes at 0; a value out of range gives a shared null picture.
 */
#include "zvGlyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace {

struct TGlyphColours {
    QColor Front; // the folder's face, or its left half for two-colour bases
    QColor Back;  // right half of two-colour bases; equal to Front otherwise
    bool Hollow = false;
};

// Expects the plain base, without the open and archive offsets. Yellow also serves any value that
// is not listed.
TGlyphColours ColoursOfBase(int base) {
    const QColor yellow(0xF0, 0xC8, 0x30), darkGrey(0x60, 0x60, 0x60), red(0xD8, 0x20, 0x20),
        blue(0x20, 0x50, 0xD8), silver(0xC0, 0xC0, 0xC8), teal(0x10, 0x90, 0x90);
    switch (base) {
    case fgHollow: return {Qt::white, Qt::white, true};
    case fgDarkGrey: return {darkGrey, darkGrey};
    case fgRed: return {red, red};
    case fgBlue: return {blue, blue};
    case fgSilver: return {silver, silver};
    case fgRedBlue: return {red, blue};
    case fgRedSilver: return {red, silver};
    case fgBlueSilver: return {blue, silver};
    case fgTeal: return {teal, teal};
    default: return {yellow, yellow};
    }
}

QImage DrawFolder(int number) {
    // Undoes base + 1 for open + 20 for archive. For 28, 27 % 20 is 7, and 7 / 2 * 2 + 1 gives 7,
    // which is fgRed; the integer division drops the open bit.
    const int base = ((number - 1) % kGlyphArchive) / 2 * 2 + 1;
    // Even numbers are open. The archive offset is itself even, so it does not disturb this test:
    // 28 is open just as 8 is.
    const bool open = ((number - 1) % 2) == 1;
    const bool archive = number > kGlyphArchive;
    const TGlyphColours c = ColoursOfBase(base);

    QImage pix(kGlyphSize, kGlyphSize, QImage::Format_ARGB32_Premultiplied);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor outline = c.Hollow ? QColor(0x70, 0x70, 0x70) : c.Front.darker(160);
    QLinearGradient fill(0, 0, kGlyphSize, 0);
    fill.setColorAt(0.0, c.Front);
    // The two close stops make a hard edge instead of a blend: the colour changes between x 7.84
    // and 8.16, in the middle of the 16 pixels. With equal colours the fill is plain.
    fill.setColorAt(0.49, c.Front);
    fill.setColorAt(0.51, c.Back);
    fill.setColorAt(1.0, c.Back);

    // Tab and back wall.
    p.setPen(outline);
    // A hollow folder gets no brush, so its inside stays transparent and only the outline shows.
    p.setBrush(c.Hollow ? QBrush(Qt::NoBrush) : QBrush(c.Front.lighter(115)));
    p.drawRect(1, 3, 5, 2);
    p.drawRect(1, 4, 13, 9);
    p.setBrush(c.Hollow ? QBrush(Qt::NoBrush) : QBrush(fill));
    if (open) {
        // The front flap tilted forward.
        QPolygon flap;
        flap << QPoint(3, 7) << QPoint(15, 7) << QPoint(13, 13) << QPoint(1, 13);
        p.drawPolygon(flap);
    } else {
        // With a one-pixel pen, drawRect covers one pixel more than its width and height, here
        // columns 1 to 14 and rows 6 to 13.
        p.drawRect(1, 6, 13, 7);
    }
    if (archive) {
        // A zip strip down the middle.
        p.setPen(Qt::black);
        // Black takes the odd rows 5 to 11 and white the even rows 6 to 12, which makes the teeth
        // alternate.
        for (int y = 5; y <= 12; y += 2) p.drawPoint(8, y);
        p.setPen(Qt::white);
        for (int y = 6; y <= 12; y += 2) p.drawPoint(8, y);
    }
    return pix;
}

QPixmap DrawCompare(int index) {
    QPixmap pix(kGlyphSize, kGlyphSize);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (index) {
    case 0: { // comparing: an hourglass
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
        p.setBrush(QColor(0xE0, 0xC0, 0x60));
        QPolygon g;
        // The centre point (8, 8) is visited twice, so the outline forms two triangles that meet
        // at the neck.
        g << QPoint(4, 2) << QPoint(12, 2) << QPoint(8, 8) << QPoint(12, 14) << QPoint(4, 14) << QPoint(8, 8);
        p.drawPolygon(g);
        break;
    }
    case 1: { // same: "="
        p.setPen(QPen(QColor(0x00, 0x80, 0x00), 2));
        p.drawLine(3, 6, 13, 6);
        p.drawLine(3, 10, 13, 10);
        break;
    }
    case 2: { // similar: "~" over "="
        p.setPen(QPen(QColor(0x20, 0x60, 0xC0), 2));
        QPainterPath wave;
        wave.moveTo(3, 6);
        wave.cubicTo(6, 2, 9, 9, 13, 5);
        p.drawPath(wave);
        p.drawLine(3, 11, 13, 11);
        break;
    }
    // CompareGlyph draws indexes 0 to 3, so only 3 arrives here.
    default: { // different: "≠"
        p.setPen(QPen(QColor(0xD0, 0x20, 0x20), 2));
        p.drawLine(3, 6, 13, 6);
        p.drawLine(3, 10, 13, 10);
        p.drawLine(11, 2, 5, 14);
        break;
    }
    }
    return pix;
}

// An hourglass whose sand is up (frame 0) or has run down (frame 1).
QPixmap DrawStatus(int index) {
    QPixmap pix(kGlyphSize, kGlyphSize);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Shares nothing with the hourglass frames but the canvas, hence the early return.
    if (index == sgTerminated) {
        // A stop sign.
        p.setPen(QPen(QColor(0x80, 0x00, 0x00), 1));
        p.setBrush(QColor(0xD0, 0x20, 0x20));
        QPolygon stop;
        stop << QPoint(5, 1) << QPoint(11, 1) << QPoint(15, 5) << QPoint(15, 11) << QPoint(11, 15) << QPoint(5, 15)
             << QPoint(1, 11) << QPoint(1, 5);
        p.drawPolygon(stop);
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(5, 8, 11, 8);
        return pix;
    }
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    p.setBrush(QColor(0xF4, 0xF4, 0xF4));
    QPolygon glass;
    glass << QPoint(4, 2) << QPoint(12, 2) << QPoint(8, 8) << QPoint(12, 14) << QPoint(4, 14) << QPoint(8, 8);
    p.drawPolygon(glass);
    // Without a pen the sand keeps inside the glass and leaves its outline visible.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0xB0, 0x40));
    QPolygon sand;
    if (index == sgBusy1)
        sand << QPoint(5, 3) << QPoint(11, 3) << QPoint(8, 7);
    else
        sand << QPoint(8, 10) << QPoint(11, 13) << QPoint(5, 13);
    p.drawPolygon(sand);
    return pix;
}

} // namespace

const QPixmap& StatusGlyph(int index) {
    // C++ runs the initialiser of a local static once, even when several threads arrive together.
    static const std::array<QPixmap, kStatusGlyphCount> glyphs = [] {
        std::array<QPixmap, kStatusGlyphCount> all;
        for (int i = 0; i < kStatusGlyphCount; ++i) all[static_cast<size_t>(i)] = DrawStatus(i);
        return all;
    }();
    // The result is a reference, so the null picture needs static storage too.
    static const QPixmap none;
    if (index < 0 || index >= kStatusGlyphCount) return none;
    return glyphs[static_cast<size_t>(index)];
}

const QImage& FolderGlyphImage(int number) {
    static const std::array<QImage, kFolderGlyphCount> glyphs = [] {
        std::array<QImage, kFolderGlyphCount> all;
        // Slot i holds number i + 1; the lookup below subtracts the 1 again.
        for (int i = 0; i < kFolderGlyphCount; ++i) all[static_cast<size_t>(i)] = DrawFolder(i + 1);
        return all;
    }();
    static const QImage none;
    if (number < 1 || number > kFolderGlyphCount) return none;
    return glyphs[static_cast<size_t>(number - 1)];
}

const QPixmap& FolderGlyph(int number) {
    static const std::array<QPixmap, kFolderGlyphCount> glyphs = [] {
        std::array<QPixmap, kFolderGlyphCount> all;
        for (int i = 0; i < kFolderGlyphCount; ++i)
            all[static_cast<size_t>(i)] = QPixmap::fromImage(FolderGlyphImage(i + 1));
        return all;
    }();
    static const QPixmap none;
    if (number < 1 || number > kFolderGlyphCount) return none;
    return glyphs[static_cast<size_t>(number - 1)];
}

const QPixmap& CompareGlyph(int index) {
    static const std::array<QPixmap, kCompareGlyphCount> glyphs = [] {
        std::array<QPixmap, kCompareGlyphCount> all;
        for (int i = 0; i < kCompareGlyphCount; ++i) all[static_cast<size_t>(i)] = DrawCompare(i);
        return all;
    }();
    static const QPixmap none;
    if (index < 0 || index >= kCompareGlyphCount) return none;
    return glyphs[static_cast<size_t>(index)];
}
