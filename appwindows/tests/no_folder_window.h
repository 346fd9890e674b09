// The window layer above this one, for start-ups that never reach its windows.
#pragma once

#include "zvServices.h"

#include <gtest/gtest.h>

struct TNoFolderWindow : IStartupWindows {
    bool HasWindowFor(TRunMode mode) override { return mode == rmFolderCompare || mode == rmFileCompare; }
    void RunFirstRunWizard() override {}
    bool PickSession(TPickSessionChoice&) override { return false; }
    bool RunMainWindow(TRunMode, bool) override { return false; }
    void ShowException(const std::exception& e) override { ADD_FAILURE() << e.what(); }
};
