/*
 * Feeds argument lists to the command-line code and checks the global settings it leaves behind.
 * The work has two stages: the walk sorts arguments into switches, titles and paths, and
 * ResolveStartupArguments then looks at the disk or the sessions and settles the run mode, the two
 * sides and the script lines. The second stage reads what the first one stored, so a test has to
 * walk before it resolves. Because the results are process-wide, they are reset around each test
 * and before each new list. Small text helpers, such as path resolving and report lines, are
 * checked directly with tables of input and expected output.
 */
#include "entEntries.h"
#include "entFactory.h"
#include "sesCompare.h"
#include "zvCmdLine.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Holds no data of its own; the state under test is global, which is why both set-up and tear-down
// reset it.
class CmdLine : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCommandLineState();
        // A fixed folder makes relative paths resolve alike wherever the tests are started.
        StartupFolder = "/start";
        CreateEntryFactory();
    }
    void TearDown() override {
        ResetCommandLineState();
        FreeEntryFactory();
    }

    // Starts from a clean state each time, so one test can try several lists without the switches
    // of an earlier one leaking into the next.
    static void Walk(const TStringList& args) {
        ResetCommandLineState();
        StartupFolder = "/start";
        // The arguments are stored first because the walk takes none itself; this also lets a test
        // walk the same list again.
        SetProcessArguments(args);
        WalkCommandLine();
    }
};

// Writes text into rel under folder, making the folders on the way.
std::string WriteIn(const TTempFolder& folder, const std::string& rel, const std::string& text = "x") {
    fs::path p = folder.Path() / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p) << text;
    return p.string();
}

TEST_F(CmdLine, SwitchSpellingsAndPaths) {
    struct Row {
        TStringList args;
        TRunMode mode;
        uint8_t kind;
        std::string first, second;
        // Empty unless a row names it, so the other rows also check that no unknown kind is
        // reported.
        std::string unknownKind = {};
    };
    // Size, crc, binary and rules give kinds 0 to 3, and a bare "/qc" means rules. "/qc=" is not
    // the same as "/qc": its empty value counts as unknown. In the last row the script wins the
    // mode, yet the kind is still 3, so the losing switch was read as well; the first argument
    // keeps its "@" there.
    const Row rows[] = {
        {{"/qc=size", "a", "b"}, rmQuickCompare, 0, "a", "b"},
        {{"--qc=size", "a", "b"}, rmQuickCompare, 0, "a", "b"},
        {{"-qc=size", "a", "b"}, rmQuickCompare, 0, "a", "b"},
        {{"/QC=BINARY", "a", "b"}, rmQuickCompare, 2, "a", "b"},
        {{"--qc=Crc", "a", "b"}, rmQuickCompare, 1, "a", "b"},
        {{"/qc", "a", "b"}, rmQuickCompare, 3, "a", "b"},
        {{"--quickcompare=rules", "a"}, rmQuickCompare, 3, "a", ""},
        // An unknown kind is a quick comparison that fails with its name.
        {{"/qc=words", "a", "b"}, rmQuickCompare, QuickCompareKindUnknown, "a", "b", "words"},
        {{"--quickcompare=Foo", "a", "b"}, rmQuickCompare, QuickCompareKindUnknown, "a", "b", "Foo"},
        {{"/qc=", "a", "b"}, rmQuickCompare, QuickCompareKindUnknown, "a", "b", ""},
        // Paths that start with "/" or "-" stay paths unless their name is a switch.
        {{"/home/a/x.txt", "/qc.txt"}, rmFolderCompare, 0, "/home/a/x.txt", "/qc.txt"},
        {{"-x", "/f"}, rmFolderCompare, 0, "-x", "/f"},
        // After a bare "--" everything is a path.
        {{"--", "--qc", "/ro"}, rmFolderCompare, 0, "--qc", "/ro"},
        {{"/fv", "a", "b"}, rmFileCompare, 0, "a", "b"},
        // qc beats out=, which beats fileviewer; "@" beats them all.
        {{"/fv", "/out=2htm:r.html", "a", "b"}, rmReportScript, 0, "a", "b"},
        {{"/fv", "/out=2htm:r.html", "/qc", "a", "b"}, rmQuickCompare, 3, "a", "b"},
        {{"/qc", "@run.txt", "a", "b"}, rmScript, 3, "@run.txt", "a"},
    };
    for (const auto& r : rows) {
        Walk(r.args);
        // Names the failing row, since all rows share the same checks.
        std::string label = ::testing::PrintToString(r.args);
        EXPECT_EQ(RunMode, r.mode) << label;
        EXPECT_EQ(QuickCompareKind, r.kind) << label;
        EXPECT_EQ(FirstArgument, r.first) << label;
        EXPECT_EQ(SecondArgument, r.second) << label;
        EXPECT_EQ(UnknownQuickCompareKind, r.unknownKind) << label;
    }
}

TEST_F(CmdLine, ScriptArgumentAndArgumentList) {
    Walk({"@my script.txt", "left side", "right"});
    EXPECT_EQ(RunMode, rmScript);
    // The "@" is removed here, though FirstArgument keeps it.
    EXPECT_EQ(ScriptFileName, "my script.txt");
    // The script argument is not a script parameter; blanks are quoted there only.
    EXPECT_EQ(CommandLineArguments, (TStringList{"\"left side\"", "right"}));
    // The script argument still counts as the first one, so the left path lands in second place,
    // without the quotes it has in the argument list.
    EXPECT_EQ(SecondArgument, "left side");
}

TEST_F(CmdLine, EmptyArgumentEndsTheWalk) {
    // If the empty argument were merely skipped, "b" would become the second argument and "/qc"
    // would change the run mode.
    Walk({"a", "", "b", "/qc"});
    EXPECT_EQ(FirstArgument, "a");
    EXPECT_EQ(SecondArgument, "");
    EXPECT_EQ(RunMode, rmFolderCompare);
}

TEST_F(CmdLine, FnameTitles) {
    // Each -fname, in either letter case, takes the argument after it as a title. The first fills
    // the left title and the second the right; the third has no side left, but its text is still
    // consumed and does not turn into a path.
    Walk({"-fname", "Left T", "a", "-FNAME", "Right T", "b", "-fname", "dropped", "c"});
    EXPECT_EQ(LeftTitle, "Left T");
    EXPECT_EQ(RightTitle, "Right T");
    EXPECT_EQ(FirstArgument, "a");
    EXPECT_EQ(SecondArgument, "b");
    // The third path stays in this list although it is neither the first nor the second argument.
    EXPECT_EQ(CommandLineArguments, (TStringList{"a", "b", "c"}));
    // Walking again (start-up walks after the pre-scan) gives the same titles.
    WalkCommandLine();
    EXPECT_EQ(LeftTitle, "Left T");
    EXPECT_EQ(RightTitle, "Right T");
}

TEST_F(CmdLine, SwitchValuesAndPrecedence) {
    // Gives several spellings of one setting at once to show which value wins.
    Walk({"/filters=*.c", "/f=*.h", "/filter=*.x", "/savetarget=out1", "/mergeoutput=sub/../out2", "/fv=Hex",
          "/title1=L", "/title2=R", "/rules=C++", "/lro", "/amengr", "/silent", "/expandall", "/closescript"});
    // This value stands neither first nor last among the three, so position alone does not decide.
    EXPECT_EQ(FiltersArgument, "*.h");
    // A relative target is resolved against the start folder and its ".." is folded away:
    // sub/../out2 becomes /start/out2.
    EXPECT_EQ(SaveTarget, "/start/out2");
    EXPECT_EQ(ViewerTypeName, "Hex");
    // Naming a viewer type with "/fv=" selects the file comparison, just as the bare switch does.
    EXPECT_EQ(RunMode, rmFileCompare);
    EXPECT_EQ(LeftTitle, "L");
    EXPECT_EQ(RightTitle, "R");
    EXPECT_EQ(RulesArgument, "C++");
    EXPECT_TRUE(LeftReadOnly);
    // "/lro" locks the left side alone.
    EXPECT_FALSE(RightReadOnly);
    EXPECT_TRUE(NoEditArgument);
    EXPECT_TRUE(RestrictedViewerArgument);
    EXPECT_TRUE(SilentMode);
    EXPECT_TRUE(ExpandAllArgument);
    EXPECT_TRUE(CloseScriptGrayed);
    // Switches keep their letter case and lose only their prefix.
    EXPECT_EQ(CommandLineSwitches.front(), "filters=*.c");

    // The walk resets the state, so the left flag seen next comes from this switch and not from
    // the list above.
    Walk({"--READONLY"});
    EXPECT_TRUE(LeftReadOnly);
    EXPECT_TRUE(RightReadOnly);
}

TEST_F(CmdLine, MatchSwitchPrefixTakesTheFirstMatch) {
    // The same switch twice, in different cases and with different prefixes; the lookup below uses
    // a third spelling and still finds the first.
    Walk({"/title1=one", "--TITLE1=two"});
    std::string v = "untouched";
    EXPECT_TRUE(MatchSwitchPrefix("Title1=", v));
    EXPECT_EQ(v, "one");
    // Filled again so the failed lookup can be seen to leave it alone. A caller may therefore
    // preset a default.
    v = "untouched";
    EXPECT_FALSE(MatchSwitchPrefix("title2=", v));
    EXPECT_EQ(v, "untouched");
}

TEST_F(CmdLine, ResolvePathArgument) {
    // Resolving works on the text, so none of these names has to exist. "a/./b/../c" loses the
    // dot, then "b" cancels against "..", leaving /start/a/c. Going above the root stays at the
    // root, and a trailing slash goes except for the root itself. Empty text stays empty instead
    // of becoming the start folder, and an ftp address passes unchanged.
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {".", "/start"},
        {"..", "/"},
        {"x", "/start/x"},
        {"a/b/", "/start/a/b"},
        {"a/./b/../c", "/start/a/c"},
        {"/abs//dir/", "/abs/dir"},
        {"/../..", "/"},
        {"/", "/"},
        {"name:with:colons", "/start/name:with:colons"},
        {"back\\slash", "/start/back\\slash"},
        {"ftp://user@host/dir", "ftp://user@host/dir"},
        // Only "/" and NUL are special in a name here.
        {"*.txt", "/start/*.txt"},
        {"what?", "/start/what?"},
        {"say \"hi\"", "/start/say \"hi\""},
        {"<in>", "/start/<in>"},
        {"a|b/../c>d", "/start/c>d"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(ResolvePathArgument(in), out) << in;
}

TEST_F(CmdLine, BuildReportLine) {
    // The digit picks the target: 1 the printer, 2 the file after the colon, 3 the clipboard;
    // another digit leaves the output empty. Three letters of format follow, and what remains
    // before the colon is the option. So "2htmnone:out.html" splits into 2, htm, none and
    // out.html, and the option moves behind the semicolon. A file name is quoted when it holds a
    // blank.
    const std::pair<std::string, std::string> rows[] = {
        {"2htmnone:out.html", "report format:htm output:out.html;none"},
        {"2htm:out.html", "report format:htm output:out.html"},
        {"2txtopt:my report.txt", "report format:txt output:\"my report.txt\";opt"},
        {"1htm", "report format:htm output:<printer>"},
        {"3xmlsum", "report format:xml output:<clipboard>;sum"},
        {"9htm", "report format:htm output:"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(BuildReportLine(in), out) << in;
}

TEST_F(CmdLine, ReportRunWithTwoFoldersGeneratesTheScript) {
    TTempFolder t{"zv-cmdline"};
    fs::create_directories(t.Path() / "L");
    fs::create_directories(t.Path() / "R");
    Walk({"/fv", "/out=2htm:r.html", "/f=*.cpp", "/expandall", (t.Path() / "L").string(), (t.Path() / "R").string()});
    // Emptied so that the lines compared below can come from this resolve alone.
    ScriptLines.clear();
    // Null means there is no session lookup, so the arguments can be taken for paths only.
    ResolveStartupArguments(nullptr);
    EXPECT_EQ(RunMode, rmReportScript);
    std::string l = (t.Path() / "L").string(), r = (t.Path() / "R").string();
    // The order matters because a script runs from top to bottom: the folders are loaded before
    // the filter and the expanding apply, and the report comes last so that it covers the result.
    EXPECT_EQ(ScriptLines, (TStringList{"load <default>", "load \"" + l + "\" \"" + r + "\"", "filters \"*.cpp\"",
                                        "expand all", "report format:htm output:r.html"}));
}

TEST_F(CmdLine, ReportRunWithNothingThatExistsStillLoads) {
    // The load fails in the script, so the run cannot end as a success without a report.
    Walk({"/out=2htm:r.html", "/nowhere/a", "/nowhere/b"});
    ResolveStartupArguments(nullptr);
    // Stops the test here on a wrong count, before the second line is read by index.
    ASSERT_EQ(ScriptLines.size(), 3u);
    EXPECT_EQ(ScriptLines[1], "load \"/nowhere/a\" \"/nowhere/b\"");
}

TEST_F(CmdLine, ReportRunOnFilesWritesAFileReport) {
    TTempFolder t{"zv-cmdline"};
    std::string a = WriteIn(t, "a.txt"), b = WriteIn(t, "b.txt");
    Walk({"/out=2htm:r.html", a, b});
    ResolveStartupArguments(nullptr);
    // Two existing files need no load line: the single report line carries both names, always
    // quoted here.
    EXPECT_EQ(ScriptLines, (TStringList{"report format:htm output:r.html \"" + a + "\" \"" + b + "\""}));
}

TEST_F(CmdLine, FolderAgainstFile) {
    TTempFolder t{"zv-cmdline"};
    // The two files share a name but lie in different folders, so the name alone must lead from
    // the folder to its partner.
    std::string file = WriteIn(t, "other/readme.txt");
    WriteIn(t, "dir/readme.txt");
    fs::create_directories(t.Path() / "empty");

    // The folder holds a file of that name: two files, run mode 1.
    Walk({(t.Path() / "dir").string(), file});
    ResolveStartupArguments(nullptr);
    EXPECT_EQ(RunMode, rmFileCompare);
    // The file's name was added to the folder given on the left; the right side stays as given.
    EXPECT_EQ(LeftArgument, (t.Path() / "dir" / "readme.txt").string());
    EXPECT_EQ(RightArgument, file);

    // It does not: the folder against the file's folder, run mode 0.
    Walk({(t.Path() / "empty").string(), file});
    ResolveStartupArguments(nullptr);
    EXPECT_EQ(RunMode, rmFolderCompare);
    EXPECT_EQ(LeftArgument, (t.Path() / "empty").string());
    // Here the right side is cut back to the folder that holds the file, so that both sides are
    // folders.
    EXPECT_EQ(RightArgument, (t.Path() / "other").string());
    // Must hold before the entry is handed to the next check.
    ASSERT_NE(RightEntry, nullptr);
    EXPECT_TRUE(IsFolderContainer(RightEntry));
}

TEST_F(CmdLine, SessionNameArgument) {
    struct Sessions : TSessionLookup {
        bool LookupSession(const std::string& name, bool& own) override {
            own = false;
            return name == "Nightly";
        }
    } sessions;
    Walk({"/out=2htm:r.html", "/filters=*.c", "Nightly"});
    ResolveStartupArguments(&sessions);
    EXPECT_EQ(SessionName, "Nightly");
    EXPECT_EQ(SessionKind, 2);
    // The session takes the place of the pair of paths in the load line, and no default is loaded
    // before it. The filter still comes after the load.
    EXPECT_EQ(ScriptLines, (TStringList{"load \"Nightly\"", "filters \"*.c\"", "report format:htm output:r.html"}));

    // Quick comparison never takes its first argument for a session.
    Walk({"/qc", "Nightly", "other"});
    // The same lookup would accept "Nightly", so the empty name shows that the quick comparison
    // did not take its answer.
    ResolveStartupArguments(&sessions);
    EXPECT_EQ(SessionName, "");
}

TEST_F(CmdLine, QuickCompareExitCodes) {
    const std::pair<uint8_t, int> rows[] = {{crSame, 0}, {crSimilar, 1}, {crDifferent, 2}, {crUnknown, 3}};
    // The argument is the fallback code. 7 lies outside the four codes of the table, so it cannot
    // be mistaken for a real result.
    for (auto [result, code] : rows) {
        QuickCompareResult = result;
        EXPECT_EQ(QuickCompareExitCode(7), code) << int(result);
    }
    // With no result stored, the fallback comes back unchanged.
    QuickCompareResult = QuickCompareNotSet;
    EXPECT_EQ(QuickCompareExitCode(7), 7);
}

TEST_F(CmdLine, ScriptFileFromSharedFolder) {
    TTempFolder t{"zv-cmdline"};
    // Mixes both line endings and leaves the last line open. Neither the carriage return nor the
    // missing final newline may show in the lines, and the comment line is kept.
    WriteIn(t, "a.txt", "load a b\r\nexpand all\n# end");
    Walk({"@" + (t.Path() / "a.txt").string()});
    ResolveStartupArguments(nullptr);
    EXPECT_EQ(ScriptLines, (TStringList{"load a b", "expand all", "# end"}));

    Walk({"@missing-script.txt"});
    try {
        ResolveStartupArguments(nullptr);
        FAIL() << "a missing script must fail";
    } catch (const std::exception& e) {
        // The message names the file as it was typed, without the start folder.
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"missing-script.txt\". No such file or directory");
    }
}

// Script files as editors write them: with or without a byte-order mark,
// in UTF-8 or UTF-16; a NUL is refused with its line.
TEST_F(CmdLine, ScriptFilesInTheEncodingsEditorsWrite) {
    // Widens each character to two bytes by adding a zero, which is right for ASCII only; the
    // accented letter is therefore spliced in by hand below.
    auto utf16 = [](const std::string& ascii, bool bigEndian) {
        std::string out;
        for (char c : ascii)
            out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    // The accented letter U+00E9 is C3 A9 in UTF-8, E9 00 in little-endian UTF-16 and 00 E9 in
    // big-endian. All forms must come out as the same UTF-8 lines.
    const std::string script = "load \"/a\xC3\xA9\" b\r\n# note\r\nexpand all\r\n";
    // For the files without a mark: plain ASCII has a zero in every second byte once widened, and
    // the side it falls on tells the byte order.
    const std::string ascii = "load a b\r\n# note\r\nexpand all\r\n";
    const TStringList lines = {"load \"/a\xC3\xA9\" b", "# note", "expand all"};
    const TStringList asciiLines = {"load a b", "# note", "expand all"};
    // The explicit length of 2 is needed because a string built from a literal stops at its first
    // zero byte.
    const std::string utf16le = "\xFF\xFE" + utf16("load \"/a", false) + std::string("\xE9\0", 2) +
                                utf16("\" b\r\n# note\r\nexpand all\r\n", false);
    const std::string utf16be = "\xFE\xFF" + utf16("load \"/a", true) + std::string("\0\xE9", 2) +
                                utf16("\" b\r\n# note\r\nexpand all\r\n", true);
    const struct {
        const char* what;
        std::string bytes;
        TStringList lines;
        std::string error;
    } rows[] = {
        {"UTF-8", script, lines, ""},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + script, lines, ""},
        {"UTF-16 little-endian with a mark", utf16le, lines, ""},
        {"UTF-16 big-endian with a mark", utf16be, lines, ""},
        {"UTF-16 little-endian known by its zero bytes", utf16(ascii, false), asciiLines, ""},
        {"UTF-16 big-endian known by its zero bytes", utf16(ascii, true), asciiLines, ""},
        {"a NUL in a line", "load a b\n# note\nexpand" + std::string(1, '\0') + " all\n", {}, "on line 3"},
        {"a NUL in UTF-16", "\xFF\xFE" + utf16("a\r\nb" + std::string(1, '\0') + "c", false), {}, "on line 2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TTempFolder t{"zv-cmdline"};
        const std::string file = (t.Path() / "s.txt").string();
        // Binary mode, because these bytes have to reach the file exactly as listed.
        std::ofstream(file, std::ios::binary) << row.bytes;
        Walk({"@" + file});
        if (row.error.empty()) {
            ResolveStartupArguments(nullptr);
            EXPECT_EQ(ScriptLines, row.lines);
            continue;
        }
        try {
            ResolveStartupArguments(nullptr);
            // Unlike FAIL, this does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << "a NUL must not pass";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "The script file " + file + " holds a NUL character " + row.error);
        }
    }
}

TEST_F(CmdLine, AScriptFileOverTheLimitIsRefused) {
    TTempFolder t{"zv-cmdline"};
    // One long comment line: a script holds no NUL characters.
    const std::string atLimit = WriteIn(t, "limit.txt", std::string(MaxScriptFileSize, '#'));
    Walk({"@" + atLimit});
    ResolveStartupArguments(nullptr);
    ASSERT_EQ(ScriptLines.size(), 1u);
    // The full length shows that the line was not cut short.
    EXPECT_EQ(ScriptLines[0].size(), MaxScriptFileSize);

    const std::string over = WriteIn(t, "big.txt", "");
    // Growing the file fills it with zero bytes, which would also be refused as NUL characters.
    // The message expected below is the one about size, so the size has to be judged first.
    fs::resize_file(over, MaxScriptFileSize + 1);
    Walk({"@" + over});
    try {
        ResolveStartupArguments(nullptr);
        FAIL() << "a script file over the limit must be refused";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "The script file " + over + " is too large");
    }
    // The script read just before had one line, so this also shows that a refused file leaves no
    // lines of an earlier script to run.
    EXPECT_TRUE(ScriptLines.empty());
}

} // namespace
