// The byte viewer's option page in the host's options dialog.
#pragma once

#include "plugUtils.h"
#include "zvPluginViewer.h"

class QCheckBox;
class QPushButton;
class TWin95ColorButton;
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
    // Matching text, background, selected text, selected background; then the same for differences.
    TWin95ColorButton* Colours[8] = {};
    QPushButton* FontButton = nullptr;
    QPushButton* ResetButton = nullptr;
    // The viewer font the page applies.
    TFontDesc Font;

private:
    // The button shows a system colour as drawn; left alone, the system colour stays.
    void ShowColour(size_t k, uint32_t stored);
    uint32_t stored_[8] = {}, shown_[8] = {};
    void ChooseFont();
    void ResetDefaults();
};
