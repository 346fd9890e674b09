// Writing a file in place of an existing one without ever leaving it
// half written: temporary file in the same folder, flush, rename.
#pragma once

#include "zvExceptions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

// Writes data to path through a temporary file beside it. A new file gets
// newFileMode; an existing one keeps its mode. Throws EOSError on failure
// and leaves the old file untouched.
void WriteFileAtomically(const std::string& path, std::string_view data, mode_t newFileMode = 0600);

// A file that holds more than its reader takes.
class EFileTooLarge : public EZVException {
public:
    using EZVException::EZVException;
};

// Reads a whole file; throws EOSError when it cannot be opened or read, and
// EFileTooLarge when it holds more than maxBytes (reading stops there).
std::string ReadWholeFile(const std::string& path, size_t maxBytes = SIZE_MAX);

bool FileExists(const std::string& path);
