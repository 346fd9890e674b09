// The report commands' arguments decoded into what the report is to be.
#include "rptDirComp.h"
#include "rptFileDiff.h"
#include "rptScript.h"
#include "zvScript.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportCommandDecode, ReportCodes) {
    // One command and the values expected from it. FilterOrColumns is compared with LineFilter for
    // a file report and with Columns for a folder report, as File decides.
    struct Case {
        const char* Line;
        bool File;
        uint8_t Layout;
        uint16_t FilterOrColumns;
        uint8_t Kind, Format;
        const char* Target;
        bool Ignore;
    };
    // In these rows a first digit of 5 gives a folder report and 0 a file report, the second digit
    // picks the layout, and the letter sets the filter or columns. Kind is 0 for the printer, 1
    // for a file and 2 for the clipboard. The letter S turns IgnoreUnimportant on by itself, while
    // the W row gets it from ";I". The ";h" row shows that option letters may be lower case and
    // inside the quotes.
    const Case cases[] = {
        {"report format:50A output:/tmp/r.html;H", false, dlSideBySide, 0, 1, 1, "/tmp/r.html", false},
        {"report format:51Z output:/tmp/s.txt", false, dlSummary, dcNoColumns, 1, 2, "/tmp/s.txt", false},
        {"report format:04W output:/tmp/p.txt;I", true, flPatch, lfDifferencesWithContext, 1, 2, "/tmp/p.txt",
         true},
        // The last ";" ends the target, and only when option letters alone follow.
        {"report format:00A output:\"/tmp/a;b.txt;h\"", true, flOverUnder, lfAllLines, 1, 1, "/tmp/a;b.txt",
         false},
        {"report format:00A output:\"/tmp/a;bx\"", true, flOverUnder, lfAllLines, 1, 2, "/tmp/a;bx", false},
        {"report format:03S output:<clipboard>", true, flComposite, lfJustDifferences, 2, 2, "", true},
        {"report format:50V output:<printer>;LC", false, dlSideBySide, 0, 0, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        const TReportCreator r = DecodeReportCommand(c.Line);
        EXPECT_EQ(r.IsFileReport, c.File);
        EXPECT_EQ(c.File ? r.FileLayout : r.FolderLayout, c.Layout);
        EXPECT_EQ(c.File ? r.LineFilter : r.Columns, c.FilterOrColumns);
        EXPECT_EQ(r.OutputKind, c.Kind);
        EXPECT_EQ(r.OutputFormat, c.Format);
        EXPECT_EQ(r.OutputFile, c.Target);
        EXPECT_EQ(r.IgnoreUnimportant, c.Ignore);
    }
    // The table has no columns for these fields, so the printer command is decoded again. Its
    // filter value 9 is the one that display-right-newer-orphans gives in NamedOptions.
    const TReportCreator printer = DecodeReportCommand("report format:50V output:<printer>;LC");
    EXPECT_TRUE(printer.Landscape);
    EXPECT_EQ(printer.Style, 0);
    EXPECT_EQ(printer.FolderDisplayFilter, 9);
    EXPECT_EQ(DecodeReportCommand("report format:04A output:/tmp/x").LayoutOption, psClassic);
}

TEST(ReportCommandDecode, NamedOptions) {
    TReportCreator r = DecodeReportCommand(
        "file-report layout:side-by-side options:line-numbers,display-context,ignore-unimportant "
        "title:Mine output-to:/tmp/o.html output-options:html-mono,wrap-word /tmp/a /tmp/b");
    // The layout comes from two parts: side-by-side alone is not numbered, and line-numbers turns
    // it into the numbered layout.
    EXPECT_EQ(r.FileLayout, flSideBySideNumbered);
    EXPECT_EQ(r.LineFilter, lfDifferencesWithContext);
    EXPECT_TRUE(r.IgnoreUnimportant);
    EXPECT_EQ(r.Title, "Mine");
    EXPECT_EQ(r.OutputFormat, 1);
    EXPECT_EQ(r.Style, 1);
    EXPECT_EQ(r.WrapMode, 1);
    // The two words without an option name are the paths, left first.
    EXPECT_EQ(r.LeftPath, "/tmp/a");
    EXPECT_EQ(r.RightPath, "/tmp/b");

    r = DecodeReportCommand("file-report layout:patch options:patch-context output-to:/tmp/p.diff");
    EXPECT_EQ(r.LayoutOption, psContext);
    r = DecodeReportCommand("file-report layout:patch output-to:/tmp/p.diff");
    // Without an option the patch layout falls back to the unified style.
    EXPECT_EQ(r.LayoutOption, psUnified);

    r = DecodeReportCommand(
        "folder-report layout:summary options:display-right-newer-orphans,column-size,column-crc "
        "output-to:clipboard output-options:html-custom:/s/my.css");
    EXPECT_EQ(r.FolderLayout, dlSummary);
    EXPECT_EQ(r.FolderDisplayFilter, 9);
    // Column options add up as bits, so naming two sets both.
    EXPECT_EQ(r.Columns, dcSize | dcCRC);
    EXPECT_EQ(r.OutputKind, 2);
    EXPECT_EQ(r.Style, 2);
    // The style sheet's path follows the second colon of the same option, and Style becomes 2
    // along with it.
    EXPECT_EQ(r.StyleSheetFile, "/s/my.css");
}

// Each line must throw rather than be decoded in part. Many differ in one piece from a form
// accepted elsewhere in these tests: format:50A has no output, 50Q has an unknown letter where 50A
// and 50V are known, and "a b c" is one path too many. Others join parts that do not go together,
// such as wrap-word with a folder report or html-color with the printer.
TEST(ReportCommandDecode, MalformedCommandsAreRefused) {
    for (const char* line : {
             "report output:/tmp/x",
             "report format:5 output:/tmp/x",
             "report format:7AA output:/tmp/x",
             "report format:09A output:/tmp/x",
             "report format:50Q output:/tmp/x",
             "report format:50A",
             "report format:00A output:/tmp/x a b c",
             "report format:00A output:/tmp/x http://a/b https://c/d",
             "file-report output-to:/tmp/x",
             "file-report layout:diagonal output-to:/tmp/x",
             "file-report layout:patch options:display-all output-to:/tmp/x",
             "file-report layout:xml output-to:/tmp/x a b c",
             "file-report layout:xml output-to:/tmp/x http://host/a",
             "file-report layout:xml",
             "folder-report layout:xml options:column-everything output-to:/tmp/x",
             "folder-report layout:xml output-to:/tmp/x output-options:wrap-word",
             "folder-report layout:xml output-to:printer output-options:html-color",
         }) {
        SCOPED_TRACE(line);
        EXPECT_THROW(DecodeReportCommand(line), EScriptError);
    }
    // The counterpart to the refused http paths: an ftp path is accepted, so a path is not refused
    // merely for being a URL.
    EXPECT_NO_THROW(DecodeReportCommand("file-report layout:xml output-to:/tmp/x ftp://host/a /tmp/b"));
}

} // namespace
