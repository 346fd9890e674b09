/*
 * Checks events, semaphores, a critical section, an address-to-stripe mapping and worker-thread
 * helpers with real threads and real time. A timeout of zero polls the current state, a short one
 * shows that something does not happen, and one of seconds bounds a wait that should succeed. The
 * thread tests share a fixture that makes the test thread the main one, since jobs post work back
 * to it and that work runs while it waits for them. Variables shared with a thread are mostly read
 * after a join, a wait or a signal, which orders the accesses.
 */
#include "SynchedThreads.h"
#include "TWSyncObjs.h"
#include "zvDispatcher.h"
#include "zvExceptions.h"
#include "zvLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>
#include "zvTestWatchdog.h"

using namespace std::chrono_literals;

namespace {

// Keeps log texts in order of arrival and drops the level. Log takes the mutex so that it can be
// called from a job's thread; a test that reads lines takes m as well.
class LogLines : public ILogTarget {
public:
    void Log(const std::string& text, uint8_t) override {
        std::lock_guard g(m);
        lines.push_back(text);
    }
    std::mutex m;
    std::vector<std::string> lines;
};

TEST(EventTest, WaitForZeroOnAnUnsignalledEventTimesOutAtOnce) {
    // The reset mode matters only once a wait succeeds, so both kinds must time out alike.
    for (bool manual : {false, true}) {
        TEvent e(manual, false);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(e.WaitFor(0), wrTimeout);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
        EXPECT_EQ(e.WaitFor(20), wrTimeout);
    }
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    TEvent e(true, true);
    EXPECT_EQ(e.WaitFor(0), wrSignaled);
    EXPECT_EQ(e.WaitFor(0), wrSignaled);
    e.ResetEvent();
    EXPECT_EQ(e.WaitFor(0), wrTimeout);

    // Setting it releases every waiter.
    std::atomic<int> released{0};
    // The comparison binds tighter than +=, so a waiter adds 1 when signalled and 0 otherwise; a
    // total of 3 means that no wait failed.
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { released += e.WaitFor(INFINITE_WAIT) == wrSignaled; });
    // Gives the waiters time to block, so that one SetEvent has to wake several threads. A late
    // one still passes, because the manual event stays set.
    std::this_thread::sleep_for(20ms);
    e.SetEvent();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 3);
}

TEST(EventTest, AutoResetReleasesExactlyOneWaiterPerSignal) {
    TEvent e(false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] { released += e.WaitFor(2000) == wrSignaled; });
    std::this_thread::sleep_for(30ms);
    e.SetEvent();
    // Leaves time for a second waiter, if wrongly released, to be counted. The other waiter is
    // then about 130 ms into its 2000 ms limit, so it is still waiting when the next signal comes.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(released.load(), 1);
    e.SetEvent();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 2);
    // Both signals were used up by the two waiters, so nothing is left to take.
    EXPECT_EQ(e.WaitFor(0), wrTimeout);

    // Signalled with no waiter, it stays set for the next single wait.
    e.SetEvent();
    EXPECT_EQ(e.WaitFor(0), wrSignaled);
    EXPECT_EQ(e.WaitFor(0), wrTimeout);
}

TEST(SemaphoreTest, CountsAndLimits) {
    // The count starts at 2 of at most 3. Two waits bring it to 0, the third times out, and one
    // Release allows exactly one more wait.
    TSemaphore s(2, 3);
    EXPECT_EQ(s.WaitFor(0), wrSignaled);
    EXPECT_EQ(s.WaitFor(0), wrSignaled);
    EXPECT_EQ(s.WaitFor(0), wrTimeout);
    s.Release();
    EXPECT_EQ(s.WaitFor(0), wrSignaled);

    // Acquire blocks until another thread releases.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        s.Release();
    });
    s.Acquire();
    releaser.join();
    // Acquire took the single count that the releaser added, so the semaphore is empty again.
    EXPECT_EQ(s.WaitFor(0), wrTimeout);
}

TEST(SemaphoreTest, ReleasingPastTheMaximumRaises) {
    TSemaphore s(1, 1);
    try {
        // The count is already at its maximum of 1, so one more would exceed it.
        s.Release();
        FAIL() << "no exception";
    } catch (const EZVException& e) {
        std::string msg = e.what();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The size check after it demands that some reason follows the prefix.
        EXPECT_EQ(msg.rfind("Unable to release semaphore: ", 0), 0u) << msg;
        EXPECT_GT(msg.size(), std::string("Unable to release semaphore: ").size());
    }
    EXPECT_NE(s.LastError, 0);
    // The count is unchanged by the failed release.
    EXPECT_EQ(s.WaitFor(0), wrSignaled);
    EXPECT_EQ(s.WaitFor(0), wrTimeout);
}

TEST(SemaphoreTest, ImpossibleCountsRaiseOnCreation) {
    // The pairs are a negative start, a start above the maximum, a maximum of zero and a negative
    // maximum.
    const std::pair<int, int> rows[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -5}};
    for (auto [initial, maximum] : rows) {
        try {
            TSemaphore s(initial, maximum);
            ADD_FAILURE() << initial << "/" << maximum;
        } catch (const EZVException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Unable to create semaphore: ", 0), 0u);
        }
    }
}

TEST(CriticalSectionTest, TheHolderMayEnterAgain) {
    TCriticalSection cs;
    cs.Enter();
    cs.Enter();
    // The attempt needs a thread of its own, because the holder's own TryEnter would succeed on a
    // lock that it may enter again. The join comes before got is read.
    auto othersTry = [&] {
        bool got = false;
        std::thread([&] {
            got = cs.TryEnter();
            if (got) cs.Leave();
        }).join();
        return got;
    };
    EXPECT_FALSE(othersTry());
    // Two entries need two exits: after this one the lock is still held once, and others must
    // still fail.
    cs.Leave();
    EXPECT_FALSE(othersTry());
    cs.Leave();
    EXPECT_TRUE(othersTry());
}

// Objects laid out at the usual heap and pool spacings reach every lock of
// a table; a remainder of the bare address would skip the ones the spacing
// never lands on.
TEST(AddressStripeTest, UsualSpacingsUseEveryStripe) {
    static char block[1024 * 1024];
    for (size_t stride : {8u, 16u, 48u, 64u, 96u, 256u}) {
        std::vector<bool> used(64, false);
        // The second limit gives each stride 4096 addresses: 32 KiB of the block at stride 8, and
        // exactly the whole 1 MiB at 256. That averages 64 addresses a stripe, so an empty one
        // points to a poor spread. A bare remainder by 64 would reach just 4 stripes at stride 16.
        for (size_t offset = 0; offset + stride <= sizeof block && offset < 4096 * stride; offset += stride) {
            const size_t stripe = AddressStripe(block + offset, used.size());
            ASSERT_LT(stripe, used.size());
            used[stripe] = true;
        }
        EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "stride " << stride;
    }
    EXPECT_EQ(AddressStripe(block, 1), 0u);
}

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The thread is marked first, because the calls below are to act as the main thread's.
        // Draining before the log target is set keeps leftovers of an earlier test out of this
        // test's lines.
        MarkMainThread();
        ProcessMainThreadQueue();
        SetLogTarget(&log);
        SetLogMode(lmNormal);
    }
    void TearDown() override {
        // A hook may capture locals of the test body, which are gone by now, so it is removed
        // before the queue is processed. The log target is detached before the fixture destroys
        // log.
        SetMessagePumpHook({});
        SetLogTarget(nullptr);
        ProcessMainThreadQueue();
    }
    LogLines log;
};

TEST_F(ThreadTest, SimpleThreadRunsItsJobAndFreesItself) {
    TEvent ran(true, false);
    int seen = 0;
    int value = 42;
    TSimpleThread::Create(
        false,
        [&](void* arg) {
            seen = *static_cast<int*>(arg);
            ran.SetEvent();
        },
        &value);
    ASSERT_EQ(ran.WaitFor(5000), wrSignaled);
    EXPECT_EQ(seen, 42);

    // A suspended one waits for Start; a throwing job ends only its thread.
    TEvent second(true, false);
    // Nothing here deletes the thread or touches it after Start, since it may finish and free
    // itself at any moment from then on.
    TSimpleThread* t = TSimpleThread::Create(
        true,
        [&](void*) {
            second.SetEvent();
            throw std::runtime_error("job failed");
        },
        nullptr);
    EXPECT_EQ(second.WaitFor(30), wrTimeout);
    t->Start();
    EXPECT_EQ(second.WaitFor(5000), wrSignaled);
}

TEST_F(ThreadTest, WaitReturnsAfterTheJobWithOrWithoutPumping) {
    for (bool pump : {false, true}) {
        std::thread::id ranOn;
        TWaitThread t(nullptr, [&](void*) {
            std::this_thread::sleep_for(20ms);
            ranOn = std::this_thread::get_id();
        });
        EXPECT_EQ(t.Wait(pump), wrSignaled);
        EXPECT_NE(ranOn, std::this_thread::get_id());
        // A default id belongs to no thread, so this shows that the job had stored its own id
        // before Wait returned.
        EXPECT_NE(ranOn, std::thread::id());
    }
}

TEST_F(ThreadTest, CancelDuringTheWaitRaisesAbort) {
    Watchdog dog(10s);
    // The cancel request arrives as main-thread work, as a window's Cancel
    // click would, and is handled while the main thread waits.
    TWaitThread* running = nullptr;
    TWaitThread t(nullptr, [&](void*) {
        // The job spins until the cancel is seen, and the cancel sits in the main thread's queue.
        // A wait that did not work through that queue would leave the two threads waiting for each
        // other.
        PostToMainThread([&] { running->Cancel(); });
        while (!running->CancelRequested())
            std::this_thread::sleep_for(1ms);
    });
    running = &t;
    EXPECT_THROW(t.RunAndWait(), EAbort);

    // From another thread, with a plain wait. A cancel outside the wait does
    // nothing, so it is repeated until the job has seen it.
    std::atomic<bool> seen{false};
    TWaitThread u(nullptr, [&](void*) {
        while (!running->CancelRequested())
            std::this_thread::sleep_for(1ms);
        seen = true;
    });
    running = &u;
    std::thread canceller([&] {
        while (!seen) {
            u.Cancel();
            std::this_thread::yield();
        }
    });
    EXPECT_THROW(u.Wait(false), EAbort);
    canceller.join();
}

TEST_F(ThreadTest, CancelOutsideAWaitDoesNothing) {
    // Starts as true, so that false at the end proves the job ran and saw no request.
    bool asked = true;
    TWaitThread t(nullptr, [&](void* arg) { asked = static_cast<TWaitThread*>(arg)->CancelRequested(); });
    t.Argument = &t;
    t.Cancel();
    EXPECT_FALSE(t.CancelRequested());
    EXPECT_EQ(t.Wait(true), wrSignaled);
    EXPECT_FALSE(asked);
    t.Cancel();
    EXPECT_FALSE(t.CancelRequested());
}

TEST_F(ThreadTest, RunInThreadAndWaitDrainsTheMainThreadQueue) {
    Watchdog dog(10s);
    const auto mainId = std::this_thread::get_id();
    TWaitThread* holder = nullptr;
    bool heldWhileRunning = false;
    int onMain = 0;
    int argument = 7;
    int seenArgument = 0;
    RunInThreadAndWait(holder, &argument, [&](void* arg) {
        seenArgument = *static_cast<int*>(arg);
        // The holder is read on the main thread while the job waits, which shows that it was
        // filled in before the job's work reached that thread.
        RunOnMainThreadAndWait([&] { heldWhileRunning = holder != nullptr; });
        // Many round trips must not each wait for a polling interval.
        for (int i = 0; i < 200; ++i)
            RunOnMainThreadAndWait([&] { onMain += std::this_thread::get_id() == mainId; });
        // A question from the job reaches the main thread too.
        SyncMessageDlg("Continue?", mtConfirmation, mbYes | mbNo);
    });
    EXPECT_EQ(seenArgument, 7);
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_EQ(onMain, 200);
    EXPECT_EQ(holder, nullptr);
}

TEST_F(ThreadTest, RunInThreadAndWaitPassesTheJobsFailureOn) {
    TWaitThread* holder = nullptr;
    EXPECT_THROW(RunInThreadAndWait(holder, nullptr, [](void*) { throw EZVException("Disk full"); }),
                 EZVException);
    // The variable must be cleared on the way out of a failure too; the next call uses it again.
    EXPECT_EQ(holder, nullptr);

    // Cancelled: EAbort, and the variable is cleared.
    EXPECT_THROW(RunInThreadAndWait(holder, nullptr,
                                    [&](void*) {
                                        PostToMainThread([&] { holder->Cancel(); });
                                        while (!holder->CancelRequested())
                                            std::this_thread::sleep_for(1ms);
                                    }),
                 EAbort);
    EXPECT_EQ(holder, nullptr);
}

TEST_F(ThreadTest, RunProcInThreadAndWaitGivesTheJobItsThread) {
    Watchdog dog(10s);
    bool gotThread = false;
    RunProcInThreadAndWait([&](void* arg) {
        // The job receives its own thread as the argument, so it can ask about or cancel itself
        // without a holder variable.
        auto* self = static_cast<TWaitThread*>(arg);
        gotThread = self != nullptr && !self->CancelRequested();
    });
    EXPECT_TRUE(gotThread);

    EXPECT_THROW(RunProcInThreadAndWait([](void* arg) {
                     auto* self = static_cast<TWaitThread*>(arg);
                     PostToMainThread([self] { self->Cancel(); });
                     while (!self->CancelRequested())
                         std::this_thread::sleep_for(1ms);
                 }),
                 EAbort);
}

TEST_F(ThreadTest, TheWaitRunsThePumpHookAndSurvivesFailingCalls) {
    Watchdog dog(10s);
    std::atomic<int> pumped{0};
    SetMessagePumpHook([&] { ++pumped; });
    bool afterFailure = false;
    RunProcInThreadAndWait([&](void*) {
        // Queued ahead of the call that sets afterFailure, so that call runs only if the queue
        // outlives the exception. The exact comparison of the log at the end allows this one
        // message and no other.
        PostToMainThread([] { throw EZVException("posted call failed"); });
        RunOnMainThreadAndWait([&] { afterFailure = true; });
        std::this_thread::sleep_for(30ms);
    });
    EXPECT_TRUE(afterFailure);
    EXPECT_GT(pumped.load(), 0);
    std::lock_guard g(log.m);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"posted call failed"}));
}

TEST_F(ThreadTest, WaitWithMessageLoopOffTheMainThreadIsAPlainWait) {
    std::atomic<int> pumped{0};
    SetMessagePumpHook([&] { ++pumped; });
    TEvent e(true, false);
    TWaitResult r = wrError;
    std::thread waiter([&] { r = WaitWithMessageLoop(e); });
    std::this_thread::sleep_for(20ms);
    e.SetEvent();
    waiter.join();
    EXPECT_EQ(r, wrSignaled);
    // Checked before the semaphore part, which waits on the main thread and may therefore run the
    // hook.
    EXPECT_EQ(pumped.load(), 0);

    // A semaphore's count is taken by the wait, as any wait takes it.
    TSemaphore s(1, 1);
    EXPECT_EQ(WaitWithMessageLoop(s), wrSignaled);
    EXPECT_EQ(s.WaitFor(0), wrTimeout);
}

} // namespace
