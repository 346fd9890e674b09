/*
 * Drives the registry calls against hive files on disk and checks where those files lie, their
 * access modes, how typed values and keys behave, and that several processes can write one hive.
 * The fixture points the configuration folder into a temporary one, so the current user's hive is
 * kept there during a test. Two tests look at the same data through a second route, the XML store
 * or the registry-backed settings store. The last one starts probe processes that write beside
 * this one.
 */
#include "test_settings_support.h"

#include "zvAtomicFile.h"
#include "zvRegSettings.h"
#include "zvRegistry.h"
#include "zvXMLSettings.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

using namespace settings_test;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    // Must be declared before config, whose initializer uses this path; members are built in this
    // order and destroyed in reverse.
    TTempFolder dir{"zv-settings"};
    TEnvOverride config{"XDG_CONFIG_HOME", dir / "config"};
};

} // namespace

TEST_F(RegistryTest, HivesLiveInTheirFoldersWhichAreCreatedPrivate) {
    EXPECT_EQ(RegistryHiveFile(HKEY_CURRENT_USER), dir / "config/Tresswick Software/Registry.xml");
    {
        // A relative XDG_CONFIG_HOME has to be ignored, so the path falls back to .config under
        // HOME. The scope limits both overrides to this one check.
        TEnvOverride relative("XDG_CONFIG_HOME", "relative/ignored");
        TEnvOverride home("HOME", dir / "home");
        EXPECT_EQ(RegistryHiveFile(HKEY_CURRENT_USER), dir / "home/.config/Tresswick Software/Registry.xml");
    }
    EXPECT_EQ(RegistryHiveFile(HKEY_LOCAL_MACHINE), "/etc/xdg/Tresswick Software/Registry.xml");
    // The trailing slash must not be doubled in the resulting path.
    SetMachineHiveFolder(dir / "machine/");
    EXPECT_EQ(RegistryHiveFile(HKEY_LOCAL_MACHINE), dir / "machine/Registry.xml");

    TZVRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("\\Software\\Tresswick Software", true));
    machine.WriteString("SettingsPath", "/srv/zv");
    SetMachineHiveFolder("");
    EXPECT_EQ(FileMode(dir / "machine/Registry.xml"), 0600u);

    TZVRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("Software", true));
    EXPECT_EQ(FileMode(dir / "config/Tresswick Software"), 0700u);
    EXPECT_EQ(FileMode(RegistryHiveFile(HKEY_CURRENT_USER)), 0600u);
    EXPECT_FALSE(user.KeyExists("\\Software\\Tresswick Software")); // the machine's key is elsewhere
}

TEST_F(RegistryTest, TypedValuesKeysAndTheirErrors) {
    TZVRegistry reg;
    EXPECT_FALSE(reg.OpenKey("\\A\\B", false));
    EXPECT_THROW(reg.WriteInteger("x", 1), ERegistryError); // no open key
    ASSERT_TRUE(reg.OpenKey("\\A\\B", true));
    reg.WriteString("S", "two\r\nlines \"%41\"");
    reg.WriteInteger("I", -5);
    reg.WriteBool("F", true);
    uint8_t bytes[] = {1, 2, 3};
    reg.WriteBinaryData("Bin", bytes, 3);

    struct Case {
        const char* name;
        TRegDataType type;
        int32_t size;
    };
    // Size 17 is the 16 bytes of the text plus a terminating null: "two" 3, the line break 2,
    // "lines" 5, a blank, two quotes and "%41" 3. The names "f" and "BIN" differ in case from the
    // written ones and must still match.
    const Case cases[] = {{"S", REG_SZ, 17},
                          {"I", REG_DWORD, 4},
                          {"f", REG_DWORD, 4},
                          {"BIN", REG_BINARY, 3},
                          {"none", REG_NONE, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reg.GetDataType(c.name), c.type);
        EXPECT_EQ(reg.GetDataSize(c.name), c.size);
    }
    EXPECT_EQ(reg.ReadString("s"), "two\r\nlines \"%41\"");
    EXPECT_EQ(reg.ReadInteger("I"), -5);
    EXPECT_TRUE(reg.ReadBool("F"));
    uint8_t got[2] = {};
    EXPECT_EQ(reg.ReadBinaryData("Bin", got, 2), 2); // at most the buffer's size
    EXPECT_EQ(got[1], 2);
    // A read of the wrong type throws instead of converting, and so does a read of an absent
    // value.
    EXPECT_THROW(reg.ReadInteger("S"), ERegistryError);
    EXPECT_THROW(reg.ReadString("I"), ERegistryError);
    EXPECT_THROW(reg.ReadString("none"), ERegistryError);

    // "/" is part of a registry key name, not a separator.
    ASSERT_TRUE(reg.OpenKey("\\A\\B\\c/d", true));
    // Reopening the parent makes "c/d" a direct child, so it must come back as one name and not as
    // two levels.
    ASSERT_TRUE(reg.OpenKey("\\A\\b", false));
    TStringList names;
    reg.GetKeyNames(names);
    EXPECT_EQ(names, TStringList{"c/d"});
    reg.GetValueNames(names);
    // The list still held "c/d" from the call before, so this also shows that it is replaced, not
    // appended to. Values come in the order of writing.
    EXPECT_EQ(names, (TStringList{"S", "I", "F", "Bin"}));
    EXPECT_TRUE(reg.DeleteValue("s"));
    EXPECT_FALSE(reg.DeleteValue("s"));

    ASSERT_TRUE(reg.OpenKeyReadOnly("\\A\\B"));
    EXPECT_THROW(reg.WriteInteger("I", 1), ERegistryError);
    EXPECT_EQ(reg.ReadInteger("I"), -5);

    // The name is resolved from the root although \A\B is open, and the whole subtree goes with
    // it.
    EXPECT_TRUE(reg.DeleteKey("a"));
    EXPECT_FALSE(reg.KeyExists("\\A\\B\\c/d"));
    EXPECT_FALSE(reg.DeleteKey("a"));
    EXPECT_FALSE(reg.DeleteKey(""));
}

TEST_F(RegistryTest, TheHiveIsASettingsDocumentThatTheXmlStoreReads) {
    TZVRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Tresswick Software\\Zorvane\\Settings", true));
    reg.WriteString("Mask", "<*.bak>");
    reg.WriteInteger("MRUSize", 9);
    // Opens the hive file itself as an XML store, with the registry key path serving as the
    // settings key path.
    TZVXMLSettings xml(RegistryHiveFile(HKEY_CURRENT_USER));
    TSettingsKeyGuard key(xml, "Software\\Tresswick Software\\Zorvane\\Settings");
    EXPECT_EQ(xml.ReadString("Mask"), "<*.bak>");
    EXPECT_EQ(xml.ReadInteger("MRUSize"), 9);
}

TEST_F(RegistryTest, RegistryStoreKindsAndSixtyFourBitValues) {
    TZVRegSettings store(kBaseKey);
    EXPECT_FALSE(store.IsReadOnly());
    {
        TSettingsKeyGuard key(store, "\\Settings");
        store.WriteString("S", "x");
        store.WriteBool("B", true);
        store.WriteInt64("L", -2);
        store.WriteInteger("Short", 7);
    }
    TZVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kBaseKey) + "\\Settings", false));
    uint8_t bytes[8] = {};
    // The 64-bit value is stored as binary, lowest byte first: -2 becomes FE followed by seven FF
    // bytes.
    EXPECT_EQ(reg.ReadBinaryData("L", bytes, 8), 8);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[7], 0xFF);

    TSettingsKeyGuard key(store, "settings");
    EXPECT_EQ(store.GetDataType("S"), sdtString);
    // The registry types used here include no boolean, so a stored flag reports itself as an
    // integer.
    EXPECT_EQ(store.GetDataType("B"), sdtInteger);
    EXPECT_EQ(store.GetDataType("L"), sdtBinary);
    EXPECT_EQ(store.ReadInt64("L"), -2);
    // A 64-bit read needs exactly eight binary bytes.
    EXPECT_THROW(store.ReadInt64("Short"), ERegistryError);
    uint8_t three[3] = {};
    store.WriteBinaryData("Three", three, 3);
    EXPECT_THROW(store.ReadInt64("Three"), ERegistryError);
}

TEST_F(RegistryTest, TwoProcessesWritingOneHiveLoseNoValue) {
    constexpr int kEach = 60;
    // Both probes start before either finishes, and this process writes too.
    std::vector<std::future<TProbeResult>> probes;
    // The async policy matters: a deferred task would only start at get(), after this process had
    // finished writing.
    for (const char* prefix : {"a", "b"})
        probes.push_back(std::async(std::launch::async, [prefix] {
            return RunProbe({"regfill", "\\Shared\\Key", prefix, std::to_string(kEach)});
        }));
    TZVRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Shared\\Key", true));
    for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(i);
        reg.WriteInteger("c" + n, i);
    }
    // Waiting here makes sure that both writers are done before the names are listed.
    for (auto& p : probes)
        EXPECT_EQ(p.get().status, 0);

    TStringList names;
    reg.GetValueNames(names);
    std::set<std::string> got(names.begin(), names.end());
    // The set holds distinct names, so 3 * 60 = 180 means that no writer overwrote another's
    // change.
    EXPECT_EQ(got.size(), size_t(3 * kEach));
    for (const char* prefix : {"a", "b", "c"})
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(got.count(prefix + std::to_string(i))) << prefix << i;
}
