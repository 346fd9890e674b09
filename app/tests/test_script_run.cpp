// The script runner on real folders, in this process and without a window:
// each script is a list of lines run to the end.
#include "../../operations/tests/op_fixture.h"
#include "zvCmdLine.h"
#include "zvPrefs.h"
#include "sesScriptText.h"
#include "zvPlugin.h"
#include "zvScript.h"
#include "zvSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using namespace optest;

// Reading in binary keeps "\r\n" as written, which the log checks depend on. A file that cannot be
// opened gives an empty string.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test starts from one small pair of trees and drives it with script lines through Run, then
// looks at the disk, the session and the collected errors. The runner also works through
// process-wide settings, which SetUp saves or resets and TearDown puts back.
class ScriptRun : public TOpFixture {
protected:
    void BuildTrees() override {
        // The pairs cover the main states: same.txt is equal, new.txt is an hour newer on the left
        // and differs in size (20 against 25 bytes), only.txt is a left orphan and ronly.txt a
        // right one.
        WriteFile(left() / "same.txt", 10);
        WriteFile(right() / "same.txt", 10);
        WriteFile(left() / "new.txt", 20, BaseTime + 3600);
        WriteFile(right() / "new.txt", 25);
        WriteFile(left() / "only.txt", 5);
        WriteFile(right() / "ronly.txt", 6);
        // The right side has src but not lib, so src is a pair while src/lib and x.c are left
        // orphans two levels down.
        WriteFile(left() / "src" / "lib" / "x.c", 7);
        fs::create_directories(right() / "src");
        fs::create_directories(left() / "empty");
        fs::create_directories(right() / "empty");
    }
    void SetUp() override {
        TOpFixture::SetUp();
        ApplyEnginePreferences(); // the preferences reach the engine as in the program
        ResetScriptState();
        savedLogMode_ = Preferences.LogMode;
        savedRecycle_ = Preferences.Recycle;
        savedSilent_ = SilentMode;
        SilentMode = true;
        Preferences.LogMode = lmNormal;
        // The mode is set in the preferences and also through SetLogMode, as the two are separate;
        // TearDown restores both for the same reason.
        SetLogMode(lmNormal);
    }
    void TearDown() override {
        Preferences.LogMode = savedLogMode_;
        Preferences.Recycle = savedRecycle_;
        SetLogMode(savedLogMode_);
        SilentMode = savedSilent_;
        ScriptConfirmMode = cmPrompt;
        ResetScriptState();
        TOpFixture::TearDown();
    }

    // Runs the lines; the log as the runner showed it, one line each.
    std::string Run(TStringList lines, std::function<void(TScriptRunner&)> before = {}) {
        // Every call makes a new runner on the same session, so what one run changed there is
        // still in place for the next. Tests that run twice call ResetScriptState in between.
        TScriptRunner runner(std::move(lines), session);
        std::string log;
        runner.OnLogLine = [&](const std::string& line, uint8_t) { log += line + "\n"; };
        // The hook runs after the log collector is installed and may replace it; the returned log
        // then stays empty.
        if (before) before(runner);
        runner.Run();
        // Both results are overwritten by each run, so they must be checked before the next one.
        errors = runner.ErrorLog;
        status = runner.StatusText;
        return log;
    }
    // The quotes keep a path with spaces in one token.
    std::string L() const { return "\"" + left().string() + "\""; }
    std::string R() const { return "\"" + right().string() + "\""; }
    std::string LoadLine() const { return "load " + L() + " " + R(); }
    // Lists the selection as path:sides, where the sides are 1 for left, 2 for right and 3 for
    // both. A left-selected x.c gives "src/lib/x.c:1".
    std::vector<std::string> SelectedPaths() {
        std::vector<std::string> out;
        session->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
            std::string p = pair->GetName();
            // The climb stops at the folder without a parent, so the name of the base folder stays
            // out of the path.
            for (TFolderCompare* f = pair->Parent; f && f->Parent; f = f->Parent)
                p = f->GetName() + "/" + p;
            out.push_back(p + ":" + std::to_string(sides));
        });
        // Sorting makes the result independent of the display order. As "/" sorts before ":",
        // src/lib/x.c:1 comes before src/lib:1, and expected lists must follow that.
        std::sort(out.begin(), out.end());
        return out;
    }

    TStringList errors;
    std::string status;
    uint8_t savedLogMode_ = 0;
    bool savedRecycle_ = true;
    bool savedSilent_ = false;
};

// Each bad line stands between a valid load and a copy. The copy would create only.txt on the
// right if the script went on, so both the log and the disk show that it stopped.
TEST_F(ScriptRun, ArgumentErrorsEndTheScript) {
    struct Row {
        std::string line, error;
    } rows[] = {
        {"copyx", "Script Error: Unknown command \"copyx\""},
        {"log", "Script Error: Not enough parameters"},
        {"log normal a.txt b.txt", "Script Error: Incorrect parameters"},
        {"option confirm:maybe", "Script Error: Error decoding option for argument: confirm:maybe"},
        {"option", "Script Error: Incorrect parameters"},
        {"copy up", "Script Error: Incorrect parameters"},
        {"delete recyclebin=maybe lt", "Script Error: Incorrect parameters"},
        {"attrib +s", "Script Error: Incorrect parameters"},
        {"copyto lt path:deep /tmp/x", "Script Error: Error decoding copyto for argument: path:deep"},
        {"touch now", "Script Error: Error decoding touch for argument: now"},
        {"touch up:now", "Script Error: Error decoding touch for argument: up"},
        {"touch lt:someday", "Script Error: Error decoding touch for argument: lt:someday"},
        {"filter cutoff:notadate", "Script Error: Error decoding filter for argument: cutoff:notadate"},
        {"filter attrib:h", "Script Error: Error decoding filter for argument: attrib:h"},
        {"filter size:>lots", "Script Error: Error decoding filter for argument: size:>lots"},
        {"criteria timezone:lt+20", "Script Error: Error decoding criteria for argument: timezone:lt+20"},
        {"criteria timestamp:fast", "Script Error: Error decoding criteria for argument: timestamp:fast"},
        {"compare fast", "Script Error: Error decoding compare for argument: fast"},
        {"snapshot save-crc", "Script Error: Incorrect parameters"},
        {"sync update:sideways", "Script Error: Error decoding sync for argument: update:sideways"},
        {"sync lt->rt", "Script Error: Incorrect parameters"},
        {"select x.y", "Script Error: Incorrect parameters"},
        {"select", "Script Error: Not enough parameters"},
        {"expand nosuch", "Script Error: Error decoding expand for argument: nosuch"},
        {"report format:htm output:x.htm", "Script Error: No report writer is installed"},
        // No arguments were given: the line never runs as "copyto /out".
        {"copyto %5/out", "Script Error: Script argument %5 was not given"},
    };
    const TStringList savedArguments = CommandLineArguments;
    // The list is emptied so that %5 is certain to be missing, whatever arguments the test program
    // was started with.
    CommandLineArguments.clear();
    // A destructor restores the arguments because a failing ASSERT returns from the test at once
    // and would skip a plain assignment at the end.
    struct TRestore {
        const TStringList& saved;
        ~TRestore() { CommandLineArguments = saved; }
    } restore{savedArguments};
    for (const Row& r : rows) {
        ResetScriptState();
        std::string log = Run({LoadLine(), r.line, "copy lt->rt"});
        ASSERT_EQ(errors.size(), 1u) << r.line << "\n" << log;
        EXPECT_EQ(errors[0], r.error) << r.line;
        EXPECT_TRUE(ScriptFailed) << r.line;
        EXPECT_EQ(status, "Script Canceled");
        EXPECT_EQ(log.find(">> copy lt->rt"), std::string::npos) << r.line << ": the script went on";
        EXPECT_FALSE(fs::exists(right() / "only.txt")) << r.line;
    }
    // A comment runs nothing, so the argument it names may be absent.
    ResetScriptState();
    // The arguments are still empty here, so %1 or %2 in a command line would end the script.
    std::string log = Run({LoadLine(), "# usage: @script %1 %2", "beep"});
    EXPECT_TRUE(errors.empty()) << log;
    EXPECT_FALSE(ScriptFailed);
    EXPECT_EQ(status, "Script Completed");
}

TEST_F(ScriptRun, ContinuationJoinsLinesAndAnUnterminatedOneRunsNothing) {
    // The "&" joins both lines into one select, so the left newer file and the right orphan are
    // selected together. Run separately, the second line would not even be a command.
    std::string log = Run({LoadLine(), "expand all", "select lt.newer, &", "  rt.orphan"});
    EXPECT_TRUE(errors.empty()) << log;
    EXPECT_EQ(SelectedPaths(), (std::vector<std::string>{"new.txt:1", "ronly.txt:2"}));

    ResetScriptState();
    log = Run({"# a comment", "", LoadLine(), "expand all", "copy lt->rt &"});
    ASSERT_EQ(errors.size(), 1u) << log;
    // The 4 matches the place of the copy line in the list when counting from zero, with the
    // comment and the blank line included.
    EXPECT_EQ(errors[0], "Script Error: Unterminated continuation on line 4");
    // The part before the "&" is a complete copy command, yet it must not be run by itself.
    EXPECT_FALSE(fs::exists(right() / "only.txt"));
}

TEST_F(ScriptRun, SelectByState) {
    // A prefix of lt or rt limits the selection to that side, so new.txt is found as newer on the
    // left (1) or as older on the right (2). Without a prefix each side is tested, and the .files
    // ending leaves out folders such as src/lib, which is an orphan too.
    struct Row {
        std::string args;
        std::vector<std::string> selected;
    } rows[] = {
        {"lt.newer", {"new.txt:1"}},
        {"rt.older", {"new.txt:2"}},
        {"orphan.files", {"only.txt:1", "ronly.txt:2", "src/lib/x.c:1"}},
        {"exact", {"same.txt:3"}}, // a folder pair with nothing below has no state
        {"empty", {}},
        {"lt.empty.folders", {"empty:1"}},
        {"lt.x", {"empty:1", "new.txt:1", "only.txt:1", "same.txt:1", "src/lib/x.c:1", "src/lib:1", "src:1"}},
    };
    for (const Row& r : rows) {
        ResetScriptState();
        Run({LoadLine(), "expand all", "select " + r.args});
        EXPECT_TRUE(errors.empty()) << r.args;
        EXPECT_EQ(SelectedPaths(), r.selected) << r.args;
    }
}

TEST_F(ScriptRun, AFolderNotListedYetIsNeverTakenForEmpty) {
    // Nothing expanded: src and empty are rows whose contents were never read.
    std::string log =
        Run({LoadLine(), "option confirm:yes-to-all", "select lt.empty.folders", "delete recyclebin=no lt"});
    EXPECT_TRUE(errors.empty()) << log;
    EXPECT_TRUE(fs::exists(left() / "src" / "lib" / "x.c")) << log;
    EXPECT_TRUE(fs::is_directory(left() / "empty"));

    // Once listed, the empty folder is found and only it goes.
    ResetScriptState();
    // The added "expand all" is what reads the folders, and it must come before the select.
    log = Run({LoadLine(), "expand all", "option confirm:yes-to-all", "select lt.empty.folders",
               "delete recyclebin=no lt"});
    EXPECT_TRUE(errors.empty()) << log;
    EXPECT_FALSE(fs::exists(left() / "empty"));
    EXPECT_TRUE(fs::exists(left() / "src" / "lib" / "x.c"));
}

TEST_F(ScriptRun, DeleteTakesOnlyTheSideItNames) {
    // The selection covers both sides of every file, so the lt in the delete line is all that
    // protects the right side.
    std::string log = Run({LoadLine(), "expand all", "option confirm:yes-to-all", "select all.files",
                           "delete recyclebin=no lt"});
    EXPECT_TRUE(errors.empty()) << log;
    for (const char* name : {"same.txt", "new.txt", "only.txt"})
        EXPECT_FALSE(fs::exists(left() / name)) << name;
    for (const char* name : {"same.txt", "new.txt", "ronly.txt"})
        EXPECT_TRUE(fs::exists(right() / name)) << name << ": the right side was selected too, but not named";
    EXPECT_TRUE(fs::is_directory(left() / "src" / "lib")) << "folders were not selected";
}

TEST_F(ScriptRun, AProblemOutsideAnyItemReachesTheScript) {
    // The snapshot's source cannot be opened: the failure belongs to no item.
    const std::string snapshot = "snapshot output:\"" + (dir_ / "snap.zvss").string() + "\" path:\"" +
                                 (dir_ / "missing").string() + "\"";
    std::string log = Run({LoadLine(), snapshot, "select lt.orphan.files", "copy lt->rt"});
    EXPECT_FALSE(errors.empty()) << log;
    // A problem is listed in the errors, but it does not mark the script as failed unless
    // stop-on-error is set.
    EXPECT_FALSE(ScriptFailed);
    EXPECT_TRUE(fs::exists(right() / "only.txt")) << "without stop-on-error the script goes on";

    ResetScriptState();
    // The first run copied only.txt. It has to go, or the last check would find the old copy and
    // say nothing about the second run.
    fs::remove(right() / "only.txt");
    log = Run({LoadLine(), "option stop-on-error", snapshot, "select lt.orphan.files", "copy lt->rt"});
    EXPECT_FALSE(errors.empty()) << log;
    EXPECT_TRUE(ScriptFailed) << log;
    EXPECT_EQ(status, "Script Canceled");
    EXPECT_FALSE(fs::exists(right() / "only.txt")) << log;
}

TEST_F(ScriptRun, ExpandFollowsThePath) {
    // The path is given with a backslash, which must work as a separator here too. Collapsing
    // first makes sure the rows come from the expand line.
    Run({LoadLine(), "collapse all", "expand src\\lib"});
    EXPECT_TRUE(errors.empty());
    bool sawFile = false;
    // The display list holds the visible rows, so x.c can appear in it only once both src and lib
    // are open.
    for (int32_t r = 0; r < session->DisplayList->Count(); ++r)
        if (session->DisplayList->GetNode(r)->GetName() == "x.c") sawFile = true;
    EXPECT_TRUE(sawFile);
}

TEST_F(ScriptRun, FiltersAndCriteria) {
    // In the pattern list a leading "-" excludes and a trailing backslash marks a folder. With
    // only an excluded folder given, the included folders stay at "*".
    Run({LoadLine(), "filter *.txt;-*.bak;-temp\\ size:>100KB attrib:-h cutoff:<30days",
         "criteria crc timestamp:2sec;ignoredst attrib:rh timezone:rt-1 TimeZone:lt+1"});
    ASSERT_TRUE(errors.empty());
    // The pointer is borrowed from the session and used again after the second run, so the
    // commands must change this object and not replace it.
    TCompareCriteria* c = session->CompareCriteria.get();
    EXPECT_EQ(c->IncludeFiles, TStringList{"*.txt"});
    EXPECT_EQ(c->ExcludeFiles, TStringList{"*.bak"});
    EXPECT_EQ(c->IncludeFolders, TStringList{"*"});
    EXPECT_EQ(c->SizeFilterMode(), sfmExcludeLarger);
    // 100KB is counted in steps of 1024: 100 * 1024 = 102400.
    EXPECT_EQ(c->SizeFilter(), 102400);
    EXPECT_EQ(c->ExcludeAttributes(), 2);
    EXPECT_TRUE(c->UseCutoff());
    EXPECT_TRUE(c->UseDaysAgo());
    EXPECT_EQ(c->DaysAgo(), 30);
    EXPECT_FALSE(c->CutoffNewer());
    EXPECT_TRUE(c->HasCriterion(ccCRC));
    EXPECT_TRUE(c->HasCriterion(ccTimestamp));
    EXPECT_TRUE(c->HasCriterion(ccIgnoreDST));
    EXPECT_EQ(c->Tolerance(), 2);
    EXPECT_TRUE(c->HasCriterion(ccReadonly));
    EXPECT_TRUE(c->HasCriterion(ccHidden));
    EXPECT_FALSE(c->HasCriterion(ccArchive));
    // rt-1 moves the right side, side 2, back by one hour.
    EXPECT_EQ(c->GetTimeAdjust(2), -OneHour);
    EXPECT_EQ(c->GetTimeAdjust(1), 0); // "TimeZone:" is not the lower-case option

    ResetScriptState();
    // There is no load line, so the commands act on the session as the first run left it. A
    // criteria line without arguments clears the criteria and the time adjustment set before.
    Run({"filter size:>3GB cutoff:none", "criteria"});
    ASSERT_TRUE(errors.empty());
    // 3 * 1024 * 1024 * 1024 = 3221225472, which does not fit in 32 bits, so the size must be held
    // in 64.
    EXPECT_EQ(c->SizeFilter(), 3221225472LL);
    EXPECT_FALSE(c->UseCutoff());
    EXPECT_FALSE(c->HasCriterion(ccCRC));
    EXPECT_FALSE(c->HasCriterion(ccTimestamp));
    EXPECT_EQ(c->GetTimeAdjust(2), 0);
}

TEST_F(ScriptRun, LogFileAppendIsTakenOffBeforeTheName) {
    const fs::path log = dir_ / "run.txt";
    { std::ofstream(log) << "old line\n"; }
    // The append: prefix has to be removed before the rest is used as a path; otherwise a file
    // with the prefix in its name would appear, which is checked below.
    Run({"log normal append:" + log.string(), "load <default>", "log none"});
    ASSERT_TRUE(errors.empty());
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // A search from the end limited to position 0 tests whether the text begins with the old line.
    EXPECT_EQ(text.rfind("old line\n", 0), 0u) << text;
    EXPECT_NE(text.find(">> load <default>\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(">> log none"), std::string::npos) << "logging stops before its own line is written?";
    EXPECT_FALSE(fs::exists(dir_ / "append:run.txt"));

    // Stopped and started again without a name: the last name, emptied.
    ResetScriptState();
    // The first log line appends, but the bare "log normal" opens the same file anew, so both the
    // old line and the entries of this run up to that point are gone.
    Run({"log normal append:" + log.string(), "log none", "log normal", "load <default>"});
    EXPECT_EQ(ReadText(log).find("old line"), std::string::npos);
    EXPECT_NE(ReadText(log).find(">> load <default>"), std::string::npos);

    ResetScriptState();
    Run({"log verbose " + log.string(), "load <default>"});
    std::ifstream again(log);
    std::string text2((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(text2.find("old line"), std::string::npos) << "a plain name empties the file";
    EXPECT_NE(text2.find("Script completed in"), std::string::npos) << text2;
}

TEST_F(ScriptRun, OptionsSetTheRunState) {
    // The option value is read without regard to case. Both settings outlive the runner, which is
    // why they can be checked after Run.
    Run({"option confirm:Yes-To-All", "option stop-on-error"});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ScriptConfirmMode, cmYesToAll);
    EXPECT_TRUE(ScriptStopOnError);
}

TEST_F(ScriptRun, OneRunValuesStayOutOfSavedPreferences) {
    const fs::path ini = dir_ / "settings.ini";
    // The settings go to an ini file in the test's own folder, so the run cannot change the user's
    // saved settings.
    auto store = CreateSettingsStore(ssIni, ini.string());
    TZVSettings* savedGlobal = GlobalSettings;
    GlobalSettings = store.get();
    Preferences.Recycle = true;
    Preferences.LogMode = lmOff;
    SetLogMode(lmOff);
    // A type other than the current one is chosen, so finding it in the store proves that the
    // compare line saved it: 2 leads to 1 (crc), anything else to 2 (binary).
    const uint8_t other = Preferences.LastCompareType == 2 ? 1 : 2;
    const char* word = other == 1 ? "crc" : "binary";
    Run({LoadLine(), "expand all", "select lt.orphan.files", "delete recyclebin=no lt",
         "log verbose \"" + (dir_ / "Log.txt").string() + "\"",
         std::string("compare ") + word});
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(fs::exists(left() / "only.txt"));
    // A second set of preferences is filled with defaults and then loaded from the store, which
    // shows what was written and not what is held in memory.
    TZVPreferences stored;
    stored.SetDefaults();
    stored.Load(store.get());
    EXPECT_EQ(stored.LastCompareType, other) << "the compare type is saved";
    EXPECT_TRUE(stored.Recycle) << "recyclebin=no is for this run only";
    EXPECT_EQ(stored.LogMode, lmOff) << "the script's log level is for this run only";
    EXPECT_TRUE(Preferences.Recycle);
    EXPECT_EQ(Preferences.LogMode, lmOff);
    // The global pointer must be put back before the store goes out of scope, or it would point to
    // a destroyed object.
    GlobalSettings = savedGlobal;
}

TEST_F(ScriptRun, StopOnErrorEndsTheScriptAsFailed) {
    // A file standing where the target folder should be fails every item.
    WriteFile(dir_ / "afile", 1);
    const std::string copyTo = "copyto lt \"" + (dir_ / "afile").string() + "\"";
    // The lines after the failing copyto would bring ronly.txt to the left, so its absence shows
    // that the script really ended.
    std::string log = Run({LoadLine(), "expand all", "option stop-on-error", "select lt.orphan.files", copyTo,
                           "select rt.orphan", "copy rt->lt"});
    EXPECT_FALSE(errors.empty()) << log;
    EXPECT_TRUE(ScriptFailed) << "cancelled because of an error";
    EXPECT_EQ(log.find(">> copy rt->lt"), std::string::npos) << log;
    // The log reports the stop in the words of a user cancel; ScriptFailed is what tells the two
    // apart.
    EXPECT_NE(log.find(">> User Canceled"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(left() / "ronly.txt"));

    // Without stop-on-error the problems are listed and the script goes on.
    ResetScriptState();
    log =
        Run({LoadLine(), "expand all", "select lt.orphan.files", copyTo, "select rt.orphan", "copy rt->lt"});
    EXPECT_FALSE(errors.empty()) << log;
    EXPECT_FALSE(ScriptFailed);
    EXPECT_TRUE(fs::exists(left() / "ronly.txt")) << log;
}

TEST_F(ScriptRun, CancelWhileACopyRuns) {
    Run({LoadLine(), "expand all", "select lt.orphan", "copy lt->rt", "select all"},
        [](TScriptRunner& runner) {
            // This replaces the collector set by Run and cancels as soon as the copy line is
            // echoed. The reference to the runner stays valid because Run keeps the runner alive
            // until the script has ended.
            runner.OnLogLine = [&runner](const std::string& line, uint8_t) {
                if (line.find(">> copy") != std::string::npos) runner.Cancel();
            };
        });
    EXPECT_EQ(status, "Script Canceled");
    EXPECT_FALSE(ScriptFailed) << "a user cancel is not a failure";
}

TEST_F(ScriptRun, ConfirmationModesAnswerWithoutABox) {
    struct Row {
        const char* mode;
        bool created;
    } rows[] = {{"prompt", false}, {"no-to-all", false}, {"yes-to-all", true}};
    for (const Row& r : rows) {
        ResetScriptState();
        // Each mode gets its own target, so a folder created in one row cannot answer the question
        // in another.
        const fs::path target = dir_ / (std::string("to-") + r.mode);
        // The missing target folder is a question: create it? A "no" nobody gave
        // skips each item with its reason, without ending the script or failing it.
        Run({LoadLine(), "expand all", std::string("option confirm:") + r.mode, "select lt.orphan.files",
             "copyto lt \"" + target.string() + "\""});
        EXPECT_FALSE(ScriptFailed) << r.mode;
        EXPECT_FALSE(ScriptItemsFailed) << r.mode;
        EXPECT_EQ(status, "Script Completed") << r.mode;
        EXPECT_EQ(fs::exists(target / "only.txt"), r.created) << r.mode;
        // Two files are selected, only.txt and src/lib/x.c, and each is skipped with the same
        // reason, hence two equal lines.
        const TStringList skipped(2, "The folder " + target.string() + " does not exist");
        EXPECT_EQ(errors, r.created ? TStringList{} : skipped) << r.mode;
    }
}

TEST_F(ScriptRun, HeadlessSkipsSayWhyOnStandardErrorAndInTheLog) {
    // The right new.txt is older than the left one: copying it over is a question.
    for (const char* mode : {"prompt", "no-to-all"}) {
        SCOPED_TRACE(mode);
        ResetScriptState();
        const fs::path logFile = dir_ / "skips.log";
        // The headless run takes its lines from the global ScriptLines, not as an argument. The
        // log is opened without append:, so the second mode cannot pass on text left by the first.
        ScriptLines = {"log normal \"" + logFile.string() + "\"", LoadLine(), "expand all",
                       std::string("option confirm:") + mode, "select rt.older.files", "copy rt->lt"};
        testing::internal::CaptureStderr();
        const int code = RunScriptHeadless(false);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 0) << "a skip keeps the exit code\n" << err;
        EXPECT_NE(err.find("zv2: Skipped copying over newer file: new.txt\n"), std::string::npos) << err;
        // The log ends its lines with "\r\n", while standard error gets a plain "\n".
        EXPECT_NE(ReadText(logFile).find("Skipped copying over newer file: new.txt\r\n"), std::string::npos)
            << ReadText(logFile);
        // The left file still has its 20 bytes; a copy from the right would have made it 25.
        EXPECT_EQ(fs::file_size(left() / "new.txt"), 20u);
    }
}

TEST_F(ScriptRun, ASyncOntoAReadOnlySideSaysItDidNothing) {
    RightReadOnly = true; // the read-only switch of the command line
    // The switch is global, so it is reset by a destructor even if the test ends early.
    struct TRestore {
        ~TRestore() { RightReadOnly = false; }
    } restore;
    // A mirror to the right would add only.txt there and delete ronly.txt. Both are checked below
    // to show that neither half was carried out.
    ScriptLines = {LoadLine(), "expand all", "option confirm:yes-to-all", "sync mirror:lt->rt"};
    testing::internal::CaptureStderr();
    const int code = RunScriptHeadless(false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0) << err;
    EXPECT_NE(err.find("zv2: Nothing to do: the right side is read-only\n"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(right() / "only.txt"));
    EXPECT_TRUE(fs::exists(right() / "ronly.txt"));
}

// The exit code and ScriptFailed are separate: a failed item or an unopened log gives code 1, yet
// the remaining lines run and the script itself does not count as failed.
TEST_F(ScriptRun, AFailedItemOrALogThatCannotBeOpenedEndsTheRunWithExitCodeOne) {
    WriteFile(dir_ / "afile", 1);
    struct Row {
        const char* what;
        std::string line; // runs before a copy of the right orphan to a new folder
        int code;
        std::string error;
    } rows[] = {
        {"a clean run", "beep", 0, ""},
        {"a file where the target folder should be", "copyto lt \"" + (dir_ / "afile").string() + "\"", 1,
         "Unable to copy only.txt: " + (dir_ / "afile").string() + " is not a folder"},
        {"a log in a missing folder", "log normal \"" + (dir_ / "no" / "log.txt").string() + "\"", 1,
         "Cannot open file \"" + (dir_ / "no" / "log.txt").string() + "\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ResetScriptState();
        // The distance from the start of the table is the row number, so the rows write to
        // after-0, after-1 and after-2 and cannot find each other's files.
        const fs::path after = dir_ / ("after-" + std::to_string(&r - rows));
        // yes-to-all is set just before the last copy because its target folder does not exist yet
        // and creating it is a question.
        ScriptLines = {LoadLine(), "expand all", "select lt.orphan.files", r.line, "select rt.orphan",
                       "option confirm:yes-to-all", "copyto rt \"" + after.string() + "\""};
        testing::internal::CaptureStderr();
        const int code = RunScriptHeadless(false);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, r.code) << err;
        EXPECT_FALSE(ScriptFailed) << "no script error";
        EXPECT_TRUE(fs::exists(after / "ronly.txt")) << "the rest of the script ran\n" << err;
        if (!r.error.empty()) {
            EXPECT_NE(err.find("zv2: " + r.error), std::string::npos) << err;
        }
    }
}

TEST_F(ScriptRun, MoveMirrorAndTouch) {
    // The move leaves ronly.txt on the left only, and the second part of the test relies on that.
    // The touch then acts on new.txt, the one file that is older on the right.
    std::string log = Run({LoadLine(), "expand all", "option confirm:yes-to-all", "select rt.orphan.files",
                           "move right->left", "select rt.older.files", "touch rt->lt"});
    EXPECT_TRUE(errors.empty()) << log;
    EXPECT_TRUE(fs::exists(left() / "ronly.txt"));
    EXPECT_FALSE(fs::exists(right() / "ronly.txt"));
    // The left file started at BaseTime + 3600, so BaseTime can only have come from the right.
    EXPECT_EQ(MTime(left() / "new.txt"), BaseTime) << "the right side's time copied to the left";

    ResetScriptState();
    // There is no "expand all" and no select here: sync must find src/lib/x.c by itself, below
    // folders that have not been opened.
    log = Run({LoadLine(), "option confirm:yes-to-all", "sync mirror:lt->rt create-empty"});
    EXPECT_TRUE(errors.empty()) << log;
    EXPECT_TRUE(fs::exists(right() / "only.txt"));
    EXPECT_TRUE(fs::exists(right() / "src" / "lib" / "x.c"))
        << "the whole comparison, not only what is shown";
    EXPECT_TRUE(fs::exists(right() / "ronly.txt")) << "moved to the left before, now mirrored back";
}

TEST_F(ScriptRun, AMissingBaseFolderFails) {
    Run({"load " + L() + " \"" + (dir_ / "missing").string() + "\"", "copy lt->rt"});
    // One error means that the load ended the script; the copy line added none of its own.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Script Error: Unable to load base folder");
}

} // namespace

namespace {

TEST_F(ScriptRun, ZvclPublishesTheTextToPlugins) {
    // The second text replaces the first, and the quotes are taken off before the text is stored.
    Run({"zvcl \"first text\"", "zvcl second"});
    EXPECT_TRUE(errors.empty());
    ASSERT_NE(PluginScriptText(), nullptr);
    EXPECT_STREQ(PluginScriptText(), "second");
    // A plugin gets at the text through the host query, so that route must give the same result as
    // the direct call.
    EXPECT_STREQ(ZVScriptText(static_cast<TScriptTextRec*>(HostQuery(ZV_HQ_SCRIPT_TEXT))), "second");
    // After a reset the pointer is null, not an empty string, so one script's text does not reach
    // the next.
    ResetScriptState();
    EXPECT_EQ(PluginScriptText(), nullptr);
}

} // namespace
