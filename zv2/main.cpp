// zv2: the program entry. The kind of application object is chosen from a
// look at the arguments first, so that headless runs need no display.
#include "dlgConfirmReplace.h"
#include "dlgScc.h"
#include "zvCmdLine.h"
#include "zvDispatcher.h"
#include "zvQtMessageBox.h"
#include "zvStartup.h"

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
    if (headless) {
        // No presenter: boxes go to standard error and never wait for an answer.
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        boxes = std::make_unique<TQtMessageBoxInstaller>();
        InstallConfirmReplaceDialog();
        InstallSccDialogs();
    }
    QCoreApplication::setApplicationName("Zorvane");

    int code = RunProgram(args, nullptr);
    if (boxes) {
        RemoveSccDialogs();
        RemoveConfirmReplaceDialog();
    }
    boxes.reset();
    return code;
}
