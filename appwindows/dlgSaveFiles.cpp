/*
 * Asks what to do with two edited files, and runs a file save dialog that borrows a panel from its
 * caller. For the prompt, the caller fills the inputs, calls AdjustChoices to build the radio
 * buttons, runs the dialog and then reads the outputs, which OK and Discard All set. The save
 * dialog moves the panel into its own layout when it is shown and gives it back to its former
 * parent in done.
 */
#include "dlgSaveFiles.h"

#include "dlgCommon.h"
#include "zvExceptions.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

namespace {

// Indexed by TSaveChoice, so the order must follow the enum.
const char* const kChoiceCaptions[] = {"Save changes", "Save changes as...", "Discard changes"};
// Gap around the panel inside the save dialog.
constexpr int PanelGap = 6;

} // namespace

// Discard is the last item whenever there are items, and Save as, if offered, stands right before
// it; OKBtnClick reads the user's choice by these positions.
TSideChoices AdjustSideChoices(bool canSave, bool canSaveAs, bool startSaveAs) {
    TSideChoices side;
    if (!canSave && !canSaveAs) {
        side.Enabled = false;
        side.Selected = -1;
        return side;
    }
    side.Items = {scSave, scSaveAs, scDiscard};
    if (!canSaveAs)
        side.Items.erase(side.Items.begin() + 1);
    else if (!canSave)
        side.Items.erase(side.Items.begin());
    // Size minus 2 is the item before Discard: index 1 of three items, which is Save as, or index
    // 0 of two, which is plain Save when Save as is not offered.
    if (startSaveAs) side.Selected = static_cast<int>(side.Items.size()) - 2;
    return side;
}

TSaveFilesDlg::TSaveFilesDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("SaveFilesDlg");
    setWindowTitle(QDialog::tr("Save Files"));
    setFixedSize(372, 168);
    AddStandardIcon(this, QStyle::SP_MessageBoxWarning, QPoint(12, 12));
    for (int side = 0; side < 2; ++side) {
        groups_[side] = new QGroupBox(side == 0 ? QDialog::tr("Left File") : QDialog::tr("Right File"), this);
        groups_[side]->setObjectName(side == 0 ? "LeftGroup" : "RightGroup");
        // The left group starts at x 52 and the right one at 52 + 158 = 210, which leaves 8 pixels
        // after the left group's width of 150.
        groups_[side]->setGeometry(52 + side * 158, 8, 150, 96);
    }
    OKBtn = new QPushButton(QDialog::tr("OK"), this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    OKBtn->setGeometry(125, 132, 75, 25);
    CancelBtn = new QPushButton(QDialog::tr("Cancel"), this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(206, 132, 75, 25);
    DiscardAllBtn = new QPushButton(QDialog::tr("&Discard All"), this);
    DiscardAllBtn->setObjectName("DiscardAllBtn");
    DiscardAllBtn->setGeometry(287, 132, 75, 25);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(DiscardAllBtn, &QPushButton::clicked, this, [this] {
        SaveLeft = SaveRight = false;
        SaveAsFlags = 0;
        accept();
    });
    ApplyProgramFont(this);
}

void TSaveFilesDlg::AdjustChoices() {
    for (int side = 0; side < 2; ++side) {
        // Buttons of an earlier call go first, so the method can run again after the inputs
        // change.
        for (QRadioButton* b : choices_[side]) delete b;
        choices_[side].clear();
        sides_[side] = AdjustSideChoices(CanSave[side], CanSaveAs[side], StartSaveAs & (1 << side));
        QGroupBox* group = groups_[side];
        group->setEnabled(sides_[side].Enabled);
        int y = 20;
        for (size_t i = 0; i < sides_[side].Items.size(); ++i) {
            auto* b = new QRadioButton(QString::fromUtf8(kChoiceCaptions[sides_[side].Items[i]]), group);
            b->setObjectName("Choice");
            b->setGeometry(10, y, 134, 19);
            b->setChecked(static_cast<int>(i) == sides_[side].Selected);
            // A child added to a parent that is already visible stays hidden until it is shown.
            b->show();
            choices_[side].push_back(b);
            y += 24;
        }
    }
    DiscardAllBtn->setVisible(OfferDiscardAll);
}

void TSaveFilesDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QApplication::beep();
    SnapCursorToDefaultButton(this);
}

void TSaveFilesDlg::OKBtnClick() {
    SaveAsFlags = 0;
    for (int side = 0; side < 2; ++side) {
        const std::vector<QRadioButton*>& items = choices_[side];
        int chosen = -1;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i]->isChecked()) chosen = static_cast<int>(i);
        const int count = static_cast<int>(items.size());
        // The last item is Discard, so choosing it means no save, just as an empty group does,
        // where chosen stays -1.
        const bool save = groups_[side]->isEnabled() && chosen >= 0 && chosen != count - 1;
        (side == 0 ? SaveLeft : SaveRight) = save;
        // With only Save and Discard, Save also sits at count - 2 (index 0 of 2); the CanSaveAs
        // test keeps it from being flagged. Left sets the value 1, right the value 2.
        if (save && CanSaveAs[side] && chosen == count - 2) SaveAsFlags |= static_cast<uint8_t>(1 << side);
    }
    accept();
}

// ---- Save dialog with an options panel

TZVSaveDialog::TZVSaveDialog(QWidget* owner, int alignment, QWidget* panel)
    : QFileDialog(owner), alignment_(alignment), panel_(panel) {
    if (alignment != alBottom && alignment != alRight) throw EZVException("Invalid property value");
    setObjectName("ZVSaveDialog");
    // The panel goes into the dialog's own layout, which only Qt's dialog has.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
}

bool TZVSaveDialog::Execute() {
    return exec() == QDialog::Accepted && !selectedFiles().isEmpty();
}

void TZVSaveDialog::showEvent(QShowEvent* event) {
    if (!columnsFitted_) {
        columnsFitted_ = true;
        FitFileDialogColumns(this);
    }
    if (panel_ && !panelTaken_) {
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (grid) {
            panelParent_ = panel_->parentWidget();
            panelTaken_ = true;
            // Read before the move, because the layout may resize the panel, and the dialog grows
            // by this size below.
            const QSize panelSize = panel_->size();
            // The layout would squeeze a panel without a layout of its own.
            panelMinimum_ = panel_->minimumSize();
            panel_->setMinimumSize(panelSize);
            if (alignment_ == alRight) {
                grid->addWidget(panel_, 0, grid->columnCount(), grid->rowCount(), 1);
                resize(width() + panelSize.width() + PanelGap, height());
            } else {
                grid->addWidget(panel_, grid->rowCount(), 0, 1, grid->columnCount());
                resize(width(), height() + panelSize.height() + PanelGap);
            }
            panel_->show();
            panel_->raise();
        }
    }
    QFileDialog::showEvent(event);
}

void TZVSaveDialog::done(int result) {
    // The panel leaves before the base class ends the dialog, so code that reacts to the closing
    // finds it back at its parent. Both pointers are QPointer: a panel deleted meanwhile is
    // skipped, and a deleted parent reads as null, which leaves the panel without a parent.
    if (panelTaken_ && panel_) {
        panel_->hide();
        if (layout()) layout()->removeWidget(panel_);
        panel_->setParent(panelParent_);
        panel_->setMinimumSize(panelMinimum_);
    }
    panelTaken_ = false;
    QFileDialog::done(result);
}
