// The results of compare contents sorted into their seven groups, on a
// prepared tree compared by CRC, byte by byte and by the rules; the header
// lines, Single mode and the saved text.
#include "opCompare.h"
#include "opCompareResults.h"
#include "ruleManager.h"
#include "compare_results_tree.h"
#include "sesRulesCompare.h"
#include "uiDblLB.h"
#include "zvAtomicFile.h"
#include "zvTestUnreadable.h"

namespace {

using namespace optest;

// "group: text" per listed entry, groups in order.
std::vector<std::string> Listed(const TCompareResults& results) {
    // The number is the index into Groups, so the first left-only entry reads "3: t/lonly/". Empty
    // groups add nothing, and the order within a group is kept, so a test checks grouping and
    // order with one vector comparison.
    std::vector<std::string> out;
    for (int32_t g = 0; g < CompareResultGroupCount; ++g)
        for (const TCompareResultEntry& e : results.Groups[g])
            out.push_back(std::to_string(g) + ": " + e.Text());
    return out;
}

// Run leaves its outcome in the members below. The operation itself is a local of Run and is
// already destroyed when a test looks at the results, so filled entries must stay usable without
// it.
class CompareResultsTest : public TOpFixture {
protected:
    // Everything below one folder "t", so that the folder's children,
    // one-sided folders included, are listed by the walk.
    void BuildTrees() override { WriteCompareResultsTree(left(), right()); }

    // The results go first, while the session whose entries they refer to still exists. The rules
    // comparer and the rules manager are global and would otherwise carry over into the next test.
    void TearDown() override {
        results.Reset();
        SetRulesFileComparer(nullptr);
        GlobalRulesManager().Clear();
        TOpFixture::TearDown();
    }

    // Setting the exclusion is not enough: the name filters are rebuilt from the criteria and then
    // applied to the loaded tree, and the wait lets that finish before a comparison starts.
    // Afterwards t/skip/ and its file belong to group 6.
    void ExcludeSkipFolder() {
        session->CompareCriteria->ExcludeFolders = {"skip"};
        session->CompareCriteria->UpdateNameFilters();
        session->Root->RefreshFilters(true);
        WaitIdle();
    }

    // Replaces the selection instead of adding to it, so a loop can call it for each case. The
    // mask 3 is left (1) plus right (2).
    void Select(const std::vector<std::string>& rows) {
        session->DisplayList->ClearSelection();
        for (const std::string& r : rows)
            session->DisplayList->SetRowSides(RowOf(r), 3);
    }

    // Runs the comparison on the selected rows and fills the results.
    void Run(TContentCompareMode mode, bool unreadable = true) {
        TOpCompare op(session, mode);
        {
            // The folder object lives just for this block, so it is gone again before the results
            // are filled and before the next case runs.
            std::unique_ptr<TUnreadableFolder> locked;
            if (unreadable) locked = std::make_unique<TUnreadableFolder>(dir_, UnreadableResultFile(right()));
            op.RunAndWait();
            WaitIdle();
        }
        // Copied out because op ends with this function, while the caption checks need the counts
        // later.
        fileCount = op.FileCount;
        folderCount = op.FolderCount;
        filled = results.Fill(op);
    }

    TCompareResults results;
    bool filled = false;
    int32_t fileCount = 0, folderCount = 0;
};

TEST_F(CompareResultsTest, EachModeSortsThePairsIntoTheirGroups) {
    ExcludeSkipFolder();
    // The built-in rules, read when there is no rules file.
    GlobalRulesManager().LoadFromFile((dir_ / "no-such-rules.zvru").string());
    InstallRulesFileComparer();
    struct TCase {
        TContentCompareMode mode;
        const char* method;
        std::vector<std::string> listed;
    };
    // These pairs land in the same group in every mode, since being one-sided, unreadable or
    // filtered out does not depend on how contents are compared.
    const std::vector<std::string> rest = {"3: t/lonly/", "3: t/lonly/a.txt", "3: t/lonly/b.txt",
                                           "4: t/ronly.txt", "5: t/unread.txt", "6: t/skip/", "6: t/skip/x.txt"};
    // The head goes in front, so it may hold groups 0 to 2 alone; anything higher would break the
    // ascending order that Listed produces.
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    };
    // The two versions of sim.cpp differ in their bytes, so CRC and Binary count them as different
    // (group 2). The rules find them similar (group 1), which also moves the entry ahead of
    // diff.txt.
    const std::vector<TCase> cases = {
        {cmCRC, "CRC", with({"0: t/same.txt", "2: t/diff.txt", "2: t/sim.cpp"})},
        {cmBinary, "Binary", with({"0: t/same.txt", "2: t/diff.txt", "2: t/sim.cpp"})},
        {cmRulesBased, "Rules-Based", with({"0: t/same.txt", "1: t/sim.cpp", "2: t/diff.txt"})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.method);
        Select({"t"});
        Run(c.mode);
        ASSERT_TRUE(filled);
        EXPECT_EQ(Listed(results), c.listed);
        EXPECT_FALSE(results.Single);
        // FirstGroup and LastGroup span the filled groups and may enclose empty ones: for CRC and
        // Binary the range still runs from rgSame to rgFiltered although group 1 has no entry.
        EXPECT_EQ(results.FirstGroup, rgSame);
        EXPECT_EQ(results.LastGroup, rgFiltered);
        // One item below the root: the session's base folders.
        EXPECT_EQ(results.Caption1, std::string(c.method) + " Comparison of <" + session->LeftFolder + "> to <" +
                                        session->RightFolder + ">");
        EXPECT_EQ(results.Caption2,
                  std::to_string(fileCount) + " files in " + std::to_string(folderCount) + " folders");
        // The caption above is built from the operation's own counts, so it would also match for a
        // run that visited nothing; this check rules that out.
        EXPECT_GT(fileCount, 0);
    }
    // The results still hold the last case, Rules-Based, which is why one file is similar and one
    // does not match. Folders count as entries too: lonly/ with a.txt and b.txt makes 3.
    const std::vector<std::string> captions = {
        "1 files match exactly",    "1 files are similar",
        "1 files don't match",      "3 folders and files only on left",
        "1 folders and files only on right", "1 files are unknown",
        "2 folders and files filtered"};
    for (int32_t g = 0; g < CompareResultGroupCount; ++g)
        EXPECT_EQ(results.GroupCaption(g), captions[g]);

    // The listed pairs keep their entries; a folder cannot be opened.
    const TCompareResultEntry& lonly = results.Groups[rgLeftOnly][0];
    ASSERT_NE(lonly.Left(), nullptr);
    EXPECT_EQ(lonly.Right(), nullptr);
    EXPECT_FALSE(lonly.CanOpen());
    const TCompareResultEntry& ronly = results.Groups[rgRightOnly][0];
    EXPECT_EQ(ronly.Left(), nullptr);
    ASSERT_NE(ronly.Right(), nullptr);
    EXPECT_EQ(ronly.Right()->GetFullPath(), (right() / "t" / "ronly.txt").string());
    EXPECT_TRUE(ronly.CanOpen());

    // lonly and ronly refer into Groups and must not be used after this. A FirstGroup of -1 means
    // that no group is filled.
    results.Reset();
    EXPECT_EQ(results.EntryCount(), 0);
    EXPECT_EQ(results.FirstGroup, -1);
}

// A single pair is captioned with its two full file paths instead of the base folders, and the
// line with the counts stays empty.
TEST_F(CompareResultsTest, OneMatchingFileGivesSingleMode) {
    Select({"t/same.txt"});
    Run(cmBinary, false);
    ASSERT_TRUE(filled);
    EXPECT_TRUE(results.Single);
    EXPECT_EQ(Listed(results), (std::vector<std::string>{"0: t/same.txt"}));
    const std::string l = (left() / "t" / "same.txt").string(), r = (right() / "t" / "same.txt").string();
    EXPECT_EQ(results.Caption1, "Binary Comparison of <" + l + "> to <" + r + ">");
    EXPECT_EQ(results.Caption2, "");
    ASSERT_TRUE(results.SingleLeft && results.SingleRight);
    EXPECT_EQ(results.SingleLeft->get()->GetFullPath(), l);
    EXPECT_EQ(results.SingleRight->get()->GetFullPath(), r);
    // The empty second caption still takes its line, which gives the extra line break before the
    // group. The rule is as long as the caption above it: 21 dashes for "1 files match exactly".
    EXPECT_EQ(results.Text(), "Binary Comparison of <" + l + "> to <" + r +
                                  ">\r\n\r\n"
                                  "\r\n1 files match exactly\r\n---------------------\r\n\tt/same.txt\r\n");
}

// With nothing selected, Fill reports false and leaves no entries. The operation is made here
// directly because Run would hide that return value in a member.
TEST_F(CompareResultsTest, NoItemsShowNothing) {
    session->DisplayList->ClearSelection();
    TOpCompare op(session, cmCRC);
    op.RunAndWait();
    EXPECT_FALSE(results.Fill(op));
    EXPECT_EQ(results.EntryCount(), 0);
}

// One file each for three groups: the groups without entries must leave no caption or blank line
// in the text.
TEST_F(CompareResultsTest, TheSavedTextIsTheLabelAndEachGroupUnderItsRule) {
    Select({"t/same.txt", "t/diff.txt", "t/ronly.txt"});
    Run(cmCRC, false);
    const std::string expected = "CRC Comparison of <" + session->LeftFolder + "> to <" + session->RightFolder +
                                 ">\r\n" + std::to_string(fileCount) + " files in " +
                                 std::to_string(folderCount) +
                                 " folders\r\n"
                                 "\r\n1 files match exactly\r\n---------------------\r\n\tt/same.txt\r\n"
                                 "\r\n1 files don't match\r\n-------------------\r\n\tt/diff.txt\r\n"
                                 "\r\n1 folders and files only on right\r\n"
                                 "---------------------------------\r\n\tt/ronly.txt\r\n";
    EXPECT_EQ(results.Text(), expected);

    const fs::path out = dir_ / "out" / "Report.txt";
    fs::create_directories(out.parent_path());
    // The longer-lived old content must be replaced as a whole, with nothing of it left before or
    // after the new text.
    WriteTextFile(out, "old report");
    results.SaveToFile(out.string());
    EXPECT_EQ(ReadWholeFile(out.string()), expected);
    // A folder that does not exist: an error, and nothing is written.
    EXPECT_THROW(results.SaveToFile((dir_ / "missing" / "Report.txt").string()), EOSError);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Names are written as their UTF-8 bytes.
class CompareResultsNamesTest : public CompareResultsTest {
protected:
    void BuildTrees() override {
        WriteTextFile(left() / "t" / "café & co.txt", "x");
        WriteTextFile(right() / "t" / "café & co.txt", "x");
        WriteTextFile(left() / "t" / "b.txt", "x");
        WriteTextFile(right() / "t" / "b.txt", "y");
    }
};

TEST_F(CompareResultsNamesTest, NamesAreWrittenAsUtf8) {
    Select({"t"});
    Run(cmBinary, false);
    // Searching from the tab to the line end matches the whole line, so an escaped ampersand or a
    // re-encoded accent would fail.
    EXPECT_NE(results.Text().find("\tt/café & co.txt\r\n"), std::string::npos) << results.Text();
}

} // namespace
