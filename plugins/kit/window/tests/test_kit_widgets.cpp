// The kit's shared controls driven as a user would: the two-column row list,
// the report options dialog, window placement and the side headers.
#include "DblLB.h"
#include "dlgReport.h"
#include "plugWindowUtils.h"
#include "zvExceptions.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(KitDblListBox, RowsDrawSelectAndScroll) {
    TDblListBox list;
    list.resize(300, 200);
    list.SetRowHeight(20);
    list.BeginAddRows();
    // Odd rows carry the flag and each value is ten times the index, so row 7 must read back as 70
    // with the flag set and row 8 with it clear.
    for (uint32_t i = 0; i < 50; ++i)
        list.AddRow(i % 2 == 1, i * 10);
    EXPECT_EQ(list.GetRowCount(), 0); // not shown before EndAddRows
    list.EndAddRows();
    ASSERT_EQ(list.GetRowCount(), 50);
    EXPECT_EQ(list.GetRowValue(7), 70u);
    EXPECT_TRUE(list.GetRowFlag(7));
    EXPECT_FALSE(list.GetRowFlag(8));
    // Outside a BeginAddRows and EndAddRows pair a row counts at once: this one becomes index 50,
    // and the largest signed 32-bit value must come back whole.
    list.AddRow(true, 0x7FFFFFFF);
    EXPECT_EQ(list.GetRowValue(50), 0x7FFFFFFFu);

    std::vector<std::pair<int32_t, bool>> drawn;
    // The hook records each row it is asked to draw and fills it with a plain colour, so the pixel
    // checks below can tell a selected row from the rest.
    list.OnDrawRow = [&](TDblListBox&, int32_t row, bool selected, const QRect& rect, QPainter& p) {
        drawn.push_back({row, selected});
        p.fillRect(rect, selected ? Qt::blue : Qt::white);
    };
    int topChanges = 0;
    list.OnTopRowChanged = [&](TDblListBox&) { ++topChanges; };
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, 45)); // third row
    EXPECT_EQ(list.ItemIndex(), 2);
    EXPECT_TRUE(list.IsRowSelected(2));
    // Showing and clicking have already drawn rows; dropping those records leaves just the repaint
    // made by the grab. Index 2 in the record is then row 2, because drawing starts at row 0 and
    // goes down.
    drawn.clear();
    const QImage shot = list.viewport()->grab().toImage();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front().first, 0);
    EXPECT_TRUE(drawn[2].second);
    // A list 200 pixels high holds ten rows of 20, and one more may show in part.
    EXPECT_LE(drawn.size(), 11u); // only what shows
    // The splitter at the middle of the width, its darkest edge last.
    const int x = list.viewport()->width() / 2;
    EXPECT_LT(shot.pixelColor(x + 2, 5).lightness(), shot.pixelColor(x + 1, 5).lightness());
    EXPECT_LT(shot.pixelColor(x + 1, 5).lightness(), shot.pixelColor(x, 5).lightness());
    EXPECT_EQ(shot.pixelColor(x, 5), list.palette().color(QPalette::Button));
    EXPECT_EQ(shot.pixelColor(x - 2, 5), list.palette().color(QPalette::Light));
    // With rows 20 high, y = 45 falls in row 2 (40 to 59), the clicked one, and ten pixels left of
    // the middle is clear of the splitter.
    EXPECT_EQ(shot.pixelColor(x - 10, 45), QColor(Qt::blue));

    // The 51 rows need 1020 pixels, so reaching the last one has to move the top row and fire the
    // change hook.
    QTest::keyClick(&list, Qt::Key_End);
    EXPECT_EQ(list.ItemIndex(), 50);
    EXPECT_GT(list.TopRow(), 0);
    EXPECT_GT(topChanges, 0);
    QTest::keyClick(&list, Qt::Key_Home);
    EXPECT_EQ(list.TopRow(), 0);

    // Room for 1000 ranges; the one too many is refused and nothing changes.
    list.Clear();
    list.SetRowCount(5000);
    // Every second row is selected so that no two can merge: 0, 2, up to 1998 makes exactly 1000
    // separate ranges. Row 2001 touches none of them and would need a range of its own.
    for (int32_t r = 0; r < 2000; r += 2)
        list.SetRowSelected(r, true);
    EXPECT_THROW(list.SetRowSelected(2001, true), EZVException);
    EXPECT_FALSE(list.IsRowSelected(2001));
    EXPECT_TRUE(list.IsRowSelected(1998));
    list.ClearSelection();
    EXPECT_FALSE(list.IsRowSelected(0));
}

TEST(KitReportDlg, DestinationFontsAndColour) {
    // The dialog writes a chosen font back into these strings, so they are named variables that
    // outlive it.
    std::string header = "Arial;12;B", body = "Courier New;9";
    TReportDlg dlg(nullptr, header, body);
    // Qt reports a child as not visible while its window is hidden, so the dialog must be shown
    // before the isVisible checks mean anything.
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Data Comparison Report");
    EXPECT_EQ(dlg.GetDestination(), TReportDlg::rdPrinter);
    EXPECT_TRUE(dlg.HeaderFontBtn->isVisible());
    QTest::mouseClick(dlg.DestinationItems[TReportDlg::rdClipboard], Qt::LeftButton);
    EXPECT_EQ(dlg.GetDestination(), TReportDlg::rdClipboard);
    EXPECT_FALSE(dlg.HeaderFontBtn->isVisible());
    EXPECT_FALSE(dlg.BodyFontBtn->isVisible());
    EXPECT_FALSE(dlg.UseColorEdit->isVisible());
    QTest::mouseClick(dlg.DestinationItems[TReportDlg::rdPrinter], Qt::LeftButton);
    EXPECT_TRUE(dlg.UseColorEdit->isVisible());
    QTest::mouseClick(dlg.UseColorEdit, Qt::LeftButton);
    EXPECT_TRUE(dlg.GetUseColor());

    QFont offered;
    // Replacing the chooser avoids a second modal dialog. Returning true accepts the edited font;
    // bold off and italic on turn the stored style letter from B into I.
    dlg.ChooseFont = [&](QFont& font, QWidget*) {
        offered = font;
        font.setFamily("DejaVu Serif");
        font.setPointSize(11);
        font.setBold(false);
        font.setItalic(true);
        return true;
    };
    QTest::mouseClick(dlg.HeaderFontBtn, Qt::LeftButton);
    EXPECT_EQ(offered.family(), "Arial"); // starts from the stored font
    EXPECT_TRUE(offered.bold());
    EXPECT_EQ(header, "DejaVu Serif;11;I");
    dlg.ChooseFont = [](QFont&, QWidget*) { return false; };
    QTest::mouseClick(dlg.BodyFontBtn, Qt::LeftButton);
    EXPECT_EQ(body, "Courier New;9"); // cancelled: kept

    // exec blocks in its own event loop, so the click is queued first and runs once that loop
    // starts. Cancel ends with 2, not with Qt's usual 0 for a rejected dialog.
    QTimer::singleShot(0, [&] { QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton); });
    EXPECT_EQ(dlg.exec(), 2);
    QTimer::singleShot(0, [&] { QTest::mouseClick(dlg.OKBtn, Qt::LeftButton); });
    EXPECT_EQ(dlg.exec(), 1);
}

TEST(KitWindowUtils, PlacementRoundTripsThroughTheHostsSettings) {
    TTempFolder temp{"zv-kit-pos"};
    // The settings go to a file in the temporary folder, which keeps the test away from the user's
    // real ones.
    InitGlobalSettings(ssIni, temp / "ZV2.ini");
    TSettingsServicesRec settings{};
    FillSettingsServices(settings);
    QWidget form;
    form.setGeometry(40, 50, 320, 240);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    SaveViewerWindow(&settings, "\\Plugins\\Kit", form);
    QWidget other;
    other.setGeometry(0, 0, 100, 100);
    RestoreViewerWindow(&settings, "\\Plugins\\Kit", other);
    EXPECT_EQ(other.geometry(), QRect(40, 50, 320, 240));
    // Saved on a screen of another density: not applied.
    const std::string pos = GetViewerPos(form);
    // The last comma-separated field holds the screen density. Only that field is replaced, for
    // example 96 by 120, so a refusal can come from nothing else.
    std::string denser = pos.substr(0, pos.rfind(',') + 1) + std::to_string(form.logicalDpiX() + 24);
    QWidget third;
    third.setGeometry(5, 5, 90, 90);
    SetViewerPos(third, denser, -1);
    EXPECT_EQ(third.geometry(), QRect(5, 5, 90, 90));
    FreeGlobalSettings();
}

TEST(KitWindowUtils, SideHeadersHighlightTheFocusedSide) {
    QImage image(400, 24, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter p(&image);
        DrawSideHeaders(p, image.rect(), 0, 400, 2, "/home/a/left.bin", "/home/a/right.bin");
    }
    const QPalette pal = QApplication::palette();
    EXPECT_EQ(image.pixelColor(300, 12 + 6), pal.color(QPalette::Highlight));
    EXPECT_EQ(image.pixelColor(3, 20), pal.color(QPalette::Button));
    EXPECT_EQ(image.pixelColor(201, 12), QColor(Qt::white)); // the gap at the middle

    // Override cursors form a stack: each pop brings back the one pushed before it, and the last
    // pop leaves none.
    PushCursor(Qt::WaitCursor);
    PushCursor(Qt::BusyCursor);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    PopCursor();
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    PopCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    PopCursor(); // nothing saved: the normal cursor stays
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
