/*
 * Converts a form both ways between a binary resource and editable text. Towards text, the
 * resource header is checked first, then a recursive converter walks the object stream through a
 * bounds-checked reader and appends text as it goes. Towards binary, a second recursive converter
 * pulls tokens from a parser that holds one token ahead, and the finished stream is put behind a
 * new header. Both directions share the value type bytes and the rule that a zero byte closes a
 * list. The flags link them: reading notes that UTF-8 strings occurred, and writing needs that to
 * choose the string kind. Malformed input raises EZVException.
 */
#include "zvClasses.h"

#include "zvExceptions.h"
#include "zvFileAPI.h"
#include "zvUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Nesting of objects, lists and collections that any real form stays far
// below; deeper input is refused before it can exhaust the stack.
constexpr int kMaxNesting = 200;
// Longest text piece of a string value before " +" continues it on a new line.
constexpr size_t kStringLineLength = 64;
// Bytes of binary data per line of hexadecimal.
constexpr size_t kBinaryChunk = 32;
// Names this long do not fit the resource header the loader expects.
constexpr size_t kMaxResourceNameLength = 70;
// A form larger than this is not a form; refused rather than read into memory.
constexpr int64_t kMaxFormSize = 256LL * 1024 * 1024;
// Read and written as exactly four bytes; the closing zero of the array is not part of the stream.
constexpr char kSignature[] = "TPF0";
constexpr uint16_t kResourceTypeForm = 10;
constexpr uint16_t kResourceMemoryFlags = 0x1030;

// A surrogate unit without its partner: UTF-16 that no UTF-8 text can hold.
bool HasLoneSurrogate(std::u16string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        // A high unit directly followed by a low one is a valid pair and both are stepped over:
        // D83D DE00 passes. In the order DE00 D83D the first unit is already alone, so the answer
        // is true.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            return true;
    }
    return false;
}

// The byte that stands before each value in the stream. The numbers are the file format and must
// not change. Zero has a second role: it closes lists, collections, property lists and child
// lists.
enum TValueType : uint8_t {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,
    vaDate = 17,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
};

// Bits of the low half of an object's prefix byte, whose high half is 0xF: an inherited object
// with a child position starts with 0xF3.
enum TFilerFlag : uint8_t { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

// Names are identifiers: a letter, "_" or any byte of a UTF-8 sequence,
// then digits too.
bool IsNameStart(char c) {
    // The cast is needed because isalpha must not be given a negative value, which a byte from
    // 0x80 up becomes where char is signed.
    const auto u = static_cast<unsigned char>(c);
    return std::isalpha(u) || c == '_' || u >= 0x80;
}
bool IsNameByte(char c) {
    return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c));
}
// Identifiers joined by "." where dotted; an empty name only where allowed.
bool IsName(std::string_view name, bool dotted, bool emptyAllowed) {
    if (name.empty()) return emptyAllowed;
    // True at the start and after each dot, so a dot is refused there and a digit cannot open a
    // segment. "Font.Name" passes as a dotted name; ".A", "A..B" and "1A" fail inside the loop,
    // and "A." fails at the end because a segment is still awaited.
    bool segmentStart = true;
    for (char c : name) {
        if (c == '.' && dotted && !segmentStart) {
            segmentStart = true;
        } else if (segmentStart ? IsNameStart(c) : IsNameByte(c)) {
            segmentStart = false;
        } else {
            return false;
        }
    }
    return !segmentStart;
}

[[noreturn]] void InvalidStream() {
    throw EZVException("Invalid stream format");
}

// ---- Numbers without the locale ------------------------------------------------------------

std::string ShortestText(double v) {
    // to_chars picks the fewest digits that read back as the same value and ignores the locale, so
    // the decimal separator is a point on any system.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string ShortestText(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Sixteen significant digits, written with eighteen decimals.
std::string ExtendedText(double v) {
    char buf[512];
    // Precision 15 counts the digits after the first one, which makes sixteen. Reading that text
    // back gives the rounded value that is then printed: 0.1 ends up as 0.100000000000000006.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 15);
    double rounded = v;
    std::from_chars(buf, r.ptr, rounded);
    // Values from 1e16 up, and those that are not finite, keep the first text. The others get a
    // fixed form whose decimals are written even for whole numbers, so that 1 becomes
    // 1.000000000000000000 and the parser reads it back as a float, not as an integer.
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 1e16) return std::string(buf, r.ptr);
    r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 18);
    return std::string(buf, r.ptr);
}

double ExtendedToDouble(const unsigned char* b) {
    uint64_t mantissa = 0;
    // The mantissa is stored lowest byte first, so the loop starts at the highest byte.
    for (int i = 7; i >= 0; --i)
        mantissa = (mantissa << 8) | b[i];
    // Fifteen exponent bits span the last two bytes; the top bit of the last byte is the sign.
    const int exponent = ((b[9] & 0x7F) << 8) | b[8];
    const bool negative = b[9] & 0x80;
    double v;
    // The largest exponent marks infinity and NaN. The shift drops the mantissa's explicit leading
    // bit, and a remainder other than zero means NaN.
    if (exponent == 0x7FFF)
        v = mantissa << 1 ? std::numeric_limits<double>::quiet_NaN()
                          : std::numeric_limits<double>::infinity();
    else
        v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return negative ? -v : v;
}

void DoubleToExtended(double v, unsigned char* b) {
    std::memset(b, 0, 10);
    // signbit also sees the sign of -0.0, which a comparison with zero would miss; that value is
    // stored as zeros with only the sign bit set.
    const bool negative = std::signbit(v);
    v = std::fabs(v);
    if (v != 0) {
        int e = 0;
        const double frac = std::frexp(v, &e); // v = frac * 2^e, frac in [0.5, 1)
        // frexp leaves the top bit of the fraction set, so scaling by 2^64 puts the explicit
        // leading bit at bit 63. For 1.0 the fraction is 0.5 and e is 1: the mantissa becomes 2^63
        // and the exponent 16383, which ExtendedToDouble turns back into 2^63 * 2^-63 = 1.
        const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(frac, 64));
        const int exponent = e - 1 + 16383;
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<unsigned char>(mantissa >> (8 * i));
        b[8] = static_cast<unsigned char>(exponent);
        b[9] = static_cast<unsigned char>((exponent >> 8) & 0x7F);
    }
    if (negative) b[9] |= 0x80;
}

// ---- Binary to text ------------------------------------------------------------------------

class TBinaryReader {
public:
    // Reads little-endian values from memory it does not own, so the data must outlive the reader
    // and the views that Bytes returns. Whatever moves or looks at the position goes through Need
    // first, so Pos never passes the end.
    explicit TBinaryReader(std::string_view data) : Data(data) {}
    size_t Left() const { return Data.size() - Pos; }
    void Need(uint64_t n) const {
        // Comparing with the bytes left, rather than adding n to the position, cannot overflow for
        // a huge n taken from the stream.
        if (n > Left()) InvalidStream();
    }
    uint8_t Peek() const {
        Need(1);
        return static_cast<uint8_t>(Data[Pos]);
    }
    std::string_view Bytes(uint64_t n) {
        Need(n);
        std::string_view v = Data.substr(Pos, static_cast<size_t>(n));
        Pos += static_cast<size_t>(n);
        return v;
    }
    uint64_t Unsigned(int size) {
        std::string_view b = Bytes(static_cast<uint64_t>(size));
        uint64_t v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = (v << 8) | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
        return v;
    }
    uint8_t Byte() { return static_cast<uint8_t>(Unsigned(1)); }
    int64_t Signed(int size) {
        const uint64_t v = Unsigned(size);
        // The value is moved to the top of 64 bits and back, which copies its sign bit downwards:
        // one byte 0xFE gives -2. With eight bytes the shift is zero and nothing changes.
        const int shift = 64 - 8 * size;
        return static_cast<int64_t>(v << shift) >> shift;
    }
    // One length byte, then that many characters, so at most 255.
    std::string ShortString() { return std::string(Bytes(Byte())); }
    // A name of a class, object, property, identifier or set element: it
    // stands in the text as it is, so it must read back as a name there.
    std::string Name(bool dotted = false, bool emptyAllowed = false) {
        std::string name = ShortString();
        if (!IsName(name, dotted, emptyAllowed)) InvalidStream();
        return name;
    }
    // A 32-bit count of items of the given size that must fit in the bytes left.
    uint64_t Count(int itemSize) {
        const int64_t n = Signed(4);
        if (n < 0) InvalidStream();
        // The count is below 2^31 here, so the product cannot overflow 64 bits. Checking before
        // anything is built keeps a false count from causing a large allocation.
        Need(static_cast<uint64_t>(n) * static_cast<uint64_t>(itemSize));
        return static_cast<uint64_t>(n);
    }

private:
    std::string_view Data;
    size_t Pos = 0;
};

// Walks the object stream by recursive descent, each method consuming its part of the input and
// appending its text. Level is the indentation and Depth the nesting of Enter calls; they are kept
// apart because string pieces and binary data indent without nesting. An instance serves one Run,
// which moves the text out. After an exception the counters are not restored, so it cannot be used
// again.
class TBinaryToText {
public:
    explicit TBinaryToText(std::string_view stream) : In(stream) {}

    std::string Run(uint8_t& flags) {
        if (In.Bytes(4) != std::string_view(kSignature, 4)) InvalidStream();
        Object();
        flags = Flags;
        return std::move(Out);
    }

private:
    void Enter() {
        // Each caller lowers Depth itself on its normal way out, so every Enter needs its matching
        // decrement.
        if (++Depth > kMaxNesting) InvalidStream();
    }
    void Indent() { Out.append(static_cast<size_t>(2 * Level), ' '); }
    void NewLine() {
        Out += "\r\n";
        Indent();
    }

    int64_t Integer() {
        switch (In.Byte()) {
        case vaInt8:
            return In.Signed(1);
        case vaInt16:
            return In.Signed(2);
        case vaInt32:
            return In.Signed(4);
        default:
            InvalidStream();
        }
    }

    void Object() {
        Enter();
        uint8_t prefix = 0;
        int64_t position = 0;
        // A first byte from 0xF0 up is a prefix and not the length of the class name. An object
        // without flags has no prefix byte at all.
        if ((In.Peek() & 0xF0) == 0xF0) {
            prefix = In.Byte() & 0x0F;
            if (prefix & ffChildPos) position = Integer();
        }
        // The stream holds the class before the name, while the text shows them the other way
        // round, as "name: class". An object without a name shows only its class.
        const std::string className = In.Name();
        const std::string name = In.Name(false, true);
        Indent();
        // Only one keyword can be written, so the inherited bit wins when the inline bit is set
        // too.
        Out += prefix & ffInherited ? "inherited " : prefix & ffInline ? "inline " : "object ";
        if (!name.empty()) Out += name + ": ";
        Out += className;
        if (prefix & ffChildPos) Out += " [" + std::to_string(position) + "]";
        Out += "\r\n";
        const std::string outer = ObjectName;
        // Kept for the error message in Value, with the class standing in for a missing name. The
        // outer name comes back when this object ends.
        ObjectName = name.empty() ? className : name;
        ++Level;
        // A property name is never empty, so a zero where its length byte would stand can only be
        // the end of the list. The same holds for the class name that opens a child.
        while (In.Peek() != vaNull)
            Property();
        In.Byte();
        while (In.Peek() != vaNull)
            Object();
        In.Byte();
        --Level;
        Indent();
        Out += "end\r\n";
        ObjectName = outer;
        --Depth;
    }

    void Property() {
        // Property names may be dotted, unlike those of classes and objects.
        PropertyName = In.Name(true);
        Indent();
        Out += PropertyName + " = ";
        Value();
        Out += "\r\n";
    }

    void Value() {
        const uint8_t type = In.Byte();
        switch (type) {
        case vaList:
            Enter();
            Out += '(';
            ++Level;
            // Elements carry their own type bytes and may be lists themselves; the zero byte that
            // ends the list is consumed after the loop.
            while (In.Peek() != vaNull) {
                NewLine();
                Value();
            }
            In.Byte();
            --Level;
            Out += ')';
            --Depth;
            break;
        case vaInt8:
            Out += std::to_string(In.Signed(1));
            break;
        case vaInt16:
            Out += std::to_string(In.Signed(2));
            break;
        case vaInt32:
            Out += std::to_string(In.Signed(4));
            break;
        case vaInt64:
            Out += std::to_string(In.Signed(8));
            break;
        case vaExtended:
            Out +=
                ExtendedText(ExtendedToDouble(reinterpret_cast<const unsigned char*>(In.Bytes(10).data())));
            break;
        case vaSingle: {
            const uint32_t bits = static_cast<uint32_t>(In.Unsigned(4));
            float f;
            std::memcpy(&f, &bits, 4);
            // The suffix keeps the type through the text: the parser takes "1s" as a float and
            // writes a single again, where a bare "1" would come back as an integer.
            Out += ShortestText(f) + "s";
            break;
        }
        case vaCurrency:
            // Stored as a 64-bit integer in ten-thousandths: 12345 becomes 1.2345c.
            Out += ShortestText(static_cast<double>(In.Signed(8)) / 10000.0) + "c";
            break;
        case vaDate: {
            const uint64_t bits = In.Unsigned(8);
            double d;
            std::memcpy(&d, &bits, 8);
            Out += ShortestText(d) + "d";
            break;
        }
        case vaString:
            String(In.Bytes(In.Byte()), false);
            break;
        case vaLString:
            String(In.Bytes(In.Count(1)), false);
            break;
        case vaWString: {
            // The count is in UTF-16 units of two bytes each, not in bytes.
            const uint64_t n = In.Count(2);
            std::u16string text;
            for (uint64_t i = 0; i < n; ++i)
                text += static_cast<char16_t>(In.Unsigned(2));
            WideString(text);
            break;
        }
        case vaUTF8String:
            // Remembered for the way back, where StringValue writes UTF-8 strings only for a form
            // that had them.
            Flags |= ffUTF8Strings;
            WideString(Utf8ToWide(In.Bytes(In.Count(1))));
            break;
        case vaIdent:
            Out += In.Name(true);
            break;
        case vaFalse:
            Out += "False";
            break;
        case vaTrue:
            Out += "True";
            break;
        case vaNil:
            Out += "nil";
            break;
        case vaNull:
            Out += "Null";
            break;
        case vaBinary:
            Binary(In.Bytes(In.Count(1)));
            break;
        case vaSet: {
            Out += '[';
            bool first = true;
            // The elements are short strings and an empty one ends the set, so an empty set is
            // just that one zero byte.
            for (std::string element = In.Name(false, true); !element.empty();
                 element = In.Name(false, true)) {
                if (!first) Out += ", ";
                Out += element;
                first = false;
            }
            Out += ']';
            break;
        }
        case vaCollection:
            Collection();
            break;
        default:
            throw EZVException("Error reading " + ObjectName + "." + PropertyName + ": " +
                               std::to_string(type));
        }
    }

    void Collection() {
        Enter();
        Out += '<';
        ++Level;
        while (In.Peek() != vaNull) {
            NewLine();
            Out += "item";
            const uint8_t next = In.Peek();
            // An item may have an index before its property list. The integer type bytes 2 to 4
            // cannot be mistaken for vaList, which is 1 and must follow either way.
            if (next == vaInt8 || next == vaInt16 || next == vaInt32)
                Out += " [" + std::to_string(Integer()) + "]";
            Out += "\r\n";
            if (In.Byte() != vaList) InvalidStream();
            ++Level;
            while (In.Peek() != vaNull)
                Property();
            In.Byte();
            --Level;
            Indent();
            Out += "end";
        }
        In.Byte();
        --Level;
        Out += '>';
        --Depth;
    }

    void Binary(std::string_view data) {
        static const char kHex[] = "0123456789ABCDEF";
        Out += '{';
        ++Level;
        for (size_t at = 0; at < data.size(); at += kBinaryChunk) {
            // Fewer than 32 bytes stay on the line of the brace. From 32 on each chunk gets its
            // own line, so 33 bytes make one line of 32 and one of a single byte.
            if (data.size() >= kBinaryChunk) NewLine();
            for (char c : data.substr(at, kBinaryChunk)) {
                Out += kHex[static_cast<uint8_t>(c) >> 4];
                Out += kHex[static_cast<uint8_t>(c) & 15];
            }
        }
        --Level;
        Out += '}';
    }

    // Units are bytes of an 8-bit string or UTF-16 units of a wide one;
    // wide units above 127 are written as codes, so the text stays ASCII.
    template <typename Unit> void Pieces(std::basic_string_view<Unit> s, bool wide) {
        auto literal = [&](size_t i) {
            // Without the unsigned type, bytes from 0x80 up could compare as negative and be taken
            // for control characters. As it is, they stay literal in an 8-bit string, while
            // control characters and the apostrophe are written as codes.
            const uint32_t c = static_cast<std::make_unsigned_t<Unit>>(s[i]);
            return c >= ' ' && c != '\'' && (!wide || c <= 127);
        };
        // The loop below writes nothing for an empty string, and a property without a value could
        // not be read back.
        if (s.empty()) {
            Out += "''";
            return;
        }
        ++Level;
        if (s.size() > kStringLineLength) NewLine();
        // lineStart is the index of the first unit on the current output line. The limit counts
        // units of the string, not characters written, so a code such as #39 counts as one.
        size_t i = 0, lineStart = 0;
        while (i < s.size()) {
            bool lineBreak = false;
            if (literal(i)) {
                const size_t from = i;
                do
                    ++i;
                while (i < s.size() && literal(i) && i - lineStart < kStringLineLength);
                // A full line is cut here: 100 letters give pieces of 64 and 36. Backing up stops
                // while at least one unit of the piece is left, so the outer loop always moves on,
                // even through a row of stray continuation bytes.
                if (i - lineStart >= kStringLineLength) {
                    lineBreak = true;
                    // Never cut inside a UTF-8 sequence of an 8-bit string.
                    while (!wide && i < s.size() && i - 1 > from &&
                           (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80)
                        --i;
                }
                Out += '\'';
                for (size_t k = from; k < i; ++k)
                    Out += static_cast<char>(s[k]);
                Out += '\'';
            } else {
                // A code joins the quoted pieces without a separator: a'b is written as 'a'#39'b'.
                Out += '#' + std::to_string(static_cast<std::make_unsigned_t<Unit>>(s[i]));
                ++i;
                lineBreak = i - lineStart >= kStringLineLength;
            }
            // No " +" after the last unit, because the parser demands another string behind it. A
            // string of exactly 64 units therefore stays on one line.
            if (lineBreak && i < s.size()) {
                Out += " +";
                NewLine();
                lineStart = i;
            }
        }
        --Level;
    }
    void String(std::string_view s, bool) { Pieces<char>(s, false); }
    void WideString(const std::u16string& s) { Pieces<char16_t>(s, true); }

    TBinaryReader In;
    std::string Out;
    int Level = 0;
    int Depth = 0;
    uint8_t Flags = 0;
    std::string ObjectName;
    std::string PropertyName;
};

// ---- Text to binary ------------------------------------------------------------------------

enum class TToken { End, Symbol, Ident, String, Integer, Float };

// Splits the text into tokens, always holding the current one in its public fields while Pos
// stands just behind it. The constructor reads the first token, and Next overwrites the fields, so
// callers copy what they need before they advance. Which fields are valid depends on Kind; the
// others may hold values of earlier tokens.
class TTextParser {
public:
    explicit TTextParser(std::string_view text) : Text(text) { Next(); }

    TToken Kind = TToken::End;
    char Symbol = 0;
    std::string Word;        // identifier, number text
    std::string Bytes;       // a string as 8-bit bytes (codes above 255 cut)
    std::u16string Wide;     // the same string as UTF-16
    // The text form tells the kinds of string apart: only UTF-16 and UTF-8
    // values write a character above 127 as "#" and its code, and only 8-bit
    // values hold such bytes between apostrophes.
    bool NeedsWide = false; // a "#" code above 127 was met
    int64_t IntValue = 0;
    double FloatValue = 0;
    // Zero, or "c", "d" or "s" in lower case; it selects the stored type in
    // TTextToBinary::FloatValue.
    char FloatSuffix = 0;

    [[noreturn]] void Error(const std::string& what) const {
        throw EZVException("Line " + std::to_string(Line) + ": " + what);
    }
    bool IsWord(std::string_view w) const {
        // Only the token is lowered, so w must be given in lower case. Keywords therefore match in
        // any case.
        if (Kind != TToken::Ident || Word.size() != w.size()) return false;
        for (size_t i = 0; i < w.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(Word[i])) != w[i]) return false;
        return true;
    }
    bool IsSymbol(char c) const { return Kind == TToken::Symbol && Symbol == c; }
    void Expect(char c) {
        if (!IsSymbol(c)) Error(std::string("'") + c + "' expected");
        Next();
    }
    std::string Identifier() {
        if (Kind != TToken::Ident) Error("Identifier expected");
        std::string w = Word;
        Next();
        return w;
    }
    int64_t Integer() {
        if (Kind != TToken::Integer) Error("Integer expected");
        const int64_t v = IntValue;
        Next();
        return v;
    }
    // The raw characters up to the closing brace, for binary data.
    std::string HexUntilBrace() {
        // To be called while "{" is the current token: Pos is then just behind it and the digits
        // have not been split into tokens. Spaces and line breaks between digits are dropped, and
        // lines are counted here because SkipBlanks does not see them.
        std::string digits;
        while (Pos < Text.size() && Text[Pos] != '}') {
            const char c = Text[Pos++];
            if (c == '\n') ++Line;
            if (std::isxdigit(static_cast<unsigned char>(c)))
                digits += c;
            else if (!std::isspace(static_cast<unsigned char>(c)))
                Error("Invalid binary value");
        }
        if (Pos >= Text.size()) Error("'}' expected");
        // Two digits make a byte, so the caller can rely on an even count.
        if (digits.size() % 2) Error("Invalid binary value");
        ++Pos;
        Next();
        return digits;
    }

    void Next() {
        SkipBlanks();
        Word.clear();
        if (Pos >= Text.size()) {
            Kind = TToken::End;
            return;
        }
        const char c = Text[Pos];
        if (IsNameStart(c)) {
            // A dot ends the word and comes as a symbol of its own; Property and Value join the
            // segments again.
            while (Pos < Text.size() && Text[Pos] != '.' && IsNameByte(Text[Pos]))
                Word += Text[Pos++];
            Kind = TToken::Ident;
        } else if (c == '\'' || c == '#') {
            StringToken();
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '$' ||
                   ((c == '-' || c == '+') && Pos + 1 < Text.size() &&
                    (std::isdigit(static_cast<unsigned char>(Text[Pos + 1])) || Text[Pos + 1] == '$'))) {
            NumberToken();
        } else {
            Kind = TToken::Symbol;
            Symbol = c;
            ++Pos;
        }
    }

private:
    void SkipBlanks() {
        // Every control character counts as a blank. The cast keeps bytes from 0x80 up from
        // looking negative and being skipped.
        while (Pos < Text.size() && static_cast<unsigned char>(Text[Pos]) <= ' ') {
            if (Text[Pos] == '\n') ++Line;
            ++Pos;
        }
    }

    void AddUnit(uint32_t unit) {
        // One code is one UTF-16 unit, so a character beyond 0xFFFF is written as two codes, one
        // for each surrogate.
        if (unit > 0xFFFF) Error("Invalid character code");
        if (unit > 127) NeedsWide = true;
        Bytes += static_cast<char>(unit);
        Wide += static_cast<char16_t>(unit);
    }

    void StringToken() {
        Bytes.clear();
        Wide.clear();
        // Reset for each string token; Value combines the flags of joined pieces.
        NeedsWide = false;
        while (Pos < Text.size() && (Text[Pos] == '\'' || Text[Pos] == '#')) {
            if (Text[Pos] == '#') {
                ++Pos;
                uint32_t code = 0;
                const bool hex = Pos < Text.size() && Text[Pos] == '$';
                if (hex) ++Pos;
                const size_t from = Pos;
                while (Pos < Text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(Text[Pos]))
                                                 : std::isdigit(static_cast<unsigned char>(Text[Pos])))) {
                    const int d = std::isdigit(static_cast<unsigned char>(Text[Pos]))
                                      ? Text[Pos] - '0'
                                      : std::tolower(static_cast<unsigned char>(Text[Pos])) - 'a' + 10;
                    // Capping at 0x110000 keeps a long row of digits from wrapping round to a
                    // small valid code. One more digit on the capped value still fits in 32 bits,
                    // and AddUnit refuses whatever exceeds 0xFFFF.
                    code = std::min<uint32_t>(code * (hex ? 16 : 10) + static_cast<uint32_t>(d), 0x110000);
                    ++Pos;
                }
                if (Pos == from) Error("Invalid character code");
                AddUnit(code);
                continue;
            }
            ++Pos;
            std::string run;
            for (;;) {
                if (Pos >= Text.size() || Text[Pos] == '\r' || Text[Pos] == '\n')
                    Error("Unterminated string");
                if (Text[Pos] == '\'') {
                    // Two apostrophes inside a literal stand for one: 'it''s' reads as it's.
                    if (Pos + 1 < Text.size() && Text[Pos + 1] == '\'') {
                        run += '\'';
                        Pos += 2;
                        continue;
                    }
                    ++Pos;
                    break;
                }
                run += Text[Pos++];
            }
            Bytes += run;
            // The run is decoded as a whole, so a UTF-8 sequence must lie within one pair of
            // apostrophes; Pieces takes care of that when it cuts lines.
            Wide += Utf8ToWide(run);
        }
        Kind = TToken::String;
    }

    void NumberToken() {
        const size_t from = Pos;
        if (Text[Pos] == '-' || Text[Pos] == '+') ++Pos;
        if (Pos < Text.size() && Text[Pos] == '$') {
            ++Pos;
            const size_t digits = Pos;
            while (Pos < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[Pos])))
                ++Pos;
            uint64_t v = 0;
            // Hexadecimal is read as an unsigned 64-bit pattern, so $FFFFFFFFFFFFFFFF gives -1,
            // while more bits than that are an error.
            auto r = std::from_chars(Text.data() + digits, Text.data() + Pos, v, 16);
            if (r.ec != std::errc() || Pos == digits) Error("Invalid integer");
            IntValue = Text[from] == '-' ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
            Kind = TToken::Integer;
            return;
        }
        bool isFloat = false;
        while (Pos < Text.size() && std::isdigit(static_cast<unsigned char>(Text[Pos])))
            ++Pos;
        if (Pos < Text.size() && Text[Pos] == '.') {
            isFloat = true;
            ++Pos;
            while (Pos < Text.size() && std::isdigit(static_cast<unsigned char>(Text[Pos])))
                ++Pos;
        }
        // An "e" is taken as an exponent only when a digit or a sign follows; otherwise it is left
        // for the next token.
        if (Pos < Text.size() && (Text[Pos] == 'e' || Text[Pos] == 'E') && Pos + 1 < Text.size() &&
            (std::isdigit(static_cast<unsigned char>(Text[Pos + 1])) || Text[Pos + 1] == '-' ||
             Text[Pos + 1] == '+')) {
            isFloat = true;
            Pos += 2;
            while (Pos < Text.size() && std::isdigit(static_cast<unsigned char>(Text[Pos])))
                ++Pos;
        }
        FloatSuffix = 0;
        // strchr also finds the closing zero of its list, so a zero byte in the text has to be
        // excluded.
        if (Pos < Text.size() && std::strchr("cCdDsS", Text[Pos]) && Text[Pos] != 0) {
            FloatSuffix = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[Pos])));
            isFloat = true;
        }
        // from_chars accepts a leading minus but no plus, so a plus is stepped over. The end is
        // taken before the suffix is skipped, which keeps the suffix out of the number.
        const char* first = Text.data() + from + (Text[from] == '+' ? 1 : 0);
        const char* last = Text.data() + Pos;
        if (FloatSuffix) ++Pos;
        if (isFloat) {
            auto r = std::from_chars(first, last, FloatValue);
            // Comparing the end pointer catches input that was only partly a number, such as
            // "2e-", where reading stops after the 2.
            if (r.ec != std::errc() || r.ptr != last) Error("Invalid floating point number");
            Kind = TToken::Float;
        } else {
            auto r = std::from_chars(first, last, IntValue);
            if (r.ec != std::errc() || r.ptr != last) Error("Invalid integer");
            Kind = TToken::Integer;
        }
    }

    std::string_view Text;
    size_t Pos = 0;
    int Line = 1;
};

// Recursive descent over the tokens, appending bytes in stream order as it goes, so nothing
// already written is changed later. Each method starts with its first token current and leaves the
// token after its construct current. Errors go through the parser, which adds the line number.
class TTextToBinary {
public:
    TTextToBinary(std::string_view text, uint8_t flags) : P(text), Flags(flags) {}

    // The object stream; the class name of the outermost object.
    std::string Run(std::string& className) {
        Out.assign(kSignature, 4);
        className = Object();
        return std::move(Out);
    }

private:
    void Enter() {
        if (++Depth > kMaxNesting) P.Error("Nesting too deep");
    }
    void Byte(uint8_t b) { Out += static_cast<char>(b); }
    void Unsigned(uint64_t v, int size) {
        for (int i = 0; i < size; ++i)
            Out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void ShortString(const std::string& s) {
        // The length is a single byte.
        if (s.size() > 255) P.Error("Name too long");
        Byte(static_cast<uint8_t>(s.size()));
        Out += s;
    }
    void LongBytes(uint8_t type, std::string_view bytes) {
        if (bytes.size() > static_cast<size_t>(INT32_MAX)) P.Error("Value too long");
        Byte(type);
        Unsigned(bytes.size(), 4);
        Out += bytes;
    }
    void Integer(int64_t v) {
        // The smallest type that holds the value is chosen: 127 takes one byte and 128 two, since
        // one signed byte ends at 127.
        if (v >= INT8_MIN && v <= INT8_MAX) {
            Byte(vaInt8);
            Unsigned(static_cast<uint64_t>(v), 1);
        } else if (v >= INT16_MIN && v <= INT16_MAX) {
            Byte(vaInt16);
            Unsigned(static_cast<uint64_t>(v), 2);
        } else if (v >= INT32_MIN && v <= INT32_MAX) {
            Byte(vaInt32);
            Unsigned(static_cast<uint64_t>(v), 4);
        } else {
            Byte(vaInt64);
            Unsigned(static_cast<uint64_t>(v), 8);
        }
    }
    bool AtObjectStart() const { return P.IsWord("object") || P.IsWord("inherited") || P.IsWord("inline"); }

    std::string Object() {
        Enter();
        uint8_t prefix = 0;
        if (P.IsWord("inherited"))
            prefix = ffInherited;
        else if (P.IsWord("inline"))
            prefix = ffInline;
        else if (!P.IsWord("object"))
            P.Error("'object' expected");
        P.Next();
        std::string name = P.Identifier(), className;
        if (P.IsSymbol(':')) {
            P.Next();
            className = P.Identifier();
        } else {
            // A single identifier is the class, and the name is left empty.
            className = std::exchange(name, {});
        }
        int64_t position = 0;
        if (P.IsSymbol('[')) {
            P.Next();
            position = P.Integer();
            P.Expect(']');
            prefix |= ffChildPos;
        }
        if (prefix) {
            // A plain object without a position gets no prefix byte; the reader tells the cases
            // apart by the high half 0xF.
            Byte(static_cast<uint8_t>(0xF0 | prefix));
            if (prefix & ffChildPos) Integer(position);
        }
        ShortString(className);
        ShortString(name);
        // Properties come before children. Text that ends too early cannot loop here, because
        // Identifier raises an error at the end of the text.
        while (!P.IsWord("end") && !AtObjectStart())
            Property();
        Byte(vaNull);
        // Once the first child has started, anything but another object or "end" is an error
        // raised by Object, including a late property.
        while (!P.IsWord("end"))
            Object();
        Byte(vaNull);
        P.Next();
        --Depth;
        return className;
    }

    void Property() {
        std::string name = P.Identifier();
        while (P.IsSymbol('.')) {
            P.Next();
            name += "." + P.Identifier();
        }
        ShortString(name);
        P.Expect('=');
        Value();
    }

    // Each kind of string goes back as the kind it was read as, so that an
    // unchanged value keeps its bytes: 8-bit values as 8-bit strings, the
    // others as UTF-8 strings in a form that has them (a lone surrogate,
    // which UTF-8 cannot hold, stays UTF-16), else as UTF-16 strings.
    void StringValue(const std::string& bytes, const std::u16string& wide, bool needsWide) {
        if (needsWide && (Flags & ffUTF8Strings) && !HasLoneSurrogate(wide)) {
            LongBytes(vaUTF8String, WideToUtf8(wide));
        } else if (needsWide) {
            if (wide.size() > static_cast<size_t>(INT32_MAX)) P.Error("Value too long");
            Byte(vaWString);
            // The length counts UTF-16 units, as the reader expects, not bytes.
            Unsigned(wide.size(), 4);
            for (char16_t c : wide)
                Unsigned(c, 2);
        } else if (bytes.size() < 256) {
            Byte(vaString);
            ShortString(bytes);
        } else {
            LongBytes(vaLString, bytes);
        }
    }

    void Value() {
        switch (P.Kind) {
        case TToken::Ident:
            if (P.IsWord("false"))
                Byte(vaFalse);
            else if (P.IsWord("true"))
                Byte(vaTrue);
            else if (P.IsWord("nil"))
                Byte(vaNil);
            else if (P.IsWord("null"))
                Byte(vaNull);
            else {
                // References to components of other forms are dotted names.
                std::string name = P.Identifier();
                while (P.IsSymbol('.')) {
                    P.Next();
                    name += "." + P.Identifier();
                }
                Byte(vaIdent);
                ShortString(name);
                // Identifier has already moved past the name, so this branch must not reach the
                // Next below, which serves the one-word values.
                return;
            }
            P.Next();
            return;
        case TToken::String: {
            // Copied because the next string token overwrites the parser's fields.
            std::string bytes = P.Bytes;
            std::u16string wide = P.Wide;
            bool needsWide = P.NeedsWide;
            P.Next();
            while (P.IsSymbol('+')) {
                P.Next();
                if (P.Kind != TToken::String) P.Error("String expected");
                bytes += P.Bytes;
                wide += P.Wide;
                // One piece with a code above 127 makes the whole value wide. Both forms are
                // gathered all along since this is known only at the end.
                needsWide = needsWide || P.NeedsWide;
                P.Next();
            }
            StringValue(bytes, wide, needsWide);
            return;
        }
        case TToken::Integer:
            Integer(P.IntValue);
            P.Next();
            return;
        case TToken::Float:
            FloatValue();
            P.Next();
            return;
        // Symbols open the composite values handled below the switch.
        case TToken::Symbol:
            break;
        case TToken::End:
            P.Error("Invalid property value");
        }
        if (P.IsSymbol('(')) {
            Enter();
            Byte(vaList);
            P.Next();
            while (!P.IsSymbol(')')) {
                if (P.Kind == TToken::End) P.Error("')' expected");
                Value();
            }
            P.Next();
            Byte(vaNull);
            --Depth;
        } else if (P.IsSymbol('<')) {
            Collection();
        } else if (P.IsSymbol('[')) {
            Set();
        } else if (P.IsSymbol('{')) {
            // Called while the brace is still current, as HexUntilBrace requires.
            const std::string digits = P.HexUntilBrace();
            std::string bytes;
            for (size_t i = 0; i < digits.size(); i += 2)
                bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
            LongBytes(vaBinary, bytes);
        } else {
            P.Error("Invalid property value");
        }
    }

    void FloatValue() {
        const double v = P.FloatValue;
        switch (P.FloatSuffix) {
        case 'c': {
            // Rounding is needed because the product may fall just beside a whole number, and the
            // cast alone would cut it: 1.2345c has to become 12345.
            const double scaled = std::round(v * 10000.0);
            // The limit lies below 2^63, about 9.22e18, so the cast to a 64-bit integer is
            // defined. The negated comparison refuses NaN as well.
            if (!(std::fabs(scaled) < 9.2e18)) P.Error("Invalid floating point number");
            Byte(vaCurrency);
            Unsigned(static_cast<uint64_t>(static_cast<int64_t>(scaled)), 8);
            break;
        }
        case 'd': {
            uint64_t bits;
            std::memcpy(&bits, &v, 8);
            Byte(vaDate);
            Unsigned(bits, 8);
            break;
        }
        case 's': {
            const float f = static_cast<float>(v);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            Byte(vaSingle);
            Unsigned(bits, 4);
            break;
        }
        default: {
            unsigned char ext[10];
            DoubleToExtended(v, ext);
            Byte(vaExtended);
            Out.append(reinterpret_cast<const char*>(ext), 10);
        }
        }
    }

    void Collection() {
        Enter();
        Byte(vaCollection);
        P.Next();
        while (!P.IsSymbol('>')) {
            // This also ends the loop at the end of the text, where the token is no word.
            if (!P.IsWord("item")) P.Error("'item' expected");
            P.Next();
            if (P.IsSymbol('[')) {
                P.Next();
                // The inner call takes the index from the parser and the outer one writes it with
                // its type byte.
                Integer(P.Integer());
                P.Expect(']');
            }
            Byte(vaList);
            while (!P.IsWord("end"))
                Property();
            P.Next();
            Byte(vaNull);
        }
        P.Next();
        Byte(vaNull);
        --Depth;
    }

    void Set() {
        Byte(vaSet);
        P.Next();
        while (!P.IsSymbol(']')) {
            if (P.Kind == TToken::Ident || P.Kind == TToken::Integer) {
                ShortString(P.Kind == TToken::Ident ? P.Word : std::to_string(P.IntValue));
            } else if (P.Kind == TToken::String && P.Bytes.size() == 1) {
                ShortString(P.Bytes);
            } else {
                P.Error("Invalid set element");
            }
            P.Next();
            if (P.IsSymbol(','))
                P.Next();
            else if (!P.IsSymbol(']'))
                P.Error("']' expected");
        }
        P.Next();
        // The empty name closes the set.
        ShortString({});
    }

    TTextParser P;
    uint8_t Flags;
    std::string Out;
    int Depth = 0;
};

std::string ReadAll(TStream& input) {
    input.SetPosition(0);
    const int64_t size = input.GetSize();
    // Checked before the buffer is allocated.
    if (size > kMaxFormSize) throw EZVException("The form file is too large to convert");
    std::string data(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    int64_t got = 0;
    while (got < static_cast<int64_t>(data.size())) {
        const int32_t n = input.Read(
            data.data() + got,
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(data.size()) - got, 1 << 20)));
        // A stream that delivers less than its size is accepted as it is; the buffer is cut to
        // what arrived.
        if (n <= 0) break;
        got += n;
    }
    data.resize(static_cast<size_t>(got));
    return data;
}

} // namespace

std::string FormResourceToText(std::string_view resource, uint8_t& flags) {
    TBinaryReader header(resource);
    if (header.Byte() != 0xFF || header.Unsigned(2) != kResourceTypeForm) InvalidStream();
    // Skips the resource name up to its zero byte; a name that never ends raises an error at the
    // end of the data.
    while (header.Byte() != 0) {
    }
    header.Unsigned(2);
    const uint64_t size = header.Unsigned(4);
    header.Need(size);
    // What the header reader has left marks where the stream starts. Bytes behind the stated size
    // are ignored.
    const std::string_view stream =
        resource.substr(resource.size() - header.Left(), static_cast<size_t>(size));
    // Cleared first, so a failed conversion leaves no flags of an earlier form; the result is
    // stored only when the stream has been read completely.
    flags = 0;
    return TBinaryToText(stream).Run(flags);
}

std::string FormTextToResource(std::string_view text, uint8_t flags) {
    std::string className;
    const std::string stream = TTextToBinary(text, flags).Run(className);
    if (className.size() >= kMaxResourceNameLength)
        throw EZVException("Component name '" + className + "' exceeds 64 character limit");
    // The header keeps the size in four bytes.
    if (stream.size() > UINT32_MAX) throw EZVException("The form is too large");
    std::string out;
    // For a class TForm1 the header is FF 0A 00, TFORM1, 00, 30 10 and four size bytes, lowest
    // first: 16 bytes in all, in the order FormResourceToText reads them.
    out += '\xFF';
    out += static_cast<char>(kResourceTypeForm);
    out += '\0';
    for (char c : className)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out += '\0';
    out += static_cast<char>(kResourceMemoryFlags & 0xFF);
    out += static_cast<char>(kResourceMemoryFlags >> 8);
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((stream.size() >> (8 * i)) & 0xFF);
    out += stream;
    return out;
}

void FormResourceToText(TStream& input, TStream& output, uint8_t& flags) {
    // The input is read from its start and converted completely before anything is written, so an
    // error in the form leaves the output untouched.
    output.WriteBuffer(FormResourceToText(ReadAll(input), flags));
}

void FormTextToResource(TStream& input, TStream& output, uint8_t flags) {
    // Pass the flags that came from reading the same form, or its wide strings may be stored as
    // another kind.
    output.WriteBuffer(FormTextToResource(ReadAll(input), flags));
}
