// One side of a data comparison: a table over one file. Rows are kept as
// position tokens; their fields are parsed when needed and held in a bounded
// cache. Also the row sort on key columns and the row hashes.
#pragma once

#include "clParse.h"
#include "clSettings.h"
#include "twSort.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TProgress;

class TRow : public TSortRecord {
public:
    explicit TRow(TPositionToken token = 0) : Token(token) {}
    void Assign(const TSortRecord& other) override;
    void ReadFrom(TStream& stream) override;
    void WriteTo(TStream& stream) const override;

    void SetToken(TPositionToken token) { Token = token; }
    void SetFieldCount(int32_t n);
    int32_t FieldCount() const { return static_cast<int32_t>(Fields.size()); }
    // Empty past the fields.
    const TWideArray& GetField(int32_t i) const;
    void SetField(int32_t i, TWideArray value);
    void ClearFields();
    bool Loaded() const { return !Fields.empty(); }

    TPositionToken Token;
    std::vector<TWideArray> Fields;
};

struct TColumn {
    TWideArray Heading;
    TColumnType ColumnType = ctUnknown;
    int32_t Width = 1;
    int64_t Total = 0;
};

// A ring of the row indexes whose fields are loaded, oldest first.
class TMRUList {
public:
    explicit TMRUList(int32_t capacity);
    // Evicted index or -1.
    int32_t Push(int32_t index);
    int32_t Pop();
    int32_t Used() const { return used_; }
    int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }

private:
    std::vector<int32_t> items_;
    int32_t head_ = 0, used_ = 0;
};

// CRC-32 (reflected, 0xEDB88320) without start value or final inversion.
uint32_t CRC32Update(uint32_t crc, const void* bytes, size_t count);

// The cache of parsed rows holds about this many characters.
inline constexpr int64_t CacheCharacters = 2000000;
inline constexpr int32_t SampleRows = 500;
inline constexpr int32_t DefaultLineLength = 8192;

class TCLReader : public TSortTable {
public:
    // Opens the file and guesses its format; settings give the extra
    // delimiter and escape character looked for.
    TCLReader(const std::string& fileName, bool localFile, const TFileServicesRec* services = nullptr,
              char16_t otherDelimiter = u';', char16_t otherEscape = u'\'');
    ~TCLReader() override;

    // ---- Format
    void SetMode(TTableMode mode);
    // Rises each time the format changes and the rows are read anew.
    uint32_t FormatGeneration() const { return formatGeneration_; }
    void SetDelimiter(char16_t c);
    void SetEscape(char16_t c);
    void SetLineLength(int32_t n);
    void SetColumnWidth(int32_t field, int32_t width);
    void SetFieldCount(int32_t n);
    void SetCodePage(int32_t codePage);
    void Reload();
    // Both return the side's heading flag.
    bool ApplyFormat(const TRules& rules, int side);
    bool ReadFormat(TRules& rules, int side) const;

    TTableMode Mode() const { return mode_; }
    char16_t Delimiter() const { return delimiter_; }
    char16_t Escape() const { return escape_; }
    int32_t LineLength() const { return lineLength_; }
    int32_t CodePage() const { return parser_->CodePage(); }
    const std::string& FileName() const { return parser_->FileName(); }
    TCLParser& Parser() { return *parser_; }

    bool HasHeading = false;
    bool CaseImportant = false;
    bool ExtraFields = false;
    // 0 sampled, 1 must be read again, 2 every row read, 3 read in final order.
    uint8_t State = 0;
    int32_t FirstLineRow = -1;

    // ---- Rows and columns
    void Reset(bool clearColumns);
    // Reads row's line and splits it into row; false at the end of the file.
    bool ReadRow(TRow& row);
    void SetColumnMap(const std::vector<int32_t>& map);
    const std::vector<int32_t>& Map() const { return map_; }
    const std::vector<int32_t>& KeyList() const { return keyList_; }
    bool SortByKeys(const std::vector<int32_t>& keys);
    bool HashRows(std::vector<uint32_t>* hashes, const std::vector<int32_t>& keys);
    // The row with its fields loaded (through the cache).
    TRow& GetRow(int32_t index);
    TRow& GetKeyRow(int32_t index);
    TRow* FirstKeyRow();
    TRow* NextKeyRow();
    int CompareKeys(const TRow& a, const TRow& b);
    int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }
    int32_t FieldCount() const { return static_cast<int32_t>(columns_.size()); }
    TColumn& GetColumn(int32_t field) { return columns_.at(static_cast<size_t>(field)); }
    int32_t EstimatedRowCount();
    // The row's line unsplit (at most LineLength characters).
    TWideArray RawLine(int32_t index);
    void RebuildReverseMap();

    // ---- The sort's table
    std::unique_ptr<TSortRecord> NewRecord() override;
    TSortRecord* NextRecord() override;
    bool Greater(const TSortRecord& a, const TSortRecord& b) override;
    bool AppendSortKey(const TSortRecord& record, std::vector<char32_t>& key) override;
    void OutputRecord(const TSortRecord& record) override;

    // Splits a line by the table's mode into fields.
    void SplitLine(const char16_t* line, int32_t length, std::vector<TWideArray>& fields) const;

private:
    void Sample();
    void SizeCache(bool mappedOnly);
    void NoteValues(const std::vector<TWideArray>& values);
    void StoreValues(TRow& row, std::vector<TWideArray>& values);
    bool ReadNext(TRow& row);
    std::vector<int32_t> PrepareKeyPass(const std::vector<int32_t>& keys);
    void MapKeysOnly(const std::vector<int32_t>& saved, const std::vector<int32_t>& keys);
    void RestoreMap(const std::vector<int32_t>& saved, const std::vector<int32_t>& keys);
    bool Cancelled();
    int CompareKeyFields(const TRow& a, const TRow& b, bool keyRows) const;

    std::unique_ptr<TCLParser> parser_;
    uint32_t formatGeneration_ = 0;
    TTableMode mode_ = tmDelimited;
    char16_t delimiter_ = u',';
    char16_t escape_ = u'"';
    int32_t lineLength_ = DefaultLineLength;
    std::vector<TRow> rows_; // references stay valid while no rows are added
    std::vector<TColumn> columns_;
    std::vector<int32_t> map_, reverseMap_, keyList_;
    std::unique_ptr<TMRUList> cache_;
    // The sorted rows as the sort gave them out, until read in order once.
    std::unique_ptr<TTempRecordFile> sortedRows_;
    int32_t sortedCursor_ = 0;
    TRow scratch_;
    int32_t cursor_ = 0;
    std::vector<char16_t> lineBuffer_;
    std::vector<TWideArray> values_;
};
