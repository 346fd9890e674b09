// Every menu, toolbar and pop-up item of the text window, as the user was
// promised them: in order, with captions, shortcuts and hints, each one
// running something, and enabled as the pair and the selection say.
#include "test_file_viewer_support.h"

#include "zvCmdLine.h"
#include "zvMenuTable.h"
#include "zvTestShots.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenuBar>
#include <set>
#include <QToolBar>

using namespace viewertest;
using namespace menutable;

namespace {

// Holds the text window's menus, toolbars and pop-ups against literal tables of expected rows. The
// table tests open a short pair with ShowFocused, find a menu or bar among the window's Qt
// children and pass it with its rows to Compare, which returns one string per fault, so an empty
// list is a pass. Two other tests go past the layout: one puts the window into five states and
// checks what is enabled, the other counts the messages that reach the owner. The fixture keeps
// the windows in viewers and the messages in messages, so loops clear these between cases.
class FileViewerMenuTable : public FileViewerTest {};

// Nested rows in menu order: Sub holds a submenu's rows, and hidden() marks a row that exists but
// is not shown. Captions include their ampersands, and the state test further down uses many of
// the same strings as search paths, so a caption changed here, such as "S&wap Sides", has to be
// changed there too.
std::vector<TRow> MenuBarTable() {
    return {
        Sub("&File", {Item("&Open..."), Item("Open &Clipboard"),
                      Sub("Open With", {Item("Associated Application"), Sep().hidden(), RunTime()}),
                      Item("&Save", "Ctrl+S"), Item("Save &As..."), Item("&Reload Files", "F5"), Item("S&wap Sides"),
                      Sep().hidden(), Item("Check Out...").hidden(), Item("Check In").hidden(),
                      Item("Undo Check Out").hidden(), Sep(), Item("File Differences Report..."),
                      Item("Comparison &Info", "Ctrl+I"), Sep(), Item("E&xit", "Esc")}),
        // Undo and Redo take the engine's captions, which name the step.
        Sub("&Edit", {Item("Undo", "Ctrl+Z"),
                      Item("Redo", "Ctrl+Shift+Z"),
                      Sep(),
                      Item("Align &Manually"),
                      Item("Isolate"),
                      Item("Copy to Right", "Ctrl+R").hidden(),
                      Item("Copy to Left", "Ctrl+L").hidden(),
                      Item("Copy to Other Side"),
                      Item("&Edit Line", "F2"),
                      Item("Insert Blank Line"),
                      Item("Increase Indent"),
                      Item("Decrease Indent"),
                      // Shown only while a selected line is edited.
                      Item("Revert").hidden(),
                      Item("Compare to Clipboard"),
                      Sep(),
                      Item("Cu&t", "Ctrl+X"),
                      Item("&Copy", "Ctrl+C"),
                      Item("Copy Both Sides to Clipboard"),
                      Item("&Paste", "Ctrl+V"),
                      Item("&Delete"),
                      Sep(),
                      Item("Select &All", "Ctrl+A"),
                      Item("Select Entire Difference").hidden()}),
        Sub("&Search", {Item("&Next Difference", "Ctrl+N"), Item("&Previous Difference", "Ctrl+P"),
                        Item("&Go To Line...", "Ctrl+G"), Item("Go To Next Different File", "Ctrl+M"),
                        Item("Go To Previous Different File"), Item("Next Difference In Line", "Ctrl+Shift+N"),
                        Item("Previous Difference In Line", "Ctrl+Shift+P"), Sep(), Item("Set Bookmark", "Ctrl+K"),
                        Item("Go To Bookmark", "Ctrl+Q"), Sep(), Item("&Find...", "Ctrl+F"),
                        Item("&Replace...", "Ctrl+H"), Item("Find Next", "F3"), Item("Find Previous", "Shift+F3")}),
        Sub("&View", {Item("Show All"), Item("Just Differences"), Item("Differences with Context"),
                      Item("Just Matching"), Sep(), Item("Ignore Unimportant Differences"), Sep(),
                      Item("&Side-by-side Layout"), Item("&Over-under Layout"), Item("Show &Whitespace"),
                      Item("Show &Line Numbers"), Item("&Thumbnail View"), Sep(),
                      Sub("Toolbars", {Item("Composite"), Item("Component"), Sep(), Item("Search"), Item("Edit"),
                                       Item("View"), Item("Windows"), Sep(), Item("Customize...")}),
                      Item("Line &Details"), Item("&Ruler")}),
        Sub("&Tools", {Sub("&Pick Rules", {RunTime(), Sep(), Item("New Rules...")}),
                       Item("Edit Current &Rules..."), Item("&Options..."), Sep(), Item("&Export Settings..."),
                       Item("&Import Settings...")}),
        Sub("&Window", {Sep().hidden(), Item("Tile Viewers &Horizontally"), Item("Tile Viewers &Vertically"),
                        Item("&Cascade Viewers"), Item("&Next Window", "Ctrl+Tab"),
                        Item("&Previous Window", "Ctrl+Shift+Tab"), Sep(), RunTime(),
                        // Only with more than nine windows.
                        Item("&More Windows...").hidden()}),
        Sub("&Help", {Item("Contents and Index", "F1"), Sep(), Item("&Support"), Sep(), Item("&About Zorvane")}),
    };
}

// Looks the bar up by its window title, not its object name, and returns the first match, or null
// when no bar has that title. Callers assert on the result before they use it.
QToolBar* Bar(QWidget& window, const std::string& title) {
    for (QToolBar* bar : window.findChildren<QToolBar*>())
        if (bar->windowTitle().toStdString() == title) return bar;
    return nullptr;
}

// Nothing has been edited in this pair yet, so Undo and Redo are expected with their bare
// captions. After an edit the table would no longer match, because the Undo caption then names the
// step.
TEST_F(FileViewerMenuTable, TheMenuBarHoldsEveryItemInOrderWithItsShortcut) {
    TFileViewerForm& viewer = ShowFocused("a\nb\n", "a\nB\n");
    EXPECT_EQ(viewer.menuBar()->windowTitle().toStdString(), "Main Menu");
    const std::vector<std::string> faults = Compare(viewer.menuBar(), MenuBarTable());
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    // The checks above are EXPECT and not ASSERT, so this call is also reached when the table has
    // faults.
    KeepShot(&viewer, "text-window");
}

// Captions repeat within a bar: Search has two "Next" and two "Prev" buttons, and Edit has two
// "Copy" buttons. Only the hint and the place in the row tell them apart, so a row needs both its
// caption and its hint where a caption occurs twice.
TEST_F(FileViewerMenuTable, EveryToolbarHoldsItsButtonsWithTheirHints) {
    TFileViewerForm& viewer = ShowFocused("a\nb\n", "a\nB\n");
    struct TCase {
        // The window title of the bar, used both for the lookup through Bar and as the trace text
        // that names the failing case.
        const char* title;
        std::vector<TRow> rows;
    };
    const TCase cases[] = {
        {"Display Filters",
         {Button("All", "Show All"), Button("Diffs", "Just Differences"), Button("Diffs +", "Differences with Context"),
          Button("Match", "Just Matching Text"), Sep(),
          // Picture buttons, shown in the component style only.
          Button("=", "Show Matching Pairs").hidden(), Button("\u2260", "Show Different Pairs").hidden(),
          Button("\u25E7", "Show Left Orphans").hidden(), Button("\u25E8", "Show Right Orphans").hidden(), Sep(),
          Button("Minor", "Ignore Unimportant Differences"), Sep(), Button("Rules", "Change Rules")}},
        {"View",
         {Button("Reload", "Reload Files"), Button("Swap", "Swap Sides"),
          Button("Report", "File Comparison Report").hidden(), Button("Info", "Show Comparison Statistics").hidden(),
          Button("Cancel", "Stop Loading"), Sep(), Button("Normal", "Side-by-side Layout"),
          Button("Stacked", "Over-under Layout"), Button("Space", "Show Whitespace"),
          Button("Line #s", "Show Line Numbers"), Button("Thumb", "Show Thumbnail View").hidden(),
          Button("Details", "Show Line Details"), Button("Options").hidden(), Button("Close", "Close Viewer").hidden()}},
        {"Search",
         {Button("Next", "Next Difference"), Button("Prev", "Previous Difference"), Button("Find"),
          Button("Next", "Find Next"), Button("Prev", "Find Previous"), Button("Go To", "Go To Line").hidden()}},
        {"Edit",
         {Button("Undo"), Button("Redo"), Button("Copy", "Copy to Other Side"), Button("Edit", "Edit Line"),
          Button("Insert", "Insert Line(s)").hidden(), Button("Cut"), Button("Copy", "Copy to Clipboard"),
          Button("Paste"), Button("Delete")}},
        {"Windows",
         {Button("Tile Horiz", "Tile Viewers Horizontally"), Button("Tile Vert", "Tile Viewers Vertically"),
          Button("Cascade", "Cascade Viewers"), Button("Next", "Next Window"), Button("Prev", "Previous Window")}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.title);
        QToolBar* bar = Bar(viewer, c.title);
        // A missing bar ends the whole test here, since Compare needs something to look at. Wrong
        // rows in a bar are only noted, and the remaining bars are still checked.
        ASSERT_NE(bar, nullptr);
        const std::vector<std::string> faults = Compare(bar, c.rows);
        EXPECT_TRUE(faults.empty()) << Joined(faults);
    }
    // Bar cannot give null here: the loop has already found this title, and its ASSERT would have
    // left the test otherwise.
    EXPECT_TRUE(Bar(viewer, "Windows")->isHidden()) << "hidden until the user shows it";
}

// The pop-up is fetched by object name as a child of the window, so its rows can be checked
// without opening it. Its shortcuts repeat those of the Edit menu, for example F2 for the line
// editor and Ctrl+X for Cut.
TEST_F(FileViewerMenuTable, TheFunctionsPopupOffersTheEditingCommands) {
    TFileViewerForm& viewer = ShowFocused("a\nb\n", "a\nB\n");
    auto* popup = viewer.findChild<QMenu*>("FunctionsPopup");
    ASSERT_NE(popup, nullptr);
    // The pop-up names its items without their menu mnemonics and leaves the separators open.
    const std::vector<std::string> faults =
        Compare(popup,
                {Item("Align Manually"), Item("Isolate"), Item("Copy to Other Side"), Item("Edit Line", "F2"),
                 Item("Insert Blank Line"), Item("Increase Indent"), Item("Decrease Indent"), Item("Revert").hidden(),
                 Item("Compare to Clipboard"), Item("Cut", "Ctrl+X"), Item("Copy", "Ctrl+C"), Item("Paste", "Ctrl+V"),
                 Item("Delete"), Sub("Open With", {Item("Associated Application"), Sep().hidden(), RunTime()}),
                 Item("Check Out...").hidden(), Item("Check In").hidden(), Item("Undo Check Out").hidden()},
                {.Separators = false, .Mnemonics = false});
    EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// Runs each command through each state. A state lists just the captions that are enabled, so a
// command left out of the list is expected to be disabled. Redo is in none of the lists and must
// therefore stay disabled throughout, even after the edit, because nothing has been undone at that
// point.
TEST_F(FileViewerMenuTable, EachCommandIsEnabledByItsRuleAndItsButtonFollowsIt) {
    // Side 1 has the focus in all of these states, so FocusedReadOnly locks side 1 and
    // OtherReadOnly locks side 2.
    enum TState { NoSelection, Selection, FocusedReadOnly, OtherReadOnly, Edited };
    // The items by their path of captions, and the buttons that share their state.
    struct TCommand {
        // The button is named by its hint, not by its caption, and an empty string means that no
        // button is checked. For Undo and Redo the string only says that there is a button,
        // because the hint is then taken from the item.
        std::string menu, caption, button;
    };
    const TCommand commands[] = {
        {"&File", "Save &As...", ""},
        {"&File", "&Save", ""},
        {"&File", "S&wap Sides", "Swap Sides"},
        {"&File", "Comparison &Info", "Show Comparison Statistics"},
        {"&File", "Open With", ""},
        {"&Edit", "Undo", "Undo"},
        {"&Edit", "Redo", "Redo"},
        {"&Edit", "Align &Manually", ""},
        {"&Edit", "Copy to Other Side", "Copy to Other Side"},
        {"&Edit", "Copy to Right", ""},
        {"&Edit", "Copy to Left", ""},
        {"&Edit", "&Edit Line", "Edit Line"},
        {"&Edit", "Insert Blank Line", "Insert Line(s)"},
        {"&Edit", "Increase Indent", ""},
        {"&Edit", "Decrease Indent", ""},
        {"&Edit", "Cu&t", "Cut"},
        {"&Edit", "&Delete", "Delete"},
        {"&Edit", "&Copy", "Copy to Clipboard"},
        {"&Edit", "Copy Both Sides to Clipboard", ""},
        {"&Edit", "&Paste", "Paste"},
    };
    struct TCase {
        const char* what;
        TState state;
        // Menu captions, spelled as in commands. The test only asks whether a command's caption is
        // in the set, so an entry that matches no command is never looked at and goes unnoticed.
        std::set<std::string> enabled;
    };
    const std::set<std::string> always = {"Save &As...", "S&wap Sides", "Comparison &Info", "Open With"};
    // Takes its set by value and adds the common captions to that copy, so allEditing stays as it
    // is and can be used for two of the cases.
    const auto with = [&always](std::set<std::string> more) {
        more.insert(always.begin(), always.end());
        return more;
    };
    const std::set<std::string> allEditing = {"Align &Manually", "Copy to Other Side", "Copy to Right", "Copy to Left",
                                              "&Edit Line", "Insert Blank Line", "Increase Indent", "Decrease Indent",
                                              "Cu&t", "&Delete", "&Copy", "Copy Both Sides to Clipboard", "&Paste"};
    // A command depends on the side it writes to. With side 1 locked, Copy to Right still works
    // because it writes side 2, while Copy to Left, Cut, Delete and Paste drop out. With side 2
    // locked it is the reverse: Copy to Right and Copy to Other Side drop out and the edits of
    // side 1 stay. With nothing selected, Paste and the two copies with a fixed direction remain,
    // but Copy to Other Side does not.
    const TCase cases[] = {
        {"nothing selected", NoSelection, with({"Copy to Right", "Copy to Left", "&Paste"})},
        {"lines selected on writable sides", Selection, with(allEditing)},
        {"the focused side read-only", FocusedReadOnly,
         with({"Align &Manually", "Copy to Other Side", "Copy to Right", "&Copy", "Copy Both Sides to Clipboard"})},
        {"the other side read-only", OtherReadOnly,
         with({"Align &Manually", "Copy to Left", "&Edit Line", "Insert Blank Line", "Increase Indent",
               "Decrease Indent", "Cu&t", "&Delete", "&Copy", "Copy Both Sides to Clipboard", "&Paste"})},
        {"after an edit", Edited, [&] {
             // Inserting a list into a set returns nothing that could be passed on, so this case
             // builds its set in a lambda that is called on the spot.
             std::set<std::string> s = with(allEditing);
             s.insert({"&Save", "Undo"});
             return s;
         }()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFileViewerForm& viewer = ShowFocused("a\nb\nc\n", "a\nB\nc\n");
        if (c.state == FocusedReadOnly) viewer.SetReadOnly(1, true);
        if (c.state == OtherReadOnly) viewer.SetReadOnly(2, true);
        // Goes to row 1, the "b" against "B" line, counting from 0. The selection this leaves is
        // what the NoSelection case clears next, so that step has to come after this one.
        Focus(viewer, 1, 1);
        if (c.state == NoSelection) viewer.List(1)->ClearSelection();
        if (c.state == Edited) {
            Key(viewer, Qt::Key_Delete);
            // The edited case expects the full editing set, which needs a selected line, so the
            // row is gone to again after the deletion.
            viewer.GoToItem(1, false);
        }
        // Brings the actions up to date at once, so the states read below belong to the selection
        // and the locks just set.
        viewer.UpdateControls();
        for (const TCommand& command : commands) {
            QAction* item = Find(viewer.menuBar(), {command.menu, command.caption});
            // Undo names the step it takes back.
            if (!item && c.state == Edited && command.caption == "Undo")
                item = Find(viewer.menuBar(), {command.menu, "Undo Delete Line"});
            ASSERT_NE(item, nullptr) << command.caption;
            // Some of these items are hidden, Copy to Right among them, and Qt disables an action
            // while it is invisible. Plain isEnabled() would then say nothing about the command's
            // own rule.
            EXPECT_EQ(EnabledWhenShown(item), c.enabled.count(command.caption) == 1) << command.caption;
            if (command.button.empty()) continue;
            // The Undo and Redo buttons' hints are their items' captions.
            const std::string hint =
                command.caption == "Undo" || command.caption == "Redo" ? item->text().toStdString() : command.button;
            QAction* button = nullptr;
            // Searches all the bars and does not stop at a match, so the last one wins. The hints
            // used in commands must therefore be unique across the bars, or the wrong button could
            // be compared.
            for (QToolBar* bar : viewer.findChildren<QToolBar*>())
                for (QAction* a : bar->actions())
                    if (a->toolTip().toStdString() == hint) button = a;
            ASSERT_NE(button, nullptr) << command.button;
            // The button is compared with its item and not with the table, so a wrong item state
            // is not by itself reported a second time for the button.
            EXPECT_EQ(EnabledWhenShown(button), EnabledWhenShown(item)) << "the button " << command.button;
        }
        // Destroys the window, so that locks and edits don't carry over into the next case. The
        // reference viewer is dangling from here on, which is why this comes last.
        viewers.clear();
    }
}

TEST_F(FileViewerMenuTable, TheHeadersEditMenuAndTheStripsHideItem) {
    TFileViewerForm& viewer = ShowFocused("a\nb\n", "a\nB\n");
    auto* textBox = viewer.findChild<QMenu*>("TextBoxMenu");
    ASSERT_NE(textBox, nullptr);
    std::vector<std::string> faults =
        Compare(textBox, {Item("Undo"), Item("Cut"), Item("Copy"), Item("Paste"), Item("Delete"), Item("Select &All")},
                {.Separators = false});
    EXPECT_TRUE(faults.empty()) << Joined(faults);

    auto* strip = viewer.findChild<QMenu*>("ThumbnailPopup");
    ASSERT_NE(strip, nullptr);
    faults = Compare(strip, {Item("Hide")});
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    QWidget* overview = viewer.findChild<QWidget*>("OverviewStrip");
    ASSERT_NE(overview, nullptr);
    // Without this the last checks could pass for a strip that was never shown.
    ASSERT_TRUE(overview->isVisible());
    // A right click on the strip offers it; choosing it hides the strip and unchecks the view item.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), overview->mapToGlobal(QPoint(5, 5)));
    // sendEvent delivers before it returns, so the pop-up can be checked on the next line. It also
    // leaves the event with the caller, which is needed for an event that lives on the stack.
    QApplication::sendEvent(overview, &click);
    ASSERT_TRUE(strip->isVisible());
    // Triggering an action from code does not close the menu that holds it, so the pop-up is
    // hidden by hand afterwards.
    strip->actions().front()->trigger();
    strip->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(overview->isVisible());
    EXPECT_FALSE(Find(viewer.menuBar(), {"&View", "&Thumbnail View"})->isChecked());
}

// Keys, menu items and buttons all have to end in the same message to the owner, sent once, with
// LParam 0 for the next window and 1 for the previous one.
TEST_F(FileViewerMenuTable, NextAndPreviousWindowGoToTheOwnerFromTheKeysTheMenuAndTheButtons) {
    TFileViewerForm& viewer = ShowFocused("a\nb\n", "a\nB\n");
    // Keyboard focus only takes effect in the active window, and the key cases depend on where the
    // focus is.
    viewer.activateWindow();
    QComboBox* header = viewer.findChild<QComboBox*>("Header2");
    ASSERT_NE(header, nullptr);
    struct TCase {
        const char* what;
        std::function<void()> act;
        // The LParam the message must carry.
        intptr_t previous;
    };
    QToolBar* windows = Bar(viewer, "Windows");
    ASSERT_NE(windows, nullptr);
    windows->show();
    const auto button = [windows](const char* hint) {
        for (QAction* a : windows->actions())
            if (a->toolTip() == QLatin1String(hint)) return a;
        // Both returns of the lambda must have the same type for it to be deduced, so the null is
        // cast to QAction*.
        return static_cast<QAction*>(nullptr);
    };
    const TCase cases[] = {
        {"Ctrl+Tab in a list", [&] { Key(viewer, Qt::Key_Tab, Qt::ControlModifier); }, 0},
        // The desktop reports Shift+Tab as a back-tab.
        {"Ctrl+Shift+Tab in a list", [&] { Key(viewer, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); }, 1},
        {"Ctrl+Tab in a header",
         [&] {
             // The loop puts the focus into the left list before each case, so the header cases
             // have to move it themselves.
             header->setFocus();
             QCoreApplication::processEvents();
             Key(viewer, Qt::Key_Tab, Qt::ControlModifier);
         },
         0},
        {"Ctrl+Shift+Tab in a header",
         [&] {
             header->setFocus();
             QCoreApplication::processEvents();
             Key(viewer, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
         },
         1},
        {"the menu's Next Window", [&] { Find(viewer.menuBar(), {"&Window", "&Next Window"})->trigger(); }, 0},
        {"the menu's Previous Window", [&] { Find(viewer.menuBar(), {"&Window", "&Previous Window"})->trigger(); }, 1},
        {"the Next button", [&] { button("Next Window")->trigger(); }, 0},
        {"the Prev button", [&] { button("Previous Window")->trigger(); }, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops whatever earlier cases or the opening of the window sent, so that only this
        // action's messages are counted.
        messages.clear();
        viewer.List(1)->setFocus();
        QCoreApplication::processEvents();
        c.act();
        // Handling one event can post another, so the queue is run several times before the
        // messages are read.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        std::vector<intptr_t> sent;
        for (const auto& m : messages)
            if (m.Message == MsgNextWindow) {
                // The message has to name the window it came from.
                EXPECT_EQ(m.WParam, reinterpret_cast<uintptr_t>(ViewerWindowOf(&viewer)));
                sent.push_back(m.LParam);
            }
        // Comparing whole lists catches a missing message, a doubled one and a wrong direction at
        // once: for a "previous" case only {1} passes, not {}, {1, 1} or {0}.
        EXPECT_EQ(sent, std::vector<intptr_t>{c.previous});
    }
}

// The helper is given the window itself and not a single menu or bar, so this check needs no table
// of rows.
TEST_F(FileViewerMenuTable, NoItemIsWithoutAHandler) {
    TFileViewerForm& viewer = ShowFocused("a\nb\n", "a\nB\n");
    const std::vector<std::string> faults = WithoutHandler(&viewer);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
}

} // namespace
