// The folder window against its command tables: every menu item, toolbar
// button and popup item there, in order, with its caption, shortcut and
// enabled or shown rule in a few selections, and a handler that does
// something. The tables below are the commands as the user is promised them.
#include "folder_window_fixture.h"

#include "dlgCommon.h"
#include "dlgOperation.h"
#include "dlgSessions.h"
#include "zvLayouts.h"
#include "zvMenuTable.h"
#include "zvTestBoxes.h"
#include "zvTestHelpPages.h"
#include "zvTestShots.h"

#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTimer>
#include <QToolBar>

#include <set>

namespace foldertest {
namespace {

// What a selection holds, counted as the enabled rules count it.
struct TSel {
    // The name labels the trace of a failing test and is also the key by which MakeSelection picks
    // the rows, so the two must stay spelled alike. A name that MakeSelection doesn't know leaves
    // nothing selected.
    const char* Name;
    // Rows counts lines of the listing, the others count sides. A file pair selected on both sides
    // is therefore one row but two files, one left and one right. In each entry of kSelections,
    // Files + Folders equals Left + Right.
    int32_t Rows, Files, Folders, Left, Right;
    // The number of selected entries, with a pair on both sides counted twice: 2 for one full
    // pair, 4 for two, 1 for a file on the left only.
    int32_t N() const { return Left + Right; }
};
using TRule = bool (*)(const TSel&);

// Tests also pick entries by index: 1 is the file pair, 3 the closed folder pair and 5 the two
// file pairs. Add new selections at the end, or those tests will run with another selection than
// they mean to.
const TSel kSelections[] = {
    {"nothing selected", 0, 0, 0, 0, 0},
    {"a file pair on both sides", 1, 2, 0, 1, 1},
    {"a file on the left only", 1, 1, 0, 1, 0},
    {"a closed folder pair on both sides", 1, 0, 2, 1, 1},
    {"a closed folder on the left", 1, 0, 1, 1, 0},
    {"two file pairs on both sides", 2, 4, 0, 2, 2},
};

// Shown in the menu, kept off it (its shortcut still works), or a submenu.
enum TShow { Shown, OffMenu, Submenu, Invisible };

// An expected menu item. Most rows stop after the shortcut and take the defaults: shown, with no
// rule. The last fields go by position, so a row that has just an enabled rule needs a nullptr in
// the place of Visible.
struct TItem {
    // The object name of the action. It finds the action through the form and is what the order
    // check compares.
    const char* Name;
    // Compared exactly with the action's text, so the & of the access key is part of the promise.
    const char* Caption;
    // An empty string is a check too: it becomes an empty key sequence, and an action that has a
    // shortcut then fails.
    const char* Shortcut;
    // OffMenu takes the item out of the expected order of its menu. An Invisible item keeps its
    // place in that order but must not be visible.
    TShow Show = Shown;
    // Null means that visibility is not checked against the selection, not that the item must be
    // visible.
    TRule Visible = nullptr;
    // Null likewise leaves the enabled state unchecked.
    TRule Enabled = nullptr;
};

// True for any selected side, left or right, file or folder.
bool AnyItem(const TSel& s) { return s.N() >= 1; }
// Counts rows, not sides. A file pair has N() == 2 but Rows == 1, so New Folder is enabled for it
// while Compare To, which wants N() == 1, is hidden.
bool OneRow(const TSel& s) { return s.Rows == 1; }
// The first condition keeps an empty selection out, since that has no files either.
bool FoldersOnly(const TSel& s) { return s.Folders >= 1 && s.Files == 0; }

// One menu or submenu with its items in order. A submenu appears twice: as an item marked Submenu
// in its parent's table and as a table of its own under the same name. OpenWith1 and Explorer1
// have no table, so just their entries in the Actions menu are checked.
struct TMenuTable {
    // Looked up as a QMenu. For a submenu the parent's table looks up an action by the same name,
    // so both objects must carry it.
    const char* Name;
    // The text of the menu's own action, which for a submenu repeats the caption in the parent's
    // table.
    const char* Caption;
    std::vector<TItem> Items;
};

// The rules are plain function pointers, so a lambda here can't capture anything and must decide
// from the TSel alone. For Compare1, a file pair passes (Files 2), a lone left file passes (Rows
// 1), and two file pairs fail (Files 4, Rows 2). Close1 expects false throughout because every
// folder in kSelections is closed.
const std::vector<TMenuTable>& MenuTables() {
    static const std::vector<TMenuTable> tables = {
        {"Session1", "&Session",
         {{"NewSession1", "&New...", ""},
          {"NewEmptySession1", "New &Empty", ""},
          {"OpenSession1", "&Open...", ""},
          {"SaveSession1", "&Save", ""},
          {"SaveSessionAs1", "Save &As...", ""},
          {"DeleteSession1", "&Delete", ""},
          {"RenameSession1", "&Rename...", ""},
          {"RevertSession1", "Re&vert", ""},
          {"DefaultSession1", "Set Default...", ""},
          {"SessionManager1", "Session &Manager...", ""},
          {"Filter1", "File &Filters...", ""},
          {"SessionSettings1", "&Comparison Control...", ""},
          {"Exit1", "E&xit", ""}}},
        {"Actions1", "&Actions",
         {{"Open1", "Open", "", Shown, [](const TSel& s) { return s.Folders >= 1 && s.Rows == 1; }},
          {"Close1", "Close", "", Shown, [](const TSel&) { return false; }},
          {"OpenAllSubfolders1", "Open All Subfolders", "", Shown, FoldersOnly},
          {"SetasBaseFolder1", "Set as &Base Folder", "", Shown,
           [](const TSel& s) { return s.Folders >= 1 && s.Folders <= 2 && s.Files == 0; }},
          {"SetBaseOtherSide1", "Set as Base on Other Side", "", Shown,
           [](const TSel& s) { return s.Folders == 1 && s.Files == 0; }},
          {"Compare1", "Compare in Viewer", "", Shown,
           [](const TSel& s) { return s.Folders == 0 && (s.Files == 2 || s.Rows == 1); }},
          {"CompareTo1", "Compare To...", "", Shown, [](const TSel& s) { return s.N() == 1; }},
          {"OpenWith1", "Open With", "", Submenu, AnyItem, AnyItem},
          {"Explorer1", "Explorer", "", Submenu, AnyItem, AnyItem},
          // No side of these folders is under source control.
          {"SourceControl1", "Source Control", "", Submenu, [](const TSel&) { return false; }},
          {"CompareContents1", "Compare Contents...", "", Shown, nullptr, AnyItem},
          {"Copy1", "&Copy...", "", Shown, nullptr, AnyItem},
          {"CopyToRight1", "Copy to Right", "Ctrl+R", OffMenu, nullptr, [](const TSel& s) { return s.Left >= 1; }},
          {"CopyToLeft1", "Copy to Left", "Ctrl+L", OffMenu, nullptr, [](const TSel& s) { return s.Right >= 1; }},
          {"CopyToFolder1", "Copy to &Folder...", "", Shown, nullptr, AnyItem},
          {"Move1", "&Move...", "", Shown, nullptr, AnyItem},
          {"MoveToRight1", "Move to Right", "", OffMenu, nullptr, [](const TSel& s) { return s.Left >= 1; }},
          {"MoveToLeft1", "Move to Left", "", OffMenu, nullptr, [](const TSel& s) { return s.Right >= 1; }},
          {"Delete1", "Delete...", "", Shown, nullptr, AnyItem},
          {"Rename1", "&Rename...", "F2", Shown, nullptr, AnyItem},
          {"Attributes1", "Attributes...", "", Shown, nullptr, AnyItem},
          {"Touch1", "&Touch...", "", Shown, nullptr, AnyItem},
          {"Exclude1", "&Exclude", "", Shown, nullptr, AnyItem},
          {"RefreshSelection1", "Refresh Selection", "", Shown, FoldersOnly},
          {"FileDifferencesReport1", "File Differences Report...", "", Shown, nullptr,
           [](const TSel& s) { return s.Files >= 1 && s.Folders == 0; }},
          {"NewFolder1", "&New Folder...", "", Shown, nullptr, OneRow},
          {"Properties1", "&Properties", "", Shown, nullptr, AnyItem},
          {"CopyFilename1", "Copy Filename", "", Shown, nullptr, AnyItem},
          {"TBSubmenuItem6", "Synchronize Folders", "", Submenu},
          {"Snapshot1", "Save &Snapshot...", ""},
          {"DirectoryComparisonReport1", "Folder Comparison Report...", ""}}},
        {"TBSubmenuItem6", "Synchronize Folders",
         {{"SyncRight1", "Synchronize to &Right", ""},
          {"SyncLeft1", "Synchronize to &Left", ""},
          {"Sync1", "&Custom Sync...", ""}}},
        {"SourceControl1", "Source Control",
         {{"SccAdd1", "Add to Source Control", ""},
          {"SccRemove1", "Remove from Source Control", ""},
          {"SccGetLatest1", "Get Latest Version", ""},
          {"SccGet1", "Get...", "", Invisible},
          {"SccCheckIn1", "Check In", ""},
          {"SccCheckout1", "Check Out...", ""},
          {"SccUndoCheckout1", "Undo Check Out", ""},
          {"SccDiff1", "Show Differences", ""},
          {"SccHistory1", "Show History", ""},
          {"SccProperties1", "Show Properties", ""},
          {"SccRunScc1", "Run Source Control Application", ""}}},
        {"Edit1", "&Edit",
         {{"SelectAll1", "Select &All", "Ctrl+A"},
          {"SelectAllFiles1", "Select All &Files", ""},
          {"SelectNewer1", "Select &Newer", "", Submenu},
          {"SelectOrphans1", "Select &Orphans", "", Submenu},
          {"InvertSelect1", "&Invert Selection", ""}}},
        {"SelectNewer1", "Select &Newer",
         {{"SelectNewerLeft1", "&Left Side", ""},
          {"SelectNewerRight1", "&Right Side", ""},
          {"SelectNewerBoth1", "&Both Sides", ""}}},
        {"SelectOrphans1", "Select &Orphans",
         {{"SelectOrphansLeft1", "&Left Side", ""},
          {"SelectOrphansRight1", "&Right Side", ""},
          {"SelectOrphansBoth1", "&Both Sides", ""}}},
        {"Search1", "Sea&rch",
         {{"FindFilename1", "Find Filename...", "Ctrl+F"},
          {"NextDifference1", "&Next Difference", "Ctrl+N"},
          {"PreviousDifference1", "&Prev Difference", "Ctrl+P"}}},
        {"View1", "&View",
         {{"All1", "Show All", ""},
          {"OnlyMismatches1", "Only Mismatches", ""},
          {"OnlyMatches1", "Only Matches", ""},
          {"NoOrphans1", "No Orphans", ""},
          {"MismatchesButNoOrphans1", "Mismatches But No Orphans", ""},
          {"OnlyOrphans1", "Only Orphans", ""},
          {"OnlyLeftSideNewer1", "Only Left Side Newer", ""},
          {"OnlyRightSideNewer1", "Only Right Side Newer", ""},
          {"LeftSideNewerAndOrphans1", "Left Newer and Left Orphans", ""},
          {"RightSideNewerAndOrphans1", "Right Newer and Right Orphans", ""},
          {"SuppressFilters1", "&Suppress Filters", ""},
          {"DontHideEmpties1", "&Always Show Folders", ""},
          {"IgnoreUnimportant1", "&Ignore Unimportant Differences", ""},
          {"ExpandAll1", "&Expand All", ""},
          {"CollapseAll1", "&Collapse All", ""},
          {"Refresh1", "&Refresh", "F5"},
          {"FullRefresh1", "Full Refresh", "Ctrl+F5"},
          {"SwapSides1", "S&wap Sides", ""},
          {"Back1", "&Back", "Alt+Left", Shown, nullptr, [](const TSel&) { return false; }},
          {"Forward1", "&Forward", "Alt+Right", Shown, nullptr, [](const TSel&) { return false; }},
          {"UpLevelBoth1", "&Up One Level", ""},
          {"Browse1", "Browse", "", Submenu},
          {"ClooseColumns1", "Columns", "", Submenu},
          {"Toolbars1", "Toolbars", "", Submenu},
          {"TBSubmenuItem5", "Log", "", Submenu},
          {"Legend1", "&Legend", "Ctrl+Alt+L"}}},
        {"Browse1", "Browse", {{"BrowseLeft1", "&Left Side...", ""}, {"BrowseRight1", "&Right Side...", ""}}},
        {"ClooseColumns1", "Columns",
         {{"ShowExt1", "&Extension", ""},
          {"ShowStatus1", "Stat&us", ""},
          {"ShowVersion1", "&Version", ""},
          {"ShowSize1", "&Size", ""},
          {"ShowCRC1", "&CRC", ""},
          {"ShowTimestamp1", "&Timestamp", ""},
          {"ShowAttributes1", "&Attributes", ""}}},
        {"Toolbars1", "Toolbars",
         {{"ShowViewBar1", "View", ""},
          {"ShowActionBar1", "Actions", ""},
          {"ShowSessionBar1", "Sessions", ""},
          {"ShowFileFilterBar1", "File Filters", ""},
          {"ShowWindowsBar1", "Windows", ""},
          {"MenuConfig1", "Customize...", ""},
          {"Dropdown1", "Dropdown", ""},
          {"Composite1", "Composite", ""},
          {"Component1", "Component", ""}}},
        {"TBSubmenuItem5", "Log",
         {{"ShowLog1", "Hide Log", ""},
          {"WriteLog1", "&Write to...", ""},
          {"LogOff1", "&Off", ""},
          {"LogNormal1", "&Normal", ""},
          {"LogVerbose1", "&Verbose", ""}}},
        {"Tools1", "&Tools",
         {{"Options1", "&Options...", ""},
          {"Export1", "&Export Settings...", ""},
          {"Import1", "&Import Settings...", ""}}},
        {"Window1", "&Window",
         {{"TileHorizontal1", "Tile Viewers &Horizontally", ""},
          {"TileVertical1", "Tile Viewers &Vertically", ""},
          {"Cascade1", "&Cascade Viewers", ""},
          {"NextWindow1", "&Next Window", "Ctrl+Tab"},
          {"PrevWindow1", "&Previous Window", "Ctrl+Shift+Tab"},
          {"MoreWindows1", "&More Windows...", ""}}},
        {"Help1", "&Help",
         {{"Contents1", "Contents and Index", "F1"},
          {"TBItem1", "Tresswick Software on the Web", ""},
          {"Support1", "&Support", ""},
          {"About1", "&About Zorvane", ""}}},
    };
    return tables;
}

// A toolbar button: its caption, hint, whether it shows at first, and the menu item it runs.
struct TButton {
    // The object name, used both to find the button and to check the order of its bar.
    const char* Name;
    // Empty marks a box that stands behind a label. For such an entry the checks end after the
    // name and the hint.
    const char* Caption;
    // Compared with the tooltip. It tells apart buttons that share a caption, such as RefreshBtn
    // and FullRefreshBtn, both of which read Refresh.
    const char* Hint;
    // A button that is hidden at first must still be in the bar's list of actions at its place;
    // this flag is compared with its visibility alone.
    bool Shown;
    // Null for entries tied to no menu item: the Cancel button and the two boxes. They are left
    // out of the checks on triggering and on matching enabled states.
    const char* Item;
};

// One toolbar with its buttons from left to right. Separators are not listed, as the test skips
// them.
struct TBarTable {
    // The object name of the QToolBar. The selection test also compares it with WindowsBar to
    // leave that bar out.
    const char* Name;
    // Compared with the window title of the bar.
    const char* Caption;
    std::vector<TButton> Buttons;
};

// Built on the first call and kept for the whole run, so the references handed out stay valid.
const std::vector<TBarTable>& BarTables() {
    static const std::vector<TBarTable> tables = {
        {"ViewBar", "View",
         {{"ExpandAllBtn", "Expand", "Expand All Folders", true, "ExpandAll1"},
          {"CollapseAllBtn", "Collapse", "Collapse All Folders", true, "CollapseAll1"},
          {"SelectAllBtn", "Select", "Select All", true, "SelectAll1"},
          {"SelectAllFilesBtn", "Files", "Select All Files", true, "SelectAllFiles1"},
          {"RefreshBtn", "Refresh", "Refresh", true, "Refresh1"},
          {"FullRefreshBtn", "Refresh", "Full Refresh", false, "FullRefresh1"},
          {"CancelBtn", "Cancel", "Cancel", true, nullptr},
          {"OptionsBtn", "Options", "Options", false, "Options1"},
          {"ExitBtn", "Exit", "Exit Program", false, "Exit1"}}},
        {"ActionBar", "Actions",
         {{"CompareContentsBtn", "Compare", "Compare Contents", true, "CompareContents1"},
          {"CopyBtn", "Copy", "Copy", true, "Copy1"},
          {"CopyToFolderBtn", "Copy To", "Copy to Folder", true, "CopyToFolder1"},
          {"MoveBtn", "Move", "Move", false, "Move1"},
          {"DeleteBtn", "Delete", "Delete", true, "Delete1"},
          {"RenameBtn", "Rename", "Rename", false, "Rename1"},
          {"TouchBtn", "Touch", "Touch", false, "Touch1"},
          {"SyncRightBtn", "SyncR", "Synchronize to Right", true, "SyncRight1"},
          {"SyncLeftBtn", "SyncL", "Synchronize to Left", true, "SyncLeft1"},
          {"SyncBtn", "Sync", "Custom Sync", false, "Sync1"},
          {"SnapshotBtn", "Snap", "Save Snapshot of Folder", true, "Snapshot1"}}},
        {"SessionBar", "Sessions",
         {{"NewSessionBtn", "New", "New Session", true, "NewSession1"},
          {"NewEmptySessionBtn", "Empty", "New Empty Session", false, "NewEmptySession1"},
          {"OpenSessionBtn", "Open", "Open Session", true, "OpenSession1"},
          {"SaveSessionBtn", "Save", "Save Session", true, "SaveSession1"},
          {"SaveSessionAsBtn", "Save As", "Save Session As", true, "SaveSessionAs1"},
          {"SessionManagerBtn", "Manage", "Session Manager", false, "SessionManager1"},
          {"SessionPickerItem", "", "Session:", true, nullptr}}},
        {"FileFilterBar", "File Filters",
         {{"FilterSummaryItem", "", "Filters:", true, nullptr},
          {"FilterBtn", "Filters", "File Filters", true, "Filter1"},
          {"SuppressFiltersBtn", "Peek", "Suppress Filters", true, "SuppressFilters1"},
          {"SessionSettingsBtn", "Criteria", "Comparison Control", true, "SessionSettings1"}}},
        {"WindowsBar", "Windows",
         {{"TileHorizontallyBtn", "Tile Horiz", "Tile Viewers Horizontally", true, "TileHorizontal1"},
          {"TileVerticallyBtn", "Tile Vert", "Tile Viewers Vertically", true, "TileVertical1"},
          {"CascadeBtn", "Cascade", "Cascade Viewers", true, "Cascade1"},
          {"NextWindowBtn", "Next", "Next Window", true, "NextWindow1"},
          {"PrevWindowBtn", "Prev", "Previous Window", true, "PrevWindow1"}}},
    };
    return tables;
}

// The listing's popup: each item runs its menu item and follows its state.
struct TPopupItem {
    // The object name of the popup's own action, which is a different object from the menu item
    // named in Item.
    const char* Name;
    // Written without access keys, because the test strips them from the popup's text before it
    // compares.
    const char* Caption;
    // The menu item whose visibility and enabled state the popup item must share. Null for the
    // divider, which has no counterpart in the menus.
    const char* Item;
};
// The order is that of the popup from top to bottom. The divider is listed as an item because it
// carries a name and the order check leaves nothing out.
const std::vector<TPopupItem>& PopupTable() {
    static const std::vector<TPopupItem> items = {
        {"Open2", "Open", "Open1"},
        {"Close2", "Close", "Close1"},
        {"OpenAllSubfolders2", "Open All Subfolders", "OpenAllSubfolders1"},
        {"SetAsBaseFolder2", "Set as Base Folder", "SetasBaseFolder1"},
        {"SetBaseOtherSide2", "Set as Base on Other Side", "SetBaseOtherSide1"},
        {"Compare2", "Compare in Viewer", "Compare1"},
        {"CompareTo2", "Compare To...", "CompareTo1"},
        {"OpenWith2", "Open With", "OpenWith1"},
        {"Explorer2", "Explorer", "Explorer1"},
        {"SourceControl2", "Source Control", "SourceControl1"},
        {"PopupDivider", "", nullptr},
        {"CompareContents2", "Compare Contents...", "CompareContents1"},
        {"Copy2", "Copy...", "Copy1"},
        {"CopyToFolder2", "Copy to Folder...", "CopyToFolder1"},
        {"Move2", "Move...", "Move1"},
        {"Delete2", "Delete...", "Delete1"},
        {"Rename2", "Rename...", "Rename1"},
        {"Attributes2", "Attributes...", "Attributes1"},
        {"Touch2", "Touch...", "Touch1"},
        {"Exclude2", "Exclude", "Exclude1"},
        {"RefreshSelection2", "Refresh Selection", "RefreshSelection1"},
        {"FileDifferencesReport2", "File Differences Report...", "FileDifferencesReport1"},
        {"NewFolder2", "New Folder...", "NewFolder1"},
        {"Properties2", "Properties", "Properties1"},
        {"CopyFilename2", "Copy Filename", "CopyFilename1"},
    };
    return items;
}

// Closes every modal dialog that shows and remembers its title.
class TModalCloser : public QObject {
public:
    // A modal dialog can hold the caller inside its own event loop, so the code after a trigger
    // might not run until the dialog is gone. The timer still fires inside that loop and can close
    // the dialog from there. Create the closer before the command is triggered.
    TModalCloser() {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // One window is handled per tick. If closing it brings up another, a later tick, 10 ms
            // or so on, finds that one.
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            // The title is read before the dialog is dismissed, as the widget might not outlive
            // that.
            titles.push_back(modal->windowTitle().toStdString());
            // Rejecting ends a QDialog as a cancel, so the command behind it gets no go-ahead.
            // Other modal widgets have no such result and are just closed.
            if (auto* dlg = qobject_cast<QDialog*>(modal))
                dlg->reject();
            else
                modal->close();
        });
        timer_.start();
    }
    // Titles in the order in which the windows were met, so the front one belongs to the first
    // dialog of the command.
    std::vector<std::string> titles;

private:
    // Declared after the titles and so destroyed before them: no tick can reach a vector that is
    // already gone.
    QTimer timer_;
};

// Runs on the fixture with the operation dialogs installed, so that commands such as Delete or
// Touch have a dialog to show. Each test gets a fresh window and fresh trees, which lets a test
// cut handlers off or expand folders without touching the next one.
class CommandTablesTest : public TOperationWindowFixture {
protected:
    // Called by the base SetUp before the window opens. The paths written here are the ones
    // MakeSelection looks up, so a renamed file has to be changed there as well.
    void BuildTrees() override {
        WriteStateFiles();
        // The same file on both sides makes d a folder pair. It loads closed because the fixture
        // turns ExpandAllOnLoad off.
        WriteFile(left() / "d" / "in.txt", "in");
        WriteFile(right() / "d" / "in.txt", "in");
    }
    // Gives null when the window has no menu of that name.
    QMenu* Menu(const char* name) { return form->findChild<QMenu*>(name); }

    // Makes the selection of the state as the user would leave it.
    void MakeSelection(const TSel& s) {
        // The state with nothing selected matches none of the names below, so this clear is all
        // that makes it.
        list().ClearSelection();
        // Copied into a std::string so that the comparisons below look at the text and not at
        // pointers.
        const std::string name = s.Name;
        // The sides value is 1 for the left and 3 for both. A failed assertion in here returns
        // from the lambda alone; MakeSelection goes on and the test continues with a recorded
        // failure.
        auto select = [&](const char* path, int32_t sides) {
            // Looked up on each call, because expanding or closing a folder shifts the rows below
            // it. A path that is not listed gives -1.
            const int32_t row = RowOf(path);
            ASSERT_GE(row, 0) << path;
            // The current row moves first and the selection is cleared again after it, so whatever
            // the move selected is gone before the wanted sides are set.
            form->Listing->MoveCurrentRow(row);
            list().ClearSelection();
            list().SetRowSides(row, sides);
        };
        if (name == "a file pair on both sides") select("a.txt", 3);
        if (name == "a file on the left only") select("only.txt", 1);
        if (name == "a closed folder pair on both sides") select("d", 3);
        // The folder exists on both sides, but just its left side is selected: one folder, Left 1,
        // Right 0.
        if (name == "a closed folder on the left") select("d", 1);
        if (name == "two file pairs on both sides") {
            select("a.txt", 3);
            // Added without another clear, so a.txt stays selected and the totals reach two rows
            // and four files.
            list().SetRowSides(RowOf("b.txt"), 3);
        }
        form->Listing->viewport()->update();
        // Brings the actions up to date with the new selection at once, so the callers can read
        // their states without running the event loop.
        form->UpdateCommands();
    }
};

// Checks the tables against the window as it opens, before any selection is made. Each item is
// looked up by name for its own properties, then the menu's real actions are walked to compare the
// order and to catch items that no table lists.
TEST_F(CommandTablesTest, EveryMenuHoldsItsItemsInOrderWithCaptionsAndShortcuts) {
    QMenuBar* bar = form->menuBar();
    std::vector<std::string> barMenus;
    // Entries of the bar without a menu are passed over.
    for (QAction* a : bar->actions())
        if (a->menu()) barMenus.push_back(a->menu()->objectName().toStdString());
    EXPECT_EQ(barMenus, (std::vector<std::string>{"Session1", "Actions1", "Edit1", "Search1", "View1", "Tools1",
                                                   "Window1", "Help1"}));
    for (const TMenuTable& table : MenuTables()) {
        SCOPED_TRACE(table.Name);
        QMenu* menu = Menu(table.Name);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->menuAction()->text(), table.Caption);
        // Holds the off-menu items too, while the expected order does not. An item that should be
        // off the menu but turns up there is thus added to the actual list and breaks the
        // comparison.
        std::set<std::string> names;
        std::vector<std::string> expected;
        for (const TItem& item : table.Items) {
            names.insert(item.Name);
            if (item.Show != OffMenu) expected.push_back(item.Name);
            // Asked of the form and not of the menu, so items kept off the menu are found as well.
            QAction* a = form->Action(item.Name);
            ASSERT_NE(a, nullptr) << item.Name;
            EXPECT_EQ(a->text(), item.Caption) << item.Name;
            EXPECT_EQ(a->shortcut(), QKeySequence(item.Shortcut)) << item.Name;
            if (item.Show == Submenu) {
                EXPECT_NE(a->menu(), nullptr) << item.Name;
            } else {
                // No item without something to run.
                EXPECT_TRUE(menutable::HasHandler(a)) << item.Name;
            }
            if (item.Show == OffMenu) {
                // A shortcut works through the widgets its action has been added to. With the
                // action missing from the menu, the window itself has to hold it.
                EXPECT_FALSE(menu->actions().contains(a)) << item.Name;
                EXPECT_TRUE(form->actions().contains(a)) << item.Name << " keeps its shortcut on the window";
            }
            if (item.Show == Invisible) EXPECT_FALSE(a->isVisible()) << item.Name;
        }
        // The items in the table's order; only the lists built while the window runs come between.
        std::vector<std::string> actual;
        for (QAction* a : menu->actions()) {
            const std::string name = a->objectName().toStdString();
            // Unlisted entries pass if they are separators, have no name, or start with
            // RecentSession or CustomLink, the lists filled at run time. Any other name is a
            // failure, so a new menu item needs a row in the tables.
            if (names.count(name)) actual.push_back(name);
            else if (!a->isSeparator() && !name.empty() && name.rfind("RecentSession", 0) != 0 &&
                     name.rfind("CustomLink", 0) != 0)
                ADD_FAILURE() << "an item no table lists: " << name;
        }
        EXPECT_EQ(actual, expected);
    }
    // Viewer windows bring the Window menu; none is open.
    EXPECT_FALSE(Menu("Window1")->menuAction()->isVisible());
}

// Goes through the selections on one window, so it also shows that a state left by one selection
// doesn't linger into the next. The expected values come from the rules in the tables, worked out
// from the counts in TSel.
TEST_F(CommandTablesTest, ItemsAreShownAndEnabledByTheirRulesInEachSelection) {
    for (const TSel& s : kSelections) {
        SCOPED_TRACE(s.Name);
        MakeSelection(s);
        for (const TMenuTable& table : MenuTables())
            for (const TItem& item : table.Items) {
                QAction* a = form->Action(item.Name);
                // For the file on the left only, CompareTo1 must be visible because N() is 1; for
                // the file pair N() is 2 and it must be hidden.
                if (item.Visible) EXPECT_EQ(a->isVisible(), item.Visible(s)) << item.Name << " shown";
                if (item.Enabled) EXPECT_EQ(a->isEnabled(), item.Enabled(s)) << item.Name << " enabled";
            }
        // Captions that follow the selection.
        EXPECT_EQ(form->Action("SetasBaseFolder1")->text(),
                  s.Folders == 2 ? "Set as Base Folders" : "Set as &Base Folder");
        // Also true with nothing selected, where the caption has no dots. The dots are expected as
        // soon as one file is selected.
        const bool byPath = s.Files == 0;
        EXPECT_EQ(form->Action("Exclude1")->text(), byPath ? "&Exclude" : "&Exclude...");
        // The popup and the buttons follow their menu items.
        for (const TPopupItem& p : PopupTable()) {
            if (!p.Item) continue;
            QAction* item = form->Action(p.Name);
            QAction* source = form->Action(p.Item);
            // The popup item is compared with the live state of its menu item and not with the
            // rule, so items without a rule in the tables are covered too.
            EXPECT_EQ(item->isVisible(), source->isVisible()) << p.Name;
            EXPECT_EQ(item->isEnabled(), source->isEnabled()) << p.Name;
        }
        // The Windows bar is left out of this comparison. Its name is wrapped in a std::string
        // there so that the text is compared and not the address of a literal.
        for (const TBarTable& bar : BarTables())
            for (const TButton& b : bar.Buttons)
                // A hidden button is never enabled.
                if (b.Item && bar.Name != std::string("WindowsBar") && form->Action(b.Name)->isVisible())
                    EXPECT_EQ(form->Action(b.Name)->isEnabled(), form->Action(b.Item)->isEnabled()) << b.Name;
    }
}

// Checks the bars from the tables, then what the tables do not hold: the labels of the two boxes
// and the end of the display-filter bar. Handlers are cut from the menu items along the way, so
// the window is of no use for running commands afterwards.
TEST_F(CommandTablesTest, ToolbarsHoldTheirButtonsInOrderWithPicturesAndRunTheirMenuItems) {
    for (const TBarTable& table : BarTables()) {
        SCOPED_TRACE(table.Name);
        auto* bar = form->findChild<QToolBar*>(table.Name);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->windowTitle(), table.Caption);
        // Each bar in the table must carry the tag of a customizable toolbar.
        EXPECT_EQ(ComponentTag(bar), kCustomizableToolbarTag);
        std::vector<std::string> expected, actual;
        for (const TButton& b : table.Buttons) expected.push_back(b.Name);
        // Separators are skipped, so regrouping the buttons passes as long as their order stays.
        for (QAction* a : bar->actions())
            if (!a->isSeparator()) actual.push_back(a->objectName().toStdString());
        EXPECT_EQ(actual, expected);
        for (const TButton& b : table.Buttons) {
            QAction* button = form->Action(b.Name);
            ASSERT_NE(button, nullptr) << b.Name;
            EXPECT_EQ(button->toolTip(), b.Hint) << b.Name;
            if (*b.Caption == 0) continue; // a box behind its label
            EXPECT_EQ(button->text(), b.Caption) << b.Name;
            EXPECT_EQ(button->isVisible(), b.Shown) << b.Name;
            EXPECT_FALSE(button->icon().isNull()) << b.Name << " has its picture";
            if (!b.Item) continue;
            // Pressing the button runs the menu item (whose own work is not wanted here).
            QAction* source = form->Action(b.Item);
            // Removes every receiver of the signal. It has to come before the spy is made, as the
            // spy listens to the same signal and would be cut off too.
            QObject::disconnect(source, &QAction::triggered, nullptr, nullptr);
            QSignalSpy ran(source, &QAction::triggered);
            // A disabled action ignores trigger(), and with nothing selected several of these are
            // disabled. Both ends are enabled so that the press can get through.
            source->setEnabled(true);
            button->setEnabled(true);
            button->trigger();
            // Exactly one run: none means the button is not connected, two that it is connected
            // twice.
            EXPECT_EQ(ran.count(), 1) << b.Name;
        }
    }
    // The boxes stand behind their labels.
    EXPECT_EQ(form->findChild<QLabel*>("SessionPickerLabel")->text(), " Session:  ");
    // The blanks around the label text are part of the comparison.
    EXPECT_EQ(form->findChild<QLabel*>("FilterSummaryLabel")->text(), " Filters:  ");
    // The display-filter bar ends with the two switches, laid out in every style.
    auto* filters = form->findChild<QToolBar*>(kDisplayFilterBarName);
    ASSERT_NE(filters, nullptr);
    EXPECT_EQ(filters->actions().value(filters->actions().size() - 2)->objectName(), "DontHideEmptiesBtn");
    EXPECT_EQ(filters->actions().last()->objectName(), "IgnoreUnimportantBtn");
    EXPECT_EQ(form->Action("IgnoreUnimportantBtn")->text(), "Minor");
}

// Follows the same steps as the toolbar test: names in order first, then one trigger for each item
// with its menu item's handler removed.
TEST_F(CommandTablesTest, ThePopupHoldsItsItemsInOrderAndRunsTheirMenuItems) {
    auto* popup = form->findChild<QMenu*>("PopupMenu");
    ASSERT_NE(popup, nullptr);
    std::vector<std::string> expected, actual;
    for (const TPopupItem& p : PopupTable()) expected.push_back(p.Name);
    // Nothing is filtered out here, so an extra separator in the popup would fail the comparison.
    for (QAction* a : popup->actions()) actual.push_back(a->objectName().toStdString());
    EXPECT_EQ(actual, expected);
    for (const TPopupItem& p : PopupTable()) {
        if (!p.Item) continue;
        QAction* item = form->Action(p.Name);
        EXPECT_EQ(menutable::WithoutMnemonics(item->text().toStdString()), p.Caption) << p.Name;
        // An item that opens a submenu runs nothing itself, so its caption is all there is to
        // check here.
        if (item->menu()) continue;
        QAction* source = form->Action(p.Item);
        // As with the toolbars, the handlers go before the spy is connected.
        QObject::disconnect(source, &QAction::triggered, nullptr, nullptr);
        QSignalSpy ran(source, &QAction::triggered);
        // Just the menu item's state is set. The popup item is not touched, and its trigger must
        // still reach the menu item.
        source->setVisible(true);
        source->setEnabled(true);
        item->trigger();
        EXPECT_EQ(ran.count(), 1) << p.Name;
    }
}

TEST_F(CommandTablesTest, NoItemOfAnyMenuPopupOrToolbarRunsNothing) {
    // With something selected the menus built on opening hold their items too.
    MakeSelection(kSelections[1]);
    // Joined into one text and compared with an empty one, so a failure prints the entries found.
    EXPECT_EQ(menutable::Joined(menutable::WithoutHandler(form.get())), "");
}

// Takes one window through a closed folder, the same folder opened, a file pair and two file
// pairs, and checks the default item after each. It ends with a real right click to show that the
// popup opens with the same default.
TEST_F(CommandTablesTest, ThePopupsDefaultItemIsBoldOpenCloseOrCompare) {
    auto* popup = form->findChild<QMenu*>("PopupMenu");
    MakeSelection(kSelections[3]);
    EXPECT_EQ(popup->defaultAction(), form->Action("Open2"));
    // The cast holds because d is a folder pair in the trees written by BuildTrees. The wait after
    // it lets the session's operations finish before the state is read.
    CurrentSession->ExpandFolder(static_cast<TFolderCompare*>(PairOf("d")));
    WaitIdle();
    // The same selection is made again although d is now open. MakeSelection goes by path alone,
    // so the word closed in the state's name no longer applies here.
    MakeSelection(kSelections[3]);
    EXPECT_EQ(popup->defaultAction(), form->Action("Close2"));
    MakeSelection(kSelections[1]);
    EXPECT_EQ(popup->defaultAction(), form->Action("Compare2"));
    EXPECT_FALSE(form->Action("Open2")->isVisible());
    EXPECT_TRUE(form->Action("PopupDivider")->isVisible());
    // With two pairs selected none of Open, Close and Compare applies, and the popup must have no
    // default at all.
    MakeSelection(kSelections[5]);
    EXPECT_EQ(popup->defaultAction(), nullptr);
    // A right click on a row opens it.
    MakeSelection(kSelections[1]);
    // The negative offset puts the click 60 pixels left of the middle of the listing, on the row
    // of a.txt.
    Click(RowOf("a.txt"), -60, {}, Qt::RightButton);
    // The popup may open a little after the click is delivered, so the loop runs until it is
    // visible.
    ASSERT_TRUE(PumpUntil([popup] { return popup->isVisible(); }));
    EXPECT_TRUE(popup->defaultAction() == form->Action("Compare2"));
    KeepShot(popup, "listing-popup");
    KeepShot(form.get(), "folder-window");
    // Closed here so that the popup isn't still open when the fixture closes the window.
    popup->close();
}

// What each command that asks something first shows, in the window's own state.
struct TDialogEffect {
    // The object name of the menu item to trigger.
    const char* Item;
    // The title of the first dialog that the command must show.
    const char* Title;
};

// Triggers each command, lets the closer dismiss what it shows and compares the first title. All
// of them run in the same window, one after another, so each round puts the idle state and the
// selection back for the next.
TEST_F(CommandTablesTest, CommandsThatAskOpenTheirDialogs) {
    // Declared before the object that installs it, so it is destroyed after that one and outlives
    // its use.
    TTestBoxes boxes(mrCancel);
    TTestBoxesInstalled installed(boxes);
    // One file pair satisfies the enabled rules of all the commands below: New Folder wants a
    // single row, and File Differences Report wants files and no folders.
    MakeSelection(kSelections[1]);
    const TDialogEffect effects[] = {
        {"NewSession1", "Compare Wizard"},
        {"OpenSession1", "Open"},
        {"SaveSessionAs1", "Save Session As"},
        {"DefaultSession1", "Set Default Session"},
        {"SessionManager1", "Session Manager"},
        {"Filter1", "File Filters"},
        {"SessionSettings1", "Comparison Control"},
        {"CompareContents1", "Compare Contents"},
        {"CopyToFolder1", "Copy to Folder"},
        {"Delete1", "Delete"},
        {"Rename1", "Rename"},
        {"Attributes1", "Attributes"},
        {"Touch1", "Touch"},
        {"Sync1", "Custom Sync"},
        {"Snapshot1", "Save Snapshot"},
        {"FileDifferencesReport1", "File Differences Report"},
        {"DirectoryComparisonReport1", "Folder Comparison Report"},
        {"NewFolder1", "New Folder"},
        {"Options1", "Options"},
        {"MenuConfig1", "Customize Toolbars"},
        {"About1", "About Zorvane"},
        {"Support1", "Support"},
    };
    for (const TDialogEffect& e : effects) {
        // A new closer for each command, so the front title can't be one left from the command
        // before.
        TModalCloser closer;
        QAction* a = form->Action(e.Item);
        // Checked first because a disabled command would do nothing and the wait below would run
        // to its limit of 20 seconds.
        ASSERT_TRUE(a->isEnabled()) << e.Item;
        a->trigger();
        // Waits for two things: a title has been recorded, and no modal window remains. This
        // covers dialogs that open inside trigger() as well as those that come later from the
        // event loop.
        ASSERT_TRUE(PumpUntil([&] { return !closer.titles.empty() && !QApplication::activeModalWidget(); }))
            << e.Item << " showed nothing";
        EXPECT_EQ(closer.titles.front(), e.Title) << e.Item;
        WaitIdle();
        // The command may have changed the selection or the listing, so the selection is made
        // afresh.
        MakeSelection(kSelections[1]);
    }
}

TEST_F(CommandTablesTest, HelpOpensTheContentsTheMakersPageAndTheCustomLinks) {
    // In place before the command runs, so that the address is recorded. It gets a folder of its
    // own below the fixture's temporary one.
    TRecordedHelp opener(tmp_.Path() / "opener");
    form->Action("TBItem1")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return opener.HasOpened(); }));
    EXPECT_EQ(opener.Opened(), "https://www.tresswick.example/");
}

// The same window with two custom links configured, which the Help menu has to show.
class CustomLinksTest : public CommandTablesTest {
protected:
    void SetUp() override {
        // Set before the base SetUp, because that creates the window with its menus. Each entry is
        // a caption, an equals sign and an address.
        CustomURLs = {"Team & Wiki=https://wiki.example/zv", "Bug Tracker=https://bugs.example/"};
        CommandTablesTest::SetUp();
    }
    void TearDown() override {
        CommandTablesTest::TearDown();
        // The list is global and the base TearDown doesn't reset it, so it is emptied here to keep
        // the links out of later tests.
        CustomURLs.clear();
    }
};

TEST_F(CustomLinksTest, TheLinksFollowTheWebItemInTheirOrder) {
    std::vector<QString> captions;
    for (QAction* a : Menu("Help1")->actions()) captions.push_back(a->text());
    // The & in the first caption must come out doubled, since Qt takes a single one as the mark of
    // an access key. The whole menu is compared, so a separator would show up as an extra empty
    // caption.
    EXPECT_EQ(captions, (std::vector<QString>{"Contents and Index", "Tresswick Software on the Web",
                                              "Team && Wiki", "Bug Tracker", "&Support", "&About Zorvane"}));
    TRecordedHelp opener(tmp_.Path() / "opener");
    // Counted from zero, 3 is the second custom link, after the contents, the web item and the
    // first link. Using the second shows that each link opens its own address and not simply the
    // first.
    Menu("Help1")->actions().at(3)->trigger();
    ASSERT_TRUE(PumpUntil([&] { return opener.HasOpened(); }));
    EXPECT_EQ(opener.Opened(), "https://bugs.example/");
}

// Needs no window, so it runs without the fixture. Each row is checked by the return value, and
// the accepted ones also by what reaches the recorder.
TEST(WebLinks, OnlyWebAddressesReachTheOpener) {
    const struct {
        const char* Url;
        // Whether the address is accepted. The accepted rows cover four schemes, one of them in
        // capitals. The refused ones include an empty text, a leading dash or blank, plain paths,
        // other schemes and a scheme with nothing after it.
        bool Opens;
    } rows[] = {
        {"https://wiki.example/zv?a=1&b=2", true},
        {"HTTP://bugs.example/", true},
        {"ftp://files.example/pub/", true},
        {"mailto:help@tresswick.example", true},
        {"", false},
        {"--help", false},
        {"-https://x.example/", false},
        {" https://x.example/", false},
        {"/bin/sh", false},
        {"tool.desktop", false},
        {"file:///usr/bin/xterm", false},
        {"https://", false},
        {"javascript:alert(1)", false},
    };
    TTempFolder tmp("zvfv-links");
    TRecordedHelp opener(tmp.Path());
    for (const auto& row : rows) {
        // An accepted address must arrive unchanged, so the scheme in capitals is expected back in
        // capitals. For a refused one the return value is the whole check.
        EXPECT_EQ(OpenWebAddress(row.Url), row.Opens) << row.Url;
        // Each address opened has reached the opener before the next is tried.
        if (row.Opens) EXPECT_TRUE(PumpUntil([&] { return opener.Opened() == row.Url; })) << row.Url;
    }
}

} // namespace
} // namespace foldertest
