// Command scripts: the line language (tokens, options, variables), the
// command table and the runner that executes a script line by line on the
// main thread. The runner has no window of its own; a window may watch it
// through its callbacks. Headless runs (run mode 2 without a display) use it
// directly.
#pragma once

#include "zvExceptions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TCurrentSession;
class TOpList;

using TStringList = std::vector<std::string>;

// A path argument resolved like one on the command line.
std::string ResolveScriptPath(const std::string& path);

// A script's argument error; the runner turns it into ScriptError.
class EScriptError : public EZVException {
public:
    using EZVException::EZVException;
};
class EBadParamsError : public EScriptError {
public:
    EBadParamsError() : EScriptError("") {}
};

// Texts shared by the command handlers.
inline constexpr const char* NotEnoughParameters = "Not enough parameters";
inline constexpr const char* IncorrectParameters = "Incorrect parameters";
// "Error decoding <command> for argument: <argument>".
std::string DecodingError(const std::string& command, const std::string& argument);

// Program-wide script state.
extern bool ScriptStopOnError;
extern std::atomic<TOpList*> ScriptOperation;
extern bool ScriptFailed;
// Set when an item of an operation failed or the log file could not be
// opened: a run without a window then ends with exit code 1, after the rest
// of the script has run.
extern bool ScriptItemsFailed;
extern std::atomic<bool> LoadPending;
extern TStringList ScriptTokens;
// Program start: the script state as it is before any script ran.
void ResetScriptState();
// Where a variable's expansion gives up: more replacements than this in one line.
inline constexpr int MaxScriptExpansions = 64;

// ---- The language -----------------------------------------------------------------------------

// Blanks and control characters removed at both ends.
std::string TrimScriptLine(const std::string& line);
void SplitScriptLine(const std::string& line, TStringList& tokens);
bool TakeOption(TStringList& tokens, const std::string& prefix, std::string& value);
bool TakeKeyword(TStringList& tokens, const std::string& word);
bool RemoveOptionWord(TStringList& list, const std::string& word);
// Replaces %1..%9 (CommandLineArguments), %date%, %time%, %fn_time% and
// environment variables. Text that came from %1..%9 is not expanded again.
// Raises EScriptError when a line needs more than MaxScriptExpansions
// replacements (a value that reproduces its own variable), and when it names
// an argument that was not given unless argumentsRequired is false (then it
// expands to nothing).
void ExpandScriptVariables(std::string& line, bool argumentsRequired = true);

struct FILETIME;
// A date and time in the user's date order (a year of four digits may lead),
// or a time of day alone (today); no time-zone conversion. False when unreadable.
bool ParseScriptDateTime(const std::string& text, FILETIME& result);

bool ScriptSameText(const std::string& a, const std::string& b);
std::string ScriptLower(const std::string& s);

// ---- The log file ----------------------------------------------------------------------------------

class TScriptLogFile {
public:
    ~TScriptLogFile() { Close(); }
    // The name as the log command resolved it; "Log.txt" at start.
    std::string Name = "Log.txt";
    bool Append = false;
    bool IsOpen() const { return file_ != nullptr; }
    // Raises EZVException when the file cannot be opened.
    void Open();
    void Close();
    void WriteLine(const std::string& text);

private:
    std::FILE* file_ = nullptr;
};

// ---- The runner ----------------------------------------------------------------------------------

class TScriptRunner;
using TScriptHandler = std::function<void(TScriptRunner& runner, const std::string& line)>;

struct TScriptCommand {
    const char* Word;
    TScriptHandler Handler;
};
// The handler of the report commands (report, file-report, folder-report),
// installed by the report layer; until then they are refused.
extern TScriptHandler ReportCommandHandler;
// The command table, sorted by word.
const std::vector<TScriptCommand>& ScriptCommandTable();
// Case-insensitive lookup; nullptr when the word is not a command.
const TScriptCommand* FindScriptCommand(const std::string& word);

class TScriptRunner {
public:
    // session: the current session the commands drive (not owned).
    TScriptRunner(TStringList lines, TCurrentSession* session);
    ~TScriptRunner();
    TScriptRunner(const TScriptRunner&) = delete;
    TScriptRunner& operator=(const TScriptRunner&) = delete;

    // Creation steps: log mode, confirmation mode, the initial empty load.
    void Start();
    // Runs the script to its end on the calling (main) thread; returns
    // when it has finished. Start is called when it has not been.
    void Run();
    // One step of the state machine: runs the next line, or finishes.
    // Does nothing while a handler runs, work is pending or a load runs.
    void RunNextScriptLine();
    // Whether the runner may go on: no handler busy, no load, no session
    // operation and no background comparison running.
    bool Idle() const;

    // The error routine of every command.
    void ScriptError(const std::string& message);
    // The Cancel button: cancels the script and whatever it runs.
    void Cancel();
    // The problem callback of every operation a command runs.
    void OperationProblem(TOpList* op, const std::string& text, uint8_t level);
    // A line about work left undone that is no failure (an item skipped by an
    // answer nobody gave): listed and shown, never stops the script.
    void OperationSkip(const std::string& text);
    // A failure outside any operation (the log file could not be opened):
    // listed and shown; the script goes on and its run ends with exit code 1.
    void RunProblem(const std::string& text);
    // Runs op (already created on the session) as ScriptOperation, without a
    // dialog, and frees it.
    void RunOperation(std::unique_ptr<TOpList> op);
    // The same for an operation the caller keeps (to read its results).
    void RunOperation(TOpList& op);

    // Line delivery (main thread): every line of the log, with its level.
    void LogLine(const std::string& text, uint8_t level);

    bool Finished() const { return finished_; }
    bool Cancelled() const { return cancelled_; }
    int32_t LineIndex() const { return index_; }
    const TStringList& Lines() const { return lines_; }
    TCurrentSession* Session() const { return session_; }

    // Watchers (a window, tests): each log line as shown, each error line.
    std::function<void(const std::string& line, uint8_t level)> OnLogLine;
    std::function<void(const std::string& text)> OnErrorLine;
    // The beep command: a window sounds the desktop's beep; without one nothing plays.
    std::function<void()> OnBeep;
    // Lines also go to standard error (a run without a window to show them).
    bool EchoToStderr = false;
    // Script errors and operation problems go to standard error (headless runs).
    bool StderrErrors = false;
    // "Script Completed" or "Script Canceled" once finished.
    std::string StatusText;
    // The Errors page.
    TStringList ErrorLog;
    TScriptLogFile LogFile;
    // The log mode and recycle choice the user had before the script: restored
    // at the end and kept out of any preferences the script saves.
    uint8_t UserLogMode = 0;
    bool UserRecycle = true;
    // Saves the general preferences with the user's own log mode and recycle
    // choice, not the values this run set.
    void SaveGeneralPreferences();

private:
    void ListProblem(const std::string& text);
    void RunLine();
    void Finish();
    void LoadDone();

    struct TLogSink;
    std::shared_ptr<TLogSink> sink_;
    TStringList lines_;
    TCurrentSession* session_;
    int32_t index_ = -1;
    bool started_ = false;
    bool cancelled_ = false;
    bool busy_ = false;
    bool finished_ = false;
    bool continueAfterErrors_ = false;
    std::chrono::steady_clock::time_point startTime_;
    std::function<void(TCurrentSession*)> previousLoadDone_;
};

// The runner of the script that is running; nullptr between scripts.
extern TScriptRunner* ActiveScript;

// Run mode 2 without a window: runs ScriptLines on CurrentSession and
// returns the exit code part of the script: 1 when it failed or an item of
// it did (ScriptItemsFailed), 0 also when items were skipped unasked.
int RunScriptHeadless(bool echoToStderr);
