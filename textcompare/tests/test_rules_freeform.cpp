/*
 * Checks how a free-form comparison rule set turns its settings into a named parameter list and
 * back, how copies stay apart from their source, and how stored sets are upgraded once after an
 * update. The round-trip tests change a TFreeForm1Rules, run WriteParams into a TParameterList,
 * read that list into a second set with ReadParams and compare both sets as text or bytes. They
 * share one fixed group of classifications that several tests address by position, so its order is
 * part of those tests. The upgrade tests work on a settings store in a temporary folder, where the
 * recorded LatestBuild number helps decide whether a run changes the sets.
 */
#include "ruleFreeForm.h"
#include "zvParamList.h"
#include "zvParamListXML.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <variant>

namespace {

namespace fs = std::filesystem;

using TStoredValue = std::variant<int32_t, std::string>;

// The set's own items as written, in order, without the "Classify" list.
std::vector<std::pair<std::string, TStoredValue>> StoredItems(const TFreeForm1Rules& rules) {
    TParameterList list;
    rules.WriteParams(list);
    std::vector<std::pair<std::string, TStoredValue>> items;
    for (const auto& item : list.Items) {
        // The item's type decides which cast succeeds. An item that is neither an integer nor a
        // string, such as a nested list, fails both casts and drops out.
        if (auto* v = dynamic_cast<TValueParameter*>(item.get()))
            items.emplace_back(item->Name, v->Value);
        else if (auto* s = dynamic_cast<TStringParameter*>(item.get()))
            items.emplace_back(item->Name, s->Value);
    }
    return items;
}

// Puts a space after each item, the last one too, which is why the expected texts in the tables
// end in a space. Integers stay bare and strings get quotes, so Tab=8 and Tab="8" come out
// different.
std::string Describe(const std::vector<std::pair<std::string, TStoredValue>>& items) {
    std::string out;
    for (const auto& [name, value] : items) {
        out += name + "=";
        out += std::holds_alternative<int32_t>(value) ? std::to_string(std::get<int32_t>(value))
                                                      : "\"" + std::get<std::string>(value) + "\"";
        out += " ";
    }
    return out;
}

// Compares more strictly than StoredItems does: the bytes cover the whole list, with the nested
// "Classify" items that StoredItems leaves out.
std::string BinaryForm(const TFreeForm1Rules& rules) {
    TParameterList list;
    rules.WriteParams(list);
    std::ostringstream out;
    list.SaveToStream(out);
    return out.str();
}

// Every setting, for comparing two sets.
std::string Settings(const TFreeForm1Rules& r) {
    // Name, file types and version are not part of this text, so tests that care about them check
    // them separately. The int() casts matter for byte-sized settings, because a stream prints a
    // uint8_t as a character and not as a number.
    std::ostringstream out;
    out << "Tab=" << r.TabStop << " CtrlZ=" << r.CtrlZ << " CodePage=" << r.CodePage
        << " DefaultIgnore=" << r.DefaultIgnore << " L=" << r.LeadingWhitespace
        << " T=" << r.TrailingWhitespace << " E=" << r.EmbeddedWhitespace << " F=" << r.LineEndingsUnimportant
        << " LineAlign=" << int(r.LineAlign) << " CharAlign=" << int(r.CharAlign) << " Skew=" << r.Skew
        << " Closeness=" << r.Closeness << " NoAlignMM=" << r.NoAlignMM << " Terms=" << r.CompareLineEndings
        << " B=" << r.BlankLinesUnimportant << " IgnoreCase=" << r.IgnoreCase << " MaxLen=" << r.MaxLen
        << " Convert=" << int(r.Convert) << " DFMPath=" << r.DFMPath << " In=" << r.InCvtCmd
        << " Out=" << r.OutCvtCmd << " CvtRO=" << r.CvtRO << " Classifications=" << r.Classifications.size()
        << " Weights=" << r.Weights.size();
    // The importance goes in front of the description, so two classifications with the same text
    // but a different importance still compare as different.
    for (const auto& c : r.Classifications)
        out << " [" << int(c->Importance) << c->GetDescription() << "]";
    for (const auto& w : r.Weights)
        out << " [" << w->GetDisplayText() << "]";
    return out.str();
}

// Appends five classifications and one weight in a fixed order. Other code here relies on the
// positions: 0 is the comment delimiter, 1 the quote delimiter and 3 the regular expression. A new
// entry belongs at the end, and the expected counts of 5 and 1 then have to change with it.
void AddClassifications(TFreeForm1Rules& r) {
    auto comment = std::make_unique<TDelimiterClassification>();
    comment->StartText = u"/*";
    comment->StopText = u"*/";
    comment->MultiLine = true;
    comment->Importance = imUnimportant;
    r.Classifications.push_back(std::move(comment));
    // The importance is left at its default here, and the set later writes this entry as "+Delim",
    // which means important. The backslash escape and the single-line form are what the upgrade
    // tests take away again in OldSet.
    auto literal = std::make_unique<TDelimiterClassification>();
    literal->StartText = u"\"";
    literal->StopText = u"\"";
    literal->Escape = u'\\';
    r.Classifications.push_back(std::move(literal));
    auto cols = std::make_unique<TColumnClassification>();
    cols->StartColumn = 73;
    cols->StopColumn = 80;
    cols->Importance = imUnimportant;
    r.Classifications.push_back(std::move(cols));
    auto re = std::make_unique<TRegExpClassification>();
    re->Expression.SetExpression(u"^\\d+\\s");
    r.Classifications.push_back(std::move(re));
    auto head = std::make_unique<TPageHeadingClassification>();
    head->LineCount = 3;
    head->Importance = imUnimportant;
    r.Classifications.push_back(std::move(head));
    auto weight = std::make_unique<TWeightClassification>();
    weight->Expression.SetExpression(u"^\\s*(procedure|function)");
    weight->Weight = 500;
    r.Weights.push_back(std::move(weight));
}

} // namespace

// Pins the values a set has before anything is read. They differ from what an empty stored list
// reads as, which ReadingStoredLists shows.
TEST(FreeFormSettings, NewSetHasTheDefaults) {
    TFreeForm1Rules r;
    EXPECT_EQ(
        Settings(r),
        "Tab=8 CtrlZ=0 CodePage=0 DefaultIgnore=0 L=0 T=0 E=0 F=0 LineAlign=0 CharAlign=0 Skew=2000 "
        "Closeness=1 NoAlignMM=0 Terms=0 B=1 IgnoreCase=1 MaxLen=4096 Convert=1 DFMPath= In= Out= CvtRO=0 "
        "Classifications=0 Weights=0");
    EXPECT_EQ(r.ClassName(), "TFreeForm1Rules");
    EXPECT_EQ(r.GetSkew(), 2000);
    EXPECT_FALSE(r.GetIgnoreSimilarity());
    EXPECT_TRUE(r.GetBlankLinesUnimportant());
    EXPECT_TRUE(r.GetIgnoreCase());
    EXPECT_EQ(r.GetTabStop(), 8);
    EXPECT_FALSE(r.GetCompareLineEndings());
    EXPECT_FALSE(r.GetLineEndingsUnimportant());
    EXPECT_FALSE(r.IsReadOnlyAfterConversion());
    // The defaults, written: "Speed" 5 stands for skew 2000 with closeness.
    EXPECT_EQ(Describe(StoredItems(r)), "Tab=8 Speed=5 CodePage=0 WS=\"-B\" ");
    // The "Classify" list is written even when it is empty and comes last, so four plain items and
    // the list make five.
    TParameterList list;
    r.WriteParams(list);
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list.GetItem(4)->Name, "Classify");
    ASSERT_NE(list.GetList("Classify"), nullptr);
    EXPECT_EQ(list.GetList("Classify")->Count(), 0);
}

// Each row changes one group of settings; the items written, in order, and
// whether reading them back gives the same settings.
TEST(FreeFormSettings, WrittenKeysAndReadingThemBack) {
    // The items text is compared with what Describe gives. A row with readsBackTheSame set to
    // false holds settings that the stored form cannot carry, so just its written items are
    // checked.
    struct Case {
        const char* what;
        std::function<void(TFreeForm1Rules&)> change;
        std::string items;
        bool readsBackTheSame;
    };
    // Speed is a short form for skew in steps of 400: 2400 / 400 gives Speed=6, and speed 0 stands
    // for skew 30. It also implies closeness, on in the rows for speeds 5 and 6 and off for 0 and
    // 4. A skew between the steps, a closeness that does not fit the speed or a changed LineAlign
    // makes the set write Skew instead, with Closeness=1 added if it is on. For example, 2450 /
    // 400 is not whole, so it is stored as Skew=2450 Closeness=1.
    const std::vector<Case> cases = {
        {"on the speed scale", [](auto& r) { r.Skew = 2400; }, "Tab=8 Speed=6 CodePage=0 WS=\"-B\" ", true},
        {"off the scale without closeness", [](auto& r) { r.Skew = 2400, r.Closeness = false; },
         "Tab=8 Skew=2400 CodePage=0 WS=\"-B\" ", true},
        {"slowest without closeness is speed 0", [](auto& r) { r.Skew = 30, r.Closeness = false; },
         "Tab=8 Speed=0 CodePage=0 WS=\"-B\" ", true},
        {"slowest with closeness", [](auto& r) { r.Skew = 30; },
         "Tab=8 Skew=30 Closeness=1 CodePage=0 WS=\"-B\" ", true},
        {"alternate alignment is always off the scale", [](auto& r) { r.LineAlign = 1; },
         "Tab=8 Skew=2000 LineAlign=1 Closeness=1 CodePage=0 WS=\"-B\" ", true},
        {"low speeds have no closeness", [](auto& r) { r.Skew = 1600, r.Closeness = false; },
         "Tab=8 Speed=4 CodePage=0 WS=\"-B\" ", true},
        {"skew between steps", [](auto& r) { r.Skew = 2450; },
         "Tab=8 Skew=2450 Closeness=1 CodePage=0 WS=\"-B\" ", true},
        {"character alignment and never align", [](auto& r) { r.CharAlign = 2, r.NoAlignMM = true; },
         "Tab=8 Speed=5 CharAlign=2 NoAlignMM=1 CodePage=0 WS=\"-B\" ", true},
        {"flags",
         [](auto& r) { r.IgnoreCase = false, r.CtrlZ = true, r.DefaultIgnore = true, r.TabStop = 0; },
         "Tab=0 Speed=5 CodePage=0 Case=1 CtrlZ=1 DefaultIgnore=1 WS=\"-B\" ", true},
        {"code page and line length", [](auto& r) { r.CodePage = 65001, r.MaxLen = 100; },
         "Tab=8 Speed=5 CodePage=65001 MaxLen=100 WS=\"-B\" ", true},
        {"line ends", [](auto& r) { r.CompareLineEndings = true, r.LineEndingsUnimportant = true; },
         "Tab=8 Speed=5 CodePage=0 Terms=1 WS=\"-BF\" ", true},
        {"unimportant line ends without comparing them are not kept",
         [](auto& r) { r.LineEndingsUnimportant = true; }, "Tab=8 Speed=5 CodePage=0 WS=\"-BF\" ", false},
        {"whitespace",
         [](auto& r) { r.LeadingWhitespace = r.TrailingWhitespace = r.EmbeddedWhitespace = true; },
         "Tab=8 Speed=5 CodePage=0 WS=\"-LTEB\" ", true},
        {"all whitespace flags off", [](auto& r) { r.BlankLinesUnimportant = false; },
         "Tab=8 Speed=5 CodePage=0 WS=\"-\" ", true},
        {"form converter", [](auto& r) { r.DFMPath = "/opt/convert"; },
         "Tab=8 Speed=5 CodePage=0 DFMPath=\"/opt/convert\" WS=\"-B\" ", true},
        {"no conversion drops the form converter", [](auto& r) { r.Convert = cvNone, r.DFMPath = "/x"; },
         "Tab=8 Speed=5 CodePage=0 Convert=0 WS=\"-B\" ", false},
        {"rich text", [](auto& r) { r.Convert = cvStripRTF; },
         "Tab=8 Speed=5 CodePage=0 Convert=2 WS=\"-B\" ", true},
        {"external, read-only",
         [](auto& r) { r.Convert = cvExternal, r.InCvtCmd = "in %1 %2", r.CvtRO = true; },
         "Tab=8 Speed=5 CodePage=0 Convert=3 InCvtCmd=\"in %1 %2\" CvtRO=1 WS=\"-B\" ", true},
        {"external, read-only keeps no save command",
         [](auto& r) { r.Convert = cvExternal, r.CvtRO = true, r.OutCvtCmd = "out"; },
         "Tab=8 Speed=5 CodePage=0 Convert=3 InCvtCmd=\"\" CvtRO=1 WS=\"-B\" ", false},
        {"external, saved back",
         [](auto& r) { r.Convert = cvExternal, r.InCvtCmd = "in", r.OutCvtCmd = "out %1"; },
         "Tab=8 Speed=5 CodePage=0 Convert=3 InCvtCmd=\"in\" OutCvtCmd=\"out %1\" WS=\"-B\" ", true},
        {"classifications and weights", [](auto& r) { AddClassifications(r); },
         "Tab=8 Speed=5 CodePage=0 WS=\"-B\" ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFreeForm1Rules r;
        c.change(r);
        EXPECT_EQ(Describe(StoredItems(r)), c.items);
        TParameterList list;
        r.WriteParams(list);
        TFreeForm1Rules back;
        back.ReadParams(list);
        // Three rows stop here because a setting is lost on the way. Unimportant line ends need
        // Terms, the form converter path is not written for cvNone, and a save command is not
        // written for a read-only external conversion.
        if (!c.readsBackTheSame) continue;
        EXPECT_EQ(Settings(back), Settings(r));
        // Writing what was read gives the same stored form.
        EXPECT_EQ(BinaryForm(back), BinaryForm(r));
    }
}

TEST(FreeFormSettings, ClassifyListNamesTheImportance) {
    TFreeForm1Rules r;
    AddClassifications(r);
    TParameterList list;
    r.WriteParams(list);
    const TParameterList* classify = list.GetList("Classify");
    ASSERT_NE(classify, nullptr);
    std::vector<std::string> names;
    for (const auto& item : classify->Items)
        names.push_back(item->Name);
    // The sign carries the importance, "-" for unimportant and "+" for important, and the rest
    // names the kind. Weights have no sign and follow the classifications under the name "LW".
    EXPECT_EQ(names, (std::vector<std::string>{"-Delim", "+Delim", "-Col", "+RE", "-Head", "LW"}));
    EXPECT_EQ(list.GetItem(list.Count() - 1)->Name, "Classify");
}

// Lists as stored by hand or by older versions; the settings they read as.
TEST(FreeFormSettings, ReadingStoredLists) {
    // The fill function builds the stored list and the check function looks at the set that
    // ReadParams made from it, so a row can test just the settings it is about.
    struct Case {
        const char* what;
        std::function<void(TParameterList&)> fill;
        std::function<void(const TFreeForm1Rules&)> check;
    };
    // Captures the name as a pointer, not as a copy of the text. That works because the callers
    // pass string literals, which live as long as the program.
    auto integer = [](const char* name, int32_t v) {
        return [=](TParameterList& l) { l.SetInteger(name, v); };
    };
    const std::vector<Case> cases = {
        {"empty list", [](TParameterList&) {},
         [](const TFreeForm1Rules& r) {
             // A missing key does not leave the value a new set starts with. Tab falls from 8 to
             // 0, skew from 2000 to 30 and closeness from on to off, while the line length,
             // conversion, letter case and blank line settings read as their usual defaults.
             EXPECT_EQ(Settings(r),
                       "Tab=0 CtrlZ=0 CodePage=0 DefaultIgnore=0 L=0 T=0 E=0 F=0 LineAlign=0 "
                       "CharAlign=0 Skew=30 Closeness=0 NoAlignMM=0 Terms=0 B=1 IgnoreCase=1 "
                       "MaxLen=4096 Convert=1 DFMPath= In= Out= CvtRO=0 Classifications=0 Weights=0");
         }},
        {"speed 6", integer("Speed", 6),
         [](const auto& r) {
             // Speed 6 means 6 * 400 = 2400, and this speed brings closeness with it.
             EXPECT_EQ(r.Skew, 2400);
             EXPECT_TRUE(r.Closeness);
         }},
        {"skew wins over speed",
         [](TParameterList& l) { l.SetInteger("Speed", 6), l.SetInteger("Skew", 1000); },
         [](const auto& r) {
             // Skew replaces just the number. Closeness still comes from speed 6, because the list
             // has no key of its own for it.
             EXPECT_EQ(r.Skew, 1000);
             EXPECT_TRUE(r.Closeness);
         }},
        {"closeness wins over speed, true only for 1",
         [](TParameterList& l) { l.SetInteger("Speed", 6), l.SetInteger("Closeness", 2); },
         [](const auto& r) {
             // The reverse of the row before: the skew comes from speed 6 and the explicit
             // Closeness key decides the flag. Its value 2 is not 1, so it counts as false.
             EXPECT_EQ(r.Skew, 2400);
             EXPECT_FALSE(r.Closeness);
         }},
        {"huge skew is held to 30,000", integer("Skew", 100000),
         [](const auto& r) { EXPECT_EQ(r.Skew, 30000); }},
        {"negative skew is held to 1", integer("Skew", -5), [](const auto& r) { EXPECT_EQ(r.Skew, 1); }},
        {"zero skew is held to 1", integer("Skew", 0), [](const auto& r) { EXPECT_EQ(r.Skew, 1); }},
        {"huge speed does not overflow", integer("Speed", 2000000000),
         [](const auto& r) {
             // 2,000,000,000 * 400 is far beyond what an int32_t can hold, so the speed must be
             // limited before it is multiplied, or multiplied in a wider type. The result is held
             // to the same 30,000 as a huge skew.
             EXPECT_EQ(r.Skew, 30000);
             EXPECT_TRUE(r.Closeness);
         }},
        {"negative speed", integer("Speed", -3), [](const auto& r) { EXPECT_EQ(r.Skew, 30); }},
        {"negative tab", integer("Tab", -3), [](const auto& r) { EXPECT_EQ(r.TabStop, 0); }},
        {"huge tab", integer("Tab", 1 << 30), [](const auto& r) { EXPECT_EQ(r.TabStop, MaxTabStop); }},
        {"flags true only for 1",
         [](TParameterList& l) {
             // All five keys get 2 to show that a flag needs exactly 1. "Case" is stored the other
             // way round from IgnoreCase, so its false value leaves IgnoreCase on.
             for (const char* k : {"NoAlignMM", "CtrlZ", "DefaultIgnore", "Terms", "Case"})
                 l.SetInteger(k, 2);
         },
         [](const auto& r) {
             EXPECT_FALSE(r.NoAlignMM);
             EXPECT_FALSE(r.CtrlZ);
             EXPECT_FALSE(r.DefaultIgnore);
             EXPECT_FALSE(r.CompareLineEndings);
             EXPECT_TRUE(r.IgnoreCase);
         }},
        {"case 1 makes letter case matter", integer("Case", 1),
         [](const auto& r) { EXPECT_FALSE(r.IgnoreCase); }},
        {"long lines held to the line limit", integer("MaxLen", 100000),
         [](const auto& r) { EXPECT_EQ(r.MaxLen, 65535); }},
        {"zero line length", integer("MaxLen", 0), [](const auto& r) { EXPECT_EQ(r.MaxLen, 4096); }},
        {"negative line length", integer("MaxLen", -7), [](const auto& r) { EXPECT_EQ(r.MaxLen, 4096); }},
        {"leading and F without terms", [](TParameterList& l) { l.SetString("WS", "-LF"); },
         [](const auto& r) {
             EXPECT_TRUE(r.LeadingWhitespace);
             // F takes effect just together with Terms=1, as the next row shows. B is missing from
             // the text, so blank lines become important, whereas a list with no WS key at all
             // leaves them unimportant.
             EXPECT_FALSE(r.LineEndingsUnimportant);
             EXPECT_FALSE(r.BlankLinesUnimportant);
             EXPECT_FALSE(r.TrailingWhitespace);
         }},
        {"leading and F with terms",
         [](TParameterList& l) { l.SetString("WS", "-LF"), l.SetInteger("Terms", 1); },
         [](const auto& r) {
             EXPECT_TRUE(r.LeadingWhitespace);
             EXPECT_TRUE(r.LineEndingsUnimportant);
         }},
        {"whitespace text without its dash changes nothing",
         [](TParameterList& l) { l.SetString("WS", "LTE"); },
         [](const auto& r) {
             // Without the leading dash the whole text is ignored, so even the letters L, T and E
             // in it set nothing and blank lines keep their default.
             EXPECT_FALSE(r.LeadingWhitespace);
             EXPECT_TRUE(r.BlankLinesUnimportant);
         }},
        {"letters in any order", [](TParameterList& l) { l.SetString("WS", "-BEL"); },
         [](const auto& r) {
             EXPECT_TRUE(r.LeadingWhitespace);
             EXPECT_TRUE(r.EmbeddedWhitespace);
             EXPECT_FALSE(r.TrailingWhitespace);
         }},
        {"values of the wrong kind read as absent",
         [](TParameterList& l) {
             // Keys that hold integers get strings here, and the next line gives integers to keys
             // that hold strings or a list. Each one must read as if it were missing. The text "0"
             // for Convert, for instance, gives cvDetect and not cvNone.
             l.SetString("Tab", "4"), l.SetString("Skew", "9"), l.SetString("Convert", "0");
             l.SetInteger("WS", 5), l.SetInteger("Classify", 1), l.SetInteger("DFMPath", 1);
         },
         [](const auto& r) {
             EXPECT_EQ(r.TabStop, 0);
             EXPECT_EQ(r.Skew, 30);
             EXPECT_EQ(r.Convert, cvDetect);
             EXPECT_TRUE(r.BlankLinesUnimportant);
             EXPECT_TRUE(r.Classifications.empty());
             EXPECT_EQ(r.DFMPath, "");
         }},
        {"names of keys ignore letter case",
         [](TParameterList& l) { l.SetInteger("tab", 4), l.SetInteger("SPEED", 10); },
         [](const auto& r) {
             EXPECT_EQ(r.TabStop, 4);
             // The upper-case key is found as "Speed", and 10 * 400 = 4000.
             EXPECT_EQ(r.Skew, 4000);
         }},
        {"classification names: sign, exact case, unknown kinds skipped",
         [](TParameterList& l) {
             auto classify = std::make_unique<TListParameter>("Classify");
             auto& c = classify->List;
             // The length is given because the text contains NUL characters, and a plain literal
             // would end at the first of them. The four characters are the start text, a NUL, the
             // stop text and a NUL.
             c.Add(std::make_unique<TWideStringParameter>("Delim", std::u16string(u"'\0'\0", 4)));
             // Unlike the keys of the list, the kind names must match in letter case, so "-delim"
             // is skipped just like the unknown "+Foo".
             c.Add(std::make_unique<TWideStringParameter>("-delim", std::u16string(u"x\0\0", 3)));
             c.Add(std::make_unique<TWideStringParameter>("+Foo", u"x"));
             c.Add(std::make_unique<TWideStringParameter>("-RE", u"^#"));
             // One integer holds both columns: 65542 = 1 * 65536 + 6, so the high half is start
             // column 1 and the low half is stop column 6.
             c.Add(std::make_unique<TValueParameter>("+Col", 65542));
             // A weight is a nested list of its own. It carries an expression but no weight number
             // here, and the number then reads as 0.
             auto lw = std::make_unique<TListParameter>("LW");
             lw->List.Add(std::make_unique<TWideStringParameter>("E", u"^x"));
             c.Add(std::move(lw));
             l.Add(std::move(classify));
         },
         [](const auto& r) {
             // Delim, -RE and +Col remain of the five signed or unsigned kinds. This has to be an
             // ASSERT, since the checks below index into the vector.
             ASSERT_EQ(r.Classifications.size(), 3u);
             // A name with no sign counts as important, the same as one with "+".
             EXPECT_EQ(r.Classifications[0]->Importance, imImportant);
             EXPECT_EQ(std::string(r.Classifications[0]->KindName()), "Delim");
             EXPECT_EQ(r.Classifications[1]->Importance, imUnimportant);
             EXPECT_EQ(r.Classifications[1]->GetDescription(), "Text matching ^#");
             EXPECT_EQ(r.Classifications[2]->GetDescription(), "From column 1 to column 6");
             ASSERT_EQ(r.Weights.size(), 1u);
             EXPECT_EQ(r.Weights[0]->Weight, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TParameterList list;
        c.fill(list);
        TFreeForm1Rules r;
        r.ReadParams(list);
        c.check(r);
    }
}

// The upper bound of MaxLen comes from the global TextMaxLineLength at the time of reading, not
// from a constant. With the limit at 8192, a stored 100000 reads as 8192.
TEST(FreeFormSettings, LineLengthFollowsTheProgramLimit) {
    int32_t saved = TextMaxLineLength;
    TextMaxLineLength = 8192;
    TParameterList list;
    list.SetInteger("MaxLen", 100000);
    TFreeForm1Rules r;
    r.ReadParams(list);
    // Restored before the check, because the limit is shared by the whole program and
    // ReadingStoredLists expects 65535 from it. The set already holds its own number by now.
    TextMaxLineLength = saved;
    EXPECT_EQ(r.MaxLen, 8192);
}

// An item with a known name but the wrong type raises an error: "LW" needs a list and "+RE" a
// text. That is stricter than for unknown names, which are skipped, and for a "Classify" key that
// is itself an integer, which reads as absent.
TEST(FreeFormSettings, ClassifyItemsOfTheWrongKindRaise) {
    for (bool weight : {false, true}) {
        TParameterList list;
        auto classify = std::make_unique<TListParameter>("Classify");
        if (weight)
            classify->List.Add(std::make_unique<TValueParameter>("LW", 1));
        else
            classify->List.Add(std::make_unique<TValueParameter>("+RE", 1));
        list.Add(std::move(classify));
        TFreeForm1Rules r;
        EXPECT_THROW(r.ReadParams(list), EInvalidParamType);
    }
}

// A list without a "Classify" key still empties both vectors. If old entries survived, reading
// into a used set would mix two sets.
TEST(FreeFormSettings, ReadingReplacesTheClassifications) {
    TFreeForm1Rules r;
    AddClassifications(r);
    TParameterList withoutClassify;
    r.ReadParams(withoutClassify);
    EXPECT_TRUE(r.Classifications.empty());
    EXPECT_TRUE(r.Weights.empty());
}

// Convert 1 is the default and is not written, so WriteParams has to delete the key when the
// target list already holds one. Otherwise the old 3 would stay and the set would read back as an
// external conversion.
TEST(FreeFormSettings, ConvertOfOneRemovesAnOldItem) {
    TParameterList list;
    list.SetInteger("Convert", 3);
    TFreeForm1Rules r;
    r.WriteParams(list);
    EXPECT_LT(list.IndexOfName("Convert"), 0);
}

// The stored form survives both encodings of a parameter list.
TEST(FreeFormSettings, SurvivesTheBinaryAndXMLForms) {
    TFreeForm1Rules r;
    AddClassifications(r);
    // The values are picked to be awkward: a skew off the speed scale, alignment settings that
    // differ from the defaults, and below a command with quotes and angle brackets, which XML has
    // to escape.
    r.Skew = 2450;
    r.LineAlign = 1;
    r.CharAlign = 1;
    r.LeadingWhitespace = r.TrailingWhitespace = true;
    r.Convert = cvExternal;
    r.InCvtCmd = "conv \"%1\" %2 <x>";
    r.OutCvtCmd = "back %1 %2";
    r.CodePage = PromptCodePage;
    TParameterList list;
    r.WriteParams(list);

    std::stringstream binary;
    // A stringstream keeps separate positions for reading and writing, so loading starts at the
    // first byte without a rewind.
    list.SaveToStream(binary);
    TParameterList fromBinary;
    fromBinary.LoadFromStream(binary);
    TFreeForm1Rules a;
    a.ReadParams(fromBinary);
    EXPECT_EQ(Settings(a), Settings(r));

    std::stringstream xml;
    // The path names the nested place of the list in the document, and the load below must use the
    // same one to find it.
    SaveParameterListXML(list, xml, "zv_settings\\rules");
    TParameterList fromXML;
    LoadParameterListXML(fromXML, xml, "zv_settings\\rules");
    TFreeForm1Rules b;
    b.ReadParams(fromXML);
    EXPECT_EQ(Settings(b), Settings(r));
    EXPECT_EQ(BinaryForm(b), BinaryForm(r));
}

TEST(FreeFormCopies, CloneAndAssignShareNothing) {
    TFreeForm1Rules r;
    r.SetName("C");
    r.SetFileTypes("*.c");
    r.Version = "###";
    r.Skew = 1234;
    r.IgnoreCase = false;
    AddClassifications(r);

    auto clone = r.Clone();
    auto& c = dynamic_cast<TFreeForm1Rules&>(*clone);
    EXPECT_EQ(Settings(c), Settings(r));
    EXPECT_EQ(c.GetName(), "C");
    EXPECT_EQ(c.Version, "###");
    EXPECT_TRUE(c.MatchesFile("x.c"));
    // Each of the next edits reaches a different level of the clone: a field, an expression, a
    // weight and the vector itself. The checks on r then show that no object is shared between the
    // two sets.
    dynamic_cast<TDelimiterClassification&>(*c.Classifications[1]).StartText = u"'";
    dynamic_cast<TRegExpClassification&>(*c.Classifications[3]).Expression.SetExpression(u"z");
    c.Weights[0]->Weight = 1;
    c.Classifications.pop_back();
    EXPECT_EQ(dynamic_cast<TDelimiterClassification&>(*r.Classifications[1]).StartText, u"\"");
    EXPECT_EQ(r.Classifications[3]->GetDescription(), "Text matching ^\\d+\\s");
    EXPECT_EQ(r.Weights[0]->Weight, 500);
    EXPECT_EQ(r.Classifications.size(), 5u);

    // Assign copies through the stored keys.
    TFreeForm1Rules assigned;
    assigned.Assign(r);
    EXPECT_EQ(Settings(assigned), Settings(r));
    // File types and version are checked here because Settings does not show them.
    EXPECT_EQ(assigned.GetFileTypes(), "*.c");
    EXPECT_EQ(assigned.Version, "###");
    assigned.Weights[0]->Weight = 2;
    EXPECT_EQ(r.Weights[0]->Weight, 500);

    // AssignTo replaces the target's lists instead of adding to them.
    TFreeForm1Rules target;
    // The target starts with five classifications and one weight, so adding instead of replacing
    // would leave ten and two.
    AddClassifications(target);
    r.AssignTo(target);
    EXPECT_EQ(target.Classifications.size(), 5u);
    EXPECT_EQ(target.Weights.size(), 1u);
}

// The CvtRO flag counts just for an external conversion. cvNone and cvDetect stay writable even
// with the flag set, and cvStripRTF is read-only even without it.
TEST(FreeFormSettings, ReadOnlyAfterConversion) {
    struct Case {
        uint8_t convert;
        bool readOnly, expected;
    };
    for (const auto& c : std::vector<Case>{{cvNone, true, false},
                                           {cvDetect, true, false},
                                           {cvStripRTF, false, true},
                                           {cvExternal, false, false},
                                           {cvExternal, true, true}}) {
        TFreeForm1Rules r;
        r.Convert = c.convert;
        r.CvtRO = c.readOnly;
        EXPECT_EQ(r.IsReadOnlyAfterConversion(), c.expected) << int(c.convert) << c.readOnly;
    }
}

// ---- The upgrade after an update ---------------------------------------------------------

namespace {

class UpgradeTest : public ::testing::Test {
protected:
    // The order of these members matters, because they are built from top to bottom: the folder
    // has to exist first, then XDG_CONFIG_HOME points below it, and then the store is created. A
    // store built earlier would be created while the variable still named the user's own
    // configuration folder.
    TTempFolder dir{"zv_rules"};
    TEnvOverride config{"XDG_CONFIG_HOME", dir / "config"};
    std::unique_ptr<TZVSettings> store =
        CreateSettingsStore(ssRegistry, "\\Software\\Tresswick Software\\Zorvane");

    // An empty result means that no build was ever recorded, which the upgrade treats differently
    // from a recorded number.
    std::optional<int32_t> LatestBuild() {
        TSettingsKeyGuard key(*store, "\\");
        if (!store->ValueExists("LatestBuild")) return std::nullopt;
        return store->ReadInteger("LatestBuild");
    }
    void SetLatestBuild(int32_t build) {
        TSettingsKeyGuard key(*store, "\\");
        store->WriteInteger("LatestBuild", build);
        key.Close();
    }

    // A set with an important string delimiter as old builds stored it.
    static std::unique_ptr<TFreeForm1Rules> OldSet(const std::string& masks,
                                                   const std::string& version = "") {
        auto r = std::make_unique<TFreeForm1Rules>();
        r->SetFileTypes(masks);
        r->Version = version;
        AddClassifications(*r);
        // Entry 1 is the quote delimiter from AddClassifications. Removing its escape and letting
        // it span lines undoes exactly the two properties that Upgraded looks for.
        auto& literal = dynamic_cast<TDelimiterClassification&>(*r->Classifications[1]);
        literal.Escape = 0;
        literal.MultiLine = true;
        return r;
    }
    static bool Upgraded(const TFreeForm1Rules& r) {
        auto& literal = dynamic_cast<const TDelimiterClassification&>(*r.Classifications[1]);
        return literal.Escape == u'\\' && !literal.MultiLine;
    }
    // Entry 0 is the unimportant comment delimiter. It has to go on spanning lines without an
    // escape, so an upgrade that changed each delimiter it met would show up here.
    static bool CommentUntouched(const TFreeForm1Rules& r) {
        auto& comment = dynamic_cast<const TDelimiterClassification&>(*r.Classifications[0]);
        return comment.MultiLine && comment.Escape == 0;
    }
};

} // namespace

TEST_F(UpgradeTest, OldCLikeAndJavaSetsGetTheEscapeOnce) {
    auto cpp = OldSet("*.CPP;*.h");
    auto java = OldSet("*.java");
    auto text = OldSet("*.txt");
    auto confirmed = OldSet("*.cpp", "###");
    // This set lists *.cpp as its second mask and comes after another C++ set, and the test
    // expects it to stay unchanged.
    auto cppLater = OldSet("*.h;*.cpp");
    TRegulor plugin;
    plugin.SetFileTypes("*.cpp");
    // The vector holds bare pointers, so the objects above keep ownership and have to outlive the
    // calls. The last entry is of another class and must be passed over although its mask matches.
    std::vector<TRules*> sets{cpp.get(), java.get(), text.get(), confirmed.get(), cppLater.get(), &plugin};

    // The running build is 1 and nothing is recorded yet, so this counts as a first start. The
    // sets change and 1 is stored.
    TRulesUpgradeContext context{store.get(), ssRegistry, false, 1};
    EXPECT_TRUE(UpgradeRulesAfterUpdate(context, sets));
    EXPECT_TRUE(Upgraded(*cpp));
    EXPECT_TRUE(Upgraded(*java));
    EXPECT_TRUE(CommentUntouched(*cpp));
    EXPECT_FALSE(Upgraded(*text));
    // The "###" version protects a set from the upgrade even though its mask is *.cpp.
    EXPECT_FALSE(Upgraded(*confirmed));
    EXPECT_FALSE(Upgraded(*cppLater));
    EXPECT_EQ(LatestBuild(), 1);

    // The next start with the same build leaves the sets alone.
    auto again = OldSet("*.cpp");
    EXPECT_FALSE(UpgradeRulesAfterUpdate(context, {again.get()}));
    EXPECT_FALSE(Upgraded(*again));
    EXPECT_EQ(LatestBuild(), 1);
}

// Whether the sets change and whether the build is recorded are separate results. Going from 300
// to 400 records 400 but leaves the sets alone. A lower running build never replaces a higher
// recorded one, and a private build or a store that is not the registry kind does neither.
TEST_F(UpgradeTest, RunsOnlyWhenARegistryRecordsANewerBuildAfterAnOldOne) {
    struct Case {
        const char* what;
        std::optional<int32_t> stored;
        int32_t running;
        uint8_t kind;
        bool privateBuild;
        bool upgrades;
        std::optional<int32_t> after;
    };
    const std::vector<Case> cases = {
        {"first start", std::nullopt, 250, ssRegistry, false, true, 250},
        {"update from an old build", 100, 250, ssRegistry, false, true, 250},
        {"update from a recent build", 300, 400, ssRegistry, false, false, 400},
        {"older build started after a newer", 500, 250, ssRegistry, false, false, 500},
        {"same build again", 250, 250, ssRegistry, false, false, 250},
        {"private build", 100, 250, ssRegistry, true, false, 100},
        {"XML settings", 100, 250, ssXML, false, false, 100},
        {"ini settings", std::nullopt, 250, ssIni, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The rows share one store, so the number left by the row before has to go first. The
            // inner block ends the key guard before SetLatestBuild opens a guard of its own.
            TSettingsKeyGuard key(*store, "\\");
            store->DeleteValue("LatestBuild");
            key.Close();
        }
        if (c.stored) SetLatestBuild(*c.stored);
        // Built anew for each row, because a successful upgrade changes the set.
        auto cpp = OldSet("*.cpp");
        TRulesUpgradeContext context{store.get(), c.kind, c.privateBuild, c.running};
        EXPECT_EQ(UpgradeRulesAfterUpdate(context, {cpp.get()}), c.upgrades);
        EXPECT_EQ(Upgraded(*cpp), c.upgrades);
        EXPECT_EQ(LatestBuild(), c.after);
    }
}
