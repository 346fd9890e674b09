#include "test_freeform_load_support.h"

#include "textLines.h"
#include "textLinesLite.h"
#include "zvTestWatchdog.h"
#include "zvTestNames.h"

#include <chrono>

using namespace loadtest;

namespace {

std::string NumberedLines(int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
    return text;
}

TLineEndKind EndOf(int32_t i) {
    return i % 3 == 0 ? leCRLF : leLF;
}

// Fails the next line read after a number of lines.
class TFailingRules : public TFreeForm1Rules {
public:
    bool ProcessLine(TLineRecord*& record, int32_t& maxWidth, bool newRecord, int32_t& hash,
                     int16_t& weight) override {
        if (left-- == 0) throw EZVException("read failure");
        return TFreeForm1Rules::ProcessLine(record, maxWidth, newRecord, hash, weight);
    }
    int32_t left = 0;
};

class LineListTest : public LocalFilesTest {
protected:
    void SetUp() override {
        LocalFilesTest::SetUp();
        MaxFileChunks = DefaultMaxFileChunks;
    }
    void TearDown() override {
        list.Clear();
        MaxFileChunks = DefaultMaxFileChunks;
        LocalFilesTest::TearDown();
    }
    void Open(const std::string& content) {
        list.Clear();
        rules.OpenForLoading(File("side.txt", content), false);
        list.SetRules(&rules);
    }
    void ExpectLine(int32_t i) {
        ASSERT_TRUE(list.HasLine(i)) << i;
        const TLineRecord* record = list.GetLine(i);
        ASSERT_NE(record, nullptr) << i;
        EXPECT_EQ(TextOf(record), "line " + std::to_string(i));
        EXPECT_EQ(record->LineEnd, EndOf(i)) << i;
        EXPECT_EQ(record->LineNumber, i + 1);
    }

    Watchdog watchdog{std::chrono::seconds(60)};
    TFreeForm1Rules rules;
    TFullLineList list;
};

TEST_F(LineListTest, FullListsReadInBlocks) {
    struct Row {
        int32_t lines;
        int32_t maxChunks;
    };
    for (const Row& row : {Row{0, 256}, Row{1, 256}, Row{128, 256}, Row{300, 256}, Row{300, 1}, Row{700, 0},
                           Row{700, -3}, Row{129, 2},
                           // Past the limit blocks are read ahead of the reader.
                           Row{3000, 9}, Row{3000, 40}}) {
        SCOPED_TRACE("lines " + std::to_string(row.lines) + " chunks " + std::to_string(row.maxChunks));
        MaxFileChunks = row.maxChunks;
        Open(NumberedLines(row.lines));
        for (int32_t i = 0; i < row.lines; ++i)
            ExpectLine(i);
        EXPECT_FALSE(list.HasLine(row.lines));
        EXPECT_TRUE(list.IsDone());
        EXPECT_EQ(list.GetCount(), row.lines);
        EXPECT_FALSE(list.LoadMore());
        // The summaries stay for every line, dropped or not.
        for (int32_t i = 0; i < row.lines; ++i) {
            const TLineSummary* s = list.GetSummary(i);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->Weight, 20);
            EXPECT_GT(s->ImportantLength, 0u);
        }
        // Backwards, through dropped blocks.
        for (int32_t i = row.lines - 1; i >= 0; i -= 37)
            ExpectLine(i);
        EXPECT_FALSE(list.IsStale());
        EXPECT_TRUE(list.CanReadAllLines());
    }
}

TEST_F(LineListTest, DroppedBlocksAreReadAgainWithTheirState) {
    MaxFileChunks = 1;
    rules.LeadingWhitespace = true;
    auto comment = std::make_unique<TDelimiterClassification>();
    comment->Importance = imUnimportant;
    comment->StartText = u"/*";
    comment->StopText = u"*/";
    comment->MultiLine = true;
    rules.Classifications.push_back(std::move(comment));
    std::string text;
    for (int32_t i = 0; i < 300; ++i)
        text += i == 126 ? "/* open\n" : i == 130 ? "close */ x\n" : Numbered("y", i) + "\n";
    Open(text);
    ASSERT_TRUE(list.HasLine(299));
    const TLineRecord* first = list.GetLine(129);
    ASSERT_NE(first, nullptr);
    const std::string important(first->Important(), first->Important() + first->ImportantLength);
    EXPECT_EQ(important, "");
    ASSERT_TRUE(list.HasLine(200));
    ASSERT_NE(list.GetLine(200), nullptr);
    const TLineRecord* again = list.GetLine(130);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::u16string(again->Important(), again->ImportantLength), u" x");
    EXPECT_FALSE(list.IsStale());
}

// A search passes over a block by the characters its lines hold, also those
// the rules call unimportant; they stay known when the block's records are
// dropped, and are no longer given once the file changed on disk.
TEST_F(LineListTest, BlocksKeepTheCharactersOfTheirLinesWhenDropped) {
    MaxFileChunks = 1;
    auto comment = std::make_unique<TDelimiterClassification>();
    comment->Importance = imUnimportant;
    comment->StartText = u"/*";
    comment->StopText = u"*/";
    rules.Classifications.push_back(std::move(comment));
    std::string text;
    for (int32_t i = 0; i < 300; ++i)
        text += Numbered("line", i) + (i == 200 ? " /* zq */\n" : "\n");
    Open(text);
    ASSERT_FALSE(list.HasLine(300));
    ASSERT_NE(list.GetLine(0), nullptr); // the later blocks are dropped
    const struct {
        int32_t index, first, count;
        bool z;
    } cases[] = {{0, 0, 128, false}, {255, 128, 128, true}, {256, 256, 44, false}, {299, 256, 44, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        TBlockUnits units;
        ASSERT_TRUE(list.GetBlockUnits(c.index, units));
        EXPECT_EQ(units.First, c.first);
        EXPECT_EQ(units.Count, c.count);
        EXPECT_EQ(units.Units.Has(u'z'), c.z);
        EXPECT_TRUE(units.Units.Has(u'l'));
    }
    TBlockUnits units;
    EXPECT_FALSE(list.GetBlockUnits(300, units));
    EXPECT_EQ(units.Count, 0);
    // Read again and dropped again: the block still knows its characters.
    ASSERT_NE(list.GetLine(200), nullptr);
    ASSERT_NE(list.GetLine(0), nullptr);
    ASSERT_TRUE(list.GetBlockUnits(200, units));
    EXPECT_TRUE(units.Units.Has(u'z'));
    EXPECT_FALSE(list.IsStale());
    ASSERT_NE(list.GetLine(299), nullptr);
    {
        std::ofstream out(tmp / "side.txt", std::ios::binary | std::ios::in | std::ios::out);
        out << "zone";
    }
    list.GetLine(0);
    ASSERT_TRUE(list.IsStale());
    EXPECT_FALSE(list.GetBlockUnits(0, units));
}

TEST_F(LineListTest, AFileChangedBetweenReadsMarksTheSideStale) {
    MaxFileChunks = 1;
    Open(NumberedLines(300));
    ASSERT_FALSE(list.HasLine(300)); // read to the end: the loader is idle
    ASSERT_NE(list.GetLine(299), nullptr);
    // Rewritten in place: the open input sees the new bytes.
    {
        std::ofstream out(tmp / "side.txt", std::ios::binary | std::ios::in | std::ios::out);
        out << "lone";
    }
    list.GetLine(0);
    EXPECT_TRUE(list.IsStale());
}

TEST_F(LineListTest, ClosedInputGivesNoDroppedLines) {
    MaxFileChunks = 1;
    Open(NumberedLines(300));
    ASSERT_FALSE(list.HasLine(300)); // read to the end: the loader is idle
    EXPECT_TRUE(list.CanReadAllLines());
    rules.CloseLoading();
    EXPECT_FALSE(list.CanReadAllLines());
    EXPECT_EQ(list.GetLine(0), nullptr);

    // With every block in memory, the list closes the input itself and keeps every line.
    MaxFileChunks = 0;
    Open(NumberedLines(300));
    ASSERT_FALSE(list.HasLine(300));
    EXPECT_TRUE(rules.IsClosed());
    EXPECT_TRUE(list.CanReadAllLines());
    ExpectLine(0);
}

TEST_F(LineListTest, AFailingLoaderEndsTheListInsteadOfHanging) {
    TFailingRules failing;
    failing.left = 200;
    list.Clear();
    failing.OpenForLoading(File("side.txt", NumberedLines(400)), false);
    list.SetRules(&failing);
    EXPECT_FALSE(list.HasLine(399));
    EXPECT_TRUE(list.Failed());
    EXPECT_TRUE(list.IsDone());
    EXPECT_FALSE(list.LoadMore());
    list.Clear();
}

// A list cut short by the program closing holds part of the file: saving
// it would truncate the file, so it must not pass as read in full.
TEST_F(LineListTest, ALoaderStoppedByClosingEndsTheListAsFailed) {
    struct TClosing {
        TClosing() { ProgramClosing = true; }
        ~TClosing() { ProgramClosing = false; }
    } closing;
    Open(NumberedLines(400));
    EXPECT_FALSE(list.HasLine(399));
    EXPECT_TRUE(list.IsDone());
    EXPECT_TRUE(list.Failed());
    list.Clear();
}

TEST_F(LineListTest, ClearStopsALoaderReadingAhead) {
    Open(NumberedLines(5000));
    ASSERT_TRUE(list.HasLine(0));
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(rules.IsClosed());
}

TEST_F(LineListTest, LiteListsWalkForwardOnce) {
    for (int32_t lines : {0, 1, 2, 300}) {
        SCOPED_TRACE(lines);
        TLiteLineList lite;
        rules.OpenForLoading(File("side.txt", NumberedLines(lines)), false);
        lite.SetRules(&rules);
        for (int32_t i = 0; i < lines; ++i) {
            ASSERT_TRUE(lite.HasLine(i));
            const TLineRecord* record = lite.GetLine(i);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(TextOf(record), "line " + std::to_string(i));
            EXPECT_EQ(record->LineEnd, EndOf(i));
            if (i > 0) {
                EXPECT_EQ(lite.GetLine(i - 1), nullptr);
            }
            EXPECT_EQ(lite.GetSummary(i), nullptr);
        }
        EXPECT_FALSE(lite.HasLine(lines));
        EXPECT_TRUE(lite.IsDone());
        EXPECT_EQ(lite.GetCount(), lines);
        lite.Clear();
        EXPECT_TRUE(rules.IsClosed());
    }
}

} // namespace

namespace {

// What a lite list hands out from start to end: text and line end per line.
std::vector<std::pair<std::string, uint8_t>> WalkLite(TTextRules& rules, TEntry* file, bool readAhead) {
    TLiteLineList lite(readAhead);
    rules.OpenForLoading(file, false);
    lite.SetRules(&rules);
    std::vector<std::pair<std::string, uint8_t>> lines;
    for (int32_t i = 0; lite.HasLine(i); ++i) {
        const TLineRecord* record = lite.GetLine(i);
        lines.emplace_back(TextOf(record), record->LineEnd);
        if (i > 0) {
            EXPECT_EQ(lite.GetLine(i - 1), nullptr);
        }
    }
    EXPECT_TRUE(lite.IsDone());
    EXPECT_EQ(lite.GetCount(), static_cast<int32_t>(lines.size()));
    lite.Clear();
    EXPECT_TRUE(rules.IsClosed());
    return lines;
}

} // namespace

// A list read ahead on its own thread hands out the same lines as one read
// on the caller's thread: across batch ends, past the whole ring, and with
// records too large for a batch.
TEST_F(LineListTest, LiteListsReadAheadGiveTheSameLines) {
    const int32_t ring = TLiteLineList::BatchLines * TLiteLineList::BatchCount;
    // Lines as long as the rules allow: such a record outgrows a batch.
    rules.MaxLen = TextMaxLineLength;
    const std::string huge(static_cast<size_t>(TextMaxLineLength) + 10, 'h');
    ASSERT_GT(MaxLineRecordSize(static_cast<size_t>(TextMaxLineLength)), TLiteLineList::BatchBytes);
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"empty", ""},
        {"one line without end", "only"},
        {"one batch", NumberedLines(TLiteLineList::BatchLines)},
        {"one past a batch", NumberedLines(TLiteLineList::BatchLines + 1)},
        {"twice round the ring", NumberedLines(2 * ring + 7)},
        {"a huge line first", huge + "\nafter\n"},
        {"a huge line after others", NumberedLines(5) + huge + "\r\n" + NumberedLines(3)},
        {"huge lines in a row", huge + "\n" + huge + "\n" + huge},
        {"blank lines and ends", "\n\r\n\r\r\n\rtext\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TEntry* file = File("side.txt", row.text);
        const auto plain = WalkLite(rules, file, false);
        const auto ahead = WalkLite(rules, file, true);
        EXPECT_EQ(ahead, plain);
    }
}

// The reader thread stops with the list: early, in the middle and at the end.
TEST_F(LineListTest, ClearStopsTheLiteListReader) {
    Watchdog watchdog{std::chrono::seconds(60)};
    // Three times round the ring and then some.
    const int32_t total = TLiteLineList::BatchLines * TLiteLineList::BatchCount * 3 + 2000;
    const std::string text = NumberedLines(total);
    for (int32_t stopAt : {0, 1, TLiteLineList::BatchLines * TLiteLineList::BatchCount * 3, total}) {
        SCOPED_TRACE(stopAt);
        TLiteLineList lite(true);
        rules.OpenForLoading(File("side.txt", text), false);
        lite.SetRules(&rules);
        if (stopAt < total) {
            ASSERT_TRUE(lite.HasLine(stopAt));
            EXPECT_EQ(TextOf(lite.GetLine(stopAt)), "line " + std::to_string(stopAt));
        } else {
            EXPECT_FALSE(lite.HasLine(stopAt));
        }
        lite.Clear();
        EXPECT_TRUE(rules.IsClosed());
        EXPECT_EQ(lite.GetCount(), 0);
        // The list can be used again after Clear.
        rules.OpenForLoading(File("again.txt", "a\nb\n"), false);
        lite.SetRules(&rules);
        ASSERT_TRUE(lite.HasLine(1));
        EXPECT_EQ(TextOf(lite.GetLine(1)), "b");
        EXPECT_FALSE(lite.HasLine(2));
    }
}

// A read error on the reader thread reaches the caller at the line where it
// happened, after every line read before it.
TEST_F(LineListTest, ALiteListReaderErrorReachesTheCallerInTurn) {
    for (bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead);
        TFailingRules failing;
        failing.left = 5000;
        TLiteLineList lite(readAhead);
        failing.OpenForLoading(File("side.txt", NumberedLines(9000)), false);
        lite.SetRules(&failing);
        // The list holds the next line too: the failure shows on the step to the last good line.
        ASSERT_TRUE(lite.HasLine(4998));
        EXPECT_EQ(TextOf(lite.GetLine(4998)), "line 4998");
        EXPECT_THROW(lite.HasLine(4999), EZVException);
        lite.Clear();
        EXPECT_TRUE(failing.IsClosed());
    }
}
