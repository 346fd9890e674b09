// A local-disk root over a temporary folder, with scripted answers to every
// question the disk may ask, for the local-disk, move and link tests.
#pragma once

#include "entConfirmReplace.h"
#include "entLocal.h"
#include "ent_test_storage.h"
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvTestBoxes.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace localtest {

using namespace enttest;

// The replace question: answers taken in order; then the fallback.
class TScriptedReplace : public IConfirmReplaceQuestion {
public:
    int Ask(const TConfirmReplaceInfo& info) override {
        questions.push_back(info.Question);
        if (answers.empty()) return fallback;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<std::string> questions;
    std::deque<int> answers;
    int fallback = mrNo;
};

inline bool IsRoot() {
    return ::geteuid() == 0;
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

inline dev_t DeviceOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_dev;
}

class LocalDiskTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        SetMessageBoxPresenter(&boxes);
        SetConfirmReplaceQuestion(&replace);
        ScriptConfirmMode = cmPrompt;
        OperationAnswers = 0;
        OperationCancelled = false;
        ByteCountingOn = true;
        MoveInProgress = false;
        CaseSensitiveNames = true;
        OperationProgress.Reset();
        SetDiskSettingsSource([this] { return settings; });
        SetEntryLayerSettingsSource([this] {
            TEntryLayerSettings s;
            s.Recycle = recycle;
            return s;
        });
        root = new TLocalDiskContainer(tmp.path(), ekRoot, nullptr);
        root->AddRef(); // as the factory holds an open root
    }
    void TearDown() override {
        if (root) root->Release();
        SetDiskSettingsSource(nullptr);
        SetEntryLayerSettingsSource(nullptr);
        SetConfirmReplaceQuestion(nullptr);
        SetMessageBoxPresenter(nullptr);
        OperationCancelled = false;
        OperationAnswers = 0;
    }
    // A fresh tree over the folder, as after closing and opening again.
    void Reopen() {
        root->Release();
        root = new TLocalDiskContainer(tmp.path(), ekRoot, nullptr);
        root->AddRef();
    }
    // The child of that exact name, loading the folder.
    TEntry* Child(TContainer* folder, const std::string& name) {
        folder->EnsureLoaded();
        int32_t index;
        return folder->FindExactName(name, index) ? folder->GetChild(index) : nullptr;
    }
    TContainer* Folder(TContainer* folder, const std::string& name) {
        TEntry* e = Child(folder, name);
        return e ? e->AsContainer() : nullptr;
    }
    std::vector<std::string> Names(TContainer* folder) {
        folder->EnsureLoaded();
        std::vector<std::string> names;
        for (int32_t i = 0; TEntry* e = folder->GetChild(i); ++i)
            names.push_back(e->Name);
        return names;
    }
    // The message of what fn raises; "" when it raises nothing.
    template <class Fn> static std::string ErrorOf(Fn fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    TTempFolder tmp;
    TDiskSettings settings;
    bool recycle = false;
    TTestBoxes boxes{mrNo, TTestBoxes::ErrorsApart};
    TScriptedReplace replace;
    TLocalDiskContainer* root = nullptr;
};

} // namespace localtest
