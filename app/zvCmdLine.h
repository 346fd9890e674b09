// The command line: switches, positional arguments, run mode, and the
// start-up globals that windows, viewers and scripts read.
#pragma once

#include "twFileFilters.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TStringList = std::vector<std::string>;

enum TRunMode : uint8_t {
    rmFolderCompare = 0,
    rmFileCompare = 1,
    rmScript = 2,
    rmReportScript = 3,
    rmQuickCompare = 4,
};

enum TQuickCompareExitCode : uint8_t { qeSame = 0, qeSimilar = 1, qeDifferent = 2, qeError = 3 };

// 1 means "not set": the exit code is then left alone.
constexpr uint8_t QuickCompareNotSet = 1;

extern TRunMode RunMode;
extern uint8_t QuickCompareResult;
extern TStringList CommandLineSwitches;
// Whether a switch of that name (without its dash or slash) was given; case-insensitive.
bool HasSwitch(const std::string& name);
extern TStringList CommandLineArguments;
extern std::string FirstArgument, SecondArgument;
extern std::string StartupFolder;
extern std::string LeftArgument, RightArgument;
extern std::string SessionName;
extern uint8_t SessionKind;
extern std::string ScriptFileName;
// A script file larger than this is refused before it is read whole.
inline constexpr size_t MaxScriptFileSize = 16u << 20;
extern TStringList ScriptLines;
extern bool ScriptLinesCreated;
extern std::string ViewerTypeName;
extern std::string LeftTitle, RightTitle;
extern std::string SaveTarget;
extern std::string FiltersArgument;
extern std::string RulesArgument;
extern std::string ReportSpec;
// 0 size, 1 CRC, 2 binary, 3 rules; QuickCompareKindUnknown when the switch
// named none ("/qc=foo", kept in UnknownQuickCompareKind): the run then ends
// with an error instead of comparing by another kind.
extern uint8_t QuickCompareKind;
inline constexpr uint8_t QuickCompareKindUnknown = 255;
extern std::string UnknownQuickCompareKind;
extern bool LeftReadOnly, RightReadOnly, NoEditArgument, RestrictedViewerArgument, SilentMode,
    ExpandAllArgument, CloseScriptGrayed;
extern int32_t MaxLineLength;
extern TStringList CustomURLs;
// Files opened as snapshots, and files whose versions are compared.
extern TtwMaskSet SnapshotMasks;
extern TtwMaskSet VersionViewerMasks;
extern const char* const DefaultSnapshotMasks;
extern const char* const DefaultVersionViewerMasks;

// Hands the preferences that the lower layers read to them (log mode,
// recent-list length, rule splitting, backup mask). Called after every load.
void ApplyEnginePreferences();

class TEntry;
// The entries of the two path arguments, or null; each holds one reference
// until ClearCommandLineEntries.
extern TEntry* LeftEntry;
extern TEntry* RightEntry;
// Why a path argument could not be opened, when its storage said why.
extern std::string LeftOpenFailure, RightOpenFailure;

// The process arguments (without the program name), kept for ParseCommandLine.
void SetProcessArguments(const TStringList& args);
void SetProcessArguments(int argc, char** argv);

// The start-up step: version, settings, preferences, the walk and the switches.
void ParseCommandLine();
// Only the walk and the switches, over the kept arguments: no settings are
// touched. Used to choose the kind of application object before start-up.
void WalkCommandLine();
// The walk itself over any argument list: "--name[=value]" is a switch,
// "/name" and "-name" only when the name is a known switch, "-fname" takes
// the next argument as a title, "--" makes the rest paths, an empty argument
// ends the walk.
struct TArgumentWalk {
    TStringList Switches;  // without their dashes or slash
    TStringList Arguments; // the plain arguments, scripts left out
    std::string First, Second;
    bool FirstIsScript = false;
    std::string LeftTitle, RightTitle;
};
TArgumentWalk WalkArguments(const TStringList& args);
// Sets left and right when the switches make that side read-only; never clears them.
void ReadOnlySwitchSides(const TStringList& switches, bool& left, bool& right);
// The arguments SetProcessArguments kept.
const TStringList& ProcessArgumentList();
void ParseSwitches();
bool MatchSwitchPrefix(const std::string& prefix, std::string& value);

// Whether a run of this mode works with no display at all.
bool IsHeadlessRun();

// Resolves the start-up arguments by run mode (script text, session name or
// the two paths). sessionLookup answers whether a name is a saved session and,
// in ownSession, whether it is one of the user's own; it may be empty.
struct TSessionLookup {
    virtual ~TSessionLookup() = default;
    virtual bool LookupSession(const std::string& name, bool& ownSession) = 0;
};
void ResolveStartupArguments(TSessionLookup* sessions);

void ResolveCommandLineArguments(const std::string& left, const std::string& right);
void ClearCommandLineEntries();
std::string ResolvePathArgument(const std::string& name);
std::string NormalisePath(const std::string& path);
std::string BuildReportLine(const std::string& spec);

// The exit code that QuickCompareResult gives, or defaultCode while it is not set.
int QuickCompareExitCode(int defaultCode);

void FreeCommandLineObjects();
// Puts every global of this unit back to its state before start-up.
void ResetCommandLineState();
