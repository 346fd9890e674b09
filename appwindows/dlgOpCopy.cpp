/*
 * Supplies the copy and move dialogs from one class: move passes its own caption, text and help
 * references to the protected constructor and inherits the rest. The operation's own flags steer
 * the opening, NothingToDo in CanShow and AutoStart in both CanShow and PrepareShow.
 */
#include "dlgOpCopy.h"

#include "opCopy.h"
#include "zvLog.h"

#include <QApplication>
#include <QLabel>
#include <QRadioButton>

TOpCopyDlg::TOpCopyDlg(TOpList* op, QWidget* owner)
    : TOpCopyDlg(op, owner, "Copy", "Copy selected files, folders.", 24001, 24002,
                 "Copy_files,_folders.html") {}

TOpCopyDlg::TOpCopyDlg(TOpList* op, QWidget* owner, const char* caption, const char* text, int leftHelp,
                       int rightHelp, const char* helpTopic)
    : TOperationDlg(op, owner) {
    setWindowTitle(QString::fromUtf8(caption));
    ActionLabel->setText(QString::fromUtf8(text));
    LeftSideRadio->setProperty("HelpContext", leftHelp);
    RightSideRadio->setProperty("HelpContext", rightHelp);
    HelpTopic = helpTopic;
}

TOpCopy* TOpCopyDlg::CopyOp() const {
    // Null when the operation is of another type; CanShow and PrepareShow then leave the matter to
    // the base.
    return dynamic_cast<TOpCopy*>(Op);
}

bool TOpCopyDlg::CanShow() {
    TOpCopy* op = CopyOp();
    if (!op) return TOperationDlg::CanShow();
    if (op->AutoStart) ReplaceHelpWithMinimise();
    // Tested after AutoStart but stronger: with both flags set the dialog is still refused.
    if (op->NothingToDo) {
        QApplication::beep();
        ShowMessageDlg("Selected files cannot be copied", mtError, mbOK);
        return false;
    }
    return TOperationDlg::CanShow();
}

void TOpCopyDlg::PrepareShow() {
    TOperationDlg::PrepareShow();
    // Posted last, when the base has finished its own preparation.
    if (TOpCopy* op = CopyOp(); op && op->AutoStart) PostAutoStart();
}

TOpMoveDlg::TOpMoveDlg(TOpList* op, QWidget* owner)
    : TOpCopyDlg(op, owner, "Move", "Move selected files, folders.", 27001, 27002,
                 "Move_files,_folders.html") {}

void RegisterCopyDialogs() {
    RegisterOperationDialog("TOpCopyDlg",
                            [](TOpList* op, QWidget* owner) { return new TOpCopyDlg(op, owner); });
    RegisterOperationDialog("TOpMoveDlg",
                            [](TOpList* op, QWidget* owner) { return new TOpMoveDlg(op, owner); });
}
