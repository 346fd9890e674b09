/*
 * Builds a menu whose entries start programs on the selected files, and clears it after it has
 * closed. Popup copies the paths and argument vectors into the handlers, so a later SetItemNames
 * does not alter a menu already built, while Run reads folder_ at the moment of the click. root_
 * marks the menu as in use from Popup until CleanUp, and a second Popup in that time does nothing.
 */
#include "zvExplorerMenu.h"

#include "zvLog.h"
#include "zvProcess.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

TExplorerMenuController::TExplorerMenuController(QObject* owner) : QObject(owner) {}

void TExplorerMenuController::SetFolder(const std::string& folder) {
    folder_ = folder;
    // An empty folder becomes "/", "/a" becomes "/a/" and "/a/" stays, so Popup can append names
    // directly.
    if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

void TExplorerMenuController::SetItemNames(const TStringList& names) {
    names_ = names;
}

void TExplorerMenuController::Popup(QMenu* menu) {
    if (!menu || Active()) return;
    root_ = menu;
    TStringList paths;
    for (const std::string& name : names_) paths.push_back(folder_ + name);

    QAction* open = menu->addAction(QObject::tr("Open"));
    open->setObjectName("ExplorerOpen");
    connect(open, &QAction::triggered, this, [this, paths] {
        std::vector<TStringList> runs;
        for (const std::string& p : paths) runs.push_back({DocumentOpener, PathAsArgument(p)});
        Run(runs);
    });
    const std::vector<TDesktopApp> apps = DesktopAppsForFiles(paths);
    if (!apps.empty()) menu->addSeparator();
    for (const TDesktopApp& app : apps) {
        QAction* item = menu->addAction(QString::fromStdString(app.Name));
        item->setObjectName(QString::fromStdString(app.Id));
        const QString help = QString::fromStdString(app.Description).left(kMaxHelpText);
        item->setStatusTip(help);
        item->setToolTip(help.isEmpty() ? item->text() : help);
        const std::vector<TStringList> runs = DesktopAppArgumentVectors(app.CommandLine, paths);
        connect(item, &QAction::triggered, this, [this, runs] { Run(runs); });
    }
    // Thrown away after the menu loop, so a chosen command runs first.
    connect(menu, &QMenu::aboutToHide, this, [this] { QTimer::singleShot(0, this, [this] { CleanUp(); }); },
            Qt::SingleShotConnection);
}

void TExplorerMenuController::Run(const std::vector<TStringList>& runs) {
    for (const TStringList& arguments : runs) {
        // Caught per run, so a failed start is reported and the remaining runs still go ahead.
        try {
            ExecuteProcess(arguments, folder_, false, false);
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
    }
}

void TExplorerMenuController::CleanUp() {
    // The QPointer is already null if the menu was destroyed before the timer fired.
    if (root_) root_->clear();
    root_ = nullptr;
}
