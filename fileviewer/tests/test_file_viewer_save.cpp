// Saving edited sides of the text comparison window over real files, and a
// save whose write is refused.
#include "test_file_viewer_support.h"

#include "dlgSaveFiles.h"
#include "zvAtomicFile.h"
#include "zvCmdLine.h"
#include "zvTestDialogs.h"
#include "zvTestUnreadable.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <QTest>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace viewertest;

namespace {

// Fixture for the save tests. A test opens a pair in which the right file holds "other\n", cuts a
// line on the left, saves by key or command, then compares the bytes on disk. The boxes, messages
// and viewers of the base fixture outlive one case, so the loops clear what they use before the
// next case.
class FileViewerSaveTest : public FileViewerTest {
protected:
    TFileViewerForm& Shown(const std::string& leftBytes) { return ShowFocused(leftBytes, "other\n"); }
    // Cuts the left side's line shown at item.
    static void CutLeftLine(TFileViewerForm& viewer, int32_t item) {
        // Items count from 0 in the rows as displayed: with "one\ntwo\nthree\n" item 1 is the line
        // "two".
        viewer.GoToItem(item, false);
        Key(viewer, Qt::Key_X, Qt::ControlModifier);
        // ASSERT ends only this helper, not the test that called it, which is why callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    }
    // The name is relative to the test folder, so "sticky1/left.txt" works as well as a bare file
    // name.
    std::string Bytes(const std::string& name) { return ReadWholeFile((tmp.Path() / name).string()); }
    // Names in the folder that a save must not leave behind.
    std::vector<std::string> Leftovers() {
        // Returns the names instead of checking them, since the backup test expects one exact name
        // here. The scan does not descend into subfolders; a test that saves into one has to look
        // there itself.
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(tmp.Path())) {
            const std::string name = e.path().filename().string();
            if (IsOwnTemporaryName(name) || name.find(".~") != std::string::npos) out.push_back(name);
        }
        return out;
    }
};

// Puts a zero byte after each character, low byte first: "a\n" becomes 61 00 0A 00. This is right
// for ASCII input only. No byte order mark is added; callers put FF FE in front themselves.
std::string Utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST_F(FileViewerSaveTest, CtrlSWritesTheEditedTextInTheFileLineEndsAndEncodingAndReloads) {
    struct TCase {
        const char* what;
        std::string before;
        std::string after; // with the line at item 1 cut
    };
    // The first case gives its lengths because a string built from the bare literal would stop at
    // the NUL. The two lengths, 20 and 15, differ by the five bytes of the cut line "two\r\n".
    const TCase cases[] = {
        {"Windows line ends, NUL and form feed kept", std::string("one\r\ntwo\r\nth\0ree\f\r\nfour", 20),
         std::string("one\r\nth\0ree\f\r\nfour", 15)},
        {"Unix line ends", "one\ntwo\nthree\n", "one\nthree\n"},
        {"Macintosh line ends", "one\rtwo\rthree\r", "one\rthree\r"},
        {"UTF-16 with its mark", "\xFF\xFE" + Utf16le("one\r\ntwo\r\nthree\r\n"), "\xFF\xFE" + Utf16le("one\r\nthree\r\n")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes left.txt anew and opens its own window, so the edit of one case cannot
        // reach the next.
        TFileViewerForm& viewer = Shown(c.before);
        ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
        Key(viewer, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
        EXPECT_EQ(Bytes("left.txt"), c.after);
        EXPECT_EQ(Bytes("right.txt"), "other\n") << "an unedited side is not written";
        EXPECT_TRUE(Leftovers().empty());
        // The pair is loaded again from the saved files.
        QCoreApplication::processEvents();
        WaitDone(viewer);
        EXPECT_TRUE(viewer.IsLoaded());
        // Side 3 is 1 and 2 together, so this covers the left and the right side in one call.
        EXPECT_FALSE(viewer.Comparison().HasEdits(3));
        EXPECT_EQ(viewer.Comparison().GetLeftLineNumber(viewer.Rows().Items().at(1).Row), 2);
        // The window goes before the next case opens its own; the reference viewer must not be
        // used below this line. Clearing boxes makes shows count from zero again.
        viewers.clear();
        boxes.Clear();
    }
}

TEST_F(FileViewerSaveTest, ARefusedWriteLeavesTheOriginalAndTheEditsAndReloadsNothing) {
    const std::string before = "one\ntwo\nthree\nfour\nfive\nsix\n";
    TFileViewerForm& viewer = Shown(before);
    ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
    // Counted before the save, so that ExpectLeftEditsKept can tell older messages from those the
    // refused save added.
    const size_t messagesBefore = messages.size();
    {
        // Refused after the temporary file was made: root ignores a
        // read-only folder, not the file size limit.
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
        // ignored the write fails with an error instead, which is the case under test.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit drops, so the process may raise it again without privileges. The
        // edited text has 24 bytes, so a limit of 4 stops the write partway.
        small.rlim_cur = 4;
        // The limit holds for every file this process writes, not just left.txt, so it is lifted
        // again straight after the save.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // After the error the prompt offers another try; Cancel keeps the pair.
        WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
        // The prompt's answer is registered above, before this call, because the call does not
        // return while the prompt is open.
        viewer.SaveClick();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(boxes.shows, 1);
    EXPECT_NE(boxes.LastText().find("left.txt"), std::string::npos) << boxes.LastText();
    // The old bytes must still be there in full: the failed write hit the temporary file, not the
    // target.
    EXPECT_EQ(Bytes("left.txt"), before);
    EXPECT_TRUE(Leftovers().empty());
    ExpectLeftEditsKept(viewer, messagesBefore);

    // With the limit gone the same edits save.
    boxes.Clear();
    // The cancelled prompt was a window of its own. The viewer and its left list need the keyboard
    // again, or Ctrl+S would not reach them.
    viewer.activateWindow();
    viewer.List(1)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    Key(viewer, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
    EXPECT_EQ(Bytes("left.txt"), "one\nthree\nfour\nfive\nsix\n");
}

TEST_F(FileViewerSaveTest, AReadOnlyTargetIsOverwrittenOnlyAfterYesAndKeepsItsModeAsPreferred) {
    struct TCase {
        int answer;
        bool keepReadOnly;
        bool saved;
        mode_t modeAfter;
    };
    // The file is 0444 before each save. A save that does not keep it read-only adds the owner's
    // write bit: 0444 with 0200 gives 0644. A cancelled one must leave the mode alone, whatever
    // the preference.
    const TCase cases[] = {
        {mrCancel, true, false, 0444},
        {mrYes, true, true, 0444},
        {mrYes, false, true, 0644},
    };
    const std::string before = "one\ntwo\nthree\n";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.answer == mrYes ? (c.keepReadOnly ? "kept read-only" : "made writable") : "cancelled");
        Preferences.KeepReadonlyOnSave = c.keepReadOnly;
        TFileViewerForm& viewer = Shown(before);
        ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
        const std::string left = (tmp.Path() / "left.txt").string();
        // Made read-only after loading and cutting, so that the save is the first step to meet the
        // new mode.
        ASSERT_EQ(::chmod(left.c_str(), 0444), 0);
        // One queued answer for the one question expected; the count of shows below confirms that
        // no second box came up.
        boxes.answers = {c.answer};
        // A cancelled overwrite is no save: the prompt offers another try.
        if (!c.saved)
            WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
        Key(viewer, Qt::Key_S, Qt::ControlModifier);
        ASSERT_EQ(boxes.shows, 1);
        EXPECT_EQ(boxes.LastText(), left + " is read-only.  Are you sure you want to overwrite it?");
        EXPECT_EQ(Bytes("left.txt"), c.saved ? "one\nthree\n" : before);
        struct stat st {};
        ASSERT_EQ(::stat(left.c_str(), &st), 0);
        // The mask 07777 drops the file type from st_mode and keeps the permission, set-id and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
        QCoreApplication::processEvents();
        WaitDone(viewer);
        // A successful save loads the pair again and so ends without edits; a cancelled one must
        // still hold the cut.
        EXPECT_EQ(viewer.Comparison().HasEdits(1), !c.saved);
        EXPECT_TRUE(Leftovers().empty());
        viewers.clear();
        boxes.Clear();
    }
}

// In a sticky folder another user's file cannot be replaced: the temporary
// file (and the backup copy) are written beside it and the rename is refused.
TEST_F(FileViewerSaveTest, AFailingRenameLeavesTheOriginalUnderItsNameAndTheEdits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the target to another user";
    struct TCase {
        const char* what;
        bool backup;
        std::vector<std::string> names; // what the folder may hold afterwards
    };
    const TCase cases[] = {
        {"without a backup", false, {"left.txt"}},
        {"with a backup made", true, {"left.txt", "left.~txt"}},
    };
    // The folders above the target must let another user pass, or the save would fail on the path
    // before it ever came to the rename.
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    // Each case gets a folder of its own, so the backup made in one cannot be taken for a leftover
    // of the other.
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Preferences.BackupOnSave = c.backup;
        const std::string folder = "sticky" + std::to_string(++n);
        const std::filesystem::path sticky = tmp.Path() / folder;
        std::filesystem::create_directory(sticky);
        // Mode 01777 lets anyone create files here, but only the owner of a file, the owner of the
        // folder or root may rename over or delete it. That lets the temporary file be written and
        // still refuses the last step.
        ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
        const std::string before = "one\ntwo\nthree\n";
        TFileViewerForm& viewer =
            FocusLeft(OpenAndWait(Write(folder + "/left.txt", before), Write("right.txt", "other\n")));
        ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
        const size_t messagesBefore = messages.size();
        {
            std::filesystem::create_directories(tmp.Path() / "identity" / "blocked");
            // The object lasts to the end of this block, so just the save runs under it and the
            // checks below do not. The save goes to the sticky folder, not to the two folders
            // named here.
            TUnreadableFolder asNobody(tmp.Path() / "identity", tmp.Path() / "identity" / "blocked");
            WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
            viewer.SaveClick();
        }
        EXPECT_EQ(boxes.shows, 1);
        EXPECT_NE(boxes.LastText().find("left.txt"), std::string::npos) << boxes.LastText();
        EXPECT_EQ(Bytes(folder + "/left.txt"), before) << "the original keeps its name";
        // Leftovers looks at the top of the test folder only, so the sticky folder is scanned
        // here. The names are those allowed, not required: a missing backup would pass, while a
        // temporary file would not.
        for (const auto& e : std::filesystem::directory_iterator(sticky)) {
            const std::string name = e.path().filename().string();
            EXPECT_NE(std::find(c.names.begin(), c.names.end(), name), c.names.end()) << name << " is left behind";
        }
        ExpectLeftEditsKept(viewer, messagesBefore);
        viewers.clear();
        boxes.Clear();
    }
}

} // namespace

namespace {

using FileViewerSaveAsTest = FileViewerSaveTest;

TEST_F(FileViewerSaveAsTest, SaveAsWritesTheChosenLineEndsAndEncodingToTheNewFileWhichTheSideThenShows) {
    struct TCase {
        const char* format;
        const char* encoding;
        std::string bytes;
    };
    // The source has Windows line ends, so "No change" must give "\r\n" again while the named
    // formats replace it. "Unicode" comes out as two bytes a character after the mark FF FE.
    const TCase cases[] = {
        {"Unix", "ANSI", "one\nthree\n"},
        {"Macintosh", "ANSI", "one\rthree\r"},
        {"Windows/DOS", "Unicode", "\xFF\xFE" + Utf16le("one\r\nthree\r\n")},
        {"No change", "ANSI", "one\r\nthree\r\n"},
    };
    const std::string before = "one\r\ntwo\r\nthree\r\n";
    // A new file gets what the user's umask leaves, read without changing it.
    const mode_t userMask = ::umask(027);
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.encoding);
        TFileViewerForm& viewer = Shown(before);
        ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
        // A fresh name for each case, saved1.txt and on, so no case meets an existing file and has
        // to confirm replacing it.
        const std::string name = (tmp.Path() / ("saved" + std::to_string(++n) + ".txt")).string();
        AnswerSaveAs("Save Left Side As", c.format, c.encoding, name);
        viewer.SaveAsClick();
        EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
        EXPECT_EQ(ReadWholeFile(name), c.bytes);
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(Bytes("left.txt"), before) << "the old file stays as it was";
        QCoreApplication::processEvents();
        WaitDone(viewer);
        EXPECT_EQ(viewer.GetEntry(1)->GetFullPath(), name) << "the side now shows the new file";
        EXPECT_FALSE(viewer.Comparison().HasEdits(3));
        EXPECT_TRUE(Leftovers().empty());
        viewers.clear();
        boxes.Clear();
    }
    // Puts the old mask back and, from the value returned, checks that no save left a different
    // mask behind.
    EXPECT_EQ(::umask(userMask), 027u);
}

TEST_F(FileViewerSaveAsTest, AFilesOnlyRunTitlesTheWindowAndTheApplicationByTheFileAndFollowsEverySave) {
    const TRunMode savedMode = RunMode;
    // The destructor puts the run mode and the display name back even when an ASSERT leaves the
    // test early. The name is read as the object is built, so it has to exist before the lines
    // below change either.
    struct TRestore {
        TRunMode mode;
        QString name = QGuiApplication::applicationDisplayName();
        ~TRestore() {
            RunMode = mode;
            QGuiApplication::setApplicationDisplayName(name);
        }
    } restore{savedMode};
    RunMode = rmFileCompare;
    QGuiApplication::setApplicationDisplayName("Zorvane");
    TFileViewerForm& viewer = Shown("one\ntwo\nthree\n");
    // What the desktop shows: the title, with the application's name added
    // only where the title does not already end with it.
    std::vector<std::string> shown;
    // Runs at the moment the title changes, so it catches a display name that is updated too late.
    // If the name were still "left.txt  [...]" when the title became "left.txt *  [...]", the
    // title would not end with it and the old one would be appended.
    QObject::connect(&viewer, &QWidget::windowTitleChanged, &viewer, [&shown](const QString& title) {
        const QString name = QGuiApplication::applicationDisplayName();
        shown.push_back((title.endsWith(name) ? title : title + " \u2014 " + name).toStdString());
    });
    const auto expectTitle = [&](const std::string& title) {
        EXPECT_EQ(viewer.windowTitle().toStdString(), title);
        EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), title);
        // The first title was set before the connection was made, so the list is still empty at
        // the first call.
        if (!shown.empty()) EXPECT_EQ(shown.back(), title) << "nothing of an older title is appended";
    };
    expectTitle("left.txt  [Zorvane]");

    ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
    expectTitle("left.txt *  [Zorvane]");
    Key(viewer, Qt::Key_S, Qt::ControlModifier);
    // Checked both before and after the reload: the star must go with the save itself, and loading
    // the pair again must not disturb the title.
    expectTitle("left.txt  [Zorvane]");
    WaitDone(viewer);
    expectTitle("left.txt  [Zorvane]");

    ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
    const std::string name = (tmp.Path() / "renamed.txt").string();
    AnswerSaveAs("Save Left Side As", "No change", "ANSI", name);
    viewer.SaveAsClick();
    // The saved pair starts loading with the next turn of the event loop.
    QCoreApplication::processEvents();
    expectTitle("renamed.txt  [Zorvane]");
    WaitDone(viewer);
    expectTitle("renamed.txt  [Zorvane]");
    // An empty list would mean that the handler never ran and that expectTitle had skipped its
    // check of the shown titles each time.
    EXPECT_FALSE(shown.empty());
}

TEST_F(FileViewerSaveAsTest, ACancelledSaveAsWritesNothingAndKeepsTheEdits) {
    TFileViewerForm& viewer = Shown("one\ntwo\n");
    ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
    WhenShown<TZVSaveDialog>([](TZVSaveDialog* d) { d->reject(); });
    viewer.SaveAsClick();
    EXPECT_EQ(Bytes("left.txt"), "one\ntwo\n");
    QCoreApplication::processEvents();
    // Looked at after a turn of the event loop, because that is when a reload would begin; asked
    // earlier, the answer would prove nothing.
    EXPECT_FALSE(viewer.IsComparing());
    EXPECT_TRUE(viewer.Comparison().HasEdits(1));
}

TEST_F(FileViewerSaveTest, BackupOnSaveKeepsACopyOfTheOldFileUnderTheBackupName) {
    Preferences.BackupOnSave = true;
    const std::string before = "one\ntwo\nthree\n";
    TFileViewerForm& viewer = Shown(before);
    ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
    Key(viewer, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
    EXPECT_EQ(Bytes("left.txt"), "one\nthree\n");
    EXPECT_EQ(Bytes("left.~txt"), before);
    // The tilde goes in front of the extension, so left.txt gives left.~txt. Leftovers matches
    // ".~" and therefore reports the wanted backup too.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"left.~txt"}) << "the backup and nothing else";
}

TEST_F(FileViewerSaveTest, SaveTargetTakesTheSavedTextAndLeavesTheComparedFiles) {
    const std::string out = (tmp.Path() / "merged.txt").string();
    // A global that later tests would see, so it is set before the window opens and cleared right
    // after the save. SaveName still returns the target after that.
    SaveTarget = out;
    TFileViewerForm& viewer = Shown("one\ntwo\nthree\n");
    ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
    Key(viewer, Qt::Key_S, Qt::ControlModifier);
    SaveTarget.clear();
    EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
    EXPECT_EQ(viewer.SaveName(1), out);
    EXPECT_EQ(viewer.SaveName(2), out);
    EXPECT_EQ(ReadWholeFile(out), "one\nthree\n");
    EXPECT_EQ(Bytes("left.txt"), "one\ntwo\nthree\n");
    EXPECT_EQ(Bytes("right.txt"), "other\n");
}

TEST_F(FileViewerSaveTest, BothSidesOntoOneSaveTargetWriteNothingAndKeepTheEdits) {
    const std::string out = Write("merged.txt", "kept\n");
    SaveTarget = out;
    TFileViewerForm& viewer = Shown("one\ntwo\nthree\n");
    // One save names the target for both sides.
    ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
    Key(viewer, Qt::Key_S, Qt::ControlModifier);
    SaveTarget.clear();
    ASSERT_EQ(viewer.SaveName(2), out);
    WaitDone(viewer);
    viewer.List(1)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    // The first save put "one\nthree\n" into the target. Restoring "kept\n" makes any write by the
    // refused save visible at the end.
    WriteFileAtomically(out, "kept\n");
    // Both sides edited: one cut, Swap Sides, another cut.
    ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
    // The swap carries the cut made on the left over to the right, leaving the left side free for
    // an edit of its own.
    viewer.Action("Swap")->trigger();
    QCoreApplication::processEvents();
    viewer.List(1)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    // The left side's one line, "other", is on whichever row it was aligned to.
    for (int32_t item = 0; item < viewer.Rows().ItemCount() && !viewer.Comparison().HasEdits(1); ++item) {
        viewer.GoToItem(item, false);
        Key(viewer, Qt::Key_X, Qt::ControlModifier);
    }
    ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    ASSERT_TRUE(viewer.Comparison().HasEdits(2));
    // Drops the boxes counted so far, so the 1 expected below belongs to SaveSides alone.
    boxes.shows = 0;
    EXPECT_FALSE(viewer.SaveSides(3)) << "the right side's text would replace the left's";
    EXPECT_EQ(boxes.shows, 1);
    EXPECT_EQ(ReadWholeFile(out), "kept\n");
    EXPECT_TRUE(viewer.Comparison().HasEdits(1));
    EXPECT_TRUE(viewer.Comparison().HasEdits(2));
}

// Both sides edited, one side saved by each command that saves a single side:
// the prompt asks about both first, so the other side's edits go only where
// the user says "Discard changes".
TEST_F(FileViewerSaveTest, SavingOneOfTwoEditedSidesAsksAboutTheOtherFirst) {
    enum TPath { HeaderButton, SaveAs, CtrlS };
    struct TCase {
        const char* what;
        TPath path;
        int32_t side; // the side the command saves
        // The text of the radio button to pick for the side that the command does not save.
        const char* otherChoice;
    };
    const TCase cases[] = {
        {"left header button", HeaderButton, 1, "Save changes"},
        {"right header button", HeaderButton, 2, "Save changes"},
        {"left header button, right discarded", HeaderButton, 1, "Discard changes"},
        {"Save As, left focused", SaveAs, 1, "Save changes"},
        {"Save As, right focused", SaveAs, 2, "Save changes"},
        {"Save As, right focused, left discarded", SaveAs, 2, "Discard changes"},
        {"Ctrl+S, right discarded", CtrlS, 1, "Discard changes"},
    };
    const std::string before = "one\ntwo\nthree\n";
    const std::string after = "one\nthree\n";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, since the case before has saved over one or both files.
        const std::string names[2] = {Write("left.txt", before), Write("right.txt", before)};
        TFileViewerForm& viewer = FocusLeft(OpenAndWait(names[0], names[1]));
        // Line "two" is cut on each side, so both files would change from before to after if
        // saved.
        for (int32_t s : {1, 2}) {
            Focus(viewer, s, 1);
            Key(viewer, Qt::Key_X, Qt::ControlModifier);
        }
        ASSERT_TRUE(viewer.Comparison().HasEdits(1) && viewer.Comparison().HasEdits(2));
        // Save As and Ctrl+S act on the focused side, so the focus must be on c.side before the
        // command runs.
        Focus(viewer, c.side, 0);
        const std::string newName = (tmp.Path() / "saved-as.txt").string();
        const int32_t other = 3 - c.side;
        bool asked = false;
        // The handler holds references to locals of this loop turn. That works because it runs
        // inside the command below, which waits for the prompt.
        WhenShown<TSaveFilesDlg>([&](TSaveFilesDlg* d) {
            asked = true;
            EXPECT_TRUE(d->Group(0)->isEnabled() && d->Group(1)->isEnabled());
            // Guards against a label that matches no button: the prompt would then keep its preset
            // choice, and the case could pass without testing its own.
            bool picked = false;
            // Groups in the prompt count from 0 and sides from 1, hence other - 1.
            for (QRadioButton* b : d->Choices(other - 1))
                if (b->text() == c.otherChoice) ClickControl(b), picked = true;
            EXPECT_TRUE(picked) << c.otherChoice;
            if (c.path == SaveAs)
                AnswerSaveAs(c.side == 1 ? "Save Left Side As" : "Save Right Side As", "No change", "ANSI", newName);
            // For Save As the file dialog follows the accepted prompt, so its answer has to be
            // registered before this click.
            QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        });
        if (c.path == HeaderButton)
            QTest::mouseClick(viewer.SaveButton(c.side), Qt::LeftButton);
        else if (c.path == SaveAs)
            viewer.Action("SaveAs")->trigger();
        else
            Key(viewer, Qt::Key_S, Qt::ControlModifier);
        // If the prompt never opened, the checks inside the handler did not run either and nothing
        // else would report it.
        EXPECT_TRUE(asked) << "the other side's edits are offered";
        EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        WaitDone(viewer);
        EXPECT_EQ(ReadWholeFile(c.path == SaveAs ? newName : names[c.side - 1]), after);
        const bool otherSaved = std::string(c.otherChoice) == "Save changes";
        EXPECT_EQ(ReadWholeFile(names[other - 1]), otherSaved ? after : before);
        EXPECT_FALSE(viewer.Comparison().HasEdits(3)) << "the pair is loaded again";
        viewers.clear();
        boxes.Clear();
        // Removed so that the next Save As case finds no existing file. For the other paths the
        // file does not exist, and remove then just returns false.
        std::filesystem::remove(newName);
    }
}

// Adds a pair whose one difference is a left line without a partner. Once that line is cut and
// saved the files are equal, so closing has a definite result to report.
class FileViewerCloseTest : public FileViewerSaveTest {
protected:
    // Left "a b", right "a": with b cut the texts are equal.
    TFileViewerForm& Edited() {
        TFileViewerForm& viewer = OpenAndWait(Write("left.txt", "a\nb\n"), Write("right.txt", "a\n"));
        viewer.show();
        QCoreApplication::processEvents();
        viewer.List(1)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        viewer.GoToItem(1, false);
        Key(viewer, Qt::Key_X, Qt::ControlModifier);
        // Drops what opening and comparing sent, so that Results sees only what closing the window
        // adds.
        messages.clear();
        return viewer;
    }
};

TEST_F(FileViewerCloseTest, ClosingAsksAndFollowsTheAnswer) {
    enum TClick { Ok, Cancel, DiscardAll };
    struct TCase {
        const char* what;
        TClick click;
        bool closed;
        std::string leftAfter;
        std::vector<int32_t> results;
    };
    // Only the saved case reports a result. Cancelling and discarding both leave left.txt at
    // "a\nb\n"; they differ in whether the window is closed.
    const TCase cases[] = {
        {"saved: the negated result of the equal texts", Ok, true, "a\n", {-4}},
        {"cancelled: the window stays with its edits", Cancel, false, "a\nb\n", {}},
        {"discarded: nothing written, no result", DiscardAll, true, "a\nb\n", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFileViewerForm& viewer = Edited();
        WhenShown<TSaveFilesDlg>([c](TSaveFilesDlg* d) {
            EXPECT_TRUE(d->DiscardAllBtn->isVisible());
            EXPECT_TRUE(d->Group(0)->isEnabled());
            EXPECT_FALSE(d->Group(1)->isEnabled()) << "the unedited side has nothing to save";
            QTest::mouseClick(c.click == Ok ? d->OKBtn : c.click == Cancel ? d->CancelBtn : d->DiscardAllBtn,
                              Qt::LeftButton);
        });
        // The prompt opens inside close(), so its answer is registered first. Cancel there must
        // stop the closing, which IsClosed then shows.
        viewer.close();
        QCoreApplication::processEvents();
        EXPECT_EQ(viewer.IsClosed(), c.closed);
        EXPECT_EQ(Bytes("left.txt"), c.leftAfter);
        EXPECT_EQ(Results(), c.results);
        if (!c.closed) {
            EXPECT_TRUE(viewer.Comparison().HasEdits(1));
        }
        EXPECT_TRUE(Leftovers().empty());
        viewers.clear();
        messages.clear();
    }
}

} // namespace
