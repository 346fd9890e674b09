// The script window offscreen, on real folders and with the program's own
// start-up: the lines with the current one, the log, the stop-on-error
// question answered by clicking, Cancel during a copy, a script error and
// the exit code, and what is kept in the settings when the window closes.
#include "frmScript.h"
#include "zvAppStartup.h"

#include "no_folder_window.h"

#include "ZVCheckBox.h"
#include "zvQtMessageBox.h"
#include "zvTestDialogs.h"
#include "zvTestEnv.h"
#include "zvTestShots.h"

#include "entEntries.h"
#include "zvCmdLine.h"
#include "zvLocation.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvScript.h"
#include "zvSettings.h"
#include "zvStartup.h"
#include "zvWindowHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Answers every message box that shows with the button of that caption, and
// keeps the boxes' texts.
class TBoxClicker {
public:
    // Polls with a timer because a message box runs its own event loop while the code that opened
    // it waits. The timer still fires in that loop and can press the button. It has to exist
    // before the box opens.
    explicit TBoxClicker(int answer) : answer_(answer) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = dynamic_cast<QMessageBox*>(w);
                // The last answered box is skipped, so one that is still closing is not recorded
                // twice and the number of texts equals the number of boxes. The pointer is
                // compared, not dereferenced.
                if (!box || !box->isVisible() || box == answered_) continue;
                answered_ = box;
                // The text is taken before the click, as the box may be gone afterwards.
                texts.push_back(box->text().toStdString());
                const QString caption = QString::fromStdString(MsgDlgButtonCaption(answer_));
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == caption) {
                        // The click can close and destroy the box, so the handler leaves at once
                        // and does not go on through lists that may hold dead pointers.
                        QTest::mouseClick(b, Qt::LeftButton);
                        return;
                    }
                // A box without the wanted button is dismissed; otherwise its event loop would
                // keep the test waiting.
                box->reject();
            }
        });
        timer_.start();
    }
    std::vector<std::string> texts;

private:
    int answer_;
    QTimer timer_;
    QMessageBox* answered_ = nullptr;
};

// Each test gets its own folder tree: config and program for the application, L and R as the two
// sides to compare. Start-up, script state, settings and the message box presenter are global to
// the process, so they are set before a test and put back after it.
class ScriptWindow : public ::testing::Test {
protected:
    fs::path root;
    // The start-up takes a run without a display for a silent one: this
    // process stands for one on a desktop.
    TEnvOverride platform{"QT_QPA_PLATFORM", ""};
    // Members are built before SetUp runs, so both variables are in place when StartUp initialises
    // the application.
    TEnvOverride display{"DISPLAY", ":0"};
    TQtMessageBoxPresenter presenter;

    void SetUp() override {
        // Process id and test name keep runs that happen at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() /
               ("zv-scriptwin-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted run could have left a folder of the same name behind.
        fs::remove_all(root);
        // XDG_CONFIG_HOME is pointed here below, so configuration looked up through it lands
        // inside the test's folder.
        fs::create_directories(root / "config");
        fs::create_directories(root / "program");
        fs::create_directories(root / "L");
        fs::create_directories(root / "R");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        SetProgramFolderForTesting((root / "program").string());
        ResetCommandLineState();
        ResetScriptState();
        SetMessageBoxPresenter(&presenter);
    }
    void TearDown() override {
        // The presenter is a member of the fixture and dies with it, so the global pointer is
        // cleared first.
        SetMessageBoxPresenter(nullptr);
        ShutdownApplication();
        FreeGlobalSettings();
        SetProgramFolderForTesting("");
        ResetCommandLineState();
        ResetScriptState();
        // A cancelled or closed run may leave these global flags set, and they would carry over
        // into the next test of the process.
        ProgramClosing = false;
        OperationCancelled = false;
        fs::remove_all(root);
    }
    // Missing parent folders are created, and the content is the letter x repeated, so files of
    // equal size are also equal in content.
    void File(const fs::path& p, size_t size = 10) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    }
    // Returns the command line argument for the script: the path with a leading @, which is what
    // selects the script mode checked in StartUp.
    std::string Script(const std::string& text) {
        const fs::path p = root / "script.txt";
        std::ofstream(p, std::ios::binary) << text;
        return "@" + p.string();
    }
    // The start-up of the program up to its window, for the window made by the test.
    void StartUp(const std::string& script) {
        // The two folders follow the script and become its %1 and %2.
        SetProcessArguments({script, (root / "L").string(), (root / "R").string()});
        InitApplication();
        // A failed ASSERT returns from this helper, not from the test that called it.
        ASSERT_EQ(RunMode, rmScript);
        ASSERT_FALSE(SilentMode);
    }
    // Runs the event loop in slices of about 5 ms until the condition holds, and fails after 30
    // seconds instead of hanging. It must return void, because ASSERT_LT leaves through a plain
    // return.
    template <class Pred> void PumpUntil(Pred pred, const char* what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred()) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << what;
        }
    }
    void RunToTheEnd(TScriptForm& form) {
        // The button changes from Cancel to Close once the script has ended, whether completed or
        // cancelled, which makes its caption the end signal. The & marks the mnemonic and belongs
        // to the text.
        PumpUntil([&] { return form.CancelBtn->text() == "&Close"; }, "the script did not end");
    }
    static std::vector<std::string> Lines(const QListWidget* list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->item(i)->text().toStdString());
        return out;
    }
    static bool HasLineWith(const QListWidget* list, const std::string& text) {
        for (const std::string& l : Lines(list))
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // A \Scripting value as the store holds it now, as text.
    std::string StoredScripting(const std::string& name) {
        TSettingsKeyGuard key(*GlobalSettings, "\\Scripting");
        // Distinguishes a value that was not stored from a stored 0 or false.
        if (!GlobalSettings->ValueExists(name)) return "<none>";
        if (name == "FormPos") return GlobalSettings->ReadString(name);
        // The value's type follows from its name: the position is text, the page a number, and the
        // remaining names are read as yes or no.
        if (name == "ActivePage") return std::to_string(GlobalSettings->ReadInteger(name));
        return GlobalSettings->ReadBool(name) ? "1" : "0";
    }
};

TEST_F(ScriptWindow, TheLinesTheCurrentLineAndTheLog) {
    const fs::path logFile = root / "log.txt";
    StartUp(Script("log verbose \"" + logFile.string() + "\"\nload %1 %2\nbeep\n# the end\n"));
    Preferences.MainSelectedBG = 0x3366CC; // an unmistakable selection colour
    TScriptForm form;
    EXPECT_EQ(form.windowTitle(), "ZV Script");
    EXPECT_EQ(Lines(form.ScriptView), (std::vector<std::string>{"log verbose \"" + logFile.string() + "\"",
                                                                 "load %1 %2", "beep", "# the end"}));
    // The lines move out of the global list into the window, so a second window would find none.
    EXPECT_TRUE(ScriptLines.empty()) << "the window took the lines";
    EXPECT_EQ(form.PageControl1->currentWidget(), form.tsScript);

    // While the beep line runs it is drawn on the selection colour, the others on the button face.
    int beeps = 0;
    QColor currentRow, otherRow;
    // The callback runs in the middle of the beep line, the one moment at which that row is known
    // to be the current one. A picture taken after the run could not show it.
    form.Runner().OnBeep = [&] {
        ++beeps;
        const QImage view = form.ScriptView->viewport()->grab().toImage();
        const QRect beepRow = form.ScriptView->visualItemRect(form.ScriptView->item(2));
        const QRect loadRow = form.ScriptView->visualItemRect(form.ScriptView->item(1));
        // Sampled two pixels from the right edge at mid-height, where these short texts do not
        // reach and the plain background shows.
        currentRow = view.pixelColor(beepRow.right() - 2, beepRow.center().y());
        otherRow = view.pixelColor(loadRow.right() - 2, loadRow.center().y());
    };
    form.show();
    RunToTheEnd(form);

    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(currentRow, ColorToQColor(0x3366CC));
    EXPECT_EQ(otherRow, form.ScriptView->palette().color(QPalette::Button));
    EXPECT_EQ(form.CurrentItem->text(), "Script Completed");
    EXPECT_EQ(form.CancelBtn->text(), "&Close");
    EXPECT_EQ(form.LogDisplay->palette().color(QPalette::Base), ColorToQColor(Preferences.LogColor));

    // Each log line has the date and time before two blanks; the list followed its end.
    const std::vector<std::string> log = Lines(form.LogDisplay);
    ASSERT_GE(log.size(), 3u);
    for (const std::string& line : log) {
        const size_t gap = line.find("  ");
        ASSERT_NE(gap, std::string::npos) << line;
        // The part before the first double blank must hold a digit, as a date and time would.
        EXPECT_NE(line.substr(0, gap).find_first_of("0123456789"), std::string::npos) << line;
    }
    EXPECT_TRUE(HasLineWith(form.LogDisplay, "  >> beep"));
    EXPECT_TRUE(HasLineWith(form.LogDisplay, "Script completed in"));
    // The last row being current shows that the list scrolled along with the log.
    EXPECT_EQ(form.LogDisplay->currentRow(), form.LogDisplay->count() - 1);
    EXPECT_EQ(form.ErrorLog->count(), 0);

    // The log file holds the same lines.
    std::ifstream in(logFile, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(written.find(log.back()), std::string::npos) << written;

    // Close ends it; the page and the placement are kept for the next script.
    form.PageControl1->setCurrentWidget(form.tsLog);
    QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
    EXPECT_TRUE(form.IsClosed());
    EXPECT_EQ(StoredScripting("ActivePage"), "1");
    EXPECT_NE(StoredScripting("FormPos"), "<none>");
}

TEST_F(ScriptWindow, StopOnErrorAsksOnceAndYesToAllGoesOn) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        File(root / "L" / name);
    File(root / "afile"); // a file where the target folder should be fails every item
    // The three files exist on the left side only, so the selection takes them as orphans. Each
    // copy then fails because "afile" is a file and not a folder.
    StartUp(Script("load %1 %2\nexpand all\noption stop-on-error\nselect lt.orphan.files\ncopyto lt \"" +
                   (root / "afile").string() + "\"\n# after the copy\n"));
    TScriptForm form;
    form.show();
    // Created after the start-up but before the script runs, so it is ready for the first
    // question.
    TBoxClicker clicker(mrYesToAll);
    RunToTheEnd(form);

    ASSERT_EQ(clicker.texts.size(), 1u) << "Yes to All asks no more";
    // rfind with position 0 tests for a prefix: the message has to begin with this text.
    EXPECT_EQ(clicker.texts[0].rfind("The following error has occurred:\n\n", 0), 0u) << clicker.texts[0];
    EXPECT_NE(clicker.texts[0].find("\n\nContinue script?"), std::string::npos) << clicker.texts[0];
    EXPECT_EQ(form.ErrorLog->count(), 3) << "every failed item is listed";
    // The line after the failed copy was reached, so the script really went on.
    EXPECT_TRUE(HasLineWith(form.LogDisplay, ">> # after the copy"));
    EXPECT_EQ(form.CurrentItem->text(), "Script Completed");
    EXPECT_FALSE(ScriptFailed);
}

TEST_F(ScriptWindow, CancelDuringALargeCopyStopsIt) {
    constexpr int kFiles = 30;
    for (int i = 0; i < kFiles; ++i)
        File(root / "L" / ("big" + std::to_string(i) + ".bin"), 4 << 20);
    // 30 files of 4 MiB make 120 MiB, enough work for the click to arrive while copying is still
    // under way.
    StartUp(Script("load %1 %2\nexpand all\nselect lt.orphan.files\ncopy lt->rt\n# after the copy\n"));
    TScriptForm form;
    form.show();
    // Cancel as soon as the first file is across.
    bool clicked = false;
    QTimer watch;
    // Interval 0 fires whenever the event loop has nothing else to do, which keeps the delay
    // between the first copied file and the click short.
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Clicks once, and only while the operation runs with at least one file finished. An
        // earlier click would cancel before there was a copy to stop.
        if (clicked || !ScriptOperation.load() || OperationProgress.FilesDone.load() < 1) return;
        clicked = true;
        QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
    });
    watch.start();
    RunToTheEnd(form);
    watch.stop();

    ASSERT_TRUE(clicked) << "the copy never ran";
    EXPECT_TRUE(HasLineWith(form.LogDisplay, ">> User Canceled"));
    EXPECT_FALSE(HasLineWith(form.LogDisplay, ">> # after the copy"));
    EXPECT_EQ(form.CurrentItem->text(), "Script Canceled");
    EXPECT_EQ(form.CancelBtn->text(), "&Close");
    int copied = 0;
    // Files of full size are counted; one cut off by the cancel is not. The type is tested first,
    // so the size is not asked of a folder.
    for (const auto& e : fs::directory_iterator(root / "R"))
        copied += e.is_regular_file() && fs::file_size(e) == (4u << 20);
    EXPECT_LT(copied, kFiles) << "the copy went on after Cancel";
    EXPECT_FALSE(ScriptFailed) << "a cancel is no failure";

    // The button now closes the window.
    QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
    EXPECT_TRUE(form.IsClosed());
}

TEST_F(ScriptWindow, AScriptErrorShowsItsBoxAndTheRunEndsWithExitCodeOne) {
    // Set up before RunProgram, which does not return until the run is over, so both timers must
    // already be active inside it.
    TBoxClicker clicker(mrOk);
    std::string statusSeen, errorsSeen;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* form = Showing<TScriptForm>();
        // Waits for the final status, because closing the window earlier would miss the error line
        // that the test wants to read.
        if (!form || form->CurrentItem->text() != "Script Canceled") return;
        // Copied into locals, since the form is created inside RunProgram and cannot be relied on
        // after it returns.
        statusSeen = form->CurrentItem->text().toStdString();
        errorsSeen = form->ErrorLog->count() ? form->ErrorLog->item(0)->text().toStdString() : "";
        form->close();
    });
    watch.start();
    TNoFolderWindow folderWindow;
    // Takes the folder window declared just above, which therefore has to outlive it.
    TAppWindowStartup windows(folderWindow);
    // "sideways" is not a valid direction for copy, so the script stops at its second line with
    // exit code 1.
    const int code = RunProgram({Script("load %1 %2\ncopy sideways\n# never\n"), (root / "L").string(),
                                 (root / "R").string()},
                                &windows);
    watch.stop();
    EXPECT_EQ(code, 1);
    ASSERT_EQ(clicker.texts.size(), 1u);
    EXPECT_EQ(clicker.texts[0], "An error in the script has occurred:\n\nIncorrect parameters\n\nThe script will "
                                "now exit.");
    EXPECT_EQ(statusSeen, "Script Canceled");
    EXPECT_EQ(errorsSeen, "Script Error: Incorrect parameters");
}

TEST_F(ScriptWindow, CloseScriptClosesAtTheEndAndLeavesThePreference) {
    TNoFolderWindow folderWindow;
    TAppWindowStartup windows(folderWindow);
    bool grayed = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The form exists only during the run, so its state is sampled every 5 ms and the last
        // value seen is checked afterwards.
        if (auto* form = Showing<TScriptForm>())
            grayed = form->CloseWhenFinished->checkState() == Qt::PartiallyChecked;
    });
    watch.start();
    // Nobody closes the window: the grayed box does.
    const int code = RunProgram({"/closescript", Script("load %1 %2\n"), (root / "L").string(),
                                 (root / "R").string()},
                                &windows);
    watch.stop();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(grayed);
    // The switch shows as a partially checked box, a third state that holds for this run. It
    // closes the window but must reach neither the preference nor the settings.
    EXPECT_FALSE(Preferences.CloseWhenDone);
    EXPECT_EQ(StoredScripting("CloseWhenDone"), "<none>") << "this run's choice is not kept";
    EXPECT_NE(StoredScripting("FormPos"), "<none>");
}

// The window's controls as the user is promised them, each doing its work.
TEST_F(ScriptWindow, ItsPagesBoxesAndButtonAreTheDesignedOnesAndEachDoesItsWork) {
    StartUp(Script("load %1 %2\nbeep\n"));
    // Starts switched off, so the click further down turns it on and the stored "1" can come from
    // nothing else.
    Preferences.BeepWhenDone = false;
    TScriptForm form;
    const struct {
        QWidget* Page;
        const char* Caption;
    } pages[] = {{form.tsScript, "Script"}, {form.tsLog, "Log"}, {form.tsErrors, "Errors"}};
    ASSERT_EQ(form.PageControl1->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(form.PageControl1->widget(i), pages[i].Page);
        EXPECT_EQ(form.PageControl1->tabText(i), pages[i].Caption);
    }
    const struct {
        QAbstractButton* Control;
        const char* Caption;
    } buttons[] = {{form.BeepWhenFinished, "Beep when finished"},
                   {form.CloseWhenFinished, "Close when finished"},
                   {form.CancelBtn, "Cancel"}};
    for (const auto& b : buttons) {
        EXPECT_EQ(b.Control->text(), b.Caption);
        EXPECT_TRUE(b.Control->isEnabled()) << b.Caption;
    }
    form.show();
    // Mouse clicks need a window that is really on the screen, so the test waits for that first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // A click on a tab shows its page.
    QTabBar* tabs = form.PageControl1->tabBar();
    // The tab rectangle is in the tab bar's own coordinates, which is why the click goes to the
    // bar and not to the tab widget.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    EXPECT_EQ(form.PageControl1->currentWidget(), form.tsErrors);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(form.PageControl1->currentWidget(), form.tsLog);
    // The same button cancels while the script runs; waiting makes sure that the click below
    // closes the window.
    RunToTheEnd(form);
    EXPECT_EQ(form.CancelBtn->text(), "&Close");
    KeepShot(&form, "script-window");
    // The boxes are the user's to change; Close keeps the choice and closes.
    QTest::mouseClick(form.BeepWhenFinished, Qt::LeftButton, {}, QPoint(6, form.BeepWhenFinished->height() / 2));
    EXPECT_TRUE(form.BeepWhenFinished->isChecked());
    QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
    EXPECT_TRUE(form.IsClosed());
    EXPECT_TRUE(Preferences.BeepWhenDone);
    EXPECT_EQ(StoredScripting("BeepWhenDone"), "1");
}

TEST_F(ScriptWindow, AStoredPlacePartlyOffTheScreenComesWhollyOntoIt) {
    StartUp(Script("beep\n"));
    // value(0) gives an empty rectangle when no screen is listed, where plain indexing would be
    // out of range.
    const QRect area = ScreenAvailableAreas().value(0);
    {
        // The guard's block ends before the form is built, so the key is released when the window
        // reads its place.
        TSettingsKeyGuard key(*GlobalSettings, "\\Scripting");
        const std::string dpi = std::to_string(QWidget().logicalDpiY());
        // The first four numbers are left, top, right and bottom, and the last is the current DPI.
        // On a screen area of 1920 by 1080 they are 1799, 959, 2165 and 1250: a window of 366 by
        // 291 with just its upper left corner visible.
        GlobalSettings->WriteString("FormPos", std::to_string(area.right() - 120) + "," +
                                                   std::to_string(area.bottom() - 120) + "," +
                                                   std::to_string(area.right() + 246) + "," +
                                                   std::to_string(area.bottom() + 171) + ",1,0," + dpi);
    }
    TScriptForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The frame is included, so the title bar and borders must lie within the area too.
    EXPECT_TRUE(area.contains(form.frameGeometry())) << form.frameGeometry().x() << "," << form.frameGeometry().y() << " " << form.width() << "x" << form.height();
    RunToTheEnd(form);
    form.close();
}

TEST_F(ScriptWindow, AWindowNeverShownKeepsNoPlacementAndTheUsersChoicesAreKept) {
    StartUp(Script("load %1 %2\n"));
    {
        TScriptForm form;
        // The script runs without the window being shown, and Finished reports its end directly.
        PumpUntil([&] { return form.Finished(); }, "the script did not end");
        // A full check mark, unlike the grayed state set by /closescript, is the user's own choice
        // and is kept on closing.
        form.CloseWhenFinished->setChecked(true);
        form.close();
    }
    // A window that was not shown has no meaningful place or page, so nothing is written for
    // either.
    EXPECT_EQ(StoredScripting("FormPos"), "<none>");
    EXPECT_EQ(StoredScripting("ActivePage"), "<none>");
    EXPECT_TRUE(Preferences.CloseWhenDone);
    EXPECT_EQ(StoredScripting("CloseWhenDone"), "1");
}

} // namespace
