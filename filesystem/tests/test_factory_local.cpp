// The program's factory over the local disk: any absolute path becomes an
// entry with exact (case-sensitive) names, or none when it does not exist.
#include "entFactory.h"
#include "entLocal.h"
#include "ent_test_storage.h"

#include <gtest/gtest.h>

using namespace enttest;

namespace {

class LocalFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateEntryFactory();
        WriteFile(folder / "Dir/file.txt", "x");
        WriteFile(folder / "dir/other.txt", "y");
        WriteFile(folder / "blank /inside", "z");
    }
    void TearDown() override { FreeEntryFactory(); }

    TTempFolder folder;
};

TEST_F(LocalFactoryTest, EveryExistingPathBecomesItsEntry) {
    struct Row {
        std::string path;
        std::string expected; // display path; "" for no entry
    };
    const std::string base = folder.path();
    const Row rows[] = {
        {base + "/Dir/file.txt", base + "/Dir/file.txt"},
        {base + "/dir/other.txt", base + "/dir/other.txt"},
        {base + "/dir/file.txt", ""},
        {base + "/DIR", ""},
        {base + "/Dir/./../dir/other.txt", base + "/dir/other.txt"},
        {base + "/blank /inside", base + "/blank /inside"},
        {base + "/blank/inside", ""},
        {base + "/Dir/file.txt/x", ""},
        {base + "/missing", ""},
        {"relative/path", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        TEntry* entry = FactoryOpenPath(row.path);
        EXPECT_EQ(entry ? entry->GetDisplayPath() : std::string(), row.expected);
    }
    // One open root serves every path.
    TEntry* a = FactoryOpenPath(base + "/Dir/file.txt");
    TEntry* b = FactoryOpenPath(base + "/dir");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(RootContainerOf(a), RootContainerOf(b));
    EXPECT_TRUE(IsLocalDiskEntry(a));
}

TEST_F(LocalFactoryTest, MissingFoldersAreCreatedWhenAsked) {
    TEntry* entry = nullptr;
    ASSERT_TRUE(FactoryOpenPathEx(folder / "new/deeper", ekFolder, efoCreateMissing, entry));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "new/deeper"));
    EXPECT_EQ(entry->GetDisplayPath(), folder / "new/deeper");
    EXPECT_FALSE(FactoryOpenPathEx(folder / "Dir", ekFolder, efoFailIfExists, entry));
}

TEST_F(LocalFactoryTest, AnEntryHeldPastTheFactoryOutlivesItAndIsFreedOnce) {
    TEntry* entry = FactoryOpenPath(folder / "Dir/file.txt");
    ASSERT_NE(entry, nullptr);
    entry->AddRef();
    FreeEntryFactory();
    EXPECT_EQ(entry->GetDisplayPath(), folder / "Dir/file.txt");
    entry->Release();
    CreateEntryFactory();
    EXPECT_NE(FactoryOpenPath(folder / "Dir/file.txt"), nullptr);
}

} // namespace
