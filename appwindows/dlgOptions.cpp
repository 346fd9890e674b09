/*
 * Builds the frame of the options window: the page tree, the stacked sheets, the OK, Cancel and
 * Apply buttons, and the page where menu shortcuts are edited. The constructor creates the
 * program's own sheets, and the first show adds the plug-in pages, fills the tree and loads the
 * controls. The order in pages_ is the page number that the tree items carry, so pages must be in
 * place before the tree is built. Applying goes from the controls to the preferences and the menu,
 * then through the OnApplied callback to the save. OpenDialog is the one global through which a
 * plug-in's change notice finds the window.
 */
#include "dlgOptions.h"

#include "TWLisTab.h"
#include "ruleManager.h"
#include "viewManager.h"
#include "zvAutoComplete.h"
#include "zvLayouts.h"
#include "zvLog.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

// Set when the plug-in pages are added on the first show, not by the constructor, and cleared in
// FreePluginPages. It does not own the dialog.
TOptionsDlg* OpenDialog = nullptr;

// A plug-in page's controls changed.
void HostPageChanged() noexcept {
    // Plug-ins call this through a plain function pointer. An exception leaving a noexcept
    // function would end the program, so it is dropped here.
    try {
        if (OpenDialog) OpenDialog->MarkModified();
    } catch (...) {
    }
}

// Every loaded plug-in's option pages record.
std::vector<TPropertiesInfoRec*> PluginProperties(std::vector<void*>* modules = nullptr) {
    std::vector<TPropertiesInfoRec*> list;
    // Without a loaded plug-in manager the result is an empty list, and modules stays as it was.
    if (TZVPluginManager* pm = LoadedPluginManager())
        for (int i = 0; i < pm->GetCount(); ++i)
            if (TPropertiesInfoRec* props = pm->GetPlugin(i).Properties) {
                // Both lists grow together, so modules[i] is the module that owns list[i].
                // AddPluginPages relies on this to find the requested plug-in.
                list.push_back(props);
                if (modules) modules->push_back(pm->GetPlugin(i).Module);
            }
    return list;
}

void CallApplyPages() {
    for (TPropertiesInfoRec* props : PluginProperties())
        if (props->ApplyPages) props->ApplyPages();
}

// A row's text on the Keyboard page: the hint, else the caption, without
// the first "&" and the first "...".
QString CommandText(const QAction* item) {
    // For example, an action with no status tip and the text "&Copy..." gives "Copy".
    QString text = item->statusTip().isEmpty() ? item->text() : item->statusTip();
    if (const int amp = text.indexOf('&'); amp >= 0) text.remove(amp, 1);
    if (const int dots = text.indexOf("..."); dots >= 0) text.remove(dots, 3);
    return text;
}

// The accelerator letter of a caption: the character after the first "&"
// that is not doubled; 0 for none.
QChar AcceleratorOf(const QString& caption) {
    // The loop stops one short of the end, so an "&" in last place has no following character to
    // read. In "Save && E&xit" the pair at 5 and 6 is skipped as a literal ampersand, and the "&"
    // at 9 gives X.
    for (int i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        return caption[i + 1].toUpper();
    }
    return QChar();
}

QString ShortcutText(uint16_t shortcut) {
    // Code 0 means no shortcut and gives an empty text. PortableText keeps the spelling the same
    // on all platforms.
    return shortcut ? ShortCutToKeySequence(shortcut).toString(QKeySequence::PortableText) : QString();
}

} // namespace

TOptionsDlg* OpenOptionsDialog() {
    // Gives nullptr for a dialog that is constructed but not yet shown.
    return OpenDialog;
}

TOptionsDlg::TOptionsDlg(QWidget* owner) : QDialog(owner) {
    setObjectName("OptionsDlg");
    setWindowTitle("Options");
    auto* outer = new QVBoxLayout(this);
    auto* middle = new QHBoxLayout;
    outer->addLayout(middle, 1);
    OptionsTree = new QTreeWidget(this);
    OptionsTree->setHeaderHidden(true);
    OptionsTree->setFixedWidth(170);
    middle->addWidget(OptionsTree);
    auto* right = new QVBoxLayout;
    middle->addLayout(right, 1);
    Heading = new QLabel(this);
    QFont bold = Heading->font();
    bold.setBold(true);
    Heading->setFont(bold);
    right->addWidget(Heading);
    PageControl = new QStackedWidget(this);
    right->addWidget(PageControl, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    ApplyBtn = new QPushButton("&Apply", this);
    for (QPushButton* b : {OKBtn, CancelBtn, ApplyBtn})
        buttons->addWidget(b);
    outer->addLayout(buttons);

    // The sheets in page order; each page's builder fills its own.
    const std::pair<const char*, const char*> sheets[] = {
        {"tsGeneralPage", "General|General Program Settings"},
        {"tsStartupPage", "Startup|Startup Options"},
        {"tsConfirmationsPage", "Confirmations|Confirmations"},
        {"tsRulesPage", "Rules|File Comparison Rules"},
        {"tsFolderViewerPage", "Folder Viewer|Folder Viewer Settings"},
        {"tsMainColorsPage", ">Colors|Folder Viewer Colors"},
        {"tsSyncOptionsPage", "Sync Options|Sync Options"},
        {"tsFileViewerPage", "File Viewer|File Viewer Settings"},
        {"tsViewColorsPage", ">Colors|File Viewer Colors"},
        {"tsNextDiffPage", ">Next Difference|Next Difference"},
        {"tsFontsPage", "Fonts|Fonts"},
        {"tsOpenWithPage", "Open With|\"Open With\" Applications"},
        {"tsBackupsPage", "Backups|File Backups"},
        {"tsFTPPage", "FTP|FTP Settings"},
        {"tsFTPAdvancedPage", ">Advanced|Advanced FTP Settings"},
        {"tsFirewallPage", ">Firewall / Proxy|Firewall / Proxy Settings"},
        {"tsSourceControl", "Source Control|Source Control Integration"},
        {"tsShortcutsPage", ""},
    };
    // A caption is "tree text|heading", and a leading ">" puts the page under the last top-level
    // one. The Keyboard sheet has no caption here because PageCaption takes it from
    // ShortcutsCaption, which the opener sets after construction.
    for (const auto& [name, caption] : sheets)
        AddPage(name, caption);
    // The builders come after the AddPage loop because a builder finds its sheet by name;
    // BuildKeyboard, for one, would get a null page otherwise.
    BuildPrograms();
    BuildViewers();
    BuildFTP();
    BuildKeyboard();

    connect(OKBtn, &QPushButton::clicked, this, [this] {
        try {
            ApplyAndSave();
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
        // This stands outside the try, so the dialog also closes after an error message. Apply, by
        // contrast, leaves it open.
        accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ApplyBtn, &QPushButton::clicked, this, [this] {
        // The key the Keyboard page just took is no press of Apply.
        if (keyConsumed_) return;
        try {
            ApplyAndSave();
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
    });
    connect(OptionsTree, &QTreeWidget::currentItemChanged, this, [this] { TreeChanged(); });
    resize(700, 520);
}

TOptionsDlg::~TOptionsDlg() {
    // Has to happen here, while the sheets still exist: the base class destructor deletes the
    // child widgets, and the plug-ins must have freed their windows by then.
    FreePluginPages();
}

QWidget* TOptionsDlg::AddPage(const char* name, const QString& caption) {
    auto* sheet = new QWidget;
    sheet->setObjectName(name);
    // The stack takes ownership of the sheet, which was created without a parent. pages_ holds a
    // plain pointer to it.
    PageControl->addWidget(sheet);
    pages_.push_back({sheet, caption});
    return sheet;
}

int TOptionsDlg::PageIndex(const QString& sheetName) const {
    // Plug-in sheets all share the name "tsPluginPage", so that name finds the first of them.
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].Sheet->objectName() == sheetName) return int(i);
    return -1;
}

QWidget* TOptionsDlg::Page(int index) const {
    return index >= 0 && index < PageCount() ? pages_[size_t(index)].Sheet : nullptr;
}

int TOptionsDlg::PageCount() const {
    return int(pages_.size());
}

int TOptionsDlg::CurrentPage() const {
    // Goes by the widget rather than the stack's own index, so the answer is a position in pages_.
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].Sheet == PageControl->currentWidget()) return int(i);
    return -1;
}

QString TOptionsDlg::PageCaption(int index) const {
    if (index < 0 || index >= PageCount()) return {};
    if (pages_[size_t(index)].Sheet->objectName() == "tsShortcutsPage") return ShortcutsCaption;
    return pages_[size_t(index)].Caption;
}

void TOptionsDlg::ShowPage(int index) {
    // Selecting the item fires currentItemChanged, which switches the sheet through TreeChanged. A
    // page with no tree item, such as Keyboard without a MenuBar, leaves the selection alone.
    for (QTreeWidgetItemIterator it(OptionsTree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == index) {
            OptionsTree->setCurrentItem(*it);
            return;
        }
}

void TOptionsDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Later shows of the same dialog skip the setup; a second FormShow would add the plug-in pages
    // again and reload the controls over the user's edits.
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TOptionsDlg::FormShow() {
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
    // While this is set, SomethingChanged ignores the signals that the controls send as they are
    // filled.
    loading_ = true;
    EnableAutoComplete(SharedScriptsEdit, true);
    EnableAutoComplete(SharedSessionsEdit, false);
    EnableAutoComplete(BackupPathEdit, true);
    EnableAutoComplete(SccPathEdit, true);
    // A failing plug-in must not keep the dialog from opening. Pages inserted before the failure
    // stay in pages_ and get their tree items below.
    try {
        AddPluginPages();
    } catch (...) {
    }
    BuildTree();
    if (MenuBar) CollectMenuCommands();
    keyConsumed_ = false;
    LoadControls();
    // MarkModified does not look at loading_, so a plug-in that reports a change while its page is
    // created has set the flag by now. It is cleared before EnableControls reads the state.
    modified_ = false;
    EnableControls();
    OptionsTree->setFocus();
    loading_ = false;
}

void TOptionsDlg::AddPluginPages() {
    // Set before the first CreatePage, so a notice sent during creation already finds the dialog.
    OpenDialog = this;
    std::vector<void*> modules;
    const std::vector<TPropertiesInfoRec*> all = PluginProperties(&modules);
    for (size_t p = 0; p < all.size(); ++p) {
        TPropertiesInfoRec* props = all[p];
        props->PageChanged = HostPageChanged;
        const int count = props->PageCount ? props->PageCount() : 0;
        // Recorded before any page is created, so that FreePluginPages still reaches this plug-in
        // if a later step throws.
        pluginPages_.emplace_back(props, count);
        for (int index = 0; index < count; ++index) {
            // The plug-in pages sit between Next Difference and Fonts.
            const int at = PageIndex("tsFontsPage");
            // The position is looked up again in each round because every page kept pushes Fonts
            // down by one. With Fonts at 10, two plug-in pages land at 10 and 11 in their own
            // order, and Fonts ends at 12.
            auto* sheet = new QWidget;
            sheet->setObjectName("tsPluginPage");
            PageControl->insertWidget(at, sheet);
            auto* window = static_cast<QWidget*>(props->CreatePage ? props->CreatePage(sheet, index) : nullptr);
            if (!window) {
                // Deleting the sheet also takes it out of the stack, so the stack and pages_ stay
                // in step and the next page gets the same position.
                delete sheet;
                continue;
            }
            if (PluginModule && modules[p] == PluginModule) {
                // Clearing PluginModule makes the plug-in's first created page win. The index
                // stays valid because later pages are inserted behind it.
                StartPage = at;
                PluginModule = nullptr;
            }
            // The window title is split at "|" like the program's own captions: tree text before
            // it, heading after it. A title without "|" leaves the heading empty.
            pages_.insert(pages_.begin() + at, TPageInfo{sheet, window->windowTitle().left(255), true});
        }
    }
}

void TOptionsDlg::FreePluginPages() {
    // Done before the pages are freed, so a change notice sent meanwhile finds no dialog. The
    // comparison protects another dialog that has since taken the pointer.
    if (OpenDialog == this) OpenDialog = nullptr;
    if (pluginPages_.empty()) return;
    // The plug-ins free their own page windows; the sheets go afterwards.
    for (auto& [props, count] : pluginPages_)
        for (int index = 0; index < count; ++index)
            if (props->FreePage) props->FreePage(index);
    pluginPages_.clear();
}

void TOptionsDlg::BuildTree() {
    OptionsTree->clear();
    QTreeWidgetItem* lastTop = nullptr;
    QTreeWidgetItem* start = nullptr;
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < PageCount(); ++i) {
        // The sheet is left out of the tree but keeps its number, so the item data below still
        // indexes pages_ directly.
        if (pages_[size_t(i)].Sheet->objectName() == "tsShortcutsPage" && !MenuBar) continue;
        QString text = PageCaption(i).section('|', 0, 0);
        QTreeWidgetItem* item;
        if (text.startsWith('>') && lastTop) {
            // Children hang under the latest top-level item, so there are two levels at most.
            // ">Colors|Folder Viewer Colors" becomes "Colors" under the item made before it at top
            // level.
            item = new QTreeWidgetItem(lastTop, {text.mid(1)});
        } else {
            if (text.startsWith('>')) text = text.mid(1);
            item = new QTreeWidgetItem(OptionsTree, {text});
            lastTop = item;
        }
        // This number is what TreeChanged and ShowPage use to get from an item to its page.
        item->setData(0, Qt::UserRole, i);
        if (!first) first = item;
        if (i == StartPage) start = item;
    }
    OptionsTree->expandAll();
    if (!start) start = first;
    if (start) {
        OptionsTree->setCurrentItem(start);
        // Called directly as well, because selecting an item that is already current sends no
        // signal and the sheet and heading would not be set.
        TreeChanged();
    }
}

void TOptionsDlg::TreeChanged() {
    QTreeWidgetItem* item = OptionsTree->currentItem();
    // There may be no current item, for instance while the tree is being cleared.
    if (!item) return;
    const int index = item->data(0, Qt::UserRole).toInt();
    switching_ = true;
    PageControl->setCurrentWidget(Page(index));
    Heading->setText(PageCaption(index).section('|', 1));
    switching_ = false;
}

void TOptionsDlg::SomethingChanged() {
    // This is the guarded way to report a change; MarkModified, used for plug-in pages, takes
    // effect during loading too.
    if (loading_) return;
    modified_ = true;
    EnableControls();
}

void TOptionsDlg::MarkModified() {
    modified_ = true;
    EnableControls();
}

void TOptionsDlg::LoadControls() {
    LoadProgramPages();
    LoadViewerPages();
    LoadFTPPages();
}

void TOptionsDlg::ApplyControls() {
    // An exception in one of these steps leaves the later ones undone, and ApplyAndSave then goes
    // on to neither the callback nor the save.
    ApplyBackupFolderCheck();
    ApplyProgramPages();
    if (MenuBar) StoreMenuShortcuts();
    ApplyFTPPages();
    ApplyViewerPages();
    CallApplyPages();
}

void TOptionsDlg::ApplyAndSave() {
    // Outside the try: if this throws, the wait cursor is not yet set and the dialog still counts
    // as modified.
    ApplyControls();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // The callback runs before the save, so preferences it changes are written too.
        if (OnApplied) OnApplied(this);
        Preferences.SaveAll(GlobalSettings, true);
        CallApplyPages();
    } catch (...) {
        // Qt stacks override cursors, so each set needs its own restore. Without this one a failed
        // save would leave the wait cursor on.
        QApplication::restoreOverrideCursor();
        modified_ = false;
        EnableControls();
        throw;
    }
    QApplication::restoreOverrideCursor();
    modified_ = false;
    EnableControls();
}

void TOptionsDlg::done(int result) {
    // OK, Cancel, Escape and the window's close button all end in done, which makes this the one
    // place that covers every button.
    CloseLists();
    QDialog::done(result);
}

void TOptionsDlg::CloseLists() {
    // The two lists are edited in place: they are stored whatever the button.
    if (rulesChanged_) {
        // Cleared before the save, so a second call to done does not write the list again.
        rulesChanged_ = false;
        GlobalRulesManager().SaveToFile();
    }
    if (openWithChanged_) {
        openWithChanged_ = false;
        Preferences.SaveOpenWith(GlobalSettings);
    }
}

// ---- Keyboard page ----------------------------------------------------------------------

void TOptionsDlg::BuildKeyboard() {
    QWidget* page = Page(PageIndex("tsShortcutsPage"));
    auto* layout = new QVBoxLayout(page);
    CommandList = new TListTable(page);
    CommandList->TildeForTab = false;
    CommandList->SetSections({{"Command", 280}, {"Shortcut", 140}});
    layout->addWidget(CommandList, 1);
    auto* note = new QLabel("To define a keyboard shortcut, select a menu command from the above list and then "
                            "press the desired keystroke.  Press Delete to remove a shortcut.",
                            page);
    note->setWordWrap(true);
    layout->addWidget(note);
    CollisionLabel1 = new QLabel(page);
    CollisionLabel2 = new QLabel(page);
    CollisionLabel1->setStyleSheet("color: red");
    QFont bold = CollisionLabel2->font();
    bold.setBold(true);
    CollisionLabel2->setFont(bold);
    CollisionLabel1->hide();
    CollisionLabel2->hide();
    layout->addWidget(CollisionLabel1);
    layout->addWidget(CollisionLabel2);
    // The filter sees a keystroke before the list does, so CommandKeyPress can take it as a
    // shortcut instead of letting the list navigate with it.
    CommandList->ListBox()->installEventFilter(this);
    CommandList->OnClick = [this](TListTable*) {
        CollisionLabel1->hide();
        CollisionLabel2->hide();
    };
    // Rows are drawn from commands_, so a changed shortcut needs just InvalidateItem and no new
    // item text. The tab separates the two columns, which is why any tab part of the command text
    // is cut off first.
    CommandList->OnGetDisplayText = [this](TListTable*, int index, QString& text) {
        if (index < 0 || index >= int(commands_.size())) return;
        text = commands_[size_t(index)].Text.section('\t', 0, 0);
        if (commands_[size_t(index)].Shortcut) text += '\t' + ShortcutText(commands_[size_t(index)].Shortcut);
    };
}

void TOptionsDlg::CollectMenuCommands() {
    commands_.clear();
    // Walks depth first, so a command is followed by those of its submenu. The lambda is held in a
    // std::function because it calls itself.
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& items) {
        for (QAction* item : items) {
            // Ends this menu level only; the levels above go on with their next item.
            if (ComponentTag(item) == kMenuWalkStopTag) break;
            // Items without a positive tag get no row, but their submenus are still walked.
            if (ComponentTag(item) > 0)
                commands_.push_back({item, CommandText(item), KeySequenceToShortCut(item->shortcut())});
            if (QMenu* sub = item->menu()) walk(sub->actions());
        }
    };
    walk(MenuBar->actions());
    // The list gets one item per entry of commands_ in the same order, so a list row can be used
    // as an index into commands_.
    CommandList->Items().Clear();
    for (const TCommandRow& row : commands_)
        CommandList->Items().Add(row.Text);
}

uint16_t TOptionsDlg::RowShortcut(int row) const {
    return row >= 0 && row < int(commands_.size()) ? commands_[size_t(row)].Shortcut : 0;
}

bool TOptionsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (CommandList && watched == CommandList->ListBox()) {
        if (event->type() == QEvent::KeyPress) return CommandKeyPress(static_cast<QKeyEvent*>(event));
        // Qt sends ShortcutOverride ahead of the key press; accepting it stops the key from firing
        // a shortcut. This covers repeats while a taken key is held down.
        if (event->type() == QEvent::ShortcutOverride && keyConsumed_) {
            event->accept();
            return true;
        }
        // Losing the focus counts as well, since the key release then goes to another widget and
        // the flag would stay set.
        if (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut) keyConsumed_ = false;
    }
    if (RulesTable && (watched == RulesTable->ListBox()->viewport() || watched == AppTable->ListBox()->viewport())) {
        TListTable* table = watched == RulesTable->ListBox()->viewport() ? RulesTable : AppTable;
        const bool press = event->type() == QEvent::MouseButtonPress;
        const bool release = event->type() == QEvent::MouseButtonRelease;
        auto* mouse = press || release ? static_cast<QMouseEvent*>(event) : nullptr;
        if (press && mouse->button() == Qt::LeftButton) {
            // The press is remembered but passed on, so the list still selects the row.
            dragRow_ = table->ItemAtPos(mouse->position().toPoint(), true);
        } else if (release && dragRow_ >= 0) {
            int target = table->ItemAtPos(mouse->position().toPoint(), true);
            // A release outside the rows means the end of the list. With five rows, dragging row 1
            // into the empty space gives target 4 and so a move from 1 to 4.
            if (target < 0) target = table->Items().Count() - 1;
            // Reset at once, so a release without a new press moves nothing.
            const int from = std::exchange(dragRow_, -1);
            // Equal rows are a plain click, which goes on to the list.
            if (target != from) {
                if (table == RulesTable)
                    MoveRules(from, target);
                else
                    MoveApp(from, target);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool TOptionsDlg::CommandKeyPress(QKeyEvent* event) {
    const int row = CommandList->ItemIndex();
    if (row < 0 || row >= int(commands_.size())) return false;
    // Other modifiers, such as the one Qt sets for keypad keys, are masked out because the tests
    // below compare the whole value.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = event->key();
    const bool ctrlOrAlt = mods & (Qt::ControlModifier | Qt::AltModifier);
    bool formed = false;
    bool none = false;
    if (key == Qt::Key_Delete && mods == Qt::NoModifier) {
        // Delete on its own removes the shortcut; with a modifier it is not accepted as a
        // keystroke here.
        formed = none = true;
    } else if (((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) && ctrlOrAlt) {
        // Letters and digits need Ctrl or Alt. Shift alone is not enough, so typing in the list
        // remains possible.
        formed = true;
    } else if (key >= Qt::Key_F1 && key <= Qt::Key_F12 && mods != Qt::AltModifier) {
        // Alt alone is refused, so Alt+F4 is not taken, while F4, Shift+F4 and Ctrl+Alt+F4 are.
        formed = true;
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || key == Qt::Key_Space) &&
               (mods & Qt::ControlModifier)) {
        // These keys need Ctrl, so plain Enter and Escape still reach the dialog's buttons.
        formed = true;
    } else if ((key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) &&
               mods != Qt::NoModifier) {
        // Plain arrows stay with the list for moving between rows.
        formed = true;
    }
    if (!formed) return false;
    // Set even if the keystroke is refused below. Alt+A shows why it matters: it is also the
    // accelerator of Apply, whose click handler returns while this flag is set.
    keyConsumed_ = true;
    // Both Enter keys are stored as Return, so they count as one shortcut and collide with each
    // other.
    const uint16_t shortcut =
        none ? 0 : KeySequenceToShortCut(QKeySequence(QKeyCombination(mods, Qt::Key(key == Qt::Key_Enter ? Qt::Key_Return : key))));
    QString owner;
    // Removal skips the search: 0 is shared by all commands without a shortcut and is no
    // collision.
    if (shortcut) {
        // The row itself is left out, so pressing the shortcut it already has is accepted.
        for (size_t i = 0; i < commands_.size() && owner.isEmpty(); ++i)
            if (int(i) != row && commands_[i].Shortcut == shortcut) owner = commands_[i].Text.section('\t', 0, 0);
        if (owner.isEmpty() && MenuBar)
            for (QAction* top : MenuBar->actions()) {
                const QChar letter = AcceleratorOf(top->text());
                if (letter.isNull()) continue;
                // Alt with a menu's accelerator letter opens that menu, so it counts as taken. For
                // "&File" the letter is F, and Alt+F is reported as assigned to "File".
                const uint16_t alt = KeySequenceToShortCut(QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(letter.unicode()))));
                if (alt == shortcut) {
                    owner = top->text().remove('&');
                    break;
                }
            }
    }
    if (!owner.isEmpty()) {
        CollisionLabel1->setText(QString("%1 is currently assigned to:").arg(ShortcutText(shortcut)));
        CollisionLabel2->setText(owner);
        CollisionLabel1->show();
        CollisionLabel2->show();
        QApplication::beep();
        // The row keeps its old shortcut, and the key still counts as handled so that nothing else
        // acts on it.
        return true;
    }
    // Changes the row alone; the menu item gets the new shortcut when StoreMenuShortcuts runs on
    // OK or Apply.
    commands_[size_t(row)].Shortcut = shortcut;
    CommandList->InvalidateItem(row);
    SomethingChanged();
    return true;
}

// The rows hold plain pointers collected on the first show, so the menu's actions must live until
// the dialog has applied them.
void TOptionsDlg::StoreMenuShortcuts() {
    // Each row goes back to its own item, so rows that read alike keep theirs.
    for (const TCommandRow& row : commands_)
        row.Item->setShortcut(ShortCutToKeySequence(row.Shortcut));
}

// ---- Openers ------------------------------------------------------------------------------

void ShowOptionsForPlugin(void* pluginModule) {
    TOptionsDlg dlg(nullptr);
    // Early enough although the dialog is already built, because the value is read on the first
    // show inside exec. If that module supplies no page, StartPage stays 0 and General opens.
    dlg.PluginModule = pluginModule;
    dlg.exec();
}

void InstallOptionsDialog() {
    // The handler keeps no state: each request builds a new modal dialog and destroys it on
    // closing.
    SetShowOptionsHandler([](void* module) { ShowOptionsForPlugin(module); });
}

void RemoveOptionsDialog() {
    SetShowOptionsHandler({});
}
