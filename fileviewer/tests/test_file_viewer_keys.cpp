// The keys of the text comparison window's row lists, and the keyboard's
// application keys, pressed on a shown window over real files.
#include "test_file_viewer_support.h"

#include "dlgSaveFiles.h"
#include "zvProcess.h"
#include "zvTestDialogs.h"
#include "zvUnicode.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <fstream>

using namespace viewertest;

namespace {

// Differences at items 1 and 5.
const std::string kLeft = "a\nb\nc\nd\ne\nf\ng\n";
const std::string kRight = "a\nB\nc\nd\ne\nF\ng\n";

class FileViewerKeysTest : public FileViewerTest {
protected:
    void SetUp() override {
        FileViewerTest::SetUp();
        // No question at the last difference.
        Preferences.WalkMode = 0;
    }

    // The active window on two files, the left list focused at item.
    TFileViewerForm& Active(const std::string& left, const std::string& right, int32_t item = 0) {
        TFileViewerForm& viewer = OpenAndWait(Write("left.txt", left), Write("right.txt", right));
        Activate(viewer);
        viewer.List(1)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        viewer.GoToItem(item, false);
        return viewer;
    }
    static void Activate(TFileViewerForm& viewer) {
        viewer.show();
        viewer.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&viewer));
    }
    // Sent with no text: most application keys have no character for QTest to look up.
    static void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target =
            QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_NE(target, nullptr) << "no window has the keys";
        for (const QTest::KeyAction action : {QTest::Press, QTest::Release})
            QTest::sendKeyEvent(action, target, static_cast<Qt::Key>(key), QString(), mods);
        QCoreApplication::processEvents();
    }
    static void Render(QWidget& widget, const std::string& name) {
        QCoreApplication::processEvents();
        widget.grab().save(QString::fromStdString("/tmp/zv-keys-" + name + ".png"));
    }
};

// ---- The row lists

TEST_F(FileViewerKeysTest, HomeAndEndScrollToTheEndsOfTheCurrentLineAndCtrlMovesToTheFirstAndLastRow) {
    const std::string longLine = std::string(300, 'w') + "END";
    const std::string text = "short\n" + longLine + "\nshort\n" + Numbered(20);
    TFileViewerForm& viewer = Active(text, text, 1);
    QScrollBar* bar = viewer.HorzScrollBar();
    const int page = bar->pageStep();
    const int lineWidth =
        QFontMetrics(viewer.ViewerFont()).horizontalAdvance(QString::fromStdString(longLine));
    ASSERT_GT(lineWidth, page) << "the long line must not fit";

    Key(Qt::Key_End);
    const int end = viewer.DetailsPane()->Range() - page;
    EXPECT_EQ(bar->value(), end) << "the line's end at the right edge";
    EXPECT_NEAR(end, lineWidth - page, 30);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 1) << "the current row stays";
    Render(viewer, "end");

    Key(Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 1);

    // A line narrower than the page has its end in view at position 0.
    viewer.GoToItem(0, false);
    bar->setValue(page / 2);
    Key(Qt::Key_End);
    EXPECT_EQ(bar->value(), 0);

    // With Ctrl the list goes to its ends and the position stays.
    bar->setValue(page / 2);
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), viewer.List(1)->Count() - 1);
    EXPECT_EQ(viewer.List(2)->CurrentItem(), viewer.List(1)->Count() - 1);
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(viewer.List(1)->CurrentItem(), 0);
    EXPECT_EQ(bar->value(), page / 2);
}

TEST_F(FileViewerKeysTest, LeftAndRightPickTheListAndDeleteAndInsertActOnlyWhereEnabled) {
    {
        TFileViewerForm& viewer = Active(kLeft, kRight, 2);
        Key(Qt::Key_Right);
        EXPECT_EQ(QApplication::focusWidget(), viewer.List(2));
        EXPECT_EQ(viewer.FocusedSide(), 2);
        EXPECT_EQ(viewer.List(2)->CurrentItem(), 2) << "the row stays";
        Key(Qt::Key_Left);
        EXPECT_EQ(QApplication::focusWidget(), viewer.List(1));
        EXPECT_EQ(viewer.FocusedSide(), 1);
        viewers.clear();
    }
    struct TCase {
        const char* what;
        bool readOnly;
        Qt::Key key;
        int32_t items;       // list items after the key
        std::string atItem1; // left line at item 1 after the key
    };
    const TCase cases[] = {
        {"Delete", false, Qt::Key_Delete, 7, "<deleted>"},
        {"Insert", false, Qt::Key_Insert, 8, ""},
        {"Delete on a read-only side", true, Qt::Key_Delete, 7, "b"},
        {"Insert on a read-only side", true, Qt::Key_Insert, 7, "b"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFileViewerForm& viewer = Active(kLeft, kRight, 1);
        if (c.readOnly) viewer.SetReadOnly(1, true);
        boxes.Clear();
        Key(c.key);
        EXPECT_EQ(viewer.Rows().ItemCount(), c.items);
        EXPECT_EQ(Text(viewer, 1), c.atItem1);
        EXPECT_EQ(viewer.Comparison().HasEdits(1), !c.readOnly);
        EXPECT_EQ(boxes.shows, 0) << "nothing is asked";
        viewers.clear();
    }
}

// ---- Application keys

TEST_F(FileViewerKeysTest, ApplicationKeysRunTheirCommands) {
    TFileViewerForm& viewer = Active(kLeft, kRight, 0);
    const std::string rightFile = (tmp.Path() / "right.txt").string();

    // Forward and back walk the differences.
    const struct {
        Qt::Key key;
        int32_t item;
    } walk[] = {{Qt::Key_Forward, 1}, {Qt::Key_Forward, 5}, {Qt::Key_Back, 1}};
    for (const auto& w : walk) {
        Key(w.key);
        EXPECT_EQ(viewer.List(1)->CurrentItem(), w.item) << w.key;
    }

    // Search and Find open the find dialog.
    for (const Qt::Key key : {Qt::Key_Search, Qt::Key_Find}) {
        SCOPED_TRACE(key);
        std::string title;
        WhenShown<QDialog>([&title](QDialog* d) {
            title = d->windowTitle().toStdString();
            d->reject();
        });
        Key(key);
        EXPECT_EQ(title, "Find Text");
        // The test platform hands no activation back when a dialog closes.
        Activate(viewer);
    }

    // Help opens the contents, here telling that the pages are missing.
    SetHelpFolder((tmp.Path() / "nohelp").string());
    boxes.Clear();
    Key(Qt::Key_Help);
    EXPECT_EQ(boxes.LastText(), "HTML help not installed");
    SetHelpFolder("");

    // Copy, Cut, Paste, Undo and Redo on the left side.
    viewer.GoToItem(3, false);
    SetClipboardWideText(u"");
    Key(Qt::Key_Copy);
    EXPECT_EQ(WideToUtf8(GetClipboardWideText()), "d\r\n");
    viewer.GoToItem(2, false);
    Key(Qt::Key_Cut);
    EXPECT_EQ(WideToUtf8(GetClipboardWideText()), "c\r\n");
    EXPECT_EQ(Text(viewer, 2), "<deleted>");
    Key(Qt::Key_Undo);
    EXPECT_EQ(Text(viewer, 2), "c");
    Key(Qt::Key_Redo);
    EXPECT_EQ(Text(viewer, 2), "<deleted>");
    SetClipboardWideText(u"p\r\n");
    viewer.GoToItem(4, false);
    Key(Qt::Key_Paste);
    EXPECT_EQ(viewer.Rows().ItemCount(), 8);
    EXPECT_EQ(Text(viewer, 4), "p");
    EXPECT_EQ(Text(viewer, 5), "e");

    // Refresh loads the pair again once the edits are dealt with: Cancel keeps them,
    // Discard All lets them go and the file's new text shows.
    std::ofstream(rightFile, std::ios::binary) << "changed\n";
    WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
    Key(Qt::Key_Refresh);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(viewer.IsComparing());
    EXPECT_EQ(Text(viewer, 4), "p") << "the edits stay";
    EXPECT_EQ(Text(viewer, 0, 2), "a");
    Activate(viewer);
    bool asked = false;
    WhenShown<TSaveFilesDlg>([&asked](TSaveFilesDlg* d) {
        asked = true;
        QTest::mouseClick(d->DiscardAllBtn, Qt::LeftButton);
    });
    Key(Qt::Key_Refresh);
    EXPECT_TRUE(asked);
    WaitDone(viewer);
    ASSERT_GE(viewer.Rows().ItemCount(), 1);
    EXPECT_EQ(Text(viewer, 0, 2), "changed");
}

TEST_F(FileViewerKeysTest, StopCancelsALoadingPair) {
    // Activated first, so the wait for the window does not outlast the load.
    TFileViewerForm& viewer = Open("", "");
    Activate(viewer);
    viewer.OpenFiles(Write("bl.txt", Numbered(300000, "a")), Write("br.txt", Numbered(300000, "b")), false, nullptr);
    ASSERT_TRUE(viewer.IsComparing());
    viewer.List(1)->setFocus(Qt::OtherFocusReason);
    Key(Qt::Key_Stop);
    WaitDone(viewer);
    EXPECT_FALSE(viewer.IsLoaded());
    EXPECT_EQ(viewer.ResultText(), "Terminated");
}

TEST_F(FileViewerKeysTest, ApplicationKeysOfDisabledCommandsDoNothing) {
    struct TCase {
        const char* what;
        Qt::Key key;
        bool readOnly;
        bool noSelection;
    };
    const TCase cases[] = {
        {"Undo with nothing to undo", Qt::Key_Undo, false, false},
        {"Redo with nothing to redo", Qt::Key_Redo, false, false},
        {"Copy without a selection", Qt::Key_Copy, false, true},
        {"Cut without a selection", Qt::Key_Cut, false, true},
        {"Cut on a read-only side", Qt::Key_Cut, true, false},
        {"Paste on a read-only side", Qt::Key_Paste, true, false},
        {"Stop with nothing loading", Qt::Key_Stop, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFileViewerForm& viewer = Active(kLeft, kRight, 2);
        if (c.readOnly) viewer.SetReadOnly(1, true);
        if (c.noSelection) viewer.List(1)->ClearSelection();
        viewer.UpdateControls();
        SetClipboardWideText(u"x\r\n");
        const std::string result = viewer.ResultText();
        boxes.Clear();
        Key(c.key);
        EXPECT_EQ(viewer.Rows().ItemCount(), 7);
        for (int32_t item = 0; item < 7; ++item)
            EXPECT_EQ(Text(viewer, item), kLeft.substr(static_cast<size_t>(item) * 2, 1)) << item;
        EXPECT_FALSE(viewer.Comparison().HasEdits(3));
        EXPECT_EQ(WideToUtf8(GetClipboardWideText()), "x\r\n");
        EXPECT_EQ(viewer.ResultText(), result);
        EXPECT_EQ(boxes.shows, 0);
        viewers.clear();
    }
}

} // namespace
