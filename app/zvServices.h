// What the start-up needs of the subsystems above the engine: the plug-in
// host, the viewers, the shell extension and the windows. Each is created by
// the start-up only once the layer that provides it registers a factory.
#pragma once

#include "zvCmdLine.h"

#include <functional>
#include <memory>
#include <string>

class TPluginManager {
public:
    virtual ~TPluginManager() = default;
    virtual void LoadPlugins() = 0;
    virtual int GetCount() = 0;
};

class TViewerManager {
public:
    virtual ~TViewerManager() = default;
    virtual void RegisterHandlers() = 0;
    virtual int32_t GetHandlerCount() = 0;
    virtual std::string GetHandlerName(int32_t index) = 0;
};

extern TPluginManager* PluginManager;
extern TViewerManager* ViewerManager;

// Set by the layers that provide the managers; empty until then.
extern std::function<std::unique_ptr<TPluginManager>()> PluginManagerFactory;
extern std::function<std::unique_ptr<TViewerManager>()> ViewerManagerFactory;

// Whether the desktop shell extension reports itself installed: its library
// in the program folder is loaded for this one call and asked through its
// IsInstalled export; a missing library or export counts as not installed.
bool IsShellExtensionInstalled();
// Install and Uninstall of that library. A missing library or export raises
// "The file %s was not found.  Reinstall Zorvane to install shell
// extension."; an export that reports a failure raises too.
void InstallShellExtension();
void UninstallShellExtension();
// The same on a given library, for tests.
bool IsShellExtensionInstalled(const std::string& library);
void CallShellExtensionExport(const std::string& library, const char* exportName);

// The choice made in the start-up pick dialog.
struct TPickSessionChoice {
    int Choice = 0; // 1 new folder comparison, 2 new file comparison, 3 compare wizard, 4 saved session
    std::string LeftPath, RightPath;
    std::string ViewerTypeName;
    std::string SessionName;
    uint8_t SessionKind = 1;
};

// The windows of the run modes, provided by the window layer.
class IStartupWindows {
public:
    virtual ~IStartupWindows() = default;
    // Whether this build has the window of a run mode.
    virtual bool HasWindowFor(TRunMode mode) = 0;
    // The first-run wizard; its result is not used.
    virtual void RunFirstRunWizard() = 0;
    // The start-up pick dialog; false on Cancel.
    virtual bool PickSession(TPickSessionChoice& choice) = 0;
    // Creates the window of the run mode and the shared image lists, hands the
    // command line to a running copy when single instance asks for it (true:
    // handed over, nothing else runs), shows the window when show is set and
    // runs the message loop until the main window closes.
    virtual bool RunMainWindow(TRunMode mode, bool show) = 0;
    // Shows an exception that escaped start-up or the loop.
    virtual void ShowException(const std::exception& e) = 0;
};
