/*
 * Checks the queue through which other threads hand calls to the main thread. The test thread
 * marks itself as main, workers post calls or wait for them, and the test drains the queue to run
 * them. A worker that waits is released only by such a drain, so tests with one drain before they
 * join it.
 */
#include "zvDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        // Runs whatever is still queued, so that the counts in a test cover its own posts only.
        ProcessMainThreadQueue();
    }
    void TearDown() override {
        // The wakeup may refer to locals of the finished test, so it goes first.
        SetMainThreadWakeup({});
        ProcessMainThreadQueue();
    }

    // Drains the queue until done is set, as a headless main loop does.
    static void DrainUntil(const std::atomic<bool>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
            // The wait is short because a worker sets done without posting anything that would end
            // it.
            WaitForMainThreadWork(10);
            ProcessMainThreadQueue();
        }
    }
};

TEST_F(DispatcherTest, PostedCallsRunInOrderWhenTheQueueIsDrained) {
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        PostToMainThread([&order, i] { order.push_back(i); });
    // A post from the main thread is queued as well, not run at once.
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(ProcessMainThreadQueue(), 5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ProcessMainThreadQueue(), 0);
}

TEST_F(DispatcherTest, RunOnMainThreadAndWaitRunsOnTheMainThread) {
    const auto mainId = std::this_thread::get_id();
    EXPECT_TRUE(IsMainThread());

    // On the main thread it runs at once.
    bool ran = false;
    RunOnMainThreadAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);

    std::thread::id ranOn;
    // Starts as true, so the check below passes only if the worker really stored false.
    bool workerSawMain = true;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        workerSawMain = IsMainThread();
        RunOnMainThreadAndWait([&] { ranOn = std::this_thread::get_id(); });
        done = true;
    });
    // Joining first would hang: the worker waits for its call, and only this thread can run it.
    DrainUntil(done);
    worker.join();
    EXPECT_FALSE(workerSawMain);
    EXPECT_EQ(ranOn, mainId);
}

TEST_F(DispatcherTest, AnExceptionOfTheCallReachesTheWorker) {
    std::string caught;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            RunOnMainThreadAndWait([] { throw std::runtime_error("main failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        done = true;
    });
    DrainUntil(done);
    worker.join();
    EXPECT_EQ(caught, "main failed");
}

TEST_F(DispatcherTest, WakeupRunsForEveryPost) {
    std::atomic<int> wakes{0};
    SetMainThreadWakeup([&] { ++wakes; });
    std::thread worker([] {
        PostToMainThread([] {});
        PostToMainThread([] {});
    });
    worker.join();
    EXPECT_EQ(wakes.load(), 2);
    SetMainThreadWakeup({});
    PostToMainThread([] {});
    EXPECT_EQ(wakes.load(), 2);
    // Two posts from the worker and the one made without a wakeup, which was queued all the same.
    EXPECT_EQ(ProcessMainThreadQueue(), 3);
}

TEST_F(DispatcherTest, WaitForMainThreadWork) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForMainThreadWork(0));
    EXPECT_FALSE(WaitForMainThreadWork(30));
    // Slightly less than the 30 ms asked for, to allow for timer tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));

    std::thread worker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostToMainThread([] {});
    });
    EXPECT_TRUE(WaitForMainThreadWork(-1));
    worker.join();
    // Waiting only reports the call and leaves it queued, so the drain still finds one.
    EXPECT_TRUE(WaitForMainThreadWork(0));
    EXPECT_EQ(ProcessMainThreadQueue(), 1);
}

TEST_F(DispatcherTest, CallsQueuedWhileDrainingRunInTheSameDrain) {
    int second = 0;
    PostToMainThread([&] { PostToMainThread([&] { ++second; }); });
    // The count includes the inner call, which was queued only while the outer one ran.
    EXPECT_EQ(ProcessMainThreadQueue(), 2);
    EXPECT_EQ(second, 1);
}

} // namespace
