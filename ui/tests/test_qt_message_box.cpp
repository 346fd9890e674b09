/*
 * Drives message boxes without a user and checks what they show and answer. The calls under test
 * block until their box is closed, so each test first builds a BoxDriver, whose timer keeps firing
 * in the event loop that runs meanwhile. On a tick the driver finds the visible box and hands it
 * to the next action, which as a rule records it with Look and closes it with Click. The fixture
 * installs the Qt boxes, resets the script mode and runs a watchdog. Boxes are opened from the
 * main thread and from workers.
 */
#include "SynchedThreads.h"
#include "zvDispatcher.h"
#include "zvExceptions.h"
#include "zvLog.h"
#include "zvQtMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include "zvTestWatchdog.h"

namespace {

// Ends the run when a test blocks: a box no one closes should fail, not hang.
// What a shown box looked like.
struct Seen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // A set, so comparisons ignore the order in which the box lists its buttons.
    std::set<QString> buttons;
    QString defaultButton, escapeButton;
    bool centred = false;
    bool onMainThread = false;
};

Seen Look(QMessageBox* box) {
    Seen s;
    s.title = box->windowTitle();
    s.text = box->text();
    s.icon = box->icon();
    for (QAbstractButton* b : box->buttons())
        s.buttons.insert(b->text());
    if (box->defaultButton()) s.defaultButton = box->defaultButton()->text();
    if (box->escapeButton()) s.escapeButton = box->escapeButton()->text();
    QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QPoint d = box->frameGeometry().center() - centre;
    // Halving odd sizes can shift a centre by a pixel, so |dx| + |dy| up to 2 passes: (1, 1)
    // counts as centred, (2, 1) does not.
    s.centred = d.manhattanLength() <= 2;
    s.onMainThread = IsMainThread();
    return s;
}

// The caption must match exactly, "&" included. Without a match the test fails, but the box is
// closed all the same, because the call that opened it is still blocked.
void Click(QMessageBox* box, const QString& caption) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == caption) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << caption.toStdString();
    box->done(0);
}

// Acts on message boxes as they appear: each action takes the next box shown.
class BoxDriver {
public:
    using Action = std::function<void(QMessageBox*)>;
    // Timeouts are delivered by whichever event loop runs on this thread, a modal box's nested
    // loop included. That is how an action reaches a box while the test waits for its answer.
    explicit BoxDriver(std::vector<Action> actions) : actions_(std::move(actions)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(5);
    }
    // Counts actions started: the number rises before the action runs.
    size_t Handled() const { return handled_; }

private:
    void Poll() {
        if (current_ && current_->isVisible()) return; // still closing
        current_ = nullptr;
        // With all actions used up, a further box is left open and the watchdog has to end the
        // wait.
        if (handled_ >= actions_.size()) return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) {
                // The index is raised before the call, so a tick inside an event loop started by
                // the action would take the next action, not this one again.
                actions_[handled_++](box);
                // A click hides the box at once; one that stays up is waited out.
                if (box->isVisible()) current_ = box;
                return;
            }
        }
    }

    std::vector<Action> actions_;
    size_t handled_ = 0;
    // QPointer turns null when the box is deleted, so Poll can test it on a later tick.
    QPointer<QMessageBox> current_;
    QTimer timer_;
};

class QtMessageBoxTest : public ::testing::Test {
protected:
    // The mode is global and may hold another test's value; with cmPrompt questions really open a
    // box.
    void SetUp() override { ScriptConfirmMode = cmPrompt; }
    // Runs before the fixture's members are destroyed, so work still queued finds the installer in
    // place.
    void TearDown() override { ProcessMainThreadQueue(); }

    // Stands before the installer because its callback writes here; -1 means help was not called.
    int helpContext = -1;
    TQtMessageBoxInstaller installer{[this](int context) { helpContext = context; }};
    Watchdog dog{std::chrono::seconds(20)};
};

TEST_F(QtMessageBoxTest, CaptionsButtonsAndAnswers) {
    using S = std::set<QString>;
    struct Row {
        TMsgDlgType kind;
        // 0 asks for no button at all; the last row expects an OK button then.
        TMsgDlgButtons buttons;
        const char* click;
        int answer;
        const char* title;
        QMessageBox::Icon icon;
        S captions;
        const char* defaultButton;
        // nullptr leaves the Escape button unchecked for that row.
        const char* escapeButton;
    };
    const Row rows[] = {
        {mtWarning, mbYes | mbNo | mbCancel, "&No", mrNo, "Warning", QMessageBox::Warning,
         S{"&Yes", "&No", "Cancel"}, "&Yes", "Cancel"},
        {mtError, mbAbort | mbRetry | mbIgnore, "&Ignore", mrIgnore, "Error", QMessageBox::Critical,
         S{"&Abort", "&Retry", "&Ignore"}, "&Retry", nullptr},
        {mtInformation, mbOK, "OK", mrOk, "Information", QMessageBox::Information, S{"OK"}, "OK", "OK"},
        {mtConfirmation, mbYes | mbNo | mbAll | mbNoToAll | mbYesToAll, "Yes to &All", mrYesToAll, "Confirm",
         QMessageBox::Question, S{"&Yes", "&No", "&All", "N&o to All", "Yes to &All"}, "&Yes", "&No"},
        {mtConfirmation, mbYes | mbNo | mbNoToAll, "N&o to All", mrNoToAll, "Confirm", QMessageBox::Question,
         S{"&Yes", "&No", "N&o to All"}, "&Yes", "&No"},
        {mtCustom, mbOK | mbCancel, "Cancel", mrCancel, "", QMessageBox::NoIcon, S{"OK", "Cancel"}, "OK",
         "Cancel"},
        {mtCustom, 0, "OK", mrOk, "", QMessageBox::NoIcon, S{"OK"}, "OK", "OK"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.title + std::string(" ") + r.click);
        Seen seen;
        // A new driver for each row starts Handled at 0 again and ties its one action to this
        // row's box.
        BoxDriver driver({[&](QMessageBox* box) {
            seen = Look(box);
            Click(box, r.click);
        }});
        // CR LF has to become one line break and a lone CR one as well, so this text shows as
        // three lines.
        EXPECT_EQ(ShowMessageDlg("Line one\r\nLine two\rthree", r.kind, r.buttons), r.answer);
        ASSERT_EQ(driver.Handled(), 1u);
        EXPECT_EQ(seen.title, r.title);
        EXPECT_EQ(seen.text, "Line one\nLine two\nthree");
        EXPECT_EQ(seen.icon, r.icon);
        EXPECT_EQ(seen.buttons, r.captions);
        EXPECT_EQ(seen.defaultButton, r.defaultButton);
        if (r.escapeButton) {
            EXPECT_EQ(seen.escapeButton, r.escapeButton);
        }
        EXPECT_TRUE(seen.centred);
    }
}

TEST_F(QtMessageBoxTest, EscapeAnswersCancelElseNoElseOK) {
    const std::pair<TMsgDlgButtons, int> rows[] = {
        {mbYes | mbNo | mbCancel, mrCancel},
        {mbYes | mbNo, mrNo},
        {mbOK, mrOk},
    };
    for (auto [buttons, answer] : rows) {
        BoxDriver driver({[](QMessageBox* box) {
            // Sent straight to the box, so keyboard focus plays no part in the result.
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(box, &esc);
        }});
        EXPECT_EQ(ShowMessageDlg("Stop?", mtConfirmation, buttons), answer) << buttons;
    }
}

// One call, two actions: the second can run only if the box was hidden and shown again after Help,
// and only OK ends the call. The context 77 must arrive at the installer's callback.
TEST_F(QtMessageBoxTest, HelpKeepsTheBoxOpen) {
    Seen first, second;
    BoxDriver driver({[&](QMessageBox* box) {
                          first = Look(box);
                          Click(box, "&Help");
                      },
                      [&](QMessageBox* box) {
                          second = Look(box);
                          Click(box, "OK");
                      }});
    EXPECT_EQ(ShowMessageDlg("Read the help", mtInformation, mbOK | mbHelp, 77), mrOk);
    EXPECT_EQ(driver.Handled(), 2u);
    EXPECT_EQ(helpContext, 77);
    EXPECT_EQ(first.buttons, (std::set<QString>{"OK", "&Help"}));
    EXPECT_EQ(second.text, "Read the help");
}

TEST_F(QtMessageBoxTest, AWorkersQuestionIsShownByTheQtEventLoop) {
    Seen seen;
    BoxDriver driver({[&](QMessageBox* box) {
        seen = Look(box);
        Click(box, "&Yes");
    }});
    QEventLoop loop;
    int answer = -1;
    std::thread worker([&] {
        answer = SyncMessageDlg("Connect to ftp.example.org?", mtConfirmation, mbYes | mbNo);
        // Queued, so the loop quits on its own thread. A quit posted before exec() starts waits in
        // the event queue; a direct call that early would have no effect.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The join comes before answer is read, so the plain int needs no lock.
    worker.join();
    EXPECT_EQ(answer, mrYes);
    EXPECT_TRUE(seen.onMainThread);
    EXPECT_EQ(seen.title, "Confirm");
    EXPECT_EQ(seen.text, "Connect to ftp.example.org?");
}

// No Qt loop is started here. The waiting call itself has to serve Qt's events and the main-thread
// queue, or the worker's first call below would never return.
TEST_F(QtMessageBoxTest, AWaitOfTheMainThreadKeepsQtAndTheQueueRunning) {
    bool timerFired = false;
    QTimer::singleShot(10, [&] { timerFired = true; });
    BoxDriver driver({[](QMessageBox* box) { Click(box, "&Retry"); }});
    int answer = -1;
    int onMain = 0;
    RunProcInThreadAndWait([&](void*) {
        for (int i = 0; i < 20; ++i)
            RunOnMainThreadAndWait([&] { onMain += IsMainThread(); });
        answer = SyncMessageDlg("Retry?", mtError, mbAbort | mbRetry);
        // Prolongs the wait beyond the 10 ms timer, even when the box is answered at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(onMain, 20);
    EXPECT_EQ(answer, mrRetry);
}

TEST_F(QtMessageBoxTest, TheExceptionBox) {
    Seen seen;
    BoxDriver driver({[&](QMessageBox* box) {
        seen = Look(box);
        Click(box, "OK");
    }});
    ShowExceptionMessage(EZVException("Disk full"));
    EXPECT_EQ(driver.Handled(), 1u);
    EXPECT_EQ(seen.title, "Zorvane");
    // The shown text gains a final period: "Disk full" becomes "Disk full."
    EXPECT_EQ(seen.text, "Disk full.");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, (std::set<QString>{"OK"}));
}

TEST_F(QtMessageBoxTest, ScriptModesStillShowNothing) {
    ScriptConfirmMode = cmNoToAll;
    // An action stands ready so that an unwanted box is reported and closed instead of blocking.
    BoxDriver driver({[](QMessageBox* box) {
        ADD_FAILURE() << "a box was shown";
        box->done(0);
    }});
    EXPECT_EQ(SyncMessageDlg("Overwrite?", mtConfirmation, mbYes | mbNo | mbCancel), mrNo);
    // A box could also turn up late, so events run for another 30 ms, about six polls, before
    // counting.
    QEventLoop loop;
    QTimer::singleShot(30, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(driver.Handled(), 0u);
    ScriptConfirmMode = cmPrompt;
}

} // namespace
