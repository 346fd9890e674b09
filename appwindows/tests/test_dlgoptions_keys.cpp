// The Keyboard page over a window's real menu bar: keys pressed on a row,
// refusals, and the shortcuts stored through the menu customisation.
#include "options_fixture.h"

#include "TWLisTab.h"
#include "zvLayouts.h"
#include "zvTestDialogs.h"

#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include <memory>

namespace {

// Drives the Keyboard page of the options dialog by sending key presses to its command list, then
// checks the row texts, the collision labels and the shortcuts on the window's actions.
// OpenWithMenu ties the dialog to the window's menu bar, Press picks a row and sends the key, and
// applying runs the OnApplied hook, which saves under this key. The window's constructor loads
// from the same key, so building a second window shows what was stored.
const char* const kWindowKey = "\\TestWindow";

// A window with two menus; both have a "Refresh" command.
struct TMenuWindow : QMainWindow {
    // The defaults are collected after every command is added and before the stored customisation
    // is loaded. Loading first would record the user's own shortcuts as the defaults.
    TMenuWindow() {
        menuBar()->setObjectName(kMainMenuBarName);
        QMenu* session = menuBar()->addMenu("&Session");
        Open = Add(session, "OpenSession1", "&Open...", QKeySequence("Ctrl+O"));
        Refresh1 = Add(session, "RefreshSession1", "Refresh", {});
        QMenu* view = menuBar()->addMenu("&View");
        Refresh2 = Add(view, "RefreshView1", "Refresh", {});
        Untagged = view->addAction("Untagged");
        defaults = CollectMenuDefaults(this);
        LoadMenuCustomization(this, defaults, kWindowKey);
    }
    // The tag property makes an action a row on the page. "Untagged" skips this method and so gets
    // no row.
    QAction* Add(QMenu* menu, const char* name, const char* caption, const QKeySequence& keys) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        a->setProperty(kTagProperty, 1);
        a->setShortcut(keys);
        return a;
    }
    // The menus own these actions, so the pointers die with the window and must be read again
    // through a new one.
    QAction* Open;
    QAction* Refresh1;
    QAction* Refresh2;
    QAction* Untagged;
    TMenuCustomization defaults;
};

class OptionsKeys : public OptionsFixture {
protected:
    void SetUp() override {
        OptionsFixture::SetUp();
        window = std::make_unique<TMenuWindow>();
    }
    // The dialog goes first because it was built on the window, holds its menu bar and has a hook
    // that reads the window.
    void TearDown() override {
        dlg.reset();
        window.reset();
        OptionsFixture::TearDown();
    }
    // The menu bar and caption are set before the dialog is shown. In the caption, the part before
    // the bar names the tree entry and the part after it is the page heading.
    TOptionsDlg& OpenWithMenu() {
        dlg = std::make_unique<TOptionsDlg>(window.get());
        dlg->MenuBar = window->menuBar();
        dlg->ShortcutsCaption = "Keyboard|Test Keyboard Shortcuts";
        // The hook captures the fixture and not the window, so it saves whichever window is
        // current when it runs.
        dlg->OnApplied = [this](TOptionsDlg*) { SaveMenuCustomization(window.get(), window->defaults, kWindowKey); };
        dlg->show();
        QApplication::processEvents();
        dlg->ShowPage(dlg->PageIndex("tsShortcutsPage"));
        return *dlg;
    }
    // Keys act on the selected row, so the row is selected before the key is sent to the inner
    // list box.
    void Press(int row, Qt::Key key, Qt::KeyboardModifiers mods) {
        dlg->CommandList->SetItemIndex(row);
        dlg->CommandList->ListBox()->setFocus();
        QTest::keyClick(dlg->CommandList->ListBox(), key, mods);
    }
    std::unique_ptr<TMenuWindow> window;
};

TEST_F(OptionsKeys, RowsAreTheTaggedCommandsWithTheirShortcuts) {
    TOptionsDlg& d = OpenWithMenu();
    EXPECT_EQ(d.Heading->text(), "Test Keyboard Shortcuts");
    EXPECT_EQ(d.OptionsTree->topLevelItem(d.OptionsTree->topLevelItemCount() - 1)->text(0), "Keyboard");
    ASSERT_EQ(d.CommandList->Items().Count(), 3);
    // The row drops the "&" and the dots of "&Open...", then adds a tab and the shortcut.
    EXPECT_EQ(d.CommandList->GetDisplayText(0), "Open\tCtrl+O");
    EXPECT_EQ(d.CommandList->GetDisplayText(1), "Refresh");
    EXPECT_EQ(d.CommandList->GetDisplayText(2), "Refresh");
}

TEST_F(OptionsKeys, CtrlShiftKIsStoredAndIsTheShortcutAfterARestart) {
    OpenWithMenu();
    Press(0, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dlg->CommandList->GetDisplayText(0), "Open\tCtrl+Shift+K");
    EXPECT_TRUE(dlg->ApplyBtn->isEnabled());
    Ok();
    EXPECT_EQ(window->Open->shortcut(), QKeySequence("Ctrl+Shift+K"));
    // A new window reads it back from the store.
    Restart();
    window = std::make_unique<TMenuWindow>();
    EXPECT_EQ(window->Open->shortcut(), QKeySequence("Ctrl+Shift+K"));
    // Delete removes it.
    OpenWithMenu();
    Press(0, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(dlg->CommandList->GetDisplayText(0), "Open");
    Ok();
    Restart();
    window = std::make_unique<TMenuWindow>();
    // A removed shortcut has to be stored as such. Otherwise the new window would fall back to its
    // built-in Ctrl+O.
    EXPECT_TRUE(window->Open->shortcut().isEmpty());
}

TEST_F(OptionsKeys, TheAltKeyOfATopLevelMenuAndATakenKeyAreRefused) {
    TOptionsDlg& d = OpenWithMenu();
    // Alt+S is taken because the "&" in "&Session" makes S that menu's Alt key.
    Press(1, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(d.CollisionLabel1->isVisible());
    EXPECT_EQ(d.CollisionLabel1->text(), "Alt+S is currently assigned to:");
    EXPECT_EQ(d.CollisionLabel2->text(), "Session");
    EXPECT_EQ(d.RowShortcut(1), 0);
    // A refused key is not a change, so Apply stays disabled.
    EXPECT_FALSE(d.ApplyBtn->isEnabled());
    Press(2, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(d.CollisionLabel1->text(), "Ctrl+O is currently assigned to:");
    EXPECT_EQ(d.CollisionLabel2->text(), "Open");
    EXPECT_EQ(d.RowShortcut(2), 0);
    // A click on a row hides the labels; a key of no kind is left alone.
    QTest::mouseClick(d.CommandList->ListBox()->viewport(), Qt::LeftButton, {},
                      d.CommandList->ListBox()->visualItemRect(d.CommandList->ListBox()->item(0)).center());
    EXPECT_FALSE(d.CollisionLabel1->isVisible());
    Press(2, Qt::Key_X, Qt::NoModifier);
    EXPECT_EQ(d.RowShortcut(2), 0);
    Press(2, Qt::Key_F4, Qt::AltModifier); // Alt+F4 alone forms no key
    EXPECT_EQ(d.RowShortcut(2), 0);
    EXPECT_FALSE(d.CollisionLabel1->isVisible());
    EXPECT_TRUE(d.isVisible());
}

TEST_F(OptionsKeys, CtrlEnterIsAssignedAndDoesNotPressTheButtons) {
    TOptionsDlg& d = OpenWithMenu();
    // This leaves an unapplied change pending, so that a Ctrl+Return reaching the OK or Apply
    // button would show up as Hints turning false.
    ClickControl(d.ShowHintsEdit);
    ASSERT_TRUE(d.ApplyBtn->isEnabled());
    d.ShowPage(d.PageIndex("tsShortcutsPage"));
    Press(1, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(d.CommandList->GetDisplayText(1), "Refresh\tCtrl+Return");
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.ApplyBtn->isEnabled()); // nothing applied
    EXPECT_TRUE(Preferences.Hints);
}

TEST_F(OptionsKeys, CommandsThatReadAlikeKeepTheirOwnShortcuts) {
    OpenWithMenu();
    // Rows 1 and 2 both read "Refresh", so the caption cannot tell which action a key belongs to.
    Press(1, Qt::Key_1, Qt::ControlModifier);
    Press(2, Qt::Key_2, Qt::ControlModifier);
    Ok();
    EXPECT_EQ(window->Refresh1->shortcut(), QKeySequence("Ctrl+1"));
    EXPECT_EQ(window->Refresh2->shortcut(), QKeySequence("Ctrl+2"));
    EXPECT_TRUE(window->Untagged->shortcut().isEmpty());
}

} // namespace
