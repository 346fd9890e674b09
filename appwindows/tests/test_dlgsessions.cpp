// The session dialogs offscreen over the real session manager and sessions
// file: the manager's tree and editor, the open dialog with its drops, and
// the dialogs that name sessions.
#include "session_dialogs_fixture.h"

#include "opSnapshot.h"
#include "zvTestCaptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

namespace sesdlgtest {
namespace {

// The helpers work on dlg, so Open must run first. Tests store their sessions and name a recent
// one before that, because the dialog takes its starting selection from them.
class SessionManagerDialog : public TSessionDialogsFixture {
protected:
    void Open() {
        dlg = std::make_unique<TSessionManagerDlg>(nullptr);
        dlg->show();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    std::vector<std::string> Nodes() const {
        std::vector<std::string> out;
        for (int i = 0; i < dlg->SessionTree->topLevelItemCount(); ++i)
            out.push_back(dlg->SessionTree->topLevelItem(i)->text(0).toStdString());
        return out;
    }
    // Looks at top-level nodes and gives null when none matches. The exact match respects letter
    // case, which is how the rename tests tell "Alpha" from "ALPHA".
    QTreeWidgetItem* Node(const std::string& text) const {
        const auto found = dlg->SessionTree->findItems(QString::fromStdString(text), Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }
    // Types a new text into the node's in-place editor and presses Enter.
    void RenameInPlace(const std::string& node, const std::string& text) {
        // F2 and currentIndex both act on the current item, so the node has to be made current
        // before either is used.
        dlg->SessionTree->setCurrentItem(Node(node));
        QTest::keyClick(dlg->SessionTree, Qt::Key_F2);
        QWidget* editor = dlg->SessionTree->indexWidget(dlg->SessionTree->currentIndex());
        ASSERT_NE(editor, nullptr);
        auto* line = qobject_cast<QLineEdit*>(editor);
        ASSERT_NE(line, nullptr);
        // With the old name selected, the first key typed replaces it; otherwise the new text
        // would be added to it.
        line->selectAll();
        QTest::keyClicks(line, QString::fromStdString(text));
        QTest::keyClick(line, Qt::Key_Return);
        // Qt's standard item delegate commits on Return through a queued call, so the rename may
        // not have happened until events are processed.
        QApplication::processEvents();
    }
    void TearDown() override {
        // The dialog must be gone before the base class takes down what it set up.
        dlg.reset();
        TSessionDialogsFixture::TearDown();
    }
    std::unique_ptr<TSessionManagerDlg> dlg;
};

TEST_F(SessionManagerDialog, WithNoSessionsNothingIsSelected) {
    Open();
    EXPECT_EQ(dlg->SessionTree->topLevelItemCount(), 0);
    // With an empty tree the selection reads as an empty name of kind skOwn, not as some invalid
    // kind.
    EXPECT_EQ(dlg->SelectedName, "");
    EXPECT_EQ(dlg->SelectedKind, skOwn);
    EXPECT_FALSE(dlg->DeleteBtn->isEnabled());
    EXPECT_FALSE(dlg->LockBtn->isEnabled());
}

TEST_F(SessionManagerDialog, NewAndCloneCountUpFreeNamesAndSaveAtOnce) {
    Store("Work", false, "/l/work", "/r/work");
    // The recent session is the one selected when the dialog opens, ahead of any other in the
    // tree.
    manager->AddRecentSession("Work", skOwn);
    Open();
    EXPECT_EQ(dlg->SelectedName, "Work");
    EXPECT_EQ(dlg->LeftPathEdit->text().toStdString(), "/l/work");

    QTest::mouseClick(dlg->NewBtn, Qt::LeftButton);
    // New leaves the in-place editor open on the new node, and Escape closes it with the proposed
    // name kept. The second round finds "New Session" taken and counts on to "New Session (2)".
    QTest::keyClick(dlg->SessionTree->indexWidget(dlg->SessionTree->currentIndex()), Qt::Key_Escape);
    QTest::mouseClick(dlg->NewBtn, Qt::LeftButton);
    QTest::keyClick(dlg->SessionTree->indexWidget(dlg->SessionTree->currentIndex()), Qt::Key_Escape);
    EXPECT_EQ(Nodes(), (std::vector<std::string>{"New Session", "New Session (2)", "Work"}));
    // Saved at once, with the program defaults rather than Work's folders.
    auto back = ReadBack();
    EXPECT_GE(back->IndexOfSession("New Session (2)", skOwn), 0);
    EXPECT_EQ(back->GetLeftBaseFolder("New Session", skOwn), "");

    for (const char* expected : {"Work (2)", "Work (3)"}) {
        // The clone becomes the current node, so "Work" is selected again each time. Otherwise the
        // second round would clone "Work (2)" and not "Work".
        dlg->SessionTree->setCurrentItem(Node("Work"));
        QTest::mouseClick(dlg->CloneBtn, Qt::LeftButton);
        QTest::keyClick(dlg->SessionTree->indexWidget(dlg->SessionTree->currentIndex()), Qt::Key_Escape);
        ASSERT_NE(Node(expected), nullptr) << expected;
        // The clone carries the source's folder, unlike a new session, and is in the file before
        // anything is saved by hand.
        EXPECT_EQ(ReadBack()->GetLeftBaseFolder(expected, skOwn), "/l/work");
    }
}

TEST_F(SessionManagerDialog, RenameInTheTreeRefusesAnotherSessionsNameInAnyCase) {
    Store("Alpha", false, "/a");
    Store("Beta");
    manager->AddRecentSession("Alpha", skOwn);
    Open();
    // "BETA" differs from "Beta" in letter case only and still counts as taken. The refusal must
    // leave both the node and the stored name as they were.
    RenameInPlace("Alpha", "BETA");
    EXPECT_EQ(boxes.LastText(), "A session with that name already exists");
    EXPECT_NE(Node("Alpha"), nullptr);
    EXPECT_GE(ReadBack()->IndexOfSession("Alpha", skOwn), 0);

    // Its own name in other letter case is accepted and stored so.
    boxes.Clear();
    RenameInPlace("Alpha", "ALPHA");
    EXPECT_EQ(boxes.shows, 0);
    EXPECT_NE(Node("ALPHA"), nullptr);
    auto back = ReadBack();
    // The lookup ignores letter case: "alpha" finds the entry whatever its spelling. It therefore
    // cannot prove the rename, and the stored name is read by index to do so.
    const int32_t index = back->IndexOfSession("alpha", skOwn);
    ASSERT_GE(index, 0);
    EXPECT_EQ(back->GetSessionName(index, skOwn), "ALPHA");
    EXPECT_EQ(back->GetLeftBaseFolder("ALPHA", skOwn), "/a");
    // Still two sessions, so the change of case replaced the old entry and did not add a third.
    EXPECT_EQ(back->GetSessionCount(skOwn), 2);

    // A new name moves the session; the long name is refused.
    RenameInPlace("ALPHA", "Gamma");
    EXPECT_EQ(ReadBack()->GetLeftBaseFolder("Gamma", skOwn), "/a");
    EXPECT_EQ(ReadBack()->IndexOfSession("ALPHA", skOwn), -1);
    RenameInPlace("Gamma", std::string(256, 'x'));
    EXPECT_EQ(boxes.LastText(), "Session names must be shorter than 255 characters");
    EXPECT_NE(Node("Gamma"), nullptr);
}

TEST_F(SessionManagerDialog, ASharedSessionOpensButCannotBeChanged) {
    Store("Mine");
    AddShared("Team", "/srv/team");
    // The kind goes with the name: the dialog must come up on the shared session and report
    // skShared along with "Team".
    manager->AddRecentSession("Team", skShared);
    Open();
    EXPECT_EQ(dlg->SelectedName, "Team");
    EXPECT_EQ(dlg->SelectedKind, skShared);
    EXPECT_EQ(dlg->LeftPathEdit->text().toStdString(), "/srv/team");
    EXPECT_FALSE(dlg->LockBtn->isEnabled());
    EXPECT_FALSE(dlg->DeleteBtn->isEnabled());
    // Opening is the one menu command left out of this check; every other action in the tree menu
    // must be off for a shared session.
    for (QAction* a : dlg->TreeMenu->actions())
        if (a->objectName() != "OpenItem") {
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        }
    // An edit cannot be saved under the shared name.
    dlg->LeftPathEdit->setText("/elsewhere");
    EXPECT_FALSE(dlg->SaveBtn->isEnabled());
    EXPECT_TRUE(dlg->SaveAsBtn->isEnabled());
    // A pending edit disables the Open button, so the edit has to be dropped before the click on
    // Open can work.
    QTest::mouseClick(dlg->CancelEditBtn, Qt::LeftButton);
    QTest::mouseClick(dlg->OpenBtn, Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->SelectedName, "Team");
    EXPECT_EQ(dlg->SelectedKind, skShared);
}

TEST_F(SessionManagerDialog, APendingEditLocksTheTreeUntilSavedOrDropped) {
    Store("Work", false, "/l");
    manager->AddRecentSession("Work", skOwn);
    Open();
    EXPECT_TRUE(dlg->OpenBtn->isDefault());
    // click() emits clicked() as a user's click does, while setChecked() would emit only
    // toggled().
    dlg->LeftReadonlyEdit->click();
    EXPECT_TRUE(dlg->IsModified());
    EXPECT_FALSE(dlg->SessionTree->isEnabled());
    // During an edit the default button moves from Open to "Use Untitled", so Enter no longer
    // opens the stored session. The Return key further down relies on this.
    EXPECT_TRUE(dlg->UntitledBtn->isDefault());
    for (QPushButton* b : {dlg->NewBtn, dlg->CloneBtn, dlg->OpenBtn, dlg->CloseBtn, dlg->LockBtn, dlg->DeleteBtn})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // Switching pages is no edit; Cancel drops the edit.
    QTest::mouseClick(dlg->CancelEditBtn, Qt::LeftButton);
    EXPECT_FALSE(dlg->IsModified());
    EXPECT_FALSE(dlg->LeftReadonlyEdit->isChecked());
    dlg->Pages->setCurrentIndex(4);
    EXPECT_FALSE(dlg->IsModified());

    // Save writes the edit; Lock then protects it.
    dlg->Pages->setCurrentIndex(0);
    // setText() emits textChanged() but not textEdited(), and the change must still count as an
    // edit that Save can write.
    dlg->RightPathEdit->setText("/r");
    QTest::mouseClick(dlg->SaveBtn, Qt::LeftButton);
    EXPECT_EQ(ReadBack()->GetRightBaseFolder("Work", skOwn), "/r");
    EXPECT_TRUE(dlg->SessionTree->isEnabled());
    // Lock is off while an edit is pending, so it can be pressed only after the save.
    QTest::mouseClick(dlg->LockBtn, Qt::LeftButton);
    EXPECT_TRUE(ReadBack()->IsSessionLocked("Work"));
    EXPECT_EQ(dlg->LockBtn->text(), "Unloc&k");
    EXPECT_FALSE(dlg->DeleteBtn->isEnabled());

    // "Use Untitled" stores the edit as the untitled session and closes.
    dlg->LeftPathEdit->setText("/u");
    // The locked session can still be edited on screen. Return presses the default button, which
    // puts "/u" in the untitled session, and "Work" keeps "/l".
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->SelectedName, UntitledSessionName);
    auto back = ReadBack();
    EXPECT_EQ(back->GetLeftBaseFolder(UntitledSessionName, skOwn), "/u");
    EXPECT_EQ(back->GetLeftBaseFolder("Work", skOwn), "/l");
}

TEST_F(SessionManagerDialog, DeleteAsksAndCloseForgetsTheSelection) {
    Store("A&B");
    Store("Keep");
    manager->AddRecentSession("A&B", skOwn);
    Open();
    // Scripts the reply to the next message box: "No" must leave the session in place.
    boxes.answers = {mrNo};
    QTest::mouseClick(dlg->DeleteBtn, Qt::LeftButton);
    // The ampersand is doubled for the message only; the tree node and the stored name keep a
    // single one.
    EXPECT_EQ(boxes.LastText(), "Delete session?\r\n\r\nA&&B");
    EXPECT_NE(Node("A&B"), nullptr);
    boxes.answers = {mrYes};
    QTest::mouseClick(dlg->DeleteBtn, Qt::LeftButton);
    EXPECT_EQ(Node("A&B"), nullptr);
    EXPECT_EQ(ReadBack()->IndexOfSession("A&B", skOwn), -1);
    QTest::mouseClick(dlg->CloseBtn, Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    // Close empties the selection even though "Keep" is still in the tree, so a caller reading
    // SelectedName afterwards gets no session.
    EXPECT_EQ(dlg->SelectedName, "");
}

TEST_F(SessionManagerDialog, FramesEditTheSessionAndSwapMovesTheSides) {
    Store("Work", false, "/l", "/r");
    manager->AddRecentSession("Work", skOwn);
    Open();
    // Stands in for the folder the user would pick; the caption passed along is recorded in
    // browseCaptions.
    browseAnswer = "/picked";
    QTest::mouseClick(dlg->RightBrowseBtn, Qt::LeftButton);
    EXPECT_EQ(browseCaptions.back(), "Browse For Right Base Folder");
    EXPECT_EQ(dlg->RightPathEdit->text().toStdString(), "/picked");
    dlg->LeftReadonlyEdit->click();
    // Before the swap the left side is "/l" and read-only, the right side "/picked" and writable.
    // Folder and flag must move together: left becomes "/picked" and writable, right "/l" and
    // read-only.
    QTest::mouseClick(dlg->SwapSidesBtn, Qt::LeftButton);
    EXPECT_EQ(dlg->LeftPathEdit->text().toStdString(), "/picked");
    EXPECT_FALSE(dlg->LeftReadonlyEdit->isChecked());
    EXPECT_TRUE(dlg->RightReadonlyEdit->isChecked());
    QTest::mouseClick(dlg->SaveBtn, Qt::LeftButton);
    auto stored = ReadBack();
    // Loads from the file read back, not from the live manager, so the checks cover what was
    // written.
    TSession read(stored.get());
    read.Load("Work", skOwn);
    EXPECT_EQ(read.LeftFolder, "/picked");
    EXPECT_EQ(read.RightFolder, "/l");
    // Side 2 is the right and side 1 the left, so the read-only flag set on the left before the
    // swap is now found under 2.
    EXPECT_TRUE(read.GetSideFlag(2));
    EXPECT_FALSE(read.GetSideFlag(1));
}

TEST_F(SessionManagerDialog, TheRoomReservedAtFirstShowHoldsEveryPageWhole) {
    Store("Work", false, "/l", "/r");
    manager->AddRecentSession("Work", skOwn);
    Open();
    // Taken once, before any other page is turned to, so the loop tests the room reserved at first
    // show and not a minimum that grew with the pages.
    const QSize reserved = dlg->minimumSize();
    for (int page = 0; page < dlg->Pages->count(); ++page) {
        SCOPED_TRACE(dlg->Pages->tabText(page).toStdString());
        dlg->Pages->setCurrentIndex(page);
        // Lets the layout settle for the new page before its size and texts are measured.
        QApplication::processEvents();
        const QSize needed = dlg->layout()->totalMinimumSize();
        EXPECT_LE(needed.width(), reserved.width());
        EXPECT_LE(needed.height(), reserved.height());
        const std::vector<std::string> clipped = captiontest::ClippedTexts(dlg.get());
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(clipped.empty()) << clipped.front();
        KeepShot(dlg.get(), "session-manager-" + dlg->Pages->tabText(page).remove('&'));
    }
}

// ---- Open dialog

class OpenDialog : public TSessionDialogsFixture {};

TEST_F(OpenDialog, ListsTheSpecialEntriesThenTheSessions) {
    Store("Work", false, "/l/work", "/r/work");
    Store("Locked", true);
    AddShared("Team");
    // Puts "Work" in the list twice: once as the recent entry in row 0 and once among the sessions
    // at the end.
    manager->AddRecentSession("Work", skOwn);
    TPickSessionDlg dlg(nullptr);
    QStringList texts;
    for (int i = 0; i < dlg.SessionList->count(); ++i) texts << dlg.SessionList->item(i)->text();
    EXPECT_EQ(texts, (QStringList{"Work", "New Folder Comparison", "New File Comparison", "Compare Wizard", "Locked",
                                  "Team", "Work"}));
    EXPECT_EQ(dlg.RecentIndex, 0);
    EXPECT_EQ(dlg.WizardIndex, 3);
    // At start-up the dialog offers itself for the next start; from a window it does not.
    EXPECT_FALSE(dlg.UseSessionPick->isHidden());
    // A parent window is what marks the second dialog as opened from a running program; the first
    // one has none.
    QWidget owner;
    TPickSessionDlg fromMenu(&owner);
    EXPECT_TRUE(fromMenu.UseSessionPick->isHidden());

    // A session shows its folders; the wizard disables the boxes; files mode relabels.
    dlg.SessionList->setCurrentRow(0);
    EXPECT_EQ(dlg.LeftPathEdit->currentText().toStdString(), "/l/work");
    dlg.SessionList->setCurrentRow(dlg.WizardIndex);
    EXPECT_FALSE(dlg.LeftPathEdit->isEnabled());
    EXPECT_FALSE(dlg.FilesRadio->isEnabled());
    dlg.SessionList->setCurrentRow(dlg.NewFolderIndex);
    // Choosing files while on the new folder entry moves the selection to the new file entry, so
    // row and radio button stay in step.
    dlg.FilesRadio->click();
    EXPECT_EQ(dlg.SessionList->currentRow(), dlg.NewFileIndex);
    EXPECT_EQ(dlg.LeftPrompt->text(), "&Left file:");
    EXPECT_TRUE(dlg.LeftPathEdit->isEnabled());

    dlg.SessionList->setCurrentRow(0);
    // Changes one path of a stored session: the result must carry the session's name and the
    // changed path together.
    dlg.RightPathEdit->setEditText("/other");
    dlg.accept();
    EXPECT_EQ(dlg.Result.Choice, 4);
    EXPECT_EQ(dlg.Result.SessionName, "Work");
    EXPECT_EQ(dlg.Result.RightPath, "/other");
    // The choice is remembered for the next time.
    TPickSessionDlg again(nullptr);
    // The new dialog starts on the recent entry, where the last choice was made, and not on the
    // other "Work" row.
    EXPECT_EQ(again.SessionList->currentRow(), again.RecentIndex);
}

TEST_F(OpenDialog, ASnapshotDroppedOnTheRightFillsAnEmptyLeftWithItsFolder) {
    const fs::path live = Dir() / "live";
    WriteTimedFile(live / "a.txt", "alpha", 1622548800);
    const fs::path snap = Dir() / "live.zvss";
    TEntry* root = FactoryOpenPath(live.string());
    ASSERT_NE(root, nullptr);
    // soStoreRootPath is needed: the drop below fills the left side from the folder path kept
    // inside the snapshot.
    ASSERT_TRUE(SaveSnapshotFile(snap.string(), root->AsContainer(), soSubfolders | soStoreRootPath));

    TPickSessionDlg dlg(nullptr);
    // The second argument names the edit that was dropped on. It is null further down, where two
    // paths fill left and right in their given order.
    dlg.DropPaths({snap.string()}, dlg.RightPathEdit);
    EXPECT_EQ(dlg.RightPathEdit->currentText().toStdString(), snap.string());
    EXPECT_EQ(dlg.LeftPathEdit->currentText().toStdString(), live.string());
    EXPECT_TRUE(dlg.FoldersRadio->isChecked());

    // A folder and a file make two files: the folder gets the file's name.
    const fs::path file = Dir() / "x.txt";
    WriteTimedFile(file, "x", 1622548800);
    // live/x.txt was not created, so the left path is built from the folder and the file's name
    // without asking that it exist.
    dlg.DropPaths({live.string(), file.string()}, nullptr);
    EXPECT_EQ(dlg.LeftPathEdit->currentText().toStdString(), (live / "x.txt").string());
    EXPECT_EQ(dlg.RightPathEdit->currentText().toStdString(), file.string());
    EXPECT_TRUE(dlg.FilesRadio->isChecked());
    // Three items are ignored.
    dlg.DropPaths({"/a", "/b", "/c"}, nullptr);
    EXPECT_EQ(dlg.RightPathEdit->currentText().toStdString(), file.string());
}

// ---- Naming dialogs

class NameDialogs : public TSessionDialogsFixture {};

TEST_F(NameDialogs, SaveAsAsksToReplaceOnlyATypedName) {
    Store("Existing");
    Store("Locked", true);
    TSession current(manager.get());
    current.Load(UntitledSessionName, skOwn);
    {
        TSaveSessionDlg dlg(nullptr, &current);
        EXPECT_EQ(dlg.SessionNameEdit->count(), 1); // the locked one is not offered
        EXPECT_FALSE(dlg.OkBtn->isEnabled());
        dlg.SessionNameEdit->setCurrentIndex(0);
        // setCurrentIndex() alone does not emit activated(), which Qt keeps for choices made by
        // the user, so the signal is sent by hand.
        emit dlg.SessionNameEdit->activated(0);
        dlg.accept();
        // Picking the name from the list counts as consent to overwrite, so no question is asked.
        EXPECT_EQ(boxes.shows, 0);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(current.Name, "Existing");
    }
    // SetName turns the display name back into the stored untitled name, as the checks on
    // current.Name below show.
    current.SetName(UntitledDisplayName);
    {
        TSaveSessionDlg dlg(nullptr, &current);
        dlg.SessionNameEdit->lineEdit()->setFocus();
        // Typed in lower case, the name still matches "Existing" and brings up the question.
        // Answering "No" must leave the session untitled.
        QTest::keyClicks(dlg.SessionNameEdit->lineEdit(), "existing");
        boxes.answers = {mrNo};
        dlg.accept();
        EXPECT_EQ(boxes.LastText(), "Replace existing session?");
        EXPECT_EQ(current.Name, UntitledSessionName);
        boxes.Clear();
        QTest::keyClicks(dlg.SessionNameEdit->lineEdit(), "x");
        QTest::keyClick(dlg.SessionNameEdit->lineEdit(), Qt::Key_Backspace);
        dlg.SessionNameEdit->setEditText("Locked");
        // A locked session is refused outright: the lock message is the last one shown and the
        // name does not change.
        dlg.accept();
        EXPECT_EQ(boxes.LastText(), "Cannot write to locked session");
        EXPECT_EQ(current.Name, UntitledSessionName);
    }
}

TEST_F(NameDialogs, RenameAsksBeforeReplacingAndWritesOnce) {
    Store("Old", false, "/old");
    Store("Taken");
    TSession current(manager.get());
    current.Load("Old", skOwn);
    TRenameSessionDlg dlg(nullptr, &current);
    EXPECT_EQ(dlg.SessionNameEdit->text(), "Old");
    dlg.SessionNameEdit->setText("Taken");
    boxes.answers = {mrNo};
    dlg.accept();
    EXPECT_EQ(boxes.LastText(), "Replace existing session?");
    // "No" writes nothing: both "Old" and "Taken" are still in the file.
    EXPECT_EQ(ReadBack()->GetSessionCount(skOwn), 2);
    boxes.answers = {mrYes};
    dlg.accept();
    auto back = ReadBack();
    // Two sessions become one: "Taken" is overwritten with the folder of "Old", and the old name
    // is gone. The recent list follows to the new name.
    EXPECT_EQ(back->GetSessionCount(skOwn), 1);
    EXPECT_EQ(back->GetLeftBaseFolder("Taken", skOwn), "/old");
    EXPECT_EQ(manager->RecentSessions.front(), (TRecentSession{"Taken", skOwn}));

    // An unchanged name closes as if cancelled.
    TRenameSessionDlg same(nullptr, &current);
    same.accept();
    // A caller can therefore take Rejected to mean that nothing was renamed, whichever button was
    // used.
    EXPECT_EQ(same.result(), QDialog::Rejected);
}

TEST_F(NameDialogs, DefaultAndExcludeDialogsReturnTheirChoices) {
    TSetDefaultSessionDlg def(nullptr);
    QTest::mouseClick(def.ResetBtn, Qt::LeftButton);
    // Reset has a result of its own, so the caller can tell it from setting the default.
    EXPECT_EQ(def.result(), mrRetry);
    QTest::mouseClick(def.SetBtn, Qt::LeftButton);
    EXPECT_EQ(def.result(), mrOk);

    TExcludeDlg exclude(nullptr, ".r&d");
    // Qt reads a single ampersand in a caption as a shortcut mark, so the one in the file type is
    // doubled to be shown.
    EXPECT_EQ(exclude.FileTypeOnly->text(), "All .r&&d file types");
    EXPECT_TRUE(exclude.Filenames->isChecked());
}

} // namespace
} // namespace sesdlgtest
