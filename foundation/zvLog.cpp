#include "zvLog.h"

#include "TWSyncObjs.h"
#include "zvDispatcher.h"
#include "zvExceptions.h"
#include "zvUtils.h"
#include "zvVersionInfo.h"

#include <any>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <pwd.h>
#include <shared_mutex>
#include <stdexcept>
#include <typeinfo>
#include <unistd.h>
#include <variant>

volatile TScriptConfirmMode ScriptConfirmMode = cmPrompt;

namespace {
// -1: no mode of the thread's own.
thread_local int threadConfirmMode = -1;
thread_local bool lastAnswerUnattended = false;
} // namespace

bool LastAnswerUnattended() {
    return lastAnswerUnattended;
}
void SetLastAnswerUnattended(bool unattended) {
    lastAnswerUnattended = unattended;
}

TThreadConfirmMode::TThreadConfirmMode(TScriptConfirmMode mode) : previous_(threadConfirmMode) {
    threadConfirmMode = mode;
}
TThreadConfirmMode::~TThreadConfirmMode() {
    threadConfirmMode = previous_;
}
TScriptConfirmMode EffectiveConfirmMode() {
    const int own = threadConfirmMode;
    return own >= 0 ? static_cast<TScriptConfirmMode>(own) : ScriptConfirmMode;
}

namespace {

// The name buffer of the user-name lookup.
constexpr size_t kUserNameBufferSize = 256;

// Guards the log target: a logging thread holds it shared while the sink
// runs, so SetLogTarget(nullptr) returns only when no call is still inside
// the old target.
std::shared_mutex& TargetLock() {
    static std::shared_mutex m;
    return m;
}
ILogTarget* logTarget = nullptr;

std::atomic<IMessageBoxPresenter*> presenter{nullptr};
std::atomic<uint8_t> logMode{lmNormal};
std::atomic<bool> userNameLogged{false};

// Serialises the workers' calls to the main thread.
TCriticalSection& GatewayLock() {
    static TCriticalSection cs;
    return cs;
}

bool LevelPasses(uint8_t level) {
    return level <= llEntry && (logMode.load() != lmOff || level == llError);
}

// A log line is one line: a name inside it cannot break or steer it. The
// blanks and line ends around the line are no part of it (the session trims
// them); only what is inside is escaped.
std::string LogLineText(const std::string& text) {
    return EscapeShownText(TrimBlanks(text), true);
}

void Deliver(const std::string& text, uint8_t level) {
    std::shared_lock g(TargetLock());
    if (logTarget) logTarget->Log(LogLineText(text), level);
}

// Writes a text of several lines to standard error: CR, LF and the pair are
// its line breaks (message texts break lines with CR); anything else that
// could steer the terminal is escaped.
void WriteStandardErrorLines(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        out += EscapeShownText(std::string_view(text).substr(start, end - start), true);
        out += '\n';
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

std::string VersionLine() {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Version %d.%d%s (build %d)", ZV_VERSION_MAJOR, ZV_VERSION_MINOR,
                  ZV_VERSION_SUFFIX, ZV_VERSION_BUILD);
    return std::string("Zorvane ") + buf;
}

// The raise address is not known to a C++ handler, so the line shows 0.
std::string AddressLine() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Exception occurred at: %016llX",
                  static_cast<unsigned long long>(CodeOffsetOfAddress(nullptr)));
    return buf;
}

bool Offers(TMsgDlgButtons buttons, TMsgDlgButtons b) {
    return (buttons & b) != 0;
}

// The answer of the yes-to-all and no-to-all modes, also given when no one
// can see a box.
int AutoAnswer(TScriptConfirmMode mode, TMsgDlgButtons buttons) {
    if (mode == cmYesToAll) {
        if (Offers(buttons, mbYes)) return mrYes;
        if (Offers(buttons, mbYesToAll)) return mrYesToAll;
    } else {
        if (Offers(buttons, mbNo)) return mrNo;
        if (Offers(buttons, mbNoToAll)) return mrNoToAll;
    }
    return Offers(buttons, mbOK) ? mrOk : mrCancel;
}

int HeadlessBox(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons) {
    std::string caption = MsgDlgCaption(kind);
    WriteStandardErrorLines(caption.empty() ? text : caption + ": " + text);
    return AutoAnswer(cmNoToAll, buttons);
}

// Button bits by result value, so a presenter's answer can be checked.
TMsgDlgButtons ButtonOfResult(int result) {
    switch (result) {
    case mrOk:
        return mbOK;
    case mrCancel:
        return mbCancel;
    case mrAbort:
        return mbAbort;
    case mrRetry:
        return mbRetry;
    case mrIgnore:
        return mbIgnore;
    case mrYes:
        return mbYes;
    case mrNo:
        return mbNo;
    case mrAll:
        return mbAll;
    case mrNoToAll:
        return mbNoToAll;
    case mrYesToAll:
        return mbYesToAll;
    default:
        return 0;
    }
}

// An answer the box did not offer is no answer; a box without buttons
// shows OK.
int CheckedAnswer(int result, TMsgDlgButtons buttons) {
    TMsgDlgButtons offered = (buttons & ~mbHelp) ? buttons : TMsgDlgButtons(mbOK);
    TMsgDlgButtons b = ButtonOfResult(result);
    return (b && (offered & b)) ? result : mrNone;
}

int PresentBox(IMessageBoxPresenter* p, const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons,
               int helpContext) {
    if (!p) return HeadlessBox(text, kind, buttons);
    return CheckedAnswer(p->Show(text, kind, buttons, helpContext), buttons);
}

} // namespace

void SetLogTarget(ILogTarget* target) {
    std::unique_lock g(TargetLock());
    logTarget = target;
}

void SetMessageBoxPresenter(IMessageBoxPresenter* p) {
    presenter.store(p);
}

void SoundBeep() {
    if (IMessageBoxPresenter* p = presenter.load()) p->Beep();
}

void SetLogMode(uint8_t mode) {
    logMode.store(mode);
}
uint8_t GetLogMode() {
    return logMode.load();
}

void LogMessage(const std::string& text, uint8_t level) {
    if (LevelPasses(level)) Deliver(text, level);
}

void LogProblem(const std::string& text) {
    Deliver(text, llError);
    if (presenter.load()) return;
    WriteStandardError(text);
}

void WriteStandardError(const std::string& line) {
    const std::string shown = EscapeShownText(line, true) + "\n";
    std::fputs(shown.c_str(), stderr);
    std::fflush(stderr);
}

void LogStrings(const std::vector<std::string>& lines, uint8_t level) {
    if (!LevelPasses(level)) return;
    std::shared_lock g(TargetLock());
    if (!logTarget) return;
    for (const auto& line : lines)
        logTarget->Log(LogLineText(line), level);
}

void LogException(const std::exception& e, uint8_t level) {
    if (IsOutOfMemory(e)) {
        // Whatever the log mode, as every internal fault.
        std::shared_lock g(TargetLock());
        if (logTarget) logTarget->Log(OutOfMemoryText, llError);
        return;
    }
    if (IsInternalException(e)) {
        // Internal faults are logged whatever the log mode.
        std::shared_lock g(TargetLock());
        if (!logTarget) return;
        logTarget->Log(VersionLine(), llError);
        logTarget->Log(AddressLine(), llError);
        logTarget->Log(LogLineText(e.what()), llError);
        return;
    }
    if (logMode.load() != lmOff && level <= llEntry) Deliver(e.what(), level);
}

void LogUserName() {
    if (logMode.load() != lmVerbose) return;
    if (userNameLogged.exchange(true)) return;
    char buf[kUserNameBufferSize];
    struct passwd pw;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !found->pw_name ||
        !*found->pw_name)
        return;
    LogMessage(std::string("User name: ") + found->pw_name, llInfo);
}

void SynchronizeLocked(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    TCriticalSectionGuard g(GatewayLock());
    RunOnMainThreadAndWait(fn);
}

int SyncMessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext) {
    TScriptConfirmMode mode = EffectiveConfirmMode();
    SetLastAnswerUnattended(true);
    if (mode == cmYesToAll || mode == cmNoToAll) return AutoAnswer(mode, buttons);
    // Without a presenter no one could answer: never wait for the main thread.
    if (!presenter.load()) return HeadlessBox(text, kind, buttons);
    SetLastAnswerUnattended(false);

    int result = mrNone;
    SynchronizeLocked([&] {
        try {
            IMessageBoxPresenter* p = presenter.load();
            if (p && (kind == mtWarning || kind == mtError)) p->Beep();
            result = PresentBox(p, text, kind, buttons, helpContext);
        } catch (const std::exception& e) {
            LogMessage(e.what(), llInfo);
            result = mrNone;
        } catch (...) {
            LogMessage("Unknown error showing a message box", llInfo);
            result = mrNone;
        }
    });
    return result;
}

int ShowMessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext) {
    SetLastAnswerUnattended(!presenter.load());
    if (!presenter.load()) return HeadlessBox(text, kind, buttons);
    int result = mrNone;
    SynchronizeLocked([&] { result = PresentBox(presenter.load(), text, kind, buttons, helpContext); });
    return result;
}

std::string MsgDlgCaption(int kind) {
    switch (kind) {
    case mtWarning:
        return "Warning";
    case mtError:
        return "Error";
    case mtInformation:
        return "Information";
    case mtConfirmation:
        return "Confirm";
    default:
        return {};
    }
}

std::string MsgDlgButtonCaption(int result) {
    static const char* const captions[] = {"&Help", "OK",  "Cancel", "&Abort",     "&Retry",     "&Ignore",
                                           "&Yes",  "&No", "&All",   "N&o to All", "Yes to &All"};
    if (result < 0 || result >= int(std::size(captions))) return {};
    return captions[result];
}

std::string ExceptionMessageText(const std::exception& e) {
    std::string text = IsOutOfMemory(e)         ? std::string(OutOfMemoryText)
                       : IsInternalException(e) ? VersionLine() + "\r" + AddressLine() + "\r" + e.what()
                                                : e.what();
    // Any byte above '.' ends a sentence without a full stop; the trailing
    // bytes of a multi-byte character are all above it too.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

void ShowErrorBox(const std::string& caption, const std::string& text) {
    auto toConsole = [&] { WriteStandardErrorLines(caption + ": " + text); };
    if (!presenter.load()) return toConsole();
    try {
        SynchronizeLocked([&] {
            if (IMessageBoxPresenter* q = presenter.load())
                q->ShowError(caption, text);
            else
                toConsole();
        });
    } catch (...) {
        toConsole();
    }
}

void ShowExceptionMessage(const std::exception& e) { ShowErrorBox("Zorvane", ExceptionMessageText(e)); }

const char* const OutOfMemoryText = "Out of memory";

bool IsOutOfMemory(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
}

bool IsInternalException(const std::exception& e) {
    // The program's own classes are never internal, though they derive from
    // a standard class.
    if (dynamic_cast<const EZVException*>(&e)) return false;
    return dynamic_cast<const std::logic_error*>(&e) || dynamic_cast<const std::runtime_error*>(&e) ||
           dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const std::bad_cast*>(&e) ||
           dynamic_cast<const std::bad_typeid*>(&e) || dynamic_cast<const std::bad_function_call*>(&e) ||
           dynamic_cast<const std::bad_exception*>(&e) || dynamic_cast<const std::bad_variant_access*>(&e) ||
           dynamic_cast<const std::bad_optional_access*>(&e) || dynamic_cast<const std::bad_weak_ptr*>(&e);
}

uintptr_t CodeOffsetOfAddress(const void* address) {
    if (!address) return 0;
    Dl_info info{};
    auto a = reinterpret_cast<uintptr_t>(address);
    // Relative to the module's load base, as addr2line takes it.
    if (dladdr(address, &info) && info.dli_fbase && info.dli_fname)
        return a - reinterpret_cast<uintptr_t>(info.dli_fbase);
    return a;
}
