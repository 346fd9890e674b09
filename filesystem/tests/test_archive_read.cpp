// Archives opened as read-only or writable folders: the tree, sizes, times,
// attributes and CRCs of every format, member content read back, stored
// names with prefixes and dot components, and damaged archives.
#include "test_archive_fixture.h"

#include "entStreamCache.h"
#include "zvTestFileSizeLimit.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

using namespace archivetest;

namespace {

// One archive format as the table test drives it: Make builds the file named in archive with an
// external tool, and the loop then compares what the tree shows with the other fields. A field
// holds what is expected of the format, so a new format needs a row here and a matching branch in
// Make.
struct TFormatRow {
    const char* label;
    const char* archive;
    TArchiveType type;
    bool dosTimes; // zip and cabinet keep local DOS times of 2-second steps
    bool crcs;     // zip keeps a CRC per member
    bool writable;
};

class ArchiveReadTest : public ArchiveTest {
protected:
    // Builds the archive of the row from src/.
    void Make(const TFormatRow& row) {
        // The copy into a std::string makes the comparisons below compare characters; on the bare
        // const char* they would compare addresses. At most one branch matches, and a name without
        // a branch builds nothing, so the test then stops where it opens the archive.
        const std::string name = row.archive;
        // The tools run inside src, hence the "../" that puts the archive beside it. The stored
        // names differ on purpose of the tree check: tar of "." stores "./a.txt", the gzipped tar
        // stores "a.txt", and the cabinet lists files alone, so its folders have to come from the
        // member names. With -X zip leaves out the extra time fields, and the DOS times are what
        // remains.
        if (name == "t.zip") Run({"zip", "-q", "-r", "-X", "../t.zip", "."}, "src");
        if (name == "t.tar") Run({"tar", "-cf", "../t.tar", "."}, "src");
        if (name == "t.tgz") Run({"tar", "-czf", "../t.tgz", "a.txt", "sub"}, "src");
        if (name == "t.cab") Run({"gcab", "-c", "../t.cab", "a.txt", "sub/b.txt", "sub/deeper/c.bin"}, "src");
        if (name == "t.exe") {
            // A stub in front of a zip, its offsets fixed as self-extractors are.
            Run({"zip", "-q", "-r", "-X", "../inner.zip", "."}, "src");
            // The stub is 38 bytes of script, 300 '#' and a newline, 339 bytes in all. The first
            // member therefore starts at 339 instead of 0, and the offsets copied from inner.zip
            // are wrong by that amount until "zip -A" below rewrites them.
            std::string stub = "#!/bin/sh\necho self-extracting\nexit 0\n" + std::string(300, '#') + "\n";
            WriteFile(tmp / "t.exe", stub + ReadFile(tmp / "inner.zip"));
            Run({"zip", "-q", "-A", "t.exe"});
            LongDeleteFile(tmp / "inner.zip");
        }
    }
};

TEST_F(ArchiveReadTest, EveryFormatShowsTheTreeAndReadsEachMemberBack) {
    // The .exe pattern has to be in the list before the self-extracting row is opened, since that
    // file is to be taken for an archive under this name.
    masks += ";*.exe";
    MakeSourceTree();
    const TFormatRow rows[] = {
        {"zip", "t.zip", atZip, true, true, true},
        {"self-extracting zip", "t.exe", atSelfExtractingZip, true, true, true},
        {"tar", "t.tar", atTar, false, false, false},
        {"gzipped tar", "t.tgz", atGzippedTar, false, false, false},
        {"cabinet", "t.cab", atCabinet, true, false, false},
    };
    const char* files[] = {"a.txt", "sub/b.txt", "sub/deeper/c.bin"};
    for (const TFormatRow& row : rows) {
        SCOPED_TRACE(row.label);
        Make(row);
        TAbArchiveContainer* archive = Archive(row.archive);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(Names(archive), (std::vector<std::string>{"a.txt", "sub"}));
        EXPECT_EQ(archive->GetArchiveType(), row.type);
        // The outer comparison is between two bools: the read-only bit being clear must agree with
        // the row's writable flag. A format that wrongly offers writing fails here just as one
        // that wrongly refuses it.
        EXPECT_EQ((archive->GetCapabilities() & capReadOnly) == 0, row.writable);
        for (const char* file : files) {
            SCOPED_TRACE(file);
            TEntry* member = At(archive, file);
            TEntry* source = At(root, std::string("src/") + file);
            ASSERT_TRUE(member && source);
            // The expected bytes come straight from the disk and not through the tree, so an error
            // in the entry classes cannot appear on both sides of the comparison.
            const std::string expected = ReadFile(tmp / (std::string("src/") + file));
            EXPECT_EQ(member->GetSize(), static_cast<int64_t>(expected.size()));
            EXPECT_EQ(Content(member), expected);
            // The sources' times lie on even seconds: every format keeps them exactly.
            EXPECT_EQ(FileTimeToUInt64(member->GetModifiedTime()), FileTimeToUInt64(source->GetModifiedTime()));
            // The stored CRC is checked against one computed over the source bytes, starting from
            // 0. Formats whose row has crcs false are left out, as they have no such value to
            // compare.
            if (row.crcs) {
                EXPECT_EQ(member->GetCRC(), UpdateCRC32(0, expected.data(), expected.size()));
            }
            // A member's path runs through the archive as if it were a folder, for example
            // t.zip/sub/b.txt below the test folder.
            EXPECT_EQ(member->GetFullPath(), tmp / (std::string(row.archive) + "/" + file));
        }
        // The size of a folder is the sum of what lies below it at any depth. In the cabinet that
        // is exactly sub/b.txt and sub/deeper/c.bin, so counting just the direct children would
        // give less than 75000.
        EXPECT_EQ(At(archive, "sub")->GetSize(), 75000);
    }
}

TEST_F(ArchiveReadTest, AGzipShowsTheFileItWasMadeFrom) {
    WriteFile(tmp / "a.txt", Noise(3000, 9));
    // A gzip header keeps the time in whole seconds. A time with a fraction, as a freshly written
    // file has, would come back shortened and differ from the source's in the last check.
    Run({"touch", "-d", "2022-01-02 03:04:05", "a.txt"});
    Run({"gzip", "-k", "a.txt"});
    // The rename separates the two places a name could come from: the header still says a.txt,
    // while the file name would give "packed". With -k the source stays on disk and can be
    // compared with the member.
    ASSERT_EQ(::rename((tmp / "a.txt.gz").c_str(), (tmp / "packed.gz").c_str()), 0);
    TAbArchiveContainer* archive = Archive("packed.gz");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Names(archive), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(archive->GetArchiveType(), atGzip);
    TEntry* member = At(archive, "a.txt");
    EXPECT_EQ(Content(member), ReadFile(tmp / "a.txt"));
    EXPECT_EQ(FileTimeToUInt64(member->GetModifiedTime()), FileTimeToUInt64(At(root, "a.txt")->GetModifiedTime()));
}

// A zip made on Unix holds the file mode in the upper 16 bits of the external attributes and DOS
// flags in the low byte. For ro.txt with mode 0444 the stored value is 0x81240001, and masking
// with 0xFF leaves 1, the read-only flag. Without the mask the mode bits would show up as
// attributes.
TEST_F(ArchiveReadTest, ZipAttributesAreTheLowByteOfTheStoredOnes) {
    WriteFile(tmp / "src/ro.txt", "r");
    WriteFile(tmp / "src/rw.txt", "w");
    ASSERT_EQ(::chmod((tmp / "src/ro.txt").c_str(), 0444), 0);
    Run({"zip", "-q", "-X", "../t.zip", "ro.txt", "rw.txt"}, "src");
    TAbArchiveContainer* archive = Archive("t.zip");
    const auto raw = RawMembers(tmp / "t.zip");
    for (const char* name : {"ro.txt", "rw.txt"})
        EXPECT_EQ(At(archive, name)->GetAttributes(), raw.at(name).ExternalAttributes & 0xFF) << name;
    EXPECT_EQ(At(archive, "ro.txt")->GetAttributes() & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(At(archive, "rw.txt")->GetAttributes() & FILE_ATTRIBUTE_READONLY, 0u);
}

// Dot, dot-dot and empty components are dropped, not resolved: "a/./b/../c.txt" shows as
// a/b/c.txt, where resolving would give a/c.txt. A leading slash goes too, and a backslash
// separates folders like a slash, so "w\..\..\x.txt" becomes w/x.txt. The "./" here belongs to
// some of the names and not to all.
TEST_F(ArchiveReadTest, PrefixesAndDotComponentsShowUnderTheRemainingNamesAndAreFoundAgain) {
    MakeZipWithNames(tmp / "n.zip", {{"./p/one.txt", "1"},
                                     {"./p/two.txt", "22"},
                                     {"a/./b/../c.txt", "333"},
                                     {"../up.txt", "4444"},
                                     {"/abs.txt", "55555"},
                                     {"w\\..\\..\\x.txt", "666666"},
                                     {"dir//twice.txt", "7777777"},
                                     {"m\\mixed.txt", "88888888"}});
    TAbArchiveContainer* archive = Archive("n.zip");
    ASSERT_NE(archive, nullptr);
    const struct {
        const char* shown;
        const char* content;
    } rows[] = {{"p/one.txt", "1"},   {"p/two.txt", "22"},    {"a/b/c.txt", "333"},       {"up.txt", "4444"},
                {"abs.txt", "55555"}, {"w/x.txt", "666666"}, {"dir/twice.txt", "7777777"},
                {"m/mixed.txt", "88888888"}};
    // Each member's content has its own length and digit, so a lookup that lands on the wrong
    // member is seen at once and not mistaken for a good read.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        TEntry* e = At(archive, row.shown);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Content(e), row.content);
    }
    // Eight members give seven names at the top, because the two files below p share one folder.
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"a", "abs.txt", "dir", "m", "p", "up.txt", "w"}));
    // A name with the other separator is kept as stored, so writes find it too.
    EXPECT_EQ(archive->ItemPathOf(At(archive, "m/mixed.txt")), "m\\mixed.txt");
}

// Plain members are read without libzip: what is read must be what libzip reads.
TEST_F(ArchiveReadTest, ZipMembersReadDirectlyMatchWhatLibzipReads) {
    MakeSourceTree();
    // The empty folder adds a member without content, so the comparison below also covers a size
    // of 0, where zip_fread has nothing to deliver and returns 0.
    Run({"mkdir", "-p", "src/empty"});
    WriteFile(tmp / "src/secret.txt", "encrypted words\n");
    WriteFile(tmp / "src/caf\xc3\xa9.txt", "accent\n");
    Run({"touch", "-d", "2022-06-30 23:59:59", "src/a.txt"});
    // Three ways of storing are covered: plain.zip mixes deflated members with one encrypted in a
    // second run, stored.zip holds uncompressed bytes because of -0, and zip64.zip has the 64-bit
    // size fields that -fz forces even for small files. The accented name checks the decoding of
    // names.
    Run({"zip", "-q", "-r", "-X", "../plain.zip", "a.txt", "sub", "empty", "caf\xc3\xa9.txt"}, "src");
    Run({"zip", "-q", "-P", "pw", "../plain.zip", "secret.txt"}, "src");
    Run({"zip", "-q", "-r", "-X", "-0", "../stored.zip", "a.txt", "sub"}, "src");
    Run({"zip", "-q", "-r", "-X", "-fz", "../zip64.zip", "a.txt", "sub"}, "src");
    for (const char* name : {"plain.zip", "stored.zip", "zip64.zip"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp / name;
        TZipArchive ours(path, nullptr);
        int error = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
        ASSERT_NE(z, nullptr);
        const zip_int64_t count = zip_get_num_entries(z, 0);
        // Both readers must list the same number of members before the loop starts, since one
        // index i is used for both. The name check inside then shows that the two keep the same
        // order.
        ASSERT_EQ(ours.Items().size(), static_cast<size_t>(count));
        for (zip_int64_t i = 0; i < count; ++i) {
            const TArchiveItem& item = ours.Items()[static_cast<size_t>(i)];
            SCOPED_TRACE(item.Name);
            zip_stat_t st;
            // The strict flag makes libzip decode names as the zip specification says: UTF-8 where
            // the member is flagged so, code page 437 otherwise. Its default is to guess, which
            // would be a weaker reference for the names.
            ASSERT_EQ(zip_stat_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT, &st), 0);
            EXPECT_EQ(item.Name, st.name);
            EXPECT_EQ(item.Size, static_cast<int64_t>(st.size));
            EXPECT_EQ(item.CRC, st.crc);
            EXPECT_EQ(item.UnixTime, st.mtime);
            // Read as item.EncryptionMethod against the whole conditional: libzip's method for an
            // encrypted member, 0 for a plain one.
            EXPECT_EQ(item.EncryptionMethod, item.Encrypted ? st.encryption_method : 0);
            zip_uint8_t opsys = 0;
            zip_uint32_t attributes = 0;
            zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
            EXPECT_EQ(item.ExternalAttributes, attributes);
            std::string expected(static_cast<size_t>(st.size), '\0');
            // The password is handed over for all members alike; libzip ignores it where a member
            // is not encrypted. Extract below gets an empty one in that case.
            zip_file_t* f = zip_fopen_index_encrypted(z, static_cast<zip_uint64_t>(i), 0, "pw");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(zip_fread(f, expected.data(), expected.size()), static_cast<zip_int64_t>(expected.size()));
            zip_fclose(f);
            TMemStream got;
            ours.Extract(static_cast<size_t>(i), got, item.Encrypted ? "pw" : "");
            EXPECT_EQ(got.Data(), expected);
        }
        zip_close(z);
    }
}

// Tar stores "./a.txt" and "./sub/b.txt" here. As the prefix is common to the members it does not
// appear as a folder in the tree, but ItemPathOf still gives the full stored name, which is the
// one that finds the member in the archive.
TEST_F(ArchiveReadTest, ACommonDotSlashPrefixIsHiddenAndKeptForNewMembers) {
    Run({"mkdir", "-p", "src"});
    MakeSourceTree();
    Run({"tar", "-cf", "../t.tar", "."}, "src");
    TAbArchiveContainer* tar = Archive("t.tar");
    EXPECT_EQ(Names(tar), (std::vector<std::string>{"a.txt", "sub"}));
    EXPECT_EQ(tar->ItemPathOf(At(tar, "sub/b.txt")), "./sub/b.txt");
}

// Names that point upwards or to the root of the file system must end up below the folder copied
// into. The names are cut to their plain components when the tree is built, so the copy itself
// meets nothing but ordinary children: "ok/../../y.txt" is y.txt in the folder ok.
TEST_F(ArchiveReadTest, ArchivesCopiedToDiskWriteOnlyInsideTheTarget) {
    MakeZipWithNames(tmp / "evil.zip", {{"../escape.txt", "a"},
                                        {"/abs.txt", "b"},
                                        {"w\\..\\..\\x.txt", "c"},
                                        {"ok/../../y.txt", "d"}});
    // The target lies two levels down so that a step upwards stays visible inside the test folder:
    // "../escape.txt", if followed, would create target/escape.txt, which the listing of target
    // below would show.
    Run({"mkdir", "-p", "target/in"});
    TAbArchiveContainer* archive = Archive("evil.zip");
    ASSERT_NE(archive, nullptr);
    TContainer* target = At(root, "target/in")->AsContainer();
    // The members, as a copy of the archive's folder pair to disk copies them.
    archive->EnsureLoaded();
    // The loop needs the children loaded first and ends at the first null GetChild returns, which
    // is the index after the last child.
    for (int32_t i = 0; TEntry* child = archive->GetChild(i); ++i)
        CopyEntryTo(child, target);
    const std::vector<std::string> expected = {"abs.txt", "escape.txt", "ok", "w"};
    EXPECT_EQ(Names(target), expected);
    EXPECT_EQ(ReadFile(tmp / "target/in/w/x.txt"), "c");
    EXPECT_EQ(ReadFile(tmp / "target/in/ok/y.txt"), "d");
    // Nothing landed beside or above the target.
    EXPECT_EQ(Names(At(root, "target")->AsContainer()), std::vector<std::string>{"in"});
    EXPECT_FALSE(LongFileExists(tmp / "escape.txt"));
    EXPECT_FALSE(LongFileExists("/abs.txt"));
}

TEST_F(ArchiveReadTest, NamesHoldingNulNeverBecomeEntries) {
    // The placeholder X is replaced by a NUL further down. The name keeps its length, so no offset
    // or length field in the archive has to change with it.
    MakeZipWithNames(tmp / "nul.zip", {{"goodname.txt", "g"}, {"badXname.txt", "b"}});
    // The tools refuse such names: the stored bytes are changed instead.
    std::string z = ReadFile(tmp / "nul.zip");
    // The name is stored twice, in the local header and in the central record, and the loop
    // changes both. A patched place no longer matches, so searching on from at + 1 reaches the
    // next copy.
    for (size_t at = z.find("badXname"); at != std::string::npos; at = z.find("badXname", at + 1))
        z[at + 3] = '\0';
    WriteFile(tmp / "nul.zip", z);
    TAbArchiveContainer* archive = Archive("nul.zip");
    ASSERT_NE(archive, nullptr);
    std::vector<std::string> names;
    try {
        names = Names(archive);
    } catch (const std::exception&) {
        // Refusing the whole archive is as safe as leaving the name out.
    }
    // Code that treats the stored name as a C string would cut "bad\0name.txt" to "bad", so both
    // the NUL and the shortened name are looked for. When the listing was refused, names is empty
    // and nothing is compared.
    for (const std::string& n : names) {
        EXPECT_EQ(n.find('\0'), std::string::npos);
        EXPECT_NE(n, "bad");
    }
}

TEST_F(ArchiveReadTest, DamagedArchivesGiveTheirMessages) {
    masks += ";*.bin";
    MakeSourceTree();
    Run({"zip", "-q", "-r", "-X", "../t.zip", "."}, "src");
    Run({"tar", "-cf", "../t.tar", "a.txt"}, "src");
    Run({"gcab", "-c", "../t.cab", "a.txt"}, "src");
    Run({"tar", "-czf", "../t.tgz", "a.txt"}, "src");
    // The cuts lie inside what each format needs first. The zip loses the end record at its tail,
    // 100 bytes are less than a tar header of 512, 20 less than a cabinet header of 36, and 5 less
    // than a gzip header of 10. The junk.zip row has a known extension, while junk.bin leaves
    // neither name nor content to tell a format by.
    struct Row {
        const char* name;
        std::string content;
        std::string message;
    } rows[] = {
        {"cut.zip", ReadFile(tmp / "t.zip").substr(0, 100), "does not appear to be a valid zip archive"},
        {"junk.zip", Noise(4000, 3), "does not appear to be a valid zip archive"},
        {"cut.tar", ReadFile(tmp / "t.tar").substr(0, 100), "does not appear to be a valid tar archive"},
        {"cut.cab", ReadFile(tmp / "t.cab").substr(0, 20), "does not appear to be a valid cabinet archive"},
        {"cut.tgz", ReadFile(tmp / "t.tgz").substr(0, 5), "does not appear to be a valid gzip archive"},
        {"junk.bin", Noise(4000, 4), "Unable to determine archive format of junk.bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(tmp / row.name, row.content);
        TAbArchiveContainer* archive = Archive(row.name);
        // A damaged file still gets its container. Its content is first looked at when the tree is
        // loaded, and that is where the error must come up.
        ASSERT_NE(archive, nullptr);
        const std::string error = ErrorOf([&] { archive->LoadArchiveTree(); });
        EXPECT_NE(error.find(row.message), std::string::npos) << error;
        // A failed first load leaves no children, and the next use tries again.
        EXPECT_FALSE(archive->HasCache(cfChildren));
        // The same text the second time means the load was really tried again. Had the failure
        // been remembered as an empty archive, ErrorOf would find no error here.
        EXPECT_EQ(ErrorOf([&] { archive->GetChildCount(); }), error);
    }
}

// Damage to one member fails that member alone; damage to the directory fails the archive.
TEST_F(ArchiveReadTest, ADamagedZipDirectoryOrMemberFailsAndSaysWhy) {
    MakeSourceTree();
    Run({"zip", "-q", "-r", "-X", "../t.zip", "a.txt", "sub"}, "src");
    const std::string good = ReadFile(tmp / "t.zip");
    const auto raw = RawMembers(tmp / "t.zip");
    // Finds where the local header of sub/b.txt begins. Its stored data is searched for, then the
    // 9 characters of the name and the 30 fixed bytes of the header are stepped back over, 39 in
    // all. This holds because -X leaves no extra field between name and data; the signature check
    // after it confirms the place.
    const size_t bLocal = good.find(raw.at("sub/b.txt").Data) - 30 - std::string("sub/b.txt").size();
    ASSERT_EQ(good.substr(bLocal, 4), std::string("PK\3\4", 4));
    // The search for the second central record starts 4 bytes after the first one, past its
    // signature.
    const size_t secondRecord = good.find(std::string("PK\1\2", 4), good.find(std::string("PK\1\2", 4)) + 4);

    std::string badRecord = good;
    // The K of a signature becomes an X. In the central record this spoils the directory that
    // lists the members, so the whole archive has to fail. In the local header further down the
    // directory stays good, so the members are listed and just the reading of sub/b.txt fails.
    badRecord[secondRecord + 1] = 'X';
    std::string badHeader = good;
    badHeader[bLocal + 1] = 'X';
    std::string badData = good;
    // Changes 40 bytes of the compressed data of sub/b.txt, from its byte 100 on, with 30 + 9
    // again skipping header and name. XOR with a value other than zero alters each byte and keeps
    // all lengths, so headers and directory still agree.
    for (size_t i = 0; i < 40; ++i)
        badData[bLocal + 30 + 9 + 100 + i] ^= 0x5A;

    WriteFile(tmp / "record.zip", badRecord);
    TAbArchiveContainer* archive = Archive("record.zip");
    ASSERT_NE(archive, nullptr);
    EXPECT_NE(ErrorOf([&] { archive->LoadArchiveTree(); }).find("does not appear to be a valid zip archive"),
              std::string::npos);

    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"header.zip", badHeader}, {"data.zip", badData}}) {
        SCOPED_TRACE(name);
        WriteFile(tmp / name, bytes);
        archive = Archive(name);
        ASSERT_NE(archive, nullptr);
        TMemStream out;
        const std::string error = ErrorOf([&] { archive->CopyEntryContent(At(archive, "sub/b.txt"), out); });
        EXPECT_NE(error.find("sub/b.txt"), std::string::npos) << error;
        // The neighbours of the damaged member must still read whole from the same open archive.
        EXPECT_EQ(Content(At(archive, "a.txt")), "alpha\n");
        EXPECT_EQ(Content(At(archive, "sub/deeper/c.bin")), ReadFile(tmp / "src/sub/deeper/c.bin"));
    }
}

TEST_F(ArchiveReadTest, AMemberInflatingPastItsDeclaredSizeIsCutAndFails) {
    // 100 MiB of zeros deflate to about 100 KiB; the headers then claim 1 KiB.
    const std::string zeros(100 * 1048576, '\0');
    WriteFile(tmp / "src/zeros.bin", zeros);
    Run({"zip", "-q", "-X", "../bomb.zip", "zeros.bin"}, "src");
    LongDeleteFile(tmp / "src/zeros.bin");
    std::string z = ReadFile(tmp / "bomb.zip");
    // Writes the 32-bit value 1024 at the given offset, lowest byte first: 00 04 00 00.
    auto setSize = [&z](size_t at) {
        z[at] = 0;
        z[at + 1] = 4;
        z[at + 2] = 0;
        z[at + 3] = 0;
    };
    // As the only member, zeros.bin has its local header at offset 0. The central record comes
    // after the data, so the search runs from the end and cannot stop at a chance match inside the
    // compressed bytes. Both places must state the same size, or the headers would contradict each
    // other.
    setSize(22);                                     // local header: uncompressed size
    setSize(z.rfind(std::string("PK\1\2", 4)) + 24); // central record: uncompressed size
    WriteFile(tmp / "bomb.zip", z);
    TAbArchiveContainer* archive = Archive("bomb.zip");
    TEntry* member = At(archive, "zeros.bin");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->GetSize(), 1024);
    // The stream outlives the failed read, so what was written before the error can be measured.
    // The stored CRC is still that of the 100 MiB, which the first 1024 zeros do not match; that
    // mismatch is the reported error.
    TMemStream out;
    const std::string error = ErrorOf([&] { member->Parent->CopyEntryContent(member, out); });
    EXPECT_NE(error.find("CRC error"), std::string::npos) << error;
    EXPECT_LE(out.Data().size(), 1024u);
}

TEST_F(ArchiveReadTest, ALargeMemberIsExtractedOnceAndThenServedFromTheCache) {
    WriteFile(tmp / "src/big.bin", Noise(2 * 1048576, 6));
    WriteFile(tmp / "src/small.bin", Noise(1000, 7));
    Run({"zip", "-q", "-X", "../t.zip", "big.bin", "small.bin"}, "src");
    TAbArchiveContainer* archive = Archive("t.zip");
    TEntry* big = At(archive, "big.bin");
    // The cache is shared beyond this test, so the count is compared with its value before the
    // read and not with fixed numbers. It grows by one for big.bin and stays there after
    // small.bin, which is read without a cached copy.
    const size_t before = StreamCache().Count();
    EXPECT_EQ(Content(big), ReadFile(tmp / "src/big.bin"));
    EXPECT_EQ(StreamCache().Count(), before + 1);
    std::string file;
    ASSERT_TRUE(StreamCache().GetCacheFile(big, 0, file));
    // The copy lies in the private folder, readable by the user alone.
    EXPECT_EQ(ModeOf(file) & 0777, 0600u);
    EXPECT_EQ(ModeOf(GetTempFolder()) & 0777, 0700u);
    // Served again from the copy: a changed copy shows that nothing was extracted.
    WriteFile(file, "from the cache");
    EXPECT_EQ(Content(big), "from the cache");
    EXPECT_EQ(Content(At(archive, "small.bin")), ReadFile(tmp / "src/small.bin"));
    EXPECT_EQ(StreamCache().Count(), before + 1);
    // Takes out the copy with the altered content, so that no later read is served from it.
    StreamCache().Remove(big);
}

TEST_F(ArchiveReadTest, ALargeMemberTheTemporaryFolderCannotHoldFailsNamingItAndLeavesNoCopy) {
    const std::string folder = GetTempFolder();
    // The names are sorted because a directory iterator returns them in no fixed order, and the
    // lists taken before and after have to be comparable.
    auto tempNames = [&folder] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // A sparse member far larger than any free space: refused before a byte is written.
    Run({"mkdir", "-p", "src"});
    // Not every file system accepts a file of 8 TiB, even one without data. Where truncate fails,
    // this half is skipped. Tar's -S stores the holes as a map, so the archive stays small
    // although the member's size is 8 << 40, or 8796093022208 bytes, the number the message must
    // name.
    if (RunCode({"truncate", "-s", "8T", "src/huge.bin"}) == 0) {
        Run({"tar", "-S", "-cf", "../sparse.tar", "huge.bin"}, "src");
        LongDeleteFile(tmp / "src/huge.bin");
        TAbArchiveContainer* archive = Archive("sparse.tar");
        TEntry* huge = At(archive, "huge.bin");
        ASSERT_NE(huge, nullptr);
        EXPECT_EQ(huge->GetSize(), int64_t(8) << 40);
        // Both snapshots are taken right before the read, so that they tell whether the refused
        // extraction left a file or a cache entry behind.
        const std::vector<std::string> before = tempNames();
        const size_t cached = StreamCache().Count();
        const std::string error = ErrorOf([&] { Content(huge); });
        EXPECT_NE(error.find("No space left in the temporary folder " + folder), std::string::npos) << error;
        EXPECT_NE(error.find("it needs 8796093022208 bytes"), std::string::npos) << error;
        EXPECT_EQ(tempNames(), before);
        EXPECT_EQ(StreamCache().Count(), cached);
    }

    // A write the system refuses while the copy is filled names the folder too.
    WriteFile(tmp / "src/big.bin", Noise(3 * 1048576, 8));
    Run({"zip", "-q", "-X", "../big.zip", "big.bin"}, "src");
    TEntry* big = At(Archive("big.zip"), "big.bin");
    ASSERT_NE(big, nullptr);
    const std::vector<std::string> before = tempNames();
    std::string error;
    {
        // The limit is a third of the 3 MiB member, so the copy is refused after part of it was
        // written. It is set after zip has run and ends with the block, which lets the read
        // further down succeed.
        TTestFileSizeLimit limit(1048576);
        ASSERT_TRUE(limit.Set());
        error = ErrorOf([&] { Content(big); });
    }
    EXPECT_NE(error.find("in the temporary folder " + folder), std::string::npos) << error;
    EXPECT_EQ(tempNames(), before);
    // With room again it is read whole.
    EXPECT_EQ(Content(big), ReadFile(tmp / "src/big.bin"));
    StreamCache().Remove(big);
}

TEST_F(ArchiveReadTest, ThreadsReadingOneArchiveTogetherEachGetTheirMember) {
    MakeSourceTree();
    Run({"zip", "-q", "-r", "-X", "../t.zip", "."}, "src");
    // A tar is read on from the member read last: reads that go back or
    // skip ahead, from several threads, still get each its own member.
    Run({"tar", "-czf", "../t.tgz", "."}, "src");
    Run({"tar", "-cf", "../t.tar", "."}, "src");
    for (const char* name : {"t.zip", "t.tgz", "t.tar"}) {
        SCOPED_TRACE(name);
        TAbArchiveContainer* archive = Archive(name);
        ASSERT_NE(archive, nullptr);
        const char* files[] = {"a.txt", "sub/b.txt", "sub/deeper/c.bin"};
        std::vector<TEntry*> members;
        std::vector<std::string> expected;
        // Members are looked up and expected contents read before a thread starts. The threads
        // then share finished lists and the loaded tree, and what they contend for is the reading
        // of content.
        for (const char* f : files) {
            members.push_back(At(archive, f));
            ASSERT_NE(members.back(), nullptr) << f;
            expected.push_back(ReadFile(tmp / (std::string("src/") + f)));
        }
        // The threads count failures here and the main thread checks the total after joining them
        // all.
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round) {
                    // Gives each thread its own walk over the three members. Thread 0 goes 0, 1,
                    // 2; thread 1 goes 1, 0, 2, a step back first; thread 2 stays on 2; thread 3
                    // goes 0, 1, 2 like the first. Together they make a sequential reader jump in
                    // both directions.
                    const size_t i = static_cast<size_t>(t + round * (t + 1)) % members.size();
                    TMemStream out;
                    try {
                        members[i]->Parent->CopyEntryContent(members[i], out);
                    } catch (...) {
                        // An exception that left the thread's function would end the whole test
                        // program, so it is counted as a wrong read instead.
                        ++wrong;
                        continue;
                    }
                    if (out.Data() != expected[i]) ++wrong;
                }
            });
        for (std::thread& r : readers)
            r.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

TEST_F(ArchiveReadTest, AWholeTreeCopiedOutReadsEachArchiveOnceInMemberOrder) {
    // Members stored against the order of their names, folders each in one
    // run as the tools write them: a copy in name order would go back for
    // almost every member.
    std::vector<std::string> stored;
    // Both loops run downwards: d2, d2/f4.txt to d2/f0.txt, then d1 and d0. A folder is listed
    // before its files, as an archiver stores it. Size and seed depend on both numbers, so no two
    // files are alike: d2/f4.txt has 300 + 2800 + 100 = 3200 bytes.
    for (int d = 2; d >= 0; --d) {
        const std::string folder = "d" + std::to_string(d);
        stored.push_back(folder);
        for (int f = 4; f >= 0; --f) {
            const std::string file = folder + "/f" + std::to_string(f) + ".txt";
            WriteFile(tmp / ("src/" + file), Noise(static_cast<size_t>(300 + 700 * f + 50 * d), unsigned(10 * d + f)));
            stored.push_back(file);
        }
    }
    for (const char* top : {"z.txt", "m.txt", "a.txt"}) {
        WriteFile(tmp / ("src/" + std::string(top)), Noise(900, static_cast<unsigned>(top[0])));
        stored.push_back(top);
    }
    std::vector<std::string> files;
    // Keeps the files alone, told apart by the dot, which the folder names d0 to d2 do not have.
    for (const std::string& s : stored)
        if (s.find('.') != std::string::npos) files.push_back(s);
    // Without --no-recursion tar would add a folder's files by itself when the folder is named, in
    // its own order and a second time. The zip gets no folder entries, so its folders come from
    // the member names.
    TStringList tar = {"tar", "--no-recursion", "-cf", "../t.tar"}, tgz = {"tar", "--no-recursion", "-czf", "../t.tgz"},
                zip = {"zip", "-q", "-X", "../t.zip"};
    for (const std::string& s : stored) {
        tar.push_back(s);
        tgz.push_back(s);
    }
    for (const std::string& f : files)
        zip.push_back(f);
    Run(tar, "src");
    Run(tgz, "src");
    Run(zip, "src");
    for (const char* name : {"t.tar", "t.tgz", "t.zip"}) {
        SCOPED_TRACE(name);
        const std::string out = std::string("out-") + name;
        Run({"mkdir", out});
        TAbArchiveContainer* archive = Archive(name);
        ASSERT_NE(archive, nullptr);
        TContainer* target = Child(root, out)->AsContainer();
        archive->EnsureLoaded();
        const int64_t before = ArchiveContentPasses();
        // As the copy of the archive's folder pair to disk copies it.
        TEntryList children = archive->ReferencedChildren();
        SortByArchivePosition(children);
        for (TEntry* child : children)
            CopyEntryTo(child, target);
        ReleaseEntries(children);
        // The counter runs on across archives, so the difference is taken. A single pass must
        // serve the files inside the folders too, not just the top level.
        EXPECT_EQ(ArchiveContentPasses() - before, 1);
        EXPECT_EQ(RunCode({"diff", "-r", "src", out}), 0);
    }
}

TEST_F(ArchiveReadTest, AZipInsideAZipIsReadThroughALocalCopy) {
    MakeSourceTree();
    Run({"zip", "-q", "-r", "-X", "../inner.zip", "."}, "src");
    Run({"zip", "-q", "-X", "outer.zip", "inner.zip"});
    TAbArchiveContainer* outer = Archive("outer.zip");
    // The cast shows that a member with an archive's name is itself a container and can be opened
    // like one on disk. Its members' paths run through both archives.
    auto* inner = dynamic_cast<TAbArchiveContainer*>(At(outer, "inner.zip"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(Content(At(inner, "sub/deeper/c.bin")), ReadFile(tmp / "src/sub/deeper/c.bin"));
    EXPECT_EQ(At(inner, "sub/deeper/c.bin")->GetFullPath(), tmp / "outer.zip/inner.zip/sub/deeper/c.bin");
}

// A listing read again keeps the archive's entry, its tree and its open reader.
TEST_F(ArchiveReadTest, AFolderListedAgainKeepsItsArchiveAndItsTree) {
    MakeSourceTree();
    Run({"zip", "-q", "-r", "-X", "../t.zip", "."}, "src");
    TAbArchiveContainer* archive = Archive("t.zip");
    ASSERT_NE(archive, nullptr);
    TEntry* member = At(archive, "sub/b.txt");
    ASSERT_NE(member, nullptr);
    // The pointers taken before the refresh are compared with those found after it. The same
    // addresses mean the entries were kept and not built anew, so code holding them can go on
    // using them.
    root->Refresh();
    EXPECT_EQ(Child(root, "t.zip"), archive);
    EXPECT_EQ(At(archive, "sub/b.txt"), member);
    EXPECT_EQ(Content(member), ReadFile(tmp / "src/sub/b.txt"));
}

TEST_F(ArchiveReadTest, TheFactoryOpensPathsThroughArchives) {
    MakeSourceTree();
    Run({"zip", "-q", "-r", "-X", "../t.zip", "."}, "src");
    // The path leads through the archive in one step; the factory has to see that t.zip is a file
    // to be opened and go on inside it.
    TEntry* e = FactoryOpenPath(tmp / "t.zip/sub/b.txt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Content(e), ReadFile(tmp / "src/sub/b.txt"));
    // None of these three files exists, so name and kind alone decide: a .jar counts as an
    // archive, a .txt does not, and a folder stays a folder even when it is called x.zip.
    EXPECT_FALSE(TAbArchiveContainer::AcceptsPath("x.txt", root, ekFile));
    EXPECT_TRUE(TAbArchiveContainer::AcceptsPath("x.jar", root, ekFile));
    EXPECT_FALSE(TAbArchiveContainer::AcceptsPath("x.zip", root, ekFolder));
}

} // namespace
