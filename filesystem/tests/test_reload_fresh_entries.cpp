// A folder read again finds entries it has not listed yet (a new file, or a
// snapshot file, which gets a fresh container on every re-read). Filling in
// such an entry posts changes before it is in the list; whoever takes and
// drops a reference on the posted entry meanwhile (the change notifier's
// thread, a tap) must not free it under the re-read.
#include "entFactory.h"
#include "entNotifier.h"
#include "entSnapshot.h"
#include "test_local_fixture.h"

#include "zvTestWatchdog.h"

#include <atomic>
#include <thread>

using namespace localtest;

namespace {

// A snapshot file with one file in it.
std::string SnapshotBytes() {
    std::string out = "ZVSS";
    out += std::string("\x01\x00\x01\x00", 4);
    out += std::string(8, '\x11');
    out += std::string("\x00\x00", 2); // flags: plain body, no root path
    out += '\x02';                     // srFile
    out += '\x01';
    out += 'f';
    out += std::string(8, '\0');         // time
    out += std::string("\x20\0\0\0", 4); // attributes
    out += std::string("\x01\0\0\0", 4); // size 1
    out += std::string("\xff\xff\xff\xff", 4);
    out += '\xff'; // the root's end
    return out;
}

// Takes and drops a reference on every posted entry, as any holder of a posted change does.
void HoldAndDrop(TEntry* entry, TEntryChangeKind) {
    entry->AddRef();
    entry->Release();
}

class ReloadFreshEntriesTest : public LocalDiskTest {
protected:
    void SetUp() override {
        LocalDiskTest::SetUp();
        CreateEntryFactory();
        InitEntryChangeNotifierLock();
    }
    void TearDown() override {
        SetEntryChangeTap(nullptr);
        DoneEntryChangeNotifierLock();
        InitEntryChangeNotifierLock();
        LocalDiskTest::TearDown();
        FreeEntryFactory();
    }

    Watchdog dog{std::chrono::seconds(60)};
};

TEST_F(ReloadFreshEntriesTest, EntriesFoundByARereadSurviveAHolderOfTheirPostedChanges) {
    WriteFile(tmp / "P/s.zvss", SnapshotBytes());
    WriteFile(tmp / "P/old.txt", "o");
    TContainer* p = Folder(root, "P");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(dynamic_cast<TSnapshotContainer*>(Child(p, "s.zvss")), nullptr);
    WriteFile(tmp / "P/new.txt", "nn");

    SetEntryChangeTap(&HoldAndDrop);
    p->Refresh();
    SetEntryChangeTap(nullptr);

    EXPECT_EQ(Names(p), (std::vector<std::string>{"new.txt", "old.txt", "s.zvss"}));
    TEntry* fresh = Child(p, "new.txt");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetRefCount(), 1);
    EXPECT_EQ(fresh->GetSize(), 2);
    auto* snapshot = dynamic_cast<TSnapshotContainer*>(Child(p, "s.zvss"));
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->GetRefCount(), 1);
    EXPECT_EQ(snapshot->GetChildCount(), 1);
}

// The notifier's thread drops posted entries nobody watches while a worker
// re-reads the folder that holds snapshot files, over and over.
TEST_F(ReloadFreshEntriesTest, TheNotifierThreadNeverFreesAnEntryUnderAReread) {
    for (int i = 0; i < 40; ++i)
        WriteFile(tmp / ("P/s" + std::to_string(i) + ".zvss"), SnapshotBytes());
    WriteFile(tmp / "other/x.txt", "x");
    TContainer* p = Folder(root, "P");
    TContainer* other = Folder(root, "other");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(p->GetChildCount(), 40);

    // A subscriber elsewhere: the changes of P are queued, and dropped on the notifier's thread.
    std::shared_ptr<TEntryChangeNotifier> notifier = EntryChangeNotifier();
    ASSERT_NE(notifier, nullptr);
    const int owner = 0;
    notifier->Subscribe(other, &owner, [](TEntry*, TEntryChangeKind) {});

    p->AddRef(); // the worker's hold, as an operation holds the folders it walks
    std::atomic<bool> failed{false};
    std::thread worker([&] {
        try {
            for (int round = 0; round < 60; ++round)
                p->Refresh();
        } catch (...) {
            failed = true;
        }
    });
    worker.join();
    p->Release();
    notifier->WaitUntilIdle(false);
    notifier->Unsubscribe(other, &owner);

    EXPECT_FALSE(failed);
    EXPECT_EQ(p->GetChildCount(), 40);
    for (int32_t i = 0; TEntry* e = p->GetChild(i); ++i)
        EXPECT_EQ(e->GetRefCount(), 1) << e->Name;
}

} // namespace
