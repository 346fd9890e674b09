/*
 * Turns a row's state into a background, marks and styled text, and measures that text for callers
 * that need pixel positions. The preferences are first copied into a style value, and painting and
 * measuring then read that copy and the row's arguments. SegmentFont picks the font for both
 * PaintRow and the width functions that walk through ForEachSegment, so a change made there keeps
 * drawn text and measured offsets in step. PaintRow works from back to front, so later steps cover
 * earlier ones. Nothing is kept between calls.
 */
#include "fvPaintRow.h"

#include "zvPrefs.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <string>

// The result is a snapshot: a later change of the preferences shows in painted rows once this has
// been called again and its result is used.
TViewerPaintStyle ViewerPaintStyleFromPreferences() {
    TViewerPaintStyle style;
    for (size_t i = 0; i < style.Text.size(); ++i) {
        const TTextStyle& t = Preferences.TextStyles[i];
        style.Text[i] = {ColorToQColor(t.Foreground), ColorToQColor(t.Background), t.Bold, t.Italic};
    }
    style.NotDifferentFG = ColorToQColor(Preferences.NotDifferentFG);
    style.MissingColor = ColorToQColor(Preferences.MissingColor);
    style.SelectedBG = ColorToQColor(Preferences.ViewerSelectedBG);
    style.StripeColor = ColorToQColor(Preferences.ViewerStripeColor);
    style.Crosshatch = Preferences.Crosshatch;
    style.UseStripes = Preferences.ViewerUseStripes;
    style.VisLF = Preferences.VisLF;
    style.VisCRLF = Preferences.VisCRLF;
    style.VisCR = Preferences.VisCR;
    style.VisCRCRLF = Preferences.VisCRCRLF;
    return style;
}

namespace {

// The index is not checked, so it must be 0 to 4, the size of the Text array.
const TViewerPaintStyle::TStyle& Style(const TViewerPaintStyle& style, int index) {
    return style.Text[static_cast<size_t>(index)];
}

// Sets bold and italic both ways, on or off, and leaves the font's family and size as the caller
// gave them. The style's background is not applied here, as RowBackground chooses the fill for the
// whole row.
void ApplyTextStyle(const TViewerPaintStyle::TStyle& s, QFont& font, QColor& color) {
    color = s.Foreground;
    font.setBold(s.Bold);
    font.setItalic(s.Italic);
}

// The font of segment i as painted: Text0 on the anchor and in one-sided mode.
void SegmentFont(const TViewerPaintStyle& style, const TPaintRowArgs& args, TSegmentKind kind, QFont& font,
                 QColor& color) {
    // Neither an anchor row nor a one-sided row shows differences in its text, so the segment's
    // kind is ignored for both.
    if (args.Anchor || args.OneSided)
        ApplyTextStyle(Style(style, 0), font, color);
    else
        ApplySegmentFont(style, font, color, args.RowKind, kind);
}

// Returns 0 for a line without one of these ends, which PaintRow takes as nothing to draw.
char16_t LineEndGlyph(const TViewerPaintStyle& style, TLineEndKind end) {
    switch (end) {
    case leCRLF:
        return style.VisCRLF;
    case leLF:
        return style.VisLF;
    case leCR:
        return style.VisCR;
    case leCRCRLF:
        return style.VisCRCRLF;
    default:
        return 0;
    }
}

} // namespace

// Style 0 is for matching text, 1 for unimportant differences, 2 for real ones and 4 for segments
// without a kind. A kind outside the cases leaves font and color as they came in.
void ApplySegmentFont(const TViewerPaintStyle& style, QFont& font, QColor& color, TLineMatchKind rowKind,
                      TSegmentKind kind) {
    switch (kind) {
    case skSame:
    case skUnimportantSame:
        ApplyTextStyle(Style(style, 0), font, color);
        // Matching text inside a row that differs gets its own colour but keeps the weight and
        // slant of style 0. This holds for unimportant rows too, since the test is for any kind
        // other than lmSame.
        if (rowKind != lmSame) color = style.NotDifferentFG;
        break;
    case skCaseOnly:
    case skUnimportantDifferent:
    case skUnimportantOrphan:
        ApplyTextStyle(Style(style, 1), font, color);
        break;
    case skOrphan:
    case skDifferent:
        ApplyTextStyle(Style(style, 2), font, color);
        break;
    case skNone:
        ApplyTextStyle(Style(style, 4), font, color);
        break;
    }
}

// The order of the tests is the order of precedence. For example, a selected and edited row gets
// the selection colour, and an edited row keeps its edit colour even when stripes are on.
TRowBackground RowBackground(const TViewerPaintStyle& style, const TPaintRowArgs& args) {
    const bool edited = args.Line && args.Line->Edited;
    // Comes before the anchor test, so a hatched missing row stays hatched in all states. The
    // state shows through the colour under the hatch instead.
    if (args.Missing && style.Crosshatch) {
        QColor under = args.Selected                      ? style.SelectedBG
                       : edited                           ? Style(style, 4).Background
                       : (args.Odd && style.UseStripes) ? style.StripeColor
                                                          : Style(style, 0).Background;
        return {under, true};
    }
    if (args.Anchor) return {QColor(Qt::yellow), false};
    if (args.Selected) return {style.SelectedBG, false};
    if (args.Missing) return {style.MissingColor, false};
    if (edited) return {Style(style, 4).Background, false};
    // With stripes on, the function returns here for odd and even rows alike, so the row kind no
    // longer affects the background and differences show in the text styles alone.
    if (style.UseStripes) return {args.Odd ? style.StripeColor : Style(style, 0).Background, false};
    if (args.OneSided) return {Style(style, 0).Background, false};
    switch (args.RowKind) {
    case lmUnimportant:
        return {Style(style, 1).Background, false};
    case lmSame:
        return {Style(style, 0).Background, false};
    default:
        return {Style(style, 2).Background, false};
    }
}

namespace {

// Each segment in its painted font, colour and shown text, until visit returns false.
template <class TVisit>
void ForEachSegment(const TViewerPaintStyle& style, const QFont& base, const TPaintRowArgs& args, TVisit visit) {
    // A row without a line has no segments to visit, so widths measured through here come out as
    // 0.
    if (!args.Line) return;
    std::u16string text;
    for (int32_t i = 0; i < args.Line->GetSegmentCount(); ++i) {
        // Starts from the base font for each segment, so that bold or italic from one segment does
        // not carry over to the next. The text buffer, by contrast, is reused, so visit must not
        // keep a reference to it.
        QFont font = base;
        QColor color;
        SegmentFont(style, args, args.Line->GetSegment(i).Kind, font, color);
        args.Line->GetSegmentText(i, text);
        if (!visit(font, color, text)) return;
    }
}

} // namespace

// Measures each segment in its own font, because bold text can be wider than plain text. The
// gutter and the horizontal offset are not included.
int32_t SegmentedLineWidth(const TViewerPaintStyle& style, const QFont& base, const TPaintRowArgs& args) {
    int32_t width = 0;
    ForEachSegment(style, base, args, [&](const QFont& font, const QColor&, const std::u16string& text) {
        width += QFontMetrics(font).horizontalAdvance(QString::fromStdU16String(text));
        return true;
    });
    return width;
}

// Stops at the first segment of another kind, and matching text after it does not count. For
// segments "ab" same, "c" different and "d" same, the result is the width of "ab".
int32_t LeadingSameWidth(const TViewerPaintStyle& style, const QFont& base, const TSegmentedLine& line) {
    QFont font = base;
    QColor color;
    ApplyTextStyle(Style(style, 0), font, color);
    const QFontMetrics fm(font);
    int32_t width = 0;
    std::u16string text;
    for (int32_t i = 0; i < line.GetSegmentCount(); ++i) {
        const TSegmentKind kind = line.GetSegment(i).Kind;
        if (kind != skSame && kind != skUnimportantSame) break;
        line.GetSegmentText(i, text);
        width += fm.horizontalAdvance(QString::fromStdU16String(text));
    }
    return width;
}

// Each segment adds the part before start to X and the part inside the span to Width. With start
// 3, length 4 and segments of 5 and 6 characters, the first gives characters 0-2 to X and 3-4 to
// Width, and the second gives its first two to Width. A start past the text's end yields the full
// text width and a Width of 0.
TTextSpan TextSpanPixels(const TViewerPaintStyle& style, const QFont& base, const TPaintRowArgs& args, int32_t start,
                         int32_t length) {
    TTextSpan span;
    int32_t shown = 0;
    ForEachSegment(style, base, args, [&](const QFont& font, const QColor&, const std::u16string& text) {
        const QFontMetrics fm(font);
        const auto size = static_cast<int32_t>(text.size());
        const auto width = [&](int32_t from, int32_t to) {
            // Clamping turns positions relative to this segment into valid ones: a span that began
            // in an earlier segment starts at 0 here, and one that goes on into the next ends at
            // size.
            from = std::clamp(from, 0, size);
            to = std::clamp(to, 0, size);
            return to > from ? fm.horizontalAdvance(QString::fromStdU16String(
                                   text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from))))
                             : 0;
        };
        span.X += width(0, start - shown);
        span.Width += width(start - shown, start + length - shown);
        shown += size;
        // Stops once the span's end is reached, so the rest of a long line is not measured.
        return shown < start + length;
    });
    return span;
}

// The steps overlap on purpose and their order matters: the background must come first, the gutter
// covers the frame's left part, and the highlight is laid over text already drawn.
void PaintRow(QPainter& painter, const QRect& rect, const QFont& base, const TViewerPaintStyle& style,
              const TPaintRowArgs& args) {
    painter.save();
    // A larger HorzOffset moves the text left. With left 0, no TextStart, GutterWidth 40 and
    // HorzOffset 10, the text starts at x = 0 + 42 - 10 = 32.
    const int32_t textX = rect.left() + (args.TextStart >= 0 ? args.TextStart : args.GutterWidth + 2) - args.HorzOffset;

    // 1-2. Background.
    const TRowBackground bg = RowBackground(style, args);
    QRect fill = rect;
    if (args.FillTextOnly && !args.Missing)
        fill.setRight(std::min(rect.right(), textX + SegmentedLineWidth(style, base, args) + 2));
    painter.fillRect(fill, bg.Color);
    // The pattern brush paints just its lines, so the colour filled before it stays visible
    // between them.
    if (bg.Hatched) painter.fillRect(fill, QBrush(HatchColor, Qt::BDiagPattern));

    // 3. Focus frame of the current item of the list without the focus.
    if (args.FocusFrame) {
        painter.setPen(Qt::gray);
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen draws the right and bottom edges one pixel outside the given rectangle,
        // so it is made smaller to keep the frame inside the row.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }

    // 4. Gutter with the line number.
    if (!args.Missing && args.NumberWidth > 0) {
        const QPalette pal = QApplication::palette();
        const QRect gutter(rect.left(), rect.top(), args.NumberWidth, rect.height());
        painter.fillRect(gutter, pal.color(QPalette::Button));
        // Number 0 leaves the gutter filled but empty.
        if (args.LineNumber != 0) {
            // The number stays plain even when the base font is bold or italic.
            QFont font = base;
            font.setBold(false);
            font.setItalic(false);
            painter.setFont(font);
            painter.setPen(pal.color(QPalette::ButtonText));
            const QString number = args.LineNumber < 0 ? QStringLiteral("*") : QString::number(args.LineNumber);
            painter.drawText(gutter.adjusted(0, 1, -4, 0), Qt::AlignRight | Qt::AlignTop, number);
        }
    }

    // 5. Gap mark.
    if (args.GapAbove) {
        painter.setPen(Qt::black);
        painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    }

    // 6. Bookmark: a triangle pointing right, four strokes 7, 5, 3, 1 high.
    if (args.Bookmark) {
        painter.setPen(QApplication::palette().color(QPalette::Highlight));
        const int32_t cy = rect.top() + rect.height() / 2;
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t half = 3 - k;
            // Starts one pixel right of the number column, so the mark does not cover the number.
            // Each stroke includes both ends, so a half of 3 gives 7 pixels.
            const int32_t x = rect.left() + args.NumberWidth + 1 + k;
            painter.drawLine(x, cy - half, x, cy + half);
        }
    }

    // 7. Text, segment by segment, up to the right edge.
    int32_t x = textX;
    if (args.Line && !args.Missing) {
        std::u16string text;
        for (int32_t i = 0; i < args.Line->GetSegmentCount() && x <= rect.right(); ++i) {
            QFont font = base;
            QColor color;
            SegmentFont(style, args, args.Line->GetSegment(i).Kind, font, color);
            args.Line->GetSegmentText(i, text);
            painter.setFont(font);
            painter.setPen(color);
            const QFontMetrics fm(font);
            // A segment of 450 characters goes out as pieces of 200, 200 and 50. The loop ends at
            // the right edge, so the unseen rest of a very long line is neither measured nor
            // drawn.
            for (size_t start = 0; start < text.size() && x <= rect.right(); start += MaxDrawnPiece) {
                const QString piece = QString::fromStdU16String(text.substr(start, MaxDrawnPiece));
                const int32_t w = fm.horizontalAdvance(piece);
                if (x + w >= rect.left())
                    painter.drawText(QRect(x, rect.top(), w + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                                     piece);
                // Advances even for a piece that was scrolled out on the left and not drawn, as
                // the text after it depends on this x. After the loops x is where the line end
                // mark belongs.
                x += w;
            }
        }
    }

    // The highlighted characters again, in the highlight colours.
    if (args.Line && !args.Missing && args.HighlightStart >= 0 && args.HighlightLength > 0) {
        const QPalette pal = QApplication::palette();
        int32_t hx = textX;
        int32_t shown = 0;
        const int32_t end = args.HighlightStart + args.HighlightLength;
        ForEachSegment(style, base, args, [&](const QFont& font, const QColor&, const std::u16string& text) {
            const QFontMetrics fm(font);
            const int32_t length = static_cast<int32_t>(text.size());
            // Brings the highlight into this segment's own positions. A highlight at 3 of length 4
            // over segments of 5 and 6 characters covers 3 to 5 in the first and 0 to 2 in the
            // second; a segment outside it gets from equal to to.
            const int32_t from = std::clamp(args.HighlightStart - shown, 0, length);
            const int32_t to = std::clamp(end - shown, 0, length);
            const int32_t before = fm.horizontalAdvance(QString::fromStdU16String(text.substr(0, static_cast<size_t>(from))));
            if (to > from) {
                const QString part =
                    QString::fromStdU16String(text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
                const QRect box(hx + before, rect.top(), fm.horizontalAdvance(part), rect.height());
                // The fill hides the characters painted before, and the same font is used again so
                // that the new ones have the same shape and size.
                painter.fillRect(box, pal.color(QPalette::Highlight));
                painter.setFont(font);
                painter.setPen(pal.color(QPalette::HighlightedText));
                painter.drawText(box.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter, part);
            }
            hx += fm.horizontalAdvance(QString::fromStdU16String(text));
            shown += length;
            // Ends after the highlight's last segment or once the right edge is passed.
            return shown < end && hx <= rect.right();
        });
    }

    // 8. The line end when whitespace is shown.
    if (args.Line && !args.Missing && args.Line->ShowWhitespace && x <= rect.right()) {
        // The mark follows the text directly and uses style 0 whatever the last segment's kind
        // was.
        if (const char16_t glyph = LineEndGlyph(style, args.LineEnd)) {
            QFont font = base;
            QColor color;
            ApplyTextStyle(Style(style, 0), font, color);
            painter.setFont(font);
            painter.setPen(color);
            const QString s{QChar(glyph)};
            painter.drawText(QRect(x, rect.top(), QFontMetrics(font).horizontalAdvance(s) + 1, rect.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, s);
        }
    }
    // Gives the caller back its own pen, brush and font, which the steps above have changed.
    painter.restore();
}
