// The rename dialog: DOS mask or regular expression, the masks, and a new
// mask proposed from the selected names.
#pragma once

#include "dlgOperation.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class TOpRename;

class TOpRenameDlg : public TOperationDlg {
public:
    TOpRenameDlg(TOpList* op, QWidget* owner);

    void PrepareShow() override;
    void UpdateControls() override;
    bool ValidateOptions() override;

    // The mask proposed for the items of the checked sides.
    std::string ProposedMask() const;

    QRadioButton* DosCompatEdit = nullptr;
    QRadioButton* RegExprEdit = nullptr;
    QLabel* OldMaskLabel = nullptr;
    QLabel* NewMaskLabel = nullptr;
    QLineEdit* OldMaskEdit = nullptr;
    QLineEdit* NewMaskEdit = nullptr;

private:
    TOpRename* rename() const;
    // Items not skipped.
    int32_t ActiveItems() const;
    void SideBoxClicked();

    bool newMaskEdited_ = false;
};

// The RenameType value under \Settings: 0 DOS masks, 1 regular expressions.
int32_t ReadRenameType();
void WriteRenameType(int32_t type);

void RegisterRenameDeleteDialogs();
