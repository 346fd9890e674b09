// The byte viewer's menus, toolbar and values pop-up as the user was promised
// them, each item running something and enabled by its rule, and its dialogs
// showing every caption as meant: the plug-in as the host loads it.
#include "zvMenuTable.h"
#include "zvTestCaptions.h"
#include "zvTestPluginProgram.h"

#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>

#include <fstream>

using namespace menutable;
using namespace captiontest;

namespace {

// Runs each test against the loaded plug-in, with its own store and host, and offers short ways to
// a viewer, its menu bar and one menu item.
class NibbletMenuTable : public TPluginProgramTest {
protected:
    TPluginBoxes pluginBoxes;

    void SetUp() override {
        OpenProgram(ZV_NIBBLET_PLUGIN, "Nibblet.zvp");
        // The Next and Prev buttons stop at the last difference.
        TSettingsKeyGuard key(*GlobalSettings, "\\Settings");
        // Has to be stored before StartHost, because the plug-in reads the walk settings when its
        // own settings load. A value written later would not reach it.
        GlobalSettings->WriteInteger("WalkMode", 0);
        key.Close();
        StartHost();
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = temp / name;
        // Binary mode keeps the bytes as given. The stream is a temporary, so the file is closed
        // and complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A shown viewer, on a pair when names are given.
    QWidget* Viewer(const std::vector<std::string>& names = {}) {
        QWidget* form = ShownViewer("Nibblet", names);
        // A fixed size gives the layout room, so that positions and widths used by the tests do
        // not depend on the default window size.
        form->resize(900, 500);
        return form;
    }
    static QMenuBar* Bar(QWidget* form) { return form->findChild<QMenuBar*>(); }
    static QAction* Item(QWidget* form, std::initializer_list<std::string> path) {
        QAction* a = Find(Bar(form), path);
        // A missing item is reported under the last name of its path. The test goes on with the
        // null pointer, so a caller that uses the result at once relies on the item being there.
        EXPECT_NE(a, nullptr) << *(path.end() - 1);
        return a;
    }
};

TEST_F(NibbletMenuTable, TheMenuBarHoldsEveryCommandWithItsShortcut) {
    QWidget* form = Viewer();
    // The menutable:: prefix is needed on Item: inside this fixture the plain name means the
    // member that looks an item up. RunTime() stands where the Window menu lists the open viewers,
    // whose number is not fixed.
    const std::vector<std::string> faults = Compare(
        Bar(form),
        {Sub("&File", {menutable::Item("&Open"), menutable::Item("&Reload Files", "F5"),
                       menutable::Item("&Differences Report..."), menutable::Item("Comparison &Info", "Ctrl+I"),
                       menutable::Item("E&xit", "Esc")}),
         Sub("&Search", {menutable::Item("&Next Difference", "Ctrl+N"), menutable::Item("&Previous Difference", "Ctrl+P"),
                         menutable::Item("&Go To Offset...", "Ctrl+G"),
                         menutable::Item("Go To Next Different File", "Ctrl+M"),
                         menutable::Item("Go To Previous Different File"), menutable::Item("&Find...", "Ctrl+F"),
                         menutable::Item("Find &Again", "F3")}),
         Sub("&View", {menutable::Item("Show &All"), menutable::Item("Just &Differences"), menutable::Item("&Toolbar")}),
         Sub("&Tools", {menutable::Item("&Options...")}),
         Sub("&Window", {menutable::Item("Tile Viewers Horizontally"), menutable::Item("Tile Viewers Vertically"),
                         menutable::Item("Cascade Viewers"), menutable::Item("Next Window", "Ctrl+Tab"),
                         menutable::Item("Previous Window", "Ctrl+Shift+Tab"), RunTime(),
                         menutable::Item("&More Windows...").hidden()}),
         Sub("&Help", {menutable::Item("&About Nibblet")})},
        // The separators are the implementer's.
        {.Separators = false});
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    // Looks for items that nothing answers to, which a comparison of captions and shortcuts alone
    // would pass.
    EXPECT_TRUE(WithoutHandler(form).empty()) << Joined(WithoutHandler(form));
}

TEST_F(NibbletMenuTable, TheToolbarHoldsItsButtonsAndShowAllAndJustDifferencesAreOneChoice) {
    QWidget* form = Viewer();
    QToolBar* bar = form->findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle().toStdString(), "Display Filters");
    // The captions are compared in order, so a button that moves fails the test as much as one
    // that is missing.
    const std::vector<std::string> faults =
        Compare(bar,
                {menutable::Item("Show All"), menutable::Item("Just Diff"), menutable::Item("Next"),
                 menutable::Item("Prev"), menutable::Item("Find"), menutable::Item("Again"), menutable::Item("Go To"),
                 menutable::Item("Reload"), menutable::Item("Options")},
                {.Separators = false});
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    // The View menu's items and the buttons are checked together, one of the two at a time.
    QAction* all = Item(form, {"&View", "Show &All"});
    QAction* diffs = Item(form, {"&View", "Just &Differences"});
    // Triggering the action is what a click does, so the checks below see the same state the user
    // would.
    diffs->trigger();
    EXPECT_TRUE(diffs->isChecked());
    EXPECT_FALSE(all->isChecked());
    all->trigger();
    // The second trigger hits an item that is already checked. In a plain checkable item that
    // would clear the check and leave neither choice active.
    all->trigger();
    EXPECT_TRUE(all->isChecked()) << "choosing the checked one keeps it";
    EXPECT_FALSE(diffs->isChecked());
    // The Toolbar item shows and hides the bar.
    Item(form, {"&View", "&Toolbar"})->trigger();
    // isHidden tells whether the bar itself was hidden, whatever the state of the windows around
    // it.
    EXPECT_TRUE(bar->isHidden());
    Item(form, {"&View", "&Toolbar"})->trigger();
    EXPECT_FALSE(bar->isHidden());
}

TEST_F(NibbletMenuTable, CommandsAreEnabledByTheLoadTheWindowListAndTheDifferencesAhead) {
    QWidget* empty = Viewer();
    // This viewer has no files, so there is no comparison to give information about.
    EXPECT_FALSE(Item(empty, {"&File", "Comparison &Info"})->isEnabled()) << "nothing aligned yet";
    // The host lists its windows: the Window menu and the different-file commands are there.
    EXPECT_TRUE(Find(Bar(empty), {"&Window"})->isVisible());
    EXPECT_TRUE(Item(empty, {"&Search", "Go To Next Different File"})->isEnabled());
    EXPECT_TRUE(Item(empty, {"&Search", "Go To Previous Different File"})->isEnabled());

    // Differences in the first and the third row of 16 bytes.
    std::string left(64, 'a'), right = left;
    // With 16 bytes to a row, offset 5 lies in row 0 and offset 40 in row 2, since 40 / 16 is 2.
    // Row 1 between them is equal, which keeps the two differences apart.
    right[5] = 'b';
    right[40] = 'b';
    QWidget* form = Viewer({File("l.bin", left), File("r.bin", right)});
    EXPECT_TRUE(Item(form, {"&File", "Comparison &Info"})->isEnabled());
    QToolBar* bar = form->findChild<QToolBar*>();
    // Finds a button by the caption it shows and gives null when there is none.
    const auto button = [bar](const char* caption) {
        for (QAction* a : bar->actions())
            if (a->iconText() == QLatin1String(caption)) return a;
        return static_cast<QAction*>(nullptr);
    };
    // At the first row: a difference lies ahead, none behind.
    EXPECT_TRUE(button("Next")->isEnabled());
    EXPECT_FALSE(button("Prev")->isEnabled());
    // Moves to the second and last difference. As WalkMode is 0, there is nowhere further to go,
    // so Next turns off and Prev turns on.
    button("Next")->trigger();
    EXPECT_FALSE(button("Next")->isEnabled());
    EXPECT_TRUE(button("Prev")->isEnabled());
}

TEST_F(NibbletMenuTable, WindowCommandsAndTheirKeysGoToTheHost) {
    QWidget* form = Viewer({File("l.bin", "abc"), File("r.bin", "abd")});
    // Shortcuts go to the active window, so the form is activated and the event loop gets a turn
    // before the keys are sent.
    form->activateWindow();
    QCoreApplication::processEvents();
    struct TCase {
        const char* what;
        std::function<void()> act;
        int32_t message;
        // 0 asks for the next window or file, 1 for the previous one.
        intptr_t lParam;
    };
    // Qt reports Tab with Shift held as Key_Backtab, so the second case sends that key and not
    // Key_Tab.
    const TCase cases[] = {
        {"Ctrl+Tab", [form] { QTest::keyClick(form, Qt::Key_Tab, Qt::ControlModifier); }, MsgNextWindow, 0},
        {"Ctrl+Shift+Tab",
         [form] { QTest::keyClick(form, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); }, MsgNextWindow, 1},
        {"Ctrl+M", [form] { QTest::keyClick(form, Qt::Key_M, Qt::ControlModifier); }, MsgNextDifferentFile, 0},
        {"Go To Previous Different File",
         [form] { Item(form, {"&Search", "Go To Previous Different File"})->trigger(); }, MsgNextDifferentFile, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole list is compared, so a command that sends its request twice fails as well as
        // one that sends none.
        EXPECT_EQ(WindowRequests(c.act), (std::vector<std::pair<int32_t, intptr_t>>{{c.message, c.lParam}}));
    }
}

TEST_F(NibbletMenuTable, ARightClickOnAByteOffersItsValuesAndTheByteOrder) {
    QWidget* form = Viewer({File("l.bin", "ABCDEFGH"), File("r.bin", "ABCDEFGH")});
    QWidget* viewport = nullptr;
    // The form can hold several scroll areas. The width test picks the byte display and skips
    // narrow ones; were two wide enough, the later would be used.
    for (QAbstractScrollArea* area : form->findChildren<QAbstractScrollArea*>())
        if (area->viewport()->width() > 300) viewport = area->viewport();
    ASSERT_NE(viewport, nullptr);
    // Starts out as a failure, so the test cannot pass when the timer finds no pop-up to compare.
    std::vector<std::string> faults{"no pop-up"};
    // Set before the click, because the click does not return while the pop-up is open. The timer
    // fires inside the pop-up's own event loop, examines it and closes it, which lets the test go
    // on.
    QTimer::singleShot(50, [&faults] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return;
        faults = Compare(popup,
                         {RunTime(), menutable::Item("Little Endian"), menutable::Item("Big Endian")},
                         {.Separators = false});
        const QList<QAction*> items = popup->actions();
        // The first byte is 'A', which is 65. At least six entries means the two byte orders are
        // joined by four or more others.
        if (items.size() < 6 || items.front()->text() != QLatin1String("1 byte = 65"))
            faults.push_back("values: " + items.front()->text().toStdString());
        popup->close();
    });
    // The point lies near the top left corner, on the first byte of the first row.
    QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(12, 5));
    EXPECT_TRUE(faults.empty()) << Joined(faults);
}

TEST_F(NibbletMenuTable, EveryDialogShowsItsCaptionsAndFindTextDrawsItsGroups) {
    QWidget* form = Viewer({File("l.bin", "abc"), File("r.bin", "abd")});
    // Taken before any dialog opens, so the picture shows the plain window with both files loaded.
    KeepShot(form, "nibblet-window");
    struct TCase {
        std::vector<std::string> path;
        std::string title;
        std::vector<std::string> groups;
    };
    // A dialog without group boxes has an empty list, and that is checked too: a group turning up
    // there fails the test.
    const TCase cases[] = {
        {{"&Search", "&Find..."}, "Find Text", {"Options", "Side"}},
        {{"&Search", "&Go To Offset..."}, "Go To Byte Offset", {}},
        {{"&File", "&Differences Report..."}, "Differences Report", {}},
        {{"&File", "Comparison &Info"}, "Comparison Info", {}},
        {{"&Help", "&About Nibblet"}, "About Nibblet", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.title);
        QAction* item = Find(Bar(form), {c.path[0], c.path[1]});
        // Stops the test here, because the lambda below would otherwise call trigger on a null
        // item.
        ASSERT_NE(item, nullptr);
        // The trigger is handed over as a function, so that the helper can be ready for the dialog
        // before it opens.
        const TDialogLook look = LookAtDialog([item] { item->trigger(); });
        ASSERT_TRUE(look.Shown);
        EXPECT_EQ(look.Title, c.title);
        EXPECT_TRUE(look.Faults.empty()) << Joined(look.Faults);
        EXPECT_EQ(look.Groups, c.groups);
    }
}

} // namespace
