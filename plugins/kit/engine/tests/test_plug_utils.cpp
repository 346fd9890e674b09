// Fonts as text, fields, placements, row heights and progress percentages.
#include "plugUtils.h"
#include "zvProgress.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Trailing fields at their defaults are left out, but empty ones in between are kept, so a charset
// of 238 stays the fifth field in "9;;;238".
TEST(PlugUtils, FontsAsText) {
    const TFontDesc plain{"Courier New", 9};
    EXPECT_EQ(FontToText(plain), "Courier New;9");
    TFontDesc red = plain;
    red.Bold = red.Italic = true;
    red.Color = 0x0000FF;
    EXPECT_EQ(FontToText(red), "Courier New;9;BI;$00FF");
    TFontDesc cs = plain;
    cs.Charset = 238;
    EXPECT_EQ(FontToText(cs), "Courier New;9;;;238");

    struct {
        const char* text;
        TFontDesc expected;
    } rows[] = {
        {"Arial", {"Arial", 8}},
        {"Courier New;9", plain},
        {"Courier New;9;BI;$00FF", red},
        {"Courier New;9;;;238", cs},
        {"Courier New;9;I;255", {"Courier New", 9, false, true, 255, 0}},
    };
    for (const auto& r : rows) {
        // The old font holds size 20, colour 7 and charset 3, so "Arial" coming back with size 8
        // shows that fields missing from the text are reset to defaults.
        TFontDesc f{"Other", 20, true, true, 7, 3};
        TextToFont(r.text, f);
        EXPECT_EQ(f, r.expected) << r.text;
    }
    // A field that does not read stops there.
    TFontDesc f{"Other", 20, true, false, 7, 3};
    // An unreadable field differs from a missing one: "x" is no size, so 20 stays, and so do
    // colour 7 and charset 3.
    TextToFont("Tahoma;x;B", f);
    EXPECT_EQ(f, (TFontDesc{"Tahoma", 20, true, false, 7, 3}));
}

TEST(PlugUtils, FieldsNamesAndRowHeights) {
    EXPECT_EQ(GetField(3, "1,2", ','), "");
    EXPECT_EQ(GetField(2, "1,2", ','), "2");
    EXPECT_EQ(GetField(1, "", ','), "");
    EXPECT_EQ(GetField(2, "a,,c", ','), "");
    EXPECT_EQ(RowHeightForFont(-13), 18);
    EXPECT_EQ(RowHeightForFont(12), 18); // 12 + 3 + 2 made even
    EXPECT_EQ(DoubleAmpersands("R&D & co"), "R&&D && co");
    EXPECT_EQ(ExtractNamePart("/home/a/b.bin"), "b.bin");
    EXPECT_EQ(ExtractFolderPart("/home/a/b.bin"), "/home/a/");
    EXPECT_EQ(ExtractNamePart("plain"), "plain");
}

TEST(PlugUtils, ViewerPositionsFromTheSameScreenOnly) {
    const TViewerPlacement current{10, 20, 410, 320, 1, 0, 96};
    TViewerPlacement p;
    // Saved at 120 pixels per inch against 96 now; the next text has a blank after its first
    // comma.
    EXPECT_FALSE(ParseViewerPos("5,5,100,100,1,0,120", 96, current, -1, p));
    EXPECT_FALSE(ParseViewerPos("5, 5,100,100,1,0,96", 96, current, -1, p));
    ASSERT_TRUE(ParseViewerPos("5,6,105,206,3,2,96", 96, current, -1, p));
    EXPECT_EQ(FormatViewerPos(p), "5,6,105,206,3,2,96");
    ASSERT_TRUE(ParseViewerPos("5,6", 96, current, -1, p)); // the rest from the window
    EXPECT_EQ(FormatViewerPos(p), "5,6,410,320,1,0,96");
    // The rectangle is 200 wide, so centring on 50 would put its left at 50 - 100 = -50, which is
    // raised to 1. Centring on 500 gives 400, and the kept width puts the right at 600.
    ASSERT_TRUE(ParseViewerPos("0,0,200,100,1,0,96", 96, current, 50, p));
    EXPECT_EQ(p.Left, 1); // centred, but never left of 1
    ASSERT_TRUE(ParseViewerPos("0,0,200,100,1,0,96", 96, current, 500, p));
    EXPECT_EQ(p.Left, 400);
    EXPECT_EQ(p.Right, 600);
}

class TRecordedProgress final : public TProgress {
public:
    std::vector<int32_t> shown;
    void SetPercent(int32_t percent) override { shown.push_back(percent); }
    void SetCaption(const std::string&) override {}
    void SetDescription(const std::string&) override {}
    bool IsCancelled() override { return cancelled_; }
};

TEST(Progress, PassesSplitTheRangeAndNeverGoBack) {
    TRecordedProgress p;
    // Three passes take 33 percent each. Each later pass first shows the value the one before
    // ended on, hence the pairs of 33 and 66; Finish closes the gap from 99 to 100.
    p.Start("x", 0, 3);
    for (int pass = 0; pass < 3; ++pass) {
        p.NextPass("pass", 100);
        p.SetValue(100);
    }
    p.Finish();
    EXPECT_EQ(p.shown, (std::vector<int32_t>{0, 33, 33, 66, 66, 99, 100}));

    TRecordedProgress q;
    q.Start("y", 200, 0);
    q.SetValue(100);
    // 50 of 200 would be 25 percent, so the 50 already reached is shown again.
    q.SetValue(50); // never back
    q.SetValue(200);
    EXPECT_EQ(q.shown, (std::vector<int32_t>{0, 50, 50, 100}));
    bool told = false;
    q.OnCancel = [&] { told = true; };
    q.Cancel();
    EXPECT_TRUE(told);
    EXPECT_TRUE(q.IsCancelled());
}

TEST(Progress, HostVariablesAreReadAndWrittenFromAWorker) {
    int32_t percent = 0, cancel = 0;
    TQCProgress p(&percent, &cancel);
    std::thread worker([&] {
        p.Start("", 1000, 0);
        while (!p.IsCancelled())
            p.SetValue(500);
    });
    // Seeing 50 (500 of 1000) proves the worker has reported. Cancel must be stored before join,
    // since the worker's loop ends only once it reads it.
    while (__atomic_load_n(&percent, __ATOMIC_RELAXED) != 50)
        std::this_thread::yield();
    __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
    worker.join();
    EXPECT_TRUE(p.IsCancelled());
}

} // namespace
