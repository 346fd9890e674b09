/*
 * Runs the main window of the folder comparison: it builds the listing, log, menus and toolbars,
 * and turns keys, mouse and commands into calls on CurrentSession. Commands are actions registered
 * by name in actions_; toolbar buttons and popup items are linked to the menu item they stand for,
 * so enabling that item enables them too. UpdateCommands derives these states from summary_, which
 * is rebuilt from the listing's selection. The session reports back through callbacks set in the
 * constructor, which lead to SessionChanged and AfterLoad. Loading begins after the first
 * showEvent; closeEvent and the destructor take the links to the session apart again.
 */
#include "frmMain.h"

#include "dlgBrowse.h"
#include "dlgCommon.h"
#include "dlgCompareResults.h"
#include "dlgLegend.h"

#include "entEntries.h"
#include "entFactory.h"
#include "entLocal.h"
#include "frmMainLog.h"
#include "opAttrib.h"
#include "opCompare.h"
#include "opCopy.h"
#include "opCopyTo.h"
#include "opDelete.h"
#include "opRename.h"
#include "opSnapshotOp.h"
#include "opSync.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "sesSessions.h"
#include "zvCmdLine.h"
#include "zvDraw.h"
#include "zvGlyphs.h"
#include "zvLayouts.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvProcess.h"
#include "viewManager.h"
#include "zvRecent.h"
#include "zvSettings.h"
#include "zvStartup.h"
#include "zvUtils.h"
#include "zvVersionInfo.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

namespace {

// Settings key for the window's placement, log height and toolbar lock. The toolbar positions go
// into its "Toolbars" subkey.
constexpr const char* kWindowKey = "\\FolderViewer";
// The listing keeps at least this many rows visible beside the log pane.
constexpr int kListingMinRows = 2;
// Pixels added to the header and the minimum rows when LoadWindowState limits a stored log height.
constexpr int kListingMinSlack = 10;
// Design height of the log pane.
constexpr int kLogDesignHeight = 71;

// Changes A to Z and nothing else, whatever the locale, so the bytes of multi-byte UTF-8
// characters pass through untouched.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void SaveGeneralPreferences();

// Returns the last extension with its dot, so "a.tar.gz" gives ".gz". A name whose only dot is the
// first character, such as ".profile", counts as having no extension, as does a name without a
// dot; both give an empty string.
std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

} // namespace

// A side is missing when there is no session or root pair, and also when its entry is null or one
// of the two placeholder containers. A false result therefore means that Root->GetEntry(side) can
// be dereferenced, and callers here test it before they do so.
bool IsMissingBase(int32_t side) {
    if (!CurrentSession || !CurrentSession->Root) return true;
    TEntry* e = CurrentSession->Root->GetEntry(side);
    return !e || e == MissingSideContainer() || e == TEntryFactory::Instance()->NilContainer();
}

// Prepares a literal name or path for use inside a mask: backslashes become slashes, and the
// characters [ * ? are each wrapped in brackets so that they stand for themselves. "a[1]*.txt"
// becomes "a[[]1][*].txt"; the closing bracket is copied as it is.
std::string EscapeMaskText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') c = '/';
        if (c == '[' || c == '*' || c == '?')
            out += std::string("[") + c + "]";
        else
            out += c;
    }
    return out;
}

// Climbs from the path through its parents while they report the same device number; the last one
// on that device is the mount point. With /home on a file system of its own, "/home/u/x/" loses
// its slash, climbs to "/home" and stops there, because "/" has another device. The path must be
// absolute, since the climb is built to end at "/". An empty path, or one that cannot be read,
// gives an empty result.
std::string MountPointOf(const std::string& path) {
    struct stat st {};
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || ::stat(p.c_str(), &st) != 0) return {};
    const dev_t dev = st.st_dev;
    while (p != "/") {
        const size_t slash = p.rfind('/');
        const std::string parent = slash == 0 ? "/" : p.substr(0, slash);
        struct stat up {};
        // A parent that cannot be read ends the climb as well, and the highest path reached so far
        // is returned.
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != dev) break;
        p = parent;
    }
    return p;
}

// Clears a generated section of a menu: what follows the separator tagged kBuiltItemsTag is
// removed, up to but not including until. Both bounds stay in place for the next rebuild. With a
// null until, the section runs to the end of the menu. actions() returns a copy of the list, so
// removing items inside the loop does not disturb the iteration.
void RemoveBuiltItems(QMenu* menu, QAction* until) {
    bool after = false;
    for (QAction* a : menu->actions()) {
        if (a == until) break;
        if (after) {
            menu->removeAction(a);
            // Deletion is deferred so that an action can be removed while its own triggered signal
            // is still being delivered, as happens when a menu is rebuilt by the command just
            // chosen.
            a->deleteLater();
        } else if (a->isSeparator() && a->property(kTagProperty).toInt() == kBuiltItemsTag) {
            after = true;
        }
    }
}

// ---- Construction

TDirectoryViewerForm::TDirectoryViewerForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName("DirectoryViewerForm");
    // Closing hides the window but leaves the object alive, so the code that owns it decides when
    // the destructor does its part of the cleanup.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* panel3 = new QWidget(this);
    panel3->setObjectName("Panel3");
    auto* outer = new QVBoxLayout(panel3);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // BuildPathBar adds its bar to the layout of panel3, so that layout has to exist by now.
    // Coming before the splitter puts the bar at the top.
    BuildPathBar(panel3);

    auto* listPanel = new QWidget(panel3);
    listPanel->setObjectName("ListPanel");
    auto* listLayout = new QVBoxLayout(listPanel);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    Header = new TDblHeader(listPanel);
    Listing = new TDblListBox(listPanel);
    Listing->setObjectName("Listing");
    listLayout->addWidget(Header);
    listLayout->addWidget(Listing, 1);

    LogDisplay = new TLogPane(panel3);
    // Sets fonts and palettes on Header, Listing and LogDisplay, so it has to wait until all three
    // are created.
    ApplyListingLook();
    LogDisplay->OnLogFileError = [](const std::string& message) {
        ShowMessageDlg(message, mtError, mbOK);
    };
    LogSplitter = new QSplitter(Qt::Vertical, panel3);
    LogSplitter->setObjectName("LogSplitter");
    LogSplitter->setHandleWidth(3);
    LogSplitter->addWidget(listPanel);
    LogSplitter->addWidget(LogDisplay);
    // Extra window height goes to the listing while the log keeps its own. The listing cannot be
    // collapsed but the log can, and a log height of 0 is how the rest of this class recognises a
    // hidden log.
    LogSplitter->setStretchFactor(0, 1);
    LogSplitter->setStretchFactor(1, 0);
    LogSplitter->setCollapsible(0, false);
    LogSplitter->setSizes({400, kLogDesignHeight});
    outer->addWidget(LogSplitter, 1);
    setCentralWidget(panel3);

    for (size_t i = 0; i < StatusPanels.size(); ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    }
    // The two side texts share the width equally and the middle panel gets a tenth of their
    // stretch (10 : 1 : 10).
    statusBar()->addWidget(StatusPanels[0], 10);
    statusBar()->addWidget(StatusPanels[1], 1);
    statusBar()->addWidget(StatusPanels[2], 10);

    Listing->OnDrawRow = [this](QPainter& p, int32_t row, bool selected, const QRect& r) {
        DrawFolderRow(p, row, selected, r);
    };
    Listing->OnKeyDown = [this](QKeyEvent* e) { return ListKeyDown(e); };
    Listing->OnKeyPress = [this](QKeyEvent* e) { ListKeyPress(e); };
    Listing->OnKeyUp = [this](QKeyEvent* e) {
        if (e->key() == Qt::Key_Shift) UpdateCommands();
    };
    Listing->OnClick = [this] { ListClick(); };
    Listing->OnDblClick = [this] { DefaultClick(); };
    Listing->OnMouseDown = [this](QMouseEvent* e) { ListMouseDown(e); };

    Header->OnSortChange = [this](uint32_t value, bool& allow) { SortChange(value, allow); };
    Header->OnColumnsResized = [this] { ColumnsResized(); };

    // The menus must be built first: AddButton looks up the menu item behind each toolbar button
    // by name and uses it without a null test. A toolbar built earlier would find no actions.
    BuildMenus();
    BuildToolbars();
    BuildFilterBars();
    BuildSessionBar();
    BuildWindowsBar();

    if (CurrentSession) {
        CurrentSession->DisplayList->SetListBox(Listing);
        // This callback and the two after it capture this, so they must not outlive the window.
        // The destructor clears all three; closeEvent already clears the log callback.
        CurrentSession->SetOnLog([this](TCurrentSession*, const std::string& text, uint8_t level) {
            LogDisplay->QueueLogLine(text, level);
        });
        CurrentSession->OnSessionChanged = [this](TCurrentSession*) { SessionChanged(); };
        CurrentSession->OnLoadDone = [this](TCurrentSession*) { AfterLoad(); };
    }
    InstallOutsideHandlers();
    // The results of compare contents open in their window, whose pairs open here.
    SetCompareResultsPresenter([this](TOpCompare* op) {
        ShowCompareResultsWindow(*op, this, [this](TEntry* left, TEntry* right) {
            OpenEntriesInViewer(left, right, "", SideReadOnly(2), SideReadOnly(1));
        });
    });
    // Runs after the toolbars are built, because it restores their positions and applies the
    // stored drag lock to the bars it finds on the window.
    LoadWindowState();
    SetViewerMainWindow(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) AppActivate();
    });
    // The defaults are a picture of the menus as built. They have to be collected before the
    // stored customization is applied, otherwise the user's own changes would be recorded as the
    // defaults.
    menuDefaults_ = CollectMenuDefaults(this);
    LoadMenuCustomization(this, menuDefaults_, kFolderViewerKey);

    // A user-interface style the first-run wizard chose is applied once.
    const int style = Preferences.ConfigMode / 10;
    // ConfigMode packs two digits: the tens hold the style and the units the mode. With 23 the
    // style is 2, so folders are coloured, ShowOnStartup becomes 2 and ConfigMode is saved as 3. A
    // units digit of 0 is replaced by 4, so 30 is saved as 4. The saved value is below 10, so the
    // style reads as 0 at the next start and this block is skipped.
    if (style >= 1 && style <= 3) {
        Preferences.ColoredFolders = style > 1;
        Preferences.ShowOnStartup = style == 3 ? 3 : 2;
        if (style == 1) {
            Preferences.ShowEmpties = true;
            // Style 1 starts with the log folded away: its height is added to the listing's and
            // its own becomes 0.
            LogSplitter->setSizes({LogSplitter->sizes().value(0) + LogSplitter->sizes().value(1), 0});
        }
        const int units = Preferences.ConfigMode % 10;
        Preferences.ConfigMode = units == 0 ? 4 : units;
        try {
            Preferences.SaveFolderViewer();
            Preferences.SaveConfigMode();
        } catch (const std::exception& e) {
            ReportSettingsError(e);
        }
    }
}

TDirectoryViewerForm::~TDirectoryViewerForm() {
    SetViewerMainWindow(nullptr);
    SetCompareResultsPresenter({});
    // The results window holds a callback that captures this window, so it has to go first.
    delete CompareResultsDlg();
    // Viewers still open report to this window: they go with it.
    if (TZVViewerManager* vm = LoadedViewerManager())
        while (vm->GetViewerCount() > 0) vm->FreeViewer(vm->GetViewerWindow(vm->GetViewerCount() - 1));
    // A marked entry and the containers in the saving slots are held by reference, and each
    // reference is given back here.
    if (compareTo_.Entry) compareTo_.Entry->Release();
    for (TSavingSlot& slot : saving_)
        if (slot.Container) slot.Container->Release();
    delete browser_;
    RemoveOutsideHandlers();
    if (CurrentSession) {
        CurrentSession->SetOnLog({});
        CurrentSession->OnSessionChanged = {};
        CurrentSession->OnLoadDone = {};
        // The display list is detached only while it still points at this listing. closeEvent
        // normally detached it already, and a list box set by someone else must stay.
        if (CurrentSession->DisplayList->GetListBox() == Listing) CurrentSession->DisplayList->SetListBox(nullptr);
    }
}

void TDirectoryViewerForm::ApplyListingLook() {
    QFont listingFont = Listing->font();
    ApplyFontPreference(Preferences.ListingFont, listingFont);
    Listing->setFont(listingFont);
    Header->setFont(listingFont);
    // The larger of the two heights wins: text sets the row height with a large font, and with a
    // small one the glyph plus two pixels does, so that glyphs are not cut off.
    Listing->SetRowHeight(std::max(FontLineHeight(listingFont), kGlyphSize + 2));
    QPalette pal = Listing->palette();
    pal.setColor(QPalette::Base, ColorFromTColor(Preferences.BGColor));
    Listing->setPalette(pal);
    // The rows are painted on the viewport, which gets the same palette so that the area around
    // them has the chosen background too.
    Listing->viewport()->setPalette(pal);
    Listing->viewport()->update();
    QPalette logPal = LogDisplay->palette();
    logPal.setColor(QPalette::Base, ColorFromTColor(Preferences.LogColor));
    LogDisplay->setPalette(logPal);
}

// Creates a command owned by the window and registers it under its name, which is how toolbars,
// popup items and UpdateCommands find it later. The action is added to the window as well as to
// the menu, so its shortcut also works when menu is null. Names must be unique, because a second
// item with the same name would replace the first in actions_.
QAction* TDirectoryViewerForm::AddItem(QMenu* menu, const std::string& name, const QString& caption,
                                       std::function<void()> handler, int tag, const QKeySequence& shortcut) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromStdString(name));
    action->setProperty(kTagProperty, tag);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    if (menu) menu->addAction(action);
    addAction(action);
    actions_[name] = action;
    return action;
}

// What goes into actions_ is the entry that opens the submenu, so SetEnabled and SetVisible with
// this name act on that entry in the parent menu.
QMenu* TDirectoryViewerForm::AddSubmenu(QMenu* menu, const std::string& name, const QString& caption) {
    QMenu* sub = menu->addMenu(caption);
    sub->setObjectName(QString::fromStdString(name));
    sub->menuAction()->setObjectName(QString::fromStdString(name));
    actions_[name] = sub->menuAction();
    return sub;
}

// Gives nullptr for an unknown name. Code that looks up a name built by this class may use the
// result directly; code that can run without the item tests it.
QAction* TDirectoryViewerForm::Action(const std::string& name) const {
    const auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void TDirectoryViewerForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(kMainMenuBarName);
    // Makes the handler for one operation code. The same code is also passed to AddItem as the
    // tag, so the action carries the number that its handler runs.
    auto op = [this](int32_t code) { return [this, code] { RunOperation(code); }; };

    QMenu* session = bar->addMenu(QStringLiteral("&Session"));
    session->setObjectName("Session1");
    AddItem(session, "NewSession1", "&New...", [this] { NewSessionClick(); });
    AddItem(session, "NewEmptySession1", "New &Empty", [this] { NewEmptySessionClick(); });
    AddItem(session, "OpenSession1", "&Open...", [this] { OpenSessionClick(); });
    AddItem(session, "SaveSession1", "&Save", [this] { SaveSessionClick(); });
    AddItem(session, "SaveSessionAs1", "Save &As...", [this] { SaveSessionAsClick(); });
    AddItem(session, "DeleteSession1", "&Delete", [this] { DeleteSessionClick(); });
    AddItem(session, "RenameSession1", "&Rename...", [this] { RenameSessionClick(); });
    AddItem(session, "RevertSession1", "Re&vert", [this] { RevertSessionClick(); });
    AddItem(session, "DefaultSession1", "Set Default...", [this] { DefaultSessionClick(); });
    AddItem(session, "SessionManager1", "Session &Manager...", [this] { SessionManagerClick(); });
    session->addSeparator();
    AddItem(session, "Filter1", "File &Filters...", [this] { FilterClick(false); });
    AddItem(session, "SessionSettings1", "&Comparison Control...", [this] { SessionSettingsClick(); });
    // The recent sessions follow this separator, rebuilt with every session change.
    session->addSeparator()->setProperty(kTagProperty, kBuiltItemsTag);
    recentEnd_ = session->addSeparator();
    AddItem(session, "Exit1", "E&xit", [this] { close(); });
    sessionMenu_ = session;

    QMenu* actionsMenu = bar->addMenu(QStringLiteral("&Actions"));
    actionsMenu->setObjectName("Actions1");
    // States are computed again just before the menu opens, so they match the selection at that
    // moment even if it changed without a click.
    connect(actionsMenu, &QMenu::aboutToShow, this, [this] { UpdateCommands(); });
    AddItem(actionsMenu, "Open1", "Open", [this] { DefaultClick(); });
    AddItem(actionsMenu, "Close1", "Close", [this] { DefaultClick(); });
    AddItem(actionsMenu, "OpenAllSubfolders1", "Open All Subfolders", [this] { OpenAllSubfoldersClick(); });
    AddItem(actionsMenu, "SetasBaseFolder1", "Set as &Base Folder", [this] { SetAsBaseFolderClick(); });
    AddItem(actionsMenu, "SetBaseOtherSide1", "Set as Base on Other Side", [this] { SetBaseOtherSideClick(); });
    AddItem(actionsMenu, "Compare1", "Compare in Viewer", [this] { DefaultClick(); });
    AddItem(actionsMenu, "CompareTo1", "Compare To...", [this] { CompareToClick(); });
    openWithMenu_ = AddSubmenu(actionsMenu, "OpenWith1", "Open With");
    QMenu* explorer = AddSubmenu(actionsMenu, "Explorer1", "Explorer");
    connect(explorer, &QMenu::aboutToShow, this, [this, explorer] { ExplorerPopup(explorer); });
    QAction* sccEnd = actionsMenu->addSeparator();
    BuildSccMenus(actionsMenu, sccEnd);
    AddItem(actionsMenu, "CompareContents1", "Compare Contents...", op(opCompareContents), opCompareContents);
    AddItem(actionsMenu, "Copy1", "&Copy...", op(opCopy), opCopy);
    // Kept out of the menu but on the window, so their shortcuts still work
    // (an invisible action is a disabled one).
    AddItem(nullptr, "CopyToRight1", "Copy to Right", op(opCopyToRight), opCopyToRight, QKeySequence("Ctrl+R"));
    AddItem(nullptr, "CopyToLeft1", "Copy to Left", op(opCopyToLeft), opCopyToLeft, QKeySequence("Ctrl+L"));
    AddItem(actionsMenu, "CopyToFolder1", "Copy to &Folder...", op(opCopyToFolder), opCopyToFolder);
    AddItem(actionsMenu, "Move1", "&Move...", op(opMove), opMove);
    AddItem(nullptr, "MoveToRight1", "Move to Right", op(opMoveToRight), opMoveToRight);
    AddItem(nullptr, "MoveToLeft1", "Move to Left", op(opMoveToLeft), opMoveToLeft);
    AddItem(actionsMenu, "Delete1", "Delete...", op(opDelete), opDelete);
    AddItem(actionsMenu, "Rename1", "&Rename...", op(opRename), opRename, QKeySequence(Qt::Key_F2));
    AddItem(actionsMenu, "Attributes1", "Attributes...", op(opAttributes), opAttributes);
    AddItem(actionsMenu, "Touch1", "&Touch...", op(opTouch), opTouch);
    AddItem(actionsMenu, "Exclude1", "&Exclude", [this] { ExcludeClick(); });
    AddItem(actionsMenu, "RefreshSelection1", "Refresh Selection", [this] { LocalRefreshClick(); });
    AddItem(actionsMenu, "FileDifferencesReport1", "File Differences Report...",
            [this] { FileDifferencesReportClick(); });
    AddItem(actionsMenu, "NewFolder1", "&New Folder...", [this] { NewFolderClick(); });
    AddItem(actionsMenu, "Properties1", "&Properties", [this] { PropertiesClick(); });
    AddItem(actionsMenu, "CopyFilename1", "Copy Filename", [this] { CopyFilenameClick(); });
    QMenu* sync = AddSubmenu(actionsMenu, "TBSubmenuItem6", "Synchronize Folders");
    AddItem(sync, "SyncRight1", "Synchronize to &Right", op(opSyncToRight), opSyncToRight);
    AddItem(sync, "SyncLeft1", "Synchronize to &Left", op(opSyncToLeft), opSyncToLeft);
    AddItem(sync, "Sync1", "&Custom Sync...", op(opCustomSync), opCustomSync);
    AddItem(actionsMenu, "Snapshot1", "Save &Snapshot...", op(opSaveSnapshot), opSaveSnapshot);
    AddItem(actionsMenu, "DirectoryComparisonReport1", "Folder Comparison Report...",
            [this] { DirectoryComparisonReportClick(); });

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName("Edit1");
    AddItem(edit, "SelectAll1", "Select &All", [this] { SelectAllClick(); }, 0, QKeySequence("Ctrl+A"));
    AddItem(edit, "SelectAllFiles1", "Select All &Files", [this] { SelectAllFilesClick(); });
    QMenu* newer = AddSubmenu(edit, "SelectNewer1", "Select &Newer");
    AddItem(newer, "SelectNewerLeft1", "&Left Side", [this] { SelectNewerClick(1); }, 1);
    AddItem(newer, "SelectNewerRight1", "&Right Side", [this] { SelectNewerClick(2); }, 2);
    AddItem(newer, "SelectNewerBoth1", "&Both Sides", [this] { SelectNewerClick(3); }, 3);
    QMenu* orphans = AddSubmenu(edit, "SelectOrphans1", "Select &Orphans");
    AddItem(orphans, "SelectOrphansLeft1", "&Left Side", [this] { SelectOrphansClick(1); }, 1);
    AddItem(orphans, "SelectOrphansRight1", "&Right Side", [this] { SelectOrphansClick(2); }, 2);
    AddItem(orphans, "SelectOrphansBoth1", "&Both Sides", [this] { SelectOrphansClick(3); }, 3);
    AddItem(edit, "InvertSelect1", "&Invert Selection", [this] { InvertSelectClick(); });

    QMenu* search = bar->addMenu(QStringLiteral("Sea&rch"));
    search->setObjectName("Search1");
    AddItem(search, "FindFilename1", "Find Filename...", [this] { FindFilenameClick(); }, 0, QKeySequence("Ctrl+F"));
    AddItem(search, "NextDifference1", "&Next Difference", [this] { WalkToDifference(0, false); }, 0,
            QKeySequence("Ctrl+N"));
    AddItem(search, "PreviousDifference1", "&Prev Difference", [this] { WalkToDifference(1, false); }, 0,
            QKeySequence("Ctrl+P"));

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName("View1");
    BuildViewCommands(view);

    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName("Tools1");
    AddItem(tools, "Options1", "&Options...", [this] { OptionsClick(); });
    AddItem(tools, "Export1", "&Export Settings...", [this] { ExportSettingsClick(); });
    AddItem(tools, "Import1", "&Import Settings...", [this] { ImportSettingsClick(); });

    QMenu* window = bar->addMenu(QStringLiteral("&Window"));
    window->setObjectName("Window1");

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName("Help1");
    AddItem(help, "Contents1", "Contents and Index", [] { ShowHelpTopic("Overview_of_Zorvane.html"); }, 0,
            QKeySequence(Qt::Key_F1))
        ->setToolTip(QStringLiteral("Help"));
    AddItem(help, "TBItem1", "Tresswick Software on the Web", [] { OpenWebAddress(kMakerHomePage); });
    // The links of the program's custom list, in its order, after the web item.
    for (size_t i = 0; i < CustomURLs.size(); ++i) {
        const std::string& entry = CustomURLs[i];
        // The first "=" splits caption from address, so an address with its own "=" in the query
        // stays whole: "Search=page?q=1" gives "Search" and "page?q=1". Entries without "=" or
        // with nothing before it are skipped. The item name uses the position in the list, so a
        // skipped entry leaves a gap in the numbering.
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        const std::string url = entry.substr(equals + 1);
        AddItem(help, "CustomLink" + std::to_string(i), QString::fromStdString(EscapeAmpersands(entry.substr(0, equals))),
                [url] { OpenWebAddress(url); }, static_cast<int>(i));
    }
    AddItem(help, "Support1", "&Support", [this] { SupportClick(); });
    AddItem(help, "About1", "&About Zorvane", [this] { AboutClick(); });

    BuildViewerMenus(window);
    // Comes last because it copies items made above and adds openWithPopup_ and sccPopup_, which
    // must be set by then.
    BuildPopupMenu();
}

void TDirectoryViewerForm::BuildPopupMenu() {
    // The listing's context menu: its own items, each following its menu item's state.
    popup_ = new QMenu(this);
    popup_->setObjectName("PopupMenu");
    // Makes a second action under a new name and links the two. Triggering the copy triggers the
    // source, and a change of the source refreshes the text, icon, enabled state and visibility of
    // the copy. follow() is called once by hand because changed reports later changes, not the
    // current state. The source must already be registered, since it is used without a null test.
    const auto mirror = [this](const std::string& name, const std::string& source) {
        QAction* src = Action(source);
        auto* a = new QAction(src->text(), this);
        a->setObjectName(QString::fromStdString(name));
        a->setProperty(kTagProperty, src->property(kTagProperty));
        connect(a, &QAction::triggered, src, &QAction::trigger);
        const auto follow = [a, src] {
            a->setText(src->text());
            a->setIcon(src->icon());
            a->setEnabled(src->isEnabled());
            a->setVisible(src->isVisible());
        };
        follow();
        connect(src, &QAction::changed, a, follow);
        popup_->addAction(a);
        actions_[name] = a;
    };
    for (const char* name : {"Open", "Close", "OpenAllSubfolders"}) mirror(std::string(name) + "2", std::string(name) + "1");
    // Kept out of the loops around it because the two names differ in more than the final digit:
    // the source is spelt with a small "as".
    mirror("SetAsBaseFolder2", "SetasBaseFolder1");
    for (const char* name : {"SetBaseOtherSide", "Compare", "CompareTo"}) mirror(std::string(name) + "2", std::string(name) + "1");
    popup_->addMenu(openWithPopup_);
    QMenu* explorer = AddSubmenu(popup_, "Explorer2", "Explorer");
    connect(explorer, &QMenu::aboutToShow, this, [this, explorer] { ExplorerPopup(explorer); });
    popup_->addMenu(sccPopup_);
    QAction* divider = popup_->addSeparator();
    divider->setObjectName("PopupDivider");
    actions_["PopupDivider"] = divider;
    for (const char* name : {"CompareContents", "Copy", "CopyToFolder", "Move", "Delete", "Rename", "Attributes", "Touch",
                             "Exclude", "RefreshSelection", "FileDifferencesReport", "NewFolder", "Properties",
                             "CopyFilename"})
        mirror(std::string(name) + "2", std::string(name) + "1");
}

// The caption under the picture, the hint, and the menu item whose command the button runs.
QAction* TDirectoryViewerForm::AddButton(QToolBar* bar, const char* menuItem, const char* name, const QString& caption,
                                         const QString& hint, TToolGlyph glyph, bool shown) {
    // The button is an action of its own, so its caption and hint can differ from the menu item's.
    // Its tag is copied once and its enabled state follows the source from then on. Visibility
    // does not follow, since it belongs to the toolbar layout, and neither does the icon:
    // UpdateCommands sets the icons of the Copy and Move buttons by name.
    QAction* source = Action(menuItem);
    QAction* b = bar->addAction(ToolGlyph(glyph), caption);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setProperty(kTagProperty, source->property(kTagProperty));
    b->setEnabled(source->isEnabled());
    connect(source, &QAction::changed, b, [b, source] { b->setEnabled(source->isEnabled()); });
    connect(b, &QAction::triggered, source, &QAction::trigger);
    b->setVisible(shown);
    actions_[name] = b;
    return b;
}

// The box stands behind its label on the toolbar; the item holding both is hinted with the label's text.
QAction* TDirectoryViewerForm::AddLabelledBox(QToolBar* bar, const QString& caption, const char* labelName,
                                              QWidget* box, const char* itemName) {
    auto* panel = new QWidget(bar);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* label = new QLabel(caption, panel);
    label->setObjectName(labelName);
    // The panel becomes the parent and so the owner of the box, whatever parent it was created
    // with.
    box->setParent(panel);
    row->addWidget(label);
    row->addWidget(box, 1);
    // To hide the box later, use the returned action. A toolbar manages the visibility of an added
    // widget through its action, not through the widget itself.
    QAction* item = bar->addWidget(panel);
    item->setObjectName(itemName);
    item->setToolTip(caption.trimmed());
    actions_[itemName] = item;
    return item;
}

void TDirectoryViewerForm::BuildToolbars() {
    using G = TToolGlyph;
    QToolBar* viewBar = addToolBar(QStringLiteral("View"));
    viewBar->setObjectName("ViewBar");
    viewBar->setProperty(kTagProperty, kCustomizableToolbarTag);
    AddButton(viewBar, "ExpandAll1", "ExpandAllBtn", "Expand", "Expand All Folders", G::Expand);
    AddButton(viewBar, "CollapseAll1", "CollapseAllBtn", "Collapse", "Collapse All Folders", G::Collapse);
    AddButton(viewBar, "SelectAll1", "SelectAllBtn", "Select", "Select All", G::SelectAll);
    AddButton(viewBar, "SelectAllFiles1", "SelectAllFilesBtn", "Files", "Select All Files", G::SelectFiles);
    AddButton(viewBar, "Refresh1", "RefreshBtn", "Refresh", "Refresh", G::Refresh);
    AddButton(viewBar, "FullRefresh1", "FullRefreshBtn", "Refresh", "Full Refresh", G::FullRefresh, false);
    QAction* cancel = viewBar->addAction(ToolGlyph(G::Cancel), QStringLiteral("Cancel"));
    cancel->setObjectName("CancelBtn");
    cancel->setToolTip(QStringLiteral("Cancel"));
    cancel->setEnabled(false);
    connect(cancel, &QAction::triggered, this, [this] { CancelClick(); });
    // Cancel has no menu item to follow, so it is built and registered by hand, and it starts
    // disabled. The registration must come before AddApplicationKeys, which looks the action up
    // for the Stop key.
    actions_["CancelBtn"] = cancel;
    AddButton(viewBar, "Options1", "OptionsBtn", "Options", "Options", G::Options, false);
    AddButton(viewBar, "Exit1", "ExitBtn", "Exit", "Exit Program", G::Exit, false);
    AddApplicationKeys();

    QToolBar* actionBar = addToolBar(QStringLiteral("Actions"));
    actionBar->setObjectName("ActionBar");
    actionBar->setProperty(kTagProperty, kCustomizableToolbarTag);
    AddButton(actionBar, "CompareContents1", "CompareContentsBtn", "Compare", "Compare Contents", G::CompareContents);
    AddButton(actionBar, "Copy1", "CopyBtn", "Copy", "Copy", G::CopyRight);
    AddButton(actionBar, "CopyToFolder1", "CopyToFolderBtn", "Copy To", "Copy to Folder", G::CopyToFolder);
    AddButton(actionBar, "Move1", "MoveBtn", "Move", "Move", G::MoveRight, false);
    AddButton(actionBar, "Delete1", "DeleteBtn", "Delete", "Delete", G::Delete);
    AddButton(actionBar, "Rename1", "RenameBtn", "Rename", "Rename", G::Rename, false);
    AddButton(actionBar, "Touch1", "TouchBtn", "Touch", "Touch", G::Touch, false);
    AddButton(actionBar, "SyncRight1", "SyncRightBtn", "SyncR", "Synchronize to Right", G::SyncRight);
    AddButton(actionBar, "SyncLeft1", "SyncLeftBtn", "SyncL", "Synchronize to Left", G::SyncLeft);
    AddButton(actionBar, "Sync1", "SyncBtn", "Sync", "Custom Sync", G::Sync, false);
    AddButton(actionBar, "Snapshot1", "SnapshotBtn", "Snap", "Save Snapshot of Folder", G::Snapshot);
    // Copy and Move show the direction the copy would take.
    Action("Copy1")->setIcon(ToolGlyph(G::CopyRight));
    Action("Move1")->setIcon(ToolGlyph(G::MoveRight));
}

void TDirectoryViewerForm::AddApplicationKeys() {
    // The Back and Forward keys step between differences here and do not walk the folder history,
    // which has buttons of its own on the path bar.
    BindApplicationKeys(this, {{Qt::Key_Back, Action("PreviousDifference1")},
                               {Qt::Key_Forward, Action("NextDifference1")},
                               {Qt::Key_Refresh, Action("Refresh1")},
                               {Qt::Key_Stop, Action("CancelBtn")},
                               {Qt::Key_Search, Action("FindFilename1")},
                               {Qt::Key_Help, Action("Contents1")},
                               {Qt::Key_Copy, Action("CopyFilename1")}});
}

void TDirectoryViewerForm::BuildPathBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName("PathBar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    // Builds one side's group and appends it to the row, so the order of the calls is the order on
    // screen: history buttons, left group, swap button, right group. The side number is captured
    // by value in every handler, which lets both groups share this code.
    auto makeSide = [&](int32_t side) {
        auto* edit = new TZVHeaderEdit(bar);
        edit->setObjectName(side == 1 ? "LeftPathEdit" : "RightPathEdit");
        edit->setInsertPolicy(QComboBox::NoInsert);
        edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        edit->setProperty(kTagProperty, side);
        // The combo box passes an unused Enter back to its line edit, which then
        // reports it twice: one Go per event-loop turn.
        connect(edit->lineEdit(), &QLineEdit::returnPressed, this, [this, side] {
            if (goPending_) return;
            goPending_ = true;
            // The zero timer fires after both reports of the same key press have been delivered.
            // The flag is cleared before the load starts, so Enter works again even if the load
            // itself runs an event loop.
            QTimer::singleShot(0, this, [this, side] {
                goPending_ = false;
                LoadPathClick(side);
            });
        });
        auto* load = new QToolButton(bar);
        load->setObjectName(side == 1 ? "LoadBtn1" : "LoadBtn2");
        load->setText(QStringLiteral("Go"));
        connect(load, &QToolButton::clicked, this, [this, side] { LoadPathClick(side); });
        // Typing is what enables Go. UpdatePathEdits and ListClick disable it again after the
        // program itself has changed the text, so an enabled button points to a path the user
        // edited.
        connect(edit, &QComboBox::editTextChanged, load, [load] { load->setEnabled(true); });
        auto* browse = new QToolButton(bar);
        browse->setObjectName(side == 1 ? "BrowseBtn1" : "BrowseBtn2");
        browse->setText(QStringLiteral("..."));
        browse->setToolTip(QStringLiteral("Browse"));
        connect(browse, &QToolButton::clicked, this, [this, side] { BrowseClick(side); });
        auto* up = new QToolButton(bar);
        up->setObjectName(side == 1 ? "UpLevelBtn1" : "UpLevelBtn2");
        up->setText(QStringLiteral("Up"));
        up->setToolTip(QStringLiteral("Up One Level"));
        connect(up, &QToolButton::clicked, this, [this, side] { UpLevelClick(side); });
        row->addWidget(edit, 1);
        row->addWidget(load);
        row->addWidget(browse);
        row->addWidget(up);
        return edit;
    };
    for (bool back : {true, false}) {
        auto* button = new QToolButton(bar);
        button->setObjectName(back ? "BackMenu" : "ForwardMenu");
        button->setText(back ? QStringLiteral("<") : QStringLiteral(">"));
        button->setToolTip(back ? QStringLiteral("Back") : QStringLiteral("Forward"));
        auto* menu = new QMenu(button);
        button->setMenu(menu);
        button->setPopupMode(QToolButton::MenuButtonPopup);
        // The history menus are filled when they open and so need no upkeep while the history
        // changes. The main part of the button goes one step; its arrow opens the list.
        connect(menu, &QMenu::aboutToShow, this, [this, menu, back] { FillHistoryMenu(menu, back); });
        connect(button, &QToolButton::clicked, this, [this, back] { back ? BackClick() : ForwardClick(); });
        row->addWidget(button);
    }
    LeftPathEdit = makeSide(1);
    auto* swap = new QToolButton(bar);
    swap->setObjectName("SwapSidesBtn");
    swap->setText(QStringLiteral("<->"));
    swap->setToolTip(QStringLiteral("Swap Sides"));
    connect(swap, &QToolButton::clicked, this, [this] { SwapSidesClick(); });
    row->addWidget(swap);
    RightPathEdit = makeSide(2);
    // Relies on the parent having a layout already, which the constructor makes before it calls
    // this method.
    parent->layout()->addWidget(bar);
}

// ---- Showing the session

void TDirectoryViewerForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window can be shown many times, for example after being hidden. Loading the defaults and
    // starting the first comparison belong to the first show alone.
    if (shown_) return;
    shown_ = true;
    Header->ArrangeHeaders();
    Header->MeasureColumnLimits(Listing->fontMetrics());
    if (CurrentSession) {
        CurrentSession->LoadDefaults();
        // A locked session keeps Save, Delete and Rename disabled (see UpdateCommands), so the
        // defaults cannot be saved over by those commands.
        CurrentSession->SetLocked(true);
        SessionChanged();
    }
    // Queued, so the show event is finished before a load or a dialog begins.
    QTimer::singleShot(0, this, [this] { StartUp(); });
}

void TDirectoryViewerForm::StartUp() {
    if (!CurrentSession) return;
    Listing->setFocus();
    // The first match wins. Folders from the command line come first, opened inside the named
    // session if there is one; then a session name alone; then the ShowOnStartup preference, where
    // 1 or a value from 4 up switches to a session and others load an empty pair. The values 2 and
    // 3 written by the constructor's style block therefore end in the empty pair.
    if (!LeftArgument.empty() || !RightArgument.empty()) {
        if (!SessionName.empty()) {
            loadStarted_ = true;
            CurrentSession->OpenSessionOnFolders(SessionName, SessionKind, LeftArgument, RightArgument);
        } else {
            LoadFolderPair(LeftArgument, RightArgument);
        }
        ClearCommandLineEntries();
        // The arguments are used up here so that a later start of a comparison does not apply them
        // again.
        LeftArgument.clear();
        RightArgument.clear();
    } else if (!SessionName.empty()) {
        SwitchToSession(SessionName, SessionKind);
    } else if (Preferences.ShowOnStartup == 1 || Preferences.ShowOnStartup >= 4) {
        SwitchToSession("", skOwn);
    } else {
        LoadFolderPair("", "");
    }
    if (StartCompareWizard) {
        StartCompareWizard = false;
        // Queued behind the work above, so the wizard opens after this method has returned to the
        // event loop.
        QTimer::singleShot(0, this, [this] { RunNewSessionWizard(); });
    }
}

void TDirectoryViewerForm::AfterLoad() {
    loadStarted_ = false;
    if (browser_) CloseBrowser();
    // A base folder that could not be opened shows in red and is logged.
    for (int32_t side = 1; side <= 2; ++side) {
        // A side whose path is blank was simply not chosen and is not reported; only a stored path
        // without an open folder behind it is logged.
        const std::string& path = side == 1 ? CurrentSession->LeftFolder : CurrentSession->RightFolder;
        if (!path.empty() && IsMissingBase(side))
            LogMessage("Folder not available: " + path, llError);
    }
    UpdatePathEdits();
    UpdateFreeSpaceTexts();
    UpdateCommands();
    RequestBaseFolderCheck();
}

// The common refresh after the session was switched, edited or swapped: title, columns, path
// edits, filters, pickers and commands are all read from the session again. Focus then goes where
// the user has something to do: to the path edit of a missing left base, else of a missing right
// one, else to the listing. The listing takes focus only while this window is enabled and active,
// so that it is not pulled away from an open dialog.
void TDirectoryViewerForm::SessionChanged() {
    if (!CurrentSession) return;
    UpdateTitle();
    ApplyColumnsToHeader();
    UpdateColumnChecks();
    UpdatePathEdits();
    UpdateDisplayFilterChecks();
    UpdateFilterBox();
    // The picker and the recent sessions follow every change of the session.
    FillSessionPicker();
    FillRecentMenu();
    UpdateFreeSpaceTexts();
    if (IsMissingBase(1) && !CurrentSession->LeftFolder.empty())
        LeftPathEdit->setFocus();
    else if (IsMissingBase(2) && !CurrentSession->RightFolder.empty())
        RightPathEdit->setFocus();
    else if (isEnabled() && isActiveWindow())
        Listing->setFocus();
    UpdateCommands();
}

void TDirectoryViewerForm::ApplyColumnsToHeader() {
    TDisplayCriteria* d = CurrentSession->DisplayCriteria.get();
    TColumnWidths widths{};
    // Columns are numbered from 1 to ListColumnCount, so slot 0 of the array stays unused and
    // zero. ColumnsResized copies the widths the other way.
    for (int32_t k = 1; k <= ListColumnCount; ++k) widths[static_cast<size_t>(k)] = d->GetColumnWidth(k);
    Header->SetColumns(widths);
    Header->SetSortOrder(static_cast<uint32_t>(d->SortBy));
    for (int32_t side = 1; side <= 2; ++side)
        Header->SetTimeAdjust(side, CurrentSession->CompareCriteria->GetTimeAdjust(side));
}

void TDirectoryViewerForm::ColumnsResized() {
    if (!CurrentSession) return;
    TDisplayCriteria* d = CurrentSession->DisplayCriteria.get();
    for (int32_t k = 1; k <= ListColumnCount; ++k) {
        const int32_t w = Header->GetColumnWidth(k);
        // A width of zero or less is not stored, so the session keeps its last real width for that
        // column. Unchanged widths are not set again.
        if (w > 0 && w != d->GetColumnWidth(k)) d->SetColumnWidth(k, w);
    }
    Listing->viewport()->update();
}

void TDirectoryViewerForm::SortChange(uint32_t sortValue, bool& allow) {
    if (!CurrentSession) return;
    try {
        CurrentSession->SortByColumn(static_cast<int32_t>(sortValue));
    } catch (const std::exception& e) {
        // Refuses the new order when sorting fails, so the header does not show a sort that the
        // rows do not have.
        allow = false;
        ShowExceptionMessage(e);
    }
}

void TDirectoryViewerForm::UpdateTitle() {
    if (!CurrentSession) return;
    std::string text;
    const bool untitled = CurrentSession->Name == UntitledSessionName;
    if (!untitled) {
        text = CurrentSession->GetDisplayName();
        if (CurrentSession->IsChanged()) text += " *";
    } else {
        // Untitled sessions are named by their two folders, with any FTP password removed because
        // the title is visible outside the window, for example in the task bar.
        text = StripFTPPassword(CurrentSession->LeftFolder) + " <--> " + StripFTPPassword(CurrentSession->RightFolder);
    }
    const std::string product = "Zorvane";
    // With both folders empty the text is nothing but the arrow, and the plain program name is
    // shown. With "/a" and "/b" the title starts with "/a <--> /b", followed by the program name
    // in brackets.
    const std::string caption = text == " <--> " ? product : text + "  [" + product + "]";
    setWindowTitle(QString::fromStdString(caption));
}

// A missing base shows the path the session stored for it.
std::string TDirectoryViewerForm::BasePathOf(int32_t side) const {
    // Both branches read CurrentSession, so callers test it for null before they ask for a path.
    if (IsMissingBase(side))
        return StripFTPPassword(side == 1 ? CurrentSession->LeftFolder : CurrentSession->RightFolder);
    return CurrentSession->Root->GetEntry(side)->GetFullPath();
}

void TDirectoryViewerForm::UpdatePathEdits() {
    if (!CurrentSession) return;
    for (int32_t side = 1; side <= 2; ++side) {
        TZVHeaderEdit* edit = side == 1 ? LeftPathEdit : RightPathEdit;
        edit->SetExtra({});
        QPalette pal = edit->palette();
        const std::string text = BasePathOf(side);
        // The normal colour is set explicitly, so that a path shown in red loses the red once its
        // folder can be opened.
        pal.setColor(QPalette::Text, IsMissingBase(side) ? QColor(Qt::red) : palette().color(QPalette::Text));
        edit->setPalette(pal);
        edit->lineEdit()->setPalette(pal);
        // Without the blocker the new text would be reported as an edit by the user, and the Go
        // button would be enabled for a path that is already loaded.
        const QSignalBlocker block(edit);
        edit->setEditText(QString::fromStdString(text));
        edit->setToolTip(edit->currentText());
    }
    for (const char* name : {"LoadBtn1", "LoadBtn2"})
        if (auto* b = findChild<QToolButton*>(name)) b->setEnabled(false);
}

// ---- Row painting

QColor TDirectoryViewerForm::SideTextColor(TEntryCompare* pair, int32_t side) const {
    // The tests run in order of precedence and the first match decides: filtered, folder pair,
    // orphan, exact match, difference, then age. State describes the pair as seen from the left.
    // With csLeftNewer the left text gets the newer colour and the right one falls through to the
    // older colour; with csLeftOlder it is the other way round.
    if (pair->DisplayFiltered || pair->IsFiltered(side)) return ColorFromTColor(Preferences.OlderThanColor);
    if (pair->IsFolderPair()) return Listing->palette().color(QPalette::Text);
    const uint8_t st = pair->State.load();
    if (st & (csLeftOnly | csRightOnly)) return ColorFromTColor(Preferences.OrphanColor);
    if (st & csExact) return ColorFromTColor(Preferences.MatchingColor);
    if (st & csDifferent) return ColorFromTColor(Preferences.NewerColor);
    if ((side == 1 && (st & csLeftNewer)) || (side == 2 && (st & csLeftOlder)))
        return ColorFromTColor(Preferences.NewerColor);
    return ColorFromTColor(Preferences.OlderColor);
}

void TDirectoryViewerForm::DrawFolderRow(QPainter& painter, int32_t row, bool selected, const QRect& rect) {
    if (!CurrentSession) return;
    TDisplayList* list = CurrentSession->DisplayList.get();
    TEntryCompare* pair = list->GetNode(row);
    // An unselected row passes 0, and a selected one passes the sides it is selected on: 1 for
    // left, 2 for right, 3 for both.
    const int32_t sides = selected ? Listing->RowSides(row) : 0;
    TRowPaintColors colors;
    // Rows count from 0, so with stripes on, rows 1, 3, 5 and so on get the stripe colour.
    colors.Background = Preferences.MainUseStripes && (row % 2) == 1 ? ColorFromTColor(Preferences.MainStripeColor)
                                                                      : Listing->palette().color(QPalette::Base);
    colors.SelectedBackground = ColorFromTColor(Preferences.MainSelectedBG);
    colors.FolderDetail = ColorFromTColor(Preferences.FolderStampColor);
    // A row without a pair is still painted, with its background and the default text colours, so
    // no old pixels remain.
    if (pair) {
        colors.LeftText = SideTextColor(pair, 1);
        colors.RightText = SideTextColor(pair, 2);
        // The entry marked for Compare To shows in green.
        if (compareTo_.Entry && pair->GetEntry(1) == compareTo_.Entry) colors.LeftText = QColor(0, 255, 0);
        if (compareTo_.Entry && pair->GetEntry(2) == compareTo_.Entry) colors.RightText = QColor(0, 255, 0);
    }
    TColumnWidths widths{};
    for (int32_t k = 1; k <= ListColumnCount; ++k)
        widths[static_cast<size_t>(k)] = CurrentSession->DisplayCriteria->GetColumnWidth(k);
    painter.setFont(Listing->font());
    PaintFolderCompareRow(painter, rect, colors, pair, sides, widths);
}

// ---- Listing handlers

bool TDirectoryViewerForm::ListKeyDown(QKeyEvent* event) {
    // True means the key was dealt with here; false leaves it to the normal handling.
    if (!CurrentSession) return false;
    TDisplayList* list = CurrentSession->DisplayList.get();
    const int32_t row = Listing->GetItemIndex();
    TEntryCompare* pair = list->GetNode(row);
    auto* folder = pair && pair->IsTFolderCompare() ? static_cast<TFolderCompare*>(pair) : nullptr;
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Delete: {
        QAction* del = Action("Delete1");
        // The menu item's enabled state is tested first because this path runs the operation
        // directly and not through the action. The key counts as handled even when the item is
        // disabled.
        if (del && del->isEnabled()) RunOperation(opDelete);
        return true;
    }
    case Qt::Key_Plus:
        // Plus, minus and asterisk expand and collapse only when they come from the numeric
        // keypad. The same characters on the main keyboard are passed on, so they can still be
        // typed as text.
        if (!keypad) return false;
        if (folder && !folder->Expanded) CurrentSession->ExpandFolder(folder);
        return true;
    case Qt::Key_Minus:
        if (!keypad) return false;
        if (folder && folder->Expanded) CurrentSession->CollapseFolder(folder);
        return true;
    case Qt::Key_Asterisk:
        if (!keypad) return false;
        if (folder) CurrentSession->ExpandSubtree(folder);
        return true;
    default: break;
    }
    if (!ctrl || row < 0) return false;
    switch (event->key()) {
    case Qt::Key_Up: Listing->MoveCurrentRow(row - 1); return true;
    case Qt::Key_Down: Listing->MoveCurrentRow(row + 1); return true;
    case Qt::Key_Left:
        // Works like a tree: Left closes an open folder, and otherwise moves to the parent's row.
        // The parent must have a parent of its own, which leaves out the root pair, so Left does
        // nothing more at the top level.
        if (folder && folder->Expanded)
            CurrentSession->CollapseFolder(folder);
        else if (pair && pair->Parent && pair->Parent->Parent)
            Listing->MoveCurrentRow(list->RowOf(pair->Parent));
        return true;
    case Qt::Key_Right:
        if (folder && !folder->Expanded) {
            CurrentSession->ExpandFolder(folder);
        } else if (folder) {
            // On a folder that is already open, Right steps to the first child that has a row.
            // Children for which RowOf is negative are not in the listing and are passed over.
            for (TEntryCompare* child : folder->Children) {
                const int32_t r = list->RowOf(child);
                if (r >= 0) {
                    Listing->MoveCurrentRow(r);
                    break;
                }
            }
        }
        return true;
    default: return false;
    }
}

// Gives nullptr without a session, without a current pair, or when the pair has no folder
// structure. An archive can be returned too, since it is both a file pair and a TFolderCompare.
TFolderCompare* TDirectoryViewerForm::CurrentFolderPair() const {
    if (!CurrentSession) return nullptr;
    TEntryCompare* pair = CurrentSession->DisplayList->GetNode(Listing->GetItemIndex());
    return pair && pair->IsTFolderCompare() ? static_cast<TFolderCompare*>(pair) : nullptr;
}

void TDirectoryViewerForm::ListKeyPress(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // CompareToKey is asked first. The default action runs only if it did not use the key for
        // a Compare To.
        if (!CompareToKey()) DefaultClick();
    } else if (event->key() == Qt::Key_Space) {
        // Space marks the entry for Compare To, or picks its partner.
        if (!CompareToKey() && Action("CompareTo1") && Action("CompareTo1")->isVisible()) CompareToClick();
    } else if (event->key() == Qt::Key_Escape) {
        ClearCompareTo();
    } else if (OpensFindDialog(event->text()) && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // The character that opened the dialog is passed along, so it is not lost as the first
        // letter of the search. Combinations with Ctrl or Alt are excluded above and stay
        // available as shortcuts.
        FindFilenameClick(event->text());
    }
}

void TDirectoryViewerForm::ListClick() {
    ShowRowFolderInPathEdits();
    // The path edits were just changed by the program and not by the user, so there is nothing new
    // to load and Go is switched off again.
    for (const char* name : {"LoadBtn1", "LoadBtn2"})
        if (auto* b = findChild<QToolButton*>(name)) b->setEnabled(false);
    UpdateCommands();
}

// Each path edit shows its base and, in the second colour, where below it the
// current row's entry lies on that side.
void TDirectoryViewerForm::ShowRowFolderInPathEdits() {
    if (!CurrentSession || !CurrentSession->DisplayList) return;
    TEntryCompare* pair = CurrentSession->DisplayList->GetNode(Listing->GetItemIndex());
    for (int32_t side = 1; side <= 2; ++side) {
        TZVHeaderEdit* edit = side == 1 ? LeftPathEdit : RightPathEdit;
        const std::string text = edit->currentText().toStdString();
        edit->SetBase(QString::fromStdString(BasePathOf(side)));
        TEntry* e = PresentEntry(pair, side);
        if (!e) {
            edit->SetExtra({});
            continue;
        }
        const std::string folder = e->GetFolderPath();
        // Counts the characters that the edit's text and the row's folder share from the start.
        // With "/data/a" in the edit and a row in "/data/a/sub", 7 characters match and "/sub" is
        // shown as the extra part.
        size_t common = 0;
        while (common < text.size() && common < folder.size() && text[common] == folder[common]) ++common;
        edit->SetExtra(QString::fromStdString(folder.substr(common)));
    }
}

void TDirectoryViewerForm::ListMouseDown(QMouseEvent* event) {
    // A pending Compare To gets the click first and may use it up, and then no menu opens.
    if (CompareToMouse(event)) return;
    if (event->button() != Qt::RightButton || (event->modifiers() & Qt::ControlModifier)) return;
    // The popup items copy the state of the menu items, so the states must be brought up to date
    // for the new selection before the popup opens.
    UpdateCommands();
    if (Listing->RowAt(event->position().toPoint().y()) < 0) return;
    popup_->popup(event->globalPosition().toPoint());
}

// ---- Selection summary, status and command states

void TDirectoryViewerForm::UpdateSelectionSummary() {
    // Starts from an empty summary, so nothing is carried over from the last selection, and
    // without a session the counts stay at their defaults.
    summary_ = TSelectionSummary{};
    if (!CurrentSession) return;
    TDisplayList* list = CurrentSession->DisplayList.get();
    TSelectionSummary& s = summary_;
    // Adds one side of a pair to the totals; a side with no entry adds nothing. With forStatusOnly
    // set, only the status bar figures grow. This lets the bar describe the whole listing when
    // nothing is selected, while the item counts stay at zero and selection commands stay
    // disabled.
    auto count = [&](TEntryCompare* pair, int32_t side, bool forStatusOnly) {
        TEntry* e = PresentEntry(pair, side);
        if (!e) return;
        const int i = side - 1;
        const bool folderPair = pair->IsTFolderCompare();
        const bool filePair = pair->IsFilePair();
        if (!forStatusOnly) {
            if (filePair && folderPair)
                ++s.Archives[i];
            else if (filePair)
                ++s.Files[i];
            else
                ++s.Folders[i];
            if (folderPair && static_cast<TFolderCompare*>(pair)->Expanded) s.OpenFolderSelected = true;
            if (filePair) {
                const std::string ext = ExtensionOf(e->GetName());
                // "?" means that no file was counted yet and "*" that the types are mixed. "a.txt"
                // and "b.TXT" leave ".txt", because case is ignored; adding "c.doc" gives "*", and
                // no later file changes it back. A file without an extension has an empty type,
                // which also differs from ".txt".
                if (s.CommonExtension == "?")
                    s.CommonExtension = ext;
                else if (LowerAscii(s.CommonExtension) != LowerAscii(ext))
                    s.CommonExtension = "*";
            }
        }
        // Plain files count here, and so do archives until their Built flag is set.
        if (filePair && !(folderPair && static_cast<TFolderCompare*>(pair)->Built)) {
            ++s.StatusFiles[i];
            const int64_t size = e->GetSize();
            // One unknown size makes the whole total unknown: sizes 100, -1 and 50 end at -1, not
            // at 150. StatusText then shows the file count without a byte figure.
            if (size < 0 || s.StatusBytes[i] < 0)
                s.StatusBytes[i] = -1;
            else
                s.StatusBytes[i] += size;
        }
    };
    list->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
        ++s.Rows;
        if (sides & 1) count(pair, 1, false);
        if (sides & 2) count(pair, 2, false);
    });
    if (s.Rows == 0) {
        for (int32_t r = 0; r < list->Count(); ++r) {
            TEntryCompare* pair = list->GetNode(r);
            // Folders and archives are left out of the listing-wide total, which covers plain file
            // pairs.
            if (!pair || pair->IsTFolderCompare()) continue;
            count(pair, 1, true);
            count(pair, 2, true);
        }
    }
}

QString TDirectoryViewerForm::StatusText(int32_t side) const {
    const int i = side - 1;
    std::string text = summary_.Rows > 0 ? "Selected: " : "";
    text += std::to_string(summary_.StatusFiles[i]) + " file(s), ";
    if (summary_.StatusBytes[i] >= 0) text += FormatByteSize(static_cast<double>(summary_.StatusBytes[i]));
    text += freeSpace_[static_cast<size_t>(i)];
    if (SideReadOnly(side)) text = "(Read-only)  " + text;
    return QString::fromStdString(text);
}

void TDirectoryViewerForm::UpdateFreeSpaceText(int32_t side) {
    std::string& text = freeSpace_[static_cast<size_t>(side - 1)];
    // Cleared first, so each early return below leaves the text empty: no session, a missing base,
    // no container, or an unknown amount of free space. StatusText can therefore append the text
    // without testing it.
    text.clear();
    if (!CurrentSession || IsMissingBase(side)) return;
    TEntry* base = CurrentSession->Root->GetEntry(side);
    TContainer* container = base->AsContainer();
    // Up through archives and snapshots to the real container.
    while (container && container->Parent && (container->GetKind() & ekFile)) container = container->Parent;
    if (!container) return;
    int64_t freeBytes = -1, totalBytes = -1;
    GetFreeDiskSpaceOf(container, freeBytes, totalBytes);
    if (freeBytes < 0) return;
    const std::string mount = MountPointOf(container->GetFullPath());
    text = "  (" + FormatByteSize(static_cast<double>(freeBytes)) + " free on " + (mount.empty() ? "?" : mount) + ")";
}

void TDirectoryViewerForm::UpdateFreeSpaceTexts() {
    UpdateFreeSpaceText(1);
    UpdateFreeSpaceText(2);
    // The status panels are written by UpdateCommands, so this call is what makes the new text
    // visible.
    UpdateCommands();
}

bool TDirectoryViewerForm::SideReadOnly(int32_t side) const {
    // Either source is enough to protect a side: the separate flag for that side or the flag
    // stored in the session. Turning one off does not lift the other.
    if (side == 1 && LeftReadOnly) return true;
    if (side == 2 && RightReadOnly) return true;
    return CurrentSession && CurrentSession->GetSideFlag(side);
}

void TDirectoryViewerForm::SetEnabled(const std::string& name, bool on) {
    // Toolbar buttons and popup items follow their menu item.
    if (QAction* a = Action(name)) a->setEnabled(on);
}

void TDirectoryViewerForm::SetVisible(const std::string& name, bool on) {
    if (QAction* a = Action(name)) a->setVisible(on);
}

// Sets the state of the commands and the status texts from the current selection. Call it after a
// change of the selection, the base folders or the read-only flags. Most changes are made on the
// menu items alone, as the linked toolbar buttons and popup items follow them.
void TDirectoryViewerForm::UpdateCommands() {
    if (!CurrentSession) return;
    UpdateSelectionSummary();
    const TSelectionSummary& s = summary_;
    // True when both sides show the very same entry. Copying, moving and synchronizing between the
    // sides would then have the same source and target, so those commands are switched off.
    const bool same = !IsMissingBase(1) && CurrentSession->Root->GetEntry(1) == CurrentSession->Root->GetEntry(2);
    const bool missing = IsMissingBase(1) || IsMissingBase(2);
    const bool rol = SideReadOnly(1), ror = SideReadOnly(2);
    // The counts are per side, not per row: one folder pair selected on both sides gives d = 2,
    // and one file pair selected on both sides gives f = 2 with s.Rows = 1.
    const int32_t d = s.Folders[0] + s.Folders[1], a = s.Archives[0] + s.Archives[1], f = s.Files[0] + s.Files[1];
    const int32_t nl = s.Items(1), nr = s.Items(2), n = nl + nr;

    const bool ownUnlocked = !CurrentSession->Locked && CurrentSession->Kind == skOwn;
    SetEnabled("SaveSession1", ownUnlocked);
    SetEnabled("DeleteSession1", ownUnlocked && CurrentSession->Name != UntitledSessionName);
    SetEnabled("RenameSession1", ownUnlocked);
    SetVisible("Open1", d + a >= 1 && s.Rows == 1 && !s.OpenFolderSelected);
    SetVisible("Close1", d + a >= 1 && s.Rows == 1 && s.OpenFolderSelected);
    SetVisible("OpenAllSubfolders1", d + a >= 1 && f == 0);
    SetVisible("SetasBaseFolder1", d + a >= 1 && d + a <= 2 && f == 0);
    // Two folders may be one pair selected on both sides or one folder in each of two rows; either
    // way the caption turns plural.
    if (QAction* base = Action("SetasBaseFolder1"))
        base->setText(d + a == 2 ? QStringLiteral("Set as Base Folders") : QStringLiteral("Set as &Base Folder"));
    SetVisible("SetBaseOtherSide1", d + a == 1 && f == 0);
    // Two files can be compared whether they form one pair or come from different rows. A single
    // row is enough even when only one of its sides is selected.
    SetVisible("Compare1", d + a == 0 && (f == 2 || s.Rows == 1));
    SetVisible("CompareTo1", n == 1 || CompareToPending());
    SetVisible("RefreshSelection1", d + a >= 1 && f == 0);
    SetEnabled("FileDifferencesReport1", f >= 1 && d + a == 0 && !CompareToPending());
    UpdateViewerCommands();

    const bool syncOk = !same && !missing && !(rol && ror);
    SetEnabled("Sync1", syncOk);
    SetEnabled("SyncRight1", syncOk && !ror);
    SetEnabled("SyncLeft1", syncOk && !rol);
    // When both sides show the same entry, a pair would be compared with itself. The command then
    // needs two items from two different rows.
    SetEnabled("CompareContents1", (n >= 1 && !same) || (same && n == 2 && s.Rows == 2));
    // A copy writes to the opposite side. If the left is read-only and no left item is selected,
    // the selected right items have nowhere to go, so Copy is off; the last test is the mirror
    // image.
    SetEnabled("Copy1", n >= 1 && !same && !missing && !(rol && ror) && !(rol && nl == 0) && !(ror && nr == 0));
    SetEnabled("CopyToRight1", nl >= 1 && !same && !missing && !ror);
    SetEnabled("CopyToLeft1", nr >= 1 && !same && !missing && !rol);
    // A move writes the target and removes the source, so both sides must be writable, unlike
    // Copy, where the source side may be read-only.
    SetEnabled("Move1", n >= 1 && !same && !missing && !rol && !ror);
    SetEnabled("MoveToRight1", nl >= 1 && !same && !missing && !rol && !ror);
    SetEnabled("MoveToLeft1", nr >= 1 && !same && !missing && !rol && !ror);
    SetEnabled("CopyToFolder1", n >= 1);
    SetEnabled("Exclude1", n >= 1);
    SetEnabled("CopyFilename1", n >= 1);
    // These commands change the selected items where they are. With a read-only left side, at
    // least one right item must be selected, and the other way round. Compare Copy above, where
    // the opposite side counts.
    const bool change = n >= 1 && !(rol && ror) && !(rol && nr == 0) && !(ror && nl == 0);
    SetEnabled("Rename1", change);
    SetEnabled("Delete1", change);
    SetEnabled("Attributes1", change);
    // Folder times can be set: the restore privilege counts as held.
    const int32_t tl = nl, tr = nr;
    SetEnabled("Touch1", tl + tr >= 1 && !(rol && ror) && !(rol && tr == 0) && !(ror && tl == 0));
    SetEnabled("Snapshot1", true);
    SetEnabled("Properties1", n >= 1 && s.Local);
    const bool explorer = n >= 1 && s.Local;
    for (const char* name : {"Explorer1", "Explorer2"}) {
        SetEnabled(name, explorer);
        SetVisible(name, explorer);
    }
    UpdateSccCommands();
    // The new folder needs a writable side. If the left is read-only, the current row must be
    // selected on the right (bit 2); if the right is read-only, on the left (bit 1).
    const int32_t currentSides = CurrentSession->DisplayList->GetRowSides(Listing->GetItemIndex());
    SetEnabled("NewFolder1", s.Rows == 1 && !(rol && ror) && !(rol && !(currentSides & 2)) &&
                                 !(ror && !(currentSides & 1)));
    const bool byPath = s.CommonExtension == "*" || s.CommonExtension == "?" || d > 0;
    if (QAction* ex = Action("Exclude1")) ex->setText(byPath ? QStringLiteral("&Exclude") : QStringLiteral("&Exclude..."));

    // Copy and Move picture the way the copy would go.
    const bool toLeft = (ror || nl == 0) && nr > 0;
    // The left-pointing pictures are used when right items are selected and either the right side
    // is read-only or no left item is selected. With items on both sides and both writable, the
    // pictures point right. The toolbar buttons are set here by name, because AddButton links only
    // their enabled state; the popup items pick up the icon from the menu item.
    for (const auto& [item, button, right, left] :
         {std::tuple{"Copy1", "CopyBtn", TToolGlyph::CopyRight, TToolGlyph::CopyLeft},
          std::tuple{"Move1", "MoveBtn", TToolGlyph::MoveRight, TToolGlyph::MoveLeft}})
        for (const char* name : {item, button})
            if (QAction* a = Action(name)) a->setIcon(ToolGlyph(toLeft ? left : right));
    UpdatePopupDefault();
    UpdateFilterLegend();
    StatusPanels[0]->setText(StatusText(1));
    StatusPanels[1]->clear();
    StatusPanels[2]->setText(StatusText(2));
}

void TDirectoryViewerForm::UpdatePopupDefault() {
    if (!popup_) return;
    QAction* item = nullptr;
    // The first visible item in this order becomes the default, shown in bold. If none is visible,
    // the null action clears an earlier default.
    for (const char* name : {"Open2", "Close2", "Compare2"})
        if (QAction* a = Action(name); !item && a && a->isVisible()) item = a;
    popup_->setDefaultAction(item);
    // The divider shows while anything of the first group does.
    bool first = false;
    for (const char* name : {"Open2", "Close2", "OpenAllSubfolders2", "SetAsBaseFolder2", "Compare2", "OpenWith2"})
        if (QAction* a = Action(name)) first = first || a->isVisible();
    if (QAction* divider = Action("PopupDivider")) divider->setVisible(first);
}

// ---- File operations

void TDirectoryViewerForm::RunOperation(int32_t code) {
    if (!CurrentSession) return;
    // The check relies on opCompareContents being the lowest code and opMoveToLeft the highest. A
    // code added between them also needs a case in the switch below, since op is used there
    // without a null test.
    if (code < opCompareContents || code > opMoveToLeft) {
        ShowMessageDlg("Bad op code", mtError, mbOK);
        return;
    }
    // Counted afresh because shortcuts and keys can get here without a menu having been opened.
    // The read-only tests below repeat the rules of UpdateCommands for the same reason.
    UpdateSelectionSummary();
    const bool anyLeft = summary_.Items(1) > 0, anyRight = summary_.Items(2) > 0;
    // A command that would write to a read-only side does nothing.
    if (SideReadOnly(1)) {
        if (code == opCopyToLeft || code == opMove || code == opSyncToLeft) return;
        if ((code == opRename || code == opDelete || code == opAttributes) && !anyRight) return;
        // Copy has no fixed direction. With the left side read-only it can only go to the right,
        // and that needs something selected on the left.
        if (code == opCopy && !anyLeft) return;
    }
    if (SideReadOnly(2)) {
        if (code == opCopyToRight || code == opMove || code == opSyncToRight) return;
        if ((code == opRename || code == opDelete || code == opAttributes) && !anyLeft) return;
        if (code == opCopy && !anyRight) return;
    }
    TCurrentSession* session = CurrentSession;
    std::unique_ptr<TOpList> op;
    switch (code) {
    case opCompareContents: op = std::make_unique<TOpCompare>(session, cmByCriteria); break;
    case opCustomSync: op = std::make_unique<TOpSync>(session); break;
    // The second argument gives the direction: 1 to the right, 2 to the left and 0 for the general
    // command. The move operations and the preset synchronizations use the same numbers for the
    // two directions.
    case opCopy: op = std::make_unique<TOpCopy>(session, 0); break;
    case opCopyToRight: op = std::make_unique<TOpCopy>(session, 1); break;
    case opCopyToLeft: op = std::make_unique<TOpCopy>(session, 2); break;
    case opMove: op = std::make_unique<TOpMove>(session, 0); break;
    case opCopyToFolder: op = std::make_unique<TOpCopyTo>(session); break;
    case opRename: op = std::make_unique<TOpRename>(session, 0, std::nullopt, std::nullopt); break;
    case opDelete:
        // The Shift key is read from the keyboard at this moment, because a triggered action does
        // not say which modifiers were held.
        op.reset(TOpDelete::CreateWithShift(session, QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier));
        break;
    case opAttributes: op = std::make_unique<TOpAttrib>(session); break;
    case opTouch: op = std::make_unique<TOpTouch>(session); break;
    case opSaveSnapshot: op = std::make_unique<TOpSnapshot>(session); break;
    case opSyncToRight: op = TOpSync::CreatePreset(session, 1); break;
    case opSyncToLeft: op = TOpSync::CreatePreset(session, 2); break;
    case opMoveToRight: op = std::make_unique<TOpMove>(session, 1); break;
    case opMoveToLeft: op = std::make_unique<TOpMove>(session, 2); break;
    default: break;
    }
    try {
        op->RunInteractive();
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    // The operation is destroyed before the refresh, so the free space and command states are read
    // after it has let go of everything. Both updates also run after an exception, since part of
    // the work may have been done.
    op.reset();
    UpdateFreeSpaceTexts();
    UpdateCommands();
}

// ---- Selection commands

void TDirectoryViewerForm::SelectAllClick() {
    if (!CurrentSession) return;
    TDisplayList* list = CurrentSession->DisplayList.get();
    Listing->SetCurrentSide(SideBoth);
    list->ClearSelection();
    // An empty listing has no valid range: it would run from row 0 to row -1.
    if (list->Count() > 0) list->SelectRange(0, list->Count() - 1, SideBoth);
    Listing->viewport()->update();
    UpdateCommands();
}

void TDirectoryViewerForm::SelectAllFilesClick() {
    if (!CurrentSession) return;
    TDisplayList* list = CurrentSession->DisplayList.get();
    list->ClearSelection();
    Listing->SetCurrentSide(SideBoth);
    int32_t start = -1;
    const int32_t count = list->Count();
    // Collects neighbouring files into runs and selects each run at once. The loop goes one step
    // past the last row, where pair is null, so that a run reaching the end is closed too. Four
    // rows of file, file, folder, file give the ranges 0 to 1 and 3 to 3.
    for (int32_t r = 0; r <= count; ++r) {
        TEntryCompare* pair = r < count ? list->GetNode(r) : nullptr;
        const bool file = pair && pair->IsFilePair() && !pair->IsFolderPair();
        if (file && start < 0) start = r;
        if (!file && start >= 0) {
            list->SelectRange(start, r - 1, SideBoth);
            start = -1;
        }
    }
    Listing->viewport()->update();
    UpdateCommands();
}

namespace {

// Replaces the selection with the files whose state matches. side is a bit set (1 left, 2 right, 3
// both), and each side is tested against its own states.
void SelectByState(TDblListBox* listing, int32_t side, uint8_t leftStates, uint8_t rightStates) {
    TDisplayList* list = CurrentSession->DisplayList.get();
    listing->SetCurrentSide(side);
    list->ClearSelection();
    for (int32_t r = 0; r < list->Count(); ++r) {
        TEntryCompare* pair = list->GetNode(r);
        if (!pair || pair->IsFolderPair() || !pair->IsFilePair()) continue;
        const uint8_t st = pair->State.load();
        int32_t sides = 0;
        if ((side & 1) && (st & leftStates)) sides |= 1;
        if ((side & 2) && (st & rightStates)) sides |= 2;
        if (sides) list->SelectRange(r, r, sides);
    }
    listing->viewport()->update();
}

} // namespace

void TDirectoryViewerForm::SelectNewerClick(int32_t side) {
    if (!CurrentSession) return;
    // State is recorded from the left's point of view, so the right file is the newer one when
    // csLeftOlder is set. With both sides requested, a pair in that state is selected on the right
    // only.
    SelectByState(Listing, side, csLeftNewer, csLeftOlder);
    UpdateCommands();
}

void TDirectoryViewerForm::SelectOrphansClick(int32_t side) {
    if (!CurrentSession) return;
    SelectByState(Listing, side, csLeftOnly, csRightOnly);
    UpdateCommands();
}

void TDirectoryViewerForm::InvertSelectClick() {
    if (!CurrentSession) return;
    TDisplayList* list = CurrentSession->DisplayList.get();
    Listing->SetCurrentSide(SideBoth);
    std::vector<int32_t> sides(static_cast<size_t>(list->Count()));
    // Subtracting from 3 swaps none with both (0 and 3) and left with right (1 and 2). The results
    // are stored for all rows first, because ClearSelection wipes the values they are computed
    // from.
    for (int32_t r = 0; r < list->Count(); ++r) sides[static_cast<size_t>(r)] = 3 - list->Selection.SidesAt(r);
    list->ClearSelection();
    for (int32_t r = 0; r < list->Count(); ++r)
        if (sides[static_cast<size_t>(r)]) list->SelectRange(r, r, sides[static_cast<size_t>(r)]);
    Listing->viewport()->update();
    UpdateCommands();
}

void TDirectoryViewerForm::OpenAllSubfoldersClick() {
    if (!CurrentSession) return;
    UpdateSelectionSummary();
    if (summary_.Rows == 1) {
        if (TFolderCompare* folder = CurrentFolderPair()) CurrentSession->ExpandSubtree(folder);
    } else {
        CurrentSession->DisplayList->ForEachSelected([](int32_t, int32_t, bool&, TEntryCompare* pair) {
            if (pair->IsTFolderCompare()) CurrentSession->ExpandSubtree(static_cast<TFolderCompare*>(pair));
        });
    }
    UpdateCommands();
}

void TDirectoryViewerForm::ExcludeClick() {
    if (!CurrentSession) return;
    UpdateSelectionSummary();
    const TSelectionSummary& s = summary_;
    const std::string ext = s.CommonExtension;
    // These are the values for the case without a question: each selected item is excluded by its
    // own path.
    bool byType = false, byPath = true;
    if (ext == "*" || ext == "?" || ext.empty() || s.Folders[0] + s.Folders[1] > 0) {
        // Folders and mixed types are excluded by their paths; so are names
        // without an extension, whose type mask "*" would hide every file.
    } else if (!AskExcludeChoice(ext, byType, byPath)) {
        return;
    }
    TCompareCriteria* criteria = CurrentSession->CompareCriteria.get();
    bool added = false;
    auto add = [&](TStringList& masks, const std::string& mask) {
        // A mask already in the list is not added twice. If nothing new was added, the method ends
        // without marking the session as modified or refreshing the listing.
        if (std::find(masks.begin(), masks.end(), mask) != masks.end()) return;
        masks.push_back(mask);
        added = true;
    };
    if (byType && !byPath) {
        // Excluding by type alone needs a single mask for the whole selection, such as "*.txt",
        // since the files share one extension at this point.
        add(criteria->ExcludeFiles, "*" + EscapeMaskText(ext));
    } else {
        CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
            for (int32_t side = 1; side <= 2; ++side) {
                if (!(sides & side) || !PresentEntry(pair, side)) continue;
                std::string mask;
                if (byType) {
                    // The root pair's own path is no part of a relative path.
                    TFolderCompare* parent = pair->Parent;
                    const std::string folder =
                        parent && parent->Parent ? parent->GetRelativePath(side) : std::string();
                    mask = "./" + (folder.empty() ? std::string() : EscapeMaskText(folder) + "/") + "*" +
                           EscapeMaskText(ext);
                } else if (byPath) {
                    // Names exactly one item relative to the base, for example
                    // "./src/old/notes.txt".
                    mask = "./" + EscapeMaskText(pair->GetRelativePath(side));
                } else {
                    // The name is taken from the left entry when there is one, so a pair selected
                    // on both sides gives the same mask twice, and the second is dropped as a
                    // duplicate.
                    TEntry* named = PresentEntry(pair, 1) ? PresentEntry(pair, 1) : PresentEntry(pair, side);
                    mask = EscapeMaskText(named->GetName());
                }
                add(pair->IsFilePair() ? criteria->ExcludeFiles : criteria->ExcludeFolders, mask);
            }
        });
    }
    if (!added) return;
    // Marked before UpdateTitle, which adds the " *" of a changed session to the title.
    criteria->MarkModified(true);
    UpdateTitle();
    try {
        CurrentSession->RefreshDisplay(true);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    UpdateFilterBox();
    UpdateCommands();
}

void TDirectoryViewerForm::PropertiesClick() {
    if (!CurrentSession) return;
    QStringList uris;
    CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
        for (int32_t side = 1; side <= 2; ++side)
            if (TEntry* e = (sides & side) ? PresentEntry(pair, side) : nullptr)
                uris << QUrl::fromLocalFile(QString::fromStdString(e->GetFullPath())).toString();
    });
    if (uris.isEmpty()) return;
    // The desktop's file manager shows the properties when one answers on the session bus.
    bool shown = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusInterface manager(QStringLiteral("org.freedesktop.FileManager1"),
                               QStringLiteral("/org/freedesktop/FileManager1"),
                               QStringLiteral("org.freedesktop.FileManager1"), bus);
        if (manager.isValid()) {
            // The call waits for the answer. An error reply leaves shown false, just like a
            // missing bus or service, and the warning below appears.
            const QDBusMessage reply = manager.call(QStringLiteral("ShowItemProperties"), uris, QString());
            shown = reply.type() == QDBusMessage::ReplyMessage;
        }
    }
    if (!shown) ShowMessageDlg("Unable to display properties dialog for selected items.", mtWarning, mbOK);
}

void TDirectoryViewerForm::CopyFilenameClick() {
    if (!CurrentSession) return;
    std::string text;
    CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
        for (int32_t side = 1; side <= 2; ++side) {
            TEntry* e = (sides & side) ? PresentEntry(pair, side) : nullptr;
            if (!e) continue;
            // Put between paths and not after the last one. Within a row the left path comes
            // before the right one.
            if (!text.empty()) text += "\r\n";
            text += e->GetFullPath();
        }
    });
    QApplication::clipboard()->setText(QString::fromStdString(text));
}

// ---- Base folders

void TDirectoryViewerForm::SwapSidesClick() {
    if (!CurrentSession) return;
    try {
        // If the swap throws, the mark below keeps its side, because the sides did not change
        // places. On success 3 - Side turns 1 into 2 and 2 into 1. The refresh after the try block
        // runs in both cases.
        CurrentSession->SwapSides();
        // An entry marked for Compare To now stands on the other side.
        if (compareTo_.Entry) compareTo_.Side = 3 - compareTo_.Side;
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    SessionChanged();
    ResetHistory();
    Listing->viewport()->update();
}

// ---- Log commands

namespace {

// The save dialog of the log commands: text files, "Log.txt" proposed.
std::string AskLogFileName(QWidget* owner, bool confirmOverwrite, const std::string& folder) {
    // Returns an empty string when the user cancels, which both callers take as a sign to stop.
    QFileDialog dialog(owner, QStringLiteral("Save As"));
    dialog.setObjectName("SaveDialog1");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // LogSaveClick asks before an existing file is replaced. WriteLogClick turns the question off,
    // since it picks a file for the running log and does not write to it here.
    if (!confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters({QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")});
    // Added when the typed name has no extension, so "Log" becomes "Log.txt".
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (!folder.empty()) dialog.setDirectory(QString::fromStdString(folder));
    dialog.selectFile(QStringLiteral("Log.txt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

// Errors are reported here and not passed on, because this runs inside menu handlers and an
// exception must not travel through Qt's event loop.
void SaveGeneralPreferences() {
    try {
        Preferences.SaveGeneral();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

} // namespace

void TDirectoryViewerForm::BuildLogCommands(QMenu* view) {
    QMenu* log = AddSubmenu(view, "TBSubmenuItem5", "Log");
    QAction* showLog = AddItem(log, "ShowLog1", "Hide Log", [this] { ShowLogClick(); });
    QAction* writeLog = AddItem(log, "WriteLog1", "&Write to...", [this] { WriteLogClick(); });
    writeLog->setCheckable(true);
    log->addSeparator()->setProperty(kTagProperty, kBuiltItemsTag);
    // Static because the aboutToShow handler below reads names long after this method has
    // returned; a local array would be gone by then.
    static const char* const names[] = {"LogOff1", "LogNormal1", "LogVerbose1"};
    static const char* const captions[] = {"&Off", "&Normal", "&Verbose"};
    for (int mode = 0; mode <= 2; ++mode) {
        QAction* item = AddItem(log, names[mode], captions[mode], [mode] {
            Preferences.LogMode = static_cast<uint8_t>(mode);
            SetLogMode(Preferences.LogMode);
            SaveGeneralPreferences();
        }, mode);
        item->setCheckable(true);
    }
    // The marks and the caption are set each time the menu opens. The three mode items are not an
    // exclusive group, so a click flips just its own mark, and the preference decides which one is
    // shown. The log can also be hidden by dragging the splitter, so the caption is taken from its
    // real height.
    connect(log, &QMenu::aboutToShow, this, [this, showLog] {
        showLog->setText(LogSplitter->sizes().value(1) <= 0 ? QStringLiteral("Show Log") : QStringLiteral("Hide Log"));
        for (int mode = 0; mode <= 2; ++mode) Action(names[mode])->setChecked(Preferences.LogMode == mode);
        Action("WriteLog1")->setChecked(!Preferences.LogFile.empty());
    });

    // The log pane's own menu.
    auto* logMenu = new QMenu(this);
    logMenu->setObjectName("LogMenu");
    AddItem(logMenu, "LogClear1", "Clear Messages", [this] { LogDisplay->ClearMessages(); });
    AddItem(logMenu, "LogSave1", "Save to File", [this] { LogSaveClick(); });
    AddItem(logMenu, "LogCopy1", "Copy to Clipboard",
            [this] { QApplication::clipboard()->setText(LogDisplay->Lines().join('\n')); });
    logMenu->addSeparator();
    AddItem(logMenu, "LogHide1", "Hide", [this] { ShowLogClick(); });
    LogDisplay->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LogDisplay, &QWidget::customContextMenuRequested, this,
            [this, logMenu](const QPoint& at) { logMenu->popup(LogDisplay->mapToGlobal(at)); });
}

void TDirectoryViewerForm::ShowLogClick() {
    const QList<int> sizes = LogSplitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (sizes.value(1) > 0) {
        logRemembered_ = sizes.value(1);
        LogSplitter->setSizes({total, 0});
    } else {
        // Gives the log its remembered height and the listing what is left: from 471 pixels and a
        // remembered 71, the listing gets 400. If the window has become smaller than the
        // remembered height, the listing's share stops at 0 and does not turn negative.
        LogSplitter->setSizes({std::max(0, total - logRemembered_), logRemembered_});
    }
}

void TDirectoryViewerForm::WriteLogClick() {
    // A non-empty file name means that writing to a file is on, so this command works as a switch:
    // the first use asks for a file, the next one clears the name.
    if (!Preferences.LogFile.empty()) {
        Preferences.LogFile.clear();
    } else {
        const std::string path = AskLogFileName(this, false, {});
        if (path.empty()) return;
        Preferences.LogFile = path;
    }
    // The click has already flipped the check mark, so it is set again from the preference. After
    // a cancelled dialog this line is not reached, and the menu corrects the mark when it next
    // opens.
    if (QAction* item = Action("WriteLog1")) item->setChecked(!Preferences.LogFile.empty());
    SaveGeneralPreferences();
}

void TDirectoryViewerForm::LogSaveClick() {
    const std::string path = AskLogFileName(this, true, ReadLastFolder("\\Reports"));
    if (path.empty()) return;
    // The folder is remembered before the file is written, so the next dialog starts there even if
    // this write fails.
    WriteLastFolder("\\Reports", ExtractPathWithoutSeparator(path));
    if (!LogDisplay->SaveToFile(path)) ShowMessageDlg("Cannot write \"" + path + "\".", mtError, mbOK);
}

// ---- Window state and closing

void TDirectoryViewerForm::LoadWindowState() {
    if (!GlobalSettings) return;
    try {
        LoadToolbarPositions(std::string(kWindowKey) + "\\Toolbars", this);
        TZVSettings* s = GlobalSettings;
        s->OpenKey(kWindowKey);
        // The values are read into locals and applied after the key is closed. The starting values
        // stand for "not stored": an empty placement and a height of -1 leave the design layout
        // alone, while a stored height of 0 is applied as a hidden log.
        std::string pos;
        int32_t logHeight = -1;
        bool dragLocked = false;
        if (s->ValueExists("FormPos")) pos = s->ReadString("FormPos");
        if (s->ValueExists("LogHeight")) logHeight = s->ReadInteger("LogHeight");
        if (s->ValueExists("DragLocked")) dragLocked = s->ReadBool("DragLocked");
        s->CloseKey();
        while (!pos.empty() && pos.back() == ' ') pos.pop_back();
        // The placement comes before the log height, because the calculation below depends on the
        // window's height.
        if (!pos.empty()) RestoreFormPlacement(this, pos, -1);
        for (QToolBar* bar : findChildren<QToolBar*>()) bar->setMovable(!dragLocked);
        if (logHeight >= 0) {
            // The listing keeps two rows and a little room.
            const int minimum = kListingMinRows * Listing->GetRowHeight() + Header->height() + kListingMinSlack;
            // Before the first show the splitter may not have its final size yet, so the height is
            // also worked out from the window, and the larger value is used.
            const int total = std::max(LogSplitter->height(), height() - statusBar()->height() - menuBar()->height());
            // Shrinks the log when the listing would fall below its minimum. With rows of 18
            // pixels and a header of 20, the minimum is 2 * 18 + 20 + 10 = 66. A stored log height
            // of 280 in a total of 300 would leave 20 for the listing, so the log is cut to 234.
            if (total - logHeight < minimum) logHeight = std::max(0, total - minimum);
            LogSplitter->setSizes({std::max(minimum, total - logHeight), logHeight});
            LogSplitter->setProperty("storedLogHeight", logHeight);
        }
    } catch (const std::exception&) {
        // a missing or unreadable key keeps the design values
    }
}

void TDirectoryViewerForm::SaveWindowState() {
    if (!GlobalSettings || GlobalSettings->IsReadOnly()) return;
    try {
        SaveToolbarPositions(std::string(kWindowKey) + "\\Toolbars", this);
        TZVSettings* s = GlobalSettings;
        s->OpenKey(kWindowKey);
        // A minimised window has no useful placement to store, so the one saved earlier stays.
        if (!isMinimized()) s->WriteString("FormPos", FormPlacementToText(this));
        // A hidden log is stored as 0, which LoadWindowState tells apart from a missing value.
        s->WriteInteger("LogHeight", LogSplitter->sizes().value(1));
        const QList<QToolBar*> bars = findChildren<QToolBar*>();
        // The first toolbar can speak for all of them, because LoadWindowState gives every bar the
        // same setting. Without toolbars the value is false.
        s->WriteBool("DragLocked", !bars.isEmpty() && !bars.front()->isMovable());
        s->CloseKey();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

void TDirectoryViewerForm::closeEvent(QCloseEvent* event) {
    // The session has already been closed by an earlier pass, so a further close event is accepted
    // without repeating the questions and the cleanup.
    if (closing_) {
        event->accept();
        return;
    }
    if (CurrentSession) {
        const int answer = AskSaveSession();
        if (answer == mrCancel) {
            event->ignore();
            return;
        }
        // A modified comparison the user did not save survives as the untitled session.
        if (answer == mrNo && CurrentSession->IsChanged()) {
            try {
                // Name, kind and lock are set before Save, so the comparison is stored as the
                // user's own unlocked untitled session. A failure is shown but does not stop the
                // closing.
                CurrentSession->SetName("<untitled>");
                CurrentSession->Kind = skOwn;
                CurrentSession->SetLocked(false);
                CurrentSession->Save(true);
            } catch (const std::exception& e) {
                ShowExceptionMessage(e);
            }
        }
        // Open viewers close first; one that keeps its edits keeps the program open.
        if (TZVViewerManager* vm = LoadedViewerManager()) {
            // Runs from the last viewer to the first, because closing one removes it and shifts
            // those after it. Closing can also remove more than one, which is why the index is
            // checked against the current count on each pass.
            for (int32_t i = vm->GetViewerCount() - 1; i >= 0; --i) {
                if (i >= vm->GetViewerCount()) continue;
                try {
                    TViewerWindow viewer = vm->GetViewerWindow(i);
                    // A refusal stops the whole closing while the session is still intact. Viewers
                    // closed before this one stay closed.
                    if (!vm->CloseViewer(viewer)) {
                        event->ignore();
                        return;
                    }
                    // Freed now: its closed notice must not reach a window that is going away.
                    if (vm->IndexOfViewer(viewer) >= 0) vm->FreeViewer(viewer);
                } catch (const std::exception& e) {
                    ShowExceptionMessage(e);
                }
            }
        }
        // Nothing below can cancel the closing any more. The outside handlers go first and the
        // window is disabled, so no command can reach the session while the comparison is closed.
        // The log callback and the list box are detached after that, so messages from
        // CloseComparison still arrive in the log.
        closing_ = true;
        RemoveOutsideHandlers();
        setEnabled(false);
        CurrentSession->CloseComparison();
        CurrentSession->SetOnLog({});
        CurrentSession->DisplayList->SetListBox(nullptr);
    }
    // A window that was never shown has no layout of its own and must not overwrite the stored
    // one.
    if (shown_) SaveWindowState();
    event->accept();
}
