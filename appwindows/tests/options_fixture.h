// The options dialog over an ini store, a rules file and an Open With list in
// a temporary folder, with the boxes answered from a script.
#pragma once

#include "dlgOptions.h"

#include "ruleManager.h"
#include "sccProxy.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

class OptionsFixture : public testing::Test {
protected:
    void SetUp() override {
        SetMessageBoxPresenter(&boxes);
        InitGlobalSettings(ssIni, Ini());
        Preferences.SetDefaults();
        Preferences.Load();
        GlobalRulesManager().Clear();
        GlobalRulesManager().LoadFromFile(RulesFile());
    }
    void TearDown() override {
        dlg.reset();
        GlobalRulesManager().Clear();
        GlobalRulesManager().FileName.clear();
        FreeGlobalSettings();
        Preferences.SetDefaults();
        // The pages made the run's source-control proxy; later tests make their own.
        FreeSccProxy();
        SetMessageBoxPresenter(nullptr);
    }

    std::string Ini() const { return (tmp.Path() / "ZV2.ini").string(); }
    std::string RulesFile() const { return (tmp.Path() / "Rules.xml").string(); }
    static std::string Bytes(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TOptionsDlg& Open() {
        dlg = std::make_unique<TOptionsDlg>();
        dlg->show();
        QApplication::processEvents();
        return *dlg;
    }
    void Ok() {
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        dlg.reset();
    }
    void Cancel() {
        QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
        dlg.reset();
    }
    // As after a restart: the preferences read again from the store.
    void Restart() {
        FreeGlobalSettings();
        InitGlobalSettings(ssIni, Ini());
        Preferences.SetDefaults();
        Preferences.Load();
    }
    // One value as the store holds it; "<absent>" when it has none.
    std::string Stored(const std::string& key, const std::string& name) {
        auto store = CreateSettingsStore(ssIni, Ini());
        TSettingsKeyGuard guard(*store, key);
        return store->ValueExists(name) ? store->ReadString(name) : "<absent>";
    }

    TTempFolder tmp{"zvoptions"};
    TEnvOverride config{"XDG_CONFIG_HOME", (tmp.Path() / "config").string()};
    TTestBoxes boxes{mrYes};
    std::unique_ptr<TOptionsDlg> dlg;
};
