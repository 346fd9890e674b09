// Shared by the test suites of every layer: keeps every log line.
#pragma once

#include "zvLog.h"

#include <mutex>
#include <string>
#include <vector>

class TTestLogLines : public ILogTarget {
public:
    void Log(const std::string& text, uint8_t) override {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(text);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    // The lines that hold part.
    size_t Count(const std::string& part) {
        size_t n = 0;
        for (const auto& line : Lines())
            n += line.find(part) != std::string::npos;
        return n;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};
