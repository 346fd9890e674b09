// The current session driven as a window drives it, without a window: two
// generated trees on the local disk are loaded, expanded, refreshed, swapped
// and closed, and the rows and states are read back from the display list.
// The test's main thread drains the main-thread queue like a window's loop.
#include "entFactory.h"
#include "entLocal.h"
#include "entNotifier.h"
#include "ruleFreeForm.h"
#include "ruleManager.h"
#include "sesBackground.h"
#include "sesCurrent.h"
#include "zvDispatcher.h"
#include "zvRecent.h"
#include "zvXmlLint.h"
#include "zvTestBoxes.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 2021-06-01 12:00:00 UTC.
constexpr int64_t BaseTime = 1622548800;

// Gives the file a fixed access and modification time, BaseTime unless the caller passes another.
// Two files written with the default therefore differ only by content, however much time passes
// between the two calls.
void WriteFile(const fs::path& p, const std::string& content, int64_t seconds = BaseTime) {
    fs::create_directories(p.parent_path());
    {
        // The inner block closes the stream before the times are set. The buffered content may
        // reach the disk only on close, and that write would move the modification time to the
        // present again.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Does its work in a constructor so that it can run as a fixture member, ahead of the members
// declared after it and of SetUp.
struct TLocksFirst {
    TLocksFirst() {
        MarkMainThread();
        InitCompareLocks();
        InitEntryChangeNotifierLock();
    }
};

// Builds a fresh session over two empty folders, L and R, for each test. Loads and refreshes
// finish through the main-thread queue, so a test starts one, pumps the queue until it has ended
// and only then reads the rows.
class CurrentSessionTest : public testing::Test {
protected:
    void SetUp() override {
        // These are process-wide globals, so they are set here rather than taken as an earlier
        // test in the same run left them.
        CaseSensitiveNames = true;
        ExpandAllOnLoad = false;
        dir_ = tmp_.Path();
        fs::create_directories(left());
        fs::create_directories(right());
        CreateEntryFactory();
        manager_ = std::make_unique<TSessionManager>(true);
        // The global is a plain pointer to the manager that the fixture owns. It is set before the
        // session is created and cleared in TearDown before the manager is destroyed.
        GlobalSessionManager = manager_.get();
        CreateCurrentSession();
        session = CurrentSession;
        session->SetOnLog(
            [this](TCurrentSession*, const std::string& text, uint8_t) { log.push_back(text); });
        // Both callbacks write to one list, so tests can check the order of the notifications as
        // well as their number. They capture the fixture, which outlives the session because
        // TearDown frees the session first.
        session->OnSessionChanged = [this](TCurrentSession*) { events.push_back("changed"); };
        session->OnLoadDone = [this](TCurrentSession*) { events.push_back("done"); };
        SetMessageBoxPresenter(&presenter);
    }

    // Takes things down in the reverse order of SetUp: the session goes while its manager and the
    // entry factory still exist. The presenter is removed after the last drain, so queued work
    // that shows a message box still finds it.
    void TearDown() override {
        FreeCurrentSession();
        GlobalSessionManager = nullptr;
        manager_.reset();
        if (TEntryFactory* factory = TEntryFactory::Instance()) factory->CloseAllRoots();
        FreeEntryFactory();
        // The wait comes before the drain, so that whatever the notifier queued before going idle
        // still runs while the fixture's members are alive.
        if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
        ProcessMainThreadQueue();
        SetMessageBoxPresenter(nullptr);
        ExpandAllOnLoad = false;
        BackgroundScanning = false;
    }

    fs::path left() const { return dir_ / "L"; }
    fs::path right() const { return dir_ / "R"; }

    // Runs queued work on the calling thread until the condition holds, and fails after twenty
    // seconds instead of hanging. The condition is tested first, so one that already holds returns
    // without draining anything.
    template <class Pred> void PumpUntil(Pred pred, const char* what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            ProcessMainThreadQueue();
            // A fatal assertion returns from this function only, which is why the function must
            // return void. The calling test is marked as failed but carries on with its next line.
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << what;
            WaitForMainThreadWork(5);
        }
    }

    // Until every session operation has ended and the queue is drained.
    void WaitIdle() {
        // The count can reach zero while callbacks are still waiting in the queue, hence the extra
        // drain after the loop.
        PumpUntil([&] { return session->Operations->GetCount() == 0; }, "operations did not end");
        ProcessMainThreadQueue();
    }

    // Waits for one more "done" than there was at the start, so it also works when earlier loads
    // have left theirs in the list: with one present, it waits for the second.
    void Load() {
        const auto before = std::count(events.begin(), events.end(), "done");
        session->LoadFolders(left().string(), right().string());
        PumpUntil([&] { return std::count(events.begin(), events.end(), "done") > before; }, "no load-done");
        WaitIdle();
    }

    static char StateCode(TEntryCompare* pair) {
        // The state is read once into a local, so all the tests below judge the same value even if
        // another thread changes the pair meanwhile. The first matching bit wins: a pair that is
        // both different and newer gives 'd', and 'e' appears only when none of the bits tested
        // above it is set.
        const TCompareState s = pair->State;
        if (s & csDifferent) return 'd';
        if (s & csLeftNewer) return 'n';
        if (s & csLeftOlder) return 'o';
        if (s & csLeftOnly) return 'l';
        if (s & csRightOnly) return 'r';
        if (s & csPending) return 'p';
        if (s & csExact) return 'e';
        return '-';
    }

    // Each row: indentation by depth, the name, and for files the state.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        TDisplayList& list = *session->DisplayList;
        for (int32_t r = 0; r < list.Count(); ++r) {
            TEntryCompare* pair = list.GetNode(r);
            // Two spaces per level, with the root's children at depth 0: x.txt in sub/deep has
            // depth 2 and gets four spaces.
            std::string row = std::string(static_cast<size_t>(pair->GetDepth()) * 2, ' ') + pair->GetName();
            if (!pair->IsFolderPair()) row += std::string(" ") + StateCode(pair);
            rows.push_back(row);
        }
        return rows;
    }

    // Two trees with one pair of each kind, one level down.
    void MakeTrees() {
        // At the top level, same.txt agrees in size and time, size.txt has one byte against two,
        // and newer.txt has equal content but a left side one hour later. They read as e, d and n
        // in the rows.
        WriteFile(left() / "same.txt", "1");
        WriteFile(right() / "same.txt", "1");
        WriteFile(left() / "size.txt", "1");
        WriteFile(right() / "size.txt", "22");
        WriteFile(left() / "newer.txt", "1", BaseTime + 3600);
        WriteFile(right() / "newer.txt", "1");
        WriteFile(left() / "sub" / "lonly.txt", "1");
        WriteFile(right() / "sub" / "ronly.txt", "1");
        WriteFile(left() / "sub" / "deep" / "x.txt", "1");
        WriteFile(right() / "sub" / "deep" / "x.txt", "1");
    }

    // Members are constructed in declaration order, so this one has to stay first for the locks to
    // exist before any other member is built.
    TLocksFirst locks_;
    TTempFolder tmp_{"zvcurrent"};
    fs::path dir_;
    std::unique_ptr<TSessionManager> manager_;
    // Borrowed from the CurrentSession global; FreeCurrentSession in TearDown ends its life, so
    // the fixture must not delete it.
    TCurrentSession* session = nullptr;
    std::vector<std::string> log;
    std::vector<std::string> events;
    TTestBoxes presenter;
};

TEST_F(CurrentSessionTest, LoadExpandReadRowsThenSeeADiskChangeArrive) {
    MakeTrees();
    Load();
    // Comparing the whole list also catches a repeated notification, not just a missing or
    // misplaced one.
    EXPECT_EQ(events, (std::vector<std::string>{"changed", "done"}));
    EXPECT_FALSE(session->Closed);
    EXPECT_EQ(session->LeftFolder, left().string());
    // The root shows its children once loaded, folders first when names sort so.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "newer.txt n", "same.txt e", "size.txt d"}));
    bool loggedLoad = false;
    for (const std::string& line : log)
        loggedLoad |= line == "Load Comparison: " + left().string() + " <-> " + right().string();
    EXPECT_TRUE(loggedLoad);

    session->ExpandAll();
    WaitIdle();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "  deep", "    x.txt e", "  lonly.txt l",
                                                "  ronly.txt r", "newer.txt n", "same.txt e", "size.txt d"}));
    // RowOf must be the inverse of GetNode for each row, including the nested ones that the
    // expansion inserted.
    for (int32_t r = 0; r < session->DisplayList->Count(); ++r)
        EXPECT_EQ(session->DisplayList->RowOf(session->DisplayList->GetNode(r)), r);

    // A file changes on disk: the refresh re-reads it and the row follows.
    WriteFile(right() / "sub" / "deep" / "x.txt", "changed");
    // The rewritten x.txt keeps the default timestamp, so its new size, seven bytes against one,
    // is what sets the two sides apart. This second file exists on the left only and must turn up
    // as a new row.
    WriteFile(left() / "added.txt", "1");
    std::shared_ptr<TEvent> done;
    {
        // Each base entry gets a reference of its own before it goes into the list, and the list
        // is then moved into the refresh. The test must not use it afterwards.
        TEntryList entries;
        TEntry* base = session->Root->GetEntry(2);
        base->AddRef();
        entries.push_back(base);
        TEntry* leftBase = session->Root->GetEntry(1);
        leftBase->AddRef();
        entries.push_back(leftBase);
        done = session->RefreshEntries(std::move(entries), true);
    }
    ASSERT_TRUE(done);
    // WaitFor(0) only polls. A blocking wait here would stop this thread from draining the queue,
    // and a refresh that needs the main thread could then never finish.
    PumpUntil([&] { return done->WaitFor(0) == wrSignaled; }, "refresh did not end");
    WaitIdle();
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"sub", "  deep", "    x.txt d", "  lonly.txt l", "  ronly.txt r",
                                        "added.txt l", "newer.txt n", "same.txt e", "size.txt d"}));
}

TEST_F(CurrentSessionTest, ReSortCollapseAndCloseWithATable) {
    MakeTrees();
    Load();
    session->ExpandAll();
    WaitIdle();
    // Name descending (the third byte of the key); folders stay first.
    session->SortByColumn(lcName | (1 << 16));
    WaitIdle();
    EXPECT_EQ(session->DisplayCriteria->SortBy, lcName | (1 << 16));
    // The order is reversed within each folder and not over the list as a whole: ronly.txt now
    // precedes lonly.txt, yet both stay under sub.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "  deep", "    x.txt e", "  ronly.txt r",
                                                "  lonly.txt l", "size.txt d", "same.txt e", "newer.txt n"}));
    session->CollapseAll();
    WaitIdle();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "size.txt d", "same.txt e", "newer.txt n"}));

    session->CloseComparison();
    // There is no wait between the close and these checks, so the session must already be empty
    // when CloseComparison returns.
    EXPECT_TRUE(session->Closed);
    EXPECT_EQ(session->DisplayList->Count(), 0);
    EXPECT_EQ(session->Root->GetChildCount(), 0);
    // An absent side is represented by one shared container object instead of null, so it is
    // recognised by comparing pointers.
    EXPECT_EQ(session->Root->GetEntry(1), MissingSideContainer());
    // Closing again does nothing.
    session->CloseComparison();
    EXPECT_TRUE(session->Closed);
}

TEST_F(CurrentSessionTest, ReloadReadsEverythingAgain) {
    MakeTrees();
    Load();
    WriteFile(right() / "size.txt", "1");
    session->ReloadComparison();
    // The first "done" came from Load, so the reload has ended when the count is two. The right
    // size.txt now has the same size and time as the left one, and its row goes from d to e.
    PumpUntil([&] { return std::count(events.begin(), events.end(), "done") == 2; }, "no second load-done");
    WaitIdle();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "newer.txt n", "same.txt e", "size.txt e"}));
}

TEST_F(CurrentSessionTest, ALeftPathNamingAFileLeavesTheLeftSideMissing) {
    WriteFile(left() / "file.txt", "1");
    WriteFile(right() / "a.txt", "1");
    const size_t before = events.size();
    session->LoadFolders((left() / "file.txt").string(), right().string());
    // A load adds two events, "changed" and then "done", so two more than before marks its end.
    PumpUntil([&] { return events.size() >= before + 2; }, "no load-done");
    WaitIdle();
    EXPECT_EQ(session->Root->GetEntry(1), MissingSideContainer());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt r"}));
}

TEST_F(CurrentSessionTest, SwapSidesTwiceRestoresEverything) {
    MakeTrees();
    Load();
    session->ExpandAll();
    WaitIdle();
    session->SetSideFlag(1, true);
    // One flag without a side and two with one. After a swap csDifferent must stay, while
    // csLeftNewer becomes csLeftOlder and csLeftOnly becomes csRightOnly.
    session->DisplayCriteria->SetDisplayMask(static_cast<uint8_t>(csDifferent | csLeftNewer | csLeftOnly));
    // The second byte of the sort key holds a side number, 1 here. The swap has to turn it into 2
    // and leave the column in the low byte alone.
    session->DisplayCriteria->SetSortBy(lcName | (1 << 8));
    // Taken after the mask and the sort key are set, because this is the list that the second swap
    // must bring back.
    const std::vector<std::string> rows = Rows();

    session->SwapSides();
    EXPECT_EQ(session->LeftFolder, right().string());
    EXPECT_FALSE(session->GetSideFlag(1));
    EXPECT_TRUE(session->GetSideFlag(2));
    EXPECT_EQ((session->DisplayCriteria->SortBy >> 8) & 0xFF, 2);
    EXPECT_EQ(session->DisplayCriteria->DisplayMask, csDifferent | csLeftOlder | csRightOnly);
    EXPECT_EQ(session->Root->GetEntry(1)->GetFullPath(), right().string());
    TEntryCompare* newer = nullptr;
    for (int32_t r = 0; r < session->DisplayList->Count(); ++r)
        if (session->DisplayList->GetNode(r)->GetName() == "newer.txt")
            newer = session->DisplayList->GetNode(r);
    ASSERT_NE(newer, nullptr);
    // Compared with the whole state and not through StateCode, which would hide a leftover
    // csLeftNewer bit if a stronger one were set.
    EXPECT_EQ(newer->State.load(), csLeftOlder);

    session->SwapSides();
    EXPECT_EQ(session->LeftFolder, left().string());
    EXPECT_TRUE(session->GetSideFlag(1));
    EXPECT_FALSE(session->GetSideFlag(2));
    EXPECT_EQ(session->DisplayCriteria->SortBy, lcName | (1 << 8));
    EXPECT_EQ(session->DisplayCriteria->DisplayMask, csDifferent | csLeftNewer | csLeftOnly);
    EXPECT_EQ(Rows(), rows);
}

TEST_F(CurrentSessionTest, ExpandDiffsOnLoadShowsExactlyTheBranchWithTheDifference) {
    WriteFile(left() / "a" / "b" / "c" / "diff.txt", "1");
    WriteFile(right() / "a" / "b" / "c" / "diff.txt", "22");
    WriteFile(left() / "a" / "b" / "c" / "same.txt", "1");
    WriteFile(right() / "a" / "b" / "c" / "same.txt", "1");
    WriteFile(left() / "x" / "y" / "same.txt", "1");
    WriteFile(right() / "x" / "y" / "same.txt", "1");
    session->SetExpandOnLoad(true);
    session->SetExpandDiffsOnly(true);
    // With the automatic scan off, the open folders in the result come from the expansion on load.
    session->SetAutoScan(false);
    Load();
    // The option decides which folders open, not which files are listed: same.txt shows beside
    // diff.txt, while x stays closed because its branch holds no difference.
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"a", "  b", "    c", "      diff.txt d", "      same.txt e", "x"}));
}

TEST_F(CurrentSessionTest, RefreshWithTheRightBaseInsideTheLeftSeesAChangeOnce) {
    WriteFile(left() / "in" / "a.txt", "1");
    WriteFile(left() / "a.txt", "1");
    const fs::path inner = left() / "in";
    const size_t before = events.size();
    session->LoadFolders(left().string(), inner.string());
    PumpUntil([&] { return events.size() >= before + 2; }, "no load-done");
    WaitIdle();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"in", "a.txt e"}));
    // This one file belongs to both trees: it is in/b.txt on the left and b.txt at the top of the
    // right. Since the folder in is collapsed, only the right-side row may appear, and only once.
    WriteFile(inner / "b.txt", "1");
    session->RefreshBaseFolders(true);
    WaitIdle();
    // The notifier may still be passing on changes after the refresh has ended, and those can
    // start more work, so the session is waited for again afterwards.
    if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
    WaitIdle();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"in", "a.txt e", "b.txt r"}));
}

TEST_F(CurrentSessionTest, OpeningANamedSessionDropsTheStoredUntitledOne) {
    struct TCase {
        std::string open;
        bool fileWritten;
    };
    // Opening another session must remove the stored untitled one and write the file. Opening the
    // untitled session itself must do neither.
    const TCase cases[] = {{"Work", true}, {UntitledSessionName, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.open);
        TSessionManager manager(true);
        manager.AddSession(UntitledSessionName, false);
        TParameterList* work = manager.AddSession("Work", false);
        work->SetString("1", left().string());
        work->SetString("2", right().string());
        // The pointer difference is the index of the case, which needs the loop variable to be a
        // reference. The names Sessions-0.xml and Sessions-1.xml keep the first case's file from
        // being taken for the second's.
        manager.FileName = (dir_ / ("Sessions-" + std::to_string(&c - cases) + ".xml")).string();
        session->Manager = &manager;
        const size_t before = events.size();
        session->OpenSession(c.open, skOwn);
        PumpUntil([&] { return events.size() >= before + 2; }, "no load-done");
        WaitIdle();
        // The manager used here is local to the loop body, so the session must be pointed back at
        // the fixture's one before the local is destroyed.
        session->Manager = manager_.get();
        EXPECT_EQ(fs::exists(manager.FileName), c.fileWritten);
        EXPECT_EQ(manager.IndexOfSession(UntitledSessionName, skOwn) >= 0, !c.fileWritten);
        EXPECT_EQ(session->Name, c.open);
        EXPECT_EQ(session->LeftFolder, c.fileWritten ? left().string() : std::string());
    }
}

TEST_F(CurrentSessionTest, AFolderNamedInLatin1LeavesWellFormedFilesThatReadItBack) {
    // The single byte E9 at the end is Latin-1 and not valid UTF-8. Copied unchanged into a UTF-8
    // XML file it would make the file malformed, yet the same bytes have to come back on reading.
    const std::string latin = "caf\xE9";
    const fs::path folder = dir_ / latin;
    WriteFile(folder / (latin + ".txt"), "1");
    WriteFile(right() / (latin + ".txt"), "2");
    InitGlobalSettings(ssXML, (dir_ / "ZV2.xml").string());
    // Frees the settings on every way out of the test, including the early returns made by the
    // ASSERT macros and GTEST_SKIP.
    struct TFreeSettings {
        ~TFreeSettings() { FreeGlobalSettings(); }
    } freeSettings;
    manager_->FileName = (dir_ / "Sessions.xml").string();

    // Everything a comparison of that folder writes: the recent folders and
    // sessions, the session itself, the last folder, a rules set for its files.
    const auto before = std::count(events.begin(), events.end(), "done");
    session->LoadFolders(folder.string(), right().string());
    PumpUntil([&] { return std::count(events.begin(), events.end(), "done") > before; }, "no load-done");
    WaitIdle();
    session->SetName(latin);
    session->Save(true);
    WriteLastFolder("\\LastFolder", folder.string());
    {
        // The block destroys this manager before the file is read back, so the check further down
        // depends on what was saved.
        TRulesManager rules;
        rules.LoadFromFile((dir_ / "Rules.xml").string());
        auto set = std::make_unique<TFreeForm1Rules>();
        set->SetName(latin);
        set->SetFileTypes("*.\xE9");
        rules.Add(std::move(set));
        rules.SaveToFile();
    }

    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().extension() != ".xml") continue;
        ++files;
        SCOPED_TRACE(e.path().string());
        const int lint = XmlLintExitCode(e.path().string());
        // A negative result means the tool could not be run. The skip leaves the whole test, so
        // the reading back below is not checked either.
        if (lint < 0) GTEST_SKIP() << "xmllint is not installed";
        EXPECT_EQ(lint, 0);
    }
    // ZV2.xml, Sessions.xml and Rules.xml. Without the count, the loop would also pass if a file
    // had never been written.
    EXPECT_EQ(files, 3);

    TSessionManager back(false);
    back.LoadFromFile((dir_ / "Sessions.xml").string());
    EXPECT_EQ(back.GetLeftBaseFolder(latin, skOwn), folder.string());
    ASSERT_FALSE(back.RecentLeft.empty());
    EXPECT_EQ(back.RecentLeft.front(), folder.string());
    ASSERT_FALSE(back.RecentSessions.empty());
    EXPECT_EQ(back.RecentSessions.front().Name, latin);
    EXPECT_EQ(ReadLastFolder("\\LastFolder"), folder.string());
    TRulesManager rules;
    rules.LoadFromFile((dir_ / "Rules.xml").string());
    ASSERT_GT(rules.GetCount(), 0);
    // The set was added at the end, so it is looked up from there, whatever sets come before it.
    auto last = rules.GetItem(rules.GetCount() - 1);
    EXPECT_EQ(last->GetName(), latin);
    EXPECT_EQ(last->GetFileTypes(), "*.\xE9");
}

TEST_F(CurrentSessionTest, BinaryComparisonFallsBackWhenABaseCannotReadContent) {
    struct TCase {
        TContainerCaps leftCaps;
        bool crc;
        std::string choice;
    };
    const TCase cases[] = {
        {capStoredCRC, true, "Size and CRC"},
        {capNone, false, "Size only"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.choice);
        // Emptied for each case, so that the check for exactly one message counts this load alone.
        presenter.texts.clear();
        // The criteria are set again each time because the load under test changes them: the first
        // case ends with binary off and CRC on.
        session->CompareCriteria->SetCriterion(ccBinary, true);
        session->CompareCriteria->SetCriterion(ccCRC, false);
        session->CompareCriteria->SetCriterion(ccSizeAlone, false);
        auto* l = new TLocalDiskContainer(left().string(), ekRoot, nullptr);
        auto* r = new TLocalDiskContainer(right().string(), ekRoot, nullptr);
        // These references keep both containers alive for the whole pass, beyond the
        // CloseComparison at its end.
        TEntryRef holdLeft(l);
        TEntryRef holdRight(r);
        // Only the left side is restricted, and before the load: one base that cannot supply
        // content is enough to change the comparison type for both.
        l->Capabilities = c.leftCaps;
        const size_t before = events.size();
        session->LoadEntries(l, r);
        PumpUntil([&] { return events.size() >= before + 2; }, "no load-done");
        WaitIdle();
        EXPECT_FALSE(session->CompareCriteria->HasCriterion(ccBinary));
        EXPECT_EQ(session->CompareCriteria->HasCriterion(ccCRC), c.crc);
        EXPECT_EQ(session->CompareCriteria->HasCriterion(ccSizeAlone), !c.crc);
        ASSERT_EQ(presenter.texts.size(), 1u);
        EXPECT_EQ(presenter.texts[0],
                  "File data is not available on one of the base folders.  Comparison type has "
                  "been changed to \"" +
                      c.choice + "\"");
        session->CloseComparison();
    }
}

TEST_F(CurrentSessionTest, LogTrimsAndGoesNowhereWithoutACallback) {
    LogMessage("  \tline one \r\n", llInfo);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "line one");
    const size_t count = log.size();
    // An empty callback must be accepted, and logging then has to leave the list as it was.
    session->SetOnLog(nullptr);
    session->Log("dropped", llInfo);
    EXPECT_EQ(log.size(), count);
}

TEST_F(CurrentSessionTest, BackgroundScanBuildsEveryFolderAndSaysItIsDone) {
    MakeTrees();
    session->SetAutoScan(true);
    // This is a global, so it is cleared before the load; a true left from earlier would satisfy
    // the check without any scan.
    BackgroundScanDone = false;
    Load();
    PumpUntil([] { return !BackgroundScanRunning(); }, "scan did not end");
    WaitIdle();
    EXPECT_TRUE(BackgroundScanDone);
    // A std::function, because the lambda has to call itself by name. It goes down through every
    // folder pair, so sub and deep must be built although neither was expanded.
    std::function<void(TFolderCompare*)> check = [&](TFolderCompare* folder) {
        EXPECT_TRUE(folder->Built) << folder->GetName();
        for (TEntryCompare* child : folder->Children)
            if (child->IsTFolderCompare()) check(static_cast<TFolderCompare*>(child));
    };
    check(session->Root.get());
    // Nothing is shown that the user did not open.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "newer.txt n", "same.txt e", "size.txt d"}));
}

} // namespace
