/*
 * Gives the program Windows-style file calls on top of the Linux *at system calls: attributes,
 * searches, copies, moves, tree deletion, temporary files and streams. Paths pass through TAtPath
 * in most calls, so that names longer than the system limit still work. Calls that return a bool
 * or a descriptor mostly leave the reason for a failure in errno, while copies, moves with
 * progress and streams throw. The run's private temporary folder and the lock on it are shared
 * state behind one mutex, made by GetTempFolder and given up by RemovePrivateTempFolder.
 */
#include "zvFileAPI.h"
#include "zvPrivateTemp.h"

#include "zvAtomicFile.h"
#include "zvWildcards.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// One descriptor per folder level while a tree is deleted: this keeps the
// deletion well inside the default limit of 1,024 open files.
constexpr int MaxTreeDepth = 256;
// Large enough that copying is bound by the disks, small enough for progress.
constexpr size_t CopyChunkBytes = 1 << 20;
// Tries at an unused random name before giving up.
constexpr int TempNameAttempts = 100;
constexpr size_t TempNameLength = CopyTempNameLength;

// Sole owner of a descriptor, hence not copyable. Closing keeps errno, so a function can return
// after a failed call and its caller still sees that call's reason.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    void Close() {
        if (fd >= 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
        }
        fd = -1;
    }
};

// A path made usable by the *at calls: short paths go to the system whole;
// longer ones are opened a piece (below PATH_MAX) at a time, leaving the
// last piece relative to the folder reached.
class TAtPath {
public:
    // Traced with a PATH_MAX of 4,096 and a path of 5,000 bytes: the last slash at or before index
    // 4,094 ends the first piece, that folder is opened, and the remaining bytes, now short
    // enough, become the name relative to it. A single element too long to hold a slash in that
    // range fails with ENAMETOOLONG.
    explicit TAtPath(const std::string& path) {
        if (path.empty()) {
            err_ = ENOENT;
            return;
        }
        std::string_view rest = path;
        while (rest.size() >= PATH_MAX) {
            // PATH_MAX counts the closing null, so a piece may hold one byte less; searching from
            // PATH_MAX - 2 stays below that.
            size_t slash = rest.rfind('/', PATH_MAX - 2);
            if (slash == std::string_view::npos || slash == 0) {
                err_ = ENAMETOOLONG;
                return;
            }
            std::string piece(rest.substr(0, slash));
            int next = ::openat(Dir(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) {
                err_ = errno;
                return;
            }
            // The old folder is closed only now because the piece was opened relative to it.
            dir_.Close();
            dir_.fd = next;
            rest.remove_prefix(slash + 1);
            // After a doubled slash the rest would start with "/" and count as an absolute path,
            // for which the *at calls ignore the folder descriptor.
            while (!rest.empty() && rest.front() == '/')
                rest.remove_prefix(1);
        }
        // Nothing is left when the path ended in a slash; "." then names the folder just reached.
        name_ = rest.empty() ? std::string(".") : std::string(rest);
    }
    bool Ok() const { return err_ == 0; }
    // For boolean callers: sets errno and reports.
    bool Check() const {
        // The reason is stored by the constructor and put into errno here, since other calls may
        // have changed errno in between.
        if (err_ != 0) errno = err_;
        return err_ == 0;
    }
    // AT_FDCWD makes a short relative path start at the current folder, as in the ordinary calls.
    int Dir() const { return dir_.fd >= 0 ? dir_.fd : AT_FDCWD; }
    const char* Name() const { return name_.c_str(); }

private:
    Fd dir_;
    std::string name_;
    int err_ = 0;
};

// Keeps the first character, so that "a/b//" gives "a/b" and "///" gives "/" rather than an empty
// path.
std::string StripTrailingSlashes(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    return path.substr(0, end);
}

// The last element of the path ("" for "/").
std::string BaseName(const std::string& path) {
    std::string p = StripTrailingSlashes(path);
    if (p == "/") return "";
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The folder part of the path: "." when there is none, "/" at the top.
std::string FolderOf(const std::string& path) {
    std::string p = StripTrailingSlashes(path);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    size_t end = slash;
    while (end > 0 && p[end - 1] == '/')
        --end;
    return end == 0 ? std::string("/") : p.substr(0, end);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Looks at the last element only: "/home/.cfg/" is hidden, "/home/.cfg/a" is not, and neither are
// "." and "..".
bool IsHiddenName(const std::string& path) {
    std::string name = BaseName(path);
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// An O_PATH descriptor of the folder, -1 with errno on failure.
int OpenFolder(const std::string& folder) {
    TAtPath at(folder);
    if (!at.Check()) return -1;
    // O_PATH needs no read permission on the folder. The descriptor serves as a base for *at calls
    // but cannot list the folder; DeleteContents and LongFindFirst open theirs with O_RDONLY for
    // that.
    return ::openat(at.Dir(), at.Name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The entry itself and, for a link, what it points at (the link itself when
// the target is missing).
bool StatEntry(const std::string& path, struct stat& st, bool& isLink) {
    TAtPath at(path);
    if (!at.Check()) return false;
    struct stat own {};
    if (::fstatat(at.Dir(), at.Name(), &own, AT_SYMLINK_NOFOLLOW) != 0) return false;
    isLink = S_ISLNK(own.st_mode);
    st = own;
    // The failed call may leave st in any state, so the link's own data is put back.
    if (isLink && ::fstatat(at.Dir(), at.Name(), &st, 0) != 0) st = own;
    return true;
}

// Read-only is judged by the owner's write bit alone, whoever is running: mode 0464 counts as
// read-only although the group may write. For a link, st normally describes the target, and isLink
// adds the reparse point flag.
uint32_t AttributesOf(const struct stat& st, bool isLink, bool hidden) {
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    if (hidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (isLink) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes;
}

FILETIME ToFileTime(const struct timespec& ts) {
    FILETIME t;
    // A time that FILETIME cannot hold becomes the zero FILETIME rather than an error.
    if (!UnixTimeToFileTime(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec), t)) return FILETIME{};
    return t;
}

// The size of a folder is given as 0, since st_size there measures the directory entry list and
// not the contents.
void FillFindData(TZVFindData& data, const std::string& name, const struct stat& st, bool isLink) {
    data.Name = name;
    data.Attributes = AttributesOf(st, isLink, !name.empty() && name[0] == '.');
    data.LastWriteTime = ToFileTime(st.st_mtim);
    data.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

// Lengths above the 32-byte buffer are cut to 32. The loop is needed because getrandom may be
// interrupted by a signal or return fewer bytes than asked.
std::string RandomName(size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[32];
    length = std::min(length, sizeof bytes);
    size_t got = 0;
    while (got < length) {
        ssize_t n = ::getrandom(bytes + got, length - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No kernel randomness: O_EXCL still keeps names from colliding.
            for (; got < length; ++got)
                bytes[got] = static_cast<unsigned char>(std::rand());
            break;
        }
        got += static_cast<size_t>(n);
    }
    std::string name;
    for (size_t i = 0; i < length; ++i)
        name += alphabet[bytes[i] % (sizeof alphabet - 1)];
    return name;
}

// Makes a new file of the mode with an unused name in the open folder.
int CreateUniqueFileAt(int folderFd, const std::string& prefix, const std::string& suffix, std::string& name,
                       mode_t mode = 0600) {
    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
        name = prefix + RandomName(TempNameLength) + suffix;
        int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a taken name is worth another try; an error such as EACCES would come back for each
        // name. O_EXCL makes the test and the creation one step, so two processes cannot both get
        // the same file. On failure, name holds the last try and means nothing.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return true;
    // These three codes say that the kernel or the file system lacks the flag. Any other, EEXIST
    // and EXDEV among them, is the real answer, and callers test for it.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // File systems without the flag: check, then rename.
    struct stat st {};
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromDir, from, toDir, to) == 0;
}

// write may take only part of the data, so the loop goes on from where it stopped. On false, some
// bytes may already be in the file.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Removes everything inside the open folder without following links or
// crossing into another file system. Returns the first errno, 0 when all went.
int DeleteContents(int folderFd, dev_t device, int depth) {
    // LongDeleteTree starts at depth 1, so 256 nested levels are emptied and the 257th is refused.
    if (depth > MaxTreeDepth) return ENAMETOOLONG;
    // All names are gathered and the listing closed before anything is removed. Deleting during
    // readdir could make it skip entries, and a listing kept open would cost a second descriptor
    // at each level.
    std::vector<std::string> names;
    {
        // fdopendir takes over the descriptor it is given and closedir closes it. Opening "." anew
        // leaves folderFd usable for the deletions.
        int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0) return errno;
        DIR* dir = ::fdopendir(listFd);
        if (!dir) {
            int e = errno;
            ::close(listFd);
            return e;
        }
        for (;;) {
            // readdir returns null both at the end and on failure; only an errno cleared
            // beforehand tells them apart.
            errno = 0;
            dirent* de = ::readdir(dir);
            if (!de) {
                int e = errno;
                ::closedir(dir);
                if (e != 0) return e;
                break;
            }
            if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
                names.emplace_back(de->d_name);
        }
    }
    int first = 0;
    auto note = [&first](int e) {
        // An entry that is already gone is what was wanted, so ENOENT does not count. The first
        // error is the useful one: a file that cannot be removed makes each folder above it fail
        // later with ENOTEMPTY.
        if (first == 0 && e != ENOENT) first = e;
    };
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            note(errno);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(folderFd, name.c_str(), 0) != 0) note(errno);
            continue;
        }
        // A mount point stays as it is; removing it then fails with EBUSY.
        if (st.st_dev == device) {
            // O_NOFOLLOW refuses a link put in place of the folder since the fstatat above, so the
            // descent stays inside the tree.
            Fd child(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.fd < 0) {
                note(errno);
                continue;
            }
            if (int e = DeleteContents(child.fd, device, depth + 1)) note(e);
        }
        if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0) note(errno);
    }
    return first;
}

// Copies the regular file from into a new file beside to and renames it
// over to (or, with noReplace, only where nothing is). Throws EOSError.
void CopyFileCore(const std::string& from, const std::string& to, const TZVCopyProgress& progress,
                  bool noReplace, bool writeThrough) {
    if (from.empty() || to.empty()) throw EOSError("", ENOENT);
    Fd source(LongOpenFile(from, fmOpenRead | fmSequentialScan));
    if (source.fd < 0) throw EOSError("", errno);
    struct stat st {};
    if (::fstat(source.fd, &st) != 0) throw EOSError("", errno);
    // Devices and pipes have no end to copy to.
    if (!S_ISREG(st.st_mode)) throw EOSError("", EINVAL);

    std::string toName = BaseName(to);
    if (toName.empty()) throw EOSError("", EISDIR);
    Fd folder(OpenFolder(FolderOf(to)));
    if (folder.fd < 0) throw EOSError("", errno);
    struct stat existing {};
    // Any failure of this lookup counts as nothing being there. A link at the destination is
    // itself what gets replaced, since neither this call nor the rename follows it.
    bool replacing = ::fstatat(folder.fd, toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && noReplace) throw EOSError("", EEXIST);

    // The temporary file lies in the destination folder because a rename works only within one
    // file system. Until that rename an existing destination keeps its old content, so a copy that
    // fails or is cancelled leaves it as it was.
    std::string tempName;
    TidyFolderBeforeWrite(FolderOf(to));
    Fd target(CreateUniqueFileAt(folder.fd, CopyTempPrefix, CopyTempSuffix, tempName));
    if (target.fd < 0) throw EOSError("", errno);
    TTempFileSignalGuard guard;
    guard.Arm(JoinPath(FolderOf(to), tempName));
    // Ends the copy on every path by throwing. The code arrives by value, taken before close and
    // unlinkat can change errno.
    auto fail = [&](int e) {
        target.Close();
        ::unlinkat(folder.fd, tempName.c_str(), 0);
        throw EOSError("", e);
    };

    const int64_t total = st.st_size;
    int64_t done = 0;
    // Called once before any data, so an empty file is reported too and the copy can be cancelled
    // at the start. A true result from progress means cancel and surfaces as ECANCELED.
    if (progress && progress(target.fd, 0, total)) fail(ECANCELED);
    std::vector<char> buffer(CopyChunkBytes);
    for (;;) {
        ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) break;
        if (!WriteAll(target.fd, buffer.data(), static_cast<size_t>(n))) fail(errno);
        done += n;
        if (progress && progress(target.fd, done, total)) fail(ECANCELED);
    }
    // Checked once all bytes are read: a source written to meanwhile could give a mix of old and
    // new data, which must not reach the destination name.
    if (SourceChangedDuringCopy(source.fd, st, done)) {
        target.Close();
        ::unlinkat(folder.fd, tempName.c_str(), 0);
        throw ESourceChangedError(from);
    }
    // The file was made with mode 0600 and gets the source's permissions only when its content is
    // complete. The mask leaves out the set-user-ID, set-group-ID and sticky bits.
    if (::fchmod(target.fd, st.st_mode & 0777) != 0) fail(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Must come after the last write, which would otherwise move the modification time to now.
    if (::futimens(target.fd, times) != 0) fail(errno);
    // A file that replaces another must be on disk before the old one goes.
    if ((writeThrough || replacing) && ::fsync(target.fd) != 0) fail(errno);
    // Closed by hand because some file systems report a write error only at this point. Setting fd
    // to -1 keeps the destructor from closing the same number again, when it might already belong
    // to another file.
    int closed = ::close(target.fd);
    target.fd = -1;
    if (closed != 0) fail(errno);
    bool renamed = noReplace ? RenameNoReplaceAt(folder.fd, tempName.c_str(), folder.fd, toName.c_str())
                             : ::renameat(folder.fd, tempName.c_str(), folder.fd, toName.c_str()) == 0;
    if (!renamed) fail(errno);
}

// Reads an extended attribute; false with errno for failures other than
// "none there" (value left empty then).
bool ReadXattr(const std::string& path, const char* name, std::string& value) {
    // Asks for the size first, then for the value. The value may change between the two calls: if
    // it shrank, the second resize trims the string; if it grew, ERANGE starts another of the four
    // tries.
    value.clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) return errno == ENODATA || errno == EOPNOTSUPP;
        value.resize(static_cast<size_t>(size));
        ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false; // ERANGE: it grew meanwhile
    }
    return false;
}

// With present false the attribute is removed, and one that was not there, or that the file system
// does not support, counts as removed.
bool WriteXattr(const std::string& path, const char* name, const std::string& value, bool present) {
    if (present) return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
    if (::removexattr(path.c_str(), name) == 0) return true;
    return errno == ENODATA || errno == EOPNOTSUPP;
}

// getxattr and chmod take a path, while fgetxattr and fchmod refuse an O_PATH descriptor. This
// name lets the path calls reach the very file that is open, even if it has been renamed since.
std::string ProcPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string FileSystemTypeName(long type) {
    struct Known {
        long type;
        const char* name;
    };
    static const Known known[] = {
        {0xEF53, "ext4"},         {0x01021994, "tmpfs"}, {0x9123683E, "btrfs"}, {0x58465342, "xfs"},
        {0x6969, "nfs"},          {0x4d44, "vfat"},      {0x5346544e, "ntfs"},  {0x65735546, "fuse"},
        {0x794c7630, "overlay"},  {0x2fc12fc1, "zfs"},   {0xFF534D42, "cifs"},  {0x9660, "iso9660"},
        {0x15013346, "udf"},      {0x2011BAB0, "exfat"}, {0x3153464a, "jfs"},   {0x52654973, "reiserfs"},
        {0x73717368, "squashfs"}, {0xF2F52010, "f2fs"},
    };
    for (const Known& k : known)
        if (k.type == type) return k.name;
    // A type outside the table is shown by its number: 0x1234 gives "0x1234".
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(type));
    return text;
}

// Guards TempFolderPath and TempFolderLock, which change together. Being built on first use, all
// three are ready even for a call made while other static objects are still being set up.
std::mutex& TempMutex() {
    static std::mutex m;
    return m;
}
std::string& TempFolderPath() {
    static std::string path;
    return path;
}

// The private folders are "zv2-" and the six letters and digits of mkdtemp.
constexpr const char* PrivateTempPrefix = "zv2-";
constexpr size_t PrivateTempRandomLength = 6;
// Untouched this long, a folder nobody holds is a killed run's: as for the
// leftovers beside copies, a day leaves room for runs that hold no lock.
constexpr time_t StalePrivateFolderAge = 24 * 60 * 60;

// The name must have exactly 4 + 6 characters: "zv2-a1B2c3" passes, while "zv2-a1B2c" is too short
// and "zv2-a1B2c_" has a character outside letters and digits.
bool IsPrivateTempName(std::string_view name) {
    const std::string_view prefix = PrivateTempPrefix;
    if (name.size() != prefix.size() + PrivateTempRandomLength || !name.starts_with(prefix)) return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

std::string TempBase() {
    const char* env = std::getenv("TMPDIR");
    // An empty or relative TMPDIR is ignored, since a relative one would change its meaning with
    // the current folder.
    return env && env[0] == '/' ? StripTrailingSlashes(env) : std::string("/tmp");
}

// The open folder whose shared lock marks the run's private folder as in use.
int& TempFolderLock() {
    static int fd = -1;
    return fd;
}

// lstat makes a link fail the test even when it points at a fitting folder. The folder must belong
// to the effective user and give nobody else any permission.
bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0777) == 0700;
}

} // namespace

// ---- Privileges ---------------------------------------------------------

bool HasRestorePrivilege() {
    // A fixed answer that asks the system nothing, so the change of owner in
    // CopySecurityDescriptor can still be refused to an ordinary user.
    return true;
}

// ---- Temporary files ------------------------------------------------------

std::string GetTempFolder() {
    std::lock_guard<std::mutex> lock(TempMutex());
    std::string& folder = TempFolderPath();
    // The folder is tested again on each call, because a cleaner may have deleted it or its mode
    // may have changed during a long run; a new one is then made below.
    if (!folder.empty() && IsPrivateFolder(folder)) return folder + "/";
    const std::string base = TempBase();
    // mkdtemp replaces the six X in place and creates the folder with mode 0700, which is what
    // IsPrivateFolder asks for later.
    std::string pattern = JoinPath(base, std::string(PrivateTempPrefix) + "XXXXXX");
    bool made = ::mkdtemp(pattern.data()) != nullptr;
    if (!made && base != "/tmp") {
        // A TMPDIR that cannot take the folder: the system's default place.
        pattern = std::string("/tmp/") + PrivateTempPrefix + "XXXXXX";
        made = ::mkdtemp(pattern.data()) != nullptr;
    }
    if (!made) throw EOSError("Cannot create a temporary folder in " + base, errno);
    folder = pattern;
    // Held for the run: a later run tidies only folders nobody holds.
    int& held = TempFolderLock();
    // Reached with an old descriptor when the earlier folder was given up; closing it drops the
    // lock on that folder.
    if (held >= 0) ::close(held);
    // O_CLOEXEC keeps a started program from inheriting the descriptor, and with it the lock,
    // beyond the end of this run. A failure to open or lock is not an error: the folder is then
    // protected by its age alone.
    held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held >= 0) ::flock(held, LOCK_SH | LOCK_NB);
    SetSignalRemovedFolder(folder);
    return folder + "/";
}

void RemovePrivateTempFolder() {
    std::lock_guard<std::mutex> lock(TempMutex());
    std::string& folder = TempFolderPath();
    SetSignalRemovedFolder({});
    // Tested again before deleting, since the path may by now name something that is not the run's
    // own folder.
    if (!folder.empty() && IsPrivateFolder(folder)) LongDeleteTree(folder);
    folder.clear();
    int& held = TempFolderLock();
    // The lock goes only after the deletion, so that another run does not start tidying the same
    // folder meanwhile. With path and lock reset, a later GetTempFolder starts afresh.
    if (held >= 0) ::close(held);
    held = -1;
}

// GetTempFolder may have fallen back to /tmp, so leftovers can lie in either place. When TMPDIR is
// itself /tmp it is listed once.
std::vector<std::string> PrivateTempBases() {
    std::vector<std::string> bases{TempBase()};
    if (bases.front() != "/tmp") bases.push_back("/tmp");
    return bases;
}

void RemoveStalePrivateTempFolders(const std::string& base, time_t now) {
    std::string own;
    {
        // Copies the path and lets the mutex go, so that GetTempFolder in another thread need not
        // wait for the scan and the deletions.
        std::lock_guard<std::mutex> lock(TempMutex());
        own = TempFolderPath();
    }
    const uid_t user = ::geteuid();
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return;
    // Collected first and deleted after closedir, so that the deletions do not disturb the
    // listing.
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!IsPrivateTempName(name)) continue;
        const std::string path = JoinPath(base, std::string(name));
        struct stat st {};
        // Skips the run's own folder and whatever is not a real folder of this user with mode
        // exactly 0700, special bits included. On age, with now at 1,000,000 the limit is 913,600:
        // a folder last changed at 913,600 is stale, one changed at 913,601 is kept.
        if (path == own || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user ||
            (st.st_mode & 07777) != 0700 || st.st_mtime > now - StalePrivateFolderAge)
            continue;
        stale.push_back(path);
    }
    ::closedir(dir);
    for (const std::string& path : stale) {
        // The exclusive lock cannot be had while a run holds the shared one from GetTempFolder.
        // LOCK_NB passes such a folder over instead of waiting for that run to end.
        Fd held(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A run that still holds it is alive, however old the folder.
        if (held.fd < 0 || ::flock(held.fd, LOCK_EX | LOCK_NB) != 0) continue;
        LongDeleteTree(path);
    }
}

// Creates the file and leaves it empty and closed, so the name is already taken when the caller
// opens it; removing it is up to the caller. An empty folder means the run's private one. Failure
// gives an empty string with errno set, which is why the exception of GetTempFolder is turned into
// a code.
std::string CreateTempFileName(const std::string& folder, const std::string& prefix) {
    std::string where = folder;
    if (where.empty()) {
        try {
            where = GetTempFolder();
        } catch (const EOSError& e) {
            errno = e.Code();
            return "";
        }
    }
    Fd dir(OpenFolder(where));
    if (dir.fd < 0) return "";
    std::string name;
    Fd file(CreateUniqueFileAt(dir.fd, prefix, ".tmp", name));
    if (file.fd < 0) return "";
    return JoinPath(where, name);
}

// The caller owns the returned descriptor and the file behind it. path is set only on success, and
// mode is still reduced by the process's umask. The fixed prefix and suffix are the ones
// CopyFileCore uses.
int CreateSiblingTempFile(const std::string& folder, mode_t mode, std::string& path) {
    const std::string where = folder.empty() ? std::string(".") : folder;
    Fd dir(OpenFolder(where));
    if (dir.fd < 0) return -1;
    TidyFolderBeforeWrite(where);
    std::string name;
    const int fd = CreateUniqueFileAt(dir.fd, CopyTempPrefix, CopyTempSuffix, name, mode);
    if (fd >= 0) path = JoinPath(where, name);
    return fd;
}

// ---- Attributes and existence -------------------------------------------

uint32_t LongGetFileAttributes(const std::string& path) {
    struct stat st {};
    bool isLink = false;
    // A link whose target is gone still has attributes, those of the link itself, because
    // StatEntry falls back to it.
    if (path.empty() || !StatEntry(path, st, isLink)) return INVALID_FILE_ATTRIBUTES;
    return AttributesOf(st, isLink, IsHiddenName(path));
}

int32_t LongFileGetAttr(const std::string& path) {
    return static_cast<int32_t>(LongGetFileAttributes(path));
}

// Returns the bits that cannot be granted, 0 when all can. Hidden follows from the name, so asking
// for it on "a.txt" and leaving it out on ".a" are both reported.
uint32_t UnsupportedAttributes(const std::string& path, uint32_t attributes) {
    uint32_t bad = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | LocalIgnoredAttributes);
    if (((attributes & FILE_ATTRIBUTE_HIDDEN) != 0) != IsHiddenName(path)) bad |= FILE_ATTRIBUTE_HIDDEN;
    return bad;
}

bool LongSetFileAttributes(const std::string& path, uint32_t attributes) {
    struct stat st {};
    bool isLink = false;
    if (!StatEntry(path, st, isLink)) return false;
    // Checked before anything changes, so a request is either carried out in full or refused as a
    // whole.
    if (UnsupportedAttributes(path, attributes) != 0) {
        errno = EOPNOTSUPP;
        return false;
    }
    const mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    const bool readOnlyNow = (mode & S_IWUSR) == 0;
    // Read-only takes away all three write bits, but clearing it gives back only the owner's, as
    // the earlier ones are not recorded: 0664 becomes 0444 and then 0644.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !readOnlyNow) wanted = mode & ~mode_t(0222);
    if (!(attributes & FILE_ATTRIBUTE_READONLY) && readOnlyNow) wanted = mode | S_IWUSR;
    if (wanted == mode) return true;
    // fchmodat would follow the link and change its target. A request that changes nothing has
    // already succeeded above, even for a link.
    if (isLink) {
        errno = EOPNOTSUPP;
        return false;
    }
    TAtPath at(path);
    if (!at.Check()) return false;
    return ::fchmodat(at.Dir(), at.Name(), wanted, 0) == 0;
}

int32_t LongFileSetAttr(const std::string& path, int32_t attributes) {
    if (LongSetFileAttributes(path, static_cast<uint32_t>(attributes))) return 0;
    // Zero means success to the caller, so a failure that left errno at 0 is reported as EIO.
    return errno != 0 ? errno : EIO;
}

bool LongFileExists(const std::string& path) {
    uint32_t a = LongGetFileAttributes(path);
    // A link to a folder counts as a folder and not as a file, while a link without a target
    // counts as a file.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool LongDirectoryExists(const std::string& path) {
    uint32_t a = LongGetFileAttributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool LongIsSymbolicLink(const std::string& path) {
    TAtPath at(path);
    if (!at.Check()) return false;
    struct stat st {};
    return ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Follows links, so two paths that lead to the same file, through a link or as hard links, give
// the same pair of numbers. On false, identity is left unchanged.
bool LongGetFileIdentity(const std::string& path, TZVFileIdentity& identity) {
    TAtPath at(path);
    if (!at.Check()) return false;
    struct stat st {};
    if (::fstatat(at.Dir(), at.Name(), &st, 0) != 0) return false;
    identity.Device = static_cast<uint64_t>(st.st_dev);
    identity.Inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

// ---- Searches -----------------------------------------------------------

struct TZVFindState {
    DIR* dir = nullptr;
    ~TZVFindState() {
        // closedir also closes the descriptor that fdopendir took over in LongFindFirst.
        if (dir) ::closedir(dir);
    }
};

// Defined where TZVFindState is complete, so that the delete runs its destructor and closes the
// listing.
void TZVFindStateDeleter::operator()(TZVFindState* state) const noexcept {
    delete state;
}

namespace {

// The next entry of an open listing; false with errno 0 at its end.
bool ReadNextEntry(TZVFindState& state, TZVFindData& data) {
    for (;;) {
        // Cleared so that LongFindNext can tell the end of the listing from a failed read.
        errno = 0;
        dirent* de = ::readdir(state.dir);
        if (!de) return false;
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
        const int dirFd = ::dirfd(state.dir);
        struct stat st {};
        if (::fstatat(dirFd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue; // gone since it was listed
            // Listed but not searchable: keep the name with what the listing knows.
            st = {};
            // The owner's write bit is set so that AttributesOf does not call the entry read-only
            // without knowing. Size and time stay at zero in st.
            st.st_mode = de->d_type == DT_DIR ? S_IFDIR | S_IWUSR : S_IFREG | S_IWUSR;
            FillFindData(data, de->d_name, st, de->d_type == DT_LNK);
            return true;
        }
        bool isLink = S_ISLNK(st.st_mode);
        if (isLink) {
            struct stat target {};
            // A link is listed with the type, size and time of its target; when that cannot be
            // reached, the link's own data stays.
            if (::fstatat(dirFd, de->d_name, &target, 0) == 0) st = target;
        }
        FillFindData(data, de->d_name, st, isLink);
        return true;
    }
}

} // namespace

// Works in two ways. A last element of "*" or "*.*" lists the folder and keeps the listing open
// for LongFindNext. Any other is looked up as one exact name, so "*.txt" would have to be a file
// of that name, and FindHandle stays empty. A search still open in data is closed first.
bool LongFindFirst(const std::string& path, TZVFindData& data) {
    LongFindClose(data);
    const std::string last = BaseName(path);
    if (last != "*" && last != "*.*") {
        struct stat st {};
        bool isLink = false;
        if (!StatEntry(path, st, isLink)) return false;
        FillFindData(data, last, st, isLink);
        // Replaces what FillFindData set, as its plain test for a leading dot would make "." and
        // ".." hidden.
        data.Attributes = AttributesOf(st, isLink, IsHiddenName(path));
        return true;
    }
    TAtPath at(FolderOf(path));
    if (!at.Check()) return false;
    int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<TZVFindState, TZVFindStateDeleter> state(new TZVFindState);
    state->dir = ::fdopendir(fd);
    if (!state->dir) {
        // When fdopendir fails it has not taken the descriptor over, so it is closed here, with
        // errno kept from the close.
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    if (!ReadNextEntry(*state, data)) return false; // errno 0: an empty folder
    data.FindHandle = std::move(state);
    return true;
}

// False means the end, or that there was no listing to go on with; a listing that fails midway
// throws, so a partial result is not taken for a complete one.
bool LongFindNext(TZVFindData& data) {
    if (!data.FindHandle) return false;
    if (ReadNextEntry(*data.FindHandle, data)) return true;
    if (errno != 0) throw EOSError("", errno);
    return false;
}

void LongFindClose(TZVFindData& data) {
    data.FindHandle.reset();
}

FILETIME GetFileTimeLocal(const std::string& path) {
    struct stat st {};
    bool isLink = false;
    if (!StatEntry(path, st, isLink)) return FILETIME{};
    FILETIME local;
    if (!FileTimeToLocalFileTime(ToFileTime(st.st_mtim), local)) return FILETIME{};
    return local;
}

// A missing entry gives -1, which keeps it apart from an empty file or a folder, both 0. For a
// link it is the target's size.
int64_t LongFileSize(const std::string& path) {
    struct stat st {};
    bool isLink = false;
    if (!StatEntry(path, st, isLink)) return -1;
    return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

bool SetFileTimes(const std::string& path, const FILETIME* creationLocal, const FILETIME* accessLocal,
                  const FILETIME* writeLocal) {
    (void)creationLocal;
    struct stat st {};
    bool isLink = false;
    if (!StatEntry(path, st, isLink)) return false;
    // UTIME_OMIT leaves a time as it is, and it stays in force for a null pointer or a time that
    // cannot be converted. The creation time is ignored because utimensat has no way to set it.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    const FILETIME* given[2] = {accessLocal, writeLocal};
    for (int i = 0; i < 2; ++i) {
        FILETIME utc;
        if (!given[i] || !LocalFileTimeToFileTime(*given[i], utc)) continue;
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
        FileTimeToUnixTime(utc, seconds, nanoseconds);
        times[i].tv_sec = static_cast<time_t>(seconds);
        times[i].tv_nsec = nanoseconds;
    }
    TAtPath at(path);
    if (!at.Check()) return false;
    // For a link, the link's own times are set and those of its target stay.
    return ::utimensat(at.Dir(), at.Name(), times, isLink ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

// ---- Handles --------------------------------------------------------------

int LongCreateFileHandle(const std::string& path, int flags, mode_t mode) {
    TAtPath at(path);
    if (!at.Check()) return -1;
    // O_CLOEXEC is added for every caller, so that programs started later do not inherit open
    // files.
    return ::openat(at.Dir(), at.Name(), flags | O_CLOEXEC, mode);
}

int LongOpenFile(const std::string& path, TOpenMode mode) {
    int access;
    // The low two bits choose the access, and a value that is none of the three is refused before
    // anything is opened.
    switch (mode & 3) {
    case fmOpenRead:
        access = O_RDONLY;
        break;
    case fmOpenWrite:
        access = O_WRONLY;
        break;
    case fmOpenReadWrite:
        access = O_RDWR;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    // Non-blocking only while opening, so that a pipe cannot hang the caller.
    int fd = LongCreateFileHandle(path, access | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) return -1;
    struct stat st {};
    // Linux lets a folder be opened for reading, though reading from it then fails; refusing it
    // here gives the clear EISDIR at once. If fstat itself fails, st is still zero and errno holds
    // the reason.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (mode & fmSequentialScan) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

int LongCreateFile(const std::string& path) {
    // An existing file is emptied and keeps its mode; 0666, less the umask, applies to a new one.
    return LongCreateFileHandle(path, O_RDWR | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
}

// ---- Changing entries -----------------------------------------------------

bool LongCreateDir(const std::string& path) {
    TAtPath at(path);
    if (!at.Check()) return false;
    return ::mkdirat(at.Dir(), at.Name(), 0777) == 0;
}

// Does not replace an existing destination but fails with EEXIST, on which MoveDamagedFileAside
// goes to its next name. Between file systems it fails with EXDEV, on which
// LongMoveFileWithProgress turns to copying.
bool LongMoveFile(const std::string& from, const std::string& to) {
    TAtPath a(from);
    if (!a.Check()) return false;
    TAtPath b(to);
    if (!b.Check()) return false;
    return RenameNoReplaceAt(a.Dir(), a.Name(), b.Dir(), b.Name());
}

bool LongRenameFile(const std::string& from, const std::string& to) {
    return LongMoveFile(from, to);
}

// Removes a link itself and not its target; a folder is refused and needs LongRemoveDir.
bool LongDeleteFile(const std::string& path) {
    TAtPath at(path);
    if (!at.Check()) return false;
    return ::unlinkat(at.Dir(), at.Name(), 0) == 0;
}

bool LongRemoveDir(const std::string& path) {
    TAtPath at(path);
    if (!at.Check()) return false;
    return ::unlinkat(at.Dir(), at.Name(), AT_REMOVEDIR) == 0;
}

bool LongDeleteTree(const std::string& path) {
    const std::string name = BaseName(path);
    // Never the root of the system, "." or "..".
    if (path.empty() || name.empty() || name == "." || name == "..") {
        errno = path.empty() ? ENOENT : EINVAL;
        return false;
    }
    // From here the work is relative to open folders, so renaming a folder further up does not
    // lead the deletion elsewhere.
    Fd folder(OpenFolder(FolderOf(path)));
    if (folder.fd < 0) return false;
    struct stat st {};
    if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // A link to a folder is removed as a link, and the tree it points at stays.
    if (S_ISLNK(st.st_mode)) return ::unlinkat(folder.fd, name.c_str(), 0) == 0;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    int first = 0;
    {
        Fd tree(::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (tree.fd < 0) return false;
        // The device number of the top folder is handed down so that DeleteContents can recognise
        // a mount point, whose number differs.
        first = DeleteContents(tree.fd, st.st_dev, 1);
    }
    // The folder is tried even after errors inside it, but its own failure is recorded only when
    // nothing failed before. errno thus names the first cause, and is 0 on success.
    if (::unlinkat(folder.fd, name.c_str(), AT_REMOVEDIR) != 0 && first == 0) first = errno;
    errno = first;
    return first == 0;
}

bool SourceChangedDuringCopy(int fd, const struct stat& before, int64_t copied) {
    struct stat now {};
    // A source that can no longer be examined counts as changed.
    if (::fstat(fd, &now) != 0) return true;
    auto same = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    // The change time also catches a write whose modification time was set back afterwards; a mere
    // chmod trips it too. The access time is left out because the copy's own reading may move it.
    // A negative copied skips the comparison of lengths.
    return now.st_size != before.st_size || !same(now.st_mtim, before.st_mtim) ||
           !same(now.st_ctim, before.st_ctim) || (copied >= 0 && copied != before.st_size);
}

void LongCopyFileWithProgress(const std::string& from, const std::string& to,
                              const TZVCopyProgress& progress) {
    // Replaces an existing destination. Without writeThrough the data is flushed to disk only when
    // something is replaced.
    CopyFileCore(from, to, progress, false, false);
}

void LongMoveFileWithProgress(const std::string& from, const std::string& to,
                              const TZVCopyProgress& progress) {
    if (from.empty() || to.empty()) throw EOSError("", ENOENT);
    // A rename is tried first, as it moves no data and keeps everything about the file. Only EXDEV
    // leads on to copying; other errors, such as an existing destination, are final.
    if (LongMoveFile(from, to)) return;
    if (errno != EXDEV) throw EOSError("", errno);

    TAtPath at(from);
    if (!at.Check()) throw EOSError("", errno);
    struct stat st {};
    if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw EOSError("", errno);
    // A folder is not copied here; the EXDEV tells the caller that it must move the contents
    // itself.
    if (S_ISDIR(st.st_mode)) throw EOSError("", EXDEV);
    if (S_ISLNK(st.st_mode)) {
        // Some file systems give a link's size as 0, and PATH_MAX then serves as the room.
        // readlinkat adds no closing null, so the text is cut to the length it returns.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t n = ::readlinkat(at.Dir(), at.Name(), target.data(), target.size());
        if (n < 0) throw EOSError("", errno);
        target.resize(static_cast<size_t>(n));
        TAtPath dest(to);
        if (!dest.Check() || ::symlinkat(target.c_str(), dest.Dir(), dest.Name()) != 0)
            throw EOSError("", errno);
    } else {
        // noReplace keeps the promise of the rename tried above, and writeThrough puts the copy on
        // disk before the source is deleted below.
        CopyFileCore(from, to, progress, true, true);
    }
    if (::unlinkat(at.Dir(), at.Name(), 0) != 0) {
        // Leave the source as the one copy rather than two.
        int e = errno;
        LongDeleteFile(to);
        throw EOSError("", e);
    }
}

// ---- Volumes and security -------------------------------------------------

TZVVolumeInfo GetVolumeInformationOf(const std::string& path) {
    static std::mutex cacheMutex;
    // Keyed by device number and kept for the life of the process, so files on one volume share a
    // single query. A failed query is not stored and is tried again next time.
    static std::map<dev_t, TZVVolumeInfo> cache;
    TZVVolumeInfo info;
    TAtPath at(path);
    if (!at.Ok()) return info;
    Fd fd(::openat(at.Dir(), at.Name(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return info;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        auto it = cache.find(st.st_dev);
        if (it != cache.end()) return it->second;
    }
    struct statvfs vfs {};
    struct statfs fs {};
    if (::fstatvfs(fd.fd, &vfs) != 0 || ::fstatfs(fd.fd, &fs) != 0) return info;
    // Capped at the largest signed 32-bit value, as a file system may report a limit that does not
    // fit.
    info.MaxComponentLength = static_cast<uint32_t>(std::min<unsigned long>(vfs.f_namemax, 2147483647UL));
    info.SerialNumber = static_cast<uint32_t>(vfs.f_fsid);
    info.FileSystemFlags = static_cast<uint32_t>(vfs.f_flag);
    info.FileSystemName = FileSystemTypeName(static_cast<long>(fs.f_type));
    // The lock was not held during the system calls, which can be slow on a network volume. Two
    // threads may therefore both arrive here, and emplace keeps the entry of the first.
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache.emplace(st.st_dev, info);
    return info;
}

void CopySecurityDescriptor(const std::string& from, const std::string& to) {
    static const char* const AccessAcl = "system.posix_acl_access";
    static const char* const DefaultAcl = "system.posix_acl_default";
    const char* const readFailed = "GetNamedSecurityInfo failed";
    const char* const writeFailed = "SetNamedSecurityInfo failed";

    TAtPath src(from);
    if (!src.Check()) throw EOSError(readFailed, errno);
    Fd source(::openat(src.Dir(), src.Name(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (source.fd < 0 || ::fstat(source.fd, &st) != 0) throw EOSError(readFailed, errno);
    // All of the source is read before the target is touched, so a read failure leaves the target
    // as it was. Links are followed on both sides.
    std::string access, defaults;
    const std::string sourcePath = ProcPath(source.fd);
    if (!ReadXattr(sourcePath, AccessAcl, access)) throw EOSError(readFailed, errno);
    bool hasAccess = !access.empty();
    if (S_ISDIR(st.st_mode) && !ReadXattr(sourcePath, DefaultAcl, defaults))
        throw EOSError(readFailed, errno);
    bool hasDefaults = !defaults.empty();

    TAtPath dst(to);
    if (!dst.Check()) throw EOSError(writeFailed, errno);
    Fd target(::openat(dst.Dir(), dst.Name(), O_PATH | O_CLOEXEC));
    struct stat tst {};
    if (target.fd < 0 || ::fstat(target.fd, &tst) != 0) throw EOSError(writeFailed, errno);
    const std::string targetPath = ProcPath(target.fd);
    // Owner first: changing it clears set-user-ID bits, which the mode then restores.
    if (::fchownat(target.fd, "", st.st_uid, st.st_gid, AT_EMPTY_PATH) != 0)
        throw EOSError(writeFailed, errno);
    if (::chmod(targetPath.c_str(), st.st_mode & 07777) != 0) throw EOSError(writeFailed, errno);
    // Must come after chmod: on a file with an access list, chmod's group bits rewrite the list's
    // mask, so the copied list has to be the last word. A list the source lacks is removed from
    // the target.
    if (!WriteXattr(targetPath, AccessAcl, access, hasAccess)) throw EOSError(writeFailed, errno);
    // Only folders have a default list. When the source is a plain file, defaults is empty and a
    // target folder loses its own.
    if (S_ISDIR(tst.st_mode) && !WriteXattr(targetPath, DefaultAcl, defaults, hasDefaults))
        throw EOSError(writeFailed, errno);
}

// ---- Streams ----------------------------------------------------------------

int64_t TStream::GetSize() {
    int64_t position = Seek(0, TSeekOrigin::soCurrent);
    int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

// The answer for streams that cannot change their size; those that can, such as THandleStream,
// override it.
void TStream::SetSize(int64_t) {
    throw EWriteError("Stream write error");
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
    // Read may deliver less than asked; here a short read is an error, for callers that cannot use
    // part of a record. A count of 0 or less does nothing.
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// Write counts in 32 bits, so longer data must go in pieces: 2.5 MiB makes three writes of 1, 1
// and 0.5 MiB.
void TStream::WriteBuffer(std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const size_t n = std::min<size_t>(bytes.size() - done, CopyChunkBytes);
        WriteBuffer(bytes.data() + done, static_cast<int32_t>(n));
        done += n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // A count of 0 means the whole source from its beginning, whatever its position; any other
    // count starts at the current position. A negative size is how a failed GetSize shows itself.
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
        if (count < 0) throw EReadError("Stream read error");
    }
    const int64_t result = count;
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(count, CopyChunkBytes)));
    while (count > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
        // Throws when the source ends before count bytes, by which time the earlier pieces are
        // already written.
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        count -= n;
    }
    return result;
}

THandleStream::~THandleStream() {
    if (handle_ >= 0) ::close(handle_);
}

// Goes on after partial reads, so a result below count means that the end of the file was reached.
int32_t THandleStream::Read(void* buffer, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(handle_, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError("Stream read error: " + SystemErrorMessage(errno));
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

// Writes everything or throws, so the result equals a positive count; after a throw part of the
// data may be in the file.
int32_t THandleStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (!WriteAll(handle_, static_cast<const char*>(buffer), static_cast<size_t>(count)))
        throw EWriteError("Stream write error: " + SystemErrorMessage(errno));
    return count;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    off_t position = ::lseek(handle_, static_cast<off_t>(offset), whence);
    if (position < 0) throw EStreamError("Stream seek error: " + SystemErrorMessage(errno));
    return position;
}

// Asks the system instead of seeking, so the position does not move. A failure gives -1, which
// CopyFrom turns into an exception.
int64_t THandleStream::GetSize() {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) return -1;
    return st.st_size;
}

void THandleStream::SetSize(int64_t size) {
    // The position stays where it was, and a file made longer reads as zeros in the new part.
    if (::ftruncate(handle_, static_cast<off_t>(size)) != 0)
        throw EWriteError("Stream write error: " + SystemErrorMessage(errno));
}

namespace {

// Called while the base class is being constructed, so a throw means that the stream never exists
// and there is no handle left to close.
int OpenForStream(const std::string& path, TOpenMode mode) {
    if (mode == fmCreate) {
        int fd = LongCreateFile(path);
        if (fd < 0) throw EFCreateError("Cannot create file \"" + path + "\". " + SystemErrorMessage(errno));
        return fd;
    }
    int fd = LongOpenFile(path, mode);
    if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorMessage(errno));
    return fd;
}

int OpenForDeleteStream(const std::string& path, TOpenMode mode) {
    if (mode == fmCreate) {
        // Mode 0600 instead of the 0666 of LongCreateFile, so a newly made file is open to its
        // owner only.
        int fd = LongCreateFileHandle(path, O_RDWR | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
        if (fd < 0) throw EFCreateError("Cannot create file \"" + path + "\". " + SystemErrorMessage(errno));
        return fd;
    }
    return OpenForStream(path, mode & ~TOpenMode(0x0F00));
}

int OpenUnbuffered(const std::string& path, TOpenMode mode) {
    int access = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    int fd = LongCreateFileHandle(path, access | O_DIRECT | O_NOCTTY | O_NONBLOCK, 0);
    // tmpfs and some other file systems refuse O_DIRECT: read through the cache.
    if (fd < 0 && errno == EINVAL) fd = LongCreateFileHandle(path, access | O_NOCTTY | O_NONBLOCK, 0);
    struct stat st {};
    // Folders are refused as in LongOpenFile. After this block a negative fd covers both a failed
    // open and an unsuitable entry.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) throw EFOpenError("Cannot open file " + path);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

TZVFileStream::TZVFileStream(const std::string& path, TOpenMode mode)
    : THandleStream(OpenForStream(path, mode)) {}

TZVDeleteFileStream::TZVDeleteFileStream(const std::string& path, TOpenMode mode)
    : TZVFileStream(OpenForDeleteStream(path, mode)), path_(path) {
    struct stat st {};
    // Notes which file was opened, since by the time of the destructor its name may belong to
    // another.
    if (::fstat(handle_, &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
}

TZVDeleteFileStream::~TZVDeleteFileStream() {
    // Only our own file: the name may have been given to another since.
    try {
        // The body runs before the base class closes the handle. While the file is open its inode
        // number cannot be given to a new file, so equal numbers do mean the same file.
        // Exceptions, for instance from building the strings in TAtPath, must not leave a
        // destructor.
        TAtPath at(path_);
        struct stat st {};
        if (at.Ok() && ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == device_ && st.st_ino == inode_)
            ::unlinkat(at.Dir(), at.Name(), 0);
    } catch (...) {
    }
}

TZVUnbufferedFileStream::TZVUnbufferedFileStream(const std::string& path, int32_t sectorSize, TOpenMode mode)
    : THandleStream(OpenUnbuffered(path, mode)) {
    SectorSize = sectorSize > 0 ? sectorSize : 512;
    // Rounded up to whole sectors: a minimum of 1,000 bytes with sectors of 512 would give 1,024.
    // Read relies on this to keep its file offsets on sector boundaries.
    BufferSize = (MinBufferBytes + SectorSize - 1) / SectorSize * SectorSize;
    size_t alignment = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t sector = static_cast<size_t>(SectorSize);
    // O_DIRECT needs memory that is aligned as well. posix_memalign takes only powers of two, so
    // an odd sector size such as 520 leaves the alignment at the page size.
    if ((sector & (sector - 1)) == 0) alignment = std::max(alignment, sector);
    void* memory = nullptr;
    if (::posix_memalign(&memory, alignment, static_cast<size_t>(BufferSize)) != 0)
        throw EContainerError("Unable to allocate memory buffer"); // the base closes the file
    Buffer = static_cast<unsigned char*>(memory);
}

TZVUnbufferedFileStream::~TZVUnbufferedFileStream() {
    // Memory from posix_memalign is released with free, not delete.
    std::free(Buffer);
}

// Reads whole sectors into Buffer and copies out the wanted part. With 512-byte sectors, Position
// 700 and count 100: start is 512, skip 188 and remaining 288; pad 224 makes the chunk 512; useful
// is 288 - 188 = 100, remaining falls to 0 and the result is 100.
int32_t TZVUnbufferedFileStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || AtEnd) return 0;
    auto* destination = static_cast<unsigned char*>(buffer);
    const int64_t start = Position - Position % SectorSize;
    int64_t skip = Position - start;
    int64_t remaining = count + skip;
    int64_t filePosition = start;
    while (!AtEnd && remaining > 0) {
        int64_t chunk = BufferSize;
        int64_t pad = 0;
        if (remaining < BufferSize) {
            // A remaining that is already a multiple gets one spare sector. The chunk still fits,
            // because BufferSize is a larger multiple of the sector size.
            pad = SectorSize - remaining % SectorSize;
            chunk = remaining + pad;
        }
        ssize_t got;
        for (;;) {
            // pread takes its offset from the arguments, so Position alone says where the stream
            // is and the descriptor's own offset plays no part.
            got = ::pread(handle_, Buffer, static_cast<size_t>(chunk), static_cast<off_t>(filePosition));
            if (got >= 0) break;
            const int e = errno;
            if (e == EINTR) continue;
            int flags = ::fcntl(handle_, F_GETFL);
            // Sectors smaller than the device's: go on through the cache.
            if (e == EINVAL && flags >= 0 && (flags & O_DIRECT) &&
                ::fcntl(handle_, F_SETFL, flags & ~O_DIRECT) == 0)
                continue;
            throw EReadError("Stream read error: " + SystemErrorMessage(e));
        }
        // Leaves out the padding at the end and the skipped bytes in front. If the file ends
        // inside the skipped bytes, as after a seek past the end, the difference is negative and
        // nothing is copied.
        int64_t useful = std::min<int64_t>(got, chunk - pad) - skip;
        if (useful < 0) useful = 0;
        std::memcpy(destination, Buffer + skip, static_cast<size_t>(useful));
        destination += useful;
        Position += useful;
        remaining -= skip + useful;
        // Fewer bytes than needed means the end of the file. Later reads then return 0 at once,
        // until Seek clears the flag.
        if (got < chunk - pad) AtEnd = true;
        filePosition += chunk;
        // Only the first chunk starts before the wanted data; the following ones begin exactly
        // where the last ended.
        skip = 0;
    }
    return static_cast<int32_t>(count - remaining);
}

int32_t TZVUnbufferedFileStream::Write(const void*, int32_t) {
    // This stream only reads; writing is refused whatever access it was opened with.
    throw EWriteError("Stream write error");
}

void TZVUnbufferedFileStream::SetSize(int64_t) {
    throw EWriteError("Stream write error");
}

// Touches only Position, and any offset is allowed because Read does the alignment. An offset of 0
// from the current place or from the end is a plain question, answered without moving. A target
// past the end is accepted, and the next Read there returns 0.
int64_t TZVUnbufferedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target;
    switch (origin) {
    case TSeekOrigin::soBeginning:
        target = offset;
        break;
    case TSeekOrigin::soCurrent:
        if (offset == 0) return Position;
        target = Position + offset;
        break;
    default:
        if (offset == 0) return GetSize();
        target = GetSize() + offset;
        break;
    }
    if (target < 0) throw EStreamError("Stream seek error: " + SystemErrorMessage(EINVAL));
    Position = target;
    AtEnd = false;
    return Position;
}

int64_t TZVUnbufferedFileStream::GetSize() {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) return -1;
    return st.st_size;
}

namespace {
// One per thread, so LastRecycleError gives the message of the calling thread's own last attempt.
// MoveToRecycleBin clears it first, so it is empty after a success.
thread_local std::string recycleError;
}

bool MoveToRecycleBin(const std::string& path) {
    recycleError.clear();
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return true;
    // EIO stands for any failure without a closer match among the three GIO codes below; the exact
    // text is in recycleError.
    int code = EIO;
    if (error) {
        recycleError = error->message;
        if (error->domain == G_IO_ERROR) {
            switch (error->code) {
            case G_IO_ERROR_NOT_FOUND: code = ENOENT; break;
            case G_IO_ERROR_PERMISSION_DENIED: code = EACCES; break;
            case G_IO_ERROR_NOT_SUPPORTED: code = EOPNOTSUPP; break;
            default: break;
            }
        }
        g_error_free(error);
    }
    // Set last, because the GLib calls that release the error may change errno.
    errno = code;
    return false;
}

std::string LastRecycleError() { return recycleError; }

std::string MoveDamagedFileAside(const std::string& fileName) {
    // A few spare names are plenty; past that the file stays where it is.
    constexpr int kMaxDamagedCopies = 100;
    for (int n = 0; n < kMaxDamagedCopies; ++n) {
        // The names run from ".damaged" through ".damaged1" to ".damaged99", a hundred in all.
        // LongMoveFile does not replace, so copies put aside earlier are kept.
        std::string candidate = fileName + ".damaged" + (n ? std::to_string(n) : std::string());
        if (LongMoveFile(fileName, candidate)) return candidate;
        // Only a taken name is a reason to try the next. Any other error would meet each name
        // alike, and the empty result then says that the file was not moved.
        if (errno != EEXIST) break;
    }
    return {};
}
