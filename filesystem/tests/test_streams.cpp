/*
 * Checks writing through entry streams, folders that hand work to their disk, and the backup made
 * before a file is overwritten. The tests run on a TTestDisk over a temporary folder, which can be
 * told to fail and records its renames and deletes. Settings and message boxes lead back to
 * members of the fixture, so a test changes those members and the next call follows them. SetUp
 * resets the shared global state, and TearDown releases the disk before it checks that no entry is
 * left alive.
 */
#include "ent_test_storage.h"

#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvTestBoxes.h"

#include <gtest/gtest.h>

#include <deque>

using namespace enttest;

namespace {

class StreamsTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        LiveEntries = 0;
        OperationCancelled = false;
        ByteCountingOn = true;
        CaseSensitiveNames = true;
        ScriptConfirmMode = cmPrompt;
        SetMessageBoxPresenter(&presenter);
        settings.Recycle = true;
        // The settings are read from the member at each call, so a test can change them halfway.
        // The source holds a pointer to the fixture and has to be removed before the fixture goes.
        SetEntryLayerSettingsSource([this] { return settings; });
        disk = new TTestDisk(tmp.path());
        // The fixture's own reference, given back in TearDown. A reference that is still held
        // elsewhere then shows up as a live entry.
        disk->AddRef();
    }
    void TearDown() override {
        disk->Release();
        EXPECT_EQ(LiveEntries.load(), 0);
        SetMessageBoxPresenter(nullptr);
        SetEntryLayerSettingsSource(nullptr);
        SetBackupErrorQuestion(nullptr);
        CaseSensitiveNames = true;
        OperationCancelled = false;
    }
    // Gives nullptr for a name that is not there. A file written after the folder was loaded needs
    // a Refresh before it can be found.
    TEntry* Child(TContainer* folder, const std::string& name) {
        folder->EnsureLoaded();
        int32_t index;
        return folder->FindExactName(name, index) ? folder->GetChild(index) : nullptr;
    }

    TTempFolder tmp;
    TChangeLog changes;
    TTestBoxes presenter{mrNone, TTestBoxes::ErrorsApart};
    TEntryLayerSettings settings;
    TTestDisk* disk = nullptr;
};

// ---- Entry streams --------------------------------------------------------------------------

std::string WriteThrough(TEntry* entry, const std::string& text, bool commit) {
    // The stream dies at the end of this function, so callers look at the disk after it has
    // closed. Without a commit, that end throws the written text away.
    std::unique_ptr<TStream> s = entry->OpenWrite();
    s->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    if (commit) CommitStream(*s);
    return {};
}

TEST_F(StreamsTest, WriteStreamReplacesContentOnlyOnCommit) {
    WriteFile(tmp / "f", "old");
    TEntry* f = Child(disk, "f");
    // Fills the cached checksum, so that its absence further down proves the commit dropped it.
    // The log is cleared afterwards to count the changes of the writes alone.
    f->GetCRC();
    changes.Clear();

    WriteThrough(f, "dropped", false);
    EXPECT_EQ(ReadFile(tmp / "f"), "old") << "an uncommitted write changes nothing";
    EXPECT_EQ(changes.Count(f, ecContent), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1) << "temp file removed";

    WriteThrough(f, "new content", true);
    EXPECT_EQ(ReadFile(tmp / "f"), "new content");
    EXPECT_EQ(changes.Count(f, ecContent), 1);
    EXPECT_FALSE(f->HasCache(cfSize) || f->HasCache(cfModifiedTime) || f->HasCache(cfCRC));
    // "new content" has 11 characters; the old size was 3.
    EXPECT_EQ(f->GetSize(), 11) << "stale values are read again";
}

TEST_F(StreamsTest, FailedCommitRaisesPostsAndLeavesTheOldContent) {
    WriteFile(tmp / "f", "old");
    TEntry* f = Child(disk, "f");
    f->GetCRC();
    disk->failCommit = true;
    changes.Clear();
    {
        std::unique_ptr<TStream> s = f->OpenWrite();
        s->WriteBuffer("xyz", 3);
        EXPECT_THROW(CommitStream(*s), EContainerError);
        // failCommit is still set, so a second attempt would throw again. The one ecContent change
        // counted below also shows that nothing was tried twice.
        EXPECT_NO_THROW(CommitStream(*s)) << "a stream commits once";
    }
    EXPECT_EQ(ReadFile(tmp / "f"), "old");
    EXPECT_EQ(changes.Count(f, ecContent), 1);
    EXPECT_FALSE(f->HasCache(cfCRC));
    // The item left is f itself; a temporary file left by the failed commit would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
}

// Works on three bytes in memory instead of a file and counts the calls of CommitWrite, which
// shows when the base class decides to store something back. Mode 0 reads and mode 1 writes.
class TMemEntryStream : public TEntryStream {
public:
    TMemEntryStream(TEntry* e, uint8_t mode) : TEntryStream(e, std::make_unique<TMemStream>("abc"), mode) {}
    int commits = 0;

protected:
    void CommitWrite() override { ++commits; }
};

TEST_F(StreamsTest, StreamsRefuseTheOtherDirection) {
    WriteFile(tmp / "f", "x");
    TEntry* f = Child(disk, "f");
    char buffer[4];
    TMemEntryStream reader(f, 0);
    // Four bytes are asked for and three exist, so a short count marks the end and is no error.
    EXPECT_EQ(reader.Read(buffer, 4), 3);
    // Caught by hand because the message matters too; EXPECT_THROW would check just the type.
    try {
        reader.Write("x", 1);
        ADD_FAILURE();
    } catch (const EContainerError& e) {
        EXPECT_STREQ(e.what(), "Can not write to a read-only stream");
    }
    reader.Commit();
    EXPECT_EQ(reader.commits, 0) << "a read stream stores nothing back";

    TMemEntryStream writer(f, 1);
    try {
        writer.Read(buffer, 1);
        ADD_FAILURE();
    } catch (const EContainerError& e) {
        EXPECT_STREQ(e.what(), "Can not read from a write-only stream");
    }
    writer.Commit();
    EXPECT_EQ(writer.commits, 1);
}

// ---- Directory containers -----------------------------------------------------------------

TEST_F(StreamsTest, DirectoryContainerPassesWorkUpAndKeepsItsChildren) {
    try {
        MakeCounted("x", nullptr, ekFolder | ekRoot);
        ADD_FAILURE();
    } catch (const EContainerError& e) {
        EXPECT_STREQ(e.what(), "x not available as a root container");
    }
    std::filesystem::create_directories(tmp / "d");
    TContainer* d = Child(disk, "d")->AsContainer();
    // Set on the disk alone, so equal values mean that the folder asks its disk and keeps no set
    // of its own.
    disk->Capabilities = disk->Capabilities.load() | capRecycle;
    EXPECT_EQ(d->GetCapabilities(), disk->GetCapabilities());

    TEntry* made = d->CreateChild("new", d, ekFile);
    EXPECT_TRUE(LongFileExists(tmp / "d/new"));
    EXPECT_EQ(Child(d, "new"), made);
    EXPECT_EQ(changes.Count(made, ecAdded), 1);

    // Written past the container, which learns of it through Refresh.
    WriteFile(tmp / "d/later", "1");
    d->Refresh();
    EXPECT_NE(Child(d, "later"), nullptr);
    // "later" holds one byte and "new" was never written to.
    EXPECT_EQ(d->GetSize(), 1);
}

// ---- Backups before overwriting -----------------------------------------------------------

TEST_F(StreamsTest, MaskBackupRenamesAndReplacesTheOldBackup) {
    struct Row {
        const char* what;
        // Makes the old backup read-only, which must not keep it from being replaced.
        bool readOnlyOld;
        bool caseSensitive;
        const char* oldBackup; // existing file, or nullptr
        bool oldIsReplaced;
    };
    const std::vector<Row> rows = {
        {"no old backup", false, true, nullptr, false},
        {"old backup", false, true, "report.~txt", true},
        {"read-only old backup", true, true, "report.~txt", true},
        // Another spelling is another file: it is never taken for the old backup.
        {"other spelling", false, false, "report.~TXT", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A folder and a disk for each row, so the backup of one row is not the old backup of the
        // next.
        TTempFolder folder;
        WriteFile(folder / "report.txt", "current");
        if (row.oldBackup) WriteFile(folder / row.oldBackup, "older");
        if (row.readOnlyOld) {
            ASSERT_TRUE(LongSetFileAttributes(folder / row.oldBackup, FILE_ATTRIBUTE_READONLY));
        }
        CaseSensitiveNames = row.caseSensitive;
        auto* root = new TTestDisk(folder.path());
        root->AddRef();
        TEntry* report = Child(root, "report.txt");

        EXPECT_EQ(BackupBeforeOverwrite(report, true), mrYes);
        // The entry follows its file to the backup name, which leaves report.txt free for the new
        // content.
        EXPECT_EQ(report->Name, "report.~txt");
        EXPECT_FALSE(LongFileExists(folder / "report.txt"));
        EXPECT_EQ(ReadFile(folder / "report.~txt"), "current");
        if (row.oldBackup && !row.oldIsReplaced) {
            EXPECT_EQ(ReadFile(folder / row.oldBackup), "older");
        }
        // One value for each delete, true if it went to the trash. Recycle is on in the settings,
        // so the backup has to switch it off for this delete and back on afterwards.
        for (bool recycled : root->deletesRecycled)
            EXPECT_FALSE(recycled) << "the old backup skips the trash";
        EXPECT_EQ(root->deletesRecycled.size(), row.oldIsReplaced ? 1u : 0u);
        EXPECT_TRUE(presenter.texts.empty());
        root->Release();
    }
    EXPECT_TRUE(RecycleEnabled()) << "the trash is used again afterwards";
}

TEST_F(StreamsTest, BackupKeepsByteCountingOffAndRestoresIt) {
    WriteFile(tmp / "a.txt", "x");
    TEntry* a = Child(disk, "a.txt");
    OperationProgress.Reset();
    EXPECT_EQ(BackupBeforeOverwrite(a, true), mrYes);
    ASSERT_EQ(disk->renamesCounted.size(), 1u);
    // The disk notes at each rename whether bytes were being counted. A backup is no part of the
    // operation's own progress, so BytesDone stays 0.
    EXPECT_FALSE(disk->renamesCounted[0]);
    EXPECT_TRUE(ByteCountingOn.load());
    EXPECT_EQ(OperationProgress.BytesDone.load(), 0);

    settings.BackupMask = "*.*;$2$4.$3"; // maps a name to itself
    WriteFile(tmp / "b.txt", "keep me");
    disk->Refresh();
    TEntry* b = Child(disk, "b.txt");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BuildBackupFileName("b.txt", settings.BackupMask), "b.txt");
    // Whatever holds the backup name is deleted to make room for the backup. Here that is b.txt
    // itself, so the call has to give up before it deletes anything.
    try {
        BackupBeforeOverwrite(b, true);
        ADD_FAILURE();
    } catch (const EContainerError& e) {
        EXPECT_STREQ(e.what(), "Unable to construct backup filename");
    }
    EXPECT_EQ(ReadFile(tmp / "b.txt"), "keep me") << "a backup never removes the file it keeps";
    EXPECT_TRUE(ByteCountingOn.load()) << "restored on the way out of an exception";
}

TEST_F(StreamsTest, FailedBackupAsksAndFollowsTheAnswer) {
    // With ask set, the question comes from an operation and offers Cancel; without it, it comes
    // from saving in the viewer. The field renames counts attempts, failed ones included: retry
    // and then yes makes 2.
    struct Row {
        const char* what;
        bool ask;
        std::deque<int> answers;
        int result;
        size_t renames;
        bool cancelled;
    };
    const std::vector<Row> rows = {
        {"go on without", true, {mrYes}, mrYes, 1, false},
        {"leave the item", true, {mrNo}, mrNo, 1, false},
        {"cancel", true, {mrCancel}, mrCancel, 1, true},
        {"retry then go on", true, {mrRetry, mrYes}, mrYes, 2, false},
        {"no answer is no", true, {}, mrNo, 1, false},
        {"viewer save anyway", false, {mrYes}, mrYes, 1, false},
        {"viewer discard", false, {mrNo}, mrNo, 1, false},
        {"viewer retry", false, {mrRetry, mrNo}, mrNo, 2, false},
    };
    WriteFile(tmp / "f.txt", "x");
    TEntry* f = Child(disk, "f.txt");
    // Stays set for all rows, so a retry fails as well and leads to the next answer.
    disk->failRename = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The cancel row sets this flag, and the rows after it expect it to be off.
        OperationCancelled = false;
        disk->renamesCounted.clear();
        presenter.texts.clear();
        presenter.offered.clear();
        presenter.answers = row.answers;
        EXPECT_EQ(BackupBeforeOverwrite(f, row.ask), row.result);
        EXPECT_EQ(disk->renamesCounted.size(), row.renames);
        EXPECT_EQ(OperationCancelled.load(), row.cancelled);
        ASSERT_FALSE(presenter.texts.empty());
        EXPECT_EQ(presenter.texts[0], row.ask ? "Cannot create backup file.  Copy anyway?"
                                              : "Cannot create backup file.  Save anyway?");
        EXPECT_EQ(presenter.offered[0] & mbCancel, row.ask ? mbCancel : 0) << "only operations can cancel";
    }
    EXPECT_TRUE(LongFileExists(tmp / "f.txt"));

    // The viewer's own dialog, when installed, takes the question.
    std::vector<std::string> dialogTexts;
    // Takes the place of the message box, so the presenter must see no text. TearDown takes it out
    // again.
    SetBackupErrorQuestion([&](const std::string& text) {
        dialogTexts.push_back(text);
        return mrYes;
    });
    presenter.texts.clear();
    EXPECT_EQ(BackupBeforeOverwrite(f, false), mrYes);
    EXPECT_EQ(dialogTexts, (std::vector<std::string>{"Cannot create backup file.  Save anyway?"}));
    EXPECT_TRUE(presenter.texts.empty());
}

TEST_F(StreamsTest, BackupByCopyOfAFileNotOnTheLocalDiskAsksAndLeavesTheFile) {
    WriteFile(tmp / "g.txt", "keep me");
    TEntry* g = Child(disk, "g.txt");
    ASSERT_NE(g, nullptr);
    presenter.answers = {mrNo};
    // The last argument asks for a backup by copy. This disk does not count as the local one,
    // although its files lie in a temporary folder, so the copy fails and the question follows.
    EXPECT_EQ(BackupBeforeOverwrite(g, false, true), mrNo);
    EXPECT_TRUE(disk->renamesCounted.empty()) << "a backup by copy never moves the file";
    EXPECT_EQ(g->Name, "g.txt");
    EXPECT_EQ(ReadFile(tmp / "g.txt"), "keep me");
    ASSERT_FALSE(presenter.texts.empty());
    EXPECT_EQ(presenter.texts[0], "Cannot create backup file.  Save anyway?");
}

TEST_F(StreamsTest, FolderModeWithoutABackupFolderAsks) {
    settings.BackupMask = BackupFolderMask;
    settings.BackupPath = ""; // never opens
    WriteFile(tmp / "f.txt", "x");
    TEntry* f = Child(disk, "f.txt");
    struct Row {
        std::deque<int> answers;
        int result;
        // The folder is looked for again after each retry, so retry and then yes asks 2 times.
        size_t questions;
    };
    const std::vector<Row> rows = {
        {{mrYes}, mrYes, 1}, {{mrNo}, mrNo, 1}, {{mrCancel}, mrCancel, 1}, {{mrRetry, mrYes}, mrYes, 2}};
    for (const Row& row : rows) {
        OperationCancelled = false;
        presenter.texts.clear();
        presenter.answers = row.answers;
        EXPECT_EQ(BackupBeforeOverwrite(f, true), row.result);
        // Stops the test on a wrong count, since the next line reads the first text.
        ASSERT_EQ(presenter.texts.size(), row.questions);
        EXPECT_EQ(presenter.texts[0], "Unable to find backup path.  Continue anyway?");
        // No also returns without a backup, but Cancel alone stops the whole operation.
        EXPECT_EQ(OperationCancelled.load(), row.result == mrCancel);
    }
    EXPECT_EQ(ReadFile(tmp / "f.txt"), "x") << "without a folder nothing is backed up";
}

} // namespace
