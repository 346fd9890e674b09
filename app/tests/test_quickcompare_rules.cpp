// zv2 started as a real process for a rules-based quick comparison of two
// text files: the exit code is the built-in rules' verdict.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Writes pairs of small text files, spawns the zv2 binary on each pair and compares its exit code
// with the verdict listed in a table. The fixture owns a directory made for the test, which holds
// the two inputs, the captured stderr and the HOME the child sees. RunZv2 hands back exit code and
// stderr together, so a failed expectation can print what the process complained about.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Result {
    // Stays -1 when the spawn fails or the child dies by a signal; an exit status lies in 0 to
    // 255, so no verdict can be confused with it.
    int exitCode = -1;
    std::string err;
};

Result RunZv2(const std::vector<std::string>& args, const fs::path& home) {
    const fs::path errFile = home / "stderr.txt";
    // The child gets this list instead of the caller's environment, so personal settings under the
    // real HOME cannot sway the verdict.
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "PATH=/usr/bin:/bin"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    std::vector<char*> envp;
    // Pointers are taken after the last push_back: a growing vector moves its strings, and data()
    // of a short string would then dangle.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvs = {ZV2_BINARY};
    argvs.insert(argvs.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvs)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Result r;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ZV2_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly, and there is no child to wait for in that
    // case.
    if (spawned != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errFile);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

class QuickCompareRules : public ::testing::Test {
protected:
    fs::path home;
    void SetUp() override {
        // Process id and test name keep parallel runs out of each other's directory.
        home = fs::temp_directory_path() / ("zv-qcrules-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(home); }
    std::string Write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is on file
        // before a child reads it.
        std::ofstream(home / name, std::ios::binary) << content;
        return (home / name).string();
    }
};

} // namespace

TEST_F(QuickCompareRules, VerdictOfTheBuiltInRules) {
    struct Row {
        const char* name;
        const char* switchText;
        const char* extension;
        std::string left;
        std::string right;
        int exitCode; // 0 same, 1 similar, 2 different
    };
    // Line ends alone still count as same, while trailing blank lines in .txt give 1 and an added
    // line with text gives 2.
    const std::vector<Row> rows = {
        {"same bytes", "/qc", ".cpp", "int a;\n", "int a;\n", 0},
        {"line ends only", "/qc=rules", ".cpp", "int a;\r\nint b;\r\n", "int a;\nint b;\n", 0},
        {"comment", "/qc", ".cpp", "int a; // one\n", "int a; // two\n", 1},
        {"block comment", "--qc", ".cpp", "/* one */\nint a;\n", "/* two */\nint a;\n", 1},
        {"whitespace", "/qc=rules", ".cpp", "int a;\n  int b;\n", "int  a;\nint b;\t\n", 1},
        {"string literal", "--qc", ".cpp", "s = \"one\";\n", "s = \"two\";\n", 2},
        {"code", "-qc=RULES", ".cpp", "int a;\n", "int b;\n", 2},
        {"trailing blank lines", "/qc", ".txt", "one\ntwo\n", "one\ntwo\n\n\n", 1},
        {"letter case", "--qc=rules", ".txt", "one\ntwo\n", "one\nTwo\n", 2},
        {"extra line", "/qc", ".txt", "one\n", "one\ntwo\n", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.switchText);
        const std::string left = Write(std::string("left") + row.extension, row.left);
        const std::string right = Write(std::string("right") + row.extension, row.right);
        Result r = RunZv2({row.switchText, left, right}, home);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    }
}
