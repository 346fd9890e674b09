// Stream parsers: a text file's bytes in, one line at a time out, as UTF-16
// with the kind of line end that closed it; and the detection of a file's
// encoding before a parser is chosen. Code pages keep their Windows numbers
// (1200/1201 UTF-16, 65001 UTF-8, 0 the ANSI and 1 the OEM code page) and
// are converted with ICU.
#pragma once

#include "UnicodeUtils.h"
#include "zvExceptions.h"
#include "zvFileAPI.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

enum TLineEndKind : uint8_t { leNone = 0, leCRLF = 1, leLF = 2, leCR = 3, leCRCRLF = 4 };

inline constexpr int32_t CP_ANSI = 0;
inline constexpr int32_t CP_OEM = 1;
inline constexpr int32_t CP_UTF16LE = 1200;
inline constexpr int32_t CP_UTF16BE = 1201;
inline constexpr int32_t CP_UTF8 = 65001;

// ---- Code pages -------------------------------------------------------------

// SetSystemCodePages and ResolveCodePage (UnicodeUtils.h) say what 0 and 1 stand for.

// What a code page's characters look like.
struct TCodePageInfo {
    int32_t MaxCharSize = 1;
    std::string DefaultChar;    // replaces characters the code page lacks
    std::bitset<256> LeadBytes; // bytes that begin a character of two or more bytes
};

// False when the code page is unknown or cannot be read line by line.
bool GetCodePageInfo(int32_t codePage, TCodePageInfo& info);
// True for every code page a parser can read (UTF-16 included).
bool IsCodePageAvailable(int32_t codePage);

// Encodes text in the code page (1200/1201 UTF-16 in that byte order);
// characters the code page lacks become its default character and make
// the result false. Raises EZVException "Code page fault" for a code page
// that is not available.
bool EncodeToCodePage(int32_t codePage, std::u16string_view text, std::string& bytes);

// ---- Parsers ------------------------------------------------------------------

class TStreamParser {
public:
    virtual ~TStreamParser() = default;
    TStreamParser(const TStreamParser&) = delete;
    TStreamParser& operator=(const TStreamParser&) = delete;

    // The byte offset in the stream of the next character to be read. A
    // saved position given back to SetPosition reads the same lines again.
    virtual int64_t GetPosition() const = 0;
    virtual void SetPosition(int64_t position) = 0;
    // On entry count is the capacity of buffer in UTF-16 units (at least 1);
    // on exit the number of units of the line, without its line end. A line
    // longer than the capacity comes in pieces, each but the last with
    // leNone. False only at the end of the data with nothing read. Stream
    // read errors pass to the caller.
    virtual bool ReadLine(char16_t* buffer, int32_t& count, TLineEndKind& lineEnd) = 0;

    // Every byte of the stream has been handed out.
    virtual bool EndOfData() const = 0;
    // Sticky: some input could not be converted cleanly (invalid or
    // unmapped bytes, a truncated final character). Those characters were
    // replaced by U+FFFD and reading went on.
    bool ConversionError() const { return ConversionError_; }

protected:
    TStreamParser() = default;
    bool ConversionError_ = false;
};

// UTF-16 in either byte order.
class TWideStreamParser : public TStreamParser {
public:
    // Takes the stream, which stands where the text begins; swap reads
    // big-endian input.
    TWideStreamParser(std::unique_ptr<TStream> stream, bool swap);

    int64_t GetPosition() const override;
    void SetPosition(int64_t position) override;
    bool ReadLine(char16_t* buffer, int32_t& count, TLineEndKind& lineEnd) override;
    bool EndOfData() const override;

    // Units per refill: 32,768 bytes, large enough that a refill is rare
    // and small enough to sit in the cache.
    static constexpr int32_t Capacity = 0x4000;

private:
    // Moves the units not yet read to the front and reads behind them.
    void FillBuffer();
    // True when at least n units are there to look at.
    bool Ensure(int32_t n);
    TLineEndKind ReadLineEnd();

    std::unique_ptr<TStream> Stream;
    bool ByteSwap;
    std::vector<char16_t> Buffer;
    std::vector<uint8_t> Raw;
    int32_t Size = 0;
    int32_t Index = 0;
    int64_t BufferStart = 0; // byte offset of Buffer[0]
    int OddByte = -1;        // a byte read without its partner
    bool StreamEnded = false;
};

// Every byte-oriented code page, UTF-8 included.
class TMBCSStreamParser : public TStreamParser {
public:
    // Takes the stream, which stands where the text begins. Raises
    // EZVException "Code page fault" for a code page that is not available.
    TMBCSStreamParser(std::unique_ptr<TStream> stream, int32_t codePage);
    ~TMBCSStreamParser() override;

    int64_t GetPosition() const override;
    void SetPosition(int64_t position) override;
    bool ReadLine(char16_t* buffer, int32_t& count, TLineEndKind& lineEnd) override;
    bool EndOfData() const override;

    int32_t CodePage() const { return CodePage_; }
    bool MultiByte() const { return CodePageInfo.MaxCharSize > 1; }

    // Bytes per refill.
    static constexpr int32_t Capacity = 0x4000;

private:
    void FillBuffer();
    bool Ensure(int32_t n);
    TLineEndKind ReadLineEnd();
    // Converts Buffer[Index, stop); leaves the units in Converted and their
    // source offsets in Offsets. Returns the bytes of an unfinished
    // character at the end that the converter is waiting to complete.
    int32_t ConvertStretch(int32_t stop, bool flush);
    // True when the units encode back to exactly the bytes they were read from.
    bool EncodesBack(const char16_t* units, int32_t count, const uint8_t* bytes, int32_t length);

    std::unique_ptr<TStream> Stream;
    int32_t CodePage_;
    TCodePageInfo CodePageInfo;
    UConverter* Converter = nullptr;
    uint8_t CRByte = 13;
    uint8_t LFByte = 10;
    std::vector<uint8_t> Buffer;
    int32_t Size = 0;
    int32_t Index = 0;
    int64_t BufferStart = 0;
    bool StreamEnded = false;
    std::vector<char16_t> Converted;
    std::vector<int32_t> Offsets; // source offset of each converted unit
    int32_t ConvertedCount = 0;
    // Bytes 0-127 stand alone for the same characters at any character
    // boundary, and the converter keeps no state between characters: a stretch
    // of such bytes is widened without the converter.
    bool AsciiTransparent = false;
    // A table code page may read two byte sequences as one character, which
    // a save then writes as the other: each stretch read is encoded back.
    bool CheckEncodesBack = false;
    std::string Encoded;
};

// The rules' choice: UTF-16 for 1200 and 1201, else the code-page parser.
std::unique_ptr<TStreamParser> CreateStreamParser(std::unique_ptr<TStream> stream, int32_t codePage);

// ---- Detection --------------------------------------------------------------

// Looks at up to the first 4,096 bytes from the stream's position. The code
// page passed in is changed only on a finding: a byte-order mark (the stream
// is then left just past it and hasByteOrderMark is set), UTF-16 text
// without a mark (from where its zero bytes fall), or UTF-8. Otherwise the
// stream is left where it was.
void DetectEncoding(TStream& stream, int32_t& codePage, bool& hasByteOrderMark);
