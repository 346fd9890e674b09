// The stream cache over entries of the local disk: exact keys, the budget in
// bytes and in items, renames, removals and copies that vanished.
#include "test_local_fixture.h"

#include "entStreamCache.h"

#include <filesystem>

using namespace localtest;

namespace {

namespace fs = std::filesystem;

class StreamCacheTest : public LocalDiskTest {
protected:
    // The cache and its budget are global, so a test starts from an empty cache and the default
    // budget.
    void SetUp() override {
        LocalDiskTest::SetUp();
        FreeStreamCache();
        StreamCacheSize = DefaultStreamCacheSize;
    }
    void TearDown() override {
        FreeStreamCache();
        RemovePrivateTempFolder(); // made again by the next user
        StreamCacheSize = DefaultStreamCacheSize;
        LocalDiskTest::TearDown();
    }
    // Refresh makes root see the new file. Tests keep the pointers of earlier calls, so entries
    // have to survive later refreshes.
    TEntry* File(const std::string& name, size_t size) {
        WriteFile(tmp / name, std::string(size, 'x'));
        root->Refresh();
        return Child(root, name);
    }
    // True is a hit. A miss registers the entry at once and gives the path of its copy for the
    // caller to fill, so asking also changes the cache.
    bool Cache(TEntry* entry, std::string* copy = nullptr) {
        std::string fileName;
        const bool hit = StreamCache().GetCacheFile(entry, 0, fileName);
        if (copy) *copy = fileName;
        return hit;
    }
};

TEST_F(StreamCacheTest, KeysAreExactSoCaseVariantsHaveTheirOwnCopies) {
    // The two names need a disk that tells case apart; otherwise the second write would land in
    // the first file.
    TEntry* upper = File("A.txt", 10);
    TEntry* lower = File("a.txt", 10);
    std::string upperCopy, lowerCopy;
    EXPECT_FALSE(Cache(upper, &upperCopy));
    WriteFile(upperCopy, "upper content");
    EXPECT_FALSE(Cache(lower, &lowerCopy)) << "another file, not a hit on A.txt";
    EXPECT_NE(upperCopy, lowerCopy);
    EXPECT_TRUE(Cache(upper));
    EXPECT_EQ(ReadFile(upperCopy), "upper content");
    int32_t index;
    EXPECT_TRUE(StreamCache().Find(upper->GetFullPath(), index));
    EXPECT_FALSE(StreamCache().Find(tmp / "A.TXT", index));
}

TEST_F(StreamCacheTest, TheBudgetEvictsTheLeastRecentlyUsedCopies) {
    StreamCacheSize = 150;
    TEntry* a = File("a", 50);
    TEntry* b = File("b", 50);
    TEntry* c = File("c", 50);
    TEntry* d = File("d", 50);
    std::string copy;
    for (TEntry* e : {a, b}) {
        Cache(e, &copy);
        WriteFile(copy, std::string(50, 'c'));
    }
    EXPECT_TRUE(Cache(a)) << "used again: now the newest";
    Cache(c, &copy);
    WriteFile(copy, std::string(50, 'c'));
    EXPECT_EQ(StreamCache().Count(), 3u) << "150 bytes fit the budget exactly";
    // The total would be 200 of 150 bytes, so one copy has to go. The hit on a moved it behind b,
    // which makes the order of use b, a, c, and b is evicted.
    Cache(d, &copy);
    EXPECT_EQ(StreamCache().Count(), 3u);
    EXPECT_TRUE(Cache(a));
    EXPECT_TRUE(Cache(c));
    // Checked last, because this miss caches b again and pushes out another copy.
    EXPECT_FALSE(Cache(b)) << "the oldest went first";
}

TEST_F(StreamCacheTest, AFileLargerThanTheBudgetEvictsEverythingAndIsCachedAnyway) {
    std::string copy;
    for (const char* name : {"x", "y"}) {
        Cache(File(name, 10), &copy);
        WriteFile(copy, "0123456789");
    }
    WriteFile(tmp / "big", "");
    // Eviction needs this size to exceed DefaultStreamCacheSize. The copy is not filled here, so
    // the entry's own size is what counts.
    fs::resize_file(tmp / "big", 5000000);
    root->Refresh();
    EXPECT_FALSE(Cache(Child(root, "big")));
    EXPECT_EQ(StreamCache().Count(), 1u);
    EXPECT_TRUE(Cache(Child(root, "big")));
}

TEST_F(StreamCacheTest, NoMoreThanTheItemLimit) {
    root->EnsureLoaded();
    // One entry more than the limit is asked for, so n0, the oldest, has to leave.
    for (size_t i = 0; i <= MaxStreamCacheItems; ++i) {
        const std::string n = std::to_string(i);
        Cache(root->GetOrCreateChild("n" + n, ekFile));
    }
    EXPECT_EQ(StreamCache().Count(), MaxStreamCacheItems);
    int32_t index;
    EXPECT_FALSE(StreamCache().Find(tmp / "n0", index));
}

TEST_F(StreamCacheTest, RenameRemoveAndVanishedCopies) {
    TEntry* f = File("f", 4);
    std::string copy;
    Cache(f, &copy);
    WriteFile(copy, "data");
    // Taken before the rename, since GetFullPath gives the new path afterwards and the cache still
    // holds the old key.
    const std::string oldKey = f->GetFullPath();
    f->Rename("g");
    StreamCacheRename(oldKey, f);
    std::string renamed;
    EXPECT_TRUE(Cache(f, &renamed)) << "reachable under the new path";
    EXPECT_EQ(renamed, copy);

    // Writing truncates the copy for a new fill.
    std::unique_ptr<TStream> stream;
    EXPECT_TRUE(StreamCache().OpenCacheStream(f, 1, stream));
    EXPECT_EQ(stream->GetSize(), 0);
    stream.reset();

    fs::remove(copy);
    EXPECT_FALSE(Cache(f)) << "a copy that vanished is a miss";
    // The miss made a new file at the same path, so copy is still the right name to check below.
    EXPECT_TRUE(fs::exists(copy));

    StreamCacheRemove(f);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(StreamCache().Count(), 0u);

    Cache(f, &copy);
    FreeStreamCache();
    EXPECT_FALSE(fs::exists(copy)) << "freeing the cache deletes its copies";
}

} // namespace
