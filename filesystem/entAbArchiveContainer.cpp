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
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

namespace {

// ---- Passwords ---------------------------------------------------------------------------------

std::mutex passwordLock;
TZipPasswordQuestion passwordQuestion;
// Archive full path -> password, for the run only; never stored.
std::unordered_map<std::string, std::string>& RememberedPasswords() {
    static std::unordered_map<std::string, std::string> passwords;
    return passwords;
}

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
    TFileOpBracket(TEntry* entry, uint8_t mode) : entry_(entry) { entry_->BeginFileOp(mode); }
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
    int uncaught_ = std::uncaught_exceptions();
};

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsDotName(const std::string& name) {
    return name.empty() || name == "." || name == "..";
}

std::string UpperExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

bool IsFolderEntry(TEntry* entry) {
    return entry->IsContainer() && !(entry->GetKind() & ekFile);
}

// A folder of the tree made by the factory (a TDirectoryContainer unless a class says otherwise).
TContainer* MakeFolder(const std::string& name, TContainer* parent) {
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

// Local time of a Unix time, as entries keep their times.
FILETIME LocalTimeOfUnix(int64_t seconds, uint32_t nanoseconds) {
    FILETIME utc{}, local{};
    if (!UnixTimeToFileTime(seconds, nanoseconds, utc) || !FileTimeToLocalFileTime(utc, local)) return FILETIME{};
    return local;
}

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

const TEntryClass TAbArchiveContainer::Class = {"TAbArchiveContainer",
                                                &TAbArchiveContainer::AcceptsPath,
                                                &CreateEntryOfClass<TAbArchiveContainer>,
                                                &TEntry::CreateRoot,
                                                &TEntry::GetRootKey,
                                                &TContainer::GetRootPattern};

TAbArchiveContainer::TAbArchiveContainer(const std::string& name, TEntryKind kind, TContainer* parent)
    : TContainer(name, kind | ekFile | ekFolder, parent) {
    Capabilities = Capabilities.load() | capCached;
}

TAbArchiveContainer::~TAbArchiveContainer() {
    try {
        Archive.reset();
        CleanupTempFiles();
        if (!LocalCopy.empty()) LongDeleteFile(LocalCopy);
    } catch (...) {
    }
}

bool TAbArchiveContainer::AcceptsPath(const std::string& name, TContainer* container, TEntryKind kind) {
    if (!container || !(kind & ekFile)) return false;
    // Asked for every file a folder lists: the masks are compiled once per text and thread.
    thread_local std::string maskText;
    thread_local std::unique_ptr<TtwMaskSet> masks;
    const std::string text = GetEntryFactorySettings().ArchiveMasks;
    if (!masks || text != maskText) {
        masks = std::make_unique<TtwMaskSet>(text);
        maskText = text;
    }
    return masks->Matches(name);
}

// ---- Opening -------------------------------------------------------------------------------

int64_t TAbArchiveContainer::ArchiveFileSize() {
    if (!Parent) return SizeNotAvailable;
    const int64_t size = Parent->GetEntrySize(this);
    return size == SizeNotAvailable && HasCache(cfSize) ? Size.load() : size;
}

FILETIME TAbArchiveContainer::ArchiveFileModifiedTime() {
    if (!Parent) return FILETIME{};
    const FILETIME time = Parent->GetEntryModifiedTime(this);
    return IsFileTimeZero(time) && HasCache(cfModifiedTime) ? ModifiedTime.load() : time;
}

std::string TAbArchiveContainer::LocalFileOfArchive() {
    const int64_t size = ArchiveFileSize();
    const FILETIME time = ArchiveFileModifiedTime();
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
        LongDeleteFile(LocalCopy);
        LocalCopy.clear();
        throw;
    }
    return LocalCopy;
}

void TAbArchiveContainer::DetermineType(const std::string& file) {
    const bool empty = LongFileSize(file) == 0;
    const std::string ext = UpperExtension(Name);
    auto check = [&](TArchiveType type) {
        try {
            return ArchiveTypeMatches(file, type);
        } catch (...) {
            return false;
        }
    };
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
        for (TArchiveType type : {atSelfExtractingZip, atZip, atGzippedTar, atGzip, atTar, atCabinet})
            if (check(type)) {
                ArchiveType = type;
                break;
            }
    }
    if (ArchiveType == atUnknown) throw EContainerError("Unable to determine archive format of " + Name);
}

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

void TAbArchiveContainer::CloseArchive() {
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    LoadedItems.clear();
    Archive.reset();
}

TZipArchive& TAbArchiveContainer::Zip() {
    auto* zip = dynamic_cast<TZipArchive*>(Archive.get());
    if (!zip || !zip->Writable()) throw EContainerError("Unable to open " + GetDisplayPath() + " for write access");
    // Changes move names and members: entries are looked up by name from here on.
    LoadedItems.clear();
    return *zip;
}

// ---- The tree ----------------------------------------------------------------------------------

void TAbArchiveContainer::EnsureLoaded() {
    if (FileOpCount == 0) LoadArchiveTree();
}

bool TAbArchiveContainer::ProcessDirectory(const std::string&, TContainer* container, bool) {
    if (FileOpCount == 0) LoadArchiveTree();
    if (container && !container->HasCache(cfChildren)) container->SetProperty(pidChildren, TEntryList{});
    return true;
}

FILETIME TAbArchiveContainer::ItemTime(const TArchiveItem& item) {
    if (item.UnixTime <= 0) return ArchiveFileTime;
    // The zone's offset per quarter hour (every real change of offset falls on
    // one): a large archive would otherwise ask the zone database per member.
    constexpr int64_t Quarter = 900;
    const int64_t bucket = item.UnixTime - ((item.UnixTime % Quarter) + Quarter) % Quarter;
    auto it = zoneOffsets_.find(bucket);
    if (it == zoneOffsets_.end()) {
        const FILETIME local = LocalTimeOfUnix(bucket, 0);
        FILETIME utc{};
        if (IsFileTimeZero(local) || !UnixTimeToFileTime(bucket, 0, utc)) return ArchiveFileTime;
        it = zoneOffsets_
                 .emplace(bucket, static_cast<int64_t>(FileTimeToUInt64(local)) - static_cast<int64_t>(FileTimeToUInt64(utc)))
                 .first;
    }
    FILETIME utc{};
    if (!UnixTimeToFileTime(item.UnixTime, item.UnixNanoseconds, utc)) return ArchiveFileTime;
    return UInt64ToFileTime(static_cast<uint64_t>(static_cast<int64_t>(FileTimeToUInt64(utc)) + it->second));
}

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
    id.ChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

void TAbArchiveContainer::LoadArchiveTree() {
    TCriticalSectionGuard guard(Lock);
    const bool reload = HasCache(cfChildren);
    // Every read of a member asks: one stat answers while the file stays as loaded.
    if (reload && LoadedIdentity.Valid && LoadedSize >= 0 && LocalIdentity(true) == LoadedIdentity) return;
    LoadedIdentity = TFileIdentity{};
    // Taken first: a change after this makes the next check look again.
    const TFileIdentity identity = LocalIdentity(false);
    const int64_t size = ArchiveFileSize();
    const FILETIME time = ArchiveFileModifiedTime();
    if (reload && size == LoadedSize && time == LoadedTime) {
        LoadedIdentity = identity;
        return;
    }
    // The archive file changed: a reader kept open reads the old one.
    CloseArchive();
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    if (!Parent || !(Parent->GetCapabilities() & capContent)) {
        if (!reload) SetProperty(pidChildren, TEntryList{});
        return;
    }

    // Every folder made in this load: its list is sorted at the end.
    std::vector<TContainer*> newFolders;
    TChildMap children;
    std::vector<TContainer*> oldFolders;
    if (reload) {
        // What is there already, so a reload keeps the entries that stay.
        std::vector<TContainer*> walk{this};
        while (!walk.empty()) {
            TContainer* folder = walk.back();
            walk.pop_back();
            oldFolders.push_back(folder);
            TCriticalSectionGuard folderGuard(folder->Lock);
            for (TEntry* child : folder->Children) {
                child->Seen = 0;
                children[TChildKey{folder, child->Name}] = child;
                if (IsFolderEntry(child)) walk.push_back(child->AsContainer());
            }
        }
    } else {
        SetProperty(pidChildren, TEntryList{});
        Loading = true;
        newFolders.push_back(this);
    }
    Seen = 1;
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
    auto add = [&](TContainer* folder, TEntry* entry) {
        children[TChildKey{folder, entry->Name}] = entry;
        if (folder->Loading)
            folder->AddChildEntryUnsorted(entry);
        else
            folder->AddChild(entry);
    };
    for (const TArchiveItem& item : items) {
        const size_t itemIndex = static_cast<size_t>(&item - items.data());
        if (item.Deleted || item.Name.empty() || item.Name.find('\0') != std::string::npos) continue;
        std::string name = item.Name;
        if (SeparatorUndecided) {
            if (name.find('/') != std::string::npos) {
                Separator = "/";
                SeparatorUndecided = false;
            } else if (name.find('\\') != std::string::npos) {
                Separator = "\\";
                SeparatorUndecided = false;
            }
        }
        bool mapped = false;
        size_t prefixLength = 0;
        while (prefixLength < name.size() && (name[prefixLength] == '.' || IsSeparator(name[prefixLength])))
            ++prefixLength;
        // A leading dot of the name itself stays in the name.
        while (prefixLength > 0 && name[prefixLength - 1] == '.')
            --prefixLength;
        const std::string prefix = name.substr(0, prefixLength);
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
        parts.clear();
        size_t start = 0;
        for (size_t i = 0; i <= name.size(); ++i) {
            if (i < name.size() && !IsSeparator(name[i])) continue;
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
        TContainer* folder = this;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const std::string& part = parts[i];
            if (IsDotName(part) || !IsValidEntryName(part)) {
                mapped = true;
                continue;
            }
            auto it = children.find(TChildKey{folder, part});
            if (it != children.end()) {
                if (!IsFolderEntry(it->second)) {
                    // A file of that name: the walk stays where it is.
                    mapped = true;
                    continue;
                }
                folder = it->second->AsContainer();
                folder->Seen = 1;
                continue;
            }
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
        const std::string last = parts.back();
        TEntry* entry = nullptr;
        if (IsDotName(last)) {
            if (!last.empty()) mapped = true;
            // A folder record: the folder reached is its entry.
            if (folder == this) continue;
            entry = folder;
        } else {
            if (!IsValidEntryName(last)) continue;
            const bool isFolder = zip && (item.ExternalAttributes & FILE_ATTRIBUTE_DIRECTORY);
            auto it = children.find(TChildKey{folder, last});
            if (it != children.end()) {
                // A name listed twice keeps its first member; a folder and a file of one name stay apart by kind.
                if (IsFolderEntry(it->second) != isFolder || it->second->Seen) continue;
                entry = it->second;
                if (!isFolder && entry->HasCache(cfSize) &&
                    (entry->Size.load() != item.Size || !(entry->ModifiedTime.load() == ItemTime(item))))
                    StreamCache().Remove(entry);
            } else {
                entry = MakeMemberEntry(last, folder, isFolder ? ekFolder : ekFile);
                if (isFolder) {
                    TContainer* made = entry->AsContainer();
                    made->SetProperty(pidChildren, TEntryList{});
                    made->Loading = true;
                    newFolders.push_back(made);
                }
                add(folder, entry);
            }
            if (!isFolder) {
                entry->SetProperty(pidSize, item.Size < 0 ? SizeNotAvailable : item.Size);
                if (zip && item.HasCRC) entry->SetProperty(pidCRC, item.CRC);
                LoadedItems[entry] = itemIndex;
            }
        }
        entry->Seen = 1;
        if (mapped) ItemPaths[entry] = item.Name;
        entry->SetProperty(pidAttributes, dosAttributes ? (item.ExternalAttributes & 0xFF) : 0u);
        entry->SetProperty(pidModifiedTime, ItemTime(item));
    }

    // Entries no longer in the archive leave the tree.
    for (TContainer* folder : oldFolders) {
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
    LoadedIdentity = identity;
}

void TAbArchiveContainer::EntryChanged(TEntry* entry) {
    {
        std::lock_guard<std::recursive_mutex> use(archiveLock_);
        ItemPaths.erase(entry);
    }
    TContainer::EntryChanged(entry);
}

// ---- Names ---------------------------------------------------------------------------------------

std::string TAbArchiveContainer::AppendSeparator(const std::string& path) const {
    if (path.empty() || IsSeparator(path.back())) return path;
    return path + Separator;
}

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

int64_t TAbArchiveContainer::FindArchiveItem(TEntry* entry) {
    if (!Archive) return -1;
    if (auto it = LoadedItems.find(entry); it != LoadedItems.end()) return static_cast<int64_t>(it->second);
    std::string name = ItemPathOf(entry);
    if (IsFolderEntry(entry)) name = AppendSeparator(name);
    int64_t index = Archive->Find(name);
    // A folder stored without its separator (a zip folder member by attributes).
    if (index < 0 && IsFolderEntry(entry) && !name.empty()) index = Archive->Find(name.substr(0, name.size() - 1));
    return index;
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

uint32_t TAbArchiveContainer::GetEntryCRC(TEntry* entry) {
    if (!IsZipType(ArchiveType)) return TContainer::GetEntryCRC(entry);
    EnsureLoaded();
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    OpenArchive(1);
    const int64_t index = FindArchiveItem(entry);
    if (index < 0) return CRCNotAvailable;
    const TArchiveItem& item = Archive->Items()[static_cast<size_t>(index)];
    return item.HasCRC ? item.CRC : CRCNotAvailable;
}

// ---- Brackets ------------------------------------------------------------------------------------

void TAbArchiveContainer::BeginFileOp(uint8_t mode) {
    TCriticalSectionGuard guard(Lock);
    if (mode == 2 && ArchiveType == atUnknown && ArchiveFileSize() == 0) {
        // An empty file: a new zip.
        ArchiveType = atZip;
        if (!HasCache(cfChildren)) SetProperty(pidChildren, TEntryList{});
    }
    if (FileOpCount == 0) EnsureLoaded();
    if (mode != 1 && ArchiveType != atUnknown && !IsZipType(ArchiveType))
        throw EContainerError("Unable to open " + GetDisplayPath() + " for write access");
    TContainer::BeginFileOp(mode);
    try {
        if (FileOpCount == 0) {
            FileOpMode = mode;
            OpenArchive(mode);
        } else if (mode == 2) {
            // A write inside a read bracket still has to be saved.
            FileOpMode = 2;
            std::lock_guard<std::recursive_mutex> use(archiveLock_);
            Zip();
        }
    } catch (...) {
        if (FileOpCount == 0) FileOpMode = 0;
        TContainer::EndFileOp();
        throw;
    }
    ++FileOpCount;
}

void TAbArchiveContainer::EndFileOp() {
    TCriticalSectionGuard guard(Lock);
    if (FileOpCount <= 0) {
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
    try {
        TContainer::EndFileOp();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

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
    CleanupTempFiles();
}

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
    const std::string key = GetFullPath();
    bool invalid = false;
    for (;;) {
        std::string password = RememberedPassword(key);
        if (!password.empty()) {
            std::lock_guard<std::recursive_mutex> hold(archiveLock_);
            OpenArchive(1);
            if (Archive->PasswordOpens(index, password)) return password;
            invalid = true;
        }
        // Asked on the main thread, which may need the archive meanwhile: the lock is not held.
        if (!AskZipPassword(key, password, invalid)) {
            OperationCancelled = true;
            throw EArchivePasswordError("No password given for " + GetDisplayPath(), false);
        }
        // No password (also a prompt that could not be shown) opens nothing: asking again would never end.
        if (password.empty()) throw EArchivePasswordError("Password is incorrect.", true);
        RememberPassword(key, password);
    }
}

void TAbArchiveContainer::ExtractMember(TEntry* entry, TStream& out) {
    EnsureLoaded();
    size_t index;
    bool encrypted;
    {
        std::lock_guard<std::recursive_mutex> hold(archiveLock_);
        OpenArchive(1);
        index = ItemIndexOrFail(entry);
        encrypted = Archive->Items()[index].Encrypted;
    }
    const std::string password = encrypted ? ArchivePassword(index) : std::string();
    std::lock_guard<std::recursive_mutex> hold(archiveLock_);
    OpenArchive(1);
    Archive->Extract(index, out, password);
}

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
        if (StreamCache().OpenCacheStream(entry, 0, inner))
            return std::make_unique<TAbArcStream>(entry, std::move(inner), 0, this);
        try {
            ExtractMember(entry, *inner);
        } catch (...) {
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

void TAbArchiveContainer::CopyEntryContent(TEntry* entry, TStream& stream) {
    ExtractMember(entry, stream);
}

// ---- Changes ---------------------------------------------------------------------------------------

void TAbArchiveContainer::RenameEntry(TEntry* entry, const std::string& newName) {
    if (!IsValidEntryName(newName)) throw EContainerError("Error renaming " + ShownName(entry->Name) + ": invalid name");
    TEntryRef hold(entry);
    TFileOpBracket bracket(this, 2);
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    TContainer* parent = entry->Parent;
    const std::string folder = parent == this ? CommonPrefix : AppendSeparator(ItemPathOf(parent));
    RenameItems(entry, folder + newName);
}

void TAbArchiveContainer::MoveEntryWithin(TEntry* entry, TContainer* targetFolder) {
    TEntryRef hold(entry);
    TFileOpBracket bracket(this, 2);
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    const std::string folder = targetFolder == this ? CommonPrefix : AppendSeparator(ItemPathOf(targetFolder));
    RenameItems(entry, folder + entry->Name);
}

void TAbArchiveContainer::RenameItems(TEntry* entry, const std::string& newName) {
    TZipArchive& zip = Zip();
    if (!IsFolderEntry(entry)) {
        zip.Rename(ItemIndexOrFail(entry), newName);
        ItemPaths.erase(entry);
        return;
    }
    const int64_t record = FindArchiveItem(entry);
    TContainer* folder = entry->AsContainer();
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

void TAbArchiveContainer::DeleteEntry(TEntry* entry) {
    TEntryRef hold(entry);
    // The tree's lock before the archive's, as a load takes them.
    TCriticalSectionGuard guard(Lock);
    TFileOpBracket bracket(this, 2);
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    if (!MoveInProgress) OperationProgress.SetCurrentItem(CountedItemText("Deleting", entry->Name));
    TZipArchive& zip = Zip();
    if (!IsFolderEntry(entry)) {
        if (!(entry->GetKind() & ekFile))
            throw EContainerError("Error deleting " + ItemPathOf(entry) + ": Type not recognized");
        zip.Delete(ItemIndexOrFail(entry));
    } else {
        const int64_t record = FindArchiveItem(entry);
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
    StreamCache().Remove(entry);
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
    if (!FileTimeToSystemTime(t, st) || st.wYear < 1980 || st.wYear > 2107)
        throw EContainerError("Error setting the time of " + ItemPathOf(entry) + ": a zip holds years 1980 to 2107");
    const uint16_t date = static_cast<uint16_t>((st.wYear - 1980) << 9 | st.wMonth << 5 | st.wDay);
    const uint16_t time = static_cast<uint16_t>(st.wHour << 11 | st.wMinute << 5 | st.wSecond / 2);
    Zip().SetDosTime(index, date, time);
}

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

void TAbArchiveContainer::AddFromDiskFile(const std::string& storedName, const std::string& diskFile,
                                          TEntry* source, const std::string& password) {
    std::lock_guard<std::recursive_mutex> use(archiveLock_);
    TZipArchive& zip = Zip();
    const int64_t existing = zip.Find(storedName);
    const int64_t unixTime = UnixOfLocalTime(source->GetModifiedTime());
    const uint32_t attributes = source->GetAttributes() & 0xFF & ~FILE_ATTRIBUTE_DIRECTORY;
    if (existing >= 0) {
        const size_t index = static_cast<size_t>(existing);
        zip.ReplaceContent(index, diskFile, password);
        zip.SetAttributes(index, attributes);
        if (unixTime > 0) {
            const FILETIME t = source->GetModifiedTime();
            SYSTEMTIME st;
            if (FileTimeToSystemTime(t, st) && st.wYear >= 1980 && st.wYear <= 2107)
                zip.SetDosTime(index, static_cast<uint16_t>((st.wYear - 1980) << 9 | st.wMonth << 5 | st.wDay),
                               static_cast<uint16_t>(st.wHour << 11 | st.wMinute << 5 | st.wSecond / 2));
        }
        return;
    }
    zip.AddFile(storedName, diskFile, unixTime, attributes);
}

TEntry* TAbArchiveContainer::CopyEntryIn(TEntry* source, TContainer* target) {
    TEntryRef holdSource(source);
    TEntryRef holdTarget(target);
    const std::string name = source->Name;
    if (!IsValidEntryName(name)) throw EContainerError("Error copying " + ShownName(name) + ": invalid name");
    EnsureLoaded();
    TFileOpBracket bracket(this, 2);
    RefreshEntry(source);
    const bool sourceIsFile = source->GetKind() & ekFile;

    TEntry* existing = nullptr;
    {
        int32_t index;
        if (target->FindExactName(name, index)) existing = target->GetChild(index);
    }
    TEntryRef holdExisting(existing);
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

    if (sourceIsFile) {
        if (MoveInProgress || !IsLocalDiskEntry(source) || source->IsContainer()) {
            if (!MoveInProgress) OperationProgress.SetCurrentItem(CountedItemText("Copying", name));
            // A temporary copy in the private folder: the source is not a plain local file.
            const std::string temp = NewTempFile();
            TempFiles.push_back(temp);
            {
                std::unique_ptr<TStream> from = source->OpenRead();
                TZVFileStream to(temp, fmCreate);
                CopyStreamData(*from, to, 0);
            }
            AddFromDiskFile(stored, temp, source, password);
        } else {
            OperationProgress.SetCurrentItem(CountedItemText("Copying", name));
            AddFromDiskFile(stored, source->GetDisplayPath(), source, password);
        }
    } else {
        std::lock_guard<std::recursive_mutex> use(archiveLock_);
        const int64_t record = Zip().Find(stored);
        if (record < 0) {
            Zip().AddFolder(stored, UnixOfLocalTime(source->GetModifiedTime()), source->GetAttributes() & 0xFF);
        } else {
            Zip().SetAttributes(static_cast<size_t>(record), source->GetAttributes() & 0xFF);
        }
    }

    TEntry* result = existing;
    if (result) {
        result->AddRef();
        result->SetCacheFlags(cfAttributes | cfModifiedTime | cfSize | cfCRC, false);
        StreamCache().Remove(result);
        result->PostChange(ecContent);
        if (sourceIsFile) {
            result->SetProperty(pidSize, source->GetSize());
            result->SetProperty(pidModifiedTime, source->GetModifiedTime());
            result->SetProperty(pidAttributes, source->GetAttributes() & 0xFF & ~FILE_ATTRIBUTE_DIRECTORY);
        }
    } else {
        const TEntryKind kind = sourceIsFile ? ekFile : ekFolder;
        result = MakeMemberEntry(name, target, kind);
        result->AddRef();
        if (!sourceIsFile) result->SetProperty(pidChildren, TEntryList{});
        if (sourceIsFile) result->SetProperty(pidSize, source->GetSize());
        result->SetProperty(pidModifiedTime, source->GetModifiedTime());
        result->SetProperty(pidAttributes, source->GetAttributes() & 0xFF & ~FILE_ATTRIBUTE_DIRECTORY);
        target->AddChild(result);
    }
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

TAbArcStream::~TAbArcStream() {
    Inner.reset();
    if (!tempFile_.empty()) LongDeleteFile(tempFile_);
}

void TAbArcStream::CommitWrite() {
    TAbArchiveContainer& c = *Container;
    c.EnsureLoaded();
    TFileOpBracket bracket(&c, 2);
    size_t index;
    bool encrypted;
    {
        std::lock_guard<std::recursive_mutex> use(c.archiveLock_);
        index = c.ItemIndexOrFail(Entry);
        encrypted = c.Archive->Items()[index].Encrypted;
    }
    // An encrypted member stays encrypted, with the archive's password.
    const std::string password = encrypted ? c.ArchivePassword(index) : std::string();
    std::lock_guard<std::recursive_mutex> use(c.archiveLock_);
    // The temporary file now belongs to the archive until it is saved.
    c.TempFiles.push_back(tempFile_);
    tempFile_.clear();
    c.Zip().ReplaceContent(index, c.TempFiles.back(), password);
}
