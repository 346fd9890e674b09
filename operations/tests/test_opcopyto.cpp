// Copy to folder run headless on a loaded comparison: the three folder
// structures, the questions about missing and existing targets (answered by
// a presenter standing in for the user), and names that must not lead the
// copy out of the chosen folder.
#include "opCopyTo.h"
#include "op_fixture.h"
#include "zvLog.h"
#include "zvTestBoxes.h"

#include <deque>

namespace {

using namespace optest;

// Every test runs on the small trees from BuildTrees with the user's answers queued in presenter,
// then checks item states as name:side:status. The expectations below use status 1 for copied, 2
// for skipped, 255 for failed, 4 for an item cancelled by an answer or a missing target, and 0 for
// an item the run did not reach.
class OpCopyToTest : public TOpFixture {
protected:
    void SetUp() override {
        TOpFixture::SetUp();
        ScriptConfirmMode = cmPrompt;
        // The global registration keeps a pointer to a member of this fixture, so TearDown has to
        // clear it before the fixture object goes.
        SetMessageBoxPresenter(&presenter);
        // T exists and is empty at the start, so a test that wants the question about a missing
        // target has to name a deeper path or remove T first.
        fs::create_directories(target());
    }
    void TearDown() override {
        SetMessageBoxPresenter(nullptr);
        TOpFixture::TearDown();
    }
    // The sizes tell which source was copied: 11 is f1, 13 is f3, 21 is x1.txt, and top.txt has 5
    // bytes on the left but 6 on the right. Changing a size means changing the file_size checks
    // that rely on it.
    void BuildTrees() override {
        WriteFile(left() / "a" / "b" / "f1", 11);
        WriteFile(left() / "a" / "b" / "f3", 13);
        WriteFile(left() / "a" / "b" / "c" / "f2", 12);
        WriteFile(left() / "a" / "b" / "c" / "g", 1);
        WriteFile(left() / "top.txt", 5);
        WriteFile(left() / "x1.txt", 21);
        WriteFile(left() / "x2.txt", 22);
        WriteFile(left() / "dd" / "in.txt", 23);
        WriteFile(right() / "top.txt", 6);
        WriteFile(right() / "r.txt", 7);
    }
    fs::path target() const { return dir_ / "T"; }
    // Lists regular files relative to root, so empty folders do not show up in the result. The
    // paths are sorted because directory iteration has no fixed order. A missing root makes the
    // iterator throw.
    std::vector<std::string> Files(const fs::path& root) {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TTestBoxes presenter{mrCancel};
};

TEST_F(OpCopyToTest, StructureOfTheSelection) {
    struct TCase {
        std::vector<std::string> selected;
        // Different folders alone do not make MixedFolders true: a/b/f1 with a/b/c/f2 expects
        // true, but top.txt with a/b/f1 expects false.
        bool inSubfolders, mixed;
    };
    const std::vector<TCase> cases = {
        {{"top.txt", "x1.txt"}, false, false},
        {{"a/b/f1", "a/b/f3"}, true, false},
        {{"a/b/f1", "a/b/c/f2"}, true, true},
        // Rows come in tree order: a/b/f1 is the first item.
        {{"top.txt", "a/b/f1"}, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.selected.front() + " " + c.selected.back());
        // The selection belongs to the session, which outlives each round, so the rows of the
        // previous case have to be dropped first.
        session->DisplayList->ClearSelection();
        Select(c.selected, SideLeft);
        TOpCopyTo op(session, csFlat);
        op.Prepare();
        EXPECT_EQ(op.InSubfolders, c.inSubfolders);
        EXPECT_EQ(op.MixedFolders, c.mixed);
        // No side was passed in; mode 1 follows from the selection, which holds left entries
        // alone. A row selected on both sides gives 0 instead.
        EXPECT_EQ(op.SideMode, 1);
        EXPECT_EQ(op.DialogClass, "TOpCopyToDlg");
    }
}

TEST_F(OpCopyToTest, KeepRelativeStartsBelowTheCommonFolder) {
    // The shared folder a/b is cut off the front: a/b/f1 goes to T/f1 and a/b/c/f2 to T/c/f2. T
    // itself exists, so the one missing folder, and the one question, is T/c.
    Select({"a/b/f1", "a/b/c/f2"}, SideLeft);
    presenter.answers = {mrYes};
    TOpCopyTo op(session, csKeepRelative, target().string(), 1);
    op.RunAndWait();
    EXPECT_EQ(op.CommonPrefix, "a/b");
    EXPECT_TRUE(op.KeepRelative);
    EXPECT_EQ(Files(target()), (std::vector<std::string>{"c/f2", "f1"}));
    EXPECT_EQ(presenter.texts, (std::vector<std::string>{"The folder " + (target() / "c").string() +
                                                         " does not exist.  Create it?"}));
    // Folders come first in their folder, so f2 is the first item.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"f2:1:1", "f1:1:1"}));
    EXPECT_EQ(op.FoldersCreated, 1);
    std::string summary;
    op.GetSummaryText(summary);
    EXPECT_EQ(summary, "Successfully Copied 2 Files");
}

TEST_F(OpCopyToTest, KeepRelativeWithAnItemInTheBaseFolderKeepsTheBase) {
    Select({"top.txt", "a/b/f1"}, SideLeft);
    presenter.answers = {mrYesToAll};
    TOpCopyTo op(session, csKeepRelative, target().string(), 1);
    op.RunAndWait();
    // top.txt lies in the base folder, so the common prefix is empty and nothing can be cut off.
    // The operation then switches from the requested csKeepRelative to keeping the base, which
    // puts f1 at T/a/b/f1.
    EXPECT_FALSE(op.KeepRelative);
    EXPECT_TRUE(op.KeepBase);
    EXPECT_EQ(op.CommonPrefix, "");
    EXPECT_EQ(Files(target()), (std::vector<std::string>{"a/b/f1", "top.txt"}));
    EXPECT_EQ(presenter.texts.size(), 1u);
}

TEST_F(OpCopyToTest, MissingFoldersAreAskedForOncePerFolderUnlessYesToAll) {
    struct TCase {
        int answer;
        size_t questions;
    };
    // f1 and f3 share one missing folder; the target itself is gone since the last run.
    for (const TCase& c : {TCase{mrYes, 2}, TCase{mrYesToAll, 1}}) {
        SCOPED_TRACE(c.answer);
        // Removing T resets the disk between the rounds and makes the target itself part of each
        // missing path.
        fs::remove_all(target());
        session->DisplayList->ClearSelection();
        Select({"a/b/f1", "a/b/f3", "dd/in.txt"}, SideLeft);
        presenter.texts.clear();
        // Two answers are queued in both rounds. With mrYes the questions are for T/a/b and T/dd;
        // with mrYesToAll the first answer covers both, and the assignment in the next round
        // replaces what is left over.
        presenter.answers = {c.answer, c.answer};
        TOpCopyTo op(session, csKeepBase, target().string());
        op.RunAndWait();
        EXPECT_EQ(presenter.texts.size(), c.questions);
        // This has to stop the test on failure, because Files would throw on a missing folder.
        ASSERT_TRUE(fs::exists(target()));
        EXPECT_EQ(Files(target()), (std::vector<std::string>{"a/b/f1", "a/b/f3", "dd/in.txt"}));
        EXPECT_FALSE(op.HadErrors.load());
        // The count follows the folders asked for, T/a/b and T/dd, and not the parents made on the
        // way: T and T/a are new as well but are not counted.
        EXPECT_EQ(op.FoldersCreated, 2);
    }
}

TEST_F(OpCopyToTest, RefusingToCreateTheFolderCancelsEveryLaterItem) {
    Select({"top.txt", "x1.txt", "x2.txt"}, SideLeft);
    const fs::path missing = target() / "new" / "sub";
    presenter.answers = {mrCancel};
    TOpCopyTo op(session, csFlat, missing.string());
    op.RunAndWait();
    // The item that asked the question fails with 255. The later ones end with 4 and ask nothing,
    // since the refusal also empties TargetFolder.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"top.txt:1:255", "x1.txt:1:4", "x2.txt:1:4"}));
    EXPECT_EQ(op.GetProblems(),
              (std::vector<std::string>{"The folder " + missing.string() + " does not exist."}));
    EXPECT_TRUE(op.HadErrors.load());
    EXPECT_TRUE(op.TargetFolder.empty());
    EXPECT_EQ(presenter.texts.size(), 1u);
    // Checks the parent of the missing path, so a half-created new without its sub would be
    // noticed too.
    EXPECT_FALSE(fs::exists(target() / "new"));
}

TEST_F(OpCopyToTest, HeadlessRunsNeverCreateFoldersUnasked) {
    // With no presenter set, a question has nobody to go to, even though ScriptConfirmMode is
    // still cmPrompt.
    SetMessageBoxPresenter(nullptr);
    Select({"top.txt"}, SideLeft);
    TOpCopyTo op(session, csFlat, (target() / "new").string());
    op.RunAndWait();
    // Nobody could answer: the item is skipped with its reason, not failed.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"top.txt:1:2"}));
    // The reason has no full stop at the end, unlike the text after a user's refusal, and it is
    // listed although HadErrors stays false.
    EXPECT_EQ(op.GetProblems(),
              (std::vector<std::string>{"The folder " + (target() / "new").string() + " does not exist"}));
    EXPECT_FALSE(op.HadErrors.load());
    EXPECT_FALSE(fs::exists(target() / "new"));
}

TEST_F(OpCopyToTest, YesToAllForFilesStillAsksForFolders) {
    // Older copies in the target, so the disk has no newer-file question of its own.
    WriteFile(target() / "f1", 1, BaseTime - 100);
    WriteFile(target() / "f3", 2, BaseTime - 100);
    // This file makes T/dd exist, which is what triggers the folder question when dd is copied.
    WriteFile(target() / "dd" / "old.txt", 3, BaseTime - 100);
    WriteFile(target() / "x1.txt", 4, BaseTime - 100);
    Select({"a/b/f1", "a/b/f3", "dd", "x1.txt"}, SideLeft);
    // The first answer is used up by f1 and also covers f3 and x1.txt. The second goes to the
    // folder dd, which needs its own question because a yes to all for files does not extend to
    // folders.
    presenter.answers = {mrYesToAll, mrNo};
    TOpCopyTo op(session, csFlat, target().string());
    op.RunAndWait();
    const std::string t = target().string();
    EXPECT_EQ(presenter.texts,
              (std::vector<std::string>{
                  t + " already contains a file named f1.  Overwrite?",
                  t + " already contains a folder named dd.  Any files with the same name as "
                      "files in dd will be replaced.\r\rDo you still want to copy the folder?"}));
    // Saying no to dd skips that item alone: x1.txt comes after it and is still replaced under the
    // earlier yes to all.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"f1:1:1", "f3:1:1", "dd:1:2", "x1.txt:1:1"}));
    EXPECT_EQ(fs::file_size(target() / "f1"), 11u);
    EXPECT_EQ(fs::file_size(target() / "f3"), 13u);
    EXPECT_EQ(fs::file_size(target() / "x1.txt"), 21u);
    EXPECT_FALSE(fs::exists(target() / "dd" / "in.txt"));
    EXPECT_TRUE(op.GetProblems().empty());
}

TEST_F(OpCopyToTest, CancelAtTheReplaceQuestionEndsTheRun) {
    WriteFile(target() / "top.txt", 4, BaseTime - 100);
    Select({"top.txt", "x1.txt"}, SideLeft);
    presenter.answers = {mrCancel};
    TOpCopyTo op(session, csFlat, target().string());
    op.RunAndWait();
    // Here the later item stays at 0, not 4 as after a refused folder. x1.txt has no counterpart
    // in T and would have been copied without a question had the run gone on.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"top.txt:1:4", "x1.txt:1:0"}));
    EXPECT_TRUE(op.HadErrors.load());
    EXPECT_EQ(fs::file_size(target() / "top.txt"), 4u);
    EXPECT_FALSE(fs::exists(target() / "x1.txt"));
}

TEST_F(OpCopyToTest, BothSidesOfARowMakeTheSideARadioChoice) {
    Select({"top.txt"}, SideBoth);
    TOpCopyTo op(session, csFlat, target().string());
    op.Prepare();
    EXPECT_FALSE(op.SingleSidedRows);
    EXPECT_EQ(op.SideMode, 0);
}

TEST_F(OpCopyToTest, ASideFilterSkipsTheOtherSide) {
    Select({"top.txt"}, SideBoth);
    TOpCopyTo op(session, csFlat, target().string(), 2);
    op.RunAndWait();
    // The filter does not remove the left item; it stays in the list as skipped. The 6 bytes
    // checked below prove that the right file was the one copied.
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"top.txt:1:2", "top.txt:2:1"}));
    EXPECT_EQ(fs::file_size(target() / "top.txt"), 6u);
}

// Names from another storage (an archive, a snapshot, a server) could hold
// "..", "." or "/": such a folder name fails the item and nothing is written
// outside the chosen folder.
TEST_F(OpCopyToTest, NamesThatWouldLeaveTheTargetFolderFailTheItem) {
    TEntryCompare* bPair = session->DisplayList->GetNode(RowOf("a/b"));
    TEntry* b = bPair->GetEntry(1);
    ASSERT_NE(b, nullptr);
    // The last name is built with its length, 3, because a plain literal would end at the zero
    // byte and leave just b.
    for (const std::string& name :
         std::vector<std::string>{"..", ".", "", "x/../..", std::string("b\0c", 3)}) {
        SCOPED_TRACE(ShownName(name));
        session->DisplayList->ClearSelection();
        Select({"a/b/f1"}, SideLeft);
        fs::remove_all(target());
        fs::create_directories(target());
        presenter.answers = {mrYesToAll};
        TOpCopyTo op(session, csKeepBase, target().string());
        op.Prepare();
        // The name is changed in memory after Prepare, so the folder on disk stays b and the check
        // has to happen during the run itself.
        b->Name = name;
        op.StartOperation();
        op.WaitFor();
        // The name may be put back only after WaitFor, when the run no longer reads it, and before
        // the next round, whose Select looks for a/b again.
        b->Name = "b";
        EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"f1:1:255"}));
        ASSERT_EQ(op.GetProblems().size(), 1u);
        EXPECT_NE(op.GetProblems()[0].find("cannot be used as a name"), std::string::npos)
            << op.GetProblems()[0];
        // Both places matter: a name of .. would turn T/a/../f1 into T/f1, still inside T, while a
        // longer climb could end beside T in dir_.
        EXPECT_TRUE(Files(dir_ / "T").empty());
        EXPECT_FALSE(fs::exists(dir_ / "f1"));
        // The texts are not cleared between rounds, so this covers all names so far: a bad name
        // fails before any folder question is asked.
        EXPECT_TRUE(presenter.texts.empty());
    }
}

TEST_F(OpCopyToTest, ACommonPrefixThatIsNotTheItemsFolderFailsTheItem) {
    Select({"a/b/f1", "a/b/c/f2"}, SideLeft);
    TOpCopyTo op(session, csKeepRelative, target().string(), 1);
    op.Prepare();
    ASSERT_EQ(op.CommonPrefix, "a/b");
    // Replaces the prefix Prepare worked out with one that neither item's folder starts with.
    // Joined blindly to T, ../x would lead to dir_/x, which is checked below.
    op.CommonPrefix = "../x";
    op.StartOperation();
    op.WaitFor();
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"f2:1:255", "f1:1:255"}));
    EXPECT_TRUE(Files(target()).empty());
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(OpCopyToTest, WithoutATargetNothingIsCopied) {
    Select({"top.txt"}, SideLeft);
    TOpCopyTo op(session);
    op.RunAndWait();
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"top.txt:1:4"}));
    EXPECT_TRUE(Files(target()).empty());
}

TEST_F(OpCopyToTest, AFolderIsNeverCopiedIntoItselfOrBelowItself) {
    // The first target is the copied folder itself, the second a folder below it that does not
    // exist yet, so its creation may be asked for and is answered with yes.
    for (const fs::path& into : {left() / "dd", left() / "dd" / "out"}) {
        SCOPED_TRACE(into.string());
        session->DisplayList->ClearSelection();
        Select({"dd"}, SideLeft);
        presenter.answers = {mrYesToAll};
        TOpCopyTo op(session, csFlat, into.string());
        op.Prepare();
        op.StartOperation();
        op.WaitFor();
        WaitIdle();
        EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"dd:1:255"}));
        ASSERT_EQ(op.GetProblems().size(), 1u);
        EXPECT_NE(op.GetProblems()[0].find("lies inside it"), std::string::npos) << op.GetProblems()[0];
        // Nothing was copied: the folder holds its file and at most the empty folder asked for.
        EXPECT_EQ(Files(left() / "dd"), (std::vector<std::string>{"in.txt"}));
        // A flat copy of dd would land at this path, which would then be part of its own source.
        EXPECT_FALSE(fs::exists(into / "dd"));
    }
}

} // namespace
