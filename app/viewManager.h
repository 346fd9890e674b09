// The viewer manager: owns the viewer types in registration order and the
// open viewer windows, creates viewers of a named type, forwards every later
// operation to the type that made the window, tiles the viewers and carries
// the plug-in viewers' requests to the main window.
#pragma once

#include "sesCompare.h"
#include "viewBase.h"
#include "zvServices.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TBuiltinViewerHandler final : public TViewHandler {
public:
    std::string GetName() override { return "File Viewer"; }
    TViewerWindow CreateViewer(TViewerWindow appWindow, IViewerOwner* owner) override;
    void ShowViewer(TViewerWindow window) override;
    bool CloseViewer(TViewerWindow window) override;
    void FreeViewer(TViewerWindow window) override;
    uint16_t GetCapabilities() override { return ZV_VC_LOCAL_FILES | ZV_VC_HOST_FILES; }
    void OpenFiles(TViewerWindow window, uint16_t mode, int32_t count, const char* const* names,
                   uint8_t flag) override;
    void CheckForChanges(TViewerWindow window) override;
    void SetReadOnly(TViewerWindow window, int32_t side, bool readOnly) override;
    void GetFiles(TViewerWindow window, TStringList& list) override;
    bool CloseCurrentPair(TViewerWindow window) override;
    intptr_t OwnerMessage(TViewerWindow window, int32_t message, uintptr_t wParam, intptr_t lParam);

private:
    // Raises "Unable to find viewer" for a window it did not make.
    IBuiltinViewerWindows& Find(TViewerWindow window);
    std::vector<TViewerWindow> windows_;
};

class TPluginViewerHandler final : public TViewHandler {
public:
    // Writes the host fields and entries into the plug-in's record.
    TPluginViewerHandler(void* pluginModule, TViewerInfoRec* info);
    std::string GetName() override;
    TViewerWindow CreateViewer(TViewerWindow appWindow, IViewerOwner* owner) override;
    void ShowViewer(TViewerWindow window) override;
    bool CloseViewer(TViewerWindow window) override;
    void FreeViewer(TViewerWindow window) override;
    uint16_t GetCapabilities() override;
    void OpenFiles(TViewerWindow window, uint16_t mode, int32_t count, const char* const* names,
                   uint8_t flag) override;
    void CheckForChanges(TViewerWindow window) override;
    void SetReadOnly(TViewerWindow window, int32_t side, bool readOnly) override;
    void GetFiles(TViewerWindow window, TStringList& list) override;

    std::string GetRulesName();
    std::string GetFileMasks();
    // Any thread: whether CompareFiles can answer without a window.
    bool CanCompareFiles();
    // Any thread. Empty names are missing sides; cancel and percent are the
    // comparison's shared variables.
    TContentResult CompareFiles(const std::string& left, const std::string& right, const std::atomic<int32_t>* cancel,
                                std::atomic<int32_t>* percent);
    const TViewerInfoRec* Info() const { return info_; }
    void SetAppWindow(TViewerWindow window);

private:
    TViewerInfoRec* info_;
};

struct TViewerStruct {
    TViewerWindow Window = nullptr;
    TViewHandler* Handler = nullptr;
};

class TZVViewerManager final : public TViewerManager {
public:
    // Installs the plug-in content comparison; the destructor removes it.
    TZVViewerManager();
    ~TZVViewerManager() override;
    TZVViewerManager(const TZVViewerManager&) = delete;
    TZVViewerManager& operator=(const TZVViewerManager&) = delete;

    // The built-in type first; the plug-in types once, in load and record order.
    void RegisterHandlers() override;
    int32_t GetHandlerCount() override { return static_cast<int32_t>(handlers_.size()); }
    TViewHandler* GetHandler(int32_t index) { return handlers_[index].get(); }
    std::string GetHandlerName(int32_t index) override { return handlers_[index]->GetName(); }
    // The first type of that name, ignoring letter case; nullptr when none.
    TViewHandler* FindHandler(const std::string& typeName);

    int32_t GetViewerCount() const { return static_cast<int32_t>(viewers_.size()); }
    TViewerWindow GetViewerWindow(int32_t index) const { return viewers_[index].Window; }
    std::string GetViewerTypeName(int32_t index) const { return viewers_[index].Handler->GetName(); }
    int32_t IndexOfViewer(TViewerWindow window) const;
    // Raises "Unable to find viewer".
    TViewerStruct& FindViewer(TViewerWindow window);

    // Raises "Unable to create a viewer of type: %s".
    TViewerWindow CreateViewer(IViewerOwner* owner, const std::string& typeName);
    void ShowViewer(TViewerWindow window);
    bool CloseViewer(TViewerWindow window);
    void CheckForChanges(TViewerWindow window);
    void SetReadOnly(TViewerWindow window, int32_t side, bool readOnly);
    // Asks the viewer to let its pair go (saving or dropping edits); false when it keeps it.
    bool CloseCurrentPair(TViewerWindow window);
    // Sends an owner's message to a built-in viewer; 0 for a plug-in viewer,
    // which takes no messages. Raises "Unable to find viewer".
    intptr_t SendViewerMessage(TViewerWindow window, int32_t message, uintptr_t wParam, intptr_t lParam);
    void GetFiles(TViewerWindow window, TStringList& list);
    void FreeViewer(TViewerWindow window);
    void OpenFiles(TViewerWindow window, const TStringList& names, bool toFirstDiff);
    // The pair of accelerators last installed by a plug-in viewer (Qt gives
    // plug-in windows their keys, so it is only kept).
    void SetAcceleratorHook(TViewerWindow window, bool install, void* table);
    TViewerWindow AcceleratorWindow() const { return accelWindow_; }

    // The plug-in type of the rules' HandledBy that can compare files; nullptr otherwise.
    TPluginViewerHandler* ComparerFor(const std::string& handledBy);

private:
    std::vector<std::unique_ptr<TViewHandler>> handlers_;
    std::vector<TViewerStruct> viewers_;
    bool pluginsRegistered_ = false;
    TViewerWindow accelWindow_ = nullptr;
    void* accelTable_ = nullptr;
};

// The manager of the run when it is this one; nullptr otherwise.
TZVViewerManager* LoadedViewerManager();

// What a plug-in's request to show its options opens (the window layer sets
// it); the argument is the plug-in's module handle. Empty: nothing opens.
void SetShowOptionsHandler(std::function<void(void* pluginModule)> handler);

// The main window that plug-in viewers report to; also their application window.
void SetViewerMainWindow(IViewerOwner* owner);

// mode 1 horizontal, 2 vertical, 3 cascade; other modes: "Invalid tiling mode".
void TileViewerWindows(TViewerWindow active, int32_t mode);

// The window list dialog (the window layer sets it): shown modally over the
// main window's list with active chosen; returns the window chosen with OK,
// nullptr otherwise. Empty: no list is shown.
using TWindowListChooser = std::function<TViewerWindow(IViewerOwner* mainWindow, TViewerWindow active)>;
void SetWindowListChooser(TWindowListChooser chooser);
// Nothing when no viewer is open; otherwise the window list, and a window
// other than active chosen with OK is restored and brought to the front.
void ShowViewerWindowList(TViewerWindow active);

// What a main window answers to MsgGetWindowList: itself, each open viewer,
// then nullptr, from malloc; nullptr when the memory cannot be had.
TViewerWindow* MakeViewerWindowList(TViewerWindow mainWindow);
// Restored when minimised and brought to the front, as far as the window
// system lets a program do that.
void BringViewerToFront(TViewerWindow window);
// What a main window does with MsgNextWindow: the target is restored and
// activated; nothing when no viewer is open. Returns the target.
TViewerWindow GoToNextWindow(TViewerWindow mainWindow, TViewerWindow current, intptr_t lParam);
