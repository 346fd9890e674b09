// The text window's Options command, its refresh after each apply, and the
// settings import that ends in the same refresh.
#include "frmFileViewer.h"

#include "dlgOptions.h"
#include "dlgSettingsTransfer.h"
#include "fvRowWidgets.h"
#include "zvCmdLine.h"
#include "zvLayouts.h"
#include "zvPrefs.h"
#include "zvShared.h"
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
    // The applications' shortcuts may have changed.
    BuildOpenWithChoices();
    UpdateControls();
}

void TFileViewerForm::ApplyOptions(int32_t previousContextLines) {
    ApplyProgramFont(this);
    SaveMenuCustomization(this, menuDefaults_, FileViewerKey);
    // The rows are painted in the colours just chosen.
    style_ = ViewerPaintStyleFromPreferences();
    ShowFocusedHeader();
    // Text widths measured in another font no longer hold.
    const bool fontChanged = FontSpecToQFont(Preferences.ViewerFont) != font_;
    ApplyViewerFont();
    // The context rows depend on the count only while the filter shows them.
    const bool rebuild =
        loaded_ && (fontChanged || (rows_.Filter.Context && previousContextLines != Preferences.ContextLines));
    appliedContextLines_ = Preferences.ContextLines;
    if (rebuild) {
        RebuildRows();
    } else {
        for (int32_t s = 1; s <= 2; ++s)
            Side(s).List->viewport()->update();
    }
    UpdateOverview();
    update();
}

void TFileViewerForm::ImportClick() {
    const TImportFlags flags = ExecuteImportDialog(this);
    // The owner applies the settings to itself and passes them on to every
    // text window, this one included.
    if (RunMode == rmFileCompare || !owner_)
        SettingsImported(flags);
    else
        owner_->ViewerMessage(MsgSettingsImported, flags, 0);
}

void TFileViewerForm::SettingsImported(uintptr_t flags) {
    if (!(flags & isfOptions)) return;
    if (flags & isfMenus) {
        LoadMenuCustomization(this, menuDefaults_, FileViewerKey);
        LoadToolbarLayout();
        RestorePlacement();
    }
    // The rows were built with the count as it stood before the import.
    ApplyOptions(appliedContextLines_);
}
