// Work an operation leaves undone without failing: items skipped by an answer
// nobody gave (no window, or a confirmation mode) carry their reason as a
// problem line, a run that plans nothing because a side is read-only says so,
// and neither counts as a failure.
#include "op_fixture.h"

#include "entConfirmReplace.h"
#include "entLocal.h"
#include "opAttrib.h"
#include "opCopy.h"
#include "opCopyTo.h"
#include "opDelete.h"
#include "opSettings.h"
#include "zvLog.h"

#include <functional>
#include <memory>

namespace {

using namespace optest;

// A person at the replace question, answering No.
class TAnswerNo : public IConfirmReplaceQuestion {
public:
    // mrNo stands for a real choice, so a run that reaches this answer must leave no skip line;
    // the case where a person declines relies on that.
    int Ask(const TConfirmReplaceInfo&) override { return mrNo; }
};

// The operation and disk settings are the defaults: every question is asked.
class OpSkips : public TOpFixture {
protected:
    // The ages decide which question comes up. The right old.txt and d/x.txt are 100 seconds newer
    // than their left copies, so copying left to right asks about replacing a newer file. The left
    // a.txt is the newer one, so a copy of it asks nothing, while a move still meets an existing
    // target. d/y.txt and only.txt have no counterpart on the right.
    void BuildTrees() override {
        WriteFile(left() / "a.txt", 10, BaseTime + 100);
        WriteFile(right() / "a.txt", 20, BaseTime);
        WriteFile(left() / "old.txt", 10, BaseTime);
        WriteFile(right() / "old.txt", 30, BaseTime + 100);
        WriteFile(left() / "d" / "x.txt", 10, BaseTime);
        WriteFile(right() / "d" / "x.txt", 40, BaseTime + 100);
        WriteFile(left() / "d" / "y.txt", 10);
        WriteFile(left() / "only.txt", 5);
    }
    // The confirm mode and the replace question are program-wide and would leak into later tests.
    // The question also points at a local of the test body, so it must be cleared. The side flags
    // are reset while the session still exists, before the base class tears down.
    void TearDown() override {
        ScriptConfirmMode = cmPrompt;
        SetConfirmReplaceQuestion(nullptr);
        session->SetSideFlag(1, false);
        session->SetSideFlag(2, false);
        TOpFixture::TearDown();
    }
    // Runs op and collects what reached its problem and skip callbacks.
    void RunCollecting(TOpList& op) {
        // One fixture serves all cases of a test, so lines from the previous run have to go first.
        // Both callbacks must be in place before the run starts, and the vectors are read only
        // after RunAndWait returns.
        failures.clear();
        skips.clear();
        op.OnLog = [this](TOpList*, const std::string& text, uint8_t) { failures.push_back(text); };
        op.OnSkip = [this](TOpList*, const std::string& text, uint8_t) { skips.push_back(text); };
        op.RunAndWait();
    }

    std::vector<std::string> failures;
    std::vector<std::string> skips;
};

TEST_F(OpSkips, AnswersNobodyGaveSkipWithTheirReason) {
    // This folder is never created. The copy-to case expects its path in the message, and the end
    // of the test checks that the run did not create it.
    const std::string missing = (dir_ / "missing").string();
    struct TCase {
        const char* what;
        TScriptConfirmMode mode;
        // False installs a null question, which stands for a run without a window.
        bool person; // a window answers the replace question
        std::vector<std::string> selected;
        std::function<std::unique_ptr<TOpList>()> make;
        std::vector<std::string> skips;
    };
    // Each expected line belongs to one item: the copy-to case selects two files and expects the
    // same text twice. The folder case names just x.txt, because y.txt beside it is new on the
    // right and is copied without a question.
    const TCase cases[] = {
        {"copy over a newer file, no window",
         cmPrompt,
         false,
         {"old.txt"},
         [&] { return std::make_unique<TOpCopy>(session, 1); },
         {"Skipped copying over newer file: old.txt"}},
        {"copy over a newer file, no-to-all",
         cmNoToAll,
         false,
         {"old.txt"},
         [&] { return std::make_unique<TOpCopy>(session, 1); },
         {"Skipped copying over newer file: old.txt"}},
        {"a person declines: no line",
         cmPrompt,
         true,
         {"old.txt"},
         [&] { return std::make_unique<TOpCopy>(session, 1); },
         {}},
        {"a newer file inside a copied folder",
         cmPrompt,
         false,
         {"d"},
         [&] { return std::make_unique<TOpCopy>(session, 1); },
         {"Skipped copying over newer file: x.txt"}},
        {"move over an existing file",
         cmPrompt,
         false,
         {"a.txt"},
         [&] { return std::make_unique<TOpMove>(session, 1); },
         {"Skipped moving a.txt: File already exists in target"}},
        {"copy to a missing folder: each item",
         cmNoToAll,
         false,
         {"a.txt", "only.txt"},
         [&] { return std::make_unique<TOpCopyTo>(session, csFlat, missing, 1); },
         {"The folder " + missing + " does not exist", "The folder " + missing + " does not exist"}},
    };
    TAnswerNo person;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptConfirmMode = c.mode;
        SetConfirmReplaceQuestion(c.person ? &person : nullptr);
        // Without this the rows of the previous case would stay selected and add items to this
        // run.
        session->DisplayList->ClearSelection();
        Select(c.selected, SideLeft);
        std::unique_ptr<TOpList> op = c.make();
        RunCollecting(*op);
        EXPECT_EQ(skips, c.skips);
        EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
        EXPECT_EQ(op->GetProblems(), c.skips) << "the dialog lists them too";
        EXPECT_FALSE(op->HadErrors.load()) << "a skip is no failure";
        op.reset();
        WaitIdle();
    }
    // Nothing that was skipped changed.
    EXPECT_EQ(fs::file_size(right() / "old.txt"), 30u);
    // Both sides differ in size on purpose: 40 bytes means untouched, 10 would mean the left file
    // replaced it.
    EXPECT_EQ(fs::file_size(right() / "d" / "x.txt"), 40u);
    EXPECT_EQ(fs::file_size(right() / "d" / "y.txt"), 10u) << "its sibling was copied";
    EXPECT_EQ(fs::file_size(right() / "a.txt"), 20u);
    EXPECT_TRUE(fs::exists(left() / "a.txt"));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(OpSkips, ARunWithNothingToDoOnAReadOnlySideSaysSo) {
    struct TCase {
        const char* what;
        // A bit mask: 1 is left, 2 is right, 3 is both.
        uint8_t readOnly; // sides
        std::function<std::unique_ptr<TOpList>()> make;
        std::vector<std::string> skips;
        bool both = false; // a.txt is selected on both sides too
    };
    // The message names the sides the run would have changed, not every protected one. Touch runs
    // with mask 3 but has only a left selection, so it names the left side. The last case is the
    // one that writes, so it comes after those that plan nothing.
    const TCase cases[] = {
        {"copy into a read-only right side",
         2,
         [&] { return std::make_unique<TOpCopy>(session, 1); },
         {"Nothing to do: the right side is read-only"}},
        {"move with the source read-only",
         1,
         [&] { return std::make_unique<TOpMove>(session, 1); },
         {"Nothing to do: the left side is read-only"}},
        {"delete on a read-only side",
         1,
         [&] { return std::unique_ptr<TOpList>(TOpDelete::CreateForSides(session, 1)); },
         {"Nothing to do: the left side is read-only"}},
        {"touch on a read-only side",
         3,
         [&] {
             // Read as one 64-bit count of 100 ns units this is 2^32 + 1, about 429 seconds after
             // the start of 1601, so a touch that slipped through would show in the time check at
             // the end.
             return std::make_unique<TOpTouch>(session, 1, FILETIME{1, 1}, taSetTime);
         },
         {"Nothing to do: the left side is read-only"}},
        {"delete on both read-only sides",
         3,
         [&] { return std::unique_ptr<TOpList>(TOpDelete::CreateForSides(session, 3)); },
         {"Nothing to do: both sides are read-only"},
         true},
        {"attributes on a read-only side",
         1,
         [&] { return std::make_unique<TOpAttrib>(session, acSet, acLeave, acLeave); },
         {"Nothing to do: the left side is read-only"}},
        // The protected side is only read: the copy goes ahead and says nothing.
        {"copy from a read-only side", 1, [&] { return std::make_unique<TOpCopy>(session, 1); }, {}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both flags are written for every case, so protection from the case before does not
        // linger.
        session->SetSideFlag(1, c.readOnly & 1);
        session->SetSideFlag(2, (c.readOnly & 2) != 0);
        session->DisplayList->ClearSelection();
        Select({"only.txt"}, SideLeft);
        if (c.both) Select({"a.txt"}, SideBoth);
        std::unique_ptr<TOpList> op = c.make();
        RunCollecting(*op);
        EXPECT_EQ(skips, c.skips);
        EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
        EXPECT_FALSE(op->HadErrors.load());
        EXPECT_TRUE(fs::exists(left() / "only.txt"));
        EXPECT_TRUE(fs::exists(right() / "a.txt"));
        op.reset();
        WaitIdle();
    }
    EXPECT_EQ(MTime(left() / "only.txt"), BaseTime) << "never touched";
}

} // namespace
