// Open With and the associated application from the text window: the
// record's program gets the files as whole arguments, with no shell.
#include "test_file_viewer_support.h"

#include "fvWebView.h"
#include "zvAtomicFile.h"
#include "zvLayouts.h"
#include "zvTestFtpServer.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <filesystem>

using namespace viewertest;

namespace {

namespace fs = std::filesystem;

// Checks what the viewer hands to an outside program by having it run a small shell script that
// writes its arguments to a file. SetUp makes the script, Use installs it as the only Open With
// record, Shown opens a pair with one side focused and one row current, Pick triggers the menu
// item, and Arguments reads back what arrived. The output file is the state they share, so it has
// to be gone before the script's next run is judged. The derived fixture puts the same script on
// PATH as the desktop opener, and also covers pages shown inside the window.
class FileViewerOpenWithTest : public FileViewerTest {
protected:
    void SetUp() override {
        FileViewerTest::SetUp();
        tool_ = tmp.Path() / "tool.sh";
        out_ = tmp.Path() / "args.out";
        // Each argument ends with a NUL; the file appears whole when the run ends.
        std::ofstream script(tool_);
        // NUL ends each argument because a file name may hold a newline but can't hold a NUL.
        // Writing to ".part" and renaming it afterwards means that a test polling for the file
        // can't read half of it.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << out_.string()
               << ".part'\nmv '" << out_.string() << ".part' '" << out_.string() << "'\n";
        // The text must be flushed before the first run, and Linux refuses to execute a file that
        // is still open for writing.
        script.close();
        fs::permissions(tool_, fs::perms::owner_all);
    }
    void Use(const std::string& commandLine, bool multipleInstances = false) {
        TOpenWithRec rec("tool", commandLine);
        // Most tests read Arguments() straight after the trigger, without polling, so the script
        // has to be finished by then.
        rec.WaitForPrevious = true;
        rec.MultipleInstances = multipleInstances;
        // Replacing the whole list puts the record at index 0, which is the number in the
        // "OpenWithItem0" that Pick looks for.
        Preferences.OpenWith = {rec};
    }
    // Splits the recorded bytes at the NULs: "ab", NUL, "c", NUL gives "ab" from 0 to 2, then "c"
    // from 3 to 4, and stops at 5. An empty list means either that the script hasn't finished or
    // that it got no arguments.
    TStringList Arguments() const {
        TStringList args;
        if (!fs::exists(out_)) return args;
        const std::string text = ReadWholeFile(out_.string());
        for (size_t at = 0; at < text.size();) {
            // Relies on the closing NUL of every argument; with none left, find would return npos
            // and end + 1 would wrap round to 0.
            const size_t end = text.find('\0', at);
            args.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return args;
    }
    TFileViewerForm& Shown(const std::string& leftName, const std::string& left, const std::string& rightName,
                           const std::string& right, int32_t side, int32_t item) {
        TFileViewerForm& viewer = OpenAndWait(Write(leftName, left), Write(rightName, right));
        viewer.show();
        QCoreApplication::processEvents();
        // Focus picks the side whose file counts as the first one, so it is set, and its events
        // delivered, before the row is chosen.
        viewer.List(side)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        viewer.GoToItem(item, false);
        return viewer;
    }
    // The record's item of the File menu's "Open With", as the user picks it.
    static void Pick(TFileViewerForm& viewer) {
        // Tests mostly call Use after the window exists, so the signal a real menu sends on
        // opening is emitted by hand, before the item is looked up.
        emit viewer.OpenWithMenu()->aboutToShow();
        QAction* item = viewer.OpenWithMenu()->findChild<QAction*>("OpenWithItem0");
        // A fatal assertion leaves only this helper, which is why callers wrap Pick in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(item, nullptr);
        item->trigger();
    }
    // Spaces, quotes, a semicolon, a command substitution, backticks and a newline: a shell or a
    // plain split at blanks would break this name up or act on it.
    static constexpr const char* OddName = "odd name \"q\" ;$(x) `y`\nz.txt";
    fs::path tool_, out_;
};

TEST_F(FileViewerOpenWithTest, FromTheRightSideAnOddlyNamedPairGoesRightFirstAsTwoArgumentsWithoutAShell) {
    fs::create_directories(tmp.Path() / "l");
    fs::create_directories(tmp.Path() / "r");
    TFileViewerForm& viewer =
        Shown(std::string("l/") + OddName, "a\n", std::string("r/") + OddName, "b\n", 2, 0);
    // Only the program's path is quoted. The two %f stand bare, so the names must stay whole
    // without help from the command line.
    Use("\"" + tool_.native() + "\" %f %f");
    ASSERT_NO_FATAL_FAILURE(Pick(viewer));
    EXPECT_EQ(Arguments(), (TStringList{(tmp.Path() / "r" / OddName).string(), (tmp.Path() / "l" / OddName).string()}));
    EXPECT_TRUE(viewer.isEnabled());
}

// The fixed "--flag" keeps its place and the file follows it; side 1 has the focus, so that is
// left.txt.
TEST_F(FileViewerOpenWithTest, WithoutMacrosTheFocusedFileIsOneMoreArgument) {
    TFileViewerForm& viewer = Shown("left.txt", "a\n", "right.txt", "b\n", 1, 0);
    Use("\"" + tool_.native() + "\" --flag");
    ASSERT_NO_FATAL_FAILURE(Pick(viewer));
    EXPECT_EQ(Arguments(), (TStringList{"--flag", (tmp.Path() / "left.txt").string()}));
}

TEST_F(FileViewerOpenWithTest, TheApplicationsShortcutRunsItBeforeTheMenuWasEverOpened) {
    // Use comes before Shown here, and aboutToShow is never emitted, so the shortcut has to be in
    // place from the window's opening.
    Use("\"" + tool_.native() + "\" %f");
    Preferences.OpenWith[0].Shortcut = KeySequenceToShortCut(QKeySequence(Qt::CTRL | Qt::Key_F9));
    ASSERT_NE(Preferences.OpenWith[0].Shortcut, 0);
    TFileViewerForm& viewer = Shown("left.txt", "a\n", "right.txt", "b\n", 2, 0);
    QAction* item = viewer.OpenWithMenu()->findChild<QAction*>("OpenWithItem0");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F9));
    // Qt matches a window's shortcuts only while that window is active.
    viewer.activateWindow();
    QTest::keyClick(viewer.List(2), Qt::Key_F9, Qt::ControlModifier);
    EXPECT_EQ(Arguments(), (TStringList{(tmp.Path() / "right.txt").string()}));
}

TEST_F(FileViewerOpenWithTest, TheLineNumberOfARowWithoutALineIsTheNearestLineAbove) {
    struct TCase {
        int32_t item;
        std::string line;
    };
    // Row 3 holds "X" on the left only.
    const TCase cases[] = {{3, "3"}, {4, "4"}, {0, "1"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.item);
        TFileViewerForm& viewer = Shown("left.txt", "1\n2\n3\nX\n5\n", "right.txt", "1\n2\n3\n5\n", 2, c.item);
        Use("\"" + tool_.native() + "\" %l", true);
        ASSERT_NO_FATAL_FAILURE(Pick(viewer));
        EXPECT_EQ(Arguments(), (TStringList{c.line}));
        viewers.clear();
        // Without this the next pass could read the previous line number and pass on a stale
        // answer.
        fs::remove(out_);
    }
}

TEST_F(FileViewerOpenWithTest, AnsweringNoToSavingRunsOnTheStoredFilesAndKeepsTheEdits) {
    TFileViewerForm& viewer = Shown("left.txt", "a\nb\n", "right.txt", "a\n", 1, 1);
    // Row 1 is "b", so the deletion exists only in memory and left.txt on disk still holds both
    // lines.
    QTest::keyClick(viewer.List(1), Qt::Key_Delete);
    ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    Use("\"" + tool_.native() + "\" %f", true);
    // Queued beforehand, because the question comes up while Pick is still running.
    boxes.answers = {mrNo};
    ASSERT_NO_FATAL_FAILURE(Pick(viewer));
    EXPECT_EQ(boxes.LastText(), "Save files before sending to tool?");
    EXPECT_EQ(Arguments(), (TStringList{(tmp.Path() / "left.txt").string()}));
    EXPECT_EQ(ReadWholeFile((tmp.Path() / "left.txt").string()), "a\nb\n");
    EXPECT_TRUE(viewer.Comparison().HasEdits(1));
}

// Swaps the desktop opener for the recording script while a command runs, so no real application
// starts.
class FileViewerOpenerTest : public FileViewerOpenWithTest {
protected:
    // Runs the command with a recording desktop opener on PATH; what it got.
    TStringList Opened(const std::function<void()>& command) {
        const fs::path bin = tmp.Path() / "bin";
        fs::create_directories(bin);
        fs::copy_file(tool_, bin / "xdg-open", fs::copy_options::overwrite_existing);
        // The wait below takes the file's existence as the sign of a finished run, so an older
        // file must go first.
        fs::remove(out_);
        const QByteArray path = qgetenv("PATH");
        // Put in front rather than in place of the old PATH: the copy is found first, while the
        // script can still find mv.
        qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);
        command();
        // Restored before the wait, since a process already started keeps its own copy of the
        // environment.
        qputenv("PATH", path);
        // Waits at most 200 times 20 ms, about 4 seconds. If nothing ran by then, the result is an
        // empty list and the caller's comparison fails.
        for (int i = 0; i < 200 && !fs::exists(out_); ++i)
            QTest::qWait(20);
        return Arguments();
    }
};

TEST_F(FileViewerOpenerTest, TheAssociatedApplicationOpensTheFocusedFileWithTheDesktopOpener) {
    TFileViewerForm& viewer = Shown("left.txt", "a\n", "right.txt", "b\n", 2, 0);
    viewer.UpdateControls();
    EXPECT_TRUE(viewer.Action("AssociatedApp")->isEnabled());
    EXPECT_EQ(Opened([&] { viewer.Action("AssociatedApp")->trigger(); }),
              (TStringList{(tmp.Path() / "right.txt").string()}));
}

TEST_F(FileViewerOpenerTest, AnHtmlSideShowsAsAWebPageInTheWindowAndTheViewFollowsItAcrossASwap) {
    TFileViewerForm& viewer = Shown("page.html", "<p>shown as a page</p>\n", "right.txt", "b\n", 1, 0);
    EXPECT_FALSE(viewer.WebButton(1)->isHidden()) << "a name the web masks take";
    EXPECT_TRUE(viewer.WebButton(2)->isHidden());
    // The page shows in place of the list, not in the desktop's browser.
    QTest::mouseClick(viewer.WebButton(1), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_NE(viewer.WebView(1), nullptr);
    ASSERT_NE(viewer.WebView(1)->Browser(), nullptr);
    EXPECT_EQ(viewer.WebView(1)->Browser()->toPlainText().trimmed(), "shown as a page");
    EXPECT_TRUE(viewer.WebView(1)->Browser()->isVisible());
    EXPECT_TRUE(viewer.List(1)->isHidden());
    EXPECT_TRUE(viewer.WebButton(1)->isChecked());

    // The page moves to side 2 with its file. Side 1 keeps its view object, hidden and without a
    // browser, while side 2 must now have both.
    viewer.SwapClick();
    QCoreApplication::processEvents();
    EXPECT_TRUE(viewer.WebButton(1)->isHidden());
    EXPECT_FALSE(viewer.WebButton(2)->isHidden());
    EXPECT_FALSE(viewer.List(1)->isHidden()) << "the left list is back";
    EXPECT_TRUE(viewer.WebView(1)->isHidden());
    EXPECT_EQ(viewer.WebView(1)->Browser(), nullptr) << "the left browser is freed";
    EXPECT_TRUE(viewer.List(2)->isHidden());
    ASSERT_NE(viewer.WebView(2), nullptr);
    ASSERT_NE(viewer.WebView(2)->Browser(), nullptr);
    EXPECT_EQ(viewer.WebView(2)->Browser()->toPlainText().trimmed(), "shown as a page");
    EXPECT_TRUE(viewer.WebView(2)->Browser()->isVisible());
    EXPECT_TRUE(viewer.WebButton(2)->isChecked());

    // Clicked again, the button brings the list back.
    QTest::mouseClick(viewer.WebButton(2), Qt::LeftButton);
    EXPECT_FALSE(viewer.List(2)->isHidden());
    EXPECT_TRUE(viewer.WebView(2)->isHidden());
    EXPECT_FALSE(viewer.WebButton(2)->isChecked());
}

TEST_F(FileViewerOpenerTest, APageOnAnFtpSiteGoesToTheDesktopsBrowserAtItsWebAddress) {
    if (!TTestFtpServer::Available()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    fs::create_directories(tmp.Path() / "srv" / "pub");
    fs::create_directories(tmp.Path() / "ftpwork");
    std::ofstream(tmp.Path() / "srv" / "pub" / "page.html") << "<p>far</p>\n";
    TTestFtpServer server((tmp.Path() / "srv").string(), (tmp.Path() / "ftpwork").string(), "u", "pw");
    const std::string site = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub";
    TFileViewerForm& viewer = OpenAndWait(site + "/page.html", Write("right.txt", "b\n"));
    viewer.show();
    QCoreApplication::processEvents();
    ASSERT_NE(viewer.GetEntry(1), nullptr);
    ASSERT_NE(viewer.GetEntry(1)->Parent, nullptr);
    // The key is taken from the entry's own parent, so it has the very form the window knows the
    // folder by. The page's name is then added to the address stored for that folder.
    const std::string folder = static_cast<TEntry*>(viewer.GetEntry(1)->Parent)->GetFullPath();
    Preferences.WebEquivalents.SetString(folder, "http://www.example.invalid/site");
    EXPECT_EQ(Opened([&] { QTest::mouseClick(viewer.WebButton(1), Qt::LeftButton); }),
              (TStringList{"http://www.example.invalid/site/page.html"}));
    EXPECT_FALSE(viewer.List(1)->isHidden()) << "nothing of the site is shown in the window";
    // No view was ever made for this side, unlike the local page, whose view outlives its browser.
    EXPECT_EQ(viewer.WebView(1), nullptr);
    // Preferences outlives the test, so the mapping is taken out again for those that follow.
    Preferences.WebEquivalents.Clear();
}

} // namespace
