// The text comparison window as the viewer manager's built-in viewer type:
// each window is a TFileViewerForm, known to the manager by its widget.
#pragma once

#include "viewBase.h"

class TFileViewerForm;

class TFileViewerWindows final : public IBuiltinViewerWindows {
public:
    TViewerWindow Create(IViewerOwner* owner) override;
    void Show(TViewerWindow window) override;
    bool Close(TViewerWindow window) override;
    void Free(TViewerWindow window) override;
    bool CloseCurrentPair(TViewerWindow window) override;
    void OpenFiles(TViewerWindow window, const std::string& left, const std::string& right,
                   bool toFirstDiff) override;
    void CheckForChanges(TViewerWindow window) override;
    void SetReadOnly(TViewerWindow window, int32_t side, bool readOnly) override;
    void GetFiles(TViewerWindow window, std::string& left, std::string& right) override;
    intptr_t OwnerMessage(TViewerWindow window, int32_t message, uintptr_t wParam, intptr_t lParam) override;
};

// The form behind a handle that Create gave.
TFileViewerForm& FileViewerOf(TViewerWindow window);

// Installs the window with the viewer manager for its lifetime.
class TFileViewerWindowsInstaller {
public:
    TFileViewerWindowsInstaller() { SetBuiltinViewerWindows(&windows_); }
    ~TFileViewerWindowsInstaller() { SetBuiltinViewerWindows(nullptr); }
    TFileViewerWindowsInstaller(const TFileViewerWindowsInstaller&) = delete;
    TFileViewerWindowsInstaller& operator=(const TFileViewerWindowsInstaller&) = delete;

private:
    TFileViewerWindows windows_;
};
