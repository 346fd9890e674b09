// Painting one side of one row of the text comparison window: the
// background by row state, the line-number gutter, the gap and bookmark
// marks, the in-line segments in their text styles and the visible line end.
#pragma once

#include "textLineRecord.h"
#include "zvParse.h"

#include <QColor>
#include <QFont>
#include <QRect>

#include <array>
#include <cstdint>

class QPainter;

// The colours and styles the painter reads, taken from the preferences.
struct TViewerPaintStyle {
    struct TStyle {
        QColor Foreground;
        QColor Background;
        bool Bold = false;
        bool Italic = false;
    };
    std::array<TStyle, 5> Text; // Text0 .. Text4
    QColor NotDifferentFG;
    QColor MissingColor;
    QColor SelectedBG;
    QColor StripeColor;
    bool Crosshatch = true;
    bool UseStripes = false;
    char16_t VisLF = 182, VisCRLF = 164, VisCR = 171, VisCRCRLF = 164;
};
TViewerPaintStyle ViewerPaintStyleFromPreferences();

// The hatch of a missing line: silver, bottom left to top right.
inline const QColor HatchColor{0xC0, 0xC0, 0xC0};
// Segments wider than the row are drawn in pieces of at most this many characters.
constexpr int32_t MaxDrawnPiece = 200;

struct TPaintRowArgs {
    const TSegmentedLine* Line = nullptr;
    TLineEndKind LineEnd = leNone;
    bool FocusFrame = false;
    bool GapAbove = false;
    bool Odd = false;
    bool Bookmark = false;
    bool Anchor = false;     // the pending manual-alignment anchor
    bool OneSided = false;   // the other side has no readable file
    bool Missing = false;    // the side has no line in the row
    bool Selected = false;
    bool FillTextOnly = false; // fill only behind the text (line details pane)
    int32_t LineNumber = 0;    // negative: "*"
    int32_t HorzOffset = 0;
    int32_t NumberWidth = 0;
    int32_t GutterWidth = 2;
    int32_t TextStart = -1; // x of the text inside the rectangle; -1: after the gutter
    TLineMatchKind RowKind = lmSame;
    // Displayed characters painted again in the highlight colours (a match); -1 none.
    int32_t HighlightStart = -1;
    int32_t HighlightLength = 0;
};

// The background a row side gets (the hatch is drawn over it when Brush is a pattern).
struct TRowBackground {
    QColor Color;
    bool Hatched = false;
};
TRowBackground RowBackground(const TViewerPaintStyle& style, const TPaintRowArgs& args);

// The font and colour of a segment (ApplySegmentFont).
void ApplySegmentFont(const TViewerPaintStyle& style, QFont& font, QColor& color, TLineMatchKind rowKind,
                      TSegmentKind kind);

// Width of the text as painted.
int32_t SegmentedLineWidth(const TViewerPaintStyle& style, const QFont& base, const TPaintRowArgs& args);
// Width of the line's leading matching text (segments of kind skSame or
// skUnimportantSame) in the Text0 style: where the line starts to differ.
int32_t LeadingSameWidth(const TViewerPaintStyle& style, const QFont& base, const TSegmentedLine& line);
// Where the displayed characters from start on, length of them, stand as
// painted: the offset from the text's start and the width.
struct TTextSpan {
    int32_t X = 0;
    int32_t Width = 0;
};
TTextSpan TextSpanPixels(const TViewerPaintStyle& style, const QFont& base, const TPaintRowArgs& args, int32_t start,
                         int32_t length);

void PaintRow(QPainter& painter, const QRect& rect, const QFont& base, const TViewerPaintStyle& style,
              const TPaintRowArgs& args);
