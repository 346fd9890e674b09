// Shared by the test suites of every layer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Ends the run when a test blocks: a deadlock should fail, not hang.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) {
        t_ = std::thread([this, limit] {
            std::unique_lock g(m_);
            if (!cv_.wait_for(g, limit, [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: test blocked\n");
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard g(m_);
            done_ = true;
        }
        cv_.notify_all();
        t_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread t_;
};
