// The viewer-type pick dialog offscreen with two fixture plug-ins loaded:
// each type name once, and the new set at the top of the rules list.
#include "dlgPickHandler.h"
#include "entFactory.h"
#include "ruleBase.h"
#include "ruleFreeForm.h"
#include "ruleManager.h"
#include "viewManager.h"
#include "zvLocation.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestViewerHost.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Runs the dialog against a private program folder holding only the two copied plug-ins, and a
// global rules list reset to one known set.
class PickHandler : public ::testing::Test {
protected:
    TTempFolder temp{"zv-pickhandler"};
    std::unique_ptr<TTestViewerHost> host;
    TZVViewerManager* viewers = nullptr;
    void SetUp() override {
        const std::string program = temp / "program";
        fs::create_directories(program);
        for (const char* name : {"fixture_alpha", "fixture_beta"})
            fs::copy_file(std::string(ZV_FIXTURE_PLUGINS_DIR) + "/" + name + ".zvp",
                          program + "/" + name + ".zvp");
        // The folder is filled and set before the host is made, so that its viewer manager can
        // find the plug-ins.
        SetProgramFolderForTesting(program);
        InitGlobalSettings(ssIni, temp / "ZV2.ini");
        host = std::make_unique<TTestViewerHost>();
        // A borrowed pointer: the host owns the manager, so this is not valid after host.reset().
        viewers = host->viewers.get();
        GlobalRulesManager().Clear();
        // One set is already there, so a new one at index 0 shows that it was put on top and not
        // just appended.
        GlobalRulesManager().Add(std::make_unique<TRegulor>());
    }
    void TearDown() override {
        // Taken down in reverse of SetUp, so the rules go while the host and its plug-ins still
        // exist.
        GlobalRulesManager().Clear();
        host.reset();
        FreeGlobalSettings();
        SetProgramFolderForTesting("");
    }
    // Shows the dialog, picks the item of that text and presses OK.
    std::shared_ptr<const TRules> Pick(const QString& text, QStringList* items = nullptr) {
        TPickHandlerDlg dlg(nullptr);
        dlg.show();
        if (items)
            for (int i = 0; i < dlg.HandledByEdit->count(); ++i) items->push_back(dlg.HandledByEdit->itemText(i));
        EXPECT_EQ(dlg.HandledByEdit->currentIndex(), 0);
        // findText gives -1 for a text that is not listed, which would leave no item chosen when
        // OK is pressed.
        dlg.HandledByEdit->setCurrentIndex(dlg.HandledByEdit->findText(text));
        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        // The shared pointer keeps the new set alive after the dialog is gone.
        return dlg.NewRules;
    }
};

TEST_F(PickHandler, ListsEachViewerTypeOnceAndMakesTheSetAtTheTop) {
    QStringList items;
    auto rules = Pick("Alpha Viewer", &items);
    // The expected list starts with the first handler's name, so the loop begins at 1 and adds a
    // name only if no earlier one equals it without regard to case.
    QStringList expected{"File Viewer"};
    for (int i = 1; i < viewers->GetHandlerCount(); ++i) {
        const QString name = QString::fromStdString(viewers->GetHandlerName(i));
        bool seen = false;
        for (const QString& e : expected) seen = seen || e.compare(name, Qt::CaseInsensitive) == 0;
        if (!seen) expected << name;
    }
    EXPECT_EQ(items, expected);
    EXPECT_EQ(items.count("Shared Name"), 1);
    // contains is case-sensitive here, so this would catch a second entry that differs from "File
    // Viewer" only in case.
    EXPECT_FALSE(items.contains("file viewer"));

    ASSERT_TRUE(rules);
    EXPECT_EQ(GlobalRulesManager().GetItem(0), rules);
    EXPECT_EQ(GlobalRulesManager().GetCount(), 2);
    EXPECT_EQ(rules->ClassName(), "TRegulor");
    EXPECT_EQ(rules->GetHandledBy(), "Alpha Viewer");
    EXPECT_EQ(rules->GetName(), "Fixture files"); // the plug-in type's own defaults
    EXPECT_EQ(rules->GetFileTypes(), "*.fix");

    // The second pick runs on the same rules list, so its set must land above the Alpha Viewer
    // one.
    rules = Pick("File Viewer");
    ASSERT_TRUE(rules);
    EXPECT_EQ(GlobalRulesManager().GetItem(0), rules);
    EXPECT_NE(dynamic_cast<const TFreeForm1Rules*>(rules.get()), nullptr);
    EXPECT_EQ(rules->GetName(), "");
    EXPECT_EQ(rules->GetFileTypes(), "*.*");
}

TEST_F(PickHandler, CancelMakesNothing) {
    TPickHandlerDlg dlg(nullptr);
    dlg.show();
    QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.NewRules);
    EXPECT_EQ(GlobalRulesManager().GetCount(), 1);
}

} // namespace
