/*
 * Gives access to a file's bytes through a heap copy or a read-only mapping, and turns a SIGBUS
 * raised inside RunGuarded into a false result. Open picks the storage by size, and Release undoes
 * either kind. RunGuarded installs one process-wide handler on first use and marks the current
 * thread's jump target, to which the handler returns. ReadAt needs no guard for a mapped file,
 * since it reads through the descriptor.
 */
#include "zvGuardedRead.h"

#include "zvExceptions.h"
#include "zvFileAPI.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each thread has its own jump target: a fault is delivered on the thread that caused it, and a
// jump into another thread's stack would be undefined.
thread_local sigjmp_buf* tGuard = nullptr;
struct sigaction gPrevious {};
bool gInstalled = false;
std::mutex gInstallLock;

void OnBusError(int sig, siginfo_t* info, void* context) {
    if (sigjmp_buf* env = tGuard) {
        tGuard = nullptr;
        siglongjmp(*env, 1);
    }
    // Not a guarded read: behave as if this handler were not there.
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction) gPrevious.sa_sigaction(sig, info, context);
        return;
    }
    if (gPrevious.sa_handler == SIG_DFL || gPrevious.sa_handler == SIG_IGN) {
        // The faulting read runs again and ends the process as usual.
        signal(SIGBUS, SIG_DFL);
        return;
    }
    gPrevious.sa_handler(sig);
}

void InstallHandler() {
    std::lock_guard<std::mutex> lock(gInstallLock);
    if (gInstalled) return;
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // SA_NODEFER keeps SIGBUS deliverable inside the handler, which may be left by a jump instead
    // of a return.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &gPrevious) == 0) gInstalled = true;
}

// The handler lives in this library's code: it must not outlive an unload.
struct THandlerRemover {
    ~THandlerRemover() {
        std::lock_guard<std::mutex> lock(gInstallLock);
        if (!gInstalled) return;
        struct sigaction current {};
        // The earlier handler goes back only while ours is still in place; one that was installed
        // later is not overwritten.
        if (sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
            current.sa_sigaction == OnBusError)
            sigaction(SIGBUS, &gPrevious, nullptr);
        gInstalled = false;
    }
} gRemover;

} // namespace

bool RunGuarded(void (*fn)(void* context), void* context) noexcept {
    InstallHandler();
    sigjmp_buf env;
    // Set before sigsetjmp and not changed afterwards, so its value is still defined after a jump.
    // Putting it back is what makes guards nest.
    sigjmp_buf* const outer = tGuard;
    // The signal mask is saved so that SIGBUS is not left blocked after a jump.
    if (sigsetjmp(env, 1) != 0) {
        tGuard = outer;
        return false;
    }
    tGuard = &env;
    fn(context);
    tGuard = outer;
    return true;
}

void TFileData::Open(const std::string& path, int64_t limit) {
    Release();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorMessage(errno));
    struct TCloser {
        int fd;
        ~TCloser() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorMessage(errno));
    if (!S_ISREG(st.st_mode)) throw EFOpenError("Cannot open file \"" + path + "\". It is not a regular file.");
    // Release has already left null data and size zero; mmap would reject a length of zero.
    if (st.st_size == 0) return;
    const int64_t size = st.st_size;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (size < limit) {
        // A private copy: the file is not held, and a later truncation cannot reach it.
        auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        // When no memory can be had, the file is mapped instead.
        if (buffer) {
            int64_t done = 0;
            while (done < size) {
                const ssize_t n = pread(fd, buffer + done, static_cast<size_t>(size - done), done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // Zero bytes means the end came before the size that fstat gave; errno says
                    // nothing then.
                    const int code = n < 0 ? errno : 0;
                    std::free(buffer);
                    throw EFOpenError("Cannot read file \"" + path + "\". " +
                                      (code ? SystemErrorMessage(code) : std::string("The file changed while it was read.")));
                }
                done += n;
            }
            data_ = buffer;
            size_ = size;
            inMemory_ = true;
            return;
        }
    }
    void* view = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) throw EFOpenError("Cannot map file \"" + path + "\". " + SystemErrorMessage(errno));
    madvise(view, static_cast<size_t>(size), MADV_SEQUENTIAL);
    view_ = view;
    // closer closes fd on return, so the mapping keeps a duplicate for ReadAt.
    fd_ = dup(fd);
    if (fd_ < 0) {
        const int code = errno;
        munmap(view, static_cast<size_t>(size));
        view_ = nullptr;
        throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorMessage(code));
    }
    data_ = static_cast<const uint8_t*>(view);
    size_ = size;
    inMemory_ = false;
}

void TFileData::Release() noexcept {
    if (view_) {
        munmap(view_, static_cast<size_t>(size_));
        close(fd_);
    } else
        std::free(const_cast<uint8_t*>(data_));
    view_ = nullptr;
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
    inMemory_ = false;
}

void TFileData::Trim(int64_t from, int64_t to) noexcept {
    if (!view_ || to <= from) return;
    const long page = sysconf(_SC_PAGESIZE);
    // Both ends round down to a page. With pages of 4096, 5000 to 10000 becomes 4096 to 8192, and
    // the page that holds the end stays resident.
    from -= from % page;
    to -= to % page;
    if (to > from) madvise(static_cast<uint8_t*>(view_) + from, static_cast<size_t>(to - from), MADV_DONTNEED);
}


bool TFileData::ReadAt(int64_t offset, uint8_t* buffer, int64_t n) const noexcept {
    if (offset < 0 || n < 0 || offset + n > size_) return false;
    if (!view_) {
        std::memcpy(buffer, data_ + offset, static_cast<size_t>(n));
        return true;
    }
    for (int64_t done = 0; done < n;) {
        // On a mapped file that has shrunk, pread returns zero where touching the view would raise
        // SIGBUS.
        const ssize_t got = pread(fd_, buffer + done, static_cast<size_t>(n - done), offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += got;
    }
    return true;
}
