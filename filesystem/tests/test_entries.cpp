/*
 * Checks the entry tree against a real temporary folder, and the CRC and stream copy helpers
 * against data in memory. The EntriesTest fixture resets the program-wide switches and opens a
 * counted root; Child and Folder then load folders on the way to the entries a test needs. Results
 * are read back from the tree, from the files on disk and from the change log. LiveEntries must be
 * zero once the last reference is gone, so an entry made by hand has to join the tree or be
 * released by its test. The StreamDataTest cases have no fixture and set the shared cancel and
 * counting flags themselves.
 */
#include "ent_test_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <thread>
#include <zlib.h>

using namespace enttest;

namespace {

class EntriesTest : public testing::Test {
protected:
    void SetUp() override {
        LiveEntries = 0;
        OperationCancelled = false;
        // Zero lets CRC passes run; the tests below cancel them with -1.
        ContentCompareCancel = 0;
        ByteCountingOn = true;
        CaseSensitiveNames = true;
        OperationProgress.Reset();
        // Made after LiveEntries is zeroed, so the root itself counts as one live entry.
        disk = new TTestDisk(tmp.path());
        disk->AddRef(); // as the factory holds an open root
    }
    void TearDown() override {
        // Null when the test has already released the root itself.
        if (disk) disk->Release();
        EXPECT_EQ(LiveEntries.load(), 0) << "entries leaked or freed twice";
        CaseSensitiveNames = true;
        ByteCountingOn = true;
        OperationCancelled = false;
    }
    // The child of that exact name, loading the folder.
    TEntry* Child(TContainer* folder, const std::string& name) {
        // Loads first so that the search sees the folder's listing. index is read only when the
        // name was found.
        folder->EnsureLoaded();
        int32_t index;
        return folder->FindExactName(name, index) ? folder->GetChild(index) : nullptr;
    }
    // Null for a missing name. The tests use the result unchecked, so they write the files first.
    TContainer* Folder(TContainer* folder, const std::string& name) {
        TEntry* e = Child(folder, name);
        return e ? e->AsContainer() : nullptr;
    }

    TTempFolder tmp;
    TChangeLog changes;
    TTestDisk* disk = nullptr;
};

// ---- Reference counting and freeing trees --------------------------------------------

TEST_F(EntriesTest, TreeIsFreedWhenTheLastOutsideReferenceGoes) {
    WriteFile(tmp / "a/b/f1", "x");
    WriteFile(tmp / "a/b/f2", "yy");
    WriteFile(tmp / "top", "z");
    TContainer* b = Folder(Folder(disk, "a"), "b");
    TEntry* f1 = Child(b, "f1");
    TEntry* f2 = Child(b, "f2");
    // Taken after the folders are loaded, since loading creates entries and would shift the count.
    const int live = LiveEntries;
    f1->AddRef();
    f2->AddRef();

    disk->Release(); // the factory closes the root
    // Keeps TearDown from releasing the root a second time.
    disk = nullptr;
    EXPECT_EQ(LiveEntries.load(), live) << "held entries keep the tree";
    f1->Release();
    EXPECT_EQ(LiveEntries.load(), live) << "one entry below is still held";
    f2->Release();
    EXPECT_EQ(LiveEntries.load(), 0);
}

TEST_F(EntriesTest, ReleasingAChildWhileTheRootIsHeldFreesNothing) {
    WriteFile(tmp / "f", "x");
    TEntry* f = Child(disk, "f");
    f->AddRef();
    f->Release();
    // The one reference left is the hold the parent's list has on its child.
    EXPECT_EQ(f->GetRefCount(), 1);
    EXPECT_EQ(Child(disk, "f"), f);
}

TEST_F(EntriesTest, AddRefRefusesTheMaximumCount) {
    WriteFile(tmp / "f", "x");
    TEntry* f = Child(disk, "f");
    // Set directly, as counting up that far is impractical. One more reference would reach
    // MaxRefCount, so AddRef must throw and leave the count as it was.
    f->RefCount = MaxRefCount - 1;
    EXPECT_THROW(f->AddRef(), EContainerError);
    EXPECT_EQ(f->GetRefCount(), MaxRefCount - 1);
    // Back to the parent's single hold, or the entry would outlive the tree and fail the leak
    // check.
    f->RefCount = 1;
}

TEST_F(EntriesTest, RemovedButHeldEntryKeepsItsPathUntilReleased) {
    WriteFile(tmp / "a/f", "x");
    TContainer* a = Folder(disk, "a");
    TEntry* f = Child(a, "f");
    // Taken before the removal, which ends the list's own hold on the entry.
    f->AddRef();
    a->RemoveChild(f);
    EXPECT_EQ(Child(a, "f"), nullptr);
    disk->Release();
    disk = nullptr;
    // The tree would be gone now but for the removed entry's hold on its parent.
    EXPECT_EQ(f->GetFullPath(), tmp / "a/f");
    EXPECT_GT(LiveEntries.load(), 0);
    // Frees the removed entry and, with its hold on the parent gone, the tree above it as well.
    f->Release();
    EXPECT_EQ(LiveEntries.load(), 0);
}

// Threads drop the last references of one tree together: it is freed once.
TEST_F(EntriesTest, ConcurrentLastReleasesFreeTheTreeExactlyOnce) {
    constexpr int Threads = 8;
    constexpr int Rounds = 1000;
    // Needs no lock: the main thread fills it while the workers wait at the first barrier of a
    // round, and the workers only read it between the two barriers.
    std::vector<TEntry*> files(Threads);
    // The main thread is the ninth party. Each round passes the barrier twice, once to start the
    // releases and once when they are over.
    std::barrier sync(Threads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                sync.arrive_and_wait(); // the tree is ready
                files[static_cast<size_t>(t)]->Release();
                sync.arrive_and_wait(); // all released
            }
        });
    for (int round = 0; round < Rounds; ++round) {
        auto* root = new TTestDisk(tmp.path());
        root->AddRef();
        for (int d = 0; d < 2; ++d) {
            const std::string dn = std::to_string(d);
            TEntry* folder = MakeCounted("d" + dn, root, ekFolder);
            root->AddChild(folder);
            for (int f = 0; f < Threads / 2; ++f) {
                const std::string fn = std::to_string(f);
                TEntry* file = MakeCounted("f" + fn, folder->AsContainer(), ekFile);
                folder->AsContainer()->AddChild(file);
                file->AddRef(); // each thread holds one file
                // Gives each thread its own slot: folder 1, file 2 goes to 1 * 8 / 2 + 2 = 6.
                files[static_cast<size_t>(d * Threads / 2 + f)] = file;
            }
        }
        // From here only the eight file references hold the tree, so it is freed by whichever
        // worker releases last.
        root->Release(); // the root's holder lets go first
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        // Read after the second barrier, when no worker is still releasing. A tree freed twice or
        // not at all would change the count.
        EXPECT_EQ(LiveEntries.load(), 1) << "round " << round; // the fixture's own root is left
    }
    for (auto& th : threads)
        th.join();
}

// ---- Cached getters ------------------------------------------------------------------------

TEST_F(EntriesTest, GettersAskTheStorageOnceAndKeepValidityBits) {
    WriteFile(tmp / "f", "hello");
    // Made by hand instead of by a listing, so that no size is cached yet. The ASSERT below makes
    // sure of it.
    TEntry* f = MakeCounted("f", disk, ekFile);
    disk->AddChild(f);
    ASSERT_FALSE(f->HasCache(cfSize));

    EXPECT_EQ(f->GetSize(), 5);
    EXPECT_EQ(f->GetSize(), 5);
    // Two reads, one question to the storage: the second came from the cache.
    EXPECT_EQ(disk->sizeAsks.load(), 1);
    EXPECT_TRUE(f->HasCache(cfSize));

    f->GetAttributes();
    f->GetAttributes();
    EXPECT_EQ(disk->attributeAsks.load(), 1);

    EXPECT_EQ(f->GetCRC(), UpdateCRC32(0, "hello", 5));
    f->GetCRC();
    EXPECT_EQ(disk->crcAsks.load(), 1);

    // Set before the first GetVersion, because the value read then is the one that is kept.
    disk->versions["f"] = "1.2.3.4";
    EXPECT_EQ(f->GetVersion(), "1.2.3.4");
    f->GetVersion();
    EXPECT_EQ(disk->versionAsks.load(), 1);
}

TEST_F(EntriesTest, UnavailableValuesFollowTheirRules) {
    WriteFile(tmp / "f", "hello");
    TEntry* f = MakeCounted("f", disk, ekFile);
    disk->AddChild(f);

    // The size cases can follow one another on one entry because an unavailable size is not
    // cached. With a known size in the cache, failSize would go unnoticed.
    disk->unknownSize = true;
    EXPECT_EQ(f->GetSize(), -1);
    EXPECT_EQ(f->GetSize(), -1);
    EXPECT_EQ(disk->sizeAsks.load(), 2) << "an unavailable size is asked again";
    disk->unknownSize = false;
    disk->failSize = true;
    EXPECT_EQ(f->GetSize(), -1) << "a container error gives an unavailable size";

    // The cancelled pass has to come before the failed one. A failed CRC is cached, and after that
    // the storage would not be asked any more.
    ContentCompareCancel = -1;
    EXPECT_EQ(f->GetCRC(), CRCNotAvailable);
    EXPECT_FALSE(f->HasCache(cfCRC)) << "a cancelled CRC is asked again";
    ContentCompareCancel = 0;
    disk->failCRC = true;
    EXPECT_EQ(f->GetCRC(), CRCNotAvailable);
    EXPECT_TRUE(f->HasCache(cfCRC)) << "a failed CRC is cached too";

    // A version that cannot be read becomes an empty text and, like a failed CRC, is cached as the
    // answer.
    disk->failVersion = true;
    EXPECT_EQ(f->GetVersion(), "");
    EXPECT_TRUE(f->HasCache(cfVersion));
}

TEST_F(EntriesTest, ModifiedTimeIsShiftedByTheOffsetExceptZero) {
    WriteFile(tmp / "f", "x");
    TEntry* f = Child(disk, "f");
    // The raw field holds the time without the offset, so it serves as the base for both
    // directions.
    const FILETIME stored = f->ModifiedTime;
    disk->SetTimeOffset(OneHour);
    EXPECT_EQ(FileTimeToUInt64(f->GetModifiedTime()), FileTimeToUInt64(stored) + OneHour);
    // Zero stands for no time at all. Adding the hour would turn it into a real-looking date.
    f->SetProperty(pidModifiedTime, FILETIME{});
    EXPECT_TRUE(IsFileTimeZero(f->GetModifiedTime()));

    // Setting subtracts the offset before the storage sees the time.
    const FILETIME wanted = UInt64ToFileTime(FileTimeToUInt64(stored) + 10 * OneSecond + OneHour);
    changes.Clear();
    f->SetModifiedTime(wanted);
    // The file receives wanted less the hour, which is stored plus ten seconds, and the getter
    // adds the hour back.
    EXPECT_EQ(FileTimeToUInt64(GetFileTimeLocal(tmp / "f")), FileTimeToUInt64(stored) + 10 * OneSecond);
    EXPECT_EQ(FileTimeToUInt64(f->GetModifiedTime()), FileTimeToUInt64(wanted));
    EXPECT_EQ(changes.Count(f, ecModifiedTime), 1);
    f->SetModifiedTime(wanted);
    EXPECT_EQ(changes.Count(f, ecModifiedTime), 1) << "the same time again posts nothing";

    // A negative offset is not kept; the disk reports 0 instead.
    disk->SetTimeOffset(-1);
    EXPECT_EQ(disk->GetTimeOffset(), 0);
}

TEST_F(EntriesTest, ReadOnlyContainersRefuseChanges) {
    WriteFile(tmp / "f", "x");
    TEntry* f = Child(disk, "f");
    // Adds the read-only bit to the capabilities already there. f was looked up before, so the
    // listing is not affected.
    disk->Capabilities = disk->Capabilities.load() | capReadOnly;
    // The refusal names the entry it was meant for.
    const std::string message = "Modifying read-only archives is not supported: " + (tmp / "f");
    // Takes any call and requires an EContainerError with exactly this message. ADD_FAILURE does
    // not throw, so the catch cannot swallow it.
    auto expectRefused = [&](auto call) {
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const EContainerError& e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    expectRefused([&] { f->Rename("g"); });
    expectRefused([&] { f->SetAttributes(FILE_ATTRIBUTE_READONLY); });
    expectRefused([&] { f->SetModifiedTime(NowLocalFileTime()); });
    expectRefused([&] { f->Delete(); });
    // The target is the read-only disk here, yet the message still has to name f.
    expectRefused([&] { CopyEntryTo(f, disk); });
    expectRefused([&] { MoveEntryTo(f, disk); });
    // The refused Delete and MoveEntryTo must have left the file itself alone.
    EXPECT_TRUE(LongFileExists(tmp / "f"));
}

// ---- SetProperty ------------------------------------------------------------------------------

TEST_F(EntriesTest, SetPropertyPostsTheChangeKindOfItsTable) {
    WriteFile(tmp / "f", "x");
    const FILETIME t1 = UInt64ToFileTime(UnixEpochFileTime + 1000 * OneSecond);
    const FILETIME t2 = UInt64ToFileTime(UnixEpochFileTime + 2000 * OneSecond);
    // before puts the entry into its starting state. What that posts is cleared, so only the one
    // SetProperty call is judged.
    struct Row {
        const char* what;
        std::function<void(TEntry*)> before;
        TEntryPropId id;
        TEntryPropValue value;
        TEntryChangeKind expected;
    };
    auto none = [](TEntry*) {};
    // All rows run in order on the same entry, so each sets up the value it depends on. A value
    // that only becomes known, from a zero time or a size of -1, posts ecInfo, while one known
    // size or time replacing another posts ecContent or ecModifiedTime. Setting the same name
    // still posts ecRenamed, and attributes post nothing without a valid cache to compare with.
    const std::vector<Row> rows = {
        {"same name", none, pidName, std::string("f"), ecRenamed},
        {"attributes equal to valid cache", [](TEntry* e) { e->SetProperty(pidAttributes, uint32_t{0x20}); },
         pidAttributes, uint32_t{0x20}, ecNone},
        {"attributes differ from valid cache",
         [](TEntry* e) { e->SetProperty(pidAttributes, uint32_t{0x20}); }, pidAttributes, uint32_t{0x21},
         ecAttributes},
        {"attributes without valid cache", [](TEntry* e) { e->SetCacheFlags(cfAttributes, false); },
         pidAttributes, uint32_t{0x01}, ecNone},
        {"time equal", [&](TEntry* e) { e->SetProperty(pidModifiedTime, t1); }, pidModifiedTime, t1, ecNone},
        {"time from zero", [](TEntry* e) { e->SetProperty(pidModifiedTime, FILETIME{}); }, pidModifiedTime,
         t1, ecInfo},
        {"time changed", [&](TEntry* e) { e->SetProperty(pidModifiedTime, t1); }, pidModifiedTime, t2,
         ecModifiedTime},
        {"size equal", [](TEntry* e) { e->SetProperty(pidSize, int64_t{5}); }, pidSize, int64_t{5}, ecNone},
        {"size became known", [](TEntry* e) { e->SetProperty(pidSize, int64_t{-1}); }, pidSize, int64_t{5},
         ecInfo},
        {"size changed", [](TEntry* e) { e->SetProperty(pidSize, int64_t{5}); }, pidSize, int64_t{6},
         ecContent},
        {"crc equal", [](TEntry* e) { e->SetProperty(pidCRC, uint32_t{7}); }, pidCRC, uint32_t{7}, ecNone},
        {"crc changed", [](TEntry* e) { e->SetProperty(pidCRC, uint32_t{7}); }, pidCRC, uint32_t{8},
         ecContent},
        {"version", none, pidVersion, std::string("2.0"), ecNone},
        {"scc equal", [](TEntry* e) { e->SetProperty(pidSccStatus, int16_t{1}); }, pidSccStatus, int16_t{1},
         ecNone},
        {"scc changed", [](TEntry* e) { e->SetProperty(pidSccStatus, int16_t{1}); }, pidSccStatus, int16_t{3},
         ecInfo},
    };
    TEntry* f = Child(disk, "f");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.before(f);
        changes.Clear();
        f->SetProperty(row.id, row.value);
        auto posted = changes.Take();
        if (row.expected == ecNone) {
            EXPECT_TRUE(posted.empty());
        } else {
            // An ASSERT, because posted[0] is read next.
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].entry, f);
            EXPECT_EQ(posted[0].kind, row.expected);
        }
    }
    // The list of children cannot be set as a property.
    EXPECT_THROW(f->SetProperty(pidChildren, TEntryList{}), EContainerError);

    // Nothing is posted while the parent loads.
    disk->Loading = true;
    changes.Clear();
    // The rows above left the size at 6, so 99 would post ecContent, and the name would post
    // ecRenamed, if the parent were not loading.
    f->SetProperty(pidSize, int64_t{99});
    f->SetProperty(pidName, std::string("f"));
    disk->Loading = false;
    EXPECT_TRUE(changes.Take().empty());
}

TEST_F(EntriesTest, RenameResortsTheParentList) {
    WriteFile(tmp / "a", "1");
    WriteFile(tmp / "m", "2");
    WriteFile(tmp / "z", "3");
    TEntry* a = Child(disk, "a");
    a->Rename("q");
    EXPECT_TRUE(LongFileExists(tmp / "q"));
    std::vector<std::string> names;
    // Read by index to see the order: a, m, z must become m, q, z, with the renamed entry moved
    // between its neighbours.
    for (int i = 0; i < disk->GetChildCount(); ++i)
        names.push_back(disk->GetChild(i)->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"m", "q", "z"}));
    // The same entry object carries the new name; it is not removed and added again.
    EXPECT_EQ(changes.Count(a, ecRenamed), 1);
}

// A rename replaces the name under the parent's lock while other threads
// build paths, read the name and look it up: each sees one whole name.
TEST_F(EntriesTest, ReadersOnOtherThreadsSeeWholeNamesDuringRenames) {
    WriteFile(tmp / "a/f", "x");
    TContainer* a = Folder(disk, "a");
    TEntry* f = Child(a, "f");
    // Keeps the entry alive for as long as the readers use the plain pointer.
    TEntryRef hold(f);
    // The second name is too long to live inside the string itself.
    const std::string names[] = {"f", "a-name-long-enough-to-live-on-the-heap.txt"};
    const auto known = [&](const std::string& name) { return name == names[0] || name == names[1]; };
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done) {
                const std::string path = f->GetFullPath();
                // What follows the folder must be one of the two names in full. A mix of both or a
                // cut-off name fails.
                EXPECT_TRUE(path.starts_with(tmp / "a/") && known(path.substr((tmp / "a/").size()))) << path;
                EXPECT_TRUE(known(f->GetName()));
                // The result does not matter, as either name may be current. The search is there
                // to run against the renames.
                a->IndexOfName(names[1]);
                ++reads;
            }
        });
    // Renames go on until the readers have been at work among them.
    for (int round = 0; round < 100 || reads < 300; ++round) {
        f->Rename(names[1]);
        // Each round ends on the short name, so the entry and its file are called f again when the
        // loop stops.
        f->Rename(names[0]);
    }
    done = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(f->GetName(), "f");
    EXPECT_TRUE(LongFileExists(tmp / "a/f"));
}

// A refresh holds the folder's Lock for its whole listing: the name of an
// entry inside is still read at once on another thread.
TEST_F(EntriesTest, NamesAreReadWhileTheParentIsBeingListed) {
    WriteFile(tmp / "a/f", "x");
    TContainer* a = Folder(disk, "a");
    TEntry* f = Child(a, "f");
    TEntryRef hold(f);
    // Declared outside the block on purpose. A future from std::async waits for its thread when
    // destroyed, so inside the block a reader stuck on the Lock would hang the test.
    std::future<std::string> name;
    {
        // Stands in for a listing in progress by holding the same lock.
        TCriticalSectionGuard listing(a->Lock);
        name = std::async(std::launch::async, [f] { return f->GetName(); });
        // A generous bound only keeps a reader that waits for the Lock from hanging the run.
        const bool read = name.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(read) << "the name waited for the parent's listing";
    }
    // By now the Lock is free, so this returns even if the read had been waiting for it.
    EXPECT_EQ(name.get(), "f");
}

// ---- Sorting and finding ------------------------------------------------------------------------

TEST_F(EntriesTest, FindNameFollowsTheCaseSwitch) {
    // a and A differ only in case, so the insensitive rows have two entries that match equally
    // well.
    for (const char* name : {"b", "A", "a", "B.txt", "c"})
        WriteFile(tmp / name, name);
    struct Row {
        bool caseSensitive;
        const char* query;
        std::vector<std::string> acceptable; // empty: not found
    };
    // With the switch off, a search for "a" may find either spelling, so both are accepted. b.txt
    // is found only when case is ignored.
    const std::vector<Row> rows = {
        {true, "a", {"a"}},          {true, "A", {"A"}},
        {true, "b.txt", {}},         {true, "B.txt", {"B.txt"}},
        {false, "b.TXT", {"B.txt"}}, {false, "a", {"a", "A"}},
        {false, "C", {"c"}},         {false, "d", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.query) + (row.caseSensitive ? " sensitive" : " insensitive"));
        // The folder is loaded only once, so a list sorted for the former setting has to be put in
        // order again before it is searched.
        CaseSensitiveNames = row.caseSensitive;
        EXPECT_EQ(disk->GetChildCount(), 5) << "names that differ in case stay two entries";
        const int32_t i = disk->IndexOfName(row.query);
        if (row.acceptable.empty()) {
            EXPECT_EQ(i, -1);
        } else {
            // Stops here on -1, which GetChild below must not be given.
            ASSERT_GE(i, 0);
            const std::string found = disk->GetChild(i)->Name;
            EXPECT_NE(std::find(row.acceptable.begin(), row.acceptable.end(), found), row.acceptable.end())
                << found;
        }
        // The list stays in the order of the current switch.
        for (int k = 1; k < disk->GetChildCount(); ++k)
            EXPECT_LE(CompareChildEntries(disk->GetChild(k - 1), disk->GetChild(k)), 0);
    }
    CaseSensitiveNames = false;
    int32_t index;
    // An exact search tells A from a even while case is ignored elsewhere.
    ASSERT_TRUE(disk->FindExactName("A", index));
    EXPECT_EQ(disk->GetChild(index)->Name, "A");
}

TEST_F(EntriesTest, AFolderSortsBeforeAFileOfTheSameName) {
    TEntry* file = MakeCounted("x", disk, ekFile);
    TEntry* folder = MakeCounted("x", disk, ekFolder);
    EXPECT_LT(CompareChildEntries(folder, file), 0);
    EXPECT_GT(CompareChildEntries(file, folder), 0);
    // Neither entry was added to the disk, so no list holds it. Taking one reference and dropping
    // it is what frees it before TearDown counts.
    file->AddRef();
    file->Release();
    folder->AddRef();
    folder->Release();
}

// ---- Loading and reloading ------------------------------------------------------------------------

TEST_F(EntriesTest, FirstLoadPostsNothingAndRefreshMergesChanges) {
    WriteFile(tmp / "keep", "1");
    WriteFile(tmp / "gone", "22");
    WriteFile(tmp / "grow", "333");
    EXPECT_EQ(disk->GetChildCount(), 3);
    EXPECT_TRUE(changes.Take().empty()) << "a first load posts nothing";
    TEntry* keep = Child(disk, "keep");
    TEntry* grow = Child(disk, "grow");
    // There is no such file on disk. The entry exists only because its path was asked for, and
    // Keep marks it to stay.
    TEntry* kept = disk->GetOrCreateChild("made-by-path", ekFile);
    EXPECT_EQ(kept->Keep.load(), 1);
    // Drops what creating that entry may have posted, so the counts below belong to Refresh alone.
    changes.Clear();

    std::filesystem::remove(tmp / "gone");
    WriteFile(tmp / "new", "4444");
    // Goes from three bytes to five. The different size is what lets the refresh report changed
    // content.
    WriteFile(tmp / "grow", "33333");
    disk->Refresh();

    EXPECT_EQ(Child(disk, "keep"), keep) << "existing entries are reused";
    EXPECT_EQ(Child(disk, "gone"), nullptr);
    EXPECT_EQ(Child(disk, "made-by-path"), kept) << "Keep survives a reload that does not list it";
    TEntry* added = Child(disk, "new");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(changes.Count(added, ecAdded), 1);
    EXPECT_EQ(changes.Count(grow, ecContent), 1);
    int removed = 0;
    // The removed entry was never fetched, so there is no pointer to compare with and removals are
    // counted by kind.
    for (auto& c : changes.Take())
        removed += c.kind == ecRemoved;
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(grow->Size.load(), 5);
}

TEST_F(EntriesTest, SparseFolderListsItselfCompletelyOnFirstUse) {
    WriteFile(tmp / "a/one", "1");
    WriteFile(tmp / "a/two", "2");
    // Resolving one path adds just that child. The folder already counts as having children, and
    // ReloadPending records that the list is not complete.
    TEntry* a = disk->GetOrCreateChild("a", ekFolder);
    EXPECT_TRUE(disk->ReloadPending.load());
    EXPECT_TRUE(disk->HasCache(cfChildren));
    EXPECT_EQ(disk->Children.size(), 1u);
    changes.Clear();
    // The first use of the list runs the pending reload. The count stays 1 because a is all there
    // is at the top.
    EXPECT_EQ(disk->GetChildCount(), 1);
    EXPECT_FALSE(disk->ReloadPending.load());
    EXPECT_EQ(Child(disk, "a"), a) << "the entry made by path resolution stays";
    EXPECT_TRUE(changes.Take().empty()) << "the pending reload posts nothing";
    // Both files are found although a itself was created without being listed.
    EXPECT_EQ(a->AsContainer()->GetChildCount(), 2);
}

TEST_F(EntriesTest, AddChildEntryUnsortedOnlyWhileLoading) {
    TEntry* e = MakeCounted("x", disk, ekFile);
    try {
        // Nothing is loading here, so the call must throw and leave the entry outside the tree.
        disk->AddChildEntryUnsorted(e);
        ADD_FAILURE();
    } catch (const EContainerError& err) {
        EXPECT_STREQ(err.what(), "AddChildEntryUnsorted can only be called during initial container load");
    }
    // Frees the entry that never got a parent's hold.
    e->AddRef();
    e->Release();
}

TEST_F(EntriesTest, CountFilesWalksTheWholeTree) {
    WriteFile(tmp / "a/1", "");
    WriteFile(tmp / "a/b/2", "");
    WriteFile(tmp / "a/b/3", "");
    WriteFile(tmp / "4", "");
    std::filesystem::create_directories(tmp / "empty");
    // Folders themselves do not count: three files under a and one at the top make 4, and the
    // empty folder adds nothing.
    EXPECT_EQ(CountFiles(disk), 4);
    EXPECT_EQ(CountFiles(Folder(disk, "a")), 3);
}

TEST_F(EntriesTest, TreeHelpersFindRootsAndFolders) {
    WriteFile(tmp / "a/b/f", "");
    TContainer* a = Folder(disk, "a");
    TContainer* b = Folder(a, "b");
    TEntry* f = Child(b, "f");
    EXPECT_EQ(RootContainerOf(f), disk);
    EXPECT_EQ(RootContainerOf(disk), disk);
    EXPECT_TRUE(IsFolderContainer(b));
    EXPECT_FALSE(IsFolderContainer(f));
    EXPECT_FALSE(IsInsideFileContainer(f));
    EXPECT_EQ(UpFolderOf(b), a);
    // The root is its own upper folder, so code walking up has to stop at the root and cannot wait
    // for null.
    EXPECT_EQ(UpFolderOf(disk), disk);
    EXPECT_EQ(f->GetFullPath(), tmp / "a/b/f");
    EXPECT_EQ(f->GetDisplayPath(), tmp / "a/b/f");
    // Unlike the full path, the folder path ends with a slash.
    EXPECT_EQ(f->GetFolderPath(), tmp / "a/b/");
    EXPECT_THROW(b->OpenRead(), EContainerError);
}

// ---- Folder sizes --------------------------------------------------------------------------------

TEST_F(EntriesTest, FolderSizesAreKeptUpIncrementally) {
    WriteFile(tmp / "a/b/f1", "12345");
    WriteFile(tmp / "a/b/f2", "123");
    WriteFile(tmp / "a/g", "1");
    TContainer* a = Folder(disk, "a");
    TContainer* b = Folder(a, "b");
    EXPECT_EQ(a->GetSize(), -1) << "b is not listed yet";
    // Listing b makes its sum known, 5 + 3 = 8, and that completes a with the one byte of g: 8 + 1
    // = 9.
    b->EnsureLoaded();
    EXPECT_EQ(b->GetSize(), 8);
    EXPECT_EQ(a->GetSize(), 9) << "a became known once b was summed";
    TEntry* f1 = Child(b, "f1");

    // Ten bytes more pass up through both folders: 15 + 3 = 18 in b and 18 + 1 = 19 in a.
    f1->SetProperty(pidSize, int64_t{15});
    EXPECT_EQ(b->GetSize(), 18);
    EXPECT_EQ(a->GetSize(), 19);

    // Takes the three bytes of f2 off both sums.
    Child(b, "f2")->Delete();
    EXPECT_EQ(b->GetSize(), 15);
    EXPECT_EQ(a->GetSize(), 16);

    // One child of unavailable size makes its folder's size unavailable; ancestors keep theirs.
    const int64_t rootSize = disk->GetSize();
    f1->SetProperty(pidSize, int64_t{-1});
    // Sums b again. f1 is its only child by now, so its size of -1 leaves b without a known size.
    UpdateFolderSize(b, false);
    EXPECT_EQ(b->GetSize(), -1);
    EXPECT_EQ(a->GetSize(), 16);
    EXPECT_EQ(disk->GetSize(), rootSize);
}

// ---- Deleting and copying with progress -------------------------------------------------------

TEST_F(EntriesTest, DeleteAndCopyCountProgress) {
    WriteFile(tmp / "src/ten", "0123456789");
    WriteFile(tmp / "del", "x");
    std::filesystem::create_directories(tmp / "dst");
    TContainer* dst = Folder(disk, "dst");
    TEntry* ten = Child(Folder(disk, "src"), "ten");

    // Files are weighed for progress by size with a lower limit, so many tiny files still move the
    // bar.
    CopyEntryTo(ten, dst);
    EXPECT_EQ(ReadFile(tmp / "dst/ten"), "0123456789");
    EXPECT_EQ(OperationProgress.FilesStarted.load(), 1);
    EXPECT_EQ(OperationProgress.FilesDone.load(), 1);
    EXPECT_EQ(OperationProgress.BytesDone.load(), 16384) << "a 10-byte file weighs the minimum";

    // Without the reset the delete would add to the copy's figures and show two files.
    OperationProgress.Reset();
    Child(disk, "del")->Delete();
    EXPECT_FALSE(LongFileExists(tmp / "del"));
    EXPECT_EQ(OperationProgress.FilesDone.load(), 1);
    // Deleting a one-byte file weighs the same 16384 as copying a small one.
    EXPECT_EQ(OperationProgress.BytesDone.load(), 16384);
}

// ---- CRC and stream copies ----------------------------------------------------------------------

TEST(StreamDataTest, ComputeStreamCRCKnownVectors) {
    ByteCountingOn = true;
    OperationCancelled = false;
    ContentCompareCancel = 0;
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    struct Row {
        std::string data;
        uint32_t crc;
    };
    // The short texts have published CRC-32 values. The expected value of the long row comes from
    // UpdateCRC32 in one call, so that row checks that reading the stream piece by piece changes
    // nothing.
    const std::vector<Row> rows = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {big, UpdateCRC32(0, big.data(), big.size())},
    };
    for (const Row& row : rows) {
        TMemStream s(row.data);
        EXPECT_EQ(ComputeStreamCRC(s), row.crc) << row.data.size() << " bytes";
    }
    // The result so far goes in as the start value of the next piece, so the pieces need no
    // separate finishing step.
    EXPECT_EQ(UpdateCRC32(UpdateCRC32(0, "1234", 4), "56789", 5), 0xCBF43926u) << "continues across chunks";

    TMemStream s1(big);
    ContentCompareCancel = -1;
    EXPECT_EQ(ComputeStreamCRC(s1), CRCNotAvailable);
    ContentCompareCancel = 0;
    // A new stream, so that the second kind of cancel is tested from the beginning of the data as
    // well.
    TMemStream s2(big);
    OperationCancelled = true;
    EXPECT_EQ(ComputeStreamCRC(s2), CRCNotAvailable);
    OperationCancelled = false;
}

// Short buffers take another way than long ones: every size, start and
// split gives the library's CRC-32.
TEST(StreamDataTest, CRCOfEverySizeStartAndSplitIsTheLibrarys) {
    std::string data(1200, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 3));
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    // Starts 0 to 7 cover each offset within eight bytes. Sizes go up by one below 300, where the
    // short way matters, and by 37 after that.
    for (size_t start = 0; start < 8; ++start)
        for (size_t size = 0; start + size <= data.size(); size += size < 300 ? 1 : 37) {
            const auto expected = static_cast<uint32_t>(::crc32(0, bytes + start, static_cast<uInt>(size)));
            ASSERT_EQ(UpdateCRC32(0, data.data() + start, size), expected) << start << "+" << size;
            // Cuts at a third, so the two parts differ in length: 10 bytes become 3 and 7.
            const size_t split = size / 3;
            ASSERT_EQ(UpdateCRC32(UpdateCRC32(0, data.data() + start, split), data.data() + start + split,
                                  size - split),
                      expected)
                << start << "+" << split << "+" << size - split;
        }
}

// Short and long buffers take different paths: every length across the
// switch, and every split of one buffer, give the bit-by-bit CRC-32.
TEST(StreamDataTest, UpdateCRC32MatchesTheBitwiseCrcAtEveryLengthAndSplit) {
    // The plain form of the algorithm, one bit at a time, as a reference that shares no code with
    // UpdateCRC32. It starts with all bits set and inverts the result, so empty input gives 0.
    auto bitwise = [](const unsigned char* p, size_t n) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        return ~crc;
    };
    std::vector<unsigned char> data(2100);
    // The shifted term keeps the pattern from repeating every 256 bytes, so a block taken twice or
    // out of place would change the CRC.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 131 + (i >> 3));
    for (size_t n = 0; n <= data.size(); ++n)
        ASSERT_EQ(UpdateCRC32(0, data.data(), n), bitwise(data.data(), n)) << n << " bytes";
    const uint32_t whole = bitwise(data.data(), data.size());
    // 2100 is a multiple of 7, so the splits include both ends, where one of the two parts is
    // empty.
    for (size_t at = 0; at <= data.size(); at += 7)
        ASSERT_EQ(UpdateCRC32(UpdateCRC32(0, data.data(), at), data.data() + at, data.size() - at), whole)
            << "split at " << at;
}

TEST(StreamDataTest, ACRCWatchReplacesTheProgramWideCancelAndProgress) {
    ByteCountingOn = true;
    const std::string big(100000, 'w');
    const uint32_t crc = UpdateCRC32(0, big.data(), big.size());
    struct Row {
        const char* what;
        int32_t watchCancel;
        bool programCancel;
        uint32_t expected;
        int64_t lastDone; // -1: no progress reported
        int64_t position; // where the stream was left
    };
    // The two rows are opposites: a clear watch with the program cancelled, and a cancelled watch
    // with the program running. In each case only the watch may decide.
    const std::vector<Row> rows = {
        {"runs to the end while other comparisons are cancelled", 0, true, crc, 100000, 100000},
        {"cancelled before it began: reads nothing", -1, false, CRCNotAvailable, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OperationCancelled = row.programCancel;
        ContentCompareCancel = row.programCancel ? -1 : 0;
        // A value no pass would report, so any write to the shared progress shows.
        OperationProgress.ItemPercent = -7;
        std::atomic<int32_t> cancel{row.watchCancel};
        int64_t lastDone = -1;
        TCRCWatch watch;
        // The watch keeps a pointer to this local flag, so the flag has to outlive the scope
        // below.
        watch.Cancel = &cancel;
        watch.Progress = [&](int64_t done, int64_t size) {
            EXPECT_EQ(size, 100000);
            lastDone = done;
        };
        TMemStream s(big);
        {
            // The watch applies only while this object lives, and the braces end that before the
            // checks.
            const TCRCWatchScope scope(watch);
            EXPECT_EQ(ComputeStreamCRC(s), row.expected);
        }
        EXPECT_EQ(lastDone, row.lastDone);
        EXPECT_EQ(s.GetPosition(), row.position);
        EXPECT_EQ(OperationProgress.ItemPercent.load(), -7) << "the program-wide progress is not this pass's";
    }
    // Out of the scope the program-wide cancel holds again.
    OperationCancelled = true;
    // A new stream, since s may stand at its end.
    TMemStream after(big);
    EXPECT_EQ(ComputeStreamCRC(after), CRCNotAvailable);
    OperationCancelled = false;
    ContentCompareCancel = 0;
    OperationProgress.ItemPercent = 0;
}

TEST(StreamDataTest, CopyStreamDataWeighsEveryFileAtLeastTheMinimum) {
    OperationCancelled = false;
    struct Row {
        int64_t size;
        bool counting;
        int64_t bytesDone;
    };
    // The weight is the size or 16384, whichever is larger. Size 16384 sits right on the limit,
    // and 61440 * 2 + 5 makes two full chunks and a rest of five bytes. With counting off the data
    // is still copied but nothing is added.
    const std::vector<Row> rows = {
        {10, true, 16384},
        {0, true, 16384},
        {16384, true, 16384},
        {100000, true, 100000},
        {61440 * 2 + 5, true, 61440 * 2 + 5},
        {10, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        ByteCountingOn = row.counting;
        OperationProgress.Reset();
        TMemStream source(std::string(static_cast<size_t>(row.size), 'q'));
        TMemStream target;
        EXPECT_EQ(CopyStreamData(source, target, 0), row.size);
        EXPECT_EQ(target.Data(), source.Data());
        EXPECT_EQ(OperationProgress.BytesDone.load(), row.bytesDone);
        // The percentage is checked only where there are bytes to measure and counting is on.
        if (row.counting && row.size) {
            EXPECT_EQ(OperationProgress.ItemPercent.load(), 100);
        }
    }
    ByteCountingOn = true;
}

TEST(StreamDataTest, CopyStreamDataStopsOnCancelAndDiskFull) {
    ByteCountingOn = true;
    // Set before the copy starts, yet one chunk still arrives: the first 61440 of the 200000 bytes
    // are written before the copy gives up.
    OperationCancelled = true;
    TMemStream source(std::string(200000, 'q'));
    TMemStream target;
    try {
        CopyStreamData(source, target, 0);
        ADD_FAILURE();
    } catch (const EContainerError& e) {
        EXPECT_STREQ(e.what(), "Stream copy canceled");
    }
    EXPECT_EQ(target.Data().size(), 61440u) << "stops after the first chunk";

    OperationCancelled = false;
    TMemStream full;
    full.failWrites = true;
    // Both failures raise EWriteError; the errno decides what else happens. ENOSPC also cancels
    // the whole operation, as further files would hit the same full disk, while EIO concerns this
    // file alone.
    full.failErrno = ENOSPC;
    EXPECT_THROW(CopyStreamData(source, full, 0), EWriteError);
    EXPECT_TRUE(OperationCancelled.load()) << "a full disk cancels the operation";

    // The full disk has just set this flag. Left on, it would make the last check fail whatever
    // the second write error did.
    OperationCancelled = false;
    TMemStream broken;
    broken.failWrites = true;
    broken.failErrno = EIO;
    EXPECT_THROW(CopyStreamData(source, broken, 0), EWriteError);
    EXPECT_FALSE(OperationCancelled.load());
}

} // namespace
