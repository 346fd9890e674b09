/*
 * Checks how plug-ins are found, loaded and refused, and how the services offered to them behave,
 * using real fixture libraries copied into a temporary program folder. A test installs fixtures
 * first and then lets the manager load them. The loaded plug-in gets a HostQuery pointer, and
 * through it the records of functions that read settings, open files or hand out the script text.
 * The program folder, the message box presenter, the settings store and the fixture log's variable
 * belong to the whole process, so the fixtures set them up before loading and undo them after the
 * manager is gone.
 */
#include "entFactory.h"
#include "zvForkedChildren.h"
#include "zvLocation.h"
#include "sesScriptText.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string FixturePath(const std::string& flavour) {
    return std::string(ZV_FIXTURE_PLUGINS_DIR) + "/" + flavour + ".zvp";
}

// A file that cannot be opened reads as an empty string, so Log() also works before a plug-in has
// written anything.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary program folder with chosen fixture plug-ins, an ini settings
// store of its own and the boxes recorded.
class PluginHost : public ::testing::Test {
protected:
    TTempFolder temp{"zv-plugins"};
    TTestBoxes boxes;
    std::string program, log, ini;

    void SetUp() override {
        program = temp / "program";
        fs::create_directories(program);
        log = temp / "plugins.log";
        ini = temp / "ZV2.ini";
        ::setenv("ZV_FIXTURE_LOG", log.c_str(), 1);
        SetProgramFolderForTesting(program);
        SetMessageBoxPresenter(&boxes);
        InitGlobalSettings(ssIni, ini);
        CreateEntryFactory();
    }
    // Undoes SetUp in reverse order. The entry factory goes before the settings, and the presenter
    // is cleared while boxes, which it points to, still exists.
    void TearDown() override {
        FreeEntryFactory();
        FreeGlobalSettings();
        SetMessageBoxPresenter(nullptr);
        SetProgramFolderForTesting("");
        ::unsetenv("ZV_FIXTURE_LOG");
    }
    // Has to run before LoadPlugins. The copy throws if asName is already there, so each name can
    // be installed once per test.
    void Install(const std::string& flavour, const std::string& asName) {
        fs::copy_file(FixturePath(flavour), fs::path(program) / asName);
    }
    std::string Log() { return ReadText(log); }
};

// Gives null if the library does not export the name. The cast is unchecked, so F has to match the
// exported function exactly.
template <class F> F Sym(void* module, const char* name) {
    return reinterpret_cast<F>(::dlsym(module, name));
}

// The plug-in side of the negotiation: the first of 2.4, 2.2, 2.1 in range.
TEST(PluginInterface, FixtureNegotiatesAsDesigned) {
    // RTLD_NOW resolves every symbol at once, so a missing one fails here and not at a later call.
    // RTLD_LOCAL keeps the names out of the global scope, as plug-ins export the same ones.
    void* module = ::dlopen(FixturePath("fixture_alpha").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto info = Sym<TGetZVPluginInfo>(module, "GetZVPluginInfo");
    ASSERT_NE(info, nullptr);
    struct {
        // A version is packed as 0x2000N for 2.N. For 2.1 to 2.3 the fixture passes over 2.4 and
        // takes 2.2 rather than 2.1. For 2.3 alone nothing fits and it returns null, shown as 0.
        uint32_t lo, hi, expected;
    } rows[] = {{0x20001, 0x20004, 0x20004}, {0x20001, 0x20003, 0x20002}, {0x20003, 0x20003, 0}};
    for (auto r : rows) {
        TPluginInfoRec* rec = info(r.lo, r.hi);
        EXPECT_EQ(rec ? rec->InterfaceVersion : 0u, r.expected) << std::hex << r.lo << ".." << r.hi;
    }
    ::dlclose(module);
}

TEST(PluginInterface, StringsBlockRoundTrip) {
    void* empty = StringsToBlock({});
    ASSERT_NE(empty, nullptr);
    // Starts at a value other than zero, so the 0 expected below must come from the block. Even an
    // empty list has a block with its count, not a null pointer.
    uint32_t count = 7;
    std::memcpy(&count, empty, 4);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(BlockToStrings(empty).empty());
    EXPECT_TRUE(BlockToStrings(nullptr).empty());
    EXPECT_EQ(BlockToStrings(StringsToBlock({"a", "", "ünï"})), (std::vector<std::string>{"a", "", "ünï"}));
}

// A folder without plug-ins is a normal state: no box is shown for it.
TEST_F(PluginHost, NoPluginsBeforeLoadingAndWithoutHits) {
    TZVPluginManager m;
    EXPECT_EQ(m.GetCount(), 0);
    m.LoadPlugins();
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_EQ(boxes.shows, 0);
}

TEST_F(PluginHost, LoadsFilesSkipsFoldersAndReportsFailures) {
    // This folder bears a plug-in's name, yet it is neither loaded nor reported. B.ZVP below shows
    // that the extension matches in either case.
    fs::create_directories(fs::path(program) / "a.zvp");
    Install("fixture_beta", "B.ZVP");
    Install("fixture_only25", "x.zvp");
    Install("fixture_noinfo", "none.zvp");
    Install("fixture_v25", "v25.zvp");
    Install("fixture_v23", "v23.zvp");
    Install("fixture_old", "old.zvp");
    std::ofstream(fs::path(program) / "junk.zvp") << "not a library";
    std::ofstream(fs::path(program) / "other.so") << "ignored";
    {
        TZVPluginManager m;
        m.LoadPlugins();
        m.LoadPlugins(); // a second call adds nothing
        std::vector<std::string> names;
        for (int i = 0; i < m.GetCount(); ++i) names.push_back(m.GetPlugin(i).FileName);
        // Folder listings come in no fixed order. After sorting, B.ZVP stands first because
        // capitals sort before small letters.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"B.ZVP", "old.zvp", "v23.zvp"}));
        for (int i = 0; i < m.GetCount(); ++i) {
            const TPlugin& p = m.GetPlugin(i);
            EXPECT_EQ(p.Flags, pfHasViewers);
            EXPECT_EQ(p.Company, "Fixture Company");
            // One calling convention: 2.1 plug-ins get the same query.
            EXPECT_EQ(p.Info->HostQuery, &HostQuery);
        }

        std::map<std::string, std::string> shown;
        // Splits each box at its first line break into heading and reason. In a text without one,
        // npos + 1 wraps to 0 and the whole text becomes both.
        for (const auto& t : boxes.texts) shown[t.substr(0, t.find('\n'))] = t.substr(t.find('\n') + 1);
        // Looking up a heading that was never shown gives an empty string, so a missing box fails
        // the comparison instead of being passed over.
        EXPECT_EQ(shown["Unable to load plug-in \"x.zvp\":"], "Plug-in interface version is not supported");
        EXPECT_EQ(shown["Unable to load plug-in \"v25.zvp\":"], "Plug-in interface version is not supported");
        EXPECT_EQ(shown["Unable to load plug-in \"none.zvp\":"],
                  "File does not appear to be a valid Zorvane 2 plug-in.");
        // The reason comes from the system's loader and its wording can differ, so only its
        // presence is checked.
        EXPECT_NE(shown["Unable to load plug-in \"junk.zvp\":"], "");
        // One box each for x, v25, none and junk. The folder and other.so cause none.
        EXPECT_EQ(boxes.shows, 4);
        const std::string seen = Log();
        // This plug-in was already loaded when its version was refused, so it must get OnUnload to
        // match its OnLoad.
        EXPECT_NE(seen.find("Only25:OnLoad\n"), std::string::npos);
        EXPECT_NE(seen.find("Only25:OnUnload\n"), std::string::npos);
        EXPECT_EQ(seen.find("NoInfo:"), std::string::npos); // no OnUnload without GetZVPluginInfo
        EXPECT_EQ(seen.find("Beta:OnUnload"), std::string::npos);
        EXPECT_NE(seen.find("Beta:OnLoadDone"), std::string::npos);
    }
    // The manager went out of scope with the block above. Plug-ins it keeps are unloaded only
    // then, which is why the same search found nothing inside the block.
    EXPECT_NE(Log().find("Beta:OnUnload"), std::string::npos);
}

// A program folder named relative to the working folder: each plug-in is
// loaded by its absolute path, never by a name the loader would search for.
TEST_F(PluginHost, PluginsLoadByTheirAbsolutePath) {
    Install("fixture_alpha", "Alpha.zvp");
    const fs::path cwd = fs::current_path();
    // The relative names below are resolved against the working folder. It belongs to the whole
    // process, so the old one is put back at the end.
    fs::current_path(temp.Path());
    for (const char* folder : {"program", "./program", "program/../program/"}) {
        SCOPED_TRACE(folder);
        SetProgramFolderForTesting(folder);
        // Each folder name gets its own manager, gone before the next pass. dlopen hands back a
        // library that is still loaded under its first path, which would hide how this pass named
        // it.
        TZVPluginManager m;
        m.LoadPlugins();
        ASSERT_EQ(m.GetCount(), 1);
        Dl_info where{};
        // dladdr tells which file the loader took the symbol from, and so the path that was really
        // used.
        ASSERT_NE(::dladdr(::dlsym(m.GetPlugin(0).Module, "GetZVPluginInfo"), &where), 0);
        ASSERT_NE(where.dli_fname, nullptr);
        EXPECT_EQ(where.dli_fname[0], '/');
        // Compares the files, not the spellings, so a path that still contains
        // "program/../program" is accepted.
        EXPECT_TRUE(fs::equivalent(where.dli_fname, fs::path(program) / "Alpha.zvp"));
        EXPECT_EQ(m.GetPlugin(0).FileName, "Alpha.zvp");
    }
    fs::current_path(cwd);
    EXPECT_EQ(boxes.shows, 0);
}

TEST_F(PluginHost, HostQueryAnswersByLowSixteenBits) {
    Install("fixture_alpha", "Alpha.zvp");
    TZVPluginManager m;
    m.LoadPlugins();
    auto* app = static_cast<TAppInfoRec*>(HostQuery(ZV_HQ_APP_INFO));
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(app->Language, "en");
    EXPECT_EQ(app->Version, ZV_HOST_INTERFACE_VERSION);
    EXPECT_EQ(app->Size, sizeof(TAppInfoRec));
    // Both numbers have 0x8001 in their low sixteen bits; the higher bit is ignored. Unknown
    // numbers such as 3 and 0 give null, so a plug-in has to check the result before casting it.
    EXPECT_EQ(HostQuery(0x18001), HostQuery(0x8001));
    EXPECT_NE(HostQuery(0x8001), nullptr);
    EXPECT_EQ(HostQuery(3), nullptr);
    EXPECT_EQ(HostQuery(0), nullptr);
    auto* settings = static_cast<TSettingsServicesRec*>(HostQuery(ZV_HQ_SETTINGS));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->Size, sizeof(TSettingsServicesRec));
    EXPECT_EQ(std::string(settings->AppDataFolder), DataFolder);
}

// The settings services as a plug-in calls them: through its own record.
class PluginServices : public PluginHost {
protected:
    std::unique_ptr<TZVPluginManager> m;
    TSettingsServicesRec* s = nullptr;
    TFileServicesRec* f = nullptr;
    void SetUp() override {
        PluginHost::SetUp();
        Install("fixture_alpha", "Alpha.zvp");
        m = std::make_unique<TZVPluginManager>();
        m->LoadPlugins();
        ASSERT_EQ(m->GetCount(), 1);
        // Takes the record the plug-in itself kept and asks through its HostQuery pointer, so the
        // tests use the same path as a plug-in and not the host's function directly.
        auto info = Sym<TPluginInfoRec* (*)()>(m->GetPlugin(0).Module, "FixtureInfo")();
        s = static_cast<TSettingsServicesRec*>(info->HostQuery(ZV_HQ_SETTINGS));
        f = static_cast<TFileServicesRec*>(info->HostQuery(ZV_HQ_FILE_SERVICES));
        ASSERT_TRUE(s && f);
    }
    void TearDown() override {
        // The manager goes first, so the plug-ins are unloaded while the settings and the entry
        // factory still exist.
        m.reset();
        PluginHost::TearDown();
    }
};

TEST_F(PluginServices, ValuesWrittenReachAnotherProcess) {
    const std::string key = "\\Plugins\\" + m->GetPlugin(0).Name;
    s->OpenKey(key.c_str());
    // Any value other than zero counts as true: the 5 comes back as -1 below.
    s->WriteBool("On", 5);
    s->WriteBool("Off", 0);
    // The low half comes first, then the high half, which together make 0x0123456789ABCDEF.
    s->WriteInt64("Big", 0x89ABCDEFu, 0x01234567u);
    const unsigned char bytes[] = {0, 1, 0xFF, 0x7F};
    s->WriteBinaryData("Bin", bytes, sizeof bytes);
    s->WriteString("Text", "grüße");
    s->WriteString("Empty", nullptr);
    s->WriteInteger("Count", -42);
    s->CloseKey();

    const std::string iniPath = ini;
    // The child opens a store of its own on the ini file, so it sees what reached the disk and not
    // this process's memory. It throws on a mismatch because a failed EXPECT would be noted only
    // in the child's copy of the test state.
    EXPECT_TRUE(RunInForkedChildren(1, [&](int) {
        auto store = CreateSettingsStore(ssIni, iniPath);
        TSettingsKeyGuard k(*store, "\\Plugins\\Alpha");
        unsigned char back[4] = {};
        if (!store->ReadBool("On") || store->ReadBool("Off") || store->ReadInt64("Big") != 0x0123456789ABCDEFll ||
            store->ReadBinaryData("Bin", back, 4) != 4 || std::memcmp(back, bytes, 4) != 0 ||
            store->ReadString("Text") != "grüße" || store->ReadInteger("Count") != -42)
            throw std::runtime_error("mismatch");
    }));

    s->OpenKey(key.c_str());
    // True is -1 and not 1, here as in ValueExists, DeleteValue and GetFileInfo. Callers have to
    // compare with zero.
    EXPECT_EQ(s->ReadBool("On"), -1);
    EXPECT_EQ(s->ReadBool("Off"), 0);
    EXPECT_EQ(s->ReadInt64("Big"), 0x0123456789ABCDEFll);
    EXPECT_EQ(s->ValueExists("Text"), -1);
    EXPECT_EQ(s->ValueExists("Nothing"), 0);
    EXPECT_EQ(s->ReadString("Nothing"), nullptr);
    // A value written from null reads as null, just like a missing one, so the result alone does
    // not tell the two apart.
    EXPECT_EQ(s->ReadString("Empty"), nullptr);
    char* text = s->ReadString("Text");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "grüße");
    // The text is the caller's own copy from malloc and has to be released with free.
    std::free(text);
    EXPECT_EQ(s->GetDataSize("Bin"), 4);
    // A buffer smaller than the value: nothing past it is written.
    unsigned char small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_LE(s->ReadBinaryData("Bin", small, 2), 2);
    EXPECT_EQ(small[2], 0xAA);
    EXPECT_EQ(small[3], 0xAA);
    auto names = BlockToStrings(s->GetValueNames());
    EXPECT_NE(std::find(names.begin(), names.end(), "Count"), names.end());
    EXPECT_EQ(s->DeleteValue("Count"), -1);
    EXPECT_EQ(s->ValueExists("Count"), 0);
    s->CloseKey();
    EXPECT_EQ(s->ReadInteger("Count"), 0); // no open key: neutral
}

// A plug-in entry that ends with its key open leaves the store usable by
// the program and by other threads.
TEST_F(PluginServices, KeyLeftOpenDoesNotLockTheStore) {
    std::thread([&] {
        s->OpenKey("\\Plugins\\Alpha");
        s->WriteInteger("Left", 1);
        // ends without CloseKey
    }).join();
    // Starts only after the first thread has ended. If that thread's open key still held the
    // store, this guard would wait for good.
    std::thread([&] {
        TSettingsKeyGuard k(*GlobalSettings, "\\Plugins\\Alpha");
        EXPECT_EQ(GlobalSettings->ReadInteger("Left"), 1);
    }).join();
    // Each thread has its own open key: this one has none.
    EXPECT_EQ(s->ValueExists("Left"), 0);
}

TEST_F(PluginServices, FileServices) {
    const std::string missing = temp / "new/sub/file.txt";
    EXPECT_EQ(f->OpenFile(missing.c_str(), ZV_HFO_READ), nullptr);
    // Create mode also makes the missing folders "new" and "sub". The read mode above returned
    // null.
    void* h = f->OpenFile(missing.c_str(), ZV_HFO_CREATE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(f->Write(h, "hello world", 11), 11);
    f->CloseFile(h);
    EXPECT_EQ(ReadText(missing), "hello world");

    h = f->OpenFile(missing.c_str(), ZV_HFO_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(f->GetSize(h), 11);
    EXPECT_EQ(f->Seek(h, 6, ZV_HSO_BEGINNING), 6);
    // The returned 0 is not the position. The file stays at 6, so the read below gets 11 - 6 = 5
    // bytes even though it asks for 8.
    EXPECT_EQ(f->Seek(h, 3, 0), 0); // unknown origin: no move
    char buf[8] = {};
    EXPECT_EQ(f->Read(h, buf, 8), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f->Seek(h, -5, ZV_HSO_END), 6);
    f->CloseFile(h);
    EXPECT_EQ(f->GetSize(nullptr), 0);
    EXPECT_EQ(f->Read(nullptr, buf, 1), 0);

    const std::string folder = temp / "new";
    for (uint16_t mode : {1, 3, 4}) EXPECT_EQ(f->OpenFile(folder.c_str(), mode), nullptr) << mode;

    // Mode 4 closed without a write: the folder and an empty file; other
    // modes open no missing file.
    const std::string empty = temp / "fresh/empty.bin";
    for (uint16_t mode : {1, 3}) EXPECT_EQ(f->OpenFile(empty.c_str(), mode), nullptr) << mode;
    // A refused open must leave nothing behind, not even the parent folder.
    EXPECT_FALSE(fs::exists(temp / "fresh"));
    h = f->OpenFile(empty.c_str(), ZV_HFO_CREATE);
    ASSERT_NE(h, nullptr);
    f->CloseFile(h);
    ASSERT_TRUE(fs::is_regular_file(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);

    TPluginFileInfoRec info{};
    // The fill makes each written byte visible. A failed call has to leave the whole record alone,
    // and a successful one still does not touch Version and Reserved, so their old content
    // remains.
    std::memset(&info, 0x5A, sizeof info);
    const TPluginFileInfoRec before = info;
    EXPECT_EQ(f->GetFileInfo((temp / "absent").c_str(), &info), 0);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(f->GetFileInfo(missing.c_str(), &info), -1);
    EXPECT_EQ(info.FileSize, 11);
    EXPECT_EQ(info.Version, before.Version);
    EXPECT_EQ(info.Reserved, before.Reserved);
    EXPECT_NE(info.ModifiedHigh, 0u);
}

} // namespace

namespace {

// Plug-ins read the script text on worker threads while a later zvcl
// replaces it: every text they saw stays readable.
TEST(PluginScriptText, EveryPublishedTextStaysAlive) {
    auto* rec = static_cast<TScriptTextRec*>(HostQuery(ZV_HQ_SCRIPT_TEXT));
    ASSERT_NE(rec, nullptr);
    // Two places hold the text: the record read by ZVScriptText and the one behind
    // PluginScriptText. Both outlive a test, so they are cleared before and after.
    ClearPluginScriptText();
    SetHostScriptText(nullptr);
    EXPECT_EQ(ZVScriptText(rec), nullptr);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::string last;
        while (!stop.load()) {
            // Copying into the string reads up to the closing NUL, so a text released too early
            // would be touched here.
            if (const char* t = ZVScriptText(rec)) last = t; // reads the whole text each time
            if (const char* t = PluginScriptText()) last = t;
        }
    });
    std::vector<const char*> seen;
    for (int i = 0; i < 200; ++i) {
        // The argument is a temporary that ends with this statement, so the returned pointer has
        // to lead to a copy the publisher keeps.
        const char* t = PublishPluginScriptText("text " + std::to_string(i));
        SetHostScriptText(t);
        seen.push_back(t);
    }
    stop = true;
    reader.join();
    EXPECT_STREQ(ZVScriptText(rec), "text 199");
    EXPECT_STREQ(seen[0], "text 0");
    ClearPluginScriptText();
    SetHostScriptText(nullptr);
    EXPECT_EQ(PluginScriptText(), nullptr);
    // Clearing only takes back the current text. Pointers handed out earlier must stay readable,
    // since a worker thread may still hold one.
    EXPECT_STREQ(seen[5], "text 5");
}

} // namespace
