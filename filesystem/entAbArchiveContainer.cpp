/*
 * Shows an archive file as a folder tree and writes changes back into zips. A load reads the
 * member list, makes or updates the entries and records which member each one stands for; reads
 * find the member through those records and extract it. Changes run inside BeginFileOp/EndFileOp
 * brackets: they gather in the zip object, and the end of the outermost bracket saves them in one
 * go and closes the archive, so that the next load reads it again. Two locks guard this state, and
 * the tree's Lock is taken before archiveLock_.
 */
#include "entAbArchiveContainer.h"

#include "entFactory.h" // GetEntryFactorySettings
#include "entLocal.h"   // IsLocalDiskEntry, IsValidEntryName, the copy questions
#include "entStreamCache.h"
#include "twFileFilters.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

// ---- Passwords ---------------------------------------------------------------------------------

std::mutex passwordLock;
// Guarded by passwordLock. Until a question is installed, AskZipPassword answers as if the user
// had cancelled.
TZipPasswordQuestion passwordQuestion;
// Archive full path -> password, for the run only; never stored.
std::unordered_map<std::string, std::string>& RememberedPasswords() {
    // Built on first use, so start-up order does not matter. Callers hold passwordLock.
    static std::unordered_map<std::string, std::string> passwords;
    return passwords;
}

// Returns a copy made under the lock; an empty string means nothing is remembered.
std::string RememberedPassword(const std::string& key) {
    std::lock_guard<std::mutex> guard(passwordLock);
    auto it = RememberedPasswords().find(key);
    return it == RememberedPasswords().end() ? std::string() : it->second;
}

void RememberPassword(const std::string& key, const std::string& password) {
    std::lock_guard<std::mutex> guard(passwordLock);
    RememberedPasswords()[key] = password;
}

// Holds a BeginFileOp bracket for a scope.
class TFileOpBracket {
public:
    // If BeginFileOp throws, the object never comes to exist and its destructor does not run, so
    // no EndFileOp follows a bracket that was not opened.
    TFileOpBracket(TEntry* entry, uint8_t mode) : entry_(entry) { entry_->BeginFileOp(mode); }
    // Ending the outermost bracket may save the archive and fail. Destructors are noexcept by
    // default, and a throw from one would end the program, so this one is declared to let the
    // error through.
    ~TFileOpBracket() noexcept(false) {
        // An unwinding bracket closes without letting a save failure replace the first error.
        if (std::uncaught_exceptions() > uncaught_) {
            try {
                entry_->EndFileOp();
            } catch (const std::exception& e) {
                LogException(e, llInfo);
            }
            return;
        }
        entry_->EndFileOp();
    }
    TFileOpBracket(const TFileOpBracket&) = delete;
    TFileOpBracket& operator=(const TFileOpBracket&) = delete;

private:
    TEntry* entry_;
    // Compared with the count in the destructor, since only a higher count means that this scope
    // is being unwound. A bracket opened while an earlier exception is in flight starts with 1:
    // leaving normally it still sees 1 and throws its save error, at 2 it logs it.
    int uncaught_ = std::uncaught_exceptions();
};

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Components that name no folder. Empty ones come from doubled or closing separators, as in "a//b"
// or "dir/".
bool IsDotName(const std::string& name) {
    return name.empty() || name == "." || name == "..";
}

// Keeps the dot and looks at the last extension alone: "photos.tar.gz" gives ".GZ". The cast to
// unsigned char is needed because toupper is undefined for negative values.
std::string UpperExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

// An archive within the archive is a container as well, but it carries ekFile and is treated as a
// file; only entries without that bit are folders to walk into.
bool IsFolderEntry(TEntry* entry) {
    return entry->IsContainer() && !(entry->GetKind() & ekFile);
}

bool IsMarkedLink(TEntry* entry) {
    return (entry->Attributes.load() & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Chains of links longer than this lead nowhere, as on Linux.
constexpr int MaxLinkDepth = 40;

// The prefix of a stored name that the tree leaves out: the leading run of
// dots and separators, without the dots that begin the name itself.
size_t MemberPrefixLength(const std::string& name) {
    // "./a/b" gives 2 and leaves "a/b". For "../.profile" the first loop counts 4 and the second
    // steps back over the dot of ".profile" to 3. A name made of dots alone ends at 0.
    size_t length = 0;
    while (length < name.size() && (name[length] == '.' || IsSeparator(name[length])))
        ++length;
    while (length > 0 && name[length - 1] == '.')
        --length;
    return length;
}

// The components of a name between separators (empty ones included).
void SplitMemberName(const std::string& name, std::vector<std::string>& parts) {
    // The loop runs one step past the end to store the last component, so parts is never empty and
    // callers may use parts.back(). "a/b/" gives "a", "b" and "".
    parts.clear();
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsSeparator(name[i])) continue;
        parts.push_back(name.substr(start, i - start));
        start = i + 1;
    }
}

// Why a member has no entry of its own; empty when it has one.
std::string UnshownReason(const TArchiveItem& item) {
    // A hard link whose member is known gets an entry like a file; without one there is no content
    // to show.
    switch (item.Type) {
    case amCharDevice:
        return "it is a character device";
    case amBlockDevice:
        return "it is a block device";
    case amFifo:
        return "it is a FIFO";
    case amSocket:
        return "it is a socket";
    case amHardLink:
        return item.LinkIndex < 0 ? "it is a hard link to " + item.LinkTarget + ", which is not in the archive"
                                  : std::string();
    case amSymLink:
        return item.LinkTarget.empty() ? "it is a link whose target cannot be read" : std::string();
    default:
        return {};
    }
}

// A folder of the tree made by the factory (a TDirectoryContainer unless a class says otherwise).
TContainer* MakeFolder(const std::string& name, TContainer* parent) {
    // The factory may give nothing, or an entry that cannot hold children; the plain directory
    // class serves in both cases, so callers always get a container.
    TEntry* entry = CreateEntry(name, parent, ekFolder);
    if (entry && !entry->IsContainer()) {
        entry->AddRef();
        entry->Release();
        entry = nullptr;
    }
    return entry ? entry->AsContainer() : new TDirectoryContainer(name, ekFolder, parent);
}

TEntry* MakeMemberEntry(const std::string& name, TContainer* parent, TEntryKind kind) {
    if (kind & ekFolder) return MakeFolder(name, parent);
    TEntry* entry = CreateEntry(name, parent, kind);
    return entry ? entry : new TEntry(name, kind, parent);
}

// The permission bits a copy into a zip stores: what the source's storage
// records (the mode on local disk); 0 when unknown.
uint32_t SourcePermissions(TEntry* source) {
    // Keeps the nine rwx bits alone, without file type or set-user bits. A source that fails to
    // answer counts as unknown and does not stop the copy.
    try {
        return source->Parent ? source->Parent->GetEntryUnixMode(source) & 0777 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Local time of a Unix time, as entries keep their times.
FILETIME LocalTimeOfUnix(int64_t seconds, uint32_t nanoseconds) {
    // A zero result marks a failed conversion, which ItemTime replaces by the archive's own time.
    FILETIME utc{}, local{};
    if (!UnixTimeToFileTime(seconds, nanoseconds, utc) || !FileTimeToLocalFileTime(utc, local)) return FILETIME{};
    return local;
}

// Drops fractions of a second and returns 0 when the time cannot be converted.
int64_t UnixOfLocalTime(FILETIME local) {
    FILETIME utc{};
    if (!LocalFileTimeToFileTime(local, utc)) return 0;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    FileTimeToUnixTime(utc, seconds, nanoseconds);
    return seconds;
}

// A child by its folder and its name while a tree is read; the name is a view
// of the entry's own (or, to look one up, of the component sought).
struct TChildKey {
    TContainer* Folder;
    // The key does not own its text: it is good only while the entry lives and keeps its name, so
    // a map of these must not outlive the load.
    std::string_view Name;
    bool operator==(const TChildKey&) const = default;
};
struct TChildKeyHash {
    size_t operator()(const TChildKey& k) const noexcept {
        return std::hash<std::string_view>()(k.Name) * 31 + std::hash<const void*>()(k.Folder);
    }
};
using TChildMap = std::unordered_map<TChildKey, TEntry*, TChildKeyHash>;

} // namespace

void SetZipPasswordQuestion(TZipPasswordQuestion question) {
    std::lock_guard<std::mutex> guard(passwordLock);
    passwordQuestion = std::move(question);
}

// Copies the question under the lock but asks without it, so an open dialog does not block other
// users of the passwords. False means cancelled or no question installed, and password is then
// unchanged.
bool AskZipPassword(const std::string& archive, std::string& password, bool invalid) {
    TZipPasswordQuestion question;
    {
        std::lock_guard<std::mutex> guard(passwordLock);
        question = passwordQuestion;
    }
    if (!question) return false;
    TZipPassDlgRec record;
    record.Archive = archive;
    record.ShowInvalid = invalid;
    try {
        RunOnMainThread([&] { question(record); });
    } catch (const std::exception& e) {
        // A prompt that could not be shown answers OK with no password.
        LogException(e, llInfo);
        // ArchivePassword turns an empty password into a wrong-password error, whereas a cancel
        // would stop the whole operation.
        record.Cancelled = false;
        record.Password.clear();
    }
    if (record.Cancelled) return false;
    password = record.Password;
    return true;
}

void ForgetArchivePasswords() {
    std::lock_guard<std::mutex> guard(passwordLock);
    RememberedPasswords().clear();
}

// ---- TAbArchiveContainer -------------------------------------------------------------------

namespace {

// The archive whose tree holds folder (folder itself when it is one); nullptr
// when folder is not in an archive.
TAbArchiveContainer* ArchiveOfFolder(TContainer* folder) {
    // Climbs until an entry with ekFile, which plain folders of the tree lack. The cast then turns
    // down containers of another class, and a climb past the root gives null.
    while (folder && !(folder->Kind.load() & ekFile))
        folder = folder->Parent;
    return dynamic_cast<TAbArchiveContainer*>(folder);
}

} // namespace

// Starts at the parent: an archive file on disk is no member, one that lies in another archive is.
bool IsArchiveMember(TEntry* entry) {
    return ArchiveOfFolder(entry->Parent) != nullptr;
}

int64_t ArchivePositionOf(TEntry* entry) {
    TAbArchiveContainer* archive = entry && entry->Parent ? ArchiveOfFolder(entry->Parent) : nullptr;
    return archive ? archive->MemberPosition(entry) : -1;
}

// Puts entries in the order their members lie in the archive. Each position is worked out once
// before sorting, because finding it may mean walking a whole folder.
void SortByArchivePosition(TEntryList& entries) {
    if (entries.size() < 2) return;
    std::vector<std::pair<int64_t, TEntry*>> keyed;
    keyed.reserve(entries.size());
    for (TEntry* e : entries) {
        int64_t at = ArchivePositionOf(e);
        // Entries without a position go last and, as the sort is stable, in the order they came:
        // positions 5, -1, 2 end up as 2, 5, -1.
        if (at < 0) at = INT64_MAX;
        keyed.emplace_back(at, e);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        entries[i] = keyed[i].second;
}

std::string UnshownMemberAt(TEntry* folder, const std::string& name) {
    if (!folder || !folder->IsContainer()) return {};
    TAbArchiveContainer* archive = ArchiveOfFolder(folder->AsContainer());
    return archive ? archive->UnshownMemberIn(folder->AsContainer(), name) : std::string();
}

void TakeSourceFolderLook(TEntry* folder, TEntry* source) {
    if (TAbArchiveContainer* archive = ArchiveOfFolder(folder->Parent)) archive->TakeFolderLook(folder, source);
}

// Describes the class to the entry factory: AcceptsPath decides by name and kind,
// CreateEntryOfClass builds the object, and the root functions are inherited.
const TEntryClass TAbArchiveContainer::Class = {"TAbArchiveContainer",
                                                &TAbArchiveContainer::AcceptsPath,
                                                &CreateEntryOfClass<TAbArchiveContainer>,
                                                &TEntry::CreateRoot,
                                                &TEntry::GetRootKey,
                                                &TContainer::GetRootPattern};

// Both bits are forced on: ekFolder makes it a container to open, ekFile marks it as the top of
// its tree for ArchiveOfFolder.
TAbArchiveContainer::TAbArchiveContainer(const std::string& name, TEntryKind kind, TContainer* parent)
    : TContainer(name, kind | ekFile | ekFolder, parent) {
    Capabilities = Capabilities.load() | capCached;
}

// The reader goes before the files it may have open. Errors are swallowed, since a destructor must
// not throw.
TAbArchiveContainer::~TAbArchiveContainer() {
    try {
        Archive.reset();
        CleanupTempFiles();
        if (!LocalCopy.empty()) LongDeleteFile(LocalCopy);
    } catch (...) {
    }
}

bool TAbArchiveContainer::AcceptsPath(const std::string& name, TContainer* container, TEntryKind kind) {
    // A folder that happens to be called "old.zip" comes without ekFile and stays a folder.
    if (!container || !(kind & ekFile)) return false;
    // Asked for every file a folder lists: the masks are compiled once per text and thread.
    thread_local std::string maskText;
    thread_local std::unique_ptr<TtwMaskSet> masks;
    const std::string text = GetEntryFactorySettings().ArchiveMasks;
    // Comparing the text at each call notices a changed setting, so nobody has to reset the masks
    // of each thread.
    if (!masks || text != maskText) {
        masks = std::make_unique<TtwMaskSet>(text);
        maskText = text;
    }
    return masks->Matches(name);
}

// ---- Opening -------------------------------------------------------------------------------

int64_t TAbArchiveContainer::ArchiveFileSize() {
    // The storage is asked first; if it does not know the size, a size already cached on the entry
    // serves.
    if (!Parent) return SizeNotAvailable;
    const int64_t size = Parent->GetEntrySize(this);
    return size == SizeNotAvailable && HasCache(cfSize) ? Size.load() : size;
}

FILETIME TAbArchiveContainer::ArchiveFileModifiedTime() {
    if (!Parent) return FILETIME{};
    const FILETIME time = Parent->GetEntryModifiedTime(this);
    return IsFileTimeZero(time) && HasCache(cfModifiedTime) ? ModifiedTime.load() : time;
}

// Gives a path on local disk with the archive's bytes: an earlier copy while size and time match
// the last load, the archive itself when it is a local file, or else a new temporary copy. An
// unchanged archive on other storage is thus copied only once.
std::string TAbArchiveContainer::LocalFileOfArchive() {
    const int64_t size = ArchiveFileSize();
    const FILETIME time = ArchiveFileModifiedTime();
    // Stands in later for members that have no usable time of their own.
    ArchiveFileTime = time;
    if (!LocalCopy.empty() && size == LoadedSize && time == LoadedTime && LongFileExists(LocalCopy))
        return LocalCopy;
    if (IsLocalDiskEntry(this)) return GetDisplayPath();
    if (LocalCopy.empty()) LocalCopy = NewTempFile();
    try {
        std::unique_ptr<TStream> from = OpenRead();
        TZVFileStream to(LocalCopy, fmCreate);
        CopyStreamData(*from, to, 0);
    } catch (...) {
        // A partial copy must not be taken for the archive later, so both the file and its name
        // go.
        LongDeleteFile(LocalCopy);
        LocalCopy.clear();
        throw;
    }
    return LocalCopy;
}

// Chooses the format by extension and confirms it by content; an unknown extension tries the
// formats in turn. An empty file becomes a new zip unless its extension names another format.
// OpenArchive calls this only while the type is unknown.
void TAbArchiveContainer::DetermineType(const std::string& file) {
    const bool empty = LongFileSize(file) == 0;
    const std::string ext = UpperExtension(Name);
    // A test that throws counts as no match, so the next format can still be tried.
    auto check = [&](TArchiveType type) {
        try {
            return ArchiveTypeMatches(file, type);
        } catch (...) {
            return false;
        }
    };
    // For an extension that promises one format: content that does not fit is an error, not a
    // reason to try others.
    auto require = [&](TArchiveType type) {
        if (!check(type))
            throw EInvalidArchiveError(GetDisplayPath() + " does not appear to be a valid " + ArchiveTypeName(type) +
                                       " archive");
        ArchiveType = type;
    };
    if (ext == ".EXE") {
        require(atSelfExtractingZip);
    } else if (ext == ".ZIP" || ext == ".JAR" || ext == ".EAR" || ext == ".WAR") {
        if (empty)
            ArchiveType = atZip;
        else
            require(atZip);
    } else if (ext == ".GZ" || ext == ".TGZ") {
        // A gzipped tar is also a valid gzip file, so it is tested first; the other order would
        // show nothing but the tar inside.
        if (check(atGzippedTar))
            ArchiveType = atGzippedTar;
        else
            require(atGzip);
    } else if (ext == ".TAR") {
        require(atTar);
    } else if (ext == ".CAB") {
        require(atCabinet);
    } else if (empty) {
        ArchiveType = atZip;
    } else {
        // The narrower format comes before the wider one, self-extracting zip before zip and
        // gzipped tar before gzip, because the first match wins.
        for (TArchiveType type : {atSelfExtractingZip, atZip, atGzippedTar, atGzip, atTar, atCabinet})
            if (check(type)) {
                ArchiveType = type;
                break;
            }
    }
    if (ArchiveType == atUnknown) throw EContainerError("Unable to determine archive format of " + Name);
}

// Opens the reader once and keeps it; a call while it is open returns at once, whatever the mode,
// and Zip() checks for write access later. Mode 2 needs a zip on writable storage. After a failure
// Archive is empty, so the next call tries again.
void TAbArchiveContainer::OpenArchive(uint8_t mode) {
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    if (Archive) return;
    const std::string file = LocalFileOfArchive();
    if (ArchiveType == atUnknown) DetermineType(file);
    if (mode == 2 && !IsZipType(ArchiveType))
        throw EContainerError("Unable to open " + GetDisplayPath() + " for write access");
    Capabilities = Capabilities.load() | capReadOnly;
    try {
        if (IsZipType(ArchiveType)) {
            // Saved through the archive's own write stream, so a save is put
            // in place by the storage that holds it, in one step.
            const bool writable = !(Parent->GetCapabilities() & capReadOnly);
            TArchiveWriterFactory writer;
            if (writable) writer = [this] { return OpenWrite(); };
            try {
                Archive = std::make_unique<TZipArchive>(file, writer);
            } catch (const EContainerError& e) {
                throw EInvalidArchiveError(GetDisplayPath() + " does not appear to be a valid " +
                                           ArchiveTypeName(ArchiveType) + " archive (" + e.what() + ")");
            }
            if (writable) Capabilities = Capabilities.load() & ~capReadOnly;
            if (mode == 2 && !writable)
                throw EContainerError("Unable to open " + GetDisplayPath() + " for write access");
        } else {
            // A first assumption only: SeparatorUndecided stays set, so the first member name with
            // a separator still settles it.
            if (ArchiveType == atCabinet && SeparatorUndecided) Separator = "\\";
            try {
                Archive = OpenLibArchiveReader(file, ArchiveType);
            } catch (const EArchiveDamagedError& e) {
                // It is of its kind, but what it lists cannot be trusted to be whole.
                throw EArchiveDamagedError(GetDisplayPath() + " is damaged or incomplete: " + e.what());
            } catch (const EContainerError& e) {
                throw EInvalidArchiveError(GetDisplayPath() + " does not appear to be a valid " +
                                           ArchiveTypeName(ArchiveType) + " archive (" + e.what() + ")");
            }
        }
    } catch (...) {
        Archive.reset();
        throw;
    }
}

// LoadedItems holds indexes into the reader's member list, so the two go together.
void TAbArchiveContainer::CloseArchive() {
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    LoadedItems.clear();
    Archive.reset();
}

// The gate for changes: throws unless a zip with a writer is open. Callers hold archiveLock_ and
// are inside a bracket, which has opened the archive.
TZipArchive& TAbArchiveContainer::Zip() {
    auto* zip = dynamic_cast<TZipArchive*>(Archive.get());
    if (!zip || !zip->Writable()) throw EContainerError("Unable to open " + GetDisplayPath() + " for write access");
    // Changes move names and members: entries are looked up by name from here on.
    LoadedItems.clear();
    return *zip;
}

// ---- The tree ----------------------------------------------------------------------------------

void TAbArchiveContainer::EnsureLoaded() {
    // Inside a bracket the tree shows changes that the file does not have yet; a reload would lose
    // them.
    if (FileOpCount == 0) LoadArchiveTree();
}

bool TAbArchiveContainer::ProcessDirectory(const std::string&, TContainer* container, bool) {
    if (FileOpCount == 0) LoadArchiveTree();
    if (container && !container->HasCache(cfChildren)) container->SetProperty(pidChildren, TEntryList{});
    return true;
}

// Converts a member's time to the local time that entries keep. Times of zero or below, and failed
// conversions, give the archive's own time.
FILETIME TAbArchiveContainer::ItemTime(const TArchiveItem& item) {
    if (item.UnixTime <= 0) return ArchiveFileTime;
    // The zone's offset per quarter hour (every real change of offset falls on
    // one): a large archive would otherwise ask the zone database per member.
    constexpr int64_t Quarter = 900;
    // Rounds down to a multiple of 900: 1000 and 1799 both give 900 and share one lookup, 1800
    // starts the next bucket.
    const int64_t bucket = item.UnixTime - ((item.UnixTime % Quarter) + Quarter) % Quarter;
    auto it = zoneOffsets_.find(bucket);
    if (it == zoneOffsets_.end()) {
        const FILETIME local = LocalTimeOfUnix(bucket, 0);
        FILETIME utc{};
        if (IsFileTimeZero(local) || !UnixTimeToFileTime(bucket, 0, utc)) return ArchiveFileTime;
        // Local minus UTC in units of 100 nanoseconds, signed because it is negative west of
        // Greenwich. One hour east is 36000000000.
        it = zoneOffsets_
                 .emplace(bucket, static_cast<int64_t>(FileTimeToUInt64(local)) - static_cast<int64_t>(FileTimeToUInt64(utc)))
                 .first;
    }
    FILETIME utc{};
    if (!UnixTimeToFileTime(item.UnixTime, item.UnixNanoseconds, utc)) return ArchiveFileTime;
    return UInt64ToFileTime(static_cast<uint64_t>(static_cast<int64_t>(FileTimeToUInt64(utc)) + it->second));
}

// One stat tells whether the file was replaced or rewritten. The result is invalid for an archive
// that is not on local disk or when stat fails; the load then compares the size and time that the
// storage reports.
TAbArchiveContainer::TFileIdentity TAbArchiveContainer::LocalIdentity(bool usePathOfLastLoad) {
    TFileIdentity id;
    // The path of the last load serves while it names the same file: after a
    // rename it names another one or none, and the full check runs.
    if (!usePathOfLastLoad || LoadedIdentityPath.empty())
        LoadedIdentityPath = IsLocalDiskEntry(this) ? GetDisplayPath() : std::string();
    struct stat st {};
    if (LoadedIdentityPath.empty() || ::stat(LoadedIdentityPath.c_str(), &st) != 0) return id;
    id.Valid = true;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
    id.Size = st.st_size;
    id.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The change time moves even when a program sets the modification time back, so such a rewrite
    // is noticed too.
    id.ChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

// Builds the tree, or brings an existing one up to date: it decides whether the file changed,
// marks the old entries unseen, places the members, lists what links to folders show, drops what
// stayed unseen and sums the folder sizes. Entries still in the archive keep their objects. Must
// not run inside a bracket.
void TAbArchiveContainer::LoadArchiveTree() {
    TCriticalSectionGuard guard(Lock);
    const bool reload = HasCache(cfChildren);
    // Every read of a member asks: one stat answers while the file stays as loaded.
    if (reload && LoadedIdentity.Valid && LoadedSize >= 0 && LocalIdentity(true) == LoadedIdentity) return;
    // Invalid until the load has finished, so after an error the next call cannot take the quick
    // way out above.
    LoadedIdentity = TFileIdentity{};
    // Taken first: a change after this makes the next check look again.
    const TFileIdentity identity = LocalIdentity(false);
    const int64_t size = ArchiveFileSize();
    const FILETIME time = ArchiveFileModifiedTime();
    if (reload && size == LoadedSize && time == LoadedTime) {
        // Size and time are as loaded and only the identity was out of date, as after a rename;
        // the tree stays and the new identity is kept.
        LoadedIdentity = identity;
        return;
    }
    // The archive file changed: a reader kept open reads the old one.
    CloseArchive();
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    // Without a parent that can give content there is nothing to read: a first load ends as an
    // empty folder, an earlier tree is left as it is.
    if (!Parent || !(Parent->GetCapabilities() & capContent)) {
        if (!reload) SetProperty(pidChildren, TEntryList{});
        return;
    }

    // Every folder made in this load: its list is sorted at the end.
    std::vector<TContainer*> newFolders;
    // Finds a child by folder and name without searching lists; a search for each member would
    // make the time grow with the square of their number.
    TChildMap children;
    std::vector<TContainer*> oldFolders;
    if (reload) {
        // What is there already, so a reload keeps the entries that stay.
        std::vector<TContainer*> walk{this};
        // Parents enter oldFolders before their subfolders, on which the summing of sizes at the
        // end relies.
        while (!walk.empty()) {
            TContainer* folder = walk.back();
            walk.pop_back();
            oldFolders.push_back(folder);
            TCriticalSectionGuard folderGuard(folder->Lock);
            for (TEntry* child : folder->Children) {
                // Becomes 1 once a member claims the entry; entries still at 0 after the load
                // leave the tree.
                child->Seen = 0;
                children[TChildKey{folder, child->Name}] = child;
                if (IsFolderEntry(child)) walk.push_back(child->AsContainer());
            }
        }
    } else {
        SetProperty(pidChildren, TEntryList{});
        // While this is set, children are appended without sorting; TLoadEnd sorts each new folder
        // once.
        Loading = true;
        newFolders.push_back(this);
    }
    Seen = 1;
    // Its destructor runs on every way out: it sorts the new folders, marks them as read and
    // clears Loading. It holds newFolders by reference, so a failed first load can empty that list
    // beforehand and nothing is marked.
    struct TLoadEnd {
        TAbArchiveContainer* self;
        std::vector<TContainer*>& folders;
        ~TLoadEnd() {
            for (TContainer* f : folders) {
                {
                    TCriticalSectionGuard g(f->Lock);
                    SortChildren(f->Children);
                }
                f->SetCacheFlags(cfChildren, true);
                f->Loading = false;
            }
        }
    } loadEnd{this, newFolders};

    try {
        OpenArchive(1);
    } catch (...) {
        // The empty list is taken back, so the folder counts as unread and the next look tries
        // again. A failed reload keeps the tree it had.
        if (!reload) {
            newFolders.clear();
            SetProperty(pidChildren, TEntryList{});
            SetCacheFlags(cfChildren, false);
            Loading = false;
        }
        throw;
    }
    LoadedSize = size;
    LoadedTime = time;
    ItemPaths.clear();
    LoadedItems.clear();
    zoneOffsets_.clear(); // the zone's rules may have changed since the last load
    CommonPrefix.clear();

    const bool zip = IsZipType(ArchiveType);
    const bool dosAttributes = zip || ArchiveType == atCabinet;
    const std::vector<TArchiveItem>& items = Archive->Items();
    children.reserve(children.size() + items.size());
    LoadedItems.reserve(items.size());
    std::vector<std::string> parts;
    bool first = true;
    // Folders new in this load take the entry unsorted, which is cheap for long lists; a folder
    // kept from before is sorted already and must stay so, hence AddChild.
    auto add = [&](TContainer* folder, TEntry* entry) {
        children[TChildKey{folder, entry->Name}] = entry;
        if (folder->Loading)
            folder->AddChildEntryUnsorted(entry);
        else
            folder->AddChild(entry);
    };
    // A new entry for a member, or for what a link lists.
    auto place = [&](const std::string& name, TContainer* folder, bool isFolder) {
        TEntry* entry = MakeMemberEntry(name, folder, isFolder ? ekFolder : ekFile);
        if (isFolder) {
            TContainer* made = entry->AsContainer();
            made->SetProperty(pidChildren, TEntryList{});
            made->Loading = true;
            newFolders.push_back(made);
        }
        add(folder, entry);
        return entry;
    };
    // Links are shown as what they lead to inside the archive: a folder link
    // as a folder (never entered), a file link with its target's content.
    const std::vector<TLinkResolution> linkTargets = ResolveLinks(items);
    // Only noted while members are placed: a link may come before its target in the archive, so
    // listings wait until the tree is complete.
    std::vector<std::pair<TContainer*, std::string>> folderLinks;
    Links.clear();
    Unshown.clear();
    CutListings.clear();
    // A member left out: reported, and its name in its folder remembered, so
    // that nothing of that name elsewhere is taken as missing from the archive.
    auto leaveOut = [&](const TArchiveItem& item, const TContainer* folder, const std::string& name,
                        const std::string& why) {
        ReportUnshownMember(item, why);
        // The first reason for a name is kept. Without a folder in the tree the member is reported
        // but not remembered.
        if (folder) Unshown.emplace(std::make_pair(folder, name), item.Name + ", which cannot be shown: " + why);
    };
    for (const TArchiveItem& item : items) {
        // Taken from the address, so members skipped by the loop do not shift it. It is the index
        // the reader's methods expect.
        const size_t itemIndex = static_cast<size_t>(&item - items.data());
        if (item.Deleted || item.Name.empty() || item.Name.find('\0') != std::string::npos) continue;
        std::string name = item.Name;
        if (SeparatorUndecided) {
            // The first name with a separator decides for the archive, the forward slash first:
            // "a/b\c" gives "/".
            if (name.find('/') != std::string::npos) {
                Separator = "/";
                SeparatorUndecided = false;
            } else if (name.find('\\') != std::string::npos) {
                Separator = "\\";
                SeparatorUndecided = false;
            }
        }
        // Set when entry names joined by Separator would not give the stored name back; ItemPaths
        // then keeps the stored name for later lookups.
        bool mapped = false;
        const size_t prefixLength = MemberPrefixLength(name);
        const std::string prefix = name.substr(0, prefixLength);
        // The prefix the members have in common, which new members get as well: "./a" and "./b"
        // keep "./", and a later "c" clears it. It stays clear, as an empty prefix cannot match
        // "./" again.
        if (first) {
            CommonPrefix = prefix;
        } else if (CommonPrefix.size() != prefix.size() || CompareTextIgnoreCase(CommonPrefix, prefix) != 0) {
            CommonPrefix.clear();
        }
        first = false;
        if (!prefix.empty()) {
            name.erase(0, prefixLength);
            mapped = true;
        }
        // The tree rebuilds names with one separator: a name with the other one is kept as stored.
        if (name.find(Separator == "/" ? '\\' : '/') != std::string::npos) mapped = true;

        // Components between separators; empty, "." and ".." ones name no folder.
        SplitMemberName(name, parts);
        const std::string unshown = UnshownReason(item);
        if (!unshown.empty()) {
            // Its folder when the tree has it already (never made for it).
            const TContainer* in = this;
            // Goes down through existing folders by the rules used for placing; a missing step
            // gives null.
            for (size_t i = 0; in && i + 1 < parts.size(); ++i) {
                if (IsDotName(parts[i]) || !IsValidEntryName(parts[i])) continue;
                auto it = children.find(TChildKey{const_cast<TContainer*>(in), parts[i]});
                in = it != children.end() && IsFolderEntry(it->second) && !IsMarkedLink(it->second)
                         ? it->second->AsContainer()
                         : nullptr;
            }
            leaveOut(item, in, parts.back(), unshown);
            continue;
        }

        TContainer* folder = this;
        bool blocked = false;
        std::string blockedName;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const std::string& part = parts[i];
            if (IsDotName(part) || !IsValidEntryName(part)) {
                // The tree leaves this component out: "a/../b" appears as b within a, so no stored
                // name can climb out of the archive, and the real name must be kept.
                mapped = true;
                continue;
            }
            auto it = children.find(TChildKey{folder, part});
            if (it != children.end() && IsFolderEntry(it->second) && !IsMarkedLink(it->second)) {
                folder = it->second->AsContainer();
                // A folder without a record of its own is claimed by what lies in it; unseen, it
                // would be removed after a reload.
                folder->Seen = 1;
                continue;
            }
            // A file or a link placed under that name: nothing goes below it.
            if (it != children.end() && it->second->Seen) {
                blocked = true;
                blockedName = part;
                break;
            }
            // Made on demand, since archives need not hold records for their folders. An unseen
            // entry of another kind left from the last load does not prevent it: the new folder
            // takes over the key, and the old entry goes at the end.
            TContainer* made = MakeFolder(part, folder);
            made->SetProperty(pidChildren, TEntryList{});
            made->Loading = true;
            made->ModifiedTime = ArchiveFileTime;
            made->Attributes = 0;
            made->Size = 0;
            made->SetCacheFlags(cfModifiedTime | cfAttributes | cfSize, true);
            made->Seen = 1;
            newFolders.push_back(made);
            add(folder, made);
            folder = made;
        }
        if (blocked) {
            leaveOut(item, folder, blockedName, "a file of that name is in the way");
            continue;
        }
        const std::string last = parts.back();
        TEntry* entry = nullptr;
        const TLinkResolution* link = item.Type == amSymLink ? &linkTargets[itemIndex] : nullptr;
        if (IsDotName(last)) {
            // "docs/" ends in an empty component and is the record of docs itself. A closing "."
            // or ".." means the same, but its stored name cannot be rebuilt.
            if (!last.empty()) mapped = true;
            // A folder record: the folder reached is its entry.
            if (folder == this) continue;
            entry = folder;
        } else {
            if (!IsValidEntryName(last)) continue;
            // A link takes the kind of what it leads to; one that leads nowhere is shown as a
            // file.
            const bool isFolder = link ? link->Folder : item.Type == amFolder;
            auto it = children.find(TChildKey{folder, last});
            const bool sameKind = it != children.end() && IsFolderEntry(it->second) == isFolder &&
                                  IsMarkedLink(it->second) == (link != nullptr);
            // A folder record may follow the members that made the folder, and is no duplicate.
            // Any other second use of a name is.
            if (it != children.end() && it->second->Seen && !(sameKind && isFolder && !link)) {
                // The first member of a name is shown; any later one would stand in for it.
                leaveOut(item, folder, last,
                         IsFolderEntry(it->second) && !IsMarkedLink(it->second) ? "a folder of that name is in the way"
                                                                                : "a file of that name is in the way");
                continue;
            }
            if (sameKind) {
                // Kept from the last load, or the folder its members made.
                entry = it->second;
                // Compared before the new values are set below: a different size or time means the
                // extracted copy in the stream cache is out of date.
                if (!isFolder && entry->HasCache(cfSize) &&
                    (entry->Size.load() != item.Size || !(entry->ModifiedTime.load() == ItemTime(item))))
                    StreamCache().Remove(entry);
            } else {
                entry = place(last, folder, isFolder);
            }
            if (link) {
                if (isFolder) folderLinks.emplace_back(entry->AsContainer(), link->FolderPath);
                // Keeps the link's text and the index of its target file, -1 for a folder or a
                // link that leads nowhere. Content is read through this record.
                Links[entry] = TLinkInfo{item.LinkTarget, link->Target};
                const TArchiveItem* target = link->Target >= 0 ? &items[static_cast<size_t>(link->Target)] : nullptr;
                // As a link on disk: its target's size and time, its own when it leads nowhere.
                if (!isFolder)
                    entry->SetProperty(pidSize, target ? (target->Size < 0 ? SizeNotAvailable : target->Size)
                                                       : static_cast<int64_t>(item.LinkTarget.size()));
                if (zip && target && target->HasCRC) entry->SetProperty(pidCRC, target->CRC);
                // The link's own member, so renaming and deleting act on the link and not on its
                // target.
                LoadedItems[entry] = itemIndex;
                entry->Seen = 1;
                if (mapped) ItemPaths[entry] = item.Name;
                entry->SetProperty(pidAttributes, (dosAttributes ? (item.ExternalAttributes & 0xFF) : 0u) |
                                                      FILE_ATTRIBUTE_REPARSE_POINT);
                entry->SetProperty(pidModifiedTime, ItemTime(target ? *target : item));
                continue;
            }
            if (!isFolder) {
                entry->SetProperty(pidSize, item.Size < 0 ? SizeNotAvailable : item.Size);
                if (zip && item.HasCRC) entry->SetProperty(pidCRC, item.CRC);
                // Files only: a folder may have no record, and FindArchiveItem looks for one by
                // name.
                LoadedItems[entry] = itemIndex;
            }
        }
        entry->Seen = 1;
        if (mapped) ItemPaths[entry] = item.Name;
        entry->SetProperty(pidAttributes, dosAttributes ? (item.ExternalAttributes & 0xFF) : 0u);
        entry->SetProperty(pidModifiedTime, ItemTime(item));
    }

    // A link to a folder of the archive lists what that folder holds, as a
    // link on disk does: never a folder it lies in (that listing would not
    // end), a link met there as a link only, and no more entries in all than
    // the archive has members (a few links must not make a tree without end).
    size_t linkBudget = items.size();
    bool budgetSpent = false;
    std::function<void(TContainer*, TContainer*)> listThrough = [&](TContainer* from, TContainer* to) {
        // Works on a copy, so the source folder's lock is not held while entries are added
        // elsewhere and the function calls itself.
        TEntryList held;
        {
            TCriticalSectionGuard g(from->Lock);
            held = from->Children;
        }
        for (TEntry* child : held) {
            if (!child->Seen) continue; // gone from the archive
            if (linkBudget == 0) {
                // The budget is shared by all links: with 10 members, all listings together show
                // at most 10 entries. The folder where it ran out is noted, so UnshownMemberIn can
                // explain a missing name.
                budgetSpent = true;
                CutListings.insert(to);
                return;
            }
            --linkBudget;
            const bool isFolder = IsFolderEntry(child);
            auto it = children.find(TChildKey{to, child->Name});
            // An entry of the last load is reused only while unclaimed and of the same kind and
            // link mark.
            TEntry* shown = it != children.end() && !it->second->Seen && IsFolderEntry(it->second) == isFolder &&
                                    IsMarkedLink(it->second) == IsMarkedLink(child)
                                ? it->second
                                : nullptr;
            if (!shown) shown = place(child->Name, to, isFolder);
            shown->Seen = 1;
            // What it shows is the member itself, under its stored name.
            ItemPaths[shown] = ItemPathOf(child);
            if (auto loaded = LoadedItems.find(child); loaded != LoadedItems.end()) LoadedItems[shown] = loaded->second;
            if (auto l = Links.find(child); l != Links.end()) Links[shown] = l->second;
            if (!isFolder) {
                shown->SetProperty(pidSize, child->Size.load());
                if (child->HasCache(cfCRC)) shown->SetProperty(pidCRC, child->CRC.load());
            }
            shown->SetProperty(pidAttributes, child->Attributes.load());
            shown->SetProperty(pidModifiedTime, child->ModifiedTime.load());
            // Links met on the way are not entered, which together with the check for surrounding
            // folders keeps the recursion finite.
            if (isFolder && !IsMarkedLink(child)) listThrough(child->AsContainer(), shown->AsContainer());
        }
    };
    for (const auto& [linkFolder, path] : folderLinks) {
        // Walks down from the archive by the resolved path. A step that is not in the tree gives
        // null, and the link stays an empty folder.
        TContainer* target = this;
        std::vector<std::string> steps;
        SplitMemberName(path, steps);
        for (const std::string& step : steps) {
            if (step.empty() || !target) continue;
            auto it = children.find(TChildKey{target, step});
            target = it != children.end() && it->second->Seen && IsFolderEntry(it->second) && !IsMarkedLink(it->second)
                         ? it->second->AsContainer()
                         : nullptr;
        }
        // True when the target is the link itself or a folder above it: "a/self" leading to "a"
        // would list itself again and again.
        bool around = false;
        for (TContainer* p = linkFolder; p && !around; p = p->Parent)
            around = p == target;
        if (target && !around) listThrough(target, linkFolder);
    }
    if (budgetSpent)
        LogProblem(GetDisplayPath() + ": its links to folders list no more than " + std::to_string(items.size()) +
                   " entries; the others are not shown");

    // Entries no longer in the archive leave the tree.
    for (TContainer* folder : oldFolders) {
        // Collected first, because removing changes the list being walked. Folders new in this
        // load need no check, as everything placed in them was marked seen.
        TEntryList gone;
        {
            TCriticalSectionGuard g(folder->Lock);
            for (TEntry* child : folder->Children)
                if (!child->Seen) gone.push_back(child);
        }
        for (TEntry* child : gone)
            folder->RemoveChild(child);
    }
    // Folder sizes: the sum of what they hold.
    std::vector<TContainer*> all = oldFolders;
    all.insert(all.end(), newFolders.begin(), newFolders.end());
    // Goes backwards, so subfolders have their sums before the folder that holds them: a 10-byte
    // file in a/b gives 10 to b and then 10 to a.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        TContainer* folder = *it;
        if (folder == this) continue;
        int64_t sum = 0;
        TCriticalSectionGuard g(folder->Lock);
        for (TEntry* child : folder->Children)
            if (child->Size.load() > 0) sum += child->Size.load();
        folder->Size = sum;
        folder->SetCacheFlags(cfSize, true);
    }
    // Set last: only a load that ran to its end enables the quick check.
    LoadedIdentity = identity;
}

// The entry may bear a new name, so the stored one no longer holds and lookups build the path from
// the tree again. The archive lock is released before the base class runs.
void TAbArchiveContainer::EntryChanged(TEntry* entry) {
    {
        std::lock_guard<std::recursive_mutex> use(archiveLock_);
        ItemPaths.erase(entry);
    }
    TContainer::EntryChanged(entry);
}

// ---- Names ---------------------------------------------------------------------------------------

std::string TAbArchiveContainer::AppendSeparator(const std::string& path) const {
    // An empty path stays empty, so names at the top get no leading separator.
    if (path.empty() || IsSeparator(path.back())) return path;
    return path + Separator;
}

// Climbs to the nearest entry with a stored name, or to the archive, and appends the names passed
// on the way. If docs is stored as "../docs/", a.txt in it gives "../docs/a.txt", because no
// second separator is added. ItemPaths is guarded by archiveLock_, which callers hold.
std::string TAbArchiveContainer::ItemPathOf(TEntry* entry) {
    if (entry == this) return CommonPrefix;
    std::vector<TEntry*> chain;
    std::string path = CommonPrefix;
    for (TEntry* e = entry; e && e != this; e = e->Parent) {
        auto it = ItemPaths.find(e);
        if (it != ItemPaths.end()) {
            path = it->second;
            break;
        }
        chain.push_back(e);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path = AppendSeparator(path) + (*it)->Name;
    return path;
}

// Gives the member's index, or -1 for an entry without a record, such as a folder known only by
// its contents. After a load LoadedItems answers at once; once a change has emptied it, the stored
// name is searched for.
int64_t TAbArchiveContainer::FindArchiveItem(TEntry* entry) {
    if (!Archive) return -1;
    if (auto it = LoadedItems.find(entry); it != LoadedItems.end()) return static_cast<int64_t>(it->second);
    std::string name = ItemPathOf(entry);
    // Folder records normally end in a separator, while a link to a folder is stored like a file.
    if (IsFolderEntry(entry) && !Links.count(entry)) name = AppendSeparator(name);
    int64_t index = Archive->Find(name);
    // A folder stored without its separator (a zip folder member by attributes).
    if (index < 0 && IsFolderEntry(entry) && !name.empty()) index = Archive->Find(name.substr(0, name.size() - 1));
    return index;
}

// A folder counts with the lowest position of anything in it, and a link to a file with its
// target's, as that is where the content is read. Links to folders are not entered. -1 when
// nothing has a position.
int64_t TAbArchiveContainer::MemberPosition(TEntry* entry) {
    // Only an order: the tree as loaded, without asking whether the file
    // changed since (each read asks).
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    try {
        OpenArchive(1);
    } catch (const std::exception&) {
        return -1; // the read says why
    }
    int64_t first = -1;
    // Depth first without recursion: archives from elsewhere may nest deep.
    std::vector<TEntry*> walk{entry};
    while (!walk.empty()) {
        TEntry* e = walk.back();
        walk.pop_back();
        auto link = Links.find(e);
        const int64_t at = link != Links.end() ? link->second.Item : FindArchiveItem(e);
        if (at >= 0 && (first < 0 || at < first)) first = at;
        if (!IsFolderEntry(e) || link != Links.end()) continue;
        TContainer* folder = e->AsContainer();
        TCriticalSectionGuard guard(folder->Lock);
        for (TEntry* child : folder->Children)
            walk.push_back(child);
    }
    return first;
}

// The member whose content the entry shows: its own, or a link's target as found by the load. The
// target is checked again because a change since then may have deleted it.
size_t TAbArchiveContainer::ContentIndexOrFail(TEntry* entry) {
    auto link = Links.find(entry);
    if (link == Links.end()) return ItemIndexOrFail(entry);
    if (link->second.Item < 0)
        throw EContainerError(ItemPathOf(entry) + " is a link to " + link->second.Target +
                              ", which is not a file in the archive");
    if (!Archive || static_cast<size_t>(link->second.Item) >= Archive->Items().size() ||
        Archive->Items()[static_cast<size_t>(link->second.Item)].Deleted)
        throw EContainerError("File " + ItemPathOf(entry) + " not found in archive.");
    return static_cast<size_t>(link->second.Item);
}

std::string TAbArchiveContainer::UnshownMemberIn(const TContainer* folder, const std::string& name) {
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    auto it = Unshown.find(std::make_pair(folder, name));
    if (it != Unshown.end()) return it->second;
    // A listing cut short lacks names the archive holds.
    if (CutListings.count(folder))
        return "more than " + static_cast<const TEntry*>(folder)->Name +
               " shows: its link to a folder lists no more entries than the archive has members";
    return {};
}

// Gives a zip's folder record the permissions and time of source. A folder without a record has
// nowhere to keep them and is left alone.
void TAbArchiveContainer::TakeFolderLook(TEntry* folder, TEntry* source) {
    if (!IsZipType(ArchiveType)) return;
    const uint32_t permissions = SourcePermissions(source);
    const FILETIME time = source->GetModifiedTime();
    TFileOpBracket bracket(this, 2);
    {
        std::lock_guard<std::recursive_mutex> use(archiveLock_);
        const int64_t record = Zip().Find(AppendSeparator(ItemPathOf(folder)));
        if (record < 0) return;
        // SourcePermissions gives bare permission bits, so the folder type is added here.
        if (permissions) Zip().SetUnixMode(static_cast<size_t>(record), S_IFDIR | permissions);
    }
    if (!IsFileTimeZero(time)) folder->SetModifiedTime(time);
}

void TAbArchiveContainer::ReportUnshownMember(const TArchiveItem& item, const std::string& why) {
    LogProblem(GetDisplayPath() + "/" + item.Name + " cannot be shown: " + why);
}

// Works out from the names alone, before the tree exists, whether each link leads to a file, a
// folder or nowhere in the archive. The result has one slot per member, or none when there are no
// links, so it may be indexed only for link members.
std::vector<TAbArchiveContainer::TLinkResolution>
TAbArchiveContainer::ResolveLinks(const std::vector<TArchiveItem>& items) const {
    std::vector<TLinkResolution> result;
    if (std::none_of(items.begin(), items.end(), [](const TArchiveItem& i) { return i.Type == amSymLink; }))
        return result;
    result.resize(items.size());
    // The tree's paths, names joined by "/", as the load places members.
    std::unordered_map<std::string, size_t> files, links;
    std::unordered_set<std::string> folders{""};
    std::vector<std::string> linkFolders(items.size());
    std::vector<std::string> parts;
    for (size_t i = 0; i < items.size(); ++i) {
        const TArchiveItem& item = items[i];
        // Members the load does not show are skipped here as well, or a link could lead to
        // something the tree lacks.
        if (item.Deleted || item.Name.empty() || item.Name.find('\0') != std::string::npos ||
            !UnshownReason(item).empty())
            continue;
        SplitMemberName(item.Name.substr(MemberPrefixLength(item.Name)), parts);
        std::string path;
        for (size_t k = 0; k + 1 < parts.size(); ++k) {
            if (IsDotName(parts[k]) || !IsValidEntryName(parts[k])) continue;
            path = path.empty() ? parts[k] : path + "/" + parts[k];
            folders.insert(path);
        }
        const std::string& last = parts.back();
        if (IsDotName(last) || !IsValidEntryName(last)) continue;
        const std::string full = path.empty() ? last : path + "/" + last;
        if (item.Type == amFolder) {
            folders.insert(full);
        } else if (item.Type == amSymLink) {
            // emplace keeps the first member of a path, just as the load shows the first of a
            // name.
            links.emplace(full, i);
            linkFolders[i] = path;
        } else {
            files.emplace(full, i);
        }
    }
    // Follows a link's text from its folder, through links on the way; an
    // absolute target, or one that climbs out of the archive, leads nowhere.
    struct TWhere {
        bool Found = false;
        std::string Folder; // when Found and File < 0
        int64_t File = -1;
    };
    // Takes itself as an argument to be able to recurse. For link docs/cur with the text
    // "../v2/a.txt", at goes from "docs" to "", then to "v2" as a folder, and "v2/a.txt" is found
    // as a file in the last step.
    auto follow = [&](auto&& self, size_t link, int depth) -> TWhere {
        const std::string& text = items[link].LinkTarget;
        // The depth limit also ends circles: two links that lead to each other run into it and
        // lead nowhere.
        if (depth > MaxLinkDepth || text.empty() || text.front() == '/') return {};
        std::string at = linkFolders[link];
        std::vector<std::string> steps;
        SplitMemberName(text, steps);
        for (size_t k = 0; k < steps.size(); ++k) {
            const std::string& step = steps[k];
            if (step.empty() || step == ".") continue;
            if (step == "..") {
                if (at.empty()) return {};
                const size_t slash = at.rfind('/');
                at = slash == std::string::npos ? std::string() : at.substr(0, slash);
                continue;
            }
            const std::string next = at.empty() ? step : at + "/" + step;
            if (auto l = links.find(next); l != links.end()) {
                const TWhere there = self(self, l->second, depth + 1);
                if (!there.Found) return {};
                if (there.File >= 0) {
                    // Nothing can lie below a file, so a link to one may only be the last step.
                    if (k + 1 != steps.size()) return {};
                    return there;
                }
                at = there.Folder;
                continue;
            }
            if (folders.count(next)) {
                at = next;
                continue;
            }
            auto f = files.find(next);
            if (f == files.end() || k + 1 != steps.size()) return {};
            return TWhere{true, {}, static_cast<int64_t>(f->second)};
        }
        // All steps passed without ending at a file: the link leads to the folder in at, the
        // archive itself when that is empty.
        return TWhere{true, at, -1};
    };
    for (const auto& [path, index] : links) {
        const TWhere where = follow(follow, index, 0);
        // Target is -1 for folders as well as for links that lead nowhere; Folder tells the two
        // apart.
        result[index].Folder = where.Found && where.File < 0;
        if (result[index].Folder) result[index].FolderPath = where.Folder;
        result[index].Target = where.Found ? where.File : -1;
    }
    return result;
}

size_t TAbArchiveContainer::ItemIndexOrFail(TEntry* entry) {
    const int64_t index = FindArchiveItem(entry);
    if (index < 0) throw EContainerError("File " + ItemPathOf(entry) + " not found in archive.");
    return static_cast<size_t>(index);
}

std::string TAbArchiveContainer::GetEntryFolderPath(TEntry* entry) {
    std::vector<TEntry*> chain;
    for (TEntry* e = entry->Parent; e && e != this; e = e->Parent)
        chain.push_back(e);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += (*it)->GetName() + Separator;
    return path;
}

// Joins with "/" whatever the archive's own Separator is, and uses the names shown in the tree,
// not the stored ones.
std::string TAbArchiveContainer::GetEntryFullPath(TEntry* entry) {
    std::vector<TEntry*> chain;
    for (TEntry* e = entry; e && e != this; e = e->Parent)
        chain.push_back(e);
    std::string path = GetFullPath();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += '/';
        path += (*it)->GetName();
    }
    return path;
}

// ---- Plain values (all cached by the load) ---------------------------------------------------

uint32_t TAbArchiveContainer::GetEntryAttributes(TEntry*) {
    return 0;
}

FILETIME TAbArchiveContainer::GetEntryModifiedTime(TEntry*) {
    return FILETIME{};
}

int64_t TAbArchiveContainer::GetEntrySize(TEntry*) {
    return SizeNotAvailable;
}

// A zip lists the CRC of its members, so nothing is extracted; other formats are left to the base
// class. A link answers with its target's CRC.
uint32_t TAbArchiveContainer::GetEntryCRC(TEntry* entry) {
    if (!IsZipType(ArchiveType)) return TContainer::GetEntryCRC(entry);
    EnsureLoaded();
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    OpenArchive(1);
    auto link = Links.find(entry);
    const int64_t index = link != Links.end() ? link->second.Item : FindArchiveItem(entry);
    if (index < 0 || static_cast<size_t>(index) >= Archive->Items().size()) return CRCNotAvailable;
    const TArchiveItem& item = Archive->Items()[static_cast<size_t>(index)];
    return item.HasCRC ? item.CRC : CRCNotAvailable;
}

// Reads the entry's own record, for a link the link's and not its target's. 0 for a folder without
// a record.
uint32_t TAbArchiveContainer::GetEntryUnixMode(TEntry* entry) {
    EnsureLoaded();
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    OpenArchive(1);
    const int64_t index = FindArchiveItem(entry);
    return index < 0 ? 0 : Archive->Items()[static_cast<size_t>(index)].UnixMode;
}

bool TAbArchiveContainer::GetEntryLinkTarget(TEntry* entry, std::string& target) {
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    auto link = Links.find(entry);
    if (link == Links.end()) return false;
    target = link->second.Target;
    return true;
}

// ---- Brackets ------------------------------------------------------------------------------------

void TAbArchiveContainer::BeginFileOp(uint8_t mode) {
    // Brackets nest through FileOpCount: the first loads the tree and opens the archive, the last
    // EndFileOp saves. A write bracket inside a read bracket raises the mode for the whole.
    TCriticalSectionGuard guard(Lock);
    if (mode == 2 && ArchiveType == atUnknown && ArchiveFileSize() == 0) {
        // An empty file: a new zip.
        ArchiveType = atZip;
        if (!HasCache(cfChildren)) SetProperty(pidChildren, TEntryList{});
    }
    // Must come before the count rises, since EnsureLoaded does nothing inside a bracket.
    if (FileOpCount == 0) EnsureLoaded();
    if (mode != 1 && ArchiveType != atUnknown && !IsZipType(ArchiveType))
        throw EContainerError("Unable to open " + GetDisplayPath() + " for write access");
    // The base class's bracket is opened first and closed again in the catch block below, so a
    // failed open leaves nothing half begun.
    TContainer::BeginFileOp(mode);
    try {
        if (FileOpCount == 0) {
            FileOpMode = mode;
            OpenArchive(mode);
        } else if (mode == 2) {
            // A write inside a read bracket still has to be saved.
            FileOpMode = 2;
            std::lock_guard<std::recursive_mutex> use(archiveLock_);
            // Called for its check alone: it throws when the archive was opened without a writer.
            Zip();
        }
    } catch (...) {
        if (FileOpCount == 0) FileOpMode = 0;
        TContainer::EndFileOp();
        throw;
    }
    // Counted only once everything has succeeded. Holders are kept per thread, so ExtractMember
    // can tell its own thread's bracket from one it has to wait for.
    ++FileOpCount;
    std::lock_guard<std::mutex> holders(bracketLock_);
    ++bracketHolders_[std::this_thread::get_id()];
}

bool TAbArchiveContainer::HoldsBracket() {
    std::lock_guard<std::mutex> holders(bracketLock_);
    return bracketHolders_.count(std::this_thread::get_id()) != 0;
}

// The caller must hold neither Lock nor archiveLock_, which the thread ending its bracket needs,
// and must have no bracket of its own, or it would wait for itself.
void TAbArchiveContainer::WaitForBracketsToEnd() {
    std::unique_lock<std::mutex> holders(bracketLock_);
    bracketEnded_.wait(holders, [this] { return bracketHolders_.empty() || ProgramClosing; });
}

// A failure is held back until the count, the thread's record and the base class have been
// settled, and only then thrown, so that no bracket stays open. If both the save and the base
// class fail, the save's error is the one thrown.
void TAbArchiveContainer::EndFileOp() {
    TCriticalSectionGuard guard(Lock);
    if (FileOpCount <= 0) {
        // A surplus call is an error, but the count goes back to 0 so that later brackets still
        // work.
        FileOpCount = 0;
        throw EContainerError("Mismatched number of BeginFileOp/EndFileOp pairs");
    }
    std::exception_ptr failure;
    if (--FileOpCount == 0) {
        try {
            if (FileOpMode != 1) FlushChanges();
        } catch (...) {
            failure = std::current_exception();
        }
        FileOpMode = 0;
    }
    {
        std::lock_guard<std::mutex> holders(bracketLock_);
        auto it = bracketHolders_.find(std::this_thread::get_id());
        // One thread may hold several nested brackets; its record goes with the last.
        if (it != bracketHolders_.end() && --it->second == 0) bracketHolders_.erase(it);
    }
    // Comes after the save, so a waiting reader finds the saved archive.
    bracketEnded_.notify_all();
    try {
        TContainer::EndFileOp();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

// Saves the gathered changes and closes the archive, whose member list is out of date by then.
// Without changes it returns and leaves the archive open. Setting LoadedSize to -1, a value no
// file has, forces the next load to read again.
void TAbArchiveContainer::FlushChanges() {
    // Members are not flushed one by one: an archive inside this one saves at the
    // end of its own bracket, which always ends before this one's, and reaching
    // into it from here would take its locks against their order.
    TCriticalSectionGuard guard(Lock);
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    auto* zip = dynamic_cast<TZipArchive*>(Archive.get());
    if (!zip || !zip->Changed()) return;
    try {
        zip->Save();
    } catch (...) {
        // What the tree shows was not saved: the next use reads the archive again.
        LoadedSize = -1;
        CloseArchive();
        CleanupTempFiles();
        throw;
    }
    CloseArchive();
    if (!LocalCopy.empty()) {
        // The archive's storage holds the new content; the next open copies it again.
        LongDeleteFile(LocalCopy);
        LocalCopy.clear();
    }
    // Times and CRCs of the new members come from the saved archive.
    LoadedSize = -1;
    // Only after the save, as the zip may take new content from these files until then.
    CleanupTempFiles();
}

// The caller answers for the file: it becomes LocalCopy, joins TempFiles or goes to a stream, each
// of which deletes it later.
std::string TAbArchiveContainer::NewTempFile() {
    const std::string name = CreateTempFileName("", "ZVA");
    if (name.empty()) throw EContainerError("Unable to create a temporary file: " + SystemErrorMessage(errno));
    return name;
}

void TAbArchiveContainer::CleanupTempFiles() {
    for (const std::string& file : TempFiles)
        LongDeleteFile(file);
    TempFiles.clear();
}

// ---- Content -------------------------------------------------------------------------------------

std::string TAbArchiveContainer::ArchivePassword(size_t index) {
    // One password serves the whole archive, remembered under its full path. Each round tests the
    // remembered one on the member at index and asks if it fails; the answer is remembered at once
    // and tested in the next round, where a wrong one is simply replaced.
    const std::string key = GetFullPath();
    bool invalid = false;
    for (;;) {
        std::string password = RememberedPassword(key);
        if (!password.empty()) {
            std::lock_guard<std::recursive_mutex> hold(archiveLock_);
            // The archive may have been closed while the question was shown.
            OpenArchive(1);
            if (Archive->PasswordOpens(index, password)) return password;
            // Makes the next question say that the last password was wrong.
            invalid = true;
        }
        // Asked on the main thread, which may need the archive meanwhile: the lock is not held.
        if (!AskZipPassword(key, password, invalid)) {
            // Declining the password stops the whole operation, not just this member.
            OperationCancelled = true;
            throw EArchivePasswordError("No password given for " + GetDisplayPath(), false);
        }
        // No password (also a prompt that could not be shown) opens nothing: asking again would never end.
        if (password.empty()) throw EArchivePasswordError("Password is incorrect.", true);
        RememberPassword(key, password);
    }
}

// Writes the content of the entry's member to out. The archive lock is let go while the password
// is fetched, because that may ask on the main thread.
void TAbArchiveContainer::ExtractMember(TEntry* entry, TStream& out) {
    size_t index;
    bool encrypted;
    for (;;) {
        // Repeated in each round: after a wait the archive was saved and closed, so tree and index
        // have to be found anew.
        EnsureLoaded();
        bool pending;
        {
            std::lock_guard<std::recursive_mutex> hold(archiveLock_);
            OpenArchive(1);
            index = ContentIndexOrFail(entry);
            encrypted = Archive->Items()[index].Encrypted;
            auto* zip = dynamic_cast<TZipArchive*>(Archive.get());
            pending = zip && zip->ContentPending(index);
        }
        // Content written in a bracket of another thread is read from the
        // archive that bracket saves, once it has saved it.
        if (!pending || HoldsBracket()) break;
        // No lock is held here, since the thread that saves needs both of them.
        WaitForBracketsToEnd();
    }
    const std::string password = encrypted ? ArchivePassword(index) : std::string();
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    OpenArchive(1);
    Archive->Extract(index, out, password);
}

// For reading, the whole member is extracted first, into memory when small and into the stream
// cache above ArchiveMemoryMemberLimit. For writing, the data goes to a temporary file and enters
// the archive in CommitWrite.
std::unique_ptr<TStream> TAbArchiveContainer::OpenStream(TEntry* entry, uint8_t mode) {
    EnsureLoaded();
    if (mode != 0) {
        if (ArchiveType == atCabinet) throw EContainerError("Writing to CAB files not supported");
        if (!IsZipType(ArchiveType)) throw EContainerError("Unable to open " + GetDisplayPath() + " for write access");
        const std::string temp = NewTempFile();
        try {
            return std::make_unique<TAbArcStream>(entry, std::make_unique<TZVFileStream>(temp, fmOpenReadWrite), 1,
                                                  this, temp);
        } catch (...) {
            LongDeleteFile(temp);
            throw;
        }
    }
    std::unique_ptr<TStream> inner;
    if (entry->Size.load() > ArchiveMemoryMemberLimit) {
        // True means the cache already has the content; otherwise inner is a new copy that still
        // has to be filled.
        if (StreamCache().OpenCacheStream(entry, 0, inner))
            return std::make_unique<TAbArcStream>(entry, std::move(inner), 0, this);
        try {
            FillCacheCopy(*inner, entry->Size.load(), entry->GetFullPath(),
                          [this, entry](TStream& copy) { ExtractMember(entry, copy); });
        } catch (...) {
            // No partial copy is ever served, or left behind.
            inner.reset();
            StreamCache().Remove(entry);
            throw;
        }
    } else {
        inner = std::make_unique<TArchiveMemoryStream>();
        ExtractMember(entry, *inner);
    }
    return std::make_unique<TAbArcStream>(entry, std::move(inner), 0, this);
}

// Goes straight to the target, without the copy that OpenStream makes.
void TAbArchiveContainer::CopyEntryContent(TEntry* entry, TStream& stream) {
    ExtractMember(entry, stream);
}

// ---- Changes ---------------------------------------------------------------------------------------

void TAbArchiveContainer::RenameEntry(TEntry* entry, const std::string& newName) {
    if (!IsValidEntryName(newName)) throw EContainerError("Error renaming " + ShownName(entry->Name) + ": invalid name");
    // The order of these three matters. On leaving, the archive lock goes first, then the bracket
    // ends and may save, taking Lock before archiveLock_; the reference goes last and keeps the
    // entry alive until then.
    TEntryRef hold(entry);
    TFileOpBracket bracket(this, 2);
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    TContainer* parent = entry->Parent;
    // The folder part comes from the stored path, so prefixes survive: "./docs/a.txt" renamed to
    // b.txt becomes "./docs/b.txt".
    const std::string folder = parent == this ? CommonPrefix : AppendSeparator(ItemPathOf(parent));
    RenameItems(entry, folder + newName);
}

// A move within one zip is a change of stored names. The entry's place in the tree is not changed
// here.
void TAbArchiveContainer::MoveEntryWithin(TEntry* entry, TContainer* targetFolder) {
    TEntryRef hold(entry);
    TFileOpBracket bracket(this, 2);
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    const std::string folder = targetFolder == this ? CommonPrefix : AppendSeparator(ItemPathOf(targetFolder));
    RenameItems(entry, folder + entry->Name);
}

// Renames the entry's member and, for a folder, everything below it. Renaming "a" to "b" turns
// "a/x.txt" into "b/x.txt" and then the record "a/", if there is one, into "b/".
void TAbArchiveContainer::RenameItems(TEntry* entry, const std::string& newName) {
    TZipArchive& zip = Zip();
    // A link to a folder is one member, as a file is.
    if (!IsFolderEntry(entry) || Links.count(entry)) {
        zip.Rename(ItemIndexOrFail(entry), newName);
        ItemPaths.erase(entry);
        return;
    }
    const int64_t record = FindArchiveItem(entry);
    TContainer* folder = entry->AsContainer();
    // The list holds references, so no child is freed during the recursion; both ways out must
    // release them.
    TEntryList children = folder->ReferencedChildren();
    try {
        for (TEntry* child : children)
            RenameItems(child, newName + Separator + child->Name);
    } catch (...) {
        ReleaseEntries(children);
        throw;
    }
    ReleaseEntries(children);
    if (record >= 0) zip.Rename(static_cast<size_t>(record), newName + Separator);
    ItemPaths.erase(entry);
}

// Deletes a member, or a folder with all it holds. The children's own Delete runs inside this
// bracket, so one save covers them all.
void TAbArchiveContainer::DeleteEntry(TEntry* entry) {
    TEntryRef hold(entry);
    // The tree's lock before the archive's, as a load takes them.
    TCriticalSectionGuard guard(Lock);
    TFileOpBracket bracket(this, 2);
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    if (!MoveInProgress) OperationProgress.SetCurrentItem(CountedItemText("Deleting", entry->Name));
    TZipArchive& zip = Zip();
    if (!IsFolderEntry(entry) || Links.count(entry)) {
        if (!(entry->GetKind() & ekFile) && !Links.count(entry))
            throw EContainerError("Error deleting " + ItemPathOf(entry) + ": Type not recognized");
        zip.Delete(ItemIndexOrFail(entry));
    } else {
        const int64_t record = FindArchiveItem(entry);
        // Works on a referenced copy, since deleting may change the folder's own list.
        TEntryList children = entry->AsContainer()->ReferencedChildren();
        try {
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                (*it)->Delete();
        } catch (...) {
            ReleaseEntries(children);
            throw;
        }
        ReleaseEntries(children);
        if (record >= 0) zip.Delete(static_cast<size_t>(record));
    }
    ItemPaths.erase(entry);
    Links.erase(entry);
    StreamCache().Remove(entry);
    // Only direct children of the archive are taken out of the tree here.
    if (entry->Parent == this) RemoveChild(entry);
}

void TAbArchiveContainer::SetEntryAttributes(TEntry* entry, uint32_t attributes) {
    TFileOpBracket bracket(this, 2);
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    const int64_t index = FindArchiveItem(entry);
    if (index < 0) throw EContainerError("Cannot set the attributes of a folder in an archive");
    Zip().SetAttributes(static_cast<size_t>(index), attributes);
}

void TAbArchiveContainer::SetEntryModifiedTime(TEntry* entry, FILETIME t) {
    TFileOpBracket bracket(this, 2);
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    const size_t index = ItemIndexOrFail(entry);
    SYSTEMTIME st;
    // A zip date counts years from 1980 in seven bits, so 1980 + 127 = 2107 is the last one.
    if (!FileTimeToSystemTime(t, st) || st.wYear < 1980 || st.wYear > 2107)
        throw EContainerError("Error setting the time of " + ItemPathOf(entry) + ": a zip holds years 1980 to 2107");
    // Seven bits of year, four of month, five of day: 15 March 2024 gives 44 << 9 | 3 << 5 | 15 =
    // 22639.
    const uint16_t date = static_cast<uint16_t>((st.wYear - 1980) << 9 | st.wMonth << 5 | st.wDay);
    // Seconds are kept in steps of two: 14:30:07 gives 14 << 11 | 30 << 5 | 3 = 29635, which reads
    // back as 14:30:06.
    const uint16_t time = static_cast<uint16_t>(st.wHour << 11 | st.wMinute << 5 | st.wSecond / 2);
    Zip().SetDosTime(index, date, time);
}

// Adds an empty file or a folder record to the zip and returns its entry, which this method itself
// puts into the tree only at the top level.
TEntry* TAbArchiveContainer::CreateChild(const std::string& name, TContainer* container, TEntryKind kind) {
    if (!IsValidEntryName(name)) throw EContainerError("Unable to create entry " + ShownName(name));
    TCriticalSectionGuard guard(Lock);
    EnsureLoaded();
    TFileOpBracket bracket(this, 2);
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    const bool folder = (kind & ekFolder) && !(kind & ekFile);
    std::string stored = container == this ? CommonPrefix + name : AppendSeparator(ItemPathOf(container)) + name;
    const int64_t now = UnixOfLocalTime(NowLocalFileTime());
    if (folder) {
        Zip().AddFolder(AppendSeparator(stored), now, 0);
    } else {
        const std::string temp = NewTempFile();
        // The zip knows the new content by this path, so the file has to last until the save.
        TempFiles.push_back(temp);
        Zip().AddFile(stored, temp, now, 0);
    }
    TEntry* entry = MakeMemberEntry(name, container, folder ? ekFolder : kind);
    if (folder) entry->SetProperty(pidChildren, TEntryList{});
    if (!folder) entry->SetProperty(pidSize, int64_t(0));
    entry->SetProperty(pidModifiedTime, NowLocalFileTime());
    if (container == this) AddChild(entry);
    return entry;
}

// Stores a disk file under storedName, in place of the member of that name or as a new one.
// diskFile must stay as it is until the bracket has saved.
void TAbArchiveContainer::AddFromDiskFile(const std::string& storedName, const std::string& diskFile,
                                          TEntry* source, const std::string& password, bool link) {
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    TZipArchive& zip = Zip();
    const int64_t existing = zip.Find(storedName);
    const int64_t unixTime = UnixOfLocalTime(source->GetModifiedTime());
    // The low byte holds the DOS attributes; the directory bit would make the member look like a
    // folder.
    const uint32_t attributes = source->GetAttributes() & 0xFF & ~FILE_ATTRIBUTE_DIRECTORY;
    const uint32_t permissions = link ? 0777 : SourcePermissions(source);
    // 0 stands for unknown permissions, in which case an existing plain file keeps the mode it
    // has.
    const uint32_t mode = permissions ? (link ? S_IFLNK : S_IFREG) | permissions : 0;
    if (existing >= 0) {
        const size_t index = static_cast<size_t>(existing);
        const bool wasLink = zip.Items()[index].Type == amSymLink;
        zip.ReplaceContent(index, diskFile, password);
        // A file put where a link was is a plain file.
        if (mode || wasLink) zip.SetUnixMode(index, mode ? mode : S_IFREG | 0644);
        zip.SetAttributes(index, attributes);
        if (unixTime > 0) {
            // A year that a zip cannot hold is passed over here without an error, unlike in
            // SetEntryModifiedTime, so the copy goes on.
            const FILETIME t = source->GetModifiedTime();
            SYSTEMTIME st;
            if (FileTimeToSystemTime(t, st) && st.wYear >= 1980 && st.wYear <= 2107)
                zip.SetDosTime(index, static_cast<uint16_t>((st.wYear - 1980) << 9 | st.wMonth << 5 | st.wDay),
                               static_cast<uint16_t>(st.wHour << 11 | st.wMinute << 5 | st.wSecond / 2));
        }
        return;
    }
    const size_t index = zip.AddFile(storedName, diskFile, unixTime, attributes, permissions);
    if (link) zip.SetUnixMode(index, mode);
}

// Copies a file, link or folder into target. The questions come first, then the zip is changed,
// then the tree, and a folder's children follow last. The entry returned carries a reference for
// the caller to release; null means the user declined or cancelled.
TEntry* TAbArchiveContainer::CopyEntryIn(TEntry* source, TContainer* target) {
    TEntryRef holdSource(source);
    TEntryRef holdTarget(target);
    const std::string name = source->Name;
    if (!IsValidEntryName(name)) throw EContainerError("Error copying " + ShownName(name) + ": invalid name");
    EnsureLoaded();
    TFileOpBracket bracket(this, 2);
    RefreshEntry(source);
    // A link is stored as a link member (its text as content), never as
    // what it leads to.
    std::string linkText;
    const bool sourceIsLink = source->Parent && source->Parent->GetEntryLinkTarget(source, linkText);
    const bool sourceIsFile = sourceIsLink || (source->GetKind() & ekFile);

    TEntry* existing = nullptr;
    {
        int32_t index;
        if (target->FindExactName(name, index)) existing = target->GetChild(index);
    }
    // Keeps the old entry alive even if it leaves the tree further down.
    TEntryRef holdExisting(existing);
    // As on disk, a folder is never deleted to make room for a file or a link.
    if (sourceIsFile && existing && IsFolderEntry(existing) && !IsMarkedLink(existing))
        throw EContainerError("Error copying " + ShownName(name) + ": a folder of that name is in the way");
    if (sourceIsFile && existing && !ConfirmCopyOverNewer(source, existing, name)) return nullptr;
    if (sourceIsFile && existing && (existing->GetKind() & ekFile) && GetDiskSettings().BackupOnCopy) {
        const int answer = BackupBeforeOverwrite(existing, true);
        if (answer == mrCancel) {
            OperationCancelled = true;
            return nullptr;
        }
        if (answer == mrNo) throw EContainerError("Error copying " + name);
    }

    std::string stored;
    {
        std::lock_guard<std::recursive_mutex> use(archiveLock_);
        stored = target == this ? CommonPrefix + name : AppendSeparator(ItemPathOf(target)) + name;
    }
    if (!sourceIsFile) stored = AppendSeparator(stored);
    // As on disk, a folder is not copied into a link that stands where it would go: its
    // members would lie below the link member. The link stays as it is.
    if (!sourceIsFile && existing && IsMarkedLink(existing)) {
        // Each child is reported as a problem, so the user learns what was not copied.
        if (source->IsContainer()) {
            TContainer* from = source->AsContainer();
            from->EnsureLoaded();
            TEntryList children = from->ReferencedChildren();
            for (TEntry* child : children)
                ReportOperationProblem(BelowLinkText(GetDisplayPath() + "/" + stored + child->Name));
            ReleaseEntries(children);
        }
        existing->AddRef();
        return existing;
    }
    std::string password;
    if (existing) {
        int64_t index;
        uint32_t attributes = 0;
        bool encrypted = false;
        {
            std::lock_guard<std::recursive_mutex> use(archiveLock_);
            index = FindArchiveItem(existing);
            if (index >= 0) {
                attributes = Archive->Items()[static_cast<size_t>(index)].ExternalAttributes;
                encrypted = Archive->Items()[static_cast<size_t>(index)].Encrypted;
            }
        }
        if (index >= 0) ConfirmOverwriteProtected(attributes, stored);
        if (OperationCancelled) throw EContainerError("Error copying " + stored);
        // A replaced encrypted member is encrypted again with the archive's password.
        if (encrypted && sourceIsFile) password = ArchivePassword(static_cast<size_t>(index));
    }

    if (sourceIsLink) {
        OperationProgress.SetCurrentItem(CountedItemText("Copying", name));
        const std::string temp = NewTempFile();
        TempFiles.push_back(temp);
        {
            // The inner block closes the file, so the text is complete on disk before the zip is
            // given its path.
            TZVFileStream to(temp, fmCreate);
            to.WriteBuffer(linkText);
        }
        AddFromDiskFile(stored, temp, source, password, true);
    } else if (sourceIsFile) {
        // In a move the source may be gone before the bracket saves, so the zip gets a copy of its
        // own. Sources that are not on local disk, or are containers such as archive files, are
        // copied for the zip as well.
        if (MoveInProgress || !IsLocalDiskEntry(source) || source->IsContainer()) {
            if (!MoveInProgress) OperationProgress.SetCurrentItem(CountedItemText("Copying", name));
            // A temporary copy in the private folder: the source is not a plain local file.
            const std::string temp = NewTempFile();
            TempFiles.push_back(temp);
            {
                TZVFileStream to(temp, fmCreate);
                if (IsArchiveMember(source)) {
                    // Straight out of its archive.
                    CopyEntryContentCounted(source, to);
                } else {
                    std::unique_ptr<TStream> from = source->OpenRead();
                    CopyStreamData(*from, to, 0);
                }
            }
            AddFromDiskFile(stored, temp, source, password, false);
        } else {
            OperationProgress.SetCurrentItem(CountedItemText("Copying", name));
            // A plain local file is handed over by its path, which spares the temporary copy.
            AddFromDiskFile(stored, source->GetDisplayPath(), source, password, false);
        }
    } else {
        std::lock_guard<std::recursive_mutex> use(archiveLock_);
        const int64_t record = Zip().Find(stored);
        // A folder already recorded takes over only the attributes; its time and permissions stay.
        if (record < 0) {
            Zip().AddFolder(stored, UnixOfLocalTime(source->GetModifiedTime()), source->GetAttributes() & 0xFF,
                            SourcePermissions(source));
        } else {
            Zip().SetAttributes(static_cast<size_t>(record), source->GetAttributes() & 0xFF);
        }
    }

    // A link shows its own text until the saved archive is read again.
    const uint32_t resultAttributes =
        (source->GetAttributes() & 0xFF & ~FILE_ATTRIBUTE_DIRECTORY) | (sourceIsLink ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    const int64_t resultSize = sourceIsLink ? static_cast<int64_t>(linkText.size()) : source->GetSize();
    TEntry* result = existing;
    if (result && sourceIsFile && IsFolderEntry(result)) {
        // A link to a folder stands there: the new member takes its name as a file.
        result = nullptr;
    }
    if (result) {
        result->AddRef();
        // These values and the extracted copy in the stream cache belong to the replaced content.
        // Files get new values below.
        result->SetCacheFlags(cfAttributes | cfModifiedTime | cfSize | cfCRC, false);
        StreamCache().Remove(result);
        result->PostChange(ecContent);
        if (sourceIsFile) {
            result->SetProperty(pidSize, resultSize);
            result->SetProperty(pidModifiedTime, source->GetModifiedTime());
            result->SetProperty(pidAttributes, resultAttributes);
        }
    } else {
        if (existing) target->RemoveChild(existing);
        const TEntryKind kind = sourceIsFile ? ekFile : ekFolder;
        result = MakeMemberEntry(name, target, kind);
        result->AddRef();
        if (!sourceIsFile) result->SetProperty(pidChildren, TEntryList{});
        if (sourceIsFile) result->SetProperty(pidSize, resultSize);
        result->SetProperty(pidModifiedTime, source->GetModifiedTime());
        result->SetProperty(pidAttributes, resultAttributes);
        target->AddChild(result);
    }
    {
        std::lock_guard<std::recursive_mutex> use(archiveLock_);
        // A replaced entry must not leave its link record behind. A new link gets -1 as its target
        // until the next load resolves it.
        if (existing != result) Links.erase(existing);
        if (sourceIsLink)
            Links[result] = TLinkInfo{linkText, -1};
        else
            Links.erase(result);
    }
    // The folder now stands in the zip and the tree, so its children have a place to go. They are
    // copied inside this bracket and saved with it; a cancel stops the rest.
    if (!sourceIsFile && source->IsContainer() && result->IsContainer()) {
        TContainer* from = source->AsContainer();
        from->EnsureLoaded();
        TEntryList children = from->ReferencedChildren();
        for (auto it = children.rbegin(); it != children.rend() && !OperationCancelled; ++it)
            CopyChildReporting(*it, result->AsContainer());
        ReleaseEntries(children);
    }
    return result;
}

// ---- TAbArcStream -----------------------------------------------------------------------------------

TAbArcStream::TAbArcStream(TEntry* entry, std::unique_ptr<TStream> inner, uint8_t mode,
                           TAbArchiveContainer* container, std::string tempFile)
    : TEntryStream(entry, std::move(inner), mode), Container(container), tempFile_(std::move(tempFile)) {}

// The stream is closed before its file is deleted. tempFile_ is empty for reading, and after a
// commit has handed the file to the archive.
TAbArcStream::~TAbArcStream() {
    Inner.reset();
    if (!tempFile_.empty()) LongDeleteFile(tempFile_);
}

// Puts the written content into the archive. Within an outer bracket it is saved when that one
// ends, otherwise as soon as this method's own bracket closes.
void TAbArcStream::CommitWrite() {
    TAbArchiveContainer& c = *Container;
    c.EnsureLoaded();
    TFileOpBracket bracket(&c, 2);
    size_t index;
    bool encrypted;
    {
        std::lock_guard<std::recursive_mutex> use(c.archiveLock_);
        // Written through a link, as on disk: into the member it shows.
        index = c.ContentIndexOrFail(Entry);
        encrypted = c.Archive->Items()[index].Encrypted;
    }
    // An encrypted member stays encrypted, with the archive's password.
    const std::string password = encrypted ? c.ArchivePassword(index) : std::string();
    std::lock_guard<std::recursive_mutex> use(c.archiveLock_);
    // The temporary file now belongs to the archive until it is saved.
    c.TempFiles.push_back(tempFile_);
    tempFile_.clear();
    // The path comes from TempFiles because tempFile_ has just been emptied, which keeps the
    // destructor from deleting the file before the save.
    c.Zip().ReplaceContent(index, c.TempFiles.back(), password);
}
