// Shared by the test suites of every layer: writes past a size are refused
// by the system (as on a full disk, and for root too) while it lasts.
#pragma once

#include <csignal>
#include <sys/resource.h>

class TTestFileSizeLimit {
public:
    explicit TTestFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The refusal is an error of the write, not a signal that ends the test.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~TTestFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    TTestFileSizeLimit(const TTestFileSizeLimit&) = delete;
    TTestFileSizeLimit& operator=(const TTestFileSizeLimit&) = delete;
    bool Set() const { return set_; }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool set_ = false;
};
