// The folder window over a loaded comparison of two real folder trees in a
// temporary folder, shown offscreen and driven as a user would.
#pragma once

#include "dlgTips.h"
#include "entFactory.h"
#include "entNotifier.h"
#include "frmMain.h"
#include "frmMainLog.h"
#include "opDialogs.h"
#include "opWindows.h"
#include "sesBackground.h"
#include "sesCompare.h"
#include "sesCurrent.h"
#include "zvCmdLine.h"
#include "zvDispatcher.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestFiles.h"
#include "zvTestTrash.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace foldertest {

namespace fs = std::filesystem;

// 2021-06-01 12:00:00 UTC.
constexpr int64_t BaseTime = 1622548800;

inline const TTestTrash trashHome("zvfv-trash");

inline void WriteFile(const fs::path& p, const std::string& text, int64_t seconds = BaseTime) {
    WriteTimedFile(p, text, seconds);
}

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the Qt loop and the main-thread queue until pred holds (20 s at most).
inline bool PumpUntil(const std::function<bool()>& pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        ProcessMainThreadQueue();
        WaitForMainThreadWork(2);
    }
    return true;
}

class TFolderWindowFixture : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        InitCompareLocks();
        InitEntryChangeNotifierLock();
        CaseSensitiveNames = true;
        ExpandAllOnLoad = false;
        InitGlobalSettings(1, (tmp_.Path() / "ZV2.ini").string());
        Preferences.SetDefaults();
        // A tip window would take the keyboard from the window under test.
        Preferences.Tips = {false, false, false, false};
        ResetTipPending();
        ConfigurePreferences();
        BuildTrees();
        CreateEntryFactory();
        manager_ = std::make_unique<TSessionManager>(true);
        manager_->FileName = SessionsFile().string();
        GlobalSessionManager = manager_.get();
        CreateCurrentSession();
        OpenWindow();
    }

    void OpenWindow() {
        LeftArgument = left().string();
        RightArgument = right().string();
        form = std::make_unique<TDirectoryViewerForm>();
        // A second run keeps the placement the first one stored.
        if (!reopened_) form->resize(1000, 600);
        reopened_ = true;
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        WaitLoaded();
    }

    void CloseWindow() {
        if (!form) return;
        form->close();
        form.reset();
    }

    void TearDown() override {
        CloseWindow();
        FreeCurrentSession();
        GlobalSessionManager = nullptr;
        manager_.reset();
        if (TEntryFactory* factory = TEntryFactory::Instance()) factory->CloseAllRoots();
        FreeEntryFactory();
        if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
        ProcessMainThreadQueue();
        FreeGlobalSettings();
        LeftReadOnly = RightReadOnly = false;
    }

    // Files of both sides, written before the comparison loads.
    virtual void BuildTrees() {}
    // One pair of each common state: a.txt equal, b.txt newer on the left,
    // only.txt on the left only, ronly.txt on the right only.
    void WriteStateFiles() {
        WriteFile(left() / "a.txt", "same");
        WriteFile(right() / "a.txt", "same");
        WriteFile(left() / "b.txt", "newer", BaseTime + 3600);
        WriteFile(right() / "b.txt", "older", BaseTime);
        WriteFile(left() / "only.txt", "left only");
        WriteFile(right() / "ronly.txt", "right only");
    }
    virtual void ConfigurePreferences() {}

    void WaitLoaded() {
        ASSERT_TRUE(PumpUntil([] {
            return CurrentSession && CurrentSession->Root && CurrentSession->Root->Built.load() &&
                   CurrentSession->Operations->GetCount() == 0;
        })) << "the comparison did not load";
        QApplication::processEvents();
    }
    void WaitIdle() {
        ASSERT_TRUE(PumpUntil([] { return CurrentSession->Operations->GetCount() == 0; }));
        QApplication::processEvents();
    }

    fs::path SessionsFile() const { return tmp_.Path() / "Sessions.xml"; }
    fs::path left() const { return tmp_.Path() / "L"; }
    fs::path right() const { return tmp_.Path() / "R"; }
    TDisplayList& list() const { return *CurrentSession->DisplayList; }

    // The row of a pair by its path below the base folders ("d/x.txt").
    int32_t RowOf(const std::string& path) const {
        for (int32_t r = 0; r < list().Count(); ++r) {
            TEntryCompare* pair = list().GetNode(r);
            std::string p = pair->GetName();
            for (TFolderCompare* f = pair->Parent; f && f->Parent; f = f->Parent) p = f->GetName() + "/" + p;
            if (p == path) return r;
        }
        return -1;
    }
    TEntryCompare* PairOf(const std::string& path) const { return list().GetNode(RowOf(path)); }

    // The middle of a row at x pixels from the middle of the listing.
    QPoint RowPoint(int32_t row, int fromMiddle) const {
        TDblListBox* l = form->Listing;
        const int y = (row - l->GetTopIndex()) * l->GetRowHeight() + l->GetRowHeight() / 2;
        return QPoint(l->viewport()->width() / 2 + fromMiddle, y);
    }
    void Click(int32_t row, int fromMiddle, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseClick(form->Listing->viewport(), b, mods, RowPoint(row, fromMiddle));
    }

    TTempFolder tmp_{"zvfv"};
    bool reopened_ = false;
    std::unique_ptr<TSessionManager> manager_;
    std::unique_ptr<TDirectoryViewerForm> form;
};

// The same with the background content-comparison thread running.
class TComparingWindowFixture : public TFolderWindowFixture {
protected:
    void SetUp() override {
        StartCompareThread();
        TFolderWindowFixture::SetUp();
    }
    void TearDown() override {
        TFolderWindowFixture::TearDown();
        StopCompareThread();
    }
};

// The same with the program's operation dialogs and windows in place, so
// the file commands show what they show in the program.
class TOperationWindowFixture : public TFolderWindowFixture {
protected:
    void SetUp() override {
        TFolderWindowFixture::SetUp();
        RegisterAllOperationDialogs();
        InstallOperationWindows(form.get());
    }
    void TearDown() override {
        UninstallOperationWindows();
        TFolderWindowFixture::TearDown();
    }
};

} // namespace foldertest
