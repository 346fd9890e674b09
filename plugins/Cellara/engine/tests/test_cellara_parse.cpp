/*
 * Checks the way from raw bytes to table cells: the parser turns a file into UTF-16 lines, and the
 * reader guesses the format and splits those lines into fields. Most tests write a small file,
 * open a parser or reader on it and compare what comes back with a fixed list. Settings such as
 * code page, HTML mode or line length are made after opening and before the lines or fields are
 * read. The last tests check the helpers for wide text, numbers, CSV quoting and column letters,
 * and the list of code pages.
 */
#include "clCodePage.h"
#include "clReader.h"

#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

// Truncates, so a loop can use one path for case after case. The assertion needs a void function
// and leaves only this helper when it fails; the calling test goes on.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good());
}

// Collects lines from the parser's present position until ReadLine returns false, so a test can
// seek first. A line longer than `room` arrives as several entries.
std::vector<std::u16string> Lines(TCLParser& parser, int32_t room = 32768) {
    std::vector<std::u16string> lines;
    std::vector<char16_t> buffer(static_cast<size_t>(room), u'\0');
    for (;;) {
        // The length goes in as the room in the buffer and comes back as the number of characters
        // read, so it has to be set anew each time.
        int32_t length = room;
        if (!parser.ReadLine(buffer.data(), length)) break;
        lines.emplace_back(buffer.data(), size_t(length));
    }
    return lines;
}

std::vector<std::u16string> Fields(TCLReader& reader, int32_t row) {
    return reader.GetRow(row).Fields;
}

TEST(CellaraParser, ReadsEncodingsAndLineEnds) {
    TTempFolder temp;
    struct TCase {
        const char* name;
        std::string bytes;
        int32_t codePage; // -1: as the parser picks it
        std::vector<std::u16string> lines;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // The nine bytes of the big-endian case are the mark, three whole units and one byte over,
    // which is dropped. A lone CR ends a line, CR CR LF counts as one end, two LFs give an empty
    // line between them, and a last line without an end is still returned.
    const std::vector<TCase> cases = {
        {"utf8 with mark", bom + "a,b\r\nc\r\n", -1, {u"a,b", u"c"}},
        // Read as UTF-16 the mark is data: EF BB, then "BF a", ...
        {"utf8 mark read as 1200", bom + "a\n", 1200, {std::u16string{char16_t(0xBBEF), char16_t(0x61BF)}}},
        {"utf16be odd last byte", std::string("\xFE\xFF\0a\0\n\0b\0", 9), -1, {u"a", u"b"}},
        {"utf16le", std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10), -1, {u"a", u"b"}},
        {"cr cr lf is one end", "a\r\r\nb\n", -1, {u"a", u"b"}},
        {"lone cr at the end", "a\rb\r", -1, {u"a", u"b"}},
        {"lone cr inside", "a\rb", -1, {u"a", u"b"}},
        {"no end", "a\n\nb", -1, {u"a", u"", u"b"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp / "f.txt";
        WriteFile(path, c.bytes);
        TCLParser parser(path, true);
        // Set before the first read, this overrides what the mark says.
        if (c.codePage >= 0) parser.SetCodePage(c.codePage);
        EXPECT_EQ(Lines(parser), c.lines);
    }
}

TEST(CellaraParser, BomPicksCodePage) {
    TTempFolder temp;
    // The marks are split from the letter because \xFE followed by a would be one longer hex
    // number. Without a mark, and for an empty file, the code page is 0.
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"\xFF\xFE" "a", 1200}, {"\xFE\xFF" "a", 1201}, {"\xEF\xBB\xBF" "a", 65001}, {"ab", 0}, {"", 0}};
    for (const auto& [bytes, cp] : cases) {
        WriteFile(temp / "f", bytes);
        TCLParser parser(temp / "f", true);
        EXPECT_EQ(parser.CodePage(), cp);
    }
}

TEST(CellaraParser, ShiftJisLeadByteAtBufferEnd) {
    if (!CodePageAvailable(932)) GTEST_SKIP() << "no Shift-JIS converter";
    TTempFolder temp;
    // The lead byte 0x82 is byte 16,383, its trail byte the first of the next buffer.
    std::string bytes(16383, 'x');
    bytes += "\x82\xA0" "y\r\nz\r\n";
    WriteFile(temp / "sj.txt", bytes);
    TCLParser parser(temp / "sj.txt", true);
    parser.SetCodePage(932);
    const auto lines = Lines(parser);
    ASSERT_EQ(lines.size(), 2u);
    // The 16,383 letters, one character for the two Shift-JIS bytes, and the y. Had the bytes been
    // converted apart, the count would differ.
    EXPECT_EQ(lines[0].size(), 16385u);
    EXPECT_EQ(lines[0].substr(16383), u"\u3042y");
    EXPECT_EQ(lines[1], u"z");
    // A character cut by the buffer's end must not count as an invalid one.
    EXPECT_FALSE(parser.ConvertError());
}

TEST(CellaraParser, InvalidBytesAreReplacedAndNoted) {
    TTempFolder temp;
    // The mark is needed to have the file read as UTF-8, where the byte FF can't occur. One bad
    // byte gives one replacement character, and the b after it is kept.
    WriteFile(temp / "bad.txt", "\xEF\xBB\xBF" "a\xFF" "b\n");
    TCLParser parser(temp / "bad.txt", true);
    const auto lines = Lines(parser);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], u"a\uFFFDb");
    EXPECT_TRUE(parser.ConvertError());
}

TEST(CellaraParser, UnknownCodePageFallsBackToAnsi) {
    TTempFolder temp;
    WriteFile(temp / "f", "a\n");
    TCLParser parser(temp / "f", true);
    parser.SetCodePage(4242);
    EXPECT_EQ(parser.CodePage(), 0);
}

TEST(CellaraParser, LongLineComesInPieces) {
    TTempFolder temp;
    WriteFile(temp / "long.txt", std::string(10000, 'q') + "\nr\n");
    TCLParser parser(temp / "long.txt", true);
    // The 10,000 letters come as 8,192 and then 1,808: the next call goes on where the buffer was
    // full, and the short line after them is not joined to the rest.
    const auto lines = Lines(parser, 8192);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 8192u);
    EXPECT_EQ(lines[1].size(), 10000u - 8192u);
    EXPECT_EQ(lines[2], u"r");
}

TEST(CellaraParser, HtmlRows) {
    TTempFolder temp;
    // Tags in capitals count as well, and the paragraph before the table must not show up as a
    // row.
    WriteFile(temp / "t.html", "<html><body><p>x</p><table>\n<tr><td>a</td><td><b>x</b> y</td></tr>\n"
                               "<TR><TH>h1</TH><th>h2</th></TR>\n<tr><td>multi\nline</td><td></td></tr></table>\n");
    TCLParser parser(temp / "t.html", true);
    parser.SetHTMLMode(true);
    const auto lines = Lines(parser);
    ASSERT_EQ(lines.size(), 3u);
    // In HTML mode the cells of a row are joined with "<". Tags inside a cell are dropped and
    // their text is kept.
    EXPECT_EQ(lines[0], u"a<x y");
    EXPECT_EQ(lines[1], u"<<<");
    // The line break inside the cell vanishes without leaving a blank, and the empty second cell
    // shows only as the separator at the end.
    EXPECT_EQ(lines[2], u"multiline<");
    // Back to text and again to the table.
    parser.SetHTMLMode(false);
    // The parser stood at its end, so changing the mode must also take it back to the start. As
    // text the file has five lines, since the break inside the cell counts now.
    EXPECT_EQ(Lines(parser).size(), 5u);
    parser.SetHTMLMode(true);
    EXPECT_EQ(Lines(parser).size(), 3u);
}

TEST(CellaraParser, HtmlWithoutTableReadsEmpty) {
    TTempFolder temp;
    WriteFile(temp / "t.htm", "no tags here\nat all\n");
    TCLReader reader(temp / "t.htm", true);
    // Nothing in the text looks like HTML, so the mode comes from the file's extension.
    EXPECT_EQ(reader.Mode(), tmHTML);
    EXPECT_EQ(reader.RowCount(), 0);
}

TEST(CellaraParser, TokensReachPastFourGiB) {
    TTempFolder temp;
    const std::string path = temp / "sparse.csv";
    // 4 GiB and 16 bytes: an offset cut to 32 bits would come out as 16, well inside the file, and
    // read the wrong place without an error.
    const int64_t far = (int64_t(1) << 32) + 0x10;
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "x,y\n", 4, 0), 4);
        // Writing far past the end leaves a hole that reads as zeros, so the file is large in
        // length only, where the file system supports this.
        ASSERT_EQ(::pwrite(fd, "far,line\n", 9, far), 9);
        ::close(fd);
    }
    const TPositionToken token = MakeToken(far, 0);
    EXPECT_EQ(TokenOffset(token), far);
    TCLParser parser(path, true);
    parser.SeekToken(token);
    EXPECT_EQ(parser.PositionToken(), token);
    const auto lines = Lines(parser);
    // Exactly one line shows that reading began at the token and took in neither the start of the
    // file nor the zeros.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], u"far,line");
    // The sort's record keeps all 64 bits.
    TRow row(MakeToken(far, 1234));
    row.SetFieldCount(1);
    row.SetField(0, u"k");
    const std::string file = temp / "rec";
    {
        // The block closes the stream before the same file is opened for reading.
        TZVFileStream out(file, fmCreate);
        row.WriteTo(out);
    }
    TZVFileStream in(file, fmOpenRead);
    TRow back;
    back.SetFieldCount(1);
    back.ReadFrom(in);
    EXPECT_EQ(back.Token, row.Token);
    EXPECT_EQ(back.GetField(0), u"k");
}

TEST(CellaraParser, SplitsFields) {
    TTempFolder temp;
    struct TCase {
        const char* line;
        std::vector<std::u16string> fields;
    };
    // In the first case the comma inside quotes does not split, blanks around the quotes are
    // dropped, a doubled quote becomes one, and the two commas at the end give two empty fields.
    // In the last one, text after the closing quote is added to the field, and blanks are trimmed
    // even where they stood inside the quotes.
    const std::vector<TCase> cases = {
        {"a, \"b,c\" ,\"d\"\"e\",,", {u"a", u"b,c", u"d\"e", u"", u""}},
        {"a,\"b,c", {u"a", u"b,c"}},             // unclosed quote takes the rest
        {"a,b,", {u"a", u"b", u""}},             // trailing comma
        {"  a  ,\"  b\"x , c", {u"a", u"bx", u"c"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.line);
        // A heading line first, so the file is read as delimited.
        WriteFile(temp / "s.csv", std::string("h1,h2,h3,h4,h5\n") + c.line + "\n");
        TCLReader reader(temp / "s.csv", true);
        ASSERT_EQ(reader.Mode(), tmDelimited);
        ASSERT_EQ(reader.Delimiter(), u',');
        std::vector<TWideArray> fields;
        const std::u16string line = Utf8ToWide(c.line);
        // Splits the text handed in, not a row of the file; the file serves only to set the mode
        // and the delimiter.
        reader.SplitLine(line.data(), int32_t(line.size()), fields);
        EXPECT_EQ(fields, c.fields);
    }
}

TEST(CellaraParser, GuessesFormat) {
    TTempFolder temp;
    struct TCase {
        const char* name;
        std::string text;
        TTableMode mode;
        char16_t delimiter;
        char16_t escape;
        bool heading;
        int32_t fields;
    };
    // A heading is seen where words stand above numbers, as in a.csv, but not where both lines are
    // numbers (b.csv) or both are words (e.txt). In d.txt the semicolon occurs twice in both lines
    // and the comma in only one, so the semicolon wins. Delimiter 0 means white space, and the two
    // blanks in f.txt count as one break.
    const std::vector<TCase> cases = {
        {"a.csv", "name,size\nx,1\ny,2\n", tmDelimited, u',', u'"', true, 2},
        {"b.csv", "1,2\n3,4\n", tmDelimited, u',', u'"', false, 2},
        {"c.txt", "a\tb\tc\n1\t2\t3\n", tmDelimited, u'\t', u'"', true, 3},
        {"d.txt", "a;b,c;d\n1;2;3\n", tmDelimited, u';', u'"', true, 3},
        {"e.txt", "'a';'b'\n'x';'y'\n", tmDelimited, u';', u'\'', false, 2},
        {"f.txt", "one two\nthree  four\n", tmDelimited, 0, u'"', false, 2},
        {"g.txt", "just one line", tmFixed, u',', u'"', false, 1},
        {"h.HTM", "<table><tr><td>n</td><td>v</td></tr><tr><td>a</td><td>1</td></tr><tr><td>b</td><td>2</td></tr></table>", tmHTML, u',', u'"',
         true, 2},
        {"i.txt", std::string(9000, 'w') + "\nx\n", tmFixed, u',', u'"', false, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(temp / c.name, c.text);
        TCLReader reader(temp / c.name, true);
        EXPECT_EQ(reader.Mode(), c.mode);
        // For the other modes the delimiter and escape in the list are not checked.
        if (c.mode == tmDelimited) {
            EXPECT_EQ(reader.Delimiter(), c.delimiter);
            EXPECT_EQ(reader.Escape(), c.escape);
        }
        EXPECT_EQ(reader.HasHeading, c.heading);
        EXPECT_EQ(reader.FieldCount(), c.fields);
    }
    WriteFile(temp / "one.txt", "12345678901");
    TCLReader one(temp / "one.txt", true);
    EXPECT_EQ(one.LineLength(), 11);
    EXPECT_EQ(Fields(one, 0), std::vector<std::u16string>{u"12345678901"});
}

TEST(CellaraParser, FixedWidthColumnsFitTheLine) {
    TTempFolder temp;
    WriteFile(temp / "fx.txt", "aaaaabbbbbcc\nddddd eeeeff\n");
    TCLReader reader(temp / "fx.txt", true);
    TRules rules;
    rules.Side[0].Mode = tmFixed;
    // The widths add up to 15 but the line is set to 12, so the third column is cut from 5 to 2.
    rules.Side[0].FixedWidths = {5, 5, 5};
    rules.Side[0].CodePage = reader.CodePage();
    reader.ApplyFormat(rules, 0);
    reader.SetLineLength(12);
    ASSERT_EQ(reader.FieldCount(), 3);
    EXPECT_EQ(reader.GetColumn(2).Width, 2);
    // Row 1 is the second line. Its middle column holds a blank and "eeee", and the blank is
    // trimmed.
    EXPECT_EQ(Fields(reader, 1), (std::vector<std::u16string>{u"ddddd", u"eeee", u"ff"}));
    // Three columns can't fit into two characters: two are left, and the first shrinks to 1 to
    // make room for the second.
    reader.SetLineLength(2);
    EXPECT_EQ(reader.FieldCount(), 2);
    EXPECT_EQ(reader.GetColumn(0).Width, 1);
}

TEST(CellaraWide, Helpers) {
    // Only ASCII letters change; the two others come back as they were.
    EXPECT_EQ(UpCaseAscii(u'a'), u'A');
    EXPECT_EQ(UpCaseAscii(u'\u00DF'), u'\u00DF');
    EXPECT_EQ(UpCaseAscii(u'\u00E9'), u'\u00E9');
    EXPECT_LT(CompareWideArrays(u"abc", u"abcd", false), 0);
    EXPECT_EQ(CompareWideArrays(u"ABC", u"abc", true), 0);
    EXPECT_NE(CompareWideArrays(u"ABC", u"abc", false), 0);
    // The match at 1 fails on its third letter, so the search has to go back and try from 2. An
    // empty text to find gives -1, not 0.
    EXPECT_EQ(FindWideArray(u"aab", u"xaaab", false), 2);
    EXPECT_EQ(FindWideArray(u"AAB", u"xaaab", true), 2);
    EXPECT_EQ(FindWideArray(u"", u"x", false), -1);
    EXPECT_EQ(FindWideArray(u"xy", u"x", false), -1);
    // Starts at 7 so that a failed conversion can be seen to set the value to 0.
    long double v = 7;
    EXPECT_TRUE(WideArrayToFloat(u" 1.5e2 ", v));
    EXPECT_EQ(v, 150.0L);
    // The decimal sign is the point; a comma makes the text no number.
    EXPECT_FALSE(WideArrayToFloat(u"1,5", v));
    EXPECT_EQ(v, 0.0L);
    EXPECT_FALSE(WideArrayToFloat(u"abc", v));
    EXPECT_FALSE(WideArrayToFloat(u"", v));
    EXPECT_EQ(FloatToText(1.0L), "1");
    EXPECT_EQ(FloatToText(0.25L), "0.25");
    // With true, quotes are added only if needed: a quote mark alone does not need them, a comma
    // does, and then the inner quote is doubled. With false the text is quoted regardless.
    EXPECT_EQ(CsvQuote(std::string_view("a\"b"), true), "a\"b");
    EXPECT_EQ(CsvQuote(std::string_view("a,\"b"), true), "\"a,\"\"b\"");
    EXPECT_EQ(CsvQuote(std::string_view("a"), false), "\"a\"");
    EXPECT_EQ(ColumnLetters(0), u"A");
    // There is no letter for zero, so 26 single letters and 676 pairs cover 0 to 701, and 702 is
    // the first with three.
    EXPECT_EQ(ColumnLetters(25), u"Z");
    EXPECT_EQ(ColumnLetters(26), u"AA");
    EXPECT_EQ(ColumnLetters(701), u"ZZ");
    EXPECT_EQ(ColumnLetters(702), u"AAA");
}

TEST(CellaraCodePages, ListAndTexts) {
    const auto& list = CodePageList();
    ASSERT_GE(list.size(), 6u);
    // These six entries come first and in this order; the loop further down relies on it by
    // starting at 6.
    const std::vector<std::pair<std::string, int32_t>> fixed = {
        {"ANSI", 0}, {"DOS/OEM", 1}, {"Unicode", 1200}, {"Unicode (Big Endian)", 1201}, {"UTF-8", 65001}, {" ", 0}};
    for (size_t i = 0; i < fixed.size(); ++i) {
        EXPECT_EQ(list[i].Text, fixed[i].first);
        EXPECT_EQ(list[i].CodePage, fixed[i].second);
    }
    EXPECT_EQ(CodePageTable().size(), 150u);
    EXPECT_TRUE(std::is_sorted(CodePageTable().begin(), CodePageTable().end(),
                               [](const TCodePage& a, const TCodePage& b) { return a.CodePage < b.CodePage; }));
    // Every offered code page can be read.
    bool has1252 = false;
    for (size_t i = 6; i < list.size(); ++i) {
        EXPECT_TRUE(CodePageAvailable(list[i].CodePage)) << list[i].Text;
        has1252 = has1252 || list[i].CodePage == 1252;
    }
    EXPECT_TRUE(has1252);
    // The number is filled up to five digits and the tab becomes a blank. TrimCodePageName goes
    // the other way and takes off number, brackets and outer white space.
    EXPECT_EQ(CodePageDisplayText("OEM\t- United States", 437), "00437  (OEM - United States)");
    EXPECT_EQ(TrimCodePageName("  437  (OEM - United States)\t"), "OEM - United States");
}

} // namespace
