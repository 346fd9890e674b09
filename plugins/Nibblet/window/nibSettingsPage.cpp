#include "nibSettingsPage.h"

#include "ZVHex.h"
#include "nibSettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

TNibbletSettingsPage::TNibbletSettingsPage() {
    setWindowTitle("Nibblet|Nibblet Settings");
    const TNibbletSettings& s = NibbletSettings();
    auto* layout = new QVBoxLayout(this);
    auto* sync = new QGroupBox("Synchronization Settings ", this);
    auto* syncLayout = new QVBoxLayout(sync);
    const char* modes[] = {"No Alignment", "Fast Alignment", "Complete Alignment"};
    for (int k = 0; k < 3; ++k) {
        AlignButtons[k] = new QRadioButton(modes[k], sync);
        syncLayout->addWidget(AlignButtons[k]);
    }
    AlignButtons[ClampAlignMode(s.AlignMode)]->setChecked(true);
    layout->addWidget(sync);
    auto* look = new QGroupBox("Appearance ", this);
    auto* form = new QFormLayout(look);
    // The box lets any number through: applying pulls it into range, as for a stored value.
    BytesPerLine = new QSpinBox(look);
    BytesPerLine->setRange(0, 9999);
    BytesPerLine->setValue(s.BytesPerLine);
    form->addRow("Bytes Per Line:", BytesPerLine);
    InMemoryLimit = new QSpinBox(look);
    InMemoryLimit->setRange(0, 9999);
    InMemoryLimit->setValue(s.InMemoryLimit);
    form->addRow("In-memory limit (MB):", InMemoryLimit);
    LineOffsets = new QCheckBox("Show line offsets", look);
    LineOffsets->setChecked(s.LineOffsets);
    form->addRow(LineOffsets);
    HorizLines = new QCheckBox("Horizontal lines", look);
    HorizLines->setChecked(s.HorizLines);
    form->addRow(HorizLines);
    layout->addWidget(look);
    layout->addStretch(1);
}

void TNibbletSettingsPage::ApplySettings() {
    TNibbletSettings& s = NibbletSettings();
    for (int k = 0; k < 3; ++k)
        if (AlignButtons[k]->isChecked()) s.AlignMode = k;
    s.BytesPerLine = ClampBytesPerLine(BytesPerLine->value());
    s.InMemoryLimit = ClampInMemoryLimit(InMemoryLimit->value());
    s.LineOffsets = LineOffsets->isChecked();
    s.HorizLines = HorizLines->isChecked();
}
