// Rename by DOS mask and by regular expression: the name rules as tables,
// the mask the dialog proposes, and runs on a loaded comparison of real
// folders (skips, per-item failures, names that would leave the folder).
#include "opRename.h"
#include "opSettings.h"
#include "op_fixture.h"
#include "sesCriteria.h"

namespace {

using namespace optest;

// "name:side:status" per item, the name from the item's own entry (which
// keeps its name also after the pair left the tree).
std::vector<std::string> Statuses(TOpList& op) {
    // Status 1 is done, 2 skipped and 255 failed.
    std::vector<std::string> out;
    for (int32_t i = 0; i < op.ItemCount(); ++i) {
        TOpItem* item = op.GetItem(i);
        // Each item in these tests stands for one side, so its Sides value (1 left, 2 right) also
        // serves as the side number. A pair selected on both sides gives two items.
        TEntry* entry = item->Entry(item->Sides);
        out.push_back((entry ? entry->Name : std::string("?")) + ":" + std::to_string(item->Sides) + ":" +
                      std::to_string(item->Status));
    }
    return out;
}

// A letter in the mask takes the place of one character but does not use up the dot. By "pre_*",
// the letters "pre" use up "abc", "_" is added before the dot, and "*" brings ".def". By "x*y"
// there is no "y" in the name to stop at, so "*" runs to the end and "y" is appended.
TEST(RenameMasks, DosMaskGivesTheNewName) {
    struct TCase {
        const char* name;
        const char* mask;
        const char* expected;
    };
    const TCase cases[] = {
        {"report.txt", "*.bak", "report.bak"},
        {"abc.def", "*.*", "abc.def"},
        {"abc", "*.*", "abc"}, // the dot the mask adds is dropped again
        {"abc.def", "?x*", "axc.def"},
        {"old.txt", "new", "new"},
        {"abc.def", "*.", "abc"},
        {"a.b.c", "*.x", "a.b.x"}, // "*" runs up to the last dot
        {"abc.def", "??", "ab"},
        {"ab.def", "????.*", "ab.def"}, // "?" never takes the dot
        {"abc.def", "x*y", "xbc.defy"},
        {"abcabc.txt", "*c.txt", "abcabc.txt"},
        {"abc.def", "**", "abc.def"},
        {"abc.def", "*?", "abc.def"},
        {"abc.def", "pre_*", "pre_.def"},
        {"\xC3\xA4"
         "bc.txt",
         "?X*",
         "\xC3\xA4X"
         "c.txt"}, // a two-byte letter stays whole
        {"\xC3\xA4"
         "bc.txt",
         "\xC3\xB6*",
         "\xC3\xB6"
         "bc.txt"},
        {"x", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " by " + c.mask);
        EXPECT_EQ(ApplyDosRenameMask(c.name, c.mask), c.expected);
    }
}

// Names are merged position by position: equal characters stay, different ones become "?", and a
// difference in length becomes "*". In the last row 001 and 002 give "00?"; 1000 then turns the
// first place into "?", keeps the second 0, and its extra digit adds "*", which swallows the "?"
// before it: "photo?0*.jpg".
TEST(RenameMasks, ProposalMergesTheSelectedNames) {
    struct TCase {
        std::vector<std::string> names;
        const char* expected;
    };
    const TCase cases[] = {
        {{"photo001.jpg", "photo002.jpg"}, "photo00?.jpg"},
        {{"a.txt", "abc.txt"}, "a*.txt"},
        {{"abc.txt", "a.txt"}, "a*.txt"},
        {{"Report.TXT", "report.txt"}, "Report.TXT"}, // letter case alone does not differ
        {{"a.txt", "b.doc"}, "?.???"},
        {{"data", "date"}, "dat?"},
        {{"data.csv", "data"}, "data.*"},
        {{"ab.txt", "xyz.txt"}, "*.txt"}, // "?*" shrinks to "*"
        {{"one.txt"}, "one.txt"},
        {{"noext"}, "noext"},
        {{".profile"}, ""}, // no base
        {{}, ""},
        {{"photo001.jpg", "photo002.jpg", "photo1000.jpg"}, "photo?0*.jpg"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ProposeRenameMask(c.names), c.expected);
    }
}

// An empty result means the expression is valid. "$1_new" passes because "$" is an anchor in an
// expression and a group reference just in a template. The error text is the library's own, so the
// test asks no more than that there is one.
TEST(RenameMasks, ExpressionErrorsComeFromTheLibrary) {
    EXPECT_EQ(RegExprError("^(\\w+)_old"), "");
    EXPECT_EQ(RegExprError("$1_new"), "");
    EXPECT_NE(RegExprError("(abc"), "");
    EXPECT_NE(RegExprError("[z-a]"), "");
}

class OpRenameTest : public TOpFixture {
protected:
    // report.txt is the one name on both sides, so selecting both sides gives two items. The
    // folder d also serves as a real target for names that try to lead into a subfolder.
    void BuildTrees() override {
        WriteFile(left() / "report.txt", 10);
        WriteFile(right() / "report.txt", 10);
        WriteFile(left() / "data_old.csv", 5);
        WriteFile(left() / "notes.md", 3);
        WriteFile(left() / "d" / "inner.txt", 3);
        WriteFile(left() / "taken.txt", 1);
        WriteFile(left() / "taken.bak", 2);
    }
    void TearDown() override {
        // Done here and not at the end of the test that sets it, so a test that stops early does
        // not pass its settings on to the next one.
        SetOperationSettingsSource(nullptr);
        TOpFixture::TearDown();
    }
    static std::vector<std::string> Problems(TOpList& op) { return op.GetProblems(); }
};

TEST_F(OpRenameTest, ExpressionAndTemplateGiveTheNewName) {
    // Letter case in an expression follows the session's compare criteria, so it is set here for
    // the "^DATA" row to match "data.csv".
    session->CompareCriteria->SetCaseSensitive(false);
    struct TCase {
        const char* oldMask;
        const char* newMask;
        const char* name;
        const char* expected;
    };
    const TCase cases[] = {
        {"^(\\w+)_old", "$1_new", "data_old.csv", "data_new.csv"},
        {"o", "0", "foo.txt", "f0o.txt"}, // only the first match
        {"\\.txt$", "$&.bak", "a.txt", "a.txt.bak"},
        {"(a)(b)?c", "[$2|$1|$0]", "xacy", "x[|a|ac]y"}, // a group that took no part is empty
        {"^DATA", "info", "data.csv", "info.csv"},       // letter case ignored
        {"a.b", "X", "a\nb", "X"},                       // the dot takes a line break
        {"(\\d+)", "#$1#$9$", "file12.txt", "file#12#$.txt"},
        {"^", "new_", "x", "new_x"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.oldMask) + " -> " + c.newMask);
        // The operation is built just for its two masks; nothing is selected or run. In the
        // "#$1#$9$" row "12" matches, $1 gives "12", the absent group 9 gives nothing and the lone
        // "$" at the end stays, so "#12#$" replaces "12".
        TOpRename op(session, rmRegExpr, c.oldMask, c.newMask);
        EXPECT_EQ(op.ApplyExpression(c.name), c.expected);
    }

    // A name that does not match is an error and not a name left as it is, and the message quotes
    // that name.
    TOpRename op(session, rmRegExpr, "^z", "y");
    try {
        op.ApplyExpression("abc");
        ADD_FAILURE() << "no error";
    } catch (const EContainerError& e) {
        EXPECT_STREQ(e.what(), "\"abc\" did not match \"Old Mask\" expression");
    }
}

TEST_F(OpRenameTest, MasksLeftOutAreAskedInTheDialog) {
    // nullopt means that no mask was given, which differs from an empty mask.
    TOpRename asked(session, rmDosMask, std::nullopt, std::nullopt);
    EXPECT_FALSE(asked.MasksGiven);
    EXPECT_EQ(asked.DialogClass, "TOpRenameDlg");
    TOpRename given(session, rmRegExpr, "^a", "b");
    EXPECT_TRUE(given.MasksGiven);
}

TEST_F(OpRenameTest, CaseSensitiveCriteriaMatchLetterCaseExactly) {
    // The opposite of the setting in the table test: the same expression now refuses "data.csv"
    // and accepts "DATA.csv".
    session->CompareCriteria->SetCaseSensitive(true);
    TOpRename op(session, rmRegExpr, "^DATA", "x");
    EXPECT_THROW(op.ApplyExpression("data.csv"), EContainerError);
    EXPECT_EQ(op.ApplyExpression("DATA.csv"), "x.csv");
}

TEST_F(OpRenameTest, DosMaskRunRenamesBothSidesAndSkipsUnchangedNames) {
    Select({"report.txt"}, SideBoth);
    // A DOS mask needs just the new mask, so leaving out the old one does not keep the run from
    // going ahead.
    TOpRename op(session, rmDosMask, std::nullopt, "*.bak");
    op.RunAndWait();
    // The entries carry their new names.
    EXPECT_EQ(Statuses(op), (std::vector<std::string>{"report.bak:1:1", "report.bak:2:1"}));
    EXPECT_TRUE(fs::exists(left() / "report.bak"));
    EXPECT_TRUE(fs::exists(right() / "report.bak"));
    EXPECT_FALSE(fs::exists(left() / "report.txt"));
    std::string summary;
    op.GetSummaryText(summary);
    EXPECT_EQ(summary, "Successfully Renamed 2 Files");

    // The tree shows the new name.
    WaitIdle();
    // The row is looked up after the wait, because the tree takes over the new name in the
    // background.
    EXPECT_GE(RowOf("report.bak"), 0);

    // "*.*" keeps every name: nothing is renamed and nothing fails.
    session->DisplayList->ClearSelection();
    Select({"notes.md", "d"}, SideLeft);
    TOpRename same(session, rmDosMask, std::nullopt, "*.*");
    same.RunAndWait();
    // An unchanged name counts as skipped, not as failed, so HadErrors stays false. The folder
    // comes first, although it was selected last.
    EXPECT_EQ(Statuses(same), (std::vector<std::string>{"d:1:2", "notes.md:1:2"}));
    EXPECT_FALSE(same.HadErrors);
    // The string still holds the text of the first run, so the empty result also shows that the
    // call replaces what was there.
    same.GetSummaryText(summary);
    EXPECT_EQ(summary, "");
}

TEST_F(OpRenameTest, AFolderIsRenamedWithoutItsContents) {
    Select({"d"}, SideLeft);
    TOpRename op(session, rmDosMask, std::nullopt, "e");
    op.RunAndWait();
    EXPECT_EQ(Statuses(op), (std::vector<std::string>{"e:1:1"}));
    // The folder counts as one item and its contents are not counted, since renaming it does not
    // touch the files inside. inner.txt simply turns up below the new name.
    EXPECT_EQ(op.LeftFolderCount, 1);
    EXPECT_EQ(op.LeftFileCount, 0);
    EXPECT_TRUE(fs::exists(left() / "e" / "inner.txt"));
    EXPECT_FALSE(fs::exists(left() / "d"));
}

TEST_F(OpRenameTest, FailuresAreListedPerItemAndTheRunGoesOn) {
    Select({"data_old.csv", "notes.md", "taken.txt"}, SideLeft);
    // In data_old.csv the match is "data_old" with group 1 "data", so it becomes "data_new" and
    // the unmatched ".csv" stays.
    TOpRename op(session, rmRegExpr, "^(\\w+)_old|^(taken)", "$1_new");
    op.RunAndWait();
    // taken.txt -> "_new.txt" (group 1 unset); notes.md does not match.
    EXPECT_EQ(Statuses(op), (std::vector<std::string>{"data_new.csv:1:1", "notes.md:1:255", "_new.txt:1:1"}));
    EXPECT_TRUE(fs::exists(left() / "data_new.csv"));
    EXPECT_TRUE(fs::exists(left() / "notes.md"));
    EXPECT_TRUE(fs::exists(left() / "_new.txt"));
    ASSERT_EQ(Problems(op).size(), 1u);
    // Searches within the text, so anything the run adds around the message does not matter.
    EXPECT_NE(Problems(op)[0].find("\"notes.md\" did not match \"Old Mask\" expression"), std::string::npos);

    // A name that exists already: the container refuses, the file stays.
    WaitIdle();
    session->DisplayList->ClearSelection();
    // taken.bak has 2 bytes and the existing report.txt has 10, so the size check at the end shows
    // that the existing file was not overwritten.
    Select({"taken.bak"}, SideLeft);
    TOpRename clash(session, rmDosMask, std::nullopt, "report.txt");
    clash.RunAndWait();
    EXPECT_EQ(Statuses(clash), (std::vector<std::string>{"taken.bak:1:255"}));
    EXPECT_TRUE(fs::exists(left() / "taken.bak"));
    EXPECT_EQ(fs::file_size(left() / "report.txt"), 10u);
}

// The names are empty, stand for a folder itself or contain a path. Each must fail its item before
// the disk is changed.
TEST_F(OpRenameTest, ANewNameThatLeavesTheFolderFailsTheItem) {
    struct TCase {
        const char* what;
        int32_t mode;
        const char* oldMask;
        const char* newMask;
    };
    const TCase cases[] = {
        {"empty by a lone dot", rmDosMask, "", "."},
        {"empty by expression", rmRegExpr, "^.*$", ""},
        {"dot", rmRegExpr, "^.*$", "."},
        {"dot dot", rmRegExpr, "^.*$", ".."},
        {"into a subfolder", rmRegExpr, "^", "d/"},
        {"to the parent", rmRegExpr, "^", "../"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        session->DisplayList->ClearSelection();
        Select({"notes.md"}, SideLeft);
        // By "^" the template is put in front of the name, so these rows ask for "d/notes.md" and
        // "../notes.md". Both target folders exist, so the rename could succeed on disk if the
        // name itself were not refused.
        TOpRename op(session, c.mode, c.oldMask, c.newMask);
        op.RunAndWait();
        EXPECT_EQ(Statuses(op), (std::vector<std::string>{"notes.md:1:255"}));
        ASSERT_EQ(Problems(op).size(), 1u);
        EXPECT_NE(Problems(op)[0].find("is not valid"), std::string::npos) << Problems(op)[0];
        EXPECT_TRUE(fs::exists(left() / "notes.md"));
        EXPECT_FALSE(fs::exists(left() / "d" / "notes.md"));
        EXPECT_FALSE(fs::exists(dir_ / "notes.md"));
        // Lets the tree settle before the next case selects the same row again.
        WaitIdle();
    }
}

TEST_F(OpRenameTest, ReadOnlySidesAreSkipped) {
    SetOperationSettingsSource([] {
        TOperationSettings s;
        // Marks the right side as read-only for operations. The files on disk stay writable, so it
        // is the setting that holds the rename back.
        s.RightReadOnlySwitch = true;
        return s;
    });
    Select({"report.txt"}, SideBoth);
    TOpRename op(session, rmDosMask, std::nullopt, "*.bak");
    op.RunAndWait();
    // The right item is skipped and not failed, and its entry keeps the old name.
    EXPECT_EQ(Statuses(op), (std::vector<std::string>{"report.bak:1:1", "report.txt:2:2"}));
    EXPECT_TRUE(fs::exists(right() / "report.txt"));
    EXPECT_TRUE(fs::exists(left() / "report.bak"));
    std::string summary;
    op.GetSummaryText(summary);
    // With a single item renamed, the summary gives its old path and new name instead of a count.
    // The skipped side is not mentioned.
    EXPECT_EQ(summary, "Renamed " + (left() / "report.txt").string() + " to report.bak");
}

} // namespace
