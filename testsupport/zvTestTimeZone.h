// TZ for one test, restored afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

// Swaps the process-wide TZ variable and calls tzset after each change, so local-time conversions
// follow it; a TZ that was unset before is unset again, not left empty.
class TScopedTimeZone {
public:
    explicit TScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied because the setenv below may invalidate the pointer from getenv.
        if (old) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TScopedTimeZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TScopedTimeZone(const TScopedTimeZone&) = delete;
    TScopedTimeZone& operator=(const TScopedTimeZone&) = delete;

private:
    std::string old_;
    bool had_ = false;
};
