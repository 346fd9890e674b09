// The save-snapshot dialog offscreen on a real comparison: the source
// choice, a cancelled save dialog and a second attempt, and the run.
#include "../../operations/tests/op_fixture.h"

#include "dlgOpSnapshot.h"
#include "entSnapshot.h"
#include "opSettings.h"
#include "opSnapshotOp.h"
#include "sesRoot.h"
#include "zvAutoComplete.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvTestBoxes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>

namespace {

using namespace optest;

// The questions the dialog puts to its surroundings (settings, message boxes, the save and browse
// dialogs) are answered from members here. A test plays the user by setting answer or browseAnswer
// before a click, then reads asked and boxes to see what came up.
class DlgOpSnapshotTest : public TOpFixture {
protected:
    // r.txt is on the right alone, so a snapshot listing a.txt and d must have been taken from the
    // left. The out folder receives the file written by the last test.
    void BuildTrees() override {
        WriteFile(left() / "a.txt", 10);
        WriteFile(left() / "d" / "f.txt", 5);
        WriteFile(right() / "r.txt", 7);
        fs::create_directories(dir_ / "out");
    }
    void SetUp() override {
        TOpFixture::SetUp();
        settings.SnapshotCRC = false;
        settings.SnapshotUseFilters = false;
        // The source returns a copy of settings at the time of the call, so a change to the member
        // shows up in the next read.
        SetOperationSettingsSource([this] { return settings; });
        SetMessageBoxPresenter(&boxes);
        // Records the proposed file name and returns the scripted path. An empty answer counts as
        // a cancelled dialog.
        SetSnapshotSaveDialog([this](QWidget*, const std::string& folder, const std::string& name) {
            asked.push_back(name);
            (void)folder;
            return answer;
        });
        SetSnapshotBrowseDialog([this](QWidget*, const std::string&) { return browseAnswer; });
        RegisterSnapshotDialog();
    }
    // The hooks capture this fixture, so they are taken out before it is destroyed; one left
    // behind would reach into a dead object during a later test in the same process.
    void TearDown() override {
        SetSnapshotSaveDialog(nullptr);
        SetSnapshotBrowseDialog(nullptr);
        SetMessageBoxPresenter(nullptr);
        SetOperationSettingsSource({});
        TOpFixture::TearDown();
    }
    // Events are processed before the state is asked for, so that work queued for the dialog is
    // handled while waiting.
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
    // One entry for each time the save dialog was asked for, so the size counts the attempts.
    std::vector<std::string> asked;
    std::string answer;
    std::string browseAnswer;
};

TEST_F(DlgOpSnapshotTest, ShowsTheSourceAndTheOptionsAndRefusesAnEmptyPath) {
    TOpSnapshot op(session);
    op.Prepare();
    // The lookup yields a factory, which is called at once with the operation and no parent. The
    // cast shows that the registration from SetUp leads to the snapshot dialog.
    TOperationDlg* made = FindOperationDialog(op.DialogClass)(&op, nullptr);
    ASSERT_NE(dynamic_cast<TOpSnapshotDlg*>(made), nullptr);
    // Made without a parent, so no other widget will delete it.
    delete made;

    TOpSnapshotDlg dlg(&op, nullptr);
    EXPECT_EQ(dlg.windowTitle(), "Save Snapshot");
    EXPECT_EQ(dlg.HelpTopic, "Save_snapshot.html");
    EXPECT_EQ(dlg.OtherRadio->text(), "&Other:");
    EXPECT_EQ(dlg.OtherRadio->property("HelpContext").toInt(), 29003);
    EXPECT_EQ(dlg.IgnoreFiltersBox->property("HelpContext").toInt(), 29013);
    dlg.PrepareShow();
    dlg.show();
    QApplication::processEvents();
    EXPECT_TRUE(dlg.LeftSideRadio->isChecked());
    EXPECT_EQ(dlg.PickPath->text().toStdString(), left().string());
    EXPECT_FALSE(dlg.PickPath->isEnabled());
    EXPECT_FALSE(dlg.StoreCRCsBox->isChecked());
    // The box is the inverse of the setting: SnapshotUseFilters is false in SetUp, so ignoring the
    // filters is ticked.
    EXPECT_TRUE(dlg.IgnoreFiltersBox->isChecked());
    EXPECT_FALSE(dlg.LeftFiles->isVisible());
    EXPECT_TRUE(dlg.GoBtn->isEnabled());

    dlg.RightSideRadio->click();
    EXPECT_EQ(dlg.PickPath->text().toStdString(), right().string());
    dlg.OtherRadio->click();
    EXPECT_TRUE(dlg.PickPath->isEnabled());
    dlg.PickPath->clear();
    // An empty path disables the button, while a wrong but non-empty one leaves it enabled and is
    // refused after the click, as the next step shows.
    EXPECT_FALSE(dlg.GoBtn->isEnabled());

    // A path that names nothing: the warning, and the dialog stays.
    dlg.PickPath->setText(QString::fromStdString((dir_ / "nowhere").string()));
    dlg.GoBtn->click();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"You must specify a path"});
    EXPECT_FALSE(dlg.OnProgressPage());
    EXPECT_TRUE(asked.empty());

    // Browse picks a folder into the edit.
    browseAnswer = (left() / "d").string();
    dlg.BrowseClick();
    EXPECT_EQ(dlg.PickPath->text().toStdString(), browseAnswer);
}

TEST_F(DlgOpSnapshotTest, AnotherFolderCompletesAsItIsTypedOnlyWithThePreferenceOn) {
    TOpSnapshot op(session);
    op.Prepare();
    // Preferences is shared by the whole process, so the value found here is kept for the last
    // line of the test.
    const bool saved = Preferences.AutoComplete;
    Preferences.AutoComplete = false;
    {
        // The scope ends this dialog before the preference is switched on; the second dialog is
        // built and prepared under the new value.
        TOpSnapshotDlg dlg(&op, nullptr);
        dlg.PrepareShow();
        EXPECT_EQ(FindAutoComplete(dlg.PickPath), nullptr);
        EXPECT_EQ(dlg.PickPath->completer(), nullptr);
    }
    Preferences.AutoComplete = true;
    TOpSnapshotDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    dlg.activateWindow();
    // The focus check and the completion popup below depend on an active window, so the test stops
    // here if it does not become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.OtherRadio->click();
    dlg.PickPath->clear();
    ASSERT_TRUE(dlg.PickPath->hasFocus());
    // Typed key by key because a completer reacts to user input and not to setText. The trailing
    // slash asks for the contents of the left base.
    QTest::keyClicks(dlg.PickPath, QString::fromStdString(left().string() + "/"));
    QCompleter* completer = dlg.PickPath->completer();
    ASSERT_NE(completer, nullptr);
    // The left base holds the file a.txt and the folder d: only d is offered.
    PumpUntil(
        [&] {
            QApplication::processEvents();
            return completer->popup()->isVisible() && completer->completionCount() > 0;
        },
        "no suggestions");
    EXPECT_EQ(completer->completionCount(), 1);
    EXPECT_EQ(completer->currentCompletion().toStdString(), (left() / "d").string());
    Preferences.AutoComplete = saved;
}

TEST_F(DlgOpSnapshotTest, ACancelledSaveDialogLeavesTheRootPairAndASecondStartWrites) {
    // The pointers are kept to compare identity: after the cancelled attempts and after the run
    // the session must hold these very objects, not equal replacements.
    TBaseFolderCompare* root = session->Root.get();
    TEntry* leftBase = root->GetEntry(1);
    TEntry* rightBase = root->GetEntry(2);
    const uint8_t marks = root->SelectedSides;
    const fs::path file = dir_ / "out" / "left.zvss";
    {
        // Operation and dialog live in this block, so both are gone before WaitIdle and the final
        // checks on the root.
        TOpSnapshot op(session);
        op.Prepare();
        TOpSnapshotDlg dlg(&op, nullptr);
        dlg.PrepareShow();
        dlg.show();
        QApplication::processEvents();

        // A side, cancelled; "Other:", cancelled: nothing starts.
        answer.clear();
        dlg.GoBtn->click();
        ASSERT_EQ(asked.size(), 1u);
        // A side is named by its letter, here L_. Another folder gives its own name, so the second
        // attempt on d starts with d_.
        EXPECT_TRUE(asked[0].starts_with("L_")) << asked[0];
        EXPECT_TRUE(asked[0].ends_with(".zvss")) << asked[0];
        EXPECT_FALSE(dlg.OnProgressPage());
        dlg.OtherRadio->click();
        dlg.PickPath->setText(QString::fromStdString((left() / "d").string()));
        dlg.GoBtn->click();
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_TRUE(asked[1].starts_with("d_")) << asked[1];
        EXPECT_FALSE(dlg.OnProgressPage());
        EXPECT_EQ(root->GetEntry(1), leftBase);
        EXPECT_EQ(root->GetEntry(2), rightBase);
        EXPECT_EQ(root->SelectedSides, marks);

        // The left side again, with CRCs, and a file named.
        dlg.LeftSideRadio->click();
        dlg.StoreCRCsBox->setChecked(true);
        answer = file.string();
        dlg.GoBtn->click();
        // Stops the test if no run began, since PumpUntilDone would then wait for an end that
        // cannot come.
        ASSERT_TRUE(dlg.OnProgressPage());
        PumpUntilDone(dlg);
        EXPECT_TRUE(op.StoreCRCs);
        EXPECT_EQ(op.GetItem(0)->Status, isDone) << op.GetItemProblem();
        EXPECT_TRUE(dlg.ProblemList->toPlainText().isEmpty());
        dlg.GoBtn->click();
    }
    WaitIdle();
    EXPECT_EQ(session->Root.get(), root);
    EXPECT_EQ(root->GetEntry(1), leftBase);
    EXPECT_EQ(root->GetEntry(2), rightBase);

    // The file is read back through the general open call. The cast gives null if the path did not
    // open as a snapshot, hence the assertion before snap is used.
    auto* snap = dynamic_cast<TSnapshotContainer*>(FactoryOpenPath(file.string()));
    ASSERT_NE(snap, nullptr);
    TEntryRef hold(snap);
    snap->SetCacheFlags(cfChildren, false);
    snap->EnsureLoaded();
    // The list holds references that ReleaseEntries gives back, so the names are copied out before
    // that call.
    TEntryList children = snap->ReferencedChildren();
    std::vector<std::string> names;
    for (TEntry* e : children)
        names.push_back(e->Name);
    ReleaseEntries(children);
    // Sorted so that the order in the snapshot does not matter. f.txt is absent because the list
    // covers the top level alone.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "d"}));
}

} // namespace
