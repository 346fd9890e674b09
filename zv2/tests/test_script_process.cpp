// zv2 running a script file as a real process, with no display: the files
// on disk, the log file and the exit code.
#include "zv2Run.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Every script run sees one variable of its own.
Zv2Result RunScript(const std::vector<std::string>& args, const fs::path& home,
                    std::vector<std::string> extraEnv = {}) {
    // extraEnv is this function's own copy, so adding to it leaves the caller's list alone. The
    // value holds a space, which shows whether %ZV_TEST_NAME% is expanded whole.
    extraEnv.push_back("ZV_TEST_NAME=named value");
    return RunZv2(args, home, extraEnv);
}

// Base of the file times. The sides differ by one or two hours, far outside the two seconds that
// the criteria command tolerates.
constexpr int64_t T0 = 1622548800; // 2021-06-01 12:00:00 UTC

// Two small trees in which each file stands for one case of a comparison: newer left, newer right,
// equal, on one side only, or excluded by a filter. Each test gets a new fixture and so starts
// from the same files.
class ScriptProcess : public testing::Test {
protected:
    TTempFolder temp{"zvscript"};
    // Must stay below temp: members are initialized in the order of declaration, and this one
    // reads temp.Path().
    const fs::path home = temp.Path();
    fs::path L, R;
    void SetUp() override {
        // The space makes the tests depend on quoting: %1 has to stay one argument when a script
        // loads it, and the same name comes back in the snapshot's file name.
        L = home / "left dir";
        R = home / "right";
        Write(L / "a.txt", "new left text", T0 + 3600);
        Write(R / "a.txt", "old right", T0);
        Write(L / "b.txt", "left only", T0);
        Write(L / "keep" / "c.txt", "same", T0);
        Write(R / "keep" / "c.txt", "same", T0);
        // Both texts are 9 bytes long, so size cannot tell the two apart; only the time, two hours
        // later on the right, or the content can.
        Write(L / "ren.txt", "rename me", T0);
        Write(R / "ren.txt", "rename it", T0 + 7200);
        Write(R / "junk.txt", "right only", T0);
        Write(L / "skip.dat", "filtered out", T0);
        // Has to exist before a script runs: the snapshot command is given this folder, not a file
        // name, as its output.
        fs::create_directories(home / "snaps");
    }
    // Every call writes the same path, so a second script replaces the first. Binary mode keeps
    // the line ends as given, and the temporary stream is closed at the end of its statement,
    // before any process reads the file.
    fs::path Script(const std::string& text) {
        fs::path p = home / "script.txt";
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

// The commands build on each other. b.txt is copied as a left orphan and junk.txt deleted as a
// right one; then the update overwrites the older right a.txt but leaves ren.txt, whose right side
// is newer, and only that is renamed. The later binary comparison finds the copied files equal,
// which puts them among the exact files that are touched and made read-only.
TEST_F(ScriptProcess, AWholeReconciliationRunsSilently) {
    // Line ends are mixed on purpose between CRLF and LF, as both must be accepted. The & carries
    // the load command on to the next line, so its two paths come from two script lines.
    fs::path script = Script("# reconcile the two folders\r\n"
                             "log verbose %HOME%/log.txt\r\n"
                             "option confirm:yes-to-all\r\n"
                             "load %1 &\r\n"
                             "     %2\r\n"
                             "filter *.txt\r\n"
                             "criteria size timestamp:2sec\r\n"
                             "expand all\r\n"
                             "select lt.orphan.files\r\n"
                             "copy lt->rt\r\n"
                             "select rt.orphan.files\r\n"
                             "delete recyclebin=no rt\n"
                             "sync update:lt->rt\n"
                             "select rt.newer.files\r\n"
                             "rename *.bak\r\n"
                             "select all.files\n"
                             "compare binary\n"
                             "select lt.exact.files\n"
                             "touch \"lt:2020-01-02 03:04\"\n"
                             "attrib +r\n"
                             "snapshot save-crc output:\"%HOME%/snaps\" lt\n"
                             "copyto lt path:relative \"%HOME%/backup\"\n");
    // Without a display and with --silent: no box, nothing asked.
    Zv2Result r = RunScript({"--silent", "@" + script.native(), L.string(), R.string()}, home);
    // Stops here on failure, since all that follows reads what the run should have left behind;
    // the log is printed to show which command failed.
    ASSERT_EQ(r.exitCode, 0) << r.err << ReadText(home / "log.txt");

    // The right side ends as the commands say.
    EXPECT_EQ(ReadText(R / "a.txt"), "new left text");
    EXPECT_EQ(ReadText(R / "b.txt"), "left only");
    EXPECT_FALSE(fs::exists(R / "junk.txt"));
    EXPECT_EQ(ReadText(R / "ren.bak"), "rename it");
    EXPECT_FALSE(fs::exists(R / "ren.txt"))
        << "the right side was newer: the update left it, the rename moved it";
    EXPECT_FALSE(fs::exists(R / "skip.dat")) << "filtered out";
    EXPECT_EQ(ReadText(R / "keep" / "c.txt"), "same");

    // Touched and read-only on the left.
    struct stat st {};
    // b.txt was written with a 2021 time, so finding 2020 here can only come from the touch
    // command.
    ASSERT_EQ(::stat((L / "b.txt").c_str(), &st), 0);
    std::tm tm{};
    // The script gives the time without a zone, and it is checked as local time. tm counts years
    // from 1900 and months from 0, hence 2020 after the addition and 0 for January.
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2020);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 2);
    EXPECT_EQ(tm.tm_hour, 3);
    EXPECT_EQ(tm.tm_min, 4);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "attrib +r";

    // An existing folder as the output gets a dated name after the left base folder.
    bool snapshot = false;
    // rfind with position 0 can match only at the very start, so this asks whether the name begins
    // with "left dir_". The rest of the name depends on the moment of the run and is left open,
    // apart from the extension.
    for (const auto& e : fs::directory_iterator(home / "snaps"))
        snapshot = snapshot || (e.path().extension() == ".zvss" &&
                                e.path().filename().string().rfind("left dir_", 0) == 0);
    EXPECT_TRUE(snapshot);
    // path:relative keeps the subfolder below the target, so keep/c.txt arrives as
    // backup/keep/c.txt and not as backup/c.txt.
    EXPECT_EQ(ReadText(home / "backup" / "keep" / "c.txt"), "same");

    // Every line reached the log file, expanded.
    std::string log = ReadText(home / "log.txt");
    // The left path is expected in quotes because it holds a space, the right one without. The
    // continued load command is logged as two lines, as it stands in the script. Several entries
    // are only the start of their line.
    for (const std::string& line : std::vector<std::string>{
             ">> load \"" + L.string() + "\" &", ">>      " + R.string(), ">> select rt.newer.files",
             ">> rename *.bak", ">> copy lt->rt", ">> delete recyclebin=no rt", ">> sync update:lt->rt",
             ">> compare binary", ">> touch \"lt:2020-01-02 03:04\"", ">> attrib +r", ">> snapshot save-crc",
             ">> copyto lt path:relative", "Script completed in"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_NE(log.find("\r\n"), std::string::npos);
    EXPECT_EQ(r.err.find(">> load"), std::string::npos) << "silent: the log is not echoed";
}

// Each compared pair's result reaches the log, then the summary with the
// count of each result; the exit code stays what the run's items make it.
TEST_F(ScriptProcess, CompareLogsEachPairAndTheCountOfEachResult) {
    // lines must all appear in the log and absent must not, so a result of the wrong kind fails
    // even when the expected ones are there.
    struct TCase {
        const char* what;
        std::string script;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const std::string load = "log normal %HOME%/log.txt\nload %1 %2\nexpand all\nselect all\n";
    // In the first case only a.txt, keep/c.txt and ren.txt exist on both sides, which gives 1 same
    // and 2 different of 3 pairs; files on one side only are not counted. The second case loads a
    // snapshot of the right folder against that same folder, so junk.txt has a partner too and
    // there are 4 pairs. Its log starts after the snapshot is made.
    const std::vector<TCase> cases = {
        {"binary",
         load + "compare binary\n",
         {"Different: a.txt", "Same: keep/c.txt", "Different: ren.txt", "Binary Comparison of",
          "3 pairs compared: 1 same, 0 similar, 2 different, 0 unknown"},
         {"Unknown:"}},
        // A snapshot without CRCs holds nothing to compare: every pair stays
        // unknown, with its reason, and the reason is said once for the run.
        {"binary against a snapshot without CRCs",
         "load %1 %2\nsnapshot output:\"%HOME%/snaps/right.zvss\" rt\n"
         "log normal %HOME%/log.txt\nload \"%HOME%/snaps/right.zvss\" %2\nexpand all\nselect all\n"
         "compare binary\n",
         {"Unknown: a.txt (a snapshot holds no file data)", "Unknown: keep/c.txt (a snapshot holds no file data)",
          "4 files not compared: a snapshot holds no file data",
          "4 pairs compared: 0 same, 0 similar, 0 different, 4 unknown"},
         {"Same:", "Different:"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one home folder. Without this, a run that wrote no log could pass on the
        // lines of the case before it.
        fs::remove(home / "log.txt");
        const fs::path script = Script(c.script);
        const Zv2Result r = RunScript({"/silent", "@" + script.native(), L.string(), R.string()}, home);
        // A pair left unknown is no failed item: nothing to report by the exit code.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string log = ReadText(home / "log.txt");
        for (const std::string& line : c.lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        for (const std::string& line : c.absent)
            EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
        // The note about the snapshot comes once, whatever the number of pairs.
        const std::string note = "not compared: a snapshot holds no file data";
        const size_t first = log.find(note);
        // The first case never has the note, so its absence is no failure here; for the snapshot
        // case the expected lines already demand it. Searching from first + 1 finds only a second
        // occurrence.
        if (first != std::string::npos) {
            EXPECT_EQ(log.find(note, first + 1), std::string::npos) << log;
        }
    }
}

// No expand, select or filter comes before the mirror, yet subfolders must be handled. Unlike an
// update, it also overwrites the newer right ren.txt, and removes the folder deep along with its
// file.
TEST_F(ScriptProcess, MirrorCoversTheWholeComparison) {
    fs::create_directories(L / "empty");
    Write(R / "deep" / "gone.txt", "right only", T0);
    fs::path script = Script("option confirm:yes-to-all\nload %1 %2\nsync mirror:lt->rt create-empty\n");
    Zv2Result r = RunScript({"/silent", "@" + script.native(), L.string(), R.string()}, home);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(R / "junk.txt"));
    EXPECT_FALSE(fs::exists(R / "deep"));
    EXPECT_TRUE(fs::is_directory(R / "empty"));
    EXPECT_EQ(ReadText(R / "b.txt"), "left only");
    EXPECT_EQ(ReadText(R / "ren.txt"), "rename me");
    EXPECT_EQ(ReadText(R / "a.txt"), "new left text");
}

// A snapshot cut short is refused with its reason, and a mirror from it
// deletes nothing: what it could not read is not taken for gone.
TEST_F(ScriptProcess, ADamagedSnapshotIsRefusedWithItsReasonAndNothingIsDeleted) {
    // The first run saves a good snapshot of the left side, which is then shortened by 4 bytes and
    // takes the left side's place in the second run. Read as an empty folder, it would make the
    // mirror delete everything on the right.
    const fs::path snap = home / "snaps" / "left.zvss";
    fs::path script = Script("load %1 %2\nsnapshot output:\"" + snap.string() + "\" lt\n");
    Zv2Result r = RunScript({"/silent", "@" + script.native(), L.string(), R.string()}, home);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fs::resize_file(snap, fs::file_size(snap) - 4);
    script = Script("option confirm:yes-to-all\nload %1 %2\nsync mirror:lt->rt\n");
    r = RunScript({"/silent", "@" + script.native(), snap.string(), R.string()}, home);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Snapshot " + snap.string() + " is damaged or incomplete"), std::string::npos) << r.err;
    // junk.txt tells the most: it has no left partner, so a mirror from a readable left side would
    // have deleted it.
    for (const char* name : {"a.txt", "junk.txt", "ren.txt", "keep/c.txt"})
        EXPECT_TRUE(fs::exists(R / name)) << name;
}

// "copy sideways" is the faulty line. The command after it would copy the selected left orphans,
// b.txt among them, so a missing right b.txt proves that the script ended at the error.
TEST_F(ScriptProcess, AScriptErrorEndsWithExitCodeOne) {
    for (const char* sw : {"/silent", "--silent"}) {
        fs::path script = Script("load \"" + L.string() + "\" \"" + R.string() +
                                 "\"\nexpand all\nselect lt.orphan\ncopy sideways\ncopy lt->rt\n");
        Zv2Result r = RunScript({sw, "@" + script.native()}, home);
        EXPECT_EQ(r.exitCode, 1) << sw;
        EXPECT_NE(r.err.find("Script Error: Incorrect parameters"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(R / "b.txt")) << "nothing after the error runs";
    }
}

// copyto is given a regular file where it needs a folder, so its items fail. With stop-on-error
// the following copy must not run; it would have created b.txt on the right.
TEST_F(ScriptProcess, StopOnErrorEndsWithExitCodeOneAndNoWindowPlacement) {
    Write(home / "afile", "a file, not a folder", T0);
    fs::path script = Script("option stop-on-error\nload %1 %2\nexpand all\nselect lt.orphan.files\n"
                             "copyto lt \"" +
                             (home / "afile").string() + "\"\ncopy lt->rt\n");
    Zv2Result r = RunScript({"/silent", "@" + script.native(), L.string(), R.string()}, home);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_FALSE(fs::exists(R / "b.txt")) << "the script stopped at the failed item";
    // The script never had a window: nothing of one is stored.
    for (auto& e : fs::recursive_directory_iterator(home / "config")) {
        if (e.is_regular_file()) {
            EXPECT_EQ(ReadText(e.path()).find("FormPos"), std::string::npos) << e.path();
        }
    }
}

// "log none" turns off the log file, but the echo to standard error stays. The # line shows that
// variables are expanded even in a script's comments before they are logged.
TEST_F(ScriptProcess, WithoutTheSilentSwitchTheLogGoesToStandardError) {
    fs::path script = Script("log none\nload <default>\n# %ZV_TEST_NAME%\nbeep\n");
    Zv2Result r = RunScript({"@" + script.native()}, home);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(">> load <default>"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(">> # named value"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Script Completed"), std::string::npos) << r.err;
}

TEST_F(ScriptProcess, OnAPlatformThatDrawsNowhereAScriptErrorNeverWaitsForABox) {
    // No /silent: without a visible display the script must still answer
    // everything itself and end.
    fs::path script = Script("load %1 %2\ncopy sideways\n");
    // Both Qt platforms start without a visible screen, so a message box would open with nobody
    // able to close it. The error must reach standard error and end the run instead.
    for (const char* platform : {"QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORM=minimal"}) {
        Zv2Result r = RunScript({"@" + script.native(), L.string(), R.string()}, home, {platform});
        EXPECT_EQ(r.exitCode, 1) << platform << r.err;
        EXPECT_NE(r.err.find("Script Error: Incorrect parameters"), std::string::npos) << platform << r.err;
    }
}

TEST_F(ScriptProcess, AScriptFromTheSharedFolderAndAnUnknownCommand) {
    fs::path script = Script("copyx lt->rt\n");
    // script.txt does exist in home, so the failure shows that a bare name is not looked up there.
    // The full path below opens the same file, and then its content is the error.
    Zv2Result r = RunScript({"/silent", "@script.txt"}, home); // not in the current folder, no shared path
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot open file"), std::string::npos) << r.err;
    r = RunScript({"/silent", "@" + script.native()}, home);
    EXPECT_EQ(r.exitCode, 1);
    // copyx begins with the valid command copy, so commands have to match as whole words.
    EXPECT_NE(r.err.find("Script Error: Unknown command \"copyx\""), std::string::npos) << r.err;
}

} // namespace
