// The folder window's File Filters and Comparison Control commands on a
// loaded comparison: the dialogs open for the current session, and what
// they store is applied to the listing, its legend and the base folders.
#include "folder_window_fixture.h"

#include "ZVCheckBox.h"
#include "dlgBrowse.h"
#include "dlgCompareControl.h"
#include "dlgFilters.h"
#include "entEntries.h"
#include "frameAdvanced.h"
#include "frameAdvancedFilters.h"
#include "frameCriteria.h"
#include "frameDateFilter.h"
#include "frameFileFilter.h"
#include "sesRoot.h"
#include "zvTestFtpServer.h"

#include <QAction>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

namespace foldertest {
namespace {

// Runs act on the first modal dialog of type T that shows.
template <class T> void WhenModal(std::function<void(T*)> act) {
    // Has to be called before the command that opens the dialog, as that command may not return
    // until the dialog closes. The timer has no parent because it outlives this call; it deletes
    // itself after its one use.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // A modal window of another type fails the cast and is passed over, and the polling goes
        // on.
        auto* dlg = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!dlg) return;
        // Stopped before act runs, since act may run an event loop in which another tick would
        // call it again. deleteLater is needed because this code runs inside the timer's own
        // signal.
        timer->stop();
        timer->deleteLater();
        act(dlg);
    });
    timer->start();
}

class FilterDialogsTest : public TComparingWindowFixture {
protected:
    // Both pairs are equal in content and differ in size, 3 against 5000 bytes, so a limit of 1000
    // separates them.
    void BuildTrees() override {
        WriteFile(left() / "small.txt", "abc");
        WriteFile(right() / "small.txt", "abc");
        WriteFile(left() / "big.txt", std::string(5000, 'x'));
        WriteFile(right() / "big.txt", std::string(5000, 'x'));
    }
    // A missing or disabled command fails here under its own name, not later as a dialog that did
    // not come up.
    void Trigger(const char* name) {
        QAction* a = form->Action(name);
        ASSERT_NE(a, nullptr) << name;
        ASSERT_TRUE(a->isEnabled()) << name;
        a->trigger();
    }
    // A changed filter is applied in the background, so the row is looked up after the session's
    // operations have run out. True needs both: the queue emptied in time and the row is there.
    bool Shown(const std::string& name) {
        return PumpUntil([&] { return CurrentSession->Operations->GetCount() == 0; }) && RowOf(name) >= 0;
    }
};

TEST_F(FilterDialogsTest, FileFiltersFilterTheListingAndTheLegendOpensTheirTab) {
    ASSERT_GE(RowOf("small.txt"), 0);
    EXPECT_TRUE(form->FilterLegend->isHidden());
    WhenModal<TFiltersDlg>([](TFiltersDlg* dlg) {
        EXPECT_EQ(dlg->PageControl->currentIndex(), 0);
        dlg->PageControl->setCurrentIndex(2);
        // The size filter is switched on before its limit is typed.
        QTest::mouseClick(dlg->AdvancedFiltersFrame->FilterSizeEdit, Qt::LeftButton);
        QTest::keyClicks(dlg->AdvancedFiltersFrame->SizeEdit, "1000");
        dlg->OKBtn->click();
    });
    Trigger("Filter1");
    WaitIdle();
    EXPECT_FALSE(Shown("small.txt"));
    EXPECT_GE(RowOf("big.txt"), 0);
    EXPECT_FALSE(form->FilterLegend->isHidden());
    // The trailing spaces belong to the label's text and are part of the comparison.
    EXPECT_EQ(form->SizeLegendLabel->text(), "Files smaller than 1000 bytes are excluded.   ");
    // The legend has a label for each kind of filter, and no date filter was set.
    EXPECT_TRUE(form->CutoffLegendLabel->isHidden());
    EXPECT_TRUE(CurrentSession->CompareCriteria->Modified());

    // The legend's button opens on the other filters; Include All brings everything back.
    int page = -1;
    // page stays at -1 if no dialog opens, so the check for 2 below also shows that the button
    // worked.
    WhenModal<TFiltersDlg>([&page](TFiltersDlg* dlg) {
        page = dlg->PageControl->currentIndex();
        dlg->IncludeAllBtn->click();
        dlg->OKBtn->click();
    });
    QTest::mouseClick(form->FilterLegend->findChild<QPushButton*>("FilterBtn2"), Qt::LeftButton);
    WaitIdle();
    EXPECT_EQ(page, 2);
    EXPECT_TRUE(Shown("small.txt"));
    EXPECT_TRUE(form->FilterLegend->isHidden());
}

TEST_F(FilterDialogsTest, ADateFilterShowsItsLegendAndCancelChangesNothing) {
    WhenModal<TFiltersDlg>([](TFiltersDlg* dlg) {
        dlg->PageControl->setCurrentIndex(1);
        QTest::mouseClick(dlg->DateFilterFrame->EnableCutoff, Qt::LeftButton);
        dlg->OKBtn->click();
    });
    Trigger("FilterBtn");
    WaitIdle();
    ASSERT_TRUE(CurrentSession->CompareCriteria->UseCutoff());
    EXPECT_FALSE(form->CutoffLegendLabel->isHidden());
    // A new session's cut-off is the moment the dialog opened on.
    EXPECT_TRUE(form->CutoffLegendLabel->text().startsWith("Files older than "));
    EXPECT_TRUE(form->CutoffLegendLabel->text().endsWith(" are excluded.   "));
    // The cut-off is taken when the dialog opens, and small.txt has an earlier time.
    EXPECT_FALSE(Shown("small.txt"));

    // Include All changes the dialog's controls; the session gets them through OK. Cancelling
    // therefore leaves the cut-off in force.
    WhenModal<TFiltersDlg>([](TFiltersDlg* dlg) {
        dlg->IncludeAllBtn->click();
        dlg->CancelBtn->click();
    });
    Trigger("Filter1");
    WaitIdle();
    EXPECT_TRUE(CurrentSession->CompareCriteria->UseCutoff());
}

TEST_F(FilterDialogsTest, AFilterTypedInTheBoxIsAppliedBeforeTheDialogOpens) {
    form->FilterSummary->lineEdit()->setFocus();
    // Selecting all makes the typed text replace what the box held. Enter is not pressed, so the
    // filter is still pending when the command is triggered.
    form->FilterSummary->lineEdit()->selectAll();
    QTest::keyClicks(form->FilterSummary->lineEdit(), "big.txt");
    QStringList shown;
    WhenModal<TFiltersDlg>([&shown](TFiltersDlg* dlg) {
        shown << dlg->FileFilterFrame->IncludeFilesEdit->toPlainText();
        dlg->CancelBtn->click();
    });
    Trigger("Filter1");
    WaitIdle();
    // Comparing the whole list also shows that the dialog did open: without it the list would be
    // empty.
    EXPECT_EQ(shown, QStringList{"big.txt"});
    EXPECT_FALSE(Shown("small.txt")) << "the typed filter was applied although the dialog was cancelled";
    EXPECT_GE(RowOf("big.txt"), 0);
}

TEST_F(FilterDialogsTest, ComparisonControlAppliesContentsAndTimeAdjustmentsToTheComparison) {
    WhenModal<TCompareControlDlg>([](TCompareControlDlg* dlg) {
        // Two pages of the dialog are changed before one OK, so a single run shows that both are
        // stored.
        dlg->CriteriaFrame->CRCEdit->click();
        dlg->PageControl->setCurrentIndex(1);
        dlg->AdvancedFrame->RightTimezoneAdjustEdit->setValue(2);
        dlg->OKBtn->click();
    });
    Trigger("SessionSettings1");
    WaitIdle();
    TCompareCriteria* c = CurrentSession->CompareCriteria.get();
    EXPECT_TRUE(c->HasCriterion(ccCRC));
    // Choosing CRC has to set this flag as well as the criterion in the session.
    EXPECT_TRUE(ContentCompareWanted.load());
    // Two hours in units of 100 nanoseconds, 72,000,000,000. The base folder's entry must carry
    // the same offset as the criteria.
    EXPECT_EQ(c->GetTimeAdjust(2), 2 * 36'000'000'000LL);
    TEntry* right = CurrentSession->Root->GetEntry(2);
    // Checked before AsContainer is used on the entry.
    ASSERT_TRUE(right && right->IsContainer());
    EXPECT_EQ(right->AsContainer()->GetTimeOffset(), 2 * 36'000'000'000LL);
    // The adjustment was made for the right side alone, so the left folder keeps 0.
    EXPECT_EQ(CurrentSession->Root->GetEntry(1)->AsContainer()->GetTimeOffset(), 0);
    // The content comparison by CRC runs on the pairs.
    ASSERT_TRUE(PumpUntil([&] {
        // The pair may be missing while the comparison is still running. csExact is tested as a
        // bit, so other bits may be set beside it.
        TEntryCompare* p = PairOf("big.txt");
        return p && (p->State.load() & csExact);
    }));
}

} // namespace
} // namespace foldertest

namespace foldertest {
namespace {

class BrowseBaseFolderTest : public TFolderWindowFixture {
protected:
    // The right base holds a subfolder, which gives the browser a folder to choose other than the
    // one it opens on.
    void BuildTrees() override {
        WriteFile(left() / "a.txt", "a");
        WriteFile(right() / "sub" / "a.txt", "a");
    }
    // Returns null when no browser came up, and the callers assert on that. The check inside is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    TBrowseDlg* OpenBrowser(int side) {
        QTest::mouseClick(form->findChild<QToolButton*>(side == 1 ? "BrowseBtn1" : "BrowseBtn2"),
                          Qt::LeftButton);
        TBrowseDlg* dlg = form->Browser();
        if (dlg) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
        }
        return dlg;
    }
};

TEST_F(BrowseBaseFolderTest, OKLoadsTheChosenFolderOnItsSideAndCancelChangesNothing) {
    TBrowseDlg* dlg = OpenBrowser(2);
    ASSERT_NE(dlg, nullptr);
    // The click has returned with the browser still open, so the tests can drive the dialog
    // directly, without WhenModal. The window is disabled in the meantime.
    EXPECT_FALSE(form->isEnabled());
    EXPECT_EQ(dlg->windowTitle(), "Browse For Right Base Folder");
    EXPECT_EQ(dlg->TreeFolder(), right().string());
    auto* model = static_cast<QFileSystemModel*>(dlg->ShellTree->model());
    // Moving the tree's current index is enough to update ChosenPath; no click is needed.
    dlg->ShellTree->setCurrentIndex(model->index(QString::fromStdString((right() / "sub").string())));
    EXPECT_EQ(dlg->ChosenPath, (right() / "sub").string());
    dlg->findChild<QPushButton*>("OKBtn")->click();
    // From here on dlg must not be used, as the browser has gone. Loading starts with the new
    // folder, so WaitLoaded comes after this wait.
    ASSERT_TRUE(PumpUntil([&] { return form->Browser() == nullptr; }));
    WaitLoaded();
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(CurrentSession->RightFolder, (right() / "sub").string());
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
    // One entry for the folders first loaded and one for the new right folder. The cancelled
    // browse further down leaves the count at 2.
    EXPECT_EQ(form->HistoryCount(), 2);

    // The View menu's Browse submenu opens it too.
    form->Action("BrowseLeft1")->trigger();
    // Fetched again, because the old pointer belonged to the dialog that has closed.
    dlg = form->Browser();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    EXPECT_EQ(dlg->windowTitle(), "Browse For Left Base Folder");
    EXPECT_EQ(dlg->TreeFolder(), left().string());
    QTest::keyClick(dlg, Qt::Key_Escape);
    ASSERT_TRUE(PumpUntil([&] { return form->Browser() == nullptr; }));
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
    EXPECT_EQ(form->HistoryCount(), 2);
}

TEST_F(BrowseBaseFolderTest, TheFtpLayerConnectingShowsTheDialogUntilItIsConnected) {
    // The states are passed in by hand, so no server is needed: 0 opens the dialog, 2 leaves it
    // open, 1 closes it, and 4 without a dialog opens none.
    form->FtpStateChanged("ftp://user@site.example/data", 0);
    TBrowseDlg* dlg = form->Browser();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    EXPECT_EQ(dlg->BrowseState, TBrowseDlg::bsConnecting);
    EXPECT_EQ(dlg->windowTitle(), "Connecting...");
    EXPECT_FALSE(form->isEnabled());
    // Listing steps keep it, with the site's dialogue in its list; the connection closes it.
    form->FtpStateChanged("ftp://user@site.example/data", 2);
    EXPECT_EQ(form->Browser(), dlg);
    form->LogDisplay->QueueLogLine("220 ready", llProtocol);
    form->LogDisplay->QueueLogLine("not a protocol line", llInfo);
    // Queued lines are delivered by Drain. Of the two, the protocol line alone goes to the
    // dialog's list, with some text in front of it, hence the test of the ending.
    form->LogDisplay->Drain();
    ASSERT_EQ(dlg->FTPLog->count(), 1);
    EXPECT_TRUE(dlg->FTPLog->item(0)->text().endsWith("  220 ready"));
    form->FtpStateChanged("ftp://user@site.example/data", 1);
    EXPECT_EQ(form->Browser(), nullptr);
    EXPECT_TRUE(form->isEnabled());
    // A step other than connecting opens nothing.
    form->FtpStateChanged("ftp://user@site.example/data", 4);
    EXPECT_EQ(form->Browser(), nullptr);
}

TEST_F(BrowseBaseFolderTest, AnFtpSiteChosenOnTheSitePageLoadsAndTheDialogClosesOnceConnected) {
    // Without the Python FTP library the test is skipped and does not count as failed.
    if (!TTestFtpServer::Available()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    fs::create_directories(tmp_.Path() / "srv" / "pub");
    WriteFile(tmp_.Path() / "srv" / "pub" / "a.txt", "a");
    fs::create_directories(tmp_.Path() / "ftpwork");
    TTestFtpServer server((tmp_.Path() / "srv").string(), (tmp_.Path() / "ftpwork").string(), "u", "pw");
    TBrowseDlg* dlg = OpenBrowser(2);
    ASSERT_NE(dlg, nullptr);
    dlg->PageControl->setCurrentIndex(1);
    QTest::keyClicks(dlg->HostEdit, "127.0.0.1");
    // The port is known once the server runs, so the expected address is built from it too.
    dlg->PortEdit->setText(QString::number(server.Port()));
    dlg->PathEdit->setText("pub");
    const std::string site = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub";
    // Host, port and path are joined into one address, and "pub" gets its leading slash there.
    EXPECT_EQ(dlg->ChosenPath, site);
    dlg->findChild<QPushButton*>("OKBtn")->click();
    // The browser closes once the site is connected, so both conditions are awaited before the
    // loading is.
    ASSERT_TRUE(PumpUntil([&] { return form->Browser() == nullptr && form->isEnabled(); }));
    WaitLoaded();
    // The session keeps the address itself as its right folder, not a local path.
    EXPECT_EQ(CurrentSession->RightFolder, site);
    EXPECT_GE(RowOf("a.txt"), 0);
}

} // namespace
} // namespace foldertest
