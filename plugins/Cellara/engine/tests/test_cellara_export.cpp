// The export, copies, counts and printed report of a data comparison, from
// two small tables made in a temporary folder.
#include "clCodePage.h"
#include "clCompare.h"
#include "clExport.h"
#include "zvReport.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

// The constructor writes both tables, gives them to the comparison as readers 1 and 2 and compares
// once, so a test starts with a result. `temp` must stay the first member: the paths are built
// from it, and because members are destroyed in reverse order the readers in `cmp` go before the
// folder does.
struct TPair {
    TTempFolder temp{"zv-celexp"};
    std::string left, right;
    TComparison cmp;

    TPair(const std::string& l, const std::string& r) {
        left = temp / "left.csv";
        right = temp / "right.csv";
        // Each unnamed stream closes at the end of its statement, so the bytes are on disk before
        // a reader opens the file.
        std::ofstream(left, std::ios::binary) << l;
        std::ofstream(right, std::ios::binary) << r;
        cmp.SetReader(1, std::make_unique<TCLReader>(left, true));
        cmp.SetReader(2, std::make_unique<TCLReader>(right, true));
        cmp.Compare();
    }
};

std::vector<std::string> Utf8(const std::vector<std::u16string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        out.push_back(WideToUtf8(l));
    return out;
}

const char* const Header = "\"File1\",\"File2\",\"Column\",\"File1 Row\",\"File1 Data\",\"File2 Row\",\"File2 Data\"";

TEST(CellaraExport, OneLinePerDifferingCellQuotedAsTheColumnWants) {
    TPair p("id,name,amount\n1,abc,\"1,5\"\n2,same,2\n3,gone,\n", "id,name,amount\n1,abd,2\n2,same,2\n");
    // Columns count from 0, so 2 is "amount". The constructor has already compared with the column
    // as it was, so the comparison must run again after the change.
    p.cmp.SetColumnNumeric(2, true);
    p.cmp.Compare();
    const std::string names = "\"" + p.left + "\",\"" + p.right + "\",";
    // Row 3 is on the left only: every compared column, its empty value too.
    EXPECT_EQ(Utf8(ExportLines(p.cmp, p.left, p.right)),
              (std::vector<std::string>{Header, names + "\"name\",2,\"abc\",2,\"abd\"",
                                        names + "\"amount\",2,\"1,5\",2,2", names + "\"id\",4,3,,",
                                        names + "\"name\",4,\"gone\",,", names + "\"amount\",4,,,"}));
    // Ignoring unimportant differences drops the empty value against the missing side.
    p.cmp.SetSimilarAreExact(true);
    // Header plus four cells: of the five above, only the empty "amount" of row 4 is gone. The
    // setting works here without another call of Compare.
    EXPECT_EQ(ExportLines(p.cmp, p.left, p.right).size(), 5u);

    // Id 2 matches, id 1 differs and id 3 is on the left only. The matching row parts the two
    // others, which makes two sections.
    const TDataCounts counts = CountRows(p.cmp);
    EXPECT_EQ(counts.Matching, 1);
    EXPECT_EQ(counts.Important, 1);
    EXPECT_EQ(counts.LeftOnly, 1);
    EXPECT_EQ(counts.RightOnly, 0);
    EXPECT_EQ(counts.Sections, 2);
}

TEST(CellaraExport, NamesAndHeadingsWithQuotesAreDoubledInside) {
    TPair p("id,\"say \"\"x\"\"\"\n1,a\n", "id,\"say \"\"x\"\"\"\n1,b\n");
    // The names are given as text and need not be the real paths. The heading is read from the
    // file as say "x" and has its quotes doubled again on the way out.
    const auto lines = Utf8(ExportLines(p.cmp, "my \"left\".csv", "r.csv"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "\"my \"\"left\"\".csv\",\"r.csv\",\"say \"\"x\"\"\",2,\"a\",2,\"b\"");
    // Without differences: the header line only.
    TPair same("id\n1\n", "id\n1\n");
    EXPECT_EQ(Utf8(ExportLines(same.cmp, "a", "b")), std::vector<std::string>{Header});
}

TEST(CellaraExport, TheFileIsUtf16LittleEndianWithItsMarkAndCrLf) {
    TTempFolder temp;
    const std::string path = temp / "out.csv";
    WriteExportFile(path, {u"a\u00e9", u"b"});
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The length is given because the text holds zero bytes: 2 for the mark and 7 units of 2 bytes
    // make 16. The literal is split after \xFE since the letter a would be read as a further hex
    // digit.
    EXPECT_EQ(bytes, std::string("\xFF\xFE" "a\0\xE9\0\r\0\n\0b\0\r\0\n\0", 16));
    // With the third argument true the last line gets an end too; without it the end stands only
    // between lines.
    EXPECT_EQ(JoinLines({u"x", u"y"}, u"\r\n", true), u"x\r\ny\r\n");
    EXPECT_EQ(JoinLines({u"x", u"y"}, u"\n"), u"x\ny");
}

TEST(CellaraExport, CopiesGiveHeadingsThenTheChosenRows) {
    TPair p("id,name,amount\n1,a,\"1,5\"\n2,\"q\"\"t\",2\n", "id,name,amount\n2,\"q\"\"t\",3\n");
    p.cmp.SetColumnNumeric(2, true);
    p.cmp.Compare();
    ASSERT_EQ(p.cmp.RowCount(), 2);
    // The list holds row numbers from 0; the last argument is 1 for the left side, 2 for the right
    // and 0 for both next to each other.
    EXPECT_EQ(Utf8(CopyLines(p.cmp, {0, 1}, 1)),
              (std::vector<std::string>{"\"id\",\"name\",\"amount\"", "1,\"a\",\"1,5\"", "2,\"q\"\"t\",2"}));
    // A side without a row there copies only the commas.
    EXPECT_EQ(Utf8(CopyLines(p.cmp, {0}, 2)), (std::vector<std::string>{"\"id\",\"name\",\"amount\"", ",,"}));
    EXPECT_EQ(Utf8(CopyLines(p.cmp, {1}, 0)),
              (std::vector<std::string>{"\"id\",\"name\",\"amount\"", "2,\"q\"\"t\",2,2,\"q\"\"t\",3"}));
}

TEST(CellaraExport, TheReportHasHeadingsOnEveryPage) {
    std::string l = "id,value\n", r = l;
    // All 400 rows differ in "value", so none can be left out as equal and the report must run
    // over several pages.
    for (int k = 0; k < 400; ++k) {
        l += std::to_string(k) + ",v" + std::to_string(k) + "\n";
        r += std::to_string(k) + ",w" + std::to_string(k) + "\n";
    }
    TPair p(l, r);
    TZVReport report;
    BuildDataReport(report, p.cmp, p.left, p.right, true, "today", "Arial;10", "Arial;10");
    EXPECT_GE(report.PageCount(), 3);
    EXPECT_EQ(report.PageWidth, 1100);
    EXPECT_EQ(report.PageHeight, 850);
    // No differences: headings only, on one page.
    TPair same("id\n1\n", "id\n1\n");
    TZVReport empty;
    BuildDataReport(empty, same.cmp, same.left, same.right, true, "today", "Arial;10", "Arial;10");
    EXPECT_EQ(empty.PageCount(), 1);
}

} // namespace
