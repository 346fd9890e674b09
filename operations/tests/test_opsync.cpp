// Synchronise on a loaded comparison of two real folder trees: the actions
// each sync type gives every pair state, the order and grouping of the
// items, orphan folders created or deleted, and runs that change the disk.
#include "SynchedThreads.h"
#include "opSettings.h"
#include "opSync.h"
#include "op_fixture.h"
#include "sync_presets.h"
#include "zvLog.h"
#include "zvTestNames.h"

#include <atomic>
#include <map>
#include <thread>

namespace {

using namespace optest;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OpSyncTest : public TOpFixture {
protected:
    void TearDown() override {
        SetOperationSettingsSource({});
        ScriptConfirmMode = cmPrompt;
        TOpFixture::TearDown();
    }

    // "path=action" per item, in item order.
    static std::vector<std::string> Actions(TOpSync& op) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < op.ItemCount(); ++i) {
            TOpItem* item = op.GetItem(i);
            if (item->Status == isSkipped) continue;
            out.push_back(TOpSync::PairPath(item->Pair) + "=" + std::to_string(item->Action));
        }
        return out;
    }
    std::vector<std::string> Gather(TSyncType type, bool createEmpty = false) {
        TSyncPreset preset = ScriptPreset(type, createEmpty);
        TOpSync op(session, &preset);
        RunProcInThreadAndWait([&](void*) { op.Prepare(); });
        return Actions(op);
    }
    void Run(TOpSync& op) {
        op.RunAndWait();
        WaitIdle();
    }
};

// One file per compare state.
class SyncTableTest : public OpSyncTest {
protected:
    void BuildTrees() override {
        WriteFile(left() / "same.txt", 10);
        WriteFile(right() / "same.txt", 10);
        WriteFile(left() / "diff.txt", 10);
        WriteFile(right() / "diff.txt", 20);
        WriteFile(left() / "newer.txt", 10, BaseTime + 3600);
        WriteFile(right() / "newer.txt", 10);
        WriteFile(left() / "older.txt", 10);
        WriteFile(right() / "older.txt", 10, BaseTime + 3600);
        WriteFile(left() / "lonly.txt", 10);
        WriteFile(right() / "ronly.txt", 10);
    }
};

TEST_F(SyncTableTest, EachTypeGivesEveryStateTheActionOfItsRow) {
    // The states the tree must show for the table below to mean what it says.
    const std::map<std::string, TCompareState> states = {
        {"same.txt", csExact},      {"diff.txt", csDifferent}, {"newer.txt", csLeftNewer},
        {"older.txt", csLeftOlder}, {"lonly.txt", csLeftOnly}, {"ronly.txt", csRightOnly}};
    for (const auto& [name, state] : states) {
        TEntryCompare* pair = session->DisplayList->GetNode(RowOf(name));
        ASSERT_EQ(pair->State.load(), state) << name;
    }

    // Actions per file in name order: diff, lonly, newer, older, ronly, same
    // (deletions first). 1 copy to left, 2 copy to right, 3/4 delete left/right.
    struct TCase {
        TSyncType type;
        const char* name;
        std::vector<std::string> items;
    };
    const TCase cases[] = {
        {stUpdateRight, "Update Target on Right", {"lonly.txt=2", "newer.txt=2"}},
        {stUpdateLeft, "Update Target on Left", {"older.txt=1", "ronly.txt=1"}},
        {stBidirectional,
         "Bidirectional Update",
         {"lonly.txt=2", "newer.txt=2", "older.txt=1", "ronly.txt=1"}},
        {stMirrorToRight,
         "Mirror Left to Right",
         {"ronly.txt=4", "diff.txt=2", "lonly.txt=2", "newer.txt=2", "older.txt=2"}},
        {stMirrorToLeft,
         "Mirror Right to Left",
         {"lonly.txt=3", "diff.txt=1", "newer.txt=1", "older.txt=1", "ronly.txt=1"}},
    };
    for (const TCase& c : cases) {
        EXPECT_STREQ(SyncOps[c.type].Name, c.name);
        EXPECT_EQ(Gather(c.type), c.items) << c.name;
    }
}

TEST_F(SyncTableTest, MirrorRunMakesTheRightEqualTheLeft) {
    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    ScriptConfirmMode = cmYesToAll; // the script's answer to "replace newer?"
    TOpSync op(session, &preset);
    Run(op);
    EXPECT_FALSE(op.HadErrors.load()) << (op.GetProblems().empty() ? "" : op.GetProblems()[0]);
    for (const char* name : {"same.txt", "diff.txt", "newer.txt", "older.txt", "lonly.txt"}) {
        EXPECT_TRUE(fs::exists(right() / name)) << name;
        EXPECT_EQ(ReadAll(right() / name), ReadAll(left() / name)) << name;
    }
    EXPECT_FALSE(fs::exists(right() / "ronly.txt"));
    EXPECT_TRUE(fs::exists(left() / "ronly.txt") == false);
    EXPECT_EQ(MTime(right() / "newer.txt"), BaseTime + 3600);
    std::string summary;
    op.GetSummaryText(summary);
    EXPECT_EQ(summary, "Successfully Synchronized 5 Files");
    // The tree shows the new states: every remaining pair is exact.
    EXPECT_EQ(Gather(stMirrorToRight), std::vector<std::string>{});
}

TEST_F(SyncTableTest, OneCopiedFileIsItsOwnSummary) {
    TSyncPreset preset = ScriptPreset(stUpdateLeft);
    preset.Actions = {0, 0, 0, 0, 0, 0, 1}; // only the right orphan
    TOpSync op(session, &preset);
    Run(op);
    std::string summary;
    op.GetSummaryText(summary);
    EXPECT_EQ(summary,
              "Copied " + (right() / "ronly.txt").string() + " to " + (left() / "ronly.txt").string());
}

// The interactive run answers its questions by the SyncInteractive
// preference on its own thread; the program-wide mode other threads and
// scripts read never changes.
class SyncAnswerTest : public OpSyncTest {
protected:
    void BuildTrees() override {
        // Left older: copying to the right replaces a newer file, which asks.
        for (int i = 0; i < 4; ++i) {
            WriteFile(left() / (Numbered("o", i) + ".txt"), 10);
            WriteFile(right() / (Numbered("o", i) + ".txt"), 10, BaseTime + 3600);
        }
    }
};

TEST_F(SyncAnswerTest, AnswerModeHoldsForTheOperationOnly) {
    struct TCase {
        uint8_t syncInteractive;
        bool defined;
        TScriptConfirmMode scriptMode;
        bool replaced;
    };
    const TCase cases[] = {
        {cmYesToAll, false, cmPrompt, true},
        {cmNoToAll, false, cmPrompt, false},
        {cmNoToAll, false, cmYesToAll, false}, // the preference wins for its run
        {cmNoToAll, true, cmYesToAll, true},   // a script's preset keeps the script's mode
    };
    int i = 0;
    for (const TCase& c : cases) {
        const std::string name = Numbered("o", i++) + ".txt";
        SetOperationSettingsSource([&] {
            TOperationSettings s;
            s.SyncInteractive = c.syncInteractive;
            return s;
        });
        ScriptConfirmMode = c.scriptMode;
        session->DisplayList->ClearSelection();
        Select({name}, 3);
        TSyncPreset preset = ScriptPreset(stMirrorToLeft);
        preset.Actions = {0, 0, 0, 0, 2, 0, 0}; // left older: copy to the right
        preset.JustSelection = 1;
        preset.Defined = c.defined;
        TOpSync op(session, &preset);
        op.UsePreset(preset);
        RunProcInThreadAndWait([&](void*) { op.GatherSyncItems(); });
        ASSERT_EQ(Actions(op), std::vector<std::string>{name + "=2"});
        std::atomic<bool> changed{false};
        op.OnProgress = [&](TOpList*, int32_t, int32_t, int32_t) {
            if (ScriptConfirmMode != c.scriptMode) changed = true;
        };
        op.StartOperation();
        op.WaitFor();
        WaitIdle();
        EXPECT_FALSE(changed.load()) << name;
        EXPECT_EQ(ScriptConfirmMode, c.scriptMode) << name;
        EXPECT_EQ(MTime(right() / name), c.replaced ? BaseTime : BaseTime + 3600) << name;
        EXPECT_EQ(op.GetItem(0)->Status, c.replaced ? isDone : isSkipped) << name;
    }
}

TEST_F(SyncTableTest, FailingCopyLeavesTheOldTargetIntact) {
    TSyncPreset preset = ScriptPreset(stUpdateRight);
    TOpSync op(session, &preset);
    RunProcInThreadAndWait([&](void*) { op.Prepare(); });
    ASSERT_EQ(Actions(op), (std::vector<std::string>{"lonly.txt=2", "newer.txt=2"}));
    // The newer source goes away before the run: its copy fails.
    fs::remove(left() / "newer.txt");
    const std::string before = ReadAll(right() / "newer.txt");
    op.StartOperation();
    op.WaitFor();
    WaitIdle();
    EXPECT_TRUE(op.HadErrors.load());
    EXPECT_EQ(op.GetItem(1)->Status, isFailed);
    EXPECT_EQ(op.GetItem(0)->Status, isDone); // the run went on
    EXPECT_TRUE(fs::exists(right() / "lonly.txt"));
    EXPECT_EQ(ReadAll(right() / "newer.txt"), before);
    EXPECT_EQ(MTime(right() / "newer.txt"), BaseTime);
    EXPECT_FALSE(op.GetProblems().empty());
    for (const auto& entry : fs::directory_iterator(right()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Orphan folders: empty ones created only on request, folders deleted whole.
class SyncFolderTest : public OpSyncTest {
protected:
    void BuildTrees() override {
        fs::create_directories(left() / "empty");
        fs::create_directories(left() / "nest" / "a");
        fs::create_directories(left() / "nest" / "b");
        WriteFile(left() / "d" / "x.txt", 5);
        WriteFile(left() / "d" / "y.txt", 5);
        WriteFile(right() / "d" / "zr.txt", 5);
        WriteFile(right() / "gone" / "g1.txt", 5);
        WriteFile(right() / "gone" / "sub" / "g2.txt", 5);
        WriteFile(left() / "keep.txt", 5);
    }
};

TEST_F(SyncFolderTest, EmptyOrphanFoldersAreItemsOnlyWhenAsked) {
    EXPECT_EQ(Gather(stUpdateRight, true),
              (std::vector<std::string>{"d/x.txt=2", "d/y.txt=2", "empty/=2", "nest/a/=2", "nest/b/=2",
                                        "keep.txt=2"}));
    EXPECT_EQ(Gather(stUpdateRight, false),
              (std::vector<std::string>{"d/x.txt=2", "d/y.txt=2", "keep.txt=2"}));

    TSyncPreset preset = ScriptPreset(stUpdateRight, true);
    TOpSync op(session, &preset);
    Run(op);
    EXPECT_FALSE(op.HadErrors.load());
    EXPECT_TRUE(fs::is_directory(right() / "empty"));
    EXPECT_TRUE(fs::is_directory(right() / "nest" / "a"));
    EXPECT_TRUE(fs::is_directory(right() / "nest" / "b"));
    EXPECT_EQ(ReadAll(right() / "d" / "x.txt"), std::string(5, 'x'));
    EXPECT_TRUE(fs::exists(right() / "d" / "zr.txt"));
}

TEST_F(SyncFolderTest, OrphanFolderIsDeletedWholeButKeepsWhatAppearedLater) {
    const std::vector<std::string> items = Gather(stMirrorToRight);
    // Within each run of items of one parent the deletions come first.
    EXPECT_EQ(items,
              (std::vector<std::string>{"d/zr.txt=4", "d/x.txt=2", "d/y.txt=2", "gone/=4", "keep.txt=2"}));

    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    TOpSync op(session, &preset);
    RunProcInThreadAndWait([&](void*) { op.Prepare(); });
    // Recounted for the dialog: the two files below the folder to delete.
    EXPECT_EQ(op.RightFileCount, 3);
    EXPECT_EQ(op.RightByteCount, 15);
    // A file that appears after the items were gathered is not the sync's.
    WriteFile(right() / "gone" / "sub" / "late.txt", 7);
    op.StartOperation();
    op.WaitFor();
    WaitIdle();
    EXPECT_FALSE(fs::exists(right() / "gone" / "g1.txt"));
    EXPECT_FALSE(fs::exists(right() / "gone" / "sub" / "g2.txt"));
    EXPECT_EQ(ReadAll(right() / "gone" / "sub" / "late.txt"), std::string(7, 'x'));
    EXPECT_FALSE(fs::exists(right() / "d" / "zr.txt"));
    ASSERT_EQ(op.GetProblems().size(), 2u);
    EXPECT_NE(op.GetProblems()[0].find((right() / "gone" / "sub").string()), std::string::npos);
    EXPECT_TRUE(op.HadErrors.load());
}

TEST_F(SyncFolderTest, OrphanFolderWithNothingNewGoesWhole) {
    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    TOpSync op(session, &preset);
    Run(op);
    EXPECT_FALSE(op.HadErrors.load()) << (op.GetProblems().empty() ? "" : op.GetProblems()[0]);
    EXPECT_FALSE(fs::exists(right() / "gone"));
    EXPECT_EQ(ReadAll(right() / "keep.txt"), std::string(5, 'x'));
    EXPECT_EQ(Gather(stMirrorToRight), std::vector<std::string>{});
}

// An orphan folder holding a file the filters exclude is not deleted whole:
// only its included contents go, and the excluded file stays.
class SyncFilteredTest : public OpSyncTest {
protected:
    void BuildTrees() override {
        WriteFile(right() / "gone" / "a.txt", 5);
        WriteFile(right() / "gone" / "sub" / "b.txt", 5);
        WriteFile(right() / "gone" / "sub" / "keep.tmp", 5);
        WriteFile(left() / "x.txt", 5);
    }
};

TEST_F(SyncFilteredTest, ExcludedEntriesKeepTheirFolder) {
    session->CompareCriteria->ExcludeFiles = {"*.tmp"};
    session->CompareCriteria->UpdateNameFilters();
    session->LoadFolders(left().string(), right().string());
    PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no reload");
    WaitIdle();
    session->ExpandAll();
    WaitIdle();

    EXPECT_EQ(Gather(stMirrorToRight),
              (std::vector<std::string>{"gone/sub/b.txt=4", "gone/a.txt=4", "x.txt=2"}));
    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    TOpSync op(session, &preset);
    Run(op);
    EXPECT_FALSE(fs::exists(right() / "gone" / "a.txt"));
    EXPECT_FALSE(fs::exists(right() / "gone" / "sub" / "b.txt"));
    EXPECT_TRUE(fs::exists(right() / "gone" / "sub" / "keep.tmp"));
}

TEST_F(SyncFolderTest, JustSelectionTakesAFolderAndItsSelectedChildOnce) {
    Select({"d", "d/x.txt"}, 3);
    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    preset.JustSelection = 1;
    TOpSync op(session, &preset);
    RunProcInThreadAndWait([&](void*) { op.Prepare(); });
    EXPECT_EQ(Actions(op), (std::vector<std::string>{"d/zr.txt=4", "d/x.txt=2", "d/y.txt=2"}));

    Select({"keep.txt"}, 3);
    RunProcInThreadAndWait([&](void*) { op.GatherSyncItems(); });
    EXPECT_EQ(Actions(op), (std::vector<std::string>{"d/zr.txt=4", "d/x.txt=2", "d/y.txt=2", "keep.txt=2"}));
}

TEST_F(SyncFolderTest, WeightsAndSidesFollowTheActions) {
    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    TOpSync op(session, &preset);
    RunProcInThreadAndWait([&](void*) { op.Prepare(); });
    ASSERT_EQ(op.ItemCount(), 5);
    TOpItem* gone = op.GetItem(3);
    ASSERT_EQ(gone->Pair->GetName(), "gone");
    EXPECT_EQ(gone->Sides, 2);
    // Three entries below the folder (g1.txt, sub, sub/g2.txt), 16,384 each.
    EXPECT_EQ(op.ItemWeight(gone), 3 * MinFileProgressBytes);
    EXPECT_EQ(op.SidesTouchedAfter(gone), 2);
    TOpItem* keep = op.GetItem(4);
    EXPECT_EQ(keep->Sides, 1);
    EXPECT_EQ(op.ItemWeight(keep), MinFileProgressBytes);
    EXPECT_EQ(op.SidesTouchedBefore(keep), 1);
    EXPECT_EQ(op.SidesTouchedAfter(keep), 2);
}

TEST(SyncTypes, ReadOnlySidesRuleOutTheTypesThatWriteThere) {
    std::vector<std::string> offered;
    for (const TSyncOp& t : SyncOps)
        if (!SyncTypeWritesTo(t.Actions, false, true)) offered.push_back(t.Name);
    // Mirror Right to Left writes only to the left (copies to it, deletes there).
    EXPECT_EQ(offered, (std::vector<std::string>{"Update Target on Left", "Mirror Right to Left"}));
    offered.clear();
    for (const TSyncOp& t : SyncOps)
        if (!SyncTypeWritesTo(t.Actions, true, false)) offered.push_back(t.Name);
    EXPECT_EQ(offered, (std::vector<std::string>{"Update Target on Right", "Mirror Left to Right"}));
    EXPECT_STREQ(SyncOps[stBidirectional].Description,
                 "Replace older files with newer ones and copy orphan files/folders both ways.");
}

TEST(SyncConfirmMode, ThreadModeLeavesOtherThreadsAlone) {
    ScriptConfirmMode = cmPrompt;
    TScriptConfirmMode seen = cmYesToAll;
    {
        TThreadConfirmMode mode(cmNoToAll);
        EXPECT_EQ(EffectiveConfirmMode(), cmNoToAll);
        std::thread other([&] { seen = EffectiveConfirmMode(); });
        other.join();
        EXPECT_EQ(ScriptConfirmMode, cmPrompt);
    }
    EXPECT_EQ(seen, cmPrompt);
    EXPECT_EQ(EffectiveConfirmMode(), cmPrompt);
}

// More items than are read from the tree at once, in folders that are there,
// missing or emptied on the right, with deletions between the copies: every
// copy still lands in its own folder and the mirror is exact.
class SyncManyItemsTest : public OpSyncTest {
protected:
    static constexpr int FilesPerFolder = 45;
    void BuildTrees() override {
        for (const char* folder : {"a", "b", "c/deep"})
            for (int i = 0; i < FilesPerFolder; ++i)
                WriteFile(left() / folder / ("f" + std::to_string(i) + ".txt"), 10 + static_cast<size_t>(i));
        fs::create_directories(right() / "a");
        for (int i = 0; i < FilesPerFolder; i += 3)
            WriteFile(right() / "a" / ("f" + std::to_string(i) + ".txt"), 5, BaseTime - 3600);
        WriteFile(right() / "a" / "gone.txt", 3);
        WriteFile(right() / "old" / "x.txt", 3);
        fs::create_directories(right() / "c");
    }
    static std::map<std::string, std::string> Contents(const fs::path& top) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(top))
            out[fs::relative(e.path(), top).string()] = e.is_regular_file() ? ReadAll(e.path()) : "/";
        return out;
    }
};

TEST_F(SyncManyItemsTest, MirrorOfManyItemsPutsEachFileInItsOwnFolder) {
    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    ScriptConfirmMode = cmYesToAll;
    TOpSync op(session, &preset);
    Run(op);
    EXPECT_FALSE(op.HadErrors.load()) << testing::PrintToString(op.GetProblems());
    EXPECT_EQ(Contents(right()), Contents(left()));
    // The tree shows it: nothing is left to do.
    EXPECT_EQ(Gather(stMirrorToRight), std::vector<std::string>{});
}

// The tree changes on the main thread while the run goes on: a folder pair
// taken out of it after the copy created its target must not be read once
// freed.
class SyncTreeChangeTest : public OpSyncTest {
protected:
    void BuildTrees() override {
        WriteFile(left() / "d" / "f.txt", 7);
        fs::create_directories(right());
    }
    void TearDown() override {
        SetLogTarget(session);
        SetLogMode(lmNormal);
        OpSyncTest::TearDown();
    }
};

// On the first "Created" line, takes the folder pair out of the tree.
class TDetachOnCreate : public ILogTarget {
public:
    explicit TDetachOnCreate(TEntryCompare* folder) : folder_(folder) {}
    void Log(const std::string& text, uint8_t) override {
        if (text.rfind("Created", 0) != 0 || done_.exchange(true)) return;
        TEntryCompare* folder = folder_;
        RunOnMainThreadAndWait([folder] { FreePair(folder); });
    }

private:
    TEntryCompare* folder_;
    std::atomic<bool> done_{false};
};

TEST_F(SyncTreeChangeTest, AParentLeavingTheTreeMidCopyIsHeldUntilTheItemEnds) {
    TSyncPreset preset = ScriptPreset(stUpdateRight);
    TOpSync op(session, &preset);
    RunProcInThreadAndWait([&](void*) { op.Prepare(); });
    ASSERT_EQ(Actions(op), (std::vector<std::string>{"d/f.txt=2"}));
    TEntryCompare* folder = op.GetItem(0)->Pair->Parent;
    ASSERT_NE(folder, nullptr);
    TDetachOnCreate log(folder);
    SetLogMode(lmVerbose);
    SetLogTarget(&log);
    Run(op);
    SetLogTarget(session);
    // The target folder was made before its pair left: the copy still lands in it.
    EXPECT_EQ(op.GetItem(0)->Status, isDone) << testing::PrintToString(op.GetProblems());
    EXPECT_EQ(ReadAll(right() / "d" / "f.txt"), std::string(7, 'x'));
}

} // namespace
