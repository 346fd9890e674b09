// One row of the two-pane folder listing: the folder glyph a side shows, the
// texts of its cells and the painting of the whole row. The folder report
// uses the same glyph choice and cell texts, so the listing and the report
// agree.
#pragma once

#include "zvPrefs.h"

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>

class QFontMetrics;
class QPainter;
class QRect;
class TEntryCompare;

// Pixels of the band between the two sides; clicks in it select both.
inline constexpr int kMiddleHalfWidth = 15;
// Indent of one tree level.
inline constexpr int kTreeIndent = 16;

// The folder glyph number (1..40) of the pair's side. coloredFolders is the
// preference ColoredFolders, backgroundLoading the session's background
// folder building; asIfShown ignores that the pair is hidden (the report's
// choice).
int FolderGlyphIndex(TEntryCompare* pair, int32_t side, bool coloredFolders, bool backgroundLoading,
                     bool asIfShown = false);
// The same with the preference and the session's switch.
int FolderGlyphIndex(TEntryCompare* pair, int32_t side, bool asIfShown = false);

// Column widths by kind, index 0 unused; 0 hides a column.
using TColumnWidths = std::array<int32_t, 9>;

// The text of one cell of a side (column kind 1..8); width is the cell's
// width (the size falls back to the short form and the time to the date
// alone when they do not fit).
QString FolderCellText(TEntryCompare* pair, int32_t side, int32_t column, const TColumnWidths& widths,
                       const QFontMetrics& metrics);

struct TRowPaintColors {
    QColor Background;
    QColor LeftText;
    QColor RightText;
    QColor FolderDetail;
    QColor SelectedBackground;
};

// Paints one row: the middle band with the content glyph, then each side's
// tree lines, glyph or file box and cells. selectedSides: bit 0 left, bit 1 right.
void PaintFolderCompareRow(QPainter& painter, const QRect& row, const TRowPaintColors& colors,
                           TEntryCompare* pair, int32_t selectedSides, const TColumnWidths& widths);
