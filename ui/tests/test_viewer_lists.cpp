// The row list, long scroll surface and overview strip of the text window.
#include "uiViewer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>

using namespace uiViewer;
using TRanges = std::vector<TSelectionList::TRange>;

namespace {

TEST(ViewerSelection, RangeEdgeCases) {
    struct Row {
        const char* what;
        TRanges before;
        bool include;
        int32_t first, last;
        TRanges after;
    } rows[] = {
        {"include over two ranges", {{2, 3}, {5, 6}}, true, 0, 9, {{0, 9}}},
        {"include between touching ranges", {{2, 3}, {5, 6}}, true, 4, 4, {{2, 4}, {5, 6}}},
        {"exclude from the middle", {{0, 9}}, false, 3, 5, {{0, 2}, {6, 9}}},
        {"include reversed does nothing", {{2, 3}}, true, 5, 4, {{2, 3}}},
        {"exclude a whole range and trim the next", {{1, 2}, {4, 8}}, false, 0, 5, {{6, 8}}},
        {"include widens and merges", {{1, 2}, {4, 5}, {9, 9}}, true, 3, 7, {{1, 7}, {9, 9}}},
    };
    for (const Row& r : rows) {
        TSelectionList s;
        for (size_t i = 0; i < r.before.size(); ++i) s.InsertRangeAt(i, r.before[i].First, r.before[i].Last);
        if (r.include)
            s.IncludeRange(r.first, r.last);
        else
            s.ExcludeRange(r.first, r.last);
        EXPECT_EQ(s.Ranges(), r.after) << r.what;
    }
    TSelectionList s;
    s.IncludeRange(2, 3);
    s.IncludeRange(5, 6);
    s.IncludeRange(4, 4);
    for (int32_t row = 0; row < 9; ++row) EXPECT_EQ(s.IsSelected(row), row >= 2 && row <= 6) << row;
    EXPECT_EQ(s.SelectedCount(), 5);
}

TEST(ViewerSelection, RoomDoublesWhenFull) {
    TSelectionList s;
    EXPECT_EQ(s.Room(), 1000u);
    for (int32_t i = 0; i < 1001; ++i) s.IncludeRange(i * 2, i * 2);
    EXPECT_EQ(s.Ranges().size(), 1001u);
    EXPECT_EQ(s.Room(), 2000u);
}

class ViewerList : public ::testing::Test {
protected:
    TXListBox list;
    std::vector<int32_t> drawn;
    void SetUp() override {
        list.resize(200, 10 * 16 + 2 * list.frameWidth());
        list.SetRowHeight(16);
        list.OnDrawRow = [this](TXListBox*, QPainter& p, int32_t row, bool selected, const QRect& rect) {
            drawn.push_back(row);
            p.fillRect(rect, selected ? Qt::blue : Qt::white);
        };
        list.BeginAddRows();
        for (int32_t i = 0; i < 30; ++i) list.AddRow(i % 5 == 0, i == 7, i * 2);
        list.show();
    }
    QPoint RowPoint(int32_t row) { return QPoint(20, (row - list.TopRow()) * 16 + 8); }
};

TEST_F(ViewerList, BulkRowsAppearAtTheEnd) {
    EXPECT_EQ(list.GetRowCount(), 30); // the kept count while adding
    list.EndAddRows();
    EXPECT_EQ(list.GetRowCount(), 30);
    EXPECT_EQ(list.GetRowLine(3), 6);
    EXPECT_TRUE(list.GetSectionStart(5));
    EXPECT_FALSE(list.GetSectionStart(6));
    EXPECT_TRUE(list.GetGapAbove(7));
    list.InsertRow(0, true, 0, false);
    EXPECT_EQ(list.GetRowLine(0), 0);
    EXPECT_EQ(list.GetRowLine(1), 1);
    EXPECT_EQ(list.GetRowLine(2), 3);
    EXPECT_TRUE(list.GetGapAbove(8)); // flags move with their rows
    list.DeleteRow(0);
    EXPECT_EQ(list.GetRowLine(1), 2);
    list.ShiftRowLines(29, 10);
    EXPECT_EQ(list.GetRowLine(29), 68);
}

TEST_F(ViewerList, MouseAndKeysSelectAsAUserDoes) {
    list.EndAddRows();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, RowPoint(2));
    EXPECT_EQ(list.ItemIndex(), 2);
    EXPECT_EQ(list.Selection().Ranges(), (TRanges{{2, 2}}));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(4));
    EXPECT_EQ(list.Selection().Ranges(), (TRanges{{2, 4}}));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(3));
    EXPECT_EQ(list.Selection().Ranges(), (TRanges{{2, 2}, {4, 4}}));
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.ItemIndex(), 4);
    EXPECT_EQ(list.Selection().Ranges(), (TRanges{{4, 4}}));
    QTest::keyClick(&list, Qt::Key_End);
    EXPECT_EQ(list.ItemIndex(), 29);
    EXPECT_GT(list.TopRow(), 0); // scrolled so the focused row shows
    EXPECT_TRUE(list.IsRowSelected(29));
    EXPECT_FALSE(list.IsRowSelected(30)); // one past the last

    list.SetTopRow(0);
    drawn.clear();
    list.SelectRowAt(0, 5 * 16 + 3);
    EXPECT_EQ(list.ItemIndex(), 5);
    EXPECT_EQ(list.GetSelectedCount(), 1);
    (void)list.viewport()->grab();
    EXPECT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front(), 0);

    TXListBox other;
    other.CopySelectionFrom(list);
    EXPECT_EQ(other.Selection().Ranges(), list.Selection().Ranges());
}

TEST_F(ViewerList, DraggingSelectsTheRowsPassed) {
    list.EndAddRows();
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, RowPoint(1));
    QMouseEvent move(QEvent::MouseMove, RowPoint(4), list.viewport()->mapToGlobal(RowPoint(4)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &move);
    EXPECT_TRUE(list.IsRowSelected(3)); // answered by the drag before it ends
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, RowPoint(4));
    EXPECT_EQ(list.Selection().Ranges(), (TRanges{{1, 4}}));
}

TEST(LongScroll, ScalesRangesPastTheBarsReach) {
    TLongScroll s;
    s.resize(42, 100);
    s.show();
    const int32_t h = s.ClientHeight();
    s.SetRange(100000);
    EXPECT_EQ(s.Scale(), 6);
    EXPECT_EQ(s.ScaledRange(), 16666);
    s.ScrollTo(100000, true); // past the range: nothing
    EXPECT_EQ(s.Position(), 0);
    s.ScrollTo(100000 - 1, true);
    EXPECT_EQ(s.Position(), 100000 - h);
    // The bar's page is not scaled, so its thumb stops a page early.
    EXPECT_EQ(s.verticalScrollBar()->value(), s.verticalScrollBar()->maximum());
    EXPECT_EQ(s.verticalScrollBar()->maximum(), 16666 - h);
    s.ScrollBy(-(100000 + 50)); // past the top
    EXPECT_EQ(s.Position(), 0);
    s.SetRange(500);
    EXPECT_EQ(s.Scale(), 1);
    EXPECT_EQ(s.ScaledRange(), 500);
    s.SetRange(h - 1);
    EXPECT_EQ(s.ScaledRange(), 1);

    // The largest range: a step that would pass the largest position ends at the last page.
    s.SetRange(-1);
    EXPECT_EQ(s.Range(), INT32_MAX);
    s.ScrollTo(INT32_MAX - h - 3, true);
    s.ScrollBy(INT32_MAX);
    EXPECT_EQ(s.Position(), INT32_MAX - h);
    s.ScrollBy(8);
    EXPECT_EQ(s.Position(), INT32_MAX - h);
}

TEST(LongScroll, BarActionsMoveBySteps) {
    TLongScroll s;
    s.resize(42, 100);
    s.show();
    const int32_t h = s.ClientHeight();
    s.SetRange(1000);
    int events = 0;
    s.OnVScroll = [&](TLongScroll*) { ++events; };
    s.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(s.Position(), 8);
    s.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(s.Position(), 8 + h - 2);
    s.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(events, 3);
}

class Thumbnail : public ::testing::Test {
protected:
    TXListBox list;
    std::unique_ptr<TThumbnail> strip;
    std::vector<std::pair<TLineMatchKind, TLineMatchKind>> kinds;
    void SetUp() override {
        list.resize(200, 5 * 16 + 2 * list.frameWidth());
        list.SetRowHeight(16);
        list.show();
        for (int32_t i = 0; i < 40; ++i) {
            list.AddRow(false, false, i);
            kinds.push_back({i == 10 ? lmDifferent : lmSame, i == 20 ? lmEdited : lmSame});
        }
        strip = std::make_unique<TThumbnail>(&list);
        strip->RowCount = [this] { return static_cast<int32_t>(kinds.size()); };
        strip->RowKinds = [this](int32_t row) { return kinds[row]; };
        strip->resize(42, 120);
        strip->show();
        strip->SetRange(static_cast<int32_t>(kinds.size()) + 2);
    }
};

TEST_F(Thumbnail, ClickBelowTheLastRowSelectsTheLastListRow) {
    std::vector<int32_t> picked;
    strip->OnSelectRow = [&](TThumbnail*, int32_t row) { picked.push_back(row); };
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, QPoint(15, 100));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, QPoint(15, 11));
    EXPECT_EQ(picked, (std::vector<int32_t>{39, 10}));
}

TEST_F(Thumbnail, PaintsRowKindsInTheirColours) {
    QImage image = strip->viewport()->grab().toImage();
    // Row i sits at y = i + 1: the left half of the bar for the left side.
    EXPECT_EQ(image.pixelColor(11, 11), QColor(0xFF, 0x40, 0x40));
    EXPECT_EQ(image.pixelColor(20, 21), QColor(0xFA, 0xE7, 0x63));
    EXPECT_NE(image.pixelColor(11, 15), QColor(0xFF, 0x40, 0x40)); // same rows draw nothing
    // The frame around what the list shows.
    EXPECT_EQ(strip->ListFrame(), std::make_pair(0, 4 + 3));
    // The frame from (5, 0) to (30, 7): its left edge is black.
    EXPECT_EQ(image.pixelColor(5, 3).rgb(), qRgb(0, 0, 0));
}

TEST_F(Thumbnail, FollowsTheList) {
    strip->resize(42, 20);
    strip->SetRange(200);
    for (int32_t i = 40; i < 200; ++i) list.AddRow(false, false, i);
    list.SetTopRow(100);
    strip->Refresh();
    const auto [top, bottom] = strip->ListFrame();
    EXPECT_GE(top, 0);
    EXPECT_LT(bottom, strip->ClientHeight());
}

} // namespace
