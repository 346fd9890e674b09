// Symbolic links on the local disk: a link back into its own chain lists
// nothing, and every storage operation acts on a link itself, never on what
// it points at.
#include "test_local_fixture.h"
#include "zvTreeState.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace localtest;

namespace {

namespace fs = std::filesystem;

// Gives the text stored in the link, not the place it resolves to, so "../outside" compares as
// written. The error_code overloads keep a missing path from throwing: it comes back as "(no
// link)", which shows up readably in a failed expectation.
std::string LinkText(const std::string& path) {
    std::error_code ec;
    return fs::is_symlink(path, ec) ? fs::read_symlink(path, ec).string() : std::string("(no link)");
}

// Uses lstat, since stat would follow the link and report the target's time. If the call fails,
// the zeroed struct makes the result 0.
int64_t OwnModifiedSeconds(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

class LocalLinksTest : public LocalDiskTest {
protected:
    // The base fixture is set up first. The receiver captures this, so TearDown has to unhook it
    // before the object goes away.
    void SetUp() override {
        LocalDiskTest::SetUp();
        SetOperationProblemReceiver([this](const std::string& text) { problems.push_back(text); });
    }
    void TearDown() override {
        SetOperationProblemReceiver({});
        LocalDiskTest::TearDown();
    }
    // The entry at a path below the root, each folder on the way loaded.
    TEntry* At(const std::string& path) {
        TContainer* folder = root;
        size_t start = 0;
        for (;;) {
            // For "t/a/f" the steps are "t", "a", "f". On the last step slash is npos, and the
            // huge count passed to substr is cut at the end of the string.
            const size_t slash = path.find('/', start);
            TEntry* e = Child(folder, path.substr(start, slash - start));
            if (!e || slash == std::string::npos) return e;
            folder = e->AsContainer();
            // A step in the middle that is no container ends the walk with null, as a missing name
            // does.
            if (!folder) return nullptr;
            start = slash + 1;
        }
    }

    // Collects reports across operations, so a test that checks several cases clears it before
    // each one.
    std::vector<std::string> problems;
};

TEST_F(LocalLinksTest, ALinkIntoItsOwnChainListsNothingAndOthersListTheirTarget) {
    WriteFile(tmp / "t/a/f", "x");
    WriteFile(tmp / "other/o", "y");
    // Link text is resolved from the folder that holds the link: "." in t is t itself, ".." in t
    // is the temporary root, and "../.." in t/a is that root too.
    fs::create_directory_symlink(".", tmp / "t/loop");
    fs::create_directory_symlink("..", tmp / "t/up");
    fs::create_directory_symlink("../..", tmp / "t/a/top");
    fs::create_directory_symlink("../other", tmp / "t/side");
    // Through side, back leads to t again: an ancestor by what it reaches.
    fs::create_directory_symlink("../t", tmp / "other/back");
    // The same kind of cycle written as an absolute path, so the check can't depend on relative
    // text.
    fs::create_directory_symlink(tmp.path() + "/t/a", tmp / "t/a/self");

    struct Row {
        std::string folder;
        std::vector<std::string> names;
    } rows[] = {
        {"t", {"a", "loop", "side", "up"}}, {"t/loop", {}},      {"t/up", {}},
        {"t/a", {"f", "self", "top"}},      {"t/a/top", {}},     {"t/a/self", {}},
        {"t/side", {"back", "o"}},          {"t/side/back", {}},
    };
    // All rows walk one tree without reopening it, and the names are compared in listing order.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        TEntry* folder = At(row.folder);
        // A cut link must still be a container, merely an empty one. The assertion also guards the
        // dereference below.
        ASSERT_TRUE(folder && folder->AsContainer());
        EXPECT_EQ(Names(folder->AsContainer()), row.names);
    }
    // A reload keeps the cut, and counting ends.
    At("t/loop")->AsContainer()->Refresh();
    EXPECT_EQ(Names(At("t/loop")->AsContainer()), std::vector<std::string>{});
    // The one file is t/a/f. The o listed through side isn't counted, although side is no cycle.
    EXPECT_EQ(CountFiles(At("t")->AsContainer()), 1);
}

TEST_F(LocalLinksTest, CopiesMakeLinksWithTheSameTextAndReplaceOnlyTheLinkAtTheTarget) {
    WriteFile(tmp / "outside/secret", "secret");
    WriteFile(tmp / "outside/inner/i", "inner");
    WriteFile(tmp / "src/plain", "new content");
    WriteFile(tmp / "src/dir/x", "x");
    // src and dst are siblings, so the relative text copied unchanged reaches the same target from
    // either folder.
    fs::create_symlink("../outside/secret", tmp / "src/flink");
    fs::create_directory_symlink("../outside", tmp / "src/dlink");
    fs::create_symlink("nowhere", tmp / "src/dangling");
    ::chmod((tmp / "outside/secret").c_str(), 0444);
    // Taken once, after the mode change, and compared after each row: no copy may alter anything
    // under outside.
    const TTreeState outside = TreeState(tmp / "outside");

    // In the last row the existing folder link stays in place and x is reported instead of being
    // written through it into outside/inner. A plain file, by contrast, takes the place of a file
    // link.
    struct Row {
        const char* what;
        std::string source;   // below src
        std::string existing; // what stands in dst first: "" nothing, "file", or a link's text
        std::string link;     // the link text dst holds afterwards; "" a real entry
        std::string content;  // for a real file afterwards
        std::vector<std::string> problems;
    } rows[] = {
        {"a file link", "flink", "", "../outside/secret", "", {}},
        {"a folder link", "dlink", "", "../outside", "", {}},
        {"a dangling link", "dangling", "", "nowhere", "", {}},
        {"a link onto a file", "flink", "file", "../outside/secret", "", {}},
        {"a link onto a link", "dlink", "../outside/inner", "../outside", "", {}},
        {"a file onto a file link", "plain", "../outside/secret", "", "new content", {}},
        {"a folder onto a folder link",
         "dir",
         "../outside/inner",
         "../outside/inner",
         "",
         {"/dst/dir/x lies below a link: not changed"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(tmp / "dst");
        fs::create_directory(tmp / "dst");
        const std::string at = tmp / ("dst/" + row.source);
        // The age matters because the scripted replace question falls back to mrNo if it is asked.
        if (row.existing == "file") {
            WriteFile(at, "old");
            // Older than the link's target: a copy over it asks nothing.
            fs::last_write_time(at, fs::file_time_type::clock::now() - std::chrono::hours(48));
        } else if (!row.existing.empty())
            fs::create_symlink(row.existing, at);
        problems.clear();
        // dst was rebuilt on disk behind the tree's back, so entries loaded for the previous row
        // no longer describe it.
        Reopen();

        CopyEntryTo(At("src/" + row.source), At("dst")->AsContainer());
        if (row.link.empty()) {
            EXPECT_FALSE(fs::is_symlink(at));
            EXPECT_EQ(ReadFile(at), row.content);
        } else {
            EXPECT_EQ(LinkText(at), row.link);
        }
        // Fatal on a mismatch, because the loop below indexes both lists by the same i.
        ASSERT_EQ(problems.size(), row.problems.size());
        for (size_t i = 0; i < problems.size(); ++i)
            EXPECT_EQ(problems[i], tmp.path() + row.problems[i]);
        EXPECT_EQ(Names(At("dst")->AsContainer()), std::vector<std::string>{row.source})
            << "no temporary file is left";
        EXPECT_EQ(TreeState(tmp / "outside"), outside);
    }
}

TEST_F(LocalLinksTest, DeleteTouchAndAttributesActOnTheLinkItself) {
    WriteFile(tmp / "outside/secret", "secret");
    WriteFile(tmp / "outside/inner/i", "inner");
    ::chmod((tmp / "outside/secret").c_str(), 0444);
    ::chmod((tmp / "outside/inner").c_str(), 0555);
    FILETIME t{};
    ASSERT_TRUE(UnixTimeToFileTime(1500000000, 0, t));
    FILETIME local{};
    // SetModifiedTime is handed local time, while lstat reports Unix seconds. The touch rows
    // therefore expect 1500000000 again whatever the time zone.
    FileTimeToLocalFileTime(t, local);

    // The clear row points at a target with mode 0444, so following the link there would really
    // have something to change.
    struct Row {
        const char* what;
        std::string link; // the link's text, in tree/
        std::function<void(TEntry*)> act;
        bool gone;         // the link is deleted
        int64_t ownTime;   // the link's own time afterwards; 0 as it was
        std::string error; // what the operation raises, after the path
    } rows[] = {
        {"delete a file link", "../outside/secret", [](TEntry* e) { e->Delete(); }, true, 0, ""},
        {"delete a folder link", "../outside", [](TEntry* e) { e->Delete(); }, true, 0, ""},
        {"touch a file link", "../outside/secret", [&](TEntry* e) { e->SetModifiedTime(local); }, false,
         1500000000, ""},
        {"touch a folder link", "../outside/inner", [&](TEntry* e) { e->SetModifiedTime(local); }, false,
         1500000000, ""},
        {"set read-only on a link", "../outside/inner/i",
         [](TEntry* e) { e->SetAttributes(e->GetAttributes() | FILE_ATTRIBUTE_READONLY); }, false, 0,
         " is a link: its attributes cannot be changed"},
        {"clear read-only on a link", "../outside/secret",
         [](TEntry* e) { e->SetAttributes(e->GetAttributes() & ~FILE_ATTRIBUTE_READONLY); }, false, 0,
         " is a link: its attributes cannot be changed"},
    };
    for (bool recycle : {false, true}) {
        // The loop variable hides the fixture's member, hence this->. The settings source reads
        // that member whenever it is called, so the new value applies without another SetUp.
        this->recycle = recycle;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (recycle ? " (trash)" : ""));
            fs::remove_all(tmp / "tree");
            fs::create_directory(tmp / "tree");
            fs::create_symlink(row.link, tmp / "tree/l");
            // Read right after the link is made, as the baseline for rows whose ownTime is 0.
            const int64_t before = OwnModifiedSeconds(tmp / "tree/l");
            const TTreeState outside = TreeState(tmp / "outside");
            boxes.texts.clear();
            Reopen();

            // An empty error means nothing may be raised. Otherwise the full text is expected,
            // such as the temporary path followed by "/tree/l is a link: its attributes cannot be
            // changed".
            EXPECT_EQ(ErrorOf([&] { row.act(At("tree/l")); }),
                      row.error.empty() ? "" : tmp.path() + "/tree/l" + row.error);
            // is_symlink looks at the link itself, so the result doesn't depend on whether the
            // target exists.
            EXPECT_EQ(fs::is_symlink(tmp / "tree/l"), !row.gone);
            if (!row.gone) {
                // A touch row expects 1500000000 on the link, and a refused attribute change
                // expects the time saved in before.
                EXPECT_EQ(OwnModifiedSeconds(tmp / "tree/l"), row.ownTime ? row.ownTime : before);
            }
            EXPECT_EQ(boxes.texts, std::vector<std::string>{}) << "nothing is asked about the target";
            EXPECT_EQ(TreeState(tmp / "outside"), outside);
        }
    }
    ::chmod((tmp / "outside/inner").c_str(), 0755);
}

} // namespace
