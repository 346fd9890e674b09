// The text window's toolbars driven as a user would: the buttons and their
// states, the display-filter bar's two styles, "Customize..." and the
// keyboard page, and what of it a new window and a new run find again.
#include "test_file_viewer_support.h"

#include "TWLisTab.h"
#include "dlgOptions.h"
#include "dlgToolbarConfig.h"
#include "zvCmdLine.h"
#include "zvLayouts.h"
#include "zvTestDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace viewertest;

namespace {

// Clicks a toolbar button where the user sees it.
void ClickButton(TFileViewerForm& viewer, const std::string& name) {
    QCoreApplication::processEvents(); // the bars lay out what was shown or hidden
    QAction* button = viewer.ToolbarButton(name);
    // A fatal assertion in a helper leaves only the helper: the test that called it goes on with
    // the click not made.
    ASSERT_TRUE(button) << name;
    QWidget* face = nullptr;
    // A bar returns a widget only for an action it holds and null otherwise, so going through the
    // bars finds the button without knowing which bar it is on.
    for (QToolBar* bar : viewer.findChildren<QToolBar*>())
        if (QWidget* w = bar->widgetForAction(button)) face = w;
    ASSERT_TRUE(face) << name;
    ASSERT_TRUE(face->isVisible()) << name;
    // Four pixels in from the left edge, the click lands on the button itself and not on the menu
    // arrow that a button such as Rules carries on its right.
    QTest::mouseClick(face, Qt::LeftButton, {}, QPoint(4, face->height() / 2));
    QCoreApplication::processEvents();
}

// Gives the captions in bar order, without separators and hidden actions. QAction::isVisible is
// the action's own flag, not whether it can be seen on screen, so a hidden bar such as Windows
// still lists its buttons.
std::vector<std::string> Captions(QToolBar* bar) {
    std::vector<std::string> out;
    for (QAction* a : bar->actions())
        if (!a->isSeparator() && a->isVisible()) out.push_back(a->text().toStdString());
    return out;
}

} // namespace

// Adds a simulated new run to the common fixture. A test changes toolbars, keys or preferences,
// calls Restart, opens a window again and sees what came back from the settings file.
class FileViewerToolbarTest : public FileViewerTest {
protected:
    // Restart and the test that deletes the file must mean the same one, so both take the path
    // from here. It lies in the test's temporary folder.
    std::string Ini() const { return (tmp.Path() / "zv.ini").string(); }
    // A new run: the settings store read again from its file.
    void Restart() {
        // The windows go before the store: those still open are closed while the settings exist,
        // and pending events run before the settings are freed. A viewer reference taken before
        // this call must not be used after it.
        for (auto& v : viewers)
            if (!v->IsClosed()) v->close();
        viewers.clear();
        QCoreApplication::processEvents();
        FreeGlobalSettings();
        InitGlobalSettings(ssIni, Ini());
        // Defaults come before Load, so that a value a test changed in memory but never stored
        // does not leak into the new run.
        Preferences.SetDefaults();
        Preferences.Load();
    }
};

TEST_F(FileViewerToolbarTest, TheToolbarsShowTheirButtonsInOrder) {
    TFileViewerForm& viewer = Shown(OpenAndWait(Write("l.txt", "a\nb\n"), Write("r.txt", "a\nc\n")));
    const struct {
        const char* Bar;
        const char* Title;
        bool Visible;
        std::vector<std::string> Shown;
    } bars[] = {
        {"FilterToolbar", "Display Filters", true, {"All", "Diffs", "Diffs +", "Match", "Minor", "Rules"}},
        {"SearchToolbar", "Search", true, {"Next", "Prev", "Find", "Next", "Prev"}},
        {"EditToolbar", "Edit", true, {"Undo", "Redo", "Copy", "Edit", "Cut", "Copy", "Paste", "Delete"}},
        {"ViewToolbar",
         "View",
         true,
         {"Reload", "Swap", "Cancel", "Normal", "Stacked", "Space", "Line #s", "Details"}},
        {"WindowsToolbar", "Windows", false, {"Tile Horiz", "Tile Vert", "Cascade", "Next", "Prev"}},
    };
    for (const auto& b : bars) {
        QToolBar* bar = viewer.Toolbar(b.Bar);
        ASSERT_TRUE(bar) << b.Bar;
        EXPECT_EQ(bar->windowTitle().toStdString(), b.Title);
        EXPECT_EQ(bar->isVisible(), b.Visible) << b.Bar;
        // Whole lists are compared, so order and number count too. The Search bar has "Next" and
        // "Prev" twice, which a mere search for a caption would not tell apart.
        EXPECT_EQ(Captions(bar), b.Shown) << b.Bar;
    }
    // Hints say what a short caption stands for; hidden ones wait for "Customize...".
    const std::pair<const char*, const char*> hints[] = {
        {"Preset2Btn", "Differences with Context"}, {"Preset3Btn", "Just Matching Text"},
        {"RulesBtn", "Change Rules"},               {"CancelBtn", "Stop Loading"},
        {"ReportBtn", "File Comparison Report"},    {"ComparisonInfoBtn", "Show Comparison Statistics"},
        {"CloseBtn", "Close Viewer"},               {"GoToLineBtn", "Go To Line"},
        {"InsertBtn", "Insert Line(s)"},            {"CopyBtn", "Copy to Clipboard"},
        {"CopyToOtherSideBtn", "Copy to Other Side"}};
    for (const auto& [name, hint] : hints) {
        ASSERT_TRUE(viewer.ToolbarButton(name)) << name;
        EXPECT_EQ(viewer.ToolbarButton(name)->toolTip().toStdString(), hint) << name;
    }
    // The Rules button's arrow opens the rules to pick from.
    EXPECT_EQ(viewer.ToolbarButton("RulesBtn")->menu(), viewer.PickRulesMenu());
}

TEST_F(FileViewerToolbarTest, ButtonsFollowTheStateOfTheirCommands) {
    // Four rows, of which only row 1 (b against B) differs. The filter checks at the end count on
    // this.
    TFileViewerForm& viewer = Shown(OpenAndWait(Write("l.txt", "a\nb\nc\nd\n"), Write("r.txt", "a\nB\nc\nd\n")));
    const auto enabled = [&](const char* name) { return viewer.ToolbarButton(name)->isEnabled(); };
    // Loaded, nothing selected yet, nothing edited.
    EXPECT_FALSE(enabled("CancelBtn"));
    EXPECT_TRUE(enabled("SwapBtn"));
    EXPECT_FALSE(enabled("UndoBtn"));
    EXPECT_FALSE(enabled("CutBtn"));
    EXPECT_TRUE(enabled("PasteBtn"));

    // A selected line enables the commands on it; deleting it enables Undo,
    // whose hint is the command's caption.
    viewer.List(1)->setFocus();
    // Row 3 is the last line, "d". The click goes to the viewport, where the rows are drawn, and
    // selects the line as a user would.
    QTest::mouseClick(viewer.List(1)->viewport(), Qt::LeftButton, {}, viewer.List(1)->ItemRect(3).center());
    EXPECT_TRUE(enabled("CutBtn"));
    EXPECT_TRUE(enabled("CopyToOtherSideBtn"));
    ClickButton(viewer, "DeleteBtn");
    EXPECT_TRUE(enabled("UndoBtn"));
    // The menu caption marks its access key with '&', which a hint would show as a plain
    // character, so it is taken out before comparing. The caption is read at this moment, after
    // the deletion.
    EXPECT_EQ(viewer.ToolbarButton("UndoBtn")->toolTip(), QString(viewer.Action("Undo")->text()).remove('&'));
    ClickButton(viewer, "UndoBtn");
    // The deletion was the only edit, so taking it back leaves nothing to undo and one step to
    // redo.
    EXPECT_FALSE(enabled("UndoBtn"));
    EXPECT_TRUE(enabled("RedoBtn"));

    // A read-only side disables the editing buttons once the focus is there.
    viewer.SetReadOnly(1, true);
    viewer.UpdateControls();
    EXPECT_FALSE(enabled("PasteBtn"));
    EXPECT_FALSE(enabled("CutBtn"));
    // Copying only reads the side, so it stays possible where Paste and Cut are not.
    EXPECT_TRUE(viewer.ToolbarButton("CopyBtn")->isEnabled());

    // Checked buttons and their menu items are one state, whichever is used.
    ClickButton(viewer, "ShowLineNumbersBtn");
    EXPECT_TRUE(viewer.State().ShowLineNumbers);
    EXPECT_TRUE(viewer.Action("ShowLineNumbers")->isChecked());
    EXPECT_TRUE(viewer.ToolbarButton("ShowLineNumbersBtn")->isChecked());
    // Stacked and side by side exclude each other. The change is made once through the menu and
    // once through the button, and both times the other choice must go off.
    viewer.Action("OverUnder")->trigger();
    EXPECT_TRUE(viewer.ToolbarButton("OverUnderBtn")->isChecked());
    EXPECT_FALSE(viewer.ToolbarButton("SideBySideBtn")->isChecked());
    ClickButton(viewer, "SideBySideBtn");
    EXPECT_FALSE(viewer.State().OverUnder);
    EXPECT_TRUE(viewer.Action("SideBySide")->isChecked());
    ClickButton(viewer, "IgnoreUnimportantBtn");
    // The option was on before, so one click turns it off, in the state as well as in the menu.
    EXPECT_FALSE(viewer.State().IgnoreUnimportant);
    EXPECT_FALSE(viewer.Action("IgnoreUnimportant")->isChecked());

    // The preset buttons set the filter; a second click on the checked one keeps it.
    ClickButton(viewer, "Preset1Btn");
    // Of the four rows only b against B is left.
    EXPECT_EQ(viewer.Rows().ItemCount(), 1);
    EXPECT_TRUE(viewer.Action("Just Differences")->isChecked());
    EXPECT_TRUE(viewer.ToolbarButton("Preset1Btn")->isChecked());
    ClickButton(viewer, "Preset1Btn");
    // A plain checkable button would go off at the second click and leave no preset checked while
    // the filter still applied.
    EXPECT_TRUE(viewer.ToolbarButton("Preset1Btn")->isChecked());
    EXPECT_TRUE(viewer.Action("Just Differences")->isChecked());
    EXPECT_FALSE(viewer.ToolbarButton("Preset0Btn")->isChecked());
    viewer.Action("Show All")->trigger();
    EXPECT_TRUE(viewer.ToolbarButton("Preset0Btn")->isChecked());
    EXPECT_FALSE(viewer.ToolbarButton("Preset1Btn")->isChecked());
    // The filter only hid the three equal rows, so Show All brings the count from 1 back to 4.
    EXPECT_EQ(viewer.Rows().ItemCount(), 4);
}

TEST_F(FileViewerToolbarTest, TheCancelButtonWorksWhileTheRowsComeIn) {
    // The size keeps the comparison busy long enough to be caught at work. The right side has one
    // line more at its top.
    const std::string big = Numbered(200000);
    // Opened without waiting: had the load finished first, there would be nothing left to cancel
    // and the buttons would already be enabled.
    TFileViewerForm& viewer = Open(Write("l.txt", big), Write("r.txt", "x\n" + big));
    EXPECT_TRUE(viewer.ToolbarButton("CancelBtn")->isEnabled());
    // What needs the whole comparison waits for it, on the buttons as in the
    // menu; the hidden ones shown, as "Customize..." shows them.
    for (const char* name : {"ComparisonInfoBtn", "ReportBtn"})
        viewer.ToolbarButton(name)->setVisible(true);
    for (const char* name : {"SwapBtn", "ComparisonInfoBtn", "ReportBtn"})
        EXPECT_FALSE(viewer.ToolbarButton(name)->isEnabled()) << name;
    // Triggering a disabled action does nothing, so this works only because the button is enabled
    // during loading, as checked above.
    viewer.ToolbarButton("CancelBtn")->trigger();
    WaitDone(viewer);
    EXPECT_FALSE(viewer.ToolbarButton("CancelBtn")->isEnabled());
    // A stopped comparison counts as finished for these commands: they come on although not every
    // row was compared.
    for (const char* name : {"SwapBtn", "ComparisonInfoBtn", "ReportBtn"})
        EXPECT_TRUE(viewer.ToolbarButton(name)->isEnabled()) << name;
    EXPECT_EQ(viewer.ResultText(), "Terminated");
    EXPECT_TRUE(Results().empty());
}

TEST_F(FileViewerToolbarTest, ComponentButtonsMakeACustomFilterAndCompositeGoesBackToShowAll) {
    // Rows: same, changed, left only.
    TFileViewerForm& viewer = Shown(OpenAndWait(Write("l.txt", "a\nb\nc\n"), Write("r.txt", "a\nB\n")));
    QMenu* toolbars = viewer.findChild<QMenu*>("ToolbarsMenu");
    ASSERT_TRUE(toolbars);
    // Sent by hand, the signal runs what is connected to the menu's opening, without a popup on
    // the screen, before the check marks are read.
    emit toolbars->aboutToShow();
    EXPECT_TRUE(viewer.Action("Composite")->isChecked());
    EXPECT_FALSE(viewer.Action("Component")->isChecked());

    viewer.Action("Component")->trigger();
    EXPECT_TRUE(viewer.State().ComponentToolbar);
    // Captions leaves out hidden buttons, so a first caption of "=" means the presets in front
    // have given way to the component buttons on the same bar.
    EXPECT_EQ(Captions(viewer.Toolbar("FilterToolbar")).front(), "=");
    EXPECT_FALSE(viewer.ToolbarButton("Preset0Btn")->isVisible());
    // All four kinds start checked, which hides no row, just like Show All.
    for (const char* name : {"ShowMatchingBtn", "ShowDifferentBtn", "ShowLeftOrphansBtn", "ShowRightOrphansBtn"})
        EXPECT_TRUE(viewer.ToolbarButton(name)->isChecked()) << name;

    ClickButton(viewer, "ShowLeftOrphansBtn");
    EXPECT_FALSE(viewer.ToolbarButton("ShowLeftOrphansBtn")->isChecked());
    // Without left orphans, row "c" goes, and the same and the changed row stay: 3 becomes 2.
    EXPECT_EQ(viewer.Rows().ItemCount(), 2);
    // Matching, different and right-only rows without left-only ones is a mix that no preset
    // stands for, so none may be checked.
    for (const char* preset : {"Show All", "Just Differences", "Differences with Context", "Just Matching"})
        EXPECT_FALSE(viewer.Action(preset)->isChecked()) << preset;

    // "Component" again hides the bar; "Composite" shows presets and all rows.
    viewer.Action("Component")->trigger();
    EXPECT_FALSE(viewer.Toolbar("FilterToolbar")->isVisible());
    viewer.Action("Composite")->trigger();
    EXPECT_TRUE(viewer.Toolbar("FilterToolbar")->isVisible());
    EXPECT_FALSE(viewer.State().ComponentToolbar);
    // The custom filter is dropped along with its buttons: the left-only row is back, 2 becomes 3.
    EXPECT_EQ(viewer.Rows().ItemCount(), 3);
    EXPECT_TRUE(viewer.Action("Show All")->isChecked());
    EXPECT_TRUE(viewer.ToolbarButton("Preset0Btn")->isChecked());

    // The other bars' items show and hide them.
    viewer.Action("WindowsBar")->trigger();
    // Windows starts hidden and Edit shown, so one trigger for each tries both directions of the
    // switch.
    EXPECT_TRUE(viewer.Toolbar("WindowsToolbar")->isVisible());
    viewer.Action("EditBar")->trigger();
    EXPECT_FALSE(viewer.Toolbar("EditToolbar")->isVisible());
}

TEST_F(FileViewerToolbarTest, ASetUpSurvivesANewWindowAndANewRun) {
    const std::string left = Write("l.txt", "a\nb\n");
    const std::string right = Write("r.txt", "a\nc\n");
    {
        TFileViewerForm& viewer = Shown(OpenAndWait(left, right));
        // "Customize...": the Reload button hidden, Info shown, large buttons on the View bar.
        WhenShown<TToolbarConfigDlg>([](TToolbarConfigDlg* dlg) {
            int viewIndex = -1;
            for (int i = 0; i < dlg->ToolbarList->count(); ++i)
                if (dlg->ToolbarList->itemText(i) == "View") viewIndex = i;
            // On failure this returns from the lambda before OK is clicked, so the dialog's
            // changes are not taken over.
            ASSERT_GE(viewIndex, 0);
            // The button list belongs to the chosen bar, so the bar is picked before its buttons
            // are looked through.
            dlg->ToolbarList->setCurrentIndex(viewIndex);
            for (int i = 0; i < dlg->ButtonList->count(); ++i) {
                QListWidgetItem* item = dlg->ButtonList->item(i);
                // The list names a button by its hint, not its short caption: "Reload Files" here
                // is "Reload" on the bar.
                if (item->text() == "Reload Files") item->setCheckState(Qt::Unchecked);
                if (item->text() == "Show Comparison Statistics") item->setCheckState(Qt::Checked);
            }
            // The filter bar lists what the user may hide, not its style's buttons.
            dlg->BigButtonsEdit->setChecked(true);
            // The large-button choice was made while View was still the chosen bar. Moving to
            // another bar first would give it to that one, and the later checks want captions on
            // View but not on Edit.
            dlg->ToolbarList->setCurrentIndex(0);
            std::vector<std::string> listed;
            for (int i = 0; i < dlg->ButtonList->count(); ++i) listed.push_back(dlg->ButtonList->item(i)->text().toStdString());
            EXPECT_EQ(listed, (std::vector<std::string>{"Ignore Unimportant Differences", "Change Rules"}));
            // The second entry fixes the bars in place, which the isMovable checks look for.
            dlg->ToolbarPositions->setCurrentIndex(1);
            QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        });
        // The steps above had to be handed over before this command opens the dialog, and the
        // checks that follow count on it being answered when trigger returns.
        viewer.Action("Customize")->trigger();
        EXPECT_FALSE(viewer.ToolbarButton("ReloadBtn")->isVisible());
        EXPECT_TRUE(viewer.ToolbarButton("ComparisonInfoBtn")->isVisible());
        EXPECT_FALSE(viewer.Toolbar("SearchToolbar")->isMovable());

        // The keyboard page gives Reload Files another key.
        WhenShown<TOptionsDlg>([](TOptionsDlg* dlg) {
            dlg->ShowPage(dlg->PageIndex("tsShortcutsPage"));
            EXPECT_EQ(dlg->Heading->text(), "File Viewer Keyboard Shortcuts");
            TListTable* list = dlg->CommandList;
            int row = -1;
            // An entry holds several fields divided by tabs, with the command's name in the first.
            // The loop stops at the first match, and row stays -1 if there is none.
            for (int i = 0; i < list->Items().Count() && row < 0; ++i)
                if (list->Items().Get(i).section('\t', 0, 0) == "Reload Files") row = i;
            ASSERT_GE(row, 0);
            list->SetItemIndex(row);
            list->ListBox()->setFocus();
            // The key pressed in the list becomes the shortcut of the selected command, so the row
            // must be selected and the list focused first.
            QTest::keyClick(list->ListBox(), Qt::Key_F6);
            QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        });
        viewer.OptionsClick();
        // The window already open takes the new key at once, without being built again.
        EXPECT_EQ(viewer.Action("Reload")->shortcut(), QKeySequence(Qt::Key_F6));

        // The Search bar moved to a line of its own under the others, Windows shown.
        viewer.addToolBarBreak(Qt::TopToolBarArea);
        // The break has to come first: adding the bar again then moves it behind the break, to a
        // new line. Fixing the bars stops only dragging by the user, not this call.
        viewer.addToolBar(Qt::TopToolBarArea, viewer.Toolbar("SearchToolbar"));
        viewer.Toolbar("WindowsToolbar")->show();
        QCoreApplication::processEvents();
        // Closed before anything is checked, so that the next window has to find the set-up in the
        // settings and not in a window still open.
        EXPECT_TRUE(viewer.close());
    }
    // Opens the same pair in a fresh window, checks the whole set-up and closes it again, so it
    // can run before and after Restart. The text passed in tells the two apart in a failure
    // message.
    const auto check = [&](const char* when) {
        TFileViewerForm& again = Shown(OpenAndWait(left, right));
        EXPECT_FALSE(again.ToolbarButton("ReloadBtn")->isVisible()) << when;
        EXPECT_TRUE(again.ToolbarButton("ComparisonInfoBtn")->isVisible()) << when;
        // Swap was never touched, so it must still be shown: hiding Reload on the same bar may not
        // affect its neighbours.
        EXPECT_TRUE(again.ToolbarButton("SwapBtn")->isVisible()) << when;
        EXPECT_EQ(again.Toolbar("ViewToolbar")->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << when;
        EXPECT_EQ(again.Toolbar("EditToolbar")->toolButtonStyle(), Qt::ToolButtonIconOnly) << when;
        EXPECT_EQ(again.Action("Reload")->shortcut(), QKeySequence(Qt::Key_F6)) << when;
        // Only Reload was given another key. Find keeps its default, so storing one change does
        // not disturb the rest.
        EXPECT_EQ(again.Action("Find")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F)) << when;
        EXPECT_FALSE(again.Toolbar("SearchToolbar")->isMovable()) << when;
        EXPECT_TRUE(again.Toolbar("WindowsToolbar")->isVisible()) << when;
        // Positions are settled when the layout has run, so pending events are handled before the
        // bars' places are compared.
        QCoreApplication::processEvents();
        EXPECT_GT(again.Toolbar("SearchToolbar")->geometry().top(), again.Toolbar("EditToolbar")->geometry().top())
            << when;
        EXPECT_TRUE(again.close());
    };
    check("new window");
    // The first check could still be met from settings held in memory. After this, they can come
    // only from the file.
    Restart();
    check("new run");
}

TEST_F(FileViewerToolbarTest, EveryShortcutComesBackUnderTheDefaultCustomisation) {
    // Built once without a store, then with an empty one: the same keys.
    TFileViewerForm& viewer = OpenAndWait(Write("l.txt", "a\n"), Write("r.txt", "a\n"));
    const std::pair<const char*, QKeySequence> keys[] = {
        {"Save", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"Reload", QKeySequence(Qt::Key_F5)},
        {"ComparisonInfo", QKeySequence(Qt::CTRL | Qt::Key_I)},
        {"Exit", QKeySequence(Qt::Key_Escape)},
        {"Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"EditLine", QKeySequence(Qt::Key_F2)},
        {"FindPrevious", QKeySequence(Qt::SHIFT | Qt::Key_F3)},
        {"NextWindow", QKeySequence(Qt::CTRL | Qt::Key_Tab)},
        {"PrevWindow", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)},
    };
    // The keys are read from the actions and none is pressed, so checking Escape on Exit does not
    // close the window.
    for (const auto& [name, key] : keys) EXPECT_EQ(viewer.Action(name)->shortcut(), key) << name;
}

TEST_F(FileViewerToolbarTest, TheFirstRunStyleSetsTheButtonsOnceForEachLevel) {
    const std::string left = Write("l.txt", "a\n");
    const std::string right = Write("r.txt", "b\n");
    // ConfigMode is the value before the window opens, After the one it must leave behind. 22, for
    // example, becomes 20 with the "typical" buttons shown, while 4 stays 4 and keeps
    // IgnoreUnimportant on, as nothing is applied.
    const struct {
        int32_t ConfigMode;
        int32_t After;
        bool Typical;    // "Minor", "Space", "Cut" ...
        bool Expert;     // "Options", "Go To", "Insert"
        bool Captions;   // captions under the images
        bool Unimportant;
    } cases[] = {
        {11, 10, false, false, true, false},
        {22, 20, true, false, false, false},
        {33, 30, true, true, false, false},
        {2, 4, true, false, false, false},
        {4, 4, true, false, false, true}, // nothing left to apply
    };
    for (const auto& c : cases) {
        // Two restarts around the removal: the first closes the previous case's windows, so that
        // what they save lands in the file about to go, and the second begins with no file.
        // Removing a file that does not exist is no error.
        Restart();
        std::filesystem::remove(Ini());
        Restart();
        // As the first-run wizard leaves it.
        Preferences.ConfigMode = c.ConfigMode;
        // Must come before the window is opened, since opening it applies the level and changes
        // ConfigMode.
        Preferences.SaveConfigMode();
        TFileViewerForm& viewer = OpenAndWait(left, right);
        const std::string what = std::to_string(c.ConfigMode);
        EXPECT_EQ(Preferences.ConfigMode, c.After) << what;
        // The window is not shown here. ToolbarButton returns an action, whose isVisible is its
        // own setting, so the buttons can be checked all the same.
        for (const char* name : {"IgnoreUnimportantBtn", "ShowWhitespaceBtn", "FindNextBtn", "CutBtn", "PasteBtn"})
            EXPECT_EQ(viewer.ToolbarButton(name)->isVisible(), c.Typical)
                << what << " " << name;
        for (const char* name : {"OptionsBtn", "GoToLineBtn", "InsertBtn"})
            EXPECT_EQ(viewer.ToolbarButton(name)->isVisible(), c.Expert) << what << " " << name;
        EXPECT_EQ(viewer.Toolbar("ViewToolbar")->toolButtonStyle() == Qt::ToolButtonTextUnderIcon, c.Captions)
            << what;
        EXPECT_EQ(viewer.State().IgnoreUnimportant, c.Unimportant) << what;
        // Stored: the next run keeps the level and does not apply it again.
        Restart();
        // Restart has put the defaults back and loaded the file, so this value can only have been
        // stored.
        EXPECT_EQ(Preferences.ConfigMode, c.After) << what;
        TFileViewerForm& next = OpenAndWait(left, right);
        EXPECT_EQ(next.ToolbarButton("OptionsBtn")->isVisible(), c.Expert) << what;
        EXPECT_EQ(next.ToolbarButton("CutBtn")->isVisible(), c.Typical) << what;
    }
}

TEST_F(FileViewerToolbarTest, WithoutEditingTheEditingButtonsAreAbsentAndFilesOnlyRunsHaveNoWindowButtons) {
    const bool savedNoEdit = NoEditArgument;
    const TRunMode savedMode = RunMode;
    NoEditArgument = true;
    RunMode = rmFileCompare;
    TFileViewerForm& viewer = OpenAndWait(Write("l.txt", "a\n"), Write("r.txt", "b\n"));
    // Both globals are put back as soon as the window is open and before the first check, so a
    // failing check cannot leave them changed for other tests.
    NoEditArgument = savedNoEdit;
    RunMode = savedMode;
    for (const char* name : {"UndoBtn", "RedoBtn", "CopyToOtherSideBtn", "EditLineBtn", "InsertBtn", "CutBtn",
                             "PasteBtn", "DeleteBtn"})
        EXPECT_FALSE(viewer.ToolbarButton(name)) << name;
    // Copying to the clipboard changes no file, so the button stays without editing.
    EXPECT_TRUE(viewer.ToolbarButton("CopyBtn"));
    // Unlike the editing buttons, these do exist and are merely disabled.
    for (const char* name : {"TileHorizontallyBtn", "TileVerticallyBtn", "CascadeBtn", "NextWindowBtn", "PrevWindowBtn"})
        EXPECT_FALSE(viewer.ToolbarButton(name)->isEnabled()) << name;
}

TEST_F(FileViewerToolbarTest, StoppingAtTheEndsTheDifferenceButtonsWorkOnlyTowardsADifference) {
    // Rows: S D S S D S.
    const std::string left = Write("l.txt", "a\nb\nc\nd\ne\nf\n");
    // Rows 1 (b against B) and 4 (e against E) are the two differences that the cases below are
    // measured from.
    const std::string right = Write("r.txt", "a\nB\nc\nd\nE\nf\n");
    Preferences.WalkMode = 0;
    Preferences.WalkSection = true;
    TFileViewerForm& viewer = Shown(OpenAndWait(left, right));
    const struct {
        int32_t Item;
        bool Next, Prev;
    } cases[] = {{0, true, false}, {1, true, false}, {3, true, true}, {4, false, true}, {5, false, true}};
    // The difference one stands on does not count: on row 1 Next leads to row 4 and Prev has
    // nowhere to go, on row 3 both have a goal, and on row 4 only row 1 is left, behind.
    for (const auto& c : cases) {
        viewer.GoToItem(c.Item, false);
        EXPECT_EQ(viewer.ToolbarButton("NextDifferenceBtn")->isEnabled(), c.Next) << c.Item;
        EXPECT_EQ(viewer.ToolbarButton("PrevDifferenceBtn")->isEnabled(), c.Prev) << c.Item;
    }
    // Wrapping or going on to the next file, both always work.
    Preferences.WalkMode = 2;
    // The same row as in the last case, where Next was off, so only the new mode can turn it on.
    // Going there again brings the buttons up to date after the preference changed.
    viewer.GoToItem(5, false);
    EXPECT_TRUE(viewer.ToolbarButton("NextDifferenceBtn")->isEnabled());
}
