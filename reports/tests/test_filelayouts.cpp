// The file report's line-oriented layouts (CSV, statistics, XML) and the
// over-under, side-by-side and composite layouts on real file pairs.
#include "report_test_support.h"

#include "zvXmlLint.h"

using namespace reporttest;

namespace {

// Saves reports of two small file pairs in a temporary folder and checks the text that was
// written. SetUp makes the files with known differences, Save renders both pairs in one layout and
// returns the bytes, and the tests then search that text or pass the saved file to an outside
// tool. Tool checks come after the save, so rendering still runs where a tool is not installed.
class FileLayoutTest : public ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        WriteFile(tmp / "a.txt", "one\ntwo\nthree\nfour\n");
        // Against a.txt this gives one changed line (two, zwei) and one added line (five); the
        // numbers expected in the tests come from these.
        WriteFile(tmp / "b.txt", "one\nzwei\nthree\nfour\nfive\n");
        // The quotes, ampersand and angle brackets in the name make the CSV quoting and the XML
        // escaping do real work.
        WriteFile(tmp / "say \"hi\" & <x>.txt", "same\n");
        WriteFile(tmp / "c.txt", "same\nadded\n");
    }
    // The file stays in the folder under the given name, so a test can hand it to a tool after
    // reading the returned text.
    std::string Save(uint8_t layout, int32_t style, uint8_t output, const std::string& name) {
        TFileComparisonReport report;
        report.SetLayout(layout);
        report.StatsStyle = style;
        report.OutputKind = output;
        return ReadFile(
            SaveFileReport(report, {{"a.txt", "b.txt"}, {"say \"hi\" & <x>.txt", "c.txt"}}, name));
    }
};

TEST_F(FileLayoutTest, CsvParsesWithOneRowPerPairAndTotals) {
    const std::string text = Save(flStatistics, ssCSV, okPlainText, "s.csv");
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    int code = 0;
    // A real CSV reader undoes the quoting before the cells are joined with bars, so the rows hold
    // the name with its plain quotes again.
    const std::string rows = RunCapture("python3 -c 'import csv,sys\nfor r in csv.reader(open(sys.argv[1], "
                                        "newline=\"\")):\n print(\"|\".join(r))' " +
                                            Quote(tmp / "s.csv"),
                                        code);
    EXPECT_EQ(code, 0);
    // The first pair has 4 source lines, 1 added and 1 changed; the second has 1 source line and 1
    // added. The total row is their sum: 4+1=5, 1+1=2, 0 and 1.
    EXPECT_NE(
        rows.find("SourceFile|CompareFile|ISource|IAdded|IDeleted|IChanged|USource|UAdded|UDeleted|UChanged\n"
                  "a.txt|b.txt|4|1|0|1|0|0|0|0\n"
                  "say \"hi\" & <x>.txt|c.txt|1|1|0|0|0|0|0|0\n"
                  "Comparison Total||5|2|0|1|0|0|0|0\n"),
        std::string::npos)
        << rows << "\n"
        << text;
}

TEST_F(FileLayoutTest, DescriptiveStatisticsNameEachComparison) {
    const std::string text = Save(flStatistics, ssDescriptive, okPlainText, "s.txt");
    EXPECT_NE(text.find("Comparison of \"a.txt\" and \"b.txt\"\nImportant Lines Unimportant Lines\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("4 original line(s) 0 original line(s)"), std::string::npos) << text;
    EXPECT_NE(text.find("\nComparison Total\n"), std::string::npos);
}

TEST_F(FileLayoutTest, XmlIsWellFormedWithEscapedNamesAndTexts) {
    // The literal is split after \x01 because a hex escape takes as many hex digits as follow, and
    // the c of ctl is one.
    WriteFile(tmp / "a.txt", "one & <two>\n\"three\"\xC3\xA9\n\x01"
                             "ctl\n");
    Save(flXML, 0, okPlainText, "r.xml");
    const std::string xml = ReadFile(tmp / "r.xml");
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"", 0), 0u) << xml;
    EXPECT_NE(xml.find("<filename1>say &quot;hi&quot; &amp; &lt;x&gt;.txt</filename1>"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("one &amp; &lt;two&gt;"), std::string::npos);
    // XML 1.0 does not allow the character U+0001, so it is shown as U+25A1, whose UTF-8 bytes
    // these are.
    EXPECT_NE(xml.find("\xE2\x96\xA1"
                       "ctl"),
              std::string::npos);
    const int lint = XmlLintExitCode(tmp / "r.xml");
    if (lint < 0) GTEST_SKIP() << "xmllint is not installed";
    EXPECT_EQ(lint, 0) << xml;
}

TEST_F(FileLayoutTest, TableLayoutsShowRangesMarksAndNumbers) {
    const std::string overUnder = Save(flOverUnder, 0, okPlainText, "ou.txt");
    EXPECT_NE(overUnder.find("L1=R1 one"), std::string::npos) << overUnder;
    EXPECT_NE(overUnder.find("L2    two\nR2    zwei"), std::string::npos) << overUnder;
    const std::string sbs = Save(flSideBySideNumbered, 0, okPlainText, "sbs.txt");
    EXPECT_NE(sbs.find("2 two   <> 2 zwei"), std::string::npos) << sbs;
    EXPECT_NE(sbs.find("-+ 5 five"), std::string::npos) << sbs;
    const std::string composite = Save(flComposite, 0, okHTML, "c.html");
    // No line is purely deleted in these pairs, so the Deleted cell has to come from the changed
    // line, two against zwei.
    EXPECT_NE(composite.find("<td class=\"Deleted\">"), std::string::npos);
    EXPECT_NE(composite.find("<td class=\"Added\">"), std::string::npos);
    if (HaveTool("xmllint")) {
        int code = 0;
        RunCapture("xmllint --html --noout " + Quote(tmp / "c.html"), code);
        EXPECT_EQ(code, 0);
    }
}

} // namespace

namespace {

// One report object serving layouts in turn, as the dialog does: each
// layout shows the same as a report made for it alone.
TEST_F(FileLayoutTest, ALayoutChosenAfterAnotherShowsWhatItsOwnReportShows) {
    // The patch layout comes first and again after others, so settings left behind by it, and
    // settings left for it, would both show.
    const uint8_t order[] = {flPatch, flSideBySide, flXML, flStatistics, flOverUnder, flPatch, flComposite};
    TFileComparisonReport shared;
    for (size_t i = 0; i < std::size(order); ++i) {
        SCOPED_TRACE(int(order[i]));
        shared.SetLayout(order[i]);
        shared.SetLineFilter(lfAllLines); // the patch layout sets its own while it is prepared
        shared.OutputKind = okHTML;
        const std::string name = "shared" + std::to_string(i) + ".html";
        const std::string got =
            ReadFile(SaveFileReport(shared, {{"a.txt", "b.txt"}, {"say \"hi\" & <x>.txt", "c.txt"}}, name));
        // The texts can be compared whole because SaveFileReport gives both reports the same
        // production time.
        const std::string want = Save(order[i], shared.StatsStyle, okHTML, "own" + std::to_string(i) + ".html");
        EXPECT_EQ(got, want);
    }
}

} // namespace
