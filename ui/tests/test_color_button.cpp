// The colour button offscreen: its palette with the 21st cell, choosing by
// press and release on one cell, change notices, and the colour dialog with
// its custom colours.
#include "zvColorButton.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QColorDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The centre is rounded down to a whole pixel: the 21st cell's rect, (58, 106) and 16 by 16, gives
// (65, 113). That is well inside the cell, so clicks and pixel reads at it miss the border.
QPoint CellCentre(int cell) {
    return TPopUpColorBox::CellRect(cell).center();
}

// A deletion asked for with deleteLater stays queued until an event loop takes it, and a test body
// runs outside one. Sending these events by hand, for all receivers, lets the checks after a close
// see PopUp() without the old palette.
void DeleteClosed() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct ColorButtonTest : ::testing::Test {
    ColorButtonTest() {
        form.resize(200, 100);
        // The form owns the button as its parent, so the fixture keeps a plain pointer and does
        // not delete it.
        button = new TWin95ColorButton(&form);
        button->move(10, 10);
        QObject::connect(button, &TWin95ColorButton::ColorChange, [this] { ++changes; });
        QObject::connect(button, &TWin95ColorButton::ColorDlgOK, [this] { ++dialogOKs; });
        form.show();
    }
    // Tests may end with the palette still open. It is closed and its deletion carried out here,
    // while the form and the button still exist, as members are destroyed only after this body.
    ~ColorButtonTest() override {
        if (TPopUpColorBox* popUp = button->PopUp()) popUp->close();
        DeleteClosed();
    }
    // Goes through a real click, so the whole opening path runs. The result is null if no palette
    // opened, which is why callers assert on it before use.
    TPopUpColorBox* Open() {
        QTest::mouseClick(button, Qt::LeftButton);
        return button->PopUp();
    }

    QWidget form;
    TWin95ColorButton* button;
    int changes = 0;
    int dialogOKs = 0;
};

TEST_F(ColorButtonTest, ShowsItsColourAndItsDefaults) {
    EXPECT_EQ(button->size(), QSize(46, 24));
    EXPECT_EQ(button->Color(), 0xFFFFFF);
    EXPECT_EQ(button->ButtonCaption(), "&More...");
    EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
    // The colour has blue in its high byte: 0x563412 is blue 0x56, green 0x34, red 0x12.
    // QImage::pixel gives alpha, red, green, blue, so the same colour reads 0xFF123456.
    button->SetColor(0x563412);
    // The well's middle shows the colour (0x00BBGGRR).
    EXPECT_EQ(button->grab().toImage().pixel(15, 12), 0xFF123456u);
    button->setEnabled(false);
    // A disabled button hides its colour: the well is painted in the palette's button colour
    // instead.
    EXPECT_EQ(QColor(button->grab().toImage().pixel(15, 12)), button->palette().color(QPalette::Button));
}

TEST_F(ColorButtonTest, SettingTheColourItHasSendsNoNotice) {
    // White is already the starting colour, so this call must not count. After it only the real
    // change to red does, and repeating red leaves the count at 1.
    button->SetColor(0xFFFFFF);
    EXPECT_EQ(changes, 0);
    button->SetColor(0x0000FF);
    EXPECT_EQ(changes, 1);
    button->SetColor(0x0000FF);
    EXPECT_EQ(changes, 1);
}

TEST_F(ColorButtonTest, AColourOutsideThePaletteIsTheSelected21stCell) {
    // This colour is not in the palette, which is what makes the extra cell appear. It also sends
    // the one notice that the count further down includes.
    button->SetColor(0x563412);
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] {
        ++clicks;
        EXPECT_NE(button->PopUp(), nullptr); // open before the owner hears of the click
    });
    TPopUpColorBox* popUp = Open();
    ASSERT_NE(popUp, nullptr);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(popUp->objectName(), "PopUpColorBox");
    EXPECT_EQ(popUp->size(), QSize(78, 128));
    EXPECT_TRUE(popUp->isVisible());
    // Below the button's lower left corner.
    EXPECT_EQ(popUp->geometry().topLeft(), button->mapToGlobal(QPoint(-1, button->height() + 2)));
    EXPECT_TRUE(popUp->CustomCellShown());
    EXPECT_EQ(popUp->SelectedCell(), TPopUpColorBox::kCustomCell);
    EXPECT_EQ(TPopUpColorBox::CellRect(TPopUpColorBox::kCustomCell), QRect(58, 106, 16, 16));
    const QImage shown = popUp->grab().toImage();
    EXPECT_EQ(shown.pixel(CellCentre(TPopUpColorBox::kCustomCell)), 0xFF123456u);
    // Both checks pin the byte order of the painted cells: cell 1 holds red and cell 3 blue, which
    // would change places if the bytes were read the wrong way round.
    EXPECT_EQ(shown.pixel(CellCentre(1)), 0xFFFF0000u); // $0000FF is red
    EXPECT_EQ(shown.pixel(CellCentre(3)), 0xFF0000FFu);
    EXPECT_EQ(popUp->MoreButton->text(), "&More...");
    EXPECT_EQ(popUp->MoreButton->geometry(), QRect(3, 101, 53, 22));

    // Choosing the 21st cell keeps the colour and closes.
    QTest::mouseClick(popUp, Qt::LeftButton, Qt::NoModifier, CellCentre(TPopUpColorBox::kCustomCell));
    DeleteClosed();
    EXPECT_EQ(button->PopUp(), nullptr);
    EXPECT_EQ(button->Color(), 0x563412);
    // Still the 1 from setting the colour at the start: choosing a cell with the colour the button
    // already has sends no second notice.
    EXPECT_EQ(changes, 1);

    // White is the first cell, and the 21st is not there to choose.
    button->SetColor(0xFFFFFF);
    popUp = Open();
    ASSERT_NE(popUp, nullptr);
    EXPECT_EQ(popUp->SelectedCell(), 0);
    EXPECT_FALSE(popUp->CustomCellShown());
    // CellRect is static and still gives a place for the 21st cell, but CellAt answers -1 there
    // while the cell is not shown, so a click cannot choose it.
    EXPECT_EQ(popUp->CellAt(CellCentre(TPopUpColorBox::kCustomCell)), -1);
    EXPECT_EQ(QColor(popUp->grab().toImage().pixel(CellCentre(TPopUpColorBox::kCustomCell))),
              popUp->palette().color(QPalette::Button));
}

TEST_F(ColorButtonTest, NearTheScreensCornerThePaletteOpensAboveAndInside) {
    const QRect area = button->screen()->availableGeometry();
    // The button lands 40 pixels above the area's bottom and 50 left of its right edge. The
    // palette, 78 by 128, fits neither below it nor to the right from there.
    form.setGeometry(QRect(area.right() - 60, area.bottom() - 50, 60, 50));
    QApplication::processEvents();
    TPopUpColorBox* popUp = Open();
    ASSERT_NE(popUp, nullptr);
    const QRect at = popUp->geometry();
    // 130 is the palette's height of 128 plus the same gap of 2 that it keeps when it opens below.
    EXPECT_EQ(at.top(), button->mapToGlobal(QPoint(0, 0)).y() - 130);
    // Starting one pixel left of the button it would pass the right edge by 26, so it is moved
    // left until the two edges meet.
    EXPECT_EQ(at.right(), area.right());
}

TEST_F(ColorButtonTest, OnlyAPressAndReleaseOnOneCellChoosesIt) {
    TPopUpColorBox* popUp = Open();
    ASSERT_NE(popUp, nullptr);
    QTest::mousePress(popUp, Qt::LeftButton, Qt::NoModifier, CellCentre(0));
    // The hot cell follows the mouse even while the button is held, but the cell that was pressed
    // stays 0, so the release on 3 does not match.
    QTest::mouseMove(popUp, CellCentre(3));
    EXPECT_EQ(popUp->HotCell(), 3);
    QTest::mouseRelease(popUp, Qt::LeftButton, Qt::NoModifier, CellCentre(3));
    DeleteClosed();
    // Pending deletions have been carried out by now, so finding the same palette proves that it
    // was not closed.
    EXPECT_EQ(button->PopUp(), popUp);
    EXPECT_EQ(button->Color(), 0xFFFFFF);
    EXPECT_EQ(changes, 0);

    // A release between cells chooses nothing either.
    QTest::mousePress(popUp, Qt::LeftButton, Qt::NoModifier, CellCentre(2));
    QTest::mouseRelease(popUp, Qt::LeftButton, Qt::NoModifier, QPoint(21, 21));
    EXPECT_EQ(button->Color(), 0xFFFFFF);

    QTest::mousePress(popUp, Qt::LeftButton, Qt::NoModifier, CellCentre(8));
    QTest::mouseRelease(popUp, Qt::LeftButton, Qt::NoModifier, CellCentre(8));
    DeleteClosed();
    // Cell 8 is dark blue: the 0x80 stands in the high byte, which is blue.
    EXPECT_EQ(button->Color(), 0x800000);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(button->PopUp(), nullptr);
}

TEST_F(ColorButtonTest, KeysOpenAndEscapeCloses) {
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    TPopUpColorBox* popUp = button->PopUp();
    ASSERT_NE(popUp, nullptr);
    QTest::keyClick(popUp, Qt::Key_Escape);
    DeleteClosed();
    EXPECT_EQ(button->PopUp(), nullptr);
    QTest::keyClick(button, Qt::Key_Space);
    // The palette is left open here on purpose of the check; the fixture's destructor closes it.
    EXPECT_NE(button->PopUp(), nullptr);
    EXPECT_EQ(changes, 0);
}

// Runs answer on the colour dialog once it is open.
void OnColorDialog(std::function<void(QColorDialog*)> answer) {
    // Must be called before the click on MoreButton, because that click does not return until the
    // dialog is closed. The zero timer fires in the dialog's own event loop. The lambda copies
    // answer, as this function has returned by then.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        answer(dialog);
    });
}

TEST_F(ColorButtonTest, MoreOpensTheColourDialogAndOKCopiesTheCustomColoursBack) {
    button->SetColor(0x0000FF);
    // Setting red above counted as a change; from here on only what the dialog does is counted.
    changes = 0;
    // Entries are a name, "=" and BBGGRR digits. The lower-case name is still matched, a missing
    // name and a value that is no number both give white.
    button->ColorDlgCustomColors = {"ColorA=0000FF", "colorc=00FF00", "ColorD=nonsense"};
    TPopUpColorBox* popUp = Open();
    ASSERT_NE(popUp, nullptr);
    QColor shownCurrent;
    QColor customs[4];
    OnColorDialog([&](QColorDialog* dialog) {
        EXPECT_FALSE(button->PopUp()->isVisible()); // hidden while the dialog is up
        shownCurrent = dialog->currentColor();
        for (int i = 0; i < 4; ++i)
            customs[i] = QColorDialog::customColor(i);
        // Index 5 is the sixth letter, F. Pure blue is written with blue first, so it comes back
        // as "ColorF=FF0000".
        QColorDialog::setCustomColor(5, QColor(0, 0, 255));
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        dialog->accept();
    });
    QTest::mouseClick(popUp->MoreButton, Qt::LeftButton);
    DeleteClosed();
    EXPECT_EQ(shownCurrent, QColor(255, 0, 0));
    EXPECT_EQ(customs[0], QColor(255, 0, 0));
    EXPECT_EQ(customs[1], QColor(255, 255, 255)); // absent
    EXPECT_EQ(customs[2], QColor(0, 255, 0));
    EXPECT_EQ(customs[3], QColor(255, 255, 255)); // not a number
    // OK rewrites the whole list, one entry for each of the dialog's 16 custom colours, A to P,
    // whatever was in it before. Names come back in one spelling, so "colorc" turns into "ColorC".
    ASSERT_EQ(button->ColorDlgCustomColors.size(), 16u);
    EXPECT_EQ(button->ColorDlgCustomColors[0], "ColorA=0000FF");
    EXPECT_EQ(button->ColorDlgCustomColors[2], "ColorC=00FF00");
    EXPECT_EQ(button->ColorDlgCustomColors[5], "ColorF=FF0000");
    EXPECT_EQ(button->ColorDlgCustomColors[15], "ColorP=FFFFFF");
    EXPECT_EQ(dialogOKs, 1);
    EXPECT_EQ(button->Color(), 0x563412);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(button->PopUp(), nullptr);
}

TEST_F(ColorButtonTest, ACancelledColourDialogChangesNothingAndClosesThePalette) {
    button->ColorDlgCustomColors = {"ColorA=0000FF"};
    TPopUpColorBox* popUp = Open();
    ASSERT_NE(popUp, nullptr);
    OnColorDialog([](QColorDialog* dialog) {
        // A colour picked in the dialog must not reach the button before OK, so one is picked here
        // and then dropped.
        dialog->setCurrentColor(QColor(1, 2, 3));
        dialog->reject();
    });
    QTest::mouseClick(popUp->MoreButton, Qt::LeftButton);
    DeleteClosed();
    // The list keeps its single entry; it is not filled up to 16 as after OK.
    EXPECT_EQ(button->ColorDlgCustomColors, std::vector<std::string>{"ColorA=0000FF"});
    EXPECT_EQ(dialogOKs, 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(button->Color(), 0xFFFFFF);
    EXPECT_EQ(button->PopUp(), nullptr);
}

TEST(ColorValues, ConvertBetweenBGRAndQColor) {
    EXPECT_EQ(ColorToQColor(0x563412), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(QColorToColor(QColor(0x12, 0x34, 0x56)), 0x563412);
    EXPECT_EQ(ColorToQColor(TColor(0xFF0000FFu)), QColor(255, 0, 0)); // top byte not read
}

} // namespace
