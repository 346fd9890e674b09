/*
 * Runs the registration function of each operation's dialog unit, so that the lookup by dialog
 * class name finds a factory for it.
 */
#include "opDialogs.h"

#include "dlgOpAttrib.h"
#include "dlgOpCompare.h"
#include "dlgOpCopy.h"
#include "dlgOpCopyTo.h"
#include "dlgOpDelete.h"
#include "dlgOpRename.h"
#include "dlgOpSnapshot.h"
#include "dlgOpSync.h"

void RegisterAllOperationDialogs() {
    RegisterCompareDialog();
    RegisterCopyDialogs();
    RegisterCopyToAttribDialogs();
    RegisterRenameDeleteDialogs();
    RegisterSnapshotDialog();
    RegisterSyncDialogs();
}
