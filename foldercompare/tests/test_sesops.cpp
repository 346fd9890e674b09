// Session operations: the operation list cancels everything and waits,
// nothing registers while it does, the background scan's stack keeps its
// order, and the main thread can wait for a folder an expand walk holds.
#include "entFactory.h"
#include "entNotifier.h"
#include "sesCurrent.h"
#include "zvDispatcher.h"
#include "zvTestChain.h"
#include "zvTestUnreadable.h"
#include "zvTestNames.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

struct TLocksFirst {
    TLocksFirst() {
        MarkMainThread();
        InitCompareLocks();
        InitEntryChangeNotifierLock();
    }
};

class SessionOpsTest : public testing::Test {
protected:
    void SetUp() override {
        CaseSensitiveNames = true;
        dir_ = tmp_.Path();
        fs::create_directories(dir_ / "L");
        fs::create_directories(dir_ / "R");
        CreateEntryFactory();
        manager_ = std::make_unique<TSessionManager>(true);
        GlobalSessionManager = manager_.get();
        CreateCurrentSession();
        session = CurrentSession;
        session->OnLoadDone = [this](TCurrentSession*) { ++loads; };
    }

    void TearDown() override {
        FreeCurrentSession();
        GlobalSessionManager = nullptr;
        manager_.reset();
        if (TEntryFactory* factory = TEntryFactory::Instance()) factory->CloseAllRoots();
        FreeEntryFactory();
        if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
        ProcessMainThreadQueue();
        BackgroundScanning = false;
    }

    template <class Pred> void PumpUntil(Pred pred, const char* what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            ProcessMainThreadQueue();
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << what;
            WaitForMainThreadWork(5);
        }
    }

    void WaitIdle() {
        PumpUntil([&] { return session->Operations->GetCount() == 0; }, "operations did not end");
        ProcessMainThreadQueue();
    }

    void Load() {
        const int before = loads;
        session->LoadFolders((dir_ / "L").string(), (dir_ / "R").string());
        PumpUntil([&] { return loads > before; }, "no load-done");
        WaitIdle();
    }

    TFolderCompare* Child(TFolderCompare* folder, const std::string& name) {
        for (TEntryCompare* c : folder->Children)
            if (c->GetName() == name && c->IsTFolderCompare()) return static_cast<TFolderCompare*>(c);
        return nullptr;
    }

    TLocksFirst locks_;
    TTempFolder tmp_{"zvsesops"};
    fs::path dir_;
    std::unique_ptr<TSessionManager> manager_;
    TCurrentSession* session = nullptr;
    int loads = 0;
};

TEST_F(SessionOpsTest, CancelAllStopsEveryOperationAndNothingRegistersMeanwhile) {
    TActionList& list = *session->Operations;
    int added = 0;
    int removed = 0;
    list.OnAdd = [&](TActionList*) { ++added; };
    list.OnRemove = [&](TActionList*) { ++removed; };
    constexpr int Jobs = 3;
    std::atomic<int> started{0};
    std::atomic<int> sawCancel{0};
    std::string refusal;
    int countDuringRefusal = -1;
    std::vector<std::shared_ptr<TEvent>> done;
    for (int k = 0; k < Jobs; ++k) {
        done.push_back(std::make_shared<TEvent>(true, false));
        TGenericFunctionOp::Start(
            &list,
            [&, k](void*, std::atomic<uint8_t>* cancel) {
                ++started;
                while (!*cancel)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++sawCancel;
                if (k != 0) return;
                // A main-thread step of a cancelled operation tries to start another.
                RunOnMainThreadAndWait([&] {
                    try {
                        TDisplayOp::Start(&list, session->DisplayHandler.get(), dokExpandAll,
                                          session->Root.get(), 0);
                    } catch (const ECanceledActionError& e) {
                        refusal = e.what();
                    }
                    countDuringRefusal = list.GetCount();
                });
            },
            nullptr, done.back());
    }
    EXPECT_EQ(list.GetCount(), Jobs);
    EXPECT_EQ(list.IdleEvent.WaitFor(0), wrTimeout);
    PumpUntil([&] { return started == Jobs; }, "jobs did not start");

    list.CancelAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.IdleEvent.WaitFor(0), wrSignaled);
    EXPECT_FALSE(list.Cancelling);
    EXPECT_EQ(sawCancel.load(), Jobs);
    for (auto& event : done)
        EXPECT_EQ(event->WaitFor(0), wrSignaled);
    EXPECT_EQ(refusal, "System cancel in progress");
    // The refused one was never registered: only the cancelled ones can be.
    EXPECT_GE(countDuringRefusal, 1);
    EXPECT_LE(countDuringRefusal, Jobs);
    EXPECT_EQ(added, Jobs);
    EXPECT_EQ(removed, Jobs);

    // Afterwards operations start again.
    auto again = std::make_shared<TEvent>(true, false);
    TGenericFunctionOp::Start(
        &list, [](void*, std::atomic<uint8_t>*) {}, nullptr, again);
    WaitIdle();
    EXPECT_EQ(again->WaitFor(0), wrSignaled);
}

TEST_F(SessionOpsTest, QueuingAFolderAlreadyOnTheScanStackMovesItToTheTop) {
    for (const char* name : {"a", "b", "x"}) {
        WriteFile(dir_ / "L" / name / "f.txt", "1");
        WriteFile(dir_ / "R" / name / "f.txt", "1");
    }
    session->SetAutoScan(false);
    Load();
    TFolderCompare* root = session->Root.get();
    TFolderCompare* a = Child(root, "a");
    TFolderCompare* b = Child(root, "b");
    TFolderCompare* x = Child(root, "x");
    ASSERT_TRUE(a && b && x);
    ASSERT_FALSE(a->Built);

    // The scan takes x first and waits for it while the test holds it.
    BackgroundScanDone = false;
    LockFolderCompare(x);
    QueueForBackgroundScan(x);
    EXPECT_TRUE(BackgroundScanning);
    PumpUntil([] { return BackgroundScanStack().empty(); }, "scan did not take x");
    QueueForBackgroundScan(a);
    QueueForBackgroundScan(b);
    QueueForBackgroundScan(a);
    QueueForBackgroundScan(nullptr);
    QueueForBackgroundScan(nullptr);
    EXPECT_EQ(BackgroundScanStack(), (std::vector<TFolderCompare*>{a, b, root}));
    RemoveFromBackgroundScan(b);
    EXPECT_EQ(BackgroundScanStack(), (std::vector<TFolderCompare*>{a, root}));
    // A comparison root freed while it waits on the stack leaves it.
    auto gone = std::make_unique<TBaseFolderCompare>(session->CompareCriteria.get());
    QueueForBackgroundScan(gone.get());
    EXPECT_EQ(BackgroundScanStack(), (std::vector<TFolderCompare*>{gone.get(), a, root}));
    gone.reset();
    EXPECT_EQ(BackgroundScanStack(), (std::vector<TFolderCompare*>{a, root}));
    UnlockFolderCompare(x);

    PumpUntil([] { return !BackgroundScanRunning(); }, "scan did not end");
    WaitIdle();
    EXPECT_TRUE(x->Built);
    EXPECT_TRUE(a->Built);
    // b was taken off the stack, but the root's scan reaches it.
    EXPECT_TRUE(b->Built);
    EXPECT_TRUE(BackgroundScanDone);
}

TEST_F(SessionOpsTest, TheMainThreadWaitsForAFolderAnExpandWalkHoldsWithoutDeadlock) {
    // Deep enough that the walk holds several ancestors while it shows rows.
    fs::path l = dir_ / "L";
    fs::path r = dir_ / "R";
    for (int i = 0; i < 8; ++i) {
        l /= "d" + std::to_string(i);
        r /= "d" + std::to_string(i);
        for (int k = 0; k < 5; ++k) {
            WriteFile(l / Numbered("s", k) / "f.txt", "1");
            WriteFile(r / Numbered("s", k) / "f.txt", "12");
        }
    }
    Load();
    TFolderCompare* root = session->Root.get();
    TFolderCompare* top = Child(root, "d0");
    ASSERT_NE(top, nullptr);
    for (int round = 0; round < 3; ++round) {
        session->CollapseAll();
        WaitIdle();
        session->ExpandAll();
        // Waits while the walk needs the main thread for every folder it shows.
        LockFolderCompare(top);
        UnlockFolderCompare(top);
        LockFolderCompare(root);
        UnlockFolderCompare(root);
        WaitIdle();
    }
    // Every folder and file is shown: 8 levels, 5 folders with a file each.
    EXPECT_EQ(session->DisplayList->Count(), 8 + 8 * 5 * 2);
}

TEST_F(SessionOpsTest, CancelAllDuringAnExpandLeavesATreeThatClosesCleanly) {
    for (int i = 0; i < 40; ++i)
        for (int k = 0; k < 10; ++k) {
            WriteFile(dir_ / "L" / Numbered("d", i) / Numbered("f", k), "1");
            WriteFile(dir_ / "R" / Numbered("d", i) / Numbered("f", k), "22");
        }
    Load();
    session->ExpandAll();
    session->CancelAll();
    EXPECT_EQ(session->Operations->GetCount(), 0);
    EXPECT_FALSE(session->Cancelling);
    EXPECT_FALSE(BackgroundScanning);
    for (int32_t row = 0; row < session->DisplayList->Count(); ++row)
        EXPECT_EQ(session->DisplayList->RowOf(session->DisplayList->GetNode(row)), row);
    session->CloseComparison();
    EXPECT_EQ(session->DisplayList->Count(), 0);
    // A load afterwards works as before.
    Load();
    EXPECT_EQ(session->DisplayList->Count(), 40);
}

// One folder that cannot be read is reported (on standard error too, with
// no window) and passed over: every sibling and later folder is expanded.
TEST_F(SessionOpsTest, AnExpandAllPassesOverAFolderItCannotRead) {
    for (const char* name : {"a", "b", "c"})
        for (const char* side : {"L", "R"})
            WriteFile(dir_ / side / name / "sub" / "f.txt", std::string(side) + name);
    for (const char* side : {"L", "R"}) {
        SCOPED_TRACE(side);
        session->SetAutoScan(false);
        const fs::path unread = dir_ / side / "b";
        std::string errors;
        {
            TUnreadableFolder folder(dir_, unread);
            Load();
            testing::internal::CaptureStderr();
            session->ExpandAll();
            WaitIdle();
            errors = testing::internal::GetCapturedStderr();
        }
        EXPECT_NE(errors.find("Unable to read " + unread.string() + ": "), std::string::npos) << errors;
        TFolderCompare* root = session->Root.get();
        for (const char* name : {"a", "c"}) {
            TFolderCompare* folder = Child(root, name);
            ASSERT_NE(folder, nullptr) << name;
            EXPECT_TRUE(folder->Expanded) << name;
            TFolderCompare* sub = Child(folder, "sub");
            ASSERT_NE(sub, nullptr) << name;
            EXPECT_TRUE(sub->Expanded) << name;
        }
        TFolderCompare* b = Child(root, "b");
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->Built.load()) << "an unread folder is not taken for an empty one";
        session->CloseComparison();
    }
}

// Two chains of folders deeper than a path can name: every level pairs with
// its twin, and what lies at the bottom is counted into every folder above.
// Deep enough that a walk to the top for each pair (the square of the depth,
// or worse) stands out.
TEST_F(SessionOpsTest, ExpandAllPairsEveryLevelOfADeepChain) {
    constexpr int Depth = 1000;
    MakeFolderChain((dir_ / "L").string(), Depth, "d", "end.txt", "end");
    MakeFolderChain((dir_ / "R").string(), Depth, "d", "end.txt", "end");
    MakeFolderChain((dir_ / "R").string(), Depth, "d", "more.txt", "more");
    struct TRemove {
        fs::path dir;
        ~TRemove() {
            RemoveDeepTree((dir / "L").string(), false);
            RemoveDeepTree((dir / "R").string(), false);
        }
    } remove{dir_};
    // Only a guard against a hang: a sanitizer build on a busy machine takes its time.
    auto waitIdle = [&](const char* what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (session->Operations->GetCount() != 0) {
            ProcessMainThreadQueue();
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << what;
            WaitForMainThreadWork(5);
        }
        ProcessMainThreadQueue();
    };
    const int before = loads;
    session->LoadFolders((dir_ / "L").string(), (dir_ / "R").string());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (loads == before) {
        ProcessMainThreadQueue();
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no load-done";
        WaitForMainThreadWork(5);
    }
    ASSERT_NO_FATAL_FAILURE(waitIdle("the load did not end"));
    session->ExpandAll();
    ASSERT_NO_FATAL_FAILURE(waitIdle("expand all did not end"));

    constexpr int RightOnlyBit = 6;
    TFolderCompare* folder = session->Root.get();
    for (int level = 0; level < Depth; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        ASSERT_TRUE(folder->Built);
        ASSERT_EQ(folder->GetChildCount(), 1);
        EXPECT_EQ(folder->GetStateCount(RightOnlyBit), 1);
        EXPECT_TRUE(folder->State.load() & csRightOnly);
        TFolderCompare* next = Child(folder, "d");
        ASSERT_NE(next, nullptr);
        ASSERT_NE(next->GetEntry(1), nullptr);
        ASSERT_NE(next->GetEntry(2), nullptr);
        EXPECT_TRUE(next->Expanded);
        folder = next;
    }
    ASSERT_TRUE(folder->Built);
    ASSERT_EQ(folder->GetChildCount(), 2);
    TEntryCompare* end = folder->Children[0];
    TEntryCompare* more = folder->Children[1];
    EXPECT_EQ(end->GetName(), "end.txt");
    EXPECT_TRUE(end->GetEntry(1) && end->GetEntry(2));
    EXPECT_EQ(more->GetName(), "more.txt");
    EXPECT_TRUE(!more->GetEntry(1) && more->GetEntry(2));
    EXPECT_EQ(more->State.load(), csRightOnly);
    EXPECT_EQ(end->GetRelativePath(1).size(), static_cast<size_t>(Depth) * 2 + 7);
    // Every folder and both files have a row.
    EXPECT_EQ(session->DisplayList->Count(), Depth + 2);
    // Closed, the chain is freed a level at a time, not on the stack.
    session->CloseComparison();
    EXPECT_EQ(session->DisplayList->Count(), 0);
}

} // namespace
