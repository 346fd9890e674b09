// The data viewer's menus, toolbars, column and grid pop-ups as the user was
// promised them, each item running something and enabled by its rule, and
// every dialog showing its captions as meant: the plug-in as the host loads it.
#include "celModalAnswerer.h"
#include "zvMenuTable.h"
#include "zvTestCaptions.h"
#include "zvTestPluginProgram.h"

#include <QAbstractScrollArea>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <fstream>
#include <map>

using namespace menutable;

namespace {

// Runs the plug-in inside a started host and looks at its windows from outside. A test opens a
// window with Viewer or Pair, fetches menu entries with Command or pop-ups with PopupAfter, and
// compares them with rows written in the test. Modal dialogs are answered by a timer in the
// meantime, so a test that opens one does not wait for a user; what those dialogs showed is left
// in captions for later checks.
class CellaraMenuTable : public TPluginProgramTest {
protected:
    // Polls from construction on, so it is already at work while SetUp starts the host. Held by
    // pointer so that TearDown can choose when it goes.
    std::unique_ptr<TModalAnswerer> dialogs = std::make_unique<TModalAnswerer>();
    // The captions each dialog shows with an ampersand, by its title.
    std::map<std::string, std::vector<std::string>> captions;

    void SetUp() override {
        OpenProgram(ZV_CELLARA_PLUGIN, "Cellara.zvp");
        StartHost();
        // Called by the answerer after it has noted the title and before it accepts or rejects the
        // dialog. The hook only looks: returning false leaves the answering to the answerer, while
        // true would claim that the dialog had been dealt with and leave it open.
        dialogs->custom = [this](QWidget& dialog) {
            if (!qobject_cast<QFileDialog*>(&dialog) && !qobject_cast<QMessageBox*>(&dialog)) {
                // An entry is made even when the list is empty, which is how a dialog with nothing
                // to report differs from one that never appeared. A second dialog with the same
                // title replaces the first one's list.
                captions[dialog.windowTitle().toStdString()] = captiontest::ShownAmpersands(&dialog);
                KeepShot(&dialog, dialog.windowTitle());
            }
            return false;
        };
    }
    void TearDown() override {
        // The base goes first, so a dialog that comes up while the program shuts down still gets
        // an answer.
        TPluginProgramTest::TearDown();
        dialogs.reset();
    }
    std::string File(const std::string& name, const std::string& text) {
        const std::string path = temp / name;
        // Binary mode keeps the line ends as the test wrote them. The stream is a temporary and
        // closes at the end of this statement, so the file is complete before its path is handed
        // on.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Without names the window stays empty, which the tests of the bare menus rely on. One name
    // fills only the left side; two are compared with each other.
    QWidget* Viewer(const std::vector<std::string>& names = {}) {
        QWidget* form = ShownViewer("Cellara");
        form->resize(900, 500);
        if (!names.empty()) host->viewers->OpenFiles(form, names, true);
        QCoreApplication::processEvents();
        return form;
    }
    // The id and amount columns are equal in both files, and name differs in the second row only,
    // bob against rob. The tests thus have matching columns as well as one with a difference.
    QWidget* Pair() {
        return Viewer({File("a.csv", "id,name,amount\n1,ann,5\n2,bob,6\n"),
                       File("b.csv", "id,name,amount\n1,ann,5\n2,rob,6\n")});
    }
    static QMenuBar* Bar(QWidget* form) { return form->findChild<QMenuBar*>(); }
    // Follows the captions from the menu bar down, written with their ampersands as in the menus.
    // The path needs at least one caption, because the failure text reads its last one.
    static QAction* Command(QWidget* form, std::initializer_list<std::string> path) {
        QAction* a = Find(Bar(form), path);
        EXPECT_NE(a, nullptr) << *(path.end() - 1);
        return a;
    }
    // The pop-up a press opens, compared with the rows, then closed.
    static std::vector<std::string> PopupAfter(const std::function<void()>& press, const std::vector<TRow>& rows) {
        press();
        // The pop-up need not be up when the press returns. Three rounds let queued calls run, and
        // also calls that those queue in turn.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A pop-up that never came is returned as a fault like the others, so callers only have to
        // check for an empty list.
        if (!popup) return {"no pop-up"};
        std::vector<std::string> faults = Compare(popup, rows, {.Separators = false});
        // This check gives one general fault; the loop after it adds the captions of the pop-up's
        // own entries that run nothing, passing over separators.
        if (!WithoutHandler(popup).empty()) faults.push_back("an item without a handler");
        for (QAction* a : popup->actions())
            if (!a->isSeparator() && !HasHandler(a)) faults.push_back(a->text().toStdString() + ": no handler");
        // An open pop-up would take the next mouse press for itself. It is not touched after this,
        // since it may be deleted while the events run.
        popup->close();
        QCoreApplication::processEvents();
        return faults;
    }
};

// The window has no files, so the table describes the bar as it stands before any comparison.
TEST_F(CellaraMenuTable, TheMenuBarHoldsEveryCommandInOrderWithItsShortcut) {
    QWidget* form = Viewer();
    // The table gives the commands in order, not how they are grouped into menus.
    const std::vector<std::string> faults = CompareAcross(
        Bar(form),
        {Item("&Open"), Item("&Reload Files", "F5"), Item("Data Comparison Report..."), Item("Comparison &Info", "Ctrl+I"),
         Item("E&xit", "Esc"), Item("&Copy", "Ctrl+C"), Item("Copy Both Sides to Clipboard"), Item("Select All", "Ctrl+A"),
         Item("&Next Difference", "Ctrl+N"), Item("&Previous Difference", "Ctrl+P"), Item("&Go To Row...", "Ctrl+G"),
         Item("Go To Next Different File", "Ctrl+M"), Item("Go To Previous Different File"), Item("&Find...", "Ctrl+F"),
         Item("Find &Again", "F3"), Item("Show &All"), Item("Just &Differences"), Item("Just Matching"),
         Item("Ignore Unimportant Differences"), Item("Reset All Column Widths"),
         Sub("First Line is Data", {Item("Left"), Item("Right")}), Item("Hide All Matching Columns"),
         Item("Unhide All Columns"), Sub("Unhide Column", {RunTime()}), Sub("Restore Column", {RunTime()}),
         Item("Show Whitespace"),
         Sub("Toolbars", {Item("Composite"), Item("Component"), Item("Search"), Item("View")}), Item("Row &Details"),
         Item("Edit &Rules..."), Item("Save Rules As Default"), Item("Save Rules As..."), Item("&Options..."),
         Item("Tile Viewers &Horizontally"), Item("Tile Viewers &Vertically"), Item("&Cascade Viewers"),
         Item("&Next Window", "Ctrl+Tab"), Item("&Previous Window", "Ctrl+Shift+Tab"), RunTime(),
         Item("&More Windows...").hidden(), Item("&About Cellara")},
        {.Separators = false});
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    // Checked apart from the table, because an entry can have the right caption, place and
    // shortcut and still run nothing.
    EXPECT_TRUE(WithoutHandler(form).empty()) << Joined(WithoutHandler(form));
}

TEST_F(CellaraMenuTable, TheFilterBarShowsTheCompositeOrTheComponentButtons) {
    QWidget* form = Viewer();
    // Looks a toolbar up by its exact window title, since the tests know the bars only by what the
    // user sees.
    const auto bar = [form](const char* title) {
        for (QToolBar* b : form->findChildren<QToolBar*>())
            if (b->windowTitle() == QLatin1String(title)) return b;
        // The cast gives both returns the type QToolBar*, which a lambda with a deduced return
        // type needs.
        return static_cast<QToolBar*>(nullptr);
    };
    ASSERT_NE(bar("Composite"), nullptr);
    ASSERT_NE(bar("Component"), nullptr);
    std::vector<std::string> faults =
        Compare(bar("Composite"), {Item("Show All"), Item("Just Differences"), Item("Just Matching")});
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    faults = Compare(bar("Component"), {Item("Show Match"), Item("Show Diff"), Item("Show Left"), Item("Show Right")});
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    // Switches to one style and then back, so both directions are tried. After "Component" that
    // bar must not be hidden and the Composite bar must be; after "Composite" it is the other way
    // round.
    for (const char* style : {"Component", "Composite"}) {
        SCOPED_TRACE(style);
        Command(form, {"&View", "Toolbars", style})->trigger();
        // isHidden tells whether the bar itself was hidden, whereas isVisible would also depend on
        // its window being on screen.
        EXPECT_EQ(bar("Component")->isHidden(), std::string(style) == "Composite");
        EXPECT_EQ(bar("Composite")->isHidden(), std::string(style) == "Component");
    }
}

TEST_F(CellaraMenuTable, CommandsAreEnabledByTheFilesAndTheWindowList) {
    QWidget* empty = Viewer();
    for (const char* side : {"Left", "Right"})
        EXPECT_FALSE(Command(empty, {"&View", "First Line is Data", side})->isEnabled()) << side;
    EXPECT_FALSE(Command(empty, {"&Edit", "&Copy"})->isEnabled());
    EXPECT_FALSE(Command(empty, {"&Edit", "Copy Both Sides to Clipboard"})->isEnabled());
    EXPECT_TRUE(Command(empty, {"&Search", "Go To Next Different File"})->isEnabled()) << "the host lists windows";
    EXPECT_TRUE(Command(empty, {"&Search", "Go To Previous Different File"})->isEnabled());

    // A single file goes to the left side, so the left entry becomes available and the right one
    // stays disabled. The line "id,v" is taken as a heading, hence the entry starts unchecked, and
    // triggering it makes that line data.
    QWidget* form = Viewer({File("a.csv", "id,v\n1,x\n")});
    EXPECT_TRUE(Command(form, {"&View", "First Line is Data", "Left"})->isEnabled());
    EXPECT_FALSE(Command(form, {"&View", "First Line is Data", "Left"})->isChecked()) << "a heading line";
    EXPECT_FALSE(Command(form, {"&View", "First Line is Data", "Right"})->isEnabled()) << "no right file";
    EXPECT_TRUE(Command(form, {"&Edit", "&Copy"})->isEnabled());
    Command(form, {"&View", "First Line is Data", "Left"})->trigger();
    EXPECT_TRUE(Command(form, {"&View", "First Line is Data", "Left"})->isChecked());
}

TEST_F(CellaraMenuTable, TheColumnTitlesAndTheGridOfferTheirPopups) {
    QWidget* form = Pair();
    QWidget* headers = form->findChild<QWidget*>("Headers");
    ASSERT_NE(headers, nullptr);
    // A press without a release is enough to open the menu. The point lies 20 pixels from the left
    // edge, on the first title shown, and the height is read anew at each call.
    const auto clickTitle = [headers] { QTest::mousePress(headers, Qt::LeftButton, {}, QPoint(20, headers->height() / 2)); };
    std::vector<std::string> faults =
        PopupAfter(clickTitle, {Item("Hide This Column"), Item("Remove This Column"), Item("Standard Column"),
                                Item("Key Column"), Item("Unimportant Column"), Item("Numeric Column"),
                                Item("Reset Width")});
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    // With a column hidden and one removed, the menu offers them back.
    Command(form, {"&View", "Hide All Matching Columns"})->trigger();
    // Only hiding has taken place by now, so the expected rows gain Unhide Column in second place
    // and nothing for removed columns.
    faults = PopupAfter(clickTitle, {Item("Hide This Column"), Sub("Unhide Column", {RunTime()}),
                                     Item("Remove This Column"), Item("Standard Column"), Item("Key Column"),
                                     Item("Unimportant Column"), Item("Numeric Column"), Item("Reset Width")});
    EXPECT_TRUE(faults.empty()) << Joined(faults);

    QAbstractScrollArea* grid = nullptr;
    // Picks the scroll area with the tallest viewport as the grid; of two equally tall ones the
    // first found stays.
    for (QAbstractScrollArea* area : form->findChildren<QAbstractScrollArea*>())
        if (!grid || area->viewport()->height() > grid->viewport()->height()) grid = area;
    ASSERT_NE(grid, nullptr);
    // The press goes to the viewport, as that is the widget in a scroll area that receives the
    // mouse. Five pixels down is within the top of the grid.
    faults = PopupAfter([grid] { QTest::mousePress(grid->viewport(), Qt::RightButton, {}, QPoint(20, 5)); },
                        {Item("First Line is Data"), Item("&Copy", "Ctrl+C")});
    EXPECT_TRUE(faults.empty()) << Joined(faults);
}

TEST_F(CellaraMenuTable, WindowCommandsAndTheirKeysGoToTheHost) {
    QWidget* form = Pair();
    // Shortcuts work only in the active window, and the activation arrives as an event, so events
    // are handled before any key is sent.
    form->activateWindow();
    QCoreApplication::processEvents();
    // Pairs each key press with the number its message must carry: 0 for the next window, 1 for
    // the previous one. Qt reports Shift+Tab as Key_Backtab, so the second case sends that key.
    const std::pair<std::function<void()>, intptr_t> cases[] = {
        {[form] { QTest::keyClick(form, Qt::Key_Tab, Qt::ControlModifier); }, 0},
        {[form] { QTest::keyClick(form, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); }, 1},
    };
    // Comparing the whole list also demands exactly one request for each press, so a key handled
    // twice would fail.
    for (const auto& [act, previous] : cases)
        EXPECT_EQ(WindowRequests(act), (std::vector<std::pair<int32_t, intptr_t>>{{MsgNextWindow, previous}}));
}

// The body only makes the dialogs appear. The hook from SetUp examines each while it is up, and
// the loop at the end reads what was recorded under each title.
TEST_F(CellaraMenuTable, EveryDialogShowsItsCaptionsAsMeant) {
    QWidget* form = Pair();
    KeepShot(form, "cellara-window");
    Command(form, {"&View", "Hide All Matching Columns"})->trigger();
    Command(form, {"&Search", "&Go To Row..."})->trigger();
    Command(form, {"&File", "Comparison &Info"})->trigger();
    Command(form, {"&Search", "&Find..."})->trigger();
    Command(form, {"&File", "Data Comparison Report..."})->trigger();
    Command(form, {"&Tools", "Edit &Rules..."})->trigger();
    Command(form, {"&Help", "&About Cellara"})->trigger();
    // Hidden columns (two or more) and removed ones are offered back by a list.
    QWidget* headers = form->findChild<QWidget*>("Headers");
    ASSERT_NE(headers, nullptr);
    // Opens the first title's menu, finds an entry by its exact caption and runs it. A failed
    // ASSERT leaves only this lambda, not the test; a dialog missing as a result is then noticed
    // in the final loop.
    const auto onFirstTitle = [headers](const char* caption) {
        QTest::mousePress(headers, Qt::LeftButton, {}, QPoint(20, headers->height() / 2));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        QAction* item = nullptr;
        for (QAction* a : popup->actions())
            if (a->text() == QLatin1String(caption)) item = a;
        // Closed first so that a dialog opened by the entry does not come up beneath a pop-up. No
        // events are handled before the trigger, so even a menu that deletes itself on closing
        // still has its entries here.
        popup->close();
        ASSERT_NE(item, nullptr) << caption;
        item->trigger();
    };
    const auto choose = [form](std::initializer_list<std::string> path) {
        QAction* sub = Command(form, path);
        ASSERT_NE(sub, nullptr);
        ASSERT_NE(sub->menu(), nullptr);
        // Gives the signal a menu sends before it is shown, so entries made at that moment exist
        // although the menu never opens.
        emit sub->menu()->aboutToShow();
        QAction* chooser = nullptr;
        for (QAction* a : sub->menu()->actions())
            if (a->text() == QLatin1String("Choose...")) chooser = a;
        ASSERT_NE(chooser, nullptr) << *(path.end() - 1);
        chooser->trigger();
    };
    // Order matters: a column has to be hidden before Unhide Column can list it, and removed
    // before Restore Column can.
    onFirstTitle("Hide This Column");
    choose({"&View", "Unhide Column"});
    onFirstTitle("Remove This Column");
    choose({"&View", "Restore Column"});
    // No command above opens the two configure dialogs; they are expected from Pair opening its
    // files.
    for (const char* title : {"Configure Left File", "Configure Right File", "Data Compare Rules", "Go To Row",
                              "Comparison Info", "Find", "Data Comparison Report", "About Cellara",
                              "Unhide Columns", "Restore Columns"}) {
        SCOPED_TRACE(title);
        // Must come before the lookup below, because captions[title] would create an empty list
        // for a dialog that never appeared and so pass.
        ASSERT_EQ(captions.count(title), 1u);
        EXPECT_TRUE(captions[title].empty()) << Joined(captions[title]);
    }
}

} // namespace
