// The copy-to-folder dialog: the sides, the target folder (with its recent
// list) and how much of the folder structure the copies keep.
#pragma once

#include "dlgOperation.h"

class QComboBox;
class QRadioButton;
class QToolButton;
class TOpCopyTo;

class TOpCopyToDlg : public TOperationDlg {
public:
    TOpCopyToDlg(TOpList* op, QWidget* owner);

    void PrepareShow() override;
    void UpdateControls() override;
    bool ValidateOptions() override;
    // The folder browser, starting at the combo's text.
    void BrowseClick();

    QComboBox* PickPath = nullptr;
    QToolButton* BrowseBtn = nullptr;
    QRadioButton* RelativeRadio = nullptr;
    QRadioButton* BaseRadio = nullptr;
    QRadioButton* FlatRadio = nullptr;

private:
    TOpCopyTo* copyTo() const;
};

void RegisterCopyToAttribDialogs();
