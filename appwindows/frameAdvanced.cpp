/*
 * Moves a session's comparison settings into spin boxes and check boxes and back into its
 * criteria. LoadFromSession does its work between BeginLoad and EndLoad, and the signal handlers
 * test Loading(), so filling the controls is not reported as an edit; later changes go to Changed.
 * SaveToCriteria relies on a preceding load, which sets both unit_, the size of one spin step, and
 * loadedSpins_, the values it compares against.
 */
#include "frameAdvanced.h"

#include "ZVCheckBox.h"
#include "sesSessions.h"
#include "zvPrefs.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// 3600 seconds of 10,000,000 units of 100 ns each.
constexpr int64_t kHourUnits = 36'000'000'000;
constexpr int64_t kHalfHourUnits = kHourUnits / 2;
// The limit counts steps, not hours: 23 hours either way, or 11.5 hours when a step is half an
// hour.
constexpr int kMaxAdjustSteps = 23;

} // namespace

// Both sides are built by one loop, where side 0 is left and side 1 is right; the same index is
// used for UnitLabels and loadedSpins_.
TAdvancedFrame::TAdvancedFrame(QWidget* parent) : TSessionFrame(parent) {
    setObjectName("AdvancedFrame");
    auto* layout = new QVBoxLayout(this);
    auto* zones = new QGroupBox(tr("Timezone Adjustment"), this);
    auto* grid = new QGridLayout(zones);
    for (int side = 0; side < 2; ++side) {
        auto* spin = new QSpinBox(zones);
        spin->setObjectName(side == 0 ? "LeftTimezoneAdjustEdit" : "RightTimezoneAdjustEdit");
        spin->setRange(-kMaxAdjustSteps, kMaxAdjustSteps);
        spin->setProperty("HelpContext", side == 0 ? 3301 : 3302);
        grid->addWidget(new QLabel(side == 0 ? tr("Left Side:") : tr("Right Side:"), zones), side, 0);
        grid->addWidget(spin, side, 1);
        UnitLabels[side] = new QLabel(tr("hours"), zones);
        UnitLabels[side]->setObjectName(side == 0 ? "LeftUnitLabel" : "RightUnitLabel");
        grid->addWidget(UnitLabels[side], side, 2);
        (side == 0 ? LeftTimezoneAdjustEdit : RightTimezoneAdjustEdit) = spin;
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, [this, spin] {
            if (!Loading()) Changed(spin);
        });
    }
    grid->setColumnStretch(3, 1);
    layout->addWidget(zones);

    auto* misc = new QGroupBox(tr("Miscellaneous"), this);
    auto* boxes = new QVBoxLayout(misc);
    // Each row holds the address of a member, so the loop below can create the box and store it in
    // its field. The order of the rows is the order on screen. A new switch also needs a line in
    // LoadFromSession and one in SaveToCriteria.
    const struct {
        TZVCheckBox** Field;
        const char* Name;
        const char* Caption;
        int Help;
    } switches[] = {
        {&IgnoreTimezoneEdit, "IgnoreTimezoneEdit", "Ignore timezone differences", 3303},
        {&ContainerFoldersEdit, "ContainerFoldersEdit", "Always treat archive files as folders", 3310},
        {&CaseSensitiveEdit, "CaseSensitiveEdit", "Case sensitive filenames", 3311},
        {&UnbufferedReadEdit, "UnbufferedReadEdit", "Bypass disk cache on file reads", 3312},
        {&KeepShortnamesEdit, "KeepShortnamesEdit", "Maintain DOS 8.3 aliases", 3313},
        {&TouchAfterUploadEdit, "TouchAfterUploadEdit", "Touch local files when copying to an FTP site",
         3314},
        {&ComplexCompareEdit, "ComplexCompareEdit", "Independent timestamp, content comparison results",
         3315},
        {&DetectFileLocksEdit, "DetectFileLocksEdit", "Detect partial file locks", 3316},
        {&IgnoreExtensionEdit, "IgnoreExtensionEdit", "Ignore file extensions", 3317},
    };
    for (const auto& s : switches) {
        *s.Field = MakeFrameCheckBox(misc, s.Name, tr(s.Caption), s.Help);
        boxes->addWidget(*s.Field);
        // The box pointer is copied into the handler because the table and the loop variable are
        // gone once the constructor ends.
        connect(*s.Field, &QAbstractButton::toggled, this, [this, box = *s.Field] {
            if (!Loading()) Changed(box);
        });
    }
    layout->addWidget(misc);
    layout->addStretch(1);
}

// BeginLoad comes first, as the criteria are fetched after it has been given the session.
void TAdvancedFrame::LoadFromSession(TSession* session) {
    BeginLoad(session);
    const TCompareCriteria* c = Criteria();
    // Chosen before the division below and kept for saving, so a preference changed in the
    // meantime does not alter the meaning of the steps on display.
    unit_ = Preferences.HalfHourTimezones ? kHalfHourUnits : kHourUnits;
    for (QLabel* label : UnitLabels)
        label->setText(Preferences.HalfHourTimezones ? tr("1/2 hours") : tr("hours"));
    for (int side = 0; side < 2; ++side) {
        // The criteria number the sides 1 and 2, hence side + 1. In whole hours an adjustment of
        // 5.5 hours shows as 5 and one of -5.5 hours as -5.
        QSpinBox* spin = side == 0 ? LeftTimezoneAdjustEdit : RightTimezoneAdjustEdit;
        // Signed division rounds toward zero.
        spin->setValue(static_cast<int>(c->GetTimeAdjust(side + 1) / unit_));
        // Read back from the spin box rather than taken from the quotient, because setValue clamps
        // to the range. In half-hour steps 14 hours is 28, which shows as 23; remembering 23 lets
        // SaveToCriteria see the side as untouched and keep the 14 hours.
        loadedSpins_[side] = spin->value();
    }
    IgnoreTimezoneEdit->setChecked(c->HasCriterion(ccIgnoreTimezone));
    ContainerFoldersEdit->setChecked(c->ArchivesAsFolders());
    CaseSensitiveEdit->setChecked(c->CaseSensitive());
    UnbufferedReadEdit->setChecked(c->HasCriterion(ccUnbufferedRead));
    KeepShortnamesEdit->setChecked(c->HasCriterion(ccKeepShortnames));
    ComplexCompareEdit->setChecked(c->HasCriterion(ccComplexCompare));
    TouchAfterUploadEdit->setChecked(c->HasCriterion(ccTouchAfterUpload));
    DetectFileLocksEdit->setChecked(c->HasCriterion(ccDetectFileLocks));
    IgnoreExtensionEdit->setChecked(c->HasCriterion(ccIgnoreExtension));
    EndLoad();
}

// Does nothing without criteria. A changed side is stored in whole steps: 5.5 hours shown as 5 and
// raised to 6 becomes 6 * 36,000,000,000, and the odd half hour is gone.
void TAdvancedFrame::SaveToCriteria() {
    TCompareCriteria* c = Criteria();
    if (!c) return;
    for (int side = 0; side < 2; ++side) {
        const int value = (side == 0 ? LeftTimezoneAdjustEdit : RightTimezoneAdjustEdit)->value();
        // An untouched side keeps its exact adjustment, which whole units may not show.
        if (value != loadedSpins_[side]) c->SetTimeAdjust(side + 1, value * unit_);
    }
    // The switches have no rounding to guard against, so they are written whether or not they
    // changed.
    c->SetCriterion(ccIgnoreTimezone, IgnoreTimezoneEdit->isChecked());
    c->SetArchivesAsFolders(ContainerFoldersEdit->isChecked());
    c->SetCaseSensitive(CaseSensitiveEdit->isChecked());
    c->SetCriterion(ccUnbufferedRead, UnbufferedReadEdit->isChecked());
    c->SetCriterion(ccKeepShortnames, KeepShortnamesEdit->isChecked());
    c->SetCriterion(ccComplexCompare, ComplexCompareEdit->isChecked());
    c->SetCriterion(ccTouchAfterUpload, TouchAfterUploadEdit->isChecked());
    c->SetCriterion(ccDetectFileLocks, DetectFileLocksEdit->isChecked());
    c->SetCriterion(ccIgnoreExtension, IgnoreExtensionEdit->isChecked());
}

// Affects input alone: the values stay, and SaveToCriteria does not look at whether the edits are
// enabled.
void TAdvancedFrame::EnableTimezoneAdjust(bool on) {
    LeftTimezoneAdjustEdit->setEnabled(on);
    RightTimezoneAdjustEdit->setEnabled(on);
}
