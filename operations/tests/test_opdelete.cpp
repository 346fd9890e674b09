// Delete on a loaded comparison of real folders: both sides, the trash,
// the same folder on both sides, read-only sides and the scripts' side filter.
#include "entStreams.h"
#include "opDelete.h"
#include "opSettings.h"
#include "op_fixture.h"
#include "zvTestUnreadable.h"

namespace {

using namespace optest;

// "name:side:status" per item, the name from the item's own entry (which
// keeps its name also after the pair left the tree).
std::vector<std::string> Statuses(TOpList& op) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < op.ItemCount(); ++i) {
        TOpItem* item = op.GetItem(i);
        // Each item here stands for one side, so Sides, 1 or 2, also serves as the index of its
        // entry.
        TEntry* entry = item->Entry(item->Sides);
        out.push_back((entry ? entry->Name : std::string("?")) + ":" + std::to_string(item->Sides) + ":" +
                      std::to_string(item->Status));
    }
    return out;
}

class OpDeleteTest : public TOpFixture {
protected:
    // The left d holds x.txt and sub/y.txt, the right d just x.txt. Selecting both.txt and d on
    // both sides therefore gives three files on the left and two on the right, in four items.
    void BuildTrees() override {
        WriteFile(left() / "both.txt", 10);
        WriteFile(right() / "both.txt", 10);
        WriteFile(left() / "d" / "x.txt", 3);
        WriteFile(left() / "d" / "sub" / "y.txt", 4);
        WriteFile(right() / "d" / "x.txt", 3);
        WriteFile(left() / "solo.txt", 2);
    }
    // Both settings sources are global, so they are reset here to keep one test's settings out of
    // the next.
    void TearDown() override {
        SetOperationSettingsSource(nullptr);
        SetEntryLayerSettingsSource(nullptr);
        TOpFixture::TearDown();
    }
    static void SetRecycle(bool on) {
        // The flag is captured by value because the source is called long after SetRecycle has
        // returned.
        SetEntryLayerSettingsSource([on] {
            TEntryLayerSettings s;
            s.Recycle = on;
            return s;
        });
    }
};

TEST_F(OpDeleteTest, DeletesBothSidesAndWeighsEachEntry) {
    SetRecycle(false);
    Select({"both.txt", "d"}, SideBoth);
    {
        // This operation is prepared but not run, and its scope ends before the real one starts on
        // the same selection.
        TOpDelete counted(session);
        counted.Prepare();
        EXPECT_EQ(counted.LeftFileCount, 3);
        EXPECT_EQ(counted.RightFileCount, 2);
        ASSERT_EQ(counted.ItemCount(), 4);
        // Without the trash a folder weighs every entry below it: x.txt, sub, y.txt.
        EXPECT_EQ(counted.ItemWeight(counted.GetItem(0)), 3 * MinFileProgressBytes);
        // Item 2 is the left both.txt, after the two items of d: one entry, one minimum share. Its
        // size of 10 bytes plays no part.
        EXPECT_EQ(counted.ItemWeight(counted.GetItem(2)), MinFileProgressBytes);
        // The weight is worked out from the settings at the time of the call, so the prepared
        // operation answers differently at once.
        SetRecycle(true);
        EXPECT_EQ(counted.ItemWeight(counted.GetItem(0)), MinFileProgressBytes) << "one move to the trash";
        // Without switching back, the run below would move the files to the trash instead of
        // deleting them.
        SetRecycle(false);
    }
    TOpDelete op(session);
    op.RunAndWait();
    EXPECT_EQ(Statuses(op), (std::vector<std::string>{"d:1:1", "d:2:1", "both.txt:1:1", "both.txt:2:1"}));
    EXPECT_FALSE(op.HadErrors);
    EXPECT_FALSE(fs::exists(left() / "both.txt"));
    EXPECT_FALSE(fs::exists(right() / "both.txt"));
    EXPECT_FALSE(fs::exists(left() / "d"));
    EXPECT_FALSE(fs::exists(right() / "d"));
    EXPECT_TRUE(fs::exists(left() / "solo.txt"));
    WaitIdle();
    // Only the row of solo.txt is left. The wait before it matters because the rows of deleted
    // entries may go after the run itself has ended.
    EXPECT_EQ(session->DisplayList->Count(), 1);
}

TEST_F(OpDeleteTest, RecycleMovesToTheTrash) {
    SetRecycle(true);
    Select({"solo.txt"}, SideLeft);
    TOpDelete op(session);
    op.RunAndWait();
    EXPECT_EQ(Statuses(op), (std::vector<std::string>{"solo.txt:1:1"}));
    EXPECT_FALSE(fs::exists(left() / "solo.txt"));
    // A file missing from its folder could also have been deleted for good; finding it in the
    // trash proves the move.
    EXPECT_TRUE(trashHome.TakeOut(left() / "solo.txt"));
}

TEST_F(OpDeleteTest, TheSameFolderOnBothSidesIsDeletedOnce) {
    // Both sides of a new comparison on one folder share the entry objects.
    session->LoadFolders(left().string(), left().string());
    // Loading goes on after LoadFolders returns, and Root may still be null meanwhile, so it is
    // tested before Built is read.
    PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
    WaitIdle();
    TEntryCompare* pair = session->DisplayList->GetNode(RowOf("d"));
    // This is the precondition of the test: with two separate entries, two items would be right.
    // As they are one object, a second item would try to delete a folder that is already gone.
    ASSERT_EQ(pair->GetEntry(1), pair->GetEntry(2));
    SetRecycle(false);
    Select({"d"}, SideBoth);
    TOpDelete op(session);
    op.RunAndWait();
    EXPECT_EQ(Statuses(op), (std::vector<std::string>{"d:1:1"}));
    EXPECT_FALSE(op.HadErrors) << (op.GetProblems().empty() ? "" : op.GetProblems()[0]);
    EXPECT_FALSE(fs::exists(left() / "d"));
}

TEST_F(OpDeleteTest, SideFilterAndReadOnlySidesSkipItems) {
    SetRecycle(false);
    struct TCase {
        const char* what;
        // The filter is a bit set: 1 is left, 2 is right and 3 is both.
        int32_t filter;
        bool leftReadOnly;
        std::vector<std::string> items;
    };
    const std::vector<TCase> cases = {
        {"right only", 2, false, {"both.txt:1:2", "both.txt:2:1"}},
        {"left only", 1, false, {"both.txt:1:1", "both.txt:2:2"}},
        {"left read-only", 3, true, {"both.txt:1:2", "both.txt:2:1"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous round deleted at least one of the two files, so both are written again and
        // the comparison is reloaded to see them.
        WriteFile(left() / "both.txt", 10);
        WriteFile(right() / "both.txt", 10);
        session->ReloadComparison();
        PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
        WaitIdle();
        session->ExpandAll();
        WaitIdle();
        const bool readOnly = c.leftReadOnly;
        // The source stays installed beyond this round, hence the copied flag instead of a
        // reference to the case.
        SetOperationSettingsSource([readOnly] {
            TOperationSettings s;
            s.LeftReadOnlySwitch = readOnly;
            return s;
        });
        session->DisplayList->ClearSelection();
        Select({"both.txt"}, SideBoth);
        std::unique_ptr<TOpDelete> op(TOpDelete::CreateForSides(session, c.filter));
        op->RunAndWait();
        EXPECT_EQ(Statuses(*op), c.items);
        for (int32_t side = 1; side <= 2; ++side) {
            // The expected items are in side order, so side 1 is at index 0. The last character is
            // the status: both.txt:1:2 ends in 2, skipped, so the left file must still exist.
            const bool kept = c.items[static_cast<size_t>(side - 1)].back() == '2';
            EXPECT_EQ(fs::exists((side == 1 ? left() : right()) / "both.txt"), kept) << side;
        }
        // The operation goes before the next round reloads the comparison, so it does not outlive
        // the tree its items came from.
        op.reset();
        WaitIdle();
    }
}

TEST_F(OpDeleteTest, AutoStartOnlyWithoutConfirmationAndSomethingToDo) {
    SetOperationSettingsSource([] {
        TOperationSettings s;
        s.ConfirmFileDelete = false;
        s.LeftReadOnlySwitch = true;
        return s;
    });
    Select({"solo.txt"}, SideLeft);
    // solo.txt exists on the left alone and that side is read-only, so nothing can be deleted.
    // AutoStart stays false although no confirmation is wanted.
    std::unique_ptr<TOpDelete> readOnly(TOpDelete::CreateWithShift(session, true));
    readOnly->Prepare();
    EXPECT_TRUE(readOnly->ShiftDown);
    EXPECT_FALSE(readOnly->AutoStart);
    readOnly.reset();

    SetOperationSettingsSource([] {
        TOperationSettings s;
        s.ConfirmFileDelete = false;
        return s;
    });
    // The new source replaces the old one as a whole, so the left side is writable again and the
    // same selection now starts by itself.
    TOpDelete op(session);
    op.Prepare();
    EXPECT_TRUE(op.AutoStart);
    EXPECT_TRUE(fs::exists(left() / "solo.txt")) << "Prepare deletes nothing";

    // Without a source the operation falls back to settings that ask for confirmation, which keeps
    // AutoStart off.
    SetOperationSettingsSource(nullptr);
    TOpDelete confirmed(session);
    confirmed.Prepare();
    EXPECT_FALSE(confirmed.AutoStart);
}

TEST_F(OpDeleteTest, SummaryNamesTheOnlyFileOrCountsThem) {
    SetRecycle(false);
    Select({"solo.txt"}, SideLeft);
    TOpDelete op(session);
    op.RunAndWait();
    std::string summary;
    op.GetSummaryText(summary);
    EXPECT_EQ(summary, "Deleted " + (left() / "solo.txt").string());

    // The row of solo.txt has to be gone before the next selection is made.
    WaitIdle();
    session->DisplayList->ClearSelection();
    Select({"both.txt", "d"}, SideLeft);
    TOpDelete many(session);
    many.RunAndWait();
    many.GetSummaryText(summary);
    // The summary counts files, not items: both.txt, d/x.txt and d/sub/y.txt make 3, though just
    // two items were selected.
    EXPECT_EQ(summary, "Successfully Deleted 3 Files");
}

// A selected folder holding a folder that cannot be read fails as one item
// before anything of it is deleted; the other items run.
class OpDeleteUnreadableTest : public OpDeleteTest {
protected:
    // With the tree left unexpanded, sub has not been read before the run, so the operation itself
    // has to read it and meets the error. An expanded tree would already know its contents.
    bool ExpandOnSetUp() const override { return false; }
};

TEST_F(OpDeleteUnreadableTest, AnUnreadFolderFailsItsItemAndNothingOfItGoes) {
    SetRecycle(false);
    ReloadUnopened();
    Select({"d", "solo.txt"}, SideLeft);
    TOpDelete op(session);
    {
        // The folder is unreadable just within this block. It has to be readable again before the
        // checks below look for y.txt inside it.
        TUnreadableFolder sub(dir_, left() / "d" / "sub");
        op.RunAndWait();
        WaitIdle();
    }
    EXPECT_EQ(Statuses(op), (std::vector<std::string>{"d:1:255", "solo.txt:1:1"}));
    ASSERT_EQ(op.GetProblems().size(), 1u);
    // Searching from position 0 and expecting 0 tests the start of the text alone, because the
    // system's error message after the colon can differ.
    EXPECT_EQ(op.GetProblems()[0].rfind("Unable to read " + (left() / "d" / "sub").string() + ": ", 0), 0u)
        << op.GetProblems()[0];
    // x.txt could have been deleted without trouble; that it is still there shows the whole folder
    // is read before its first entry goes.
    EXPECT_TRUE(fs::exists(left() / "d" / "x.txt"));
    EXPECT_TRUE(fs::exists(left() / "d" / "sub" / "y.txt"));
    EXPECT_FALSE(fs::exists(left() / "solo.txt"));
}

} // namespace
