// The byte viewer's engine: two files made addressable, aligned into runs of
// bytes that are equal on both sides, on one side only, or different, and
// the line-oriented questions the viewer window asks about the result.
#pragma once

#include "zvGuardedRead.h"
#include "zvPluginApi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ByteDiffUnit {
class TDiff;
}

enum TStatus : uint8_t { Unknown = 0, Match = 1, Similar = 2, LeftOnly = 3, RightOnly = 4, Mismatch = 5 };
enum TRunKind : uint8_t { rkSame = 0, rkLeftOnly = 1, rkRightOnly = 2, rkMismatch = 3 };

// Settings ranges: anything stored outside them is pulled in on loading.
inline constexpr int32_t MinBytesPerLine = 1, MaxBytesPerLine = 256;
inline constexpr int32_t MinInMemoryLimit = 1, MaxInMemoryLimit = 32; // megabytes
inline constexpr int32_t MaxAlignMode = 2;
int32_t ClampBytesPerLine(int32_t value);
int32_t ClampAlignMode(int32_t value);
int32_t ClampInMemoryLimit(int32_t value);

struct TAlignmentCursor {
    int64_t Position = 0, LeftOffset = 0, RightOffset = 0, Length = 0;
    TRunKind Kind = rkSame;
};

// The alignment as a run-length list, 1024 runs to a chunk. Runs and
// positions are 64-bit, so no length of two files overflows a run; runs of
// length 0 are not stored, and neighbouring runs always differ in kind.
class TAlignment {
public:
    static constexpr int32_t RunsPerChunk = 1024;
    struct TChunk {
        int64_t Position = 0, LeftOffset = 0, RightOffset = 0, Length = 0;
        int32_t RunCount = 0;
        std::array<uint64_t, RunsPerChunk> Runs{}; // kind in the top two bits, length below
    };
    static TRunKind KindOf(uint64_t run) { return static_cast<TRunKind>(run >> 62); }
    static int64_t LengthOf(uint64_t run) { return static_cast<int64_t>(run & ((uint64_t(1) << 62) - 1)); }

    TAlignment() { Clear(); }
    void Clear();
    void Append(TRunKind kind, int64_t length);
    // The run holding position (0 <= position < Total); consecutive calls in
    // order cost nearly nothing.
    const TAlignmentCursor& FindRun(int64_t position);
    // The position of the side's byte at offset (side 1 left, 2 right).
    int64_t PositionOf(int64_t offset, int side) const;
    int64_t KindTotal(TRunKind kind) const { return kindTotals_[kind]; }

    int32_t ChunkCount() const { return static_cast<int32_t>(chunks_.size()); }
    const TChunk& Chunk(int32_t index) const { return chunks_[static_cast<size_t>(index)]; }
    int64_t RunCount() const;
    int64_t Total = 0, LeftTotal = 0, RightTotal = 0;

private:
    std::vector<TChunk> chunks_;
    std::array<int64_t, 4> kindTotals_{};
    TAlignmentCursor cursor_;
    int32_t cursorChunk_ = -1, cursorRun_ = 0;
};

struct TFileInfo {
    std::string FileName;
    int64_t Size = 0;
    std::string TempFileName; // a copy of a file only the host can read
    TFileData Data;
};

// One display line.
struct TStuff {
    std::vector<uint8_t> LeftBytes, RightBytes;
    std::vector<TStatus> Statuses;
    // Side offset of the line's first position, or of the side's next byte
    // when it has none there.
    int64_t LeftOffset = 0, RightOffset = 0;
    bool AllMatch = false;
};

struct TValues {
    uint8_t Byte = 0;
    uint16_t Word = 0;
    int32_t Integer = 0;
    float Single = 0;
    double Double = 0;
    long double Extended = 0;
};

class THexComparison {
public:
    enum class TResult { Done, Cancelled, Failed };
    static constexpr const char* ChangedMessage = "file changed during comparison";

    THexComparison();
    virtual ~THexComparison();
    THexComparison(const THexComparison&) = delete;
    THexComparison& operator=(const THexComparison&) = delete;

    // Names that are not on the local disk are copied through these first.
    void SetFileServices(const TFileServicesRec* services) { services_ = services; }
    // An empty name releases the side. Throws the file layer's error when the
    // file exists but cannot be opened, read or mapped, or the host cannot
    // give it; the side is then empty and no result may be reported.
    void SetLeftFile(const std::string& name) { SetFile(name, 1); }
    void SetRightFile(const std::string& name) { SetFile(name, 2); }
    // Releases both sides, so that the next SetFile reads the files again.
    void ReleaseFiles();

    // Aligns both sides into Alignment (cleared first by the caller); runs on
    // a worker thread. Failed when a mapped file shrank under the reads:
    // the alignment then holds what was made before.
    TResult Execute();
    // From any thread.
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }
    void Clear() { Alignment.Clear(); }

    void SetBytesPerLine(int32_t value) { bytesPerLine_ = ClampBytesPerLine(value); }
    void SetAlignMode(int32_t value) { alignMode_ = ClampAlignMode(value); }
    void SetInMemoryLimit(int32_t megabytes) { inMemoryLimit_ = ClampInMemoryLimit(megabytes); }
    int32_t BytesPerLine() const { return bytesPerLine_; }
    int32_t AlignMode() const { return alignMode_; }

    int64_t LineCount() const { return (Alignment.Total + bytesPerLine_ - 1) / bytesPerLine_; }
    // False when a side's file shrank under the read (the line is then not
    // filled in).
    bool GetLine(int64_t line, TStuff& stuff);
    TStatus LineStatus(int64_t line);
    bool OffsetToLine(int64_t offset, int side, int64_t& line, int32_t& column) const;
    int64_t KindTotal(TRunKind kind) const { return Alignment.KindTotal(kind); }
    // Bytes available at offset (at most 10); 0 for an offset outside the
    // side or a read that failed.
    int32_t ReadValues(int64_t offset, int side, TValues& values, bool bigEndian);
    // Copies up to count bytes of the side from offset; the number copied,
    // -1 when the file shrank under the read.
    int64_t ReadBytes(int side, int64_t offset, uint8_t* buffer, int64_t count);

    const TFileInfo& Left() const { return left_; }
    const TFileInfo& Right() const { return right_; }
    bool OneSideEmpty() const { return left_.Size == 0 || right_.Size == 0; }

    TAlignment Alignment;
    // Called on the worker thread with the left and right positions reached.
    std::function<void(int64_t, int64_t)> OnProgress;

private:
    void SetFile(const std::string& name, int side);
    void Run();
    void Progress(int64_t left, int64_t right);
    void CompareSameOffsets(int64_t leftStart, int64_t rightStart, int64_t leftLength, int64_t rightLength);
    void AnchoredAlign();
    void AlignBetween(int64_t leftStart, int64_t rightStart, int64_t l, int64_t r);
    void DiffBytes(int64_t leftStart, int64_t rightStart, int64_t l, int64_t r);
    void AlignRegion(int64_t lf, int64_t ll, int64_t rf, int64_t rl, int32_t minLen);
    bool FindMatch(int64_t cl, int64_t ll, int64_t cr, int64_t rl, int32_t minLen, int64_t& ml, int64_t& mr,
                   int64_t& length);
    void Emit(TStatus status, int64_t leftStart, int64_t rightStart, int64_t length);

    // The side's n bytes from offset (at most StepSize) for a sequential
    // comparison; throws TFileChanged when the file no longer holds them.
    const uint8_t* StepData(int side, int64_t offset, int64_t n);
    int64_t StepEqualPrefix(int64_t leftOffset, int64_t rightOffset, int64_t n);
    const uint8_t* L() const { return left_.Data.Data(); }
    const uint8_t* R() const { return right_.Data.Data(); }

    TFileInfo left_, right_;
    const TFileServicesRec* services_ = nullptr;
    int32_t bytesPerLine_ = 16;
    int32_t alignMode_ = 1;
    int32_t inMemoryLimit_ = 8;
    int32_t minMatch_ = 1;
    int32_t searchWidth_ = 50;
    int64_t leftTrimMark_ = 0, rightTrimMark_ = 0;
    std::atomic<bool> cancelled_{false};
    std::mutex diffLock_;
    std::unique_ptr<ByteDiffUnit::TDiff> runningDiff_;
    // Work space of one alignment, kept here rather than on the worker's
    // stack because a caught read fault leaves those frames at once.
    std::vector<int64_t> hashPositions_;
    std::vector<uint8_t> hashOwners_;
    std::vector<char16_t> wide1_, wide2_;
    std::vector<uint8_t> leftStep_, rightStep_;
};
