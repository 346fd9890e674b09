/*
 * Drives the source control proxy against a test provider library that logs the calls it receives,
 * and checks both the results and the logged text. The proxy is a process-wide object reached
 * through GetSccProxy; FreeSccProxy drops it, and the next GetSccProxy starts afresh. A path is
 * served by first adding an association for its folder, then acquiring a connection, after which
 * commands, status queries and capabilities reach the provider. Recording dialogs replace the
 * windows, so a test sets the user's answers beforehand. The last fixture runs the same chain
 * under a folder comparison and a scripted copy.
 */
#include "sccProxy.h"

#include "../../operations/tests/op_fixture.h"
#include "entLocal.h"
#include "zvCmdLine.h"
#include "zvPrefs.h"
#include "zvRegistry.h"
#include "zvScript.h"
#include "zvTempFolder.h"
#include "zvTestEnv.h"

#include "zvTestLogLines.h"
#include "zvTestScc.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using namespace optest;

namespace {

// Stands in for the comment and provider dialogs, recording what they were shown.
class TTestSccDialogs : public ISccDialogs {
public:
    // The request is recorded before it is changed, so shown holds what the proxy proposed, not
    // what was entered. With typed and keep unset the proposal goes back as it came, like a user
    // who just presses OK.
    bool Comment(TSccWindow, TSccCommentRequest& request) override {
        shown.push_back(request);
        if (!answer) return false;
        if (typed) request.Comment = *typed;
        if (keep) request.Keep = *keep;
        return true;
    }
    // A negative pick acts as Cancel: it is written to index and the result is false.
    bool ChooseProvider(TSccWindow, const std::vector<std::string>& names, int32_t& index) override {
        offered = names;
        shownDefault = index;
        index = pick;
        return pick >= 0;
    }
    std::vector<TSccCommentRequest> shown;
    bool answer = true;
    std::optional<std::string> typed;
    std::optional<bool> keep;
    std::vector<std::string> offered;
    // Starts at -2, which is no list position, so a test can tell that the provider choice was
    // never offered.
    int32_t shownDefault = -2;
    int32_t pick = 0;
};

class Scc : public testing::Test {
protected:
    // Declaration order matters: the registry is built in the temporary folder and the provider
    // from the registry's library, and destruction runs in reverse.
    TTempFolder tmp{"zv_scc"};
    TSccRegistry registry{tmp.path()};
    TTestProvider provider{registry.Library("zv_test_scc")};
    TTestSccDialogs dialogs;
    void SetUp() override {
        ASSERT_TRUE(provider.Loaded());
        SetSccDialogs(&dialogs);
    }
    // The proxy side holds a plain pointer to a member of this fixture, so it has to be cleared
    // before the fixture is destroyed.
    void TearDown() override { SetSccDialogs(nullptr); }
    // An association of the whole provider for folder, bound by one acquire.
    TSccConnection* Bound(const std::string& folder) {
        TSccProxy& proxy = GetSccProxy();
        dialogs.pick = 0;
        EXPECT_TRUE(proxy.AddAssociation(nullptr, folder));
        // This use is still held on return; a test that wants the project closed has to release it
        // as well as its own acquires.
        EXPECT_TRUE(proxy.AcquireConnection(nullptr, folder + "/x"));
        return proxy.FindConnection(folder + "/x");
    }
};

TEST_F(Scc, ProvidersWithoutAServerPathAreLeftOutAndVersionZeroNeverConnects) {
    TSccProxy& proxy = GetSccProxy();
    EXPECT_EQ(proxy.ProviderNames(), (std::vector<std::string>{"Test SCC", "Zero"}));
    // The registry's default had no server path: the first provider is the default.
    EXPECT_EQ(proxy.DefaultProviderIndex(), 0);
    EXPECT_EQ(proxy.OpenConnection(nullptr, "Zero", false), nullptr);
    EXPECT_EQ(proxy.OpenConnection(nullptr, "No Path", false), nullptr);
    EXPECT_NE(proxy.OpenConnection(nullptr, "Test SCC", false), nullptr);
    // Take returns the calls logged since the previous Take. The single line shows that the two
    // refused opens never got as far as initializing a provider.
    EXPECT_EQ(provider.Take(), "SccInitialize 'Zorvane'\n");

    // A default listed after the dropped provider stays the default.
    FreeSccProxy();
    TZVRegistry reg(HKEY_LOCAL_MACHINE);
    reg.OpenKey("Software\\SourceCodeControlProvider", false);
    reg.WriteString("ProviderRegKey", "Software\\Zero");
    EXPECT_EQ(GetSccProxy().ProviderNames(), (std::vector<std::string>{"Test SCC", "Zero"}));
    // The index counts the names that were kept: with "No Path" left out, "Zero" is at position 1.
    EXPECT_EQ(GetSccProxy().DefaultProviderIndex(), 1);
}

TEST_F(Scc, OnlyTrustedLibrariesLoadAndMissingNamesStayEmpty) {
    TSccFunctions f;
    ASSERT_TRUE(LoadSccProvider(registry.Library("zv_test_scc_partial"), f));
    EXPECT_NE(f.QueryInfo, nullptr);
    EXPECT_NE(f.Checkout, nullptr);
    // A function the library does not export leaves a null pointer and does not fail the load, so
    // callers must test a pointer before using it.
    EXPECT_EQ(f.Checkin, nullptr);
    EXPECT_EQ(f.GetCommandOptions, nullptr);
    UnloadSccProvider(f);
    EXPECT_EQ(f.Library, nullptr);

    EXPECT_FALSE(LoadSccProvider(registry.Library("zv_test_scc_v0"), f));
    EXPECT_FALSE(LoadSccProvider("providers/zv_test_scc.so", f)); // not absolute
    const std::string open = registry.Library("zv_test_scc");
    ::chmod(open.c_str(), 0777);
    // The very file that serves as the provider elsewhere is refused once group and others may
    // write to it, and f is left without a library.
    EXPECT_FALSE(LoadSccProvider(open, f));
    EXPECT_EQ(f.Library, nullptr);
    ::chmod(open.c_str(), 0755);

    // A machine registry that others may write names no provider.
    ::chmod(RegistryHiveFile(HKEY_LOCAL_MACHINE).c_str(), 0666);
    EXPECT_TRUE(LoadProviders().Providers.empty());
}

TEST_F(Scc, AnAssociationCoversItsFolderAndWhatLiesBelowOnly) {
    TSccProxy& proxy = GetSccProxy();
    // The trailing slash is dropped when stored, as the rows expect "/src". The nested "/src/lib"
    // is added too, yet "/src/lib/x.c" is expected to resolve to "/src".
    proxy.AddAssociation(nullptr, "/src/");
    proxy.AddAssociation(nullptr, "/src/lib");
    struct Row {
        // "/src2/a.txt" guards against a bare prefix comparison, which would match "/src";
        // "/SRC/a.txt" shows that letter case counts, and "/sr" that a shorter path is not
        // covered.
        const char* path;
        const char* folder; // nullptr: none
    } rows[] = {{"/src", "/src"},         {"/src/a.txt", "/src"},  {"/src/lib/x.c", "/src"},
                {"/src2/a.txt", nullptr}, {"/SRC/a.txt", nullptr}, {"/sr", nullptr}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        const TSccAssociation* a = proxy.FindAssociation(r.path);
        if (r.folder) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->LocalPath, r.folder);
        } else {
            EXPECT_EQ(a, nullptr);
        }
    }
    // Two providers: the choice is offered with the default selected.
    EXPECT_EQ(dialogs.offered, proxy.ProviderNames());
    EXPECT_EQ(dialogs.shownDefault, 0);
    // Cancelling the choice adds nothing: the count stays at the two associations made above.
    dialogs.pick = -1;
    EXPECT_FALSE(proxy.AddAssociation(nullptr, "/other"));
    EXPECT_EQ(proxy.AssociationCount(), 2);
}

TEST_F(Scc, AssociationsAreSavedReadBackAndTheFileGoesWithTheLast) {
    // The whole round of save, load and removal runs once for each file extension.
    for (const char* name : {"SccAssoc.xml", "SccAssoc.zvse"}) {
        SCOPED_TRACE(name);
        const std::string file = tmp / name;
        {
            TSccProxy& proxy = GetSccProxy();
            ASSERT_TRUE(proxy.AddAssociation(nullptr, "/work/project"));
            // Fills in the user and project fields that are checked after the reload; an
            // association that was merely added opens its project with those texts empty.
            ASSERT_TRUE(proxy.ConfigureAssociation(nullptr, "/work/project/a.c"));
            ASSERT_TRUE(proxy.SaveAssociations(file));
            // Freeing the proxy makes the reference above dangle, so it is confined to this block.
            // What is read afterwards can come from nothing but the file.
            FreeSccProxy();
        }
        TSccProxy& proxy = GetSccProxy();
        proxy.LoadAssociations(file);
        ASSERT_EQ(proxy.AssociationCount(), 1);
        const TSccAssociation a = proxy.GetAssociation(0);
        EXPECT_EQ(a.Provider, "Test SCC");
        EXPECT_EQ(a.User, "tester");
        EXPECT_EQ(a.ProjName, "$/picked");
        EXPECT_EQ(a.AuxProjPath, "server:1");
        EXPECT_EQ(a.LocalPath, "/work/project");
        proxy.RemoveAssociation("/work/project");
        ASSERT_TRUE(proxy.SaveAssociations(file));
        EXPECT_FALSE(fs::exists(file));
        // Drops the proxy so that the next round, and the hand-written file below, start without
        // associations.
        FreeSccProxy();
    }

    // An item without LocalPath or User reads as empty and covers every path.
    const std::string file = tmp / "SccAssoc.xml";
    std::ofstream(file)
        << "<?xml version=\"1.0\"?><zv_settings><scc_assoc><list name=\"\">"
           "<str_val name=\"Provider\" value=\"Test SCC\" /></list></scc_assoc></zv_settings>";
    TSccProxy& proxy = GetSccProxy();
    proxy.LoadAssociations(file);
    ASSERT_EQ(proxy.AssociationCount(), 1);
    EXPECT_EQ(proxy.GetAssociation(0).User, "");
    EXPECT_NE(proxy.FindAssociation("/anything/at/all"), nullptr);
}

TEST_F(Scc, UsesKeepTheProjectOpenUntilTheLastRelease) {
    TSccProxy& proxy = GetSccProxy();
    Bound("/p");
    // The count belongs to the association, not to the path: "/p/y" adds a second use of the
    // project opened for "/p/x", and two releases of "/p/x" bring it to zero. One open and one
    // close are therefore all the provider sees.
    EXPECT_TRUE(proxy.AcquireConnection(nullptr, "/p/y"));
    EXPECT_EQ(provider.Take(), "SccInitialize 'Zorvane'\nSccOpenProject '' '' '/p' '' null flags=1\n");
    proxy.ReleaseConnection("/p/x");
    EXPECT_EQ(provider.Take(), "");
    proxy.ReleaseConnection("/p/x");
    EXPECT_EQ(provider.Take(), "SccCloseProject\n");
    EXPECT_EQ(proxy.FindConnection("/p/x"), nullptr);

    // A project the provider will not open gives no connection.
    provider.Result("SccOpenProject", -1);
    EXPECT_FALSE(proxy.AcquireConnection(nullptr, "/p/x"));
    // The association still exists here, but without an open connection it yields no capabilities.
    EXPECT_EQ(proxy.CapabilitiesFor("/p/x"), 0);
}

TEST_F(Scc, TextsLongerThanTheProviderTakesAreRefused) {
    TSccProxy& proxy = GetSccProxy();
    proxy.AddAssociation(nullptr, "/p/" + std::string(300, 'd'));
    EXPECT_FALSE(proxy.AcquireConnection(nullptr, "/p/" + std::string(300, 'd') + "/f"));
    // The folder is 303 characters long. The provider was initialized but there is no
    // SccOpenProject line, so the length is checked before the project call.
    EXPECT_EQ(provider.Take(), "SccInitialize 'Zorvane'\n");
}

TEST_F(Scc, CapabilitiesAndStatusesAreMapped) {
    struct Caps {
        int32_t provider;
        uint8_t program;
    } caps[] = {{0x1, scRemove},
                {0x2, scRename},
                {0x4, scDiff},
                {0x8, scHistory},
                {0x400000, scHistoryMulti},
                {0x10, scProperties},
                {0x20, scRunScc},
                {0x40 | 0x800 | 0x8000, 0},
                {0x400027, scRemove | scRename | scDiff | scHistoryMulti | scRunScc}};
    // Provider bits without a counterpart vanish: 0x40, 0x800 and 0x8000 together give 0. The last
    // row is a sum, 0x400000 + 0x20 + 0x4 + 0x2 + 0x1, and yields five flags.
    for (const auto& c : caps)
        EXPECT_EQ(MapSccCapabilities(c.provider), c.program) << std::hex << c.provider;

    struct Status {
        int32_t provider;
        int16_t program;
    } statuses[] = {{0, 0},         {-1, 0},        {0x1, 0x1},      {0x2, 0x3},
                    {0x4, 0x5},     {0x8, 0x9},     {0x10, 0x11},    {0x1000, 0x21},
                    {0x20, 0x41},   {0x40, 0x81},   {0x80, 0x101},   {0x100, 0x201},
                    {0x200, 0x401}, {0x400, 0x801}, {0x800, 0x1001}, {0x1003, 0x23}};
    // Zero and -1 both map to 0, and in the other rows bit 0x1 is set. Bits 0x2 to 0x10 keep their
    // place, 0x1000 becomes 0x20, and 0x20 to 0x800 move up one place to make room for it. So
    // 0x1003 gives 0x20 + 0x2 + 0x1 = 0x23.
    for (const auto& s : statuses)
        EXPECT_EQ(MapSccStatus(s.provider), s.program) << std::hex << s.provider;

    provider.Caps(0x400027);
    TSccProxy& proxy = GetSccProxy();
    Bound("/p");
    EXPECT_EQ(proxy.CapabilitiesFor("/p/a"), scRemove | scRename | scDiff | scHistoryMulti | scRunScc);
    EXPECT_EQ(proxy.CapabilitiesFor("/q/a"), 0);
    provider.Status("/p/a", 0x1003);
    TSccStatusArray got;
    EXPECT_TRUE(proxy.QueryStatus({"/p/a", "/p/b"}, got));
    // Results stand in the order of the paths asked for; "/p/b" was given no status and reads as
    // 0.
    EXPECT_EQ(got, (TSccStatusArray{0x23, 0}));
    provider.Result("SccQueryInfo", -1);
    EXPECT_FALSE(proxy.QueryStatus({"/p/a"}, got));
    // On failure the array is still sized to the request and zeroed, so the 0x23 from the previous
    // query does not survive in it.
    EXPECT_EQ(got, (TSccStatusArray{0}));
}

TEST_F(Scc, CommandsPassTheirArgumentsAndReturnWhatTheProviderDid) {
    TSccProxy& proxy = GetSccProxy();
    Bound("/p");
    // Discards the initialize and open lines left by Bound, so that the rows below compare just
    // their own call.
    provider.Take();
    struct Row {
        const char* name;
        std::function<bool()> run;
        const char* call;
    } rows[] = {
        {"run with no files", [&] { return proxy.RunSccApplication(nullptr, ""); }, ""},
        {"get",
         [&] {
             return proxy.GetFiles(nullptr, {"/p/a", "/p/b"}, true);
         },
         "SccGet /p/a|/p/b flags=0\n"},
        {"silent check-out", [&] { return proxy.CheckOutFile(nullptr, "/p/a", true); },
         "SccCheckout /p/a null flags=0\n"},
        {"undo", [&] { return proxy.UndoCheckOutFile(nullptr, "/p/a", true); },
         "SccUncheckout /p/a flags=0\n"},
        {"silent add",
         [&] {
             return proxy.AddFiles(nullptr, {"/p/a", "/p/b"}, true);
         },
         "SccAdd /p/a|/p/b null flags=0,0\n"},
        {"silent remove", [&] { return proxy.RemoveFiles(nullptr, {"/p/a"}, true); },
         "SccRemove /p/a null flags=0\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // run() stands first in the condition so that the command is executed for every row.
        // Success is required only of rows that name a provider call.
        EXPECT_TRUE(r.run() || !*r.call);
        if (*r.call) {
            EXPECT_EQ(provider.Take(), r.call);
        }
    }
    // No connection serves the path that RunScc names; with the folder's own path the list is empty.
    EXPECT_FALSE(proxy.RunSccApplication(nullptr, ""));
    TSccConnection* c = proxy.FindConnection("/p/a");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->RunScc(nullptr, {}));
    // A list holding one empty name reaches the provider just like an empty list, with n=0 and a
    // null file array.
    EXPECT_TRUE(c->RunScc(nullptr, {""}));
    EXPECT_EQ(provider.Take(), "SccRunScc n=0 null\nSccRunScc n=0 null\n");

    // A refusal is a failure, never counted as done.
    provider.Result("SccCheckout", 1);
    // The simulated result is a positive 1, not a negative error: it counts as a failure all the
    // same.
    EXPECT_FALSE(proxy.CheckOutFile(nullptr, "/p/a", true));
    // No association covers this path, so the command fails without a connection to run on.
    EXPECT_FALSE(proxy.CheckOutFile(nullptr, "/elsewhere/a", true));
}

TEST_F(Scc, CommentDialogsRememberWhatWasEnteredAndOptionsAreAskedOnlyWhenOffered) {
    TSccProxy& proxy = GetSccProxy();
    Bound("/p");
    provider.Take();

    // Check-in twice: the second dialog shows the first comment and the keep box as left.
    dialogs.typed = "first";
    dialogs.keep = true;
    EXPECT_TRUE(proxy.CheckInFile(nullptr, "/p/a", false));
    // With nothing typed the dialog returns its proposal unchanged. The second check-in can carry
    // 'first' only because the proxy remembered it from the first.
    dialogs.typed.reset();
    dialogs.keep.reset();
    EXPECT_TRUE(proxy.CheckInFile(nullptr, "/p/a", false));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].Comment, "");
    EXPECT_FALSE(dialogs.shown[0].Keep);
    EXPECT_EQ(dialogs.shown[1].Comment, "first");
    EXPECT_TRUE(dialogs.shown[1].Keep);
    EXPECT_FALSE(dialogs.shown[1].Advanced); // no capability 0x40
    EXPECT_EQ(provider.Take(), "SccCheckin /p/a 'first' flags=4096\nSccCheckin /p/a 'first' flags=4096\n");

    // Without 0x800 a check-out shows no comment dialog; without 0x40 no options are asked.
    EXPECT_TRUE(proxy.CheckOutFile(nullptr, "/p/a", false));
    // The count is unchanged from the two check-ins, so this check-out went to the provider
    // without a dialog, and with a null comment.
    EXPECT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(provider.Take(), "SccCheckout /p/a null flags=0\n");

    // Cancelled: the provider is not called.
    dialogs.answer = false;
    EXPECT_FALSE(proxy.AddFiles(nullptr, {"/p/a"}, false));
    EXPECT_EQ(provider.Take(), "");

    // A comment longer than the provider takes is refused, not cut, and says so.
    TTestLogLines lines;
    // The target is a local object, so it must be detached before the test function returns.
    SetLogTarget(&lines);
    dialogs.answer = true;
    dialogs.typed = std::string(101, 'c');
    EXPECT_FALSE(proxy.CheckInFile(nullptr, "/p/a", false));
    EXPECT_EQ(provider.Take(), "");
    EXPECT_EQ(lines.Count("the comment is longer than the provider takes"), 1u);

    // Without windows (a headless run) nothing can be asked: the command does nothing, with a line.
    SetSccDialogs(nullptr);
    // The dialog answer is still set to accept, so this refusal comes from the missing dialogs and
    // not from a cancel.
    EXPECT_FALSE(proxy.AddFiles(nullptr, {"/p/a"}, false));
    EXPECT_EQ(provider.Take(), "");
    EXPECT_EQ(lines.Count("there is no window to ask for one"), 1u);
    SetLogTarget(nullptr);
}

TEST_F(Scc, OptionDialogsComeFirstWhenTheProviderHasThem) {
    provider.Caps(0x40 | 0x800);
    // The test provider keeps separate results for asking whether options exist and for editing
    // them. A 1 for "ask" leads to the edit call that follows; the edit result is set on its own
    // further down.
    provider.Result("SccGetCommandOptions.ask", 1);
    TSccProxy& proxy = GetSccProxy();
    Bound("/p");
    provider.Take();
    // The command is not silent, so the order is ask, edit, then the get itself, which carries the
    // edited options.
    EXPECT_TRUE(proxy.GetFiles(nullptr, {"/p/a"}, false));
    EXPECT_EQ(provider.Take(),
              "SccGetCommandOptions 0 ask\nSccGetCommandOptions 0 edit\nSccGet /p/a flags=0 options\n");
    // Known now: asked once only.
    EXPECT_TRUE(proxy.GetFiles(nullptr, {"/p/a"}, false));
    EXPECT_EQ(provider.Take(), "SccGetCommandOptions 0 edit\nSccGet /p/a flags=0 options\n");

    // Check-out with 0x800: the comment dialog, with "&Advanced..." that edits the options.
    EXPECT_TRUE(proxy.CheckOutFile(nullptr, "/p/a", false));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].Advanced);
    // Drops what the check-out itself logged, leaving only the edit call made through the callback
    // below.
    provider.Take();
    // The callback is invoked on the recorded copy after the command has ended. The number passed
    // on is 1 for check-out, where a get passed 0.
    EXPECT_TRUE(dialogs.shown[0].EditOptions(nullptr));
    EXPECT_EQ(provider.Take(), "SccGetCommandOptions 1 edit\n");

    // Options that fail end the command.
    provider.Result("SccGetCommandOptions.edit", -1);
    EXPECT_FALSE(proxy.GetFiles(nullptr, {"/p/a"}, false));
    // The edit is the last thing logged: no SccGet follows a failed option dialog.
    EXPECT_EQ(provider.Take(), "SccGetCommandOptions 0 edit\n");
}

// The local disk through the proxy: statuses on load, a silent check-out before
// a controlled read-only file is overwritten.
class SccLocalDisk : public optest::TOpFixture {
protected:
    // Held by pointer because the registry needs the tree's folder, which is first used in
    // BuildTrees, later than member construction.
    std::unique_ptr<TSccRegistry> registry;
    std::unique_ptr<TTestProvider> provider;
    TTestSccDialogs dialogs;

    void BuildTrees() override {
        // The sizes tell the two files apart after a copy: 30 bytes is the left content, 20 the
        // untouched right one. The later time on the left is what lets "lt.newer.files" select it.
        WriteFile(left() / "a.txt", 30, BaseTime + 3600);
        WriteFile(right() / "a.txt", 20);
        ::chmod((right() / "a.txt").c_str(), 0444);
        registry = std::make_unique<TSccRegistry>(left().parent_path().string());
        provider = std::make_unique<TTestProvider>(registry->Library("zv_test_scc"));
        provider->Status((right() / "a.txt").string(), 0x1);
        provider->Caps(0x20);
        SetSccDialogs(&dialogs); // picks the first provider
        // Only the right folder is associated, so the left side of the comparison has to stay
        // uncontrolled.
        GetSccProxy().AddAssociation(nullptr, right().string());
        InstallSccBridge();
    }
    void SetUp() override {
        TOpFixture::SetUp();
        ApplyEnginePreferences();
        ResetScriptState();
        savedSilent_ = SilentMode;
        SilentMode = true;
    }
    // Global settings are put back first. The provider goes before the registry, the reverse of
    // their creation, because it was made from the registry's library.
    void TearDown() override {
        SilentMode = savedSilent_;
        ScriptConfirmMode = cmPrompt;
        ResetScriptState();
        TOpFixture::TearDown();
        SetSccDialogs(nullptr);
        provider.reset();
        registry.reset();
    }
    // Loads both folders and copies the newer left files to the right by script, with "yes-to-all"
    // standing in for the confirmations. Returns the errors of this run alone, while log keeps
    // collecting over repeated calls.
    TStringList Copy() {
        TScriptRunner runner({"load \"" + left().string() + "\" \"" + right().string() + "\"", "expand all",
                              "option confirm:yes-to-all", "select lt.newer.files", "copy lt->rt"},
                             session);
        runner.OnLogLine = [&](const std::string& line, uint8_t) { log += line + "\n"; };
        runner.Run();
        return runner.ErrorLog;
    }
    std::string Right() const {
        std::ifstream in(right() / "a.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool savedSilent_ = false;
    std::string log;
};

TEST_F(SccLocalDisk, LoadingReadsStatusesAndACopyChecksOutFirst) {
    // The comparison root holds a connection for the controlled base folder only.
    EXPECT_FALSE(session->Root->IsSourceControlled(1));
    EXPECT_TRUE(session->Root->IsSourceControlled(2));
    // Provider capability 0x20, set in BuildTrees, arrives here as scRunScc through the same
    // mapping the capability table checks.
    EXPECT_EQ(session->Root->GetSourceControlFlags(2), scRunScc);

    const std::string target = (right() / "a.txt").string();
    // The call log is searched rather than compared whole, so other calls made during the load do
    // not matter.
    EXPECT_NE(provider->Calls().find("SccQueryInfo " + target), std::string::npos) << provider->Calls();
    TEntry* root = session->Root->GetEntry(2);
    ASSERT_NE(root, nullptr);
    int32_t index = 0;
    ASSERT_TRUE(root->AsContainer()->FindExactName("a.txt", index));
    EXPECT_EQ(root->AsContainer()->GetChild(index)->SccStatus.load(), 0x1);

    // The provider refuses: skipped as read-only, nothing overwritten.
    provider->Result("SccCheckout", -1);
    // The right file is read-only, so the copy asks for a silent check-out, seen as the null
    // comment and flags=0. The size of 20 shows that the old content is still there.
    TStringList errors = Copy();
    EXPECT_NE(provider->Calls().find("SccCheckout " + target + " null flags=0"), std::string::npos);
    EXPECT_EQ(Right().size(), 20u);
    ASSERT_FALSE(errors.empty()) << log;
    EXPECT_NE(errors.back().find("read-only"), std::string::npos) << errors.back();

    // The provider checks it out: then it is overwritten.
    provider->Result("SccCheckout", 0);
    // The same script runs again and only the provider's answer has changed; a size of 30 means
    // the left content has arrived.
    Copy();
    EXPECT_EQ(Right().size(), 30u);
}

} // namespace
