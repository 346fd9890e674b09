// The source-control commands on a set of entries, as the folder window
// offers them: which entries each command takes, when each is enabled, and
// running one through the proxy with the entries read again afterwards.
#pragma once

#include "entEntries.h"
#include "sccInterface.h"

#include <cstdint>

enum class TSccFilesCommand : uint8_t {
    Add,
    Remove,
    GetLatest,
    Get,
    CheckIn,
    CheckOut,
    UndoCheckOut,
    History
};

// Whether an entry of that status takes part in the command.
bool SccCommandTakes(TSccFilesCommand command, int16_t status);

// What the command states look at: the selected items, their statuses and the
// capability bits of the connections of the sides they lie on.
struct TSccSelection {
    int32_t Items = 0;
    int32_t Controlled = 0;
    int32_t CheckedOut = 0;
    int32_t Deleted = 0;
    uint8_t Caps = 0xFF;

    void Add(int16_t status);
    // The base's capabilities of a side with selected items; the left base
    // offers only its seven known bits.
    void AddSide(int32_t side, int32_t items, uint8_t caps);
};

struct TSccCommandStates {
    bool Add = false, Remove = false, GetLatest = false, CheckIn = false, CheckOut = false,
         UndoCheckOut = false, Diff = false, History = false, Properties = false, RunScc = false;
};
TSccCommandStates SccCommandStates(const TSccSelection& selection);

// Runs the command on the entries (nothing when there are none); when the
// provider reports success they are read again: with more than two, each
// distinct parent folder once, else each entry's own information.
bool RunSccFilesCommand(TSccFilesCommand command, TSccWindow window, const TEntryList& entries, bool silent);
void RefreshSccEntries(const TEntryList& entries);
