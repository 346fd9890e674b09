// Source control of the text comparison window's sides: the status of each
// side's file, the File menu's check-out, check-in and undo-check-out of the
// focused side's file, and the check-out offered before a read-only file
// under source control is edited.
#include "frmFileViewer.h"

#include "entEntries.h"
#include "entLocal.h"
#include "fvRowWidgets.h"
#include "sccProxy.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvPrefs.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

namespace {

// The window the provider's dialogs belong to.
TSccWindow SccWindowOf(QWidget* window) {
    return window;
}

} // namespace

void TFileViewerForm::SccEntryChanged(int32_t side, TEntry* entry) {
    TSide& s = Side(side);
    // Only a use this window took is given back.
    if (s.Scc.Acquired && s.Entry) GetSccProxy().ReleaseConnection(s.Entry->GetFullPath());
    s.Scc.Acquired = false;
    if (entry && !destroying_ && IsLocalDiskEntry(entry))
        s.Scc.Acquired = GetSccProxy().AcquireConnection(SccWindowOf(this), entry->GetFullPath());
}

void TFileViewerForm::RefreshSccStatus() {
    for (int32_t s = 1; s <= 2; ++s) {
        TSide& side = Side(s);
        int16_t status = 0;
        if (side.Entry && IsLocalDiskEntry(side.Entry)) status = GetSccProxy().QueryFileStatus(side.Entry->GetFullPath());
        side.Scc.Controlled = (status & SccControlledBit) != 0;
        side.Scc.CheckedOut = (status & SccControlledBit) && (status & SccCheckedOutBit);
        UpdateFileStatus(s);
    }
}

std::string TFileViewerForm::SccStatusText(int32_t side, const std::string& text) const {
    const TSide& s = Side(side);
    if (!s.Scc.Controlled) return text;
    const std::string state = s.Scc.CheckedOut ? "Checked out" : "Checked in";
    return text.empty() ? state : state + " / " + text;
}

std::string TFileViewerForm::FileStatusText(int32_t side) const {
    return Side(side).FileStatus->text().toStdString();
}

void TFileViewerForm::BuildSccMenu() {
    // After "Swap Sides" in the File menu, behind a separator of their own.
    QAction* swap = Action("Swap");
    auto* file = qobject_cast<QMenu*>(swap->parent());
    const QList<QAction*> items = file->actions();
    const qsizetype at = items.indexOf(swap);
    QAction* before = at + 1 < items.size() ? items[at + 1] : nullptr;
    auto* separator = new QAction(file);
    separator->setSeparator(true);
    separator->setObjectName("SccSeparator");
    file->insertAction(before, separator);
    actions_["SccSeparator"] = separator;
    struct TCommand {
        const char* Name;
        const char* Caption;
        void (TFileViewerForm::*Run)();
    };
    const TCommand commands[] = {{"SccCheckOut", "Check Out...", &TFileViewerForm::SccCheckOutClick},
                                 {"SccCheckIn", "Check In", &TFileViewerForm::SccCheckInClick},
                                 {"SccUnCheckOut", "Undo Check Out", &TFileViewerForm::SccUnCheckOutClick}};
    for (const TCommand& command : commands) {
        QAction* a = AddCommand(file, command.Name, command.Caption, {}, [this, run = command.Run] { (this->*run)(); });
        file->removeAction(a);
        file->insertAction(before, a);
        a->setVisible(false);
    }
    separator->setVisible(false);
}

void TFileViewerForm::UpdateSccControls() {
    const TSide& side = Side(focusedSide_);
    for (const char* name : {"SccSeparator", "SccCheckOut", "SccCheckIn", "SccUnCheckOut"})
        Action(name)->setVisible(side.Scc.Controlled);
    Action("SccCheckOut")->setEnabled(!side.Scc.CheckedOut);
    Action("SccCheckOut")->setText(Preferences.SccSilentCheckout ? QStringLiteral("Check Out")
                                                                 : QStringLiteral("Check Out..."));
    Action("SccCheckIn")->setEnabled(side.Scc.CheckedOut);
    Action("SccUnCheckOut")->setEnabled(side.Scc.CheckedOut);
}

void TFileViewerForm::SccFileChanged(int32_t side) {
    TSide& s = Side(side);
    if (!s.Entry) return;
    RefreshEntry(s.Entry);
    // The provider's change of the file is no change on disk to ask about.
    s.LoadedTime = s.Entry->GetModifiedTime();
    s.LoadedSize = s.Entry->GetSize();
}

bool TFileViewerForm::FileMissing(int32_t side) {
    TEntry* entry = Side(side).Entry;
    return entry && IsLocalDiskEntry(entry) && !LongFileExists(entry->GetFullPath());
}

bool TFileViewerForm::DropMissingFiles() {
    bool dropped = false;
    for (int32_t s = 1; s <= 2; ++s)
        if (FileMissing(s)) {
            SetEntry(s, nullptr);
            dropped = true;
        }
    return dropped;
}

bool TFileViewerForm::SccAllowsEdit(int32_t side) {
    TSide& s = Side(side);
    if (!s.Scc.Controlled || s.Scc.CheckedOut || !s.Entry || !(s.Entry->GetAttributes() & FILE_ATTRIBUTE_READONLY))
        return true;
    if (ShowMessageDlg(s.PathText +
                           "\rThe file is under source control and is read-only.\rWould you like to check it out?",
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return false;
    if (!GetSccProxy().CheckOutFile(SccWindowOf(this), s.PathText, true)) return false;
    SccFileChanged(side);
    s.Scc.CheckedOut = true;
    UpdateFileStatus(side);
    UpdateControls();
    return true;
}

void TFileViewerForm::SccCheckOutClick() {
    EndLineEdit(true);
    const int32_t side = focusedSide_;
    if (!Side(side).Scc.Controlled || Side(side).Scc.CheckedOut) return;
    if (!GetSccProxy().CheckOutFile(SccWindowOf(this), Side(side).PathText, Preferences.SccSilentCheckout)) return;
    SccFileChanged(side);
    RefreshSccStatus();
    UpdateControls();
}

void TFileViewerForm::SccCheckInClick() {
    // A line being edited is part of what is saved and checked in.
    EndLineEdit(true);
    const int32_t side = focusedSide_;
    if (!Side(side).Scc.CheckedOut) return;
    // With this side edited the save asks about both sides; otherwise the
    // other side's edits have not been offered yet.
    const bool offered = comparison_->HasEdits(side);
    if (offered && DoSave(side == 1 ? ssSaveLeft : ssSaveRight) == mrCancel) return;
    if (!GetSccProxy().CheckInFile(SccWindowOf(this), Side(side).PathText, false)) return;
    if (Side(side).Entry) RefreshEntry(Side(side).Entry);
    RefreshSccStatus();
    UpdateControls();
    // A provider may take the file away from the disk. Loading the pair again
    // would drop the other side's edits: they are offered first, and a cancel
    // keeps them and the pair as it is.
    if (!FileMissing(1) && !FileMissing(2)) return;
    if (!offered && comparison_->HasEdits(3 - side) && !OfferEditsBeforeReload()) return;
    if (DropMissingFiles()) {
        SaveViewPosition();
        TEntryRef left(Side(1).Entry), right(Side(2).Entry);
        LoadEntries(left.get(), right.get(), false, rules_);
    }
}

void TFileViewerForm::SccUnCheckOutClick() {
    EndLineEdit(true);
    const int32_t side = focusedSide_;
    if (!Side(side).Scc.CheckedOut) return;
    const std::string path = Side(side).PathText;
    if (ShowMessageDlg(path +
                           "\rAre you sure you want to restore this file to its previous state?\r"
                           "All edits made since check-out will be lost.",
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // This side's edits are not offered for saving: the restored file replaces them.
    Side(side).UndoingCheckOut = true;
    if ((!comparison_->HasEdits(3 - side) || DoSave(ssClose) != mrCancel) &&
        GetSccProxy().UndoCheckOutFile(SccWindowOf(this), path, false)) {
        for (int32_t s = 1; s <= 2; ++s)
            if (Side(s).Entry) StreamCacheRemove(Side(s).Entry);
        DropMissingFiles();
        SaveViewPosition();
        TEntryRef left(Side(1).Entry), right(Side(2).Entry);
        LoadEntries(left.get(), right.get(), false, rules_);
    }
    Side(side).UndoingCheckOut = false;
}
