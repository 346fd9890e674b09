// The main window of a file comparison from the command line: a quick
// comparison of the two files, the viewer type to open them in, and then a
// hidden main window while the viewers are open. It also takes pairs that a
// second copy hands over.
#pragma once

#include "viewBase.h"
#include "zvCmdLine.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QCheckBox;
class TEntryRef;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

class TFilesOnlyForm : public QWidget, public IViewerOwner {
public:
    explicit TFilesOnlyForm(QWidget* parent = nullptr);
    ~TFilesOnlyForm() override;

    // After start-up: repaints when shown, else opens the viewer at once.
    void AfterShow();
    void ViewBtnClick();
    // A second copy's items ([0] its folder, then its arguments).
    void HandOver(const TStringList& items);
    bool Comparing() const { return comparing_; }

    // IViewerOwner.
    TViewerWindow OwnerWindow() override { return this; }
    intptr_t ViewerMessage(int32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Called once the window has closed: the run ends.
    std::function<void()> OnClosed;

    QLabel* ProgramIcon;
    QLabel* FirstFile;
    QLabel* SecondFile;
    QLabel* Label1;
    QLabel* Status;
    QPushButton* ViewBtn;
    QComboBox* ViewPicker;
    QCheckBox* ConfirmViewing;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void QuickCompare();
    void CompareDone(int32_t result);
    void Timer1Timer();
    void ConfirmViewingClick(bool checked);
    void AppActivate();
    // Opens the pair in a new viewer of the picked type; errors end the run.
    // ownPair: the command line's pair (opened once; this window hides).
    void OpenViewer(const std::string& left, const std::string& right, bool leftReadOnly, bool rightReadOnly,
                    bool ownPair);
    void StopComparing();

    int animation_ = 0;
    bool activating_ = false;
    bool shown_ = false;
    bool comparing_ = false;
    bool viewRequested_ = false;
    bool ownPairOpened_ = false;
    bool closing_ = false;
    std::thread compareThread_;
    std::unique_ptr<TEntryRef> compareLeft_, compareRight_;
};

// Runs the file comparison window of the command line's pair: hands the
// command line to a running copy first when single instance asks for it
// (true: handed over, nothing else ran). show: the window is shown before
// the viewer opens.
bool RunFilesOnlyWindow(bool show);
