// Pairs opened from the folder window and then worked on in their text
// window: the keys of the viewer, an open viewer asked to take another pair
// while it holds edits, and a save made there seen from the listing.
#include "folder_viewer_fixture.h"

#include "dlgSaveFiles.h"
#include "frmFileViewer.h"
#include "fvRowWidgets.h"
#include "fvViewerWindows.h"
#include "viewManager.h"
#include "zvTestDialogs.h"
#include "zvTestViewerHost.h"

#include <QPushButton>

namespace foldertest {
namespace {

class ViewerPairsAcceptanceTest : public TViewerPairsFixture {
protected:
    // a.txt equal, b.txt and c.txt different in content and time.
    void BuildTrees() override {
        WriteFile(left() / "a.txt", "same\n");
        WriteFile(right() / "a.txt", "same\n");
        WriteFile(left() / "b.txt", "b\nleft\n", BaseTime + 3600);
        WriteFile(right() / "b.txt", "b\nright\n");
        WriteFile(left() / "c.txt", "c\nleft\n", BaseTime + 3600);
        WriteFile(right() / "c.txt", "c\nright\n");
    }

    // Focuses the viewer's left list at item, as a click there would.
    static void FocusLeft(TFileViewerForm& viewer, int32_t item) {
        viewer.activateWindow();
        viewer.List(1)->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        viewer.GoToItem(item, false);
    }
    static void Key(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(target, key, mods);
        QApplication::processEvents();
    }
    // The row of the listing as it is painted now.
    QImage RowImage(int32_t row) const {
        const int h = form->Listing->GetRowHeight();
        const QImage all = form->Listing->viewport()->grab().toImage();
        return all.copy(0, (row - form->Listing->GetTopIndex()) * h, all.width(), h);
    }
};

TEST_F(ViewerPairsAcceptanceTest, CtrlMInTheViewerWalksToTheNextDifferentFileAndAtTheLastClosesTheViewer) {
    DoubleClick("b.txt");
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    WaitCompared(0);
    FocusLeft(Viewer(0), 0);
    Key(Viewer(0).List(1), Qt::Key_M, Qt::ControlModifier);
    ASSERT_TRUE(PumpUntil([&] { return FilesOf(0) == TStringList{L("c.txt"), R("c.txt")}; }));
    EXPECT_EQ(form->Listing->GetItemIndex(), RowOf("c.txt")) << "the listing follows the viewer";

    // c.txt is the last different pair: nothing further, the viewer goes.
    WaitCompared(0);
    FocusLeft(Viewer(0), 0);
    Key(Viewer(0).List(1), Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(PumpUntil([&] { return viewers().GetViewerCount() == 0; }));
}

TEST_F(ViewerPairsAcceptanceTest, TheSamePairAgainActivatesItsOwnViewer) {
    DoubleClick("b.txt");
    DoubleClick("c.txt");
    ASSERT_EQ(viewers().GetViewerCount(), 2);
    WaitCompared(1);
    Viewer(1).activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &Viewer(1); }));
    form->activateWindow();
    DoubleClick("b.txt");
    EXPECT_EQ(viewers().GetViewerCount(), 2);
    EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &Viewer(0); }))
        << "b.txt's viewer comes forward";
}

// With one viewer allowed, the open one is asked to let its edited pair go
// before it takes the new one.
class SingleViewerTest : public ViewerPairsAcceptanceTest {
protected:
    void ConfigurePreferences() override {
        multiple_ = false;
        ViewerPairsAcceptanceTest::ConfigurePreferences();
    }
};

// The new pair's read-only sides reach only the pair the viewer takes.
TEST_F(SingleViewerTest, ACancelledNewPairLeavesTheKeptPairsSidesWritable) {
    DoubleClick("b.txt");
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    WaitCompared(0);
    TFileViewerForm& viewer = Viewer(0);
    ASSERT_FALSE(viewer.IsReadOnly(1));
    ASSERT_FALSE(viewer.IsReadOnly(2));
    FocusLeft(viewer, 0);
    Key(viewer.List(1), Qt::Key_Delete);
    ASSERT_TRUE(viewer.Comparison().HasEdits(1));

    LeftReadOnly = RightReadOnly = true;
    WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
    form->activateWindow();
    DoubleClick("c.txt");
    ASSERT_EQ(FilesOf(0), (TStringList{L("b.txt"), R("b.txt")}));
    EXPECT_FALSE(viewer.IsReadOnly(1)) << "the kept edits can still be worked on";
    EXPECT_FALSE(viewer.IsReadOnly(2));
    EXPECT_TRUE(viewer.Comparison().HasEdits(1));

    // Once the edits go, the new pair opens with its sides read-only.
    WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* d) { QTest::mouseClick(d->DiscardAllBtn, Qt::LeftButton); });
    form->activateWindow();
    DoubleClick("c.txt");
    ASSERT_TRUE(PumpUntil([&] { return FilesOf(0) == TStringList{L("c.txt"), R("c.txt")}; }));
    WaitCompared(0);
    EXPECT_TRUE(viewer.IsReadOnly(1));
    EXPECT_TRUE(viewer.IsReadOnly(2));
    EXPECT_EQ(ReadFile(left() / "b.txt"), "b\nleft\n");
}

TEST_F(SingleViewerTest, AnOpenViewerWithEditsAsksToSaveThemBeforeItTakesTheNewPair) {
    enum TClick { Ok, Cancel, DiscardAll };
    struct TCase {
        const char* what;
        TClick click;
        bool takesNewPair;
        std::string bAfter;
    };
    const TCase cases[] = {
        {"cancelled: the viewer keeps its pair and edits", Cancel, false, "b\nleft\n"},
        {"discarded: nothing written", DiscardAll, true, "b\nleft\n"},
        {"saved first", Ok, true, "left\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        form->activateWindow();
        DoubleClick("b.txt");
        ASSERT_EQ(viewers().GetViewerCount(), 1);
        ASSERT_TRUE(PumpUntil([&] { return FilesOf(0) == TStringList{L("b.txt"), R("b.txt")}; }));
        WaitCompared(0);
        TFileViewerForm& viewer = Viewer(0);
        FocusLeft(viewer, 0);
        Key(viewer.List(1), Qt::Key_Delete);
        ASSERT_TRUE(viewer.Comparison().HasEdits(1));

        bool asked = false;
        WhenShown<TSaveFilesDlg>([&asked, c](TSaveFilesDlg* d) {
            asked = true;
            QTest::mouseClick(c.click == Ok ? d->OKBtn : c.click == Cancel ? d->CancelBtn : d->DiscardAllBtn,
                              Qt::LeftButton);
        });
        form->activateWindow();
        DoubleClick("c.txt");
        EXPECT_TRUE(asked);
        ASSERT_EQ(viewers().GetViewerCount(), 1);
        const std::string wanted = c.takesNewPair ? "c.txt" : "b.txt";
        EXPECT_TRUE(PumpUntil([&] { return FilesOf(0) == TStringList{L(wanted), R(wanted)}; }));
        WaitCompared(0);
        EXPECT_EQ(viewer.Comparison().HasEdits(1), !c.takesNewPair);
        EXPECT_EQ(ReadFile(left() / "b.txt"), c.bAfter);
        if (!c.takesNewPair) {
            // Let the edits go so that the next case starts afresh.
            WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* d) { QTest::mouseClick(d->DiscardAllBtn, Qt::LeftButton); });
            viewers().CloseViewer(viewers().GetViewerWindow(0));
        } else {
            viewers().CloseViewer(viewers().GetViewerWindow(0));
        }
        ASSERT_TRUE(PumpUntil([&] { return viewers().GetViewerCount() == 0; }));
    }
}

TEST_F(ViewerPairsAcceptanceTest, ASaveInTheViewerKeepsTheListingsSelectionAndFocusAndRecoloursThePair) {
    const int32_t row = RowOf("b.txt");
    DoubleClick("b.txt");
    ASSERT_EQ(viewers().GetViewerCount(), 1);
    WaitCompared(0);
    ASSERT_EQ(form->Listing->GetItemIndex(), row);
    const int32_t sides = list().Selection.SidesAt(row);
    ASSERT_NE(sides, 0);
    EXPECT_EQ(PairOf("b.txt")->Content.load(), crDifferent);
    const QImage before = RowImage(row);

    // The left's differing line made the right's: the texts are equal.
    TFileViewerForm& viewer = Viewer(0);
    int32_t changed = 0;
    while (changed < viewer.Rows().ItemCount() &&
           viewer.Comparison().GetRowKind(viewer.Rows().Items()[static_cast<size_t>(changed)].Row) == lmSame)
        ++changed;
    ASSERT_LT(changed, viewer.Rows().ItemCount());
    viewer.activateWindow();
    viewer.List(2)->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    viewer.GoToItem(changed, false);
    viewer.Action("CopyToOtherSide")->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    FocusLeft(viewer, 0);
    Key(viewer.List(1), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(ReadFile(left() / "b.txt"), "b\nright\n");
    WaitCompared(0);
    ASSERT_TRUE(PumpUntil([&] { return PairOf("b.txt") && PairOf("b.txt")->Content.load() == crSame; }));
    EXPECT_EQ(form->Listing->GetItemIndex(), RowOf("b.txt"));
    EXPECT_EQ(list().Selection.SidesAt(RowOf("b.txt")), sides);
    QApplication::processEvents();
    EXPECT_NE(RowImage(RowOf("b.txt")), before) << "the row is painted in its new colours";
}

} // namespace
} // namespace foldertest
