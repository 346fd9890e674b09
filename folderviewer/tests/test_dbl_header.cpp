// The column header: fitting widths, sort clicks and captions.
#include "uiDblHeader.h"

#include "sesDisplay.h"
#include "zvTestCaptions.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Width of a header whose panes share exactly pane pixels.
int HeaderWidthFor(const TDblHeader& h, int pane) {
    // Turns the pane width formula round: for panes of 600 the header needs 1200 plus the scroll
    // bar and 30 pixels. SetUp checks that the two agree.
    return 2 * pane + h.ScrollBarWidth() + 30;
}

class DblHeaderTest : public testing::Test {
protected:
    void SetUp() override {
        // Shown first, because Qt puts off the resize event of a hidden widget and the columns are
        // fitted on resizing.
        header.show();
        header.resize(HeaderWidthFor(header, 600), 20);
        ASSERT_EQ(header.PaneWidth(), 600);
    }
    // Positions and kinds differ: widths are stored by kind, so each position is translated
    // through ColumnKind first.
    int32_t Sum() const {
        int32_t sum = 0;
        for (int32_t i = 0; i < header.ColumnCount(); ++i) sum += header.GetColumnWidth(header.ColumnKind(i));
        return sum;
    }
    TDblHeader header{nullptr};
};

TEST_F(DblHeaderTest, ARefitFillsThePaneAndNoWidthIsNegative) {
    // Kinds left at zero get no column, so the array also decides which columns exist.
    TColumnWidths widths{};
    widths[lcName] = 190;
    widths[lcSize] = 90;
    widths[lcTime] = 130;
    header.SetColumns(widths);
    // The given widths add up to 410, so the fit has to hand out another 190 pixels.
    EXPECT_EQ(Sum(), 600);
    // Shrinking takes from columns above their largest, then their smallest,
    // and the rest from the first column, which stops at 20.
    header.resize(HeaderWidthFor(header, 150), 20);
    EXPECT_GE(header.GetColumnWidth(lcName), TDblHeader::kSectionMinWidth);
    for (int32_t i = 0; i < header.ColumnCount(); ++i) EXPECT_GE(header.GetColumnWidth(header.ColumnKind(i)), 0);
}

TEST_F(DblHeaderTest, DraggingTheLastColumnsEdgeKeepsTheRemainderInsideTheColumns) {
    TColumnWidths widths{};
    widths[lcName] = 190;
    widths[lcExtension] = 40;
    widths[lcSize] = 90;
    header.SetColumns(widths);
    // Size is the last of three columns here. Their 320 pixels have already been stretched to 600
    // when the drag begins.
    const int32_t last = header.ColumnCount() - 1;
    // Narrower than the rest needs: the first column takes the remainder.
    header.SectionTrack(1, last, TDblHeader::kSectionMinWidth);
    EXPECT_EQ(header.GetColumnWidth(lcSize), TDblHeader::kSectionMinWidth);
    EXPECT_EQ(Sum(), header.PaneWidth());
    // The resized column is followed by an extension column that is the last.
    TColumnWidths two{};
    two[lcName] = 500;
    two[lcExtension] = 40;
    header.SetColumns(two);
    header.SectionTrack(1, 0, 100);
    // Name at 100 and the extension at 40 would leave 460 pixels over. The test requires that they
    // are given out, not which column gets them.
    EXPECT_EQ(Sum(), header.PaneWidth());
    for (int32_t i = 0; i < header.ColumnCount(); ++i) EXPECT_GE(header.GetColumnWidth(header.ColumnKind(i)), 0);
}

TEST_F(DblHeaderTest, TheOnlyColumnMayGoBelowTwentyButNeverBelowZero) {
    TColumnWidths widths{};
    widths[lcName] = 190;
    header.SetColumns(widths);
    header.resize(HeaderWidthFor(header, 10), 20);
    EXPECT_EQ(header.GetColumnWidth(lcName), 10);
    header.resize(0, 20);
    // A header of width 0 has no room for the scroll bar and the 30 pixels, so the pane width
    // comes out negative and the column is held at 0.
    ASSERT_LT(header.PaneWidth(), 0);
    EXPECT_EQ(header.GetColumnWidth(lcName), 0);
    // One section per pane, 10 pixels wider than the stored width.
    header.resize(HeaderWidthFor(header, 300), 20);
    EXPECT_EQ(header.LeftHeader()->count(), 1);
    EXPECT_EQ(header.LeftHeader()->sectionSize(0), header.GetColumnWidth(lcName) + TDblHeader::kLastSectionExtra);
}

TEST_F(DblHeaderTest, SortClicksFollowTheSideAndTheKind) {
    TColumnWidths widths{};
    widths[lcName] = 190;
    widths[lcSize] = 90;
    header.SetColumns(widths);
    // The arguments are the kind, the side and 1 for descending, so this starts with the name
    // ascending on the left.
    header.SetSortOrder(MakeSortValue(lcName, 1, 0));
    struct TCase {
        int32_t side, index;
        uint32_t expected;
    } cases[] = {
        {1, 0, MakeSortValue(lcName, 1, 1)}, // the name toggles from either pane
        {2, 0, MakeSortValue(lcName, 2, 0)},
        {2, 1, MakeSortValue(lcSize, 2, 1)}, // a new size sort starts descending
        {2, 1, MakeSortValue(lcSize, 2, 0)},
        {1, 1, MakeSortValue(lcSize, 1, 1)}, // the other pane starts anew
    };
    // The cases build on one another, since each click starts from the order the last one left.
    // The second size click on the right turns 1 into 0; the same column on the left then begins
    // at 1 again.
    for (const auto& c : cases) {
        header.SectionClicked(c.side, c.index);
        EXPECT_EQ(header.GetSortOrder(), c.expected) << c.side << " " << c.index;
    }
    EXPECT_EQ(header.LeftHeader()->Sorted(1), hsDescending);
    EXPECT_EQ(header.RightHeader()->Sorted(1), hsUnsorted);
    header.SetSortOrder(MakeSortValue(lcName, 2, 0));
    // The name's arrow shows in both panes although the sort value names side 2, while a size sort
    // marks its own pane alone.
    EXPECT_EQ(header.LeftHeader()->Sorted(0), hsAscending);
    EXPECT_EQ(header.RightHeader()->Sorted(0), hsAscending);
    // A handler that refuses keeps the arrows.
    header.OnSortChange = [](uint32_t, bool& allow) { allow = false; };
    header.SectionClicked(2, 1);
    // Without the refusal this click would have given a descending size sort on side 2.
    EXPECT_EQ(header.GetSortOrder(), MakeSortValue(lcName, 2, 0));
    EXPECT_EQ(header.RightHeader()->Sorted(1), hsUnsorted);
}

TEST(DblHeaderCaptions, AColumnAtItsLargestWidthShowsItsWholeCaption) {
    // The font belongs to the whole application, so it is kept here and put back after the loop
    // for the tests that follow.
    const QFont font = QApplication::font();
    for (int points : {8, 9, 11, 14}) {
        SCOPED_TRACE(points);
        // Set before the header is built, so that its measurements use this size.
        QApplication::setFont(QFont(font.family(), points));
        TDblHeader header(nullptr);
        header.show();
        header.resize(HeaderWidthFor(header, 900), 20);
        TColumnWidths widths{};
        widths[lcName] = 100;
        for (int32_t kind = lcExtension; kind <= lcAttributes; ++kind)
            widths[static_cast<size_t>(kind)] = header.GetColumnMaxWidth(kind);
        header.SetColumns(widths);
        header.ArrangeHeaders();
        const std::vector<std::string> clipped = captiontest::ClippedTexts(&header);
        // The streamed message is evaluated on failure alone, so front() is not called on an empty
        // list.
        EXPECT_TRUE(clipped.empty()) << clipped.front();
        KeepShot(&header, QString("listing-header-%1pt").arg(points));
        const int attributes = header.fontMetrics().horizontalAdvance("Attributes");
        EXPECT_GT(header.GetColumnMaxWidth(lcAttributes), attributes);
    }
    QApplication::setFont(font);
}

TEST(ModifiedCaption, ShowsTheTimeAdjustmentInHoursAndHalfHours) {
    // Offsets count units of 100 nanoseconds: 10,000,000 a second times 3600 seconds.
    const int64_t hour = 36000000000LL;
    struct TCase {
        int64_t offset;
        const char* caption;
    } cases[] = {{0, "Modified"},
                 {5 * hour + hour / 2, "Modified +5:30"},
                 {-2 * hour, "Modified -2:00"},
                 {-hour / 2, "Modified -0:30"}};
    // In the last case the whole hours are 0, so the minus sign has to come from the offset itself
    // and not from the hour number.
    for (const auto& c : cases) EXPECT_EQ(ModifiedCaption(c.offset).toStdString(), c.caption);
}

} // namespace
