// A small storage over a temporary folder for the entry-layer tests: the
// root container lists real files, reads and writes them, and counts what
// it was asked, so the tests see when a cached value is fetched again.
#pragma once

#include "entEntries.h"
#include "entStreams.h"
#include "zvFileAPI.h"
#include "zvUtils.h"
#include "zvTempFolder.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace enttest {

// Live entries made by the test storage; every test ends with none.
inline std::atomic<int> LiveEntries{0};

// Raises LiveEntries for as long as it exists, so a reference that was not released shows as a
// count above zero. The protected destructor keeps tests from deleting an entry directly instead
// of releasing it.
class TCountedFile : public TEntry {
public:
    TCountedFile(const std::string& name, TEntryKind kind, TContainer* parent) : TEntry(name, kind, parent) {
        ++LiveEntries;
    }

protected:
    ~TCountedFile() override { --LiveEntries; }
};

// The folder counterpart, counted in the same total as the files and the root.
class TCountedFolder : public TDirectoryContainer {
public:
    TCountedFolder(const std::string& name, TEntryKind kind, TContainer* parent)
        : TDirectoryContainer(name, kind, parent) {
        ++LiveEntries;
    }

protected:
    ~TCountedFolder() override { --LiveEntries; }
};

// The folder bit decides the class. The new entry knows its parent but is not yet in the parent's
// list; adding it is up to the caller.
inline TEntry* MakeCounted(const std::string& name, TContainer* container, TEntryKind kind) {
    if (kind & ekFolder) return new TCountedFolder(name, kind, container);
    return new TCountedFile(name, kind, container);
}

// A stream over a memory buffer.
class TMemStream : public TStream {
public:
    explicit TMemStream(std::string data = {}) : data_(std::move(data)) {}
    // Returns fewer bytes than asked near the end and 0 at or past it, without moving the
    // position: with 10 bytes held and the position at 8, a request for 5 gives 2.
    int32_t Read(void* buffer, int32_t count) override {
        const int64_t n =
            std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - pos_));
        if (n > 0) std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return static_cast<int32_t>(n);
    }
    // Overwrites from the current position and grows the buffer as needed; a gap left by seeking
    // past the end is filled with zero bytes. With failWrites set it throws before data or
    // position change.
    int32_t Write(const void* buffer, int32_t count) override {
        if (failWrites) throw EWriteError("Stream write error: " + SystemErrorMessage(failErrno));
        if (pos_ + count > static_cast<int64_t>(data_.size()))
            data_.resize(static_cast<size_t>(pos_ + count));
        std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
        pos_ += count;
        return count;
    }
    // Only moves the position and does not check it against the size; the buffer grows at the next
    // write, not here.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                             : origin == TSeekOrigin::soCurrent ? pos_
                                                                : static_cast<int64_t>(data_.size());
        pos_ = base + offset;
        return pos_;
    }
    const std::string& Data() const { return data_; }
    bool failWrites = false;
    int failErrno = 0;

private:
    std::string data_;
    int64_t pos_ = 0;
};

class TTestDisk;

// Writes go to a temporary file beside the target; the commit renames it over the target.
class TTestDiskStream : public TEntryStream {
public:
    // The temporary file is made in the target's own folder so that the later rename stays within
    // one file system. Inner is opened here rather than passed to the base, because the temporary
    // name must exist first.
    TTestDiskStream(TEntry* entry, const std::string& target, bool& failCommit)
        : TEntryStream(entry, nullptr, 1), target_(target), failCommit_(failCommit) {
        temp_ = CreateTempFileName(ExtractPathWithSeparator(target), "wr");
        Inner = std::make_unique<TZVFileStream>(temp_, fmOpenReadWrite);
    }
    ~TTestDiskStream() override {
        // The file is closed before its name is removed. A stream that was never committed, or
        // whose commit failed, thus leaves the target as it was and no temporary file behind.
        Inner.reset();
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }

protected:
    void CommitWrite() override {
        // Throwing here leaves temp_ set, so the destructor still removes the written data.
        if (failCommit_) throw EContainerError("Error saving " + Entry->Name + ": commit refused");
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            throw EOSError("Error saving " + Entry->Name, errno);
        // Done only after the rename succeeded; an empty name tells the destructor that there is
        // nothing to remove.
        temp_.clear();
    }

private:
    std::string target_;
    std::string temp_;
    // A reference to the disk's switch, so a test can set it after the stream was opened. The disk
    // must outlive the stream.
    bool& failCommit_;
};

// Root of a storage over a real folder. Kind: root and folder.
class TTestDisk : public TContainer {
public:
    // The root's Name is the real folder's path with a closing slash, so that paths below it are
    // made by simply appending.
    explicit TTestDisk(const std::string& folder)
        : TContainer(AddTrailingSlash(folder), ekRoot | ekFolder, nullptr) {
        ++LiveEntries;
    }

    // Counters and switches the tests read and set.
    std::atomic<int> sizeAsks{0}, attributeAsks{0}, timeAsks{0}, crcAsks{0}, versionAsks{0}, listings{0};
    bool failSize = false;    // GetEntrySize raises EContainerError
    bool unknownSize = false; // GetEntrySize gives -1
    bool failCRC = false;     // GetEntryCRC raises a non-container error
    // GetEntryVersion raises EContainerError.
    bool failVersion = false;
    // The commit of a write stream raises EContainerError; it is read at the commit, not at the
    // opening.
    bool failCommit = false;
    // RenameEntry raises EContainerError before it touches the disk.
    bool failRename = false;
    std::map<std::string, std::string> versions; // by name
    std::vector<bool> deletesRecycled;           // RecycleEnabled() at each delete
    std::vector<bool> renamesCounted;            // ByteCountingOn at each rename

    // The root needs its own case: its Name is already a full path, whereas other entries are
    // named relative to their parent.
    std::string PathOf(TEntry* entry) { return entry == this ? Name : GetEntryFullPath(entry); }

    // Climbs from the parent to this root and puts each folder name in front. For a file in b,
    // inside a, under "/tmp/x/", path grows from "b/" to "a/b/" and the result is "/tmp/x/a/b/".
    std::string GetEntryFolderPath(TEntry* entry) override {
        std::string path;
        for (TContainer* c = entry->Parent; c && c != this; c = c->Parent)
            path = c->GetName() + "/" + path;
        return Name + path;
    }
    std::string GetEntryFullPath(TEntry* entry) override { return GetEntryFolderPath(entry) + entry->GetName(); }

    // Reads one real folder into container. A first load builds the list from nothing and sorts it
    // once; a reload updates the existing entries in place, adds new ones and drops those gone
    // from disk. Either way listings goes up by one, which is how tests tell a cached list from a
    // fresh one.
    bool ProcessDirectory(const std::string& path, TContainer* container, bool reload) override {
        ++listings;
        const std::string folder = AddTrailingSlash(container == this ? Name : GetEntryFullPath(container));
        if (!reload) {
            container->Loading = true;
            container->SetProperty(pidChildren, TEntryList{});
        } else {
            // Clears the marks before the scan; an entry still at 0 after it was not found on
            // disk.
            TCriticalSectionGuard guard(container->Lock);
            for (TEntry* child : container->Children)
                child->Seen = 0;
        }
        TZVFindData data;
        bool more = LongFindFirst(folder + "*", data);
        while (more) {
            const TEntryKind kind = (data.Attributes & FILE_ATTRIBUTE_DIRECTORY) ? ekFolder : ekFile;
            TEntry* entry = nullptr;
            int32_t index;
            // A reload keeps the entry object of a known name, so pointers that a test or another
            // part holds stay the same and only the properties change.
            if (reload && container->FindExactName(data.Name, index)) entry = container->GetChild(index);
            const bool isNew = entry == nullptr;
            if (isNew) entry = MakeCounted(data.Name, container, kind);
            // Folders get no size from the listing.
            if (kind & ekFile) entry->SetProperty(pidSize, data.Size);
            entry->SetProperty(pidAttributes, data.Attributes);
            FILETIME local;
            // Entries carry local times, the same form GetEntryModifiedTime returns, so a listed
            // value and one asked for later can be compared.
            FileTimeToLocalFileTime(data.LastWriteTime, local);
            entry->SetProperty(pidModifiedTime, local);
            if (isNew) {
                // The first load can append in disk order because the sort follows the scan. A
                // reload looks names up between insertions and has no final sort, so it goes
                // through AddChild.
                if (reload)
                    container->AddChild(entry);
                else
                    container->AddChildEntryUnsorted(entry);
            }
            // New entries need the mark too, or the clean-up after a reload would remove them at
            // once.
            entry->Seen = 1;
            more = LongFindNext(data);
        }
        LongFindClose(data);
        if (!reload) {
            TCriticalSectionGuard guard(container->Lock);
            SortChildren(container->Children);
        } else {
            // Walks a referenced copy of the list, since RemoveChild changes the real one. The
            // reference also keeps a removed child alive until the Release that follows. Keep
            // protects an entry although its file is missing.
            for (TEntry* child : container->ReferencedChildren()) {
                if (!child->Seen && !child->Keep) container->RemoveChild(child);
                child->Release();
            }
        }
        container->Loading = false;
        return false;
    }

    // Mode 0 reads the real file directly. Any other mode writes to a temporary file, so the
    // target shows nothing new until the commit.
    std::unique_ptr<TStream> OpenStream(TEntry* entry, uint8_t mode) override {
        if (mode == 0) return std::make_unique<TZVFileStream>(PathOf(entry), fmOpenRead);
        return std::make_unique<TTestDiskStream>(entry, PathOf(entry), failCommit);
    }
    void RenameEntry(TEntry* entry, const std::string& newName) override {
        // Noted before any refusal, so failed attempts are recorded as well.
        renamesCounted.push_back(ByteCountingOn);
        if (failRename) throw EContainerError("Error renaming " + entry->Name + ": refused");
        const std::string to = GetEntryFolderPath(entry) + newName;
        // A plain rename would silently replace an existing file, hence the check for both a file
        // and a folder of the new name.
        if (LongFileExists(to) || LongDirectoryExists(to))
            throw EContainerError("Error renaming " + entry->Name + ": Target file already exists");
        if (!LongRenameFile(PathOf(entry), to))
            throw EContainerError("Error renaming " + entry->Name + ": " + SystemErrorMessage(errno));
    }
    uint32_t GetEntryAttributes(TEntry* entry) override {
        ++attributeAsks;
        return LongGetFileAttributes(PathOf(entry));
    }
    void SetEntryAttributes(TEntry* entry, uint32_t attributes) override {
        if (!LongSetFileAttributes(PathOf(entry), attributes))
            throw EContainerError("Error setting attributes of " + entry->Name + ": " +
                                  SystemErrorMessage(errno));
    }
    FILETIME GetEntryModifiedTime(TEntry* entry) override {
        ++timeAsks;
        return GetFileTimeLocal(PathOf(entry));
    }
    void SetEntryModifiedTime(TEntry* entry, FILETIME t) override {
        if (!SetFileTimes(PathOf(entry), nullptr, nullptr, &t))
            throw EContainerError("Unable to set last modified time on " + entry->Name);
    }
    int64_t GetEntrySize(TEntry* entry) override {
        // Counted before the switches are looked at, so refused and unknown answers count as asks.
        // failSize wins when both switches are set.
        ++sizeAsks;
        if (failSize) throw EContainerError("size refused");
        if (unknownSize) return -1;
        return LongFileSize(PathOf(entry));
    }
    uint32_t GetEntryCRC(TEntry* entry) override {
        ++crcAsks;
        if (failCRC) throw std::runtime_error("crc refused");
        // The base class does the real work; this override only counts and can fail.
        return TContainer::GetEntryCRC(entry);
    }
    std::string GetEntryVersion(TEntry* entry) override {
        ++versionAsks;
        if (failVersion) throw EContainerError("version refused");
        auto it = versions.find(entry->Name);
        return it == versions.end() ? std::string() : it->second;
    }
    void DeleteEntry(TEntry* entry) override {
        // The recycle setting is recorded for the tests but does not steer the deletion here.
        deletesRecycled.push_back(RecycleEnabled());
        // The path is built first, because it depends on the parent chain that RemoveChild may
        // cut.
        const std::string path = PathOf(entry);
        const bool ok = (entry->GetKind() & ekFolder) ? LongDeleteTree(path) : LongDeleteFile(path);
        if (!ok) throw EContainerError("Error deleting " + entry->Name + ": " + SystemErrorMessage(errno));
        // Only direct children of the root leave their list here; an entry deeper down stays in
        // its parent's list.
        if (entry->Parent == this) RemoveChild(entry);
    }
    // Copies the content of one file into target and returns its entry with an extra reference,
    // which the caller must release.
    TEntry* CopyEntryIn(TEntry* entry, TContainer* target) override {
        const std::string to = AddTrailingSlash(PathOf(target)) + entry->Name;
        {
            // The inner block closes both streams before the entry is looked up or made, so the
            // copy is complete on disk by then.
            std::unique_ptr<TStream> in = entry->OpenRead();
            TZVFileStream out(to, fmCreate);
            CopyStreamData(*in, out, 0);
        }
        int32_t index;
        TEntry* result = nullptr;
        // Overwriting a listed file reuses its entry, so the name does not appear twice.
        if (target->FindExactName(entry->Name, index)) {
            result = target->GetChild(index);
        } else {
            result = MakeCounted(entry->Name, target, ekFile);
            target->AddChild(result);
        }
        result->AddRef();
        return result;
    }
    void MoveEntryWithin(TEntry* entry, TContainer*) override {
        throw EContainerError("Error moving " + entry->Name + ": not here");
    }
    void CopyEntryContent(TEntry* entry, TStream& stream) override {
        std::unique_ptr<TStream> in = entry->OpenRead();
        CopyStreamData(*in, stream, 0);
    }
    TEntry* CreateChild(const std::string& name, TContainer* container, TEntryKind kind) override {
        // The root is loaded before the file exists on disk. Loading afterwards would already list
        // the new file, and AddChild below would then add it a second time.
        if (container == this) EnsureLoaded();
        const std::string path = AddTrailingSlash(PathOf(container)) + name;
        if (kind & ekFolder) {
            // An existing folder or file of that name is accepted and its content left alone.
            if (!LongDirectoryExists(path) && !LongCreateDir(path))
                throw EContainerError("Error creating " + name + ": " + SystemErrorMessage(errno));
        } else if (!LongFileExists(path)) {
            int fd = LongCreateFile(path);
            if (fd < 0) throw EContainerError("Error creating " + name + ": " + SystemErrorMessage(errno));
            ::close(fd);
        }
        TEntry* entry = MakeCounted(name, container, kind);
        // Only the root adds the entry itself; for another container the caller gets an entry that
        // is not yet in the list.
        if (container == this) AddChild(entry);
        return entry;
    }

protected:
    ~TTestDisk() override { --LiveEntries; }
};

// Makes missing parent folders and replaces an existing file. The stream is a temporary, so the
// content is written out and closed when the statement ends.
inline void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so a test must check for existence
// separately.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records the changes the layer posts.
struct TChangeLog {
    struct TItem {
        TEntry* entry;
        TEntryChangeKind kind;
    };
    // The tap is a plain function without an object, so lock and list are static and shared. Only
    // one log should exist at a time: a second would clear the first one's items, and its end
    // would remove the tap.
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<TItem>& Items() {
        static std::vector<TItem> items;
        return items;
    }
    static void Tap(TEntry* entry, TEntryChangeKind kind) {
        std::lock_guard<std::mutex> g(Lock());
        // Holds the bare pointer without a reference, so it may outlive the entry; compare it, but
        // do not follow it unless the entry is known to live.
        Items().push_back({entry, kind});
    }
    TChangeLog() {
        Clear();
        SetEntryChangeTap(&Tap);
    }
    ~TChangeLog() { SetEntryChangeTap(nullptr); }
    void Clear() {
        std::lock_guard<std::mutex> g(Lock());
        Items().clear();
    }
    // Swapping under the lock returns and empties the list in one step, so a change posted
    // meanwhile lands either in this result or in the next.
    std::vector<TItem> Take() {
        std::lock_guard<std::mutex> g(Lock());
        std::vector<TItem> items;
        items.swap(Items());
        return items;
    }
    int Count(TEntry* entry, TEntryChangeKind kind) {
        std::lock_guard<std::mutex> g(Lock());
        int n = 0;
        for (auto& i : Items())
            if (i.entry == entry && i.kind == kind) ++n;
        return n;
    }
};

} // namespace enttest
