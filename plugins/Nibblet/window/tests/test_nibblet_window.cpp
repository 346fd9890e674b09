// The byte viewer window driven as a user would: keys, the list and the
// status bar, its boxes answered and recorded.
#include "DblLB.h"
#include "dlgProgress.h"
#include "frmNibblet.h"
#include "uiThumb.h"
#include "nibSettings.h"
#include "zvPdfPages.h"
#include "zvTempFolder.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPrinter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace {

// Gives each test a fresh temporary folder, default settings and a visible window of its own.
// Message boxes never open here: the presenter adds their text to boxes, so a test reads
// boxes.back() for the latest one.
class NibbletWindow : public ::testing::Test {
protected:
    TTempFolder temp{"zv-nibwin"};
    std::vector<std::string> boxes;
    std::unique_ptr<TNibbletForm> form;

    void SetUp() override {
        // Installed before the window is built, so that a box raised during construction is
        // recorded too. The lambda holds this, which is why TearDown has to take it out again
        // before the fixture goes.
        SetPluginBoxPresenter([this](TPluginBox, const std::string& text) { boxes.push_back(text); });
        // The settings are shared by all tests in the process. Without this reset an AlignMode or
        // WalkMode set in one test would carry over into the next.
        NibbletSettings() = TNibbletSettings();
        form = std::make_unique<TNibbletForm>();
        form->resize(900, 500);
        form->show();
    }
    void TearDown() override {
        // The window goes first, while the presenter still stands, so that a box raised during its
        // closing lands in boxes.
        form.reset();
        SetPluginBoxPresenter(nullptr);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = temp / name;
        // Binary mode keeps line-end bytes as given. The temporary stream closes at the end of
        // this statement, so the file is complete before its path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The two names are the same on each call, so a second Load in a test overwrites the files of
    // the first and compares them in the same window.
    void Load(const std::string& left, const std::string& right) {
        form->LoadFiles(File("l.bin", left), File("r.bin", right), 0, true);
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(form.get(), static_cast<Qt::Key>(key), modifiers);
    }
    std::string LeftOffset() const { return form->LeftOffsetPanel->text().toStdString(); }
};

// A fixed seed makes the same bytes on each run. The cast keeps the low eight bits of each number
// drawn.
std::string Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

TEST_F(NibbletWindow, JustDifferencesAndReloadKeepTheRowOfTheSameOffset) {
    const std::string same = Random(4096, 1);
    Load(same, same);
    // 4096 bytes at 16 to a row make 256 rows; with equal files none of them is left once only
    // differences are shown.
    EXPECT_EQ(form->List->GetRowCount(), 256);
    form->SetJustDifferences(true);
    EXPECT_EQ(form->List->GetRowCount(), 0);
    form->SetJustDifferences(false);

    std::string changed = same;
    // Flipping one bit is sure to change the byte, whatever the random value was. Offsets 2000 and
    // 3000 fall in rows 125 and 187, hence the two rows expected below.
    changed[2000] ^= 1;
    changed[3000] ^= 1;
    Load(same, changed);
    // Row 187 starts at offset 2992. Its row number changes as matching rows are hidden and shown,
    // so the test follows the offset instead.
    form->MoveCursor(3000 / 16, 0);
    const std::string offset = LeftOffset();
    form->SetJustDifferences(true);
    EXPECT_EQ(form->List->GetRowCount(), 2);
    EXPECT_EQ(LeftOffset(), offset);
    form->SetJustDifferences(false);
    EXPECT_EQ(LeftOffset(), offset);
    form->MoveCursor(3000 / 16, 0);
    const int32_t distance = form->List->ItemIndex() - form->List->TopRow();
    // A row already at the top would have distance 0, and the check after the reload could then
    // not tell a kept scroll position from one lost.
    ASSERT_GT(distance, 0);
    form->ReloadFiles();
    EXPECT_EQ(LeftOffset(), offset);
    EXPECT_EQ(form->List->ItemIndex() - form->List->TopRow(), distance);
}

TEST_F(NibbletWindow, GoToFindAndNextDifferenceMoveTheCursor) {
    // AB sits at offset 20 (0x14), and the two sides differ at 100 (0x64) and 150 (0x96). The
    // expected panel texts below are these offsets in hex.
    std::string left(200, 'q');
    left.replace(20, 2, "AB");
    std::string right = left;
    right[100] = 'w';
    right[150] = 'w';
    NibbletSettings().AlignMode = 0;
    Load(left, right);
    EXPECT_TRUE(form->GoToOffset("0x10", 1));
    EXPECT_EQ(LeftOffset(), "00000010");
    // The files end at offset 199, so this lies past the end whether the digits are read as
    // decimal or as hex.
    EXPECT_FALSE(form->GoToOffset("200", 1));
    EXPECT_EQ(boxes.back(), "Offset not found");
    form->Find("0x4142", foLeft | foRight);
    EXPECT_EQ(LeftOffset(), "00000014");
    // Three hex digits leave half a byte over, so the text is refused with its own message and no
    // search result is reported.
    form->Find("41 4", foLeft);
    EXPECT_EQ(boxes.back(), "Not enough hex digits");
    form->Find("ab", foAscii | foLeft);
    EXPECT_EQ(LeftOffset(), "00000014");
    form->Find("zz", foAscii | foLeft);
    EXPECT_EQ(boxes.back(), "Match not found");

    // Walk mode 0: stops silently; 1: wraps; 2 without a window list: a warning.
    NibbletSettings().WalkMode = 0;
    // Starts the walk ahead of both differences, so that the next two steps meet them in order.
    form->MoveCursor(0, 0);
    Key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(LeftOffset(), "00000064");
    Key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(LeftOffset(), "00000096");
    // The count is taken before the step that finds nothing: the cursor staying put is not enough,
    // there must be no new box either.
    const size_t shown = boxes.size();
    Key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(LeftOffset(), "00000096");
    EXPECT_EQ(boxes.size(), shown);
    NibbletSettings().WalkMode = 1;
    Key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(LeftOffset(), "00000064");
    NibbletSettings().WalkMode = 2;
    // The wrap above left the cursor on the first difference, so there is none before it and
    // stepping back has to give the warning.
    Key(Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(boxes.back(), "Prev difference not found.");
}

TEST_F(NibbletWindow, InfoAndTheReportToFileAndClipboard) {
    std::string left = "0123456789abcdef0123456789abcdef", right = left;
    // Two bytes are put in, none is changed. With the default alignment the 32 original bytes
    // still match and the two new ones count apart, which gives the 32 and the 2 below.
    right.insert(20, "XY");
    Load(left, right);
    EXPECT_TRUE(form->InfoAction->isEnabled());
    EXPECT_EQ(form->ComparisonInfo(), (std::vector<std::string>{"32", "0", "0", "2"}));
    const std::string report = temp / "report.txt";
    form->Report(2, report);
    std::ifstream in(report, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Both rows start at 0x10, and the insertion at 20 is the fifth byte of the row, so the left
    // side shows a gap of two cells there. The rows before and after it match and are not listed.
    const std::string body = "-----------------------------------------------------\r\n"
                             "L10\t30 31 32 33       34 35 36 37 38 39 61 62 63 64  0123  456789abcd\r\n"
                             "R10\t30 31 32 33 58 59 34 35 36 37 38 39 61 62 63 64  0123XY456789abcd\r\n";
    // Stops the test here if the text is too short; otherwise the subtraction below would wrap
    // round and substr would throw.
    ASSERT_GT(text.size(), body.size());
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "Comparison of " + form->LeftName + " and " + form->RightName);
    EXPECT_EQ(text.substr(text.size() - body.size()), body);
    form->Report(3);
    std::string clip = QApplication::clipboard()->text().toStdString();
    std::string fileAsClip = text;
    // The clipboard text has bare line feeds and no line end after its last row. The file's text
    // is brought to that form before the two are compared. Each replacement removes a carriage
    // return, so the loop ends.
    for (size_t at; (at = fileAsClip.find("\r\n")) != std::string::npos;)
        fileAsClip.replace(at, 2, 1, '\n');
    fileAsClip.pop_back();
    // The date line may have moved on by a second.
    EXPECT_EQ(clip.substr(clip.find("\n---")), fileAsClip.substr(fileAsClip.find("\n---")));

    // A cancelled report leaves the clipboard as it was.
    QApplication::clipboard()->setText("keep me");
    // A zero timer fires when Qt next processes events, so the cancel can arrive while the
    // blocking Report call below is at work.
    QTimer::singleShot(0, [this] { form->Progress().Cancel(); });
    form->Report(3);
    EXPECT_EQ(QApplication::clipboard()->text(), "keep me");
}

TEST_F(NibbletWindow, ThePrintedReportHasItsHeadingOnEveryPage) {
    std::string left = Random(8000, 5), right = left;
    // A change every 40 bytes puts 200 differences in 200 separate rows out of 500, enough to fill
    // several pages.
    for (size_t k = 0; k < right.size(); k += 40)
        right[k] ^= 1;
    NibbletSettings().AlignMode = 0;
    Load(left, right);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string pdf = temp / "report.pdf";
    printer.setOutputFileName(QString::fromStdString(pdf));
    ASSERT_TRUE(form->PrintReportTo(printer));
    const auto pages = PdfPages(pdf);
    // At least three pages are needed, so that the heading is checked on a middle page as well as
    // on the first and the last.
    ASSERT_GE(pages.size(), 3u);
    for (size_t k = 0; k < pages.size(); ++k) {
        EXPECT_NE(pages[k].find("HEX COMPARISON"), std::string::npos) << k;
        EXPECT_NE(pages[k].find("Page " + std::to_string(k + 1)), std::string::npos) << k;
    }
    EXPECT_NE(pages.back().find("Zorvane"), std::string::npos);
    EXPECT_NE(pages.front().find("L0"), std::string::npos);
}

TEST_F(NibbletWindow, TheStripShowsDifferencesAndAClickGoesToItsLine) {
    std::string left(16 * 1000, 'q'), right = left;
    right[16 * 700 + 3] = 'w';
    NibbletSettings().AlignMode = 0;
    Load(left, right);
    TThumbnail* strip = form->Strip;
    ASSERT_EQ(strip->LineCount(), 1000);
    QImage image = strip->grab().toImage();
    // The strip is scaled to its height: the row holding line 700 mixes it
    // with matching lines, so it is muted red on both halves.
    const QColor mutedRed(0xC9, 0x6D, 0x6D);
    int redRow = -1;
    // x 12 and x 20 lie inside the left and the right colour band of the strip. Both must be red,
    // so a row coloured on one side alone does not count.
    for (int y = 0; y < image.height() && redRow < 0; ++y)
        if (image.pixelColor(12, y) == mutedRed && image.pixelColor(20, y) == mutedRed) redRow = y;
    ASSERT_GE(redRow, 0);
    EXPECT_LE(strip->LineAt(redRow), 700);
    // Only y decides which line is chosen. The click must move both the list's cursor and the
    // strip's own marker.
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(15, redRow));
    EXPECT_EQ(form->List->ItemIndex(), strip->LineAt(redRow));
    EXPECT_EQ(strip->CurrentLine(), strip->LineAt(redRow));
}

TEST_F(NibbletWindow, AClickChoosesTheSideAndTheByte) {
    NibbletSettings().AlignMode = 0;
    Load(std::string(64, 'a'), std::string(64, 'b'));
    QWidget* viewport = form->List->viewport();
    // The cells are measured in characters of the list's font, so the click positions follow
    // whatever font the machine provides.
    const int charWidth = QFontMetrics(form->List->font()).horizontalAdvance('F');
    const int rowHeight = form->List->GetRowHeight();
    const int divider = viewport->width() / 2 + form->List->SplitterOffset;
    // The hex cell of column 5 on the right, in the second row.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier,
                      QPoint(divider + 6 + 15 * charWidth + charWidth / 2, rowHeight + rowHeight / 2));
    EXPECT_EQ(form->ActiveSide, 2);
    EXPECT_EQ(form->CursorColumn, 5);
    EXPECT_EQ(form->List->ItemIndex(), 1);
    EXPECT_EQ(form->RightOffsetPanel->text().toStdString(), "00000015");
    // The character cell of column 2 on the left, in the first row.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier,
                      QPoint(6 + (3 * 16 + 2 + 2) * charWidth + charWidth / 2, rowHeight / 2));
    EXPECT_EQ(form->ActiveSide, 1);
    EXPECT_EQ(form->CursorColumn, 2);
    EXPECT_EQ(LeftOffset(), "00000002");
}

TEST_F(NibbletWindow, AFileDroppedOnTheRightHalfReplacesTheRightFile) {
    Load("left side", "right side");
    const std::string dropped = File("dropped.bin", "dropped");
    const std::string left = form->LeftName;
    // Three quarters across is the middle of the right half. The point is mapped because DropFiles
    // is given a position in the window, not in the list.
    const QPoint at = form->List->viewport()->mapTo(form.get(), QPoint(form->List->viewport()->width() * 3 / 4, 10));
    form->DropFiles({dropped}, at);
    EXPECT_EQ(form->RightName, dropped) << (boxes.empty() ? "" : boxes.back());
    EXPECT_EQ(form->LeftName, left);
    EXPECT_EQ(form->ActiveSide, 2);
    // The new file has seven bytes: the size shows that its content was compared again, not just
    // its name replaced.
    EXPECT_EQ(form->Comparison().Right().Size, 7);
}

TEST_F(NibbletWindow, AStoredLineWidthOfZeroIsOne) {
    // Must be set before Load, which lays out the rows. One byte to a row makes three rows of
    // three bytes.
    NibbletSettings().BytesPerLine = ClampBytesPerLine(0);
    Load("abc", "abd");
    EXPECT_EQ(form->List->GetRowCount(), 3);
}

TEST_F(NibbletWindow, WithoutTheHostsWindowListTheWindowMenuIsHidden) {
    EXPECT_FALSE(form->WindowMenu->menuAction()->isVisible());
    EXPECT_FALSE(form->NextFileAction->isEnabled());
    EXPECT_FALSE(form->PrevFileAction->isEnabled());
}

TEST_F(NibbletWindow, EndAndCtrlEndGoToTheLastRealByte) {
    NibbletSettings().AlignMode = 0;
    Load(std::string(20, 'a'), std::string(20, 'a'));
    // End alone stays in its row and goes to the last column, 15. With Ctrl it goes to the last
    // byte, offset 19 (0x13), in column 3 of the second row.
    Key(Qt::Key_End);
    EXPECT_EQ(form->List->ItemIndex(), 0);
    EXPECT_EQ(form->CursorColumn, 15);
    Key(Qt::Key_End, Qt::ControlModifier);
    // The last row holds four bytes: its other columns have none.
    EXPECT_EQ(form->List->ItemIndex(), 1);
    EXPECT_EQ(form->CursorColumn, 3);
    EXPECT_EQ(LeftOffset(), "00000013");
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(LeftOffset(), "00000000");
}

TEST_F(NibbletWindow, TheDividerMovesByKeysAndByDragging) {
    NibbletSettings().AlignMode = 0;
    Load(std::string(64, 'a'), std::string(64, 'b'));
    QWidget* viewport = form->List->viewport();
    const int middle = viewport->width() / 2;
    // Each key press moves the divider by 50 pixels: one to the right gives 50, two back to the
    // left give -50.
    Key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(form->DividerOffset(), 50);
    Key(Qt::Key_Left, Qt::AltModifier);
    Key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(form->DividerOffset(), -50);
    EXPECT_EQ(form->ActiveSide, 1); // moving the divider moves no cursor

    // Dragged from where it is to 80 pixels right of the middle.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(middle - 50, 20));
    // Built by hand so that it reports the left button as held, which marks the move as part of a
    // drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(middle + 80, 20), viewport->mapToGlobal(QPointF(middle + 80, 20)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(middle + 80, 20));
    EXPECT_EQ(form->DividerOffset(), 80);
    EXPECT_EQ(form->ActiveSide, 1);
    // Left of the new divider is still the left half; right of it the right one.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(middle + 60, 5));
    EXPECT_EQ(form->ActiveSide, 1);
    // Ten pixels past the divider is beyond the 6 pixel margin and inside the first hex cell,
    // hence column 0.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(middle + 90, 5));
    EXPECT_EQ(form->ActiveSide, 2);
    EXPECT_EQ(form->CursorColumn, 0);
}

TEST_F(NibbletWindow, TheHorizontalScrollBarShiftsBothHalves) {
    NibbletSettings().AlignMode = 0;
    Load(std::string(64, 'a'), std::string(64, 'b'));
    EXPECT_GE(form->HorzScrollBar->maximum(), 50);
    // Each offset sits under its half; the scroll bar is at the right.
    const int half = form->List->mapTo(form.get(), QPoint(form->List->viewport()->width() / 2, 0)).x();
    // The panels and the list may have different parents, so left edges are compared in the
    // window's coordinates.
    const auto left = [&](QWidget* w) { return w->mapTo(form.get(), QPoint(0, 0)).x(); };
    EXPECT_LT(left(form->LeftOffsetPanel), half);
    EXPECT_GE(left(form->RightOffsetPanel), half);
    EXPECT_GT(left(form->HorzScrollBar), left(form->RightOffsetPanel) + 100);
    EXPECT_GE(left(form->HorzScrollBar) + form->HorzScrollBar->width(), form->width() - 30);
    EXPECT_EQ(form->HorzScrollBar->pageStep(), 8);
    // A page to the right: eight characters.
    QTest::keyClick(form->HorzScrollBar, Qt::Key_PageDown);
    EXPECT_EQ(form->HorizontalScroll, 8);
    // Twelve characters are four hex cells of three, so columns 0 to 3 are scrolled out and column
    // 4 comes first.
    form->HorzScrollBar->setValue(12);
    const int charWidth = QFontMetrics(form->List->font()).horizontalAdvance('F');
    const int divider = form->List->viewport()->width() / 2;
    // The first cell shown on the right is now that of column 4.
    QTest::mouseClick(form->List->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(divider + 6 + charWidth / 2, form->List->GetRowHeight() / 2));
    EXPECT_EQ(form->ActiveSide, 2);
    EXPECT_EQ(form->CursorColumn, 4);
    EXPECT_EQ(form->RightOffsetPanel->text().toStdString(), "00000004");
}

} // namespace
