// Synchronise on trees the user never opened: pairs whose content comparison
// has not run are compared before their action is picked, a comparison that
// fails is a failed item, a folder that cannot be read fails alone and is
// never taken for empty, and a folder that goes to the trash goes whole.
#include "SynchedThreads.h"
#include "entStreams.h"
#include "opSettings.h"
#include "opSync.h"
#include "op_fixture.h"
#include "sesBackground.h"
#include "sync_presets.h"
#include "zvLog.h"
#include "zvTestUnreadable.h"

namespace {

using namespace optest;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    timespec times[2] = {{BaseTime, 0}, {BaseTime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// "relative path=content" of every file below root, and "relative path/" of every folder.
std::vector<std::string> TreeOf(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out.push_back(e.is_directory() ? rel + "/" : rel + "=" + ReadAll(e.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class SyncPendingTest : public TOpFixture {
protected:
    // Changed files have the size and time of their old copies: only their
    // contents tell them apart.
    void BuildTrees() override {
        WriteText(left() / "top.txt", "aaaa");
        WriteText(left() / "d" / "same.txt", "ssss");
        WriteText(left() / "d" / "e" / "f.txt", "1111");
        WriteText(left() / "d" / "e" / "g.txt", "gggg");
        WriteText(left() / "d" / "new" / "n.txt", "nn");
        WriteText(right() / "d" / "same.txt", "ssss");
        WriteText(right() / "d" / "e" / "g.txt", "gggg");
        WriteRightChanges();
    }
    void WriteRightChanges() {
        WriteText(right() / "top.txt", "aaab");
        WriteText(right() / "d" / "e" / "f.txt", "2222");
        WriteText(right() / "d" / "e" / "old.txt", "oo");
    }
    bool ExpandOnSetUp() const override { return false; }
    void TearDown() override {
        StopCompareThread();
        SetContentCompareQueue(nullptr);
        TOpFixture::TearDown();
    }
    // A fresh comparison by content alone; no folder below the root is opened.
    void LoadByContent(int32_t criterion) {
        TCompareCriteria* criteria = session->CompareCriteria.get();
        for (int32_t c : {int32_t{ccCRC}, int32_t{ccBinary}, int32_t{ccRulesBased}, int32_t{ccTimestamp}})
            criteria->SetCriterion(c, c == criterion);
        ReloadUnopened();
    }
    TEntryCompare* Child(const std::string& name) {
        for (TEntryCompare* c : session->Root->Children)
            if (c->GetName() == name) return c;
        return nullptr;
    }
};

TEST_F(SyncPendingTest, AMirrorOfUnopenedFoldersComparesTheirFilesFirst) {
    struct TCase {
        const char* what;
        int32_t criterion;
        bool background; // the background comparison runs and may have the pairs in hand
    };
    const TCase cases[] = {
        {"binary, queued", ccBinary, false},
        {"CRC, queued", ccCRC, false},
        {"binary, compared in the background meanwhile", ccBinary, true},
        {"CRC, compared in the background meanwhile", ccCRC, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRightChanges();
        if (c.background) StartCompareThread();
        LoadByContent(c.criterion);
        TEntryCompare* d = Child("d");
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->IsTFolderCompare());
        EXPECT_FALSE(static_cast<TFolderCompare*>(d)->Built.load()) << "the test needs an unopened folder";

        TSyncPreset preset = ScriptPreset(stMirrorToRight);
        TOpSync op(session, &preset);
        op.RunAndWait();
        WaitIdle();
        EXPECT_FALSE(op.HadErrors.load()) << testing::PrintToString(op.GetProblems());
        EXPECT_EQ(TreeOf(right()), TreeOf(left()));
        StopCompareThread();
        SetContentCompareQueue(nullptr);
    }
}

// A pair whose comparison cannot be had plans nothing: it fails as an item
// with the reason, and every other item runs.
TEST_F(SyncPendingTest, AComparisonThatFailsIsAFailedItem) {
    const struct {
        int32_t criterion;
        const char* reason; // the start of what follows the pair's path
    } cases[] = {{ccBinary, ": "}, {ccCRC, ": the contents could not be read"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.criterion);
        WriteRightChanges();
        WriteText(left() / "gone.txt", "vvvv");
        WriteText(right() / "gone.txt", "vvvw");
        LoadByContent(c.criterion);
        // Listed, then gone from the disk before its content is read.
        fs::remove(right() / "gone.txt");
        TSyncPreset preset = ScriptPreset(stMirrorToRight);
        TOpSync op(session, &preset);
        op.RunAndWait();
        WaitIdle();
        std::vector<std::string> failed;
        for (int32_t i = 0; i < op.ItemCount(); ++i)
            if (op.GetItem(i)->Status == isFailed) failed.push_back(op.GetItem(i)->Pair->GetName());
        EXPECT_EQ(failed, std::vector<std::string>{"gone.txt"});
        ASSERT_EQ(op.GetProblems().size(), 1u);
        EXPECT_EQ(op.GetProblems()[0].rfind(std::string("Unable to compare gone.txt") + c.reason, 0), 0u)
            << op.GetProblems()[0];
        EXPECT_FALSE(fs::exists(right() / "gone.txt"));
        EXPECT_EQ(ReadAll(right() / "d" / "e" / "f.txt"), "1111") << "the other items ran";
        fs::remove(left() / "gone.txt");
    }
}

// A pair still undecided when the sync plans (a comparison that gave no
// answer, or one no content criterion decides) is never planned as "no
// action" in silence: it fails with the reason and nothing of it changes.
TEST_F(SyncPendingTest, APairStillUndecidedIsAFailedItemNotASilentNoAction) {
    LoadByContent(ccTimestamp);
    TEntryCompare* top = Child("top.txt");
    ASSERT_NE(top, nullptr);
    top->State = csPending;
    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    TOpSync op(session, &preset);
    op.RunAndWait();
    WaitIdle();
    const std::vector<std::string> problems = op.GetProblems();
    ASSERT_EQ(problems.size(), 1u) << testing::PrintToString(problems);
    EXPECT_EQ(problems[0].rfind("Unable to compare top.txt: its comparison has not finished", 0), 0u) << problems[0];
    EXPECT_EQ(ReadAll(right() / "top.txt"), "aaab");
}

// The comparisons the gathering runs show as its current item and stop at
// the operation's cancel, which also ends the gathering.
TEST_F(SyncPendingTest, ACancelStopsTheComparisonUnderWayAndTheGathering) {
    LoadByContent(ccRulesBased);
    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    TOpSync op(session, &preset);
    std::vector<std::string> shown;
    bool cancelSeen = false;
    // The rules decide once the bytes differ: the first call cancels the run.
    SetRulesFileComparer([&](TEntry*, TEntry*, TContentResult, const TCompareControl& control) {
        shown.push_back(OperationProgress.GetCurrentItem());
        op.Cancel();
        cancelSeen = control.Cancel && control.Cancel->load() != 0;
        return crUnknown;
    });
    RunProcInThreadAndWait([&](void*) { op.Prepare(); });
    SetRulesFileComparer(nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{"Comparing d/e/f.txt"}) << "one comparison, shown, then none";
    EXPECT_TRUE(cancelSeen);
    EXPECT_EQ(op.ItemCount(), 0);
    EXPECT_TRUE(op.GetProblems().empty()) << testing::PrintToString(op.GetProblems());
}

// A folder that cannot be read is reported and fails alone: its siblings and
// later folders are synchronised, and its old copy on the other side stays.
class SyncUnreadableTest : public TOpFixture {
protected:
    void BuildTrees() override {
        WriteText(left() / "a" / "x.txt", "x");
        WriteText(left() / "b" / "y.txt", "y");
        WriteText(left() / "c" / "z.txt", "z");
        WriteText(right() / "b" / "old.txt", "keep me");
        WriteText(right() / "r" / "k.txt", "keep me too");
    }
    bool ExpandOnSetUp() const override { return false; }
};

TEST_F(SyncUnreadableTest, OneUnreadFolderFailsAloneAndIsNeverTakenForEmpty) {
    ReloadUnopened();
    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    TOpSync op(session, &preset);
    {
        TUnreadableFolder lb(dir_, left() / "b");
        TUnreadableFolder rr(dir_, right() / "r");
        op.RunAndWait();
        WaitIdle();
    }
    std::vector<std::string> failed;
    for (int32_t i = 0; i < op.ItemCount(); ++i)
        if (op.GetItem(i)->Status == isFailed) failed.push_back(op.GetItem(i)->Pair->GetName());
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"b", "r"}));
    std::vector<std::string> problems = op.GetProblems();
    std::sort(problems.begin(), problems.end());
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].rfind("Unable to read " + (left() / "b").string() + ": ", 0), 0u) << problems[0];
    EXPECT_EQ(problems[1].rfind("Unable to read " + (right() / "r").string() + ": ", 0), 0u) << problems[1];
    EXPECT_EQ(ReadAll(right() / "a" / "x.txt"), "x");
    EXPECT_EQ(ReadAll(right() / "c" / "z.txt"), "z");
    EXPECT_EQ(ReadAll(right() / "b" / "old.txt"), "keep me");
    EXPECT_EQ(ReadAll(right() / "r" / "k.txt"), "keep me too");
    EXPECT_FALSE(fs::exists(right() / "b" / "y.txt"));
}

// To the trash an orphan folder goes as one item when nothing in it is new
// since the comparison; with something new only what was shown goes.
class SyncTrashTest : public TOpFixture {
protected:
    void BuildTrees() override {
        WriteText(left() / "keep.txt", "k");
        WriteTrees();
    }
    void WriteTrees() {
        WriteText(right() / "gone" / "g1.txt", "1");
        WriteText(right() / "gone" / "sub" / "g2.txt", "2");
    }
    void TearDown() override {
        SetEntryLayerSettingsSource(nullptr);
        TOpFixture::TearDown();
    }
};

TEST_F(SyncTrashTest, AnOrphanFolderGoesToTheTrashWholeUnlessItHoldsSomethingNew) {
    SetEntryLayerSettingsSource([] {
        TEntryLayerSettings s;
        s.Recycle = true;
        return s;
    });
    const fs::path gone = right() / "gone";
    const struct {
        const char* what;
        bool late;
        std::vector<std::string> trashed;
    } cases[] = {
        {"nothing new: one item", false, {gone.string()}},
        {"a file appeared: entry by entry",
         true,
         {(gone / "g1.txt").string(), (gone / "sub" / "g2.txt").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteTrees();
        session->ReloadComparison();
        PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no reload");
        WaitIdle();
        const std::vector<std::string> before = trashHome.OriginalPaths();
        TSyncPreset preset = ScriptPreset(stMirrorToRight);
        TOpSync op(session, &preset);
        RunProcInThreadAndWait([&](void*) { op.Prepare(); });
        if (c.late) WriteText(gone / "sub" / "late.txt", "late");
        op.StartOperation();
        op.WaitFor();
        WaitIdle();
        std::vector<std::string> trashed;
        for (const std::string& p : trashHome.OriginalPaths())
            if (std::find(before.begin(), before.end(), p) == before.end()) trashed.push_back(p);
        EXPECT_EQ(trashed, c.trashed);
        EXPECT_FALSE(fs::exists(gone / "g1.txt"));
        EXPECT_FALSE(fs::exists(gone / "sub" / "g2.txt"));
        EXPECT_EQ(fs::exists(gone / "sub" / "late.txt"), c.late);
        for (const std::string& p : trashed)
            EXPECT_TRUE(trashHome.TakeOut(p)) << p;
        if (!c.late) {
            EXPECT_FALSE(op.HadErrors.load()) << testing::PrintToString(op.GetProblems());
        }
        fs::remove_all(gone);
    }
}

} // namespace
