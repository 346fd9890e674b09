// Cellara.zvp loaded by the program's plug-in host and driven through the
// viewer manager: results reported to the host, closing while a comparison
// runs, and the option page.
#include "celModalAnswerer.h"
#include "entFactory.h"
#include "zvColorButton.h"
#include "zvLocation.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestCaptions.h"
#include "zvTestBoxes.h"
#include "zvTestViewerHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Builds a small program folder that holds just this plug-in and lets the real host load it. Tests
// drive windows through the viewer manager, or call the entries of the plug-in's own record
// directly when they need its raw answer. What the plug-in reports is collected in owner.messages,
// and its modal dialogs are answered by a timer.
class CellaraPlugin : public ::testing::Test {
protected:
    std::unique_ptr<TModalAnswerer> dialogs = std::make_unique<TModalAnswerer>();
    TTempFolder temp{"zv-cellara"};
    TTestBoxes boxes;
    TRecordingViewerOwner owner;
    std::unique_ptr<TTestViewerHost> host;
    // Comes from the loaded module and is not freed here, so it is for use only while host exists.
    TViewerInfoRec* viewer = nullptr;

    void SetUp() override {
        const std::string program = temp / "program";
        fs::create_directories(program);
        fs::copy_file(ZV_CELLARA_PLUGIN, fs::path(program) / "Cellara.zvp");
        // Has to be set before the host is created, which looks for plug-ins there; the count of 1
        // below confirms that it found the copy.
        SetProgramFolderForTesting(program);
        SetMessageBoxPresenter(&boxes);
        // The settings go to a file in the temporary folder, so a test neither reads nor changes
        // the user's own.
        InitGlobalSettings(ssIni, temp / "ZV2.ini");
        CreateEntryFactory();
        SetViewerMainWindow(&owner);
        host = std::make_unique<TTestViewerHost>();
        ASSERT_EQ(host->plugins->GetCount(), 1) << (boxes.texts.empty() ? "" : boxes.texts.front());
        const TPlugin& plugin = host->plugins->GetPlugin(0);
        // Asks the module for its exported function and calls it with index 0 for the first
        // viewer. This gives the tests the record itself, without the manager in between.
        viewer = reinterpret_cast<TGetZVViewerInfo>(::dlsym(plugin.Module, "GetZVViewerInfo"))(0);
        ASSERT_NE(viewer, nullptr);
    }
    void TearDown() override {
        // Undoes SetUp in exactly the reverse order. The host goes first because it was created
        // last, on top of the settings, the factory and the main window.
        host.reset();
        SetViewerMainWindow(nullptr);
        FreeEntryFactory();
        FreeGlobalSettings();
        SetMessageBoxPresenter(nullptr);
        SetProgramFolderForTesting("");
    }
    std::string File(const std::string& name, const std::string& text) {
        const std::string path = temp / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Gives the codes in order of arrival, so a message carrying 0 becomes code 1. It covers
    // everything since owner.messages was last cleared, not just the latest comparison.
    std::vector<int> Results() const {
        std::vector<int> codes;
        for (const auto& m : owner.messages)
            if (m.Message == MsgComparisonResult) codes.push_back(static_cast<int>(m.LParam) + 1); // the host sends code - 1
        return codes;
    }
    TViewerWindow Open(const std::vector<std::string>& files) {
        TZVViewerManager& vm = *host->viewers;
        TViewerWindow w = vm.CreateViewer(&owner, "Cellara");
        vm.ShowViewer(w);
        static_cast<QWidget*>(w)->resize(900, 500);
        vm.OpenFiles(w, files, true);
        QCoreApplication::processEvents();
        return w;
    }
    // For a window with no comparison running, which must agree to close at once. Closing only
    // asks the window; freeing is the separate second step.
    void Close(TViewerWindow w) {
        EXPECT_TRUE(host->viewers->CloseViewer(w));
        host->viewers->FreeViewer(w);
    }
};

TEST_F(CellaraPlugin, TheRecordsCarryCellarasValues) {
    const TPluginInfoRec* info = host->plugins->GetPlugin(0).Info;
    EXPECT_STREQ(info->Name, "Cellara");
    EXPECT_STREQ(info->VersionText, "2.4.1");
    EXPECT_STREQ(viewer->Name, "Cellara");
    // The set a user adds for the viewer: comma-separated files only, so
    // web pages and other text stay with the text window.
    EXPECT_STREQ(viewer->RulesName, "Delimited Text Files");
    EXPECT_STREQ(viewer->FileMasks, "*.csv");
    EXPECT_NE(viewer->CompareFiles, nullptr);
}

// Many shuffled rows: sorting them keeps the comparison busy for a while.
std::string BigTable(uint32_t seed) {
    std::vector<int> ids(150000);
    for (size_t k = 0; k < ids.size(); ++k)
        ids[k] = static_cast<int>(k);
    // Different seeds give the same rows in a different order. The value depends on the id alone,
    // so id 3 is "3,value 21" in every table.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
    std::string text = "id,value\n";
    for (int id : ids)
        text += std::to_string(id) + ",value " + std::to_string(id * 7) + "\n";
    return text;
}

TEST_F(CellaraPlugin, EveryComparisonIsReportedButNotOneWithASideThatFailedToLoad) {
    // Against a, b has the same rows in another order, c has z in place of y, and d differs only
    // in the case of one letter. These give same, different and similar in turn.
    const std::string a = File("a.csv", "id,v\n1,x\n2,y\n"), b = File("b.csv", "id,v\n2,y\n1,x\n"),
                      c = File("c.csv", "id,v\n1,x\n2,z\n"), d = File("d.csv", "id,v\n1,X\n2,y\n");
    TViewerWindow w = Open({a, b});
    EXPECT_EQ(static_cast<QWidget*>(w)->windowTitle(), "a.csv [Cellara]");
    host->viewers->OpenFiles(w, {a, c}, true);
    host->viewers->OpenFiles(w, {a, d}, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(Results(), (std::vector<int>{ZV_PCR_SAME, ZV_PCR_DIFFERENT, ZV_PCR_SIMILAR}));

    // A side that cannot be read, and both: the box, and no result.
    owner.messages.clear();
    // A folder with a file's name exists but cannot be read as a file, while gone.csv does not
    // exist at all, so two kinds of failure are covered.
    fs::create_directory(temp / "folder.csv");
    host->viewers->OpenFiles(w, {a, temp / "folder.csv"}, true);
    host->viewers->OpenFiles(w, {temp / "gone.csv", temp / "folder.csv"}, true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Results().empty());
    ASSERT_GE(dialogs->texts.size(), 2u);
    // rfind with position 0 tests whether the text begins with this message. The first box is
    // about the folder, because the left file of that call loads.
    EXPECT_EQ(dialogs->texts.front().rfind("Error loading " + temp / "folder.csv", 0), 0u) << dialogs->texts.front();
    Close(w);
}

TEST_F(CellaraPlugin, TheCompareEntryAnswersWithoutAWindow) {
    const std::string a = File("a.csv", "id,v\n1,x\n2,y\n"), b = File("b.csv", "id,v\n2,y\n1,x\n"),
                      c = File("c.csv", "id,v\n1,x\n2,z\n");
    int32_t percent = 0, cancel = 0;
    auto compare = [&](const std::string& left, const std::string& right) {
        uint16_t answer = 0;
        // The host asks on its worker threads.
        std::thread worker([&] { answer = viewer->CompareFiles(left.c_str(), right.c_str(), ZV_OM_LOCAL_FILES, &percent, &cancel); });
        // The worker writes answer through a reference, so it has to finish before the value is
        // read and goes out of scope.
        worker.join();
        return answer;
    };
    EXPECT_EQ(compare(a, b), ZV_PCR_SAME);
    EXPECT_EQ(compare(a, c), ZV_PCR_DIFFERENT);
    // A side that cannot be read is never "same".
    EXPECT_EQ(compare(a, temp / "missing.csv"), ZV_PCR_UNKNOWN);
}

TEST_F(CellaraPlugin, CloseWhileComparingAnswersNoAndClosesOnceCancelled) {
    const std::string a = File("a.csv", BigTable(1)), b = File("b.csv", BigTable(2));
    TZVViewerManager& vm = *host->viewers;
    TViewerWindow w = vm.CreateViewer(&owner, "Cellara");
    vm.ShowViewer(w);
    auto* form = static_cast<QWidget*>(w);
    // Marks that the viewer has not been asked yet, so that the timer asks only once.
    int32_t answer = -5;
    bool wasBusy = false;
    // The viewer is disabled while its comparison runs.
    QTimer poll;
    // No events are handled between starting and stopping the timer except inside OpenFiles, so
    // this runs in the middle of that call. An active modal dialog is passed over, since the
    // window is then waiting for an answer and not comparing.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (answer != -5 || QApplication::activeModalWidget() || form->isEnabled()) return;
        wasBusy = true;
        // Calls the plug-in's entry directly to see its own answer; the 0 expected below means
        // that it did not close yet.
        answer = viewer->CloseViewer(w);
    });
    poll.start(1);
    vm.OpenFiles(w, {a, b}, true);
    poll.stop();
    ASSERT_TRUE(wasBusy);
    EXPECT_EQ(answer, 0);
    // The refused close is carried out later, once the comparison has stopped, so events must be
    // handled before the window is seen to be gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Results().empty());
    bool closedNotice = false;
    for (const auto& m : owner.messages)
        closedNotice |= m.Message == MsgViewerClosed;
    EXPECT_TRUE(closedNotice);
    // The window has already closed itself, so only the freeing is left to do.
    vm.FreeViewer(w);
}

TEST_F(CellaraPlugin, FreeWhileComparingCancelsAndWaits) {
    const std::string a = File("a.csv", BigTable(3)), b = File("b.csv", BigTable(4));
    TZVViewerManager& vm = *host->viewers;
    TViewerWindow w = vm.CreateViewer(&owner, "Cellara");
    vm.ShowViewer(w);
    // Becomes null when the window is destroyed, which lets the timer and the check below notice
    // that without touching a dead object.
    QPointer<QWidget> form = static_cast<QWidget*>(w);
    bool freed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (freed || !form || QApplication::activeModalWidget() || form->isEnabled()) return;
        // Set before the call, so that the timer cannot free the window a second time if events
        // are handled while the call waits.
        freed = true;
        viewer->FreeViewer(w);
    });
    poll.start(1);
    vm.OpenFiles(w, {a, b}, true);
    poll.stop();
    EXPECT_TRUE(freed);
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(Results().empty());
    // The manager's own record of the window goes too.
    vm.FreeViewer(w);
}

TEST_F(CellaraPlugin, TheOptionPageAppliesItsValuesToTheStore) {
    TPropertiesInfoRec* props = host->plugins->GetPlugin(0).Properties;
    QWidget sheet;
    sheet.resize(500, 600);
    sheet.show();
    auto* page = static_cast<QWidget*>(props->CreatePage(&sheet, 0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), "Cellara|Cellara Settings");
    EXPECT_TRUE(captiontest::ShownAmpersands(page).empty()) << captiontest::ShownAmpersands(page).size();
    // The page is known here only as a plain widget, so the box is found by its caption, ampersand
    // included.
    for (QCheckBox* box : page->findChildren<QCheckBox*>())
        if (box->text() == "Horizontal &line between mismatched sections") box->setChecked(true);
    props->ApplyPages();
    TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Cellara");
    EXPECT_TRUE(GlobalSettings->ReadBool("HorizLines"));
    // The test changes no colour, so this value shows that applying also stores settings the user
    // left alone.
    EXPECT_EQ(GlobalSettings->ReadString("Text0"), "$000000;$FFFFFF");
    key.Close();
    // Freed through the plug-in while its parent sheet still exists; the sheet goes at the end of
    // the test.
    props->FreePage(0);
}

} // namespace
