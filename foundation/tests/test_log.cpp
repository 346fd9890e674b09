/*
 * The tests drive logging, message boxes and exception texts through state that belongs to the
 * whole process: the log target, the log mode, the script confirm mode and the box presenter. The
 * fixture sets that state before a test and resets it afterwards, so tests don't leak into one
 * another. Log lines end up in a recorder, which a test empties and compares with the lines it
 * expects. Questions asked on a worker are queued for the main thread, so a test drains that queue
 * while the worker runs, drains it by hand, or leaves it alone to prove that the worker doesn't
 * wait. The user name check runs in a process of its own.
 */
#include "zvDispatcher.h"
#include "zvExceptions.h"
#include "zvLog.h"
#include "zvVersionInfo.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>
#include "zvTestBoxes.h"
#include "zvTestWatchdog.h"

namespace {

// The defaulted comparison covers text and level, so comparing two vectors of lines checks
// content, level and order at once.
struct Line {
    std::string text;
    uint8_t level;
    bool operator==(const Line&) const = default;
};

// Log is called from several threads at once in some tests, so the mutex guards both adding and
// taking lines.
class RecordingTarget : public ILogTarget {
public:
    void Log(const std::string& text, uint8_t level) override {
        std::lock_guard g(m);
        lines.push_back({text, level});
    }
    // Empties the recorder under the same lock that reads it, so a call returns just the lines
    // logged since the previous call and none is lost in between.
    std::vector<Line> Take() {
        std::lock_guard g(m);
        return std::exchange(lines, {});
    }
    std::mutex m;
    std::vector<Line> lines;
};

// Builds the expected line from the version macros, so a new version number needs no change in the
// tests. The suffix follows the minor number directly, with no separator.
std::string VersionLineForTest() {
    return "Zorvane Version " + std::to_string(ZV_VERSION_MAJOR) + "." + std::to_string(ZV_VERSION_MINOR) +
           ZV_VERSION_SUFFIX + " (build " + std::to_string(ZV_VERSION_BUILD) + ")";
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        // Leftover work runs before the recorder is installed, so anything it logs doesn't count
        // as a line of this test.
        ProcessMainThreadQueue();
        SetLogTarget(&target);
        SetLogMode(lmNormal);
        ScriptConfirmMode = cmPrompt;
        SetMessageBoxPresenter(nullptr);
    }
    void TearDown() override {
        // The recorder is a member of the fixture and the presenters are locals of the test
        // bodies, so both global pointers must be dropped before the last drain of the queue and
        // before the fixture is destroyed.
        SetLogTarget(nullptr);
        SetMessageBoxPresenter(nullptr);
        SetLogMode(lmNormal);
        ScriptConfirmMode = cmPrompt;
        ProcessMainThreadQueue();
    }

    // Runs fn on a worker while this (main) thread drains the dispatcher.
    template <class Fn> void OnWorkerWhileDraining(Fn fn) {
        Watchdog dog(std::chrono::seconds(10));
        std::atomic<bool> done{false};
        std::thread worker([&] {
            // An exception that escapes fn would end the whole process, and done would not be set,
            // so fn has to catch whatever it expects to be thrown.
            fn();
            done = true;
        });
        // The wait is short so that the loop looks at done again even when the worker finishes
        // without queuing anything.
        while (!done.load()) {
            WaitForMainThreadWork(10);
            ProcessMainThreadQueue();
        }
        // Joining also makes the worker's writes visible, which is why callers can read plain
        // variables set inside fn as soon as this method returns.
        worker.join();
    }

    RecordingTarget target;
};

// With logging off, errors still pass and the other levels are dropped. Normal and verbose let the
// named levels through. Level 4 is rejected in all three modes, so a higher mode doesn't open up
// unknown levels.
TEST_F(LogTest, LogModeAndLevelDecideWhatPasses) {
    struct Row {
        uint8_t mode, level;
        bool passes;
    };
    const Row rows[] = {
        {lmOff, llInfo, false},     {lmOff, llError, true},
        {lmOff, llProtocol, false}, {lmOff, llEntry, false},
        {lmOff, 4, false},          {lmNormal, llInfo, true},
        {lmNormal, llError, true},  {lmNormal, llProtocol, true},
        {lmNormal, llEntry, true},  {lmNormal, 4, false},
        {lmVerbose, llEntry, true}, {lmVerbose, 4, false},
        {lmVerbose, 255, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + " level " + std::to_string(r.level));
        SetLogMode(r.mode);
        LogMessage("one", r.level);
        LogStrings({"a", "b", "c"}, r.level);
        // A rejected level leaves this empty. A level that passes gives four lines, one from
        // LogMessage and one for each string given to LogStrings, all with the level passed in.
        std::vector<Line> want;
        if (r.passes) want = {{"one", r.level}, {"a", r.level}, {"b", r.level}, {"c", r.level}};
        EXPECT_EQ(target.Take(), want);
    }
}

// A name from outside inside a log line: every way into the log and onto
// standard error keeps the line one line, with the name's bytes visible.
TEST_F(LogTest, ANameCannotBreakOrSteerALogLine) {
    // Holds a line feed, a carriage return, an escape byte, a byte above ASCII and a tab. The
    // first four must come out as visible backslash text, while the tab stays as it is.
    const std::string name = "a\nb\rc\x1b[2Jd\xff\tt";
    const std::string shown = "a\\nb\\rc\\x1b[2Jd\\xff\tt";
    LogMessage("Unable to read /x/" + name, llError);
    LogStrings({"copied " + name}, llEntry);
    LogException(EZVException("Error copying " + name), llInfo);
    LogException(std::runtime_error("internal " + name), llInfo);
    const std::vector<Line> lines = target.Take();
    // The first three calls give one line each. The runtime_error gives three, so 1 + 1 + 1 + 3 =
    // 6, and its message is the last one, at index 5. It is logged as an error although llInfo was
    // passed.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], (Line{"Unable to read /x/" + shown, llError}));
    EXPECT_EQ(lines[1], (Line{"copied " + shown, llEntry}));
    EXPECT_EQ(lines[2], (Line{"Error copying " + shown, llInfo}));
    EXPECT_EQ(lines[5], (Line{"internal " + shown, llError}));

    // Headless, a problem and a box go to standard error; a box keeps its own
    // line breaks (CR) and has the rest escaped.
    testing::internal::CaptureStderr();
    LogProblem("Unable to read /x/" + name);
    WriteStandardError("zv2: " + name);
    ShowMessageDlg("The following error has occurred:\r\rcopy c\x1b[2Jd\xff", mtError, mbOK);
    const std::string err = testing::internal::GetCapturedStderr();
    // In the box text the two carriage returns become two real line breaks, while the escape byte
    // and 0xff are written out. In the other two outputs a carriage return is escaped like the
    // rest.
    EXPECT_EQ(err, "Unable to read /x/" + shown + "\nzv2: " + shown +
                       "\nError: The following error has occurred:\n\ncopy c\\x1b[2Jd\\xff\n");
    // LogProblem writes to standard error and to the log. The other two calls leave no line in the
    // log.
    EXPECT_EQ(target.Take(), (std::vector<Line>{{"Unable to read /x/" + shown, llError}}));
}

// Lines logged while no target is set are not kept for later: once the recorder is back, it sees
// just the line logged after that.
TEST_F(LogTest, WithoutATargetLinesAreLost) {
    SetLogTarget(nullptr);
    LogMessage("lost", llError);
    LogStrings({"lost too"}, llInfo);
    LogException(std::runtime_error("lost as well"), llError);
    SetLogTarget(&target);
    LogMessage("kept", llInfo);
    EXPECT_EQ(target.Take(), (std::vector<Line>{{"kept", llInfo}}));
}

TEST_F(LogTest, AnyThreadLogsAndEachThreadKeepsItsOrder) {
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The thread number is captured by value because the loop variable changes while the
            // threads run. The text carries thread and index, for example 2:17, so the order can
            // be checked afterwards.
            for (int i = 0; i < kLines; ++i)
                LogMessage(std::to_string(t) + ":" + std::to_string(i), uint8_t(t % 4));
        });
    for (auto& th : threads)
        th.join();
    std::vector<Line> lines = target.Take();
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    // Lines of different threads may mix freely, but within one thread the index must rise by one.
    // For 2:17 this expects level 2 and next[2] equal to 17, then moves it to 18.
    for (const Line& l : lines) {
        int t = std::stoi(l.text.substr(0, l.text.find(':')));
        int i = std::stoi(l.text.substr(l.text.find(':') + 1));
        EXPECT_EQ(l.level, t % 4);
        EXPECT_EQ(i, next[t]++);
    }
}

// Checks how the kind of exception decides the form and level of the log entry. The program's own
// errors follow mode and level, and with logging off they are dropped even at llError, where
// LogMessage would pass. Library exceptions are logged as errors even with logging off.
TEST_F(LogTest, LogException) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        uint8_t mode, level;
        bool internal;
        bool logged;
    };
    const Row rows[] = {
        {"own error, normal", std::make_exception_ptr(EZVException("Disk full")), lmNormal, llInfo, false,
         true},
        {"own error, off, level 1", std::make_exception_ptr(EZVException("Disk full")), lmOff, llError, false,
         false},
        {"own error, level 4", std::make_exception_ptr(EZVException("Disk full")), lmVerbose, 4, false,
         false},
        {"run-time error, off", std::make_exception_ptr(std::out_of_range("List index out of bounds (5)")),
         lmOff, llInfo, true, true},
        {"run-time error, normal, level 3", std::make_exception_ptr(std::bad_cast()), lmNormal, llEntry, true,
         true},
        {"out of memory, off", std::make_exception_ptr(std::bad_alloc()), lmOff, llInfo, true, true},
        {"out of memory, normal", std::make_exception_ptr(std::bad_array_new_length()), lmNormal, llEntry,
         true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetLogMode(r.mode);
        try {
            // Exceptions of different classes share one table as exception_ptr. Rethrowing brings
            // back the real class behind the base reference, and the classification depends on
            // that.
            std::rethrow_exception(r.error);
        } catch (const std::exception& e) {
            LogException(e, r.level);
            std::vector<Line> lines = target.Take();
            if (!r.logged) {
                EXPECT_TRUE(lines.empty());
            } else if (IsOutOfMemory(e)) {
                // Tested before the internal flag, because these rows are internal too but give
                // one fixed line instead of three. bad_array_new_length derives from bad_alloc and
                // lands here as well, whatever its own what() says.
                EXPECT_EQ(lines, (std::vector<Line>{{"Out of memory", llError}}));
            } else if (!r.internal) {
                EXPECT_EQ(lines, (std::vector<Line>{{e.what(), r.level}}));
            } else {
                ASSERT_EQ(lines.size(), 3u);
                EXPECT_EQ(lines[0], (Line{VersionLineForTest(), llError}));
                // The address differs between builds and runs, so just the start of the line is
                // compared; rfind with position 0 tests for a prefix.
                EXPECT_EQ(lines[1].text.rfind("Exception occurred at: ", 0), 0u) << lines[1].text;
                EXPECT_EQ(lines[1].level, llError);
                EXPECT_EQ(lines[2], (Line{e.what(), llError}));
            }
        }
    }
}

// Classes from the program's own hierarchy are not internal, and neither is an unknown class
// derived straight from std::exception. The standard library's error classes listed here are. So
// an operating system error counts as internal when it arrives as system_error, but not as
// EOSError.
TEST_F(LogTest, IsInternalException) {
    struct Own : EZVException {
        Own() : EZVException("own") {}
    };
    struct Foreign : std::exception {};
    struct Row {
        const char* name;
        std::exception_ptr error;
        bool internal;
    };
    const Row rows[] = {
        {"EZVException", std::make_exception_ptr(EZVException("x")), false},
        {"EAbort", std::make_exception_ptr(EAbort()), false},
        {"EOSError", std::make_exception_ptr(EOSError("open", 2)), false},
        {"derived own", std::make_exception_ptr(Own()), false},
        {"foreign class", std::make_exception_ptr(Foreign()), false},
        {"list index", std::make_exception_ptr(std::out_of_range("x")), true},
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), true},
        {"conversion", std::make_exception_ptr(std::invalid_argument("stoi")), true},
        {"floating point", std::make_exception_ptr(std::overflow_error("x")), true},
        {"operating system",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error))), true},
        {"invalid cast", std::make_exception_ptr(std::bad_cast()), true},
        {"variant", std::make_exception_ptr(std::bad_variant_access()), true},
    };
    for (const Row& r : rows) {
        try {
            std::rethrow_exception(r.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(IsInternalException(e), r.internal) << r.name;
        }
    }
}

// A full stop is added after a final letter or slash. Text ending in a full stop, exclamation
// mark, closing bracket, comma, blank or dash stays unchanged, and an empty message stays empty.
TEST_F(LogTest, ExceptionMessageText) {
    struct Row {
        const char* message;
        const char* text;
    };
    const Row rows[] = {
        {"Disk full", "Disk full."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"", ""},
        {"Failed (3)", "Failed (3)"},
        {"a, b,", "a, b,"},
        {"trailing blank ", "trailing blank "},
        {"dash-", "dash-"},
        {"path /", "path /."},
        {"Größe", "Größe."},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ExceptionMessageText(EZVException(r.message)), r.text) << r.message;

    EXPECT_EQ(ExceptionMessageText(std::bad_alloc()), "Out of memory.");
    std::string internal = ExceptionMessageText(std::runtime_error("boom"));
    // For an internal error the version, the address and the message are joined by carriage
    // returns, and the message still gets its full stop. The address varies, so start and end are
    // checked separately.
    std::string head = VersionLineForTest() + "\rException occurred at: ";
    EXPECT_EQ(internal.rfind(head, 0), 0u) << internal;
    EXPECT_TRUE(internal.ends_with("\rboom.")) << internal;
}

// Values outside the known range give an empty caption instead of failing. The ampersand marks the
// access key, so its place in the text is part of what is checked.
TEST_F(LogTest, CaptionsByKindAndResult) {
    const std::pair<int, const char*> kinds[] = {
        {mtWarning, "Warning"},
        {mtError, "Error"},
        {mtInformation, "Information"},
        {mtConfirmation, "Confirm"},
        {mtCustom, ""},
        {99, ""},
        {-1, ""},
    };
    for (auto [kind, caption] : kinds)
        EXPECT_EQ(MsgDlgCaption(kind), caption) << kind;

    const std::pair<int, const char*> buttons[] = {
        {0, "&Help"},
        {mrOk, "OK"},
        {mrCancel, "Cancel"},
        {mrAbort, "&Abort"},
        {mrRetry, "&Retry"},
        {mrIgnore, "&Ignore"},
        {mrYes, "&Yes"},
        {mrNo, "&No"},
        {mrAll, "&All"},
        {mrNoToAll, "N&o to All"},
        {mrYesToAll, "Yes to &All"},
        {11, ""},
        {-1, ""},
    };
    for (auto [result, caption] : buttons)
        EXPECT_EQ(MsgDlgButtonCaption(result), caption) << result;
}

TEST_F(LogTest, ScriptConfirmModeAnswersWithoutAsking) {
    TTestBoxes presenter(mrYes, TTestBoxes::ErrorsApart);
    SetMessageBoxPresenter(&presenter);
    struct Row {
        TScriptConfirmMode mode;
        TMsgDlgButtons buttons;
        int answer;
    };
    // Yes to all prefers Yes, then OK or Yes to All. No to all takes No, or No to All where that
    // is offered, and a lone OK. When nothing suitable is offered the answer is Cancel, even if
    // the box has no such button, as with mbNo under yes to all or with no buttons.
    const Row rows[] = {
        {cmYesToAll, mbYes | mbNo | mbCancel, mrYes},
        {cmYesToAll, mbOK | mbCancel, mrOk},
        {cmYesToAll, mbYesToAll | mbNo, mrYesToAll},
        {cmYesToAll, mbNo, mrCancel},
        {cmYesToAll, mbYes | mbYesToAll, mrYes},
        {cmNoToAll, mbYes | mbNo, mrNo},
        {cmNoToAll, mbOK, mrOk},
        {cmNoToAll, mbYes | mbNoToAll | mbCancel, mrNoToAll},
        {cmNoToAll, mbAbort | mbRetry | mbIgnore, mrCancel},
        {cmNoToAll, 0, mrCancel},
    };
    for (const Row& r : rows) {
        ScriptConfirmMode = r.mode;
        EXPECT_EQ(SyncMessageDlg("Overwrite?", mtConfirmation, r.buttons), r.answer)
            << "mode " << int(r.mode) << " buttons " << r.buttons;
        // From a worker too, with no one draining the main thread's queue.
        int fromWorker = -1;
        std::thread([&] { fromWorker = SyncMessageDlg("Overwrite?", mtWarning, r.buttons); }).join();
        EXPECT_EQ(fromWorker, r.answer);
    }
    // Neither the main thread nor the workers reached the presenter. The worker rows use a
    // warning, which would have sounded if it had really been asked.
    EXPECT_EQ(presenter.shows.load(), 0);
    EXPECT_EQ(presenter.beeps.load(), 0);
}

TEST_F(LogTest, WithoutAPresenterABoxGoesToStandardErrorAndAnswersNo) {
    struct Row {
        TMsgDlgType kind;
        TMsgDlgButtons buttons;
        int answer;
        const char* printed;
    };
    // The answers match those of no to all: No for a question, OK when it is the single button,
    // Cancel when no refusal is offered, and No to All when plain No is missing. A custom box has
    // no caption, so its text is printed without a prefix.
    const Row rows[] = {
        {mtConfirmation, mbYes | mbNo | mbCancel, mrNo, "Confirm: Replace file?\n"},
        {mtError, mbOK, mrOk, "Error: Replace file?\n"},
        {mtWarning, mbAbort | mbRetry, mrCancel, "Warning: Replace file?\n"},
        {mtCustom, mbYes | mbYesToAll | mbNoToAll, mrNoToAll, "Replace file?\n"},
    };
    for (const Row& r : rows) {
        testing::internal::CaptureStderr();
        int onMain = SyncMessageDlg("Replace file?", r.kind, r.buttons);
        int shown = ShowMessageDlg("Replace file?", r.kind, r.buttons);
        int onWorker = -1;
        // Nothing drains the queue here: the worker must not wait for the main thread.
        std::thread([&] { onWorker = SyncMessageDlg("Replace file?", r.kind, r.buttons); }).join();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(onMain, r.answer);
        EXPECT_EQ(shown, r.answer);
        EXPECT_EQ(onWorker, r.answer);
        // The two main thread calls and the worker call print one copy each. The worker is joined
        // before the capture ends, so its output is complete.
        EXPECT_EQ(err, std::string(r.printed) + r.printed + r.printed);
    }
}

// The queue carries the question to the main thread and the answer back to the worker. The
// presenter notes the thread it was shown on, which must be this one and not the asking worker.
TEST_F(LogTest, QuestionsFromWorkersAreAskedOnTheMainThread) {
    TTestBoxes presenter(mrYes, TTestBoxes::ErrorsApart);
    presenter.fallback = mrNo;
    SetMessageBoxPresenter(&presenter);
    const auto mainId = std::this_thread::get_id();
    int answer = -1;
    OnWorkerWhileDraining([&] { answer = SyncMessageDlg("Delete 3 files?", mtWarning, mbYes | mbNo, 12); });
    EXPECT_EQ(answer, mrNo);
    ASSERT_EQ(presenter.shows.load(), 1);
    EXPECT_EQ(presenter.shownOn, mainId);
    EXPECT_EQ(presenter.LastText(), "Delete 3 files?");
    EXPECT_EQ(presenter.kinds.back(), mtWarning);
    EXPECT_EQ(presenter.offered.back(), mbYes | mbNo);
    EXPECT_EQ(presenter.beeps.load(), 1); // a warning sounds first

    // Several workers at once: each gets its answer, one box at a time.
    presenter.fallback = mrOk;
    std::atomic<int> oks{0};
    // The outer worker joins the four askers before it returns, so draining goes on until the last
    // of them has its answer.
    OnWorkerWhileDraining([&] {
        std::vector<std::thread> askers;
        for (int i = 0; i < 4; ++i)
            askers.emplace_back([&] { oks += SyncMessageDlg("Done", mtInformation, mbOK) == mrOk; });
        for (auto& t : askers)
            t.join();
    });
    EXPECT_EQ(oks.load(), 4);
    // The counters run on from the first question: 1 + 4 = 5 boxes shown, while the sound count
    // stays at 1.
    EXPECT_EQ(presenter.shows.load(), 5);
    EXPECT_EQ(presenter.beeps.load(), 1); // information does not sound
}

// A failed box must not pass for consent: the caller gets mrNone, which is none of the offered
// buttons.
TEST_F(LogTest, ABoxThatFailsIsNoAnswer) {
    TTestBoxes presenter(mrYes, TTestBoxes::ErrorsApart);
    SetMessageBoxPresenter(&presenter);

    // The presenter throws: the worker gets 0 and the reason is logged.
    presenter.failWith = "display gone";
    int answer = -1;
    OnWorkerWhileDraining([&] { answer = SyncMessageDlg("Overwrite?", mtConfirmation, mbYes | mbNo); });
    EXPECT_EQ(answer, mrNone);
    EXPECT_EQ(target.Take(), (std::vector<Line>{{"display gone", llInfo}}));

    // An answer the box did not offer is not taken as given, least of all Yes.
    presenter.failWith.clear();
    presenter.fallback = mrYes;
    OnWorkerWhileDraining([&] { answer = SyncMessageDlg("Stop?", mtConfirmation, mbOK | mbCancel); });
    EXPECT_EQ(answer, mrNone);
    // The same rule holds when the main thread asks directly, with no queue in between.
    EXPECT_EQ(SyncMessageDlg("Stop?", mtConfirmation, mbOK | mbCancel), mrNone);
}

TEST_F(LogTest, TheMainThreadAsksWhileAWorkerWaitsForIt) {
    TTestBoxes presenter(mrYes, TTestBoxes::ErrorsApart);
    presenter.fallback = mrYes;
    SetMessageBoxPresenter(&presenter);
    Watchdog dog(std::chrono::seconds(10));

    int workerAnswer = -1;
    std::thread worker(
        [&] { workerAnswer = SyncMessageDlg("From the worker", mtConfirmation, mbYes | mbNo); });
    // Once work is queued the worker holds the program-wide section and waits.
    ASSERT_TRUE(WaitForMainThreadWork(5000));
    // The main thread's own question must not wait for that section.
    EXPECT_EQ(SyncMessageDlg("From the main thread", mtConfirmation, mbYes | mbNo), mrYes);
    // The worker's question is still in the queue here, so the main thread's box was shown first
    // although it was asked later.
    EXPECT_EQ(presenter.LastText(), "From the main thread");
    bool nested = false;
    // On the main thread the function runs at once, inside the call. Queuing it would leave nested
    // false, since nothing drains the queue before the check.
    SynchronizeLocked([&] { nested = true; });
    EXPECT_TRUE(nested);

    // Must come before the join: the worker waits for its answer, and just this thread can deliver
    // it. One pass is enough because the question is already queued.
    ProcessMainThreadQueue();
    worker.join();
    EXPECT_EQ(workerAnswer, mrYes);
    EXPECT_EQ(presenter.LastText(), "From the worker");
}

TEST_F(LogTest, ShowMessageDlgAndErrorBoxesFromWorkersRunOnTheMainThread) {
    TTestBoxes presenter(mrYes, TTestBoxes::ErrorsApart);
    presenter.fallback = mrRetry;
    SetMessageBoxPresenter(&presenter);
    int answer = -1;
    OnWorkerWhileDraining([&] {
        answer = ShowMessageDlg("Retry?", mtError, mbAbort | mbRetry);
        ShowExceptionMessage(EZVException("Disk full"));
    });
    EXPECT_EQ(answer, mrRetry);
    EXPECT_EQ(presenter.shownOn, std::this_thread::get_id());
    EXPECT_EQ(presenter.beeps.load(), 0); // only worker questions through SyncMessageDlg sound
    // The exception box is recorded among the errors, while the mtError box from ShowMessageDlg is
    // not, so there is exactly one entry. Its text has gained a full stop.
    ASSERT_EQ(presenter.errors.size(), 1u);
    EXPECT_EQ(presenter.errors.back().caption, "Zorvane");
    EXPECT_EQ(presenter.errors.back().text, "Disk full.");
}

// What the function throws on the main thread must reach the waiting worker with its class intact,
// since the handler catches EZVException. It is caught inside the worker because it may not leave
// the thread function.
TEST_F(LogTest, SynchronizeLockedPassesExceptionsBack) {
    std::string caught;
    OnWorkerWhileDraining([&] {
        try {
            SynchronizeLocked([] { throw EZVException("refused"); });
        } catch (const EZVException& e) {
            caught = e.what();
        }
    });
    EXPECT_EQ(caught, "refused");
}

// A null address gives 0. For a real one the result must be smaller than the address itself, which
// shows that the module's base was subtracted.
TEST_F(LogTest, CodeOffsetOfAddress) {
    EXPECT_EQ(CodeOffsetOfAddress(nullptr), 0u);
    // An address inside this program is reported relative to its module.
    auto fn = reinterpret_cast<const void*>(&CodeOffsetOfAddress);
    uintptr_t offset = CodeOffsetOfAddress(fn);
    EXPECT_NE(offset, 0u);
    EXPECT_LT(offset, reinterpret_cast<uintptr_t>(fn));
}

// Runs in a fresh process: the once-per-run flag is process state.
[[noreturn]] void CheckUserNameLoggedOnce() {
    // No fixture is in play here, so the function installs its own recorder and mode.
    RecordingTarget target;
    SetLogTarget(&target);
    SetLogMode(lmNormal);
    // A call in normal mode must log nothing and must also not use up the one chance: the verbose
    // calls below still have to produce their line.
    LogUserName();
    bool quietWhenNormal = target.Take().empty();
    SetLogMode(lmVerbose);
    for (int i = 0; i < 3; ++i)
        LogUserName();
    std::vector<Line> lines = target.Take();
    SetLogTarget(nullptr);
    // The lookup uses the effective user. If that user has no entry the pointer is null, want
    // stays empty, and the check expects no line at all.
    struct passwd* pw = getpwuid(geteuid());
    std::vector<Line> want;
    if (pw) want = {{std::string("User name: ") + pw->pw_name, llInfo}};
    // The result travels to the parent process as the exit code, 0 for success and 1 for failure.
    std::exit(quietWhenNormal && lines == want ? 0 : 1);
}

TEST(LogUserNameTest, LogsTheUserNameOncePerRunInVerboseModeOnly) {
    // In this style the child process starts the test program afresh instead of going on from a
    // fork, so flags set by earlier tests are not carried over. It must be set before the check
    // below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CheckUserNameLoggedOnce(), ::testing::ExitedWithCode(0), "");
}

} // namespace
