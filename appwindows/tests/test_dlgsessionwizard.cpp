// The compare wizard offscreen over the real session manager: each task's
// pages with Back, what each task stores, the FTP password kept out of the
// path, and a snapshot written beside its file and read back.
#include "session_dialogs_fixture.h"

#include "dlgOpSnapshot.h"
#include "dlgSessionWizard.h"
#include "entFTP.h"
#include "entSnapshot.h"
#include "zvAtomicFile.h"
#include "zvTestFtpPasswordStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <fstream>
#include <map>

namespace sesdlgtest {
namespace {

// Runs the wizard with a password store and a save dialog that the test controls. Both are
// installed globally as hooks into this object, so TearDown has to take them out before the object
// goes.
class CompareWizard : public TSessionDialogsFixture {
protected:
    void SetUp() override {
        TSessionDialogsFixture::SetUp();
        SetFTPPasswordStore(&passwords);
        // Records the proposed name, then lets onSave act before the answer is returned. An empty
        // saveAnswer means the user cancelled.
        SetSnapshotSaveDialog([this](QWidget*, const std::string&, const std::string& name) {
            proposed = name;
            if (onSave) onSave();
            return saveAnswer;
        });
        wizard = std::make_unique<TSessionWizardDlg>(nullptr);
        wizard->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
    }
    void TearDown() override {
        // The wizard goes first, while the hooks it may call are still in place.
        wizard.reset();
        SetSnapshotSaveDialog(nullptr);
        SetFTPPasswordStore(nullptr);
        // Passwords kept for this run and the cancel flag belong to the process, so without these
        // resets one test would leak into the next.
        ClearRunOnlyFTPPasswords();
        OperationCancelled = false;
        TSessionDialogsFixture::TearDown();
    }
    void Next() { QTest::mouseClick(wizard->NextBtn, Qt::LeftButton); }
    void Back() { QTest::mouseClick(wizard->BackBtn, Qt::LeftButton); }
    // From the welcome page to the task's first page.
    void StartTask(QRadioButton* TSessionWizardDlg::*task) {
        Next();
        // Page 0 is the choice of task. The wizard must be on the welcome page when this helper is
        // called, or this check fails.
        ASSERT_EQ(wizard->CurrentPage(), 0);
        (wizard.get()->*task)->setChecked(true);
        Next();
    }
    // The pages Next walks through until the completion page (or a stop).
    std::vector<int> WalkToEnd() {
        std::vector<int> pages{wizard->CurrentPage()};
        // The count of 25 ends the walk even if the pages should run in a circle.
        for (int guard = 0; guard < 25 && wizard->CurrentPage() != TSessionWizardDlg::pgCompletion; ++guard) {
            Next();
            // Next left the page where it was, so the page refused its input and further clicks
            // would change nothing.
            if (wizard->CurrentPage() == pages.back()) break;
            pages.push_back(wizard->CurrentPage());
        }
        return pages;
    }

    TTestPasswordStore passwords;
    std::unique_ptr<TSessionWizardDlg> wizard;
    std::string saveAnswer, proposed;
    std::function<void()> onSave;
};

TEST_F(CompareWizard, EachTaskWalksItsPagesAndBackRetracesThem) {
    using W = TSessionWizardDlg;
    struct Row {
        QRadioButton* W::*task;
        bool pickTypes;
        bool compareSnapshot;
        std::vector<int> pages;
    };
    // The two ctGeneral rows differ in pickTypes alone: setting it inserts page 12 between 11 and
    // 13.
    const Row rows[] = {
        {&W::ctSource, false, false, {1, 2, 3, 4, 19, 20}},
        {&W::ctVerify, false, false, {5, 19, 20}},
        {&W::ctFTP, false, false, {6, 7, 8, 9, 19, 20}},
        {&W::ctGeneral, false, false, {10, 11, 13, 14, 19, 20}},
        {&W::ctGeneral, true, false, {10, 11, 12, 13, 14, 19, 20}},
        {&W::ctSnapshot, false, true, {15, 16, 19, 20}},
        {&W::ctFiles, false, false, {18, 20}},
    };
    // One wizard serves all rows, which works because each round goes Back to the welcome page,
    // where StartTask begins.
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "first page " << r.pages.front());
        StartTask(r.task);
        wizard->genShowActual->setChecked(r.pickTypes);
        (r.compareSnapshot ? wizard->snapCompare : wizard->snapCreateNow)->setChecked(true);
        EXPECT_EQ(WalkToEnd(), r.pages);
        EXPECT_EQ(wizard->NextBtn->text(), "&Finish");
        // Back walks the visited pages in reverse, to the welcome page.
        std::vector<int> back;
        while (wizard->CurrentPage() != W::pgWelcome) {
            Back();
            back.push_back(wizard->CurrentPage());
        }
        // Starts one past the last page, since that page is where Back is first pressed. For {5,
        // 19, 20} the expected way back is 19, 5, 0, welcome.
        std::vector<int> expected(r.pages.rbegin() + 1, r.pages.rend());
        expected.push_back(0);
        expected.push_back(W::pgWelcome);
        EXPECT_EQ(back, expected);
        EXPECT_FALSE(wizard->BackBtn->isEnabled());
    }
}

TEST_F(CompareWizard, StartingAnEmptySessionClosesAtOnce) {
    wizard->StartEmptySession->setChecked(true);
    // This choice on the welcome page skips the tasks: one Next closes the wizard and makes the
    // untitled session both stored and last used.
    Next();
    EXPECT_EQ(wizard->result(), mrOk);
    EXPECT_FALSE(wizard->isVisible());
    std::string name;
    int32_t kind = 0;
    manager->GetLastSession(name, kind);
    EXPECT_EQ(name, UntitledSessionName);
    EXPECT_GE(ReadBack()->IndexOfSession(UntitledSessionName, skOwn), 0);
}

TEST_F(CompareWizard, TwoFoldersWithExclusionsStoreAnEmptyIncludeList) {
    StartTask(&TSessionWizardDlg::ctGeneral);
    wizard->genLeftBaseEdit->setEditText("/data/a");
    wizard->genRightBaseEdit->setEditText("/data/b");
    Next();
    ASSERT_EQ(wizard->CurrentPage(), 11);
    wizard->genExcludeThese->setChecked(true);
    EXPECT_TRUE(wizard->genExcludeEdit->isEnabled());
    EXPECT_FALSE(wizard->genIncludeEdit->isEnabled());
    // Both separators and a repeated mask in one text: three entries come out as two, "*.obj" and
    // "*.tmp", in the order first typed.
    wizard->genExcludeEdit->setText("*.obj; *.tmp,*.obj");
    Next();
    wizard->genCheckCRC->setChecked(true);
    Next();
    wizard->genAutoBuild->setChecked(true);
    Next();
    ASSERT_EQ(wizard->CurrentPage(), 19);
    wizard->sesNameEdit->setEditText("Build outputs");
    Next();
    ASSERT_EQ(wizard->CurrentPage(), 20);
    EXPECT_EQ(wizard->SessionSummary->toPlainText().toStdString(),
              "Build outputs\n\nCompare Two Folders\n\nComparing:  /data/a to /data/b\n\nInclude:  \n"
              "Exclude:  *.obj *.tmp\n\nAutomatically compare contents:  Yes\nAutomatically scan subfolders:  Yes");
    Next();
    EXPECT_EQ(wizard->result(), mrOk);

    auto back = ReadBack();
    TSession read(back.get());
    read.Load("Build outputs", skOwn);
    EXPECT_EQ(read.LeftFolder, "/data/a");
    // Typed exclusions leave the include list truly empty. Compare the checked file types below,
    // where excluding stores "*.*" as the include list.
    EXPECT_TRUE(read.CompareCriteria->IncludeFiles.empty());
    EXPECT_EQ(read.CompareCriteria->ExcludeFiles, (TStringList{"*.obj", "*.tmp"}));
    EXPECT_TRUE(read.CompareCriteria->HasCriterion(ccCRC));
    EXPECT_TRUE(read.AutoScan());
    std::string name;
    int32_t kind = 0;
    manager->GetLastSession(name, kind);
    EXPECT_EQ(name, "Build outputs");
}

TEST_F(CompareWizard, AnonymousFTPKeepsThePasswordOutOfThePath) {
    // The anonymous login uses this address as its password, as the saved entry below shows.
    Preferences.EMail = "guest@example.org";
    StartTask(&TSessionWizardDlg::ctFTP);
    ASSERT_EQ(wizard->CurrentPage(), 6);
    wizard->ftpHostEdit->setEditText("ftp://files.example.org");
    wizard->ftpAnonymous->click();
    EXPECT_EQ(wizard->ftpUsernameEdit->text(), "anonymous");
    EXPECT_TRUE(wizard->ftpUsernameEdit->isReadOnly());
    EXPECT_FALSE(wizard->ftpDontSavePasswordEdit->isEnabled());
    wizard->ftpRemotePathEdit->setText("pub/src");
    Next();
    // The path typed without a leading slash ends up after two: one closes the host part and one
    // begins the remote path.
    EXPECT_EQ(wizard->Session().RightFolder, "ftp://files.example.org//pub/src");
    EXPECT_EQ(passwords.saved, (std::map<std::string, std::string>{{"files.example.org", "guest@example.org"}}));

    // A named user: the key holds the user, the path no password.
    Back();
    // The second click turns the anonymous login off again, which makes the user field usable for
    // a name.
    wizard->ftpAnonymous->click();
    wizard->ftpHostEdit->setEditText("files.example.org");
    wizard->ftpUsernameEdit->setText("ann");
    wizard->ftpPasswordEdit->setText("s3cret");
    Next();
    EXPECT_EQ(wizard->Session().RightFolder, "ftp://ann@files.example.org//pub/src");
    // The key is now user@host, so this entry stands beside the anonymous one, whose key is the
    // host alone.
    EXPECT_EQ(passwords.saved["ann@files.example.org"], "s3cret");
    EXPECT_EQ(wizard->Session().RightFolder.find("s3cret"), std::string::npos);

    // "Don't Save Password" keeps it for this run only and is remembered.
    Back();
    wizard->ftpUsernameEdit->setText("bob");
    wizard->ftpPasswordEdit->setText("temp");
    wizard->ftpDontSavePasswordEdit->setChecked(true);
    Next();
    // count() is used because operator[] would insert the missing key.
    EXPECT_EQ(passwords.saved.count("bob@files.example.org"), 0u);
    std::string kept;
    // The password is still found by the same key although the store never received it: the
    // run-only passwords are searched too.
    EXPECT_TRUE(FindFTPPassword("bob@files.example.org", kept));
    EXPECT_EQ(kept, "temp");
    EXPECT_TRUE(Preferences.LastDontSave);
}

TEST_F(CompareWizard, APickedSiteFillsTheFieldsAndFindsItsSavedPassword) {
    // A port is part of the key, so the lookup works only if user, host and port are all taken
    // from the picked address.
    passwords.saved["u@host.example:2121"] = "pw";
    StartTask(&TSessionWizardDlg::ctFTP);
    wizard->ftpHostEdit->addItem("ftp://u@host.example:2121/pub");
    wizard->ftpHostEdit->setCurrentIndex(wizard->ftpHostEdit->count() - 1);
    // Selecting the item in code does not emit activated(), so the signal is sent by hand; the
    // events are then run before the fields are read.
    emit wizard->ftpHostEdit->activated(wizard->ftpHostEdit->count() - 1);
    QApplication::processEvents();
    EXPECT_EQ(wizard->ftpHostEdit->currentText(), "host.example");
    EXPECT_EQ(wizard->ftpUsernameEdit->text(), "u");
    EXPECT_EQ(wizard->ftpPasswordEdit->text(), "pw");
    EXPECT_EQ(wizard->ftpRemotePathEdit->text(), "pub");
    EXPECT_FALSE(wizard->ftpAnonymous->isChecked());
    EXPECT_TRUE(wizard->ftpDontSavePasswordEdit->isEnabled());
}

TEST_F(CompareWizard, CheckedFileTypesInUseBecomeTheIncludeOrExcludeList) {
    // The types are gathered from both sides: two from "tl" and one from "tr" make the three
    // entries expected in the list.
    const fs::path l = Dir() / "tl", r = Dir() / "tr";
    for (const char* p : {"tl/a.cpp", "tl/b.h", "tr/c.txt"}) WriteTimedFile(Dir() / p, "x", 1622548800);
    for (bool exclude : {false, true}) {
        SCOPED_TRACE(exclude);
        StartTask(&TSessionWizardDlg::ctGeneral);
        wizard->genLeftBaseEdit->setEditText(QString::fromStdString(l.string()));
        wizard->genRightBaseEdit->setEditText(QString::fromStdString(r.string()));
        Next();
        wizard->genShowActual->setChecked(true);
        Next();
        ASSERT_EQ(wizard->CurrentPage(), 12);
        ASSERT_EQ(wizard->genTypeList->count(), 3);
        EXPECT_EQ(wizard->genTypeList->item(1)->text(), "*.h");
        // Only "*.h" is checked. The first round includes it, giving {"*.h"} and an empty exclude
        // list; the second excludes it, giving {"*.*"} and {"*.h"}.
        wizard->genTypeList->item(1)->setCheckState(Qt::Checked);
        (exclude ? wizard->genExcludeChecked : wizard->genIncludeChecked)->setChecked(true);
        Next();
        const TCompareCriteria& c = *wizard->Session().CompareCriteria;
        EXPECT_EQ(c.IncludeFiles, exclude ? TStringList{"*.*"} : TStringList{"*.h"});
        EXPECT_EQ(c.ExcludeFiles, exclude ? TStringList{"*.h"} : TStringList{});
        while (wizard->CurrentPage() != TSessionWizardDlg::pgWelcome) Back();
    }
}

TEST_F(CompareWizard, AFailedNameCheckStaysAndBackReturnsToThePageBefore) {
    Store("Frozen", true);
    StartTask(&TSessionWizardDlg::ctVerify);
    Next();
    ASSERT_EQ(wizard->CurrentPage(), 19);
    // The name differs from "Frozen" in letter case only and must still be recognised as the
    // locked session.
    wizard->sesNameEdit->setEditText("frozen");
    Next();
    EXPECT_EQ(boxes.LastText(), "Cannot write to locked session");
    EXPECT_EQ(wizard->CurrentPage(), 19);
    // The failed Next must not have added page 19 to the visited pages, or Back would land on 19
    // again and not on 5.
    Back();
    EXPECT_EQ(wizard->CurrentPage(), 5);
}

TEST_F(CompareWizard, ALiveFolderMustBeGivenAndExist) {
    StartTask(&TSessionWizardDlg::ctSnapshot);
    Next();
    ASSERT_EQ(wizard->CurrentPage(), 16);
    EXPECT_TRUE(wizard->snapCRCEdit->isVisibleTo(wizard.get()));
    wizard->snapRightBaseEdit->setEditText("");
    Next();
    EXPECT_EQ(boxes.LastText(), "You must specify a path");
    // This folder is never created, so the path is well formed and fails only the test for
    // existence. The wizard stays on page 16 after both refusals.
    const std::string gone = (Dir() / "gone").string();
    wizard->snapRightBaseEdit->setEditText(QString::fromStdString(gone));
    Next();
    EXPECT_EQ(boxes.LastText(), "The folder " + gone + " does not exist.");
    EXPECT_EQ(wizard->CurrentPage(), 16);
}

class CompareWizardSnapshot : public CompareWizard {
protected:
    void SetUp() override {
        // The base set-up comes first; the files are then laid out in the fixture's folder.
        CompareWizard::SetUp();
        live = Dir() / "live";
        WriteTimedFile(live / "a.txt", "alpha", 1622548800);
        WriteTimedFile(live / "sub" / "b.txt", "bravo bravo", 1622548800);
        fs::create_directories(Dir() / "out");
        target = Dir() / "out" / "live.zvss";
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement. Its text lets a test see whether the old file was replaced.
        std::ofstream(target) << "the old snapshot";
        saveAnswer = target.string();
    }
    void ToCreatePage() {
        StartTask(&TSessionWizardDlg::ctSnapshot);
        Next();
        wizard->snapRightBaseEdit->setEditText(QString::fromStdString(live.string()));
        // Leaving page 16 brings up the save dialog and starts the writing, so the page reached
        // depends on saveAnswer: 20 after a finished snapshot, 17 after a cancelled dialog.
        Next();
    }
    // Counts files directly in "out". A result of 1 means that only the target is there and no
    // temporary file was left.
    size_t FilesInOut() const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(Dir() / "out")) n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    fs::path live, target;
};

TEST_F(CompareWizardSnapshot, CreateNowWritesASnapshotThatReadsBackWithItsFolderAndCRCs) {
    ToCreatePage();
    ASSERT_EQ(wizard->CurrentPage(), 20);
    // Only the start is compared, because what follows the folder's name is not fixed by this
    // test.
    EXPECT_EQ(proposed.substr(0, 5), "live_");
    EXPECT_EQ(wizard->SessionSummary->toPlainText().toStdString(), "<untitled>\n\nCreated snapshot of:  " + live.string());
    EXPECT_EQ(FilesInOut(), 1u) << "no temporary file left beside it";

    auto* snap = dynamic_cast<TSnapshotContainer*>(FactoryOpenPath(target.string()));
    ASSERT_NE(snap, nullptr);
    // Holds the container for as long as its fields are read.
    TEntryRef hold(snap);
    // The stored root path is available only once the snapshot's contents have been read.
    snap->EnsureLoaded();
    EXPECT_EQ(snap->RootPath, live.string());
    // The path runs through the snapshot file as if it were a folder, so the entry comes from the
    // snapshot and not from the live folder.
    TEntry* a = FactoryOpenPath((target / "a.txt").string());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetSize(), 5);
    EXPECT_EQ(a->GetCRC(), 0xD0E0396Au); // CRC-32 of "alpha"
    ASSERT_NE(FactoryOpenPath((target / "sub" / "b.txt").string()), nullptr);

    // Finishing stores no session: the run made a snapshot, not a comparison.
    Next();
    EXPECT_EQ(wizard->result(), mrCancel);
    EXPECT_EQ(ReadBack()->GetSessionCount(skOwn), 0);
}

TEST_F(CompareWizardSnapshot, ACancelledSaveDialogOrWriteLeavesTheOldFile) {
    saveAnswer.clear();
    ToCreatePage();
    // The wizard stays open with Next and Back both usable, so the user can try again.
    EXPECT_EQ(wizard->CurrentPage(), 17);
    EXPECT_TRUE(wizard->NextBtn->isEnabled());
    EXPECT_TRUE(wizard->BackBtn->isEnabled());
    EXPECT_EQ(ReadWholeFile(target.string()), "the old snapshot");

    // Cancel while the writer runs: the wizard closes once it stops, and the
    // old file is as it was with nothing left beside it.
    for (int i = 0; i < 300; ++i)
        WriteTimedFile(live / "many" / (std::to_string(i) + ".bin"), std::string(4096, 'x'), 1622548800);
    saveAnswer = target.string();
    // This runs before the writer starts, so the cancel is only posted here. It is carried out
    // when events are next handled during the writing, and the 300 files give the writer enough
    // work to be caught.
    onSave = [this] { QTimer::singleShot(0, wizard.get(), [this] { wizard->CancelClick(); }); };
    // Goes back from page 17 to the folder page, so that Next starts the save again with the new
    // answer.
    Back();
    Next();
    EXPECT_EQ(wizard->result(), mrCancel);
    EXPECT_EQ(ReadWholeFile(target.string()), "the old snapshot");
    EXPECT_EQ(FilesInOut(), 1u);
    // The flag must be clear again, or the next operation would find itself cancelled before it
    // began.
    EXPECT_FALSE(OperationCancelled.load());
}

TEST_F(CompareWizard, FileTypesInUseListsEachExtensionOnceDownToTwoLevels) {
    const fs::path l = Dir() / "l", r = Dir() / "r";
    fs::create_directories(Dir() / "e1");
    fs::create_directories(Dir() / "e2");
    // Two existing but empty folders give an empty list.
    EXPECT_TRUE(TSessionWizardDlg::FileTypesInUse((Dir() / "e1").string(), (Dir() / "e2").string()).empty());
    for (const char* p : {"l/a.TXT", "l/x/b.cpp", "l/x/y/c.h", "l/x/y/z/deep.pas", "r/d.txt", "r/noext", "r/.hidden"})
        WriteTimedFile(Dir() / p, "x", 1622548800);
    // "*.TXT" and "*.txt" count as one type under the spelling met first, and sorting ignores
    // letter case. "deep.pas" lies three folders down and is left out; "noext" and ".hidden" have
    // no extension to list.
    EXPECT_EQ(TSessionWizardDlg::FileTypesInUse(l.string(), r.string()),
              (std::vector<std::string>{"*.cpp", "*.h", "*.TXT"}));
}

TEST(MoreInformation, TextsJoinParagraphsWithCarriageReturnLineFeed) {
    for (int tag = 1; tag <= 4; ++tag) EXPECT_TRUE(WizardMoreInfoText(tag).contains("\r\n\r\n")) << tag;
    EXPECT_TRUE(WizardMoreInfoText(3).startsWith("In addition to showing which source files are newer"));
    // A tag outside 1 to 4, here 0, gives an empty text rather than a failure.
    EXPECT_TRUE(WizardMoreInfoText(0).isEmpty());
}

} // namespace
} // namespace sesdlgtest
