// The edit pop-up of text boxes: its items' states follow the box's text,
// selection, undo and the clipboard; its items act on the box it is given.
#include "zvTestBoxes.h"
#include "zvTextBoxMenu.h"
#include "zvUnicode.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

// The enabled items, in the menu's order, as one word each.
std::string Enabled(TTextBoxMenu& menu) {
    menu.UpdateItems();
    std::string out;
    const char* const names[] = {"undo", "cut", "copy", "paste", "delete", "all"};
    for (int i = tbUndo; i <= tbSelectAll; ++i)
        if (menu.Item(static_cast<TTextBoxCommand>(i))->isEnabled())
            out += std::string(out.empty() ? "" : " ") + names[i];
    return out;
}

} // namespace

TEST(TextBoxMenu, ItemsFollowTheBoxSelectionUndoAndClipboard) {
    QLineEdit box;
    TTextBoxMenu menu([&box] { return &box; }, nullptr);
    QStringList captions;
    for (QAction* a : menu.actions())
        if (!a->isSeparator()) captions << a->text();
    EXPECT_EQ(captions, (QStringList{"Undo", "Cut", "Copy", "Paste", "Delete", "Select &All"}));

    struct TCase {
        const char* what;
        QString text;
        int selStart, selLength; // -1: nothing selected, caret at the end
        bool typed;              // the last character typed, so it can be undone
        std::u16string clipboard;
        std::string enabled;
    };
    const TCase cases[] = {
        {"empty box, empty clipboard", "", -1, 0, false, u"", ""},
        {"empty box, text to paste", "", -1, 0, false, u"x", "paste"},
        {"text, caret only", "abc", -1, 0, false, u"", "all"},
        {"part selected", "abc", 1, 1, false, u"x", "cut copy paste delete all"},
        {"all selected", "abc", 0, 3, false, u"", "cut copy delete"},
        {"typed", "abc", -1, 0, true, u"", "undo all"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        box.setText(c.text);
        if (c.typed) {
            box.setText(c.text.left(c.text.size() - 1));
            QTest::keyClicks(&box, c.text.right(1));
        }
        if (c.selStart >= 0)
            box.setSelection(c.selStart, c.selLength);
        else
            box.deselect();
        SetClipboardWideText(c.clipboard);
        EXPECT_EQ(Enabled(menu), c.enabled);
    }
    auto* image = new QMimeData;
    image->setData("image/png", QByteArray("\x89PNG"));
    QGuiApplication::clipboard()->setMimeData(image);
    box.setText("abc");
    EXPECT_EQ(Enabled(menu), "all") << "a clipboard without text offers nothing to paste";
}

TEST(TextBoxMenu, ItemsActOnTheTargetAndBeepWithoutOne) {
    QComboBox combo;
    combo.setEditable(true);
    QLineEdit* box = combo.lineEdit();
    QLineEdit* target = box;
    TTextBoxMenu menu([&target] { return target; }, nullptr);
    const auto run = [&menu](TTextBoxCommand command) { menu.Item(command)->trigger(); };

    box->setText("one two");
    box->setSelection(4, 3);
    run(tbCopy);
    EXPECT_EQ(GetClipboardWideText(), u"two");
    EXPECT_EQ(box->text(), "one two");
    run(tbCut);
    EXPECT_EQ(box->text(), "one ");
    EXPECT_EQ(combo.currentText(), "one ") << "the combo box shows its edit field's text";
    run(tbUndo);
    EXPECT_EQ(box->text(), "one two");
    SetClipboardWideText(u"X");
    box->setCursorPosition(0);
    run(tbPaste);
    EXPECT_EQ(box->text(), "Xone two");
    // Delete takes the selection only: with none it leaves the text alone.
    box->setCursorPosition(0);
    run(tbDelete);
    EXPECT_EQ(box->text(), "Xone two");
    box->setSelection(0, 1);
    run(tbDelete);
    EXPECT_EQ(box->text(), "one two");
    run(tbSelectAll);
    EXPECT_EQ(box->selectedText(), "one two");

    // Items run after their box went away beep and touch nothing; opened
    // again, the menu offers none of them.
    TTestBoxes boxes;
    TTestBoxesInstalled installed(boxes);
    target = nullptr;
    for (int i = tbUndo; i <= tbSelectAll; ++i)
        run(static_cast<TTextBoxCommand>(i));
    EXPECT_EQ(boxes.beeps, tbSelectAll + 1);
    EXPECT_EQ(box->text(), "one two");
    EXPECT_EQ(GetClipboardWideText(), u"X");
    EXPECT_EQ(Enabled(menu), "");
}
