// Folder pairs that leave the tree while a session operation works on them:
// a folder deleted on disk on both sides is taken out of the tree by the
// change that reports it, while an expand walk, an expand or the background
// scan still holds it. Nothing may reach it once freed, and it must be freed
// once they let go. Run under AddressSanitizer, a pair reached after its free
// ends the run.
#include "entFactory.h"
#include "entNotifier.h"
#include "sesCurrent.h"
#include "zvDispatcher.h"
#include "zvTestNames.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}


struct TLocksFirst {
    TLocksFirst() {
        MarkMainThread();
        InitCompareLocks();
        InitEntryChangeNotifierLock();
    }
};

class PairLifetimeTest : public testing::Test {
protected:
    void SetUp() override {
        CaseSensitiveNames = true;
        ExpandAllOnLoad = false;
        dir_ = tmp_.Path();
        CreateEntryFactory();
        manager_ = std::make_unique<TSessionManager>(true);
        GlobalSessionManager = manager_.get();
        CreateCurrentSession();
        session = CurrentSession;
        session->OnLoadDone = [this](TCurrentSession*) { ++loads; };
    }

    void TearDown() override {
        FreeCurrentSession();
        GlobalSessionManager = nullptr;
        manager_.reset();
        if (TEntryFactory* factory = TEntryFactory::Instance()) factory->CloseAllRoots();
        FreeEntryFactory();
        if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
        ProcessMainThreadQueue();
        BackgroundScanning = false;
    }

    fs::path Side(int32_t side) const { return dir_ / (side == 1 ? "L" : "R"); }

    template <class Pred> void PumpUntil(Pred pred, const char* what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            ProcessMainThreadQueue();
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << what;
            WaitForMainThreadWork(5);
        }
    }

    void WaitIdle() {
        PumpUntil([&] { return session->Operations->GetCount() == 0 && !BackgroundScanRunning(); },
                  "operations did not end");
        if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
        ProcessMainThreadQueue();
    }

    void Load() {
        const int before = loads;
        session->LoadFolders(Side(1).string(), Side(2).string());
        PumpUntil([&] { return loads > before; }, "no load-done");
        WaitIdle();
    }

    // Folders with a file that differs and a subfolder each, on both sides.
    void MakeTrees(const std::vector<std::string>& names) {
        for (int32_t side = 1; side <= 2; ++side)
            for (const std::string& name : names) {
                WriteFile(Side(side) / name / "f.txt", side == 1 ? "1" : "22");
                WriteFile(Side(side) / name / "sub" / "g.txt", "1");
            }
    }

    static TFolderCompare* Child(TFolderCompare* folder, const std::string& name) {
        for (TEntryCompare* c : folder->Children)
            if (c->GetName() == name && c->IsTFolderCompare()) return static_cast<TFolderCompare*>(c);
        return nullptr;
    }

    // The folder is deleted on disk on both sides and the change reaches
    // the root as the notifier delivers it, on the main thread.
    void DeleteOnBothSides(TFolderCompare* folder) {
        const std::string name = folder->GetName();
        TEntryRef left(folder->GetEntry(1));
        TEntryRef right(folder->GetEntry(2));
        fs::remove_all(Side(1) / name);
        fs::remove_all(Side(2) / name);
        session->Root->EntryChangedLeft(left.get(), ecRemoved);
        session->Root->EntryChangedRight(right.get(), ecRemoved);
    }

    // Every pair of the tree, and every row shows one of them at its place.
    void ExpectRowsShowLivePairs() {
        std::unordered_set<TEntryCompare*> live;
        ForEachBuilt(session->Root.get(), [&](TEntryCompare* pair) { live.insert(pair); });
        TDisplayList& list = *session->DisplayList;
        for (int32_t row = 0; row < list.Count(); ++row) {
            TEntryCompare* pair = list.GetNode(row);
            ASSERT_TRUE(live.count(pair)) << "row " << row << " shows a pair outside the tree";
            EXPECT_EQ(list.RowOf(pair), row);
        }
    }

    TLocksFirst locks_;
    TTempFolder tmp_{"zvlifetimes"};
    fs::path dir_;
    std::unique_ptr<TSessionManager> manager_;
    TCurrentSession* session = nullptr;
    int loads = 0;
};

TEST_F(PairLifetimeTest, AFolderRemovedWhileAnOperationHoldsItIsNeverReached) {
    struct TCase {
        const char* name;
        // The folder whose build the operation is caught in, and the one deleted.
        const char* stalled;
        const char* deleted;
        std::function<void(TCurrentSession*, TFolderCompare*)> start;
    };
    const TCase cases[] = {
        // The walk read the root's children before it went into the first.
        {"expand walk, a later sibling", "a", "x",
         [](TCurrentSession* s, TFolderCompare*) { s->ExpandAll(); }},
        {"expand walk, the folder it builds", "a", "a",
         [](TCurrentSession* s, TFolderCompare*) { s->ExpandAll(); }},
        {"expand of one folder", "x", "x", [](TCurrentSession* s, TFolderCompare* f) { s->ExpandFolder(f); }},
        {"background scan", "x", "x", [](TCurrentSession*, TFolderCompare* f) { QueueForBackgroundScan(f); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTrees({"a", "b", "x"});
        session->SetAutoScan(false);
        Load();
        TFolderCompare* root = session->Root.get();
        TFolderCompare* stalled = Child(root, c.stalled);
        TFolderCompare* deleted = Child(root, c.deleted);
        ASSERT_TRUE(stalled && deleted);
        ASSERT_FALSE(stalled->Built);

        c.start(session, stalled);
        // Until the operation is inside the build, waiting for the main thread
        // to pair the children: the change is handled before that. The queue
        // is drained only while the build has not begun.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Under heavy load the whole build can slip through between two
        // drains; the deletion is then an ordinary change of a built folder,
        // which must come out just as clean.
        while (!(stalled->Busy.load() && WaitForMainThreadWork(0)) && !stalled->Built.load()) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the build did not start";
            if (WaitForMainThreadWork(5) && !stalled->Busy.load()) ProcessMainThreadQueue();
        }
        DeleteOnBothSides(deleted);
        EXPECT_EQ(Child(root, c.deleted), nullptr);
        WaitIdle();

        EXPECT_EQ(Child(root, c.deleted), nullptr);
        ExpectRowsShowLivePairs();
        session->CloseComparison();
    }
}

TEST_F(PairLifetimeTest, FoldersDeletedWhileLoadExpandAndScanRunAreTakenOutCleanly) {
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i)
        names.push_back(Numbered("d", 100 + i));
    session->SetAutoScan(true);
    session->SetExpandOnLoad(true);
    session->SetExpandDiffsOnly(false);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        MakeTrees(names);
        const int before = loads;
        session->LoadFolders(Side(1).string(), Side(2).string());
        // Once the root is built the expand walk and the scan start; the
        // deletions are read back while they run.
        PumpUntil([&] { return session->Root->Built.load() || loads > before; }, "root not built");
        for (size_t k = round % 2; k < names.size(); k += 2) {
            fs::remove_all(Side(1) / names[k]);
            fs::remove_all(Side(2) / names[k]);
        }
        session->RefreshBaseFolders(true);
        PumpUntil([&] { return loads > before; }, "no load-done");
        WaitIdle();
        // A re-read racing a listing of the deleted folder can miss its
        // removal; a second one, with nothing else running, settles the tree.
        session->RefreshBaseFolders(true);
        WaitIdle();

        for (size_t k = 0; k < names.size(); ++k)
            EXPECT_EQ(Child(session->Root.get(), names[k]) != nullptr,
                      k % 2 != static_cast<size_t>(round % 2))
                << names[k];
        ExpectRowsShowLivePairs();
        session->CloseComparison();
        fs::remove_all(Side(1));
        fs::remove_all(Side(2));
    }
}

} // namespace
