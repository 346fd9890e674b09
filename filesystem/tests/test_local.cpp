// The local disk on real files: listing, reloads, streams, rename, delete
// (also to the trash), copy, touch and attributes.
#include "test_local_fixture.h"
#include "zvTestTrash.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace localtest;

namespace {

namespace fs = std::filesystem;

// Built before the tests run and kept for the whole program, so the tests that use the trash share
// this one folder.
const TTestTrash trashHome("zvent-trash");

// ---- Listing and reloading ----------------------------------------------------------------

TEST_F(LocalDiskTest, ListingIsSortedKeepsCaseVariantsAndCachesWhatItFound) {
    WriteFile(tmp / "b.txt", "bb");
    WriteFile(tmp / "B.txt", "BBB");
    WriteFile(tmp / "a/inner", "x");
    WriteFile(tmp / ".hidden", "");
    // The order is that of the byte values: the dot, then capitals, then small letters. That is
    // why B.txt comes before a.
    EXPECT_EQ(Names(root), (std::vector<std::string>{".hidden", "B.txt", "a", "b.txt"}));

    TEntry* lower = Child(root, "b.txt");
    TEntry* upper = Child(root, "B.txt");
    ASSERT_TRUE(lower && upper);
    EXPECT_NE(lower, upper);
    // The listing itself has filled these values, so the sizes below need no further look at the
    // disk.
    EXPECT_TRUE(lower->HasCache(cfSize | cfModifiedTime | cfAttributes));
    EXPECT_EQ(lower->GetSize(), 2);
    EXPECT_EQ(upper->GetSize(), 3);
    EXPECT_TRUE(IsFolderContainer(Child(root, "a")));
    EXPECT_EQ(Child(root, ".hidden")->GetAttributes() & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);

    // Cached: a change on disk is seen only after a reload.
    WriteFile(tmp / "b.txt", "changed content");
    EXPECT_EQ(lower->GetSize(), 2);
    EXPECT_EQ(root->GetSize(), SizeNotAvailable) << "folder a is not listed yet";
    // A folder's size is known once the folders below it are listed; until then it is reported as
    // not available.
    Folder(root, "a")->EnsureLoaded();
    // b.txt still counts with its cached 2 bytes, although the file now has 15; B.txt adds 3,
    // a/inner 1 and .hidden 0.
    EXPECT_EQ(root->GetSize(), 2 + 3 + 1);
}

TEST_F(LocalDiskTest, ReloadMergesChangesAndKeepsTheCRCOfUnchangedFiles) {
    WriteFile(tmp / "same", "1234");
    WriteFile(tmp / "changes", "abcd");
    WriteFile(tmp / "goes", "x");
    TEntry* same = Child(root, "same");
    TEntry* changes = Child(root, "changes");
    // Computed before the reload, so there is a cached value that can be kept or dropped.
    same->GetCRC();
    changes->GetCRC();
    ASSERT_TRUE(same->HasCache(cfCRC) && changes->HasCache(cfCRC));

    // Created after the first listing, so it records what the reload reports and not the initial
    // load.
    TChangeLog log;
    // The file grows from 4 to 6 bytes, which the reload can tell from the size even if the time
    // looks the same.
    WriteFile(tmp / "changes", "abcdef");
    fs::remove(tmp / "goes");
    WriteFile(tmp / "new", "n");
    root->Refresh();

    EXPECT_EQ(Names(root), (std::vector<std::string>{"changes", "new", "same"}));
    // Comparing pointers shows that the entry object survives the reload; other code may be
    // holding it.
    EXPECT_EQ(Child(root, "same"), same) << "a listed child is reused";
    EXPECT_TRUE(same->HasCache(cfCRC));
    EXPECT_FALSE(changes->HasCache(cfCRC));
    EXPECT_EQ(changes->GetSize(), 6);
    EXPECT_EQ(log.Count(changes, ecContent), 1);
    EXPECT_EQ(log.Count(Child(root, "new"), ecAdded), 1);
    // same has 4 bytes, changes 6 and new 1; the file that went away no longer counts.
    EXPECT_EQ(root->GetSize(), 4 + 6 + 1);
}

TEST_F(LocalDiskTest, SymbolicLinksCarryTheReparseBit) {
    WriteFile(tmp / "real/f", "x");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    TEntry* link = Child(root, "link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(IsFolderContainer(link));
    EXPECT_TRUE(link->GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_FALSE(Child(root, "real")->GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT);
    // real/f can be reached by two ways and is counted once, through the real folder.
    EXPECT_EQ(CountFiles(root), 1) << "counting never goes through a link";
}

TEST_F(LocalDiskTest, CreateRootMakesTheLongestExistingPrefixAndLeavesTheRest) {
    WriteFile(tmp / "a/b/file", "x");
    struct Row {
        std::string rest;     // after the temporary folder
        std::string found;    // display path of the result, after the temporary folder
        std::string leftOver; // what the factory walks
        bool file;
    };
    const Row rows[] = {
        {"/a/b", "/a/b", "", false},          {"/a/b/", "/a/b", "", false},
        {"/a/b/file", "/a/b/file", "", true}, {"/a/x/y", "/a", "/x/y", false},
        {"/a/./b", "/a", "/./b", false},      {"/a/../a/b", "/a", "/../a/b", false},
    };
    // CreateRoot works on its argument: it cuts off the part it could turn into entries and leaves
    // the rest. For "/a/x/y" it returns the entry for a and leaves "/x/y". A "." or ".." ends the
    // search as well, even where the disk could follow it.
    for (const Row& row : rows) {
        std::string path = tmp.path() + row.rest;
        TEntry* result = TLocalDiskContainer::CreateRoot(path, nullptr);
        ASSERT_TRUE(result) << row.rest;
        // The result may lie deep in the tree, so the root is what must be held; letting go of it
        // frees the tree.
        TEntryRef hold(RootContainerOf(result)); // frees the tree at the end of the row
        EXPECT_EQ(result->GetDisplayPath(), tmp.path() + row.found) << row.rest;
        EXPECT_EQ(path, row.leftOver) << row.rest;
        EXPECT_EQ((result->GetKind() & ekFile) != 0, row.file) << row.rest;
    }
    // The root folder is a case of its own: its single slash is used up and nothing is left over.
    std::string slash = "/";
    TEntry* top = TLocalDiskContainer::CreateRoot(slash, nullptr);
    TEntryRef hold(top);
    EXPECT_EQ(top->GetDisplayPath(), "/");
    EXPECT_EQ(slash, "");
}

// ---- Creating and streams ----------------------------------------------------------------

TEST_F(LocalDiskTest, CreateChildRefusesBadNamesAndNeverTruncates) {
    WriteFile(tmp / "kept", "content");
    // The name exists already: the call succeeds and returns the existing file's entry without
    // emptying the file.
    EXPECT_TRUE(root->CreateChild("kept", root, ekFile));
    EXPECT_EQ(ReadFile(tmp / "kept"), "content");
    EXPECT_TRUE(IsFolderContainer(root->CreateChild("dir", root, ekFolder)));
    EXPECT_TRUE(fs::is_directory(tmp / "dir"));
    // The last name is built with its length, because a plain literal would end at the zero byte
    // and pass as the valid name "x". The error text uses ShownName for such characters.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "x/y", std::string("x\0y", 3)})
        EXPECT_EQ(ErrorOf([&] { root->CreateChild(name, root, ekFile); }),
                  "Error creating " + ShownName(name) + ": Target filename is invalid");
}

// The new content becomes visible at CommitStream and not before. A stream dropped without it must
// leave the old file as it was and nothing beside it, which is what the first block checks.
TEST_F(LocalDiskTest, WriteStreamReplacesTheFileOnlyWhenCommitted) {
    WriteFile(tmp / "f", "old content");
    ::chmod((tmp / "f").c_str(), 0640);
    TEntry* f = Child(root, "f");
    {
        std::unique_ptr<TStream> w = f->OpenWrite();
        w->WriteBuffer("half", 4);
        EXPECT_EQ(ReadFile(tmp / "f"), "old content") << "nothing changes while writing";
    } // dropped without a commit
    EXPECT_EQ(ReadFile(tmp / "f"), "old content");
    // Taken from the listing, which was loaded before the write, so this shows that no entry was
    // added for a temporary file.
    EXPECT_EQ(Names(root), std::vector<std::string>{"f"}) << "no temporary file is left";

    TChangeLog log;
    {
        std::unique_ptr<TStream> w = f->OpenWrite();
        w->WriteBuffer("new", 3);
        CommitStream(*w);
    }
    EXPECT_EQ(ReadFile(tmp / "f"), "new");
    // The mode was set to 0640 above, which differs from the usual default for new files, so a
    // replacement that did not carry it over would be seen.
    EXPECT_EQ(ModeOf(tmp / "f") & 0777, 0640u) << "the file keeps its mode";
    EXPECT_EQ(log.Count(f, ecContent), 1);
    // The commit drops the cached size; the next GetSize asks the disk and finds 3 instead of the
    // old 11.
    EXPECT_FALSE(f->HasCache(cfSize));
    EXPECT_EQ(f->GetSize(), 3);

    std::unique_ptr<TStream> r = f->OpenRead();
    char buffer[8] = {};
    // Asking for 8 bytes of a 3-byte file is not an error: Read returns the number it got.
    EXPECT_EQ(r->Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "new");
}

TEST_F(LocalDiskTest, WritingThroughALinkReplacesItsTarget) {
    WriteFile(tmp / "target", "old");
    // The link holds a relative name, which is resolved from the folder of the link and not from
    // the current directory.
    fs::create_symlink("target", tmp / "link");
    {
        std::unique_ptr<TStream> w = Child(root, "link")->OpenWrite();
        w->WriteBuffer("new", 3);
        CommitStream(*w);
    }
    // Putting the new file in place under the link's own name would turn the link into a plain
    // file and leave the target old.
    EXPECT_TRUE(fs::is_symlink(tmp / "link"));
    EXPECT_EQ(ReadFile(tmp / "target"), "new");
}

TEST_F(LocalDiskTest, StreamsRefuseWhatIsNotARegularFile) {
    // Opening a pipe for reading waits until someone writes to it, so a stream that did not check
    // the file type first would hang here.
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    TEntry* pipe = Child(root, "pipe");
    ASSERT_TRUE(pipe);
    EXPECT_EQ(ErrorOf([&] { pipe->OpenRead(); }), tmp / "pipe" + " is not a valid file");
    // 7 is not one of the modes for opening a stream and has to end in an error.
    EXPECT_EQ(ErrorOf([&] { root->OpenStream(pipe, 7); }), "Error creating file stream for " + tmp / "pipe");
    // Root may write to a file without write permission, so the check makes sense for ordinary
    // users alone.
    if (!IsRoot()) {
        WriteFile(tmp / "ro", "x");
        ::chmod((tmp / "ro").c_str(), 0444);
        EXPECT_THROW(Child(root, "ro")->OpenWrite(), EFOpenError);
    }
}

// ---- Rename -------------------------------------------------------------------------------------

TEST_F(LocalDiskTest, RenameChecksTheExactNameAndNeverReplaces) {
    struct Row {
        std::string to;
        std::string error; // after "Error renaming a.txt: "; "" for success
    };
    const Row rows[] = {
        {"A.txt", "Target file already exists"}, // differs only in case: another file
        {"other", "Target file already exists"},
        {"", "Target filename is invalid"},
        {".", "Target filename is invalid"},
        {"..", "Target filename is invalid"},
        {"x/y", "Target filename is invalid"},
        {std::string("x\0y", 3), "Target filename is invalid"},
        {std::string(300, 'n'), "Target filename too long"},
        {"a.txt", ""},
        {"A.TXT", ""},
    };
    for (const Row& row : rows) {
        // The files are written again for each row, as the row before may have renamed a.txt; the
        // refresh makes the listing follow.
        WriteFile(tmp / "a.txt", "mine");
        WriteFile(tmp / "A.txt", "theirs");
        WriteFile(tmp / "other", "other");
        root->Refresh();
        TEntry* a = Child(root, "a.txt");
        ASSERT_TRUE(a);
        const std::string error = ErrorOf([&] { a->Rename(row.to); });
        if (row.error.empty()) {
            // Renaming a file to the name it already has counts as success and must not trip over
            // the "already exists" check.
            EXPECT_EQ(error, "") << row.to;
            EXPECT_EQ(ReadFile(tmp / row.to), "mine") << row.to;
            EXPECT_EQ(a->Name, row.to);
            // The file under its new name is removed so that it cannot stand in the way of later
            // rows.
            if (row.to != "a.txt") fs::remove(tmp / row.to);
        } else {
            // The length is printed instead of the name, which can be 300 characters long or hold
            // a zero byte. 300 is above the 255 bytes that Linux file systems commonly allow for a
            // name.
            EXPECT_EQ(error, "Error renaming a.txt: " + row.error) << row.to.size();
            EXPECT_EQ(ReadFile(tmp / "a.txt"), "mine");
        }
        EXPECT_EQ(ReadFile(tmp / "A.txt"), "theirs");
        EXPECT_EQ(ReadFile(tmp / "other"), "other");
    }
}

// ---- Delete ----------------------------------------------------------------------------------------

TEST_F(LocalDiskTest, DeleteRemovesFilesAndTreesButNeverGoesThroughALink) {
    WriteFile(tmp / "outside/precious", "keep me");
    WriteFile(tmp / "tree/sub/f", "x");
    WriteFile(tmp / "tree/g", "y");
    // One link lies deep inside the tree to be deleted and another is deleted directly. Both lead
    // to outside, whose file must survive both ways.
    fs::create_directory_symlink(tmp / "outside", tmp / "tree/sub/link");
    fs::create_directory_symlink(tmp / "outside", tmp / "toplink");
    WriteFile(tmp / "file", "z");

    Child(root, "file")->Delete();
    Child(Folder(Folder(root, "tree"), "sub"), "link"); // loaded, so a fallback would see it
    Child(root, "tree")->Delete();
    // Deletes the link itself; the folder it leads to stays.
    Child(root, "toplink")->Delete();

    EXPECT_EQ(Names(root), std::vector<std::string>{"outside"});
    EXPECT_FALSE(fs::exists(tmp / "tree"));
    EXPECT_FALSE(fs::is_symlink(tmp / "toplink"));
    EXPECT_EQ(ReadFile(tmp / "outside/precious"), "keep me");
}

// Without an explicit yes the file stays: a box that could not be shown has the same effect as No.
// Cancel differs in its error text, which names the cancelled operation instead of a skipped file.
TEST_F(LocalDiskTest, ReadOnlyFilesAreDeletedOnlyWithAYes) {
    struct Row {
        int answer;
        bool deleted;
        std::string error;
    };
    const Row rows[] = {
        {mrYes, true, ""},
        {mrNo, false, "Skipped deleting read-only file: ro"},
        {mrNone, false, "Skipped deleting read-only file: ro"}, // the box could not be shown
        {mrCancel, false, "Error deleting ro: Canceled"},
    };
    for (const Row& row : rows) {
        // Cancelling is remembered in a global, so it is reset before each row; otherwise one
        // answer would decide the next.
        OperationCancelled = false;
        WriteFile(tmp / "ro", "x");
        ::chmod((tmp / "ro").c_str(), 0444);
        root->Refresh();
        boxes.texts.clear();
        boxes.answers = {row.answer};
        EXPECT_EQ(ErrorOf([&] { Child(root, "ro")->Delete(); }), row.error) << row.answer;
        // This has to be an assertion, as the next line reads the first element.
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "ro is read-only.  Are you sure you want to delete it?");
        EXPECT_EQ(fs::exists(tmp / "ro"), !row.deleted) << row.answer;
        if (fs::exists(tmp / "ro")) fs::remove(tmp / "ro");
    }
    // Yes to All is remembered for the rest of the operation.
    OperationCancelled = false;
    WriteFile(tmp / "r1", "x");
    WriteFile(tmp / "r2", "x");
    ::chmod((tmp / "r1").c_str(), 0444);
    ::chmod((tmp / "r2").c_str(), 0444);
    root->Refresh();
    boxes.texts.clear();
    boxes.answers = {mrYesToAll};
    Child(root, "r1")->Delete();
    Child(root, "r2")->Delete();
    // Two read-only files and a single question: the second one was deleted on the remembered
    // answer.
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_FALSE(fs::exists(tmp / "r2"));
}

TEST_F(LocalDiskTest, RecycleMovesToTheTrashAndCountsTheFilesOfAFolder) {
    recycle = true;
    WriteFile(tmp / "folder/1", "a");
    WriteFile(tmp / "folder/2", "b");
    WriteFile(tmp / "folder/sub/3", "c");
    WriteFile(tmp / "single", "s");
    EXPECT_TRUE(root->GetCapabilities() & capRecycle);

    Child(root, "folder")->Delete();
    // folder/1, folder/2 and folder/sub/3 make three, although the folder moves to the trash in
    // one piece.
    EXPECT_EQ(OperationProgress.FilesDone.load(), 3 + 0)
        << "three files inside (the folder itself is no file)";
    Child(root, "single")->Delete();
    EXPECT_EQ(Names(root), std::vector<std::string>{});
    const std::string trash = trashHome.Folder().string() + "/files/";
    // Files on another device may go to a trash of that device, so the content is looked up in the
    // home trash only if both share one.
    if (DeviceOf(tmp.path()) == DeviceOf(trashHome.Root().string())) {
        EXPECT_EQ(ReadFile(trash + "single"), "s");
        EXPECT_EQ(ReadFile(trash + "folder/sub/3"), "c");
    }
    {
        // The preference is off for the life of this object, and the capability has to follow it
        // without reopening the folder.
        TRecycleOff off;
        EXPECT_FALSE(root->GetCapabilities() & capRecycle);
    }
}

// Without a trash to go to, nothing is deleted for good instead: each
// deletion fails, naming the file and the preference that asked for the trash.
TEST_F(LocalDiskTest, WithoutATrashEachDeletionFailsAndKeepsItsEntry) {
    // The trash of files on the home's device lives in XDG_DATA_HOME; a plain
    // file where its folder must be leaves no trash to use.
    const char* home = std::getenv("HOME");
    if (!home || DeviceOf(tmp.path()) != DeviceOf(home))
        GTEST_SKIP() << "the trash of this device is elsewhere";
    const std::string trash = trashHome.Folder().string();
    std::error_code ec;
    // The error code version does not throw if there is no trash folder yet; the plain file
    // written next blocks the place in either case.
    fs::rename(trash, trash + ".kept", ec);
    WriteFile(trash, "not a folder");
    recycle = true;
    WriteFile(tmp / "folder/1", "a");
    WriteFile(tmp / "single", "s");
    for (const char* name : {"folder", "single"}) {
        const std::string error = ErrorOf([&] { Child(root, name)->Delete(); });
        EXPECT_EQ(error.rfind("Unable to move " + (tmp / name) + " to the trash: ", 0), 0u) << error;
        EXPECT_NE(error.find("the Recycle preference"), std::string::npos) << error;
    }
    // The trash is put back before the remaining checks. The checks above are EXPECTs, which do
    // not leave the function, so this point is reached even when they fail.
    fs::remove(trash);
    fs::rename(trash + ".kept", trash, ec);
    // The content must still be there: a failed move to the trash may not turn into a real
    // deletion.
    EXPECT_EQ(ReadFile(tmp / "folder/1"), "a");
    EXPECT_EQ(ReadFile(tmp / "single"), "s");
    EXPECT_EQ(Names(root), (std::vector<std::string>{"folder", "single"}));
}

// ---- Copy ---------------------------------------------------------------------------------------------

TEST_F(LocalDiskTest, CopyKeepsContentTimeAndModeAndCopiesFoldersWhole) {
    WriteFile(tmp / "src/f.txt", "content");
    WriteFile(tmp / "src/sub/g", "g");
    ::chmod((tmp / "src/f.txt").c_str(), 0640);
    // A time 50 hours back cannot be mistaken for the moment of the copy, so the equality below
    // proves that the time was carried over.
    fs::last_write_time(tmp / "src/f.txt", fs::file_time_type::clock::now() - std::chrono::hours(50));
    fs::create_directory(tmp / "dst");
    TContainer* src = Folder(root, "src");
    TContainer* dst = Folder(root, "dst");

    CopyEntryTo(Child(src, "f.txt"), dst);
    EXPECT_EQ(ReadFile(tmp / "dst/f.txt"), "content");
    EXPECT_EQ(ModeOf(tmp / "dst/f.txt") & 0777, 0640u);
    EXPECT_EQ(fs::last_write_time(tmp / "dst/f.txt"), fs::last_write_time(tmp / "src/f.txt"));
    // The loaded target folder knows the new file without a refresh.
    EXPECT_TRUE(Child(dst, "f.txt"));
    // The file has 7 bytes but counts with the minimum, so many small files still move the
    // progress forward.
    EXPECT_EQ(OperationProgress.BytesDone.load(), MinFileProgressBytes) << "a small file weighs the minimum";

    CopyEntryTo(Folder(src, "sub"), dst);
    EXPECT_EQ(ReadFile(tmp / "dst/sub/g"), "g");
    // The copied folder can be walked at once through the target's own entries.
    EXPECT_EQ(Names(Folder(dst, "sub")), std::vector<std::string>{"g"});
}

TEST_F(LocalDiskTest, CopyOverANewerFileAsksAndFollowsTheAnswer) {
    struct Row {
        int answer;
        bool confirm;
        bool asked;
        std::string content;
        std::string error;
    };
    // The last row switches the confirmation off: the answer No stands ready but is not asked for,
    // and the file is overwritten.
    const Row rows[] = {
        {mrYes, true, true, "old", ""},
        {mrNo, true, true, "newer", "Skipped copying over newer file: f"},
        {mrNone, true, true, "newer", "Skipped copying over newer file: f"}, // no question could be shown
        {mrNo, false, false, "old", ""},                                     // not asked: overwritten
    };
    for (const Row& row : rows) {
        WriteFile(tmp / "src/f", "old");
        WriteFile(tmp / "dst/f", "newer");
        // dst/f was written a moment ago, so a source five hours old makes the target the newer
        // one.
        fs::last_write_time(tmp / "src/f", fs::file_time_type::clock::now() - std::chrono::hours(5));
        root->Refresh();
        TContainer* src = Folder(root, "src");
        TContainer* dst = Folder(root, "dst");
        // The two folders are refreshed as well, since the times compared belong to their children
        // and the files were rewritten for this row.
        src->Refresh();
        dst->Refresh();
        settings.ConfirmCopyOverNewer = row.confirm;
        // The fixture keeps the questions between rows, so they are cleared before counting.
        replace.questions.clear();
        replace.answers = {row.answer};
        EXPECT_EQ(ErrorOf([&] { CopyEntryTo(Child(src, "f"), dst); }), row.error) << row.answer;
        EXPECT_EQ(replace.questions.size(), row.asked ? 1u : 0u);
        if (row.asked) {
            EXPECT_EQ(replace.questions[0], "This folder contains a NEWER file named 'f'.");
        }
        EXPECT_EQ(ReadFile(tmp / "dst/f"), row.content) << row.answer;
    }
}

// A storage whose content breaks off after a few bytes.
class TBrokenSource : public TTestDisk {
public:
    using TTestDisk::TTestDisk;
    std::unique_ptr<TStream> OpenStream(TEntry*, uint8_t) override {
        auto stream = std::make_unique<TMemStream>(std::string(100000, 'x'));
        return std::make_unique<TTruncated>(std::move(stream));
    }

private:
    class TTruncated : public TStream {
    public:
        explicit TTruncated(std::unique_ptr<TMemStream> inner) : inner_(std::move(inner)) {}
        int32_t Read(void* buffer, int32_t count) override {
            // The position is checked before reading, so the first read, at 0, succeeds and some
            // bytes reach the copy. The failure comes at the first read that starts beyond 50000.
            if (inner_->GetPosition() > 50000) throw EReadError("Stream read error: connection lost");
            return inner_->Read(buffer, count);
        }
        int32_t Write(const void*, int32_t) override { return 0; }
        int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_->Seek(offset, origin); }

    private:
        std::unique_ptr<TMemStream> inner_;
    };
};

// The copy breaks off after part of the data has been written, so it tests more than a source that
// cannot be opened: the old target has to survive, and the partial file has to go.
TEST_F(LocalDiskTest, AFailedCopyLeavesTheOldTargetAndNoTemporaryFile) {
    TTempFolder otherFolder;
    WriteFile(otherFolder / "f", "remote");
    auto* other = new TBrokenSource(otherFolder.path());
    TEntryRef holdOther(other);
    WriteFile(tmp / "f", "old target");
    Child(root, "f");
    TEntry* source = Child(other, "f");
    ASSERT_TRUE(source);

    const std::string error = ErrorOf([&] { CopyEntryTo(source, root); });
    EXPECT_EQ(error, "Error copying f: Stream read error: connection lost");
    EXPECT_TRUE(ReadFile(tmp / "f") == "old target");
    // Lists the disk again, so a temporary file left there would appear among the names.
    root->Refresh();
    EXPECT_EQ(Names(root), std::vector<std::string>{"f"});
}

TEST_F(LocalDiskTest, ASourceThatReadsOtherThanItsSizeIsNeitherCopiedNorMoved) {
    // A kernel file lists size 0 and reads as text: what was read is not the
    // file that was looked at, as with a file written during the copy.
    if (!fs::exists("/proc/version")) GTEST_SKIP() << "no /proc";
    auto* proc = new TLocalDiskContainer("/proc", ekRoot, nullptr);
    TEntryRef holdProc(proc);
    settings.ConfirmCopyOverNewer = false;
    struct Row {
        // Four combinations: copying and moving, each by the normal way and through streams. The
        // size check has to hold in both ways.
        bool oldCopyMethod;
        bool move;
    } rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.move ? "move" : "copy") + (row.oldCopyMethod ? " through streams" : ""));
        settings.OldCopyMethod = row.oldCopyMethod;
        // A move keeps no old target: it asks before replacing one.
        if (!row.move) WriteFile(tmp / "version", "old");
        root->Refresh();
        TEntry* source = Child(proc, "version");
        ASSERT_TRUE(source);
        const std::string error = ErrorOf([&] {
            if (row.move)
                MoveEntryTo(source, root);
            else
                CopyEntryTo(source, root);
        });
        EXPECT_EQ(error, "The file version changed while it was being copied");
        std::vector<std::string> left;
        // Reads the real directory instead of the entries, so a leftover temporary file is seen
        // even if no entry was made for it.
        for (const auto& e : fs::directory_iterator(tmp.path()))
            left.push_back(e.path().filename().string());
        // After a refused copy the old target remains; after a refused move nothing does, as there
        // was no target to begin with.
        EXPECT_EQ(left, row.move ? std::vector<std::string>{} : std::vector<std::string>{"version"});
        if (!row.move) {
            EXPECT_EQ(ReadFile(tmp / "version"), "old");
        }
        EXPECT_TRUE(fs::exists("/proc/version"));
        // Clears the way for the next row; removing a file that is not there is no error.
        fs::remove(tmp / "version");
    }
}

TEST_F(LocalDiskTest, NamesFromOtherStoragesAreChecked) {
    TTempFolder otherFolder;
    auto* other = new TTestDisk(otherFolder.path());
    TEntryRef holdOther(other);
    for (const std::string& name : std::vector<std::string>{"..", "."}) {
        // The entry is made by hand because a disk listing does not give such names, while another
        // storage might. Joined to the target folder, ".." would lead out of it.
        TEntry* bad = MakeCounted(name, other, ekFile);
        TEntryRef hold(bad);
        EXPECT_EQ(ErrorOf([&] { root->CopyEntryIn(bad, root); }),
                  "Error copying " + name + ": Target filename is invalid");
    }
}

TEST_F(LocalDiskTest, LockedFilesAreNotCopiedWhileDetectionIsOn) {
    WriteFile(tmp / "locked", "data");
    fs::create_directory(tmp / "dst");
    // The descriptor must stay open until the copy has been tried, because closing it gives up the
    // lock.
    const int fd = ::open((tmp / "locked").c_str(), O_RDWR);
    // Zeroed, so start and length are 0, which locks the whole file; this kind of lock also
    // requires the process id field to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This lock belongs to the open file description, so it conflicts with another open of the
    // file even within this process. An ordinary fcntl lock would not, and the copy would not
    // notice it.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    DetectFileLocks = true;
    const std::string error = ErrorOf([&] { CopyEntryTo(Child(root, "locked"), Folder(root, "dst")); });
    // Reset right after the copy, before the checks, so the global does not affect other tests.
    DetectFileLocks = false;
    ::close(fd);
    EXPECT_EQ(error, "Error copying locked: " + SystemErrorMessage(EAGAIN));
    EXPECT_FALSE(fs::exists(tmp / "dst/locked"));
}

// ---- Touch and attributes ----------------------------------------------------------------------------

TEST_F(LocalDiskTest, TouchSetsTheTimeAndAsksForReadOnlyFiles) {
    WriteFile(tmp / "f", "x");
    WriteFile(tmp / "ro", "x");
    ::chmod((tmp / "ro").c_str(), 0444);
    FILETIME t{};
    ASSERT_TRUE(UnixTimeToFileTime(1500000000, 0, t));
    FILETIME local{};
    // SetModifiedTime is given local time here, and the result is read back as local time too, so
    // both sides of the comparison use one convention.
    FileTimeToLocalFileTime(t, local);

    Child(root, "f")->SetModifiedTime(local);
    EXPECT_EQ(GetFileTimeLocal(tmp / "f"), local);

    boxes.answers = {mrNo};
    // The time is not set after a No, and the error tells that the file was skipped.
    EXPECT_EQ(ErrorOf([&] { Child(root, "ro")->SetModifiedTime(local); }),
              "Skipped touching read-only file: ro");
    EXPECT_EQ(boxes.texts.back(), "ro is read-only.  Are you sure you want to touch it?");
    boxes.answers = {mrYes};
    Child(root, "ro")->SetModifiedTime(local);
    EXPECT_EQ(GetFileTimeLocal(tmp / "ro"), local);
    // After a yes the time is set and the mode still is 0444, so whatever was needed to set it
    // leaves no write permission behind.
    EXPECT_EQ(ModeOf(tmp / "ro") & 0777, 0444u) << "read-only again afterwards";
}

TEST_F(LocalDiskTest, AttributesMapToTheModeAndRefuseWhatTheDiskCannotHold) {
    WriteFile(tmp / "f", "x");
    TEntry* f = Child(root, "f");
    f->SetAttributes(FILE_ATTRIBUTE_READONLY);
    // Read-only clears the write bits of owner, group and others together.
    EXPECT_EQ(ModeOf(tmp / "f") & 0222, 0u);
    f->SetAttributes(0);
    // Only the owner's bit is checked after the reset, since the bits for group and others may
    // depend on the user's settings.
    EXPECT_TRUE(ModeOf(tmp / "f") & S_IWUSR);
    // A Unix mode has no place for "hidden", so the request fails with an error instead of being
    // dropped silently.
    EXPECT_EQ(ErrorOf([&] { f->SetAttributes(FILE_ATTRIBUTE_HIDDEN); }),
              "Error setting attributes of f: " + SystemErrorMessage(EOPNOTSUPP));
    EXPECT_EQ(f->GetVersion(), "");
}

} // namespace
