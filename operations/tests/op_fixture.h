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

// Whatever test set it last before the trash was first used decides.
inline fs::path TrashHome() {
    const char* home = std::getenv("XDG_DATA_HOME");
    return fs::path(home ? home : "") / "Trash";
}

// Takes the trashed copy of original out of the trash again; false when the
// trash holds none.
inline bool TakeFromTrash(const fs::path& original) {
    std::error_code ec;
    for (const auto& info : fs::directory_iterator(TrashHome() / "info", ec)) {
        std::ifstream in(info.path());
        std::string line;
        bool match = false;
        while (std::getline(in, line))
            if (line == "Path=" + original.string()) match = true;
        if (!match) continue;
        const fs::path file = TrashHome() / "files" / info.path().stem();
        const bool found = fs::exists(file);
        fs::remove_all(file, ec);
        fs::remove(info.path(), ec);
        return found;
    }
    return false;
}

// The original paths of everything in the trash, sorted.
inline std::vector<std::string> TrashedPaths() {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& info : fs::directory_iterator(TrashHome() / "info", ec)) {
        std::ifstream in(info.path());
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Path=", 0) == 0) paths.push_back(line.substr(5));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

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
        std::string pattern = (fs::temp_directory_path() / "zvopframe-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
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
        std::error_code ec;
        fs::remove_all(dir_, ec);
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
    fs::path dir_;
    std::unique_ptr<TSessionManager> manager_;
    TCurrentSession* session = nullptr;
};

} // namespace optest
