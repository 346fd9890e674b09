// Synchronise: brings the two sides of the comparison into line by one of
// five sync types. Every file pair's state picks one action from the type's
// row (copy one way, delete on one or both sides, or nothing). Run from the
// custom sync dialog, from the two preset commands (straight to the preview)
// or from a script with a complete preset (no dialog).
#pragma once

#include "opBase.h"
#include "opSettings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

enum TSyncAction : uint8_t {
    saNone = 0,
    saCopyToLeft = 1,
    saCopyToRight = 2,
    saDeleteLeft = 3,
    saDeleteRight = 4,
    saDeleteBoth = 5
};

enum TSyncType : uint8_t {
    stUpdateRight = 0,
    stUpdateLeft = 1,
    stBidirectional = 2,
    stMirrorToRight = 3,
    stMirrorToLeft = 4
};

// One sync type: the action for each compare-state bit (pending, exact,
// different, left newer, left older, left only, right only).
struct TSyncOp {
    const char* Name;
    const char* Description;
    std::array<uint8_t, 7> Actions;
};
inline constexpr int32_t SyncTypeCount = 5;
extern const std::array<TSyncOp, SyncTypeCount> SyncOps;

inline bool IsSyncCopy(uint8_t action) {
    return action == saCopyToLeft || action == saCopyToRight;
}
inline bool IsSyncDeletion(uint8_t action) {
    return action >= saDeleteLeft && action <= saDeleteBoth;
}
// Whether any action of the row writes to a read-only side.
bool SyncTypeWritesTo(const std::array<uint8_t, 7>& actions, bool leftReadOnly, bool rightReadOnly);
// The side an action writes to: 1, 2, 3 (delete both) or 0.
uint8_t SyncActionTargetSides(uint8_t action);
// The sides whose entries an action reads or changes (item Sides).
uint8_t SyncActionSides(uint8_t action);

class TOpSync : public TOpList {
public:
    // preset: a complete preset (script: Defined set) or nullptr for a
    // custom sync; not owned.
    TOpSync(TCurrentSession* session, const TSyncPreset* preset = nullptr);
    ~TOpSync() override;

    // The preferences' preset of direction 1 (right) or 2 (left); the
    // operation keeps its own copy.
    static std::unique_ptr<TOpSync> CreatePreset(TCurrentSession* session, int32_t direction);

    void Perform(TOpItem* item) override;
    int64_t ItemWeight(TOpItem* item) override;
    void GetSummaryText(std::string& text) override;
    uint8_t SidesTouchedBefore(TOpItem* item) override;
    int32_t TargetFolderSide(TOpItem* item) override;
    uint8_t SidesTouchedAfter(TOpItem* item) override;
    void RunInteractive() override;
    // Gathers only for a defined preset (scripts); the dialogs gather otherwise.
    void Prepare() override;

    // Any thread but the main one (the preview's wait thread, the scan
    // thread): fills the items from the comparison tree with the working fields.
    void GatherSyncItems();
    // Copies a preset into the working fields.
    void UsePreset(const TSyncPreset& preset);
    // The relative path a preview row shows for the item's pair.
    static std::string PairPath(TEntryCompare* pair);

    // Working fields.
    std::array<uint8_t, 7> Actions{};
    std::string LastMessage; // operation thread while running
    int32_t FoldersCreated = 0;
    bool CopiedAny = false;
    bool DeletedAny = false;
    bool JustSelection = false;
    bool OnlyVisible = false;
    bool CreateEmpty = false;
    const TSyncPreset* Preset = nullptr;
    int32_t PresetDirection = 0; // 0 custom, 1 right, 2 left

private:
    struct TChild;
    void GatherFile(TEntryCompare* pair);
    // A file pair whose content comparison has not run yet (queued, or in a
    // folder the gathering built) is compared now, so its state is known
    // before an action is picked. False when it could not be: the pair is
    // then a failed item, or the gathering was cancelled.
    bool ComparePending(TEntryCompare* pair);
    // An item that fails with text when the run reaches it.
    void AddFailedItem(TEntryCompare* pair, const std::string& text);
    // Copies read file data: a plan that copies from a side holding none
    // (a snapshot) is dropped whole and reported. False when dropped.
    bool CopiesHaveData();
    void GatherFolder(TFolderCompare* folder);
    // A folder pair with a link on a side.
    void GatherLinkFolder(TFolderCompare* folder, uint8_t present);
    // Builds the folder under its lock; false when the load was cancelled.
    bool EnsureBuilt(TFolderCompare* folder);
    // The children as they are now, each held until released.
    std::vector<TChild> SnapshotChildren(TFolderCompare* folder);
    static void ReleaseChildren(std::vector<TChild>& children);
    // Whether a pair below folder is excluded by the filters on side (builds
    // what is not built yet).
    bool HoldsExcluded(TFolderCompare* folder, int32_t side);
    TOpItem* AddSyncItem(TEntryCompare* pair, uint8_t action);
    // Sides protected by the session or the command line while gathering:
    // nothing is planned that writes to them.
    bool readOnly_[2] = {false, false};
    void OrderItems();
    void RecountItems();
    void ClearDeletePlans();

    void CopyItem(TOpItem* item, int32_t source, int32_t target);
    void DeleteSide(TOpItem* item, int32_t side);
    // A folder deleted whole: what the tree showed below it, children first,
    // and the folder only when it is then empty.
    void DeleteShown(TOpItem* item, int32_t side);
    // Whether the folder, read again, holds nothing but entries of shown.
    static bool HoldsOnlyShown(TEntry* folder, const std::unordered_set<TEntry*>& shown);
    void FolderCreated(TEntry* entry);
    void LogLast();

    // Entries the tree showed below a folder to be deleted whole, per side,
    // parents before children, each referenced.
    struct TDeletePlan {
        std::vector<TEntry*> Entries[2];
    };
    std::unordered_map<TOpItem*, TDeletePlan> plans_;
    TSyncPreset ownPreset_{};
};
