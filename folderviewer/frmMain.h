// The main window of a folder comparison: the two-pane listing of the current
// session under its column and path headers, the menus and toolbars of its
// commands, the status texts of both sides and the log pane.
#pragma once

#include "ZVHeader.h"
#include "uiDblHeader.h"
#include "uiDblListBox.h"
#include "viewBase.h"

#include <QMainWindow>
#include <QPointer>

#include "zvSettings.h"
#include "zvShared.h"
#include "zvToolGlyphs.h"
#include <chrono>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;
class TEntry;
class TEntryCompare;
class TExplorerMenuController;
class TFindFileDlg;
class TFolderCompare;
class TBrowseDlg;
class TLogPane;
class TSccProxy;
enum class TSccFilesCommand : uint8_t;

// What is selected, as every command looks at it.
struct TSelectionSummary {
    int32_t Rows = 0;
    // Per side (index 0 left, 1 right): files, archive files compared as files, folders.
    int32_t Files[2] = {0, 0};
    int32_t Archives[2] = {0, 0};
    int32_t Folders[2] = {0, 0};
    // Files for the status bar and their total size (-1: a size is unknown).
    int32_t StatusFiles[2] = {0, 0};
    int64_t StatusBytes[2] = {0, 0};
    bool OpenFolderSelected = false;
    bool Local = true;
    // "?" before the first file, the common extension, or "*" when they differ.
    std::string CommonExtension = "?";

    int32_t Items(int32_t side) const {
        const int i = side - 1;
        return Files[i] + Archives[i] + Folders[i];
    }
    int32_t AllItems() const { return Items(1) + Items(2); }
};

class TDirectoryViewerForm : public QMainWindow, public IViewerOwner {
public:
    explicit TDirectoryViewerForm(QWidget* parent = nullptr);
    ~TDirectoryViewerForm() override;

    // The command-line start: loads the arguments' pair, a session, or an
    // empty comparison (posted once the window shows).
    void StartUp();
    void LoadFolderPair(const std::string& left, const std::string& right);
    // After the session loaded, saved, swapped or was renamed, and after the
    // window's own session commands.
    void SessionChanged();
    void UpdateTitle();
    void UpdatePathEdits();
    void UpdateCommands();
    void UpdateFreeSpaceTexts();
    void UpdateSelectionSummary();
    // A file operation by its code (100..115).
    void RunOperation(int32_t code);
    bool SideReadOnly(int32_t side) const;

    // Selection commands.
    void SelectAllClick();
    void SelectAllFilesClick();
    void SelectNewerClick(int32_t side);
    void SelectOrphansClick(int32_t side);
    void InvertSelectClick();
    void OpenAllSubfoldersClick();
    void ExcludeClick();
    // Re-reads the selected entries.
    void LocalRefreshClick();
    // The two reports of the comparison: the folder report of what the
    // listing shows, and the file report of the selected file pairs.
    void DirectoryComparisonReportClick();
    void FileDifferencesReportClick();
    void CopyFilenameClick();
    void PropertiesClick();
    // Log commands.
    void ShowLogClick();
    void WriteLogClick();
    void LogSaveClick();
    // Sessions and base folders.
    void SwapSidesClick();
    void LoadPathClick(int32_t side);
    void ChangeBaseFolders(const std::string& left, const std::string& right, bool addToHistory);
    void SwitchToSession(const std::string& name, int32_t kind);
    int AskSaveSession();
    void SaveSessionClick();
    // The session dialogs' commands.
    void NewSessionClick();
    void NewEmptySessionClick();
    // The start-up run of the compare wizard.
    void RunNewSessionWizard();
    void OpenSessionClick();
    void SaveSessionAsClick();
    void RenameSessionClick();
    void DeleteSessionClick();
    void RevertSessionClick();
    void DefaultSessionClick();
    void SessionManagerClick();
    // Opens a stored session (empty name: the most recent) without asking.
    void OpenStoredSession(const std::string& name, int32_t kind);
    // How to exclude files of that extension: the remembered choice, else
    // the Exclude dialog's; false when cancelled.
    bool AskExcludeChoice(const std::string& extension, bool& byType, bool& byPath);
    void UpLevelClick(int32_t sides);
    void SetAsBaseFolderClick();
    void SetBaseOtherSideClick();
    // The modeless browse dialog for a side's base folder.
    void BrowseClick(int32_t side);
    void BrowseAccepted(int32_t side);
    void CloseBrowser();
    // The FTP layer's connection state for a site (0 connecting, 1
    // connected, 2 and 3 listing, 4 failed): the browse dialog shows the
    // connection while it lasts.
    void FtpStateChanged(const std::string& sitePath, int code);
    TBrowseDlg* Browser() const { return browser_; }
    void BackClick();
    void ForwardClick();
    void GoToHistory(int32_t index);
    int32_t HistoryIndex() const { return historyIndex_; }
    int32_t HistoryCount() const { return static_cast<int32_t>(history_.size()); }
    void FillHistoryMenu(QMenu* menu, bool back);

    // View commands.
    void DisplayFilterClick(uint8_t mask);
    void DisplayMaskClick();
    void DisplayFilterStyleClick(int style);
    // Minor differences count as matches, or again as differences.
    void IgnoreUnimportantClick();
    void UpdateDisplayFilterChecks();
    void LayoutDisplayFilterBar();
    void ConfigureToolbarClick();
    // Opens the options dialog; ApplyOptions is its refresh after each apply.
    void OptionsClick();
    void ApplyOptions();
    void ApplyListingLook();
    void Refilter(bool reapply);
    void ApplyFilterText(const std::string& text);
    void UpdateFilterBox();
    void ColumnClick(int32_t kind);
    void RefreshClick(bool full);
    // The File Filters dialog; from the legend it opens on the tab of the
    // filters the legend shows.
    void FilterClick(bool fromLegend);
    void SessionSettingsClick();
    void UpdateFilterLegend();

    // Requests from outside: a running copy's forwarded command line ([0] the
    // sender's folder, [1] left, [2] right), dropped names, cancelling.
    void HandOver(const TStringList& forwarded);
    void DropNames(const QStringList& names, const QPoint& global);
    void CancelClick();

    // Small dialogs: New Folder, Find Filename (opened with the first
    // character typed into the listing), the legend, the about box, and
    // Folder Not Available for a base that did not open (checked once a load
    // has finished).
    void NewFolderClick();
    void FindFilenameClick(const QString& firstCharacter = {});
    static bool OpensFindDialog(const QString& text);
    void LegendClick();
    void AboutClick();
    void ExportSettingsClick();
    void ImportSettingsClick();
    void SupportClick();
    // After an import here or in a text window: the imported preferences (with
    // the menus and toolbars) and sessions applied, then every open text
    // window told.
    void ApplyImportedSettings(uintptr_t flags);
    void RequestBaseFolderCheck();
    // Fills the Explorer submenu with the desktop's menu for the selected
    // entries (only while it is empty).
    void ExplorerPopup(QMenu* menu);
    void CheckBaseFolders();

    // Opening pairs in viewers. Either entry or path may be missing.
    void DefaultClick();
    void OpenEntriesInViewer(TEntry* left, TEntry* right, const std::string& viewerName, bool rightReadOnly,
                             bool leftReadOnly);
    void OpenInViewer(const std::string& left, const std::string& right, const std::string& viewerName,
                      bool rightReadOnly, bool leftReadOnly);
    // Compare To: the first selected entry is marked; a partner of the same
    // kind picked later (Enter, Space or a click on a side) completes it.
    void CompareToClick();
    void ClearCompareTo();
    bool CompareToPending() const { return compareTo_.Entry != nullptr; }
    TEntry* CompareToEntry() const { return compareTo_.Entry; }
    // Moves to the next (0) or previous (1) differing row; false when none.
    bool WalkToDifference(int32_t direction, bool withinFolder);
    // The Open With application of the preferences at index, for the selection.
    void RunOpenWith(int32_t index);
    void AssociatedAppClick();
    // The selected pair (two files, or the current row's) in a viewer of that type; a beep when there is none.
    void OpenSelectionInViewer(const std::string& viewerType);
    // The Window menu's window items, as it shows them when opened.
    void FillWindowMenu();
    // The application became active: open viewers check their files.
    void AppActivate();

    // IViewerOwner.
    TViewerWindow OwnerWindow() override { return static_cast<QWidget*>(this); }
    intptr_t ViewerMessage(int32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Source control of the selected entries (left before right in each row).
    void SccAddClick();
    void SccRemoveClick();
    void SccGetLatestClick();
    void SccGetClick();
    void SccCheckInClick();
    void SccCheckoutClick();
    void SccUndoCheckoutClick();
    void SccDiffClick();
    void SccHistoryClick();
    void SccPropertiesClick();
    void SccRunSccClick();

    // The menu item or toolbar button of that name.
    QAction* Action(const std::string& name) const;
    const TSelectionSummary& Summary() const { return summary_; }
    QString StatusText(int32_t side) const;

    TDblHeader* Header = nullptr;
    TDblListBox* Listing = nullptr;
    TLogPane* LogDisplay = nullptr;
    TZVHeaderEdit* LeftPathEdit = nullptr;
    TZVHeaderEdit* RightPathEdit = nullptr;
    QComboBox* FilterSummary = nullptr;
    QComboBox* SessionPicker = nullptr;
    QSplitter* LogSplitter = nullptr;
    std::array<QLabel*, 3> StatusPanels{};
    QWidget* FilterLegend = nullptr;
    QLabel* CutoffLegendLabel = nullptr;
    QLabel* SizeLegendLabel = nullptr;
    QLabel* AttribLegendLabel = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildMenus();
    void BuildPopupMenu();
    void BuildLogCommands(QMenu* view);
    QAction* AddButton(QToolBar* bar, const char* menuItem, const char* name, const QString& caption,
                       const QString& hint, TToolGlyph glyph, bool shown = true);
    QAction* AddLabelledBox(QToolBar* bar, const QString& caption, const char* labelName, QWidget* box,
                            const char* itemName);
    // The numbered recent sessions of the Session menu.
    void FillRecentMenu();
    // The popup's default item, shown bold and run by a double click.
    void UpdatePopupDefault();
    void BuildToolbars();
    void BuildPathBar(QWidget* parent);
    void AddApplicationKeys();
    QAction* AddItem(QMenu* menu, const std::string& name, const QString& caption, std::function<void()> handler,
                     int tag = 0, const QKeySequence& shortcut = {});
    // A submenu named like its item, so both are found by the name.
    QMenu* AddSubmenu(QMenu* menu, const std::string& name, const QString& caption);
    void DrawFolderRow(QPainter& painter, int32_t row, bool selected, const QRect& rect);
    QColor SideTextColor(TEntryCompare* pair, int32_t side) const;
    bool ListKeyDown(QKeyEvent* event);
    void ListKeyPress(QKeyEvent* event);
    void ListClick();
    void ShowRowFolderInPathEdits();
    std::string BasePathOf(int32_t side) const;
    void ListMouseDown(QMouseEvent* event);
    void ApplyColumnsToHeader();
    void SortChange(uint32_t sortValue, bool& allow);
    void ColumnsResized();
    void LoadWindowState();
    void SaveWindowState();
    void UpdateFreeSpaceText(int32_t side);
    void SetEnabled(const std::string& name, bool on);
    void SetVisible(const std::string& name, bool on);
    void AfterLoad();
    void InstallOutsideHandlers();
    void RemoveOutsideHandlers();
    int32_t SideUnderPoint(const QPoint& global) const;
    void BackgroundWorkStarted();
    void BackgroundWorkChanged();
    void BackgroundCompareNotice(int32_t argument);
    void CancelTimerTick();
    void BuildSessionBar();
    void FillSessionPicker();
    void ApplySessionPick(int index);
    void ResetHistory();
    TBrowseDlg* EnsureBrowser();
    void PushHistory();
    void UpdateHistoryButtons();
    void BuildViewCommands(QMenu* view);
    void BuildFilterBars();
    void BuildFilterLegend();
    void FilterSummaryEnter();
    void ApplyPickedFilter();
    void UpdateColumnChecks();
    // The folder pair of the current row, nullptr when it is none.
    TFolderCompare* CurrentFolderPair() const;

    void BuildSccMenus(QMenu* actionsMenu, QAction* before);
    void UpdateSccCommands();
    // The selected entries whose status the test takes, each referenced.
    std::vector<TEntry*> SccSelectedEntries(const std::function<bool(int16_t)>& takes) const;
    void SccFilesClick(TSccFilesCommand command, bool silent);
    // The first selected entry's path to a command of the proxy.
    void SccFirstEntryClick(bool (TSccProxy::*show)(void*, const std::string&));

    void BuildViewerMenus(QMenu* windowMenu);
    // The Windows bar, whose buttons run the Window menu's commands.
    void BuildWindowsBar();
    // The Window menu and the Windows bar's buttons are there while viewers are open.
    void ShowWindowCommands(bool viewersOpen);
    // An Open With submenu for the selection as last summed up.
    void BuildOpenWithChoices(QMenu* menu);
    // The first two selected files (left before right in each row) and their sides; false with fewer.
    bool TwoSelectedFiles(TEntry* (&entries)[2], int32_t (&sides)[2]) const;
    void UpdateViewerCommands();
    // Left or right click, Enter or Space while Compare To is pending; true when taken.
    bool CompareToMouse(QMouseEvent* event);
    bool CompareToKey();
    void CompletePartner(TEntry* partner, int32_t side, bool readOnly, TEntryCompare* row, QMenu* menu);
    void PaintCompareToRows();
    void ComparisonResult(TEntry* left, TEntry* right, intptr_t result);
    void NextDifferentFile(TViewerWindow viewer, intptr_t direction);
    void ViewerClosed(TViewerWindow viewer);
    void SavingPair(TEntry* const* entries);
    void PairSaved();

    struct TCompareToState {
        TEntry* Entry = nullptr; // one reference held while marked
        bool ReadOnly = false;
        int32_t Side = 1;
        bool FilePair = false;
        bool FolderPair = false;
    };
    TCompareToState compareTo_;
    QMenu* openWithMenu_ = nullptr;
    QMenu* openWithPopup_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QMenu* compareToMenu_ = nullptr;
    bool activating_ = false;
    std::vector<QPointer<QWidget>> minimised_;
    // The rows a viewer's save keeps selected: container, name, side.
    struct TSavingSlot {
        TEntry* Container = nullptr; // one reference held
        std::string Name;
        int32_t Side = 0;
    };
    std::array<TSavingSlot, 2> saving_{};
    int32_t savingFocused_ = 0;
    bool savingUpdate_ = false;

    std::map<std::string, QAction*> actions_;
    QMenu* popup_ = nullptr;
    QMenu* sessionMenu_ = nullptr;
    // The separator below the recent sessions.
    QAction* recentEnd_ = nullptr;
    // The log pane's height to come back to when it is shown again.
    int logRemembered_ = 71;
    QMenu* sccPopup_ = nullptr;
    TSelectionSummary summary_;
    std::array<std::string, 2> freeSpace_{};
    bool shown_ = false;
    bool loadStarted_ = false;
    // The Exclude dialog's remembered choice (bit 1 by type, bit 2 by
    // folder); -1 asks again. Forgotten when a pair or session loads.
    int32_t excludeChoice_ = -1;
    bool closing_ = false;
    bool filterEdited_ = false;
    bool goPending_ = false;
    QTimer* cancelTimer_ = nullptr;
    bool compareStarted_ = false;
    std::chrono::steady_clock::time_point compareStart_;
    // Base-folder pairs the user went through, each with its read-only sides.
    struct THistoryEntry {
        std::string Left;
        std::string Right;
        uint8_t ReadOnly = 0;
    };
    std::vector<THistoryEntry> history_;
    int32_t historyIndex_ = -1;
    std::string priorFilter_;
    TBrowseDlg* browser_ = nullptr;
    QPointer<TFindFileDlg> findDlg_;
    TExplorerMenuController* explorerMenu_ = nullptr;
    // The built-in shortcuts and toolbar items, before the user's changes.
    TMenuCustomization menuDefaults_;
};

// The column items of the View menu by column kind (from 2).
inline constexpr const char* kColumnItems[] = {"", "", "ShowExt1", "ShowStatus1", "ShowVersion1",
                                               "ShowSize1", "ShowCRC1", "ShowTimestamp1", "ShowAttributes1"};

// The settings key of the window's own values.
inline constexpr const char* kFolderViewerKey = "\\FolderViewer";

// Whether the current session's base on that side did not open (or there is no session).
bool IsMissingBase(int32_t side);
// The exclude mask of a name or a path below the base folder: every "[",
// "*" and "?" taken literally, "/" between folders.
std::string EscapeMaskText(const std::string& text);
// The mount point that holds a local path; empty when none is found.
std::string MountPointOf(const std::string& path);
// The tag of the separator after which a menu's items are built while the window runs.
inline constexpr int kBuiltItemsTag = 9999;
// Takes out of the menu every item after its separator tagged 9999, up to
// the item until (to the end when none): the items built while the window runs.
void RemoveBuiltItems(QMenu* menu, QAction* until = nullptr);
