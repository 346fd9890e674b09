// The shared pictures of the folder listing and its reports: the folder
// glyphs (numbered 1..40: a base colour, +1 open, +20 archive) and the four
// content-result glyphs of the middle band. Drawn once, on first use; the
// pixmaps on the main thread of a running Qt application.
#pragma once

#include <QImage>
#include <QPixmap>

inline constexpr int kGlyphSize = 16;
inline constexpr int kFolderGlyphCount = 40;
inline constexpr int kCompareGlyphCount = 4;

// Glyph bases; +1 open, +20 archive.
enum TFolderGlyphBase : int {
    fgYellow = 1,
    fgHollow = 3,
    fgDarkGrey = 5,
    fgRed = 7,
    fgBlue = 9,
    fgSilver = 11,
    fgRedBlue = 13,
    fgRedSilver = 15,
    fgBlueSilver = 17,
    fgTeal = 19
};
inline constexpr int kGlyphExpanded = 1;
inline constexpr int kGlyphArchive = 20;

// number 1..40; a null pixmap outside.
const QPixmap& FolderGlyph(int number);
// The same picture as an image: usable on any thread and without a display
// (the reports draw and write it there).
const QImage& FolderGlyphImage(int number);
// index 0 comparing, 1 same, 2 similar, 3 different; a null pixmap outside.
const QPixmap& CompareGlyph(int index);

// The text window's status pictures: two busy frames that take turns while
// a pair is aligned, and the end of an alignment that was cancelled.
enum TStatusGlyph : int { sgBusy1 = 0, sgBusy2 = 1, sgTerminated = 2 };
inline constexpr int kStatusGlyphCount = 3;
// a null pixmap outside.
const QPixmap& StatusGlyph(int index);
