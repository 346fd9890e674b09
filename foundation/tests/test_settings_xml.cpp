/*
 * Checks the XML settings store against the file it leaves behind: layout, escaping, 64-bit
 * numbers in decimal form, read-only and damaged files, and when a save takes place. Tests either
 * write through the store and parse the saved file with pugixml, or put a prepared file in place
 * and read it through the store. Saves happen when a key guard closes or a batch ends, so the file
 * is inspected after that point. A further test sends names in mixed encodings through the XML,
 * registry and parameter list writers.
 */
#include "test_settings_support.h"

#include "zvAtomicFile.h"
#include "zvParamListXML.h"
#include "zvRegistry.h"
#include "zvXMLSettings.h"
#include "zvXmlLint.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>

using namespace settings_test;

namespace {

class XmlSettingsTest : public ::testing::Test {
protected:
    std::string File() const { return dir / "ZV2.xml"; }
    // Parses the file without the store's own reader, so a mistake shared by its reading and
    // writing can't hide. Call it only after the key guards are closed.
    pugi::xml_document Saved() const {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file(File().c_str()));
        return doc;
    }
    TTempFolder dir{"zv-settings"};
};

} // namespace

TEST_F(XmlSettingsTest, DocumentLayoutNestsKeysAndEscapesStrings) {
    TZVXMLSettings store(File());
    {
        TSettingsKeyGuard key(store, "\\Settings");
        store.WriteBool("AllowMultiInstances", true);
        store.WriteInteger("MRUSize", 9);
        store.WriteString("BackupMask", "*.bak");
    }
    {
        TSettingsKeyGuard key(store, "\\FTP\\Passwords");
        store.WriteString("Site", "pa\"ss");
    }
    auto doc = Saved();
    pugi::xml_node prefs = doc.child("zv_settings").child("preferences");
    // Keys are expected in the order of creation, so "Settings" comes first and "FTP" is its next
    // sibling.
    pugi::xml_node settings = prefs.first_child();
    EXPECT_STREQ(settings.name(), "key");
    EXPECT_STREQ(settings.attribute("name").value(), "Settings");
    // Each row holds element name, value name and stored text. The type is kept in the element
    // name, and the rows follow the order of writing because the loop walks the siblings.
    const char* kinds[][3] = {{"bool_val", "AllowMultiInstances", "1"},
                              {"int_val", "MRUSize", "9"},
                              {"str_val", "BackupMask", "*.bak"}};
    pugi::xml_node v = settings.first_child();
    for (const auto& k : kinds) {
        EXPECT_STREQ(v.name(), k[0]);
        EXPECT_STREQ(v.attribute("name").value(), k[1]);
        EXPECT_STREQ(v.attribute("value").value(), k[2]);
        v = v.next_sibling();
    }
    pugi::xml_node ftp = settings.next_sibling();
    EXPECT_STREQ(ftp.attribute("name").value(), "FTP");
    pugi::xml_node passwords = ftp.child("key");
    EXPECT_STREQ(passwords.attribute("name").value(), "Passwords");
    pugi::xml_node site = passwords.child("str_val");
    // A quote is stored as a percent sign and its hex code, 22.
    EXPECT_STREQ(site.attribute("value").value(), "pa%22ss");
    EXPECT_FALSE(site.next_sibling());
}

TEST_F(XmlSettingsTest, SixtyFourBitValuesAreWrittenWithAPointAndReadWithPointOrComma) {
    TZVXMLSettings store(File());
    {
        TSettingsKeyGuard key(store, "\\Settings");
        store.WriteInt64("Size", 123456);
    }
    // The number is written as ten-thousandths: 123456 / 10000 = 12.3456.
    EXPECT_STREQ(Saved().select_node("//cur_val").node().attribute("value").value(), "12.3456");
    // A file written where the decimal separator is a comma.
    WriteFileAtomically(File(),
                        "<zv_settings><preferences><key name=\"Settings\">"
                        "<cur_val name=\"Size\" value=\"12,3456\"/></key></preferences></zv_settings>");
    // The file was replaced behind the store's back, so opening the key has to load it again.
    TSettingsKeyGuard key(store, "\\Settings");
    EXPECT_EQ(store.ReadInt64("Size"), 123456);
    // This element can be read as a 64-bit number but has no data type of its own to report.
    EXPECT_EQ(store.GetDataType("Size"), sdtNone);
}

TEST(SettingsCurrency, FormatAndParseTable) {
    struct Case {
        int64_t value;
        const char* text;
    };
    // The text is the value divided by 10000, without trailing zeros: -123450 gives -12.3450 and
    // so "-12.345". Both ends of the 64-bit range must survive the round trip.
    const Case cases[] = {{0, "0"},
                          {123456, "12.3456"},
                          {10000, "1"},
                          {15000, "1.5"},
                          {1, "0.0001"},
                          {-1, "-0.0001"},
                          {-123450, "-12.345"},
                          {std::numeric_limits<int64_t>::max(), "922337203685477.5807"},
                          {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatSettingsCurrency(c.value), c.text);
        // Starts with a value that is not in the table, so a parser that reports success without
        // storing a result is noticed.
        int64_t parsed = 42;
        ASSERT_TRUE(ParseSettingsCurrency(c.text, parsed));
        EXPECT_EQ(parsed, c.value);
    }
    struct ParseCase {
        const char* text;
        bool ok;
        int64_t value;
    };
    // A fifth decimal rounds: 1.00005 is 10000.5 units and becomes 10001, while 1.00004 stays
    // 10000. The text 922337203685477.5808 is one unit above the maximum and is refused, although
    // the same digits with a minus sign are the valid minimum.
    const ParseCase parses[] = {{"12,3456", true, 123456},
                                {" 7 ", true, 70000},
                                {"+1.5", true, 15000},
                                {".5", true, 5000},
                                {"1.00005", true, 10001},
                                {"1.00004", true, 10000},
                                {"", false, 0},
                                {"1.2.3", false, 0},
                                {"abc", false, 0},
                                {"-", false, 0},
                                {"922337203685477.5808", false, 0},
                                {"99999999999999999999", false, 0}};
    for (const auto& p : parses) {
        SCOPED_TRACE(p.text);
        int64_t parsed = 0;
        EXPECT_EQ(ParseSettingsCurrency(p.text, parsed), p.ok);
        // The result is only compared after success; what a failed parse leaves in it is not
        // checked.
        if (p.ok) {
            EXPECT_EQ(parsed, p.value);
        }
    }
}

TEST_F(XmlSettingsTest, AReadOnlyFileOpensMissingKeysInMemoryAndSavesNothing) {
    const std::string text =
        "<zv_settings><preferences><key name=\"Settings\"><int_val name=\"v\" value=\"1\"/>"
        "</key></preferences></zv_settings>";
    WriteFileAtomically(File(), text);
    ::chmod(File().c_str(), 0400);
    ino_t inode = FileInode(File());
    TZVXMLSettings store(File());
    EXPECT_TRUE(store.IsReadOnly());
    {
        // Opening a missing key works, so that callers need no special case, but the write is
        // dropped without an error. The key itself stays known to this store, as the check after
        // the block shows.
        TSettingsKeyGuard key(store, "\\New\\Key");
        store.WriteInteger("x", 1);
        EXPECT_FALSE(store.ValueExists("x"));
    }
    EXPECT_TRUE(store.KeyExists("\\New\\Key"));
    {
        TSettingsKeyGuard key(store, "\\Settings");
        store.WriteInteger("v", 2);
        // Deleting reports false and doesn't throw, and the old value stays readable.
        EXPECT_FALSE(store.DeleteValue("v"));
        EXPECT_EQ(store.ReadInteger("v"), 1);
    }
    EXPECT_FALSE(store.DeleteKey("\\Settings"));
    EXPECT_EQ(ReadWholeFile(File()), text);
    // Equal text alone would not rule out a save with the same contents; a file renamed into place
    // would have another inode.
    EXPECT_EQ(FileInode(File()), inode);
}

TEST_F(XmlSettingsTest, ValueKindsAndMalformedValues) {
    // Mixes good entries with a number that is none, an unknown element, a value without a name,
    // and "I", which repeats "i" in another case.
    WriteFileAtomically(File(), "<zv_settings><preferences><key name=\"K\">"
                                "<bool_val name=\"b\" value=\"True\"/><int_val name=\"i\" value=\"x1\"/>"
                                "<str_val name=\"s\" value=\"%41\"/><bin_val name=\"h\" value=\"0aFF\"/>"
                                "<other name=\"o\" value=\"1\"/><int_val value=\"no name\"/>"
                                "<int_val name=\"I\" value=\"2\"/>"
                                "</key></preferences></zv_settings>");
    TZVXMLSettings store(File());
    TSettingsKeyGuard key(store, "K");
    EXPECT_EQ(store.GetDataType("b"), sdtBool);
    // The type comes from the element and not from its text, so "x1" still counts as an integer
    // here and only fails when it is read.
    EXPECT_EQ(store.GetDataType("i"), sdtInteger);
    EXPECT_EQ(store.GetDataType("s"), sdtString);
    EXPECT_EQ(store.GetDataType("h"), sdtBinary);
    EXPECT_FALSE(store.ValueExists("o"));
    EXPECT_TRUE(store.ReadBool("b"));
    EXPECT_THROW(store.ReadInteger("i"), ESettingsError); // the first "i" wins and is not a number
    // The escape is resolved while reading: 41 is the hex code of "A".
    EXPECT_EQ(store.ReadString("s"), "A");
    // Counts decoded bytes: the four digits "0aFF" make two. Upper and lower case digits are both
    // accepted.
    EXPECT_EQ(store.GetDataSize("h"), 2);
    TStringList names;
    store.GetValueNames(names);
    // The unknown element, the nameless value and the repeated "I" are left out.
    EXPECT_EQ(names, (TStringList{"b", "i", "s", "h"}));
    // Written as try and catch to check the message, which must name both the value and the open
    // key. ADD_FAILURE covers the case that nothing is thrown.
    try {
        store.ReadString("nothing");
        ADD_FAILURE();
    } catch (const ESettingsError& e) {
        EXPECT_STREQ(e.what(), "Unable to find value 'nothing' in [K]");
    }
}

TEST_F(XmlSettingsTest, DeletingTheOpenKeyAndKeysWithSlashes) {
    TZVXMLSettings store(File());
    {
        // Both separators split the path, which makes three nested keys: Window, Toolbars and
        // Main.
        TSettingsKeyGuard key(store, "\\Window/Toolbars\\Main");
        store.WriteInteger("Visible", 1);
        // Removes the parent of the open key, and the open key along with it.
        EXPECT_TRUE(store.DeleteKey("\\Window\\Toolbars"));
        // The open key went with it: writing now fails instead of touching freed nodes.
        EXPECT_THROW(store.WriteInteger("Visible", 2), ESettingsError);
    }
    EXPECT_FALSE(store.KeyExists("\\Window\\Toolbars"));
    // Only the named key and what lies below it are gone; its own parent remains.
    EXPECT_TRUE(store.KeyExists("window"));
    store.DeleteKey("\\"); // the root stays
    EXPECT_TRUE(store.KeyExists("window"));
}

TEST_F(XmlSettingsTest, DamagedOrForeignFilesAreRefusedAndLeftAlone) {
    // 200 nested keys, none of them closed, for a damaged file that is also deep.
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<key name=\"k\">";
    // A file cut off early, a well-formed document with a foreign root, and the deep one. The
    // store must take none of them for an empty store, or the next save would wipe the user's
    // file.
    const std::string files[] = {
        "<zv_settings><preferences><key name=\"x\">",
        "<html><body/></html>",
        "<zv_settings><preferences>" + deep,
    };
    for (const auto& text : files) {
        SCOPED_TRACE(text.substr(0, 40));
        WriteFileAtomically(File(), text);
        // Creating the store doesn't fail; the error comes with the first access.
        TZVXMLSettings store(File());
        EXPECT_THROW(store.OpenKey("\\Settings"), ESettingsError);
        // Asked again after the first failure: the store must refuse once more and not carry on
        // with an empty document.
        EXPECT_THROW(store.KeyExists("\\Settings"), ESettingsError);
        EXPECT_EQ(ReadWholeFile(File()), text);
    }
}

TEST_F(XmlSettingsTest, ABatchParsesOnceAndSavesOnceAtTheEnd) {
    TZVXMLSettings store(File());
    {
        TSettingsKeyGuard key(store, "\\A");
        store.WriteInteger("v", 1);
    }
    // The inode number serves as the sign of a save, as each save puts a new file in place.
    ino_t before = FileInode(File());
    {
        // While the batch is open, closing a key keeps its change in memory. The file must stay
        // the same until End().
        TSettingsBatchGuard batch(store);
        {
            TSettingsKeyGuard key(store, "\\A");
            store.WriteInteger("v", 2);
        }
        {
            TSettingsKeyGuard key(store, "\\B");
            store.WriteInteger("w", 3);
        }
        EXPECT_EQ(FileInode(File()), before);
        batch.End();
    }
    EXPECT_NE(FileInode(File()), before);
    // Taken again after the batch's save, as the basis for the check that merely reading causes
    // none.
    before = FileInode(File());
    {
        // Nothing changed: nothing is written.
        TSettingsKeyGuard key(store, "\\A");
        EXPECT_EQ(store.ReadInteger("v"), 2);
    }
    EXPECT_EQ(FileInode(File()), before);
}

TEST(XmlWriters, NamesInAnyEncodingMakeWellFormedDocumentsAndReadBack) {
    // A folder named in Latin-1 next to one in UTF-8: the first is escaped,
    // the second written as it is.
    const std::string latin = "/data/caf\xE9", utf8 = "/data/caf\xC3\xA9";
    // The key and the value name carry the lone E9 byte too, which is not valid UTF-8, so names
    // have to be escaped just like texts.
    const std::string key = "\\Recent\\caf\xE9", valueName = "n\xE9";
    TTempFolder dir{"zv-settings"};
    TEnvOverride config("XDG_CONFIG_HOME", dir / "config");
    // One way of storing the same data and reading it back, so that the loop below can treat all
    // the formats alike.
    struct Writer {
        const char* what;
        std::function<std::string()> write;                  // returns the file written
        std::function<TStringList(const std::string&)> read; // the texts back
    };
    auto storeWriter = [&](int kind, const std::string& location) {
        // Captures kind and location by value, because the lambda is called after storeWriter has
        // returned. The names and texts taken by reference live until the test ends.
        return [&, kind, location] {
            auto store = CreateSettingsStore(kind, location);
            TSettingsKeyGuard guard(*store, key);
            store->WriteString(valueName, latin);
            store->WriteString("utf8", utf8);
            guard.Close();
            return kind == ssRegistry ? RegistryHiveFile(HKEY_CURRENT_USER) : location;
        };
    };
    auto storeReader = [&](int kind, const std::string& location) {
        // Ignores the file name, as the store finds its file from the captured location.
        return [&, kind, location](const std::string&) {
            auto store = CreateSettingsStore(kind, location);
            TSettingsKeyGuard guard(*store, key);
            TStringList names, keys;
            store->GetValueNames(names);
            // The order of the result is fixed by storeExpected: the two texts, then the value
            // names, then the names of the keys under "Recent".
            TStringList back{store->ReadString(valueName), store->ReadString("utf8")};
            back.insert(back.end(), names.begin(), names.end());
            // The inner key is closed before its parent is opened on the same store.
            guard.Close();
            TSettingsKeyGuard parent(*store, "\\Recent");
            store->GetKeyNames(keys);
            back.insert(back.end(), keys.begin(), keys.end());
            return back;
        };
    };
    const TStringList storeExpected{latin, utf8, valueName, "utf8", "caf\xE9"};
    const Writer writers[] = {
        {"XML store", storeWriter(ssXML, dir / "ZV2.xml"), storeReader(ssXML, dir / "ZV2.xml")},
        {"registry", storeWriter(ssRegistry, "\\Software\\Tresswick Software\\Zorvane"),
         storeReader(ssRegistry, "\\Software\\Tresswick Software\\Zorvane")},
        {"parameter list",
         [&] {
             TParameterList list;
             auto session = std::make_unique<TListParameter>("caf\xE9");
             session->List.SetString(valueName, latin);
             session->List.SetString("utf8", utf8);
             list.Add(std::move(session));
             std::ostringstream out;
             SaveParameterListXML(list, out, "zv_settings\\sessions");
             WriteFileAtomically(dir / "Sessions.xml", out.str());
             return dir / "Sessions.xml";
         },
         [&](const std::string& file) {
             TParameterList list;
             std::istringstream in(ReadWholeFile(file));
             LoadParameterListXML(list, in, "zv_settings\\sessions");
             const TParameterList* session = list.GetList("caf\xE9");
             // A missing list gives an empty result, so the comparison fails in the normal way and
             // no null pointer is followed.
             if (!session) return TStringList{};
             return TStringList{session->GetString(valueName), session->GetString("utf8"),
                                session->Items[0]->Name, "utf8", list.Items[0]->Name};
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        const std::string file = w.write();
        const std::string text = ReadWholeFile(file);
        // The lone byte must appear as "%E9", while the valid UTF-8 text must stand in the file
        // unescaped.
        EXPECT_NE(text.find("caf%E9"), std::string::npos);
        EXPECT_NE(text.find(utf8), std::string::npos);
        const int lint = XmlLintExitCode(file);
        // A negative result means the tool could not be used. The skip ends the whole test,
        // including the writers still to come.
        if (lint < 0) GTEST_SKIP() << "xmllint is not installed";
        EXPECT_EQ(lint, 0) << text;
        EXPECT_EQ(w.read(file), storeExpected);
    }
}

TEST_F(XmlSettingsTest, NamesWrittenUnescapedByHandAreStillFound) {
    // Uses XML entities where the store itself would write percent escapes, such as %22 for a
    // quote. Once parsed, the names hold the plain characters, and the lookup has to match those
    // too.
    WriteFileAtomically(File(),
                        "<zv_settings><preferences><key name=\"Say &quot;hi&quot;\">"
                        "<int_val name=\"&lt;v&gt;\" value=\"7\"/></key></preferences></zv_settings>");
    TZVXMLSettings store(File());
    TSettingsKeyGuard key(store, "\\Say \"hi\"");
    ASSERT_TRUE(store.ValueExists("<v>"));
    EXPECT_EQ(store.ReadInteger("<v>"), 7);
    // Writing must find the value by the same rule as reading; a search for the escaped form alone
    // would add a second element.
    store.WriteInteger("<v>", 8);
    // Closed here so that the change is in the file before Saved() parses it.
    key.Close();
    // Still one key and one value: the existing ones were found, not made again.
    EXPECT_EQ(Saved().child("zv_settings").child("preferences").select_nodes("key").size(), 1u);
    EXPECT_EQ(Saved().child("zv_settings").child("preferences").child("key").select_nodes("int_val").size(),
              1u);
}
