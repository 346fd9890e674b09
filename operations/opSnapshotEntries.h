// How the snapshot writers read entries: every property read is guarded, a
// failure gives the stated default, so one unreadable entry never stops a
// snapshot.
#pragma once

#include "entEntries.h"

#include <cstdint>
#include <string>

class TBinarySSWriter;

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

// What both snapshot walks share: the files counted ahead, and the progress
// moved on as each is written.
class TSnapshotWalkBase {
public:
    void AddFinalWeight(int64_t weight) { totalWeight_ += weight; }

protected:
    explicit TSnapshotWalkBase(TBinarySSWriter& writer) : writer_(writer) {}
    void WriteFileEntry(TEntry* entry);

    TBinarySSWriter& writer_;
    int64_t entryCount_ = 0;
    int64_t totalWeight_ = 0;
    int64_t writtenWeight_ = 0;
    int64_t fileNumber_ = 0;
};

} // namespace snapshot_entries
