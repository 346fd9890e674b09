// The folder window's Source Control submenu and its popup twin: the
// provider's commands on the selected entries.
#include "frmMain.h"

#include "entEntries.h"
#include "sccCommands.h"
#include "sccProxy.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvWindowHelpers.h"

#include <QAction>
#include <QMenu>

namespace {

// Builds the source control commands from one table, works out which of them apply to the
// selection and runs them. A table row supplies the object name, the two captions and the member
// function that BuildSccMenus turns into a menu item and a popup item. UpdateSccCommands then sets
// visibility, enabled states and the check-out caption from the selected entries. The click
// handlers go through SccFilesClick, which hands the matching entries to a command, or through
// SccFirstEntryClick, which hands one path to the provider proxy. Both get their entries from
// SccSelectedEntries, whose added references the caller has to release.
struct TSccItem {
    const char* Name;
    const char* Caption;
    const char* PopupCaption;
    void (TDirectoryViewerForm::*Run)();
};

// Name is a stem: BuildSccMenus appends "1" for the menu and "2" for the popup, so "SccAdd"
// becomes SccAdd1 and SccAdd2. UpdateSccCommands repeats the stems in its own list, so a row added
// or renamed here needs the same change there.
const TSccItem kSccItems[] = {
    {"SccAdd", "Add to Source Control", "Add to Source Control...", &TDirectoryViewerForm::SccAddClick},
    {"SccRemove", "Remove from Source Control", "Remove from Source Control",
     &TDirectoryViewerForm::SccRemoveClick},
    {"SccGetLatest", "Get Latest Version", "Get Latest Version", &TDirectoryViewerForm::SccGetLatestClick},
    {"SccGet", "Get...", "Get...", &TDirectoryViewerForm::SccGetClick},
    {"SccCheckIn", "Check In", "Check In...", &TDirectoryViewerForm::SccCheckInClick},
    {"SccCheckout", "Check Out", "Check Out...", &TDirectoryViewerForm::SccCheckoutClick},
    {"SccUndoCheckout", "Undo Check Out", "Undo Check Out", &TDirectoryViewerForm::SccUndoCheckoutClick},
    {"SccDiff", "Show Differences", "Show Differences", &TDirectoryViewerForm::SccDiffClick},
    {"SccHistory", "Show History", "Show History", &TDirectoryViewerForm::SccHistoryClick},
    {"SccProperties", "Show Properties", "Show Properties", &TDirectoryViewerForm::SccPropertiesClick},
    {"SccRunScc", "Run Source Control Application", "Run Source Control Application",
     &TDirectoryViewerForm::SccRunSccClick},
};

// Hands each provider message to the log.
void LogSccOutput(const std::string& text) {
    LogMessage(text, 0);
}

} // namespace

// Inserts the submenu ahead of before, while the popup twin is kept in sccPopup_ and not attached
// to a menu here. Both menu actions are registered under the names that UpdateSccCommands uses to
// show or hide them.
void TDirectoryViewerForm::BuildSccMenus(QMenu* actionsMenu, QAction* before) {
    QMenu* menu = new QMenu(QStringLiteral("Source Control"), this);
    menu->setObjectName("SourceControl1");
    actionsMenu->insertMenu(before, menu);
    menu->menuAction()->setObjectName("SourceControl1");
    actions_["SourceControl1"] = menu->menuAction();
    QMenu* popup = new QMenu(QStringLiteral("Source Control"), this);
    popup->setObjectName("SourceControl2");
    popup->menuAction()->setObjectName("SourceControl2");
    actions_["SourceControl2"] = popup->menuAction();
    for (const TSccItem& item : kSccItems) {
        const std::string name = item.Name;
        // The member pointer is copied into the lambda, so both twins run the same handler and
        // nothing refers back to the loop variable.
        auto run = [this, r = item.Run] { (this->*r)(); };
        AddItem(menu, name + "1", item.Caption, run);
        AddItem(popup, name + "2", item.PopupCaption, run);
    }
    // Get stays in the table and still receives an enabled state later; it is just not shown in
    // either menu.
    for (const char* hidden : {"SccGet1", "SccGet2"})
        Action(hidden)->setVisible(false);
    sccPopup_ = popup;
    SetSccTextOutSink(LogSccOutput);
}

// Gathers the statuses and the per-side counts of the selected entries first, then adds the flags
// of the sides involved, because SccCommandStates needs the complete selection.
void TDirectoryViewerForm::UpdateSccCommands() {
    TSccSelection scc;
    int32_t items[2] = {0, 0};
    CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
        // The sides value is a bit mask, 1 for left and 2 for right. A row selected on both sides
        // has 3 and counts once per side, provided that side has an entry.
        for (int32_t side = 1; side <= 2; ++side)
            if (sides & side)
                if (TEntry* e = PresentEntry(pair, side)) {
                    scc.Add(e->SccStatus.load());
                    ++items[side - 1];
                }
    });
    TBaseFolderCompare* root = CurrentSession->Root.get();
    // The submenus show when something is selected and the sides holding selected entries are
    // under source control. With two entries on the left and none on the right, the right side is
    // skipped and its state does not matter.
    bool connected = scc.Items >= 1;
    for (int32_t side = 1; side <= 2; ++side) {
        if (items[side - 1] == 0) continue;
        if (!root || !root->IsSourceControlled(side)) connected = false;
        scc.AddSide(side, items[side - 1], root ? root->GetSourceControlFlags(side) : 0);
    }
    SetVisible("SourceControl1", connected);
    SetVisible("SourceControl2", connected);
    const TSccCommandStates st = SccCommandStates(scc);
    const std::pair<const char*, bool> states[] = {{"SccAdd", st.Add},
                                                   {"SccRemove", st.Remove},
                                                   {"SccGetLatest", st.GetLatest},
                                                   {"SccGet", st.GetLatest},
                                                   {"SccCheckIn", st.CheckIn},
                                                   {"SccCheckout", st.CheckOut},
                                                   {"SccUndoCheckout", st.UndoCheckOut},
                                                   {"SccDiff", st.Diff},
                                                   {"SccHistory", st.History},
                                                   {"SccProperties", st.Properties},
                                                   {"SccRunScc", st.RunScc}};
    for (const auto& [name, on] : states)
        for (const char* suffix : {"1", "2"})
            SetEnabled(std::string(name) + suffix, on);
    // This replaces the table's check-out captions: the dots announce a dialog, and
    // SccCheckoutClick passes the same preference as its silent argument.
    const QString checkOut =
        Preferences.SccSilentCheckout ? QStringLiteral("Check Out") : QStringLiteral("Check Out...");
    for (const char* name : {"SccCheckout1", "SccCheckout2"})
        Action(name)->setText(checkOut);
}

// Returns the selected entries whose status passes the test, row by row with left before right.
// The result can be empty.
TEntryList TDirectoryViewerForm::SccSelectedEntries(const std::function<bool(int16_t)>& takes) const {
    TEntryList entries;
    CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
        for (int32_t side = 1; side <= 2; ++side)
            if (sides & side)
                if (TEntry* e = PresentEntry(pair, side); e && takes(e->SccStatus.load())) {
                    // The list holds a reference for each entry it contains, so callers must pass
                    // it to ReleaseEntries.
                    e->AddRef();
                    entries.push_back(e);
                }
    });
    return entries;
}

// Filters the selection by what the command accepts and runs the command under a wait cursor. The
// silent flag is passed on unchanged.
void TDirectoryViewerForm::SccFilesClick(TSccFilesCommand command, bool silent) {
    if (!CurrentSession) return;
    TEntryList entries =
        SccSelectedEntries([command](int16_t status) { return SccCommandTakes(command, status); });
    PushCursor(QCursor(Qt::WaitCursor));
    try {
        RunSccFilesCommand(command, static_cast<QWidget*>(this), entries, silent);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    // The catch above lets a failed command reach this cleanup too, so the cursor is restored and
    // the references are dropped. The commands are updated last, since the run may have changed
    // statuses.
    PopCursor();
    ReleaseEntries(entries);
    UpdateCommands();
}

// Runs a proxy call that takes a single path. The whole selection is collected without a status
// filter, but just the first entry's path is used.
void TDirectoryViewerForm::SccFirstEntryClick(bool (TSccProxy::*show)(TSccWindow, const std::string&)) {
    if (!CurrentSession) return;
    TEntryList first = SccSelectedEntries([](int16_t) { return true; });
    if (!first.empty()) {
        PushCursor(QCursor(Qt::WaitCursor));
        try {
            (GetSccProxy().*show)(static_cast<QWidget*>(this), first.front()->GetFullPath());
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
        PopCursor();
    }
    // The references cover the full list, not just the entry that was shown, so the full list is
    // released.
    ReleaseEntries(first);
}

void TDirectoryViewerForm::SccAddClick() {
    SccFilesClick(TSccFilesCommand::Add, false);
}
void TDirectoryViewerForm::SccRemoveClick() {
    SccFilesClick(TSccFilesCommand::Remove, false);
}
void TDirectoryViewerForm::SccGetLatestClick() {
    SccFilesClick(TSccFilesCommand::GetLatest, true);
}
void TDirectoryViewerForm::SccGetClick() {
    SccFilesClick(TSccFilesCommand::Get, false);
}
void TDirectoryViewerForm::SccCheckInClick() {
    SccFilesClick(TSccFilesCommand::CheckIn, false);
}
void TDirectoryViewerForm::SccCheckoutClick() {
    SccFilesClick(TSccFilesCommand::CheckOut, Preferences.SccSilentCheckout);
}
void TDirectoryViewerForm::SccUndoCheckoutClick() {
    SccFilesClick(TSccFilesCommand::UndoCheckOut, false);
}
void TDirectoryViewerForm::SccHistoryClick() {
    SccFilesClick(TSccFilesCommand::History, false);
}
void TDirectoryViewerForm::SccDiffClick() {
    SccFirstEntryClick(&TSccProxy::ShowDiff);
}
void TDirectoryViewerForm::SccPropertiesClick() {
    SccFirstEntryClick(&TSccProxy::ShowProperties);
}
void TDirectoryViewerForm::SccRunSccClick() {
    SccFirstEntryClick(&TSccProxy::RunSccApplication);
}
