// The forward-only line list of quick comparisons: only the current and the
// next line are held, in two fixed buffers, and no summaries are kept.
#pragma once

#include "textLines.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TLiteLineList : public TLineList {
public:
    // readAhead: a thread of the list reads and processes the lines ahead of
    // the caller and hands them over in batches through a few fixed buffers,
    // so that the two sides of a comparison are read at the same time. The
    // rules are then used by that thread alone until Clear.
    explicit TLiteLineList(bool readAhead = false);
    ~TLiteLineList() override;

    // The current line for the current index; nullptr for any other.
    const TLineRecord* GetLine(int32_t index) override;
    const TLineSummary* GetSummary(int32_t) override { return nullptr; }
    void Clear() override;
    bool HasLine(int32_t index) override;
    bool LoadMore() override { return !IsDone(); }

    int32_t GetCurrentIndex() const { return CurrentIndex; }
    // How far the input has been read, for progress: while a reader runs,
    // where it was at the end of the batch last handed over (the rules are
    // its alone); -1 when no input is open.
    int64_t GetParserPosition() const;
    // Whether the next reading starts the reader thread.
    void SetReadAhead(bool readAhead) { ReadAhead = readAhead; }

    // Records handed over per batch at most; a batch also ends when its
    // buffer is full. Few hand-overs: each one may wake a sleeping thread.
    static constexpr int32_t BatchLines = 8192;
    // Bytes of records that end a batch (it holds one more record at most);
    // a short line's record takes about three times its bytes.
    static constexpr size_t BatchBytes = 256 * 1024;
    // Batches in the ring: the caller holds at most two while the reader
    // fills the rest. Enough for several milliseconds of reading, so that a
    // reader goes on while the caller waits for the processor on a busy machine.
    static constexpr int32_t BatchCount = 8;

private:
    // A cache line each: the reader fills one while the caller reads another.
    struct alignas(64) TBatch {
        std::unique_ptr<uint64_t[]> Data; // records, each at an 8-byte boundary
        size_t Capacity = 0;              // in 8-byte words
        size_t Used = 0;                  // in 8-byte words
        int32_t Lines = 0;
        bool Last = false;          // no batch follows: the input ended or failed
        int64_t Position = -1;      // the input's position after the batch
        std::exception_ptr Error;   // what ended the reading, raised to the caller in turn
    };

    void Advance();
    // The next record in file order, from the rules or from the reader;
    // nullptr at the end.
    TLineRecord* ReadRecord();
    TLineRecord* NextHandedOver();
    void StartReader();
    void StopReader() noexcept;
    void ReaderBody() noexcept;
    void FillBatch(TBatch& batch);

    int32_t CurrentIndex = -2;
    TLineRecord* Current = nullptr;
    TLineRecord* Next = nullptr;
    // Records are built in 8-byte aligned storage.
    std::unique_ptr<uint64_t[]> Buffers[2];
    int32_t FillIndex = 0;

    // ---- Reading ahead ----
    bool ReadAhead;
    bool ReaderStarted = false;
    bool UseReader = false; // the reader thread runs (it could be started)
    std::thread Reader;
    std::mutex RingLock;
    std::condition_variable RingChanged;
    std::vector<TBatch> Ring;
    int32_t Filled = 0;      // batches handed over and not yet given back
    int32_t ReadSlot = 0;    // the batch the caller reads
    int32_t WriteSlot = 0;   // the batch the reader fills next
    std::atomic<bool> StopReading{false};
    bool ReaderGone = false;      // the reader ended without handing over a last batch
    std::exception_ptr ReaderError;
    // The caller's own, on a cache line of their own: they change on every line.
    alignas(64) size_t ReadOffset = 0; // in the caller's batch, in 8-byte words
    int32_t ReadLines = 0;   // records taken from the caller's batch
    bool HoldingBatch = false;
    // The caller's previous batch still holds the current line; it is given
    // back on the next step.
    bool ReleasePending = false;
    bool ReaderFinished = false;
    int64_t HandedPosition = -1;
};
