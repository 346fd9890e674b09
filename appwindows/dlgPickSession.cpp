// The open dialog: a stored session, a new folder or file comparison, or
// the compare wizard; also the dialog a windowed run may start with.
#include "dlgSessions.h"

#include "entFactory.h"
#include "entSnapshot.h"
#include "twFileFilters.h"
#include "zvAutoComplete.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvRecent.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

const char* const kPickKey = "\\PickSession";
constexpr int kVisibleRows = 9;
constexpr int kNameRole = Qt::UserRole;     // the stored session name
// The low 16 bits are the session kind, and LockedSessionMark may be added on top. Code that needs
// the bare kind masks with 0xFFFF, while the icon is chosen from the whole word.
constexpr int kKindRole = Qt::UserRole + 1; // the kind word
constexpr int kSeparatorRole = Qt::UserRole + 2;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// stat follows symbolic links, so a link to a regular file counts as one. A path that cannot be
// examined gives false and is therefore handled like a folder by the drop code.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/a/b.txt" gives "b.txt"; a name without a slash comes back whole, and a path ending in a slash
// gives an empty name.
std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSnapshotName(const std::string& path) {
    TtwMaskSet masks(SnapshotFileMasks);
    return masks.Matches(NameOf(path));
}

// The folder a snapshot file records; empty when it records none or is no
// snapshot. found tells whether the header read.
std::string SnapshotSource(const std::string& path, bool& found) {
    found = false;
    TEntryFactory* factory = TEntryFactory::Instance();
    TEntry* entry = factory ? factory->OpenPath(path) : nullptr;
    // The cast of a null entry is null too, so the one test below covers a missing factory, a path
    // that did not open and an entry of another type.
    auto* snapshot = dynamic_cast<TSnapshotContainer*>(entry);
    if (!snapshot || !snapshot->ReadHeader()) return {};
    found = true;
    return snapshot->RootPath;
}

// A line under the row of the wizard entry, clear of the selection colour.
class TPickListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        const bool separator = index.data(kSeparatorRole).toBool();
        // The item is painted one pixel shorter so that its selection background leaves the last
        // pixel row free. For a row at y 40 with height 20, the item ends at 58 and the line is
        // drawn at 59.
        if (separator) o.rect.adjust(0, 0, 0, -1);
        QStyledItemDelegate::paint(painter, o, index);
        if (separator) {
            painter->save();
            painter->setPen(option.palette.color(QPalette::WindowText));
            painter->drawLine(option.rect.left(), option.rect.bottom(), option.rect.right(), option.rect.bottom());
            painter->restore();
        }
    }
};

} // namespace

// The order matters here: the controls come first, then the recent lists, then BuildList, which
// sets the row indices that the start selection needs. ListClick then fills the controls for that
// row, and the remembered paths go in last.
TPickSessionDlg::TPickSessionDlg(QWidget* owner, TSessionManager* manager)
    : QDialog(owner), manager_(manager ? manager : GlobalSessionManager) {
    setObjectName("PickSessionDlg");
    setWindowTitle("Open");
    setAcceptDrops(true);
    setMinimumSize(370, 250);

    auto* typeBox = new QGroupBox(this);
    typeBox->setObjectName("PickedType");
    FoldersRadio = new QRadioButton("F&olders", typeBox);
    FilesRadio = new QRadioButton("&Files", typeBox);
    auto* typeLayout = new QHBoxLayout(typeBox);
    typeLayout->addWidget(FoldersRadio);
    typeLayout->addWidget(FilesRadio);
    typeLayout->addStretch(1);
    FoldersRadio->setChecked(true);
    connect(FoldersRadio, &QRadioButton::clicked, this, [this] { PickedTypeClick(); });
    connect(FilesRadio, &QRadioButton::clicked, this, [this] { PickedTypeClick(); });

    auto* grid = new QGridLayout;
    // Each path takes two grid rows, the prompt at row and the edit with its button at row + 1,
    // which is why the calls pass 0 and 2.
    auto pathRow = [&](int row, const char* name, const char* browseName, const char* tip, QLabel*& prompt,
                       QComboBox*& edit, QToolButton*& browse) {
        prompt = new QLabel(this);
        edit = new QComboBox(this);
        edit->setObjectName(name);
        edit->setEditable(true);
        edit->setInsertPolicy(QComboBox::NoInsert);
        // The combo's built-in completer is removed; ListClick sets up completion through
        // EnableAutoComplete to suit folders or files.
        edit->setCompleter(nullptr);
        edit->setMaxVisibleItems(kVisibleRows);
        // The combo and its inner line edit both refuse drops, so a drop over them passes up to
        // the dialog and is handled by dropEvent.
        edit->setAcceptDrops(false);
        edit->lineEdit()->setAcceptDrops(false);
        prompt->setBuddy(edit);
        browse = new QToolButton(this);
        browse->setObjectName(browseName);
        browse->setToolTip(tip);
        browse->setIcon(QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon));
        grid->addWidget(prompt, row, 0, 1, 2);
        grid->addWidget(edit, row + 1, 0);
        grid->addWidget(browse, row + 1, 1);
    };
    pathRow(0, "LeftPathEdit", "LeftBrowseBtn", "Browse for left item", LeftPrompt, LeftPathEdit, LeftBrowseBtn);
    pathRow(2, "RightPathEdit", "RightBrowseBtn", "Browse for right item", RightPrompt, RightPathEdit,
            RightBrowseBtn);
    grid->setColumnStretch(0, 1);
    connect(LeftBrowseBtn, &QToolButton::clicked, this, [this] { BrowseClick(1); });
    connect(RightBrowseBtn, &QToolButton::clicked, this, [this] { BrowseClick(2); });

    auto* sessionLabel = new QLabel("&Session:", this);
    SessionList = new QListWidget(this);
    SessionList->setObjectName("SessionList");
    // The view does not take ownership of a delegate, so the list is made its parent to have it
    // deleted.
    SessionList->setItemDelegate(new TPickListDelegate(SessionList));
    SessionList->setUniformItemSizes(true);
    sessionLabel->setBuddy(SessionList);
    connect(SessionList, &QListWidget::currentRowChanged, this, [this] { ListClick(); });
    connect(SessionList, &QListWidget::itemDoubleClicked, this, [this] { accept(); });

    ViewPicker = new QComboBox(this);
    ViewPicker->setObjectName("ViewPicker");
    // Item 0 stands for no explicit choice: done stores a viewer name only for an index above 0.
    ViewPicker->addItem("<associated viewer>");
    if (ViewerManager)
        for (int32_t i = 0; i < ViewerManager->GetHandlerCount(); ++i)
            ViewPicker->addItem(Q(ViewerManager->GetHandlerName(i)));

    UseSessionPick = new QCheckBox("Show this dialog on startup", this);
    UseSessionPick->setObjectName("UseSessionPick");
    UseSessionPick->setChecked(Preferences.ShowOnStartup == 2);
    // Only a dialog without an owner offers the start-up choice; done checks the visibility again
    // before it changes the preference.
    UseSessionPick->setVisible(owner == nullptr);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OkBtn = buttons->button(QDialogButtonBox::Ok);
    OkBtn->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(typeBox);
    layout->addLayout(grid);
    layout->addWidget(sessionLabel);
    layout->addWidget(SessionList, 1);
    layout->addWidget(ViewPicker);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(UseSessionPick);
    bottom->addStretch(1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    ApplyProgramFont(this);
    SessionList->setIconSize(QSize(16, 16));
    LeftPathEdit->setFocus();
    LoadMRUList("\\Recent\\Files\\Left", recentLeftFiles_);
    LoadMRUList("\\Recent\\Files\\Right", recentRightFiles_);
    resize(420, 400);
    const std::string pos = ReadDialogString(kPickKey, "FormPos");
    if (!pos.empty()) RestoreFormPlacement(this, pos);
    // The restored placement may come from a stored size lower than the present minimum height.
    if (height() < minimumHeight()) resize(width(), minimumHeight());

    // This is the Choice that done stored last time: 1 for a new folder comparison, 2 for a new
    // file comparison, 3 for the wizard and 4 for a session. It is 0 when nothing was stored.
    const int32_t last = ReadDialogInteger(kPickKey, "OpenCompare", 0);
    BuildList();
    int row = NewFolderIndex;
    if (last == 2) row = NewFileIndex;
    if (last == 3) row = WizardIndex;
    // The session row is used only if BuildList listed one; otherwise the selection stays on the
    // new folder comparison.
    if (last == 4 && RecentIndex >= 0) row = RecentIndex;
    {
        // The signal is held back and ListClick is called by hand, so the controls are set up
        // exactly once, whether or not the current row changes.
        const QSignalBlocker block(SessionList);
        SessionList->setCurrentRow(row);
    }
    ListClick();
    // ListClick empties both edits for the new-comparison rows, so remembered paths can only be
    // put in after it has run.
    if (last == 2) {
        LeftPathEdit->setEditText(recentLeftFiles_.empty() ? QString() : Q(recentLeftFiles_.front()));
        RightPathEdit->setEditText(recentRightFiles_.empty() ? QString() : Q(recentRightFiles_.front()));
    } else if (last == 1) {
        // After a folder comparison the new-folder row is selected, yet the paths come from the
        // last session. BuildList puts that session at row 0 when it is available; without one
        // both edits stay empty.
        QListWidgetItem* first = SessionList->item(0);
        const bool session = RecentIndex == 0;
        const std::string name = session ? first->data(kNameRole).toString().toStdString() : std::string();
        const int32_t kind = first->data(kKindRole).toInt() & 0xFFFF;
        LeftPathEdit->setEditText(session ? Q(manager_->GetLeftBaseFolder(name, kind)) : QString());
        RightPathEdit->setEditText(session ? Q(manager_->GetRightBaseFolder(name, kind)) : QString());
    }
}

// The controls' signals would reach the dialog's handlers while its children go.
TPickSessionDlg::~TPickSessionDlg() {
    for (QWidget* w : std::initializer_list<QWidget*>{SessionList, LeftPathEdit, RightPathEdit, FoldersRadio, FilesRadio})
        w->blockSignals(true);
}

void TPickSessionDlg::BuildList() {
    SessionList->clear();
    // The recent session can only be row 0, as it is added first to an empty list. With it the
    // new-folder, new-file and wizard rows are 1, 2 and 3; without it they are 0, 1 and 2. Code
    // must therefore compare rows with these members and not with fixed numbers.
    RecentIndex = -1;
    std::vector<TSessionListItem> items;
    manager_->ListSessions(items, false);
    auto add = [&](const QString& text, const QIcon& icon, const std::string& name, int32_t kind) {
        auto* item = new QListWidgetItem(icon, text, SessionList);
        item->setData(kNameRole, Q(name));
        item->setData(kKindRole, kind);
        return SessionList->count() - 1;
    };
    std::string lastName;
    int32_t lastKind = skOwn;
    manager_->GetLastSession(lastName, lastKind);
    // The last session is offered only while the manager can still find it under that name and
    // kind, so a stored name without a session adds no row.
    if (!manager_->RecentSessions.empty() && manager_->IndexOfSession(lastName, lastKind) >= 0) {
        int32_t word = lastKind;
        // The mark changes the word that picks the icon; the kind itself stays readable in the low
        // bits.
        if (lastKind == skOwn && manager_->IsSessionLocked(lastName)) word += LockedSessionMark;
        RecentIndex = add(Q(SessionDisplayName(lastName)), SessionIcon(word), lastName, word);
    }
    QStyle* style = QApplication::style();
    NewFolderIndex = add("New Folder Comparison", style->standardIcon(QStyle::SP_DirIcon), {}, 0);
    NewFileIndex = add("New File Comparison", style->standardIcon(QStyle::SP_FileIcon), {}, 0);
    WizardIndex = add("Compare Wizard", style->standardIcon(QStyle::SP_FileDialogContentsView), {}, 0);
    SessionList->item(WizardIndex)->setData(kSeparatorRole, true);
    for (const TSessionListItem& item : items) {
        // The untitled and default sessions are left out here. The recent session is not, so it
        // can appear both at the top and in this part.
        if (item.Name == UntitledSessionName || item.Name == DefaultSessionName) continue;
        add(Q(SessionDisplayName(item.Name)), SessionIcon(item.Number), item.Name, item.Number);
    }
}

void TPickSessionDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    SnapCursorToDefaultButton(this);
}

bool TPickSessionDlg::event(QEvent* event) {
    // At start-up no main window exists to answer the snap request.
    if (event->type() == QEvent::Type(MsgSnapToDefaultButton)) {
        MoveCursorToDefaultButton(this);
        return true;
    }
    return QDialog::event(event);
}

void TPickSessionDlg::SetFilesMode(bool files) {
    // The flag makes PickedTypeClick ignore a change that comes from code; otherwise the handler
    // could move the selected row while ListClick is still working on it.
    settingType_ = true;
    (files ? FilesRadio : FoldersRadio)->setChecked(true);
    settingType_ = false;
}

// Brings the controls into line with the current row. It replaces the text of both edits on every
// path, so callers that want to set paths must do so afterwards.
void TPickSessionDlg::ListClick() {
    const int row = SessionList->currentRow();
    const bool wizard = row == WizardIndex;
    const bool files = row == NewFileIndex;
    for (QComboBox* box : {LeftPathEdit, RightPathEdit}) SetComboEnabled(box, !wizard);
    LeftBrowseBtn->setEnabled(!wizard);
    RightBrowseBtn->setEnabled(!wizard);
    FoldersRadio->setEnabled(!wizard);
    FilesRadio->setEnabled(!wizard);
    ViewPicker->setEnabled(files);
    // The count includes "<associated viewer>", so the picker appears only with at least two real
    // viewers. With a single handler the count is 2 and there is nothing to choose.
    ViewPicker->setVisible(files && ViewPicker->count() > 2);
    auto fill = [](QComboBox* box, const TStringList& list) {
        // Clearing an editable combo and adding the first item both change its edit text, so the
        // text is saved first and put back at the end.
        const QString text = box->currentText();
        box->clear();
        for (const std::string& item : list) box->addItem(Q(item));
        box->setEditText(text);
    };
    if (files) {
        fill(LeftPathEdit, recentLeftFiles_);
        fill(RightPathEdit, recentRightFiles_);
        LeftPathEdit->setEditText({});
        RightPathEdit->setEditText({});
        LeftPrompt->setText("&Left file:");
        RightPrompt->setText("&Right file:");
        SetFilesMode(true);
    } else {
        LeftPrompt->setText("&Left folder:");
        RightPrompt->setText("&Right folder:");
        fill(LeftPathEdit, manager_->RecentLeft);
        fill(RightPathEdit, manager_->RecentRight);
        SetFilesMode(false);
        // The wizard and a missing selection (row -1) are treated like a new folder comparison,
        // which also keeps item(row) below from being read for a row that does not exist.
        if (row == NewFolderIndex || wizard || row < 0) {
            LeftPathEdit->setEditText({});
            RightPathEdit->setEditText({});
        } else {
            QListWidgetItem* item = SessionList->item(row);
            const std::string name = item->data(kNameRole).toString().toStdString();
            // The mask takes off the locked mark, since the manager looks sessions up by their
            // bare kind.
            const int32_t kind = item->data(kKindRole).toInt() & 0xFFFF;
            LeftPathEdit->setEditText(Q(manager_->GetLeftBaseFolder(name, kind)));
            RightPathEdit->setEditText(Q(manager_->GetRightBaseFolder(name, kind)));
        }
    }
    // This comes after the lists are filled because FitDropDown measures the items now in the
    // combo.
    for (QComboBox* box : {LeftPathEdit, RightPathEdit}) {
        EnableAutoComplete(box, !files);
        FitDropDown(box);
    }
}

// Widens the popup to its longest item plus 12 pixels, and adds room for a scroll bar once there
// are more than 9 items. If the longest text is 300 wide, 5 items need 312; a combo 380 wide
// raises that to 380. The screen limit is applied last and so overrides the other widths.
void TPickSessionDlg::FitDropDown(QComboBox* box) {
    const QFontMetrics metrics(box->font());
    int width = 0;
    for (int i = 0; i < box->count(); ++i) width = std::max(width, metrics.horizontalAdvance(box->itemText(i)) + 12);
    if (box->count() > kVisibleRows) width += QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    width = std::max(width, box->width());
    if (QScreen* screen = this->screen()) width = std::min(width, screen->geometry().width() - box->x());
    box->view()->setMinimumWidth(width);
}

void TPickSessionDlg::PickedTypeClick() {
    if (settingType_) return;
    // The row is set with signals blocked and ListClick follows once. As that empties both edits,
    // a click on a type button drops the typed paths and leaves any selected session, even when
    // the button was already checked.
    const QSignalBlocker block(SessionList);
    SessionList->setCurrentRow(FilesRadio->isChecked() ? NewFileIndex : NewFolderIndex);
    ListClick();
}

void TPickSessionDlg::BrowseClick(int32_t side) {
    QComboBox* box = side == 1 ? LeftPathEdit : RightPathEdit;
    std::string chosen;
    // Only the new-file row browses for files; a stored session has base folders and uses the
    // folder browser. The current text is passed on to either one.
    if (SessionList->currentRow() == NewFileIndex)
        chosen = BrowseSessionFile(this, "All files (*.*)|*.*", box->currentText().toStdString());
    else
        chosen = BrowseSessionFolder(this, side == 1 ? "Browse For Left Base Folder" : "Browse For Right Base Folder",
                                     box->currentText().toStdString());
    // An empty answer leaves the path as it was.
    if (!chosen.empty()) box->setEditText(Q(chosen));
    box->setFocus();
}

// ---- Drops

void TPickSessionDlg::dragEnterEvent(QDragEnterEvent* event) {
    // Any list of URLs is accepted at this point; dropEvent later keeps just the local files.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TPickSessionDlg::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    // childAt returns the innermost widget, such as the line edit inside a combo, so the loop
    // climbs the parents until it meets one of the path combos. It ends with null when the drop
    // was elsewhere, and DropPaths then picks the side.
    QWidget* target = childAt(event->position().toPoint());
    while (target && target != LeftPathEdit && target != RightPathEdit) target = target->parentWidget();
    DropPaths(paths, target);
    event->acceptProposedAction();
}

void TPickSessionDlg::DropPaths(const std::vector<std::string>& paths, QWidget* target) {
    // One path fills one side and two fill both; with none or more than two the dialog stays
    // unchanged.
    if (paths.empty() || paths.size() > 2) return;
    auto mode = [this](bool files) {
        // When the type already fits, nothing is reset, so a selected session and the other side's
        // path survive the drop. A switch runs ListClick, which empties both edits, and so mode
        // has to be called before the new paths are set.
        if (FilesRadio->isChecked() == files) return;
        const QSignalBlocker block(SessionList);
        SessionList->setCurrentRow(files ? NewFileIndex : NewFolderIndex);
        ListClick();
    };
    auto setText = [](QComboBox* box, const std::string& text) { box->setEditText(Q(text)); };
    if (paths.size() == 1) {
        const std::string& item = paths[0];
        std::string companion;
        bool files = false;
        if (IsRegularFile(item)) {
            if (IsSnapshotName(item)) {
                // A snapshot whose header can be read counts as a folder, and the folder it
                // records becomes the companion for the opposite side. If the header cannot be
                // read, the item is handled as an ordinary file.
                bool snapshot = false;
                companion = SnapshotSource(item, snapshot);
                files = !snapshot;
            } else {
                // A file that matches the archive masks is compared as a folder.
                files = !Preferences.ArchiveMasks.Matches(NameOf(item));
            }
        }
        mode(files);
        if (target == LeftPathEdit) {
            setText(LeftPathEdit, item);
            // The companion only fills an empty side. If a snapshot of /data is dropped on the
            // left, the right becomes /data unless it already holds a path.
            if (RightPathEdit->currentText().isEmpty()) setText(RightPathEdit, companion);
        } else if (target == RightPathEdit) {
            setText(RightPathEdit, item);
            if (LeftPathEdit->currentText().isEmpty()) setText(LeftPathEdit, companion);
        } else if (!LeftPathEdit->currentText().isEmpty() && RightPathEdit->currentText().isEmpty()) {
            // With no combo under the drop, two single drops of the same type fill the left side
            // and then the right. Once both sides are filled, a further drop replaces the left.
            setText(RightPathEdit, item);
        } else {
            setText(LeftPathEdit, item);
            if (RightPathEdit->currentText().isEmpty()) setText(RightPathEdit, companion);
        }
        return;
    }
    // Snapshots and archives count as folders here by name alone; unlike the single drop, no
    // header is read.
    auto isFile = [](const std::string& p) {
        return IsRegularFile(p) && !IsSnapshotName(p) && !Preferences.ArchiveMasks.Matches(NameOf(p));
    };
    std::string left = paths[0], right = paths[1];
    const bool leftFile = isFile(left), rightFile = isFile(right);
    if (leftFile != rightFile) {
        // The folder gets the file's name, so two files are compared.
        std::string& folder = leftFile ? right : left;
        // Dropping /a/x.txt together with /b turns the second path into /b/x.txt. The order of the
        // two paths is kept, so either side may be the one that is extended.
        const std::string name = NameOf(leftFile ? left : right);
        folder += '/';
        folder += name;
    }
    // After the step above either both paths name files or neither does, so one file is enough to
    // choose file mode.
    mode(leftFile || rightFile);
    setText(LeftPathEdit, left);
    setText(RightPathEdit, right);
}

// ---- Closing

void TPickSessionDlg::done(int result) {
    // Both accept and reject end up here. A cancelled dialog skips the whole block and so stores
    // no preference, result or window position.
    if (result != Rejected) {
        const uint8_t show = UseSessionPick->isChecked() ? 2 : 1;
        // A hidden box has no say in the preference. The test has to come before QDialog::done,
        // which hides the dialog and would make isVisible false for every child.
        if (UseSessionPick->isVisible() && show != Preferences.ShowOnStartup) {
            Preferences.ShowOnStartup = show;
            try {
                Preferences.SaveGeneral();
            } catch (const std::exception& e) {
                // A failed save is reported, but the dialog still closes with its result.
                ReportSettingsError(e);
            }
        }
        // Starting from an empty result keeps the viewer and session fields clear for the choices
        // that do not set them.
        Result = {};
        Result.LeftPath = LeftPathEdit->currentText().toStdString();
        Result.RightPath = RightPathEdit->currentText().toStdString();
        const int row = SessionList->currentRow();
        if (row == NewFolderIndex) {
            Result.Choice = 1;
        } else if (row == NewFileIndex) {
            Result.Choice = 2;
            if (ViewPicker->currentIndex() > 0) Result.ViewerTypeName = ViewPicker->currentText().toStdString();
        } else if (row == WizardIndex) {
            Result.Choice = 3;
        } else if (row >= 0) {
            Result.Choice = 4;
            QListWidgetItem* item = SessionList->item(row);
            Result.SessionName = item->data(kNameRole).toString().toStdString();
            Result.SessionKind = uint8_t(item->data(kKindRole).toInt() & 0xFFFF);
        }
        const int32_t stored = Result.Choice;
        // A minimized window gives no usable placement, so the position stored earlier is kept
        // while the choice is still written.
        const std::string pos = isMinimized() ? std::string() : FormPlacementToText(this);
        WriteDialogValues(kPickKey, [&](TZVSettings& store) {
            if (!pos.empty()) store.WriteString("FormPos", pos);
            store.WriteInteger("OpenCompare", stored);
        });
    }
    QDialog::done(result);
}
