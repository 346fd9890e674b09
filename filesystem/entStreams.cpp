/*
 * Gives entries in remote or archive storage a stream over a local copy, lets folders pass storage
 * calls up their parent chain, and clears the way before a file is overwritten. A TEntryStream
 * collects writes in Inner until Commit hands them to the derived class's CommitWrite. A
 * TDirectoryContainer keeps its own child list and size, while a storage call climbs from folder
 * to folder until a parent of another class does the work. BackupBeforeOverwrite finds the
 * backup's place, deletes an older backup there, then renames or copies, with the user's answers
 * deciding whether each step runs.
 */
#include "entStreams.h"

#include "entLocal.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <mutex>

// ---- TEntryStream -----------------------------------------------------------------

TEntryStream::TEntryStream(TEntry* entry, std::unique_ptr<TStream> inner, uint8_t mode)
    : Entry(entry), Inner(std::move(inner)), Mode(mode) {
    // Whoever filled the copy may have left the position at its end, while the first read or write
    // belongs at the start.
    if (Inner) Inner->SetPosition(0);
    // The stream keeps its entry alive for the store-back.
    if (Entry) Entry->AddRef();
}

// The derived part is already destroyed here, so CommitWrite can no longer be reached: a writer
// must call Commit before letting the stream go.
TEntryStream::~TEntryStream() {
    try {
        // An uncommitted write stream drops what was written: the storage keeps its content.
        Inner.reset();
        if (Entry) Entry->Release();
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    } catch (...) {
    }
}

int32_t TEntryStream::Read(void* buffer, int32_t count) {
    if (Mode != 0) throw EContainerError("Can not read from a write-only stream");
    return Inner->Read(buffer, count);
}

int32_t TEntryStream::Write(const void* buffer, int32_t count) {
    if (Mode != 1) throw EContainerError("Can not write to a read-only stream");
    return Inner->Write(buffer, count);
}

int64_t TEntryStream::Seek(int64_t offset, TSeekOrigin origin) {
    return Inner->Seek(offset, origin);
}

int64_t TEntryStream::GetSize() {
    return Inner->GetSize();
}

void TEntryStream::SetSize(int64_t size) {
    if (Mode != 1) throw EContainerError("Can not write to a read-only stream");
    Inner->SetSize(size);
}

void TEntryStream::Commit() {
    if (Mode != 1 || committed_) return;
    // Set before the store-back runs, so a second Commit after a failed one does nothing and does
    // not try again.
    committed_ = true;
    // The stored values are stale whether or not the store-back succeeds.
    if (Entry) Entry->SetCacheFlags(cfModifiedTime | cfSize | cfCRC, false);
    try {
        CommitWrite();
    } catch (...) {
        if (Entry) PostEntryChange(Entry, ecContent);
        throw;
    }
    if (Entry) PostEntryChange(Entry, ecContent);
}

// ---- TDirectoryContainer --------------------------------------------------------------

namespace {
TEntry* CreateFolderRoot(std::string& path, TContainer* existingRoot) {
    if (existingRoot) return existingRoot;
    // Raises: a folder class is never a root.
    TEntry* root = new TDirectoryContainer(path, ekRoot, nullptr);
    path.clear();
    return root;
}
} // namespace

const TEntryClass TDirectoryContainer::Class = {"TDirectoryContainer",
                                                &TDirectoryContainer::AcceptsPath,
                                                &CreateEntryOfClass<TDirectoryContainer>,
                                                &CreateFolderRoot,
                                                &TEntry::GetRootKey,
                                                &TContainer::GetRootPattern};

TDirectoryContainer::TDirectoryContainer(const std::string& name, TEntryKind kind, TContainer* parent)
    : TContainer(name, kind, parent) {
    if (kind & ekRoot) throw EContainerError(name + " not available as a root container");
}

// The name plays no part: any folder kind is accepted as long as there is a container to put it
// in.
bool TDirectoryContainer::AcceptsPath(const std::string&, TContainer* container, TEntryKind kind) {
    return container != nullptr && (kind & ekFolder);
}

// The single step upwards that the forwarding methods share. It turns a missing parent into an
// exception, so they need no null check of their own.
TContainer& TDirectoryContainer::Up() {
    if (!Parent) throw EContainerError("Cannot perform operation without target");
    return *Parent;
}

// Does not go through Up, so a folder without a parent answers with its own flags instead of
// raising.
TContainerCaps TDirectoryContainer::GetCapabilities() {
    return Parent ? Parent->GetCapabilities() : Capabilities.load();
}

// The container argument travels up unchanged, so however deep the chain is, the class that reads
// the storage still fills the folder that was asked for.
bool TDirectoryContainer::ProcessDirectory(const std::string& path, TContainer* container, bool reload) {
    return Up().ProcessDirectory(path, container, reload);
}

bool TDirectoryContainer::Refresh() {
    // Held over both steps, so that another Refresh of this folder cannot change the listing
    // between reading it and adding up its size.
    TCriticalSectionGuard guard(Lock);
    const bool deep = Up().ProcessDirectory(GetDisplayPath(), this, true);
    UpdateFolderSize(this, deep);
    return deep;
}

void TDirectoryContainer::EntryChanged(TEntry* entry) {
    if (Parent) Parent->EntryChanged(entry);
}

TEntry* TDirectoryContainer::CreateChild(const std::string& name, TContainer* container, TEntryKind kind) {
    // Loading comes before the storage changes, so the new child joins a complete list. For
    // another container the call is only forwarded, and adding the child is left to others.
    if (container == this) EnsureLoaded();
    TEntry* entry = Up().CreateChild(name, container, kind);
    if (entry && container == this) AddChild(entry);
    return entry;
}

TEntry* TDirectoryContainer::CopyEntryIn(TEntry* entry, TContainer* target) {
    if (target == this) EnsureLoaded();
    return Up().CopyEntryIn(entry, target);
}

void TDirectoryContainer::DeleteEntry(TEntry* entry) {
    // Taken before the storage deletes the entry, so the amount subtracted below is the size known
    // up to then.
    const int64_t size = entry->Size;
    Up().DeleteEntry(entry);
    // An entry that no longer has this folder as its parent is not in this list, so neither the
    // list nor the totals are touched.
    if (entry->Parent != this) return;
    RemoveChild(entry);
    if (size == SizeNotAvailable || size == 0) return;
    // Takes the size off this folder and the folders above it, stopping before the first one of a
    // file kind. Deleting 300 bytes from a folder of 1000 inside one of 5000 leaves 700 and 4700.
    // A failed exchange reloads known, so a change made by another thread is kept, and an unknown
    // total stays unknown.
    for (TContainer* p = this; p && !(p->Kind.load() & ekFile); p = p->Parent) {
        int64_t known = p->Size.load();
        while (known != SizeNotAvailable && !p->Size.compare_exchange_weak(known, known - size)) {
        }
    }
}

std::unique_ptr<TStream> TDirectoryContainer::OpenStream(TEntry* entry, uint8_t mode) {
    return Up().OpenStream(entry, mode);
}

void TDirectoryContainer::RenameEntry(TEntry* entry, const std::string& newName) {
    Up().RenameEntry(entry, newName);
}

std::string TDirectoryContainer::GetEntryFolderPath(TEntry* entry) {
    return Up().GetEntryFolderPath(entry);
}

std::string TDirectoryContainer::GetEntryDisplayPath(TEntry* entry) {
    return Up().GetEntryDisplayPath(entry);
}

std::string TDirectoryContainer::GetEntryFullPath(TEntry* entry) {
    return Up().GetEntryFullPath(entry);
}

TEntry* TDirectoryContainer::GetParentFolder(TEntry* entry) {
    return Up().GetParentFolder(entry);
}

uint32_t TDirectoryContainer::GetEntryAttributes(TEntry* entry) {
    return Up().GetEntryAttributes(entry);
}

void TDirectoryContainer::SetEntryAttributes(TEntry* entry, uint32_t attributes) {
    Up().SetEntryAttributes(entry, attributes);
}

FILETIME TDirectoryContainer::GetEntryModifiedTime(TEntry* entry) {
    return Up().GetEntryModifiedTime(entry);
}

void TDirectoryContainer::SetEntryModifiedTime(TEntry* entry, FILETIME t) {
    Up().SetEntryModifiedTime(entry, t);
}

int64_t TDirectoryContainer::GetEntrySize(TEntry* entry) {
    return Up().GetEntrySize(entry);
}

uint32_t TDirectoryContainer::GetEntryCRC(TEntry* entry) {
    return Up().GetEntryCRC(entry);
}

uint32_t TDirectoryContainer::GetEntryUnixMode(TEntry* entry) {
    return Up().GetEntryUnixMode(entry);
}

bool TDirectoryContainer::GetEntryLinkTarget(TEntry* entry, std::string& target) {
    return Up().GetEntryLinkTarget(entry, target);
}

std::string TDirectoryContainer::GetEntryVersion(TEntry* entry) {
    return Up().GetEntryVersion(entry);
}

void TDirectoryContainer::RefreshEntryInfo(TEntry* entry) {
    Up().RefreshEntryInfo(entry);
}

void TDirectoryContainer::MoveEntryWithin(TEntry* entry, TContainer* targetFolder) {
    Up().MoveEntryWithin(entry, targetFolder);
}

void TDirectoryContainer::CopyEntryContent(TEntry* entry, TStream& stream) {
    Up().CopyEntryContent(entry, stream);
}

// ---- Settings ------------------------------------------------------------------------

namespace {

// Guards both the settings source and the backup question. All three are function-local statics,
// so they exist from the first call on, even one made while other globals are still being set up.
std::mutex& SettingsLock() {
    static std::mutex lock;
    return lock;
}
TEntryLayerSettingsSource& SettingsSource() {
    static TEntryLayerSettingsSource source;
    return source;
}
TBackupErrorQuestion& BackupQuestion() {
    static TBackupErrorQuestion question;
    return question;
}

// One flag per thread: switching the trash off for a backup leaves deletions on other threads as
// they were.
thread_local bool recycleOff = false;

} // namespace

void SetEntryLayerSettingsSource(TEntryLayerSettingsSource source) {
    std::lock_guard<std::mutex> guard(SettingsLock());
    SettingsSource() = std::move(source);
}

TEntryLayerSettings GetEntryLayerSettings() {
    // Copied under the lock but called outside it, because a source that itself used these
    // functions would otherwise block on a lock its own thread holds.
    TEntryLayerSettingsSource source;
    {
        std::lock_guard<std::mutex> guard(SettingsLock());
        source = SettingsSource();
    }
    return source ? source() : TEntryLayerSettings{};
}

bool RecycleEnabled() {
    return !recycleOff && GetEntryLayerSettings().Recycle;
}

// Saves the earlier value instead of assuming false, so objects may nest: an inner one restores
// true and the trash stays off until the outer one goes. Each must end on the thread that made it.
TRecycleOff::TRecycleOff() : previous_(recycleOff) {
    recycleOff = true;
}

TRecycleOff::~TRecycleOff() {
    recycleOff = previous_;
}

void SetBackupErrorQuestion(TBackupErrorQuestion question) {
    std::lock_guard<std::mutex> guard(SettingsLock());
    BackupQuestion() = std::move(question);
}

// ---- BackupBeforeOverwrite ----------------------------------------------------------------

namespace {

const char* const NoBackupNameMessage = "Unable to construct backup filename";

// Counting stays off for the whole backup, so a backup copy does not move
// the operation's progress.
class TCountingOff {
public:
    // The exchange reads the old value and switches off in one step; the destructor puts that
    // value back, so counting that was already off stays off.
    TCountingOff() : previous_(ByteCountingOn.exchange(false)) {}
    ~TCountingOff() { ByteCountingOn = previous_; }

private:
    bool previous_;
};

// Releases what it holds on every way out.
class THeld {
public:
    ~THeld() { Set(nullptr); }
    // The new reference is taken before the old one is dropped, so setting the same entry again
    // cannot free it in between. Null just lets go.
    void Set(TEntry* entry) {
        if (entry) entry->AddRef();
        if (entry_) entry_->Release();
        entry_ = entry;
    }
    TEntry* get() const { return entry_; }

private:
    TEntry* entry_ = nullptr;
};

int AskBackupQuestion(bool ask, const std::string& text) {
    int answer;
    if (ask) {
        answer = SyncMessageDlg(text, mtWarning, mbYes | mbNo | mbCancel | mbRetry);
    } else {
        TBackupErrorQuestion question;
        {
            std::lock_guard<std::mutex> guard(SettingsLock());
            question = BackupQuestion();
        }
        answer = question ? question(text) : SyncMessageDlg(text, mtWarning, mbYes | mbNo | mbRetry);
        // A save has no wider operation to stop, so closing the box leaves the file alone. Hence
        // mrCancel reaches the caller only when ask is true.
        if (answer == mrCancel) answer = mrNo;
    }
    // No answer (the box could not be shown) never counts as going on.
    if (answer != mrYes && answer != mrNo && answer != mrCancel && answer != mrRetry) answer = mrNo;
    return answer;
}

bool IsUsableBackupName(const std::string& name) {
    // A slash would lead into another folder, and a zero byte would cut the name short in system
    // calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The child of exactly that name: another spelling is another file.
TEntry* ExactChild(TContainer* folder, const std::string& name) {
    folder->EnsureLoaded();
    int32_t index;
    // The pointer belongs to the folder's list; callers put it into a THeld before doing anything
    // that could change that list.
    return folder->FindExactName(name, index) ? folder->GetChild(index) : nullptr;
}

} // namespace

// The variable answer links the stages: each runs only while it is mrYes, and its last value is
// the result. A mrYes given to a failure question means going on without that step, so mrYes does
// not prove that a backup exists.
int BackupBeforeOverwrite(TEntry* entry, bool ask, bool byCopy) {
    TCountingOff countingOff;
    THeld held;
    held.Set(entry);
    const TEntryLayerSettings settings = GetEntryLayerSettings();
    // Letter case is ignored, so "<Folder>" selects folder mode too.
    const bool folderMode = CompareTextIgnoreCase(settings.BackupMask, BackupFolderMask) == 0;
    const std::string failedQuestion =
        ask ? "Cannot create backup file.  Copy anyway?" : "Cannot create backup file.  Save anyway?";

    int answer = mrYes;
    std::string backupName;
    THeld folder;
    THeld oldBackup;

    if (!folderMode) {
        // A mask that cannot be applied comes back as message text, which must be caught here or
        // it would become a file name.
        backupName = BuildBackupFileName(entry->Name, settings.BackupMask);
        // A mask that gives the entry's own name would make it its own old backup.
        if (backupName == "Bad mask: " + settings.BackupMask || !IsUsableBackupName(backupName) ||
            backupName == entry->Name)
            throw EContainerError(NoBackupNameMessage);
        if (entry->Parent) {
            TEntryRef parentHold(entry->Parent);
            oldBackup.Set(ExactChild(entry->Parent, backupName));
        }
    } else {
        // Each Retry opens the path afresh. An exception and a result that is no folder lead to
        // the same question.
        do {
            TEntry* found = nullptr;
            bool opened = false;
            try {
                opened = FactoryOpenPathEx(settings.BackupPath, ekFolder, efoCreateMissing, found) &&
                         IsFolderContainer(found);
            } catch (const std::exception& e) {
                LogException(e, llInfo);
            }
            if (opened) {
                folder.Set(found);
                answer = mrYes;
                break;
            }
            answer = AskBackupQuestion(ask, "Unable to find backup path.  Continue anyway?");
        } while (answer == mrRetry);
        // If the user went on without a backup path, folder is empty: no old backup is looked for,
        // the last loop has nothing to do, and mrYes is returned.
        if (folder.get() && answer == mrYes) {
            auto* backupFolder = folder.get()->AsContainer();
            // Backing up into the entry's own folder would replace the entry itself.
            if (backupFolder == entry->Parent) throw EContainerError(NoBackupNameMessage);
            oldBackup.Set(ExactChild(backupFolder, entry->Name));
        }
    }
    if (oldBackup.get() == entry) throw EContainerError(NoBackupNameMessage);

    if (answer == mrYes && oldBackup.get()) {
        do {
            TEntry* old = oldBackup.get();
            try {
                const uint32_t attributes = old->GetAttributes();
                const uint32_t protective = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;
                if (attributes & protective) old->SetAttributes(attributes & ~protective);
            } catch (...) {
                // Deleting may still succeed.
            }
            try {
                // Lives only for this attempt, so the old backup does not end up in the trash
                // while later deletions follow the preference again.
                TRecycleOff noRecycle;
                old->Delete();
                answer = mrYes;
                break;
            } catch (const std::exception& e) {
                LogException(e, llInfo);
                answer = AskBackupQuestion(ask, failedQuestion);
            }
        } while (answer == mrRetry);
    }

    // The first pass needs mrYes from the stages before, later ones need mrRetry. Failure, Retry,
    // success gives two passes and mrYes; failure then No gives one pass and mrNo.
    for (bool first = true; first ? answer == mrYes : answer == mrRetry; first = false) {
        try {
            if (!folderMode && byCopy) {
                if (!IsLocalDiskEntry(entry) || !entry->Parent)
                    throw EContainerError("Only a local file is backed up by a copy");
                LongCopyFileWithProgress(entry->GetDisplayPath(),
                                         AddTrailingSlash(entry->Parent->GetFullPath()) + backupName, {});
                // The copy was made directly on disk, so the folder's listing learns of it only by
                // being read again.
                entry->Parent->Refresh();
            } else if (!folderMode) {
                // The entry itself takes the backup name, leaving its former name free for the
                // file about to be written.
                entry->Rename(backupName);
            } else if (TEntry* f = folder.get()) {
                auto* backupFolder = f->AsContainer();
                // The copy comes back with a reference that nobody here needs.
                if (TEntry* copy = backupFolder->CopyEntryIn(entry, backupFolder)) copy->Release();
            }
            answer = mrYes;
            break;
        } catch (const std::exception& e) {
            LogException(e, llInfo);
            answer = AskBackupQuestion(ask, failedQuestion);
        }
    }

    if (answer == mrCancel) OperationCancelled = true;
    return answer;
}
