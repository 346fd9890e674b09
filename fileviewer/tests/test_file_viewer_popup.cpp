// The lists' functions pop-up, opened with the right button or the keyboard:
// which rows it acts on, its items and their states, and an item run from it.
#include "test_file_viewer_support.h"

#include <QMenu>
#include <QTest>
#include <QTimer>

using namespace viewertest;

namespace {

QMenu* Popup(TFileViewerForm& viewer) {
    return viewer.findChild<QMenu*>("FunctionsPopup");
}

std::vector<std::string> ShownItems(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->isVisible()) out.push_back(a->text().toStdString());
    return out;
}

void RightClick(TRowList* list, int32_t item) {
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->ItemRect(item).center());
    QCoreApplication::processEvents();
}

} // namespace

TEST_F(FileViewerTest, TheRightButtonOpensTheFunctionsOnTheRowsUnderThePointer) {
    const std::string left = Write("l.txt", "a\nb\nc\nd\n");
    const std::string right = Write("r.txt", "a\nB\nc\nd\n");
    TFileViewerForm& viewer = Shown(OpenAndWait(left, right));
    TRowList* list = viewer.List(2);
    QMenu* popup = Popup(viewer);
    ASSERT_TRUE(popup);

    // An unselected row becomes the selection; the pop-up opens at the pointer.
    RightClick(list, 2);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(viewer.FocusedSide(), 2);
    EXPECT_EQ(viewer.SelectedItems(2), std::vector<int32_t>{2});
    EXPECT_EQ(ShownItems(popup),
              (std::vector<std::string>{"Align &Manually", "Isolate", "Copy to Other Side", "&Edit Line",
                                        "Insert Blank Line", "Increase Indent", "Decrease Indent",
                                        "Compare to Clipboard", "Cu&t", "&Copy", "&Paste", "&Delete", "Open With"}));
    EXPECT_TRUE(viewer.Action("Cut")->isEnabled());
    popup->hide();

    // On a row of the selection the selection stays, and the items say so.
    list->SetSelected(1, true);
    RightClick(list, 1);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(viewer.SelectedItems(2), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(viewer.Action("Insert")->text().toStdString(), "Insert Blank Lines");

    // An item runs on those rows: both lines leave the right side.
    QAction* del = viewer.Action("Delete");
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(del).center());
    QCoreApplication::processEvents();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_TRUE(viewer.Comparison().HasEdits(2));
    EXPECT_FALSE(viewer.Comparison().HasEdits(1));

    // With an edited line selected, Revert is offered; the Menu key opens the pop-up.
    viewer.GoToItem(1, false);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Menu);
    QCoreApplication::processEvents();
    ASSERT_TRUE(popup->isVisible());
    const std::vector<std::string> items = ShownItems(popup);
    EXPECT_NE(std::find(items.begin(), items.end(), "Revert"), items.end());
    // Opened by the keyboard, it stands by the current row.
    const QRect row = list->ItemRect(1);
    EXPECT_EQ(popup->pos(), list->viewport()->mapToGlobal(QPoint(10, row.bottom() - 2)));
    popup->hide();

    // Shift+F10 on an unedited row: no Revert.
    viewer.GoToItem(3, false);
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    ASSERT_TRUE(popup->isVisible());
    const std::vector<std::string> plain = ShownItems(popup);
    EXPECT_EQ(std::find(plain.begin(), plain.end(), "Revert"), plain.end());
    popup->hide();
}

TEST_F(FileViewerTest, AnEmptyListOpensNoPopup) {
    TFileViewerForm& viewer = Shown(OpenAndWait(Write("l.txt", ""), Write("r.txt", "")));
    ASSERT_EQ(viewer.List(1)->Count(), 0);
    QTest::mouseClick(viewer.List(1)->viewport(), Qt::RightButton, {}, QPoint(20, 5));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Popup(viewer)->isVisible());
}
