/*
 * Paints one row of a two-pane folder comparison and supplies the glyph numbers and cell texts it
 * shows. PaintFolderCompareRow splits the row into left half, middle band and right half, fills
 * the backgrounds, draws the content glyph and has PaintSide walk the visible columns of each
 * half. The folder glyph starts as a colour from GlyphBase, which weighs the pair's state bits,
 * its loading progress and the counts below it; FolderGlyphIndex then adds offsets for expanded
 * folders and file entries. Sides are numbered 1 for left and 2 for right throughout, and nothing
 * is kept here between calls.
 */
#include "zvDraw.h"

#include "entEntries.h"
#include "entLocal.h"
#include "sesCompare.h"
#include "sesDisplay.h"
#include "sesRoot.h"
#include "zvFileAPI.h"
#include "zvGlyphs.h"
#include "zvTime.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include <cinttypes>
#include <cstdio>

namespace {

// Tree-line bits of TEntryCompare::LineFlags, as the display handler keeps them.
constexpr uint8_t lfLeftMissing = 1;
constexpr uint8_t lfLeftLast = 2;
constexpr uint8_t lfRightMissing = 4;
constexpr uint8_t lfRightLast = 8;

// Cells keep this much room from their neighbours on both ends.
constexpr int kCellPadding = 2;
// The file box and the gap after it.
constexpr int kFileBoxWidth = 7, kFileBoxHeight = 8, kFileBoxAdvance = 12;
// Gap between a folder glyph and the name.
constexpr int kGlyphGap = 4;
// How far the time column may fall short of the sample text before only the date shows.
constexpr int kTimeColumnSlack = 8;

// The pair itself is tested as well as its ancestors, so one skipped folder covers everything
// beneath it.
bool SkippedByScan(TEntryCompare* pair) {
    for (TEntryCompare* p = pair; p; p = p->Parent)
        if (p->IsTFolderCompare() && static_cast<TFolderCompare*>(p)->ScanSkipped) return true;
    return false;
}

// The nearest ancestor with a real entry on side exists and is not the root.
bool AncestorHasSide(TEntryCompare* pair, int32_t side) {
    for (TFolderCompare* f = pair->Parent; f; f = f->Parent)
        if (PresentEntry(f, side)) return f->Parent != nullptr;
    return false;
}

// Picks the colour by the first rule that matches, so the order of the tests is the priority:
// hidden pairs, then the colour preference, one entry serving both sides, folders without a
// counterpart, unfinished work, and only then the difference bits. Moving a test changes the
// colour of pairs that satisfy several of them.
int GlyphBase(TEntryCompare* pair, int32_t side, bool coloredFolders, bool backgroundLoading, bool asIfShown) {
    if (pair->DisplayFiltered && !asIfShown) return fgTeal;
    if (!coloredFolders) return fgYellow;
    // Maps 1 to 2 and 2 to 1.
    const int32_t other = 3 - side;
    // Read once, so the tests below all judge the same bits even if another thread changes the
    // state meanwhile.
    const uint8_t st = pair->State.load();
    TEntry* here = PresentEntry(pair, side);
    TEntry* there = PresentEntry(pair, other);
    // The newer side counts as the different one. With csLeftNewer alone on a file pair, side 1
    // gets diffHere and turns red while side 2 gets olderHere and turns silver. When csLeftNewer
    // and csLeftOlder are both set, a side has both flags and can reach fgRedSilver.
    const bool diffHere = (st & csDifferent) || (side == 1 && (st & csLeftNewer)) || (side == 2 && (st & csLeftOlder));
    // A state of 0 with no entry opposite also counts as an orphan, so a pair without any state
    // bits can still turn blue.
    const bool orphanHere =
        (side == 1 && (st & csLeftOnly)) || (side == 2 && (st & csRightOnly)) || (st == 0 && !there);
    const bool olderHere = (side == 2 && (st & csLeftNewer)) || (side == 1 && (st & csLeftOlder));
    auto* folder = pair->IsTFolderCompare() ? static_cast<TFolderCompare*>(pair) : nullptr;
    const bool built = folder && folder->Built;
    // Work still running on the folder: its load or a comparison below it.
    const bool pending = pair->Busy.load();
    const bool filePair = pair->IsFilePair();
    const bool orphansBelow = folder && folder->GetStateCount(side == 1 ? 5 : 6) > 0;
    const bool pendingBelow = folder && folder->GetStateCount(0) > 0;
    const bool scanning = backgroundLoading && !SkippedByScan(pair);

    // Both sides hold the very same entry object, so there is nothing to tell apart. A built
    // folder stays yellow only when its own work has ended but the count of pending states below
    // it is above zero.
    if (here && here == there) {
        if (filePair || !built) return filePair ? fgDarkGrey : fgYellow;
        return pending || !pendingBelow ? fgDarkGrey : fgYellow;
    }
    // A folder without a counterpart is settled here and never reaches the state bits below. File
    // pairs fall through, because their orphan colour comes from orphanHere.
    if (!there && !filePair) {
        if (built && pending) return fgBlue;
        // An unbuilt folder is hollow only if the scan can still get to it and the nearest
        // ancestor present on the other side lies below the root; otherwise it is plain yellow.
        if (!built) return scanning && AncestorHasSide(pair, other) ? fgHollow : fgYellow;
        return orphansBelow ? fgYellow : fgBlue;
    }
    // An undecided pair must not show a final colour, so this comes before the red, blue and
    // silver rules. Orphans below a built, idle folder also keep it from being coloured by its own
    // state.
    if ((st & csPending) || (built && !pending && orphansBelow)) return scanning ? fgHollow : fgYellow;
    if (diffHere) return orphanHere ? fgRedBlue : olderHere ? fgRedSilver : fgRed;
    if (orphanHere) return olderHere ? fgBlueSilver : fgBlue;
    if (olderHere) return fgSilver;
    if (st == 0) return fgDarkGrey;
    // Reached when the state is not 0 but its bits say nothing about this side, for instance
    // csRightOnly seen from side 1.
    if ((!built && !filePair) || (built && !pending)) return backgroundLoading ? fgHollow : fgYellow;
    return fgDarkGrey;
}

// "1,234,567": grouped thousands, no decimals.
std::string GroupedNumber(int64_t value) {
    // Takes the point as separator where the comma is the decimal sign, so the two cannot be
    // confused.
    const char group = LocaleDecimalSeparator() == ',' ? '.' : ',';
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[i]);
        // A separator goes in wherever a multiple of three digits remains. For 1234567 that is
        // after the 1 (six left) and after the 4 (three left); the first test keeps one from
        // following the last digit.
        if (i + 1 < n && (n - i - 1) % 3 == 0) out.push_back(group);
    }
    return value < 0 ? "-" + out : out;
}

// The part of a name before its extension's dot; a leading dot starts no extension.
size_t ExtensionDot(const std::string& name) {
    // The last dot counts: "a.tar.gz" splits at index 5 into "a.tar" and "gz", while ".profile"
    // has no extension.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
}

int ColumnCellWidth(const TColumnWidths& widths, int32_t column) {
    // Padding is taken from both ends, and a column narrower than 4 pixels yields 0 rather than a
    // negative width.
    return std::max(0, widths[static_cast<size_t>(column)] - 2 * kCellPadding);
}

void DrawDottedLine(QPainter& p, int x1, int y1, int x2, int y2) {
    p.drawLine(x1, y1, x2, y2);
}

} // namespace

int FolderGlyphIndex(TEntryCompare* pair, int32_t side, bool coloredFolders, bool backgroundLoading,
                     bool asIfShown) {
    int number = GlyphBase(pair, side, coloredFolders, backgroundLoading, asIfShown);
    // The offsets add up, so an expanded folder whose entry on this side is a file gets both.
    if (pair->IsTFolderCompare() && static_cast<TFolderCompare*>(pair)->Expanded) number += kGlyphExpanded;
    TEntry* e = PresentEntry(pair, side);
    if (e && (e->GetKind() & ekFile)) number += kGlyphArchive;
    return number;
}

int FolderGlyphIndex(TEntryCompare* pair, int32_t side, bool asIfShown) {
    // Hollow glyphs only while the background scan still builds folders.
    return FolderGlyphIndex(pair, side, Preferences.ColoredFolders,
                            BackgroundScanning.load() && !BackgroundScanDone.load(), asIfShown);
}

QString FolderCellText(TEntryCompare* pair, int32_t side, int32_t column, const TColumnWidths& widths,
                       const QFontMetrics& metrics) {
    TEntry* e = PresentEntry(pair, side);
    if (!e) return {};
    const bool filePair = pair->IsFilePair();
    switch (column) {
    case lcName: {
        std::string name = e->GetName();
        // The extension is cut only while its own column is visible, so it never disappears from
        // the row; folder names stay whole.
        if (widths[lcExtension] > 0 && !pair->IsFolderPair()) {
            const size_t dot = ExtensionDot(name);
            if (dot != std::string::npos) name.resize(dot);
        }
        // With the attributes column hidden, the notable ones move behind the name: a hidden,
        // read-only file "notes" reads "notes  (hr)". The archive attribute is left out here.
        if (widths[lcAttributes] <= 0) {
            const uint32_t a = e->GetAttributes();
            std::string letters;
            if (a & FILE_ATTRIBUTE_SYSTEM) letters += 's';
            if (a & FILE_ATTRIBUTE_HIDDEN) letters += 'h';
            if (a & FILE_ATTRIBUTE_READONLY) letters += 'r';
            if (!letters.empty()) name += "  (" + letters + ")";
        }
        return QString::fromStdString(name);
    }
    case lcExtension: {
        if (pair->IsFolderPair()) return {};
        const std::string name = e->GetName();
        const size_t dot = ExtensionDot(name);
        return dot == std::string::npos ? QString() : QString::fromStdString(name.substr(dot + 1));
    }
    case lcStatus: {
        // One status word may carry several bits; deleted outranks checked out, which outranks
        // controlled.
        const int16_t s = e->SccStatus.load();
        if (s & SccDeletedBit) return QStringLiteral("deleted");
        if (s & SccCheckedOutBit) return QStringLiteral("checked out");
        if (s & SccControlledBit) return QStringLiteral("controlled");
        return {};
    }
    case lcVersion:
        // Shown only once the version is in the entry's cache; until then the cell stays empty.
        // The CRC cell follows the same rule.
        return filePair && e->HasCache(cfVersion) ? QString::fromStdString(e->GetVersion()) : QString();
    case lcSize: {
        const int64_t size = e->GetSize();
        if (size < 0) return {};
        // The trailing space is part of the measured text and keeps the right-aligned digits off
        // the cell's edge.
        const QString full = QString::fromStdString(GroupedNumber(size) + " ");
        if (metrics.horizontalAdvance(full) <= ColumnCellWidth(widths, lcSize)) return full;
        return QString::fromStdString(FormatByteSize(static_cast<double>(size)));
    }
    case lcCRC: {
        if (!filePair || !e->HasCache(cfCRC)) return {};
        // Eight hex digits and the terminator need 9 bytes, so the text always fits.
        char buf[12];
        std::snprintf(buf, sizeof buf, "%08" PRIx32, e->CRC.load());
        return QString::fromLatin1(buf);
    }
    case lcTime: {
        const FILETIME t = e->GetModifiedTime();
        if (IsFileTimeZero(t)) return {};
        const int sample = metrics.horizontalAdvance(QString::fromStdString(GetSampleDateTimeText()));
        // Compares the whole column width, not the padded cell. With a sample 120 pixels wide, a
        // column of 112 still shows date and time, and one of 111 only the date.
        if (widths[lcTime] < sample - kTimeColumnSlack) return QString::fromStdString(FileTimeToDateText(t));
        return QString::fromStdString(FileTimeToText(t));
    }
    case lcAttributes: {
        const uint32_t a = e->GetAttributes();
        QString s;
        if (a & FILE_ATTRIBUTE_ARCHIVE) s += 'a';
        if (a & FILE_ATTRIBUTE_SYSTEM) s += 's';
        if (a & FILE_ATTRIBUTE_HIDDEN) s += 'h';
        if (a & FILE_ATTRIBUTE_READONLY) s += 'r';
        return s;
    }
    default: return {};
    }
}

namespace {

void PaintSide(QPainter& p, const QRect& sideRect, int32_t side, const QColor& text, const QColor& folderColor,
               TEntryCompare* pair, const TColumnWidths& widths) {
    const QFontMetrics metrics = p.fontMetrics();
    const int midY = sideRect.top() + sideRect.height() / 2;
    const int depth = pair->GetDepth();
    const bool hasEntry = PresentEntry(pair, side) != nullptr;

    p.save();
    p.setClipRect(sideRect);
    int x = sideRect.left();
    for (int32_t column = 1; column <= ListColumnCount; ++column) {
        const int width = widths[static_cast<size_t>(column)];
        if (width <= 0) continue;
        QRect cell(x, sideRect.top(), width, sideRect.height());
        // Advances by the full width before the cell is trimmed, so clipping or padding one cell
        // does not shift the next column.
        x += width;
        cell = cell.intersected(sideRect).adjusted(kCellPadding, 0, -kCellPadding, 0);
        if (cell.width() <= 0) continue;
        if (column == lcName) {
            int nameLeft = cell.left() + depth * kTreeIndent;
            if (depth > 0) {
                const uint8_t missingBit = side == 1 ? lfLeftMissing : lfRightMissing;
                const uint8_t lastBit = side == 1 ? lfLeftLast : lfRightLast;
                QPen pen(QApplication::palette().color(QPalette::WindowText));
                pen.setStyle(Qt::DotLine);
                p.setPen(pen);
                // The line runs half an indent left of the name. At depth 2 in a cell starting at
                // 2, the name begins at 34, this line is at 26 and the parent's at 10, which is
                // where the parent's own row draws its connector.
                const int connector = nameLeft - kTreeIndent / 2;
                // A row missing on this side gets only the vertical line passing through, with no
                // branch, so the siblings above and below stay joined.
                if (pair->LineFlags & missingBit) {
                    DrawDottedLine(p, connector, sideRect.top(), connector, sideRect.bottom());
                } else {
                    // The last sibling ends its vertical line at the branch, as nothing follows
                    // it.
                    const int bottom = (pair->LineFlags & lastBit) ? midY : sideRect.bottom();
                    DrawDottedLine(p, connector, sideRect.top(), connector, bottom);
                    DrawDottedLine(p, connector, midY, nameLeft + 2, midY);
                }
                int ax = connector - kTreeIndent;
                // Walks outwards one indent per ancestor, stopping before the root. An ancestor
                // that is the last of its siblings leaves its column blank.
                for (TFolderCompare* a = pair->Parent; a && a->Parent && a->GetDepth() > 0; a = a->Parent) {
                    if (!(a->LineFlags & lastBit)) DrawDottedLine(p, ax, sideRect.top(), ax, sideRect.bottom());
                    ax -= kTreeIndent;
                }
            }
            // The tree lines are already drawn at this point; a side without an entry has no
            // glyph, name or further cells.
            if (!hasEntry) break;
            if (pair->IsFolderPair()) {
                const QPixmap& glyph = FolderGlyph(FolderGlyphIndex(pair, side));
                p.drawPixmap(nameLeft, sideRect.top() + (sideRect.height() - glyph.height()) / 2, glyph);
                nameLeft += glyph.width() + kGlyphGap;
            } else {
                const QRect box(nameLeft, sideRect.top() + (sideRect.height() - kFileBoxHeight) / 2, kFileBoxWidth,
                                kFileBoxHeight);
                p.fillRect(box, text);
                p.setPen(Qt::white);
                // Qt's one-pixel outline extends past the rectangle's width and height by one, so
                // it is shrunk to stay on the filled box.
                p.drawRect(box.adjusted(0, 0, -1, -1));
                nameLeft += kFileBoxAdvance;
            }
            cell.setLeft(nameLeft);
            p.setPen(text);
            // Deep nesting can push the name's start beyond the cell's right edge, leaving no room
            // for text.
            if (cell.width() > 0)
                DrawEllipsizedText(p, cell, FolderCellText(pair, side, column, widths, metrics), false);
            // The pen stays set for the columns after the name, so a folder's details use their
            // own colour.
            if (pair->IsFolderPair()) p.setPen(folderColor);
            continue;
        }
        DrawEllipsizedText(p, cell, FolderCellText(pair, side, column, widths, metrics), column == lcSize);
    }
    p.restore();
}

} // namespace

void PaintFolderCompareRow(QPainter& painter, const QRect& row, const TRowPaintColors& colors,
                           TEntryCompare* pair, int32_t selectedSides, const TColumnWidths& widths) {
    // QRect::right() is the last pixel inside, hence the + 1. A row from 0 to 799 has its middle
    // at 400: the left half is 0 to 384, the band 385 to 414 and the right half 415 to 799.
    const int mid = (row.left() + row.right() + 1) / 2;
    const QRect left(row.left(), row.top(), mid - kMiddleHalfWidth - row.left(), row.height());
    const QRect centre(mid - kMiddleHalfWidth, row.top(), 2 * kMiddleHalfWidth, row.height());
    const QRect right(mid + kMiddleHalfWidth, row.top(), row.right() + 1 - (mid + kMiddleHalfWidth), row.height());
    painter.fillRect(left, (selectedSides & 1) ? colors.SelectedBackground : colors.Background);
    // The band is highlighted only when both sides are selected.
    painter.fillRect(centre, selectedSides == 3 ? colors.SelectedBackground : colors.Background);
    painter.fillRect(right, (selectedSides & 2) ? colors.SelectedBackground : colors.Background);
    // A null pair leaves an empty row with its background and selection painted.
    if (!pair) return;

    int glyph = -1;
    switch (pair->Content.load()) {
    case crComparing: glyph = 0; break;
    case crSame: glyph = 1; break;
    case crSimilar: glyph = 2; break;
    case crDifferent: glyph = 3; break;
    default: break;
    }
    if (glyph >= 0) {
        const QPixmap& pix = CompareGlyph(glyph);
        painter.drawPixmap(centre.left() + (centre.width() - pix.width()) / 2,
                           centre.top() + (centre.height() - pix.height()) / 2, pix);
    }
    painter.setPen(QApplication::palette().color(QPalette::Dark));
    painter.drawLine(centre.left(), row.top(), centre.left(), row.bottom());
    painter.drawLine(centre.right(), row.top(), centre.right(), row.bottom());

    PaintSide(painter, left, 1, colors.LeftText, colors.FolderDetail, pair, widths);
    PaintSide(painter, right, 2, colors.RightText, colors.FolderDetail, pair, widths);
}
