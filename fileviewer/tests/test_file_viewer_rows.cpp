// The text comparison window's rows under the display filter on real
// pairs, and what it paints: backgrounds by row state, the gutter, line
// ends, the pane split and the overview strip, probed by pixel.
#include "test_file_viewer_support.h"

#include "fvPaintRow.h"
#include "zvWindowHelpers.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace viewertest;

namespace {

// The colours inside the rectangle of an image.
std::set<QRgb> ColoursIn(const QImage& image, const QRect& rect) {
    std::set<QRgb> colours;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
    return colours;
}

QRgb Rgb(const QColor& c) {
    return c.rgb() & 0xFFFFFF;
}

// One side of one row as the list paints it, on a 300 × 16 image.
QImage Painted(const TPaintRowArgs& args, const TViewerPaintStyle& style) {
    QImage image(300, 16, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter p(&image);
    PaintRow(p, image.rect(), FontSpecToQFont(Preferences.ViewerFont), style, args);
    return image;
}

} // namespace

TEST_F(FileViewerTest, DisplayPresetsOverARealPair) {
    // S S D D S S D.
    const std::string left = Write("l.txt", "a\nb\nc\nd\ne\nf\ng\n");
    const std::string right = Write("r.txt", "a\nb\nC\nD\ne\nf\nG\n");
    Preferences.ContextLines = 1;
    TFileViewerForm& viewer = OpenAndWait(left, right);
    EXPECT_EQ(viewer.Rows().ItemCount(), 7);
    EXPECT_EQ(viewer.ResultText(), "2 Section(s) Different");

    viewer.ApplyPreset(dpJustDifferences);
    ASSERT_EQ(viewer.List(1)->Count(), 3);
    EXPECT_EQ(viewer.List(2)->Count(), 3);
    const auto& items = viewer.Rows().Items();
    EXPECT_TRUE(items[0].SectionStart && items[0].GapBefore);
    EXPECT_FALSE(items[1].SectionStart || items[1].GapBefore);
    EXPECT_TRUE(items[2].SectionStart && items[2].GapBefore);
    EXPECT_EQ(viewer.ResultText(), "2 Section(s) Different");

    viewer.ApplyPreset(dpDiffsWithContext);
    EXPECT_EQ(viewer.Rows().ItemCount(), 6); // rows 1..6: the context of both blocks meets

    // A component button: "Show Different Pairs" off in "Show All" is a
    // custom filter; "Show Matching Pairs" off is "Just Differences".
    viewer.ApplyPreset(dpShowAll);
    viewer.ToggleKind(rkChanged);
    EXPECT_EQ(viewer.State().Preset, dpCustom);
    EXPECT_EQ(viewer.Rows().ItemCount(), 4);
    viewer.ToggleKind(rkChanged);
    viewer.ToggleKind(rkSame);
    EXPECT_EQ(viewer.State().Preset, dpJustDifferences);
    EXPECT_EQ(viewer.Rows().ItemCount(), 3);
}

TEST_F(FileViewerTest, OpensAtTheFirstDifferenceAndDoubleClickSelectsItsBlock) {
    Preferences.OpenToFirstDiff = true;
    const std::string left = Write("l.txt", Numbered(30) + "a\nb\n" + Numbered(5, "end ") + "c\n");
    const std::string right = Write("r.txt", Numbered(30) + "A\nB\n" + Numbered(5, "end ") + "C\n");
    TFileViewerForm& viewer = OpenAndWait(left, right);
    viewer.resize(800, 500);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    TRowList* list = viewer.List(1);
    EXPECT_EQ(list->CurrentItem(), 30);

    // A double click is a click and then the double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->ItemRect(31).center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->ItemRect(31).center());
    EXPECT_TRUE(list->IsSelected(30) && list->IsSelected(31));
    EXPECT_FALSE(list->IsSelected(29) || list->IsSelected(32));
    // Ctrl keeps the first block while the second is added.
    list->SetTopItem(37); // as far down as it goes
    // Apart by more than a double-click interval: clicks, not one triple click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->ItemRect(37).center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->ItemRect(37).center());
    EXPECT_TRUE(list->IsSelected(30) && list->IsSelected(37));
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->ItemRect(37).center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->ItemRect(37).center());
    EXPECT_FALSE(list->IsSelected(30));
    EXPECT_TRUE(list->IsSelected(37));
}

// The hidden "Select Entire Difference" selects the block of differences
// around the current row of the focused side, and nothing else.
TEST_F(FileViewerTest, SelectEntireDifferenceSelectsTheCurrentBlockAlone) {
    struct TCase {
        const char* name;
        int32_t side;
        int32_t current;
        std::vector<int32_t> selected; // Ctrl+clicked before the current row
        std::vector<int32_t> selectedAfter;
    };
    const TCase cases[] = {
        {"inside a block: the whole block, the old selection goes", 1, 5, {1}, {4, 5}},
        {"a block of one row at the end", 1, 9, {}, {9}},
        {"a matching row: nothing changes", 1, 2, {0}, {0, 2}},
        {"the right side's list", 2, 4, {7}, {4, 5}},
    };
    const std::string left = Write("l.txt", Numbered(4) + "a\nb\n" + Numbered(3, "mid ") + "c\n");
    const std::string right = Write("r.txt", Numbered(4) + "A\nB\n" + Numbered(3, "mid ") + "C\n");
    TFileViewerForm& viewer = OpenAndWait(left, right);
    viewer.resize(800, 500);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    ASSERT_EQ(viewer.Rows().ItemCount(), 10);
    QAction* command = viewer.Action("SelectEntireDifference");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->text(), "Select Entire Difference");
    EXPECT_FALSE(command->isVisible());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRowList* list = viewer.List(c.side);
        const auto click = [&](int32_t item, Qt::KeyboardModifiers mods) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, list->ItemRect(item).center());
        };
        click(c.current, Qt::NoModifier);
        if (!c.selected.empty()) {
            for (const int32_t item : c.selected)
                click(item, Qt::ControlModifier);
            click(c.current, Qt::ControlModifier);
        }
        command->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(viewer.SelectedItems(c.side), c.selectedAfter);
        EXPECT_EQ(viewer.SelectedItems(3 - c.side), std::vector<int32_t>{}) << "the other side holds none";
        EXPECT_EQ(list->CurrentItem(), c.current);
    }
}

TEST_F(FileViewerTest, IgnoreUnimportantHidesUnimportantRows) {
    const std::string left = Write("l.cpp", "int a;\nint b; // one\nint c;\nint d;\n");
    const std::string right = Write("r.cpp", "int a;\nint b; // two\nint c;\nint e;\n");
    TFileViewerForm& viewer = OpenAndWait(left, right);
    viewer.ApplyPreset(dpJustDifferences);
    EXPECT_EQ(viewer.Rows().ItemCount(), 1);
    EXPECT_EQ(viewer.Rows().SectionCount(), 1);
    viewer.SetIgnoreUnimportant(false);
    EXPECT_EQ(viewer.Rows().ItemCount(), 2);
    EXPECT_EQ(viewer.Rows().SectionCount(), 2);
}

TEST_F(FileViewerTest, LineStatusAndReloadReturnToTheSameLines) {
    const std::string left = Write("l.txt", Numbered(40));
    const std::string right = Write("r.txt", Numbered(20) + "extra\n" + Numbered(40).substr(Numbered(20).size()));
    TFileViewerForm& viewer = OpenAndWait(left, right);
    viewer.resize(700, 400);
    viewer.GoToItem(20, false);
    EXPECT_EQ(viewer.LineNumberText(1), "");
    EXPECT_EQ(viewer.LineNumberText(2), "21 ");
    EXPECT_EQ(viewer.LineStatusText(), "Orphan");
    viewer.GoToItem(30, false);
    EXPECT_EQ(viewer.LineNumberText(1), "30 ");
    EXPECT_EQ(viewer.LineStatusText(), "Exact");

    // Three rows more above: the view comes back to left line 30, not to item 30.
    Write("r.txt", "x\ny\nz\n" + Numbered(20) + "extra\n" + Numbered(40).substr(Numbered(20).size()));
    viewer.ReloadFiles();
    QCoreApplication::processEvents();
    WaitDone(viewer);
    EXPECT_EQ(viewer.Rows().ItemCount(), 44);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 33);
    const int32_t item = viewer.List(1)->CurrentItem();
    ASSERT_GE(item, 0);
    EXPECT_NE(item, 30);
    EXPECT_EQ(viewer.Comparison().GetLeftLineNumber(viewer.Rows().Items()[static_cast<size_t>(item)].Row), 30);
}

TEST_F(FileViewerTest, RowBackgroundsFollowTheRowState) {
    const TViewerPaintStyle style = ViewerPaintStyleFromPreferences();
    TSegmentedLine line;
    line.AddText(u"text", 3, 8, skSame);
    TPaintRowArgs args;
    args.Line = &line;

    struct TCase {
        const char* name;
        void (*setup)(TPaintRowArgs&, TSegmentedLine&);
        QColor background;
    } cases[] = {
        {"same", [](TPaintRowArgs& a, TSegmentedLine&) { a.RowKind = lmSame; }, style.Text[0].Background},
        {"different", [](TPaintRowArgs& a, TSegmentedLine&) { a.RowKind = lmDifferent; }, style.Text[2].Background},
        {"unimportant", [](TPaintRowArgs& a, TSegmentedLine&) { a.RowKind = lmUnimportant; },
         style.Text[1].Background},
        {"one-sided", [](TPaintRowArgs& a, TSegmentedLine&) { a.RowKind = lmOrphan, a.OneSided = true; },
         style.Text[0].Background},
        {"edited in a different row",
         [](TPaintRowArgs& a, TSegmentedLine& l) { a.RowKind = lmDifferent, l.Edited = true; },
         style.Text[4].Background},
        {"selected over edited",
         [](TPaintRowArgs& a, TSegmentedLine& l) { a.RowKind = lmDifferent, l.Edited = true, a.Selected = true; },
         style.SelectedBG},
        {"anchor over selected", [](TPaintRowArgs& a, TSegmentedLine&) { a.Selected = true, a.Anchor = true; },
         QColor(Qt::yellow)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPaintRowArgs a = args;
        TSegmentedLine l = line;
        a.Line = &l;
        c.setup(a, l);
        const QImage image = Painted(a, style);
        EXPECT_EQ(image.pixel(290, 8) & 0xFFFFFF, Rgb(c.background));
    }

    // A missing line in a selected row: the silver hatch over the selection colour.
    TPaintRowArgs missing = args;
    missing.Missing = true;
    missing.Selected = true;
    missing.RowKind = lmOrphan;
    std::set<QRgb> colours = ColoursIn(Painted(missing, style), QRect(100, 0, 200, 16));
    EXPECT_EQ(colours, (std::set<QRgb>{Rgb(style.SelectedBG), Rgb(HatchColor)}));
    // Without the hatch the missing colour alone.
    TViewerPaintStyle flat = style;
    flat.Crosshatch = false;
    missing.Selected = false;
    colours = ColoursIn(Painted(missing, flat), QRect(0, 0, 300, 16));
    EXPECT_EQ(colours, std::set<QRgb>{Rgb(flat.MissingColor)});
}

TEST_F(FileViewerTest, LineEndsAndGutterAsPainted) {
    const TViewerPaintStyle style = ViewerPaintStyleFromPreferences();
    TSegmentedLine line;
    line.ShowWhitespace = true;
    line.AddText(u"ab", 3, 8, skSame);
    TPaintRowArgs args;
    args.Line = &line;
    args.LineEnd = leCRLF;
    // The CR LF glyph follows the text in the matching-text colour.
    const QFont font = FontSpecToQFont(Preferences.ViewerFont);
    const int textEnd = 4 + QFontMetrics(font).horizontalAdvance(QStringLiteral("ab"));
    const QRect after(textEnd, 0, QFontMetrics(font).horizontalAdvance(QChar(Preferences.VisCRLF)), 16);
    EXPECT_GT(ColoursIn(Painted(args, style), after).size(), 1u);
    TPaintRowArgs noEnd = args;
    noEnd.LineEnd = leNone;
    EXPECT_EQ(ColoursIn(Painted(noEnd, style), after), std::set<QRgb>{Rgb(style.Text[0].Background)});
    line.ShowWhitespace = false;
    EXPECT_EQ(ColoursIn(Painted(args, style), after), std::set<QRgb>{Rgb(style.Text[0].Background)});
    line.ShowWhitespace = true;

    // The gutter: button face behind the number, up to the number width.
    args.NumberWidth = 28;
    args.GutterWidth = 30;
    args.LineNumber = 7;
    const QImage image = Painted(args, style);
    EXPECT_EQ(image.pixel(1, 1) & 0xFFFFFF, Rgb(QApplication::palette().color(QPalette::Button)));
    EXPECT_EQ(image.pixel(29, 1) & 0xFFFFFF, Rgb(style.Text[0].Background));
}

TEST_F(FileViewerTest, GutterAndRowHeightFromTheFontInUse) {
    const std::string left = Write("l.txt", Numbered(999));
    const std::string right = Write("r.txt", Numbered(998));
    TFileViewerForm& viewer = OpenAndWait(left, right);
    EXPECT_EQ(viewer.RowHeight(), RowHeightForLineHeight(FontLineHeight(viewer.ViewerFont())));
    EXPECT_EQ(viewer.List(1)->RowHeight(), viewer.RowHeight());
    EXPECT_EQ(viewer.NumberWidth(), 0);
    EXPECT_EQ(viewer.GutterWidth(), 2);
    viewer.SetShowLineNumbers(true);
    const int digit = QFontMetrics(viewer.ViewerFont()).horizontalAdvance(QLatin1Char('1'));
    EXPECT_EQ(viewer.NumberWidth(), 4 * digit);
    EXPECT_EQ(viewer.GutterWidth(), 4 * digit + 2);
}

TEST_F(FileViewerTest, PaintedWindowShowsSelectionHatchAndSplit) {
    // Row 1 has no right line; the right file is otherwise the same.
    const std::string left = Write("l.txt", "a\nb\nc\n");
    const std::string right = Write("r.txt", "a\nc\n");
    TFileViewerForm& viewer = OpenAndWait(left, right);
    viewer.resize(800, 400);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    TRowList* rightList = viewer.List(2);
    QTest::mouseClick(rightList->viewport(), Qt::LeftButton, {}, rightList->ItemRect(1).center());
    EXPECT_EQ(viewer.FocusedSide(), 2);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 1);
    const TViewerPaintStyle style = ViewerPaintStyleFromPreferences();
    const QImage image = rightList->viewport()->grab().toImage();
    const QRect row1 = rightList->ItemRect(1);
    EXPECT_EQ(ColoursIn(image, row1.adjusted(40, 0, -40, 0)),
              (std::set<QRgb>{Rgb(style.SelectedBG), Rgb(HatchColor)}));
    // The left side's row shows the differences colour, not the selection.
    const QImage leftImage = viewer.List(1)->viewport()->grab().toImage();
    EXPECT_EQ(leftImage.pixel(leftImage.width() - 5, row1.center().y()) & 0xFFFFFF, Rgb(style.Text[2].Background));

    // Both files present: halves, side by side or one over the other.
    EXPECT_LE(std::abs(viewer.Pane(1)->width() - viewer.Pane(2)->width()), 2);
    viewer.SetOverUnder(true);
    QCoreApplication::processEvents();
    EXPECT_LE(std::abs(viewer.Pane(1)->height() - viewer.Pane(2)->height()), 2);
    EXPECT_LT(viewer.Pane(1)->y(), viewer.Pane(2)->y());
    EXPECT_EQ(viewer.Pane(1)->width(), viewer.Pane(2)->width());

    // Ctrl+F4 closes the window.
    QTest::keyClick(viewer.List(2), Qt::Key_F4, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(viewer.IsClosed());
}

TEST_F(FileViewerTest, AMissingRightFileLeavesItAQuarterAndPaintsOneSided) {
    const std::string left = Write("l.txt", "a\nb\n");
    TFileViewerForm& viewer = OpenAndWait(left, (tmp.Path() / "absent.txt").string());
    viewer.resize(800, 400);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    const int l = viewer.Pane(1)->width(), r = viewer.Pane(2)->width();
    EXPECT_NEAR(l, 3 * r, 4) << l << " : " << r;
    const TViewerPaintStyle style = ViewerPaintStyleFromPreferences();
    // The second row: the first is the current item of the list that has the keys.
    const QImage image = viewer.List(1)->viewport()->grab().toImage();
    EXPECT_EQ(image.pixel(image.width() - 5, viewer.List(1)->ItemRect(1).center().y()) & 0xFFFFFF,
              Rgb(style.Text[0].Background));
}

TEST_F(FileViewerTest, OverviewStripClicksMoveToTheirRow) {
    const std::string left = Write("l.txt", Numbered(50));
    const std::string right = Write("r.txt", Numbered(50, "other "));
    TFileViewerForm& viewer = OpenAndWait(left, right);
    viewer.resize(800, 400);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    ASSERT_GT(viewer.Overview()->height(), 120);
    QTest::mouseClick(viewer.Overview(), Qt::LeftButton, {}, QPoint(15, 11));
    EXPECT_EQ(viewer.Rows().Items()[viewer.List(1)->CurrentItem()].Row, 10);
    // Below the last row: the last item.
    QTest::mouseClick(viewer.Overview(), Qt::LeftButton, {}, QPoint(15, 115));
    EXPECT_EQ(viewer.List(1)->CurrentItem(), viewer.List(1)->Count() - 1);

    // A press on the second line of the details pane goes to the right side.
    QWidget* details = viewer.DetailsPane();
    QTest::mouseClick(details, Qt::LeftButton, {}, QPoint(20, details->height() - 6));
    EXPECT_EQ(viewer.FocusedSide(), 2);
    QTest::mouseClick(details, Qt::LeftButton, {}, QPoint(20, 4));
    EXPECT_EQ(viewer.FocusedSide(), 1);

    // The ruler adds its band to the details pane.
    const int height = viewer.DetailsPane()->height();
    viewer.SetRuler(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer.DetailsPane()->height(), height + 14);
}
