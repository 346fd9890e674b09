/*
 * Takes the program from its arguments to an exit code: services are created in a fixed order,
 * stored data is loaded, the work of the run mode is done, and the services are freed. RunProgram
 * calls InitApplication, which ends in FinishStartup, and later ShutdownApplication. Global
 * pointers lend out managers that private owners here keep alive. A quick comparison returns early
 * without a window, scripts can run without one, and the rest goes to the window layer. The shell
 * extension functions stand apart and load their library for a single call.
 */
#include "zvStartup.h"

#include "zvFTPPasswords.h"

#include "entEntries.h"
#include "entFactory.h"
#include "entNotifier.h"
#include "entStreamCache.h"
#include "ruleBase.h"
#include "ruleFreeForm.h"
#include "ruleManager.h"
#include "sccProxy.h"
#include "sesBackground.h"
#include "sesCompare.h"
#include "sesCurrent.h"
#include "sesRulesCompare.h"
#include "sesSessions.h"
#include "twFileFilters.h"
#include "zvAtomicFile.h"
#include "zvExceptions.h"
#include "zvFileAPI.h"
#include "zvPrivateTemp.h"
#include "zvLocation.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvScript.h"
#include "viewManager.h"
#include "zvPlugin.h"
#include "zvSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <iostream>

int32_t WheelScrollLines = 3;
uint8_t TipSwitches[4] = {0, 0, 0, 0};
bool NoShowMainForm = false, PickedFromDialog = false, StartCompareWizard = false;
std::vector<std::string> StartupTrace;

TPluginManager* PluginManager = nullptr;
TViewerManager* ViewerManager = nullptr;
// The plug-in host and the viewer manager of this layer; the window layer
// gives the viewer manager its text window and window system.
std::function<std::unique_ptr<TPluginManager>()> PluginManagerFactory = [] {
    return std::unique_ptr<TPluginManager>(std::make_unique<TZVPluginManager>());
};
std::function<std::unique_ptr<TViewerManager>()> ViewerManagerFactory = [] {
    return std::unique_ptr<TViewerManager>(std::make_unique<TZVViewerManager>());
};

namespace {

// Guards ShutdownApplication: set once the command line has been parsed and cleared when shutdown
// begins, so a second call, or one after parsing failed, returns at once.
bool Initialised = false;
// These owners decide the lifetime; PluginManager, ViewerManager and GlobalSessionManager are
// plain pointers to the same objects and must be cleared whenever an owner is reset.
std::unique_ptr<TPluginManager> OwnedPluginManager;
std::unique_ptr<TViewerManager> OwnedViewerManager;
std::unique_ptr<TSessionManager> OwnedSessionManager;

// Answers the command line's question whether its first argument is a saved session.
struct TStoreSessionLookup : TSessionLookup {
    bool LookupSession(const std::string& name, bool& ownSession) override {
        if (!GlobalSessionManager || !GlobalSessionManager->LookupSession(name)) return false;
        ownSession = GlobalSessionManager->IndexOfSession(name, 1) >= 0;
        return true;
    }
};

// The typical configuration, used for the run when the store cannot be written.
constexpr uint8_t ConfigModeTypical = 22;

void Trace(const char* step) { StartupTrace.emplace_back(step); }

// Fills CustomURLs with texts of the form name=value. The list is cleared first, so a missing file
// leaves it empty instead of keeping older entries.
void ReadCustomURLs() {
    CustomURLs.clear();
    try {
        std::string file = ProgramFolder() + "ZVCustom.ini";
        if (!FileExists(file)) return;
        auto store = CreateSettingsStore(ssIni, file);
        TSettingsKeyGuard key(*store, "Custom URLs");
        TStringList names;
        store->GetValueNames(names);
        for (const auto& n : names) CustomURLs.push_back(n + "=" + store->ReadString(n));
    } catch (...) {
        CustomURLs.clear(); // a broken file leaves the list empty
    }
}

// Leaves its outcome in QuickCompareResult, which RunProgram turns into the exit code. A failed
// check writes its reason and sets crUnknown.
void QuickCompare() {
    // Quick comparison never shows a box: its result is the exit code, and
    // what kept it from comparing is one line on standard error.
    if (QuickCompareKind == QuickCompareKindUnknown) {
        WriteStandardError("zv2: Unknown quick comparison kind: " + UnknownQuickCompareKind);
        QuickCompareResult = crUnknown;
        return;
    }
    if (!LeftEntry || !RightEntry) {
        // The reasons are tried from the most basic: an argument not given, a recorded failure to
        // open, then a path that does not exist. A set LeftEntry means the right side is missing;
        // when both are missing, the left is reported.
        if (LeftArgument.empty() || RightArgument.empty())
            std::cerr << "zv2: quick comparison compares two files; give both" << std::endl;
        else if (const std::string& why = LeftEntry ? RightOpenFailure : LeftOpenFailure; !why.empty())
            WriteStandardError("zv2: " + why);
        else
            WriteStandardError("zv2: " + StripFTPPassword(LeftEntry ? RightArgument : LeftArgument) + " does not exist");
        QuickCompareResult = crUnknown;
        return;
    }
    if (IsFolderContainer(LeftEntry) || IsFolderContainer(RightEntry)) {
        WriteStandardError("zv2: quick comparison compares two files; \"" + StripFTPPassword(LeftArgument) + "\" and \"" +
                           StripFTPPassword(RightArgument) + "\" are folders");
        QuickCompareResult = crUnknown;
        return;
    }
    // Kind 0 compares sizes alone and reads no contents. Sizes 10 and 10 give crSame, 10 and 12
    // give crDifferent, and a negative size on either side gives crUnknown.
    if (QuickCompareKind == 0) {
        int64_t left = LeftEntry->GetSize(), right = RightEntry->GetSize();
        QuickCompareResult = left < 0 || right < 0 ? crUnknown : left == right ? crSame : crDifferent;
        return;
    }
    // Run on this thread: no window waits, and a read error ends as exit code 3.
    QuickCompareResult = CompareFileContents(LeftEntry, RightEntry, TContentCompareMode(QuickCompareKind));
}

// Files handled by the version viewer are compared by their versions too.
void ExtendVersionViewerMasks() {
    // The masks are gathered in one list, the defaults first, and replace the whole of
    // VersionViewerMasks at the end. When no rule set names the version viewer, the existing masks
    // stay as they are.
    TStringList masks;
    bool found = false;
    // Texts are compared exactly, so a repeated mask is skipped but one that differs only in
    // letter case is added as well.
    auto addSplit = [&](const std::string& text) {
        TStringList parts;
        SplitTrimmed(parts, text, ",;");
        for (const std::string& m : parts)
            if (std::find(masks.begin(), masks.end(), m) == masks.end()) masks.push_back(m);
    };
    auto snapshot = GlobalRulesManager().Snapshot();
    for (const auto& set : snapshot->Sets) {
        auto* plugin = dynamic_cast<const TRegulor*>(set.get());
        if (!plugin || plugin->GetHandledBy() != "Version Viewer") continue;
        if (!found) addSplit(DefaultVersionViewerMasks);
        found = true;
        addSplit(plugin->GetFileTypes());
    }
    if (found) VersionViewerMasks.SetMaskTexts(masks);
}

void ReportEscapedException(const std::exception& e, IStartupWindows* windows) {
    // Headless runs have no window layer; quick comparison never shows a box.
    if (RunMode != rmQuickCompare && windows) {
        windows->ShowException(e);
        return;
    }
    WriteStandardError("zv2: " + ExceptionMessageText(e));
}

} // namespace

// Creates the services and leaves loading their data to FinishStartup. When a step throws,
// RunProgram still calls ShutdownApplication, which tests the owned managers and the entry factory
// for null.
void InitApplication() {
    StartupTrace.clear();
    Trace("InitApplication");
    std::srand(unsigned(std::time(nullptr)));
    // Cache copies and temporary files of runs that were killed.
    for (const std::string& base : PrivateTempBases())
        RemoveStalePrivateTempFolders(base, std::time(nullptr));
    ParseCommandLine();
    Trace("ParseCommandLine");
    // Set before the first service is created, so that a failure in the steps below still leads to
    // a shutdown.
    Initialised = true;
    CreateEntryFactory();
    Trace("CreateEntryFactory");
    InstallFTPPasswordStore();
    InstallRulesFileComparer();
    if (PluginManagerFactory) {
        OwnedPluginManager = PluginManagerFactory();
        PluginManager = OwnedPluginManager.get();
        Trace("CreatePluginManager");
    }
    if (ViewerManagerFactory) {
        OwnedViewerManager = ViewerManagerFactory();
        ViewerManager = OwnedViewerManager.get();
        Trace("CreateViewerManager");
    }
    InitEntryChangeNotifierLock();
    Trace("InitEntryChangeNotifierLock");
    InitCompareLocks();
    Trace("InitCompareLocks");
    // Must exist before FinishStartup, which uses GlobalSessionManager without a null check.
    OwnedSessionManager = std::make_unique<TSessionManager>();
    GlobalSessionManager = OwnedSessionManager.get();
    Trace("CreateSessionManager");
    CreateCurrentSession();
    Trace("CreateCurrentSession");
    // A quick comparison compares on this thread alone: the background
    // comparison and its helper threads would only start and stop again.
    if (RunMode != rmQuickCompare) {
        StartCompareThread(Preferences.ComparePriority);
        Trace("StartCompareThread");
    }
    FinishStartup();
}

// Loads the data the services work on. The order matters: handlers are registered before their
// names are published, and sessions are loaded before the arguments are resolved, because the
// first argument may name one.
void FinishStartup() {
    Trace("FinishStartup");
    if (SettingsKind == ssRegistry) {
        TSettingsKeyGuard key(*GlobalSettings, "");
        char version[64];
        std::snprintf(version, sizeof version, "%d.%d.%d.%d", ProgramVersion.Major, ProgramVersion.Minor,
                      ProgramVersion.Release, ProgramVersion.Build);
        GlobalSettings->WriteString("ExePath", ProgramFileName());
        GlobalSettings->WriteString("Version", version);
    }
    WheelScrollLines = 3;
    if (PluginManager) {
        PluginManager->LoadPlugins();
        Trace("LoadPlugins");
    }
    GlobalRulesManager().LoadFromFile(RulesFileName);
    Trace("LoadRules");
    GlobalSessionManager->LoadFromFile(SessionsFileName);
    if (!Preferences.SharedSessions.empty()) GlobalSessionManager->LoadSharedSessions(Preferences.SharedSessions);
    Trace("LoadSessions");
    try {
        GetSccProxy().LoadAssociations(SccAssocFileName);
    } catch (const std::exception& e) {
        LogProblem("Error reading " + SccAssocFileName + ": " + ExceptionMessageText(e));
    }
    InstallSccBridge();
    Trace("LoadSccAssociations");
    if (ViewerManager) {
        ViewerManager->RegisterHandlers();
        Trace("RegisterHandlers");
    }
    try {
        UpdateShellExtensionViewers();
    } catch (const std::exception& e) {
        // Publishing the viewer list is a convenience: start-up goes on.
        LogMessage("Error publishing the viewer list: " + std::string(e.what()), llError);
    }
    TRulesUpgradeContext upgrade;
    upgrade.Store = GlobalSettings;
    upgrade.StoreKind = SettingsKind;
    upgrade.PrivateBuild = ProgramVersion.PrivateBuild;
    upgrade.RunningBuild = ProgramVersion.Build;
    if (GlobalRulesManager().UpgradeAfterUpdate(upgrade)) GlobalRulesManager().SaveToFile();
    ReadCustomURLs();
    // Must follow the loading and upgrading of the rules, since it reads the rule sets as they
    // then stand.
    ExtendVersionViewerMasks();
    for (int i = 0; i < 4; ++i) TipSwitches[i] = Preferences.Tips[i] ? 1 : 0;
    SessionKind = 1;
    if (RunMode == rmScript && !SilentMode && IsHeadlessRun()) SilentMode = true; // no display: nobody to see it
    TStoreSessionLookup sessions;
    ResolveStartupArguments(&sessions);
    Trace("ResolveStartupArguments");
    // Outside rmScript the silent mode is switched off whatever was set before, and the report
    // script then gets it switched on. The order of the two tests matters, since the first also
    // clears it for rmReportScript.
    if (RunMode != rmScript) SilentMode = false;
    // The report script has no window and nobody to answer its boxes.
    if (RunMode == rmReportScript) SilentMode = true;
    // The expand-all argument counts only in a folder comparison or a script; in the other modes
    // it is dropped before ExpandAllOnLoad takes its value.
    if (RunMode != rmFolderCompare && RunMode != rmScript) ExpandAllArgument = false;
    ExpandAllOnLoad = ExpandAllArgument;
}

// Keeps the stored Viewers value in step with the registered handlers: their names joined by
// semicolons, such as "A;B;C" for three. With one handler or none, or with the preference off, an
// existing value is deleted. Without an installed extension nothing is touched.
void UpdateShellExtensionViewers() {
    if (!IsShellExtensionInstalled()) return;
    auto store = CreateSettingsStore(ssRegistry, "\\Software\\Tresswick Software\\Zorvane\\ZVShellEx");
    TSettingsKeyGuard key(*store, "");
    if (Preferences.ViewersInExplorer && ViewerManager && ViewerManager->GetHandlerCount() > 1) {
        std::string names;
        for (int32_t i = 0; i < ViewerManager->GetHandlerCount(); ++i) {
            if (i) names += ";";
            names += ViewerManager->GetHandlerName(i);
        }
        store->WriteString("Viewers", names);
    } else if (store->ValueExists("Viewers")) {
        store->DeleteValue("Viewers");
    }
}

namespace {

const std::string& ShellExtensionLibraryPath() {
    static const std::string path = ProgramFolder() + "ZVShellEx.so";
    return path;
}

// The library loaded for one call and freed on every path.
class TShellExtensionLibrary {
public:
    // RTLD_NOW resolves undefined symbols at load, so a library that lacks one fails here; the
    // handle is then null and Symbol answers null for any name.
    explicit TShellExtensionLibrary(const std::string& path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~TShellExtensionLibrary() {
        if (handle_) ::dlclose(handle_);
    }
    TShellExtensionLibrary(const TShellExtensionLibrary&) = delete;
    TShellExtensionLibrary& operator=(const TShellExtensionLibrary&) = delete;
    void* Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

private:
    void* handle_;
};

} // namespace

// True only when the library loads, exports IsInstalled and that function returns a value other
// than 0. The call is made while lib is in scope, since the code may be unloaded with it.
bool IsShellExtensionInstalled(const std::string& library) {
    TShellExtensionLibrary lib(library);
    auto fn = reinterpret_cast<int (*)()>(lib.Symbol("IsInstalled"));
    return fn && fn() != 0;
}

bool IsShellExtensionInstalled() {
    return IsShellExtensionInstalled(ShellExtensionLibraryPath());
}

void CallShellExtensionExport(const std::string& library, const char* exportName) {
    TShellExtensionLibrary lib(library);
    // The system's install entry: a window, an instance, a command line and a show flag.
    using TEntry = int (*)(void*, void*, const char*, int);
    auto fn = reinterpret_cast<TEntry>(lib.Symbol(exportName));
    if (!fn)
        throw EZVException("The file " + library + " was not found.  Reinstall Zorvane to install shell extension.");
    if (fn(nullptr, nullptr, nullptr, 0) != 0)
        throw EZVException(std::string(exportName) + " of the shell extension failed");
}

void InstallShellExtension() {
    CallShellExtensionExport(ShellExtensionLibraryPath(), "Install");
}

void UninstallShellExtension() {
    CallShellExtensionExport(ShellExtensionLibraryPath(), "Uninstall");
}

// Undoes InitApplication. Users of a service go before the service: the comparison thread before
// the sessions and locks, the command line entries before the entry factory.
void ShutdownApplication() {
    if (!Initialised) return;
    Initialised = false;
    Trace("ShutdownApplication");
    StopCompareThread();
    Trace("StopCompareThread");
    FreeCurrentSession();
    Trace("FreeCurrentSession");
    FreeSccProxy();
    Trace("FreeSccProxy");
    // Cleared before the object is destroyed, so code running during the destruction finds null
    // instead of a half-destroyed manager; the viewer and plug-in managers follow the same order.
    GlobalSessionManager = nullptr;
    if (OwnedSessionManager) {
        OwnedSessionManager.reset();
        Trace("FreeSessionManager");
    }
    DoneCompareLocks();
    Trace("DoneCompareLocks");
    ViewerManager = nullptr;
    if (OwnedViewerManager) {
        OwnedViewerManager.reset();
        Trace("FreeViewerManager");
    }
    PluginManager = nullptr;
    if (OwnedPluginManager) {
        OwnedPluginManager.reset();
        Trace("FreePluginManager");
    }
    ClearCommandLineEntries();
    Trace("ClearCommandLineEntries");
    if (TEntryFactory* factory = TEntryFactory::Instance()) factory->CloseAllRoots();
    FreeEntryFactory();
    Trace("FreeEntryFactory");
    FreeStreamCache();
    Trace("FreeStreamCache");
    DoneEntryChangeNotifierLock();
    Trace("DoneEntryChangeNotifierLock");
    FreeCommandLineObjects();
    Trace("FreeCommandLineObjects");
    RemovePrivateTempFolder(); // temporary copies never outlive the run
}

// The exit code starts at 0 and turns 1 on a reported exception, a missing window or a failed
// script. EAbort is caught ahead of std::exception, so it ends the run without a message and
// leaves the code unchanged.
int RunProgram(const TStringList& args, IStartupWindows* windows) {
    // Both calls come first, because the arguments are parsed inside InitApplication and the state
    // of an earlier script in this process must not count for this run.
    SetProcessArguments(args);
    ResetScriptState();
    int exitCode = 0;
    try {
        InitApplication();
        // A ConfigMode of 0 leads to the wizard, whose answer is saved. A read-only store could
        // not keep an answer, so a fixed mode is used; without a window the value stays 0.
        if ((RunMode == rmFolderCompare || RunMode == rmFileCompare) && Preferences.ConfigMode == 0) {
            if (GlobalSettings->IsReadOnly()) {
                Preferences.ConfigMode = ConfigModeTypical; // for this run only
            } else if (windows && windows->HasWindowFor(RunMode)) {
                windows->RunFirstRunWizard();
                Preferences.SaveConfigMode(GlobalSettings);
            }
        }
        NoShowMainForm = false;
        if (RunMode == rmQuickCompare) {
            // Caught here so that a failed comparison ends as crUnknown. This branch shuts down by
            // itself because it returns before the common end.
            try {
                QuickCompare();
            } catch (const std::exception& e) {
                WriteStandardError("zv2: " + ExceptionMessageText(e));
                QuickCompareResult = crUnknown;
            }
            ShutdownApplication();
            return QuickCompareExitCode(0);
        }
        PickedFromDialog = false;
        if ((RunMode == rmScript && (!windows || !windows->HasWindowFor(RunMode))) ||
            RunMode == rmReportScript) {
            // No script window: the script runs on this thread, without boxes. Without
            // the silent switch its log lines go to standard error. The report script
            // of the command line never shows its window.
            exitCode = RunScriptHeadless(!HasSwitch("silent"));
        } else if (!windows) {
            // Started where nothing can be drawn: say what would work instead.
            static const char* const what[] = {"a folder comparison", "a file comparison"};
            std::cerr << "zv2: no display: " << what[RunMode == rmFileCompare ? 1 : 0]
                      << " needs a window (use a script, /qc or /out= without one)" << std::endl;
            exitCode = 1;
        } else if (!windows->HasWindowFor(RunMode)) {
            // Indexed by RunMode, so the texts must stay in the order of the enum values; quick
            // comparison has already returned above.
            static const char* const what[] = {"the folder comparison window", "the file comparison window",
                                               "running scripts", "the report script"};
            std::cerr << "zv2: " << what[RunMode] << " is not available in this build" << std::endl;
            exitCode = 1;
        } else {
            // The dialog appears only when there is nothing to open: no session name and no entry
            // on either side. When PickSession returns false, the main window still opens, with
            // both path arguments empty.
            if (RunMode == rmFolderCompare && Preferences.ShowOnStartup == 2 && SessionName.empty() &&
                !LeftEntry && !RightEntry) {
                LeftArgument.clear();
                RightArgument.clear();
                TPickSessionChoice choice;
                if (windows->PickSession(choice)) {
                    bool takePaths = true;
                    // Choice 3 starts the wizard and ignores the paths. Choice 4 also names a
                    // session, choice 2 switches to a file comparison, and both, like any other
                    // value, take the paths from the dialog.
                    if (choice.Choice == 3) {
                        StartCompareWizard = true;
                        takePaths = false;
                    } else if (choice.Choice == 4) {
                        SessionName = choice.SessionName;
                        SessionKind = choice.SessionKind;
                    } else if (choice.Choice == 2) {
                        RunMode = rmFileCompare;
                        ViewerTypeName = choice.ViewerTypeName;
                        PickedFromDialog = true;
                    }
                    if (takePaths) {
                        LeftArgument = ResolvePathArgument(choice.LeftPath);
                        RightArgument = ResolvePathArgument(choice.RightPath);
                    }
                }
            }
            // A file comparison is shown first only when confirming is switched on, both entries
            // exist and it was not picked in the dialog just before.
            bool show = !NoShowMainForm;
            if (show && RunMode == rmFileCompare)
                show = Preferences.ConfirmFileCompare && !PickedFromDialog && LeftEntry && RightEntry;
            if (show && RunMode == rmScript) show = !SilentMode;
            if (RunMode == rmReportScript) show = false;
            windows->RunMainWindow(RunMode, show);
        }
    } catch (const EAbort&) {
        // a silent abort
    } catch (const std::exception& e) {
        ReportEscapedException(e, windows);
        if (RunMode == rmQuickCompare) QuickCompareResult = crUnknown;
        exitCode = 1;
    }
    ShutdownApplication();
    // Tested after the try block, so a failed script gives 1 even when no exception was thrown.
    if (ScriptFailed) exitCode = 1;
    return QuickCompareExitCode(exitCode);
}
