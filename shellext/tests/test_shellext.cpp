// The context-menu extension loaded by the harness that stands in for the
// desktop shell, on items in temporary folders, with the registry of a
// temporary configuration folder.
#include "zvShellHarness.h"

#include "zv2Run.h"
#include "zvAtomicFile.h"
#include "zvChildProcesses.h"
#include "zvRegistry.h"
#include "zvRunProgram.h"
#include "zvTempFolder.h"
#include "zvTestEnv.h"
#include "zvTestWatchdog.h"
#include "zvUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kExtensionKey = "Software\\Tresswick Software\\Zorvane\\ZVShellEx";
const char* const kSettingsKey = "Software\\Tresswick Software\\Zorvane\\Settings";

// Defined symbols that a library exports, sorted.
std::vector<std::string> ExportedSymbols(const std::string& library) {
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's listing.
    const std::string listing =
        (fs::temp_directory_path() / ("zv-nm-" + std::to_string(::getpid()))).string();
    // The single quotes keep blanks in either path from splitting the shell command. With
    // --defined-only the symbols the library merely imports stay out of the list.
    const std::string command = "nm -D --defined-only '" + library + "' > '" + listing + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> names;
    // The stream holds its own copy of the text, so the listing can be removed before the lines
    // are parsed.
    std::istringstream lines(ReadWholeFile(listing));
    fs::remove(listing);
    for (std::string line; std::getline(lines, line);) {
        // A line reads as address, type and name. One with fewer than three fields leaves name
        // empty and is skipped.
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (!name.empty()) names.push_back(name);
    }
    // The callers compare with lists written in alphabetical order, so the order in which nm
    // prints must not matter.
    std::sort(names.begin(), names.end());
    return names;
}

// Members are built in the order written and destroyed in reverse. The temporary folder therefore
// has to stay first: the paths and the configuration override are derived from it, and it must
// outlive the host that loaded a library from inside it.
class ShellExt : public ::testing::Test {
protected:
    TTempFolder tmp{"zv-shellext"};
    fs::path lib = tmp.Path() / "program";
    fs::path items = tmp.Path() / "items";
    TEnvOverride config{"XDG_CONFIG_HOME", (tmp.Path() / "config").string()};
    // Held by pointer because the library copy has to exist before the host can load it, which is
    // only true part way through SetUp.
    std::unique_ptr<TShellHost> host;

    void SetUp() override {
        fs::create_directories(lib);
        fs::create_directories(items / "dirA");
        fs::create_directories(items / "dirB");
        // The names matter more than the contents: x.zip and snap.zvss serve the rows about
        // archive masks and snapshots.
        for (const char* name : {"a.txt", "b.txt", "report.txt", "x.zip", "snap.zvss"})
            std::ofstream(items / name) << name;
        // A copy beside the stand-in program, found by the folder it was loaded from.
        fs::copy_file(SHELLEXT_LIBRARY, lib / "ZVShellEx64.so");
        host = std::make_unique<TShellHost>((lib / "ZVShellEx64.so").string());
        // Taking the starts also empties the record, so a test counts only those it causes itself.
        ShimTakeProcessStarts();
    }
    // The menus of the test body are gone by now because their TMenuRun objects were locals. The
    // host is dropped before counting, so whatever the library frees at the end is freed too, and
    // a count above zero is a leak.
    void TearDown() override {
        host.reset();
        EXPECT_EQ(ShimLiveBitmapCount(), 0u);
        EXPECT_EQ(ShimLiveMenuCount(), 0u);
    }

    std::string Item(const std::string& name) const { return (items / name).string(); }
    // "@" stands for the items folder.
    std::string Expand(std::string text) const {
        // Each search begins again at the front, so the path of the items folder must not contain
        // "@" itself. "F@/a.txt" becomes "F", the items folder and "/a.txt".
        for (size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, items.string());
        return text;
    }
    // Creates the key when it is absent, as it is after ResetRegistry. A failed assertion here
    // leaves only this helper, and the calling test goes on.
    void SetValue(const char* key, const std::string& name, const std::string& value) {
        TZVRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteString(name, value);
    }
    // The remembered left side; "(none)" when not stored.
    std::string Linked() {
        // A missing key and a missing value read alike, so a test needn't care whether the key was
        // ever created.
        TZVRegistry reg(HKEY_CURRENT_USER);
        if (!reg.OpenKeyReadOnly(kExtensionKey) || !reg.ValueExists("Linked")) return "(none)";
        return reg.ReadString("Linked");
    }
    // Records how it was started into the file ZV_DUMP_FILE names (working
    // folder, descriptors, session, arguments after the program).
    void StandInProgram() { fs::copy_file(ARGV_DUMP_TOOL, lib / "zv2"); }
    // A fresh registry holding the remembered side ("@" the items folder; empty: none).
    void ResetRegistry(const std::string& linked = {}) {
        // Deletes the parent of both the extension's key and the settings key, so the viewers,
        // option words and archive masks of an earlier row go as well. Call it before storing
        // values for a row, not after.
        TZVRegistry reg(HKEY_CURRENT_USER);
        reg.DeleteKey("Software\\Tresswick Software");
        if (!linked.empty()) SetValue(kExtensionKey, "Linked", Expand(linked));
    }
    std::vector<std::string> Expand(const std::vector<std::string>& selection) const {
        std::vector<std::string> paths;
        for (const std::string& p : selection)
            paths.push_back(Expand(p));
        return paths;
    }
};

// The lists are compared whole, so one additional exported symbol fails the test just as a missing
// one does.
TEST_F(ShellExt, OnlyTheClassObjectAndUnloadEntriesAreExported) {
    EXPECT_EQ(ExportedSymbols(SHELLEXT_LIBRARY),
              (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
    EXPECT_EQ(ExportedSymbols(SWITCH_LIBRARY),
              (std::vector<std::string>{"Install", "IsInstalled", "Uninstall"}));
}

TEST_F(ShellExt, TheClassObjectAndTheObjectsItMakes) {
    // Starts out as a non-null address, so the null check after the first refused call proves that
    // the call cleared it.
    void* object = &object;
    const CLSID other{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ(host->GetClassObject(&other, &IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(host->GetClassObject(&CLSID_ZVShellExt, &IID_IContextMenu, &object), E_NOINTERFACE);
    // The refused requests must leave no reference behind that would keep the library loaded.
    EXPECT_EQ(host->CanUnloadNow(), S_OK);

    ASSERT_EQ(host->GetClassObject(&CLSID_ZVShellExt, &IID_IUnknown, &object), S_OK);
    auto* factory = static_cast<IClassFactory*>(object);
    EXPECT_EQ(host->CanUnloadNow(), S_FALSE);
    // No matching LockServer(0) follows, yet the test ends by expecting S_OK from CanUnloadNow.
    // The lock must succeed without counting as a reason to stay loaded.
    EXPECT_EQ(factory->LockServer(1), S_OK);
    // Any object will do as the outer one, because a non-null outer is refused whatever it is.
    TDropData outer({});
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDataObject, &object), E_NOINTERFACE);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, &object), S_OK);
    auto* menu = static_cast<IContextMenu*>(object);
    // This was the only reference to the factory. The extension object it made must keep the
    // library loaded without it.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(host->CanUnloadNow(), S_FALSE);

    // Both faces share one count and answer one identity.
    void *init = nullptr, *unknownFromMenu = nullptr, *unknownFromInit = nullptr, *menuAgain = nullptr;
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, &init), S_OK);
    ASSERT_EQ(menu->QueryInterface(IID_IUnknown, &unknownFromMenu), S_OK);
    auto* initFace = static_cast<IShellExtInit*>(init);
    ASSERT_EQ(initFace->QueryInterface(IID_IUnknown, &unknownFromInit), S_OK);
    ASSERT_EQ(initFace->QueryInterface(IID_IContextMenu, &menuAgain), S_OK);
    EXPECT_EQ(unknownFromMenu, unknownFromInit);
    EXPECT_EQ(menuAgain, menu);
    EXPECT_EQ(menu->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The count is one from CreateInstance, four from the successful QueryInterface calls and one
    // from this AddRef, which makes 6. The refused request for IClassFactory must not have added
    // any. Five releases then leave 5, 4, 3, 2 and 1, and the last reference is dropped through
    // the other face.
    EXPECT_EQ(menu->AddRef(), 6u);
    for (ULONG left = 5; left > 0; --left)
        EXPECT_EQ(menu->Release(), left);
    EXPECT_EQ(host->CanUnloadNow(), S_FALSE);
    EXPECT_EQ(initFace->Release(), 0u);
    EXPECT_EQ(host->CanUnloadNow(), S_OK);
}

TEST_F(ShellExt, ASelectionOtherThanOneOrTwoItemsGetsNoMenu) {
    TMenuRun run(*host);
    void* init = nullptr;
    run.Menu->QueryInterface(IID_IShellExtInit, &init);
    auto* face = static_cast<IShellExtInit*>(init);
    EXPECT_EQ(face->Initialize(nullptr, nullptr, nullptr), E_FAIL);
    TDropData refusing({Item("a.txt")}, true);
    EXPECT_EQ(face->Initialize(nullptr, &refusing, nullptr), E_FAIL);
    // Returns the reference QueryInterface gave. The object itself stays alive through run, which
    // is used again below.
    face->Release();
    EXPECT_EQ(run.Initialize({}), E_FAIL);
    EXPECT_EQ(run.Initialize({Item("a.txt"), Item("b.txt"), Item("report.txt")}), E_FAIL);
    // Both items exist and the count is right, so only the mix of a folder and a file can cause
    // this refusal.
    EXPECT_EQ(run.Initialize({Item("dirA"), Item("a.txt")}), E_FAIL);
    // Nothing was loaded for a refused selection.
    EXPECT_EQ(ShimLiveBitmapCount(), 0u);
}

TEST_F(ShellExt, TheMenuOfEachSelection) {
    // With ".txt" added these make names of 39, 40 and 45 characters. The first is shown whole;
    // the other two are cut to their first 36 characters plus "...", so no label shows more than
    // 39 characters of a name. For the name of 40 the cut falls exactly before ".txt".
    const std::string name39(35, 'n'), name40(36, 'n'), name45(41, 'n');
    struct Row {
        const char* name;
        std::vector<std::string> selection; // names in the items folder
        std::string linked;                 // "@" the items folder; empty: none stored
        // Here and in archiveMasks nullptr means that no value is stored for the row.
        const char* viewers;
        const char* archiveMasks;
        HRESULT init;
        std::string menu;
    };
    const std::string select = "; Select Left Side to Compare [";
    // Identifiers count up from 100 in menu order, and the submenu item takes one itself. "A;;B,C"
    // gives compare 100, submenu 101, viewers 102 to 104 and select 105, so both separators split
    // the list and the empty entry between them is dropped. A remembered side is offered only when
    // its kind matches the selected item, in either letter case. Item 7 stands for an entry the
    // shell already had, which the extension must leave in place.
    const std::vector<Row> rows = {
        {"one file, nothing remembered",
         {"a.txt"},
         "",
         "A;B",
         nullptr,
         S_OK,
         "Open [7]" + select + "100 HALF]"},
        {"one file after a folder",
         {"a.txt"},
         "D@/dirA",
         "A;B",
         nullptr,
         S_OK,
         "Open [7]" + select + "100 HALF]"},
        {"one file after a file",
         {"a.txt"},
         "F@/report.txt",
         nullptr,
         nullptr,
         S_OK,
         "Open [7]; Compare to \"report.txt\" [100 FULL]" + select + "101 HALF]"},
        {"viewers A;;B,C",
         {"a.txt"},
         "F@/report.txt",
         "A;;B,C",
         nullptr,
         S_OK,
         "Open [7]; Compare to \"report.txt\" [100 FULL]; Compare using [101 FULL] {A [102]; B [103]; C "
         "[104]}" +
             select + "105 HALF]"},
        {"a leading separator lists no viewer",
         {"a.txt"},
         "F@/report.txt",
         ";A",
         nullptr,
         S_OK,
         "Open [7]; Compare to \"report.txt\" [100 FULL]" + select + "101 HALF]"},
        {"remembered name of 39 characters",
         {"a.txt"},
         "F@/" + name39 + ".txt",
         nullptr,
         nullptr,
         S_OK,
         "Open [7]; Compare to \"" + name39 + ".txt\" [100 FULL]" + select + "101 HALF]"},
        {"remembered name of 40 characters",
         {"a.txt"},
         "F@/" + name40 + ".txt",
         nullptr,
         nullptr,
         S_OK,
         "Open [7]; Compare to \"" + name40 + "...\" [100 FULL]" + select + "101 HALF]"},
        {"remembered name of 45 characters",
         {"a.txt"},
         "F@/" + name45 + ".txt",
         nullptr,
         nullptr,
         S_OK,
         "Open [7]; Compare to \"" + name45.substr(0, 36) + "...\" [100 FULL]" + select + "101 HALF]"},
        {"kind letter in lower case, one folder",
         {"dirB"},
         "d@/dirA",
         "A",
         nullptr,
         S_OK,
         "Open [7]; Compare to \"dirA\" [100 FULL]" + select + "101 HALF]"},
        {"a remembered value too short",
         {"a.txt"},
         "F",
         nullptr,
         nullptr,
         S_OK,
         "Open [7]" + select + "100 HALF]"},
        {"two folders", {"dirA", "dirB"}, "", "A;B", nullptr, S_OK, "Open [7]; Compare [100 FULL]"},
        {"two files",
         {"a.txt", "b.txt"},
         "F@/report.txt",
         "A",
         nullptr,
         S_OK,
         "Open [7]; Compare [100 FULL]; Compare using [101 FULL] {A [102]}"},
        {"a folder and a file", {"dirA", "a.txt"}, "", nullptr, nullptr, E_FAIL, "Open [7]"},
        {"an archive pairs with a folder",
         {"x.zip", "dirA"},
         "",
         "A",
         "*.gz;*.zip",
         S_OK,
         "Open [7]; Compare [100 FULL]"},
        {"an archive without its mask is a file", {"x.zip", "dirA"}, "", nullptr, "*.gz", E_FAIL, "Open [7]"},
        {"a snapshot is always folder-like",
         {"snap.zvss", "dirA"},
         "",
         nullptr,
         "",
         S_OK,
         "Open [7]; Compare [100 FULL]"},
        {"a missing item is not folder-like",
         {"gone", "a.txt"},
         "",
         nullptr,
         nullptr,
         S_OK,
         "Open [7]; Compare [100 FULL]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Has to come before the values below are stored, since it deletes the keys they live in.
        ResetRegistry(row.linked);
        if (row.viewers) SetValue(kExtensionKey, "Viewers", row.viewers);
        if (row.archiveMasks) SetValue(kSettingsKey, "ArchiveMasks", row.archiveMasks);
        std::vector<std::string> paths;
        for (const std::string& name : row.selection)
            paths.push_back(Item(name));
        TMenuRun run(*host);
        EXPECT_EQ(run.Initialize(paths), row.init);
        // Called even when Initialize refused the selection, in which case the menu must stay as
        // it was and the result must be 0. For the row "two files" the expected text has four
        // brackets; less the one of the shell's own item, that makes 3.
        const HRESULT used = run.Query();
        EXPECT_EQ(DescribeMenu(run.Popup), row.menu);
        // The identifiers used: every item but the shell's own.
        EXPECT_EQ(used, HRESULT(std::count(row.menu.begin(), row.menu.end(), '[') - 1));
        // An accepted selection has at least one item added at the end, so the last item belongs
        // to the extension and must carry its bitmap.
        if (row.init == S_OK) {
            const std::vector<TShimMenuItem> menu = ShimMenuItems(run.Popup);
            EXPECT_EQ(ShimBitmapWidth(menu.back().Checked), 16);
            EXPECT_EQ(ShimBitmapHeight(menu.back().Checked), 16);
        }
    }
}

// Two files with viewers stored would normally get a compare item and a submenu, so an unchanged
// menu here is due to the flag alone. Query returns S_OK, which is 0 identifiers used, and offset
// 0 then names no command.
TEST_F(ShellExt, TheDefaultOnlyFlagAddsNothing) {
    SetValue(kExtensionKey, "Viewers", "A;B");
    TMenuRun run(*host);
    ASSERT_EQ(run.Initialize({Item("a.txt"), Item("b.txt")}), S_OK);
    EXPECT_EQ(run.Query(CMF_DEFAULTONLY), S_OK);
    EXPECT_EQ(DescribeMenu(run.Popup), "Open [7]");
    EXPECT_EQ(run.Invoke(0), E_INVALIDARG);
}

TEST_F(ShellExt, HelpTextsInWideAndNarrowForm) {
    const std::string one = "Compare selected item with previously selected Left Side, using Zorvane";
    const std::string two = "Compare selected items using Zorvane";
    const std::string select =
        "Remembers selected item for later comparison using Zorvane.  Right-click another "
        "item to start the comparison.";
    SetValue(kExtensionKey, "Linked", "F" + Item("report.txt"));
    SetValue(kExtensionKey, "Viewers", "A;B");
    TMenuRun single(*host), pair(*host);
    ASSERT_EQ(single.Initialize({Item("a.txt")}), S_OK);
    // The offsets are 0 for compare to, 1 for the submenu, 2 and 3 for the viewers and 4 for
    // select. The pair has no select item, so its four offsets end at 3 and offset 4 is outside
    // its menu.
    ASSERT_EQ(single.Query(), 5); // compare to, using {A, B}, select
    ASSERT_EQ(pair.Initialize({Item("a.txt"), Item("b.txt")}), S_OK);
    ASSERT_EQ(pair.Query(), 4);

    // The buffer is one character longer than the size passed and filled with "#". A text not
    // terminated within its size would run on into those marks and fail the comparison. A size of
    // 8 therefore yields 7 characters and the terminator.
    auto narrow = [](IContextMenu* menu, uintptr_t offset, uint32_t size, HRESULT& hr) {
        std::string buffer(size + 1, '#');
        hr = menu->GetCommandString(offset, GCS_HELPTEXTA, nullptr, buffer.data(), size);
        return std::string(buffer.c_str());
    };
    // The size counts UTF-16 units, not bytes, so the same rows and the same cut at 7 characters
    // serve both forms.
    auto wide = [](IContextMenu* menu, uintptr_t offset, uint32_t size, HRESULT& hr) {
        std::u16string buffer(size + 1, u'#');
        hr = menu->GetCommandString(offset, GCS_HELPTEXTW, nullptr, reinterpret_cast<char*>(buffer.data()),
                                    size);
        return WideToUtf8(std::u16string(buffer.c_str()));
    };
    struct Row {
        const char* name;
        IContextMenu* menu;
        uintptr_t offset;
        uint32_t size;
        HRESULT hr;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"compare to", single.Menu, 0, 200, S_OK, one},
        {"select", single.Menu, 4, 200, S_OK, select},
        {"compare", pair.Menu, 0, 200, S_OK, two},
        {"cut to the buffer", pair.Menu, 0, 8, S_OK, two.substr(0, 7)},
        {"submenu", single.Menu, 1, 200, E_INVALIDARG, ""},
        {"viewer", single.Menu, 2, 200, E_INVALIDARG, ""},
        {"not in the menu", pair.Menu, 4, 200, E_INVALIDARG, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HRESULT hr = S_OK;
        const std::string n = narrow(row.menu, row.offset, row.size, hr);
        EXPECT_EQ(hr, row.hr);
        // The text is compared only on success; what a refused call leaves in the buffer is not
        // laid down.
        if (row.hr == S_OK) {
            EXPECT_EQ(n, row.text);
        }
        const std::string w = wide(row.menu, row.offset, row.size, hr);
        EXPECT_EQ(hr, row.hr);
        if (row.hr == S_OK) {
            EXPECT_EQ(w, row.text);
        }
    }
    char buffer[64];
    // Offset 0 is a valid command here, so the refusal is about the kind of text asked for and not
    // about the offset.
    EXPECT_EQ(pair.Menu->GetCommandString(0, GCS_VERBA, nullptr, buffer, sizeof buffer), E_NOTIMPL);
    EXPECT_EQ(pair.Menu->GetCommandString(0, GCS_VALIDATEA, nullptr, buffer, sizeof buffer), E_NOTIMPL);
}

// The variable is set in this process and reaches the started program through the environment it
// inherits. The base class, and with it the temporary folder, is complete before these members use
// its path.
class ShellExtInvoke : public ShellExt {
protected:
    fs::path dump = tmp.Path() / "started";
    TEnvOverride dumpFile{"ZV_DUMP_FILE", dump.string()};

    // The stand-in's records, once it has written them.
    std::vector<std::string> WaitForStart() {
        // Bounds the loop below, which would otherwise wait forever if the program never started.
        Watchdog watchdog(std::chrono::seconds(60));
        // The file is read as soon as it exists, so the program has to make it appear with all its
        // records in it.
        while (!fs::exists(dump))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<std::string> records;
        const std::string bytes = ReadWholeFile(dump.string());
        // Every record ends with a zero byte, the last one included, because the position moves on
        // from the terminator found. The bytes a, 0, b, 0 give "a" with the position at 2, then
        // "b" with the position at 4, which is the end. An empty argument stays as an empty
        // record.
        for (size_t at = 0; at < bytes.size();) {
            const size_t end = bytes.find('\0', at);
            records.push_back(bytes.substr(at, end - at));
            at = end + 1;
        }
        // Without this the next row would find the old file at once and read the records of the
        // wrong start.
        fs::remove(dump);
        return records;
    }
};

TEST_F(ShellExtInvoke, CommandsStartTheProgramBesideTheLibraryWithTheArgumentVector) {
    StandInProgram();
    // Names a command line could take for switches or cut in two.
    const std::string odd = "@/-rf \"quoted\" name.txt";
    // Each of the six folders adds 56 characters with its slash and the file name adds 14, so the
    // path is 350 characters longer than the items folder. No single name exceeds 55 characters,
    // so only the whole path is long.
    std::string deep = "@";
    for (int i = 0; i < 6; ++i)
        deep += "/folder number " + std::to_string(i) + std::string(40, 'x');
    deep += "/deep file.txt";
    fs::create_directories(Expand(deep.substr(0, deep.rfind('/'))));
    std::ofstream(Expand(odd)) << "odd";
    std::ofstream(Expand(deep)) << "deep";
    ASSERT_GT(Expand(deep).size(), 260u);

    struct Row {
        const char* name;
        std::vector<std::string> selection; // "@" the items folder
        std::string linked;                 // stored before; empty: none
        const char* option;                 // CmdLineOption; nullptr none
        uint16_t offset;
        std::vector<std::string> args; // after the program; empty: nothing started
        std::string linkedAfter;
    };
    // Option words come first, then "--", then the paths, so that a path beginning with "-" is not
    // read as a switch. In the row of option words the quotes group "-title1=left side" into one
    // argument and are dropped, and the double blank adds no empty argument. Offset 3 is viewer B
    // because compare, the submenu and viewer A take 0 to 2. A remembered side goes before the
    // selected item. Where no compare item is offered, as for a folder after a remembered file,
    // offset 0 is the select command.
    const std::vector<Row> rows = {
        {"compare two files", {"@/a.txt", "@/b.txt"}, "", nullptr, 0, {"--", "@/a.txt", "@/b.txt"}, "(none)"},
        {"option words",
         {"@/a.txt", "@/b.txt"},
         "",
         "/ro \"-title1=left side\"  --qc=rules",
         0,
         {"/ro", "-title1=left side", "--qc=rules", "--", "@/a.txt", "@/b.txt"},
         "(none)"},
        {"a viewer",
         {"@/a.txt", "@/b.txt"},
         "",
         nullptr,
         3,
         {"--fv=B", "--", "@/a.txt", "@/b.txt"},
         "(none)"},
        {"compare to the remembered side",
         {"@/a.txt"},
         "F@/report.txt",
         nullptr,
         0,
         {"--", "@/report.txt", "@/a.txt"},
         "(none)"},
        {"two items forget the remembered side",
         {"@/dirA", "@/dirB"},
         "F@/report.txt",
         nullptr,
         0,
         {"--", "@/dirA", "@/dirB"},
         "(none)"},
        {"odd and long paths arrive as they are", {odd, deep}, "", nullptr, 0, {"--", odd, deep}, "(none)"},
        {"a remembered long path", {odd}, "F" + deep, nullptr, 0, {"--", deep, odd}, "(none)"},
        {"select a file", {"@/a.txt"}, "", nullptr, 0, {}, "F@/a.txt"},
        {"select a folder in place of a file", {"@/dirA"}, "F@/report.txt", nullptr, 0, {}, "D@/dirA"},
        {"select a long path", {deep}, "", nullptr, 0, {}, "F" + deep},
    };
    // A descriptor the shell leaves inheritable.
    const int inheritable = ::open((tmp.Path() / "inheritable").c_str(), O_CREAT | O_RDWR, 0600);
    // Below 3 it would be one of the standard descriptors, and the check that only 0, 1 and 2
    // reach the program would prove nothing.
    ASSERT_GE(inheritable, 3);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetRegistry(row.linked);
        SetValue(kExtensionKey, "Viewers", "A;B");
        if (row.option) SetValue(kExtensionKey, "CmdLineOption", row.option);
        TMenuRun run(*host);
        ASSERT_EQ(run.Initialize(Expand(row.selection)), S_OK);
        ASSERT_GT(run.Query(), 0);
        // Taken before the command runs, so that children which already existed are not blamed on
        // it.
        const std::vector<pid_t> before = ChildPids();
        EXPECT_EQ(run.Invoke(row.offset), S_OK);
        EXPECT_EQ(Linked(), Expand(row.linkedAfter));
        const auto starts = ShimTakeProcessStarts();
        // Select only stores the item. Going on would wait for a file that no program is going to
        // write.
        if (row.args.empty()) {
            EXPECT_TRUE(starts.empty());
            continue;
        }
        // The full path beside the loaded copy is expected, not a bare name that would be looked
        // up in PATH.
        std::vector<std::string> expected = {(lib / "zv2").string()};
        for (const std::string& a : row.args)
            expected.push_back(Expand(a));
        // Must be an assertion that stops the test, since the next line reads the first element.
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0], expected);
        // Nothing of this process's is left to reap.
        EXPECT_EQ(NewChildPids(before), std::vector<pid_t>{});
        // Only the standard descriptors, in a session of its own, from the shell's folder.
        std::vector<std::string> records = WaitForStart();
        // Working folder, descriptors and session come ahead of the arguments, so fewer than three
        // records means an incomplete one.
        ASSERT_GE(records.size(), 3u);
        EXPECT_EQ(fs::canonical(records[0]), fs::current_path());
        // The folder was compared in canonical form, where links are resolved, and is taken out so
        // that the rest can be compared literally.
        records.erase(records.begin());
        std::vector<std::string> recorded = {"fds=0,1,2", "session=own"};
        // The program's own path is left out because the records hold only the arguments after it.
        recorded.insert(recorded.end(), expected.begin() + 1, expected.end());
        EXPECT_EQ(records, recorded);
    }
    ::close(inheritable);
}

TEST_F(ShellExtInvoke, AStartThatFailsRemembersTheFirstItem) {
    // No program beside the library.
    struct Row {
        const char* name;
        std::vector<std::string> selection;
        std::string linked;
        std::string linkedAfter;
    };
    // What gets stored is the first item of the selection, not the first path of the command. With
    // dirA remembered and dirB selected, dirB replaces dirA.
    const std::vector<Row> rows = {
        {"two files", {"@/a.txt", "@/b.txt"}, "", "F@/a.txt"},
        {"compare to a remembered folder", {"@/dirB"}, "D@/dirA", "D@/dirB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetRegistry(row.linked);
        TMenuRun run(*host);
        ASSERT_EQ(run.Initialize(Expand(row.selection)), S_OK);
        ASSERT_GT(run.Query(), 0);
        // The failed start is not reported to the shell: the command still returns S_OK, and the
        // one attempt is still recorded.
        EXPECT_EQ(run.Invoke(0), S_OK);
        EXPECT_EQ(ShimTakeProcessStarts().size(), 1u);
        EXPECT_EQ(Linked(), Expand(row.linkedAfter));
    }
}

TEST_F(ShellExtInvoke, VerbsAsTextAndOffsetsNotInTheMenuAreRefused) {
    StandInProgram();
    SetValue(kExtensionKey, "Viewers", "A");
    TMenuRun run(*host);
    ASSERT_EQ(run.Initialize({Item("a.txt"), Item("b.txt")}), S_OK);
    ASSERT_EQ(run.Query(), 3);
    // The verb is a pointer to real text here, whereas the shell passes a menu offset in the same
    // field. The extension has to tell the two apart before using it.
    CMINVOKECOMMANDINFO info{};
    info.lpVerb = "compare";
    EXPECT_EQ(run.Menu->InvokeCommand(&info), E_INVALIDARG);
    EXPECT_EQ(run.Invoke(1), E_INVALIDARG); // the submenu item itself
    // With one viewer the menu has offsets 0 to 2, so 3 is the first beyond the end and 77 is far
    // beyond it.
    EXPECT_EQ(run.Invoke(3), E_INVALIDARG);
    EXPECT_EQ(run.Invoke(77), E_INVALIDARG);
    // A refusal must also have no side effects: nothing started and no item remembered.
    EXPECT_TRUE(ShimTakeProcessStarts().empty());
    EXPECT_EQ(Linked(), "(none)");
}

// zv2 itself, asked for a quick comparison, names the path it was handed.
TEST_F(ShellExtInvoke, TheRealProgramGetsThePathsUnchanged) {
    fs::create_symlink(ZV2_BINARY, lib / "zv2");
    // A quick comparison ends by itself and reports on standard error, so the test needs no
    // window.
    SetValue(kExtensionKey, "CmdLineOption", "/qc");
    // The item does not exist, so zv2 must quote the path in its complaint. The leading dash, the
    // blanks and the quotes would show any change made on the way. The menu accepts it beside
    // a.txt because a missing item counts as a file.
    const std::string missing = Item("-missing \"quoted\" name.txt");
    TMenuRun run(*host);
    ASSERT_EQ(run.Initialize({Item("a.txt"), missing}), S_OK);
    ASSERT_EQ(run.Query(), 1);

    // The program writes to the standard error it is given: this process's, for the moment.
    const fs::path errFile = tmp.Path() / "zv2-stderr.txt";
    const int err = ::open(errFile.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const int saved = ::dup(2);
    ::dup2(err, 2);
    // The started program inherits descriptor 2 as it is at this moment. It keeps the file after
    // the lines below give this process its own standard error back.
    const HRESULT hr = run.Invoke(0);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(err);
    EXPECT_EQ(hr, S_OK);

    Watchdog watchdog(std::chrono::seconds(120));
    const std::string expected = "zv2: " + missing + " does not exist";
    std::string text;
    // Waits for a full line rather than for any text, since the program may still be writing when
    // the file is read.
    while ((text = ReadWholeFile(errFile.string())).find('\n') == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// Reference counts taken and dropped on many threads at once stay exact.
TEST_F(ShellExt, ManyThreadsTakingAndReleasingReferences) {
    // This first reference is held until the end, so no thread can bring the count to zero while
    // others use the object.
    IContextMenu* shared = host->NewExtension();
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Each round gives back what it takes, one reference through each face, so a lost
            // update shows up as a wrong count at the end.
            for (int i = 0; i < kRounds; ++i) {
                shared->AddRef();
                void* init = nullptr;
                shared->QueryInterface(IID_IShellExtInit, &init);
                static_cast<IShellExtInit*>(init)->Release();
                shared->Release();
                // Also strains the library's count of living objects: rounds 0, 50 and so on to
                // 1950 make 40 objects per thread, 320 in all.
                if (i % 50 == 0) host->NewExtension()->Release();
            }
        });
    for (auto& t : threads)
        t.join();
    // All threads have been joined, so the count must be back at the first reference and this
    // AddRef must give 2.
    EXPECT_EQ(shared->AddRef(), 2u);
    EXPECT_EQ(shared->Release(), 1u);
    EXPECT_EQ(host->CanUnloadNow(), S_FALSE);
    EXPECT_EQ(shared->Release(), 0u);
    EXPECT_EQ(host->CanUnloadNow(), S_OK);
}

} // namespace
