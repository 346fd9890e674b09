// The paged report: page breaks by height with headings and footers, the
// page file in the private folder, pages read back one at a time and drawn
// on a recording canvas.
#include "zvFileAPI.h"
#include "zvReport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Records what is drawn: texts with their rectangle, colour and style, and lines.
class TRecordingCanvas final : public IReportCanvas {
public:
    struct TText {
        int left, top, right, bottom;
        std::string text;
        int alignment;
        uint32_t color;
        bool bold;
    };
    struct TLine {
        int x1, y1, x2, y2, pen;
    };
    std::vector<TText> texts;
    std::vector<TLine> lines;
    int ppi = 100;
    int pen = 1;
    uint32_t color = 0;
    bool bold = false;
    int PixelsPerInchX() override { return ppi; }
    int PixelsPerInchY() override { return ppi; }
    void SetPenWidth(int width) override { pen = width; }
    void Line(int x1, int y1, int x2, int y2) override { lines.push_back({x1, y1, x2, y2, pen}); }
    void SetFont(const TReportFont&, int) override {}
    void SetTextColor(uint32_t rgb) override { color = rgb; }
    void SetTextStyle(bool b, bool, bool) override { bold = b; }
    int TextWidth(const std::string& text) override { return static_cast<int>(text.size()) * 5; }
    void DrawText(int left, int top, int right, int bottom, const std::string& text, int alignment) override {
        texts.push_back({left, top, right, bottom, text, alignment, color, bold});
    }
    std::vector<std::string> Strings() const {
        std::vector<std::string> s;
        for (const auto& t : texts)
            s.push_back(t.text);
        return s;
    }
};

TReportFont Font(int height, uint32_t color = 0) {
    TReportFont f;
    f.Height = height;
    f.Color = color;
    return f;
}

TEST(Report, PaginatesWithHeadingsAndFootersAndReadsPagesBack) {
    TZVReport r;
    r.Fonts = {Font(-10), Font(-14)};
    r.FooterHeight = 20;
    int headings = 0, footers = 0;
    r.OnHeading = [&](TZVReport& rep) {
        ++headings;
        rep.WriteRow(2, "Heading of page " + std::to_string(rep.CurrentPage()));
        rep.WriteUnderline(2, 1, -1);
    };
    r.OnFooter = [&](TZVReport& rep) {
        ++footers;
        rep.WriteRow(1, "Page " + std::to_string(rep.CurrentPage()));
    };
    r.BeginReport();
    EXPECT_EQ(r.PageCount(), 0);
    const int rows = 300;
    for (int i = 0; i < rows; ++i)
        r.WriteRow(1, "row " + std::to_string(i));
    // 1000 - 20 of room, heading 17 + 1, rows of 12: 80 rows a page.
    EXPECT_EQ(r.PageCount(), 4);
    EXPECT_EQ(headings, 4);
    EXPECT_EQ(footers, 3);

    std::vector<std::string> all;
    for (int page = 1; page <= r.PageCount(); ++page) {
        r.LoadPage(page);
        TRecordingCanvas c;
        r.RenderPage(c, 0, 0);
        const auto texts = c.Strings();
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts.front(), "Heading of page " + std::to_string(page));
        EXPECT_EQ(texts.back(), "Page " + std::to_string(page));
        EXPECT_EQ(c.texts.back().top, 1100 - 50 - 20); // the footer sits at its place
        EXPECT_EQ(c.lines.size(), 1u);                 // the heading's underline
        for (size_t i = 1; i + 1 < texts.size(); ++i)
            all.push_back(texts[i]);
        for (const auto& t : c.texts)
            EXPECT_LE(t.bottom, 1100 - 50) << t.text;
    }
    EXPECT_EQ(footers, 4); // the last page got its footer too
    ASSERT_EQ(all.size(), static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        EXPECT_EQ(all[i], "row " + std::to_string(i));

    // Out of range pages clamp.
    TRecordingCanvas c0, cLast;
    r.LoadPage(0);
    r.RenderPage(c0, 0, 0);
    EXPECT_EQ(c0.texts.front().text, "Heading of page 1");
    r.LoadPage(r.PageCount() + 5);
    r.RenderPage(cLast, 0, 0);
    EXPECT_EQ(cLast.texts.front().text, "Heading of page 4");
    EXPECT_THROW(r.WriteRow(1, "after the end"), EZVException);
}

TEST(Report, PageFileLivesInThePrivateFolderAndGoesAway) {
    std::string name;
    {
        TZVReport r;
        r.Fonts = {Font(-10)};
        r.BeginReport();
        name = r.PageFileName();
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(name.rfind(GetTempFolder(), 0), 0u) << name;
        struct stat st {};
        ASSERT_EQ(::stat(fs::path(name).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(fs::path(name).filename().string().rfind("CU", 0), 0u);
        r.WriteRow(1, "x");
        r.BeginReport(); // a new report drops the old page file
        EXPECT_FALSE(fs::exists(name));
        name = r.PageFileName();
        EXPECT_TRUE(fs::exists(name));
    }
    EXPECT_FALSE(fs::exists(name));
}

// Every write to the page file is checked: a full disk ends the report with
// an error instead of pages that read back short.
TEST(Report, PageFileWriteFailureRaises) {
    TZVReport r;
    r.Fonts = {Font(-10)};
    r.BeginReport();
    const auto old = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    bool raised = false;
    try {
        for (int i = 0; i < 100000; ++i)
            r.WriteRow(1, std::string(100, 'x'));
        r.EndReport();
    } catch (const EOSError& e) {
        raised = true;
        EXPECT_NE(std::string(e.what()).find("page file"), std::string::npos) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old);
    EXPECT_TRUE(raised);
}

TEST(Report, LayoutsColumnsLinesAndEscapes) {
    TZVReport r;
    r.Fonts = {Font(-10, 0x112233)};
    r.DefineLayout(2, "L100|R*");
    EXPECT_EQ(r.Layout(2).Columns.size(), 2u);
    EXPECT_EQ(r.Layout(2).RowHeight, 12);
    r.DefineLayout(3, "|W20F1L50+25S10C*|");
    const auto& l3 = r.Layout(3);
    EXPECT_TRUE(l3.LineBefore);
    EXPECT_EQ(l3.LineWidth, 20);
    ASSERT_EQ(l3.Columns.size(), 3u);
    EXPECT_EQ(l3.Columns[0].Width, 75);
    EXPECT_EQ(l3.Columns[1].Align, TZVReport::raSkip);
    EXPECT_TRUE(l3.Columns[2].LineAfter);
    EXPECT_THROW(r.DefineLayout(32, "L*"), EZVException);
    EXPECT_THROW(r.DefineLayout(4, "F2L*"), EZVException);

    r.BeginReport();
    r.DefineLayout(2, "L100|R*");
    r.DefineLayout(3, "|W20F1L50+25S10C*|");
    r.WriteRow(2, "left~right");
    r.WriteUnderline(3, 1, -1);
    r.WriteRow(1, std::string("x\x1b") + "1y\x1b" + "Bz\x1b" + "cw\x1bqv");
    r.WriteRow(3, "a~b");
    r.LoadPage(1);
    TRecordingCanvas c;
    r.RenderPage(c, 0, 0);
    ASSERT_EQ(c.texts.size(), 9u);
    // The right column takes 650 - 100 of the width, a line between the columns.
    EXPECT_EQ(c.texts[1].text, "right");
    EXPECT_EQ(c.texts[1].left, 100 + 4 + 100);
    EXPECT_EQ(c.texts[1].right, 100 + 4 + 100 + 550 - 8);
    EXPECT_EQ(c.texts[1].alignment, 2);
    EXPECT_EQ(c.lines[0].x1, 100 + 4 + 100);
    // The underline: every column but the skipped one, pen of 20 thousandths at 100 ppi.
    EXPECT_EQ(c.lines[1].pen, 2);
    EXPECT_EQ(c.lines.size(), 1u + 2u + 2u); // row line, two underlines, row 3's two lines
    EXPECT_EQ(c.lines[1].x2 - c.lines[1].x1, 75);
    // Escapes: "x" in the row colour, "y" in AltColor1, "z" bold, "w" back to the row colour,
    // an unknown letter stays in the text.
    EXPECT_EQ(c.texts[2].text, "x");
    EXPECT_EQ(c.texts[2].color, 0x112233u);
    EXPECT_EQ(c.texts[3].text, "y");
    EXPECT_EQ(c.texts[3].color, r.AltColor1);
    EXPECT_EQ(c.texts[4].text, "z");
    EXPECT_TRUE(c.texts[4].bold);
    EXPECT_EQ(c.texts[5].text, "w");
    EXPECT_EQ(c.texts[5].color, 0x112233u);
    EXPECT_EQ(c.texts[6].text, "qv");
    EXPECT_EQ(c.texts[6].left, c.texts[5].left + 5);
    // A skip column takes no field.
    EXPECT_EQ(c.texts[7].text, "a");
    EXPECT_EQ(c.texts[8].text, "b");
    EXPECT_EQ(c.texts[8].left, 100 + 4 + 75 + 10);
}

// Every font gets its one-column layout, the tenth and later ones too.
TEST(Report, EachFontHasItsDefaultLayout) {
    TZVReport r;
    for (int i = 1; i <= 12; ++i)
        r.Fonts.push_back(Font(-i - 4));
    r.BeginReport();
    for (int n = 1; n <= 12; ++n) {
        ASSERT_EQ(r.Layout(n).Columns.size(), 1u) << n;
        EXPECT_EQ(r.Layout(n).Columns[0].Font, n);
        EXPECT_EQ(r.Layout(n).Columns[0].Width, -1);
        EXPECT_EQ(r.Layout(n).RowHeight, n + 4 + 2);
    }
}

TEST(Report, NoFooterWithoutHeightAndPositionsAtHigherResolution) {
    TZVReport r;
    r.Fonts = {Font(-10)};
    int footers = 0;
    r.OnFooter = [&](TZVReport&) { ++footers; };
    r.BeginReport();
    r.SetPosition(500);
    r.WriteRow(1, "at 500");
    for (int i = 0; i < 200; ++i)
        r.WriteRow(1, "r");
    r.LoadPage(1);
    EXPECT_EQ(footers, 0);
    TRecordingCanvas c;
    c.ppi = 600;
    r.RenderPage(c, 10, 20);
    ASSERT_FALSE(c.texts.empty());
    EXPECT_EQ(c.texts[0].top, (500 * 60 + 5) / 10 - 20);
    EXPECT_EQ(c.texts[0].left, (104 * 60 + 5) / 10 - 10);
}

} // namespace
