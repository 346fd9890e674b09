// The picture viewer window driven as a user would: menus, keys, the mouse
// and dropped files, on PNG files written here.
#include "frmLumetta.h"
#include "lmSettings.h"
#include "zvTempFolder.h"
#include "zvTestShots.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Three channels of 8 bits and no alpha give the depth of 24 that the size texts end with.
QImage Flat(int w, int h, QColor colour = QColor(120, 120, 120)) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

// The settings, the viewer offset and the box presenter live outside the form and would carry over
// from one test to the next, so the fixture resets them on both sides of a test. Messages the form
// would show in a box land in boxes, where a test can count and read them.
class LumettaWindow : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last, after the form that has files from it loaded.
    TTempFolder temp{"zv-lumwin"};
    std::vector<std::string> boxes;
    std::unique_ptr<TLumettaForm> form;

    void SetUp() override {
        SetPluginBoxPresenter([this](TPluginBox, const std::string& text) { boxes.push_back(text); });
        SetLumettaSettings(TLumettaSettings());
        ViewerOffset() = {};
        // The form is built after the presenter and the default settings are in place, so nothing
        // it does while starting sees the values of an earlier test.
        form = std::make_unique<TLumettaForm>();
        form->resize(900, 500);
        form->show();
    }
    void TearDown() override {
        // The form goes first, while the presenter is still installed. Resetting the settings
        // afterwards also wipes anything the form stored while it closed.
        form.reset();
        SetLumettaSettings(TLumettaSettings());
        ViewerOffset() = {};
        // The presenter's lambda holds this fixture's address, so it must not outlive the test.
        SetPluginBoxPresenter(nullptr);
    }
    std::string Png(const std::string& name, const QImage& image) {
        const std::string path = temp / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        return path;
    }
    // Loading twice in a test writes over the same two files, so the form meets the same names
    // with new contents.
    void Load(const QImage& left, const QImage& right) {
        form->LoadFiles(Png("left.png", left), Png("right.png", right), 0, true);
    }
    // A drag entering at the point, then the drop.
    void Drop(const std::vector<std::string>& names, const QPoint& at) {
        // The mime data is a local object: sendEvent returns after the handlers have run, so it
        // outlives both events. The point is in the form's own coordinates, as the events go
        // straight to the form.
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& n : names)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(n)));
        data.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
    }
    std::string Status() const { return form->StatusText->text().toStdString(); }
    // Index 0 is the offset text of the difference pane, 1 and 2 are the left and right size
    // texts.
    std::string Text(int info) const { return form->Info[info]->text().toStdString(); }
    // Read from the stored settings and not from the form, so a test that checks it also proves
    // that the form saved the zoom.
    int Zoom() const { return LumettaSettings().ZoomFactor; }
};

TEST_F(LumettaWindow, ThePairSetsCaptionPanesAndStatus) {
    QImage right = Flat(40, 30);
    Load(Flat(40, 30), right);
    EXPECT_EQ(form->windowTitle(), "left.png [Lumetta]");
    EXPECT_EQ(Status(), "Images match");
    EXPECT_EQ(Text(1), "40 x 30 x 24");
    EXPECT_EQ(Text(0), "Offset (0,0)");
    EXPECT_EQ(form->Image[1]->size(), QSize(40, 30));
    EXPECT_TRUE(form->CopyItem->isEnabled());
    // Green is 145 - 120 = 25 off and still counts as similar. The pixel changed next is 120 - 94
    // = 26 off in blue and does not, so the two together pin the default tolerance at 25.
    right.setPixelColor(5, 5, QColor(120, 145, 120));
    Load(Flat(40, 30), right);
    EXPECT_EQ(Status(), "Images are similar");
    right.setPixelColor(6, 5, QColor(120, 120, 94));
    Load(Flat(40, 30), right);
    EXPECT_EQ(Status(), "Images do not match");
    // The difference picture: the exact colour, blue and red for the two pixels.
    const QImage& diff = form->Picture(0);
    EXPECT_EQ(diff.pixelColor(0, 0), QColor(0, 0, 0));
    EXPECT_EQ(diff.pixelColor(5, 5), QColor(0, 0, 255));
    EXPECT_EQ(diff.pixelColor(6, 5), QColor(255, 0, 0));

    // Only a right file: its name gives the caption; the left box has no menu.
    form->LoadFiles("", Png("only.png", Flat(10, 10)), 0, true);
    EXPECT_EQ(form->windowTitle(), "only.png [Lumetta]");
    EXPECT_EQ(form->Box[1]->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(form->Box[2]->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(Text(1), "");
    EXPECT_EQ(Status(), ""); // one side missing
    form->LoadFiles("", "", 0, true);
    EXPECT_EQ(form->windowTitle(), "Lumetta");
    EXPECT_FALSE(form->CopyItem->isEnabled());
    EXPECT_EQ(Status(), "Images match"); // two empty pictures
}

// No file is loaded again between these steps: the status is read straight after a control
// changes, so the new comparison must be finished when trigger() or setValue() returns.
TEST_F(LumettaWindow, StyleToleranceAndStretchCompareAgain) {
    QImage right = Flat(20, 20);
    right.setPixelColor(3, 3, QColor(150, 120, 120)); // 30 off in red
    Load(Flat(20, 20), right);
    EXPECT_EQ(Status(), "Images do not match");
    EXPECT_TRUE(form->ToleranceEdit->isEnabled());
    // The tolerance equals the difference of 150 - 120 = 30 exactly, so the limit itself still
    // counts as similar.
    form->ToleranceEdit->setValue(30);
    EXPECT_EQ(Status(), "Images are similar");
    // The item is a toggle. The second trigger below switches it off again, so that the range mode
    // is tested without it.
    form->SimilarAsExactItem->trigger();
    EXPECT_EQ(Status(), "Images match");
    form->SimilarAsExactItem->trigger();
    // Range mode knows no similar pixels; its picture shows the red difference in yellow.
    form->StyleItems[2]->trigger();
    EXPECT_EQ(Status(), "Images do not match");
    EXPECT_FALSE(form->ToleranceEdit->isEnabled());
    EXPECT_EQ(form->Picture(0).pixelColor(3, 3), QColor(70, 70, 0));
    form->StyleItems[0]->trigger();
    // Style 0 has no difference pane; style 3 brings it back.
    EXPECT_TRUE(form->Border[0]->isHidden());
    form->StyleItems[3]->trigger();
    EXPECT_FALSE(form->Border[0]->isHidden());
    // This style shows the exclusive or of the two colours: 150 ^ 120 is 238 in red, and the equal
    // green and blue channels give 0.
    EXPECT_EQ(form->Picture(0).pixelColor(3, 3), QColor(150 ^ 120, 0, 0));
    form->StyleItems[1]->trigger();

    Load(Flat(10, 10), Flat(30, 20));
    EXPECT_EQ(Status(), "Images do not match");
    // The small left picture grows to the right one's 30 x 20. Both are of one colour, so scaling
    // brings in no new values and they match. The text keeps the size of the file, and switching
    // back restores the 10 x 10 picture.
    form->StretchItem->trigger();
    EXPECT_EQ(Status(), "Images match");
    EXPECT_EQ(Text(1), "10 x 10 x 24 (stretched)");
    EXPECT_EQ(Text(2), "30 x 20 x 24");
    EXPECT_EQ(form->Picture(1).size(), QSize(30, 20));
    form->StretchItem->trigger();
    EXPECT_EQ(Text(1), "10 x 10 x 24");
    EXPECT_EQ(form->Picture(1).size(), QSize(10, 10));
}

TEST_F(LumettaWindow, DraggingInTheDifferencePaneMovesTheOffset) {
    // Neighbouring pixels differ in colour, so a shift of one pixel already shows as a mismatch,
    // which a plain picture would hide where the two overlap. The largest values, 39 * 6 = 234 and
    // 29 * 8 = 232, stay within a channel.
    QImage pattern(40, 30, QImage::Format_RGB888);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            pattern.setPixelColor(x, y, QColor(x * 6, y * 8, 100));
    Load(pattern, pattern);
    EXPECT_EQ(Status(), "Images match");
    QWidget* diff = form->Image[0];
    // The move to x = 12 is too short to start a drag. The one to x = 15 starts it and becomes the
    // point to measure from, so the offset is 18 - 15 = 3 and not 18 - 10 = 8.
    QTest::mousePress(diff, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(diff, QPoint(12, 11)); // under 4 pixels: nothing yet
    EXPECT_EQ(Text(0), "Offset (0,0)");
    QTest::mouseMove(diff, QPoint(15, 10)); // moved: this is the reference
    QTest::mouseMove(diff, QPoint(18, 10));
    QTest::mouseRelease(diff, Qt::LeftButton, Qt::NoModifier, QPoint(18, 10));
    EXPECT_EQ(Text(0), "Offset (3,0)");
    EXPECT_EQ(Status(), "Images do not match");
    EXPECT_TRUE(form->ResetOffsetItem->isEnabled());
    EXPECT_EQ(form->FocusedBox(), 0);
    // Arrow keys in the difference box: 1 pixel, 5 with Ctrl.
    QTest::keyClick(form->Box[0], Qt::Key_Left);
    QTest::keyClick(form->Box[0], Qt::Key_Up, Qt::ControlModifier);
    // From (3,0) the left key takes 1 off x, and up with Ctrl takes 5 off y.
    EXPECT_EQ(Text(0), "Offset (2,-5)");
    // A click on the offset resets it and compares again.
    QTest::mouseClick(form->Info[0], Qt::LeftButton);
    EXPECT_EQ(Text(0), "Offset (0,0)");
    EXPECT_EQ(Status(), "Images match");
    EXPECT_FALSE(form->ResetOffsetItem->isEnabled());
    // At 200 percent a drag of 4 pixels moves the picture by 2.
    form->ZoomClick(1);
    form->ZoomClick(1);
    // Two steps through the zoom list, 100 to 150 to 200. The drag below relies on this factor,
    // hence the assert.
    ASSERT_EQ(Zoom(), 200);
    QTest::mousePress(diff, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QTest::mouseMove(diff, QPoint(30, 36));
    // The first move of 6 pixels starts the drag at y = 36. The remaining 40 - 36 = 4 screen
    // pixels are 2 picture pixels at 200 percent.
    QTest::mouseMove(diff, QPoint(30, 40));
    QTest::mouseRelease(diff, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    EXPECT_EQ(Text(0), "Offset (0,2)");
}

TEST_F(LumettaWindow, ZoomStepsThroughTheListAndTheBoxTakesNumbers) {
    Load(Flat(40, 30), Flat(40, 30));
    // A factor outside the list goes to the nearest listed one in the given direction, so 120
    // becomes 150 or 100. At the ends, 500 stays when stepping up and 1 when stepping down, while
    // 700 comes back to 500.
    struct Row {
        int from, direction, to;
    } rows[] = {{100, 1, 150}, {120, 1, 150}, {120, -1, 100}, {500, 1, 500}, {1, -1, 1}, {1, 1, 10}, {700, -1, 500}};
    for (const Row& row : rows) {
        // The factor is written behind the form's back, so ZoomClick has to start from the stored
        // setting and not from a value of its own.
        UpdateLumettaSettings([&](TLumettaSettings& s) { s.ZoomFactor = row.from; });
        form->ZoomClick(row.direction);
        EXPECT_EQ(Zoom(), row.to) << row.from << " " << row.direction;
    }
    form->ZoomClick(-1); // 500 -> 400
    EXPECT_EQ(form->ZoomEdit->currentText(), "400%");
    // 40 x 30 at 400 percent. The difference pane follows the same zoom.
    EXPECT_EQ(form->Image[1]->size(), QSize(160, 120));
    EXPECT_EQ(form->Image[0]->size(), QSize(160, 120));
    QLineEdit* edit = form->ZoomEdit->lineEdit();
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, "7a5%"); // the letter is dropped
    EXPECT_EQ(edit->text(), "75%");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Zoom(), 75);
    // 30 * 75 / 100 is 22.5: sizes are cut down to whole pixels, not rounded up.
    EXPECT_EQ(form->Image[2]->size(), QSize(30, 22));
    // Zero and an empty text are no zoom factors, so Return puts the last good one back in the
    // box.
    for (const char* typed : {"0", ""}) {
        edit->clear();
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(edit->text(), "75%") << typed;
    }
    // Escape drops the typed digits and leaves the zoom as it was.
    QTest::keyClicks(edit, "33");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), "75%");
    EXPECT_EQ(Zoom(), 75);
}

TEST_F(LumettaWindow, AutoZoomFitsThePicturesAndAutoSizeFitsTheWindow) {
    Load(Flat(600, 300), Flat(600, 300));
    form->AutoZoomItem->trigger();
    const int zoom = Zoom();
    // Three panes side by side share a window 900 wide, at most 300 pixels each, so a picture 600
    // wide has to shrink.
    EXPECT_LT(zoom, 100);
    for (int tag : {0, 1, 2})
        EXPECT_LE(form->Image[tag]->width(), form->Box[tag]->viewport()->width()) << tag;
    // Zooming by hand ends AutoZoom.
    form->ZoomClick(1);
    EXPECT_FALSE(form->AutoZoomItem->isChecked());
    EXPECT_EQ(LumettaSettings().AutoMode, 0);

    // The click above left another factor behind, and the pane sizes expected below are those at
    // 100 percent.
    UpdateLumettaSettings([](TLumettaSettings& s) { s.ZoomFactor = 100; });
    Load(Flat(100, 250), Flat(100, 250));
    form->AutoSizeItem->trigger();
    // The panes get their new sizes through queued layout events, which have to run before the
    // sizes are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(LumettaSettings().AutoMode, 1);
    EXPECT_FALSE(form->AutoZoomItem->isChecked());
    // Each pane holds its picture without scrolling.
    for (int tag : {0, 1, 2}) {
        EXPECT_EQ(form->Box[tag]->viewport()->size(), QSize(100, 250)) << tag;
        EXPECT_FALSE(form->Box[tag]->horizontalScrollBar()->isVisible());
    }
    // The program's own sizing keeps AutoSize; a size the user gives ends it.
    form->ZoomClick(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->AutoSizeItem->isChecked());
    // 150 percent of 100 x 250: the window grew along with the zoom.
    EXPECT_EQ(form->Box[1]->viewport()->size(), QSize(150, 375));
    form->resize(form->width() + 50, form->height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->AutoSizeItem->isChecked());
    EXPECT_EQ(LumettaSettings().AutoMode, 0);
}

TEST_F(LumettaWindow, AutoZoomShowsTheWholePictureWithoutScrollBars) {
    // Shapes whose exact fit lies just above a whole factor: rounded, they
    // would stand a few pixels out of their boxes.
    const QSize shapes[] = {{3000, 200}, {200, 3000}, {1234, 987}, {600, 300}};
    for (const QSize& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.width()) + " x " + std::to_string(shape.height()));
        UpdateLumettaSettings([](TLumettaSettings& s) {
            s.AutoMode = 0;
            s.ZoomFactor = 100;
        });
        // Writing AutoMode into the settings does not uncheck the menu item. It must be off here
        // because trigger() toggles: on a checked item it would switch AutoZoom off for the next
        // shape.
        form->AutoZoomItem->setChecked(false);
        Load(Flat(shape.width(), shape.height()), Flat(shape.width(), shape.height()));
        form->AutoZoomItem->trigger();
        QCoreApplication::processEvents();
        for (int tag : {0, 1, 2}) {
            QScrollArea* box = form->Box[tag];
            EXPECT_FALSE(box->horizontalScrollBar()->isVisible()) << tag;
            EXPECT_FALSE(box->verticalScrollBar()->isVisible()) << tag;
            EXPECT_LE(form->Image[tag]->width(), box->viewport()->width()) << tag;
            EXPECT_LE(form->Image[tag]->height(), box->viewport()->height()) << tag;
        }
        // One step larger would not fit.
        const int next = Zoom() + 1;
        const int boxWidth = form->Box[1]->viewport()->width(), boxHeight = form->Box[1]->viewport()->height();
        // The tighter direction sets the zoom, so it is enough that one of the two would overflow.
        // For example, a picture 3000 wide in a pane 290 wide gets 9 percent, 270 pixels, since 10
        // percent would need 300.
        EXPECT_TRUE(shape.width() * next / 100 > boxWidth || shape.height() * next / 100 > boxHeight) << Zoom();
        KeepShot(form.get(), QString("lumetta-autozoom-%1x%2").arg(shape.width()).arg(shape.height()));
    }
}

TEST_F(LumettaWindow, ScrollBarsShowOnlyForAPictureLargerThanItsPane) {
    UpdateLumettaSettings([](TLumettaSettings& s) {
        s.AutoMode = 0;
        s.ZoomFactor = 100;
    });
    form->AutoZoomItem->setChecked(false);
    form->AutoSizeItem->setChecked(false);
    Load(Flat(40, 30), Flat(40, 30));
    QCoreApplication::processEvents();
    // Measured while a small picture is loaded and no bar takes space from the viewport. This is
    // the largest picture that must still show without bars, and it is the second case below.
    const QSize pane = form->Box[1]->viewport()->size();
    struct TCase {
        QSize shape;
        bool across, down;
    };
    // The oversized cases are only 20 pixels in the other direction, so the room one bar takes
    // cannot bring up the second.
    const TCase cases[] = {
        {{40, 30}, false, false},
        {pane, false, false},
        {{pane.width() + 200, 20}, true, false},
        {{20, pane.height() + 200}, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.shape.width()) + " x " + std::to_string(c.shape.height()));
        Load(Flat(c.shape.width(), c.shape.height()), Flat(c.shape.width(), c.shape.height()));
        QCoreApplication::processEvents();
        for (int tag : {1, 2}) {
            EXPECT_EQ(form->Box[tag]->horizontalScrollBar()->isVisible(), c.across) << tag;
            EXPECT_EQ(form->Box[tag]->verticalScrollBar()->isVisible(), c.down) << tag;
        }
    }
}

// The pictures differ in size, so the panes cannot share a scroll value: what carries over is the
// share of each bar's own range, half to half and end to end.
TEST_F(LumettaWindow, ScrollingOnePaneScrollsTheOthers) {
    Load(Flat(1000, 800), Flat(500, 400));
    QScrollBar* left = form->Box[1]->horizontalScrollBar();
    QScrollBar* right = form->Box[2]->horizontalScrollBar();
    // With an empty range the comparisons below would hold as 0 == 0 and prove nothing.
    ASSERT_GT(left->maximum(), 0);
    ASSERT_GT(right->maximum(), 0);
    left->setValue(left->maximum() / 2);
    EXPECT_EQ(right->value(), right->maximum() / 2);
    EXPECT_EQ(form->Box[0]->horizontalScrollBar()->value(), form->Box[0]->horizontalScrollBar()->maximum() / 2);
    form->Box[2]->verticalScrollBar()->setValue(form->Box[2]->verticalScrollBar()->maximum());
    EXPECT_EQ(form->Box[1]->verticalScrollBar()->value(), form->Box[1]->verticalScrollBar()->maximum());
    // Arrow keys in a side box move all three; dragging a side picture too.
    left->setValue(0);
    QTest::keyClick(form->Box[1], Qt::Key_Right, Qt::ControlModifier);
    // One arrow key with Ctrl scrolls 20 pixels. The offset text stays at zero, because arrows
    // shift the picture only in the difference box.
    EXPECT_EQ(left->value(), 20);
    EXPECT_EQ(Text(0), "Offset (0,0)");
    QWidget* image = form->Image[1];
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    // The first move starts the drag, the second pulls the picture 30 pixels to the left, which
    // brings later columns into view and so raises the scroll value.
    QTest::mouseMove(image, QPoint(90, 100));
    QTest::mouseMove(image, QPoint(60, 100));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(60, 100));
    EXPECT_GT(left->value(), 20);
    EXPECT_GT(right->value(), 0);
}

TEST_F(LumettaWindow, CopyPutsTheFocusedPictureOnTheClipboard) {
    Load(Flat(12, 8, QColor(10, 20, 30)), Flat(6, 4, QColor(200, 100, 50)));
    // A click near the right end of the header gives the focus to the right side, and the copy
    // takes its picture from there.
    QTest::mouseClick(form->Header, Qt::LeftButton, Qt::NoModifier, QPoint(form->Header->width() - 5, 5));
    EXPECT_EQ(form->FocusedSide, 2);
    form->CopyItem->trigger();
    QImage copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(6, 4));
    EXPECT_EQ(copied.pixelColor(1, 1), QColor(200, 100, 50));
    // A press and release without a move is a plain click. It takes the focus off the right side,
    // so the copy is 12 x 8 and no longer 6 x 4.
    QTest::mousePress(form->Image[0], Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    QTest::mouseRelease(form->Image[0], Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    form->CopyItem->trigger();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(12, 8));
}

// The side under the pointer takes the first file and the other side the second; the third is
// ignored.
TEST_F(LumettaWindow, TwoFilesDroppedOnTheRightHalfLoadRightThenLeft) {
    const std::string first = Png("first.png", Flat(8, 8, Qt::red)), second = Png("second.png", Flat(9, 9));
    // Paths longer than any fixed buffer.
    std::filesystem::create_directories(std::filesystem::path(temp / std::string(200, 'd')) / std::string(200, 'e'));
    // Two folder names of 200 letters make the path longer than 400 characters while each name
    // stays within the 255 bytes that common file systems allow.
    const std::string third = Png(std::string(200, 'd') + "/" + std::string(200, 'e') + "/third.png", Flat(7, 7));
    // Three quarters along the header lies in the right half. The point is mapped to the form
    // because Drop sends its events there.
    Drop({first, second, third}, form->Header->mapTo(form.get(), QPoint(form->Header->width() * 3 / 4, 5)));
    EXPECT_EQ(form->RightName, first);
    EXPECT_EQ(form->LeftName, second);
    EXPECT_EQ(form->FocusedSide, 2);
    EXPECT_EQ(Text(2), "8 x 8 x 24");
    // Dropped on the left box, one long path: the left side.
    Drop({third}, form->Box[1]->mapTo(form.get(), QPoint(10, 10)));
    EXPECT_EQ(form->LeftName, third);
    // A single file replaces one side and leaves the other alone.
    EXPECT_EQ(form->RightName, first);
    EXPECT_EQ(Text(1), "7 x 7 x 24");
}

TEST_F(LumettaWindow, AnUnreadableSideShowsItsErrorAndLeavesThePairUnknown) {
    const std::string corrupt = temp / "corrupt.png";
    std::ofstream(corrupt) << "not a picture";
    form->LoadFiles(corrupt, Png("good.png", Flat(4, 4)), 0, true);
    ASSERT_EQ(boxes.size(), 1u);
    // rfind from position 0 tests the beginning only, so the reason that follows the blank line
    // may read as it likes.
    EXPECT_EQ(boxes[0].rfind("Error loading " + corrupt + "\n\n", 0), 0u) << boxes[0];
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Text(1), "");
    EXPECT_EQ(Text(2), "4 x 4 x 24");
    // Neither side readable: still nothing, never "Images match".
    form->LoadFiles(corrupt, temp / "missing.png", 0, true);
    // One box from before and two new ones. The corrupt file reports again under the same name, so
    // a failed load is not remembered as done.
    EXPECT_EQ(boxes.size(), 3u);
    EXPECT_EQ(Status(), "");
}

TEST_F(LumettaWindow, OpenPutsTheChosenFileOnTheFocusedSide) {
    Load(Flat(5, 5), Flat(5, 5));
    const std::string chosen = Png("chosen.png", Flat(9, 6));
    QTest::mouseClick(form->Header, Qt::LeftButton, Qt::NoModifier, QPoint(form->Header->width() - 5, 5));
    std::string title;
    QTimer answer;
    // trigger() does not return while the modal dialog is open, so the dialog has to be answered
    // from a timer that fires inside its event loop. Ticks before the dialog is up find no modal
    // file dialog and do nothing.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle().toStdString();
            dialog->selectFile(QString::fromStdString(chosen));
            // QFileDialog makes its accept() protected, while the same virtual method is public in
            // QDialog, so the call goes through the base class.
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    answer.start(10);
    for (QAction* a : form->findChildren<QAction*>())
        if (a->text() == "&Open") a->trigger();
    // The title was taken inside the dialog's loop; if no dialog had come up it would still be
    // empty.
    EXPECT_EQ(title, "Open File - Right Side");
    EXPECT_EQ(form->RightName, chosen);
    EXPECT_EQ(Text(2), "9 x 6 x 24");
    EXPECT_EQ(Status(), "Images do not match");
}

TEST_F(LumettaWindow, HelpWithoutItsPagesSaysSo) {
    for (QAction* a : form->findChildren<QAction*>())
        if (a->text() == "Contents and Index") a->trigger();
    // Comparing the whole list also proves that no second box followed.
    EXPECT_EQ(boxes, (std::vector<std::string>{"HTML help not installed"}));
}

TEST_F(LumettaWindow, LayoutsSplitThePanel) {
    Load(Flat(10, 10), Flat(10, 10));
    const int w = form->MainPanel->width();
    EXPECT_EQ(form->Border[1]->width(), w / 3);
    // right() is the last column inside the rectangle, so the last pane reaches the panel's edge
    // and takes up what the division by three leaves over.
    EXPECT_EQ(form->Border[2]->geometry().right(), w - 1);
    form->OverUnderItem->trigger();
    const int h = form->MainPanel->height();
    EXPECT_EQ(form->Border[1]->height(), h / 3);
    EXPECT_EQ(form->Border[1]->width(), w);
    EXPECT_FALSE(LumettaSettings().SideBySide);
    form->StyleItems[0]->trigger();
    // Without the difference pane the two pictures share the height by halves.
    EXPECT_EQ(form->Border[1]->height(), h / 2);
}

} // namespace
