// Compare contents: compares the selected pairs (or two entries the user
// picked) by CRC, byte by byte or by the file-type rules. Every item covers
// both sides; folder items are walked and each file pair below with both
// sides is compared. Afterwards the results are handed to the results
// presenter (the results window once it exists; until then they are logged).
//
// Threads: Gather on the main thread, Scan on the scan thread, Perform on the
// operation's thread. Pairs below a folder item are reached through holds
// taken on the main thread, so a pair leaving the tree meanwhile is only
// detached, never freed under the walk.
#pragma once

#include "opBase.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TOpCompare : public TOpList {
public:
    // One compared file pair as it was at the end of its comparison.
    struct TComparedPair {
        std::string Path; // relative path of the pair
        TContentResult Result = crUnknown;
        // Why the result is unknown, when that is known.
        std::string Reason;
        // How the answer was reached (a snapshot side: by its recorded CRC).
        bool ByStoredCRC = false;
        bool NoFileData = false;
    };

    // Mode 0: the dialog decides; without a dialog the criteria decide.
    TOpCompare(TCurrentSession* session, TContentCompareMode mode);
    // Main thread. Two folders give a folder pair, two files a file pair
    // (owned by the operation, the one item); anything else no item.
    static std::unique_ptr<TOpCompare> CreateForEntries(TCurrentSession* session, TEntry* left,
                                                        TEntry* right);
    // Frees the pairs the operation made itself.
    ~TOpCompare() override;

    void Gather() override;
    void Scan() override;
    void Perform(TOpItem* item) override;
    int64_t ItemWeight(TOpItem* item) override;
    void GetSummaryText(std::string& text) override;
    void LogSummary() override;
    uint8_t SidesTouchedBefore(TOpItem* item) override;

    // The ForEachSelected callback of Gather: collects one-sided entries.
    void PickEntry(int32_t sides, bool& stop, TEntryCompare* pair);

    // Every file pair compared by the last run, in order (thread-safe).
    std::vector<TComparedPair> ComparedPairs() const;
    // Mode, or with mode 0 the one the session's criteria call for (0 when none).
    TContentCompareMode EffectiveMode() const;
    // The text of a content result in the results lines.
    static std::string ResultText(TContentResult result);

    // Fields.
    TEntry* PickedLeft = nullptr; // not referenced; only while Gather runs
    TEntry* PickedRight = nullptr;
    uint32_t PickState = 0;
    int32_t PairCount = 0;
    int32_t PairIndex = 0;
    TContentCompareMode Mode = cmByCriteria;
    int32_t FileCount = 0;
    int32_t FolderCount = 0;

private:
    struct TChildren;

    // Main thread: a pair of its own on the two entries, nullptr when their
    // kinds do not match; added as the one item with Action 1.
    TEntryCompare* AddOwnPair(TEntry* left, TEntry* right);
    void BuildForScan(TEntryCompare* pair);
    void CountFolder(TEntryCompare* pair, TOpItem* item);
    void CountFile(TEntry* left, TEntry* right, TOpItem* item);
    int64_t PairWeight(TFolderCompare* folder);
    // order: where the pair stands in the items and their trees (the item's
    // index, then each child's among its siblings), so the results keep
    // that order whatever order the pairs were compared in.
    void CompareFolder(TOpItem* item, TFolderCompare* folder, const std::vector<int32_t>& order);
    void ComparePair(TEntryCompare* pair, const std::string& name, const std::string& path,
                     std::vector<int32_t> order);
    void ShowCurrentPair(const std::string& name);
    void FreeOwnPairs();

    mutable std::mutex resultsLock_;
    struct TRecorded {
        std::vector<int32_t> Order;
        TComparedPair Line;
    };
    std::vector<TRecorded> compared_;
};

// Where the results of a finished run go (main thread). The default logs
// them (LogCompareResults); the results window replaces it.
using TCompareResultsPresenter = std::function<void(TOpCompare* op)>;
// An empty presenter restores the default.
void SetCompareResultsPresenter(TCompareResultsPresenter presenter);
void ShowCompareResults(TOpCompare* op);
// One line per compared pair ("Different: lib/url.c", "Unknown: a.txt
// (reason)"), then the summary and the count of each result.
void LogCompareResults(TOpCompare* op);
