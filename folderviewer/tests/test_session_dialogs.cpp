// The folder window's session commands through the session dialogs, on real
// trees: each modal dialog is answered as a user would once it shows.
#include "folder_window_fixture.h"

#include "dlgSessionWizard.h"
#include "dlgSessions.h"
#include "dlgSettingsTransfer.h"
#include "zvTestBoxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

namespace foldertest {
namespace {

// Each test queues its answer to a modal dialog through WithDialog. Message boxes go to boxes
// instead, which is built with mrYes, so a plain confirmation needs no answer of its own.
class SessionDialogCommands : public TFolderWindowFixture {
protected:
    void BuildTrees() override {
        WriteStateFiles();
        WriteFile(left() / "sub" / "deep.txt", "d");
        WriteFile(left() / "noext", "n");
    }
    void SetUp() override {
        TFolderWindowFixture::SetUp();
        // Installed after the base SetUp, so a box raised while the window opens does not reach
        // boxes.
        SetMessageBoxPresenter(&boxes);
    }
    void TearDown() override {
        // Cleared before the base class tears down: the presenter points at boxes, a member that
        // dies with the test object.
        SetMessageBoxPresenter(nullptr);
        TFolderWindowFixture::TearDown();
    }
    // Runs answer on the dialog of type T once it is the modal window, then
    // triggers the command.
    template <class T> void WithDialog(const char* action, std::function<void(T*)> answer) {
        bool answered = false;
        // Queued before the trigger, because a modal dialog blocks inside trigger() and its own
        // event loop is what runs the timer. The captures by reference hold because the dialog is
        // answered before this function returns.
        QTimer::singleShot(0, form.get(), [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            T* typed = dynamic_cast<T*>(dialog);
            // A failed ASSERT leaves this lambda alone, not the test. answered then stays false
            // and the check after the trigger reports it too.
            ASSERT_NE(typed, nullptr) << action;
            // Set before answer runs, so a failure inside answer is not reported a second time as
            // a dialog that did not show.
            answered = true;
            answer(typed);
        });
        form->Action(action)->trigger();
        EXPECT_TRUE(answered) << action;
        // Accepting a dialog may start a load; the caller's checks need the finished one.
        WaitLoaded();
    }
    TTestBoxes boxes{mrYes};
};

TEST_F(SessionDialogCommands, TheSessionCommandsAreNoLongerDeferred) {
    for (const char* name : {"NewSession1", "OpenSession1", "SaveSessionAs1", "RevertSession1", "DefaultSession1",
                             "SessionManager1", "RenameSession1"})
        EXPECT_TRUE(form->Action(name)->isEnabled()) << name;
}

TEST_F(SessionDialogCommands, ImportedSessionsReachTheSessionPicker) {
    EXPECT_TRUE(form->Action("Import1")->isEnabled());
    EXPECT_TRUE(form->Action("Export1")->isEnabled());
    // A second manager stands in for another installation: it writes a file holding one session,
    // which manager_ knows nothing of until the import. Keys "1" and "2" hold the left and the
    // right base folder.
    TSessionManager other(true);
    auto session = std::make_unique<TListParameter>("Brought");
    session->List.SetString("1", left().string());
    session->List.SetString("2", right().string());
    other.OwnSessions.Add(std::move(session));
    const std::string file = (left().parent_path() / "brought.zvse").string();
    other.SaveToFile(file, sfBinary);
    // The first Next reads the typed file and must arrive at the sessions page. The two that
    // follow change nothing, so the import runs with the choices the dialog offers by itself.
    WithDialog<TImportDlg>("Import1", [&](TImportDlg* d) {
        d->FilenameEdit->setText(QString::fromStdString(file));
        d->NextBtn->click();
        ASSERT_EQ(d->CurrentPage(), TImportDlg::pgSessions);
        d->NextBtn->click();
        d->NextBtn->click();
    });
    EXPECT_EQ(manager_->GetLeftBaseFolder("Brought", skOwn), left().string());
    // findText gives -1 for a missing name. The test does not refresh the picker, so the import
    // has to do it.
    EXPECT_GE(form->SessionPicker->findText("Brought"), 0);
}

// The three commands build on each other: the session saved as "Mine" is the one renamed to
// "Ours", and "Ours" is the one deleted. A failure early on therefore upsets the later checks as
// well.
TEST_F(SessionDialogCommands, SaveAsThenRenameThenDeleteTheCurrentSession) {
    WithDialog<TSaveSessionDlg>("SaveSessionAs1", [](TSaveSessionDlg* d) {
        d->SessionNameEdit->setEditText("Mine");
        d->accept();
    });
    EXPECT_EQ(CurrentSession->Name, "Mine");
    EXPECT_EQ(manager_->GetLeftBaseFolder("Mine", skOwn), left().string());
    EXPECT_EQ(form->SessionPicker->currentText().toStdString(), "Mine");

    WithDialog<TRenameSessionDlg>("RenameSession1", [](TRenameSessionDlg* d) {
        d->SessionNameEdit->setText("Ours");
        d->accept();
    });
    // Reads the sessions file into a fresh manager, which shows that the rename reached the disk
    // and did not stay in manager_. The old name must be gone, not kept beside the new one.
    TSessionManager back(true);
    back.LoadFromFile(SessionsFile().string());
    EXPECT_EQ(back.IndexOfSession("Mine", skOwn), -1);
    EXPECT_EQ(back.GetLeftBaseFolder("Ours", skOwn), left().string());
    EXPECT_EQ(form->SessionPicker->currentText().toStdString(), "Ours");

    // The enabled state is brought up to date first, since triggering a disabled action does
    // nothing and the delete would be skipped without a word.
    form->UpdateCommands();
    ASSERT_TRUE(form->Action("DeleteSession1")->isEnabled());
    form->Action("DeleteSession1")->trigger();
    WaitLoaded();
    EXPECT_EQ(manager_->IndexOfSession("Ours", skOwn), -1);
    // The deleted session was the current one, so the window must also have moved off it.
    EXPECT_NE(CurrentSession->Name, "Ours");
}

TEST_F(SessionDialogCommands, TheWizardsNewSessionOpensInTheWindow) {
    const std::string r2 = (fs::path(tmp_.Path()) / "R2").string();
    // z.txt is written to this folder alone, so finding its row at the end proves that the listing
    // was loaded from the wizard's right folder.
    WriteFile(fs::path(r2) / "z.txt", "z");
    WithDialog<TSessionWizardDlg>("NewSession1", [&](TSessionWizardDlg* w) {
        w->NextClick();
        w->ctGeneral->setChecked(true);
        w->NextClick();
        w->genLeftBaseEdit->setEditText(QString::fromStdString(left().string()));
        w->genRightBaseEdit->setEditText(QString::fromStdString(r2));
        // Next is clicked four times with nothing changed, which brings the wizard to the session
        // name. The name must be filled in before the two closing clicks.
        for (int i = 0; i < 4; ++i) w->NextClick();
        w->sesNameEdit->setEditText("Wizard made");
        w->NextClick();
        w->NextClick();
    });
    EXPECT_EQ(CurrentSession->Name, "Wizard made");
    EXPECT_EQ(CurrentSession->RightFolder, r2);
    EXPECT_GE(RowOf("z.txt"), 0);
}

TEST_F(SessionDialogCommands, TheManagersChoiceOpensAndTheOpenDialogLoadsAPair) {
    // The stored session has the two base folders exchanged. Opening it is thus visible in
    // LeftFolder, which would not change if it held the same pair as the window.
    TSession other(manager_.get());
    other.SetName("Other");
    other.LeftFolder = right().string();
    other.RightFolder = left().string();
    other.Save(false);
    WithDialog<TSessionManagerDlg>("SessionManager1", [](TSessionManagerDlg* d) {
        const auto found = d->SessionTree->findItems("Other", Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty());
        d->SessionTree->setCurrentItem(found.front());
        d->OpenClick();
    });
    EXPECT_EQ(CurrentSession->Name, "Other");
    EXPECT_EQ(CurrentSession->LeftFolder, right().string());

    // The row at NewFolderIndex stands for two typed folders instead of a stored session. The pair
    // therefore opens under the untitled name, and "Other" is no longer current.
    WithDialog<TPickSessionDlg>("OpenSession1", [&](TPickSessionDlg* d) {
        d->SessionList->setCurrentRow(d->NewFolderIndex);
        d->LeftPathEdit->setEditText(QString::fromStdString(left().string()));
        d->RightPathEdit->setEditText(QString::fromStdString(right().string()));
        d->accept();
    });
    EXPECT_EQ(CurrentSession->Name, UntitledSessionName);
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
}

TEST_F(SessionDialogCommands, ExcludeAsksHowAndRemembersTheChoiceUntilTheNextLoad) {
    // Selects the left side of one row and nothing else. UpdateCommands must follow, since the
    // tests change the selection directly and Exclude1 depends on it.
    auto select = [&](const std::string& path) {
        list().ClearSelection();
        list().SetRowSides(RowOf(path), 1);
        form->UpdateCommands();
    };
    struct Row {
        bool byType, inFolder;
        TStringList masks;
    };
    // The two flags answer the dialog's two questions, type or name and this folder or anywhere. A
    // leading "./" in the mask ties it to the folder.
    const Row rows[] = {
        {false, false, {"only.txt"}},   // the name anywhere
        {false, true, {"./only.txt"}},  // that file only
        {true, false, {"*.txt"}},       // every file of the type
        {true, true, {"./*.txt"}},      // the type in that folder
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.byType << r.inFolder);
        // Starts each row with an empty list, so the comparison below sees the mask of this row
        // alone. UpdateNameFilters makes the filters follow the edited list.
        CurrentSession->CompareCriteria->ExcludeFiles.clear();
        CurrentSession->CompareCriteria->UpdateNameFilters();
        select("only.txt");
        WithDialog<TExcludeDlg>("Exclude1", [&](TExcludeDlg* d) {
            EXPECT_EQ(d->FileTypeOnly->text(), "All .txt file types");
            (r.byType ? d->FileTypeOnly : d->Filenames)->setChecked(true);
            d->ExcludeRelative->setChecked(r.inFolder);
            // r is a reference into rows, so the address test picks out the last row. Ticking the
            // box earlier would suppress the dialog that the next row waits for.
            d->DontShowEdit->setChecked(&r == &rows[3]);
            d->accept();
        });
        EXPECT_EQ(CurrentSession->CompareCriteria->ExcludeFiles, r.masks);
        // The mask just added hides only.txt. It is taken out and the display refreshed, or the
        // next row would find nothing to select.
        CurrentSession->CompareCriteria->ExcludeFiles.clear();
        CurrentSession->CompareCriteria->UpdateNameFilters();
        CurrentSession->RefreshDisplay(true);
        WaitIdle();
    }
    // Remembered: no dialog the next time.
    select("a.txt");
    form->Action("Exclude1")->trigger();
    WaitIdle();
    EXPECT_EQ(CurrentSession->CompareCriteria->ExcludeFiles, (TStringList{"./*.txt"}));
    CurrentSession->CompareCriteria->ExcludeFiles.clear();
    CurrentSession->CompareCriteria->UpdateNameFilters();
    CurrentSession->RefreshDisplay(true);
    WaitIdle();
    // sub/deep.txt has a row to select once its folder is expanded.
    CurrentSession->ExpandAll();
    WaitIdle();
    select("sub/deep.txt");
    form->Action("Exclude1")->trigger();
    WaitIdle();
    EXPECT_EQ(CurrentSession->CompareCriteria->ExcludeFiles, (TStringList{"./sub/*.txt"}));
    // A file without an extension goes by its path, never as the mask "*".
    select("noext");
    form->Action("Exclude1")->trigger();
    WaitIdle();
    // The list was not cleared this time, so the new mask is appended after the earlier one.
    EXPECT_EQ(CurrentSession->CompareCriteria->ExcludeFiles, (TStringList{"./sub/*.txt", "./noext"}));

    // Loading a pair forgets the remembered choice: the dialog asks again.
    form->LoadFolderPair(left().string(), right().string());
    WaitLoaded();
    select("a.txt");
    // The check sits in WithDialog, which fails if the dialog does not show. Rejecting it just
    // closes it.
    WithDialog<TExcludeDlg>("Exclude1", [](TExcludeDlg* d) { d->reject(); });
}

} // namespace
} // namespace foldertest
