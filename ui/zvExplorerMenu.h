// The desktop's menu for selected files, built into a submenu of the
// program's menus: "Open" with the desktop's document opener, then the
// applications its database registers for the files' types. Each command
// starts a program from an argument vector. One menu exists at a time; it
// is thrown away once the menu has closed and its command has run.
#pragma once

#include "zvDesktopApps.h"

#include <QObject>
#include <QPointer>

#include <string>

class QAction;
class QMenu;

class TExplorerMenuController : public QObject {
public:
    explicit TExplorerMenuController(QObject* owner);

    // The folder (a trailing "/" is added) and the item names relative to
    // it, set before each Popup.
    void SetFolder(const std::string& folder);
    void SetItemNames(const TStringList& names);
    // Fills menu when no desktop menu is active.
    void Popup(QMenu* menu);
    bool Active() const { return !root_.isNull(); }
    // Help texts are cut to this many characters.
    static constexpr int kMaxHelpText = 260;

private:
    void Run(const std::vector<TStringList>& runs);
    void CleanUp();

    std::string folder_;
    TStringList names_;
    QPointer<QMenu> root_;
};
