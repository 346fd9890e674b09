// The confirmation and progress dialog of the file operations. Each
// operation derives its own dialog from TOperationDlg, puts its options in
// the "Action" group and registers a factory under the name the operation
// gives in TOpList::DialogClass.
//
// The selection page shows what the scan found per side and lets the user
// pick the sides; Start moves to the progress page and starts the run on the
// operation's thread. Progress is read from OperationProgress by a 100 ms
// timer on the main thread.
#pragma once

#include "opBase.h"

// The dialog's controls, complete: descendants use them directly.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class TOperationDlg : public QDialog, public IOperationDialog {
public:
    TOperationDlg(TOpList* op, QWidget* owner);
    ~TOperationDlg() override;

    // virtuals a descendant overrides
    virtual bool CanShow();         // true in the base
    virtual void UpdateControls();  // base behaviour; call it from overrides
    virtual bool ValidateOptions(); // true in the base
    virtual void OperationDone();   // end of the run (main thread)
    virtual void PrepareShow();     // the base show step; overrides call it first

    TOpList* Op;
    QGroupBox* ActionGroup = nullptr; // descendants put their options in ActionLayout
    QVBoxLayout* ActionLayout = nullptr;
    QLabel* ActionLabel = nullptr; // e.g. "Copy selected files, folders."
    QPushButton *GoBtn = nullptr, *CancelBtn = nullptr, *ExtraBtn = nullptr;
    QRadioButton *LeftSideRadio = nullptr, *RightSideRadio = nullptr;
    QCheckBox *LeftSideBox = nullptr, *RightSideBox = nullptr;
    QLabel *LeftFiles = nullptr, *LeftFolders = nullptr, *LeftTotalBytes = nullptr;
    QLabel *RightFiles = nullptr, *RightFolders = nullptr, *RightTotalBytes = nullptr;
    QLabel *CurrentItem = nullptr, *TotalCount = nullptr;
    QProgressBar *ItemProgress = nullptr, *TotalProgress = nullptr;
    QPlainTextEdit* ProblemList = nullptr;
    QCheckBox* BeepWhenFinished = nullptr;
    QStackedWidget* PageControl = nullptr; // 0 selection page, 1 progress page
    std::string HelpTopic;

    // Extra parts of the form, for descendants and tests.
    QGroupBox* SelectionGroup = nullptr;
    QWidget *LeftPanel = nullptr, *RightPanel = nullptr;
    QLabel *LeftGlyph = nullptr, *RightGlyph = nullptr;
    QLabel* ProblemsLabel = nullptr;
    QLabel* WarningIcon = nullptr;
    QTimer* Timer1 = nullptr;

    bool LeftChecked() const; // the side control in use is checked
    bool RightChecked() const;
    void PostAutoStart(); // MsgAutoStart: presses Start from the event loop
    void StartClick();    // what a click on GoBtn does
    void ReplaceHelpWithMinimise();
    bool OnProgressPage() const;

    // The state of the run as the dialog sees it.
    bool Cancelling() const { return cancelling_; }
    bool CloseWhenDone() const { return closeWhenDone_; }
    bool RunFinished() const { return finished_; }
    bool ProblemAreaVisible() const;

    // IOperationDialog: a problem line from the operation.
    void ProblemAdded(const std::string& text) override;

protected:
    // Every way of closing ends here: refused while the run goes on.
    void done(int r) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Moves to the progress page and starts the run.
    void StartOperation();
    void ProgressChanged(int32_t index, int32_t itemPercent, int32_t totalPercent);
    void TimerTick();
    void ShowFinalState();
    void ShowProblemArea(bool show);
    void HelpClick();
    void SideClicked(int32_t side);

private:
    void AddProblemLine(const std::string& text);
    void SavePreferences();

    QAbstractButton* leftSide_ = nullptr; // the side controls in use
    QAbstractButton* rightSide_ = nullptr;
    // Cleared first thing in the destructor; the operation's handlers check it.
    std::shared_ptr<bool> alive_;
    bool cancelling_ = false;
    bool closeWhenDone_ = false;
    bool closed_ = false;
    bool finished_ = false;
    bool beepAtStart_ = false;
    bool prepared_ = false;
    int32_t lastProblemIndex_ = -1;
};

using TOperationDlgFactory = std::function<TOperationDlg*(TOpList* op, QWidget* owner)>;
// Registers (or replaces) the factory of a dialog class.
void RegisterOperationDialog(const std::string& dialogClass, TOperationDlgFactory factory);
// The factory registered under dialogClass; empty when none.
TOperationDlgFactory FindOperationDialog(const std::string& dialogClass);
// Each dialog file exports one function that registers its dialogs, e.g.
// void RegisterCopyDialogs(); the lead calls them all from one place.
