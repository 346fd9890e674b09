// The folder window's sessions and base folders: loading pairs, the history
// of base-folder pairs with Back and Forward, Up One Level, the session
// picker and saving.
#include "frmMain.h"

#include "dlgBrowse.h"
#include "dlgCompareResults.h"
#include "entEntries.h"
#include "entFactory.h"
#include "frmMainLog.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "zvLayouts.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

// Loads base folder pairs into the current session and keeps the session bar, the recent menu and
// the Back and Forward history in step with them. Path edits, browsing, Up One Level and the
// selection commands end in ChangeBaseFolders, which normally records the new pair. LoadFolderPair
// instead starts from the defaults and restarts the history. Replaying a history entry uses
// ChangeBaseFolders without recording, so the list is not altered by moving through it. Read-only
// flags travel with the pair and must be set before the load, because PushHistory stores the
// session's current flags.
bool BaseMissing(int32_t side) {
    if (!CurrentSession || !CurrentSession->Root) return true;
    TEntry* e = CurrentSession->Root->GetEntry(side);
    return !e || e == MissingSideContainer() || e == TEntryFactory::Instance()->NilContainer();
}

// The path of the folder above entry's folder; empty at the top.
std::string UpPathOf(TEntry* entry) {
    if (!entry) return {};
    // A file is measured from the folder that holds it, so its result is the folder above that
    // one.
    TContainer* container = entry->IsContainer() ? entry->AsContainer() : entry->Parent;
    if (!container) return {};
    TEntry* up = UpFolderOf(container);
    // The top of a storage has nothing above it.
    if (!up || up == container || up->GetFullPath() == container->GetFullPath()) return {};
    return up->GetFullPath();
}

} // namespace

// The bar is inserted before FileFilterBar, which is looked up by object name and so has to exist
// already.
void TDirectoryViewerForm::BuildSessionBar() {
    using G = TToolGlyph;
    // First on the second row, before the file filters.
    auto* bar = new QToolBar(QStringLiteral("Sessions"), this);
    insertToolBar(findChild<QToolBar*>("FileFilterBar"), bar);
    bar->setObjectName("SessionBar");
    bar->setProperty(kTagProperty, kCustomizableToolbarTag);
    AddButton(bar, "NewSession1", "NewSessionBtn", "New", "New Session", G::NewSession);
    AddButton(bar, "NewEmptySession1", "NewEmptySessionBtn", "Empty", "New Empty Session", G::EmptySession, false);
    AddButton(bar, "OpenSession1", "OpenSessionBtn", "Open", "Open Session", G::OpenSession);
    AddButton(bar, "SaveSession1", "SaveSessionBtn", "Save", "Save Session", G::SaveSession);
    AddButton(bar, "SaveSessionAs1", "SaveSessionAsBtn", "Save As", "Save Session As", G::SaveSessionAs);
    AddButton(bar, "SessionManager1", "SessionManagerBtn", "Manage", "Session Manager", G::SessionManager, false);
    SessionPicker = new QComboBox;
    SessionPicker->setObjectName("SessionPicker");
    SessionPicker->setMinimumWidth(160);
    SessionPicker->setMaxVisibleItems(30);
    AddLabelledBox(bar, " Session:  ", "SessionPickerLabel", SessionPicker, "SessionPickerItem");
    // An item chosen in the list switches once the list has closed; closing
    // it without a choice changes nothing.
    connect(SessionPicker, &QComboBox::activated, this, [this](int index) {
        QTimer::singleShot(0, this, [this, index] { ApplySessionPick(index); });
    });
}

// Rebuilds the list from the session manager and reselects the current session. Signals are
// blocked meanwhile, so clearing and refilling do not look like a change of selection.
void TDirectoryViewerForm::FillSessionPicker() {
    if (!SessionPicker || !CurrentSession || !CurrentSession->Manager) return;
    std::vector<TSessionListItem> items;
    CurrentSession->Manager->ListSessions(items, true);
    const QSignalBlocker block(SessionPicker);
    SessionPicker->clear();
    int shown = -1;
    for (const TSessionListItem& item : items) {
        SessionPicker->addItem(QString::fromStdString(SessionDisplayName(item.Name)), item.Number);
        // The raw name is kept beside the displayed one because SessionDisplayName may alter it,
        // and ApplySessionPick needs the raw name to open the session.
        SessionPicker->setItemData(SessionPicker->count() - 1, QString::fromStdString(item.Name), Qt::UserRole + 1);
        // The low 16 bits of Number hold the kind: 0x00030001 gives kind 1. Name and kind must
        // both match, since the same name may occur under another kind.
        if (item.Name == CurrentSession->Name && (item.Number & 0xFFFF) == CurrentSession->Kind)
            shown = SessionPicker->count() - 1;
    }
    // If the current session is not in the list, shown is still -1 and the box displays no
    // selection.
    SessionPicker->setCurrentIndex(shown);
}

// Replaces the recent items in front of recentEnd_. Inserting each one before that same marker
// keeps the manager's order, and the marker itself is hidden when there are no items.
void TDirectoryViewerForm::FillRecentMenu() {
    if (!sessionMenu_ || !recentEnd_ || !CurrentSession || !CurrentSession->Manager) return;
    RemoveBuiltItems(sessionMenu_, recentEnd_);
    const std::vector<TRecentMenuItem> items = CurrentSession->Manager->RecentMenuItems();
    int32_t n = 0;
    for (const TRecentMenuItem& item : items) {
        auto* a = new QAction(QString::fromStdString(item.Caption), sessionMenu_);
        a->setObjectName(QStringLiteral("RecentSession%1").arg(++n));
        a->setProperty(kTagProperty, item.Tag);
        // Caption and kind are captured by value, because the item list is gone by the time the
        // action is triggered.
        connect(a, &QAction::triggered, this, [this, caption = item.Caption, kind = item.Tag] {
            SwitchToSession(TSessionManager::SessionNameFromCaption(caption), kind);
        });
        sessionMenu_->insertAction(recentEnd_, a);
    }
    recentEnd_->setVisible(!items.empty());
}

void TDirectoryViewerForm::ApplySessionPick(int index) {
    // The call arrives through a zero timer, so the list may have been refilled since the choice.
    // The index is checked again before it is used.
    if (index < 0 || index >= SessionPicker->count()) return;
    const std::string name = SessionPicker->itemData(index, Qt::UserRole + 1).toString().toStdString();
    const int32_t kind = SessionPicker->itemData(index).toInt() & 0xFFFF;
    // Picking the current session does nothing while it is unchanged. With changes, it goes on to
    // SwitchToSession, which offers to save and then reopens it.
    if (name == CurrentSession->Name && kind == CurrentSession->Kind && !CurrentSession->IsChanged()) return;
    SwitchToSession(name, kind);
}

// Returns mrCancel just when the user cancels the question, and callers stop on that value alone.
// No session, a locked one or one that is not skOwn gives mrNo without asking.
int TDirectoryViewerForm::AskSaveSession() {
    TCurrentSession* s = CurrentSession;
    if (!s || s->Locked || s->Kind != skOwn) return mrNo;
    int answer = mrNo;
    if (s->IsChanged()) {
        // The untitled session is saved silently. A question appears just for a named session with
        // changes.
        if (s->Name == UntitledSessionName)
            answer = mrYes;
        else
            answer = ShowMessageDlg("Save changes to session?\r\r" + EscapeAmpersands(s->GetDisplayName()),
                                    mtConfirmation, mbYes | mbNo | mbCancel);
    } else if (s->DisplayCriteria->Modified) {
        answer = Preferences.AutoSave ? mrYes : mrNo;
    }
    if (answer == mrYes) {
        try {
            s->Save(true);
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
    }
    return answer;
}

// Opens a stored session after offering to save the current one. On cancel, the current session
// stays open and SessionChanged is still called.
void TDirectoryViewerForm::SwitchToSession(const std::string& name, int32_t kind) {
    ClearCompareTo();
    if (AskSaveSession() == mrCancel) {
        SessionChanged();
        return;
    }
    OpenStoredSession(name, kind);
}

// Starts a fresh comparison of two folders. Defaults are loaded before the folders so that the
// pair is read under them, and the remembered exclude answer is dropped. Callers settle any saving
// beforehand, as no question is asked here.
void TDirectoryViewerForm::LoadFolderPair(const std::string& left, const std::string& right) {
    if (!CurrentSession) return;
    ClearCompareTo();
    CloseCompareResultsWindow();
    excludeChoice_ = -1;
    loadStarted_ = true;
    try {
        CurrentSession->LoadDefaults();
        // An empty pair means that no folder is wanted, so the open roots are closed as well.
        if (left.empty() && right.empty()) TEntryFactory::Instance()->CloseAllRoots();
        CurrentSession->LoadFolders(left, right);
        CurrentSession->Save(true); // the untitled session keeps the pair
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    ResetHistory();
}

// Changes the folders within the current session and keeps its other settings. With addToHistory
// false, neither the history nor FoldersChanged is touched, which suits GoToHistory and
// SaveSessionClick because they handle those themselves.
void TDirectoryViewerForm::ChangeBaseFolders(const std::string& left, const std::string& right, bool addToHistory) {
    if (!CurrentSession) return;
    ClearCompareTo();
    // Paths are compared exactly: on Linux /x/A and /x/a are two folders.
    if (left == CurrentSession->LeftFolder && right == CurrentSession->RightFolder && !BaseMissing(1) &&
        !BaseMissing(2)) {
        AfterLoad();
        return;
    }
    loadStarted_ = true;
    CloseCompareResultsWindow();
    try {
        CurrentSession->CancelAll();
        CurrentSession->LoadFolders(left, right);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    if (addToHistory) {
        // This has to follow the load, because PushHistory reads the folders from the session and
        // not from the arguments.
        PushHistory();
        CurrentSession->FoldersChanged = true;
    }
    UpdateTitle();
}

void TDirectoryViewerForm::LoadPathClick(int32_t) {
    Listing->setFocus();
    // Both path boxes are read whichever side was triggered, so an edit pending on the other side
    // is applied too.
    ChangeBaseFolders(LeftPathEdit->currentText().toStdString(), RightPathEdit->currentText().toStdString(), true);
}

// ---- Browsing for a base folder

TBrowseDlg* TDirectoryViewerForm::EnsureBrowser() {
    // The dialog is created on first need and again after CloseBrowser has cleared the pointer.
    // The callbacks are then set anew on the new dialog.
    if (!browser_) {
        // No parent: the window disables itself while the dialog is up.
        browser_ = new TBrowseDlg(nullptr);
        browser_->Owner = this;
        browser_->OnAccepted = [this](int s) { BrowseAccepted(s); };
        browser_->OnClosed = [this](int) { CloseBrowser(); };
        browser_->OnCancelRequest = [this] { CancelClick(); };
        // The site's dialogue shows in the dialog while it is open.
        LogDisplay->OnProtocolLine = [this](const QString& line) {
            // This callback stays installed after the dialog closes, so it has to check that one
            // exists.
            if (!browser_) return;
            // The log follows new lines just while its last row is current, so a user who has
            // moved up is not pulled back. An empty list has row -1 and count 0, which also
            // matches, so following starts with the first line.
            const bool atEnd = browser_->FTPLog->currentRow() == browser_->FTPLog->count() - 1;
            browser_->FTPLog->addItem(line);
            if (atEnd) browser_->FTPLog->setCurrentRow(browser_->FTPLog->count() - 1);
        };
    }
    return browser_;
}

// Disables the window while the dialog is up; CloseBrowser is what enables it again.
void TDirectoryViewerForm::BrowseClick(int32_t side) {
    EnsureBrowser();
    browser_->StartPath = (side == 1 ? LeftPathEdit : RightPathEdit)->currentText().toStdString();
    browser_->BrowseSide = side;
    setEnabled(false);
    browser_->ShowBrowser();
    // A start folder that could not be shown closed the dialog.
    if (browser_ && !browser_->isVisible()) CloseBrowser();
}

// Puts the chosen path on its side and takes the other side from its path box, then loads the
// pair.
void TDirectoryViewerForm::BrowseAccepted(int32_t side) {
    if (!browser_) return;
    // The result is copied first, because CloseBrowser may give up the dialog before the path is
    // used.
    const std::string chosen = browser_->ResultPath;
    std::string left = LeftPathEdit->currentText().toStdString();
    std::string right = RightPathEdit->currentText().toStdString();
    (side == 1 ? left : right) = chosen;
    // An FTP site's dialog stays to show the connection.
    if (!IsFTPPath(chosen)) CloseBrowser();
    ChangeBaseFolders(left, right, true);
}

void TDirectoryViewerForm::CloseBrowser() {
    // Enabling comes before the early return, so the window becomes usable even when no dialog is
    // left.
    setEnabled(true);
    if (!browser_) return;
    TBrowseDlg* dlg = browser_;
    // The pointer is cleared before the dialog is told to close. If closing calls back into
    // CloseBrowser, that call finds null and returns. Deletion is deferred because this may be
    // running inside one of the dialog's own callbacks.
    browser_ = nullptr;
    dlg->CloseByOwner();
    dlg->deleteLater();
}

// With a dialog open, the state is shown in it, or the dialog is closed on codes 1 and 4 if no
// load has started. Without one, just code 0 opens a dialog; other codes are ignored.
void TDirectoryViewerForm::FtpStateChanged(const std::string& sitePath, int code) {
    if (browser_) {
        if (!loadStarted_ && (code == 1 || code == 4))
            CloseBrowser();
        else
            browser_->ShowConnecting(sitePath);
        return;
    }
    if (code != 0) return;
    setEnabled(false);
    EnsureBrowser()->ShowConnecting(sitePath);
}

// ---- History

void TDirectoryViewerForm::ResetHistory() {
    // With the list empty and the index at -1, PushHistory stores the current pair as entry 0, so
    // neither Back nor Forward is available.
    history_.clear();
    historyIndex_ = -1;
    PushHistory();
}

void TDirectoryViewerForm::PushHistory() {
    if (!CurrentSession) return;
    // Entries after the current one are dropped first. With four entries and index 1, two remain,
    // the new pair becomes the third and the index moves to 2.
    history_.resize(static_cast<size_t>(historyIndex_ + 1));
    // Bit 1 stands for a read-only left side and bit 2 for a read-only right side; GoToHistory
    // unpacks them the same way.
    const uint8_t readOnly = (CurrentSession->GetSideFlag(1) ? 1 : 0) | (CurrentSession->GetSideFlag(2) ? 2 : 0);
    history_.push_back({CurrentSession->LeftFolder, CurrentSession->RightFolder, readOnly});
    historyIndex_ = static_cast<int32_t>(history_.size()) - 1;
    UpdateHistoryButtons();
}

void TDirectoryViewerForm::UpdateHistoryButtons() {
    if (QAction* back = Action("Back1")) back->setEnabled(historyIndex_ > 0);
    if (QAction* forward = Action("Forward1"))
        forward->setEnabled(historyIndex_ >= 0 && historyIndex_ < static_cast<int32_t>(history_.size()) - 1);
}

// Moves to an entry without adding one. An index outside the list is ignored.
void TDirectoryViewerForm::GoToHistory(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(history_.size())) return;
    historyIndex_ = index;
    // The entry is copied, so the strings passed to the load do not depend on history_ staying
    // unchanged meanwhile.
    const THistoryEntry entry = history_[static_cast<size_t>(index)];
    // Entry 0 is the pair the history began with, so returning to it counts as unchanged folders.
    CurrentSession->FoldersChanged = index > 0;
    UpdateHistoryButtons();
    CurrentSession->SetSideFlag(1, entry.ReadOnly & 1);
    CurrentSession->SetSideFlag(2, entry.ReadOnly & 2);
    ChangeBaseFolders(entry.Left, entry.Right, false);
}

void TDirectoryViewerForm::BackClick() {
    if (historyIndex_ > 0) GoToHistory(historyIndex_ - 1);
}

void TDirectoryViewerForm::ForwardClick() {
    if (historyIndex_ < static_cast<int32_t>(history_.size()) - 1) GoToHistory(historyIndex_ + 1);
}

// Lists the nearest entries first. With index 3 of five entries, Back offers 2, 1 and 0, while
// Forward offers 4. The preference limits the length, but at least one entry is allowed.
void TDirectoryViewerForm::FillHistoryMenu(QMenu* menu, bool back) {
    menu->clear();
    const int32_t limit = std::max<int32_t>(1, Preferences.MRUSize);
    int32_t shown = 0;
    const int32_t step = back ? -1 : 1;
    for (int32_t i = historyIndex_ + step; i >= 0 && i < static_cast<int32_t>(history_.size()) && shown < limit;
         i += step, ++shown) {
        const THistoryEntry& e = history_[static_cast<size_t>(i)];
        // The item carries its entry's index: paths may hold any text.
        QAction* item = menu->addAction(QString::fromStdString(EscapeAmpersands(e.Left + " <--> " + e.Right)));
        connect(item, &QAction::triggered, this, [this, i] { GoToHistory(i); });
    }
}

// ---- Up One Level

void TDirectoryViewerForm::UpLevelClick(int32_t sides) {
    if (!CurrentSession) return;
    std::string paths[2] = {CurrentSession->LeftFolder, CurrentSession->RightFolder};
    bool changed = false;
    TEntryFactory* factory = TEntryFactory::Instance();
    for (int32_t side = 1; side <= 2; ++side) {
        if (!(sides & side)) continue;
        QComboBox* edit = side == 1 ? LeftPathEdit : RightPathEdit;
        auto* go = findChild<QToolButton*>(side == 1 ? "LoadBtn1" : "LoadBtn2");
        std::string target;
        TEntry* base = BaseMissing(side) ? nullptr : CurrentSession->Root->GetEntry(side);
        // An enabled load button or a missing base makes the path box the starting point;
        // otherwise the loaded base is used.
        if ((go && go->isEnabled()) || !base) {
            std::string text = edit->currentText().toStdString();
            TEntry* opened = factory->OpenPath(text);
            if (opened) {
                target = UpPathOf(opened);
            } else {
                // Cut at the last separator until a prefix opens; that folder itself is the target.
                while (!opened) {
                    const size_t cut = text.find_last_of("/\\:");
                    if (cut == std::string::npos) break;
                    // If neither "/data/x/y" nor "/data/x" opens, the next attempt is "/data". A
                    // separator at position 0 gives "/" as the last attempt, since cutting there
                    // would leave an empty path.
                    text = cut == 0 ? "/" : text.substr(0, cut);
                    opened = factory->OpenPath(text);
                    if (cut == 0) break;
                }
                // A prefix may open as a file, for instance an archive name, and then its parent
                // folder serves as the target.
                if (opened && !opened->IsContainer() && opened->Parent) opened = opened->Parent;
                if (opened) target = opened->GetFullPath();
            }
            // If no part of the typed path opens, the loaded base is used instead, where there is
            // one.
            if (!opened && base) target = UpPathOf(base);
        } else {
            target = UpPathOf(base);
        }
        // An empty target means there is nothing above. It is skipped, so a side already at the
        // top keeps its path while the other may still move.
        if (!target.empty() && target != paths[side - 1]) {
            paths[side - 1] = target;
            changed = true;
        }
    }
    if (changed) ChangeBaseFolders(paths[0], paths[1], true);
}

// ---- Saving

void TDirectoryViewerForm::SaveSessionClick() {
    if (!CurrentSession || CurrentSession->Locked) return;
    // The untitled session needs a name first, which the save-as dialog asks.
    if (CurrentSession->Name == UntitledSessionName) return;
    const std::string left = LeftPathEdit->currentText().toStdString();
    const std::string right = RightPathEdit->currentText().toStdString();
    // Paths typed but not yet loaded are applied first, so the session is saved with the pair
    // shown in the boxes. They are not recorded, as the history restarts below.
    if (left != CurrentSession->LeftFolder || right != CurrentSession->RightFolder)
        ChangeBaseFolders(left, right, false);
    try {
        CurrentSession->Save(true);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    ResetHistory();
    SessionChanged();
}

// ---- Selected folders as base folders

namespace {

// Side is 1 for left and 2 for right. It is kept so that the entry's read-only state can be looked
// up after the path has been taken.
struct TSelectedEntry {
    std::string Path;
    int32_t Side;
};

// Selected entries, left entries first, each side in row order.
std::vector<TSelectedEntry> SelectedEntries() {
    std::vector<TSelectedEntry> out;
    // The side loop is the outer one, which puts the left entries ahead of the right ones even
    // when they sit in lower rows.
    for (int32_t side = 1; side <= 2; ++side)
        CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
            TEntry* e = (sides & side) ? pair->GetEntry(side) : nullptr;
            if (e && e != MissingSideContainer()) out.push_back({e->GetFullPath(), side});
        });
    return out;
}

} // namespace

// With two or more entries selected, the first two become the left and right bases, whichever
// sides they came from; further ones are ignored.
void TDirectoryViewerForm::SetAsBaseFolderClick() {
    if (!CurrentSession) return;
    const std::vector<TSelectedEntry> selected = SelectedEntries();
    std::string left = CurrentSession->LeftFolder, right = CurrentSession->RightFolder;
    // Both states are read before either flag is written. If both entries come from the right,
    // both new bases then take the right side's state.
    bool leftReadOnly = SideReadOnly(1), rightReadOnly = SideReadOnly(2);
    if (selected.size() >= 2) {
        left = selected[0].Path;
        leftReadOnly = SideReadOnly(selected[0].Side);
        right = selected[1].Path;
        rightReadOnly = SideReadOnly(selected[1].Side);
    } else if (selected.size() == 1) {
        // One folder keeps its side; the other base stays.
        (selected[0].Side == 1 ? left : right) = selected[0].Path;
    } else {
        return;
    }
    // The flags are set before the load so that the new history entry records them.
    CurrentSession->SetSideFlag(1, leftReadOnly);
    CurrentSession->SetSideFlag(2, rightReadOnly);
    ChangeBaseFolders(left, right, true);
}

// Uses just the first selected entry, and left entries come first. With entries selected on both
// sides, a left one therefore becomes the right base.
void TDirectoryViewerForm::SetBaseOtherSideClick() {
    if (!CurrentSession) return;
    const std::vector<TSelectedEntry> selected = SelectedEntries();
    if (selected.empty()) return;
    std::string left = CurrentSession->LeftFolder, right = CurrentSession->RightFolder;
    // A left entry becomes the right base, else a right entry the left base.
    if (selected[0].Side == 1) {
        right = selected[0].Path;
        // The read-only state follows the folder to its new side; the other side keeps its own
        // path and flag.
        CurrentSession->SetSideFlag(2, SideReadOnly(1));
    } else {
        left = selected[0].Path;
        CurrentSession->SetSideFlag(1, SideReadOnly(2));
    }
    ChangeBaseFolders(left, right, true);
}
