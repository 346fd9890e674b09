// The report commands of a script: the report is built on a session
// operation thread while the script's thread keeps its messages going; the
// clipboard is served on the main thread.
#include "../../operations/tests/op_fixture.h"
#include "rptDirComp.h"
#include "rptScript.h"
#include "zvCmdLine.h"
#include "zvDispatcher.h"
#include "zvScript.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace optest;

class ReportScriptThread : public TOpFixture {
protected:
    void BuildTrees() override {
        WriteFile(left() / "sub" / "a.txt", 3);
        WriteFile(right() / "sub" / "a.txt", 5);
        WriteFile(left() / "x.txt", 2);
    }
    void SetUp() override {
        TOpFixture::SetUp();
        ApplyEnginePreferences();
        ResetScriptState();
        savedSilent_ = SilentMode;
        SilentMode = true;
        RegisterReportCommands();
    }
    void TearDown() override {
        FolderGlyphChooser = nullptr;
        ReportClipboardWriter = nullptr;
        SilentMode = savedSilent_;
        ResetScriptState();
        TOpFixture::TearDown();
    }
    std::string Load() const { return "load \"" + left().string() + "\" \"" + right().string() + "\""; }
    bool savedSilent_ = false;
};

TEST_F(ReportScriptThread, BuiltOnASessionOperationAndCopiedOnTheMainThread) {
    std::atomic<int> built{0}, builtOnMain{0}, runningOps{0};
    // Called for every folder line while the report's content is built.
    FolderGlyphChooser = [&](TEntryCompare*, int32_t) {
        ++built;
        if (IsMainThread()) ++builtOnMain;
        runningOps = session->Operations->GetCount();
        return -1;
    };
    bool copiedOnMain = false;
    std::u16string copied;
    ReportClipboardWriter = [&](const std::string&, const std::u16string& text) {
        copiedOnMain = IsMainThread();
        copied = text;
    };
    TScriptRunner runner({Load(), "expand all", "folder-report layout:side-by-side output-to:clipboard"}, session);
    runner.Run();
    EXPECT_TRUE(runner.ErrorLog.empty()) << testing::PrintToString(runner.ErrorLog);
    EXPECT_FALSE(ScriptFailed);
    EXPECT_GT(built.load(), 0);
    EXPECT_EQ(builtOnMain.load(), 0);
    EXPECT_EQ(runningOps.load(), 1);
    EXPECT_TRUE(copiedOnMain);
    EXPECT_NE(copied.find(u"x.txt"), std::u16string::npos);
}

TEST_F(ReportScriptThread, AnErrorOnTheOperationThreadFailsTheScriptAndItGoesOn) {
    // The report cannot be written below a regular file.
    const std::string bad = (left() / "x.txt" / "r.txt").string();
    const std::string good = (dir_ / "r.txt").string();
    TScriptRunner runner({Load(), "report format:51A output:\"" + bad + "\"", "report format:51A output:\"" + good + "\""},
                         session);
    runner.Run();
    EXPECT_TRUE(ScriptFailed);
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_TRUE(fs::exists(good));
}

} // namespace
