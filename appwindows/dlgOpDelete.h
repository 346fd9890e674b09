// The delete dialog: the sides and whether deletions go to the trash. With
// Shift held (and the trash on) the trash box starts grayed: bypassed for
// this run only.
#pragma once

#include "dlgOperation.h"

class QCheckBox;
class TOpDelete;

class TOpDeleteDlg : public TOperationDlg {
public:
    TOpDeleteDlg(TOpList* op, QWidget* owner);
    ~TOpDeleteDlg() override;

    bool CanShow() override;
    void PrepareShow() override;
    void UpdateControls() override;
    bool ValidateOptions() override;

    QCheckBox* RecycleBox = nullptr;

protected:
    void done(int r) override;

private:
    TOpDelete* del() const;
    // A grayed box turned the preference off for the run: back on.
    void RestoreRecycle();

    bool recycleAtStart_ = false;
    bool recycleTurnedOff_ = false;
};
