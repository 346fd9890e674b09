// The log routine and the message-box routine: callable from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

// Log levels.
enum : uint8_t { llInfo = 0, llError = 1, llProtocol = 2, llEntry = 3 };

// Log mode (preference LogMode): 0 off, 1 normal, 2 verbose.
enum TLogMode : uint8_t { lmOff = 0, lmNormal = 1, lmVerbose = 2 };

enum TScriptConfirmMode : uint8_t { cmPrompt = 0, cmYesToAll = 1, cmNoToAll = 2 };
// Written on the main thread by the script engine; read without a lock.
extern volatile TScriptConfirmMode ScriptConfirmMode;

// An operation that answers its own questions (synchronise's SyncInteractive)
// sets the mode for its thread only, so the program-wide mode that other
// threads and a running script rely on is never switched under them.
class TThreadConfirmMode {
public:
    explicit TThreadConfirmMode(TScriptConfirmMode mode);
    ~TThreadConfirmMode();
    TThreadConfirmMode(const TThreadConfirmMode&) = delete;
    TThreadConfirmMode& operator=(const TThreadConfirmMode&) = delete;

private:
    int previous_;
};
// The mode that answers this thread's questions: the thread's own while a
// TThreadConfirmMode lives on it, else ScriptConfirmMode.
TScriptConfirmMode EffectiveConfirmMode();

enum TMsgDlgType : uint8_t {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4
};

// Button set: one bit per button.
using TMsgDlgButtons = uint16_t;
enum : TMsgDlgButtons {
    mbYes = 1 << 0,
    mbNo = 1 << 1,
    mbOK = 1 << 2,
    mbCancel = 1 << 3,
    mbAbort = 1 << 4,
    mbRetry = 1 << 5,
    mbIgnore = 1 << 6,
    mbAll = 1 << 7,
    mbNoToAll = 1 << 8,
    mbYesToAll = 1 << 9,
    mbHelp = 1 << 10,
};

// Dialog results.
enum : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};

// Where log lines go: the current session installs itself here (its Log
// trims the text and calls its OnLog callback). Without one, lines are lost.
// A line reaches the target as one line: the log routines escape control
// characters and bytes that are not UTF-8 (EscapeShownText, TAB kept).
class ILogTarget {
public:
    virtual ~ILogTarget() = default;
    virtual void Log(const std::string& text, uint8_t level) = 0;
};
void SetLogTarget(ILogTarget* target);

// Shows message boxes. The window layer installs a Qt presenter in window
// runs; without one (headless runs) boxes go to standard error and answer as
// the no-to-all mode does. Called on the main thread only.
class IMessageBoxPresenter {
public:
    virtual ~IMessageBoxPresenter() = default;
    virtual int Show(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext) = 0;
    // The plain error box of exception handlers.
    virtual void ShowError(const std::string& caption, const std::string& text) = 0;
    // Sounded before a warning or error question asked for a worker.
    virtual void Beep() {}
};
void SetMessageBoxPresenter(IMessageBoxPresenter* presenter);
// The presenter's beep (the desktop bell in window runs); silent without one.
void SoundBeep();

// The log mode the log routines test; start-up sets it from the preferences.
void SetLogMode(uint8_t mode);
uint8_t GetLogMode();

void LogMessage(const std::string& text, uint8_t level);
// A problem met outside any operation (a folder a walk could not read):
// logged whatever the log mode, and in a headless run (no box presenter)
// written to standard error as well, so no run passes over it in silence.
void LogProblem(const std::string& text);
// Writes one line to standard error (and flushes it). Like every log line it
// is kept to one line: control characters and bytes that are not UTF-8 in it
// are escaped, so a name from outside can neither break nor steer it.
void WriteStandardError(const std::string& line);
void LogStrings(const std::vector<std::string>& lines, uint8_t level);
void LogException(const std::exception& e, uint8_t level);
void LogUserName();

// Whether the last question asked on this thread was answered without anyone
// seeing it: by the confirmation mode, or because no window can show it. An
// item that such an answer skips is reported, so a run without a window says
// what it left undone. The question routines set it; so does any routine that
// asks in its own way.
bool LastAnswerUnattended();
void SetLastAnswerUnattended(bool unattended);

// Callable from any thread. Answers from EffectiveConfirmMode when it is not
// cmPrompt; otherwise asks on the main thread. mrNone (0) means no answer
// (the box could not be shown): never treat it as Yes.
int SyncMessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext = 0);
// Meant for the main thread; a call from a worker is passed to the main thread.
int ShowMessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext = 0);

std::string MsgDlgCaption(int kind);
std::string MsgDlgButtonCaption(int result);

std::string ExceptionMessageText(const std::exception& e);
void ShowExceptionMessage(const std::exception& e);
// A plain error box with its own caption and an OK button; any thread. Without
// a presenter the caption and text go to standard error.
void ShowErrorBox(const std::string& caption, const std::string& text);
bool IsInternalException(const std::exception& e);
// Out of memory is told in one plain line, never with an address: there is
// nothing in it to look up.
bool IsOutOfMemory(const std::exception& e);
extern const char* const OutOfMemoryText; // "Out of memory"

// The offset shown in error reports: the address relative to the loaded
// module holding it; 0 for a null address.
uintptr_t CodeOffsetOfAddress(const void* address);

// Runs fn on the main thread and waits for it; calls from workers hold one
// program-wide section so they run one at a time. On the main thread fn runs
// directly, without the section: a worker holding it may be waiting for the
// main thread. An exception from fn is rethrown in the caller.
void SynchronizeLocked(const std::function<void()>& fn);
inline void RunOnMainThread(const std::function<void()>& fn) {
    SynchronizeLocked(fn);
}
