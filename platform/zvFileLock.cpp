/*
 * The constructor takes an flock on the lock file and the destructor drops it; the lock file stays
 * on disk.
 */
#include "zvFileLock.h"

#include "zvExceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TFileLock::TFileLock(const std::string& path) {
    fd_ = ::open(LockFileOf(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw EOSError("Unable to lock " + path, errno);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved because close may change errno; the destructor does not run after this throw.
        int e = errno;
        ::close(fd_);
        throw EOSError("Unable to lock " + path, e);
    }
}

TFileLock::~TFileLock() {
    // Closing the descriptor releases the flock.
    ::close(fd_);
}
