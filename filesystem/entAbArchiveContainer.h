// An archive file shown as a folder: the container is at the same time a
// file of the folder that holds it. Its members become a tree of folders and
// files; content is extracted into memory (small members) or into the stream
// cache's private local copies (large ones). Zip archives can be changed
// inside BeginFileOp/EndFileOp brackets: the changes of one bracket are saved
// once, as a new archive written beside the old one and renamed over it, with
// every member that was not touched copied byte for byte. tar, gzip and
// cabinet archives are read-only.
//
// An archive that does not lie on local disk (inside another archive, on an
// FTP site) is read through a local copy in the private temporary folder,
// made once while its size and time stay the same.
#pragma once

#include "entAbArchiveFormats.h"
#include "entEntries.h"
#include "entStreams.h"

#include <cstdint>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Members up to this size by their declared size are extracted into memory;
// larger ones go to the stream cache, so a second read does not extract again.
inline constexpr int64_t ArchiveMemoryMemberLimit = 1048576;

// ---- The password question ----------------------------------------------------------

// What the password prompt is handed and gives back.
struct TZipPassDlgRec {
    std::string Archive;  // the archive's full path
    std::string Password; // the answer
    bool Cancelled = false;
    bool ShowInvalid = false; // the last password was wrong
};
// Asks on the main thread; the window layer installs the dialog. Without one
// nobody can answer: the prompt counts as cancelled.
using TZipPasswordQuestion = std::function<void(TZipPassDlgRec& record)>;
void SetZipPasswordQuestion(TZipPasswordQuestion question);
// True with a password; false when cancelled.
bool AskZipPassword(const std::string& archive, std::string& password, bool invalid);
// Forgets every remembered password (tests; the program keeps them for the run).
void ForgetArchivePasswords();

// ---- TAbArchiveContainer -------------------------------------------------------------

// Whether the entry is a member of an archive (its storage can write its
// content into a stream straight from the archive).
bool IsArchiveMember(TEntry* entry);

// Where the entry's content begins in the archive that holds it (a folder:
// the first member below it); -1 when it is no archive member or has none.
// Reading members in this order goes through their archive once.
int64_t ArchivePositionOf(TEntry* entry);
// Orders entries by ArchivePositionOf; entries that are no archive members
// keep their order, after the others; equal ones too.
void SortByArchivePosition(TEntryList& entries);

// When the archive that holds folder (the archive itself or a folder of its
// tree) left out a member it has under name there, or shows there a link's
// listing that was cut short: which member, and why. Empty when it left out
// none.
std::string UnshownMemberAt(TEntry* folder, const std::string& name);

// Gives a folder just made in an archive for a copy the source folder's mode
// and time, as a copy of that folder would store them (a zip; others keep none).
void TakeSourceFolderLook(TEntry* folder, TEntry* source);

class TAbArchiveContainer : public TContainer {
public:
    // kind gets the folder bit besides the file bit it comes with.
    TAbArchiveContainer(const std::string& name, TEntryKind kind, TContainer* parent);

    // What the factory registers in its file list.
    static const TEntryClass Class;
    // A file whose name matches the ArchiveMasks preference.
    static bool AcceptsPath(const std::string& name, TContainer* container, TEntryKind kind);

    void BeginFileOp(uint8_t mode) override;
    void EndFileOp() override;
    void FlushChanges() override;
    std::unique_ptr<TStream> OpenStream(TEntry* entry, uint8_t mode) override;
    void RenameEntry(TEntry* entry, const std::string& newName) override;
    std::string GetEntryFolderPath(TEntry* entry) override;
    std::string GetEntryFullPath(TEntry* entry) override;
    uint32_t GetEntryAttributes(TEntry* entry) override;
    void SetEntryAttributes(TEntry* entry, uint32_t attributes) override;
    FILETIME GetEntryModifiedTime(TEntry* entry) override;
    void SetEntryModifiedTime(TEntry* entry, FILETIME t) override;
    int64_t GetEntrySize(TEntry* entry) override;
    uint32_t GetEntryCRC(TEntry* entry) override;
    bool ProcessDirectory(const std::string& path, TContainer* container, bool reload) override;
    void EnsureLoaded() override;
    void EntryChanged(TEntry* entry) override;
    void DeleteEntry(TEntry* entry) override;
    TEntry* CopyEntryIn(TEntry* entry, TContainer* target) override;
    void MoveEntryWithin(TEntry* entry, TContainer* targetFolder) override;
    void CopyEntryContent(TEntry* entry, TStream& stream) override;
    TEntry* CreateChild(const std::string& name, TContainer* container, TEntryKind kind) override;
    uint32_t GetEntryUnixMode(TEntry* entry) override;
    bool GetEntryLinkTarget(TEntry* entry, std::string& target) override;
    // The index of the entry's member; -1 when it has none.
    virtual int64_t FindArchiveItem(TEntry* entry);

    // Where the entry's content begins in the archive (the member of a file
    // or link, the first member below a folder); -1 when it has none.
    int64_t MemberPosition(TEntry* entry);

    // The stored member name of an entry.
    std::string ItemPathOf(TEntry* entry);
    TArchiveType GetArchiveType() const { return ArchiveType; }

    // Reads the tree (again when the archive file changed).
    void LoadArchiveTree();
    // The member the last load left out under name in folder (or the cut
    // listing that may lack it), and why; empty when none.
    std::string UnshownMemberIn(const TContainer* folder, const std::string& name);
    void TakeFolderLook(TEntry* folder, TEntry* source);

protected:
    ~TAbArchiveContainer() override;

private:
    friend class TAbArcStream;

    void OpenArchive(uint8_t mode);
    void CloseArchive();
    // The local file the archive is read from (its own path or LocalCopy).
    std::string LocalFileOfArchive();
    // The archive file's size and time: asked of its storage, or as last listed
    // where the storage only knows them from listings (an FTP site, an archive).
    int64_t ArchiveFileSize();
    FILETIME ArchiveFileModifiedTime();
    void DetermineType(const std::string& file);
    std::string AppendSeparator(const std::string& path) const;
    // The archive on local disk as stat sees it; Valid false elsewhere.
    struct TFileIdentity {
        bool Valid = false;
        uint64_t Device = 0, Inode = 0;
        int64_t Size = 0, ModifiedNs = 0, ChangedNs = 0;
        bool operator==(const TFileIdentity&) const = default;
    };
    TFileIdentity LocalIdentity(bool usePathOfLastLoad);
    void RenameItems(TEntry* entry, const std::string& newName);
    TZipArchive& Zip();
    size_t ItemIndexOrFail(TEntry* entry);
    std::string ArchivePassword(size_t index);
    void ExtractMember(TEntry* entry, TStream& out);
    // link: the disk file holds a link's text, stored as a link member.
    void AddFromDiskFile(const std::string& storedName, const std::string& diskFile, TEntry* source,
                         const std::string& password, bool link);
    std::string NewTempFile();
    void CleanupTempFiles();
    FILETIME ItemTime(const TArchiveItem& item);
    // Where each symbolic link member leads inside the archive (indexed as
    // the items; empty when there is no link).
    struct TLinkResolution {
        bool Folder = false;    // a folder of the archive
        std::string FolderPath; // its names from the archive down, joined by "/"
        int64_t Target = -1;    // else the file member, -1 for nowhere inside the archive
    };
    std::vector<TLinkResolution> ResolveLinks(const std::vector<TArchiveItem>& items) const;
    // A member left out of the tree, in the log and on standard error.
    void ReportUnshownMember(const TArchiveItem& item, const std::string& why);
    // The member an entry's content comes from: a link's target.
    size_t ContentIndexOrFail(TEntry* entry);

    // Kept open between brackets while the archive file stays the same, so a
    // read does not parse the archive again; every use holds archiveLock_.
    std::unique_ptr<TArchiveReader> Archive;
    std::recursive_mutex archiveLock_;
    TArchiveType ArchiveType = atUnknown;
    int64_t LoadedSize = -1;
    FILETIME LoadedTime{};
    // The local archive file as it was at the last load: while stat still sees
    // it so, a read need not ask its folder for its size and time (under Lock).
    TFileIdentity LoadedIdentity;
    std::string LoadedIdentityPath;
    FILETIME ArchiveFileTime{};
    std::string LocalCopy;
    std::vector<std::string> TempFiles;
    std::atomic<int32_t> FileOpCount{0};
    uint8_t FileOpMode = 0;
    bool SeparatorUndecided = true;
    std::string Separator = "/";
    std::string CommonPrefix;
    // Entries whose stored name cannot be rebuilt from the tree (under archiveLock_).
    std::unordered_map<TEntry*, std::string> ItemPaths;
    // File entries to their members as the load of the open archive found
    // them, so a read need not rebuild and look up the name; dropped when
    // the archive closes or is about to change (under archiveLock_).
    std::unordered_map<TEntry*, size_t> LoadedItems;
    // Link entries: their target text and the member they show (under archiveLock_).
    struct TLinkInfo {
        std::string Target;
        int64_t Item = -1;
    };
    std::unordered_map<TEntry*, TLinkInfo> Links;
    // Names under which the last load left a member out, by the folder the
    // name is in (never dereferenced): the member and why (under archiveLock_).
    std::map<std::pair<const TContainer*, std::string>, std::string> Unshown;
    // Folders listed through a link whose listing was cut short (never
    // dereferenced): any name may be missing there (under archiveLock_).
    std::unordered_set<const TContainer*> CutListings;
    // The threads inside a bracket of this archive, each with its depth:
    // another thread waits for them before it reads content they wrote.
    std::mutex bracketLock_;
    std::condition_variable bracketEnded_;
    std::unordered_map<std::thread::id, int32_t> bracketHolders_;
    bool HoldsBracket();
    void WaitForBracketsToEnd();
    // UTC to local time offsets (100 ns units) by quarter hour, for ItemTime (under Lock).
    std::unordered_map<int64_t, int64_t> zoneOffsets_;
};

// A member's content: in memory or in a local copy; a write stream replaces
// the member when committed.
class TAbArcStream : public TEntryStream {
public:
    TAbArcStream(TEntry* entry, std::unique_ptr<TStream> inner, uint8_t mode, TAbArchiveContainer* container,
                 std::string tempFile = {});
    ~TAbArcStream() override;

protected:
    void CommitWrite() override;

private:
    TAbArchiveContainer* Container;
    std::string tempFile_;
};
