/*
 * Runs a script line by line, taking the next line only when no operation is queued and the
 * compare thread is not busy. Each line has its % variables expanded, is logged without FTP
 * passwords, is joined with its & continuations and goes to the handler found for its first word.
 * Handlers pass file work to RunOperation, which lists problems and sets ScriptItemsFailed when
 * items went wrong; ScriptFailed marks an error that ends the script, and either flag makes the
 * headless exit code 1. Start borrows the session's callbacks, the log mode and the recycle
 * preference. Finish gives back the preferences, the destructor the callbacks.
 */
#include "zvScript.h"

#include "entNotifier.h"
#include "opBase.h"
#include "sesBackground.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "sesScriptText.h"
#include "sesSessions.h"
#include "zvCmdLine.h"
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvPlugin.h"
#include "zvPrefs.h"
#include "zvTime.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <iostream>

bool ScriptStopOnError = false;
// Not owned. RunOperation publishes the operation here while it runs, so that Cancel and
// ScriptError can stop it; null between operations.
std::atomic<TOpList*> ScriptOperation{nullptr};
bool ScriptFailed = false;
bool ScriptItemsFailed = false;
// True from Start's first load until LoadDone, or until Idle finds no operation left that could
// still deliver the notice.
std::atomic<bool> LoadPending{false};
TStringList ScriptTokens;
TScriptRunner* ActiveScript = nullptr;

std::string ResolveScriptPath(const std::string& path) {
    return ResolvePathArgument(path);
}

// Needed between two scripts in one process: a new TScriptRunner does not clear the failure flags,
// and a ScriptFailed left true would make RunLine give up at the first continuation. The operation
// pointer is only dropped here, not cancelled.
void ResetScriptState() {
    ScriptStopOnError = false;
    ScriptOperation = nullptr;
    ScriptFailed = false;
    ScriptItemsFailed = false;
    LoadPending = false;
    ClearPluginScriptText();
    SetHostScriptText(nullptr);
    ScriptTokens.clear();
}

std::string DecodingError(const std::string& command, const std::string& argument) {
    return "Error decoding " + command + " for argument: " + argument;
}

std::string ScriptLower(const std::string& s) {
    std::string r = s;
    // The unsigned cast matters: std::tolower is undefined for negative values, which a plain char
    // gives for bytes above 127.
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool ScriptSameText(const std::string& a, const std::string& b) {
    return ScriptLower(a) == ScriptLower(b);
}

// ---- The language -------------------------------------------------------------------------------

std::string TrimScriptLine(const std::string& line) {
    // Every byte up to the space counts as blank, so tabs and the CR of a CRLF file go too. The
    // unsigned comparison keeps UTF-8 bytes above 127 from looking negative and being cut. A line
    // of blanks ends with b equal to e and gives an empty string.
    size_t b = 0, e = line.size();
    while (b < e && static_cast<unsigned char>(line[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(line[e - 1]) <= ' ')
        --e;
    return line.substr(b, e - b);
}

// Splits at blanks outside quotes. A # starts a comment only where a token would begin: `copy "a
// b"c #x` gives "copy" and "a bc", while `a#b` stays one token. An unclosed quote runs to the end
// of the line.
void SplitScriptLine(const std::string& line, TStringList& tokens) {
    tokens.clear();
    std::string rest = TrimScriptLine(line);
    bool quoted = false;
    size_t pos = 0;
    while (pos < rest.size() && rest[pos] != '#') {
        size_t i = pos;
        for (; i < rest.size(); ++i) {
            char c = rest[i];
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && (c == ' ' || c == '\t'))
                break;
        }
        std::string token = rest.substr(pos, i - pos);
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
            ++i;
        pos = i;
        // Quotes go only after the token's end is known, since they decide which blanks split. A
        // pair of quotes alone leaves an empty token, which is kept.
        token.erase(std::remove(token.begin(), token.end(), '"'), token.end());
        tokens.push_back(token);
    }
}

// Removes the first token that starts with prefix in any case and returns the remainder as typed:
// prefix "to:" with token "TO:Out" gives "Out". Without a match value keeps what the caller put in
// it.
bool TakeOption(TStringList& tokens, const std::string& prefix, std::string& value) {
    const std::string p = ScriptLower(prefix);
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        if (ScriptLower(it->substr(0, p.size())) == p && it->size() >= p.size()) {
            value = it->substr(p.size());
            tokens.erase(it);
            return true;
        }
    }
    return false;
}

// Takes out the first match only; a repeated word stays in the list for the caller to meet again.
bool TakeKeyword(TStringList& tokens, const std::string& word) {
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        if (ScriptSameText(*it, word)) {
            tokens.erase(it);
            return true;
        }
    }
    return false;
}

bool RemoveOptionWord(TStringList& list, const std::string& word) {
    return TakeKeyword(list, word);
}

namespace {

std::string TwoDigit(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::tm LocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// The three built-in names match in any case and hide environment variables of the same name;
// other names go to getenv exactly as typed. An unset variable counts as empty, not as an error.
std::string VariableValue(const std::string& name) {
    const std::string lower = ScriptLower(name);
    if (lower == "date") {
        std::tm tm = LocalNow();
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become "2024-03".
        return std::to_string(tm.tm_year + 1900) + "-" + TwoDigit(tm.tm_mon + 1) + "-" + TwoDigit(tm.tm_mday);
    }
    if (lower == "time") {
        std::tm tm = LocalNow();
        return TwoDigit(tm.tm_hour) + DateTimeFormat().TimeSeparator + TwoDigit(tm.tm_min);
    }
    if (lower == "fn_time") {
        std::tm tm = LocalNow();
        return TwoDigit(tm.tm_hour) + "-" + TwoDigit(tm.tm_min) + "-" + TwoDigit(tm.tm_sec);
    }
    if (name.empty()) return {};
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

} // namespace

// Named values go back into the text still to be scanned, so they may hold variables themselves:
// with A set to "%B%" and B to "x", "%A%/y" becomes "%B%/y" and then "x/y".
void ExpandScriptVariables(std::string& line, bool argumentsRequired) {
    // Text before `rest` is final: it holds no variable left to expand, and
    // the values of %1..%9 are placed there so a "%" in an argument (a file
    // name) stays as typed.
    std::string done;
    std::string rest = line;
    int replacements = 0;
    for (;;) {
        size_t p = rest.find('%');
        // A % as the last character has nothing to name and stays in the line.
        if (p == std::string::npos || p + 1 >= rest.size()) break;
        char next = rest[p + 1];
        // One digit is taken, so "%12" is the first argument followed by "2". "%0" is not an
        // argument and is looked up as a name.
        if (next >= '1' && next <= '9') {
            size_t n = static_cast<size_t>(next - '1');
            // An argument left out would leave "%5/out" as "/out": a path nobody meant.
            if (n >= CommandLineArguments.size() && argumentsRequired)
                throw EScriptError(std::string("Script argument %") + next + " was not given");
            done += rest.substr(0, p);
            if (n < CommandLineArguments.size()) done += CommandLineArguments[n];
            rest.erase(0, p + 2);
            continue;
        }
        // Without a closing % the name runs to the end of the line. "%%" has an empty name and
        // vanishes.
        size_t close = rest.find('%', p + 1);
        std::string name = rest.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
        std::string value = VariableValue(name);
        // Stops a variable whose value names itself, which would otherwise expand for ever.
        // Arguments are not counted, as their values are not scanned again.
        if (++replacements > MaxScriptExpansions)
            throw EScriptError("Too many variable replacements in line: " + line);
        rest =
            rest.substr(0, p) + value + (close == std::string::npos ? std::string() : rest.substr(close + 1));
    }
    // Assigned only here, so a throw leaves the caller's line as it was.
    line = done + rest;
}

// ---- The log file --------------------------------------------------------------------------------------

void TScriptLogFile::Open() {
    if (file_) return;
    // Binary mode keeps the CRLF endings as written, and "e" closes the file in any program
    // started by exec.
    std::FILE* f = std::fopen(Name.c_str(), Append ? "abe" : "wbe");
    if (!f) throw EOSError("Cannot open file \"" + Name + "\"", errno);
    file_ = f;
}

void TScriptLogFile::Close() {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
}

// Does nothing without an open file, so callers need not check whether a log file was asked for.
// The flush after each line hands it to the system even if the program ends abruptly later.
void TScriptLogFile::WriteLine(const std::string& text) {
    if (!file_) return;
    std::fputs(text.c_str(), file_);
    std::fputs("\r\n", file_);
    std::fflush(file_);
}

// ---- The runner ----------------------------------------------------------------------------------

// Log lines come from any thread: they reach the runner through the main
// thread's queue, and only while the runner exists.
struct TScriptRunner::TLogSink {
    // Queued log calls share ownership of this object, so one that runs after the runner is gone
    // finds null here instead of a dangling pointer.
    std::atomic<TScriptRunner*> Runner{nullptr};
};

// The session is borrowed and must outlive the runner. Its callbacks are not touched until Start.
TScriptRunner::TScriptRunner(TStringList lines, TCurrentSession* session)
    : sink_(std::make_shared<TLogSink>()), lines_(std::move(lines)), session_(session) {
    sink_->Runner = this;
}

TScriptRunner::~TScriptRunner() {
    // The callbacks go first so that no new line is posted; the queue is then emptied while the
    // sink still leads here, and only afterwards is the sink cut. In another order, waiting lines
    // would be lost.
    if (session_ && started_) {
        session_->SetOnLog(nullptr);
        session_->OnLoadDone = std::move(previousLoadDone_);
    }
    ProcessMainThreadQueue();
    sink_->Runner = nullptr;
    if (ScriptOperation.load()) ScriptOperation = nullptr;
    if (ActiveScript == this) ActiveScript = nullptr;
    // Only for a run that was abandoned. After Finish the preferences are already restored, and a
    // later change to them must not be overwritten.
    if (started_ && !finished_) {
        Preferences.LogMode = UserLogMode;
        SetLogMode(UserLogMode);
        Preferences.Recycle = UserRecycle;
    }
}

void TScriptRunner::Start() {
    if (started_) return;
    started_ = true;
    // Must be read before the override below, as these copies are what Finish, the destructor and
    // SaveGeneralPreferences put back.
    UserLogMode = Preferences.LogMode;
    UserRecycle = Preferences.Recycle;
    if (Preferences.LogMode == lmOff) {
        Preferences.LogMode = lmVerbose;
        SetLogMode(lmVerbose);
    }
    ScriptConfirmMode = SilentMode ? cmNoToAll : cmPrompt;
    // RunNextScriptLine advances before it reads, so the first line run is index 0.
    index_ = -1;
    startTime_ = std::chrono::steady_clock::now();
    std::shared_ptr<TLogSink> sink = sink_;
    // Captures the shared sink, not this, because the posted call may run after the runner has
    // ended.
    session_->SetOnLog([sink](TCurrentSession*, const std::string& text, uint8_t level) {
        PostToMainThread([sink, text, level] {
            if (TScriptRunner* r = sink->Runner.load()) r->LogLine(text, level);
        });
    });
    // The earlier handler is set aside, not called, during the run. The new one captures this, so
    // the destructor must put the old one back.
    previousLoadDone_ = session_->OnLoadDone;
    session_->OnLoadDone = [this](TCurrentSession*) { LoadDone(); };
    session_->LoadDefaults();
    session_->SetAutoScan(false);
    // Set before the load starts: if LoadDone ran inside LoadFolders, setting it afterwards would
    // leave it true.
    LoadPending = true;
    session_->LoadFolders("", "");
}

void TScriptRunner::LoadDone() {
    LoadPending = false;
    // A load that leaves both folders empty keeps the flag for a later load that has one.
    if (!session_->LeftFolder.empty() || !session_->RightFolder.empty()) ExpandAllOnLoad = false;
    for (int32_t side = 1; side <= 2; ++side) {
        const std::string& path = side == 1 ? session_->LeftFolder : session_->RightFolder;
        TEntry* base = session_->Root ? session_->Root->GetEntry(side) : nullptr;
        // A side fails when it names a folder but got no entry, or only the missing-side
        // placeholder. A side without a path is not an error. Sides count from 1 and OpenFailures
        // from 0.
        if (!path.empty() && (!base || base == MissingSideContainer())) {
            const std::string& why = session_->OpenFailures[side - 1];
            ScriptError(why.empty() ? std::string("Unable to load base folder")
                                    : "Unable to load base folder: " + why);
            // One failed side is enough to end the script, so the other is not reported.
            break;
        }
    }
}

// busy_ is true while a command handler runs; it keeps a handler that drains the main thread's
// queue from starting the next line inside itself.
bool TScriptRunner::Idle() const {
    if (busy_) return false;
    if (session_->Operations->GetCount() != 0) return false;
    // The load ended without its notice (it could not start): nothing is pending.
    if (LoadPending.load()) LoadPending = false;
    if (TEntryCompareThread* thread = CompareThread(); thread && thread->IsBusy()) return false;
    return true;
}

void TScriptRunner::Run() {
    if (!started_) Start();
    ActiveScript = this;
    while (!finished_) {
        ProcessMainThreadQueue();
        if (Idle())
            RunNextScriptLine();
        else
            WaitForMainThreadWork(5);
    }
    // Delivers what was posted after Finish. The log file is closed by then, so these lines reach
    // only OnLogLine and standard error.
    ProcessMainThreadQueue();
}

void TScriptRunner::RunNextScriptLine() {
    if (finished_) return;
    ProcessMainThreadQueue();
    // Asked again because the queue just emptied may have started new work.
    if (!Idle()) return;
    // ScriptError sets cancelled_ too, so a failed script also ends here, at its next turn.
    if (cancelled_) {
        LogMessage(">> User Canceled", llInfo);
        Finish();
        return;
    }
    ++index_;
    if (index_ >= static_cast<int32_t>(lines_.size())) {
        Finish();
        return;
    }
    RunLine();
}

namespace {

// A comment runs nothing: an argument it names may be absent.
void ExpandScriptLine(std::string& line) {
    const std::string trimmed = TrimScriptLine(line);
    ExpandScriptVariables(line, trimmed.empty() || trimmed[0] != '#');
}

// A script line as the log shows it: the password of every FTP address taken out.
std::string ShownScriptLine(const std::string& line) {
    std::string shown;
    size_t from = 0;
    for (;;) {
        size_t at = from;
        // Looks for a three-letter scheme followed by "://", six characters in all; the length
        // test keeps compare within the line.
        while (at < line.size() && !(at + 6 <= line.size() && IsFTPPath(line.substr(at, 6)) &&
                                     line.compare(at + 3, 3, "://") == 0))
            ++at;
        shown += line.substr(from, at - from);
        if (at >= line.size()) return shown;
        // The address reaches to the next blank or quote. As its first six characters hold
        // neither, end lies beyond at and the loop moves on.
        size_t end = line.find_first_of(" \t\"", at);
        if (end == std::string::npos) end = line.size();
        shown += StripFTPPassword(line.substr(at, end - at));
        from = end;
    }
}

} // namespace

void TScriptRunner::RunLine() {
    // A copy, so the stored script line stays unexpanded.
    std::string line = lines_[index_];
    try {
        ExpandScriptLine(line);
    } catch (const EScriptError& e) {
        ScriptError(e.what());
        return;
    }
    LogMessage(">> " + ShownScriptLine(line), llInfo);
    line = TrimScriptLine(line);
    if (line.empty() || line[0] == '#') return;
    // "copy a &" followed by "b" becomes "copy a  b": the added space keeps the words apart. A
    // joined line that again ends in & takes another one. index_ moves along, so continuation
    // lines are not run by themselves.
    while (!line.empty() && line.back() == '&') {
        line.pop_back();
        std::string next;
        if (index_ + 1 >= static_cast<int32_t>(lines_.size())) {
            ScriptError("Unterminated continuation on line " + std::to_string(lines_.size() - 1));
        } else {
            next = lines_[++index_];
        }
        // ScriptError returns normally, so this test is what stops a script whose last line ends
        // in &.
        if (ScriptFailed) return;
        try {
            ExpandScriptLine(next);
        } catch (const EScriptError& e) {
            ScriptError(e.what());
            return;
        }
        LogMessage(">> " + ShownScriptLine(next), llInfo);
        line += ' ';
        line += TrimScriptLine(next);
    }
    std::string word = line.substr(0, line.find(' '));
    const TScriptCommand* command = FindScriptCommand(word);
    if (!command) {
        ScriptError("Unknown command \"" + word + "\"");
        return;
    }
    busy_ = true;
    // EScriptError ends the script. Any other standard exception is only logged, and the next line
    // still runs.
    try {
        command->Handler(*this, line);
    } catch (const EScriptError& e) {
        ScriptError(e.what());
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
    // Waited for before busy_ drops, so the next line does not start while the notifier is still
    // working.
    if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
    busy_ = false;
}

void TScriptRunner::Finish() {
    if (finished_) return;
    // Set before the queue is drained below, so that a posted call reaching Finish or
    // RunNextScriptLine returns at once.
    finished_ = true;
    index_ = static_cast<int32_t>(lines_.size());
    if (GetLogMode() != lmOff) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
        char buf[80];
        std::snprintf(buf, sizeof buf, "Script completed in %.2f seconds", seconds);
        LogMessage(buf, llInfo);
    }
    StatusText = cancelled_ ? "Script Canceled" : "Script Completed";
    ProcessMainThreadQueue(); // the last lines reach the file before it closes
    LogFile.Close();
    // The run's own log mode and recycle choice end with it.
    Preferences.LogMode = UserLogMode;
    SetLogMode(UserLogMode);
    Preferences.Recycle = UserRecycle;
}

// Splits a message into lines that share one time stamp: "a\r\nb" gives two lines, CRLF counting
// as one break. Empty text still gives one line, and a trailing break adds an empty one.
void TScriptRunner::LogLine(const std::string& text, uint8_t level) {
    std::string prefix = FileTimeToText(NowLocalFileTime()) + "  ";
    std::string rest = text;
    TStringList lines;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\r\n", start);
        if (end == std::string::npos) end = rest.size();
        lines.push_back(rest.substr(start, end - start));
        if (end < rest.size() && rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ++end;
        start = end + 1;
    }
    for (std::string& l : lines) {
        std::string expanded;
        // A tab becomes four spaces whatever its column.
        for (char c : l) {
            if (c == '\t')
                expanded += "    ";
            else
                expanded += c;
        }
        std::string shown = prefix + expanded;
        if (OnLogLine) OnLogLine(shown, level);
        if (EchoToStderr) WriteStandardError(shown);
        LogFile.WriteLine(shown);
    }
}

// Records the error and marks the script for ending, but does not throw: the caller must return by
// itself. Finish follows when the runner is next idle.
void TScriptRunner::ScriptError(const std::string& message) {
    std::string text = "Script Error: " + message;
    LogMessage(text, llInfo);
    ErrorLog.push_back(text);
    if (OnErrorLine) OnErrorLine(text);
    if (StderrErrors && !EchoToStderr) WriteStandardError("zv2: " + text);
    if (!SilentMode)
        ShowMessageDlg("An error in the script has occurred:\r\r" + EscapeShownText(message, true) +
                           "\r\rThe script will now exit.",
                       mtError, mbOK, 0);
    ScriptFailed = true;
    cancelled_ = true;
    if (TOpList* op = ScriptOperation.load()) op->Cancel();
}

// Only asks for the end: the running operation and the session are told to stop, and Finish comes
// once both are idle. It does not set ScriptFailed, so a cancel by itself is no script failure.
void TScriptRunner::Cancel() {
    if (finished_) return;
    cancelled_ = true;
    if (TOpList* op = ScriptOperation.load()) op->Cancel();
    session_->CancelAll();
}

void TScriptRunner::ListProblem(const std::string& text) {
    ErrorLog.push_back(text);
    if (OnErrorLine) OnErrorLine(text);
    if (!EchoToStderr && StderrErrors) WriteStandardError("zv2: " + text);
}

// A skipped item is listed but is not a failure: no flag is set, and stop-on-error does not apply.
void TScriptRunner::OperationSkip(const std::string& text) {
    ListProblem(text);
}

// Counts as a failed item for the exit code while the script goes on, even with ScriptStopOnError.
void TScriptRunner::RunProblem(const std::string& text) {
    ListProblem(text);
    ScriptItemsFailed = true;
}

void TScriptRunner::OperationProblem(TOpList* op, const std::string& text, uint8_t) {
    ListProblem(text);
    // Once the script is ending nothing more is asked.
    if (cancelled_ || !ScriptStopOnError || continueAfterErrors_) return;
    // The answer when nobody can be asked: a silent run with ScriptStopOnError ends at its first
    // problem.
    int answer = mrNo;
    if (!SilentMode)
        answer = ShowMessageDlg("The following error has occurred:\r\r" + EscapeShownText(text, true) +
                                    "\r\rContinue script?",
                                mtError, mbYes | mbNo | mbYesToAll, 0);
    if (answer == mrYesToAll) {
        // Holds for the rest of the run, not just this operation. Later problems are still listed,
        // without a question.
        continueAfterErrors_ = true;
    } else if (answer != mrYes) {
        // Ended by an error: the script failed, whoever answered.
        cancelled_ = true;
        ScriptFailed = true;
        if (op) op->Cancel();
    }
}

void TScriptRunner::RunOperation(std::unique_ptr<TOpList> op) {
    if (op) RunOperation(*op);
}

// Returns when the operation has ended. The operation stays the caller's, and the callbacks set
// here point to this runner.
void TScriptRunner::RunOperation(TOpList& operation) {
    TOpList* op = &operation;
    // What reached the callbacks: the rest of the run's problems is passed on at its end.
    auto passed = std::make_shared<std::vector<std::string>>();
    op->OnLog = [this, passed](TOpList* sender, const std::string& text, uint8_t level) {
        passed->push_back(text);
        OperationProblem(sender, text, level);
    };
    op->OnSkip = [this, passed](TOpList*, const std::string& text, uint8_t) {
        passed->push_back(text);
        OperationSkip(text);
    };
    // A failed item's text is passed on at the step that ends the item, while
    // the operation waits: stop-on-error then ends the run before the next item.
    op->OnProgress = [this, passed](TOpList* sender, int32_t, int32_t itemPercent, int32_t) {
        if (itemPercent != 100) return;
        std::string problem = sender->GetItemProblem();
        if (problem.empty()) return;
        passed->push_back(problem);
        OperationProblem(sender, problem, llEntry);
    };
    op->ProgressForProblemsOnly = true;
    // Clears the pointer on every way out, exceptions included, so a later Cancel cannot reach an
    // operation that is already destroyed.
    struct TClear {
        ~TClear() { ScriptOperation = nullptr; }
    } clear;
    ScriptOperation = op;
    // Tested after the pointer is published: an earlier cancel shows in cancelled_, and a later
    // one finds the operation.
    if (cancelled_) return;
    op->RunAndWait();
    if (op->HadErrors) ScriptItemsFailed = true;
    // Problems outside any item (an unreadable source, a failure while ending
    // the run) have no step of their own: they are passed on now.
    for (const std::string& problem : op->GetProblems()) {
        // Each match is used up, so repeats are counted: with "x" listed twice and passed on once,
        // the second "x" is still reported.
        auto it = std::find(passed->begin(), passed->end(), problem);
        if (it != passed->end())
            passed->erase(it);
        else
            OperationProblem(op, problem, llEntry);
    }
}

// During a run Preferences holds the run's log mode and recycle choice. The user's own values are
// swapped in for the save, so the script's do not reach the store, and the run's come back
// afterwards, also when the save throws.
void TScriptRunner::SaveGeneralPreferences() {
    const uint8_t runLogMode = Preferences.LogMode;
    const bool runRecycle = Preferences.Recycle;
    if (started_ && !finished_) {
        Preferences.LogMode = UserLogMode;
        Preferences.Recycle = UserRecycle;
    }
    try {
        Preferences.SaveGeneral();
    } catch (...) {
        Preferences.LogMode = runLogMode;
        Preferences.Recycle = runRecycle;
        throw;
    }
    Preferences.LogMode = runLogMode;
    Preferences.Recycle = runRecycle;
}

int RunScriptHeadless(bool echoToStderr) {
    TStringList lines = std::move(ScriptLines);
    // A moved-from list has no guaranteed content; clearing it keeps the lines from being run
    // again.
    ScriptLines.clear();
    TScriptRunner runner(std::move(lines), CurrentSession);
    runner.EchoToStderr = echoToStderr;
    runner.StderrErrors = true;
    runner.Run();
    if (echoToStderr) std::cerr << runner.StatusText << std::endl;
    // 1 when an error ended the script or when any item failed although it ran to its end.
    return ScriptFailed || ScriptItemsFailed ? 1 : 0;
}
