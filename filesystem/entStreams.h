// What every storage kind shares: the stream handed out for content that is
// not a plain local file, the folder class below every root, and keeping a
// backup of a file before it is overwritten.
#pragma once

#include "entEntries.h"

#include <functional>
#include <memory>
#include <string>

// ---- TEntryStream -------------------------------------------------------------

// Reads and writes go to Inner (a local temporary copy or a memory stream).
// A write stream stores Inner back into the storage only on Commit; its
// destruction without a commit drops what was written and never raises.
class TEntryStream : public TStream, public ICommittableStream {
public:
    // Inner is positioned at 0.
    TEntryStream(TEntry* entry, std::unique_ptr<TStream> inner, uint8_t mode);
    ~TEntryStream() override;

    // EContainerError "Can not read from a write-only stream" unless Mode is 0.
    int32_t Read(void* buffer, int32_t count) override;
    // EContainerError "Can not write to a read-only stream" unless Mode is 1.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t size) override;

    // Write mode: marks the entry's time, size and CRC stale, stores Inner
    // back (CommitWrite) and posts ecContent, also when the store-back
    // raises, which then passes to the caller. Once only; nothing in read mode.
    void Commit() override;
    bool Committed() const { return committed_; }

    TEntry* Entry;
    std::unique_ptr<TStream> Inner;
    uint8_t Mode;

protected:
    // Stores Inner back into the storage.
    virtual void CommitWrite() = 0;

private:
    bool committed_ = false;
};

// ---- TDirectoryContainer -----------------------------------------------------------

// Every folder below a root: keeps its own children and passes all storage
// work to its parent, so that the root builds the paths.
class TDirectoryContainer : public TContainer {
public:
    // EContainerError "%s not available as a root container" for ekRoot.
    TDirectoryContainer(const std::string& name, TEntryKind kind, TContainer* parent);

    static const TEntryClass Class;
    static bool AcceptsPath(const std::string& name, TContainer* container, TEntryKind kind);

    TContainerCaps GetCapabilities() override;
    bool ProcessDirectory(const std::string& path, TContainer* container, bool reload) override;
    bool Refresh() override;
    void EntryChanged(TEntry* entry) override;
    TEntry* CreateChild(const std::string& name, TContainer* container, TEntryKind kind) override;
    TEntry* CopyEntryIn(TEntry* entry, TContainer* target) override;
    void DeleteEntry(TEntry* entry) override;

    std::unique_ptr<TStream> OpenStream(TEntry* entry, uint8_t mode) override;
    void RenameEntry(TEntry* entry, const std::string& newName) override;
    std::string GetEntryFolderPath(TEntry* entry) override;
    std::string GetEntryDisplayPath(TEntry* entry) override;
    std::string GetEntryFullPath(TEntry* entry) override;
    TEntry* GetParentFolder(TEntry* entry) override;
    uint32_t GetEntryAttributes(TEntry* entry) override;
    void SetEntryAttributes(TEntry* entry, uint32_t attributes) override;
    FILETIME GetEntryModifiedTime(TEntry* entry) override;
    void SetEntryModifiedTime(TEntry* entry, FILETIME t) override;
    int64_t GetEntrySize(TEntry* entry) override;
    uint32_t GetEntryCRC(TEntry* entry) override;
    uint32_t GetEntryUnixMode(TEntry* entry) override;
    bool GetEntryLinkTarget(TEntry* entry, std::string& target) override;
    std::string GetEntryVersion(TEntry* entry) override;
    void RefreshEntryInfo(TEntry* entry) override;
    void MoveEntryWithin(TEntry* entry, TContainer* targetFolder) override;
    void CopyEntryContent(TEntry* entry, TStream& stream) override;

protected:
    ~TDirectoryContainer() override = default;

private:
    TContainer& Up();
};

// ---- Backups before overwriting --------------------------------------------------------

// The mask that selects folder mode: backups are copied into BackupPath.
inline constexpr const char* BackupFolderMask = "<folder>";

// The preferences the layer reads. Start-up installs a source that copies
// them from the preferences; without one, the defaults below hold.
struct TEntryLayerSettings {
    std::string BackupMask = DefaultBackupMask;
    std::string BackupPath;
    bool Recycle = false;
};
using TEntryLayerSettingsSource = std::function<TEntryLayerSettings()>;
void SetEntryLayerSettingsSource(TEntryLayerSettingsSource source);
TEntryLayerSettings GetEntryLayerSettings();

// Whether deletions of this thread go to the trash: the Recycle preference,
// except while a TRecycleOff of this thread lives. Storages read it for capRecycle.
bool RecycleEnabled();
class TRecycleOff {
public:
    TRecycleOff();
    ~TRecycleOff();
    TRecycleOff(const TRecycleOff&) = delete;
    TRecycleOff& operator=(const TRecycleOff&) = delete;

private:
    bool previous_;
};

// Asks the backup question of a save from the file viewer (Save Anyway =
// mrYes, Discard Changes = mrNo, mrRetry); the window layer installs it.
// Without one the message box routine asks with Yes, No and Retry.
using TBackupErrorQuestion = std::function<int(const std::string& text)>;
void SetBackupErrorQuestion(TBackupErrorQuestion question);

// Keeps a copy of a file about to be overwritten. Returns mrYes (go on and
// overwrite), mrNo (leave this item) or mrCancel (stop the operation; sets
// OperationCancelled). ask: file operations (message box with Yes, No,
// Cancel, Retry); else the file viewer's question. Raises EContainerError
// "Unable to construct backup filename" when the mask gives no usable name
// or the entry's own name. byCopy: the backup beside the entry is a copy of
// a local file and the entry stays where it is, so a write that fails
// afterwards still finds the file under its own name.
int BackupBeforeOverwrite(TEntry* entry, bool ask, bool byCopy = false);
