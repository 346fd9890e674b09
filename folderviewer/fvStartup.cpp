/*
 * Starts the folder-compare window, blocks in its event loop until that ends, then tears it down;
 * other run modes are refused.
 */
#include "fvStartup.h"

#include "dlgSessions.h"
#include "frmMain.h"
#include "opDialogs.h"
#include "opWindows.h"
#include "zvLog.h"

#include <QApplication>

#include <memory>

bool TFolderWindowStartup::HasWindowFor(TRunMode mode) {
    return mode == rmFolderCompare;
}

bool TFolderWindowStartup::PickSession(TPickSessionChoice& choice) {
    TPickSessionDlg dialog(nullptr);
    // On cancel, choice keeps the caller's value.
    if (dialog.exec() != QDialog::Accepted) return false;
    choice = dialog.Result;
    return true;
}

bool TFolderWindowStartup::RunMainWindow(TRunMode mode, bool show) {
    if (mode != rmFolderCompare) return false;
    RegisterAllOperationDialogs();
    auto form = std::make_unique<TDirectoryViewerForm>();
    InstallOperationWindows(form.get());
    // Without show, the form is only built and destroyed.
    if (show) {
        form->show();
        QApplication::exec();
    }
    // Must precede the reset: the operation windows were installed with a raw pointer to this
    // form.
    UninstallOperationWindows();
    form.reset();
    return false;
}

void TFolderWindowStartup::ShowException(const std::exception& e) {
    ShowExceptionMessage(e);
}
