// Sessions and base folders in the folder window, on real trees.
#include "folder_window_fixture.h"

#include "zvTestBoxes.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>

namespace foldertest {
namespace {

// Drives the window as a user would, with typed paths and clicked buttons, and reads the result
// from CurrentSession. The extra folders serve as further right bases to move between.
class SessionsTest : public TFolderWindowFixture {
protected:
    void BuildTrees() override {
        WriteStateFiles();
        // Each folder's a.txt holds the folder's own name, so the three differ in content.
        for (const char* other : {"R2", "R3", "R4"}) WriteFile(tmp_.Path() / other / "a.txt", other);
        WriteFile(left() / "sub/inner/x.txt", "x");
    }
    // Sends real key events, so the edit reacts as it does to a user; setting the text directly
    // would bypass that. Backspace on the selected text empties the field first. Nothing loads
    // yet: that takes Return or a button.
    void TypePath(QComboBox* edit, const std::string& path) {
        QLineEdit* line = edit->lineEdit();
        line->setFocus();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Backspace);
        QTest::keyClicks(line, QString::fromStdString(path));
    }
    void GoRight(const std::string& path) {
        TypePath(form->RightPathEdit, path);
        QTest::keyClick(form->RightPathEdit->lineEdit(), Qt::Key_Return);
        // Waits for the session to take the path before waiting for the load, so that WaitLoaded
        // cannot be satisfied by the pair shown earlier. The path must be spelled as the session
        // stores it. A timeout leaves this helper, not the calling test.
        ASSERT_TRUE(PumpUntil([&] { return CurrentSession->RightFolder == path; }));
        WaitLoaded();
    }
    QToolButton* Button(const char* name) { return form->findChild<QToolButton*>(name); }
};

TEST_F(SessionsTest, TypingAPathAndEnterLoadsIt) {
    const std::string r2 = (tmp_.Path() / "R2").string();
    GoRight(r2);
    EXPECT_EQ(CurrentSession->RightFolder, r2);
    EXPECT_EQ(CurrentSession->Root->GetEntry(2)->GetFullPath(), r2);
    EXPECT_EQ(form->windowTitle().toStdString(), left().string() + " <--> " + r2 + "  [Zorvane]");
}

TEST_F(SessionsTest, AFolderNamedLikeTheBaseButForLetterCaseLoads) {
    // This needs a file system that tells letter case apart; elsewhere "r" and the right base
    // would be one folder.
    const fs::path lower = tmp_.Path() / "r";
    WriteFile(lower / "lower.txt", "l");
    GoRight(lower.string());
    EXPECT_EQ(CurrentSession->RightFolder, lower.string());
    EXPECT_GE(RowOf("lower.txt"), 0);
    // ronly.txt belongs to the old right base, and its absence shows that the listing was
    // replaced.
    EXPECT_LT(RowOf("ronly.txt"), 0);
    // The first pair and this one. A comparison of paths that ignored case would take the two for
    // the same and leave the count at 1.
    EXPECT_EQ(form->HistoryCount(), 2);
}

// The history starts as right, R2, R3. Two steps back reach the first entry, where Back is
// disabled. Going to R4 from there drops R2 and R3, which leaves right and R4: a count of 2 with
// nothing ahead.
TEST_F(SessionsTest, BackTwiceThenGoDropsTheForwardEntries) {
    const std::string r2 = (tmp_.Path() / "R2").string(), r3 = (tmp_.Path() / "R3").string(),
                      r4 = (tmp_.Path() / "R4").string();
    GoRight(r2);
    GoRight(r3);
    ASSERT_EQ(form->HistoryCount(), 3);
    form->Action("Back1")->trigger();
    WaitLoaded();
    EXPECT_EQ(CurrentSession->RightFolder, r2);
    // A plain click on this button goes back one step, just as the Back action does.
    QTest::mouseClick(Button("BackMenu"), Qt::LeftButton);
    WaitLoaded();
    EXPECT_EQ(CurrentSession->RightFolder, right().string());
    EXPECT_FALSE(form->Action("Back1")->isEnabled());
    EXPECT_TRUE(form->Action("Forward1")->isEnabled());
    GoRight(r4);
    EXPECT_EQ(form->HistoryCount(), 2);
    EXPECT_FALSE(form->Action("Forward1")->isEnabled());
    EXPECT_TRUE(form->Action("Back1")->isEnabled());
    // A folder name holding " <--> " goes back as it was.
    const fs::path odd = tmp_.Path() / "x <--> y";
    WriteFile(odd / "a.txt", "odd");
    // The folder name contains the same " <--> " that joins the two paths in the window title.
    // Back must return both paths whole, so the left one is checked too.
    GoRight(odd.string());
    GoRight(r2);
    form->Action("Back1")->trigger();
    WaitLoaded();
    EXPECT_EQ(CurrentSession->RightFolder, odd.string());
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
}

TEST_F(SessionsTest, UpOneLevelOnAnEditedMissingPathUsesTheNearestExistingFolder) {
    // Neither "gone" nor "deeper" exists. The button goes to the nearest existing folder, sub, and
    // not to the parent of sub.
    TypePath(form->LeftPathEdit, (left() / "sub" / "gone" / "deeper").string());
    QTest::mouseClick(Button("UpLevelBtn1"), Qt::LeftButton);
    WaitLoaded();
    EXPECT_EQ(CurrentSession->LeftFolder, (left() / "sub").string());
    EXPECT_EQ(CurrentSession->RightFolder, right().string());
    // Up from a real base goes to its parent.
    QTest::mouseClick(Button("UpLevelBtn1"), Qt::LeftButton);
    // The edit now shows sub, which exists, so this time the step leads to its parent, the
    // original left base.
    WaitLoaded();
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
    // At the top there is nothing above: nothing loads.
    TypePath(form->LeftPathEdit, "/");
    // The count is taken before the click because an unchanged LeftFolder alone would not reveal a
    // repeated load that added a history entry.
    const int32_t before = form->HistoryCount();
    QTest::mouseClick(Button("UpLevelBtn1"), Qt::LeftButton);
    WaitIdle();
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
    EXPECT_EQ(form->HistoryCount(), before);
}

TEST_F(SessionsTest, SwapSidesExchangesTheBaseFolders) {
    QTest::mouseClick(Button("SwapSidesBtn"), Qt::LeftButton);
    WaitIdle();
    EXPECT_EQ(CurrentSession->LeftFolder, right().string());
    EXPECT_EQ(CurrentSession->RightFolder, left().string());
    EXPECT_EQ(form->LeftPathEdit->currentText().toStdString(), right().string());
    EXPECT_GE(RowOf("ronly.txt"), 0);
    // The file now lies on the left, so the state must have turned along with the folders and not
    // merely the paths in the edits.
    EXPECT_EQ(PairOf("ronly.txt")->State.load(), csLeftOnly);
}

TEST_F(SessionsTest, PickingASessionSwitchesAndEscapeKeepsTheShownOne) {
    CurrentSession->SetName("first");
    CurrentSession->Save(true);
    ASSERT_TRUE(fs::exists(SessionsFile()));
    form->LoadFolderPair(left().string(), (tmp_.Path() / "R2").string());
    WaitLoaded();
    // Brings the picker up to date with the session just saved, so that "first" can be found in
    // it.
    form->SessionChanged();
    QComboBox* picker = form->SessionPicker;
    const int first = picker->findText(QStringLiteral("first"));
    ASSERT_GE(first, 0);
    const QString shown = picker->currentText();
    // Escape closes the list without a choice.
    picker->showPopup();
    // An open list may hold the keyboard focus in a widget of its own, so the key goes to
    // whichever widget has it, and to the picker if none does.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : picker, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(picker->currentText(), shown);
    EXPECT_EQ(CurrentSession->RightFolder, (tmp_.Path() / "R2").string());
    picker->setCurrentIndex(first);
    // Qt emits activated for a user's choice and not for setCurrentIndex, so the signal is sent by
    // hand; without it the session would not switch.
    emit picker->activated(first);
    ASSERT_TRUE(PumpUntil([] { return CurrentSession->Name == "first"; }));
    WaitLoaded();
    EXPECT_EQ(CurrentSession->RightFolder, right().string());
}

TEST_F(SessionsTest, SaveWritesTheSessionsFile) {
    CurrentSession->SetName("kept");
    CurrentSession->SetLocked(false);
    form->SessionChanged();
    std::error_code ec;
    // Any file left from before is removed, so its existence afterwards proves that this command
    // wrote it. The error_code overload keeps a missing file from throwing.
    fs::remove(SessionsFile(), ec);
    form->Action("SaveSession1")->trigger();
    ASSERT_TRUE(fs::exists(SessionsFile()));
    EXPECT_NE(ReadFile(SessionsFile()).find("kept"), std::string::npos);
    EXPECT_GE(manager_->IndexOfSession("kept", skOwn), 0);
}

TEST_F(SessionsTest, ClosingWithAModifiedUnnamedComparisonKeepsItAsUntitled) {
    // The filter text counts as a change to the session, and that is what makes the closing window
    // keep it.
    form->ApplyFilterText("*.txt");
    ASSERT_TRUE(CurrentSession->IsChanged());
    CloseWindow();
    ASSERT_GE(manager_->IndexOfSession(UntitledSessionName, skOwn), 0);
    EXPECT_EQ(manager_->GetRightBaseFolder(UntitledSessionName, skOwn), right().string());
}

TEST_F(SessionsTest, TwoSelectedFoldersBecomeTheBaseFolders) {
    // The tree starts with sub/inner on the left only. The right side needs it as well, or there
    // would be no right folder to select in that row.
    WriteFile(right() / "sub/inner/x.txt", "x");
    CurrentSession->ReloadComparison();
    WaitLoaded();
    const int32_t row = RowOf("sub");
    ASSERT_GE(row, 0);
    CurrentSession->ExpandFolder(static_cast<TFolderCompare*>(PairOf("sub")));
    WaitIdle();
    // One side in each of two different rows: left of sub, right of sub/inner. Each selected
    // folder becomes the base of its own side, so the new pair need not have matching names.
    list().SetRowSides(RowOf("sub"), SideLeft);
    list().SetRowSides(RowOf("sub/inner"), SideRight);
    form->UpdateCommands();
    QAction* base = form->Action("SetasBaseFolder1");
    EXPECT_TRUE(base->isVisible());
    EXPECT_EQ(base->text().toStdString(), "Set as Base Folders");
    EXPECT_FALSE(form->Action("Compare1")->isVisible());
    base->trigger();
    WaitLoaded();
    EXPECT_EQ(CurrentSession->LeftFolder, (left() / "sub").string());
    EXPECT_EQ(CurrentSession->RightFolder, (right() / "sub" / "inner").string());
    EXPECT_TRUE(form->Action("Back1")->isEnabled());
}

TEST_F(SessionsTest, ClosingAModifiedNamedSessionAsksAndCancelKeepsTheWindow) {
    CurrentSession->SetName("named");
    CurrentSession->SetLocked(false);
    // Saved before the filter is applied, so that the session differs from its stored form and
    // closing has something to ask about.
    CurrentSession->Save(true);
    form->ApplyFilterText("*.txt");
    ASSERT_TRUE(CurrentSession->IsChanged());
    TTestBoxes boxes(mrCancel);
    // The presenter is installed for the rest of this scope. Cancel must come back as a refused
    // close, with the box shown once and the session named in its text.
    TTestBoxesInstalled installed(boxes);
    EXPECT_FALSE(form->close());
    EXPECT_EQ(boxes.shows, 1);
    EXPECT_NE(boxes.LastText().find("named"), std::string::npos);
    EXPECT_TRUE(form->isVisible());
    // No: the changes survive as the untitled session, the named one stays as stored.
    boxes.answers.push_back(mrNo);
    EXPECT_TRUE(form->close());
    // The window is destroyed before the manager is read, so the result does not depend on a
    // window that is still there.
    form.reset();
    EXPECT_GE(manager_->IndexOfSession(UntitledSessionName, skOwn), 0);
}

// Adds nothing to the base class; it gives the tests that close and reopen the window a suite name
// of their own.
class WindowStateTest : public SessionsTest {};

TEST_F(WindowStateTest, PlacementLogHeightDragLockAndToolbarsComeBackInASecondRun) {
    // A size that fits the screen: a larger one comes back shrunk onto it.
    form->resize(760, 560);
    // QSplitter scales the sizes to the room it has, so the log need not get exactly 120. That is
    // why the height is read back below after the layout has settled, and compared with a
    // tolerance of 2.
    form->LogSplitter->setSizes({form->LogSplitter->height() - 120, 120});
    for (QToolBar* bar : form->findChildren<QToolBar*>()) bar->setMovable(false);
    form->findChild<QToolBar*>("ActionBar")->setVisible(false);
    QApplication::processEvents();
    const int logHeight = form->LogSplitter->sizes().value(1);
    CloseWindow();
    OpenWindow();
    EXPECT_EQ(form->size(), QSize(760, 560));
    EXPECT_NEAR(form->LogSplitter->sizes().value(1), logHeight, 2);
    for (QToolBar* bar : form->findChildren<QToolBar*>()) EXPECT_FALSE(bar->isMovable()) << bar->objectName().toStdString();
    EXPECT_FALSE(form->findChild<QToolBar*>("ActionBar")->isVisible());
}

TEST_F(WindowStateTest, AStoredLogHeightLeavesTheListingTwoRowsAndTenPixels) {
    // The window is closed before the value is written, because closing stores its own log height
    // and would replace the 5000.
    CloseWindow();
    GlobalSettings->OpenKey("\\FolderViewer");
    GlobalSettings->WriteInteger("LogHeight", 5000);
    GlobalSettings->CloseKey();
    OpenWindow();
    const int listing = form->LogSplitter->sizes().value(0);
    // The listing keeps two rows and ten pixels whatever was stored: with a row height of 18 that
    // is at least 46. The log gets what remains.
    EXPECT_GE(listing, 2 * form->Listing->GetRowHeight() + 10);
    EXPECT_LT(form->LogSplitter->sizes().value(1), 5000);
}

TEST_F(WindowStateTest, ConfigModeElevenHidesTheLogAndStoresOne) {
    CloseWindow();
    // Set while no window is open, since the mode is acted on when the next one opens.
    Preferences.ConfigMode = 11;
    OpenWindow();
    EXPECT_EQ(form->LogSplitter->sizes().value(1), 0);
    EXPECT_EQ(Preferences.ConfigMode, 1);
    EXPECT_TRUE(Preferences.ShowEmpties);
    // A fresh preferences object read from the settings shows that the 1 was stored while the
    // window was still open, not merely set in memory.
    TZVPreferences stored;
    stored.SetDefaults();
    stored.Load(GlobalSettings);
    EXPECT_EQ(stored.ConfigMode, 1);
}

} // namespace
} // namespace foldertest
