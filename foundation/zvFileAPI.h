// The program's own layer over the file system: long paths, Windows-style
// attributes, file searches, file streams, private temporary files, copying
// and moving with progress, tree deletion and the copying of ownership and
// permissions.
//
// Paths are UTF-8 bytes, "/" the only separator. A path of PATH_MAX bytes or
// more is walked a piece at a time relative to open folders, so deep trees
// can be listed, copied and deleted.
//
// Boolean functions return false and leave the reason in errno; they never
// throw. Functions documented to raise throw EOSError with the system message.
#pragma once

#include "zvExceptions.h"
#include "zvTime.h"
#include "zvWildcards.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// Attribute bits keep their Windows values. On local disk: read-only is the
// owner's write permission cleared, hidden is a name that starts with ".",
// a symbolic link carries the reparse-point bit; system and archive are never
// set.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x0001;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x0002;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x0004;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x0010;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x0020;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x0080;
inline constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x0100;
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x0400;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
// Bits that a set request may carry without effect: the kind of the entry
// and "no attributes".
inline constexpr uint32_t LocalIgnoredAttributes =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL;

// The restore privilege counts as held: folder times can be set.
bool HasRestorePrivilege();
// Files are moved between volumes by copying.
inline constexpr bool MoveWithProgressAvailable = true;

// ---- Temporary files ------------------------------------------------------

// The run's private temporary folder (mode 0700, made on first use under
// TMPDIR or /tmp), with a trailing "/". Made again when it has gone. Raises
// EOSError when it cannot be made.
std::string GetTempFolder();
// Deletes the private temporary folder with its content; the program calls
// it when it ends. The next GetTempFolder makes a new one.
void RemovePrivateTempFolder();
// A new empty file (mode 0600) with the prefix and an unpredictable name in
// the folder, or in the private temporary folder when none is given. Empty
// text (errno set) when none could be made; the caller deletes it.
std::string CreateTempFileName(const std::string& folder, const std::string& prefix = "ZV2");

// A new file of the mode beside a target in folder, for a copy or a save in
// progress, after the folder's leftovers were tidied (TidyFolderBeforeWrite).
// -1 (errno set) when none could be made.
int CreateSiblingTempFile(const std::string& folder, mode_t mode, std::string& path);

// ---- Attributes and existence -------------------------------------------

// INVALID_FILE_ATTRIBUTES (-1) for an empty path or a failure.
uint32_t LongGetFileAttributes(const std::string& path);
int32_t LongFileGetAttr(const std::string& path);
// Only read-only can change on local disk. Hidden must agree with the name;
// any other bit that the disk cannot hold (system, archive, ...) fails with
// EOPNOTSUPP before anything is changed. Setting read-only clears every write
// permission; clearing it gives the owner write permission. A symbolic link
// has no permissions of its own: a change fails with EOPNOTSUPP, and its
// target is never changed.
bool LongSetFileAttributes(const std::string& path, uint32_t attributes);
// 0 or the errno value.
int32_t LongFileSetAttr(const std::string& path, int32_t attributes);
// The bits of attributes that the local disk cannot hold for path.
uint32_t UnsupportedAttributes(const std::string& path, uint32_t attributes);

bool LongFileExists(const std::string& path);
bool LongDirectoryExists(const std::string& path);
// The path names a symbolic link itself (its target may be missing).
bool LongIsSymbolicLink(const std::string& path);

// What a path names on disk, through every link: two paths with the same
// identity reach the same file or folder.
struct TZVFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TZVFileIdentity&) const = default;
};
// False (errno set) when the path cannot be reached.
bool LongGetFileIdentity(const std::string& path, TZVFileIdentity& identity);

// ---- Searches -----------------------------------------------------------

struct TZVFindState;
struct TZVFindStateDeleter {
    void operator()(TZVFindState* state) const noexcept;
};

// One found entry. A symbolic link reports its target's kind, size and time
// (its own when the target is missing) plus FILE_ATTRIBUTE_REPARSE_POINT.
struct TZVFindData {
    std::string Name;
    uint32_t Attributes = 0;
    FILETIME LastWriteTime; // UTC
    int64_t Size = 0;
    std::unique_ptr<TZVFindState, TZVFindStateDeleter> FindHandle; // null when no search is open
};

// A path whose last element is "*" or "*.*" lists that folder (without "."
// and ".."); any other path finds that one entry. False when nothing is
// found: errno 0 for an empty folder, else the reason.
bool LongFindFirst(const std::string& path, TZVFindData& data);
// False at the end of the listing; raises EOSError for any other failure.
bool LongFindNext(TZVFindData& data);
void LongFindClose(TZVFindData& data);

// The modified time of the entry in local time; zero when it is not found.
FILETIME GetFileTimeLocal(const std::string& path);
// -1 when the entry is not found.
int64_t LongFileSize(const std::string& path);

// Sets the times given (nullptr leaves one unchanged), each in local time.
// Linux keeps no settable creation time: a creation time is not written.
// A symbolic link gets the times itself; its target is never changed.
// False (errno set) when the entry is missing or the times cannot be set.
bool SetFileTimes(const std::string& path, const FILETIME* creationLocal, const FILETIME* accessLocal,
                  const FILETIME* writeLocal);

// ---- Handles --------------------------------------------------------------

// Open modes of the file streams: bits 0-1 access, bits 4-7 sharing (Linux
// has no sharing modes: they are accepted and ignored), 0x100 sequential
// scan; fmCreate creates or truncates.
using TOpenMode = uint16_t;
inline constexpr TOpenMode fmOpenRead = 0x0000;
inline constexpr TOpenMode fmOpenWrite = 0x0001;
inline constexpr TOpenMode fmOpenReadWrite = 0x0002;
inline constexpr TOpenMode fmShareExclusive = 0x0010;
inline constexpr TOpenMode fmShareDenyWrite = 0x0020;
inline constexpr TOpenMode fmShareDenyRead = 0x0030;
inline constexpr TOpenMode fmShareDenyNone = 0x0040;
inline constexpr TOpenMode fmSequentialScan = 0x0100;
inline constexpr TOpenMode fmCreate = 0xFFFF;

// -1 (errno set) on failure. LongOpenFile opens an existing entry with the
// mode's access and refuses a folder (EISDIR); it never waits on a pipe.
int LongOpenFile(const std::string& path, TOpenMode mode);
// Creates or truncates a file for reading and writing.
int LongCreateFile(const std::string& path);
// open(2) on the path with the flags and the mode of a new file.
int LongCreateFileHandle(const std::string& path, int flags, mode_t mode);

// ---- Changing entries -----------------------------------------------------

bool LongCreateDir(const std::string& path);
// Renames within one file system; never replaces an existing entry (EEXIST).
bool LongMoveFile(const std::string& from, const std::string& to);
bool LongRenameFile(const std::string& from, const std::string& to);
// Removes a file or a symbolic link (EISDIR for a folder).
bool LongDeleteFile(const std::string& path);
// Removes an empty folder (ENOTDIR for a symbolic link).
bool LongRemoveDir(const std::string& path);
// Deletes the folder with everything in it. Symbolic links inside are
// removed as links, their targets untouched; when path itself is a link,
// only the link is removed. True only when everything was removed; errno
// holds the first failure.
bool LongDeleteTree(const std::string& path);

// Called with the open destination, bytes done and total bytes; first with
// 0 done. Returns true to stop the copy.
using TZVCopyProgress = std::function<bool(int destination, int64_t done, int64_t total)>;

// A source that changed while it was read: what was read is no state the
// file ever had as a whole, so the copy is dropped.
class ESourceChangedError : public EContainerError {
public:
    explicit ESourceChangedError(const std::string& name)
        : EContainerError("The file " + name + " changed while it was being copied") {}
};

// True when the open source of a copy no longer has the size, modification
// time or change time that before (taken before its first read) holds, or
// when copied (unless negative) differs from that size.
bool SourceChangedDuringCopy(int fd, const struct stat& before, int64_t copied);

// Copies the file's content, permissions and times. The copy is written to
// a temporary file beside the target and renamed over it, so a failed or
// stopped copy leaves an existing target as it was. Raises EOSError
// (ECANCELED when the progress routine stopped it), or ESourceChangedError
// naming from when the source changed while it was read.
void LongCopyFileWithProgress(const std::string& from, const std::string& to,
                              const TZVCopyProgress& progress);
// Moves the entry; between file systems a file (or link) is copied, flushed
// and then removed at its source, which stays when the copy fails. Never
// replaces an existing entry. Raises EOSError or ESourceChangedError.
void LongMoveFileWithProgress(const std::string& from, const std::string& to,
                              const TZVCopyProgress& progress);

// ---- Volumes and security -------------------------------------------------

struct TZVVolumeInfo {
    std::string VolumeName; // Linux volumes have none here
    std::string FileSystemName;
    uint32_t SerialNumber = 0;
    uint32_t MaxComponentLength = 2147483647; // when it cannot be read
    uint32_t FileSystemFlags = 0;             // statvfs flags
};
// Cached per file system of the path.
TZVVolumeInfo GetVolumeInformationOf(const std::string& path);

// Copies owner, group, permission bits and POSIX access lists (the default
// list of a folder too) from one entry to another. Raises EOSError starting
// "GetNamedSecurityInfo failed" when the source cannot be read and
// "SetNamedSecurityInfo failed" when the target cannot take them.
void CopySecurityDescriptor(const std::string& from, const std::string& to);

// ---- Streams ----------------------------------------------------------------

class EStreamError : public EZVException {
public:
    using EZVException::EZVException;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Bytes read or written; fewer only at the end of the data.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t size);

    int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    // All or an exception: EReadError "Stream read error", EWriteError
    // "Stream write error".
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    // Any length: written in pieces that fit the 32-bit count.
    void WriteBuffer(std::string_view bytes);
    // count 0 copies the whole source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over an open file descriptor, which it owns and closes.
class THandleStream : public TStream {
public:
    explicit THandleStream(int handle) : handle_(handle) {}
    ~THandleStream() override;

    int Handle() const { return handle_; }
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t size) override;

protected:
    int handle_;
};

// fmCreate creates or truncates (EFCreateError "Cannot create file "%s". %s");
// other modes open an existing file (EFOpenError "Cannot open file "%s". %s").
class TZVFileStream : public THandleStream {
public:
    TZVFileStream(const std::string& path, TOpenMode mode);

protected:
    explicit TZVFileStream(int handle) : THandleStream(handle) {}
};

// Its file is deleted when the stream is destroyed (unless another file has
// taken its name meanwhile).
class TZVDeleteFileStream : public TZVFileStream {
public:
    TZVDeleteFileStream(const std::string& path, TOpenMode mode);
    ~TZVDeleteFileStream() override;

private:
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Reads a file past the system cache in whole sectors (O_DIRECT; a file
// system that refuses it is read through the cache). Read-only.
class TZVUnbufferedFileStream : public THandleStream {
public:
    // EFOpenError "Cannot open file %s"; EZVException "Unable to allocate
    // memory buffer".
    TZVUnbufferedFileStream(const std::string& path, int32_t sectorSize, TOpenMode mode);
    ~TZVUnbufferedFileStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t size) override;

    int32_t GetSectorSize() const { return SectorSize; }
    int32_t GetBufferSize() const { return BufferSize; }

private:
    // The smallest whole number of sectors that holds this many bytes.
    static constexpr int32_t MinBufferBytes = 8192;

    unsigned char* Buffer = nullptr;
    int64_t Position = 0;
    int32_t SectorSize = 512;
    int32_t BufferSize = 0;
    bool AtEnd = false;
};

// Moves a file or a whole folder to the user's trash (the freedesktop trash of
// its file system). False with errno set when it could not; the trash's own
// reason is in LastRecycleError().
bool MoveToRecycleBin(const std::string& path);
std::string LastRecycleError();

// Moves a data file that cannot be read aside as "<name>.damaged" (then
// ".damaged1", ...), so nothing is written over it; returns the new name, or
// empty when it could not be moved.
std::string MoveDamagedFileAside(const std::string& fileName);
