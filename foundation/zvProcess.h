// System-facing helpers: the strings block that crosses to the plug-ins,
// starting other programs, file versions and the help pages.
#pragma once

#include "zvExceptions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

using TStringList = std::vector<std::string>;

// ---- Memory blocks handed across the plug-in interface. One heap serves the
// whole process, so a block made on one side is freed by the other.

using TGlobalMemHandle = void*;

// nullptr when the memory cannot be had.
TGlobalMemHandle GlobalMemAlloc(size_t size) noexcept;
void GlobalMemFree(TGlobalMemHandle block) noexcept;
// Bytes that may be read from the block (at least what was asked for).
size_t GlobalMemSize(TGlobalMemHandle block) noexcept;

// The strings block: a 32-bit little-endian count, then each text followed by
// one NUL. A text holding a NUL is written up to it, so the block always holds
// exactly count texts. nullptr when the memory cannot be had.
TGlobalMemHandle StringsToGlobalMem(const TStringList& list) noexcept;
// Clears list, appends the texts of the block and frees it; nullptr adds
// nothing. Reading stops at the block's end: a damaged block gives the texts
// that lie wholly inside it.
void GlobalMemToStrings(TGlobalMemHandle block, TStringList& list);
// The reader behind GlobalMemToStrings, for a block of known size.
void ParseStringsBlock(const void* data, size_t size, TStringList& list);

// ---- Processes. A program always starts from an argument vector, never
// through a shell, so nothing inside an argument can change what runs.

// Splits a command template into arguments: blanks, tabs and line ends
// separate them outside double quotes; a double quote opens or closes a quoted
// part and is dropped; inside a quoted part two double quotes stand for one.
// Placeholders are left as they are, for the caller to fill in argument by
// argument after the split.
TStringList SplitCommandTemplate(const std::string& commandTemplate);

// Starts arguments[0] (searched on PATH when it holds no "/") with the rest
// as its arguments, in folder (the program's own folder when empty), standard
// input from /dev/null, no other inherited descriptors, in a session of its
// own. Throws EOSError with the system's message when it cannot be started.
// With wait, waits (keeping the main thread's work flowing) and returns the
// exit code: a program ended by a signal gives 128 + the signal number, so
// it never reads as success. Without wait, returns 0 at once. hidden is
// accepted for callers that start converters; there is no window to hide.
int32_t ExecuteProcess(const TStringList& arguments, const std::string& folder, bool wait, bool hidden);

// A name or path that starts with "-" with "./" put before it, so that the
// program it is handed to never reads it as an option; any other unchanged.
std::string PathAsArgument(const std::string& path);

// Starts arguments[0] with the argument vector (searched on PATH, no shell),
// standard input /dev/null, no other descriptors, in its own session, in
// folder (empty: the program's folder). Throws EOSError when it cannot start.
pid_t SpawnProcess(const TStringList& arguments, const std::string& folder);

// Starts the program as SpawnProcess does, but as no child of this process:
// nothing here waits for it or leaves a thread behind, and it never lingers
// as a zombie. For code living in another program's process (the shell
// extension), which may be unloaded while the program runs. Throws EOSError
// when it cannot be started.
void StartDetachedProcess(const TStringList& arguments, const std::string& folder);

// A process that was ended before it finished.
class EProcessStopped : public EZVException {
public:
    explicit EProcessStopped(bool timedOut)
        : EZVException(timedOut ? "The process took too long" : "The process was stopped"), TimedOut(timedOut) {}
    bool TimedOut;
};

// Runs the program and waits for its exit code, pumping messages, while
// shouldStop() stays false and at most timeoutMs (0: no limit); otherwise its
// whole process group is ended and EProcessStopped is thrown.
int32_t RunProcessStoppable(const TStringList& arguments, const std::string& folder,
                            const std::function<bool()>& shouldStop, int32_t timeoutMs);

// The program used to open documents and help pages with the desktop's
// associated application.
extern const char* const DocumentOpener; // "xdg-open"

// Opens a local file or folder with its associated application, without
// waiting. Throws EOSError when the opener cannot be started.
void ShellOpenDocument(const std::string& path, const std::string& folder);

// ---- File versions. Files on Linux carry no version resource: always false,
// with every number set to 0.
bool GetFileVersionNumbers(const std::string& fileName, uint16_t& major, uint16_t& minor, uint32_t& flags,
                           uint16_t& build, uint16_t& release);

// ---- Help: HTML pages in the folder "help" beside the program, opened with
// the document opener.

// Commands of CallHtmlHelp.
enum : uint32_t { HH_DISPLAY_TOPIC = 0 };

// The help folder, with a trailing "/". Set once at start-up (and by tests);
// until then the folder "help" beside the running program.
std::string HelpFolder();
void SetHelpFolder(const std::string& folder);

// Whether the help pages are installed and the opener is found; looked up
// once, on first use, until the help folder is set again.
bool HtmlHelpAvailable();
// Opens the topic (a page name, relative to folder) for HH_DISPLAY_TOPIC:
// 1 when the opener was started, 0 when help is not available, the command is
// another one, or the page is missing. window is unused.
intptr_t CallHtmlHelp(void* window, const std::string& folder, uint32_t command, const std::string& topic);
// An empty topic does nothing; without help pages an error box "HTML help not
// installed".
void ShowHelpTopic(const std::string& topic);
// The application's classic help hook. There is no classic help on Linux, so
// the default processing always goes on: callHelp true, result false.
bool WinHelpHandler(uint16_t command, intptr_t data, bool& callHelp);
