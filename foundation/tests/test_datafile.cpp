/*
 * Tests how a parameter list becomes a binary or XML data file, how such a file is parsed again,
 * and how it is saved to disk under a lock. Lists are compared through their text dumps. The
 * saving tests pass a callback that supplies the list, which lets them see whether the lock is
 * held at that moment and whether the list was asked for at all.
 */
#include "test_paramlist_util.h"
#include "zvDataFile.h"
#include "zvFileLock.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {

// The four letters open each binary file of this kind, and the last text is the exception message
// for a file that cannot be read.
const TDataFileKind kKind{{'T', 'E', 'S', 'T'}, "zv_settings\\test", "Invalid test file"};

// The texts go beyond ASCII on purpose: two-byte UTF-8, and UTF-16 with a surrogate pair. The
// nested list makes both forms handle depth as well.
void FillSample(TParameterList& list) {
    list.SetInteger("Version", 2);
    list.SetString("Name", "caf\xC3\xA9");
    list.Add(std::make_unique<TWideStringParameter>("Wide", u"\u20AC \U0001F600"));
    auto sub = std::make_unique<TListParameter>("Set");
    sub->List.SetString("FileTypes", "*.cpp;*.h");
    list.Add(std::move(sub));
}

// A file that cannot be opened reads as empty text, so compare with known content when existence
// matters.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Whether another open file description could take the lock now.
bool LockIsHeld(const std::string& path) {
    // Without O_CREAT a lock file that does not exist counts as not held, and the probe leaves
    // nothing behind. An flock belongs to the open file description, so this second open conflicts
    // even with a lock taken by the same process.
    int fd = ::open(TFileLock::LockFileOf(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB makes the probe return at once instead of waiting. If it does get the lock, closing
    // the descriptor gives it up again.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace

TEST(DataFile, BothFormsReadBack) {
    TParameterList list;
    FillSample(list);
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "binary");
        const std::string bytes = SerializeDataFile(list, kKind, xml, 0x0123456789ABCDEFull);
        EXPECT_EQ(IsBinaryDataFile(bytes, kKind), !xml);
        if (xml) {
            EXPECT_EQ(bytes.rfind("<?xml", 0), 0u);
            EXPECT_NE(bytes.find("<test>"), std::string::npos);
        } else {
            TDataFileHeader header;
            ASSERT_TRUE(DecodeDataFileHeader(bytes, header));
            EXPECT_EQ(std::string(header.Magic, 4), "TEST");
            EXPECT_EQ(header.Version, DataFileVersion);
            EXPECT_EQ(header.VersionNeeded, DataFileVersion);
            EXPECT_EQ(header.Written, 0x0123456789ABCDEFull);
            // Encoding the decoded header must give the same leading bytes, so no header field is
            // lost on the way.
            EXPECT_EQ(EncodeDataFileHeader(header), bytes.substr(0, DataFileHeaderSize));
        }
        TParameterList back;
        ParseDataFile(bytes, kKind, back);
        EXPECT_EQ(DumpParameters(back), DumpParameters(list));
    }
}

TEST(DataFile, RefusesBrokenBinaryFiles) {
    TDataFileHeader newer;
    std::copy(kKind.Magic, kKind.Magic + 4, newer.Magic);
    newer.VersionNeeded = DataFileVersion - 1;
    struct Row {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"shorter than the magic", "TES"},
        {"header cut short", std::string("TEST") + std::string(5, '\0')},
        {"needs an older reader", EncodeDataFileHeader(newer)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TParameterList list;
        // Caught by hand because the message has to be the kind's own text, not just some
        // exception.
        try {
            ParseDataFile(r.bytes, kKind, list);
            ADD_FAILURE() << "read";
        } catch (const EZVException& e) {
            EXPECT_STREQ(e.what(), kKind.Invalid);
        }
    }
    // Another kind's binary file is not taken for this kind's.
    const TDataFileKind other{{'O', 'T', 'H', 'R'}, "zv_settings\\other", "Invalid other file"};
    TParameterList list, back;
    FillSample(list);
    EXPECT_ANY_THROW(ParseDataFile(SerializeDataFile(list, other, false, 0), kKind, back));
}

TEST(DataFile, XMLExtensionIgnoresLetterCase) {
    EXPECT_TRUE(HasXMLExtension("/a/Rules.xml"));
    EXPECT_TRUE(HasXMLExtension("/a/Sessions.XmL"));
    EXPECT_FALSE(HasXMLExtension("/a/Rules.zvru"));
    // Without a dot the word is a file name, not an extension.
    EXPECT_FALSE(HasXMLExtension("xml"));
}

TEST(DataFile, SavesTheListUnderTheLock) {
    TTempFolder dir("zvdatafile");
    const std::string name = dir / "Test.xml";
    WriteAll(name, "old");
    // Starts as true so that the false checked below must come from the save.
    bool readOnly = true;
    bool lockedWhileBuilt = false;
    TParameterList list;
    FillSample(list);
    auto save = [&](bool xml, bool lock) {
        return SaveDataFileList(name, kKind, xml, {}, readOnly, lock, [&]() -> const TParameterList& {
            // Runs while the save asks for the list, so it records the lock state at that moment.
            lockedWhileBuilt = LockIsHeld(name);
            return list;
        });
    };
    EXPECT_EQ(save(true, true), TDataFileSave::Written);
    EXPECT_FALSE(readOnly);
    EXPECT_TRUE(lockedWhileBuilt);
    EXPECT_FALSE(LockIsHeld(name));
    EXPECT_EQ(ReadAll(name), SerializeDataFile(list, kKind, true, 0));

    // What runs after the write still holds the lock and sees the new file.
    bool lockedAfterWrite = false;
    EXPECT_EQ(SaveDataFileList(
                  name, kKind, true, {}, readOnly, true, [&]() -> const TParameterList& { return list; },
                  [&] { lockedAfterWrite = LockIsHeld(name) && ReadAll(name) == SerializeDataFile(list, kKind, true, 0); }),
              TDataFileSave::Written);
    EXPECT_TRUE(lockedAfterWrite);

    // Without the lock the list is still written, in the binary form asked for.
    EXPECT_EQ(save(false, false), TDataFileSave::Written);
    EXPECT_FALSE(lockedWhileBuilt);
    TParameterList back;
    const std::string bytes = ReadAll(name);
    EXPECT_TRUE(IsBinaryDataFile(bytes, kKind));
    ParseDataFile(bytes, kKind, back);
    EXPECT_EQ(DumpParameters(back), DumpParameters(list));
}

TEST(DataFile, LeavesProtectedAndReadOnlyFilesAlone) {
    TTempFolder dir("zvdatafile");
    const std::string kept = dir / "kept.zvtest";
    const std::string locked = dir / "readonly.zvtest";
    WriteAll(kept, "damaged");
    WriteAll(locked, "mine");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    TParameterList list;
    FillSample(list);
    for (const std::string& name : {kept, locked}) {
        SCOPED_TRACE(name);
        const std::string before = ReadAll(name);
        bool readOnly = false;
        bool built = false;
        // The protected name is the same in both rounds: the first file is refused because it is
        // that file, the second because its mode has no write permission.
        EXPECT_EQ(SaveDataFileList(name, kKind, false, kept, readOnly, true,
                                   [&]() -> const TParameterList& {
                                       built = true;
                                       return list;
                                   }),
                  TDataFileSave::LeftAlone);
        EXPECT_TRUE(readOnly);
        // The refusal comes before the list is requested, so a caller does no work for a file that
        // stays as it is.
        EXPECT_FALSE(built);
        EXPECT_EQ(ReadAll(name), before);
    }
}
