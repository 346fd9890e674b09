/*
 * Tests the alignment of two byte sequences and the comparison built on it, from loading files to
 * reading lines, offsets and values. Most tests write two files into a temporary folder, load them
 * with an align mode, run Execute and compare the flattened runs with expected ones or replay them
 * over the input. Load and Execute are separate steps, so a test can install a progress callback
 * or truncate a file between them. Others cover cancelling, mapped files, unreadable files, host
 * files and clamped settings.
 */
#include "ZVHex.h"

#include "zvExceptions.h"
#include "zvTempFolder.h"
#include "zvTestUnreadable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper: the
// calling test is marked failed but goes on.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

// The generator's sequence is fixed by the C++ standard, so one seed gives the same bytes on each
// run. Tests use that to get equal files (same seed) or unrelated ones (different seeds).
Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// A decoded run; the defaulted comparison lets whole vectors of runs be checked with EXPECT_EQ.
struct TRun {
    TRunKind Kind;
    int64_t Length;
    bool operator==(const TRun&) const = default;
};

// Flattens the chunks into one list, so tests need not know where a chunk ends. RunCount bounds
// the inner loop because it says how many entries of Runs are in use.
std::vector<TRun> Runs(const TAlignment& a) {
    std::vector<TRun> runs;
    for (int32_t c = 0; c < a.ChunkCount(); ++c)
        for (int32_t r = 0; r < a.Chunk(c).RunCount; ++r)
            runs.push_back({TAlignment::KindOf(a.Chunk(c).Runs[size_t(r)]), TAlignment::LengthOf(a.Chunk(c).Runs[size_t(r)])});
    return runs;
}

// Replays the runs over both files: every byte of each side is consumed in
// order, same runs are byte-equal, neighbours differ in kind.
void ExpectConsistent(const TAlignment& a, const Bytes& left, const Bytes& right, bool complete) {
    // l and r are offsets into the two files, total is the position in the alignment. For same 10,
    // right only 5, same 10 they end at 20, 25 and 25.
    int64_t l = 0, r = 0, total = 0;
    std::vector<TRun> runs = Runs(a);
    for (size_t k = 0; k < runs.size(); ++k) {
        const TRun& run = runs[k];
        ASSERT_GT(run.Length, 0);
        // Two neighbours of one kind would mean that a run was not merged, and lists of expected
        // runs could no longer be compared exactly.
        if (k > 0) {
            ASSERT_NE(runs[k - 1].Kind, run.Kind) << "run " << k;
        }
        if (run.Kind == rkSame) {
            // The bounds are asserted before std::equal, which would otherwise read past the end
            // of a vector.
            ASSERT_LE(l + run.Length, int64_t(left.size()));
            ASSERT_LE(r + run.Length, int64_t(right.size()));
            ASSERT_TRUE(std::equal(left.begin() + l, left.begin() + l + run.Length, right.begin() + r)) << "run " << k;
        }
        // A one-sided run advances only the side that has the bytes; same and mismatch runs
        // advance both.
        if (run.Kind != rkRightOnly) l += run.Length;
        if (run.Kind != rkLeftOnly) r += run.Length;
        total += run.Length;
    }
    EXPECT_EQ(total, a.Total);
    EXPECT_EQ(l, a.LeftTotal);
    EXPECT_EQ(r, a.RightTotal);
    // A cancelled comparison may stop early, so without complete the totals only have to stay
    // within the files.
    EXPECT_LE(l, int64_t(left.size()));
    EXPECT_LE(r, int64_t(right.size()));
    if (complete) {
        EXPECT_EQ(l, int64_t(left.size()));
        EXPECT_EQ(r, int64_t(right.size()));
    }
}

// Fixture with one comparison per test. tmp is declared before cmp, so cmp is destroyed first,
// while the folder object still exists.
class HexComparison : public ::testing::Test {
protected:
    TTempFolder tmp{"zvhex"};
    THexComparison cmp;

    // Puts both sides in place without comparing them. It can be called repeatedly in one test:
    // the files are rewritten under the same names, and the old files and alignment are dropped
    // before the new ones are set.
    void Load(const Bytes& left, const Bytes& right, int mode) {
        WriteBytes(tmp / "l.bin", left);
        WriteBytes(tmp / "r.bin", right);
        cmp.ReleaseFiles();
        cmp.Clear();
        cmp.SetAlignMode(mode);
        cmp.SetLeftFile(tmp / "l.bin");
        cmp.SetRightFile(tmp / "r.bin");
    }
    // Runs a complete comparison and replays it over the inputs, so a caller that ignores the
    // returned runs still gets the consistency checks.
    std::vector<TRun> Align(const Bytes& left, const Bytes& right, int mode) {
        Load(left, right, mode);
        EXPECT_EQ(cmp.Execute(), THexComparison::TResult::Done);
        ExpectConsistent(cmp.Alignment, left, right, true);
        return Runs(cmp.Alignment);
    }
};

TEST_F(HexComparison, SmallCasesGiveTheExpectedRuns) {
    const Bytes data = RandomBytes(4000, 1);
    Bytes ten(10, 'a'), twelve(12, 'a');
    Bytes edited = data;
    // Flipping all bits guarantees a different byte, whatever the random value was.
    edited[1000] ^= 0xFF;
    struct TCase {
        const char* Name;
        Bytes Left, Right;
        std::vector<int> Modes;
        std::vector<TRun> Expected;
    } cases[] = {
        {"identical", data, data, {0, 1, 2}, {{rkSame, 4000}}},
        {"left empty", {}, data, {0, 1, 2}, {{rkRightOnly, 4000}}},
        {"right empty", data, {}, {0, 1, 2}, {{rkLeftOnly, 4000}}},
        {"both empty", {}, {}, {0, 1, 2}, {}},
        {"right longer at equal offsets", ten, twelve, {0, 1, 2}, {{rkSame, 10}, {rkRightOnly, 2}}},
        {"one byte changed", data, edited, {0, 1, 2}, {{rkSame, 1000}, {rkMismatch, 1}, {rkSame, 2999}}},
    };
    for (const TCase& c : cases)
        for (int mode : c.Modes) {
            SCOPED_TRACE(std::string(c.Name) + " mode " + std::to_string(mode));
            EXPECT_EQ(Align(c.Left, c.Right, mode), c.Expected);
            // This also holds for two empty files: one empty side is enough.
            EXPECT_EQ(cmp.OneSideEmpty(), c.Left.empty() || c.Right.empty());
        }
}

// The exact run borders depend on the fixed seeds. If the first inserted byte happened to equal
// base[500000], an alignment shifted by one byte would be just as valid.
TEST_F(HexComparison, InsertedBytesAreOneRightOnlyRun) {
    const Bytes base = RandomBytes(1 << 20, 2);
    const Bytes inserted = RandomBytes(100, 3);
    Bytes right = base;
    right.insert(right.begin() + 500000, inserted.begin(), inserted.end());
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Align(base, right, mode),
                  (std::vector<TRun>{{rkSame, 500000}, {rkRightOnly, 100}, {rkSame, (1 << 20) - 500000}}));
        EXPECT_EQ(cmp.KindTotal(rkRightOnly), 100);
        EXPECT_EQ(cmp.KindTotal(rkSame), 1 << 20);
    }
    // Without alignment everything after the insertion is shifted.
    Align(base, right, 0);
    // Mode 0 compares equal offsets. The 548576 bytes after the insertion then face unrelated
    // random bytes, of which about one in 256 matches by chance, leaving roughly 546000
    // mismatches.
    EXPECT_GT(cmp.KindTotal(rkMismatch), 500000);
}

// No exact runs are expected here, because repeated bytes allow several valid alignments. The test
// checks only what must hold for each of them: the replay and the byte totals per side.
TEST_F(HexComparison, SeededRandomEditsReplayToBothFiles) {
    for (uint32_t seed = 10; seed < 18; ++seed) {
        std::mt19937 rng(seed);
        // Small alphabets make repeats, so anchors and matches can mislead.
        const int alphabet = seed % 2 ? 4 : 256;
        Bytes left(12000 + rng() % 12000);
        for (auto& b : left)
            b = static_cast<uint8_t>(rng() % alphabet);
        Bytes right = left;
        for (int e = 0; e < 20; ++e) {
            // The extra one lets at equal the size, so an edit can also append at the end; an
            // erase there removes nothing.
            const size_t at = rng() % (right.size() + 1);
            // The first edit can be up to 6000 bytes long, the other nineteen up to 80, which
            // mixes one large shift with many small ones.
            const size_t n = 1 + rng() % (e == 0 ? 6000 : 80);
            switch (rng() % 3) {
            case 0: right.insert(right.begin() + at, n, static_cast<uint8_t>(rng() % alphabet)); break;
            case 1: right.erase(right.begin() + at, right.begin() + std::min(right.size(), at + n)); break;
            default:
                for (size_t k = at; k < std::min(right.size(), at + n); ++k)
                    right[k] = static_cast<uint8_t>(rng() % alphabet);
            }
        }
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(mode));
            Align(left, right, mode);
            // Each left byte lies in a same, mismatch or left-only run, so these three add up to
            // the left file; the right side below works likewise.
            EXPECT_EQ(cmp.KindTotal(rkSame) + cmp.KindTotal(rkMismatch) + cmp.KindTotal(rkLeftOnly),
                      int64_t(left.size()));
            EXPECT_EQ(cmp.KindTotal(rkSame) + cmp.KindTotal(rkMismatch) + cmp.KindTotal(rkRightOnly),
                      int64_t(right.size()));
        }
    }
}

TEST_F(HexComparison, CancelFromAnotherThreadLeavesAPrefix) {
    // Many small edits, so that the alignment passes many anchors.
    const Bytes left = RandomBytes(2 << 20, 4);
    Bytes right = left;
    std::mt19937 rng(5);
    for (size_t at = 1000; at + 200 < right.size(); at += 5000)
        right.insert(right.begin() + at, 1 + rng() % 100, static_cast<uint8_t>(rng()));
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        Load(left, right, mode);
        // Both threads use these two values, so they are atomic.
        std::atomic<int> calls{0};
        std::atomic<bool> cancelled{false};
        // The worker waits at its 20th report until the other thread has cancelled.
        cmp.OnProgress = [&](int64_t, int64_t) {
            if (++calls == 20)
                while (!cancelled.load())
                    std::this_thread::yield();
        };
        // Cancel() comes before the flag is set, so the worker cannot leave its wait before the
        // request has been made. The input must be large enough for 20 reports, since this thread
        // waits for that count.
        std::thread canceller([&] {
            while (calls.load() < 20)
                std::this_thread::yield();
            cmp.Cancel();
            cancelled = true;
        });
        EXPECT_EQ(cmp.Execute(), THexComparison::TResult::Cancelled);
        canceller.join();
        // The worker may finish a step it has begun, but fewer than 20 further reports may follow
        // the cancel.
        EXPECT_LT(calls.load(), 40);
        ExpectConsistent(cmp.Alignment, left, right, false);
        // Stopping short of the left file's end shows that the comparison was really cut off and
        // did not just report it at the end.
        EXPECT_LT(cmp.Alignment.LeftTotal, int64_t(left.size()));
    }
}

// The limit counts MiB and is exclusive: a file of exactly 1 MiB is mapped, one byte less is
// copied into memory.
TEST_F(HexComparison, TheInMemoryLimitDecidesBetweenCopyAndMapping) {
    cmp.SetInMemoryLimit(1);
    WriteBytes(tmp / "exact", Bytes(1 << 20, 7));
    WriteBytes(tmp / "less", Bytes((1 << 20) - 1, 7));
    cmp.SetLeftFile(tmp / "exact");
    cmp.SetRightFile(tmp / "less");
    EXPECT_FALSE(cmp.Left().Data.InMemory());
    EXPECT_TRUE(cmp.Right().Data.InMemory());
    EXPECT_EQ(cmp.Left().Size, 1 << 20);
}

// Reads the process's resident size from the Linux status file. std::stol skips the blanks after
// the label and stops at the unit; -1 means that the line was not found.
long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(HexComparison, MappedFilesKeepResidentMemoryFlat) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker's shadow pages count as resident memory";
#endif
    // 32 MiB a side, far above the limit of 1 MiB: read once, front to back.
    const int64_t size = 32 << 20;
    // Equal seeds make big1 and big2 identical, while other shares no content by design. Each file
    // is one random 1 MiB block written 32 times.
    for (const auto& [name, seed] : {std::pair{"big1", 9u}, std::pair{"big2", 9u}, std::pair{"other", 10u}}) {
        const int fd = open((tmp / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        Bytes block = RandomBytes(1 << 20, seed);
        for (int64_t k = 0; k < size; k += block.size())
            ASSERT_EQ(write(fd, block.data(), block.size()), ssize_t(block.size()));
        close(fd);
    }
    // Equal files are read in steps; unrelated ones make the anchor search
    // walk both mappings to their ends.
    struct {
        const char* Right;
        int Mode;
    } cases[] = {{"big2", 0}, {"big2", 1}, {"other", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Right) + " mode " + std::to_string(c.Mode));
        cmp.ReleaseFiles();
        cmp.Clear();
        cmp.SetInMemoryLimit(1);
        cmp.SetAlignMode(c.Mode);
        cmp.SetLeftFile(tmp / "big1");
        cmp.SetRightFile(tmp / c.Right);
        ASSERT_FALSE(cmp.Left().Data.InMemory());
        // Measured after both files are set, so that only growth during Execute counts.
        const long before = ResidentKiB();
        long peak = before;
        int calls = 0;
        cmp.OnProgress = [&](int64_t, int64_t) {
            // Reading the status file at each report would be slow, so the peak is sampled at one
            // report in 32.
            if (++calls % 32 == 0) peak = std::max(peak, ResidentKiB());
        };
        EXPECT_EQ(cmp.Execute(), THexComparison::TResult::Done);
        EXPECT_EQ(cmp.Alignment.LeftTotal, size);
        // 24 MiB is well below the 64 MiB read, so the check fails if the pages already read stay
        // resident.
        EXPECT_LT(peak - before, 24 * 1024) << "KiB grown while reading 64 MiB";
    }
}

TEST_F(HexComparison, AFileThatCannotBeReadStopsTheLoad) {
    WriteBytes(tmp / "locked", Bytes(100, 1));
    std::filesystem::create_directory(tmp / "folder");
    {
        TUnreadableFolder unreadable(tmp.Path(), tmp / "locked");
        // Written as try and catch because the message is checked too: it has to name the file.
        try {
            cmp.SetLeftFile(tmp / "locked");
            ADD_FAILURE() << "no error";
        } catch (const EZVException& e) {
            EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
        }
    }
    // A failed load leaves the side empty instead of half set, with neither name nor size.
    EXPECT_EQ(cmp.Left().FileName, "");
    EXPECT_EQ(cmp.Left().Size, 0);
    EXPECT_THROW(cmp.SetRightFile(tmp / "folder"), EZVException);
    // Once readable it loads on the next try.
    cmp.SetLeftFile(tmp / "locked");
    EXPECT_EQ(cmp.Left().Size, 100);
}

TEST_F(HexComparison, AMappedFileTruncatedUnderneathEndsCleanly) {
    const Bytes left = RandomBytes(4 << 20, 11);
    Bytes nearlySame = left, unrelated = RandomBytes(4 << 20, 12);
    // The only difference lies at 3 MiB, beyond the later cut at 1 MiB, so the comparison must hit
    // the missing part before it can reach it.
    nearlySame[3 << 20] ^= 1;
    // A short common start gives the unrelated pair an equal run before the two files part.
    std::copy(left.begin(), left.begin() + 100, unrelated.begin());
    // Equal stretches are read in steps; the anchor search reads the mapping itself.
    struct {
        const Bytes& Right;
        int Mode;
    } cases[] = {{nearlySame, 0}, {nearlySame, 1}, {unrelated, 1}, {unrelated, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        cmp.SetInMemoryLimit(1);
        Load(left, c.Right, c.Mode);
        ASSERT_FALSE(cmp.Right().Data.InMemory());
        // Cutting the file after Load leaves a mapping of 4 MiB over 1 MiB of data. On Linux,
        // touching a mapped page wholly past the end raises SIGBUS, which would end the process if
        // it were not handled.
        ASSERT_EQ(truncate((tmp / "r.bin").c_str(), 1 << 20), 0);
        EXPECT_EQ(cmp.Execute(), THexComparison::TResult::Failed);
        EXPECT_LE(cmp.Alignment.RightTotal, 1 << 20);
    }
    // The window's reads fail the same way instead of ending the process.
    cmp.Alignment.Clear();
    // The run is appended by hand so that lines past the cut exist; the failed Execute left an
    // alignment that stops at or before 1 MiB.
    cmp.Alignment.Append(rkSame, 4 << 20);
    TStuff stuff;
    EXPECT_FALSE(cmp.GetLine((3 << 20) / 16, stuff));
    EXPECT_TRUE(cmp.GetLine(0, stuff));
    TValues values;
    // The result is the number of bytes read: none past the cut on the right side, and the full 10
    // near the start.
    EXPECT_EQ(cmp.ReadValues(3 << 20, 2, values, false), 0);
    EXPECT_EQ(cmp.ReadValues(10, 2, values, false), 10);
}

// Files only the host can read: names that are not on the disk.
struct TFakeHost {
    // The callbacks are lambdas without captures, as plain function pointers require, so what they
    // share has to be static. It outlives a test, which is why a test sets both values before
    // using them.
    static inline std::map<std::string, std::string> files;
    static inline bool failReads = false;
    struct THandle {
        std::string data;
        size_t at = 0;
    };
    static TFileServicesRec Services() {
        // The braces zero the record, so callbacks not assigned below stay null.
        TFileServicesRec s{};
        s.Version = 0x20004;
        s.Size = sizeof s;
        s.OpenFile = [](const char* name, uint16_t) noexcept -> void* {
            auto it = files.find(name);
            // Each opening gets its own copy of the data and its own read position. The handle is
            // owned by the caller until CloseFile deletes it; null reports an unknown name.
            return it == files.end() ? nullptr : new THandle{it->second};
        };
        s.GetSize = [](void* h) noexcept { return int32_t(static_cast<THandle*>(h)->data.size()); };
        s.Read = [](void* h, void* buffer, int32_t count) noexcept -> int32_t {
            if (failReads) return -1;
            auto* f = static_cast<THandle*>(h);
            // Hands out at most what is left, so a read at the end returns 0, while -1 is kept for
            // failure.
            const size_t n = std::min(size_t(count), f->data.size() - f->at);
            std::memcpy(buffer, f->data.data() + f->at, n);
            f->at += n;
            return int32_t(n);
        };
        s.CloseFile = [](void* h) noexcept { delete static_cast<THandle*>(h); };
        return s;
    }
};

TEST_F(HexComparison, HostFilesAreCopiedIntoPrivateTemporaryFiles) {
    TFakeHost::files = {{"site:/a.bin", std::string(70000, 'a')}};
    TFakeHost::failReads = false;
    const TFileServicesRec services = TFakeHost::Services();
    cmp.SetFileServices(&services);
    cmp.SetLeftFile("site:/a.bin");
    EXPECT_EQ(cmp.Left().Size, 70000);
    const std::string copy = cmp.Left().TempFileName;
    ASSERT_FALSE(copy.empty());
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    // Mode 0600 lets only the owner read the copy, whatever access the host file had.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    cmp.SetLeftFile("");
    EXPECT_NE(stat(copy.c_str(), &st), 0) << "the copy is deleted with its side";
    // A host file that cannot be opened or read stops the load.
    EXPECT_THROW(cmp.SetLeftFile("site:/missing.bin"), EZVException);
    // Opening still succeeds now and only reading fails, so this reaches the later error path; it
    // must leave no size and no temporary name behind.
    TFakeHost::failReads = true;
    EXPECT_THROW(cmp.SetRightFile("site:/a.bin"), EZVException);
    EXPECT_EQ(cmp.Right().Size, 0);
    EXPECT_TRUE(cmp.Right().TempFileName.empty());
}

TEST(HexSettings, StoredValuesOutsideTheirRangesAreClamped) {
    // The function pointer lets one table cover all three clamps, with values below, inside and
    // above each range.
    struct {
        int32_t (*Clamp)(int32_t);
        int32_t In, Out;
    } cases[] = {
        {ClampBytesPerLine, 0, 1},    {ClampBytesPerLine, -5, 1},    {ClampBytesPerLine, 300, 256},
        {ClampBytesPerLine, 16, 16},  {ClampAlignMode, 7, 2},        {ClampAlignMode, -1, 0},
        {ClampAlignMode, 1, 1},       {ClampInMemoryLimit, 0, 1},    {ClampInMemoryLimit, 33, 32},
        {ClampInMemoryLimit, 8, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Clamp(c.In), c.Out) << c.In;
    // A stored mode of 7 still aligns, so a different pair never reads as the same.
    THexComparison cmp;
    cmp.SetAlignMode(7);
    // The line width is used as a divisor when positions are turned into lines, so 0 must never be
    // stored.
    cmp.SetBytesPerLine(0);
    EXPECT_EQ(cmp.AlignMode(), 2);
    EXPECT_EQ(cmp.BytesPerLine(), 1);
}

TEST_F(HexComparison, LinesOffsetsAndValues) {
    // Left: 20 bytes; right: the same with 5 bytes inserted after byte 10.
    Bytes left(20);
    for (int k = 0; k < 20; ++k)
        left[size_t(k)] = static_cast<uint8_t>(0x30 + k);
    Bytes right = left;
    // The values 1 to 5 do not occur on the left, which holds 0x30 to 0x43, so there is only one
    // sensible place for the insertion.
    right.insert(right.begin() + 10, {1, 2, 3, 4, 5});
    Load(left, right, 2);
    cmp.SetBytesPerLine(8);
    ASSERT_EQ(cmp.Execute(), THexComparison::TResult::Done);
    ASSERT_EQ(Runs(cmp.Alignment), (std::vector<TRun>{{rkSame, 10}, {rkRightOnly, 5}, {rkSame, 10}}));
    // 10 + 5 + 10 positions at 8 per line fill three lines and leave one position for the fourth.
    EXPECT_EQ(cmp.LineCount(), 4);
    TStuff s;
    ASSERT_TRUE(cmp.GetLine(1, s));
    EXPECT_FALSE(s.AllMatch);
    EXPECT_EQ(s.LeftOffset, 8);
    EXPECT_EQ(s.RightOffset, 8);
    EXPECT_EQ(s.Statuses, (std::vector<TStatus>{Match, Match, RightOnly, RightOnly, RightOnly, RightOnly, RightOnly,
                                                Match}));
    EXPECT_EQ(s.LeftBytes[7], 0x3A);
    EXPECT_EQ(s.RightBytes[2], 1);
    // The last line runs out after one position.
    ASSERT_TRUE(cmp.GetLine(3, s));
    EXPECT_EQ(s.Statuses[0], Match);
    // Columns after the end of the data get the status Similar and a zero byte.
    EXPECT_EQ(s.Statuses[1], Similar);
    EXPECT_EQ(s.LeftBytes[1], 0);
    EXPECT_EQ(cmp.LineStatus(0), Match);
    EXPECT_EQ(cmp.LineStatus(1), RightOnly);
    EXPECT_EQ(cmp.LineStatus(2), Match);
    // Offsets map to the column of that very byte, also right after a run
    // of the other side's bytes.
    struct {
        int64_t Offset;
        int Side;
        bool Ok;
        int64_t Line;
        int32_t Column;
    } offsets[] = {{0, 1, true, 0, 0}, {10, 1, true, 1, 7}, {9, 1, true, 1, 1}, {10, 2, true, 1, 2},
                   {19, 1, true, 3, 0}, {20, 1, false, 0, 0}, {-1, 1, false, 0, 0}, {24, 2, true, 3, 0}};
    for (const auto& o : offsets) {
        int64_t line = 0;
        int32_t column = 0;
        EXPECT_EQ(cmp.OffsetToLine(o.Offset, o.Side, line, column), o.Ok) << o.Offset;
        if (o.Ok) {
            EXPECT_EQ(std::make_pair(line, column), std::make_pair(o.Line, o.Column)) << o.Offset;
        }
    }
    TValues v;
    // Only one byte is left at offset 19, so only Byte is checked. At offset 0 the last argument
    // switches from little-endian, 0x3130, to big-endian, 0x3031.
    EXPECT_EQ(cmp.ReadValues(19, 1, v, false), 1);
    EXPECT_EQ(v.Byte, 0x43);
    EXPECT_EQ(cmp.ReadValues(0, 1, v, false), 10);
    EXPECT_EQ(v.Word, 0x3130);
    EXPECT_EQ(cmp.ReadValues(0, 1, v, true), 10);
    EXPECT_EQ(v.Word, 0x3031);
    EXPECT_EQ(v.Integer, 0x30313233);
}

TEST(HexAlignment, RunsPastAChunkAndLongLengthsStayConsistent) {
    TAlignment a;
    for (int k = 0; k < 3000; ++k)
        a.Append(k % 2 ? rkMismatch : rkSame, 3);
    a.Append(rkMismatch, int64_t(3) << 31); // longer than any 32-bit run
    EXPECT_EQ(a.ChunkCount(), 3);
    // The last short run, k = 2999, is a mismatch too, so the long append extends it and the count
    // stays at 3000.
    EXPECT_EQ(a.RunCount(), 3000);
    EXPECT_EQ(a.Total, 9000 + (int64_t(3) << 31));
    EXPECT_EQ(a.FindRun(int64_t(1) << 32).Kind, rkMismatch);
    // The positions jump back and forth so that the lookup cannot rely on moving forward. Run 1023
    // ends at 3071 and run 1024 starts at 3072, which tests both sides of that border.
    for (int64_t p : {int64_t(8999), int64_t(0), int64_t(3071), int64_t(3072), int64_t(4500)}) {
        const TAlignmentCursor& c = a.FindRun(p);
        EXPECT_LE(c.Position, p);
        EXPECT_LT(p, c.Position + c.Length);
        EXPECT_EQ(c.Kind, (p / 3) % 2 ? rkMismatch : rkSame) << p;
        // There are no one-sided runs, so file offsets and positions coincide.
        EXPECT_EQ(c.LeftOffset, c.Position);
    }
    EXPECT_EQ(a.PositionOf(int64_t(1) << 32, 2), int64_t(1) << 32);
}

} // namespace
