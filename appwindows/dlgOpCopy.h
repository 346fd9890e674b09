// The dialogs of copy and move: the side to copy from, then the progress.
// Without the confirmation preference and with one source side they start
// by themselves; with nothing left to do they are not shown at all.
#pragma once

#include "dlgOperation.h"

class TOpCopy;

class TOpCopyDlg : public TOperationDlg {
public:
    TOpCopyDlg(TOpList* op, QWidget* owner);

    // With nothing to do: a beep and "Selected files cannot be copied", and
    // false. With AutoStart the caption gets the minimise button.
    bool CanShow() override;
    // With AutoStart, Start is pressed from the event loop.
    void PrepareShow() override;

    TOpCopy* CopyOp() const;

protected:
    TOpCopyDlg(TOpList* op, QWidget* owner, const char* caption, const char* text, int leftHelp,
               int rightHelp, const char* helpTopic);
};

class TOpMoveDlg : public TOpCopyDlg {
public:
    TOpMoveDlg(TOpList* op, QWidget* owner);
};

// Registers both under "TOpCopyDlg" and "TOpMoveDlg".
void RegisterCopyDialogs();
