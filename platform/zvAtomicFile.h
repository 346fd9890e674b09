// Writing a file in place of an existing one without ever leaving it
// half written: temporary file in the same folder, flush, rename.
#pragma once

#include "zvExceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <time.h>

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
// The same for a name that must be a regular file: what the name stands for
// is checked on the opened handle, and a pipe, device or folder throws
// EOSError (EINVAL) at once without being waited on.
std::string ReadRegularFile(const std::string& path, size_t maxBytes = SIZE_MAX);

bool FileExists(const std::string& path);

// The process's umask, read without changing it: the mask is the whole
// process's, and other threads create files at any moment. 077 when it
// cannot be read.
mode_t ProcessUmask();

// ---- Temporary files beside their targets

// A copy's or a save's temporary file is named ".zv2-", CopyTempNameLength
// random letters and digits, ".tmp"; the atomic writer's is the target's
// name, ".zv2-tmp-" and 12 random lowercase letters and digits.
inline constexpr const char* CopyTempPrefix = ".zv2-";
inline constexpr const char* CopyTempSuffix = ".tmp";
inline constexpr size_t CopyTempNameLength = 8;
// A new file of mode 0600 named as the atomic writer names its temporary
// file for path, after TidyFolderBeforeWrite of path's folder. -1 (errno
// set) when none could be made.
int CreateTemporaryBeside(const std::string& path, std::string& tmp);
// Whether the name is exactly one that the writers above make.
bool IsOwnTemporaryName(std::string_view name);

// Removes from the folder what a write killed before it ended left there:
// files of exactly our temporary names, regular, of this user, of mode 0600,
// with no other link, whose modification and change times lie more than a
// day before now.
void RemoveStaleTemporaryFiles(const std::string& folder, time_t now);
// The writers call it before they write into a folder: the first time a run
// writes there, RemoveStaleTemporaryFiles as of the present time.
void TidyFolderBeforeWrite(const std::string& folder);

// The folder (the run's private temporary folder) that SIGINT or SIGTERM
// empties and removes before the program ends, as the files of the guards
// below; empty to forget it. A path too long to store is left to the next
// run's tidy-up.
void SetSignalRemovedFolder(const std::string& folder);

// Keeps the path of a temporary file being written, so that SIGINT or
// SIGTERM removes it before the program ends (the handlers are installed at
// the first Arm, where the signal's action is the default one). Paths too
// long to store, or more files at once than there are places, are left to
// RemoveStaleTemporaryFiles.
class TTempFileSignalGuard {
public:
    TTempFileSignalGuard() = default;
    ~TTempFileSignalGuard() { Disarm(); }
    TTempFileSignalGuard(const TTempFileSignalGuard&) = delete;
    TTempFileSignalGuard& operator=(const TTempFileSignalGuard&) = delete;

    // Call once the file exists: before, the name may be another's.
    void Arm(const std::string& path);
    // Call when the file is gone or has taken its target's name.
    void Disarm();

private:
    int slot_ = -1;
};
