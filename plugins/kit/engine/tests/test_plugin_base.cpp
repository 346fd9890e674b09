// The plug-in side against the host's real services: version choice, host
// files as a stream, settings brackets and recent lists.
#include "entFactory.h"
#include "plugUtils.h"
#include "zvFileAPI.h"
#include "zvPlugin.h"
#include "zvPluginBase.h"
#include "zvSettings.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

// Only 2.1, 2.2 and 2.4 can be chosen: an offer of 2.1 to 2.3 gives 2.2, and 2.3 alone gives 0. A
// reversed range holds no version, so it gives 0 as well.
TEST(PluginVersion, ChoiceFollowsTheOfferedRange) {
    struct {
        uint32_t lo, hi, expected;
    } rows[] = {
        {0x20001, 0x20004, 0x20004}, {0x20001, 0x20003, 0x20002}, {0x20003, 0x20004, 0x20004},
        {0x20001, 0x20001, 0x20001}, {0x10000, 0x20002, 0x20002}, {0x20003, 0x20003, 0},
        {0x20005, 0x30000, 0},       {0x20004, 0x20001, 0},       {0x20002, 0x20002, 0x20002},
    };
    for (const auto& r : rows)
        EXPECT_EQ(NegotiateInterfaceVersion(r.lo, r.hi), r.expected) << std::hex << r.lo << ".." << r.hi;
    // 0x1FFFF has a minor of 0xFFFF, above both bounds' minors, yet it is in range because its
    // major 1 is below the upper bound's 2.
    EXPECT_TRUE(InterfaceVersionInRange(0x10009, 0x20000, 0x1FFFF)); // majors first, minors on a tie
    EXPECT_FALSE(InterfaceVersionInRange(0x20002, 0x30000, 0x20001));
}

TEST(PluginVersion, QueryHostNeedsTheHostsFunction) {
    TPluginInfoRec info{};
    // No record and a record without a query function both give nullptr; with the function set,
    // the host's own pointer comes back unchanged.
    EXPECT_EQ(QueryHost(nullptr, ZV_HQ_APP_INFO), nullptr);
    EXPECT_EQ(QueryHost(&info, ZV_HQ_APP_INFO), nullptr);
    info.HostQuery = HostQuery;
    EXPECT_EQ(QueryHost(&info, ZV_HQ_APP_INFO), HostQuery(ZV_HQ_APP_INFO));
    EXPECT_NE(QueryHost(&info, ZV_HQ_APP_INFO), nullptr);
    EXPECT_EQ(QueryHost(&info, 3), nullptr);
}

// The host's file and settings services over a temporary folder and store.
class HostServices : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last; TearDown has already released the settings store
    // that lives in this folder.
    TTempFolder temp{"zv-kit"};
    // A TPluginStream keeps a reference to this record, not a copy, so the record has to outlive
    // each stream opened on it.
    TFileServicesRec files{};
    TSettingsServicesRec settings{};
    void SetUp() override {
        InitGlobalSettings(ssIni, temp / "ZV2.ini");
        CreateEntryFactory();
        FillFileServices(files);
        FillSettingsServices(settings);
    }
    void TearDown() override {
        FreeEntryFactory();
        FreeGlobalSettings();
    }
};

TEST_F(HostServices, StreamReadsSeeksAndWrites) {
    const std::string name = temp / "a.bin";
    std::ofstream(name) << "0123456789";
    {
        TPluginStream s(files, name, ZV_HFO_READ);
        EXPECT_EQ(s.GetSize(), 10);
        EXPECT_EQ(s.Seek(4, TPluginStream::soBeginning), 4);
        char buf[16] = {};
        // Only 6 bytes are left after position 4, so asking for 16 returns 6. The zeroed buffer
        // supplies the terminator for the string comparison.
        EXPECT_EQ(s.Read(buf, 16), 6);
        EXPECT_STREQ(buf, "456789");
        EXPECT_EQ(s.Seek(-3, TPluginStream::soEnd), 7);
    }
    // Nothing here makes "sub", so opening for creation has to make the folder too.
    const std::string made = temp / "sub/new.bin";
    {
        // The inner block closes the stream before the file is read back.
        TPluginStream w(files, made, ZV_HFO_CREATE);
        EXPECT_EQ(w.Write("abc", 3), 3);
    }
    std::ifstream in(made);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "abc");
}

// An open that fails must never read as an empty file.
TEST_F(HostServices, StreamThatCannotOpenRaises) {
    const std::string unreadable = temp / "locked.bin";
    std::ofstream(unreadable) << "secret";
    ::chmod(unreadable.c_str(), 0);
    // Root can open a file whatever its permission bits say, so the locked file is tried only for
    // other users.
    const bool root = ::geteuid() == 0;
    struct {
        std::string name;
        uint16_t mode;
        const char* message;
    } rows[] = {
        {temp / "missing.bin", ZV_HFO_READ, "Cannot open file \""},
        {temp.path(), ZV_HFO_READ, "Cannot open file \""},
        {"", ZV_HFO_READ, "Cannot open file \""},
    };
    for (const auto& r : rows) {
        try {
            TPluginStream s(files, r.name, r.mode);
            ADD_FAILURE() << r.name << " opened";
        } catch (const EFOpenError& e) {
            // rfind from position 0 is a prefix test: the message has to begin with the expected
            // words, and the file name may follow.
            EXPECT_EQ(std::string(e.what()).rfind(r.message, 0), 0u) << e.what();
        }
    }
    if (!root) {
        EXPECT_THROW(TPluginStream(files, unreadable, ZV_HFO_READ), EStreamError);
    }
}

// Sizes and offsets past the interface's 32 bits raise instead of wrapping.
TEST_F(HostServices, StreamRefusesWhatDoesNotFitThirtyTwoBits) {
    const std::string big = temp / "big.bin";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (int64_t{5} << 30) + 7), 0); // sparse: 5 GiB reads as 7 through the host
    ::close(fd);
    // The low 32 bits of this size are 0x40000007, a positive number, so the sign of the host's
    // answer cannot reveal the overflow; the 64-bit size taken at opening does.
    TPluginStream s(files, big, ZV_HFO_READ);
    EXPECT_THROW(s.GetSize(), EStreamError);
    // Cut to 32 bits, this offset would become 0 and quietly seek to the start; the next one would
    // turn from just below the minimum into 0x7FFFFFFF.
    EXPECT_THROW(s.Seek(int64_t{1} << 32, TPluginStream::soBeginning), EStreamError);
    EXPECT_THROW(s.Seek(-(int64_t{1} << 31) - 1, TPluginStream::soCurrent), EStreamError);
    EXPECT_EQ(s.Seek(0x7FFFFFFF, TPluginStream::soBeginning), 0x7FFFFFFF);
}

TEST_F(HostServices, SettingsKeysKeepDefaultsForAbsentValues) {
    {
        // The block closes this key before the next one opens, so the later reads show what the
        // store kept.
        TPluginSettingsKey key(&settings, "\\Plugins\\Kit");
        EXPECT_EQ(key.ReadString("Font", "Courier New;9"), "Courier New;9");
        EXPECT_EQ(key.ReadInteger("BytesPerLine", 16), 16);
        EXPECT_TRUE(key.ReadBool("Flag", true));
        key.WriteString("Font", "Arial;10");
        key.WriteInteger("BytesPerLine", 0);
        key.WriteBool("Flag", false);
    }
    TPluginSettingsKey key(&settings, "\\Plugins\\Kit");
    EXPECT_EQ(key.ReadString("Font"), "Arial;10");
    // A stored 0 or false is a value, not an absence, so it wins over the caller's default.
    EXPECT_EQ(key.ReadInteger("BytesPerLine", 16), 0);
    EXPECT_FALSE(key.ReadBool("Flag", true));
    TPluginSettingsKey none(nullptr, "\\Plugins\\Kit");
    EXPECT_EQ(none.ReadInteger("BytesPerLine", 16), 16);
}

TEST_F(HostServices, RecentListsKeepTenInOrder) {
    std::vector<std::string> entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back("find " + std::to_string(i));
    SaveRecentList(&settings, "\\Plugins\\Kit\\Find", entries);
    entries.resize(10);
    EXPECT_EQ(LoadRecentList(&settings, "\\Plugins\\Kit\\Find"), entries);
    // A shorter list must remove the old one: without emptying the section, "2" to "10" would
    // survive from the first save.
    SaveRecentList(&settings, "\\Plugins\\Kit\\Find", {"only"});
    EXPECT_EQ(LoadRecentList(&settings, "\\Plugins\\Kit\\Find"), std::vector<std::string>{"only"});
    EXPECT_TRUE(LoadRecentList(nullptr, "\\Plugins\\Kit\\Find").empty());
}

} // namespace
