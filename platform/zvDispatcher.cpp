/*
 * Callables from any thread go into one queue behind a mutex, and ProcessMainThreadQueue takes
 * them out in order of arrival. RunOnMainThreadAndWait builds on PostToMainThread and sleeps until
 * its own call has been drained, so a worker stays blocked for as long as the main thread does not
 * drain.
 */
#include "zvDispatcher.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct Dispatcher {
    std::mutex lock;
    std::condition_variable queued;
    std::deque<std::function<void()>> work;
    std::function<void()> wake;
    // Asked on every call from any thread: read without the lock.
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
};

Dispatcher& D() {
    static Dispatcher d;
    return d;
}

// Made during static initialisation, on the main thread, so that a worker
// that reaches the dispatcher first does not become the main thread.
[[maybe_unused]] const bool dispatcherMade = (D(), true);

} // namespace

void MarkMainThread() {
    D().mainThread.store(std::this_thread::get_id());
}

bool IsMainThread() {
    return D().mainThread.load() == std::this_thread::get_id();
}

void PostToMainThread(std::function<void()> fn) {
    std::function<void()> wake;
    {
        std::lock_guard g(D().lock);
        D().work.push_back(std::move(fn));
        // Copied under the lock but called after its release, so a wake-up that posts or drains
        // does not deadlock.
        wake = D().wake;
    }
    D().queued.notify_all();
    if (wake) wake();
}

void RunOnMainThreadAndWait(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    PostToMainThread([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        // Notifying with m held keeps the waiter from returning and destroying cv, a local of its
        // stack, during notify_all.
        std::lock_guard g(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock g(m);
    cv.wait(g, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

int ProcessMainThreadQueue() {
    int ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard g(D().lock);
            if (D().work.empty()) break;
            fn = std::move(D().work.front());
            D().work.pop_front();
        }
        // Runs unlocked, so fn may post again; that work runs in this same pass and is counted
        // too.
        fn();
        ++ran;
    }
    return ran;
}

bool WaitForMainThreadWork(int timeoutMs) {
    std::unique_lock g(D().lock);
    auto ready = [] { return !D().work.empty(); };
    if (timeoutMs < 0) {
        D().queued.wait(g, ready);
        return true;
    }
    // False when the time runs out with the queue still empty; 0 just polls.
    return D().queued.wait_for(g, std::chrono::milliseconds(timeoutMs), ready);
}

void SetMainThreadWakeup(std::function<void()> wake) {
    std::lock_guard g(D().lock);
    D().wake = std::move(wake);
}
