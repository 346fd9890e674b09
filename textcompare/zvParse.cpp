/*
 * Turns byte streams into lines of UTF-16 text and encodes such text back into a code page.
 * DetectEncoding guesses the encoding from a sample and leaves the stream behind a byte order
 * mark; CreateStreamParser then builds the parser, which starts at the stream's current position.
 * Both parsers slide a buffer over the stream: Index to Size is unread, FillBuffer moves that rest
 * to the front and appends to it, and BufferStart is the stream offset of the buffer's first
 * element. Characters that cannot be read faithfully set ConversionError_ and reading goes on,
 * while a converter that cannot be used throws.
 */
#include "zvParse.h"

#include "zvUtils.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr char16_t CR = 13;
constexpr char16_t LF = 10;
constexpr char16_t ReplacementCharacter = 0xFFFD;

// How many bytes DetectEncoding looks at.
constexpr int32_t DetectionSampleSize = 4096;
// Shares of zero bytes at even and odd offsets that tell UTF-16 text: almost
// none on one side, most on the other (ASCII-range text has a zero byte in
// every unit).
constexpr long double FewZeros = 0.02L;
// The shares are taken of one side's bytes. In 1000 bytes, 400 zeros at odd offsets are 400 of
// 500, a share of 0.8, which is above this limit.
constexpr long double ManyZeros = 0.6L;

struct TConverterCloser {
    void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterCloser>;

// Gives null for the wide encodings and passes on what OpenCodePageConverter returns, so callers
// test the result before use.
TConverterPtr OpenConverter(int32_t codePage) {
    codePage = ResolveCodePage(codePage);
    // UTF-16 and UTF-32 have no single-byte line ends; the wide parser reads UTF-16.
    if (codePage == CP_UTF16LE || codePage == CP_UTF16BE || codePage == 12000 || codePage == 12001) return nullptr;
    return TConverterPtr(OpenCodePageConverter(codePage));
}

// The single byte that stands for the character in this code page; -1 when
// the character takes more than one byte or none.
int SingleByteOf(UConverter* converter, char16_t ch) {
    char out[8];
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter);
    const int32_t n = ucnv_fromUChars(converter, out, sizeof out, &ch, 1, &err);
    ucnv_resetFromUnicode(converter);
    // The cast keeps a byte such as 0x85 at 133; as a signed char it would be negative and look
    // like a failure.
    return U_SUCCESS(err) && n == 1 ? static_cast<uint8_t>(out[0]) : -1;
}

// True when every byte below 128 converts alone to the same character and
// the converter is of a kind without shift states.
bool IsAsciiTransparent(UConverter* converter) {
    switch (ucnv_getType(converter)) {
    case UCNV_SBCS:
    case UCNV_MBCS:
    case UCNV_UTF8:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
        break;
    // In the remaining kinds a byte below 128 can belong to an escape or shift sequence, so its
    // value alone does not tell the character.
    default:
        return false;
    }
    char bytes[128];
    for (int b = 0; b < 128; ++b)
        bytes[b] = static_cast<char>(b);
    UChar units[256];
    int32_t offsets[256];
    const char* src = bytes;
    UChar* dst = units;
    UErrorCode err = U_ZERO_ERROR;
    // An unmapped byte must fail here, not turn into a substitute.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return false;
    ucnv_resetToUnicode(converter);
    ucnv_toUnicode(converter, &dst, units + 256, &src, bytes + 128, offsets, true, &err);
    ucnv_resetToUnicode(converter);
    // Exactly 128 units, each with its own byte's offset, prove that no bytes were joined, dropped
    // or expanded.
    if (U_FAILURE(err) || dst - units != 128) return false;
    for (int b = 0; b < 128; ++b)
        if (units[b] != b || offsets[b] != b) return false;
    return true;
}

void DescribeConverter(UConverter* converter, TCodePageInfo& info) {
    info.MaxCharSize = ucnv_getMaxCharSize(converter);
    // The caller may pass an info that was filled before, so the old lead bytes are cleared even
    // for pages that have none.
    info.LeadBytes.reset();
    const UConverterType type = ucnv_getType(converter);
    // Lead bytes are asked for only from the double-byte and mixed kinds; for UTF-8 the set stays
    // empty although its characters take several bytes.
    if (type == UCNV_DBCS || type == UCNV_MBCS) {
        UBool starters[256];
        UErrorCode err = U_ZERO_ERROR;
        ucnv_getStarters(converter, starters, &err);
        if (U_SUCCESS(err))
            for (int b = 0; b < 256; ++b)
                if (starters[b]) info.LeadBytes.set(static_cast<size_t>(b));
    }
    char out[8];
    UErrorCode err = U_ZERO_ERROR;
    const char16_t question = u'?';
    const int32_t n = ucnv_fromUChars(converter, out, sizeof out, &question, 1, &err);
    info.DefaultChar = U_SUCCESS(err) ? std::string(out, static_cast<size_t>(n)) : std::string("?");
    ucnv_resetFromUnicode(converter);
}

// Replaces bad input by U+FFFD and records that it happened.
void RecordingToUCallback(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* err) {
    // ICU numbers the reasons for bad input first. Going on for a reset would write a character
    // that is not in the text.
    if (reason > UCNV_IRREGULAR) return; // reset, close, clone
    *static_cast<bool*>(const_cast<void*>(context)) = true;
    *err = U_ZERO_ERROR;
    // With the error cleared above, the conversion continues. Offset 0 ties U+FFFD to the start of
    // the bad bytes, which ReadLine needs to cut between characters.
    ucnv_cbToUWriteUChars(args, &ReplacementCharacter, 1, 0, err);
}

void RecordingFromUCallback(const void* context, UConverterFromUnicodeArgs* args, const UChar* codeUnits,
                            int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                            UErrorCode* err) {
    if (reason <= UCNV_IRREGULAR) *static_cast<bool*>(const_cast<void*>(context)) = true;
    // The context here is the flag's address. ICU's own callback would read it as an option
    // string, so it gets null, which means plain substitution.
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, codePoint, reason, err);
}

// Judges by the first byte alone: 0xE2 gives 3. Continuation bytes, 0xFE and 0xFF give 1 like
// ASCII, so a result above 1 marks a lead byte.
int32_t Utf8SequenceLength(uint8_t b) {
    if (b >= 192 && b <= 223) return 2;
    if (b >= 224 && b <= 239) return 3;
    if (b >= 240 && b <= 247) return 4;
    if (b >= 248 && b <= 251) return 5;
    if (b >= 252 && b <= 253) return 6;
    return 1;
}

bool LooksLikeUtf8(const uint8_t* s, int32_t length) {
    // Where the last complete sequence ends, so that a character cut by the
    // end of the sample is not held against the text.
    int32_t end = -1;
    // Searches backwards. In 41 C3 A9 E2 82 the E2 would need three bytes and has two, so it is
    // passed over; C3 A9 is complete and end becomes 2. The check below then covers 41 C3 A9 only.
    for (int32_t i = length - 1; i >= 0; --i) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            end = i;
            break;
        }
        if (i < length - 6 || b == 0xFE || b == 0xFF) return false;
        // A sequence that ends with the sample is complete too.
        const int32_t n = Utf8SequenceLength(b);
        if (n > 1 && i + n <= length) {
            end = i + n - 1;
            break;
        }
    }
    bool multiByte = false;
    for (int32_t p = 0; p <= end;) {
        const uint8_t b = s[p];
        if (b < 0x80) {
            ++p;
            continue;
        }
        // A continuation byte cannot begin a character, so text in a single-byte code page usually
        // fails here.
        if (b == 0xFE || b == 0xFF || b <= 0xBF) return false;
        const int32_t n = Utf8SequenceLength(b);
        if (p + n - 1 > end) return false;
        for (int32_t k = 1; k < n; ++k)
            if (s[p + k] < 0x80 || s[p + k] > 0xBF) return false;
        multiByte = true;
        p += n;
    }
    // Pure ASCII gives false, as it says nothing in favour of UTF-8; DetectEncoding then keeps the
    // caller's code page.
    return multiByte;
}

void CheckCapacity(int32_t count) {
    // With room for nothing, ReadLine would return false in front of ordinary text, which a caller
    // takes for the end of the data.
    if (count < 1) throw std::invalid_argument("ReadLine needs room for at least one character");
}

} // namespace

// ---- Code pages -------------------------------------------------------------

bool GetCodePageInfo(int32_t codePage, TCodePageInfo& info) {
    TConverterPtr converter = OpenConverter(codePage);
    if (!converter) return false;
    // The same condition as in the TMBCSStreamParser constructor, which finds line ends by
    // comparing single bytes. On false, info is left untouched.
    if (SingleByteOf(converter.get(), CR) < 0 || SingleByteOf(converter.get(), LF) < 0) return false;
    DescribeConverter(converter.get(), info);
    return true;
}

bool IsCodePageAvailable(int32_t codePage) {
    codePage = ResolveCodePage(codePage);
    // Answered here because GetCodePageInfo refuses UTF-16, which TWideStreamParser reads without
    // a converter.
    if (codePage == CP_UTF16LE || codePage == CP_UTF16BE) return true;
    TCodePageInfo info;
    return GetCodePageInfo(codePage, info);
}

// Returns false when a character had to be substituted; bytes then still holds the whole text. A
// code page that cannot be opened throws instead.
bool EncodeToCodePage(int32_t codePage, std::u16string_view text, std::string& bytes) {
    codePage = ResolveCodePage(codePage);
    bytes.clear();
    if (codePage == CP_UTF16LE || codePage == CP_UTF16BE) {
        const bool bigEndian = codePage == CP_UTF16BE;
        bytes.resize(text.size() * 2);
        for (size_t i = 0; i < text.size(); ++i) {
            const auto lo = static_cast<char>(text[i] & 0xFF);
            const auto hi = static_cast<char>(text[i] >> 8);
            // U+20AC becomes AC 20 in little-endian order and 20 AC in big-endian order.
            // Surrogates are copied as they stand, so nothing is lost here.
            bytes[2 * i] = bigEndian ? hi : lo;
            bytes[2 * i + 1] = bigEndian ? lo : hi;
        }
        return true;
    }
    if (codePage == CP_UTF8) {
        // Saves and patches encode line by line: UTF-8, the usual case, without a converter.
        bool lost = false;
        bytes.reserve(text.size() + text.size() / 2);
        for (size_t i = 0; i < text.size();) {
            const char16_t unit = text[i];
            const size_t at = i;
            const char32_t c = NextWideCodePoint(text, i);
            // NextWideCodePoint moves i along. A surrogate pair takes two units, so a surrogate
            // that moved i by only one has no partner.
            if (unit >= 0xD800 && unit <= 0xDFFF && i == at + 1) {
                bytes += '?'; // a lone surrogate, as the converter substitutes it
                lost = true;
                continue;
            }
            AppendUtf8(bytes, c);
        }
        return !lost;
    }
    TConverterPtr converter = OpenConverter(codePage);
    if (!converter) throw EZVException("Code page fault");
    bool lost = false;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setSubstString(converter.get(), u"?", 1, &err);
    // A failure to set the substitute is not fatal: the error is dropped and the converter keeps
    // its own.
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter.get(), RecordingFromUCallback, &lost, nullptr, nullptr, &err);
    // Comes after the converter is opened, so an unusable code page throws even for empty text.
    if (text.empty()) return true;
    const auto* src = reinterpret_cast<const UChar*>(text.data());
    const UChar* srcEnd = src + text.size();
    // Ten units at two bytes each give 36 bytes. The 16 spare ones leave room for shift sequences,
    // and the loop below grows the string if that is still too little.
    bytes.resize(text.size() * static_cast<size_t>(ucnv_getMaxCharSize(converter.get())) + 16);
    char* dst = bytes.data();
    for (;;) {
        err = U_ZERO_ERROR;
        ucnv_fromUnicode(converter.get(), &dst, bytes.data() + bytes.size(), &src, srcEnd, nullptr, true,
                         &err);
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        // The converter has moved src and dst and holds the output that did not fit, so the next
        // call goes on from there. The offset is kept because resize may move the bytes and leave
        // dst dangling.
        const size_t done = static_cast<size_t>(dst - bytes.data());
        bytes.resize(bytes.size() * 2);
        dst = bytes.data() + done;
    }
    if (U_FAILURE(err)) throw EZVException("Code page fault");
    bytes.resize(static_cast<size_t>(dst - bytes.data()));
    return !lost;
}

// ---- UTF-16 parser ------------------------------------------------------------

TWideStreamParser::TWideStreamParser(std::unique_ptr<TStream> stream, bool swap)
    : Stream(std::move(stream)), ByteSwap(swap), Buffer(Capacity), Raw(static_cast<size_t>(Capacity) * 2) {
    // Taken from the stream rather than set to 0, so that positions stay right when the stream
    // already stands behind a byte order mark.
    BufferStart = Stream->GetPosition();
    FillBuffer();
}

void TWideStreamParser::FillBuffer() {
    const int32_t keep = Size - Index;
    if (keep > 0 && Index > 0)
        std::memmove(Buffer.data(), Buffer.data() + Index, static_cast<size_t>(keep) * sizeof(char16_t));
    // Must use the old Index, before it is reset, to remain the stream offset of Buffer[0].
    BufferStart += static_cast<int64_t>(Index) * 2;
    Size = keep;
    Index = 0;
    const int32_t carried = OddByte >= 0 ? 1 : 0;
    if (carried) Raw[0] = static_cast<uint8_t>(OddByte);
    // The carried byte takes one place in Raw, so one byte less is read; otherwise a full read
    // would run past its end.
    const int32_t room = (Capacity - keep) * 2 - carried;
    const int32_t got = Stream->Read(Raw.data() + carried, room);
    // A short read is not the end; only a read that brings nothing is.
    StreamEnded = got <= 0;
    if (StreamEnded) {
        // Half a unit at the end of the data cannot be a character.
        if (OddByte >= 0) ConversionError_ = true;
        OddByte = -1;
        return;
    }
    const int32_t total = carried + got;
    const int32_t units = total / 2;
    for (int32_t i = 0; i < units; ++i) {
        const uint8_t first = Raw[2 * i];
        const uint8_t second = Raw[2 * i + 1];
        // The bytes AC 20 give 0x20AC without the swap and 0xAC20 with it.
        Buffer[Size + i] = ByteSwap ? static_cast<char16_t>(first << 8 | second)
                                    : static_cast<char16_t>(second << 8 | first);
    }
    Size += units;
    // Of five bytes four make two units, and the fifth waits here to be the first half of the next
    // unit.
    OddByte = total % 2 ? Raw[total - 1] : -1;
}

// Refilling moves the unread units and sets Index to 0, so an index taken before this call may no
// longer fit. It is meant for small n: a full buffer leaves no room to read, which would count as
// the end of the stream.
bool TWideStreamParser::Ensure(int32_t n) {
    while (Size - Index < n && !StreamEnded)
        FillBuffer();
    return Size - Index >= n;
}

TLineEndKind TWideStreamParser::ReadLineEnd() {
    // Expects Index on a CR or LF, with that unit already in the buffer.
    if (Buffer[Index++] == LF) return leLF;
    if (!Ensure(1)) return leCR;
    if (Buffer[Index] == LF) {
        ++Index;
        return leCRLF;
    }
    // Both units must be seen before the second CR is taken. For CR CR A only the first CR is
    // consumed, and the second ends an empty line of its own.
    if (Buffer[Index] == CR && Ensure(2) && Buffer[Index + 1] == LF) {
        Index += 2;
        return leCRCRLF;
    }
    return leCR;
}

// On entry count is the room in buffer, on return the units stored. A longer line comes in pieces
// with leNone: with room for 4, "abcdef" and LF give "abcd" with leNone, then "ef" with leLF.
// False means that neither text nor a line end was left.
bool TWideStreamParser::ReadLine(char16_t* buffer, int32_t& count, TLineEndKind& lineEnd) {
    CheckCapacity(count);
    const int32_t capacity = count;
    int32_t collected = 0;
    lineEnd = leNone;
    for (;;) {
        if (collected == capacity) {
            // A line of exactly the capacity keeps its own line end.
            if (Ensure(1) && (Buffer[Index] == CR || Buffer[Index] == LF)) lineEnd = ReadLineEnd();
            break;
        }
        if (!Ensure(1)) break;
        const int32_t limit = std::min(Size, Index + (capacity - collected));
        int32_t i = Index;
        while (i < limit && Buffer[i] != CR && Buffer[i] != LF)
            ++i;
        std::memcpy(buffer + collected, Buffer.data() + Index,
                    static_cast<size_t>(i - Index) * sizeof(char16_t));
        collected += i - Index;
        Index = i;
        // Stopping before the limit means a CR or LF was met. At the limit the loop goes round,
        // either to refill or to look for a line end behind a full piece.
        if (i < limit) {
            lineEnd = ReadLineEnd();
            break;
        }
    }
    count = collected;
    return collected > 0 || lineEnd != leNone;
}

int64_t TWideStreamParser::GetPosition() const {
    // The position of the next unread unit, not the stream's, which is ahead by what is buffered.
    // With BufferStart 2 and Index 5 it is 12.
    return BufferStart + static_cast<int64_t>(Index) * 2;
}

void TWideStreamParser::SetPosition(int64_t position) {
    Stream->SetPosition(position);
    BufferStart = position;
    Size = 0;
    Index = 0;
    OddByte = -1;
    // Without this, Ensure would refuse to read again after an earlier end of the stream.
    // ConversionError_ is not cleared, so it covers everything read so far.
    StreamEnded = false;
    FillBuffer();
}

bool TWideStreamParser::EndOfData() const {
    // The end is known only once a read has brought nothing, so this can still be false right
    // after the last character was returned.
    return StreamEnded && Index == Size;
}

// ---- Code-page parser -----------------------------------------------------------

TMBCSStreamParser::TMBCSStreamParser(std::unique_ptr<TStream> stream, int32_t codePage)
    : Stream(std::move(stream)), CodePage_(codePage), Buffer(Capacity) {
    // Owned by the smart pointer during the checks below, so that throwing from them closes the
    // converter.
    TConverterPtr converter = OpenConverter(codePage);
    if (!converter) throw EZVException("Code page fault");
    const int cr = SingleByteOf(converter.get(), CR);
    const int lf = SingleByteOf(converter.get(), LF);
    if (cr < 0 || lf < 0) throw EZVException("Code page fault");
    CRByte = static_cast<uint8_t>(cr);
    LFByte = static_cast<uint8_t>(lf);
    DescribeConverter(converter.get(), CodePageInfo);
    // Has to come before the recording callback is set, since the check puts a stopping callback
    // on the same converter.
    AsciiTransparent = IsAsciiTransparent(converter.get());
    UErrorCode err = U_ZERO_ERROR;
    // The converter keeps the address of ConversionError_, so the parser must stay at its place in
    // memory while the converter is open.
    ucnv_setToUCallBack(converter.get(), RecordingToUCallback, &ConversionError_, nullptr, nullptr, &err);
    if (U_FAILURE(err)) throw EZVException("Code page fault");
    // UTF-8 and Latin-1 read back as they are; the converters with shift
    // states are not checked, as a stretch may begin inside a shift.
    const UConverterType type = ucnv_getType(converter.get());
    if (type == UCNV_SBCS || type == UCNV_DBCS || type == UCNV_MBCS) {
        // A unit the page cannot encode has to fail in EncodesBack; a substitute might happen to
        // equal the original bytes.
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        if (U_FAILURE(err)) throw EZVException("Code page fault");
        CheckEncodesBack = true;
    }
    Converter = converter.release();
    BufferStart = Stream->GetPosition();
    FillBuffer();
}

TMBCSStreamParser::~TMBCSStreamParser() {
    ucnv_close(Converter);
}

void TMBCSStreamParser::FillBuffer() {
    const int32_t keep = Size - Index;
    if (keep > 0 && Index > 0) std::memmove(Buffer.data(), Buffer.data() + Index, static_cast<size_t>(keep));
    // Counts bytes, where the wide parser counts two per unit. An unfinished character ends up at
    // the front, with the newly read bytes directly behind it.
    BufferStart += Index;
    Size = keep;
    Index = 0;
    const int32_t got = Stream->Read(Buffer.data() + keep, Capacity - keep);
    StreamEnded = got <= 0;
    if (got > 0) Size += got;
}

bool TMBCSStreamParser::Ensure(int32_t n) {
    while (Size - Index < n && !StreamEnded)
        FillBuffer();
    return Size - Index >= n;
}

TLineEndKind TMBCSStreamParser::ReadLineEnd() {
    if (Buffer[Index++] == LFByte) return leLF;
    if (!Ensure(1)) return leCR;
    if (Buffer[Index] == LFByte) {
        ++Index;
        return leCRLF;
    }
    if (Buffer[Index] == CRByte && Ensure(2) && Buffer[Index + 1] == LFByte) {
        Index += 2;
        return leCRCRLF;
    }
    return leCR;
}

// Converts the bytes from Index to stop into Converted without moving Index; Offsets are relative
// to Index. The result is how many bytes at the end form an unfinished character. With flush
// nothing more can follow, so such bytes become U+FFFD and the result is 0.
int32_t TMBCSStreamParser::ConvertStretch(int32_t stop, bool flush) {
    const int32_t length = stop - Index;
    // Every code page gives at most two units per byte; the loop covers any
    // converter that does not keep to that.
    size_t room = static_cast<size_t>(length) * 2 + 16;
    for (;;) {
        if (Converted.size() < room) {
            Converted.resize(room);
            Offsets.resize(room);
        }
        const char* src = reinterpret_cast<const char*>(Buffer.data()) + Index;
        UChar* dst = Converted.data();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(Converter, &dst, Converted.data() + Converted.size(), &src, src + length,
                       Offsets.data(), flush, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            // The stretch is converted again from its first byte, so the units the converter still
            // holds from this attempt must go.
            ucnv_resetToUnicode(Converter);
            room *= 2;
            continue;
        }
        if (U_FAILURE(err)) throw EZVException("Code page fault");
        ConvertedCount = static_cast<int32_t>(dst - Converted.data());
        if (flush) return 0;
        const int32_t pending = ucnv_toUCountPending(Converter, &err);
        // For UTF-8 ending in E2 82 this is 2. The clamp keeps Index, which the caller sets to
        // stop less this count, within the stretch.
        return U_SUCCESS(err) ? std::clamp(pending, 0, length) : 0;
    }
}

// Several byte sequences may decode to the same character, as in code page 932, and only one of
// them comes back on encoding. Such text decodes without an error but would be saved with
// different bytes, so the comparison finds it. Only the encoding side of the converter is reset,
// which leaves decoding undisturbed.
bool TMBCSStreamParser::EncodesBack(const char16_t* units, int32_t count, const uint8_t* bytes, int32_t length) {
    Encoded.resize(static_cast<size_t>(count) * static_cast<size_t>(ucnv_getMaxCharSize(Converter)) + 16);
    char* dst = Encoded.data();
    const UChar* src = units;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(Converter);
    ucnv_fromUnicode(Converter, &dst, Encoded.data() + Encoded.size(), &src, units + count, nullptr, true, &err);
    ucnv_resetFromUnicode(Converter);
    return U_SUCCESS(err) && dst - Encoded.data() == length &&
           std::memcmp(Encoded.data(), bytes, static_cast<size_t>(length)) == 0;
}

// Each round finds a stretch up to the next line end byte or the end of the buffer, then either
// widens it directly as ASCII or sends it through the converter. The meaning of count, the pieces
// and the result are those of the wide parser.
bool TMBCSStreamParser::ReadLine(char16_t* buffer, int32_t& count, TLineEndKind& lineEnd) {
    CheckCapacity(count);
    const int32_t capacity = count;
    int32_t collected = 0;
    lineEnd = leNone;
    bool needMore = false; // an unfinished character waits at the buffer's end
    for (;;) {
        if (collected == capacity) {
            if (Ensure(1) && (Buffer[Index] == CRByte || Buffer[Index] == LFByte)) lineEnd = ReadLineEnd();
            break;
        }
        // Ensure(1) would be content with the unfinished bytes already there, and the same bytes
        // would be converted again without end.
        if (needMore) {
            needMore = false;
            FillBuffer();
        } else if (!Ensure(1)) {
            break;
        }
        int32_t stop = Index;
        uint8_t seen = 0; // every byte of the stretch or'ed together
        {
            // Eight bytes at a time while none of them is a line end byte.
            constexpr uint64_t ones = 0x0101010101010101ULL;
            constexpr uint64_t highs = 0x8080808080808080ULL;
            // Repeats the byte in all eight places: 13 gives 0x0D0D0D0D0D0D0D0D.
            const uint64_t crs = ones * CRByte;
            const uint64_t lfs = ones * LFByte;
            uint64_t words = 0;
            while (stop + 8 <= Size) {
                uint64_t w = 0;
                std::memcpy(&w, Buffer.data() + stop, 8);
                // A byte equal to CRByte becomes zero here. Subtracting 1 from zero borrows and
                // sets its high bit, while ~a has that bit set too, so the test below sees it.
                const uint64_t a = w ^ crs;
                const uint64_t b = w ^ lfs;
                // Non-zero when some byte of a or of b is zero.
                if (((a - ones) & ~a & highs) | ((b - ones) & ~b & highs)) break;
                words |= w;
                stop += 8;
            }
            // Only the high bit matters afterwards, so one mark stands for the words skipped. The
            // loop below finds the exact stop among the remaining bytes.
            if (words & highs) seen = 0x80;
        }
        while (stop < Size && Buffer[stop] != CRByte && Buffer[stop] != LFByte)
            seen |= Buffer[stop++];
        // Short of Size the scan met a line end byte; at Size it merely ran out of buffered bytes.
        const bool atLineEnd = stop < Size;
        if (AsciiTransparent && seen < 0x80) {
            // Plain ASCII: one unit per byte, cut anywhere.
            const int32_t take = std::min(stop - Index, capacity - collected);
            const uint8_t* from = Buffer.data() + Index;
            char16_t* to = buffer + collected;
            for (int32_t k = 0; k < take; ++k)
                to[k] = from[k];
            collected += take;
            Index += take;
            if (Index < stop) continue; // the caller's buffer is full
            if (atLineEnd) {
                lineEnd = ReadLineEnd();
                break;
            }
            continue;
        }
        // A character cannot go on across a line end or the end of the stream, so in both cases
        // unfinished bytes are settled now instead of waiting for more.
        const int32_t pending = ConvertStretch(stop, atLineEnd || StreamEnded);
        const int32_t room = capacity - collected;
        if (ConvertedCount > room) {
            // Cut between characters: the units of one character share a source offset.
            int32_t k = room;
            // With room 3 and offsets 0, 1, 2, 2, the last two units are one surrogate pair. k
            // goes from 3 to 2, and reading resumes at byte 2, the start of that character.
            // Offsets[k] exists because ConvertedCount is above room.
            while (k > 0 && Offsets[k] == Offsets[k - 1])
                --k;
            // ICU gives -1 for a unit it cannot trace to this input; clamping keeps Index from
            // moving backwards.
            int32_t resume = std::max(0, Offsets[k]);
            if (k == 0 && collected == 0) {
                // Not even the first character fits the caller's buffer.
                buffer[0] = ReplacementCharacter;
                collected = 1;
                ConversionError_ = true;
                // Skips the units of the character that did not fit, so that reading resumes at
                // the one after it. Without this the next call would meet the same character and
                // never advance.
                int32_t next = 1;
                while (next < ConvertedCount && Offsets[next] == Offsets[0])
                    ++next;
                resume = next < ConvertedCount ? std::max(0, Offsets[next]) : stop - Index - pending;
            }
            // Compares only the part handed out, k units against resume bytes. Once an error is
            // recorded the costly check is skipped, as it could add nothing.
            if (CheckEncodesBack && !ConversionError_ && k > 0 &&
                !EncodesBack(Converted.data(), k, Buffer.data() + Index, resume))
                ConversionError_ = true;
            std::copy_n(Converted.data(), k, buffer + collected);
            collected += k;
            Index += resume;
            // The converter has read beyond the new Index; those bytes are converted again from a
            // clean state.
            ucnv_resetToUnicode(Converter);
            if (collected == capacity) continue; // a line end may follow at once
            // The next character needs more units than are left, so this piece ends short of its
            // capacity with leNone, and the next call begins with that character.
            break;
        }
        // The unfinished bytes are left out, as they have no units yet to compare with.
        if (CheckEncodesBack && !ConversionError_ &&
            !EncodesBack(Converted.data(), ConvertedCount, Buffer.data() + Index, stop - pending - Index))
            ConversionError_ = true;
        std::copy_n(Converted.data(), ConvertedCount, buffer + collected);
        collected += ConvertedCount;
        Index = stop - pending;
        if (pending > 0) {
            // Read again from the unfinished character once more bytes are in.
            ucnv_resetToUnicode(Converter);
            needMore = true;
            continue;
        }
        if (atLineEnd) {
            lineEnd = ReadLineEnd();
            break;
        }
    }
    count = collected;
    return collected > 0 || lineEnd != leNone;
}

int64_t TMBCSStreamParser::GetPosition() const {
    return BufferStart + Index;
}

void TMBCSStreamParser::SetPosition(int64_t position) {
    // Done on both ways out, so that no state from earlier text reaches the next conversion.
    ucnv_resetToUnicode(Converter);
    // Going on from where the parser stands (the next block of a file read
    // in blocks) keeps the bytes at hand instead of reading them again.
    if (position == GetPosition() && !StreamEnded) return;
    Stream->SetPosition(position);
    BufferStart = position;
    Size = 0;
    Index = 0;
    // Cleared before filling, so that after an earlier end the stream is really asked again.
    StreamEnded = false;
    FillBuffer();
}

bool TMBCSStreamParser::EndOfData() const {
    return StreamEnded && Index == Size;
}

// Takes over the stream and reads from its current position, so a byte order mark must be skipped
// first. A page without a usable converter throws from the constructor.
std::unique_ptr<TStreamParser> CreateStreamParser(std::unique_ptr<TStream> stream, int32_t codePage) {
    codePage = ResolveCodePage(codePage);
    if (codePage == CP_UTF16LE || codePage == CP_UTF16BE)
        return std::make_unique<TWideStreamParser>(std::move(stream), codePage == CP_UTF16BE);
    return std::make_unique<TMBCSStreamParser>(std::move(stream), codePage);
}

// ---- Detection --------------------------------------------------------------

void DetectEncoding(TStream& stream, int32_t& codePage, bool& hasByteOrderMark) {
    // codePage keeps the caller's value unless one of the tests below recognises the text.
    hasByteOrderMark = false;
    const int64_t start = stream.GetPosition();
    uint8_t sample[DetectionSampleSize];
    int32_t length = 0;
    // Read may return less than asked for, so it is repeated until the sample is full or nothing
    // more comes.
    while (length < DetectionSampleSize) {
        const int32_t got = stream.Read(sample + length, DetectionSampleSize - length);
        if (got <= 0) break;
        length += got;
    }
    stream.SetPosition(start);
    // Makes sample[2] valid and the divisor below non-zero. Two bytes FF FE alone are therefore
    // not taken for a mark.
    if (length <= 2) return;

    if (sample[0] == 0xFF && sample[1] == 0xFE) {
        codePage = CP_UTF16LE;
        hasByteOrderMark = true;
        // Leaves the stream on the first character, so the parser does not return the mark as
        // text.
        stream.SetPosition(start + 2);
        return;
    }
    if (sample[0] == 0xFE && sample[1] == 0xFF) {
        codePage = CP_UTF16BE;
        hasByteOrderMark = true;
        stream.SetPosition(start + 2);
        return;
    }
    if (sample[0] == 0xEF && sample[1] == 0xBB && sample[2] == 0xBF) {
        codePage = CP_UTF8;
        hasByteOrderMark = true;
        stream.SetPosition(start + 3);
        return;
    }

    int32_t even = 0;
    int32_t odd = 0;
    for (int32_t i = 0; i < length; ++i)
        if (sample[i] == 0) ++(i % 2 ? odd : even);
    // Rounded to single precision before the comparison, as the shares always were.
    const auto evenShare = static_cast<long double>(static_cast<float>(2.0 * even / length));
    // Doubled because only half the bytes lie on each side. In single precision 0.02 falls just
    // below FewZeros and 0.6 just above ManyZeros, so a share exactly on either limit still
    // passes.
    const auto oddShare = static_cast<long double>(static_cast<float>(2.0 * odd / length));
    // Little-endian text has its high bytes at odd offsets: "Hi" is 48 00 69 00.
    if (evenShare < FewZeros && oddShare > ManyZeros) {
        codePage = CP_UTF16LE;
        return;
    }
    if (evenShare > ManyZeros && oddShare < FewZeros) {
        codePage = CP_UTF16BE;
        return;
    }
    // Comes last because LooksLikeUtf8 takes zero bytes for ASCII and would not rule out UTF-16 by
    // them.
    if (LooksLikeUtf8(sample, length)) codePage = CP_UTF8;
}
