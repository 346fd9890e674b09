// The text window's Options command and its refresh after each apply.
#include "frmFileViewer.h"

#include "dlgOptions.h"
#include "fvRowWidgets.h"
#include "zvLayouts.h"
#include "zvPrefs.h"
#include "zvWindowHelpers.h"

#include <QMenuBar>

void TFileViewerForm::OptionsClick() {
    int32_t contextLines = Preferences.ContextLines;
    TOptionsDlg dlg(this);
    dlg.StartPage = dlg.PageIndex("tsFileViewerPage");
    dlg.MenuBar = findChild<QMenuBar*>(kMainMenuBarName);
    dlg.ShortcutsCaption = "Keyboard|File Viewer Keyboard Shortcuts";
    dlg.OnApplied = [this, &contextLines](TOptionsDlg*) {
        ApplyOptions(contextLines);
        contextLines = Preferences.ContextLines;
    };
    dlg.exec();
}

void TFileViewerForm::ApplyOptions(int32_t previousContextLines) {
    ApplyProgramFont(this);
    ApplyViewerFont();
    // The context rows depend on the count only while the filter shows them.
    if (rows_.Filter.Context && previousContextLines != Preferences.ContextLines && loaded_) {
        RebuildRows();
        return;
    }
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->viewport()->update();
}
