// A snapshot file opened as a read-only folder: names, kinds, times,
// attributes, sizes, CRCs and version texts of a recorded tree, without any
// file content. The whole tree is read at once by the snapshot container;
// the folders below it are TDirectoryContainers that forward to it.
//
// Snapshot files come from other people: every length, count and depth read
// is bounded, the body is inflated as it is read (never whole in memory),
// and a damaged or cut file is refused whole, with the reason.
#pragma once

#include "entEntries.h"

#include <cstdint>
#include <memory>
#include <string>

// ---- File format shared by the writer and the reader ----------------------------

inline constexpr char SnapshotMagic[4] = {'Z', 'V', 'S', 'S'};
inline constexpr int32_t SnapshotHeaderSize = 18;
inline constexpr uint8_t SnapshotVersionMajor = 1;
inline constexpr uint8_t SnapshotVersionMinor = 0;
// Readers accept a file whose "version needed" (major * 256 + minor) is at least this.
inline constexpr int32_t SnapshotLowestVersionNeeded = 256;

enum TSnapshotFlags : uint16_t { ssfNone = 0, ssfDeflated = 1, ssfRootPath = 2 };

enum TSnapshotRecord : uint8_t {
    srFolder = 1,
    srFile = 2,
    srFileWithExtra = 3,
    srSkipped = 4,
    srEndFolder = 255
};
// Kinds of the extra block of a srFileWithExtra record.
enum TSnapshotExtraKind : uint8_t { sekVersion = 1 };

// Sizes from this value on take the long form: -1, then 64 bits.
inline constexpr int64_t SnapshotLongSizeFrom = 2147483647;
// The longest name a record can hold: one length byte.
inline constexpr size_t SnapshotMaxNameLength = 255;
// The root path's 16-bit length holds up to this; longer ones are marked by
// 0xFFFF and a 32-bit length.
inline constexpr size_t SnapshotMaxShortRootPath = 32767;
inline constexpr uint16_t SnapshotLongRootPathMark = 0xFFFF;

// ---- Bounds of the reader --------------------------------------------------------

// Inflated body: far above the records of any real tree, and it stops a
// small deflated file from expanding without end.
inline constexpr uint64_t MaxSnapshotBodyBytes = uint64_t(1) << 30;
// Entries of one snapshot: the largest folder sides in use hold well under
// a million; this keeps a hostile file's memory use bounded.
inline constexpr int64_t MaxSnapshotEntries = 4000000;
// Open folders at once: deeper than any path the system can name.
inline constexpr int32_t MaxSnapshotDepth = 1024;
// The stored root path; longer paths cannot be opened anyway.
inline constexpr uint32_t MaxSnapshotRootPathBytes = 65536;

// The masks of the files opened as snapshots (matched without case).
inline constexpr const char* SnapshotFileMasks = "*.zvs;*.zvss";

// ---- TSnapshotContainer -----------------------------------------------------------

class TSnapshotContainer : public TContainer {
public:
    // kind gets the folder bit besides the file bit it comes with.
    TSnapshotContainer(const std::string& name, TEntryKind kind, TContainer* parent);

    // What the factory registers in its file list.
    static const TEntryClass Class;
    // A file whose extension, without case, is ".zvss" or ".zvs".
    static bool AcceptsPath(const std::string& name, TContainer* container, TEntryKind kind);

    void EnsureLoaded() override;
    bool ProcessDirectory(const std::string& path, TContainer* container, bool reload) override;
    std::string GetEntryFolderPath(TEntry* entry) override;
    std::string GetEntryFullPath(TEntry* entry) override;
    uint32_t GetEntryAttributes(TEntry* entry) override;
    FILETIME GetEntryModifiedTime(TEntry* entry) override;
    int64_t GetEntrySize(TEntry* entry) override;
    uint32_t GetEntryCRC(TEntry* entry) override;
    std::unique_ptr<TStream> OpenStream(TEntry* entry, uint8_t mode) override;
    void RenameEntry(TEntry* entry, const std::string& newName) override;
    void SetEntryAttributes(TEntry* entry, uint32_t attributes) override;
    void SetEntryModifiedTime(TEntry* entry, FILETIME t) override;
    void DeleteEntry(TEntry* entry) override;
    TEntry* CopyEntryIn(TEntry* entry, TContainer* target) override;
    void MoveEntryWithin(TEntry* entry, TContainer* targetFolder) override;
    void CopyEntryContent(TEntry* entry, TStream& stream) override;
    TEntry* CreateChild(const std::string& name, TContainer* container, TEntryKind kind) override;

    // Reads the tree from the file. EContainerError, with the reason, when the
    // file cannot be read, is not a snapshot, is damaged or cut short, passes
    // a bound of the reader or the reading is aborted; the container is then
    // empty and the next listing reads the file again.
    void ProcessArchive();

    // Reads the header (and RootPath); false for anything that is not a
    // readable snapshot header. Never raises.
    bool ReadHeader();

    // The body as a stream positioned at its start (inflated as it is read).
    // Sets RootPath. EContainerError "Unable to read snapshot ..." when the
    // file cannot be opened or its header is not a snapshot's.
    std::unique_ptr<TStream> OpenBody();

    std::atomic<bool> Reading{false};
    std::string RootPath; // written only while Lock is held

protected:
    ~TSnapshotContainer() override = default;
};

// Parses the 18 header bytes and the root path from the start of stream.
// Raises EZVException "Unable to decode snapshot header" when it is not one.
// flags gets the header's flags.
void ReadSnapshotHeader(TStream& stream, uint16_t& flags, std::string& rootPath);

// A stream over the snapshot body that follows the header in file: plain,
// or inflated as it is read (raw deflate, no framing). It ends where a
// damaged deflate stream stops (SnapshotBodyDamaged then tells) and raises
// EContainerError once more than limit bytes would come out.
std::unique_ptr<TStream> MakeSnapshotBodyStream(std::unique_ptr<TStream> file, bool deflated,
                                                uint64_t limit = MaxSnapshotBodyBytes);
// Whether a body stream made above met damaged data.
bool SnapshotBodyDamaged(TStream& body);
