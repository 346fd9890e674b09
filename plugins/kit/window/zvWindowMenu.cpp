/*
 * Builds a viewer's Window menu over the entries of the host's record. The fixed commands go
 * through hostCall, which runs them inside the form's Guarded and passes the form as the window
 * handle. The window items are made anew by Fill each time the menu is about to show.
 */
#include "zvWindowMenu.h"

#include "zvPluginViewer.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <cstdlib>

bool HostListsWindows() {
    const TViewerInfoRec& host = TViewerForm::Host();
    if (!host.GetWindowList) return false;
    // The list is fetched only to see whether there is one, and the caller has to free it.
    ZVWindow* list = host.GetWindowList();
    if (!list) return false;
    std::free(list);
    return true;
}

TViewerWindowMenu::TViewerWindowMenu(TViewerForm* form, QMenuBar* bar, const TCaptions& captions)
    : QObject(form), form_(form) {
    Menu = bar->addMenu("&Window");
    auto hostCall = [form](auto call) {
        return [form, call] { form->Guarded([form, call] { call(TViewerForm::Host(), static_cast<QWidget*>(form)); }); };
    };
    Menu->addAction(captions.TileHorizontally, form, hostCall([](const TViewerInfoRec& h, QWidget* w) {
        // One host entry serves three commands, told apart by the number; NextWindow below works
        // the same way.
        if (h.TileWindows) h.TileWindows(w, 1);
    }));
    Menu->addAction(captions.TileVertically, form, hostCall([](const TViewerInfoRec& h, QWidget* w) {
        if (h.TileWindows) h.TileWindows(w, 2);
    }));
    Menu->addAction(captions.Cascade, form, hostCall([](const TViewerInfoRec& h, QWidget* w) {
        if (h.TileWindows) h.TileWindows(w, 3);
    }));
    Menu->addAction(captions.NextWindow, QKeySequence("Ctrl+Tab"), form, hostCall([](const TViewerInfoRec& h, QWidget* w) {
        if (h.NextWindow) h.NextWindow(w, 1);
    }));
    Menu->addAction(captions.PreviousWindow, QKeySequence("Ctrl+Shift+Tab"), form,
                    hostCall([](const TViewerInfoRec& h, QWidget* w) {
                        if (h.NextWindow) h.NextWindow(w, 2);
                    }));
    Menu->addSeparator();
    more_ = Menu->addAction("&More Windows...", form, hostCall([](const TViewerInfoRec& h, QWidget* w) {
        if (h.MoreWindows) h.MoreWindows(w);
    }));
    connect(Menu, &QMenu::aboutToShow, this, [this] { form_->Guarded([this] { Fill(); }); });
}

bool TViewerWindowMenu::UpdateVisibility() {
    const bool lists = HostListsWindows();
    Menu->menuAction()->setVisible(lists);
    return lists;
}

void TViewerWindowMenu::Fill() {
    // Deleting an action also takes it out of the menu. This comes before the early return, so a
    // host without a list leaves no stale windows behind.
    for (QAction* a : items_)
        delete a;
    items_.clear();
    more_->setVisible(false);
    const TViewerInfoRec& host = TViewerForm::Host();
    ZVWindow* list = host.GetWindowList ? host.GetWindowList() : nullptr;
    if (!list) return;
    std::vector<QWidget*> windows;
    // A null handle ends the host's list. Its handles are only compared with the known widgets,
    // and a widget is used only after a match.
    const QWidgetList known = QApplication::topLevelWidgets();
    // Only handles of this process's windows can be named and raised.
    for (ZVWindow* w = list; *w; ++w)
        for (QWidget* widget : known)
            if (widget == *w) windows.push_back(widget);
    std::free(list);
    for (QWidget* w : windows) {
        // The items are numbered with one digit as their access key, so 9 is the last.
        if (items_.size() == 9) break;
        QString title = w->windowTitle();
        // A doubled ampersand shows as one, so a title "a&b" gets no access key of its own.
        title.replace("&", "&&");
        QAction* item = new QAction(QString("&%1 %2").arg(items_.size() + 1).arg(title), Menu);
        item->setCheckable(true);
        item->setChecked(w == form_);
        // The window may be gone by the time its item is chosen; the pointer is then null.
        const QPointer<QWidget> target(w);
        connect(item, &QAction::triggered, this, [this, target] {
            if (!target || target == form_) return;
            if (target->isMinimized()) target->showNormal();
            target->raise();
            target->activateWindow();
        });
        Menu->insertAction(more_, item);
        items_.push_back(item);
    }
    more_->setVisible(items_.size() == 9);
}
