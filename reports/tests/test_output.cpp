// The framework's render loop and the HTML and plain-text handlers, driven
// by a small report kind whose lines are given cell texts.
#include "report_test_support.h"

#include "textLineRecord.h"
#include "zvUtils.h"

#include <cstring>

#include <filesystem>
#include <sys/stat.h>

using namespace reporttest;

namespace {

// Feeds ready-made cell texts through the real render loop and checks the files, clipboard text
// and temporary folders that result. A test fills the sections of a TwoColumnReport;
// BuildMetaReport turns them into TextLine records, and the layout from CreateLayout writes each
// record as a row of two cells. Counters on the report and the layout show how often the loop
// called them. The last tests also call cells, escaping functions and tree images more directly.
struct TextLine : TMetaLine {
    std::vector<TTextSegment> Left, Right;
};

class TwoColumnLayout : public TReportLayout {
public:
    using TReportLayout::TReportLayout;
    // Has to run before WriteSection, which uses the row made here; wide must be set by then too,
    // as it is read only at this point.
    void DefineColumns() override {
        row = NewRow();
        AddCell(row, csNormal, -1);
        AddCell(row, csNormal, -1);
        WideRules = wide;
    }
    void WriteSection(TSection& section) override {
        ++sectionsWritten;
        for (size_t i = 0; i < section.Lines.size(); ++i) {
            // The cast holds because BuildMetaReport puts nothing but TextLine records into the
            // sections that carry lines.
            auto& l = static_cast<TextLine&>(*section.Lines[i]);
            // One row object serves all lines, so what the previous line left in it is cleared
            // first.
            row->ClearCells();
            // The single-line case is tested first because its line is also at index 0. Three
            // lines get rrSecBegin, rrSecMiddle and rrSecEnd; two get rrSecBegin and rrSecEnd.
            row->RowClass = section.Lines.size() == 1       ? rrSecAll
                            : i == 0                        ? rrSecBegin
                            : i + 1 == section.Lines.size() ? rrSecEnd
                                                            : rrSecMiddle;
            row->GetCell(0).Segments = l.Left;
            row->GetCell(1).Segments = l.Right;
            row->Write();
        }
    }
    // Counts the call and leaves the work to the base class, so the output is the same as without
    // the counter.
    void WriteSections(size_t first, size_t last) override {
        ++runsWritten;
        TReportLayout::WriteSections(first, last);
    }
    TRow* row = nullptr;
    bool wide = false;
    int sectionsWritten = 0, runsWritten = 0;
};

class TwoColumnReport : public TXXReport {
public:
    TwoColumnReport() {
        ReportClass = "fc";
        Title = u"TEST <REPORT> & \"more\"";
        // A fixed time keeps the produced line from depending on when the test runs.
        ProducedUnixTime = 1700000000;
    }
    void BuildMetaReport() override {
        ++builds;
        MetaReport->Sections.push_back(std::make_unique<TComparisonHeader>());
        for (auto& s : sections) {
            auto section = std::make_unique<TSection>();
            section->Flags = s.second;
            for (auto& [l, r] : s.first) {
                auto line = std::make_unique<TextLine>();
                line->Left = l;
                line->Right = r;
                section->Lines.push_back(std::move(line));
            }
            MetaReport->Sections.push_back(std::move(section));
        }
        // The header pushed first means back() is valid even when a test gives no sections. The
        // flag is added with |=, so the last section keeps its own flags, such as sfEndRun.
        MetaReport->Sections.back()->Flags |= sfEndComparison;
    }
    std::unique_ptr<TReportLayout> CreateLayout() override {
        auto layout = std::make_unique<TwoColumnLayout>(this);
        layout->wide = wide;
        // A borrowed pointer: ownership goes out with the returned layout, and the pointer is good
        // only as long as that layout lives.
        lastLayout = layout.get();
        return layout;
    }
    using Line = std::pair<std::vector<TTextSegment>, std::vector<TTextSegment>>;
    // Each entry is the lines of one section, as left and right cell segments, together with the
    // section's flags.
    std::vector<std::pair<std::vector<Line>, uint8_t>> sections;
    bool wide = false;
    int builds = 0;
    TwoColumnLayout* lastLayout = nullptr;
};

std::vector<TTextSegment> Plain(const char16_t* text) {
    return {{text, ttPlain}};
}

TEST_F(ReportTest, PlainTextColumnsKeepOneWidthAndRulesAreCut) {
    for (bool wide : {false, true}) {
        TwoColumnReport report;
        report.wide = wide;
        report.OutputKind = okPlainText;
        // The longest cells set the column widths, 50 on the left and 40 on the right, also for
        // the short row in the other section.
        const std::u16string fifty(50, u'a'), forty(40, u'b');
        report.sections = {{{{Plain(u"short"), Plain(u"x")}}, sfEndRun},
                           {{{Plain(fifty.c_str()), Plain(forty.c_str())}}, sfEndRun}};
        report.SaveToFile(tmp / "plain.txt");
        const std::string text = ReadFile(tmp / "plain.txt");
        // The 5 letters of short and 45 blanks fill the 50 of the left column; one more blank
        // separates the columns, and the last cell gets no padding.
        EXPECT_NE(text.find("short" + std::string(45, ' ') + " x\n"), std::string::npos) << text;
        // The full table is 50+1+40=91 characters wide. Rules reach that width only with WideRules
        // set and are otherwise cut at 72; the search for one dash more proves the upper limit.
        const size_t rule = wide ? 91 : 72;
        EXPECT_NE(text.find("\n" + std::string(rule, '-') + "\n"), std::string::npos) << text;
        EXPECT_EQ(text.find(std::string(rule + 1, '-')), std::string::npos);
        EXPECT_EQ(text.rfind("TEST <REPORT> & \"more\"\nProduced: ", 0), 0u) << text;
    }
}

TEST_F(ReportTest, UnicodeBigEndianStartsWithMarkAndEndsLinesInUtf16) {
    TwoColumnReport report;
    report.OutputKind = okPlainText;
    // Code page 1201 is UTF-16 with the high byte first, so the byte order mark is FE FF and a
    // line feed is 00 0A.
    report.CodePage = 1201;
    report.sections = {{{{Plain(u"\u00e9"), Plain(u"z")}}, sfEndRun}};
    report.SaveToFile(tmp / "be.txt");
    const std::string bytes = ReadFile(tmp / "be.txt");
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFE\xFF", 2));
    // The length is given because a string built from the bare literal would end at its first zero
    // byte.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\0\n", 2));
    EXPECT_NE(bytes.find(std::string("\0\xE9\0 \0z\0\n", 8)), std::string::npos);
    EXPECT_EQ((bytes.size() - 2) % 2, 0u);
}

TEST_F(ReportTest, HtmlEscapesTitleAndStyleUrlAndKeepsBlanks) {
    TwoColumnReport report;
    report.OutputKind = okHTML;
    report.StyleKind = 2;
    report.StyleURL = "x.css\"><script>alert(1)</script>";
    // The two blanks lie in different segments, one ending the marked text and one starting the
    // plain text. HTML would merge them into one, so the first becomes a non-breaking space even
    // across the span's end.
    report.sections = {{{{std::vector<TTextSegment>{{u"a ", ttSigDiff}, {u" b", ttPlain}}, Plain(u"")},
                         {Plain(u"two  blanks"), Plain(u"<&>")}},
                        sfEndRun}};
    report.SaveToFile(tmp / "r.html");
    const std::string html = ReadFile(tmp / "r.html");
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_NE(html.find("href=\"x.css&quot;&gt;&lt;script&gt;"), std::string::npos);
    EXPECT_NE(html.find("TEST &lt;REPORT&gt; &amp; &quot;more&quot;<br />"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"ttSigDiff\">a&nbsp;</span> b</td>"), std::string::npos) << html;
    // An empty cell is written with a non-breaking space, so it still has content.
    EXPECT_NE(html.find("<td class=\"Normal\">&nbsp;</td>"), std::string::npos);
    EXPECT_NE(html.find("two&nbsp; blanks"), std::string::npos);
    EXPECT_NE(html.find("&lt;&amp;&gt;"), std::string::npos);
    EXPECT_NE(html.find("charset=utf-8"), std::string::npos);
    if (HaveTool("xmllint")) {
        int code = 0;
        RunCapture("xmllint --html --noout " + Quote(tmp / "r.html"), code);
        EXPECT_EQ(code, 0);
    }
}

TEST_F(ReportTest, ClipboardHtmlHasOffsetsAndNoImagesOrCharset) {
    TwoColumnReport report;
    report.OutputKind = okHTML;
    report.StyleKind = 1;
    // The accented letter takes two bytes in UTF-8, so offsets counted in characters instead of
    // bytes would fail the checks below.
    report.sections = {{{{Plain(u"\u00e9"), Plain(u"z")}}, sfEndRun}};
    std::u16string text;
    std::string html;
    report.RenderForClipboard(text, &html);
    EXPECT_EQ(WideToUtf8(text).find("charset"), std::string::npos);
    ASSERT_GT(html.size(), 92u);
    EXPECT_EQ(html.substr(0, 12), "Version:0.9\n");
    auto number = [&](const char* key) {
        const size_t at = html.find(key);
        return std::stoul(html.substr(at + std::strlen(key), 8));
    };
    // With eight-digit numbers the five header lines take 12+19+17+23+21=92 bytes, line feeds
    // included, and the HTML begins right after them.
    EXPECT_EQ(number("StartHTML:"), 92u);
    EXPECT_EQ(number("EndHTML:"), html.size());
    // The start offset points just past its 20-character marker and the end offset to the first
    // character of its own, so the fragment excludes both.
    EXPECT_EQ(html.substr(number("StartFragment:") - 20, 20), "<!--StartFragment-->");
    EXPECT_EQ(html.substr(number("EndFragment:"), 18), "<!--EndFragment-->");
    EXPECT_FALSE(std::filesystem::exists(tmp / ReportImageFolder));
}

TEST_F(ReportTest, RenderLoopRunsTotalsAndKeepsMetaReport) {
    TwoColumnReport report;
    report.OutputKind = okPlainText;
    // Without sfEndRun the first section stays open and joins the second in one run.
    report.sections = {{{{Plain(u"a"), Plain(u"b")}}, 0},
                       {{{Plain(u"c"), Plain(u"d")}}, sfEndRun},
                       {{{Plain(u"totals"), Plain(u"x")}}, sfTotals}};
    report.SaveToFile(tmp / "a.txt");
    report.SaveToFile(tmp / "b.txt");
    // The second save uses the meta report built for the first.
    EXPECT_EQ(report.builds, 1);
    // Two passes: each writes the run of two sections in one call; the totals are skipped.
    EXPECT_EQ(report.lastLayout->runsWritten, 2);
    // Two sections in each of the two passes make 4; a written totals section would raise the
    // count.
    EXPECT_EQ(report.lastLayout->sectionsWritten, 4);
    EXPECT_EQ(ReadFile(tmp / "a.txt").find("totals"), std::string::npos);
}

TEST_F(ReportTest, AFailedRenderLeavesTheOldFile) {
    WriteFile(tmp / "keep.txt", "old");
    TwoColumnReport report;
    // Printer output cannot be saved to a file, so the save throws, and the existing content must
    // survive that.
    report.OutputKind = okPrinter;
    EXPECT_THROW(report.SaveToFile(tmp / "keep.txt"), EReportError);
    EXPECT_EQ(ReadFile(tmp / "keep.txt"), "old");
    report.OutputKind = okPlainText;
    EXPECT_THROW(report.SaveToFile(tmp / "no-such-folder/x.txt"), EOSError);
}

TEST_F(ReportTest, ViewInBrowserUsesAPrivateFolderAndTidiesTheLastOne) {
    std::vector<std::string> opened;
    const auto opener = BrowserOpener;
    BrowserOpener = [&](const std::string& path) { opened.push_back(path); };
    TwoColumnReport report;
    report.OutputKind = okPlainText;
    report.sections = {{{{Plain(u"a"), Plain(u"b")}}, sfEndRun}};
    ViewInBrowser(report);
    ASSERT_EQ(opened.size(), 1u);
    // The view is HTML even for a plain-text report, and the report's own output kind must be
    // unchanged afterwards.
    EXPECT_EQ(report.OutputKind, okPlainText);
    const std::filesystem::path first = opened[0];
    struct stat st {};
    ASSERT_EQ(::stat(first.parent_path().c_str(), &st), 0);
    // The mask keeps only the permission bits; 0700 gives access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(ReadFile(first).find("<html>"), std::string::npos);
    ViewInBrowser(report);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[1], opened[0]);
    // A second view removes the folder of the first, so at most one temporary report remains until
    // DeleteTempReport removes that as well.
    EXPECT_FALSE(std::filesystem::exists(first.parent_path()));
    DeleteTempReport();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(opened[1]).parent_path()));
    EXPECT_TRUE(TempReportName().empty());
    BrowserOpener = opener;
}

TEST_F(ReportTest, CellsAndLayoutArithmetic) {
    TwoColumnReport report;
    TwoColumnLayout layout(&report);
    // A width above zero never rounds down to nothing, while zero stays zero.
    EXPECT_EQ(layout.InchesToPixels(0.001), 1);
    EXPECT_EQ(layout.InchesToPixels(0), 0);
    TCell cell(&layout);
    TSegmentedLine line;
    cell.SetSegments(line, csNormal, 0);
    // A line without segments still leaves one empty segment in the cell, so code reading the
    // first one finds it.
    ASSERT_EQ(cell.Segments.size(), 1u);
    EXPECT_TRUE(cell.Segments[0].Text.empty());
    // U+0001 and U+FFFF are not allowed in XML and are replaced by U+25A1, while the tab is
    // allowed and stays.
    EXPECT_EQ(XmlEscape(u"a&b<c>\"d\x01\xFFFF\t"), u"a&amp;b&lt;c&gt;&quot;d\u25A1\u25A1\t");
    EXPECT_EQ(CsvField(u"say \"hi\""), u"\"say \"\"hi\"\"\"");
}

TEST_F(ReportTest, TreeLineImagesAreWrittenBesideTheReport) {
    TwoColumnReport report;
    report.OutputKind = okHTML;
    TTextSegment tree{u"|\\name", ttPlain};
    report.sections = {{{{std::vector<TTextSegment>{tree}, Plain(u"")}}, sfEndRun}};
    report.sections[0].first[0].first[0].Text = u"|\\name";
    struct TreeReport : TwoColumnReport {
        std::unique_ptr<TReportLayout> CreateLayout() override {
            struct L : TwoColumnLayout {
                using TwoColumnLayout::TwoColumnLayout;
                void WriteSection(TSection& s) override {
                    auto& l = static_cast<TextLine&>(*s.Lines[0]);
                    row->ClearCells();
                    row->RowClass = rrSecAll;
                    // The 2 matches the two leading tree characters, the bar and the backslash,
                    // which come out as the images ln_I.gif and ln_L.gif before the name.
                    row->GetCell(0).SetTreeText(2, NoGlyph, ttPlain, l.Left[0].Text);
                    row->Write();
                }
            };
            return std::make_unique<L>(this);
        }
    } treeReport;
    treeReport.OutputKind = okHTML;
    treeReport.sections = report.sections;
    // The folders must exist before the save. The nested path shows that images go beside the
    // report, where the relative addresses in the HTML find them.
    std::filesystem::create_directories(tmp / "deep/er");
    treeReport.SaveToFile(tmp / "deep/er/t.html");
    const std::string html = ReadFile(tmp / "deep/er/t.html");
    EXPECT_NE(
        html.find("<img src=\"ZVImages/ln_I.gif\" alt=\"|\" align=\"middle\"><img src=\"ZVImages/ln_L.gif\""),
        std::string::npos)
        << html;
    // All four images are expected, though this tree uses only two of them.
    for (const char* name : {"ln_T.gif", "ln_I.gif", "ln_L.gif", "ln_X.gif"}) {
        const std::string gif = ReadFile(tmp / (std::string("deep/er/ZVImages/") + name));
        EXPECT_EQ(gif.substr(0, 6), "GIF89a") << name;
        // A GIF file ends with the trailer byte 0x3B, a semicolon, so this shows that the file was
        // written to its end.
        EXPECT_EQ(gif.back(), ';');
    }
}

} // namespace
