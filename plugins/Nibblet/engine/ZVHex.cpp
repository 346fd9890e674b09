/*
 * Aligns the bytes of two files into a list of runs (same, mismatch, left only, right only) and
 * turns that list into display lines. SetFile loads each side, then Execute compares them, either
 * offset by offset or by looking for 50-byte windows both files share and working out the
 * stretches between them. Its steps append to Alignment in file order, and Execute does not empty
 * it first, so it has to be empty before a run. A position in Alignment counts the bytes of all
 * runs and is the common scale that display lines and both files' offsets are converted through.
 * Cancel may come from another thread while Execute runs.
 */
#include "ZVHex.h"

#include "ByteDiffUnit.h"
#include "zvFileAPI.h"
#include "zvPluginBase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Equal stretches are compared, and progress reported, in steps of this size.
constexpr int64_t StepSize = 65536;
// Mapped pages are dropped from memory in pieces of this size behind the
// reads: each drop flushes the TLB, which costs more than reading 64 KiB, and
// two sides of a few MiB still keep resident memory small.
constexpr int64_t TrimDistance = 4 * 1048576;
// Anchor windows: long enough that chance matches in unrelated data are rare.
constexpr int64_t Window = 50;
constexpr uint16_t HashBase = 257;
// One slot for each value a 16-bit hash can take, so a hash can index the tables without a range
// check.
constexpr int32_t HashSize = 65536;
// The byte difference's cost grows with the product of the lengths: larger
// stretches go to the bounded region search.
constexpr int64_t DiffLimit = 5000;
constexpr int32_t RegionMinMatch = 10;
constexpr int64_t MegaByte = 1048576;

// The weight of the byte that leaves the window when the hash rolls on: HashBase to the power
// Window, modulo 65536. As 257 is 1 + 256 and 256 squared vanishes in 16 bits, this is 1 + 50 *
// 256 = 12801.
constexpr uint16_t RollFactor() {
    uint16_t p = 1;
    for (int k = 0; k < Window; ++k)
        p = static_cast<uint16_t>(p * HashBase);
    return p;
}
constexpr uint16_t P = RollFactor();
static_assert(P == 12801);

// Reads a full Window of bytes, so the caller makes sure that many are left. The last byte has
// weight 1 and the first the highest, which is what lets Roll take the first one out again.
uint16_t HashAt(const uint8_t* data) {
    uint16_t h = 0;
    for (int64_t k = 0; k < Window; ++k)
        h = static_cast<uint16_t>(h * HashBase + data[k]);
    return h;
}

// Given the hash of the window at p, out = data[p] and in = data[p + Window], this yields what
// HashAt would give at p + 1. The subtraction may go below zero; the cast brings it back modulo
// 65536.
uint16_t Roll(uint16_t h, uint8_t out, uint8_t in) {
    return static_cast<uint16_t>(h * HashBase - out * P + in);
}

// Number of leading bytes that are equal in a and b, at most n.
int64_t EqualPrefix(const uint8_t* a, const uint8_t* b, int64_t n) {
    int64_t i = 0;
    // Whole blocks go to the library's vector compare; the word loop finds the byte.
    constexpr int64_t Block = 4096;
    while (i + Block <= n && std::memcmp(a + i, b + i, Block) == 0)
        i += Block;
    // memcpy reads the words because neither pointer needs to be aligned.
    while (i + 8 <= n) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        // On a little-endian machine the lowest differing bit belongs to the first differing byte.
        // If that is byte 3, the bit number lies in 24 to 31, and dividing by 8 gives 3.
        if (x != y) return i + __builtin_ctzll(x ^ y) / 8;
        i += 8;
    }
    // Fewer than 8 bytes are left here.
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// A single equal byte ends the stretch, so mismatch runs contain no equal pairs.
int64_t UnequalPrefix(const uint8_t* a, const uint8_t* b, int64_t n) {
    int64_t i = 0;
    while (i < n && a[i] != b[i])
        ++i;
    return i;
}

// A side's file no longer holds bytes it held when it was opened.
struct TFileChanged {};

} // namespace

int32_t ClampBytesPerLine(int32_t value) { return std::clamp(value, MinBytesPerLine, MaxBytesPerLine); }
int32_t ClampAlignMode(int32_t value) { return std::clamp(value, 0, MaxAlignMode); }
int32_t ClampInMemoryLimit(int32_t value) { return std::clamp(value, MinInMemoryLimit, MaxInMemoryLimit); }

// ---- TAlignment ---------------------------------------------------------------

void TAlignment::Clear() {
    chunks_.clear();
    chunks_.reserve(16);
    kindTotals_ = {};
    Total = LeftTotal = RightTotal = 0;
    // The cursor describes a run that no longer exists, so the next FindRun has to search afresh.
    cursorChunk_ = -1;
}

// A run is one 64-bit word with the kind in the top two bits and the length below. A run of the
// same kind as the last one is merged into it, even when the chunk is full, so neighbouring runs
// differ in kind and callers may append in pieces. Lengths of zero or less are ignored, which
// spares callers the test for empty remainders.
void TAlignment::Append(TRunKind kind, int64_t length) {
    if (length <= 0) return;
    // The cursor may hold the length of the last run, which is about to grow.
    cursorChunk_ = -1;
    TChunk* chunk = chunks_.empty() ? nullptr : &chunks_.back();
    if (chunk && chunk->RunCount > 0 && KindOf(chunk->Runs[chunk->RunCount - 1]) == kind) {
        uint64_t& run = chunk->Runs[chunk->RunCount - 1];
        run = (uint64_t(kind) << 62) | uint64_t(LengthOf(run) + length);
    } else {
        if (!chunk || chunk->RunCount == RunsPerChunk) {
            // A new chunk records the totals reached so far, so a search can start at it without
            // adding up the runs before it.
            TChunk& added = chunks_.emplace_back();
            added.Position = Total;
            added.LeftOffset = LeftTotal;
            added.RightOffset = RightTotal;
            chunk = &added;
        }
        chunk->Runs[chunk->RunCount++] = (uint64_t(kind) << 62) | uint64_t(length);
    }
    chunk->Length += length;
    Total += length;
    // A run held by one side alone moves the position on but not the other side's offset.
    if (kind != rkRightOnly) LeftTotal += length;
    if (kind != rkLeftOnly) RightTotal += length;
    kindTotals_[kind] += length;
}

int64_t TAlignment::RunCount() const {
    int64_t n = 0;
    for (const TChunk& c : chunks_)
        n += c.RunCount;
    return n;
}

// Finds the chunk by binary search and then walks its runs, adding up the offsets. The alignment
// must not be empty. The result refers to the one shared cursor, so the next call overwrites it:
// copy what is needed later. A position past the end yields the last run.
const TAlignmentCursor& TAlignment::FindRun(int64_t position) {
    TAlignmentCursor& c = cursor_;
    if (cursorChunk_ >= 0 && position >= c.Position && position < c.Position + c.Length) return c;
    // upper_bound finds the first chunk that starts after the position, so the one before it holds
    // the position. The maximum keeps a negative position in the first chunk.
    const auto it = std::upper_bound(chunks_.begin(), chunks_.end(), position,
                                     [](int64_t p, const TChunk& chunk) { return p < chunk.Position; });
    const int32_t k = static_cast<int32_t>(std::max<std::ptrdiff_t>(it - chunks_.begin() - 1, 0));
    // Going forward within a chunk resumes at the run reached last, which makes reading line after
    // line cheap. Going back, or into another chunk, restarts from the chunk's recorded offsets.
    if (k != cursorChunk_ || position < c.Position) {
        const TChunk& chunk = chunks_[static_cast<size_t>(k)];
        cursorChunk_ = k;
        cursorRun_ = 0;
        c.Position = chunk.Position;
        c.LeftOffset = chunk.LeftOffset;
        c.RightOffset = chunk.RightOffset;
    }
    const TChunk& chunk = chunks_[static_cast<size_t>(k)];
    for (;;) {
        const uint64_t run = chunk.Runs[static_cast<size_t>(cursorRun_)];
        c.Kind = KindOf(run);
        c.Length = LengthOf(run);
        // With runs of 100 same and 20 mismatched bytes, position 110 passes the first run, sets
        // both offsets to 100 and stops in the second.
        if (position < c.Position + c.Length || cursorRun_ + 1 >= chunk.RunCount) break;
        c.Position += c.Length;
        if (c.Kind != rkRightOnly) c.LeftOffset += c.Length;
        if (c.Kind != rkLeftOnly) c.RightOffset += c.Length;
        ++cursorRun_;
    }
    return c;
}

// The reverse of FindRun, from a side's offset to a position, without touching the cursor. Example
// for the left side with runs of 5 right only and 10 same: offset 3 skips the first run, which
// moves the position to 5, and ends at 5 + 3 = 8. An offset past the side's end gives the position
// behind the last run.
int64_t TAlignment::PositionOf(int64_t offset, int side) const {
    if (chunks_.empty()) return 0;
    auto sideOffset = [side](const TChunk& chunk) { return side == 1 ? chunk.LeftOffset : chunk.RightOffset; };
    size_t k = 0;
    // Offsets do not decrease from chunk to chunk, so the last chunk starting at or before the
    // offset is the one to search.
    for (size_t n = 1; n < chunks_.size() && sideOffset(chunks_[n]) <= offset; ++n)
        k = n;
    const TChunk& chunk = chunks_[k];
    int64_t remaining = offset - sideOffset(chunk);
    int64_t position = chunk.Position;
    const TRunKind otherOnly = side == 1 ? rkRightOnly : rkLeftOnly;
    for (int32_t r = 0; r < chunk.RunCount; ++r) {
        const int64_t length = LengthOf(chunk.Runs[static_cast<size_t>(r)]);
        // The byte lies in the first run of this side that reaches past it,
        // never in a run that holds only the other side's bytes.
        if (KindOf(chunk.Runs[static_cast<size_t>(r)]) != otherOnly) {
            if (remaining < length) return position + remaining;
            remaining -= length;
        }
        position += length;
    }
    return position;
}

// ---- THexComparison -----------------------------------------------------------

THexComparison::THexComparison() = default;

THexComparison::~THexComparison() {
    Alignment.Clear();
    ReleaseFiles();
}

// An empty name makes SetFile close the side and delete its temporary copy without opening
// anything.
void THexComparison::ReleaseFiles() {
    SetFile("", 1);
    SetFile("", 2);
}

// A name that is already set returns at once, so a file that changed on disk is read again only
// after the side was set to an empty name. The old data is released before its temporary file is
// deleted.
void THexComparison::SetFile(const std::string& name, int side) {
    TFileInfo& info = side == 1 ? left_ : right_;
    if (name == info.FileName) return;
    info.Data.Release();
    info.Size = 0;
    if (!info.TempFileName.empty()) {
        LongDeleteFile(info.TempFileName);
        info.TempFileName.clear();
    }
    info.FileName = name;
    if (name.empty()) return;
    try {
        std::string path = name;
        struct stat st {};
        const bool onDisk = stat(name.c_str(), &st) == 0;
        if (!onDisk && services_) {
            // Only the host can read it (an archive member, a file on an FTP site).
            info.TempFileName = CreateTempFileName("", "ZV2");
            if (info.TempFileName.empty())
                throw EOSError("Cannot create a temporary file for \"" + name + "\"", errno);
            TPluginStream in(*services_, name, ZV_HFO_READ);
            // Opened without O_CREAT, so it relies on CreateTempFileName having created the file.
            const int fd = open(info.TempFileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) throw EOSError("Cannot write \"" + info.TempFileName + "\"", errno);
            std::vector<uint8_t> buffer(StepSize);
            bool written = true;
            int code = 0;
            int32_t n = 0;
            // Read gives the number of bytes, 0 at the end and a negative number on failure. The
            // sign is looked at after the loop.
            while (written && (n = in.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0) {
                // write may take fewer bytes than offered, so the rest is offered again from where
                // it stopped. A call interrupted by a signal is repeated.
                for (int32_t done = 0; done < n;) {
                    const ssize_t w = write(fd, buffer.data() + done, static_cast<size_t>(n - done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        code = w < 0 ? errno : ENOSPC;
                        written = false;
                        break;
                    }
                    done += static_cast<int32_t>(w);
                }
            }
            if (n < 0) {
                // A failed read must not pass for the end of the file.
                close(fd);
                throw EReadError("Cannot read file \"" + name + "\".");
            }
            // close can report a write error that came late. It is called in either case, as it
            // stands first in the condition, but its error counts only if no earlier one was
            // noted.
            if (close(fd) != 0 && written) {
                code = errno;
                written = false;
            }
            if (!written) throw EOSError("Cannot write \"" + info.TempFileName + "\"", code);
            path = info.TempFileName;
        }
        // Without a host to ask and without a file on disk the side keeps its name and stays
        // empty, with size 0 and no error.
        if (onDisk || !info.TempFileName.empty()) {
            // The limit is widened before it is multiplied, as 2048 MiB would already overflow 32
            // bits.
            info.Data.Open(path, int64_t(inMemoryLimit_) * MegaByte);
            info.Size = info.Data.Size();
        }
    } catch (...) {
        // Nothing half-loaded stays behind: the next try opens the file again.
        info.Data.Release();
        info.Size = 0;
        if (!info.TempFileName.empty()) LongDeleteFile(info.TempFileName);
        info.TempFileName.clear();
        info.FileName.clear();
        throw;
    }
}

// The loops test the flag between steps, but a running byte difference does not see it and has to
// be told itself. The lock keeps DiffBytes from destroying that object between the test and the
// call.
void THexComparison::Cancel() {
    cancelled_.store(true);
    std::lock_guard<std::mutex> lock(diffLock_);
    if (runningDiff_) runningDiff_->Cancel();
}

// The flag is cleared here, so a Cancel made before Execute has no effect on the run. A failed
// read and a file that shrank both end as Failed, and then what Alignment holds covers only part
// of the files.
THexComparison::TResult THexComparison::Execute() {
    cancelled_.store(false);
    leftTrimMark_ = rightTrimMark_ = 0;
    bool changed = false;
    auto body = [this, &changed] {
        // Caught inside the body, so this exception does not have to pass through Guarded.
        try {
            Run();
        } catch (const TFileChanged&) {
            changed = true;
        }
    };
    const bool read = Guarded(body) && !changed;
    {
        // DiffBytes drops its object at its end, but a changed file can throw out of the
        // comparison it falls back to, before it gets there.
        std::lock_guard<std::mutex> lock(diffLock_);
        runningDiff_.reset();
    }
    if (!read) return TResult::Failed;
    Progress(left_.Size, right_.Size);
    return cancelled_.load() ? TResult::Cancelled : TResult::Done;
}

void THexComparison::Run() {
    if (alignMode_ == 0)
        CompareSameOffsets(0, 0, left_.Size, right_.Size);
    else
        AnchoredAlign();
}

// Once a mapped side has moved more than TrimDistance past its mark, the pages behind it are
// dropped up to a multiple of that distance. With the mark at 0 and 9 MiB read, the first 8 MiB go
// and the mark moves to 8. A position behind the mark, or -1, trims nothing.
void THexComparison::Progress(int64_t left, int64_t right) {
    if (!left_.Data.InMemory() && left > leftTrimMark_ + TrimDistance) {
        const int64_t to = left - left % TrimDistance;
        left_.Data.Trim(leftTrimMark_, to);
        leftTrimMark_ = to;
    }
    if (!right_.Data.InMemory() && right > rightTrimMark_ + TrimDistance) {
        const int64_t to = right - right % TrimDistance;
        right_.Data.Trim(rightTrimMark_, to);
        rightTrimMark_ = to;
    }
    if (OnProgress) OnProgress(left, right);
}

// A side in memory is handed out directly; otherwise the bytes are copied into that side's step
// buffer, so n must not exceed StepSize. The pointer holds until the next call for the same side.
// Each side has its own buffer because callers use both pointers together.
const uint8_t* THexComparison::StepData(int side, int64_t offset, int64_t n) {
    const TFileData& data = side == 1 ? left_.Data : right_.Data;
    if (data.InMemory()) return data.Data() + offset;
    std::vector<uint8_t>& buffer = side == 1 ? leftStep_ : rightStep_;
    buffer.resize(StepSize);
    // Fewer bytes than the size noted when the file was opened: it has become shorter since.
    if (!data.ReadAt(offset, buffer.data(), n)) throw TFileChanged();
    return buffer.data();
}

int64_t THexComparison::StepEqualPrefix(int64_t leftOffset, int64_t rightOffset, int64_t n) {
    return EqualPrefix(StepData(1, leftOffset, n), StepData(2, rightOffset, n), n);
}

// Pairs bytes at equal distances from the two starts; what the longer side has beyond that becomes
// a run of its own. For 1 2 3 4 against 1 9 3 this appends same 1, mismatch 1, same 1 and left
// only 1. Runs cut at a step's end are joined again by Append.
void THexComparison::CompareSameOffsets(int64_t leftStart, int64_t rightStart, int64_t leftLength,
                                        int64_t rightLength) {
    const int64_t n = std::min(leftLength, rightLength);
    for (int64_t done = 0; done < n;) {
        const int64_t step = std::min(StepSize, n - done);
        const uint8_t* a = StepData(1, leftStart + done, step);
        const uint8_t* b = StepData(2, rightStart + done, step);
        for (int64_t k = 0; k < step;) {
            const int64_t same = EqualPrefix(a + k, b + k, step - k);
            Alignment.Append(rkSame, same);
            k += same;
            const int64_t differ = UnequalPrefix(a + k, b + k, step - k);
            Alignment.Append(rkMismatch, differ);
            k += differ;
        }
        done += step;
        Progress(leftStart + done, rightStart + done);
        // A cancelled run ends here: what follows would not be a prefix of both files.
        if (cancelled_.load()) return;
    }
    // With equal lengths the other branch appends a run of length 0, which Append ignores.
    if (rightLength > leftLength)
        Alignment.Append(rkRightOnly, rightLength - leftLength);
    else
        Alignment.Append(rkLeftOnly, leftLength - rightLength);
    Progress(leftStart + leftLength, rightStart + rightLength);
}

// Bytes before i and j are already in Alignment, and each turn adds an equal run, the differing
// stretch behind it and the anchor that ends it. The tables tell for a hash which side showed it
// first (1 left, 2 right, 0 none) and where. The loop needs more than one window left on both
// sides; AlignBetween deals with the remainder.
void THexComparison::AnchoredAlign() {
    const int64_t ls = left_.Size, rs = right_.Size;
    hashPositions_.assign(HashSize, 0);
    hashOwners_.assign(HashSize, 0);
    int64_t i = 0, j = 0;
    while (!cancelled_.load() && i < ls - Window && j < rs - Window) {
        // Equal run.
        int64_t same = 0;
        for (;;) {
            const int64_t step = std::min({StepSize, ls - i, rs - j});
            const int64_t m = StepEqualPrefix(i, j, step);
            i += m;
            j += m;
            same += m;
            Progress(i, j);
            // A short match means a difference was met, and a step of 0 that one side has ended.
            if (m < step || step == 0 || cancelled_.load()) break;
        }
        Alignment.Append(rkSame, same);
        if (i >= ls - Window || j >= rs - Window) break;
        if (cancelled_.load()) return;

        // Anchor search: both windows roll forward until one meets a window
        // the other side has passed, confirmed byte for byte.
        std::memset(hashOwners_.data(), 0, hashOwners_.size());
        // Clearing the owners is enough to empty the table: a position counts only while its slot
        // has an owner.
        uint16_t h1 = HashAt(L() + i), h2 = HashAt(R() + j);
        hashPositions_[h1] = i;
        hashOwners_[h1] = 1;
        // If both starting windows share a hash, the slot stays with the left side.
        if (h2 != h1) {
            hashPositions_[h2] = j;
            hashOwners_[h2] = 2;
        }
        int64_t p1 = i, p2 = j;
        bool found = false;
        for (;;) {
            // A side stops one window before its end, because rolling on would read the byte
            // behind the file. The other side goes on alone.
            const bool leftMoves = p1 < ls - Window, rightMoves = p2 < rs - Window;
            if (leftMoves) {
                h1 = Roll(h1, L()[p1], L()[p1 + Window]);
                ++p1;
                // The first window to show a hash keeps the slot, so a later repeat does not
                // replace the earlier position.
                if (hashOwners_[h1] == 0) {
                    hashPositions_[h1] = p1;
                    hashOwners_[h1] = 1;
                } else if (hashOwners_[h1] == 2 && std::memcmp(L() + p1, R() + hashPositions_[h1], Window) == 0) {
                    // The right side goes back to where it passed this window, which may be far
                    // behind its present place.
                    p2 = hashPositions_[h1];
                    found = true;
                    break;
                }
            }
            if (rightMoves) {
                h2 = Roll(h2, R()[p2], R()[p2 + Window]);
                ++p2;
                if (hashOwners_[h2] == 0) {
                    hashPositions_[h2] = p2;
                    hashOwners_[h2] = 2;
                } else if (hashOwners_[h2] == 1 && std::memcmp(L() + hashPositions_[h2], R() + p2, Window) == 0) {
                    p1 = hashPositions_[h2];
                    found = true;
                    break;
                }
            }
            if (cancelled_.load()) return;
            // A long search reports too, so that the pages it passed leave memory.
            if ((p1 + p2) % StepSize < 2) Progress(p1, p2);
            if (!leftMoves && !rightMoves) {
                // No anchor was found, so the rest of both files becomes one stretch. Setting i
                // and j a window past the ends then stops the loop, and the closing call gets
                // negative lengths and appends nothing.
                p1 = ls;
                p2 = rs;
                break;
            }
        }
        if (cancelled_.load()) return;
        int64_t a = p1, b = p2;
        // Equal bytes just before the anchor belong to it and not to the differing stretch. With
        // the anchor at 120 on the left and 110 on the right and three equal bytes before it, a
        // becomes 117 and b 107. The bounds keep this from running back into bytes already
        // aligned. Without an anchor it picks up the files' common tail.
        while (i < a && j < b && L()[a - 1] == R()[b - 1]) {
            --a;
            --b;
        }
        const int64_t l = a - i, r = b - j;
        if (l >= 1 && r == 0)
            Alignment.Append(rkLeftOnly, l);
        else if (l == 0 && r > 0)
            Alignment.Append(rkRightOnly, r);
        else if (l > 0 && r > 0)
            AlignBetween(i, j, l, r);
        // A cancel inside the stretch leaves it part done: nothing after it may follow.
        if (cancelled_.load()) return;
        Alignment.Append(rkSame, p1 - a);
        if (found) Alignment.Append(rkSame, Window);
        i = p1 + Window;
        j = p2 + Window;
        Progress(std::min(i, ls), std::min(j, rs));
    }
    if (!cancelled_.load()) AlignBetween(i, j, ls - i, rs - j);
}

// Chooses how to align a stretch between two anchors by its size and the mode: mode 1 pairs bytes
// offset by offset, while the higher modes look for insertions and deletions. AlignRegion takes
// the last offsets inclusively, hence the - 1.
void THexComparison::AlignBetween(int64_t leftStart, int64_t rightStart, int64_t l, int64_t r) {
    if (l <= 0) {
        if (r > 0) Alignment.Append(rkRightOnly, r);
    } else if (r <= 0) {
        Alignment.Append(rkLeftOnly, l);
    } else if (alignMode_ == 1) {
        CompareSameOffsets(leftStart, rightStart, l, r);
    } else if (l < DiffLimit && r < DiffLimit) {
        DiffBytes(leftStart, rightStart, l, r);
    } else {
        AlignRegion(leftStart, leftStart + l - 1, rightStart, rightStart + r - 1, RegionMinMatch);
    }
}

void THexComparison::DiffBytes(int64_t leftStart, int64_t rightStart, int64_t l, int64_t r) {
    {
        // Created under the lock because Cancel reads this pointer from its own thread.
        std::lock_guard<std::mutex> lock(diffLock_);
        runningDiff_ = std::make_unique<ByteDiffUnit::TDiff>();
    }
    wide1_.resize(static_cast<size_t>(l));
    wide2_.resize(static_cast<size_t>(r));
    // The difference works on wider elements than bytes, so both stretches are copied, which
    // DiffLimit keeps below 5000 elements a side.
    std::copy(L() + leftStart, L() + leftStart + l, wide1_.begin());
    std::copy(R() + rightStart, R() + rightStart + r, wide2_.begin());
    ByteDiffUnit::TDiff& diff = *runningDiff_;
    if (diff.Execute(wide1_.data(), wide2_.data(), static_cast<int32_t>(l), static_cast<int32_t>(r))) {
        // c counts the left bytes already appended; the gap up to the next change is equal on both
        // sides. For 10 left bytes with one change of 2 at index 4 this gives same 4, mismatch 2
        // and a closing same 4.
        int64_t c = 0;
        ByteDiffUnit::TDiffChange change;
        for (int32_t k = 0; k < diff.GetChangeCount(); ++k) {
            diff.GetChange(k, change);
            if (c < change.Index1) {
                Alignment.Append(rkSame, change.Index1 - c);
                c = change.Index1;
            }
            // Added bytes exist on the right alone, so c stays where it is.
            if (change.Kind == ByteDiffUnit::dkAdd) {
                Alignment.Append(rkRightOnly, change.Count);
            } else if (change.Kind == ByteDiffUnit::dkModify) {
                Alignment.Append(rkMismatch, change.Count);
                c += change.Count;
            } else {
                Alignment.Append(rkLeftOnly, change.Count);
                c += change.Count;
            }
        }
        Alignment.Append(rkSame, l - c);
    } else if (!cancelled_.load()) {
        // The difference gave up by itself and not through Cancel. The stretch still has to be
        // covered in full, or the offsets of later runs would be wrong.
        CompareSameOffsets(leftStart, rightStart, l, r);
    }
    std::lock_guard<std::mutex> lock(diffLock_);
    runningDiff_.reset();
}

void THexComparison::Emit(TStatus status, int64_t leftStart, int64_t rightStart, int64_t length) {
    // Indexed by TStatus, so the order must follow that enumeration; statuses that are no kind of
    // difference count as same.
    static constexpr TRunKind kinds[] = {rkSame, rkSame, rkSame, rkLeftOnly, rkRightOnly, rkMismatch};
    Alignment.Append(kinds[status], length);
    Progress(status == RightOnly ? -1 : leftStart, status == LeftOnly ? -1 : rightStart);
}

// Aligns the inclusive ranges lf to ll and rf to rl, where a first offset above the last means an
// empty side. It takes matches of at least minLen from left to right and hands the gap before each
// to itself with half that length. The part after a match is handled by the loop, so the depth
// grows with the halvings and not with the number of matches.
void THexComparison::AlignRegion(int64_t lf, int64_t ll, int64_t rf, int64_t rl, int32_t minLen) {
    if (cancelled_.load() || (lf > ll && rf > rl)) return;
    if (lf > ll) return Emit(RightOnly, -1, rf, rl - rf + 1);
    if (rf > rl) return Emit(LeftOnly, lf, -1, ll - lf + 1);
    const int64_t leftLength = ll - lf + 1, rightLength = rl - rf + 1;
    // Nothing shorter is left to look for, so the bytes are paired as mismatches. 3 left bytes
    // against 5 right ones give mismatch 3 and right only 2.
    if (minLen == 0 || (leftLength == 1 && rightLength == 1)) {
        const int64_t n = std::min(leftLength, rightLength);
        Emit(Mismatch, lf, rf, n);
        if (rightLength > n) Emit(RightOnly, -1, rf + n, rightLength - n);
        if (leftLength > n) Emit(LeftOnly, lf + n, -1, leftLength - n);
        return;
    }
    // From 10 the length goes to 5, 2, 1 and 0, or to 0 sooner when the half falls below
    // minMatch_. Reaching 0 ends the recursion.
    const int32_t half = minLen / 2 < minMatch_ ? 0 : minLen / 2;
    int64_t cl = lf, cr = rf;
    for (;;) {
        int64_t ml = 0, mr = 0, m = 0;
        if (!FindMatch(cl, ll, cr, rl, minLen, ml, mr, m)) {
            // No match of this length remains, so the rest is searched once more for shorter ones.
            AlignRegion(cl, ll, cr, rl, half);
            return;
        }
        AlignRegion(cl, ml - 1, cr, mr - 1, half);
        if (cancelled_.load()) return;
        Emit(Match, ml, mr, m);
        cl = ml + m;
        cr = mr + m;
        if (cancelled_.load() || (cl > ll && cr > rl)) return;
    }
}

// Holds left[i] against right[j - k] and left[i - k] against right[j] for growing k, then moves
// both i and j on. Pairs with a small shift are therefore tried before distant ones. The three
// results are set only when it returns true.
bool THexComparison::FindMatch(int64_t cl, int64_t ll, int64_t cr, int64_t rl, int32_t minLen, int64_t& ml,
                               int64_t& mr, int64_t& length) {
    const uint8_t* const left = L();
    const uint8_t* const right = R();
    // Compares without checking bounds: the conditions before each call make sure that minLen
    // bytes are left on both sides.
    auto tryAt = [&](int64_t x, int64_t y) {
        if (std::memcmp(left + x, right + y, static_cast<size_t>(minLen)) != 0) return false;
        // The ends are inclusive, hence the + 1: with x = 10, minLen = 5 and ll = 20, the 6 bytes
        // 15 to 20 are left to extend into.
        const int64_t further = EqualPrefix(left + x + minLen, right + y + minLen,
                                            std::min(ll - (x + minLen) + 1, rl - (y + minLen) + 1));
        ml = x;
        mr = y;
        length = minLen + further;
        return true;
    };
    const int64_t width = std::min<int64_t>(searchWidth_, std::max(ll - cl, rl - cr));
    int64_t i = cl, j = cr, k = 0;
    for (;;) {
        // The bounds come before the byte reads, and comparing one byte first avoids most calls of
        // tryAt.
        if (j - k >= cr && i <= ll - minLen + 1 && j - k <= rl - minLen + 1 && right[j - k] == left[i] &&
            tryAt(i, j - k))
            return true;
        if (k > 0 && i - k >= cl && i - k <= ll - minLen && j <= rl - minLen && left[i - k] == right[j] &&
            tryAt(i - k, j))
            return true;
        ++k;
        // The shift has reached the search width, or both partners would lie before the region.
        if (k > width || (i - k < cl && j - k < cr)) {
            k = 0;
            if (i == ll && j == rl) return false;
            if (i <= ll) ++i;
            if (j <= rl) ++j;
        }
        // Neither side has room for a match any more. A cancel also returns false; AlignRegion
        // then stops at the top of its next call.
        if (cancelled_.load() || !(i + minLen - 1 <= ll || j + minLen - 1 <= rl)) return false;
    }
}

// ---- Display lines ------------------------------------------------------------

bool THexComparison::GetLine(int64_t line, TStuff& stuff) {
    // A line outside the alignment comes back blank, with status Similar and AllMatch set, and
    // still counts as a success. False means that the bytes could not be read.
    const auto width = static_cast<size_t>(bytesPerLine_);
    stuff.LeftBytes.assign(width, 0);
    stuff.RightBytes.assign(width, 0);
    stuff.Statuses.assign(width, Similar);
    stuff.AllMatch = true;
    stuff.LeftOffset = stuff.RightOffset = 0;
    const int64_t start = line * bytesPerLine_;
    if (line < 0 || start >= Alignment.Total) return true;
    const TAlignmentCursor& first = Alignment.FindRun(start);
    const int64_t d = start - first.Position;
    stuff.AllMatch = first.Kind == rkSame;
    // The distance into the run counts only for a side that has bytes in it.
    stuff.LeftOffset = first.LeftOffset + (first.Kind != rkRightOnly ? d : 0);
    stuff.RightOffset = first.RightOffset + (first.Kind != rkLeftOnly ? d : 0);
    auto fill = [&] {
        int64_t l = stuff.LeftOffset, r = stuff.RightOffset;
        TRunKind kind = first.Kind;
        int64_t runEnd = first.Position + first.Length;
        for (size_t col = 0; col < width; ++col) {
            const int64_t p = start + static_cast<int64_t>(col);
            if (p >= runEnd) {
                // The last line may be short: its remaining columns keep the zero byte and the
                // status Similar.
                if (p >= Alignment.Total) break;
                const TAlignmentCursor& next = Alignment.FindRun(p);
                kind = next.Kind;
                runEnd = next.Position + next.Length;
                if (kind != rkSame) stuff.AllMatch = false;
            }
            static constexpr TStatus statuses[] = {Match, LeftOnly, RightOnly, Mismatch};
            stuff.Statuses[col] = statuses[kind];
            // A side without a byte here keeps its zero, and its offset does not advance.
            if (kind != rkRightOnly) stuff.LeftBytes[col] = L()[l++];
            if (kind != rkLeftOnly) stuff.RightBytes[col] = R()[r++];
        }
    };
    return Guarded(fill);
}

// The first run on the line that is not same decides, even if other kinds follow. It steps from
// run to run and not from byte to byte, and a line past the end counts as Match.
TStatus THexComparison::LineStatus(int64_t line) {
    const int64_t start = line * bytesPerLine_;
    const int64_t end = std::min(Alignment.Total, start + bytesPerLine_);
    for (int64_t p = start; p < end;) {
        const TAlignmentCursor& run = Alignment.FindRun(p);
        if (run.Kind == rkLeftOnly) return LeftOnly;
        if (run.Kind == rkRightOnly) return RightOnly;
        if (run.Kind == rkMismatch) return Mismatch;
        p = run.Position + run.Length;
    }
    return Match;
}

bool THexComparison::OffsetToLine(int64_t offset, int side, int64_t& line, int32_t& column) const {
    const int64_t size = side == 1 ? left_.Size : right_.Size;
    if (offset < 0 || offset >= size) return false;
    const int64_t position = Alignment.PositionOf(offset, side);
    line = position / bytesPerLine_;
    column = static_cast<int32_t>(position % bytesPerLine_);
    return true;
}

// Returns how many bytes were copied, fewer than asked near the end of the file, 0 for an offset
// outside it and -1 when reading failed.
int64_t THexComparison::ReadBytes(int side, int64_t offset, uint8_t* buffer, int64_t count) {
    const TFileInfo& info = side == 1 ? left_ : right_;
    if (offset < 0 || offset >= info.Size || count <= 0) return 0;
    const int64_t n = std::min(count, info.Size - offset);
    auto copy = [&] { std::memcpy(buffer, info.Data.Data() + offset, static_cast<size_t>(n)); };
    return Guarded(copy) ? n : -1;
}

int32_t THexComparison::ReadValues(int64_t offset, int side, TValues& values, bool bigEndian) {
    // Zeroed so that bytes beyond the end of the file read as 0. The returned count tells which
    // values are complete: with 3 bytes left, Byte and Word are, Integer is not.
    uint8_t buffer[10] = {};
    const int64_t n = ReadBytes(side, offset, buffer, 10);
    if (n <= 0) return 0;
    values.Byte = buffer[0];
    std::memcpy(&values.Word, buffer, 2);
    std::memcpy(&values.Integer, buffer, 4);
    std::memcpy(&values.Single, buffer, 4);
    std::memcpy(&values.Double, buffer, 8);
    values.Extended = 0;
    // An x87 extended value takes 10 bytes, while its variable may be larger, so it is set to 0
    // before these are copied in.
    std::memcpy(&values.Extended, buffer, 10);
    if (bigEndian) {
        values.Word = __builtin_bswap16(values.Word);
        values.Integer = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(values.Integer)));
    }
    return static_cast<int32_t>(n);
}
