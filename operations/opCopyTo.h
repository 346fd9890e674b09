// Copy to folder: copies the selected entries of one or both sides into a
// third folder the user names, flat, keeping the structure below the
// selection's common folder, or keeping the structure below the base folders.
// It asks its own questions about creating a missing target folder and about
// replacing what is there, and remembers "Yes to All" in OperationAnswers.
#pragma once

#include "opBase.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

enum TCopyToStructure : int32_t { csFlat = 0, csKeepRelative = 1, csKeepBase = 2 };

class TOpCopyTo : public TOpList {
public:
    // targetFolder: nullopt (or empty) when the dialog asks for it. sideFilter:
    // 0 none, 1 left, 2 right, 3 both (scripts).
    TOpCopyTo(TCurrentSession* session, int32_t structure = csFlat,
              std::optional<std::string> targetFolder = std::nullopt, int32_t sideFilter = 0);
    ~TOpCopyTo() override;

    void AddSelectedNode(int32_t row, int32_t sides, bool& stop, TEntryCompare* pair) override;
    void Gather() override;
    void Perform(TOpItem* item) override;
    void GetSummaryText(std::string& text) override;
    uint8_t SidesTouchedBefore(TOpItem* item) override;

    // Sets InSubfolders and MixedFolders from the items of the sides in mask.
    void CheckStructure(uint8_t sideMask);
    // Keep-relative only: sets CommonPrefix, or turns the mode into keep-base
    // when the items' common folder is the base folder.
    void FindCommonPrefix();

    // The folder an item's entry is copied into: TargetFolder and the
    // item's folders below the base (or below CommonPrefix), each checked as
    // one path component. Raises EContainerError for a name that could make
    // the path leave the target folder.
    std::string TargetPathOf(TOpItem* item);
    // The names of the folders from below the base folder down to pair
    // (pair included) on side, as the entries name them.
    static std::vector<std::string> PathComponents(TEntryCompare* pair, int32_t side);

    std::string TargetFolder;
    std::string CommonPrefix;
    bool KeepRelative = false;
    bool KeepBase = false;
    bool SingleSidedRows = true;
    bool InSubfolders = false;
    bool MixedFolders = false;
    std::string LastMessage;
    int32_t FoldersCreated = 0;
    int32_t SideFilter = 0;

private:
    // Asks before creating the missing folder path and creates it; false
    // when the copying of the whole run stops.
    TEntry* CreateTargetFolder(const std::string& path, TEntry* stale);
    void StopCopying(const std::string& text);

    std::unordered_set<TEntry*> refreshedTargets_;
    std::unordered_set<TEntry*> refreshListed_;
};
