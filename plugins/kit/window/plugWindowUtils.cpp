/*
 * Converts fonts between the kit's description and Qt, saves and restores window placement, paints
 * the two side headers and filters dropped files. A placement is saved by writing GetViewerPos's
 * text under the section's settings key, and restored by reading that text back and passing it to
 * SetViewerPos. The functions keep no state of their own.
 */
#include "plugWindowUtils.h"

#include "zvPluginBase.h"

#include <QApplication>
#include <QMimeData>
#include <QUrl>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace {

int PixelsPerInch(const QWidget& w) {
    return w.logicalDpiX();
}

// The second colour is drawn last and so owns the bottom-left and top-right corners, which both
// pairs of lines share. Dark before light looks sunken; equal colours give a plain frame.
void FrameCell(QPainter& p, const QRect& cell, const QColor& topLeft, const QColor& bottomRight) {
    p.setPen(topLeft);
    p.drawLine(cell.topLeft(), cell.topRight());
    p.drawLine(cell.topLeft(), cell.bottomLeft());
    p.setPen(bottomRight);
    p.drawLine(cell.bottomLeft(), cell.bottomRight());
    p.drawLine(cell.topRight(), cell.bottomRight());
}

} // namespace

QFont DescToFont(const TFontDesc& desc) {
    QFont font(QString::fromStdString(desc.Name));
    // A size of zero or less keeps the application's default size.
    if (desc.Size > 0) font.setPointSize(desc.Size);
    font.setBold(desc.Bold);
    font.setItalic(desc.Italic);
    return font;
}

TFontDesc FontToDesc(const QFont& font, uint32_t color) {
    TFontDesc d;
    d.Name = font.family().toStdString();
    // Qt reports -1 points for a font sized in pixels; 8 stands in for it.
    d.Size = font.pointSize() > 0 ? font.pointSize() : 8;
    d.Bold = font.bold();
    d.Italic = font.italic();
    d.Color = color;
    return d;
}

std::string GetViewerPos(const QWidget& form) {
    // A maximised window reports the place it would return to, so that place is what gets saved.
    const QRect r = form.normalGeometry().isValid() ? form.normalGeometry() : form.geometry();
    TViewerPlacement p;
    p.Left = r.left();
    p.Top = r.top();
    // Right and bottom are exclusive, unlike QRect::right(): left 100 and width 800 give 900, not
    // 899. SetViewerPos relies on this when it subtracts to get the size back.
    p.Right = r.left() + r.width();
    p.Bottom = r.top() + r.height();
    // 3 is maximised, 2 minimised and 1 normal; SetViewerPos tests for the same 3.
    p.ShowCommand = form.isMaximized() ? 3 : form.isMinimized() ? 2 : 1;
    p.PixelsPerInch = PixelsPerInch(form);
    return FormatViewerPos(p);
}

void SetViewerPos(QWidget& form, const std::string& text, int centre) {
    const QRect g = form.geometry();
    const TViewerPlacement current{g.left(), g.top(), g.left() + g.width(), g.top() + g.height(),
                                   1,        0,       PixelsPerInch(form)};
    TViewerPlacement p;
    // A text the parser refuses leaves the window where it is.
    if (!ParseViewerPos(text, PixelsPerInch(form), current, centre, p)) return;
    form.setGeometry(p.Left, p.Top, p.Right - p.Left, std::max(1, p.Bottom - p.Top));
    // A minimised state is not restored.
    if (p.ShowCommand == 3)
        form.setWindowState(Qt::WindowMaximized);
    else
        form.setWindowState(Qt::WindowNoState);
}

void RestoreViewerWindow(const TSettingsServicesRec* services, const std::string& section, QWidget& form) {
    std::string text;
    {
        // The inner block ends the key's life before the window is moved. A section without the
        // value leaves the window alone.
        TPluginSettingsKey key(services, section);
        if (!key.ValueExists("ViewerPos")) return;
        text = key.ReadString("ViewerPos");
    }
    SetViewerPos(form, text, -1);
}

void SaveViewerWindow(const TSettingsServicesRec* services, const std::string& section, const QWidget& form) {
    if (form.isMinimized()) return;
    TPluginSettingsKey key(services, section);
    key.WriteString("ViewerPos", GetViewerPos(form));
}

void DrawSideHeaders(QPainter& p, const QRect& client, int leftOffset, int width, int focusedSide,
                     const std::string& left, const std::string& right) {
    const QRect box = client.adjusted(0, 2, 0, -2);
    // With leftOffset 60 and width 400 the middle is 262: the left cell ends at 260 and the right
    // one starts at 264, leaving three pixels free between them.
    const int middle = leftOffset + width / 2 + 2;
    const QRect cells[2] = {QRect(QPoint(box.left(), box.top()), QPoint(middle - 2, box.bottom())),
                            QRect(QPoint(middle + 2, box.top()), QPoint(box.right(), box.bottom()))};
    const std::string* texts[2] = {&left, &right};
    const QPalette& pal = QApplication::palette();
    for (int side = 0; side < 2; ++side) {
        const QRect& cell = cells[side];
        const bool focused = focusedSide == side + 1;
        p.fillRect(cell, focused ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button));
        if (focused)
            FrameCell(p, cell, pal.color(QPalette::ButtonText), pal.color(QPalette::ButtonText));
        else
            FrameCell(p, cell, pal.color(QPalette::Dark), pal.color(QPalette::Light));
        p.setPen(focused ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText));
        // The width is held at zero or more, since a very narrow window can make a cell smaller
        // than its six pixel margin.
        const QString name = p.fontMetrics().elidedText(QString::fromStdString(*texts[side]), Qt::ElideMiddle,
                                                        std::max(0, cell.width() - 6));
        p.drawText(cell.adjusted(6, 1, 0, 0), int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine),
                   name);
    }
}

std::vector<std::string> DroppedFiles(const QMimeData& mime, size_t most) {
    std::vector<std::string> files;
    for (const QUrl& url : mime.urls())
        if (url.isLocalFile() && files.size() < most) files.push_back(url.toLocalFile().toStdString());
    return files;
}
