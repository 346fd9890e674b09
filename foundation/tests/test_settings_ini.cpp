/*
 * Fixes the text format of the INI store and the moments at which it reads and writes its file. A
 * key path becomes a section name without its leading backslash, and lookups ignore case. Opening
 * a key loads the file if it has changed, and closing it saves; inside a batch, both happen once
 * for the whole batch. A save puts a new file in place of the old one, so the tests compare inode
 * numbers to tell whether one took place.
 */
#include "test_settings_support.h"

#include "zvAtomicFile.h"
#include "zvIniSettings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace settings_test;

namespace {

class IniSettingsTest : public ::testing::Test {
protected:
    std::string File() const { return dir / "ZV2.ini"; }
    TTempFolder dir{"zv-settings"};
};

} // namespace

TEST_F(IniSettingsTest, FileLayoutSectionsValuesAndHalvesOf64BitValues) {
    TZVIniSettings store(File());
    {
        TSettingsKeyGuard key(store, "\\FTP\\Passwords");
        store.WriteString("Site", "a\"b\r\n");
        store.WriteBool("Save", true);
        // A 64-bit value is stored as two signed 32-bit halves: 2^32 + 2 gives lo 2 and hi 1, and
        // -1 gives -1 in both.
        store.WriteInt64("Size", (int64_t(1) << 32) + 2);
        store.WriteInt64("Neg", -1);
        uint8_t bytes[] = {0x0A, 0xBC};
        store.WriteBinaryData("Bin", bytes, 2);
    }
    EXPECT_EQ(ReadWholeFile(File()), "[FTP\\Passwords]\r\n"
                                     "Site=a%22b%0D%0A\r\n"
                                     "Save=1\r\n"
                                     "Sizelo=2\r\nSizehi=1\r\n"
                                     "Neglo=-1\r\nNeghi=-1\r\n"
                                     "Bin=0ABC\r\n"
                                     "\r\n");
    TSettingsKeyGuard key(store, "\\FTP\\Passwords");
    // The file has only Sizelo and Sizehi, yet the value is found, read and deleted under its
    // plain name. Deleting has to remove both halves, or a lone Sizehi would stay behind.
    EXPECT_TRUE(store.ValueExists("Size"));
    EXPECT_EQ(store.ReadInt64("Size"), (int64_t(1) << 32) + 2);
    EXPECT_TRUE(store.DeleteValue("Size"));
    EXPECT_FALSE(store.ValueExists("Size"));
    EXPECT_FALSE(store.ValueExists("Sizehi"));
}

TEST_F(IniSettingsTest, ReadsFilesWrittenByHandAndKeepsBlanksInValues) {
    // Covers what an editor may leave: a byte order mark, a comment, a value before the first
    // section, bare line feeds and blanks around a name. Blanks after the equals sign belong to a
    // string, but do not stop "= 9" from being read as a number.
    WriteFileAtomically(File(), "\xEF\xBB\xBF; comment\nstray=1\n[Settings]\n  MRUSize = 9\nMask= *.bak \n"
                                "Flag=yes\n\n[Empty]\n");
    TZVIniSettings store(File());
    // A section without values still counts as a key.
    EXPECT_TRUE(store.KeyExists("\\Empty"));
    TSettingsKeyGuard key(store, "\\Settings");
    EXPECT_EQ(store.ReadInteger("MRUSize"), 9);
    EXPECT_EQ(store.ReadString("Mask"), " *.bak ");
    EXPECT_EQ(store.ReadInteger("Flag"), 0); // not a number: the default
    EXPECT_FALSE(store.ReadBool("Flag"));
    EXPECT_FALSE(store.ValueExists("stray"));
}

TEST_F(IniSettingsTest, KeyNamesAreTheSectionsBelowTheCurrentOne) {
    WriteFileAtomically(File(),
                        "[A]\nv=1\n[A\\B]\nv=1\n[A\\B\\C]\nv=1\n[Ax]\nv=1\n[B]\nv=1\n[a\\Long]\nv=1\n");
    TZVIniSettings store(File());
    TSettingsKeyGuard key(store, "\\A");
    TStringList names;
    // The prefix compared is "A\" without regard to case, so "a\Long" counts as a child while "A"
    // itself is not listed.
    store.GetKeyNames(names);
    // Descendants with their inner "\"; "Ax" only shares the prefix.
    EXPECT_EQ(names, (TStringList{"B", "B\\C", "Long"}));
}

TEST_F(IniSettingsTest, ABatchReadsTheFileOnceAndWritesItOnceAtTheEnd) {
    WriteFileAtomically(File(), "[One]\nv=1\n");
    TZVIniSettings store(File());
    ino_t before = FileInode(File());
    {
        TSettingsBatchGuard batch(store);
        {
            TSettingsKeyGuard key(store, "\\One");
            store.WriteInteger("v", 2);
            uint8_t bytes[] = {1, 2, 3};
            store.WriteBinaryData("Bin", bytes, 3);
        }
        // Another writer changes the file: the batch does not read it again.
        WriteFileAtomically(File(), "[One]\nv=99\n[Two]\nw=5\n");
        // The other writer's save has also replaced the file, so the inode is taken again; from
        // here on, a change would mean that the batch saved too early.
        before = FileInode(File());
        {
            TSettingsKeyGuard key(store, "\\Two");
            EXPECT_FALSE(store.ValueExists("w"));
            store.WriteInteger("w", 3);
        }
        {
            // A binary value written earlier in the batch reads back as written.
            TSettingsKeyGuard key(store, "\\One");
            EXPECT_EQ(store.GetDataSize("Bin"), 3);
            uint8_t got[4] = {};
            // The buffer has room for four bytes, but the result is the three bytes stored.
            EXPECT_EQ(store.ReadBinaryData("Bin", got, 4), 3);
            EXPECT_EQ(got[2], 3);
            EXPECT_EQ(store.ReadInteger("v"), 2);
        }
        EXPECT_EQ(FileInode(File()), before) << "saved before the batch ended";
        batch.End();
    }
    EXPECT_NE(FileInode(File()), before);
    // The end of the batch writes the whole file from memory, so the other writer's v=99 and w=5
    // are lost. Keep batches short where several programs share a file.
    EXPECT_EQ(ReadWholeFile(File()), "[One]\r\nv=2\r\nBin=010203\r\n\r\n[Two]\r\nw=3\r\n\r\n");
}

TEST_F(IniSettingsTest, AnUnchangedFileIsNotParsedAgain) {
    WriteFileAtomically(File(), "[One]\nv=1\n");
    TZVIniSettings store(File());
    {
        TSettingsKeyGuard key(store, "\\One");
        EXPECT_EQ(store.ReadInteger("v"), 1);
    }
    // An edit in place that keeps the size and the time looks unchanged: the
    // store answers from what it parsed, so it did not read the file again.
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    {
        // Written in place, because WriteFileAtomically would give the file a new inode and so
        // reveal the change. Offset 8 is the digit: "[One]" and its line feed take 0 to 5, "v="
        // takes 6 and 7.
        int fd = ::open(File().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "2", 1, 8), 1);
        ::close(fd);
    }
    // Both times are put back to the nanosecond. The change time cannot be set this way, so the
    // store must not go by it if this test is to pass.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, File().c_str(), times, 0), 0);
    // Makes sure the edit reached the file; without it, the 1 read below would prove nothing.
    ASSERT_EQ(ReadWholeFile(File()), "[One]\nv=2\n");
    {
        TSettingsKeyGuard key(store, "\\One");
        EXPECT_EQ(store.ReadInteger("v"), 1);
    }
    // Any other change is seen at the next open.
    WriteFileAtomically(File(), "[One]\nv=3\n");
    TSettingsKeyGuard key(store, "\\One");
    EXPECT_EQ(store.ReadInteger("v"), 3);
}

TEST_F(IniSettingsTest, AFileOfManySectionsLoadsWhole) {
    constexpr int kSections = 40'000;
    std::string text;
    for (int i = 0; i < kSections; ++i)
        text += "[Key\\" + std::to_string(i) + "]\r\nA=" + std::to_string(i) + "\r\nB=x\r\n\r\n";
    WriteFileAtomically(File(), text);
    TZVIniSettings store(File());
    // The batch keeps the parsed file for all the lookups below, so its 40,000 sections are loaded
    // once.
    TSettingsBatchGuard batch(store);
    for (int i : {0, 1, kSections / 2, kSections - 1}) {
        // The file spells these names "Key" and "B"; reading through "key" and "b" shows that case
        // is ignored for sections and values alike.
        TSettingsKeyGuard key(store, "\\key\\" + std::to_string(i));
        EXPECT_EQ(store.ReadInteger("A"), i);
        EXPECT_EQ(store.ReadString("b"), "x");
    }
    TSettingsKeyGuard key(store, "\\Key");
    TStringList names;
    store.GetKeyNames(names);
    EXPECT_EQ(names.size(), size_t(kSections));
    // Nothing changed, so nothing is written: the file stays as it was.
    key.Close();
    // The key is closed before the batch ends, the same order in which nested guards unwind.
    batch.End();
    EXPECT_EQ(ReadWholeFile(File()), text);
}

TEST_F(IniSettingsTest, AReadOnlyFileIsNeverWritten) {
    const std::string text = "[Settings]\nv=1\n";
    WriteFileAtomically(File(), text);
    ::chmod(File().c_str(), 0400);
    ino_t inode = FileInode(File());
    TZVIniSettings store(File());
    EXPECT_TRUE(store.IsReadOnly());
    {
        TSettingsKeyGuard key(store, "\\Settings");
        // Writes to a read-only store are dropped without an error, and the copy in memory keeps
        // the old value too. Only the deletes tell the caller, by returning false.
        store.WriteInteger("v", 2);
        store.WriteString("s", "x");
        EXPECT_FALSE(store.DeleteValue("v"));
        EXPECT_EQ(store.ReadInteger("v"), 1);
    }
    EXPECT_FALSE(store.DeleteKey("\\Settings"));
    EXPECT_EQ(ReadWholeFile(File()), text);
    // A rewrite with the same text would pass the check on the contents, but not this one.
    EXPECT_EQ(FileInode(File()), inode);
}

TEST_F(IniSettingsTest, GetDataTypeIsNotSupported) {
    TZVIniSettings store(File());
    // There is no file yet: a key can be opened all the same, and the exception comes from
    // GetDataType alone.
    TSettingsKeyGuard key(store, "\\Settings");
    try {
        store.GetDataType("x");
        ADD_FAILURE();
    } catch (const ESettingsError& e) {
        EXPECT_STREQ(e.what(), "GetDataType not supported by Ini files");
    }
}

TEST_F(IniSettingsTest, DeletingAKeyLeavesTheKeysBelowIt) {
    WriteFileAtomically(File(), "[A]\nv=1\n[A\\B]\nv=1\n");
    TZVIniSettings store(File());
    // Only the section with exactly this name goes. A caller who wants the whole branch gone has
    // to delete the keys below it as well, for example those listed by GetKeyNames.
    EXPECT_TRUE(store.DeleteKey("\\A"));
    EXPECT_FALSE(store.KeyExists("\\A"));
    EXPECT_TRUE(store.KeyExists("\\A\\B"));
}
