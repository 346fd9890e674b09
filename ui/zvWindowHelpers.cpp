/*
 * Serves the program's windows and dialogs with shared chores: fonts, placement, shortened texts,
 * cursors, event hooks and file dialog set-up. A placement travels as comma-separated text, which
 * is read field by field, checked against the screens, moved if needed and applied to the form.
 * Later moves of dialogs and centred windows end in the same clamp to the screen's free area. The
 * program font, the cursor count and the hook dispatcher are plain globals without locks, so the
 * code belongs on the main thread. Cursor pushes and pops, like hook additions and removals, are
 * meant to come in pairs.
 */
#include "zvWindowHelpers.h"

#include "twFileFilters.h"
#include "zvUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

// ---- Fonts

namespace {

// Null until SetProgramFont first runs, and again after FreeProgramFont. A later SetProgramFont
// assigns into the same object, so a pointer from ProgramFont outlives a font change but not
// FreeProgramFont.
QFont* programFont = nullptr;

// The smallest readable size of the old bitmap dialog font.
constexpr int kMinIconFontPoints = 8;

// The whole text must be one decimal number. from_chars refuses a plus sign, so one is skipped by
// hand: "+12" gives 12, while "" and "12px" fail. The latter has already stored 12 in value, so
// callers must test the result before using it.
bool ToInt(const std::string& text, int32_t& value) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+') ++b;
    auto [end, ec] = std::from_chars(b, e, value);
    return ec == std::errc() && end == e && b != e;
}

// A font set in pixels reports no point size, so it is converted: 16 pixels at 96 dots per inch
// give 16 * 72 / 96 = 12 points. That branch returns at least 1, because Qt refuses a point size
// of zero or less.
int PointSizeOf(const QFont& font) {
    if (font.pointSize() > 0) return font.pointSize();
    if (font.pointSizeF() > 0) return qRound(font.pointSizeF());
    // A pixel-sized font: points at the screen's resolution.
    int dpi = 96;
    if (QScreen* s = QGuiApplication::primaryScreen()) dpi = qRound(s->logicalDotsPerInchY());
    return std::max(1, qRound(font.pixelSize() * 72.0 / dpi));
}

// An empty name or a size outside 1 to kMaxFontPoints leaves the font's own value in place. Bold
// and italic have no such "unset" state and are switched on or off by each call.
void ApplySpec(const TFontSpec& spec, QFont& font) {
    if (!spec.Name.empty()) font.setFamily(QString::fromStdString(spec.Name));
    if (spec.Size >= 1 && spec.Size <= kMaxFontPoints) font.setPointSize(spec.Size);
    font.setBold(spec.Style & fsBold);
    font.setItalic(spec.Style & fsItalic);
}

} // namespace

const QFont* ProgramFont() {
    return programFont;
}

void SetProgramFont(const QFont& font) {
    if (programFont)
        *programFont = font;
    else
        programFont = new QFont(font);
}

void FreeProgramFont() {
    delete programFont;
    programFont = nullptr;
}

// Without a program font the form keeps the font it has.
void ApplyProgramFont(QWidget* form) {
    if (form && programFont) form->setFont(*programFont);
}

void AssignIconFont(QFont& font) {
    font = QApplication::font("QAbstractItemView");
    if (font.family() == QLatin1String("MS Sans Serif") && PointSizeOf(font) < kMinIconFontPoints)
        font.setPointSize(kMinIconFontPoints);
}

// The icon font keeps the family used by item views but takes its size from the general font. Any
// value other than Icon, None included, gives the general font.
QFont SystemFont(TSystemFont which) {
    QFont gui = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (which != TSystemFont::Icon) return gui;
    QFont icon;
    AssignIconFont(icon);
    icon.setPointSize(PointSizeOf(gui));
    return icon;
}

// A spec that names a system font has its own name, size and style ignored. Otherwise the general
// font is the base, so whatever ApplySpec skips falls back to it.
QFont FontSpecToQFont(const TFontSpec& spec) {
    if (spec.System != TSystemFont::None) return SystemFont(spec.System);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    ApplySpec(spec, font);
    return font;
}

// A QFont holds neither colour nor character set, so the caller supplies both and they pass
// through unchanged.
TFontSpec QFontToFontSpec(const QFont& font, TColor color, uint8_t charset) {
    TFontSpec spec;
    spec.Name = font.family().toStdString();
    spec.Size = PointSizeOf(font);
    spec.Style = (font.bold() ? fsBold : 0) | (font.italic() ? fsItalic : 0);
    spec.Color = color;
    spec.Charset = charset;
    return spec;
}

QColor FontSpecColor(const TFontSpec& spec) {
    // 0x00BBGGRR; a system colour stands for the palette's text colour.
    if (spec.Color & clSystemColor) return QApplication::palette().color(QPalette::WindowText);
    return ColorToQColor(spec.Color);
}

// Red is in the low byte: 0x00336699 gives red 0x99, green 0x66 and blue 0x33. The top byte is
// ignored.
QColor ColorToQColor(TColor color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// The reverse of ColorToQColor. Alpha has no place in the result and is dropped.
TColor QColorToColor(const QColor& color) {
    return TColor(color.red() | (color.green() << 8) | (color.blue() << 16));
}

// For a system colour the low byte is an index that picks a palette role, and an index not listed
// here gets the window text colour. The palette is read at each call, so a caller that stores the
// result must ask again after a theme change.
QColor ColorFromTColor(TColor color) {
    if ((color & clSystemColor) == clSystemColor) {
        const QPalette pal = QApplication::palette();
        switch (color & 0xFF) {
        case 5: return pal.color(QPalette::Base);
        case 8: return pal.color(QPalette::Text);
        case 15: return pal.color(QPalette::Button);
        case 16: return pal.color(QPalette::Dark);
        case 13: return pal.color(QPalette::Highlight);
        case 14: return pal.color(QPalette::HighlightedText);
        default: return pal.color(QPalette::WindowText);
        }
    }
    return ColorToQColor(color);
}

std::string FontToText(const QFont& font, TColor color, uint8_t charset) {
    return FontSpecToText(QFontToFontSpec(font, color, charset));
}

void TextToFont(const std::string& text, QFont& font) {
    // The spec starts out as the font's present state, so whatever the parser leaves alone is
    // written back as it was.
    TFontSpec spec = QFontToFontSpec(font);
    TextToFontSpec(text, spec);
    ApplySpec(spec, font);
}

// Adds a quarter of the em, rounds up to an even number and adds 2: 12 gives 15, then 16, then 18.
// The sign is dropped, so -12 gives 18 too.
int LineHeightForEmPixels(int emPixels) {
    int h = std::abs(emPixels);
    int s = h + h / 4;
    if (s % 2) ++s;
    return s + 2;
}

int FontLineHeight(const QFont& font) {
    // QFontInfo describes the font really used on screen, and has a pixel size even when the
    // request was made in points.
    return LineHeightForEmPixels(QFontInfo(font).pixelSize());
}

// ---- Placement

std::string GetDelimitedField(int n, const std::string& text, char delimiter) {
    // Fields count from 1, and a field past the end reads as empty, just like one that is present
    // but blank.
    if (n < 1) return std::string();
    size_t start = 0;
    for (int i = 1; i < n; ++i) {
        size_t p = text.find(delimiter, start);
        if (p == std::string::npos) return std::string();
        start = p + 1;
    }
    // For "a,b,c" and n = 2, start is 2 and the next comma is at 3, which leaves "b". In the last
    // field find returns npos, and substr cuts the huge length at the end of the text.
    return text.substr(start, text.find(delimiter, start) - start);
}

namespace {

// A missing, blank or malformed field gives def, so a shortened text still yields a full set of
// values.
int32_t FieldOr(const std::string& text, int n, int32_t def) {
    int32_t value = 0;
    return ToInt(GetDelimitedField(n, text, ','), value) ? value : def;
}

int PixelsPerInch(const QWidget* form) {
    return form->logicalDpiY();
}

int CaptionHeight(const QWidget* form) {
    return form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form);
}

// Stored rectangles have right and bottom one past the last pixel.
QRect FromPlacement(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // The two-point QRect includes both corners, hence the - 1: a stored left of 100 and right of
    // 500 make a width of 400.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Widened to 64 bits before multiplying, so a large area cannot overflow an int.
int64_t OverlapArea(const QRect& a, const QRect& b) {
    QRect i = a.intersected(b);
    return i.isEmpty() ? 0 : int64_t(i.width()) * i.height();
}

// Left squared, since the callers' comparison needs the order of distances and not their size.
int64_t DistanceSquared(const QPoint& a, const QPoint& b) {
    int64_t dx = a.x() - b.x(), dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

} // namespace

// Writes left, top, right, bottom, show state, flags and dots per inch, in the order
// RestoreFormPlacement reads them. Right and bottom come from the width and height, because
// QRect's own right() is one less: a form 400 wide at 100 stores 500.
std::string FormPlacementToText(const QWidget* form) {
    Qt::WindowStates state = form->windowState();
    // For a maximized or minimized window this is the rectangle it returns to, not the one it
    // fills now. It can be empty, and then the current geometry stands in.
    QRect r = form->isWindow() ? form->normalGeometry() : form->geometry();
    if (r.isEmpty()) r = form->geometry();
    int32_t show = swShowNormal;
    int32_t flags = 0;
    // Tested first, because a window minimized while maximized has both states set. The flag then
    // records that it was maximized.
    if (state & Qt::WindowMinimized) {
        show = swShowMinimized;
        if (state & Qt::WindowMaximized) flags = wpfRestoreToMaximized;
    } else if (state & Qt::WindowMaximized) {
        show = swShowMaximized;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d,%d,%d", r.left(), r.top(), r.left() + r.width(),
                  r.top() + r.height(), show, flags, PixelsPerInch(form));
    return buf;
}

// One screen must meet every condition by itself; parts spread over two screens do not add up. The
// top edge may lie a little above the screen: with a caption height of 30 and a screen top of 0, a
// top of -22 passes and -23 fails.
bool PlacementIsOnScreens(const QRect& rect, const QList<QRect>& screens, int captionHeight) {
    const int left = rect.left(), top = rect.top();
    const int right = rect.left() + rect.width(), bottom = rect.top() + rect.height();
    for (const QRect& s : screens) {
        if (left < s.left() + s.width() - kPlacementMargin && right > s.left() + kPlacementMargin &&
            top >= s.top() - captionHeight + 8 && top < s.top() + s.height() - kPlacementMargin &&
            bottom > s.top() + kPlacementMargin)
            return true;
    }
    return false;
}

// Chooses the screen with the largest overlap, and among equals the one whose centre is nearest,
// which also settles the case of no overlap at all. The rectangle is shrunk to that area if
// larger, then shifted just far enough to lie inside. One 800 wide at left 1800, on an area 1920
// wide from 0, moves to left 1120. Without screens it comes back unchanged.
QRect MoveRectOntoScreens(const QRect& rect, const QList<QRect>& screenAreas) {
    if (screenAreas.isEmpty()) return rect;
    const QRect* best = &screenAreas.front();
    // Starting below zero lets the first screen win even with no overlap.
    int64_t bestOverlap = -1, bestDistance = INT64_MAX;
    for (const QRect& s : screenAreas) {
        int64_t overlap = OverlapArea(rect, s);
        int64_t distance = DistanceSquared(rect.center(), s.center());
        if (overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance)) {
            best = &s;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    QRect r(rect.topLeft(),
            QSize(std::min(rect.width(), best->width()), std::min(rect.height(), best->height())));
    // The size was limited first, so the upper bound cannot fall below the lower one, which
    // std::clamp requires.
    r.moveLeft(std::clamp(r.left(), best->left(), best->left() + best->width() - r.width()));
    r.moveTop(std::clamp(r.top(), best->top(), best->top() + best->height() - r.height()));
    return r;
}

QList<QRect> ScreenGeometries() {
    QList<QRect> list;
    for (QScreen* s : QGuiApplication::screens())
        list.append(s->geometry());
    return list;
}

// Leaves out space reserved for panels and docks, unlike ScreenGeometries. Windows are moved into
// these areas, while a stored placement is first tested against the full screens.
QList<QRect> ScreenAvailableAreas() {
    QList<QRect> list;
    for (QScreen* s : QGuiApplication::screens())
        list.append(s->availableGeometry());
    return list;
}

// Applies a text from FormPlacementToText. One stored at another resolution is ignored completely,
// since its pixels would mean a different size; without a seventh field it counts as
// kDefaultPixelsPerInch. Missing edges come from the form's present rectangle. A positive centre
// is the x position to centre the form on.
void RestoreFormPlacement(QWidget* form, const std::string& text, int centre) {
    if (!form) return;
    if (FieldOr(text, 7, kDefaultPixelsPerInch) != PixelsPerInch(form)) return;

    const QRect now = form->isWindow() ? form->normalGeometry() : form->geometry();
    const QRect base = now.isEmpty() ? form->geometry() : now;
    const int32_t left = FieldOr(text, 1, base.left());
    const int32_t top = FieldOr(text, 2, base.top());
    const int32_t right = FieldOr(text, 3, base.left() + base.width());
    const int32_t bottom = FieldOr(text, 4, base.top() + base.height());
    const int32_t show = FieldOr(text, 5, 0);

    // Kept because the next step may clear the state, and a placement stored as minimized puts it
    // back below.
    const Qt::WindowStates before = form->windowState();
    // The normal rectangle can only be set while the window is normal.
    if (before & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        form->setWindowState(Qt::WindowNoState);

    // A zero or negative height would leave no window to see; such a text is damaged.
    if (left < right && top < bottom) {
        QRect r = FromPlacement(left, top, right, bottom);
        if (!PlacementIsOnScreens(r, ScreenGeometries(), CaptionHeight(form)))
            r = MoveRectOntoScreens(r, ScreenAvailableAreas());
        // With centre 700 and a width of 400 the left edge becomes 500. A form too wide for its
        // centre stops at 1.
        if (centre > 0) r.moveLeft(std::max(1, centre - r.width() / 2));
        form->setGeometry(r);
        // Needed even after the checks above: they looked at the client area, while this counts
        // the frame around it, and centring may have moved the form since.
        KeepWindowOnScreen(form);
    }

    // The state is set last, once the normal rectangle is in place for the window to return to. A
    // placement stored as minimized does not minimize the form; it gets back the state it had on
    // entry.
    if (show == swShowMaximized)
        form->setWindowState(Qt::WindowMaximized);
    else if (show == swShowMinimized || show == swMinimize)
        form->setWindowState(before);
    else
        form->setWindowState(Qt::WindowNoState);
    if (show != swShowMinimized && show != swMinimize) form->update();
}

// Child widgets are left alone, because their positions are relative to a parent and not to the
// screen.
void KeepWindowOnScreen(QWidget* window) {
    if (!window || !window->isWindow()) return;
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QRect placed = MoveRectOntoScreens(frame, ScreenAvailableAreas());
    if (placed == frame) return;
    // The frame's borders and caption stay around the client area.
    const QMargins borders(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    // setGeometry positions the client area, so the borders come off first. A frame placed at 0,0
    // with a left border of 4 and a caption of 30 puts the client area at 4,30.
    window->setGeometry(placed.marginsRemoved(borders));
}

// Centres over the owner's top-level window while the owner is visible. Otherwise it uses the free
// area of the owner's screen, or of the window's own screen without an owner, with the primary
// screen as the last resort.
void CentreWindow(QWidget* window, const QWidget* owner) {
    if (!window || !window->isWindow()) return;
    QRect area;
    if (owner && owner->isVisible()) {
        area = owner->window()->frameGeometry();
    } else {
        const QScreen* screen = owner ? owner->screen() : window->screen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) area = screen->availableGeometry();
    }
    // Still the default, invalid rectangle when no screen was found; the window then stays where
    // it is.
    if (!area.isValid()) return;
    // A window's position is that of its frame.
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
    // An owner near a screen edge can put the centred window partly outside.
    KeepWindowOnScreen(window);
}

namespace {

// Keeps each dialog on the screen once it is laid out for showing.
class TDialogPlacement : public QObject {
public:
    using QObject::QObject;

protected:
    // Watches without consuming: false lets the show event reach the dialog. The dialog is also
    // the timer's context object, so the queued call is dropped if the dialog is destroyed first.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* w = qobject_cast<QWidget*>(watched);
            // Once the dialog has taken its place (over its owner) and its size.
            if (w && w->isWindow() && (w->windowType() == Qt::Dialog || w->windowType() == Qt::Sheet))
                QTimer::singleShot(0, w, [w] { KeepWindowOnScreen(w); });
        }
        return false;
    }
};

} // namespace

// Needs the application object; called before one exists, it does nothing and can be called again
// later. Once installed, further calls have no effect, and the application owns the filter.
void InstallDialogPlacement() {
    static TDialogPlacement* placement = nullptr;
    QCoreApplication* app = QCoreApplication::instance();
    if (placement || !app) return;
    placement = new TDialogPlacement(app);
    app->installEventFilter(placement);
}

// ---- Texts to a width

namespace {

const QString kEllipsis = QStringLiteral("...");

// Characters of text that fit width, not splitting a surrogate pair.
int CharactersThatFit(const QString& text, const QFontMetrics& metrics, int width) {
    // Binary search for the longest prefix that fits. Every length up to lo is taken to fit and
    // every length above hi not to; a negative width ends at 0.
    int lo = 0, hi = text.size();
    while (lo < hi) {
        // Rounded up so that mid is greater than lo. Rounded down, lo = 4 and hi = 5 would give
        // mid = 4 again and again when 4 fits.
        int mid = (lo + hi + 1) / 2;
        if (metrics.horizontalAdvance(text.left(mid)) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo > 0 && lo < text.size() && text.at(lo - 1).isHighSurrogate()) --lo;
    return lo;
}

struct TFtpUrlParts {
    QString User, Password, Host, Path;
    int Port = 21;
};

// ftp://[user[:password]@]host[:port][/path]
bool SplitFtpUrl(const QString& url, TFtpUrlParts& parts) {
    static const QRegularExpression re(
        QStringLiteral("^ftp://(?:([^:@/]*)(?::([^@/]*))?@)?([^:/]+)(?::(\\d{1,5}))?(?:/(.*))?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QRegularExpressionMatch m = re.match(url);
    if (!m.hasMatch()) return false;
    parts.User = m.captured(1);
    parts.Password = m.captured(2);
    parts.Host = m.captured(3);
    parts.Port = m.captured(4).isEmpty() ? 21 : m.captured(4).toInt();
    parts.Path = m.captured(5);
    return true;
}

// The password is left out of the text, as are the user "anonymous" and port 21. The slash after
// the host is written even when the path is empty.
QString BuildFtpDisplay(const TFtpUrlParts& p) {
    QString s = QStringLiteral("ftp://");
    if (!p.User.isEmpty() && p.User != QLatin1String("anonymous")) s += p.User + '@';
    s += p.Host;
    if (p.Port != 21) s += ':' + QString::number(p.Port);
    return s + '/' + p.Path;
}

bool Fits(const QString& s, const QFontMetrics& m, int width) {
    return m.horizontalAdvance(s) <= width;
}

// Drops leading folders of path (after prefix) one at a time, marking the cut with "...".
QString DropLeadingFolders(const QString& prefix, const QString& path, const QFontMetrics& m, int width) {
    // With "/usr/share/doc/a.txt" the first round drops the empty part and "usr", giving
    // ".../share/doc/a.txt"; the next give ".../doc/a.txt" and ".../a.txt". The name is set aside
    // first and is not shortened, so the last result may still be wider than asked.
    QStringList parts = path.split('/');
    QString name = parts.takeLast();
    QString dropped = prefix + path;
    while (!Fits(dropped, m, width) && !parts.isEmpty()) {
        while (!parts.isEmpty() && parts.front().isEmpty() && parts.size() > 1)
            parts.removeFirst(); // keep a leading "/" from counting as a folder
        parts.removeFirst();
        QString rest = parts.join('/');
        dropped = prefix + kEllipsis + '/' + (rest.isEmpty() ? QString() : rest + '/') + name;
    }
    return dropped;
}

} // namespace

QString EllipsizeText(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    // Room for the dots is taken off first. If width is less than the dots need, no characters fit
    // and the dots alone come back, wider than asked.
    int n = CharactersThatFit(text, metrics, width - metrics.horizontalAdvance(kEllipsis));
    return text.left(n) + kEllipsis;
}

void DrawEllipsizedText(QPainter& painter, const QRect& rect, const QString& text, bool rightAligned) {
    // Measured with the painter's current font, so the caller must set the font before the call.
    QString shown = EllipsizeText(text, painter.fontMetrics(), rect.width());
    int flags = Qt::AlignVCenter | Qt::TextSingleLine | (rightAligned ? Qt::AlignRight : Qt::AlignLeft);
    painter.drawText(rect, flags, shown);
}

// An FTP address gives up its user, then its port, then its host, and last its leading folders,
// stopping as soon as the text fits. A plain path loses leading folders at once. A name without a
// slash is returned whole even when it is too wide.
QString ShortenPathToWidth(const QString& path, const QFontMetrics& metrics, int width) {
    TFtpUrlParts url;
    if (SplitFtpUrl(path, url)) {
        QString s = BuildFtpDisplay(url);
        if (!Fits(s, metrics, width)) {
            url.User.clear();
            s = BuildFtpDisplay(url);
        }
        if (!Fits(s, metrics, width)) {
            url.Port = 21;
            s = BuildFtpDisplay(url);
        }
        if (!Fits(s, metrics, width)) {
            url.Host = kEllipsis;
            s = BuildFtpDisplay(url);
        }
        if (!Fits(s, metrics, width) && url.Path.contains('/'))
            s = DropLeadingFolders(BuildFtpDisplay({QString(), QString(), url.Host, QString(), 21}), url.Path,
                                   metrics, width);
        return s;
    }
    if (Fits(path, metrics, width) || !path.contains('/')) return path;
    return DropLeadingFolders(QString(), path, metrics, width);
}

// ---- Separator items

void DrawSeparatorListItem(QPainter& painter, const QRect& rect, const QString& text, bool selected,
                           const QPalette& palette, bool comboEditField) {
    // Paired with the restore at the end, so the pen set here does not leak into the caller's next
    // drawing.
    painter.save();
    painter.fillRect(rect, palette.color(selected ? QPalette::Highlight : QPalette::Base));
    const QColor fg = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    painter.setPen(fg);
    painter.drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    // A single space as text marks a separator. In a row 20 high starting at 0, the lines run at 9
    // and 11. A combo's edit field shows the plain background instead.
    if (!comboEditField && text == QLatin1String(" ")) {
        int mid = rect.top() + rect.height() / 2;
        painter.drawLine(rect.left(), mid - 1, rect.right(), mid - 1);
        painter.drawLine(rect.left(), mid + 1, rect.right(), mid + 1);
    }
    painter.restore();
}

// The base class is not called, so an item's icon, check box and focus frame are not drawn.
void TSeparatorItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    DrawSeparatorListItem(*painter, option.rect, index.data(Qt::DisplayRole).toString(),
                          option.state & QStyle::State_Selected, option.palette, false);
}

// ---- Cursor stack

namespace {
// Counts the overrides made by PushCursor, to tell them from those set directly through Qt.
int pushedCursors = 0;
// Override cursors that PopCursor clears when its own stack is empty.
constexpr int kMaxStrayOverrides = 64;
} // namespace

void PushCursor(const QCursor& cursor) {
    QGuiApplication::setOverrideCursor(cursor);
    ++pushedCursors;
}

// Undoes one push while any is outstanding. With none left, it clears the overrides that other
// code set directly, and the bound keeps that loop finite.
void PopCursor() {
    if (pushedCursors > 0) {
        --pushedCursors;
        QGuiApplication::restoreOverrideCursor();
        return;
    }
    for (int i = 0; i < kMaxStrayOverrides && QGuiApplication::overrideCursor(); ++i)
        QGuiApplication::restoreOverrideCursor();
}

// ---- Default button

bool SnapToDefaultButton = false;

// The setting is read at the call, not when the queued step runs.
void SnapCursorToDefaultButton(QWidget* form) {
    if (!SnapToDefaultButton || !form) return;
    // Queued, so the form has its final geometry when the pointer moves.
    QPointer<QWidget> target(form);
    QTimer::singleShot(0, form, [target] {
        if (target) MoveCursorToDefaultButton(target);
    });
}

// Searches the children depth first and stops at the first push button marked as default. The true
// result travels up through the recursion, so the outer levels stop searching as well.
bool MoveCursorToDefaultButton(QWidget* control) {
    if (!control) return false;
    for (QObject* child : control->children()) {
        QWidget* w = qobject_cast<QWidget*>(child);
        if (!w) continue;
        if (auto* button = qobject_cast<QPushButton*>(w); button && button->isDefault()) {
            QCursor::setPos(button->mapToGlobal(button->rect().center()));
            return true;
        }
        if (MoveCursorToDefaultButton(w)) return true;
    }
    return false;
}

// ---- Application-wide event hooks

namespace {

// Function and data together identify a hook, so one function may be registered several times with
// different data.
struct THookEntry {
    TAppMessageHook hook;
    void* data;
    bool operator==(const THookEntry&) const = default;
};

class THookDispatcher : public QObject {
public:
    std::vector<THookEntry> hooks;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        // A hook may add or remove hooks while it runs.
        std::vector<THookEntry> now = hooks;
        bool handled = false;
        // Hooks run in the order they were added, and the first to set handled keeps the event
        // from the later hooks and from the receiver. Removing the last hook deletes this
        // dispatcher, so the loop must use the local copy and touch no member. A hook removed
        // during the round still receives the current event.
        for (const THookEntry& h : now) {
            h.hook(receiver, event, handled, h.data);
            if (handled) return true;
        }
        return false;
    }
};

THookDispatcher* hookDispatcher = nullptr;

} // namespace

// The first hook must be added after the application object exists, because the event filter is
// installed at that moment. The same pair added twice runs twice per event.
void AddAppMessageHook(TAppMessageHook hook, void* data) {
    if (!hook) return;
    if (!hookDispatcher) {
        hookDispatcher = new THookDispatcher;
        if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(hookDispatcher);
    }
    hookDispatcher->hooks.push_back({hook, data});
}

// Takes out one matching entry, so a pair added twice needs two removals. When the list is empty
// the filter goes too, and events no longer pass through it.
void RemoveAppMessageHook(TAppMessageHook hook, void* data) {
    if (!hookDispatcher) return;
    auto& list = hookDispatcher->hooks;
    auto it = std::find(list.begin(), list.end(), THookEntry{hook, data});
    if (it != list.end()) list.erase(it);
    if (list.empty()) {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(hookDispatcher);
        delete hookDispatcher;
        hookDispatcher = nullptr;
    }
}

int AppMessageHookCount() {
    return hookDispatcher ? static_cast<int>(hookDispatcher->hooks.size()) : 0;
}

// ---- Controls

namespace {

// The field takes the button colour while disabled. All three colour groups get the same
// background, so it does not change when the window gains or loses focus.
void SetEnabledLook(QWidget* control, bool on) {
    control->setEnabled(on);
    QPalette pal = control->palette();
    const QPalette app = QApplication::palette(control);
    QColor bg = app.color(on ? QPalette::Base : QPalette::Button);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(g, QPalette::Base, bg);
    control->setPalette(pal);
}

// The masks of a "description (mask mask)" filter, or the whole text when it has no parentheses.
std::string FilterMasks(const QString& filter) {
    static const QRegularExpression re(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    QRegularExpressionMatch m = re.match(filter);
    QString masks = m.hasMatch() ? m.captured(1) : filter;
    // "Sources (*.cpp *.h)" becomes "*.cpp;*.h". The pattern is tied to the end of the text, so
    // earlier parentheses in the description are not taken for masks.
    return masks.split(QRegularExpression(QStringLiteral("[\\s;]+")), Qt::SkipEmptyParts)
        .join(';')
        .toStdString();
}

} // namespace

void SetEditEnabled(QWidget* edit, bool on) {
    if (edit) SetEnabledLook(edit, on);
}

void SetComboEnabled(QComboBox* combo, bool on) {
    if (combo) SetEnabledLook(combo, on);
}

// Counts from 1 and tries the filters in order, so a catch-all placed first hides the ones after
// it. An empty name, an empty list or no match gives 1.
int FilterIndexForFile(const QStringList& nameFilters, const std::string& fileName) {
    if (fileName.empty()) return 1;
    const std::string name = ExtractNameAfterSeparator(fileName);
    for (int i = 0; i < nameFilters.size(); ++i) {
        TtwMaskSet masks(FilterMasks(nameFilters.at(i)));
        if (masks.Matches(name)) return i + 1;
    }
    return 1;
}

void SelectDialogFilterIndex(QFileDialog* dialog) {
    if (!dialog) return;
    const QStringList filters = dialog->nameFilters();
    // An empty list would still give index 1, and at(0) below would be out of range.
    if (filters.isEmpty()) return;
    const QStringList files = dialog->selectedFiles();
    std::string file = files.isEmpty() ? std::string() : files.front().toStdString();
    // A folder is not a file name to choose a filter by.
    if (!file.empty() && file.back() == '/') file.clear();
    dialog->selectNameFilter(filters.at(FilterIndexForFile(filters, file) - 1));
}

// Looks up the detail view by its object name and the file model by its type, and does nothing if
// either is not found. The fitting runs once soon after the call and again after each folder is
// loaded.
void FitFileDialogColumns(QFileDialog* dialog) {
    auto* view = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
    auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
    if (!view || !model) return;
    const QPointer<QFileDialog> guard(dialog);
    // The queued calls may come after the dialog is gone. The view is held as a bare pointer
    // because it is found inside the dialog, so testing the guard covers both.
    const auto fit = [guard, view] {
        if (!guard) return;
        // The name keeps its width; the columns after it take what their texts need.
        view->doItemsLayout();
        int needed = 0;
        for (int column = 0; column < view->header()->count(); ++column) {
            if (view->isColumnHidden(column)) continue;
            if (column > 0) view->resizeColumnToContents(column);
            needed += view->columnWidth(column);
        }
        // Columns needing 700 in a viewport of 560 lack 140. If the screen has just 70 to spare,
        // the dialog grows by 70.
        const int missing = needed - view->viewport()->width();
        if (missing <= 0 || !guard->isVisible()) return;
        const QScreen* screen = guard->screen();
        // Without a known screen there is no limit, and the dialog grows by all that is missing.
        const int room = screen ? screen->availableGeometry().width() - guard->frameGeometry().width() : missing;
        if (room <= 0) return;
        guard->resize(guard->width() + std::min(missing, room), guard->height());
        // Grown past the screen's right edge, it steps left to stay whole.
        if (screen) {
            // right() is the last pixel inside the area, hence the - 1. With x = 1500, a frame 500
            // wide and a right of 1919, the excess is 80, so the dialog moves to 1420.
            const int over = guard->x() + guard->frameGeometry().width() - screen->availableGeometry().right() - 1;
            if (over > 0) guard->move(guard->x() - over, guard->y());
        }
    };
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [fit] {
        // The rows of the listing are laid out once the event loop has turned.
        QTimer::singleShot(0, fit);
    });
    // Covers a folder that was loaded before the connection above was made.
    QTimer::singleShot(0, view, fit);
}
