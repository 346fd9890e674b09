// The entry change notifier: changes posted from any thread reach, on the
// main thread and in order, exactly the subscribers that watch the changed
// entry or an ancestor; unsubscribing stops delivery at once; nothing stays
// referenced when the notifier ends.
#include "entNotifier.h"
#include "ent_test_storage.h"

#include "zvDispatcher.h"

#include <gtest/gtest.h>

#include "zvTestWatchdog.h"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace enttest;

namespace {

using namespace std::chrono_literals;

struct TCall {
    TEntry* entry;
    TEntryChangeKind kind;
    bool onMainThread;
};

// Collects the calls of one subscriber.
struct TRecorder {
    std::vector<TCall> calls;
    TEntryChangeHandler Handler() {
        return [this](TEntry* e, TEntryChangeKind k) { calls.push_back({e, k, IsMainThread()}); };
    }
};

// A tree root/a/b/f.txt and root/c over a temporary folder; ends with every entry freed.
class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        LiveEntries = 0;
        InitEntryChangeNotifierLock();
        WriteFile(folder / "a/b/f.txt", "x");
        std::filesystem::create_directories(folder / "c");
        root = new TTestDisk(folder.path());
        root->AddRef();
        a = Child(root, "a")->AsContainer();
        b = Child(a, "b")->AsContainer();
        f = Child(b, "f.txt");
        c = Child(root, "c")->AsContainer();
    }
    void TearDown() override {
        DoneEntryChangeNotifierLock();
        InitEntryChangeNotifierLock();
        root->Release();
        EXPECT_EQ(LiveEntries.load(), 0);
    }
    static TEntry* Child(TContainer* parent, const std::string& name) {
        const int32_t i = parent->IndexOfName(name);
        return i < 0 ? nullptr : parent->GetChild(i);
    }
    // Runs the main thread's queue until done() or a time limit.
    template <class Done> static bool PumpUntil(Done done) {
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            if (ProcessMainThreadQueue() == 0) WaitForMainThreadWork(5);
        }
        return true;
    }

    Watchdog dog{std::chrono::seconds(20)};
    TTempFolder folder;
    TTestDisk* root = nullptr;
    TContainer* a = nullptr;
    TContainer* b = nullptr;
    TEntry* f = nullptr;
    TContainer* c = nullptr;
};

TEST_F(NotifierTest, ChangesFromManyThreadsReachTheWatchersOfAnAncestorOnTheMainThread) {
    TRecorder watchA, watchRoot, watchC, watchFile;
    auto notifier = EntryChangeNotifier();
    ASSERT_NE(notifier, nullptr);
    notifier->Subscribe(a, &watchA, watchA.Handler());
    notifier->Subscribe(root, &watchRoot, watchRoot.Handler());
    notifier->Subscribe(c, &watchC, watchC.Handler());
    notifier->Subscribe(b, &watchFile, watchFile.Handler());

    constexpr int Threads = 4;
    constexpr int PerThread = 50;
    std::vector<std::thread> posters;
    for (int t = 0; t < Threads; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < PerThread; ++i)
                NotifyEntryChanged(f, ecContent);
        });
    for (auto& p : posters)
        p.join();
    // One thread's changes arrive in the order posted.
    const TEntryChangeKind order[] = {ecRemoved,      ecAdded,   ecContent, ecAttributes,
                                      ecModifiedTime, ecRenamed, ecInfo};
    for (TEntryChangeKind k : order)
        NotifyEntryChanged(b, k);

    constexpr size_t Total = Threads * PerThread + std::size(order);
    ASSERT_TRUE(PumpUntil([&] { return watchA.calls.size() == Total && watchRoot.calls.size() == Total; }));
    notifier->WaitUntilIdle(false);
    EXPECT_EQ(watchA.calls.size(), Total); // once per change
    EXPECT_EQ(watchRoot.calls.size(), Total);
    EXPECT_EQ(watchFile.calls.size(), Total);
    EXPECT_TRUE(watchC.calls.empty()); // another branch
    for (const TCall& call : watchA.calls)
        EXPECT_TRUE(call.onMainThread);
    for (size_t i = 0; i < std::size(order); ++i) {
        const TCall& call = watchRoot.calls[Threads * PerThread + i];
        EXPECT_EQ(call.entry, b);
        EXPECT_EQ(call.kind, order[i]);
    }
    notifier->Unsubscribe(a, &watchA);
    notifier->Unsubscribe(root, &watchRoot);
    notifier->Unsubscribe(c, &watchC);
    notifier->Unsubscribe(b, &watchFile);
}

TEST_F(NotifierTest, AnUnsubscribedWatcherGetsNothingPostedBefore) {
    TRecorder gone, stays;
    auto notifier = EntryChangeNotifier();
    notifier->Subscribe(a, &gone, gone.Handler());
    notifier->Subscribe(a, &stays, stays.Handler());
    for (int i = 0; i < 20; ++i)
        NotifyEntryChanged(f, ecAttributes);
    // Let the thread hand them to the main thread's queue, then unsubscribe before they run.
    std::this_thread::sleep_for(50ms);
    notifier->Unsubscribe(a, &gone);
    notifier->WaitUntilIdle(true);
    EXPECT_TRUE(gone.calls.empty());
    EXPECT_EQ(stays.calls.size(), 20u);
    notifier->Unsubscribe(a, &stays);
}

TEST_F(NotifierTest, AHandlerThatThrowsDoesNotStopTheOthers) {
    TRecorder after;
    auto notifier = EntryChangeNotifier();
    int thrown = 0;
    notifier->Subscribe(root, &thrown, [&](TEntry*, TEntryChangeKind) {
        ++thrown;
        throw EContainerError("handler failed");
    });
    notifier->Subscribe(root, &after, after.Handler());
    NotifyEntryChanged(f, ecContent);
    NotifyEntryChanged(f, ecContent);
    notifier->WaitUntilIdle(true);
    EXPECT_EQ(thrown, 2);
    EXPECT_EQ(after.calls.size(), 2u);
    notifier->Unsubscribe(root, &thrown);
    notifier->Unsubscribe(root, &after);
}

TEST_F(NotifierTest, TheLastUnsubscribeEndsTheNotifierAndDropsWhatIsQueued) {
    TRecorder r;
    auto notifier = EntryChangeNotifier();
    notifier->Subscribe(a, &r, r.Handler());
    for (int i = 0; i < 100; ++i)
        NotifyEntryChanged(f, ecContent);
    notifier->Unsubscribe(a, &r);
    // Posted after the end: dropped at once, nothing referenced.
    NotifyEntryChanged(f, ecContent);
    notifier->PostChange(f, ecContent);
    notifier->WaitUntilIdle(true);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(f->GetRefCount(), 1); // only its folder's list holds it
    // A new subscription starts a new notifier.
    auto next = EntryChangeNotifier();
    EXPECT_NE(next, notifier);
}

TEST_F(NotifierTest, WaitUntilIdleFromAWorkerReturnsAfterTheLastDelivery) {
    TRecorder r;
    auto notifier = EntryChangeNotifier();
    notifier->Subscribe(root, &r, r.Handler());
    // Returns at once while nothing is queued.
    notifier->WaitUntilIdle(false);
    std::atomic<bool> waited{false};
    auto worker = std::async(std::launch::async, [&] {
        for (int i = 0; i < 30; ++i)
            NotifyEntryChanged(f, ecModifiedTime);
        notifier->WaitUntilIdle(false);
        waited = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return waited.load(); }));
    worker.get();
    EXPECT_EQ(r.calls.size(), 30u);
    notifier->Unsubscribe(root, &r);
}

TEST_F(NotifierTest, ShutdownJoinsTheThreadAndGivesBackEveryReference) {
    TRecorder r;
    {
        auto notifier = EntryChangeNotifier();
        notifier->Subscribe(a, &r, r.Handler());
        for (int i = 0; i < 50; ++i)
            NotifyEntryChanged(f, ecContent);
    }
    DoneEntryChangeNotifierLock();
    EXPECT_EQ(EntryChangeNotifier(), nullptr);
    NotifyEntryChanged(f, ecContent); // nothing runs: dropped
    // Deliveries already handed to the main thread find no subscriber left.
    ProcessMainThreadQueue();
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(f->GetRefCount(), 1);
    EXPECT_EQ(a->GetRefCount(), 1);
    InitEntryChangeNotifierLock();
    EXPECT_NE(EntryChangeNotifier(), nullptr);
}

} // namespace
