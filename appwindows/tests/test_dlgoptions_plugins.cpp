// Option pages of a viewer plug-in (the kit's test plug-in, loaded by the
// program's plug-in host) among the options dialog's own pages.
#include "dlgOptions.h"

#include "TWLisTab.h"
#include "entFactory.h"
#include "sccProxy.h"
#include "zvLocation.h"
#include "zvPlugin.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestDialogs.h"
#include "zvTestViewerHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

class PluginPages : public ::testing::Test {
protected:
    TTempFolder temp{"zv-options-plugin"};
    TTestBoxes boxes;
    TRecordingViewerOwner owner;
    std::unique_ptr<TTestViewerHost> host;
    const TPlugin* plugin = nullptr;
    TViewerInfoRec* viewer = nullptr;

    void SetUp() override {
        const std::string program = temp / "program";
        fs::create_directories(program);
        fs::copy_file(ZV_KIT_TEST_PLUGIN, fs::path(program) / "Kitty.zvp");
        SetProgramFolderForTesting(program);
        SetMessageBoxPresenter(&boxes);
        InitGlobalSettings(ssIni, temp / "ZV2.ini");
        Preferences.SetDefaults();
        Preferences.SaveAll(GlobalSettings, false);
        CreateEntryFactory();
        SetViewerMainWindow(&owner);
        host = std::make_unique<TTestViewerHost>();
        ASSERT_EQ(host->plugins->GetCount(), 1) << (boxes.texts.empty() ? "" : boxes.texts.front());
        plugin = &host->plugins->GetPlugin(0);
        viewer = reinterpret_cast<TGetZVViewerInfo>(::dlsym(plugin->Module, "GetZVViewerInfo"))(0);
        ASSERT_NE(viewer, nullptr);
    }
    void TearDown() override {
        host.reset();
        SetViewerMainWindow(nullptr);
        FreeEntryFactory();
        FreeGlobalSettings();
        Preferences.SetDefaults();
        // The pages made the run's source-control proxy; later tests make their own.
        FreeSccProxy();
        SetMessageBoxPresenter(nullptr);
        SetProgramFolderForTesting("");
    }
    std::string Record(const char* what) {
        return reinterpret_cast<const char* (*)(const char*)>(::dlsym(plugin->Module, "KittyRecord"))(what);
    }
};

// ---- The plug-in's pages in the host's options dialog -----------------------------------

QStringList OptionsTreeTexts(QTreeWidget* tree) {
    QStringList list;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        list << tree->topLevelItem(i)->text(0);
        for (int k = 0; k < tree->topLevelItem(i)->childCount(); ++k)
            list << ">" + tree->topLevelItem(i)->child(k)->text(0);
    }
    return list;
}

TEST_F(PluginPages, OptionPagesSitAmongTheHostsAndApplyAroundTheSave) {
    QPointer<QWidget> page;
    {
        TOptionsDlg dlg;
        dlg.show();
        QApplication::processEvents();
        // One page made (the other's CreatePage gives nil), after Next
        // Difference and before Fonts, under File Viewer by its ">".
        const int at = dlg.PageIndex("tsFontsPage") - 1;
        ASSERT_EQ(at, dlg.PageIndex("tsNextDiffPage") + 1);
        EXPECT_EQ(dlg.PageCaption(at), ">Kitty|Kitty Options");
        const QStringList tree = OptionsTreeTexts(dlg.OptionsTree);
        const int fileViewer = int(tree.indexOf("File Viewer"));
        EXPECT_EQ(tree.mid(fileViewer, 5),
                  QStringList({"File Viewer", ">Colors", ">Next Difference", ">Kitty", "Fonts"}));
        EXPECT_FALSE(tree.contains("Keyboard"));
        // The Rules page lists the plug-in.
        ASSERT_EQ(dlg.PluginTable->Items().Count(), 1);
        EXPECT_EQ(dlg.PluginTable->Items().Get(0), "Kitty.zvp\tViewer\tKitty\t2.5");
        dlg.ShowPage(at);
        EXPECT_EQ(dlg.Heading->text(), "Kitty Options");
        page = dlg.Page(at)->findChild<QWidget*>();
        ASSERT_TRUE(page);
        auto* purr = page->findChild<QCheckBox*>();
        ASSERT_NE(purr, nullptr);
        EXPECT_FALSE(dlg.ApplyBtn->isEnabled());
        purr->setChecked(true); // the page's change enables Apply
        EXPECT_TRUE(dlg.ApplyBtn->isEnabled());

        // ApplyPages before the save (the store still holds the old Hints)
        // and again after it.
        dlg.ShowHintsEdit->setChecked(false);
        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
        EXPECT_EQ(Record("pages"), "2,0,10");
        {
            TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Kitty");
            EXPECT_EQ(GlobalSettings->ReadInteger("Saved"), 2);
            key.Close();
        }
        EXPECT_TRUE(page);
    }
    // FreePage for each page when the dialog goes.
    EXPECT_FALSE(page);
    EXPECT_EQ(Record("pages"), "2,1,10");
}

TEST_F(PluginPages, ThePluginsShowOptionsOpensTheDialogOnItsFirstPage) {
    InstallOptionsDialog();
    bool seen = false;
    WhenShown<TOptionsDlg>([&](TOptionsDlg* dlg) {
        seen = true;
        EXPECT_EQ(dlg->PageCaption(dlg->CurrentPage()), ">Kitty|Kitty Options");
        EXPECT_FALSE(OptionsTreeTexts(dlg->OptionsTree).contains("Keyboard"));
        EXPECT_EQ(dlg->parentWidget(), nullptr);
        dlg->reject();
    });
    viewer->ShowOptions(viewer->PluginModule);
    RemoveOptionsDialog();
    EXPECT_TRUE(seen);
    EXPECT_EQ(OpenOptionsDialog(), nullptr);
}

} // namespace
