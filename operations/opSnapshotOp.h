// The save-snapshot operation: one item, the source to record (one side of
// the comparison, or any folder held by a temporary pair of its own), written
// to OutputPath. The new file replaces an old one only once it is complete.
#pragma once

#include "opBase.h"
#include "opSnapshot.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Writes side (1 or 2) of the comparison tree below pair to stream (handed
// over and freed), honouring the session's filters: pairs filtered out or
// without an entry on that side are left out, and a folder with nothing of
// that side below it is not written at all (pair itself included: the body
// is then empty). Counting first builds the folder pairs not built yet. Runs
// off the main thread; the pairs it reaches are held. op may be nullptr;
// its cancel stops the walk like OperationCancelled. False when cancelled
// (the stream is then not committed); storage errors raise.
bool WriteSnapshotOfSide(TFolderCompare* pair, int32_t side, std::unique_ptr<TStream> stream, TOpList* op,
                         TSnapshotOptions options);

// Option bits of the script forms.
enum TSnapshotScriptOptions : uint8_t {
    ssoStoreCRCs = 1,
    ssoStoreVersions = 2,
    ssoExpandArchives = 4,
    ssoIgnoreFilters = 8
};

class TOpSnapshot : public TOpList {
public:
    // Interactive: the options from the \Snapshot preferences; the dialog
    // chooses the source and the output.
    explicit TOpSnapshot(TCurrentSession* session);
    ~TOpSnapshot() override;

    // Scripts, no dialog. output empty: a dated name in the current folder;
    // an existing folder: a dated name there; no extension: ".zvss" added.
    static std::unique_ptr<TOpSnapshot> CreateForSide(TCurrentSession* session, uint8_t optionBits,
                                                      const std::string& output, int32_t side);
    static std::unique_ptr<TOpSnapshot> CreateForPath(TCurrentSession* session, uint8_t optionBits,
                                                      const std::string& output,
                                                      const std::string& sourcePath);

    void Gather() override;
    void Scan() override;
    void Perform(TOpItem* item) override;
    int64_t ItemWeight(TOpItem* item) override;
    uint8_t SidesTouchedBefore(TOpItem* item) override;

    // Main thread, for the dialog. The item takes the session's root pair
    // with that side (a temporary pair it held is freed).
    void UseSide(int32_t side);
    // The item takes a temporary pair holding source (its parent when it is
    // not a container) on the left; the root pair is never changed.
    void UseSource(TEntry* source);
    // Whether the item holds the comparison's root pair.
    bool HoldsRootPair() const;
    // The entry the item records (nullptr without an item).
    TEntry* SourceEntry() const;

    // The resolved file name for a source named baseName (see CreateForSide).
    static std::string ResolveOutput(const std::string& output, const std::string& baseName);
    // The last component of a path, trailing "/", "\" and ":" dropped first.
    static std::string BaseNameOf(const std::string& path);

    std::string OutputPath;
    bool StoreCRCs = true;
    bool StoreVersions = false;
    bool ExpandArchives = false;
    bool IgnoreFilters = false;
    std::string SourcePath;
    int32_t SourceSide = 0;

private:
    void ApplyOptionBits(uint8_t bits);
    void SetItem(TEntryCompare* pair, bool isRoot, uint8_t sides);
    void DropItem();

    // Temporary pairs made by the operation, freed on the main thread.
    std::vector<TFolderCompare*> ownPairs_;
};
