// Saving a side whose file does not lie in a folder of this computer (an
// archive member, a file of an FTP site) through the entry's own storage,
// and the new location the user may pick when that write fails.
#include "frmFileViewer.h"

#include "entEntries.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

bool TFileViewerForm::SaveSideThroughEntries(int32_t side) {
    const std::string target = SaveName(side);
    // A member or remote file marked read-only (or system) is replaced only
    // after the same question a local file gets.
    bool makeWritable = false;
    {
        TEntry* existing = nullptr;
        PushCursor(Qt::WaitCursor);
        try {
            existing = FactoryOpenPath(target);
            if (existing) RefreshEntry(existing);
        } catch (const std::exception& e) {
            // Not there, or not reachable: the write below tells.
            LogException(e, llInfo);
        }
        PopCursor();
        TEntryRef hold(existing);
        const uint32_t attributes =
            existing && (existing->GetKind() & ekFile) ? existing->GetAttributes() : 0;
        if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM)) {
            if (!ConfirmOverwrite(target, attributes)) return false;
            makeWritable = (attributes & FILE_ATTRIBUTE_READONLY) && !Preferences.KeepReadonlyOnSave;
        }
    }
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
        if (makeWritable) {
            // The text is saved either way: a storage that cannot change the mark keeps it.
            try {
                entry->SetAttributes(entry->GetAttributes() & ~FILE_ATTRIBUTE_READONLY);
            } catch (const std::exception& e) {
                LogException(e, llInfo);
            }
        }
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
