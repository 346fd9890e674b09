// Shared by the test suites of every layer.
#pragma once

#include <optional>
#include <string>

#include <stdlib.h>

// Sets an environment variable for a scope; a null value unsets it.
class TEnvOverride {
public:
    TEnvOverride(const char* name, const std::string& value) : TEnvOverride(name, value.c_str()) {}
    TEnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~TEnvOverride() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    TEnvOverride(const TEnvOverride&) = delete;
    TEnvOverride& operator=(const TEnvOverride&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};
