/*
 * Turns a file of lines into a table whose rows are kept as position tokens and parsed again when
 * their fields are wanted. The constructor guesses a format, and format setters end in SetMode,
 * which drops the rows, samples the start of the file and sizes the cache of parsed rows. A line
 * passes from the parser through SplitLine and, while columns are still being learnt, NoteValues,
 * and StoreValues then puts its values in the order of the column map. Sorting and hashing are
 * full passes that pull rows through NextRecord; they share scratch_, cursor_, map_ and keyList_,
 * so two passes cannot overlap. State tells how far the rows can be relied on and decides what the
 * passes return.
 */
#include "clReader.h"

#include "clCodePage.h"
#include "zvProgress.h"

#include <algorithm>
#include <array>
#include <cmath>

// ---- Rows

void TRow::Assign(const TSortRecord& other) {
    const auto& row = static_cast<const TRow&>(other);
    Token = row.Token;
    Fields = row.Fields;
}

// A field's length is 16 bits; 0xFFFF is followed by the real length in 32.
void TRow::ReadFrom(TStream& stream) {
    // The token is stored low byte first, so the loop starts at the highest byte and shifts the
    // others in below it.
    uint8_t token[8];
    stream.ReadBuffer(token, 8);
    Token = 0;
    for (int i = 7; i >= 0; --i)
        Token = (Token << 8) | token[i];
    // The stream does not hold the number of fields. The row must already have as many fields as
    // the one written, or the reads fall out of step; NewRecord and GetRow see to that.
    for (TWideArray& field : Fields) {
        uint8_t len[4];
        stream.ReadBuffer(len, 2);
        uint32_t n = uint32_t(len[0] | (len[1] << 8));
        if (n == 0xFFFF) {
            stream.ReadBuffer(len, 4);
            n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
        }
        field.resize(n);
        // Lengths count UTF-16 units, so the bytes are twice as many.
        if (n) stream.ReadBuffer(field.data(), int32_t(n * 2));
    }
}

void TRow::WriteTo(TStream& stream) const {
    uint8_t token[8];
    for (int i = 0; i < 8; ++i)
        token[i] = uint8_t(Token >> (8 * i));
    stream.WriteBuffer(token, 8);
    for (const TWideArray& field : Fields) {
        const size_t n = field.size();
        // 65534 is the longest length in the short form. A field of 65535 units takes the long
        // form FF FF FF FF 00 00, since 0xFFFF alone is the mark for it.
        if (n < 0xFFFF) {
            const uint8_t len[2] = {uint8_t(n), uint8_t(n >> 8)};
            stream.WriteBuffer(len, 2);
        } else {
            const uint8_t len[6] = {0xFF, 0xFF, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
            stream.WriteBuffer(len, 6);
        }
        if (n) stream.WriteBuffer(field.data(), int32_t(n * 2));
    }
}

void TRow::SetFieldCount(int32_t n) {
    // A negative count gives no fields. Growing adds empty fields, shrinking drops the last ones.
    Fields.resize(size_t(std::max(n, 0)));
}

const TWideArray& TRow::GetField(int32_t i) const {
    // Shared by all calls, so the reference returned for a position outside the row stays valid.
    static const TWideArray empty;
    return i >= 0 && i < FieldCount() ? Fields[size_t(i)] : empty;
}

void TRow::SetField(int32_t i, TWideArray value) {
    if (i >= FieldCount()) SetFieldCount(i + 1);
    Fields[size_t(i)] = std::move(value);
}

void TRow::ClearFields() {
    // The swap gives the memory back, which clear() would not do for the vector. Afterwards
    // Loaded() is false and GetRow will parse the row again.
    std::vector<TWideArray>().swap(Fields);
}

// ---- The ring of loaded rows

TMRUList::TMRUList(int32_t capacity) : items_(size_t(std::max(capacity, 1)), -1) {}

int32_t TMRUList::Push(int32_t index) {
    int32_t evicted = -1;
    // A full ring gives up its oldest entry first. With room for 2, pushing 4, 7 and 9 returns -1,
    // -1 and 4.
    if (used_ == Capacity()) {
        evicted = Pop();
        // When the oldest entry is the index being pushed, nothing is reported, or the caller
        // would clear the row it has just loaded.
        if (evicted == index) evicted = -1;
    }
    items_[size_t((head_ + used_) % Capacity())] = index;
    ++used_;
    return evicted;
}

int32_t TMRUList::Pop() {
    if (used_ == 0) return -1;
    const int32_t index = items_[size_t(head_)];
    items_[size_t(head_)] = -1;
    head_ = (head_ + 1) % Capacity();
    --used_;
    return index;
}

// ---- CRC-32

namespace {
// Entry i is the checksum step for the byte i, worked out bit by bit. For 128 seven shifts leave 1
// and the eighth gives 0xEDB88320, which is entry 128.
const std::array<uint32_t, 256> CrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

bool IsNumber(const TWideArray& value) {
    long double v;
    return WideArrayToFloat(value, v);
}

} // namespace

uint32_t CRC32Update(uint32_t crc, const void* bytes, size_t count) {
    // The result can be passed in as crc for the next block, so data may be fed in pieces.
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i)
        crc = CrcTable[(crc ^ p[i]) & 255] ^ (crc >> 8);
    return crc;
}

// ---- The reader

TCLReader::TCLReader(const std::string& fileName, bool localFile, const TFileServicesRec* services,
                     char16_t otherDelimiter, char16_t otherEscape)
    : parser_(std::make_unique<TCLParser>(fileName, localFile, services)) {
    rows_.reserve(100);
    // Looking for the slash too keeps a dot in a folder name from counting: "a.b/table" has no
    // extension. Only three letters are taken, so "htm" and "html" both give HTM.
    const size_t dot = fileName.find_last_of("./");
    std::string ext = dot != std::string::npos && fileName[dot] == '.' ? fileName.substr(dot + 1, 3) : "";
    for (char& c : ext)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (ext == "HTM") {
        SetMode(tmHTML);
    } else {
        // The format is guessed from the first line alone. The second read, into 16 units, only
        // tells whether anything follows that line.
        lineBuffer_.resize(DefaultLineLength);
        parser_->SeekToken(parser_->StartToken());
        int32_t length = DefaultLineLength;
        if (!parser_->ReadLine(lineBuffer_.data(), length)) length = 0;
        int32_t more = DefaultLineLength;
        std::vector<char16_t> probe(16);
        more = 16;
        const bool ended = !parser_->ReadLine(probe.data(), more);
        // Counted under the first kind a character is.
        int32_t commas = 0, tabs = 0, others = 0, quotes = 0, otherEscapes = 0;
        for (int32_t i = 0; i < length; ++i) {
            const char16_t c = lineBuffer_[size_t(i)];
            if (c == u',') ++commas;
            else if (c == u'\t') ++tabs;
            else if (c == otherDelimiter) ++others;
            else if (c == u'"') ++quotes;
            else if (c == otherEscape) ++otherEscapes;
        }
        // A single line becomes a fixed table whose line length is that of the line, at least 1
        // for an empty file.
        if (ended) {
            SetLineLength(std::max(length, 1));
        } else if (length >= DefaultLineLength) {
            // The line filled the whole room without ending, so the text is taken as fixed.
            // SetMode then widens the one column to the full 8192 units.
            SetFieldCount(1);
        } else {
            // Must be set before SetDelimiter, which already reads the sample with it. A tie keeps
            // the quote.
            escape_ = otherEscapes > quotes ? otherEscape : u'"';
            char16_t d = 0;
            // The extra delimiter is tested against commas before tabs are: 3 of it, 2 commas and
            // 5 tabs still choose it. With none of the three found, 0 remains and the fields are
            // split at blanks.
            if (others > commas) d = otherDelimiter;
            else if (tabs > commas) d = u'\t';
            else if (commas > 0) d = u',';
            SetDelimiter(d);
        }
    }
    // NoteValues leaves the first line out of the column types, so that line can be checked
    // against them here. "Qty" above 5 and 7 is text over a numeric column and makes a heading;
    // one such column is enough.
    if (!rows_.empty()) {
        const TRow& first = rows_.front();
        for (int32_t i = 0; i < first.FieldCount() && i < FieldCount(); ++i) {
            const bool number = IsNumber(first.Fields[size_t(i)]);
            if (number != (columns_[size_t(i)].ColumnType == ctNumeric)) {
                HasHeading = true;
                break;
            }
        }
    }
}

TCLReader::~TCLReader() = default;

bool TCLReader::Cancelled() {
    return Progress && Progress->IsCancelled();
}

// ---- Format

void TCLReader::SetMode(TTableMode mode) {
    // Every change of format comes through here and reads the table anew, so row indexes, columns
    // and the column map from before no longer hold.
    ++formatGeneration_;
    mode_ = mode;
    parser_->SetHTMLMode(mode == tmHTML);
    // mode_ must be set by now, as Reset keeps the columns of a fixed table and clears those of
    // the others. The map is emptied next, so that sampling stores each field in file order.
    Reset(true);
    map_.clear();
    reverseMap_.clear();
    cache_.reset();
    if (mode == tmFixed) {
        if (columns_.empty()) {
            columns_.push_back({});
            columns_[0].Width = lineLength_;
        } else {
            int64_t sum = 0;
            for (const TColumn& c : columns_)
                sum += c.Width;
            // The widths are made to add up to the line length. When they fall short the last
            // column takes the rest: 10 and 20 in a line of 50 become 10 and 40.
            if (sum < lineLength_) {
                columns_.back().Width += int32_t(lineLength_ - sum);
            } else {
                // Too wide a set is cut from the right, each column keeping at least 1. Widths 10,
                // 20, 30 in a line of 25 lose 29 and then 6, leaving 10, 14, 1.
                for (size_t i = columns_.size(); i-- > 0 && sum > lineLength_;) {
                    const int64_t cut = std::min<int64_t>(sum - lineLength_, columns_[i].Width - 1);
                    columns_[i].Width -= int32_t(cut);
                    sum -= cut;
                }
                // Still too wide here means more columns than units in the line. All are 1 wide by
                // now, so the count is cut to the line length.
                if (sum > lineLength_) columns_.resize(size_t(lineLength_));
            }
        }
    } else {
        lineLength_ = DefaultLineLength;
    }
    Sample();
}

void TCLReader::Sample() {
    while (State < 2 && RowCount() < SampleRows) {
        // The token has to be taken before the line is read, as the parser stands behind the line
        // afterwards.
        TRow row(parser_->PositionToken());
        if (!ReadNext(row)) {
            State = 2;
            break;
        }
        rows_.push_back(std::move(row));
    }
    // Sampling itself makes reverseMap_ grow and sets this flag. Clearing it now leaves it to tell
    // of columns first met after the sample.
    ExtraFields = false;
    // Position i shows field i until SetColumnMap says otherwise.
    map_.resize(columns_.size());
    for (size_t i = 0; i < map_.size(); ++i)
        map_[i] = int32_t(i);
    RebuildReverseMap();
    // A row read before a wider one turned up is filled with empty fields to the full count.
    for (TRow& row : rows_)
        row.SetFieldCount(FieldCount());
    // Fixed columns exist before the first line is read, so NoteValues never gives them a heading;
    // it is copied from the first row here.
    if (mode_ == tmFixed && !rows_.empty())
        for (int32_t i = 0; i < FieldCount(); ++i)
            columns_[size_t(i)].Heading = rows_.front().GetField(i);
    SizeCache(false);
}

void TCLReader::SizeCache(bool mappedOnly) {
    cache_.reset();
    int64_t characters = 0;
    if (mappedOnly) {
        for (int32_t f : map_)
            if (f >= 0 && f < FieldCount()) characters += columns_[size_t(f)].Total;
    } else {
        for (const TColumn& c : columns_)
            characters += c.Total;
    }
    const int32_t read = RowCount();
    // Without text to measure there is no ring, and loaded rows then keep their fields.
    if (read == 0 || characters == 0) return;
    // Scales the text read up to the whole file. With 50,000 characters in 500 rows and 100,000
    // rows expected this is 10,000,000, over the limit of 2,000,000, so the ring gets 2,000,000 /
    // 50,000 * 500 = 20,000 rows. It has at least 2, so loading a row does not clear the one
    // loaded just before.
    const int64_t estimated =
        State < 2 ? std::llround(double(EstimatedRowCount()) * double(characters) / read) : characters;
    // As many rows as about CacheCharacters of their text.
    if (estimated >= CacheCharacters)
        cache_ = std::make_unique<TMRUList>(
            std::max(2, int32_t(std::llround(double(CacheCharacters) / double(characters) * read))));
}

void TCLReader::SetDelimiter(char16_t c) {
    // A delimiter of 0 makes SplitLine split at runs of blanks.
    delimiter_ = c;
    SetMode(tmDelimited);
}

void TCLReader::SetEscape(char16_t c) {
    escape_ = c;
    SetMode(tmDelimited);
}

void TCLReader::SetLineLength(int32_t n) {
    lineLength_ = std::max(n, 1);
    SetMode(tmFixed);
}

void TCLReader::SetColumnWidth(int32_t field, int32_t width) {
    // The line length stays, so SetMode makes up the difference from the right: widths 10 and 40
    // with the first set to 15 become 15 and 35. The last column's width therefore follows from
    // the line length and the others.
    if (field >= 0 && field < FieldCount()) columns_[size_t(field)].Width = std::max(width, 1);
    SetMode(tmFixed);
}

void TCLReader::SetFieldCount(int32_t n) {
    n = std::max(n, 1);
    // Columns found in another mode have widths taken from the data and are dropped. In a fixed
    // table they stay, and new ones start 1 wide: 10 and 40 raised to three columns become 10, 39,
    // 1.
    if (mode_ != tmFixed) columns_.clear();
    columns_.resize(size_t(n));
    for (TColumn& c : columns_)
        c.Width = std::max(c.Width, 1);
    SetMode(tmFixed);
}

void TCLReader::SetCodePage(int32_t codePage) {
    parser_->SetCodePage(codePage);
    SetMode(mode_);
}

void TCLReader::Reload() {
    // Reopening turns the parser's HTML mode off; SetMode turns it on again where the table needs
    // it.
    parser_->Reopen();
    SetMode(mode_);
}

bool TCLReader::ApplyFormat(const TRules& rules, int side) {
    const TSideFormat& f = rules.Side.at(size_t(side));
    // Only the settings the side's mode uses are compared, so applying the format already in force
    // does not read the file again.
    bool changed = f.Mode != mode_;
    if (!changed && f.Mode == tmFixed) {
        changed = f.FixedWidths.size() != columns_.size();
        for (size_t i = 0; !changed && i < columns_.size(); ++i)
            changed = f.FixedWidths[i] != columns_[i].Width;
    } else if (!changed && f.Mode == tmDelimited) {
        changed = f.Delimiter != delimiter_ || f.Escape != escape_;
    }
    // Set before the code page is, because SetCodePage reads the sample in this mode.
    mode_ = f.Mode;
    if (changed) {
        if (f.Mode == tmDelimited) {
            delimiter_ = f.Delimiter;
            escape_ = f.Escape;
        } else if (f.Mode == tmFixed) {
            // Without any widths given there is still one column, 1 wide.
            columns_.resize(std::max<size_t>(f.FixedWidths.size(), 1));
            int64_t sum = 0;
            for (size_t i = 0; i < columns_.size(); ++i) {
                const int32_t w = i < f.FixedWidths.size() ? f.FixedWidths[i] : 1;
                columns_[i].Width = w > 0 ? w : 1;
                sum += columns_[i].Width;
            }
            RebuildReverseMap();
            // Taking the sum as the line length lets SetMode leave the widths as they are. It is
            // held to 2^30 to fit 32 bits.
            lineLength_ = int32_t(std::min<int64_t>(sum, 1 << 30));
        }
    }
    // SetCodePage ends in SetMode itself, so one reading covers a new code page and the new format
    // together.
    if (f.CodePage != parser_->CodePage()) SetCodePage(f.CodePage);
    else if (changed) SetMode(mode_);
    // The flag does not affect how lines are split, so a change in it alone needs no new reading.
    HasHeading = f.AsHeading;
    return HasHeading;
}

bool TCLReader::ReadFormat(TRules& rules, int side) const {
    TSideFormat& f = rules.Side.at(size_t(side));
    f.CodePage = parser_->CodePage();
    f.Mode = mode_;
    // Widths are cleared for every mode, while delimiter and escape are written for a delimited
    // table only and otherwise keep what rules held.
    f.FixedWidths.clear();
    if (mode_ == tmDelimited) {
        f.Delimiter = delimiter_;
        f.Escape = escape_;
    } else if (mode_ == tmFixed) {
        for (const TColumn& c : columns_)
            f.FixedWidths.push_back(c.Width);
    }
    f.AsHeading = HasHeading;
    return HasHeading;
}

// ---- Rows

void TCLReader::Reset(bool clearColumns) {
    // The swap frees the rows' memory as well as emptying the list.
    std::vector<TRow>().swap(rows_);
    sortedRows_.reset();
    // The ring keeps its size for the rows read next.
    if (cache_) cache_ = std::make_unique<TMRUList>(cache_->Capacity());
    parser_->SeekToken(parser_->StartToken());
    FirstLineRow = -1;
    if (!clearColumns) {
        // The columns stay known. 2 and 3 fall to 1, so that the coming pass does not note values
        // again; 0 stays 0, so that it goes on learning the columns past the sample.
        State = std::min<uint8_t>(State, 1);
        return;
    }
    if (mode_ == tmFixed) {
        for (TColumn& c : columns_)
            c.Total = 0;
    } else {
        columns_.clear();
    }
    State = 0;
}

bool TCLReader::ReadRow(TRow& row) {
    // Moves the parser. A pass through NextRecord reads on from where the parser stands, so no row
    // may be fetched this way in the middle of one.
    parser_->SeekToken(row.Token);
    return ReadNext(row);
}

bool TCLReader::ReadNext(TRow& row) {
    if (lineBuffer_.size() < size_t(lineLength_)) lineBuffer_.resize(size_t(lineLength_));
    int32_t length = lineLength_;
    if (!parser_->ReadLine(lineBuffer_.data(), length)) return false;
    SplitLine(lineBuffer_.data(), length, values_);
    // Has to come before StoreValues, which swaps the strings out of values_.
    if (State == 0) NoteValues(values_);
    StoreValues(row, values_);
    return true;
}

void TCLReader::NoteValues(const std::vector<TWideArray>& values) {
    // Callers add the row only after its line is read, so the list is empty for the first line
    // alone.
    const bool firstRow = rows_.empty();
    for (size_t i = 0; i < values.size(); ++i) {
        const TWideArray& v = values[i];
        const int32_t len = int32_t(v.size());
        if (i >= columns_.size()) {
            TColumn c;
            if (firstRow) c.Heading = v;
            c.Width = std::max(len, 1);
            c.ColumnType = firstRow || v.empty() ? ctUnknown : IsNumber(v) ? ctNumeric : ctText;
            c.Total = len;
            columns_.push_back(std::move(c));
            // A column the map does not know gets -1, so its values are left out of the rows, and
            // ExtraFields reports it.
            if (reverseMap_.size() < columns_.size()) {
                reverseMap_.resize(columns_.size(), -1);
                ExtraFields = true;
            }
            continue;
        }
        // The first line may be a heading: it tells nothing of the types.
        if (v.empty() || firstRow) continue;
        TColumn& c = columns_[i];
        // In a fixed table the widths are part of the format and must not follow the data.
        if (mode_ != tmFixed) c.Width = std::max(c.Width, len);
        // Text is final: the values 12, n/a, 7 make the column numeric, then text, and the 7 does
        // not turn it back.
        if (c.ColumnType != ctText) c.ColumnType = IsNumber(v) ? ctNumeric : ctText;
        c.Total += len;
    }
}

void TCLReader::StoreValues(TRow& row, std::vector<TWideArray>& values) {
    // Strings are swapped, not copied, which hands the row's old ones back for the next line. With
    // the map {2, 0} the values A, B, C give the row C, A, and B is dropped.
    if (!map_.empty()) {
        row.SetFieldCount(int32_t(map_.size()));
        for (size_t i = 0; i < values.size() && i < reverseMap_.size(); ++i) {
            const int32_t to = reverseMap_[i];
            if (to >= 0 && to < row.FieldCount()) row.Fields[size_t(to)].swap(values[i]);
        }
    } else {
        row.SetFieldCount(std::max<int32_t>(FieldCount(), int32_t(values.size())));
        for (size_t i = 0; i < values.size(); ++i)
            row.Fields[i].swap(values[i]);
    }
}

void TCLReader::SplitLine(const char16_t* line, int32_t length, std::vector<TWideArray>& fields) const {
    // The strings already in fields are written over, so that reading row
    // after row reuses their memory.
    size_t count = 0;
    // The reference holds only until the next call, which may make the list grow and move its
    // strings.
    const auto next = [&]() -> TWideArray& {
        if (count == fields.size()) fields.emplace_back();
        TWideArray& f = fields[count++];
        f.clear();
        return f;
    };
    const auto put = [&](int32_t from, int32_t to) {
        while (to > from && IsBlank(line[to - 1]))
            --to;
        next().assign(line + from, size_t(std::max(to - from, 0)));
    };
    int32_t pos = 0;
    auto skipBlanks = [&] {
        while (pos < length && IsBlank(line[pos]))
            ++pos;
    };
    if (mode_ == tmFixed) {
        // A short line gives fewer fields than there are columns. Skipping blanks can run past a
        // blank column, so the start is held to its end and pos is set back there. With widths 4
        // and 4, "ab    cd" gives "ab" and "cd".
        for (const TColumn& c : columns_) {
            if (pos >= length) break;
            const int32_t end = std::min(length, pos + c.Width);
            skipBlanks();
            put(std::min(pos, end), end);
            pos = end;
        }
    } else if (mode_ == tmHTML) {
        // Each "<" separates two cells, so "a<b<" gives a, b and an empty field.
        for (;;) {
            skipBlanks();
            const int32_t start = pos;
            while (pos < length && line[pos] != u'<')
                ++pos;
            put(start, pos);
            if (pos >= length) break;
            ++pos;
        }
    } else if (delimiter_ == 0) {
        // Leading blanks make no field, but blanks ending the line leave an empty one: "a  b "
        // gives a, b and an empty field. An empty line gives one empty field.
        skipBlanks();
        for (;;) {
            const int32_t start = pos;
            while (pos < length && !IsBlank(line[pos]))
                ++pos;
            next().assign(line + start, size_t(pos - start));
            if (pos >= length) break;
            skipBlanks();
            if (pos >= length) {
                next();
                break;
            }
        }
    } else {
        // Blanks around a field are dropped. With comma and quote, a, "b,c" , gives the three
        // fields a then b,c then an empty one.
        for (;;) {
            TWideArray& field = next();
            skipBlanks();
            while (pos < length && line[pos] != delimiter_) {
                if (line[pos] != escape_) {
                    // A run of plain characters at once.
                    const int32_t start = pos;
                    while (pos < length && line[pos] != delimiter_ && line[pos] != escape_)
                        ++pos;
                    field.append(line + start, size_t(pos - start));
                    continue;
                }
                // An escape character may open a quoted part anywhere in a field: a"b,c"d gives
                // ab,cd. Inside it the delimiter is plain text and a doubled escape stands for
                // one. A part left open runs to the end of the line.
                ++pos;
                skipBlanks();
                while (pos < length) {
                    if (line[pos] == escape_) {
                        if (pos + 1 < length && line[pos + 1] == escape_) {
                            field += escape_;
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    field += line[pos++];
                }
            }
            while (!field.empty() && IsBlank(field.back()))
                field.pop_back();
            if (pos >= length) break;
            ++pos; // the delimiter; one ending the line leaves an empty field
        }
    }
    // Drops strings left over from an earlier line with more fields.
    fields.resize(count);
}

void TCLReader::RebuildReverseMap() {
    // Turns position to field into field to position: with three fields the map {2, 0} gives {1,
    // -1, 0}. When two positions name the same field, the later one gets it.
    int32_t size = FieldCount();
    for (int32_t f : map_)
        size = std::max(size, f + 1);
    reverseMap_.assign(size_t(size), -1);
    for (size_t i = 0; i < map_.size(); ++i)
        if (map_[i] >= 0) reverseMap_[size_t(map_[i])] = int32_t(i);
}

void TCLReader::SetColumnMap(const std::vector<int32_t>& map) {
    map_ = map;
    // The sort's output holds fields in the order of the former map and cannot be read under the
    // new one.
    sortedRows_.reset();
    // True for an empty map as well. With no field to show the table has no rows, and counts as
    // read to its end.
    if (std::all_of(map.begin(), map.end(), [](int32_t f) { return f < 0; })) {
        Reset(false);
        State = 2;
        map_.clear();
        return;
    }
    if (cache_) {
        for (int32_t i; (i = cache_->Pop()) >= 0;)
            if (i < RowCount()) rows_[size_t(i)].ClearFields();
    } else {
        for (TRow& row : rows_)
            row.ClearFields();
    }
    cache_.reset();
    RebuildReverseMap();
    if (!rows_.empty()) SizeCache(true);
}

TRow& TCLReader::GetRow(int32_t index) {
    // An index out of range throws. The fields may be cleared again by later calls, once the ring
    // has moved on past this row.
    TRow& row = rows_.at(size_t(index));
    if (!row.Loaded()) {
        // A row asked for out of turn is read from the file and leaves the cursor where it is. If
        // the cursor reaches a row already loaded that way it stays there, and the rows after it
        // come from the file too.
        if (sortedRows_ && index == sortedCursor_) {
            // The sort's output holds the rows in this order: read on.
            row.SetFieldCount(int32_t(map_.size()));
            row.ReadFrom(*sortedRows_);
            // The temporary file is given up after its last row; rows loaded again later come from
            // the table's file.
            if (++sortedCursor_ == RowCount()) sortedRows_.reset();
        } else {
            ReadRow(row);
        }
        if (cache_) {
            // Only loading a row puts it in the ring. Using a loaded row again does not make it
            // younger, so rows leave in the order they were loaded.
            const int32_t evicted = cache_->Push(index);
            if (evicted >= 0 && evicted < RowCount()) rows_[size_t(evicted)].ClearFields();
        }
    }
    return row;
}

TRow& TCLReader::GetKeyRow(int32_t index) {
    TRow& row = GetRow(index);
    // The key row is the shared scratch_, overwritten by the next call, so two key rows of one
    // reader cannot be held at once.
    scratch_.Token = row.Token;
    scratch_.SetFieldCount(int32_t(keyList_.size()));
    for (size_t k = 0; k < keyList_.size(); ++k)
        scratch_.Fields[k] = row.GetField(keyList_[k]);
    return scratch_;
}

TRow* TCLReader::FirstKeyRow() {
    cursor_ = 0;
    return NextKeyRow();
}

TRow* TCLReader::NextKeyRow() {
    if (cursor_ >= RowCount()) return nullptr;
    return &GetKeyRow(cursor_++);
}

int TCLReader::CompareKeys(const TRow& a, const TRow& b) {
    return CompareKeyFields(a, b, true);
}

// Key rows hold key k as field k; whole rows hold it at KeyList[k].
int TCLReader::CompareKeyFields(const TRow& a, const TRow& b, bool keyRows) const {
    // The first key that differs decides. Keys whose position has no field are passed over, so
    // rows compared on such keys alone are equal.
    for (size_t k = 0; k < keyList_.size(); ++k) {
        const int32_t pos = keyList_[k];
        const int32_t field = pos >= 0 && size_t(pos) < map_.size() ? map_[size_t(pos)] : -1;
        if (field < 0 || field >= FieldCount()) continue;
        const int32_t at = keyRows ? int32_t(k) : pos;
        const TWideArray& x = a.GetField(at);
        const TWideArray& y = b.GetField(at);
        // Numeric columns compare by value, which puts 9 before 10 where text would not.
        if (columns_[size_t(field)].ColumnType == ctNumeric) {
            const long double p = WideArrayToFloatDef(x, 0), q = WideArrayToFloatDef(y, 0);
            if (p != q) return p < q ? -1 : 1;
        } else {
            const int32_t d = CompareWideArrays(x, y, !CaseImportant);
            if (d != 0) return d < 0 ? -1 : 1;
        }
    }
    return 0;
}

int32_t TCLReader::EstimatedRowCount() {
    // Scales by the bytes read so far: 500 rows at byte 40,000 of 4,000,000 give 50,000. It
    // therefore needs the parser to stand just behind the last row read.
    if (State >= 2 || RowCount() == 0) return RowCount();
    const int64_t at = parser_->BytePosition();
    if (at <= 0) return RowCount();
    return int32_t(std::llround(double(parser_->FileSize()) / double(at) * RowCount()));
}

TWideArray TCLReader::RawLine(int32_t index) {
    if (index < 0 || index >= RowCount()) return {};
    if (lineBuffer_.size() < size_t(lineLength_)) lineBuffer_.resize(size_t(lineLength_));
    parser_->SeekToken(rows_[size_t(index)].Token);
    int32_t length = lineLength_;
    if (!parser_->ReadLine(lineBuffer_.data(), length)) return {};
    return TWideArray(lineBuffer_.data(), size_t(length));
}

// ---- Sorting and hashing

void TCLReader::RestoreMap(const std::vector<int32_t>& saved, const std::vector<int32_t>& keys) {
    map_ = saved;
    keyList_ = keys;
    RebuildReverseMap();
}

std::vector<int32_t> TCLReader::PrepareKeyPass(const std::vector<int32_t>& keys) {
    Reset(false);
    scratch_.SetFieldCount(int32_t(keys.size()));
    if (Progress) Progress->SetDescription(FileName());
    std::vector<int32_t> used = keys;
    // When no key leads to a mapped field the keys are dropped, and callers take the empty list to
    // mean there is nothing to order by. With the map {2, -1} the key 1 is such a case.
    if (!map_.empty() && std::none_of(keys.begin(), keys.end(), [&](int32_t k) {
            return k >= 0 && size_t(k) < map_.size() && map_[size_t(k)] >= 0;
        }))
        used.clear();
    return used;
}

void TCLReader::MapKeysOnly(const std::vector<int32_t>& saved, const std::vector<int32_t>& keys) {
    // With saved {4, 2, 7} and keys {2, 0} the map becomes {7, 4} and keyList_ {0, 1}, so that
    // only key values are stored. A key without a field keeps its place as -1.
    map_.assign(keys.size(), -1);
    for (size_t j = 0; j < keys.size(); ++j)
        if (keys[j] >= 0 && size_t(keys[j]) < saved.size()) map_[j] = saved[size_t(keys[j])];
    RebuildReverseMap();
    // keyList_ names positions in the key-only map while the pass runs.
    keyList_.resize(keys.size());
    for (size_t j = 0; j < keys.size(); ++j)
        keyList_[j] = int32_t(j);
}

bool TCLReader::SortByKeys(const std::vector<int32_t>& keys) {
    const std::vector<int32_t> saved = map_;
    const std::vector<int32_t> used = PrepareKeyPass(keys);
    try {
        if (!used.empty()) {
            // Whole rows are sorted, so that their sorted output can be
            // read back in order instead of row by row from the file.
            keyList_ = used;
            scratch_.SetFieldCount(int32_t(map_.size()));
            // Must exist before the sort starts, as OutputRecord writes each row to it.
            sortedRows_ = std::make_unique<TTempRecordFile>();
            sortedRows_->Rewrite();
            // An empty table read to its end is sorted too.
            if (SortTable(*this) && State == 2) State = 3;
            // The file has just been written, so it is rewound before GetRow reads it from row 0.
            // A sort that did not finish leaves nothing to read in order.
            if (State == 3) {
                sortedRows_->Rewind();
                sortedCursor_ = 0;
            } else {
                sortedRows_.reset();
            }
        } else if (!saved.empty()) {
            // Without keys the file's order is the final one. The pass only collects the row
            // tokens.
            while (NextRecord() && !Cancelled()) {
            }
            if (!Cancelled() && State == 2) State = 3;
        } else {
            State = 3;
        }
    } catch (...) {
        // The map has to be put back on failure too, since rows are parsed by it later.
        RestoreMap(saved, used);
        throw;
    }
    RestoreMap(saved, used);
    return State == 3;
}

bool TCLReader::HashRows(std::vector<uint32_t>* hashes, const std::vector<int32_t>& keys) {
    const std::vector<int32_t> saved = map_;
    const std::vector<int32_t> used = PrepareKeyPass(keys);
    if (hashes) hashes->clear();
    try {
        if (!used.empty()) MapKeysOnly(saved, used);
        std::u16string text;
        while (TRow* row = static_cast<TRow*>(NextRecord())) {
            if (hashes) {
                // Without usable keys every row keeps this start value as its hash.
                uint32_t hash = 0xFFFFFFFFu;
                if (!used.empty()) {
                    text.clear();
                    for (size_t k = 0; k < used.size(); ++k) {
                        // The tab before each key keeps neighbours apart, so that ab, c and a, bc
                        // hash differently. A key without a field still adds its tab.
                        text += u'\t';
                        const int32_t field = map_[k];
                        if (field < 0 || field >= FieldCount()) continue;
                        const TWideArray& v = row->GetField(int32_t(k));
                        // Numbers are hashed by value in one written form, so that different
                        // spellings of a number agree, as they do in CompareKeyFields.
                        if (columns_[size_t(field)].ColumnType == ctNumeric) {
                            const std::string n = FloatToText(WideArrayToFloatDef(v, 0));
                            text.append(n.begin(), n.end());
                        } else if (CaseImportant) {
                            text += v;
                        } else {
                            for (char16_t c : v)
                                text += UpCaseAscii(c);
                        }
                    }
                    hash = CRC32Update(hash, text.data(), text.size() * 2);
                }
                hashes->push_back(hash);
            }
            // Checked after the hash is stored, so there is one hash for each row collected. State
            // is then not yet 2 and the result is false.
            if (Cancelled()) break;
        }
    } catch (...) {
        RestoreMap(saved, used);
        throw;
    }
    RestoreMap(saved, used);
    return State == 2;
}

std::unique_ptr<TSortRecord> TCLReader::NewRecord() {
    auto row = std::make_unique<TRow>();
    // A record read back from a stream needs its field count beforehand; SortByKeys has set that
    // of scratch_ to the size of the map.
    row->SetFieldCount(scratch_.FieldCount());
    return row;
}

TSortRecord* TCLReader::NextRecord() {
    // Room is made from the estimate, so that a long table is not moved again and again as it
    // grows. The extra 100 makes sure the list does grow.
    if (rows_.size() == rows_.capacity()) rows_.reserve(size_t(EstimatedRowCount()) + 100);
    scratch_.Token = parser_->PositionToken();
    // Kept because ReadNext sets the field count of scratch_ from the map.
    const int32_t keys = scratch_.FieldCount();
    if (!ReadNext(scratch_)) {
        // The rows stand in file order at this point, so the first line is row 0. OutputRecord
        // corrects this when they are sorted.
        if (!rows_.empty()) FirstLineRow = 0;
        State = 2;
        return nullptr;
    }
    scratch_.SetFieldCount(std::max<int32_t>(keys, int32_t(map_.size())));
    // Only the token is kept. The fields live in scratch_, which the next call overwrites.
    rows_.emplace_back(scratch_.Token);
    if (Progress && RowCount() % 512 == 0) {
        const int32_t estimate = std::max(EstimatedRowCount(), 1);
        Progress->SetPercent(int32_t(std::lround(double(RowCount()) / estimate * 100)));
    }
    return &scratch_;
}

bool TCLReader::Greater(const TSortRecord& a, const TSortRecord& b) {
    // Whole rows are sorted, so keys are looked up at their positions in the map. Equal rows are
    // not greater.
    return CompareKeyFields(static_cast<const TRow&>(a), static_cast<const TRow&>(b), false) > 0;
}

// Text keys only: each unit raised by one, as folded as CompareWideArrays
// folds it, and a 0 after each key, so that a shorter key sorts first.
bool TCLReader::AppendSortKey(const TSortRecord& record, std::vector<char32_t>& key) {
    const auto& row = static_cast<const TRow&>(record);
    for (const int32_t pos : keyList_) {
        const int32_t field = pos >= 0 && size_t(pos) < map_.size() ? map_[size_t(pos)] : -1;
        // Skips the same keys as CompareKeyFields, so that both give the same order.
        if (field < 0 || field >= FieldCount()) continue;
        // Numbers have no such key. By then key may already hold the units of earlier text keys.
        if (columns_[size_t(field)].ColumnType == ctNumeric) return false;
        // With case ignored "a" becomes 66, 0 and "ab" 66, 67, 0. The unit 0xFFFF becomes 0x10000,
        // which is why the key has 32-bit elements.
        for (const char16_t c : row.GetField(pos))
            key.push_back(char32_t(CaseImportant ? c : UpCaseAscii(c)) + 1);
        key.push_back(0);
    }
    return true;
}

void TCLReader::OutputRecord(const TSortRecord& record) {
    // The first record given out marks the end of reading. From here on the row list is
    // overwritten from the top in sorted order, which works because each record carries its own
    // token.
    if (State != 3) {
        State = 3;
        cursor_ = 0;
    }
    const auto& row = static_cast<const TRow&>(record);
    if (cursor_ >= RowCount()) return;
    if (sortedRows_) row.WriteTo(*sortedRows_);
    rows_[size_t(cursor_)].Token = row.Token;
    rows_[size_t(cursor_)].ClearFields();
    // Finds where the sort has put the file's first line, the one that may be the heading.
    if (row.Token == parser_->StartToken()) FirstLineRow = cursor_;
    ++cursor_;
}
