// External sort of a table's records through temporary files: a polyphase
// merge of the input's natural runs over five files, so that only a few
// records are ever held in memory.
#pragma once

#include "zvFileAPI.h"

#include <memory>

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
    // Takes the records back in sorted order.
    virtual void OutputRecord(const TSortRecord& record) = 0;

    TProgress* Progress = nullptr;
};

// Sorts the table's records; false when cancelled. The temporary files are
// private (mode 0600, in the run's private temporary folder) and gone when
// it returns or throws.
bool SortTable(TSortTable& table);
