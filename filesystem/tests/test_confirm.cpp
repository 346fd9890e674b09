// The confirm-replace question without a window: the answers table, the
// script modes, the headless answer, and a question that cannot be asked
// counting as No with a problem line.
#include "entConfirmReplace.h"
#include "ent_test_storage.h"

#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvTime.h"
#include "zvUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace enttest;

namespace {

using namespace std::chrono_literals;

// Answers with a set value (or raises), recording what it was shown and where.
class TFixedAnswer : public IConfirmReplaceQuestion {
public:
    // Defaults to mrNo, so a test that sets nothing expects No.
    int answer = mrNo;
    bool raise = false;
    int asked = 0;
    bool onMainThread = false;
    // A copy, so it can still be checked after Ask has returned and the caller's info is gone.
    TConfirmReplaceInfo shown;
    int Ask(const TConfirmReplaceInfo& info) override {
        // Counted before the throw, so a question that raises still shows up as asked.
        ++asked;
        onMainThread = IsMainThread();
        shown = info;
        if (raise) throw std::runtime_error("no display");
        return answer;
    }
};

// Gives each test two files of the same name, one in new and one in old, with the problem lines
// collected in problems.
class ConfirmReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        LiveEntries = 0;
        WriteFile(folder / "new/report.txt", std::string(2048, 'n'));
        WriteFile(folder / "old/report.txt", "old");
        root = new TTestDisk(folder.path());
        // This reference keeps the whole tree alive. source and existing are plain pointers into
        // it and hold nothing themselves.
        root->AddRef();
        source = Find("new");
        existing = Find("old");
        SetOperationProblemReceiver([this](const std::string& text) { problems.push_back(text); });
    }
    void TearDown() override {
        // The receiver captures this fixture and the question is a test's local object, so neither
        // may stay set for the next test.
        SetOperationProblemReceiver({});
        SetConfirmReplaceQuestion(nullptr);
        ScriptConfirmMode = cmPrompt;
        root->Release();
        EXPECT_EQ(LiveEntries.load(), 0);
    }
    // The index is used unchecked and an unknown name gives -1, so both files must be written
    // before this is called.
    TEntry* Find(const std::string& folderName) {
        TContainer* f = root->GetChild(root->IndexOfName(folderName))->AsContainer();
        return f->GetChild(f->IndexOfName("report.txt"));
    }
    // Asks from a worker while the main thread serves it, as an operation thread does.
    int AskFromWorker() {
        auto answer =
            std::async(std::launch::async, [&] { return ConfirmReplace(source, existing, "Replace it?"); });
        const auto limit = std::chrono::steady_clock::now() + 5s;
        // The worker's question is answered from this loop. It waits only when the queue had
        // nothing to do, and then looks at the future again.
        while (answer.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < limit)
            if (ProcessMainThreadQueue() == 0) WaitForMainThreadWork(5);
        // Rethrows whatever left ConfirmReplace on the worker, so an exception that got past it
        // would fail the test here.
        return answer.get();
    }

    TTempFolder folder;
    TTestDisk* root = nullptr;
    TEntry* source = nullptr;
    TEntry* existing = nullptr;
    std::vector<std::string> problems;
};

TEST_F(ConfirmReplaceTest, AnswersAsTheQuestionIsAnsweredAndNoWhenItCannotBeAsked) {
    struct Row {
        int given;
        bool raise;
        int expected;
        bool problem;
    };
    // The first five answers pass through unchanged. mrNone and mrOk are no answers to this
    // question and become No with a problem line, and in the last row the exception outweighs the
    // mrYes.
    const Row rows[] = {
        {mrYes, false, mrYes, false},
        {mrNo, false, mrNo, false},
        {mrYesToAll, false, mrYesToAll, false},
        {mrNoToAll, false, mrNoToAll, false},
        {mrCancel, false, mrCancel, false},
        {mrNone, false, mrNo, true},
        {mrOk, false, mrNo, true},
        {mrYes, true, mrNo, true},
    };
    TFixedAnswer question;
    SetConfirmReplaceQuestion(&question);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        question.answer = row.given;
        question.raise = row.raise;
        // One question object serves all rows. Without the reset the second row would count 2.
        question.asked = 0;
        problems.clear();
        EXPECT_EQ(AskFromWorker(), row.expected);
        EXPECT_EQ(question.asked, 1);
        EXPECT_TRUE(question.onMainThread);
        // An ASSERT, because problems[0] is read next.
        ASSERT_EQ(problems.size(), row.problem ? 1u : 0u);
        if (row.problem) {
            EXPECT_NE(problems[0].find(existing->GetDisplayPath()), std::string::npos);
        }
    }
}

TEST_F(ConfirmReplaceTest, ShowsBothFilesAsTheStorageReportsThem) {
    TFixedAnswer question;
    SetConfirmReplaceQuestion(&question);
    // Called on the test's own thread, with no worker. The expected No is the question's default
    // answer.
    EXPECT_EQ(ConfirmReplace(source, existing, "This folder contains a NEWER file named 'report.txt'."),
              mrNo);
    EXPECT_EQ(question.shown.Question, "This folder contains a NEWER file named 'report.txt'.");
    EXPECT_EQ(question.shown.Source.Path, folder / "new/report.txt");
    EXPECT_EQ(question.shown.Existing.Path, folder / "old/report.txt");
    // SetUp wrote 2048 bytes to the new file and the three letters of "old" to the other.
    EXPECT_EQ(question.shown.Source.SizeText, FormatByteSize(2048));
    EXPECT_EQ(question.shown.Existing.SizeText, FormatByteSize(3));
    EXPECT_EQ(question.shown.Source.ModifiedText, FileTimeToText(source->GetModifiedTime()));
    EXPECT_FALSE(question.shown.Existing.ModifiedText.empty());
    // Unknown values stay empty rather than showing a made-up size.
    root->unknownSize = true;
    // The question above already read the size. Were the flag left set, the cached 2048 would be
    // used and the storage not asked again.
    source->SetCacheFlags(cfSize, false);
    EXPECT_EQ(MakeConfirmReplaceInfo(source, existing, "q").Source.SizeText, "");
}

TEST_F(ConfirmReplaceTest, ScriptModesAnswerWithoutAsking) {
    struct Row {
        TScriptConfirmMode mode;
        int expected;
    };
    // A script mode gives the plain mrYes or mrNo, not the ToAll answers.
    const Row rows[] = {{cmYesToAll, mrYes}, {cmNoToAll, mrNo}};
    TFixedAnswer question;
    // Neither row expects mrCancel, so an answer that came from the question would be noticed.
    question.answer = mrCancel;
    SetConfirmReplaceQuestion(&question);
    for (const Row& row : rows) {
        ScriptConfirmMode = row.mode;
        EXPECT_EQ(AskFromWorker(), row.expected);
    }
    EXPECT_EQ(question.asked, 0);
}

TEST_F(ConfirmReplaceTest, HeadlessRunsAnswerNoOnStandardError) {
    // Capturing starts before the worker does, so nothing it writes is missed.
    testing::internal::CaptureStderr();
    // No window: the worker never waits for the main thread.
    auto answer =
        std::async(std::launch::async, [&] { return ConfirmReplace(source, existing, "Replace it?"); });
    // Nothing here serves the main thread's queue, so an answer that depended on it would not be
    // ready in time.
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), mrNo);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("Replace it?"), std::string::npos);
    EXPECT_NE(text.find(folder / "old/report.txt"), std::string::npos);
    // A headless No is a regular answer, unlike a question that fails, and leaves no problem line.
    EXPECT_TRUE(problems.empty());
}

} // namespace
