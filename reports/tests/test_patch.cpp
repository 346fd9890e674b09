// Patches written by the file report are applied by the system's patch tool
// and must turn the left file into the right one byte for byte; their hunk
// headers match the system's diff where the two alignments agree.
#include "report_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace reporttest;

namespace {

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
        for (auto [at, with] : changes)
            if (at == i) changed = with;
        text += (changed ? std::string(changed) : "line " + std::to_string(i)) + end;
    }
    return text;
}

struct PatchCase {
    const char* Name;
    std::string Left, Right; // "\x01" for a missing file
    bool MissingLeft = false;
    bool HeadersLikeDiff = true; // both alignments give the same hunks
    const char* FileName = "file.txt";
};

std::vector<PatchCase> Cases(const char* end) {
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
    };
}

// The lines of a patch that carry hunk positions.
std::vector<std::string> HunkHeaders(const std::string& patch, int style) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < patch.size()) {
        size_t end = patch.find('\n', from);
        if (end == std::string::npos) end = patch.size();
        std::string line = patch.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        from = end + 1;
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

class PatchTest : public ReportTest, public testing::WithParamInterface<int> {};

TEST_P(PatchTest, SystemPatchTurnsLeftIntoRight) {
    if (!HaveTool("patch") || !HaveTool("diff")) GTEST_SKIP() << "patch or diff is not installed";
    TScopedTimeZone tz("UTC");
    const int style = GetParam();
    // No context lines too: every hunk then starts on a changed row, often a one-sided one.
    for (const int context : {3, 0}) {
        const std::string diffOption = style == psNormal    ? ""
                                       : style == psContext ? (context == 3 ? "-c" : "-C0")
                                                            : (context == 3 ? "-u" : "-U0");
        for (const char* end : {"\n", "\r\n"}) {
            const bool crlf = std::string(end) == "\r\n";
            for (const PatchCase& c : Cases(end)) {
                SCOPED_TRACE(std::string(c.Name) + (crlf ? " (CR LF)" : " (LF)") + " context " +
                             std::to_string(context));
                const std::string left = std::string("left ") + c.FileName,
                                  right = std::string("right ") + c.FileName;
                std::remove((tmp / left).c_str());
                if (!c.MissingLeft) WriteFile(tmp / left, c.Left);
                WriteFile(tmp / right, c.Right);

                TFileComparisonReport report;
                report.SetLayout(flPatch);
                report.PatchStyle = style;
                report.ContextLines = context; // 3 as the system's diff
                report.OutputKind = okPlainText;
                const std::string patchFile =
                    SaveFileReport(report, {{c.MissingLeft ? "" : left, right}}, "out.patch");
                const std::string patch = ReadFile(patchFile);

                int code = 0;
                const std::string diff =
                    c.MissingLeft ? std::string()
                                  : RunCapture("diff " + diffOption + " " + Quote(tmp / left) + " " +
                                                   Quote(tmp / right),
                                               code);
                if (c.HeadersLikeDiff && !c.MissingLeft) {
                    EXPECT_EQ(HunkHeaders(patch, style), HunkHeaders(diff, style)) << patch << "\n---- diff:\n"
                                                                                   << diff;
                }

                const std::string work = tmp / "work.txt", result = tmp / "result.txt";
                auto apply = [&](const std::string& file) {
                    WriteFile(work, c.MissingLeft ? "" : c.Left);
                    std::remove(result.c_str());
                    int applied = 0;
                    RunCapture(std::string("patch -s -f ") + (crlf ? "--binary " : "") + "-o " + Quote(result) +
                                   " -i " + Quote(file) + " " + Quote(work),
                               applied);
                    return applied == 0 && ReadFile(result) == c.Right;
                };
                // GNU patch refuses some hunks without context even from the
                // system's diff (an empty new range in the context style).
                if (context == 0 && !c.MissingLeft) {
                    WriteFile(tmp / "system.patch", diff);
                    if (!apply(tmp / "system.patch")) continue;
                }
                EXPECT_TRUE(apply(patchFile)) << patch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, PatchTest, testing::Values(psNormal, psContext, psUnified));

TEST_F(ReportTest, PatchHeadersNameFilesWithTabAndLocalTime) {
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
        EXPECT_EQ(text.substr(0, text.find("\r\n")),
                  std::string(first) + "a b.txt\t2024-07-01 14:00:00.000000000 +0200");
        EXPECT_NE(text.find(std::string("\r\n") + second + "c.txt\t"), std::string::npos);
    }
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
    EXPECT_NE(text.find("\r\ncopy 3\r\nreplace 2\r\nD\r\nE\r\n"), std::string::npos) << text;

    report.PatchStyle = 9;
    EXPECT_THROW(SaveFileReport(report, {{"l.txt", "r.txt"}}, "bad.patch"), EReportError);
    EXPECT_FALSE(std::filesystem::exists(tmp / "bad.patch"));
}

} // namespace
