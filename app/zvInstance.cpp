/*
 * Lets a newly started copy pass its folder and arguments to a copy that already runs, over a Unix
 * stream socket. The starting copy takes the file lock, connects, reads a greeting with the
 * other's run mode, then sends one frame and waits for the acknowledgement; if nobody listens, it
 * binds the socket itself. From then on a listener thread serves connections and posts what it
 * reads to the main thread. Endpoint and thread share one TState. The lock must be held whenever
 * the socket file is claimed or removed, or two copies could undo each other's work.
 */
#include "zvInstance.h"

#include "zvDispatcher.h"
#include "zvFileLock.h"
#include "zvPrefs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Every message starts with this, so a stray connection is told apart at once.
constexpr char Magic[4] = {'Z', 'V', 'H', '1'};
constexpr char AckByte = 'A';
// A hand-over is a folder and a command line: these bounds are far above any
// real one and keep a bad peer from making the receiver hold much memory.
constexpr uint32_t MaxItems = 1024;
constexpr uint32_t MaxItemBytes = 65536;
constexpr size_t MaxFrameBytes = 1u << 20;
constexpr int ListenBacklog = 8;

using TClock = std::chrono::steady_clock;

// Owns one descriptor and closes it at the end of its scope; -1 means none. Copying is off because
// two owners would close the same number twice, perhaps after it was given to another file.
class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Stops at 0, since poll takes a negative time-out as waiting for ever. With the deadline 5 ms
// past, the result is 0 and poll looks just once.
int RemainingMs(TClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Reads exactly n bytes before the deadline; false on end, error, time-out or
// when wakeFd (if given) becomes readable.
bool ReadExact(int fd, void* buffer, size_t n, TClock::time_point deadline, int wakeFd = -1) {
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
        // The time-out is worked out anew on each pass, so neither signals nor a peer that sends
        // single bytes can stretch the wait past the deadline.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // A wake-up wins over data that is ready, so a peer that keeps sending does not hold up
        // the join in the destructor.
        if (ready <= 0 || (wakeFd >= 0 && fds[1].revents)) return false;
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error; a SIGPIPE would by default end the program.
bool WriteAll(int fd, const void* buffer, size_t n) {
    const auto* p = static_cast<const char*>(buffer);
    while (n > 0) {
        const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

void SetTimeouts(int fd) {
    timeval tv{HandOverTimeoutMs / 1000, (HandOverTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The other end runs as our own user.
bool PeerIsOurUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The closing NUL needs room too: with the 108 bytes that Linux gives sun_path, 107 characters
    // fit. A longer path is refused, as a shortened one would name another file.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void AppendUint32(std::string& out, uint32_t v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The frame is the magic, the item count, then a length and the bytes of each item. The items "/a"
// and "x" give 4 + 4 + (4 + 2) + (4 + 1) = 19 bytes. Numbers keep the machine's byte order, as
// both ends run on the same machine.
std::string BuildHandOver(const TStringList& items) {
    std::string frame(Magic, sizeof Magic);
    AppendUint32(frame, static_cast<uint32_t>(items.size()));
    for (const std::string& item : items) {
        AppendUint32(frame, static_cast<uint32_t>(item.size()));
        frame += item;
    }
    return frame;
}

// Applies the limits of ReadHandOver before sending. The total counts item bytes without the
// length fields, as the reader does: 16 items of 65536 bytes make exactly 1048576 and pass, one
// byte more fails.
bool FitsHandOver(const TStringList& items) {
    if (items.empty() || items.size() > MaxItems) return false;
    size_t total = 0;
    for (const std::string& item : items) {
        if (item.size() > MaxItemBytes || item.find('\0') != std::string::npos) return false;
        total += item.size();
    }
    return total <= MaxFrameBytes;
}

bool ReadMagic(int fd, TClock::time_point deadline, int wakeFd = -1) {
    char magic[sizeof Magic];
    return ReadExact(fd, magic, sizeof magic, deadline, wakeFd) &&
           std::memcmp(magic, Magic, sizeof Magic) == 0;
}

// One hand-over, every length checked before anything is kept.
bool ReadHandOver(int fd, TStringList& items, int wakeFd) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(HandOverTimeoutMs);
    uint32_t count = 0;
    if (!ReadMagic(fd, deadline, wakeFd) || !ReadExact(fd, &count, sizeof count, deadline, wakeFd))
        return false;
    if (count == 0 || count > MaxItems) return false;
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        // The size is tested before the string is made, so a wrong length cannot cause a large
        // allocation. After a false return items may hold the entries read so far; Serve drops
        // them.
        if (!ReadExact(fd, &size, sizeof size, deadline, wakeFd) || size > MaxItemBytes) return false;
        total += size;
        if (total > MaxFrameBytes) return false;
        std::string item(size, '\0');
        if (size && !ReadExact(fd, item.data(), size, deadline, wakeFd)) return false;
        if (item.find('\0') != std::string::npos) return false; // no path or switch holds a NUL
        items.push_back(std::move(item));
    }
    return true;
}

bool SameFile(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

} // namespace

// Shared by the endpoint, the listener thread and each posted hand-over, so it outlives the
// endpoint while a post is still queued. The thread reads the descriptors and Mode without a
// mutex: they are set before it starts and stay unchanged until it is joined.
struct TInstanceEndpoint::TState {
    std::string Path;
    // Device and inode tell the socket file bound by this copy from one that a later copy bound at
    // the same path.
    dev_t Dev = 0;
    ino_t Ino = 0;
    TRunMode Mode = rmFolderCompare;
    TFd ListenFd;
    // The destructor writes to this eventfd and nobody reads it back, so it stays readable and
    // ends both the wait in ListenLoop and one in ReadExact.
    TFd WakeFd;
    std::thread Thread;
    // Main thread only: hand-overs posted after the endpoint is gone are dropped.
    THandOverReceiver Receiver;
    bool Alive = true;
};

namespace {

void Serve(const std::shared_ptr<TInstanceEndpoint::TState>& state, int fd) {
    if (!PeerIsOurUser(fd)) return; // another user's copy gets nothing, not even our run mode
    SetTimeouts(fd);
    std::string greeting(Magic, sizeof Magic);
    greeting += static_cast<char>(state->Mode);
    if (!WriteAll(fd, greeting.data(), greeting.size())) return;
    TStringList items;
    // A copy that found us unsuited closes without a hand-over.
    if (!ReadHandOver(fd, items, state->WakeFd.Get())) return;
    // The captured state keeps Alive readable after the endpoint is gone. A plain bool is enough,
    // because the main thread alone reads and clears it.
    PostToMainThread([state, items = std::move(items)] {
        if (state->Alive && state->Receiver) state->Receiver(items);
    });
    // The acknowledgement says that the hand-over is queued, not that the receiver has run, so a
    // busy main thread does not delay the sender.
    std::string ack(Magic, sizeof Magic);
    ack += AckByte;
    WriteAll(fd, ack.data(), ack.size());
}

void ListenLoop(std::shared_ptr<TInstanceEndpoint::TState> state) {
    for (;;) {
        pollfd fds[2] = {{state->ListenFd.Get(), POLLIN, 0}, {state->WakeFd.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // The listening socket is non-blocking: a client that left between poll and accept gives
        // an error here, where a blocking call would hang out of WakeFd's reach. The accepted
        // socket blocks, as Linux does not pass that flag on.
        TFd connection(::accept4(state->ListenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.Get() < 0) continue;
        try {
            Serve(state, connection.Get());
        } catch (...) {
            // An allocation that failed drops this hand-over; the loop goes on.
        }
    }
}

// Binds the socket at path (whatever was there is gone) and starts answering.
std::unique_ptr<TInstanceEndpoint> Listen(const std::string& path, TRunMode mode,
                                          THandOverReceiver receiver) {
    sockaddr_un address;
    if (!FillAddress(path, address)) return nullptr;
    auto state = std::make_shared<TInstanceEndpoint::TState>();
    state->ListenFd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    state->WakeFd.Reset(::eventfd(0, EFD_CLOEXEC));
    if (state->ListenFd.Get() < 0 || state->WakeFd.Get() < 0) return nullptr;
    if (::bind(state->ListenFd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state->ListenFd.Get(), ListenBacklog) != 0)
        return nullptr;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return nullptr;
    state->Path = path;
    state->Dev = st.st_dev;
    state->Ino = st.st_ino;
    state->Mode = mode;
    state->Receiver = std::move(receiver);
    // The thread starts last, once the fields it reads are set.
    state->Thread = std::thread(ListenLoop, state);
    return std::make_unique<TInstanceEndpoint>(state);
}

// Removes a socket file that no copy answers on; anything else stays.
void RemoveStaleSocket(const std::string& path) {
    struct stat st {};
    // Unlinking takes away just the name. In a takeover the older copy keeps its listening
    // descriptor and runs on, but new starts no longer reach it.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

} // namespace

TInstanceEndpoint::TInstanceEndpoint(std::shared_ptr<TState> state) : state_(std::move(state)) {}

// The thread is joined first, so nothing more can be posted while the rest is taken down; clearing
// Alive then silences what is already queued.
TInstanceEndpoint::~TInstanceEndpoint() {
    const uint64_t one = 1;
    if (::write(state_->WakeFd.Get(), &one, sizeof one) < 0) {
        // The thread then ends with the process.
    }
    if (state_->Thread.joinable()) state_->Thread.join();
    state_->Alive = false;
    state_->Receiver = {};
    try {
        TFileLock lock(state_->Path);
        // A folder comparison may have taken the socket over: its file stays.
        if (SameFile(state_->Path, state_->Dev, state_->Ino)) ::unlink(state_->Path.c_str());
        state_->ListenFd.Reset();
    } catch (...) {
        // Without the lock the file stays behind. The next start is refused on connecting and then
        // removes it.
        state_->ListenFd.Reset();
    }
}

const std::string& TInstanceEndpoint::SocketPath() const {
    return state_->Path;
}

std::string InstanceSocketFolder(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    const std::string folder = std::string(runtime) + "/" + name;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // mkdir also lets an existing name pass, so its kind and owner are tested here. lstat does not
    // follow links, so a symbolic link is refused even when it leads to a folder.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
    return folder;
}

bool ActivatePreviousInstance(const std::string& name, TRunMode ownMode, const TStringList& items,
                              THandOverReceiver receiver, std::unique_ptr<TInstanceEndpoint>& endpoint) {
    endpoint.reset();
    const std::string folder = InstanceSocketFolder(name);
    if (folder.empty()) return false;
    const std::string path = folder + "/handover";
    sockaddr_un address;
    if (!FillAddress(path, address)) return false;
    try {
        // Claiming is one step for all copies: two starting together do not
        // both remove and bind the socket.
        TFileLock lock(path);
        // Not blocking while connecting: the queue of a copy that hangs may be full.
        TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.Get() < 0) return false;
        if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // Refused means that the file exists but nobody listens, as after a crash; ENOENT
            // means that there is no file. In both cases this copy claims the path.
            if (errno == ECONNREFUSED) {
                RemoveStaleSocket(path);
            } else if (errno != ENOENT) {
                return false; // a full queue or no access: run alone, leave the socket be
            }
            endpoint = Listen(path, ownMode, std::move(receiver));
            return false;
        }
        if (!PeerIsOurUser(fd.Get())) return false;
        ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
        SetTimeouts(fd.Get());
        const auto deadline = TClock::now() + std::chrono::milliseconds(HandOverTimeoutMs);
        uint8_t theirMode = 0;
        if (!ReadMagic(fd.Get(), deadline) || !ReadExact(fd.Get(), &theirMode, 1, deadline)) return false;
        // Two folder comparisons, or a file comparison that meets either kind, skip this branch
        // and go on to the hand-over.
        if (ownMode == rmFolderCompare && theirMode != rmFolderCompare) {
            // A folder comparison takes over from a file comparison; both run on.
            fd.Reset();
            RemoveStaleSocket(path);
            endpoint = Listen(path, ownMode, std::move(receiver));
            return false;
        }
        if (!FitsHandOver(items)) return false; // the receiver would refuse it
        const std::string frame = BuildHandOver(items);
        if (!WriteAll(fd.Get(), frame.data(), frame.size())) return false;
        char ack = 0;
        return ReadMagic(fd.Get(), deadline) && ReadExact(fd.Get(), &ack, 1, deadline) && ack == AckByte;
    } catch (...) {
        endpoint.reset();
        return false;
    }
}

bool HandOverToRunningCopy(TRunMode mode, THandOverReceiver receiver,
                           std::unique_ptr<TInstanceEndpoint>& endpoint) {
    endpoint.reset();
    if ((mode != rmFolderCompare && mode != rmFileCompare) || Preferences.AllowMultiInstances) return false;
    TStringList items{StartupFolder};
    const TStringList& args = ProcessArgumentList();
    items.insert(items.end(), args.begin(), args.end());
    return ActivatePreviousInstance(InstanceMappingName, mode, items, std::move(receiver), endpoint);
}

TStringList ParseForwardedCommandLine(const TStringList& items) {
    // The first three places are filled even when empty, so switches start at index 3. A lone
    // folder "/w" gives {"/w", "", ""}; a script as first argument leaves [1] empty.
    TStringList list{items.empty() ? std::string() : items[0], {}, {}};
    if (items.size() < 2) return list;
    const TArgumentWalk walk = WalkArguments(TStringList(items.begin() + 1, items.end()));
    if (!walk.FirstIsScript) list[1] = walk.First;
    list[2] = walk.Second;
    for (std::string s : walk.Switches) {
        if (s.empty()) continue;
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        list.push_back(std::move(s));
    }
    return list;
}

void ForwardedReadOnlySides(const TStringList& forwarded, bool& left, bool& right) {
    left = right = false;
    if (forwarded.size() > 3)
        ReadOnlySwitchSides(TStringList(forwarded.begin() + 3, forwarded.end()), left, right);
}
