// The viewer manager's built-in type opens real text comparison windows: the
// owner gets each load's result once and the closed notice when the window
// closes, and a pair opened again into the window reuses it.
#include "test_file_viewer_support.h"

#include "frmFilesOnly.h"
#include "fvViewerWindows.h"
#include "zvAtomicFile.h"
#include "zvCmdLine.h"
#include "zvLocation.h"

#include <QPointer>
#include <QPushButton>

#include <filesystem>

using namespace viewertest;

namespace {

class FileViewerManagerTest : public FileViewerTest {
protected:
    void SetUp() override {
        FileViewerTest::SetUp();
        // An empty program folder: no plug-in types beside the built-in one.
        std::filesystem::create_directories(tmp.Path() / "program");
        SetProgramFolderForTesting((tmp.Path() / "program").string());
        host = std::make_unique<TTestViewerHost>();
        manager = host->viewers.get();
    }
    void TearDown() override {
        host.reset();
        ResetCommandLineState();
        SetProgramFolderForTesting("");
        FileViewerTest::TearDown();
    }

    // Opens the pair into window as the owner does and waits for the comparison.
    void OpenPair(TViewerWindow window, const std::string& left, const std::string& right) {
        manager->OpenFiles(window, {left, right}, false);
        WaitDone(FileViewerOf(window));
    }

    int32_t Count(int32_t message) const {
        int32_t n = 0;
        for (const auto& m : messages) n += m.Message == message;
        return n;
    }

    TFileViewerWindowsInstaller installed;
    std::unique_ptr<TTestViewerHost> host;
    TZVViewerManager* manager = nullptr;
};

TEST_F(FileViewerManagerTest, OpensATextWindowThatReportsOnceAndTellsItsOwnerWhenClosed) {
    struct TCase {
        const char* name;
        const char* ext;
        std::string left, right;
        int32_t result;
    } cases[] = {
        {"equal", ".txt", "a\nb\n", "a\nb\n", crSame},
        {"comments only", ".cpp", "int a; // one\nint b;\n", "int a; // two\nint b;\n", crSimilar},
        {"different", ".txt", "a\nb\nc\n", "a\nB\nc\n", crDifferent},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        const std::string left = Write(std::string("l") + c.ext, c.left);
        const std::string right = Write(std::string("r") + c.ext, c.right);
        // The type name in any letter case finds the built-in type.
        TViewerWindow window = manager->CreateViewer(&owner, "file viewer");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(manager->GetViewerTypeName(0), "File Viewer");
        manager->ShowViewer(window);
        EXPECT_TRUE(FileViewerOf(window).isVisible());
        OpenPair(window, left, right);

        ASSERT_EQ(Results(), std::vector<int32_t>{c.result});
        EXPECT_EQ(messages[0].Left, left);
        EXPECT_EQ(messages[0].Right, right);
        TStringList files;
        manager->GetFiles(window, files);
        EXPECT_EQ(files, (TStringList{left, right}));

        // The closed notice is posted: it arrives once, after the close.
        EXPECT_TRUE(manager->CloseViewer(window));
        EXPECT_EQ(Count(MsgViewerClosed), 0);
        QCoreApplication::processEvents();
        ASSERT_EQ(Count(MsgViewerClosed), 1);
        EXPECT_EQ(messages.back().WParam, reinterpret_cast<uintptr_t>(window));
        EXPECT_EQ(messages.back().LParam, 0);
        // A second close of a closed window sends nothing more.
        EXPECT_TRUE(manager->CloseViewer(window));
        QCoreApplication::processEvents();
        EXPECT_EQ(Count(MsgViewerClosed), 1);
        // The owner frees the viewer on the notice.
        manager->FreeViewer(window);
        EXPECT_EQ(manager->GetViewerCount(), 0);
        EXPECT_EQ(Results().size(), 1u);
    }
}

TEST_F(FileViewerManagerTest, APairOpenedAgainReusesTheWindowAndReportsAgain) {
    const std::string left = Write("l.txt", "a\nb\n");
    const std::string right = Write("r.txt", "a\nc\n");
    TViewerWindow window = manager->CreateViewer(&owner, "File Viewer");
    manager->ShowViewer(window);
    OpenPair(window, left, right);
    EXPECT_EQ(Results(), std::vector<int32_t>{crDifferent});

    // The same window takes the pair again: its current pair is closed first,
    // the new load reports once more, and no window closes.
    Write("r.txt", "a\nb\n");
    OpenPair(window, left, right);
    EXPECT_EQ(manager->GetViewerCount(), 1);
    EXPECT_EQ(manager->GetViewerWindow(0), window);
    EXPECT_EQ(Results(), (std::vector<int32_t>{crDifferent, crSame}));
    QCoreApplication::processEvents();
    EXPECT_EQ(Count(MsgViewerClosed), 0);

    // A side that does not resolve: the window shows it missing, lists it
    // empty and reports nothing.
    const std::string absent = (tmp.Path() / "absent.txt").string();
    OpenPair(window, left, absent);
    EXPECT_EQ(Results().size(), 2u);
    TStringList files;
    manager->GetFiles(window, files);
    EXPECT_EQ(files, (TStringList{left, ""}));

    // Read-only requests reach the window; a later false does not clear them.
    manager->SetReadOnly(window, 2, true);
    manager->SetReadOnly(window, 2, false);
    EXPECT_TRUE(FileViewerOf(window).IsReadOnly(2));
    EXPECT_FALSE(FileViewerOf(window).IsReadOnly(1));
}

TEST_F(FileViewerManagerTest, FreeingAnOpenViewerDestroysTheWindowWithoutANotice) {
    const std::string left = Write("l.txt", Numbered(50));
    const std::string right = Write("r.txt", Numbered(50, "row "));
    TViewerWindow window = manager->CreateViewer(&owner, "File Viewer");
    manager->OpenFiles(window, {left, right}, false);
    QPointer<QWidget> widget(static_cast<QWidget*>(window));
    // Freed while it may still compare (as at shutdown): the comparison stops.
    manager->FreeViewer(window);
    EXPECT_TRUE(widget.isNull());
    QCoreApplication::processEvents();
    EXPECT_EQ(Count(MsgViewerClosed), 0);
    EXPECT_THROW(manager->ShowViewer(window), std::exception);
}

TEST(FileViewerWindowsInstall, WithoutTheWindowNoFileViewerCanBeMade) {
    MarkMainThread();
    TZVViewerManager manager;
    manager.RegisterHandlers();
    TRecordingViewerOwner owner;
    try {
        manager.CreateViewer(&owner, "File Viewer");
        FAIL() << "a viewer was made";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unable to create a viewer of type: File Viewer");
    }
    EXPECT_EQ(manager.GetViewerCount(), 0);
}

// A second copy's pair goes to the open text window, but only once the user
// lets that window's edited pair go: a kept pair keeps its sides writable.
TEST_F(FileViewerManagerTest, AHandedOverPairReachesTheTextWindowOnlyWhenItsEditedPairIsLetGo) {
    const std::string a = Write("a.txt", "a\nb\n"), b = Write("b.txt", "a\nB\n");
    const std::string c = Write("c.txt", "c\n"), d = Write("d.txt", "d\n");
    StartupFolder = tmp.Path().string();
    ResolveCommandLineArguments(a, b);
    TFilesOnlyForm form;
    TViewerWindow window = manager->CreateViewer(&owner, "File Viewer");
    manager->ShowViewer(window);
    OpenPair(window, a, b);
    TFileViewerForm& viewer = FileViewerOf(window);
    Focus(viewer, 1, 0);
    Key(viewer, Qt::Key_Delete);
    ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    const auto files = [&] {
        TStringList list;
        manager->GetFiles(window, list);
        return list;
    };

    WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* dlg) { QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton); });
    form.HandOver({"/", c, d, "/lro", "/rro"});
    EXPECT_EQ(files(), (TStringList{a, b}));
    EXPECT_TRUE(viewer.Comparison().HasEdits(1));
    EXPECT_FALSE(viewer.IsReadOnly(1)) << "the kept edits can still be worked on";
    EXPECT_FALSE(viewer.IsReadOnly(2));

    WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* dlg) { QTest::mouseClick(dlg->DiscardAllBtn, Qt::LeftButton); });
    form.HandOver({"/", c, d, "/lro", "/rro"});
    WaitDone(viewer);
    EXPECT_EQ(files(), (TStringList{c, d}));
    EXPECT_TRUE(viewer.IsReadOnly(1));
    EXPECT_TRUE(viewer.IsReadOnly(2));
    EXPECT_EQ(ReadWholeFile(a), "a\nb\n");
}

} // namespace
