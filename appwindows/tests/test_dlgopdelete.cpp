// The delete dialog offscreen on a loaded comparison of real folders: sides
// to be ticked with the safe confirmation, the grayed trash box of Shift,
// the stored trash switch, and the boxes when nothing can be deleted.
#include "../../operations/tests/op_fixture.h"
#include "dlgOpDelete.h"
#include "entStreams.h"
#include "opDelete.h"
#include "opSettings.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTestBoxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

namespace {

using namespace optest;

// The trash of this run is the shared fixture's own (XDG_DATA_HOME in a
// temporary folder), so the user's trash is never touched.

class DeleteDlgTest : public TOpFixture {
protected:
    // gone.txt is on both sides, so a delete on one side can be told from a delete on both.
    // other.txt is on the left only.
    void BuildTrees() override {
        WriteFile(left() / "gone.txt", 10);
        WriteFile(right() / "gone.txt", 10);
        WriteFile(left() / "other.txt", 3);
    }
    void SetUp() override {
        TOpFixture::SetUp();
        // The settings file lies in the temporary folder and starts without a stored Recycle
        // value, which StoredRecycle relies on to tell whether the dialog saved one.
        InitGlobalSettings(ssIni, (dir_ / "zv.ini").string());
        SetMessageBoxPresenter(&boxes);
        savedRecycle_ = Preferences.Recycle;
        // The local disk reads the switch the dialog sets, as in the program.
        SetEntryLayerSettingsSource([] {
            TEntryLayerSettings s;
            // The switch is read at each call and not captured once, so a value the dialog writes
            // on Start reaches the run.
            s.Recycle = Preferences.Recycle;
            return s;
        });
    }
    // Both sources are removed even though SetUp installs only one; the tests install the other
    // through SetOperationOptions.
    void TearDown() override {
        SetEntryLayerSettingsSource(nullptr);
        SetOperationSettingsSource(nullptr);
        Preferences.Recycle = savedRecycle_;
        SetMessageBoxPresenter(nullptr);
        FreeGlobalSettings();
        TOpFixture::TearDown();
    }
    void RunToEnd(TOpDeleteDlg& dlg, TOpList& op) {
        PumpUntil(
            [&] {
                QCoreApplication::processEvents();
                // The operation and the dialog must both report the end, because the tests go on
                // to check the files as well as the dialog's state.
                return op.Finished() && dlg.RunFinished();
            },
            "run did not end");
        WaitIdle();
    }
    static void SetOperationOptions(bool confirmDelete, bool safeConfirm, bool leftReadOnly = false) {
        // The three flags are captured by copy, since the source is called long after this
        // function has returned.
        SetOperationSettingsSource([=] {
            TOperationSettings s;
            s.ConfirmFileDelete = confirmDelete;
            s.SafeDeleteConfirm = safeConfirm;
            s.LeftReadOnlySwitch = leftReadOnly;
            return s;
        });
    }
    // The Recycle value the store holds; -1 when none was saved.
    static int StoredRecycle() {
        TSettingsKeyGuard key(*GlobalSettings, "\\Settings");
        // ReadBool alone could not tell a stored off from a missing value. Checking first gives 0
        // for off, 1 for on and -1 for nothing stored.
        return GlobalSettings->ValueExists("Recycle") ? GlobalSettings->ReadBool("Recycle") : -1;
    }

    TTestBoxes boxes;
    bool savedRecycle_ = true;
};

TEST_F(DeleteDlgTest, SafeConfirmationKeepsStartDisabledUntilASideIsTicked) {
    SetOperationOptions(true, true);
    // With the trash off, the file is deleted directly and this test depends on the confirmation
    // alone.
    Preferences.Recycle = false;
    Select({"gone.txt"}, SideBoth);
    TOpDelete op(session);
    op.Prepare();
    TOpDeleteDlg dlg(&op, nullptr);
    ASSERT_TRUE(dlg.CanShow());
    dlg.PrepareShow();
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Delete");
    EXPECT_EQ(dlg.GoBtn->text(), "&Delete");
    // gone.txt is selected on both sides, yet neither is ticked in advance, so Start stays
    // disabled until the user names a side.
    EXPECT_FALSE(dlg.LeftSideBox->isChecked());
    EXPECT_FALSE(dlg.RightSideBox->isChecked());
    EXPECT_FALSE(dlg.GoBtn->isEnabled());
    // One ticked side is enough to enable Start, and the run then keeps to that side.
    dlg.RightSideBox->click();
    EXPECT_TRUE(dlg.GoBtn->isEnabled());
    EXPECT_EQ(dlg.GoBtn->text(), "&Delete");
    dlg.GoBtn->click();
    RunToEnd(dlg, op);
    EXPECT_FALSE(fs::exists(right() / "gone.txt"));
    EXPECT_TRUE(fs::exists(left() / "gone.txt")) << "the side left unticked";
}

TEST_F(DeleteDlgTest, ShiftBypassesTheTrashForThisRunOnly) {
    SetOperationOptions(true, false);
    Preferences.Recycle = true;
    Select({"other.txt"}, SideLeft);
    // The factory hands over a new operation, which the test owns. It is declared outside the
    // block below, so it outlives the dialog that points to it.
    std::unique_ptr<TOpDelete> op(TOpDelete::CreateWithShift(session, true));
    op->Prepare();
    {
        TOpDeleteDlg dlg(op.get(), nullptr);
        dlg.PrepareShow();
        dlg.show();
        // The half-checked state stands for a trash switch that is on but bypassed for this run.
        EXPECT_EQ(dlg.RecycleBox->checkState(), Qt::PartiallyChecked);
        dlg.GoBtn->click();
        // This is checked right after the click: the switch is already off before the run goes on,
        // so the deletion sees it off.
        EXPECT_FALSE(Preferences.Recycle) << "off while the run lasts";
        RunToEnd(dlg, *op);
        EXPECT_FALSE(dlg.isVisible()) << "closed after a clean run";
    }
    EXPECT_FALSE(fs::exists(left() / "other.txt"));
    // TakeOut finds a file only if it went to the trash, so false here means it was really
    // deleted.
    EXPECT_FALSE(trashHome.TakeOut(left() / "other.txt")) << "deleted, not moved to the trash";
    // The dialog has been destroyed at this point, and the user's own setting is back in force.
    EXPECT_TRUE(Preferences.Recycle) << "back on after the dialog";
    EXPECT_EQ(StoredRecycle(), -1) << "the run's switch is never saved";
}

TEST_F(DeleteDlgTest, ATickedBoxSendsTheFileToTheTrash) {
    SetOperationOptions(true, false);
    Preferences.Recycle = true;
    Select({"other.txt"}, SideLeft);
    std::unique_ptr<TOpDelete> op(TOpDelete::CreateWithShift(session, false));
    op->Prepare();
    TOpDeleteDlg dlg(op.get(), nullptr);
    dlg.PrepareShow();
    dlg.show();
    EXPECT_EQ(dlg.RecycleBox->checkState(), Qt::Checked);
    dlg.GoBtn->click();
    RunToEnd(dlg, *op);
    EXPECT_FALSE(fs::exists(left() / "other.txt"));
    // This is the counterpart of the Shift test: the file is gone from its folder but can be taken
    // out of the trash.
    EXPECT_TRUE(trashHome.TakeOut(left() / "other.txt"));
    EXPECT_EQ(StoredRecycle(), -1) << "an unchanged box is not saved";
}

TEST_F(DeleteDlgTest, AClickEndsTheGrayedStateAndAChangedBoxIsSaved) {
    SetOperationOptions(true, false);
    Preferences.Recycle = true;
    Select({"other.txt"}, SideLeft);
    std::unique_ptr<TOpDelete> shifted(TOpDelete::CreateWithShift(session, true));
    shifted->Prepare();
    {
        TOpDeleteDlg dlg(shifted.get(), nullptr);
        dlg.PrepareShow();
        // The first click leaves the half-checked state for good: the box drops its third state
        // and becomes an ordinary on or off choice.
        dlg.RecycleBox->click();
        EXPECT_NE(dlg.RecycleBox->checkState(), Qt::PartiallyChecked);
        EXPECT_FALSE(dlg.RecycleBox->isTristate());
        // Cancelling must leave the preference as it was, even though the box was clicked.
        dlg.reject();
    }
    EXPECT_TRUE(Preferences.Recycle);
    // The first operation is released before another one is made on the same session.
    shifted.reset();

    // Without Shift the box shows the switch; turning it off is stored.
    TOpDelete op(session);
    op.Prepare();
    TOpDeleteDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    EXPECT_EQ(dlg.RecycleBox->checkState(), Qt::Checked);
    EXPECT_FALSE(dlg.RecycleBox->isTristate());
    dlg.RecycleBox->click();
    dlg.GoBtn->click();
    RunToEnd(dlg, op);
    EXPECT_FALSE(Preferences.Recycle);
    // 0 means off was written to the store. The run without Shift changed the user's setting, so
    // it is kept, unlike the bypass, which leaves -1.
    EXPECT_EQ(StoredRecycle(), 0);
    EXPECT_FALSE(fs::exists(left() / "other.txt"));
    EXPECT_FALSE(trashHome.TakeOut(left() / "other.txt"));
}

TEST_F(DeleteDlgTest, WithoutConfirmationItStartsItselfOrSaysNothingCanGo) {
    Preferences.Recycle = false;
    // Everything on a read-only side: the error box, no dialog, nothing deleted.
    SetOperationOptions(false, false, true);
    Select({"other.txt"}, SideLeft);
    {
        TOpDelete op(session);
        op.Prepare();
        // Confirmation is off, but with nothing to delete the operation must not start by itself.
        EXPECT_FALSE(op.AutoStart);
        TOpDeleteDlg dlg(&op, nullptr);
        // The error box comes from CanShow, which then refuses the dialog.
        EXPECT_FALSE(dlg.CanShow());
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Selected files cannot be deleted");
        EXPECT_EQ(boxes.kinds[0], mtError);
    }
    EXPECT_TRUE(fs::exists(left() / "other.txt"));

    // The third flag falls back to false, so the left side can be written again and the same
    // selection can now be deleted.
    SetOperationOptions(false, false);
    TOpDelete op(session);
    op.Prepare();
    ASSERT_TRUE(op.AutoStart);
    TOpDeleteDlg dlg(&op, nullptr);
    ASSERT_TRUE(dlg.CanShow());
    dlg.PrepareShow();
    // Showing the dialog starts the run; no button is clicked.
    dlg.show();
    RunToEnd(dlg, op);
    EXPECT_FALSE(fs::exists(left() / "other.txt"));
    // The count is still the one box from the first half, so the second run raised none.
    EXPECT_EQ(boxes.texts.size(), 1u);
}

} // namespace
