// The line editor and the header boxes as text boxes: the Edit menu acts on
// the line being edited, the boxes' own pop-up acts on the box that last took
// the focus, and leaving a header gives the Edit menu back to the rows.
#include "test_file_viewer_support.h"

#include "zvTextBoxMenu.h"
#include "zvUnicode.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTest>
#include <QToolButton>

using namespace viewertest;

namespace {

// The commands on text that are enabled, in this order, one word each.
std::string EnabledEditItems(TFileViewerForm& viewer) {
    const std::pair<const char*, const char*> items[] = {{"Undo", "undo"},     {"Cut", "cut"},
                                                         {"Copy", "copy"},     {"Paste", "paste"},
                                                         {"Delete", "delete"}, {"SelectAll", "all"}};
    std::string out;
    for (const auto& [name, word] : items)
        if (viewer.Action(name)->isEnabled()) out += std::string(out.empty() ? "" : " ") + word;
    return out;
}

std::string EnabledTextBoxItems(TTextBoxMenu& menu) {
    const char* const words[] = {"undo", "cut", "copy", "paste", "delete", "all"};
    std::string out;
    for (int i = tbUndo; i <= tbSelectAll; ++i)
        if (menu.Item(static_cast<TTextBoxCommand>(i))->isEnabled())
            out += std::string(out.empty() ? "" : " ") + words[i];
    return out;
}

// The window with the open menu drawn over it where it stands, as the user sees both.
void SaveWithMenu(QWidget& window, QMenu& menu, const QString& path) {
    const QPoint at = window.mapFromGlobal(menu.pos());
    const QRect all = window.rect().united(QRect(at, menu.size()));
    QPixmap shot(all.size());
    shot.fill(Qt::darkGray);
    QPainter painter(&shot);
    painter.drawPixmap(-all.topLeft(), window.grab());
    painter.drawPixmap(at - all.topLeft(), menu.grab());
    painter.end();
    shot.save(path);
}

class FileViewerTextBoxTest : public FileViewerTest {
protected:
    // A shown, active window on two files, the left list focused at row 0.
    TFileViewerForm& Active(const std::string& left, const std::string& right) {
        TFileViewerForm& viewer = Shown(OpenAndWait(Write("left.txt", left), Write("right.txt", right)));
        viewer.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&viewer));
        viewer.List(1)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        viewer.GoToItem(0, false);
        return viewer;
    }
    // A click on "&Edit" in the menu bar: the Edit menu as it opens.
    static QMenu* OpenEditMenu(TFileViewerForm& viewer) {
        QMenuBar* bar = viewer.menuBar();
        for (QAction* top : bar->actions())
            if (top->text() == QLatin1String("&Edit")) {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
                break;
            }
        QCoreApplication::processEvents();
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // A click on an item of an open menu.
    static void Choose(QMenu* menu, QAction* item) {
        ASSERT_TRUE(menu && menu->isVisible());
        ASSERT_TRUE(item->isEnabled()) << item->text().toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        QCoreApplication::processEvents();
        EXPECT_FALSE(menu->isVisible());
    }
    // The right button's press, and the request for a context menu the desktop makes of it.
    static void RightClick(QWidget* box) {
        const QPoint at(10, box->height() / 2);
        QTest::mousePress(box, Qt::RightButton, {}, at);
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, box->mapToGlobal(at));
        QApplication::sendEvent(box, &request);
        QCoreApplication::processEvents();
    }
    static QLineEdit* HeaderBox(TFileViewerForm& viewer, int32_t side) {
        auto* header = viewer.findChild<QComboBox*>(QStringLiteral("Header%1").arg(side));
        return header ? header->lineEdit() : nullptr;
    }
};

TEST_F(FileViewerTextBoxTest, TheEditMenuActsOnTheLineEditorsTextWhileALineIsEdited) {
    TFileViewerForm& viewer = Active("alpha bet\nsecond\n", "alpha beta\nsecond\n");
    SetClipboardWideText(u"");
    // A line edited once, so that Revert is offered for it.
    QTest::keyClick(viewer.List(1), Qt::Key_F2);
    ASSERT_TRUE(viewer.IsEditingLine());
    QLineEdit* editor = viewer.LineEditor();
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, "a");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_EQ(Text(viewer, 0), "alpha beta");
    const auto editedOnce = [&viewer] {
        EXPECT_EQ(Text(viewer, 0), "alpha beta");
        EXPECT_EQ(viewer.Rows().ItemCount(), 2);
        EXPECT_EQ(viewer.SelectedItems(1), std::vector<int32_t>{0});
        EXPECT_EQ(viewer.Comparison().GetUndoCaption(), "Undo Edit Line");
        EXPECT_FALSE(viewer.Comparison().CanRedo());
    };

    QTest::keyClick(viewer.List(1), Qt::Key_F2);
    ASSERT_TRUE(viewer.IsEditingLine());
    EXPECT_EQ(viewer.EditTarget(), editor);
    EXPECT_TRUE(editor->hasFocus());

    // Nothing typed or selected yet: of the commands on text only Paste and Select All apply.
    QMenu* menu = OpenEditMenu(viewer);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), "&Edit");
    EXPECT_TRUE(viewer.IsEditingLine()) << "opening the menu keeps the edit";
    EXPECT_EQ(EnabledEditItems(viewer), "paste all");
    EXPECT_TRUE(viewer.Action("Revert")->isVisible());
    EXPECT_FALSE(viewer.Action("Revert")->isEnabled());
    EXPECT_FALSE(viewer.Action("CopyBothToClipboard")->isVisible());
    // Esc closes the menu and a second one leaves the menu bar: the edit
    // goes on, with the keys back in the editor.
    QTest::keyClick(menu, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(menu->isVisible());
    ASSERT_TRUE(viewer.IsEditingLine());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    ASSERT_TRUE(viewer.IsEditingLine());
    EXPECT_TRUE(editor->hasFocus());

    // The buttons follow the editor's selection as it changes.
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClick(editor, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(editor->selectedText(), "beta");
    for (const char* button : {"CutBtn", "CopyBtn"})
        EXPECT_TRUE(viewer.ToolbarButton(button)->isEnabled()) << button;
    EXPECT_FALSE(viewer.ToolbarButton("UndoBtn")->isEnabled());

    // Each item acts on the editor's text; no row changes while it runs.
    struct TStep {
        const char* item;
        std::u16string clipboardBefore; // empty: left as it is
        std::string text, selected, clipboardAfter, enabledAfter;
    };
    const TStep steps[] = {
        {"Copy", u"", "alpha beta", "beta", "beta", "cut copy paste delete all"},
        {"Cut", u"", "alpha ", "", "beta", "undo paste all"},
        {"Undo", u"", "alpha beta", "beta", "beta", "cut copy paste delete all"},
        {"Paste", u"XY", "alpha XY", "", "XY", "undo paste all"},
        {"SelectAll", u"", "alpha XY", "alpha XY", "XY", "undo cut copy paste delete"},
        {"Delete", u"", "", "", "XY", "undo paste"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.item);
        if (!step.clipboardBefore.empty()) SetClipboardWideText(step.clipboardBefore);
        menu = OpenEditMenu(viewer);
        if (std::string(step.item) == "SelectAll")
            SaveWithMenu(viewer, *menu, "/tmp/zv-line-edit-edit-menu.png");
        Choose(menu, viewer.Action(step.item));
        ASSERT_TRUE(viewer.IsEditingLine());
        EXPECT_EQ(editor->text().toStdString(), step.text);
        EXPECT_EQ(editor->selectedText().toStdString(), step.selected);
        EXPECT_EQ(WideToUtf8(GetClipboardWideText()), step.clipboardAfter);
        EXPECT_EQ(EnabledEditItems(viewer), step.enabledAfter);
        editedOnce();
    }

    // Esc: the line and the window as before, and the Edit menu is the rows' again.
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewer.IsEditingLine());
    EXPECT_FALSE(viewer.IsClosed());
    editedOnce();
    EXPECT_TRUE(viewer.List(1)->hasFocus());
    menu = OpenEditMenu(viewer);
    ASSERT_TRUE(menu);
    EXPECT_EQ(EnabledEditItems(viewer), "undo cut copy paste delete all");
    EXPECT_TRUE(viewer.Action("Revert")->isEnabled());
    EXPECT_TRUE(viewer.Action("CopyBothToClipboard")->isVisible());
    Choose(menu, viewer.Action("Copy"));
    EXPECT_EQ(WideToUtf8(GetClipboardWideText()), "alpha beta\r\n");
}

TEST_F(FileViewerTextBoxTest, TheLineEditorsPopUpActsOnItsTextAndTheEditGoesOn) {
    TFileViewerForm& viewer = Active("one two\nx\n", "one two\ny\n");
    SetClipboardWideText(u"");
    QTest::keyClick(viewer.List(1), Qt::Key_Return);
    ASSERT_TRUE(viewer.IsEditingLine());
    QLineEdit* editor = viewer.LineEditor();
    TTextBoxMenu* menu = viewer.TextBoxMenu();
    ASSERT_TRUE(menu);

    editor->setSelection(0, 4);
    RightClick(editor);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_TRUE(viewer.IsEditingLine()) << "the pop-up keeps the edit";
    EXPECT_EQ(viewer.EditTarget(), editor);
    EXPECT_EQ(EnabledTextBoxItems(*menu), "cut copy delete all");
    SaveWithMenu(viewer, *menu, "/tmp/zv-line-edit-text-box-menu.png");
    Choose(menu, menu->Item(tbCut));
    EXPECT_EQ(editor->text(), "two");
    EXPECT_EQ(GetClipboardWideText(), u"one ");
    ASSERT_TRUE(viewer.IsEditingLine());

    editor->setCursorPosition(3);
    RightClick(editor);
    EXPECT_EQ(EnabledTextBoxItems(*menu), "undo paste all");
    Choose(menu, menu->Item(tbPaste));
    EXPECT_EQ(editor->text(), "twoone ");
    EXPECT_EQ(Text(viewer, 0), "one two") << "the row waits for the edit's end";

    // Enter keeps what the pop-up's items made of the line.
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(viewer.IsEditingLine());
    EXPECT_EQ(Text(viewer, 0), "twoone ");
    EXPECT_EQ(Text(viewer, 0, 2), "one two");
}

TEST_F(FileViewerTextBoxTest, AHeaderIsTheEditTargetUntilTheFocusLeavesIt) {
    TFileViewerForm& viewer = Active("a\n", "b\n");
    const std::string rightPath = viewer.GetEntry(2)->GetFullPath();
    QLineEdit* header = HeaderBox(viewer, 2);
    ASSERT_TRUE(header);
    TTextBoxMenu* menu = viewer.TextBoxMenu();
    SetClipboardWideText(u"");
    EXPECT_EQ(viewer.EditTarget(), nullptr);

    // The pop-up asked for from the list enters the header first.
    RightClick(header);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_TRUE(viewer.HeaderFocused(2));
    EXPECT_EQ(viewer.EditTarget(), header);
    EXPECT_EQ(header->text().toStdString(), rightPath);
    EXPECT_EQ(EnabledTextBoxItems(*menu), "all");
    Choose(menu, menu->Item(tbSelectAll));
    EXPECT_EQ(header->selectedText().toStdString(), rightPath);
    EXPECT_EQ(viewer.EditTarget(), header) << "a closing pop-up does not leave the header";

    RightClick(header);
    EXPECT_EQ(EnabledTextBoxItems(*menu), "cut copy delete");
    SaveWithMenu(viewer, *menu, "/tmp/zv-header-text-box-menu.png");
    Choose(menu, menu->Item(tbCut));
    EXPECT_EQ(header->text(), "");
    EXPECT_EQ(WideToUtf8(GetClipboardWideText()), rightPath);
    EXPECT_TRUE(viewer.GoButton(2)->isEnabled()) << "the header's text differs from the path now";
    RightClick(header);
    EXPECT_EQ(EnabledTextBoxItems(*menu), "undo paste");
    Choose(menu, menu->Item(tbUndo));
    EXPECT_EQ(header->text().toStdString(), rightPath);
    EXPECT_FALSE(viewer.GoButton(2)->isEnabled());

    // The other header takes over as the target when it gets the focus.
    QLineEdit* left = HeaderBox(viewer, 1);
    QTest::mouseClick(left, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer.EditTarget(), left);

    // Back in a list the header is left: the pop-up's items have nothing to act on.
    QTest::mouseClick(viewer.List(1)->viewport(), Qt::LeftButton, {}, viewer.List(1)->ItemRect(0).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer.EditTarget(), nullptr);
    EXPECT_FALSE(viewer.HeaderFocused(1));
    // Paste, still enabled from the last opening, finds no box: a beep, and nothing pasted.
    const std::u16string clipboard = GetClipboardWideText();
    boxes.Clear();
    menu->Item(tbPaste)->trigger();
    EXPECT_EQ(boxes.beeps, 1);
    EXPECT_EQ(GetClipboardWideText(), clipboard);
    EXPECT_EQ(header->text().toStdString(), rightPath);
    EXPECT_EQ(Text(viewer, 0), "a");
    menu->UpdateItems();
    EXPECT_EQ(EnabledTextBoxItems(*menu), "");

    // Editing a line makes the line editor the target; leaving it for a header commits the edit.
    QTest::keyClick(viewer.List(1), Qt::Key_F2);
    ASSERT_TRUE(viewer.IsEditingLine());
    EXPECT_EQ(viewer.EditTarget(), viewer.LineEditor());
    QTest::keyClicks(viewer.LineEditor(), "z");
    QTest::mouseClick(header, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewer.IsEditingLine());
    EXPECT_EQ(Text(viewer, 0), "za");
    EXPECT_EQ(viewer.EditTarget(), header);
}

} // namespace
