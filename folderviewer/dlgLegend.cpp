/*
 * Shows a key to the listing's folder glyphs and file marks in a single reusable tool window. One
 * constant table drives everything: TLegendList measures its texts and paints one line per entry,
 * and TLegendDlg takes its fixed size from those measurements. ToggleLegend creates, shows or
 * closes the window, which the file-level pointer remembers between calls.
 */
#include "dlgLegend.h"

#include "zvGlyphs.h"
#include "zvPrefs.h"
#include "zvWindowHelpers.h"

#include <QPainter>
#include <QPointer>
#include <QPushButton>

namespace {

const QColor Red(0xFF, 0, 0);
const QColor Blue(0, 0, 0xFF);
const QColor Silver(0xC0, 0xC0, 0xC0);
const QColor Teal(0, 0x80, 0x80);

// Geometry of a file mark, from the row's left edge plus 2.
constexpr int ConnectorX = 8;
constexpr int ConnectorEndX = 18;
constexpr int MarkTextX = 29;
constexpr int FolderTextGap = 4;

// Becomes null by itself when the dialog is destroyed, for instance along with its parent, so the
// next toggle builds a new one.
QPointer<TLegendDlg> legend;

// Every second pixel of a line, as the listing's tree lines are drawn.
void DottedLine(QPainter& p, int x1, int y1, int x2, int y2) {
    // Equal x values give a vertical line; otherwise y2 is ignored. The end must not lie before
    // the start, or nothing is drawn.
    if (x1 == x2)
        for (int y = y1; y <= y2; y += 2) p.drawPoint(x1, y);
    else
        for (int x = x1; x <= x2; x += 2) p.drawPoint(x, y1);
}

QColor MarkColor(int mark, const QPalette& palette) {
    switch (mark) {
    case 2: return Red;
    case 3: return Blue;
    case 4: return Silver;
    case 5: return Teal;
    default: return palette.color(QPalette::WindowText);
    }
}

} // namespace

// A positive Glyph is a folder glyph number. A negative one is a file mark, with 10 added when
// another file row follows, so that the tree line runs on: -12 is mark 2 with a continued line, -2
// the same mark ending its branch. An empty colour means the palette's text colour.
const TLegendRow kLegendRows[kLegendRowCount] = {
    {"Unknown, will be scanned in background", 3, {}},
    {"Unknown, open to see", 1, {}},
    {"Does not contain mismatches", 6, {}},
    {"Matching file", -1, {}},
    {"Contains newer/different files", 8, {}},
    {"Newer file", -12, Red},
    {"Different file", -2, Red},
    {"Contains orphans", 10, {}},
    {"Orphan file", -3, Blue},
    {"Contains older files", 12, {}},
    {"Older file", -4, Silver},
    {"Contains newer or different files, as well as orphan files", 14, {}},
    {"Newer file", -12, Red},
    {"Orphan file", -3, Blue},
    {"Contains newer or different files, as well as older files", 16, {}},
    {"Newer file", -12, Red},
    {"Older file", -4, Silver},
    {"Contains orphan files as well as older files", 18, {}},
    {"Orphan file", -13, Blue},
    {"Older file", -4, Silver},
    {"Contains no visible items", 20, Teal},
    {"Filtered file", -5, Teal},
};

TLegendList::TLegendList(QWidget* parent) : QWidget(parent) {
    setObjectName("ListBox1");
    setAutoFillBackground(false);
}

int TLegendList::RowHeight() const {
    return FontLineHeight(font());
}

int TLegendList::ContentWidth() const {
    int widest = 0;
    for (const TLegendRow& row : kLegendRows)
        widest = std::max(widest, fontMetrics().horizontalAdvance(QString::fromUtf8(row.Text)));
    // A folder row's text starts at 2 + kGlyphSize + 4, so these 8 pixels leave 2 free at the
    // right.
    return widest + kGlyphSize + 8;
}

void TLegendList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int h = RowHeight();
    const QColor window = palette().color(QPalette::Base);
    const QColor stripe = ColorToQColor(Preferences.MainStripeColor);
    for (int i = 0; i < kLegendRowCount; ++i) {
        const TLegendRow& row = kLegendRows[i];
        const QRect r(0, i * h, width(), h);
        p.fillRect(r, Preferences.MainUseStripes && (i % 2) == 1 ? stripe : window);
        const int x = r.left() + 2, y = r.top() + 1, middle = (r.top() + r.bottom()) / 2;
        int textX;
        if (row.Glyph > 0) {
            p.drawPixmap(x, y, FolderGlyph(row.Glyph));
            textX = x + kGlyphSize + FolderTextGap;
        } else {
            const int code = -row.Glyph;
            const bool continued = code > 10;
            const int mark = continued ? code - 10 : code;
            p.setPen(palette().color(QPalette::WindowText));
            // The vertical line spans the whole row when another file follows, joining the next
            // row's line; otherwise it stops at the middle, forming a corner.
            DottedLine(p, x + ConnectorX, r.top(), x + ConnectorX, continued ? r.bottom() : middle);
            DottedLine(p, x + ConnectorX, middle, x + ConnectorEndX, middle);
            p.setPen(Qt::white);
            p.setBrush(MarkColor(mark, palette()));
            // The corner points are inclusive, giving 8 by 9 pixels. The outline adds one pixel to
            // the right and bottom of a drawn rectangle, so it is shrunk by one to cover just that
            // area.
            p.drawRect(QRect(QPoint(x + ConnectorEndX, middle - 3), QPoint(x + 25, middle + 5)).adjusted(0, 0, -1, -1));
            p.setBrush(Qt::NoBrush);
            textX = x + MarkTextX;
        }
        p.setPen(row.Color.isValid() ? row.Color : palette().color(QPalette::WindowText));
        p.drawText(QRect(textX, y, width() - textX, h - 1), Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(row.Text));
    }
}

TLegendDlg::TLegendDlg(const QFont& listingFont, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("LegendDlg");
    setWindowTitle(QDialog::tr("Legend"));
    ApplyProgramFont(this);
    List = new TLegendList(this);
    // The font has to be set before the list is measured below, since row height and content width
    // both depend on it.
    List->setFont(listingFont);
    CloseBtn = new QPushButton(QDialog::tr("Close"), this);
    CloseBtn->setObjectName("CloseBtn");
    CloseBtn->setDefault(true);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);
    // Sized so that every row shows without scrolling.
    constexpr int ButtonPanelHeight = 41;
    const int listHeight = List->RowHeight() * kLegendRowCount;
    const int width = 2 * BorderWidth + List->ContentWidth();
    List->setGeometry(BorderWidth, BorderWidth, width - 2 * BorderWidth, listHeight);
    // 8 pixels above the button, its height of 25 and 8 below make up the panel's 41.
    CloseBtn->setGeometry((width - 75) / 2, BorderWidth + listHeight + 8, 75, 25);
    setFixedSize(width, BorderWidth + listHeight + ButtonPanelHeight);
}

// A visible, unminimized legend is closed; a hidden or minimized one is brought back. Closing only
// hides the dialog, so the same object is reused and listingFont counts only when it is created.
// The dialog is returned even when just closed; OpenLegend tells whether it is showing.
TLegendDlg* ToggleLegend(const QFont& listingFont, QWidget* mainWindow) {
    if (legend && legend->isVisible() && !legend->isMinimized()) {
        legend->close();
        return legend;
    }
    if (!legend) legend = new TLegendDlg(listingFont, mainWindow);
    // Without clearing this flag, show would leave a minimized window minimized.
    legend->setWindowState(legend->windowState() & ~Qt::WindowMinimized);
    legend->show();
    legend->raise();
    return legend;
}

TLegendDlg* OpenLegend() {
    return legend && legend->isVisible() ? legend.data() : nullptr;
}
