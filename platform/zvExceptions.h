// The program's own exception classes. Everything the program raises on
// purpose derives from EZVException; anything else counts as internal.
#pragma once

#include <stdexcept>
#include <string>

class EZVException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends a job quietly: callers catch it and report nothing.
class EAbort : public EZVException {
public:
    EAbort() : EZVException("Operation aborted") {}
};

// A failed system call, with its errno and the system's message appended.
class EOSError : public EZVException {
public:
    EOSError(const std::string& what, int code);
    int Code() const noexcept { return code_; }

private:
    int code_;
};

// The system's text for an errno value.
std::string SystemErrorMessage(int code);
