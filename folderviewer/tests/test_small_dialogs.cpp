// The folder window's small dialogs on real trees: Folder Not Available after
// a load (retry, create, a path that cannot be created), Find Filename, New
// Folder in both panes, and the legend.
#include "folder_window_fixture.h"

#include "dlgFindFile.h"
#include "dlgLegend.h"
#include "dlgLoadError.h"
#include "dlgNewFolder.h"
#include "dlgToolbarConfig.h"
#include "zvTestBoxes.h"
#include "zvWindowHelpers.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace foldertest {
namespace {

// Runs answer on the dialog of type T once it is the active modal window.
template <typename T>
void WhenModal(std::function<void(T&)> answer) {
    // Polls every 10 ms because the dialog comes up at an unknown time, for instance after a load
    // has failed. The timer has no parent and deletes itself once it has found its dialog.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // answer is copied, since WhenModal returns long before it runs. Whatever the caller's lambda
    // holds by reference must live until the dialog has been answered.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (auto* dlg = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before answer runs: clicks and boxes in there may spin the event loop, and a
            // further tick would answer the same dialog twice.
            timer->stop();
            timer->deleteLater();
            answer(*dlg);
        }
    });
    timer->start();
}

// Finds a window that is not modal. Hidden ones are passed over, because a closed dialog may still
// exist as an object. Gives null if none is showing.
template <typename T>
T* TopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = dynamic_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

class SmallDialogsTest : public TFolderWindowFixture {
protected:
    void BuildTrees() override {
        WriteStateFiles();
        // Enough rows above and below the match that the view can put it
        // three rows below its top.
        for (int i = 0; i < 40; ++i)
            for (const char* prefix : {"m", "s"}) {
                // Gives m100.txt to m139.txt and s100.txt to s139.txt, 80 files on each side. The
                // m names sort before rEadme.md and the s names after it.
                const std::string name = prefix + std::to_string(100 + i) + ".txt";
                WriteFile(left() / name, "x");
                WriteFile(right() / name, "x");
            }
        WriteFile(right() / "rEadme.md", "r");
        // Contains "read" but does not start with it, so a search that looked inside names could
        // stop here.
        WriteFile(left() / "zz-read.txt", "z");
    }
    // Loads the pair and waits until the Folder Not Available dialog has
    // been answered (the answer is queued before).
    void LoadAndAnswer(const std::string& leftPath, bool& answered) {
        // The answer must already be queued through WhenModal, which sets answered. A timeout
        // leaves this helper, not the calling test.
        form->ChangeBaseFolders(leftPath, right().string(), true);
        ASSERT_TRUE(PumpUntil([&] { return answered; }));
        WaitLoaded();
    }
};

TEST_F(SmallDialogsTest, AMissingBaseBringsFolderNotAvailableAndRetryLoadsTheTypedPath) {
    const std::string gone = (tmp_.Path() / "gone").string();
    bool answered = false;
    WhenModal<TBaseLoadErrorDlg>([&](TBaseLoadErrorDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Folder Not Available");
        EXPECT_EQ(dlg.PathEdit->text().toStdString(), gone);
        EXPECT_TRUE(dlg.OKBtn->isDefault());
        EXPECT_EQ(dlg.OKBtn->text().toStdString(), "&Retry");
        dlg.PathEdit->setText(QString::fromStdString(left().string()));
        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
        // Set after the click, so the wait in LoadAndAnswer does not end before the dialog has
        // acted.
        answered = true;
    });
    LoadAndAnswer(gone, answered);
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
    EXPECT_FALSE(IsMissingBase(1));
}

TEST_F(SmallDialogsTest, CreateMakesTheMissingParentsAndLoadsTheNewFolder) {
    // None of the three levels exists, so one click on Create has to make the whole chain.
    const fs::path deep = tmp_.Path() / "new" / "a" / "b";
    bool answered = false;
    WhenModal<TBaseLoadErrorDlg>([&](TBaseLoadErrorDlg& dlg) {
        QTest::mouseClick(dlg.CreateBtn, Qt::LeftButton);
        answered = true;
    });
    LoadAndAnswer(deep.string(), answered);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(CurrentSession->LeftFolder, deep.string());
    EXPECT_FALSE(IsMissingBase(1));
}

TEST_F(SmallDialogsTest, CreateBelowARegularFileSaysSoAndStaysOpen) {
    TTestBoxes boxes;
    TTestBoxesInstalled installed(boxes);
    // a.txt is a regular file, so no folder can be made below it and Create must fail.
    const std::string bad = (left() / "a.txt" / "sub").string();
    bool answered = false;
    WhenModal<TBaseLoadErrorDlg>([&](TBaseLoadErrorDlg& dlg) {
        QTest::mouseClick(dlg.CreateBtn, Qt::LeftButton);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(boxes.LastText(), "Unable to create " + bad);
        // The failed Create leaves the dialog open, so Cancel is needed to end its modal loop.
        QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
        answered = true;
    });
    form->ChangeBaseFolders(bad, right().string(), true);
    ASSERT_TRUE(PumpUntil([&] { return answered; }));
    EXPECT_TRUE(fs::is_regular_file(left() / "a.txt"));
    // The failed attempt must not have replaced or emptied the file standing in the way.
    EXPECT_EQ(ReadFile(left() / "a.txt"), "same");
}

TEST_F(SmallDialogsTest, FindFilenameFocusesTheFirstRowStartingWithTheTextInAnyCase) {
    form->Listing->setFocus();
    QTest::keyClick(form->Listing, Qt::Key_R);
    TFindFileDlg* find = TopLevel<TFindFileDlg>();
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->FilenameEdit->text().toStdString(), "r");
    // With nothing selected, the next letters are added to the "r". Were it selected, they would
    // replace it and the search would run for "EA".
    EXPECT_TRUE(find->FilenameEdit->selectedText().isEmpty());
    QTest::keyClicks(find->FilenameEdit, "EA");
    const int32_t readme = RowOf("rEadme.md");
    // At least three rows must lie above the match, or the check of the top row below would be
    // limited by the start of the list.
    ASSERT_GE(readme, 3);
    EXPECT_EQ(list().GetFocusedRow(), readme);
    EXPECT_TRUE(list().IsRowSelected(readme));
    EXPECT_EQ(list().SelectedCount(), 1);
    // The view leaves three rows above the match: one in row 45 puts row 42 at the top.
    EXPECT_EQ(list().GetTopRow(), std::max(0, readme - kFindRowsAbove));

    // A match in the first rows keeps the top row at 0.
    find->SetSearchText("a.t");
    EXPECT_EQ(list().GetFocusedRow(), RowOf("a.txt"));
    EXPECT_LT(RowOf("a.txt"), 3);
    EXPECT_EQ(list().GetTopRow(), 0);

    find->SetSearchText("nothing-like-this");
    // A text that matches nothing clears the selection instead of keeping the last match.
    EXPECT_EQ(list().SelectedCount(), 0);
    QTest::mouseClick(find->CloseBtn, Qt::LeftButton);
    EXPECT_FALSE(find->isVisible());
    form->Action("FindFilename1")->trigger();
    // Closing hides the dialog and keeps the object, so find is still valid and the last text is
    // there when it opens again.
    EXPECT_EQ(find->FilenameEdit->text().toStdString(), "nothing-like-this");
}

TEST_F(SmallDialogsTest, NewFolderCreatesTheFolderInBothPanes) {
    const int32_t row = RowOf("a.txt");
    // A negative x clicks in the left pane, a positive one in the right. Ctrl adds the second side
    // to the first, and the sides add up as 1 + 2 = 3.
    Click(row, -100);
    Click(row, 100, Qt::ControlModifier);
    ASSERT_EQ(list().GetRowSides(row), 3);
    form->UpdateCommands();
    ASSERT_TRUE(form->Action("NewFolder1")->isEnabled());
    WhenModal<TNewFolderDlg>([this](TNewFolderDlg& dlg) {
        EXPECT_EQ(dlg.Prompt->text().toStdString(), "In these folders:");
        EXPECT_EQ(dlg.LtContainerLabel->text().toStdString(), left().string());
        EXPECT_EQ(dlg.RtContainerLabel->text().toStdString(), right().string());
        // Without a name there is nothing to create, so OK stays disabled until one is typed.
        EXPECT_FALSE(dlg.OKBtn->isEnabled());
        QTest::keyClicks(dlg.Edit1, "made");
        EXPECT_TRUE(dlg.OKBtn->isEnabled());
        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    });
    form->Action("NewFolder1")->trigger();
    EXPECT_TRUE(fs::is_directory(left() / "made"));
    EXPECT_TRUE(fs::is_directory(right() / "made"));
    // The folders exist on disk at once, but the listing may take them in later, so the row is
    // waited for.
    ASSERT_TRUE(PumpUntil([this] { return RowOf("made") >= 0; }));
    TEntryCompare* made = PairOf("made");
    // One row with an entry on both sides: the two new folders are paired, not listed as two lone
    // ones.
    EXPECT_TRUE(made->GetEntry(1) && made->GetEntry(2));
}

TEST(NewFolderDialog, WithOnlyARightTargetTheRightPathTakesTheFirstLabelsPlace) {
    TNewFolderDlg dlg("", "/data/right & more");
    EXPECT_EQ(dlg.Prompt->text().toStdString(), "In this folder:");
    // The dialog is not shown in this test, so isVisible would be false for every label.
    // isVisibleTo tells whether the label would show along with its dialog.
    EXPECT_FALSE(dlg.LtContainerLabel->isVisibleTo(&dlg));
    EXPECT_EQ(dlg.RtContainerLabel->pos(), dlg.LtContainerLabel->pos());
    EXPECT_EQ(dlg.RtContainerLabel->text().toStdString(), "/data/right & more");
}

TEST_F(SmallDialogsTest, TheLegendTogglesAndFitsItsRowsExactly) {
    form->Action("Legend1")->trigger();
    TLegendDlg* legend = OpenLegend();
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->windowTitle().toStdString(), "Legend");
    // The height is an exact multiple of the line height, so no row is cut off and no space is
    // left over.
    EXPECT_EQ(legend->List->height(), kLegendRowCount * FontLineHeight(form->Listing->font()));
    EXPECT_GE(legend->List->width(), legend->List->ContentWidth());
    form->Action("Legend1")->trigger();
    EXPECT_EQ(OpenLegend(), nullptr);
}

} // namespace
} // namespace foldertest

namespace foldertest {
namespace {

class ToolbarSetupTest : public TFolderWindowFixture {
protected:
    void BuildTrees() override { WriteStateFiles(); }
    // With this style the composite buttons are on the toolbar, which the first check of the test
    // relies on.
    void ConfigurePreferences() override { Preferences.DisplayFilterStyle = 1; }
};

TEST_F(ToolbarSetupTest, CustomizeHidesAStoredCompositeButtonAndCancelChangesNothing) {
    ASSERT_TRUE(form->Action("OnlyMismatchesBtn")->isVisible());
    WhenModal<TToolbarConfigDlg>([](TToolbarConfigDlg& dlg) {
        QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
    });
    // The first round cancels, and the 0 that follows shows that opening the dialog stores nothing
    // by itself.
    form->Action("MenuConfig1")->trigger();
    EXPECT_EQ(Preferences.DisplayFilters, 0);

    WhenModal<TToolbarConfigDlg>([](TToolbarConfigDlg& dlg) {
        const int composite = dlg.ToolbarList->findText("Composite Filters");
        ASSERT_GE(composite, 0);
        dlg.ToolbarList->setCurrentIndex(composite);
        EXPECT_EQ(dlg.ButtonList->item(1)->text().toStdString(), "Only Mismatches");
        dlg.ButtonList->item(1)->setCheckState(Qt::Unchecked);
        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    });
    form->Action("MenuConfig1")->trigger();
    // Unticking the item at index 1 gives 2, which is 1 shifted left by 1, while 0 hides nothing.
    // AllBtn, still visible, shows that the other buttons are left alone.
    EXPECT_EQ(Preferences.DisplayFilters, 2);
    EXPECT_FALSE(form->Action("OnlyMismatchesBtn")->isVisible());
    EXPECT_TRUE(form->Action("AllBtn")->isVisible());
    // The value must have reached the settings file when the dialog was accepted, without the
    // window being closed.
    EXPECT_NE(ReadFile(tmp_.Path() / "ZV2.ini").find("DisplayFilters=2"), std::string::npos);
}

} // namespace
} // namespace foldertest
