// External sort of a table's records through temporary files: a polyphase
// merge of the input's natural runs over five files, so that only a few
// records are ever held in memory.
#pragma once

#include "zvFileAPI.h"

#include <memory>
#include <string>
#include <vector>

class TProgress;

class TSortRecord {
public:
    virtual ~TSortRecord() = default;
    virtual void Assign(const TSortRecord& other) = 0;
    virtual void ReadFrom(TStream& stream) = 0;
    virtual void WriteTo(TStream& stream) const = 0;
};

class TSortTable {
public:
    virtual ~TSortTable() = default;
    virtual std::unique_ptr<TSortRecord> NewRecord() = 0;
    // The next input record (owned by the table), nullptr at the end.
    virtual TSortRecord* NextRecord() = 0;
    // a sorts after b.
    virtual bool Greater(const TSortRecord& a, const TSortRecord& b) = 0;
    // Optional: appends to key units that order records as Greater does when
    // keys are compared unit by unit, a key that begins another first. False
    // when the table has no such form; Greater is used then.
    virtual bool AppendSortKey(const TSortRecord&, std::vector<char32_t>&) { return false; }
    // Takes the records back in sorted order.
    virtual void OutputRecord(const TSortRecord& record) = 0;

    TProgress* Progress = nullptr;
};

// A private temporary file (mode 0600, in the run's private temporary
// folder) written and then read from its start through a buffer; deleted
// with the object.
class TTempRecordFile : public TStream {
public:
    TTempRecordFile();
    ~TTempRecordFile() override;
    // Empties the file for writing.
    void Rewrite();
    // Flushes what was written and goes back to the start for reading.
    void Rewind();
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    void Flush();
    static constexpr int32_t BufferBytes = 1 << 16;
    std::string path_;
    int fd_ = -1;
    std::vector<char> buffer_;
    int32_t count_ = 0, index_ = 0;
    bool writing_ = true;
};

// Sorts the table's records; false when cancelled. The temporary files are
// private (mode 0600, in the run's private temporary folder) and gone when
// it returns or throws.
bool SortTable(TSortTable& table);
