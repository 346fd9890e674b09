/*
 * Collects the masks for a rename and checks them before the operation sees them. The number of
 * items not skipped decides the form: with one item the mode buttons are disabled and the new name
 * is handled as a DOS mask, with more the user chooses between DOS masks and regular expressions.
 * The new mask starts as a proposal made from the names on the checked sides, and follows those
 * sides until the user types. The chosen mode is kept in the settings between dialogs.
 */
#include "dlgOpRename.h"

#include "dlgOpDelete.h"
#include "opRename.h"
#include "zvLog.h"
#include "zvSettings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

const char* const kSettingsKey = "\\Settings";
const char* const kRenameType = "RenameType";

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string S(const QString& s) {
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

// Gives 0 when there are no settings, no stored value or a failed read. PrepareShow tests only for
// rmRegExpr, so each other value selects the DOS mode.
int32_t ReadRenameType() {
    if (!GlobalSettings) return 0;
    try {
        TSettingsKeyGuard key(*GlobalSettings, kSettingsKey);
        return GlobalSettings->ValueExists(kRenameType) ? GlobalSettings->ReadInteger(kRenameType) : 0;
    } catch (const std::exception& e) {
        LogException(e, llInfo);
        return 0;
    }
}

// A failed write is reported but not passed on, so it does not stop the rename.
void WriteRenameType(int32_t type) {
    if (!GlobalSettings) return;
    try {
        TSettingsKeyGuard key(*GlobalSettings, kSettingsKey);
        GlobalSettings->WriteInteger(kRenameType, type);
        key.Close();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

TOpRenameDlg::TOpRenameDlg(TOpList* op, QWidget* owner) : TOperationDlg(op, owner) {
    setWindowTitle(tr("Rename"));
    HelpTopic = "Rename_files,_folders.html";
    ActionLabel->setText(tr("Rename selected files, folders."));

    auto* modes = new QHBoxLayout;
    DosCompatEdit = new QRadioButton(tr("&DOS Compatible"), ActionGroup);
    RegExprEdit = new QRadioButton(tr("Regular &Expressions"), ActionGroup);
    modes->addWidget(DosCompatEdit);
    modes->addWidget(RegExprEdit);
    modes->addStretch(1);
    ActionLayout->addLayout(modes);

    auto* grid = new QGridLayout;
    OldMaskLabel = new QLabel(tr("&Old Mask:"), ActionGroup);
    NewMaskLabel = new QLabel(tr("&New Mask:"), ActionGroup);
    OldMaskEdit = new QLineEdit(ActionGroup);
    NewMaskEdit = new QLineEdit(ActionGroup);
    OldMaskLabel->setBuddy(OldMaskEdit);
    NewMaskLabel->setBuddy(NewMaskEdit);
    grid->addWidget(OldMaskLabel, 0, 0);
    grid->addWidget(OldMaskEdit, 0, 1);
    grid->addWidget(NewMaskLabel, 1, 0);
    grid->addWidget(NewMaskEdit, 1, 1);
    ActionLayout->addLayout(grid);

    connect(DosCompatEdit, &QRadioButton::toggled, this, [this] { UpdateControls(); });
    connect(RegExprEdit, &QRadioButton::toggled, this, [this] { UpdateControls(); });
    // textEdited fires for the user's typing but not for setText, so filling in a proposal does
    // not set the flag.
    connect(NewMaskEdit, &QLineEdit::textEdited, this, [this] { newMaskEdited_ = true; });
    connect(LeftSideBox, &QCheckBox::clicked, this, [this] { SideBoxClicked(); });
    connect(RightSideBox, &QCheckBox::clicked, this, [this] { SideBoxClicked(); });
}

TOpRename* TOpRenameDlg::rename() const {
    return dynamic_cast<TOpRename*>(Op);
}

// Skipped items are left out, so a list of five with four skipped counts as a single rename.
int32_t TOpRenameDlg::ActiveItems() const {
    int32_t count = 0;
    if (Op)
        for (auto& item : Op->Items)
            if (item->Status != isSkipped) ++count;
    return count;
}

std::string TOpRenameDlg::ProposedMask() const {
    std::vector<std::string> names;
    if (Op)
        for (auto& item : Op->Items) {
            if (item->Status == isSkipped) continue;
            // Only items with a Sides value of 1 or 2 supply a name, and only while that side is
            // checked. With just the left box ticked, an item with Sides 1 counts and one with
            // Sides 2 does not.
            const bool wanted = (item->Sides == 1 && LeftChecked()) || (item->Sides == 2 && RightChecked());
            if (!wanted) continue;
            // Sides can serve as the side number here because only 1 and 2 get this far.
            if (TEntry* entry = item->Entry(item->Sides)) names.push_back(entry->Name);
        }
    return ProposeRenameMask(names);
}

void TOpRenameDlg::PrepareShow() {
    TOperationDlg::PrepareShow();
    if (ReadRenameType() == rmRegExpr)
        RegExprEdit->setChecked(true);
    else
        DosCompatEdit->setChecked(true);
    // Masks that came with the operation win over a proposal.
    if (TOpRename* op = rename(); op && op->MasksGiven) {
        OldMaskEdit->setText(Q(op->OldMask));
        NewMaskEdit->setText(Q(op->NewMask));
    } else {
        NewMaskEdit->setText(Q(ProposedMask()));
    }
    // Counted for each side by itself: one file on the left and one on the right still get the
    // "Name" labels, while a file and a folder on the same side keep the "Mask" ones.
    if (Op && Op->LeftFileCount + Op->LeftFolderCount <= 1 &&
        Op->RightFileCount + Op->RightFolderCount <= 1) {
        OldMaskLabel->setText(tr("Old Name:"));
        NewMaskLabel->setText(tr("New Name:"));
    }
    UpdateControls();
    // With the text selected, the first key typed replaces the proposal.
    NewMaskEdit->setFocus();
    NewMaskEdit->selectAll();
}

void TOpRenameDlg::UpdateControls() {
    TOperationDlg::UpdateControls();
    if (!DosCompatEdit) return; // the base constructor's first call
    const bool many = ActiveItems() > 1;
    DosCompatEdit->setEnabled(many);
    RegExprEdit->setEnabled(many);
    // The old mask can be edited only for several items in regular expression mode.
    const bool oldMask = many && RegExprEdit->isChecked();
    OldMaskLabel->setEnabled(oldMask);
    OldMaskEdit->setEnabled(oldMask);
}

void TOpRenameDlg::SideBoxClicked() {
    const bool single = ActiveItems() <= 1;
    // The proposal is made anew unless the user has typed a mask. With several items in regular
    // expression mode the text also stays, since a proposed name mask is not offered there.
    if ((DosCompatEdit->isChecked() || single) && !newMaskEdited_) NewMaskEdit->setText(Q(ProposedMask()));
    UpdateControls();
}

bool TOpRenameDlg::ValidateOptions() {
    TOpRename* op = rename();
    if (!op) return false;
    const bool single = ActiveItems() <= 1;
    // A single item is always a DOS mask, even if the regular expression button is checked.
    const int32_t mode = single || DosCompatEdit->isChecked() ? rmDosMask : rmRegExpr;
    // With one item the mode was not the user's choice, so the stored one is kept. With more it is
    // stored before the masks are checked, and so is remembered even if they are refused.
    if (!single) WriteRenameType(mode);
    const std::string oldMask = S(OldMaskEdit->text());
    const std::string newMask = S(NewMaskEdit->text());
    if (mode == rmDosMask) {
        // A DOS rename needs a new mask; an empty one is refused without a message.
        if (newMask.empty()) return false;
    } else {
        std::string error = RegExprError(oldMask);
        if (!error.empty()) {
            ShowMessageDlg("Old Mask is not a valid regular expression:\r" + error, mtWarning, mbOK);
            return false;
        }
        // In this mode the new mask may be empty, and the syntax check is then skipped. The old
        // mask is checked in every case.
        if (!newMask.empty()) {
            error = RegExprError(newMask);
            if (!error.empty()) {
                ShowMessageDlg("New Mask is not a valid regular expression:\r" + error, mtWarning, mbOK);
                return false;
            }
        }
    }
    // Written only after all checks have passed, so a refusal leaves the operation's mode and
    // masks as they were.
    op->RenameMode = mode;
    op->OldMask = oldMask;
    op->NewMask = newMask;
    return TOperationDlg::ValidateOptions();
}

void RegisterRenameDeleteDialogs() {
    RegisterOperationDialog("TOpRenameDlg", [](TOpList* op, QWidget* owner) -> TOperationDlg* {
        return new TOpRenameDlg(op, owner);
    });
    RegisterOperationDialog("TOpDeleteDlg", [](TOpList* op, QWidget* owner) -> TOperationDlg* {
        return new TOpDeleteDlg(op, owner);
    });
}
