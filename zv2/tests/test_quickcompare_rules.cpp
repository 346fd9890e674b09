// zv2 started as a real process for a rules-based quick comparison of two
// text files: the exit code is the built-in rules' verdict.
#include "zv2Run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {


// SetUp writes no rules file, so a test runs with the built-in rules unless it adds its own below
// the config folder.
class QuickCompareRules : public ::testing::Test {
protected:
    fs::path home;
    void SetUp() override {
        home = fs::temp_directory_path() / ("zv-qcrules-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(home); }
    // Binary mode keeps CR LF and LF as the test spelled them. An existing file is overwritten,
    // and a folder within the name must already exist because a stream does not create one. The
    // full path is returned, ready for the command line.
    std::string Write(const std::string& name, const std::string& content) {
        std::ofstream(home / name, std::ios::binary) << content;
        return (home / name).string();
    }
};

} // namespace

// The extension picks the rules: a changed comment in a .cpp file is a mere similarity, while in a
// .txt file a changed letter case counts as a difference.
TEST_F(QuickCompareRules, VerdictOfTheBuiltInRules) {
    struct Row {
        const char* name;
        const char* switchText;
        const char* extension;
        std::string left;
        std::string right;
        int exitCode; // 0 same, 1 similar, 2 different
    };
    // The spellings of the switch are spread over the rows, with one or two dashes or a slash,
    // with and without the value, in either case. Line ends alone must give 0 and not 1, although
    // the bytes differ.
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
        // Rows with the same extension reuse the same two files. Both sides are written anew
        // before the run, so no row depends on the one before it.
        const std::string left = Write(std::string("left") + row.extension, row.left);
        const std::string right = Write(std::string("right") + row.extension, row.right);
        Zv2Result r = RunZv2({row.switchText, left, right}, home);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    }
}

TEST_F(QuickCompareRules, RichTextComparesAsItsText) {
    // Write creates no folders, so the one for the rules file has to be there first.
    fs::create_directories(home / "config/Tresswick Software/Zorvane");
    Write("config/Tresswick Software/Zorvane/Rules.xml",
          "<?xml version=\"1.0\"?>\n<zv_settings><rules><list name=\"Rich Text\">"
          "<str_val name=\"RulesClass\" value=\"TFreeForm1Rules\" />"
          "<str_val name=\"FileTypes\" value=\"*.rtf\" />"
          "<int_val name=\"Convert\" value=\"2\" />"
          "</list></rules></zv_settings>\n");
    // Both plain and styled read "Hello world" and "Second line". They differ in fonts, colour,
    // bold, italics and author, and styled has a raw line break after \par, which RTF does not
    // count as text.
    const std::string plain = Write("plain.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Hello world\\par Second line}");
    const std::string styled = Write("styled.rtf",
                                     "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}{\\f1 Courier;}}{\\colortbl;\\red255;}"
                                     "{\\info{\\author someone}}\\f1\\b Hello \\i world\\i0\\b0\\par\r\n"
                                     "\\cf1 Second line}");
    // One word differs in the text itself, which shows that the zero for styled does not come from
    // ignoring the content.
    const std::string other = Write("other.rtf", "{\\rtf1\\ansi Hello there\\par Second line}");
    struct Row {
        const char* name;
        // Held as std::string because the paths are built at run time.
        std::string right;
        int exitCode;
    } rows[] = {{"formatting only", styled, 0}, {"other text", other, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The plain file is the left side in both rows, so the right file alone decides the exit
        // code.
        Zv2Result r = RunZv2({"--qc", plain, row.right}, home);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    }
}
