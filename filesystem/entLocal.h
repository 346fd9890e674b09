// The local disk: one root container ("/") whose folders are
// TDirectoryContainers and whose files are TEntrys. Every path is built here
// from the names of the chain of entries, and every storage operation
// (listing, streams, rename, delete, copy, move, touch, attributes) runs here
// with the confirmations, progress and backups the preferences ask for.
//
// Linux: "/" is the only separator and the only root. A symbolic link
// carries FILE_ATTRIBUTE_REPARSE_POINT; deleting, moving and counting treat
// it as the link itself and never recurse through it.
#pragma once

#include "entConfirmReplace.h"
#include "entEntries.h"
#include "entMove.h"
#include "entStreams.h"
#include "zvAtomicFile.h"
#include "zvLog.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// An answer No to a per-item question: the item counts as skipped, not
// failed. A skip whose answer nobody gave (LastAnswerUnattended on the thread
// that raises it) is reported with its reason; one a person chose is not.
class EZVSkipError : public EZVException {
public:
    explicit EZVSkipError(const std::string& text)
        : EZVException(text), unattended_(LastAnswerUnattended()) {}
    bool Unattended() const noexcept { return unattended_; }

private:
    bool unattended_;
};
// A skipped entry inside a larger item (a folder's content): logged, and
// passed on to the running operation when nobody was asked.
void ReportSkippedEntry(const EZVSkipError& e);

// ---- What the file operations share --------------------------------------------

// The answers "to all" the running operation remembers for its remaining items.
enum TOperationAnswer : uint32_t {
    oaNone = 0,
    oaDeleteSystemYesToAll = 1u << 0,
    oaDeleteReadOnlyYesToAll = 1u << 1,
    oaOverwriteSystemYesToAll = 1u << 2,
    oaOverwriteReadOnlyYesToAll = 1u << 3,
    oaCheckOutYesToAll = 1u << 4,
    oaCopyOverNewerYesToAll = 1u << 5,
    oaCopyOverNewerNoToAll = 1u << 6,
    oaTouchReadOnlyYesToAll = 1u << 7,
    oaReplaceOnMoveYesToAll = 1u << 8,
    oaReplaceOnMoveNoToAll = 1u << 9,
    // Copy to folder: creating missing target folders, replacing files, replacing folders.
    oaCreateFolderYesToAll = 1u << 10,
    oaCopyToFileYesToAll = 1u << 11,
    oaCopyToFolderYesToAll = 1u << 12,
};
// Cleared by the operation framework when an operation starts.
extern std::atomic<uint32_t> OperationAnswers;
bool HasOperationAnswer(TOperationAnswer answer);
void SetOperationAnswer(TOperationAnswer answer);

// Switches the comparison criteria publish.
extern std::atomic<bool> UnbufferedReads; // read content past the system cache
extern std::atomic<bool> DetectFileLocks; // refuse to copy a file another process has locked

// The preferences the local disk and the move read. Start-up installs a
// source that copies them; without one, the defaults below hold.
struct TDiskSettings {
    bool ConfirmReadonly = true;
    bool ConfirmOverwriteSysFile = true;
    bool ConfirmCopyOverNewer = true;
    bool ConfirmMoveOverExisting = true;
    bool BackupOnCopy = false;
    bool OldCopyMethod = false; // copy through streams instead of the system copy
    bool CopyACLs = false;
    std::string ClearCaseHistorySuffix;
};
using TDiskSettingsSource = std::function<TDiskSettings()>;
void SetDiskSettingsSource(TDiskSettingsSource source);
TDiskSettings GetDiskSettings();

// What the local disk asks the source-control layer, which installs it.
// Without one every folder is not under source control.
class ISccBridge {
public:
    virtual ~ISccBridge() = default;
    // True when the folder (or file) lies in a controlled project; a true
    // answer is followed by ReleaseConnection of the same path.
    virtual bool AcquireConnection(const std::string& path) = 0;
    virtual void ReleaseConnection(const std::string& path) = 0;
    // One status word per path; false when the query failed.
    virtual bool QueryStatus(const std::vector<std::string>& paths, std::vector<int16_t>& status) = 0;
    virtual bool QueryFileStatus(const std::string& path, int16_t& status) = 0;
    virtual bool CheckOutFile(const std::string& path) = 0;
    // The capability bits of the connection that serves the path; 0 none.
    virtual uint8_t CapabilitiesFor(const std::string& path) = 0;
};
void SetSccBridge(ISccBridge* bridge);
ISccBridge* GetSccBridge();

// Source-control status bits of an entry.
inline constexpr int16_t SccControlledBit = 0x0001;
inline constexpr int16_t SccCheckedOutBit = 0x0002;
inline constexpr int16_t SccCheckedOutByUserBit = 0x0020;
inline constexpr int16_t SccDeletedBit = 0x0080;

// Before a file is copied over an existing newer one: the remembered answer,
// the confirm setting, or the confirm-replace dialog. False when the user
// cancelled (OperationCancelled is then set); EZVSkipError for No.
bool ConfirmCopyOverNewer(TEntry* source, TEntry* existing, const std::string& name, bool confirm);

// A name that may become one path component: not empty, ".", "..", and
// without "/" or NUL. Names from other storages and typed input go through it.
bool IsValidEntryName(const std::string& name);
// The name as messages show it (EscapeShownText): a NUL would end the
// message early, a line break or escape sequence would change its layout.
std::string ShownName(const std::string& name);
// Why a write of an entry whose path goes through a link to a folder was
// refused: what is shown there belongs to the link's target.
std::string BelowLinkText(const std::string& path);

// The same for a local-disk target: asked only when the existing file is
// newer, under the disk's confirm setting.
bool ConfirmCopyOverNewer(TEntry* source, TEntry* existing, const std::string& name);
// The question before a system or read-only file is overwritten: EZVSkipError
// for No; Cancel sets OperationCancelled.
void ConfirmOverwriteProtected(uint32_t attributes, const std::string& name);
// Copies one child of a folder being copied; a failure is logged and
// reported to the running operation, and the copy goes on.
void CopyChildReporting(TEntry* child, TContainer* folder);
// "Copying (3 of 10): name", as the operations' progress shows the current item.
std::string CountedItemText(const char* verb, const std::string& name);

// ---- The local disk ------------------------------------------------------------------

class TLocalDiskContainer : public TContainer, public IReplacingMove {
public:
    // path: an existing folder (a trailing "/" is added). EContainerError
    // "%s does not exist" otherwise.
    TLocalDiskContainer(const std::string& path, TEntryKind kind, TContainer* parent);

    // What the factory registers in its root list.
    static const TEntryClass Class;
    static std::string GetRootPattern();
    static bool AcceptsPath(const std::string& path, TContainer* container, TEntryKind kind);
    static std::string GetRootKey(const std::string& path);
    // Makes entries for the longest existing prefix of path below the root
    // ("/", or existingRoot's tree); path keeps what is left for the walk.
    static TEntry* CreateRoot(std::string& path, TContainer* existingRoot);

    std::string GetFullPath() override;
    TContainerCaps GetCapabilities() override;
    std::string GetEntryFolderPath(TEntry* entry) override;
    std::string GetEntryFullPath(TEntry* entry) override;
    bool ProcessDirectory(const std::string& path, TContainer* container, bool reload) override;
    TEntry* CreateChild(const std::string& name, TContainer* container, TEntryKind kind) override;
    std::unique_ptr<TStream> OpenStream(TEntry* entry, uint8_t mode) override;
    void RenameEntry(TEntry* entry, const std::string& newName) override;
    void DeleteEntry(TEntry* entry) override;
    TEntry* CopyEntryIn(TEntry* entry, TContainer* target) override;
    void MoveEntryWithin(TEntry* entry, TContainer* targetFolder) override;
    void MoveEntryWithinReplacing(TEntry* entry, TContainer* targetFolder) override;
    uint32_t GetEntryAttributes(TEntry* entry) override;
    void SetEntryAttributes(TEntry* entry, uint32_t attributes) override;
    FILETIME GetEntryModifiedTime(TEntry* entry) override;
    void SetEntryModifiedTime(TEntry* entry, FILETIME t) override;
    int64_t GetEntrySize(TEntry* entry) override;
    uint32_t GetEntryCRC(TEntry* entry) override;
    // No version resources on Linux: always empty.
    std::string GetEntryVersion(TEntry* entry) override;
    void RefreshEntryInfo(TEntry* entry) override;
    void CopyEntryContent(TEntry* entry, TStream& stream) override;
    // The mode of the file (through a link); a symbolic link's own text.
    uint32_t GetEntryUnixMode(TEntry* entry) override;
    bool GetEntryLinkTarget(TEntry* entry, std::string& target) override;

protected:
    ~TLocalDiskContainer() override = default;

private:
    // The path of an entry of this tree; the root's own for itself.
    std::string PathOf(TEntry* entry);
    void CopyFileTo(TEntry* source, const std::string& target);
    void ApplyFoundData(TEntry* entry, const TZVFindData& data, bool dropStaleContent);
    // The container (at path) is a link to itself or to a folder above it.
    bool LinksIntoItsChain(TContainer* container, const std::string& path);
};

// A write stream of a local file: the content goes to a temporary file in
// the file's folder, and Commit puts it in place of the old file in one
// step. Destroying it without a commit leaves the old file as it was.
class TLocalDiskStream : public TEntryStream {
public:
    // path: the file to replace; it must exist and be writable
    // (EFOpenError otherwise).
    TLocalDiskStream(TEntry* entry, const std::string& path);
    ~TLocalDiskStream() override;

protected:
    void CommitWrite() override;

private:
    std::string target_;
    std::string temp_;
    TTempFileSignalGuard tempGuard_;
};

// A local-disk container itself, or an entry whose nearest container above
// (passing over folders) is one.
bool IsLocalDiskEntry(TEntry* entry);
// Free and total bytes of the volume that holds the container's folder; both
// -1 when it cannot be read.
void GetFreeDiskSpaceOf(TContainer* container, int64_t& freeBytes, int64_t& totalBytes);
// The ClearCase history suffix is set and the name ends with it (any case).
bool IsHistoryModeName(const std::string& name);
