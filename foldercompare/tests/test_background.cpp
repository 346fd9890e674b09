// The background content comparison: one thread, its queue, results stored
// on the main thread, cancel and stop, pairs leaving the tree while queued or
// compared, and large archive members read through the reader threads.
#include "sesScriptText.h"
#include "test_background_fixture.h"

#include "zvTestWatchdog.h"
#include "zvTestNames.h"

#include <algorithm>

namespace bgtest {
namespace {

using namespace std::chrono_literals;

// A small tree on disk: equal and differing pairs (same size and time, so
// only the content tells), one-sided files, nested folders.
void WriteSmallTrees(const fs::path& l, const fs::path& r) {
    for (const char* name : {"f1.txt", "f2.txt", "A/a1.txt", "A/AA/x.txt", "B/b1.txt"}) {
        WriteFile(l / name, std::string("content of ") + name);
        WriteFile(r / name, std::string("content of ") + name);
    }
    WriteFile(l / "A/a2.txt", "left bytes");
    WriteFile(r / "A/a2.txt", "rght bytes");
    WriteFile(l / "f3.txt", "aaaa");
    WriteFile(r / "f3.txt", "aaab");
    WriteFile(l / "only-left.txt", "x");
    WriteFile(r / "B/only-right.txt", "y");
}

TEST_F(BackgroundTest, ResultsComeBackOnTheMainThreadAndUpdateCounters) {
    Watchdog dog(60s);
    WriteSmallTrees(left(), right());
    StartThread();
    ContentCompareWanted = true;
    TBaseFolderCompare* root = CompareLocal();
    RunUntilIdle();

    struct TRow {
        const char* path;
        TContentResult content;
        TCompareState state;
    };
    const TRow rows[] = {
        {"f1.txt", crSame, csExact},
        {"f2.txt", crSame, csExact},
        {"f3.txt", crDifferent, csDifferent},
        {"A/a1.txt", crSame, csExact},
        {"A/a2.txt", crDifferent, csDifferent},
        {"A/AA/x.txt", crSame, csExact},
        {"B/b1.txt", crSame, csExact},
        {"only-left.txt", crUnknown, csLeftOnly},
        {"B/only-right.txt", crUnknown, csRightOnly},
    };
    for (const TRow& row : rows) {
        TEntryCompare* pair = Find(row.path);
        ASSERT_NE(pair, nullptr) << row.path;
        EXPECT_EQ(pair->Content.load(), row.content) << row.path;
        EXPECT_EQ(pair->State.load(), row.state) << row.path;
        EXPECT_FALSE(pair->Busy.load()) << row.path;
    }
    EXPECT_EQ(CheckCounters(root), "");
    EXPECT_EQ(root->GetStateCount(1), 5); // exact
    EXPECT_EQ(root->GetStateCount(2), 2); // different
    EXPECT_EQ(root->GetStateCount(0), 0); // nothing left pending
    for (const auto& n : listener.notices)
        EXPECT_TRUE(n.onMainThread);
    // One run: started, then empty.
    ASSERT_GE(runNotices.size(), 2u);
    EXPECT_EQ(runNotices.front(), BackgroundRunStarted);
    EXPECT_EQ(runNotices.back(), BackgroundQueueEmpty);
}

// While the plug-in script text is set, a right file without a left partner
// is compared too (its rules may judge it alone); a left file alone never is.
TEST_F(BackgroundTest, ScriptTextComparesRightFilesAlone) {
    Watchdog dog(60s);
    WriteSmallTrees(left(), right());
    PublishPluginScriptText("plug-in script");
    StartThread();
    ContentCompareWanted = true;
    CompareLocal();
    RunUntilIdle();
    ClearPluginScriptText();
    EXPECT_EQ(Find("B/only-right.txt")->Content.load(), crDifferent);
    EXPECT_EQ(Find("only-left.txt")->Content.load(), crUnknown);
    EXPECT_EQ(Find("f1.txt")->Content.load(), crSame);
}

// Files of a folder in child order, then its subfolders depth first, both
// when the tree was queued as a whole and when each folder queued itself as
// it was built.
TEST_F(BackgroundTest, FilesBeforeSubfoldersDepthFirst) {
    Watchdog dog(60s);
    WriteSmallTrees(left(), right());
    const std::vector<std::string> expected = {"f1.txt",   "f2.txt",     "f3.txt",  "A/a1.txt",
                                               "A/a2.txt", "A/AA/x.txt", "B/b1.txt"};
    for (bool queuedWhileBuilding : {true, false}) {
        SCOPED_TRACE(queuedWhileBuilding ? "queued while building" : "root queued");
        listener.notices.clear();
        if (!thread_) StartThread();
        ContentCompareWanted = queuedWhileBuilding;
        TBaseFolderCompare* root = CompareLocal();
        if (!queuedWhileBuilding) thread_->Enqueue(root);
        RunUntilIdle();
        EXPECT_EQ(Names(listener.Taken()), expected);
        root_.reset();
    }
}

TEST_F(BackgroundTest, WhatIsQueued) {
    Watchdog dog(60s);
    WriteSmallTrees(left(), right());
    criteria.ExcludeFiles.push_back("*.skip");
    criteria.UpdateNameFilters();
    WriteFile(left() / "c.skip", "1");
    WriteFile(right() / "c.skip", "2");
    fs::create_directories(left() / "U");
    fs::create_directories(right() / "U");
    WriteFile(left() / "U/u.txt", "u");
    WriteFile(right() / "U/u.txt", "u");
    TEntryCompareThread& thread = StartThread();
    root_ = std::make_unique<TBaseFolderCompare>(&criteria);
    root_->SetDisplayListener(&listener);
    root_->SetEntry(1, Hold(new TLocalDiskContainer(left().string(), ekRoot, nullptr)));
    root_->SetEntry(2, Hold(new TLocalDiskContainer(right().string(), ekRoot, nullptr)));
    {
        TFolderLockGuard guard(root_.get());
        BuildFolderCompare(root_.get());
    }
    Find("f2.txt")->Content = crSame;

    struct TRow {
        const char* path;
        bool queued;
    };
    const TRow rows[] = {
        {"U", false},             // a folder that is not built
        {"f2.txt", false},        // already has a result
        {"only-left.txt", false}, // one side missing
        {"c.skip", false},        // filtered out on both sides
        {"f1.txt", true},
    };
    for (const TRow& row : rows) {
        TEntryCompare* pair = Find(row.path);
        ASSERT_NE(pair, nullptr) << row.path;
        thread.Enqueue(pair);
        EXPECT_EQ(thread.IsBusy(), row.queued) << row.path;
        thread.Remove(pair);
        EXPECT_FALSE(thread.IsBusy()) << row.path;
    }

    // Queued twice keeps one place; of two queued one after the other the
    // second is compared first.
    thread.Enqueue(Find("f1.txt"));
    thread.Enqueue(Find("f3.txt"));
    thread.Enqueue(Find("f1.txt"));
    RunUntilIdle();
    EXPECT_EQ(Names(listener.Taken()), (std::vector<std::string>{"f3.txt", "f1.txt"}));

    // Queuing after the thread stopped does nothing.
    thread.Stop();
    Find("f3.txt")->Content = crUnknown;
    thread.Enqueue(Find("f3.txt"));
    ProcessMainThreadQueue();
    EXPECT_EQ(Find("f3.txt")->Content.load(), crUnknown);
}

// Pairs taken out of the queue are never reached, also when so many leave
// that the queue sweeps its stale places.
TEST_F(BackgroundTest, RemovedPairsAreNeverCompared) {
    Watchdog dog(60s);
    constexpr int count = 2400;
    for (int i = 0; i < count; ++i) {
        const std::string name = Numbered("m", 10000 + i);
        WriteFile(left() / name, name);
        WriteFile(right() / name, name);
    }
    StartThread();
    TBaseFolderCompare* root = CompareLocal();
    std::vector<TEntryCompare*> pairs;
    for (int32_t i = 0; i < root->GetChildCount(); ++i)
        pairs.push_back(root->GetChild(i));
    ASSERT_EQ(pairs.size(), static_cast<size_t>(count));
    for (TEntryCompare* p : pairs)
        thread_->Enqueue(p);
    // Every pair with an odd index leaves the queue, every fifth even one
    // leaves the tree (its freeing takes it out of the queue).
    std::set<TEntryCompare*> gone;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i % 2) {
            thread_->Remove(pairs[i]);
            gone.insert(pairs[i]);
        } else if (i % 10 == 0) {
            gone.insert(pairs[i]);
            FreePair(pairs[i]);
        }
    }
    RunUntilIdle();
    const std::vector<TEntryCompare*> taken = listener.Taken();
    EXPECT_EQ(taken.size(), pairs.size() - gone.size());
    for (TEntryCompare* p : taken)
        EXPECT_EQ(gone.count(p), 0u);
    EXPECT_EQ(CheckCounters(root), "");
}

// With the automatic comparison on, a pair found not exact asks for its
// folders to be expanded: once per folder, however many results arrive.
TEST_F(BackgroundTest, ExpandRequestedOncePerFolder) {
    Watchdog dog(60s);
    for (int i = 0; i < 5; ++i) {
        WriteFile(left() / "A/AA" / Numbered("d", i), "left");
        WriteFile(right() / "A/AA" / Numbered("d", i), "rght");
    }
    WriteFile(left() / "A/y", "left");
    WriteFile(right() / "A/y", "rght");
    WriteFile(left() / "B/z", "same");
    WriteFile(right() / "B/z", "same");
    std::vector<std::string> asked;
    SetExpandFolderRequest([&](TFolderCompare* folder) { asked.push_back(folder->GetRelativePath(3)); });
    AutoContentCompare = true;
    BackgroundScanDone = false;
    StartThread();
    ContentCompareWanted = true;
    CompareLocal();
    RunUntilIdle();
    EXPECT_EQ(asked, (std::vector<std::string>{"A", "A/AA"}));
    EXPECT_TRUE(AutoContentCompare.load());

    // A folder seen expanded is asked again only after it was folded.
    static_cast<TFolderCompare*>(Find("A"))->Expanded = true;
    BackgroundScanDone = true;
    for (const char* p : {"A/y", "A/AA/d0"}) {
        Find(p)->Content = crUnknown;
        thread_->Enqueue(Find(p));
    }
    RunUntilIdle();
    EXPECT_EQ(asked, (std::vector<std::string>{"A", "A/AA"}));
    // The scan is done and the queue ran empty: the automatic comparison ends.
    EXPECT_FALSE(AutoContentCompare.load());
}

// ---- Large archive members through the reader threads --------------------------------------

TEST_F(BackgroundTest, LargeArchiveMembersGoThroughTheReaders) {
    Watchdog dog(60s);
    constexpr int64_t MiB = LargeFileCompareSize;
    struct TRow {
        const char* name;
        TMemberSpec left;
        TMemberSpec right;
        TContentResult expected;
        bool throughReaders;
    };
    const TRow rows[] = {
        {"equal-1MiB", {"equal-1MiB", MiB}, {"equal-1MiB", MiB}, crSame, true},
        {"last-byte", {"last-byte", MiB}, {"last-byte", MiB, MiB - 1}, crDifferent, true},
        {"middle-3MiB",
         {"middle-3MiB", 3 * MiB + 17},
         {"middle-3MiB", 3 * MiB + 17, MiB + 5},
         crDifferent,
         true},
        {"unreadable", {"unreadable", 2 * MiB}, {"unreadable", 2 * MiB, -1, true}, crUnknown, true},
        {"below-1MiB", {"below-1MiB", MiB - 1}, {"below-1MiB", MiB - 1}, crSame, false},
        {"sizes-differ", {"sizes-differ", 2 * MiB}, {"sizes-differ", 2 * MiB + 1}, crDifferent, false},
    };
    std::vector<TMemberSpec> l;
    std::vector<TMemberSpec> r;
    for (const TRow& row : rows) {
        l.push_back(row.left);
        r.push_back(row.right);
    }
    auto* la = Hold(new TStandInArchive("left.zip", l));
    auto* ra = Hold(new TStandInArchive("right.zip", r));
    StartThread();
    ContentCompareWanted = true;
    CompareTrees(la, ra);
    RunUntilIdle();
    for (const TRow& row : rows) {
        TEntryCompare* pair = Find(row.name);
        ASSERT_NE(pair, nullptr) << row.name;
        EXPECT_EQ(pair->Content.load(), row.expected) << row.name;
        const bool read = row.expected != crDifferent || row.left.size == row.right.size;
        EXPECT_EQ(la->Copies(row.name) + ra->Copies(row.name), row.throughReaders && read ? 2 : 0)
            << row.name;
        EXPECT_EQ(la->Opens(row.name) + ra->Opens(row.name), !row.throughReaders && read ? 2 : 0) << row.name;
    }
}

// A slow large member: cancel, stop, change and free while it is compared.
class SlowMemberTest : public BackgroundTest {
protected:
    static constexpr int64_t Size = 64 * LargeFileCompareSize;

    TEntryCompare* StartSlowComparison() {
        la_ = Hold(new TStandInArchive("left.zip", {{"big", Size}, {"small", 10}}));
        ra_ = Hold(new TStandInArchive("right.zip", {{"big", Size}, {"small", 10}}));
        la_->blockDelay = ra_->blockDelay = 1ms;
        StartThread();
        ContentCompareWanted = true;
        CompareTrees(la_, ra_);
        TEntryCompare* big = Find("big");
        // "big" comes first in child order; "small" waits behind it.
        PumpUntil([&] { return big->Busy.load() && la_->blocksWritten > 4 && ra_->blocksWritten > 4; });
        return big;
    }
    int64_t TotalBlocks() const { return 2 * Size / ReaderBlockSize; }

    TStandInArchive* la_ = nullptr;
    TStandInArchive* ra_ = nullptr;
};

TEST_F(SlowMemberTest, CancelStopsTheComparisonInHand) {
    Watchdog dog(60s);
    TEntryCompare* big = StartSlowComparison();
    thread_->CancelAndWait();
    EXPECT_FALSE(thread_->IsBusy());
    EXPECT_EQ(big->Content.load(), crUnknown);
    EXPECT_FALSE(big->Busy.load());
    // The quick test's answer while the content is unknown.
    EXPECT_EQ(big->State.load(), csPending);
    EXPECT_LT(la_->blocksWritten + ra_->blocksWritten, TotalBlocks() / 2);
    // What was still waiting was dropped.
    EXPECT_EQ(Find("small")->Content.load(), crUnknown);
    EXPECT_EQ(CheckCounters(root_.get()), "");
}

TEST_F(SlowMemberTest, StopJoinsTheThreadWhileComparing) {
    Watchdog dog(60s);
    TEntryCompare* big = StartSlowComparison();
    thread_->Stop();
    EXPECT_FALSE(thread_->IsBusy());
    EXPECT_EQ(big->Content.load(), crUnknown);
    EXPECT_FALSE(big->Busy.load());
    EXPECT_LT(la_->blocksWritten + ra_->blocksWritten, TotalBlocks() / 2);
}

// A pair that leaves the tree while it is compared is freed when the
// comparison ends, and the display hears nothing more of it.
TEST_F(SlowMemberTest, PairFreedWhileComparedIsFreedWhenDone) {
    Watchdog dog(60s);
    TEntryCompare* big = StartSlowComparison();
    big->CancelLoad();
    FreePair(big);
    const size_t noticesBefore = listener.notices.size();
    RunUntilIdle();
    for (size_t i = noticesBefore; i < listener.notices.size(); ++i)
        EXPECT_NE(listener.notices[i].pair, big);
    EXPECT_EQ(Find("big"), nullptr);
    EXPECT_EQ(CheckCounters(root_.get()), "");
    // Freeing the whole tree while nothing is compared leaves nothing behind
    // (the fixture checks every member was released).
}

// The whole tree goes while a pair is compared and others wait.
TEST_F(SlowMemberTest, TreeFreedWhileCompared) {
    Watchdog dog(60s);
    StartSlowComparison();
    root_.reset();
    thread_->CancelAndWait();
    EXPECT_FALSE(thread_->IsBusy());
}

// A change resets the content while the comparison runs: the stale result
// is dropped and the pair is compared again.
TEST_F(SlowMemberTest, ResultOfAChangedPairIsDropped) {
    Watchdog dog(60s);
    la_ = Hold(new TStandInArchive("left.zip", {{"big", 2 * LargeFileCompareSize}}));
    ra_ = Hold(new TStandInArchive("right.zip", {{"big", 2 * LargeFileCompareSize}}));
    la_->blockDelay = ra_->blockDelay = 1ms;
    StartThread();
    ContentCompareWanted = true;
    CompareTrees(la_, ra_);
    TEntryCompare* big = Find("big");
    PumpUntil([&] { return big->Busy.load() && la_->blocksWritten > 2; });
    big->Content = crUnknown;
    thread_->Enqueue(big);
    RunUntilIdle();
    EXPECT_EQ(big->Content.load(), crSame);
    EXPECT_EQ(la_->Copies("big"), 2);
    EXPECT_EQ(ra_->Copies("big"), 2);
}

// ---- The program's thread ----------------------------------------------------------------

// More local pairs than the thread holds at once: every result arrives
// across many hand-overs while the other threads go on comparing, and a
// stop in the middle leaves no pair in hand or marked as being compared.
TEST_F(BackgroundTest, ManyLocalPairsAcrossHandOversAndAStopAmongThem) {
    Watchdog dog(60s);
    constexpr int Files = 700;
    for (int i = 0; i < Files; ++i) {
        const std::string name = Numbered("d", i % 3) + Numbered("/f", i);
        WriteFile(left() / name, "content " + std::to_string(i));
        WriteFile(right() / name, (i % 7 ? "content " : "CONTENT ") + std::to_string(i));
    }
    StartThread();
    ContentCompareWanted = true;
    TBaseFolderCompare* root = CompareLocal();
    RunUntilIdle();
    int different = 0;
    ForEachBuilt(root, [&](TEntryCompare* pair) {
        if (pair->IsTFolderCompare()) return;
        EXPECT_NE(pair->Content.load(), crUnknown) << pair->GetRelativePath(3);
        EXPECT_FALSE(pair->Busy.load());
        if (pair->Content.load() == crDifferent) ++different;
    });
    EXPECT_EQ(different, (Files + 6) / 7);
    EXPECT_EQ(CheckCounters(root), "");

    // Again from the start, stopped once the first results are back.
    ForEachBuilt(root, [&](TEntryCompare* pair) {
        if (!pair->IsTFolderCompare()) pair->Content = crUnknown;
    });
    thread_->Enqueue(root);
    PumpUntil([&] {
        int settled = 0;
        ForEachBuilt(root, [&](TEntryCompare* pair) {
            const TContentResult c = pair->Content.load();
            if (!pair->IsTFolderCompare() && c != crUnknown && c != crComparing) ++settled;
        });
        return settled > 0;
    });
    thread_->Stop();
    ProcessMainThreadQueue();
    EXPECT_FALSE(thread_->IsBusy());
    ForEachBuilt(root, [&](TEntryCompare* pair) {
        EXPECT_NE(pair->Content.load(), crComparing) << pair->GetRelativePath(3);
        EXPECT_FALSE(pair->Busy.load()) << pair->GetRelativePath(3);
    });
}

TEST_F(BackgroundTest, StartAndStopTheProgramThread) {
    Watchdog dog(60s);
    WriteSmallTrees(left(), right());
    StartCompareThread();
    ASSERT_NE(CompareThread(), nullptr);
    EXPECT_EQ(ContentCompareQueue(), CompareThread());
    StartCompareThread(); // a second start keeps the first thread
    TEntryCompareThread* thread = CompareThread();
    ContentCompareWanted = true;
    CompareLocal();
    PumpUntil([&] { return !thread->IsBusy() && Find("f3.txt")->Content.load() == crDifferent; });
    StopCompareThread();
    EXPECT_EQ(CompareThread(), nullptr);
    EXPECT_EQ(ContentCompareQueue(), nullptr);
    StopCompareThread(); // nothing left to stop
    // Freeing the tree after the stop reaches no queue.
    root_.reset();
}

} // namespace
} // namespace bgtest
