/*
 * Drives the start-up from settings lookup to shutdown inside a private configuration home and
 * program folder. The fixture points the environment and the program folder at a fresh directory,
 * then shuts the application down and deletes that directory. Tests either call single steps such
 * as LocateSettings or InitApplication, or run RunProgram with arguments and a recording window
 * layer. They then check the exit code, the recorded calls, the trace of steps and the global
 * variables. Because those globals outlive a run, command line state is reset between tests, and
 * in some cases between runs within a test.
 */
#include "ruleBase.h"
#include "ruleManager.h"
#include "sesSessions.h"
#include "zvCmdLine.h"
#include "zvLocation.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvStartup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own configuration home and program folder, so nothing
// of the user's settings is read or written.
class Startup : public ::testing::Test {
protected:
    // Parent of all the files a test makes, with "config" and "program" below it.
    fs::path root;
    void SetUp() override {
        // Process id and test name together keep test processes that run at the same time out of
        // each other's folders.
        root = fs::temp_directory_path() /
               ("zv-startup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run may have left a folder under the same name; its files would change which
        // store is chosen.
        fs::remove_all(root);
        fs::create_directories(root / "config");
        fs::create_directories(root / "program");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        SetProgramFolderForTesting((root / "program").string());
        ResetCommandLineState();
    }
    // The order matters: the application's objects go first, then the settings, and the files they
    // may use last. Tests that already ran the program to its end can pass through here too, since
    // a second shutdown frees nothing.
    void TearDown() override {
        ShutdownApplication();
        FreeGlobalSettings();
        SetProgramFolderForTesting("");
        ResetCommandLineState();
        fs::remove_all(root);
    }
    // Writes a file below the root, creating its parent folders, and returns the absolute path.
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the path is handed back.
    std::string File(const std::string& rel, const std::string& text = "x") {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p.string();
    }
};

// A window layer that records what the start-up asks of it.
struct RecordingWindows : IStartupWindows {
    // One short tag per call, in order of arrival; exceptions are recorded as "error:" followed by
    // their text.
    std::vector<std::string> calls;
    TPickSessionChoice choice;
    bool pickResult = false;
    bool throwInLoop = false;
    bool shown = false;
    TRunMode shownMode = rmFolderCompare;
    bool HasWindowFor(TRunMode) override { return true; }
    // Sets a mode as a finished wizard would. RunProgram has to store it, or the next run would
    // ask again.
    void RunFirstRunWizard() override {
        calls.push_back("wizard");
        Preferences.ConfigMode = 22; // the user picked Typical
    }
    // Hands over the prepared choice even when the result is false, so a caller that used a
    // cancelled choice would show up.
    bool PickSession(TPickSessionChoice& c) override {
        calls.push_back("pick");
        c = choice;
        return pickResult;
    }
    // Records the call before throwing, so "window" comes before the error in the list.
    bool RunMainWindow(TRunMode mode, bool show) override {
        calls.push_back("window");
        shownMode = mode;
        shown = show;
        if (throwInLoop) throw EZVException("boom in the loop");
        return false;
    }
    void ShowException(const std::exception& e) override { calls.push_back(std::string("error:") + e.what()); }
};

// Each LocateSettings call decides afresh from the files present, so the test adds files step by
// step, each one overriding the last result.
TEST_F(Startup, LocateSettingsChoosesTheStore) {
    // Nothing beside the program: the registry layer, data folder in the config home.
    LocateSettings();
    EXPECT_EQ(SettingsKind, ssRegistry);
    EXPECT_EQ(DataFolder, (root / "config" / "Tresswick Software" / "Zorvane").string() + "/");
    EXPECT_TRUE(fs::is_directory(DataFolder));
    EXPECT_EQ(SessionsFileName, DataFolder + "Session.zvse");

    // An existing Rules.xml is used with a non-XML store; sessions stay binary.
    File("config/Tresswick Software/Zorvane/Rules.xml", "<zv_settings/>");
    LocateSettings();
    EXPECT_EQ(RulesFileName, DataFolder + "Rules.xml");
    EXPECT_EQ(SessionsFileName, DataFolder + "Session.zvse");
    EXPECT_EQ(SccAssocFileName, DataFolder + "SccAssoc.zvse");

    // A ZV2.ini in the data folder makes it the store.
    std::string ini = File("config/Tresswick Software/Zorvane/ZV2.ini", "");
    // Even an empty ini file counts: its presence decides the store, not its content.
    LocateSettings();
    EXPECT_EQ(SettingsKind, ssIni);
    EXPECT_EQ(SettingsLocation, ini);

    // Beside the program, ZV2.xml beats ZV2.ini, and the XML store uses the XML data files.
    File("program/ZV2.ini", "");
    std::string xml = File("program/ZV2.xml", "<zv_settings/>");
    // Both program files exist now, along with the ini in the configuration home, so this call
    // tests the precedence among all three.
    LocateSettings();
    EXPECT_EQ(SettingsKind, ssXML);
    EXPECT_EQ(SettingsLocation, xml);
    EXPECT_EQ(DataFolder, (root / "program").string() + "/");
    // The XML store changes the base name as well as the extension: "Sessions.xml" against
    // "Session.zvse".
    EXPECT_EQ(SessionsFileName, DataFolder + "Sessions.xml");
}

TEST_F(Startup, SettingsPathInTheRegistryNamesTheDataFolder) {
    std::string data = (root / "shared data").string();
    {
        // The value sits one level above the program's own key, and the empty guard path opens
        // that root itself. The block releases the store before LocateSettings looks for the
        // value.
        auto store = CreateSettingsStore(ssRegistry, "\\Software\\Tresswick Software");
        TSettingsKeyGuard key(*store, "");
        store->WriteString("SettingsPath", data);
    }
    File("shared data/ZV2.ini", "");
    LocateSettings();
    // The folder was stored without a trailing slash; DataFolder gets one, as code that appends
    // file names to it relies on that.
    EXPECT_EQ(DataFolder, data + "/");
    EXPECT_EQ(SettingsKind, ssIni);
    EXPECT_EQ(SettingsLocation, data + "/ZV2.ini");
}

TEST_F(Startup, VersionSuffix) {
    // Fills ProgramVersion and VersionSuffix. A release of 3, for example, would give the suffix
    // ".3".
    ReadProgramVersion();
    EXPECT_EQ(ProgramVersion.Major, 2);
    // Release 0 adds no point and number.
    EXPECT_EQ(VersionSuffix, ProgramVersion.Release ? "." + std::to_string(ProgramVersion.Release) : "");
}

TEST_F(Startup, QuickCompareRunsWithoutWindowsAndShutsDownInOrder) {
    RecordingWindows windows;
    // Neither path exists, so the comparison cannot be made and the exit code is 3, yet the full
    // start-up and shutdown still run.
    int code = RunProgram({"/qc=size", (root / "missing-a").string(), (root / "missing-b").string()}, &windows);
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(windows.calls.empty()); // no wizard, no dialog, no window
    // The trace must match exactly, so a step that is added or moved has to be changed here too.
    // Shutdown stops the compare thread before it frees the current session, and frees that
    // session before the session manager. The viewer manager goes before the plug-in manager, the
    // reverse of their creation.
    EXPECT_EQ(StartupTrace,
              (std::vector<std::string>{"InitApplication", "ParseCommandLine", "CreateEntryFactory",
                                        "CreatePluginManager", "CreateViewerManager",
                                        "InitEntryChangeNotifierLock", "InitCompareLocks", "CreateSessionManager",
                                        "CreateCurrentSession", "FinishStartup",
                                        "LoadPlugins", "LoadRules", "LoadSessions", "LoadSccAssociations",
                                        "RegisterHandlers", "ResolveStartupArguments", "ShutdownApplication",
                                        "StopCompareThread", "FreeCurrentSession", "FreeSccProxy", "FreeSessionManager",
                                        "DoneCompareLocks", "FreeViewerManager", "FreePluginManager",
                                        "ClearCommandLineEntries", "FreeEntryFactory",
                                        "FreeStreamCache", "DoneEntryChangeNotifierLock",
                                        "FreeCommandLineObjects"}));
    // The registry store records where the program is.
    auto store = CreateSettingsStore(ssRegistry, ProgramRegistryKey);
    TSettingsKeyGuard key(*store, "");
    EXPECT_TRUE(store->ValueExists("ExePath"));
    // Just the first two characters are compared, so later 2.x versions pass as well.
    EXPECT_EQ(store->ReadString("Version").substr(0, 2), "2.");
}

TEST_F(Startup, QuickCompareRefusesFolders) {
    fs::create_directories(root / "A");
    fs::create_directories(root / "B");
    // Passing no window layer at all is allowed for a quick comparison, and this run also covers
    // the "--" form of the option.
    EXPECT_EQ(RunProgram({"--qc=crc", (root / "A").string(), (root / "B").string()}, nullptr), 3);
}

TEST_F(Startup, QuickCompareSaysWhyItCouldNotCompare) {
    // Names that hold characters special elsewhere are ordinary file names:
    // resolved against the folder the program started in.
    const std::string odd = "a?b<c>|d\"e*";
    // The file is literally named "*.txt". Taken as a pattern it could match other.txt as well,
    // and the equal pairs below could no longer be relied on.
    File("work/*.txt", "same bytes");
    File("work/" + odd, "same bytes");
    // As long as "same bytes", 10 characters each, so the result 2 must come from the content and
    // not from the size.
    File("work/other.txt", "other byte");
    // Messages carry the full path, although the arguments are given relative to the work folder.
    const std::string missing = (root / "work" / "missing.txt").string();
    struct TCase {
        TStringList args;
        int code;
        std::string err; // all of standard error
    };
    // Exit code 0 means equal, 2 different and 3 not compared. When both files are missing just
    // one message appears. A bare "/qc" is accepted, while "--qc=" with nothing after the sign
    // counts as an unknown kind with an empty name.
    const std::vector<TCase> cases = {
        {{"/qc=binary", "*.txt", odd}, 0, ""},
        {{"/qc=crc", odd, "*.txt"}, 0, ""},
        {{"/qc=binary", "*.txt", "other.txt"}, 2, ""},
        {{"/qc=crc", "*.txt", "missing.txt"}, 3, "zv2: " + missing + " does not exist\n"},
        {{"/qc=size", "missing.txt", "*.txt"}, 3, "zv2: " + missing + " does not exist\n"},
        {{"/qc", "missing.txt", "missing.txt"}, 3, "zv2: " + missing + " does not exist\n"},
        {{"/qc=binary", "*.txt"}, 3, "zv2: quick comparison compares two files; give both\n"},
        {{"/qc=foo", "*.txt", odd}, 3, "zv2: Unknown quick comparison kind: foo\n"},
        {{"--qc=", "*.txt", odd}, 3, "zv2: Unknown quick comparison kind: \n"},
    };
    const fs::path before = fs::current_path();
    // Makes the bare names in the table resolve inside the work folder.
    fs::current_path(root / "work");
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Arguments parsed for one case would otherwise still be in the globals when the next case
        // runs.
        ResetCommandLineState();
        ::testing::internal::CaptureStderr();
        const int code = RunProgram(c.args, nullptr);
        // Capturing ends here, before the checks, so that their own output is not swallowed or
        // mixed into the text compared.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(err, c.err);
    }
    // Leaves the work folder before TearDown deletes it.
    fs::current_path(before);
}

TEST_F(Startup, FirstRunWizardAndPickDialog) {
    RecordingWindows windows;
    // The dialog is accepted in the first run, so its choice has to reach the mode, viewer type
    // and path globals checked below.
    windows.pickResult = true;
    windows.choice.Choice = 2; // new file comparison
    windows.choice.LeftPath = "/tmp/l.txt";
    windows.choice.RightPath = "/tmp/r.txt";
    windows.choice.ViewerTypeName = "Hex";
    // ShowOnStartup 2 asks for the pick dialog when nothing was named.
    {
        // Written in a block of its own, so this store is released before RunProgram opens the
        // settings.
        auto store = CreateSettingsStore(ssRegistry, ProgramRegistryKey);
        TSettingsKeyGuard key(*store, "\\Settings");
        store->WriteInteger("ShowOnStartup", 2);
    }
    EXPECT_EQ(RunProgram({}, &windows), 0);
    // The wizard comes before the dialog, and the window opens last.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"wizard", "pick", "window"}));
    EXPECT_EQ(windows.shownMode, rmFileCompare);
    EXPECT_FALSE(windows.shown); // the files-only window stays hidden
    EXPECT_EQ(ViewerTypeName, "Hex");
    EXPECT_EQ(LeftArgument, "/tmp/l.txt");

    // The wizard stored its mode: a second run does not show it again.
    ShutdownApplication();
    windows.calls.clear();
    // The dialog is cancelled this time; the window still opens and the run still ends with 0.
    windows.pickResult = false;
    EXPECT_EQ(RunProgram({}, &windows), 0);
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"pick", "window"}));
}

TEST_F(Startup, AnExceptionInTheLoopIsShownAndShutdownRunsOnce) {
    RecordingWindows windows;
    windows.throwInLoop = true;
    // A stored mode keeps the wizard from appearing, so the run goes straight to the window.
    File("program/ZV2.ini", "[Settings]\nConfigMode=22\n");
    // The exception does not leave RunProgram: it is passed to the window layer and becomes exit
    // code 1.
    EXPECT_EQ(RunProgram({(root / "program").string(), (root / "program").string()}, &windows), 1);
    ASSERT_FALSE(windows.calls.empty());
    EXPECT_EQ(windows.calls.back(), "error:boom in the loop");
    // The trace shows that the failing run still went through shutdown, and just once.
    EXPECT_EQ(std::count(StartupTrace.begin(), StartupTrace.end(), "ShutdownApplication"), 1);
    ShutdownApplication(); // a second call frees nothing
    EXPECT_EQ(std::count(StartupTrace.begin(), StartupTrace.end(), "ShutdownApplication"), 1);
}

// Plug-ins beside the program are loaded before the window opens and
// their viewer types follow the built-in one.
TEST_F(Startup, PluginViewerTypesAreRegisteredBeforeTheWindowOpens) {
    // Copied before RunProgram because plug-ins are loaded while it starts up.
    fs::copy_file(std::string(ZV_FIXTURE_PLUGINS_DIR) + "/fixture_alpha.zvp", root / "program" / "Alpha.zvp");
    File("program/ZV2.ini", "[Settings]\nConfigMode=22\n");
    // Reads the viewer types at the moment the window opens. After RunProgram returns the manager
    // is already gone, so they could not be read then.
    struct SeeingWindows : RecordingWindows {
        std::vector<std::string> types;
        bool RunMainWindow(TRunMode mode, bool show) override {
            for (int32_t i = 0; ViewerManager && i < ViewerManager->GetHandlerCount(); ++i)
                types.push_back(ViewerManager->GetHandlerName(i));
            // Hands on to the recorder, so the call is still noted and the loop ends in the same
            // way.
            return RecordingWindows::RunMainWindow(mode, show);
        }
    } windows;
    EXPECT_EQ(RunProgram({(root / "program").string(), (root / "program").string()}, &windows), 0);
    // Registration order is part of the check: the built-in type first, then the two from the
    // plug-in.
    EXPECT_EQ(windows.types, (std::vector<std::string>{"File Viewer", "Alpha Viewer", "Shared Name"}));
    EXPECT_EQ(ViewerManager, nullptr); // freed at shutdown
    EXPECT_EQ(PluginManager, nullptr);
}

TEST_F(Startup, ReadOnlySettingsSkipTheWizard) {
    // A store that cannot be written gives Typical for the run and writes nothing.
    std::string ini = File("program/ZV2.ini", "");
    ::chmod((root / "program").c_str(), 0500);
    ::chmod(ini.c_str(), 0400);
    RecordingWindows windows;
    RunProgram({(root / "program").string(), (root / "program").string()}, &windows);
    ::chmod((root / "program").c_str(), 0700);
    // Permission bits do not stop root, so for that user the store may be writable and the wizard
    // may appear. The test is skipped just in that case. The folder is made writable again
    // beforehand so that TearDown can delete its content.
    if (::geteuid() == 0 && windows.calls.front() == "wizard")
        GTEST_SKIP() << "root can write any file, so the store is not read-only here";
    EXPECT_EQ(windows.calls.front(), "window");
    // The mode is set in memory for this run although nothing could be stored.
    EXPECT_EQ(Preferences.ConfigMode, 22);
}

} // namespace

namespace {

TEST_F(Startup, VersionViewerRulesExtendTheVersionMasks) {
    // A rules file in the data folder with a set handled by the version viewer.
    std::string data = (root / "config" / "Tresswick Software" / "Zorvane").string() + "/";
    fs::create_directories(data);
    {
        // The rules file must be complete before InitApplication, which is where the masks are
        // extended.
        TRulesManager rules;
        auto set = std::make_unique<TRegulor>();
        set->SetHandledBy("Version Viewer");
        // Mixes a comma with a blank and a semicolon; the *.ko check below shows that the part
        // after the semicolon became a mask of its own.
        set->SetFileTypes("*.so, *.exe;*.ko");
        rules.Add(std::move(set));
        rules.SaveToFile(data + "Rules.xml", rfXML);
    }
    // Calls the start-up step directly instead of RunProgram, so the masks can be checked before
    // any shutdown.
    SetProcessArguments({"/qc=size", (root / "x").string(), (root / "y").string()});
    InitApplication();
    EXPECT_TRUE(VersionViewerMasks.Matches("libz.so"));
    EXPECT_TRUE(VersionViewerMasks.Matches("mod.ko"));
    EXPECT_TRUE(VersionViewerMasks.Matches("setup.exe"));
    // No mask in the set covers *.vxd, so this match shows that the built-in masks are kept and
    // the rules are added to them.
    EXPECT_TRUE(VersionViewerMasks.Matches("old.vxd"));
    EXPECT_FALSE(VersionViewerMasks.Matches("notes.txt"));
    // The rules manager is global, so the loaded set is removed before the next test.
    GlobalRulesManager().Clear();
}

} // namespace

namespace {

TEST_F(Startup, AFirstArgumentThatNamesASavedSessionOpensIt) {
    std::string data = (root / "config" / "Tresswick Software" / "Zorvane").string() + "/";
    fs::create_directories(data);
    {
        // Saves a session under the file name that the registry-backed store uses, in a block so
        // the manager is gone before the program starts.
        TSessionManager store(true);
        store.LoadFromFile(data + "Session.zvse");
        store.AddSession("Nightly", false);
        store.SaveToFile(data + "Session.zvse", sfAuto);
    }
    RecordingWindows windows;
    // The single argument names no file or folder here; it matches the saved session, which sets
    // the name, kind and run mode.
    EXPECT_EQ(RunProgram({"Nightly"}, &windows), 0);
    EXPECT_EQ(SessionName, "Nightly");
    EXPECT_EQ(SessionKind, 1);
    EXPECT_EQ(RunMode, rmFolderCompare);

    // Quick comparison never takes its argument for a session.
    ResetCommandLineState();
    // The session is still saved, but both arguments are taken as files. Neither exists, hence
    // code 3 and an empty session name.
    EXPECT_EQ(RunProgram({"/qc", "Nightly", "Other"}, nullptr), 3);
    EXPECT_EQ(SessionName, "");
}

} // namespace
