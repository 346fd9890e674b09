// The rename dialog offscreen on a loaded comparison of real folders: the
// proposed mask, the labels for a single item, the mode switch, refused
// expressions (with the warning box answered by a recorder) and real runs.
#include "../../operations/tests/op_fixture.h"
#include "dlgOpRename.h"
#include "opRename.h"
#include "zvLog.h"
#include "zvSettings.h"
#include "zvTestBoxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

using namespace optest;

// Builds small real trees and a private settings file, and sends message boxes to a recorder, so
// that a warning is noted in boxes instead of waiting for a user. The tests prepare a TOpRename,
// put a dialog on it, press Start and look at the files on disk.
class RenameDlgTest : public TOpFixture {
protected:
    void BuildTrees() override {
        WriteFile(left() / "photo001.jpg", 10);
        WriteFile(left() / "photo002.jpg", 10);
        WriteFile(left() / "a.txt", 1);
        WriteFile(right() / "abc.txt", 1);
        WriteFile(left() / "single.txt", 1);
    }
    void SetUp() override {
        TOpFixture::SetUp();
        InitGlobalSettings(ssIni, (dir_ / "zv.ini").string());
        SetMessageBoxPresenter(&boxes);
    }
    void TearDown() override {
        // The presenter points at a member of this fixture, so it is taken back before anything
        // else is torn down.
        SetMessageBoxPresenter(nullptr);
        FreeGlobalSettings();
        TOpFixture::TearDown();
    }
    void RunToEnd(TOpRenameDlg& dlg, TOpList& op) {
        PumpUntil(
            [&] {
                QCoreApplication::processEvents();
                // Both are needed: the operation may have finished while the dialog still has to
                // process the end of the run.
                return op.Finished() && dlg.RunFinished();
            },
            "run did not end");
        WaitIdle();
    }
    static void TypeInto(QLineEdit* edit, const QString& text) {
        for (QChar c : text) {
            // The key code is 0 because the line edit inserts the event's text. Sent as key
            // presses, the text counts as typed by the user, which setText would not.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
    }

    TTestBoxes boxes;
};

TEST_F(RenameDlgTest, SeveralItemsGetAProposedMaskAndTheChosenMode) {
    Select({"photo001.jpg", "photo002.jpg"}, SideLeft);
    TOpRename op(session, rmDosMask, std::nullopt, std::nullopt);
    op.Prepare();
    TOpRenameDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Rename");
    // The equal characters of "photo001.jpg" and "photo002.jpg" stay and the one that differs
    // becomes "?".
    EXPECT_EQ(dlg.NewMaskEdit->text(), "photo00?.jpg");
    // Selected as a whole, so the user's first key replaces the proposal.
    EXPECT_EQ(dlg.NewMaskEdit->selectedText(), "photo00?.jpg");
    EXPECT_EQ(dlg.OldMaskLabel->text(), "&Old Mask:");
    EXPECT_EQ(dlg.NewMaskLabel->text(), "&New Mask:");
    EXPECT_TRUE(dlg.DosCompatEdit->isChecked());
    EXPECT_TRUE(dlg.DosCompatEdit->isEnabled());
    // The old mask is used by regular expressions alone, so its field follows the mode switch in
    // both directions.
    EXPECT_FALSE(dlg.OldMaskEdit->isEnabled());
    dlg.RegExprEdit->click();
    EXPECT_TRUE(dlg.OldMaskEdit->isEnabled());
    dlg.DosCompatEdit->click();
    EXPECT_FALSE(dlg.OldMaskEdit->isEnabled());

    // "*" keeps the name's own part: "photo001.jpg" becomes "photo001.png".
    dlg.NewMaskEdit->setText("*.png");
    ASSERT_TRUE(dlg.GoBtn->isEnabled());
    dlg.GoBtn->click();
    RunToEnd(dlg, op);
    EXPECT_TRUE(fs::exists(left() / "photo001.png"));
    EXPECT_TRUE(fs::exists(left() / "photo002.png"));
    // A run stores the chosen mode in the settings, from where a later dialog takes it.
    EXPECT_EQ(ReadRenameType(), rmDosMask);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(RenameDlgTest, ASingleItemReadsOldAndNewName) {
    Select({"single.txt"}, SideLeft);
    TOpRename op(session, rmDosMask, std::nullopt, std::nullopt);
    op.Prepare();
    TOpRenameDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    EXPECT_EQ(dlg.OldMaskLabel->text(), "Old Name:");
    EXPECT_EQ(dlg.NewMaskLabel->text(), "New Name:");
    EXPECT_EQ(dlg.NewMaskEdit->text(), "single.txt");
    // For one item the field holds a plain name, so there is no mode to choose.
    EXPECT_FALSE(dlg.DosCompatEdit->isEnabled());
    EXPECT_FALSE(dlg.RegExprEdit->isEnabled());
    EXPECT_FALSE(dlg.OldMaskEdit->isEnabled());

    // An empty name is refused without a word; the dialog stays.
    dlg.NewMaskEdit->clear();
    dlg.GoBtn->click();
    EXPECT_FALSE(dlg.OnProgressPage());
    EXPECT_TRUE(boxes.texts.empty());

    dlg.NewMaskEdit->setText("renamed.txt");
    dlg.GoBtn->click();
    RunToEnd(dlg, op);
    EXPECT_TRUE(fs::exists(left() / "renamed.txt"));
    EXPECT_FALSE(fs::exists(left() / "single.txt"));
}

TEST_F(RenameDlgTest, AnInvalidExpressionIsRefusedWithTheWarningBox) {
    // Has to be stored before the dialog is made. It wins over the rmDosMask given to the
    // operation below.
    WriteRenameType(rmRegExpr);
    Select({"photo001.jpg", "photo002.jpg"}, SideLeft);
    TOpRename op(session, rmDosMask, std::nullopt, std::nullopt);
    op.Prepare();
    TOpRenameDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    EXPECT_TRUE(dlg.RegExprEdit->isChecked()) << "the stored mode";

    struct TCase {
        const char* oldMask;
        const char* newMask;
        const char* message;
    };
    // The unclosed group is in the old mask first and in the new mask second; the second case has
    // a valid old mask, so that the check gets as far as the new one.
    const TCase refused[] = {
        {"(photo", "x", "Old Mask is not a valid regular expression:\r"},
        {"^photo(\\d+)", "pic(", "New Mask is not a valid regular expression:\r"},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.message);
        // Drops the box of the case before, so that exactly one is expected per pass.
        boxes.Clear();
        dlg.OldMaskEdit->setText(c.oldMask);
        dlg.NewMaskEdit->setText(c.newMask);
        dlg.GoBtn->click();
        ASSERT_EQ(boxes.texts.size(), 1u);
        // A result of 0 means the text starts with the message; what follows it is left open.
        EXPECT_EQ(boxes.texts[0].rfind(c.message, 0), 0u) << boxes.texts[0];
        EXPECT_GT(boxes.texts[0].size(), std::string(c.message).size()) << "the library's message";
        EXPECT_EQ(boxes.kinds[0], mtWarning);
        EXPECT_EQ(boxes.offered[0], mbOK);
        EXPECT_FALSE(dlg.OnProgressPage());
        // The refusal leaves the operation unstarted, which is why the same dialog can run it
        // below with valid masks.
        EXPECT_FALSE(op.Started());
    }
    EXPECT_TRUE(fs::exists(left() / "photo001.jpg"));

    boxes.Clear();
    dlg.OldMaskEdit->setText("^photo(\\d+)");
    // In "photo001.jpg" the expression matches "photo001" and $1 is "001", so the name becomes
    // "pic001" and ".jpg" stays.
    dlg.NewMaskEdit->setText("pic$1");
    dlg.GoBtn->click();
    RunToEnd(dlg, op);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(fs::exists(left() / "pic001.jpg"));
    EXPECT_TRUE(fs::exists(left() / "pic002.jpg"));
    EXPECT_EQ(ReadRenameType(), rmRegExpr);
}

TEST_F(RenameDlgTest, ASideClickProposesAgainUntilTheUserTypes) {
    Select({"a.txt"}, SideLeft);
    Select({"abc.txt"}, SideRight);
    TOpRename op(session, rmDosMask, std::nullopt, std::nullopt);
    op.Prepare();
    TOpRenameDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    // "a.txt" and "abc.txt" share the leading "a" and the ending; the names differ in length, so
    // the middle becomes "*".
    EXPECT_EQ(dlg.NewMaskEdit->text(), "a*.txt");
    dlg.RightSideBox->click();
    EXPECT_FALSE(dlg.RightSideBox->isChecked());
    // With the right side off, "a.txt" is the one name left and is proposed as it is.
    EXPECT_EQ(dlg.NewMaskEdit->text(), "a.txt");
    dlg.RightSideBox->click();
    EXPECT_EQ(dlg.NewMaskEdit->text(), "a*.txt");

    dlg.NewMaskEdit->setFocus();
    // Moves the cursor to the end without selecting, so the typed "x" is appended and does not
    // replace the proposal.
    dlg.NewMaskEdit->end(false);
    TypeInto(dlg.NewMaskEdit, "x");
    EXPECT_EQ(dlg.NewMaskEdit->text(), "a*.txtx");
    // The same click changed the mask before; once the user has typed, it must leave the text
    // alone.
    dlg.RightSideBox->click();
    EXPECT_EQ(dlg.NewMaskEdit->text(), "a*.txtx") << "the user's text stays";
}

TEST(RenameDeleteDialogs, AreRegisteredByName) {
    // The names are registered by this call, and a lookup by name is how an interactive run finds
    // its dialog.
    RegisterRenameDeleteDialogs();
    EXPECT_TRUE(FindOperationDialog("TOpRenameDlg"));
    EXPECT_TRUE(FindOperationDialog("TOpDeleteDlg"));
}

} // namespace
