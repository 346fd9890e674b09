// The snapshot container over hand-made snapshot files: what a good file
// lists, and that damaged or hostile files are refused with a clear error,
// keep nothing of what they held, and never crash.
#include "entFactory.h"
#include "entSnapshot.h"
#include "ent_test_storage.h"
#include "zvListingWalk.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

using namespace enttest;

namespace {

// Builds snapshot bytes record by record.
class TSnapBytes {
public:
    // All numbers and record types pass through here into body. The methods return the object
    // itself, so a chain of calls reads like the sequence of records in the file.
    TSnapBytes& Byte(uint8_t b) {
        body += static_cast<char>(b);
        return *this;
    }
    // Writes the lowest byte first, whatever the byte order of the machine: 0x1234 as four bytes
    // becomes 34 12 00 00. Going through 64 bits extends the sign, so -1 becomes FF in each byte
    // written.
    template <class T> TSnapBytes& LE(T v) {
        for (size_t i = 0; i < sizeof(T); ++i)
            Byte(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
        return *this;
    }
    // The length takes a single byte, so a string passed here must be at most 255 bytes long.
    TSnapBytes& Str(const std::string& s) {
        Byte(static_cast<uint8_t>(s.size()));
        body += s;
        return *this;
    }
    // Opens a folder: the records after it are its children until the matching End. The root has
    // no record of its own but still needs an End, which is why finished bodies carry one End more
    // than they have folders.
    TSnapBytes& Folder(const std::string& name, uint64_t time = 0, uint32_t attributes = 0x10) {
        return Byte(1).Str(name).LE<uint64_t>(time).LE<uint32_t>(attributes);
    }
    TSnapBytes& File(const std::string& name, int64_t size, uint32_t crc = 0xFFFFFFFF, uint64_t time = 0,
                     uint32_t attributes = 0x20) {
        Byte(2).Str(name).LE<uint64_t>(time).LE<uint32_t>(attributes);
        // Sizes from 0 to 2147483646 take four bytes. Others are written as -1 followed by eight
        // bytes, so 2147483647 needs the long form, and an unknown size is -1 in both fields.
        if (size >= 0 && size < 2147483647)
            LE<int32_t>(static_cast<int32_t>(size));
        else
            LE<int32_t>(-1).LE<int64_t>(size);
        return LE<uint32_t>(crc);
    }
    // A file record with an extra block of blockSize bytes; the block's own bytes follow.
    TSnapBytes& FileWithExtra(const std::string& name, int32_t size, uint16_t blockSize) {
        // The block size includes its own two bytes. A version "1.2" takes one byte for the kind,
        // one for the length and three for the text, so its size is 5 + 2 = 7. Time, attributes
        // and CRC are written as zero.
        return Byte(3)
            .Str(name)
            .LE<uint64_t>(0)
            .LE<uint32_t>(0)
            .LE<int32_t>(size)
            .LE<uint32_t>(0)
            .LE<uint16_t>(blockSize);
    }
    TSnapBytes& End() { return Byte(255); }

    // The whole file: header, optional root path, body (raw deflate when asked).
    std::string Make(bool deflate, const std::string& rootPath = {}, bool withRoot = false) const {
        std::string out = "ZVSS";
        // The length is given because the text holds zero bytes, at which a plain literal would
        // end.
        out += std::string("\x01\x00\x01\x00", 4);
        out += std::string(8, '\x11'); // creation time: not read
        // Bit 0 marks a deflated body and bit 1 a root path. The flags follow 4 + 4 + 8 bytes, so
        // their low byte is at offset 16, where other tests change it directly.
        const uint16_t flags = (deflate ? 1 : 0) | (withRoot ? 2 : 0);
        out += static_cast<char>(flags);
        out += '\0';
        // The path has a two-byte length, low byte first: "/home/me/src/" is 13 bytes, written as
        // 0D 00. It stays outside the deflated part, so it can be read without inflating anything.
        if (withRoot) {
            out += static_cast<char>(rootPath.size() & 0xFF);
            out += static_cast<char>(rootPath.size() >> 8);
            out += rootPath;
        }
        out += deflate ? Deflate(body) : body;
        return out;
    }

    static std::string Deflate(const std::string& data) {
        z_stream z{};
        // The negative window size asks for raw deflate data, without the zlib header and checksum
        // around it.
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // The bound gives room for the whole result, so one call with Z_FINISH ends the stream and
        // no loop is needed. total_out then tells how much of the room was used.
        std::string out(deflateBound(&z, data.size()) + 16, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

    std::string body;
};

// The tree as one text: "name kind size crc/" per entry, depth-first.
std::string Listing(TContainer* c, const std::string& indent = "") {
    std::string out;
    c->EnsureLoaded();
    // The list comes with a reference on each child, which keeps them alive through the recursion
    // and must be given back by ReleaseEntries.
    TEntryList children = c->ReferencedChildren();
    for (TEntry* e : children) {
        out += indent + e->Name + (e->IsContainer() ? "/" : "") + " " + std::to_string(e->GetSize());
        if (!e->IsContainer()) out += " " + std::to_string(e->GetCRC());
        out += "\n";
        // Two more spaces per level show the depth in the text. ReadableFilesListWhatTheyHold
        // relies on this to tell the root's entries from deeper ones.
        if (e->IsContainer()) out += Listing(e->AsContainer(), indent + "  ");
    }
    ReleaseEntries(children);
    return out;
}

// Bytes from their hexadecimal text.
std::string FromHex(const std::string& hex) {
    // Two digits make one byte, so "0a" gives 10. A single digit left at the end is ignored.
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

class SnapshotReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateEntryFactory();
        // Without this registration the factory need not know the class, and Open depends on the
        // factory choosing it for a snapshot file.
        TEntryFactory::Instance()->RegisterClass(TSnapshotContainer::Class, fcFile);
    }
    void TearDown() override { FreeEntryFactory(); }

    // Writes the bytes to a new file of that name and opens it.
    TSnapshotContainer* Open(const std::string& bytes, const std::string& name = "s.zvss") {
        // Each file gets a numbered folder of its own, so a test can open many files of the same
        // name without finding an earlier one.
        const std::string path = folder / (std::to_string(++files) + "/" + name);
        WriteFile(path, bytes);
        TEntry* entry = FactoryOpenPath(path);
        // The result is null when the factory picks another class. Tests therefore check it first
        // and then hold it with a TEntryRef while they use it.
        return dynamic_cast<TSnapshotContainer*>(entry);
    }

    TTempFolder folder;
    int files = 0;
};

TEST_F(SnapshotReaderTest, AcceptsSnapshotExtensionsInAnyCase) {
    const struct {
        const char* name;
        TEntryKind kind;
        bool accepted;
    } rows[] = {
        {"a.zvss", ekFile, true},    {"a.ZVSS", ekFile, true},      {"a.zvs", ekFile, true},
        {"a.zvssx", ekFile, false},  {"a.zvss.txt", ekFile, false}, {"zvss", ekFile, false},
        {"a.zvss", ekFolder, false},
    };
    // The last extension decides, so "a.zvss.txt" is refused, and so is "zvss", which has no dot.
    // A folder is refused even when its name fits.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TSnapshotContainer::AcceptsPath(row.name, nullptr, row.kind), row.accepted);
    }
}

TEST_F(SnapshotReaderTest, ListsTheRecordedTreePlainAndDeflated) {
    TSnapBytes b;
    // The sizes lie on both sides of the four-byte limit. Files b and a are recorded out of order
    // to show that the listing sorts by name, and the skipped record gives its length, 3, without
    // counting its own header.
    b.File("top.txt", 10, 0x1234, 132000000000000000ull, 0x21)
        .Folder("dir", 131000000000000000ull, 0x10)
        .File("b", 2147483646)
        .File("a", 2147483647, 7)
        .Folder("deep")
        .File("x", 5)
        .End()
        .End()
        .Folder("nosize")
        .File("unknown", -1)
        .File("known", 3)
        .End()
        .Byte(4)
        .Byte(9)
        .LE<uint16_t>(3)
        .Byte(1)
        .Byte(2)
        .Byte(3) // a skipped record
        // a file with a version block and one with a block of an unknown kind
        .FileWithExtra("v.dll", 1, 7)
        .Byte(1)
        .Str("1.2")
        .FileWithExtra("w.dll", 2, 6)
        .Byte(9)
        .LE<uint16_t>(0xABCD)
        .Byte(0)
        .End()
        .File("after the end", 1); // never read
    // The size of dir is 2147483646 + 2147483647 + 5 = 4294967298, which does not fit in 32 bits.
    // One unknown child makes nosize -1 although the other has 3 bytes. The CRC 0x1234 is printed
    // as 4660, and a file without one shows 4294967295.
    const std::string expected = "dir/ 4294967298\n"
                                 "  a 2147483647 7\n"
                                 "  b 2147483646 4294967295\n"
                                 "  deep/ 5\n"
                                 "    x 5 4294967295\n"
                                 "nosize/ -1\n"
                                 "  known 3 4294967295\n"
                                 "  unknown -1 4294967295\n"
                                 "top.txt 10 4660\n"
                                 "v.dll 1 0\n"
                                 "w.dll 2 0\n";
    for (bool deflate : {false, true}) {
        SCOPED_TRACE(deflate);
        TSnapshotContainer* snap = Open(b.Make(deflate, "/home/me/src/", true));
        ASSERT_NE(snap, nullptr);
        TEntryRef hold(snap);
        EXPECT_EQ(Listing(snap), expected);
        EXPECT_EQ(snap->RootPath, "/home/me/src/");
        // The snapshot is a file on disk but must also count as a folder, since it is browsed like
        // one.
        EXPECT_TRUE(snap->GetKind() & ekFolder);
        EXPECT_TRUE(snap->GetCapabilities() & capReadOnly);
        EXPECT_FALSE(snap->GetCapabilities() & capContent);

        TEntry* top = snap->GetChild(snap->IndexOfName("top.txt"));
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->GetAttributes(), 0x21u);
        EXPECT_EQ(FileTimeToUInt64(top->GetModifiedTime()), 132000000000000000ull);
        TEntry* dir = snap->GetChild(snap->IndexOfName("dir"));
        EXPECT_EQ(FileTimeToUInt64(dir->GetModifiedTime()), 131000000000000000ull);
        EXPECT_EQ(snap->GetChild(snap->IndexOfName("v.dll"))->GetVersion(), "1.2");
        // A block of an unknown kind is stepped over by its size: the version stays empty and the
        // records after it are still read.
        EXPECT_EQ(snap->GetChild(snap->IndexOfName("w.dll"))->GetVersion(), "");

        TContainer* dirC = dir->AsContainer();
        TContainer* deep = dirC->GetChild(dirC->IndexOfName("deep"))->AsContainer();
        TEntry* x = deep->GetChild(0);
        // The folder path starts at the snapshot's own root, while the full path goes on from the
        // path of the snapshot file.
        EXPECT_EQ(x->GetFolderPath(), "dir/deep/");
        EXPECT_EQ(x->GetFullPath(), snap->GetFullPath() + "/dir/deep/x");
        // Read-only, and no content; a refused write names its entry and the snapshot.
        EXPECT_THROW(x->OpenRead(), EContainerError);
        const std::string refused = "Writing to snapshots is not supported: ";
        // For create and copy the path is that of the entry that would have been made, not of the
        // folder written to.
        const struct {
            const char* what;
            std::function<void()> write;
            std::string path;
        } writes[] = {
            {"rename", [&] { x->Rename("y"); }, x->GetFullPath()},
            {"delete", [&] { x->Delete(); }, x->GetFullPath()},
            {"touch", [&] { x->SetModifiedTime(NowLocalFileTime()); }, x->GetFullPath()},
            {"create", [&] { deep->CreateChild("new", deep, ekFile); }, deep->GetFullPath() + "/new"},
            {"copy into", [&] { CopyEntryTo(top, deep); }, deep->GetFullPath() + "/top.txt"},
        };
        for (const auto& w : writes) {
            try {
                w.write();
                // Reached only when the write returned normally, so a write that silently does
                // nothing fails the test as well.
                ADD_FAILURE() << w.what << " not refused";
            } catch (const EContainerError& e) {
                EXPECT_EQ(e.what(), refused + w.path) << w.what;
            }
        }
        // The header can still be read after the body has been listed.
        EXPECT_TRUE(snap->ReadHeader());
    }
}

// The inflater may hold the last records of a body after it has taken all of
// the file: bodies of every length up to a few input blocks read back whole.
TEST_F(SnapshotReaderTest, DeflatedBodiesOfAnyLengthReadBackWhole) {
    // A fixed seed gives the same names, and so the same lengths, on each run.
    std::mt19937 random(7);
    TSnapBytes b;
    for (int n = 1; n <= 160; ++n) {
        // Names of random letters keep the deflated body close to the plain one in length.
        std::string name = "f" + std::to_string(n) + "-";
        for (int k = static_cast<int>(random() % 40); k > 0; --k)
            name += static_cast<char>('a' + random() % 26);
        // b grows by one record a round and is never closed; only the copy gets the End. The
        // number in the name keeps the names distinct, because a repeated name would be dropped
        // and spoil the count.
        b.File(name, n);
        TSnapBytes whole = b;
        whole.End();
        SCOPED_TRACE(n);
        TSnapshotContainer* snap = Open(whole.Make(true));
        ASSERT_NE(snap, nullptr);
        TEntryRef hold(snap);
        ASSERT_NO_THROW(snap->EnsureLoaded());
        EXPECT_EQ(snap->GetChildCount(), n);
    }
}

TEST_F(SnapshotReaderTest, AnEmptyBodyIsAnEmptyFolder) {
    for (bool deflate : {false, true}) {
        TSnapshotContainer* snap = Open(TSnapBytes().End().Make(deflate));
        ASSERT_NE(snap, nullptr);
        TEntryRef hold(snap);
        EXPECT_EQ(Listing(snap), "");
        // The list counts as loaded although it is empty. This is what sets an empty snapshot
        // apart from a refused one, which leaves the flag unset.
        EXPECT_TRUE(snap->HasCache(cfChildren));
    }
}

// A snapshot that cannot be read whole is refused whole: a part of a tree
// would pass for the tree, and what it lacks for deleted.
TEST_F(SnapshotReaderTest, DamagedFilesAreRefusedWithTheReason) {
    // Two files, then a folder with one file, closed by two Ends: the first for c and the second
    // for the root. The cuts in the rows below are measured from this end.
    const std::string good = TSnapBytes().File("a", 1).File("b", 2).Folder("c").File("d", 3).End().End().body;
    auto withBody = [](const std::string& body, bool deflate) {
        TSnapBytes b;
        b.body = body;
        std::string file = b.Make(false);
        // Sets only the flag and leaves the body as given, so deflated data can be damaged before
        // it is put in. Make(true) would deflate it again.
        if (deflate) file[16] = 1;
        return file;
    };
    const std::string deflated = TSnapBytes::Deflate(good);
    const std::string header = "Unable to decode snapshot header";
    const std::string cut = "is damaged or incomplete: a record is cut short or malformed";
    const std::string open = "is damaged or incomplete: its data ends before its folders are closed";
    const std::string compressed = "is damaged or incomplete: its compressed data is cut short or corrupt";
    // Cutting 12 bytes takes both Ends and the last 10 bytes of d, which ends inside its
    // attributes: a record cut short. Cutting 1 byte takes only the root's End, so the records are
    // whole but a folder stays open. The two cases have different messages.
    const struct {
        const char* what;
        std::string bytes;
        std::string reason;
    } rows[] = {
        {"not a snapshot", "hello, this is text and nothing else", header},
        {"short header", std::string("ZVSS\x01\x00", 6), header},
        {"version needed too low", std::string("ZVSS\x01\x00\x00\xFF", 8) + std::string(10, '\0') + good, header},
        {"root path past the end",
         std::string("ZVSS\x01\x00\x01\x00", 8) + std::string(8, '\0') + "\x02\x00\x10\x00/x", header},
        {"plain body cut in a record", withBody(good.substr(0, good.size() - 12), false), cut},
        {"plain body cut between records", withBody(good.substr(0, good.size() - 1), false), open},
        {"plain body without the root's end", withBody(TSnapBytes().File("a", 1).body, false), open},
        {"extra block shorter than its header",
         withBody(TSnapBytes().File("a", 1).FileWithExtra("z", 1, 1).Byte(1).body, false), cut},
        {"version longer than its block",
         withBody(TSnapBytes().File("a", 1).FileWithExtra("z", 1, 4).Byte(1).Str("long version").End().body,
                  false),
         cut},
        {"a record of an unknown type", withBody(TSnapBytes().File("a", 1).Byte(77).File("b", 2).End().body, false),
         "is damaged or incomplete: it holds a record of unknown type 77"},
        {"deflated body garbled", withBody(std::string(40, '\xFF'), true), compressed},
        {"deflated body cut short", withBody(deflated.substr(0, deflated.size() / 2), true), compressed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TSnapshotContainer* snap = Open(row.bytes);
        ASSERT_NE(snap, nullptr);
        TEntryRef hold(snap);
        // Each listing reads the file again and fails again: it never turns into an empty folder.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                snap->EnsureLoaded();
                ADD_FAILURE() << "listed";
            } catch (const EContainerError& e) {
                // The message must give both the reason and the path of the file, so that a user
                // with many snapshots knows which one is damaged.
                EXPECT_NE(std::string(e.what()).find(row.reason), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(snap->GetFullPath()), std::string::npos) << e.what();
            }
            EXPECT_TRUE(snap->Children.empty());
            // With the flag unset, the second attempt reads the file again instead of accepting
            // the empty list.
            EXPECT_FALSE(snap->HasCache(cfChildren));
        }
    }
}

TEST_F(SnapshotReaderTest, ReadableFilesListWhatTheyHold) {
    auto withBody = [](const std::string& body) {
        TSnapBytes b;
        b.body = body;
        return b.Make(false);
    };
    // A folder with an unusable name goes together with its content, and its End must be used up
    // with it. Otherwise that End would close the root and "ok" would be lost. Repeated names are
    // compared across files and folders alike.
    const struct {
        const char* what;
        std::string bytes;
        std::string expected;
    } rows[] = {
        {"the snapshot of nothing has no body at all", withBody(""), ""},
        {"unusable names are left out",
         withBody(TSnapBytes()
                      .File("", 1)
                      .File(".", 1)
                      .File("..", 1)
                      .File("a/b", 1)
                      .File(std::string("n\0l", 3), 1)
                      .Folder("..")
                      .File("inside", 1)
                      .End()
                      .File("ok", 1)
                      .End()
                      .body),
         "ok 1\n"},
        {"repeated names keep the first", withBody(TSnapBytes().File("a", 1).File("a", 2).Folder("a").End().End().body),
         "a 1\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TSnapshotContainer* snap = Open(row.bytes);
        ASSERT_NE(snap, nullptr);
        TEntryRef hold(snap);
        std::string listing;
        EXPECT_NO_THROW(listing = Listing(snap));
        // Sizes and names only: CRCs are not what these rows are about.
        std::string shortListing;
        // Each line of the listing ends in a line break, so the search for one succeeds and pos
        // moves forward every time.
        for (size_t pos = 0; pos < listing.size();) {
            const size_t end = listing.find('\n', pos);
            std::string line = listing.substr(pos, end - pos);
            if (line.rfind("  ", 0) != 0) {
                // Cuts at the second space, so "a 1 4294967295" becomes "a 1". A folder's line has
                // no second space, and substr then takes all of it.
                const size_t second = line.find(' ', line.find(' ') + 1);
                shortListing += line.substr(0, second) + "\n";
            }
            pos = end + 1;
        }
        EXPECT_EQ(shortListing, row.expected);
    }
}

TEST_F(SnapshotReaderTest, BoundsGiveAClearErrorAndAnEmptyFolder) {
    TSnapBytes deep;
    // The folders are never closed either, so the text "deeper than" also shows that the depth
    // limit stopped the reading before the missing Ends were noticed.
    for (int i = 0; i < MaxSnapshotDepth + 5; ++i)
        deep.Folder("d");
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } rows[] = {
        {"too deep", deep.Make(false), "deeper than"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TSnapshotContainer* snap = Open(row.bytes);
        ASSERT_NE(snap, nullptr);
        TEntryRef hold(snap);
        try {
            snap->EnsureLoaded();
            ADD_FAILURE() << "no error";
        } catch (const EContainerError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        }
        EXPECT_TRUE(snap->Children.empty());
        EXPECT_FALSE(snap->HasCache(cfChildren));
    }
}

TEST_F(SnapshotReaderTest, ADeflatedBodyCutShortIsRefusedWithEverythingItRead) {
    TSnapBytes b;
    // Many records make sure that some can be read before the cut; the test is about these not
    // staying in the list.
    for (int i = 0; i < 2000; ++i)
        b.File("file" + std::to_string(i), i, static_cast<uint32_t>(i * 2654435761u));
    b.End();
    std::string bytes = b.Make(true);
    // Only the body is halved. The header stays whole, so the failure comes from the compressed
    // data and not from the header.
    bytes.resize(SnapshotHeaderSize + (bytes.size() - SnapshotHeaderSize) / 2);
    TSnapshotContainer* snap = Open(bytes);
    ASSERT_NE(snap, nullptr);
    TEntryRef hold(snap);
    EXPECT_THROW(snap->EnsureLoaded(), EContainerError);
    EXPECT_TRUE(snap->Children.empty());
}

// The inflated body stops at its bound however small the file is.
TEST_F(SnapshotReaderTest, ABodyThatInflatesPastTheBoundFails) {
    const std::string zeros(4 << 20, '\0');
    const std::string deflated = TSnapBytes::Deflate(zeros);
    // Confirms that the input is as small as the test means it to be: 4 MiB of zeros in less than
    // 64 KiB.
    ASSERT_LT(deflated.size(), 64u << 10);
    for (bool deflate : {true, false}) {
        SCOPED_TRACE(deflate);
        // The bound is 1 MiB against 4 MiB of data, and it has to hold for a plain body as well as
        // for an inflated one.
        auto body = MakeSnapshotBodyStream(std::make_unique<TMemStream>(deflate ? deflated : zeros), deflate,
                                           1 << 20);
        std::string buffer(1 << 16, '\0');
        // Full reads of 64 KiB reach the bound after 16 rounds. A stream that simply ended there
        // with 0 would leave the loop without an error and fail the test, since a cut body must
        // not look complete.
        EXPECT_THROW(
            {
                while (body->Read(buffer.data(), static_cast<int32_t>(buffer.size())) > 0) {
                }
            },
            EContainerError);
    }
}

TEST_F(SnapshotReaderTest, AnAbortStopsTheReadingAndTheNextListingReadsAgain) {
    TSnapshotContainer* snap = Open(TSnapBytes().File("a", 1).End().Make(true));
    ASSERT_NE(snap, nullptr);
    TEntryRef hold(snap);
    snap->Aborted = true;
    EXPECT_THROW(snap->EnsureLoaded(), EContainerError);
    EXPECT_FALSE(snap->HasCache(cfChildren));
    EXPECT_TRUE(snap->Children.empty());
    // The test does not reset Aborted itself, so this succeeds only if the abort applies to one
    // reading and leaves no mark on the next.
    snap->EnsureLoaded();
    EXPECT_EQ(snap->GetChildCount(), 1);
}

// A damaged file whose first record opens as an archive: refused, and the
// archive made for it is freed with the rest (an input that leaked).
TEST_F(SnapshotReaderTest, ADamagedFileFreesTheContainersItMade) {
    const std::string found = FromHex(
        "5a565353010001002fed8c33ce8edd01000002072e68692e6561726464656e48db6a33ce8edd0102000000b900000000"
        "00000002050e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0ef6d9f1f10e0e0e0e0e"
        "0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e"
        "0e0e0e0e0e0e0e612e7478000000250000000cb49b730105656d707479c5fb6a33ce8edd0110000000ff01037375624b"
        "cb6a33ce8edd0110000000ff010178c5dd0100000207000000ff2674be306a33ce8edd0100000008250000000cb49b73"
        "0105656d707479c5fb6a33ce8edd0110000000ff01037375624bcb6a33ce8edd0110000000ff010178c5dd0100000207"
        "000000ff26ff");
    TSnapshotContainer* snap = Open(found);
    ASSERT_NE(snap, nullptr);
    TEntryRef hold(snap);
    try {
        snap->EnsureLoaded();
        ADD_FAILURE() << "listed";
    } catch (const EContainerError& e) {
        // The text shows how far the reading got: it passed the header and the earlier records and
        // stopped at a record type it does not know.
        EXPECT_NE(std::string(e.what()).find("unknown type 0"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(snap->Children.empty());
}

// Files whose names make them archives or snapshots of their own open as
// containers without content; walking into them fails, and everything the
// reading made is freed with the snapshot (the sanitizers check the rest).
TEST_F(SnapshotReaderTest, FilesThatOpenAsContainersAreFreedWithTheSnapshot) {
    const std::string rows[] = {
        TSnapBytes().File(".hi.ear", 2).End().Make(false),
        TSnapBytes().File("a.zip", 2).File("b.tar", 3).File("c.zvss", 4).Folder("d").File("e.ear", 1).End().End()
            .Make(true),
    };
    for (const std::string& bytes : rows) {
        TSnapshotContainer* snap = Open(bytes);
        ASSERT_NE(snap, nullptr);
        TEntryRef hold(snap);
        for (int round = 0; round < 2; ++round) {
            // Dropping the flag makes the walk read the file again, so the second round also
            // covers replacing the containers made in the first.
            snap->SetCacheFlags(cfChildren, false);
            // Nothing is caught here, so a failure inside a nested container must not come out of
            // the walk; the snapshot's own entries stay listed.
            WalkListing(snap);
            EXPECT_GT(snap->GetChildCount(), 0);
        }
    }
}

// Random damage to good files, plain and deflated: every result is a listing
// or an EContainerError that leaves nothing listed, never a crash (the
// sanitizers watch the rest).
TEST_F(SnapshotReaderTest, RandomlyDamagedFilesNeverCrash) {
    TSnapBytes b;
    b.File("top", 10, 5).Folder("dir").File("x", 2147483647).Folder("in").File("y", -1).End().End();
    // The block size is 2 + 1 + 1 + 2 = 6 for its own size, the kind, the length and "12". With
    // the skipped record after it, damage can hit the variable parts of the format too.
    b.FileWithExtra("v", 1, 6).Byte(1).Str("12");
    b.Byte(4).Byte(0).LE<uint16_t>(2).Byte(0).Byte(0).End();
    const std::string seeds[] = {b.Make(false, "/root/", true), b.Make(true, "/root/", true)};
    // The seed is fixed, so a failing round can be repeated. Even rounds damage the plain file and
    // odd ones the deflated file.
    std::mt19937 random(20261217);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = seeds[round % 2];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % bytes.size();
            // The four kinds of damage are a changed byte, 1 to 8 bytes removed, 1 to 4 equal
            // bytes put in, and a cut at the chosen place.
            switch (random() % 4) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes.erase(at, 1 + random() % 8);
                break;
            case 2:
                bytes.insert(at, 1 + random() % 4, static_cast<char>(random()));
                break;
            default:
                bytes.resize(at == 0 ? 1 : at);
                break;
            }
            // An erase can remove everything, and the next edit would then take a remainder by
            // zero when it chooses its place.
            if (bytes.empty()) bytes.assign(1, 'Z');
        }
        TSnapshotContainer* snap = Open(bytes);
        // Even a ruined header gives a snapshot object, because the file is chosen by its name;
        // the damage shows only when it is listed.
        ASSERT_NE(snap, nullptr);
        TEntryRef hold(snap);
        try {
            Listing(snap);
        } catch (const EContainerError&) {
            EXPECT_TRUE(snap->Children.empty());
        }
    }
}

} // namespace
