// zv2 started as a real process, with no display and no standard input.
#include "zv2Run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {


// Gives each test a home of its own with two empty folders and a one-byte a.txt. The process id
// and test name in the path keep parallel test processes apart.
class Zv2Process : public ::testing::Test {
protected:
    fs::path home;
    void SetUp() override {
        home = fs::temp_directory_path() / ("zv-process-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(home / "A");
        fs::create_directories(home / "B");
        std::ofstream(home / "a.txt") << "a";
    }
    void TearDown() override { fs::remove_all(home); }
    std::string P(const char* rel) { return (home / rel).string(); }
};

TEST_F(Zv2Process, QuickCompareWithAMissingSideEndsWithThree) {
    // Covers the switch with a slash, one dash and two, and without a method. The exit code must
    // not depend on the spelling.
    for (const char* sw : {"/qc=size", "--qc=crc", "-qc=binary", "/qc"}) {
        Zv2Result r = RunZv2({sw, P("a.txt"), P("missing.txt")}, home);
        EXPECT_EQ(r.exitCode, 3) << sw;
        r = RunZv2({sw, P("a.txt")}, home);
        EXPECT_EQ(r.exitCode, 3) << sw << " with one argument";
    }
}

TEST_F(Zv2Process, QuickCompareByContent) {
    std::ofstream(home / "same1.txt") << "line one\nline two\n";
    std::ofstream(home / "same2.txt") << "line one\nline two\n";
    std::ofstream(home / "other.txt") << "line one\nline tw0\n"; // same size, other bytes
    struct Row {
        const char* sw;
        const char* right;
        int code;
    } rows[] = {
        {"/qc=size", "other.txt", 0},  {"--qc=size", "a.txt", 2},      {"/qc=crc", "same2.txt", 0},
        {"--qc=crc", "other.txt", 2},  {"-qc=crc", "same2.txt", 0},    {"/qc=binary", "same2.txt", 0},
        {"--qc=binary", "other.txt", 2}, {"-qc=binary", "other.txt", 2},
    };
    for (const Row& r : rows) {
        Zv2Result res = RunZv2({r.sw, P("same1.txt"), P(r.right)}, home);
        EXPECT_EQ(res.exitCode, r.code) << r.sw << " " << r.right << ": " << res.err;
    }
}

TEST_F(Zv2Process, QuickCompareOfAnUnreadableFileEndsWithThree) {
    std::ofstream(home / "secret.txt") << "line one\nline two\n";
    std::ofstream(home / "open.txt") << "line one\nline two\n";
    ::chmod((home / "secret.txt").c_str(), 0);
    // -1 is RunZv2's default and keeps the current user; it changes only when the tests run as
    // root, for whom mode 0 would not block reading.
    int user = -1;
    if (::geteuid() == 0) {
        // Root reads everything: run zv2 as an ordinary user instead.
        user = 65534;
        // The other user must be able to enter home and create the settings folder in it. Without
        // this the run could fail for a reason other than the unreadable file.
        fs::permissions(home, fs::perms::all);
        fs::permissions(home / "open.txt", fs::perms::owner_read | fs::perms::others_read);
    }
    // Only methods that depend on the content are tried, as they cannot give a verdict without
    // reading the file.
    for (const char* sw : {"/qc=crc", "/qc=binary"}) {
        Zv2Result r = RunZv2({sw, P("open.txt"), P("secret.txt")}, home, {}, user);
        EXPECT_EQ(r.exitCode, 3) << sw << ": " << r.err;
    }
}

TEST_F(Zv2Process, QuickCompareOnTwoFoldersSaysSoInOneLine) {
    Zv2Result r = RunZv2({"--qc=binary", P("A"), P("B")}, home);
    EXPECT_EQ(r.exitCode, 3);
    // Counting line ends makes sure that the message is a single line, with no further output
    // around it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("folders"), std::string::npos) << r.err;
}

TEST_F(Zv2Process, AMissingScriptFailsWithoutWaiting) {
    const std::string script = P("missing-script.txt");
    Zv2Result r = RunZv2({"/silent", "@" + script}, home);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot open file"), std::string::npos) << r.err;
}

// Standard error is compared as a whole, so any additional line, such as a warning from a library,
// fails the test. The exit code is 1 here, not the 3 of a quick comparison.
TEST_F(Zv2Process, AComparisonWindowWithoutADisplaySaysWhatWorksInstead) {
    std::ofstream(home / "b.txt") << "b";
    const struct {
        std::vector<std::string> args;
        const char* what;
    } rows[] = {
        {{P("A"), P("B")}, "a folder comparison"},
        {{P("a.txt"), P("b.txt")}, "a file comparison"},
        {{"/fv", P("a.txt"), P("b.txt")}, "a file comparison"},
    };
    for (const auto& row : rows) {
        Zv2Result r = RunZv2(row.args, home);
        EXPECT_EQ(r.exitCode, 1) << row.what;
        EXPECT_EQ(r.err, std::string("zv2: no display: ") + row.what +
                             " needs a window (use a script, /qc or /out= without one)\n")
            << row.what;
    }
}

TEST_F(Zv2Process, SettingsFilesArePrivate) {
    // Run only for the settings files it leaves behind; its result does not matter.
    RunZv2({"/qc", P("a.txt"), P("missing.txt")}, home);
    // The registry layer's hive of the current user holds the program's path.
    bool found = false;
    // found guards against an empty folder, where the loop would check nothing and the test would
    // pass.
    for (auto& e : fs::recursive_directory_iterator(home / "config")) {
        if (!e.is_regular_file()) continue;
        found = true;
        auto perms = fs::status(e.path()).permissions();
        // The mask keeps the group and other bits, so the owner's own rights are left open.
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << e.path();
    }
    EXPECT_TRUE(found);
}

} // namespace
