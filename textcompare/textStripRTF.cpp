#include "textStripRTF.h"

#include "zvExceptions.h"
#include "zvFileAPI.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Bytes read per refill: small enough to keep the reader cheap, large enough
// that refills are rare.
constexpr int32_t kReadBlock = 1024;
// A line is written out at this length even without a wrap width.
constexpr size_t kLineBufferSize = 4096;
// Groups deeper than this are still tracked by count only: malformed input
// cannot grow the stack without bound.
constexpr size_t kMaxTrackedGroups = size_t{1} << 20;
// Control words with longer letter runs or parameters are not RTF; the rest
// of the run is read and dropped.
constexpr size_t kMaxWordLength = 32;

// Forward byte reader over a stream in fixed blocks.
class TParser {
public:
    TParser(TStream& stream, int32_t bufferSize) : Stream(stream) {
        BufferSize = std::clamp(bufferSize, 1, static_cast<int32_t>(Buffer.size()));
        Refill();
    }
    // The current byte, 0 at the end.
    unsigned char Peek() const { return AtEnd ? 0 : Buffer[static_cast<size_t>(Position)]; }
    unsigned char Next() {
        unsigned char c = Peek();
        Advance();
        return c;
    }
    void Advance() {
        if (AtEnd) return;
        if (++Position >= Count) {
            if (LastBlock)
                AtEnd = true;
            else
                Refill();
        }
    }
    bool IsAtEnd() const { return AtEnd; }

private:
    void Refill() {
        Count = Stream.Read(Buffer.data(), BufferSize);
        Position = 0;
        LastBlock = Count < BufferSize;
        AtEnd = Count <= 0;
    }

    TStream& Stream;
    std::array<unsigned char, 65536> Buffer{};
    int32_t BufferSize = 1;
    int32_t Count = 0;
    int32_t Position = 0;
    bool LastBlock = false;
    bool AtEnd = false;
};

bool IsSkippedGroupWord(std::string_view word) {
    static constexpr std::string_view kWords[] = {
        "*",          "author",   "buptim",  "colortbl", "comment",  "creatim",  "doccomm",
        "fonttbl",    "footer",   "footerf", "footerl",  "footerr",  "footnote", "ftncn",
        "ftnsep",     "ftnsepc",  "header",  "headerf",  "headerl",  "headerr",  "info",
        "keywords",   "operator", "pict",    "printim",  "private1", "revtim",   "rxe",
        "stylesheet", "subject",  "tc",      "title",    "txe",      "xe"};
    return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class TStripper {
public:
    TStripper(TStream& input, TStream& output, int32_t wrapWidth)
        : In(input, kReadBlock), Out(output), Wrap(wrapWidth > 0 ? wrapWidth : -1) {
        Line.reserve(kLineBufferSize);
    }

    void Run() {
        while (!In.IsAtEnd()) {
            const unsigned char c = In.Next();
            if (c == '{') {
                OpenGroup();
            } else if (Depth == 0) {
                // Text before the first group, and stray closing braces, pass
                // unchanged, after any text still held so the order is kept.
                if (!Line.empty()) Out.WriteBuffer(std::exchange(Line, {}));
                Out.WriteBuffer(&c, 1);
            } else if (c == '}') {
                CloseGroup();
            } else if (c == '\\') {
                ControlWord();
            } else if (c != '\r' && c != '\n' && !Skipping()) {
                AddByte(c);
            }
        }
        if (!Line.empty()) Flush();
    }

private:
    bool Skipping() const { return Depth > 0 && Skip.back(); }
    void OpenGroup() {
        const bool inherit = Depth > 0 && Skip.back();
        ++Depth;
        if (Skip.size() < kMaxTrackedGroups) Skip.push_back(inherit);
    }
    void CloseGroup() {
        if (Depth == Skip.size()) Skip.pop_back();
        --Depth;
    }
    void SkipGroup() {
        if (Depth > 0 && Depth == Skip.size()) Skip.back() = true;
    }

    void ControlWord() {
        std::string word;
        int64_t parameter = 0;
        const unsigned char c = In.Peek();
        if (c == '\'') {
            In.Advance();
            const int hi = HexValue(In.Next());
            const int lo = HexValue(In.Next());
            if (hi < 0 || lo < 0) throw EZVException("Invalid hexadecimal escape in rich text");
            word.assign(1, '\'');
            parameter = hi * 16 + lo;
        } else if (c >= 'a' && c <= 'z') {
            while (In.Peek() >= 'a' && In.Peek() <= 'z') {
                const unsigned char letter = In.Next();
                if (word.size() < kMaxWordLength) word += static_cast<char>(letter);
            }
            const bool negative = In.Peek() == '-';
            if (negative) In.Advance();
            bool overflow = false;
            while (In.Peek() >= '0' && In.Peek() <= '9') {
                const int digit = In.Next() - '0';
                // Saturate: a parameter is at most a skip count, which the end of the input bounds anyway.
                if (parameter > (INT64_MAX - digit) / 10)
                    overflow = true;
                else if (!overflow)
                    parameter = parameter * 10 + digit;
            }
            if (overflow) parameter = INT64_MAX;
            if (negative) parameter = -parameter;
            if (In.Peek() == ' ') In.Advance();
        } else {
            word.assign(1, static_cast<char>(In.Next()));
        }
        Apply(word, parameter);
    }

    void Apply(const std::string& word, int64_t parameter) {
        if (word == "bin") {
            // A negative count skips nothing.
            for (int64_t i = 0; i < parameter && !In.IsAtEnd(); ++i)
                In.Advance();
            return;
        }
        if (IsSkippedGroupWord(word)) return SkipGroup();
        if (word == "par" || word == "\r" || word == "\n") {
            if (!Skipping()) Flush();
            return;
        }
        if (Skipping()) return;
        if (word == "tab")
            AddByte('\t');
        else if (word == "ldblquote" || word == "rdblquote")
            AddByte('"');
        else if (word == "'")
            AddByte(static_cast<unsigned char>(parameter));
        else if (word == "\\" || word == "{" || word == "}")
            AddByte(static_cast<unsigned char>(word[0]));
    }

    void AddByte(unsigned char c) {
        Line.push_back(static_cast<char>(c));
        if ((Wrap > 0 && Line.size() >= static_cast<size_t>(Wrap)) || Line.size() >= kLineBufferSize) Break();
    }

    void Break() {
        const size_t cut = Line.find_last_of("\t -");
        if (cut == std::string::npos) {
            // One word longer than the line: written whole, the text goes on after it.
            Out.WriteBuffer(Line);
            Line.clear();
            return;
        }
        Out.WriteBuffer(std::string_view(Line).substr(0, cut + 1));
        Out.WriteBuffer("\r\n");
        Line.erase(0, cut + 1);
    }

    void Flush() {
        if (!Line.empty()) Out.WriteBuffer(Line);
        Out.WriteBuffer("\r\n");
        Line.clear();
    }

    TParser In;
    TStream& Out;
    int32_t Wrap;
    size_t Depth = 0;
    std::vector<bool> Skip;
    std::string Line;
};

} // namespace

void StripRTF(TStream& input, TStream& output, int32_t wrapWidth) {
    TStripper(input, output, wrapWidth).Run();
}
