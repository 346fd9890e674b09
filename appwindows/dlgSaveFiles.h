// The save prompt for edited files, and the save dialog that carries a
// caller's options panel.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QPointer>

#include <array>
#include <cstdint>
#include <vector>

class QGroupBox;
class QPushButton;
class QRadioButton;

// The choices of one side: which items the group offers (in order) and
// which starts selected; none when the side can be neither saved nor saved as.
enum TSaveChoice : uint8_t { scSave, scSaveAs, scDiscard };
struct TSideChoices {
    bool Enabled = true;
    std::vector<TSaveChoice> Items;
    int Selected = 0;
};
TSideChoices AdjustSideChoices(bool canSave, bool canSaveAs, bool startSaveAs);

class TSaveFilesDlg : public QDialog {
public:
    explicit TSaveFilesDlg(QWidget* parent = nullptr);

    // Inputs, index 0 left, 1 right.
    std::array<bool, 2> CanSave{true, true};
    std::array<bool, 2> CanSaveAs{true, true};
    bool OfferDiscardAll = false;
    uint8_t StartSaveAs = 0; // bit 1 left, bit 2 right

    // Outputs.
    bool SaveLeft = false;
    bool SaveRight = false;
    uint8_t SaveAsFlags = 0; // bit 1 left, bit 2 right

    // Lays the groups out from the inputs (run before showing).
    void AdjustChoices();
    // The side's group and its radio items as offered now.
    QGroupBox* Group(int side) const { return groups_[side]; }
    const std::vector<QRadioButton*>& Choices(int side) const { return choices_[side]; }

    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* DiscardAllBtn;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OKBtnClick();
    std::array<QGroupBox*, 2> groups_{};
    std::array<std::vector<QRadioButton*>, 2> choices_{};
    std::array<TSideChoices, 2> sides_{};
};

// A save dialog with the caller's panel at its right (alignment 4) or bottom
// (alignment 2); the panel goes back to its own parent when the dialog closes.
class TZVSaveDialog : public QFileDialog {
public:
    static constexpr int alBottom = 2;
    static constexpr int alRight = 4;
    // Raises EZVException "Invalid property value" for another alignment.
    TZVSaveDialog(QWidget* owner, int alignment, QWidget* panel);
    // Runs the dialog modally; true with a file chosen.
    bool Execute();
    QWidget* Panel() const { return panel_; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    int alignment_;
    QPointer<QWidget> panel_;
    QPointer<QWidget> panelParent_;
    bool columnsFitted_ = false;
    bool panelTaken_ = false;
    QSize panelMinimum_;
};
