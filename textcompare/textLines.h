// Line lists: the lines of one side as its rules read them. TFullLineList
// gives random access while a loader thread reads the file in blocks of 128
// lines; every line keeps a short summary, but only the most recently used
// blocks keep their records, and a dropped block is read again from its
// saved position when asked for. A line handed out keeps its block's records
// alive, so a block dropped meanwhile is freed only when its last line is let go.
#pragma once

#include "TWSyncObjs.h"
#include "ruleTextBase.h"
#include "textLineRecord.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// How many blocks of one file keep their line records; below 1, no limit.
// Start-up sets it from the preferences.
extern std::atomic<int32_t> MaxFileChunks;
inline constexpr int32_t DefaultMaxFileChunks = 256;

inline constexpr int32_t LinesPerChunk = 128;
// Lines the loader reads between two handovers to the readers.
inline constexpr int32_t LoaderBatch = 32;

// A line of a list that stays readable while the handle lives, whatever
// other callers of the list read meanwhile.
using TLineRef = std::shared_ptr<const TLineRecord>;

// Consecutive lines of a list held readable together by one handle: a pass
// over many lines takes the list's locks once per block instead of per line.
struct TLineBlock {
    std::shared_ptr<const TLineRecordPtr> Lines; // the record of line First; the rest follow
    int32_t First = 0;
    int32_t Count = 0; // 0: no block (the list keeps none, or the line cannot be had)

    bool Holds(int32_t index) const { return index >= First && index - First < Count; }
    // Only for an index the block holds.
    const TLineRecord* Get(int32_t index) const { return Lines.get()[index - First].get(); }
};

// The units of a block's lines read so far: lines First .. First + Count - 1.
struct TBlockUnits {
    TUnitSet Units;
    int32_t First = 0;
    int32_t Count = 0; // 0: none known

    bool Holds(int32_t index) const { return index >= First && index - First < Count; }
};

class TLineList {
public:
    virtual ~TLineList() = default;
    TLineList() = default;
    TLineList(const TLineList&) = delete;
    TLineList& operator=(const TLineList&) = delete;

    // Valid for an index that HasLine confirmed; owned by the list and good
    // until the next GetLine or LoadMore of any caller (TFullLineList: until
    // the calling thread's next GetLine).
    virtual const TLineRecord* GetLine(int32_t index) = 0; // 0
    // nullptr when the list keeps no summaries.
    virtual const TLineSummary* GetSummary(int32_t index) = 0; // 1
    // Frees every line, closes the rules' input and forgets the rules.
    virtual void Clear() = 0; // 2
    // Loads until the line exists or the input has ended.
    virtual bool HasLine(int32_t index) = 0; // 3
    // False once the input has ended (or can give no more lines).
    virtual bool LoadMore() = 0; // 4
    // GetLine as a handle: a list that can keep the record alive for its
    // user does so; otherwise the handle only borrows GetLine's record.
    virtual TLineRef AcquireLine(int32_t index) { return TLineRef(TLineRef(), GetLine(index)); }
    // The block of lines that holds index, with every line of it read so
    // far. A list without blocks gives none: AcquireLine serves instead.
    virtual TLineBlock AcquireBlock(int32_t /*index*/) { return {}; }
    // The block that holds index with the lines read so far, without waiting
    // for the rest of it; none where AcquireBlock gives none.
    virtual TLineBlock AcquireHeld(int32_t /*index*/) { return {}; }
    // The units of the block that holds the counted line index, kept when
    // its records are dropped, so a search passes over the block without
    // reading it again. False (units emptied) when the list keeps none.
    virtual bool GetBlockUnits(int32_t /*index*/, TBlockUnits& units) {
        units = {};
        return false;
    }

    int32_t GetCount() const { return Count.load(std::memory_order_acquire); }
    bool IsDone() const { return Done.load(std::memory_order_acquire); }
    int32_t GetMaxWidth() const { return MaxWidth.load(); }
    TTextRules* GetRules() const { return Rules; }
    // Set by the owner after it opened the rules for loading.
    void SetRules(TTextRules* rules) { Rules = rules; }
    TLineEndKind GetLastLineEnd() const { return static_cast<TLineEndKind>(LastLineEnd.load()); }

protected:
    std::atomic<int32_t> Count{0};
    std::atomic<bool> Done{false};
    std::atomic<int32_t> MaxWidth{0};
    TTextRules* Rules = nullptr;
    std::atomic<uint8_t> LastLineEnd{leNone};
};

class TFullLineList : public TLineList {
public:
    TFullLineList();
    ~TFullLineList() override;

    // nullptr when the block was dropped and the input is closed, or when
    // the loader has ended. Other threads' reads do not invalidate it.
    const TLineRecord* GetLine(int32_t index) override;
    // Empty in the same cases as GetLine.
    TLineRef AcquireLine(int32_t index) override;
    // Waits for the whole block (up to the end of the file); empty in the
    // same cases as GetLine.
    TLineBlock AcquireBlock(int32_t index) override;
    TLineBlock AcquireHeld(int32_t index) override;
    // None once the file is known to have changed on disk: a block read
    // again may hold other characters.
    bool GetBlockUnits(int32_t index, TBlockUnits& units) override;
    const TLineSummary* GetSummary(int32_t index) override;
    void Clear() override;
    bool HasLine(int32_t index) override;
    bool LoadMore() override;

    // Every counted line can still be had: the input is open, or no block
    // has lost its records. A side is saved only while this holds.
    bool CanReadAllLines();
    // A block read again did not give the lines it gave before: the file
    // changed on disk, and this side mixes old and new text.
    bool IsStale() const { return Stale.load(); }
    // The loader ended on an error; the list counts as ended.
    bool Failed() const { return LoaderFailed.load(); }

private:
    // A block's records, shared with the lines handed out of it: dropping
    // the block lets go of them, reading it again makes new ones.
    struct TChunkLines {
        std::array<TLineRecordPtr, LinesPerChunk> Lines;
    };
    struct TChunk {
        int32_t LineCount = 0;
        std::shared_ptr<TChunkLines> Records; // nullptr while dropped
        std::array<TLineSummary, LinesPerChunk> Summaries;
        TUnitSet Units; // of every text its lines were read with
        int64_t RestartPosition = 0;
        std::unique_ptr<TRulesParserState> ParserState;
        bool Recent = false; // in RecentChunks

        // From a pool: a file of a million lines has thousands, each kept to the end.
        static void* operator new(size_t size);
        static void operator delete(void* block, size_t size) noexcept;
    };

    void LoaderBody() noexcept;
    // One step; false ends the loader.
    bool LoaderStep();
    // With StateLock held (by lock); waits for the loader with it released.
    // Whether the block now holds the line.
    bool Request(std::unique_lock<std::recursive_mutex>& lock, int32_t chunk, int32_t line);
    // The lines a block holds so far, sharing its records; under StateLock.
    TLineBlock BlockOf(int32_t chunk) const;
    // The block of the line once it holds that line, or with whole, every
    // line of the block the file has.
    TLineBlock Acquire(int32_t index, bool whole);
    void StopLoader();
    void DropRecords(TChunk& chunk);
    void Touch(int32_t chunk);
    int32_t ChunkLimit() const;
    // Blocks read ahead of a reader once the limit is reached; 0 with a
    // limit too small to spare them.
    int32_t PrefetchWindow() const;
    // The first block of the read-ahead window that has no records yet; -1
    // when there is none. Under StateLock.
    int32_t NextPrefetch() const;
    // A reader is at block chunk: the blocks after it are read ahead. Under StateLock.
    void ReadAheadOf(int32_t chunk);

    std::vector<std::unique_ptr<TChunk>> Chunks;
    std::thread Loader;
    bool LoaderStarted = false;
    std::atomic<bool> Terminated{false};
    bool LoaderEnded = false; // under StateLock
    std::recursive_mutex CallerLock;
    std::recursive_mutex StateLock;
    TEvent RequestEvent{false, false};
    TEvent DoneEvent{false, false};
    int32_t RequestedChunk = -1;
    int32_t RequestedLine = -1;
    int32_t LoadingChunk = -1;
    // The blocks the loader reads ahead of the readers, when it has nothing asked.
    int32_t PrefetchFrom = -1;
    int32_t PrefetchTo = -1;
    // GetLine's last block.
    int32_t CachedChunk = -1;
    int32_t CachedLast = -1;
    // The line each thread last had from GetLine, kept alive until that
    // thread's next GetLine; under StateLock.
    std::unordered_map<std::thread::id, TLineRef> ThreadLines;
    std::list<int32_t> RecentChunks; // most recently used first
    bool NothingDropped = true;
    int64_t NextRestartPosition = -1;
    std::unique_ptr<TRulesParserState> NextParserState;
    // GetSummary's last block.
    std::mutex SummaryLock;
    TChunk* SummaryChunk = nullptr;
    int32_t SummaryFirst = 0;
    int32_t SummaryEnd = 0;
    std::atomic<bool> Stale{false};
    std::atomic<bool> LoaderFailed{false};
};
