// Entry pairs: the quick test against the criteria on real files, the
// content result's part in the state, versions, and the content comparison
// of two files (CRC, bytes, short reads, unreadable files, cancel).
#include "sesScriptText.h"
#include "test_pairs_fixture.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace pairtest;

namespace {

// With every criterion off, files that differ in time or size still come out csExact. A test that
// starts from here sees only the effect of the criteria it switches on itself.
void ClearCriteria(TCompareCriteria& c) {
    for (int32_t i = 0; i < CompareCriterionCount; ++i)
        c.SetCriterion(i, false);
    c.SetTolerance(0);
    c.UpdateNameFilters();
}

class PairTest : public PairTreeTest {
protected:
    void SetUp() override {
        PairTreeTest::SetUp();
        // Runs after the base SetUp so that whatever criteria that leaves behind are cleared too.
        // Tests set their own criteria after this.
        ClearCriteria(criteria);
    }
};

// ---- Quick test ---------------------------------------------------------------------------

TEST_F(PairTest, EachPairGetsTheStateItsCriteriaGive) {
    // Taken from the criteria, not written as a constant, so that the "dst shift" row moves the
    // left file by exactly the amount ccIgnoreDST has to forgive.
    const int64_t dst = criteria.DstBias();
    // The times are offsets in seconds from BaseTime, so only the difference between the sides
    // matters: leftTime 10 against rightTime 0 makes the left file newer.
    struct Row {
        const char* name;
        std::vector<int32_t> on;
        int32_t tolerance;
        std::string leftData;
        int64_t leftTime;
        std::string rightData;
        int64_t rightTime;
        TCompareState expected;
    };
    // Several rows sit on either side of a limit: with tolerance 2, a gap of 2 is exact and 3 is
    // newer; with the time zone ignored, 3600 is exact and 3601 is newer. "time before size"
    // differs in both, and the time decides. "binary needed" is 9 seconds newer yet pending,
    // because a content criterion holds back the verdict until the content is known.
    const std::vector<Row> rows = {
        {"same", {ccTimestamp, ccSizeAlone}, 0, "abc", 0, "abc", 0, csExact},
        {"newer", {ccTimestamp}, 0, "abc", 10, "abc", 0, csLeftNewer},
        {"older", {ccTimestamp}, 0, "abc", 0, "abc", 10, csLeftOlder},
        {"time ignored", {}, 0, "abc", 0, "abc", 10, csExact},
        {"within tolerance", {ccTimestamp}, 2, "abc", 2, "abc", 0, csExact},
        {"past tolerance", {ccTimestamp}, 2, "abc", 3, "abc", 0, csLeftNewer},
        {"time zone hour", {ccTimestamp, ccIgnoreTimezone}, 0, "abc", 3600, "abc", 0, csExact},
        {"time zone odd", {ccTimestamp, ccIgnoreTimezone}, 0, "abc", 3601, "abc", 0, csLeftNewer},
        {"dst shift", {ccTimestamp, ccIgnoreDST}, 0, "abc", dst, "abc", 0, csExact},
        {"dst off", {ccTimestamp}, 0, "abc", dst, "abc", 0, csLeftNewer},
        {"size differs", {ccSizeAlone}, 0, "abcd", 0, "abc", 0, csDifferent},
        {"size ignored", {}, 0, "abcd", 0, "abc", 0, csExact},
        {"time before size", {ccTimestamp, ccSizeAlone}, 0, "abcd", 0, "abc", 5, csLeftOlder},
        {"content needed", {ccCRC}, 0, "abc", 0, "abc", 0, csPending},
        {"binary needed", {ccBinary, ccTimestamp}, 0, "abc", 9, "abc", 0, csPending},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row keeps the file of the row before out of the tree. The check
        // for exactly one child and the use of GetChild(0) depend on it.
        TTempFolder dir{"zvpairs"};
        ClearCriteria(criteria);
        for (int32_t c : row.on)
            criteria.SetCriterion(c, true);
        criteria.SetTolerance(row.tolerance);
        WriteFile(dir.Path() / "L" / "f", row.leftData, BaseTime + row.leftTime);
        WriteFile(dir.Path() / "R" / "f", row.rightData, BaseTime + row.rightTime);
        TBaseFolderCompare root(&criteria);
        root.SetEntry(1, OpenBase(dir.Path() / "L"));
        root.SetEntry(2, OpenBase(dir.Path() / "R"));
        Build(&root, false);
        ASSERT_EQ(root.GetChildCount(), 1);
        EXPECT_EQ(root.GetChild(0)->State, row.expected);
        // CheckCounters answers with a text, and the empty text means it found nothing to report.
        EXPECT_EQ(CheckCounters(&root), "");
        // The children go while the root and its folder still exist. Both end with this pass of
        // the loop, the root before the folder.
        root.ClearChildren();
    }
}

TEST_F(PairTest, AttributesCountOnlyWhenCompared) {
    WriteFile(left() / "ro", "x");
    WriteFile(right() / "ro", "x");
    // Only the left file loses its write permission, so the two files differ in that attribute
    // while their content stays equal.
    fs::permissions(left() / "ro", fs::perms::owner_write, fs::perm_options::remove);
    TBaseFolderCompare* root = Compare();
    EXPECT_EQ(Find("ro")->State, csExact);
    // The same pair is judged twice: exact while ccReadonly is off, different once it is on and
    // the tree has been recompared. The files themselves do not change in between.
    criteria.SetCriterion(ccReadonly, true);
    root->RecompareAll();
    EXPECT_EQ(Find("ro")->State, csDifferent);
    EXPECT_EQ(root->GetStateCount(2), 1);
    EXPECT_EQ(CheckCounters(root), "");
}

TEST_F(PairTest, OneSidedAndSameEntryPairs) {
    WriteFile(left() / "only-left", "x");
    WriteFile(right() / "only-right", "x");
    TBaseFolderCompare* root = Compare();
    EXPECT_EQ(Find("only-left")->State, csLeftOnly);
    EXPECT_EQ(Find("only-right")->State, csRightOnly);
    // A folder's state is the union of its children's states. The values are bit flags, so one
    // folder can carry csLeftOnly and csRightOnly together.
    EXPECT_EQ(root->State, csLeftOnly | csRightOnly);

    TEntry* e = Find("only-left")->GetEntry(1);
    // This pair has no parent and is freed by the unique_ptr, while its entry is still in use by
    // the pair in the tree. With one entry on both sides, the quick test and the content
    // comparison must both find it equal.
    std::unique_ptr<TEntryCompare> self(TEntryCompare::Create(nullptr, e, e));
    self->Recompare();
    EXPECT_EQ(self->State, csExact);
    self->CompareContents(cmBinary);
    EXPECT_EQ(self->Content, crSame);
}

// Build and operation threads read a pair's entries while the main thread
// replaces them; what a reader took stays alive until it lets go, though the
// pair's own reference (the only other one) is dropped meanwhile.
TEST_F(PairTest, EntriesReadOnAnotherThreadOutliveTheirReplacement) {
    std::unique_ptr<TEntryCompare> pair(TEntryCompare::Create(nullptr, nullptr, nullptr));
    // Each call makes a new entry object for the same folder. The name therefore stays the same
    // across replacements, and a reader that sees another one has read something it should not
    // have.
    auto freshEntry = [&] { return new TLocalDiskContainer(left().string(), ekRoot, nullptr); };
    pair->SetEntry(1, freshEntry());
    // A copy of the text, so it can still be compared after the entry it came from has been
    // replaced.
    const std::string name = pair->GetEntry(1)->GetName();
    ASSERT_FALSE(name.empty());

    // One reader, held across the replacement by turns.
    {
        // Step 1 means the reader holds the old entry, step 2 that the pair has a new one. The
        // reader asks for the name only after step 2; if the replacement came before the hold, it
        // would simply hold the new entry and the test would prove nothing.
        std::atomic<int> step{0};
        std::string seen;
        std::thread reader([&] {
            const TEntryRef held = pair->HoldEntry(1);
            step = 1;
            while (step.load() != 2)
                std::this_thread::yield();
            seen = held->GetName();
        });
        while (step.load() != 1)
            std::this_thread::yield();
        pair->SetEntry(1, freshEntry());
        step = 2;
        // The join must come before the check: seen is a plain string written by the reader, and
        // only the end of that thread makes it ready to read here.
        reader.join();
        EXPECT_EQ(seen, name);
    }

    // Readers of the pair's paths running while every entry is replaced.
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop.load())
            if (const std::string path = pair->GetRelativePath(1); path != name) ++wrong;
    });
    // Unlike the block above, nothing is synchronised here: the replacements may fall anywhere
    // inside the reader's calls to GetRelativePath.
    for (int i = 0; i < 3000; ++i)
        pair->SetEntry(1, freshEntry());
    // The reader has to end before side 1 is emptied below, since it counts every path other than
    // the folder's name as wrong.
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    pair->SetEntry(1, nullptr);
    EXPECT_EQ(pair->HoldEntry(1).get(), nullptr);
    // There is no side 3. Asking for it gives an empty reference, the same answer as for an empty
    // side.
    EXPECT_EQ(pair->HoldEntry(3).get(), nullptr);
}

TEST_F(PairTest, ContentResultDecidesTogetherWithTheQuickTest) {
    struct Row {
        const char* name;
        bool complex;
        bool similarAreExact;
        int64_t leftTime;
        TContentResult content;
        TCompareState expected;
    };
    // Equal content overrides a newer time unless ccComplexCompare is on: 10 seconds with crSame
    // is exact, but csLeftNewer when complex. Different content only changes a pair that was
    // exact; a newer one stays newer. Similar content counts as different unless the setting makes
    // it exact. Without a finished result the pair is pending.
    const Row rows[] = {
        {"same content exact", false, false, 0, crSame, csExact},
        {"same content decides over time", false, false, 10, crSame, csExact},
        {"complex keeps newer", true, false, 10, crSame, csLeftNewer},
        {"different turns exact", false, false, 0, crDifferent, csDifferent},
        {"different keeps newer", false, false, 10, crDifferent, csLeftNewer},
        {"similar is different", false, false, 0, crSimilar, csDifferent},
        {"similar newer is exact", false, true, 10, crSimilar, csExact},
        {"similar exact stays", false, true, 0, crSimilar, csExact},
        {"unknown pending", false, false, 0, crUnknown, csPending},
        {"comparing pending", false, false, 0, crComparing, csPending},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTempFolder dir{"zvpairs"};
        ClearCriteria(criteria);
        criteria.SetCriterion(ccTimestamp, true);
        // A content criterion must be on for an unknown result to count as pending. No rules run
        // here, because the result is assigned by hand below.
        criteria.SetCriterion(ccRulesBased, true);
        criteria.SetCriterion(ccComplexCompare, row.complex);
        const bool similar = row.similarAreExact;
        // The flag is captured by value because the source is kept and called later; a reference
        // to this local would dangle after the pass.
        SetPairSettingsSource([similar] {
            TPairSettings s;
            s.SimilarAreExact = similar;
            return s;
        });
        WriteFile(dir.Path() / "L" / "f", "a", BaseTime + row.leftTime);
        WriteFile(dir.Path() / "R" / "f", "a", BaseTime);
        TBaseFolderCompare root(&criteria);
        root.SetEntry(1, OpenBase(dir.Path() / "L"));
        root.SetEntry(2, OpenBase(dir.Path() / "R"));
        Build(&root, false);
        TEntryCompare* pair = root.GetChild(0);
        // The result is put in directly and Recompare turns it into a state. Both files hold "a"
        // in every row, so the crDifferent rows show that Recompare relies on the stored result
        // and does not read the files.
        pair->Content = row.content;
        pair->Recompare();
        EXPECT_EQ(pair->State, row.expected);
        EXPECT_EQ(CheckCounters(&root), "");
        root.ClearChildren();
    }
}

TEST_F(PairTest, UnknownTimeIsPendingWhateverTheContent) {
    WriteFile(left() / "f", "a");
    WriteFile(right() / "f", "a");
    TBaseFolderCompare* root = Compare();
    TEntryCompare* pair = Find("f");
    // A FILETIME of zero stands for an unknown time. SetUp left every criterion off, ccTimestamp
    // included, and the content is marked the same, yet the pair must stay pending.
    pair->GetEntry(1)->SetProperty(pidModifiedTime, FILETIME{0, 0});
    pair->Content = crSame;
    pair->Recompare();
    EXPECT_EQ(pair->State, csPending);
    EXPECT_EQ(CheckCounters(root), "");
}

TEST(PairVersions, CompareVersionsTable) {
    struct Row {
        const char* a;
        const char* b;
        int32_t expected;
    };
    // Parts are compared as numbers, so 1.2 comes before 1.10, which a plain text comparison would
    // reverse. When one version is the start of the other, the shorter comes first: 1.0 before
    // 1.0.0. Parts that are not numbers still get an order, as in 1.a before 1.b.
    const Row rows[] = {
        {"", "", 0},          {"", "1", -1},       {"1", "", 1},
        {"1.2", "1.10", -1},  {"1.10", "1.2", 1},  {"2.0.0.1", "2.0.0.1", 0},
        {"1.0", "1.0.0", -1}, {"1.0.0", "1.0", 1}, {"1.a", "1.b", -1},
        {"10", "9", 1},       {"1..2", "1.2", -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CompareVersions(row.a, row.b), row.expected) << row.a << " vs " << row.b;
    std::array<uint64_t, 4> parts;
    EXPECT_TRUE(ParseVersion("1.2.3.4", parts));
    EXPECT_EQ(parts, (std::array<uint64_t, 4>{1, 2, 3, 4}));
    // ParseVersion refuses a fifth part, an empty last part, and a number too large for uint64_t.
    EXPECT_FALSE(ParseVersion("1.2.3.4.5", parts));
    EXPECT_FALSE(ParseVersion("1.", parts));
    EXPECT_FALSE(ParseVersion("99999999999999999999999", parts));
}

TEST(PairStates, SwappingSidesExchangesNewerOlderAndOnlySides) {
    // Runs through every combination of the low seven bits, including ones no real pair would
    // have. Swapping twice must give back the same value, so no bit may be lost or merged with
    // another.
    for (int32_t s = 0; s < 128; ++s) {
        const auto state = static_cast<TCompareState>(s);
        EXPECT_EQ(SwapCompareState(SwapCompareState(state)), state);
    }
    EXPECT_EQ(SwapCompareState(csLeftNewer | csExact), csLeftOlder | csExact);
    EXPECT_EQ(SwapCompareState(csLeftOnly), csRightOnly);
}

// ---- Content comparison -------------------------------------------------------------------------

class ContentTest : public PairTest {
protected:
    // The entries of the pair named name, after a build.
    std::pair<TEntry*, TEntry*> Files(const std::string& name) {
        // The name must be in the built tree, since the result of Find is used unchecked. The
        // returned entries still belong to the pair and must not be freed by the caller.
        TEntryCompare* p = Find(name);
        return {p->GetEntry(1), p->GetEntry(2)};
    }
};

TEST_F(ContentTest, CRCAndBinaryModesTable) {
    std::string big(200000, 'x');
    std::string bigOther = big;
    // Only the last of 200000 bytes differs, so a comparison that stops before the end of the data
    // would wrongly call the files the same.
    bigOther.back() = 'y';
    struct Row {
        const char* name;
        std::string left;
        std::string right;
        TContentResult crc;
        TContentResult binary;
    };
    const std::vector<Row> rows = {
        {"equal", "hello", "hello", crSame, crSame},
        {"differ", "hello", "hellp", crDifferent, crDifferent},
        {"sizes", "hello", "hello!", crDifferent, crDifferent},
        {"empty", "", "", crSame, crSame},
        {"big equal", big, big, crSame, crSame},
        {"big last byte", big, bigOther, crDifferent, crDifferent},
    };
    for (const Row& row : rows) {
        WriteFile(left() / row.name, row.left);
        WriteFile(right() / row.name, row.right);
    }
    Compare();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto [l, r] = Files(row.name);
        EXPECT_EQ(CompareFileContents(l, r, cmCRC), row.crc);
        EXPECT_EQ(CompareFileContents(l, r, cmBinary), row.binary);
        EXPECT_EQ(CompareFileContents(l, nullptr, cmBinary), crUnknown);
    }
}

TEST_F(ContentTest, UnreadableFilesAreNeverTheSame) {
    // Listed, then gone before their content is read: the CRC of each is -1.
    WriteFile(left() / "both", "same bytes");
    WriteFile(right() / "both", "same bytes");
    WriteFile(left() / "one", "same bytes");
    WriteFile(right() / "one", "same bytes");
    Compare();
    // The entries are taken while the files exist. They keep what the listing said after the files
    // are removed, so the failure comes only when the content is read.
    auto [bl, br] = Files("both");
    auto [ol, orr] = Files("one");
    fs::remove(left() / "both");
    fs::remove(right() / "both");
    fs::remove(left() / "one");
    EXPECT_EQ(CompareFileContents(bl, br, cmCRC), crUnknown) << "two failed CRCs are not equal content";
    EXPECT_EQ(CompareFileContents(ol, orr, cmCRC), crUnknown);
    // A byte comparison reports an unreadable file by throwing, where the CRC mode returns
    // crUnknown. Callers have to expect both.
    EXPECT_ANY_THROW(CompareFileContents(ol, orr, cmBinary));
}

// A file of size bytes made quickly (sparse: zeros), ending in the byte last.
void WriteSparse(const fs::path& p, int64_t size, char last) {
    fs::create_directories(p.parent_path());
    { std::ofstream create(p, std::ios::binary | std::ios::trunc); }
    fs::resize_file(p, static_cast<uintmax_t>(size));
    // Opening for both reading and writing keeps the file at its new length; opening for output
    // alone would cut it back to nothing. The size must be at least 1, because the last byte is
    // written at size - 1.
    std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(size - 1);
    out.put(last);
}

TEST_F(ContentTest, EachModeObeysItsOwnCancelAndProgressOnly) {
    // Same size, different last byte: any answer but unknown after a cancel
    // would be a guess.
    const int64_t huge = int64_t{64} << 20;
    const int64_t small = 200000;
    WriteSparse(left() / "huge", huge, 'a');
    WriteSparse(right() / "huge", huge, 'b');
    WriteSparse(left() / "small", small, 'a');
    WriteSparse(right() / "small", small, 'b');
    WriteSparse(left() / "equal", small, 'a');
    WriteSparse(right() / "equal", small, 'a');
    Compare();
    struct Row {
        const char* name;
        TContentCompareMode mode;
        bool cancelled;
        TContentResult expected;
        int32_t percent; // -1: never reported
    };
    // The order matters because the entries are shared between rows. The full binary run on
    // "equal" expects no cached CRC, so it has to come before the full CRC run, which leaves one
    // behind.
    const std::vector<Row> rows = {
        {"huge", cmCRC, true, crUnknown, -1},
        {"huge", cmBinary, true, crUnknown, -1},
        {"small", cmCRC, true, crUnknown, -1},
        {"equal", cmCRC, true, crUnknown, -1},
        {"equal", cmBinary, true, crUnknown, -1},
        // After a cancelled run the files are still read in full.
        {"equal", cmBinary, false, crSame, 100},
        {"equal", cmCRC, false, crSame, 100},
        {"small", cmCRC, false, crDifferent, 100},
    };
    // Another comparison's cancel and the dialog's progress are not this one's.
    ContentCompareCancel = -1;
    OperationCancelled = true;
    // No percentage can be -7, so a comparison that wrongly reports into the global progress is
    // caught by the check at the end of its row.
    OperationProgress.ItemPercent = -7;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.mode == cmCRC ? " CRC" : " binary") +
                     (row.cancelled ? " cancelled" : ""));
        auto [l, r] = Files(row.name);
        std::atomic<int32_t> cancel{row.cancelled ? -1 : 0};
        std::atomic<int32_t> percent{-1};
        TCompareControl control;
        control.Cancel = &cancel;
        control.ItemPercent = &percent;
        EXPECT_EQ(CompareFileContents(l, r, row.mode, control), row.expected);
        EXPECT_EQ(percent.load(), row.percent);
        // A CRC is cached only after a complete CRC run. One kept from a cancelled run would cover
        // part of the file and later pass for the whole.
        EXPECT_EQ(l->HasCache(cfCRC), row.mode == cmCRC && !row.cancelled);
        EXPECT_EQ(r->HasCache(cfCRC), row.mode == cmCRC && !row.cancelled);
        EXPECT_EQ(OperationProgress.ItemPercent.load(), -7);
    }
    // These are globals shared with the other tests in the process; a cancel left set here could
    // stop their comparisons.
    ContentCompareCancel = 0;
    OperationCancelled = false;
    OperationProgress.ItemPercent = 0;
}

TEST_F(ContentTest, PairComparisonReportsIntoTheGivenProgressAndHonoursAStop) {
    // The compare-contents operation hands in the dialog's progress and its
    // own cancel flag: a flag set before the pair was prepared still stops it.
    WriteSparse(left() / "f", 100000, 'a');
    WriteSparse(right() / "f", 100000, 'a');
    Compare();
    TEntryCompare* pair = Find("f");
    for (TContentCompareMode mode : {cmCRC, cmBinary}) {
        SCOPED_TRACE(mode == cmCRC ? "CRC" : "binary");
        std::atomic<bool> stop{true};
        std::atomic<int32_t> percent{-1};
        pair->CompareContents(mode, &percent, &stop);
        // In the second turn the pair still carries crSame from the CRC turn, so this also shows
        // that a stopped comparison does not leave the earlier result standing.
        EXPECT_EQ(pair->Content.load(), crUnknown);
        EXPECT_EQ(percent.load(), -1);
        EXPECT_EQ(pair->CompareCancel.load(), 0) << "cleared for the next comparison";
        stop = false;
        pair->CompareContents(mode, &percent, &stop);
        EXPECT_EQ(pair->Content.load(), crSame);
        EXPECT_EQ(percent.load(), 100);
    }
}

TEST_F(ContentTest, RulesBasedWithoutRulesOnlyKnowsEqualBytes) {
    WriteFile(left() / "same", "abc");
    WriteFile(right() / "same", "abc");
    WriteFile(left() / "differ", "abc");
    WriteFile(right() / "differ", "abd");
    Compare();
    auto [sl, sr] = Files("same");
    auto [dl, dr] = Files("differ");
    EXPECT_EQ(CompareFileContents(sl, sr, cmRulesBased), crSame);
    // Without rules, differing bytes are no verdict: the difference might be one the rules would
    // accept. Equal bytes need no rules and are the same at once.
    EXPECT_EQ(CompareFileContents(dl, dr, cmRulesBased), crUnknown);

    // The comparer is given the result of the byte comparison and its own answer replaces it, here
    // turning different into similar.
    SetRulesFileComparer([](TEntry*, TEntry*, TContentResult byteResult, const TCompareControl&) {
        return byteResult == crDifferent ? crSimilar : byteResult;
    });
    EXPECT_EQ(CompareFileContents(dl, dr, cmRulesBased), crSimilar);
    SetRulesFileComparer(nullptr);
}

// While the plug-in script text is set, rules may judge a right file that
// has no left partner; without it such a pair is never compared.
TEST_F(ContentTest, MissingLeftSideIsComparedOnlyWhileTheScriptTextIsSet) {
    WriteFile(right() / "only", "abc");
    Compare();
    TEntryCompare* pair = Find("only");
    TEntry* right = pair->GetEntry(2);
    ASSERT_EQ(pair->GetEntry(1), nullptr);
    // A marker that is never dereferenced. It tells "the comparer was not called" apart from "it
    // was called with a null left side", which a null start value could not.
    TEntry* seenLeft = reinterpret_cast<TEntry*>(1);
    SetRulesFileComparer([&](TEntry* l, TEntry*, TContentResult byteResult, const TCompareControl&) {
        seenLeft = l;
        return byteResult == crDifferent ? crSimilar : byteResult;
    });
    ClearPluginScriptText();
    EXPECT_EQ(CompareFileContents(nullptr, right, cmRulesBased), crUnknown);
    pair->CompareContents(cmRulesBased);
    EXPECT_EQ(pair->Content.load(), crUnknown);
    EXPECT_EQ(seenLeft, reinterpret_cast<TEntry*>(1)) << "the rules were not asked";

    PublishPluginScriptText("text for the plug-in");
    struct {
        // With the text set, a missing left side counts as different bytes. The CRC and binary
        // modes return that as it is, while the rules turn it into similar.
        TContentCompareMode mode;
        TContentResult expected;
    } rows[] = {{cmCRC, crDifferent}, {cmBinary, crDifferent}, {cmRulesBased, crSimilar}};
    for (auto r : rows) EXPECT_EQ(CompareFileContents(nullptr, right, r.mode), r.expected) << int(r.mode);
    EXPECT_EQ(seenLeft, nullptr);
    EXPECT_EQ(CompareFileContents(right, nullptr, cmRulesBased), crUnknown) << "a missing right side always stops";
    pair->CompareContents(cmRulesBased);
    EXPECT_EQ(pair->Content.load(), crSimilar);
    ClearPluginScriptText();
    // The comparer refers to seenLeft, a local of this test, so it must be removed before the test
    // returns.
    SetRulesFileComparer(nullptr);
}

// A stream over bytes that hands out at most chunk bytes per read and may
// claim more bytes than it holds.
class TChunkedStream : public TStream {
public:
    TChunkedStream(std::string data, int32_t chunk) : data_(std::move(data)), chunk_(chunk) {}
    int32_t Read(void* buffer, int32_t count) override {
        // The smallest of the request, the chunk and the bytes left: with chunk 7, a request for
        // 4096 gets 7 bytes. Once the data is used up this is zero or less and Read returns 0,
        // which marks the end whatever size was stated.
        const int64_t n = std::min<int64_t>({count, chunk_, static_cast<int64_t>(data_.size()) - pos_});
        if (n <= 0) return 0;
        std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        pos_ = origin == TSeekOrigin::soBeginning ? offset : pos_ + offset;
        return pos_;
    }

private:
    std::string data_;
    int32_t chunk_;
    int64_t pos_ = 0;
};

TEST(CompareStreamsTest, ShortReadsAndEarlyEnds) {
    const std::string data(100000, 'q');
    std::string other = data;
    other[70000] = 'z';
    struct Row {
        const char* name;
        std::string left;
        int32_t leftChunk;
        std::string right;
        int32_t rightChunk;
        int64_t statedSize;
        TContentResult expected;
    };
    // The two sides use different chunks, so their reads do not line up and the comparison has to
    // gather bytes before it compares them. If both sides end at 30000 of a stated 100000, the
    // rest is unproven and the answer is unknown; if only one ends there, the files differ.
    const std::vector<Row> rows = {
        {"short reads of equal data", data, 7, data, 5000, 100000, crSame},
        {"short reads of different data", data, 7, other, 4096, 100000, crDifferent},
        {"both end early", data.substr(0, 30000), 4096, data.substr(0, 30000), 999, 100000, crUnknown},
        {"one ends early", data.substr(0, 30000), 4096, data, 999, 100000, crDifferent},
        {"last partial block", data.substr(0, 20001), 20001, data.substr(0, 20001), 3, 20001, crSame},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TChunkedStream a(row.left, row.leftChunk);
        TChunkedStream b(row.right, row.rightChunk);
        std::atomic<int32_t> percent{-1};
        TCompareControl control;
        control.ItemPercent = &percent;
        EXPECT_EQ(CompareStreams(a, b, row.statedSize, MinCompareBufferSize, control), row.expected);
        // Only equal streams are sure to be read to the end; the other rows may stop earlier, so
        // their percentage is left unchecked.
        if (row.expected == crSame) {
            EXPECT_EQ(percent.load(), 100);
        }
    }
}

TEST(CompareStreamsTest, EachComparisonHasItsOwnCancel) {
    const std::string data(1000000, 'c');
    std::atomic<int32_t> cancelled{-1};
    std::atomic<int32_t> running{0};
    TChunkedStream a(data, 4096);
    TChunkedStream b(data, 4096);
    TChunkedStream c(data, 4096);
    TChunkedStream d(data, 4096);
    TCompareControl stopped{&cancelled, nullptr};
    TCompareControl going{&running, nullptr};
    // Both start with the opposite of what is expected, so a comparison that never stored its
    // result would fail the test.
    TContentResult first = crSame;
    TContentResult second = crUnknown;
    std::thread t([&] { first = CompareStreams(a, b, 1000000, MinCompareBufferSize, stopped); });
    second = CompareStreams(c, d, 1000000, MinCompareBufferSize, going);
    t.join();
    EXPECT_EQ(first, crUnknown);
    EXPECT_EQ(second, crSame) << "the other comparison's cancel does not stop this one";
}

TEST_F(ContentTest, LargeFilesThroughTheReaderThreads) {
    std::string big(static_cast<size_t>(LargeFileCompareSize) + 12345, '\0');
    // The term i / 1000 shifts the 256-byte cycle of i * 7 by one every thousand bytes, so the
    // data does not merely repeat the same short run.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 1000);
    std::string changed = big;
    // Flips one bit three bytes before the end. The sizes stay equal and only the very last data
    // tells the files apart.
    changed[big.size() - 3] ^= 1;
    WriteFile(left() / "same", big);
    WriteFile(right() / "same", big);
    WriteFile(left() / "differ", big);
    WriteFile(right() / "differ", changed);
    WriteFile(left() / "shrinks", big);
    WriteFile(right() / "shrinks", big);
    WriteFile(left() / "gone", big);
    WriteFile(right() / "gone", big);
    Compare();
    auto [sl, sr] = Files("same");
    auto [dl, dr] = Files("differ");
    auto [kl, kr] = Files("shrinks");
    auto [gl, gr] = Files("gone");
    std::atomic<int32_t> percent{0};
    TCompareControl control;
    control.ItemPercent = &percent;
    EXPECT_EQ(CompareLargeFiles(sl, sr, control), crSame);
    EXPECT_EQ(percent.load(), 100);
    EXPECT_EQ(CompareLargeFiles(dl, dr, {}), crDifferent);

    // Both files end before the size the listing gave: nothing proves the rest equal.
    ASSERT_EQ(kl->GetSize(), static_cast<int64_t>(big.size()));
    fs::resize_file(left() / "shrinks", 600000);
    fs::resize_file(right() / "shrinks", 600000);
    EXPECT_EQ(CompareLargeFiles(kl, kr, {}), crUnknown);

    fs::remove(left() / "gone");
    // One file is still readable, and the failure of the other side comes back as crUnknown
    // instead of an exception.
    EXPECT_EQ(CompareLargeFiles(gl, gr, {}), crUnknown) << "a failed reader gives no verdict";

    std::atomic<int32_t> cancel{-1};
    EXPECT_EQ(CompareLargeFiles(sl, sr, {&cancel, nullptr}), crUnknown);
}

TEST(ReaderThreadTest, AnEmptyReadEndsAtOnceAndStopIsSafeMidway) {
    TZVBoundedBuffer buffer(2);
    buffer.Put({1, 2});
    EXPECT_FALSE(buffer.IsEmpty());
    EXPECT_EQ(buffer.Get(), (TZVBoundedBuffer::TBlock{1, 2}));
    // After Terminate, Put and Get throw instead of waiting, so a thread on either side cannot
    // hang on a partner that has gone.
    buffer.Terminate();
    EXPECT_THROW(buffer.Put({3}), EZVException);
    EXPECT_THROW(buffer.Get(), EZVException);

    // A reader destroyed with nothing started, and one stopped twice.
    TZVReaderThread idle;
    idle.Stop();
    idle.Stop();
    // With nothing started there is no block to wait for, so the call returns null at once.
    EXPECT_EQ(idle.NextBlock(), nullptr);
}

TEST_F(ContentTest, CompareContentsUsesTheCriteriaAndRecordsTheResult) {
    criteria.SetCriterion(ccBinary, true);
    WriteFile(left() / "a", "one");
    WriteFile(right() / "a", "two");
    WriteFile(left() / "b", "same");
    WriteFile(right() / "b", "same");
    TBaseFolderCompare* root = Compare();
    EXPECT_EQ(Find("a")->State, csPending);
    // cmByCriteria leaves the choice of mode to the criteria, here ccBinary. Until then the pair
    // is pending, although the build has already listed both files.
    Find("a")->CompareContents(cmByCriteria);
    Find("b")->CompareContents(cmByCriteria);
    EXPECT_EQ(Find("a")->Content, crDifferent);
    EXPECT_EQ(Find("a")->State, csDifferent);
    EXPECT_EQ(Find("b")->State, csExact);
    EXPECT_FALSE(Find("a")->Busy);
    // Nothing is called on the root itself: each content comparison passes its pair's new state
    // up, and the pending flag is gone once both children are decided.
    EXPECT_EQ(root->State, csDifferent | csExact);
    EXPECT_EQ(CheckCounters(root), "");
}

} // namespace
