// The root of the comparison tree: the pair of the session's two base
// folders. It holds the criteria and the display listener, and keeps the
// tree in step with the file system through the change notifier: each
// notice (removed, added, changed, renamed) becomes the matching change of
// the tree. Everything here runs on the main thread.
#pragma once

#include "sesCompare.h"

#include <array>

class TBaseFolderCompare : public TFolderCompare {
public:
    // The placeholder on both sides, no listener. criteria is not owned.
    explicit TBaseFolderCompare(TCompareCriteria* criteria);
    // Ends the subscriptions; never raises.
    ~TBaseFolderCompare() override;

    void SetEntry(int32_t side, TEntry* container) override;
    bool IsFolderPair() override { return true; }
    bool IsFiltered(int32_t) override { return false; }
    bool IsComparisonRoot() override { return true; }
    TCompareCriteria* GetCriteria() override { return Criteria; }
    void ClearChildren() override;

    // nullptr removes it.
    void SetDisplayListener(ICompareListener* listener) { Listener = listener; }

    void EntryChangedLeft(TEntry* entry, TEntryChangeKind kind) { ApplyChange(entry, kind, 1); }
    void EntryChangedRight(TEntry* entry, TEntryChangeKind kind) { ApplyChange(entry, kind, 2); }
    void ApplyChange(TEntry* entry, TEntryChangeKind kind, int32_t side);
    // Kinds 0 and 1 only look up; 2 and above may create or complete pairs.
    TEntryCompare* FindEntryCompare(TEntry* entry, int32_t side, int32_t kind);

    void RepaintAll();
    // Main thread: recompiles the name filters when reapply is set and
    // re-evaluates them for the whole built tree.
    void RefreshFilters(bool reapply);
    void RecompareAll();
    // After a cancelled content comparison: re-tests every file pair, deciding
    // those without a content result by their other criteria until content
    // comparison is wanted again.
    void RecompareWithoutContent();
    void SwapSides();

    bool IsSourceControlled(int32_t side) const;
    uint8_t GetSourceControlFlags(int32_t side) const;

    // Fields.
    std::atomic<bool> ContentTestsSkipped{false};
    TCompareCriteria* Criteria;
    ICompareListener* Listener = nullptr;
    std::atomic<bool> Resetting{false};
    std::array<bool, 2> SccConnected{};
    std::array<uint8_t, 2> SccFlags{};

private:
    // The container a side shows for entry: the missing-side placeholder
    // when it is none.
    static TContainer* BaseOf(TEntry* entry);
    // Connections, subscriptions and time offsets for a side that changes
    // from old to container while other is on the other side; stores nothing.
    void TakeOverSide(int32_t side, TContainer* old, TContainer* container, TEntry* other);
    void Subscribe(int32_t side, TContainer* container);
    void Unsubscribe(int32_t side, TContainer* container);
    void ApplyRemoved(TEntryCompare* pair, int32_t side);
    // The pair of an added entry and, for a built folder, every entry below it.
    void ApplyAdded(TEntryCompare* pair, TEntry* entry, int32_t side);
    // After a change of the entry: the pair's content is unknown again, and
    // queued for comparison when that is wanted.
    void Requeue(TEntryCompare* pair, TEntry* entry, TEntryChangeKind kind);
    // A backup rename is being applied: no content comparison is queued.
    bool backupRename_ = false;
};

// The missing-side placeholder of the entry factory (a stand-in container
// of its own when no factory runs).
TContainer* MissingSideContainer();
// The pair's entry on that side, or null when the pair is null or the side
// holds only the missing-side placeholder.
TEntry* PresentEntry(TEntryCompare* pair, int32_t side);
