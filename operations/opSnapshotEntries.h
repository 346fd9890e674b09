// How the snapshot writers read entries: every property read is guarded, a
// failure gives the stated default, so one unreadable entry never stops a
// snapshot.
#pragma once

#include "entEntries.h"

#include <cstdint>
#include <string>

namespace snapshot_entries {

template <class T> T Guarded(T fallback, const auto& read) {
    try {
        return read();
    } catch (...) {
        return fallback;
    }
}

// The entry's path for a message; its name when the path cannot be had.
std::string ShownPath(TEntry* entry);
// Logged and handed to the running operation's problem list.
void ReportProblem(const std::string& text);
bool IsSnapshotFile(TEntry* entry);
// A link to a folder is recorded but never walked through: it may point
// back up the tree.
bool IsFolderLink(TEntry* entry);
// max(size, 16384); an unreadable size counts as 0.
int64_t FileWeight(TEntry* entry);

} // namespace snapshot_entries
