#include "entLocal.h"

#include "entAbArchiveContainer.h" // IsArchiveMember, SortByArchivePosition
#include "zvLog.h"
#include "zvUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

std::atomic<uint32_t> OperationAnswers{0};
std::atomic<bool> UnbufferedReads{false};
std::atomic<bool> DetectFileLocks{false};

bool HasOperationAnswer(TOperationAnswer answer) {
    return (OperationAnswers.load() & answer) != 0;
}

void SetOperationAnswer(TOperationAnswer answer) {
    OperationAnswers.fetch_or(answer);
}

void ReportSkippedEntry(const EZVSkipError& e) {
    LogMessage(e.what(), llInfo);
    if (e.Unattended()) ReportOperationSkip(e.what());
}

namespace {

std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}
TDiskSettingsSource& SettingsSource() {
    static TDiskSettingsSource source;
    return source;
}
std::atomic<ISccBridge*> sccBridge{nullptr};

const char* const CanceledText = "Canceled";
const char* const InvalidNameText = "Target filename is invalid";

// A question with Yes, No, Cancel and Yes to All. No answer (the box could
// not be shown) counts as No: nothing is changed without a Yes.
int AskConfirmation(const std::string& text) {
    const int answer = SyncMessageDlg(text, mtConfirmation, mbYes | mbNo | mbCancel | mbYesToAll);
    if (answer == mrYes || answer == mrCancel || answer == mrYesToAll) return answer;
    return mrNo;
}

std::string FolderOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool IsSymbolicLink(const std::string& path) {
    return LongIsSymbolicLink(path);
}

int32_t SectorSizeOf(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(FolderOfPath(path).c_str(), &vfs) != 0 || vfs.f_bsize == 0 || vfs.f_bsize > 65536)
        return 512;
    return static_cast<int32_t>(vfs.f_bsize);
}

// Refuses a handle that is not a regular file (a device, a pipe).
void CheckRegularFile(THandleStream& stream, const std::string& path) {
    struct stat st {};
    if (::fstat(stream.Handle(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EContainerError(path + " is not a valid file");
}

// Files from this size on are read ahead harder; below it the default
// read-ahead window already covers the file and the advice is a wasted call.
constexpr off_t SequentialAdviceSize = 262144;

// A read stream on a local file, opened with as few calls as the checks
// allow: comparing many small files is dominated by them. It keeps its
// position, so rewinding a stream that was not read costs no call.
class TLocalReadStream final : public TZVFileStream {
public:
    // nullptr when the path is too long for one open; the caller then goes
    // through the long-path route.
    static std::unique_ptr<TLocalReadStream> Open(const std::string& path) {
        if (path.size() >= PATH_MAX) return nullptr;
        // Non-blocking only while opening, so that a pipe cannot hang us; no
        // access-time update where the file's owner lets us.
        constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        int noAtime = O_NOATIME;
        int fd = ::open(path.c_str(), flags | noAtime);
        if (fd < 0 && errno == EPERM) {
            noAtime = 0;
            fd = ::open(path.c_str(), flags);
        }
        if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorMessage(errno));
        struct stat st {};
        const bool statOk = ::fstat(fd, &st) == 0;
        const int error = statOk ? 0 : errno;
        if (!statOk || !S_ISREG(st.st_mode)) {
            ::close(fd);
            if (statOk && S_ISDIR(st.st_mode))
                throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorMessage(EISDIR));
            if (!statOk) throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorMessage(error));
            throw EContainerError(path + " is not a valid file");
        }
        // F_SETFL sets only the status flags, all of which we chose: this
        // clears O_NONBLOCK and keeps O_NOATIME.
        ::fcntl(fd, F_SETFL, noAtime);
        if (st.st_size >= SequentialAdviceSize) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return std::unique_ptr<TLocalReadStream>(new TLocalReadStream(fd, st.st_size));
    }

    // The size the open found, until the first read: a comparison asks for
    // it first, and needs no second look at the file for it.
    int64_t GetSize() override { return openSize_ >= 0 ? openSize_ : THandleStream::GetSize(); }

    int32_t Read(void* buffer, int32_t count) override {
        openSize_ = -1;
        try {
            const int32_t n = THandleStream::Read(buffer, count);
            position_ += n;
            return n;
        } catch (...) {
            // Part of it may have been read: asked of the file from now on.
            position_ = UnknownPosition;
            throw;
        }
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (position_ != UnknownPosition && ((origin == TSeekOrigin::soCurrent && offset == 0) ||
                                             (origin == TSeekOrigin::soBeginning && offset == position_)))
            return position_;
        position_ = THandleStream::Seek(offset, origin);
        return position_;
    }

private:
    TLocalReadStream(int fd, int64_t size) : TZVFileStream(fd), openSize_(size) {}
    static constexpr int64_t UnknownPosition = -1;
    int64_t position_ = 0;
    int64_t openSize_;
};

// The operation's byte progress for one copied file: every file weighs at
// least MinFileProgressBytes. With flush, the finished copy is put on disk
// before anyone relies on it (a move deletes the source next).
class TCopyProgress {
public:
    explicit TCopyProgress(bool flush) : flush_(flush) {}
    bool operator()(int destination, int64_t done, int64_t total) {
        if (ByteCountingOn) {
            if (done == 0) last_ = 0;
            if (total == 0) {
                OperationProgress.BytesDone += MinFileProgressBytes;
                OperationProgress.ItemPercent = 0;
            } else {
                if (total < MinFileProgressBytes)
                    OperationProgress.BytesDone += MinFileProgressBytes * (done - last_) / total;
                else
                    OperationProgress.BytesDone += done - last_;
                OperationProgress.ItemPercent = static_cast<int32_t>(done * 100 / total);
            }
            last_ = done;
        }
        const bool cancel = OperationCancelled;
        if (!cancel && flush_ && done == total && destination >= 0) ::fsync(destination);
        return cancel;
    }

private:
    bool flush_;
    int64_t last_ = 0;
};

TZVCopyProgress MakeProgress(bool flush) {
    auto state = std::make_shared<TCopyProgress>(flush);
    return
        [state](int destination, int64_t done, int64_t total) { return (*state)(destination, done, total); };
}

// A file another process holds a lock on is not copied half-readable.
void CheckFileLocks(const std::string& path) {
    const int fd = LongOpenFile(path, fmOpenRead);
    if (fd < 0) return; // cannot be opened: the copy reports it
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end, whatever the size
    const int result = ::fcntl(fd, F_OFD_GETLK, &lock);
    ::close(fd);
    if (result == 0 && lock.l_type != F_UNLCK) throw EContainerError(SystemErrorMessage(EAGAIN));
}

std::string Counted(const char* verb, const std::string& name, bool startedAtLeastOne) {
    int32_t started = OperationProgress.FilesStarted;
    if (startedAtLeastOne && started == 0) started = 1;
    return std::string(verb) + " (" + std::to_string(started) + " of " +
           std::to_string(OperationProgress.FileTotal.load()) + "): " + name;
}

// The local time of an entry, as the copy gives it to its target.
bool SetLocalWriteTime(const std::string& path, FILETIME local) {
    if (IsFileTimeZero(local)) return true;
    return SetFileTimes(path, nullptr, nullptr, &local);
}

} // namespace

// ---- Hooks ---------------------------------------------------------------------------

void SetDiskSettingsSource(TDiskSettingsSource source) {
    std::lock_guard<std::mutex> guard(HookLock());
    SettingsSource() = std::move(source);
}

TDiskSettings GetDiskSettings() {
    TDiskSettingsSource source;
    {
        std::lock_guard<std::mutex> guard(HookLock());
        source = SettingsSource();
    }
    return source ? source() : TDiskSettings{};
}

void SetSccBridge(ISccBridge* bridge) {
    sccBridge = bridge;
}

bool ConfirmCopyOverNewer(TEntry* source, TEntry* existing, const std::string& name, bool confirm) {
    int answer;
    if (HasOperationAnswer(oaCopyOverNewerNoToAll))
        answer = mrNo;
    else if (HasOperationAnswer(oaCopyOverNewerYesToAll) || !confirm)
        answer = mrYes;
    else
        answer = ConfirmReplace(source, existing, "This folder contains a NEWER file named '" + name + "'.");
    if (answer == mrCancel) {
        OperationCancelled = true;
        return false;
    }
    if (answer == mrNoToAll) SetOperationAnswer(oaCopyOverNewerNoToAll);
    if (answer == mrYesToAll) SetOperationAnswer(oaCopyOverNewerYesToAll);
    // No answer (the question could not be shown) replaces nothing.
    if (answer != mrYes && answer != mrYesToAll) throw EZVSkipError("Skipped copying over newer file: " + name);
    return true;
}

ISccBridge* GetSccBridge() {
    return sccBridge;
}

bool IsValidEntryName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string ShownName(const std::string& name) {
    return EscapeShownText(name);
}

std::string BelowLinkText(const std::string& path) {
    return ShownName(path) + " lies below a link: not changed";
}

// ---- TLocalDiskContainer -----------------------------------------------------------------

const TEntryClass TLocalDiskContainer::Class = {"TLocalDiskContainer",
                                                &TLocalDiskContainer::AcceptsPath,
                                                &CreateEntryOfClass<TLocalDiskContainer>,
                                                &TLocalDiskContainer::CreateRoot,
                                                &TLocalDiskContainer::GetRootKey,
                                                &TLocalDiskContainer::GetRootPattern};

TLocalDiskContainer::TLocalDiskContainer(const std::string& path, TEntryKind kind, TContainer* parent)
    : TContainer(AddTrailingSlash(path), kind | ekFolder, parent) {
    if (!LongDirectoryExists(Name)) throw EContainerError(Name + " does not exist");
    Capabilities = Capabilities.load() | capLocalFS;
}

std::string TLocalDiskContainer::GetRootPattern() {
    // The whole path, line breaks included, is the match.
    return "^/[\\s\\S]*";
}

bool TLocalDiskContainer::AcceptsPath(const std::string& path, TContainer* container, TEntryKind) {
    return container == nullptr && !path.empty() && path[0] == '/';
}

std::string TLocalDiskContainer::GetRootKey(const std::string&) {
    return "/";
}

TEntry* TLocalDiskContainer::CreateRoot(std::string& path, TContainer* existingRoot) {
    TContainer* root = existingRoot ? RootContainerOf(existingRoot) : nullptr;
    const bool made = root == nullptr;
    if (made) root = new TLocalDiskContainer("/", ekRoot, nullptr);
    try {
        // The plain components from the start; "." and ".." are left to the walk.
        struct TComponent {
            std::string name;
            size_t end;
        };
        std::vector<TComponent> components;
        for (size_t pos = 0; pos < path.size();) {
            while (pos < path.size() && path[pos] == '/')
                ++pos;
            if (pos >= path.size()) break;
            size_t end = path.find('/', pos);
            if (end == std::string::npos) end = path.size();
            std::string name = path.substr(pos, end - pos);
            if (!IsValidEntryName(name)) break;
            components.push_back({std::move(name), end});
            pos = end;
        }
        // The longest prefix that exists.
        size_t found = components.size();
        bool isFolder = false;
        for (; found > 0; --found) {
            std::string probe = root->Name;
            for (size_t i = 0; i < found; ++i)
                probe += (i ? "/" : "") + components[i].name;
            const uint32_t attributes = LongGetFileAttributes(probe);
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                isFolder = attributes & FILE_ATTRIBUTE_DIRECTORY;
                break;
            }
        }
        TEntry* result = root;
        size_t consumed = path.empty() ? 0 : 1;
        TContainer* c = root;
        for (size_t i = 0; i < found && c; ++i) {
            const bool last = i + 1 == found;
            const TEntryKind kind = (!last || isFolder) ? ekFolder : ekFile;
            const bool sparse = !c->HasCache(cfChildren) || c->ReloadPending;
            if (sparse) c->Loading = true;
            TEntry* child = nullptr;
            try {
                child = c->GetOrCreateChild(components[i].name, kind);
            } catch (...) {
                if (sparse) c->Loading = false;
                throw;
            }
            if (sparse) c->Loading = false;
            child->Keep = (kind & ekFolder) && IsHistoryModeName(components[i].name);
            result = child;
            consumed = components[i].end;
            c = last ? nullptr : child->AsContainer();
        }
        path = consumed >= path.size() ? std::string() : path.substr(consumed);
        if (path == "/") path.clear();
        return result;
    } catch (...) {
        if (made) {
            root->AddRef();
            root->Release();
        }
        throw;
    }
}

std::string TLocalDiskContainer::GetFullPath() {
    return Name;
}

TContainerCaps TLocalDiskContainer::GetCapabilities() {
    const TContainerCaps caps = TContainer::GetCapabilities();
    return RecycleEnabled() ? (caps | capRecycle) : (caps & ~capRecycle);
}

std::string TLocalDiskContainer::GetEntryFolderPath(TEntry* entry) {
    std::string path;
    for (TContainer* c = entry->Parent; c && c != this; c = c->Parent)
        path = c->GetName() + "/" + path;
    return Name + path;
}

std::string TLocalDiskContainer::GetEntryFullPath(TEntry* entry) {
    if (entry == this) return Name;
    return GetEntryFolderPath(entry) + entry->GetName();
}

std::string TLocalDiskContainer::PathOf(TEntry* entry) {
    return entry == this ? Name : GetEntryFullPath(entry);
}

void TLocalDiskContainer::ApplyFoundData(TEntry* entry, const TZVFindData& data, bool dropStaleContent) {
    FILETIME local{};
    if (!FileTimeToLocalFileTime(data.LastWriteTime, local)) local = FILETIME{};
    const bool isFile = !(data.Attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (dropStaleContent && isFile) {
        const bool changed = (entry->HasCache(cfSize) && entry->Size.load() != data.Size) ||
                             (entry->HasCache(cfModifiedTime) && !(entry->ModifiedTime.load() == local));
        if (changed) entry->SetCacheFlags(cfCRC | cfVersion, false);
    }
    if (isFile) entry->SetProperty(pidSize, data.Size);
    entry->SetProperty(pidAttributes, data.Attributes);
    entry->SetProperty(pidModifiedTime, local);
}

bool TLocalDiskContainer::LinksIntoItsChain(TContainer* container, const std::string& path) {
    std::string own = path;
    while (own.size() > 1 && own.back() == '/')
        own.pop_back();
    if (!IsSymbolicLink(own)) return false;
    TZVFileIdentity target;
    if (!LongGetFileIdentity(own, target)) return false;
    for (TContainer* c = container->Parent; c; c = c->Parent) {
        TZVFileIdentity above;
        if (LongGetFileIdentity(PathOf(c), above) && above == target) return true;
    }
    return false;
}

bool TLocalDiskContainer::ProcessDirectory(const std::string& path, TContainer* container, bool reload) {
    if (reload && !container->HasCache(cfChildren)) return false;
    TCriticalSectionGuard guard(container->Lock);
    const std::string folder = AddTrailingSlash(path);
    TListingScope listing(container, reload);

    // A folder that cannot be read is never taken for an empty one.
    auto unreadable = [&](int error) {
        return EContainerError("Unable to read " + StripTrailingSeparator(folder) + ": " +
                               SystemErrorMessage(error));
    };
    TZVFindData data;
    // A link back to a folder of its own chain would list itself without end.
    const bool cycle = LinksIntoItsChain(container, path);
    bool more = !cycle && LongFindFirst(folder + "*", data);
    if (!cycle && !more && errno != 0 && errno != ENOENT) throw unreadable(errno);
    bool closing = false;
    while (more) {
        const TEntryKind kind = (data.Attributes & FILE_ATTRIBUTE_DIRECTORY) ? ekFolder : ekFile;
        TEntry* entry = nullptr;
        int32_t index;
        if (reload && container->FindExactName(data.Name, index)) {
            entry = container->GetChild(index);
            // A file that became a folder (or the other way) gets an entry of its new class.
            if (entry && IsListedAsFolder(entry->GetKind()) != IsListedAsFolder(kind)) entry = nullptr;
        }
        const bool isNew = entry == nullptr;
        if (isNew) entry = CreateEntry(data.Name, container, kind);
        // A new entry posts its changes before the list holds it: whoever
        // takes and drops them (the change notifier) must not free it here.
        TEntryRef holdNew(isNew ? entry : nullptr);
        if (entry) {
            ApplyFoundData(entry, data, !isNew);
            if (isNew) {
                if (reload)
                    container->AddChild(entry);
                else
                    container->AddChildEntryUnsorted(entry);
            }
            entry->Seen = 1;
        } else {
            LogMessage("Unable to create entry " + data.Name, llInfo);
        }
        if (ProgramClosing) {
            closing = true;
            break;
        }
        if (Aborted) {
            Aborted = false;
            throw EContainerError("ProcessDirectory aborted");
        }
        try {
            more = LongFindNext(data);
        } catch (const EOSError& e) {
            throw unreadable(e.Code());
        }
    }
    LongFindClose(data);

    if (!reload) {
        SortChildren(container->Children);
        // The list grew one by one: what it kept in reserve goes back.
        container->Children.shrink_to_fit();
    } else if (!closing) {
        for (TEntry* child : container->ReferencedChildren()) {
            if (!child->Seen && !child->Keep) container->RemoveChild(child);
            child->Release();
        }
    }
    listing.Complete();
    if (closing) return false;

    ISccBridge* bridge = sccBridge;
    bool controlled = false;
    if (bridge && bridge->AcquireConnection(folder)) {
        controlled = true;
        TEntryList children = container->ReferencedChildren();
        if (!children.empty()) {
            std::vector<std::string> paths;
            for (TEntry* child : children)
                paths.push_back(folder + child->Name);
            std::vector<int16_t> status;
            try {
                if (bridge->QueryStatus(paths, status) && status.size() == children.size())
                    for (size_t i = 0; i < children.size(); ++i)
                        children[i]->SetProperty(pidSccStatus, status[i]);
            } catch (const std::exception& e) {
                LogException(e, llInfo);
            }
        }
        ReleaseEntries(children);
        bridge->ReleaseConnection(folder);
    }
    container->SccControlled = controlled;
    return false;
}

TEntry* TLocalDiskContainer::CreateChild(const std::string& name, TContainer* container, TEntryKind kind) {
    if (container == this) EnsureLoaded();
    const std::string prefix = "Error creating " + ShownName(name) + ": ";
    if (!IsValidEntryName(name)) throw EContainerError(prefix + InvalidNameText);
    const std::string path = AddTrailingSlash(PathOf(container)) + name;
    if (kind & ekFolder) {
        if (!LongCreateDir(path) && !(errno == EEXIST && LongDirectoryExists(path)))
            throw EContainerError(prefix + SystemErrorMessage(errno));
    } else {
        // Never truncates a file that is there already.
        const int fd = LongCreateFileHandle(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::close(fd);
        else if (!(errno == EEXIST && LongFileExists(path)))
            throw EContainerError(prefix + SystemErrorMessage(errno));
    }
    TEntry* entry = CreateEntry(name, container, kind & ~ekLink);
    if (entry && container == this) AddChild(entry);
    return entry;
}

std::unique_ptr<TStream> TLocalDiskContainer::OpenStream(TEntry* entry, uint8_t mode) {
    const std::string path = PathOf(entry);
    if (mode == 0) {
        std::unique_ptr<THandleStream> stream;
        if (!UnbufferedReads) {
            if (auto local = TLocalReadStream::Open(path)) return local;
        }
        if (UnbufferedReads)
            stream = std::make_unique<TZVUnbufferedFileStream>(path, SectorSizeOf(path),
                                                               fmOpenRead | fmShareDenyNone);
        else
            stream = std::make_unique<TZVFileStream>(path, fmOpenRead | fmShareDenyNone);
        CheckRegularFile(*stream, path);
        return stream;
    }
    if (mode == 1) return std::make_unique<TLocalDiskStream>(entry, path);
    throw EContainerError("Error creating file stream for " + path);
}

void TLocalDiskContainer::RenameEntry(TEntry* entry, const std::string& newName) {
    const std::string prefix = "Error renaming " + ShownName(entry->Name) + ": ";
    if (!IsValidEntryName(newName)) throw EContainerError(prefix + InvalidNameText);
    const std::string folder = GetEntryFolderPath(entry);
    if (newName.size() > GetVolumeInformationOf(folder).MaxComponentLength)
        throw EContainerError(prefix + "Target filename too long");
    if (newName == entry->Name) return;
    // Exact names: a name that differs only in letter case is another file.
    const std::string to = folder + newName;
    if (LongGetFileAttributes(to) != INVALID_FILE_ATTRIBUTES)
        throw EContainerError(prefix + "Target file already exists");
    if (!LongRenameFile(folder + entry->Name, to)) {
        if (errno == EEXIST) throw EContainerError(prefix + "Target file already exists");
        throw EContainerError(prefix + SystemErrorMessage(errno));
    }
    TZVFindData data;
    if (LongFindFirst(to, data)) ApplyFoundData(entry, data, false);
    LongFindClose(data);
}

uint32_t TLocalDiskContainer::GetEntryAttributes(TEntry* entry) {
    return LongGetFileAttributes(PathOf(entry));
}

void TLocalDiskContainer::SetEntryAttributes(TEntry* entry, uint32_t attributes) {
    const std::string path = PathOf(entry);
    // Its mode would be its target's: the link itself has none.
    if (IsSymbolicLink(path))
        throw EContainerError(ShownName(path) + " is a link: its attributes cannot be changed");
    const int32_t error = LongFileSetAttr(path, static_cast<int32_t>(attributes));
    if (error != 0)
        throw EContainerError("Error setting attributes of " + entry->Name + ": " +
                              SystemErrorMessage(error));
}

FILETIME TLocalDiskContainer::GetEntryModifiedTime(TEntry* entry) {
    return GetFileTimeLocal(PathOf(entry));
}

int64_t TLocalDiskContainer::GetEntrySize(TEntry* entry) {
    TZVFindData data;
    const bool found = LongFindFirst(PathOf(entry), data);
    LongFindClose(data);
    return found ? data.Size : SizeNotAvailable;
}

void TLocalDiskContainer::SetEntryModifiedTime(TEntry* entry, FILETIME t) {
    const std::string path = PathOf(entry);
    const std::string prefix = "Unable to set last modified time on " + entry->Name + ": ";
    const uint32_t attributes = LongGetFileAttributes(path);
    // A link takes the time itself; the read-only bit it shows is its target's.
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
                          !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (readOnly) {
        if (!HasOperationAnswer(oaTouchReadOnlyYesToAll) && GetDiskSettings().ConfirmReadonly) {
            const int answer = AskConfirmation(EscapeAmpersands(entry->Name) +
                                               " is read-only.  Are you sure you want to touch it?");
            if (answer == mrCancel) {
                OperationCancelled = true;
                throw EContainerError(prefix + CanceledText);
            }
            if (answer == mrNo) throw EZVSkipError("Skipped touching read-only file: " + entry->Name);
            if (answer == mrYesToAll) SetOperationAnswer(oaTouchReadOnlyYesToAll);
        }
        LongSetFileAttributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const bool ok = SetFileTimes(path, nullptr, nullptr, &t);
    const int error = errno;
    // The old attributes come back also after a failure.
    if (readOnly) LongSetFileAttributes(path, attributes);
    if (!ok) throw EContainerError(prefix + SystemErrorMessage(error));
}

uint32_t TLocalDiskContainer::GetEntryCRC(TEntry* entry) {
    if (UnbufferedReads || !(entry->GetKind() & ekFile)) return TContainer::GetEntryCRC(entry);
    const std::string path = PathOf(entry);
    // Opened with the fewest calls and read ahead when large.
    if (auto local = TLocalReadStream::Open(path)) return ComputeStreamCRC(*local);
    TZVFileStream stream(path, fmOpenRead | fmShareDenyNone | fmSequentialScan);
    CheckRegularFile(stream, path);
    return ComputeStreamCRC(stream);
}

std::string TLocalDiskContainer::GetEntryVersion(TEntry*) {
    return {};
}

void TLocalDiskContainer::RefreshEntryInfo(TEntry* entry) {
    const std::string path = PathOf(entry);
    TZVFindData data;
    const bool found = LongFindFirst(path, data);
    LongFindClose(data);
    if (!found) return;
    ISccBridge* bridge = sccBridge;
    if (bridge && entry->Parent && entry->Parent->SccControlled && bridge->AcquireConnection(path)) {
        int16_t status = 0;
        try {
            if (bridge->QueryFileStatus(path, status)) entry->SetProperty(pidSccStatus, status);
        } catch (const std::exception& e) {
            LogException(e, llInfo);
        }
        bridge->ReleaseConnection(path);
    }
    ApplyFoundData(entry, data, true);
}

void TLocalDiskContainer::CopyEntryContent(TEntry* entry, TStream& stream) {
    std::unique_ptr<TStream> in = OpenStream(entry, 0);
    CopyStreamData(*in, stream, 0);
}

uint32_t TLocalDiskContainer::GetEntryUnixMode(TEntry* entry) {
    struct stat st {};
    return ::stat(PathOf(entry).c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mode) : 0;
}

bool TLocalDiskContainer::GetEntryLinkTarget(TEntry* entry, std::string& target) {
    const std::string path = PathOf(entry);
    if (!IsSymbolicLink(path)) return false;
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<size_t>(n) >= text.size()) return false;
    text.resize(static_cast<size_t>(n));
    target = text;
    return true;
}

// ---- Deleting ---------------------------------------------------------------------------

void TLocalDiskContainer::DeleteEntry(TEntry* entry) {
    TEntryRef hold(entry);
    const std::string prefix = "Error deleting " + entry->Name + ": ";
    if (OperationCancelled) throw EContainerError(prefix + CanceledText);
    if (!MoveInProgress) OperationProgress.SetCurrentItem(Counted("Deleting", entry->Name, true));
    RefreshEntry(entry);

    const std::string path = PathOf(entry);
    const TDiskSettings settings = GetDiskSettings();
    // A symbolic link goes as a link: never through it. What it shows as
    // read-only is its target, which its deletion leaves alone.
    const bool link = IsSymbolicLink(path);
    const uint32_t attributes = LongGetFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && !link) {
        const bool system = attributes & FILE_ATTRIBUTE_SYSTEM;
        const bool readOnly = attributes & FILE_ATTRIBUTE_READONLY;
        int answer = mrYes;
        bool asked = false;
        if (system && !HasOperationAnswer(oaDeleteSystemYesToAll) && settings.ConfirmOverwriteSysFile) {
            asked = true;
            answer =
                AskConfirmation(EscapeAmpersands(entry->Name) +
                                " is a system file.  If you delete it, your computer or one of its programs "
                                "may no longer work correctly.  Are you sure you want to delete it?");
            if (answer == mrNo) throw EZVSkipError("Skipped deleting system file: " + entry->Name);
            if (answer == mrYesToAll) SetOperationAnswer(oaDeleteSystemYesToAll);
        } else if (readOnly && !HasOperationAnswer(oaDeleteReadOnlyYesToAll) && settings.ConfirmReadonly) {
            asked = true;
            answer = AskConfirmation(EscapeAmpersands(entry->Name) +
                                     " is read-only.  Are you sure you want to delete it?");
            if (answer == mrNo) throw EZVSkipError("Skipped deleting read-only file: " + entry->Name);
            if (answer == mrYesToAll) SetOperationAnswer(oaDeleteReadOnlyYesToAll);
        }
        if (answer == mrCancel) OperationCancelled = true;
        // Only the read-only bit can change here; a folder needs it cleared
        // before its own entries can go.
        if (answer != mrCancel && (readOnly || (asked && system)))
            LongSetFileAttributes(path, attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    }
    if (OperationCancelled) throw EContainerError(prefix + CanceledText);

    const bool folder = (entry->GetKind() & ekFolder) && !link;
    auto removeFromList = [&] {
        if (entry->Parent == this) RemoveChild(entry);
    };

    if (RecycleEnabled()) {
        int64_t files = -1;
        if (folder && entry->IsContainer()) {
            try {
                files = CountFiles(entry->AsContainer());
            } catch (const std::exception& e) {
                LogException(e, llInfo);
            }
        }
        if (!MoveToRecycleBin(path)) {
            const int error = errno;
            if (error != ENOENT) {
                // Never deleted for good behind the user's back: the
                // preference that asked for the trash is named instead.
                const std::string reason = LastRecycleError();
                throw EContainerError("Unable to move " + path + " to the trash: " +
                                      (reason.empty() ? SystemErrorMessage(error) : reason) +
                                      ". Deletions go to the trash while the Recycle preference is on");
            }
        }
        if (ByteCountingOn && files > 0) OperationProgress.FilesDone += static_cast<int32_t>(files);
        removeFromList();
        return;
    }

    if (!folder) {
        if (!(entry->GetKind() & (ekFile | ekFolder))) throw EContainerError(prefix + "Type not recognized");
        if (!LongDeleteFile(path) && errno != ENOENT)
            throw EContainerError(prefix + SystemErrorMessage(errno));
        removeFromList();
        return;
    }
    if (!LongRemoveDir(path)) {
        if (errno != ENOENT) {
            if (TContainer* c = entry->AsContainer()) {
                c->EnsureLoaded();
                TEntryList children = c->ReferencedChildren();
                for (auto it = children.rbegin(); it != children.rend() && !OperationCancelled; ++it) {
                    try {
                        (*it)->Delete();
                    } catch (const EZVSkipError& e) {
                        ReportSkippedEntry(e);
                    } catch (const std::exception& e) {
                        LogException(e, llInfo);
                        ReportOperationProblem(e.what());
                    }
                }
                ReleaseEntries(children);
            }
            if (OperationCancelled) throw EContainerError(prefix + CanceledText);
            if (!LongRemoveDir(path) && errno != ENOENT)
                throw EContainerError(prefix + SystemErrorMessage(errno));
        }
    }
    removeFromList();
}

namespace {

// The temporary file of a save: the system is asked to start writing it to
// disk as it grows, so the flush before the rename waits only for the tail.
class TWritebackStream : public THandleStream {
public:
    using THandleStream::THandleStream;
    int32_t Write(const void* buffer, int32_t count) override {
        const int32_t n = THandleStream::Write(buffer, count);
        pending_ += n;
        if (pending_ >= WritebackStep) {
            pending_ = 0;
            // Starts writing back what is dirty; waits for nothing. Only a hint.
            ::sync_file_range(handle_, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        return n;
    }

private:
    static constexpr int64_t WritebackStep = 8 << 20;
    int64_t pending_ = 0;
};

// Puts a link with the target text in place of whatever file or link is at
// to, in one step: the new link is made in a private folder beside to and
// renamed over it. Throws EOSError.
void MakeSymbolicLink(const std::string& text, const std::string& to) {
    std::string folder = FolderOfPath(to) + ".zv2-XXXXXX";
    if (!::mkdtemp(folder.data())) throw EOSError("", errno);
    const std::string link = folder + "/l";
    int error = 0;
    if (::symlink(text.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), to.c_str()) != 0) error = errno;
    ::unlink(link.c_str());
    ::rmdir(folder.c_str());
    if (error != 0) throw EOSError("", error);
}

// The same with the target text of the link at from.
void CopySymbolicLink(const std::string& from, const std::string& to) {
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlink(from.c_str(), text.data(), text.size());
    if (n < 0) throw EOSError("", errno);
    if (static_cast<size_t>(n) >= text.size()) throw EOSError("", ENAMETOOLONG);
    text.resize(static_cast<size_t>(n));
    MakeSymbolicLink(text, to);
}

// The permission bits of a copy out of a storage that records them (an
// archive member): without set-user-ID, set-group-ID and sticky, and masked
// by the umask, as extracting tools give them; -1 when it records none.
int RecordedCopyMode(TEntry* source) {
    uint32_t mode = 0;
    try {
        if (source->Parent) mode = source->Parent->GetEntryUnixMode(source);
    } catch (const std::exception&) {
        return -1; // the read that follows says why
    }
    if (mode == 0) return -1;
    return static_cast<int>(mode & 0777 & ~ProcessUmask());
}

} // namespace

// ---- Questions of a copy over an existing file ---------------------------------------------------

bool ConfirmCopyOverNewer(TEntry* source, TEntry* existing, const std::string& name) {
    const bool lowPrecision = source->Parent && (source->Parent->GetCapabilities() & capFTP);
    if (CompareTimestamps(nullptr, source->GetModifiedTime(), existing->GetModifiedTime(), lowPrecision) >= 0)
        return true;
    return ConfirmCopyOverNewer(source, existing, name, GetDiskSettings().ConfirmCopyOverNewer);
}

void ConfirmOverwriteProtected(uint32_t attributes, const std::string& name) {
    const TDiskSettings settings = GetDiskSettings();
    int answer = mrYes;
    if ((attributes & FILE_ATTRIBUTE_SYSTEM) && !HasOperationAnswer(oaOverwriteSystemYesToAll) &&
        settings.ConfirmOverwriteSysFile) {
        answer = AskConfirmation(EscapeAmpersands(name) +
                                 " is a system file.  If you change it, your computer or one of its programs "
                                 "may no longer work correctly.  Are you sure you want to overwrite it?");
        if (answer == mrNo) throw EZVSkipError("Skipped copying over system file: " + name);
        if (answer == mrYesToAll) SetOperationAnswer(oaOverwriteSystemYesToAll);
    } else if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
               !HasOperationAnswer(oaOverwriteReadOnlyYesToAll) && settings.ConfirmReadonly) {
        answer = AskConfirmation(EscapeAmpersands(name) + " is read-only.  Are you sure you want to overwrite it?");
        if (answer == mrNo) throw EZVSkipError("Skipped copying over read-only file: " + name);
        if (answer == mrYesToAll) SetOperationAnswer(oaOverwriteReadOnlyYesToAll);
    }
    if (answer == mrCancel) OperationCancelled = true;
}

void CopyChildReporting(TEntry* child, TContainer* folder) {
    try {
        CopyEntryTo(child, folder);
    } catch (const EZVSkipError& e) {
        ReportSkippedEntry(e);
    } catch (const std::exception& e) {
        LogException(e, llInfo);
        ReportOperationProblem(e.what());
    }
}

std::string CountedItemText(const char* verb, const std::string& name) {
    return Counted(verb, name, false);
}

// ---- Copying in ---------------------------------------------------------------------------

TEntry* TLocalDiskContainer::CopyEntryIn(TEntry* source, TContainer* target) {
    TEntryRef holdSource(source);
    TEntryRef holdTarget(target);
    if (target == this) EnsureLoaded();
    if (ByteCountingOn) OperationProgress.ItemPercent = 0;
    RefreshEntry(source);

    const std::string name = source->Name;
    if (!IsValidEntryName(name))
        throw EContainerError("Error copying " + ShownName(name) + ": " + InvalidNameText);
    const TDiskSettings settings = GetDiskSettings();
    const bool sourceIsFile = source->GetKind() & ekFile;

    TEntry* existing = nullptr;
    {
        int32_t index;
        target->EnsureLoaded();
        if (target->FindExactName(name, index)) existing = target->GetChild(index);
    }
    TEntryRef holdExisting(existing);

    if (sourceIsFile && existing) {
        RefreshEntry(existing);
        if (!ConfirmCopyOverNewer(source, existing, name)) return nullptr;
    }

    const std::string t = AddTrailingSlash(PathOf(target)) + name;
    const bool sourceIsLocal = IsLocalDiskEntry(source);
    // A link another storage keeps (an archive member) is made again with its text.
    std::string storedLink;
    const bool sourceIsStoredLink =
        !sourceIsLocal && source->Parent && source->Parent->GetEntryLinkTarget(source, storedLink);
    const bool sourceIsLink =
        sourceIsStoredLink || (sourceIsLocal && IsSymbolicLink(source->GetDisplayPath()));
    // An existing link is replaced itself: the read-only or system state it
    // shows is its target's, which the copy never touches.
    const bool existingIsLink = existing && IsSymbolicLink(t);
    uint32_t attributes = existing && !existingIsLink ? LongGetFileAttributes(t) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;

    ISccBridge* bridge = sccBridge;
    if (existing && bridge && (existing->SccStatus & SccControlledBit) &&
        !(existing->SccStatus & SccCheckedOutBit) && (attributes & FILE_ATTRIBUTE_READONLY)) {
        int answer = mrYes;
        if (!HasOperationAnswer(oaCheckOutYesToAll))
            answer =
                AskConfirmation(existing->GetFullPath() +
                                "\rThe file is under source control and is read-only.\rWould you like to "
                                "check it out?");
        if (answer == mrCancel) {
            OperationCancelled = true;
        } else {
            if (answer == mrNo) throw EZVSkipError("Skipped copying over read-only file: " + name);
            if (answer == mrYesToAll) SetOperationAnswer(oaCheckOutYesToAll);
            if (!bridge->CheckOutFile(t)) throw EZVSkipError("Skipped copying over read-only file: " + name);
            RefreshEntry(existing);
            attributes = LongGetFileAttributes(t);
            if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;
        }
    }

    if (!OperationCancelled && existing) ConfirmOverwriteProtected(attributes, name);

    if (OperationCancelled) throw EContainerError("Error copying " + t);
    if (sourceIsFile && existing && (existing->GetKind() & ekFile) && settings.BackupOnCopy) {
        const int answer = BackupBeforeOverwrite(existing, true);
        if (answer == mrCancel) OperationCancelled = true;
        if (answer == mrNo) throw EContainerError("Error copying " + name);
        if (OperationCancelled) throw EContainerError("Error copying " + t);
    }

    // A local symbolic link is copied as a link, never through it; a folder
    // is never copied into a link that stands where it would go.
    const bool copiedAsLink = sourceIsLink;
    const bool intoLink = !sourceIsFile && !sourceIsLink && existingIsLink;
    if (sourceIsFile && !MoveInProgress) OperationProgress.SetCurrentItem(Counted("Copying", name, false));
    if (sourceIsLink) {
        try {
            if (sourceIsStoredLink)
                MakeSymbolicLink(storedLink, t);
            else
                CopySymbolicLink(source->GetDisplayPath(), t);
        } catch (const std::exception& e) {
            throw EContainerError("Error copying " + ShownName(name) + ": " + e.what());
        }
    } else if (sourceIsFile) {
        CopyFileTo(source, t);
    } else if (!intoLink && !LongDirectoryExists(t) && !LongCreateDir(t)) {
        throw EContainerError("Error copying " + name + ": " + SystemErrorMessage(errno));
    }

    if (settings.CopyACLs && IsLocalDiskEntry(source) && !copiedAsLink && !intoLink) {
        try {
            CopySecurityDescriptor(source->GetDisplayPath(), t);
        } catch (const std::exception& e) {
            LogException(e, llInfo);
        }
    }

    TEntry* result = nullptr;
    {
        int32_t index;
        if (target->FindExactName(name, index)) result = target->GetChild(index);
    }
    if (result) {
        result->AddRef();
        result->SetCacheFlags(cfAttributes | cfModifiedTime | cfSize | cfCRC | cfVersion, false);
        result->PostChange(ecContent);
    } else {
        result = CreateEntry(name, target, source->GetKind() & ~(ekLink | ekRoot | ekPlaceholder));
        if (!result) throw EContainerError("Unable to create entry " + name);
        result->AddRef();
        target->AddChild(result);
    }

    TContainer* folder = result->AsContainer();
    if (folder && !(result->GetKind() & ekFile) && !copiedAsLink && source->IsContainer()) {
        TContainer* from = source->AsContainer();
        from->EnsureLoaded();
        TEntryList children = from->ReferencedChildren();
        // Out of an archive in the order of its members: a compressed one is
        // then read once, not again from its start for each member.
        SortByArchivePosition(children);
        for (size_t i = 0; i < children.size() && !OperationCancelled; ++i) {
            if (intoLink) {
                ReportOperationProblem(BelowLinkText(t + "/" + children[i]->Name));
                continue;
            }
            CopyChildReporting(children[i], folder);
        }
        ReleaseEntries(children);
        // After its content, which would otherwise move the time again.
        if (!intoLink && HasRestorePrivilege() && !SetLocalWriteTime(t, source->GetModifiedTime()))
            LogMessage("Error setting modified time of " + name + ": " + SystemErrorMessage(errno), llInfo);
    }
    return result;
}

void TLocalDiskContainer::CopyFileTo(TEntry* source, const std::string& target) {
    const std::string shown = GetLogMode() == lmVerbose ? source->GetDisplayPath() : source->Name;
    try {
        const bool local = IsLocalDiskEntry(source);
        if (DetectFileLocks && local) CheckFileLocks(source->GetDisplayPath());
        if (GetDiskSettings().OldCopyMethod || !local) {
            // Through streams into a temporary file beside the target, which
            // takes the target's place only when the copy is complete. An
            // archive member is written there straight from the archive.
            const bool fromArchive = !local && IsArchiveMember(source);
            std::unique_ptr<TStream> in = fromArchive ? nullptr : OpenForCopy(source);
            // A local file is watched for changes while it is read.
            auto* file = local ? dynamic_cast<THandleStream*>(in.get()) : nullptr;
            struct stat before {};
            if (file && ::fstat(file->Handle(), &before) != 0) file = nullptr;
            auto changed = [&](int64_t copied) {
                return file && SourceChangedDuringCopy(file->Handle(), before, copied);
            };
            struct stat old {};
            const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
            std::string temp;
            // Owner only while written, as every temporary file of ours.
            const int fd = CreateSiblingTempFile(FolderOfPath(target), 0600, temp);
            if (fd < 0) throw EOSError("", errno);
            TTempFileSignalGuard guard;
            guard.Arm(temp);
            try {
                {
                    THandleStream out(fd);
                    const int64_t copied = fromArchive ? CopyEntryContentCounted(source, out) : CopyStreamData(*in, out, 0);
                    // The stream copies as many bytes as the size said: a byte
                    // more is content the size did not count.
                    char more;
                    if (changed(copied) || (file && file->Read(&more, 1) > 0))
                        throw ESourceChangedError(shown);
                    // The mode the source's storage records, else the old
                    // file's, else what the umask leaves a new file.
                    const int recorded = local ? -1 : RecordedCopyMode(source);
                    mode_t mode = recorded >= 0 ? static_cast<mode_t>(recorded)
                                  : replacing   ? old.st_mode & 07777
                                                : 0666 & ~ProcessUmask();
                    if (source->GetAttributes() & FILE_ATTRIBUTE_READONLY) mode &= ~mode_t(0222);
                    if (::fchmod(fd, mode) != 0) throw EOSError("", errno);
                    if (::fsync(fd) != 0) throw EOSError("", errno);
                }
                if (!SetLocalWriteTime(temp, source->GetModifiedTime()))
                    LogMessage("Error setting modified time of " + source->Name + ": " +
                                   SystemErrorMessage(errno),
                               llInfo);
                if (::rename(temp.c_str(), target.c_str()) != 0) throw EOSError("", errno);
            } catch (...) {
                ::unlink(temp.c_str());
                // A short read of a file cut meanwhile is its change.
                if (changed(-1)) throw ESourceChangedError(shown);
                throw;
            }
        } else {
            LongCopyFileWithProgress(source->GetDisplayPath(), target, MakeProgress(MoveInProgress));
        }
    } catch (const ESourceChangedError&) {
        throw ESourceChangedError(shown);
    } catch (const std::exception& e) {
        throw EContainerError("Error copying " + shown + ": " + e.what());
    }
}

// ---- Moving within the disk ----------------------------------------------------------------

void TLocalDiskContainer::MoveEntryWithin(TEntry* entry, TContainer* targetFolder) {
    const std::string prefix = "Error moving " + entry->Name + ": ";
    if (!IsValidEntryName(entry->Name)) throw EContainerError(prefix + InvalidNameText);
    const std::string from = PathOf(entry);
    const std::string to = AddTrailingSlash(PathOf(targetFolder)) + entry->Name;
    try {
        // Files and links move with the system's move, which copies between
        // volumes; a folder only within one.
        if ((entry->GetKind() & ekFile) || IsSymbolicLink(from))
            LongMoveFileWithProgress(from, to, MakeProgress(true));
        else if (!LongMoveFile(from, to))
            throw EOSError("", errno);
    } catch (const ESourceChangedError&) {
        throw ESourceChangedError(GetLogMode() == lmVerbose ? from : entry->Name);
    } catch (const EContainerError&) {
        throw;
    } catch (const std::exception& e) {
        throw EContainerError(prefix + e.what());
    }
}

void TLocalDiskContainer::MoveEntryWithinReplacing(TEntry* entry, TContainer* targetFolder) {
    const std::string prefix = "Error moving " + entry->Name + ": ";
    if (!IsValidEntryName(entry->Name)) throw EContainerError(prefix + InvalidNameText);
    const std::string from = PathOf(entry);
    const std::string to = AddTrailingSlash(PathOf(targetFolder)) + entry->Name;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw EContainerError(prefix + SystemErrorMessage(EISDIR));
    // One step: the old file is there until the new one takes its name.
    if (::rename(from.c_str(), to.c_str()) != 0) throw EContainerError(prefix + SystemErrorMessage(errno));
}

// ---- Streams -------------------------------------------------------------------------------

TLocalDiskStream::TLocalDiskStream(TEntry* entry, const std::string& path)
    : TEntryStream(entry, nullptr, 1), target_(path) {
    // Writing through a link replaces the file it points to, not the link.
    if (IsSymbolicLink(path)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    const int fd = LongOpenFile(target_, fmOpenWrite);
    if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorMessage(errno));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) throw EContainerError(path + " is not a valid file");
    const int temp = CreateSiblingTempFile(FolderOfPath(target_), 0600, temp_);
    if (temp < 0) throw EFCreateError("Cannot create file \"" + path + "\". " + SystemErrorMessage(errno));
    tempGuard_.Arm(temp_);
    Inner = std::make_unique<TWritebackStream>(temp);
}

TLocalDiskStream::~TLocalDiskStream() {
    Inner.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void TLocalDiskStream::CommitWrite() {
    auto* file = dynamic_cast<THandleStream*>(Inner.get());
    const std::string prefix = "Error saving " + (Entry ? Entry->Name : target_) + ": ";
    if (!file) throw EContainerError(prefix + "Stream closed");
    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0) {
        ::fchmod(file->Handle(), old.st_mode & 07777);
        // Keeps the owner where the user may give it; otherwise the user's own.
        [[maybe_unused]] int ignored = ::fchown(file->Handle(), old.st_uid, old.st_gid);
    }
    if (::fsync(file->Handle()) != 0) throw EContainerError(prefix + SystemErrorMessage(errno));
    Inner.reset();
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw EContainerError(prefix + SystemErrorMessage(errno));
    temp_.clear();
    tempGuard_.Disarm();
}

// ---- Helpers of the unit ------------------------------------------------------------------------

bool IsLocalDiskEntry(TEntry* entry) {
    if (!entry) return false;
    if (dynamic_cast<TLocalDiskContainer*>(entry)) return true;
    TContainer* c = entry->Parent;
    while (c && dynamic_cast<TDirectoryContainer*>(c))
        c = c->Parent;
    return dynamic_cast<TLocalDiskContainer*>(c) != nullptr;
}

void GetFreeDiskSpaceOf(TContainer* container, int64_t& freeBytes, int64_t& totalBytes) {
    freeBytes = -1;
    totalBytes = -1;
    if (!container || !IsLocalDiskEntry(container)) return;
    // The folder's own volume: below "/" every mount point is another one.
    struct statvfs vfs {};
    if (::statvfs(container->GetDisplayPath().c_str(), &vfs) != 0) return;
    freeBytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    totalBytes = static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
}

bool IsHistoryModeName(const std::string& name) {
    const std::string suffix = GetDiskSettings().ClearCaseHistorySuffix;
    if (suffix.empty() || name.size() < suffix.size()) return false;
    return CompareTextIgnoreCase(name.substr(name.size() - suffix.size()), suffix) == 0;
}
