#include "entAbArchiveFormats.h"

#include "UnicodeUtils.h" // CodePageToUTF8
#include "entEntries.h"   // UpdateCRC32, CommitStream
#include "entStreams.h"   // TEntryStream

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <atomic>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int64_t> ContentPasses{0};

// Read size of the libraries' block reads.
constexpr size_t ArchiveBlockSize = 65536;
// The bytes of an empty zip: the end-of-central-directory record alone.
constexpr unsigned char EmptyZip[22] = {'P', 'K', 5, 6};
// Reads smaller than this are served from a block of this size read ahead.
constexpr size_t ReadAheadSize = 65536;
// Writes of a save go to the stream in blocks of this size: few system calls, little memory.
constexpr size_t SaveBlockSize = 1 << 18;
// The kernel copies a kept part of an archive in steps of this size.
constexpr size_t CloneStep = 8 << 20;
// The bytes that close a tar archive: two blocks of zeros.
constexpr int64_t TarEndBlocks = 2 * 512;
// The longest gzip header field (name, comment, extra) read.
constexpr size_t MaxGzipHeaderField = 65536;

std::mutex faultLock;
std::function<bool(int64_t)> saveFaultHook;

bool ReadPrefix(const std::string& path, unsigned char* buffer, size_t count) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::pread(fd, buffer, count, 0);
    ::close(fd);
    return n == static_cast<ssize_t>(count);
}

// The zip end-of-directory record: 22 bytes and a comment of up to 65,535.
constexpr size_t ZipEndRecordReach = 22 + 65535;

bool HasZipEndRecord(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::string tail;
    if (::fstat(fd, &st) == 0 && st.st_size >= 22) {
        const size_t n = static_cast<size_t>(std::min<off_t>(st.st_size, ZipEndRecordReach));
        tail.resize(n);
        if (::pread(fd, tail.data(), n, st.st_size - static_cast<off_t>(n)) != static_cast<ssize_t>(n)) tail.clear();
    }
    ::close(fd);
    const size_t at = tail.rfind(std::string("PK\5\6", 4));
    return at != std::string::npos && at + 22 <= tail.size();
}

// ---- libarchive ---------------------------------------------------------------------------------

struct TArchiveCloser {
    void operator()(archive* a) const noexcept { archive_read_free(a); }
};
using TArchivePtr = std::unique_ptr<archive, TArchiveCloser>;

// An archive object reading the file as the kind.
TArchivePtr OpenLibArchive(const std::string& path, TArchiveType type) {
    TArchivePtr a(archive_read_new());
    if (!a) throw EContainerError("Out of memory");
    switch (type) {
    case atTar:
        archive_read_support_format_tar(a.get());
        break;
    case atGzippedTar:
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
        break;
    case atCabinet:
        archive_read_support_format_cab(a.get());
        break;
    default:
        throw EContainerError("Unsupported archive kind");
    }
    if (archive_read_open_filename(a.get(), path.c_str(), ArchiveBlockSize) != ARCHIVE_OK)
        throw EContainerError(archive_error_string(a.get()) ? archive_error_string(a.get()) : "Cannot open " + path);
    return a;
}

// What libarchive returns for a step that worked (a warning is about names or
// attributes, not the data).
bool Succeeded(int rc) {
    return rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
}

std::string LibArchiveError(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "the data ends early or is damaged";
}

// What a gzip file says of its one member: the name it was made from and its time.
struct TGzipInfo {
    std::string Name;
    int64_t UnixTime = 0;
};

// The fixed part of a gzip header: the magic bytes, deflate, no reserved flag.
bool HasGzipHeader(const unsigned char* h) {
    return h[0] == 0x1f && h[1] == 0x8b && h[2] == 8 && (h[3] & 0xE0) == 0;
}

bool ReadGzipInfo(const std::string& path, TGzipInfo& info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct TClose {
        int fd;
        ~TClose() { ::close(fd); }
    } closer{fd};
    unsigned char h[10];
    if (::pread(fd, h, 10, 0) != 10 || !HasGzipHeader(h)) return false;
    const uint8_t flags = h[3];
    info.UnixTime = int64_t(h[4]) | int64_t(h[5]) << 8 | int64_t(h[6]) << 16 | int64_t(h[7]) << 24;
    off_t at = 10;
    if (flags & 4) { // FEXTRA
        unsigned char x[2];
        if (::pread(fd, x, 2, at) != 2) return false;
        at += 2 + (x[0] | x[1] << 8);
    }
    if (flags & 8) { // FNAME, NUL-terminated
        std::string name(MaxGzipHeaderField, '\0');
        const ssize_t n = ::pread(fd, name.data(), name.size(), at);
        if (n <= 0) return false;
        name.resize(static_cast<size_t>(n));
        const size_t end = name.find('\0');
        if (end == std::string::npos) return false;
        name.resize(end);
        // Only the last component: a gzip names a file, not where it goes.
        const size_t slash = name.find_last_of("/\\");
        info.Name = slash == std::string::npos ? name : name.substr(slash + 1);
    }
    return true;
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The member of a gzip without a stored name: the file's name without ".gz".
std::string GzipMemberName(const std::string& path) {
    std::string name = BaseNameOf(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "data" : name;
}

// The content of a gzip file: every member one after the other, as gzip
// gives it, each checked against the CRC and length of its trailer. Bytes
// after a member that do not start another one are passed over, as gzip
// does with tape padding.
class TGzipContent {
public:
    explicit TGzipContent(const std::string& path) : input_(ArchiveBlockSize) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw EContainerError("Cannot open " + path + ": " + SystemErrorMessage(errno));
        // 16 + the window size: the gzip wrapper, whose trailer zlib checks.
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
            ::close(fd_);
            throw EContainerError("Out of memory");
        }
    }
    ~TGzipContent() {
        inflateEnd(&z_);
        ::close(fd_);
    }
    TGzipContent(const TGzipContent&) = delete;
    TGzipContent& operator=(const TGzipContent&) = delete;

    // Up to n bytes; 0 at the end of the last member.
    int64_t Read(unsigned char* p, size_t n) {
        if (ended_ || n == 0) return 0;
        z_.next_out = p;
        z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
        const uInt wanted = z_.avail_out;
        while (z_.avail_out == wanted && !ended_) {
            if (z_.avail_in == 0 && !Fill()) {
                if (betweenMembers_ && members_ > 0) {
                    ended_ = true;
                    break;
                }
                throw EArchiveDamagedError("the compressed data ends early");
            }
            if (betweenMembers_) {
                if (members_ > 0 && z_.next_in[0] != 0x1f) {
                    ended_ = true;
                    break;
                }
                betweenMembers_ = false;
            }
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ++members_;
                betweenMembers_ = true;
                inflateReset(&z_);
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                throw EArchiveDamagedError(std::string("the compressed data is damaged: ") +
                                           (z_.msg ? z_.msg : zError(rc)));
            }
        }
        return static_cast<int64_t>(wanted - z_.avail_out);
    }

private:
    bool Fill() {
        for (;;) {
            const ssize_t got = ::read(fd_, input_.Data(), input_.Size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw EContainerError("Read error: " + SystemErrorMessage(errno));
            z_.next_in = input_.Data();
            z_.avail_in = static_cast<uInt>(got);
            return got > 0;
        }
    }

    int fd_ = -1;
    z_stream z_{};
    TKeptBuffer input_;
    bool betweenMembers_ = true;
    bool ended_ = false;
    int members_ = 0;
};

// Copies a member's data to out, stopping at the declared size.
template <class ReadBlock>
void CopyBoundedMember(const std::string& name, int64_t declared, TStream& out, ReadBlock readBlock,
                       const uint32_t* crc) {
    TKeptBuffer buffer(ArchiveBlockSize);
    int64_t total = 0;
    uint32_t sum = 0;
    for (;;) {
        // One byte past the declared size tells that the member holds more.
        const int64_t room = declared < 0 ? int64_t(ArchiveBlockSize) : declared + 1 - total;
        const size_t want = static_cast<size_t>(std::min<int64_t>(room, ArchiveBlockSize));
        if (want == 0) break;
        const int64_t n = readBlock(buffer.Data(), want);
        if (n == 0) break;
        total += n;
        if (declared >= 0 && total > declared)
            throw EArchiveCRCError("CRC error in " + name + ": it holds more than its declared " +
                                   std::to_string(declared) + " bytes");
        out.WriteBuffer(buffer.Data(), static_cast<int32_t>(n));
        if (crc) sum = UpdateCRC32(sum, buffer.Data(), static_cast<size_t>(n));
    }
    if (declared >= 0 && total != declared)
        throw EArchiveCRCError("CRC error in " + name + ": it ends after " + std::to_string(total) + " of " +
                               std::to_string(declared) + " bytes");
    if (crc && sum != *crc) throw EArchiveCRCError("CRC error in " + name);
}

// What a tar or cabinet header says the member is.
void ClassifyLibArchiveEntry(archive_entry* entry, TArchiveItem& item) {
    item.UnixMode = static_cast<uint32_t>(archive_entry_mode(entry));
    const char* hard = archive_entry_hardlink_utf8(entry);
    if (!hard) hard = archive_entry_hardlink(entry);
    // A hard link that carries data of its own is a file with that data.
    if (hard && !(archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)) {
        item.Type = amHardLink;
        item.LinkTarget = hard;
        return;
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        item.Type = amFolder;
        item.ExternalAttributes = FILE_ATTRIBUTE_DIRECTORY;
        break;
    case AE_IFLNK: {
        item.Type = amSymLink;
        const char* target = archive_entry_symlink_utf8(entry);
        if (!target) target = archive_entry_symlink(entry);
        item.LinkTarget = target ? target : "";
        break;
    }
    case AE_IFCHR:
        item.Type = amCharDevice;
        break;
    case AE_IFBLK:
        item.Type = amBlockDevice;
        break;
    case AE_IFIFO:
        item.Type = amFifo;
        break;
    case AE_IFSOCK:
        item.Type = amSocket;
        break;
    default:
        item.Type = amFile;
        break;
    }
}

class TLibArchiveReader : public TArchiveReader {
public:
    TLibArchiveReader(const std::string& path, TArchiveType type) : path_(path), type_(type) {
        if (type == atGzip) {
            ListGzip();
            return;
        }
        TArchivePtr a = OpenLibArchive(path, type);
        archive* raw = a.get();
        // Where the last member's data ended in the (uncompressed) archive.
        int64_t dataEnd = 0;
        for (;;) {
            archive_entry* entry = nullptr;
            const int rc = archive_read_next_header(raw, &entry);
            if (rc == ARCHIVE_EOF) {
                // An archive cut at a member's edge reads as one that ended there.
                const int64_t closing = archive_filter_bytes(raw, 0) - dataEnd;
                if ((type == atTar || type == atGzippedTar) && closing < TarEndBlocks &&
                    !(items_.empty() && archive_filter_bytes(raw, -1) == 0))
                    throw EArchiveDamagedError("it ends without the two blocks that close a tar archive" +
                                               AfterLastMember());
                break;
            }
            // A header that fails its check asks for a retry: the archive is damaged there.
            if (!Succeeded(rc)) throw EArchiveDamagedError(LibArchiveError(raw) + AfterLastMember());
            if (items_.size() >= MaxArchiveMembers)
                throw EContainerError("Archive holds more than " + std::to_string(MaxArchiveMembers) + " members");
            TArchiveItem item;
            const char* name = archive_entry_pathname_utf8(entry);
            if (!name) name = archive_entry_pathname(entry);
            item.Name = name ? name : "";
            item.Size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
            if (archive_entry_mtime_is_set(entry)) {
                item.UnixTime = archive_entry_mtime(entry);
                item.UnixNanoseconds = static_cast<uint32_t>(archive_entry_mtime_nsec(entry));
            }
            ClassifyLibArchiveEntry(entry, item);
            if (item.Type == amHardLink) {
                // It names an earlier member, whose content it shares.
                const int64_t target = Find(item.LinkTarget);
                if (target >= 0) {
                    const TArchiveItem& shared = items_[static_cast<size_t>(target)];
                    item.LinkIndex = shared.Type == amHardLink ? shared.LinkIndex : target;
                    if (item.LinkIndex >= 0) item.Size = items_[static_cast<size_t>(item.LinkIndex)].Size;
                }
            }
            if (item.Size > MaxArchiveMemberSize) throw EContainerError("Member too large: " + item.Name);
            AddItem(std::move(item));
            if (!Succeeded(archive_read_data_skip(raw)))
                throw EArchiveDamagedError(LibArchiveError(raw) + " (in " + items_.back().Name + ")");
            dataEnd = archive_filter_bytes(raw, 0);
        }
    }

    void Extract(size_t index, TStream& out, const std::string&) override {
        if (index >= items_.size()) throw EContainerError("No such member");
        const TArchiveItem& item = items_[index];
        const size_t from = item.Type == amHardLink && item.LinkIndex >= 0 ? static_cast<size_t>(item.LinkIndex) : index;
        if (type_ == atGzip) {
            ++ContentPasses;
            TGzipContent content(path_);
            CopyBoundedMember(item.Name, item.Size, out,
                              [&content](unsigned char* p, size_t n) { return content.Read(p, n); }, nullptr);
            return;
        }
        // Members read in order (a copy of the whole archive) go on from the
        // last one: a compressed archive is never decompressed from its start
        // for each. A failed read leaves nothing to go on from.
        TArchivePtr a = std::move(open_);
        size_t i = next_;
        if (!a || i > from) {
            a = OpenLibArchive(path_, type_);
            i = 0;
            ++ContentPasses;
        }
        archive* raw = a.get();
        archive_entry* entry = nullptr;
        for (;; ++i) {
            if (!Succeeded(archive_read_next_header(raw, &entry)))
                throw EArchiveDamagedError("Error extracting " + item.Name + ": " + LibArchiveError(raw));
            if (i == from) break;
            if (!Succeeded(archive_read_data_skip(raw)))
                throw EArchiveDamagedError("Error extracting " + item.Name + ": " + LibArchiveError(raw));
        }
        CopyBoundedMember(item.Name, item.Size, out, [raw, &item](unsigned char* p, size_t n) -> int64_t {
            const la_ssize_t got = archive_read_data(raw, p, n);
            if (got < 0) throw EArchiveCRCError("Error reading " + item.Name + ": " + LibArchiveError(raw));
            return got;
        }, nullptr);
        open_ = std::move(a);
        next_ = from + 1;
    }

private:
    // A gzip's one member, read whole: its real size (the trailer keeps it
    // only modulo 4 GiB) and proof that the stream is complete.
    void ListGzip() {
        TGzipInfo gzip;
        if (!ReadGzipInfo(path_, gzip)) throw EContainerError("Not a gzip file: " + path_);
        TArchiveItem item;
        item.Name = gzip.Name.empty() ? GzipMemberName(path_) : gzip.Name;
        item.UnixTime = gzip.UnixTime;
        TGzipContent content(path_);
        TKeptBuffer buffer(ArchiveBlockSize);
        int64_t size = 0;
        while (const int64_t n = content.Read(buffer.Data(), buffer.Size()))
            size += n;
        item.Size = size;
        AddItem(std::move(item));
    }

    std::string AfterLastMember() const {
        return items_.empty() ? std::string() : " (after " + items_.back().Name + ")";
    }

    std::string path_;
    TArchiveType type_;
    // The archive as the last read left it, before the header of member next_.
    TArchivePtr open_;
    size_t next_ = 0;
};

bool LibArchiveMatches(const std::string& path, TArchiveType type) {
    try {
        TArchivePtr a = OpenLibArchive(path, type);
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a.get(), &entry);
        // A gzip of nothing is no tar: an empty tar holds its two closing blocks.
        return Succeeded(rc) ||
               (rc == ARCHIVE_EOF && (type != atGzippedTar || archive_filter_bytes(a.get(), 0) >= TarEndBlocks));
    } catch (...) {
        return false;
    }
}

// ---- libzip -------------------------------------------------------------------------------------

zip_t* Zip(void* p) {
    return static_cast<zip_t*>(p);
}

std::string ZipErrorText(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown zip error";
}

} // namespace

// ---- Shared ---------------------------------------------------------------------------------------

int32_t TArchiveMemoryStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || position_ >= data_.size()) return 0;
    const size_t n = std::min(static_cast<size_t>(count), data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return static_cast<int32_t>(n);
}

int32_t TArchiveMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (position_ + static_cast<size_t>(count) > data_.size()) data_.resize(position_ + static_cast<size_t>(count));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += static_cast<size_t>(count);
    return count;
}

int64_t TArchiveMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(position_)
                                                            : static_cast<int64_t>(data_.size());
    const int64_t at = base + offset;
    if (at < 0) throw EStreamError("Invalid stream position");
    position_ = static_cast<size_t>(at);
    return at;
}

int64_t ArchiveContentPasses() {
    return ContentPasses.load();
}

std::string ArchiveTypeName(TArchiveType type) {
    switch (type) {
    case atZip:
        return "zip";
    case atSpannedZip:
        return "spanned zip";
    case atSelfExtractingZip:
        return "self extracting zip";
    case atTar:
        return "tar";
    case atGzip:
    case atGzippedTar:
        return "gzip";
    case atCabinet:
        return "cabinet";
    default:
        return "unknown";
    }
}

int64_t TArchiveReader::Find(const std::string& name) const {
    EnsureIndexed();
    auto it = byName_.find(name);
    return it == byName_.end() ? -1 : static_cast<int64_t>(it->second);
}

bool TArchiveReader::PasswordOpens(size_t, const std::string&) {
    return true;
}

void TArchiveReader::AddItem(TArchiveItem item) {
    items_.push_back(std::move(item));
    IndexName(items_.size() - 1);
}

void TArchiveReader::EnsureIndexed() const {
    if (indexed_) return;
    byName_.reserve(items_.size());
    // The first of repeated names is the one found, as it is the one listed.
    for (size_t i = 0; i < items_.size(); ++i)
        if (!items_[i].Deleted && !items_[i].Name.empty()) byName_.emplace(items_[i].Name, i);
    indexed_ = true;
}

void TArchiveReader::IndexName(size_t index) {
    if (!indexed_) return;
    const TArchiveItem& item = items_[index];
    // The first of repeated names is the one found, as it is the one listed.
    if (!item.Deleted && !item.Name.empty()) byName_.emplace(item.Name, index);
}

std::unique_ptr<TArchiveReader> OpenLibArchiveReader(const std::string& path, TArchiveType type) {
    return std::make_unique<TLibArchiveReader>(path, type);
}

bool ArchiveTypeMatches(const std::string& path, TArchiveType type) {
    unsigned char head[4] = {};
    switch (type) {
    case atZip:
    case atSelfExtractingZip: {
        if (!ReadPrefix(path, head, 4)) return false;
        const bool zipFirst = head[0] == 'P' && head[1] == 'K' && (head[2] == 3 || head[2] == 5);
        if (zipFirst != (type == atZip)) return false;
        // The end record within its reach of the end; opening the archive checks the rest.
        return HasZipEndRecord(path);
    }
    case atGzip: {
        // The header alone: a stream cut short is a damaged gzip, not some other file.
        unsigned char h[10];
        return ReadPrefix(path, h, sizeof h) && HasGzipHeader(h);
    }
    case atGzippedTar: {
        unsigned char h[10];
        return ReadPrefix(path, h, sizeof h) && HasGzipHeader(h) && LibArchiveMatches(path, atGzippedTar);
    }
    case atTar:
        return LibArchiveMatches(path, atTar);
    case atCabinet:
        return ReadPrefix(path, head, 4) && std::memcmp(head, "MSCF", 4) == 0 && LibArchiveMatches(path, atCabinet);
    default:
        return false;
    }
}

// ---- TZipArchive ------------------------------------------------------------------------------------

namespace {

// Reads of a file by offset; reads smaller than a block are served from a
// block read ahead (records of a few dozen bytes, members of a few hundred).
struct TReadAhead {
    int Fd = -1;
    std::vector<unsigned char> Block; // read ahead from BlockStart
    uint64_t BlockStart = 0;

    // The bytes read (fewer at the end of the file); -1 with errno on failure.
    ssize_t ReadAt(uint64_t at, unsigned char* data, size_t length) {
        if (length >= ReadAheadSize) return ::pread(Fd, data, length, static_cast<off_t>(at));
        if (at < BlockStart || at + length > BlockStart + Block.size()) {
            Block.resize(ReadAheadSize);
            const ssize_t n = ::pread(Fd, Block.data(), Block.size(), static_cast<off_t>(at));
            if (n < 0) {
                Block.clear();
                return -1;
            }
            Block.resize(static_cast<size_t>(n));
            BlockStart = at;
        }
        const size_t from = static_cast<size_t>(at - BlockStart);
        const size_t n = std::min(length, Block.size() - from);
        std::memcpy(data, Block.data() + from, n);
        return static_cast<ssize_t>(n);
    }
};

} // namespace

// libzip's view of the archive file: reads from the file as it is, and a
// save goes to the writer's stream, which puts it in place only on commit.
struct TZipArchive::TSource {
    int Fd = -1;
    uint64_t Size = 0;
    time_t MTime = 0;
    uint64_t Position = 0;
    TReadAhead Ahead;
    zip_error_t Error;
    TArchiveWriterFactory Writer;
    std::unique_ptr<TStream> Out;
    int64_t Written = 0;
    // Writes are gathered into blocks: libzip hands over a few KiB at a time.
    std::string Pending;
    std::string Failure; // the first reason a write failed, for the report

    TSource() { zip_error_init(&Error); }
    ~TSource() {
        if (Fd >= 0) ::close(Fd);
        zip_error_fini(&Error);
    }

    zip_int64_t Read(unsigned char* data, zip_uint64_t length) {
        const ssize_t n = Ahead.ReadAt(Position, data, static_cast<size_t>(std::min<zip_uint64_t>(length, SSIZE_MAX)));
        if (n < 0) return Failed(ZIP_ER_READ, errno, SystemErrorMessage(errno));
        Position += static_cast<uint64_t>(n);
        return n;
    }

    zip_int64_t Failed(int code, int system, const std::string& why) {
        zip_error_set(&Error, code, system);
        if (Failure.empty()) Failure = why;
        return -1;
    }

    zip_int64_t BeginWrite() {
        try {
            Out = Writer();
            Written = 0;
            Pending.clear();
            return 0;
        } catch (const std::exception& e) {
            return Failed(ZIP_ER_TMPOPEN, 0, e.what());
        }
    }

    // A save that keeps the archive's first bytes: libzip writes only what
    // follows them. They are copied in large blocks, as they are.
    zip_int64_t BeginWriteCloning(zip_uint64_t keep) {
        if (BeginWrite() < 0) return -1;
        uint64_t at = 0;
        bool hooked;
        {
            std::lock_guard<std::mutex> guard(faultLock);
            hooked = static_cast<bool>(saveFaultHook);
        }
        // Into a local file the kernel copies, without the bytes passing through here.
        auto* entryStream = dynamic_cast<TEntryStream*>(Out.get());
        auto* file = dynamic_cast<THandleStream*>(entryStream ? entryStream->Inner.get() : Out.get());
        if (file && !hooked) {
            off_t from = 0;
            while (at < keep) {
                const size_t step = static_cast<size_t>(std::min<uint64_t>(keep - at, CloneStep));
                const ssize_t n = ::copy_file_range(Fd, &from, file->Handle(), nullptr, step, 0);
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
                if (n <= 0) {
                    Out.reset();
                    return Failed(ZIP_ER_WRITE, errno, n < 0 ? SystemErrorMessage(errno) : "Unexpected end of file");
                }
                at += static_cast<uint64_t>(n);
                Written += n;
                // As the stream does for what is written through it: the flush at the end waits less.
                ::sync_file_range(file->Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
            }
        }
        std::vector<unsigned char> block(SaveBlockSize);
        while (at < keep) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), keep - at));
            const ssize_t n = ::pread(Fd, block.data(), want, static_cast<off_t>(at));
            if (n <= 0) {
                Out.reset();
                return Failed(ZIP_ER_READ, errno, n < 0 ? SystemErrorMessage(errno) : "Unexpected end of file");
            }
            if (Write(block.data(), static_cast<zip_uint64_t>(n)) < 0) {
                Out.reset();
                Pending.clear();
                return -1;
            }
            at += static_cast<uint64_t>(n);
        }
        return 0;
    }

    zip_int64_t Write(const void* data, zip_uint64_t length) {
        {
            std::lock_guard<std::mutex> guard(faultLock);
            if (saveFaultHook && saveFaultHook(Written)) return Failed(ZIP_ER_WRITE, EIO, SystemErrorMessage(EIO));
        }
        try {
            if (Pending.empty() && length >= SaveBlockSize && length <= (zip_uint64_t(1) << 30)) {
                // A large block goes straight through.
                Out->WriteBuffer(data, static_cast<int32_t>(length));
                Written += static_cast<int64_t>(length);
                return static_cast<zip_int64_t>(length);
            }
            Pending.append(static_cast<const char*>(data), length);
            if (Pending.size() >= SaveBlockSize) FlushPending();
            Written += static_cast<int64_t>(length);
            return static_cast<zip_int64_t>(length);
        } catch (const std::exception& e) {
            return Failed(ZIP_ER_WRITE, 0, e.what());
        }
    }

    // Raises what the stream raises.
    void FlushPending() {
        const char* p = Pending.data();
        for (size_t left = Pending.size(); left > 0;) {
            const int32_t step = static_cast<int32_t>(std::min<size_t>(left, size_t(1) << 30));
            Out->WriteBuffer(p, step);
            p += step;
            left -= static_cast<size_t>(step);
        }
        Pending.clear();
    }

    zip_int64_t Commit() {
        try {
            FlushPending();
            CommitStream(*Out);
            Out.reset();
            return 0;
        } catch (const std::exception& e) {
            Out.reset();
            return Failed(ZIP_ER_WRITE, 0, e.what());
        }
    }

    // libzip removes an archive left without members; the file stays, as an empty zip.
    zip_int64_t Remove() {
        if (BeginWrite() < 0) return -1;
        if (Write(EmptyZip, sizeof(EmptyZip)) < 0) {
            Out.reset();
            return -1;
        }
        return Commit();
    }

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* s = static_cast<TSource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            s->Position = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return s->Read(static_cast<unsigned char*>(data), length);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s->Error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = s->Size;
            st->mtime = s->MTime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->Error, data, length);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t at = zip_source_seek_compute_offset(s->Position, s->Size, data, length, &s->Error);
            if (at < 0) return -1;
            s->Position = static_cast<uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(s->Position);
        case ZIP_SOURCE_BEGIN_WRITE:
            return s->BeginWrite();
        case ZIP_SOURCE_BEGIN_WRITE_CLONING:
            return s->BeginWriteCloning(length);
        case ZIP_SOURCE_WRITE:
            return s->Write(data, length);
        case ZIP_SOURCE_COMMIT_WRITE:
            return s->Commit();
        case ZIP_SOURCE_ROLLBACK_WRITE:
            s->Pending.clear();
            s->Out.reset();
            return 0;
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &s->Error);
            if (!args || !s->Out) return -1;
            try {
                const TSeekOrigin origin = args->whence == SEEK_SET   ? TSeekOrigin::soBeginning
                                           : args->whence == SEEK_CUR ? TSeekOrigin::soCurrent
                                                                      : TSeekOrigin::soEnd;
                s->FlushPending();
                s->Out->Seek(args->offset, origin);
                return 0;
            } catch (const std::exception& e) {
                return s->Failed(ZIP_ER_SEEK, 0, e.what());
            }
        }
        case ZIP_SOURCE_TELL_WRITE:
            try {
                return s->Out ? s->Out->GetPosition() + static_cast<zip_int64_t>(s->Pending.size())
                              : s->Failed(ZIP_ER_INTERNAL, 0, "no output");
            } catch (const std::exception& e) {
                return s->Failed(ZIP_ER_TELL, 0, e.what());
            }
        case ZIP_SOURCE_REMOVE:
            return s->Remove();
        case ZIP_SOURCE_SUPPORTS:
            if (s->Writer)
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                    ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE,
                    ZIP_SOURCE_BEGIN_WRITE_CLONING,
                    ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE,
                    ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&s->Error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

namespace {

uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const unsigned char* p) {
    return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
}

constexpr uint16_t ZipFlagEncrypted = 0x0001;
constexpr uint16_t ZipFlagStrongEncryption = 0x0040;
constexpr uint16_t ZipFlagUtf8 = 0x0800;
constexpr uint16_t ZipMethodStored = 0;
constexpr uint16_t ZipMethodDeflated = 8;
constexpr uint16_t ZipMethodAes = 99;

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool HasHighByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// A stored name without the UTF-8 flag: in the OEM code page (437 unless set otherwise).
std::string DecodeOemName(std::string_view raw) {
    if (!HasHighByte(raw)) return std::string(raw);
    std::string text;
    if (CodePageToUTF8(1, raw, text) || CodePageToUTF8(437, raw, text)) return text;
    return std::string(raw);
}

// The extra field of the id within a record's extra data; empty when none.
std::string_view ExtraField(std::string_view extra, uint16_t id) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + at);
        const uint16_t fieldId = Get16(p), length = Get16(p + 2);
        if (at + 4 + length > extra.size()) break;
        if (fieldId == id) return extra.substr(at + 4, length);
        at += 4 + length;
    }
    return {};
}

// What a zip member is: systems that keep a POSIX mode put it in the high
// word of the external attributes; the others keep only the DOS bits.
void ClassifyZipItem(TArchiveItem& item, uint8_t hostSystem) {
    const uint32_t mode = item.ExternalAttributes >> 16;
    item.UnixMode = hostSystem == ZIP_OPSYS_UNIX || hostSystem == ZIP_OPSYS_OS_X ? mode : 0;
    const bool folderRecord = !item.Name.empty() && item.Name.back() == '/';
    item.Type = (item.ExternalAttributes & FILE_ATTRIBUTE_DIRECTORY) || folderRecord ? amFolder : amFile;
    switch (item.UnixMode & S_IFMT) {
    case S_IFDIR:
        item.Type = amFolder;
        break;
    case S_IFLNK:
        if (!folderRecord) item.Type = amSymLink;
        break;
    case S_IFCHR:
        item.Type = amCharDevice;
        break;
    case S_IFBLK:
        item.Type = amBlockDevice;
        break;
    case S_IFIFO:
        item.Type = amFifo;
        break;
    case S_IFSOCK:
        item.Type = amSocket;
        break;
    default:
        break;
    }
}

} // namespace

// What reading members without libzip needs: where each member's data is, a
// block read ahead, and one inflate state reset per member.
struct TZipArchive::TDirect {
    struct TPlace {
        uint64_t Offset = 0; // of the local header
        uint64_t CompressedSize = 0;
        uint16_t Method = 0;
        bool Readable = false; // plain stored or deflated, unchanged
    };
    std::vector<TPlace> Places;
    TReadAhead Ahead;
    z_stream Inflate{};
    bool InflateReady = false;
    // Where the member read last begins; whether one was read.
    uint64_t LastOffset = 0;
    bool Read = false;
    // Local DOS minutes to Unix time: a whole archive is often written within a few.
    std::unordered_map<uint32_t, time_t> Minutes;

    ~TDirect() {
        if (InflateReady) inflateEnd(&Inflate);
    }

    // As libzip turns a DOS date and time into Unix time: local time, the zone deciding on summer time.
    time_t UnixOfDosTime(uint16_t date, uint16_t time) {
        const uint32_t key = uint32_t(date) << 16 | (time & ~0x1Fu);
        auto it = Minutes.find(key);
        if (it == Minutes.end()) {
            struct tm tm {};
            tm.tm_isdst = -1;
            tm.tm_year = ((date >> 9) & 127) + 1980 - 1900;
            tm.tm_mon = ((date >> 5) & 15) - 1;
            tm.tm_mday = date & 31;
            tm.tm_hour = (time >> 11) & 31;
            tm.tm_min = (time >> 5) & 63;
            tm.tm_sec = 0;
            it = Minutes.emplace(key, std::mktime(&tm)).first;
        }
        return it->second == time_t(-1) ? time_t(-1) : it->second + ((time << 1) & 62);
    }
};

TZipArchive::TZipArchive(const std::string& path, TArchiveWriterFactory writer)
    : path_(path), writer_(std::move(writer)), source_(std::make_unique<TSource>()) {
    TSource& s = *source_;
    s.Writer = writer_;
    s.Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (s.Fd < 0) throw EContainerError("Cannot open " + path + ": " + SystemErrorMessage(errno));
    s.Ahead.Fd = s.Fd;
    struct stat st {};
    if (::fstat(s.Fd, &st) != 0) throw EContainerError("Cannot open " + path + ": " + SystemErrorMessage(errno));
    s.Size = static_cast<uint64_t>(st.st_size);
    s.MTime = st.st_mtime;

    if (!ReadCentralDirectory()) {
        // Anything unusual: libzip reads it, or says why it cannot.
        direct_.reset();
        items_.clear();
        byName_.clear();
        indexed_ = false;
        LibZip();
        const zip_int64_t count = zip_get_num_entries(Zip(zip_), 0);
        items_.reserve(static_cast<size_t>(count));
        for (zip_int64_t i = 0; i < count; ++i) {
            items_.emplace_back();
            Refresh(static_cast<size_t>(i));
            IndexName(static_cast<size_t>(i));
        }
    }
    ReadLinkTargets();
}

void TZipArchive::ReadLinkTargets() {
    // A zip keeps a link's target text as the member's content.
    for (size_t i = 0; i < items_.size(); ++i) {
        TArchiveItem& item = items_[i];
        if (item.Type != amSymLink || item.Size <= 0 || item.Size > MaxLinkTargetBytes || item.Encrypted) continue;
        try {
            TArchiveMemoryStream text;
            Extract(i, text, {});
            item.LinkTarget = text.Data();
        } catch (const std::exception&) {
            // Left without a target: the link is reported, not shown.
            item.LinkTarget.clear();
        }
    }
}

TZipArchive::~TZipArchive() {
    if (zip_) zip_discard(Zip(zip_));
}

void* TZipArchive::LibZip() {
    if (zip_) return zip_;
    TSource& s = *source_;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_function_create(&TSource::Callback, &s, &error);
    if (!src) {
        const std::string text = ZipErrorText(&error);
        zip_error_fini(&error);
        throw EContainerError(text);
    }
    zip_t* z = zip_open_from_source(src, writer_ ? 0 : ZIP_RDONLY, &error);
    if (!z) {
        zip_source_free(src);
        const std::string text = ZipErrorText(&error);
        zip_error_fini(&error);
        throw EContainerError(path_ + ": " + text);
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(z, 0);
    // Members are passed to libzip by index: it has to see the ones listed.
    const bool listed = static_cast<bool>(direct_);
    if (count < 0 || static_cast<uint64_t>(count) > MaxArchiveMembers ||
        (listed && static_cast<uint64_t>(count) != direct_->Places.size())) {
        zip_discard(z);
        throw EContainerError(path_ + (listed ? ": the archive's directory reads differently"
                                              : ": archive holds more than " + std::to_string(MaxArchiveMembers) +
                                                    " members"));
    }
    zip_ = z;
    return zip_;
}

bool TZipArchive::ReadCentralDirectory() {
    TSource& s = *source_;
    auto direct = std::make_unique<TDirect>();
    direct->Ahead.Fd = s.Fd;
    if (s.Size == 0) {
        direct_ = std::move(direct); // an empty file is an empty zip
        return true;
    }
    // The end record: the last one whose comment reaches exactly to the end of the file.
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(s.Size, ZipEndRecordReach));
    std::vector<unsigned char> tail(tailSize);
    if (::pread(s.Fd, tail.data(), tailSize, static_cast<off_t>(s.Size - tailSize)) != static_cast<ssize_t>(tailSize))
        return false;
    size_t end = std::string::npos;
    for (size_t at = tailSize >= 22 ? tailSize - 22 + 1 : 0; at-- > 0;) {
        if (Get32(&tail[at]) == 0x06054b50 && at + 22 + Get16(&tail[at + 20]) == tailSize) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) return false;
    const unsigned char* e = &tail[end];
    const uint64_t endOffset = s.Size - tailSize + end;
    uint64_t count = Get16(e + 10);
    uint64_t directorySize = Get32(e + 12);
    uint64_t directoryOffset = Get32(e + 16);
    uint64_t directoryEnd = endOffset;
    if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != Get16(e + 10)) return false;
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        // Zip64: the locator just before the end record names the zip64 end record.
        if (endOffset < 20 || end < 20) return false;
        const unsigned char* l = e - 20;
        if (Get32(l) != 0x07064b50 || Get32(l + 4) != 0 || Get32(l + 16) != 1) return false;
        const uint64_t at = Get64(l + 8);
        unsigned char z[56];
        if (at > endOffset - 20 || ::pread(s.Fd, z, sizeof z, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof z))
            return false;
        if (Get32(z) != 0x06064b50 || Get32(z + 16) != 0 || Get32(z + 20) != 0 || Get64(z + 24) != Get64(z + 32))
            return false;
        count = Get64(z + 32);
        directorySize = Get64(z + 40);
        directoryOffset = Get64(z + 48);
        directoryEnd = at;
    }
    if (count > MaxArchiveMembers)
        throw EContainerError(path_ + ": archive holds more than " + std::to_string(MaxArchiveMembers) + " members");
    if (directoryOffset > directoryEnd || directoryEnd - directoryOffset != directorySize) return false;
    std::vector<unsigned char> directory(static_cast<size_t>(directorySize));
    if (directorySize > 0 && ::pread(s.Fd, directory.data(), directory.size(), static_cast<off_t>(directoryOffset)) !=
                                 static_cast<ssize_t>(directory.size()))
        return false;

    items_.reserve(static_cast<size_t>(count));
    direct->Places.reserve(static_cast<size_t>(count));
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (directory.size() - at < 46) return false;
        const unsigned char* r = &directory[at];
        if (Get32(r) != 0x02014b50) return false;
        const uint16_t flags = Get16(r + 8);
        uint16_t method = Get16(r + 10);
        const size_t nameLength = Get16(r + 28), extraLength = Get16(r + 30), commentLength = Get16(r + 32);
        if (directory.size() - at - 46 < nameLength + extraLength + commentLength) return false;
        const std::string_view raw(reinterpret_cast<const char*>(r + 46), nameLength);
        const std::string_view extra(reinterpret_cast<const char*>(r + 46 + nameLength), extraLength);
        uint64_t size = Get32(r + 24), compressed = Get32(r + 20), offset = Get32(r + 42);
        uint32_t disk = Get16(r + 34);
        if (size == 0xFFFFFFFF || compressed == 0xFFFFFFFF || offset == 0xFFFFFFFF || disk == 0xFFFF) {
            const std::string_view z = ExtraField(extra, 0x0001);
            const auto* p = reinterpret_cast<const unsigned char*>(z.data());
            size_t used = 0;
            auto take = [&](uint64_t& value, size_t bytes) {
                if (used + bytes > z.size()) return false;
                value = bytes == 8 ? Get64(p + used) : Get32(p + used);
                used += bytes;
                return true;
            };
            uint64_t disk64 = disk;
            if ((size == 0xFFFFFFFF && !take(size, 8)) || (compressed == 0xFFFFFFFF && !take(compressed, 8)) ||
                (offset == 0xFFFFFFFF && !take(offset, 8)) || (disk == 0xFFFF && !take(disk64, 4)))
                return false;
            disk = static_cast<uint32_t>(disk64);
        }
        if (disk != 0 || offset > s.Size || compressed > s.Size) return false;

        TArchiveItem item;
        if (flags & ZipFlagUtf8) {
            // libzip refuses the archive over a name flagged UTF-8 that is not: so it says.
            if (!IsValidUtf8(raw)) return false;
            item.Name = raw;
        } else {
            // The Unicode name field stands when it was made from this very name.
            const std::string_view u = ExtraField(extra, 0x7075);
            const std::string_view unicode = u.size() >= 5 ? u.substr(5) : std::string_view();
            if (u.size() >= 5 && static_cast<unsigned char>(u[0]) == 1 &&
                Get32(reinterpret_cast<const unsigned char*>(u.data() + 1)) == UpdateCRC32(0, raw.data(), raw.size()) &&
                IsValidUtf8(unicode))
                item.Name = unicode;
            else
                item.Name = DecodeOemName(raw);
        }
        if (item.Name.size() > MaxArchiveNameBytes) item.Name.clear();
        item.Size = size > static_cast<uint64_t>(MaxArchiveMemberSize) ? -1 : static_cast<int64_t>(size);
        item.CRC = Get32(r + 16);
        item.HasCRC = true;
        item.UnixTime = direct->UnixOfDosTime(Get16(r + 14), Get16(r + 12));
        item.ExternalAttributes = Get32(r + 38);
        ClassifyZipItem(item, r[5]);
        if (flags & ZipFlagEncrypted) {
            item.Encrypted = true;
            item.EncryptionMethod = (flags & ZipFlagStrongEncryption) ? ZIP_EM_UNKNOWN : ZIP_EM_TRAD_PKWARE;
        }
        if (method == ZipMethodAes) {
            // WinZip AES: the field says the strength and the real method.
            const std::string_view a = ExtraField(extra, 0x9901);
            if (a.size() != 7 || a[2] != 'A' || a[3] != 'E') return false;
            const auto* p = reinterpret_cast<const unsigned char*>(a.data());
            if (Get16(p) != 1 && Get16(p) != 2) return false;
            switch (p[4]) {
            case 1:
                item.EncryptionMethod = ZIP_EM_AES_128;
                break;
            case 2:
                item.EncryptionMethod = ZIP_EM_AES_192;
                break;
            case 3:
                item.EncryptionMethod = ZIP_EM_AES_256;
                break;
            default:
                return false;
            }
            item.Encrypted = true;
            method = Get16(p + 5);
        }
        TDirect::TPlace place;
        place.Offset = offset;
        place.CompressedSize = compressed;
        place.Method = method;
        place.Readable = !item.Encrypted && (method == ZipMethodStored || method == ZipMethodDeflated);
        direct->Places.push_back(place);
        items_.push_back(std::move(item));
        IndexName(items_.size() - 1);
        at += 46 + nameLength + extraLength + commentLength;
    }
    if (at != directory.size()) return false;
    direct_ = std::move(direct);
    return true;
}

void TZipArchive::Refresh(size_t index) {
    if (direct_ && index < direct_->Places.size()) direct_->Places[index].Readable = false;
    TArchiveItem& item = items_[index];
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(Zip(zip_), index, ZIP_FL_ENC_RAW, &st) != 0) {
        item = TArchiveItem{};
        item.Deleted = true;
        return;
    }
    // libzip decodes a name without the UTF-8 flag as code page 437; such a
    // name is decoded here in the OEM code page instead.
    const char* strict = zip_get_name(Zip(zip_), index, ZIP_FL_ENC_STRICT);
    const std::string raw = st.name ? st.name : "";
    const std::string name = strict && raw != strict ? DecodeOemName(raw) : raw;
    item.Name = name.size() <= MaxArchiveNameBytes ? name : "";
    item.Size = (st.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(st.size) : -1;
    if (item.Size > MaxArchiveMemberSize) item.Size = -1;
    item.HasCRC = (st.valid & ZIP_STAT_CRC) != 0;
    item.CRC = st.crc;
    item.UnixTime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    item.Encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    item.EncryptionMethod = item.Encrypted ? st.encryption_method : 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(Zip(zip_), index, 0, &opsys, &attributes) == 0)
        item.ExternalAttributes = attributes;
    ClassifyZipItem(item, opsys);
}

void TZipArchive::Fail(const std::string& what) {
    throw EContainerError(what + ": " + ZipErrorText(zip_get_error(Zip(zip_))));
}

void TZipArchive::ExtractDirect(size_t index, TStream& out) {
    const TArchiveItem& item = items_[index];
    TDirect& d = *direct_;
    const TDirect::TPlace& place = d.Places[index];
    if (!d.Read || place.Offset < d.LastOffset) ++ContentPasses;
    d.Read = true;
    d.LastOffset = place.Offset;
    unsigned char header[30];
    if (d.Ahead.ReadAt(place.Offset, header, sizeof header) != sizeof header || Get32(header) != 0x04034b50)
        throw EContainerError("Error extracting " + item.Name + ": Not a zip archive");
    uint64_t at = place.Offset + 30 + Get16(header + 26) + Get16(header + 28);
    const uint64_t end = at + place.CompressedSize;
    // The compressed bytes, never past the member's own.
    auto readSource = [&](unsigned char* p, size_t n) -> int64_t {
        n = static_cast<size_t>(std::min<uint64_t>(n, end - at));
        if (n == 0) return 0;
        const ssize_t got = d.Ahead.ReadAt(at, p, n);
        if (got < 0)
            throw EArchiveCRCError("Error extracting " + item.Name + ": Read error: " + SystemErrorMessage(errno));
        at += static_cast<uint64_t>(got);
        return got;
    };
    const uint32_t crc = item.CRC;
    if (place.Method == ZipMethodStored) {
        CopyBoundedMember(item.Name, item.Size, out, readSource, &crc);
        return;
    }
    if (!d.InflateReady) {
        if (inflateInit2(&d.Inflate, -MAX_WBITS) != Z_OK) throw EContainerError("Out of memory");
        d.InflateReady = true;
    } else {
        inflateReset(&d.Inflate);
    }
    TKeptBuffer input(ArchiveBlockSize);
    z_stream& z = d.Inflate;
    z.avail_in = 0;
    bool ended = false;
    CopyBoundedMember(item.Name, item.Size, out, [&](unsigned char* p, size_t n) -> int64_t {
        if (ended) return 0;
        z.next_out = p;
        z.avail_out = static_cast<uInt>(n);
        while (z.avail_out == n) {
            if (z.avail_in == 0) {
                const int64_t got = readSource(input.Data(), input.Size());
                if (got == 0) break; // the member ends too early: too few bytes come out
                z.next_in = input.Data();
                z.avail_in = static_cast<uInt>(got);
            }
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                throw EArchiveCRCError("Error extracting " + item.Name + ": Zlib error: " + zError(rc));
        }
        return static_cast<int64_t>(n - z.avail_out);
    }, &crc);
}

void TZipArchive::Extract(size_t index, TStream& out, const std::string& password) {
    if (index >= items_.size() || items_[index].Deleted) throw EContainerError("No such member");
    if (direct_ && index < direct_->Places.size() && direct_->Places[index].Readable) return ExtractDirect(index, out);
    LibZip();
    const TArchiveItem& item = items_[index];
    zip_file_t* file = zip_fopen_index_encrypted(Zip(zip_), index, 0, password.empty() ? nullptr : password.c_str());
    if (!file) {
        const int code = zip_error_code_zip(zip_get_error(Zip(zip_)));
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) {
            zip_error_clear(Zip(zip_));
            throw EArchivePasswordError("Password is incorrect.", code == ZIP_ER_WRONGPASSWD);
        }
        Fail("Error extracting " + item.Name);
    }
    struct TClose {
        zip_file_t* f;
        ~TClose() { zip_fclose(f); }
    } closer{file};
    const uint32_t crc = item.CRC;
    CopyBoundedMember(item.Name, item.Size, out, [file, &item](unsigned char* p, size_t n) -> int64_t {
        const zip_int64_t got = zip_fread(file, p, n);
        if (got < 0) {
            zip_error_t* error = zip_file_get_error(file);
            if (zip_error_code_zip(error) == ZIP_ER_CRC) throw EArchiveCRCError("CRC error in " + item.Name);
            throw EArchiveCRCError("Error extracting " + item.Name + ": " + ZipErrorText(error));
        }
        return got;
    }, item.HasCRC ? &crc : nullptr);
}

bool TZipArchive::PasswordOpens(size_t index, const std::string& password) {
    if (index >= items_.size() || !items_[index].Encrypted) return true;
    zip_file_t* file = zip_fopen_index_encrypted(Zip(LibZip()), index, 0, password.c_str());
    if (!file) {
        zip_error_clear(Zip(LibZip()));
        return false;
    }
    // The header check passes one wrong password in 256: the content decides.
    unsigned char probe[ArchiveBlockSize];
    bool ok = true;
    int64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file, probe, sizeof(probe));
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        total += got;
        if (items_[index].Size >= 0 && total > items_[index].Size) {
            ok = false;
            break;
        }
    }
    zip_fclose(file);
    return ok;
}

namespace {

// Names with a byte of 128 or more are written as UTF-8 and flagged so
// (when they are UTF-8); plain ASCII names need no flag.
zip_flags_t NameFlags(const std::string& name) {
    const bool high = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
    return high ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
}

// External attributes as Unix tools read them too: the mode in the high
// word (so unzip gives sane permissions), the DOS bits in the low byte.
zip_uint32_t UnixAndDosAttributes(uint32_t attributes, bool folder, uint32_t permissions = 0) {
    mode_t mode = (folder ? S_IFDIR : S_IFREG) | (permissions ? (permissions & 0777) : folder ? 0755 : 0644);
    if (attributes & FILE_ATTRIBUTE_READONLY) mode &= ~mode_t(0222);
    return (static_cast<zip_uint32_t>(mode) << 16) | (attributes & 0xFF) | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
}

// A file of the disk as the new content of a member. libzip's own file
// source also hands over the file's mode as the member's attributes, and
// those win on saving whenever the attributes set here equal the member's
// old ones: a replaced member would lose its read-only mark and mode.
// libzip sizes the member by the file's size before it reads the content:
// a file that is then shorter or longer fails the save instead of being
// stored cut or with more than its header says.
class TDiskFileSource {
public:
    static zip_source_t* Create(zip_t* z, const std::string& path) {
        // A missing file fails here, as the archive is changed, not when it is saved.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            zip_error_set(zip_get_error(z), ZIP_ER_OPEN, errno);
            return nullptr;
        }
        auto* state = new TDiskFileSource(path);
        zip_source_t* src = zip_source_function(z, &Callback, state);
        if (!src) delete state;
        return src;
    }

private:
    explicit TDiskFileSource(std::string path) : path_(std::move(path)) { zip_error_init(&error_); }
    ~TDiskFileSource() {
        if (fd_ >= 0) ::close(fd_);
        zip_error_fini(&error_);
    }
    zip_int64_t Failed(int code, int system = errno) {
        zip_error_set(&error_, code, system);
        return -1;
    }
    zip_int64_t Changed() { return Failed(ZIP_ER_CHANGED, 0); }

    zip_int64_t Read(void* data, zip_uint64_t length) {
        const zip_uint64_t left = static_cast<zip_uint64_t>(size_ - position_);
        if (left == 0) {
            // Nothing may follow what libzip was told of.
            char more;
            for (;;) {
                const ssize_t n = ::read(fd_, &more, 1);
                if (n == 0) return 0;
                if (n > 0) return Changed();
                if (errno != EINTR) return Failed(ZIP_ER_READ);
            }
        }
        const size_t want = static_cast<size_t>(std::min<zip_uint64_t>({length, left, 1u << 30}));
        for (;;) {
            const ssize_t n = ::read(fd_, data, want);
            if (n == 0) return Changed();
            if (n > 0) {
                position_ += n;
                return n;
            }
            if (errno != EINTR) return Failed(ZIP_ER_READ);
        }
    }

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* s = static_cast<TDiskFileSource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN: {
            if (s->fd_ < 0) s->fd_ = ::open(s->path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (s->fd_ < 0) return s->Failed(ZIP_ER_OPEN);
            struct stat info {};
            if (::fstat(s->fd_, &info) != 0) return s->Failed(ZIP_ER_READ);
            // The size told at the last look, if libzip looked.
            if (s->size_ < 0) s->size_ = info.st_size;
            if (info.st_size != s->size_) return s->Changed();
            if (::lseek(s->fd_, 0, SEEK_SET) < 0) return s->Failed(ZIP_ER_SEEK);
            s->position_ = 0;
            return 0;
        }
        case ZIP_SOURCE_READ:
            return s->Read(data, length);
        case ZIP_SOURCE_CLOSE:
            if (s->fd_ >= 0) ::close(s->fd_);
            s->fd_ = -1;
            return 0;
        case ZIP_SOURCE_FREE:
            delete s;
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s->error_);
            if (!st) return -1;
            struct stat info {};
            if ((s->fd_ >= 0 ? ::fstat(s->fd_, &info) : ::stat(s->path_.c_str(), &info)) != 0)
                return s->Failed(ZIP_ER_READ);
            // While open the size stays the one the reads are held to.
            if (s->fd_ < 0) s->size_ = info.st_size;
            zip_stat_init(st);
            st->size = static_cast<zip_uint64_t>(s->size_);
            st->mtime = info.st_mtime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error_, data, length);
        case ZIP_SOURCE_SEEK: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &s->error_);
            if (!args) return -1;
            const int64_t from = args->whence == SEEK_SET ? 0 : args->whence == SEEK_CUR ? s->position_ : s->size_;
            const int64_t to = from + args->offset;
            if ((args->whence != SEEK_SET && args->whence != SEEK_CUR && args->whence != SEEK_END) || to < 0 ||
                to > s->size_) {
                zip_error_set(&s->error_, ZIP_ER_INVAL, 0);
                return -1;
            }
            if (::lseek(s->fd_, static_cast<off_t>(to), SEEK_SET) < 0) return s->Failed(ZIP_ER_SEEK);
            s->position_ = to;
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return s->position_;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&s->error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    std::string path_;
    int fd_ = -1;
    int64_t size_ = -1;   // what libzip was told; -1 before it asked
    int64_t position_ = 0;
    zip_error_t error_;
};

} // namespace

size_t TZipArchive::AddFile(const std::string& name, const std::string& diskFile, int64_t unixTime,
                            uint32_t attributes, uint32_t permissions) {
    EnsureIndexed();
    zip_source_t* src = TDiskFileSource::Create(Zip(LibZip()), diskFile);
    if (!src) Fail("Error adding " + name);
    const zip_int64_t index = zip_file_add(Zip(LibZip()), name.c_str(), src, ZIP_FL_OVERWRITE | NameFlags(name));
    if (index < 0) {
        zip_source_free(src);
        Fail("Error adding " + name);
    }
    const size_t i = static_cast<size_t>(index);
    if (unixTime > 0) zip_file_set_mtime(Zip(LibZip()), i, static_cast<time_t>(unixTime), 0);
    zip_file_set_external_attributes(Zip(LibZip()), i, 0, ZIP_OPSYS_UNIX,
                                     UnixAndDosAttributes(attributes, false, permissions));
    if (i >= items_.size()) items_.resize(i + 1);
    Refresh(i);
    byName_.erase(name);
    IndexName(i);
    pendingContent_.insert(i);
    changed_ = true;
    return i;
}

size_t TZipArchive::AddFolder(const std::string& name, int64_t unixTime, uint32_t attributes,
                              uint32_t permissions) {
    EnsureIndexed();
    const zip_int64_t index = zip_dir_add(Zip(LibZip()), name.c_str(), NameFlags(name));
    if (index < 0) Fail("Error adding " + name);
    const size_t i = static_cast<size_t>(index);
    if (unixTime > 0) zip_file_set_mtime(Zip(LibZip()), i, static_cast<time_t>(unixTime), 0);
    zip_file_set_external_attributes(Zip(LibZip()), i, 0, ZIP_OPSYS_UNIX,
                                     UnixAndDosAttributes(attributes, true, permissions));
    if (i >= items_.size()) items_.resize(i + 1);
    Refresh(i);
    IndexName(i);
    changed_ = true;
    return i;
}

void TZipArchive::ReplaceContent(size_t index, const std::string& diskFile, const std::string& password) {
    const TArchiveItem old = items_.at(index);
    // Never store a user's encrypted content in the clear.
    if (old.Encrypted && (password.empty() || !zip_encryption_method_supported(old.EncryptionMethod, 1)))
        throw EContainerError("Error replacing " + old.Name + ": it cannot be encrypted again");
    zip_source_t* src = TDiskFileSource::Create(Zip(LibZip()), diskFile);
    if (!src) Fail("Error replacing " + old.Name);
    if (zip_file_replace(Zip(LibZip()), index, src, 0) != 0) {
        zip_source_free(src);
        Fail("Error replacing " + old.Name);
    }
    if (old.Encrypted && zip_file_set_encryption(Zip(LibZip()), index, old.EncryptionMethod, password.c_str()) != 0)
        Fail("Error encrypting " + old.Name);
    pendingContent_.insert(index);
    // Replacing keeps the member's own name, time and attributes.
    zip_file_set_external_attributes(Zip(LibZip()), index, 0, ZIP_OPSYS_UNIX,
                                     (old.ExternalAttributes & 0xFFFF0000u) ? old.ExternalAttributes
                                                                            : UnixAndDosAttributes(old.ExternalAttributes, false));
    Refresh(index);
    changed_ = true;
}

void TZipArchive::Rename(size_t index, const std::string& newName) {
    EnsureIndexed();
    const std::string old = items_.at(index).Name;
    if (zip_file_rename(Zip(LibZip()), index, newName.c_str(), NameFlags(newName)) != 0) Fail("Error renaming " + old);
    byName_.erase(old);
    Refresh(index);
    IndexName(index);
    changed_ = true;
}

void TZipArchive::Delete(size_t index) {
    EnsureIndexed();
    const std::string old = items_.at(index).Name;
    if (zip_delete(Zip(LibZip()), index) != 0) Fail("Error deleting " + old);
    auto it = byName_.find(old);
    if (it != byName_.end() && it->second == index) byName_.erase(it);
    items_[index] = TArchiveItem{};
    items_[index].Deleted = true;
    pendingContent_.erase(index);
    changed_ = true;
}

void TZipArchive::SetAttributes(size_t index, uint32_t attributes) {
    zip_uint8_t opsys = 0;
    zip_uint32_t old = 0;
    zip_file_get_external_attributes(Zip(LibZip()), index, 0, &opsys, &old);
    zip_uint32_t value = (old & 0xFFFFFF00u) | (attributes & 0xFF);
    if (opsys == ZIP_OPSYS_UNIX && (old >> 16) != 0) {
        // The mode's write bits follow the read-only bit, as on local disk.
        uint32_t mode = old >> 16;
        if (attributes & FILE_ATTRIBUTE_READONLY)
            mode &= ~0222u;
        else
            mode |= 0200u;
        value = (mode << 16) | (attributes & 0xFF);
    }
    if (zip_file_set_external_attributes(Zip(LibZip()), index, 0, opsys, value) != 0)
        Fail("Error setting the attributes of " + items_.at(index).Name);
    Refresh(index);
    changed_ = true;
}

void TZipArchive::SetUnixMode(size_t index, uint32_t mode) {
    zip_uint8_t opsys = 0;
    zip_uint32_t old = 0;
    zip_file_get_external_attributes(Zip(LibZip()), index, 0, &opsys, &old);
    if (zip_file_set_external_attributes(Zip(LibZip()), index, 0, ZIP_OPSYS_UNIX,
                                         ((mode & 0xFFFF) << 16) | (old & 0xFF)) != 0)
        Fail("Error setting the mode of " + items_.at(index).Name);
    Refresh(index);
    changed_ = true;
}

void TZipArchive::SetDosTime(size_t index, uint16_t dosDate, uint16_t dosTime) {
    if (zip_file_set_dostime(Zip(LibZip()), index, dosTime, dosDate, 0) != 0)
        Fail("Error setting the time of " + items_.at(index).Name);
    Refresh(index);
    changed_ = true;
}

void TZipArchive::Save() {
    if (!zip_) return;
    zip_t* z = Zip(zip_);
    if (!changed_) {
        zip_discard(z);
        zip_ = nullptr;
        return;
    }
    if (zip_close(z) == 0) {
        zip_ = nullptr;
        changed_ = false;
        return;
    }
    std::string why = source_->Failure.empty() ? ZipErrorText(zip_get_error(z)) : source_->Failure;
    zip_discard(z);
    zip_ = nullptr;
    changed_ = false;
    throw EContainerError("Error saving " + path_ + ": " + why);
}

void TZipArchive::SetSaveFaultHook(std::function<bool(int64_t written)> hook) {
    std::lock_guard<std::mutex> guard(faultLock);
    saveFaultHook = std::move(hook);
}
