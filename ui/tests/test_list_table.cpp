// The list table: its row texts as a table of cases, and the widget
// offscreen: the placeholder row, colours and columns as painted, deleting
// with its question and veto, copying, and the insert request.
#include "TWLisTab.h"
#include "zvTestBoxes.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

std::u16string U(const char* text) {
    return QString::fromUtf8(text).toStdU16String();
}

// Marks are taken out of the text as they are read. "\x01" with six hex digits colours the row and
// may stand inside it: "ab", mark, "00ff00c", tab, "d" gives the cells "abc" and "d" in 0x00FF00.
// "\x02" with six digits at a cell's start colours that cell. A leading "_" makes a separator row.
TEST(ListTableText, RowsAsATable) {
    struct TCell {
        const char* text;
        TColor color; // -1: none
    };
    // The marks are literals of their own because a hex escape in C++ takes in every hex digit
    // that follows: "\x01" written together with "0000FF" would be one oversized character.
    struct {
        const char* text;
        bool tilde;
        bool separator;
        TColor rowColor; // -1: none
        // There is at least one cell: an empty text gives one empty cell, and a tab at the end
        // gives an empty cell after it.
        std::vector<TCell> cells;
    } const cases[] = {
        {"a\tb", true, false, -1, {{"a", -1}, {"b", -1}}},
        {"a~b", true, false, -1, {{"a", -1}, {"b", -1}}},
        {"a~b", false, false, -1, {{"a~b", -1}}},
        {"", true, false, -1, {{"", -1}}},
        {"a\t", true, false, -1, {{"a", -1}, {"", -1}}},
        {"\x01"
         "0000FFrules",
         true,
         false,
         0x0000FF,
         {{"rules", -1}}},
        {"ab\x01"
         "00ff00c\td",
         true,
         false,
         0x00FF00,
         {{"abc", -1}, {"d", -1}}},
        // Not six hex digits: no mark, the text stays.
        {"a\x01"
         "12",
         true,
         false,
         -1,
         {{"a\x01"
           "12",
           -1}}},
        {"a\x01"
         "12345Gb",
         true,
         false,
         -1,
         {{"a\x01"
           "12345Gb",
           -1}}},
        {"_sep\tx", true, true, -1, {{"sep", -1}, {"x", -1}}},
        {"x_y", true, false, -1, {{"x_y", -1}}},
        {"\x02"
         "FF0000cell\tplain",
         true,
         false,
         -1,
         {{"cell", 0xFF0000}, {"plain", -1}}},
        {"plain\t\x02"
         "00FF00ok~"
         "\x02"
         "zz",
         true,
         false,
         -1,
         {{"plain", -1},
          {"ok", 0x00FF00},
          {"\x02"
           "zz",
           -1}}},
        {"_\x01"
         "FF0000\x02"
         "0000FFboth",
         true,
         true,
         0xFF0000,
         {{"both", 0x0000FF}}},
        {"caf\xC3\xA9~\xF0\x9F\x98\x80", true, false, -1, {{"caf\xC3\xA9", -1}, {"\xF0\x9F\x98\x80", -1}}},
    };
    for (const auto& c : cases) {
        const TListRow row = TListRow::Parse(U(c.text), c.tilde);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(row.Separator, c.separator);
        EXPECT_EQ(row.HasColor, c.rowColor >= 0);
        // Color is compared only when a mark was found; without one just HasColor is checked.
        if (c.rowColor >= 0) {
            EXPECT_EQ(row.Color, c.rowColor);
        }
        // Has to stop the test on a mismatch, since the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(row.Cells.size(), c.cells.size());
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            EXPECT_EQ(row.Cells[i].Text, U(c.cells[i].text)) << i;
            EXPECT_EQ(row.Cells[i].HasColor, c.cells[i].color >= 0) << i;
            if (c.cells[i].color >= 0) {
                EXPECT_EQ(row.Cells[i].Color, c.cells[i].color) << i;
            }
        }
    }
    // A footer's leading "_" is text.
    EXPECT_EQ(TListRow::Parse(u"_x", true, false).Cells[0].Text, u"_x");
}

// Only a caption's first character can be a mark, so "a$" stays as it is. Both the double quote
// and "$" align right, but only "$" makes a money column.
TEST(ListTableText, CaptionsQuestionsAndCopies) {
    struct {
        const char* caption;
        const char* shown;
        TColumnAlign align;
        bool money;
    } const captions[] = {
        {"\"Size", "Size", TColumnAlign::Right, false},
        {"$Price", "Price", TColumnAlign::Right, true},
        {"^Mid", "Mid", TColumnAlign::Center, false},
        {"'Name", "Name", TColumnAlign::Left, false},
        {"/Path", "Path", TColumnAlign::Left, false},
        {"Plain", "Plain", TColumnAlign::Left, false},
        {"", "", TColumnAlign::Left, false},
        {"a$", "a$", TColumnAlign::Left, false},
    };
    for (const auto& c : captions) {
        const TColumnCaption column = TColumnCaption::Parse(U(c.caption));
        EXPECT_EQ(column.Text, U(c.shown)) << c.caption;
        EXPECT_EQ(column.Align, c.align) << c.caption;
        EXPECT_EQ(column.Money, c.money) << c.caption;
    }

    EXPECT_EQ(DeleteQuestion(1), "Delete selected item?");
    EXPECT_EQ(DeleteQuestion(3), "Delete selected items?");

    // Every row ends in CR LF, the last one too, and "~" is copied as it stands, not turned into a
    // tab.
    EXPECT_EQ(JoinRowsForCopy({u"a", u"b~c"}), u"a\r\nb~c\r\n");
    EXPECT_EQ(JoinRowsForCopy({}), u"");
    // Three such rows with their line ends make 90,006 characters, more than a copy may hold, so
    // the result is cut to exactly kMaxCopyChars.
    const std::u16string big(30'000, u'x');
    const std::u16string joined = JoinRowsForCopy({big, big, big});
    ASSERT_EQ(joined.size(), kMaxCopyChars);
    EXPECT_EQ(joined.substr(0, 30'002), big + u"\r\n");
    // A character outside the BMP across the limit is left out whole.
    const std::u16string edge = std::u16string(kMaxCopyChars - 1, u'y') + u"\U0001F600";
    const std::u16string cut = JoinRowsForCopy({edge});
    EXPECT_EQ(cut, std::u16string(kMaxCopyChars - 1, u'y'));
}

// ---- The widget

class ListTableWidget : public ::testing::Test {
protected:
    // The table is shown so that its parts are laid out and have real geometry to paint and
    // measure.
    void SetUp() override {
        table.resize(300, 200);
        table.SetSections({{"Name", 100}, {"Value", 100}, {"Note", 80}});
        table.show();
    }
    // Sends the press straight to the list box and has it handled before returning, so no focus is
    // needed and checks can follow at once.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(table.ListBox(), &press);
    }
    // Grabs the viewport, not the whole list box, because visualItemRect gives viewport
    // coordinates; the rects from RowRect then fit the image without an offset.
    QImage Shot() {
        QApplication::processEvents();
        return table.ListBox()->viewport()->grab().toImage();
    }
    QRect RowRect(int row) {
        QApplication::processEvents();
        return table.ListBox()->visualItemRect(table.ListBox()->item(row));
    }
    // Pixels in r that are clearly of colour c (the glyphs' cores).
    static int Count(const QImage& image, const QRect& r, const std::function<bool(QColor)>& is) {
        // QRect's right() and bottom() are the last pixels inside, hence the <= in both loops.
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (is(QColor(image.pixel(x, y)))) ++n;
        return n;
    }
    // Pixels where a glyph's edge blends into the background fail these limits, so only the solid
    // parts count.
    static bool Red(QColor c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }
    // Counts any dark or strongly coloured pixel. Pure red has a lightness of 127, so red text is
    // ink too.
    static bool Ink(QColor c) { return c.lightness() < 160; }

    TListTable table;
};

TEST_F(ListTableWidget, EmptyTableShowsOneBlankRow) {
    // Items() counts real rows, the list box what it shows. An empty table keeps one blank row in
    // the list box that is in neither the count, the index nor the hit test.
    EXPECT_EQ(table.Items().Count(), 0);
    EXPECT_EQ(table.ItemIndex(), -1);
    EXPECT_EQ(table.Items().Get(0), QString());
    ASSERT_EQ(table.ListBox()->count(), 1);
    const QImage blank = Shot();
    EXPECT_EQ(Count(blank, RowRect(0), Ink), 0);

    // The first real row takes the blank row's place: the list box still holds one item
    // afterwards.
    EXPECT_EQ(table.Items().Add("first\tone"), 0);
    EXPECT_EQ(table.Items().Count(), 1);
    ASSERT_EQ(table.ListBox()->count(), 1);
    EXPECT_EQ(table.ListBox()->item(0)->text(), "first\tone");
    EXPECT_GT(Count(Shot(), RowRect(0), Ink), 0);
    table.Items().Add("second");
    table.SetItemIndex(1);
    EXPECT_EQ(table.ItemIndex(), 1);
    EXPECT_EQ(table.ItemAtPos(RowRect(1).center(), true), 1);
    const QPoint below(RowRect(1).center().x(), RowRect(1).bottom() + 20);
    // The flag asks for a real row only: below the last row that gives -1, without it the count,
    // here 2, which is where a new row would go.
    EXPECT_EQ(table.ItemAtPos(below, true), -1);
    EXPECT_EQ(table.ItemAtPos(below, false), 2);

    table.Items().Delete(0);
    // Deleting the last real row brings the blank one back.
    table.Items().Delete(0);
    EXPECT_EQ(table.Items().Count(), 0);
    EXPECT_EQ(table.ItemIndex(), -1);
    EXPECT_EQ(table.ListBox()->count(), 1);
    EXPECT_EQ(table.ItemAtPos(RowRect(0).center(), true), -1);
    table.Items().Delete(0); // nothing left to delete
    EXPECT_EQ(table.ListBox()->count(), 1);

    table.Items().Add("x");
    table.Items().Insert(0, "w");
    // "w" was put before "x", so moving row 0 to 1 leaves "x" first.
    table.Items().Move(0, 1);
    EXPECT_EQ(table.Items().Get(0), "x");
    table.Clear();
    EXPECT_EQ(table.Items().Count(), 0);
    EXPECT_EQ(table.ListBox()->count(), 1);
}

TEST_F(ListTableWidget, ColourMarkPaintsTheRowRed) {
    // Colours are BBGGRR, so 0000FF is red. Just six digits belong to the mark; the W's after them
    // are text, chosen for the many solid pixels they paint.
    table.Items().Add(QString(QChar(1)) + "0000FFWWWW\tWWWW");
    table.Items().Add("WWWW\tWWWW");
    const QImage image = Shot();
    EXPECT_GT(Count(image, RowRect(0), Red), 10);
    EXPECT_EQ(Count(image, RowRect(1), Red), 0);
    EXPECT_GT(Count(image, RowRect(1), Ink), 10);
}

TEST_F(ListTableWidget, TildeFillsTwoColumnsOnlyWithTildeForTab) {
    table.Items().Add("WWWW~WWWW");
    // The second column starts at 100. The strip runs from 104 to 193, clear of both column edges,
    // and the large height is cut down to the row's.
    const QRect second = RowRect(0).intersected(QRect(100 + 4, 0, 90, 10'000));
    EXPECT_GT(Count(Shot(), second, Ink), 10);
    table.TildeForTab = false;
    table.ListBox()->viewport()->update();
    // Without it the whole text stays in the first column, which is wide enough.
    table.Items().Put(0, "W~W");
    // With the tilde as plain text nothing may be painted in the second column. The text was
    // shortened so that it cannot run over from the first.
    EXPECT_EQ(Count(Shot(), second, Ink), 0);
}

TEST_F(ListTableWidget, DeleteAsksAndHonoursTheVeto) {
    // Takes the place of the real message boxes, which would wait for a user. It answers Yes
    // unless another answer is queued, and records what was asked.
    TTestBoxes boxes(mrYes);
    TTestBoxesInstalled installed(boxes);
    table.DeleteKey = dkWithConfirm;
    table.SetMultiSelect(true);
    table.SetExtendedSelect(true);
    for (const char* t : {"a", "b", "c", "d", "e"})
        table.Items().Add(t);

    table.ListBox()->item(1)->setSelected(true);
    Key(Qt::Key_Delete);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Delete selected item?");
    EXPECT_EQ(boxes.kinds[0], mtConfirmation);
    EXPECT_EQ(boxes.offered[0], mbYes | mbNo);
    // "b" is gone, so the rows are now a, c, d, e; the indexes used next refer to these.
    EXPECT_EQ(table.Items().Count(), 4);

    // Three rows, one of them vetoed; the deleted notice comes once.
    std::vector<int> offered;
    int deletedNotices = 0;
    table.OnDeleteItem = [&](TListTable* t, int index, bool& ok) {
        offered.push_back(index);
        // The handler vetoes through the reference: ok set to false keeps the row.
        ok = t->Items().Get(index) != "c";
    };
    table.OnItemsDeleted = [&](TListTable*) { ++deletedNotices; };
    table.ListBox()->clearSelection();
    for (int i : {0, 1, 3})
        table.ListBox()->item(i)->setSelected(true);
    Key(Qt::Key_Delete);
    EXPECT_EQ(boxes.LastText(), "Delete selected items?");
    // Rows are offered from the highest index down, so a deletion does not shift those still to
    // come. Here that is e, c, a; c is kept, which leaves c and d.
    EXPECT_EQ(offered, (std::vector<int>{3, 1, 0}));
    EXPECT_EQ(deletedNotices, 1);
    ASSERT_EQ(table.Items().Count(), 2);
    EXPECT_EQ(table.Items().Get(0), "c");
    EXPECT_EQ(table.Items().Get(1), "d");

    // No: nothing goes.
    boxes.answers.push_back(mrNo);
    table.ListBox()->selectAll();
    table.OnDeleteItem = nullptr;
    Key(Qt::Key_Delete);
    EXPECT_EQ(table.Items().Count(), 2);

    // Without the question, and not at all with dkNothing.
    boxes.Clear();
    table.DeleteKey = dkNothing;
    Key(Qt::Key_Delete);
    EXPECT_EQ(table.Items().Count(), 2);
    table.DeleteKey = dkDeleteSelected;
    // The rows selected before the No are still selected, as neither of the two presses since then
    // removed anything.
    Key(Qt::Key_Delete);
    EXPECT_EQ(table.Items().Count(), 0);
    EXPECT_EQ(boxes.shows, 0);
    // An empty table asks nothing.
    table.DeleteKey = dkWithConfirm;
    Key(Qt::Key_Delete);
    EXPECT_EQ(boxes.shows, 0);
}

// Without multiple selection the current row is the one deleted, so setting the index is enough.
TEST_F(ListTableWidget, SingleSelectDeletesTheCurrentRow) {
    TTestBoxes boxes(mrYes);
    TTestBoxesInstalled installed(boxes);
    table.DeleteKey = dkWithConfirm;
    table.Items().Add("a");
    table.Items().Add("b");
    table.SetItemIndex(1);
    Key(Qt::Key_Delete);
    EXPECT_EQ(boxes.LastText(), "Delete selected item?");
    ASSERT_EQ(table.Items().Count(), 1);
    EXPECT_EQ(table.Items().Get(0), "a");
}

TEST_F(ListTableWidget, CtrlInsertCopiesTheSelectedRowsUpToTheLimit) {
    table.SetMultiSelect(true);
    // Changes the text of row 0 as it is shown. The copy has to contain this text, "one!", not the
    // stored one.
    table.OnGetDisplayText = [](TListTable*, int index, QString& text) {
        if (index == 0) text += "!";
    };
    table.Items().Add("one");
    table.Items().Add("two");
    table.Items().Add("three");
    table.ListBox()->item(0)->setSelected(true);
    table.ListBox()->item(2)->setSelected(true);
    // A known text, so that a copy that did nothing is not mistaken for a good one.
    QGuiApplication::clipboard()->setText("before");
    Key(Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "one!\r\nthree\r\n");

    table.Clear();
    // With the handler left in, row 0 would be one character longer and the expected start would
    // not match.
    table.OnGetDisplayText = nullptr;
    const QString row(30'000, QChar('r'));
    for (int i = 0; i < 3; ++i)
        table.Items().Add(row);
    table.ListBox()->selectAll();
    Key(Qt::Key_Insert, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    // The same cut as in the text test, but through the key and the clipboard, so it also shows
    // that the limit applies to rows taken from the table.
    EXPECT_EQ(copied.size(), static_cast<qsizetype>(kMaxCopyChars));
    EXPECT_TRUE(copied.startsWith(row + "\r\n" + row));
}

TEST_F(ListTableWidget, InsertRaisesTheRequestWithTheRow) {
    std::vector<int> requests;
    table.OnInsertRequest = [&](TListTable*, int index) { requests.push_back(index); };
    Key(Qt::Key_Insert); // InsertKey off
    EXPECT_TRUE(requests.empty());
    table.InsertKey = true;
    Key(Qt::Key_Insert); // an empty table: the count
    table.Items().Add("a");
    table.Items().Add("b");
    table.Items().Add("c");
    // With a current row the request carries its index, 1 here, not the count of 3.
    table.SetItemIndex(1);
    Key(Qt::Key_Insert);
    EXPECT_EQ(requests, (std::vector<int>{0, 1}));

    int doubles = 0;
    table.OnDblClick = [&](TListTable*) { ++doubles; };
    // Return counts as a double click only when WantReturns is set.
    Key(Qt::Key_Return);
    EXPECT_EQ(doubles, 0);
    table.WantReturns = true;
    Key(Qt::Key_Return);
    EXPECT_EQ(doubles, 1);
}

TEST_F(ListTableWidget, HeaderSectionsWidthsAndDragging) {
    table.SetSections({{"Name", 100}, {"$Cost", 20}, {"^Mid", 40}});
    ASSERT_EQ(table.Header()->Sections().size(), 3);
    // A money column gets kMoneyColumnWidth in place of the 20 asked for; the centred column next
    // to it keeps its 40.
    EXPECT_EQ(table.Header()->Sections()[1].Width, kMoneyColumnWidth);
    EXPECT_EQ(table.Header()->Sections()[2].Width, 40);

    // Sends press, move and release straight to the header, each handled before the next. The
    // release has no button left down, which is how Qt reports the state after it.
    auto drag = [this](int from, int to) {
        TFormattedHeader* header = table.Header();
        auto send = [header](QEvent::Type type, int x, Qt::MouseButtons buttons) {
            const QPointF at(x, 5);
            QMouseEvent e(type, at, header->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(header, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    };
    // Starts exactly on the first column's edge, so only the switched-off resizing can be what
    // keeps the width.
    drag(100, 140);
    EXPECT_EQ(table.Header()->Sections()[0].Width, 100);
    table.SetAllowColResize(true);
    // Grabbing one pixel beside the edge at 100 still takes hold of it. The width becomes the
    // mouse's place, 140, not 100 plus the 39 moved.
    drag(101, 140);
    EXPECT_EQ(table.Header()->Sections()[0].Width, 140);
    drag(60, 90); // not on an edge
    EXPECT_EQ(table.Header()->Sections()[0].Width, 140);
}

TEST_F(ListTableWidget, FontAndFooterArrangeTheParts) {
    // The list starts under the 17 pixel header and is 180 high, which leaves 3 pixels free at the
    // bottom of 200.
    EXPECT_EQ(table.ListBox()->geometry(), QRect(0, 17, 300, 200 - 18 - 3 + 1));
    QFont big = table.font();
    big.setPixelSize(24);
    table.setFont(big);
    const int h = table.fontMetrics().height();
    // A quarter of the font's height is added as spacing, in whole pixels: a height of 28 would
    // give rows of 35.
    EXPECT_EQ(table.ItemHeight(), h + h / 4);
    table.Items().Add("a");
    EXPECT_EQ(RowRect(0).height(), table.ItemHeight());
    table.SetFooterEnabled(true);
    // The footer takes the height of one row from the list, so it grows with the font too: rows of
    // 35 would leave 144.
    EXPECT_EQ(table.ListBox()->height(), 200 - 18 - 3 - table.ItemHeight());
}

} // namespace
