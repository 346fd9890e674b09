/*
 * Runs the wizard and the script window itself, the latter in a local event loop until it closes,
 * and hands other run modes to next_.
 */
#include "zvAppStartup.h"

#include "dlgConfigWizard.h"
#include "frmScript.h"

#include <QEventLoop>

bool TAppWindowStartup::HasWindowFor(TRunMode mode) {
    return mode == rmScript || next_.HasWindowFor(mode);
}

void TAppWindowStartup::RunFirstRunWizard() {
    TConfigWizardDlg wizard;
    wizard.exec();
}

bool TAppWindowStartup::RunMainWindow(TRunMode mode, bool show) {
    if (mode != rmScript) return next_.RunMainWindow(mode, show);
    TScriptForm form;
    if (show) form.show();
    // The loop ends when the window closes, shown or not.
    QEventLoop loop;
    QObject::connect(&form, &TScriptForm::Closed, &loop, &QEventLoop::quit);
    // A form already closed would send no further Closed to end the loop.
    if (!form.IsClosed()) loop.exec();
    return false;
}
