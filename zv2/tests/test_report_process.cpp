// zv2 writing reports with no display: the report switch of the command line
// and the report commands of a silent script, checked on disk.
#include "zv2Run.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The exit code of a checker run on a file; -1 when the tool is missing.
int Check(const std::string& tool, const std::string& option, const fs::path& file) {
    // The child turns into the checker while the parent waits for it, so the checks run one after
    // another and leave no process behind.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // What the checker prints is dropped, as its exit code is the whole answer.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // An empty option is left out, since an empty argument would be taken for a file name.
        // execlp returns only when the tool could not be started, so reaching _exit means failure.
        // _exit rather than exit keeps the child from flushing buffers copied from the test
        // process.
        if (option.empty())
            ::execlp(tool.c_str(), tool.c_str(), "--noout", file.c_str(), nullptr);
        else
            ::execlp(tool.c_str(), tool.c_str(), option.c_str(), "--noout", file.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Both the 127 of a failed start and an end by signal become -1, so callers need to test just
    // for a negative value before they judge the code.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code == 127 ? -1 : code;
}

// Nearly all files share this time, so a difference in age shows up only where a test puts one in.
constexpr int64_t T0 = 1622548800; // 2021-06-01 12:00:00 UTC

// Counts line breaks, not pieces of text: "a\nb" gives 1, and an empty text gives 0. A message
// therefore counts as one line only when it ends with a line break.
size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A pair of folders with one example of each state the reports must tell apart. temp has to stand
// before home, because members are initialised in the order of their declaration and home takes
// its path from temp. The output folder is only named here and not created, so the reports have to
// make it.
class ReportProcess : public testing::Test {
protected:
    TTempFolder temp{"zvreports"};
    const fs::path home = temp.Path();
    fs::path L, R, out;
    void SetUp() override {
        L = home / "left";
        R = home / "right";
        out = home / "OUT";
        Write(L / "same.txt", "same", T0);
        Write(R / "same.txt", "same", T0);
        Write(L / "only left.txt", "x", T0);
        Write(R / "only-right.txt", "y", T0);
        // An hour younger than its partner, which makes the left side the newer one. No file in
        // the tree is newer on the right.
        Write(L / "sub" / "newer.txt", "newer text", T0 + 3600);
        Write(R / "sub" / "newer.txt", "older", T0);
        // Same time but 3 bytes against 6, so age cannot explain the difference.
        Write(L / "sub" / "deeper" / "diff.txt", "abc", T0);
        Write(R / "sub" / "deeper" / "diff.txt", "abcdef", T0);
        // This name holds the characters that HTML, XML and CSV must escape, and an accented
        // letter of two UTF-8 bytes that must pass through unchanged.
        Write(L / "a&b<c>\"\xC3\xA9.txt", "1", T0);
        Write(R / "a&b<c>\"\xC3\xA9.txt", "1", T0);
    }
    // A fixed time zone and locale keep the reports the same on every machine. The test of locales
    // calls RunZv2 directly to choose its own.
    Zv2Result Run(const std::vector<std::string>& args) { return RunZv2(args, home, {"TZ=UTC", "LC_ALL=C"}); }
    // There is one script file per test folder: a second call overwrites the first, so a script
    // must have been run before the next is written.
    fs::path Script(const std::string& text) {
        fs::path p = home / "script.txt";
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

TEST_F(ReportProcess, CommandLineWritesAnHtmlFolderReportIntoANewFolder) {
    // Neither OUT nor r exists at this point; the run has to create both, and ZVImages beside the
    // report.
    const fs::path report = out / "r" / "report.html";
    const Zv2Result r =
        Run({"--silent", "--expandall", "--out=250AH:" + report.string(), L.string(), R.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string html = ReadText(report);
    ASSERT_FALSE(html.empty()) << r.err;
    EXPECT_NE(html.find("<span class=\"ttOrphan\">only left.txt</span>"), std::string::npos) << html;
    EXPECT_NE(html.find("<span class=\"ttOrphan\">only-right.txt</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"ttNewer\">newer.txt</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"ttSigDiff\">diff.txt</span>"), std::string::npos) << html;
    EXPECT_NE(html.find("a&amp;b&lt;c&gt;&quot;\xC3\xA9.txt"), std::string::npos);
    EXPECT_NE(html.find("<img src=\"ZVImages/ln_L.gif\""), std::string::npos);
    EXPECT_TRUE(fs::exists(out / "r" / "ZVImages" / "ln_T.gif"));
    // Folder rows show the listing's folder picture, drawn with no display.
    const std::string folderImage = "<img src=\"ZVImages/";
    // The alt text marks the first folder row. From there the search goes back to the nearest
    // image path before it, and what lies between the two is the picture's file name.
    size_t at = html.find("\" alt=\"&lt;DIR&gt;\"");
    ASSERT_NE(at, std::string::npos) << html;
    const size_t start = html.rfind(folderImage, at) + folderImage.size();
    const std::string picture = html.substr(start, at - start);
    EXPECT_NE(picture.find("Open"), std::string::npos) << picture; // the folders are expanded
    // The file must exist under the name the page uses and start with the signature of a GIF, so
    // an empty or missing picture fails here.
    EXPECT_EQ(ReadText(out / "r" / "ZVImages" / picture).substr(0, 6), "GIF89a") << picture;
    // Searching from the picture onwards ensures that the folder name follows it.
    EXPECT_NE(html.find(" sub</td>", at), std::string::npos) << html;
    const int lint = Check("xmllint", "--html", report);
    // The skip comes last so that the checks above have run even where the tool is missing.
    if (lint < 0) GTEST_SKIP() << "xmllint is not installed";
    EXPECT_EQ(lint, 0);
}

// The tree has no file that is newer on the right, yet that heading is expected too: categories
// without files are still listed.
TEST_F(ReportProcess, SummaryListsEveryCategory) {
    const Zv2Result r =
        Run({"--silent", "--expandall", "--out=251A:" + (out / "s.txt").string(), L.string(), R.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string text = ReadText(out / "s.txt");
    for (const char* category : {"Matching Files", "Left Side Newer Files", "Right Side Newer Files",
                                 "Left Side Orphans", "Right Side Orphans", "Contents Differ"})
        EXPECT_NE(text.find(category), std::string::npos) << category << "\n" << text;
    // Files in subfolders appear with their path from the compared folder, not by bare name.
    EXPECT_NE(text.find("sub/deeper/diff.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("sub/newer.txt"), std::string::npos);
}

TEST_F(ReportProcess, ScriptWritesXmlDumpAndFileReports) {
    Write(L / "p.txt", "one\ntwo\nthree\n", T0);
    Write(R / "p.txt", "one\n2\nthree\nfour\n", T0);
    const fs::path script = Script("load \"" + L.string() + "\" \"" + R.string() +
                                   "\"\n"
                                   "expand all\n"
                                   "folder-report layout:xml options:column-size,column-timestamp,column-crc "
                                   "output-to:\"" +
                                   (out / "d.xml").string() +
                                   "\"\n"
                                   "file-report layout:patch options:patch-unified output-to:\"" +
                                   (out / "p.diff").string() + "\" \"" + (L / "p.txt").string() + "\" \"" +
                                   (R / "p.txt").string() +
                                   "\"\n"
                                   "file-report layout:statistics options:stats-tabular output-to:\"" +
                                   (out / "s.csv").string() + "\" \"" + (L / "p.txt").string() + "\" \"" +
                                   (R / "p.txt").string() + "\"\n");
    const Zv2Result r = Run({"--silent", "@" + script.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string xml = ReadText(out / "d.xml");
    EXPECT_NE(xml.find("<filecomp status=\"ltonly\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<name>a&amp;b&lt;c&gt;&quot;\xC3\xA9.txt</name>"), std::string::npos) << xml;
    const int lint = Check("xmllint", "", out / "d.xml");
    // A missing xmllint drops this one check instead of skipping the test, because the patch and
    // the statistics are still to be checked.
    if (lint >= 0) {
        EXPECT_EQ(lint, 0) << xml;
    }
    const std::string patch = ReadText(out / "p.diff");
    EXPECT_NE(patch.find("@@ -1,3 +1,4 @@\n one\n-two\n+2\n three\n+four\n"), std::string::npos) << patch;
    EXPECT_NE(ReadText(out / "s.csv").find(",3,1,0,1,0,0,0,0"), std::string::npos) << ReadText(out / "s.csv");
}

// The file-report command names no files here, so it works on what the script has selected, and
// one CSV holds the rows of all pairs and a total.
TEST_F(ReportProcess, FileReportOfFoldersCoversTheSelectedFiles) {
    const fs::path script = Script("load \"" + L.string() + "\" \"" + R.string() +
                                   "\"\n"
                                   "expand all\n"
                                   "select all.files\n"
                                   "file-report layout:statistics options:stats-tabular output-to:\"" +
                                   (out / "all.csv").string() + "\"\n");
    const Zv2Result r = Run({"--silent", "@" + script.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string csv = ReadText(out / "all.csv");
    EXPECT_NE(csv.find("\"sub/deeper/diff.txt\",\"sub/deeper/diff.txt\","), std::string::npos) << csv;
    // A file without a partner keeps its row, with an empty name for the missing side.
    EXPECT_NE(csv.find("\"only left.txt\",\"\","), std::string::npos) << csv;
    // CSV doubles a quote inside a quoted field; the other special characters stay as they are.
    EXPECT_NE(csv.find("\"a&b<c>\"\"\xC3\xA9.txt\""), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"Comparison Total\",\"\","), std::string::npos) << csv;
}

// The system's patch applies each style to the left file, LF and CR LF alike,
// as it is (no option to ignore line ends).
TEST_F(ReportProcess, SilentScriptPatchesApply) {
    // The shell's own lookup tells whether the tool exists; a result other than 0 means it was not
    // found.
    if (std::system("command -v patch >/dev/null 2>&1") != 0) GTEST_SKIP() << "patch is not installed";
    for (const std::string end : {"\n", "\r\n"}) {
        std::string left, right;
        for (int i = 1; i <= 30; ++i) {
            left += "line " + std::to_string(i) + end;
            right += (i == 4 ? "four" : i == 20 ? "twenty" : "line " + std::to_string(i)) + end;
            if (i == 12) right += "inserted" + end;
        }
        // The blanks in the names test the quoting in the script and in the patch headers.
        Write(home / "in" / "left name.txt", left, T0);
        Write(home / "in" / "right name.txt", right, T0);
        for (const char* style : {"normal", "context", "unified"}) {
            SCOPED_TRACE(std::string(style) + (end == "\n" ? " LF" : " CR LF"));
            const fs::path patch = out / (std::string(style) + ".diff");
            const fs::path script =
                Script("file-report layout:patch options:patch-" + std::string(style) + " output-to:\"" +
                       patch.string() + "\" \"" + (home / "in" / "left name.txt").string() + "\" \"" +
                       (home / "in" / "right name.txt").string() + "\"\n");
            const Zv2Result r = Run({"--silent", "@" + script.string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const fs::path result = home / "result.txt";
            // Without this, a patch run that wrote nothing could pass with the result of the style
            // before it.
            fs::remove(result);
            // With -o the patched text goes to a separate file, so the left file stays unchanged
            // for the next style. Naming the input leaves patch no need to work out the file from
            // the headers, and -f keeps it from stopping to ask. The single quotes hold the names
            // with blanks together for the shell.
            const std::string command = "patch -s -f -o '" + result.string() + "' -i '" + patch.string() +
                                        "' '" + (home / "in" / "left name.txt").string() +
                                        "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(patch);
            // The comparison covers the line ends too, so a CR lost on the way fails here.
            EXPECT_EQ(ReadText(result), right) << ReadText(patch);
        }
    }
}

// Files without a mark are read in the locale's character set: UTF-8 when no
// locale is chosen, whatever lies in their first 4 KB; a file that is no
// UTF-8 then shows its bytes replaced, with a note, and refuses a patch.
TEST_F(ReportProcess, TheLocaleDecidesHowFilesWithoutAMarkAreRead) {
    std::string ascii;
    for (int i = 0; ascii.size() < 16000; ++i)
        ascii += "line " + std::to_string(i) + "\n";
    // Cuts the filler to exactly 16000 bytes, perhaps in the middle of a line, which does no harm
    // as both sides share it. The first byte outside ASCII then lies well past the first 4 KB.
    ascii.resize(16000);
    Write(home / "enc" / "u-left.txt", ascii + "S\xC3\xB6kmen\nend\n", T0);
    Write(home / "enc" / "u-right.txt", ascii + "S\xC3\xB6kmen\nthe end\n", T0);
    // The byte F6 is an o with two dots in Latin-1. In UTF-8 it cannot stand before a plain k, so
    // this file is invalid there.
    Write(home / "enc" / "l-left.txt", "first\nS\xF6kmen\n", T0);
    Write(home / "enc" / "l-right.txt", "first\nSokmen\n", T0);
    // Builds one script line, so that a script can hold several reports. The pair is "u" for the
    // UTF-8 files or "l" for the Latin-1 files.
    auto report = [&](const char* layout, const char* pair, const fs::path& output) {
        const std::string l = (home / "enc" / (std::string(pair) + "-left.txt")).string();
        const std::string r = (home / "enc" / (std::string(pair) + "-right.txt")).string();
        return "file-report layout:" + std::string(layout) + " output-to:\"" + output.string() + "\" \"" + l +
               "\" \"" + r + "\"\n";
    };
    struct Case {
        const char* Name;
        std::vector<std::string> Env;
        bool Utf8;
    };
    // LC_ALL overrides LANG, so the third case counts as the C locale and must read UTF-8 despite
    // the Latin-1 LANG.
    const std::vector<Case> cases = {
        {"no locale", {}, true},
        {"LANG=C", {"LANG=C"}, true},
        {"LC_ALL=C over a Latin-1 LANG", {"LC_ALL=C", "LANG=de_DE.ISO-8859-1"}, true},
        {"UTF-8 locale", {"LANG=C.UTF-8"}, true},
        {"Latin-1 locale", {"LC_ALL=de_DE.ISO-8859-1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> env = c.Env;
        env.push_back("TZ=UTC");
        // Removes the reports of the case before, which could otherwise satisfy or spoil the
        // checks for files that must or must not exist.
        fs::remove_all(out);
        const Zv2Result shown = RunZv2({"--silent", "@" + Script(report("side-by-side", "u", out / "u.txt") +
                                                                 report("side-by-side", "l", out / "l.txt"))
                                                              .string()},
                                       home, env);
        // Replaced bytes do not make a report fail: the run succeeds, and the note in the report
        // tells the reader.
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        const std::string note = "holds bytes that code page 65001 cannot read";
        const std::string latin1 = ReadText(out / "l.txt");
        if (c.Utf8) {
            EXPECT_NE(ReadText(out / "u.txt").find("S\xC3\xB6kmen"), std::string::npos);
            EXPECT_NE(latin1.find("Note: " + (home / "enc" / "l-left.txt").string() + " " + note),
                      std::string::npos)
                << latin1;
        } else {
            // In a Latin-1 locale the report is written in that character set as well, so the
            // letter comes back as the single byte F6.
            EXPECT_NE(latin1.find("S\xF6kmen"), std::string::npos) << latin1;
            EXPECT_EQ(latin1.find("Note: "), std::string::npos) << latin1;
        }

        // The same pair goes through a second run, now as a patch. The script file is overwritten,
        // which is fine because the first run has ended.
        const Zv2Result patched =
            RunZv2({"--silent", "@" + Script(report("patch", "l", out / "l.diff")).string()}, home, env);
        if (c.Utf8) {
            // A patch with replaced bytes would not apply to the real file, so what was a note in
            // the report is an error here.
            EXPECT_EQ(patched.exitCode, 1);
            EXPECT_NE(patched.err.find("Cannot write an exact patch of " +
                                       (home / "enc" / "l-left.txt").string() +
                                       ": it holds bytes that code page 65001 cannot read"),
                      std::string::npos)
                << patched.err;
            // The refusal must come without leaving a partial patch behind.
            EXPECT_FALSE(fs::exists(out / "l.diff"));
        } else {
            EXPECT_EQ(patched.exitCode, 0) << patched.err;
            EXPECT_NE(ReadText(out / "l.diff").find("-S\xF6kmen\n+Sokmen\n"), std::string::npos);
        }
    }
}

// Both orphans are last on their own side once the matching pair is hidden, so a backslash has to
// stand before each name.
TEST_F(ReportProcess, TreeLinesSkipPairsTheFilterHides) {
    // Inside sub: "a-match.txt" matches (hidden by the filter), "b-left.txt" is
    // on the left only, "c-right.txt" on the right only.
    Write(L / "sub" / "a-match.txt", "m", T0);
    Write(R / "sub" / "a-match.txt", "m", T0);
    Write(L / "sub" / "b-left.txt", "l", T0);
    Write(R / "sub" / "c-right.txt", "r", T0);
    const fs::path script = Script("load \"" + L.string() + "\" \"" + R.string() +
                                   "\"\n"
                                   "expand all\n"
                                   "folder-report layout:side-by-side options:display-orphans,column-none "
                                   "output-to:\"" +
                                   (out / "t.txt").string() + "\"\n");
    const Zv2Result r = Run({"--silent", "@" + script.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string text = ReadText(out / "t.txt");
    EXPECT_EQ(text.find("a-match.txt"), std::string::npos) << text;
    // The last left entry of sub ends its left tree line; the right-only file after it
    // has no left line to continue.
    EXPECT_NE(text.find("\\b-left.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("\\c-right.txt"), std::string::npos) << text;
    // A plus sign would promise a further entry below on the left, where none is shown.
    EXPECT_EQ(text.find("+b-left.txt"), std::string::npos) << text;
}

TEST_F(ReportProcess, BadInputEndsWithExitCodeOneAndOneLine) {
    fs::create_directories(home / "blocked");
    // A plain file in the place of a folder: nothing can be created below it, whatever rights the
    // user has.
    Write(home / "blocked" / "file", "x", T0);
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
    };
    // All cases run with --silent, so standard error holds the reason and no log lines, which is
    // what makes counting its lines meaningful.
    const std::vector<Case> cases = {
        {"missing path",
         {"--silent", "--out=250A:" + (out / "m.txt").string(), (home / "nowhere").string(), R.string()}},
        {"folder that cannot be made",
         {"--silent", "--out=250A:" + (home / "blocked" / "file" / "x" / "r.txt").string(), L.string(),
          R.string()}},
        {"file report of two folders",
         {"--silent", "--out=204A:" + (out / "f.txt").string(), L.string(), R.string()}},
        {"clipboard without display", {"--silent", "--out=350A", L.string(), R.string()}},
        {"printer without printer", {"--silent", "--out=150A", L.string(), R.string()}},
        {"malformed code", {"--silent", "--out=2X0A:" + (out / "x.txt").string(), L.string(), R.string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Zv2Result r = Run(c.Args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // Exactly one line break: the user gets a reason, and gets it once.
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
    }
    // A run that fails on its input must not leave an empty report behind.
    EXPECT_FALSE(fs::exists(out / "m.txt"));
    EXPECT_FALSE(fs::exists(out / "f.txt"));
}

TEST_F(ReportProcess, AReportThatCannotBeWrittenSaysWhyAmongTheLogLines) {
    // Without --silent the run shows its log on standard error: the reason is one of its lines.
    const struct {
        const char* Spec;
        const char* Reason;
    } cases[] = {
        {"--out=350A", "The clipboard is not available without a display"},
        {"--out=150A", "No printer is available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Spec);
        // With the log on standard error the number of lines is open, so the test looks for the
        // reason instead of counting.
        const Zv2Result r = Run({c.Spec, L.string(), R.string()});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.Reason), std::string::npos) << r.err;
    }
}

} // namespace
