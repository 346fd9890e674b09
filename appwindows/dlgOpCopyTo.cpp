/*
 * Asks for a target folder and for the amount of folder structure to keep, and hands both to the
 * copy operation. The constructor fills the combo from the recent list and checks the structure
 * used last; UpdateControls then enables the structures that suit the checked sides.
 * ValidateOptions takes the answers over, and only when a path was given does it also store the
 * recent list and the preference.
 */
#include "dlgOpCopyTo.h"

#include "dlgBrowse.h"
#include "dlgOpAttrib.h"
#include "opCopyTo.h"
#include "zvAutoComplete.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvRecent.h"
#include "zvSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char* const kOldRecentKey = "\\CopyToFolder";
const char* const kRecentKey = "\\Recent\\CopyTo";

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

TOpCopyToDlg::TOpCopyToDlg(TOpList* op, QWidget* owner) : TOperationDlg(op, owner) {
    setWindowTitle(tr("Copy to Folder"));
    HelpTopic = "Copy_to_folder.html";
    for (QWidget* w : {static_cast<QWidget*>(LeftSideRadio), static_cast<QWidget*>(LeftSideBox)})
        w->setProperty("HelpContext", 25001);
    for (QWidget* w : {static_cast<QWidget*>(RightSideRadio), static_cast<QWidget*>(RightSideBox)})
        w->setProperty("HelpContext", 25002);
    ActionLabel->setText(tr("Copy selected files to this &folder:"));

    auto* row = new QHBoxLayout;
    PickPath = new QComboBox(ActionGroup);
    PickPath->setEditable(true);
    PickPath->setInsertPolicy(QComboBox::NoInsert);
    PickPath->setMinimumWidth(300);
    ActionLabel->setBuddy(PickPath);
    BrowseBtn = new QToolButton(ActionGroup);
    BrowseBtn->setText(QStringLiteral("..."));
    BrowseBtn->setToolTip(tr("Browse for folder"));
    row->addWidget(PickPath, 1);
    row->addWidget(BrowseBtn);
    ActionLayout->addLayout(row);
    PickPath->setProperty("HelpContext", 25010);
    BrowseBtn->setProperty("HelpContext", 25010);
    connect(BrowseBtn, &QToolButton::clicked, this, [this] { BrowseClick(); });

    RelativeRadio = new QRadioButton(tr("Keep Relative Folder Structure"), ActionGroup);
    BaseRadio = new QRadioButton(tr("Keep Base Folder Structure"), ActionGroup);
    FlatRadio = new QRadioButton(tr("Don't Keep Upper Folder Structure"), ActionGroup);
    int help = 25012;
    for (QRadioButton* r : {RelativeRadio, BaseRadio, FlatRadio}) {
        r->setProperty("HelpContext", help++);
        ActionLayout->addWidget(r);
    }

    // The old key wins while it exists: it is deleted once a path was chosen.
    TStringList recent;
    // Without settings, or when the lookup throws, the old key counts as missing. The constructor
    // goes on and the list comes from kRecentKey.
    const bool oldKey = GlobalSettings && [] {
        try {
            return GlobalSettings->KeyExists(kOldRecentKey);
        } catch (...) {
            return false;
        }
    }();
    LoadMRUList(oldKey ? kOldRecentKey : kRecentKey, recent);
    for (const std::string& item : recent)
        PickPath->addItem(Q(item));
    if (PickPath->count() > 0) PickPath->setCurrentIndex(0);

    // The numbers are those ValidateOptions writes: 1 relative, 2 base, 3 flat. Any other stored
    // value also ends up as flat.
    switch (Preferences.LastPathType) {
    case 1:
        RelativeRadio->setChecked(true);
        break;
    case 2:
        BaseRadio->setChecked(true);
        break;
    default:
        FlatRadio->setChecked(true);
    }
}

TOpCopyTo* TOpCopyToDlg::copyTo() const {
    return dynamic_cast<TOpCopyTo*>(Op);
}

void TOpCopyToDlg::PrepareShow() {
    TOperationDlg::PrepareShow();
    EnableAutoComplete(PickPath, true);
    PickPath->setFocus();
}

void TOpCopyToDlg::UpdateControls() {
    TOperationDlg::UpdateControls();
    TOpCopyTo* op = copyTo();
    if (!op || OnProgressPage()) return;
    // Bit 0 stands for the left side and bit 1 for the right: right alone gives 2, both give 3,
    // none gives 0. The operation's folder flags are read only after CheckStructure has been given
    // this mask.
    const uint8_t mask = static_cast<uint8_t>((LeftChecked() ? 1 : 0) | (RightChecked() ? 2 : 0));
    op->CheckStructure(mask);
    // Relative needs both flags, the other two only InSubfolders. When InSubfolders is false all
    // three are disabled, yet one stays checked, which ValidateOptions has to allow for.
    RelativeRadio->setEnabled(op->MixedFolders && op->InSubfolders);
    BaseRadio->setEnabled(op->InSubfolders);
    FlatRadio->setEnabled(op->InSubfolders);
}

void TOpCopyToDlg::BrowseClick() {
    const std::string folder = BrowseForFolder(this, PickPath->currentText().toStdString());
    // An empty result leaves the typed path as it was.
    if (!folder.empty()) PickPath->setEditText(QString::fromStdString(folder));
}

bool TOpCopyToDlg::ValidateOptions() {
    TOpCopyTo* op = copyTo();
    // Trimmed first, so a path of blanks counts as empty and is refused before anything is stored.
    const std::string path = PickPath->currentText().trimmed().toStdString();
    if (path.empty()) {
        QApplication::beep();
        ShowMessageDlg("You must specify a path", mtWarning, mbOK);
        PickPath->setFocus();
        return false;
    }
    if (!op) return TOperationDlg::ValidateOptions();
    op->TargetFolder = path;
    // A disabled choice is no choice: with every item in a base folder the copy is flat.
    op->KeepRelative = RelativeRadio->isEnabled() && RelativeRadio->isChecked();
    op->KeepBase = BaseRadio->isEnabled() && BaseRadio->isChecked();
    // Called once the target and both flags are set.
    op->FindCommonPrefix();

    // The combo still holds the list the constructor loaded, from either key. It is saved under
    // kRecentKey with the new path added, which carries entries of the old key over.
    TStringList recent;
    for (int i = 0; i < PickPath->count(); ++i)
        recent.push_back(PickPath->itemText(i).toStdString());
    AddToMRUList(path, &recent);
    SaveMRUList(kRecentKey, recent);
    // Removed only after the list was saved under the other key. A failed delete is ignored, so
    // the copy goes on; the old key then remains and is read again next time.
    if (GlobalSettings) {
        try {
            GlobalSettings->DeleteKey(kOldRecentKey);
        } catch (...) {
        }
    }
    // Takes the checked button even if it is disabled. A run that had to be flat thus still stores
    // 1 when relative was checked, and the user's choice survives for the next dialog.
    Preferences.LastPathType = RelativeRadio->isChecked() ? 1 : BaseRadio->isChecked() ? 2 : 3;
    Preferences.SaveGeneral();
    return TOperationDlg::ValidateOptions();
}

void RegisterCopyToAttribDialogs() {
    RegisterOperationDialog("TOpCopyToDlg",
                            [](TOpList* op, QWidget* owner) { return new TOpCopyToDlg(op, owner); });
    RegisterOperationDialog("TOpAttribDlg",
                            [](TOpList* op, QWidget* owner) { return new TOpAttribDlg(op, owner); });
    RegisterOperationDialog("TOpTouchDlg",
                            [](TOpList* op, QWidget* owner) { return new TOpTouchDlg(op, owner); });
}
