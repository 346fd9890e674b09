/*
 * Checks the XML form of parameter lists in both directions. Saved text is compared byte for byte
 * with hand-written documents, and loaded trees are compared through their one-line dump, so a
 * failure prints the whole tree. The helpers work on string streams and take the element path
 * under which the items stand. The tables cover input from other writers, documents that must be
 * refused, the nesting limit and wide texts. Each test or table row builds its own lists, so no
 * state passes between tests.
 */
#include "test_paramlist_util.h"
#include "zvParamListXML.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The path names the chain of elements around the items, outermost first: the default puts them
// into a rules element inside zv_settings.
std::string SaveXML(const TParameterList& list, const std::string& path = "zv_settings\\rules") {
    std::ostringstream out;
    SaveParameterListXML(list, out, path);
    return out.str();
}

// The list starts empty, so the dump holds just what the document gave. An exception from loading
// passes through to the test.
std::string LoadXMLDump(const std::string& xml, const std::string& path = "zv_settings\\rules") {
    TParameterList list;
    std::istringstream in(xml);
    LoadParameterListXML(list, in, path);
    return DumpParameters(list);
}

// Each item in items must bring its own indent of two tabs or more and its line end, because the
// closing tag follows directly. An empty text does not give the writer's form for an empty list,
// which is a single self-closed element.
std::string Document(const std::string& items) {
    return "<?xml version=\"1.0\"?>\n<zv_settings>\n\t<rules>\n" + items + "\t</rules>\n</zv_settings>\n";
}

} // namespace

TEST(ParameterListXML, WritesTheDocumentedExample) {
    TParameterList list;
    list.SetInteger("Version", 2);
    auto html = std::make_unique<TListParameter>("HTML");
    html->List.SetString("RulesClass", "TRegulor");
    list.Add(std::move(html));

    // Items stand two tabs deep, below the two path elements, and the contents of a list go one
    // tab deeper.
    const std::string expected = "<?xml version=\"1.0\"?>\n"
                                 "<zv_settings>\n"
                                 "\t<rules>\n"
                                 "\t\t<int_val name=\"Version\" value=\"2\" />\n"
                                 "\t\t<list name=\"HTML\">\n"
                                 "\t\t\t<str_val name=\"RulesClass\" value=\"TRegulor\" />\n"
                                 "\t\t</list>\n"
                                 "\t</rules>\n"
                                 "</zv_settings>\n";
    EXPECT_EQ(SaveXML(list), expected);
    // Loads the hand-written text, not the saved one, so an error made alike by writer and reader
    // would still show.
    EXPECT_EQ(LoadXMLDump(expected), DumpParameters(list));
}

TEST(ParameterListXML, EveryKindWithEscapingMatchesTheHandWrittenTextAndRoundTrips) {
    TParameterList list;
    // Left as it is, this name would read back as "TenA". With the percent sign written as %25 it
    // becomes Ten%2541, and reading turns only the %25 back.
    list.SetInteger("Ten%41", -7);                       // "%" before two hex digits
    list.SetString("Tab", "a\tb\"c<d>e&f 50% %4 %G1 %"); // controls, quote, <, >; lone "%" kept
    list.Add(std::make_unique<TWideStringParameter>("Wide", u"\u0416\u20AC\U0001F600\r")); // non-Latin, CR
    // The control byte in the name shows that names are escaped in the same way as values.
    auto sub = std::make_unique<TListParameter>("Sub\x01");
    sub->List.SetString("", "");
    sub->List.Add(std::make_unique<TListParameter>("Empty"));
    list.Add(std::move(sub));
    list.Add(std::make_unique<TParameter>("Base")); // has no XML form

    // Two kinds of escape meet here: the ampersand becomes an XML entity, while quotes, angle
    // brackets and control characters become a percent sign and two hex digits. Wide text goes out
    // as UTF-8, so U+0416 is D0 96, U+20AC is E2 82 AC and U+1F600 is F0 9F 98 80.
    const std::string expected =
        Document("\t\t<int_val name=\"Ten%2541\" value=\"-7\" />\n"
                 "\t\t<str_val name=\"Tab\" value=\"a%09b%22c%3Cd%3Ee&amp;f 50% %4 %G1 %\" />\n"
                 "\t\t<wstr_val name=\"Wide\" value=\"\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80%0D\" />\n"
                 "\t\t<list name=\"Sub%01\">\n"
                 "\t\t\t<str_val name=\"\" value=\"\" />\n"
                 "\t\t\t<list name=\"Empty\" />\n"
                 "\t\t</list>\n");
    EXPECT_EQ(SaveXML(list), expected);

    TParameterList withoutBase;
    // The document has no entry for the plain TParameter, so the tree to compare with must lack it
    // too. The test relies on Assign leaving that item out.
    withoutBase.Assign(list);
    EXPECT_EQ(LoadXMLDump(expected), DumpParameters(withoutBase));
}

TEST(ParameterListXML, EmptyListWritesOnlyTheElementChain) {
    TParameterList list;
    EXPECT_EQ(SaveXML(list), "<?xml version=\"1.0\"?>\n<zv_settings>\n\t<rules />\n</zv_settings>\n");
    // Both slashes separate path elements, and one at the start adds no empty element.
    EXPECT_EQ(SaveXML(list, "\\zv_settings/sessions"),
              "<?xml version=\"1.0\"?>\n<zv_settings>\n\t<sessions />\n</zv_settings>\n");
    EXPECT_EQ(LoadXMLDump(SaveXML(list)), "[]");
}

TEST(ParameterListXML, ReadsWhatOtherWritersMayProduce) {
    struct Row {
        const char* label;
        std::string xml;
        const char* path;
        const char* dump;
    };
    // The path's first name need not match the document element, as the first row shows, but later
    // names must. An integer counts only if the whole text is a number in range: "12abc" gives 0
    // and not 12, and 99999999999 does not fit 32 bits and gives 0 as well.
    const Row rows[] = {
        {"document element of another name",
         "<other><rules><int_val name=\"a\" value=\"1\"/></rules></other>", "zv_settings\\rules",
         "[a:int=1]"},
        {"element names ignore case",
         "<z><rules><INT_VAL name=\"a\" value=\"1\"/><Str_Val name=\"b\" value=\"x\"/>"
         "<WSTR_VAL name=\"c\" value=\"y\"/><List name=\"d\"/></rules></z>",
         "z\\rules", "[a:int=1; b:str=\"x\"; c:wstr=<0079>; d:list[]]"},
        {"other nodes are skipped",
         "<z><rules>text<!-- note --><other name=\"o\"/><?pi x?><int_val name=\"a\" "
         "value=\"1\"/></rules></z>",
         "z/rules", "[a:int=1]"},
        {"non-numeric integers read as 0",
         "<z><r><int_val name=\"a\" value=\"12abc\"/><int_val name=\"b\"/><int_val name=\"c\" "
         "value=\"99999999999\"/>"
         "<int_val name=\"d\" value=\"-5\"/><int_val name=\"e\" value=\"+6\"/></r></z>",
         "z\\r", "[a:int=0; b:int=0; c:int=0; d:int=-5; e:int=6]"},
        {"missing attributes read as empty", "<z><r><str_val/><wstr_val/></r></z>", "z\\r",
         "[:str=\"\"; :wstr=]"},
        {"the first of several same-named path elements",
         "<z><r><int_val name=\"a\" value=\"1\"/></r><r><int_val name=\"b\" value=\"2\"/></r></z>", "z\\r",
         "[a:int=1]"},
        {"escapes in lower case", "<z><r><str_val name=\"n%3c\" value=\"%0a%25\"/></r></z>", "z\\r",
         "[n<:str=\"\n%\"]"},
        {"byte-order mark", "\xEF\xBB\xBF<z><r><wstr_val name=\"w\" value=\"\xC3\xA9\"/></r></z>", "z\\r",
         "[w:wstr=<00E9>]"},
        {"malformed UTF-8 in a wide value", "<z><r><wstr_val name=\"w\" value=\"a%FFb\"/></r></z>", "z\\r",
         "[w:wstr=<0061><FFFD><0062>]"},
        {"only the document element", "<z/>", "z", "[]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(LoadXMLDump(row.xml, row.path), row.dump);
    }
}

TEST(ParameterListXML, ReadingAppends) {
    TParameterList list;
    list.SetString("before", "x");
    const std::string xml = Document("\t\t<int_val name=\"a\" value=\"1\" />\n");
    for (int i = 0; i < 2; ++i) {
        std::istringstream in(xml);
        LoadParameterListXML(list, in, "zv_settings\\rules");
    }
    // Items with the same name are neither merged nor replaced, so two loads leave two entries
    // called a.
    EXPECT_EQ(DumpParameters(list), "[before:str=\"x\"; a:int=1; a:int=1]");
}

TEST(ParameterListXML, BadDocumentsRaiseAndAddNothing) {
    std::string deep = "<z><r>";
    for (int i = 0; i < 10000; ++i)
        deep += "<list name=\"n\">";
    for (int i = 0; i < 10000; ++i)
        deep += "</list>";
    deep += "</r></z>";
    // The valid integer comes before the lists that break the limit. It must not stay in the
    // target list when the load fails later on.
    std::string oneTooDeep = "<z><r><int_val name=\"a\" value=\"1\"/>";
    // Counting from 0 up to and including the limit opens one list more than is allowed.
    for (int i = 0; i <= MaxParameterListDepth; ++i)
        oneTooDeep += "<list>";
    for (int i = 0; i <= MaxParameterListDepth; ++i)
        oneTooDeep += "</list>";
    oneTooDeep += "</r></z>";
    struct Row {
        const char* label;
        std::string xml;
        const char* path;
        const char* message; // nullptr: any message
    };
    const Row rows[] = {
        {"unclosed elements", "<z><r>", "z\\r", nullptr},
        {"no document element", "", "z\\r", nullptr},
        {"not XML", "Version=2", "z\\r", nullptr},
        {"missing path element", "<z><rules><int_val name=\"a\" value=\"1\"/></rules></z>", "z\\sessions",
         nullptr},
        {"empty path", "<z/>", "\\/", nullptr},
        {"lists nested one level too deep", oneTooDeep, "z\\r", "Syntax Error"},
        {"lists nested 10000 deep", deep, "z\\r", "Syntax Error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TParameterList list;
        list.SetInteger("kept", 1);
        std::istringstream in(row.xml);
        try {
            LoadParameterListXML(list, in, row.path);
            ADD_FAILURE() << "no exception";
        } catch (const EParameterListError& e) {
            if (row.message) {
                EXPECT_STREQ(e.what(), row.message);
            }
        }
        // A failed load must neither add items nor clear those that were there before.
        EXPECT_EQ(DumpParameters(list), "[kept:int=1]");
    }
}

TEST(ParameterListXML, NestingUpToTheLimitRoundTripsAndBeyondItIsNotWritten) {
    TParameterList list;
    // NestLists returns the innermost list, so the string sits at the deepest level that is still
    // allowed.
    NestLists(list, MaxParameterListDepth)->SetString("x", "y");
    EXPECT_EQ(LoadXMLDump(SaveXML(list)), DumpParameters(list));

    TParameterList tooDeep;
    NestLists(tooDeep, MaxParameterListDepth + 1);
    std::ostringstream out;
    EXPECT_THROW(SaveParameterListXML(tooDeep, out, "zv_settings\\rules"), EParameterListError);
    // The stream stays empty, so the depth must be checked before the first byte goes out;
    // otherwise a caller would be left with half a document.
    EXPECT_TRUE(out.str().empty());
    // This list was saved without error above, so only the empty path can be the cause of this
    // exception.
    EXPECT_THROW(SaveParameterListXML(list, out, ""), EParameterListError);
    EXPECT_TRUE(out.str().empty());
}

TEST(ParameterListXML, WideTextsRoundTripOutsideAnyCodePage) {
    // Each row holds the text to save and the text expected back. The third mixes controls, XML's
    // special characters and a percent sequence that must not be decoded to "A".
    const std::pair<std::u16string, std::u16string> rows[] = {
        {u"", u""},
        {u"\u0416\u0436 \u4E2D\u6587 \U0001F600", u"\u0416\u0436 \u4E2D\u6587 \U0001F600"},
        {u"ctl \x01\x1F \"<>&' %41 %", u"ctl \x01\x1F \"<>&' %41 %"},
        // An unpaired surrogate has no UTF-8 form: it comes back as U+FFFD.
        {u"lone \xD800 surrogate", u"lone \xFFFD surrogate"},
    };
    for (const auto& [text, expected] : rows) {
        TParameterList list;
        list.Add(std::make_unique<TWideStringParameter>("w", text));
        TParameterList back;
        std::istringstream in(SaveXML(list));
        LoadParameterListXML(back, in, "zv_settings\\rules");
        EXPECT_EQ(back.GetWideString("w"), expected);
    }
}
