// The log pane: lines from any thread, their form, following the tail and the log file.
#include "folder_window_fixture.h"

#include "zvTestBoxes.h"
#include "zvTestNames.h"

#include <QFileDialog>
#include <QRegularExpression>
#include <QTimer>

#include <thread>
#include <vector>

namespace foldertest {
namespace {

// Lines enter the pane's queue from any thread, through the session's log, LogMessage or
// QueueLogLine, and a drain moves them into the list and, while Preferences.LogFile names a file,
// appends them there. Tests that queue directly call Drain themselves; those that go through the
// log calls pump events until the lines arrive. Most compare lines without their time stamps. The
// log mode and file are global preferences, so tests that change them put them back.
class LogPaneTest : public TFolderWindowFixture {
protected:
    void BuildTrees() override {
        WriteFile(left() / "a.txt", "a");
        WriteFile(right() / "a.txt", "a");
    }
    // The pane's lines without their time stamps.
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        // The stamp: the date, the time and two blanks.
        static const QRegularExpression stamp(QStringLiteral("^\\S+ +\\S+  "));
        // Each line is taken as a copy because remove changes the string in place. Only the two
        // blanks that end the stamp go with it, so further leading blanks of the message would
        // remain.
        for (QString line : form->LogDisplay->Lines()) out.push_back(line.remove(stamp).toStdString());
        return out;
    }
};

TEST_F(LogPaneTest, LinesFromEightThreadsArriveOnceInEachThreadsOrder) {
    form->LogDisplay->ClearMessages();
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                CurrentSession->Log(Numbered("t", t) + Numbered(" ", i), llInfo);
        });
    // The threads are joined before any event is processed, so logging must not wait for the
    // window's thread; if it did, this would hang.
    for (std::thread& th : threads) th.join();
    ASSERT_TRUE(PumpUntil([&] { return form->LogDisplay->count() >= kThreads * kLines; }));
    // One more round of events lets any line delivered twice arrive, so the exact count below can
    // catch it.
    QApplication::processEvents();
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : texts) {
        const int t = std::stoi(text.substr(1));
        const int i = std::stoi(text.substr(text.find(' ') + 1));
        EXPECT_EQ(i, next[static_cast<size_t>(t)]) << text;
        next[static_cast<size_t>(t)] = i + 1;
    }
}

TEST_F(LogPaneTest, LineBreaksMakeSeveralLinesWithOneStampAndATabIsFourBlanks) {
    form->LogDisplay->ClearMessages();
    // A carriage return with a line feed is one break, and either alone is also one, so this makes
    // four lines and no empty ones.
    form->LogDisplay->QueueLogLine("one\r\ntwo\rthree\nfour\tend", llInfo);
    form->LogDisplay->Drain();
    const QStringList lines = form->LogDisplay->Lines();
    ASSERT_EQ(lines.size(), 4);
    const QString stamp = lines[0].left(lines[0].indexOf(QStringLiteral("one")));
    for (const QString& line : lines) EXPECT_TRUE(line.startsWith(stamp)) << line.toStdString();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two", "three", "four    end"}));
}

TEST_F(LogPaneTest, AnEmptyPaneFollowsTheTailAScrolledOneKeepsItsPlace) {
    TLogPane* pane = form->LogDisplay;
    pane->ClearMessages();
    for (int i = 0; i < 50; ++i) pane->QueueLogLine("line " + std::to_string(i), llInfo);
    pane->Drain();
    EXPECT_EQ(pane->currentRow(), 49);
    // Moving off the last row ends the following: the next drain adds row 50 but the current row
    // stays at 10.
    pane->setCurrentRow(10);
    pane->QueueLogLine("more", llInfo);
    pane->Drain();
    EXPECT_EQ(pane->currentRow(), 10);
    EXPECT_EQ(pane->count(), 51);
}

TEST_F(LogPaneTest, WithLoggingOffAnErrorStillShows) {
    form->LogDisplay->ClearMessages();
    form->Action("LogOff1")->trigger();
    EXPECT_EQ(Preferences.LogMode, lmOff);
    // The note is logged before the error, so by the time the error shows, a note that had got
    // through would be there too.
    LogMessage("quiet note", llInfo);
    LogMessage("loud error", llError);
    ASSERT_TRUE(PumpUntil([&] { return form->LogDisplay->count() >= 1; }));
    QApplication::processEvents();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"loud error"}));
    form->Action("LogNormal1")->trigger();
    EXPECT_EQ(GetLogMode(), lmNormal);
}

TEST_F(LogPaneTest, WriteToAppendsEveryLaterDrainToTheFileUntilUnchecked) {
    const fs::path file = tmp_.Path() / "run.log";
    WriteFile(file, "kept\r\n");
    // Queued before the trigger because the file dialog is modal and holds up the trigger call
    // until it is answered.
    QTimer::singleShot(0, [file] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName().toStdString(), "SaveDialog1");
        dialog->selectFile(QString::fromStdString(file.string()));
        // Called by name because accept is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    form->Action("WriteLog1")->trigger();
    EXPECT_EQ(Preferences.LogFile, file.string());
    form->LogDisplay->QueueLogLine("first", llInfo);
    form->LogDisplay->Drain();
    form->LogDisplay->QueueLogLine("second\tx", llInfo);
    form->LogDisplay->Drain();
    const std::string text = ReadFile(file);
    // The old content must still lead the file. The two blanks before each searched text are the
    // end of its stamp, and the tab is written as four blanks, as in the pane.
    EXPECT_EQ(text.rfind("kept\r\n", 0), 0u);
    EXPECT_NE(text.find("  first\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  second    x\r\n"), std::string::npos) << text;
    // Unchecking stops the writing.
    form->Action("WriteLog1")->trigger();
    EXPECT_TRUE(Preferences.LogFile.empty());
    form->LogDisplay->QueueLogLine("third", llInfo);
    form->LogDisplay->Drain();
    EXPECT_EQ(ReadFile(file), text);
}

TEST_F(LogPaneTest, ALogFileThatCannotBeOpenedIsReportedOnceUntilAnOpenSucceeds) {
    TTestBoxes boxes;
    TTestBoxesInstalled installed(boxes);
    Preferences.LogFile = (tmp_.Path() / "no-such-folder" / "x.log").string();
    // Three drains fail to open the file but just the first failure shows a box.
    for (int i = 0; i < 3; ++i) {
        form->LogDisplay->QueueLogLine("line", llInfo);
        form->LogDisplay->Drain();
    }
    EXPECT_EQ(boxes.shows, 1);
    EXPECT_NE(boxes.LastText().find("no-such-folder"), std::string::npos);
    // The lines still reach the pane.
    EXPECT_GE(form->LogDisplay->count(), 3);
    // With the folder in place the open succeeds, which rearms the report. Removing the folder
    // makes the next drain fail again, so the count goes from 1 to 2.
    fs::create_directories(tmp_.Path() / "no-such-folder");
    form->LogDisplay->QueueLogLine("opens", llInfo);
    form->LogDisplay->Drain();
    fs::remove_all(tmp_.Path() / "no-such-folder");
    form->LogDisplay->QueueLogLine("fails again", llInfo);
    form->LogDisplay->Drain();
    EXPECT_EQ(boxes.shows, 2);
    Preferences.LogFile.clear();
}

} // namespace
} // namespace foldertest
