// The dialogs of synchronise: "Custom Sync" (the sync type and its options),
// and the preview that gathers what the chosen type will do, lists it in six
// groups and starts the run.
#pragma once

#include "dlgOperation.h"

#include <array>
#include <vector>

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;
class TEntryCompare;
class TOpSync;

class TSyncPreviewDlg : public QDialog {
public:
    // Result of "< &Previous": back to the sync dialog's selection page.
    static constexpr int PreviousResult = 2;

    // custom: the operation is a custom sync (offers "< &Previous").
    TSyncPreviewDlg(TOpSync* op, bool custom, QWidget* owner);
    ~TSyncPreviewDlg() override;

    // The startup step: gathers the items on a wait thread while events
    // run, then fills the groups. Posted by the first show.
    void Build();
    bool Built() const { return built_; }
    bool Building() const { return building_; }
    // The heading text of a group ("copy %d files to right", ...).
    static QString GroupCaption(int group, int count);

    TOpSync* Op;
    // Per group the pairs it lists, in item order.
    std::array<std::vector<TEntryCompare*>, 6> Groups;
    QTreeWidget* List = nullptr;
    QWidget* BuildingPanel = nullptr;
    QLabel* BuildingLabel = nullptr;
    QLabel* PathLabel = nullptr;
    QPushButton *StartBtn = nullptr, *CancelBtn = nullptr, *PreviousBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FillList();
    bool HandleKey(QKeyEvent* event);

    QTimer* timer_ = nullptr;
    bool custom_;
    bool posted_ = false;
    bool building_ = false;
    bool built_ = false;
};

class TOpSyncDlg : public TOperationDlg {
public:
    TOpSyncDlg(TOpList* op, QWidget* owner);

    void PrepareShow() override;
    void UpdateControls() override;
    bool ValidateOptions() override;

    TOpSync* SyncOp() const;
    // The types offered, as indexes into SyncOps, in list order.
    const std::vector<int>& OfferedTypes() const { return offered_; }
    // The chosen type's index into SyncOps, -1 when none.
    int ChosenType() const;
    // MsgShowSyncPreview: flag 1 for a preset direction (the preview of the
    // preset), 0 from the selection page.
    void ShowSyncPreview(int flag);
    // The preview while it is open (tests drive it).
    TSyncPreviewDlg* Preview = nullptr;

    QCheckBox *JustSelectionBox = nullptr, *CreateEmptyBox = nullptr, *OnlyVisibleBox = nullptr;
    QComboBox* PickSyncType = nullptr;
    QLabel* DescriptionLabel = nullptr;
    QLabel* TypePicture = nullptr;
    QCheckBox* RecycleBox = nullptr;

private:
    void TypeChanged();
    void GoClicked();

    std::vector<int> offered_;
    bool recycleAtShow_ = false;
};

// Registers "TOpSyncDlg".
void RegisterSyncDialogs();
