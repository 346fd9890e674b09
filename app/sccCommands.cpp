/*
 * Decides which source-control commands fit a set of entries and runs one through the shared
 * proxy. A selection is first tallied item by item and side by side, and the command states are
 * then worked out from those counts alone. After a command that succeeds, the entries or their
 * parent folders are read again so that they show the new status.
 */
#include "sccCommands.h"

#include "entLocal.h"
#include "sccProxy.h"

#include <algorithm>
#include <string>
#include <vector>

bool SccCommandTakes(TSccFilesCommand command, int16_t status) {
    const bool controlled = status & SccControlledBit;
    switch (command) {
    case TSccFilesCommand::Add:
        return !controlled;
    case TSccFilesCommand::CheckOut:
        return controlled && !(status & SccCheckedOutBit);
    case TSccFilesCommand::CheckIn:
    case TSccFilesCommand::UndoCheckOut: {
        // All three bits are needed, so a file checked out only by somebody else is not taken; a
        // controlled file marked deleted is taken without them.
        constexpr int16_t mine = SccControlledBit | SccCheckedOutBit | SccCheckedOutByUserBit;
        return (status & mine) == mine || (controlled && (status & SccDeletedBit));
    }
    default:
        return controlled;
    }
}

void TSccSelection::Add(int16_t status) {
    ++Items;
    if (status & SccControlledBit) ++Controlled;
    if (status & SccCheckedOutBit) ++CheckedOut;
    if (status & SccDeletedBit) ++Deleted;
}

void TSccSelection::AddSide(int32_t side, int32_t items, uint8_t caps) {
    if (items <= 0) return;
    // Capabilities are intersected, so a command stays on only if each side with selected items
    // offers it. The left side also loses its top bit: 0xFF becomes 0x7F.
    Caps &= side == 1 ? static_cast<uint8_t>(caps & 0x7F) : caps;
}

TSccCommandStates SccCommandStates(const TSccSelection& s) {
    // Comparing a count with n asks whether the whole selection has that status: with 3 items of
    // which 2 are controlled, GetLatest is off.
    const int32_t n = s.Items;
    const auto has = [&](uint8_t bit) { return (s.Caps & bit) != 0; };
    TSccCommandStates st;
    st.Add = s.Controlled == 0;
    st.Remove = n == s.Controlled && s.Deleted == 0 && has(scRemove);
    st.GetLatest = n == s.Controlled && s.Deleted == 0;
    st.CheckIn = n == s.CheckedOut + s.Deleted;
    st.CheckOut = n == s.Controlled && s.CheckedOut + s.Deleted == 0;
    st.UndoCheckOut = n >= 1 && n == s.CheckedOut;
    st.Diff = n == 1 && s.Controlled == 1 && has(scDiff);
    st.History = n == s.Controlled && has(scHistory) && (n == 1 || has(scHistoryMulti));
    st.Properties = n == 1 && s.Controlled == 1 && has(scProperties);
    st.RunScc = s.Controlled >= 1 && has(scRunScc);
    return st;
}

bool RunSccFilesCommand(TSccFilesCommand command, TSccWindow window, const TEntryList& entries, bool silent) {
    if (entries.empty()) return false;
    std::vector<std::string> files;
    files.reserve(entries.size());
    for (TEntry* e : entries)
        files.push_back(e->GetFullPath());
    TSccProxy& proxy = GetSccProxy();
    bool done = false;
    switch (command) {
    case TSccFilesCommand::Add:
        done = proxy.AddFiles(window, files, silent);
        break;
    case TSccFilesCommand::Remove:
        done = proxy.RemoveFiles(window, files, silent);
        break;
    case TSccFilesCommand::GetLatest:
    case TSccFilesCommand::Get:
        done = proxy.GetFiles(window, files, silent);
        break;
    case TSccFilesCommand::CheckIn:
        done = proxy.CheckInFiles(window, files, silent);
        break;
    case TSccFilesCommand::CheckOut:
        done = proxy.CheckOutFiles(window, files, silent);
        break;
    case TSccFilesCommand::UndoCheckOut:
        done = proxy.UndoCheckOutFiles(window, files, silent);
        break;
    case TSccFilesCommand::History:
        done = proxy.ShowHistory(window, files);
        break;
    }
    // A command that fails or is cancelled leaves the entries as they were read before.
    if (done) RefreshSccEntries(entries);
    return done;
}

void RefreshSccEntries(const TEntryList& entries) {
    // One or two entries are refreshed singly; from three on, each parent is refreshed once,
    // however many of its children are listed.
    if (entries.size() <= 2) {
        for (TEntry* e : entries)
            RefreshEntry(e);
        return;
    }
    std::vector<TContainer*> done;
    for (TEntry* e : entries) {
        TContainer* parent = e->Parent;
        if (!parent || std::find(done.begin(), done.end(), parent) != done.end()) continue;
        done.push_back(parent);
        parent->Refresh();
    }
}
