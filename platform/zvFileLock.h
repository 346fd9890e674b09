// The exclusive lock of a file that several processes read, change and write
// back: a flock on a lock file beside it, so that the file itself can be
// replaced by rename while the lock is held.
#pragma once

#include <string>

class TFileLock {
public:
    // Waits for the exclusive flock of path + ".lock", creating that file
    // (mode 0600) when missing. Throws EOSError naming path on failure.
    explicit TFileLock(const std::string& path);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    static std::string LockFileOf(const std::string& path) { return path + ".lock"; }

private:
    int fd_ = -1;
};
