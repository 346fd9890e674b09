/*
 * Exercises Open With command expansion and launching, line filter classes, the code page table,
 * and the storage of menu and toolbar settings. Most tests walk a table of rows, so a new case is
 * usually one more row, and the streamed text names the row that failed. The Open With tests turn
 * a record and one or two targets into an argument list, and some pass that list on to a real
 * process. The settings tests share a fixture that keeps an XML store in a temporary folder; they
 * save, reopen the store and read back, so the values checked come through a fresh store object.
 */
#include "zvDispatcher.h"
#include "zvProcess.h"
#include "zvShared.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Builds a record in which only the command line and the path delimiter vary. With the default
// empty delimiter, expanded paths keep their forward slashes.
TOpenWithRec Rec(const std::string& commandLine, const std::string& delimiter = {}) {
    TOpenWithRec r;
    r.Description = "Tool";
    r.CommandLine = commandLine;
    r.PathDelimiter = delimiter;
    return r;
}

// ---- Open With

TEST(OpenWith, CommandLinesExpandArgumentByArgument) {
    // The value holds a blank on purpose: an unquoted %ZV_TEST_TOOL_HOME% must still give the
    // single argument "/opt/tool home", which shows that the command is split before variables are
    // replaced.
    setenv("ZV_TEST_TOOL_HOME", "/opt/tool home", 1);
    // Each target is a full path and a line number. The differing numbers, 7 and 12, show which
    // entry a %l was taken from.
    const TOpenWithTarget a{"/home/u/src/a b.txt", 7};
    const TOpenWithTarget b{"/home/u/other/file.tar.gz", 12};
    const TOpenWithTarget dash{"/work/-rf", 1};
    // Both the folder and the name begin with a dash, so relative paths, bare names and folder
    // macros can each produce an argument that a program would read as an option.
    const TOpenWithTarget dashFolder{"/work/-d/-x.tar.gz", 1};
    const TOpenWithTarget hidden{"/h/.profile", 1};
    // Blanks, quotes, a newline and shell operators in one name: expansion must copy them
    // unchanged into one argument, without splitting or quoting.
    const TOpenWithTarget hostile{"/t/a; rm -rf $HOME `x` \"q\"\nz|y", 1};
    // One command with its entries and the exact argument list it must give. A null e2 means that
    // just one file was selected, and an empty base means there is no folder to be relative to.
    struct Row {
        const char* what;
        std::string command;
        const TOpenWithTarget* e1;
        const TOpenWithTarget* e2;
        std::string base;
        std::string delimiter;
        TStringList expected;
    };
    // A repeated macro moves on to the second entry, counted per macro: "ed --line=%l %f %l" gives
    // 7, the first path, then 12. With no second entry a repeat stays on the first, while an
    // explicit digit 2 gives an empty argument that is kept. When no file macro is found after the
    // program, the first path is appended, which is why "%f -x" ends with it. The "./" guard is
    // added where an expanded argument would start with a dash, so "x%F" and "--name=%n" go
    // without it.
    const Row rows[] = {
        {"no macro appends the first path", "editor", &a, nullptr, "", "", {"editor", a.FullPath}},
        {"quoted program with blanks",
         "\"/opt/my editor/ed\" %f",
         &a,
         nullptr,
         "",
         "",
         {"/opt/my editor/ed", a.FullPath}},
        {"second %f takes the second entry", "diff %f %f", &a, &b, "", "", {"diff", a.FullPath, b.FullPath}},
        {"digits choose the entry", "diff %f2 %f1", &a, &b, "", "", {"diff", b.FullPath, a.FullPath}},
        {"line numbers", "ed --line=%l %f %l", &a, &b, "", "", {"ed", "--line=7", a.FullPath, "12"}},
        {"name parts",
         "t %n %b %x %p",
         &b,
         nullptr,
         "",
         "",
         {"t", "file.tar.gz", "file.tar", ".gz", "/home/u/other/"}},
        {"hidden file has no extension", "t %b|%x", &hidden, nullptr, "", "", {"t", ".profile|"}},
        {"relative below the base", "t %F %P", &a, nullptr, "/home/u", "", {"t", "src/a b.txt", "src/"}},
        {"relative beside the base",
         "t %F %P",
         &a,
         nullptr,
         "/home/u/other/deep",
         "",
         {"t", "../../src/a b.txt", "../../src/"}},
        {"relative in the base itself", "t %F", &a, nullptr, "/home/u/src/", "", {"t", "a b.txt"}},
        {"relative without a base", "t %F", &a, nullptr, "", "", {"t", a.FullPath}},
        {"bare relative name that looks like an option",
         "t %F x%F",
         &dash,
         nullptr,
         "/work",
         "",
         {"t", "./-rf", "x-rf"}},
        {"names and folders that look like options",
         "t %n %b %P %P%n --name=%n",
         &dashFolder,
         nullptr,
         "/work",
         "",
         {"t", "./-x.tar.gz", "./-x.tar", "./-d/", "./-d/-x.tar.gz", "--name=-x.tar.gz"}},
        {"a guarded name takes the delimiter",
         "t %F",
         &dashFolder,
         nullptr,
         "/work",
         "\\",
         {"t", ".\\-d\\-x.tar.gz"}},
        {"delimiter on paths only",
         "wine t %f %p %n",
         &a,
         nullptr,
         "",
         "\\",
         {"wine", "t", "\\home\\u\\src\\a b.txt", "\\home\\u\\src\\", "a b.txt"}},
        {"missing second entry is empty", "t %f2 %l2", &a, nullptr, "", "", {"t", "", ""}},
        {"percent signs (no macro)",
         "t 100%% %X %",
         &a,
         nullptr,
         "",
         "",
         {"t", "100%", "%X", "%", a.FullPath}},
        {"macro inside a quoted argument",
         "t \"pre %f post\"",
         &a,
         nullptr,
         "",
         "",
         {"t", "pre " + a.FullPath + " post"}},
        {"environment variables",
         "\"%ZV_TEST_TOOL_HOME%/run\" %ZV_TEST_TOOL_HOME% %ZV_NOT_SET_ANYWHERE%",
         &a,
         nullptr,
         "",
         "",
         {"/opt/tool home/run", "/opt/tool home", "%ZV_NOT_SET_ANYWHERE%", a.FullPath}},
        {"file macros never choose the program", "%f -x", &a, nullptr, "", "", {"%f", "-x", a.FullPath}},
        {"hostile name stays one argument", "t %f", &hostile, nullptr, "", "", {"t", hostile.FullPath}},
        {"hostile name inside a larger argument",
         "t --file=%n",
         &hostile,
         nullptr,
         "",
         "",
         {"t", "--file=a; rm -rf $HOME `x` \"q\"\nz|y"}},
        {"empty command", "", &a, nullptr, "", "", {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ExpandOpenWithCommand(Rec(row.command, row.delimiter), row.e1, row.e2, row.base),
                  row.expected)
            << row.what;
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("ZV_TEST_TOOL_HOME");
}

// Checks the test for whether a command needs two entries, which looks at the text alone and
// expands nothing.
TEST(OpenWith, CommandUsesBothFiles) {
    struct Row {
        std::string command;
        bool both;
    };
    // A digit 2 after a known file macro is enough, as is a second path macro, and %F and %f count
    // together. Repeated %l does not count, although expansion would take the second entry's line.
    // In "%%f" the doubled percent is a literal sign, so that row holds one macro; the digit 3 and
    // the unknown letter q select nothing.
    const Row rows[] = {
        {"t %f", false},    {"t %f %f", true},  {"t %F %f", true}, {"t %f2", true},
        {"t %n2", true},    {"t %x2 %f", true}, {"t %f3", false},  {"t %%f %f", false},
        {"t %l %l", false}, {"t 100%", false},  {"t %q2", false},  {"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CommandUsesBothFiles(row.command), row.both) << row.command;
    // Case decides here: %P is relative to the base, while %f and %p are absolute.
    EXPECT_TRUE(CommandUsesRelativePaths("t %P"));
    EXPECT_FALSE(CommandUsesRelativePaths("t %f %p"));
}

TEST(OpenWith, RelativePaths) {
    struct Row {
        std::string full, base, expected;
    };
    // The result climbs one ".." for each base folder that is not shared, then descends. For
    // "/a/b/c.txt" from "/a/x/y" just "/a" is shared, so two steps up lead to "../../b/c.txt". The
    // last part of the full path is treated as a name and not matched against the base, hence
    // "../b" for the base itself. An empty base returns the path unchanged, and a trailing slash
    // on the base makes no difference.
    const Row rows[] = {
        {"/a/b/c.txt", "/a/b", "c.txt"},
        {"/a/b/c.txt", "/a/b/", "c.txt"},
        {"/a/b/c.txt", "/a", "b/c.txt"},
        {"/a/b/c.txt", "/a/x/y", "../../b/c.txt"},
        {"/a/b", "/a/b", "../b"}, // the base folder itself
        {"/a/b/c.txt", "/z", "../a/b/c.txt"},
        {"/a/B/c.txt", "/a/b", "../B/c.txt"}, // names compare exactly
        {"/a/b/c.txt", "", "/a/b/c.txt"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(OpenWithRelativePath(row.full, row.base), row.expected) << row.full << " " << row.base;
}

// Relative paths without a working folder start from the process's current
// folder, however long its path is.
TEST(OpenWith, WorkingFolderOfRelativePathsIsTheWholeCurrentFolder) {
    TTempFolder tmp{"zvshared"};
    fs::path deep = tmp.path();
    // The length is built from 40-character folders because Linux file systems commonly limit a
    // single name to 255 bytes.
    while (deep.string().size() < 400)
        deep /= std::string(40, 'd');
    fs::create_directories(deep);
    const fs::path before = fs::current_path();
    // The current folder is shared by the whole process. It is put back before the checks and
    // before the temporary folder is removed.
    fs::current_path(deep);
    // Neither "/p" nor "/b" may come back: %F needs a starting folder, and the process's own is
    // the one expected.
    const std::string relative = OpenWithWorkingFolder(Rec("tool %F"), "/p", "/b");
    const std::string none = OpenWithWorkingFolder(Rec("tool %f"), "/p", "/b");
    fs::current_path(before);
    EXPECT_EQ(relative, deep.string());
    EXPECT_EQ(none, "") << "absolute paths need no folder";
}

// Runs a real program over names a shell would take apart: each becomes
// exactly one file and nothing else runs.
TEST(OpenWith, HostileNamesReachARealProgramIntact) {
    MarkMainThread();
    TTempFolder tmp{"zvshared"};
    // Had a shell parsed these, several would create a file called PWNED, and others would split,
    // expand or be taken as options. Any of that changes the folder listing compared at the end.
    const std::string names[] = {
        "plain.txt",
        "with blank.txt",
        "semi;colon; touch PWNED",
        "$(touch PWNED)",
        "`touch PWNED`",
        "new\nline",
        "quote\"d 'x'",
        "a|b&c>PWNED",
        "-rf",
        "$HOME",
        "*",
    };
    for (const std::string& name : names) {
        TOpenWithTarget t{tmp.path() + "/" + name, 1};
        // The first command passes an absolute path. The second passes a bare name that touch
        // resolves in the working folder, so it hits the same file again and adds none.
        for (const char* command : {"touch %f", "touch -- %n"}) {
            TStringList args = ExpandOpenWithCommand(Rec(command), &t, nullptr, "");
            // The call returns the program's exit code, so zero means that touch accepted the
            // argument as one usable name.
            EXPECT_EQ(ExecuteProcess(args, tmp.path(), true, false), 0) << name;
        }
    }
    TStringList made;
    for (const auto& e : fs::directory_iterator(tmp.path()))
        made.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so both lists are sorted before they are compared.
    std::sort(made.begin(), made.end());
    TStringList expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(made, expected);
}

TEST(OpenWith, FailingProgramsReportTheirExitCode) {
    MarkMainThread();
    TOpenWithTarget t{"/no/such/file", 1};
    // The command has no macro, so the path is appended as an argument; "false" ignores it and
    // exits with 1.
    EXPECT_EQ(ExecuteProcess(ExpandOpenWithCommand(Rec("false"), &t, nullptr, ""), "/", true, false), 1);
    // The failure code of ls differs between implementations, so the check asks just for a nonzero
    // one.
    EXPECT_NE(ExecuteProcess(ExpandOpenWithCommand(Rec("ls %f"), &t, nullptr, ""), "/", true, false), 0);
    // A program that cannot be started has no exit code, so this case is an exception rather than
    // a return value.
    EXPECT_THROW(
        ExecuteProcess(ExpandOpenWithCommand(Rec("zv-no-such-editor %f"), &t, nullptr, ""), "/", true, false),
        EOSError);
}

// ---- Line filters and code pages

TEST(LineFilter, Classes) {
    struct Row {
        uint16_t filter;
        uint8_t cls;
    };
    // The whole 16-bit value counts, not just its low byte: 0x000E is class 1 but 0x010E is class
    // 2, while 0x000F and 0x030F share class 0. The last five rows, zero among them, all land in
    // class 4.
    const Row rows[] = {{0x000F, 0}, {0x030F, 0}, {0x000E, 1}, {0x010E, 2}, {0x0001, 3},
                        {0x0101, 4}, {0x0003, 4}, {0x0000, 4}, {0x00FF, 4}};
    for (const Row& row : rows)
        EXPECT_EQ(ClassifyLineFilter(row.filter), row.cls) << row.filter;
}

TEST(CodePages, CharsetNames) {
    struct Row {
        uint32_t cp;
        const char* charset;
    };
    // An empty name covers two cases: a page that is in the table without a charset, such as 710,
    // and a number that is not in the table, such as 0 or 65002. The number 99999 also lies beyond
    // 16 bits, so it must not be cut down to some other page.
    const Row rows[] = {{1252, "windows-1252"},
                        {1250, "windows-1250"},
                        {710, ""},
                        {437, "IBM437"},
                        {850, "IBM850"},
                        {932, "Shift_JIS"},
                        {936, "GB2312"},
                        {949, "KS_C_5601-1987"},
                        {950, "Big5"},
                        {1200, "ISO-10646-UCS-2"},
                        {1201, "ISO-10646-UCS-2"},
                        {10000, "macintosh"},
                        {20127, "US-ASCII"},
                        {28591, "ISO-8859-1"},
                        {65000, "UTF-7"},
                        {65001, "UTF-8"},
                        {0, ""},
                        {99999, ""},
                        {65002, ""}};
    for (const Row& row : rows)
        EXPECT_EQ(CodePageToCharset(row.cp), row.charset) << row.cp;

    // The size, the ascending order and the exact set of rows without a charset are all pinned, so
    // a row added to the table must be placed by number and counted here too.
    const auto& table = CodePageTable();
    EXPECT_EQ(table.size(), 150u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const auto& x, const auto& y) { return x.CodePage < y.CodePage; }));
    std::vector<uint16_t> without;
    for (const auto& row : table)
        if (!*row.Charset) without.push_back(row.CodePage);
    EXPECT_EQ(without, (std::vector<uint16_t>{710,   10010, 10017, 10021, 10082, 12000, 12001,
                                              20001, 20003, 20004, 20005, 20261, 20269, 20290,
                                              20924, 20932, 20936, 21027, 50936, 51950, 54936}));
}

TEST(CodePages, ListHasTheFixedEntriesThenInstalledPagesInOrder) {
    // The callback decides which pages count as installed, which makes the result independent of
    // the machine.
    auto list = BuildCodePageList([](uint32_t cp) { return cp == 1252 || cp == 437 || cp == 20127; });
    // The first six entries appear whatever the callback says: it rejects 1200 and 65001, yet both
    // are listed. The blank entry shares code page 0 with "ANSI", so the number alone does not
    // identify an entry. Installed pages follow in ascending order, padded to five digits, as in
    // 437 becoming "00437".
    const std::vector<TCodePageListEntry> expected = {
        {"ANSI", 0},
        {"DOS/OEM", 1},
        {"Unicode", 1200},
        {"Unicode (Big Endian)", 1201},
        {"UTF-8", 65001},
        {" ", 0},
        {"00437  (OEM United States)", 437},
        {"01252  (ANSI Latin 1; Western European (Windows))", 1252},
        {"20127  (US-ASCII (7-bit))", 20127},
    };
    EXPECT_EQ(list, expected);

    const auto& installed = GetCodePageList();
    // Stops the test here if the list is too short, since stepping six entries in would otherwise
    // run past its end.
    ASSERT_GT(installed.size(), 6u);
    auto has = [&](uint32_t cp) {
        // The search skips the six fixed entries. Pages 1200 and 65001 occur there too, so finding
        // them must prove that they are also listed as installed.
        return std::any_of(installed.begin() + 6, installed.end(),
                           [&](const auto& e) { return e.CodePage == cp; });
    };
    EXPECT_TRUE(has(1252));
    EXPECT_TRUE(has(65001));
    EXPECT_TRUE(has(1200));
    EXPECT_TRUE(IsCodePageInstalled(437));
    EXPECT_FALSE(IsCodePageInstalled(12345));
}

// ---- Menus, toolbars

class StoreTest : public ::testing::Test {
protected:
    // Runs before each test, so every one starts with a store on a new file in its own folder.
    void SetUp() override {
        MarkMainThread();
        file_ = tmp_.path() + "/ZV2.xml";
        store_ = CreateSettingsStore(ssXML, file_);
    }
    // Replaces the store with a new one on the same file, so later reads do not go through the
    // object that did the writing.
    void Reopen() { store_ = CreateSettingsStore(ssXML, file_); }
    // Returns the raw entries under the window's Menu key without merging in defaults, so a test
    // can tell what was saved from what loading makes of it. A window with nothing saved gives an
    // empty list.
    TMenuCustomization StoredMenu(const std::string& windowKey) {
        TMenuCustomization out;
        TSettingsKeyGuard g(*store_, windowKey + "\\Menu");
        TStringList names;
        store_->GetValueNames(names);
        for (const auto& n : names)
            out.emplace_back(n, store_->ReadInteger(n));
        g.Close();
        return out;
    }

    // Declared before the store, so it is destroyed after it and the folder still exists while the
    // store is released.
    TTempFolder tmp_{"zvshared"};
    std::string file_;
    std::unique_ptr<TZVSettings> store_;
};

const char kWindow[] = "\\FolderViewer";

// A menu item loses one trailing "1" and a button loses "Btn", so both reach the same entry. Just
// one digit goes: "Item11" becomes "Item1". The flag picks the rule, so "Copy1" as a button stays
// whole.
TEST(MenuNames, MenuItemAndButtonShareOneEntry) {
    EXPECT_EQ(MenuItemEntryName("Copy1", false), "Copy");
    EXPECT_EQ(MenuItemEntryName("CopyBtn", true), "Copy");
    EXPECT_EQ(MenuItemEntryName("Item11", false), "Item1");
    EXPECT_EQ(MenuItemEntryName("Copy", false), "Copy");
    EXPECT_EQ(MenuItemEntryName("Copy1", true), "Copy1");
}

TEST_F(StoreTest, SavingWithoutChangesDeletesTheMenuKey) {
    const TMenuCustomization defaults = {{"Copy", 0x4043}, {"Move", 0x4044}};
    // Only Copy differs from the defaults, so one entry is stored. That gives the second save
    // something to delete.
    SaveMenuCustomization(defaults, {{"Copy", 0x4000}, {"Move", 0x4044}}, kWindow, store_.get());
    ASSERT_EQ(StoredMenu(kWindow).size(), 1u);
    SaveMenuCustomization(defaults, defaults, kWindow, store_.get());
    Reopen();
    EXPECT_TRUE(StoredMenu(kWindow).empty());
}

TEST_F(StoreTest, HidingOnlyAButtonStoresVisibilityWithBuiltInShortcut) {
    const TMenuCustomization defaults = {{"Copy", 0x4043}, {"Move", 0x4044}};
    TMenuCustomization current = defaults;
    // Sets the hidden bit alone and leaves the shortcut as the defaults have it.
    current[1].second |= kMenuHidden;
    SaveMenuCustomization(defaults, current, kWindow, store_.get());
    Reopen();
    // The stored value marks the shortcut as built in instead of repeating 0x4044, so loading
    // takes the shortcut from the defaults. Copy is unchanged and gets no entry.
    EXPECT_EQ(StoredMenu(kWindow), (TMenuCustomization{{"Move", kMenuBuiltInShortcut | kMenuHidden}}));
    EXPECT_EQ(LoadMenuCustomization(defaults, kWindow, store_.get()), current);
}

TEST_F(StoreTest, MenuChangesRoundTrip) {
    // Move starts hidden, so showing it again must be stored as a real change; otherwise the
    // default would hide it once more on loading.
    const TMenuCustomization defaults = {{"Copy", 0x4043}, {"Move", 0x4044 | kMenuHidden}, {"Delete", 0x2E}};
    // A new shortcut, a hidden item shown again, and an item the defaults lack.
    const TMenuCustomization current = {
        {"Copy", 0x4058}, {"Move", 0x4044}, {"Delete", 0x2E}, {"Extra", 0x4045}};
    SaveMenuCustomization(defaults, current, kWindow, store_.get());
    Reopen();
    TMenuCustomization loaded = LoadMenuCustomization(defaults, kWindow, store_.get());
    for (const auto& [name, value] : current) {
        const int32_t* got = FindMenuEntry(loaded, name);
        ASSERT_NE(got, nullptr) << name;
        // A loaded value may carry other bits, so just the shortcut and visibility parts are
        // compared.
        EXPECT_EQ(*got & (kMenuShortcutMask | kMenuVisibilityMask), value) << name;
    }
}

TEST(MenuMerge, BuiltInBitsKeepTheDefaults) {
    const TMenuCustomization defaults = {{"Copy", 0x4043 | kMenuHidden}};
    struct Row {
        int32_t stored;
        int32_t merged;
    };
    // Each built-in bit takes its half from the default, and without it the stored half wins. The
    // plain 0 therefore clears the shortcut and shows the item. The stored name is "copy", so
    // names match without regard to case and the result keeps the spelling of the defaults.
    const Row rows[] = {
        {kMenuBuiltInVisibility | 0x4050, 0x4050 | kMenuHidden}, // visibility untouched
        {kMenuBuiltInShortcut, 0x4043},                          // shown, shortcut untouched
        {kMenuBuiltInShortcut | kMenuBuiltInVisibility, 0x4043 | kMenuHidden},
        {0, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MergeMenuCustomization(defaults, {{"copy", row.stored}}),
                  (TMenuCustomization{{"Copy", row.merged}}))
            << row.stored;
}

TEST_F(StoreTest, ToolbarLabelsAndWidths) {
    // Labels are off until something is stored, and the setting is kept per toolbar, as the check
    // on OtherBar shows.
    EXPECT_FALSE(ReadToolbarLabels(kWindow, "MainBar", store_.get()));
    WriteToolbarLabels(kWindow, "MainBar", true, store_.get());
    Reopen();
    EXPECT_TRUE(ReadToolbarLabels(kWindow, "MainBar", store_.get()));
    EXPECT_FALSE(ReadToolbarLabels(kWindow, "OtherBar", store_.get()));
    WriteToolbarLabels(kWindow, "MainBar", false, store_.get());
    Reopen();
    EXPECT_FALSE(ReadToolbarLabels(kWindow, "MainBar", store_.get()));
    // The second argument adds 10 to the width just when the first is set; otherwise the result is
    // 0.
    EXPECT_EQ(ToolbarItemMinWidth(true, false), 45);
    EXPECT_EQ(ToolbarItemMinWidth(true, true), 55);
    EXPECT_EQ(ToolbarItemMinWidth(false, true), 0);
}

TEST_F(StoreTest, ToolbarPositionsPersistAsDecimalTexts) {
    {
        // The block ends this writer before Reopen replaces the store it was given.
        TToolbarPositionStore pos(*store_, kWindow);
        pos.WriteInt("MainBar", "DockPos", -12);
        pos.WriteString("MainBar", "Dock", "Top");
        pos.WriteInt("LogBar", "DockRow", 3);
        // Toolbar names ignore case: this value is read back below under "MainBar".
        pos.WriteString("MAINBAR", "Text", "x");
        pos.Close();
    }
    Reopen();
    {
        TSettingsKeyGuard g(*store_, std::string(kWindow) + "\\MainBar");
        EXPECT_EQ(store_->ReadString("DockPos"), "-12");
        // Plants a text that begins with digits but is not a number. ReadInt must return the
        // default 7 for it, not the leading 12.
        store_->WriteString("Broken", "12x");
        g.Close();
    }
    TToolbarPositionStore pos(*store_, kWindow);
    EXPECT_EQ(pos.ReadInt("MainBar", "DockPos", 5), -12);
    EXPECT_EQ(pos.ReadString("MainBar", "Dock", "Left"), "Top");
    EXPECT_EQ(pos.ReadString("MainBar", "Text", ""), "x");
    EXPECT_EQ(pos.ReadInt("LogBar", "DockRow", 0), 3);
    EXPECT_EQ(pos.ReadInt("MainBar", "Broken", 7), 7);
    EXPECT_EQ(pos.ReadInt("MainBar", "Absent", 9), 9);
    EXPECT_EQ(pos.ReadString("LogBar", "Absent", "def"), "def");
}

} // namespace
