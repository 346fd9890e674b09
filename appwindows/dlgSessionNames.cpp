// The small session dialogs (save as, rename, set default, exclude) and the
// helpers the session dialogs share.
#include "dlgSessions.h"

#include "dlgBrowse.h"
#include "zvLog.h"
#include "zvSettings.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Both start empty, which leaves the real dialogs in use; a function stored here answers in their
// place.
TSessionFolderBrowse gFolderBrowse;
TSessionFileBrowse gFileBrowse;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// "Name (*.a)|*.a|..." as the name filters of a file dialog.
QStringList NameFilters(const std::string& filter) {
    QStringList out;
    const QStringList parts = Q(filter).split('|');
    // Steps over caption and pattern pairs and keeps the captions, since Qt reads the patterns
    // from their parentheses. "Text (*.txt)|*.txt|All (*.*)|*.*" splits into 4 parts, and parts 0
    // and 2 are taken. A last caption without a pattern is dropped, and an empty filter gives an
    // empty list.
    for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i];
    return out;
}

// OK and Cancel under the dialog's controls; OK the default.
QDialogButtonBox* OkCancelRow(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// The constructors here call this once their controls and the default button are in place, because
// the font and the cursor position are applied to what the dialog holds at that moment.
void PrepareDialog(QDialog* dialog, const char* caption) {
    dialog->setWindowTitle(caption);
    ApplyProgramFont(dialog);
    SnapCursorToDefaultButton(dialog);
}

bool SameText(const std::string& a, const std::string& b) {
    return CompareTextIgnoreCase(a, b) == 0;
}

} // namespace

// Passing an empty function brings the built-in dialog back.
void SetSessionFolderBrowse(TSessionFolderBrowse browse) {
    gFolderBrowse = std::move(browse);
}
void SetSessionFileBrowse(TSessionFileBrowse browse) {
    gFileBrowse = std::move(browse);
}

// An empty string means the user cancelled the dialog. A replacement function gets the same
// arguments, and its result is returned unchanged.
std::string BrowseSessionFolder(QWidget* parent, const std::string& caption, const std::string& start) {
    if (gFolderBrowse) return gFolderBrowse(parent, caption, start);
    TBrowseDlg dialog(parent);
    dialog.setWindowTitle(Q(caption));
    dialog.StartPath = start;
    return dialog.Execute() ? dialog.ResultPath : std::string();
}

std::string BrowseSessionFile(QWidget* parent, const std::string& filter, const std::string& start) {
    if (gFileBrowse) return gFileBrowse(parent, filter, start);
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(NameFilters(filter));
    dialog.selectFile(Q(start));
    // Cancelling and an accepted dialog without a file look the same to the caller: an empty
    // string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first().toStdString();
}

// The low 16 bits hold the kind, so other bits of the word must be masked off before comparing.
// Shared is tested first; the lock mark is looked at only for the remaining kinds.
QIcon SessionIcon(int32_t kindWord) {
    QStyle* style = QApplication::style();
    if ((kindWord & 0xFFFF) == skShared) return style->standardIcon(QStyle::SP_DriveNetIcon);
    if (kindWord & LockedSessionMark) return style->standardIcon(QStyle::SP_MessageBoxWarning);
    return style->standardIcon(QStyle::SP_FileDialogDetailedView);
}

// Reading never stops a dialog from opening over a settings error: absent settings, a missing
// value and a std::exception raised on the way all yield def.
std::string ReadDialogString(const std::string& key, const std::string& name, const std::string& def) {
    if (!GlobalSettings) return def;
    try {
        TSettingsKeyGuard guard(*GlobalSettings, key);
        return GlobalSettings->ValueExists(name) ? GlobalSettings->ReadString(name) : def;
    } catch (const std::exception&) {
        return def;
    }
}

// Falls back to def in the same cases as ReadDialogString, including a stored value whose reading
// raises an exception.
int32_t ReadDialogInteger(const std::string& key, const std::string& name, int32_t def) {
    if (!GlobalSettings) return def;
    try {
        TSettingsKeyGuard guard(*GlobalSettings, key);
        return GlobalSettings->ValueExists(name) ? GlobalSettings->ReadInteger(name) : def;
    } catch (const std::exception&) {
        return def;
    }
}

// Runs the callback with the key open, so it only has to write its values. Without settings, or
// with read-only ones, the callback is not called at all and nothing is reported. Errors derived
// from std::exception are reported here and do not reach the caller.
void WriteDialogValues(const std::string& key, const std::function<void(TZVSettings& store)>& write) {
    if (!GlobalSettings || GlobalSettings->IsReadOnly()) return;
    try {
        TSettingsKeyGuard guard(*GlobalSettings, key);
        write(*GlobalSettings);
        // Closed inside the try block, so that an error raised by closing is reported like one
        // raised by writing.
        guard.Close();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

// Decides whether a session may be stored under the name, for both saving and renaming. A locked
// name is refused even when ask is false; ask controls only the question about replacing, which
// appears only if an own session of that name exists.
bool ConfirmSessionName(TSessionManager* manager, const std::string& name, bool ask) {
    if (manager->IsSessionLocked(name)) {
        QApplication::beep();
        ShowMessageDlg("Cannot write to locked session", mtError, mbOK);
        return false;
    }
    if (ask && manager->IndexOfSession(name, skOwn) >= 0)
        return ShowMessageDlg("Replace existing session?", mtConfirmation, mbYes | mbNo) == mrYes;
    return true;
}

// ---- Save Session As

namespace {

// Typing into the box clears the picked mark; picking sets it.
class TPickedNameFilter : public QObject {
public:
    // Holds a reference to the dialog's mark, so it must not filter events beyond the dialog's
    // life; being a child of the dialog, it is deleted along with it.
    TPickedNameFilter(QObject* parent, bool& picked) : QObject(parent), picked_(picked) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Keys without text, such as the arrows or Shift alone, do not edit the name and leave
            // the mark set. Backspace and Delete are named because they change the name too.
            if (!key->text().isEmpty() || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
                picked_ = false;
        }
        // The event is only watched; returning true would keep the key from the edit.
        return false;
    }

private:
    bool& picked_;
};

} // namespace

TSaveSessionDlg::TSaveSessionDlg(QWidget* owner, TSession* session) : QDialog(owner), session_(session) {
    setObjectName("SaveSessionDlg");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("Save current settings as:", this);
    SessionNameEdit = new QComboBox(this);
    SessionNameEdit->setObjectName("SessionNameEdit");
    SessionNameEdit->setEditable(true);
    SessionNameEdit->setInsertPolicy(QComboBox::NoInsert);
    SessionNameEdit->lineEdit()->setMaxLength(int(MaxSessionNameLength));
    SessionNameEdit->setMinimumWidth(260);
    label->setBuddy(SessionNameEdit);
    layout->addWidget(label);
    layout->addWidget(SessionNameEdit);
    auto* buttons = OkCancelRow(this);
    OkBtn = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    PrepareDialog(this, "Save Session As");

    // Own sessions that are not locked, without the untitled one.
    std::vector<TSessionListItem> items;
    session->Manager->ListSessions(items, false);
    for (const TSessionListItem& item : items)
        if (item.Number == skOwn && item.Name != UntitledSessionName) SessionNameEdit->addItem(Q(item.Name));
    // The current name is proposed only if the session could be saved under it again: an own,
    // unlocked session with a real name. Otherwise the box starts empty and OK is disabled.
    const bool named = session->Name != UntitledSessionName && session->Kind == skOwn && !session->Locked;
    // Adding the first item to an empty combo box selects it, so the selection is cleared before
    // the proposed text is set.
    SessionNameEdit->setCurrentIndex(-1);
    SessionNameEdit->setEditText(named ? Q(session->GetDisplayName()) : QString());
    // The connection below comes after the text was set, so the first state of the button is
    // worked out here.
    OkBtn->setEnabled(!SessionNameEdit->currentText().isEmpty());
    connect(SessionNameEdit, &QComboBox::editTextChanged, this,
            [this](const QString& text) { OkBtn->setEnabled(!text.isEmpty()); });
    // Qt emits activated only for a choice made by the user, not for the index set above.
    connect(SessionNameEdit, &QComboBox::activated, this, [this] { Picked = true; });
    SessionNameEdit->lineEdit()->installEventFilter(new TPickedNameFilter(this, Picked));
    SessionNameEdit->setFocus();
}

// The box's signals would reach the dialog's handlers while its children go.
TSaveSessionDlg::~TSaveSessionDlg() {
    SessionNameEdit->blockSignals(true);
}

void TSaveSessionDlg::accept() {
    const std::string name = SessionNameEdit->currentText().toStdString();
    // Disabling the button does not cover other calls of accept, so the empty name is tested
    // again.
    if (name.empty()) return;
    TSessionManager* manager = session_->Manager;
    // MatchFixedString ignores letter case, so typing "backup" finds a listed "Backup".
    const bool listed = SessionNameEdit->findText(Q(name), Qt::MatchFixedString) >= 0;
    // No question is needed for the session's own name in whatever letter case, or for a name
    // picked from the list, which the user has seen to exist. Typing "backup" by hand while
    // "Backup" is listed does ask.
    const bool ask = !SameText(name, session_->GetDisplayName()) && !Picked && listed;
    if (!ConfirmSessionName(manager, name, ask)) return;
    try {
        // A name that SetName rejects with an exception leaves the dialog open for another try,
        // with the lock state untouched.
        session_->SetName(name);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
        return;
    }
    session_->SetLocked(false);
    QDialog::accept();
}

// ---- Rename Session

TRenameSessionDlg::TRenameSessionDlg(QWidget* owner, TSession* session) : QDialog(owner), session_(session) {
    setObjectName("RenameSessionDlg");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("New session name:", this);
    SessionNameEdit = new QLineEdit(Q(session->GetDisplayName()), this);
    SessionNameEdit->setObjectName("SessionNameEdit");
    SessionNameEdit->setMaxLength(int(MaxSessionNameLength));
    SessionNameEdit->setMinimumWidth(260);
    label->setBuddy(SessionNameEdit);
    layout->addWidget(label);
    layout->addWidget(SessionNameEdit);
    layout->addWidget(OkCancelRow(this));
    PrepareDialog(this, "Rename Session");
}

void TRenameSessionDlg::accept() {
    const std::string name = SessionNameEdit->text().toStdString();
    // The comparison is exact: an unchanged name ends as a cancel, while changing "work" to "Work"
    // goes on to the renaming, without the question about replacing.
    if (name == session_->GetDisplayName()) {
        reject();
        return;
    }
    // Another session of that name is replaced only when the user agrees;
    // the session's own name in other letter case is no other session.
    const bool other = !SameText(name, session_->GetDisplayName());
    if (!ConfirmSessionName(session_->Manager, name, other)) return;
    try {
        // On failure the message is shown and the dialog stays open, so the user can enter another
        // name.
        session_->Rename(name, true);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
        return;
    }
    QDialog::accept();
}

// ---- Set Default Session

TSetDefaultSessionDlg::TSetDefaultSessionDlg(QWidget* owner) : QDialog(owner) {
    setObjectName("SetDefaultSessionDlg");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Set the default settings to use for new empty sessions.", this));
    SetBtn = new QPushButton("Set current settings as defaults", this);
    ResetBtn = new QPushButton("Reset to program defaults", this);
    auto* cancel = new QPushButton("Cancel", this);
    SetBtn->setDefault(true);
    for (QPushButton* b : {SetBtn, ResetBtn, cancel}) layout->addWidget(b);
    // The result of exec tells the choices apart: mrOk stores the current settings as defaults,
    // mrRetry resets them. The dialog itself changes no settings; acting on the result is up to
    // the caller.
    connect(SetBtn, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(ResetBtn, &QPushButton::clicked, this, [this] { done(mrRetry); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    PrepareDialog(this, "Set Default Session");
}

// ---- Exclude from Session

TExcludeDlg::TExcludeDlg(QWidget* owner, const std::string& extension) : QDialog(owner) {
    setObjectName("ExcludeDlg");
    auto* layout = new QVBoxLayout(this);
    // Both radio buttons share the dialog as parent, which makes them exclude each other without a
    // button group. The caller reads the answers from the controls.
    Filenames = new QRadioButton("Selected filename(s)", this);
    // A single ampersand in a button's text marks a shortcut letter and is not drawn, so those in
    // the extension are escaped.
    FileTypeOnly = new QRadioButton(Q("All " + EscapeAmpersands(extension) + " file types"), this);
    ExcludeRelative = new QCheckBox("Only in this folder", this);
    DontShowEdit = new QCheckBox("Don't ask again during this session", this);
    Filenames->setChecked(true);
    // The list type is spelled out because the pointers are of different classes, from which a
    // plain braced list cannot deduce one.
    for (QWidget* w : std::initializer_list<QWidget*>{Filenames, FileTypeOnly, ExcludeRelative, DontShowEdit})
        layout->addWidget(w);
    layout->addWidget(OkCancelRow(this));
    PrepareDialog(this, "Exclude from Session");
}
