// The archive formats behind the archive container: which kind a file is,
// the list of its members, a member's content, and (zip only) changes saved
// as a whole new archive. tar, gzip and cabinet are read through libarchive;
// zip (also with a stub in front) is read and written through libzip, which
// has what a zip needs here: CRCs, members by index, passwords, and saving
// with every unchanged member copied raw.
//
// Archives come from other people: a member's content never runs past the
// size its header declares, and a member is checked against its CRC.
#pragma once

#include "zvFileAPI.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The designed numbering of archive kinds.
enum TArchiveType : uint8_t {
    atUnknown = 0,
    atZip = 1,
    atSpannedZip = 2, // not read: libarchive cannot, and neither can libzip
    atSelfExtractingZip = 3,
    atTar = 4,
    atGzip = 5,
    atGzippedTar = 6,
    atCabinet = 7
};
inline bool IsZipType(TArchiveType type) {
    return type == atZip || type == atSelfExtractingZip;
}

// "%0:s does not appear to be a valid %1:s archive".
class EInvalidArchiveError : public EContainerError {
public:
    using EContainerError::EContainerError;
};
// A member whose content does not match its header: more or fewer bytes
// than declared, or another CRC.
class EArchiveCRCError : public EContainerError {
public:
    using EContainerError::EContainerError;
};
// An archive cut short or damaged past its first member: its list of
// members cannot be trusted to be whole.
class EArchiveDamagedError : public EInvalidArchiveError {
public:
    using EInvalidArchiveError::EInvalidArchiveError;
};
// An encrypted member opened without its password, or with a wrong one.
class EArchivePasswordError : public EContainerError {
public:
    EArchivePasswordError(const std::string& text, bool wrong) : EContainerError(text), Wrong(wrong) {}
    bool Wrong; // a password was given and refused
};

// Members larger than this by their declared size are refused when listed:
// no real member comes near, and it keeps arithmetic on sizes safe.
inline constexpr int64_t MaxArchiveMemberSize = int64_t(1) << 50;
// Members of one archive: far above the largest real ones, and a bound on a
// hostile file's memory use.
inline constexpr size_t MaxArchiveMembers = 4000000;
// Longest stored member name taken.
inline constexpr size_t MaxArchiveNameBytes = 65535;

// What a member is. Only files, folders and links become entries; the
// others are reported and left out.
enum TArchiveMemberType : uint8_t {
    amFile,
    amFolder,
    amSymLink,  // LinkTarget holds its target text
    amHardLink, // shares the content of member LinkIndex
    amCharDevice,
    amBlockDevice,
    amFifo,
    amSocket
};

// A link's target text longer than this is not a real one.
inline constexpr int64_t MaxLinkTargetBytes = 4096;

struct TArchiveItem {
    std::string Name; // stored name as UTF-8; empty for a deleted member
    int64_t Size = 0; // declared uncompressed size; -1 unknown
    uint32_t CRC = 0;
    bool HasCRC = false;
    uint32_t ExternalAttributes = 0;
    // Unix time of the member (zip and cabinet store local DOS time, which
    // is turned into Unix time through the local zone); 0 none.
    int64_t UnixTime = 0;
    uint32_t UnixNanoseconds = 0;
    bool Encrypted = false;
    uint16_t EncryptionMethod = 0; // zip's method number; 0 none
    bool Deleted = false;
    TArchiveMemberType Type = amFile;
    // The POSIX mode (type and permission bits) the archive records; 0 when
    // it records none (a zip made on another system, a gzip, a cabinet).
    uint32_t UnixMode = 0;
    // A symbolic link's target text, or the stored name a hard link names.
    std::string LinkTarget;
    int64_t LinkIndex = -1; // a hard link's member; -1 when it is not in the archive
};

// A member's content held in memory.
class TArchiveMemoryStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t size) override { data_.resize(static_cast<size_t>(size)); }
    const std::string& Data() const { return data_; }

private:
    std::string data_;
    size_t position_ = 0;
};

// How many times a reader started on the content of its members from the
// start of its archive: a compressed tar decompressed from the top again, a
// zip read at a member before the one read last. A copy of many members in
// archive order adds one.
int64_t ArchiveContentPasses();

// The format check of one kind: true when the file at path reads as that
// kind. Never raises.
bool ArchiveTypeMatches(const std::string& path, TArchiveType type);
// The display name of a kind in messages ("zip", "self extracting zip", ...).
std::string ArchiveTypeName(TArchiveType type);

class TArchiveReader {
public:
    virtual ~TArchiveReader() = default;
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    const std::vector<TArchiveItem>& Items() const { return items_; }
    // The index of the member stored under name; -1 when none.
    int64_t Find(const std::string& name) const;
    // Writes the member's content to out, never more than its declared size.
    // EArchiveCRCError when it holds more or fewer bytes or another CRC;
    // EArchivePasswordError for an encrypted member without its password.
    virtual void Extract(size_t index, TStream& out, const std::string& password) = 0;
    // Whether the password opens the encrypted member.
    virtual bool PasswordOpens(size_t index, const std::string& password);

protected:
    TArchiveReader() = default;
    void AddItem(TArchiveItem item);
    // Adds the item's name to the index once it is built.
    void IndexName(size_t index);
    // Builds the index of names from the items on first need: a whole archive
    // is often listed and read without a look-up by name. Before changes too.
    void EnsureIndexed() const;
    std::vector<TArchiveItem> items_;
    mutable std::unordered_map<std::string, size_t> byName_;
    mutable bool indexed_ = false;
};

// tar, gzip (alone or around a tar) and cabinet; read-only. Raises
// EContainerError when the file cannot be read as that kind, and
// EArchiveDamagedError when it ends early or breaks off anywhere: a tar
// without the two blocks that close it, a gzip stream cut short or failing
// its check. The whole archive is read once to list it.
std::unique_ptr<TArchiveReader> OpenLibArchiveReader(const std::string& path, TArchiveType type);

// Where a zip being saved writes its new content: the stream is written
// from the start and committed (ICommittableStream) when the whole archive
// is there; dropped without a commit, it leaves the old archive as it was.
using TArchiveWriterFactory = std::function<std::unique_ptr<TStream>()>;

class TZipArchive : public TArchiveReader {
public:
    // Opens the zip at path (an empty file is an empty zip). Without a
    // writer the archive is read-only. EContainerError with libzip's reason.
    TZipArchive(const std::string& path, TArchiveWriterFactory writer);
    // Discards changes not saved.
    ~TZipArchive() override;

    void Extract(size_t index, TStream& out, const std::string& password) override;
    bool PasswordOpens(size_t index, const std::string& password) override;

    bool Writable() const { return static_cast<bool>(writer_); }
    // The member's new content is still waiting for Save: it cannot be read yet.
    bool ContentPending(size_t index) const { return pendingContent_.count(index) != 0; }
    bool Changed() const { return changed_; }
    void MarkChanged() { changed_ = true; }

    // Changes, kept until Save. A new member replaces one of the same name.
    // The disk file is read when the archive is saved. permissions: the
    // mode's permission bits to store; 0 for the usual ones (0644, 0755).
    size_t AddFile(const std::string& name, const std::string& diskFile, int64_t unixTime, uint32_t attributes,
                   uint32_t permissions = 0);
    size_t AddFolder(const std::string& name, int64_t unixTime, uint32_t attributes, uint32_t permissions = 0);
    // An encrypted member is encrypted again, by its own method, with the password.
    void ReplaceContent(size_t index, const std::string& diskFile, const std::string& password = {});
    void Rename(size_t index, const std::string& newName);
    void Delete(size_t index);
    void SetAttributes(size_t index, uint32_t attributes);
    // Stores the POSIX mode (type and permission bits) as the member's.
    void SetUnixMode(size_t index, uint32_t mode);
    void SetDosTime(size_t index, uint16_t dosDate, uint16_t dosTime);

    // Writes the archive with its changes through the writer and commits it.
    // The archive is closed afterwards whether or not it worked: raises
    // EContainerError on failure, and the old file stays as it was.
    void Save();

    // Tests: called with the bytes written so far before each write of a
    // save; true makes that write fail. Empty to remove.
    static void SetSaveFaultHook(std::function<bool(int64_t written)> hook);

private:
    struct TSource;
    struct TDirect;
    [[noreturn]] void Fail(const std::string& what);
    void Refresh(size_t index);
    // The libzip archive, opened on first need: changes, encrypted members and
    // methods other than stored and deflated.
    void* LibZip();
    // Reads the central directory itself; false leaves the archive to libzip.
    bool ReadCentralDirectory();
    void ExtractDirect(size_t index, TStream& out);
    void ReadLinkTargets();

    std::string path_;
    TArchiveWriterFactory writer_;
    std::unique_ptr<TSource> source_;
    // Members read without libzip: most reads are of many small members,
    // where opening each through libzip would cost more than the member.
    std::unique_ptr<TDirect> direct_;
    void* zip_ = nullptr; // zip_t
    bool changed_ = false;
    std::unordered_set<size_t> pendingContent_;
};
