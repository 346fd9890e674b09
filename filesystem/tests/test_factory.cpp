// The entry factory over test storages: path walking, creating what is
// missing, root reuse, freeing, class choice, and cancelling through the lock.
#include "entFactory.h"
#include "entLinks.h"
#include "ent_test_storage.h"

#include "zvUtils.h"

#include <gtest/gtest.h>

#include "zvTestWatchdog.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace enttest;

namespace {

using namespace std::chrono_literals;

// Roots "@name" of the test storage, each mapped to a folder. A root whose
// folder is missing fails to open.
std::mutex rootsLock;
// Guarded by rootsLock, because walks run on several threads. SetUp and the factory-freeing test
// assign the whole map, so no root carries over from an earlier test.
std::map<std::string, std::string> rootFolders;

// Opening "@Block" waits here until the test lets it go, holding the factory's lock.
struct TGate {
    std::mutex m;
    std::condition_variable cv;
    // Both flags only go from false to true, so it does not matter which side arrives first. Once
    // open is set, a later Enter passes straight through.
    bool entered = false;
    bool open = false;
    // The wait gives up m while it blocks, so WaitEntered and Open can take the mutex although the
    // walker is still inside this method.
    void Enter() {
        std::unique_lock<std::mutex> g(m);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return open; });
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};
// The pointer has no lock of its own: a test sets it before starting the walker thread and clears
// it after the walker's result is in. While it is null, "@Block" opens like every other root.
TGate* gate = nullptr;

// The match ends at the first character that is not a letter or digit, so "@D/a" yields "@D" and
// "nowhere/a" yields nothing.
std::string TestRootPattern() {
    return "@[A-Za-z0-9]+";
}
// Accepting only a null container keeps this class away from names inside folders. The size check
// refuses a bare "@".
bool TestRootAccepts(const std::string& path, TContainer* container, TEntryKind) {
    return container == nullptr && path.size() > 1;
}
// The key is the path unchanged, so case counts: "@D" and "@d" are two separate roots.
std::string TestRootKey(const std::string& path) {
    return path;
}
// Both successful ways out empty the path, which marks the root name as consumed. An existing root
// is handed back instead of building a second tree. The gate comes first, so "@Block" stops there
// whether or not its root is already open.
TEntry* TestCreateRoot(std::string& path, TContainer* existing) {
    if (path == "@Block" && gate) gate->Enter();
    if (existing) {
        path.clear();
        return existing;
    }
    std::string folder;
    {
        std::lock_guard<std::mutex> g(rootsLock);
        auto it = rootFolders.find(path);
        // The "@Missing/a" row relies on this throw: the factory must turn it into a false result
        // with a null entry, not let it escape to the caller.
        if (it == rootFolders.end()) throw EContainerError(path + " does not exist");
        folder = it->second;
    }
    auto* disk = new TTestDisk(folder);
    // Behaves as a local disk: a miss in a loaded folder is looked up again after a reload.
    disk->Capabilities = disk->Capabilities.load() | capLocalFS;
    path.clear();
    return disk;
}
// Stands in the child-creating slot of a class that is registered for roots only, so it never
// yields an entry.
TEntry* NoCreate(const std::string&, TEntryKind, TContainer*) {
    return nullptr;
}
const TEntryClass TestRootClass = {"TTestRoot",     &TestRootAccepts, &NoCreate,
                                   &TestCreateRoot, &TestRootKey,     &TestRootPattern};

// A file class that takes "*.zip" names, as an archive class does.
bool ZipAccepts(const std::string& name, TContainer* container, TEntryKind kind) {
    // More than four characters means something must stand before the suffix: "a.zip" has five and
    // passes, ".zip" has four and is refused. The comparison is case-sensitive.
    return container && (kind & ekFile) && name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
}
// Its entries are TCountedFile objects, so a rise in LiveEntries shows that this class, and not
// the plain one, made the entry.
const TEntryClass ZipClass = {"TZip",
                              &ZipAccepts,
                              &CreateEntryOfClass<TCountedFile>,
                              &TEntry::CreateRoot,
                              &TEntry::GetRootKey,
                              &TContainer::GetRootPattern};

class FactoryTest : public ::testing::Test {
protected:
    // The counter is zeroed before the first tree exists, so TearDown can demand zero again.
    // "@Block" shows the same folder as "@D" but has a key of its own, so it gets a separate tree.
    void SetUp() override {
        LiveEntries = 0;
        factory.RegisterClass(TestRootClass, fcRoot);
        WriteFile(disk / "a/b/file.txt", "content");
        WriteFile(disk / "a/trail ", "blank at the end");
        std::filesystem::create_directories(disk / "a/c");
        std::filesystem::create_directories(other.path());
        std::lock_guard<std::mutex> g(rootsLock);
        rootFolders = {{"@D", disk.path()}, {"@d", other.path()}, {"@Block", disk.path()}};
    }
    // Closing the roots must bring the counter back to zero. A test that still holds a reference
    // at its end fails here.
    void TearDown() override {
        factory.CloseAllRoots();
        EXPECT_EQ(LiveEntries.load(), 0);
    }
    // The path of an entry relative to its root, "" for a root, "-" for none.
    static std::string Where(TEntry* e) {
        if (!e) return "-";
        std::string path;
        // Climbs from the entry to the root and puts each name in front: "file.txt", then "b",
        // then "a" gives "/a/b/file.txt". The root has no parent, so its own name is left out.
        for (; e->Parent; e = e->Parent)
            path = "/" + e->Name + path;
        return path;
    }

    TTempFolder disk;
    TTempFolder other;
    // Declared after the two folders so that it is destroyed before them, while the files its
    // trees describe still exist.
    TEntryFactory factory;
};

// The rows share one factory and one disk and run in order, so a later row sees the tree and the
// files that earlier rows left behind.
TEST_F(FactoryTest, WalksPathsAndCreatesOnlyWhenAsked) {
    struct Row {
        std::string path;
        TEntryKind createKind;
        TEFOptions options;
        std::string expected;   // Where() of the result
        std::string madeOnDisk; // a path below the folder that must exist afterwards ("" none)
        bool madeFolder;
    };
    // With both options the target must be new: "@D" and "@D/a/b" exist and fail, while
    // "@D/a/fresh" is made.
    const auto both = static_cast<TEFOptions>(efoFailIfExists | efoCreateMissing);
    // Going up from the root stays at the root, so "a/../../a" ends at "/a". No archive class is
    // registered here, so the missing "x.zip" becomes a folder. The last row passes its length, 7,
    // explicitly because the string holds a zero character after "@D/a" that would otherwise end
    // it.
    const Row rows[] = {
        {"@D", ekNone, efoNone, "", "", false},
        {"@D/a/b/file.txt", ekNone, efoNone, "/a/b/file.txt", "", false},
        {"@D//a///b/", ekNone, efoNone, "/a/b", "", false},
        {"@D/a/./b/../c", ekNone, efoNone, "/a/c", "", false},
        {"@D/..", ekNone, efoNone, "", "", false},
        {"@D/a/../../a", ekNone, efoNone, "/a", "", false},
        {"   @D/a", ekNone, efoNone, "/a", "", false},
        {"@D/a/trail ", ekNone, efoNone, "/a/trail ", "", false},
        {"@D/a/trail", ekNone, efoNone, "-", "", false},
        {"@D/A", ekNone, efoNone, "-", "", false},
        {"@D/a/b/file.txt/more", ekNone, efoNone, "-", "", false},
        {"@D/a/b/file.txt/more", ekFolder, efoCreateMissing, "-", "", false},
        {"@D/a/missing", ekNone, efoNone, "-", "", false},
        {"@D/a/missing", ekFolder, efoNone, "-", "", false},
        {"@D/new/sub", ekFolder, efoCreateMissing, "/new/sub", "new/sub", true},
        {"@D/a/new.txt", ekFile, efoCreateMissing, "/a/new.txt", "a/new.txt", false},
        {"@D/a/b", ekFolder, efoFailIfExists, "-", "", false},
        {"@D", ekFolder, both, "-", "", false},
        {"@D/a/b", ekFolder, both, "-", "", false},
        {"@D/a/fresh", ekFolder, both, "/a/fresh", "a/fresh", true},
        {"@D/a/x.zip/in", ekFolder, efoCreateMissing, "/a/x.zip/in", "a/x.zip/in", true},
        {"nowhere/a", ekNone, efoNone, "-", "", false},
        {"@Missing/a", ekNone, efoNone, "-", "", false},
        {std::string("@D/a\0/b", 7), ekNone, efoNone, "-", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        TEntry* entry = nullptr;
        const bool ok = factory.OpenPathEx(row.path, TEFFlags(row.createKind, row.options), entry);
        EXPECT_EQ(ok, entry != nullptr);
        EXPECT_EQ(Where(entry), row.expected);
        if (!row.madeOnDisk.empty()) {
            // is_directory is also false for a path that does not exist, so a row expecting a file
            // needs the separate exists check below.
            EXPECT_EQ(std::filesystem::is_directory(disk / row.madeOnDisk), row.madeFolder);
            EXPECT_TRUE(std::filesystem::exists(disk / row.madeOnDisk));
        }
    }
    // Two rows asked for this name without efoCreateMissing, one of them with a kind to create.
    // Neither may leave anything on disk.
    EXPECT_FALSE(std::filesystem::exists(disk / "a/missing"));
}

TEST_F(FactoryTest, ArchiveNamesAreCreatedAsFilesOnlyWhenAnArchiveClassTakesThem) {
    factory.RegisterClass(ZipClass, fcFile);
    TEntry* entry = nullptr;
    ASSERT_TRUE(factory.OpenPathEx("@D/a/made.zip", TEFFlags(ekFolder, efoCreateMissing), entry));
    EXPECT_TRUE(std::filesystem::is_regular_file(disk / "a/made.zip"));
    // A folder was asked for, but the class that takes the name makes a file, and that entry is
    // the result.
    EXPECT_TRUE(entry->GetKind() & ekFile);
    // A missing middle component of an archive name is made as the archive file.
    EXPECT_FALSE(factory.OpenPathEx("@D/a/mid.zip/in", TEFFlags(ekFolder, efoCreateMissing), entry));
    // The walk fails because the new entry is a file that cannot hold "in", yet the file made on
    // the way stays on disk.
    EXPECT_TRUE(std::filesystem::is_regular_file(disk / "a/mid.zip"));
}

TEST_F(FactoryTest, ExcludedKindsGiveNoEntry) {
    TEFFlags flags;
    flags.ExcludeKinds = ekFolder;
    TEntry* entry = nullptr;
    EXPECT_FALSE(factory.OpenPathEx("@D/a", flags, entry));
    EXPECT_EQ(entry, nullptr);
    // The exclusion applies to the final entry only: this walk passes through the folders "a" and
    // "b" and still succeeds.
    EXPECT_TRUE(factory.OpenPathEx("@D/a/b/file.txt", flags, entry));
}

TEST_F(FactoryTest, FilesMadeAfterAFolderWasReadAreFoundAfterOneReload) {
    TEntry* folder = factory.OpenPath("@D/a/b/file.txt");
    ASSERT_NE(folder, nullptr);
    // The first walk has already read "b", so its listing lacks this file. The next walk misses,
    // and the capLocalFS flag set in TestCreateRoot is what allows the reload.
    WriteFile(disk / "a/b/late.txt", "x");
    TEntry* late = factory.OpenPath("@D/a/b/late.txt");
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->Name, "late.txt");
}

TEST_F(FactoryTest, RootsAreReusedByExactKey) {
    // This file exists only below "@d". Finding it there and not below "@D" proves that the two
    // keys lead to different folders.
    WriteFile(other / "a/only-here", "");
    TEntry* first = factory.OpenPath("@D/a");
    TEntry* second = factory.OpenPath("@D/a/b");
    TEntry* lower = factory.OpenPath("@d/a/only-here");
    ASSERT_TRUE(first && second && lower);
    EXPECT_EQ(RootContainerOf(first), RootContainerOf(second));
    // Pointer equality shows that the second walk reused the folder entry itself, not just the
    // root.
    EXPECT_EQ(second->Parent, first);
    EXPECT_NE(RootContainerOf(lower), RootContainerOf(first));
    EXPECT_EQ(factory.OpenPath("@D/a/only-here"), nullptr);
}

TEST_F(FactoryTest, ClosingRootsFreesEveryTreeOnceWhenNothingElseHoldsIt) {
    ASSERT_NE(factory.OpenPath("@D/a/b/file.txt"), nullptr);
    TEntry* kept = factory.OpenPath("@d");
    ASSERT_NE(kept, nullptr);
    // This reference is the test's own, so the root outlives CloseAllRoots until the matching
    // Release.
    kept->AddRef();
    ASSERT_GT(LiveEntries.load(), 1);
    factory.CloseAllRoots();
    EXPECT_EQ(LiveEntries.load(), 1); // only the held root is left
    kept->Release();
    EXPECT_EQ(LiveEntries.load(), 0);
    // A closed root is opened afresh.
    EXPECT_NE(factory.OpenPath("@D/a"), nullptr);
}

TEST(EntryFactory, FreeingTheFactoryFreesItsTrees) {
    LiveEntries = 0;
    TTempFolder folder;
    WriteFile(folder / "x/y", "");
    {
        std::lock_guard<std::mutex> g(rootsLock);
        rootFolders = {{"@F", folder.path()}};
    }
    // Held by pointer so that it can be destroyed in mid-test and the counter read afterwards.
    // CloseAllRoots is not called: the destructor alone has to free the trees.
    auto f = std::make_unique<TEntryFactory>();
    f->RegisterClass(TestRootClass, fcRoot);
    ASSERT_NE(f->OpenPath("@F/x/y"), nullptr);
    EXPECT_GT(LiveEntries.load(), 0);
    f.reset();
    EXPECT_EQ(LiveEntries.load(), 0);
}

TEST(EntryFactory, ChoosesTheLastRegisteredClassThatAccepts) {
    LiveEntries = 0;
    TEntryFactory f;
    TTempFolder folder;
    TTestDisk* root = new TTestDisk(folder.path());
    // The test owns this reference. Each entry made below is added to the root, so the one Release
    // at the end frees them all.
    root->AddRef();
    struct Row {
        std::string name;
        TEntryKind kind;
        bool zipRegistered;
        bool counted; // made by the zip class
        bool container;
        TEntryKind madeKind;
    };
    const Row rows[] = {
        {"plain.txt", ekFile, true, false, false, ekFile},
        {"pack.zip", ekFile, true, true, false, ekFile},
        {"other.zip", ekFile, false, false, false, ekFile},
        {"sub", ekFolder, true, false, true, ekFolder},
        // No link class: a link folder is a plain folder.
        {"link", ekFolder | ekLink, true, false, true, ekFolder},
    };
    // The class is registered again in rows where it already is, and removed for "other.zip" only,
    // so repeated registration must be harmless.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.zipRegistered)
            f.RegisterClass(ZipClass, fcFile);
        else
            f.UnregisterClass(ZipClass, fcAll);
        const int before = LiveEntries.load();
        TEntry* e = f.CreateEntry(row.name, root, row.kind);
        ASSERT_NE(e, nullptr);
        // Compares the change, not the total, because the root and earlier counted entries are
        // alive too.
        EXPECT_EQ(LiveEntries.load() - before, row.counted ? 1 : 0);
        EXPECT_EQ(e->IsContainer(), row.container);
        EXPECT_EQ(e->GetKind(), row.madeKind);
        root->AddChild(e);
    }
    EXPECT_EQ(f.CreateEntry("x", nullptr, ekFile), nullptr); // files live in containers
    // The base classes stay whatever is asked.
    f.UnregisterClass(TEntry::Class, fcAll);
    f.UnregisterClass(TDirectoryContainer::Class, fcFolder);
    EXPECT_TRUE(f.IsClassRegistered(TEntry::Class, fcFile));
    // The folder class answers true for fcAll but false for fcFile, so a query succeeds when at
    // least one of the asked categories matches.
    EXPECT_TRUE(f.IsClassRegistered(TDirectoryContainer::Class, fcAll));
    EXPECT_FALSE(f.IsClassRegistered(TDirectoryContainer::Class, fcFile));
    root->Release();
    EXPECT_EQ(LiveEntries.load(), 0);
}

// ---- The lock --------------------------------------------------------------------

TEST(FactoryLock, IsReentrantAndExcludesOtherThreads) {
    // Declared first and so destroyed last: a future from std::async blocks in its destructor, and
    // the watchdog still covers that wait.
    Watchdog dog{std::chrono::seconds(20)};
    TLock lock;
    ASSERT_TRUE(lock.Acquire());
    ASSERT_TRUE(lock.Acquire());
    // Two acquires and one release leave the lock held once, so the other thread must not get in
    // yet.
    lock.Release();
    auto other = std::async(std::launch::async, [&] {
        const bool got = lock.Acquire();
        if (got) lock.Release();
        return got;
    });
    EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout); // still held once
    lock.Release();
    EXPECT_TRUE(other.get());

    constexpr int Threads = 8;
    constexpr int Rounds = 2000;
    // A plain int on purpose: if the inner Release let another thread in, increments could be lost
    // and the total would miss 8 * 2000 = 16000.
    int counter = 0; // guarded by the lock alone
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                ASSERT_TRUE(lock.Acquire());
                ASSERT_TRUE(lock.Acquire());
                ++counter;
                lock.Release();
                lock.Release();
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(counter, Threads * Rounds);
}

TEST(FactoryLock, EveryWaiterReleasedAtOnceGivesUpAndTheOwnerKeepsTheLock) {
    Watchdog dog{std::chrono::seconds(20)};
    TLock lock;
    ASSERT_TRUE(lock.Acquire());
    // The owner is not waiting, so there is nothing to release, and its hold must stay intact.
    EXPECT_EQ(lock.ReleaseWaiter(std::this_thread::get_id()), TLock::rrOwner);

    constexpr int Waiters = 6;
    // Each thread publishes its id before it calls Acquire, so knowing the id does not yet mean
    // that the thread is waiting.
    std::vector<std::promise<std::thread::id>> ids(Waiters);
    std::vector<std::future<bool>> results;
    for (int i = 0; i < Waiters; ++i)
        results.push_back(std::async(std::launch::async, [&, i] {
            ids[i].set_value(std::this_thread::get_id());
            return lock.Acquire();
        }));
    std::vector<std::thread::id> waiting;
    for (auto& p : ids)
        waiting.push_back(p.get_future().get());

    // Each waiter is released exactly once, several at the same moment.
    std::vector<std::thread> cancellers;
    for (int i = 0; i < Waiters; ++i)
        cancellers.emplace_back([&, i] {
            // A thread that has not reached its wait cannot be released yet, so the call is
            // repeated until it reports rrReleased.
            while (lock.ReleaseWaiter(waiting[i]) != TLock::rrReleased)
                std::this_thread::yield();
        });
    for (auto& c : cancellers)
        c.join();
    for (auto& r : results) {
        ASSERT_EQ(r.wait_for(5s), std::future_status::ready);
        // False means the lock was not obtained, so these threads must not call Release.
        EXPECT_FALSE(r.get());
    }
    // Still held by this thread: another thread must wait for it.
    auto late = std::async(std::launch::async, [&] {
        const bool got = lock.Acquire();
        if (got) lock.Release();
        return got;
    });
    EXPECT_EQ(late.wait_for(50ms), std::future_status::timeout);
    lock.Release();
    EXPECT_TRUE(late.get());
}

TEST_F(FactoryTest, CancelGivesUpWaitersWithoutDisturbingTheWalker) {
    Watchdog dog{std::chrono::seconds(20)};
    TGate g;
    gate = &g;
    auto walker = std::async(std::launch::async, [&] { return Where(factory.OpenPath("@Block/a/b")); });
    // Only now does the walker surely hold the factory's lock, so every waiter started below has
    // to block.
    g.WaitEntered();

    constexpr int Waiters = 4;
    std::vector<std::promise<std::thread::id>> ids(Waiters);
    std::vector<std::future<bool>> results;
    for (int i = 0; i < Waiters; ++i)
        results.push_back(std::async(std::launch::async, [&, i] {
            ids[i].set_value(std::this_thread::get_id());
            TEntry* e = nullptr;
            // This path exists and would open, so a false result can only come from the cancel.
            return factory.OpenPathEx("@D/a", TEFFlags(), e);
        }));
    std::vector<std::thread> cancellers;
    for (int i = 0; i < Waiters; ++i) {
        const std::thread::id id = ids[i].get_future().get();
        cancellers.emplace_back([&, id, i] {
            // A cancel before the thread waits does nothing; repeat until it has given up.
            while (results[i].wait_for(1ms) != std::future_status::ready)
                factory.Cancel(id);
        });
    }
    for (auto& c : cancellers)
        c.join();
    // The cancellers poll these same futures, and get() invalidates a future, so it may run only
    // after they have been joined.
    for (auto& r : results)
        EXPECT_FALSE(r.get());

    g.Open();
    // The walker was never cancelled, so it completes its walk once the gate opens.
    EXPECT_EQ(walker.get(), "/a/b");
    gate = nullptr;
}

TEST_F(FactoryTest, CancellingTheWalkerStopsItsWalk) {
    Watchdog dog{std::chrono::seconds(20)};
    TGate g;
    gate = &g;
    std::promise<std::thread::id> walkerId;
    auto walker = std::async(std::launch::async, [&] {
        walkerId.set_value(std::this_thread::get_id());
        return Where(factory.OpenPath("@Block/a/b"));
    });
    const std::thread::id walkerThread = walkerId.get_future().get();
    g.WaitEntered();
    // The walker owns the lock and is not waiting for it, so the cancel has to be remembered until
    // the walk goes on after the gate.
    factory.Cancel(walkerThread);
    g.Open();
    EXPECT_EQ(walker.get(), "-");
    gate = nullptr;
    // The cancel was spent on that walk.
    EXPECT_EQ(Where(factory.OpenPath("@Block/a/b")), "/a/b");
}

TEST(EntryFactory, ProgramFactoryServesTheLayer) {
    LiveEntries = 0;
    // Holds only while no earlier test leaves a program factory behind.
    EXPECT_EQ(FactoryOpenPath("@X"), nullptr); // no factory yet
    TTempFolder folder;
    CreateEntryFactory();
    ASSERT_NE(TEntryFactory::Instance(), nullptr);
    EXPECT_TRUE(TEntryFactory::Instance()->IsClassRegistered(TEntry::Class, fcFile));
    EXPECT_TRUE(TEntryFactory::Instance()->NilContainer()->GetKind() & ekPlaceholder);
    {
        // Link entries of a listing become link containers.
        TTestDisk* holder = new TTestDisk(folder.path());
        holder->AddRef();
        // The listing form "name -> target" is split: only "l" becomes the entry's name.
        TEntry* link = CreateEntry("l -> elsewhere", holder, ekLink);
        ASSERT_NE(link, nullptr);
        EXPECT_NE(dynamic_cast<TShortcutContainer*>(link), nullptr);
        EXPECT_EQ(link->Name, "l");
        holder->AddChild(link);
        // The holder and its link are released while the factory still exists.
        holder->Release();
    }
    FreeEntryFactory();
    EXPECT_EQ(TEntryFactory::Instance(), nullptr);
    // Without a factory a container still gets plain entries.
    TTestDisk* root = new TTestDisk(folder.path());
    root->AddRef();
    // With no factory to ask for a class, the call must still return an entry that the container
    // can own and free.
    TEntry* e = CreateEntry("f", root, ekFile);
    ASSERT_NE(e, nullptr);
    root->AddChild(e);
    root->Release();
    EXPECT_EQ(LiveEntries.load(), 0);
}

} // namespace
