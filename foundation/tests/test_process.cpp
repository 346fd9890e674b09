/*
 * Tests the memory block that carries a string list, the splitting of command templates, the
 * starting of programs and the opening of help pages. The process tests run small helper programs;
 * argv_dump leaves NUL-ended records in the file named by ZV_DUMP_FILE, and the tests read them
 * back. The first three records give the working folder, the open descriptors and the session, and
 * the arguments follow. The help tests build on the same fixture and put argv_dump on PATH in
 * place of the document opener, so its dump shows what would have been opened.
 */
#include "zvChildProcesses.h"
#include "zvDispatcher.h"
#include "zvExceptions.h"
#include "zvLog.h"
#include "zvProcess.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The build must define ZV_TEST_TOOLS_DIR as a string literal. The two program paths below are
// built from this constant, so it has to stay above them.
const std::string kToolsDir = ZV_TEST_TOOLS_DIR;
const std::string kArgvDump = kToolsDir + "/argv_dump";
const std::string kExitCode = kToolsDir + "/exit_code";

// Takes the length explicitly because the blocks contain NUL bytes, at which a plain C string
// would end.
std::string Bytes(const void* p, size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

// ---- Strings block

TEST(StringsBlock, BlockBytesAndRoundTrip) {
    struct Row {
        TStringList list;
        std::string bytes;
    };
    // A block is a four-byte count, lowest byte first, followed by each text with its NUL. For
    // "a", "" and "xy" that makes 4 + 2 + 1 + 3 = 10 bytes.
    const Row rows[] = {
        {{}, std::string("\0\0\0\0", 4)},
        {{"a", "", "xy"},
         std::string("\x03\0\0\0"
                     "a\0"
                     "\0"
                     "xy\0",
                     10)},
        {{"with blank", "\xC3\xA9t\xC3\xA9", "semi;colon"},
         std::string("\x03\0\0\0", 4) + "with blank" + '\0' + "\xC3\xA9t\xC3\xA9" + '\0' + "semi;colon" +
             '\0'},
    };
    for (const Row& row : rows) {
        TGlobalMemHandle block = StringsToGlobalMem(row.list);
        ASSERT_NE(block, nullptr);
        // The block may be larger than its contents, so only a lower bound is checked and the
        // comparison below covers just the expected bytes.
        EXPECT_GE(GlobalMemSize(block), row.bytes.size());
        EXPECT_EQ(Bytes(block, row.bytes.size()), row.bytes);
        // The old entry must be gone afterwards: reading replaces the list and does not append to
        // it.
        TStringList back{"left over"};
        GlobalMemToStrings(block, back); // frees the block: the sanitizer checks there is no leak
        EXPECT_EQ(back, row.list);
    }
}

TEST(StringsBlock, CountTakesTwoHundredFiftySixAndMoreLittleEndian) {
    TStringList list(300, "f");
    TGlobalMemHandle block = StringsToGlobalMem(list);
    ASSERT_NE(block, nullptr);
    // 300 is 0x012C, so the low byte 2C comes first and 01 second. A count kept in one byte would
    // pass with short lists but fail here.
    EXPECT_EQ(Bytes(block, 4), std::string("\x2C\x01\0\0", 4));
    TStringList back;
    GlobalMemToStrings(block, back);
    EXPECT_EQ(back, list);
}

TEST(StringsBlock, TextWithNulIsCutSoTheCountStaysTrue) {
    TStringList list{std::string("ab\0cd", 5), "z"};
    TGlobalMemHandle block = StringsToGlobalMem(list);
    ASSERT_NE(block, nullptr);
    // Written in full, the first text would read back as the two entries "ab" and "cd", and with a
    // count of 2 the "z" would be lost. Cut at its NUL, it leaves 4 + 3 + 2 = 9 bytes.
    EXPECT_EQ(Bytes(block, 9), std::string("\x02\0\0\0"
                                           "ab\0"
                                           "z\0",
                                           9));
    TStringList back;
    GlobalMemToStrings(block, back);
    EXPECT_EQ(back, (TStringList{"ab", "z"}));
}

TEST(StringsBlock, NilBlockGivesEmptyList) {
    TStringList list{"stale"};
    GlobalMemToStrings(nullptr, list);
    EXPECT_TRUE(list.empty());
}

TEST(StringsBlock, DamagedBlocksStopAtTheirEnd) {
    struct Row {
        const char* what;
        std::string bytes;
        TStringList expected;
    };
    // The count is only an upper limit: reading also ends where the bytes do, and a text counts
    // only if its NUL lies inside the block. A block too short for the count gives an empty list.
    const Row rows[] = {
        {"shorter than the count", std::string("\0\0", 2), {}},
        {"count above the texts",
         std::string("\x05\0\0\0"
                     "a\0"
                     "b\0",
                     8),
         {"a", "b"}},
        {"huge count",
         std::string("\xFF\xFF\xFF\xFF"
                     "a\0",
                     6),
         {"a"}},
        {"last text without its NUL",
         std::string("\x02\0\0\0"
                     "a\0"
                     "bc",
                     8),
         {"a"}},
        {"bytes after the last text ignored",
         std::string("\x01\0\0\0"
                     "a\0"
                     "junk",
                     10),
         {"a"}},
    };
    for (const Row& row : rows) {
        TStringList out{"stale"};
        // The size passed leaves out the NUL that std::string keeps behind its data. In the row
        // ending in "bc", a parser that read one byte too far would find that NUL and wrongly
        // return "bc".
        ParseStringsBlock(row.bytes.data(), row.bytes.size(), out);
        EXPECT_EQ(out, row.expected) << row.what;
    }
}

// ---- Command templates

TEST(CommandTemplate, SplitsIntoArgumentsBeforeAnythingIsFilledIn) {
    struct Row {
        std::string templ;
        TStringList args;
    };
    // Blanks, tabs and line ends separate arguments unless they stand in double quotes. Inside
    // quotes a doubled quote stands for one quote character, so "%1""%2" stays a single argument
    // with a quote in the middle; outside, a pair of quotes adds nothing but can form an empty
    // argument. Single quotes, backslashes, semicolons and dollar signs have no special meaning.
    const Row rows[] = {
        {"", {}},
        {"   ", {}},
        {"prog a b", {"prog", "a", "b"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {"prog\na\r\nb", {"prog", "a", "b"}},
        {"\"/opt/my app/bin/tool\" \"%1\"", {"/opt/my app/bin/tool", "%1"}},
        {"prog --out=\"%2\" x", {"prog", "--out=%2", "x"}},
        {"prog \"%1\"\"%2\"", {"prog", "%1\"%2"}},
        {"prog \"%1\" \"%2\"", {"prog", "%1", "%2"}},
        {"prog \"\"", {"prog", ""}},
        {"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},
        {"prog a\"\"b", {"prog", "ab"}},
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
        {"prog 'single quoted'", {"prog", "'single", "quoted'"}},
        {"prog a\\ b", {"prog", "a\\", "b"}},
        {"prog %1;rm -rf $HOME", {"prog", "%1;rm", "-rf", "$HOME"}},
        {"prog pre-%f-post", {"prog", "pre-%f-post"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SplitCommandTemplate(row.templ), row.args) << row.templ;
}

// ---- Processes

TStringList ReadDump(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    TStringList records;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nul = text.find('\0', pos);
        // Bytes after the last NUL are not a complete record and are dropped.
        if (nul == std::string::npos) break;
        records.push_back(text.substr(pos, nul - pos));
        pos = nul + 1;
    }
    return records;
}

// Waits for a program started without waiting to leave its dump.
bool WaitForFile(const std::string& file) {
    // Looks every 10 ms, up to 500 times, so a program that never writes its dump fails the test
    // after about five seconds instead of hanging it.
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string ReplaceAll(std::string text, const std::string& find, const std::string& with) {
    // The search goes on behind the inserted text. Without that step, a replacement that itself
    // contains the searched text, such as "%2 %% %1" put in for %1, would be replaced again
    // without end. The searched text must not be empty.
    for (size_t pos = 0; (pos = text.find(find, pos)) != std::string::npos; pos += with.size())
        text.replace(pos, find.size(), with);
    return text;
}

// Gives each test its own temporary folder and a dump file path inside it. The path travels in the
// environment, which the started programs inherit, so SetUp must run before a program is started.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests wait for programs on this thread, and work posted to the main thread has to
        // run here during the wait.
        MarkMainThread();
        dump_ = tmp_.path() + "/dump";
        setenv("ZV_DUMP_FILE", dump_.c_str(), 1);
    }
    void TearDown() override { unsetenv("ZV_DUMP_FILE"); }

    // Runs the dump tool from the template with %1 filled in per argument.
    TStringList RunTemplate(const std::string& templ, const std::string& name) {
        // Splitting comes first and filling in second, so blanks or quotes in the name cannot
        // create further arguments.
        TStringList args = SplitCommandTemplate(templ);
        for (std::string& a : args)
            a = ReplaceAll(a, "%1", name);
        // Removes the dump of an earlier run, so that a program that fails to write one is not
        // taken for a success.
        fs::remove(dump_);
        // An ASSERT macro cannot be used here, because it returns without a value and this
        // function returns a list.
        EXPECT_EQ(ExecuteProcess(args, tmp_.path(), true, true), 0);
        return ReadDump(dump_);
    }

    TTempFolder tmp_{"zvproc"};
    std::string dump_;
};

TEST_F(ProcessTest, HostileFileNamesReachTheProgramUnchangedAndRunNothingElse) {
    // These names would be split, expanded or run by a shell, or be taken for options or for
    // template markers. The last one contains %1 itself.
    const char* names[] = {
        "plain.txt",
        "with blank.txt",
        "quote\"d \"name\".txt",
        "semi;colon; touch PWNED",
        "$(touch PWNED)",
        "`touch PWNED`",
        "new\nline\ntouch PWNED",
        "$HOME and ${PATH}",
        "*",
        "a|b&c>PWNED",
        "back\\slash",
        "'single' quotes",
        "-rf",
        "%2 %% %1",
    };
    const std::string templ = "\"" + kArgvDump + "\" \"%1\" pre-%1-post";
    for (const char* name : names) {
        TStringList got = RunTemplate(templ, name);
        // Three fixed records and two arguments make five. A name that was split would raise the
        // number.
        ASSERT_EQ(got.size(), 5u) << name;
        EXPECT_EQ(got[3], name);
        EXPECT_EQ(got[4], std::string("pre-") + name + "-post");
    }
    // Only the dump was written: no shell ever ran the names.
    TStringList entries;
    for (const auto& e : fs::directory_iterator(tmp_.path()))
        entries.push_back(e.path().filename().string());
    // The programs run in this folder, so a touch or redirection carried out by a shell would have
    // left a PWNED file next to the dump.
    EXPECT_EQ(entries, TStringList{"dump"});
}

TEST_F(ProcessTest, RunsInTheGivenFolderWithOnlyTheStandardDescriptors) {
    // A descriptor this process leaves inheritable must not reach the child.
    int leaked = open("/dev/null", O_RDONLY);
    // 0 to 2 are the standard descriptors that the child is meant to have, so the test proves
    // something only with a higher number.
    ASSERT_GE(leaked, 3);
    TStringList got = RunTemplate("\"" + kArgvDump + "\"", "");
    close(leaked);
    ASSERT_EQ(got.size(), 3u);
    // Both sides are resolved first, since the temporary folder may be reached through a symbolic
    // link while the child reports the real path.
    EXPECT_EQ(fs::canonical(got[0]), fs::canonical(tmp_.path()));
    EXPECT_EQ(got[1], "fds=0,1,2");
    EXPECT_EQ(got[2], "session=own");
}

TEST_F(ProcessTest, EmptyFolderMeansTheProgramsOwnFolder) {
    ASSERT_EQ(ExecuteProcess({kArgvDump}, "", true, false), 0);
    TStringList got = ReadDump(dump_);
    ASSERT_FALSE(got.empty());
    // The folder meant is that of the running test program, not that of the program being started.
    EXPECT_EQ(fs::canonical(got[0]), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(ProcessTest, ExitCodesAreReportedAsTheyAre) {
    struct Row {
        TStringList args;
        int32_t code;
    };
    // A program ended by a signal reports 128 plus the signal number, as shells do: 137 for signal
    // 9 and 143 for signal 15.
    const Row rows[] = {
        {{"0"}, 0},
        {{"1"}, 1},
        {{"42"}, 42},
        {{"255"}, 255},
        {{"-s", "9"}, 128 + 9},   // killed
        {{"-s", "15"}, 128 + 15}, // terminated
    };
    for (const Row& row : rows) {
        TStringList args{kExitCode};
        args.insert(args.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(ExecuteProcess(args, tmp_.path(), true, false), row.code) << row.args.back();
    }
}

TEST_F(ProcessTest, WithoutWaitReturnsZeroAtOnce) {
    auto start = std::chrono::steady_clock::now();
    // The program is told to wait 500 ms and then exit with 7. Getting 0 back in less than 400 ms
    // shows that neither its end nor its exit code was waited for.
    EXPECT_EQ(ExecuteProcess({kExitCode, "-w", "500", "7"}, tmp_.path(), false, false), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(ProcessTest, ProgramsThatCannotStartRaiseTheSystemsError) {
    std::string notExecutable = tmp_.path() + "/plain.txt";
    std::ofstream(notExecutable) << "text";
    struct Row {
        TStringList args;
        std::string folder;
        int code;
    };
    // The plain text file exists but has no execute permission, hence EACCES in place of ENOENT. A
    // missing working folder is reported like a missing program, and so is an empty argument list.
    const Row rows[] = {
        {{tmp_.path() + "/no-such-program"}, tmp_.path(), ENOENT},
        {{"zv-no-such-program-on-any-path"}, tmp_.path(), ENOENT},
        {{notExecutable}, tmp_.path(), EACCES},
        {{kExitCode, "0"}, tmp_.path() + "/no-such-folder", ENOENT},
        {{}, tmp_.path(), ENOENT},
    };
    for (const Row& row : rows) {
        // Waited for, not waited for, and detached.
        for (int how : {0, 1, 2}) {
            try {
                if (how == 2)
                    StartDetachedProcess(row.args, row.folder);
                else
                    ExecuteProcess(row.args, row.folder, how == 0, false);
                ADD_FAILURE() << "started: " << (row.args.empty() ? "(nothing)" : row.args[0]);
            } catch (const EOSError& e) {
                // The system's error code has to reach the caller even when the program is not
                // waited for, so a failed start cannot pass unnoticed.
                EXPECT_EQ(e.Code(), row.code);
                EXPECT_EQ(std::string(e.what()), SystemErrorMessage(row.code));
            }
        }
    }
}

TEST_F(ProcessTest, ADetachedProgramIsNoChildOfOurs) {
    // Earlier tests may have left children that were not waited for. Comparing with this snapshot
    // counts only processes that appear after it.
    const std::vector<pid_t> before = ChildPids();
    StartDetachedProcess({kArgvDump, "-x", "a b"}, tmp_.path());
    // Nothing left to reap, now or when the program ends.
    EXPECT_EQ(NewChildPids(before), std::vector<pid_t>{});
    ASSERT_TRUE(WaitForFile(dump_));
    TStringList got = ReadDump(dump_);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(fs::canonical(got[0]), fs::canonical(tmp_.path()));
    // The folder was compared above in resolved form; the remaining records must match literally,
    // with "a b" still one argument.
    EXPECT_EQ(TStringList(got.begin() + 1, got.end()),
              (TStringList{"fds=0,1,2", "session=own", "-x", "a b"}));
}

TEST_F(ProcessTest, ArgumentWithNulIsRefusedNotCut) {
    // Program arguments are C strings, so this one would arrive as "a" if it were passed on. The
    // missing dump shows that the program was not started at all.
    EXPECT_THROW(ExecuteProcess({kArgvDump, std::string("a\0b", 3)}, tmp_.path(), true, false), EOSError);
    EXPECT_FALSE(fs::exists(dump_));
}

TEST_F(ProcessTest, MainThreadWorkRunsWhileWaiting) {
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Posted about 50 ms into a wait of 400 ms, so the work can only have run by the check
        // below if ExecuteProcess handles posted work while it waits.
        PostToMainThread([&] { ran = true; });
    });
    EXPECT_EQ(ExecuteProcess({kExitCode, "-w", "400", "3"}, tmp_.path(), true, false), 3);
    worker.join();
    EXPECT_TRUE(ran.load());
}

TEST(FileVersion, LinuxFilesHaveNone) {
    // The values start at 1 so that the sum of 0 shows the call has cleared them even though it
    // returns false.
    uint16_t major = 1, minor = 1, build = 1, release = 1;
    uint32_t flags = 1;
    EXPECT_FALSE(GetFileVersionNumbers("/proc/self/exe", major, minor, flags, build, release));
    EXPECT_EQ(major + minor + build + release + flags, 0u);
}

// ---- Help

class HelpTest : public ProcessTest {
protected:
    // The base part comes first because the paths below need the temporary folder. Only the folder
    // for the opener is created; the help folder is just named, so that each test decides whether
    // it exists. The old PATH is copied because the pointer from getenv need not stay valid once
    // the variable is changed.
    void SetUp() override {
        ProcessTest::SetUp();
        SetMessageBoxPresenter(&boxes_);
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        helpDir_ = tmp_.path() + "/help";
        binDir_ = tmp_.path() + "/bin";
        fs::create_directories(binDir_);
    }
    // Undoes the process-wide settings, since PATH, the help folder and the presenter would
    // otherwise carry over to later tests. The presenter must be reset before boxes_ is destroyed.
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        SetHelpFolder("");
        SetMessageBoxPresenter(nullptr);
        ProcessTest::TearDown();
    }
    // A stand-in opener on PATH that records what it was asked to open.
    void InstallOpener() {
        fs::create_symlink(kArgvDump, binDir_ + "/" + DocumentOpener);
        // Replaces PATH as a whole, so an opener installed on the machine cannot be found and
        // started by mistake.
        setenv("PATH", binDir_.c_str(), 1);
    }

    TTestBoxes boxes_;
    std::string oldPath_, helpDir_, binDir_;
};

TEST_F(HelpTest, WithoutHelpPagesEveryTopicSaysNotInstalled) {
    InstallOpener();
    SetHelpFolder(helpDir_); // never created
    EXPECT_FALSE(HtmlHelpAvailable());
    EXPECT_EQ(CallHtmlHelp(nullptr, HelpFolder(), HH_DISPLAY_TOPIC, "Overview_of_Zorvane.html"), 0);
    ShowHelpTopic("Overview_of_Zorvane.html");
    ShowHelpTopic("Rules_general.html");
    // Two messages for three calls: ShowHelpTopic shows one each time, while CallHtmlHelp only
    // returns 0.
    EXPECT_EQ(boxes_.texts, (TStringList{"HTML help not installed", "HTML help not installed"}));
    EXPECT_EQ(boxes_.kinds.front(), mtError);
    EXPECT_FALSE(fs::exists(dump_));
}

TEST_F(HelpTest, WithoutAnOpenerHelpIsNotAvailable) {
    fs::create_directories(helpDir_);
    // The page is there, so the missing opener is the only reason left for help being unavailable.
    std::ofstream(helpDir_ + "/a.html") << "<html></html>";
    setenv("PATH", binDir_.c_str(), 1); // empty folder: no opener anywhere
    SetHelpFolder(helpDir_);
    EXPECT_FALSE(HtmlHelpAvailable());
    ShowHelpTopic("a.html");
    EXPECT_EQ(boxes_.texts, TStringList{"HTML help not installed"});
}

TEST_F(HelpTest, TopicOpensItsPageWithTheOpener) {
    fs::create_directories(helpDir_);
    std::ofstream(helpDir_ + "/Overview_of_Zorvane.html") << "<html></html>";
    InstallOpener();
    SetHelpFolder(helpDir_);
    EXPECT_TRUE(HtmlHelpAvailable());
    // An empty topic does nothing: no program is started, and the check for an empty message list
    // further down covers this call too.
    ShowHelpTopic("");
    EXPECT_FALSE(fs::exists(dump_));
    ShowHelpTopic("Overview_of_Zorvane.html");
    ASSERT_TRUE(WaitForFile(dump_));
    TStringList got = ReadDump(dump_);
    ASSERT_EQ(got.size(), 4u);
    // The opener gets the full path of the page as its only argument, after the three fixed
    // records.
    EXPECT_EQ(got[3], helpDir_ + "/Overview_of_Zorvane.html");
    EXPECT_TRUE(boxes_.texts.empty());
    // A page that is not there cannot be shown either.
    ShowHelpTopic("Missing.html");
    EXPECT_EQ(boxes_.texts, TStringList{"HTML help not installed"});
}

TEST_F(HelpTest, DocumentNamesThatLookLikeOptionsStayNames) {
    InstallOpener();
    ShellOpenDocument("-v", tmp_.path());
    ASSERT_TRUE(WaitForFile(dump_));
    TStringList got = ReadDump(dump_);
    ASSERT_EQ(got.size(), 4u);
    // With "./" in front, the name still means the same file in the working folder, but the opener
    // cannot read it as an option.
    EXPECT_EQ(got[3], "./-v");
    EXPECT_EQ(fs::canonical(got[0]), fs::canonical(tmp_.path()));
}

TEST(WinHelp, DefaultProcessingGoesOn) {
    // Starts as false, so the true found afterwards must come from the handler, which at the same
    // time returns false.
    bool callHelp = false;
    EXPECT_FALSE(WinHelpHandler(1, 0, callHelp));
    EXPECT_TRUE(callHelp);
}

} // namespace
