// A loaded comparison of two real folder trees in a temporary folder, every
// folder expanded, for running file operations headless: derived fixtures
// write their files in BuildTrees, select rows and run operations.
#pragma once

#include "entFactory.h"
#include "entLocal.h"
#include "entNotifier.h"
#include "opBase.h"
#include "sesCurrent.h"
#include "zvDispatcher.h"
#include "zvTempFolder.h"
#include "zvTestTrash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace optest {

namespace fs = std::filesystem;

// 2021-06-01 12:00:00 UTC.
constexpr int64_t BaseTime = 1622548800;

inline void WriteFile(const fs::path& p, size_t size, int64_t seconds = BaseTime) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << std::string(size, 'x');
    }
    timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

inline void WriteTextFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline int64_t MTime(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtime;
}

// The trash of this run: the user's trash is never touched.
inline const TTestTrash trashHome("zvop-trash");

struct TLocksFirst {
    TLocksFirst() {
        MarkMainThread();
        InitCompareLocks();
        InitEntryChangeNotifierLock();
    }
};

class TOpFixture : public testing::Test {
protected:
    void SetUp() override {
        CaseSensitiveNames = true;
        ExpandAllOnLoad = false;
        BuildTrees();
        CreateEntryFactory();
        manager_ = std::make_unique<TSessionManager>(true);
        GlobalSessionManager = manager_.get();
        CreateCurrentSession();
        session = CurrentSession;
        session->LoadFolders(left().string(), right().string());
        PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
        WaitIdle();
        if (ExpandOnSetUp()) {
            session->ExpandAll();
            WaitIdle();
        }
    }

    // The files of both sides, written before the comparison is loaded.
    virtual void BuildTrees() {}
    // Whether every folder is expanded once the comparison is loaded.
    virtual bool ExpandOnSetUp() const { return true; }

    // A fresh comparison of the same folders with no folder below the root
    // opened: without the background scan, which would open them.
    void ReloadUnopened() {
        session->SetAutoScan(false);
        session->ReloadComparison();
        PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no reload");
        WaitIdle();
    }

    void TearDown() override {
        FreeCurrentSession();
        GlobalSessionManager = nullptr;
        manager_.reset();
        if (TEntryFactory* factory = TEntryFactory::Instance()) factory->CloseAllRoots();
        FreeEntryFactory();
        if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
        ProcessMainThreadQueue();
    }

    fs::path left() const { return dir_ / "L"; }
    fs::path right() const { return dir_ / "R"; }

    template <class Pred> void PumpUntil(Pred pred, const char* what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            ProcessMainThreadQueue();
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << what;
            WaitForMainThreadWork(5);
        }
    }
    void WaitIdle() {
        PumpUntil([&] { return session->Operations->GetCount() == 0; }, "operations did not end");
        ProcessMainThreadQueue();
    }

    // The row of a pair by its path below the root ("d/x.txt").
    int32_t RowOf(const std::string& path) {
        TDisplayList& list = *session->DisplayList;
        for (int32_t r = 0; r < list.Count(); ++r) {
            TEntryCompare* pair = list.GetNode(r);
            std::string p = pair->GetName();
            for (TFolderCompare* f = pair->Parent; f && f->Parent; f = f->Parent)
                p = f->GetName() + "/" + p;
            if (p == path) return r;
        }
        ADD_FAILURE() << "no row " << path;
        return -1;
    }
    void Select(const std::vector<std::string>& paths, int32_t sides) {
        for (const std::string& p : paths)
            session->DisplayList->SetRowSides(RowOf(p), sides);
    }
    // "name:side:status" per item.
    static std::vector<std::string> ItemsOf(TOpList& op) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < op.ItemCount(); ++i) {
            TOpItem* item = op.GetItem(i);
            out.push_back(item->Pair->GetName() + ":" + std::to_string(item->Sides) + ":" +
                          std::to_string(item->Status));
        }
        return out;
    }

    TLocksFirst locks_;
    TTempFolder temp_{"zvopframe"};
    const fs::path dir_ = temp_.Path();
    std::unique_ptr<TSessionManager> manager_;
    TCurrentSession* session = nullptr;
};

} // namespace optest
