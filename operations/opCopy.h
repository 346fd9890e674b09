// Copy and move of the selected files and folders to the same relative place
// on the other side of the comparison. The target container does the transfer
// and asks about replacing; missing target folders are created first.
#pragma once

#include "opBase.h"

#include <cstdint>
#include <functional>
#include <string>

class TOpCopy : public TOpList {
public:
    // direction: 0 the user picks the side, 1 left to right, 2 right to left.
    TOpCopy(TCurrentSession* session, int32_t direction);
    ~TOpCopy() override;

    void Gather() override;
    void Perform(TOpItem* item) override;
    void GetSummaryText(std::string& text) override;
    uint8_t SidesTouchedBefore(TOpItem* item) override;
    int32_t TargetFolderSide(TOpItem* item) override;
    uint8_t SidesTouchedAfter(TOpItem* item) override;

    virtual bool NeedsConfirmation();
    // Operation thread; raises on failure.
    virtual void TransferEntry(TEntry* source, TEntry* targetFolder);

    int32_t Direction = 0;
    bool AutoStart = false;
    bool NothingToDo = false;
    std::string LastMessage; // operation thread while running
    int32_t FoldersCreated = 0;
    std::string TransferFormat;

protected:
    void FolderCreated(TEntry* entry);
    void CopyGather();
};

class TOpMove : public TOpCopy {
public:
    TOpMove(TCurrentSession* session, int32_t direction);

    void Gather() override;
    void GetSummaryText(std::string& text) override;
    uint8_t SidesTouchedAfter(TOpItem* item) override;
    bool NeedsConfirmation() override;
    void TransferEntry(TEntry* source, TEntry* targetFolder) override;
};

// Creates the folders missing on targetSide from folder up to the nearest pair
// that has one, mirroring the source side; each new folder is applied to the
// tree on the main thread and handed to callback. Raises on failure. Operation
// thread.
void EnsureTargetFolder(int32_t sourceSide, int32_t targetSide, TFolderCompare* folder,
                        const std::function<void(TEntry* created)>& callback, TOpList* op);

// The entry on targetSide of the folder that holds pair, referenced, with that
// folder held in parent; folders missing there are made first, as
// EnsureTargetFolder makes them (and raises). Null when pair has no parent
// any more (parent holds nothing then). Operation thread.
TEntry* TargetFolderFor(TEntryCompare* pair, int32_t sourceSide, int32_t targetSide, TFolderHold& parent,
                        const std::function<void(TEntry* created)>& callback, TOpList* op);

// A name from the source storage that may be used as one path component on
// the target: not empty, ".", "..", and without "/" or NUL.
bool IsSafeTargetName(const std::string& name);

// Whether folder is the entry itself or lies below it, by their paths: a
// folder copied there would take its own copy along again and again.
bool IsSameOrBelow(TEntry* folder, TEntry* entry);

// Timestamp step after uploads: the local source file gets the remote target's
// time when they differ. Never raises.
void TouchFromRemote(TEntryCompare* pair, int32_t targetSide, int32_t sourceSide);
// The OnCompleted step of copy (and synchronise) with touch-after-upload on.
// targetSideOf gives the side an item copied to, 0 for items that copied nothing.
void CopyTimestampsStep(TOpList* op, const std::function<int32_t(TOpItem* item)>& targetSideOf);
