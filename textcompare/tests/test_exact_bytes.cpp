// A side saved without edits is the file byte for byte, whatever its
// encoding and line ends; bytes its code page cannot read are flagged, never
// taken for other text in silence.
#include "test_filecomp_support.h"

#include "ruleFreeForm.h"
#include "zvTestCodePage.h"

using namespace filecomptest;

namespace {

class ExactBytesTest : public FileCompTest {
protected:
    // As under a UTF-8 locale, whatever the test program's.
    TScopedAnsiCodePage utf8{65001};

    std::string Saved(int32_t side) {
        TBytesStream out;
        comparison->SaveSide(side, out, "side.txt");
        return out.Data;
    }
    std::string SavedBytes(int32_t side) {
        std::string all;
        comparison->GetSavedBytes(side, [&](int32_t, std::string_view bytes) { all += bytes; });
        return all;
    }
};

std::string Utf16le(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// ASCII lines up to the offset, then the name, as UTF-8.
std::string SokmenAt(size_t offset, const char* end = "\n") {
    std::string text;
    while (text.size() + 40 < offset)
        text += "plain ASCII text of a line, tab\there" + std::string(end);
    text += std::string(offset - text.size(), '-');
    return text + "S\xC3\xB6kmen" + end + "last" + end;
}

} // namespace

TEST_F(ExactBytesTest, ASideSavedUnchangedIsTheFileByteForByte) {
    struct Row {
        const char* What;
        std::string Content;
        int32_t CodePage = 0; // the rules' choice
    };
    const std::string utf16 = Utf16le(u"one\r\ntwo \u00E9\r\nthree");
    const std::vector<Row> rows = {
        {"UTF-8 past the detection sample", SokmenAt(16000)},
        {"UTF-8 past the sample, CR LF", SokmenAt(16000, "\r\n")},
        {"LF", Lines({"a", "b", "c"})},
        {"CR LF", Lines({"a", "b", "c"}, "\r\n")},
        {"mixed line ends", "a\r\nb\nc\rd\r\r\ne\n"},
        {"lone CRs", Lines({"a", "b"}, "\r")},
        {"no final line end", "a\nb"},
        {"CR LF without a final one", "a\r\nb"},
        {"empty", ""},
        {"one line end", "\n"},
        {"blank lines and trailing blanks", "a  \n\n\t\n  b\n"},
        {"a line longer than the line limit", std::string(DefaultMaxLen + 900, 'x') + "\ny\n"},
        {"UTF-8 with a mark", "\xEF\xBB\xBFS\xC3\xB6kmen\r\nb\r\n"},
        {"UTF-16 with a mark", "\xFF\xFE" + utf16},
        {"UTF-16 without a mark", utf16},
        {"Latin-1 read as Latin-1", "S\xF6kmen\nna\xEFve\n", 28591},
        {"windows-1252 read as such", "\x80 5\r\n\x93q\x94\r\n", 1252},
        {"Shift-JIS read as such", "\x93\xFA\x96\x7B\r\nab\x83\x41" "c\xFA\x40\r\n", 932},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        TFreeForm1Rules rules;
        rules.CodePage = row.CodePage;
        Compare(row.Content, "other\n", &rules);
        ASSERT_TRUE(comparison->IsAligned());
        EXPECT_EQ(comparison->GetLoadFlags(1), 0);
        EXPECT_EQ(SavedBytes(1), row.Content);
        EXPECT_EQ(Saved(1), row.Content);
    }
}

TEST_F(ExactBytesTest, Utf8PastTheSampleReadsAsUtf8) {
    const std::string content = SokmenAt(16000);
    ASSERT_EQ(content.find("S\xC3\xB6kmen"), 16000u);
    Compare(content, content);
    EXPECT_EQ(comparison->GetLoadFlags(3), 0);
    EXPECT_EQ(ResolveCodePage(comparison->GetCodePage(1)), 65001);
    bool found = false;
    std::u16string text;
    for (int32_t row = 0; row < comparison->GetRowCount(); ++row) {
        comparison->GetLineText(*comparison->GetRow(row), 1, text);
        found = found || text.find(u"S\u00F6kmen") != std::u16string::npos;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(comparison->GetResult(), tcrSame);
}

TEST_F(ExactBytesTest, BytesTheCodePageCannotReadAreFlaggedNotGuessed) {
    const std::string latin1 = "first\nS\xF6kmen\nlast\n";
    Compare(latin1, "first\n");
    EXPECT_EQ(comparison->GetLoadFlags(1), lfUnconvertibleChars);
    EXPECT_EQ(comparison->GetLoadFlags(2), 0);
    // Whether it may be edited is the user's to decide.
    EXPECT_FALSE(comparison->IsReadOnly(1));
    EXPECT_EQ(Text(1, 1), "S?kmen");
    std::u16string text;
    comparison->GetLineText(*comparison->GetRow(1), 1, text);
    EXPECT_EQ(text, u"S\uFFFDkmen");

    // Rules that name the code page read it.
    TFreeForm1Rules rules;
    rules.CodePage = 28591;
    Compare(latin1, "first\n", &rules);
    EXPECT_EQ(comparison->GetLoadFlags(3), 0);
    comparison->GetLineText(*comparison->GetRow(1), 1, text);
    EXPECT_EQ(text, u"S\u00F6kmen");
}

// Shift-JIS has two codes for some characters (0xEEEF and 0xFA40 both read
// as U+2170): a save would write the other one, so such bytes count as
// bytes that did not convert, and two files that differ there are not equal.
TEST_F(ExactBytesTest, BytesThatReadAsACharacterOfOtherBytesAreFlagged) {
    TFreeForm1Rules rules;
    rules.CodePage = 932;
    const std::string ibmCode = "first\nroman \xFA\x40 one\n", necCode = "first\nroman \xEE\xEF one\n";
    Compare(necCode, ibmCode, &rules);
    EXPECT_EQ(comparison->GetLoadFlags(1), lfUnconvertibleChars);
    EXPECT_EQ(comparison->GetLoadFlags(2), 0);
    EXPECT_EQ(SavedBytes(2), ibmCode);
    EXPECT_EQ(CompareTextFiles(rules, File("l.txt", necCode), File("r.txt", ibmCode), nullptr, nullptr),
              tcrCancelled);
    // Also at the start of a line longer than the line limit, read in pieces.
    const std::string longLine = "\xEE\xEF" + std::string(DefaultMaxLen + 7, 'x') + "\n";
    Compare(longLine, "x\n", &rules);
    EXPECT_EQ(comparison->GetLoadFlags(1), lfUnconvertibleChars);
}

TEST_F(ExactBytesTest, BytesThatDidNotConvertGiveNoVerdictOfEquality) {
    TFreeForm1Rules rules;
    rules.TrailingWhitespace = true;
    struct Row {
        const char* What;
        std::string Left, Right;
        TTextCompareResult Result;
    } rows[] = {
        {"other bytes that read alike", "S\xF6kmen\n", "S\xFCkmen\n", tcrCancelled},
        {"the same bytes", "S\xF6kmen\n", "S\xF6kmen\n", tcrCancelled},
        {"readable text that differs", "S\xF6kmen\na\n", "S\xF6kmen\nb\n", tcrDifferent},
        {"UTF-8 that differs in blanks only", "S\xC3\xB6kmen \n", "S\xC3\xB6kmen\n", tcrSimilar},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        EXPECT_EQ(
            CompareTextFiles(rules, File("l.txt", row.Left), File("r.txt", row.Right), nullptr, nullptr),
            row.Result);
    }
}

TEST_F(ExactBytesTest, SavedBytesComeRowByRowWithTheirLineEnds) {
    Compare("a\r\nold\r\nc", "a\r\nnew\r\nc");
    std::vector<std::pair<int32_t, std::string>> lines;
    comparison->GetSavedBytes(2,
                              [&](int32_t row, std::string_view bytes) { lines.emplace_back(row, bytes); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].second, "a\r\n");
    EXPECT_EQ(lines[1].second, "new\r\n");
    EXPECT_EQ(lines[2].second, "c");
    EXPECT_LT(lines[0].first, lines[1].first);
    EXPECT_LT(lines[1].first, lines[2].first);
    // An edit is what a save would write.
    comparison->SetLineText(lines[1].first, 2, 2, comparison->NextEditGeneration(), u"edited", eaEditLine);
    EXPECT_EQ(SavedBytes(2), "a\r\nedited\r\nc");
    EXPECT_EQ(Saved(2), SavedBytes(2));
}

TEST_F(ExactBytesTest, TextCutShortOrConvertedIsNotTheFilesContent) {
    TFreeForm1Rules rules;
    rules.CtrlZ = true;
    Compare("a\nb\n", "a\n", &rules);
    auto whole = [this](int32_t side) {
        return dynamic_cast<TFreeForm1Rules&>(*comparison->GetRules(side)).TextIsFileContent();
    };
    EXPECT_TRUE(whole(1));
    Compare("a\n\x1A"
            "b\n",
            "a\n", &rules);
    EXPECT_FALSE(whole(1));
    EXPECT_TRUE(whole(2));
}
