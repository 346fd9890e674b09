/*
 * Checks that comparison rules can be written to an INI-like text file and read back without loss,
 * and that odd or partly missing values turn into defaults. The tests write a file by hand or save
 * a TRules object, load it through a fresh one and compare the fields. Saving merges into a file
 * that is already there, so lines the rules don't know must survive while columns no longer in use
 * must go. One test switches the number locale of the whole process and has to put it back. The
 * last one covers the colour texts of the settings.
 */
#include "clCodePage.h"
#include "clSettings.h"

#include "zvAtomicFile.h"
#include "zvRunProgram.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

// Binary mode keeps the line ends as given, and the stream closes on return, so the file is
// complete when it is loaded.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Starts from a new object each time, so no value of an earlier load can hide one that was not
// read.
TRules Load(const std::string& path) {
    TRules rules;
    rules.LoadFromFile(path);
    return rules;
}

TEST(CellaraRules, ReadsTheFileFormat) {
    TTempFolder temp;
    const std::string path = temp / "r.zvcl";
    WriteFile(path, "[Left File]\r\nCode Page=65001\r\nDelimited=\";\",\"'\"\r\nAs Heading=1\r\n"
                    "[Right File]\r\nCode Page=1252\r\nFixed=5,,3\r\nDelimited=\",\",\"\"\"\"\r\n"
                    "[Column Map]\r\n0=\"Id\",key,1,2,1,0.5\r\n1=\"Name\",Exclude,2,1,2,0\r\n3=\"Gone\",Rem,3,3,0,0\r\n"
                    "[Rules]\r\nSort=0\r\nCase Important=1\r\n");
    // A column line holds heading, handling, left column, right column, type and tolerance. The
    // file counts columns from 1 and ColNo from 0, so "1,2" becomes {0, 1}.
    const TRules r = Load(path);
    EXPECT_EQ(r.Side[0].CodePage, 65001);
    EXPECT_EQ(r.Side[0].Mode, tmDelimited);
    EXPECT_EQ(r.Side[0].Delimiter, u';');
    EXPECT_EQ(r.Side[0].Escape, u'\'');
    EXPECT_TRUE(r.Side[0].AsHeading);
    EXPECT_EQ(r.Side[1].Mode, tmFixed); // "Fixed" wins over "Delimited"
    // The list ends at the empty entry, so the 3 after it is not taken.
    EXPECT_EQ(r.Side[1].FixedWidths, std::vector<int32_t>{5});
    ASSERT_EQ(r.ColumnCount(), 2); // keys 0 and 1; 3 is past the gap
    EXPECT_EQ(r.Columns[0].Handling, chKey);
    EXPECT_EQ(r.Columns[0].ColNo, (std::array<int32_t, 2>{0, 1}));
    EXPECT_EQ(r.Columns[0].ColumnType, ctNumeric);
    EXPECT_EQ(r.Columns[0].Tolerance, 0.5L);
    // The limit lies slightly above the tolerance: 0.5 gives 0.5005.
    EXPECT_EQ(r.Columns[0].ToleranceLimit, 0.5L * 1.001L);
    // The word "Exclude" is not among the known handlings, so the column falls back to standard.
    EXPECT_EQ(r.Columns[1].Handling, chStandard);
    EXPECT_EQ(r.Columns[1].Heading, u"Name");
    EXPECT_FALSE(r.Sort);
    EXPECT_TRUE(r.CaseImportant);
}

TEST(CellaraRules, SideDefaultsAndOddValues) {
    TTempFolder temp;
    const std::string path = temp / "d.zvcl";
    WriteFile(path, "[Left File]\nCode Page=0\n[Right File]\nDelimited=\"WS\",\nHTML=\n"
                    "[Column Map]\n0=\n1=\"x\",Std,abc,2,9,zz\n");
    // The left side names no format and becomes delimited with comma and double quote. On the
    // right "HTML" wins over "Delimited", even with nothing after the equals sign.
    const TRules r = Load(path);
    EXPECT_EQ(r.Side[0].Mode, tmDelimited);
    EXPECT_EQ(r.Side[0].Delimiter, u',');
    EXPECT_EQ(r.Side[0].Escape, u'"');
    EXPECT_EQ(r.Side[1].Mode, tmHTML);
    ASSERT_EQ(r.ColumnCount(), 2);
    EXPECT_EQ(r.Columns[0].Handling, chStandard);
    // With an empty value, key 0 stands for the first column on both sides.
    EXPECT_EQ(r.Columns[0].ColNo, (std::array<int32_t, 2>{0, 0}));
    // Text that is no number gives -1, while the 2 beside it is still read as 1. An out-of-range
    // type becomes unknown and an unreadable tolerance 0.
    EXPECT_EQ(r.Columns[1].ColNo, (std::array<int32_t, 2>{-1, 1}));
    EXPECT_EQ(r.Columns[1].ColumnType, ctUnknown);
    EXPECT_EQ(r.Columns[1].Tolerance, 0.0L);
}

TEST(CellaraRules, RoundTrips) {
    TTempFolder temp;
    TRules rules;
    rules.Side[0] = {1252, tmDelimited, 0, u'"', {}, true};
    rules.Side[1] = {65001, tmFixed, u',', u'"', {3, 4, 5}, false};
    rules.Sort = false;
    // Headings with a comma, with quotes, of one quote alone and with letters outside ASCII, as
    // each of these could upset the quoting.
    const std::vector<std::u16string> headings = {u"a,b", u"say \"hi\"", u"\"", u"plain", u"\u00e9t\u00e9"};
    for (size_t i = 0; i < headings.size(); ++i) {
        TCompareColumn& c = rules.AddColumn();
        c.Heading = headings[i];
        c.Handling = TColumnHandling(i % 4);
        // The column numbers run up on the left and down on the right, so swapped sides would
        // show.
        c.ColNo = {int32_t(i), int32_t(headings.size() - 1 - i)};
        c.ColumnType = TColumnType(i % 3);
        // Multiples of 0.25 are exact in binary, so the values can be compared for equality after
        // the trip through text.
        c.SetTolerance(0.25L * i);
    }
    const std::string path = temp / "rt.zvcl";
    rules.SaveToFile(path);
    const TRules back = Load(path);
    EXPECT_EQ(back.Side[0].Delimiter, 0);
    EXPECT_EQ(back.Side[0].Escape, u'"');
    EXPECT_TRUE(back.Side[0].AsHeading);
    EXPECT_EQ(back.Side[1].FixedWidths, (std::vector<int32_t>{3, 4, 5}));
    EXPECT_FALSE(back.Sort);
    ASSERT_EQ(back.ColumnCount(), rules.ColumnCount());
    for (int32_t i = 0; i < rules.ColumnCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.Columns[size_t(i)].Heading, rules.Columns[size_t(i)].Heading);
        EXPECT_EQ(back.Columns[size_t(i)].Handling, rules.Columns[size_t(i)].Handling);
        EXPECT_EQ(back.Columns[size_t(i)].ColNo, rules.Columns[size_t(i)].ColNo);
        EXPECT_EQ(back.Columns[size_t(i)].ColumnType, rules.Columns[size_t(i)].ColumnType);
        EXPECT_EQ(back.Columns[size_t(i)].Tolerance, rules.Columns[size_t(i)].Tolerance);
    }
    // Every delimiter and escape character comes back, the double quote too.
    for (const char16_t ch : {u',', u'"', u';', u'\t', u'\'', char16_t(0)}) {
        rules.Side[0].Delimiter = ch;
        // Delimiter 0 keeps the double quote as its escape character.
        rules.Side[0].Escape = ch ? ch : u'"';
        rules.SaveToFile(path);
        const TRules r = Load(path);
        EXPECT_EQ(r.Side[0].Delimiter, ch);
        EXPECT_EQ(r.Side[0].Escape, rules.Side[0].Escape);
    }
    // The comma-delimited side with the double quote as its escape character.
    rules.Side[0].Delimiter = u',';
    rules.Side[0].Escape = u'"';
    rules.SaveToFile(path);
    // The double quote is written as four: the outer pair and the doubled one inside.
    EXPECT_NE(ReadWholeFile(path).find("Delimited=\",\",\"\"\"\"\r\n"), std::string::npos);
}

TEST(CellaraRules, SaveKeepsForeignLinesAndDropsStaleColumns) {
    TTempFolder temp;
    const std::string path = temp / "k.zvcl";
    WriteFile(path, "; made by hand\r\n[Mine]\r\nSecret = keep me \r\n[Left File]\r\nCode Page=437\r\nExtra=1\r\n"
                    "[Column Map]\r\n0=\"a\",Std,1,1,0,0\r\n1=\"b\",Std,2,2,0,0\r\n2=\"c\",Std,3,3,0,0\r\n"
                    "[Rules]\r\nSort=1\r\nOther=x\r\n");
    TRules rules = Load(path);
    ASSERT_EQ(rules.ColumnCount(), 3);
    // Leaves one column in memory while the file still lists three, so saving has to remove keys 1
    // and 2.
    rules.Columns.resize(1);
    ::chmod(path.c_str(), 0640);
    rules.SaveToFile(path);
    const std::string text = ReadWholeFile(path);
    // rfind with position 0 tests whether the text begins this way; the blanks around the equals
    // sign and at the line's end must be kept too.
    EXPECT_EQ(text.rfind("; made by hand\r\n[Mine]\r\nSecret = keep me \r\n", 0), 0u) << text;
    EXPECT_NE(text.find("Other=x\r\n"), std::string::npos);
    EXPECT_EQ(Load(path).ColumnCount(), 1);
    EXPECT_EQ(text.find("1=\"b\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file's permission bits must be the same after saving as before.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing else is left in the folder.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(temp.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(CellaraRules, ToleranceSurvivesCommaLocale) {
    TTempFolder temp;
    const std::string path = temp / "t.zvcl";
    TRules rules;
    rules.AddColumn().SetTolerance(0.0005L);
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Called with null, setlocale only asks. A later call may overwrite the text it returned, so a
    // copy is kept.
    const std::string saved = old ? old : "C";
    // A comma-decimal locale, made for the test when none is installed.
    bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (!comma && std::filesystem::exists("/usr/bin/localedef")) {
        const TProgramResult made =
            RunProgram("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", temp / "de_DE.UTF-8"}, temp.Path());
        // An exit code of 1 is accepted as well, because localedef can give it for mere warnings;
        // whether the locale works is decided by the setlocale call below.
        if (made.exitCode == 0 || made.exitCode == 1) {
            ::setenv("LOCPATH", temp.path().c_str(), 1);
            comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
            ::unsetenv("LOCPATH");
        }
    }
    if (comma) {
        char text[16];
        // Proves that the comma is really in force, as the test would otherwise pass without
        // testing anything.
        std::snprintf(text, sizeof text, "%g", 0.5);
        EXPECT_STREQ(text, "0,5");
    }
    rules.SaveToFile(path);
    const std::string written = ReadWholeFile(path);
    const TRules back = Load(path);
    // The locale is restored before the checks, since it would stay in force for later tests.
    // Saving and loading both ran under the comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // An added column has an empty heading, standard handling and its own position on both sides,
    // written as 1.
    EXPECT_NE(written.find("0=\"\",Std,1,1,0,0.0005\r\n"), std::string::npos) << written;
    EXPECT_EQ(back.Columns.at(0).Tolerance, 0.0005L);
    // Files written with the comma, quoted or not, read the same.
    WriteFile(path, "[Column Map]\n0=\"a\",Std,1,1,1,0,5\n1=\"b\",Std,2,2,1,\"0,25\"\n");
    // The unquoted "0,5" falls apart into two fields at the comma, and loading must join them
    // again to 0.5.
    const TRules older = Load(path);
    EXPECT_EQ(older.Columns.at(0).Tolerance, 0.5L);
    EXPECT_EQ(older.Columns.at(1).Tolerance, 0.25L);
    // Stands last, so that the checks above run even without such a locale.
    if (!comma) GTEST_SKIP() << "no comma-decimal locale could be made; the file forms were checked";
}

TEST(CellaraRules, MissingFileRaises) {
    TTempFolder temp;
    TRules rules;
    EXPECT_ANY_THROW(rules.LoadFromFile(temp / "none.zvcl"));
}

TEST(CellaraSettings, ColourTexts) {
    const TColorPair p = ParseColorText("$0000FF;$F0F0FF;BI");
    EXPECT_EQ(p.Text, 0xFF);
    EXPECT_EQ(p.Background, 0xF0F0FF);
    EXPECT_TRUE(p.Bold);
    EXPECT_TRUE(p.Italic);
    EXPECT_EQ(ColorText(p), "$0000FF;$F0F0FF;BI");
    const TColorPair bad = ParseColorText("zz;$12");
    // A part that can't be read falls back to the window's text colour without spoiling the one
    // after it; fewer than six digits are allowed.
    EXPECT_EQ(bad.Text, clWindowText);
    EXPECT_EQ(bad.Background, 0x12);
    // Without a style the text ends after the second colour, with no semicolon.
    EXPECT_EQ(ColorText(TColorPair{0x006C00, 0xEFFAF1}), "$006C00;$EFFAF1");
    const TCellaraSettings s;
    EXPECT_EQ(s.Colors[swMismatch].Text, 0x0000FF);
    EXPECT_EQ(s.DisplayFilter, 15);
}

} // namespace
