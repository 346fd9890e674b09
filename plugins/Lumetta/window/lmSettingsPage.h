// The picture viewer's option page in the host's options dialog: the
// colours of the difference picture and the binary operation.
#pragma once

#include "zvPluginViewer.h"

class TWin95ColorButton;
class TZVRadioButton;

class TLumettaSettingsPage final : public TPropertySheet {
public:
    TLumettaSettingsPage();
    void ApplySettings() override;

    // Matching, mismatched and similar pixels: the scale radio, the solid
    // colour radio and its colour button.
    TZVRadioButton *ExactGrayScale = nullptr, *ExactSolidColor = nullptr;
    TZVRadioButton *MismatchRedScale = nullptr, *MismatchSolidColor = nullptr;
    TZVRadioButton *SimilarBlueScale = nullptr, *SimilarSolidColor = nullptr;
    TWin95ColorButton *ExactColorEdit = nullptr, *MismatchColorEdit = nullptr, *SimilarColorEdit = nullptr;
    TZVRadioButton *BinaryXOR = nullptr, *BinaryAND = nullptr, *BinaryOR = nullptr;
    TWin95ColorButton* BackgroundColorEdit = nullptr;

private:
    void SomethingChangedClick();
    void EnableColourButtons();
    // A system colour is shown as drawn; left alone, the system colour stays.
    uint32_t storedBackground_ = 0, shownBackground_ = 0;
};
