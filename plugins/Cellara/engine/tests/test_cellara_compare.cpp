/*
 * Runs the comparison engine on small files written to a temporary folder. One group of tests
 * calls QuickCompareFiles and checks its answer: 5 for same, 4 for similar, 3 for different and 1
 * when a side has no name. Another drives TComparison directly and inspects rows, classes and the
 * work still pending after a change. The remaining ones cover the results file, cancelling and
 * parallel use. Rules reach the engine through a saved file, so the rules writer and reader are
 * exercised as well.
 */
#include "clCodePage.h"
#include "clCompare.h"

#include "zvAtomicFile.h"
#include "zvFileAPI.h"
#include "zvProgress.h"
#include "zvTempFolder.h"
#include "zvTestUnreadable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

// Replaces any earlier content. Binary mode keeps the line ends exactly as given.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Cancels by counting questions: with n = 5 the first five calls answer no and the sixth and later
// ones yes. A negative n never cancels, and such calls are not counted.
class TCancelAfter : public TProgress {
public:
    explicit TCancelAfter(int64_t n) : n_(n) {}
    void SetPercent(int32_t) override {}
    void SetCaption(const std::string&) override {}
    void SetDescription(const std::string&) override {}
    bool IsCancelled() override { return n_ >= 0 && ++asked_ > n_; }
    int64_t n_, asked_ = 0;
};

// A rules file: column 0 key, 1 text, 2 numeric with the tolerance.
std::string RulesFile(const TTempFolder& temp, long double tolerance, bool sort = true, bool caseImportant = false) {
    // The same path is used on each call within a folder, so a later call saves over the earlier
    // rules. That works because saving clears the old column map first.
    TRules rules;
    // 65001 is the UTF-8 code page; the last value makes the first line a heading.
    for (int s = 0; s < 2; ++s)
        rules.Side[size_t(s)] = {65001, tmDelimited, u',', u'"', {}, true};
    const TColumnType types[3] = {ctText, ctText, ctNumeric};
    for (int32_t i = 0; i < 3; ++i) {
        // The reference is used up before the next AddColumn, which may move the columns.
        TCompareColumn& c = rules.AddColumn();
        c.Heading = ColumnLetters(i);
        c.Handling = i == 0 ? chKey : chStandard;
        c.ColNo = {i, i};
        c.ColumnType = types[i];
        c.SetTolerance(tolerance);
    }
    rules.Sort = sort;
    rules.CaseImportant = caseImportant;
    const std::string path = temp / "rules.zvcl";
    rules.SaveToFile(path);
    return path;
}

// Passes freshly built settings unless told otherwise, so the answer does not depend on the shared
// record that other tests may change.
uint16_t Quick(const std::string& left, const std::string& right, const std::string& rules = "",
               TCellaraSettings settings = {}) {
    return QuickCompareFiles(left, right, true, nullptr, settings, rules);
}

// The common left file: a heading line and three rows, with the amounts in the column that
// RulesFile makes numeric.
const char* const Base = "id,name,amount\n1,apple,1.5\n2,pear,2\n3,plum,3.25\n";

// Counts entries in the temporary folder whose names begin with ZV2. The tests compare this with
// an earlier count, so files that were already there do no harm.
int SortFilesLeft() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(GetTempFolder()))
        if (e.path().filename().string().rfind("ZV2", 0) == 0) ++n;
    return n;
}

TEST(CellaraCompare, QuickAnswers) {
    TTempFolder temp;
    const std::string left = temp / "left.csv", right = temp / "right.csv";
    WriteFile(left, Base);
    const int before = SortFilesLeft();
    struct TCase {
        const char* name;
        std::string right;
        long double tolerance; // < 0: no rules file
        bool sort;
        bool caseImportant;
        uint16_t answer;
    };
    // The tolerance cases sit on both sides of the limit. For 0.0005 the limit is 0.0005005:
    // 1.5005 against 1.5 differs by 0.0005 and is similar, while 1.5006 differs by 0.0006 and is a
    // mismatch. Reordered rows are the same when sorted and different when not.
    const std::vector<TCase> cases = {
        {"same rows, other order", "id,name,amount\n3,plum,3.25\n1,apple,1.5\n2,pear,2\n", -1, true, false, 5},
        {"same, rules", "id,name,amount\n3,plum,3.25\n1,apple,1.5\n2,pear,2.0\n", 0.01L, true, false, 5},
        {"within tolerance", "id,name,amount\n1,apple,1.505\n2,pear,2\n3,plum,3.25\n", 0.01L, true, false, 4},
        {"at the tolerance", "id,name,amount\n1,apple,1.5005\n2,pear,2\n3,plum,3.25\n", 0.0005L, true, false, 4},
        {"beyond tolerance", "id,name,amount\n1,apple,1.5006\n2,pear,2\n3,plum,3.25\n", 0.0005L, true, false, 3},
        {"case only", "id,name,amount\n1,APPLE,1.5\n2,pear,2\n3,plum,3.25\n", 0, true, false, 4},
        {"case important", "id,name,amount\n1,APPLE,1.5\n2,pear,2\n3,plum,3.25\n", 0, true, true, 3},
        {"row missing", "id,name,amount\n1,apple,1.5\n3,plum,3.25\n", -1, true, false, 3},
        {"unsorted, same order", Base, 0, false, false, 5},
        {"unsorted, other order", "id,name,amount\n3,plum,3.25\n1,apple,1.5\n2,pear,2\n", 0, false, false, 3},
        {"text in a numeric column", "id,name,amount\n1,apple,x\n2,pear,2\n3,plum,3.25\n", 0, true, false, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(right, c.right);
        // A negative tolerance passes an empty name, which runs the comparison without a rules
        // file.
        const std::string rules = c.tolerance >= 0 ? RulesFile(temp, c.tolerance, c.sort, c.caseImportant) : "";
        EXPECT_EQ(Quick(left, right, rules), c.answer);
        // Checked after each case, so a leftover file is reported under the name of the case that
        // caused it.
        EXPECT_EQ(SortFilesLeft(), before);
    }
}

TEST(CellaraCompare, RulesNamedByTheScriptAreApplied) {
    TTempFolder temp;
    const std::string left = temp / "l.csv", right = temp / "r.csv";
    WriteFile(left, Base);
    WriteFile(right, "id,name,amount\n1,apple,1.51\n2,pear,2\n3,plum,3.25\n");
    const std::string rules = RulesFile(temp, 0.1L);
    TScriptTextRec script{ZV_HOST_INTERFACE_VERSION, sizeof(TScriptTextRec), nullptr};
    // Without rules, 1.51 against 1.5 is a difference. The rules below allow 0.1 and turn the same
    // pair into a similar one, which proves that they were applied.
    EXPECT_EQ(QuickCompareFiles(left, right, true, nullptr, TQuickCompareHost{nullptr, &script}), 3);
    // The record holds a bare pointer, so the string must stay alive and unchanged during the
    // call.
    script.Text = rules.c_str();
    EXPECT_EQ(QuickCompareFiles(left, right, true, nullptr, TQuickCompareHost{nullptr, &script}), 4);
    const std::string missing = temp / "none.zvcl";
    script.Text = missing.c_str();
    // A named rules file that is missing has to raise an error; quietly comparing with default
    // rules would give a misleading answer.
    EXPECT_ANY_THROW(QuickCompareFiles(left, right, true, nullptr, TQuickCompareHost{nullptr, &script}));
}

TEST(CellaraCompare, UnreadableOrMissingSideNeverAnswersSame) {
    TTempFolder temp;
    const std::string left = temp / "l.csv";
    WriteFile(left, Base);
    std::filesystem::create_directory(temp / "locked");
    WriteFile(temp / "locked/r.csv", Base);
    EXPECT_ANY_THROW(Quick(left, temp / "missing.csv"));
    EXPECT_ANY_THROW(Quick(left, temp.path())); // a folder
    EXPECT_EQ(Quick(left, ""), 1);              // one side only
    {
        // The folder is unreadable for the life of this object, hence the inner block.
        TUnreadableFolder locked(temp.Path(), temp.Path() / "locked");
        EXPECT_ANY_THROW(Quick(left, temp / "locked/r.csv"));
    }
    // The same file now compares as same, so the error above came from the locked folder and not
    // from the content.
    EXPECT_EQ(Quick(left, temp / "locked/r.csv"), 5);
}

TEST(CellaraCompare, ResultsFileLinesAndSafety) {
    TTempFolder temp;
    std::filesystem::create_directory(temp / "in");
    std::filesystem::create_directory(temp / "out");
    const std::string left = temp / "in/data.csv", right = temp / "right.csv";
    // The rows are chosen to give each kind of line: an empty key, a case-only change, a value
    // that becomes empty, a row missing on either side, and a changed amount next to an unchanged
    // quoted text.
    WriteFile(left, "id,name,amount\n1,apple,1.5\n2,pear,2\n,blank,0\n5,\"a,\"\"b\",5\n");
    WriteFile(right, "id,name,amount\n1,APPLE,1.5\n2,peach,\n4,new,4\n5,\"a,\"\"b\",6\n");
    TCellaraSettings settings;
    settings.AutoReportFolder = temp / "out";
    EXPECT_EQ(Quick(left, right, "", settings), 3);
    // Sorted on the key: "" (deleted, key written as nul), 1 (case only: similar),
    // 2 (changed), 4 (added), 5 (changed amount).
    EXPECT_EQ(ReadWholeFile(temp / "out/data.csv"), "D,nul,,\r\n"
                                                     "M,1,APPLE,\r\n"
                                                     "M,2,peach,nul\r\n"
                                                     "A,4,new,4\r\n"
                                                     "M,5,,6\r\n");
    // A results folder that holds the left file: the input is never replaced.
    const std::string before = ReadWholeFile(left);
    // The results file takes the left file's name, so this folder would make it in/data.csv, the
    // input itself.
    settings.AutoReportFolder = temp / "in";
    EXPECT_ANY_THROW(Quick(left, right, "", settings));
    EXPECT_EQ(ReadWholeFile(left), before);
    // Also through another name for it.
    std::filesystem::create_symlink(left, temp / "out/link.csv");
    // Here the results path would be out/link.csv, a link that leads to the left file.
    settings.AutoReportFolder = temp / "out";
    EXPECT_ANY_THROW(Quick(temp / "out/link.csv", right, "", settings));
    EXPECT_EQ(ReadWholeFile(left), before);
    // With similar rows counted as exact the case-only row gives no line.
    settings.SimilarAreExact = true;
    // The answer stays 3 because the other rows still differ; the case-only row just loses its
    // line.
    EXPECT_EQ(Quick(left, right, "", settings), 3);
    EXPECT_EQ(ReadWholeFile(temp / "out/data.csv").find("M,1,"), std::string::npos);
}

TEST(CellaraCompare, ValuesWithCommasAndQuotesInTheResultsFile) {
    TTempFolder temp;
    const std::string left = temp / "l.csv", right = temp / "r.csv";
    WriteFile(left, "k,v\n1,x\n");
    WriteFile(right, "k,v\n1,\"a,\"\"b\"\n2,\"say \"\"hi\"\"\"\n");
    TCellaraSettings settings;
    settings.AutoReportFolder = temp / "out";
    std::filesystem::create_directory(settings.AutoReportFolder);
    EXPECT_EQ(Quick(left, right, "", settings), 3);
    // A value with a comma is quoted and its inner quotes are doubled. One that has quotes but no
    // comma is written as it is.
    EXPECT_EQ(ReadWholeFile(temp / "out/l.csv"), "M,1,\"a,\"\"b\"\r\nA,2,say \"hi\"\r\n");
}

TEST(CellaraCompare, RowsAndClasses) {
    TTempFolder temp;
    const std::string left = temp / "l.csv", right = temp / "r.csv";
    WriteFile(left, "id,name\n1,a\n2,b\n3,c\n");
    WriteFile(right, "id,name\n1,A\n2,x\n4,d\n");
    TComparison c;
    // Sides are numbered 1 and 2 in these calls, unlike the 0 and 1 that index the arrays in the
    // rules.
    c.SetReader(1, std::make_unique<TCLReader>(left, true));
    c.SetReader(2, std::make_unique<TCLReader>(right, true));
    EXPECT_EQ(c.KeyCount(), 1); // column 0 became the key
    EXPECT_EQ(c.ColumnHeading(0), u"id");
    c.Compare();
    ASSERT_EQ(c.Pending(), plNone);
    EXPECT_EQ(c.Result(), drDifferent);
    ASSERT_EQ(c.RowCount(), 4); // the paired heading lines are not shown
    // The rows come in key order 1, 2, 3, 4. Row 0 differs in case alone and has class 1, although
    // its kind is still a mismatch; row 1 has a real difference and class 3; rows 2 and 3 exist on
    // one side.
    EXPECT_EQ(c.RowClass(0), 1);
    EXPECT_EQ(c.RowKind(0), rkMismatch);
    EXPECT_EQ(c.CellClass(0, 1), 1);
    EXPECT_EQ(c.RowClass(1), 3);
    EXPECT_EQ(c.CellClass(1, 0), 0);
    EXPECT_EQ(c.CellClass(1, 1), 3);
    EXPECT_EQ(c.RowKind(2), rkLeftOnly);
    EXPECT_EQ(c.RowClass(2), 2);
    EXPECT_EQ(c.RowKind(3), rkRightOnly);
    EXPECT_TRUE(c.IsMissing(1, 3));
    EXPECT_EQ(c.GetRow(2, 3)->GetField(1), u"d");
    EXPECT_EQ(c.ColumnSummary(1), 3);
    EXPECT_EQ(c.ColumnSummary(0), 0);
    // Making the name unimportant only recomputes the summary.
    c.SetColumnHandling(1, chUnimportant);
    EXPECT_EQ(c.Pending(), plSummary);
    c.Compare();
    // b against x was class 3 before and counts as unimportant now.
    EXPECT_EQ(c.RowClass(1), 1);
    EXPECT_EQ(c.Result(), drDifferent); // one-sided rows still differ
    // The heading line taken as data pairs the two heading rows again.
    c.SetFirstLineIsData(1, true);
    c.SetFirstLineIsData(2, true);
    EXPECT_EQ(c.Pending(), plHeadings);
    c.Compare();
    // The heading pair joins the four rows from before.
    EXPECT_EQ(c.RowCount(), 5);
    EXPECT_EQ(c.RemovedColumnCount(), 0);
    // A new file on one side: no row of the old one is shown any more.
    WriteFile(temp / "short.csv", "id,name\n9,z\n");
    c.SetReader(2, std::make_unique<TCLReader>(temp / "short.csv", true));
    // The old rows disappear as soon as the reader is replaced, before the next Compare.
    // Afterwards the keys id, 1, 2, 3 and 9 make five rows.
    EXPECT_EQ(c.RowCount(), 0);
    c.Compare();
    EXPECT_EQ(c.RowCount(), 5);
}

TEST(CellaraCompare, UnsortedRunsWithAndWithoutKeys) {
    TTempFolder temp;
    const std::string left = temp / "l.csv", right = temp / "r.csv";
    WriteFile(left, "1,a\n2,b\n3,c\n4,d\n");
    WriteFile(right, "1,a\n5,b\n6,c\n4,d\n");
    for (const bool keys : {true, false}) {
        SCOPED_TRACE(keys);
        TComparison c;
        c.SetReader(1, std::make_unique<TCLReader>(left, true));
        c.SetReader(2, std::make_unique<TCLReader>(right, true));
        c.SetSort(false);
        // The first column becomes a key by itself, so a run without keys has to turn it back into
        // a standard column.
        if (!keys) c.SetColumnHandling(0, chStandard);
        c.Compare();
        std::vector<std::array<int32_t, 2>> rows;
        for (int32_t r = 0; r < c.RowCount(); ++r)
            rows.push_back(c.GetResult(r).Row);
        // Each pair holds the left and right row numbers, with -1 for none. With keys, 2 and 3 do
        // not match 5 and 6, so the left rows of the run come first and then the right ones.
        // Without keys the rows are paired by position.
        if (keys)
            EXPECT_EQ(rows, (std::vector<std::array<int32_t, 2>>{{0, 0}, {1, -1}, {2, -1}, {-1, 1}, {-1, 2}, {3, 3}}));
        else
            EXPECT_EQ(rows, (std::vector<std::array<int32_t, 2>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    }
}

TEST(CellaraCompare, OneSideAndEmptySide) {
    TTempFolder temp;
    WriteFile(temp / "l.csv", "1,a\n2,b\n");
    WriteFile(temp / "empty.csv", "");
    // A side without a reader differs from one whose file is empty: the first gives drOneSide, the
    // second drDifferent with its rows marked missing.
    TComparison one;
    one.SetReader(1, std::make_unique<TCLReader>(temp / "l.csv", true));
    one.Compare();
    EXPECT_EQ(one.Result(), drOneSide);
    EXPECT_EQ(one.RowCount(), 2);
    EXPECT_EQ(one.ColumnSummary(0), 2);
    TComparison both;
    both.SetReader(1, std::make_unique<TCLReader>(temp / "l.csv", true));
    both.SetReader(2, std::make_unique<TCLReader>(temp / "empty.csv", true));
    both.Compare();
    EXPECT_EQ(both.RowCount(), 2);
    EXPECT_TRUE(both.IsMissing(2, 0));
    EXPECT_EQ(both.Result(), drDifferent);
    // With no reader at all, Compare must still finish and leave nothing pending.
    TComparison none;
    none.Compare();
    EXPECT_EQ(none.Pending(), plNone);
}

TEST(CellaraCompare, CancelLeavesTheLoadPending) {
    TTempFolder temp;
    std::string text;
    // Enough rows for the engine to ask about cancelling more than five times.
    for (int i = 0; i < 3000; ++i)
        text += std::to_string(i) + ",v" + std::to_string(i) + "\n";
    WriteFile(temp / "l.csv", text);
    WriteFile(temp / "r.csv", text);
    // Declared before the comparison, which keeps a pointer to it, so that it is destroyed later.
    TCancelAfter progress(5);
    TComparison c(&progress);
    c.SetReader(1, std::make_unique<TCLReader>(temp / "l.csv", true));
    c.SetReader(2, std::make_unique<TCLReader>(temp / "r.csv", true));
    c.Compare();
    // A cancelled load shows no rows and stays pending, so the next Compare starts it again from
    // the files.
    EXPECT_EQ(c.Pending(), plReload);
    EXPECT_EQ(c.RowCount(), 0);
    // The window's cancel from elsewhere acts the same way.
    progress.n_ = -1;
    c.RequestCancel(); // cleared when the next comparison starts
    c.Compare();
    EXPECT_EQ(c.Pending(), plNone);
    EXPECT_EQ(c.RowCount(), 3000);
    EXPECT_EQ(c.Result(), drSame);
    EXPECT_FALSE(c.Busy());
}

TEST(CellaraCompare, ParallelQuickComparesEachTakeTheirSettings) {
    TTempFolder temp;
    const std::string left = temp / "l.csv", right = temp / "r.csv";
    WriteFile(left, Base);
    WriteFile(right, "id,name,amount\n1,APPLE,1.5\n2,pear,2\n3,plum,3.25\n");
    std::atomic<bool> stop{false};
    // Keeps replacing the shared settings while the workers compare. It changes just the font
    // name, so the expected answer of 4 for the case-only difference holds throughout. The last
    // font name stays in the shared record after the test.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            TCellaraSettings s = CellaraSettings();
            s.ViewerFont = "Font " + std::to_string(i);
            SetCellaraSettings(s);
        }
    });
    std::vector<std::thread> workers;
    // Workers count failures here, and the check is made once they have all been joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (QuickCompareFiles(left, right, true, nullptr) != 4) ++wrong;
        });
    for (auto& w : workers)
        w.join();
    // Must come before the join, since the writer loops until it sees this flag.
    stop = true;
    writer.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
