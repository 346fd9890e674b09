// Viewer types: the built-in text comparison window ("File Viewer") and the
// types of loaded plug-ins, and the messages a viewer sends its owner.
#pragma once

#include "zvPluginApi.h"

#include <cstdint>
#include <string>
#include <vector>

using TStringList = std::vector<std::string>;
// A viewer or owner window: an opaque pointer to its Qt widget.
using TViewerWindow = ZVWindow;

// Messages between a viewer and the window that owns it.
enum TViewerMessage : int32_t {
    MsgViewerClosed = 1042,      // posted; wParam viewer window
    MsgNextDifferentFile = 1043, // posted; wParam viewer window, lParam 0 next, 1 previous
    MsgNextWindow = 1047,        // posted; wParam current window, lParam 0 next, 1 previous
    MsgComparisonResult = 1050,  // sent; wParam address of two TEntry* (left, right), lParam TContentResult
    MsgGetWindowList = 1053,     // sent; result a window list block (NULL-terminated, from malloc)
    MsgSavingPair = 1060,        // sent; wParam address of two TEntry* (either may be nil)
    MsgPairSaved = 1061,         // sent
    MsgSettingsImported = 1064   // sent; wParam the import's result flags
};

// The window a viewer reports to: the folder window, the files-only window,
// or in tests a recorder. Main thread only.
class IViewerOwner {
public:
    virtual ~IViewerOwner() = default;
    virtual TViewerWindow OwnerWindow() = 0;
    virtual intptr_t ViewerMessage(int32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

class TViewHandler {
public:
    virtual ~TViewHandler() = default;
    virtual std::string GetName() = 0;
    // A new hidden viewer reporting to owner; nullptr on failure.
    virtual TViewerWindow CreateViewer(TViewerWindow appWindow, IViewerOwner* owner) = 0;
    virtual void ShowViewer(TViewerWindow window) = 0;
    // true when the viewer closed (it may ask to save edits and stay open).
    virtual bool CloseViewer(TViewerWindow window) = 0;
    virtual void FreeViewer(TViewerWindow window) = 0;
    virtual uint16_t GetCapabilities() = 0; // ZV_VC_LOCAL_FILES, ZV_VC_HOST_FILES
    // names: count texts, nullptr for a missing side; flag 1: go to the first difference.
    virtual void OpenFiles(TViewerWindow window, uint16_t mode, int32_t count, const char* const* names,
                           uint8_t flag) = 0;
    virtual void CheckForChanges(TViewerWindow window) = 0;
    // side 1 left, 2 right.
    virtual void SetReadOnly(TViewerWindow window, int32_t side, bool readOnly) = 0;
    // The left and the right file name.
    virtual void GetFiles(TViewerWindow window, TStringList& list) = 0;
    // false when the viewer keeps its pair (its save question was cancelled).
    // Plug-in viewers ask within OpenFiles: nothing to let go beforehand.
    virtual bool CloseCurrentPair(TViewerWindow window) { return true; }
};

// The built-in text comparison window, as the window layer provides it.
// The windows it makes report to their owner themselves: MsgViewerClosed
// (posted) when they close, MsgComparisonResult with the pair's result.
class IBuiltinViewerWindows {
public:
    virtual ~IBuiltinViewerWindows() = default;
    // A new hidden window reporting to owner; nullptr on failure.
    virtual TViewerWindow Create(IViewerOwner* owner) = 0;
    virtual void Show(TViewerWindow window) = 0;
    // Asks the window to close; true when it did.
    virtual bool Close(TViewerWindow window) = 0;
    virtual void Free(TViewerWindow window) = 0;
    // false when the window would not give up its current pair.
    virtual bool CloseCurrentPair(TViewerWindow window) = 0;
    // Empty names are missing sides.
    virtual void OpenFiles(TViewerWindow window, const std::string& left, const std::string& right,
                           bool toFirstDiff) = 0;
    virtual void CheckForChanges(TViewerWindow window) = 0;
    virtual void SetReadOnly(TViewerWindow window, int32_t side, bool readOnly) = 0;
    // Full paths; empty for a missing side.
    virtual void GetFiles(TViewerWindow window, std::string& left, std::string& right) = 0;
    // A message from the owner (MsgSettingsImported); 0 when not handled.
    virtual intptr_t OwnerMessage(TViewerWindow, int32_t, uintptr_t, intptr_t) { return 0; }
};
// The window layer installs its text window here before viewers are made;
// nullptr removes it. Without one, "File Viewer" makes no window.
void SetBuiltinViewerWindows(IBuiltinViewerWindows* windows);

// What the viewer manager needs of the window system. Main thread only.
class IViewerWindowSystem {
public:
    virtual ~IViewerWindowSystem() = default;
    // Restored when minimised or maximised, and brought to the top.
    virtual void Restore(TViewerWindow window) = 0;
    // Brought to the foreground and given the focus.
    virtual void Activate(TViewerWindow window) = 0;
    // mode 1 horizontal tiles (full width, one above the other), 2 vertical
    // tiles (full height, side by side), 3 cascaded, over the
    // available area of the screen.
    virtual void Tile(const std::vector<TViewerWindow>& windows, int32_t mode) = 0;
};
void SetViewerWindowSystem(IViewerWindowSystem* system);
