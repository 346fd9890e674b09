#include "zvAtomicFile.h"

#include "zvExceptions.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Distinct enough that no name a user gives (a dated "log.tmp-...") matches it.
constexpr const char* AtomicTempMark = ".zv2-tmp-";
constexpr size_t AtomicTempRandomLength = 12;
// A temporary file being written is touched far more often; a day leaves
// room for a slow write of another running instance.
constexpr time_t StaleTemporaryAge = 24 * 60 * 60;
// Folders remembered as tidied; past this the memory starts again.
constexpr size_t MaxTidiedFolders = 10000;
// Tries at an unused random name before giving up.
constexpr int TempNameAttempts = 16;
// Temporary files that one process writes at the same time.
constexpr int SignalGuardSlots = 16;

std::string RandomSuffix() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (size_t i = 0; i < AtomicTempRandomLength; ++i)
        s += digits[gen() % 36];
    return s;
}

bool AllOf(std::string_view text, bool (*pred)(char)) {
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}
bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsLowerAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

// One stored path. seq is odd while the path is written, so the handler
// never takes a half-written one.
struct TGuardSlot {
    std::atomic<bool> taken{false};
    std::atomic<bool> armed{false};
    std::atomic<uint32_t> seq{0};
    char path[PATH_MAX];
};
TGuardSlot guardSlots[SignalGuardSlots];
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// The run's private folder, emptied and removed on a signal.
TGuardSlot folderSlot;
// Levels of folders below it that the handler empties: it holds files and
// the work folders of a few jobs, never deeper trees.
constexpr int SignalFolderDepth = 3;
// Passes over one folder: entries removed during a listing may hide others.
constexpr int SignalFolderPasses = 8;

// A slot's path, copied while no writer changes it; false when it is not armed.
bool ReadSlot(const TGuardSlot& slot, char (&path)[PATH_MAX]) {
    if (!slot.armed.load(std::memory_order_acquire)) return false;
    const uint32_t before = slot.seq.load(std::memory_order_acquire);
    if (before & 1) return false;
    size_t i = 0;
    for (; i + 1 < sizeof path && slot.path[i] != '\0'; ++i)
        path[i] = slot.path[i];
    path[i] = '\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    return slot.seq.load(std::memory_order_relaxed) == before && slot.armed.load();
}

// Removes what the folder holds and then the folder, with the system's own
// calls only (the listing through getdents64, as readdir does).
void RemoveFolderOnSignal(int parent, const char* name, int depth) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct TDirent64 {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[4096];
    for (int pass = 0; pass < SignalFolderPasses; ++pass) {
        if (::lseek(fd, 0, SEEK_SET) < 0) break;
        bool removed = false;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const TDirent64*>(buffer + at);
                at += entry->reclen;
                const char* child = entry->name;
                if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0'))) continue;
                if (entry->type == DT_DIR) {
                    if (depth < SignalFolderDepth) RemoveFolderOnSignal(fd, child, depth + 1);
                    removed = true;
                } else if (::unlinkat(fd, child, 0) == 0) {
                    removed = true;
                }
            }
        }
        if (!removed) break;
    }
    ::close(fd);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Only calls that are safe in a signal handler: atomics, unlink, the
// folder calls above, raise.
extern "C" void RemoveTempFilesOnSignal(int sig) {
    const int savedErrno = errno;
    char path[PATH_MAX];
    for (TGuardSlot& slot : guardSlots)
        if (ReadSlot(slot, path)) ::unlink(path);
    if (ReadSlot(folderSlot, path)) RemoveFolderOnSignal(AT_FDCWD, path, 0);
    errno = savedErrno;
    // The action was reset to the default on entry: the signal ends the
    // program as it would have without us, once this handler returns.
    ::raise(sig);
}

std::once_flag handlersInstalled;

void InstallSignalHandlers() {
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        // An ignored signal stays ignored; another handler stays in charge.
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = RemoveTempFilesOnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &action, nullptr);
    }
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

void WriteFileAtomically(const std::string& path, std::string_view data, mode_t newFileMode) {
    // Through a link the file it names is written and the link stays, as a
    // plain write would do; renaming over the link would leave that file old.
    std::string target = path;
    struct stat lst{};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) target = resolved;
    }
    mode_t mode = newFileMode;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string tmp;
    Fd f;
    f.fd = CreateTemporaryBeside(target, tmp);
    if (f.fd < 0) throw EOSError("Cannot create a temporary file for " + path, errno);
    TTempFileSignalGuard guard;
    guard.Arm(tmp);

    auto fail = [&](const std::string& what) {
        int e = errno;
        ::close(f.fd);
        f.fd = -1;
        ::unlink(tmp.c_str());
        throw EOSError(what, e);
    };
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Error writing " + path);
        }
        done += size_t(n);
    }
    if (::fchmod(f.fd, mode) != 0) fail("Error writing " + path);
    if (::fsync(f.fd) != 0) fail("Error writing " + path);
    if (::close(f.fd) != 0) {
        f.fd = -1;
        int e = errno;
        ::unlink(tmp.c_str());
        throw EOSError("Error writing " + path, e);
    }
    f.fd = -1;
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        throw EOSError("Error writing " + path, e);
    }
}

namespace {

std::string ReadToEnd(int fd, const std::string& path, size_t maxBytes) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EOSError("Error reading " + path, errno);
        }
        if (n == 0) break;
        if (size_t(n) > maxBytes - out.size()) throw EFileTooLarge(path + " is too large");
        out.append(buf, size_t(n));
    }
    return out;
}

} // namespace

std::string ReadWholeFile(const std::string& path, size_t maxBytes) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) throw EOSError("Cannot open file \"" + path + "\"", errno);
    return ReadToEnd(f.fd, path, maxBytes);
}

std::string ReadRegularFile(const std::string& path, size_t maxBytes) {
    Fd f;
    // Non-blocking, so that opening a pipe without a writer returns at once.
    f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f.fd < 0) throw EOSError("Cannot open file \"" + path + "\"", errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw EOSError("Cannot open file \"" + path + "\"", errno);
    if (!S_ISREG(st.st_mode)) throw EOSError(path + " is not a regular file", EINVAL);
    if (static_cast<uint64_t>(st.st_size) > maxBytes) throw EFileTooLarge(path + " is too large");
    return ReadToEnd(f.fd, path, maxBytes);
}

bool FileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsOwnTemporaryName(std::string_view name) {
    const std::string_view prefix = CopyTempPrefix, suffix = CopyTempSuffix;
    if (name.size() == prefix.size() + CopyTempNameLength + suffix.size() && name.starts_with(prefix) &&
        name.ends_with(suffix))
        return AllOf(name.substr(prefix.size(), CopyTempNameLength), IsAlnum);
    const std::string_view mark = AtomicTempMark;
    if (name.size() <= mark.size() + AtomicTempRandomLength) return false;
    const size_t at = name.size() - AtomicTempRandomLength - mark.size();
    return name.substr(at, mark.size()) == mark && AllOf(name.substr(at + mark.size()), IsLowerAlnum);
}

int CreateTemporaryBeside(const std::string& path, std::string& tmp) {
    const size_t slash = path.rfind('/');
    TidyFolderBeforeWrite(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
        tmp = path + AtomicTempMark + RandomSuffix();
        const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

mode_t ProcessUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        try {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
        } catch (const std::exception&) {
            break;
        }
    }
    return 077;
}

void TidyFolderBeforeWrite(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    {
        static std::mutex lock;
        static std::set<std::string> tidied;
        std::lock_guard<std::mutex> guard(lock);
        if (tidied.size() >= MaxTidiedFolders) tidied.clear();
        if (!tidied.insert(folder).second) return;
    }
    RemoveStaleTemporaryFiles(folder, std::time(nullptr));
}

void RemoveStaleTemporaryFiles(const std::string& folder, time_t now) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const time_t before = now - StaleTemporaryAge;
    const uid_t user = ::geteuid();
    while (dirent* entry = ::readdir(dir)) {
        if (!IsOwnTemporaryName(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && st.st_uid == user && (st.st_mode & 07777) == 0600 && st.st_nlink == 1 &&
            st.st_mtime < before && st.st_ctime < before)
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

void TTempFileSignalGuard::Arm(const std::string& path) {
    Disarm();
    std::call_once(handlersInstalled, InstallSignalHandlers);
    if (path.empty() || path.size() >= PATH_MAX) return;
    for (int i = 0; i < SignalGuardSlots; ++i) {
        TGuardSlot& slot = guardSlots[i];
        bool expected = false;
        if (!slot.taken.compare_exchange_strong(expected, true)) continue;
        slot.seq.fetch_add(1, std::memory_order_acq_rel);
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.seq.fetch_add(1, std::memory_order_release);
        slot.armed.store(true, std::memory_order_release);
        slot_ = i;
        return;
    }
}

void SetSignalRemovedFolder(const std::string& folder) {
    std::call_once(handlersInstalled, InstallSignalHandlers);
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    folderSlot.armed.store(false, std::memory_order_release);
    if (folder.empty() || folder.size() >= PATH_MAX) return;
    folderSlot.seq.fetch_add(1, std::memory_order_acq_rel);
    std::memcpy(folderSlot.path, folder.c_str(), folder.size() + 1);
    folderSlot.seq.fetch_add(1, std::memory_order_release);
    folderSlot.armed.store(true, std::memory_order_release);
}

void TTempFileSignalGuard::Disarm() {
    if (slot_ < 0) return;
    guardSlots[slot_].armed.store(false, std::memory_order_release);
    guardSlots[slot_].taken.store(false, std::memory_order_release);
    slot_ = -1;
}
