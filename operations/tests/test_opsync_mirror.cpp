// Mirror Left to Right as a script runs it (a complete preset, no dialog):
// right-only files and folders go, whether or not the tree was expanded,
// and after the comparison was loaded again over the same folders.
#include "opSettings.h"
#include "opSync.h"
#include "op_fixture.h"
#include "sync_presets.h"
#include "zvLog.h"

namespace {

using namespace optest;

class SyncMirrorTest : public TOpFixture {
protected:
    void BuildTrees() override {
        WriteFile(left() / "both.txt", 4);
        WriteFile(right() / "both.txt", 4);
        WriteFile(left() / "lonly.txt", 3);
        WriteFile(right() / "ronly.txt", 3);
        WriteFile(right() / "rdir" / "x.txt", 2);
        WriteFile(right() / "rdir" / "sub" / "y.txt", 2);
        WriteFile(left() / "keep" / "k.txt", 2);
        WriteFile(right() / "keep" / "k.txt", 2);
        WriteFile(right() / "keep" / "rk.txt", 2);
    }
    void TearDown() override {
        ScriptConfirmMode = cmPrompt;
        TOpFixture::TearDown();
    }
    // The script's "load": the same folders loaded again, the tree not expanded.
    void LoadAgain() {
        session->LoadFolders(left().string(), right().string());
        PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
        WaitIdle();
    }
    void RunMirror() {
        TSyncPreset preset = ScriptPreset(stMirrorToRight);
        TOpSync op(session, &preset);
        op.RunAndWait();
        WaitIdle();
        EXPECT_FALSE(op.HadErrors.load()) << (op.GetProblems().empty() ? "" : op.GetProblems()[0]);
    }
    void ExpectMirrored() {
        EXPECT_FALSE(fs::exists(right() / "ronly.txt"));
        EXPECT_FALSE(fs::exists(right() / "rdir"));
        EXPECT_FALSE(fs::exists(right() / "keep" / "rk.txt"));
        EXPECT_TRUE(fs::exists(right() / "keep" / "k.txt"));
        EXPECT_TRUE(fs::exists(right() / "lonly.txt"));
        EXPECT_TRUE(fs::exists(right() / "both.txt"));
    }
};

TEST_F(SyncMirrorTest, RightOnlyEntriesGoWithTheTreeExpandedOrNot) {
    // Both confirmation modes of a script: deleting orphans asks nothing.
    for (TScriptConfirmMode mode : {cmPrompt, cmYesToAll}) {
        SCOPED_TRACE(mode);
        ScriptConfirmMode = mode;
        RunMirror();
        ExpectMirrored();
        WriteFile(right() / "ronly.txt", 3);
        WriteFile(right() / "rdir" / "x.txt", 2);
        WriteFile(right() / "keep" / "rk.txt", 2);
        // Written behind the comparison's back: a new load reads them (fresh roots).
        session->ReloadComparison();
        PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no reload");
        WaitIdle();
    }
    ScriptConfirmMode = cmPrompt;
    LoadAgain();
    RunMirror();
    ExpectMirrored();
}

// Files written on disk after the comparison was loaded, then the same
// folders loaded again in this process: the open roots keep their listings,
// so only what the storage layer was told of is compared.
TEST_F(SyncMirrorTest, ALoadOverOpenRootsSeesOnlyWhatTheyListed) {
    WriteFile(right() / "late.txt", 3);
    WriteFile(right() / "latedir" / "z.txt", 2);
    LoadAgain();
    RunMirror();
    EXPECT_FALSE(fs::exists(right() / "ronly.txt"));
    EXPECT_TRUE(fs::exists(right() / "late.txt")) << "not listed by the open root";

    session->ReloadComparison();
    PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no reload");
    WaitIdle();
    RunMirror();
    EXPECT_FALSE(fs::exists(right() / "late.txt"));
    EXPECT_FALSE(fs::exists(right() / "latedir"));
}

// A side protected by the session or the command line is never written, also
// when a preset (a script's sync) bypasses the dialog's type list.
TEST_F(SyncMirrorTest, AReadOnlySideIsNeverWritten) {
    struct TCase {
        const char* how;
        bool sessionFlag;
    } cases[] = {{"session", true}, {"command line", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.how);
        if (c.sessionFlag) {
            session->SetSideFlag(2, true);
        } else {
            SetOperationSettingsSource([] {
                TOperationSettings s;
                s.RightReadOnlySwitch = true;
                return s;
            });
        }
        TSyncPreset preset = ScriptPreset(stMirrorToRight);
        TOpSync op(session, &preset);
        op.RunAndWait();
        WaitIdle();
        EXPECT_EQ(op.ItemCount(), 0);
        EXPECT_TRUE(fs::exists(right() / "ronly.txt"));
        EXPECT_TRUE(fs::exists(right() / "rdir" / "x.txt"));
        EXPECT_FALSE(fs::exists(right() / "lonly.txt"));
        session->SetSideFlag(2, false);
        SetOperationSettingsSource(nullptr);
    }
    // Unprotected again, the same preset mirrors.
    RunMirror();
    ExpectMirrored();
}

} // namespace
