// The first-run wizard offscreen, shown by the program's own start-up on an
// empty settings store: its pages, Back, Finish with each style, Cancel on
// each page, and no wizard on a store that cannot be written.
#include "dlgConfigWizard.h"
#include "zvAppStartup.h"

#include "no_folder_window.h"

#include "ZVCheckBox.h"
#include "dlgSettingsTransfer.h"
#include "zvTestDialogs.h"

#include "zvCmdLine.h"
#include "zvLocation.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvStartup.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ConfigWizard : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("zv-wizard-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "program");
        SetProgramFolderForTesting((root / "program").string());
        FreshStore();
    }
    void TearDown() override {
        ShutdownApplication();
        FreeGlobalSettings();
        SetProgramFolderForTesting("");
        ResetCommandLineState();
        fs::remove_all(root);
    }
    // An empty settings store, as on a first start.
    void FreshStore() {
        ShutdownApplication();
        FreeGlobalSettings();
        fs::remove_all(root / "config");
        fs::create_directories(root / "config");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ResetCommandLineState();
    }
    // Starts the program in run mode 0; step runs on the wizard when it shows.
    // Returns how many times a wizard showed.
    int Start(std::function<void(TConfigWizardDlg*)> step, TStringList args = {}) {
        int shown = 0;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* wizard = dynamic_cast<TConfigWizardDlg*>(w);
                if (!wizard || !wizard->isVisible() || wizard->property("driven").toBool()) continue;
                wizard->setProperty("driven", true);
                ++shown;
                EXPECT_EQ(Preferences.ConfigMode, 4) << "4 while the wizard shows";
                step(wizard);
                if (wizard->isVisible()) wizard->reject(); // a step that left it open
            }
        });
        watch.start();
        TNoFolderWindow folderWindow;
        TAppWindowStartup windows(folderWindow);
        EXPECT_EQ(RunProgram(args, &windows), 0);
        return shown;
    }
    // ConfigMode as a new start reads it from the store.
    int32_t StoredConfigMode() {
        TSettingsKeyGuard key(*GlobalSettings, "\\Settings");
        return GlobalSettings->ValueExists("ConfigMode") ? GlobalSettings->ReadInteger("ConfigMode") : -1;
    }
    static void Click(QPushButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

TEST_F(ConfigWizard, ImportingToolbarsMakesTheImportPageTheLast) {
    const std::string file = (root / "other.xml").string();
    {
        auto store = CreateSettingsStore(ssXML, file);
        TSettingsKeyGuard key(*store, "\\FolderViewer\\Menu");
        store->WriteInteger("Tag12", 4);
    }
    for (const bool finish : {false, true}) {
        SCOPED_TRACE(finish);
        FreshStore();
        const int shown = Start([&](TConfigWizardDlg* w) {
            Click(w->NextBtn);
            ASSERT_EQ(w->CurrentPage(), TConfigWizardDlg::tsImportPage);
            WhenShown<TImportDlg>([&](TImportDlg* d) {
                d->FilenameEdit->setText(QString::fromStdString(file));
                QTest::mouseClick(d->NextBtn, Qt::LeftButton);
                EXPECT_EQ(d->CurrentPage(), TImportDlg::pgWhat);
                EXPECT_TRUE(d->MenusCheck->isChecked() && d->MenusCheck->isEnabled());
                QTest::mouseClick(d->NextBtn, Qt::LeftButton);
                EXPECT_EQ(d->CurrentPage(), TImportDlg::pgConfirm);
                QTest::mouseClick(finish ? d->NextBtn : d->CancelBtn, Qt::LeftButton);
            });
            Click(w->ImportBtn);
            EXPECT_EQ(w->NextBtn->text(), finish ? "&Finish" : "&Next >");
            Click(w->NextBtn);
            EXPECT_EQ(w->isVisible(), !finish);
        });
        EXPECT_EQ(shown, 1);
        TSettingsKeyGuard key(*GlobalSettings, "\\FolderViewer\\Menu");
        EXPECT_EQ(GlobalSettings->ValueExists("Tag12"), finish);
    }
}

TEST_F(ConfigWizard, ThePagesBackAndFinishWithEachStyle) {
    struct Row {
        const char* style; // the radio button clicked, or none
        int32_t stored;
    } rows[] = {{nullptr, 22}, {"uiSimple", 11}, {"uiExpert", 33}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.style ? r.style : "untouched");
        FreshStore();
        const int shown = Start([&](TConfigWizardDlg* w) {
            EXPECT_EQ(w->windowTitle(), "Initial Configuration Wizard");
            EXPECT_EQ(w->CurrentPage(), TConfigWizardDlg::tsWelcomePage);
            EXPECT_TRUE(w->SummaryPanel->isVisible());
            EXPECT_FALSE(w->ContentPanel->isVisible());
            EXPECT_EQ(w->SummaryTitle->text(), "Welcome to Zorvane!");
            EXPECT_FALSE(w->BackBtn->isEnabled());
            EXPECT_EQ(w->NextBtn->text(), "&Next >");

            Click(w->NextBtn);
            EXPECT_EQ(w->CurrentPage(), TConfigWizardDlg::tsImportPage);
            EXPECT_FALSE(w->SummaryPanel->isVisible());
            EXPECT_EQ(w->PageTitle->text(), "Import Settings");
            EXPECT_EQ(w->PageDescription->text(), "Import your settings from another computer.");
            EXPECT_TRUE(w->PageTitle->font().bold());
            EXPECT_TRUE(w->ImportBtn->isEnabled());
            EXPECT_EQ(w->NextBtn->text(), "&Next >");

            // Back retraces to the welcome page.
            Click(w->BackBtn);
            EXPECT_EQ(w->CurrentPage(), TConfigWizardDlg::tsWelcomePage);
            EXPECT_TRUE(w->SummaryPanel->isVisible());
            EXPECT_FALSE(w->BackBtn->isEnabled());

            Click(w->NextBtn);
            Click(w->NextBtn);
            EXPECT_EQ(w->CurrentPage(), TConfigWizardDlg::tsUITypePage);
            EXPECT_EQ(w->PageTitle->text(), "User Interface");
            EXPECT_EQ(w->PageDescription->text(), "Select the initial interface style.");
            EXPECT_TRUE(w->uiTypical->isChecked());
            EXPECT_EQ(w->NextBtn->text(), "&Finish");
            if (r.style) QTest::mouseClick(w->findChild<TZVRadioButton*>(r.style), Qt::LeftButton, {}, QPoint(6, 6));
            Click(w->NextBtn);
            EXPECT_FALSE(w->isVisible());
        });
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(Preferences.ConfigMode, r.stored);
        EXPECT_EQ(StoredConfigMode(), r.stored);
    }
}

TEST_F(ConfigWizard, CancelOnAnyPageStoresFourAndTheWizardDoesNotComeBack) {
    for (int nexts = 0; nexts < 3; ++nexts) {
        SCOPED_TRACE(nexts);
        FreshStore();
        const int shown = Start([&](TConfigWizardDlg* w) {
            for (int i = 0; i < nexts; ++i)
                Click(w->NextBtn);
            EXPECT_EQ(int(w->CurrentPage()), nexts);
            Click(w->CancelBtn);
        });
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(StoredConfigMode(), 4);

        // The next start, in the file comparison mode too, asks nothing.
        ShutdownApplication();
        FreeGlobalSettings();
        ResetCommandLineState();
        EXPECT_EQ(Start([](TConfigWizardDlg*) {}), 0);
        EXPECT_EQ(Preferences.ConfigMode, 4);
    }
}

TEST_F(ConfigWizard, AFileComparisonStartOffersItToo) {
    std::ofstream(root / "a.txt") << "a";
    std::ofstream(root / "b.txt") << "b";
    const int shown = Start([](TConfigWizardDlg* w) {
        Click(w->NextBtn);
        Click(w->NextBtn);
        Click(w->NextBtn);
    }, {(root / "a.txt").string(), (root / "b.txt").string()});
    EXPECT_EQ(RunMode, rmFileCompare);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(StoredConfigMode(), 22);
}

TEST_F(ConfigWizard, AReadOnlyStoreShowsNoWizardAndWritesNothing) {
    const fs::path ini = root / "program" / "ZV2.ini";
    std::ofstream(ini) << "[Settings]\n";
    ::chmod(ini.c_str(), 0400);
    EXPECT_EQ(Start([](TConfigWizardDlg*) {}), 0);
    EXPECT_EQ(Preferences.ConfigMode, 22) << "Typical for this run";
    std::ifstream in(ini);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "[Settings]\n");
    ::chmod(ini.c_str(), 0600);
}

} // namespace
