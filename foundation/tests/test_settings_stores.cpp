// Behaviour every settings store shares, run over the ini, registry and XML stores.
#include "test_settings_support.h"
#include "zvForkedChildren.h"

#include "zvAtomicFile.h"
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvRegistry.h"
#include "zvSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <thread>

using namespace settings_test;

namespace {

// Runs each test once per store kind, with the kind as the test parameter. Every store writes
// below the temporary folder: the ini and XML stores through their file path, the registry store
// through the overridden configuration folder.
class SettingsStoreTest : public ::testing::TestWithParam<int> {
protected:
    int Kind() const { return GetParam(); }
    // For the file stores this is a path, for the registry store a key, so it can't be used as a
    // file name without StoreFile().
    std::string Location() const {
        switch (Kind()) {
        case ssIni:
            return dir / "ZV2.ini";
        case ssXML:
            return dir / "ZV2.xml";
        default:
            return kBaseKey;
        }
    }
    // The file the store writes.
    std::string StoreFile() const {
        // The hive path is worked out from the environment, so it lies in the temporary folder
        // only while config is in force.
        return Kind() == ssRegistry ? RegistryHiveFile(HKEY_CURRENT_USER) : Location();
    }
    std::unique_ptr<TZVSettings> Make() const { return CreateSettingsStore(Kind(), Location()); }
    // Runs the probe on this store; fails the test on a bad exit.
    std::vector<std::string> Probe(const std::vector<std::string>& ops) const {
        // The probe gets the kind and location first, then the operations as a flat list of words;
        // a read takes four of them: "read", key, type and name.
        std::vector<std::string> args{"store", std::to_string(Kind()), Location()};
        args.insert(args.end(), ops.begin(), ops.end());
        TProbeResult r = RunProbe(args);
        // An EXPECT and not an ASSERT, because a fatal assertion can only be used in a function
        // that returns void.
        EXPECT_EQ(r.status, 0);
        return Lines(r.out);
    }

    // Has to come before config, which is built from its path.
    TTempFolder dir{"zv-settings"};
    TEnvOverride config{"XDG_CONFIG_HOME", dir / "config"};
};

// The probe's output is split into lines, so texts that may hold line breaks or null bytes are
// passed and compared as hex digits.
std::string Hex(const std::string& s) {
    return SettingsBinToHex(s.data(), s.size());
}

// Supplies the suffix of the test name, which googletest limits to letters, digits and
// underscores.
std::string KindName(const ::testing::TestParamInfo<int>& info) {
    return info.param == ssIni ? "Ini" : info.param == ssXML ? "XML" : "Registry";
}

// Texts that exercise the escaping: control characters, line breaks, quotes,
// markup characters and percent signs before and not before hex digits.
const std::string kTrickyTexts[] = {
    "",
    "plain",
    "line one\r\nline two\n\tend",
    std::string("\x01\x02\x1F bell\x07", 9),
    "a \"quoted\" <tag attr='x'> & more",
    "%41 stays %41, %4 and 100% too, %zz, %%",
    " leading and trailing blanks ",
    "\xC3\xA4\xC3\xB6 \xFF\x7F",
    "C:\\Program Files\\x",
    "name=value; [section]",
};

// Includes values that a 32-bit path would damage: (1 << 32) + 2 cut to its low half would read
// back as 2.
const int64_t kInt64s[] = {0,
                           -1,
                           123456,
                           (int64_t(1) << 32) + 2,
                           -(int64_t(1) << 40) - 12345,
                           std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min()};

const int32_t kInt32s[] = {0, 9, -1, std::numeric_limits<int32_t>::max(),
                           std::numeric_limits<int32_t>::min()};

// The length is given because the data starts with a null byte, which would otherwise end the
// string at once.
const std::string kBinary("\x00\xFF\r\n%22\"<", 9);

} // namespace

TEST_P(SettingsStoreTest, EveryTypeWrittenHereReadsBackInASecondProcess) {
    auto store = Make();
    {
        TSettingsKeyGuard key(*store, "\\Settings");
        store->WriteBool("On", true);
        store->WriteBool("Off", false);
        for (size_t i = 0; i < std::size(kTrickyTexts); ++i)
            store->WriteString("S" + std::to_string(i), kTrickyTexts[i]);
        for (size_t i = 0; i < std::size(kInt32s); ++i)
            store->WriteInteger("I" + std::to_string(i), kInt32s[i]);
        for (size_t i = 0; i < std::size(kInt64s); ++i)
            store->WriteInt64("L" + std::to_string(i), kInt64s[i]);
        store->WriteBinaryData("B", kBinary.data(), int32_t(kBinary.size()));
        store->WriteBinaryData("Empty", "", 0);
        key.Close();
    }
    std::vector<std::string> ops, expected;
    // Adds one operation and the line expected for it together, so that the two lists stay in
    // step. The key is asked for as "settings", without the backslash and capital it was written
    // with.
    auto read = [&](const std::string& type, const std::string& name, const std::string& value) {
        ops.insert(ops.end(), {"read", "settings", type, name});
        expected.push_back(value);
    };
    read("bool", "On", "1");
    read("bool", "Off", "0");
    for (size_t i = 0; i < std::size(kTrickyTexts); ++i)
        read("string", "S" + std::to_string(i), Hex(kTrickyTexts[i]));
    for (size_t i = 0; i < std::size(kInt32s); ++i)
        read("integer", "I" + std::to_string(i), std::to_string(kInt32s[i]));
    for (size_t i = 0; i < std::size(kInt64s); ++i)
        read("int64", "L" + std::to_string(i), std::to_string(kInt64s[i]));
    read("binary", "B", Hex(kBinary));
    // An empty value has to stay different from a missing one: it prints an empty line, while the
    // missing one prints "absent".
    read("binary", "Empty", "");
    read("integer", "NeverWritten", "absent");
    EXPECT_EQ(Probe(ops), expected);
}

TEST_P(SettingsStoreTest, ValuesWrittenByASecondProcessAreSeenByAStoreAlreadyInUse) {
    auto store = Make();
    {
        TSettingsKeyGuard key(*store, "\\FTP\\Passwords");
        store->WriteString("Site", "old");
    }
    // The store object stays alive while another process changes the file, so the next key it
    // opens must show the new contents and not what it remembers. The number -4294967298 is
    // -(2^32) - 2 and doesn't fit into 32 bits.
    Probe({"write", "\\FTP\\Passwords", "string",  "Site",  Hex("new\r\n\"%41\""),
           "write", "\\FTP\\Passwords", "int64",   "Size",  "-4294967298",
           "write", "\\FTP\\Passwords", "binary",  "Blob",  "00FF0D0A",
           "write", "\\FTP\\Passwords", "bool",    "Flag",  "1",
           "write", "\\FTP\\Passwords", "integer", "Count", "-7"});
    // The XML store also takes "/" as a separator. In the registry that character belongs to the
    // key name, so the other stores get a backslash.
    TSettingsKeyGuard key(*store, Kind() == ssXML ? "ftp/passwords" : "ftp\\passwords");
    EXPECT_EQ(store->ReadString("Site"), "new\r\n\"%41\"");
    EXPECT_EQ(store->ReadInt64("Size"), -4294967298);
    EXPECT_TRUE(store->ReadBool("Flag"));
    EXPECT_EQ(store->ReadInteger("Count"), -7);
    char buf[8] = {};
    ASSERT_EQ(store->ReadBinaryData("Blob", buf, sizeof buf), 4);
    // Compared with an explicit length, since the first byte is null.
    EXPECT_EQ(std::string(buf, 4), std::string("\x00\xFF\r\n", 4));
}

TEST_P(SettingsStoreTest, AbsentValuesKeepTheirDefaults) {
    auto store = Make();
    {
        TSettingsKeyGuard key(*store, "\\Settings");
        store->WriteInteger("Present", 1);
    }
    TSettingsKeyGuard key(*store, "\\Settings");
    // Near misses, one character longer or shorter than "Present", must not match; only case is
    // ignored.
    for (const char* name : {"Missing", "present2", "Presen"})
        EXPECT_FALSE(store->ValueExists(name)) << name;
    EXPECT_TRUE(store->ValueExists("PRESENT"));
    // The ini store answers a missing value with zero, false or an empty text, while the other two
    // throw. Callers that must work with every store need to ask ValueExists() first.
    if (Kind() == ssIni) {
        EXPECT_EQ(store->ReadInteger("Missing"), 0);
        EXPECT_FALSE(store->ReadBool("Missing"));
        EXPECT_EQ(store->ReadString("Missing"), "");
        EXPECT_EQ(store->ReadInt64("Missing"), 0);
        EXPECT_EQ(store->GetDataSize("Missing"), 0);
    } else {
        EXPECT_THROW(store->ReadInteger("Missing"), EZVException);
        EXPECT_THROW(store->ReadString("Missing"), EZVException);
        EXPECT_THROW(store->ReadBool("Missing"), EZVException);
        EXPECT_THROW(store->ReadInt64("Missing"), EZVException);
    }
}

TEST_P(SettingsStoreTest, KeyPathsAndValueNamesIgnoreCaseAndTheLeadingBackslash) {
    auto store = Make();
    {
        TSettingsKeyGuard key(*store, "\\Settings");
        store->WriteString("BackupMask", "*.bak");
    }
    {
        TSettingsKeyGuard key(*store, "settings");
        EXPECT_EQ(store->ReadString("backupmask"), "*.bak");
        // Writing under another spelling changes the existing value and keeps its first spelling,
        // which is why a single "BackupMask" is listed below.
        store->WriteString("BACKUPMASK", "*.old");
        TStringList names;
        store->GetValueNames(names);
        EXPECT_EQ(names, TStringList{"BackupMask"});
    }
    EXPECT_TRUE(store->KeyExists("SETTINGS"));
    EXPECT_TRUE(store->KeyExists("\\settings"));
    TSettingsKeyGuard key(*store, "\\Settings");
    EXPECT_EQ(store->ReadString("BackupMask"), "*.old");
}

TEST_P(SettingsStoreTest, KeysAndValuesAreListedAndDeleted) {
    auto store = Make();
    // The parent is written last, after its children have already brought it into being; its own
    // values must go in beside them.
    for (const char* path : {"\\Plugins\\Lumetta", "\\Plugins\\Cellara", "\\Plugins"}) {
        TSettingsKeyGuard key(*store, path);
        store->WriteInteger("Loaded", 1);
        store->WriteString("Name", path);
    }
    {
        TSettingsKeyGuard key(*store, "\\Plugins");
        TStringList keys, values;
        store->GetKeyNames(keys);
        // Sorted first, so that the check doesn't depend on the order in which a store lists its
        // keys. Values are compared unsorted, in the order they were written.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (TStringList{"Cellara", "Lumetta"}));
        store->GetValueNames(values);
        EXPECT_EQ(values, (TStringList{"Loaded", "Name"}));
        // Deleted under another case than the one it was written with.
        EXPECT_TRUE(store->DeleteValue("loaded"));
        EXPECT_FALSE(store->ValueExists("Loaded"));
        store->GetValueNames(values);
        EXPECT_EQ(values, TStringList{"Name"});
    }
    EXPECT_TRUE(store->KeyExists("\\Plugins\\Lumetta"));
    EXPECT_TRUE(store->DeleteKey("\\Plugins\\Lumetta"));
    EXPECT_FALSE(store->KeyExists("\\Plugins\\Lumetta"));
    EXPECT_TRUE(store->KeyExists("\\Plugins\\Cellara"));
    EXPECT_FALSE(store->KeyExists("\\Nowhere"));
    EXPECT_FALSE(store->DeleteKey(""));
    // The deletions reached the file: a second process sees them.
    EXPECT_EQ(Probe({"read", "\\Plugins", "integer", "Loaded", "read", "\\Plugins\\Cellara", "integer",
                     "Loaded", "read", "\\Plugins\\Lumetta", "integer", "Loaded"}),
              (std::vector<std::string>{"absent", "1", "absent"}));
}

TEST_P(SettingsStoreTest, KeyExistsInsideAnOpenKeyKeepsTheCurrentKey) {
    auto store = Make();
    TSettingsKeyGuard key(*store, "\\Settings");
    store->WriteInteger("Before", 1);
    // Looking up another key must not move the store away from the open one; otherwise "After"
    // would land in the wrong place and the probe would report it absent.
    EXPECT_FALSE(store->KeyExists("\\Elsewhere"));
    store->WriteInteger("After", 2);
    key.Close();
    EXPECT_EQ(Probe({"read", "\\Settings", "integer", "Before", "read", "\\Settings", "integer", "After"}),
              (std::vector<std::string>{"1", "2"}));
}

TEST_P(SettingsStoreTest, WritingAnotherTypeUnderANameReplacesTheValue) {
    auto store = Make();
    TSettingsKeyGuard key(*store, "\\Settings");
    store->WriteString("Mode", "text");
    // The second write changes the type as well as the value, so the entry of the old type has to
    // go, not stay beside the new one.
    store->WriteInteger("Mode", 5);
    EXPECT_EQ(store->ReadInteger("Mode"), 5);
    TStringList names;
    store->GetValueNames(names);
    EXPECT_EQ(names, TStringList{"Mode"});
    // The type is only checked for the registry and XML stores.
    if (Kind() != ssIni) {
        EXPECT_EQ(store->GetDataType("Mode"), sdtInteger);
    }
}

TEST_P(SettingsStoreTest, FilesArePrivateAndReplacedWholeNeverRewrittenInPlace) {
    auto store = Make();
    {
        TSettingsKeyGuard key(*store, "\\Settings");
        store->WriteInteger("A", 1);
    }
    std::string file = StoreFile();
    EXPECT_EQ(FileMode(file), 0600u);
    // The inode number tells a replaced file from one rewritten in place, which would keep its
    // number.
    ino_t before = FileInode(file);
    {
        TSettingsKeyGuard key(*store, "\\Settings");
        store->WriteInteger("A", 2);
    }
    // A new file was renamed over the old one; nothing temporary is left.
    EXPECT_NE(FileInode(file), before);
    EXPECT_EQ(FileMode(file), 0600u);
    // Looks through the whole folder, since a leftover temporary file would lie beside the store's
    // own file.
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_P(SettingsStoreTest, ThreadsOnOneStoreTakeTurns) {
    auto store = Make();
    constexpr int kThreads = 4, kRounds = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The guard has to hold the store for the whole read, add and write. If it covered
                // single calls only, two threads could read the same number and one increment
                // would be lost.
                TSettingsKeyGuard key(*store, "\\Counter");
                int32_t n = store->ValueExists("N") ? store->ReadInteger("N") : 0;
                // Gives the other threads a chance to run between the read and the write, where a
                // missing lock would show.
                std::this_thread::yield();
                store->WriteInteger("N", n + 1);
            }
        });
    for (auto& t : threads)
        t.join();
    TSettingsKeyGuard key(*store, "\\Counter");
    // 4 threads with 12 rounds each must count to 48.
    EXPECT_EQ(store->ReadInteger("N"), kThreads * kRounds);
}

TEST_P(SettingsStoreTest, ASaveThatFailsIsReportedAndLeavesTheLock) {
    // A file where the folder should be makes every write fail, also for root.
    WriteFileAtomically(dir / "blocker", "x");
    // The registry store has no path of its own to block, so it is blocked through the
    // configuration folder set on the next line.
    std::string location = Kind() == ssRegistry ? kBaseKey : dir / "blocker/store";
    TEnvOverride blockedConfig("XDG_CONFIG_HOME", dir / "blocker");
    auto store = CreateSettingsStore(Kind(), location);
    EXPECT_THROW(
        {
            TSettingsKeyGuard key(*store, "\\Settings");
            store->WriteInteger("A", 1);
            key.Close();
        },
        EZVException);
    // Tried from a second thread, because a lock that its owner may take again would not show here
    // that it was still held. Opening may fail as well, as the file still can't be written; what
    // counts is that the call returns.
    auto other = std::async(std::launch::async, [&] {
        try {
            TSettingsKeyGuard key(*store, "\\Settings");
        } catch (const EZVException&) {
        }
        return true;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_P(SettingsStoreTest, ProcessesSavingAtOnceKeepEachOthersValues) {
    // The registry writes each value as a change of its own under the hive's
    // lock; RegistryTest covers two processes there.
    if (Kind() == ssRegistry) GTEST_SKIP();
    // A few names per save keeps the run short and still interleaves the saves.
    constexpr int kChildren = 2, kNames = 200, kNamesPerSave = 4;
    {
        // Values another process deletes or that no one touches must come out as they were.
        auto store = Make();
        // This guard and its store are gone before the fork, so the children don't inherit an open
        // key.
        TSettingsKeyGuard key(*store, "\\Shared");
        store->WriteString("Kept", "as it was");
        store->WriteString("Doomed", "deleted by child 0");
    }
    // Each child makes its own store and saves 200 / 4 = 50 times, so the two keep meeting each
    // other's changes in the file.
    ASSERT_TRUE(RunInForkedChildren(kChildren, [&](int child) {
        auto store = Make();
        const std::string n = std::to_string(child);
        const std::string prefix = "c" + n + "-";
        for (int first = 0; first < kNames; first += kNamesPerSave) {
            TSettingsKeyGuard key(*store, "\\Shared");
            // Runs in the save that starts at name 100. The step must hit kNames / 2 exactly: with
            // values that step over it, "Doomed" would never be deleted.
            if (child == 0 && first == kNames / 2) store->DeleteValue("Doomed");
            for (int i = first; i < first + kNamesPerSave; ++i)
                store->WriteString(prefix + std::to_string(i), std::to_string(i));
            key.Close();
        }
    }));
    auto store = Make();
    TSettingsKeyGuard key(*store, "\\Shared");
    TStringList names;
    store->GetValueNames(names);
    // 2 * 200 names from the children plus "Kept".
    EXPECT_EQ(names.size(), size_t(kChildren * kNames + 1));
    for (int child = 0; child < kChildren; ++child)
        for (int i = 0; i < kNames; ++i) {
            const std::string n = std::to_string(child);
            EXPECT_EQ(store->ReadString("c" + n + "-" + std::to_string(i)), std::to_string(i));
        }
    EXPECT_EQ(store->ReadString("Kept"), "as it was");
    // Child 1 may go on saving after the deletion. A store that wrote back all it once read,
    // instead of its own changes, would bring this value back.
    EXPECT_FALSE(store->ValueExists("Doomed"));
}

// Values changed together change together or not at all: an exclusive change
// that fails leaves the store, and the file, as they were.
TEST_P(SettingsStoreTest, AnExclusiveChangeIsWrittenWholeOrNotAtAll) {
    auto store = Make();
    {
        TSettingsKeyGuard key(*store, "\\Pair");
        store->WriteString("Left", "old left");
        store->WriteString("Right", "old right");
        key.Close();
    }
    // With fail set, it throws after the first write while the key is still open, so the guard
    // closes during unwinding with half of the pair changed.
    auto change = [&](bool fail) {
        TSettingsKeyGuard key(*store, "\\Pair");
        store->WriteString("Left", "new left");
        if (fail) throw EZVException("stopped half way");
        store->WriteString("Right", "new right");
        key.Close();
    };
    // The exception must pass through Exclusive() to the caller, and the write to "Left" must be
    // undone on the way.
    EXPECT_THROW(store->Exclusive([&] { change(true); }), EZVException);
    // The old store shows whether its own state was put back, the fresh one what is in the file.
    auto fresh = Make();
    for (TZVSettings* s : {store.get(), fresh.get()}) {
        TSettingsKeyGuard key(*s, "\\Pair");
        EXPECT_EQ(s->ReadString("Left"), "old left");
        EXPECT_EQ(s->ReadString("Right"), "old right");
        key.Close();
    }
    store->Exclusive([&] { change(false); });
    // Read through a new store, so the values must come from the file and not from the memory of
    // the store that wrote them.
    auto later = Make();
    TSettingsKeyGuard key(*later, "\\Pair");
    EXPECT_EQ(later->ReadString("Left"), "new left");
    EXPECT_EQ(later->ReadString("Right"), "new right");
    key.Close();
}

// Lists the kinds every test above runs with. A new kind also needs a case in Location() and a
// name in KindName().
INSTANTIATE_TEST_SUITE_P(AllStores, SettingsStoreTest,
                         ::testing::Values(int(ssIni), int(ssRegistry), int(ssXML)), KindName);
