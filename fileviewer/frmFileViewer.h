// The text comparison window: loads a pair of files, aligns them on the
// comparison's sync thread while the rows appear, shows them side by side
// under the display filter, and reports the pair's result to its owner.
#pragma once

#include "dlgDelayedProgress.h"
#include "fvDisplayRows.h"
#include "fvPaintRow.h"
#include "fvSearch.h"
#include "textFileComp.h"
#include "viewBase.h"
#include "zvShared.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QKeySequence;
class QMenu;
class QLabel;
class QKeyEvent;
class QLineEdit;
class QScrollBar;
class QTimer;
class QToolBar;
class QToolButton;
class TDetailsPane;
class TEntry;
class TOverviewStrip;
class TPanesSplitter;
class TRowList;
class TRules;
class TTextBoxMenu;
class TWebPanel;

// The window's section of the settings store.
inline constexpr const char* FileViewerKey = "\\FileViewer";

class TFileViewerForm : public QMainWindow {
public:
    // Empty names open no pair; without an owner nothing is sent. The owner
    // outlives the window and its posted closed notice.
    TFileViewerForm(const std::string& leftName, const std::string& rightName, IViewerOwner* owner,
                    QWidget* parent = nullptr);
    ~TFileViewerForm() override;

    // ---- Operations of the owner
    void OpenFiles(const std::string& leftName, const std::string& rightName, bool openToFirstDiff,
                   std::shared_ptr<const TRules> rules);
    void CheckForChanges();
    void SetReadOnly(int32_t side, bool readOnly);
    TEntry* GetEntry(int32_t side) const { return Side(side).Entry; }
    // Closes the current pair; false when it is kept.
    bool CloseFiles();
    void FormActivate();
    bool IsClosed() const { return closed_; }
    // Tools > Options: the options dialog, with ApplyOptions after each apply
    // (previousContextLines: the count the rows were built with).
    void OptionsClick();
    void ApplyOptions(int32_t previousContextLines);
    // Tools > Import Settings: the wizard, then MsgSettingsImported with its
    // flags to this window in a files-only run, else to the owner, which
    // passes it on to every open text window.
    void ImportClick();
    // MsgSettingsImported: the imported options (and menus) applied.
    void SettingsImported(uintptr_t flags);

    // ---- Commands
    void LoadEntries(TEntry* left, TEntry* right, bool openToFirstDiff, std::shared_ptr<const TRules> rules);
    void CancelClick();
    // The user's Reload Files first offers unsaved edits for saving; a reload
    // after a save has nothing left to offer.
    void ReloadFiles(bool offerSave = false);
    void ApplyPreset(TDisplayPreset preset);
    void ToggleKind(TRowKinds kind);
    void SetIgnoreUnimportant(bool on);
    void SetShowWhitespace(bool on);
    void SetShowLineNumbers(bool on);
    void SetLineDetails(bool on);
    void SetRuler(bool on);
    void SetThumbnail(bool on);
    void SetOverUnder(bool on);
    void GoToItem(int32_t item, bool keepSelection);
    // Selects the run of differences around the list's current item.
    void SelectDifference(int32_t side, bool keepSelection);
    // "Select Entire Difference": the block around the focused list's current item alone.
    void SelectDifferenceClick() { SelectDifference(focusedSide_, false); }

    // ---- Editing (each command acts on the focused side's selection)
    void EditClick();
    // Ends a line edit; commit keeps a changed text.
    void EndLineEdit(bool commit);
    bool IsEditingLine() const { return editingSide_ != 0; }
    QLineEdit* LineEditor() const { return lineEditor_; }
    // While a line is edited: the caret's character in the ANSI code page ("hex: 41").
    std::string CaretHexText() const;
    void DeleteClick(bool cut);
    void CopyToClipboardClick();
    void CopyBothToClipboard1Click();
    void PasteClick();
    void InsertClick();
    void IndentClick(bool increase);
    void RevertClick();
    // Copies the selected lines of sourceSide over the other side.
    void CopyLinesClick(int32_t sourceSide);
    void UndoClick(bool redo);
    void SelectAllClick();
    // Align Manually: the first call sets the anchor, one on the other side aligns.
    void LinkClick();
    void IsolateClick();
    // Compares the clipboard's text (left) with the selected lines (right),
    // which stay on the clipboard.
    void CompareToClipboardClick();
    std::vector<int32_t> SelectedItems(int32_t side) const;
    // The header's edit field or the line editor that last took the focus;
    // null after a header was left.
    QLineEdit* EditTarget() const;
    // The pop-up of the headers and the line editor, acting on the edit target.
    TTextBoxMenu* TextBoxMenu() const { return textBoxMenu_; }

    // ---- Saving
    // Who asks for a save: the window before it lets the pair go, or a command.
    enum TSaveSender : uint8_t { ssClose, ssSave, ssSaveAs, ssSaveLeft, ssSaveRight };
    // Ctrl+S: commits a line edit, saves the edited sides and loads the pair
    // again; a failed save keeps the edits and reloads nothing.
    void SaveClick();
    // "Save As...": the focused side under a name and format the user picks.
    void SaveAsClick();
    // A header's "Save File": that side's edits only, as Ctrl+S saves them.
    void SaveSideClick(int32_t side);
    // Decides what to save, asks where needed and writes; mrOk, or mrCancel
    // when the user kept the pair as it is.
    int DoSave(TSaveSender sender);
    // The "Save Files" prompt before the pair is loaded again; false when the
    // user cancelled or the save failed (the error shown), the edits kept.
    bool OfferEditsBeforeReload();
    // Saves the sides of the mask (1 left, 2 right) over their targets; false
    // (after the error is shown) when a side's text did not reach its target.
    bool SaveSides(int32_t mask);
    // Where a save of the side goes: the savetarget= path or its own path.
    const std::string& SaveName(int32_t side) const { return saveNames_[static_cast<size_t>(side - 1)]; }

    // ---- Search
    // The settings of every text window's find dialog.
    static TSearchData& SearchData();
    void FindClick(bool replace);
    // Find Next (backward: Find Previous).
    void FindAgainClick(bool backward);
    // Runs a search with the shared settings, as after the dialog's OK. A
    // Replace All goes on from the event loop, one replacement a step.
    void FindMatch(bool forward);
    // A Replace All has a step pending.
    bool ReplaceContinuing() const { return replaceContinuing_; }
    const TTextSearch& Search() const { return search_; }
    // Moves to the item of a line number of a side; false (after the
    // warning) when no item shows it.
    bool GoToLine(int32_t line, int32_t side);
    // Next / Previous Difference; at the end the walk mode decides (stop,
    // wrap, or ask the owner for the next different file).
    void DifferenceClick(bool next);
    // Next / Previous Difference In Line: the next run of differing text in
    // the focused side's current row, on to the next differing row at its end.
    void DiffInLineClick(bool next);
    // Set Bookmark / Go To Bookmark: one item, forgotten when the rows are rebuilt.
    void SetBookmarkClick();
    void GoToBookmarkClick();
    int32_t Bookmark() const { return bookmark_; }

    // ---- Menus and window commands
    // A command of the menus by its name ("Save", "Undo", "Replace", ...).
    QAction* Action(const std::string& name) const;
    // Every command's state from the window's state now.
    void UpdateControls();
    // Commands updated for a menu about to open: nothing changed, the highlight stays.
    void UpdateControlsKeepingHighlight();
    void SwapClick();
    void GoToLineClick();
    void ChangeRulesClick(std::shared_ptr<const TRules> rules);
    QMenu* PickRulesMenu() const { return pickRulesMenu_; }
    QMenu* WindowMenu() const { return windowMenu_; }
    void BuildPickRulesMenu();
    void FillWindowMenu();
    // Open With: the record of the preferences at index, on the focused side's
    // file (and the other side's when the command takes both).
    void BuildOpenWithChoices();
    void OpenWithClick(int32_t index);
    void AssociatedAppClick();
    QMenu* OpenWithMenu() const { return openWithMenu_; }
    // "View as Web Page": a local file shown as a page in place of the side's
    // list (clicked again: the list comes back); another side's web address
    // goes to the desktop's browser.
    void AsWebPageClick(int32_t side);
    QToolButton* WebButton(int32_t side) const { return Side(side).WebButton; }
    // The side's web view; null until it was first shown.
    TWebPanel* WebView(int32_t side) const { return Side(side).Web; }
    bool ShowsWebView(int32_t side) const;

    // ---- Source control of the focused side's file
    void SccCheckOutClick();
    void SccCheckInClick();
    void SccUnCheckOutClick();
    bool IsSccControlled(int32_t side) const { return Side(side).Scc.Controlled; }
    bool IsSccCheckedOut(int32_t side) const { return Side(side).Scc.CheckedOut; }
    std::string FileStatusText(int32_t side) const;

    // ---- Opening files, the differences report, rules sets and help
    // "Open...": a file the user picks for the side; the other side keeps its file.
    void OpenClick(int32_t side);
    // "Open Clipboard": the clipboard's text on the focused side.
    void OpenClipboardClick();
    // The report dialog for the pair, just the selected rows when asked.
    void FileDifferencesReportClick();
    // The rules in use edited, written to the rules file and the pair
    // compared again under them.
    void EditRulesClick();
    // A new rules set for every file, put first; the pair compared under it.
    void NewRulesClick();
    void ContentsClick();
    void AboutClick();

    // ---- Toolbars
    // A toolbar by its name, and a toolbar button by its name ("ReloadBtn", ...).
    QToolBar* Toolbar(const char* name) const;
    QAction* ToolbarButton(const std::string& name) const;
    // "Composite" (false) and "Component" (true) of the Toolbars menu.
    void ToolbarStyleClick(bool component);
    // "Customize...": the toolbar dialog; its changes are stored at once.
    void ConfigureToolbarClick();

    // ---- Headers
    // "Go" and Enter in a header: the names typed in focused headers loaded.
    void LoadClick();
    // What stands for the side's path in the caption and an unfocused header.
    const std::string& Title(int32_t side) const;
    // The header was entered since the pair was loaded.
    bool HeaderFocused(int32_t side) const;
    QToolButton* GoButton(int32_t side) const;
    QToolButton* OpenButton(int32_t side) const { return openButtons_[static_cast<size_t>(side - 1)]; }
    QToolButton* SaveButton(int32_t side) const { return saveButtons_[static_cast<size_t>(side - 1)]; }

    // ---- What the window shows
    const TDisplayRows& Rows() const { return rows_; }
    const TViewerState& State() const { return state_; }
    TFileComparison& Comparison() { return *comparison_; }
    bool IsLoaded() const { return loaded_; }
    bool IsComparing() const { return comparing_; }
    bool IsReadOnly(int32_t side) const { return Side(side).EffectiveReadOnly; }
    std::string ResultText() const;
    std::string LoadTimeText() const;
    std::string LineStatusText() const;
    std::string LineNumberText(int32_t side) const;
    std::string HeaderText(int32_t side) const;
    // The full path when the header shows it shortened; empty otherwise.
    std::string HeaderHint(int32_t side) const;
    int32_t RowHeight() const { return rowHeight_; }
    int32_t GutterWidth() const { return gutterWidth_; }
    int32_t NumberWidth() const { return lineNumberWidth_; }
    const QFont& ViewerFont() const { return font_; }
    TRowList* List(int32_t side) const { return Side(side).List; }
    QWidget* Pane(int32_t side) const { return Side(side).Pane; }
    TOverviewStrip* Overview() const { return overview_; }
    QWidget* OverviewPanel() const { return overviewPanel_; }
    TDetailsPane* DetailsPane() const { return details_; }
    // The scroll bar under the right list that moves both lists sideways.
    QScrollBar* HorzScrollBar() const { return horzScroll_; }
    QWidget* StatusBar(int32_t side) const { return Side(side).StatusBar; }
    int32_t WidestText() const { return widestText_; }
    // The overview strip's range: one pixel line per row and a margin.
    int32_t ThumbnailRange() const;
    int32_t FocusedSide() const { return focusedSide_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct TSide {
        TEntry* Entry = nullptr; // one reference held
        std::string RequestedName;
        std::string PathText;
        FILETIME LoadedTime{};
        int64_t LoadedSize = -1;
        bool RequestedReadOnly = false;
        bool EffectiveReadOnly = false;
        TRowList* List = nullptr;
        QWidget* Pane = nullptr;
        QComboBox* Header = nullptr;
        QLabel* Timestamp = nullptr;
        QToolButton* WebButton = nullptr;
        QWidget* StatusBar = nullptr; // line number, file status (and on the right the horizontal scroll bar)
        QLabel* LineNumber = nullptr;
        QLabel* FileStatus = nullptr;
        // Source control of the side's file; it goes with the entry.
        struct {
            bool Controlled = false;
            bool CheckedOut = false;
            bool Acquired = false; // a connection use is held for the entry
        } Scc;
        bool UndoingCheckOut = false;
        TWebPanel* Web = nullptr;
    };
    TSide& Side(int32_t side) { return sides_[static_cast<size_t>(side - 1)]; }
    const TSide& Side(int32_t side) const { return sides_[static_cast<size_t>(side - 1)]; }

    void BuildWidgets();
    void ApplyViewerFont();
    void SetEntry(int32_t side, TEntry* entry);
    void StartComparison();
    void PollTick();
    void RefreshFromComparison();
    void ComparisonDone();
    void ReportResult(TTextCompareResult result, bool saved);
    void CheckChangedFiles();
    void ResetView();
    void AppendNewRows();
    void RebuildRows();
    void ShowResultStatus();
    void UpdateLineStatus();
    void UpdateFileStatus(int32_t side);
    void SetFocusedSide(int32_t side);
    void SaveViewPosition();
    void RestoreViewPosition();
    void UpdateLineNumberGutter();
    void UpdateLineDetails();
    void LayoutLineDetails();
    // After a move to a difference: the details pane shows where its line starts to differ.
    void ScrollDetailsToDifference();
    void UpdateHorzScrollRange();
    void LayoutStatusBars();
    void FilePanelResize(int32_t side);
    // The right pane goes altogether rather than below the splitter's minimum.
    void Splitter1CanResize();
    void UpdateThumbnailRange();
    void SetOverviewWidth(int width);
    int VScrollWidth() const;
    void UpdateOverview();
    void UpdateCaption();
    void PanesResize();
    void LayoutHeaders();
    void SaveState();
    void RestorePlacement();
    void SetHeaderText(int32_t side);
    void UpdateWebButtons();
    bool SideHasContent(int32_t side) const;
    int32_t LineNumberOf(int32_t row, int32_t side);
    // A row side's segments with the paint arguments that follow from the row alone.
    struct TRowSidePaint {
        TSegmentedLine Line;
        TPaintRowArgs Args;
        TRowSidePaint() { Args.Line = &Line; }
        TRowSidePaint(const TRowSidePaint&) = delete;
        TRowSidePaint& operator=(const TRowSidePaint&) = delete;
    };
    void ReadRowSide(int32_t side, int32_t row, TRowSidePaint& out);
    void DrawRow(TRowList& list, QPainter& painter, int32_t item, const QRect& rect);
    void PaintDetails(QPainter& painter);
    void ListCurrentChanged(TRowList& list);
    void ListTopChanged(TRowList& list);
    bool ListKeyDown(TRowList& list, QKeyEvent* event);
    // The shared horizontal position, the scroll bar's range stretched when
    // a line reaches further than it yet.
    void SetHorzPosition(int32_t position);
    bool CanEditSide(int32_t side);
    bool CanSaveInPlace(int32_t side) const;
    // The question before a read-only or system file is replaced by a save;
    // false when the user keeps the file.
    bool ConfirmOverwrite(const std::string& target, uint32_t attributes);
    // Writes the side through the storage its target lies in; after a failure
    // the user may pick a local file instead. False when the text reached no file.
    bool SaveSideThroughEntries(int32_t side);
    // The side shows the file its text was saved to.
    void AdoptSavedTarget(int32_t side);
    void BuildMenus();
    QAction* AddCommand(QMenu* menu, const std::string& name, const QString& caption, const QKeySequence& keys,
                        std::function<void()> run);
    QAction* AddToggle(QMenu* menu, const std::string& name, const QString& caption, bool checked,
                       std::function<void(bool)> run);
    void PostNextWindow(intptr_t previous);
    void BuildToolbars();
    void AddApplicationKeys();
    void BuildToolbarsMenu();
    QToolBar* AddToolbar(const char* name, const QString& title);
    QAction* AddMirrorButton(QToolBar* bar, QAction* command, const char* name, const QString& caption,
                             const QString& hint, bool hidden = false);
    void ShowFilterButtons();
    void SyncFilterChecks();
    void UpdateToolbarStates();
    void LoadToolbarLayout();
    void SaveToolbarLayout();
    // The interface style the first-run wizard chose, applied to the first window once.
    void ApplyFirstRunStyle();
    struct THeaderState {
        std::string Title;
        bool Focused = false;
    };
    std::array<THeaderState, 2> headers_;
    std::array<QToolButton*, 2> goButtons_{};
    std::array<QToolButton*, 2> openButtons_{};
    std::array<QToolButton*, 2> saveButtons_{};
    void BuildHeaderControls();
    void HeaderEnter(int32_t side);
    // The focus went from the header to another control of the window.
    void HeaderExit(int32_t side);
    void HeaderChange(int32_t side);
    // The text-box menu at the pointer; for a header (side 1 or 2) after its
    // enter steps, for the line editor (side 0) as it is.
    void EditContextPopup(int32_t side, QPoint at);
    // While a line is edited: the Edit menu's commands on text take the
    // text-box menu's states.
    void UpdateTextBoxCommands();
    // A list took the focus from the headers.
    void HeadersLeft();
    // For a new pair: the list that gets the keys, and both headers' titles,
    // focus and recent names.
    void LoadHeaderState();
    void UpdateHeaderButtons();
    // The focused side's header in the selection colour, the other in the window's.
    void ShowFocusedHeader();
    // The lists' pop-up of editing commands.
    QMenu* functionsPopup_ = nullptr;
    void BuildFunctionsPopup();
    // "Revert" shows while a selected line of the focused side is edited.
    void ShowRevertItem();
    int32_t OpenWithLineNumber(int32_t side);
    void PostNextDifferentFile(bool next);
    void AddNavigationCommands(QMenu* search);
    // Scrolls sideways until the match just found shows.
    void ScrollToMatch();
    void ScrollToShowText(int32_t side, int32_t x, int32_t width);
    int AskSaveFiles(TSaveSender sender, int32_t edited, int32_t& chosen);
    int AskSaveAs(int32_t side);
    void SendPairMessage(int32_t message);
    // Source control: the connection use of a side's new entry, the status
    // of both sides, the File menu's items and the guard before an edit.
    void SccEntryChanged(int32_t side, TEntry* entry);
    void RefreshSccStatus();
    void BuildSccMenu();
    void UpdateSccControls();
    bool SccAllowsEdit(int32_t side);
    std::string SccStatusText(int32_t side, const std::string& text) const;
    void SccFileChanged(int32_t side);
    bool DropMissingFiles();
    // The side's local file is no longer on the disk.
    bool FileMissing(int32_t side);
    // Web views: shown after the click's event ends, closed on every load,
    // moved with their files by Swap Sides.
    void ShowWebPage(int32_t side);
    void CloseWebView(int32_t side);
    void CloseWebViews();
    void MoveWebViews();
    // The side's list, or its web view while shown, takes the keyboard focus.
    void FocusSideView(int32_t side);
    // After a command changed rows: counts, pictures, status and commands.
    void EditDone();
    void RealignDone(bool ok);

    IViewerOwner* owner_;
    // The shortcuts and toolbar items as built, under any customisation.
    TMenuCustomization menuDefaults_;
    // The context count as of the last apply of the options.
    int32_t appliedContextLines_ = Preferences.ContextLines;
    std::unique_ptr<TFileComparison> comparison_;
    std::shared_ptr<const TRules> rules_;
    std::array<TSide, 2> sides_;
    TDisplayRows rows_;
    TViewerState state_;
    TViewPosition savedPosition_;
    TViewerPaintStyle style_;
    QFont font_;
    int32_t rowHeight_ = 16;
    int32_t lineNumberWidth_ = 0;
    int32_t gutterWidth_ = GutterMargin;
    int32_t widestText_ = 0;
    int32_t smallStep_ = 8;    // the horizontal small step: the fonts' average character width
    int32_t maxCharWidth_ = 8; // the fonts' widest character
    int32_t detailsRow_ = -1;  // the row the details pane shows
    int32_t horzOffset_ = 0;
    int32_t focusedSide_ = 1;
    bool loaded_ = false;
    // The side's conversion-error question was answered for this load.
    bool conversionAsked_[2] = {false, false};
    bool comparing_ = false;
    bool checkPending_ = false;
    bool checkRunning_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool destroying_ = false;
    bool syncingLists_ = false;
    QElapsedTimer startTime_;
    QTimer* syncTimer_ = nullptr;
    TPanesSplitter* panes_ = nullptr;
    QWidget* overviewPanel_ = nullptr;
    TOverviewStrip* overview_ = nullptr;
    TDetailsPane* details_ = nullptr;
    QScrollBar* horzScroll_ = nullptr;
    QLabel* resultPicture_ = nullptr;
    QLabel* resultLabel_ = nullptr;
    QLabel* loadTimeLabel_ = nullptr;
    QLabel* lineStatusLabel_ = nullptr;
    int32_t busyFrame_ = 0;
    uint32_t run_ = 0; // counts the comparisons started
    QLineEdit* lineEditor_ = nullptr;
    QLabel* caretHexLabel_ = nullptr;
    QTimer* lineEditTimer_ = nullptr;
    // The caret's column and character in the status bar.
    void LineEditTimer();
    // Alt+Left / Alt+Right: the left pane a step smaller or larger.
    void StepSplitter(bool larger);
    int32_t editingSide_ = 0;
    QPointer<QLineEdit> editTarget_;
    TTextBoxMenu* textBoxMenu_ = nullptr;
    int32_t editedItem_ = -1;
    bool detailsShownForEdit_ = false;
    int32_t alignAnchorSide_ = 0;
    int32_t alignAnchorItem_ = -1;
    TTextSearch search_{*comparison_, rows_};
    bool searching_ = false;
    // The search's own moves and edits keep the match it shows.
    bool keepHighlight_ = false;
    // The delayed "Searching" dialog; a Replace All keeps it from step to step.
    std::unique_ptr<TProgress> findProgress_;
    // One search, or one step of a Replace All.
    void FindStep(bool forward);
    // The next step of a Replace All posted to the window itself (wParam 1 backward).
    void PostFindStep(bool forward);
    void MsgFindStep(uintptr_t wParam);
    // Ends a Replace All: a step still posted does nothing.
    void StopReplaceAll();
    // A Replace All between its steps: where it goes on, its undo generation,
    // and what it saw when it posted the step (anything else makes the step stale).
    bool replaceContinuing_ = false;
    int32_t replaceItem_ = -1;
    int32_t replaceGeneration_ = -1;
    int32_t replaceFirst_ = -1; // the first match: a wrapped run stops before it
    bool replaceWrapped_ = false;
    uint32_t replaceStep_ = 0;
    struct {
        uint32_t Rows = 0;
        int32_t UndoPosition = -1;
        int32_t UndoCount = 0;
        TSearchData Search;
    } replaceSeen_;
    int32_t bookmark_ = -1;
    // The in-line difference shown on one side of the current item.
    struct TInlineHighlight {
        int32_t Item = -1;
        int32_t Side = 0;
        int32_t Start = -1; // displayed characters
        int32_t Length = 0;
    } inline_;
    bool saving_ = false;
    std::array<std::string, 2> saveNames_;
    std::map<std::string, QAction*> actions_;
    QMenu* pickRulesMenu_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QMenu* openWithMenu_ = nullptr;
    std::vector<QAction*> windowItems_;
};

// A window reporting to owner, opened on the pair unless both names are empty.
TFileViewerForm* CreateFileViewer(const std::string& leftName, const std::string& rightName, IViewerOwner* owner);

// The window handle the viewer manager and the owner know the window by.
inline TViewerWindow ViewerWindowOf(TFileViewerForm* form) {
    return static_cast<QWidget*>(form);
}
