/*
 * Starts other programs, waits for them or stops them, carries lists of strings through malloc
 * blocks, and opens help pages. Program starts share one prepared request, which checks the
 * arguments and sets the spawn attributes before a process exists. SpawnProcess leaves reaping the
 * child to its caller; the other routes reap by a message-pumping wait, by polling, in a
 * background thread or through a go-between process. Help pages reach the same starter by way of
 * the document opener, and the help folder and its cached availability are shared between threads
 * under one mutex.
 */
#include "zvProcess.h"

#include "SynchedThreads.h"
#include "TWSyncObjs.h"
#include "zvLog.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

// ---- Memory blocks

TGlobalMemHandle GlobalMemAlloc(size_t size) noexcept {
    // malloc(0) may give nullptr, which would read as a failure.
    return std::malloc(size ? size : 1);
}

void GlobalMemFree(TGlobalMemHandle block) noexcept {
    std::free(block);
}

size_t GlobalMemSize(TGlobalMemHandle block) noexcept {
    // The usable size may exceed what was asked for, so readers of a block must not take it as the
    // length of the data.
    return block ? malloc_usable_size(block) : 0;
}

namespace {

constexpr size_t kCountSize = 4;

// The part of a text that fits the block: up to its first NUL.
size_t BlockTextLength(const std::string& s) {
    // The NUL is also the separator in the block: a text "a", NUL, "b" copied whole would read
    // back as two texts and shift those after it.
    size_t nul = s.find('\0');
    return nul == std::string::npos ? s.size() : nul;
}

} // namespace

TGlobalMemHandle StringsToGlobalMem(const TStringList& list) noexcept {
    if (list.size() > UINT32_MAX) return nullptr;
    // The first pass adds up the exact size: the list "ab", "" needs 4 + 3 + 1 = 8 bytes.
    size_t size = kCountSize;
    for (const std::string& s : list) {
        size_t add = BlockTextLength(s) + 1;
        // Compared by subtraction because the sum itself could wrap round and pass the test.
        if (size > SIZE_MAX - add) return nullptr;
        size += add;
    }
    auto* p = static_cast<unsigned char*>(GlobalMemAlloc(size));
    if (!p) return nullptr;
    uint32_t count = static_cast<uint32_t>(list.size());
    // Written byte by byte, low byte first, so the layout does not depend on the machine: a count
    // of 258 becomes 2, 1, 0, 0.
    for (size_t i = 0; i < kCountSize; ++i)
        p[i] = static_cast<unsigned char>(count >> (8 * i));
    size_t pos = kCountSize;
    for (const std::string& s : list) {
        // Must be the same length that the sizing pass used, or the copy would run past the block.
        size_t len = BlockTextLength(s);
        std::memcpy(p + pos, s.data(), len);
        pos += len;
        p[pos++] = 0;
    }
    return p;
}

void ParseStringsBlock(const void* data, size_t size, TStringList& list) {
    list.clear();
    if (!data || size < kCountSize) return;
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t count = 0;
    for (size_t i = 0; i < kCountSize; ++i)
        count |= static_cast<uint32_t>(p[i]) << (8 * i);
    size_t pos = kCountSize;
    // Each text needs at least its NUL, so the block's size bounds the count.
    for (uint32_t i = 0; i < count && pos < size; ++i) {
        // The search is limited to the bytes left. A last text without its NUL is dropped, not
        // read beyond the block.
        const void* nul = std::memchr(p + pos, 0, size - pos);
        if (!nul) break;
        size_t end = static_cast<const unsigned char*>(nul) - p;
        list.emplace_back(reinterpret_cast<const char*>(p + pos), end - pos);
        // Steps over the NUL: with "ab" at offsets 4 and 5 its NUL is at 6, and the next text
        // starts at 7.
        pos = end + 1;
    }
}

void GlobalMemToStrings(TGlobalMemHandle block, TStringList& list) {
    list.clear();
    if (!block) return;
    // Frees the block on leaving the function, also when adding a text to the list throws for lack
    // of memory.
    struct FreeOnExit {
        TGlobalMemHandle b;
        ~FreeOnExit() { GlobalMemFree(b); }
    } freeOnExit{block};
    // The usable size may take in slack behind the last text; the count stored in the block ends
    // the reading before it.
    ParseStringsBlock(block, GlobalMemSize(block), list);
}

// ---- Command templates

TStringList SplitCommandTemplate(const std::string& commandTemplate) {
    TStringList args;
    std::string cur;
    bool inArg = false; // an empty quoted part still makes an argument
    bool quoted = false;
    const size_t n = commandTemplate.size();
    for (size_t i = 0; i < n; ++i) {
        char c = commandTemplate[i];
        if (c == '"') {
            inArg = true;
            // Holds just inside a quoted part: "a""b" in quotes gives a"b, and the second quote is
            // skipped. Outside one, two quotes open and close an empty part, which yields an empty
            // argument.
            if (quoted && i + 1 < n && commandTemplate[i + 1] == '"') {
                cur += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            // In a run of blanks inArg is already false after the first, so no empty arguments
            // arise between words.
            if (inArg) args.push_back(std::move(cur));
            cur.clear();
            inArg = false;
        } else {
            cur += c;
            inArg = true;
        }
    }
    // The last argument has no separator behind it. A quote left open takes in the rest of the
    // template.
    if (inArg) args.push_back(std::move(cur));
    return args;
}

// ---- Processes

namespace {

std::string OwnProgramFolder() {
    char buf[PATH_MAX];
    // readlink adds no NUL, so the text is built from the returned length. The result keeps its
    // trailing slash, "/opt/app/prog" giving "/opt/app/", and is empty when the link cannot be
    // read.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int32_t ExitCodeOfStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A started child as a wait object, so the main thread can keep pumping while
// it waits. The exit status is taken (and the child reaped) by the wait that
// sees it end.
class TProcessWaitHandle : public THandleObject {
public:
    explicit TProcessWaitHandle(pid_t pid) : pid_(pid) {
        // The descriptor becomes readable when the process ends. A failed call leaves -1, which
        // sends WaitFor to its polling fallback.
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    ~TProcessWaitHandle() override {
        if (pidfd_ >= 0) close(pidfd_);
    }
    TProcessWaitHandle(const TProcessWaitHandle&) = delete;
    TProcessWaitHandle& operator=(const TProcessWaitHandle&) = delete;

    TWaitResult WaitFor(uint32_t milliseconds) override {
        // After the child is reaped its pid may be given to another process, so a repeated wait
        // must answer from the stored result without calling waitpid again.
        if (done_) return wrSignaled;
        if (pidfd_ >= 0) {
            pollfd pfd{pidfd_, POLLIN, 0};
            // poll takes a signed int in which a negative value means no limit, so longer finite
            // waits are capped at INT_MAX.
            int timeout = milliseconds == INFINITE_WAIT
                              ? -1
                              : static_cast<int>(std::min<uint32_t>(milliseconds, INT_MAX));
            int r;
            while ((r = poll(&pfd, 1, timeout)) < 0 && errno == EINTR) {
            }
            if (r < 0) {
                LastError = errno;
                return wrError;
            }
            if (r == 0) return wrTimeout;
            // The child has ended by now, so the wait without WNOHANG returns at once with its
            // status.
            return Reap(0);
        }
        // Kernels without process descriptors: look again in short steps.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            // Looked at before the deadline is tested, so a wait of 0 milliseconds still notices a
            // child that has ended.
            TWaitResult r = Reap(WNOHANG);
            if (r != wrTimeout) return r;
            if (milliseconds != INFINITE_WAIT && std::chrono::steady_clock::now() >= deadline)
                return wrTimeout;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
        }
    }

    int32_t ExitCode() const { return exitCode_; }

private:
    // Step of the fallback wait: short against the run time of any program.
    static constexpr int kPollStepMs = 5;

    TWaitResult Reap(int flags) {
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid_, &status, flags)) < 0 && errno == EINTR) {
        }
        if (r < 0) {
            LastError = errno;
            return wrError;
        }
        // Happens just with WNOHANG: the child is still running, which the fallback loop takes as
        // a reason to look again.
        if (r == 0) return wrTimeout;
        exitCode_ = ExitCodeOfStatus(status);
        done_ = true;
        return wrSignaled;
    }

    pid_t pid_;
    int pidfd_ = -1;
    bool done_ = false;
    // Meaningful once a wait has returned wrSignaled; until then it reads 0 like a success.
    int32_t exitCode_ = 0;
};

// Owns the spawn attributes for one start, released on every path.
struct TSpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    TSpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~TSpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
};

void ReapInBackground(pid_t pid) {
    try {
        // The thread blocks in waitpid in the caller's place. It is detached and holds a copy of
        // the pid, so nothing has to outlive the call.
        std::thread([pid]() noexcept {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the ended child stays a zombie until we exit.
    }
}

// Everything one start needs, made before any process is made.
struct TSpawnRequest {
    std::vector<char*> argv;
    std::string dir;
    TSpawnSetup setup;

    TSpawnRequest(const TStringList& arguments, const std::string& folder) {
        if (arguments.empty() || arguments[0].empty()) throw EOSError({}, ENOENT);
        argv.reserve(arguments.size() + 1);
        for (const std::string& a : arguments) {
            // A NUL would silently cut the argument short.
            if (a.find('\0') != std::string::npos) throw EOSError({}, EINVAL);
            // Points into the caller's strings, so the argument list must stay alive and unchanged
            // until Spawn has returned. The cast is there for the parameter type of posix_spawnp.
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        dir = folder.empty() ? OwnProgramFolder() : folder;

        // The child performs these actions in the order they are added. The first error is kept in
        // err and the later steps are then skipped.
        int err = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Closes descriptors from 3 upwards; standard output and error stay shared with this
        // program.
        if (!err) err = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
        // The folder change takes place in the child, so the working directory of this process and
        // its other threads stays as it is.
        if (!err && !dir.empty()) err = posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str());
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // The new session also makes the child the leader of a process group numbered like its
        // pid; EndChild relies on that to signal the whole group.
        if (!err)
            err = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF);
        // Without the empty mask the child would start with the signals blocked that the calling
        // thread has blocked.
        if (!err) err = posix_spawnattr_setsigmask(&setup.attr, &none);
        // Signals this program ignores (a broken pipe) must not stay ignored in the child.
        if (!err) err = posix_spawnattr_setsigdefault(&setup.attr, &all);
        if (err) throw EOSError({}, err);
    }

    // 0 or the error number.
    int Spawn(pid_t& pid) {
        return posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
    }
};

} // namespace

pid_t SpawnProcess(const TStringList& arguments, const std::string& folder) {
    TSpawnRequest request(arguments, folder);
    pid_t pid = 0;
    // The error number is the return value, not errno. On success the caller has to reap the pid.
    if (int err = request.Spawn(pid)) throw EOSError({}, err);
    return pid;
}

void StartDetachedProcess(const TStringList& arguments, const std::string& folder) {
    // Built before the fork, so bad arguments and failed allocations throw in the parent and the
    // go-between finds everything ready.
    TSpawnRequest request(arguments, folder);
    // The go-between only starts the program and ends; it is reaped here at
    // once, and the program, an orphan then, is reaped by the system.
    const pid_t between = fork();
    if (between < 0) throw EOSError({}, errno);
    if (between == 0) {
        pid_t pid = 0;
        // The error number travels back as the exit status: a missing program ends the go-between
        // with ENOENT, which the parent raises as its own EOSError. 0 means started.
        const int err = request.Spawn(pid);
        // Straight to the kernel: nothing of the parent's (buffered output
        // above all) may run or be flushed a second time here.
        syscall(SYS_exit_group, err);
    }
    int status = 0;
    while (waitpid(between, &status, 0) < 0) {
        if (errno != EINTR) throw EOSError({}, errno);
    }
    // A go-between ended by a signal brings no error number, so ECHILD stands in for one.
    if (!WIFEXITED(status)) throw EOSError({}, ECHILD);
    if (int err = WEXITSTATUS(status)) throw EOSError({}, err);
}

int32_t ExecuteProcess(const TStringList& arguments, const std::string& folder, bool wait, bool hidden) {
    pid_t pid = SpawnProcess(arguments, folder);
    if (!wait) {
        // Somebody has to collect the exit status, or each program started without waiting would
        // remain a zombie while this one runs.
        ReapInBackground(pid);
        return 0;
    }
    TProcessWaitHandle handle(pid);
    TWaitResult r = WaitWithMessageLoop(handle);
    // A wait that failed without recording an error would otherwise raise error number 0, which
    // reads as success.
    if (r != wrSignaled) throw EOSError({}, handle.LastError ? handle.LastError : ECHILD);
    return handle.ExitCode();
}

namespace {

// Step of a stoppable wait: short against any run, long enough not to spin.
constexpr int kStopPollMs = 20;
// How long a process asked to stop may take before it is killed.
constexpr int kStopGraceMs = 2000;

// True when the child has ended; its exit code is then set.
bool ReapChild(pid_t pid, int32_t& exitCode) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return false;
    // A child that cannot be waited for counts as ended with code -1, so that the polling loops
    // stop instead of running on.
    if (r < 0) {
        exitCode = -1;
        return true;
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return true;
}

// Ends the child's whole process group (it runs in a session of its own).
void EndChild(pid_t pid) noexcept {
    int32_t code = 0;
    // A negative pid addresses the process group, so helpers the child started in that group get
    // the signal too.
    kill(-pid, SIGTERM);
    // At most 100 looks, 20 ms apart. A child that ends within them is reaped there and SIGKILL is
    // not sent.
    for (int waited = 0; waited < kStopGraceMs; waited += kStopPollMs) {
        if (ReapChild(pid, code)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    }
    kill(-pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait may block; it also removes the zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

int32_t RunProcessStoppable(const TStringList& arguments, const std::string& folder,
                            const std::function<bool()>& shouldStop, int32_t timeoutMs) {
    pid_t pid = SpawnProcess(arguments, folder);
    const auto started = std::chrono::steady_clock::now();
    int32_t exitCode = 0;
    for (;;) {
        // Tested before the stop conditions: a program that has already finished returns its exit
        // code even if a stop is requested or the time is up.
        if (ReapChild(pid, exitCode)) return exitCode;
        // An empty std::function would throw when called, so it is tested first and means that
        // nobody asks for a stop.
        const bool stopped = shouldStop && shouldStop();
        const bool late =
            timeoutMs > 0 && std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(timeoutMs);
        if (stopped || late) {
            EndChild(pid);
            // When both conditions hold at once, the request to stop wins and TimedOut is false.
            throw EProcessStopped(late && !stopped);
        }
        PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    }
}

const char* const DocumentOpener = "xdg-open";

std::string PathAsArgument(const std::string& path) {
    // "-x.html" becomes "./-x.html", the same file; "/a/-x.html" starts with a slash and stays as
    // it is.
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

namespace {

bool FindOnPath(const std::string& program) {
    // A name with a slash is a path of its own and is not looked up on PATH.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty PATH entry, as between the colons of "/bin::/usr/bin", stands for the current
        // folder.
        if (dir.empty()) dir.push_back('.');
        std::string candidate = dir + "/" + program;
        struct stat st;
        // Folders usually have execute permission too, so access alone would accept a folder of
        // that name.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos) return false;
        start = colon + 1;
    }
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as one.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Guards the two variables below, which must change together: the cached answer belongs to the
// current folder.
std::mutex helpLock;
std::string helpFolder;            // empty: beside the program
std::optional<bool> helpAvailable; // looked up once per folder

} // namespace

void ShellOpenDocument(const std::string& path, const std::string& folder) {
    ExecuteProcess({DocumentOpener, PathAsArgument(path)}, folder, false, false);
}

bool GetFileVersionNumbers(const std::string& fileName, uint16_t& major, uint16_t& minor, uint32_t& flags,
                           uint16_t& build, uint16_t& release) {
    major = minor = build = release = 0;
    flags = 0;
    return false;
}

// ---- Help

std::string HelpFolder() {
    std::lock_guard g(helpLock);
    return helpFolder.empty() ? OwnProgramFolder() + "help/" : helpFolder;
}

void SetHelpFolder(const std::string& folder) {
    std::lock_guard g(helpLock);
    helpFolder = folder;
    // Callers append page names directly, so the slash is ensured here. An empty folder stays
    // empty because that selects the default.
    if (!helpFolder.empty() && helpFolder.back() != '/') helpFolder += '/';
    // Drops the answer found for the previous folder, so the next query looks again.
    helpAvailable.reset();
}

bool HtmlHelpAvailable() {
    // HelpFolder takes helpLock itself and std::mutex is not recursive, so it has to be called
    // before the lock is taken here; the other order would deadlock.
    std::string folder = HelpFolder();
    std::lock_guard g(helpLock);
    if (!helpAvailable) helpAvailable = IsDirectory(folder) && FindOnPath(DocumentOpener);
    return *helpAvailable;
}

intptr_t CallHtmlHelp(void* window, const std::string& folder, uint32_t command, const std::string& topic) {
    if (!HtmlHelpAvailable() || command != HH_DISPLAY_TOPIC || topic.empty()) return 0;
    std::string page = folder;
    if (!page.empty() && page.back() != '/') page += '/';
    page += topic;
    if (!IsRegularFile(page)) return 0;
    try {
        ShellOpenDocument(page, folder);
        return 1;
    } catch (const EZVException& e) {
        // A failed start is logged and reported as 0 instead of thrown, so ShowHelpTopic can
        // answer with its message box.
        LogException(e, llError);
        return 0;
    }
}

void ShowHelpTopic(const std::string& topic) {
    if (topic.empty()) return;
    // The same box covers each cause of a 0: no help folder, no opener, a missing page or a failed
    // start.
    if (CallHtmlHelp(nullptr, HelpFolder(), HH_DISPLAY_TOPIC, topic) == 0)
        ShowMessageDlg("HTML help not installed", mtError, mbOK);
}

bool WinHelpHandler(uint16_t command, intptr_t data, bool& callHelp) {
    callHelp = true;
    return false;
}
