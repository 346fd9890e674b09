// Writing snapshots of real folders and reading them back as folders.
#include "entFactory.h"
#include "entLocal.h"
#include "opSnapshot.h"
#include "sesRoot.h"
#include "zvAtomicFile.h"
#include "zvDispatcher.h"
#include "zvTempFolder.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Access and modification time are both set to the same whole second, so a time read from disk can
// be compared exactly with one read from a snapshot.
void Put(const std::string& path, const std::string& content, int64_t unixTime) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of this statement. The time has to be set after
    // that, or the write would replace it with the current time.
    std::ofstream(path, std::ios::binary) << content;
    struct timespec times[2] = {{unixTime, 0}, {unixTime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Every entry below c, with the values a snapshot keeps.
std::string Describe(TContainer* c, bool withCRC, const std::string& indent = "") {
    std::string out;
    c->EnsureLoaded();
    TEntryList children = c->ReferencedChildren();
    for (TEntry* e : children) {
        // An entry that is a container but also of file kind counts as a file here: it gets no
        // slash, its size is printed and its content is not walked.
        const bool folder = e->IsContainer() && !(e->GetKind() & ekFile);
        out += indent + e->Name + (folder ? "/" : "") +
               " t=" + std::to_string(FileTimeToUInt64(e->GetModifiedTime())) +
               " a=" + std::to_string(e->GetAttributes());
        if (!folder) {
            out += " s=" + std::to_string(e->GetSize());
            if (withCRC) out += " c=" + std::to_string(e->GetCRC());
        }
        out += "\n";
        if (folder) out += Describe(e->AsContainer(), withCRC, indent + "  ");
    }
    // Released only after the loop, because the recursion still works on these entries.
    ReleaseEntries(children);
    return out;
}

// Every test gets a new entry factory and a small source tree with a read-only file, an empty
// file, an empty folder and nested folders. Snapshots go to the separate folder out, so writing
// one never changes the tree being recorded.
class SnapshotWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        OperationCancelled = false;
        CreateEntryFactory();
        // Must follow CreateEntryFactory. With the class registered for files, opening a snapshot
        // path gives a TSnapshotContainer, which the tests check with dynamic_cast.
        TEntryFactory::Instance()->RegisterClass(TSnapshotContainer::Class, fcFile);
        Put(src / "a.txt", "alpha", 1600000000);
        Put(src / ".hidden", "", 1500000000);
        Put(src / "sub/b.bin", std::string(70000, 'b'), 1400000000);
        Put(src / "sub/deeper/c", "c", 1300000000);
        fs::create_directories(src / "empty");
        ::chmod((src / "a.txt").c_str(), 0444); // read-only
    }
    void TearDown() override {
        FreeEntryFactory();
        // The flag is global, so it is cleared here too in case a test stops early while it is
        // set.
        OperationCancelled = false;
    }
    TContainer* Source() {
        TEntry* e = FactoryOpenPath(src.path());
        return e ? e->AsContainer() : nullptr;
    }

    TTempFolder src{"zvsnap"}, out{"zvsnap"};
};

TEST_F(SnapshotWriterTest, ASnapshotReadsBackAsTheTreeItRecorded) {
    // The deflated pass runs first and both files stay in out, so the count at the end expects one
    // entry and then two.
    for (bool deflate : {true, false}) {
        SCOPED_TRACE(deflate);
        const std::string path = out / (deflate ? "d.zvss" : "p.zvss");
        TContainer* root = Source();
        ASSERT_NE(root, nullptr);
        TSnapshotOptions options = soSubfolders | soStoreCRCs | soStoreRootPath;
        if (deflate) options = options | soDeflate;
        ASSERT_TRUE(SaveSnapshotFile(path, root, options));

        auto* snap = dynamic_cast<TSnapshotContainer*>(FactoryOpenPath(path));
        ASSERT_NE(snap, nullptr);
        TEntryRef hold(snap);
        // One text holds names, nesting, times, attributes, sizes and CRCs, so a difference in any
        // of them fails here and shows in the message.
        EXPECT_EQ(Describe(snap, true), Describe(root, true));
        EXPECT_EQ(snap->RootPath, root->GetFullPath());
        // Nothing left beside the file.
        EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), deflate ? 1 : 2);
    }
}

TEST_F(SnapshotWriterTest, TheHeaderAndAPlainBodyHaveTheirDesignedBytes) {
    TTempFolder empty{"zvsnap"};
    TContainer* root = FactoryOpenPath(empty.path())->AsContainer();
    const std::string path = out / "e.zvss";
    ASSERT_TRUE(SaveSnapshotFile(path, root, soStoreRootPath));
    const std::string bytes = ReadWholeFile(path);
    const std::string rootPath = root->GetFullPath();
    // An 18-byte header, a 2-byte path length, the path itself and one end byte: a path of 20
    // characters gives 41 bytes.
    ASSERT_EQ(bytes.size(), 18 + 2 + rootPath.size() + 1);
    // The explicit length keeps the zero bytes, at which a string built from the literal alone
    // would end. Bytes 8 to 15 are not compared.
    EXPECT_EQ(bytes.substr(0, 8), std::string("ZVSS\x01\x00\x01\x00", 8));
    EXPECT_EQ(bytes.substr(16, 2), std::string("\x02\x00", 2));
    // The length is stored low byte first: 300 would be the bytes 44 and 1, as 44 + 256 * 1.
    EXPECT_EQ(static_cast<uint8_t>(bytes[18]) + 256 * static_cast<uint8_t>(bytes[19]), rootPath.size());
    EXPECT_EQ(bytes.substr(20, rootPath.size()), rootPath);
    // 255 closes the list of children. In an empty folder it follows the root path directly.
    EXPECT_EQ(static_cast<uint8_t>(bytes.back()), 255);

    // One file: type, name, time, attributes, 32-bit size, CRC.
    Put(empty / "f", "xyz", 1600000000);
    // Makes root see the file that was added after the first save.
    root->Refresh();
    // Without soStoreRootPath no path is written, so the first record starts right after the
    // header at offset 18.
    ASSERT_TRUE(SaveSnapshotFile(path, root, soStoreCRCs));
    const std::string body = ReadWholeFile(path).substr(18);
    ASSERT_EQ(body.size(), 1 + 2 + 8 + 4 + 4 + 4 + 1u);
    // Type 2, name length 1, then the name. The literal is split because "\x01f" would be read as
    // a single hexadecimal escape.
    EXPECT_EQ(body.substr(0, 3), std::string("\x02\x01"
                                             "f",
                                             3));
    int32_t size;
    uint32_t crc;
    // The size starts at 1 + 2 + 8 + 4 = 15 and the CRC four bytes later. Copying avoids reading
    // an integer from an unaligned address.
    std::memcpy(&size, body.data() + 15, 4);
    std::memcpy(&crc, body.data() + 19, 4);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(crc, UpdateCRC32(0, "xyz", 3));
}

TEST_F(SnapshotWriterTest, ACancelledWriteLeavesTheOldFileAsItWas) {
    const std::string path = out / "s.zvss";
    Put(path, "old snapshot", 1000000000);
    OperationCancelled = true;
    EXPECT_FALSE(SaveSnapshotFile(path, Source(), soSubfolders | soDeflate));
    EXPECT_EQ(ReadWholeFile(path), "old snapshot");
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
    // The same call now succeeds, which shows that the flag alone made the first one fail.
    OperationCancelled = false;
    EXPECT_TRUE(SaveSnapshotFile(path, Source(), soSubfolders | soDeflate));
    EXPECT_EQ(ReadWholeFile(path).substr(0, 4), "ZVSS");
}

// Writes into a string owned by the test. WriteSnapshot takes over the stream object, so the bytes
// must live outside it to be checked afterwards.
class TMemoryStream : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        // Grows only when the write passes the end. After seeking back to 10 in 100 bytes, writing
        // 8 overwrites them and the size stays 100.
        if (static_cast<size_t>(pos) + count > data.size()) data.resize(static_cast<size_t>(pos) + count);
        std::memcpy(data.data() + pos, buffer, static_cast<size_t>(count));
        pos += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        pos = origin == TSeekOrigin::soBeginning ? offset
              : origin == TSeekOrigin::soCurrent ? pos + offset
                                                 : data.size() + offset;
        return pos;
    }
    std::string& data;
    int64_t pos = 0;
    explicit TMemoryStream(std::string& target) : data(target) {}
};

// Entries whose values are all known: the writer reads nothing from a storage.
TEntry* KnownFile(TContainer* parent, const std::string& name, int64_t size,
                  const std::string& version = {}) {
    TEntry* e = new TEntry(name, ekFile, parent);
    e->Size = size;
    e->CRC = 0xC0FFEE;
    // All eight bytes differ, so a wrong byte order would show in the expected record.
    e->ModifiedTime = UInt64ToFileTime(0x0102030405060708ull);
    e->Attributes = 0x20;
    e->SetProperty(pidVersion, version);
    // Set after the values, to mark them as already known. The version is included even when it is
    // empty.
    e->SetCacheFlags(cfSize | cfCRC | cfModifiedTime | cfAttributes | cfVersion, true);
    return e;
}

TEST(SnapshotRecords, SizesVersionsAndUnstorableNames) {
    OperationCancelled = false;
    TContainer* root = new TDirectoryContainer("root", ekFolder, nullptr);
    root->AddRef();
    // One character more than a one-byte name length can hold.
    const std::string longName(256, 'n');
    // The sizes lie around the limit of the short form: 2147483646 still fits in four bytes, while
    // 2147483647 and the negative size take the long one.
    root->SetProperty(pidChildren,
                      TEntryList{KnownFile(root, "a", 2147483646), KnownFile(root, "b", 2147483647),
                                 KnownFile(root, "c", -1), KnownFile(root, longName, 1),
                                 KnownFile(root, "v", 1, "1.0.2")});
    std::vector<std::string> problems;
    SetOperationProblemReceiver([&](const std::string& text) { problems.push_back(text); });
    std::string bytes;
    ASSERT_TRUE(WriteSnapshot(root, std::make_unique<TMemoryStream>(bytes), soSubfolders | soStoreVersions));
    // The receiver refers to the local vector and must not stay set after that is gone.
    SetOperationProblemReceiver(nullptr);
    root->Release();

    // Builds the bytes expected for one KnownFile entry. The CRC is part of them although
    // soStoreCRCs is not passed, as these entries already carry one.
    auto record = [](uint8_t type, const std::string& name, const std::string& size,
                     const std::string& extra = {}) {
        return std::string(1, static_cast<char>(type)) + static_cast<char>(name.size()) + name +
               std::string("\x08\x07\x06\x05\x04\x03\x02\x01\x20\0\0\0", 12) + size +
               std::string("\xEE\xFF\xC0\0", 4) + extra;
    };
    // The long form is four 0xFF bytes and then the size in eight, so b ends in FF FF FF 7F 00 00
    // 00 00. For v the leading 9 counts the whole extra part, itself included: 2 + 1 + 1 + 5. The
    // entry with the long name leaves no bytes at all.
    const std::string expected = record(2, "a", std::string("\xFE\xFF\xFF\x7F", 4)) +
                                 record(2, "b", std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F\0\0\0\0", 12)) +
                                 record(2, "c", std::string(12, '\xFF')) +
                                 record(3, "v", std::string("\x01\0\0\0", 4),
                                        std::string("\x09\0\x01\x05"
                                                    "1.0.2",
                                                    9)) +
                                 "\xFF";
    EXPECT_EQ(bytes.substr(SnapshotHeaderSize), expected);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("Name too long"), std::string::npos);
}

// Builds every folder pair below folder; "name state" per pair, depth-first.
std::string ComparePairs(TFolderCompare* folder, const std::string& indent = "") {
    {
        // The lock is held only while this folder is built and is given back before the recursion
        // locks the children.
        TFolderLockGuard guard(folder);
        BuildFolderCompare(folder);
    }
    std::string out;
    for (int32_t i = 0; i < folder->GetChildCount(); ++i) {
        TEntryCompare* c = folder->GetChild(i);
        // A folder's state is known once its children are built.
        const std::string below =
            c->IsTFolderCompare() ? ComparePairs(static_cast<TFolderCompare*>(c), indent + "  ") : "";
        out += indent + c->GetName() + " " + std::to_string(static_cast<int>(c->State)) + "\n" + below;
    }
    return out;
}

TEST_F(SnapshotWriterTest, ASnapshotComparesWithTheLiveFolder) {
    MarkMainThread();
    InitCompareLocks();
    CaseSensitiveNames = true;
    const std::string path = out / "live.zvss";
    ASSERT_TRUE(SaveSnapshotFile(path, Source(), soSubfolders | soStoreCRCs | soDeflate));
    auto* snap = dynamic_cast<TSnapshotContainer*>(FactoryOpenPath(path));
    ASSERT_NE(snap, nullptr);
    // The live tree changes after the snapshot: one file newer, one added.
    Put(src / "sub/b.bin", "changed", 1700000000);
    Put(src / "new.txt", "n", 1700000000);
    TContainer* live = Source();
    live->Refresh();
    // The changed file lies in sub, so that folder is read again as well as the root.
    live->GetChild(live->IndexOfName("sub"))->AsContainer()->Refresh();

    TCompareCriteria criteria;
    {
        // The inner scope destroys the comparison before the criteria it points to.
        TBaseFolderCompare root(&criteria);
        // Side 1 is the snapshot and side 2 the live folder, so a file added later is right only
        // and a changed one is older on the left.
        root.SetEntry(1, snap);
        root.SetEntry(2, live);
        const std::string exact = std::to_string(csExact);
        // A folder's state combines those below it: sub holds an exact folder and an older file
        // and gets both flags, while the empty folder stays 0.
        EXPECT_EQ(ComparePairs(&root), ".hidden " + exact + "\n" + "a.txt " + exact + "\n" + "empty 0" +
                                           "\n" + "new.txt " + std::to_string(csRightOnly) + "\n" + "sub " +
                                           std::to_string(csExact | csLeftOlder) + "\n" + "  deeper " +
                                           exact + "\n" + "    c " + exact + "\n" + "  b.bin " +
                                           std::to_string(csLeftOlder) + "\n");
    }
}

} // namespace
