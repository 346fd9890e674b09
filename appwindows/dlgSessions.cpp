// The session manager: every stored session in a tree, and an editor of the
// selected one. While an edit is pending the tree and the commands that
// leave the session are disabled, so an edit is saved or dropped on purpose.
#include "dlgSessions.h"

#include "frameAdvanced.h"
#include "frameAdvancedFilters.h"
#include "frameCriteria.h"
#include "frameDateFilter.h"
#include "frameFileFilter.h"
#include "frameFolderHandling.h"
#include "zvLog.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const char* const kManagerKey = "\\SessionMgr";
constexpr int kNameRole = Qt::UserRole;     // the stored name ("!untitled!" as such)
// The low 16 bits are the kind and the locked mark is added above them, so readers that want the
// kind alone mask with 0xFFFF.
constexpr int kKindRole = Qt::UserRole + 1; // the kind word (kind + locked mark)

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Compares without regard to case; it serves for session names and for the two base folders alike.
bool SameText(const std::string& a, const std::string& b) {
    return CompareTextIgnoreCase(a, b) == 0;
}

QToolButton* ToolButton(QWidget* parent, const char* name, const QString& tip, QStyle::StandardPixmap pixmap) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setIcon(QApplication::style()->standardIcon(pixmap));
    return b;
}

} // namespace

// edited_ is built from manager_, so manager_ must stay declared before it in the class: members
// are initialised in declaration order, not in the order written here.
TSessionManagerDlg::TSessionManagerDlg(QWidget* owner, TSessionManager* manager)
    : QDialog(owner), manager_(manager ? manager : GlobalSessionManager),
      edited_(std::make_unique<TSession>(manager_)) {
    setObjectName("SessionManagerDlg");
    setWindowTitle("Session Manager");

    SessionTree = new QTreeWidget(this);
    SessionTree->setObjectName("SessionTree");
    SessionTree->setHeaderHidden(true);
    SessionTree->setRootIsDecorated(false);
    SessionTree->setIndentation(0);
    SessionTree->setSortingEnabled(true);
    SessionTree->sortByColumn(0, Qt::AscendingOrder);
    SessionTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Editing starts through editItem alone, in NewClick and RenameClick. Both set renameFrom_
    // first, and NodeRenamed needs it to tell a real change from an untouched name.
    SessionTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SessionTree->setContextMenuPolicy(Qt::CustomContextMenu);
    SessionTree->setMinimumWidth(180);

    TreeMenu = new QMenu(this);
    TreeMenu->addAction("Open", this, [this] { OpenClick(); })->setObjectName("OpenItem");
    TreeMenu->addAction("Loc&k", this, [this] { LockClick(); })->setObjectName("Lock1");
    TreeMenu->addAction("Delete", this, [this] { DeleteClick(); })->setObjectName("DeleteItem");
    TreeMenu->addAction("Rename", this, [this] { RenameClick(); })->setObjectName("RenameItem");
    connect(SessionTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The menu commands act on the current node, so the node under the pointer is made current
        // first. That also loads it and refreshes the enabled state of the menu items before they
        // show.
        if (QTreeWidgetItem* item = SessionTree->itemAt(at)) SessionTree->setCurrentItem(item);
        TreeMenu->popup(SessionTree->viewport()->mapToGlobal(at));
    });
    connect(SessionTree, &QTreeWidget::currentItemChanged, this, [this] { TreeSelectionChanged(); });
    connect(SessionTree, &QTreeWidget::itemDoubleClicked, this, [this] { OpenClick(); });
    connect(SessionTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { NodeRenamed(item); });

    auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would
        // then take over Enter. UpdateControls alone decides between UntitledBtn and OpenBtn.
        b->setAutoDefault(false);
        return b;
    };
    NewBtn = button("NewBtn", "&New");
    CloneBtn = button("CloneBtn", "New &Clone");
    LockBtn = button("LockBtn", "Loc&k");
    DeleteBtn = button("DeleteBtn", "&Delete");
    OpenBtn = button("OpenBtn", "&Open");
    CloseBtn = button("CloseBtn", "Close");
    UntitledBtn = button("UntitledBtn", "Use &Untitled");
    SaveBtn = button("SaveBtn", "&Save");
    SaveAsBtn = button("SaveAsBtn", "Save &As...");
    CancelEditBtn = button("CancelEditBtn", "Cancel");
    connect(NewBtn, &QPushButton::clicked, this, [this] { NewClick(false); });
    connect(CloneBtn, &QPushButton::clicked, this, [this] { NewClick(true); });
    connect(LockBtn, &QPushButton::clicked, this, [this] { LockClick(); });
    connect(DeleteBtn, &QPushButton::clicked, this, [this] { DeleteClick(); });
    connect(OpenBtn, &QPushButton::clicked, this, [this] { OpenClick(); });
    connect(CloseBtn, &QPushButton::clicked, this, [this] { CloseClick(); });
    connect(UntitledBtn, &QPushButton::clicked, this, [this] { UseUntitledClick(); });
    connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveClick(); });
    connect(SaveAsBtn, &QPushButton::clicked, this, [this] { SaveAsClick(); });
    connect(CancelEditBtn, &QPushButton::clicked, this, [this] { CancelEditClick(); });

    // The General page: both base folders with their read-only boxes.
    Pages = new QTabWidget(this);
    Pages->setObjectName("Pages");
    auto* general = new QWidget(Pages);
    auto* grid = new QGridLayout(general);
    // Each call fills three grid rows from row on: the label, the path with its browse button, and
    // the read-only box. Hence the starts at 0 and 3, with the side buttons following in row 6.
    // The created widgets are handed back through the reference parameters.
    auto pathRow = [&](int row, const char* caption, const char* editName, const char* browseName,
                       const char* tip, const char* roName, QLineEdit*& edit, QToolButton*& browse, QCheckBox*& ro) {
        auto* label = new QLabel(caption, general);
        edit = new QLineEdit(general);
        edit->setObjectName(editName);
        label->setBuddy(edit);
        browse = ToolButton(general, browseName, tip, QStyle::SP_DirOpenIcon);
        ro = new QCheckBox("Read-only", general);
        ro->setObjectName(roName);
        grid->addWidget(label, row, 0, 1, 2);
        grid->addWidget(edit, row + 1, 0);
        grid->addWidget(browse, row + 1, 1);
        grid->addWidget(ro, row + 2, 0);
        // textChanged fires for setText as well as for typing. A folder taken from the browse
        // dialog therefore counts as an edit by itself, while LoadSelection and SwapSides have to
        // raise loading_ to keep their own changes out.
        connect(edit, &QLineEdit::textChanged, this, [this] { EditChanged(); });
        connect(ro, &QCheckBox::toggled, this, [this] { EditChanged(); });
    };
    pathRow(0, "&Left Base Folder", "LeftPathEdit", "LeftBrowseBtn", "Browse for left base folder",
            "LeftReadonlyEdit", LeftPathEdit, LeftBrowseBtn, LeftReadonlyEdit);
    pathRow(3, "&Right Base Folder", "RightPathEdit", "RightBrowseBtn", "Browse for right base folder",
            "RightReadonlyEdit", RightPathEdit, RightBrowseBtn, RightReadonlyEdit);
    CopyPathBtn = ToolButton(general, "CopyPathBtn", "Copy left path to right", QStyle::SP_ArrowDown);
    SwapSidesBtn = ToolButton(general, "SwapSidesBtn", "Swap sides", QStyle::SP_BrowserReload);
    auto* sideButtons = new QHBoxLayout;
    sideButtons->addWidget(CopyPathBtn);
    sideButtons->addWidget(SwapSidesBtn);
    sideButtons->addStretch(1);
    grid->addLayout(sideButtons, 6, 0, 1, 2);
    FolderHandlingFrame = new TFolderHandlingFrame(general);
    grid->addWidget(FolderHandlingFrame, 7, 0, 1, 2);
    grid->setRowStretch(8, 1);
    Pages->addTab(general, "General");
    NameFrame = new TFileFilterFrame(Pages);
    DateFrame = new TDateFilterFrame(Pages);
    OtherFrame = new TAdvancedFiltersFrame(Pages);
    CriteriaFrame = new TCriteriaFrame(Pages);
    AdvancedFrame = new TAdvancedFrame(Pages);
    Pages->addTab(NameFrame, "By Name");
    Pages->addTab(DateFrame, "By Date");
    Pages->addTab(OtherFrame, "Other");
    Pages->addTab(CriteriaFrame, "Criteria");
    Pages->addTab(AdvancedFrame, "More");
    // LoadSelection and StoreControls walk this list. It is not the tab order: OtherFrame comes
    // last here, though its tab stands before Criteria.
    frames_ = {FolderHandlingFrame, NameFrame, DateFrame, CriteriaFrame, AdvancedFrame, OtherFrame};
    for (TSessionFrame* frame : frames_) frame->OnChange = [this](QObject*) { EditChanged(); };
    // Showing another page may fill its controls; that is no edit.
    connect(Pages, &QTabWidget::currentChanged, this, [this] { switchingPages_ = false; });
    connect(Pages->tabBar(), &QTabBar::tabBarClicked, this, [this] { switchingPages_ = true; });
    connect(LeftBrowseBtn, &QToolButton::clicked, this, [this] { BrowseClick(1); });
    connect(RightBrowseBtn, &QToolButton::clicked, this, [this] { BrowseClick(2); });
    connect(CopyPathBtn, &QToolButton::clicked, this, [this] { CopyLeftToRight(); });
    connect(SwapSidesBtn, &QToolButton::clicked, this, [this] { SwapSides(); });

    auto* editButtons = new QHBoxLayout;
    editButtons->addStretch(1);
    for (QPushButton* b : {UntitledBtn, SaveBtn, SaveAsBtn, CancelEditBtn}) editButtons->addWidget(b);
    auto* right = new QVBoxLayout;
    right->addWidget(Pages, 1);
    right->addLayout(editButtons);

    auto* top = new QHBoxLayout;
    top->addWidget(SessionTree, 1);
    top->addLayout(right, 2);
    auto* bottom = new QHBoxLayout;
    for (QPushButton* b : {NewBtn, CloneBtn, LockBtn, DeleteBtn}) bottom->addWidget(b);
    bottom->addStretch(1);
    bottom->addWidget(OpenBtn);
    bottom->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);

    ApplyProgramFont(this);
    // This size serves when no placement is stored; a stored one is applied afterwards and takes
    // its place.
    resize(640, 400);
    const std::string pos = ReadDialogString(kManagerKey, "FormPos");
    if (!pos.empty()) RestoreFormPlacement(this, pos);
}

// The tree's signals would reach the dialog's handlers while its children go.
TSessionManagerDlg::~TSessionManagerDlg() {
    SessionTree->blockSignals(true);
}

// The tree is filled at the first show and stays empty until then. Later show events leave at
// once, so showing the dialog again doesn't reload the session over a pending edit.
void TSessionManagerDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    Pages->setCurrentIndex(0);
    // The manager is brought up to date before FillTree asks it for counts, names and locks.
    manager_->ReloadIfChanged();
    FillTree();
    // A caption that changed on a page never shown yet left that page's
    // layouts with the old size: measured afresh, the room reserved holds
    // every page whole, not only the first.
    for (QWidget* w : Pages->findChildren<QWidget*>())
        w->updateGeometry();
    for (QLayout* l : findChildren<QLayout*>())
        l->invalidate();
    setMinimumSize(layout()->totalMinimumSize());
    SnapCursorToDefaultButton(this);
}

// Adds a node that shows the display name and keeps the stored name and kind word in its data. The
// tree owns the node. It is neither selected nor sorted here; FillTree and NewClick do that.
QTreeWidgetItem* TSessionManagerDlg::AddNode(const std::string& name, int32_t kindWord) {
    // Setting up a node would otherwise emit itemChanged and run NodeRenamed as if the user had
    // typed the name.
    const QSignalBlocker block(SessionTree);
    auto* item = new QTreeWidgetItem(SessionTree);
    item->setText(0, Q(SessionDisplayName(name)));
    item->setData(0, kNameRole, Q(name));
    item->setData(0, kKindRole, kindWord);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    SetNodeIcon(item);
    return item;
}

void TSessionManagerDlg::SetNodeIcon(QTreeWidgetItem* item) {
    const QSignalBlocker block(SessionTree);
    // The icon follows the kind word in the node's data, so kKindRole must be set before this is
    // called.
    item->setIcon(0, SessionIcon(item->data(0, kKindRole).toInt()));
}

void TSessionManagerDlg::FillTree() {
    SessionTree->clear();
    // With no sessions of either kind there is nothing to select. An empty name is loaded all the
    // same, so that the controls and buttons get a defined state.
    if (manager_->GetSessionCount(skOwn) == 0 && manager_->GetSessionCount(skShared) == 0) {
        SelectedName.clear();
        SelectedKind = skOwn;
        LoadSelection();
        return;
    }
    manager_->GetLastSession(SelectedName, SelectedKind);
    for (int32_t kind : {int32_t(skOwn), int32_t(skShared)})
        for (int32_t i = 0; i < manager_->GetSessionCount(kind); ++i) {
            const std::string name = manager_->GetSessionName(i, kind);
            // The defaults are stored as a session under this name but get no node, so they can't
            // be opened, renamed or deleted from the tree.
            if (name == DefaultSessionName) continue;
            // The lock is asked for own sessions only; a shared one is write-protected by its
            // kind, as WriteProtected shows.
            const bool locked = kind == skOwn && manager_->IsSessionLocked(name);
            AddNode(name, locked ? kind + LockedSessionMark : kind);
        }
    SessionTree->sortItems(0, Qt::AscendingOrder);
    // The wanted name is copied because TreeSelectionChanged overwrites SelectedName as soon as a
    // node becomes current.
    const std::string name = SelectedName;
    SelectNode(name, SelectedKind);
    // When the last session has no node, SelectNode changes nothing. The editor is then loaded
    // straight from SelectedName, and Lock and Delete stay disabled for want of a current node.
    if (!SessionTree->currentItem()) LoadSelection();
}

// Looks for a node by stored name, ignoring case, and by kind, since an own and a shared session
// may bear the same name. Without a match the selection stays as it was.
void TSessionManagerDlg::SelectNode(const std::string& name, int32_t kind) {
    for (int i = 0; i < SessionTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = SessionTree->topLevelItem(i);
        if (SameText(item->data(0, kNameRole).toString().toStdString(), name) &&
            (item->data(0, kKindRole).toInt() & 0xFFFF) == kind) {
            // Making the current item current again emits no signal, so the reload is called
            // directly. NodeRenamed depends on this, as the renamed node is usually the current
            // one.
            if (SessionTree->currentItem() == item)
                TreeSelectionChanged();
            else
                SessionTree->setCurrentItem(item);
            SessionTree->scrollToItem(item);
            return;
        }
    }
}

void TSessionManagerDlg::TreeSelectionChanged() {
    QTreeWidgetItem* item = SessionTree->currentItem();
    // There is no current item while the tree is cleared or after its last node goes. SelectedName
    // is left alone here; FillTree and DeleteClick deal with those cases.
    if (!item) return;
    SelectedName = item->data(0, kNameRole).toString().toStdString();
    SelectedKind = item->data(0, kKindRole).toInt() & 0xFFFF;
    LoadSelection();
}

// The one way from the stored session to the controls. It overwrites what edited_ and the controls
// held, which is how CancelEditClick drops an edit, and it ends with modified_ false.
void TSessionManagerDlg::LoadSelection() {
    // Filling the controls fires their change signals; while this is set EditChanged ignores them.
    loading_ = true;
    edited_->Load(SelectedName, SelectedKind);
    LeftPathEdit->setText(Q(edited_->LeftFolder));
    RightPathEdit->setText(Q(edited_->RightFolder));
    LeftReadonlyEdit->setChecked(edited_->GetSideFlag(1));
    RightReadonlyEdit->setChecked(edited_->GetSideFlag(2));
    for (TSessionFrame* frame : frames_) frame->LoadFromSession(edited_.get());
    UpdateTimezoneEdits();
    loading_ = false;
    modified_ = false;
    UpdateControls();
}

// The reverse of LoadSelection, into memory only: nothing is stored until edited_->Save. The
// frames are given no session here, so LoadSelection must have handed them edited_ before; that
// object stays the same for the life of the dialog.
void TSessionManagerDlg::StoreControls() {
    edited_->LeftFolder = LeftPathEdit->text().toStdString();
    edited_->RightFolder = RightPathEdit->text().toStdString();
    edited_->SetSideFlag(1, LeftReadonlyEdit->isChecked());
    edited_->SetSideFlag(2, RightReadonlyEdit->isChecked());
    for (TSessionFrame* frame : frames_) frame->SaveToCriteria();
}

void TSessionManagerDlg::UpdateTimezoneEdits() {
    const std::string left = LeftPathEdit->text().toStdString();
    // The adjustment needs a left folder that differs from the right one, ignoring case. "C:\Data"
    // against "c:\data" turns it off, "C:\Data" against an empty right side leaves it on, and an
    // empty left side turns it off.
    AdvancedFrame->EnableTimezoneAdjust(!left.empty() && !SameText(left, RightPathEdit->text().toStdString()));
}

void TSessionManagerDlg::EditChanged() {
    if (loading_ || switchingPages_) return;
    // The mark stays until a load, a save or a cancel clears it: typing the old value back still
    // counts as an edit.
    modified_ = true;
    UpdateControls();
}

bool TSessionManagerDlg::WriteProtected() const {
    return edited_->Locked || SelectedKind == skShared;
}

// Derives each button and menu state from modified_, the write protection and the current node, so
// it must run after any of these change. Several handlers test the button's enabled state
// themselves, which makes menu, keyboard and double click obey the rules set here.
void TSessionManagerDlg::UpdateControls() {
    const bool locked = WriteProtected();
    const bool shared = SelectedKind == skShared;
    const bool selected = SessionTree->currentItem() != nullptr;
    // A locked or shared session can't be saved in place, but Save As and Use Untitled stay open
    // to it because they write under another name.
    SaveBtn->setEnabled(modified_ && !locked);
    SaveAsBtn->setEnabled(modified_);
    UntitledBtn->setEnabled(modified_);
    CancelEditBtn->setEnabled(modified_);
    // Selecting another node would run LoadSelection and lose the pending edit.
    SessionTree->setEnabled(!modified_);
    NewBtn->setEnabled(!modified_);
    CloneBtn->setEnabled(!modified_);
    OpenBtn->setEnabled(!modified_);
    CloseBtn->setEnabled(!modified_);
    UntitledBtn->setDefault(modified_);
    OpenBtn->setDefault(!modified_);
    LockBtn->setEnabled(!shared && !modified_ && selected && SelectedName != UntitledSessionName);
    // locked is also true for a shared session, so the button then reads Unlock, but the line
    // above has disabled it.
    LockBtn->setText(locked ? "Unloc&k" : "Loc&k");
    UpdateTimezoneEdits();
    const bool deletable = !modified_ && !locked && selected;
    DeleteBtn->setEnabled(deletable);
    for (QAction* a : TreeMenu->actions()) {
        if (a->objectName() == "Lock1") {
            a->setText(LockBtn->text());
            a->setEnabled(LockBtn->isEnabled());
        } else if (a->objectName() != "OpenItem") {
            // Delete and Rename share one condition. An action added to the menu falls under it
            // too unless it is named here; Open is left enabled because OpenClick checks OpenBtn.
            a->setEnabled(deletable);
        }
    }
}

// ---- Commands

void TSessionManagerDlg::NewClick(bool clone) {
    // The new session is stored at once under a free name, and then its node is opened for
    // renaming. Leaving the name editor without a change keeps the session under that name.
    SessionTree->setFocus();
    const std::string base = clone ? edited_->GetDisplayName() : std::string("New Session");
    // Looks at own sessions only, by display name, so a clone of a shared session may keep the
    // shared name.
    auto taken = [&](const std::string& text) {
        for (int i = 0; i < SessionTree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = SessionTree->topLevelItem(i);
            if ((item->data(0, kKindRole).toInt() & 0xFFFF) == skOwn &&
                SameText(item->text(0).toStdString(), text))
                return true;
        }
        return false;
    };
    std::string candidate = base;
    // With "Work" and "Work (2)" taken, n = 2 gives a taken name and n = 3 gives "Work (3)". The
    // number is added to the whole base, so cloning "Work (2)" itself gives "Work (2) (2)".
    for (int n = 2; taken(candidate); ++n) candidate = base + " (" + std::to_string(n) + ")";
    try {
        // A clone keeps the settings edited_ holds at this moment, including edits SaveAsClick has
        // just stored there.
        if (!clone) edited_->LoadDefaults();
        edited_->SetName(candidate);
        edited_->Kind = skOwn;
        // A clone of a locked session would otherwise start out locked and couldn't be renamed.
        edited_->SetLocked(false);
        edited_->Save(false);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
        // edited_ already carries the new name and kind, so the session still selected is loaded
        // back into it.
        LoadSelection();
        return;
    }
    QTreeWidgetItem* item = AddNode(edited_->Name, skOwn);
    SessionTree->sortItems(0, Qt::AscendingOrder);
    modified_ = false;
    UpdateControls();
    // Selecting the node reloads the session just stored and sets SelectedName and SelectedKind.
    // The sort above moved the node but left the pointer valid.
    SessionTree->setCurrentItem(item);
    renameFrom_ = item->text(0).toStdString();
    SessionTree->editItem(item, 0);
}

void TSessionManagerDlg::RenameClick() {
    QTreeWidgetItem* item = SessionTree->currentItem();
    // Renaming needs what deleting needs: a current node, no pending edit and no write protection.
    // F2 gets here without passing the menu, so it is tested again.
    if (!item || !DeleteBtn->isEnabled()) return;
    renameFrom_ = item->text(0).toStdString();
    SessionTree->editItem(item, 0);
}

bool TSessionManagerDlg::Renaming() const {
    // The item view hands out the open editor of an index.
    return SessionTree->currentIndex().isValid() && SessionTree->indexWidget(SessionTree->currentIndex());
}

void TSessionManagerDlg::EndRename(bool accept) {
    QWidget* editor = SessionTree->indexWidget(SessionTree->currentIndex());
    if (!editor) return;
    // Commit comes before close, as closing gives up the editor. It writes the text to the node
    // and so runs NodeRenamed; without it the node keeps its old text. Both calls go by name
    // because they are protected slots of the view.
    if (accept) QMetaObject::invokeMethod(SessionTree, "commitData", Q_ARG(QWidget*, editor));
    QMetaObject::invokeMethod(SessionTree, "closeEditor", Q_ARG(QWidget*, editor),
                              Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
}

// Runs after the view has already put the new text into the node, so every refusal has to put the
// old text back, with signals blocked lest that count as another rename.
void TSessionManagerDlg::NodeRenamed(QTreeWidgetItem* item) {
    const std::string text = item->text(0).toStdString();
    const std::string old = renameFrom_;
    if (text == old) return;
    auto refuse = [&](const char* message) {
        ShowMessageDlg(message, mtError, mbOK);
        const QSignalBlocker block(SessionTree);
        item->setText(0, Q(old));
    };
    // The size is that of the UTF-8 text, so an accented letter counts as more than one.
    if (text.size() > MaxSessionNameLength) return refuse("Session names must be shorter than 255 characters");
    // A change of case only, such as "work" to "Work", names the same session and skips the
    // search. Otherwise own and shared nodes are both searched, unlike in NewClick.
    if (!SameText(text, edited_->GetDisplayName()))
        for (int i = 0; i < SessionTree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* other = SessionTree->topLevelItem(i);
            if (other != item && SameText(other->text(0).toStdString(), text))
                return refuse("A session with that name already exists");
        }
    try {
        edited_->Rename(text, false);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
        const QSignalBlocker block(SessionTree);
        item->setText(0, Q(old));
        return;
    }
    // From here on another change signal with the same text ends at the comparison with
    // renameFrom_ above.
    renameFrom_ = text;
    {
        const QSignalBlocker block(SessionTree);
        item->setData(0, kNameRole, Q(edited_->Name));
        item->setText(0, Q(edited_->GetDisplayName()));
    }
    SelectedName = edited_->Name;
    SessionTree->sortItems(0, Qt::AscendingOrder);
    // The kind is fixed because a shared session is write-protected and never gets as far as a
    // rename.
    SelectNode(SelectedName, skOwn);
}

void TSessionManagerDlg::LockClick() {
    QTreeWidgetItem* item = SessionTree->currentItem();
    if (!item || SelectedName == UntitledSessionName || !LockBtn->isEnabled()) return;
    try {
        edited_->SetLocked(!edited_->Locked);
        edited_->Save(false);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    // Reads the lock back from the store, so after a failed save the node and the button show the
    // state that really holds. It must come before the next line, which takes the mark from
    // edited_.
    LoadSelection();
    item->setData(0, kKindRole, edited_->Locked ? skOwn + LockedSessionMark : skOwn);
    SetNodeIcon(item);
    SessionTree->setFocus();
}

void TSessionManagerDlg::DeleteClick() {
    QTreeWidgetItem* item = SessionTree->currentItem();
    if (!item || !DeleteBtn->isEnabled()) return;
    if (ShowMessageDlg("Delete session?\r\n\r\n" + EscapeAmpersands(item->text(0).toStdString()), mtConfirmation,
                       mbYes | mbNo) != mrYes)
        return;
    // SelectedName must be used before the node goes: deleting the current item makes a neighbour
    // current, and TreeSelectionChanged then loads that one and overwrites the name.
    manager_->DeleteSession(SelectedName);
    delete item;
    // The last node is gone and no selection signal brought another session, so the editor is
    // emptied here.
    if (!SessionTree->currentItem()) {
        SelectedName.clear();
        SelectedKind = skOwn;
        LoadSelection();
    }
}

void TSessionManagerDlg::BrowseClick(int32_t side) {
    QLineEdit* edit = side == 1 ? LeftPathEdit : RightPathEdit;
    const std::string chosen = BrowseSessionFolder(
        this, side == 1 ? "Browse For Left Base Folder" : "Browse For Right Base Folder", edit->text().toStdString());
    // An empty answer means the dialog was cancelled, and the path stays as it was.
    if (!chosen.empty()) edit->setText(Q(chosen));
    edit->setFocus();
}

void TSessionManagerDlg::CopyLeftToRight() {
    RightPathEdit->setText(LeftPathEdit->text());
    // setText emits nothing when both paths are already equal; this call marks the edit even then.
    EditChanged();
}

void TSessionManagerDlg::SwapSides() {
    {
        // After the first setText both boxes hold the same path, and reacting to that would switch
        // the timezone edits off midway. The changes are held back and reported once at the end.
        loading_ = true;
        const QString left = LeftPathEdit->text();
        LeftPathEdit->setText(RightPathEdit->text());
        RightPathEdit->setText(left);
        const bool ro = LeftReadonlyEdit->isChecked();
        LeftReadonlyEdit->setChecked(RightReadonlyEdit->isChecked());
        RightReadonlyEdit->setChecked(ro);
        const int spin = AdvancedFrame->LeftTimezoneAdjustEdit->value();
        AdvancedFrame->LeftTimezoneAdjustEdit->setValue(AdvancedFrame->RightTimezoneAdjustEdit->value());
        AdvancedFrame->RightTimezoneAdjustEdit->setValue(spin);
        loading_ = false;
    }
    EditChanged();
}

void TSessionManagerDlg::SaveClick() {
    if (!SaveBtn->isEnabled()) return;
    StoreControls();
    try {
        edited_->Save(false);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    LoadSelection();
    // A disabled widget can't take the focus; LoadSelection has just enabled the tree again by
    // clearing modified_.
    SessionTree->setFocus();
}

void TSessionManagerDlg::SaveAsClick() {
    StoreControls();
    // The edits now sit in edited_, and the mark is cleared so that the tree is enabled for the
    // name editor NewClick opens. The session they were made on is not written.
    modified_ = false;
    UpdateControls();
    NewClick(true);
}

void TSessionManagerDlg::CancelEditClick() {
    LoadSelection();
    SessionTree->setFocus();
}

void TSessionManagerDlg::UseUntitledClick() {
    try {
        edited_->SetName(UntitledDisplayName);
        edited_->Kind = skOwn;
        edited_->SetLocked(false);
        StoreControls();
        edited_->Save(true);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
        // The dialog stays open with the edit still pending, so it can be tried again or saved
        // elsewhere.
        return;
    }
    // The caller gets the stored name, not the display name given to SetName above.
    SelectedName = UntitledSessionName;
    SelectedKind = skOwn;
    QDialog::done(Accepted);
}

void TSessionManagerDlg::OpenClick() {
    // During a rename, Enter or Open just accepts the name; a second one is needed to open the
    // session.
    if (Renaming()) {
        EndRename(true);
        return;
    }
    if (!OpenBtn->isEnabled()) return;
    QDialog::done(Accepted);
}

void TSessionManagerDlg::CloseClick() {
    // Likewise Escape or Close first gives up the name being typed, and closes the dialog only the
    // next time.
    if (Renaming()) {
        EndRename(false);
        return;
    }
    done(Rejected);
}

void TSessionManagerDlg::keyPressEvent(QKeyEvent* event) {
    // The focus test leaves Delete and F2 to the path boxes and other controls while they are
    // being edited.
    if (!Renaming() && SessionTree->hasFocus()) {
        if (event->key() == Qt::Key_F2) return RenameClick();
        if (event->key() == Qt::Key_Delete) return DeleteClick();
    }
    if (event->key() == Qt::Key_Escape) {
        // Escape is swallowed while an edit is pending; QDialog would close the dialog and lose
        // it.
        if (modified_) return;
        return CloseClick();
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Matches the default button UpdateControls has set: Use Untitled during an edit, Open
        // otherwise.
        if (modified_) return UseUntitledClick();
        return OpenClick();
    }
    QDialog::keyPressEvent(event);
}

void TSessionManagerDlg::done(int result) {
    // An empty name tells the caller that no session was chosen.
    if (result != Accepted) SelectedName.clear();
    // The placement is read while the window is still shown, before QDialog::done hides it. A
    // minimised window leaves the stored placement as it was.
    if (!isMinimized()) {
        const std::string pos = FormPlacementToText(this);
        WriteDialogValues(kManagerKey, [&](TZVSettings& store) { store.WriteString("FormPos", pos); });
    }
    QDialog::done(result);
}
