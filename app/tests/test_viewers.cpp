/*
 * Runs the viewer manager against real fixture plug-ins, with recorders in place of the main
 * window, the text window, the window system and the message boxes. Setup fills a temporary
 * program folder, puts the recorders into process-wide slots and then creates the host, whose
 * managers the tests use. A test calls the manager directly, or calls the function pointers in a
 * plug-in's info record as the plug-in would, and then reads the recorders. Posted messages reach
 * the main window when ProcessMainThreadQueue runs, sent ones at once. A derived fixture adds a
 * rule that routes file comparison to a plug-in.
 */
#include "entFactory.h"
#include "opSnapshot.h"
#include "ruleBase.h"
#include "ruleManager.h"
#include "sesRulesCompare.h"
#include "viewManager.h"
#include "zvDispatcher.h"
#include "zvLocation.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestFtpServer.h"
#include "zvTestViewerHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Stands in for the text comparison window, which lives in a layer above.
struct TextWindows : IBuiltinViewerWindows {
    // The integers only lend their addresses as window handles. Free leaves them allocated, so two
    // windows made in one test cannot share a handle.
    std::vector<std::unique_ptr<int>> windows;
    // The last pair opened in each window. GetFiles reads it with operator[], so a window that has
    // opened nothing answers with two empty names, which stand for missing sides.
    std::map<TViewerWindow, std::pair<std::string, std::string>> opened;
    TViewerWindow Create(IViewerOwner*) override {
        windows.push_back(std::make_unique<int>(0));
        return windows.back().get();
    }
    void Show(TViewerWindow) override {}
    bool Close(TViewerWindow) override { return true; }
    void Free(TViewerWindow) override {}
    bool CloseCurrentPair(TViewerWindow) override { return true; }
    void OpenFiles(TViewerWindow w, const std::string& l, const std::string& r, bool) override {
        opened[w] = {l, r};
    }
    void CheckForChanges(TViewerWindow) override {}
    void SetReadOnly(TViewerWindow, int32_t, bool) override {}
    void GetFiles(TViewerWindow w, std::string& l, std::string& r) override {
        l = opened[w].first;
        r = opened[w].second;
    }
};

// Logs the calls in order without their windows; tiling two windows in mode 2 gives "tile 2 2".
// Tests can therefore check order and number, but not which window was meant.
struct RecordingWindowSystem : IViewerWindowSystem {
    std::vector<std::string> calls;
    void Restore(TViewerWindow) override { calls.push_back("restore"); }
    void Activate(TViewerWindow) override { calls.push_back("activate"); }
    void Tile(const std::vector<TViewerWindow>& w, int32_t mode) override {
        calls.push_back("tile " + std::to_string(w.size()) + " " + std::to_string(mode));
    }
};

class Viewers : public ::testing::Test {
protected:
    TTempFolder temp{"zv-viewers"};
    TTestBoxes boxes;
    TRecordingViewerOwner main;
    TextWindows text;
    RecordingWindowSystem system;
    // Owns both managers. The two raw pointers below are borrowed from it and dangle once TearDown
    // resets it.
    std::unique_ptr<TTestViewerHost> host;
    TZVPluginManager* plugins = nullptr;
    TZVViewerManager* viewers = nullptr;

    void SetUp() override {
        MarkMainThread();
        const std::string program = temp / "program";
        fs::create_directories(program);
        // copy_file throws if the source is absent or the target exists, so a fixture plug-in that
        // was not built ends the test here. The temporary folder belongs to the fixture object and
        // is new for each test.
        fs::copy_file(std::string(ZV_FIXTURE_PLUGINS_DIR) + "/fixture_alpha.zvp", program + "/Alpha.zvp");
        fs::copy_file(std::string(ZV_FIXTURE_PLUGINS_DIR) + "/fixture_beta.zvp", program + "/Beta.zvp");
        fs::copy_file(std::string(ZV_FIXTURE_PLUGINS_DIR) + "/fixture_old.zvp", program + "/Old.zvp");
        SetProgramFolderForTesting(program);
        SetMessageBoxPresenter(&boxes);
        InitGlobalSettings(ssIni, temp / "ZV2.ini");
        CreateEntryFactory();
        SetViewerMainWindow(&main);
        SetBuiltinViewerWindows(&text);
        SetViewerWindowSystem(&system);
        // Created last, because the plug-in types are registered by the time SetUp returns: the
        // program folder, settings, entry factory and window slots must be ready before this.
        host = std::make_unique<TTestViewerHost>();
        plugins = host->plugins.get();
        viewers = host->viewers.get();
    }
    void TearDown() override {
        // Messages still queued may name viewer windows or the main window, so they are delivered
        // while those exist. The host goes next, and only then are the slots cleared, so no slot
        // keeps a pointer into a destroyed fixture.
        ProcessMainThreadQueue();
        host.reset();
        SetViewerWindowSystem(nullptr);
        SetBuiltinViewerWindows(nullptr);
        SetViewerMainWindow(nullptr);
        FreeEntryFactory();
        FreeGlobalSettings();
        SetMessageBoxPresenter(nullptr);
        SetProgramFolderForTesting("");
    }
    // The name may contain folders, as in "tree/x.txt"; the missing ones are created. An existing
    // file is overwritten. The unnamed stream is closed at the end of its statement, so the
    // content is written out before the path is returned.
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = temp / name;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The name is compared with its letter case; a plug-in that is not loaded gives nullptr.
    void* ModuleOf(const std::string& pluginName) {
        for (int i = 0; i < plugins->GetCount(); ++i)
            if (plugins->GetPlugin(i).Name == pluginName) return plugins->GetPlugin(i).Module;
        return nullptr;
    }
    // Asks the plug-in itself what it was last told to open, as text like "1|2|left|right", with
    // "<nil>" for a side passed as null. The plug-in must be loaded and export the function, since
    // the symbol is called unchecked.
    std::string LastOpen(const std::string& pluginName) {
        return reinterpret_cast<const char* (*)()>(::dlsym(ModuleOf(pluginName), "FixtureLastOpen"))();
    }
    // The const is cast away so that tests can call the record's entries as the plug-in does. The
    // first type matching the name must be a plug-in type: "file viewer" would find the built-in
    // one, because lookups ignore case.
    TViewerInfoRec* Record(const std::string& typeName) {
        return const_cast<TViewerInfoRec*>(dynamic_cast<TPluginViewerHandler*>(viewers->FindHandler(typeName))->Info());
    }
};

TEST_F(Viewers, BuiltInTypeFirstThenPluginTypesOnce) {
    viewers->RegisterHandlers(); // a second call adds nothing
    // One built-in type and six from the plug-ins.
    ASSERT_EQ(viewers->GetHandlerCount(), 7);
    EXPECT_EQ(viewers->GetHandlerName(0), "File Viewer");
    // A multiset, because "Shared Name" occurs twice and the order in which plug-ins register is
    // not part of the test.
    std::multiset<std::string> names;
    for (int i = 1; i < viewers->GetHandlerCount(); ++i) names.insert(viewers->GetHandlerName(i));
    EXPECT_EQ(names, (std::multiset<std::string>{"Alpha Viewer", "Shared Name", "Shared Name", "file viewer",
                                                 "Beta Viewer", "Old Viewer"}));
    // Lookups ignore letter case and take the first of equal names.
    EXPECT_EQ(viewers->FindHandler("FILE VIEWER"), viewers->GetHandler(0));
    // Which plug-in registers "Shared Name" first is not fixed here, so the expected handler is
    // found by walking the list.
    TViewHandler* firstShared = nullptr;
    for (int i = 0; i < viewers->GetHandlerCount() && !firstShared; ++i)
        if (viewers->GetHandlerName(i) == "Shared Name") firstShared = viewers->GetHandler(i);
    EXPECT_EQ(viewers->FindHandler("shared name"), firstShared);

    TViewerWindow w = viewers->CreateViewer(&main, "file viewer");
    // The plug-in type spelled exactly "file viewer" loses to the built-in "File Viewer" at index
    // 0: the first match ignoring case wins over a later exact one.
    EXPECT_EQ(viewers->GetViewerTypeName(0), "File Viewer");
    TViewerWindow p = viewers->CreateViewer(&main, "Shared Name");
    EXPECT_EQ(viewers->FindViewer(p).Handler, firstShared);
    try {
        viewers->CreateViewer(&main, "No Such Type");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unable to create a viewer of type: No Such Type");
    }
    // The failed creation left no entry behind: two viewers were made and two are counted.
    EXPECT_EQ(viewers->GetViewerCount(), 2);
    viewers->FreeViewer(w);
    EXPECT_EQ(viewers->IndexOfViewer(w), -1);
    EXPECT_THROW(viewers->FindViewer(w), std::exception);
}

TEST_F(Viewers, HostEntriesFollowTheRecordVersion) {
    TViewerInfoRec* old = Record("Old Viewer");
    // The host leaves these two entries null in this plug-in's record but fills ViewerClosed, so a
    // plug-in with such a record must not call them.
    EXPECT_EQ(old->ReportResult, nullptr);
    EXPECT_EQ(old->SetAccelerators, nullptr);
    EXPECT_NE(old->ViewerClosed, nullptr);
    EXPECT_FALSE(dynamic_cast<TPluginViewerHandler*>(viewers->FindHandler("Old Viewer"))->CanCompareFiles());
    TViewerInfoRec* alpha = Record("Alpha Viewer");
    EXPECT_NE(alpha->ReportResult, nullptr);
    EXPECT_NE(alpha->SetAccelerators, nullptr);
    EXPECT_EQ(alpha->AppWindow, main.OwnerWindow());
    // A main window that opens later becomes the plug-ins' application window.
    TRecordingViewerOwner later;
    // The slot now points to a local object. The checks in between are EXPECT, which carries on
    // after a failure, so main is put back before later goes out of scope.
    SetViewerMainWindow(&later);
    EXPECT_EQ(alpha->AppWindow, later.OwnerWindow());
    SetViewerMainWindow(&main);
    EXPECT_EQ(alpha->PluginModule, ModuleOf("Alpha"));
    EXPECT_TRUE(dynamic_cast<TPluginViewerHandler*>(viewers->FindHandler("Alpha Viewer"))->CanCompareFiles());

    // Accelerators: the manager keeps the one pair installed last.
    TViewerWindow w = viewers->CreateViewer(&main, "Alpha Viewer");
    int table = 0;
    // The table is just an address here. The second argument decides: 1 installs the pair, and 0
    // with the same table removes it.
    alpha->SetAccelerators(w, 1, &table);
    EXPECT_EQ(viewers->AcceleratorWindow(), w);
    alpha->SetAccelerators(w, 0, &table);
    EXPECT_EQ(viewers->AcceleratorWindow(), nullptr);
}

TEST_F(Viewers, OpenFilesModes) {
    const std::string a = File("a.txt", "a"), b = File("b.txt", "b");
    const std::string absent = temp / "absent.txt";
    File("tree/x.txt", "x");
    // Needs tree/x.txt on disk already. The snapshot then offers it as tree.zvss/x.txt, a name
    // that resolves to an entry but has no local file behind it.
    SaveSnapshotFile(temp / "tree.zvss", FactoryOpenPath(temp / "tree")->AsContainer(), soSubfolders);
    struct TCase {
        std::string what;
        TStringList names;
        std::string opened; // empty: nothing is opened
    };
    std::vector<TCase> cases = {
        {"local files", {a, b}, "1|2|" + a + "|" + b},
        {"a name that does not resolve passes nil", {absent, b}, "1|2|<nil>|" + b},
        // No local file: a local-files-only type opens nothing.
        {"a snapshot member", {temp / "tree.zvss/x.txt", b}, ""},
    };
    // Declared outside the if so that the server is still running when the FTP cases are tried
    // below; a null pointer later means they were left out.
    std::unique_ptr<TTestFtpServer> server;
    if (TTestFtpServer::Available()) {
        File("srv/pub/far.txt", "far");
        fs::create_directories(temp / "ftpwork");
        server = std::make_unique<TTestFtpServer>(temp / "srv", temp / "ftpwork", "u", "pw");
        const std::string far = "ftp://127.0.0.1:" + std::to_string(server->Port()) + "/pub/far.txt";
        ASSERT_NE(FactoryOpenPath(far), nullptr);
        cases.push_back({"a name on an FTP site", {far, b}, ""});
        cases.push_back({"an FTP name on the right", {a, far}, ""});
    }
    TViewerWindow w = viewers->CreateViewer(&main, "Alpha Viewer");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Opens the files in the order b, a before each case, so that a call which opens nothing
        // can be told from one which repeats the last pair. For the snapshot member the plug-in
        // must still report "1|2|b|a", while the local files change it to "1|2|a|b".
        viewers->OpenFiles(w, {b, a}, false);
        const std::string before = LastOpen("Alpha");
        ASSERT_EQ(before, "1|2|" + b + "|" + a);
        viewers->OpenFiles(w, c.names, true);
        EXPECT_EQ(LastOpen("Alpha"), c.opened.empty() ? before : c.opened);
    }

    // The built-in type gets names unchanged.
    TViewerWindow t = viewers->CreateViewer(&main, "File Viewer");
    // The absent name arrives as it is, where the plug-in type above received "<nil>".
    viewers->OpenFiles(t, {absent, b}, false);
    EXPECT_EQ(text.opened[t], std::make_pair(absent, b));
    // Comes last so that the other cases are checked even without the server.
    if (!server) GTEST_SKIP() << "python3-pyftpdlib is not installed: FTP names not tried";
}

TEST_F(Viewers, ReportResultReachesTheMainWindow) {
    const std::string a = File("a.txt", "a"), b = File("b.txt", "b");
    TViewerWindow w = viewers->CreateViewer(&main, "Alpha Viewer");
    // The report carries only a window and a code, so the pair expected in the message below has
    // to come from this call.
    viewers->OpenFiles(w, {a, b}, false);
    TViewerInfoRec* rec = Record("Alpha Viewer");
    // Codes just outside the accepted range: neither produces a message.
    for (uint16_t code : {0, 6}) rec->ReportResult(w, code);
    EXPECT_TRUE(main.messages.empty());
    rec->ReportResult(w, 5);
    ASSERT_EQ(main.messages.size(), 1u);
    EXPECT_EQ(main.messages[0].Message, MsgComparisonResult);
    // The message carries the code less one: 5 arrives as 4. It is there without running the
    // queue, because this message is sent, not posted.
    EXPECT_EQ(main.messages[0].LParam, 4);
    EXPECT_EQ(main.messages[0].Left, a);
    EXPECT_EQ(main.messages[0].Right, b);
    // A window that is no open viewer is ignored.
    int stranger = 0;
    rec->ReportResult(&stranger, 5);
    EXPECT_EQ(main.messages.size(), 1u);
}

TEST_F(Viewers, WindowListAndNextWindow) {
    TViewerInfoRec* rec = Record("Alpha Viewer");
    // The block comes from malloc and belongs to the caller, hence the free below. The main window
    // is first, viewers follow in creation order, and a null ends the list.
    TViewerWindow* list = rec->GetWindowList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], main.OwnerWindow());
    EXPECT_EQ(list[1], nullptr);
    std::free(list);

    TViewerWindow v1 = viewers->CreateViewer(&main, "Alpha Viewer");
    TViewerWindow v2 = viewers->CreateViewer(&main, "File Viewer");
    list = rec->GetWindowList();
    EXPECT_EQ(list[1], v1);
    EXPECT_EQ(list[2], v2);
    EXPECT_EQ(list[3], nullptr);
    std::free(list);

    // The windows form a ring: main, v1, v2. lParam 0 steps forward and 1 back, so 1 from main
    // wraps to v2 and 0 from v2 wraps to main.
    struct {
        TViewerWindow from;
        intptr_t lParam;
        TViewerWindow to;
    } rows[] = {{main.OwnerWindow(), 1, v2}, {v2, 0, main.OwnerWindow()}, {v1, 0, v2}, {v1, 1, main.OwnerWindow()},
                {main.OwnerWindow(), 0, v1}};
    for (auto r : rows) EXPECT_EQ(GoToNextWindow(main.OwnerWindow(), r.from, r.lParam), r.to);

    // Posted from a plug-in viewer: the main window gets it on the main thread.
    rec->NextWindow(v1, 2); // any direction but 1 is "previous"
    // Nothing may arrive before the queue runs; other messages from creating the viewers are
    // allowed.
    EXPECT_TRUE(main.messages.empty() || main.messages.back().Message != MsgNextWindow);
    ProcessMainThreadQueue();
    ASSERT_FALSE(main.messages.empty());
    EXPECT_EQ(main.messages.back().Message, MsgNextWindow);
    EXPECT_EQ(main.messages.back().WParam, reinterpret_cast<uintptr_t>(v1));
    // The plug-in's direction is translated: 2 becomes lParam 1, and the 1 passed to
    // NextDifferentFile below becomes 0.
    EXPECT_EQ(main.messages.back().LParam, 1);
    rec->ViewerClosed(v1);
    rec->NextDifferentFile(v1, 1);
    ProcessMainThreadQueue();
    // Posted messages keep their order, so the closing comes just before the step to the next
    // file.
    EXPECT_EQ(main.messages[main.messages.size() - 2].Message, MsgViewerClosed);
    EXPECT_EQ(main.messages.back().Message, MsgNextDifferentFile);
    EXPECT_EQ(main.messages.back().LParam, 0);
}

TEST_F(Viewers, Tiling) {
    TileViewerWindows(nullptr, 1); // no viewer: nothing
    EXPECT_TRUE(system.calls.empty());
    TViewerWindow v1 = viewers->CreateViewer(&main, "Alpha Viewer");
    viewers->CreateViewer(&main, "File Viewer");
    // Mode 4 lies outside 1 to 3. It is refused with a message box before any window is touched.
    Record("Alpha Viewer")->TileWindows(v1, 4);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Invalid tiling mode");
    EXPECT_TRUE(system.calls.empty());
    Record("Alpha Viewer")->TileWindows(v1, 2);
    // Both windows are restored and one is activated before tiling; the final entry means two
    // windows in mode 2.
    EXPECT_EQ(system.calls, (std::vector<std::string>{"restore", "restore", "activate", "tile 2 2"}));
}

// A plug-in viewer's More Windows request: the window list over the open
// viewers, and the window chosen with OK comes forward.
TEST_F(Viewers, MoreWindowsBringsTheChosenWindowForward) {
    std::vector<TViewerWindow> asked;
    TViewerWindow answer = nullptr;
    // The chooser holds references to locals of this test, so it has to be removed before the test
    // returns. Changing answer alters the next reply.
    SetWindowListChooser([&](IViewerOwner* owner, TViewerWindow active) {
        EXPECT_EQ(owner, &main);
        asked.push_back(active);
        return answer;
    });
    TViewerInfoRec* rec = Record("Alpha Viewer");
    rec->MoreWindows(nullptr); // no viewer open: no list
    EXPECT_TRUE(asked.empty());

    TViewerWindow v1 = viewers->CreateViewer(&main, "Alpha Viewer");
    TViewerWindow v2 = viewers->CreateViewer(&main, "File Viewer");
    // Null stands for a cancelled list. Choosing the viewer that asked moves nothing either.
    struct {
        const char* what;
        TViewerWindow chosen;
        std::vector<std::string> calls;
    } rows[] = {
        {"another viewer", v2, {"restore", "activate"}},
        {"the main window", main.OwnerWindow(), {"restore", "activate"}},
        {"the asking viewer itself", v1, {}},
        {"cancelled", nullptr, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        asked.clear();
        system.calls.clear();
        answer = r.chosen;
        rec->MoreWindows(v1);
        EXPECT_EQ(asked, std::vector<TViewerWindow>{v1});
        EXPECT_EQ(system.calls, r.calls);
    }
    // An empty chooser removes the one above; a request then shows no list even with viewers open.
    SetWindowListChooser({});
    asked.clear();
    rec->MoreWindows(v1);
    EXPECT_TRUE(asked.empty());
}

// Content comparison of rules-based pairs through a plug-in type.
class PluginContent : public Viewers {
protected:
    void SetUp() override {
        Viewers::SetUp();
        InstallRulesFileComparer();
        auto rules = std::make_unique<TRegulor>();
        rules->SetName("Fixture files");
        // Written in lower case while the type is "Alpha Viewer", so the rule depends on the
        // lookup that ignores case.
        rules->SetHandledBy("alpha viewer");
        rules->SetFileTypes("*.fix");
        // The rules manager is global and outlives the fixture, so rules left by other tests are
        // dropped first. It takes ownership of the new rule.
        GlobalRulesManager().Clear();
        GlobalRulesManager().Add(std::move(rules));
    }
    void TearDown() override {
        GlobalRulesManager().Clear();
        Viewers::TearDown();
    }
};

TEST_F(PluginContent, CompareFilesAnswersForItsRules) {
    struct {
        const char* left;
        const char* right;
        TContentResult expected;
    } rows[] = {{"abc", "ABC", crSimilar}, {"abc", "abd", crDifferent}, {"abc", "abcd", crDifferent}};
    for (auto r : rows) {
        TEntry* left = FactoryOpenPath(File("l.fix", r.left));
        TEntry* right = FactoryOpenPath(File("r.fix", r.right));
        // The same two paths are rewritten for each row, and r.fix grows from three to four bytes
        // in the last one, so the entries are refreshed before their contents are compared.
        RefreshEntry(left);
        RefreshEntry(right);
        EXPECT_EQ(CompareFileContents(left, right, cmRulesBased), r.expected) << r.left << " " << r.right;
    }
}

TEST_F(PluginContent, CancelGivesUnknownAndTwoRunAtOnce) {
    TEntry* waitLeft = FactoryOpenPath(File("w.fix", "WAIT"));
    TEntry* waitRight = FactoryOpenPath(File("w2.fix", "xxxx"));
    TEntry* left = FactoryOpenPath(File("l.fix", "abc"));
    TEntry* right = FactoryOpenPath(File("r.fix", "ABC"));
    for (TEntry* e : {waitLeft, waitRight, left, right}) RefreshEntry(e);
    // Both comparisons share this control, so setting cancel would stop either one. It must stay 0
    // until the short comparison has been joined.
    std::atomic<int32_t> cancel{0}, percent{0};
    TCompareControl control{&cancel, &percent};
    // Both start with values other than the expected ones, so a thread that stores nothing fails
    // the test.
    TContentResult waited = crSame, other = crUnknown;
    std::thread background([&] { waited = CompareFileContents(waitLeft, waitRight, cmRulesBased, control); });
    std::thread operation([&] { other = CompareFileContents(left, right, cmRulesBased, control); });
    operation.join();
    EXPECT_EQ(other, crSimilar);
    // The cancel is meant for a comparison inside the plug-in: a busy machine
    // may not have started the background one yet.
    using TCalls = void (*)(int32_t*, int32_t*, int32_t*) noexcept;
    auto calls = reinterpret_cast<TCalls>(::dlsym(ModuleOf("Alpha"), "FixtureCompareCalls"));
    if (!calls) {
        // Each early exit cancels and joins first: destroying a std::thread that is still joinable
        // terminates the process, and the thread uses locals of this test.
        cancel = -1;
        background.join();
        FAIL() << "the fixture plug-in does not count its comparisons";
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls every millisecond. The short comparison has already ended, so one call still inside
    // the plug-in is the waiting one, and the cancel then tests the plug-in's own response.
    for (int32_t onLoad = 0, elsewhere = 0, inside = 0;; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        calls(&onLoad, &elsewhere, &inside);
        if (inside == 1) break;
        if (std::chrono::steady_clock::now() > giveUp) {
            cancel = -1;
            background.join();
            FAIL() << "the background comparison never reached the plug-in";
        }
    }
    cancel = -1;
    background.join();
    EXPECT_EQ(waited, crUnknown);
    EXPECT_EQ(percent.load(), 50);
}

} // namespace
