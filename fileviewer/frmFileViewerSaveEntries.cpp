// Saving a side whose file does not lie in a folder of this computer (an
// archive member, a file of an FTP site) through the entry's own storage,
// and the new location the user may pick when that write fails.
#include "frmFileViewer.h"

#include "entEntries.h"
#include "zvLog.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

bool TFileViewerForm::SaveSideThroughEntries(int32_t side) {
    const std::string target = SaveName(side);
    std::string failure;
    PushCursor(Qt::WaitCursor);
    try {
        TEntry* entry = nullptr;
        if (!FactoryOpenPathEx(target, ekFile, efoCreateMissing, entry) || !entry ||
            !(entry->GetKind() & ekFile))
            throw EZVException("Unable to create target file \"" + target + "\"");
        TEntryRef hold(entry);
        // The storage takes the new text only once all of it was written.
        comparison_->SaveSideToEntry(side, entry);
        AdoptSavedTarget(side);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    PopCursor();
    if (failure.empty()) return true;
    ShowMessageDlg("An error was encountered while saving.  Please select a new save location.\r\r" +
                       failure,
                   mtError, mbOK);
    // A cancel leaves the old file and the edits as they are.
    if (AskSaveAs(side) != mrOk) return false;
    // The new location goes through the whole save, with its questions;
    // a failure there has been shown and ends this one.
    return SaveSides(side);
}
