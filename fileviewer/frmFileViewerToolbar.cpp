// The text comparison window's toolbars: their buttons, which share the state
// of the commands they run, the Toolbars menu, the display-filter bar's two
// styles, the "Customize Toolbars" dialog, and the layout kept between runs.
#include "frmFileViewer.h"

#include "dlgToolbarConfig.h"
#include "fvRowWidgets.h"
#include "fvSearch.h"
#include "zvCmdLine.h"
#include "zvLayouts.h"
#include "zvPrefs.h"
#include "zvSettings.h"

#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

namespace {

// These names are the bars' Qt object names: AddToolbar sets them and Toolbar finds a bar by them.
// ApplyFirstRunStyle compares them as pointers, so its list has to hold these very constants and
// not a second copy of the text.
const char* const FilterBarName = "FilterToolbar";
const char* const ViewBarName = "ViewToolbar";
const char* const SearchBarName = "SearchToolbar";
const char* const EditBarName = "EditToolbar";
const char* const WindowsBarName = "WindowsToolbar";

// The text is the name of the preset's menu action. The position matters too: BuildToolbars
// indexes its captions and hints by it and names the buttons "Preset0Btn" to "Preset3Btn", so a
// new entry or another order must be matched there.
const std::pair<const char*, TDisplayPreset> PresetButtons[] = {{"Show All", dpShowAll},
                                                                {"Just Differences", dpJustDifferences},
                                                                {"Differences with Context", dpDiffsWithContext},
                                                                {"Just Matching", dpJustMatching}};

// Kind is a bit tested against state_.Filter.Kinds. Caption is read as UTF-8, while Name and Hint
// are read as Latin-1, so symbols outside that set belong in Caption.
struct TKindButton {
    const char* Name;
    const char* Caption;
    const char* Hint;
    TRowKinds Kind;
};
const TKindButton KindButtons[] = {{"ShowMatchingBtn", "=", "Show Matching Pairs", rkSame},
                                   {"ShowDifferentBtn", "\u2260", "Show Different Pairs", rkChanged},
                                   {"ShowLeftOrphansBtn", "\u25E7", "Show Left Orphans", rkLeftOnly},
                                   {"ShowRightOrphansBtn", "\u25E8", "Show Right Orphans", rkRightOnly}};

// The buttons a first-run interface style shows from its second and third level on.
const char* const TypicalButtons[] = {"IgnoreUnimportantBtn", "SideBySideBtn", "OverUnderBtn",  "ShowWhitespaceBtn",
                                      "ShowLineNumbersBtn",   "ThumbnailBtn",  "LineDetailsBtn", "FindNextBtn",
                                      "CutBtn",               "CopyBtn",       "PasteBtn"};
// A name whose button was not built, such as "InsertBtn" under the no-edit switch, is skipped
// where this list is used.
const char* const ExpertButtons[] = {"OptionsBtn", "GoToLineBtn", "InsertBtn"};

// The load and the save of the bars' positions both take the key from here and so stay in step.
// "DragLocked" lies one level up, in FileViewerKey itself.
std::string ToolbarsKey() {
    return std::string(FileViewerKey) + "\\Toolbars";
}

// A menu item's caption as a hint: without its mnemonic marks.
QString HintOf(const QAction* action) {
    // A doubled "&&" stands for a real ampersand. It is parked as \x01 while the single marks are
    // removed, then put back: "Cu&t && Paste" becomes "Cut & Paste".
    QString text = action->text();
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove('&');
    text.replace('\x01', '&');
    return text;
}

} // namespace

// The bars are direct children of the window, so toolbars nested in other widgets are not found.
// The result is null for an unknown name.
QToolBar* TFileViewerForm::Toolbar(const char* name) const {
    return findChild<QToolBar*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// Searches every bar, because a button is known here only by its object name. Null is a normal
// answer, as some buttons are not built in a no-edit run, and callers test for it.
QAction* TFileViewerForm::ToolbarButton(const std::string& name) const {
    for (QToolBar* bar : findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        for (QAction* a : bar->actions())
            if (a->objectName().toStdString() == name) return a;
    return nullptr;
}

// A button that runs a command of the menus and shows its state: enabled and
// checked as the command is, whatever changed it.
QAction* TFileViewerForm::AddMirrorButton(QToolBar* bar, QAction* command, const char* name, const QString& caption,
                                          const QString& hint, bool hidden) {
    auto* button = new QAction(caption, bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint.isEmpty() ? HintOf(command) : hint);
    // Copied once and not followed later, so a command must be made checkable before its button is
    // built.
    button->setCheckable(command->isCheckable());
    // Copies the command's state to the button. The tooltip follows the menu caption only when no
    // hint was given, as for Undo and Redo, whose captions may change.
    const auto follow = [button, command, ownHint = !hint.isEmpty()] {
        button->setEnabled(command->isEnabled());
        if (command->isCheckable()) button->setChecked(command->isChecked());
        if (!ownHint) button->setToolTip(HintOf(command));
    };
    // The changed signal reports later changes only, so the first state is copied by hand.
    follow();
    // The button is the connection's context: when it is destroyed the connection ends, and the
    // lambda cannot run with a dead pointer.
    connect(command, &QAction::changed, button, follow);
    connect(button, &QAction::triggered, this, [command, follow] {
        // A click has already flipped a checkable button's own mark. If the command ends in the
        // state it had before, it sends no change, so the state is copied once more to bring the
        // button back in line.
        command->trigger();
        follow();
    });
    bar->addAction(button);
    // Visibility is set here once and is not part of what follows the command, so a button the
    // user hides stays hidden when the command changes.
    button->setVisible(!hidden);
    return button;
}

// The tag marks the bar as customizable, and ApplyFirstRunStyle uses it to pick the bars it
// restyles. The object name has to be set for Toolbar to find the bar.
QToolBar* TFileViewerForm::AddToolbar(const char* name, const QString& title) {
    QToolBar* bar = addToolBar(title);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setProperty(kTagProperty, kCustomizableToolbarTag);
    return bar;
}

// The menus must be built first: the buttons look up their commands by name and use them at once.
// Bars are added in the order they are to stand in.
void TFileViewerForm::BuildToolbars() {
    const bool noEdit = NoEditArgument || RestrictedViewerArgument;
    // The presets' items may all be clear while a custom filter shows.
    if (QActionGroup* group = Action("Show All")->actionGroup())
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);

    // This bar holds the buttons of both styles, four presets and four row kinds.
    // ShowFilterButtons later shows one set and hides the other.
    QToolBar* filters = AddToolbar(FilterBarName, QStringLiteral("Display Filters"));
    const char* const presetCaptions[] = {"All", "Diffs", "Diffs +", "Match"};
    const char* const presetHints[] = {"Show All", "Just Differences", "Differences with Context",
                                       "Just Matching Text"};
    for (size_t i = 0; i < std::size(PresetButtons); ++i) {
        QAction* item = Action(PresetButtons[i].first);
        // With the optional exclusion set above, picking the preset that is already checked clears
        // its mark. The sync sets it again from state_.Preset.
        connect(item, &QAction::triggered, this, [this] { SyncFilterChecks(); });
        const std::string name = "Preset" + std::to_string(i) + "Btn";
        AddMirrorButton(filters, item, name.c_str(), presetCaptions[i], presetHints[i])
            ->setProperty(kTagProperty, kToolbarStyleItemTag);
    }
    filters->addSeparator();
    // The row kinds have no menu command to mirror, so these buttons change the filter themselves.
    for (const TKindButton& k : KindButtons) {
        QAction* button = filters->addAction(QString::fromUtf8(k.Caption));
        button->setObjectName(QString::fromLatin1(k.Name));
        button->setToolTip(QString::fromLatin1(k.Hint));
        button->setCheckable(true);
        button->setProperty(kTagProperty, kToolbarStyleItemTag);
        connect(button, &QAction::triggered, this, [this, kind = k.Kind] {
            ToggleKind(kind);
            // The click flipped only the button's mark. The sync takes the marks from the filter
            // itself, and also clears or sets the preset items to suit the new mix of kinds.
            SyncFilterChecks();
        });
    }
    filters->addSeparator();
    AddMirrorButton(filters, Action("IgnoreUnimportant"), "IgnoreUnimportantBtn", QStringLiteral("Minor"),
                    QStringLiteral("Ignore Unimportant Differences"));
    filters->addSeparator();
    // The face edits the current rules; the arrow picks other rules.
    auto* rules = new QAction(QStringLiteral("Rules"), filters);
    rules->setObjectName("RulesBtn");
    rules->setToolTip(QStringLiteral("Change Rules"));
    rules->setMenu(pickRulesMenu_);
    connect(rules, &QAction::triggered, this, [this] {
        if (QAction* edit = Action("EditRules"))
            edit->trigger();
        else
            pickRulesMenu_->popup(QCursor::pos());
    });
    // The tool button exists only once the action is on the bar, so the popup mode can be set only
    // after this.
    filters->addAction(rules);
    if (auto* face = qobject_cast<QToolButton*>(filters->widgetForAction(rules)))
        face->setPopupMode(QToolButton::MenuButtonPopup);

    QToolBar* search = AddToolbar(SearchBarName, QStringLiteral("Search"));
    AddMirrorButton(search, Action("NextDifference"), "NextDifferenceBtn", QStringLiteral("Next"),
                    QStringLiteral("Next Difference"));
    AddMirrorButton(search, Action("PrevDifference"), "PrevDifferenceBtn", QStringLiteral("Prev"),
                    QStringLiteral("Previous Difference"));
    AddMirrorButton(search, Action("Find"), "FindBtn", QStringLiteral("Find"), QStringLiteral("Find"));
    AddMirrorButton(search, Action("FindNext"), "FindNextBtn", QStringLiteral("Next"), QStringLiteral("Find Next"));
    AddMirrorButton(search, Action("FindPrevious"), "FindPreviousBtn", QStringLiteral("Prev"),
                    QStringLiteral("Find Previous"));
    // The last argument builds the button hidden. It is still on the bar, so the layout, the
    // first-run style or the customize dialog can show it.
    AddMirrorButton(search, Action("GoToLine"), "GoToLineBtn", QStringLiteral("Go To"), QStringLiteral("Go To Line"),
                    true);

    // Two lines of buttons: one rarely holds them all.
    addToolBarBreak(Qt::TopToolBarArea);
    // Under the no-edit switch the editing buttons are not built at all.
    QToolBar* edit = AddToolbar(EditBarName, QStringLiteral("Edit"));
    if (!noEdit) {
        AddMirrorButton(edit, Action("Undo"), "UndoBtn", QStringLiteral("Undo"), QString());
        AddMirrorButton(edit, Action("Redo"), "RedoBtn", QStringLiteral("Redo"), QString());
        AddMirrorButton(edit, Action("CopyToOtherSide"), "CopyToOtherSideBtn", QStringLiteral("Copy"),
                        QStringLiteral("Copy to Other Side"));
        AddMirrorButton(edit, Action("EditLine"), "EditLineBtn", QStringLiteral("Edit"), QStringLiteral("Edit Line"));
        AddMirrorButton(edit, Action("Insert"), "InsertBtn", QStringLiteral("Insert"),
                        QStringLiteral("Insert Line(s)"), true);
        AddMirrorButton(edit, Action("Cut"), "CutBtn", QStringLiteral("Cut"), QStringLiteral("Cut"));
    }
    // Copy changes no text, so it is built in a no-edit run too. It stands between the two guarded
    // blocks to keep the order Cut, Copy, Paste, Delete.
    AddMirrorButton(edit, Action("Copy"), "CopyBtn", QStringLiteral("Copy"), QStringLiteral("Copy to Clipboard"));
    if (!noEdit) {
        AddMirrorButton(edit, Action("Paste"), "PasteBtn", QStringLiteral("Paste"), QStringLiteral("Paste"));
        AddMirrorButton(edit, Action("Delete"), "DeleteBtn", QStringLiteral("Delete"), QStringLiteral("Delete"));
    }

    QToolBar* view = AddToolbar(ViewBarName, QStringLiteral("View"));
    AddMirrorButton(view, Action("Reload"), "ReloadBtn", QStringLiteral("Reload"), QStringLiteral("Reload Files"));
    AddMirrorButton(view, Action("Swap"), "SwapBtn", QStringLiteral("Swap"), QStringLiteral("Swap Sides"));
    AddMirrorButton(view, Action("Report"), "ReportBtn", QStringLiteral("Report"),
                    QStringLiteral("File Comparison Report"), true);
    AddMirrorButton(view, Action("ComparisonInfo"), "ComparisonInfoBtn", QStringLiteral("Info"),
                    QStringLiteral("Show Comparison Statistics"), true);
    // Cancel mirrors no menu command. It starts disabled, and UpdateToolbarStates enables it while
    // comparing_ is set.
    auto* cancel = new QAction(QStringLiteral("Cancel"), view);
    cancel->setObjectName("CancelBtn");
    cancel->setToolTip(QStringLiteral("Stop Loading"));
    cancel->setEnabled(false);
    connect(cancel, &QAction::triggered, this, [this] { CancelClick(); });
    view->addAction(cancel);
    view->addSeparator();
    AddMirrorButton(view, Action("SideBySide"), "SideBySideBtn", QStringLiteral("Normal"),
                    QStringLiteral("Side-by-side Layout"));
    AddMirrorButton(view, Action("OverUnder"), "OverUnderBtn", QStringLiteral("Stacked"),
                    QStringLiteral("Over-under Layout"));
    AddMirrorButton(view, Action("ShowWhitespace"), "ShowWhitespaceBtn", QStringLiteral("Space"),
                    QStringLiteral("Show Whitespace"));
    AddMirrorButton(view, Action("ShowLineNumbers"), "ShowLineNumbersBtn", QStringLiteral("Line #s"),
                    QStringLiteral("Show Line Numbers"));
    AddMirrorButton(view, Action("Thumbnail"), "ThumbnailBtn", QStringLiteral("Thumb"),
                    QStringLiteral("Show Thumbnail View"), true);
    AddMirrorButton(view, Action("LineDetails"), "LineDetailsBtn", QStringLiteral("Details"),
                    QStringLiteral("Show Line Details"));
    AddMirrorButton(view, Action("Options"), "OptionsBtn", QStringLiteral("Options"), QStringLiteral("Options"),
                    true);
    AddMirrorButton(view, Action("Exit"), "CloseBtn", QStringLiteral("Close"), QStringLiteral("Close Viewer"), true);

    // In a files-only run there are no other viewers to arrange.
    QToolBar* windows = AddToolbar(WindowsBarName, QStringLiteral("Windows"));
    const bool fileCompare = RunMode == rmFileCompare;
    const struct {
        const char* Command;
        const char* Name;
        const char* Caption;
        const char* Hint;
    } windowButtons[] = {{"Tile1", "TileHorizontallyBtn", "Tile Horiz", "Tile Viewers Horizontally"},
                         {"Tile2", "TileVerticallyBtn", "Tile Vert", "Tile Viewers Vertically"},
                         {"Tile3", "CascadeBtn", "Cascade", "Cascade Viewers"},
                         {"NextWindow", "NextWindowBtn", "Next", "Next Window"},
                         {"PrevWindow", "PrevWindowBtn", "Prev", "Previous Window"}};
    // These are plain buttons that trigger the command. Their enabled state is fixed here by the
    // run mode and does not follow the command.
    for (const auto& w : windowButtons) {
        QAction* command = Action(w.Command);
        auto* button = windows->addAction(QString::fromLatin1(w.Caption));
        button->setObjectName(QString::fromLatin1(w.Name));
        button->setToolTip(QString::fromLatin1(w.Hint));
        button->setEnabled(!fileCompare);
        connect(button, &QAction::triggered, command, &QAction::trigger);
    }
    windows->setVisible(false);

    BuildToolbarsMenu();
}

void TFileViewerForm::BuildToolbarsMenu() {
    QMenu* view = nullptr;
    // The View menu is found by its exact caption, mnemonic included. If that text changes, view
    // stays null and the Toolbars menu is built but not placed in the menu bar.
    for (QAction* top : menuBar()->actions())
        if (top->text() == QLatin1String("&View")) view = top->menu();
    auto* menu = new QMenu(QStringLiteral("Toolbars"), this);
    menu->setObjectName("ToolbarsMenu");
    if (view)
        view->insertMenu(Action("LineDetails"), menu);
    const auto addItem = [this, menu](const std::string& name, const QString& caption, std::function<void()> run) {
        QAction* item = menu->addAction(caption);
        item->setObjectName(QString::fromStdString(name));
        item->setCheckable(true);
        item->setProperty(kTagProperty, 2);
        connect(item, &QAction::triggered, this, [run = std::move(run)] { run(); });
        // Registered by name so that Action finds the item when the marks are set before the menu
        // opens.
        actions_[name] = item;
        return item;
    };
    addItem("Composite", QStringLiteral("Composite"), [this] { ToolbarStyleClick(false); });
    addItem("Component", QStringLiteral("Component"), [this] { ToolbarStyleClick(true); });
    menu->addSeparator();
    const std::pair<const char*, const char*> bars[] = {
        {"SearchBar", SearchBarName}, {"EditBar", EditBarName}, {"ViewBar", ViewBarName}, {"WindowsBar", WindowsBarName}};
    const char* const captions[] = {"Search", "Edit", "View", "Windows"};
    for (size_t i = 0; i < std::size(bars); ++i)
        addItem(bars[i].first, QString::fromLatin1(captions[i]), [this, bar = bars[i].second] {
            if (QToolBar* t = Toolbar(bar)) t->setVisible(!t->isVisible());
        });
    menu->addSeparator();
    QAction* customize = menu->addAction(QStringLiteral("Customize..."));
    customize->setObjectName("Customize");
    customize->setProperty(kTagProperty, 2);
    connect(customize, &QAction::triggered, this, [this] { ConfigureToolbarClick(); });
    actions_["Customize"] = customize;
    // The marks are worked out anew at each opening, since a bar can be shown or hidden by other
    // means and a click flips an item's own mark. The table of bars is captured by value because
    // the lambda outlives this method.
    connect(menu, &QMenu::aboutToShow, this, [this, bars] {
        QToolBar* filters = Toolbar(FilterBarName);
        const bool shown = filters && !filters->isHidden();
        // With the filter bar hidden neither style is marked; otherwise exactly one of the two is.
        Action("Composite")->setChecked(shown && !state_.ComponentToolbar);
        Action("Component")->setChecked(shown && state_.ComponentToolbar);
        for (const auto& [item, bar] : bars)
            if (QToolBar* t = Toolbar(bar)) Action(item)->setChecked(!t->isHidden());
    });
}

// Switches the style, or hides the bar. With Component showing, a click on Component hides the
// bar, while a click on Composite swaps the buttons and keeps it shown.
void TFileViewerForm::ToolbarStyleClick(bool component) {
    QToolBar* filters = Toolbar(FilterBarName);
    if (!filters) return;
    // The item of the style already showing hides the bar.
    if (!filters->isHidden() && state_.ComponentToolbar == component) {
        filters->setVisible(false);
        return;
    }
    state_.ComponentToolbar = component;
    ShowFilterButtons();
    filters->setVisible(true);
    // The composite style has buttons for the four presets only and could not show a custom mix of
    // kinds, so such a filter gives way to Show All.
    if (!component && state_.Preset == dpCustom) {
        ApplyPreset(dpShowAll);
        SyncFilterChecks();
    }
}

void TFileViewerForm::ShowFilterButtons() {
    for (size_t i = 0; i < std::size(PresetButtons); ++i)
        if (QAction* b = ToolbarButton("Preset" + std::to_string(i) + "Btn")) b->setVisible(!state_.ComponentToolbar);
    for (const TKindButton& k : KindButtons)
        if (QAction* b = ToolbarButton(k.Name)) b->setVisible(state_.ComponentToolbar);
    SyncFilterChecks();
}

// Sets the marks from state_, which is the one source of truth. For a custom filter no preset
// matches and all four are cleared. setChecked does not emit triggered, so no preset is applied
// again and the sync does not call itself.
void TFileViewerForm::SyncFilterChecks() {
    for (const auto& [caption, preset] : PresetButtons)
        if (QAction* item = Action(caption); item && item->isChecked() != (state_.Preset == preset))
            item->setChecked(state_.Preset == preset);
    // Each button tests its own bit: with rkSame and rkChanged set, the first two buttons are down
    // and the two orphan buttons are up.
    for (const TKindButton& k : KindButtons)
        if (QAction* b = ToolbarButton(k.Name)) b->setChecked((state_.Filter.Kinds & k.Kind) != 0);
}

void TFileViewerForm::UpdateToolbarStates() {
    if (QAction* cancel = ToolbarButton("CancelBtn")) cancel->setEnabled(comparing_);
    // Stopping at the ends, a button works only while a difference lies its way.
    const bool walkStops = Preferences.WalkMode == 0;
    // The left list's current row serves as the starting point for both directions.
    const int32_t current = Side(1).List->CurrentItem();
    const auto isDifference = [this](int32_t row) { return comparison_->GetRowKind(row) != lmSame; };
    for (const bool next : {true, false}) {
        QAction* button = ToolbarButton(next ? "NextDifferenceBtn" : "PrevDifferenceBtn");
        if (!button) continue;
        bool enabled = true;
        // A negative row means no difference was found that way. Past the last difference, for
        // example, Next is disabled while Prev still works. In the other walk modes the search is
        // skipped and both stay enabled.
        if (walkStops)
            enabled = (next ? FindNextDifference(rows_.Items(), current, Preferences.WalkSection, isDifference)
                            : FindPrevDifference(rows_.Items(), current, Preferences.WalkSection, isDifference)) >= 0;
        button->setEnabled(enabled);
    }
    SyncFilterChecks();
}

void TFileViewerForm::ConfigureToolbarClick() {
    TToolbarConfigDlg dialog(this);
    // Runs when the dialog applies its changes, while it is still open, so the layout is stored
    // and the controls are brought up to date without waiting for it to close.
    dialog.OnToolbarsApplied = [this](TToolbarConfigDlg*) {
        SaveMenuCustomization(this, menuDefaults_, FileViewerKey);
        UpdateControls();
    };
    dialog.exec();
}

void TFileViewerForm::LoadToolbarLayout() {
    LoadToolbarPositions(ToolbarsKey(), this);
    // Stays false, leaving the bars movable, when there are no settings, the value is absent or
    // reading fails.
    bool dragLocked = false;
    if (GlobalSettings) {
        try {
            TSettingsKeyGuard key(*GlobalSettings, FileViewerKey);
            if (GlobalSettings->ValueExists("DragLocked")) dragLocked = GlobalSettings->ReadBool("DragLocked");
        } catch (const std::exception& e) {
            ReportSettingsError(e);
        }
    }
    for (QToolBar* bar : findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        bar->setMovable(!dragLocked);
    // Comes after the positions are loaded, so the current style has the last word on which filter
    // buttons show.
    ShowFilterButtons();
}

void TFileViewerForm::SaveToolbarLayout() {
    SaveToolbarPositions(ToolbarsKey(), this);
    if (!GlobalSettings || GlobalSettings->IsReadOnly()) return;
    try {
        const QList<QToolBar*> bars = findChildren<QToolBar*>(Qt::FindDirectChildrenOnly);
        TSettingsKeyGuard key(*GlobalSettings, FileViewerKey);
        // One flag stands for all bars, because loading sets them all alike; the first bar is
        // asked. Without bars, false is written.
        GlobalSettings->WriteBool("DragLocked", !bars.isEmpty() && !bars.front()->isMovable());
        // Closed inside the try, so that an error raised on closing would be reported here too.
        key.Close();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

void TFileViewerForm::ApplyFirstRunStyle() {
    // The last digit holds the style still to be applied and the rest is the mode proper: 23 means
    // style 3 on mode 20. Any last digit other than 1 to 3 means there is nothing to do.
    const int32_t style = Preferences.ConfigMode % 10;
    if (style < 1 || style > 3) return;
    Action("IgnoreUnimportant")->setChecked(false);
    SetIgnoreUnimportant(false);
    // Style 1 hides both lists, style 2 shows the typical buttons, and style 3 shows the expert
    // ones as well.
    for (const char* name : TypicalButtons)
        if (QAction* b = ToolbarButton(name)) b->setVisible(style > 1);
    for (const char* name : ExpertButtons)
        if (QAction* b = ToolbarButton(name)) b->setVisible(style > 2);
    for (const char* name : {FilterBarName, SearchBarName, EditBarName, ViewBarName})
        if (QToolBar* bar = Toolbar(name)) {
            // Read before the bar is taken out, because removeToolBar hides it; the old visibility
            // is restored once the bar is back.
            const bool visible = !bar->isHidden();
            removeToolBar(bar);
            // The break goes in just before the Edit bar, which puts the filter and search bars on
            // the first line and the edit and view bars on the second.
            if (name == EditBarName) addToolBarBreak(Qt::TopToolBarArea);
            addToolBar(Qt::TopToolBarArea, bar);
            bar->setVisible(visible);
        }
    if (style == 1)
        for (QToolBar* bar : findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
            if (bar->property(kTagProperty).toInt() == kCustomizableToolbarTag) {
                // The item widths are set after the style, since text under the icons changes the
                // room a button needs.
                bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
                SetToolbarItemWidths(bar);
            }
    // A failed save is reported and does not stop the steps below, so the style is still marked as
    // done.
    try {
        Preferences.SaveFileViewer();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
    SaveMenuCustomization(this, menuDefaults_, FileViewerKey);
    // Integer division drops the last digit: 23 becomes 20, and 2 becomes 0, which is then stored
    // as 4. Neither 20 nor 4 ends in 1 to 3, so the style is not applied a second time.
    Preferences.ConfigMode = Preferences.ConfigMode / 10 * 10;
    if (Preferences.ConfigMode == 0) Preferences.ConfigMode = 4;
    try {
        Preferences.SaveConfigMode();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}
