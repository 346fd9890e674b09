// Compare contents run headless on a loaded comparison of two real trees:
// which pairs the selection gives, the results per mode, counting and
// weights, the summary texts, a file that vanishes mid-run, and cancel.
#include "opCompare.h"
#include "op_fixture.h"
#include "sesScriptText.h"
#include "uiDblLB.h"
#include "zvLog.h"
#include "zvTestUnreadable.h"
#include "zvTestWatchdog.h"

#include <atomic>
#include <thread>

namespace {

using namespace optest;
using namespace std::chrono_literals;

// The sides of a row are numbers throughout these tests: 1 is left, 2 is right and 3 is both. The
// trees are built for each test, and the counts, byte totals and result orders expected below come
// straight from them, so a file added here changes those numbers.
class OpCompareTest : public TOpFixture {
protected:
    void BuildTrees() override {
        // One-sided rows to pick.
        WriteTextFile(left() / "lonly.txt", "same text");
        WriteTextFile(left() / "lonly2.txt", "other text");
        WriteTextFile(right() / "ronly.txt", "same text");
        WriteTextFile(right() / "ronly2.txt", "more text");
        WriteTextFile(left() / "lfolder" / "f.txt", "f");
        WriteTextFile(right() / "rfolder" / "f.txt", "f");
        // Pairs: equal, and equal in size with different bytes.
        WriteTextFile(left() / "same.txt", "abcdef");
        // Both pairs are six bytes on each side, so size cannot tell them apart. In diff.txt the
        // two sides agree up to the last byte, so a comparison has to read to the end to find the
        // difference.
        WriteTextFile(right() / "same.txt", "abcdef");
        WriteTextFile(left() / "diff.txt", "abcdef");
        WriteTextFile(right() / "diff.txt", "abcdeX");
        // A folder with pairs, a one-sided file and a subfolder.
        WriteTextFile(left() / "d" / "a.txt", "aaa");
        WriteTextFile(right() / "d" / "a.txt", "aaa");
        WriteTextFile(left() / "d" / "b.txt", "bbb");
        WriteTextFile(right() / "d" / "b.txt", "bXb");
        WriteTextFile(left() / "d" / "only.txt", "only");
        // With this file the left d holds four files in two folders, d itself and sub. The right
        // side has three, as it lacks only.txt.
        WriteTextFile(left() / "d" / "sub" / "c.txt", "ccc");
        WriteTextFile(right() / "d" / "sub" / "c.txt", "ccc");
    }

    void TearDown() override {
        // The presenter and the log mode are set through free functions, not on the session, so
        // they would outlast the test. A presenter also captures a local variable of its test by
        // reference and must not stay set once that test has ended.
        SetCompareResultsPresenter({});
        SetLogMode(lmOff);
        TOpFixture::TearDown();
    }

    TEntryCompare* PairAt(const std::string& path) { return session->DisplayList->GetNode(RowOf(path)); }

    // Replaces the selection instead of adding to it, so table cases do not build on each other.
    // Sides may be 3 for a row that has one side: the missing side stays null in the gathered
    // pair.
    void SelectRows(const std::vector<std::pair<std::string, int32_t>>& rows) {
        session->DisplayList->ClearSelection();
        for (const auto& [path, sides] : rows)
            session->DisplayList->SetRowSides(RowOf(path), sides);
    }

    // "left-name|right-name|action" per item ("-" for a missing side).
    static std::vector<std::string> PairsOf(TOpList& op) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < op.ItemCount(); ++i) {
            TOpItem* item = op.GetItem(i);
            std::string s;
            for (int32_t side = 1; side <= 2; ++side) {
                TEntry* e = item->Pair->GetEntry(side);
                s += (e ? e->Name : std::string("-")) + "|";
            }
            // Action tells the two ways of gathering apart: 1 is a pair put together from two
            // rows, 0 is a row taken as it stands. Two picked files give "lonly.txt|ronly.txt|1",
            // while a lone row gives "lonly.txt|-|0".
            out.push_back(s + std::to_string(item->Action));
        }
        return out;
    }

    static std::vector<std::string> ResultLines(TOpCompare& op) {
        std::vector<std::string> out;
        // The lines keep the order in which the operation lists its pairs, so comparing them with
        // an expected vector checks the order as well as the results.
        for (const auto& line : op.ComparedPairs())
            out.push_back(line.Path + ": " + TOpCompare::ResultText(line.Result));
        return out;
    }

    // Leaves at most one of the three content criteria on. A value that matches none of them, such
    // as -1, switches all three off. The setting belongs to the session, so it stays for later
    // operations of the same test.
    void SetContentCriterion(int32_t which) {
        TCompareCriteria* criteria = session->CompareCriteria.get();
        for (int32_t c : {int32_t{ccCRC}, int32_t{ccBinary}, int32_t{ccRulesBased}})
            criteria->SetCriterion(c, c == which);
    }
};

TEST_F(OpCompareTest, SelectionGivesOnePickedPairOrRowByRowItems) {
    struct TCase {
        const char* what;
        std::vector<std::pair<std::string, int32_t>> rows;
        std::vector<std::string> items;
    };
    const std::vector<TCase> cases = {
        {"left-only file and right-only file",
         {{"lonly.txt", 3}, {"ronly.txt", 3}},
         {"lonly.txt|ronly.txt|1"}},
        {"two left files: the first is the left side",
         {{"lonly.txt", 1}, {"lonly2.txt", 1}},
         {"lonly.txt|lonly2.txt|1"}},
        {"two right files: the first moves to the left",
         {{"ronly.txt", 2}, {"ronly2.txt", 2}},
         {"ronly.txt|ronly2.txt|1"}},
        {"two one-sided folders", {{"lfolder", 3}, {"rfolder", 3}}, {"lfolder|rfolder|1"}},
        {"folder against file: no item", {{"lfolder", 3}, {"ronly.txt", 3}}, {}},
        {"three one-sided rows, row by row",
         {{"lonly.txt", 3}, {"lonly2.txt", 3}, {"ronly.txt", 3}},
         {"lonly.txt|-|0", "lonly2.txt|-|0", "-|ronly.txt|0"}},
        {"a row with both sides, row by row",
         {{"lonly.txt", 3}, {"same.txt", 3}},
         {"lonly.txt|-|0", "same.txt|same.txt|0"}},
        {"one one-sided row alone", {{"lonly.txt", 3}}, {"lonly.txt|-|0"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        SelectRows(c.rows);
        TOpCompare op(session, cmBinary);
        // Prepare gathers the items without comparing anything, so these cases check the choice of
        // pairs alone.
        op.Prepare();
        EXPECT_EQ(PairsOf(op), c.items);
        EXPECT_EQ(op.PickedLeft, nullptr); // only while Gather runs
    }
}

// While a plug-in script text is set, one-sided files are not paired up:
// every selected row is an item of its own.
TEST_F(OpCompareTest, ScriptTextGathersRowByRow) {
    SelectRows({{"lonly.txt", 3}, {"ronly.txt", 3}});
    PublishPluginScriptText("plug-in script");
    {
        TOpCompare op(session, cmBinary);
        op.Prepare();
        EXPECT_EQ(PairsOf(op), (std::vector<std::string>{"lonly.txt|-|0", "-|ronly.txt|0"}));
    }
    // The selection is not touched between the two operations, so the script text alone makes the
    // difference: two items while it is set, one picked pair once it is cleared.
    ClearPluginScriptText();
    TOpCompare op(session, cmBinary);
    op.Prepare();
    EXPECT_EQ(PairsOf(op), (std::vector<std::string>{"lonly.txt|ronly.txt|1"}));
}

TEST_F(OpCompareTest, PickedPairIsComparedAndFreedWithTheOperation) {
    SelectRows({{"lonly.txt", 3}, {"ronly.txt", 3}});
    // Taken before the run, to show afterwards that comparing two picked rows neither adds a row
    // nor joins the two into one.
    const int32_t rows = session->DisplayList->Count();
    {
        TOpCompare op(session, cmBinary);
        op.RunAndWait();
        ASSERT_EQ(op.ItemCount(), 1);
        TOpItem* item = op.GetItem(0);
        EXPECT_FALSE(item->HeldPair);
        // The pair was made for this operation from two separate rows, so it has no parent in the
        // tree. Its result has to be read from the item, as no row carries it.
        EXPECT_EQ(item->Pair->Parent, nullptr);
        EXPECT_EQ(item->Pair->Content.load(), crSame);
        EXPECT_EQ(item->Status, isDone);
        EXPECT_EQ(op.PairCount, 1);
        EXPECT_EQ(op.FileCount, 1);
        std::string summary;
        op.GetSummaryText(summary);
        EXPECT_EQ(summary, "Binary Comparison of <" + (left() / "lonly.txt").string() + "> to <" +
                               (right() / "ronly.txt").string() + ">");
    }
    // The tree never saw the pair.
    WaitIdle();
    EXPECT_EQ(session->DisplayList->Count(), rows);
    // The row of the left file still has no right side: the entry was lent to the picked pair, and
    // the row's own pair was not filled in.
    EXPECT_EQ(PairAt("lonly.txt")->GetEntry(2), nullptr);

    // Created for two entries directly: the same pair, different bytes.
    TEntry* l = PairAt("lonly2.txt")->GetEntry(1);
    TEntry* r = PairAt("ronly.txt")->GetEntry(2);
    auto op = TOpCompare::CreateForEntries(session, l, r);
    EXPECT_EQ(op->Mode, cmByCriteria);
    EXPECT_EQ(op->DialogClass, "TOpCompareDlg");
    // The mode starts as by-criteria, which depends on the session's criteria. Setting it before
    // the run makes the result independent of them.
    op->Mode = cmCRC;
    op->RunAndWait();
    ASSERT_EQ(op->ItemCount(), 1);
    EXPECT_EQ(op->GetItem(0)->Action, 1);
    EXPECT_EQ(op->GetItem(0)->Pair->Content.load(), crDifferent);
    // A folder against a file still gives an operation, but one without items, just as the same
    // selection does through Gather.
    EXPECT_FALSE(TOpCompare::CreateForEntries(session, PairAt("lfolder")->GetEntry(1), r)->ItemCount());
}

// The scan counts a pair's sides on its own thread while the main thread
// may put new entries in (a folder read again): each side it counts stays
// alive until counted, though the pair's reference, the only other one, is
// dropped meanwhile.
TEST_F(OpCompareTest, ScanCountsSidesReplacedMeanwhile) {
    // The loop below has no limit of its own: it goes on until the scanner has seen 2000 changes,
    // so a scan that hangs would keep the test running forever.
    Watchdog dog(60s);
    TEntry* l = PairAt("same.txt")->GetEntry(1);
    TEntry* r = PairAt("same.txt")->GetEntry(2);
    auto op = TOpCompare::CreateForEntries(session, l, r);
    ASSERT_EQ(op->ItemCount(), 1);
    TEntryCompare* pair = op->GetItem(0)->Pair;
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread scanner([&] {
        int64_t last = -1;
        while (!stop) {
            op->Scan();
            // This counts changes of the total, not scans. Starting from -1 makes the first total
            // count as a change. Sizes replaced between two scans are missed, so the main thread
            // may create many more than 2000 entries before the loop ends.
            if (const int64_t bytes = op->GetItem(0)->Counts[0].Bytes; bytes != last) {
                last = bytes;
                ++seen;
            }
        }
    });
    // Until the scan has counted many different sides: each is freed by the
    // next one's arrival.
    for (int64_t size = 1; seen < 2000; ++size) {
        auto* fresh = new TLocalDiskContainer(left().string(), ekRoot, nullptr);
        fresh->Size = size;
        // The test keeps no reference of its own to the new entry, so the pair's reference is what
        // holds it until the next round. Giving each entry a larger size than the last lets the
        // scanner recognise a new side by its byte count.
        pair->SetEntry(1, fresh);
    }
    stop = true;
    // The thread uses the operation and the local counters by reference, so it has to end before
    // any of them goes away, and before the last scan below runs on this thread.
    scanner.join();
    pair->SetEntry(1, l);
    op->Scan();
    // Six is the length of "abcdef". It also shows that each scan starts its totals from zero, as
    // thousands of scans with other sizes came before this one.
    EXPECT_EQ(op->LeftByteCount, 6);
}

TEST_F(OpCompareTest, ModesGiveTheContentResults) {
    struct TCase {
        TContentCompareMode mode;
        TContentResult same, diff;
    };
    for (const TCase& c : {TCase{cmCRC, crSame, crDifferent}, TCase{cmBinary, crSame, crDifferent}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        SelectRows({{"diff.txt", 3}, {"same.txt", 3}});
        TOpCompare op(session, c.mode);
        op.RunAndWait();
        ASSERT_EQ(op.ItemCount(), 2);
        EXPECT_EQ(PairAt("same.txt")->Content.load(), c.same);
        EXPECT_EQ(PairAt("diff.txt")->Content.load(), c.diff);
        EXPECT_EQ(ResultLines(op), (std::vector<std::string>{"diff.txt: Different", "same.txt: Same"}));
        EXPECT_EQ(op.GetItem(0)->Status, isDone);
        EXPECT_EQ(op.GetItem(1)->Status, isDone);
        EXPECT_EQ(op.PairIndex, 2);
        // The weight is not the byte count: each of these six-byte pairs weighs 16384, so two give
        // 32768.
        EXPECT_EQ(op.TotalWeight.load(), 2 * 16384);
        EXPECT_FALSE(op.HadErrors.load());
        WaitIdle();
    }
}

TEST_F(OpCompareTest, FolderItemCountsWeighsAndComparesThePairsBelow) {
    SelectRows({{"d", 3}});
    TOpCompare op(session, cmBinary);
    op.RunAndWait();
    ASSERT_EQ(op.ItemCount(), 1);
    // One-sided files count as files, not as pairs, and are not compared.
    EXPECT_EQ(op.FileCount, 4);
    // The pairs are a.txt, b.txt and sub/c.txt. The fourth file is only.txt, which adds its 4
    // bytes to the left total of 13 but nothing to the weight, which stays at three times 16384.
    EXPECT_EQ(op.PairCount, 3);
    EXPECT_EQ(op.FolderCount, 2);
    EXPECT_EQ(op.LeftFileCount, 4);
    EXPECT_EQ(op.RightFileCount, 3);
    EXPECT_EQ(op.LeftFolderCount, 2);
    EXPECT_EQ(op.LeftByteCount, 3 + 3 + 4 + 3);
    EXPECT_EQ(op.TotalWeight.load(), 3 * 16384);
    EXPECT_EQ(op.GetItem(0)->Status, isDone);
    // The walk goes into the subfolder before it takes the files beside it, so c.txt comes ahead
    // of a.txt.
    EXPECT_EQ(ResultLines(op),
              (std::vector<std::string>{"d/sub/c.txt: Same", "d/a.txt: Same", "d/b.txt: Different"}));
    EXPECT_EQ(PairAt("d/only.txt")->Content.load(), crUnknown);
    std::string summary;
    op.GetSummaryText(summary);
    EXPECT_EQ(summary, "Binary Comparison of 4 Files");
}

TEST_F(OpCompareTest, SummaryTexts) {
    struct TCase {
        const char* what;
        TContentCompareMode mode;
        int32_t criterion; // content criterion of the session, -1 none
        std::vector<std::pair<std::string, int32_t>> rows;
        std::string text; // <L> and <R> stand for the full paths of same.txt
    };
    const std::vector<TCase> cases = {
        {"CRC, one file", cmCRC, -1, {{"same.txt", 3}}, "CRC Comparison of <L> to <R>"},
        {"binary, one file", cmBinary, -1, {{"same.txt", 3}}, "Binary Comparison of <L> to <R>"},
        {"rules, one file", cmRulesBased, -1, {{"same.txt", 3}}, "Rules-Based Comparison of <L> to <R>"},
        {"binary, two files",
         cmBinary,
         -1,
         {{"same.txt", 3}, {"diff.txt", 3}},
         "Binary Comparison of 2 Files"},
        {"CRC, a folder", cmCRC, -1, {{"d", 3}}, "CRC Comparison of 4 Files"},
        {"by criteria, CRC criterion",
         cmByCriteria,
         ccCRC,
         {{"same.txt", 3}},
         "CRC Comparison of <L> to <R>"},
        {"by criteria, binary criterion", cmByCriteria, ccBinary, {{"d", 3}}, "Binary Comparison of 4 Files"},
        {"by criteria, no content criterion", cmByCriteria, -1, {{"same.txt", 3}}, ""},
        {"nothing selected", cmBinary, -1, {}, ""},
    };
    const std::string l = (left() / "same.txt").string(), r = (right() / "same.txt").string();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetContentCriterion(c.criterion);
        SelectRows(c.rows);
        TOpCompare op(session, c.mode);
        // No pair is compared here. Prepare already counts what the summary needs, and the 4 files
        // given for d include the one-sided only.txt.
        op.Prepare();
        // The text starts as "unset" so that an expected empty summary proves the call cleared the
        // string instead of leaving it alone.
        std::string expected = c.text, text = "unset";
        // Replaces just the letter between the brackets, one character after the match, so "<L>"
        // becomes the full path still inside "<" and ">".
        if (auto p = expected.find("<L>"); p != std::string::npos) expected.replace(p + 1, 1, l);
        if (auto p = expected.find("<R>"); p != std::string::npos) expected.replace(p + 1, 1, r);
        op.GetSummaryText(text);
        EXPECT_EQ(text, expected);
    }
    SetContentCriterion(-1);
}

TEST_F(OpCompareTest, ResultsGoToThePresenterOrTheLog) {
    SetLogMode(lmNormal);
    std::vector<std::string> logged;
    session->SetOnLog([&](TCurrentSession*, const std::string& text, uint8_t) { logged.push_back(text); });
    SelectRows({{"d", 3}});
    TOpCompare op(session, cmBinary);
    op.RunAndWait();
    WaitIdle();
    // The run may log lines of its own. Dropping them leaves what ShowCompareResults writes.
    logged.clear();

    TOpCompare* presented = nullptr;
    SetCompareResultsPresenter([&](TOpCompare* o) { presented = o; });
    ShowCompareResults(&op);
    EXPECT_EQ(presented, &op);
    // With a presenter set the results go there instead of to the log, not to both.
    EXPECT_TRUE(logged.empty());

    SetCompareResultsPresenter({});
    ShowCompareResults(&op);
    // The log puts the result before the path, then the summary, then the tally. The summary says
    // 4 files and the tally 3 pairs because only.txt is counted but has nothing to be compared
    // with.
    EXPECT_EQ(logged, (std::vector<std::string>{"Same: d/sub/c.txt", "Same: d/a.txt", "Different: d/b.txt",
                                                "Binary Comparison of 4 Files",
                                                "3 pairs compared: 2 same, 0 similar, 1 different, 0 unknown"}));
    // The handler captures the local vector by reference while the session belongs to the fixture,
    // so it is removed before the vector goes out of scope.
    session->SetOnLog({});
}

TEST_F(OpCompareTest, AFileVanishingMidRunIsAProblemAndTheWalkGoesOn) {
    // The tree still shows both sides; the right file is gone from the disk.
    fs::remove(right() / "d" / "b.txt");
    SelectRows({{"d", 3}, {"same.txt", 3}});
    TOpCompare op(session, cmBinary);
    op.RunAndWait();
    ASSERT_EQ(op.ItemCount(), 2);
    EXPECT_TRUE(op.HadErrors.load());
    ASSERT_EQ(op.GetProblems().size(), 1u);
    EXPECT_NE(op.GetProblems()[0].find("b.txt"), std::string::npos) << op.GetProblems()[0];
    // The folder item still ends done; the pairs after it and the next item are compared.
    EXPECT_EQ(op.GetItem(0)->Status, isDone);
    EXPECT_EQ(op.GetItem(1)->Status, isDone);
    // The pair that failed keeps its place in the list with an unknown result, so the list still
    // accounts for every pair that was tried.
    EXPECT_EQ(ResultLines(op), (std::vector<std::string>{"d/sub/c.txt: Same", "d/a.txt: Same",
                                                         "d/b.txt: Unknown", "same.txt: Same"}));
    EXPECT_EQ(PairAt("d/b.txt")->Content.load(), crUnknown);
}

// Cancels while its first item is performed, and remembers what the
// stream-comparison cancel held at that moment.
class TCancellingCompare : public TOpCompare {
public:
    using TOpCompare::TOpCompare;
    // Waits here and not just in a base destructor: once this part of the object is destroyed, a
    // run still going would no longer reach this Perform and its counters would be gone.
    ~TCancellingCompare() override { WaitFor(); }
    void Perform(TOpItem* item) override {
        TOpCompare::Perform(item);
        // The first item has been compared in full when the cancel comes, so the test looks at
        // what happens to the items behind it. The stream cancel is read at once because the end
        // of the run sets it back to 0.
        if (performed++ == 0) {
            Cancel();
            cancelSeen = ContentCompareCancel.load();
        }
    }
    int32_t performed = 0;
    int32_t cancelSeen = 0;
};

TEST_F(OpCompareTest, CancelEndsTheRunAndStopsTheStreamComparison) {
    // Folders come first: the folder item is the one in progress.
    SelectRows({{"diff.txt", 3}, {"same.txt", 3}, {"d", 3}});
    {
        TCancellingCompare op(session, cmBinary);
        op.RunAndWait();
        EXPECT_EQ(op.performed, 1);
        EXPECT_EQ(op.cancelSeen, -1);
        // The folder item ends as cancelled although its comparison had returned, and the two
        // files keep status 0 because they were not started.
        EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"d:3:4", "diff.txt:3:0", "same.txt:3:0"}));
        EXPECT_TRUE(op.Cancelled.load());
        // Cleared for the background comparison and the next operation.
        EXPECT_EQ(ContentCompareCancel.load(), 0);
        EXPECT_FALSE(OperationCancelled.load());
    }
}

class OpCompareLargeTest : public OpCompareTest {
protected:
    void BuildTrees() override {
        // 32 MiB on each side, with equal bytes, so a binary comparison finds no early difference
        // to stop at and the cancel has time to arrive. The base trees are not built, so big.bin
        // is the one file here.
        const std::string big(32 << 20, 'z');
        WriteTextFile(left() / "big.bin", big);
        WriteTextFile(right() / "big.bin", big);
    }
};

TEST_F(OpCompareLargeTest, CancelStopsAComparisonInProgress) {
    for (TContentCompareMode mode : {cmBinary, cmCRC}) {
        SCOPED_TRACE(mode == cmCRC ? "CRC" : "binary");
        SelectRows({{"big.bin", 3}});
        // Looked up before the run starts, so the watcher thread needs just this pointer and does
        // not touch the display list.
        TEntryCompare* pair = PairAt("big.bin");
        TOpCompare op(session, mode);
        std::atomic<bool> stop{false};
        std::thread watcher([&] {
            // Busy is set once the comparison's own cancel was reset for the run.
            while (!stop && !pair->Busy.load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            op.Cancel();
        });
        op.RunAndWait();
        // Releases the watcher if it missed the time the pair was busy; it then cancels an
        // operation that has ended, and the checks below fail instead of the test hanging. The
        // join comes before op is destroyed, as the watcher calls into it.
        stop = true;
        watcher.join();
        ASSERT_EQ(op.ItemCount(), 1);
        EXPECT_EQ(op.GetItem(0)->Status, isCanceled);
        EXPECT_EQ(pair->Content.load(), crUnknown);
        EXPECT_FALSE(pair->GetEntry(1)->HasCache(cfCRC)) << "a cancelled CRC is not kept";
        EXPECT_TRUE(op.Cancelled.load());
        // A cancel left standing would also stop the comparison of the next mode in this loop.
        EXPECT_EQ(ContentCompareCancel.load(), 0);
        WaitIdle();
    }
}

// A folder that cannot be read fails the item it lies in, and every pair
// after it is still compared.
class OpCompareUnreadableTest : public OpCompareTest {
protected:
    // The folders stay unread after loading, so the operation itself has to read d/sub during its
    // walk and meets the failure there. Expanded beforehand, its contents would already be known.
    bool ExpandOnSetUp() const override { return false; }
};

TEST_F(OpCompareUnreadableTest, AFolderThatCannotBeReadIsAProblemAndTheWalkGoesOn) {
    ReloadUnopened();
    SelectRows({{"d", 3}, {"same.txt", 3}});
    TOpCompare op(session, cmBinary);
    {
        // The folder has to stay unreadable for the whole run, so both the run and the wait for
        // idle lie inside this scope.
        TUnreadableFolder sub(dir_, right() / "d" / "sub");
        op.RunAndWait();
        WaitIdle();
    }
    ASSERT_EQ(op.GetProblems().size(), 1u);
    EXPECT_EQ(op.GetProblems()[0].rfind("Unable to read " + (right() / "d" / "sub").string() + ": ", 0), 0u)
        << op.GetProblems()[0];
    // c.txt is missing from the list altogether, unlike a file that vanished, which is listed as
    // unknown: the folder was not read, so there was no pair below it to list.
    EXPECT_EQ(ResultLines(op),
              (std::vector<std::string>{"d/a.txt: Same", "d/b.txt: Different", "same.txt: Same"}));
}

} // namespace
