// zv2 started as a real process, with no display and no standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// An exit code of -1 means that zv2 could not be spawned or was ended by a signal.
struct Result {
    int exitCode = -1;
    std::string err;
};

// asUser: run as that user id (the test runs as root; a file only root can
// read is then unreadable for zv2).
Result RunZv2(const std::vector<std::string>& args, const fs::path& home, int asUser = -1) {
    fs::path errFile = home / "stderr.txt";
    // The environment is built from nothing, so no display setting reaches zv2 and its settings go
    // into the test's own folder, not the user's.
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "PATH=/usr/bin:/bin"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    // These pointers refer to the strings in env, which must not change or go away before the
    // start. The closing null is required by exec; argv below follows the same rules.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvs = {ZV2_BINARY};
    argvs.insert(argvs.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvs) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Result r;
    // posix_spawn cannot switch to a chosen user id, so this branch forks. The child opens its
    // error file before giving up its rights, and sets the group before the user, since setgid
    // would fail afterwards. _exit skips the exit handlers and buffered output copied from the
    // test process; 98 and 99 differ from the codes the tests expect.
    if (asUser >= 0) {
        pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(in, 0);
            dup2(err, 2);
            if (setgid(asUser) != 0 || setuid(asUser) != 0) _exit(99);
            execve(ZV2_BINARY, argv.data(), envp.data());
            _exit(98);
        }
    } else if (posix_spawn(&pid, ZV2_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) {
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // Waits without a time limit, so the error file is complete when it is read below. A zv2 that
    // hangs also hangs the test.
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errFile);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

class Zv2Process : public ::testing::Test {
protected:
    fs::path home;
    void SetUp() override {
        // Process id and test name together keep parallel runs and different tests in separate
        // folders.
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
    // Covers three switch prefixes and the switch without a method; a missing file and a missing
    // argument both have to give 3.
    for (const char* sw : {"/qc=size", "--qc=crc", "-qc=binary", "/qc"}) {
        Result r = RunZv2({sw, P("a.txt"), P("missing.txt")}, home);
        EXPECT_EQ(r.exitCode, 3) << sw;
        r = RunZv2({sw, P("a.txt")}, home);
        EXPECT_EQ(r.exitCode, 3) << sw << " with one argument";
    }
}

TEST_F(Zv2Process, QuickCompareByContent) {
    std::ofstream(home / "same1.txt") << "line one\nline two\n";
    std::ofstream(home / "same2.txt") << "line one\nline two\n";
    std::ofstream(home / "other.txt") << "line one\nline tw0\n"; // same size, other bytes
    // Exit code 0 means equal and 2 different. other.txt has the same 18 bytes in length as
    // same1.txt, so size gives 0 where crc and binary give 2; a.txt has one byte, so size gives 2.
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
        Result res = RunZv2({r.sw, P("same1.txt"), P(r.right)}, home);
        EXPECT_EQ(res.exitCode, r.code) << r.sw << " " << r.right << ": " << res.err;
    }
}

TEST_F(Zv2Process, QuickCompareOfAnUnreadableFileEndsWithThree) {
    std::ofstream(home / "secret.txt") << "line one\nline two\n";
    std::ofstream(home / "open.txt") << "line one\nline two\n";
    ::chmod((home / "secret.txt").c_str(), 0);
    int user = -1;
    if (::geteuid() == 0) {
        // Root reads everything: run zv2 as an ordinary user instead.
        user = 65534;
        // The other user must be able to enter this folder and create the settings there.
        fs::permissions(home, fs::perms::all);
        // The second file stays readable for that user, so the result 3 can only come from
        // secret.txt.
        fs::permissions(home / "open.txt", fs::perms::owner_read | fs::perms::others_read);
    }
    for (const char* sw : {"/qc=crc", "/qc=binary"}) {
        Result r = RunZv2({sw, P("open.txt"), P("secret.txt")}, home, user);
        EXPECT_EQ(r.exitCode, 3) << sw << ": " << r.err;
    }
}

TEST_F(Zv2Process, QuickCompareOnTwoFoldersSaysSoInOneLine) {
    Result r = RunZv2({"--qc=binary", P("A"), P("B")}, home);
    EXPECT_EQ(r.exitCode, 3);
    // Exactly one line break, so neither a usage text nor a second message may follow.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("folders"), std::string::npos) << r.err;
}

TEST_F(Zv2Process, AMissingScriptFailsWithoutWaiting) {
    // Standard input is /dev/null, and a wait for an answer would show as a test that never ends.
    Result r = RunZv2({"/silent", "@" + P("missing-script.txt")}, home);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot open file"), std::string::npos) << r.err;
}

TEST_F(Zv2Process, SettingsFilesArePrivate) {
    // The exit code does not matter here; the run is made for the settings files it leaves.
    RunZv2({"/qc", P("a.txt"), P("missing.txt")}, home);
    // The registry layer's hive of the current user holds the program's path.
    bool found = false;
    // Throws, and so fails the test, if the run created no config folder. The found flag covers a
    // folder without files, where the loop would check nothing.
    for (auto& e : fs::recursive_directory_iterator(home / "config")) {
        if (!e.is_regular_file()) continue;
        found = true;
        auto perms = fs::status(e.path()).permissions();
        // One bit for group or others is enough to fail: 0600 passes, 0644 does not.
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << e.path();
    }
    EXPECT_TRUE(found);
}

} // namespace
