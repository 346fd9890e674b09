// The window system under the viewer manager: viewer windows are Qt
// top-level widgets; tiling and raising use the available area of the
// screen (under Wayland they are requests the compositor may refuse).
#pragma once

#include "viewBase.h"

#include <QRect>

class QWidget;

class TQtViewerWindowSystem final : public IViewerWindowSystem {
public:
    void Restore(TViewerWindow window) override;
    void Activate(TViewerWindow window) override;
    void Tile(const std::vector<TViewerWindow>& windows, int32_t mode) override;
};

// Where tile mode 1..3 puts window index of count within area.
QRect ViewerTileRect(const QRect& area, int32_t mode, int index, int count);

inline QWidget* ViewerWidget(TViewerWindow window) {
    return static_cast<QWidget*>(window);
}
