// The Unicode memo and edit, driven through their lines, their text and keys.
#include "UnicodeEdit.h"
#include "UnicodeMemo.h"
#include "zvTempFolder.h"
#include "zvTestWStrings.h"

#include <QDialog>
#include <QPushButton>
#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using Strings = TWideItems;

// A key pressed and released as the keyboard delivers it; text is what it types.
void Key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    // sendEvent returns after the widget has handled the event, so a test can check the result in
    // its next statement.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// Characters typed one key event each, as an input method delivers them.
void Type(QWidget* widget, std::initializer_list<const char*> keys) {
    // Key code 0 names no key, so the widget has only the text to go by. A character beyond U+FFFF
    // comes as one event holding two UTF-16 units.
    for (const char* key : keys)
        Key(widget, 0, Qt::NoModifier, QString::fromUtf8(key));
}

// A memo in a dialog with a default button, shown, the memo focused.
struct TMemoDialog {
    QDialog dialog;
    // A plain pointer, as for the buttons: adding the widgets to the layout makes them children of
    // the dialog, which deletes them.
    TUnicodeMemo* memo = new TUnicodeMemo;
    QPushButton* ok = new QPushButton("OK");
    QPushButton* other = new QPushButton("Other");
    int okClicks = 0;

    TMemoDialog() {
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(memo);
        // The order of adding is also the Tab order, so Tab from the memo leads to this button and
        // not to OK.
        layout->addWidget(other);
        layout->addWidget(ok);
        // The default button is the one a dialog clicks for an Enter that the focused widget does
        // not take.
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, [this] { ++okClicks; });
        dialog.show();
        dialog.activateWindow();
        memo->setFocus();
    }
};

} // namespace

// A break ends a line instead of separating two, so a final break adds no empty line: "a\rb\r" has
// two lines, "a\r\r" has "a" and "". CR LF is one break, but LF CR is two, which puts an empty
// line into "a\n\rb".
TEST(UnicodeMemo, LinesOfAText) {
    struct Row {
        std::u16string text;
        Strings lines;
    } rows[] = {
        {u"", {}},
        {u"a", {u"a"}},
        {u"a\rb", {u"a", u"b"}},
        {u"a\rb\r", {u"a", u"b"}},
        {u"a\r\nb\r\n", {u"a", u"b"}},
        {u"a\nb", {u"a", u"b"}},
        {u"\r", {u""}},
        {u"a\r\r", {u"a", u""}},
        {u"a\n\rb", {u"a", u"", u"b"}},
    };
    for (const Row& row : rows) {
        // Setting the memo's text and setting its lines must split alike.
        for (bool throughLines : {false, true}) {
            TUnicodeMemo memo;
            if (throughLines)
                memo.Lines().SetTextStr(row.text);
            else
                memo.SetWideText(row.text);
            EXPECT_EQ(WideItems(memo.Lines()), row.lines) << memo.GetUTF8Text();
        }
    }
}

// The rows fix how breaks are kept. A line inserted behind an unterminated last line gets a break
// before it and none after, "a\rb\rx"; if the text ended in a break, the new line ends in one too.
// Deleting the last line leaves the break before it, so "a\rb" becomes "a\r". Insert, Delete and
// Put with an index outside the list change nothing.
TEST(UnicodeMemo, LineEdits) {
    struct Row {
        const char* name;
        std::u16string before;
        std::function<void(TWStrings&)> edit;
        std::u16string after; // the memo's text, paragraphs ended by CR
    } rows[] = {
        {"Insert at the count", u"a\rb", [](TWStrings& l) { l.Insert(2, u"x"); }, u"a\rb\rx"},
        {"Insert at the count after a final break", u"a\rb\r", [](TWStrings& l) { l.Insert(2, u"x"); },
         u"a\rb\rx\r"},
        {"Add", u"a\rb", [](TWStrings& l) { l.Add(u"x"); }, u"a\rb\rx"},
        {"Insert beyond the count", u"a\rb", [](TWStrings& l) { l.Insert(5, u"x"); }, u"a\rb"},
        {"Insert just beyond the count", u"a\rb", [](TWStrings& l) { l.Insert(3, u"x"); }, u"a\rb"},
        {"Insert before a negative line", u"a\rb", [](TWStrings& l) { l.Insert(-1, u"x"); }, u"a\rb"},
        {"Insert at the start", u"a\rb", [](TWStrings& l) { l.Insert(0, u"x"); }, u"x\ra\rb"},
        {"Insert into an empty memo", u"", [](TWStrings& l) { l.Insert(0, u"x"); }, u"x\r"},
        {"Delete the only line", u"a", [](TWStrings& l) { l.Delete(0); }, u""},
        {"Delete the last of two", u"a\rb", [](TWStrings& l) { l.Delete(1); }, u"a\r"},
        {"Delete a middle line", u"a\rb\rc", [](TWStrings& l) { l.Delete(1); }, u"a\rc"},
        {"Delete the first line", u"a\rb", [](TWStrings& l) { l.Delete(0); }, u"b"},
        {"Delete an unknown line", u"a\rb", [](TWStrings& l) { l.Delete(7); }, u"a\rb"},
        {"Put keeps the break", u"a\rb\r", [](TWStrings& l) { l.Put(1, u"zz"); }, u"a\rzz\r"},
        {"Put an empty string", u"a\rb", [](TWStrings& l) { l.Put(0, u""); }, u"\rb"},
        {"Put on an unknown line", u"a\rb", [](TWStrings& l) { l.Put(9, u"z"); }, u"a\rb"},
        {"Move", u"a\rb\rc", [](TWStrings& l) { l.Move(0, 2); }, u"b\rc\ra"},
        {"Exchange", u"a\rb\rc", [](TWStrings& l) { l.Exchange(0, 2); }, u"c\rb\ra"},
        {"Clear", u"a\rb", [](TWStrings& l) { l.Clear(); }, u""},
    };
    for (const Row& row : rows) {
        TUnicodeMemo memo;
        memo.SetWideText(row.before);
        // The edit sees only the TWStrings interface, so it works on the memo's text through its
        // lines.
        row.edit(memo.Lines());
        EXPECT_EQ(memo.GetWideText(), row.after) << row.name;
    }
}

TEST(UnicodeMemo, MovesAndExchangesWithUnknownLinesLoseNothing) {
    TUnicodeMemo memo;
    memo.SetWideText(u"a\rb");
    // Here an unknown index throws, unlike Insert, Delete or Put. It has to be noticed before a
    // line is taken out, or the text would come back short.
    EXPECT_THROW(memo.Lines().Exchange(0, 5), EStringListError);
    EXPECT_THROW(memo.Lines().Move(0, 5), EStringListError);
    EXPECT_EQ(memo.GetWideText(), u"a\rb");
}

// Texts count as the same once their breaks are unified, so CR LF or LF in place of CR sends no
// notice. A final break is a real difference: "a\rb" and "a\rb\r" have the same lines but not the
// same text.
TEST(UnicodeMemo, SameTextSendsNoChangeNotice) {
    struct Row {
        const char* name;
        std::function<void(TUnicodeMemo&)> set;
        bool changes;
    } rows[] = {
        {"same text", [](TUnicodeMemo& m) { m.SetWideText(u"a\rb"); }, false},
        {"same text with CR LF", [](TUnicodeMemo& m) { m.Lines().SetTextStr(u"a\r\nb"); }, false},
        {"same text with LF", [](TUnicodeMemo& m) { m.SetWideText(u"a\nb"); }, false},
        {"same text as UTF-8", [](TUnicodeMemo& m) { m.SetUTF8Text("a\rb"); }, false},
        {"other text", [](TUnicodeMemo& m) { m.SetWideText(u"a\rB"); }, true},
        {"a final break", [](TUnicodeMemo& m) { m.Lines().SetTextStr(u"a\r\nb\r\n"); }, true},
    };
    for (const Row& row : rows) {
        TUnicodeMemo memo;
        memo.SetWideText(u"a\rb");
        int changes = 0;
        // Connected after the first text, so only the second assignment is counted.
        QObject::connect(&memo, &QPlainTextEdit::textChanged, [&] { ++changes; });
        row.set(memo);
        // Only whether a notice came matters; one change may send several.
        EXPECT_EQ(changes > 0, row.changes) << row.name;
    }
}

TEST(UnicodeMemo, CaretPosition) {
    TUnicodeMemo memo;
    memo.show();
    memo.setFocus();
    memo.SetWideText(u"ab\rcd\ref");
    // The position is column and line, both from 0. Ctrl+End and Home lead to the start of "ef",
    // (0, 2); Up and End then lead behind "cd", (2, 1).
    Key(&memo, Qt::Key_End, Qt::ControlModifier);
    Key(&memo, Qt::Key_Home);
    EXPECT_EQ(memo.GetCaretPos(), QPoint(0, 2));
    Key(&memo, Qt::Key_Up);
    Key(&memo, Qt::Key_End);
    EXPECT_EQ(memo.GetCaretPos(), QPoint(2, 1));
    // A selection reports its end, whichever way it was made.
    Key(&memo, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(memo.GetCaretPos(), QPoint(2, 1));
}

TEST(UnicodeMemo, EnterAndTabInADialog) {
    {
        TMemoDialog d;
        d.memo->SetWideText(u"ab");
        Key(d.memo, Qt::Key_Return, Qt::NoModifier, "\r");
        // The break lands in front because setting the text leaves the caret at the start.
        EXPECT_EQ(d.memo->GetWideText(), u"\rab");
        EXPECT_EQ(d.okClicks, 0);
    }
    {
        TMemoDialog d;
        d.memo->SetWantReturns(false);
        d.memo->SetWideText(u"ab");
        Key(d.memo, Qt::Key_Return, Qt::NoModifier, "\r");
        // The keypad's Enter has its own key code and must reach the dialog as well, which makes
        // two clicks in all.
        Key(d.memo, Qt::Key_Enter, Qt::KeypadModifier, "\r");
        EXPECT_EQ(d.memo->GetWideText(), u"ab");
        EXPECT_EQ(d.okClicks, 2);
    }
    {
        TMemoDialog d;
        EXPECT_FALSE(d.memo->WantTabs());
        Key(d.memo, Qt::Key_Tab, Qt::NoModifier, "\t");
        EXPECT_EQ(d.memo->GetWideText(), u"");
        // Without WantTabs the key types nothing and moves the focus on.
        EXPECT_EQ(d.dialog.focusWidget(), d.other);
    }
    {
        TMemoDialog d;
        d.memo->SetWantTabs(true);
        Key(d.memo, Qt::Key_Tab, Qt::NoModifier, "\t");
        EXPECT_EQ(d.memo->GetWideText(), u"\t");
        EXPECT_EQ(d.dialog.focusWidget(), d.memo);
    }
    {
        // Shift+Enter breaks the paragraph like Enter, so lines stay lines.
        TMemoDialog d;
        d.memo->SetWideText(u"ab");
        // Moves the caret behind "ab", so that the break falls between "ab" and "c".
        Key(d.memo, Qt::Key_End);
        Key(d.memo, Qt::Key_Return, Qt::ShiftModifier, "\r");
        Type(d.memo, {"c"});
        // By default Qt's text edit inserts a line separator for Shift+Enter, which stays inside
        // the paragraph; that would leave a single line here.
        EXPECT_EQ(WideItems(d.memo->Lines()), (Strings{u"ab", u"c"}));
    }
}

TEST(UnicodeMemo, LongLinesReadBackWhole) {
    TUnicodeMemo memo; // word wrap on, as created
    ASSERT_TRUE(memo.WordWrap());
    // Over 100000 characters wrap into many rows on screen, yet the memo has to count paragraphs
    // and return this one uncut.
    const std::u16string line = std::u16string(100000, u'x') + u"end";
    memo.Lines().Add(u"first");
    memo.Lines().Add(line);
    ASSERT_EQ(memo.Lines().GetCount(), 2);
    EXPECT_EQ(memo.Lines().Get(1), line);
    // The final break comes from the first Add into an empty memo, which gives "first\r"; a line
    // added behind a final break is given one as well.
    EXPECT_EQ(memo.Lines().GetTextStr(), u"first\r" + line + u"\r");
}

TEST(UnicodeMemo, UnicodeSurvivesTextLinesAndTyping) {
    // The count 9 takes in the zero inside the literal. The second line is the highest code point,
    // a surrogate pair in UTF-16.
    const std::u16string text = std::u16string(u"nul\0form\f", 9) + u"\U0001F600 \u05E9\u05DC\u05D5\u05DD\r\U0010FFFF";
    TUnicodeMemo memo;
    memo.SetWideText(text);
    EXPECT_EQ(memo.GetWideText(), text);
    EXPECT_EQ(memo.Lines().Get(1), u"\U0010FFFF");
    // The zero is added as a string of its own, because a plain literal would end there.
    EXPECT_EQ(memo.GetUTF8Text(), "nul" + std::string(1, '\0') + "form\f\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\r\xF4\x8F\xBF\xBF");

    // Lines saved to a file and loaded into another memo come back the same.
    TTempFolder dir;
    memo.Lines().SaveToFile(dir / "memo.txt");
    TUnicodeMemo other;
    other.Lines().LoadFromFile(dir / "memo.txt");
    EXPECT_TRUE(other.Lines().Equals(memo.Lines()));

    TUnicodeMemo typed;
    typed.show();
    typed.setFocus();
    // One, two, three and four UTF-8 bytes, the last one becoming two UTF-16 units in the memo.
    Type(&typed, {"h", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"});
    EXPECT_EQ(typed.GetWideText(), u"h\u00E9\u20AC\U0001F600");
}

TEST(UnicodeMemo, NarrowLinesAndUpdates) {
    TUnicodeMemo memo;
    // Narrow lines are UTF-8: the bytes E2 82 AC are U+20AC and must read back as the same three
    // bytes.
    memo.SetLinesA({"a", "\xE2\x82\xAC"});
    EXPECT_EQ(WideItems(memo.Lines()), (Strings{u"a", u"\u20AC"}));
    EXPECT_EQ(memo.LinesA().Get(1), "\xE2\x82\xAC");
    EXPECT_EQ(memo.LinesA().GetCount(), 2);

    // Between BeginUpdate and EndUpdate the widget does not repaint, but a line added meanwhile
    // still counts.
    memo.Lines().BeginUpdate();
    EXPECT_FALSE(memo.updatesEnabled());
    memo.Lines().Add(u"b");
    memo.Lines().EndUpdate();
    EXPECT_TRUE(memo.updatesEnabled());
    EXPECT_EQ(memo.Lines().GetCount(), 3);
}

TEST(UnicodeMemo, SelectionAsWideText) {
    TUnicodeMemo memo;
    memo.SetWideText(u"ab\rc\U0001F600d");
    memo.selectAll();
    EXPECT_EQ(memo.GetWideSelText(), u"ab\rc\U0001F600d");
    char16_t buffer[5];
    // The size includes the closing zero, so 5 leaves room for 4 of the 7 selected units, and the
    // return value counts those without the zero.
    EXPECT_EQ(memo.GetSelTextBufW(buffer, 5), 4);
    EXPECT_EQ(std::u16string(buffer), u"ab\rc");
    memo.SetWideSelText(u"x\r\ny");
    EXPECT_EQ(WideItems(memo.Lines()), (Strings{u"x", u"y"}));
    // One undo restores everything, so replacing the selection has to be a single undo step.
    memo.undo();
    EXPECT_EQ(memo.GetWideText(), u"ab\rc\U0001F600d");
}

TEST(UnicodeMemo, CreatedAsDesigned) {
    TUnicodeMemo memo;
    EXPECT_EQ(memo.size(), QSize(185, 89));
    EXPECT_TRUE(memo.WordWrap());
    EXPECT_TRUE(memo.WantReturns());
    EXPECT_FALSE(memo.WantTabs());
    EXPECT_EQ(memo.Alignment(), TAlignment::taLeftJustify);
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Policies are always on or always off, never as needed; asking for the vertical bar leaves
    // the horizontal one off.
    memo.SetScrollBars(TScrollStyle::ssVertical);
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    memo.SetWordWrap(false);
    EXPECT_EQ(memo.lineWrapMode(), QPlainTextEdit::NoWrap);
    memo.SetAlignment(TAlignment::taCenter);
    EXPECT_EQ(memo.document()->defaultTextOption().alignment(), Qt::AlignHCenter);
}

TEST(UnicodeEdit, WideTextAndSelection) {
    TUnicodeEdit edit;
    const std::u16string text = std::u16string(u"n\0l\f ", 5) + u"\U0001F600 caf\u00E9 \u4E2D";
    edit.SetWideText(text);
    EXPECT_EQ(edit.GetWideText(), text);
    // Counts UTF-16 units, not characters: U+1F600 takes two, so the 13 characters here give 14.
    EXPECT_EQ(edit.GetWideTextLength(), int32_t(text.size()));
    EXPECT_EQ(edit.GetUTF8Text(), std::string("n\0l\f ", 5) + "\xF0\x9F\x98\x80 caf\xC3\xA9 \xE4\xB8\xAD");

    int changes = 0;
    QObject::connect(&edit, &QLineEdit::textChanged, [&] { ++changes; });
    // Setting the same text again, wide or as UTF-8, must send no change notice.
    edit.SetWideText(text);
    edit.SetUTF8Text(std::string("n\0l\f ", 5) + "\xF0\x9F\x98\x80 caf\xC3\xA9 \xE4\xB8\xAD");
    EXPECT_EQ(changes, 0);
    edit.SetWideText(u"other");
    EXPECT_EQ(changes, 1);

    edit.SetWideText(u"abcdef");
    edit.setSelection(1, 3);
    EXPECT_EQ(edit.GetWideSelText(), u"bcd");
    EXPECT_EQ(edit.GetSelUTF8Text(), "bcd");
    char16_t buffer[3];
    EXPECT_EQ(edit.GetSelTextBufW(buffer, 3), 2);
    EXPECT_EQ(std::u16string(buffer), u"bc");
    // With size 0 there is no room even for the closing zero, and the answer is 0.
    EXPECT_EQ(edit.GetSelTextBufW(buffer, 0), 0);
    // "bcd" is still selected, as reading a selection leaves it alone, so the new text replaces it
    // between "a" and "ef".
    edit.SetSelUTF8Text("\xE2\x82\xAC");
    EXPECT_EQ(edit.GetWideText(), u"a\u20ACef");
    edit.undo();
    EXPECT_EQ(edit.GetWideText(), u"abcdef");
    edit.deselect();
    EXPECT_EQ(edit.GetWideSelText(), u"");

    edit.clear();
    Type(&edit, {"\xC3\xA9", "\xF0\x9F\x98\x80", "\xD7\xA9"});
    EXPECT_EQ(edit.GetWideText(), u"\u00E9\U0001F600\u05E9");
}
