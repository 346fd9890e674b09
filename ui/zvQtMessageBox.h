// Message boxes of window runs, and the link between the main-thread
// dispatcher and the Qt event loop.
#pragma once

#include "zvLog.h"

#include <functional>
#include <memory>

class QMessageBox;

class TQtMessageBoxPresenter : public IMessageBoxPresenter {
public:
    // onHelp runs when the Help button is pressed; the box stays open.
    explicit TQtMessageBoxPresenter(std::function<void(int helpContext)> onHelp = {});

    int Show(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext) override;
    void ShowError(const std::string& caption, const std::string& text) override;
    void Beep() override;

private:
    std::function<void(int)> onHelp_;
};

// Installs a Qt presenter, wakes the Qt event loop whenever work is queued
// for the main thread and lets waits of the main thread run Qt's events.
// Create it on the main thread after the QApplication; its destructor
// removes all three again.
class TQtMessageBoxInstaller {
public:
    explicit TQtMessageBoxInstaller(std::function<void(int helpContext)> onHelp = {});
    ~TQtMessageBoxInstaller();
    TQtMessageBoxInstaller(const TQtMessageBoxInstaller&) = delete;
    TQtMessageBoxInstaller& operator=(const TQtMessageBoxInstaller&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
