// Streams and helpers shared by the parser tests.
#pragma once

#include "zvParse.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace parsetest {

// A stream over bytes in memory; maxRead > 0 hands out at most that many
// bytes per read, as pipes and network streams may.
class TBytesStream : public TStream {
public:
    explicit TBytesStream(std::string data, int32_t maxRead = 0)
        : data_(std::move(data)), maxRead_(maxRead) {}
    // The request is cut to the bytes left and then to maxRead_. With 10 bytes, maxRead 4 and a
    // count of 8, successive calls return 4, 4, 2 and then 0.
    int32_t Read(void* buffer, int32_t count) override {
        int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - pos_);
        if (maxRead_ > 0) n = std::min<int64_t>(n, maxRead_);
        // Seek does not clamp, so the position may lie past the end; n is then negative and the
        // read reports end of data.
        if (n <= 0) return 0;
        std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                             : origin == TSeekOrigin::soCurrent ? pos_
                                                                : static_cast<int64_t>(data_.size());
        pos_ = base + offset;
        return pos_;
    }

private:
    std::string data_;
    int64_t pos_ = 0;
    int32_t maxRead_;
};

struct TLine {
    std::u16string Text;
    TLineEndKind End;
    bool operator==(const TLine&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. Code units outside
// printable ASCII are escaped, so control characters and lone surrogates stay visible.
inline void PrintTo(const TLine& line, std::ostream* os) {
    *os << '"';
    for (char16_t c : line.Text) {
        if (c >= 0x20 && c < 0x7F)
            *os << static_cast<char>(c);
        else
            *os << "\\u" << std::hex << static_cast<int>(c) << std::dec;
    }
    *os << "\" end " << static_cast<int>(line.End);
}

inline std::vector<TLine> ReadAll(TStreamParser& parser, int32_t capacity = 65535) {
    std::vector<TLine> lines;
    std::u16string buffer(static_cast<size_t>(capacity), u'\0');
    for (;;) {
        // ReadLine takes the buffer size in count and leaves the line length there, so it is set
        // again on each pass; otherwise a short line would shrink the room for the next.
        int32_t count = capacity;
        TLineEndKind end = leNone;
        if (!parser.ReadLine(buffer.data(), count, end)) break;
        lines.push_back({buffer.substr(0, static_cast<size_t>(count)), end});
    }
    return lines;
}

// Works per code unit and adds no byte order mark: u'A' gives 41 00, or 00 41 when bigEndian is
// set.
inline std::string Utf16Bytes(std::u16string_view text, bool bigEndian) {
    std::string bytes;
    for (char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF);
        const char hi = static_cast<char>(c >> 8);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

inline const char16_t* EndName(TLineEndKind end) {
    // Indexed by the numeric value of TLineEndKind, so the order here must follow the enum.
    static const char16_t* const names[] = {u"", u"\r\n", u"\n", u"\r", u"\r\r\n"};
    return names[end];
}

} // namespace parsetest
