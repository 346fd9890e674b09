// The text comparison window's layout on real pairs: lists of whole rows
// with their status bars, the shared horizontal scroll bar, the line details
// pane's own scrolling, the splitter's minimum, the overview strip without
// the lists' scroll bars, and the status picture. Each window is rendered
// to /tmp so that it can be looked at.
#include "test_file_viewer_support.h"

#include "fvRowWidgets.h"
#include "zvGlyphs.h"

#include <QFontMetrics>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTest>

#include <algorithm>

using namespace viewertest;

namespace {

class FileViewerLayoutTest : public FileViewerTest {
protected:
    // Shown before the rows arrive, as the viewer handler shows a new window.
    TFileViewerForm& ShownWhileLoading(const std::string& left, const std::string& right, QSize size = {800, 480}) {
        TFileViewerForm& viewer = Open(Write("left.txt", left), Write("right.txt", right));
        viewer.resize(size);
        viewer.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&viewer));
        WaitDone(viewer);
        return viewer;
    }
    static void Render(QWidget& widget, const std::string& name) {
        QCoreApplication::processEvents();
        widget.grab().save(QString::fromStdString("/tmp/zv-layout-" + name + ".png"));
    }
    static int ScrollBarExtent(QWidget& widget) { return widget.style()->pixelMetric(QStyle::PM_ScrollBarExtent); }
    static void Settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

// Every side's list shows whole rows only, its status bar right under it,
// and under that no room for another row.
void ExpectWholeRows(TFileViewerForm& viewer) {
    for (int32_t side = 1; side <= 2; ++side) {
        SCOPED_TRACE(side);
        const TRowList* list = viewer.List(side);
        const QWidget* status = viewer.StatusBar(side);
        EXPECT_GT(list->viewport()->height(), 0);
        EXPECT_EQ(list->viewport()->height() % viewer.RowHeight(), 0) << list->viewport()->height();
        EXPECT_EQ(status->y(), list->geometry().bottom() + 1);
        const int spacer = viewer.Pane(side)->height() - (status->geometry().bottom() + 1);
        EXPECT_GE(spacer, 0);
        EXPECT_LE(spacer, viewer.RowHeight() + 1);
    }
}

TEST_F(FileViewerLayoutTest, ListsShowWholeRowsWithTheStatusBarRightUnderThem) {
    TFileViewerForm& viewer = ShownWhileLoading(Numbered(200), Numbered(200, "other "));
    const struct {
        QSize size;
        bool overUnder;
        bool ruler;
    } cases[] = {
        {{800, 480}, false, false}, {{731, 533}, false, true}, {{1000, 617}, true, false}, {{640, 401}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " over-under " << c.overUnder
                                        << " ruler " << c.ruler);
        viewer.SetOverUnder(c.overUnder);
        viewer.SetRuler(c.ruler);
        viewer.resize(c.size);
        Settle();
        ExpectWholeRows(viewer);
    }
    Render(viewer, "whole-rows-over-under");

    // A larger viewer font: rows of the new height, still whole.
    viewer.SetOverUnder(false);
    const int32_t oldHeight = viewer.RowHeight();
    Preferences.ViewerFont = FontPreferenceToSpec("Courier New;14");
    viewer.ApplyOptions(Preferences.ContextLines);
    Settle();
    EXPECT_GT(viewer.RowHeight(), oldHeight);
    ExpectWholeRows(viewer);
    Render(viewer, "whole-rows-large-font");
}

TEST_F(FileViewerLayoutTest, TheSharedScrollBarPagesByTheNarrowerListAndReachesTheLongestLineEnd) {
    const std::string longLine = std::string(500, 'x') + "END";
    TFileViewerForm& viewer = ShownWhileLoading("a\n" + longLine + "\n", "a\nshort\n");
    QScrollBar* bar = viewer.HorzScrollBar();
    const QFontMetrics metrics(viewer.ViewerFont());
    const int step = std::max(1, metrics.averageCharWidth());
    const auto expectRange = [&] {
        const int narrower = std::min(viewer.List(1)->width(), viewer.List(2)->width());
        int page = std::max(50, narrower - ScrollBarExtent(viewer) - viewer.GutterWidth() - 4);
        page = page / step * step;
        EXPECT_EQ(bar->pageStep(), page);
        EXPECT_GE(viewer.WidestText(), 503 * metrics.maxWidth() + 50);
        EXPECT_EQ(bar->maximum(), std::max(viewer.WidestText(), page) - page + 100);
    };
    expectRange();

    // The bar runs under the right list's text, past its line number and status.
    const QWidget* status = viewer.StatusBar(2);
    const QRect barRect = bar->geometry();
    const QPoint textEnd = viewer.List(2)->viewport()->mapTo(viewer.Pane(2), QPoint(viewer.List(2)->viewport()->width(), 0));
    EXPECT_EQ(status->mapTo(viewer.Pane(2), barRect.topRight()).x() + 1, textEnd.x() + 2);
    EXPECT_GE(barRect.left(), 40 + 42);
    EXPECT_TRUE(bar->isVisible());

    // Scrolled to its end, the longest line's end is in view on the left.
    viewer.List(1)->setFocus(Qt::OtherFocusReason);
    viewer.GoToItem(0, false);
    bar->setValue(bar->maximum());
    Settle();
    const QImage image = viewer.List(1)->viewport()->grab().toImage();
    const int end = viewer.GutterWidth() + 2 + metrics.horizontalAdvance(QString::fromStdString(longLine)) - bar->value();
    EXPECT_GT(end, 0);
    EXPECT_LT(end, viewer.List(1)->viewport()->width());
    // The text's ink ends there.
    const int y = viewer.List(1)->ItemRect(1).center().y();
    bool inkBefore = false, inkAfter = false;
    for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 128) (x < end ? inkBefore : inkAfter) = true;
    EXPECT_TRUE(inkBefore);
    EXPECT_FALSE(inkAfter);
    Render(viewer, "horizontal-end");

    // A narrower right list gives the page.
    QSplitter* splitter = viewer.findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    const int total = splitter->sizes()[0] + splitter->sizes()[1];
    splitter->setSizes({total - 200, 200});
    Settle();
    ASSERT_LT(viewer.List(2)->width(), viewer.List(1)->width());
    expectRange();
}

TEST_F(FileViewerLayoutTest, AnInLineDifferenceAtTheLineEndScrollsTheEndToTheRightEdgeNotTheMiddle) {
    Preferences.WalkMode = 0;
    const std::string lead(400, 'w');
    TFileViewerForm& viewer = ShownWhileLoading("top\n" + lead + "L\n", "top\n" + lead + "R\n");
    viewer.List(1)->setFocus(Qt::OtherFocusReason);
    viewer.GoToItem(0, false);
    viewer.DiffInLineClick(true);
    ASSERT_EQ(viewer.List(1)->CurrentItem(), 1);
    QScrollBar* bar = viewer.HorzScrollBar();
    EXPECT_EQ(bar->value(), viewer.DetailsPane()->Range() - bar->pageStep());
    // The line's end, just past the run, is near the list's right edge.
    const int end = viewer.GutterWidth() + 2 +
                    QFontMetrics(viewer.ViewerFont()).horizontalAdvance(QString::fromStdString(lead + "L")) -
                    bar->value();
    const int width = viewer.List(1)->viewport()->width();
    EXPECT_LT(end, width);
    EXPECT_GT(end, width - 60);
    Render(viewer, "inline-at-line-end");
}

TEST_F(FileViewerLayoutTest, TheDetailsPaneOpensWhereItsLineStartsToDiffer) {
    Preferences.OpenToFirstDiff = true;
    Preferences.WalkSection = true;
    Preferences.WalkMode = 0;
    const std::string prefix(200, 'p');
    const std::string tail(200, 't');
    // Three differences: far right, at the start, and a line only the left has.
    const std::string left = "same\n" + prefix + "LEFT" + tail + "\nsame 2\nab" + tail + "\nsame 3\nsame 4\norphan\nend\n";
    const std::string right = "same\n" + prefix + "RIGHT" + tail + "\nsame 2\nxy" + tail + "\nsame 3\nsame 4\nend\n";
    TFileViewerForm& viewer = ShownWhileLoading(left, right);
    TDetailsPane* details = viewer.DetailsPane();
    ASSERT_TRUE(details->isVisible());
    ASSERT_EQ(viewer.List(1)->CurrentItem(), 1);

    QFont text0 = viewer.ViewerFont();
    text0.setBold(Preferences.TextStyles[0].Bold);
    text0.setItalic(Preferences.TextStyles[0].Italic);
    const int same = QFontMetrics(text0).horizontalAdvance(QString::fromStdString(prefix));
    ASSERT_GT(same, details->width() - 100);
    EXPECT_EQ(details->Position(), same - 100);
    // Room for the pane's own scroll bar under the two lines.
    EXPECT_TRUE(details->HorzBar()->isVisible());
    EXPECT_EQ(details->height(), 2 * viewer.RowHeight() + 2 * 2 + 4 + ScrollBarExtent(viewer) + 2);
    // The lists did not move sideways.
    EXPECT_EQ(viewer.HorzScrollBar()->value(), 0);

    // The first red (different) ink of the left line is 100 pixels in.
    const auto firstRed = [&] {
        QCoreApplication::processEvents();
        const QImage image = details->grab().toImage();
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < viewer.RowHeight(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 90 && c.blue() < 90) return x;
            }
        return -1;
    };
    const int red = firstRed();
    EXPECT_GE(red, 100);
    EXPECT_LE(red, 104 + QFontMetrics(text0).maxWidth());
    Render(viewer, "details-far-difference");
    Render(*details, "details-pane-far-difference");

    // On to a difference at the line's start, then to one with a missing side: the pane starts at 0.
    for (const int32_t expectedItem : {3, 6}) {
        SCOPED_TRACE(expectedItem);
        details->SetPosition(details->HorzBar()->maximum());
        viewer.DifferenceClick(true);
        ASSERT_EQ(viewer.List(1)->CurrentItem(), expectedItem);
        EXPECT_EQ(details->Position(), 0);
    }
    Render(viewer, "details-orphan");

    // The pane's own scroll bar moves the ruler and both lines, and the pane only.
    viewer.GoToItem(1, false);
    viewer.SetRuler(true);
    details->SetPosition(0);
    QCoreApplication::processEvents();
    const QImage atStart = details->grab().toImage();
    const int shift = 40;
    details->HorzBar()->setValue(shift);
    EXPECT_EQ(details->Position(), shift);
    EXPECT_EQ(viewer.HorzScrollBar()->value(), 0);
    QCoreApplication::processEvents();
    const QImage shifted = details->grab().toImage();
    Render(*details, "details-pane-ruler-scrolled");
    const int linesBottom = 14 + 2 * (viewer.RowHeight() + 2) - 2;
    int differing = 0;
    for (int y = 0; y < linesBottom; ++y)
        for (int x = 0; x + shift < atStart.width() - 60; ++x)
            if (atStart.pixel(x + shift, y) != shifted.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);

    // A pair of short lines: no scroll bar and no room for one.
    TFileViewerForm& small = ShownWhileLoading("a\nb\n", "a\nc\n");
    EXPECT_FALSE(small.DetailsPane()->HorzBar()->isVisible());
    EXPECT_EQ(small.DetailsPane()->height(), 2 * small.RowHeight() + 2 * 2 + 4);
    EXPECT_EQ(small.DetailsPane()->Position(), 0);

    // Asked for on top, the pane sits over the lists.
    Preferences.DetailsOnTop = true;
    TFileViewerForm& onTop = ShownWhileLoading("a\n", "b\n");
    EXPECT_LT(onTop.DetailsPane()->geometry().bottom(), onTop.Pane(1)->parentWidget()->geometry().top());
    Render(onTop, "details-on-top");
}

TEST_F(FileViewerLayoutTest, TheRightPaneGoesRatherThanNarrowerThanFiftyPixels) {
    TFileViewerForm& viewer = ShownWhileLoading("a\nb\n", "a\nc\n");
    QSplitter* splitter = viewer.findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    QWidget* handle = splitter->handle(1);
    const int total = splitter->width() - splitter->handleWidth();
    // Dragged so that the right pane would keep this much.
    const struct {
        int rightWanted;
        int rightKept;
    } cases[] = {{80, 80}, {30, 0}, {49, 0}, {50, 50}, {200, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rightWanted);
        const int y = handle->height() / 2;
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(1, y));
        // The handle's left edge goes to where the left pane ends.
        const int dx = (total - c.rightWanted) - handle->x();
        QTest::mouseMove(handle, QPoint(1 + dx, y));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(1 + dx, y));
        Settle();
        EXPECT_EQ(splitter->sizes()[1], c.rightKept);
        EXPECT_EQ(splitter->sizes()[0] + splitter->sizes()[1], total);
        if (c.rightKept == 0) Render(viewer, "right-pane-gone");
    }
}

TEST_F(FileViewerLayoutTest, WithoutTheListsScrollBarsTheStripWidensForManyRows) {
    const struct {
        bool hideVScroll;
        int lines;
        bool widened;
    } cases[] = {{true, 5, false}, {true, 600, true}, {false, 5, true}, {false, 600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hide " << c.hideVScroll << " lines " << c.lines);
        Preferences.HideVScroll = c.hideVScroll;
        TFileViewerForm& viewer = ShownWhileLoading(Numbered(c.lines), Numbered(c.lines, "other "));
        const int extent = ScrollBarExtent(viewer);
        EXPECT_EQ(viewer.Overview()->width(), 30 + (c.widened ? extent : 0));
        EXPECT_EQ(viewer.OverviewPanel()->width(), viewer.Overview()->width() + 6);
        // The strip's own scroll bar, in the room made for it, while the rows outgrow the strip.
        TOverviewStrip* strip = viewer.Overview();
        EXPECT_EQ(strip->VertBar()->isVisible(), c.lines > strip->height());
        if (strip->VertBar()->isVisible()) {
            EXPECT_EQ(strip->VertBar()->geometry().left(), 30);
            EXPECT_EQ(strip->VertBar()->geometry().right(), strip->width() - 1);
            // The strip follows the list to its end, and a click there goes to the row under it.
            viewer.GoToItem(c.lines - 1, false);
            Settle();
            EXPECT_GT(strip->Position(), 0);
            // The frame's bottom (three below the last row's line) on the strip's last pixel row.
            EXPECT_EQ((c.lines - 1) - strip->Position() + 3, strip->height() - 1);
            QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(15, 11));
            EXPECT_EQ(viewer.Rows().Items()[static_cast<size_t>(viewer.List(1)->CurrentItem())].Row,
                      10 + strip->Position());
            Render(viewer, c.hideVScroll ? "strip-scrolled-hidden" : "strip-scrolled");
        }
        // Side by side the left list has no scroll bar of its own; one over the other it has.
        EXPECT_EQ(viewer.List(1)->verticalScrollBar()->isVisible(), !c.hideVScroll);
        EXPECT_TRUE(viewer.List(2)->verticalScrollBar()->isVisible());
        if (c.hideVScroll) {
            Render(viewer, c.widened ? "hidden-scroll-many-rows" : "hidden-scroll-few-rows");
            viewer.SetOverUnder(true);
            Settle();
            EXPECT_TRUE(viewer.List(1)->verticalScrollBar()->isVisible());
            viewer.SetOverUnder(false);
            Settle();
            EXPECT_FALSE(viewer.List(1)->verticalScrollBar()->isVisible());
        }
        viewers.clear();
    }

    // A new, short pair narrows the strip again.
    Preferences.HideVScroll = true;
    TFileViewerForm& viewer = ShownWhileLoading(Numbered(600), Numbered(600, "x"));
    EXPECT_EQ(viewer.Overview()->width(), 30 + ScrollBarExtent(viewer));
    viewer.OpenFiles(Write("l2.txt", "a\n"), Write("r2.txt", "b\n"), false, nullptr);
    WaitDone(viewer);
    EXPECT_EQ(viewer.Overview()->width(), 30);
}

// The status panel's picture, as shown.
QImage StatusPicture(TFileViewerForm& viewer) {
    const auto* label = viewer.findChild<QLabel*>("StatusPicture");
    return label ? label->pixmap().toImage() : QImage();
}

TEST_F(FileViewerLayoutTest, TheStatusPictureShowsThePairsState) {
    const struct {
        const char* name;
        const char* ext;
        std::string left, right;
        QPixmap picture;
    } cases[] = {
        {"exact", ".txt", "a\nb\n", "a\nb\n", CompareGlyph(1)},
        {"unimportant", ".cpp", "int a; // one\n", "int a; // two\n", CompareGlyph(2)},
        {"different", ".txt", "a\nb\n", "a\nc\n", CompareGlyph(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFileViewerForm& viewer =
            OpenAndWait(Write(std::string("l") + c.ext, c.left), Write(std::string("r") + c.ext, c.right));
        Shown(viewer);
        EXPECT_EQ(StatusPicture(viewer), c.picture.toImage());
        // Drawn at the panel's top left corner.
        auto* label = viewer.findChild<QLabel*>("StatusPicture");
        const QImage shown = label->grab().toImage();
        const QImage glyph = c.picture.toImage();
        int opaque = 0, same = 0;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x)
                if (qAlpha(glyph.pixel(x, y)) == 255) {
                    ++opaque;
                    if ((shown.pixel(x, y) & 0xFFFFFF) == (glyph.pixel(x, y) & 0xFFFFFF)) ++same;
                }
        EXPECT_GT(opaque, 0);
        EXPECT_EQ(same, opaque);
        Render(viewer, std::string("status-") + c.name);
    }

    // While a long pair aligns the two busy pictures take turns; cancelled, the terminated one.
    TFileViewerForm& viewer = Open(Write("bl.txt", Numbered(300000, "a")), Write("br.txt", Numbered(300000, "b")));
    Shown(viewer);
    bool first = false, second = false;
    QElapsedTimer clock;
    clock.start();
    while (viewer.IsComparing() && !(first && second) && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QImage picture = StatusPicture(viewer);
        first = first || picture == StatusGlyph(sgBusy1).toImage();
        second = second || picture == StatusGlyph(sgBusy2).toImage();
    }
    if (viewer.IsComparing()) {
        EXPECT_TRUE(first && second);
        Render(viewer, "status-busy");
        viewer.CancelClick();
        WaitDone(viewer);
        EXPECT_EQ(StatusPicture(viewer), StatusGlyph(sgTerminated).toImage());
        EXPECT_EQ(viewer.ResultText(), "Terminated");
        Render(viewer, "status-terminated");
    } else {
        // A machine this fast leaves no time to see the busy pictures turn.
        GTEST_SKIP() << "the pair aligned before two ticks passed";
    }
}

TEST_F(FileViewerLayoutTest, AltArrowsMoveTheSplitByAHundredPixels) {
    TFileViewerForm& viewer = ShownWhileLoading("a\nb\n", "a\nc\n");
    QSplitter* splitter = viewer.findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    viewer.List(1)->setFocus(Qt::OtherFocusReason);
    Settle();
    for (const bool overUnder : {false, true}) {
        SCOPED_TRACE(overUnder);
        viewer.SetOverUnder(overUnder);
        Settle();
        const int room = (overUnder ? splitter->height() : splitter->width()) - splitter->handleWidth();
        ASSERT_GT(room, 300);
        const struct {
            int start;
            Qt::Key key;
            int left;
        } cases[] = {{200, Qt::Key_Right, 300}, {200, Qt::Key_Left, 100}, {151, Qt::Key_Left, 51},
                     {150, Qt::Key_Left, 0},    {90, Qt::Key_Left, 0},     {room - 30, Qt::Key_Right, room},
                     {room, Qt::Key_Right, room}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.start);
            splitter->setSizes({c.start, room - c.start});
            Settle();
            ASSERT_EQ(splitter->sizes()[0], c.start);
            QTest::keyClick(viewer.List(1), c.key, Qt::AltModifier);
            Settle();
            EXPECT_EQ(splitter->sizes()[0], c.left);
            EXPECT_EQ(splitter->sizes()[0] + splitter->sizes()[1], room);
        }
        splitter->setSizes({room / 2, room - room / 2});
        QTest::keyClick(viewer.List(1), Qt::Key_Left, Qt::AltModifier);
        Render(viewer, overUnder ? "alt-left-over-under" : "alt-left");
    }
}

} // namespace
