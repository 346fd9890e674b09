// The dialog of compare contents: the comparison mode (CRC, binary,
// rules-based), then the progress. Without the confirmation preference the
// comparison starts at once. A run without errors or cancel hands its
// results on and closes; otherwise "Next >" leads to the results.
#pragma once

#include "dlgOperation.h"

class QLabel;
class QRadioButton;
class TOpCompare;

class TOpCompareDlg : public TOperationDlg {
public:
    TOpCompareDlg(TOpList* op, QWidget* owner);

    bool CanShow() override;
    void PrepareShow() override;
    void UpdateControls() override;
    bool ValidateOptions() override;
    void OperationDone() override;

    // Start while it reads "&Next >": the results; otherwise closes with OK.
    void NextClick();
    // MsgShowCompareResults: hands the operation to the results and closes
    // with OK.
    void WMShowCompareResults();
    void PostShowCompareResults();

    TOpCompare* CompareOp() const;
    bool NextPending() const { return next_; }

    QLabel* Label2 = nullptr;
    QRadioButton* CRCEdit = nullptr;
    QRadioButton* BinaryEdit = nullptr;
    QRadioButton* RulesBasedEdit = nullptr;

private:
    bool next_ = false;
    bool runDone_ = false;
};

// Registers "TOpCompareDlg".
void RegisterCompareDialog();
