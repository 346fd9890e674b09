// Copy and move run headless on a loaded comparison of two real folder trees:
// items gathered by direction and read-only sides, missing target folders
// created first, the tree refreshed afterwards, and the faults that must
// never cost a user's file (unwritable target, vanished or unreadable
// source, cancel while bytes flow, write errors).
#include "op_fixture.h"

#include "opCopy.h"
#include "opSettings.h"
#include "sesRoot.h"
#include "zvLog.h"

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace optest;

// A file that cannot be opened reads as an empty string, so comparing with non-empty expected text
// also proves that the file is there.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders and replaces an existing file. The fixed time makes it certain
// which side is newer, whatever the clock says.
void WriteText(const fs::path& p, const std::string& text, int64_t seconds = BaseTime) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Set after the stream has closed in the block above; a later flush would write the file again
    // and move its time to now. Access and modification time get the same value.
    timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// The names in a folder, temporary files included.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the operation with writes past 64 KiB refused by the system (the
// file-size limit stands in for a full disk: it fails the write for root too).
void RunWithFileSizeLimit(TOpList& op) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // operation can handle like any other.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Just the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again afterwards.
    limited.rlim_cur = 64 * 1024;
    const bool limitSet = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    if (limitSet) {
        // The limit holds for the whole process, so it covers the run and nothing else. Callers
        // have already called Prepare.
        op.StartOperation();
        op.WaitFor();
        ::setrlimit(RLIMIT_FSIZE, &saved);
    }
    std::signal(SIGXFSZ, oldHandler);
    // Checked after the signal handler is back, because a failed assertion returns at once. It
    // leaves this helper alone, which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(limitSet);
}

// Installs operation and disk settings for one test.
struct TSettingsScope {
    TOperationSettings op;
    TDiskSettings disk;
    // The sources read the members at each call, so a test may change op or disk at any time
    // before its run. They capture this, so the object has to stay where it was made.
    TSettingsScope() {
        SetOperationSettingsSource([this] { return op; });
        SetDiskSettingsSource([this] { return disk; });
    }
    // Empty sources replace the lambdas, which would otherwise point to a destroyed object.
    ~TSettingsScope() {
        SetOperationSettingsSource({});
        SetDiskSettingsSource({});
    }
};

// Loads the two trees, records the session's log and puts global modes back after each test.
// Derived fixtures add files through BuildMore, and tests select rows, run an operation and
// compare the items, the problems and the files on disk.
class OpCopyTest : public TOpFixture {
protected:
    // Every tree test relies on these relations: a.txt is newer on the left, old.txt is newer on
    // the right by 100 seconds, r.txt is right only, and the remaining files are left only. The
    // right root therefore starts with exactly a.txt, old.txt and r.txt, unless BuildMore adds to
    // it.
    void BuildTrees() override {
        WriteText(left() / "a.txt", std::string(100, 'L'), BaseTime + 10);
        WriteText(right() / "a.txt", std::string(50, 'R'), BaseTime);
        WriteFile(left() / "new.txt", 20000);
        WriteFile(left() / "d" / "e" / "f.txt", 5);
        WriteText(left() / "old.txt", "left", BaseTime);
        WriteText(right() / "old.txt", "right is newer", BaseTime + 100);
        WriteFile(right() / "r.txt", 7);
        WriteText(left() / "z.txt", "zzz");
        WriteText(left() / "m1.txt", "m1");
        WriteText(left() / "m2.txt", "m2");
        BuildMore();
    }
    // Files a derived fixture adds before the comparison is loaded (the tree
    // does not see files written later).
    virtual void BuildMore() {}
    void SetUp() override {
        TOpFixture::SetUp();
        // Installed after the base SetUp, which provides the session. The lock allows log lines to
        // arrive on a thread other than the test's.
        session->SetOnLog([this](TCurrentSession*, const std::string& text, uint8_t) {
            std::lock_guard g(logLock_);
            log_.push_back(text);
        });
    }
    // The callback captures this fixture, so it is detached before the session is torn down. The
    // log mode and the confirmation answer are global and would change the behaviour of later
    // tests.
    void TearDown() override {
        session->SetOnLog({});
        SetLogMode(lmNormal);
        ScriptConfirmMode = cmPrompt;
        TOpFixture::TearDown();
    }
    // Returns a copy made under the lock, so the caller can search it while further lines arrive.
    std::vector<std::string> Logged() {
        std::lock_guard g(logLock_);
        return log_;
    }
    // Waits until the change notices of the run have reached the tree.
    void Settle() {
        // The notifier is emptied first, since its notices give the tree new work. Waiting for the
        // tree first could return before a late notice arrives.
        if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
        WaitIdle();
    }
    // A path without a row gives csNone, so a check for a real state fails instead of reading a
    // node at index -1.
    TCompareState StateOf(const std::string& path) {
        const int32_t row = RowOf(path);
        return row < 0 ? csNone : session->DisplayList->GetNode(row)->State.load();
    }

    std::mutex logLock_;
    std::vector<std::string> log_;
    TSettingsScope settings_;
};

TEST_F(OpCopyTest, CopyCreatesTheFolderChainCopiesAndRefreshesTheTree) {
    SetLogMode(lmVerbose);
    Select({"d/e/f.txt", "new.txt", "a.txt"}, SideLeft);
    TOpCopy op(session, 1);
    op.RunAndWait();
    // Each item reads name:direction:status, with direction 1 to the right and 2 to the left. The
    // statuses seen in these tests are 0 before the run, 1 done, 2 skipped, 4 cancelled and 255
    // failed. The items do not follow the order of selection: a.txt was selected last but comes
    // second.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"f.txt:1:1", "a.txt:1:1", "new.txt:1:1"}));
    EXPECT_TRUE(op.GetProblems().empty());
    // One for d and one for d/e; neither existed on the right.
    EXPECT_EQ(op.FoldersCreated, 2);
    EXPECT_EQ(ReadAll(right() / "a.txt"), std::string(100, 'L'));
    EXPECT_EQ(fs::file_size(right() / "d" / "e" / "f.txt"), 5u);
    EXPECT_EQ(fs::file_size(right() / "new.txt"), 20000u);
    // Every file weighs at least 16,384 bytes; the bytes done reach the total.
    EXPECT_EQ(op.TotalWeight.load(), 16384 + 16384 + 20000);
    EXPECT_EQ(OperationProgress.BytesDone.load(), op.TotalWeight.load());

    const std::vector<std::string> log = Logged();
    const std::string r = right().string();
    const std::string l = left().string();
    auto logged = [&](const std::string& line) {
        return std::find(log.begin(), log.end(), line) != log.end();
    };
    EXPECT_TRUE(logged("Created " + r + "/d")) << testing::PrintToString(log);
    EXPECT_TRUE(logged("Created " + r + "/d/e"));
    EXPECT_TRUE(logged("Copied " + l + "/d/e/f.txt to " + r + "/d/e/f.txt"));
    std::string summary;
    op.GetSummaryText(summary);
    EXPECT_EQ(summary, "Successfully Copied 3 Files");

    Settle();
    EXPECT_EQ(StateOf("a.txt"), csExact);
    EXPECT_EQ(StateOf("new.txt"), csExact);
    EXPECT_EQ(StateOf("d/e/f.txt"), csExact);
    // The right side of d was empty when the tree was loaded, so an entry here shows that the
    // created folder reached the tree too.
    TEntryCompare* d = session->DisplayList->GetNode(RowOf("d"));
    EXPECT_NE(d->GetEntry(2), nullptr);
}

TEST_F(OpCopyTest, SummaryTexts) {
    struct TCase {
        bool move;
        std::vector<std::string> selected;
        std::string summary; // "" for none; "%L"/"%R" stand for the roots
    };
    // One file is named with both paths, several are counted. The cases share one tree and run in
    // order, so a moved file must not be needed by a later case.
    const std::vector<TCase> cases = {
        {false, {"z.txt"}, "Copied %L/z.txt to %R/z.txt"},
        {false, {"a.txt", "new.txt"}, "Successfully Copied 2 Files"},
        {true, {"m1.txt", "m2.txt"}, "Successfully Moved 2 Files"},
        {true, {"d/e/f.txt"}, "Moved %L/d/e/f.txt to %R/d/e/f.txt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.summary);
        session->DisplayList->ClearSelection();
        Select(c.selected, SideLeft);
        std::unique_ptr<TOpCopy> op =
            c.move ? std::make_unique<TOpMove>(session, 1) : std::make_unique<TOpCopy>(session, 1);
        op->RunAndWait();
        // The next case selects rows in the same tree, so the changes of this run have to be in it
        // first.
        Settle();
        std::string text;
        op->GetSummaryText(text);
        std::string want = c.summary;
        // Replaces the first occurrence, which is enough because no text holds a marker twice.
        if (auto at = want.find("%L"); at != std::string::npos) want.replace(at, 2, left().string());
        if (auto at = want.find("%R"); at != std::string::npos) want.replace(at, 2, right().string());
        EXPECT_EQ(text, want);
        EXPECT_TRUE(op->GetProblems().empty()) << testing::PrintToString(op->GetProblems());
    }
}

// The cases stop after Prepare, so no file changes and all of them can use the same a.txt. A copy
// needs a writable target, while a move also needs a writable source because it takes the file
// away there.
TEST_F(OpCopyTest, GatherFollowsDirectionReadOnlySidesAndConfirmation) {
    struct TCase {
        const char* what;
        bool move;
        int32_t direction;
        bool leftReadOnly, rightReadOnly, confirm;
        int32_t selectSides;
        std::vector<std::string> items; // not skipped
        bool autoStart, nothing;
    };
    // With confirmation off, a run starts by itself for the one-sided selection, but not when
    // a.txt could go both ways. A copy whose items are all skipped reports NothingToDo instead.
    const std::vector<TCase> cases = {
        {"to the right", false, 1, false, false, true, SideBoth, {"a.txt:1:0"}, false, false},
        {"to the left", false, 2, false, false, true, SideBoth, {"a.txt:2:0"}, false, false},
        {"either side", false, 0, false, false, true, SideBoth, {"a.txt:1:0", "a.txt:2:0"}, false, false},
        {"right read-only", false, 1, false, true, true, SideBoth, {}, false, false},
        {"right read-only, both", false, 0, false, true, true, SideBoth, {"a.txt:2:0"}, false, false},
        {"no confirmation, one side", false, 0, false, false, false, SideLeft, {"a.txt:1:0"}, true, false},
        {"no confirmation, both",
         false,
         0,
         false,
         false,
         false,
         SideBoth,
         {"a.txt:1:0", "a.txt:2:0"},
         false,
         false},
        {"no confirmation, all skipped", false, 1, false, true, false, SideBoth, {}, false, true},
        {"move, both writable", true, 1, false, false, true, SideBoth, {"a.txt:1:0"}, false, false},
        {"move, left read-only", true, 1, true, false, true, SideBoth, {}, false, false},
        {"move, right read-only", true, 2, false, true, false, SideBoth, {}, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both flags and both confirmations are set for each case, so nothing carries over from
        // the case before.
        session->SetSideFlag(1, c.leftReadOnly);
        session->SetSideFlag(2, c.rightReadOnly);
        settings_.op.ConfirmFileCopy = c.confirm;
        settings_.op.ConfirmFileMove = c.confirm;
        session->DisplayList->ClearSelection();
        Select({"a.txt"}, c.selectSides);
        std::unique_ptr<TOpCopy> op = c.move ? std::make_unique<TOpMove>(session, c.direction)
                                             : std::make_unique<TOpCopy>(session, c.direction);
        op->Prepare();
        std::vector<std::string> kept;
        // Status 2 is a skip. Looking at the last character is enough, as a prepared item ends in
        // 0 or 2.
        for (const std::string& s : ItemsOf(*op))
            if (s.back() != '2') kept.push_back(s);
        EXPECT_EQ(kept, c.items);
        EXPECT_EQ(op->AutoStart, c.autoStart);
        EXPECT_EQ(op->NothingToDo, c.nothing);
    }
    // With the marks removed from both sides, the skip below can come from the switch alone.
    session->SetSideFlag(1, false);
    session->SetSideFlag(2, false);
    // The read-only switch of the command line counts like the session's mark.
    settings_.op.RightReadOnlySwitch = true;
    session->DisplayList->ClearSelection();
    Select({"a.txt"}, SideLeft);
    TOpCopy op(session, 1);
    op.RunAndWait();
    // The item stays in the list as skipped, and the right file keeps its 50 bytes.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"a.txt:1:2"}));
    EXPECT_EQ(ReadAll(right() / "a.txt"), std::string(50, 'R'));
}

TEST_F(OpCopyTest, ReplacingANewerFileIsAnsweredByTheScriptModeAndDeclinesAreSkips) {
    struct TCase {
        TScriptConfirmMode mode;
        uint8_t status;
        std::string right;
        std::vector<std::string> problems; // a skip nobody chose says why, without failing
    };
    // The declining case has to come first: once old.txt has been replaced by the left version,
    // the right side is no longer newer and there is nothing left to decline.
    for (const TCase& c :
         {TCase{cmNoToAll, isSkipped, "right is newer", {"Skipped copying over newer file: old.txt"}},
          TCase{cmYesToAll, isDone, "left", {}}}) {
        SCOPED_TRACE(c.mode);
        ScriptConfirmMode = c.mode;
        session->DisplayList->ClearSelection();
        Select({"old.txt", "z.txt"}, SideLeft);
        TOpCopy op(session, 1);
        op.RunAndWait();
        EXPECT_EQ(ItemsOf(op),
                  (std::vector<std::string>{"old.txt:1:" + std::to_string(c.status), "z.txt:1:1"}));
        // The skipped file is listed with its reason, yet HadErrors stays false: a problem text
        // alone does not make the run a failure.
        EXPECT_EQ(op.GetProblems(), c.problems);
        EXPECT_FALSE(op.HadErrors.load());
        EXPECT_EQ(ReadAll(right() / "old.txt"), c.right);
        Settle();
    }
}

TEST_F(OpCopyTest, MoveTakesTheSourceAwayAndTheTreeShowsIt) {
    // A folder is selected together with its subfolder and its file. The file must still be moved
    // and counted once.
    Select({"d", "d/e", "d/e/f.txt", "new.txt"}, SideLeft);
    TOpMove op(session, 1);
    op.RunAndWait();
    EXPECT_TRUE(op.GetProblems().empty()) << testing::PrintToString(op.GetProblems());
    EXPECT_FALSE(fs::exists(left() / "new.txt"));
    EXPECT_FALSE(fs::exists(left() / "d"));
    EXPECT_EQ(fs::file_size(right() / "new.txt"), 20000u);
    EXPECT_EQ(fs::file_size(right() / "d" / "e" / "f.txt"), 5u);
    // Moved in one step on one volume, the files still count their weight.
    EXPECT_EQ(op.TotalWeight.load(), 16384 + 20000);
    EXPECT_EQ(OperationProgress.BytesDone.load(), op.TotalWeight.load());
    Settle();
    EXPECT_EQ(StateOf("new.txt"), csRightOnly);
    // The row of d remains after the move. It loses its left entry, gains a right one and changes
    // its state to match.
    TEntryCompare* d = session->DisplayList->GetNode(RowOf("d"));
    EXPECT_EQ(d->GetEntry(1), nullptr);
    EXPECT_NE(d->GetEntry(2), nullptr);
    EXPECT_EQ(d->State.load(), csRightOnly);
}

TEST(OpCopyNames, OnlySingleComponentsAreSafeTargetNames) {
    struct TCase {
        std::string name;
        bool safe;
    };
    // Three dots and a leading dot are ordinary names, and so is a backslash here, where only the
    // slash separates folders. The explicit length keeps the NUL inside the string; without it the
    // name would end after "a" and pass.
    const std::vector<TCase> cases = {
        {"a.txt", true}, {".hidden", true}, {"...", true},   {"", false},     {".", false},
        {"..", false},   {"a/b", false},    {"../x", false}, {"/abs", false}, {std::string("a\0b", 3), false},
        {"x\\y", true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsSafeTargetName(c.name), c.safe) << ShownName(c.name);
}

// A name from another storage that is not one path component fails its item
// and writes nothing outside the chosen folder; the next item still runs.
TEST_F(OpCopyTest, ANameThatIsNotOneComponentFailsItsItem) {
    TContainer* leftRoot = session->Root->GetEntry(1)->AsContainer();
    for (const std::string bad : {"../escape.txt", ".."}) {
        SCOPED_TRACE(bad);
        // A local disk cannot hold a file with such a name, so the entry is put into the loaded
        // left root by hand.
        TEntry* entry = new TEntry(bad, ekFile, leftRoot);
        // Keeps the entry alive after RemoveChild, because ApplyChange still needs it to report
        // the removal.
        TEntryRef keep(entry);
        // Known values: nothing is read from the disk for it.
        entry->Size = 3;
        entry->SetCacheFlags(cfSize | cfAttributes | cfModifiedTime | cfCRC, true);
        leftRoot->AddChild(entry);
        // AddChild changes the container alone; this call tells the comparison tree, which then
        // gets a row that Select can find.
        session->Root->ApplyChange(entry, ecAdded, 1);
        Settle();
        session->DisplayList->ClearSelection();
        Select({bad, "z.txt"}, SideLeft);
        TOpCopy op(session, 1);
        op.RunAndWait();
        std::vector<std::string> items = ItemsOf(op);
        ASSERT_EQ(items.size(), 2u);
        // Looked up by value instead of by position, since the two bad names need not sort to the
        // same place beside z.txt.
        EXPECT_TRUE(std::find(items.begin(), items.end(), bad + ":1:255") != items.end()) << items[0];
        EXPECT_TRUE(std::find(items.begin(), items.end(), "z.txt:1:1") != items.end());
        ASSERT_EQ(op.GetProblems().size(), 1u);
        EXPECT_NE(op.GetProblems()[0].find("not a valid file name"), std::string::npos);
        // The right root is the folder R in dir_, so "../escape.txt" joined to it would land
        // exactly here. The listing below also catches anything written under another name.
        EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
        EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"L", "R"}));
        // Taken out again so that the second pass sees its own bad name and not this one as well.
        leftRoot->RemoveChild(entry);
        session->Root->ApplyChange(entry, ecRemoved, 1);
        Settle();
    }
}

// The same for a folder that must be created on the target.
TEST_F(OpCopyTest, AFolderNameThatIsNotOneComponentIsNeverCreated) {
    TContainer* leftRoot = session->Root->GetEntry(1)->AsContainer();
    // This time the file's own name is valid and the bad part is its parent, so the failure has to
    // come from creating the folder chain.
    auto* folder = new TDirectoryContainer("../up", ekFolder, leftRoot);
    TEntryRef keepFolder(folder);
    // Marks the children as known as well, so the file added below counts as the folder's content
    // and no listing is read from the disk.
    folder->SetCacheFlags(cfChildren | cfAttributes | cfModifiedTime | cfSize, true);
    auto* file = new TEntry("x.txt", ekFile, folder);
    file->Size = 3;
    file->SetCacheFlags(cfSize | cfAttributes | cfModifiedTime | cfCRC, true);
    folder->AddChild(file);
    leftRoot->AddChild(folder);
    session->Root->ApplyChange(folder, ecAdded, 1);
    // The file's row lies below the new folder and has to be shown before it can be selected.
    session->ExpandAll();
    Settle();
    Select({"../up/x.txt", "z.txt"}, SideLeft);
    TOpCopy op(session, 1);
    op.RunAndWait();
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"x.txt:1:255", "z.txt:1:1"}));
    // One problem for the folder covers the file that depended on it; the file itself fails
    // without a second message.
    ASSERT_EQ(op.GetProblems().size(), 1u);
    EXPECT_EQ(op.GetProblems()[0],
              "Unable to create " + right().string() + "/../up: the name is not a valid folder name.");
    EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(op.FoldersCreated, 0);
    // The tree is put back as it was loaded while keepFolder still holds the folder, which
    // ApplyChange needs once more.
    leftRoot->RemoveChild(folder);
    session->Root->ApplyChange(folder, ecRemoved, 1);
    Settle();
}

// Only uploads to an FTP site take the server's time back; there is no such
// storage here, so a local copy with the switch on leaves the source alone.
TEST_F(OpCopyTest, TimestampsAreTakenBackOnlyFromRemoteTargets) {
    session->SessionCriteria()->SetCriterion(ccTouchAfterUpload, true);
    {
        // With the same switch on, a move installs no completion step, whereas the copy below
        // does; its source is gone afterwards and has no time to correct.
        TOpMove move(session, 1);
        EXPECT_FALSE(move.OnCompleted);
    }
    // Makes the right file newer than the left one on disk, so a question about replacing it is
    // answered in advance by the mode set below.
    WriteText(right() / "a.txt", std::string(50, 'R'), BaseTime + 500);
    Select({"a.txt"}, SideLeft);
    ScriptConfirmMode = cmYesToAll;
    TOpCopy op(session, 1);
    EXPECT_TRUE(op.OnCompleted);
    op.RunAndWait();
    session->SessionCriteria()->SetCriterion(ccTouchAfterUpload, false);
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"a.txt:1:1"}));
    // The source keeps its time and the copy receives it. The right side's former BaseTime + 500
    // must not survive on either side.
    EXPECT_EQ(MTime(left() / "a.txt"), BaseTime + 10);
    EXPECT_EQ(MTime(right() / "a.txt"), BaseTime + 10);
}

// ---- Faults: the old target always survives ------------------------------------------------------

TEST_F(OpCopyTest, AFileWhereTheTargetFolderShouldBeFailsTheItemAndTheRunGoesOn) {
    // Appears after the tree was built: the folder cannot be created.
    WriteText(right() / "d", "a file, not a folder");
    Select({"d/e/f.txt", "z.txt"}, SideLeft);
    TOpCopy op(session, 1);
    op.RunAndWait();
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"f.txt:1:255", "z.txt:1:1"}));
    ASSERT_EQ(op.GetProblems().size(), 1u);
    // The chain is created from the top, so d fails before d/e is tried, and the message names d.
    EXPECT_NE(op.GetProblems()[0].find("Error creating d"), std::string::npos) << op.GetProblems()[0];
    EXPECT_EQ(ReadAll(right() / "d"), "a file, not a folder");
    EXPECT_EQ(ReadAll(right() / "z.txt"), "zzz");
    EXPECT_TRUE(op.HadErrors.load());
}

TEST_F(OpCopyTest, AnUnwritableTargetFolderKeepsItsFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    // Replacing a file needs write access to its folder, so removing that is enough to stop the
    // copy.
    fs::permissions(right(), fs::perms::owner_write, fs::perm_options::remove);
    Select({"a.txt"}, SideLeft);
    TOpCopy op(session, 1);
    op.RunAndWait();
    // Given back before the first check, so that nothing after it works on a locked folder.
    fs::permissions(right(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"a.txt:1:255"}));
    EXPECT_EQ(op.GetProblems().size(), 1u);
    EXPECT_EQ(ReadAll(right() / "a.txt"), std::string(50, 'R'));
    // The names the right side started with, so no temporary file was left behind.
    EXPECT_EQ(NamesIn(right()), (std::vector<std::string>{"a.txt", "old.txt", "r.txt"}));
}

// Gives new.txt and z.txt an older version on the right, so that a failed copy has something it
// could damage.
class OpCopyOldTargetTest : public OpCopyTest {
protected:
    void BuildMore() override {
        WriteText(right() / "new.txt", "old target");
        WriteText(right() / "z.txt", "old z");
    }
};

// The second source vanishes and the third turns into a folder while the
// first is copied: both fail with their reason, the targets stay as they were.
TEST_F(OpCopyOldTargetTest, SourcesThatVanishOrCannotBeReadMidRunFailWithoutHarm) {
    Select({"a.txt", "new.txt", "z.txt"}, SideLeft);
    TOpCopy op(session, 1);
    op.OnProgress = [&](TOpList*, int32_t index, int32_t itemPercent, int32_t) {
        // Acts when item 0, a.txt, reports 100 percent, before the other two are copied. Being
        // called again does no harm: removing a missing file is no error, and the empty folder is
        // removed and made anew.
        if (index != 0 || itemPercent != 100) return;
        fs::remove(left() / "new.txt");
        fs::remove(left() / "z.txt");
        fs::create_directory(left() / "z.txt");
    };
    op.RunAndWait();
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"a.txt:1:1", "new.txt:1:255", "z.txt:1:255"}));
    const std::vector<std::string> problems = op.GetProblems();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("new.txt"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("z.txt"), std::string::npos) << problems[1];
    EXPECT_EQ(ReadAll(right() / "new.txt"), "old target");
    EXPECT_EQ(ReadAll(right() / "z.txt"), "old z");
    EXPECT_EQ(NamesIn(right()), (std::vector<std::string>{"a.txt", "new.txt", "old.txt", "r.txt", "z.txt"}));
}

TEST_F(OpCopyOldTargetTest, AnUnreadableSourceFails) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    // Taken away after the tree was loaded, so the file is still listed and fails when its
    // contents are opened.
    fs::permissions(left() / "z.txt", fs::perms::none);
    Select({"z.txt"}, SideLeft);
    TOpCopy op(session, 1);
    op.RunAndWait();
    fs::permissions(left() / "z.txt", fs::perms::owner_all);
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"z.txt:1:255"}));
    EXPECT_EQ(ReadAll(right() / "z.txt"), "old z");
}

// Both ways the local disk copies (the system copy and the stream copy).
class OpCopyFaultTest : public OpCopyTest, public testing::WithParamInterface<bool> {
protected:
    // 48 MiB give a second thread time to cancel while the copy is under way. The 1 MiB of w.bin
    // is well above the 64 KiB write limit.
    static constexpr size_t BigSize = 48u << 20;
    void BuildMore() override {
        WriteFile(left() / "big.bin", BigSize, BaseTime + 10);
        WriteText(right() / "big.bin", std::string(1000, 'y'));
        WriteFile(left() / "w.bin", 1 << 20, BaseTime + 10);
        WriteText(right() / "w.bin", "old w");
    }
};

TEST_P(OpCopyFaultTest, ACancelWhileBytesFlowKeepsTheOldTargetByteForByte) {
    settings_.disk.OldCopyMethod = GetParam();
    Select({"big.bin"}, SideLeft);
    TOpCopy op(session, 1);
    op.Prepare();
    // The counter is global and may still hold the bytes of an earlier run; the watcher would then
    // cancel before this copy has written anything.
    OperationProgress.BytesDone = 0;
    std::atomic<int64_t> doneAtCancel{-1};
    std::atomic<bool> stop{false};
    // Started before the operation so that it sees the first bytes. It cancels once 1 MiB is done.
    // If the run ends earlier, stop ends the loop and doneAtCancel stays at -1.
    std::thread watcher([&] {
        while (!stop) {
            const int64_t done = OperationProgress.BytesDone;
            if (done >= (1 << 20)) {
                doneAtCancel = done;
                op.Cancel();
                return;
            }
            std::this_thread::yield();
        }
    });
    op.StartOperation();
    op.WaitFor();
    stop = true;
    watcher.join();
    // Together these two checks prove that the cancel fell inside the copy. Without them a run
    // that was finished or never began could pass.
    ASSERT_GT(doneAtCancel.load(), 0);
    EXPECT_LT(doneAtCancel.load(), static_cast<int64_t>(BigSize));
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"big.bin:1:4"}));
    EXPECT_TRUE(op.Cancelled.load());
    // A cancel is the user's choice and not a fault, so the item ends with status 4 and no problem
    // text.
    EXPECT_TRUE(op.GetProblems().empty()) << testing::PrintToString(op.GetProblems());
    EXPECT_EQ(ReadAll(right() / "big.bin"), std::string(1000, 'y'));
    // The partly written data must not remain under any name beside the old target.
    EXPECT_EQ(NamesIn(right()), (std::vector<std::string>{"a.txt", "big.bin", "old.txt", "r.txt", "w.bin"}));
}

// A write refused by the system (the file-size limit stands in for a full
// disk: it fails the write for root too) fails the item and leaves the old
// target and no temporary file.
TEST_P(OpCopyFaultTest, AWriteErrorKeepsTheOldTarget) {
    settings_.disk.OldCopyMethod = GetParam();
    Select({"w.bin", "z.txt"}, SideLeft);
    TOpCopy op(session, 1);
    // Preparing is done before the limit applies, so the limit affects nothing but the run.
    op.Prepare();

    ASSERT_NO_FATAL_FAILURE(RunWithFileSizeLimit(op));

    // w.bin breaks off at 64 KiB, while the 3 bytes of z.txt stay below the limit. This shows that
    // one failed write does not end the run.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"w.bin:1:255", "z.txt:1:1"}));
    ASSERT_EQ(op.GetProblems().size(), 1u);
    EXPECT_NE(op.GetProblems()[0].find("Error copying w.bin"), std::string::npos) << op.GetProblems()[0];
    EXPECT_EQ(ReadAll(right() / "w.bin"), "old w");
    EXPECT_EQ(ReadAll(right() / "z.txt"), "zzz");
    EXPECT_EQ(NamesIn(right()),
              (std::vector<std::string>{"a.txt", "big.bin", "old.txt", "r.txt", "w.bin", "z.txt"}));
}

INSTANTIATE_TEST_SUITE_P(CopyMethods, OpCopyFaultTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             // The parameter becomes OldCopyMethod, so true stands for the stream
                             // copy. The names appear at the end of the test names in place of 0
                             // and 1.
                             return info.param ? std::string("Streams") : std::string("System");
                         });

// A comparison of a folder with a folder inside it: copying the inner folder
// across would copy it into itself.
TEST_F(OpCopyTest, AFolderIsNeverCopiedIntoItself) {
    WriteFile(left() / "sub" / "x.txt", 3);
    // The right root is now a folder inside the left one, so the target of sub would be sub/sub,
    // inside its own source.
    session->LoadFolders(left().string(), (left() / "sub").string());
    // Loading runs on while this thread pumps. The root may not exist yet, so it is tested before
    // its Built flag is read.
    PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
    WaitIdle();
    session->ExpandAll();
    WaitIdle();
    // Copy and move alike (a move across file systems copies first).
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        Select({"sub"}, SideLeft);
        std::unique_ptr<TOpCopy> op =
            move ? std::make_unique<TOpMove>(session, 1) : std::make_unique<TOpCopy>(session, 1);
        op->RunAndWait();
        Settle();
        EXPECT_EQ(ItemsOf(*op), (std::vector<std::string>{"sub:1:255"}));
        ASSERT_EQ(op->GetProblems().size(), 1u);
        EXPECT_NE(op->GetProblems()[0].find("lies inside it"), std::string::npos) << op->GetProblems()[0];
        // No inner folder was begun, and after the move case the source file is still in place.
        EXPECT_FALSE(fs::exists(left() / "sub" / "sub"));
        EXPECT_TRUE(fs::exists(left() / "sub" / "x.txt"));
    }
}

// A move between two file systems copies and then deletes the source: a
// cancel while the bytes flow or a refused write keeps the source and the
// old target.
class OpMoveAcrossTest : public OpCopyTest {
protected:
    static constexpr size_t BigSize = 48u << 20;
    // The base fixture loads its usual trees first; the left one is then exchanged for a folder on
    // /dev/shm. Skipping here also keeps the test body from running.
    void SetUp() override {
        OpCopyTest::SetUp();
        fromFolder_ = TTempFolder::TryIn("/dev/shm", "zvmove");
        if (!fromFolder_) GTEST_SKIP() << "no /dev/shm";
        from_ = fromFolder_->Path();
        struct stat a {
        }, b{};
        // Equal device numbers mean one file system, where a move is a mere rename and no bytes
        // flow that could be cancelled or refused.
        if (::stat(from_.c_str(), &a) != 0 || ::stat(right().c_str(), &b) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "no second file system to move across";
        // Written before LoadFolders, as the tree does not see later files. The sources are 10
        // seconds newer than their targets.
        WriteFile(from_ / "big.bin", BigSize, BaseTime + 10);
        WriteText(right() / "big.bin", std::string(1000, 'y'));
        WriteFile(from_ / "w.bin", 1 << 20, BaseTime + 10);
        WriteText(right() / "w.bin", "old w");
        settings_.disk.ConfirmMoveOverExisting = false;
        session->LoadFolders(from_.string(), right().string());
        PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
        WaitIdle();
        session->ExpandAll();
        WaitIdle();
    }
    // Holds the folder for the length of the test, while from_ is just its path.
    std::unique_ptr<TTempFolder> fromFolder_;
    fs::path from_;
};

TEST_F(OpMoveAcrossTest, ACancelWhileBytesFlowKeepsTheSourceAndTheOldTarget) {
    Select({"big.bin"}, SideLeft);
    TOpMove op(session, 1);
    op.Prepare();
    // Cleared after Prepare and before the watcher starts, so that a count left from an earlier
    // run cannot trigger the cancel.
    OperationProgress.BytesDone = 0;
    std::atomic<bool> stop{false}, cancelled{false};
    std::thread watcher([&] {
        while (!stop) {
            if (OperationProgress.BytesDone >= (1 << 20)) {
                op.Cancel();
                cancelled = true;
                return;
            }
            std::this_thread::yield();
        }
    });
    op.StartOperation();
    op.WaitFor();
    stop = true;
    watcher.join();
    // Fails if the run was over before 1 MiB was counted, in which case the checks below would say
    // nothing about a cancel.
    ASSERT_TRUE(cancelled.load());
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"big.bin:1:4"}));
    // The source may be deleted only after a complete copy, so it must still have its full size.
    EXPECT_EQ(fs::file_size(from_ / "big.bin"), BigSize);
    EXPECT_EQ(ReadAll(right() / "big.bin"), std::string(1000, 'y'));
    EXPECT_EQ(NamesIn(right()), (std::vector<std::string>{"a.txt", "big.bin", "old.txt", "r.txt", "w.bin"}));
}

TEST_F(OpMoveAcrossTest, ARefusedWriteKeepsTheSourceAndTheOldTarget) {
    Select({"w.bin"}, SideLeft);
    TOpMove op(session, 1);
    op.Prepare();
    ASSERT_NO_FATAL_FAILURE(RunWithFileSizeLimit(op));
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"w.bin:1:255"}));
    EXPECT_EQ(op.GetProblems().size(), 1u) << testing::PrintToString(op.GetProblems());
    // The refused write left no full copy on the right, so the source has to stay whole as well.
    EXPECT_EQ(fs::file_size(from_ / "w.bin"), 1u << 20);
    EXPECT_EQ(ReadAll(right() / "w.bin"), "old w");
    EXPECT_EQ(NamesIn(right()), (std::vector<std::string>{"a.txt", "big.bin", "old.txt", "r.txt", "w.bin"}));
}

} // namespace

// A move both ways in one run: the folder that left the left side is made
// again there for the file that moves into it from the right.
class OpMoveBothWaysTest : public OpCopyTest {
protected:
    // The folder p exists on both sides, each with one file that the other lacks, so the two moves
    // cross without replacing a file.
    void BuildMore() override {
        WriteText(left() / "p" / "l.txt", "from left");
        WriteText(right() / "p" / "r.txt", "from right");
    }
};

TEST_F(OpMoveBothWaysTest, AFolderMovedAwayIsMadeAgainForAFileMovedIntoIt) {
    // Select adds to what is selected, so both calls count: the whole folder p on the left and the
    // single file r.txt on the right.
    Select({"p"}, SideLeft);
    Select({"p/r.txt"}, SideRight);
    ScriptConfirmMode = cmYesToAll; // p joins the right's p
    // Direction 0 lets each item go from its selected side to the other. Moving p removes it from
    // the left, and r.txt then needs that same folder as its target.
    TOpMove op(session, 0);
    op.RunAndWait();
    EXPECT_TRUE(op.GetProblems().empty()) << testing::PrintToString(op.GetProblems());
    EXPECT_EQ(ReadAll(right() / "p" / "l.txt"), "from left");
    EXPECT_EQ(ReadAll(left() / "p" / "r.txt"), "from right");
    // Each file must be gone from where it started; a plain copy would satisfy the two checks
    // above.
    EXPECT_FALSE(fs::exists(left() / "p" / "l.txt"));
    EXPECT_FALSE(fs::exists(right() / "p" / "r.txt"));
}
