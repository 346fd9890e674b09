// The folder window's view commands: display filters and their bar, the file
// filter box, columns, and refreshing.
#include "frmMain.h"

#include "dlgOptions.h"

#include "dlgCompareControl.h"
#include "dlgCompareResults.h"
#include "dlgFilters.h"
#include "dlgLegend.h"
#include "dlgTips.h"
#include "dlgToolbarConfig.h"
#include "frmMainLog.h"
#include "rptDirComp.h"
#include "sesCurrent.h"
#include "sesDisplay.h"
#include "sesRoot.h"
#include "zvLayouts.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvUtils.h"
#include "zvTime.h"
#include "zvWindowHelpers.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <array>
#include <tuple>

namespace {

// One named filter. It counts as the current one when the session's DisplayMask equals Mask
// exactly, so two rows must not share a mask. Item, Button and Dropdown are the names by which
// UpdateDisplayFilterChecks finds the actions again.
struct TNamedFilter {
    const char* Item;      // the View menu item
    const char* Caption;
    const char* Button;    // the composite bar's button
    const char* Dropdown;  // the Diffs dropdown's item, or nullptr
    uint8_t Mask;
    TToolGlyph Glyph;
};

// The named display filters; their order is that of the composite buttons
// and of the bits of the preference DisplayFilters.
constexpr std::array<TNamedFilter, 10> kNamedFilters{{
    {"All1", "Show All", "AllBtn", nullptr, 127, TToolGlyph::ShowAll},
    {"OnlyMismatches1", "Only Mismatches", "OnlyMismatchesBtn", "OnlyMismatches2", 125, TToolGlyph::Mismatches},
    {"OnlyMatches1", "Only Matches", "OnlyMatchesBtn", nullptr, 3, TToolGlyph::Matches},
    {"NoOrphans1", "No Orphans", "NoOrphansBtn", "NoOrphans2", 31, TToolGlyph::NoOrphans},
    {"MismatchesButNoOrphans1", "Mismatches But No Orphans", "MismatchesButNoOrphansBtn",
     "MismatchesButNoOrphans2", 29, TToolGlyph::MismatchesNoOrphans},
    {"OnlyOrphans1", "Only Orphans", "OnlyOrphansBtn", "OnlyOrphans2", 97, TToolGlyph::Orphans},
    {"OnlyLeftSideNewer1", "Only Left Side Newer", "OnlyLeftSideNewerBtn", "OnlyLeftSideNewer2", 9, TToolGlyph::LeftNewer},
    {"OnlyRightSideNewer1", "Only Right Side Newer", "OnlyRightSideNewerBtn", "OnlyRightSideNewer2", 17, TToolGlyph::RightNewer},
    {"LeftSideNewerAndOrphans1", "Left Newer and Left Orphans", "LeftSideNewerAndOrphansBtn",
     "LeftSideNewerAndOrphans2", 41, TToolGlyph::LeftNewerOrphans},
    {"RightSideNewerAndOrphans1", "Right Newer and Right Orphans", "RightSideNewerAndOrphansBtn",
     "RightSideNewerAndOrphans2", 81, TToolGlyph::RightNewerOrphans},
}};

// One button per display state. Unlike the named filters these combine freely: DisplayMaskClick
// joins the bits of the checked buttons into one mask.
struct TStateButton {
    const char* Name;
    const char* Hint;
    uint8_t Bit;
    TToolGlyph Glyph;
};
constexpr std::array<TStateButton, 6> kStateButtons{{
    {"ShowExactBtn", "Show Exact Pairs", csExact, TToolGlyph::ShowExact},
    {"ShowDifferentBtn", "Show Different Pairs", csDifferent, TToolGlyph::ShowDifferent},
    {"ShowLtOrphanBtn", "Show Left Orphans", csLeftOnly, TToolGlyph::ShowLeftOrphans},
    {"ShowRtOrphanBtn", "Show Right Orphans", csRightOnly, TToolGlyph::ShowRightOrphans},
    {"ShowLtOlderBtn", "Show Right Newer", csLeftOlder, TToolGlyph::ShowRightNewer},
    {"ShowLtNewerBtn", "Show Left Newer", csLeftNewer, TToolGlyph::ShowLeftNewer},
}};

constexpr const char* kRestorePrior = "<restore prior>";
// Ties an action of the display filter bar to one style: 0 dropdown, 1 composite, 2 state buttons.
// Actions without it are left visible in each style.
constexpr const char* kGroupProperty = "filterGroup";

// The masks of a named filter's entry: the part between the first "(" and the last ")".
std::string ReducedFilterItem(const std::string& text) {
    // For "Sources (*.cpp;*.h)" open is 8 and close is 18, so nine characters from index 9 give
    // "*.cpp;*.h". Text without both brackets, or with its last ")" before the first "(", comes
    // back whole; "()" gives an empty string.
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return text;
    return text.substr(open + 1, close - open - 1);
}

} // namespace

// Has to run before BuildFilterBars, whose Empties and Minor buttons look up "DontHideEmpties1"
// and "IgnoreUnimportant1" and forward their clicks to them.
void TDirectoryViewerForm::BuildViewCommands(QMenu* view) {
    for (const TNamedFilter& f : kNamedFilters) {
        // A checkable action flips its own mark when clicked, so picking the filter already in
        // force would clear the mark. Refilter sets the marks again from the session's mask.
        QAction* item = AddItem(view, f.Item, f.Caption, [this, mask = f.Mask] { DisplayFilterClick(mask); }, f.Mask);
        item->setCheckable(true);
    }
    view->addSeparator();
    // Just the flag flips; the session's filter criteria stay untouched, so a second click brings
    // back the same filtering.
    QAction* suppress = AddItem(view, "SuppressFilters1", "&Suppress Filters", [this] {
        SuppressFilters = !SuppressFilters.load();
        Refilter(false);
    });
    suppress->setCheckable(true);
    QAction* empties = AddItem(view, "DontHideEmpties1", "&Always Show Folders", [this] {
        Preferences.ShowEmpties = !Preferences.ShowEmpties;
        Refilter(false);
    });
    empties->setCheckable(true);
    AddItem(view, "IgnoreUnimportant1", "&Ignore Unimportant Differences", [this] { IgnoreUnimportantClick(); })
        ->setCheckable(true);
    view->addSeparator();
    AddItem(view, "ExpandAll1", "&Expand All", [this] {
        CurrentSession->ExpandAll();
        UpdateCommands();
    });
    AddItem(view, "CollapseAll1", "&Collapse All", [this] {
        CurrentSession->CollapseAll();
        UpdateCommands();
    });
    view->addSeparator();
    AddItem(view, "Refresh1", "&Refresh", [this] { RefreshClick(false); }, 0, QKeySequence(Qt::Key_F5));
    AddItem(view, "FullRefresh1", "Full Refresh", [this] { RefreshClick(true); }, 0, QKeySequence("Ctrl+F5"));
    view->addSeparator();
    AddItem(view, "SwapSides1", "S&wap Sides", [this] { SwapSidesClick(); });
    AddItem(view, "Back1", "&Back", [this] { BackClick(); }, 0, QKeySequence("Alt+Left"))->setEnabled(false);
    AddItem(view, "Forward1", "&Forward", [this] { ForwardClick(); }, 0, QKeySequence("Alt+Right"))->setEnabled(false);
    AddItem(view, "UpLevelBoth1", "&Up One Level", [this] { UpLevelClick(3); });
    QMenu* browse = AddSubmenu(view, "Browse1", "Browse");
    AddItem(browse, "BrowseLeft1", "&Left Side...", [this] { BrowseClick(1); }, 1);
    AddItem(browse, "BrowseRight1", "&Right Side...", [this] { BrowseClick(2); }, 2);
    view->addSeparator();
    QMenu* columns = AddSubmenu(view, "ClooseColumns1", "Columns");
    // Indexed by column kind, like kColumnItems. The two empty strings fill the places below
    // lcExtension, where the loop starts.
    static const char* const captions[] = {"", "", "&Extension", "Stat&us", "&Version",
                                           "&Size", "&CRC", "&Timestamp", "&Attributes"};
    for (int32_t kind = lcExtension; kind <= lcAttributes; ++kind) {
        QAction* item = AddItem(columns, kColumnItems[kind], captions[kind], [this, kind] { ColumnClick(kind); }, kind);
        item->setCheckable(true);
    }
    // Toolbars: their visibility and the display-filter bar's style.
    QMenu* toolbars = AddSubmenu(view, "Toolbars1", "Toolbars");
    const struct {
        const char* Item;
        const char* Caption;
        const char* Bar;
    } bars[] = {{"ShowViewBar1", "View", "ViewBar"},
                {"ShowActionBar1", "Actions", "ActionBar"},
                {"ShowSessionBar1", "Sessions", "SessionBar"},
                {"ShowFileFilterBar1", "File Filters", "FileFilterBar"},
                {"ShowWindowsBar1", "Windows", "WindowsBar"}};
    for (const auto& b : bars) {
        // The toolbar is looked up by name at click time, so it need not exist yet when the menu
        // is built.
        QAction* item = AddItem(toolbars, b.Item, b.Caption, [this, bar = std::string(b.Bar)] {
            if (auto* t = findChild<QToolBar*>(QString::fromStdString(bar))) t->setVisible(!t->isVisible());
        });
        item->setCheckable(true);
    }
    AddItem(toolbars, "MenuConfig1", "Customize...", [this] { ConfigureToolbarClick(); });
    toolbars->addSeparator();
    static const char* const styles[] = {"Dropdown1", "Composite1", "Component1"};
    static const char* const styleCaptions[] = {"Dropdown", "Composite", "Component"};
    for (int style = 0; style <= 2; ++style)
        AddItem(toolbars, styles[style], styleCaptions[style], [this, style] { DisplayFilterStyleClick(style); }, style)
            ->setCheckable(true);
    // The marks are read when the menu opens, since a toolbar's visibility can change by other
    // ways than this menu. bars is a local array and is copied into the handler; styles is static
    // and needs no capture.
    connect(toolbars, &QMenu::aboutToShow, this, [this, bars] {
        for (const auto& b : bars)
            if (auto* t = findChild<QToolBar*>(b.Bar)) Action(b.Item)->setChecked(t->isVisible());
        for (int style = 0; style <= 2; ++style)
            Action(styles[style])->setChecked(Preferences.DisplayFilterStyle == style);
    });
    // The header uses the Columns submenu as its context menu, so both places share the same
    // actions and check marks.
    Header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Header, &QWidget::customContextMenuRequested, this,
            [this, columns](const QPoint& at) { columns->popup(Header->mapToGlobal(at)); });
    BuildLogCommands(view);
    QAction* legend = AddItem(view, "Legend1", "&Legend", [this] { LegendClick(); }, 0, QKeySequence("Ctrl+Alt+L"));
    legend->setCheckable(true);
    connect(view, &QMenu::aboutToShow, this, [legend] { legend->setChecked(OpenLegend() != nullptr); });
}

// Builds the buttons of the three filter styles at once, then the file filter bar and the legend.
// A change of style rebuilds nothing: LayoutDisplayFilterBar shows the group whose number equals
// the style and hides the other groups.
void TDirectoryViewerForm::BuildFilterBars() {
    using G = TToolGlyph;
    QToolBar* bar = addToolBar(QStringLiteral("Display Filters"));
    bar->setObjectName(kDisplayFilterBarName);
    bar->setProperty(kTagProperty, kCustomizableToolbarTag);
    // Registers a button in actions_ under its name. tag carries its mask or state bit, group the
    // style it belongs to.
    auto add = [&](const char* name, const QString& caption, const QString& hint, int group, int tag, G glyph,
                   std::function<void()> handler) {
        QAction* a = bar->addAction(ToolGlyph(glyph), caption);
        a->setObjectName(name);
        a->setToolTip(hint);
        a->setCheckable(true);
        a->setProperty(kTagProperty, tag);
        a->setProperty(kGroupProperty, group);
        connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
        actions_[name] = a;
        return a;
    };
    // Group 0: the dropdown style.
    add("XAllBtn", "All", "Show All", 0, 127, G::ShowAll, [this] { DisplayFilterClick(127); });
    auto* diffs = new QMenu(this);
    diffs->setObjectName("MismatchMenuItems");
    for (const TNamedFilter& f : kNamedFilters) {
        if (!f.Dropdown) continue;
        QAction* item = diffs->addAction(ToolGlyph(f.Glyph), QString::fromLatin1(f.Caption));
        item->setObjectName(f.Dropdown);
        item->setCheckable(true);
        item->setProperty(kTagProperty, f.Mask);
        connect(item, &QAction::triggered, this, [this, mask = f.Mask] { DisplayFilterClick(mask); });
        actions_[f.Dropdown] = item;
    }
    // The mask is read from the button's tag at click time. After Only Orphans is picked from the
    // menu, UpdateDisplayFilterChecks stores 97 in the tag; Show All leaves the tag alone, so the
    // next click on Diffs applies 97 again.
    QAction* mismatch = add("MismatchMenu", "Diffs", "Only Mismatches", 0, 125, G::Mismatches, [this] {
        DisplayFilterClick(static_cast<uint8_t>(Action("MismatchMenu")->property(kTagProperty).toInt()));
    });
    mismatch->setMenu(diffs);
    add("XOnlyMatchesBtn", "Match", "Only Matches", 0, 3, G::Matches, [this] { DisplayFilterClick(3); });
    // The separator carries the group too, so that it disappears with its buttons.
    bar->addSeparator()->setProperty(kGroupProperty, 0);
    // Group 1: the composite style.
    for (const TNamedFilter& f : kNamedFilters) {
        const QString hint = f.Mask == 29 ? QStringLiteral("Mismatches but No Orphans") : QString::fromLatin1(f.Caption);
        add(f.Button, QString::fromLatin1(f.Caption), hint, 1, f.Mask, f.Glyph,
            [this, mask = f.Mask] { DisplayFilterClick(mask); });
    }
    bar->addSeparator()->setProperty(kGroupProperty, 1);
    // Group 2: the state buttons.
    for (const TStateButton& b : kStateButtons)
        add(b.Name, QString::fromLatin1(b.Hint).section(' ', 1), QString::fromLatin1(b.Hint), 2, b.Bit, b.Glyph,
            [this] { DisplayMaskClick(); });
    bar->addSeparator()->setProperty(kGroupProperty, 2);
    // These two forward to the View menu's actions and get no group. Their marks are separate from
    // the menu's, which is why UpdateDisplayFilterChecks sets both.
    for (const auto& [name, caption, hint, item, glyph] :
         {std::tuple{"DontHideEmptiesBtn", "Empties", "Always Show Folders", "DontHideEmpties1", G::Empties},
          std::tuple{"IgnoreUnimportantBtn", "Minor", "Ignore Unimportant Differences", "IgnoreUnimportant1",
                     G::Minor}}) {
        QAction* b = bar->addAction(ToolGlyph(glyph), QString::fromLatin1(caption));
        b->setObjectName(name);
        b->setToolTip(QString::fromLatin1(hint));
        b->setCheckable(true);
        b->setProperty(kTagProperty, kDisplayFilterItemTag);
        connect(b, &QAction::triggered, Action(item), &QAction::trigger);
        actions_[name] = b;
    }

    // The sessions and the file filters take the second row.
    addToolBarBreak();
    QToolBar* fileFilters = addToolBar(QStringLiteral("File Filters"));
    fileFilters->setObjectName("FileFilterBar");
    fileFilters->setProperty(kTagProperty, kCustomizableToolbarTag);
    FilterSummary = new QComboBox;
    FilterSummary->setObjectName("FilterSummary");
    FilterSummary->setEditable(true);
    // Typed filters stay out of the list, which holds the preferences' filters and, later on, the
    // entry for the prior one.
    FilterSummary->setInsertPolicy(QComboBox::NoInsert);
    FilterSummary->setMinimumWidth(200);
    for (const std::string& f : Preferences.Filters) FilterSummary->addItem(QString::fromStdString(f));
    AddLabelledBox(fileFilters, " Filters:  ", "FilterSummaryLabel", FilterSummary, "FilterSummaryItem");
    // textEdited comes from typing, not from setEditText, so filterEdited_ tells text the user has
    // yet to apply from text written by UpdateFilterBox.
    connect(FilterSummary->lineEdit(), &QLineEdit::textEdited, this, [this] { filterEdited_ = true; });
    connect(FilterSummary->lineEdit(), &QLineEdit::returnPressed, this, [this] { FilterSummaryEnter(); });
    connect(FilterSummary, &QComboBox::activated, this, [this] {
        // Applied once the pick has settled in the box.
        QTimer::singleShot(0, this, [this] { ApplyPickedFilter(); });
    });
    AddButton(fileFilters, "Filter1", "FilterBtn", "Filters", "File Filters", G::Filters);
    AddButton(fileFilters, "SuppressFilters1", "SuppressFiltersBtn", "Peek", "Suppress Filters", G::Peek)
        ->setCheckable(true);
    AddButton(fileFilters, "SessionSettings1", "SessionSettingsBtn", "Criteria", "Comparison Control", G::Criteria);
    LayoutDisplayFilterBar();
    BuildFilterLegend();
}

// Adds a line to the list panel that tells which exclusions apply. If the panel or its layout is
// missing, no legend is made, and UpdateFilterLegend checks for that.
void TDirectoryViewerForm::BuildFilterLegend() {
    auto* listPanel = findChild<QWidget*>("ListPanel");
    if (!listPanel || !listPanel->layout()) return;
    FilterLegend = new QWidget(listPanel);
    FilterLegend->setObjectName("FilterLegend");
    auto* row = new QHBoxLayout(FilterLegend);
    row->setContentsMargins(4, 1, 4, 1);
    CutoffLegendLabel = new QLabel(FilterLegend);
    CutoffLegendLabel->setObjectName("CutoffLegendLabel");
    SizeLegendLabel = new QLabel(FilterLegend);
    SizeLegendLabel->setObjectName("SizeLegendLabel");
    AttribLegendLabel = new QLabel(QStringLiteral("File exclusion based on attributes."), FilterLegend);
    AttribLegendLabel->setObjectName("AttribLegendLabel");
    auto* edit = new QPushButton(QStringLiteral("Edit filters"), FilterLegend);
    edit->setObjectName("FilterBtn2");
    connect(edit, &QPushButton::clicked, this, [this] { FilterClick(true); });
    row->addWidget(CutoffLegendLabel);
    row->addWidget(SizeLegendLabel);
    row->addWidget(AttribLegendLabel);
    row->addStretch(1);
    row->addWidget(edit);
    listPanel->layout()->addWidget(FilterLegend);
    FilterLegend->hide();
}

// The sentences come in the order of the labels: cutoff, size, attributes. An empty sentence hides
// its label, and three empty ones hide the whole line.
void TDirectoryViewerForm::UpdateFilterLegend() {
    if (!CurrentSession || !FilterLegend) return;
    const std::array<std::string, 3> sentences = FilterLegendSentences(*CurrentSession->CompareCriteria);
    const char* const gap = "   ";
    QLabel* const labels[] = {CutoffLegendLabel, SizeLegendLabel, AttribLegendLabel};
    bool any = false;
    for (size_t i = 0; i < sentences.size(); ++i) {
        const bool on = !sentences[i].empty();
        if (on) labels[i]->setText(QString::fromStdString(sentences[i] + (i < 2 ? gap : "")));
        labels[i]->setVisible(on);
        any = any || on;
    }
    FilterLegend->setVisible(any);
}

// Text still waiting in the box is applied first, so that the dialog starts from what the user
// sees.
void TDirectoryViewerForm::FilterClick(bool fromLegend) {
    if (!CurrentSession) return;
    // Taken before ApplyFilterText, which clears filterEdited_ through UpdateFilterBox. The copy
    // is needed at the end: typed text has already changed the criteria, so the listing is
    // refiltered even if the dialog is cancelled.
    const bool boxEdited = filterEdited_;
    if (boxEdited) ApplyFilterText(FilterSummary->currentText().toStdString());
    TFiltersDlg dlg(this);
    dlg.Session = CurrentSession;
    // The dialog opens at the page that fits the legend: a cutoff sentence gives page 1, otherwise
    // a size or attribute sentence gives page 2. isHidden asks for the label's own setting,
    // whether or not its parents are on screen.
    if (fromLegend)
        dlg.StartPage = !CutoffLegendLabel->isHidden()                                   ? 1
                        : !SizeLegendLabel->isHidden() || !AttribLegendLabel->isHidden() ? 2
                                                                                          : 0;
    const bool confirmed = dlg.exec() == QDialog::Accepted;
    if (confirmed) {
        // The filter kept for "<restore prior>" is given up once the dialog has been confirmed.
        priorFilter_.clear();
        UpdateTitle();
        UpdateFilterBox();
    }
    if (confirmed || boxEdited) Refilter(true);
}

void TDirectoryViewerForm::SessionSettingsClick() {
    if (!CurrentSession) return;
    TCompareControlDlg dlg(this, CurrentSession);
    if (dlg.exec() != QDialog::Accepted) return;
    // A failure is shown but does not end the method: header, title and commands are still brought
    // up to date with the criteria.
    try {
        CurrentSession->ApplyCriteria();
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    for (int32_t side = 1; side <= 2; ++side)
        Header->SetTimeAdjust(side, CurrentSession->CompareCriteria->GetTimeAdjust(side));
    Listing->viewport()->update();
    UpdateTitle();
    UpdateCommands();
}

void TDirectoryViewerForm::ConfigureToolbarClick() {
    TToolbarConfigDlg dlg(this);
    // Runs on each apply. A failed save is reported and the rest goes on; the bar is laid out from
    // the preferences in memory, which hold the style and the hidden composite buttons.
    dlg.OnToolbarsApplied = [this](TToolbarConfigDlg*) {
        try {
            Preferences.SaveFolderViewer();
        } catch (const std::exception& e) {
            ReportSettingsError(e);
        }
        SaveMenuCustomization(this, menuDefaults_, kFolderViewerKey);
        LayoutDisplayFilterBar();
        UpdateDisplayFilterChecks();
        UpdateCommands();
    };
    dlg.exec();
}

void TDirectoryViewerForm::OptionsClick() {
    TOptionsDlg dlg(this);
    dlg.MenuBar = menuBar();
    dlg.ShortcutsCaption = "Keyboard|Folder Viewer Keyboard Shortcuts";
    dlg.OnApplied = [this](TOptionsDlg*) { ApplyOptions(); };
    dlg.exec();
}

void TDirectoryViewerForm::ApplyOptions() {
    ApplyProgramFont(this);
    SaveMenuCustomization(this, menuDefaults_, kFolderViewerKey);
    ApplyListingLook();
    UpdateFilterBox();
    FillSessionPicker();
    UpdateCommands();
}

// Makes the bar match the style in Preferences. A style of -1 matches no group and hides the whole
// bar.
void TDirectoryViewerForm::LayoutDisplayFilterBar() {
    const int style = Preferences.DisplayFilterStyle;
    auto* bar = findChild<QToolBar*>(kDisplayFilterBarName);
    if (!bar) return;
    for (QAction* a : bar->actions()) {
        const QVariant group = a->property(kGroupProperty);
        if (!group.isValid()) continue;
        bool visible = group.toInt() == style;
        if (visible && group.toInt() == 1) {
            // A set bit hides the composite button at that place in kNamedFilters. With
            // DisplayFilters 4, the test with 1 << 2 succeeds at index 2, so Only Matches
            // disappears and the other nine stay.
            for (size_t i = 0; i < kNamedFilters.size(); ++i)
                if (a->objectName() == kNamedFilters[i].Button) visible = !(Preferences.DisplayFilters & (1 << i));
        }
        a->setVisible(visible);
    }
    bar->setVisible(style != -1);
}

// Sets the marks of the menu items and of the buttons in the three styles from the session's mask
// and the preferences. Call it after a change to either, because clicks also toggle marks on their
// own.
void TDirectoryViewerForm::UpdateDisplayFilterChecks() {
    if (!CurrentSession) return;
    const uint8_t mask = CurrentSession->DisplayCriteria->DisplayMask;
    const int style = Preferences.DisplayFilterStyle;
    bool named = false;
    for (const TNamedFilter& f : kNamedFilters) named = named || f.Mask == mask;
    // The dropdown and composite styles cannot show a freely combined mask, so 127 replaces it.
    // DisplayFilterClick comes back here through Refilter, now with a named mask, and that inner
    // call sets the marks; hence the return.
    if ((style == 0 || style == 1) && !named) {
        DisplayFilterClick(127);
        return;
    }
    for (const TStateButton& b : kStateButtons) Action(b.Name)->setChecked(mask & b.Bit);
    for (const TNamedFilter& f : kNamedFilters) {
        Action(f.Item)->setChecked(f.Mask == mask);
        Action(f.Button)->setChecked(f.Mask == mask);
        if (f.Dropdown) {
            Action(f.Dropdown)->setChecked(f.Mask == mask);
            if (f.Mask == mask) {
                QAction* menu = Action("MismatchMenu");
                menu->setProperty(kTagProperty, f.Mask);
                menu->setToolTip(QString::fromLatin1(f.Caption));
            }
        }
    }
    Action("XAllBtn")->setChecked(mask == 127);
    Action("XOnlyMatchesBtn")->setChecked(mask == 3);
    // Show All and Only Matches have buttons of their own in this style; another mask belongs to
    // Diffs.
    Action("MismatchMenu")->setChecked(mask != 127 && mask != 3);
    Action("SuppressFilters1")->setChecked(SuppressFilters.load());
    Action("SuppressFiltersBtn")->setChecked(SuppressFilters.load());
    Action("DontHideEmpties1")->setChecked(Preferences.ShowEmpties);
    Action("DontHideEmptiesBtn")->setChecked(Preferences.ShowEmpties);
    Action("IgnoreUnimportant1")->setChecked(Preferences.SimilarAreExact);
    Action("IgnoreUnimportantBtn")->setChecked(Preferences.SimilarAreExact);
}

// Unlike a display filter, this changes the comparison itself, so the pairs are compared again and
// not just filtered. The preference is saved even when there is no session to recompare.
void TDirectoryViewerForm::IgnoreUnimportantClick() {
    Preferences.SimilarAreExact = !Preferences.SimilarAreExact;
    try {
        Preferences.SaveFolderViewer();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
    UpdateDisplayFilterChecks();
    if (!CurrentSession || !CurrentSession->Root) return;
    CurrentSession->Root->RecompareAll();
    Listing->viewport()->update();
    UpdateCommands();
}

// Named filters and state buttons both reach the session through here. The false tells
// RefreshDisplay that no file filter has changed.
void TDirectoryViewerForm::DisplayFilterClick(uint8_t mask) {
    if (!CurrentSession) return;
    CurrentSession->DisplayCriteria->SetDisplayMask(mask);
    Refilter(false);
}

// Qt toggles the clicked button before its handler runs, so the marks already show the wanted
// state. With nothing checked the mask is csPending alone.
void TDirectoryViewerForm::DisplayMaskClick() {
    // Pending pairs are always shown.
    uint8_t mask = csPending;
    for (const TStateButton& b : kStateButtons)
        if (Action(b.Name)->isChecked()) mask |= b.Bit;
    DisplayFilterClick(mask);
}

// Picking the style in force turns it off: with style 1 active, a click on Composite stores -1 and
// the bar is hidden. Moving from style 2 to 0 or 1 can also change the filter, because
// UpdateDisplayFilterChecks replaces an unnamed mask.
void TDirectoryViewerForm::DisplayFilterStyleClick(int style) {
    Preferences.DisplayFilterStyle = Preferences.DisplayFilterStyle == style ? -1 : style;
    try {
        Preferences.SaveFolderViewer();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
    LayoutDisplayFilterBar();
    UpdateDisplayFilterChecks();
    UpdateCommands();
}

// Pass true for reapply when the file filters changed, false when the change concerns only what is
// displayed. The commands are updated even if RefreshDisplay throws.
void TDirectoryViewerForm::Refilter(bool reapply) {
    UpdateDisplayFilterChecks();
    if (!CurrentSession) return;
    try {
        CurrentSession->RefreshDisplay(reapply);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    UpdateCommands();
}

// ---- The file filter box

void TDirectoryViewerForm::UpdateFilterBox() {
    if (!CurrentSession || !FilterSummary) return;
    // The program writes the box here, so its signals are held back. Clearing filterEdited_ below
    // records that box and criteria agree again.
    const QSignalBlocker block(FilterSummary);
    FilterSummary->setEditText(QString::fromStdString(CurrentSession->CompareCriteria->GetFilterString()));
    FilterSummary->setToolTip(FilterSummary->currentText());
    filterEdited_ = false;
}

// Parses the text into the four include and exclude lists of the session. The caller makes sure
// that a session exists and refilters afterwards.
void TDirectoryViewerForm::ApplyFilterText(const std::string& text) {
    TCompareCriteria* c = CurrentSession->CompareCriteria.get();
    ParseFilterText(text, c->IncludeFiles, c->ExcludeFiles, c->ExcludeFolders, c->IncludeFolders);
    // An empty include list gets a pattern for everything, so that text with nothing but
    // exclusions still lets the remaining files and folders through.
    if (c->IncludeFiles.empty()) c->IncludeFiles.push_back("*.*");
    if (c->IncludeFolders.empty()) c->IncludeFolders.push_back("*");
    c->MarkModified(true);
    UpdateTitle();
    UpdateFilterBox();
}

// Enter has two meanings. Edited text is applied as a filter and the focus moves to the listing;
// with unedited text Enter loads the paths, provided that one of the load buttons is enabled.
void TDirectoryViewerForm::FilterSummaryEnter() {
    if (!CurrentSession) return;
    if (filterEdited_) {
        ApplyFilterText(FilterSummary->currentText().toStdString());
        Refilter(true);
        Listing->setFocus();
        return;
    }
    for (const char* name : {"LoadBtn1", "LoadBtn2"})
        if (auto* b = findChild<QToolButton*>(name); b && b->isEnabled()) {
            LoadPathClick(0);
            return;
        }
}

// The box already shows the pick while the criteria still hold the old filter. With "*.txt" in
// force and "Sources (*.cpp;*.h)" picked, "*.txt" goes to priorFilter_ unless the list has it, and
// "*.cpp;*.h" is applied.
void TDirectoryViewerForm::ApplyPickedFilter() {
    if (!CurrentSession) return;
    const std::string text = FilterSummary->currentText().toStdString();
    const int priorIndex = FilterSummary->findText(QString::fromLatin1(kRestorePrior));
    std::string apply;
    if (text != kRestorePrior) {
        const std::string current = CurrentSession->CompareCriteria->GetFilterString();
        // A listed filter can be picked again, so just an unlisted one is remembered. Entries are
        // compared by their masks, without the name and ignoring case.
        bool listed = false;
        for (int i = 0; i < FilterSummary->count(); ++i)
            listed = listed || CompareTextIgnoreCase(ReducedFilterItem(FilterSummary->itemText(i).toStdString()), current) == 0;
        if (!listed) {
            priorFilter_ = current;
            if (priorIndex < 0) FilterSummary->addItem(QString::fromLatin1(kRestorePrior));
        }
        apply = ReducedFilterItem(text);
    } else {
        if (priorIndex < 0) return;
        apply = priorFilter_;
        priorFilter_.clear();
    }
    ApplyFilterText(apply);
    Refilter(true);
}

// ---- Columns

void TDirectoryViewerForm::ColumnClick(int32_t kind) {
    if (!CurrentSession) return;
    // Qt has already toggled the clicked item, so each column's mark is compared with its width
    // and kind is not needed. Width 0 means hidden: unchecking Size at width 80 stores 0, and
    // checking it again takes the header's maximum width. Columns whose mark and width agree keep
    // their width.
    TDisplayCriteria* d = CurrentSession->DisplayCriteria.get();
    for (int32_t k = lcExtension; k <= lcAttributes; ++k) {
        QAction* item = actions_.at(kColumnItems[static_cast<size_t>(k)]);
        const int32_t width = d->GetColumnWidth(k);
        if (!item->isChecked() && width > 0) d->SetColumnWidth(k, 0);
        if (item->isChecked() && width == 0) d->SetColumnWidth(k, Header->GetColumnMaxWidth(k));
    }
    (void)kind;
    ApplyColumnsToHeader();
    Listing->viewport()->update();
}

// Here the marks follow the widths. The two have to agree before a click, or ColumnClick would
// also change columns the user did not touch.
void TDirectoryViewerForm::UpdateColumnChecks() {
    if (!CurrentSession) return;
    for (int32_t k = lcExtension; k <= lcAttributes; ++k)
        actions_.at(kColumnItems[static_cast<size_t>(k)])->setChecked(CurrentSession->DisplayCriteria->GetColumnWidth(k) > 0);
}

// ---- Refreshing

void TDirectoryViewerForm::RefreshClick(bool full) {
    if (!CurrentSession) return;
    // The Compare To mark and the results window belong to the comparison as it was, so both go
    // before the entries are read again.
    ClearCompareTo();
    CloseCompareResultsWindow();
    // Holding Ctrl turns a plain refresh into a full one.
    full = full || (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
    try {
        if (full) {
            // The window takes no input while the comparison is rebuilt. An exception skips the
            // matching call below, so the handler enables the window again.
            setEnabled(false);
            CurrentSession->ReloadComparison();
            setEnabled(true);
        } else {
            LogMessage("Fast Refresh", llInfo);
            CurrentSession->RefreshBaseFolders(true);
            UpdateFreeSpaceTexts();
            ShowTip(tipFastRefresh, this);
        }
    } catch (const std::exception& e) {
        setEnabled(true);
        ShowExceptionMessage(e);
    }
    UpdateCommands();
}
