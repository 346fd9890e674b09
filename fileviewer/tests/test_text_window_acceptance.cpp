// What the text comparison window paints for real files: an edited line's
// own background and the line-end mark of shown whitespace, probed on the
// rendered lists.
#include "test_file_viewer_support.h"

#include "fvPaintRow.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>

using namespace viewertest;

namespace {

QRgb Rgb(const QColor& c) {
    return c.rgb() & 0xFFFFFF;
}

// Pixels of the rectangle that are not the given colour.
int CountOther(const QImage& image, const QRect& rect, QRgb colour) {
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != colour) ++count;
    return count;
}

} // namespace

TEST_F(FileViewerTest, AnEditedLineKeepsItsBackgroundUnlessSelected) {
    TFileViewerForm& viewer = ShowFocused("a\nb\nc\n", "a\nB\nc\n");
    viewer.resize(800, 400);
    QCoreApplication::processEvents();
    viewer.GoToItem(1, false);
    Key(viewer, Qt::Key_F2);
    ASSERT_TRUE(viewer.IsEditingLine());
    QTest::keyClick(viewer.LineEditor(), Qt::Key_End);
    QTest::keyClicks(viewer.LineEditor(), "x");
    Key(viewer, Qt::Key_Return);
    ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    Key(viewer, Qt::Key_Up);
    ASSERT_EQ(viewer.List(1)->CurrentItem(), 0);

    const TViewerPaintStyle style = ViewerPaintStyleFromPreferences();
    const auto backgroundAt = [&](int32_t side, int32_t item) {
        const QImage image = viewer.List(side)->viewport()->grab().toImage();
        return image.pixel(image.width() - 5, viewer.List(side)->ItemRect(item).center().y()) & 0xFFFFFF;
    };
    EXPECT_EQ(backgroundAt(1, 1), Rgb(style.Text[4].Background)) << "the edited line";
    EXPECT_EQ(backgroundAt(2, 1), Rgb(style.Text[2].Background)) << "its partner stays different";
    Key(viewer, Qt::Key_Down);
    EXPECT_EQ(backgroundAt(1, 1), Rgb(style.SelectedBG)) << "selected, the row shows the selection";
}

TEST_F(FileViewerTest, ShownWhitespaceMarksEachLinesOwnEnd) {
    // A full block for CR LF, a space for LF: only a CR LF end leaves ink.
    Preferences.VisCRLF = 0x2588;
    Preferences.VisLF = u' ';
    TFileViewerForm& viewer = ShowFocused("ab\r\nab\r\nab\r\n", "ab\nab\nab\n");
    viewer.resize(800, 400);
    QCoreApplication::processEvents();
    const TViewerPaintStyle style = ViewerPaintStyleFromPreferences();
    // Row 1 is neither current nor selected: its background is the plain one.
    const auto ink = [&](int32_t side) {
        const QImage image = viewer.List(side)->viewport()->grab().toImage();
        QRect row = viewer.List(side)->ItemRect(1);
        row.setRight(std::min(row.right(), image.width() - 1));
        return CountOther(image, row, Rgb(style.Text[0].Background));
    };
    ASSERT_EQ(ink(1), ink(2)) << "without whitespace both sides show the same text";
    const int text = ink(1);
    ASSERT_GT(text, 0);
    viewer.SetShowWhitespace(true);
    QCoreApplication::processEvents();
    const int glyph = QFontMetrics(viewer.ViewerFont()).height() / 2;
    EXPECT_GT(ink(1), text + glyph) << "the CR LF mark follows the text";
    EXPECT_EQ(ink(2), text);
}
