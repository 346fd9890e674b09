/*
 * Connects the report engine to the listing's folder glyphs by setting two hooks, one choosing a
 * pair's glyph number and one delivering its pixels.
 */
#include "zvReportGlyphs.h"

#include "rptDirComp.h"
#include "rptOutput.h"
#include "zvDraw.h"
#include "zvGlyphs.h"

void InstallReportGlyphs() {
    FolderGlyphChooser = [](TEntryCompare* pair, int32_t side) { return FolderGlyphIndex(pair, side, true); };
    FolderGlyphPixels = [](uint8_t glyph) {
        // One uint32_t per pixel in this format lets whole rows be copied below.
        const QImage image = FolderGlyphImage(glyph).convertToFormat(QImage::Format_ARGB32);
        TGlyphPixels pixels;
        // A null image yields a default TGlyphPixels.
        if (image.isNull()) return pixels;
        pixels.Width = image.width();
        pixels.Height = image.height();
        pixels.Argb.reserve(static_cast<size_t>(pixels.Width) * static_cast<size_t>(pixels.Height));
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
            pixels.Argb.insert(pixels.Argb.end(), row, row + image.width());
        }
        return pixels;
    };
}
