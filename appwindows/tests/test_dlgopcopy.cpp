// The copy and move dialogs offscreen on a real comparison: the user's side
// choice and Start, the run that follows with its problem list, the start
// without a question, and the box instead of a dialog when nothing is left.
#include "../../operations/tests/op_fixture.h"

#include "dlgOpCopy.h"
#include "opCopy.h"
#include "opSettings.h"
#include "zvLog.h"
#include "zvTestBoxes.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

using namespace optest;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The two trees are real folders, while message boxes go to the recorder in boxes, so a test can
// read what the user would have been told. A test sets settings and the selection, prepares an
// operation, builds the dialog on it and then pumps events until the run ends.
class DlgOpCopyTest : public TOpFixture {
protected:
    // The sizes tell the copies apart: a.txt is 100 bytes on the left and 50 on the right. The
    // folder d is missing on the right, so copying d/f.txt has to create it.
    void BuildTrees() override {
        WriteFile(left() / "a.txt", 100, BaseTime + 10);
        WriteFile(right() / "a.txt", 50, BaseTime);
        WriteFile(left() / "d" / "f.txt", 5);
        WriteFile(right() / "r.txt", 7);
        WriteFile(left() / "m.txt", 9);
    }
    void SetUp() override {
        TOpFixture::SetUp();
        // The lambda returns the member as it is at the time of the call, so a test can still
        // change settings after SetUp.
        SetOperationSettingsSource([this] { return settings; });
        SetMessageBoxPresenter(&boxes);
        RegisterCopyDialogs();
    }
    // The presenter pointer and the settings lambda both refer to this fixture. They are cleared
    // here because they would dangle once it is destroyed.
    void TearDown() override {
        SetMessageBoxPresenter(nullptr);
        SetOperationSettingsSource({});
        TOpFixture::TearDown();
    }
    void PumpUntilDone(TOperationDlg& dlg) {
        PumpUntil(
            [&] {
                QApplication::processEvents();
                return dlg.RunFinished();
            },
            "the run did not end");
    }
    TOperationSettings settings;
    TTestBoxes boxes;
};

TEST_F(DlgOpCopyTest, TheUserPicksTheSideStartsAndSeesTheProblems) {
    // A file where the folder must be created fails its item; the other is copied.
    WriteFile(right() / "d", 3);
    // Items on both sides give the dialog a real choice: two files on the left, one on the right.
    Select({"a.txt", "d/f.txt"}, SideLeft);
    Select({"r.txt"}, SideRight);
    TOpCopy op(session, 0);
    op.Prepare();
    ASSERT_FALSE(op.AutoStart);
    // The dialog is first made through the registry, which shows that DialogClass leads to the
    // right type. It has no parent, so the test deletes it before a second dialog uses the same
    // operation.
    TOperationDlg* made = FindOperationDialog(op.DialogClass)(&op, nullptr);
    ASSERT_NE(dynamic_cast<TOpCopyDlg*>(made), nullptr);
    delete made;

    TOpCopyDlg dlg(&op, nullptr);
    EXPECT_EQ(dlg.windowTitle(), "Copy");
    EXPECT_EQ(dlg.ActionLabel->text(), "Copy selected files, folders.");
    EXPECT_EQ(dlg.HelpTopic, "Copy_files,_folders.html");
    EXPECT_EQ(dlg.LeftSideRadio->property("HelpContext").toInt(), 24001);
    ASSERT_TRUE(dlg.CanShow());
    dlg.PrepareShow();
    dlg.show();
    // Pending events are handled before the page is checked, so a run that started by itself would
    // show up here.
    QApplication::processEvents();
    EXPECT_FALSE(dlg.OnProgressPage());
    EXPECT_TRUE(dlg.LeftSideRadio->isChecked());
    EXPECT_EQ(dlg.LeftFiles->text(), "2 file(s)");
    EXPECT_EQ(dlg.RightFiles->text(), "1 file(s)");
    EXPECT_TRUE(dlg.GoBtn->isEnabled());

    dlg.GoBtn->click();
    EXPECT_TRUE(dlg.OnProgressPage());
    PumpUntilDone(dlg);
    EXPECT_EQ(dlg.GoBtn->text(), "&Close");
    const std::string problems = dlg.ProblemList->toPlainText().toStdString();
    EXPECT_NE(problems.find("Error creating d"), std::string::npos) << problems;
    // 100 is the size of the left file; 50 would mean the old right file was still there.
    EXPECT_EQ(fs::file_size(right() / "a.txt"), 100u);
    // The right side's item was not chosen: nothing went to the left.
    EXPECT_FALSE(fs::exists(left() / "r.txt"));
    // The three bytes of the blocking file survive, so the failed folder creation did not replace
    // it.
    EXPECT_EQ(ReadAll(right() / "d"), "xxx");
    // The button that started the run now closes the dialog.
    dlg.GoBtn->click();
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(DlgOpCopyTest, MoveWithoutConfirmationStartsByItself) {
    settings.ConfirmFileMove = false;
    Select({"m.txt"}, SideLeft);
    TOpMove op(session, 0);
    op.Prepare();
    ASSERT_TRUE(op.AutoStart);
    TOpMoveDlg dlg(&op, nullptr);
    EXPECT_EQ(dlg.windowTitle(), "Move");
    EXPECT_EQ(dlg.ActionLabel->text(), "Move selected files, folders.");
    EXPECT_EQ(dlg.RightSideRadio->property("HelpContext").toInt(), 27002);
    ASSERT_TRUE(dlg.CanShow());
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    // Start is never clicked in this test: showing the dialog is enough to begin the run.
    dlg.show();
    PumpUntilDone(dlg);
    // A move needs both halves: the source is gone and its 9 bytes are on the other side.
    EXPECT_FALSE(fs::exists(left() / "m.txt"));
    EXPECT_EQ(fs::file_size(right() / "m.txt"), 9u);
    EXPECT_TRUE(dlg.ProblemList->toPlainText().isEmpty());
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(DlgOpCopyTest, NothingLeftToCopyShowsTheBoxInsteadOfTheDialog) {
    settings.ConfirmFileCopy = false;
    // The flag is set before Prepare, which then finds nothing to do. It belongs to the session,
    // so the test puts it back at the end.
    session->SetSideFlag(2, true);
    Select({"a.txt"}, SideLeft);
    TOpCopy op(session, 1);
    op.Prepare();
    ASSERT_TRUE(op.NothingToDo);
    TOpCopyDlg dlg(&op, nullptr);
    // CanShow does more than answer: it also raises the error box. Calling it twice could break
    // the exact match on one text below.
    EXPECT_FALSE(dlg.CanShow());
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Selected files cannot be copied"}));
    EXPECT_EQ(boxes.kinds, (std::vector<TMsgDlgType>{mtError}));
    EXPECT_FALSE(op.Started());
    session->SetSideFlag(2, false);
}

} // namespace
