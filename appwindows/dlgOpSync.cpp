/*
 * Runs a folder synchronization in two steps: a dialog where the kind of sync is chosen, then a
 * preview that lists what would be done. TOpSyncDlg offers the sync types that the read-only sides
 * permit, copies the choice into the operation and opens TSyncPreviewDlg. The preview gathers the
 * items in a worker thread once it is visible, sorts them into six groups and returns accept,
 * previous or cancel. Accept validates and starts the operation, previous returns to the choices,
 * and cancel closes both. A preset direction opens the preview without waiting for the user.
 */
#include "dlgOpSync.h"

#include "SynchedThreads.h"
#include "opSettings.h"
#include "opSync.h"
#include "sesCurrent.h"
#include "zvLog.h"
#include "zvPrefs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The index is the group number used by GroupIcon, FillList and GroupCaption, so reordering these
// texts means changing all of them.
const char* const GroupFormats[6] = {"create %d folders on left",       "create %d folders on right",
                                     "copy %d files to right",          "copy %d files to left",
                                     "delete %d files/folders on left", "delete %d files/folders on right"};

// The main window's image lists are not there yet: the style's icons stand in.
QIcon GroupIcon(int group) {
    QStyle* style = QApplication::style();
    switch (group) {
    case 0:
    case 1:
        return style->standardIcon(QStyle::SP_FileDialogNewFolder);
    case 2:
        return style->standardIcon(QStyle::SP_ArrowRight);
    case 3:
        return style->standardIcon(QStyle::SP_ArrowLeft);
    default:
        return style->standardIcon(QStyle::SP_TrashIcon);
    }
}

// A colour with a bit set in its top byte is not a plain RGB value, and the given system colour
// replaces it. Otherwise red is the lowest byte: 0x0080FF gives red 255, green 128, blue 0.
QColor ToQColor(TColor c, const QColor& system) {
    if (static_cast<uint32_t>(c) & 0xFF000000u) return system;
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The colour of the entry being copied or deleted, by its pair's state.
QColor EntryColour(TEntryCompare* pair, int32_t side, const QColor& text) {
    // The order of the tests decides when several flags are set: filtered wins over pending,
    // pending over orphan, and orphan over the age flags.
    if (pair->DisplayFiltered.load()) return ToQColor(Preferences.OlderThanColor, text);
    const TCompareState state = pair->State.load();
    if (state & csPending) return ToQColor(Preferences.OlderColor, text);
    if (state & (csLeftOnly | csRightOnly)) return ToQColor(Preferences.OrphanColor, text);
    if (state & csExact) return text;
    // The age flags describe the left entry, so they are read the other way round for side 2. With
    // csLeftOlder set, the left entry gets the older colour and the right entry the newer one.
    const bool newer = side == 1 ? (state & csLeftNewer) : (state & csLeftOlder);
    const bool older = side == 1 ? (state & csLeftOlder) : (state & csLeftNewer);
    // A pair that merely differs, with no sign that this side is older, also gets the newer
    // colour.
    if (newer || (state & csDifferent && !older)) return ToQColor(Preferences.NewerColor, text);
    if (older) return ToQColor(Preferences.OlderColor, text);
    return text;
}

QIcon Square(const QColor& colour) {
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // The fill covers pixels 1 to 8 each way. A one-pixel outline of width 7 ends on pixel 8 too,
    // so the border lies on the edge of the fill and a transparent margin remains.
    p.fillRect(1, 1, 8, 8, colour);
    p.setPen(Qt::black);
    p.drawRect(1, 1, 7, 7);
    return QIcon(pixmap);
}

// A pair can be a folder comparison and a file pair at once; such a pair is counted and drawn as a
// file.
bool IsFolderPairNotFile(TEntryCompare* pair) {
    return pair->IsTFolderCompare() && !pair->IsFilePair();
}

} // namespace

// ---- TSyncPreviewDlg -------------------------------------------------------------------

TSyncPreviewDlg::TSyncPreviewDlg(TOpSync* op, bool custom, QWidget* owner)
    : QDialog(owner), Op(op), custom_(custom) {
    setWindowTitle(tr("Synchronize Preview"));
    auto* main = new QVBoxLayout(this);
    main->addWidget(new QLabel(tr("Preview:"), this));
    List = new QTreeWidget(this);
    List->setHeaderHidden(true);
    List->setColumnCount(1);
    List->setRootIsDecorated(true);
    List->setUniformRowHeights(true);
    List->setMinimumSize(420, 260);
    // The tree has the keyboard focus and sees keys before the dialog does, so they are caught by
    // a filter.
    List->installEventFilter(this);
    main->addWidget(List, 1);

    BuildingPanel = new QWidget(this);
    auto* panel = new QVBoxLayout(BuildingPanel);
    BuildingLabel = new QLabel(tr("Building..."), BuildingPanel);
    PathLabel = new QLabel(BuildingPanel);
    panel->addWidget(BuildingLabel);
    panel->addWidget(PathLabel);
    main->addWidget(BuildingPanel);
    BuildingPanel->hide();

    auto* buttons = new QHBoxLayout;
    PreviousBtn = new QPushButton(tr("< &Previous"), this);
    StartBtn = new QPushButton(tr("&Start"), this);
    StartBtn->setDefault(true);
    CancelBtn = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(PreviousBtn);
    buttons->addStretch(1);
    buttons->addWidget(StartBtn);
    buttons->addWidget(CancelBtn);
    main->addLayout(buttons);
    // Only a custom sync has a page of choices to go back to.
    PreviousBtn->setVisible(custom_);
    connect(PreviousBtn, &QPushButton::clicked, this, [this] { done(PreviousResult); });
    connect(StartBtn, &QPushButton::clicked, this, [this] { accept(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });

    // The gathering thread does not touch the widgets; this timer polls the current item ten times
    // a second and shows it.
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this,
            [this] { PathLabel->setText(Q(OperationProgress.GetCurrentItem())); });
}

TSyncPreviewDlg::~TSyncPreviewDlg() = default;

// Substitutes the count as text, without printf: group 2 with 5 items gives "copy 5 files to
// right". A group outside 0 to 5 gives an empty string.
QString TSyncPreviewDlg::GroupCaption(int group, int count) {
    if (group < 0 || group >= 6) return {};
    return QString::fromUtf8(GroupFormats[group]).replace("%d", QString::number(count));
}

void TSyncPreviewDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once, for instance after being minimized, but the build is
    // queued only the first time. Queuing lets the show event finish before the gathering starts.
    if (posted_) return;
    posted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { Build(); }, Qt::QueuedConnection);
}

void TSyncPreviewDlg::Build() {
    if (building_ || built_ || !Op) return;
    // While this is set, reject() cancels the gathering instead of closing the dialog, so it must
    // be cleared again before the dialog is allowed to close.
    building_ = true;
    BuildingLabel->setText(tr("Building..."));
    PathLabel->show();
    BuildingPanel->show();
    timer_->start();
    StartBtn->setEnabled(false);
    try {
        TOpSync* op = Op;
        RunProcInThreadAndWait([op](void*) { op->GatherSyncItems(); });
    } catch (const std::exception& e) {
        // A failed gathering is logged and not shown; the list is then filled from whatever items
        // the operation holds.
        LogException(e, llInfo);
    }
    timer_->stop();
    building_ = false;
    StartBtn->setEnabled(true);
    if (OperationCancelled) {
        // The flag is global, so it is cleared here to keep this cancel from stopping a later
        // operation.
        OperationCancelled = false;
        built_ = true;
        QDialog::reject();
        return;
    }
    // Hiding comes before FillList, which shows the panel again when there is nothing to do.
    BuildingPanel->hide();
    FillList();
    built_ = true;
}

void TSyncPreviewDlg::FillList() {
    for (auto& g : Groups)
        g.clear();
    for (auto& item : Op->Items) {
        if (item->Status == isSkipped) continue;
        TEntryCompare* pair = item->Pair;
        const bool folder = IsFolderPairNotFile(pair);
        switch (item->Action) {
        case saCopyToLeft:
            // Copying a folder counts as creating it, so folders and files with the same action
            // land in different groups. A copy to the left goes to group 0 for a folder and group
            // 3 for a file.
            Groups[folder ? 0 : 3].push_back(pair);
            break;
        case saCopyToRight:
            Groups[folder ? 1 : 2].push_back(pair);
            break;
        case saDeleteLeft:
            Groups[4].push_back(pair);
            break;
        case saDeleteRight:
            Groups[5].push_back(pair);
            break;
        case saDeleteBoth:
            // The pair is listed under both deletions, so it counts once in each heading.
            Groups[4].push_back(pair);
            Groups[5].push_back(pair);
            break;
        default:
            break;
        }
    }
    List->clear();
    const QColor text = List->palette().color(QPalette::Text);
    bool any = false;
    for (int g = 0; g < 6; ++g) {
        if (Groups[g].empty()) continue;
        any = true;
        auto* heading =
            new QTreeWidgetItem(List, QStringList{GroupCaption(g, static_cast<int>(Groups[g].size()))});
        heading->setIcon(0, GroupIcon(g));
        // Headings carry their group number and the rows below them -1, which tells the two kinds
        // apart.
        heading->setData(0, Qt::UserRole, g);
        // Groups 1, 3 and 5 show the right entry, the others the left.
        const int32_t side = (g == 1 || g == 3 || g == 5) ? 2 : 1;
        for (TEntryCompare* pair : Groups[g]) {
            auto* row = new QTreeWidgetItem(heading, QStringList{Q(TOpSync::PairPath(pair))});
            row->setData(0, Qt::UserRole, -1);
            // Folder pairs get no coloured square.
            if (!IsFolderPairNotFile(pair)) row->setIcon(0, Square(EntryColour(pair, side, text)));
        }
        heading->setExpanded(false);
    }
    if (!any) {
        // The panel that showed the progress is reused for this message. With Start hidden, Cancel
        // becomes the default so that Enter closes the dialog.
        BuildingLabel->setText(tr("Nothing to do!"));
        PathLabel->hide();
        BuildingPanel->show();
        StartBtn->hide();
        List->setEnabled(false);
        CancelBtn->setDefault(true);
    } else {
        List->setCurrentItem(List->topLevelItem(0));
    }
}

// Cancel, Escape and closing the window all arrive here. During a build the dialog stays open, and
// Build closes it after the wait if the cancel flag is set.
void TSyncPreviewDlg::reject() {
    // While it builds, Cancel only stops the gathering (and a comparison it
    // runs); the startup closes.
    if (building_) {
        if (Op)
            Op->Cancel();
        else
            OperationCancelled = true;
        return;
    }
    QDialog::reject();
}

// Returns true when the key is used up. Keypad plus and minus are used up even when they change
// nothing, which keeps the tree's own handling of them from running. Other keys without an effect
// here, such as Right on an open heading, go on to the tree.
bool TSyncPreviewDlg::HandleKey(QKeyEvent* event) {
    QTreeWidgetItem* current = List->currentItem();
    const int key = event->key();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    const bool plus = keypad && key == Qt::Key_Plus;
    const bool minus = keypad && key == Qt::Key_Minus;
    if (!current) return plus || minus;
    const bool heading = current->parent() == nullptr;
    if (heading) {
        if ((key == Qt::Key_Right || plus) && !current->isExpanded()) {
            current->setExpanded(true);
            return true;
        }
        if ((key == Qt::Key_Left || minus) && current->isExpanded()) {
            current->setExpanded(false);
            return true;
        }
        return plus || minus;
    }
    // Left on a row jumps to its heading; a second Left then closes the group.
    if (key == Qt::Key_Left) {
        List->setCurrentItem(current->parent());
        return true;
    }
    return plus || minus;
}

bool TSyncPreviewDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == List && event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TSyncPreviewDlg::changeEvent(QEvent* event) {
    // Minimizing the preview takes its owner's window along, unless that one is minimized already.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        if (QWidget* owner = parentWidget())
            if (QWidget* top = owner->window(); top && !(top->windowState() & Qt::WindowMinimized))
                top->showMinimized();
    }
    QDialog::changeEvent(event);
}

// ---- TOpSyncDlg ---------------------------------------------------------------------------

TOpSyncDlg::TOpSyncDlg(TOpList* op, QWidget* owner) : TOperationDlg(op, owner) {
    setWindowTitle(tr("Custom Sync"));
    HelpTopic = "Synchronize_Folders.html";
    // Both sides form the item: no side choice and no per-side counts.
    SelectionGroup->hide();
    ActionLabel->hide();

    JustSelectionBox = new QCheckBox(tr("&Just selection"), ActionGroup);
    JustSelectionBox->setProperty("HelpContext", 30001);
    CreateEmptyBox = new QCheckBox(tr("&Create empty folders"), ActionGroup);
    CreateEmptyBox->setProperty("HelpContext", 30003);
    OnlyVisibleBox = new QCheckBox(tr("&Only affect visible files"), ActionGroup);
    OnlyVisibleBox->setProperty("HelpContext", 30004);
    ActionLayout->addWidget(JustSelectionBox);
    ActionLayout->addWidget(CreateEmptyBox);
    ActionLayout->addWidget(OnlyVisibleBox);
    ActionLayout->addWidget(new QLabel(tr("Type of sync:"), ActionGroup));
    PickSyncType = new QComboBox(ActionGroup);
    PickSyncType->setProperty("HelpContext", 30010);
    ActionLayout->addWidget(PickSyncType);
    auto* row = new QHBoxLayout;
    TypePicture = new QLabel(ActionGroup);
    DescriptionLabel = new QLabel(ActionGroup);
    DescriptionLabel->setWordWrap(true);
    DescriptionLabel->setMinimumWidth(300);
    row->addWidget(TypePicture);
    row->addWidget(DescriptionLabel, 1);
    ActionLayout->addLayout(row);
    RecycleBox = new QCheckBox(tr("Use &recycle bin if possible"), ActionGroup);
    RecycleBox->setProperty("HelpContext", 15);
    ActionLayout->addWidget(RecycleBox);
    // Connected after the widgets that TypeChanged uses have been created.
    connect(PickSyncType, &QComboBox::currentIndexChanged, this, [this] { TypeChanged(); });

    // Start on the selection page leads to the preview first.
    disconnect(GoBtn, &QPushButton::clicked, this, nullptr);
    // With the inherited connection removed, a click runs only GoClicked, which calls StartClick
    // itself on the progress page.
    connect(GoBtn, &QPushButton::clicked, this, [this] { GoClicked(); });
}

TOpSync* TOpSyncDlg::SyncOp() const {
    return dynamic_cast<TOpSync*>(Op);
}

// Rows of the box are not type numbers, because types that are not offered leave no gap. If type 0
// is left out, row 0 stands for offered_[0], which is 1. Returns -1 when nothing is chosen.
int TOpSyncDlg::ChosenType() const {
    const int i = PickSyncType->currentIndex();
    return i >= 0 && i < static_cast<int>(offered_.size()) ? offered_[static_cast<size_t>(i)] : -1;
}

void TOpSyncDlg::PrepareShow() {
    TOperationDlg::PrepareShow();
    PageControl->setCurrentIndex(0);
    JustSelectionBox->setChecked(Preferences.SyncUseSelection);
    CreateEmptyBox->setChecked(Preferences.SyncCreateEmpty);
    OnlyVisibleBox->setChecked(Preferences.SyncDisplayFilters);
    recycleAtShow_ = Preferences.Recycle;
    RecycleBox->setChecked(recycleAtShow_);

    TSession* session = Op ? Op->Session : nullptr;
    const bool leftReadOnly = SideReadOnly(session, 1);
    const bool rightReadOnly = SideReadOnly(session, 2);
    offered_.clear();
    {
        // Filling the box would otherwise call TypeChanged for half-built contents; it is called
        // once by hand further down.
        QSignalBlocker block(PickSyncType);
        PickSyncType->clear();
        for (int t = 0; t < SyncTypeCount; ++t) {
            // The combo box and offered_ must grow together, since ChosenType uses the row as an
            // index into offered_.
            if (SyncTypeWritesTo(SyncOps[t].Actions, leftReadOnly, rightReadOnly)) continue;
            offered_.push_back(t);
            PickSyncType->addItem(QString::fromUtf8(SyncOps[t].Name));
        }
        // The last used type is selected again if it is still offered, otherwise the first. With
        // types 1 and 3 offered, a last type of 3 selects row 1 and a last type of 0 selects row
        // 0.
        int pick = 0;
        for (size_t i = 0; i < offered_.size(); ++i)
            if (offered_[i] == Preferences.LastSync) pick = static_cast<int>(i);
        PickSyncType->setCurrentIndex(offered_.empty() ? -1 : pick);
    }
    const bool any = !offered_.empty();
    for (QWidget* w : {static_cast<QWidget*>(JustSelectionBox), static_cast<QWidget*>(CreateEmptyBox),
                       static_cast<QWidget*>(OnlyVisibleBox), static_cast<QWidget*>(PickSyncType),
                       static_cast<QWidget*>(RecycleBox)})
        w->setEnabled(any);
    TypeChanged();

    if (TOpSync* op = SyncOp(); op && op->PresetDirection != 0) {
        setWindowTitle(op->PresetDirection == 2 ? tr("Synchronize to Left") : tr("Synchronize to Right"));
        // Queued, so that PrepareShow returns before the modal preview starts its own event loop.
        QMetaObject::invokeMethod(
            this, [this] { ShowSyncPreview(1); }, Qt::QueuedConnection);
    }
    UpdateControls();
}

void TOpSyncDlg::TypeChanged() {
    const int type = ChosenType();
    if (type < 0) {
        DescriptionLabel->clear();
        TypePicture->clear();
        RecycleBox->setVisible(false);
        return;
    }
    const TSyncOp& t = SyncOps[static_cast<size_t>(type)];
    DescriptionLabel->setText(QString::fromUtf8(t.Description));
    // The recycle bin choice is shown only if at least one action of the type deletes something.
    bool deletes = false;
    for (uint8_t a : t.Actions)
        deletes = deletes || IsSyncDeletion(a);
    RecycleBox->setVisible(deletes);
}

void TOpSyncDlg::UpdateControls() {
    // The base class handles the progress page. On the selection page it is not called, so the
    // captions and states of both buttons are set here.
    if (!PickSyncType || OnProgressPage()) {
        TOperationDlg::UpdateControls();
        return;
    }
    GoBtn->setText(tr("&Next >"));
    GoBtn->setProperty("HelpContext", 30013);
    GoBtn->setEnabled(!offered_.empty());
    CancelBtn->setText(tr("Cancel"));
    CancelBtn->setVisible(true);
}

bool TOpSyncDlg::ValidateOptions() {
    if (offered_.empty()) return false;
    // The preferences are written only when the box differs from the stored value.
    if (RecycleBox->isChecked() != Preferences.Recycle) {
        Preferences.Recycle = RecycleBox->isChecked();
        Preferences.SaveGeneral();
    }
    return TOperationDlg::ValidateOptions();
}

// One button has two jobs: it opens the preview from the selection page and goes to StartClick on
// the progress page.
void TOpSyncDlg::GoClicked() {
    if (!OnProgressPage()) {
        if (GoBtn->isEnabled()) ShowSyncPreview(0);
        return;
    }
    StartClick();
}

// A flag of 0 means the user pressed Next, and the choices are remembered as preferences. A flag
// of 1 comes from a preset direction and leaves the preferences alone.
void TOpSyncDlg::ShowSyncPreview(int flag) {
    TOpSync* op = SyncOp();
    if (!op || OnProgressPage()) return;
    const int type = ChosenType();
    if (flag == 0) {
        const bool changed = JustSelectionBox->isChecked() != Preferences.SyncUseSelection ||
                             CreateEmptyBox->isChecked() != Preferences.SyncCreateEmpty ||
                             OnlyVisibleBox->isChecked() != Preferences.SyncDisplayFilters ||
                             (type >= 0 && type != Preferences.LastSync);
        if (changed) {
            Preferences.SyncUseSelection = JustSelectionBox->isChecked();
            Preferences.SyncCreateEmpty = CreateEmptyBox->isChecked();
            Preferences.SyncDisplayFilters = OnlyVisibleBox->isChecked();
            if (type >= 0) Preferences.LastSync = type;
            Preferences.SaveGeneral();
        }
        if (type < 0 && !op->Preset) return;
    }
    // A preset replaces the choices in the dialog, so the boxes and the type are not read for the
    // operation.
    if (op->Preset) {
        op->UsePreset(*op->Preset);
    } else {
        op->JustSelection = JustSelectionBox->isChecked();
        op->Actions = SyncOps[static_cast<size_t>(type)].Actions;
        op->CreateEmpty = CreateEmptyBox->isChecked();
        op->OnlyVisible = OnlyVisibleBox->isChecked();
    }

    // The preview lives on the stack, so the Preview member is valid only while exec() runs and is
    // reset right after it.
    TSyncPreviewDlg preview(op, op->PresetDirection == 0, parentWidget());
    Preview = &preview;
    const int result = preview.exec();
    Preview = nullptr;
    if (result == QDialog::Accepted) {
        // Validation waits until the preview is accepted, so going back or cancelling does not
        // change the recycle preference.
        if (!ValidateOptions()) return;
        if (flag == 0 && type >= 0)
            setWindowTitle(QString::fromUtf8(SyncOps[static_cast<size_t>(type)].Name));
        StartOperation();
        return;
    }
    // Returning here leaves this dialog open with its choices intact; every other result that was
    // not accepted closes it.
    if (result == TSyncPreviewDlg::PreviousResult) return;
    reject();
}

void RegisterSyncDialogs() {
    RegisterOperationDialog("TOpSyncDlg",
                            [](TOpList* op, QWidget* owner) { return new TOpSyncDlg(op, owner); });
}
