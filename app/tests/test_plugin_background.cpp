// Rules-based content comparison through a plug-in viewer type in a folder
// comparison: the background thread asks the plug-in's CompareFiles, a
// compare-contents run asks it for another pair at the same time, and the
// cancel flag stops a comparison in the plug-in with "unknown".
#include "../../foldercompare/tests/test_background_fixture.h"

#include "entFactory.h"
#include "ruleManager.h"
#include "ruleBase.h"
#include "sesRulesCompare.h"
#include "zvLocation.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTestBoxes.h"
#include "zvTestViewerHost.h"
#include "zvTestWatchdog.h"

#include <dlfcn.h>

namespace bgtest {
namespace {

using namespace std::chrono_literals;

struct TCompareCalls {
    int32_t OnLoadThread = 0, Elsewhere = 0, Waiting = 0;
};

class PluginBackgroundTest : public BackgroundTest {
protected:
    TTempFolder program{"zv-plugin-bg"};
    TTestBoxes boxes;
    std::unique_ptr<TTestViewerHost> host;

    void SetUp() override {
        BackgroundTest::SetUp();
        criteria.SetCriterion(ccBinary, false);
        criteria.SetCriterion(ccRulesBased, true);
        fs::copy_file(std::string(ZV_FIXTURE_PLUGINS_DIR) + "/fixture_alpha.zvp", program / "Alpha.zvp");
        SetProgramFolderForTesting(program.Path().string());
        SetMessageBoxPresenter(&boxes);
        InitGlobalSettings(ssIni, program / "ZV2.ini");
        CreateEntryFactory();
        host = std::make_unique<TTestViewerHost>();
        ASSERT_EQ(host->plugins->GetCount(), 1);
        InstallRulesFileComparer();
        auto rules = std::make_unique<TRegulor>();
        rules->SetName("Fixture files");
        rules->SetHandledBy("Alpha Viewer");
        rules->SetFileTypes("*.fix");
        GlobalRulesManager().Clear();
        GlobalRulesManager().Add(std::move(rules));
    }
    void TearDown() override {
        BackgroundTest::TearDown();
        GlobalRulesManager().Clear();
        host.reset();
        FreeEntryFactory();
        FreeGlobalSettings();
        SetMessageBoxPresenter(nullptr);
        SetProgramFolderForTesting("");
    }
    TCompareCalls Calls() {
        using TCalls = void (*)(int32_t*, int32_t*, int32_t*) noexcept;
        auto calls = reinterpret_cast<TCalls>(::dlsym(host->plugins->GetPlugin(0).Module, "FixtureCompareCalls"));
        TCompareCalls c;
        calls(&c.OnLoadThread, &c.Elsewhere, &c.Waiting);
        return c;
    }
};

TEST_F(PluginBackgroundTest, TheBackgroundComparisonAsksThePluginOnItsThread) {
    Watchdog dog(60s);
    struct TRow {
        const char* name;
        const char* left;
        const char* right;
        TContentResult content;
    } rows[] = {
        {"case.fix", "abc", "ABC", crSimilar},   // the plug-in: equal but for letter case
        {"other.fix", "abc", "abd", crDifferent}, // the plug-in: different
        {"equal.fix", "abc", "abc", crSame},      // equal bytes need no plug-in
        {"plain.txt", "abc", "ABC", crDifferent}, // no rules for it: the bytes decide
    };
    for (const TRow& r : rows) {
        WriteFile(left() / r.name, r.left);
        WriteFile(right() / r.name, r.right);
    }
    StartThread();
    ContentCompareWanted = true;
    CompareLocal();
    RunUntilIdle();
    for (const TRow& r : rows) {
        ASSERT_NE(Find(r.name), nullptr) << r.name;
        EXPECT_EQ(Find(r.name)->Content.load(), r.content) << r.name;
    }
    const TCompareCalls calls = Calls();
    EXPECT_EQ(calls.Elsewhere, 2);
    EXPECT_EQ(calls.OnLoadThread, 0) << "never on the main thread";
}

// The background thread waits in the plug-in while a compare-contents run
// asks the plug-in for another pair on a thread of its own; both write the
// shared percentage. Cancelling the background ends its call with "unknown".
TEST_F(PluginBackgroundTest, AnOperationComparesBesideTheBackgroundAndCancelGivesUnknown) {
    Watchdog dog(60s);
    WriteFile(left() / "0wait.fix", "WAIT");
    WriteFile(right() / "0wait.fix", "xxxx");
    WriteFile(left() / "case.fix", "abc");
    WriteFile(right() / "case.fix", "ABC");
    StartThread();
    CompareLocal();
    TEntryCompare* waiting = Find("0wait.fix");
    TEntryCompare* other = Find("case.fix");
    ASSERT_TRUE(waiting && other);
    thread_->Enqueue(waiting);
    PumpUntil([&] { return Calls().Waiting == 1; });

    std::atomic<bool> done{false};
    std::thread operation([&] {
        other->CompareContents(cmRulesBased);
        done = true;
    });
    PumpUntil([&] { return done.load(); });
    operation.join();
    EXPECT_EQ(other->Content.load(), crSimilar);
    EXPECT_EQ(waiting->Content.load(), crComparing) << "the background is still in the plug-in";

    thread_->CancelAndWait();
    ProcessMainThreadQueue();
    EXPECT_EQ(waiting->Content.load(), crUnknown);
    const TCompareCalls calls = Calls();
    EXPECT_EQ(calls.Waiting, 0);
    EXPECT_EQ(calls.Elsewhere, 2);
    EXPECT_EQ(calls.OnLoadThread, 0);
}

} // namespace
} // namespace bgtest
