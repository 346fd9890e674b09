#include "zvExceptions.h"

#include <cstring>

std::string SystemErrorMessage(int code) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(code, buf, sizeof buf);
    return msg ? std::string(msg) : std::string("Unknown error ") + std::to_string(code);
}

EOSError::EOSError(const std::string& what, int code)
    : EZVException(what.empty() ? SystemErrorMessage(code) : what + ": " + SystemErrorMessage(code)),
      code_(code) {}
