// The folder pictures of reports: the listing's glyph choice and its images,
// written as GIF files beside an HTML report.
#include "../../operations/tests/op_fixture.h"
#include "rptDirComp.h"
#include "rptOutput.h"
#include "zvDraw.h"
#include "zvGlyphs.h"
#include "zvReportGlyphs.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace optest;

// A small comparison is written as an HTML report, then the page and the picture files beside it
// are read back. The first test checks that folder rows name the glyph the listing would choose,
// the second that each picture file matches the drawn glyph pixel by pixel. The report reaches the
// glyphs through global hooks, installed in SetUp and cleared in TearDown.
class ReportGlyphsTest : public TOpFixture {
protected:
    void BuildTrees() override {
        WriteFile(left() / "differs" / "a.txt", 3);
        WriteFile(right() / "differs" / "a.txt", 5);
        WriteFile(left() / "onlyleft" / "x.txt", 2);
        WriteFile(left() / "hidden" / "h.txt", 2);
        WriteFile(right() / "hidden" / "h.txt", 2);
    }
    void SetUp() override {
        TOpFixture::SetUp();
        InstallReportGlyphs();
    }
    void TearDown() override {
        // The hooks are globals and outlive the fixture, so they are cleared to keep other tests'
        // reports from using them.
        FolderGlyphChooser = nullptr;
        FolderGlyphPixels = nullptr;
        TOpFixture::TearDown();
    }
    // Looks only at direct children of the root and gives null when none has the name.
    TEntryCompare* Child(const std::string& name) {
        for (int32_t i = 0; i < session->Root->GetChildCount(); ++i)
            if (session->Root->GetChild(i)->GetName() == name) return session->Root->GetChild(i);
        return nullptr;
    }
    std::string WriteHtml() {
        TDirectoryComparisonReport r(session->Root.get(), session->DisplayCriteria.get());
        r.OutputKind = okHTML;
        r.SetDisplayFilter(0);
        r.SaveToFile((dir_ / "out" / "r.html").string());
        std::ifstream in(dir_ / "out" / "r.html", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(ReportGlyphsTest, HtmlFolderRowsShowTheListingsPictures) {
    TEntryCompare* hidden = Child("hidden");
    ASSERT_NE(hidden, nullptr);
    // Taken before the pair is flagged, as the reference for the picture it has while shown.
    const int shown = FolderGlyphIndex(hidden, 1);
    hidden->DisplayFiltered = true;
    const std::string html = WriteHtml();
    // The flag is taken back before the loop asks for the glyphs, so the expected names are those
    // of shown pairs while the page was written with the pair hidden.
    hidden->DisplayFiltered = false;
    for (const char* name : {"differs", "onlyleft", "hidden"}) {
        SCOPED_TRACE(name);
        TEntryCompare* pair = Child(name);
        ASSERT_NE(pair, nullptr);
        // A hidden pair shows the picture it would have were it shown.
        const int glyph = FolderGlyphIndex(pair, 1);
        EXPECT_NE(glyph, fgTeal + kGlyphExpanded);
        if (pair == hidden) {
            EXPECT_EQ(glyph, shown);
        }
        const std::string img = std::string("<img src=\"ZVImages/") + GlyphFileName(static_cast<uint8_t>(glyph)) +
                                "\" alt=\"&lt;DIR&gt;\" align=\"middle\"> " + name + "</td>";
        EXPECT_NE(html.find(img), std::string::npos) << img << "\n" << html;
    }
}

TEST_F(ReportGlyphsTest, EveryFolderPictureIsWrittenAsTheGlyphItself) {
    WriteHtml();
    // All numbers are checked although the tree has just three folders, so the report must write
    // the full set and not only the pictures its rows use.
    for (int glyph = 1; glyph <= kFolderGlyphCount; ++glyph) {
        SCOPED_TRACE(glyph);
        const std::string file = (dir_ / "out" / ReportImageFolder / GlyphFileName(static_cast<uint8_t>(glyph))).string();
        const QImage read(QString::fromStdString(file));
        ASSERT_FALSE(read.isNull());
        const QImage drawn = FolderGlyphImage(glyph).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(read.size(), drawn.size());
        const QImage got = read.convertToFormat(QImage::Format_ARGB32);
        // Mismatches are counted so that a wrong picture gives one failure instead of one for each
        // pixel.
        int mismatches = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb want = drawn.pixel(x, y), have = got.pixel(x, y);
                // GIF pixels are either clear or opaque, so the drawn alpha is split at 0x80: 0x7F
                // must read back as 0, and 0x80 as 0xFF with the exact colour. The colour of a
                // clear pixel does not matter.
                const bool clear = qAlpha(want) < 0x80;
                if (clear ? qAlpha(have) != 0 : (qAlpha(have) != 0xFF || (want & 0xFFFFFF) != (have & 0xFFFFFF)))
                    ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

} // namespace
