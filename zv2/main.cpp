// zv2: the program entry. The kind of application object is chosen from a
// look at the arguments first, so that headless runs need no display.
#include "dlgConfirmReplace.h"
#include "prnPrintHandler.h"
#include "rptOutput.h"
#include "rptScript.h"
#include "dlgCommon.h"
#include "dlgOptions.h"
#include "dlgPassword.h"
#include "frmMainStartup.h"
#include "fvViewerWindows.h"
#include "dlgZipPassword.h"
#include "dlgScc.h"
#include "dlgRuleFreeForm.h"
#include "zvCmdLine.h"
#include "zvDispatcher.h"
#include "zvQtMessageBox.h"
#include "zvAppStartup.h"
#include "zvReportClipboard.h"
#include "zvReportGlyphs.h"
#include "zvStartup.h"
#include "zvViewerWindows.h"

#include "zvWindowHelpers.h"

#include <QApplication>
#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv) {
    MarkMainThread();
    TStringList args(argv + 1, argv + argc); // before Qt takes its own options out
    SetProcessArguments(args);
    WalkCommandLine();
    const bool headless = IsHeadlessRun();

    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<TQtMessageBoxInstaller> boxes;
    TQtViewerWindowSystem viewerWindows;
    // Before the run: the viewer manager frees the open text windows through it at shutdown.
    std::unique_ptr<TFileViewerWindowsInstaller> fileViewers;
    if (headless) {
        // No presenter: boxes go to standard error and never wait for an answer.
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        boxes = std::make_unique<TQtMessageBoxInstaller>();
        InstallConfirmReplaceDialog();
        InstallReportClipboard();
        SetViewerWindowSystem(&viewerWindows);
        fileViewers = std::make_unique<TFileViewerWindowsInstaller>();
        InstallFTPLoginPrompt();
        InstallZipPasswordDialog();
        InstallReportPrinting();
        InstallSccDialogs();
        InstallRulesDialogs();
        InstallOptionsDialog();
        InstallWindowListDialog();
        InstallDialogPlacement();
    }
    QCoreApplication::setApplicationName("Zorvane");

    RegisterReportCommands();
    InstallReportGlyphs();
    TFolderWindowStartup folderWindows;
    TAppWindowStartup windows(folderWindows);
    int code = RunProgram(args, headless ? nullptr : &windows);
    DeleteTempReport();
    if (boxes) {
        RemoveWindowListDialog();
        RemoveOptionsDialog();
        RemoveSccDialogs();
        RemoveRulesDialogs();
        RemoveZipPasswordDialog();
        RemoveFTPLoginPrompt();
        RemoveConfirmReplaceDialog();
    }
    SetViewerWindowSystem(nullptr);
    fileViewers.reset();
    boxes.reset();
    return code;
}
