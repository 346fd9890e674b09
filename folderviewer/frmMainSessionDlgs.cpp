// The folder window's session commands that go through the session dialogs:
// the compare wizard, the open dialog, save as, rename, delete, revert, the
// defaults and the session manager.
#include "frmMain.h"

#include "dlgCompareResults.h"
#include "dlgSessionWizard.h"
#include "dlgSessions.h"
#include "sesCurrent.h"
#include "zvCmdLine.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <QCheckBox>
#include <QRadioButton>

// Runs the session commands that need a dialog or a confirmation, then hands the outcome to a
// small set of loading routines. OpenStoredSession is the common end of the path: it drops
// per-session state, cancels running work, opens the session and restarts the history. Commands
// that would replace the current session call AskSaveSession first, directly or through
// SwitchToSession, and stop on mrCancel. Reverting, deleting and some session manager choices skip
// that question. The remembered answer of the exclude dialog lives in excludeChoice_, which
// opening a stored session resets to -1.
void TDirectoryViewerForm::OpenStoredSession(const std::string& name, int32_t kind) {
    excludeChoice_ = -1;
    loadStarted_ = true;
    CloseCompareResultsWindow();
    try {
        // Running work is cancelled before the session is replaced, so that it does not carry on
        // against the folders being left.
        CurrentSession->CancelAll();
        CurrentSession->OpenSession(name, kind);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    // The history restarts even after a failed open, with whatever folders the session then holds
    // as its single entry.
    ResetHistory();
}

// Asks about saving before the wizard appears, so a cancel there leaves the current session
// untouched. That is why OpenStoredSession can be called directly afterwards, without a second
// question.
void TDirectoryViewerForm::NewSessionClick() {
    if (!CurrentSession || AskSaveSession() == mrCancel) return;
    TSessionWizardDlg wizard(this);
    const int result = wizard.exec();
    if (result == mrOk) {
        // The wizard stored the new session as the most recent one.
        OpenStoredSession({}, skOwn);
    } else if (result == mrIgnore) {
        // Two files were chosen: they open in a viewer.
        OpenInViewer(wizard.LeftFile, wizard.RightFile, "", RightReadOnly, LeftReadOnly);
    }
    UpdateCommands();
}

void TDirectoryViewerForm::NewEmptySessionClick() {
    if (!CurrentSession || AskSaveSession() == mrCancel) return;
    LoadFolderPair("", "");
}

// Unlike NewSessionClick, this shows the wizard first and asks about saving afterwards, through
// SwitchToSession.
void TDirectoryViewerForm::RunNewSessionWizard() {
    if (!CurrentSession) return;
    TSessionWizardDlg wizard(this);
    const int result = wizard.exec();
    // The lock has to go before SwitchToSession, because AskSaveSession answers mrNo for a locked
    // session and would skip saving.
    CurrentSession->SetLocked(false);
    if (result == mrOk) SwitchToSession({}, skOwn);
    if (result == mrIgnore) OpenInViewer(wizard.LeftFile, wizard.RightFile, "", RightReadOnly, LeftReadOnly);
    UpdateCommands();
}

// Acts on the kind of choice made in the dialog. Saving is asked about inside the branches that
// replace the session, so opening a viewer does not raise the question.
void TDirectoryViewerForm::OpenSessionClick() {
    if (!CurrentSession) return;
    TPickSessionDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    const TPickSessionChoice& c = dialog.Result;
    switch (c.Choice) {
    case 1:
        if (AskSaveSession() != mrCancel) LoadFolderPair(c.LeftPath, c.RightPath);
        break;
    case 3:
        NewSessionClick();
        break;
    case 4: {
        TSessionManager* m = CurrentSession->Manager;
        // A stored session was picked, but its paths may have been edited in the dialog. If either
        // differs from the stored base folder, the session is opened on the edited pair and saved
        // with it; otherwise this is an ordinary switch.
        if (c.LeftPath != m->GetLeftBaseFolder(c.SessionName, c.SessionKind) ||
            c.RightPath != m->GetRightBaseFolder(c.SessionName, c.SessionKind)) {
            if (AskSaveSession() == mrCancel) break;
            loadStarted_ = true;
            try {
                CurrentSession->CancelAll();
                CurrentSession->OpenSessionOnFolders(c.SessionName, c.SessionKind, c.LeftPath, c.RightPath);
                CurrentSession->Save(true);
            } catch (const std::exception& e) {
                ShowExceptionMessage(e);
            }
            ResetHistory();
        } else {
            SwitchToSession(c.SessionName, c.SessionKind);
        }
        break;
    }
    case 2:
        OpenInViewer(c.LeftPath, c.RightPath, c.ViewerTypeName, RightReadOnly, LeftReadOnly);
        break;
    default:
        break;
    }
    UpdateCommands();
}

// SaveSessionClick returns without saving while the session is untitled, so this relies on the
// accepted dialog having named it.
void TDirectoryViewerForm::SaveSessionAsClick() {
    if (!CurrentSession || CurrentSession->Kind != skOwn) return;
    TSaveSessionDlg dialog(this, CurrentSession);
    if (dialog.exec() != QDialog::Accepted) return;
    SaveSessionClick();
}

void TDirectoryViewerForm::RenameSessionClick() {
    if (!CurrentSession || CurrentSession->Locked || CurrentSession->Kind != skOwn) return;
    TRenameSessionDlg dialog(this, CurrentSession);
    if (dialog.exec() == QDialog::Accepted) SessionChanged();
}

void TDirectoryViewerForm::DeleteSessionClick() {
    if (!CurrentSession || CurrentSession->Locked || CurrentSession->Kind != skOwn) return;
    if (ShowMessageDlg("Delete session?\r\r" + EscapeAmpersands(CurrentSession->GetDisplayName()), mtConfirmation,
                       mbYes | mbNo) != mrYes)
        return;
    Listing->setFocus();
    try {
        CurrentSession->Manager->DeleteSession(CurrentSession->Name);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    // The deleted session must not stay current, so another one is opened at once, without asking
    // to save.
    OpenStoredSession({}, skOwn);
    SessionChanged();
}

void TDirectoryViewerForm::RevertSessionClick() {
    if (!CurrentSession) return;
    // Confirmation is asked just for a named session with changes. An untitled or unchanged one is
    // reopened straight away.
    if (CurrentSession->Name != UntitledSessionName && CurrentSession->IsChanged() &&
        ShowMessageDlg("Discard changes to session?\r\r" + EscapeAmpersands(CurrentSession->GetDisplayName()),
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    OpenStoredSession(CurrentSession->Name, CurrentSession->Kind);
    SessionChanged();
}

void TDirectoryViewerForm::DefaultSessionClick() {
    if (!CurrentSession) return;
    TSetDefaultSessionDlg dialog(this);
    const int result = dialog.exec();
    try {
        if (result == mrOk)
            CurrentSession->SaveAsDefault();
        else if (result == mrRetry)
            CurrentSession->Manager->DeleteSession(DefaultSessionName);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}

void TDirectoryViewerForm::SessionManagerClick() {
    if (!CurrentSession) return;
    TSessionManagerDlg dialog(this, CurrentSession->Manager);
    dialog.exec();
    if (!dialog.SelectedName.empty()) {
        const bool same = dialog.SelectedName == CurrentSession->Name && dialog.SelectedKind == CurrentSession->Kind;
        // Reopening the same unchanged session, or leaving the untitled one, needs no question.
        // Picking the same session while it has changes goes through SwitchToSession, which asks
        // first.
        if ((same && !CurrentSession->IsChanged()) || CurrentSession->Name == UntitledSessionName) {
            OpenStoredSession(dialog.SelectedName, dialog.SelectedKind);
        } else {
            SwitchToSession(dialog.SelectedName, dialog.SelectedKind);
        }
    } else if (CurrentSession->Name != UntitledSessionName &&
               CurrentSession->Manager->IndexOfSession(CurrentSession->Name, CurrentSession->Kind) < 0) {
        // Deleted in the dialog.
        LoadFolderPair({}, {});
    } else {
        // The current session is still stored, but others may have been changed in the dialog, so
        // the picker is filled again.
        FillSessionPicker();
    }
    UpdateCommands();
}

// Returns false when the dialog is cancelled and leaves both output flags as they were.
bool TDirectoryViewerForm::AskExcludeChoice(const std::string& extension, bool& byType, bool& byPath) {
    if (excludeChoice_ >= 0) {
        byType = excludeChoice_ & 1;
        byPath = excludeChoice_ & 2;
        return true;
    }
    TExcludeDlg dialog(this, extension);
    if (dialog.exec() != QDialog::Accepted) return false;
    byType = dialog.FileTypeOnly->isChecked();
    byPath = dialog.ExcludeRelative->isChecked();
    // Bit 1 stores the type choice and bit 2 the path choice. Path alone gives 2, which reads back
    // as byType false and byPath true. Neither gives 0, still a remembered answer, which is why
    // the test above is for 0 or more and -1 means ask.
    if (dialog.DontShowEdit->isChecked()) excludeChoice_ = (byType ? 1 : 0) | (byPath ? 2 : 0);
    return true;
}
