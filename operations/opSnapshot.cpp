/*
 * Records a container tree in a compact binary form by walking it twice. The first walk counts
 * entries and sums weights for the progress display; the second emits records, which gather in a
 * buffer and pass, deflated if asked, to the output stream. The header must go out before the
 * walks, and finishing must come last, since it ends the compressed data and commits the stream.
 * Cancelling or an exception skips that commit, and a replacing file stream then deletes its
 * temporary file when destroyed.
 */
#include "opSnapshot.h"
#include "opSnapshotEntries.h"

#include "entLocal.h" // ShownName
#include "zvAtomicFile.h"
#include "zvExceptions.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvTime.h"
#include "zvUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snapshot_entries {

std::string ShownPath(TEntry* entry) {
    return ShownName(Guarded<std::string>(entry->Name, [&] { return entry->GetDisplayPath(); }));
}

void ReportProblem(const std::string& text) {
    LogMessage(text, llError);
    ReportOperationProblem(text);
}

bool IsSnapshotFile(TEntry* entry) {
    return dynamic_cast<TSnapshotContainer*>(entry) != nullptr;
}

bool IsFolderLink(TEntry* entry) {
    return (Guarded<uint32_t>(0, [&] { return entry->GetAttributes(); }) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The lower bound lets empty and tiny files move the progress too. Both walks use this function,
// so the sums they build are comparable.
int64_t FileWeight(TEntry* entry) {
    return std::max<int64_t>(Guarded<int64_t>(0, [&] { return entry->GetSize(); }), MinFileProgressBytes);
}

void TSnapshotWalkBase::WriteFileEntry(TEntry* entry) {
    ++fileNumber_;
    OperationProgress.SetCurrentItem("Writing (" + std::to_string(fileNumber_) + " of " +
                                     std::to_string(entryCount_) + "): " + entry->Name);
    OperationProgress.ItemPercent = 0;
    writer_.WriteFile(entry);
    // Added only after the write, so the percentage covers finished files. BytesDone holds a
    // percentage here: 300 written of a total of 1200 gives 25. The test avoids a division by zero
    // when nothing was weighed.
    writtenWeight_ += FileWeight(entry);
    if (totalWeight_ > 0) OperationProgress.BytesDone = writtenWeight_ * 100 / totalWeight_;
}

} // namespace snapshot_entries

using namespace snapshot_entries;

namespace {

// A file written beside its final name and renamed over it by Commit;
// destroyed without a commit, it removes itself and the old file stays.
class TReplacingFileStream : public THandleStream, public ICommittableStream {
public:
    // The base starts with handle -1 because the temporary file can be created only once the
    // members exist. If creation fails the constructor raises, the destructor does not run, and
    // there is no file to remove.
    explicit TReplacingFileStream(const std::string& path) : THandleStream(-1), path_(path) {
        handle_ = CreateTemporaryBeside(path, temp_);
        if (handle_ < 0)
            throw EFCreateError("Cannot create file \"" + path + "\". " + SystemErrorMessage(errno));
        guard_.Arm(temp_);
    }
    ~TReplacingFileStream() override {
        if (!committed_) ::unlink(temp_.c_str());
    }

    // A second call does nothing. If a step raises, committed_ stays false and the destructor
    // still removes the temporary file.
    void Commit() override {
        if (committed_) return;
        struct stat st {};
        // A replaced file keeps its mode; a new one is readable by others like any saved file.
        const mode_t mode = ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
        // The order matters: mode and data are settled on the temporary file before the rename
        // makes it visible under the final name. Renaming before the fsync could leave an
        // incomplete file there after a crash.
        if (::fchmod(handle_, mode) != 0 || ::fsync(handle_) != 0 ||
            ::rename(temp_.c_str(), path_.c_str()) != 0)
            throw EWriteError("Error writing " + path_ + ": " + SystemErrorMessage(errno));
        committed_ = true;
        guard_.Disarm();
    }

private:
    std::string path_;
    std::string temp_;
    TTempFileSignalGuard guard_;
    bool committed_ = false;
};

// The walk of a container tree into a writer, with its progress.
class TTreeWalk : public TSnapshotWalkBase {
public:
    TTreeWalk(TBinarySSWriter& writer, TSnapshotOptions options)
        : TSnapshotWalkBase(writer), options_(options) {}

    // A snapshot inside the tree stays a file even with soExpandArchives. Other archives, which
    // are both file and container, are files unless that option is on; a plain folder gives false.
    bool WritesAsFile(TEntry* child) const {
        if (IsSnapshotFile(child)) return true;
        return (child->GetKind() & ekFile) && (!(options_ & soExpandArchives) || !child->IsContainer());
    }

    // Applies the same depth, link and subfolder tests as Write and WriteChild. Change them
    // together, or the progress total drifts away from what is written.
    void Count(TContainer* container, bool isRoot, int32_t depth) {
        try {
            container->EnsureLoaded();
        } catch (const std::exception& e) {
            // Logged quietly and counted as nothing, because Write loads the container again and
            // deals with a failure there.
            LogException(e, llInfo);
            return;
        }
        TEntryList children = container->ReferencedChildren();
        entryCount_ += static_cast<int64_t>(children.size());
        const size_t count = children.size();
        for (size_t i = 0; i < count && !OperationCancelled; ++i) {
            TEntry* child = children[i];
            if (WritesAsFile(child))
                totalWeight_ += FileWeight(child);
            else if (child->IsContainer() && (options_ & soSubfolders) && depth + 1 < MaxSnapshotDepth - 1 &&
                     !IsFolderLink(child))
                Count(child->AsContainer(), false, depth + 1);
            // Only the root's loop sets the percentage; nested folders would make it jump back.
            // With 8 children, finishing the third gives 3 * 100 / 8 = 37.
            if (isRoot) OperationProgress.ItemPercent = static_cast<int32_t>((i + 1) * 100 / count);
        }
        ReleaseEntries(children);
    }

    // Writes the container (its record unless it is the root) and what it holds.
    void Write(TContainer* container, bool isRoot, int32_t depth) {
        OperationProgress.SetCurrentItem("Writing " + container->Name);
        std::string listingError;
        try {
            container->EnsureLoaded();
        } catch (const std::exception& e) {
            // The text is kept instead of raised because the reaction differs: an archive becomes
            // a file record, while a folder or the root is reported and the walk goes on.
            listingError = e.what();
        }
        if (!listingError.empty() && !isRoot && (container->GetKind() & ekFile)) {
            // An archive that does not open is still a file.
            WriteFileEntry(container);
            return;
        }
        // Written only after the listing was tried, since a folder record already sent could not
        // be turned into the file record of an archive that fails to open.
        if (!isRoot) writer_.WriteFolder(container);
        if (!listingError.empty()) {
            ReportProblem("Error reading " + ShownPath(container) + ": " + listingError);
        } else if (isRoot || (options_ & soSubfolders)) {
            TEntryList children = container->ReferencedChildren();
            try {
                for (TEntry* child : children) {
                    if (OperationCancelled) break;
                    WriteChild(child, depth);
                }
            } catch (...) {
                // A storage error may pass through here, so the children's references are given
                // back before it travels on.
                ReleaseEntries(children);
                throw;
            }
            ReleaseEntries(children);
        }
        // Closes the folder on the unreadable and cancelled paths too. The root also gets this
        // mark, although it has no folder record of its own.
        writer_.EndFolder(container);
    }

private:
    void WriteChild(TEntry* child, int32_t depth) {
        // Tested here because WriteFile and WriteFolder raise on such a name, which would end the
        // whole snapshot instead of skipping one entry.
        if (!SnapshotNameStorable(child->Name)) {
            ReportProblem("Name too long for a snapshot, skipped: " + ShownPath(child));
            return;
        }
        if (WritesAsFile(child) || !child->IsContainer()) {
            WriteFileEntry(child);
            return;
        }
        TContainer* folder = child->AsContainer();
        // The root has depth 0 and its child folders depth 1. If the limit were 10, a folder at
        // depth 8 would still be written and one at depth 9 skipped with everything below it.
        if (depth + 1 >= MaxSnapshotDepth - 1) {
            ReportProblem("Folder nested too deeply for a snapshot, skipped: " + ShownPath(child));
            return;
        }
        // A link is recorded as an empty folder. Following it could repeat a tree or loop forever
        // when it points to one of its own parents.
        if (IsFolderLink(child)) {
            writer_.WriteFolder(folder);
            writer_.EndFolder(folder);
            return;
        }
        Write(folder, false, depth + 1);
    }

    TSnapshotOptions options_;
};

} // namespace

bool SnapshotNameStorable(const std::string& name) {
    return name.size() <= SnapshotMaxNameLength;
}

// ---- TBinarySSWriter -------------------------------------------------------------

TBinarySSWriter::TBinarySSWriter(std::unique_ptr<TStream> output, TSnapshotOptions options)
    : output_(std::move(output)), options_(options) {
    buffer_.reserve(SnapshotWriteBuffer);
}

TBinarySSWriter::~TBinarySSWriter() {
    if (deflating_) deflateEnd(&z_);
}

void TBinarySSWriter::Put(const void* data, size_t size) {
    buffer_.append(static_cast<const char*>(data), size);
}

// Writes the lowest byte first whatever the machine's byte order: 0x1234 as two bytes becomes 34
// 12. Negative values are sign-extended by the cast, so -1 as four bytes becomes FF FF FF FF.
template <class T> void TBinarySSWriter::PutLE(T value) {
    unsigned char b[sizeof(T)];
    uint64_t v = static_cast<uint64_t>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        b[i] = static_cast<unsigned char>(v >> (8 * i));
    Put(b, sizeof(T));
}

void TBinarySSWriter::PutShortString(const std::string& text) {
    // The length goes into a single byte, where 300 would wrap to 44 and make the following bytes
    // unreadable as records.
    if (text.size() > SnapshotMaxNameLength)
        throw EZVException("Name too long for a snapshot: " + ShownName(text));
    PutLE<uint8_t>(static_cast<uint8_t>(text.size()));
    Put(text.data(), text.size());
}

// Empties buffer_ completely in either mode. Before deflating_ is set the bytes go out as they
// are.
void TBinarySSWriter::Flush(bool finish) {
    if (!deflating_) {
        if (!buffer_.empty()) output_->WriteBuffer(buffer_.data(), static_cast<int32_t>(buffer_.size()));
        buffer_.clear();
        return;
    }
    z_.next_in = reinterpret_cast<Bytef*>(buffer_.data());
    z_.avail_in = static_cast<uInt>(buffer_.size());
    for (;;) {
        z_.next_out = deflated_.data();
        z_.avail_out = static_cast<uInt>(deflated_.size());
        const int rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) throw EZVException("Unable to compress snapshot data");
        const size_t produced = deflated_.size() - z_.avail_out;
        if (produced > 0) output_->WriteBuffer(deflated_.data(), static_cast<int32_t>(produced));
        // A full output block may mean that more is pending, so the loop goes on until deflate
        // leaves room. When finishing, only Z_STREAM_END will do, which can take several rounds.
        // Z_BUF_ERROR is harmless here: it means that the last round had nothing left to do.
        if (finish ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
    }
    buffer_.clear();
}

void TBinarySSWriter::WriteHeader(TContainer* root) {
    unsigned char h[SnapshotHeaderSize] = {};
    std::memcpy(h, SnapshotMagic, 4);
    h[4] = SnapshotVersionMajor;
    h[5] = SnapshotVersionMinor;
    // This number is stored high byte first, unlike the other multi-byte fields: 258 would become
    // 1, 2.
    h[6] = SnapshotLowestVersionNeeded / 256;
    h[7] = SnapshotLowestVersionNeeded % 256;
    const FILETIME created = NowLocalFileTime();
    for (int i = 0; i < 4; ++i) {
        h[8 + i] = static_cast<unsigned char>(created.dwLowDateTime >> (8 * i));
        h[12 + i] = static_cast<unsigned char>(created.dwHighDateTime >> (8 * i));
    }
    uint16_t flags = ssfNone;
    if (options_ & soDeflate) flags |= ssfDeflated;
    if (options_ & soStoreRootPath) flags |= ssfRootPath;
    h[16] = static_cast<unsigned char>(flags);
    h[17] = static_cast<unsigned char>(flags >> 8);
    // The header goes straight to the output, past buffer_, so nothing may be buffered before this
    // call.
    output_->SetPosition(0);
    output_->WriteBuffer(h, SnapshotHeaderSize);
    if (options_ & soStoreRootPath) {
        const std::string path = root->GetFullPath();
        // A short path has a two-byte length. A longer one has the mark in that place, followed by
        // a four-byte length.
        if (path.size() <= SnapshotMaxShortRootPath) {
            PutLE<uint16_t>(static_cast<uint16_t>(path.size()));
        } else {
            PutLE<uint16_t>(SnapshotLongRootPathMark);
            PutLE<uint32_t>(static_cast<uint32_t>(path.size()));
        }
        Put(path.data(), path.size());
        // Pushes the path out uncompressed. Left in the buffer, it would become part of the
        // deflated body that starts below.
        Flush(false);
    }
    if (options_ & soDeflate) {
        // Raw deflate (negative window bits): no zlib or gzip framing.
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw EZVException("Unable to compress snapshot data");
        // Set only after a successful start, so neither Flush nor the destructor touches a deflate
        // state that was never set up.
        deflating_ = true;
        deflated_.resize(SnapshotWriteBuffer);
    }
}

void TBinarySSWriter::Finish() {
    // Needed even with an empty buffer, because deflate still has to write its held-back data and
    // the end of the stream. The commit follows once all bytes are in the output.
    Flush(true);
    if (deflating_) {
        deflateEnd(&z_);
        deflating_ = false;
    }
    CommitStream(*output_);
}

void TBinarySSWriter::WriteFile(TEntry* entry) {
    // Everything is read before the first byte goes into the buffer, so a
    // refused name leaves no half record behind.
    if (!SnapshotNameStorable(entry->Name))
        throw EZVException("Name too long for a snapshot: " + ShownName(entry->Name));
    const FILETIME modified = Guarded<FILETIME>(FILETIME{}, [&] { return entry->GetModifiedTime(); });
    uint32_t attributes = Guarded<uint32_t>(0, [&] { return entry->GetAttributes(); });
    // The failure value has all bits set and would otherwise be stored as if every attribute
    // applied.
    if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;
    const int64_t size = Guarded<int64_t>(0, [&] { return entry->GetSize(); });
    uint32_t crc = CRCNotAvailable;
    if (options_ & soStoreCRCs)
        crc = Guarded<uint32_t>(CRCNotAvailable, [&] { return entry->GetCRC(); });
    else if (entry->HasCache(cfCRC))
        crc = entry->CRC;
    std::string version;
    if (options_ & soStoreVersions) {
        version = Guarded<std::string>(std::string(), [&] { return entry->GetVersion(); });
        // Only the version text is dropped; the file still gets its record.
        if (version.size() > SnapshotMaxNameLength) {
            ReportProblem("Version text too long for a snapshot, not stored: " + ShownPath(entry));
            version.clear();
        }
    }

    // The record type tells a reader whether an extra block follows the CRC, so it must agree with
    // the test on version below.
    PutLE<uint8_t>(version.empty() ? srFile : srFileWithExtra);
    PutShortString(entry->Name);
    PutLE<uint32_t>(modified.dwLowDateTime);
    PutLE<uint32_t>(modified.dwHighDateTime);
    PutLE<uint32_t>(attributes);
    // Ordinary sizes take four bytes. Sizes from SnapshotLongSizeFrom up, and negative ones, take
    // twelve: -1 as a mark, then the full 64-bit value.
    if (size >= 0 && size < SnapshotLongSizeFrom) {
        PutLE<int32_t>(static_cast<int32_t>(size));
    } else {
        PutLE<int32_t>(-1);
        PutLE<int64_t>(size);
    }
    PutLE<uint32_t>(crc);
    if (!version.empty()) {
        PutLE<uint16_t>(static_cast<uint16_t>(version.size() + 4));
        PutLE<uint8_t>(sekVersion);
        PutShortString(version);
    }
    // Checked only between records, so the buffer can grow past the limit by part of a record.
    if (buffer_.size() >= SnapshotWriteBuffer) Flush(false);
}

// Opens a folder: the records that follow belong to it until the matching EndFolder, so the two
// calls must be paired.
void TBinarySSWriter::WriteFolder(TContainer* container) {
    if (!SnapshotNameStorable(container->Name))
        throw EZVException("Name too long for a snapshot: " + ShownName(container->Name));
    const FILETIME modified = Guarded<FILETIME>(FILETIME{}, [&] { return container->GetModifiedTime(); });
    uint32_t attributes = Guarded<uint32_t>(0, [&] { return container->GetAttributes(); });
    if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;
    PutLE<uint8_t>(srFolder);
    PutShortString(container->Name);
    PutLE<uint32_t>(modified.dwLowDateTime);
    PutLE<uint32_t>(modified.dwHighDateTime);
    PutLE<uint32_t>(attributes);
    if (buffer_.size() >= SnapshotWriteBuffer) Flush(false);
}

void TBinarySSWriter::EndFolder(TContainer*) {
    PutLE<uint8_t>(srEndFolder);
    if (buffer_.size() >= SnapshotWriteBuffer) Flush(false);
}

// ---- Writing a tree ---------------------------------------------------------------------

bool WriteSnapshot(TContainer* root, std::unique_ptr<TStream> stream, TSnapshotOptions options) {
    TEntryRef hold(root);
    TBinarySSWriter writer(std::move(stream), options);
    writer.WriteHeader(root);
    OperationProgress.ItemPercent = 0;
    OperationProgress.BytesDone = 0;
    OperationProgress.SetCurrentItem("Building tree");

    TTreeWalk walk(writer, options);
    walk.Count(root, true, 0);
    if (OperationCancelled) return false;
    // The final compression step.
    if (options & soDeflate) walk.AddFinalWeight(MinFileProgressBytes);

    OperationProgress.SetCurrentItem("Writing snapshot");
    walk.Write(root, true, 0);
    // A cancelled walk returns normally with the tree cut short. Without this second test, Finish
    // would commit the partial snapshot over the old file.
    if (OperationCancelled) return false;
    writer.Finish();
    return true;
}

std::unique_ptr<TStream> MakeReplacingFileStream(const std::string& path) {
    return std::make_unique<TReplacingFileStream>(path);
}

bool SaveSnapshotFile(const std::string& path, TContainer* root, TSnapshotOptions options) {
    return WriteSnapshot(root, MakeReplacingFileStream(path), options);
}
