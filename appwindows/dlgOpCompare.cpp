/*
 * Lets the user pick how contents are compared, then decides how the results are reached after the
 * run. The choice goes to the operation's Mode and into Preferences, where the next dialog finds
 * it. OperationDone sets runDone_ and, after errors or a cancel, next_; UpdateControls reads both
 * flags, so a later refresh does not undo the final state. Both ways to the results go through
 * PostShowCompareResults, whose queued call shows them and closes the dialog.
 */
#include "dlgOpCompare.h"

#include "opCompare.h"
#include "zvLog.h"
#include "zvPrefs.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TOpCompareDlg::TOpCompareDlg(TOpList* op, QWidget* owner) : TOperationDlg(op, owner) {
    setWindowTitle(tr("Compare Contents"));
    Label2 = ActionLabel;
    Label2->setText(tr("Compare contents of selected files, folders."));
    CRCEdit = new QRadioButton(tr("&CRC Comparison"), ActionGroup);
    CRCEdit->setProperty("HelpContext", 23003);
    BinaryEdit = new QRadioButton(tr("&Binary comparison"), ActionGroup);
    BinaryEdit->setProperty("HelpContext", 23001);
    RulesBasedEdit = new QRadioButton(tr("&Rules-based comparison"), ActionGroup);
    RulesBasedEdit->setProperty("HelpContext", 23002);
    for (QRadioButton* r : {CRCEdit, BinaryEdit, RulesBasedEdit})
        ActionLayout->addWidget(r);
    ActionLayout->addStretch(1);
    // A stored value that matches no case leaves all three buttons unchecked. ValidateOptions then
    // keeps the Mode the operation already had.
    switch (Preferences.LastCompareType) {
    case cmCRC:
        CRCEdit->setChecked(true);
        break;
    case cmBinary:
        BinaryEdit->setChecked(true);
        break;
    case cmRulesBased:
        RulesBasedEdit->setChecked(true);
        break;
    default:
        break;
    }
    HelpTopic = "Compare_contents.html";
}

TOpCompare* TOpCompareDlg::CompareOp() const {
    return dynamic_cast<TOpCompare*>(Op);
}

bool TOpCompareDlg::CanShow() {
    if (!Preferences.ConfirmContentCompare) ReplaceHelpWithMinimise();
    return true;
}

void TOpCompareDlg::PrepareShow() {
    TOperationDlg::PrepareShow();
    if (!Preferences.ConfirmContentCompare) PostAutoStart();
}

void TOpCompareDlg::UpdateControls() {
    // The base goes first, so the caption and the count line set below have the last word.
    TOperationDlg::UpdateControls();
    if (next_) {
        GoBtn->setText(tr("&Next >"));
        GoBtn->setEnabled(true);
    }
    TOpCompare* op = CompareOp();
    if (!op) return;
    bool found = false;
    // One entry that fails HoldsFileData, on either side, is enough, and the search stops there. A
    // side without an entry does not count.
    for (auto& item : op->Items) {
        for (int32_t side = 1; side <= 2 && !found; ++side) {
            TEntry* entry = item->Entry(side);
            if (entry && !HoldsFileData(entry)) found = true;
        }
        if (found) break;
    }
    // Disabling a radio button does not uncheck it, and ValidateOptions looks only at the checks.
    // CRC is therefore checked here, which also unchecks its two siblings.
    if (found) {
        BinaryEdit->setEnabled(false);
        RulesBasedEdit->setEnabled(false);
        CRCEdit->setChecked(true);
    }
    // Once the run has ended the line shows how it ended.
    if (!runDone_)
        TotalCount->setText(
            tr("Comparing %1 files in %2 folders...").arg(op->FileCount).arg(op->FolderCount));
}

bool TOpCompareDlg::ValidateOptions() {
    TOpCompare* op = CompareOp();
    if (!op) return true;
    if (CRCEdit->isChecked())
        op->Mode = cmCRC;
    else if (BinaryEdit->isChecked())
        op->Mode = cmBinary;
    else if (RulesBasedEdit->isChecked())
        op->Mode = cmRulesBased;
    Preferences.LastCompareType = op->Mode;
    Preferences.SaveGeneral();
    return true;
}

void TOpCompareDlg::OperationDone() {
    // Set before the final state is shown, so that no refresh from here on puts the "Comparing..."
    // line back.
    runDone_ = true;
    ShowFinalState();
    if (CloseWhenDone()) {
        done(QDialog::Accepted);
        return;
    }
    if (Op->HadErrors || Op->Cancelled) {
        // The results stay reachable; the problem list stays in view.
        next_ = true;
        GoBtn->setText(tr("&Next >"));
        GoBtn->setProperty("HelpContext", 23013);
        GoBtn->setEnabled(true);
        // Drops whatever the button was connected to before, so a click now leads only to
        // NextClick.
        disconnect(GoBtn, &QPushButton::clicked, nullptr, nullptr);
        connect(GoBtn, &QPushButton::clicked, this, [this] { NextClick(); });
        return;
    }
    PostShowCompareResults();
}

void TOpCompareDlg::NextClick() {
    if (next_ && GoBtn->text() == tr("&Next >")) {
        PostShowCompareResults();
        return;
    }
    done(QDialog::Accepted);
}

void TOpCompareDlg::PostShowCompareResults() {
    // The queued call runs from the event loop, after OperationDone has returned. The pointer
    // turns null if the dialog is destroyed before that.
    QPointer<TOpCompareDlg> self = this;
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->WMShowCompareResults();
        },
        Qt::QueuedConnection);
}

void TOpCompareDlg::WMShowCompareResults() {
    // An exception is reported here and does not reach the event loop, and the dialog still closes
    // with Accepted.
    try {
        if (TOpCompare* op = CompareOp()) ShowCompareResults(op);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    done(QDialog::Accepted);
}

void RegisterCompareDialog() {
    RegisterOperationDialog("TOpCompareDlg",
                            [](TOpList* op, QWidget* owner) { return new TOpCompareDlg(op, owner); });
}
