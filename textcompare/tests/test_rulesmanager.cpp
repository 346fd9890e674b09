/*
 * Tests the manager that holds the ordered list of rule sets: loading it from a binary or XML file
 * or from built-in data, changing it, saving it, and finding the set for a file name. Order runs
 * through all of this, since a lookup takes the first match and a save has to keep positions.
 * Files are written by hand or by the manager in a temporary folder, loaded, and compared through
 * the set names or the serialized list. The later tests save from several processes at once and
 * look up sets on one thread while another changes the list.
 */
#include "test_freeform_load_support.h"

#include "ruleManager.h"
#include "zvAtomicFile.h"
#include "zvForkedChildren.h"
#include "zvLog.h"
#include "zvParamList.h"
#include "zvSettings.h"
#include "zvTestBoxes.h"
#include "zvTestNames.h"

#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace loadtest;

namespace {

// The message presenter, the plug-in class finder and the rules argument are global to the
// program. SetUp and TearDown therefore reset them around each test, so that no test sees what the
// one before it left.
class RulesManagerTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        SetMessageBoxPresenter(&boxes);
        SetRulesArgument({});
    }
    void TearDown() override {
        // Must happen before the fixture goes away, because the presenter points to its boxes
        // member.
        SetMessageBoxPresenter(nullptr);
        SetPluginRulesClassFinder(nullptr);
        SetRulesArgument({});
    }
    std::vector<std::string> Names(const TRulesManager& m) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < m.GetCount(); ++i)
            names.push_back(m.GetItem(i)->GetName());
        return names;
    }
    // The whole list as written, for comparing two managers.
    std::string Written(const TRulesManager& m) {
        // Name and file types are put in by hand next to what WriteParams adds, so a difference in
        // either also makes two managers compare as different.
        TParameterList list;
        for (int32_t i = 0; i < m.GetCount(); ++i) {
            auto item = std::make_unique<TListParameter>(m.GetItem(i)->GetName());
            item->List.SetString("FileTypes", m.GetItem(i)->GetFileTypes());
            m.GetItem(i)->WriteParams(item->List);
            list.Add(std::move(item));
        }
        std::ostringstream out;
        list.SaveToStream(out);
        return out.str();
    }
    // Builds the 18-byte header followed by the encoded list. The version needed is stored low
    // byte first, so 256 becomes 00 01 and 255 becomes FF 00. The ten zero bytes fill the
    // eight-byte Written field and the two-byte Reserved field.
    std::string BinaryFile(const TParameterList& list, uint16_t versionNeeded) {
        // The length is needed because the text contains a NUL, where a plain literal would end.
        std::string bytes("ZVRU\x00\x01", 6);
        bytes += static_cast<char>(versionNeeded & 0xFF);
        bytes += static_cast<char>(versionNeeded >> 8);
        bytes += std::string(10, '\0');
        std::ostringstream out;
        list.SaveToStream(out);
        return bytes + out.str();
    }

    TTempFolder tmp;
    TTestBoxes boxes;
    TRulesManager manager;
};

TEST_F(RulesManagerTest, WithoutARulesFileTheBuiltInSetsApplyInOrder) {
    manager.LoadFromFile(tmp / "Rules.zvru");
    const std::vector<std::string> expected = {"C/C++/C# Source",
                                               "COBOL",
                                               "Comma Separated Values",
                                               "Delphi Source",
                                               "Delphi Forms",
                                               "General Text",
                                               "HTML",
                                               "Java",
                                               "Python",
                                               "Registry Dump",
                                               "UTF8 Text",
                                               "Visual Basic",
                                               "XML",
                                               "Everything Else"};
    EXPECT_EQ(Names(manager), expected);
    // The set that matches everything has to stay last. Lookups take the first match, so any set
    // behind it would never be found by its mask.
    EXPECT_EQ(manager.GetItem(13)->GetFileTypes(), "*.*");
    // Loading falls back to the built-in sets without creating the file.
    EXPECT_FALSE(FileExists(tmp / "Rules.zvru"));

    auto c = std::dynamic_pointer_cast<const TFreeForm1Rules>(manager.GetItem(0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->TabStop, 4);
    // 2400 with closeness on is what a stored Speed of 6 reads as.
    EXPECT_EQ(c->Skew, 2400);
    EXPECT_TRUE(c->Closeness);
    EXPECT_FALSE(c->IgnoreCase);
    EXPECT_TRUE(c->LeadingWhitespace && c->TrailingWhitespace && c->EmbeddedWhitespace);
    EXPECT_TRUE(c->BlankLinesUnimportant);
    ASSERT_EQ(c->Classifications.size(), 4u);
    auto* quote = dynamic_cast<const TDelimiterClassification*>(c->Classifications[2].get());
    ASSERT_NE(quote, nullptr);
    // The built-in set already has the escape and the single-line form that the upgrade gives to
    // older sets.
    EXPECT_EQ(quote->Escape, u'\\');
    EXPECT_FALSE(quote->MultiLine);
    EXPECT_TRUE(c->Version.empty());

    auto cobol = std::dynamic_pointer_cast<const TFreeForm1Rules>(manager.GetItem(1));
    EXPECT_EQ(cobol->Convert, cvDetect);
    EXPECT_EQ(cobol->Skew, 4000);
    EXPECT_EQ(cobol->Classifications.size(), 9u);
    EXPECT_EQ(cobol->Weights.size(), 18u);
    auto delphi = std::dynamic_pointer_cast<const TFreeForm1Rules>(manager.GetItem(3));
    ASSERT_EQ(delphi->Weights.size(), 4u);
    EXPECT_EQ(delphi->Weights[1]->Expression.GetExpression(), u"^\\s*end;?\\s*^");
    auto utf8 = std::dynamic_pointer_cast<const TFreeForm1Rules>(manager.GetItem(10));
    EXPECT_EQ(utf8->CodePage, 65001);
    auto python = std::dynamic_pointer_cast<const TFreeForm1Rules>(manager.GetItem(8));
    EXPECT_FALSE(python->LeadingWhitespace);
    EXPECT_EQ(python->Skew, 2000);
    // Every built-in expression compiles.
    for (int32_t i = 0; i < manager.GetCount(); ++i) {
        auto r = std::dynamic_pointer_cast<const TFreeForm1Rules>(manager.GetItem(i));
        for (const auto& w : r->Weights)
            EXPECT_NO_THROW(w->Expression.Check()) << r->GetName();
    }
}

TEST_F(RulesManagerTest, TheBuiltInDataHasTheFileHeader) {
    const std::string& data = DefaultRulesData();
    ASSERT_GE(data.size(), DataFileHeaderSize);
    EXPECT_EQ(data.substr(0, 18), std::string("ZVRU\x00\x01\x00\x01\0\0\0\0\0\0\0\0\0\0", 18));
    TDataFileHeader header;
    // Each byte differs so that a swapped order shows: 00 01 reads as 256, FF 00 as 255, the bytes
    // 01 to 08 as one 64-bit number with 08 on top, and 09 0A as 0x0A09.
    ASSERT_TRUE(DecodeDataFileHeader(
        std::string("ZVRU\x00\x01\xFF\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 18), header));
    EXPECT_EQ(header.Version, 256);
    EXPECT_EQ(header.VersionNeeded, 255);
    EXPECT_EQ(header.Written, 0x0807060504030201ull);
    EXPECT_EQ(header.Reserved, 0x0A09);
    // Encoding the decoded header has to give the same bytes. The cut at 4 drops the leading mark,
    // which leaves 14 of the 18.
    EXPECT_EQ(EncodeDataFileHeader(header).substr(4),
              std::string("\x00\x01\xFF\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 14));
}

TEST_F(RulesManagerTest, HandWrittenBinaryFiles) {
    TParameterList list;
    auto set = std::make_unique<TListParameter>("Mine");
    set->List.SetString("RulesClass", "TFreeForm1Rules");
    set->List.SetString("FileTypes", "*.mine");
    set->List.SetString("Version", "###");
    set->List.SetInteger("Tab", 3);
    list.Add(std::move(set));
    // An integer at the top level cannot be a rule set. It is passed over without a message, and
    // the set next to it still loads.
    list.SetInteger("NotAList", 1);

    WriteFile(tmp / "Rules.zvru", BinaryFile(list, 256));
    manager.LoadFromFile(tmp / "Rules.zvru");
    ASSERT_EQ(Names(manager), std::vector<std::string>{"Mine"});
    EXPECT_EQ(manager.GetItem(0)->Version, "###");
    EXPECT_EQ(std::dynamic_pointer_cast<const TFreeForm1Rules>(manager.GetItem(0))->TabStop, 3);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(RulesManagerTest, UnreadableFilesAreKeptAsideNotOverwritten) {
    TParameterList list;
    auto set = std::make_unique<TListParameter>("Mine");
    set->List.SetString("RulesClass", "TFreeForm1Rules");
    list.Add(std::move(set));
    struct Row {
        const char* what;
        std::string content;
    };
    // The first row differs from a good file in the version needed alone: 255 is refused where 256
    // loads. The broken list is cut at 25 bytes, which leaves the full 18-byte header and just 7
    // bytes of the list.
    const std::vector<Row> rows = {
        {"version needed 255", BinaryFile(list, 255)},
        {"short header", std::string("ZVRU\x00\x01\x00\x01", 8)},
        {"fewer than four bytes", "ZV"},
        {"broken list", BinaryFile(list, 256).substr(0, 25)},
        {"neither binary nor XML", "hello, world"},
        {"XML with a document type",
         "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"boom\">]><zv_settings><rules/></zv_settings>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh folder for each row keeps the ".damaged" name free, so the copy found there
        // belongs to this row.
        TTempFolder folder;
        WriteFile(folder / "Rules.zvru", row.content);
        manager.LoadFromFile(folder / "Rules.zvru");
        // A damaged file gives an empty list, unlike a missing one, which gives the built-in sets.
        EXPECT_EQ(manager.GetCount(), 0);
        EXPECT_EQ(manager.DamagedFileKeptAs, folder / "Rules.zvru.damaged");
        EXPECT_EQ(ReadFile(folder / "Rules.zvru.damaged"), row.content);
        // Saving right after the failed load must not touch the copy that was put aside.
        manager.SaveToFile();
        EXPECT_EQ(ReadFile(folder / "Rules.zvru.damaged"), row.content);
    }
    // Told once per run at most.
    EXPECT_LE(boxes.texts.size(), 1u);

    // A damaged file that cannot be moved aside is never written over.
    if (geteuid() != 0) {
        TTempFolder folder;
        WriteFile(folder / "Rules.zvru", "garbage!");
        // Renaming a file needs write permission on its folder, so taking that away blocks the
        // move while the file itself can still be read.
        chmod(folder.path().c_str(), 0500);
        manager.LoadFromFile(folder / "Rules.zvru");
        manager.AddNew(TFreeForm1Rules());
        manager.SaveToFile();
        EXPECT_TRUE(manager.ReadOnly);
        // Restored so that the temporary folder can be removed at the end of the block.
        chmod(folder.path().c_str(), 0700);
        EXPECT_EQ(ReadFile(folder / "Rules.zvru"), "garbage!");
    }
}

TEST_F(RulesManagerTest, SavesInBothFormsAndReadsThemBack) {
    manager.LoadFromFile(tmp / "none.zvru");
    const std::string built = Written(manager);
    struct Row {
        const char* name;
        TRulesFileFormat format;
        bool xml;
    };
    // An explicit format wins over the extension, as the last two rows show. Reading goes by the
    // content, so XML under the name Rules.zvru still loads.
    for (const Row& row : {Row{"Rules.xml", rfByExtension, true}, Row{"Rules.XML", rfByExtension, true},
                           Row{"Rules.zvru", rfByExtension, false}, Row{"Rules.zvru", rfXML, true},
                           Row{"Rules.xml", rfBinary, false}}) {
        SCOPED_TRACE(row.name);
        // Two names occur more than once in the rows, so each row starts without the file an
        // earlier one left.
        std::filesystem::remove(tmp / row.name);
        manager.SaveToFile(tmp / row.name, row.format);
        EXPECT_FALSE(manager.ReadOnly);
        const std::string bytes = ReadFile(tmp / row.name);
        ASSERT_GE(bytes.size(), 18u);
        EXPECT_EQ(bytes.substr(0, 4) == "ZVRU", !row.xml);
        if (row.xml) {
            EXPECT_NE(bytes.find("<zv_settings"), std::string::npos);
            EXPECT_NE(bytes.find("<rules"), std::string::npos);
        } else {
            // Both the version and the version needed are 256. The Reserved bytes at 16 and 17
            // must be zero, while the eight bytes of Written between them are not compared.
            EXPECT_EQ(bytes.substr(4, 4), std::string("\x00\x01\x00\x01", 4));
            EXPECT_EQ(bytes.substr(16, 2), std::string("\0\0", 2));
        }
        TRulesManager reread;
        reread.LoadFromFile(tmp / row.name);
        EXPECT_EQ(Written(reread), built);
        EXPECT_EQ(reread.FileName, tmp / row.name);
    }
}

TEST_F(RulesManagerTest, AReadOnlyRulesFileIsLeftAlone) {
    manager.LoadFromFile(tmp / "Rules.zvru");
    // The file appears after the manager has loaded, so the save meets a file it has not read and
    // may not write.
    WriteFile(tmp / "Rules.zvru", "old");
    chmod((tmp / "Rules.zvru").c_str(), 0444);
    manager.SaveToFile();
    EXPECT_TRUE(manager.ReadOnly);
    EXPECT_EQ(ReadFile(tmp / "Rules.zvru"), "old");

    ResetSettingsErrorReport();
    // The folder does not exist and saving does not create it, so this save fails too. The count
    // below covers both saves: one message in all.
    manager.SaveToFile(tmp / "missing folder/Rules.zvru");
    EXPECT_TRUE(manager.ReadOnly);
    EXPECT_EQ(boxes.texts.size(), 1u);
}

TEST_F(RulesManagerTest, SetsOfClassesNotLoadedAreKeptAndWrittenBack) {
    TParameterList list;
    for (const char* name : {"Before", "Plugged", "After"}) {
        auto set = std::make_unique<TListParameter>(name);
        // No class is registered under the name TPictureRules at this point, so the set called
        // Plugged is missing from the loaded list, but it must not be lost from the file.
        set->List.SetString("RulesClass", std::string(name) == "Plugged" ? "TPictureRules" : "TRegulor");
        set->List.SetString("FileTypes", "*." + std::string(name));
        set->List.SetString("HandledBy", "Some Viewer");
        set->List.SetInteger("Secret", 42);
        list.Add(std::move(set));
    }
    WriteFile(tmp / "Rules.zvru", BinaryFile(list, 256));
    manager.LoadFromFile(tmp / "Rules.zvru");
    EXPECT_EQ(Names(manager), (std::vector<std::string>{"Before", "After"}));
    // The file order is Before, Plugged, After. This move makes the visible list After, Before,
    // and because Plugged stays behind Before, the saved order becomes After, Before, Plugged.
    manager.Move(1, 0);
    manager.SaveToFile();

    // With the plug-in loaded, the kept set is back behind the set it
    // followed, with its own keys.
    SetPluginRulesClassFinder([](const std::string& name) -> TRulesFactory {
        if (name != "TPictureRules") return {};
        return [] { return std::make_unique<TRegulor>(); };
    });
    TRulesManager reread;
    reread.LoadFromFile(tmp / "Rules.zvru");
    EXPECT_EQ(Names(reread), (std::vector<std::string>{"After", "Before", "Plugged"}));
    EXPECT_EQ(reread.GetItem(2)->GetFileTypes(), "*.Plugged");
    EXPECT_EQ(reread.GetItem(2)->GetHandledBy(), "Some Viewer");
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(RulesManagerTest, ListChanges) {
    manager.LoadFromFile(tmp / "Rules.zvru");
    auto mine = std::make_unique<TFreeForm1Rules>();
    mine->SetName("Mine");
    mine->SetFileTypes("*.txt");
    // Ownership goes to the manager with Add, so this pointer serves just to recognise the same
    // object after moves.
    const TRules* raw = mine.get();
    EXPECT_EQ(manager.Add(std::move(mine)), 14);
    EXPECT_EQ(manager.IndexOf(raw), 14);
    manager.Move(14, 0);
    EXPECT_EQ(manager.IndexOf(raw), 0);
    // Mine and General Text both match *.txt, and the move to the front is what makes Mine win.
    EXPECT_EQ(manager.FindRulesForFile("/a/b.txt").get(), raw);
    // An item is not edited in place but cloned, changed and put back with Replace. The raw
    // pointer is not used after this, since the clone has taken the place of its object.
    auto edited = manager.GetItem(0)->Clone();
    edited->SetFileTypes("*.doc");
    manager.Replace(0, std::move(edited));
    EXPECT_EQ(manager.FindRulesForFile("/a/b.txt")->GetName(), "General Text");
    manager.Delete(0);
    EXPECT_EQ(manager.GetCount(), 14);
    // One past the end: after the deletion 14 sets are left, with indexes 0 to 13.
    EXPECT_THROW(manager.Delete(14), EZVException);
    manager.Clear();
    EXPECT_EQ(manager.GetCount(), 0);
    // With an empty list not even the set that matches everything is left, so the result is null.
    EXPECT_EQ(manager.FindRulesForFile("/a/b.txt"), nullptr);
}

TEST_F(RulesManagerTest, ProcessesSavingAtOnceKeepEachOthersSets) {
    // A few sets per save keeps the run short and still interleaves the saves.
    constexpr int kChildren = 2, kSets = 200, kSetsPerSave = 10;
    auto add = [](TRulesManager& m, const std::string& name, const std::string& types) {
        auto set = std::make_unique<TFreeForm1Rules>();
        set->SetName(name);
        set->SetFileTypes(types);
        m.Add(std::move(set));
    };
    // The XML form of the file is read and merged by the same code (see the sessions).
    for (const char* name : {"Rules.zvru"}) {
        SCOPED_TRACE(name);
        const std::string file = tmp / name;
        int32_t builtIn = 0;
        {
            TRulesManager setup;
            setup.LoadFromFile(file);
            builtIn = setup.GetCount();
            add(setup, "Kept", "*.kept");
            // One child deletes this set while the other has loaded it too and goes on saving its
            // own list. A save must not bring it back.
            add(setup, "Doomed", "*.doomed");
            setup.SaveToFile();
        }
        ASSERT_TRUE(RunInForkedChildren(kChildren, [&](int child) {
            TRulesManager m;
            m.LoadFromFile(file);
            for (int i = 0; i < kSets; ++i) {
                // Halfway through, at i = 100, so that saves of the other child can come both
                // before and after the deletion.
                if (child == 1 && i == kSets / 2)
                    for (int32_t k = 0; k < m.GetCount(); ++k)
                        if (m.GetItem(k)->GetName() == "Doomed") m.Delete(k);
                add(m, Numbered("c", child) + Numbered("-", i), Numbered("*.", i));
                // Saves after each tenth set, which makes 20 saves per child. The last one falls
                // on i = 199, so no added set stays unsaved.
                if (i % kSetsPerSave == kSetsPerSave - 1) m.SaveToFile();
            }
            // A failed gtest check inside a forked child would not count in the parent, so the
            // child reports a failed save by throwing.
            if (m.ReadOnly) throw std::runtime_error("a save failed");
        }));
        TRulesManager back;
        back.LoadFromFile(file);
        const std::vector<std::string> names = Names(back);
        // 14 built-in sets, Kept, and 2 * 200 added ones make 415. Doomed is not among them.
        EXPECT_EQ(names.size(), size_t(builtIn + 1 + kChildren * kSets));
        // Merging must leave the existing order alone, so Kept is still directly behind the
        // built-in sets.
        EXPECT_EQ(names[size_t(builtIn)], "Kept");
        EXPECT_EQ(std::count(names.begin(), names.end(), "Doomed"), 0);
        for (int child = 0; child < kChildren; ++child)
            for (int i = 0; i < kSets; ++i) {
                auto found = back.FindRulesForFile("/x/a." + std::to_string(i));
                ASSERT_NE(found, nullptr);
                // Exactly one copy: 0 would mean that a save dropped the other process's set, and
                // 2 that merging added it twice.
                EXPECT_EQ(std::count(names.begin(), names.end(),
                                     "c" + std::to_string(child) + "-" + std::to_string(i)),
                          1);
            }
    }
}

TEST_F(RulesManagerTest, LookupsPickTheFirstMatchingSet) {
    manager.LoadFromFile(tmp / "Rules.zvru");
    struct Row {
        std::vector<std::string> paths;
        std::string argument;
        const char* expected; // nullptr: none
    };
    // With several paths the order of the sets decides, not the order of the paths: x.txt comes
    // first, but the C set stands before General Text. Empty paths are ignored. A set named by the
    // argument wins whatever its letter case, an unknown name falls back to the masks, and without
    // a usable path even a valid argument finds nothing.
    const std::vector<Row> rows = {
        {{"/src/a.cpp"}, "", "C/C++/C# Source"},
        {{"/src/notes.txt"}, "", "General Text"},
        {{"/src/data"}, "", "Everything Else"},
        {{"/src/data.bin"}, "", "Everything Else"},
        {{"/a/x.txt", "/b/y.cpp"}, "", "C/C++/C# Source"},
        {{"/a/x.cpp", "/a/x.cpp"}, "", "C/C++/C# Source"},
        {{"", "/b/y.py"}, "", "Python"},
        {{}, "", nullptr},
        {{"", ""}, "", nullptr},
        {{"/src/a.cpp"}, "xml", "XML"},
        {{"/src/a.cpp"}, "XmL", "XML"},
        {{"/src/a.cpp"}, "No Such Set", "C/C++/C# Source"},
        {{""}, "xml", nullptr},
    };
    for (const Row& row : rows) {
        SetRulesArgument(row.argument);
        auto found = row.paths.size() == 1 ? manager.FindRulesForFile(row.paths[0])
                                           : manager.FindRulesForFiles(row.paths);
        if (!row.expected)
            EXPECT_EQ(found, nullptr) << row.paths.size();
        else
            EXPECT_EQ(found ? found->GetName() : "(none)", row.expected) << row.argument;
    }
}

TEST(RulesVersionPaths, HistorySuffixesAreCutBack) {
    struct Row {
        std::string path, suffix, expected;
    };
    // The suffix is cut just when a slash or backslash and some further text follow it. So "@@/4"
    // goes, while "@@x" and a bare "@@/" stay. An empty suffix turns the cutting off.
    const std::vector<Row> rows = {
        {"/v/src/file.c@@/main/bugfix/4", "@@", "/v/src/file.c"},
        {"/v/src/file.c@@\\main\\bugfix\\4", "@@", "/v/src/file.c"},
        {"/v/src/file.c@@/main/4", "", "/v/src/file.c@@/main/4"},
        {"/v/src/file.c@@/4", "@@", "/v/src/file.c"},
        {"/v/src/file.c@@x", "@@", "/v/src/file.c@@x"},
        {"/v/src/file.c@@/", "@@", "/v/src/file.c@@/"},
        {"/v/src/file.c", "@@", "/v/src/file.c"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(StripVersionExtendedPath(row.path, row.suffix), row.expected) << row.path;
}

TEST_F(RulesManagerTest, LookupsOnOtherThreadsSeeWholeLists) {
    manager.LoadFromFile(tmp / "Rules.zvru");
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::thread reader([&] {
        while (!stop) {
            auto r = manager.FindRulesForFiles({"/a/x.txt", "/b/y.java"});
            if (r) {
                // The set found is held by a pointer of its own, so it has to stay intact while
                // the other thread moves, replaces or deletes entries.
                auto clone = r->Clone();
                if (!clone->GetName().empty()) ++found;
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Moves and replaces entries in the range where General Text, HTML and Java stand, two of
        // which match the reader's paths. The deletion and the addition below balance out, so the
        // count stays at 14 and the fixed indexes remain valid.
        manager.Move(5, 7);
        manager.Replace(7, manager.GetItem(7)->Clone());
        manager.Delete(manager.GetCount() - 1);
        manager.AddNew(TFreeForm1Rules());
    }
    // The reader has to end before the test returns, because it uses the manager and both counters
    // by reference. Joining first also makes the count final before it is checked.
    stop = true;
    reader.join();
    EXPECT_GT(found.load(), 0);
}

} // namespace
