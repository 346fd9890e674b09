// The program's pages of the options dialog: General, Startup,
// Confirmations, Rules, Sync Options, Open With, Backups and Source Control.
#include "dlgOptions.h"

#include "TWLisTab.h"
#include "dlgOpenWith.h"
#include "dlgPickHandler.h"
#include "entFactory.h"
#include "ruleFreeForm.h"
#include "ruleManager.h"
#include "sccProxy.h"
#include "viewManager.h"
#include "zvLocation.h"
#include "zvLog.h"
#include "zvPlugin.h"
#include "zvRegistry.h"
#include "zvServices.h"
#include "zvSettings.h"
#include "zvStartup.h"
#include "zvUtils.h"
#include "zvWildcards.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dlgBrowse.h"

namespace {

// LoadProgramPages reads the command line switches from this key and ApplyShellExtension writes
// them to it, so both must use the same path.
const char* const kShellExKey = "\\Software\\Tresswick Software\\Zorvane\\ZVShellEx";

// One action that a synchronization can take. Directions is a set of bits, 1 for synchronizing to
// the right and 2 for the left; Action is the number stored in a preset.
struct TSubOpType {
    uint8_t Directions;
    uint8_t Action;
    const char* Caption;
};
// The table order is the order shown in the combo boxes. "Leave alone" has 3 and fits both
// directions, while "Delete both" has 0 and so is never offered by SyncActionChoices.
const TSubOpType SubOpTypes[] = {
    {3, 0, "Leave alone"}, {2, 1, "Copy right to left"}, {1, 2, "Copy left to right"},
    {2, 3, "Delete left"}, {1, 4, "Delete right"},       {0, 5, "Delete both"},
};

// Finds the caption by action number rather than by position, since the table is not sorted by
// action. An unknown number gives an empty caption.
const char* SubOpCaption(uint8_t action) {
    for (const TSubOpType& t : SubOpTypes)
        if (t.Action == action) return t.Caption;
    return "";
}

// The backup choices' masks; the first is replaced by BackupOption when set.
const char* const BackupMasks[] = {"*.*;$2$4.~$3", "*;~$1", "*;$1~", "*.*;$2$4.bak", "*;$1.bak", "*.*;$2$4.bak.$3",
                                   "<folder>"};

// Gives the mask for choice k, which must lie between 0 and 6. SetBackupChoices and
// ApplyProgramPages both go through here, so the mask that is previewed and the one that is stored
// stay the same, including when BackupOption replaces the first.
std::string BackupChoiceMask(int k) {
    if (k == 0 && !Preferences.BackupOption.empty()) return Preferences.BackupOption;
    return BackupMasks[k];
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Joins the cells of one table row with tabs. Empty cells keep their place, so later cells stay in
// their own columns.
QString Row(std::initializer_list<std::string> cells) {
    QString text;
    for (const std::string& c : cells) {
        // The address test is needed when the first cells are empty: for "", "abc" the text is
        // still empty at the second cell, yet a tab must go in, or "abc" would slip into the first
        // column.
        if (!text.isEmpty() || &c != cells.begin()) text += '\t';
        text += Q(c);
    }
    return text;
}

} // namespace

// ---- Sync frame -------------------------------------------------------------------------

std::vector<uint8_t> SyncActionChoices(int direction, int state) {
    // Lists the actions that make sense for a direction and a file state. Going right (1) with a
    // file only on the left (5) leaves 0 and 2, leave alone or copy left to right; a file only on
    // the right (6) leaves 0 and 4, leave alone or delete right.
    std::vector<uint8_t> list;
    for (const TSubOpType& t : SubOpTypes) {
        if (!(t.Directions & direction)) continue;
        // State 5 has no file on the right, so there is nothing to copy from there or to delete
        // there. The next test does the same for state 6 and the left side.
        if (state == 5 && (t.Action == 1 || t.Action == 4)) continue;
        if (state == 6 && (t.Action == 2 || t.Action == 3)) continue;
        list.push_back(t.Action);
    }
    return list;
}

// The frame edits its own copy of a preset, preset_. The controls write into that copy as the user
// changes them and then call OnPresetChange; the dialog takes the result back through Preset when
// it applies.
TSyncOptionsFrame::TSyncOptionsFrame(QWidget* parent) : QWidget(parent) {
    auto* form = new QFormLayout(this);
    // Each row carries the state number that indexes both Combos and the preset's Actions. The
    // rows are in reading order, not in order of number, so the number must travel with the
    // caption.
    const std::pair<int, const char*> rows[] = {
        {3, "If file on left is newer:"}, {4, "If file on right is newer:"}, {5, "If file is only on left:"},
        {6, "If file is only on right:"}, {2, "If files are different:"},    {1, "If files are the same:"},
    };
    for (const auto& [state, caption] : rows) {
        auto* combo = new QComboBox(this);
        combo->setProperty("tag", state);
        Combos[size_t(state)] = combo;
        form->addRow(caption, combo);
        // The state is copied into a capture of its own because C++17 does not let a lambda
        // capture a structured binding directly. The item's data, not its index, is stored, since
        // the list differs by direction and state.
        connect(combo, &QComboBox::activated, this, [this, state = state](int index) {
            if (filling_ || index < 0) return;
            preset_.Actions[size_t(state)] = uint8_t(Combos[size_t(state)]->itemData(index).toInt());
            if (OnPresetChange) OnPresetChange();
        });
    }
    CreateEmptyEdit = new QCheckBox("Create empty folders", this);
    UseDisplayEdit = new QCheckBox("Only affect visible files", this);
    JustSelectionEdit = new QCheckBox("Just Selection", this);
    for (QCheckBox* box : {CreateEmptyEdit, UseDisplayEdit, JustSelectionEdit}) {
        form->addRow(box);
        // toggled also fires for setChecked, so without the filling_ test loading a preset would
        // write back into it and report a change that the user never made.
        connect(box, &QCheckBox::toggled, this, [this, box](bool on) {
            if (filling_) return;
            // Picks by reference the preset field that belongs to this box, so one handler serves
            // the three boxes. A fourth box would need a case of its own, as the last branch takes
            // whatever is left.
            uint8_t& b = box == CreateEmptyEdit ? preset_.CreateEmpty
                         : box == UseDisplayEdit ? preset_.OnlyVisible
                                                 : preset_.JustSelection;
            b = on ? 1 : 0;
            if (OnPresetChange) OnPresetChange();
        });
    }
}

// Refills one combo box from direction_ and preset_, which must both be set beforehand. If the
// stored action is not offered here, such as action 1 when going right, findData gives -1 and the
// box shows nothing; the preset keeps its action until the user picks another.
void TSyncOptionsFrame::FillCombo(int state) {
    QComboBox* combo = Combos[size_t(state)];
    combo->clear();
    for (uint8_t action : SyncActionChoices(direction_, state))
        combo->addItem(SubOpCaption(action), action);
    combo->setCurrentIndex(combo->findData(preset_.Actions[size_t(state)]));
}

void TSyncOptionsFrame::LoadPreset(const TSyncPreset& preset, int direction) {
    // Held up for the whole load, so that the handlers from the constructor ignore the signals set
    // off by the controls being filled.
    filling_ = true;
    preset_ = preset;
    direction_ = direction;
    for (int state = 1; state <= 6; ++state)
        FillCombo(state);
    CreateEmptyEdit->setChecked(preset.CreateEmpty != 0);
    UseDisplayEdit->setChecked(preset.OnlyVisible != 0);
    JustSelectionEdit->setChecked(preset.JustSelection != 0);
    filling_ = false;
}

// ---- Building -----------------------------------------------------------------------------

void TOptionsDlg::BuildPrograms() {
    auto changed = [this] { SomethingChanged(); };
    // Makes a check box and adds it to the layout. With watch false it is left unconnected, so
    // toggling it does not call SomethingChanged.
    auto check = [&](QWidget* parent, QLayout* layout, const char* caption, bool watch = true) {
        auto* box = new QCheckBox(caption, parent);
        layout->addWidget(box);
        if (watch) connect(box, &QCheckBox::toggled, this, changed);
        return box;
    };
    auto radio = [&](QWidget* parent, QLayout* layout, const char* caption) {
        auto* b = new QRadioButton(caption, parent);
        layout->addWidget(b);
        connect(b, &QRadioButton::toggled, this, changed);
        return b;
    };
    // Hands back both the box and its inner layout: the box has to be the parent of the controls
    // put in it, which also keeps the radio buttons of one box from excluding those of another.
    auto group = [](QWidget* parent, QLayout* outer, const char* caption) {
        auto* g = new QGroupBox(caption, parent);
        outer->addWidget(g);
        return std::pair(g, new QVBoxLayout(g));
    };

    // General
    {
        QWidget* page = Page(PageIndex("tsGeneralPage"));
        auto* layout = new QVBoxLayout(page);
        ShowHintsEdit = check(page, layout, "Show hints for toolbar buttons, etc.");
        auto [sound, soundLayout] = group(page, layout, "Sound to use for alerts, errors:");
        BeepDefault = radio(sound, soundLayout, "Default Beep");
        BeepAsterisk = radio(sound, soundLayout, "\"Asterisk\" Sound");
        // Both alert sounds are the desktop's one beep.
        for (QRadioButton* b : {BeepDefault, BeepAsterisk})
            connect(b, &QRadioButton::clicked, this, [this] {
                if (!loading_) QApplication::beep();
            });
        auto [script, scriptLayout] = group(page, layout, "Script Processing Options ");
        ScriptBeepEdit = check(script, scriptLayout, "Beep when finished");
        ScriptCloseEdit = check(script, scriptLayout, "Close when finished");
        scriptLayout->addWidget(new QLabel("Shared Scripts Folder:", script));
        auto* scriptRow = new QHBoxLayout;
        SharedScriptsEdit = new QLineEdit(script);
        auto* scriptBrowse = new QPushButton("...", script);
        scriptBrowse->setToolTip("Browse for Shared Scripts Folder");
        scriptRow->addWidget(SharedScriptsEdit, 1);
        scriptRow->addWidget(scriptBrowse);
        scriptLayout->addLayout(scriptRow);
        connect(SharedScriptsEdit, &QLineEdit::textEdited, this, changed);
        // setText does not fire textEdited, so a folder picked here has to report the change
        // itself. An empty result means that the user cancelled, and the field is left as it was.
        connect(scriptBrowse, &QPushButton::clicked, this, [this] {
            const QString folder = QFileDialog::getExistingDirectory(this, "Shared scripts:", SharedScriptsEdit->text());
            if (!folder.isEmpty()) {
                SharedScriptsEdit->setText(folder);
                SomethingChanged();
            }
        });
        layout->addWidget(new QLabel("Archive Associations:", page));
        ArchiveMasksEdit = new QLineEdit(page);
        layout->addWidget(ArchiveMasksEdit);
        auto [shell, shellLayout] = group(page, layout, "Desktop Integration");
        ShellExtEdit = check(shell, shellLayout, "Include Zorvane in Explorer context menu");
        ShellExtSubmenuEdit = check(shell, shellLayout, "Include submenu with available viewers");
        shellLayout->addWidget(new QLabel("Command Line Switches:", shell));
        ShellExtSwitchesEdit = new QLineEdit(shell);
        shellLayout->addWidget(ShellExtSwitchesEdit);
        connect(ShellExtSwitchesEdit, &QLineEdit::textEdited, this, changed);
        layout->addStretch(1);
    }
    // Startup
    {
        QWidget* page = Page(PageIndex("tsStartupPage"));
        auto* layout = new QVBoxLayout(page);
        auto [folder, folderLayout] = group(page, layout, "When Starting Folder Viewer ");
        const char* starts[] = {"Load empty session", "Load last session", "Show the Open dialog",
                                "Show Session Manager dialog"};
        // The index of a button is the value of ShowOnStartup, so the captions must stay in this
        // order.
        for (size_t k = 0; k < 4; ++k)
            Startup[k] = radio(folder, folderLayout, starts[k]);
        auto [file, fileLayout] = group(page, layout, "When Starting with File Viewer Only ");
        StartupFileOnlyEdit = check(file, fileLayout, "Show dialog with quick comparison results");
        auto* fileGroup = new QButtonGroup(file);
        FOQCBinaryEdit = radio(file, fileLayout, "Binary quick compare");
        FOQCRulesEdit = radio(file, fileLayout, "Rules-based quick compare");
        fileGroup->addButton(FOQCBinaryEdit);
        fileGroup->addButton(FOQCRulesEdit);
        FOSkipOnMismatchEdit = check(file, fileLayout, "Open viewer automatically if files don't match");
        MultiInstanceEdit = check(page, layout, "Allow multiple instances of program");
        MultiViewerEdit = check(page, layout, "Allow multiple viewers per program instance");
        layout->addStretch(1);
    }
    // Confirmations
    {
        QWidget* page = Page(PageIndex("tsConfirmationsPage"));
        auto* layout = new QVBoxLayout(page);
        auto [conf, confLayout] = group(page, layout, "Confirmations ");
        ConfirmCopy = check(conf, confLayout, "Confirm file &copy");
        ConfirmMove = check(conf, confLayout, "Confirm file move");
        ConfirmCreate = check(conf, confLayout, "Confirm creating folders");
        ConfirmReadonly = check(conf, confLayout, "Confirm replacing, deleting read-only files");
        ConfirmSysFile = check(conf, confLayout, "Confirm replacing, deleting system files", false);
        ConfirmMoveOverwrite = check(conf, confLayout, "Confirm replacing files during move");
        ConfirmCompare = check(conf, confLayout, "Confirm content compare");
        AudibleNoticeEdit = check(conf, confLayout, "Beep after long file operations");
        auto [sync, syncLayout] = group(page, layout, "Confirmations during synchronizations:");
        const char* modes[] = {"Prompt", "Yes to All", "No to All"};
        // The index is the value of SyncInteractive: 0 prompts, 1 answers yes to all and 2 no to
        // all.
        for (size_t k = 0; k < 3; ++k)
            SyncConfirm[k] = radio(sync, syncLayout, modes[k]);
        layout->addStretch(1);
    }
    // Rules
    {
        QWidget* page = Page(PageIndex("tsRulesPage"));
        auto* layout = new QVBoxLayout(page);
        auto* top = new QHBoxLayout;
        RulesTable = new TListTable(page);
        RulesTable->TildeForTab = false;
        RulesTable->SetSections({{"Name", 146}, {"File Types", 120}, {"Handled By", 130}});
        top->addWidget(RulesTable, 1);
        auto* buttons = new QVBoxLayout;
        NewRulesBtn = new QPushButton("&New", page);
        CloneRulesBtn = new QPushButton("&Clone", page);
        EditRulesBtn = new QPushButton("&Edit", page);
        DeleteRulesBtn = new QPushButton("&Delete", page);
        MoveRulesUpBtn = new QPushButton("Move Up", page);
        MoveRulesDownBtn = new QPushButton("Move Down", page);
        for (QPushButton* b : {NewRulesBtn, CloneRulesBtn, EditRulesBtn, DeleteRulesBtn, MoveRulesUpBtn, MoveRulesDownBtn})
            buttons->addWidget(b);
        buttons->addStretch(1);
        top->addLayout(buttons);
        layout->addLayout(top, 2);
        layout->addWidget(new QLabel("Plug-ins Loaded", page));
        PluginTable = new TListTable(page);
        PluginTable->TildeForTab = false;
        PluginTable->SetSections({{"Filename", 110}, {"Type of Handler", 110}, {"Description", 140}, {"^Version", 60}});
        layout->addWidget(PluginTable, 1);
        // These handlers change the shared rules manager directly and only note it in
        // rulesChanged_. The move buttons may pass a row outside the list, such as -1 from the top
        // row; MoveRules ignores it.
        connect(NewRulesBtn, &QPushButton::clicked, this, [this] { NewRulesClick(false); });
        connect(CloneRulesBtn, &QPushButton::clicked, this, [this] { NewRulesClick(true); });
        connect(EditRulesBtn, &QPushButton::clicked, this, [this] { EditRulesClick(); });
        connect(DeleteRulesBtn, &QPushButton::clicked, this, [this] { DeleteRulesClick(); });
        connect(MoveRulesUpBtn, &QPushButton::clicked, this,
                [this] { MoveRules(RulesTable->ItemIndex(), RulesTable->ItemIndex() - 1); });
        connect(MoveRulesDownBtn, &QPushButton::clicked, this,
                [this] { MoveRules(RulesTable->ItemIndex(), RulesTable->ItemIndex() + 1); });
        RulesTable->OnDblClick = [this](TListTable*) { EditRulesClick(); };
        RulesTable->OnClick = [this](TListTable*) { EnableControls(); };
        connect(RulesTable->ListBox(), &QListWidget::currentRowChanged, this, [this] { EnableControls(); });
        RulesTable->ListBox()->viewport()->installEventFilter(this);
        // The row serves as the plug-in's index because LoadProgramPages adds one row per plug-in
        // in the manager's order. The manager is asked for again at each double click, and the row
        // is checked against its present count.
        PluginTable->OnDblClick = [](TListTable* table) {
            TZVPluginManager* pm = LoadedPluginManager();
            const int row = table->ItemIndex();
            if (pm && row >= 0 && row < pm->GetCount()) ShowPluginAbout(pm->GetPlugin(row));
        };
    }
    // Sync Options
    {
        QWidget* page = Page(PageIndex("tsSyncOptionsPage"));
        auto* layout = new QVBoxLayout(page);
        auto* text = new QLabel(
            "These settings control the \"Synchronize to Right\" and \"Synchronize to Left\" actions.", page);
        text->setWordWrap(true);
        layout->addWidget(text);
        SyncTabs = new QTabWidget(page);
        // The frames are made without a parent; addTab puts them under the tab widget, which then
        // owns them.
        SyncRightFrame = new TSyncOptionsFrame;
        SyncLeftFrame = new TSyncOptionsFrame;
        SyncTabs->addTab(SyncRightFrame, "Synchronize to Right");
        SyncTabs->addTab(SyncLeftFrame, "Synchronize to Left");
        layout->addWidget(SyncTabs);
        UseRecycleBin = check(page, layout, "Use recycle bin if possible", false);
        layout->addStretch(1);
    }
    // Open With
    {
        QWidget* page = Page(PageIndex("tsOpenWithPage"));
        auto* layout = new QHBoxLayout(page);
        AppTable = new TListTable(page);
        AppTable->TildeForTab = false;
        AppTable->SetSections({{"Description", 130}, {"Command Line", 180}, {"Shortcut", 80}});
        layout->addWidget(AppTable, 1);
        auto* buttons = new QVBoxLayout;
        NewAppBtn = new QPushButton("&New", page);
        EditAppBtn = new QPushButton("&Edit", page);
        DeleteAppBtn = new QPushButton("&Delete", page);
        MoveAppUpBtn = new QPushButton("Move Up", page);
        MoveAppDownBtn = new QPushButton("Move Down", page);
        for (QPushButton* b : {NewAppBtn, EditAppBtn, DeleteAppBtn, MoveAppUpBtn, MoveAppDownBtn})
            buttons->addWidget(b);
        buttons->addStretch(1);
        layout->addLayout(buttons);
        // As with the rules, these work on the live list, Preferences.OpenWith, and the row in the
        // table is the index in it.
        connect(NewAppBtn, &QPushButton::clicked, this, [this] { NewAppClick(); });
        connect(EditAppBtn, &QPushButton::clicked, this, [this] { EditAppClick(); });
        connect(DeleteAppBtn, &QPushButton::clicked, this, [this] { DeleteAppClick(); });
        connect(MoveAppUpBtn, &QPushButton::clicked, this,
                [this] { MoveApp(AppTable->ItemIndex(), AppTable->ItemIndex() - 1); });
        connect(MoveAppDownBtn, &QPushButton::clicked, this,
                [this] { MoveApp(AppTable->ItemIndex(), AppTable->ItemIndex() + 1); });
        AppTable->OnDblClick = [this](TListTable*) { EditAppClick(); };
        connect(AppTable->ListBox(), &QListWidget::currentRowChanged, this, [this] { EnableControls(); });
        AppTable->ListBox()->viewport()->installEventFilter(this);
    }
    // Backups
    {
        QWidget* page = Page(PageIndex("tsBackupsPage"));
        auto* layout = new QVBoxLayout(page);
        BackupOnCopyEdit = check(page, layout, "Backup files before copy");
        BackupOnSaveEdit = check(page, layout, "Backup files before save");
        auto [as, asLayout] = group(page, layout, "Backup \"abc.txt\" as:");
        auto* masks = new QButtonGroup(as);
        // The first six captions stay empty here because they are sample file names that depend on
        // the masks; SetBackupChoices fills them in. Only the last one, the folder choice, has a
        // fixed text.
        for (size_t k = 0; k < 7; ++k) {
            BackupMask[k] = radio(as, asLayout, k == 6 ? "abc.txt in this folder:" : "");
            masks->addButton(BackupMask[k]);
        }
        auto* pathRow = new QHBoxLayout;
        BackupPathEdit = new QLineEdit(as);
        BackupBrowseBtn = new QPushButton("...", as);
        BackupBrowseBtn->setToolTip("Browse for backup folder");
        pathRow->addWidget(BackupPathEdit, 1);
        pathRow->addWidget(BackupBrowseBtn);
        asLayout->addLayout(pathRow);
        connect(BackupPathEdit, &QLineEdit::textEdited, this, changed);
        connect(BackupBrowseBtn, &QPushButton::clicked, this, [this] {
            TBrowseDlg dlg(this);
            dlg.setWindowTitle("Select Folder for Backups");
            dlg.StartPath = BackupPathEdit->text().toStdString();
            if (dlg.Execute()) {
                BackupPathEdit->setText(Q(dlg.ResultPath));
                SomethingChanged();
            }
        });
        layout->addStretch(1);
    }
    // Source control
    {
        QWidget* page = Page(PageIndex("tsSourceControl"));
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(new QLabel("Associations:", page));
        SccAssocTable = new TListTable(page);
        SccAssocTable->TildeForTab = false;
        SccAssocTable->SetSections({{"Directory", 220}, {"Project", 180}});
        layout->addWidget(SccAssocTable, 1);
        // The notice is a child of the table and lies over it rather than in the layout.
        // EnableControls shows it while no provider is found.
        SccNoProviders = new QLabel("No source control providers detected.", SccAssocTable);
        SccNoProviders->setAlignment(Qt::AlignCenter);
        SccNoProviders->setGeometry(10, 40, 380, 30);
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel("Folder:", page));
        SccPathEdit = new QLineEdit(page);
        row->addWidget(SccPathEdit, 1);
        SccAddBtn = new QPushButton("Add", page);
        SccRemoveBtn = new QPushButton("Remove", page);
        SccConfigureBtn = new QPushButton("Configure", page);
        for (QPushButton* b : {SccAddBtn, SccRemoveBtn, SccConfigureBtn})
            row->addWidget(b);
        layout->addLayout(row);
        SccSilentCheckoutEdit = check(page, layout, "Display silent check out command in menus");
        connect(SccPathEdit, &QLineEdit::textChanged, this, [this] { EnableControls(); });
        connect(SccAssocTable->ListBox(), &QListWidget::currentRowChanged, this, [this] { EnableControls(); });
        // The associations are written as soon as one is added, removed or configured;
        // ApplyProgramPages does not deal with them.
        auto save = [] { GetSccProxy().SaveAssociations(SccAssocFileName); };
        connect(SccAddBtn, &QPushButton::clicked, this, [this, save] {
            TSccProxy& proxy = GetSccProxy();
            const std::string folder = SccPathEdit->text().toStdString();
            // An association is added first and configured second. If configuring fails or is
            // given up, the entry just added is taken out again and nothing is saved, so no
            // half-made association remains.
            if (!proxy.AddAssociation(this, folder)) return;
            if (!proxy.ConfigureAssociation(this, folder)) {
                proxy.RemoveAssociation(folder);
                return;
            }
            // Clearing the field fires textChanged, and through EnableControls that turns the Add
            // button off until a new folder is typed.
            SccPathEdit->clear();
            FillSccTable(proxy.AssociationCount() - 1);
            save();
        });
        connect(SccRemoveBtn, &QPushButton::clicked, this, [this, save] {
            TSccProxy& proxy = GetSccProxy();
            const int row = SccAssocTable->ItemIndex();
            if (row < 0 || row >= proxy.AssociationCount()) return;
            proxy.RemoveAssociation(proxy.GetAssociation(row).LocalPath);
            // Selects the last row that is left. After the last association has gone this is -1,
            // which FillSccTable takes as no selection.
            FillSccTable(proxy.AssociationCount() - 1);
            save();
        });
        connect(SccConfigureBtn, &QPushButton::clicked, this, [this, save] {
            TSccProxy& proxy = GetSccProxy();
            const int row = SccAssocTable->ItemIndex();
            if (row < 0 || row >= proxy.AssociationCount()) return;
            proxy.ConfigureAssociation(this, proxy.GetAssociation(row).LocalPath);
            FillSccTable(row);
            save();
        });
    }
}

// ---- Loading --------------------------------------------------------------------------------

void TOptionsDlg::LoadProgramPages() {
    const TZVPreferences& p = Preferences;
    ShowHintsEdit->setChecked(p.Hints);
    (p.BeepType ? BeepAsterisk : BeepDefault)->setChecked(true);
    ScriptBeepEdit->setChecked(p.BeepWhenDone);
    ScriptCloseEdit->setChecked(p.CloseWhenDone);
    SharedScriptsEdit->setText(Q(p.SharedPath));
    ArchiveMasksEdit->setText(Q(Preferences.ArchiveMasks.GetText()));
    // Remembered as the state found on the system, so that ApplyShellExtension installs or
    // uninstalls only when the box differs from it.
    shellExtInstalled_ = IsShellExtensionInstalled();
    ShellExtEdit->setChecked(shellExtInstalled_);
    ShellExtSubmenuEdit->setChecked(p.ViewersInExplorer);
    // Read without making the key: only an apply writes it.
    ShellExtSwitchesEdit->clear();
    // The field was cleared first, so a key that cannot be read, or has no such value, simply
    // leaves it empty. Loading the dialog goes on either way.
    try {
        TZVRegistry registry(HKEY_CURRENT_USER);
        if (registry.OpenKeyReadOnly(kShellExKey) && registry.ValueExists("CmdLineOption"))
            ShellExtSwitchesEdit->setText(Q(registry.ReadString("CmdLineOption")));
    } catch (const std::exception&) {
    }

    // A value of 4 or more has no button and would index past the array. It checks nothing, and
    // ApplyProgramPages writes a new value only for a checked button.
    if (p.ShowOnStartup < 4) Startup[p.ShowOnStartup]->setChecked(true);
    StartupFileOnlyEdit->setChecked(p.ConfirmFileCompare);
    (p.FileOnlyCompare == 3 ? FOQCRulesEdit : FOQCBinaryEdit)->setChecked(true);
    MultiInstanceEdit->setChecked(p.AllowMultiInstances);
    MultiViewerEdit->setChecked(p.AllowMultipleViewers);
    // Skipping the dialog has meaning only while that dialog is shown at all, so the box needs
    // both settings; ApplyProgramPages stores it by the same rule.
    FOSkipOnMismatchEdit->setChecked(p.ConfirmFileCompare && p.FileOnlySkipOnMismatch);

    ConfirmCopy->setChecked(p.ConfirmFileCopy);
    ConfirmMove->setChecked(p.ConfirmFileMove);
    ConfirmCreate->setChecked(p.ConfirmFolderCreate);
    ConfirmReadonly->setChecked(p.ConfirmReadonly);
    ConfirmSysFile->setChecked(p.ConfirmOverwriteSysFile);
    ConfirmMoveOverwrite->setChecked(p.ConfirmMoveOverExisting);
    ConfirmCompare->setChecked(p.ConfirmContentCompare);
    AudibleNoticeEdit->setChecked(p.AudibleNotice);
    // A stored value above 2 falls back to 0, "Prompt", the choice that asks the user.
    SyncConfirm[p.SyncInteractive <= 2 ? p.SyncInteractive : 0]->setChecked(true);

    FillRulesTable(-1);
    PluginTable->Items().Clear();
    // No plug-in manager leaves the table empty. Otherwise the rows follow the manager's order
    // without gaps, which the double click handler counts on.
    if (TZVPluginManager* pm = LoadedPluginManager())
        for (int i = 0; i < pm->GetCount(); ++i) {
            const TPlugin& plugin = pm->GetPlugin(i);
            std::string kinds;
            // Puts a comma before each kind but the first: a plug-in with rules and a viewer reads
            // "Rules, Viewer", and one with none of the three an empty cell.
            auto add = [&](const char* k) { kinds += (kinds.empty() ? "" : ", ") + std::string(k); };
            if (plugin.Flags & pfHasRulesClass) add("Rules");
            if (plugin.Flags & pfHasViewers) add("Viewer");
            if (plugin.Flags & pfHasContainer) add("Container");
            PluginTable->Items().Add(Row({plugin.FileName, kinds, plugin.Name, plugin.VersionText}));
        }

    // The numbers are the direction bits of SubOpTypes, 1 for the right and 2 for the left; they
    // decide which actions each frame offers.
    SyncRightFrame->LoadPreset(p.SyncRight, 1);
    SyncLeftFrame->LoadPreset(p.SyncLeft, 2);
    SyncRightFrame->OnPresetChange = [this] { SomethingChanged(); };
    SyncLeftFrame->OnPresetChange = [this] { SomethingChanged(); };
    SyncTabs->setCurrentIndex(0);
    UseRecycleBin->setChecked(p.Recycle);

    FillAppTable(-1);

    BackupOnCopyEdit->setChecked(p.BackupOnCopy);
    BackupOnSaveEdit->setChecked(p.BackupOnSave);
    SetBackupChoices();
    BackupPathEdit->setText(Q(p.BackupPath));

    FillSccTable(-1);
    SccSilentCheckoutEdit->setChecked(p.SccSilentCheckout);
}

// Labels the first six choices with the name that a sample file would get, and checks the one
// whose mask equals the stored mask. A stored mask that equals none of them checks nothing. If
// BackupOption equals one of the fixed masks, both match and the later button ends up checked.
void TOptionsDlg::SetBackupChoices() {
    for (int k = 0; k < 7; ++k) {
        const std::string mask = BackupChoiceMask(k);
        if (k < 6) BackupMask[size_t(k)]->setText(Q(BuildBackupFileName("abc.txt", mask)));
        if (mask == Preferences.BackupMask) BackupMask[size_t(k)]->setChecked(true);
    }
}

// Rebuilds the rules table in the manager's order, so a row number is also the index of its set.
// Position matters, since a set can be hidden by those above it; that is why the whole table is
// redone after each change. A select of -1 leaves no row chosen.
void TOptionsDlg::FillRulesTable(int select) {
    TRulesManager& manager = GlobalRulesManager();
    // Works on a snapshot, held for the length of the fill, so the names, masks and shadow tests
    // all come from the same list of sets.
    const auto snapshot = manager.Snapshot();
    const auto& sets = snapshot->Sets;
    RulesTable->Items().BeginUpdate();
    RulesTable->Items().Clear();
    for (size_t i = 0; i < sets.size(); ++i) {
        const TRules& rules = *sets[i];
        // A set whose every mask a set above it takes can never be chosen.
        bool shadowed = false;
        // The top set has nothing above it and so cannot be shadowed.
        if (i > 0) {
            TtwMaskSet masks(rules.GetFileTypes());
            // Starts out true only if there are masks, because a set without any would otherwise
            // pass the loop untested and be marked.
            shadowed = masks.Count() > 0;
            // Each mask is given to the sets above as though it were a file name. Different sets
            // may take different masks: with "*.c" in the first set and "*.h" in the second, a
            // third set holding just those two is marked. One mask that nobody takes ends the loop
            // and leaves the row plain.
            for (int32_t m = 0; m < masks.Count() && shadowed; ++m) {
                const std::string mask = masks.GetMaskTexts()[size_t(m)];
                bool taken = false;
                for (size_t j = 0; j < i && !taken; ++j)
                    taken = sets[j]->MatchesFile(mask);
                shadowed = taken;
            }
        }
        QString text = Row({rules.GetName(), rules.GetFileTypes(), rules.GetViewerName()});
        // The mark and its six digits go in front of the first cell with no tab after them, so the
        // columns do not shift.
        if (shadowed) text = QString(QChar(kRowColorMark)) + "0000FF" + text;
        RulesTable->Items().Add(text);
    }
    RulesTable->Items().EndUpdate();
    if (select >= 0 && select < RulesTable->Items().Count()) RulesTable->SetItemIndex(select);
    RulesTable->ListBox()->viewport()->update();
    EnableControls();
}

// Adds a set at the top of the list and opens it for editing at once. Whichever way it comes
// about, the new set is item 0 from there on; it is kept if the edit is accepted and deleted if it
// is declined.
void TOptionsDlg::NewRulesClick(bool clone) {
    TRulesManager& manager = GlobalRulesManager();
    try {
        if (clone) {
            const int row = RulesTable->ItemIndex();
            if (row < 0) return;
            std::unique_ptr<TRules> copy = manager.GetItem(row)->Clone();
            // The copy loses its name so that two sets do not carry the same one.
            copy->SetName("");
            // Add returns the index of the new set, and Move brings that to the top, ahead of the
            // sets that might otherwise take its files first.
            manager.Move(manager.Add(std::move(copy)), 0);
        } else if (TZVViewerManager* vm = LoadedViewerManager(); vm && vm->GetHandlerCount() > 1) {
            // With more than one handler the user picks one first. The code below edits item 0, so
            // an accepted pick must have left its new set at the top; a cancelled one returns
            // before anything is deleted.
            TPickHandlerDlg pick(this);
            if (pick.exec() != QDialog::Accepted) return;
        } else {
            std::unique_ptr<TRules> rules = TFreeForm1Rules().Create();
            rules->SetName("");
            rules->SetFileTypes("*.*");
            manager.Move(manager.Add(std::move(rules)), 0);
        }
        // The edit works on a clone, and the set in the manager is replaced only once it is
        // accepted.
        std::unique_ptr<TRules> edited = manager.GetItem(0)->Clone();
        bool accepted = false;
        try {
            accepted = edited->Edit();
        } catch (...) {
            // If the editor throws, the new set is taken out again before the outer handler
            // reports the error, just as if the edit had been declined.
            manager.Delete(0);
            throw;
        }
        if (accepted) {
            manager.Replace(0, std::move(edited));
            rulesChanged_ = true;
            FillRulesTable(0);
        } else {
            // A declined new set leaves nothing behind.
            manager.Delete(0);
            // The table has not been refilled yet, so its index still belongs to the list as it
            // was before the new set went in. With that set deleted again, the same row is the
            // right one to select.
            FillRulesTable(RulesTable->ItemIndex());
        }
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
        FillRulesTable(0);
    }
    RulesTable->setFocus();
}

void TOptionsDlg::EditRulesClick() {
    const int row = RulesTable->ItemIndex();
    if (row < 0) return;
    TRulesManager& manager = GlobalRulesManager();
    try {
        // Editing a clone means that a cancelled or failed edit leaves the set in use as it was.
        std::unique_ptr<TRules> edited = manager.GetItem(row)->Clone();
        if (edited->Edit()) {
            manager.Replace(row, std::move(edited));
            rulesChanged_ = true;
        }
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    // Refilled even without a change. After an accepted edit the masks may differ, and with them
    // the marks on this row and those below.
    FillRulesTable(row);
    RulesTable->setFocus();
}

void TOptionsDlg::DeleteRulesClick() {
    const int row = RulesTable->ItemIndex();
    if (row < 0) return;
    TRulesManager& manager = GlobalRulesManager();
    const std::string name = manager.GetItem(row)->GetName();
    if (ShowMessageDlg("Delete rules definition?\r\r" + EscapeAmpersands(name), mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    manager.Delete(row);
    rulesChanged_ = true;
    // Selects the set that moved up into the gap. Deleting row 2 of three leaves a count of 2 and
    // so selects row 1; deleting the only set gives -1, no selection.
    FillRulesTable(std::min(row, manager.GetCount() - 1));
    RulesTable->setFocus();
}

// Moves one set to another position and keeps it selected. The bounds are tested here because
// callers pass the current row plus or minus one, which can lie outside the list or come from no
// selection at all.
void TOptionsDlg::MoveRules(int from, int to) {
    TRulesManager& manager = GlobalRulesManager();
    if (from < 0 || to < 0 || from >= manager.GetCount() || to >= manager.GetCount() || from == to) return;
    manager.Move(from, to);
    rulesChanged_ = true;
    FillRulesTable(to);
    RulesTable->setFocus();
}

// Rebuilds the Open With table from Preferences, one row per entry in the same order, so the row
// can be used as an index by the edit, delete and move handlers.
void TOptionsDlg::FillAppTable(int select) {
    AppTable->Items().BeginUpdate();
    AppTable->Items().Clear();
    for (const TOpenWithRec& rec : Preferences.OpenWith) {
        std::string shortcut;
        // A shortcut of 0 means none, and one that is not among the choices is shown as an empty
        // cell too; the stored value is not touched.
        for (const TShortcutChoice& c : ShortcutChoices())
            if (rec.Shortcut && c.Shortcut == rec.Shortcut) shortcut = c.Text;
        AppTable->Items().Add(Row({rec.Description, rec.CommandLine, shortcut}));
    }
    AppTable->Items().EndUpdate();
    if (select >= 0 && select < AppTable->Items().Count()) AppTable->SetItemIndex(select);
    AppTable->ListBox()->viewport()->update();
    EnableControls();
}

void TOptionsDlg::NewAppClick() {
    TOpenWithRec rec;
    TOpenWithDlg dlg(this);
    if (!dlg.Edit(rec)) return;
    // The entry goes straight into Preferences, not into a copy held by the dialog;
    // openWithChanged_ records that the list was altered.
    Preferences.OpenWith.push_back(rec);
    openWithChanged_ = true;
    FillAppTable(int(Preferences.OpenWith.size()) - 1);
    AppTable->setFocus();
}

void TOptionsDlg::EditAppClick() {
    const int row = AppTable->ItemIndex();
    if (row < 0 || row >= int(Preferences.OpenWith.size())) return;
    TOpenWithDlg dlg(this);
    // The dialog is given the stored entry itself to edit, so an accepted edit needs no copying
    // back.
    if (dlg.Edit(Preferences.OpenWith[size_t(row)])) openWithChanged_ = true;
    FillAppTable(row);
    AppTable->setFocus();
}

void TOptionsDlg::DeleteAppClick() {
    const int row = AppTable->ItemIndex();
    if (row < 0 || row >= int(Preferences.OpenWith.size())) return;
    const std::string text = "Delete \"Open With\" item?\r\r" + EscapeAmpersands(Preferences.OpenWith[size_t(row)].Description);
    if (ShowMessageDlg(text, mtConfirmation, mbYes | mbNo) != mrYes) return;
    Preferences.OpenWith.erase(Preferences.OpenWith.begin() + row);
    openWithChanged_ = true;
    FillAppTable(std::min(row, int(Preferences.OpenWith.size()) - 1));
    AppTable->setFocus();
}

// Takes the entry out and puts it back at its new place, after the same bounds test as in
// MoveRules.
void TOptionsDlg::MoveApp(int from, int to) {
    auto& list = Preferences.OpenWith;
    const int n = int(list.size());
    if (from < 0 || to < 0 || from >= n || to >= n || from == to) return;
    // Must be a copy, since the erase below destroys the element.
    TOpenWithRec rec = list[size_t(from)];
    list.erase(list.begin() + from);
    // The index holds after the erase, because it names the final position: moving A in A, B, C
    // from 0 to 2 leaves B, C, and inserting at 2, now the end, gives B, C, A.
    list.insert(list.begin() + to, rec);
    openWithChanged_ = true;
    FillAppTable(to);
    AppTable->setFocus();
}

// Fills the table in the proxy's order, so that a row number can be passed to GetAssociation.
// Selecting a row is optional, and a number outside the table selects none.
void TOptionsDlg::FillSccTable(int select) {
    TSccProxy& proxy = GetSccProxy();
    SccAssocTable->Items().Clear();
    for (int32_t i = 0; i < proxy.AssociationCount(); ++i) {
        const TSccAssociation a = proxy.GetAssociation(i);
        SccAssocTable->Items().Add(Row({a.LocalPath, a.ProjName}));
    }
    if (select >= 0 && select < SccAssocTable->Items().Count()) SccAssocTable->SetItemIndex(select);
}

// ---- Enabling -----------------------------------------------------------------------------

void TOptionsDlg::EnableControls() {
    // General
    const bool shell = ShellExtEdit->isChecked();
    ShellExtSubmenuEdit->setEnabled(shell);
    ShellExtSwitchesEdit->setEnabled(shell);
    // Startup
    const bool fileOnly = StartupFileOnlyEdit->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(FOQCBinaryEdit), static_cast<QWidget*>(FOQCRulesEdit),
                       static_cast<QWidget*>(FOSkipOnMismatchEdit)})
        w->setEnabled(fileOnly);
    // Rules
    const int rule = RulesTable->ItemIndex();
    const int rules = RulesTable->Items().Count();
    MoveRulesUpBtn->setEnabled(rule > 0);
    MoveRulesDownBtn->setEnabled(rule >= 0 && rule < rules - 1);
    for (QPushButton* b : {DeleteRulesBtn, EditRulesBtn, CloneRulesBtn})
        b->setEnabled(rule >= 0);
    // Open With
    const int app = AppTable->ItemIndex();
    const int apps = AppTable->Items().Count();
    MoveAppUpBtn->setEnabled(app > 0);
    MoveAppDownBtn->setEnabled(app >= 0 && app < apps - 1);
    DeleteAppBtn->setEnabled(app >= 0);
    EditAppBtn->setEnabled(app >= 0);
    // Backups
    const bool backups = BackupOnCopyEdit->isChecked() || BackupOnSaveEdit->isChecked();
    for (QRadioButton* b : BackupMask)
        b->setEnabled(backups);
    // The path can be edited only if backups are made at all and the folder choice, the last
    // button, is the one checked.
    const bool folder = backups && BackupMask[6]->isChecked();
    BackupPathEdit->setEnabled(folder);
    BackupBrowseBtn->setEnabled(folder);
    // Source control
    const bool providers = GetSccProxy().ProviderCount() > 0;
    SccNoProviders->setVisible(!providers);
    SccAssocTable->setEnabled(providers);
    SccPathEdit->setEnabled(providers);
    SccAddBtn->setEnabled(providers && !SccPathEdit->text().isEmpty());
    SccRemoveBtn->setEnabled(providers && SccAssocTable->ItemIndex() >= 0);
    SccConfigureBtn->setEnabled(providers && SccAssocTable->ItemIndex() >= 0);
    SccSilentCheckoutEdit->setEnabled(providers);

    EnableViewerControls();
    EnableFTPControls();
    ApplyBtn->setEnabled(modified_);
}

// ---- Applying ---------------------------------------------------------------------------------

void TOptionsDlg::ApplyBackupFolderCheck() {
    const std::string path = BackupPathEdit->text().toStdString();
    if (!BackupMask[6]->isChecked() || path == Preferences.BackupPath || path.empty()) return;
    TEntryFactory* factory = TEntryFactory::Instance();
    // A path that opens needs no question. Without a factory the folder cannot be looked up or
    // created, so nothing is asked.
    if (!factory || factory->OpenPath(path)) return;
    const std::string question = "The folder " + path + " does not exist.  Create it?";
    if (ShowMessageDlg(question, mtConfirmation, mbYes | mbNo) != mrYes) return;
    TEntry* entry = nullptr;
    bool made = false;
    try {
        // Creation counts as done only if the call succeeds and also yields an entry. An exception
        // is treated as a plain failure, so both end in the same message.
        made = factory->OpenPathEx(path, TEFFlags(ekFolder, efoCreateMissing), entry) && entry;
    } catch (const std::exception&) {
        made = false;
    }
    if (!made) {
        QApplication::beep();
        ShowMessageDlg("Unable to create " + path, mtError, mbOK);
    }
}

// Brings the context menu entry into line with the boxes. Errors are shown here and do not reach
// the caller, so ApplyProgramPages carries on with the settings that follow.
void TOptionsDlg::ApplyShellExtension() {
    TZVPreferences& p = Preferences;
    const bool wanted = ShellExtEdit->isChecked();
    // A missing library is reported; the rest of the apply goes on.
    try {
        // The switches are stored if the extension is installed or about to be. Otherwise no key
        // is written for something that is not in use.
        if (shellExtInstalled_ || wanted) {
            p.ViewersInExplorer = ShellExtSubmenuEdit->isChecked();
            auto store = CreateSettingsStore(ssRegistry, kShellExKey);
            TSettingsKeyGuard key(*store, "");
            store->WriteString("CmdLineOption", ShellExtSwitchesEdit->text().toStdString());
        }
        // Installs or uninstalls only on a difference. shellExtInstalled_ is updated after the
        // call has succeeded, so if it throws, the old state stands and the next apply tries
        // again.
        if (wanted != shellExtInstalled_) {
            if (shellExtInstalled_)
                UninstallShellExtension();
            else
                InstallShellExtension();
            shellExtInstalled_ = wanted;
        }
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    // Has a try block of its own, so the viewers are still updated when storing the switches or
    // installing has failed.
    try {
        UpdateShellExtensionViewers();
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}

// Copies the program's pages back into Preferences. Rules, Open With entries and source control
// associations are not handled here, because their buttons have already changed the live data.
void TOptionsDlg::ApplyProgramPages() {
    TZVPreferences& p = Preferences;
    p.ConfirmFileCopy = ConfirmCopy->isChecked();
    p.ConfirmFileMove = ConfirmMove->isChecked();
    p.ConfirmFolderCreate = ConfirmCreate->isChecked();
    p.ConfirmReadonly = ConfirmReadonly->isChecked();
    p.ConfirmOverwriteSysFile = ConfirmSysFile->isChecked();
    p.ConfirmMoveOverExisting = ConfirmMoveOverwrite->isChecked();
    p.ConfirmContentCompare = ConfirmCompare->isChecked();
    p.AudibleNotice = AudibleNoticeEdit->isChecked();
    // Only a checked button writes a value, so a group with none checked keeps the stored setting.
    // The startup and backup choices below work the same way.
    for (uint8_t k = 0; k < 3; ++k)
        if (SyncConfirm[k]->isChecked()) p.SyncInteractive = k;

    p.Hints = ShowHintsEdit->isChecked();
    p.BeepType = BeepAsterisk->isChecked() ? 64 : 0;
    p.AllowMultiInstances = MultiInstanceEdit->isChecked();
    p.AllowMultipleViewers = MultiViewerEdit->isChecked();
    p.ConfirmFileCompare = StartupFileOnlyEdit->isChecked();
    // Uses the ConfirmFileCompare just stored by the line above, so the two must stay in this
    // order. A skip box that is still checked while its parent option is off is stored as false.
    p.FileOnlySkipOnMismatch = FOSkipOnMismatchEdit->isChecked() && p.ConfirmFileCompare;
    // Stores 3 for the rules-based compare and 2 for the binary one; LoadProgramPages takes
    // whatever is not 3 as binary.
    p.FileOnlyCompare = FOQCRulesEdit->isChecked() ? 3 : 2;
    for (uint8_t k = 0; k < 4; ++k)
        if (Startup[k]->isChecked()) p.ShowOnStartup = k;

    ApplyShellExtension();

    // Takes over the frames' edited copies as a whole, including actions that their combo boxes
    // could not show.
    p.SyncRight = SyncRightFrame->Preset();
    p.SyncLeft = SyncLeftFrame->Preset();
    p.Recycle = UseRecycleBin->isChecked();

    p.BeepWhenDone = ScriptBeepEdit->isChecked();
    p.CloseWhenDone = ScriptCloseEdit->isChecked();
    p.SharedPath = SharedScriptsEdit->text().toStdString();
    p.ArchiveMasks.SetText(ArchiveMasksEdit->text().toStdString());

    p.BackupOnCopy = BackupOnCopyEdit->isChecked();
    p.BackupOnSave = BackupOnSaveEdit->isChecked();
    // Stores the mask itself, not the number of the choice, and SetBackupChoices later finds the
    // button by comparing masks. A stored mask that fits no button survives, as long as the user
    // checks none.
    for (int k = 0; k < 7; ++k)
        if (BackupMask[size_t(k)]->isChecked()) p.BackupMask = BackupChoiceMask(k);
    p.BackupPath = BackupPathEdit->text().toStdString();
    p.SccSilentCheckout = SccSilentCheckoutEdit->isChecked();
}
