// The comparison root: changes on disk reach the tree through the change
// notifier (files appear, change, vanish, are renamed), the counters stay
// right after each change, and the sides can be exchanged and back.
#include "test_pairs_fixture.h"

#include <set>

using namespace pairtest;

namespace {

// A background queue stand-in: records what is queued and can claim a pair
// as the one being compared right now.
class TFakeQueue : public IContentCompareQueue {
public:
    // Pairs accepted by FreeWhenDone belong to the queue from then on, and are freed here when the
    // fixture goes.
    ~TFakeQueue() override {
        for (TEntryCompare* p : toFree)
            delete p;
    }
    void Enqueue(TEntryCompare* pair) override { queued.insert(pair); }
    void Remove(TEntryCompare* pair) override { queued.erase(pair); }
    // True takes over the duty to free the pair; false leaves it with the caller. Only the pair in
    // current is taken, and with current null no pair of the tree is.
    bool FreeWhenDone(TEntryCompare* pair) override {
        if (pair != current) return false;
        toFree.push_back(pair);
        return true;
    }
    // As a set it holds a pair once however often it is queued, and removing a pair that is not in
    // it does nothing.
    std::set<TEntryCompare*> queued;
    TEntryCompare* current = nullptr;
    std::vector<TEntryCompare*> toFree;
};

// The queue and the listener are members here, so they outlive the root, which TearDown destroys
// before any member goes.
class RootTest : public PairTreeTest {
protected:
    void SetUp() override {
        PairTreeTest::SetUp();
        // With every criterion off first, only time and size decide the states expected below,
        // whatever the defaults are.
        for (int32_t i = 0; i < CompareCriterionCount; ++i)
            criteria.SetCriterion(i, false);
        criteria.SetCriterion(ccTimestamp, true);
        criteria.SetCriterion(ccSizeAlone, true);
        criteria.UpdateNameFilters();
        SetContentCompareQueue(&queue);
    }
    void TearDown() override {
        // The base class destroys the root while the queue is still set, so pairs on their way out
        // can still reach it.
        PairTreeTest::TearDown();
        SetContentCompareQueue(nullptr);
    }
    // Re-reads a folder of a side, which posts what changed.
    void Refresh(int32_t side, const std::string& folder = {}) {
        // Find() looks among children and cannot return the root, so an empty name stands for it.
        TEntryCompare* pair = folder.empty() ? root_.get() : Find(folder);
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_NE(pair, nullptr);
        pair->GetEntry(side)->AsContainer()->Refresh();
        // Delivering here means the tree already shows the change when Refresh returns.
        Deliver();
    }

    TFakeQueue queue;
    TRecordingListener listener;
};

TEST_F(RootTest, AFileThatVanishesOnOneSideThenTheOtherLeavesTheTree) {
    WriteFile(left() / "sub" / "f", "1");
    WriteFile(right() / "sub" / "f", "1");
    WriteFile(left() / "sub" / "g", "1");
    WriteFile(right() / "sub" / "g", "1");
    TBaseFolderCompare* root = Compare();
    root->SetDisplayListener(&listener);
    TEntryCompare* f = Find("sub/f");

    fs::remove(left() / "sub" / "f");
    Refresh(1, "sub");
    // Losing one side must keep the same pair object, since others may hold a pointer to it.
    ASSERT_EQ(Find("sub/f"), f);
    EXPECT_EQ(f->State, csRightOnly);
    EXPECT_EQ(f->GetEntry(1), nullptr);
    EXPECT_EQ(CheckCounters(root), "");
    EXPECT_TRUE(std::any_of(listener.notices.begin(), listener.notices.end(), [&](auto& n) {
        // The argument of the notice is the side the entry was removed from, here 1 for the left.
        return n.pair == f && n.kind == cnEntryRemoved && n.argument == 1;
    }));

    fs::remove(right() / "sub" / "f");
    Refresh(2, "sub");
    EXPECT_EQ(Find("sub/f"), nullptr);
    // Only g is left in the folder, equal in size and time, so the right-only bit of f must be
    // gone all the way up to the root.
    EXPECT_EQ(static_cast<TFolderCompare*>(Find("sub"))->GetChildCount(), 1);
    EXPECT_EQ(root->State, csExact);
    EXPECT_EQ(CheckCounters(root), "");
}

TEST_F(RootTest, AFolderThatVanishesTakesItsSubtreeAlong) {
    WriteFile(left() / "d" / "e" / "x", "1");
    WriteFile(right() / "d" / "e" / "x", "1");
    // This file has no twin on the right, so its pair must go with the left folder, while d/e/x
    // stays on as right only.
    WriteFile(left() / "d" / "y", "1");
    WriteFile(right() / "keep", "1");
    TBaseFolderCompare* root = Compare();
    // Put in by hand, because content comparison is off in this test and the check below needs
    // something to take out.
    queue.queued.insert(Find("d/e/x"));

    fs::remove_all(left() / "d");
    // Only the base folder is read again, so the loss of d has to be carried down to e and x from
    // there.
    Refresh(1);
    ASSERT_NE(Find("d/e/x"), nullptr);
    EXPECT_EQ(Find("d/e/x")->State, csRightOnly);
    EXPECT_EQ(Find("d/y"), nullptr);
    EXPECT_FALSE(queue.queued.count(Find("d/e/x"))) << "taken out of the comparison queue";
    EXPECT_EQ(CheckCounters(root), "");

    fs::remove_all(right() / "d");
    Refresh(2);
    EXPECT_EQ(Find("d"), nullptr);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"-|keep"}));
    EXPECT_EQ(root->State, csRightOnly);
    EXPECT_EQ(CheckCounters(root), "");
}

TEST_F(RootTest, APairBeingComparedIsFreedByTheComparisonWhenItLeaves) {
    WriteFile(left() / "f", "1");
    WriteFile(right() / "f", "1");
    TBaseFolderCompare* root = Compare();
    // Claims the pair as being compared, so the tree must hand it over instead of deleting it.
    queue.current = Find("f");
    fs::remove(left() / "f");
    fs::remove(right() / "f");
    // Both files are already gone from disk, but the pair loses its left side here and leaves the
    // tree only with the second refresh.
    Refresh(1);
    Refresh(2);
    EXPECT_EQ(root->GetChildCount(), 0);
    ASSERT_EQ(queue.toFree.size(), 1u) << "left to the comparison to free";
    // The pair is cut loose from its folder though still allocated, so the comparison that ends
    // later has no way back into the tree.
    EXPECT_EQ(queue.toFree[0]->Parent, nullptr);
    // With no children left every counter is zero, and the state is the empty one.
    EXPECT_EQ(root->State, csNone);
    EXPECT_EQ(CheckCounters(root), "");
}

TEST_F(RootTest, NewEntriesArePairedAtTheirPlaceOnlyInsideBuiltFolders) {
    WriteFile(left() / "built" / "b", "1");
    WriteFile(right() / "built" / "b", "1");
    WriteFile(left() / "closed" / "x", "1");
    WriteFile(right() / "closed" / "x", "1");
    // Only the root is built, so "built" and "closed" both start as unbuilt pairs; the next lines
    // build just the first.
    TBaseFolderCompare* root = Compare(false);
    auto* built = static_cast<TFolderCompare*>(Find("built"));
    Build(built, false);
    // Sorted before the new files arrive, so the order checked below comes from placing each new
    // pair, not from a later sort.
    built->SortChildren(1);

    WriteFile(left() / "built" / "a", "1");
    // Two bytes against one on the left at the same time, so the size makes the pair csDifferent.
    WriteFile(right() / "built" / "a", "12");
    WriteFile(left() / "built" / "c" / "deep", "1");
    WriteFile(left() / "closed" / "y", "1");
    Refresh(1, "built");
    Refresh(2, "built");
    Refresh(1, "closed");
    // The new folder c stands before the files, and a goes in ahead of b.
    EXPECT_EQ(ChildNames(built), (std::vector<std::string>{"c|-", "a|a", "b|b"}));
    EXPECT_EQ(Find("built/a")->State, csDifferent);
    TEntryCompare* c = Find("built/c");
    ASSERT_TRUE(c->IsTFolderCompare());
    EXPECT_EQ(static_cast<TFolderCompare*>(c)->Level, built->Level + 1);
    EXPECT_EQ(c->State, csLeftOnly);
    // The container of "closed" was refreshed with y in it, yet an unbuilt folder gets no pairs
    // from changes.
    EXPECT_EQ(static_cast<TFolderCompare*>(Find("closed"))->GetChildCount(), 0);
    EXPECT_EQ(CheckCounters(root), "");
}

TEST_F(RootTest, AChangedFileIsRetestedAndRequeued) {
    ContentCompareWanted = true;
    WriteFile(left() / "f", "1");
    WriteFile(right() / "f", "1");
    TBaseFolderCompare* root = Compare();
    TEntryCompare* f = Find("f");
    EXPECT_EQ(f->State, csExact);
    // Drops what the first comparison queued, so a hit further down can only come from the changed
    // file.
    queue.queued.clear();

    // Five bytes against one with the time unchanged: only the size differs.
    WriteFile(left() / "f", "12345");
    Refresh(1);
    EXPECT_EQ(f->State, csDifferent);
    EXPECT_EQ(f->Content, crUnknown);
    EXPECT_TRUE(queue.queued.count(f));
    EXPECT_EQ(CheckCounters(root), "");

    // The size is equal again and the left is 100 seconds later, so the state moves from
    // csDifferent to csLeftNewer.
    WriteFile(left() / "f", "1", BaseTime + 100);
    Refresh(1);
    EXPECT_EQ(f->State, csLeftNewer);
    EXPECT_EQ(CheckCounters(root), "");
}

TEST_F(RootTest, ABackupRenameQueuesNoComparison) {
    ContentCompareWanted = true;
    WriteFile(left() / "f", "1");
    WriteFile(right() / "f.~1", "1");
    WriteFile(left() / "g", "1");
    WriteFile(right() / "h", "1");
    TBaseFolderCompare* root = Compare();
    queue.queued.clear();

    // Renaming through the entry, not on disk behind its back, posts the change without a refresh.
    Find("f")->GetEntry(1)->Rename("f.~1");
    Deliver();
    TEntryCompare* backup = Find("f.~1");
    ASSERT_NE(backup, nullptr);
    EXPECT_TRUE(backup->GetEntry(1) && backup->GetEntry(2));
    EXPECT_FALSE(queue.queued.count(backup));
    // The old pair had a left side only, so it leaves the tree once that entry has moved to the
    // backup name.
    EXPECT_EQ(Find("f"), nullptr);

    // The counterpart: an ordinary rename onto an existing twin is queued, which shows that the
    // backup name made the difference above.
    Find("g")->GetEntry(1)->Rename("h");
    Deliver();
    TEntryCompare* h = Find("h");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->GetEntry(1) && h->GetEntry(2));
    EXPECT_TRUE(queue.queued.count(h));
    EXPECT_EQ(CheckCounters(root), "");
}

TEST_F(RootTest, AMissingBaseFolderFindsNoPair) {
    WriteFile(left() / "f", "1");
    // Set up by hand because Compare() would open the right side as well.
    root_ = std::make_unique<TBaseFolderCompare>(&criteria);
    root_->SetEntry(1, OpenBase(left()));
    Build(root_.get(), true);
    TEntry* f = Find("f")->GetEntry(1);
    EXPECT_EQ(root_->FindEntryCompare(f, 2, ecAdded), nullptr);
    EXPECT_EQ(root_->FindEntryCompare(f, 1, ecRemoved), Find("f"));
    // A side that was not set holds the shared placeholder, not nullptr.
    EXPECT_EQ(root_->GetEntry(2), MissingSideContainer());
    // Applying an addition for the missing side must leave the tree alone, so f stays the only
    // child.
    root_->ApplyChange(f, ecAdded, 2);
    EXPECT_EQ(root_->GetChildCount(), 1);
}

TEST_F(RootTest, SwappingSidesTwiceRestoresEverything) {
    WriteFile(left() / "newer", "1", BaseTime + 50);
    WriteFile(right() / "newer", "1");
    WriteFile(left() / "lonely", "1");
    WriteFile(right() / "d" / "r", "1");
    WriteFile(left() / "d" / "l", "1");
    criteria.SetTimeAdjust(1, 10);
    TBaseFolderCompare* root = Compare();
    TEntry* leftBase = root->GetEntry(1);
    TEntry* newerLeft = Find("newer")->GetEntry(1);
    // Taken as copies, since the swaps change the counters in place.
    const auto counters = root->Counters;
    auto* d = static_cast<TFolderCompare*>(Find("d"));
    const auto dCounters = d->Counters;

    root->SwapSides();
    // The entries themselves change sides and are not opened again, hence the comparison of
    // pointers here and for newerLeft.
    EXPECT_EQ(root->GetEntry(2), leftBase);
    // The later file now lies on the right, so seen from the left the pair is older.
    EXPECT_EQ(Find("newer")->State, csLeftOlder);
    EXPECT_EQ(Find("newer")->GetEntry(2), newerLeft);
    EXPECT_EQ(Find("lonely")->State, csRightOnly);
    EXPECT_EQ(criteria.GetTimeAdjust(2), 10);
    EXPECT_EQ(CheckCounters(root), "");
    EXPECT_EQ(root->FindEntryCompare(newerLeft, 2, ecRemoved), Find("newer")) << "look-ups follow the sides";

    root->SwapSides();
    EXPECT_EQ(root->GetEntry(1), leftBase);
    EXPECT_EQ(Find("newer")->State, csLeftNewer);
    EXPECT_EQ(root->Counters, counters);
    EXPECT_EQ(d->Counters, dCounters);
    EXPECT_EQ(criteria.GetTimeAdjust(1), 10);
    EXPECT_EQ(CheckCounters(root), "");

    // The change handlers follow the sides too.
    fs::remove(left() / "lonely");
    // After two swaps side 1 is the left folder again, so the removal has to arrive there and take
    // the one-sided pair out.
    Refresh(1);
    EXPECT_EQ(Find("lonely"), nullptr);
}

TEST_F(RootTest, ClosingPutsThePlaceholdersBack) {
    WriteFile(left() / "sub" / "f", "1");
    WriteFile(right() / "sub" / "f", "1");
    TBaseFolderCompare* root = Compare();
    root->SetDisplayListener(&listener);
    // Emptied just before the call, so a single notice from the reset would show.
    listener.notices.clear();
    root->ClearChildren();
    EXPECT_TRUE(listener.notices.empty()) << "no notices while resetting";
    EXPECT_EQ(root->GetChildCount(), 0);
    EXPECT_EQ(root->GetEntry(1), MissingSideContainer());
    EXPECT_EQ(root->GetEntry(2), MissingSideContainer());
    // With Built cleared, the emptied root is not taken for a compared folder that has no files.
    EXPECT_FALSE(root->Built);
}

} // namespace
