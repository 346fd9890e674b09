// Moving by bookmark and by in-line difference in the text comparison
// window, driven with the keys on real files, with the marks read back from
// the painted rows.
#include "test_file_viewer_support.h"

#include <QFontMetrics>
#include <QTest>

#include <algorithm>

using namespace viewertest;

namespace {

class FileViewerNavTest : public FileViewerTest {
protected:
    void SetUp() override {
        FileViewerTest::SetUp();
        // No question at the last difference: the walk stops there.
        Preferences.WalkMode = 0;
        Preferences.WalkSection = true;
    }

    TFileViewerForm& Shown(const std::string& left, const std::string& right) {
        TFileViewerForm& viewer = ShowFocused(left, right);
        viewer.GoToItem(0, false);
        return viewer;
    }
    static void Key(int key, Qt::KeyboardModifiers mods) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), mods);
        QCoreApplication::processEvents();
    }
    static QImage Picture(TFileViewerForm& viewer, int32_t side) {
        QCoreApplication::processEvents();
        return viewer.List(side)->viewport()->grab().toImage();
    }
    // The highlight-coloured pixels of each column of the item's row.
    static std::vector<int> HighlightColumns(TFileViewerForm& viewer, int32_t side, int32_t item) {
        const QImage image = Picture(viewer, side);
        const QRect row = viewer.List(side)->ItemRect(item);
        const QColor highlight = QApplication::palette().color(QPalette::Highlight);
        std::vector<int> columns(static_cast<size_t>(image.width()), 0);
        for (int y = std::max(0, row.top()); y <= std::min(image.height() - 1, row.bottom()); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == highlight) ++columns[static_cast<size_t>(x)];
        return columns;
    }
    // First and last highlighted column; {-1, -1} when none.
    static std::pair<int, int> HighlightSpan(TFileViewerForm& viewer, int32_t side, int32_t item) {
        const std::vector<int> columns = HighlightColumns(viewer, side, item);
        int first = -1, last = -1;
        for (int x = 0; x < static_cast<int>(columns.size()); ++x)
            if (columns[static_cast<size_t>(x)] > 0) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
    // Where the text of the row starts painting plus the width of prefix.
    static int TextX(TFileViewerForm& viewer, const std::string& prefix) {
        return viewer.GutterWidth() + 2 +
               QFontMetrics(viewer.ViewerFont()).horizontalAdvance(QString::fromStdString(prefix));
    }
    static int Width(TFileViewerForm& viewer, const std::string& text) {
        return QFontMetrics(viewer.ViewerFont()).horizontalAdvance(QString::fromStdString(text));
    }
};

TEST_F(FileViewerNavTest, ABookmarkIsPaintedAsATriangleAndGoneAfterARebuild) {
    const std::string text = Numbered(30);
    TFileViewerForm& viewer = Shown(text, text);
    viewer.GoToItem(12, false);
    Key(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(viewer.Bookmark(), 12);
    viewer.GoToItem(0, false);
    ASSERT_EQ(viewer.List(1)->CurrentItem(), 0);

    // Four strokes of 7, 5, 3 and 1 pixels, one pixel right of the numbers, on both sides.
    for (int32_t side = 1; side <= 2; ++side) {
        SCOPED_TRACE(side);
        const std::vector<int> columns = HighlightColumns(viewer, side, 12);
        const int x = viewer.NumberWidth() + 1;
        ASSERT_GT(static_cast<int>(columns.size()), x + 4);
        EXPECT_EQ((std::vector<int>{columns[x], columns[x + 1], columns[x + 2], columns[x + 3]}),
                  (std::vector<int>{7, 5, 3, 1}));
        EXPECT_EQ(std::count_if(columns.begin(), columns.end(), [](int n) { return n > 0; }), 4)
            << "only the mark";
        EXPECT_EQ(HighlightSpan(viewer, side, 11).first, -1) << "no mark on other rows";
    }

    Key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 12);
    EXPECT_EQ(viewer.List(2)->CurrentItem(), 12);

    // A new bookmark takes the mark away from the old row.
    viewer.GoToItem(3, false);
    Key(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(HighlightSpan(viewer, 1, 12).first, -1);
    viewer.GoToItem(5, false);
    EXPECT_NE(HighlightSpan(viewer, 1, 3).first, -1);

    // Rebuilding the rows forgets it: Go To Bookmark stays.
    viewer.Action("Just Differences")->trigger();
    viewer.Action("Show All")->trigger();
    EXPECT_EQ(viewer.Bookmark(), -1);
    viewer.GoToItem(7, false);
    Key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 7);
    EXPECT_EQ(HighlightSpan(viewer, 1, 3).first, -1);
}

TEST_F(FileViewerNavTest, InLineDifferencesAreWalkedRunByRunAndOnAcrossRowsOfOneBlock) {
    const std::string same = "same line number one\nsame line number two\n";
    TFileViewerForm& viewer =
        Shown(same + "keep aaa two bbb end\nsecond line here q\n" + same + "last x y\n",
              same + "keep xxx two yyy end\nsecond line here r\n" + same + "last x z\n");
    const auto kindOf = [&](int32_t item) {
        return viewer.Comparison().GetRowKind(viewer.Rows().Items().at(static_cast<size_t>(item)).Row);
    };
    ASSERT_EQ(viewer.Rows().ItemCount(), 7);
    ASSERT_EQ(kindOf(2), lmDifferent);
    ASSERT_EQ(kindOf(3), lmDifferent);
    ASSERT_EQ(kindOf(6), lmDifferent);

    struct TStep {
        bool next;
        int32_t item;
        std::string before; // the row's text before the run
        std::string run;
    };
    const TStep steps[] = {
        {true, 2, "keep ", "aaa"},           // from a matching row: to the first difference
        {true, 2, "keep aaa two ", "bbb"},   // the next run of the row
        {true, 3, "second line here ", "q"}, // the next row of the same block
        {true, 6, "last x ", "y"},           {false, 3, "second line here ", "q"},
        {false, 2, "keep aaa two ", "bbb"}, // back to the row's last run
        {false, 2, "keep ", "aaa"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.before + step.run);
        Key(step.next ? Qt::Key_N : Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(viewer.List(1)->CurrentItem(), step.item);
        const auto [first, last] = HighlightSpan(viewer, 1, step.item);
        EXPECT_NEAR(first, TextX(viewer, step.before), 1);
        EXPECT_NEAR(last - first + 1, Width(viewer, step.run), 2);
        EXPECT_EQ(HighlightSpan(viewer, 2, step.item).first, -1) << "only the focused side";
    }

    // Moving away ends the highlight.
    Key(Qt::Key_Down, Qt::NoModifier);
    Key(Qt::Key_Up, Qt::NoModifier);
    EXPECT_EQ(HighlightSpan(viewer, 1, 2).first, -1);
}

TEST_F(FileViewerNavTest, AtTheLastRunTheWalkStopsWithTheMessageAndARunFarRightIsScrolledIntoView) {
    const std::string lead(400, 'w');
    TFileViewerForm& viewer = Shown("top\n" + lead + " left end\n", "top\n" + lead + " right end\n");
    viewer.List(2)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    Key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(viewer.List(2)->CurrentItem(), 1);
    const auto [first, last] = HighlightSpan(viewer, 2, 1);
    EXPECT_GE(first, viewer.GutterWidth()) << "the run is in view";
    EXPECT_LT(last, viewer.List(2)->viewport()->width());
    EXPECT_EQ(HighlightSpan(viewer, 1, 1).first, -1);

    Key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(boxes.LastText(), "Next difference not found.");
    EXPECT_EQ(viewer.List(2)->CurrentItem(), 1);
    EXPECT_EQ(HighlightSpan(viewer, 2, 1), std::make_pair(first, last)) << "the last run stays shown";
}

TEST_F(FileViewerNavTest, NextDifferenceShowsALongBlockFromThreeRowsAboveIt) {
    // Right-only lines inserted after line `at` of 100 equal lines.
    const auto inserted = [](int at, int count) {
        std::string text;
        for (int i = 1; i <= 100; ++i) {
            text += "line " + std::to_string(i) + "\n";
            if (i == at)
                for (int k = 0; k < count; ++k)
                    text += "new " + std::to_string(k) + "\n";
        }
        return text;
    };
    const struct {
        int at, count;
        bool walkSection;
        int32_t top;
    } cases[] = {
        {10, 2, true, 0},   // the block fits below the item
        {10, 50, true, 7},  // a long block: three rows above its start
        {10, 50, false, 0}, // only block by block
        {3, 50, true, 0},   // already three rows below the top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at << " " << c.count << " " << c.walkSection);
        Preferences.WalkSection = c.walkSection;
        TFileViewerForm& viewer = Shown(Numbered(100), inserted(c.at, c.count));
        viewer.resize(800, 600);
        QCoreApplication::processEvents();
        ASSERT_GT(viewer.List(1)->VisibleRows(), 16);
        viewer.GoToItem(0, false);
        ASSERT_EQ(viewer.List(1)->TopItem(), 0);
        Key(Qt::Key_N, Qt::ControlModifier);
        EXPECT_EQ(viewer.List(1)->CurrentItem(), c.at);
        EXPECT_EQ(viewer.List(1)->TopItem(), c.top);
        EXPECT_EQ(viewer.List(2)->TopItem(), c.top) << "the right list follows";
        viewer.close();
        QCoreApplication::processEvents();
    }
}

} // namespace
