// The operation dialog and the windows of an interactive run, driven as a
// user would on a loaded comparison of two real trees: side controls, Start,
// cancel, close while running, the problem list, the total bar, the scan
// dialog and the dialog registry.
#include "../../operations/tests/op_fixture.h"

#include "dlgDirBuild.h"
#include "dlgOperation.h"
#include "opWindows.h"
#include "uiDblLB.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvWildcards.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

using namespace optest;

// Performs each item side by adding its weight to the byte progress. A file
// named "fail..." fails, "skip..." is declined; "block..." waits until the
// test releases it or a cancel comes.
class TDlgTestOp : public TOpList {
public:
    // The mode picks the side controls: 0 shows radio buttons, 1 check boxes, and 2 neither, as
    // both sides form one item. DialogClass is the key under which RunInteractive finds the dialog
    // to create.
    TDlgTestOp(TCurrentSession* session, uint8_t sideMode) : TOpList(session) {
        SideMode = sideMode;
        DialogClass = "TDlgTestDlg";
        CaptionFormat = "Touching %0:d files and %1:d folders...";
    }
    // Waits here rather than leaving it to the base class, because Perform may still be using the
    // members below, and they are gone once this destructor ends.
    ~TDlgTestOp() override { WaitFor(); }

    // The way out decides the item's status as ItemsOf prints it: a normal end gives 1,
    // EContainerError 255 and a line in the problem list, EZVSkipError 2 and no line. Leaving on a
    // cancel sets nothing here, and the item ends as 4.
    void Perform(TOpItem* item) override {
        const std::string name = item->Pair->GetName();
        OperationProgress.SetCurrentItem(name);
        if (name.rfind("block", 0) == 0) {
            // Set before the wait starts, so a test that sees it knows the run is inside this item
            // and can cancel or release it.
            inBlock = true;
            while (!release && !OperationCancelled)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (OperationCancelled) return;
        }
        if (name.rfind("fail", 0) == 0) throw EContainerError("Error touching " + name);
        if (name.rfind("skip", 0) == 0) throw EZVSkipError("declined");
        // Adds the same amount that ItemWeight reports, so the bytes done add up to the total when
        // all items succeed.
        OperationProgress.BytesDone += weightless ? 0 : TOpList::ItemWeight(item);
        item->Status = isDone;
    }
    int64_t ItemWeight(TOpItem* item) override { return weightless ? 0 : TOpList::ItemWeight(item); }

    // Atomic because the test's thread and the thread of the run both use these two flags while
    // the run is going.
    std::atomic<bool> inBlock{false};
    std::atomic<bool> release{false};
    // A plain bool, so it has to be set before the run starts; the test that uses it sets it
    // before Prepare, to have the scan see no weight either.
    bool weightless = false;
};

class OperationDialogTest : public TOpFixture {
protected:
    void SetUp() override {
        // The flag outlives a single operation, so it is cleared on both ends of a test; one left
        // set would end the next "block" item at once.
        OperationCancelled = false;
        TOpFixture::SetUp();
    }
    void TearDown() override {
        OperationCancelled = false;
        TOpFixture::TearDown();
    }
    // The names choose what Perform does with a file. "a.txt" is on both sides, "r.txt" on the
    // right alone and the others on the left alone, which lets a selection decide which sides hold
    // anything.
    void BuildTrees() override {
        WriteFile(left() / "a.txt", 100);
        WriteFile(right() / "a.txt", 200);
        WriteFile(left() / "block.txt", 10);
        WriteFile(left() / "c.txt", 10);
        WriteFile(left() / "fail1.txt", 10);
        WriteFile(left() / "fail2.txt", 10);
        WriteFile(left() / "skip.txt", 10);
        WriteFile(right() / "r.txt", 30);
        WriteFile(left() / "d" / "x.txt", 5);
    }

    // Runs Qt's events and the main thread's queue until pred holds.
    template <class Pred> void PumpQt(Pred pred, const char* what) {
        // A condition that does not come true fails the test with the text in what, instead of
        // hanging it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The run hands work to the main thread through this queue; without draining it the
            // end of the run would not arrive and RunFinished would stay false.
            ProcessMainThreadQueue();
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // For checks that something has not changed: there is no condition to wait for, so events
    // simply run for the given time.
    void PumpFor(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ProcessMainThreadQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Entries read name:sides:status, with side 1 for left and 2 for right. For "a.txt" and side 1
    // the entry "a.txt:1:4" gives "4"; "none" means the operation has no such item.
    std::string StatusOf(TOpList& op, const std::string& name, int32_t sides) {
        for (const std::string& s : ItemsOf(op))
            if (s.rfind(name + ":" + std::to_string(sides) + ":", 0) == 0) return s.substr(s.rfind(':') + 1);
        return "none";
    }
    static std::string Text(const QLabel* l) { return l->text().toStdString(); }
    // A left click on a widget that is not a button.
    static void ClickAt(QWidget* w) {
        const QPointF at(2, 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // The last button argument differs from the press because it holds the buttons still down
        // after the event, and by then there are none.
        QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        // sendEvent delivers at once, so the effect of the click can be checked as soon as ClickAt
        // returns.
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
};

// ---- Selection page

TEST_F(OperationDialogTest, SideControlsFollowTheModeAndWhatEachSideHolds) {
    struct TCase {
        const char* what;
        uint8_t mode;
        std::vector<std::string> selected;
        int32_t sides;
        bool radios, boxes;   // which controls show
        bool leftOn, rightOn; // checked
        bool leftEnabled, rightEnabled;
    };
    // With radios the left side wins when it holds files: "a.txt" is on both sides, so left is
    // checked and right can still be chosen. "r.txt" is on the right alone, so right is checked
    // and left is disabled. Boxes start checked on the sides that hold something. Mode 2 shows no
    // controls but counts both sides as checked.
    const std::vector<TCase> cases = {
        {"radios, left holds files", 0, {"a.txt", "c.txt"}, 3, true, false, true, false, true, true},
        {"radios, only the right holds files", 0, {"r.txt"}, 3, true, false, false, true, false, true},
        {"boxes, both sides", 1, {"a.txt", "r.txt"}, 3, false, true, true, true, true, true},
        {"boxes, left only", 1, {"c.txt"}, 1, false, true, true, false, true, false},
        {"both as one item", 2, {"a.txt"}, 3, false, false, true, true, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one session, so the selection of the case before has to go first.
        session->DisplayList->ClearSelection();
        Select(c.selected, c.sides);
        TDlgTestOp op(session, c.mode);
        // Has to come before the dialog is shown, since the labels and the enabled sides rest on
        // the counts that Prepare makes.
        op.Prepare();
        TOperationDlg dlg(&op, nullptr);
        dlg.PrepareShow();
        // isVisible is false for a child of a hidden window, so the visibility checks need the
        // dialog on screen.
        dlg.show();
        EXPECT_EQ(dlg.LeftSideRadio->isVisible(), c.radios);
        EXPECT_EQ(dlg.LeftSideBox->isVisible(), c.boxes);
        EXPECT_EQ(dlg.RightSideBox->isVisible(), c.boxes);
        EXPECT_EQ(dlg.LeftChecked(), c.leftOn);
        EXPECT_EQ(dlg.RightChecked(), c.rightOn);
        // Modes 1 and 2 are both read from the boxes; in mode 2 these are hidden but still carry
        // the enabled state.
        QAbstractButton* left =
            c.mode == 0 ? static_cast<QAbstractButton*>(dlg.LeftSideRadio) : dlg.LeftSideBox;
        QAbstractButton* right =
            c.mode == 0 ? static_cast<QAbstractButton*>(dlg.RightSideRadio) : dlg.RightSideBox;
        EXPECT_EQ(left->isEnabled(), c.leftEnabled);
        EXPECT_EQ(right->isEnabled(), c.rightEnabled);
        EXPECT_EQ(Text(dlg.LeftFiles), std::to_string(op.LeftFileCount) + " file(s)");
        EXPECT_EQ(Text(dlg.RightFolders), std::to_string(op.RightFolderCount) + " folder(s)");
        EXPECT_EQ(dlg.GoBtn->text().toStdString(), "&Start");
        EXPECT_TRUE(dlg.GoBtn->isEnabled());
        EXPECT_EQ(dlg.CancelBtn->text().toStdString(), "Cancel");
        EXPECT_FALSE(dlg.OnProgressPage());
        dlg.reject();
    }
}

TEST_F(OperationDialogTest, BothSidesUncheckedDisableStartAndPanelClicksToggle) {
    Select({"a.txt", "r.txt"}, 3);
    TDlgTestOp op(session, 1);
    op.Prepare();
    TOperationDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    ASSERT_TRUE(dlg.GoBtn->isEnabled());
    // One side is still checked after this, so there is work left and Start stays enabled.
    dlg.LeftSideBox->click();
    EXPECT_FALSE(dlg.LeftChecked());
    EXPECT_TRUE(dlg.GoBtn->isEnabled());
    // A click on the side's panel toggles its box like a click on the box.
    ClickAt(dlg.RightPanel);
    EXPECT_FALSE(dlg.RightChecked());
    EXPECT_FALSE(dlg.GoBtn->isEnabled());
    // Start pressed anyway (auto start) does nothing.
    dlg.StartClick();
    EXPECT_FALSE(dlg.OnProgressPage());
    EXPECT_FALSE(op.Started());
    // The glyph toggles its side as the panel does, and one checked side is enough to enable Start
    // again.
    ClickAt(dlg.LeftGlyph);
    EXPECT_TRUE(dlg.LeftChecked());
    EXPECT_TRUE(dlg.GoBtn->isEnabled());
    dlg.reject();
}

// A dialog whose options are refused once.
class TRefusingDlg : public TOperationDlg {
public:
    using TOperationDlg::TOperationDlg;
    // With refusals at 1 the first call compares 1 <= 0 and refuses, the second compares 0 <= 0
    // and accepts, and later calls accept too.
    bool ValidateOptions() override { return refusals-- <= 0; }
    int refusals = 1;
};

TEST_F(OperationDialogTest, RefusedOptionsLeaveTheSidesToChooseAgain) {
    Select({"a.txt", "r.txt"}, 3);
    TDlgTestOp op(session, 1);
    op.Prepare();
    TRefusingDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    // The right side is off when Start is refused, which would lose its items if Start dropped
    // them before asking ValidateOptions.
    dlg.RightSideBox->click();
    dlg.GoBtn->click();
    ASSERT_FALSE(dlg.OnProgressPage());
    // Still "a.txt" and "r.txt": the refusal came before the unchecked side was taken out of the
    // operation.
    EXPECT_EQ(op.RightFileCount, 2);
    // The right side chosen again is performed.
    dlg.RightSideBox->click();
    dlg.GoBtn->click();
    ASSERT_TRUE(dlg.OnProgressPage());
    PumpQt([&] { return !dlg.isVisible(); }, "the dialog did not close after a clean run");
    // Status 1 on side 2 shows that the right items were performed, not just counted.
    EXPECT_EQ(StatusOf(op, "a.txt", 2), "1");
    EXPECT_EQ(StatusOf(op, "r.txt", 2), "1");
}

// ---- The run

TEST_F(OperationDialogTest, StartSkipsTheUncheckedSideAndCountsFromTheLastScan) {
    Select({"a.txt", "c.txt", "r.txt", "d"}, 3);
    TDlgTestOp op(session, 1);
    op.Prepare();
    // "a.txt" and "r.txt"; the other two selected names exist on the left alone.
    ASSERT_EQ(op.RightFileCount, 2);
    // Kept from the scan, to compare with the counts after Start.
    const int32_t leftFiles = op.LeftFileCount;
    const int32_t leftFolders = op.LeftFolderCount;
    // A file that appears after the scan is not counted: Start reads no storage.
    WriteFile(left() / "d" / "late.txt", 5);
    TOperationDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    dlg.RightSideBox->click();
    ASSERT_FALSE(dlg.RightChecked());
    dlg.GoBtn->click();
    ASSERT_TRUE(dlg.OnProgressPage());
    EXPECT_EQ(op.LeftFileCount, leftFiles);
    EXPECT_EQ(op.LeftFolderCount, leftFolders);
    // Start takes the unchecked side out of the counts, so the caption below speaks of the left
    // items alone.
    EXPECT_EQ(op.RightFileCount + op.RightFolderCount, 0);
    EXPECT_EQ(Text(dlg.TotalCount), "Touching " + std::to_string(leftFiles) + " files and " +
                                        std::to_string(leftFolders) + " folders...");
    // On the progress page the Start button takes over cancelling, and the separate Cancel button
    // is hidden.
    EXPECT_EQ(dlg.GoBtn->text().toStdString(), "Cancel");
    EXPECT_FALSE(dlg.CancelBtn->isVisible());
    EXPECT_FALSE(dlg.ExtraBtn->isVisible());
    PumpQt([&] { return !dlg.isVisible(); }, "the dialog did not close after a clean run");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(StatusOf(op, "a.txt", 1), "1");
    EXPECT_EQ(StatusOf(op, "c.txt", 1), "1");
    EXPECT_EQ(StatusOf(op, "d", 1), "1");
    // Items of the unchecked side stay in the list and are marked 2, the same status a declined
    // item gets.
    EXPECT_EQ(StatusOf(op, "a.txt", 2), "2");
    EXPECT_EQ(StatusOf(op, "r.txt", 2), "2");
    EXPECT_EQ(Text(dlg.TotalCount), "Completed");
    EXPECT_EQ(dlg.TotalProgress->value(), 100);
}

TEST_F(OperationDialogTest, CancelLeavesTheItemCanceledTheRestPendingAndOffersClose) {
    Select({"a.txt", "block.txt", "c.txt"}, SideLeft);
    TDlgTestOp op(session, 1);
    op.Prepare();
    TOperationDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    dlg.StartClick();
    // The cancel must come while an item is in progress; sent earlier, it could find nothing
    // begun.
    PumpQt([&] { return op.inBlock.load(); }, "the run did not reach the blocking item");
    ASSERT_EQ(dlg.GoBtn->text().toStdString(), "Cancel");
    // Start, now reading "Cancel", is the Escape button.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &escape);
    // Escape asks for the cancel and returns. The dialog has to stay until the run has ended, and
    // its button is disabled meanwhile so that it cannot be pressed twice.
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.Cancelling());
    EXPECT_FALSE(dlg.GoBtn->isEnabled());
    PumpQt([&] { return dlg.RunFinished(); }, "the run did not end");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(Text(dlg.TotalCount), "Canceled");
    EXPECT_EQ(Text(dlg.CurrentItem), "Canceled");
    EXPECT_EQ(dlg.GoBtn->text().toStdString(), "&Close");
    EXPECT_TRUE(dlg.GoBtn->isEnabled());
    // One item in each state: "a.txt" was done before the cancel (1), "block.txt" was interrupted
    // by it (4) and "c.txt" was not begun (0).
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"a.txt:1:1", "block.txt:1:4", "c.txt:1:0"}));
    // The end of the run clears the flag, so a later operation does not start out cancelled.
    EXPECT_FALSE(OperationCancelled);
    dlg.GoBtn->click();
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(OperationDialogTest, ClosingWhileRunningCancelsAndClosesWhenTheRunEnds) {
    Select({"block.txt", "c.txt"}, SideLeft);
    TDlgTestOp op(session, 1);
    op.Prepare();
    TOperationDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    dlg.StartClick();
    PumpQt([&] { return op.inBlock.load(); }, "the run did not reach the blocking item");
    dlg.close();
    // Refused now (the run's end needs the main thread); the cancel is on its way.
    EXPECT_FALSE(dlg.RunFinished());
    EXPECT_TRUE(dlg.isVisible());
    // This is what sets closing apart from Escape: the dialog remembers the request and goes away
    // when the run ends, instead of staying open with a Close button.
    EXPECT_TRUE(dlg.CloseWhenDone());
    EXPECT_FALSE(dlg.GoBtn->isEnabled());
    // A second request while cancelling changes nothing.
    dlg.close();
    EXPECT_TRUE(dlg.isVisible());
    PumpQt([&] { return !dlg.isVisible(); }, "the dialog did not close when the run ended");
    EXPECT_TRUE(dlg.RunFinished());
    // The cancel has the usual effect on the items: the interrupted one is 4 and the one after it
    // stays 0.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"block.txt:1:4", "c.txt:1:0"}));
}

TEST_F(OperationDialogTest, FailedItemsAreListedAndTheRunGoesOn) {
    Select({"a.txt", "fail1.txt", "skip.txt", "fail2.txt", "c.txt"}, SideLeft);
    TDlgTestOp op(session, 1);
    op.Prepare();
    TOperationDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    dlg.StartClick();
    EXPECT_FALSE(dlg.ProblemAreaVisible());
    // Waits for the end of the run and not for the window to go, because problems keep the dialog
    // open for reading.
    PumpQt([&] { return dlg.RunFinished(); }, "the run did not end");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.ProblemAreaVisible());
    // One line per failure, in the order of the run, with a full stop added to the thrown text.
    // The declined "skip.txt" is not a problem and has no line.
    EXPECT_EQ(dlg.ProblemList->toPlainText().toStdString(),
              "Error touching fail1.txt.\nError touching fail2.txt.");
    // Failures do not make a run canceled; it went through all its items.
    EXPECT_EQ(Text(dlg.TotalCount), "Completed");
    EXPECT_EQ(dlg.GoBtn->text().toStdString(), "&Close");
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"a.txt:1:1", "c.txt:1:1", "fail1.txt:1:255",
                                                     "fail2.txt:1:255", "skip.txt:1:2"}));
    dlg.reject(); // the window's close button once the run is over
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(OperationDialogTest, ProblemsReportedByContainersAreListedToo) {
    Select({"a.txt"}, SideLeft);
    TDlgTestOp op(session, 1);
    op.Prepare();
    TOperationDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    // Reports a problem although the single item succeeds, so the list can be filled without any
    // failed item. It has to be set before Start.
    op.OnCompleted = [](TOpList* sender) { sender->ReportProblem("Could not refresh a.txt"); };
    dlg.StartClick();
    PumpQt([&] { return dlg.RunFinished(); }, "the run did not end");
    // Unlike the text of a failed item, a reported one is shown as it came, with no full stop
    // added.
    EXPECT_EQ(dlg.ProblemList->toPlainText().toStdString(), "Could not refresh a.txt");
    EXPECT_TRUE(dlg.ProblemAreaVisible());
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(OperationDialogTest, WithNoWeightTheTotalBarStaysAtZeroUntilTheEnd) {
    Select({"block.txt", "c.txt"}, SideLeft);
    TDlgTestOp op(session, 1);
    // Before Prepare, so that the scan also adds up a total of zero.
    op.weightless = true;
    op.Prepare();
    TOperationDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    dlg.StartClick();
    PumpQt([&] { return op.inBlock.load(); }, "the run did not reach the blocking item");
    PumpFor(250); // two ticks of the timer at least
    // With a total of zero bytes there is no share to show, so the bar has to rest at 0 while the
    // run is going and jump to 100 at its end.
    EXPECT_EQ(dlg.TotalProgress->value(), 0);
    EXPECT_EQ(Text(dlg.CurrentItem), "block.txt");
    // Lets Perform leave its waiting loop as a normal item, without a cancel.
    op.release = true;
    PumpQt([&] { return dlg.RunFinished(); }, "the run did not end");
    EXPECT_EQ(dlg.TotalProgress->value(), 100);
    EXPECT_EQ(Text(dlg.TotalCount), "Completed");
}

TEST_F(OperationDialogTest, AutoStartPressesStartFromTheEventLoop) {
    Select({"a.txt"}, SideLeft);
    TDlgTestOp op(session, 0);
    op.Prepare();
    TOperationDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    dlg.PostAutoStart();
    // PostAutoStart merely queues the press, so nothing has changed when it returns; the events
    // run by PumpQt below carry it out.
    EXPECT_FALSE(dlg.OnProgressPage());
    PumpQt([&] { return !dlg.isVisible(); }, "the auto-started run did not close the dialog");
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"a.txt:1:1"}));
}

TEST_F(OperationDialogTest, BeepWhenFinishedIsStoredWhenChanged) {
    const fs::path ini = dir_ / "settings.ini";
    // The settings file is kept in the fixture's folder, and the preferences are stored there.
    InitGlobalSettings(1, ini.string());
    // Preferences are shared by the whole process, so the old value is put back at the end of the
    // test.
    const bool before = Preferences.AudibleNotice;
    Preferences.AudibleNotice = false;
    {
        TDlgTestOp op(session, 1);
        TOperationDlg dlg(&op, nullptr);
        EXPECT_FALSE(dlg.BeepWhenFinished->isChecked());
        dlg.BeepWhenFinished->setChecked(true);
        // Leaving by reject is enough to keep the choice; the operation is neither prepared nor
        // started here.
        dlg.reject();
    }
    EXPECT_TRUE(Preferences.AudibleNotice);
    {
        TZVPreferences stored;
        // Set to false first, so that the true expected below can come from nowhere but the
        // settings file.
        stored.AudibleNotice = false;
        stored.Load(GlobalSettings);
        EXPECT_TRUE(stored.AudibleNotice);
    }
    {
        TDlgTestOp op(session, 1);
        TOperationDlg dlg(&op, nullptr);
        // A new dialog takes its box from the preferences that the first one changed.
        EXPECT_TRUE(dlg.BeepWhenFinished->isChecked());
        dlg.reject();
    }
    Preferences.AudibleNotice = before;
    FreeGlobalSettings();
}

// ---- The interactive run

class InteractiveRunTest : public OperationDialogTest {
protected:
    void SetUp() override {
        OperationDialogTest::SetUp();
        mainWindow = std::make_unique<QWidget>();
        mainWindow->show();
        // Makes mainWindow the owner of the dialogs that RunInteractive opens, which the factory
        // in the first test checks.
        InstallOperationWindows(mainWindow.get());
        // Installed on the application because the scan window is created inside RunInteractive,
        // where the test has no pointer to it.
        qApp->installEventFilter(&watcher);
    }
    void TearDown() override {
        // The watcher leaves first, so closing windows cannot reach it. The empty registration
        // drops the factory, which refers to locals of the test by reference, and mainWindow goes
        // after the operation windows that were given its pointer.
        qApp->removeEventFilter(&watcher);
        UninstallOperationWindows();
        RegisterOperationDialog("TDlgTestDlg", {});
        mainWindow.reset();
        OperationDialogTest::TearDown();
    }

    // Notes each "Working..." window shown; clickCancel presses its Cancel.
    struct TWatcher : QObject {
        int shown = 0;
        bool clickCancel = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show) {
                if (auto* dlg = dynamic_cast<TDirBuildDlg*>(watched)) {
                    ++shown;
                    EXPECT_EQ(dlg->windowTitle().toStdString(), "Working...");
                    if (clickCancel) {
                        // The window may be gone before the timer fires; the guarded pointer is
                        // then null and no click is made.
                        QPointer<QPushButton> cancel = dlg->CancelBtn;
                        // Delayed because the window is still being shown at this point; the click
                        // comes from the event loop a little later.
                        QTimer::singleShot(20, [cancel] {
                            if (cancel) cancel->click();
                        });
                    }
                }
            }
            // Returning false passes the event on, so watching does not change how any window
            // behaves.
            return false;
        }
    } watcher;
    std::unique_ptr<QWidget> mainWindow;
};

// Counts slowly: the scan lasts until it is cancelled (or 10 s).
class TSlowScanOp : public TDlgTestOp {
public:
    using TDlgTestOp::TDlgTestOp;
    // Does the real scan first and then lingers, which gives the "Working..." window time to
    // appear and a cancel something to interrupt.
    void Scan() override {
        TDlgTestOp::Scan();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!OperationCancelled && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

TEST_F(InteractiveRunTest, AShortScanShowsNoWorkingDialogAndTheDialogRunsTheOperation) {
    int created = 0;
    RegisterOperationDialog("TDlgTestDlg", [&](TOpList* op, QWidget* owner) {
        ++created;
        EXPECT_EQ(owner, mainWindow.get());
        auto* dlg = new TOperationDlg(op, owner);
        // RunInteractive does not return before the dialog is done, so Start has to be queued
        // here, ahead of time.
        dlg->PostAutoStart();
        return dlg;
    });
    Select({"a.txt", "c.txt"}, SideLeft);
    TDlgTestOp op(session, 1);
    op.RunInteractive();
    // The scan of two small files ends before the "Working..." window is due.
    EXPECT_EQ(watcher.shown, 0);
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(op.Finished());
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"a.txt:1:1", "c.txt:1:1"}));
    // The operation does not keep a pointer to the dialog after the run.
    EXPECT_EQ(op.Dialog, nullptr);
}

TEST_F(InteractiveRunTest, CancellingTheScanShowsNoOperationDialog) {
    int created = 0;
    RegisterOperationDialog("TDlgTestDlg", [&](TOpList* op, QWidget* owner) {
        ++created;
        return new TOperationDlg(op, owner);
    });
    watcher.clickCancel = true;
    Select({"a.txt"}, SideLeft);
    TSlowScanOp op(session, 1);
    const auto start = std::chrono::steady_clock::now();
    op.RunInteractive();
    // Below the ten seconds after which the slow scan gives up by itself, so passing shows that
    // the cancel ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(watcher.shown, 1);
    // A cancelled scan ends the run before the factory is asked for a dialog.
    EXPECT_EQ(created, 0);
    // Cleared although the cancel came during the scan, so the next operation is not affected.
    EXPECT_FALSE(OperationCancelled);
    EXPECT_FALSE(op.Started());
}

TEST_F(InteractiveRunTest, AnOperationWithoutARegisteredDialogRunsNothing) {
    Select({"a.txt"}, SideLeft);
    TDlgTestOp op(session, 1);
    // Replaces the name set by the constructor with one that has no factory; RunInteractive then
    // returns without starting the operation.
    op.DialogClass = "TNoSuchDlg";
    op.RunInteractive();
    EXPECT_FALSE(op.Started());
    EXPECT_FALSE(FindOperationDialog("TNoSuchDlg"));
}

} // namespace
