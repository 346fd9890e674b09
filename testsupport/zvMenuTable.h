// Checking a window's menus, toolbars and pop-ups against a table written from
// what the user was promised: every item there, in its place, with its caption,
// its shortcut and its hint, and none without a handler behind it.
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QToolBar>
#include <QWidgetAction>

#include <initializer_list>
#include <string>
#include <vector>

namespace menutable {

// One entry of a table. A caption of "-" is a separator; a row made by RunTime()
// stands for the items a window builds while it runs (none or any number).
struct TRow {
    std::string Caption;
    std::string Keys; // portable text: "Ctrl+Shift+Tab", "F5", "Esc"
    std::string Hint; // toolbars: the button's hint; empty: not looked at
    bool Hidden = false;
    bool Submenu = false;
    bool Any = false;
    std::vector<TRow> Items;

    TRow hidden() const {
        TRow r = *this;
        r.Hidden = true;
        return r;
    }
};

inline TRow Item(std::string caption, std::string keys = {}) {
    TRow r;
    r.Caption = std::move(caption);
    r.Keys = std::move(keys);
    return r;
}
inline TRow Sep() {
    return Item("-");
}
inline TRow Sub(std::string caption, std::vector<TRow> items) {
    TRow r = Item(std::move(caption));
    r.Submenu = true;
    r.Items = std::move(items);
    return r;
}
inline TRow RunTime() {
    TRow r;
    r.Any = true;
    return r;
}
// A toolbar button: its caption and, where it differs, its hint.
inline TRow Button(std::string caption, std::string hint = {}) {
    TRow r = Item(caption);
    r.Hint = hint.empty() ? caption : std::move(hint);
    return r;
}

struct TOptions {
    // Some tables leave the separators to the implementer: skip them then.
    bool Separators = true;
    // Some tables name the items without their mnemonics: compare without them.
    bool Mnemonics = true;
};

inline std::string WithoutMnemonics(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// What a button or an item shows as its caption; a widget on a toolbar by its
// label text, or its object name in brackets.
inline std::string CaptionOf(const QAction* action, bool toolbar) {
    if (action->isSeparator()) return "-";
    if (auto* holder = qobject_cast<const QWidgetAction*>(action)) {
        QWidget* w = holder->defaultWidget();
        if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
        return "[" + (w ? w->objectName().toStdString() : std::string()) + "]";
    }
    return (toolbar ? action->iconText() : action->text()).toStdString();
}

inline std::string KeysOf(const QAction* action) {
    return action->shortcut().toString(QKeySequence::PortableText).toStdString();
}

// The menu's items as a user opening it sees them: whatever the window builds
// when the menu opens is built first.
inline void Open(QMenu* menu) {
    if (!menu) return;
    emit menu->aboutToShow();
    for (QAction* a : menu->actions())
        if (a->menu()) Open(a->menu());
}

namespace detail {

inline bool Same(const std::string& shown, const TRow& row, const TOptions& options) {
    return options.Mnemonics ? shown == row.Caption : WithoutMnemonics(shown) == WithoutMnemonics(row.Caption);
}

inline void Compare(const QList<QAction*>& actions, const std::vector<TRow>& rows, const std::string& where,
                    const TOptions& options, bool toolbar, std::vector<std::string>& faults) {
    std::vector<QAction*> items;
    for (QAction* a : actions)
        if (options.Separators || !a->isSeparator()) items.push_back(a);
    size_t at = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const TRow& row = rows[r];
        if (row.Any) {
            // Built while running: up to the item of the next row.
            const TRow* next = r + 1 < rows.size() ? &rows[r + 1] : nullptr;
            while (at < items.size() && (!next || !Same(CaptionOf(items[at], toolbar), *next, options)))
                ++at;
            continue;
        }
        if (row.Caption == "-" && !options.Separators) continue;
        const std::string place = where + " > " + (row.Caption == "-" ? "separator #" + std::to_string(r) : row.Caption);
        if (at >= items.size()) {
            faults.push_back(place + ": missing");
            continue;
        }
        QAction* a = items[at];
        const std::string shown = CaptionOf(a, toolbar);
        if (!Same(shown, row, options)) {
            // An item out of place, or one the table does not have.
            size_t later = at + 1;
            while (later < items.size() && !Same(CaptionOf(items[later], toolbar), row, options))
                ++later;
            if (later == items.size()) {
                faults.push_back(place + ": missing (found \"" + shown + "\" there)");
                continue;
            }
            for (size_t k = at; k < later; ++k)
                faults.push_back(where + " > \"" + CaptionOf(items[k], toolbar) + "\": not in the table here");
            at = later;
            a = items[at];
        }
        ++at;
        if (row.Caption == "-") {
            if (a->isVisible() == row.Hidden)
                faults.push_back(place + (row.Hidden ? ": shown, should be hidden" : ": hidden, should be shown"));
            continue;
        }
        // A button runs its command; the shortcut belongs to the menu's item.
        if (!toolbar && KeysOf(a) != row.Keys)
            faults.push_back(place + ": shortcut \"" + KeysOf(a) + "\", should be \"" + row.Keys + "\"");
        if (a->isVisible() == row.Hidden)
            faults.push_back(place + (row.Hidden ? ": shown, should be hidden" : ": hidden, should be shown"));
        if (toolbar && !row.Hint.empty() && a->toolTip().toStdString() != row.Hint)
            faults.push_back(place + ": hint \"" + a->toolTip().toStdString() + "\", should be \"" + row.Hint + "\"");
        if (row.Submenu != (a->menu() != nullptr) && !toolbar)
            faults.push_back(place + (row.Submenu ? ": not a submenu" : ": a submenu, should be an item"));
        if (row.Submenu && a->menu())
            Compare(a->menu()->actions(), row.Items, place, options, false, faults);
    }
    for (; at < items.size(); ++at)
        faults.push_back(where + " > \"" + CaptionOf(items[at], toolbar) + "\": not in the table");
}

// Reaches QObject's protected connection test the one way the language allows.
struct TConnections : QObject {
    static bool Connected(const QObject* object, const QMetaMethod& signal) {
        bool (QObject::*test)(const QMetaMethod&) const = &TConnections::isSignalConnected;
        return (object->*test)(signal);
    }
};

} // namespace detail

// The differences between the menu and the table, one line each; none when they agree.
inline std::vector<std::string> Compare(QMenu* menu, const std::vector<TRow>& rows, const TOptions& options = {}) {
    std::vector<std::string> faults;
    Open(menu);
    detail::Compare(menu->actions(), rows, WithoutMnemonics(menu->title().toStdString()), options, false, faults);
    return faults;
}

// The menu bar: one Sub row per menu.
inline std::vector<std::string> Compare(QMenuBar* bar, const std::vector<TRow>& rows, const TOptions& options = {}) {
    std::vector<std::string> faults;
    for (QAction* top : bar->actions())
        Open(top->menu());
    detail::Compare(bar->actions(), rows, "menu bar", options, false, faults);
    return faults;
}

// The menu bar's items in order across its menus, where a table gives the
// items but leaves their grouping into menus to the implementer.
inline std::vector<std::string> CompareAcross(QMenuBar* bar, const std::vector<TRow>& rows,
                                              const TOptions& options = {}) {
    std::vector<std::string> faults;
    QList<QAction*> items;
    for (QAction* top : bar->actions())
        if (QMenu* menu = top->menu()) {
            Open(menu);
            items += menu->actions();
        }
    detail::Compare(items, rows, "menu bar", options, false, faults);
    return faults;
}

inline std::vector<std::string> Compare(QToolBar* bar, const std::vector<TRow>& rows, const TOptions& options = {}) {
    std::vector<std::string> faults;
    detail::Compare(bar->actions(), rows, "toolbar " + bar->windowTitle().toStdString(), options, true, faults);
    return faults;
}

// Whether choosing the item runs anything: its own signals, its group's or the
// signal of a menu that holds it.
inline bool HasHandler(const QAction* action) {
    using detail::TConnections;
    if (action->menu() || qobject_cast<const QWidgetAction*>(action)) return true;
    if (TConnections::Connected(action, QMetaMethod::fromSignal(&QAction::triggered)) ||
        TConnections::Connected(action, QMetaMethod::fromSignal(&QAction::toggled)))
        return true;
    if (const QActionGroup* group = action->actionGroup();
        group && TConnections::Connected(group, QMetaMethod::fromSignal(&QActionGroup::triggered)))
        return true;
    for (const QObject* holder : action->associatedObjects())
        if (auto* menu = qobject_cast<const QMenu*>(holder);
            menu && TConnections::Connected(menu, QMetaMethod::fromSignal(&QMenu::triggered)))
            return true;
    return false;
}

// Every item of every menu, pop-up and toolbar of the window that runs nothing,
// named by where it stands.
inline std::vector<std::string> WithoutHandler(QWidget* window) {
    std::vector<std::string> faults;
    const auto check = [&faults](const QList<QAction*>& actions, const std::string& where) {
        for (QAction* a : actions)
            if (!a->isSeparator() && !HasHandler(a))
                faults.push_back(where + " > " + WithoutMnemonics(a->text().toStdString()));
    };
    for (QMenu* menu : window->findChildren<QMenu*>()) {
        Open(menu);
        check(menu->actions(), WithoutMnemonics(menu->title().toStdString()));
    }
    for (QToolBar* bar : window->findChildren<QToolBar*>())
        check(bar->actions(), "toolbar " + bar->windowTitle().toStdString());
    return faults;
}

// Whether the item would be enabled when shown: Qt disables every hidden item,
// while the rule that enables it still holds for its shortcut and for the day
// the user shows it.
inline bool EnabledWhenShown(QAction* action) {
    if (action->isVisible()) return action->isEnabled();
    action->setVisible(true);
    const bool enabled = action->isEnabled();
    action->setVisible(false);
    return enabled;
}

// The item at a path of captions from the menu bar ("&Edit", "Cu&t"), or null.
inline QAction* Find(QMenuBar* bar, std::initializer_list<std::string> path) {
    QList<QAction*> actions = bar->actions();
    QAction* found = nullptr;
    for (const std::string& caption : path) {
        found = nullptr;
        for (QAction* a : actions)
            if (a->text().toStdString() == caption) found = a;
        if (!found) return nullptr;
        if (found->menu()) {
            Open(found->menu());
            actions = found->menu()->actions();
        }
    }
    return found;
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

} // namespace menutable
