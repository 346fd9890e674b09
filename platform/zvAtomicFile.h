// Writing a file in place of an existing one without ever leaving it
// half written: temporary file in the same folder, flush, rename.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// Writes data to path through a temporary file beside it. A new file gets
// newFileMode; an existing one keeps its mode. Throws EOSError on failure
// and leaves the old file untouched.
void WriteFileAtomically(const std::string& path, std::string_view data, mode_t newFileMode = 0600);

// Reads a whole file; throws EOSError when it cannot be opened or read.
std::string ReadWholeFile(const std::string& path);

bool FileExists(const std::string& path);
