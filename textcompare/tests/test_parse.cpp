/*
 * Checks the way from raw bytes to lines of UTF-16 text with the kind of their line end, and the
 * services around it: detection of the encoding, code page queries and encoding. A test typically
 * encodes a text, wraps the bytes in a stream, hands that to a parser and compares what ReadAll
 * collects with the expected lines. Many inputs are sized from the parser's Capacity so that a
 * character or line end falls across the end of its buffer. A parser carries a position, which can
 * be saved and restored, and a conversion error flag that stays set once raised.
 */
#include "test_parse_support.h"
#include "zvParse.h"
#include "zvTempFolder.h"
#include "zvTestCodePage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

using namespace parsetest;

namespace {

// A maxRead above zero limits how much one read returns, so the parser has to cope with short
// reads. The stream passes to the parser that receives it.
std::unique_ptr<TStream> Bytes(std::string data, int32_t maxRead = 0) {
    return std::make_unique<TBytesStream>(std::move(data), maxRead);
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// ---- Code pages read line by line ----------------------------------------------

struct TCodePageCase {
    // The code page selects the decoder; Sample and Text must stand for the same characters.
    int32_t CodePage;
    std::string Sample; // the text's bytes in the code page
    std::u16string Text;
};

// Some second bytes look like ASCII, such as 7B in the 932 sample, and must not be decoded by
// themselves. The 1250 sample is written as two literals because a hex escape takes in every hex
// digit after it, here the letter d.
const TCodePageCase CodePageCases[] = {
    {1252, "caf\xE9 \x80", u"caf\u00e9 \u20ac"},
    {437, "caf\x82 \xB0", u"caf\u00e9 \u2591"},
    {932, "\x93\xFA\x96\x7B x", u"\u65e5\u672c x"},
    {936, "\xD6\xD0\xCE\xC4 x", u"\u4e2d\u6587 x"},
    {949, "\xC7\xD1\xB1\xB9 x", u"\ud55c\uad6d x"},
    {950, "\xA4\xA4\xA4\xE5 x", u"\u4e2d\u6587 x"},
    {1250,
     "\xB3\xF3"
     "d\xBC",
     u"\u0142\u00f3d\u013d"},
    {1251, "\xC6\xE8\xE7\xED\xFC", u"\u0416\u0438\u0437\u043d\u044c"},
    {1253, "\xD9\xE1", u"\u03a9\u03b1"},
    {1254, "\xF0\xFE", u"\u011f\u015f"},
    {1255, "\xE0\xE1", u"\u05d0\u05d1"},
    {1256, "\xDA\xC8", u"\u0639\u0628"},
    {1257, "\xE0\xE8", u"\u0105\u010d"},
    {1258, "\xFE x", u"\u20ab x"},
    {65001, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00e9\u20ac\U0001F600"},
};

TEST(StreamParser, CodePagesReadEveryLineEndKind) {
    for (const TCodePageCase& row : CodePageCases) {
        SCOPED_TRACE(row.CodePage);
        const std::string& s = row.Sample;
        // Five lines, one for each line end and a last one without any. No sample starts with LF,
        // so the lone CR cannot merge with the line after it.
        const std::string data = s + "\r\n" + s + "\n" + s + "\r" + s + "\r\r\n" + s;
        const std::vector<TLine> expected = {
            {row.Text, leCRLF}, {row.Text, leLF}, {row.Text, leCR}, {row.Text, leCRCRLF}, {row.Text, leNone}};
        // With one byte per read, each multi-byte character and each line end of several
        // characters arrives in parts.
        for (int32_t maxRead : {0, 1}) {
            SCOPED_TRACE(maxRead);
            auto parser = CreateStreamParser(Bytes(data, maxRead), row.CodePage);
            EXPECT_EQ(ReadAll(*parser), expected);
            EXPECT_FALSE(parser->ConversionError());
            EXPECT_TRUE(parser->EndOfData());
        }
    }
}

TEST(StreamParser, CodePagesZeroAndOneStandForTheSystemCodePages) {
    const std::string data = "\xE9\n";
    // Byte E9 tells the pages apart: U+00E9 in 1252, U+0398 in 437, U+0439 in 1251 and U+0449 in
    // 866.
    TScopedAnsiCodePage windows1252(1252);
    EXPECT_EQ(ReadAll(*CreateStreamParser(Bytes(data), CP_ANSI)), (std::vector<TLine>{{u"\u00e9", leLF}}));
    EXPECT_EQ(ReadAll(*CreateStreamParser(Bytes(data), CP_OEM)), (std::vector<TLine>{{u"\u0398", leLF}}));
    // Each check below creates a new parser, which must follow the pages set here.
    SetSystemCodePages(1251, 866);
    EXPECT_EQ(ReadAll(*CreateStreamParser(Bytes(data), CP_ANSI)), (std::vector<TLine>{{u"\u0439", leLF}}));
    EXPECT_EQ(ReadAll(*CreateStreamParser(Bytes(data), CP_OEM)), (std::vector<TLine>{{u"\u0449", leLF}}));
}

// ---- Line ends, also where a buffer ends ------------------------------------------

struct TEncoding {
    // Joins an encoder with a parser for the same encoding, so one test body can run over both
    // parser classes.
    const char* Name;
    std::function<std::string(std::u16string_view)> Encode;
    std::function<std::unique_ptr<TStreamParser>(std::string)> Parser;
    int32_t Capacity; // characters per buffer
};

std::vector<TEncoding> Encodings() {
    return {
        {"UTF-16LE", [](std::u16string_view t) { return Utf16Bytes(t, false); },
         [](std::string d) { return std::make_unique<TWideStreamParser>(Bytes(std::move(d)), false); },
         TWideStreamParser::Capacity},
        {"UTF-16BE", [](std::u16string_view t) { return Utf16Bytes(t, true); },
         [](std::string d) { return std::make_unique<TWideStreamParser>(Bytes(std::move(d)), true); },
         TWideStreamParser::Capacity},
        {"UTF-8",
         [](std::u16string_view t) {
             std::string b;
             EncodeToCodePage(CP_UTF8, t, b);
             return b;
         },
         [](std::string d) { return std::make_unique<TMBCSStreamParser>(Bytes(std::move(d)), CP_UTF8); },
         TMBCSStreamParser::Capacity},
        {"1252",
         [](std::u16string_view t) {
             std::string b;
             EncodeToCodePage(1252, t, b);
             return b;
         },
         [](std::string d) { return std::make_unique<TMBCSStreamParser>(Bytes(std::move(d)), 1252); },
         TMBCSStreamParser::Capacity},
    };
}

TEST(StreamParser, LineEndsStraddlingBufferEnds) {
    const TLineEndKind kinds[] = {leLF, leCRLF, leCR, leCRCRLF};
    for (const TEncoding& enc : Encodings()) {
        SCOPED_TRACE(enc.Name);
        // The filler length moves the line end step by step over the buffer end. With CR CR LF and
        // n = Capacity - 2, both CRs close the first buffer and the LF opens the second; with
        // Capacity - 1 just the first CR is in it. The letter a takes one unit in each of these
        // encodings, so n counts units of the buffer.
        for (int32_t n = enc.Capacity - 4; n <= enc.Capacity + 1; ++n) {
            const std::u16string filler(static_cast<size_t>(n), u'a');
            SCOPED_TRACE(n);
            for (TLineEndKind kind : kinds) {
                SCOPED_TRACE(int(kind));
                auto p = enc.Parser(enc.Encode(filler + EndName(kind) + u"next"));
                EXPECT_EQ(ReadAll(*p), (std::vector<TLine>{{filler, kind}, {u"next", leNone}}));
                // A line end that closes the data leaves no empty line after it.
                p = enc.Parser(enc.Encode(filler + EndName(kind)));
                EXPECT_EQ(ReadAll(*p), (std::vector<TLine>{{filler, kind}}));
            }
            // After CR CR the parser must see one more character before it can choose between one
            // line end and two; here x follows, so the second CR ends an empty line.
            auto p = enc.Parser(enc.Encode(filler + u"\r\rx"));
            EXPECT_EQ(ReadAll(*p), (std::vector<TLine>{{filler, leCR}, {u"", leCR}, {u"x", leNone}}));
            // The same choice when the data stops after the second CR.
            p = enc.Parser(enc.Encode(filler + u"\r\r"));
            EXPECT_EQ(ReadAll(*p), (std::vector<TLine>{{filler, leCR}, {u"", leCR}}));
        }
    }
}

TEST(StreamParser, LineShapes) {
    struct Row {
        std::u16string Text;
        int32_t Capacity;
        std::vector<TLine> Lines;
    };
    // In "a\r\r\r\n" the first CR is followed by two more, so it stands alone, and the remaining
    // CR CR LF closes an empty line. A line cut to the caller's capacity gives pieces marked
    // leNone, and its last piece carries the line end: ten characters at capacity 4 come as 4, 4
    // and 2. When the last piece fills the buffer exactly, it still takes the line end and no
    // empty piece follows.
    const Row rows[] = {
        {u"", 100, {}},
        {u"a", 100, {{u"a", leNone}}},
        {u"\n\n", 100, {{u"", leLF}, {u"", leLF}}},
        {u"a\r\r\nb\r\n", 100, {{u"a", leCRCRLF}, {u"b", leCRLF}}},
        {u"a\r\rb", 100, {{u"a", leCR}, {u"", leCR}, {u"b", leNone}}},
        {u"a\n\rb\r", 100, {{u"a", leLF}, {u"", leCR}, {u"b", leCR}}},
        {u"a\r\r\r\n", 100, {{u"a", leCR}, {u"", leCRCRLF}}},
        // Lines longer than the caller's buffer come in pieces.
        {u"abcdefghij\n", 4, {{u"abcd", leNone}, {u"efgh", leNone}, {u"ij", leLF}}},
        {u"abcdefgh\r\nx", 4, {{u"abcd", leNone}, {u"efgh", leCRLF}, {u"x", leNone}}},
        // A line that just fills the buffer keeps its line end.
        {u"abcd\r\nx", 4, {{u"abcd", leCRLF}, {u"x", leNone}}},
        {u"abcd\r\r\n", 4, {{u"abcd", leCRCRLF}}},
        {u"abcd", 4, {{u"abcd", leNone}}},
    };
    for (const TEncoding& enc : Encodings()) {
        SCOPED_TRACE(enc.Name);
        for (const Row& row : rows) {
            // Narrowing each unit to a char is enough for the trace, as these rows hold ASCII
            // alone.
            SCOPED_TRACE(std::string(row.Text.begin(), row.Text.end()));
            auto p = enc.Parser(enc.Encode(row.Text));
            EXPECT_EQ(ReadAll(*p, row.Capacity), row.Lines);
            EXPECT_TRUE(p->EndOfData());
        }
    }
}

TEST(StreamParser, CharactersAreNeverSplitBetweenPieces) {
    // A character of two UTF-16 units goes whole into the next piece.
    auto p = std::make_unique<TMBCSStreamParser>(Bytes("ab\xF0\x9F\x98\x80"
                                                       "c\n"),
                                                 CP_UTF8);
    // After "ab" one unit is left but the character needs two, so the first piece ends short. The
    // second piece then holds the pair and "c", exactly three units, and still gets its LF.
    EXPECT_EQ(ReadAll(*p, 3), (std::vector<TLine>{{u"ab", leNone}, {u"\U0001F600c", leLF}}));
    EXPECT_FALSE(p->ConversionError());
    // A buffer of one unit cannot take it at all: it is replaced, and said so.
    p = std::make_unique<TMBCSStreamParser>(Bytes("\xF0\x9F\x98\x80\nz"), CP_UTF8);
    // Replacing the character lets reading go on; the piece would otherwise stay empty however
    // often it is read.
    EXPECT_EQ(ReadAll(*p, 1), (std::vector<TLine>{{u"\ufffd", leLF}, {u"z", leNone}}));
    EXPECT_TRUE(p->ConversionError());
}

TEST(StreamParser, MultiByteCharactersAcrossBufferEnds) {
    const int32_t cap = TMBCSStreamParser::Capacity;
    struct Row {
        int32_t CodePage;
        std::string Char;
        std::u16string Text;
    };
    // The 54936 character has 30, the ASCII digit 0, as second and fourth byte, so a wrongly
    // placed cut would show up as digits in the text.
    const Row rows[] = {
        {932, "\x93\xFA", u"\u65e5"},
        {936, "\xD6\xD0", u"\u4e2d"},
        {949, "\xC7\xD1", u"\ud55c"},
        {950, "\xA4\xA4", u"\u4e2d"},
        {54936, "\x81\x30\x81\x30", u"\u0080"},
        {65001, "\xE2\x82\xAC", u"\u20ac"},
        {65001, "\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.CodePage);
        // The loop below leaves from width - 1 bytes down to one byte of the character in the
        // first buffer: 3, 2 and 1 for a four-byte character, a single cut for a double-byte one.
        const auto width = static_cast<int32_t>(row.Char.size());
        // Every cut of the character by the end of the first buffer.
        for (int32_t before = cap - width + 1; before < cap; ++before) {
            SCOPED_TRACE(before);
            const std::string data = Repeat('a', static_cast<size_t>(before)) + row.Char + "z\r\nq";
            const std::u16string line = std::u16string(static_cast<size_t>(before), u'a') + row.Text + u"z";
            // The second capacity leaves one unit after the filler. That is enough for a character
            // of one unit, while U+1F600 has to move whole into the next piece.
            for (int32_t capacity : {65535, before + 1}) {
                TMBCSStreamParser p(Bytes(data), row.CodePage);
                const auto lines = ReadAll(p, capacity);
                std::u16string joined;
                // The number of pieces depends on the capacity, so they are joined before the
                // comparison; "q" is the separate last line.
                for (const TLine& l : lines)
                    if (l.Text != u"q") joined += l.Text;
                EXPECT_EQ(joined, line);
                EXPECT_EQ(lines.back(), (TLine{u"q", leNone}));
                EXPECT_FALSE(p.ConversionError());
            }
        }
    }
}

TEST(StreamParser, ShortReadsGiveTheSameLines) {
    std::string data;
    // The four line ends take turns, and each line starts with a letter, so no end can merge with
    // the line after it.
    for (int i = 0; i < 300; ++i)
        data += "line \x93\xFA " + std::to_string(i) +
                (i % 4 == 0   ? "\r\n"
                 : i % 4 == 1 ? "\n"
                 : i % 4 == 2 ? "\r"
                              : "\r\r\n");
    TMBCSStreamParser whole(Bytes(data), 932);
    const auto expected = ReadAll(whole);
    // The other reads are compared with this one, so its line count is checked first; otherwise
    // all could agree on a wrong result.
    ASSERT_EQ(expected.size(), 300u);
    for (int32_t maxRead : {1, 2, 3, 7}) {
        TMBCSStreamParser trickle(Bytes(data, maxRead), 932);
        EXPECT_EQ(ReadAll(trickle), expected) << maxRead;
    }
    // Odd read sizes split UTF-16 units, and the single byte left over must be kept for the next
    // read.
    const std::string wide = Utf16Bytes(u"odd reads\r\nkeep units whole\r\n", false);
    for (int32_t maxRead : {1, 3, 5}) {
        TWideStreamParser trickle(Bytes(wide, maxRead), false);
        EXPECT_EQ(ReadAll(trickle),
                  (std::vector<TLine>{{u"odd reads", leCRLF}, {u"keep units whole", leCRLF}}))
            << maxRead;
        EXPECT_FALSE(trickle.ConversionError());
    }
}

// ---- Conversion errors ------------------------------------------------------------

TEST(StreamParser, ConversionErrorsAreReplacedAndReported) {
    // An unset First leaves the replacement text open and checks the line after it. A set First
    // with an unset Second means that exactly one line is expected.
    struct Row {
        const char* Name;
        int32_t CodePage;
        std::string Data;
        std::optional<TLine> First; // unset: any replacement will do
        std::optional<TLine> Second;
        bool Error;
    };
    // Replacement takes in no more than the broken sequence: C3 before "(" gives one U+FFFD and
    // keeps the bracket, and 93 before CR must not swallow the line end. An odd last byte of
    // UTF-16 is dropped without a replacement but still reported. Bytes 81 and 8D in 1252 become
    // control characters and count as no error. Strings with zero bytes are given their length,
    // since a plain literal would end at the first one.
    const Row rows[] = {
        {"clean UTF-8", CP_UTF8, "ok\xC3\xA9\nx", TLine{u"ok\u00e9", leLF}, TLine{u"x", leNone}, false},
        {"invalid UTF-8", CP_UTF8, "a\xC3(b\nnext\n", TLine{u"a\ufffd(b", leLF}, TLine{u"next", leLF}, true},
        {"truncated final UTF-8", CP_UTF8, "ab\xE2\x82", TLine{u"ab\ufffd", leNone}, std::nullopt, true},
        {"six-byte UTF-8", CP_UTF8, "\xFC\x84\x80\x80\x80\x80\nnext", std::nullopt, TLine{u"next", leNone},
         true},
        {"lead byte before a line end", 932, "\x93\r\nx\r\n", TLine{u"\ufffd", leCRLF}, TLine{u"x", leCRLF},
         true},
        {"truncated final double byte", 936, "x\xD6", TLine{u"x\ufffd", leNone}, std::nullopt, true},
        {"unassigned byte", 1253, "\xD2\nx", TLine{u"\ufffd", leLF}, TLine{u"x", leNone}, true},
        {"clean 1252", 1252, "\x81\x8D\n", TLine{u"\u0081\u008d", leLF}, std::nullopt, false},
        {"odd final UTF-16 byte", CP_UTF16LE, std::string("a\0b", 3), TLine{u"a", leNone}, std::nullopt,
         true},
        {"clean UTF-16", CP_UTF16LE, std::string("a\0\n\0", 4), TLine{u"a", leLF}, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        auto p = CreateStreamParser(Bytes(row.Data), row.CodePage);
        const auto lines = ReadAll(*p);
        ASSERT_FALSE(lines.empty());
        if (row.First) {
            EXPECT_EQ(lines[0], *row.First);
        }
        if (row.Second) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1], *row.Second);
        } else if (row.First) {
            EXPECT_EQ(lines.size(), 1u);
        }
        EXPECT_EQ(p->ConversionError(), row.Error);
    }
}

TEST(StreamParser, ConversionErrorStaysSet) {
    TMBCSStreamParser p(Bytes("\xFF\nclean\n"), CP_UTF8);
    std::u16string buffer(100, u'\0');
    // ReadLine takes the room in the buffer through count and returns the length read there, so
    // count is set again before each call.
    int32_t count = 100;
    TLineEndKind end;
    ASSERT_TRUE(p.ReadLine(buffer.data(), count, end));
    EXPECT_TRUE(p.ConversionError());
    count = 100;
    ASSERT_TRUE(p.ReadLine(buffer.data(), count, end));
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(count)), u"clean");
    // The second line had no error of its own; the flag is still that of the first.
    EXPECT_TRUE(p.ConversionError());
}

TEST(StreamParser, RefusesWhatItCannotRead) {
    EXPECT_THROW(TMBCSStreamParser(Bytes("x"), 99999), EZVException);
    EXPECT_THROW(TMBCSStreamParser(Bytes("x"), 12000), EZVException); // UTF-32 has no one-byte line ends
    TMBCSStreamParser p(Bytes("x"), 1252);
    char16_t c;
    int32_t count = 0;
    TLineEndKind end;
    // A buffer without room could never take a character, so a count of 0 is refused as a wrong
    // argument.
    EXPECT_THROW(p.ReadLine(&c, count, end), std::invalid_argument);
}

// ---- Positions ----------------------------------------------------------------------

struct TPositionCase {
    const char* Name;
    int32_t CodePage;
    // Strings rather than single units, because U+1F600 takes two. None of them holds CR or LF, so
    // line ends come from the generator alone.
    std::vector<std::u16string> Pool; // characters the lines are made of
    int32_t MaxRead;
};

TEST(StreamParser, RestoredPositionsReadTheSameLines) {
    const TPositionCase cases[] = {
        {"UTF-16LE", CP_UTF16LE, {u"a", u"b", u" ", u"\u00e9", u"\U0001F600"}, 0},
        {"UTF-16BE", CP_UTF16BE, {u"a", u"b", u" ", u"\u00e9", u"\u65e5"}, 0},
        {"UTF-8", CP_UTF8, {u"a", u"b", u" ", u"\u00e9", u"\u65e5", u"\U0001F600"}, 0},
        {"UTF-8 short reads", CP_UTF8, {u"a", u"b", u" ", u"\u00e9", u"\u65e5", u"\U0001F600"}, 7},
        {"932", 932, {u"a", u"b", u" ", u"\u65e5", u"\u672c"}, 0},
        {"936 short reads", 936, {u"a", u"b", u" ", u"\u4e2d", u"\u6587"}, 5},
        {"1252", 1252, {u"a", u"b", u" ", u"\u00e9", u"\u20ac"}, 0},
    };
    const TLineEndKind kinds[] = {leLF, leCRLF, leCR, leCRCRLF};
    for (const TPositionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fixed seed gives each case the same lines on every run, so a failure can be
        // repeated.
        std::mt19937 rng(42);
        std::vector<std::u16string> texts;
        std::u16string file;
        for (int i = 0; i < 2500; ++i) {
            // About one line in fifty is 3000 units or longer and is later cut into several
            // pieces; the others stay below 120 and are sometimes empty.
            const size_t length = rng() % 50 == 0 ? 3000 + rng() % 3000 : rng() % 120;
            std::u16string text;
            while (text.size() < length)
                text += c.Pool[rng() % c.Pool.size()];
            texts.push_back(text);
        }
        std::vector<TLine> generated;
        for (size_t i = 0; i < texts.size(); ++i) {
            TLineEndKind kind = kinds[rng() % 4];
            // CR before an empty line that ends in LF would read as one line end.
            if (kind == leCR && i + 1 < texts.size() && texts[i + 1].empty()) kind = leLF;
            generated.push_back({texts[i], kind});
            file += texts[i] + EndName(kind);
        }
        std::string data;
        if (c.CodePage == CP_UTF16LE || c.CodePage == CP_UTF16BE)
            data = Utf16Bytes(file, c.CodePage == CP_UTF16BE);
        else
            ASSERT_TRUE(EncodeToCodePage(c.CodePage, file, data));

        // Read once, noting where each piece began; a small buffer cuts long lines.
        constexpr int32_t capacity = 1000;
        auto parser = CreateStreamParser(Bytes(data, c.MaxRead), c.CodePage);
        std::vector<int64_t> positions;
        std::vector<TLine> pieces;
        std::u16string buffer(capacity, u'\0');
        // The position is noted before each read, including the one that fails at the end. So
        // positions has one entry more than pieces, and positions[i + 1] is valid for each piece.
        for (;;) {
            positions.push_back(parser->GetPosition());
            int32_t count = capacity;
            TLineEndKind end;
            if (!parser->ReadLine(buffer.data(), count, end)) break;
            pieces.push_back({buffer.substr(0, static_cast<size_t>(count)), end});
        }
        EXPECT_FALSE(parser->ConversionError());
        // The pieces join into the lines written.
        std::vector<TLine> joined;
        // Pieces marked leNone are collected until one brings the line end. Each generated line
        // has one, so nothing is left over.
        std::u16string pending;
        for (const TLine& piece : pieces) {
            pending += piece.Text;
            if (piece.End != leNone) {
                joined.push_back({pending, piece.End});
                pending.clear();
            }
        }
        // Without this check, restored reads could match a first pass that was itself wrong.
        ASSERT_EQ(joined, generated);

        std::vector<size_t> starts;
        for (size_t i = 0; i < pieces.size(); i += 128)
            starts.push_back(i);
        for (int k = 0; k < 40; ++k)
            starts.push_back(rng() % pieces.size());
        // Shuffled so that the parser has to jump both back and forth, far from what it has
        // buffered.
        std::shuffle(starts.begin(), starts.end(), rng);
        for (size_t start : starts) {
            parser->SetPosition(positions[start]);
            // Each run covers 130 pieces while the regular starts lie 128 apart. The run from 0
            // reaches piece 129 and the next begins at 128, so together they read every piece
            // after a restore.
            for (size_t i = start; i < std::min(pieces.size(), start + 130); ++i) {
                int32_t count = capacity;
                TLineEndKind end;
                ASSERT_TRUE(parser->ReadLine(buffer.data(), count, end));
                ASSERT_EQ((TLine{buffer.substr(0, static_cast<size_t>(count)), end}), pieces[i])
                    << "from piece " << start << " at " << i;
                // A position must not depend on how the parser got there: reading on from a
                // restored one gives the same values as the first pass.
                ASSERT_EQ(parser->GetPosition(), positions[i + 1]);
            }
        }
    }
}

// A sparse file whose lines lie beyond 4 GiB.
class LargeFile : public ::testing::Test {
protected:
    void WriteAt(int64_t offset, const std::string& bytes) {
        // Opened without truncation, so a second call adds to the file; the stretch between the
        // two writes remains a hole that takes hardly any disk space.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    // Must stay declared before path_, which is built from it, as members are initialized in order
    // of declaration.
    TTempFolder folder_{"zvparse"};
    const std::string path_ = folder_ / "large.txt";
};

TEST_F(LargeFile, PositionsBeyondFourGiBKeepTheirHighBits) {
    // This is 4294971392, and its low 32 bits are 4096. A position that lost its high bits would
    // therefore read "low one" instead of "high one".
    constexpr int64_t high = (int64_t{1} << 32) + 4096;
    struct Row {
        int32_t CodePage;
        std::string Low, High;
    };
    const Row rows[] = {
        {CP_UTF8, "low one\nlow two\n", "high one\nhigh two\nhigh three\n"},
        {CP_UTF16LE, Utf16Bytes(u"low one\nlow two\n", false),
         Utf16Bytes(u"high one\nhigh two\nhigh three\n", false)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.CodePage);
        // WriteAt does not truncate, so the file of the previous row has to go first.
        std::filesystem::remove(path_);
        // The low copy sits where a position cut to 32 bits would land.
        WriteAt(4096, row.Low);
        WriteAt(high, row.High);
        auto parser = CreateStreamParser(std::make_unique<TZVFileStream>(path_, fmOpenRead), row.CodePage);
        parser->SetPosition(high);
        std::u16string buffer(100, u'\0');
        int32_t count = 100;
        TLineEndKind end;
        ASSERT_TRUE(parser->ReadLine(buffer.data(), count, end));
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(count)), u"high one");
        // The parser may have read far ahead, but the position is that of the next line: high + 9
        // for UTF-8 and high + 18 for UTF-16.
        const int64_t saved = parser->GetPosition();
        EXPECT_GT(saved, int64_t{1} << 32);
        count = 100;
        ASSERT_TRUE(parser->ReadLine(buffer.data(), count, end));
        // Going to the low copy first makes sure that "high two" is then read from the restored
        // position and not from what was left in the buffer.
        parser->SetPosition(4096);
        count = 100;
        ASSERT_TRUE(parser->ReadLine(buffer.data(), count, end));
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(count)), u"low one");
        parser->SetPosition(saved);
        count = 100;
        ASSERT_TRUE(parser->ReadLine(buffer.data(), count, end));
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(count)), u"high two");
        EXPECT_EQ(end, leLF);
    }
}

// ---- Detection ------------------------------------------------------------------------

TEST(DetectEncoding, Table) {
    const std::string utf16le = Utf16Bytes(u"plain text in UTF-16\r\n", false);
    const std::string utf16be = Utf16Bytes(u"plain text in UTF-16\r\n", true);
    // A character cut by the end of the 4,096-byte sample is not held against the text.
    const std::string cutAtSample = "caf\xC3\xA9" + Repeat('x', 4090) + "\xE2\x82\xAC";
    struct Row {
        const char* Name;
        std::string Data;
        int64_t Start;
        int32_t CodePage;
        bool Bom;
        int64_t Position;
    };
    // In cutAtSample, 5 bytes and 4090 letters come before E2, which makes it byte 4096, the last
    // of the sample, with its two other bytes outside. A sequence broken within the sample does
    // count against UTF-8. A mark must be followed by some data, and it is looked for at the
    // stream's current position: from 5, a three-byte mark leads to 8.
    const Row rows[] = {
        {"UTF-16LE mark",
         std::string("\xFF\xFE"
                     "A",
                     3),
         0, CP_UTF16LE, true, 2},
        {"mark alone is too short", "\xFF\xFE", 0, 1252, false, 0},
        {"UTF-16BE mark", std::string("\xFE\xFF\0A", 4), 0, CP_UTF16BE, true, 2},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "A",
         0, CP_UTF8, true, 3},
        {"mark after the start", "12345\xEF\xBB\xBFok", 5, CP_UTF8, true, 8},
        {"UTF-16LE without mark", utf16le, 0, CP_UTF16LE, false, 0},
        {"UTF-16BE without mark", utf16be, 0, CP_UTF16BE, false, 0},
        {"ASCII", "just ascii\r\n", 0, 1252, false, 0},
        {"UTF-8 without mark", "caf\xC3\xA9\r\n", 0, CP_UTF8, false, 0},
        {"UTF-8 ending in a sequence", "caf\xC3\xA9", 0, CP_UTF8, false, 0},
        {"UTF-8 cut by the sample", cutAtSample, 0, CP_UTF8, false, 0},
        {"Latin-1 bytes", "caf\xE9 au lait\r\n", 0, 1252, false, 0},
        {"stray continuation byte", "a\xA9 b\r\n", 0, 1252, false, 0},
        {"sequence missing a byte", "a\xE2\x82 b\r\n", 0, 1252, false, 0},
        {"FE byte",
         "abc\xFE"
         "defghijk",
         0, 1252, false, 0},
        {"Shift-JIS", "\x93\xFA\x96\x7B\r\n", 0, 1252, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TBytesStream stream(row.Data);
        stream.SetPosition(row.Start);
        // The code page goes in as the configured one and stays if nothing is recognized, as for
        // the Shift-JIS row. The flag starts as true so that a missing mark has to clear it.
        int32_t codePage = 1252;
        bool bom = true;
        DetectEncoding(stream, codePage, bom);
        EXPECT_EQ(codePage, row.CodePage);
        EXPECT_EQ(bom, row.Bom);
        // Detection reads a sample but puts the stream back to its start, or just behind the mark
        // if there is one.
        EXPECT_EQ(stream.GetPosition(), row.Bom ? row.Position : row.Start);
    }
}

TEST(DetectEncoding, DetectedFilesReadBackAsWritten) {
    const std::u16string text = u"Gr\u00fc\u00dfe \u65e5\u672c\r\nzweite Zeile\n";
    const std::vector<TLine> lines = {{u"Gr\u00fc\u00dfe \u65e5\u672c", leCRLF}, {u"zweite Zeile", leLF}};
    std::string utf8;
    EncodeToCodePage(CP_UTF8, text, utf8);
    struct Row {
        const char* Name;
        std::string Data;
        int32_t Configured;
        int32_t Found;
    };
    // The bytes 81 5B are not valid UTF-8, so the last row keeps its configured page 932, where
    // they form one character.
    const Row rows[] = {
        {"UTF-16LE with mark", "\xFF\xFE" + Utf16Bytes(text, false), 1252, CP_UTF16LE},
        {"UTF-16BE with mark", "\xFE\xFF" + Utf16Bytes(text, true), 1252, CP_UTF16BE},
        {"UTF-16LE without mark", Utf16Bytes(text, false), 1252, CP_UTF16LE},
        {"UTF-16BE without mark", Utf16Bytes(text, true), 1252, CP_UTF16BE},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8, 1252, CP_UTF8},
        {"UTF-8 without mark", utf8, 1252, CP_UTF8},
        {"configured Shift-JIS", "Gr\x81\x5B\r\n", 932, 932},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        auto stream = Bytes(row.Data);
        int32_t codePage = row.Configured;
        bool bom = false;
        // The parser continues on this same stream, so a mark that was not skipped here would show
        // up as an extra character in the first line.
        DetectEncoding(*stream, codePage, bom);
        EXPECT_EQ(codePage, row.Found);
        auto parser = CreateStreamParser(std::move(stream), codePage);
        if (row.Configured == 932)
            EXPECT_EQ(ReadAll(*parser), (std::vector<TLine>{{u"Gr\u30fc", leCRLF}}));
        else
            EXPECT_EQ(ReadAll(*parser), lines);
        EXPECT_FALSE(parser->ConversionError());
    }
}

// ---- Code-page services ------------------------------------------------------------------

TEST(CodePages, Availability) {
    // 0 and 1 are the system pages and count as available; the UTF-32 pages 12000 and 12001 below
    // do not, in line with the parser refusing 12000.
    for (int32_t cp : {0,    1,    437,  850,  932,  936,  949,  950,   1200,  1201,  1250,  1251,
                       1252, 1253, 1254, 1255, 1256, 1257, 1258, 20127, 28591, 54936, 65001, 37})
        EXPECT_TRUE(IsCodePageAvailable(cp)) << cp;
    for (int32_t cp : {12000, 12001, 99999, -5})
        EXPECT_FALSE(IsCodePageAvailable(cp)) << cp;

    TCodePageInfo info;
    ASSERT_TRUE(GetCodePageInfo(932, info));
    EXPECT_EQ(info.MaxCharSize, 2);
    EXPECT_TRUE(info.LeadBytes.test(0x93));
    EXPECT_FALSE(info.LeadBytes.test('A'));
    // The same info is used again, so the lead bytes of 932 must be gone after this call.
    ASSERT_TRUE(GetCodePageInfo(1252, info));
    EXPECT_EQ(info.MaxCharSize, 1);
    EXPECT_TRUE(info.LeadBytes.none());
    EXPECT_EQ(info.DefaultChar, "?");
}

TEST(CodePages, Encoding) {
    struct Row {
        int32_t CodePage;
        std::u16string Text;
        std::string Bytes;
        bool Clean;
    };
    // A character the page lacks becomes "?" and makes the result false, yet the rest of the text
    // is still encoded. An empty text counts as clean.
    const Row rows[] = {
        {1252, u"caf\u00e9\r\n", "caf\xE9\r\n", true},
        {1252, u"\u65e5x", "?x", false},
        {932, u"\u65e5\u672c", "\x93\xFA\x96\x7B", true},
        {CP_UTF8, u"\u00e9\U0001F600", "\xC3\xA9\xF0\x9F\x98\x80", true},
        {CP_UTF16LE, u"A\u00e9", std::string("A\0\xE9\0", 4), true},
        {CP_UTF16BE, u"A\u00e9", std::string("\0A\0\xE9", 4), true},
        {1251, u"", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.CodePage);
        std::string bytes;
        EXPECT_EQ(EncodeToCodePage(row.CodePage, row.Text, bytes), row.Clean);
        EXPECT_EQ(bytes, row.Bytes);
    }
    std::string bytes;
    // An unknown page throws, whereas a character that cannot be encoded is reported through the
    // result.
    EXPECT_THROW(EncodeToCodePage(99999, u"x", bytes), EZVException);
}

} // namespace

namespace {

// The lines a parser must give for text with LF line ends only, each line cut
// into pieces of the capacity (BMP characters only, so a cut never splits one).
std::vector<TLine> ExpectedPieces(const std::u16string& text, int32_t capacity) {
    // For "abcdef\n" and capacity 4 this gives "abcd" with leNone and "ef" with leLF.
    std::vector<TLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find(u'\n', start);
        const size_t end = lf == std::u16string::npos ? text.size() : lf;
        size_t at = start;
        // The test comes after the body so that an empty line still gives one piece, with length 0
        // and its LF.
        do {
            const size_t n = std::min(end - at, static_cast<size_t>(capacity));
            // A line that just fills its last piece is marked here, so "abcd\n" at capacity 4
            // gives one piece with leLF and no empty one after it.
            const bool last = at + n == end;
            lines.push_back({text.substr(at, n), last && lf != std::u16string::npos ? leLF : leNone});
            at += n;
        } while (at < end);
        // Steps over the LF; without one, start passes the end of the text and the outer loop
        // stops.
        start = end + 1;
    }
    return lines;
}

} // namespace

// Plain ASCII goes past the converter only where its bytes mean ASCII in the
// code page: lines that switch between ASCII and other characters, also at
// buffer ends and at the caller's capacity, read the same in every code page,
// among them some whose ASCII bytes encode other characters.
TEST(StreamParser, AsciiStretchesBesideOtherCharacters) {
    const int32_t cap = TMBCSStreamParser::Capacity;
    // Three units short of the buffer, so the few characters added before or after it decide what
    // falls on the buffer end.
    const std::u16string ascii(static_cast<size_t>(cap) - 3, u'a');
    const std::u16string lines[] = {
        u"\u00e9" + ascii + u"tail",            // other character first, ASCII across the buffer end
        ascii + u"\u00e9\u00e9" + u"bc",        // ASCII to just before the buffer end, then others
        u"x\u00e9y" + std::u16string(40, u'b'), // short switches
        u"",
        u"plain",
    };
    // UTF-7 and ISO-2022-JP write other characters with ASCII bytes.
    for (int32_t codePage : {1252, 65001, 932, 65000, 50220}) {
        SCOPED_TRACE(codePage);
        // A page the converter library does not offer is passed over rather than failed.
        if (!IsCodePageAvailable(codePage)) continue;
        std::u16string text;
        // The second copy starts at another offset, so its lines meet the buffer ends in other
        // places.
        for (int repeat = 0; repeat < 2; ++repeat)
            for (const std::u16string& line : lines)
                text += line + u"\n";
        // 932 and ISO-2022-JP lack é: a character they have stands in.
        if (codePage == 932 || codePage == 50220) std::replace(text.begin(), text.end(), u'\u00e9', u'\u65e5');
        // Encoded after the replacement, so text is still what the parser must give back; the
        // character put in is one unit as well, which ExpectedPieces relies on.
        std::string bytes;
        ASSERT_TRUE(EncodeToCodePage(codePage, text, bytes));
        // With cap - 1 the second line is cut right after its two non-ASCII characters, as cap - 3
        // letters come before them, and "bc" becomes a piece of its own.
        for (int32_t capacity : {65535, 1000, cap - 1}) {
            SCOPED_TRACE(capacity);
            TMBCSStreamParser p(Bytes(bytes), codePage);
            EXPECT_EQ(ReadAll(p, capacity), ExpectedPieces(text, capacity));
            EXPECT_FALSE(p.ConversionError());
        }
    }
}
