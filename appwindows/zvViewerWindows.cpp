#include "zvViewerWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
// Each cascaded window sits this far right of and below the one before,
// enough to leave its caption visible.
constexpr int CascadeStep = 28;
// Cascaded windows take this share of the area in each direction.
constexpr int CascadePercent = 75;
} // namespace

QRect ViewerTileRect(const QRect& area, int32_t mode, int index, int count) {
    if (count <= 0) return area;
    switch (mode) {
    case 1: { // horizontal tiles: full width, one above the other
        const int h = area.height() / count;
        return QRect(area.left(), area.top() + index * h, area.width(), h);
    }
    case 2: { // vertical tiles: full height, side by side
        const int w = area.width() / count;
        return QRect(area.left() + index * w, area.top(), w, area.height());
    }
    default: {
        const int w = area.width() * CascadePercent / 100, h = area.height() * CascadePercent / 100;
        // Start again at the corner once the next window would leave the area.
        const int fits = std::max(1, std::min((area.width() - w) / CascadeStep, (area.height() - h) / CascadeStep) + 1);
        const int k = index % fits;
        return QRect(area.left() + k * CascadeStep, area.top() + k * CascadeStep, w, h);
    }
    }
}

void TQtViewerWindowSystem::Restore(TViewerWindow window) {
    QWidget* w = ViewerWidget(window);
    if (!w) return;
    if (w->isMinimized() || w->isMaximized()) w->showNormal();
    w->raise();
}

void TQtViewerWindowSystem::Activate(TViewerWindow window) {
    QWidget* w = ViewerWidget(window);
    if (!w) return;
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
}

void TQtViewerWindowSystem::Tile(const std::vector<TViewerWindow>& windows, int32_t mode) {
    if (windows.empty()) return;
    QScreen* screen = ViewerWidget(windows.front())->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const int count = static_cast<int>(windows.size());
    for (int i = 0; i < count; ++i) ViewerWidget(windows[i])->setGeometry(ViewerTileRect(area, mode, i, count));
}
