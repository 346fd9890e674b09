// The session dialogs over the real session manager and sessions file in a
// temporary folder, with the entry factory for the folders and snapshots
// they open; message boxes answered from a script.
#pragma once

#include "dlgSessions.h"
#include "entFactory.h"
#include "sesCompare.h"
#include "sesSessions.h"
#include "zvDispatcher.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestFiles.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace sesdlgtest {

namespace fs = std::filesystem;

class TSessionDialogsFixture : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        InitCompareLocks();
        InitGlobalSettings(1, (fs::path(tmp_.path()) / "ZV2.ini").string());
        Preferences.SetDefaults();
        CreateEntryFactory();
        SetMessageBoxPresenter(&boxes);
        manager = std::make_unique<TSessionManager>(true);
        manager->FileName = SessionsFile().string();
        GlobalSessionManager = manager.get();
        SetSessionFolderBrowse([this](QWidget*, const std::string& caption, const std::string&) {
            browseCaptions.push_back(caption);
            return browseAnswer;
        });
        SetSessionFileBrowse([this](QWidget*, const std::string&, const std::string&) { return browseAnswer; });
    }
    void TearDown() override {
        SetSessionFolderBrowse(nullptr);
        SetSessionFileBrowse(nullptr);
        GlobalSessionManager = nullptr;
        manager.reset();
        SetMessageBoxPresenter(nullptr);
        if (TEntryFactory* factory = TEntryFactory::Instance()) factory->CloseAllRoots();
        FreeEntryFactory();
        ProcessMainThreadQueue();
        FreeGlobalSettings();
    }

    // A stored own session, optionally locked, with both base folders.
    void Store(const std::string& name, bool locked = false, const std::string& left = {},
               const std::string& right = {}) {
        TSession s(manager.get());
        s.SetName(name);
        s.LeftFolder = left;
        s.RightFolder = right;
        s.SetLocked(locked);
        s.Save(false);
    }
    // A shared session as the shared sessions file would give it.
    void AddShared(const std::string& name, const std::string& left = {}) {
        auto item = std::make_unique<TListParameter>(name);
        item->List.SetString("1", left);
        manager->SharedSessions.Add(std::move(item));
    }
    // The sessions file as another copy of the program reads it.
    std::unique_ptr<TSessionManager> ReadBack() const {
        auto back = std::make_unique<TSessionManager>(true);
        back->LoadFromFile(SessionsFile().string());
        return back;
    }

    fs::path SessionsFile() const { return fs::path(tmp_.path()) / "Sessions.xml"; }
    fs::path Dir() const { return fs::path(tmp_.path()); }

    TTempFolder tmp_{"zvsesdlg"};
    TTestBoxes boxes{mrYes};
    std::unique_ptr<TSessionManager> manager;
    std::string browseAnswer;
    std::vector<std::string> browseCaptions;
};

} // namespace sesdlgtest
