// The operation framework run headless on a loaded comparison of two real
// folder trees: a small touch operation (newer modified time per file) is
// gathered from the selection, counted, run on its own thread and waited
// for, and the tree is read back afterwards.
#include "op_fixture.h"

#include <tuple>

namespace {

using namespace optest;

// Touches every file below an item side one hour later; a file named
// "fail..." fails, "skip..." is declined; cancelAt asks for a cancel while
// that item runs.
class TTouchOp : public TOpList {
public:
    explicit TTouchOp(TCurrentSession* session) : TOpList(session) { SideMode = 1; }
    ~TTouchOp() override { WaitFor(); }

    void Perform(TOpItem* item) override {
        const int32_t index = performed++;
        if (index == cancelAt) Cancel();
        for (int32_t side = 1; side <= 2; ++side)
            if ((item->Sides & side) && item->Entry(side)) TouchEntry(item->Entry(side));
        item->Status = isDone;
    }
    uint8_t SidesTouchedAfter(TOpItem* item) override { return item->Sides; }

    int32_t performed = 0;
    int32_t cancelAt = -1;

private:
    void TouchEntry(TEntry* entry) {
        if (entry->IsContainer()) {
            TEntryList children = entry->AsContainer()->ReferencedChildren();
            try {
                for (TEntry* child : children)
                    TouchEntry(child);
            } catch (...) {
                ReleaseEntries(children);
                throw;
            }
            ReleaseEntries(children);
            return;
        }
        if (entry->Name.find("fail") != std::string::npos)
            throw EContainerError("Error touching " + entry->Name);
        if (entry->Name.rfind("skip", 0) == 0) throw EZVSkipError("declined");
        if (entry->Name.rfind("nomem", 0) == 0) throw std::bad_alloc();
        FILETIME t = entry->GetModifiedTime();
        uint64_t v = (uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) + 36000000000ULL;
        t.dwLowDateTime = static_cast<uint32_t>(v);
        t.dwHighDateTime = static_cast<uint32_t>(v >> 32);
        entry->SetModifiedTime(t);
        OperationProgress.BytesDone += FileProgressWeight(entry->GetSize());
    }
};

class OpFrameTest : public TOpFixture {
protected:
    void BuildTrees() override {
        // Left: a 20,000-byte file, a folder of three, a folder with a subfolder.
        WriteFile(left() / "big.txt", 20000);
        WriteFile(right() / "big.txt", 20000);
        WriteFile(left() / "d" / "x.txt", 10);
        WriteFile(left() / "d" / "y.txt", 20);
        WriteFile(left() / "d" / "fail.txt", 30);
        WriteFile(right() / "d" / "x.txt", 10);
        WriteFile(left() / "e" / "p.txt", 1);
        WriteFile(left() / "e" / "q.txt", 2);
        WriteFile(left() / "e" / "sub" / "r.txt", 3);
        WriteFile(left() / "skip.txt", 5);
        WriteFile(left() / "nomem.txt", 5);
        WriteFile(left() / "zfail.txt", 5);
        WriteFile(right() / "zfail.txt", 5);
    }
};

TEST_F(OpFrameTest, SelectionNormalisesToFoldersOrTheirChosenChildren) {
    struct TCase {
        const char* what;
        std::vector<std::string> selected;
        std::vector<std::string> items; // not skipped
        int32_t files, folders;
        int64_t bytes;
    };
    const std::vector<TCase> cases = {
        {"folder with all children", {"d", "d/fail.txt", "d/x.txt", "d/y.txt"}, {"d:1:0"}, 3, 1, 60},
        {"folder alone stands for all", {"e"}, {"e:1:0"}, 3, 2, 6},
        {"folder with some children", {"e", "e/p.txt"}, {"p.txt:1:0"}, 1, 0, 1},
        {"only a grandchild", {"e", "e/sub/r.txt"}, {"r.txt:1:0"}, 1, 0, 3},
        {"plain files", {"big.txt", "skip.txt"}, {"big.txt:1:0", "skip.txt:1:0"}, 2, 0, 20005},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        session->DisplayList->ClearSelection();
        Select(c.selected, SideLeft);
        TTouchOp op(session);
        op.Prepare();
        std::vector<std::string> kept;
        for (const std::string& s : ItemsOf(op))
            if (s.back() != '2') kept.push_back(s);
        EXPECT_EQ(kept, c.items);
        EXPECT_EQ(op.LeftFileCount, c.files);
        EXPECT_EQ(op.LeftFolderCount, c.folders);
        EXPECT_EQ(op.LeftByteCount, c.bytes);
        EXPECT_EQ(op.RightFileCount + op.RightFolderCount, 0);
    }
}

TEST_F(OpFrameTest, RunListsProblemsWeighsBytesAndRefreshesTheTree) {
    Select({"big.txt", "d", "d/fail.txt", "d/x.txt", "d/y.txt", "skip.txt", "zfail.txt"}, SideLeft);
    std::vector<std::pair<int32_t, int32_t>> progress;
    TTouchOp op(session);
    op.OnProgress = [&](TOpList*, int32_t index, int32_t item, int32_t) {
        progress.push_back({index, item});
    };
    op.RunAndWait();
    ASSERT_TRUE(op.Finished());

    // The folder stands for its children, which are skipped; the run goes on past failures.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"d:1:255", "fail.txt:1:2", "x.txt:1:2", "y.txt:1:2",
                                                     "big.txt:1:1", "skip.txt:1:2", "zfail.txt:1:255"}));
    // 20,000 bytes, a folder of three small files, two small files.
    EXPECT_EQ(op.TotalWeight.load(), 20000 + 3 * 16384 + 2 * 16384);
    EXPECT_EQ(op.GetProblems(),
              (std::vector<std::string>{"Error touching fail.txt.", "Error touching zfail.txt."}));
    EXPECT_TRUE(op.HadErrors.load());
    EXPECT_FALSE(op.Cancelled.load());
    EXPECT_EQ(progress.size(), 8u); // twice per item performed
    EXPECT_EQ(progress.front(), std::make_pair(0, 0));
    EXPECT_EQ(progress.back(), std::make_pair(6, 100));
    EXPECT_EQ(op.TouchedCount(), 0); // released after the run
    // The files before the failing one were touched; the tree follows the disk.
    EXPECT_EQ(MTime(left() / "big.txt"), BaseTime + 3600);
    EXPECT_EQ(MTime(left() / "skip.txt"), BaseTime);
    if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
    WaitIdle();
    TEntryCompare* big = session->DisplayList->GetNode(RowOf("big.txt"));
    EXPECT_EQ(big->State.load(), csLeftNewer);
    // Stopped at the failing file, which sorts first in its folder.
    EXPECT_EQ(MTime(left() / "d" / "x.txt"), BaseTime);
    EXPECT_FALSE(OperationCancelled.load());
}

// A listener that wants only the problems gets the end step of each failed item.
TEST_F(OpFrameTest, ProgressForProblemsOnlyGivesTheEndOfEachFailedItem) {
    Select({"big.txt", "d", "d/fail.txt", "d/x.txt", "d/y.txt", "skip.txt", "zfail.txt"}, SideLeft);
    std::vector<std::tuple<int32_t, int32_t, std::string>> progress;
    TTouchOp op(session);
    op.ProgressForProblemsOnly = true;
    op.OnProgress = [&](TOpList* sender, int32_t index, int32_t item, int32_t) {
        progress.emplace_back(index, item, sender->GetItemProblem());
    };
    op.RunAndWait();
    ASSERT_TRUE(op.Finished());
    EXPECT_EQ(progress, (std::vector<std::tuple<int32_t, int32_t, std::string>>{
                            {0, 100, "Error touching fail.txt."}, {6, 100, "Error touching zfail.txt."}}));
}

TEST_F(OpFrameTest, OutOfMemoryFailsTheItemWithOnePlainLine) {
    Select({"nomem.txt", "big.txt"}, SideLeft);
    TTouchOp op(session);
    op.RunAndWait();
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"big.txt:1:1", "nomem.txt:1:255"}));
    EXPECT_EQ(op.GetProblems(), (std::vector<std::string>{"Out of memory."}));
    EXPECT_TRUE(op.HadErrors.load());
}

TEST_F(OpFrameTest, CancelEndsTheRunAfterTheItemInProgress) {
    Select({"big.txt", "skip.txt", "zfail.txt"}, SideLeft);
    TTouchOp op(session);
    op.cancelAt = 0;
    op.RunAndWait();
    EXPECT_EQ(op.performed, 1);
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"big.txt:1:4", "skip.txt:1:0", "zfail.txt:1:0"}));
    EXPECT_EQ(MTime(left() / "zfail.txt"), BaseTime);
    EXPECT_TRUE(op.Cancelled.load());
    EXPECT_FALSE(OperationCancelled.load()); // cleared for the next operation
}

TEST_F(OpFrameTest, AnOperationFreedUnstartedPerformsNothingAndUnregisters) {
    Select({"big.txt"}, SideLeft);
    {
        TTouchOp op(session);
        EXPECT_EQ(RunningOperation.load(), &op);
        op.Prepare();
        EXPECT_EQ(op.ItemCount(), 1);
        // Without windows an interactive run shows nothing and runs nothing.
        op.RunInteractive();
        EXPECT_EQ(op.performed, 0);
        EXPECT_FALSE(op.Started());
    }
    EXPECT_EQ(RunningOperation.load(), nullptr);
    EXPECT_EQ(MTime(left() / "big.txt"), BaseTime);
}

TEST_F(OpFrameTest, ProblemsReportedByContainersReachTheLogAndTheList) {
    Select({"big.txt"}, SideLeft);
    std::vector<std::string> logged;
    TTouchOp op(session);
    op.OnLog = [&](TOpList*, const std::string& text, uint8_t level) {
        logged.push_back(std::to_string(level) + " " + text);
    };
    ReportOperationProblem("Unable to keep the time of x");
    EXPECT_EQ(logged, (std::vector<std::string>{"3 Unable to keep the time of x"}));
    EXPECT_EQ(op.GetProblems(), (std::vector<std::string>{"Unable to keep the time of x"}));
    EXPECT_TRUE(op.HadErrors.load());
}

TEST_F(OpFrameTest, RecountFollowsUncheckedSides) {
    Select({"big.txt", "d", "d/fail.txt", "d/x.txt", "d/y.txt"}, SideBoth);
    TTouchOp op(session);
    op.Prepare();
    EXPECT_EQ(op.LeftFileCount, 4);
    EXPECT_EQ(op.RightFileCount, 2);
    op.SkipUncheckedSides(false, true);
    op.Recount();
    EXPECT_EQ(op.LeftFileCount + op.LeftFolderCount, 0);
    EXPECT_EQ(op.RightFileCount, 2);
    EXPECT_EQ(op.RightFolderCount, 1);
    EXPECT_EQ(op.RightByteCount, 20010);
}

TEST(OpFrameMath, ProgressPercentAndFileWeight) {
    EXPECT_EQ(ProgressPercent(5, 0), 0);
    EXPECT_EQ(ProgressPercent(1, 3), 33);
    EXPECT_EQ(ProgressPercent(int64_t{1} << 60, int64_t{1} << 61), 50);
    EXPECT_EQ(FileProgressWeight(0), 16384);
    EXPECT_EQ(FileProgressWeight(-1), 16384);
    EXPECT_EQ(FileProgressWeight(100000), 100000);
}

} // namespace
