/*
 * Draws the tool pictures with QPainter on transparent 16 by 16 images and serves them as images
 * or icons. Draw picks the shapes for one glyph and composes them from the small helpers before
 * it, taking folders from FolderGlyphImage. ToolGlyphImage draws the whole set under a once flag
 * at the first request, while ToolGlyph turns single images into icons as they are asked for. The
 * helpers leave their own pen and brush set, so a case that draws on after one must choose its
 * own.
 */
#include "zvToolGlyphs.h"

#include "zvGlyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <mutex>

namespace {

// The coordinates below are written out for 16 pixels, so another value would crop or pad the
// pictures, not scale them.
constexpr int kSize = 16;

const QColor kOutline(0x40, 0x40, 0x40);
const QColor kBlue(0x20, 0x50, 0xD0);
const QColor kGreen(0x10, 0x90, 0x30);
const QColor kRed(0xD0, 0x20, 0x20);
const QColor kOrange(0xE0, 0x80, 0x10);
const QColor kGrey(0x90, 0x90, 0x90);
const QColor kOrphan(0x30, 0x70, 0xE0);

// A sheet with its top right corner folded over. QRect's right() and bottom() are the last pixels
// inside, so QRect(3, 1, 10, 14) gives corners at (3, 1) and (12, 14), with the fold cut from (9,
// 1) to (12, 4).
void Page(QPainter& p, const QRect& r, const QColor& fill = Qt::white) {
    const int fold = 3;
    QPolygon shape;
    shape << r.topLeft() << QPoint(r.right() - fold, r.top()) << QPoint(r.right(), r.top() + fold) << r.bottomRight()
          << r.bottomLeft();
    p.setPen(kOutline);
    p.setBrush(fill);
    p.drawPolygon(shape);
    p.drawLine(r.right() - fold, r.top(), r.right() - fold, r.top() + fold);
    p.drawLine(r.right() - fold, r.top() + fold, r.right(), r.top() + fold);
}

// Lines start 4 below the top, 2 apart and 2 in from the sides. In QRect(3, 1, 10, 14), four lines
// fall on rows 5, 7, 9 and 11, from column 5 to 10. Nothing clips them to the rectangle, so the
// caller picks a count that fits.
void TextLines(QPainter& p, const QRect& r, int lines) {
    p.setPen(kGrey);
    for (int i = 0; i < lines; ++i) p.drawLine(r.left() + 2, r.top() + 4 + 2 * i, r.right() - 2, r.top() + 4 + 2 * i);
}

// A thick arrow from a to b with its head at b.
void Arrow(QPainter& p, QPointF a, QPointF b, const QColor& colour, double width = 2.0) {
    p.setRenderHint(QPainter::Antialiasing, true);
    QLineF line(a, b);
    QLineF back(b, a);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    // The shaft stops at three quarters of the way, so its thick round end stays behind the tip.
    // From x 1 to 15 it ends at 11.5.
    p.drawLine(QLineF(a, line.pointAt(0.75)));
    // The line runs from the tip back to the start; turning copies of it by 35 degrees to either
    // side gives the head's two rear corners, whatever way the arrow points. For a tip at (15, 8)
    // coming from the left they lie near x 11.3, about 2.6 above and below.
    QLineF side1 = back;
    side1.setLength(4.5);
    side1.setAngle(back.angle() + 35);
    QLineF side2 = back;
    side2.setLength(4.5);
    side2.setAngle(back.angle() - 35);
    QPolygonF head;
    head << b << side1.p2() << side2.p2();
    p.setPen(QPen(colour, 1));
    p.setBrush(colour);
    p.drawPolygon(head);
    // Switched off rather than restored: a caller that wants smooth edges after this must turn
    // them on again. The same holds for CircleArrow and Cross.
    p.setRenderHint(QPainter::Antialiasing, false);
}

void CircleArrow(QPainter& p, const QColor& colour) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This one
    // starts at 100 degrees, just left of the top, and runs 290 degrees round to 30, leaving a gap
    // at the upper right for the head, which points clockwise.
    p.drawArc(QRectF(2.5, 2.5, 11, 11), 100 * 16, 290 * 16);
    QPolygonF head;
    head << QPointF(8, 0.5) << QPointF(12, 3) << QPointF(8, 5.5);
    p.setPen(QPen(colour, 1));
    p.setBrush(colour);
    p.drawPolygon(head);
    p.setRenderHint(QPainter::Antialiasing, false);
}

// The round pen reaches 1.25 pixels past each corner, so the rectangle must keep that much room
// from the image's edge.
void Cross(QPainter& p, const QRectF& r, const QColor& colour) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
    p.setRenderHint(QPainter::Antialiasing, false);
}

// Takes a folder glyph number; one outside 1 to 40 yields a null image and draws nothing.
void Folder(QPainter& p, int x, int y, int glyph = fgYellow) {
    p.drawImage(x, y, FolderGlyphImage(glyph));
}

void Disk(QPainter& p) {
    p.setPen(kOutline);
    p.setBrush(kBlue);
    p.drawRect(1, 1, 13, 13);
    p.setBrush(Qt::white);
    p.drawRect(4, 1, 7, 5);
    p.setBrush(QColor(0xD0, 0xD0, 0xD0));
    p.drawRect(3, 9, 9, 5);
}

// Bars of a pair's states: top row matches, middle row differences, bottom
// row orphans; a bar covers the left half, the right half or both.
enum TBar : int { barNone = 0, barLeft = 1, barRight = 2, barBoth = 3 };
// Each argument is a bit mask of sides, so barBoth passes both tests below and barNone neither.
void StateBars(QPainter& p, int match, int differ, int orphan, const QColor& differColour = kRed) {
    p.setPen(Qt::NoPen);
    const struct {
        int Sides;
        QColor Colour;
        int Top;
    } rows[] = {{match, kGreen, 2}, {differ, differColour, 7}, {orphan, kOrphan, 12}};
    for (const auto& row : rows) {
        // Left bars fill columns 1 to 6 and right bars 9 to 14, which leaves column 8 free for the
        // dividing line.
        if (row.Sides & barLeft) p.fillRect(1, row.Top, 6, 3, row.Colour);
        if (row.Sides & barRight) p.fillRect(9, row.Top, 6, 3, row.Colour);
    }
    p.setPen(kGrey);
    p.drawLine(8, 1, 8, 15);
}

// The second window is painted over the first, so the order of the arguments decides which one
// lies in front.
void Windows(QPainter& p, const QRect& a, const QRect& b) {
    for (const QRect& r : {a, b}) {
        p.setPen(kOutline);
        p.setBrush(Qt::white);
        p.drawRect(r);
        // drawRect puts its right edge at left + width, so the inside is width - 1 wide. For a
        // width of 13 from column 1, the edges are columns 1 and 14 and the title bar fills 2 to
        // 13.
        p.fillRect(r.left() + 1, r.top() + 1, r.width() - 1, 2, kBlue);
    }
}

// Starts from a transparent image and a painter without smoothing. A case turns smoothing on for
// slanted or round shapes and leaves it off where straight lines should stay sharp.
QImage Draw(TToolGlyph glyph) {
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    using G = TToolGlyph;
    switch (glyph) {
    case G::Expand:
    case G::Collapse:
        Folder(p, 0, 0, glyph == G::Expand ? fgYellow + kGlyphExpanded : fgYellow);
        p.setPen(kOutline);
        p.setBrush(Qt::white);
        p.drawRect(8, 8, 7, 7);
        p.drawLine(10, 11, 13, 11);
        // Both glyphs have the horizontal stroke; the vertical one turns the minus into a plus.
        if (glyph == G::Expand) p.drawLine(11, 9, 11, 13);
        break;
    case G::SelectAll:
        p.fillRect(1, 2, 14, 12, QColor(0x30, 0x60, 0xC0));
        p.setPen(Qt::white);
        // Rows 4, 7 and 10; the next step, 13, is past the limit.
        for (int y = 4; y <= 12; y += 3) p.drawLine(3, y, 12, y);
        break;
    case G::SelectFiles:
        Page(p, QRect(3, 1, 10, 14), QColor(0xC8, 0xD8, 0xF8));
        TextLines(p, QRect(3, 1, 10, 14), 4);
        break;
    case G::Refresh: CircleArrow(p, kGreen); break;
    case G::FullRefresh:
        CircleArrow(p, kRed);
        p.setPen(kRed);
        p.drawPoint(8, 8);
        break;
    case G::Cancel:
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(5, 5, 11, 11);
        p.drawLine(11, 5, 5, 11);
        break;
    case G::Options:
        p.setPen(kOutline);
        p.setBrush(Qt::white);
        p.drawRect(1, 1, 13, 13);
        for (int y : {4, 8, 12}) {
            p.drawLine(3, y, 12, y);
            // The knob sits at column 9 in the middle row and at 5 in the others, one pixel above
            // and below its line.
            p.fillRect(y == 8 ? 9 : 5, y - 1, 2, 3, kBlue);
        }
        break;
    case G::Exit:
        p.setPen(kOutline);
        p.setBrush(QColor(0xA0, 0x70, 0x40));
        p.drawRect(2, 1, 7, 14);
        Arrow(p, QPointF(6, 8), QPointF(15, 8), kGreen);
        break;
    case G::CompareContents:
        Page(p, QRect(0, 1, 8, 12));
        // The pages share column 7, and the later one covers the earlier there.
        Page(p, QRect(7, 3, 8, 12));
        p.setPen(QPen(kRed, 1));
        p.drawLine(2, 5, 5, 5);
        p.drawLine(9, 8, 12, 8);
        break;
    case G::CopyRight:
    case G::CopyLeft: {
        // One drawing serves both directions. The white source page stands higher, the tinted
        // target is drawn after it and lower, and the arrow runs beneath the source towards the
        // target: columns 2 to 7 for right, 13 to 8 for left.
        const bool right = glyph == G::CopyRight;
        Page(p, QRect(right ? 0 : 7, 0, 8, 10));
        Page(p, QRect(right ? 7 : 0, 5, 8, 10), QColor(0xF8, 0xF0, 0xC0));
        Arrow(p, QPointF(right ? 2 : 13, 13), QPointF(right ? 7 : 8, 13), kBlue, 1.5);
        break;
    }
    case G::CopyToFolder:
        // The folder's picture ends at row 13, so moving it down by 2 still fits, its last line on
        // row 15.
        Folder(p, 0, 2);
        Page(p, QRect(8, 0, 7, 9));
        break;
    case G::MoveRight:
    case G::MoveLeft: {
        const bool right = glyph == G::MoveRight;
        Page(p, QRect(right ? 0 : 8, 0, 7, 10), QColor(0xE8, 0xE8, 0xE8));
        // One page only, unlike the copy glyphs, since nothing stays behind at the source.
        Arrow(p, QPointF(right ? 2 : 14, 12), QPointF(right ? 14 : 2, 12), kOrange);
        break;
    }
    case G::Delete:
        Page(p, QRect(1, 1, 9, 13));
        Cross(p, QRectF(7, 7, 7, 7), kRed);
        break;
    case G::Rename:
        p.setPen(kOutline);
        p.setBrush(Qt::white);
        p.drawRect(0, 4, 15, 8);
        p.setPen(QPen(kBlue, 1));
        // Drawing text needs Qt's fonts and thus a QGuiApplication. As the first request draws the
        // whole set, this applies whichever glyph is asked for first.
        p.drawText(QRect(1, 3, 10, 10), Qt::AlignCenter, QStringLiteral("ab"));
        p.setPen(Qt::black);
        p.drawLine(12, 2, 12, 13);
        break;
    case G::Touch:
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(kOutline);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(kOutline, 1.5));
        p.drawLine(QPointF(8, 8), QPointF(8, 3.5));
        p.drawLine(QPointF(8, 8), QPointF(11.5, 9.5));
        break;
    case G::SyncRight:
    case G::SyncLeft:
        // Two arrows the same way; Sync below uses the same rows with opposite directions.
        for (int y : {4, 11})
            Arrow(p, QPointF(glyph == G::SyncRight ? 1 : 15, y), QPointF(glyph == G::SyncRight ? 15 : 1, y), kBlue);
        break;
    case G::Sync:
        Arrow(p, QPointF(1, 4), QPointF(15, 4), kBlue);
        Arrow(p, QPointF(15, 11), QPointF(1, 11), kOrange);
        break;
    case G::Snapshot:
        p.setPen(kOutline);
        p.setBrush(QColor(0x50, 0x50, 0x50));
        p.drawRect(1, 4, 13, 10);
        p.drawRect(4, 2, 5, 2);
        // Turned on only now, so that the body's straight edges are drawn sharp and just the lens
        // is smoothed.
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(QColor(0xA0, 0xC8, 0xF0));
        p.drawEllipse(QRectF(4.5, 5.5, 7, 7));
        break;
    case G::NewSession:
        Page(p, QRect(2, 2, 10, 13));
        p.setPen(kOrange);
        // Four strokes through (12, 3) form the star.
        p.drawLine(12, 0, 12, 6);
        p.drawLine(9, 3, 15, 3);
        p.drawLine(10, 1, 14, 5);
        p.drawLine(14, 1, 10, 5);
        break;
    case G::EmptySession: Page(p, QRect(3, 1, 10, 14)); break;
    case G::OpenSession: Folder(p, 0, 0, fgYellow + kGlyphExpanded); break;
    case G::SaveSession: Disk(p); break;
    case G::SaveSessionAs:
        Disk(p);
        p.setPen(QPen(kOrange, 2));
        p.drawLine(9, 14, 15, 8);
        break;
    case G::SessionManager:
        p.setPen(kOutline);
        p.setBrush(Qt::white);
        p.drawRect(1, 1, 13, 13);
        for (int y : {4, 8, 12}) {
            // The target rectangle scales the 16-pixel folder down to 4 by 4, centred on its line.
            p.drawImage(QRect(2, y - 2, 4, 4), FolderGlyphImage(fgYellow));
            p.drawLine(7, y, 12, y);
        }
        break;
    // The braces limit funnel to this case; without them the later labels would jump past its
    // initialisation, which C++ does not allow.
    case G::Filters: {
        p.setRenderHint(QPainter::Antialiasing, true);
        QPolygonF funnel;
        funnel << QPointF(1, 2) << QPointF(15, 2) << QPointF(9.5, 8) << QPointF(9.5, 14) << QPointF(6.5, 12)
               << QPointF(6.5, 8);
        p.setPen(kOutline);
        p.setBrush(QColor(0xF0, 0xC8, 0x30));
        p.drawPolygon(funnel);
        break;
    }
    case G::Peek:
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(kOutline);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1, 4, 14, 8));
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
        break;
    case G::Criteria:
        p.setPen(kOutline);
        p.setBrush(Qt::white);
        // With their outline the boxes take five rows each: 1 to 5, 6 to 10 and 11 to 15. The
        // first two get a tick and the last stays empty.
        for (int y : {1, 6, 11}) p.drawRect(1, y, 4, 4);
        p.setPen(QPen(kGreen, 1.5));
        p.drawLine(2, 3, 3, 4);
        p.drawLine(3, 4, 5, 1);
        p.drawLine(2, 8, 3, 9);
        p.drawLine(3, 9, 5, 6);
        p.setPen(kOutline);
        for (int y : {3, 8, 13}) p.drawLine(7, y, 14, y);
        break;
    // The masks go in the order match, differ, orphan: a row left out of the view gets barNone, so
    // Mismatches has an empty top row and NoOrphans an empty bottom row.
    case G::ShowAll: StateBars(p, barBoth, barBoth, barBoth); break;
    case G::Mismatches: StateBars(p, barNone, barBoth, barBoth); break;
    case G::Matches: StateBars(p, barBoth, barNone, barNone); break;
    case G::NoOrphans: StateBars(p, barBoth, barBoth, barNone); break;
    case G::MismatchesNoOrphans: StateBars(p, barNone, barBoth, barNone); break;
    case G::Orphans: StateBars(p, barNone, barNone, barBoth); break;
    // Newer files use the middle row in orange instead of red, on the newer side only; the
    // variants with orphans add the bottom bar on that same side.
    case G::LeftNewer: StateBars(p, barNone, barLeft, barNone, kOrange); break;
    case G::RightNewer: StateBars(p, barNone, barRight, barNone, kOrange); break;
    case G::LeftNewerOrphans: StateBars(p, barNone, barLeft, barLeft, kOrange); break;
    case G::RightNewerOrphans: StateBars(p, barNone, barRight, barRight, kOrange); break;
    case G::ShowExact:
        p.setPen(QPen(kGreen, 2));
        p.drawLine(3, 6, 13, 6);
        p.drawLine(3, 10, 13, 10);
        break;
    case G::ShowDifferent:
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(kRed, 2));
        p.drawLine(3, 6, 13, 6);
        p.drawLine(3, 10, 13, 10);
        p.drawLine(10, 2, 6, 14);
        break;
    case G::ShowLeftOrphans: StateBars(p, barNone, barNone, barLeft); break;
    case G::ShowRightOrphans: StateBars(p, barNone, barNone, barRight); break;
    case G::ShowRightNewer: Arrow(p, QPointF(1, 8), QPointF(15, 8), kOrange); break;
    case G::ShowLeftNewer: Arrow(p, QPointF(15, 8), QPointF(1, 8), kOrange); break;
    case G::Empties: Folder(p, 0, 0, fgHollow); break;
    case G::Minor:
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(kGrey, 2));
        for (double y : {5.5, 10.5}) {
            QPainterPath wave;
            wave.moveTo(2, y);
            // The control points pull 3 up and then 3 down around y, which bends the line into one
            // wave.
            wave.cubicTo(5, y - 3, 8, y + 3, 14, y - 1);
            p.drawPath(wave);
        }
        break;
    // The outlines take rows 1 to 7 and 8 to 14, so the windows touch without overlapping.
    // TileVertical does the same with columns.
    case G::TileHorizontal: Windows(p, QRect(1, 1, 13, 6), QRect(1, 8, 13, 6)); break;
    case G::TileVertical: Windows(p, QRect(1, 1, 6, 13), QRect(8, 1, 6, 13)); break;
    case G::Cascade: Windows(p, QRect(1, 1, 9, 8), QRect(5, 6, 9, 8)); break;
    case G::NextWindow:
        // Windows draws two rectangles; giving it the same one twice shows a single window.
        Windows(p, QRect(1, 1, 9, 9), QRect(1, 1, 9, 9));
        Arrow(p, QPointF(6, 13), QPointF(15, 13), kGreen, 1.5);
        break;
    case G::PrevWindow:
        Windows(p, QRect(6, 1, 9, 9), QRect(6, 1, 9, 9));
        Arrow(p, QPointF(10, 13), QPointF(1, 13), kGreen, 1.5);
        break;
    case G::Print:
        Page(p, QRect(4, 0, 8, 6));
        p.setPen(kOutline);
        p.setBrush(QColor(0xC8, 0xC8, 0xC8));
        p.drawRect(1, 6, 14, 6);
        // Painted after the body, so the printed sheet appears in front of it.
        Page(p, QRect(4, 10, 8, 5));
        p.fillRect(12, 8, 2, 1, kGreen);
        break;
    case G::CopyToClipboard:
        p.setPen(kOutline);
        p.setBrush(QColor(0xC0, 0x90, 0x50));
        p.drawRect(1, 2, 10, 13);
        p.setBrush(kGrey);
        p.drawRect(4, 1, 4, 2);
        Page(p, QRect(6, 5, 9, 10));
        // The rectangle begins one row above the page's own, which puts the lines on rows 8, 10
        // and 12.
        TextLines(p, QRect(6, 4, 9, 10), 3);
        break;
    case G::SaveFile: Disk(p); break;
    // Count is only the number of glyphs. A value that draws nothing yields a transparent image,
    // not a null one.
    case G::Count: break;
    }
    return image;
}

// Sizes both caches, whose slots are the glyph values, so picture values must stay below Count.
constexpr size_t kCount = static_cast<size_t>(TToolGlyph::Count);

} // namespace

const QImage& ToolGlyphImage(TToolGlyph glyph) {
    static std::array<QImage, kCount> images;
    static std::once_flag drawn;
    // Other threads wait here until the set is complete; after that the array is only read and
    // needs no lock.
    std::call_once(drawn, [] {
        for (size_t i = 0; i < kCount; ++i) images[i] = Draw(static_cast<TToolGlyph>(i));
    });
    static const QImage none;
    // A negative value becomes a huge unsigned one, so the single comparison rejects both ends.
    const auto i = static_cast<size_t>(glyph);
    return i < kCount ? images[i] : none;
}

const QIcon& ToolGlyph(TToolGlyph glyph) {
    static std::array<QIcon, kCount> icons;
    static const QIcon none;
    const auto i = static_cast<size_t>(glyph);
    if (i >= kCount) return none;
    // A null icon means not made yet. The slot is filled without a lock and through a QPixmap, so
    // call this on the main thread only; ToolGlyphImage has no such pixmap step.
    if (icons[i].isNull()) icons[i] = QIcon(QPixmap::fromImage(ToolGlyphImage(glyph)));
    return icons[i];
}
