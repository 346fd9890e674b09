/*
 * Supplies the windows of an interactive run. The scan window lives from ScanStarted to ScanEnded,
 * and RunDialog builds the operation's own dialog, runs it modally and destroys it. One static
 * object owns all this and is registered by raw pointer, so its registration must never outlive
 * it.
 */
#include "opWindows.h"

#include "dlgDirBuild.h"
#include "dlgOperation.h"
#include "opBase.h"
#include "zvLog.h"

#include <QPointer>

#include <memory>

namespace {

class TOperationWindows : public IOperationWindows {
public:
    explicit TOperationWindows(QWidget* mainWindow) : main_(mainWindow) {}

    void ScanStarted(TOpList* op) override { scan_ = std::make_unique<TDirBuildDlg>(op, main_.data()); }

    void ScanEnded(TOpList*) override {
        if (!scan_) return;
        scan_->MarkDone();
        scan_.reset();
    }

    void RunDialog(TOpList* op) override {
        TOperationDlgFactory factory = FindOperationDialog(op->DialogClass);
        // An operation without a registered dialog class is passed over silently.
        if (!factory) return;
        std::unique_ptr<TOperationDlg> dialog(factory(op, main_.data()));
        if (!dialog) return;
        op->Dialog = dialog.get();
        try {
            if (dialog->CanShow()) dialog->exec();
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
        // The dialog's destructor waits for a run it left and unlinks itself.
        dialog.reset();
    }

private:
    QPointer<QWidget> main_;
    std::unique_ptr<TDirBuildDlg> scan_;
};

std::unique_ptr<TOperationWindows>& Installed() {
    static std::unique_ptr<TOperationWindows> windows;
    return windows;
}

} // namespace

void InstallOperationWindows(QWidget* mainWindow) {
    auto windows = std::make_unique<TOperationWindows>(mainWindow);
    // On a repeated install the new object is registered before the assignment below destroys the
    // old one.
    SetOperationWindows(windows.get());
    Installed() = std::move(windows);
}

void UninstallOperationWindows() {
    // Unregister first, so that nobody can reach the object while it is destroyed.
    SetOperationWindows(nullptr);
    Installed().reset();
}
