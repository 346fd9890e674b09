// Patches written by the file report are applied by the system's patch tool
// and must turn the left file into the right one byte for byte; their hunk
// headers match the system's diff where the two alignments agree.
#include "report_test_support.h"

#include "zvTestCodePage.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace reporttest;

namespace {

// The line end is added after each string, the last one too, so Join({"only"}, "\n") gives
// "only\n". A text whose last line has no end needs that line appended by the caller, as the last
// entry of Cases does.
std::string Join(std::initializer_list<const char*> lines, const char* end) {
    std::string text;
    for (const char* l : lines)
        text += std::string(l) + end;
    return text;
}

std::string Numbered(int from, int to, const char* end,
                     std::initializer_list<std::pair<int, const char*>> changes = {},
                     std::initializer_list<int> drop = {}) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        bool dropped = false;
        for (int d : drop)
            dropped = dropped || d == i;
        if (dropped) continue;
        const char* changed = nullptr;
        // The search does not stop at the first match, so of two changes for one number the later
        // one counts.
        for (auto [at, with] : changes)
            if (at == i) changed = with;
        text += (changed ? std::string(changed) : "line " + std::to_string(i)) + end;
    }
    return text;
}

// One pair of texts and how to check it. With MissingLeft set the left file is deleted, the report
// gets an empty left path, and the patch is applied to an empty work file.
struct PatchCase {
    const char* Name;
    std::string Left, Right; // "\x01" for a missing file
    bool MissingLeft = false;
    bool HeadersLikeDiff = true; // both alignments give the same hunks
    const char* FileName = "file.txt";
};

// The line end is a parameter so that the same cases run with LF and with CR LF; text joined by
// hand must therefore add end itself.
std::vector<PatchCase> Cases(const char* end) {
    // The two "rows apart" cases sit on either side of the limit for joining hunks at three
    // context lines. Changes at 10 and 17 leave six equal rows, 11 to 16, which the two contexts
    // of 3 + 3 just cover, so one hunk results. Changes at 10 and 18 leave seven, and two hunks
    // result.
    return {
        {"change in the middle", Numbered(1, 20, end), Numbered(1, 20, end, {{10, "changed ten"}})},
        {"insert at the start", Numbered(1, 10, end), std::string("new first") + end + Numbered(1, 10, end)},
        {"delete at the end", Numbered(1, 10, end), Numbered(1, 8, end)},
        {"two hunks", Numbered(1, 40, end), Numbered(1, 40, end, {{5, "five"}, {33, "thirty-three"}})},
        {"six rows apart", Numbered(1, 30, end), Numbered(1, 30, end, {{10, "ten"}, {17, "seventeen"}})},
        {"seven rows apart", Numbered(1, 30, end), Numbered(1, 30, end, {{10, "ten"}, {18, "eighteen"}})},
        {"section starting one-sided", Numbered(1, 20, end),
         Numbered(1, 9, end) + "inserted" + end + "ten changed" + end + Numbered(11, 20, end)},
        {"deletion then change", Numbered(1, 20, end), Numbered(1, 20, end, {{11, "eleven"}}, {10})},
        {"missing left file", "", Join({"only", "on the right"}, end), true, true},
        {"name holding a blank", Numbered(1, 12, end), Numbered(1, 12, end, {{6, "six"}}), false, true,
         "my file.txt"},
        {"no line in common", Numbered(1, 9, end), Join({"other one", "other two", "other three"}, end)},
        {"no line in common, neither ends its last line", Numbered(1, 5, end) + "line six",
         Join({"other one"}, end) + "other two"},
    };
}

// The lines of a patch that carry hunk positions.
std::vector<std::string> HunkHeaders(const std::string& patch, int style) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < patch.size()) {
        // A last line without a newline is still taken: its end becomes the size of the text, and
        // from then passes it and ends the loop.
        size_t end = patch.find('\n', from);
        if (end == std::string::npos) end = patch.size();
        std::string line = patch.substr(from, end - from);
        // A trailing CR is dropped so that only the header's own text is compared.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        from = end + 1;
        // Unified headers start with "@@ ". Context ranges look like "*** 1,7 ****" and "--- 1,7
        // ----"; the file name lines start the same way but hold a tab before the time, and the
        // tab test keeps them out. In the normal style a header such as "5c5" is the line that
        // starts with a digit, since text lines start with "<" or ">". Body lines carry a prefix
        // in each style, so file content is not mistaken for a header.
        const bool header = style == psUnified ? line.rfind("@@ ", 0) == 0
                            : style == psContext
                                ? (line.rfind("*** ", 0) == 0 || line.rfind("--- ", 0) == 0) &&
                                      line.find('\t') == std::string::npos &&
                                      (line.back() == '*' || line.back() == '-')
                                : !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
        if (header) out.push_back(line);
    }
    return out;
}

// The parameter is the patch style.
class PatchTest : public ReportTest, public testing::WithParamInterface<int> {};

TEST_P(PatchTest, SystemPatchTurnsLeftIntoRight) {
    if (!HaveTool("patch") || !HaveTool("diff")) GTEST_SKIP() << "patch or diff is not installed";
    // File headers carry local time, so the zone is fixed to keep the output independent of the
    // machine.
    TScopedTimeZone tz("UTC");
    const int style = GetParam();
    // No context lines too: every hunk then starts on a changed row, often a one-sided one.
    for (const int context : {3, 0}) {
        // The normal style has no context lines and is diff's default output, so its option is
        // empty for both context values.
        const std::string diffOption = style == psNormal    ? ""
                                       : style == psContext ? (context == 3 ? "-c" : "-C0")
                                                            : (context == 3 ? "-u" : "-U0");
        for (const char* end : {"\n", "\r\n"}) {
            const bool crlf = std::string(end) == "\r\n";
            for (const PatchCase& c : Cases(end)) {
                SCOPED_TRACE(std::string(c.Name) + (crlf ? " (CR LF)" : " (LF)") + " context " +
                             std::to_string(context));
                // The prefix puts a blank into both names in every case, so the paths must go
                // through Quote before they reach the shell.
                const std::string left = std::string("left ") + c.FileName,
                                  right = std::string("right ") + c.FileName;
                // The cases share one directory and mostly one file name. Without this removal the
                // missing-left case would find the left file of the case before it.
                std::remove((tmp / left).c_str());
                if (!c.MissingLeft) WriteFile(tmp / left, c.Left);
                WriteFile(tmp / right, c.Right);

                TFileComparisonReport report;
                report.SetLayout(flPatch);
                report.PatchStyle = style;
                report.ContextLines = context; // 3 as the system's diff
                report.OutputKind = okPlainText;
                // An empty left path tells the report that there is no left file.
                const std::string patchFile =
                    SaveFileReport(report, {{c.MissingLeft ? "" : left, right}}, "out.patch");
                const std::string patch = ReadFile(patchFile);

                int code = 0;
                // The exit code is not checked here: diff returns 1 when the files differ, which
                // is the expected outcome.
                const std::string diff =
                    c.MissingLeft ? std::string()
                                  : RunCapture("diff " + diffOption + " " + Quote(tmp / left) + " " +
                                                   Quote(tmp / right),
                                               code);
                // Only the positions of the hunks are compared, not the whole text, since the
                // names in the file headers differ from diff's.
                if (c.HeadersLikeDiff && !c.MissingLeft) {
                    EXPECT_EQ(HunkHeaders(patch, style), HunkHeaders(diff, style)) << patch << "\n---- diff:\n"
                                                                                   << diff;
                }

                const std::string work = tmp / "work.txt", result = tmp / "result.txt";
                // Applies a patch to a fresh copy of the left text. The result goes to a separate
                // file that is deleted first, so a run that writes nothing cannot pass on the
                // output of an earlier one. Success needs both exit code 0 and a result equal to
                // the right text; -f keeps the tool from asking questions.
                auto apply = [&](const std::string& file) {
                    WriteFile(work, c.MissingLeft ? "" : c.Left);
                    std::remove(result.c_str());
                    int applied = 0;
                    RunCapture("patch -s -f -o " + Quote(result) + " -i " + Quote(file) + " " + Quote(work),
                               applied);
                    return applied == 0 && ReadFile(result) == c.Right;
                };
                // GNU patch refuses some hunks without context even from the
                // system's diff (an empty new range in the context style).
                if (context == 0 && !c.MissingLeft) {
                    // The system's own patch acts as the control: when the tool cannot rebuild the
                    // right file from it, the case is left out for the report's patch too. The
                    // header comparison above has already run by then. A missing left file has no
                    // system patch, so that case goes straight to the final check.
                    WriteFile(tmp / "system.patch", diff);
                    if (!apply(tmp / "system.patch")) continue;
                }
                EXPECT_TRUE(apply(patchFile)) << patch;
            }
        }
    }
}

// Each style runs 48 combinations: two context sizes, two line ends and twelve cases. psClassic is
// not in the list; ClassicPatchAndUnsupportedStyle checks its text directly.
INSTANTIATE_TEST_SUITE_P(Styles, PatchTest, testing::Values(psNormal, psContext, psUnified));

// ---- Two source trees as a release changes them --------------------------------------------

// A file as lines, each with its own line end ("" for a last line without one).
using TLines = std::vector<std::pair<std::string, std::string>>;

// Nothing is added between lines, so the ends stored with them decide the exact bytes, and a test
// can change a line's end without touching its text.
std::string Text(const TLines& lines) {
    std::string text;
    for (const auto& [line, end] : lines)
        text += line + end;
    return text;
}

// Lines of something like C source, the same for the same seed.
TLines Source(int count, unsigned seed, const char* end = "\n") {
    // The eight entries match the "% 8" in the indexes below; a shorter table would be read past
    // its end.
    static const char* const words[] = {"buffer", "length", "state",  "result",
                                        "handle", "count",  "option", "flags"};
    TLines lines;
    unsigned x = seed;
    // A linear congruential generator: unsigned overflow simply wraps, and the value returned is
    // the part after the comma, bits 16 to 30 of the new state, so 0 to 32767. x is captured by
    // reference, which is what moves the sequence on.
    auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
    for (int i = 1; i <= count; ++i) {
        // One number per line decides both its kind and its words, so a further call to next()
        // would change all the text after it.
        const unsigned r = next();
        std::string line;
        if (r % 11 == 0)
            line = "";
        else if (r % 7 == 0)
            line = "/* " + std::string(words[r % 8]) + " of line " + std::to_string(i) + " */";
        else if (r % 5 == 0)
            line = "\tif(" + std::string(words[r % 8]) + " > " + std::to_string(i) + ")\t/* tab */";
        else
            line = "  " + std::string(words[(r >> 3) % 8]) + "_" + std::to_string(i) + " = call(" +
                   std::string(words[r % 8]) + ", " + std::to_string(r % 100) + ");";
        lines.emplace_back(line, end);
    }
    return lines;
}

// A file of the two trees, with Path relative to both roots. LikeDiff set to false leaves out only
// the comparison with diff's headers; the patch must still rebuild the file.
struct TTreeFile {
    std::string Path;
    std::string Left, Right;
    bool LikeDiff = true; // the alignment gives diff's hunks
};

// Each block starts the right side as a copy of the left and then edits it by index. Indexes count
// from 0, so r[40] is the line numbered 41.
std::vector<TTreeFile> TreeFiles() {
    std::vector<TTreeFile> files;
    {
        TLines l = Source(300, 1), r = l;
        r[39].first += " /* changed */";
        r[40].first = "  state_41 = call(buffer, 1);";
        // Three lines go in at index 120, so from index 123 on a right line comes from the left
        // index three lower.
        r.insert(r.begin() + 120, {{"  added_a = 1;", "\n"}, {"  added_b = 2;", "\n"}, {"", "\n"}});
        // Four lines go, which are the left's indexes 200 to 203 because of the three inserted
        // before. After this, the right line at index i from 203 on comes from left index i + 1.
        r.erase(r.begin() + 203, r.begin() + 207);
        r[250].first = "  STATE_X = CALL(FLAGS, 7);";
        l[250].first = "  state_x = call(flags, 7);";
        r[270].first = "\tlength_271 =\tcall(state, 2);";
        l[270].first = "  length_271 = call(state, 2);";
        files.push_back({"src/transfer.c", Text(l), Text(r)});
    }
    {
        TLines l = Source(80, 2, "\r\n"), r = l;
        // Only the text is replaced, so the line keeps its CR LF; the line appended below brings
        // its own.
        r[9].first = "@echo changed";
        r.emplace_back("exit /b 0", "\r\n");
        files.push_back({"win/build.bat", Text(l), Text(r)});
    }
    {
        TLines l = Source(60, 3), r;
        // Every third line, from index 0, ends in CR LF and the rest in LF, so one file holds both
        // kinds. This must happen before r is copied from l, or all those ends would differ.
        for (size_t i = 0; i < l.size(); ++i)
            if (i % 3 == 0) l[i].second = "\r\n";
        r = l;
        r[18].first = "changed on a CR LF line";
        // Index 29 is an LF line. Removing it moves the later lines up by one, so r[44] below is
        // the left's index 45, a CR LF line (45 % 3 is 0), and setting it to LF is a real change.
        r.erase(r.begin() + 29);
        r[44].second = "\n"; // one line's end alone
        files.push_back({"docs/mixed.txt", Text(l), Text(r)});
    }
    {
        TLines l = Source(40, 4), r = l;
        // Neither side ends its last line, and the text of that line changes, so the patch has to
        // mark the missing line end for the old and the new line.
        l.back().second = r.back().second = "";
        r.back().first = "#endif /* changed, no line end */";
        files.push_back({"include/noeol.h", Text(l), Text(r)});
    }
    {
        TLines l = Source(20, 5), r = l;
        // Only the left loses its final line end, so the texts differ by that newline alone. The
        // pair is used in both directions, once adding the newline and once removing it.
        l.back().second = "";
        files.push_back({"final-added.txt", Text(l), Text(r)});
        files.push_back({"final-removed.txt", Text(r), Text(l)});
    }
    {
        // UTF-8 whose first byte past ASCII lies far beyond the first 4 KB.
        std::string ascii;
        for (int i = 0; ascii.size() < 16000; ++i)
            ascii += "name " + std::to_string(i) + " plain\n";
        // The cut to exactly 16000 bytes may fall inside a line; the newline added next ends it.
        // The tail thus starts at offset 16001 and its first byte past ASCII is at 16002.
        ascii.resize(16000);
        ascii += "\n";
        // The literal is split before "a" because that letter is a hex digit and would otherwise
        // be read as part of the escape \x87.
        const std::string tail = "S\xC3\xB6kmen, \xC3\x87"
                                 "a\xC4\x9Flar\n\xE6\x97\xA5\xE6\x9C\xAC\nend\n";
        std::string right = ascii + tail;
        // One three-byte character is replaced by another in the tail, while the next edit is in
        // the ASCII part near the start, so the patch has hunks on both sides of the first byte
        // past ASCII.
        right.replace(right.find("\xE6\x97\xA5"), 3, "\xE6\x9C\x88");
        right.replace(right.find("name 100 "), 9, "name 100 changed ");
        files.push_back({"i18n/names.txt", ascii + tail, right});
    }
    {
        TLines l = Source(30, 6, "\r\n"), r = l;
        for (auto& line : r)
            line.second = "\n";
        // Every line changes: diff takes them as one hunk of all.
        files.push_back({"eol-only.txt", Text(l), Text(r)});
    }
    {
        TLines l = {
            {"all: zv", "\n"}, {"", "\n"},       {"zv: main.o", "\n"},    {"\t$(CC) -o zv main.o", "\n"},
            {"", "\n"},        {"clean:", "\n"}, {"\trm -f zv *.o", "\n"}};
        TLines r = l;
        r[3].first = "\t$(CC) $(LDFLAGS) -o zv main.o";
        // The tab becomes eight blanks, a change in white space alone. It is done before the
        // insertion at index 5, which moves this line to index 7.
        r[6].first = "        rm -f zv *.o";
        // A blank line next to a blank line: diff pairs the old one with the
        // second, the rules-based alignment with the first.
        r.insert(r.begin() + 5, {"", "\n"});
        files.push_back({"build/rules.mk", Text(l), Text(r), false});
    }
    {
        TLines l = Source(25, 7), r = l;
        r[12].first = "a line of my notes";
        files.push_back({"my notes.txt", Text(l), Text(r)});
    }
    // A lone CR inside a line ends no line for the system's tools.
    files.push_back(
        {"lone-cr.txt", "one\ntwo\rhalf\nthree\nfour\n", "one\ntwo\rother half\nthree\nfour\n", false});
    // Equal seeds give equal texts, so this pair must leave no trace in a patch.
    files.push_back({"same.txt", Text(Source(10, 8)), Text(Source(10, 8))});
    return files;
}

// Writes the files of TreeFiles below left/ and right/, plus one binary pair, so that tests can
// patch a single file or the whole tree.
class TreePatchTest : public ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        files = TreeFiles();
        for (const TTreeFile& f : files) {
            for (const auto& [root, content] : {std::pair{"left/", &f.Left}, std::pair{"right/", &f.Right}}) {
                const std::filesystem::path path = tmp / (root + f.Path);
                // Several paths have a directory part, such as src/, which must exist before the
                // file can be written.
                std::filesystem::create_directories(path.parent_path());
                WriteFile(path, *content);
            }
        }
        // The length is given because the data holds NUL bytes, at which a plain C string would
        // end. The two versions differ only in the last of the 16 bytes. They are not in files, so
        // a test that wants the pair adds its path itself.
        WriteFile(tmp / "left/logo.bin", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
        WriteFile(tmp / "right/logo.bin", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDX", 16));
    }

    // A patch of the pairs, named by their paths in the trees.
    std::string Patch(int style, const std::vector<std::string>& paths, const std::string& out) {
        TFileComparisonReport report;
        report.SetLayout(flPatch);
        report.PatchStyle = style;
        report.ContextLines = 3; // as the system's diff
        report.OutputKind = okPlainText;
        report.ProducedUnixTime = 1700000000;
        // The pairs come from this callback, which gives each file its place on disk and the name
        // to show. Both sides show the same relative path, which is how the patch tool finds the
        // file in a copy of the left tree. It captures the arguments by reference, so it is good
        // only within this call.
        report.ComparisonProvider = [&](TFileComparisonReport& r) {
            for (const std::string& p : paths)
                AddFilePairToReport(r, tmp / ("left/" + p), tmp / ("right/" + p), p, p);
        };
        report.SaveToFile(tmp / out);
        return ReadFile(tmp / out);
    }

    // As under a UTF-8 locale, whatever the test program's.
    TScopedAnsiCodePage utf8{65001};
    std::vector<TTreeFile> files;
};

TEST_F(TreePatchTest, EveryChangedFileIsRebuiltByThePatchTool) {
    if (!HaveTool("patch") || !HaveTool("diff")) GTEST_SKIP() << "patch or diff is not installed";
    TScopedTimeZone tz("UTC");
    for (const int style : {psNormal, psContext, psUnified}) {
        const char* option = style == psNormal ? "" : style == psContext ? "-c" : "-u";
        for (const TTreeFile& f : files) {
            SCOPED_TRACE(f.Path + " style " + std::to_string(style));
            const std::string patch = Patch(style, {f.Path}, "one.patch");
            // An equal pair must give empty text, without even a file header; there is nothing to
            // apply, so the loop goes on.
            if (f.Left == f.Right) {
                EXPECT_EQ(patch, "") << "files equal byte for byte need no patch";
                continue;
            }
            int code = 0;
            if (f.LikeDiff) {
                const std::string diff =
                    RunCapture(std::string("diff ") + option + " " + Quote(tmp / ("left/" + f.Path)) + " " +
                                   Quote(tmp / ("right/" + f.Path)),
                               code);
                EXPECT_EQ(HunkHeaders(patch, style), HunkHeaders(diff, style)) << patch << "\n---- diff:\n"
                                                                               << diff;
            }
            // The patch names the file by its tree path, but the tool is told to read this copy,
            // so one fixed name serves all files.
            WriteFile(tmp / "work", f.Left);
            std::remove((tmp / "result").c_str());
            // Error output is joined to the normal output so that a failed check can show what the
            // tool said.
            const std::string said =
                RunCapture("patch -f -o " + Quote(tmp / "result") + " -i " + Quote(tmp / "one.patch") + " " +
                               Quote(tmp / "work") + " 2>&1",
                           code);
            EXPECT_EQ(code, 0) << said << patch;
            EXPECT_TRUE(ReadFile(tmp / "result") == f.Right) << patch;
        }
    }
}

TEST_F(TreePatchTest, APatchOfTheTreeRebuildsItAndNamesBinaryFiles) {
    if (!HaveTool("patch")) GTEST_SKIP() << "patch is not installed";
    std::vector<std::string> paths;
    for (const TTreeFile& f : files)
        paths.push_back(f.Path);
    paths.push_back("logo.bin");
    // psNormal is left out because that format has no file names, and a patch of many files needs
    // them to find its targets.
    for (const int style : {psContext, psUnified}) {
        SCOPED_TRACE(style);
        const std::string patch = Patch(style, paths, "tree.patch");
        EXPECT_NE(patch.find("\nBinary files logo.bin and logo.bin differ\n"), std::string::npos) << patch;
        EXPECT_EQ(patch.find("same.txt"), std::string::npos);
        // The tool changes the tree in place, so each style needs a new copy of the left tree;
        // otherwise the second style would meet files already patched.
        std::filesystem::remove_all(tmp / "work");
        std::filesystem::copy(tmp / "left", tmp / "work", std::filesystem::copy_options::recursive);
        int code = 0;
        // -p0 keeps the whole path from the headers, so src/transfer.c is looked up below the
        // directory given with -d.
        const std::string said = RunCapture(
            "patch -f -p0 -d " + Quote(tmp / "work") + " -i " + Quote(tmp / "tree.patch") + " 2>&1", code);
        EXPECT_EQ(code, 0) << said;
        for (const TTreeFile& f : files)
            EXPECT_TRUE(ReadFile(tmp / ("work/" + f.Path)) == f.Right) << f.Path;
        // No hunks for it: the tool leaves it as it was.
        EXPECT_EQ(ReadFile(tmp / "work/logo.bin"), ReadFile(tmp / "left/logo.bin"));
    }
}

// The byte F6 cannot occur in UTF-8. A report for reading may show a replacement character for it,
// but a patch made from the replaced text would not fit the file, so the patch layout must throw
// instead.
TEST_F(TreePatchTest, BytesTheCodePageCannotReadAreNotedAndRefuseAPatch) {
    // Latin-1 where code page 0 reads UTF-8.
    WriteFile(tmp / "l.txt", "first\nS\xF6kmen\n");
    WriteFile(tmp / "r.txt", "first\nSokmen\n");
    const std::string note =
        "Note: l.txt holds bytes that code page 65001 cannot read; they are shown replaced.";
    for (const uint8_t output : {okPlainText, okHTML}) {
        TFileComparisonReport report;
        report.SetLayout(flSideBySideNumbered);
        report.OutputKind = output;
        const std::string text = ReadFile(SaveFileReport(report, {{"l.txt", "r.txt"}}, "n.out"));
        EXPECT_NE(text.find(note), std::string::npos) << text;
        // EF BF BD is U+FFFD, the replacement character, in UTF-8. Plain text keeps it inside the
        // word, while HTML has tags directly around it, so there the word is not in one piece.
        EXPECT_NE(text.find(output == okPlainText ? "S\xEF\xBF\xBDkmen" : ">\xEF\xBF\xBD<"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("r.txt holds"), std::string::npos);
    }
    for (const int style : {psNormal, psContext, psUnified, psClassic}) {
        TFileComparisonReport report;
        report.SetLayout(flPatch);
        report.PatchStyle = style;
        report.OutputKind = okPlainText;
        // The exception is caught by hand because its text is checked as well as its type.
        try {
            SaveFileReport(report, {{"l.txt", "r.txt"}}, "n.patch");
            ADD_FAILURE() << "a patch was written";
        } catch (const EReportError& e) {
            EXPECT_STREQ(e.what(),
                         "Cannot write an exact patch of l.txt: it holds bytes that code page 65001 "
                         "cannot read");
        }
        // A refused patch must not leave an empty or partial file behind.
        EXPECT_FALSE(std::filesystem::exists(tmp / "n.patch"));
    }
}

TEST_F(ReportTest, PatchHeadersNameFilesWithTabAndLocalTime) {
    // In a POSIX zone rule the sign is reversed: CET-1 is one hour ahead of UTC and summer time
    // adds another. It runs from the last Sunday of March to the last Sunday of October, so 12:00
    // UTC in July must print as 14:00 +0200.
    TScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    WriteFile(tmp / "a b.txt", "x\n");
    WriteFile(tmp / "c.txt", "y\n");
    // 2024-07-01 12:00:00 UTC is summer time: +0200 whatever the date of writing.
    struct timespec times[2] = {{1719835200, 0}, {1719835200, 0}};
    ::utimensat(AT_FDCWD, (tmp / "a b.txt").c_str(), times, 0);
    for (auto [style, first, second] :
         {std::tuple{psUnified, "--- ", "+++ "}, std::tuple{psContext, "*** ", "--- "}}) {
        TFileComparisonReport report;
        report.SetLayout(flPatch);
        report.PatchStyle = style;
        report.OutputKind = okPlainText;
        const std::string text = ReadFile(SaveFileReport(report, {{"a b.txt", "c.txt"}}, "h.patch"));
        // The name holds a blank, and the tab after it marks where it ends. The nine zeros are the
        // nanoseconds set above.
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  std::string(first) + "a b.txt\t2024-07-01 14:00:00.000000000 +0200");
        // c.txt keeps the time at which it was written, which varies, so only its name and the tab
        // are checked.
        EXPECT_NE(text.find(std::string("\n") + second + "c.txt\t"), std::string::npos);
    }
    // A zero file time stands for no time and gives no text.
    EXPECT_EQ(PatchTimeText(FILETIME{}), "");
}

TEST_F(ReportTest, ClassicPatchAndUnsupportedStyle) {
    WriteFile(tmp / "l.txt", "a\nb\nc\nd\ne\n");
    WriteFile(tmp / "r.txt", "a\nb\nc\nD\nE\n");
    TFileComparisonReport report;
    report.SetLayout(flPatch);
    report.PatchStyle = psClassic;
    report.OutputKind = okPlainText;
    const std::string text = ReadFile(SaveFileReport(report, {{"l.txt", "r.txt"}}, "c.patch"));
    // The first three lines are equal, hence "copy 3"; d and e give way to two lines, hence
    // "replace 2" followed by the new text.
    EXPECT_NE(text.find("\ncopy 3\nreplace 2\nD\nE\n"), std::string::npos) << text;

    // 9 is none of the supported styles; the save must throw and create no file.
    report.PatchStyle = 9;
    EXPECT_THROW(SaveFileReport(report, {{"l.txt", "r.txt"}}, "bad.patch"), EReportError);
    EXPECT_FALSE(std::filesystem::exists(tmp / "bad.patch"));
}

} // namespace

// Files read as UTF-16 (here without a NUL byte, so not taken for binary)
// still go into the patch as their own bytes, in a file patch can read.
TEST_F(ReportTest, APatchOfUtf16FilesHoldsTheirBytes) {
    if (!HaveTool("patch")) GTEST_SKIP() << "patch is not installed";
    // Each text is a little-endian byte order mark and two characters, with no line end, so the
    // whole file is one unfinished line. Only the last character differs.
    const std::string left("\xFF\xFE\x2D\x4E\x87\x65", 6), right("\xFF\xFE\x2D\x4E\x2D\x4E", 6);
    WriteFile(tmp / "left.txt", left);
    WriteFile(tmp / "right.txt", right);
    TFileComparisonReport report;
    report.SetLayout(flPatch);
    report.PatchStyle = psUnified;
    report.OutputKind = okPlainText;
    const std::string patchFile = SaveFileReport(report, {{"left.txt", "right.txt"}}, "out.patch");
    const std::string patch = ReadFile(patchFile);
    // The patch must start with the plain bytes "--- ", not with a byte order mark, or the tool
    // could not read its headers.
    EXPECT_EQ(patch.rfind("--- ", 0), 0u) << patch;
    const std::string work = tmp / "work.txt", result = tmp / "result.txt";
    WriteFile(work, left);
    int applied = 0;
    RunCapture("patch -s -f -o " + Quote(result) + " -i " + Quote(patchFile) + " " + Quote(work), applied);
    EXPECT_EQ(applied, 0) << patch;
    // The comparison is on raw bytes, so the byte order mark and the missing line end must survive
    // too.
    EXPECT_EQ(ReadFile(result), right);
}
