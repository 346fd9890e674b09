// The save-snapshot dialog: the source (a side of the comparison or any
// folder under "Other:"), the snapshot's options, then the save dialog that
// names the file. The comparison's root pair is never changed by a choice.
#pragma once

#include "dlgOperation.h"

#include <functional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class QToolButton;
class TOpSnapshot;

// The file chosen in the save dialog (empty: cancelled), and the folder
// chosen in the browse dialog (empty: cancelled). Tests install answers so
// that no modal dialog waits; nullptr restores the real dialogs.
using TSnapshotSaveDialog =
    std::function<std::string(QWidget* parent, const std::string& folder, const std::string& fileName)>;
using TSnapshotBrowseDialog = std::function<std::string(QWidget* parent, const std::string& start)>;
void SetSnapshotSaveDialog(TSnapshotSaveDialog dialog);
void SetSnapshotBrowseDialog(TSnapshotBrowseDialog dialog);
// The save dialog for a snapshot file (or the installed answer).
std::string RunSnapshotSaveDialog(QWidget* parent, const std::string& folder, const std::string& fileName);

class TOpSnapshotDlg : public TOperationDlg {
public:
    TOpSnapshotDlg(TOpList* op, QWidget* owner);

    void PrepareShow() override;
    void UpdateControls() override;
    bool ValidateOptions() override;

    void BrowseClick();

    QRadioButton* OtherRadio = nullptr;
    QLineEdit* PickPath = nullptr;
    QToolButton* BrowseBtn = nullptr;
    QCheckBox *StoreCRCsBox = nullptr, *StoreVersionsBox = nullptr, *ExpandArchivesBox = nullptr,
              *IgnoreFiltersBox = nullptr;

private:
    TOpSnapshot* snap() const;
    // The side's base folder, nullptr for a nil side.
    TEntry* SideBase(int32_t side) const;

    QButtonGroup* sources_ = nullptr;
};

void RegisterSnapshotDialog();
