// The text comparison window's menus, the state of every command, and the
// window commands no other part owns: swapping the sides, the rules menu,
// comparison information and the Window menu.
#include "frmFileViewer.h"

#include "dlgCommon.h"
#include "dlgSettingsTransfer.h"
#include "entEntries.h"
#include "entLinks.h"
#include "entLocal.h"
#include "fvRowWidgets.h"
#include "ruleManager.h"
#include "viewManager.h"
#include "zvCmdLine.h"
#include "zvProcess.h"
#include "zvShared.h"
#include "zvWindowHelpers.h"
#include "zvPrefs.h"
#include "zvUtils.h"
#include "zvLayouts.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>

namespace {

// The Window menu lists this many windows; the rest are behind "More Windows...".
constexpr int ListedWindows = 9;
// Menu items whose shortcuts the user may change.
constexpr int CustomizableItemTag = 2;

// A menu caption reads a single ampersand as the mark of its access key, so names the user chose
// pass through here before they become captions.
QString Escaped(const std::string& text) {
    return QString::fromStdString(EscapeAmpersands(text));
}

} // namespace

// Looks up without adding, so an unknown name gives null and leaves the map as it was. Many
// callers use the result unchecked, which makes the names given in BuildMenus part of a contract:
// renaming a command there means renaming it in UpdateControls and AddApplicationKeys too.
QAction* TFileViewerForm::Action(const std::string& name) const {
    const auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

// Creates a menu item and registers it under its name, which serves both as the object name and as
// the key for Action(). The window is the context of the connection, so the callback cannot run
// once the window is gone. Empty keys leave the item without a shortcut.
QAction* TFileViewerForm::AddCommand(QMenu* menu, const std::string& name, const QString& caption,
                                     const QKeySequence& keys, std::function<void()> run) {
    auto* action = menu->addAction(caption);
    action->setObjectName(QString::fromStdString(name));
    action->setProperty(kTagProperty, CustomizableItemTag);
    if (!keys.isEmpty()) action->setShortcut(keys);
    // Any command ends a Replace All between its steps.
    connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
        StopReplaceAll();
        run();
    });
    // A second command of the same name would take this place in the map, and Action() would no
    // longer find the first.
    actions_[name] = action;
    return action;
}

// Like AddCommand, but the item keeps a check mark and the callback gets its new state. A toggle
// does not stop a Replace All.
QAction* TFileViewerForm::AddToggle(QMenu* menu, const std::string& name, const QString& caption, bool checked,
                                    std::function<void(bool)> run) {
    auto* action = menu->addAction(caption);
    action->setObjectName(QString::fromStdString(name));
    action->setProperty(kTagProperty, CustomizableItemTag);
    action->setCheckable(true);
    action->setChecked(checked);
    // Listens to triggered, not toggled: setting the check mark from code emits no triggered, so
    // bringing the marks in line with the state cannot run the command again.
    connect(action, &QAction::triggered, this, [run = std::move(run)](bool on) { run(on); });
    actions_[name] = action;
    return action;
}

// Builds the menu bar and fills actions_, on which UpdateControls, AddApplicationKeys and the
// submenu builders depend. The check marks are read from state_ here, so the view state must be
// loaded first. Callbacks read focusedSide_ and comparison_ when they run, not now, and so follow
// later changes.
void TFileViewerForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenuBar");
    bar->setWindowTitle("Main Menu");

    QMenu* file = bar->addMenu("&File");
    AddCommand(file, "Open", "&Open...", {}, [this] { OpenClick(focusedSide_); });
    AddCommand(file, "OpenClipboard", "Open &Clipboard", {}, [this] { OpenClipboardClick(); });
    openWithMenu_ = file->addMenu("Open With");
    openWithMenu_->setObjectName("OpenWith");
    // The submenu's own action is registered like a command, so that UpdateControls can hide or
    // disable the whole submenu by name.
    actions_["OpenWith"] = openWithMenu_->menuAction();
    AddCommand(openWithMenu_, "AssociatedApp", "Associated Application", {}, [this] { AssociatedAppClick(); });
    // The applications the user set up follow; the mark stays when they are rebuilt.
    QAction* applicationsMark = openWithMenu_->addSeparator();
    // BuildOpenWithChoices recognises the mark by this object name and spares it when it removes
    // the old choices.
    applicationsMark->setObjectName("OpenWithMark");
    applicationsMark->setVisible(false);
    connect(openWithMenu_, &QMenu::aboutToShow, this, [this] { BuildOpenWithChoices(); });
    AddCommand(file, "Save", "&Save", QKeySequence(Qt::CTRL | Qt::Key_S), [this] { SaveClick(); });
    AddCommand(file, "SaveAs", "Save &As...", {}, [this] { SaveAsClick(); });
    AddCommand(file, "Reload", "&Reload Files", QKeySequence(Qt::Key_F5), [this] { ReloadFiles(true); });
    AddCommand(file, "Swap", "S&wap Sides", {}, [this] { SwapClick(); });
    file->addSeparator();
    AddCommand(file, "Report", "File Differences Report...", {}, [this] { FileDifferencesReportClick(); });
    AddCommand(file, "ComparisonInfo", "Comparison &Info", QKeySequence(Qt::CTRL | Qt::Key_I),
               [this] { ShowComparisonInfo(this, *comparison_); });
    file->addSeparator();
    // The close is queued, so it starts from the event loop after the action's signal has
    // returned, not in the middle of the window's own command.
    AddCommand(file, "Exit", "E&xit", QKeySequence(Qt::Key_Escape),
               [this] { QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection); });

    QMenu* edit = bar->addMenu("&Edit");
    AddCommand(edit, "Undo", "&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { UndoClick(false); });
    AddCommand(edit, "Redo", "&Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { UndoClick(true); });
    edit->addSeparator();
    AddCommand(edit, "AlignManually", "Align &Manually", {}, [this] { LinkClick(); });
    AddCommand(edit, "Isolate", "Isolate", {}, [this] { IsolateClick(); });
    // The argument is the side the lines come from: 1 copies from left to right, 2 from right to
    // left. Copy to Other Side therefore passes the focused side.
    AddCommand(edit, "CopyToRight", "Copy to Right", QKeySequence(Qt::CTRL | Qt::Key_R), [this] { CopyLinesClick(1); });
    AddCommand(edit, "CopyToLeft", "Copy to Left", QKeySequence(Qt::CTRL | Qt::Key_L), [this] { CopyLinesClick(2); });
    AddCommand(edit, "CopyToOtherSide", "Copy to Other Side", {}, [this] { CopyLinesClick(focusedSide_); });
    AddCommand(edit, "EditLine", "&Edit Line", QKeySequence(Qt::Key_F2), [this] { EditClick(); });
    AddCommand(edit, "Insert", "Insert Blank Line", {}, [this] { InsertClick(); });
    AddCommand(edit, "IncreaseIndent", "Increase Indent", {}, [this] { IndentClick(true); });
    AddCommand(edit, "DecreaseIndent", "Decrease Indent", {}, [this] { IndentClick(false); });
    // Shown while a selected line is edited.
    AddCommand(edit, "Revert", "Revert", {}, [this] { RevertClick(); })->setVisible(false);
    AddCommand(edit, "CompareToClipboard", "Compare to Clipboard", {}, [this] { CompareToClipboardClick(); });
    edit->addSeparator();
    AddCommand(edit, "Cut", "Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X), [this] { DeleteClick(true); });
    AddCommand(edit, "Copy", "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C), [this] { CopyToClipboardClick(); });
    AddCommand(edit, "CopyBothToClipboard", "Copy Both Sides to Clipboard", {}, [this] { CopyBothToClipboard1Click(); });
    AddCommand(edit, "Paste", "&Paste", QKeySequence(Qt::CTRL | Qt::Key_V), [this] { PasteClick(); });
    AddCommand(edit, "Delete", "&Delete", {}, [this] { DeleteClick(false); });
    edit->addSeparator();
    AddCommand(edit, "SelectAll", "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A), [this] { SelectAllClick(); });
    AddCommand(edit, "SelectEntireDifference", "Select Entire Difference", {},
               [this] { SelectDifferenceClick(); });
    // Through their shortcuts only, which the lists handle themselves.
    Action("CopyToRight")->setVisible(false);
    Action("CopyToLeft")->setVisible(false);
    // For toolbars and the user's own shortcuts.
    Action("SelectEntireDifference")->setVisible(false);

    QMenu* search = bar->addMenu("&Search");
    AddCommand(search, "NextDifference", "&Next Difference", QKeySequence(Qt::CTRL | Qt::Key_N),
               [this] { DifferenceClick(true); });
    AddCommand(search, "PrevDifference", "&Previous Difference", QKeySequence(Qt::CTRL | Qt::Key_P),
               [this] { DifferenceClick(false); });
    AddCommand(search, "GoToLine", "&Go To Line...", QKeySequence(Qt::CTRL | Qt::Key_G), [this] { GoToLineClick(); });
    AddCommand(search, "NextDifferentFile", "Go To Next Different File", QKeySequence(Qt::CTRL | Qt::Key_M),
               [this] { PostNextDifferentFile(true); });
    AddCommand(search, "PrevDifferentFile", "Go To Previous Different File", {},
               [this] { PostNextDifferentFile(false); });
    AddNavigationCommands(search);
    search->addSeparator();
    AddCommand(search, "Find", "&Find...", QKeySequence(Qt::CTRL | Qt::Key_F), [this] { FindClick(false); });
    AddCommand(search, "Replace", "&Replace...", QKeySequence(Qt::CTRL | Qt::Key_H), [this] { FindClick(true); });
    AddCommand(search, "FindNext", "Find Next", QKeySequence(Qt::Key_F3), [this] { FindAgainClick(false); });
    AddCommand(search, "FindPrevious", "Find Previous", QKeySequence(Qt::SHIFT | Qt::Key_F3),
               [this] { FindAgainClick(true); });
    const bool fileCompare = RunMode == rmFileCompare;
    // A files-only run has no listing to walk: no item, and no shortcut either.
    for (const char* name : {"NextDifferentFile", "PrevDifferentFile"}) {
        Action(name)->setVisible(!fileCompare);
        Action(name)->setEnabled(!fileCompare);
    }

    QMenu* view = bar->addMenu("&View");
    // An action group is exclusive by default, so picking one preset takes the mark from the one
    // before.
    auto* presets = new QActionGroup(this);
    const std::pair<const char*, TDisplayPreset> presetItems[] = {{"Show All", dpShowAll},
                                                                  {"Just Differences", dpJustDifferences},
                                                                  {"Differences with Context", dpDiffsWithContext},
                                                                  {"Just Matching", dpJustMatching}};
    for (const auto& [caption, preset] : presetItems) {
        // The caption doubles as the command's name, so this action is found as "Show All", not by
        // a shorter key. The capture is written as preset = preset because C++17 does not let a
        // lambda capture a structured binding directly.
        QAction* a = AddToggle(view, caption, caption, state_.Preset == preset,
                               [this, preset = preset](bool) { ApplyPreset(preset); });
        presets->addAction(a);
    }
    view->addSeparator();
    AddToggle(view, "IgnoreUnimportant", "Ignore Unimportant Differences", state_.IgnoreUnimportant,
              [this](bool on) { SetIgnoreUnimportant(on); });
    view->addSeparator();
    auto* layouts = new QActionGroup(this);
    // Both layout items take their mark from the same flag, one of them negated, so exactly one
    // starts checked. Their callbacks ignore the check state, since the item picked already tells
    // the layout.
    layouts->addAction(AddToggle(view, "SideBySide", "&Side-by-side Layout", !state_.OverUnder,
                                 [this](bool) { SetOverUnder(false); }));
    layouts->addAction(AddToggle(view, "OverUnder", "&Over-under Layout", state_.OverUnder,
                                 [this](bool) { SetOverUnder(true); }));
    AddToggle(view, "ShowWhitespace", "Show &Whitespace", state_.ShowWhitespace,
              [this](bool on) { SetShowWhitespace(on); });
    AddToggle(view, "ShowLineNumbers", "Show &Line Numbers", state_.ShowLineNumbers,
              [this](bool on) { SetShowLineNumbers(on); });
    AddToggle(view, "Thumbnail", "&Thumbnail View", state_.Thumbnail, [this](bool on) { SetThumbnail(on); });
    view->addSeparator();
    AddToggle(view, "LineDetails", "Line &Details", state_.LineDetails, [this](bool on) { SetLineDetails(on); });
    AddToggle(view, "Ruler", "&Ruler", state_.Ruler, [this](bool on) { SetRuler(on); });

    QMenu* tools = bar->addMenu("&Tools");
    pickRulesMenu_ = tools->addMenu("&Pick Rules");
    pickRulesMenu_->setObjectName("PickRules");
    connect(pickRulesMenu_, &QMenu::aboutToShow, this, [this] { BuildPickRulesMenu(); });
    // Owned by the window: the menu is emptied each time it opens.
    AddCommand(pickRulesMenu_, "NewRules", "New Rules...", {}, [this] { NewRulesClick(); })->setParent(this);
    AddCommand(tools, "EditRules", "Edit Current &Rules...", {}, [this] { EditRulesClick(); });
    AddCommand(tools, "Options", "&Options...", {}, [this] { OptionsClick(); });
    tools->addSeparator();
    AddCommand(tools, "ExportSettings", "&Export Settings...", {}, [this] { ExecuteExportDialog(this); });
    AddCommand(tools, "ImportSettings", "&Import Settings...", {}, [this] { ImportClick(); });

    windowMenu_ = bar->addMenu("&Window");
    windowMenu_->setObjectName("WindowMenu");
    windowMenu_->addSeparator()->setVisible(false);
    const std::pair<const char*, int32_t> tiles[] = {
        {"Tile Viewers &Horizontally", 1}, {"Tile Viewers &Vertically", 2}, {"&Cascade Viewers", 3}};
    // The mode goes into the name as well: mode 1 is registered as "Tile1", mode 3 as "Tile3".
    for (const auto& [caption, mode] : tiles)
        AddCommand(windowMenu_, "Tile" + std::to_string(mode), caption, {},
                   [this, mode = mode] { TileViewerWindows(ViewerWindowOf(this), mode); });
    AddCommand(windowMenu_, "NextWindow", "&Next Window", QKeySequence(Qt::CTRL | Qt::Key_Tab),
               [this] { PostNextWindow(0); });
    AddCommand(windowMenu_, "PrevWindow", "&Previous Window", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
               [this] { PostNextWindow(1); });
    windowMenu_->addSeparator();
    AddCommand(windowMenu_, "MoreWindows", "&More Windows...", {}, [this] {
        // Without an owner there is no list of windows to show. Picking this very window, or
        // closing the dialog without a choice, changes nothing.
        if (!owner_) return;
        TWindowListDlg dialog(owner_, ViewerWindowOf(this), this);
        if (dialog.exec() == QDialog::Accepted && dialog.Result() && dialog.Result() != ViewerWindowOf(this))
            BringViewerToFront(dialog.Result());
    });
    // Disabling and hiding the menu's own action also takes the shortcuts of its items out of use,
    // Ctrl+Tab among them.
    windowMenu_->menuAction()->setVisible(!fileCompare);
    windowMenu_->menuAction()->setEnabled(!fileCompare);
    connect(windowMenu_, &QMenu::aboutToShow, this, [this] { FillWindowMenu(); });

    QMenu* help = bar->addMenu("&Help");
    help->setObjectName("HelpMenu");
    AddCommand(help, "Contents", "Contents and Index", QKeySequence(Qt::Key_F1), [this] { ContentsClick(); });
    help->addSeparator();
    AddCommand(help, "Support", "&Support", {}, [this] {
        TSupportDlg dialog(this);
        dialog.exec();
    });
    help->addSeparator();
    AddCommand(help, "About", "&About Zorvane", {}, [this] { AboutClick(); });

    BuildSccMenu();
    // The applications' own shortcuts work before the submenu is first opened.
    BuildOpenWithChoices();
    // Opening a menu is no move or edit, so the states are refreshed without ending the match or
    // the in-line difference on show. The Window menu has its own filling step.
    for (QMenu* menu : {file, edit, search, view, tools})
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateControlsKeepingHighlight(); });
}

// The actions and the Cancel button are looked up at the time of the call, so the menus and the
// toolbar must have been built before.
void TFileViewerForm::AddApplicationKeys() {
    BindApplicationKeys(this, {{Qt::Key_Back, Action("PrevDifference")},
                               {Qt::Key_Forward, Action("NextDifference")},
                               {Qt::Key_Refresh, Action("Reload")},
                               {Qt::Key_Stop, ToolbarButton("CancelBtn")},
                               {Qt::Key_Search, Action("Find")},
                               {Qt::Key_Find, Action("Find")},
                               {Qt::Key_Help, Action("Contents")},
                               {Qt::Key_Undo, Action("Undo")},
                               {Qt::Key_Redo, Action("Redo")},
                               {Qt::Key_Copy, Action("Copy")},
                               {Qt::Key_Cut, Action("Cut")},
                               {Qt::Key_Paste, Action("Paste")}});
}

// Derives what each command may do from the focused side, the selection, the progress of the
// comparison and the command-line switches. It is more than a refresh: unless a flag forbids it,
// the last step also ends the match and the in-line difference on show. Callers that must keep
// those go through UpdateControlsKeepingHighlight.
void TFileViewerForm::UpdateControls() {
    // Before BuildMenus has run, Action() returns null for every name and the lines below would
    // use it. A window being destroyed is left alone as well.
    if (actions_.empty() || destroying_) return;
    // Sides are numbered 1 and 2, so 3 - s is the other one: 3 - 1 = 2 and 3 - 2 = 1.
    const int32_t s = focusedSide_;
    const bool sWritable = !Side(s).EffectiveReadOnly;
    const bool otherWritable = !Side(3 - s).EffectiveReadOnly;
    const bool selection = Side(s).List->HasSelection();
    const bool noEdit = NoEditArgument || RestrictedViewerArgument;
    // The name is not checked, so it must be one that BuildMenus or a method it calls has
    // registered.
    const auto set = [this](const char* name, bool enabled) { Action(name)->setEnabled(enabled); };

    Action("SaveAs")->setVisible(!RestrictedViewerArgument);
    set("SaveAs", !RestrictedViewerArgument);
    set("Undo", comparison_->CanUndo());
    set("Redo", comparison_->CanRedo());
    Action("Undo")->setText(QString::fromStdString(comparison_->GetUndoCaption()));
    Action("Redo")->setText(QString::fromStdString(comparison_->GetRedoCaption()));
    set("AlignManually", selection);
    // The caption turns to Cancel Align only on the very line that holds the anchor. With the
    // anchor on side 1, item 12, it shows while the left list is focused with item 12 current;
    // moving to item 13 or to the right list brings Align Manually back.
    Action("AlignManually")
        ->setText(selection && alignAnchorSide_ == s && Side(s).List->CurrentItem() == alignAnchorItem_
                      ? QStringLiteral("Cancel Align")
                      : QStringLiteral("Align &Manually"));
    set("CopyToOtherSide", selection && otherWritable);
    set("CopyToRight", !Side(2).EffectiveReadOnly);
    set("CopyToLeft", !Side(1).EffectiveReadOnly);
    // These change the focused side, so they need both a selection and a side that can be written.
    // Paste does without the selection.
    for (const char* name : {"Delete", "EditLine", "Insert", "IncreaseIndent", "DecreaseIndent", "Cut"})
        set(name, selection && sWritable);
    set("Copy", selection);
    set("CopyBothToClipboard", selection);
    // editingSide_ is 0 while no line is being edited; during an edit the item is out of the menu.
    Action("CopyBothToClipboard")->setVisible(editingSide_ == 0);
    set("Paste", sWritable);
    set("SelectAll", true);
    set("Revert", true);
    UpdateTextBoxCommands();
    // The caption needs just one or more, so the count stops at two. With items 3, 7 and 500
    // selected the loop ends after item 7, which spares long files a full walk.
    int32_t selected = 0;
    for (int32_t i = 0; i < Side(s).List->Count() && selected < 2; ++i)
        if (Side(s).List->IsSelected(i)) ++selected;
    Action("Insert")->setText(selected < 2 ? QStringLiteral("Insert Blank Line") : QStringLiteral("Insert Blank Lines"));
    // Edits of a side without a file, or of a stand-in, may be saved before the comparison ends.
    const auto savable = [this](int32_t side) {
        const TEntry* at = Side(side).Entry;
        const bool placeholder = at && at->Parent && dynamic_cast<const TNilContainer*>(at->Parent);
        // For a real file edits alone are not enough: until loaded_ is set, Save stays off even
        // though HasEdits says yes.
        return comparison_->HasEdits(side) && (!at || placeholder || loaded_);
    };
    set("Save", savable(s));
    // Each button follows its own side, while the Save command above follows the focused one. With
    // edits on the right alone and the focus on the left, the right button is enabled and the
    // command is not.
    for (int32_t side = 1; side <= 2; ++side)
        if (QToolButton* button = SaveButton(side)) {
            button->setEnabled(savable(side));
            button->setVisible(!noEdit);
        }
    const TEntry* entry = Side(s).Entry;
    // A cancelled comparison counts as settled too, so its sides can still be swapped. The report
    // asks in addition that no comparing is going on.
    const bool settled = loaded_ || comparison_->IsCancelled();
    set("Swap", settled);
    set("ComparisonInfo", settled);
    set("Report", settled && !comparing_);

    // Another program needs a path it can open, so a side without a file, or with one that is not
    // on a local disk, has no Open With at all: the items are hidden, not just disabled.
    const bool openWith = !RestrictedViewerArgument && entry && IsLocalDiskEntry(const_cast<TEntry*>(entry));
    for (const char* name : {"OpenWith", "AssociatedApp"}) {
        Action(name)->setVisible(openWith);
        set(name, openWith);
    }

    // Visibility is kept apart from the enabled states set above. Save As is not in this list, as
    // it depends on the restricted viewer switch alone.
    for (const char* name : {"Save", "Undo", "Redo", "CopyToOtherSide", "EditLine", "Insert", "IncreaseIndent",
                             "DecreaseIndent", "Cut", "Delete", "Paste", "Replace"})
        Action(name)->setVisible(!noEdit);
    UpdateSccControls();
    UpdateToolbarStates();
    // A move, an edit or a new setting ends the match and the in-line
    // difference shown; a Replace All under way keeps its place.
    if (!keepHighlight_ && !replaceContinuing_) {
        // The items are noted before the search and the in-line difference are cleared, since
        // their positions are lost afterwards. A negative number stands for nothing shown, and the
        // loop below passes over it. An item is a row across both lists, hence the repaint on both
        // sides.
        const int32_t items[2] = {search_.ShowsMatch() ? search_.FoundItem() : -1, inline_.Item};
        search_.Clear();
        inline_ = {};
        for (int32_t item : items)
            if (item >= 0)
                for (int32_t s = 1; s <= 2; ++s)
                    Side(s).List->RepaintItem(item);
    }
}

// Puts back the earlier value instead of false, so a call made while the flag is already set does
// not end the outer caller's protection.
void TFileViewerForm::UpdateControlsKeepingHighlight() {
    const bool kept = keepHighlight_;
    keepHighlight_ = true;
    UpdateControls();
    keepHighlight_ = kept;
}

// ---- Rules

void TFileViewerForm::BuildPickRulesMenu() {
    // Clearing deletes the items the menu owns. New Rules belongs to the window, survives this and
    // is added again at the end.
    pickRulesMenu_->clear();
    auto* group = new QActionGroup(pickRulesMenu_);
    TRulesManager& manager = GlobalRulesManager();
    for (int32_t i = 0; i < manager.GetCount(); ++i) {
        // The shared pointer goes into the item's callback, so the rules stay alive for a later
        // click even if the manager lets go of them in the meantime.
        std::shared_ptr<const TRules> rules = manager.GetItem(i);
        // Rules of other kinds of comparison give a null cast and are left out.
        if (!dynamic_cast<const TTextRules*>(rules.get())) continue;
        QAction* item = pickRulesMenu_->addAction(Escaped(rules->GetName()));
        item->setCheckable(true);
        // The current rules are matched by name, not by pointer, so a different object of the same
        // name still gets the mark. With no rules set, nothing is checked.
        item->setChecked(rules_ && rules_->GetName() == rules->GetName());
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, rules] { ChangeRulesClick(rules); });
    }
    pickRulesMenu_->addSeparator();
    pickRulesMenu_->addAction(Action("NewRules"));
}

void TFileViewerForm::ChangeRulesClick(std::shared_ptr<const TRules> rules) {
    // The references keep both entries alive while CloseFiles lets go of the sides; without them
    // the pointers given to LoadEntries could be dead. If CloseFiles returns false, the files stay
    // open under the old rules.
    TEntryRef left(Side(1).Entry), right(Side(2).Entry);
    if (!CloseFiles()) return;
    LoadEntries(left.get(), right.get(), false, std::move(rules));
}

// ---- Swapping the sides

void TFileViewerForm::SwapClick() {
    // An edit belongs to one row of one side, so it ends before the sides change places. This
    // happens even when the next check refuses the swap.
    EndLineEdit(true);
    // The same condition enables the Swap command; it is repeated for calls that do not come
    // through the menu.
    if (!loaded_ && !comparison_->IsCancelled()) return;
    TSide& left = Side(1);
    TSide& right = Side(2);
    // What the headers show, typed text included, goes with the files.
    QComboBox* typedIn = left.Header->hasFocus() ? left.Header : right.Header->hasFocus() ? right.Header : nullptr;
    // Changing a header's text makes HeaderChange run in the middle of the swap if that header
    // counts as focused, when text and path may not match yet. The Go buttons are therefore worked
    // out again at the end.
    const QString leftText = left.Header->currentText();
    left.Header->setEditText(right.Header->currentText());
    right.Header->setEditText(leftText);
    // What belongs to the file changes places, field by field, while the widgets stay where they
    // are. A new field of TSide that describes the file has to be added here, or it stays behind
    // with the wrong side.
    std::swap(left.Entry, right.Entry);
    std::swap(left.LoadedTime, right.LoadedTime);
    std::swap(left.LoadedSize, right.LoadedSize);
    std::swap(left.PathText, right.PathText);
    std::swap(left.RequestedName, right.RequestedName);
    std::swap(left.RequestedReadOnly, right.RequestedReadOnly);
    std::swap(left.EffectiveReadOnly, right.EffectiveReadOnly);
    // The title and the focused mark move with the typed text, which is why the keyboard focus has
    // to follow further down.
    std::swap(headers_[0], headers_[1]);
    std::swap(left.Scc, right.Scc);
    // Zero means no anchor and must stay zero; otherwise 1 becomes 2 and 2 becomes 1. The anchor's
    // item number needs no change, because the mirrored rows keep their order.
    if (alignAnchorSide_) alignAnchorSide_ = 3 - alignAnchorSide_;
    comparison_->SwapSides();
    const int32_t from = focusedSide_;
    TRowList* source = Side(from).List;
    TRowList* target = Side(3 - from).List;
    const bool hadFocus = source->hasFocus();
    // Both lists number their items alike, so the selection is carried over index by index to the
    // side where the file now is.
    target->ClearSelection();
    for (int32_t i = 0; i < source->Count(); ++i)
        if (source->IsSelected(i)) target->SetSelected(i, true);
    // The focused side follows its file, so commands go on working on the same file as before. The
    // keyboard focus moves only if the list really had it.
    SetFocusedSide(3 - from);
    if (hadFocus) target->setFocus(Qt::OtherFocusReason);
    // The text being typed is now in the other header, so the keys go there. This comes after the
    // list's turn and has the last word.
    if (typedIn) (typedIn == left.Header ? right.Header : left.Header)->setFocus(Qt::OtherFocusReason);
    for (int32_t s = 1; s <= 2; ++s) {
        QPalette pal = Side(s).Header->palette();
        // A side without a file shows its header text in red. The colour depends on the entry, so
        // it is set again now that the entries have moved.
        pal.setColor(QPalette::Text, Side(s).Entry ? QApplication::palette().color(QPalette::Text) : Qt::red);
        Side(s).Header->setPalette(pal);
    }
    PanesResize();
    LayoutHeaders();
    UpdateWebButtons();
    MoveWebViews();
    // A filter that shows only one side's orphans follows them to the other
    // side. The mirrored rows are the items shown already: no rebuild, so the
    // selection, bookmark and alignment anchor stay.
    const TRowKinds orphans = state_.Filter.Kinds & (rkLeftOnly | rkRightOnly);
    if (orphans == rkLeftOnly || orphans == rkRightOnly) {
        // Exactly one of the two bits is set here, so the exclusive or clears it and sets the
        // other. With both or neither set the filter treats the sides alike, and the condition
        // above leaves it as it is.
        state_.Filter.Kinds ^= rkLeftOnly | rkRightOnly;
        // rows_ holds its own copy of the filter; if it kept the old one, its next rebuild would
        // hide the orphans shown now.
        rows_.Filter = state_.Filter;
        SyncFilterChecks();
    }
    EditDone();
    UpdateHeaderButtons();
    UpdateControls();
}

// ---- Windows

void TFileViewerForm::PostNextWindow(intptr_t previous) {
    if (!owner_) return;
    // The owner and the handle are copied so that the delayed call does not touch this window,
    // which may have closed by then.
    IViewerOwner* owner = owner_;
    const auto handle = reinterpret_cast<uintptr_t>(ViewerWindowOf(this));
    // qApp as the context lets the call run even if this window is destroyed first. The handle
    // travels as a plain number, and previous is 0 for the next window and 1 for the one before.
    QTimer::singleShot(0, qApp, [owner, handle, previous] { owner->ViewerMessage(MsgNextWindow, handle, previous); });
}

void TFileViewerForm::FillWindowMenu() {
    for (QAction* a : windowItems_) {
        windowMenu_->removeAction(a);
        a->deleteLater();
    }
    windowItems_.clear();
    QAction* more = Action("MoreWindows");
    // Hidden first, so that the early return below, when there is no owner or no list, does not
    // leave the item over from an earlier opening.
    more->setVisible(false);
    // The owner hands over an array that ends with a null handle and is released here with free,
    // so a return added between the null check and that call would leak it.
    auto* list = owner_ ? reinterpret_cast<TViewerWindow*>(owner_->ViewerMessage(MsgGetWindowList, 0, 0)) : nullptr;
    if (!list) return;
    // Only handles of this program's own windows can be named.
    const QWidgetList known = QApplication::topLevelWidgets();
    int count = 0;
    for (TViewerWindow* w = list; *w; ++w) {
        auto* widget = static_cast<QWidget*>(*w);
        if (!known.contains(widget)) continue;
        // Counting goes on past the limit, because the total decides about More Windows. With 12
        // windows the old values 0 to 8 make the items numbered 1 to 9, the other three are
        // skipped, and the final count of 12 shows the extra item.
        if (count++ >= ListedWindows) continue;
        // The number behind the ampersand becomes the access key, and ampersands in the title are
        // doubled so that they stay text. The title is filled in last, so a percent sign with a
        // digit in it is not taken for a place to fill.
        auto* item = new QAction(QStringLiteral("&%1 %2").arg(count).arg(
                                     widget->windowTitle().replace('&', QStringLiteral("&&"))),
                                 windowMenu_);
        item->setCheckable(true);
        item->setChecked(widget == this);
        const TViewerWindow target = *w;
        connect(item, &QAction::triggered, this, [this, target] {
            if (target != ViewerWindowOf(this)) BringViewerToFront(target);
        });
        windowMenu_->insertAction(more, item);
        windowItems_.push_back(item);
    }
    std::free(list);
    more->setVisible(count > ListedWindows);
}

// ---- Open With

void TFileViewerForm::BuildOpenWithChoices() {
    // Removes the choices of the last build and adds the current ones, which lets it run at start
    // and at each opening without doubling anything. The loop goes over a copy of the action list,
    // so removing items on the way does not disturb it.
    QAction* associated = Action("AssociatedApp");
    for (QAction* a : openWithMenu_->actions())
        if (a != associated && a->objectName() != QLatin1String("OpenWithMark")) {
            openWithMenu_->removeAction(a);
            a->deleteLater();
        }
    for (size_t i = 0; i < Preferences.OpenWith.size(); ++i) {
        const TOpenWithRec& rec = Preferences.OpenWith[i];
        if (rec.Accepts != 1 && rec.Accepts != 3) continue;
        QAction* item = openWithMenu_->addAction(Escaped(rec.Description));
        // The number is the record's place in the preferences, not its place in the menu: if
        // record 0 is skipped, the first choice is OpenWithItem1. OpenWithClick expects that same
        // index.
        item->setObjectName(QStringLiteral("OpenWithItem%1").arg(i));
        if (rec.Shortcut) item->setShortcut(ShortCutToKeySequence(rec.Shortcut));
        connect(item, &QAction::triggered, this, [this, i] { OpenWithClick(static_cast<int32_t>(i)); });
    }
}

// Finds the line another program should open at, from the current row of the focused list,
// whichever side is asked about. If rows 5 and 6 hold lines of the left side alone, asking for
// side 2 from row 6 walks up to row 4 and gives the right side's line there.
int32_t TFileViewerForm::OpenWithLineNumber(int32_t side) {
    const int32_t item = Side(focusedSide_).List->CurrentItem();
    if (item < 0 || item >= rows_.ItemCount()) return 1;
    // The nearest line of the side at or above the row.
    for (int32_t row = rows_.Items()[static_cast<size_t>(item)].Row; row >= 0; --row) {
        const bool empty = side == 1 ? comparison_->IsLeftEmpty(row) : comparison_->IsRightEmpty(row);
        // Row 0 is let through even when it is empty, so the walk ends there; if it has no line
        // number, the answer becomes 1.
        if (empty && row > 0) continue;
        const int32_t line = LineNumberOf(row, side);
        return line > 0 ? line : 1;
    }
    return 1;
}

void TFileViewerForm::OpenWithClick(int32_t index) {
    // The line edit ends before the question about unsaved edits below is decided.
    EndLineEdit(true);
    // The preferences may have changed since the menu was built, so the index is checked again.
    if (index < 0 || static_cast<size_t>(index) >= Preferences.OpenWith.size()) return;
    // A copy, not a reference: the message box and the event loop further down let other code run,
    // and a change to the preferences there could move the record.
    const TOpenWithRec rec = Preferences.OpenWith[static_cast<size_t>(index)];
    // Both files go along when the program is not meant to run in several instances, or when its
    // command line has a place for each. Otherwise just the focused side's file is sent.
    const bool both = !rec.MultipleInstances || CommandUsesBothFiles(rec.CommandLine);
    // The focused side's file first; the other side's second when both go to one run.
    const auto collect = [this, both](std::array<int32_t, 2>& sides) {
        // Started afresh on each call, as the sides are collected a second time after a reload.
        sides = {0, 0};
        const int32_t other = 3 - focusedSide_;
        if (Side(focusedSide_).Entry) sides[0] = focusedSide_;
        // If the focused side has no file, the other one moves into the first place. With side 2
        // focused and empty, the result is {1, 0}, so sides[0] is filled whenever there is
        // something to send.
        if (both && Side(other).Entry) (sides[0] ? sides[1] : sides[0]) = other;
        return sides[0] != 0;
    };
    std::array<int32_t, 2> sides{};
    if (!collect(sides)) return;
    // Asks about both sides when both are sent, otherwise about the focused one alone. Answering
    // No goes straight on to starting the program with the files as they are on disk.
    if ((both ? comparison_->HasEdits(3) : comparison_->HasEdits(focusedSide_)) &&
        ShowMessageDlg("Save files before sending to " + rec.Description + "?", mtConfirmation, mbYes | mbNo) ==
            mrYes &&
        DoSave(ssClose) != mrCancel) {
        // The saved files are loaded again before they go.
        SaveViewPosition();
        // Holds both entries while LoadEntries replaces what the sides refer to.
        TEntryRef l(Side(1).Entry), r(Side(2).Entry);
        LoadEntries(l.get(), r.get(), false, rules_);
        // The line numbers sent along come from the finished rows, so the comparison has to end
        // first. Events are processed to let it go on, but without user input, so nobody can
        // change the sides during the wait.
        while (IsComparing())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        // The reload may have left a side without its file, so the earlier choice of sides no
        // longer counts.
        if (!collect(sides)) return;
    }
    PushCursor(Qt::WaitCursor);
    setEnabled(false);
    TEntry* first = Side(sides[0]).Entry;
    TOpenWithTarget t1{first->GetFullPath(), OpenWithLineNumber(sides[0])};
    TOpenWithTarget t2;
    if (sides[1]) t2 = {Side(sides[1]).Entry->GetFullPath(), OpenWithLineNumber(sides[1])};
    const std::string parent = first->Parent ? first->Parent->GetFullPath() : std::string();
    const std::string folder = OpenWithWorkingFolder(rec, parent, parent);
    // Failures end in a message inside this block, so the window is enabled again and the cursor
    // given back after an error too.
    try {
        const TStringList args = ExpandOpenWithCommand(rec, &t1, sides[1] ? &t2 : nullptr, folder);
        // An empty command has nothing to start; throwing here shows the message through the same
        // handler as a failed start.
        if (args.empty() || args[0].empty()) throw EZVException("No program to run for \"" + rec.Description + "\"");
        ExecuteProcess(args, folder, rec.WaitForPrevious, false);
    } catch (const std::exception& e) {
        ShowMessageDlg(e.what(), mtError, mbOK);
    }
    setEnabled(true);
    PopCursor();
}

void TFileViewerForm::AssociatedAppClick() {
    TEntry* entry = Side(focusedSide_).Entry;
    // The same conditions hide the menu item; they are checked again because a file may have gone
    // since the last update. The opener gets the file as it is on disk.
    if (!entry || !IsLocalDiskEntry(entry)) {
        QApplication::beep();
        return;
    }
    try {
        StartDetachedProcess({DocumentOpener, PathAsArgument(entry->GetFullPath())},
                             entry->Parent ? entry->Parent->GetFullPath() : std::string());
    } catch (const std::exception& e) {
        ShowMessageDlg(e.what(), mtError, mbOK);
    }
}
