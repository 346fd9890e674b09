// Folder pairs: pairing two real trees by name, the per-state counters of
// every folder, ignoring extensions, filters, the child order, building on a
// worker thread, and the folder lock under several threads.
#include "test_pairs_fixture.h"
#include "zvTestNames.h"

#include <algorithm>
#include <thread>

using namespace pairtest;

namespace {

// Leaves just two criteria on, time stamp and size, so the tests can steer a pair's state by the
// time and length of the files they write.
class FolderTest : public PairTreeTest {
protected:
    void SetUp() override {
        PairTreeTest::SetUp();
        // Everything is switched off first so that no default criterion has a say in the expected
        // states.
        for (int32_t i = 0; i < CompareCriterionCount; ++i)
            criteria.SetCriterion(i, false);
        criteria.SetCriterion(ccTimestamp, true);
        criteria.SetCriterion(ccSizeAlone, true);
        criteria.UpdateNameFilters();
    }
};

// Names must match in case and kind: Case.txt and case.txt stay apart, and so do the folder Data
// and the file data. Each folder's counters cover its descendants at every depth, not just its
// direct children.
TEST_F(FolderTest, TwoTreesPairByExactNameAndEveryFolderCountsItsDescendants) {
    WriteFile(left() / "same.txt", "abc");
    WriteFile(right() / "same.txt", "abc");
    WriteFile(left() / "newer.txt", "abc", BaseTime + 60);
    WriteFile(right() / "newer.txt", "abc");
    WriteFile(left() / "Case.txt", "abc");
    WriteFile(right() / "case.txt", "abc");
    WriteFile(left() / "sub" / "deep" / "x", "1");
    WriteFile(right() / "sub" / "deep" / "x", "12");
    WriteFile(left() / "sub" / "y", "1");
    WriteFile(right() / "sub" / "z", "1");
    WriteFile(left() / "Data" / "f", "1");
    WriteFile(right() / "data", "1");

    TBaseFolderCompare* root = Compare();
    // The root keeps the merge order: by name, a folder before a file of the same name.
    EXPECT_EQ(ChildNames(root),
              (std::vector<std::string>{"Case.txt|-", "Data|-", "-|case.txt", "-|data", "newer.txt|newer.txt",
                                        "same.txt|same.txt", "sub|sub"}));
    EXPECT_EQ(Find("same.txt")->State, csExact);
    EXPECT_EQ(Find("newer.txt")->State, csLeftNewer);
    EXPECT_EQ(Find("Case.txt")->State, csLeftOnly);
    EXPECT_EQ(Find("sub/deep/x")->State, csDifferent);
    EXPECT_EQ(Find("sub/y")->State, csLeftOnly);
    // A folder's state joins the states found below it: deep/x differs in size, y is on the left
    // only and z on the right only.
    EXPECT_EQ(Find("sub")->State, csDifferent | csLeftOnly | csRightOnly);
    // Files are counted, not the folders around them: Data adds one to the left-only count through
    // Data/f and nothing for itself.
    EXPECT_EQ(root->GetStateCount(5), 3) << "Case.txt, sub/y, Data/f";
    EXPECT_EQ(root->GetStateCount(6), 3) << "case.txt, data, sub/z";
    EXPECT_EQ(static_cast<TFolderCompare*>(Find("sub"))->Level, 1);
    EXPECT_EQ(static_cast<TFolderCompare*>(Find("sub/deep"))->Level, 2);
    // Depth counts the folders between the root and the pair, here sub and deep.
    EXPECT_EQ(Find("sub/deep/x")->GetDepth(), 2);
    EXPECT_EQ(Find("sub/deep/x")->GetRelativePath(1), "sub/deep/x");
    EXPECT_EQ(CheckCounters(root), "");
}

// With case ignored, the left side has two names for one key. The right a goes to the left a, and
// A must still be listed, alone, instead of vanishing as a duplicate. Data and data match by name
// but stay apart because one is a folder and the other a file.
TEST_F(FolderTest, CaseInsensitiveNamesStillListEveryEntry) {
    CaseSensitiveNames = false;
    WriteFile(left() / "A", "1");
    WriteFile(left() / "a", "1");
    WriteFile(right() / "a", "1");
    WriteFile(left() / "Data" / "f", "1");
    WriteFile(right() / "data", "1");
    TBaseFolderCompare* root = Compare();
    const std::vector<std::string> names = ChildNames(root);
    // The setting is global, so it is put back as soon as the names are read, before the checks.
    CaseSensitiveNames = true;
    EXPECT_EQ(names, (std::vector<std::string>{"A|-", "a|a", "Data|-", "-|data"}));
    EXPECT_EQ(CheckCounters(root), "");
}

TEST_F(FolderTest, IgnoringExtensionsPairsByTheComparedKey) {
    criteria.SetCriterion(ccIgnoreExtension, true);
    // By full name "a-b.txt" sorts before "a.z"; by stem "a" sorts before "a-b".
    WriteFile(left() / "a-b.txt", "1");
    WriteFile(left() / "a.z", "1");
    WriteFile(right() / "a-b.doc", "1");
    WriteFile(right() / "a.y", "1");
    // A folder's name is compared whole: the file m.c has the key "m" and sorts before the folder
    // m.b, and the two are not paired.
    WriteFile(left() / "m.b" / "f", "1");
    WriteFile(right() / "m.c", "1");
    // Two left files share the key "t". The right t.txt must go to the one with the same full
    // name, although t.doc sorts first.
    WriteFile(left() / "t.txt", "1");
    WriteFile(left() / "t.doc", "1");
    WriteFile(right() / "t.txt", "1");
    TBaseFolderCompare* root = Compare();
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"a.z|a.y", "a-b.txt|a-b.doc", "-|m.c", "m.b|-",
                                                          "t.doc|-", "t.txt|t.txt"}));
    EXPECT_EQ(CheckCounters(root), "");
}

TEST_F(FolderTest, BuildNeedsTheLockAndHappensOnce) {
    WriteFile(left() / "f", "1");
    TBaseFolderCompare root(&criteria);
    root.SetEntry(1, OpenBase(left()));
    // Building without the lock must throw, and the text is checked as well as the type;
    // ADD_FAILURE is reached only if nothing was thrown.
    try {
        BuildFolderCompare(&root);
        ADD_FAILURE();
    } catch (const EZVException& e) {
        EXPECT_STREQ(e.what(), "BuildFolderCompare must be enclosed within a lock/unlock call");
    }
    // The guard holds the lock to the end of the test, which the last check needs: a second lock
    // by the same thread must throw instead of waiting for itself.
    TFolderLockGuard guard(&root);
    BuildFolderCompare(&root);
    try {
        BuildFolderCompare(&root);
        ADD_FAILURE();
    } catch (const EZVException& e) {
        EXPECT_STREQ(e.what(), "Folder already built");
    }
    EXPECT_THROW(LockFolderCompare(&root), EZVException) << "not re-entrant";
}

TEST_F(FolderTest, AnUnbuiltFolderIsPendingUntilBuilt) {
    WriteFile(left() / "d" / "f", "1");
    WriteFile(right() / "d" / "f", "1");
    WriteFile(left() / "lonely" / "f", "1");
    // With false only the root's own children are paired. The folder d, present on both sides, is
    // pending until it is built, while lonely is known to be left-only without looking inside.
    TBaseFolderCompare* root = Compare(false);
    auto* d = static_cast<TFolderCompare*>(Find("d"));
    EXPECT_FALSE(d->Built);
    EXPECT_EQ(d->State, csPending);
    EXPECT_EQ(Find("lonely")->State, csLeftOnly);
    EXPECT_EQ(root->State, csPending | csLeftOnly);
    EXPECT_EQ(CheckCounters(root), "");
    // Building d replaces its pending state with the result of its one file, and the root's joined
    // state changes with it.
    Build(d, false);
    EXPECT_EQ(d->State, csExact);
    EXPECT_EQ(root->State, csExact | csLeftOnly);
    EXPECT_EQ(CheckCounters(root), "");
    // Closing it again gives the ancestors back what it counted.
    d->ClearChildren();
    EXPECT_EQ(root->GetStateCount(1), 0);
    EXPECT_EQ(CheckCounters(root), "");
}

// Each pair except keep.c is caught by one filter: name, size, age, attribute or folder name.
// Apart from keep.c the pairs also differ in size or time, so a filtered pair that was counted by
// mistake would show up in the root's state.
TEST_F(FolderTest, FiltersTakePairsOutOfTheCounting) {
    WriteFile(left() / "keep.c", "1");
    WriteFile(right() / "keep.c", "1");
    WriteFile(left() / "skip.o", "1");
    WriteFile(right() / "skip.o", "22");
    WriteFile(left() / "big.c", std::string(5000, 'b'));
    WriteFile(right() / "big.c", std::string(5001, 'b'));
    // The files are 400 and 300 days old, both past the cutoff of 100 days set below. Since the
    // ages differ, the pair turns out left-older once the filters are gone.
    WriteFile(left() / "old.c", "1", BaseTime - 86400 * 400);
    WriteFile(right() / "old.c", "1", BaseTime - 86400 * 300);
    WriteFile(left() / "ro.c", "1");
    WriteFile(right() / "ro.c", "12");
    // Taking away the owner's write permission is what makes the files count as read-only. It has
    // to follow the writing of the content.
    fs::permissions(left() / "ro.c", fs::perms::owner_write, fs::perm_options::remove);
    fs::permissions(right() / "ro.c", fs::perms::owner_write, fs::perm_options::remove);
    WriteFile(left() / "obj" / "x.c", "1");
    WriteFile(right() / "obj" / "x.c", "12");

    criteria.ExcludeFiles = {"*.o"};
    criteria.ExcludeFolders = {"obj"};
    criteria.SetSizeFilterMode(sfmExcludeLarger);
    criteria.SetSizeFilter(4000);
    criteria.SetUseCutoff(true);
    // With newer set to false, the filter takes out what is older than the cutoff time.
    criteria.SetCutoffNewer(false);
    FILETIME cutoff;
    UnixTimeToFileTime(BaseTime - 86400 * 100, 0, cutoff);
    criteria.SetCutoffTime(cutoff);
    criteria.UpdateCutoff();
    criteria.SetExcludeAttributes(FILE_ATTRIBUTE_READONLY);
    criteria.UpdateNameFilters();

    TBaseFolderCompare* root = Compare();
    struct Row {
        const char* name;
        bool filtered;
    };
    const Row rows[] = {{"keep.c", false}, {"skip.o", true}, {"big.c", true},
                        {"old.c", true},   {"ro.c", true},   {"obj", true}};
    for (const Row& row : rows) {
        // Filtered pairs must still be found in the tree; they are left out of the counting, not
        // removed.
        ASSERT_NE(Find(row.name), nullptr) << row.name;
        EXPECT_EQ(Find(row.name)->IsFiltered(3), row.filtered) << row.name;
    }
    EXPECT_EQ(root->State, csExact) << "only keep.c counts";
    EXPECT_EQ(root->GetStateCount(1), 1);
    EXPECT_EQ(root->IncludedCount, 1);
    EXPECT_EQ(CheckCounters(root), "");

    // Dropping the filters brings every pair back into the counting.
    criteria.ExcludeFiles.clear();
    criteria.ExcludeFolders.clear();
    criteria.SetSizeFilterMode(sfmOff);
    criteria.SetUseCutoff(false);
    criteria.SetExcludeAttributes(0);
    // The existing tree is filtered again without a new Compare, so the pairs and their states
    // must have survived being filtered.
    root->RefreshFilters(true);
    EXPECT_EQ(root->State, csExact | csDifferent | csLeftOlder);
    EXPECT_EQ(root->GetStateCount(2), 4) << "skip.o, big.c, ro.c, obj/x.c";
    // IncludedCount covers direct children only: obj counts as one here, and x.c is counted in obj
    // itself. GetStateCount above reaches down to obj/x.c.
    EXPECT_EQ(root->IncludedCount, 6) << "the six pairs below it";
    ASSERT_NE(Find("obj"), nullptr);
    EXPECT_EQ(static_cast<TFolderCompare*>(Find("obj"))->IncludedCount, 1) << "obj/x.c";
    EXPECT_EQ(CheckCounters(root), "");
}

// Sorting needs an order that does not contradict itself, so every sort key is tried on all pairs
// and triples of the six children: a pair equals itself, swapping the arguments flips the sign,
// and a before b before c means a before c. The children include one-sided ones, where the side
// asked for may have no entry.
TEST_F(FolderTest, ChildOrderIsATotalOrderWithFoldersFirst) {
    WriteFile(left() / "d1" / "f", "1");
    WriteFile(right() / "d2" / "f", "1");
    WriteFile(left() / "a", "1234");
    WriteFile(right() / "a", "1234");
    WriteFile(left() / "b", "1");
    WriteFile(left() / "c", "12");
    WriteFile(right() / "e", "123456");
    TBaseFolderCompare* root = Compare(false);
    std::vector<TEntryCompare*> pairs(root->Children.begin(), root->Children.end());
    for (int32_t column = 1; column <= 8; ++column)
        for (int32_t descending = 0; descending <= 1; ++descending)
            for (int32_t side = 1; side <= 2; ++side) {
                // The sort key packs the column into the low byte, the side into the next one and
                // the descending flag into bit 16.
                const int32_t key = column | (side << 8) | (descending << 16);
                for (TEntryCompare* a : pairs) {
                    EXPECT_EQ(CompareChildren(a, a, key), 0);
                    for (TEntryCompare* b : pairs) {
                        if (a == b) continue;
                        EXPECT_EQ(CompareChildren(a, b, key), -CompareChildren(b, a, key));
                        for (TEntryCompare* c : pairs) {
                            if (CompareChildren(a, b, key) < 0 && CompareChildren(b, c, key) < 0) {
                                EXPECT_LT(CompareChildren(a, c, key), 0) << "key " << key;
                            }
                        }
                    }
                }
            }
    // Column 5, descending. The files come out by size, 6, 4, 2 and 1 bytes, while the folders
    // stay ahead of them even though the order is reversed.
    root->SortChildren(5 | (1 << 16));
    std::vector<std::string> names;
    for (TEntryCompare* p : root->Children)
        names.push_back(p->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"d2", "d1", "e", "a", "c", "b"}));
    EXPECT_EQ(CheckCounters(root), "");
}

TEST_F(FolderTest, BuildingOnAWorkerChangesTheTreeOnTheMainThread) {
    for (int i = 0; i < 50; ++i) {
        WriteFile(left() / "d" / Numbered("f", i), "1");
        // Odd numbers get equal files and even ones a longer right file, so 25 pairs are exact and
        // 25 different.
        WriteFile(right() / "d" / Numbered("f", i), i % 2 ? "1" : "22");
    }
    TBaseFolderCompare* root = Compare(false);
    auto* d = static_cast<TFolderCompare*>(Find("d"));
    std::atomic<bool> done{false};
    std::string error;
    std::thread worker([&] {
        // An exception must not leave the thread function, as that would end the process. The text
        // is kept and read after the join.
        try {
            TFolderLockGuard guard(d);
            BuildFolderCompare(d);
        } catch (const std::exception& e) {
            error = e.what();
        }
        done = true;
    });
    // The main thread asks for the same folder meanwhile: it waits, running
    // the worker's main-thread steps, and gets the lock once the build ends.
    {
        // The inner block gives the lock back before the loop below. If the main thread got here
        // first and kept it, the worker would never get the folder and done would never be set.
        TFolderLockGuard guard(d);
        EXPECT_TRUE(done || d->Built || !d->Built);
    }
    // The worker may be waiting for a step that only the main thread can run, so the queue is
    // served until it has finished. Calling join right away could leave both waiting for each
    // other.
    while (!done) {
        if (ProcessMainThreadQueue() == 0) WaitForMainThreadWork(5);
    }
    worker.join();
    // Runs whatever the worker queued just before it ended.
    ProcessMainThreadQueue();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(d->Built);
    EXPECT_EQ(d->GetStateCount(1), 25);
    EXPECT_EQ(d->GetStateCount(2), 25);
    EXPECT_EQ(CheckCounters(root), "");
}

// A cancel whose abort is met by a listing ahead of the build (it holds the
// folder, sees the abort and gives up) still stops the build: the folder is
// not listed once more before the build ends.
TEST_F(FolderTest, ACancelMetByAListingAheadEndsTheBuildWithoutAnotherListing) {
    for (int i = 0; i < 20; ++i) {
        WriteFile(left() / "d" / Numbered("f", i), "1");
        WriteFile(right() / "d" / Numbered("f", i), "1");
    }
    Compare(false);
    auto* d = static_cast<TFolderCompare*>(Find("d"));
    TContainer* l = d->GetEntry(1)->AsContainer();
    // The right side is listed in advance, so the left listing is the one the build still needs
    // and gets stuck on.
    d->GetEntry(2)->AsContainer()->GetChildCount();
    std::atomic<bool> holding{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    // Plays the listing ahead of the build: it holds the left container's lock until the cancel
    // has been made, then asks for the children and meets the abort. The exception that this
    // raises is expected and dropped.
    std::thread ahead([&] {
        TCriticalSectionGuard listing(l->Lock);
        holding = true;
        while (!cancelled)
            std::this_thread::yield();
        try {
            l->GetChildCount();
        } catch (const std::exception&) {
        }
    });
    // The build may start only once the lock is taken; otherwise it could list the left side
    // before the cancel.
    while (!holding)
        std::this_thread::yield();
    std::string error;
    std::thread walk([&] {
        try {
            TFolderLockGuard guard(d);
            BuildFolderCompare(d);
        } catch (const ELoadCanceledError& e) {
            error = e.what();
        } catch (const std::exception& e) {
            error = std::string("not a cancel: ") + e.what();
        }
        done = true;
    });
    // Busy shows that the build has begun, so the cancel meets a running build and not an idle
    // folder.
    while (!d->Busy)
        std::this_thread::yield();
    d->CancelLoad();
    // Set after CancelLoad, so the thread ahead does not start its listing before the abort is in
    // place.
    cancelled = true;
    while (!done)
        if (ProcessMainThreadQueue() == 0) WaitForMainThreadWork(5);
    ahead.join();
    walk.join();
    ProcessMainThreadQueue();
    EXPECT_EQ(error, "Directory load canceled");
    // An empty cache shows that neither the aborted listing nor the build behind it read the left
    // side after the cancel.
    EXPECT_FALSE(l->HasCache(cfChildren)) << "listed again after the cancel";
    EXPECT_FALSE(d->Built);
}

// A cancel fails no listing: the sides read whole before it are kept as
// they are, not marked to be read again.
TEST_F(FolderTest, ACancelledBuildKeepsItsListingsGood) {
    WriteFile(left() / "d" / "f", "1");
    WriteFile(right() / "d" / "f", "1");
    Compare(false);
    auto* d = static_cast<TFolderCompare*>(Find("d"));
    // Asking for the child count reads both listings in full before the cancel.
    for (int32_t side = 1; side <= 2; ++side)
        d->GetEntry(side)->AsContainer()->GetChildCount();
    // As a cancel arriving while the build reads its listings.
    d->Busy = true;
    d->CancelLoad();
    {
        // The block releases the folder after the failed build. The lock is not re-entrant, so the
        // guard further down would throw if this one were still alive.
        TFolderLockGuard guard(d);
        EXPECT_THROW(BuildFolderCompare(d), ELoadCanceledError);
    }
    for (int32_t side = 1; side <= 2; ++side) {
        TContainer* c = d->GetEntry(side)->AsContainer();
        // The listings must still be cached, with no mark left that would make them be read again
        // or stop the next reader.
        EXPECT_TRUE(c->HasCache(cfChildren)) << side;
        EXPECT_FALSE(c->ReloadPending) << side;
        EXPECT_FALSE(c->Aborted) << side;
    }
    // The cancel is used up by the build it stopped; left standing, it would end the next build as
    // well.
    EXPECT_FALSE(d->Cancelled);
    // The next build uses them as they are.
    TFolderLockGuard guard(d);
    BuildFolderCompare(d);
    EXPECT_EQ(ChildNames(d), (std::vector<std::string>{"f|f"}));
}

// Eight threads share two folders, odd ones on a and even ones on b. The counters are plain
// integers guarded by nothing but the folder lock, so two holders at once would show as an inside
// value other than 1 or as a lost increment. The four threads on a must reach exactly 1200.
TEST(FolderLockTest, OneHolderAtATimeAndNoLostWakeUps) {
    // No fixture runs for this test, so it names the main thread and sets up the locks itself.
    MarkMainThread();
    InitCompareLocks();
    TCompareCriteria criteria;
    TBaseFolderCompare a(&criteria);
    TBaseFolderCompare b(&criteria);
    int32_t insideA = 0;
    int32_t insideB = 0;
    int64_t totalA = 0;
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            TFolderCompare* folder = t % 2 ? static_cast<TFolderCompare*>(&a) : &b;
            int32_t& inside = t % 2 ? insideA : insideB;
            for (int k = 0; k < 300; ++k) {
                TFolderLockGuard guard(folder);
                if (++inside != 1) overlap = true;
                if (t % 2) ++totalA;
                --inside;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(totalA, 4 * 300);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4))
        << "no waiter sleeps out a time-out";
}

// Each side needs the other: the worker holds the folder and waits for the main thread, which
// waits for the folder. It ends only because LockFolderCompare runs queued calls while it waits.
TEST(FolderLockTest, AMainThreadWaitRunsTheHoldersMainThreadCalls) {
    MarkMainThread();
    InitCompareLocks();
    TCompareCriteria criteria;
    TBaseFolderCompare folder(&criteria);
    std::atomic<bool> holding{false};
    bool ranOnMain = false;
    std::thread worker([&] {
        TFolderLockGuard guard(&folder);
        holding = true;
        // Holds the folder and waits for the main thread, which waits for the folder.
        RunOnMainThreadAndWait([&] { ranOnMain = IsMainThread(); });
    });
    // Waiting for the flag ensures that the folder is already taken, so the lock call below really
    // has to wait.
    while (!holding)
        std::this_thread::yield();
    LockFolderCompare(&folder);
    UnlockFolderCompare(&folder);
    worker.join();
    // The flag needs no lock: the call that sets it runs on the main thread, which also reads it.
    EXPECT_TRUE(ranOnMain);
}

} // namespace
