/*
 * Loads small files through TFreeForm1Rules, checks how the lines are split into important and
 * unimportant text, and saves lines back to check the bytes on disk. A test sets up a rules
 * object, opens an entry on it, and pulls records with ProcessLine until that returns false; the
 * fixture's Load and ReadAll wrap this and collect plain values. Saving runs BeginSave, WriteLine
 * and EndSave on an entry's write stream, then commits it, and it relies on what an earlier load
 * left in the same rules object. The later tests send the content through converters: external
 * programs, binary forms and rich text. Those tests also change global settings, such as
 * ConverterTimeout and OperationCancelled, which must be put back.
 */
#include "test_freeform_load_support.h"
#include "zvTestBoxes.h"

#include "entEntries.h"
#include "zvLog.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace loadtest;

namespace {

// A copy of what one line record held, in plain values, so that tests can compare lines after the
// record itself has been freed.
struct TLoaded {
    std::string Text; // rebuilt
    std::string Important;
    TLineEndKind End = leNone;
    int32_t Number = 0;
    // Signed, as ProcessLine hands it out; tests cast it to uint32_t before comparing, since a CRC
    // with its top bit set reads as negative here.
    int32_t Hash = 0;
    int16_t Weight = 0;
};

// Computes the expected line hash apart from the rules, by laying out each UTF-16 unit low byte
// first whatever the byte order of the machine. For example u"A" becomes the bytes 41 00. The CRC
// starts from 0.
uint32_t Crc16LE(std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return UpdateCRC32(0, bytes.data(), bytes.size());
}

// Adds a start/stop pair to the rules, which take ownership. An empty stop text makes the part run
// to the end of the line, as the // rule in cRules shows; an escape of 0 is the default for pairs
// that need none.
void AddDelim(TFreeForm1Rules& r, uint8_t importance, const char16_t* start, const char16_t* stop,
              bool multiLine = false, char16_t escape = 0) {
    auto d = std::make_unique<TDelimiterClassification>();
    d->Importance = importance;
    d->StartText = start;
    d->StopText = stop;
    d->MultiLine = multiLine;
    d->Escape = escape;
    r.Classifications.push_back(std::move(d));
}

// Adds a weight for lines that match the expression. The value is not the final line weight: the
// hash and weight test expects 8190 to come out as 16380.
void AddWeight(TFreeForm1Rules& r, const char16_t* expression, int32_t weight) {
    auto w = std::make_unique<TWeightClassification>();
    w->Expression.SetExpression(expression);
    w->Weight = weight;
    r.Weights.push_back(std::move(w));
}

// Gives the tests load and save helpers over files in the fixture's temporary folder. The rules
// object stays with the test, so its settings and state can be examined between a load and a save.
class FreeFormLoadTest : public LocalFilesTest {
protected:
    // Every line of the file as the rules read it.
    std::vector<TLoaded> Load(TFreeForm1Rules& rules, const std::string& content, bool interactive = false) {
        TEntry* entry = File("in.txt", content);
        rules.OpenForLoading(entry, interactive);
        return ReadAll(rules);
    }
    // Reads from wherever the rules stand now, not from the start, so a test can consume some
    // lines itself first. It closes the load at the end, so another read needs a new
    // OpenForLoading.
    std::vector<TLoaded> ReadAll(TFreeForm1Rules& rules) {
        std::vector<TLoaded> lines;
        int32_t width = 0;
        for (;;) {
            // Passed as null with the flag true, so ProcessLine hands back a record that the
            // caller has to free.
            TLineRecord* raw = nullptr;
            TLoaded l;
            if (!rules.ProcessLine(raw, width, true, l.Hash, l.Weight)) break;
            // Takes ownership at once, so the record is freed at the end of this pass, after its
            // values have been copied into l.
            TLineRecordPtr record(raw);
            l.Text = TextOf(record.get());
            // The important text is taken by its stored length rather than up to a terminator.
            l.Important = Narrow(std::u16string_view(record->Important(), record->ImportantLength));
            l.End = static_cast<TLineEndKind>(record->LineEnd);
            l.Number = record->LineNumber;
            lines.push_back(l);
        }
        // The same width variable went through every ProcessLine call, so it now holds the widest
        // line of this read. Each ReadAll overwrites the previous result.
        maxWidth = width;
        rules.CloseLoading();
        return lines;
    }
    // Saves lines into the file through its entry's write stream.
    void Save(TFreeForm1Rules& rules, const std::string& name, const std::vector<std::u16string>& lines,
              TLineEndKind end) {
        TEntry* entry = Entry(name);
        // A fatal assertion needs a function returning void, and it leaves just this helper: the
        // calling test goes on after it.
        ASSERT_NE(entry, nullptr);
        auto stream = entry->OpenWrite();
        rules.BeginSave(*stream, name);
        for (const auto& line : lines)
            rules.WriteLine(line, end);
        // Must come before the commit. EndSave can throw, as when an output converter fails, and
        // the commit is then skipped, so the file keeps its old content.
        rules.EndSave();
        CommitStream(*stream);
    }
    int32_t maxWidth = 0;
};

// Runs one line per row through its own rules and checks two things: the important text is what
// the marks leave, and the rebuilt line equals the input, so nothing unimportant is lost from the
// record.
TEST_F(FreeFormLoadTest, EachLineIsSplitByItsMarksAndRebuildsAsRead) {
    struct Row {
        const char* what;
        std::function<void(TFreeForm1Rules&)> setup;
        std::string line;
        std::string important;
    };
    auto ws = [](bool l, bool t, bool e) {
        // Captures by value because the returned function is kept in a row and runs long after l,
        // t and e have gone out of scope.
        return [=](TFreeForm1Rules& r) {
            r.LeadingWhitespace = l;
            r.TrailingWhitespace = t;
            r.EmbeddedWhitespace = e;
        };
    };
    auto cRules = [](TFreeForm1Rules& r) {
        r.LeadingWhitespace = r.TrailingWhitespace = r.EmbeddedWhitespace = true;
        AddDelim(r, imUnimportant, u"/*", u"*/", true);
        AddDelim(r, imUnimportant, u"//", u"");
        // Marking strings as important protects the blanks inside them from the whitespace rules.
        // With the backslash as escape, the quote after it does not close the string, so "a\" b"
        // stays whole and just the blank before c is dropped.
        AddDelim(r, imImportant, u"\"", u"\"", false, u'\\');
    };
    const std::vector<Row> rows = {
        {"no rules", nullptr, "  a b\t ", "  a b\t "},
        {"leading", ws(true, false, false), "  a b  ", "a b  "},
        {"trailing", ws(false, true, false), "  a b  ", "  a b"},
        {"embedded", ws(false, false, true), "  a  b  ", "  ab  "},
        {"all whitespace", ws(true, true, true), " \t a \t b \t ", "ab"},
        {"tab is no whitespace without tab stops",
         [](TFreeForm1Rules& r) {
             // With no tab stops a tab counts as ordinary text. In " \ta" the leading run
             // therefore ends after the first blank, and "\ta" remains important.
             r.TabStop = 0;
             r.LeadingWhitespace = true;
         },
         " \ta", "\ta"},
        {"embedded tab is no whitespace without tab stops",
         [](TFreeForm1Rules& r) {
             r.TabStop = 0;
             r.EmbeddedWhitespace = true;
         },
         "a\t b c", "a\tbc"},
        {"comment to end of line", cRules, "x = 1; // note", "x=1;"},
        {"block comment inside", cRules, "a /* b */ c", "ac"},
        {"string keeps its blanks", cRules, "s = \"a b\" ;", "s=\"a b\";"},
        {"escaped quote stays in the string", cRules, "\"a\\\" b\" c", "\"a\\\" b\"c"},
        {"default unimportant",
         [](TFreeForm1Rules& r) {
             // Turns the default round: text that no classification claims is unimportant, so of
             // "x [k] y" just the bracketed part is left, brackets included.
             r.DefaultIgnore = true;
             AddDelim(r, imImportant, u"[", u"]");
         },
         "x [k] y", "[k]"},
        {"columns",
         [](TFreeForm1Rules& r) {
             auto c = std::make_unique<TColumnClassification>();
             c->Importance = imUnimportant;
             // Columns count from 1 and the stop column is included: 1 to 3 removes "123" from
             // "123456" and leaves "456".
             c->StartColumn = 1;
             c->StopColumn = 3;
             r.Classifications.push_back(std::move(c));
         },
         "123456", "456"},
        {"expression",
         [](TFreeForm1Rules& r) {
             auto e = std::make_unique<TRegExpClassification>();
             e->Importance = imUnimportant;
             e->Expression.SetExpression(u"[0-9]+");
             r.Classifications.push_back(std::move(e));
         },
         "a12b3", "ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TFreeForm1Rules rules;
        // The "no rules" row has an empty function, and calling that would throw.
        if (row.setup) row.setup(rules);
        auto lines = Load(rules, row.line + "\r\n");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Important, row.important);
        EXPECT_EQ(lines[0].Text, row.line);
        EXPECT_EQ(lines[0].End, leCRLF);
        EXPECT_EQ(lines[0].Number, 1);
    }
}

TEST_F(FreeFormLoadTest, MultiLineDelimitersCarryOverLines) {
    TFreeForm1Rules rules;
    rules.LeadingWhitespace = rules.TrailingWhitespace = rules.EmbeddedWhitespace = true;
    AddDelim(rules, imUnimportant, u"/*", u"*/", true);
    auto lines = Load(rules, "a /* one\n\ntwo\nthree */ b\nc\n");
    ASSERT_EQ(lines.size(), 5u);
    const char* important[] = {"a", "", "", "b", "c"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].Important, important[i]) << i;
        EXPECT_EQ(lines[i].Number, static_cast<int32_t>(i + 1));
    }
}

// Checks that the hash is taken over the important text, with a fallback for blank lines, and that
// the weights stay within 16 bits.
TEST_F(FreeFormLoadTest, HashAndWeightFollowTheImportantText) {
    TFreeForm1Rules rules;
    rules.LeadingWhitespace = rules.TrailingWhitespace = true;
    AddWeight(rules, u"^big", 8190);
    AddWeight(rules, u"^huge", 8191);
    AddWeight(rules, u"^neg", -20000);
    auto lines = Load(rules, "plain Ab\n  \nbig\nhuge\nneg\n");
    ASSERT_EQ(lines.size(), 5u);
    // Letter case is ignored by default: the hash is taken over upper case.
    EXPECT_EQ(static_cast<uint32_t>(lines[0].Hash), Crc16LE(u"PLAIN AB"));
    EXPECT_EQ(lines[0].Weight, 20);
    // A blank line has no important text: weight 1, hash over its map.
    EXPECT_EQ(lines[1].Important, "");
    EXPECT_EQ(static_cast<uint32_t>(lines[1].Hash), Crc16LE(u"  "));
    EXPECT_EQ(lines[1].Weight, 1);
    // 8190 is doubled to 16380. One more, 8191, gives the largest 16-bit value instead of 16382,
    // and -20000, which would double to -40000, stops at the smallest one, -32768.
    EXPECT_EQ(lines[2].Weight, 16380);
    EXPECT_EQ(lines[3].Weight, 32767);
    EXPECT_EQ(lines[4].Weight, -32768);

    TFreeForm1Rules caseRules;
    caseRules.IgnoreCase = false;
    auto exact = Load(caseRules, "plain Ab\n");
    EXPECT_EQ(static_cast<uint32_t>(exact[0].Hash), Crc16LE(u"plain Ab"));
}

// The line hash is the standard CRC-32 of the line's UTF-16LE bytes: the
// values are pinned, as saved results and other builds rely on them.
TEST_F(FreeFormLoadTest, LineHashIsTheStandardCrcOfTheUtf16Bytes) {
    std::string longLine;
    // Cycles through a to z, so that a block of the long line hashed twice, skipped or out of
    // order would be likely to change the result.
    for (int i = 0; i < 9000; ++i)
        longLine += static_cast<char>('a' + i % 26);
    const struct {
        const char* what;
        std::string line; // UTF-8, as in the file
        uint32_t crc;
    } rows[] = {
        {"empty", "", 0x00000000u},
        {"ASCII", "plain text", 0x95429454u},
        {"accents and CJK", "caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97", 0x95C9145Eu},
        {"outside the BMP", "\xF0\x9F\x98\x80 smile \xF0\x90\x8D\x88", 0x5FF75D69u},
        {"over 8192 characters", longLine, 0x8DE3DDD2u},
    };
    for (const auto& row : rows) {
        TFreeForm1Rules rules;
        // The pinned values are for the text as written; the default would hash its upper case.
        rules.IgnoreCase = false;
        // Above the 9000 characters of the longest row, so that row is not cut into several lines
        // with separate hashes.
        rules.MaxLen = 10000;
        const auto lines = Load(rules, row.line + "\n");
        ASSERT_EQ(lines.size(), 1u) << row.what << ": read as one line";
        EXPECT_EQ(static_cast<uint32_t>(lines[0].Hash), row.crc) << row.what;
    }
}

TEST_F(FreeFormLoadTest, WidthCountsTabsAsTabStopColumns) {
    TFreeForm1Rules rules;
    // With stops every 4 columns, "ab\tc" is 5 wide: the tab moves from column 2 to 4, and c adds
    // one. The 8 letters of the next line are therefore the maximum, and two tabs alone also reach
    // 8.
    rules.TabStop = 4;
    Load(rules, "ab\tc\nabcdefgh\n");
    EXPECT_EQ(maxWidth, 8);
    Load(rules, "\t\t\n");
    EXPECT_EQ(maxWidth, 8);
}

// Covers where a line stops: at a line end, at MaxLen, at Ctrl-Z or at the end of the file. With
// MaxLen 3, "abcdefg" becomes three records, numbered 1 to 3, and just the last carries the line
// end; the others have leNone.
TEST_F(FreeFormLoadTest, LineEndsLongLinesAndCtrlZ) {
    struct Row {
        const char* what;
        std::string content;
        bool ctrlZ;
        int32_t maxLen;
        std::vector<std::string> texts;
        std::vector<TLineEndKind> ends;
    };
    const std::vector<Row> rows = {
        {"last line without end", "a\r\nb", false, 100, {"a", "b"}, {leCRLF, leNone}},
        {"nothing after the final end", "a\n", false, 100, {"a"}, {leLF}},
        {"mixed ends", "a\rb\r\r\nc\n", false, 100, {"a", "b", "c"}, {leCR, leCRCRLF, leLF}},
        {"long line continues", "abcdefg\n", false, 3, {"abc", "def", "g"}, {leNone, leNone, leLF}},
        {"ctrl-z at the start ends the file", "a\n\x1A rest\nb\n", true, 100, {"a"}, {leLF}},
        {"ctrl-z inside cuts the last line",
         "a\nb\x1A"
         "c\nd\n",
         true,
         100,
         {"a", "b"},
         {leLF, leNone}},
        {"ctrl-z is text without the switch", "b\x1A\n", false, 100, {"b\x1A"}, {leLF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TFreeForm1Rules rules;
        rules.CtrlZ = row.ctrlZ;
        rules.MaxLen = row.maxLen;
        auto lines = Load(rules, row.content);
        ASSERT_EQ(lines.size(), row.texts.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].Text, row.texts[i]) << i;
            EXPECT_EQ(lines[i].End, row.ends[i]) << i;
            EXPECT_EQ(lines[i].Number, static_cast<int32_t>(i + 1));
        }
    }
    TFreeForm1Rules rules;
    Load(rules, "a\rb\r\r\nc\n");
    // The default line end follows the first one in the file, although LF and CR CR LF occur
    // later.
    EXPECT_EQ(rules.FirstLineEnd, leCR);
    EXPECT_TRUE(rules.MixedLineEnds);
    EXPECT_EQ(rules.GetDefaultLineEnd(), leCR);
}

TEST_F(FreeFormLoadTest, PageHeadingsAreUnimportantLines) {
    TFreeForm1Rules rules;
    auto head = std::make_unique<TPageHeadingClassification>();
    head->LineCount = 3;
    rules.Classifications.push_back(std::move(head));
    auto lines = Load(rules, "h1\nh2\nh3\nbody\nx\fpage 2\nh2\nh3\nmore\n");
    const char* important[] = {"", "", "", "body", "x", "", "", "more"};
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].Important, important[i]) << i;
}

TEST_F(FreeFormLoadTest, PositionsAndStatesReadTheSameLinesAgain) {
    TFreeForm1Rules rules;
    AddDelim(rules, imUnimportant, u"/*", u"*/", true);
    rules.OpenForLoading(File("in.txt", "a\nb /* c\nd */ e\nf\n"), false);
    int32_t width = 0, hash = 0;
    int16_t weight = 0;
    TLineRecord* raw = nullptr;
    ASSERT_TRUE(rules.ProcessLine(raw, width, true, hash, weight));
    FreeLineRecord(raw);
    ASSERT_TRUE(rules.ProcessLine(raw, width, true, hash, weight));
    FreeLineRecord(raw);
    // Position and state are taken at the same point, after two lines, so that they describe the
    // same place.
    const int64_t position = rules.GetParserPosition();
    auto state = rules.SaveParserState();
    auto first = ReadAll(rules);
    // ReadAll closed the load, so the file has to be opened again before the position and state
    // can be put back.
    rules.OpenForLoading(Entry("in.txt"), false);
    rules.SetParserPosition(position);
    rules.RestoreParserState(*state);
    auto again = ReadAll(rules);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(again.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again[i].Important, first[i].Important);
        // Line numbers must go on from 3 after the jump, not start again at 1.
        EXPECT_EQ(again[i].Number, first[i].Number);
    }
    EXPECT_EQ(first[0].Important, " e"); // the comment opened on line 2 goes on
    EXPECT_TRUE(rules.IsClosed());
}

TEST_F(FreeFormLoadTest, RecordsWrittenIntoTheCallersBuffer) {
    TFreeForm1Rules rules;
    rules.OpenForLoading(File("in.txt", "hello\n"), false);
    // Uses 64-bit elements so that the record starts on an 8-byte boundary. The size is in bytes,
    // so dividing by 8 and adding 1 leaves room for the remainder.
    std::vector<uint64_t> buffer(MaxLineRecordSize(static_cast<size_t>(rules.MaxLen)) / 8 + 1);
    TLineRecord* record = reinterpret_cast<TLineRecord*>(buffer.data());
    // Starts at -1 so that the 0 expected below shows that the call set it.
    int32_t width = 0, hash = -1;
    int16_t weight = 0;
    // With the flag false the record is written into the buffer passed in, the pointer stays as it
    // was, and no hash is computed. The weight is still filled in.
    ASSERT_TRUE(rules.ProcessLine(record, width, false, hash, weight));
    EXPECT_EQ(record, reinterpret_cast<TLineRecord*>(buffer.data()));
    EXPECT_EQ(TextOf(record), "hello");
    EXPECT_EQ(hash, 0);
    EXPECT_EQ(weight, 10);
}

TEST_F(FreeFormLoadTest, NoEntryIsAnEmptySide) {
    TFreeForm1Rules rules;
    EXPECT_EQ(rules.OpenForLoading(nullptr, false), 0);
    // A missing entry still counts as an open load, with no lines in it, so callers can read and
    // close it like any other side.
    EXPECT_FALSE(rules.IsClosed());
    EXPECT_TRUE(ReadAll(rules).empty());
}

TEST_F(FreeFormLoadTest, CodePagesThatCannotBeUsed) {
    TFreeForm1Rules prompt;
    // A code page that has to be asked for cannot be settled without a user: the open returns 0
    // and does not throw, whereas an unknown code page raises an exception.
    prompt.CodePage = PromptCodePage;
    EXPECT_EQ(prompt.OpenForLoading(File("in.txt", "a\n"), false), 0);
    prompt.CloseLoading();

    TFreeForm1Rules unknown;
    unknown.CodePage = 12345;
    try {
        unknown.OpenForLoading(Entry("in.txt"), false);
        ADD_FAILURE() << "no exception";
    } catch (const EZVException& e) {
        EXPECT_STREQ(e.what(), "Code page fault");
    }
}

TEST_F(FreeFormLoadTest, SavingKeepsTheEncodingAndByteOrderMarks) {
    struct Row {
        const char* what;
        std::string content;
        int32_t codePage;
        std::string saved;
    };
    // The explicit length keeps the zero bytes; without it the string would end after the first
    // "a".
    const std::string utf16 = std::string("a\0\n\0b\0\n\0", 8);
    const std::vector<Row> rows = {
        // The file as it was: a mark added would change every byte offset in it.
        {"UTF-16 found without a mark stays without", utf16, 0, utf16},
        {"UTF-16 with a mark keeps it", "\xFF\xFE" + utf16, 0, "\xFF\xFE" + utf16},
        {"UTF-8 found without a mark stays without", "\xC3\xA9\n\xC3\xA9\n", 0, "\xC3\xA9\r\n\xC3\xA9\r\n"},
        {"UTF-8 with a mark keeps it",
         "\xEF\xBB\xBF"
         "a\nb\n",
         0,
         "\xEF\xBB\xBF"
         "a\r\nb\r\n"},
        {"code page text", "\xE9\n\xE9\n", 1252, "\xE9\r\n\xE9\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TFreeForm1Rules rules;
        rules.CodePage = row.codePage;
        File("side.txt", row.content);
        rules.OpenForLoading(Entry("side.txt"), false);
        std::vector<std::u16string> texts;
        int32_t width = 0, hash = 0;
        int16_t weight = 0;
        TLineRecord* raw = nullptr;
        while (rules.ProcessLine(raw, width, true, hash, weight)) {
            TLineRecordPtr record(raw);
            std::u16string text;
            RebuildLine(record.get(), text);
            texts.push_back(text);
        }
        rules.CloseLoading();
        // Picks the line end from the expected bytes. The UTF-16 rows hold no adjacent CR and LF
        // bytes, so they are saved with LF and must come back unchanged; the other rows turn LF
        // into CRLF.
        const bool crlf =
            row.content.find('\n') != std::string::npos && row.saved.find("\r\n") != std::string::npos;
        // Uses the encoding and the byte order mark found by the load above, which outlast
        // CloseLoading.
        Save(rules, "side.txt", texts, crlf ? leCRLF : leLF);
        EXPECT_EQ(ReadFile(tmp / "side.txt"), row.saved);
        // Saved in UTF-16 by choice, the file gets the mark that makes it read back so.
        if (rules.CodePageInUse != CP_UTF16LE) {
            rules.CodePageInUse = CP_UTF16LE;
            Save(rules, "side.txt", {u"a"}, leNone);
            // Four bytes: the mark FF FE, then "a" as 61 00. The literal is split because "a"
            // would otherwise be read as another hex digit of \xFE.
            EXPECT_EQ(ReadFile(tmp / "side.txt"), std::string("\xFF\xFE"
                                                              "a\0",
                                                              4));
        }
    }
}

TEST_F(FreeFormLoadTest, LongLinesPassThroughTheSaveBuffer) {
    TFreeForm1Rules rules;
    rules.CodePage = 1252;
    File("big.txt", "");
    // Opened and closed without reading a line, just so that the rules have a loaded side to save
    // to.
    rules.OpenForLoading(Entry("big.txt"), false);
    rules.CloseLoading();
    std::u16string line(40000, u'x');
    Save(rules, "big.txt", {line, line}, leLF);
    EXPECT_EQ(ReadFile(tmp / "big.txt"), std::string(40000, 'x') + "\n" + std::string(40000, 'x') + "\n");
}

// ---- Converters ------------------------------------------------------------------------------

TEST(FreeFormConvertCommand, PlaceholdersFillArgumentsThatNeverSplit) {
    struct Row {
        const char* templ;
        std::vector<std::string> args;
    };
    const std::string in = "/t/in file \"q\" $(x);y";
    const std::string out = "/t/out";
    const std::string name = "my doc.tar.gz";
    const std::vector<Row> rows = {
        {"conv %1 %2", {"conv", in, out}},
        {"conv \"%1\" %T", {"conv", in, out}},
        {"conv -o=%s %N %x", {"conv", "-o=" + in, name, ".gz"}},
        {"conv 100%% %q %", {"conv", "100%", "q", "%"}},
        {"\"/opt/my conv\" --in=%1", {"/opt/my conv", "--in=" + in}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExpandConvertCommand(row.templ, in, out, name), row.args) << row.templ;
    // A name without an extension still leaves an empty argument in place, so the arguments after
    // it would not move up.
    EXPECT_EQ(ExpandConvertCommand("c %X", in, out, "noext"), (TStringList{"c", ""}));
    // A name that would read as an option starts with "./" when it starts an argument.
    EXPECT_EQ(ExpandConvertCommand("c %N --name=%N %1 %2", "-in", "-out", "-rf.txt"),
              (TStringList{"c", "./-rf.txt", "--name=-rf.txt", "./-in", "./-out"}));
}

class FreeFormConvertTest : public FreeFormLoadTest {
protected:
    void TearDown() override {
        // The timeout is a global in milliseconds, and one test lowers it to 200 and then 0. Ten
        // minutes is set again here so that later tests do not inherit those values.
        ConverterTimeout = 10 * 60 * 1000;
        FreeFormLoadTest::TearDown();
    }
    // Quoted so that a tool path containing blanks stays one argument when the template is split.
    std::string Tool() { return "\"" + ToolPath("textconv") + "\""; }
};

TEST_F(FreeFormConvertTest, ExternalConvertersRunWithHostileNamesAndNoShell) {
    const std::string hostile = "a b \"c\" $(touch pwned); 'x' `touch pwned2`.txt";
    TFreeForm1Rules rules;
    rules.Convert = cvExternal;
    rules.InCvtCmd = Tool() + " upper %1 %2";
    rules.OutCvtCmd = Tool() + " lower %S %T";
    File(hostile, "Hello\nWorld\n");
    rules.OpenForLoading(Entry(hostile), false);
    auto lines = ReadAll(rules);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text, "HELLO");
    EXPECT_EQ(lines[1].Text, "WORLD");

    Save(rules, hostile, {u"Saved", u"Text"}, leLF);
    // The lower-case text shows that the output converter ran, as the lines were handed over as
    // "Saved" and "Text".
    EXPECT_EQ(ReadFile(tmp / hostile), "saved\ntext\n");
    EXPECT_FALSE(std::filesystem::exists(tmp / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "pwned2"));

    // The converter sees exactly the arguments the template names.
    TFreeForm1Rules args;
    args.Convert = cvExternal;
    args.InCvtCmd = Tool() + " args %1 %2 %N %X";
    args.OpenForLoading(Entry(hostile), false);
    auto seen = ReadAll(args);
    // Four placeholders must give four arguments, however many blanks and quotes the file name
    // holds. The second, the output path, is left unchecked.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].Text, tmp / hostile);
    EXPECT_EQ(seen[2].Text, hostile);
    EXPECT_EQ(seen[3].Text, ".txt");
}

TEST_F(FreeFormConvertTest, AFailingOutputConverterLeavesTheFileAlone) {
    for (const char* mode : {"fail", "silent"}) {
        SCOPED_TRACE(mode);
        TFreeForm1Rules rules;
        rules.Convert = cvExternal;
        rules.InCvtCmd = Tool() + " upper %1 %2";
        rules.OutCvtCmd = Tool() + " " + mode + " %1 %2";
        File("doc.txt", "original\n");
        rules.OpenForLoading(Entry("doc.txt"), false);
        ReadAll(rules);
        auto stream = Entry("doc.txt")->OpenWrite();
        rules.BeginSave(*stream, "doc.txt");
        rules.WriteLine(u"changed", leLF);
        // The output converter's failure comes out here, when the text is complete, and not from
        // WriteLine.
        EXPECT_THROW(rules.EndSave(), EZVException);
        stream.reset(); // never committed
        EXPECT_EQ(ReadFile(tmp / "doc.txt"), "original\n");
    }
}

TEST_F(FreeFormConvertTest, AFailingInputConverterFailsTheLoad) {
    TFreeForm1Rules rules;
    rules.Convert = cvExternal;
    rules.InCvtCmd = Tool() + " fail %1 %2";
    File("doc.txt", "original\n");
    EXPECT_THROW(rules.OpenForLoading(Entry("doc.txt"), false), EZVException);
    // The flag is set before the exception leaves, so a caller that catches it can still tell why
    // the side did not load.
    EXPECT_EQ(rules.GetLoadFlags() & lfConversionFailed, lfConversionFailed);

    // Interactive: the message is shown and the side is empty, marked failed.
    SetMessageBoxPresenter(nullptr);
    rules.OpenForLoading(Entry("doc.txt"), true);
    EXPECT_TRUE(ReadAll(rules).empty());
    EXPECT_EQ(rules.GetLoadFlags() & lfConversionFailed, lfConversionFailed);

    rules.InCvtCmd = "/nonexistent/converter %1 %2";
    // A program that cannot be started is reported as a system error, unlike one that runs and
    // fails.
    EXPECT_THROW(rules.OpenForLoading(Entry("doc.txt"), false), EOSError);
}

TEST_F(FreeFormConvertTest, AConverterThatHangsIsEnded) {
    TFreeForm1Rules rules;
    rules.Convert = cvExternal;
    rules.InCvtCmd = Tool() + " sleep %1 %2";
    File("doc.txt", "x\n");
    ConverterTimeout = 200;
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(rules.OpenForLoading(Entry("doc.txt"), false), EZVException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Zero means no time limit, so in this second part just the cancel request can end the
    // converter.
    ConverterTimeout = 0;
    start = std::chrono::steady_clock::now();
    // OpenForLoading blocks until the converter is done, so the request has to come from another
    // thread. The 200 ms give the converter time to start.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        rules.CancelConversion = true;
    });
    try {
        rules.OpenForLoading(Entry("doc.txt"), false);
        ADD_FAILURE() << "not cancelled";
    } catch (const EZVException& e) {
        EXPECT_STREQ(e.what(), "The converter was cancelled");
    }
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(FreeFormConvertTest, BinaryFormFilesGoThroughTheirConverter) {
    TFreeForm1Rules rules;
    // Naming a converter program here sends the form through it instead of the built-in
    // conversion, which the next tests use by leaving the path unset.
    rules.DFMPath = ToolPath("textconv");
    File("form.dfm", "\xFF\x0Aobject Form1\nend\n");
    rules.OpenForLoading(Entry("form.dfm"), false);
    auto lines = ReadAll(rules);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text, "object Form1");
    EXPECT_TRUE(rules.BinaryFormFile);
    EXPECT_TRUE(rules.ExternalFormConversion);
    Save(rules, "form.dfm", {u"object Form2", u"end"}, leLF);
    EXPECT_EQ(ReadFile(tmp / "form.dfm"), "\xFF\x0Aobject Form2\nend\n");

}

// A binary form: object Form1: TForm1 with Caption 'Old', inside its resource header.
std::string BinaryForm() {
    const std::string stream = std::string("TPF0\x06TForm1\x05") + "Form1\x07" + "Caption\x06\x03Old" + '\0' + '\0';
    std::string header("\xFF\x0A\x00TFORM1\x00\x30\x10", 12);
    // The stream is 32 bytes long, so the 4-byte little-endian size is 20 00 00 00. Writing just
    // the low byte works while the stream stays below 256 bytes.
    header += static_cast<char>(stream.size());
    header += std::string(3, '\0');
    return header + stream;
}
const std::string kBinaryForm = BinaryForm();

TEST_F(FreeFormConvertTest, BinaryFormFilesAreComparedAsTextAndSavedBackBinary) {
    TFreeForm1Rules rules;
    rules.CodePage = 1252;
    File("form.dfm", kBinaryForm);
    rules.OpenForLoading(Entry("form.dfm"), false);
    auto lines = ReadAll(rules);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Text, "object Form1: TForm1");
    EXPECT_EQ(lines[1].Text, "  Caption = 'Old'");
    EXPECT_TRUE(rules.BinaryFormFile);
    EXPECT_FALSE(rules.ExternalFormConversion);

    Save(rules, "form.dfm", {u"object Form1: TForm1", u"  Caption = 'New'", u"end"}, leCRLF);
    std::string expected = kBinaryForm;
    // "New" is as long as "Old", so neither the string's length byte nor the size in the header
    // changes.
    expected.replace(expected.find("Old"), 3, "New");
    EXPECT_EQ(ReadFile(tmp / "form.dfm"), expected);
}

TEST_F(FreeFormConvertTest, AFormTextThatCannotBeBinaryIsSavedOnlyWhenTheUserSaysSo) {
    TFreeForm1Rules rules;
    rules.CodePage = 1252;
    File("form.dfm", kBinaryForm);
    rules.OpenForLoading(Entry("form.dfm"), false);
    ReadAll(rules);
    TTestBoxes boxes;
    TTestBoxesInstalled installed(boxes);
    // No has to come first: it must leave the binary file untouched, while Yes replaces it with
    // text. Both saves use the state of the single load above.
    for (int answer : {mrNo, mrYes}) {
        SCOPED_TRACE(answer);
        boxes.answers = {answer};
        auto stream = Entry("form.dfm")->OpenWrite();
        rules.BeginSave(*stream, "form.dfm");
        rules.WriteLine(u"object Form1: TForm1 = broken", leCRLF);
        if (answer == mrNo) {
            // Cleared first so that the check below shows that refusing set it, and cleared again
            // afterwards because it is global and would affect later work.
            OperationCancelled = false;
            EXPECT_THROW(rules.EndSave(), EZVException);
            EXPECT_TRUE(OperationCancelled);
            OperationCancelled = false;
            stream.reset();
            EXPECT_EQ(ReadFile(tmp / "form.dfm"), kBinaryForm);
        } else {
            rules.EndSave();
            CommitStream(*stream);
            stream.reset();
            EXPECT_EQ(ReadFile(tmp / "form.dfm"), "object Form1: TForm1 = broken\r\n");
        }
        EXPECT_EQ(boxes.LastText(), "Failure saving DFM in binary.  Save as text instead?");
    }
}

TEST_F(FreeFormConvertTest, ABrokenBinaryFormIsReadAsItIs) {
    TFreeForm1Rules rules;
    rules.CodePage = 1252;
    // 30 bytes are the 16 of the header and 14 of the stream, so the data breaks off inside the
    // name, after "Fo". The file is then read as plain content, and this does not count as a
    // failed conversion.
    rules.OpenForLoading(File("form.dfm", kBinaryForm.substr(0, 30)), false);
    EXPECT_FALSE(rules.BinaryFormFile);
    EXPECT_EQ(rules.GetLoadFlags() & lfConversionFailed, 0);
    rules.CloseLoading();
}

TEST_F(FreeFormConvertTest, RichTextIsComparedAsItsText) {
    TFreeForm1Rules rules;
    rules.Convert = cvStripRTF;
    // \par makes the line break, while the font table and the bold switches leave no text, so two
    // lines remain.
    rules.OpenForLoading(File("a.rtf", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\b Hello\\b0\\par World}"), false);
    auto lines = ReadAll(rules);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text, "Hello");
    EXPECT_EQ(lines[1].Text, "World");

    // Not rich text: read as it is.
    rules.OpenForLoading(File("b.rtf", "plain {\\b x}\n"), false);
    lines = ReadAll(rules);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Text, "plain {\\b x}");

    // A bad escape: the file is not convertible.
    EXPECT_THROW(rules.OpenForLoading(File("c.rtf", "{\\rtf1 \\'zz}"), false), EZVException);
    EXPECT_EQ(rules.GetLoadFlags() & lfConversionFailed, lfConversionFailed);

    // Interactive: the reason is shown and the side loads empty, marked failed.
    TTestBoxes boxes;
    TTestBoxesInstalled installed(boxes);
    rules.OpenForLoading(Entry("c.rtf"), true);
    EXPECT_TRUE(ReadAll(rules).empty());
    EXPECT_EQ(rules.GetLoadFlags() & lfConversionFailed, lfConversionFailed);
    // Asserted rather than expected, because the next line reads the first box and needs one to
    // exist.
    ASSERT_EQ(boxes.shows, 1);
    EXPECT_EQ(boxes.kinds[0], mtError);
    rules.CloseLoading();
}

} // namespace
