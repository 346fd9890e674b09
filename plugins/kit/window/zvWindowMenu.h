// A viewer's Window menu: the host's tiling and window commands and, each
// time it opens, the host's viewer windows to choose from. The host that
// keeps no window list gets no Window menu.
#pragma once

#include <QObject>

#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class TViewerForm;

// Whether the host keeps a list of its viewer windows.
bool HostListsWindows();

class TViewerWindowMenu final : public QObject {
public:
    // The captions of the tiling and window commands, as each viewer's form has them.
    struct TCaptions {
        const char *TileHorizontally, *TileVertically, *Cascade, *NextWindow, *PreviousWindow;
    };
    TViewerWindowMenu(TViewerForm* form, QMenuBar* bar, const TCaptions& captions);
    QMenu* Menu;
    // Up to nine windows of the host's list, the form's own checked, and
    // "More Windows..." past them.
    void Fill();
    // Shown only while the host keeps a window list; true when shown.
    bool UpdateVisibility();

private:
    TViewerForm* form_;
    std::vector<QAction*> items_;
    QAction* more_ = nullptr;
};
