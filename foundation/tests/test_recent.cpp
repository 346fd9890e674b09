/*
 * Checks that recently used lists and last folders survive a trip through a settings store, with
 * the same tests run over the INI, XML and registry kinds. Where a test is about persistence, it
 * saves through one store object and then replaces it with Reopen(), so the values read back come
 * from the file and not from memory. Saving, loading and adding all obey the global MRUSize, which
 * tests change and which must be put back afterwards. The tests outside the fixture cover the list
 * logic in memory and the report of a failed write.
 */
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvRecent.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestEnv.h"
#include "zvTestBoxes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

class RecentTest : public ::testing::TestWithParam<int> {
protected:
    // The environment override comes before Reopen(), because the registry kind gets a key path
    // instead of a file in dir_ and finds its hive through XDG_CONFIG_HOME.
    void SetUp() override {
        MarkMainThread();
        // The registry's hive lives in the test's own folder.
        config_ = std::make_unique<TEnvOverride>("XDG_CONFIG_HOME", dir_ + "/config");
        file_ = GetParam() == ssIni   ? dir_ + "/ZV2.ini"
                : GetParam() == ssXML ? dir_ + "/ZV2.xml"
                                      : std::string("\\Software\\Tresswick Software\\Zorvane");
        oldSize_ = MRUSize.load();
        store_ = Reopen();
    }
    // The store goes first, while XDG_CONFIG_HOME still points into the test's folder; the
    // override is lifted only after that.
    void TearDown() override {
        store_.reset();
        config_.reset();
        MRUSize = oldSize_;
    }
    // A new store object over the same file: what a later run would read.
    std::unique_ptr<TZVSettings> Reopen() { return CreateSettingsStore(GetParam(), file_); }

    // Sorted so that a comparison does not depend on the order in which a store lists its names.
    // The sort is by text, so "10" would come before "2"; the tests stay below ten values.
    TStringList ValueNames(const std::string& key) {
        TStringList names;
        TSettingsKeyGuard g(*store_, key);
        store_->GetValueNames(names);
        g.Close();
        std::sort(names.begin(), names.end());
        return names;
    }
    void WriteValues(const std::string& key, const std::vector<std::pair<std::string, std::string>>& values) {
        TSettingsKeyGuard g(*store_, key);
        for (const auto& [n, v] : values)
            store_->WriteString(n, v);
        // Closed by hand so that a failed save throws here and fails the test; the guard's
        // destructor could only report it.
        g.Close();
    }

    // The order of these members matters: dir_ is initialised from tmp_, and the folder must
    // outlive the store and the override, which are destroyed before it.
    TTempFolder tmp_{"zvrecent"};
    std::string dir_ = tmp_.path();
    std::string file_;
    int32_t oldSize_ = kDefaultMRUSize;
    std::unique_ptr<TEnvOverride> config_;
    std::unique_ptr<TZVSettings> store_;
};

const char kKey[] = "\\Recent\\Folders\\Left";

TEST_P(RecentTest, SavedListReloadsInANewStoreObject) {
    // Blanks, UTF-8 letters, quotes, a semicolon and a dollar sign must all come back byte for
    // byte from each kind of store.
    TStringList list{"/home/u/with blank", "/tmp/b", "/x/\xC3\xA9t\xC3\xA9", "/q/\"quoted\";$x"};
    SaveMRUList(kKey, list, store_.get());
    store_ = Reopen();
    // The old entry shows that loading replaces the list instead of appending to it.
    TStringList back{"stale"};
    LoadMRUList(kKey, back, store_.get());
    EXPECT_EQ(back, list);
}

TEST_P(RecentTest, SavingAShorterListDeletesTheOldValuesPastItsEnd) {
    TStringList older{"a", "b", "c", "d", "e", "f"};
    SaveMRUList(kKey, older, store_.get());
    WriteValues(kKey, {{"Stray", "x"}});
    ASSERT_EQ(ValueNames(kKey), (TStringList{"1", "2", "3", "4", "5", "6", "Stray"}));
    // Six items are saved with room for four: the caller's own list is cut to u, v, w, x, and the
    // values 5 and 6 of the older list go. "Stray" goes as well, so a list's key cannot be shared
    // with other values.
    MRUSize = 4;
    TStringList list{"u", "v", "w", "x", "y", "z"};
    SaveMRUList(kKey, list, store_.get());
    EXPECT_EQ(list, (TStringList{"u", "v", "w", "x"}));
    store_ = Reopen();
    EXPECT_EQ(ValueNames(kKey), (TStringList{"1", "2", "3", "4"}));
    TStringList back;
    LoadMRUList(kKey, back, store_.get());
    EXPECT_EQ(back, list);
}

TEST_P(RecentTest, LoadSkipsGapsAndStopsAtTheListSize) {
    WriteValues(kKey, {{"1", "one"}, {"3", "three"}, {"5", "five"}, {"7", "seven"}, {"x", "other"}});
    struct Row {
        int32_t size;
        TStringList expected;
    };
    // The size limits the numbers looked at, not the items found: with 5, the names 1 to 5 are
    // tried and three of them exist, so "seven" under 7 is left out. Zero and negative sizes still
    // empty the list.
    const Row rows[] = {
        {9, {"one", "three", "five", "seven"}},         {5, {"one", "three", "five"}}, {0, {}}, {-3, {}},
        {INT32_MAX, {"one", "three", "five", "seven"}}, // bounded, so this stays quick
    };
    for (const Row& row : rows) {
        MRUSize = row.size;
        TStringList back{"stale"};
        LoadMRUList(kKey, back, store_.get());
        EXPECT_EQ(back, row.expected) << row.size;
    }
}

TEST_P(RecentTest, LastFolderPersistsAndFallsBackToTheDocumentsFolder) {
    std::string home = dir_ + "/home";
    fs::create_directories(home + "/Docs");
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    const char* oldConfig = getenv("XDG_CONFIG_HOME");
    // The text is copied before setenv, which may invalidate what getenv returned; afterwards
    // oldConfig only tells whether the variable was set.
    std::string savedConfig = oldConfig ? oldConfig : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);

    EXPECT_EQ(ReadLastFolder("\\Snapshot", store_.get()), home); // no user-dirs file
    fs::create_directories(dir_ + "/config");
    std::ofstream(dir_ + "/config/user-dirs.dirs")
        << "# written by a tool\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
           "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
    EXPECT_EQ(ReadLastFolder("\\Snapshot", store_.get()), home + "/Docs");
    fs::remove(home + "/Docs");
    EXPECT_EQ(ReadLastFolder("\\Snapshot", store_.get()), home); // named folder is gone

    WriteLastFolder("\\Snapshot", "/data/with blank", store_.get());
    store_ = Reopen();
    EXPECT_EQ(ReadLastFolder("\\Snapshot", store_.get()), "/data/with blank");

    setenv("HOME", oldHome.c_str(), 1);
    if (oldConfig)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// Two copies of the program, each with its own store over the same settings,
// put their pairs of sides first in the left and right lists at the same
// time, as a comparison does when it loads: every pair stays, each copy's in
// its order, and the lists stay paired item by item.
TEST_P(RecentTest, TwoCopiesSavingAtOnceKeepTheLeftAndRightListsPaired) {
    // Both copies together save 24 pairs, and a smaller limit would trim some of them away.
    MRUSize = kMaxMRUSize;
    constexpr int kPairsPerCopy = 12;
    const std::string leftKey = "\\Recent\\Folders\\Left", rightKey = "\\Recent\\Folders\\Right";
    auto copy = [&](const std::string& tag) {
        std::unique_ptr<TZVSettings> store = Reopen();
        // What the copy holds in memory since it started.
        TStringList left, right;
        for (int i = 0; i < kPairsPerCopy; ++i) {
            const std::string item = "/" + tag + std::to_string(i);
            // Neither copy's lists in memory know the other's items, so the update has to take in
            // the stored lists before the callback adds to them, and save both keys as one step.
            // Otherwise one copy would overwrite the other's pairs, or left and right would
            // interleave differently.
            UpdateMRULists(
                {{leftKey, &left}, {rightKey, &right}},
                [&] {
                    AddToMRUList(item + "/left", &left);
                    AddToMRUList(item + "/right", &right);
                },
                store.get());
            EXPECT_EQ(left.front(), item + "/left");
            EXPECT_EQ(right.front(), item + "/right");
        }
    };
    std::thread a(copy, "a"), b(copy, "b");
    a.join();
    b.join();

    store_ = Reopen();
    TStringList left, right;
    LoadMRUList(leftKey, left, store_.get());
    LoadMRUList(rightKey, right, store_.get());
    ASSERT_EQ(left.size(), size_t(2 * kPairsPerCopy));
    ASSERT_EQ(right.size(), left.size());
    // The threads may interleave in any way, so only the order within a copy is checked: each
    // counter starts at 11 and falls by one per item seen. For example b11, a11, a10, b10 is a
    // valid start.
    int next[2] = {kPairsPerCopy - 1, kPairsPerCopy - 1};
    for (size_t k = 0; k < left.size(); ++k) {
        const std::string item = left[k].substr(0, left[k].size() - std::string("/left").size());
        EXPECT_EQ(right[k], item + "/right") << "item " << k;
        // Latest first within each copy.
        const int copy = item[1] == 'a' ? 0 : 1;
        EXPECT_EQ(item, "/" + std::string(1, "ab"[copy]) + std::to_string(next[copy]--)) << "item " << k;
    }
}

// The lambda gives each run a readable suffix, such as Ini, in place of the parameter's index.
INSTANTIATE_TEST_SUITE_P(Stores, RecentTest, ::testing::Values(int(ssIni), int(ssXML), int(ssRegistry)),
                         [](const auto& info) {
                             return info.param == ssIni ? "Ini" : info.param == ssXML ? "XML" : "Registry";
                         });

TEST(RecentList, AddMovesToFrontWithoutDuplicatesAndTrims) {
    int32_t old = MRUSize.load();
    MRUSize = 4;
    struct Row {
        const char* what;
        TStringList list;
        std::string item;
        bool ignoreCase;
        TStringList expected;
    };
    // With case ignored, adding "SECOND" moves up the entry "Second" in its old spelling; the new
    // spelling is not taken over.
    const Row rows[] = {
        {"new item goes first", {"a", "b"}, "c", false, {"c", "a", "b"}},
        {"first stays first", {"a", "b", "c"}, "a", false, {"a", "b", "c"}},
        {"found later moves up", {"a", "b", "c"}, "c", false, {"c", "a", "b"}},
        {"list is trimmed", {"a", "b", "c", "d"}, "e", false, {"e", "a", "b", "c"}},
        {"empty item does nothing", {"a", "b"}, "", false, {"a", "b"}},
        {"paths differing in case are two items",
         {"/x/Src", "/x/doc"},
         "/x/src",
         false,
         {"/x/src", "/x/Src", "/x/doc"}},
        {"without case the old entry moves up", {"a", "Second", "c"}, "SECOND", true, {"Second", "a", "c"}},
        {"empty list", {}, "a", false, {"a"}},
    };
    // Each row is copied, because AddToMRUList changes the list in place and the table is const.
    for (Row row : rows) {
        AddToMRUList(row.item, &row.list, row.ignoreCase);
        EXPECT_EQ(row.list, row.expected) << row.what;
    }
    AddToMRUList("a", nullptr); // no list: nothing happens
    MRUSize = old;
}

TEST(RecentList, LastFolderWriteFailureIsReportedOnce) {
    TSettingsErrorBoxes boxes;
    TTempFolder dir("zvrecent");
    // A store whose file cannot be written: its folder is gone.
    auto store = CreateSettingsStore(ssXML, dir / "sub/ZV2.xml");
    // Neither call throws to its caller: a failed save of the last folder ends in a message box,
    // and the second failure adds no further box.
    WriteLastFolder("\\Reports", "/a", store.get());
    WriteLastFolder("\\Reports", "/b", store.get());
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.LastCaption(), "Error writing settings");
}

} // namespace
