/*
 * Picks the window for a run mode and keeps it running until it ends. RunMainWindow first tries to
 * hand over to a running copy and returns true when that succeeds; otherwise it shows its own
 * window and returns false once the window is done. File comparison goes to RunFilesOnlyWindow,
 * and a mode without a window builds nothing.
 */
#include "frmMainStartup.h"

#include "dlgSessions.h"
#include "frmFilesOnly.h"
#include "frmMain.h"
#include "opDialogs.h"
#include "opWindows.h"
#include "zvInstance.h"
#include "zvLog.h"

#include <QApplication>

#include <memory>

bool TFolderWindowStartup::HasWindowFor(TRunMode mode) {
    return mode == rmFolderCompare || mode == rmFileCompare;
}

bool TFolderWindowStartup::PickSession(TPickSessionChoice& choice) {
    TPickSessionDlg dialog(nullptr);
    if (dialog.exec() != QDialog::Accepted) return false;
    choice = dialog.Result;
    return true;
}

bool TFolderWindowStartup::RunMainWindow(TRunMode mode, bool show) {
    if (mode == rmFileCompare) return RunFilesOnlyWindow(show);
    if (mode != rmFolderCompare) return false;
    RegisterAllOperationDialogs();
    // Built before the hand-over, because the endpoint's callback keeps a plain pointer to it.
    auto form = std::make_unique<TDirectoryViewerForm>();
    TDirectoryViewerForm* window = form.get();
    std::unique_ptr<TInstanceEndpoint> endpoint;
    if (HandOverToRunningCopy(
            mode, [window](const TStringList& items) { window->HandOver(ParseForwardedCommandLine(items)); },
            endpoint)) {
        form.reset();
        return true;
    }
    InstallOperationWindows(window);
    if (show) {
        form->show();
        QApplication::exec();
    }
    endpoint.reset(); // no hand-over reaches a window on its way out
    UninstallOperationWindows();
    form.reset();
    return false;
}

void TFolderWindowStartup::ShowException(const std::exception& e) {
    ShowExceptionMessage(e);
}
