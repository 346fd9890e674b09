// The byte viewer's option page in the host's options dialog.
#pragma once

#include "zvPluginViewer.h"

class QCheckBox;
class QRadioButton;
class QSpinBox;

class TNibbletSettingsPage final : public TPropertySheet {
public:
    TNibbletSettingsPage();
    void ApplySettings() override;

    QRadioButton* AlignButtons[3] = {};
    QSpinBox* BytesPerLine = nullptr;
    QSpinBox* InMemoryLimit = nullptr;
    QCheckBox* LineOffsets = nullptr;
    QCheckBox* HorizLines = nullptr;
};
