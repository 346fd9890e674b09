/*
 * Asks for the sides to delete from and for the use of the recycle bin, and passes the second
 * answer on through Preferences.Recycle. A ticked or cleared box changes that preference
 * lastingly, while a grayed box switches it off only for the run. ValidateOptions makes the switch
 * and RestoreRecycle takes it back, from done() or at the latest from the destructor.
 */
#include "dlgOpDelete.h"

#include "opDelete.h"
#include "opSettings.h"
#include "zvLog.h"
#include "zvPrefs.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TOpDeleteDlg::TOpDeleteDlg(TOpList* op, QWidget* owner) : TOperationDlg(op, owner) {
    setWindowTitle(tr("Delete"));
    HelpTopic = "Delete_files,_folders.html";
    ActionLabel->setText(tr("Delete selected files, folders."));
    RecycleBox = new QCheckBox(tr("&Use recycle bin if possible"), ActionGroup);
    ActionLayout->addWidget(RecycleBox);
    // A click ends the grayed state for good.
    connect(RecycleBox, &QCheckBox::clicked, this, [this] { RecycleBox->setTristate(false); });
}

TOpDeleteDlg::~TOpDeleteDlg() {
    // Also when the dialog goes without being closed.
    RestoreRecycle();
}

TOpDelete* TOpDeleteDlg::del() const {
    return dynamic_cast<TOpDelete*>(Op);
}

bool TOpDeleteDlg::CanShow() {
    TOpDelete* op = del();
    // An automatic start is tested first, so it gets past the refusal below even when the
    // confirmation is off.
    if (op && op->AutoStart) {
        ReplaceHelpWithMinimise();
        return TOperationDlg::CanShow();
    }
    if (!OperationSettings().ConfirmFileDelete) {
        // Without the question nothing remained to delete.
        QApplication::beep();
        ShowMessageDlg("Selected files cannot be deleted", mtError, mbOK);
        return false;
    }
    return TOperationDlg::CanShow();
}

void TOpDeleteDlg::PrepareShow() {
    TOperationDlg::PrepareShow();
    TOpDelete* op = del();
    recycleAtStart_ = Preferences.Recycle;
    // Grayed only if the bin is on, since otherwise there is nothing to bypass. RestoreRecycle
    // relies on this when it puts back a plain true.
    if (op && op->ShiftDown && Preferences.Recycle) {
        RecycleBox->setTristate(true);
        RecycleBox->setCheckState(Qt::PartiallyChecked);
    } else {
        RecycleBox->setTristate(false);
        RecycleBox->setChecked(Preferences.Recycle);
    }
    // Both sides start unticked, so the user has to tick the side to delete from.
    if (OperationSettings().SafeDeleteConfirm) {
        LeftSideBox->setChecked(false);
        RightSideBox->setChecked(false);
        UpdateControls();
    }
    UpdateControls();
    if (op && op->AutoStart) PostAutoStart();
}

void TOpDeleteDlg::UpdateControls() {
    TOperationDlg::UpdateControls();
    // Replaces the base's caption on the options page only; on the progress page the base's
    // caption stays.
    if (!OnProgressPage()) GoBtn->setText(tr("&Delete"));
}

bool TOpDeleteDlg::ValidateOptions() {
    const Qt::CheckState state = RecycleBox->checkState();
    if (state == Qt::PartiallyChecked) {
        // This run only: restored on close, never saved.
        Preferences.Recycle = false;
        recycleTurnedOff_ = true;
    } else {
        const bool on = state == Qt::Checked;
        // Saved only on a real change: with the preference on, clearing the box stores false,
        // while leaving it ticked writes nothing.
        if (on != Preferences.Recycle) {
            Preferences.Recycle = on;
            Preferences.SaveGeneral();
        }
    }
    return TOperationDlg::ValidateOptions();
}

void TOpDeleteDlg::RestoreRecycle() {
    if (RecycleBox && RecycleBox->checkState() == Qt::PartiallyChecked && recycleTurnedOff_) {
        Preferences.Recycle = true;
        // Cleared so that the destructor's call after done() changes nothing.
        recycleTurnedOff_ = false;
    }
}

void TOpDeleteDlg::done(int r) {
    // The base refuses to close while the run goes on.
    const bool closing = !(Op && Op->Started() && !RunFinished());
    // Before the base saves any preference, so the run's switch is never stored.
    if (closing) RestoreRecycle();
    TOperationDlg::done(r);
}
