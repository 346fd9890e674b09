// The window half of start-up: the folder window of run mode 0 and the file
// comparison window of run mode 1, each after the single-instance hand-over.
#pragma once

#include "zvServices.h"

class TFolderWindowStartup : public IStartupWindows {
public:
    bool HasWindowFor(TRunMode mode) override;
    // The first-run wizard comes with its own dialogs; until then nothing is asked.
    void RunFirstRunWizard() override {}
    // The open dialog without an owner, with "Show this dialog on startup".
    bool PickSession(TPickSessionChoice& choice) override;
    bool RunMainWindow(TRunMode mode, bool show) override;
    void ShowException(const std::exception& e) override;
};
