/*
 * Turns a snapshot file into a tree of entries and answers the calls made on that tree. OpenBody
 * decodes the header and wraps the rest of the file in a bounded, forward-only stream;
 * ProcessArchive takes record after record from it, with a stack of open folders standing for the
 * nesting. What it reads is stored in the entries and marked as cached, so the getters for
 * attributes, time, size and CRC hold only fixed answers. Reading runs under Lock with the Reading
 * flag up, and leaves the whole tree or, after a failure, an empty one.
 */
#include "entSnapshot.h"

#include "entLocal.h" // IsValidEntryName, ShownName
#include "entStreams.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>
#include <vector>
#include <zlib.h>

namespace {

const std::string WritingNotSupported = "Writing to snapshots is not supported: ";

// Every write is refused, naming the entry it was meant for.
[[noreturn]] void RefuseWriting(TEntry* entry) {
    throw EContainerError(WritingNotSupported + entry->GetFullPath());
}

// Input read from the file per step of the inflater.
constexpr int32_t InflateInputChunk = 65536;

// Gives the extension with its dot: "Docs/List.ZVS" becomes ".zvs". A dot inside a folder name, as
// in "v1.2/readme", gives an empty string, and so does a name without a dot.
std::string LowerExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return {};
    std::string ext = name.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// All of count or false: the stream ended first.
bool ReadAll(TStream& stream, void* buffer, int64_t count) {
    // Read may hand out fewer bytes than asked for, so the loop goes on until count is reached.
    // After a false the buffer may be partly filled and the stream has moved on.
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(count, 1 << 20));
        const int32_t n = stream.Read(p, step);
        if (n <= 0) return false;
        p += n;
        count -= n;
    }
    return true;
}

// Puts the value together byte by byte, so the result does not depend on the machine's byte order:
// the bytes 2C 01 give 44 + 1 * 256 = 300.
template <class T> T LittleEndian(const unsigned char* p) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return static_cast<T>(v);
}

// A snapshot body, read once from the front and bounded by limit.
class TBodyStream : public TStream {
public:
    int32_t Write(const void*, int32_t) override { throw EWriteError("Stream write error"); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        // Asking for the current position is the one seek answered; any move, even forwards,
        // throws.
        if (offset == 0 && origin == TSeekOrigin::soCurrent) return position_;
        throw EStreamError("Snapshot data can only be read forwards");
    }
    int64_t GetSize() override { return -1; }

protected:
    TBodyStream(std::unique_ptr<TStream> source, uint64_t limit)
        : source_(std::move(source)), limit_(limit) {}

    std::unique_ptr<TStream> source_;
    uint64_t limit_;
    int64_t position_ = 0;
};

// Inflates a raw deflate stream as it is read.
class TInflateStream : public TBodyStream {
public:
    TInflateStream(std::unique_ptr<TStream> source, uint64_t limit)
        : TBodyStream(std::move(source), limit), input_(InflateInputChunk) {
        // Zeroed allocator fields make zlib use its own allocation, and a zero avail_in makes the
        // first Read fetch input.
        std::memset(&z_, 0, sizeof(z_));
        // Negative window bits: raw deflate, no zlib or gzip framing.
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK)
            throw EContainerError("Unable to start inflating snapshot data");
    }
    ~TInflateStream() override { inflateEnd(&z_); }

    // Goes on until count bytes are out or the deflate stream is over, so a short result means the
    // end. Damaged tells whether that end was a regular one.
    int32_t Read(void* buffer, int32_t count) override {
        if (count <= 0 || ended_) return 0;
        z_.next_out = static_cast<Bytef*>(buffer);
        z_.avail_out = static_cast<uInt>(count);
        while (z_.avail_out > 0 && !ended_) {
            // The buffer is refilled only when it is used up, because next_in points into it.
            if (z_.avail_in == 0 && !sourceEnded_) {
                const int32_t n = source_->Read(input_.data(), static_cast<int32_t>(input_.size()));
                if (n > 0) {
                    z_.next_in = input_.data();
                    z_.avail_in = static_cast<uInt>(n);
                } else {
                    sourceEnded_ = true;
                }
            }
            // The inflater may hold output of input it has taken already, so it
            // runs also when no input is left.
            const int rc = inflate(&z_, Z_NO_FLUSH);
            // Z_BUF_ERROR alone only says that no progress was possible without more input, which
            // the next round fetches. It counts as damage once the source has nothing left to
            // give.
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if ((rc == Z_BUF_ERROR && sourceEnded_) || (rc != Z_OK && rc != Z_BUF_ERROR)) {
                // The file ended inside the deflate stream, or the stream is corrupt.
                damaged_ = true;
                ended_ = true;
            }
        }
        const int32_t produced = count - static_cast<int32_t>(z_.avail_out);
        position_ += produced;
        // Tested after counting, so a body of exactly limit bytes passes: with a limit of 1000,
        // position 1000 is fine and 1001 throws.
        if (static_cast<uint64_t>(position_) > limit_)
            throw EContainerError("Snapshot data is larger than " + std::to_string(limit_) +
                                  " bytes when inflated");
        return produced;
    }

    bool Damaged() const { return damaged_; }

private:
    std::vector<unsigned char> input_;
    z_stream z_;
    bool sourceEnded_ = false;
    bool ended_ = false;
    bool damaged_ = false;
};

// A plain body: the rest of the file, counted against the same bound.
class TPlainBodyStream : public TBodyStream {
public:
    TPlainBodyStream(std::unique_ptr<TStream> source, uint64_t limit)
        : TBodyStream(std::move(source), limit) {}
    int32_t Read(void* buffer, int32_t count) override {
        const int32_t n = source_->Read(buffer, count);
        if (n > 0) position_ += n;
        if (static_cast<uint64_t>(position_) > limit_)
            throw EContainerError("Snapshot data is larger than " + std::to_string(limit_) + " bytes");
        return n;
    }
};

// One folder being read: where its children go and what their sizes add to.
struct TOpenFolder {
    explicit TOpenFolder(TContainer* folder) : Folder(folder) {}
    TContainer* Folder; // nullptr: a refused folder whose records are read and dropped
    // A hand-made file may repeat a name; pairing relies on unique names.
    std::unordered_set<std::string> Names;
    int64_t SizeSum = 0;
    bool SizeUnknown = false;
};

// The record reader's view of the body: false from every Get once it ended.
class TRecordSource {
public:
    explicit TRecordSource(TStream& body) : body_(body) {}
    bool Get(void* buffer, int64_t count) { return ReadAll(body_, buffer, count); }
    template <class T> bool GetLE(T& value) {
        unsigned char b[sizeof(T)];
        if (!Get(b, sizeof(T))) return false;
        value = LittleEndian<T>(b);
        return true;
    }
    bool GetShortString(std::string& text) {
        uint8_t length;
        if (!GetLE(length)) return false;
        // The length is a single byte, so a string from the file takes 255 bytes at most.
        text.resize(length);
        return length == 0 || Get(text.data(), length);
    }
    bool Skip(int64_t count) {
        // The body cannot seek, so the bytes are read and dropped. A count of 0 succeeds without
        // reading.
        unsigned char scratch[4096];
        while (count > 0) {
            const int64_t step = std::min<int64_t>(count, sizeof(scratch));
            if (!Get(scratch, step)) return false;
            count -= step;
        }
        return true;
    }

private:
    TStream& body_;
};

TEntry* MakeSnapshotEntry(const std::string& name, TContainer* folder, TEntryKind kind) {
    // CreateEntry may give nothing, or for a folder an entry that is no container; the plain
    // classes below then take over. ProcessArchive relies on this when it calls AsContainer on a
    // folder and adds children to it.
    TEntry* entry = CreateEntry(name, folder, kind);
    if (entry && (kind & ekFolder) && !entry->IsContainer()) {
        entry->AddRef();
        entry->Release();
        entry = nullptr;
    }
    if (entry) return entry;
    if (kind & ekFolder) return new TDirectoryContainer(name, kind, folder);
    return new TEntry(name, kind, folder);
}

// Sorts a folder's children in place and ends its loading.
void FinishFolder(TContainer* folder) {
    {
        // Loading drops only after the list is sorted and marked as cached, so a folder that is no
        // longer loading has its children in order.
        TCriticalSectionGuard guard(folder->Lock);
        SortChildren(folder->Children);
    }
    folder->SetCacheFlags(cfChildren, true);
    folder->Loading = false;
}

} // namespace

// ---- Header and body ---------------------------------------------------------------

void ReadSnapshotHeader(TStream& stream, uint16_t& flags, std::string& rootPath) {
    const EZVException bad("Unable to decode snapshot header");
    unsigned char h[SnapshotHeaderSize];
    if (!ReadAll(stream, h, SnapshotHeaderSize)) throw bad;
    if (std::memcmp(h, SnapshotMagic, 4) != 0) throw bad;
    // Bytes 6 and 7 hold the version needed with the high part first, unlike the little-endian
    // numbers of the format: 1 and 0 give 256, which is just accepted, while 0 and 9 give 9 and
    // are refused.
    if (h[6] * 256 + h[7] < SnapshotLowestVersionNeeded) throw bad;
    flags = LittleEndian<uint16_t>(h + 16);
    // Cleared before the flag is tested, so a header without a root path does not leave the
    // caller's earlier text in place.
    rootPath.clear();
    if (!(flags & ssfRootPath)) return;
    unsigned char b[4];
    if (!ReadAll(stream, b, 2)) throw bad;
    uint32_t length = LittleEndian<uint16_t>(b);
    // The mark takes the place of a 16-bit length, so 0xFFFF is never a length itself. FF FF
    // followed by 00 00 01 00 gives 65536, the largest length accepted.
    if (length == SnapshotLongRootPathMark) {
        if (!ReadAll(stream, b, 4)) throw bad;
        length = LittleEndian<uint32_t>(b);
    }
    // Tested before the resize, so a false length costs no memory.
    if (length > MaxSnapshotRootPathBytes) throw bad;
    rootPath.resize(length);
    if (length > 0 && !ReadAll(stream, rootPath.data(), length)) throw bad;
}

std::unique_ptr<TStream> MakeSnapshotBodyStream(std::unique_ptr<TStream> file, bool deflated,
                                                uint64_t limit) {
    if (deflated) return std::make_unique<TInflateStream>(std::move(file), limit);
    return std::make_unique<TPlainBodyStream>(std::move(file), limit);
}

bool SnapshotBodyDamaged(TStream& body) {
    // A plain body has no check of its own and gives false here; a cut in it shows in
    // ProcessArchive as a short record or as folders left open.
    auto* inflater = dynamic_cast<TInflateStream*>(&body);
    return inflater && inflater->Damaged();
}

// ---- TSnapshotContainer ---------------------------------------------------------------

const TEntryClass TSnapshotContainer::Class = {"TSnapshotContainer",
                                               &TSnapshotContainer::AcceptsPath,
                                               &CreateEntryOfClass<TSnapshotContainer>,
                                               &TEntry::CreateRoot,
                                               &TEntry::GetRootKey,
                                               &TContainer::GetRootPattern};

TSnapshotContainer::TSnapshotContainer(const std::string& name, TEntryKind kind, TContainer* parent)
    : TContainer(name, kind | ekFolder, parent) {
    Capabilities = (Capabilities.load() | capReadOnly) & ~capContent;
}

bool TSnapshotContainer::AcceptsPath(const std::string& name, TContainer*, TEntryKind kind) {
    // A folder whose name ends in ".zvs" is not taken, only entries with the file bit.
    if (!(kind & ekFile)) return false;
    const std::string ext = LowerExtension(name);
    return ext == ".zvss" || ext == ".zvs";
}

void TSnapshotContainer::EnsureLoaded() {
    // ProcessArchive takes Lock again on the same thread, so the lock has to allow nesting. A call
    // coming back in from the reading thread returns at the Reading test; another thread waits
    // here and then finds the children cached, or reads the file itself after a failure.
    TCriticalSectionGuard guard(Lock);
    if (Reading || HasCache(cfChildren)) return;
    SetProperty(pidChildren, TEntryList{});
    SetCacheFlags(cfChildren, false);
    ProcessArchive();
}

bool TSnapshotContainer::ProcessDirectory(const std::string&, TContainer* container, bool reload) {
    if (container == this) {
        // The file itself may have changed: read it again.
        TCriticalSectionGuard guard(Lock);
        // Dropping the children now would take away entries that ProcessArchive is still filling.
        if (Reading) return false;
        SetProperty(pidChildren, TEntryList{});
        SetCacheFlags(cfChildren, false);
        ProcessArchive();
        return true;
    }
    // The root reads every folder at once; a folder refreshed on its own
    // keeps what the file gave it.
    if (!reload && container && !container->HasCache(cfChildren))
        container->SetProperty(pidChildren, TEntryList{});
    return false;
}

// Works in three stages: OpenBody gives the stream, the record loop builds the tree unsorted, and
// FinishFolder sorts it once the file has proved complete. The loop notes a malformed record in
// truncated or unknownType and throws for a passed bound or an abort; in each case dropAll empties
// the tree before the exception leaves.
void TSnapshotContainer::ProcessArchive() {
    TCriticalSectionGuard guard(Lock);
    Reading = true;
    Loading = true;
    SetCacheFlags(cfChildren, true);
    std::vector<TContainer*> folders{this}; // every folder read, for the finishing pass
    // Whatever way this ends, every folder stops loading and the flag drops.
    struct TReadingEnd {
        TSnapshotContainer* self;
        std::vector<TContainer*>& folders;
        // This runs before guard is destroyed, so the flags drop while Lock is still held.
        ~TReadingEnd() {
            for (TContainer* f : folders)
                f->Loading = false;
            self->Reading = false;
        }
    } readingEnd{this, folders};

    auto dropAll = [this, &folders] {
        // Has to come before the children are released: the destructor of TReadingEnd writes to
        // each folder still listed. Only the snapshot itself, the first element, remains.
        folders.resize(1); // the others go with the list
        SetProperty(pidChildren, TEntryList{});
        Loading = true; // SetProperty ended the list; the guard above clears it again
    };
    // A file that cannot be read whole is never shown as a part of itself:
    // what is missing from a listing reads as gone. The next listing tries again.
    auto refuse = [&](const std::string& reason) {
        dropAll();
        SetCacheFlags(cfChildren, false);
        throw EContainerError(reason);
    };

    std::unique_ptr<TStream> body;
    try {
        body = OpenBody();
    } catch (const EContainerError& e) {
        refuse(e.what());
    }

    const std::string shown = ShownName(GetFullPath());

    // The stack holds the open ancestors of current, so an empty stack means that current is the
    // root.
    std::vector<TOpenFolder> stack;
    TOpenFolder current{this};
    int64_t entries = 0;
    bool truncated = false;
    bool anyRecord = false;
    bool rootClosed = false;
    int unknownType = -1;
    TRecordSource in(*body);
    try {
        for (bool more = true; more;) {
            // Looked at once per record and reset, so a request ends this reading but not the next
            // one.
            if (Aborted) {
                Aborted = false;
                throw EContainerError("TSnapshotContainer.ProcessArchive aborted");
            }
            uint8_t type;
            // This break leaves the loop. Those inside the switch leave only the switch, which is
            // why the cases that end the reading also clear more.
            if (!in.GetLE(type)) break;
            anyRecord = true;
            switch (type) {
            case srFolder:
            case srFile:
            case srFileWithExtra: {
                std::string name;
                FILETIME modified;
                uint32_t attributes;
                if (!in.GetShortString(name) || !in.GetLE(modified.dwLowDateTime) ||
                    !in.GetLE(modified.dwHighDateTime) || !in.GetLE(attributes)) {
                    truncated = true;
                    more = false;
                    break;
                }
                int64_t size = 0;
                uint32_t crc = CRCNotAvailable;
                std::string version;
                if (type != srFolder) {
                    int32_t size32;
                    if (!in.GetLE(size32)) {
                        truncated = true;
                        more = false;
                        break;
                    }
                    // A size of 5000000000 is stored as -1 followed by the 64-bit value. A size
                    // that is still negative after this is later treated as not available.
                    size = size32;
                    if (size32 == -1 && !in.GetLE(size)) {
                        truncated = true;
                        more = false;
                        break;
                    }
                    if (!in.GetLE(crc)) {
                        truncated = true;
                        more = false;
                        break;
                    }
                }
                if (type == srFileWithExtra) {
                    uint16_t blockLength;
                    uint8_t kind;
                    // The block counts its own length word and kind byte.
                    if (!in.GetLE(blockLength) || blockLength < 3 || !in.GetLE(kind)) {
                        truncated = true;
                        more = false;
                        break;
                    }
                    // For the version "1.2.3" blockLength is 9: 3 bytes already counted, 1 length
                    // byte and 5 characters. rest starts at 6 and ends at 0. With a blockLength of
                    // 8 the text would reach past its block, and the record counts as malformed.
                    int64_t rest = blockLength - 3;
                    if (kind == sekVersion && rest >= 1) {
                        if (!in.GetShortString(version) || static_cast<int64_t>(version.size()) + 1 > rest) {
                            truncated = true;
                            more = false;
                            break;
                        }
                        rest -= static_cast<int64_t>(version.size()) + 1;
                    }
                    // Blocks of other kinds, and bytes after the version, are passed over by
                    // length so that the next record starts at the right byte.
                    if (!in.Skip(rest)) {
                        truncated = true;
                        more = false;
                        break;
                    }
                }
                // Decided only after the whole record is read, since the next one must be found
                // either way. Inside a refused folder current.Folder is null, so its contents are
                // dropped without a message each.
                bool refused = !current.Folder;
                if (!refused && !IsValidEntryName(name)) {
                    refused = true;
                    LogMessage("Snapshot " + shown + " holds the unusable name \"" + ShownName(name) +
                                   "\"; left out",
                               llError);
                } else if (!refused && !current.Names.insert(name).second) {
                    refused = true;
                    LogMessage("Snapshot " + shown + " repeats the name \"" + ShownName(name) +
                                   "\"; left out",
                               llError);
                }
                // With the root, stack.size() + 1 folders are open. When 1023 are open one more
                // may follow; when 1024 are open the next throws. Refused folders count as well,
                // because they also grow the stack.
                if (type == srFolder && static_cast<int32_t>(stack.size()) + 1 >= MaxSnapshotDepth)
                    throw EContainerError("Snapshot " + shown + " nests folders deeper than " +
                                          std::to_string(MaxSnapshotDepth) + " levels");
                if (refused) {
                    // A refused folder is opened like any other, so that its end record closes it
                    // and not its parent.
                    if (type == srFolder) {
                        stack.push_back(std::move(current));
                        current = TOpenFolder{nullptr};
                    }
                    break;
                }
                if (++entries > MaxSnapshotEntries)
                    throw EContainerError("Snapshot " + shown + " holds more than " +
                                          std::to_string(MaxSnapshotEntries) + " entries");
                const TEntryKind kind = type == srFolder ? ekFolder : ekFile;
                TEntry* entry = MakeSnapshotEntry(name, current.Folder, kind);
                entry->Attributes = attributes;
                entry->ModifiedTime = modified;
                // cfVersion is set even when no version text came, so its absence counts as known.
                TEntryCacheFlags cached = cfAttributes | cfModifiedTime | cfVersion;
                if (type != srFolder) {
                    entry->Size = size < 0 ? SizeNotAvailable : size;
                    entry->CRC = crc;
                    cached = cached | cfSize | cfCRC;
                    // One file of unknown size makes the folder's total unknown rather than too
                    // small.
                    if (size < 0)
                        current.SizeUnknown = true;
                    else
                        current.SizeSum += size;
                }
                if (!version.empty()) entry->SetProperty(pidVersion, version);
                entry->SetCacheFlags(cached, true);
                TContainer* folder = type == srFolder ? entry->AsContainer() : nullptr;
                if (folder) {
                    // Set before the parent lists the folder: its children count as cached, while
                    // Loading tells that the list still grows.
                    folder->Loading = true;
                    folder->SetCacheFlags(cfChildren, true);
                    folders.push_back(folder);
                }
                current.Folder->AddChildEntryUnsorted(entry);
                if (type == srFolder) {
                    // The parent is put aside with its names and size sum, which are needed again
                    // when the end record of this folder brings it back.
                    stack.push_back(std::move(current));
                    current = TOpenFolder{folder};
                }
                break;
            }
            case srSkipped: {
                uint8_t kind;
                uint16_t length;
                // Here length counts only the bytes that follow it, unlike the length of an extra
                // block: 10 means that 10 bytes are skipped.
                if (!in.GetLE(kind) || !in.GetLE(length) || !in.Skip(length)) {
                    truncated = true;
                    more = false;
                }
                break;
            }
            case srEndFolder: {
                // The end record that finds no open ancestor closes the root. Whatever follows it
                // is not read.
                if (stack.empty()) {
                    rootClosed = true;
                    more = false;
                    break;
                }
                const TOpenFolder done = std::move(current);
                current = std::move(stack.back());
                stack.pop_back();
                // A refused folder adds nothing to its parent, neither a size nor an unknown one.
                if (!done.Folder) break;
                if (!done.SizeUnknown) {
                    done.Folder->Size = done.SizeSum;
                    done.Folder->SetCacheFlags(cfSize, true);
                    // Totals move up as folders close: files of 100 and 50 bytes give this folder
                    // 150, and the parent's sum grows by 150. A total thus covers the whole
                    // subtree.
                    current.SizeSum += done.SizeSum;
                } else {
                    done.Folder->Size = SizeNotAvailable;
                    current.SizeUnknown = true;
                }
                break;
            }
            default:
                // Anything read after it could belong anywhere: the rest of the tree is unknown.
                unknownType = type;
                more = false;
                break;
            }
        }
    } catch (...) {
        // Reached by the abort, the depth and entry bounds and errors of the body stream; the
        // exception goes on unchanged.
        dropAll();
        SetCacheFlags(cfChildren, false);
        throw;
    }
    // An empty body is the snapshot of nothing; any other ends with the root's end record.
    if (SnapshotBodyDamaged(*body))
        refuse("Snapshot " + shown + " is damaged or incomplete: its compressed data is cut short or corrupt");
    // Tested after the damage of the stream, which can also show as a cut record or an open
    // folder, so that the message names the cause nearest to the fault.
    if (truncated) refuse("Snapshot " + shown + " is damaged or incomplete: a record is cut short or malformed");
    if (unknownType >= 0)
        refuse("Snapshot " + shown + " is damaged or incomplete: it holds a record of unknown type " +
               std::to_string(unknownType));
    if (anyRecord && !rootClosed)
        refuse("Snapshot " + shown + " is damaged or incomplete: its data ends before its folders are closed");
    body.reset();

    for (TContainer* folder : folders)
        FinishFolder(folder);
}

bool TSnapshotContainer::ReadHeader() {
    try {
        std::unique_ptr<TStream> file = OpenRead();
        uint16_t flags = 0;
        // Filled locally and copied under Lock only when the whole header was decoded, so a failed
        // attempt leaves RootPath as it was.
        std::string rootPath;
        ReadSnapshotHeader(*file, flags, rootPath);
        TCriticalSectionGuard guard(Lock);
        RootPath = rootPath;
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<TStream> TSnapshotContainer::OpenBody() {
    try {
        std::unique_ptr<TStream> file = OpenRead();
        uint16_t flags = 0;
        std::string rootPath;
        ReadSnapshotHeader(*file, flags, rootPath);
        {
            TCriticalSectionGuard guard(Lock);
            RootPath = rootPath;
        }
        // ReadSnapshotHeader has taken exactly the header and the root path, so the file stands at
        // the first byte of the body when the wrapper takes it over.
        return MakeSnapshotBodyStream(std::move(file), (flags & ssfDeflated) != 0);
    } catch (const std::exception& e) {
        // Gives failures of opening and of decoding one type, the one ProcessArchive catches to
        // empty the container.
        throw EContainerError("Unable to read snapshot " + ShownName(GetFullPath()) + ": " + e.what());
    }
}

std::string TSnapshotContainer::GetEntryFolderPath(TEntry* entry) {
    std::string path;
    // Climbs from the entry to the snapshot and puts each name in front: an entry in folder b of
    // folder a gives "a/b/", one directly below the snapshot gives an empty string.
    for (TContainer* c = entry->Parent; c && c != this; c = c->Parent)
        path = c->GetName() + "/" + path;
    return path;
}

std::string TSnapshotContainer::GetEntryFullPath(TEntry* entry) {
    if (!Parent) return GetEntryFolderPath(entry) + entry->GetName();
    return Parent->GetEntryFullPath(entry);
}

uint32_t TSnapshotContainer::GetEntryAttributes(TEntry*) {
    // ProcessArchive put the recorded attributes into the entry itself; this fixed answer reads
    // nothing from the file.
    return 0;
}

FILETIME TSnapshotContainer::GetEntryModifiedTime(TEntry*) {
    return FILETIME{};
}

int64_t TSnapshotContainer::GetEntrySize(TEntry*) {
    throw EContainerError("Unable to access snapshot data");
}

uint32_t TSnapshotContainer::GetEntryCRC(TEntry*) {
    // Only what the file stored; there is no content to compute one from.
    return CRCNotAvailable;
}

std::unique_ptr<TStream> TSnapshotContainer::OpenStream(TEntry*, uint8_t) {
    throw EContainerError("Snapshots do not contain file data");
}

void TSnapshotContainer::RenameEntry(TEntry* entry, const std::string&) {
    RefuseWriting(entry);
}
void TSnapshotContainer::SetEntryAttributes(TEntry* entry, uint32_t) {
    RefuseWriting(entry);
}
void TSnapshotContainer::SetEntryModifiedTime(TEntry* entry, FILETIME) {
    RefuseWriting(entry);
}
void TSnapshotContainer::DeleteEntry(TEntry* entry) {
    RefuseWriting(entry);
}
TEntry* TSnapshotContainer::CopyEntryIn(TEntry* source, TContainer* target) {
    // The target holds no such entry yet, so the message is built from the path it would have had.
    throw EContainerError(WritingNotSupported + AddTrailingSlash(target->GetFullPath()) + source->Name);
}
void TSnapshotContainer::MoveEntryWithin(TEntry* entry, TContainer*) {
    RefuseWriting(entry);
}
void TSnapshotContainer::CopyEntryContent(TEntry*, TStream&) {
    throw EContainerError("Snapshots do not contain file data");
}
TEntry* TSnapshotContainer::CreateChild(const std::string& name, TContainer* container, TEntryKind) {
    throw EContainerError(WritingNotSupported + AddTrailingSlash(container->GetFullPath()) + name);
}
