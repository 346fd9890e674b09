// The start-up windows of this layer: the first-run wizard and the script
// window of run mode 2. Every other window is left to the layer above.
#pragma once

#include "zvServices.h"

class TAppWindowStartup : public IStartupWindows {
public:
    explicit TAppWindowStartup(IStartupWindows& next) : next_(next) {}

    bool HasWindowFor(TRunMode mode) override;
    void RunFirstRunWizard() override;
    bool PickSession(TPickSessionChoice& choice) override { return next_.PickSession(choice); }
    bool RunMainWindow(TRunMode mode, bool show) override;
    void ShowException(const std::exception& e) override { next_.ShowException(e); }

private:
    IStartupWindows& next_;
};
