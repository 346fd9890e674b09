// Writing snapshot files: one side of a comparison (or any folder) recorded
// as a tree of names, times, attributes, sizes and, optionally, CRCs and
// version texts, without file contents. The snapshot container reads them
// back as a read-only folder.
//
// The body goes out as it is walked (through raw deflate when asked), and a
// file written by SaveSnapshotFile replaces the old one only once it is
// complete: a failed or cancelled write leaves the old file as it was.
#pragma once

#include "entEntries.h"
#include "entSnapshot.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

enum TSnapshotOptions : uint8_t {
    soNone = 0,
    soDeflate = 0x01,
    soSubfolders = 0x02, // without it only the root's direct children, subfolders empty
    soStoreCRCs = 0x04,  // otherwise only CRCs already known
    soStoreRootPath = 0x08,
    soExpandArchives = 0x10, // archive files written as folders of their contents
    soStoreVersions = 0x20
};
constexpr TSnapshotOptions operator|(TSnapshotOptions a, TSnapshotOptions b) {
    return static_cast<TSnapshotOptions>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

// The bytes that one record buffers before they go to the output (or the
// deflater): large enough that writes are few, small enough to stay cheap.
inline constexpr size_t SnapshotWriteBuffer = 65536;

// Whether a name fits a record (one length byte).
bool SnapshotNameStorable(const std::string& name);

class TSnapshotWriter {
public:
    virtual ~TSnapshotWriter() = default;
    virtual void WriteHeader(TContainer* root) = 0;
    virtual void Finish() = 0;
    virtual void WriteFile(TEntry* entry) = 0;
    virtual void WriteFolder(TContainer* container) = 0;
    virtual void EndFolder(TContainer* container) = 0;
};

class TBinarySSWriter : public TSnapshotWriter {
public:
    TBinarySSWriter(std::unique_ptr<TStream> output, TSnapshotOptions options);
    // Drops an unfinished deflate state; never raises.
    ~TBinarySSWriter() override;

    void WriteHeader(TContainer* root) override;
    // Ends the body (the deflate stream) and commits the output.
    void Finish() override;
    // Raises EZVException when the name cannot be stored; nothing of the
    // record is written then.
    void WriteFile(TEntry* entry) override;
    void WriteFolder(TContainer* container) override;
    void EndFolder(TContainer* container) override;

    TStream& Output() { return *output_; }

private:
    void Put(const void* data, size_t size);
    template <class T> void PutLE(T value);
    void PutShortString(const std::string& text);
    // Sends the buffered record bytes on; finish ends the deflate stream.
    void Flush(bool finish);

    std::unique_ptr<TStream> output_;
    TSnapshotOptions options_;
    std::string buffer_;
    z_stream z_{};
    bool deflating_ = false;
    std::vector<unsigned char> deflated_;
};

// Writes the container's tree to stream (handed over and freed) and commits
// it when it is committable. False when OperationCancelled stopped it (the
// stream is then not committed). Entries that cannot be stored or read are
// reported with ReportOperationProblem and logged; storage errors raise.
bool WriteSnapshot(TContainer* root, std::unique_ptr<TStream> stream, TSnapshotOptions options);

// A file stream for path that writes beside it and replaces it on commit;
// destroyed without a commit it leaves nothing behind and the old file as it was.
std::unique_ptr<TStream> MakeReplacingFileStream(const std::string& path);

// Writes a snapshot of root to path, replacing an existing file only once
// the new one is complete and on disk. False when cancelled; raises on
// failure; either way an old file at path stays as it was.
bool SaveSnapshotFile(const std::string& path, TContainer* root, TSnapshotOptions options);
