// A local folder with files as entries, for the tests that load and save
// sides through text rules.
#pragma once

#include "entLocal.h"
#include "ruleFreeForm.h"
#include "textLineRecord.h"
#include "zvDispatcher.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace loadtest {

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ToolPath(const char* name) {
    return std::string(ZV_TEST_TOOLS_DIR) + "/" + name;
}

// The text a record stands for, as UTF-8 for messages (ASCII tests only).
inline std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

inline std::string TextOf(const TLineRecord* record) {
    std::u16string text;
    RebuildLine(record, text);
    return Narrow(text);
}

class LocalFilesTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        root = new TLocalDiskContainer(tmp.path(), ekRoot, nullptr);
        root->AddRef();
    }
    void TearDown() override {
        if (root) root->Release();
    }
    // A file of that name and content, as an entry of the folder.
    TEntry* File(const std::string& name, const std::string& content) {
        WriteFile(tmp / name, content);
        return Entry(name);
    }
    TEntry* Entry(const std::string& name) {
        root->Refresh();
        root->EnsureLoaded();
        int32_t index = 0;
        return root->FindExactName(name, index) ? root->GetChild(index) : nullptr;
    }

    TTempFolder tmp;
    TLocalDiskContainer* root = nullptr;
};

} // namespace loadtest
