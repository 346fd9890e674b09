// The placeholder that stands on a side without a target, link entries
// ("name -> target", as FTP servers list them) that list and read through
// their target, and the table from containers to remote folder paths.
#pragma once

#include "entEntries.h"
#include "entStreams.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Answers every question with an empty or unavailable value and refuses
// every change with "Cannot perform operation without target".
class TNilContainer : public TContainer {
public:
    TNilContainer(const std::string& name, TEntryKind kind, TContainer* parent);

    static const TEntryClass Class;
    // Never made by CreateEntry.
    static bool AcceptsPath(const std::string& name, TContainer* container, TEntryKind kind);

    void Rename(const std::string& newName) override;
    std::string GetFolderPath() override;
    std::string GetDisplayPath() override;
    std::string GetFullPath() override;
    uint32_t GetAttributes() override;
    void SetAttributes(uint32_t attributes) override;
    TEntryKind GetKind() override;
    FILETIME GetModifiedTime() override;
    void SetModifiedTime(FILETIME t) override;
    int64_t GetSize() override;
    uint32_t GetCRC() override;
    std::unique_ptr<TStream> OpenRead() override;
    std::unique_ptr<TStream> OpenWrite() override;

    std::unique_ptr<TStream> OpenStream(TEntry* entry, uint8_t mode) override;
    void RenameEntry(TEntry* entry, const std::string& newName) override;
    std::string GetEntryFolderPath(TEntry* entry) override;
    std::string GetEntryFullPath(TEntry* entry) override;
    uint32_t GetEntryAttributes(TEntry* entry) override;
    void SetEntryAttributes(TEntry* entry, uint32_t attributes) override;
    FILETIME GetEntryModifiedTime(TEntry* entry) override;
    void SetEntryModifiedTime(TEntry* entry, FILETIME t) override;
    int64_t GetEntrySize(TEntry* entry) override;
    bool ProcessDirectory(const std::string& path, TContainer* container, bool reload) override;
    void DeleteEntry(TEntry* entry) override;
    TEntry* CopyEntryIn(TEntry* entry, TContainer* target) override;
    void MoveEntryWithin(TEntry* entry, TContainer* targetFolder) override;
    void CopyEntryContent(TEntry* entry, TStream& stream) override;
    TEntry* CreateChild(const std::string& name, TContainer* container, TEntryKind kind) override;

protected:
    ~TNilContainer() override = default;
};

// The program's placeholder, made on first use and kept for the run; the
// factory's NilContainer hands out this one.
TContainer* GetNilContainer();

// A link "name -> target". The target is looked up through the factory
// each time it is needed (a kept reference on an entry of the link's own
// tree would keep that tree alive for ever). A link whose target is itself,
// one of its ancestors or lies below itself is never entered: it lists no
// children, so walking a tree always ends.
class TShortcutContainer : public TDirectoryContainer {
public:
    // text: "name -> target"; the part before the first " -> " is the name.
    TShortcutContainer(const std::string& text, TEntryKind kind, TContainer* parent);

    static const TEntryClass Class;
    static bool AcceptsPath(const std::string& name, TContainer* container, TEntryKind kind);

    // Relative targets start at the parent's path, targets starting with
    // "/" at the top root's.
    void SetTarget(const std::string& target);
    // The target with one reference for the caller; the placeholder when the
    // link has no target or it cannot be opened (the target path is then
    // forgotten).
    TEntry* ResolveTarget();
    // The target is this link, one of its ancestors, below it, or the target
    // of a link above it.
    bool IsRecursive();

    // The target's kind plus ekLink once it was looked up; until then the
    // kind the listing gave (looking it up here could wait on the factory
    // while a listing holds a folder's lock).
    TEntryKind GetKind() override;
    FILETIME GetModifiedTime() override;
    uint32_t GetCRC() override;
    std::unique_ptr<TStream> OpenRead() override;
    std::unique_ptr<TStream> OpenWrite() override;
    int64_t GetSize() override;
    bool ProcessDirectory(const std::string& path, TContainer* container, bool reload) override;
    bool Refresh() override;

    std::string GetTargetPath();

protected:
    ~TShortcutContainer() override = default;

private:
    std::mutex targetLock_;
    std::string TargetPath;              // guarded by targetLock_
    std::atomic<uint8_t> targetKind_{0}; // 0 until looked up
};

// A path with "." and ".." taken out and one separator between names; the
// part up to the first separator after "://" stays as it is.
std::string NormalizeLinkPath(const std::string& path);

// From containers to path texts (an FTP site's remote folder paths).
class TPathMapping {
public:
    void Clear();
    // The path of exactly this container.
    bool Lookup(TEntry* entry, std::string& path);
    // The entry's path, else that of its nearest ancestor that has one,
    // which then replaces entry.
    bool LookupUp(TEntry*& entry, std::string& path);
    // The item whose path is path or its longest prefix ending at a
    // separator (exact comparison); nullptr and "" when none.
    void FindByPath(const std::string& path, TContainer*& container, std::string& prefix);
    void Set(TContainer* container, const std::string& path);
    void Remove(TEntry* entry);

private:
    bool Find(const TEntry* entry, size_t& index) const;

    // Sorted by the container's address, for the binary search only.
    std::vector<std::pair<TContainer*, std::string>> Items;
};
