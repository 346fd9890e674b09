// The folder window over real trees: what it shows and how the user selects.
#include "folder_window_fixture.h"

#include "zvDraw.h"
#include "zvGlyphs.h"
#include "zvTime.h"
#include "zvWindowHelpers.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include <sys/stat.h>

namespace foldertest {
namespace {

// These tests drive a folder window over two small trees on disk, sending it clicks, drags and
// keys as a user would. Results are read back from the row selection, the session, the header and
// path edits, and from grabbed pixels where only the drawing shows the state. Clicks and drags
// name a row and a horizontal distance from the middle of the listing, negative for the left side.
// Expanding, collapsing and sorting are followed by WaitIdle before rows are looked up again,
// because row numbers change with them.
class FolderWindowTest : public TFolderWindowFixture {
protected:
    void BuildTrees() override {
        WriteStateFiles();
        WriteFile(left() / "sub/x.txt", "x");
        WriteFile(right() / "sub/x.txt", "x");
        WriteFile(left() / "sub/deeper/y.txt", "y");
        WriteFile(right() / "sub/deeper/y.txt", "y");
        // The leading dot makes the file hidden and the later mode 0444 makes it read-only, so
        // this one pair carries both attribute letters. The mode is set after writing, as a
        // read-only file could not be written by an ordinary user.
        WriteFile(left() / ".hid", "h");
        WriteFile(right() / ".hid", "h");
        ::chmod((left() / ".hid").c_str(), 0444);
        ::chmod((right() / ".hid").c_str(), 0444);
    }

    // Samples the drawn row at half its height, 5 pixels in from the left edge of the listing or
    // from the right edge of the middle strip. With a row height of 20 and top row 1, row 4 is
    // read at y = 3 * 20 + 10 = 70. The row must be scrolled into view, or the point lies outside
    // the image.
    QColor PixelOfFileBox(int32_t row, int32_t side) {
        const QImage image = form->Listing->viewport()->grab().toImage();
        const int rh = form->Listing->GetRowHeight();
        const int mid = form->Listing->viewport()->width() / 2;
        const int x = side == 1 ? 2 + 3 : mid + kMiddleHalfWidth + 2 + 3;
        const int y = (row - form->Listing->GetTopIndex()) * rh + rh / 2;
        // The grab is in device pixels while x and y are logical ones: at a ratio of 2, the point
        // (5, 70) is read at (10, 140).
        return image.pixelColor(x * image.devicePixelRatio(), y * image.devicePixelRatio());
    }
};

TEST_F(FolderWindowTest, StartShowsThePairInTheCaptionTheStateColoursAndTheStatusTexts) {
    EXPECT_EQ(form->windowTitle().toStdString(), left().string() + " <--> " + right().string() + "  [Zorvane]");
    // RowOf gives -1 for a row that is not shown, which would put the sampled pixel above the
    // image, so the test stops here first.
    ASSERT_GE(RowOf("a.txt"), 0);
    ASSERT_GE(RowOf("only.txt"), 0);
    EXPECT_EQ(PixelOfFileBox(RowOf("a.txt"), 1), ColorFromTColor(Preferences.MatchingColor));
    EXPECT_EQ(PixelOfFileBox(RowOf("only.txt"), 1), ColorFromTColor(Preferences.OrphanColor));
    EXPECT_EQ(PixelOfFileBox(RowOf("b.txt"), 1), ColorFromTColor(Preferences.NewerColor));
    EXPECT_EQ(PixelOfFileBox(RowOf("b.txt"), 2), ColorFromTColor(Preferences.OlderColor));
    EXPECT_EQ(PixelOfFileBox(RowOf("ronly.txt"), 2), ColorFromTColor(Preferences.OrphanColor));

    // Each side counts its shown files with the free space of its mount point.
    const std::string leftStatus = form->StatusPanels[0]->text().toStdString();
    const std::string rightStatus = form->StatusPanels[2]->text().toStdString();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The free space that follows varies by machine and is left unchecked.
    EXPECT_EQ(leftStatus.rfind("4 file(s), ", 0), 0u) << leftStatus;
    EXPECT_EQ(rightStatus.rfind("4 file(s), ", 0), 0u) << rightStatus;
    const std::string mount = MountPointOf(left().string());
    ASSERT_FALSE(mount.empty());
    EXPECT_NE(leftStatus.find(" free on " + mount + ")"), std::string::npos) << leftStatus;
    EXPECT_TRUE(form->StatusPanels[1]->text().isEmpty());
}

TEST_F(FolderWindowTest, FolderGlyphsFollowHiddenColouredAndExpanded) {
    TEntryCompare* sub = PairOf("sub");
    ASSERT_NE(sub, nullptr);
    // This check is what makes the downcast to TFolderCompare below valid.
    ASSERT_TRUE(sub->IsFolderPair());
    // Shown equal and closed: not yet built below, so the plain base.
    const int closed = FolderGlyphIndex(sub, 1, false, false);
    EXPECT_EQ(closed, fgYellow);
    CurrentSession->ExpandFolder(static_cast<TFolderCompare*>(sub));
    WaitIdle();
    EXPECT_EQ(FolderGlyphIndex(sub, 1, false, false), fgYellow + kGlyphExpanded);
    EXPECT_EQ(FolderGlyphIndex(sub, 2, false, false), fgYellow + kGlyphExpanded);
    // With the flag set, both values of the third argument give the teal base, and the expanded
    // offset is still added to it.
    sub->DisplayFiltered = true;
    EXPECT_EQ(FolderGlyphIndex(sub, 1, true, false), fgTeal + kGlyphExpanded);
    EXPECT_EQ(FolderGlyphIndex(sub, 2, false, false), fgTeal + kGlyphExpanded);
    sub->DisplayFiltered = false;
    // Every number has its picture, shared by the listing and the reports.
    for (int n = 1; n <= kFolderGlyphCount; ++n) EXPECT_FALSE(FolderGlyph(n).isNull()) << n;
    // Compare glyphs are numbered from 0 but folder glyphs from 1, so 0 and kFolderGlyphCount + 1
    // are the nearest numbers outside the folder range and must give null pictures.
    for (int i = 0; i < kCompareGlyphCount; ++i) EXPECT_FALSE(CompareGlyph(i).isNull()) << i;
    EXPECT_TRUE(FolderGlyph(0).isNull());
    EXPECT_TRUE(FolderGlyph(kFolderGlyphCount + 1).isNull());
}

TEST_F(FolderWindowTest, CellTextsShowHiddenReadOnlyLettersAndTheDateAloneInANarrowColumn) {
    TEntryCompare* hid = PairOf(".hid");
    ASSERT_NE(hid, nullptr);
    const QFontMetrics metrics = form->Listing->fontMetrics();
    // The widths start at zero, so the attributes column is absent at first and its letters are
    // appended to the name. Once that column gets a width further down, the letters move there and
    // the name stands alone.
    TColumnWidths widths{};
    widths[lcName] = 190;
    // Measured with the listing's own font, so the full date and time fit whatever font is in use.
    // The later width of 40 is too narrow for both and leaves the date.
    widths[lcTime] = metrics.horizontalAdvance(QString::fromStdString(GetSampleDateTimeText())) + 4;
    EXPECT_EQ(FolderCellText(hid, 1, lcName, widths, metrics).toStdString(), ".hid  (hr)");
    const FILETIME t = hid->GetEntry(1)->GetModifiedTime();
    EXPECT_EQ(FolderCellText(hid, 1, lcTime, widths, metrics).toStdString(), FileTimeToText(t));
    widths[lcTime] = 40;
    EXPECT_EQ(FolderCellText(hid, 1, lcTime, widths, metrics).toStdString(), FileTimeToDateText(t));
    widths[lcAttributes] = 60;
    EXPECT_EQ(FolderCellText(hid, 1, lcName, widths, metrics).toStdString(), ".hid");
    EXPECT_EQ(FolderCellText(hid, 1, lcAttributes, widths, metrics).toStdString(), "hr");
    // The size cell groups thousands; a missing side shows nothing.
    TEntryCompare* only = PairOf("only.txt");
    widths[lcSize] = 90;
    EXPECT_EQ(FolderCellText(only, 1, lcSize, widths, metrics).toStdString(), "9 ");
    EXPECT_TRUE(FolderCellText(only, 2, lcName, widths, metrics).isEmpty());
}

TEST_F(FolderWindowTest, ClickOnTheRightSizeHeaderSortsDescendingWithTheArrowThereOnlyThenAscending) {
    TDblHeader* header = form->Header;
    // The size column is found by its kind, not by a fixed position. The same index then serves
    // both header halves.
    int sizeIndex = -1;
    for (int i = 0; i < header->ColumnCount(); ++i)
        if (header->ColumnKind(i) == lcSize) sizeIndex = i;
    ASSERT_GE(sizeIndex, 0);
    TSortHeader* rightHeader = header->RightHeader();
    auto clickSize = [&] {
        // The middle of the section is clicked because a press near a section edge would start a
        // resize instead of a sort.
        const int x = rightHeader->sectionViewportPosition(sizeIndex) + rightHeader->sectionSize(sizeIndex) / 2;
        QTest::mouseClick(rightHeader->viewport(), Qt::LeftButton, {}, QPoint(x, rightHeader->height() / 2));
        WaitIdle();
    };
    clickSize();
    // The sort value combines column, side and direction: side 2 is the right one, direction 1 is
    // descending and 0 ascending. The session's criteria must hold the same value as the header,
    // or the arrow and the row order would disagree.
    EXPECT_EQ(header->GetSortOrder(), MakeSortValue(lcSize, 2, 1));
    EXPECT_EQ(static_cast<uint32_t>(CurrentSession->DisplayCriteria->SortBy), MakeSortValue(lcSize, 2, 1));
    EXPECT_EQ(rightHeader->Sorted(sizeIndex), hsDescending);
    for (int i = 0; i < header->ColumnCount(); ++i) EXPECT_EQ(header->LeftHeader()->Sorted(i), hsUnsorted) << i;
    clickSize();
    EXPECT_EQ(header->GetSortOrder(), MakeSortValue(lcSize, 2, 0));
    EXPECT_EQ(rightHeader->Sorted(sizeIndex), hsAscending);
}

TEST_F(FolderWindowTest, AClickFifteenPixelsFromTheMiddleSelectsBothSidesSixteenOneSide) {
    const int32_t row = RowOf("a.txt");
    // The middle zone includes its limits: -15 and 15 still select both sides, -16 and 16 just
    // one. All clicks hit the same row, so the last two also prove that a click replaces the sides
    // set before: after both comes left alone, then right alone.
    struct TCase {
        int fromMiddle;
        int32_t sides;
    } cases[] = {{-15, SideBoth}, {15, SideBoth}, {0, SideBoth}, {-16, SideLeft}, {16, SideRight}};
    for (const TCase& c : cases) {
        Click(row, c.fromMiddle);
        EXPECT_EQ(list().GetRowSides(row), c.sides) << c.fromMiddle;
        EXPECT_EQ(list().SelectedCount(), 1) << c.fromMiddle;
    }
}

TEST_F(FolderWindowTest, ADragAcrossTheMiddleSelectsBothSides) {
    QWidget* vp = form->Listing->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, RowPoint(0, -200));
    // A move event names no button of its own but must list the left one as held, or the listing
    // could not tell a drag from a plain hover.
    QMouseEvent move(QEvent::MouseMove, RowPoint(2, -200), vp->mapToGlobal(RowPoint(2, -200)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    for (int32_t r = 0; r <= 2; ++r) EXPECT_EQ(list().GetRowSides(r), SideLeft) << r;
    QMouseEvent cross(QEvent::MouseMove, RowPoint(2, 200), vp->mapToGlobal(RowPoint(2, 200)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &cross);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, RowPoint(2, 200));
    // Crossing the middle widens the whole dragged range, including rows 0 and 1, which the
    // pointer passed only on the left. Row 3 was never reached and stays unselected.
    for (int32_t r = 0; r <= 2; ++r) EXPECT_EQ(list().GetRowSides(r), SideBoth) << r;
    EXPECT_EQ(list().GetRowSides(3), 0);
}

TEST_F(FolderWindowTest, ShiftRightTwiceGivesBothThenRightAndShiftLeftOnTheLeftChangesNothing) {
    Click(1, -200);
    Click(2, -200, Qt::ShiftModifier);
    ASSERT_EQ(list().GetRowSides(1), SideLeft);
    ASSERT_EQ(list().GetRowSides(2), SideLeft);
    // The selection is already on the left alone, so there is nothing further left to extend to or
    // to give up.
    QTest::keyClick(form->Listing, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(list().GetRowSides(1), SideLeft);
    // The first Shift+Right adds the right side to every selected row and the second drops the
    // left, so the sides go from left to both to right while the rows stay the same.
    QTest::keyClick(form->Listing, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(list().GetRowSides(1), SideBoth);
    EXPECT_EQ(list().GetRowSides(2), SideBoth);
    QTest::keyClick(form->Listing, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(list().GetRowSides(1), SideRight);
    EXPECT_EQ(list().GetRowSides(2), SideRight);
    EXPECT_EQ(form->Listing->GetCurrentSide(), SideRight);
}

TEST_F(FolderWindowTest, RightClickOnASelectedRowKeepsTheSelectionOnAnUnselectedOneReplacesIt) {
    Click(0, -200);
    Click(2, -200, Qt::ShiftModifier);
    ASSERT_EQ(list().SelectedCount(), 3);
    // The timer has to be queued before the right click: a context menu running its own event loop
    // keeps Click from returning, and the timer then fires inside that loop and closes it. It
    // fires once, so the second click needs another.
    QTimer::singleShot(0, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    Click(1, -200, {}, Qt::RightButton);
    EXPECT_EQ(list().SelectedCount(), 3);
    QTimer::singleShot(0, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    // Row 4 lies outside the selected rows 0 to 2, so it becomes the whole selection and the
    // current row, whereas row 1 above was part of it and changed nothing.
    Click(4, -200, {}, Qt::RightButton);
    EXPECT_EQ(list().SelectedCount(), 1);
    EXPECT_EQ(list().GetRowSides(4), SideLeft);
    EXPECT_EQ(form->Listing->GetItemIndex(), 4);
}

TEST_F(FolderWindowTest, CtrlDragTogglesOnlyTheCurrentSide) {
    // Rows 0..2 selected on the right.
    Click(0, 200);
    Click(2, 200, Qt::ShiftModifier);
    QWidget* vp = form->Listing->viewport();
    // The drag starts on the left although the selection is on the right, so any change to a right
    // side would show that the toggle touched the wrong one.
    QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, RowPoint(1, -200));
    QMouseEvent move(QEvent::MouseMove, RowPoint(3, -200), vp->mapToGlobal(RowPoint(3, -200)), Qt::NoButton,
                     Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(vp, &move);
    // While dragging the listing shows the toggled range.
    EXPECT_EQ(form->Listing->RowSides(1), SideBoth);
    EXPECT_EQ(form->Listing->RowSides(3), SideLeft);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::ControlModifier, RowPoint(3, -200));
    // After the release the same result is in the selection list itself. Rows 1 and 2 had the
    // right side and gain the left, row 3 had none and gets the left, and row 0 keeps the right
    // because the drag began below it.
    EXPECT_EQ(list().GetRowSides(0), SideRight);
    EXPECT_EQ(list().GetRowSides(1), SideBoth);
    EXPECT_EQ(list().GetRowSides(2), SideBoth);
    EXPECT_EQ(list().GetRowSides(3), SideLeft);
    EXPECT_EQ(list().GetRowSides(4), 0);
}

TEST_F(FolderWindowTest, KeypadPlusMinusAndStarExpandCollapseAndOpenTheSubtree) {
    const int32_t row = RowOf("sub");
    Click(row, -200);
    auto* sub = static_cast<TFolderCompare*>(PairOf("sub"));
    QTest::keyClick(form->Listing, Qt::Key_Plus, Qt::KeypadModifier);
    WaitIdle();
    EXPECT_TRUE(sub->Expanded);
    EXPECT_GE(RowOf("sub/x.txt"), 0);
    // Plus opens a single level: the folder sub/deeper is still closed, so the file in it has no
    // row. The star further down opens every level and gives it one.
    EXPECT_EQ(RowOf("sub/deeper/y.txt"), -1);
    QTest::keyClick(form->Listing, Qt::Key_Minus, Qt::KeypadModifier);
    WaitIdle();
    EXPECT_FALSE(sub->Expanded);
    EXPECT_EQ(RowOf("sub/x.txt"), -1);
    QTest::keyClick(form->Listing, Qt::Key_Asterisk, Qt::KeypadModifier);
    WaitIdle();
    EXPECT_GE(RowOf("sub/deeper/y.txt"), 0);
    // A plus that is not on the keypad opens nothing.
    CurrentSession->CollapseFolder(sub);
    WaitIdle();
    // The current row is put back on the closed folder so that the plain plus has something it
    // could expand; otherwise the last check would prove nothing.
    form->Listing->MoveCurrentRow(RowOf("sub"));
    QTest::keyClick(form->Listing, Qt::Key_Plus);
    WaitIdle();
    EXPECT_FALSE(sub->Expanded);
}

// Pixels of the path edit's text area drawn in the given colour.
int PixelsOfColour(TZVHeaderEdit* edit, const QColor& colour) {
    // Only exact matches count. Smoothed letter edges blend into the background and are missed, so
    // callers compare the count with zero and not with a fixed number.
    const QImage image = edit->lineEdit()->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) ++n;
    return n;
}

TEST_F(FolderWindowTest, AClickedRowShowsItsFolderBelowTheBaseInTheSecondColourUntilThePathIsTyped) {
    auto* sub = static_cast<TFolderCompare*>(PairOf("sub"));
    CurrentSession->ExpandSubtree(sub);
    WaitIdle();
    TZVHeaderEdit* leftEdit = form->LeftPathEdit;
    TZVHeaderEdit* rightEdit = form->RightPathEdit;
    const QString leftBase = QString::fromStdString(left().string());
    const QColor blue = leftEdit->ExtraColor();
    // No pixel has the second colour before a click, so any found later must come from the added
    // folder part.
    EXPECT_EQ(PixelsOfColour(leftEdit, blue), 0);

    Click(RowOf("sub/deeper/y.txt"), -200);
    EXPECT_EQ(leftEdit->Base(), leftBase);
    // The extra part runs from the base to the row's folder, with a slash at both ends. A row
    // directly in the base gives "/", and a side without an entry gives an empty text.
    EXPECT_EQ(leftEdit->Extra(), "/sub/deeper/");
    EXPECT_EQ(rightEdit->Extra(), "/sub/deeper/");
    // The extra part is for display only: the edit's text remains the base folder.
    EXPECT_EQ(leftEdit->currentText(), leftBase);
    EXPECT_TRUE(leftEdit->ShowsTwoColors());
    EXPECT_GT(PixelsOfColour(leftEdit, blue), 0);
    EXPECT_GT(PixelsOfColour(rightEdit, blue), 0);

    // A row with no right entry: the right edit shows its base alone.
    Click(RowOf("only.txt"), -200);
    EXPECT_EQ(leftEdit->Extra(), "/");
    EXPECT_EQ(rightEdit->Extra(), "");
    EXPECT_FALSE(rightEdit->ShowsTwoColors());
    EXPECT_EQ(PixelsOfColour(rightEdit, blue), 0);

    // One typed character turns the left display back to the one-colour text.
    Click(RowOf("sub/deeper/y.txt"), -200);
    leftEdit->lineEdit()->setFocus();
    QTest::keyClick(leftEdit->lineEdit(), Qt::Key_End);
    QTest::keyClick(leftEdit->lineEdit(), Qt::Key_X);
    // The focus leaves the edit first, so the pixels are counted at rest and the single colour is
    // not just its look while typing.
    form->Listing->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(leftEdit->currentText(), leftBase + "x");
    EXPECT_FALSE(leftEdit->ShowsTwoColors());
    EXPECT_EQ(PixelsOfColour(leftEdit, blue), 0);
    EXPECT_GT(PixelsOfColour(rightEdit, blue), 0);
}

TEST_F(FolderWindowTest, ABurstOfRowRepaintsPaintsTenTimesAtOnceAndTheRestOnTimerTicks) {
    TDblListBox* listing = form->Listing;
    // A timer still running from earlier painting would hold back some of the paints counted
    // below.
    ASSERT_TRUE(PumpUntil([&] { return !listing->TimerActive(); }));
    const int before = listing->PaintCount();
    // The 25 calls go round rows 0 to 4, five times each. No events are processed in between, so
    // the count right after the loop holds only paints made inside InvalidateRow.
    for (int i = 0; i < 25; ++i) listing->InvalidateRow(i % 5);
    EXPECT_EQ(listing->PaintCount() - before, TDblListBox::kBurstPaints);
    EXPECT_TRUE(listing->TimerActive());
    // The rest is painted on a tick, and after two quiet ticks painting is immediate again.
    ASSERT_TRUE(PumpUntil([&] { return !listing->TimerActive(); }));
    // The waiting rows may share a paint, so the test asks for more paints but not for an exact
    // number.
    EXPECT_GT(listing->PaintCount() - before, TDblListBox::kBurstPaints);
    const int settled = listing->PaintCount();
    listing->InvalidateRow(0);
    EXPECT_EQ(listing->PaintCount(), settled + 1);
}

} // namespace
} // namespace foldertest
