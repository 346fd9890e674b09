// The browse dialog offscreen over real folders in a temporary folder: where
// it starts, what its list shows, the FTP page's fields, paths and saved
// passwords, and what it tells its owner.
#include "dlgBrowse.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestFiles.h"
#include "zvTestFtpPasswordStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

class BrowseDialog : public testing::Test {
protected:
    void SetUp() override {
        InitGlobalSettings(1, (tmp.Path() / "ZV2.ini").string());
        Preferences.SetDefaults();
        SetMessageBoxPresenter(&boxes);
        SetFTPPasswordStore(&passwords);
        dlg = std::make_unique<TBrowseDlg>(&owner);
        dlg->OnAccepted = [this](int side) { accepted.push_back(side); };
        dlg->OnClosed = [this](int side) { closed.push_back(side); };
        dlg->OnCancelRequest = [this] { ++cancelRequests; };
    }
    void TearDown() override {
        dlg.reset();
        SetMessageBoxPresenter(nullptr);
        SetFTPPasswordStore(nullptr);
        ClearRunOnlyFTPPasswords();
        FreeGlobalSettings();
    }

    // Runs the dialog modally from path, doing act once it shows; its result.
    bool RunModal(const std::string& path, const std::function<void()>& act) {
        dlg->StartPath = path;
        QTimer::singleShot(0, [this, act] {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
            act();
            if (dlg->isVisible()) dlg->CancelClick();
        });
        return dlg->Execute();
    }
    void ClickOK() { dlg->findChild<QPushButton*>("OKBtn")->click(); }
    void Pump() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    TTempFolder tmp{"zvbrowse"};
    TTestBoxes boxes;
    TTestPasswordStore passwords;
    QWidget owner;
    std::unique_ptr<TBrowseDlg> dlg;
    std::vector<int> accepted, closed;
    int cancelRequests = 0;
};

TEST_F(BrowseDialog, NearestExistingFolderIsTheLongestExistingPrefix) {
    fs::create_directories(tmp.Path() / "x" / "y");
    Touch(tmp.Path() / "x" / "file");
    const std::string x = (tmp.Path() / "x").string();
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {x + "/gone/deeper", x},
        {x + "/y", x + "/y"},
        {x + "/y/", x + "/y"},
        {x + "/file/below", x},
        {"relative/path", ""},
        {"", ""},
        {"/", "/"},
        {"/no-such-top-folder/a", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearestExistingFolder(c.path), c.expected) << c.path;
}

TEST_F(BrowseDialog, AMissingStartFolderOpensTheTreeAtTheNearestExistingOne) {
    const fs::path x = tmp.Path() / "x";
    fs::create_directories(x);
    std::string tree;
    const bool ok = RunModal((x / "gone" / "deeper").string(), [&] {
        tree = dlg->TreeFolder();
        EXPECT_EQ(dlg->PageControl->currentIndex(), 0);
        EXPECT_EQ(dlg->ChosenPath, x.string());
        ClickOK();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(tree, x.string());
    EXPECT_EQ(dlg->ResultPath, x.string());
}

TEST_F(BrowseDialog, TheListShowsOnlyArchivesAndSnapshotsAndPicksThem) {
    const fs::path x = tmp.Path() / "x";
    for (const char* name : {"a.zip", "b.zvss", "c.txt", "d.tar", "notes.zip.txt"})
        Touch(x / name);
    fs::create_directories(x / "folder.zip");
    Preferences.ArchiveMasks.SetText("*.zip;*.tar");
    dlg = std::make_unique<TBrowseDlg>(&owner);
    QStringList listed;
    RunModal(x.string(), [&] {
        for (int i = 0; i < dlg->ShellList->count(); ++i)
            listed << dlg->ShellList->item(i)->text();
        EXPECT_TRUE(dlg->ShellList->isVisible());
        QListWidgetItem* zip = dlg->ShellList->item(0);
        QTest::mouseClick(dlg->ShellList->viewport(), Qt::LeftButton, {},
                          dlg->ShellList->visualItemRect(zip).center());
        EXPECT_EQ(dlg->ChosenPath, (x / "a.zip").string());
        ClickOK();
    });
    EXPECT_EQ(listed, (QStringList{"a.zip", "b.zvss", "d.tar"}));
    EXPECT_EQ(dlg->ResultPath, (x / "a.zip").string());

    // Without the snapshot association the list leaves snapshots out.
    Preferences.DisableZVSSAssoc = true;
    dlg = std::make_unique<TBrowseDlg>(&owner);
    EXPECT_FALSE(dlg->ListsFile("b.zvss"));
    EXPECT_TRUE(dlg->ListsFile("a.zip"));
    Preferences.DisableZVSSAssoc = false;
}

TEST_F(BrowseDialog, AnFtpStartPathFillsTheSitePageWithTheSavedPassword) {
    passwords.saved["u@host:2121"] = "s3cret";
    RunModal("ftp://u@host:2121/pub", [&] {
        EXPECT_EQ(dlg->PageControl->currentIndex(), 1);
        EXPECT_EQ(dlg->HostEdit->text(), "host");
        EXPECT_EQ(dlg->PortEdit->text(), "2121");
        EXPECT_EQ(dlg->PathEdit->text(), "pub");
        EXPECT_EQ(dlg->UsernameEdit->text(), "u");
        EXPECT_EQ(dlg->PasswordEdit->text(), "s3cret");
        EXPECT_FALSE(dlg->AnonymousEdit->isChecked());
        EXPECT_TRUE(dlg->UsernameEdit->isEnabled());
        EXPECT_EQ(dlg->ChosenPath, "ftp://u@host:2121/pub");
        EXPECT_FALSE(dlg->PathLabel->text().contains("s3cret"));
        ClickOK();
    });
    EXPECT_EQ(dlg->ResultPath, "ftp://u@host:2121/pub");
}

TEST_F(BrowseDialog, APortThatIsNoNumberKeepsThePathAndRefusesOK) {
    RunModal("ftp://host/pub", [&] {
        EXPECT_TRUE(dlg->AnonymousEdit->isChecked());
        EXPECT_FALSE(dlg->UsernameEdit->isEnabled());
        dlg->PortEdit->setFocus();
        dlg->PortEdit->selectAll();
        QTest::keyClicks(dlg->PortEdit, "x2");
        EXPECT_EQ(dlg->ChosenPath, "ftp://host/pub");
        ClickOK();
        EXPECT_TRUE(dlg->isVisible()) << "OK failed: the dialog stays";
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "'x2' is not a valid integer value");
        dlg->PortEdit->selectAll();
        QTest::keyClicks(dlg->PortEdit, "2100");
        EXPECT_EQ(dlg->ChosenPath, "ftp://host:2100/pub");
    });
    Pump();
    EXPECT_EQ(dlg->ResultPath, "");
    EXPECT_TRUE(accepted.empty());
}

TEST_F(BrowseDialog, ATypedPasswordIsSavedUnderTheHostWithoutItsScheme) {
    RunModal("", [&] {
        dlg->PageControl->setCurrentIndex(1);
        QTest::keyClicks(dlg->HostEdit, "FTP://Example.org");
        QTest::mouseClick(dlg->AnonymousEdit, Qt::LeftButton);
        QTest::keyClicks(dlg->UsernameEdit, "bob");
        QTest::keyClicks(dlg->PasswordEdit, "pa:ss@");
        QTest::keyClicks(dlg->PathEdit, "/srv");
        EXPECT_EQ(dlg->ChosenPath, "ftp://bob@Example.org//srv");
        EXPECT_FALSE(dlg->PathLabel->text().contains("pa:ss"));
        ClickOK();
    });
    EXPECT_EQ(dlg->ResultPath, "ftp://bob@Example.org//srv");
    EXPECT_EQ(passwords.saved["bob@Example.org"], "pa:ss@");
    // Anonymous again: nothing is saved and the login fields empty.
    passwords.saved.clear();
    RunModal("ftp://bob@Example.org/x", [&] {
        QTest::mouseClick(dlg->AnonymousEdit, Qt::LeftButton);
        EXPECT_TRUE(dlg->UsernameEdit->text().isEmpty());
        EXPECT_EQ(dlg->ChosenPath, "ftp://Example.org/x");
        ClickOK();
    });
    EXPECT_TRUE(passwords.saved.empty());
}

TEST_F(BrowseDialog, ModelessBrowsingTellsItsOwnerTheSide) {
    const fs::path x = tmp.Path() / "x";
    fs::create_directories(x);
    dlg->BrowseSide = 2;
    dlg->StartPath = x.string();
    dlg->ShowBrowser();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    EXPECT_EQ(dlg->windowTitle(), "Browse For Right Base Folder");
    ClickOK();
    Pump();
    EXPECT_EQ(accepted, std::vector<int>{2});
    EXPECT_EQ(dlg->ResultPath, x.string());
    EXPECT_EQ(dlg->BrowseState, TBrowseDlg::bsFinished);

    dlg->BrowseSide = 1;
    dlg->ShowBrowser();
    EXPECT_EQ(dlg->windowTitle(), "Browse For Left Base Folder");
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    Pump();
    EXPECT_EQ(closed, std::vector<int>{1});
}

TEST_F(BrowseDialog, WhileConnectingItCannotBeClosedAndCancelAsksTheOwner) {
    dlg->BrowseSide = 1;
    dlg->ShowConnecting("ftp://u:topsecret@site.example/data");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    EXPECT_EQ(dlg->windowTitle(), "Connecting...");
    EXPECT_FALSE(dlg->HostEdit->isEnabled());
    EXPECT_EQ(dlg->HostEdit->text(), "site.example");
    EXPECT_FALSE(dlg->PathLabel->text().contains("topsecret"));
    dlg->close();
    EXPECT_TRUE(dlg->isVisible());
    dlg->findChild<QPushButton*>("CancelBtn")->click();
    Pump();
    EXPECT_EQ(cancelRequests, 1);
    EXPECT_TRUE(closed.empty());
    dlg->CloseByOwner();
    EXPECT_FALSE(dlg->isVisible());
}

} // namespace
