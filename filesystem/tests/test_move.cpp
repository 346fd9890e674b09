// Moving entries on the local disk: within a folder tree, onto existing
// files and folders, and across mount points.
#include "test_local_fixture.h"

#include "zvUtils.h"

#include <filesystem>
#include <unistd.h>

using namespace localtest;

namespace {

namespace fs = std::filesystem;

// Errors reach these tests by two routes: what MoveEntryTo throws, which ErrorOf turns into text,
// and what goes to the problem receiver, which gathers in problems. A merge uses the second route
// for a child that could not move.
class MoveTest : public LocalDiskTest {
protected:
    void SetUp() override {
        LocalDiskTest::SetUp();
        SetOperationProblemReceiver([this](const std::string& text) { problems.push_back(text); });
    }
    void TearDown() override {
        // The receiver captures this and the tap can still be set when an ASSERT ends a test
        // early, so both are cleared before the fixture goes away.
        SetOperationProblemReceiver(nullptr);
        SetEntryChangeTap(nullptr);
        LocalDiskTest::TearDown();
    }
    std::vector<std::string> problems;
};

TEST_F(MoveTest, WithinTheDiskKeepsCachedValuesAndMovesFolderSizes) {
    WriteFile(tmp / "src/f", "0123456789");
    WriteFile(tmp / "src/keep", "k");
    WriteFile(tmp / "dst/other", "12345");
    TContainer* src = Folder(root, "src");
    TContainer* dst = Folder(root, "dst");
    // Both lists are loaded before the move, so the checks below look at lists and sizes that the
    // move itself had to update.
    src->EnsureLoaded();
    dst->EnsureLoaded();
    TEntry* f = Child(src, "f");
    // Asking for the CRC here puts it in the entry's cache, which gives the move a value to carry
    // over.
    const uint32_t crc = f->GetCRC();
    // The files hold 10, 1 and 5 bytes, which makes 16 for the whole disk.
    ASSERT_EQ(root->GetSize(), 16);
    ASSERT_TRUE(IsSameStorage(f, dst));

    MoveEntryTo(f, dst);

    EXPECT_FALSE(fs::exists(tmp / "src/f"));
    EXPECT_EQ(ReadFile(tmp / "dst/f"), "0123456789");
    TEntry* moved = Child(dst, "f");
    ASSERT_TRUE(moved);
    // The cache is checked before GetCRC is called on the moved entry, because that call could
    // fill the cache and hide a lost value.
    EXPECT_TRUE(moved->HasCache(cfCRC | cfSize));
    EXPECT_EQ(moved->GetCRC(), crc);
    EXPECT_EQ(src->GetSize(), 1);
    // The 10 bytes leave src, which keeps 1, and join the 5 in dst to make 15; the root's total
    // stays 16.
    EXPECT_EQ(dst->GetSize(), 15);
    EXPECT_EQ(root->GetSize(), 16);
    EXPECT_EQ(Names(src), std::vector<std::string>{"keep"});
    EXPECT_EQ(OperationProgress.FilesDone.load(), 1);
    EXPECT_FALSE(MoveInProgress.load());
}

TEST_F(MoveTest, AnExistingFileIsReplacedOnlyAsAnswered) {
    struct Row {
        const char* what;
        int answer;
        bool confirm;
        TOperationAnswer preset;
        bool asked;
        bool replaced;
        std::string error; // after "Error moving f: "
    };
    // Where no question is expected, the prepared answer is the opposite of the expected result.
    // "no to all given" has mrYes waiting, so a question asked by mistake would also replace the
    // file and show up twice.
    const Row rows[] = {
        {"yes", mrYes, true, oaNone, true, true, ""},
        {"no", mrNo, true, oaNone, true, false, "File already exists in target"},
        {"not shown", mrNone, true, oaNone, true, false, "File already exists in target"},
        {"cancel", mrCancel, true, oaNone, true, false, "Canceled"},
        {"not confirmed", mrNo, false, oaNone, false, true, ""},
        {"no to all given", mrYes, true, oaReplaceOnMoveNoToAll, false, false,
         "File already exists in target"},
        {"yes to all given", mrNo, true, oaReplaceOnMoveYesToAll, false, true, ""},
    };
    for (const Row& row : rows) {
        // The cancel flag and the remembered answers outlive a move, so each row sets them afresh;
        // otherwise the "cancel" row could decide the rows after it.
        OperationCancelled = false;
        OperationAnswers = row.preset;
        settings.ConfirmMoveOverExisting = row.confirm;
        fs::remove_all(tmp / "src");
        fs::remove_all(tmp / "dst");
        WriteFile(tmp / "src/f", "new");
        WriteFile(tmp / "dst/f", "existing");
        // The folders were removed and written again behind the tree's back, so entries are looked
        // up only after reopening.
        Reopen();
        replace.questions.clear();
        replace.answers = {row.answer};

        const std::string error =
            ErrorOf([&] { MoveEntryTo(Child(Folder(root, "src"), "f"), Folder(root, "dst")); });
        EXPECT_EQ(error, row.error.empty() ? "" : "Error moving f: " + row.error) << row.what;
        EXPECT_EQ(replace.questions.size(), row.asked ? 1u : 0u) << row.what;
        if (row.asked) {
            EXPECT_EQ(replace.questions[0], "This folder already contains a file named 'f'.");
        }
        EXPECT_EQ(ReadFile(tmp / "dst/f"), row.replaced ? "new" : "existing") << row.what;
        EXPECT_EQ(fs::exists(tmp / "src/f"), !row.replaced) << row.what;
        // The name must be listed once: a replaced file may not leave its old entry next to the
        // moved one.
        EXPECT_EQ(Names(Folder(root, "dst")), std::vector<std::string>{"f"}) << row.what;
    }
}

TEST_F(MoveTest, AFailedMoveLeavesTheExistingTarget) {
    WriteFile(tmp / "src/f", "new");
    WriteFile(tmp / "dst/f", "existing");
    // The entry is taken while the file still exists, so the move starts from an entry that looks
    // valid and fails only at the disk. By then the replacement has been agreed to, and the old
    // target must still survive.
    TEntry* f = Child(Folder(root, "src"), "f");
    TContainer* dst = Folder(root, "dst");
    fs::remove(tmp / "src/f"); // gone behind the tree's back
    replace.answers = {mrYes};
    EXPECT_NE(ErrorOf([&] { MoveEntryTo(f, dst); }), "");
    EXPECT_EQ(ReadFile(tmp / "dst/f"), "existing");
}

TEST_F(MoveTest, AFolderIsMovedWholeAndCountedAtOnce) {
    WriteFile(tmp / "src/d/1", "a");
    WriteFile(tmp / "src/d/sub/2", "b");
    WriteFile(tmp / "src/d/sub/3", "c");
    fs::create_directory(tmp / "dst");
    MoveEntryTo(Child(Folder(root, "src"), "d"), Folder(root, "dst"));
    EXPECT_EQ(ReadFile(tmp / "dst/d/sub/3"), "c");
    EXPECT_FALSE(fs::exists(tmp / "src/d"));
    // The folder moves in one call, yet the progress counts the files inside it at every depth: 1,
    // sub/2 and sub/3 make 3, and sub itself is not counted.
    EXPECT_EQ(OperationProgress.FilesStarted.load(), 3);
    EXPECT_EQ(OperationProgress.FilesDone.load(), 3);
    EXPECT_EQ(Names(Folder(Folder(root, "dst"), "d")), (std::vector<std::string>{"1", "sub"}));
}

TEST_F(MoveTest, OntoAnExistingFolderTheAnswerDecidesAndAMissingAnswerIsNo) {
    struct Row {
        int answer;
        bool merged;
    };
    // File a exists on both sides and b only in the target, so a merge shows as "new a" beside an
    // untouched "old b", while a refusal leaves both old texts in place.
    for (const Row row : {Row{mrNone, false}, Row{mrNo, false}, Row{mrYes, true}}) {
        fs::remove_all(tmp / "src");
        fs::remove_all(tmp / "dst");
        WriteFile(tmp / "src/d/a", "new a");
        WriteFile(tmp / "dst/d/a", "old a");
        WriteFile(tmp / "dst/d/b", "old b");
        Reopen();
        boxes.texts.clear();
        boxes.answers = {row.answer};
        const std::string error =
            ErrorOf([&] { MoveEntryTo(Child(Folder(root, "src"), "d"), Folder(root, "dst")); });
        // This must be an ASSERT, since the next check indexes the first text.
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(
            boxes.texts[0],
            "This folder already contains a folder named 'd'.\r\rIf the files in the existing folder have "
            "the "
            "same name as files in the folder you are moving, they will be replaced.  Do you still want to "
            "move the folder?");
        EXPECT_EQ(error, row.merged ? "" : "Error moving d: File already exists in target") << row.answer;
        EXPECT_EQ(ReadFile(tmp / "dst/d/a"), row.merged ? "new a" : "old a");
        EXPECT_EQ(ReadFile(tmp / "dst/d/b"), "old b");
        EXPECT_EQ(fs::exists(tmp / "src/d"), !row.merged);
    }
}

TEST_F(MoveTest, AMergeDeletesTheSourceFolderOnlyWhenEveryChildMoved) {
    WriteFile(tmp / "src/d/a", "a");
    WriteFile(tmp / "src/d/b", "b");
    WriteFile(tmp / "src/d/c", "c");
    // A file cannot replace a folder, so b fails even with confirmation off, while a and c have
    // free names and go through.
    fs::create_directories(tmp / "dst/d/b"); // a folder where a file would go
    settings.ConfirmMoveOverExisting = false;

    // The failed child does not make the whole move throw. It is reported through the receiver,
    // and the other children are still moved.
    EXPECT_EQ(ErrorOf([&] { MoveEntryTo(Child(Folder(root, "src"), "d"), Folder(root, "dst")); }), "");
    EXPECT_EQ(problems, std::vector<std::string>{"Error moving b: File already exists in target"});
    EXPECT_EQ(ReadFile(tmp / "dst/d/a"), "a");
    EXPECT_EQ(ReadFile(tmp / "dst/d/c"), "c");
    EXPECT_EQ(ReadFile(tmp / "src/d/b"), "b") << "the child that could not move stays, with its folder";
    // The source folder's list must follow the partial move too: a and c are gone from it, and b
    // remains.
    EXPECT_EQ(Names(Folder(Folder(root, "src"), "d")), std::vector<std::string>{"b"});
}

// Cancels from inside the operation, as soon as the first moved child is announced in its new
// folder. A plain function is enough because the flag is global.
void CancelOnFirstAdd(TEntry*, TEntryChangeKind kind) {
    if (kind == ecAdded) OperationCancelled = true;
}

TEST_F(MoveTest, ACancelledMergeLeavesTheRestInTheSourceFolder) {
    WriteFile(tmp / "src/d/a", "a");
    WriteFile(tmp / "src/d/b", "b");
    WriteFile(tmp / "src/d/c", "c");
    fs::create_directories(tmp / "dst/d");
    settings.ConfirmMoveOverExisting = false;
    // The target's list is loaded before the tap is set, so the first child to arrive is added to
    // a list that is already there.
    Folder(Folder(root, "dst"), "d")->EnsureLoaded();
    SetEntryChangeTap(&CancelOnFirstAdd);
    ErrorOf([&] { MoveEntryTo(Child(Folder(root, "src"), "d"), Folder(root, "dst")); });
    SetEntryChangeTap(nullptr);
    // Children go from the last to the first: c moves, its ecAdded sets the flag, and b and a are
    // never started. The error text is deliberately not compared.
    EXPECT_EQ(ReadFile(tmp / "dst/d/c"), "c") << "moved last to first";
    EXPECT_EQ(ReadFile(tmp / "src/d/a"), "a");
    EXPECT_EQ(ReadFile(tmp / "src/d/b"), "b");
}

TEST_F(MoveTest, ALinkToAFolderMovesAsALink) {
    WriteFile(tmp / "real/inside", "x");
    fs::create_directories(tmp / "dst");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    MoveEntryTo(Child(root, "link"), Folder(root, "dst"));
    EXPECT_TRUE(fs::is_symlink(tmp / "dst/link"));
    EXPECT_EQ(ReadFile(tmp / "real/inside"), "x");
    // symlink_status looks at the link itself, where a plain exists would follow it to the folder
    // it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link")));
}

TEST_F(MoveTest, AcrossMountsFilesAreCopiedThenDeletedAndFoldersGoChildByChild) {
    const auto otherMount = TTempFolder::TryIn("/dev/shm", "zvent");
    // On one device a rename would do the whole job and the copying path would not run, so the
    // test is skipped rather than passed without proving anything.
    if (!otherMount || DeviceOf(otherMount->path()) == DeviceOf(tmp.path()))
        GTEST_SKIP() << "no second mount point (/dev/shm on another device) to move across";
    const TTempFolder& other = *otherMount;

    WriteFile(tmp / "f", "moving file");
    WriteFile(tmp / "d/sub/g", "deep");
    WriteFile(tmp / "real/inside", "x");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    WriteFile(other / "f", "existing there");
    // Older than the moved file, so only the replace question is asked (two
    // writes can fall in different clock ticks).
    fs::last_write_time(other / "f", fs::last_write_time(tmp / "f") - std::chrono::hours(1));
    ::chmod((tmp / "f").c_str(), 0600);

    // One tree from "/", as the factory opens both paths.
    std::string here = tmp.path();
    TEntry* hereEntry = TLocalDiskContainer::CreateRoot(here, nullptr);
    // Both paths hang under this one root, so a single reference on it keeps the tree alive for
    // the whole test.
    TEntryRef holdTree(RootContainerOf(hereEntry));
    std::string there = other.path();
    TEntry* thereEntry = TLocalDiskContainer::CreateRoot(there, RootContainerOf(hereEntry));
    ASSERT_EQ(RootContainerOf(hereEntry), RootContainerOf(thereEntry));
    TContainer* from = hereEntry->AsContainer();
    TContainer* to = thereEntry->AsContainer();
    ASSERT_TRUE(from && to);

    TEntry* f = Child(from, "f");
    // Sharing a tree is not enough to be the same storage: f and the target have the same root
    // container but lie on different devices.
    EXPECT_FALSE(IsSameStorage(f, to));
    EXPECT_TRUE(IsSameStorage(f, from));
    replace.answers = {mrYes};
    MoveEntryTo(f, to);
    EXPECT_EQ(ReadFile(other / "f"), "moving file");
    // The file is copied, so its 0600 has to be carried over explicitly. The mask removes the file
    // type bits that a mode also holds.
    EXPECT_EQ(ModeOf(other / "f") & 0777, 0600u);
    EXPECT_FALSE(fs::exists(tmp / "f"));

    MoveEntryTo(Child(from, "d"), to);
    EXPECT_EQ(ReadFile(other / "d/sub/g"), "deep");
    EXPECT_FALSE(fs::exists(tmp / "d"));

    MoveEntryTo(Child(from, "link"), to);
    EXPECT_TRUE(fs::is_symlink(other / "link"));
    // Reading through the new link reaches the folder still in the first place, which shows that
    // the link was made again and its target was not copied.
    EXPECT_EQ(ReadFile(other / "link/inside"), "x");
    EXPECT_EQ(ReadFile(tmp / "real/inside"), "x") << "the link's target is never moved";
    EXPECT_TRUE(problems.empty());
}

} // namespace
