/*
 * Builds the option page from one copy of the settings and writes the controls back when the page
 * is applied. The constructor fills the radios and colour buttons and connects them to
 * SomethingChangedClick, which refreshes the enabled colour buttons and tells the host of the
 * change. ApplySettings reads the same controls back. The stored and the shown background link the
 * two ends: the constructor sets both, and the apply compares against them.
 */
#include "lmSettingsPage.h"

#include "ZVCheckBox.h"
#include "lmSettings.h"
#include "zvColorButton.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>

namespace {

TWin95ColorButton* ColourButton(QWidget* parent, uint32_t colour) {
    auto* button = new TWin95ColorButton(parent);
    button->SetButtonCaption("&More...");
    button->SetColor(static_cast<TColor>(colour));
    return button;
}

} // namespace

TLumettaSettingsPage::TLumettaSettingsPage() {
    setWindowTitle("Lumetta|Lumetta Settings");
    const TLumettaSettings s = LumettaSettings();
    auto* layout = new QVBoxLayout(this);
    auto* tolerance = new QGroupBox("Tolerance Mode ", this);
    auto* groups = new QHBoxLayout(tolerance);
    // The radios and the button are taken by reference, so each call fills the page's own members.
    // The two radios exclude each other because they share the box as parent.
    auto group = [&](const char* title, const char* scale, bool scaled, uint32_t colour, TZVRadioButton*& scaleRadio,
                     TZVRadioButton*& solidRadio, TWin95ColorButton*& button) {
        auto* box = new QGroupBox(title, tolerance);
        auto* grid = new QVBoxLayout(box);
        scaleRadio = new TZVRadioButton(scale, box);
        solidRadio = new TZVRadioButton("Solid Color", box);
        button = ColourButton(box, colour);
        (scaled ? scaleRadio : solidRadio)->setChecked(true);
        grid->addWidget(scaleRadio);
        grid->addWidget(solidRadio);
        grid->addWidget(button);
        grid->addStretch(1);
        groups->addWidget(box);
        // clicked is not sent for setChecked, so only a real click reports a change.
        for (TZVRadioButton* radio : {scaleRadio, solidRadio})
            connect(radio, &QRadioButton::clicked, this, &TLumettaSettingsPage::SomethingChangedClick);
        connect(button, &TWin95ColorButton::ColorChange, this, &TLumettaSettingsPage::SomethingChangedClick);
    };
    group("Matching Pixels", "Gray Scale", s.ExactScale, s.ExactColor, ExactGrayScale, ExactSolidColor, ExactColorEdit);
    group("Mismatched Pixels", "Red Scale", s.MismatchScale, s.MismatchColor, MismatchRedScale, MismatchSolidColor,
          MismatchColorEdit);
    group("Similar Pixels", "Blue Scale", s.SimilarScale, s.SimilarColor, SimilarBlueScale, SimilarSolidColor,
          SimilarColorEdit);
    layout->addWidget(tolerance);

    auto* binary = new QGroupBox("Binary Operation Mode ", this);
    auto* ops = new QHBoxLayout(binary);
    auto* opGroup = new QButtonGroup(binary);
    BinaryXOR = new TZVRadioButton("XOR", binary);
    BinaryAND = new TZVRadioButton("AND", binary);
    BinaryOR = new TZVRadioButton("OR", binary);
    for (TZVRadioButton* radio : {BinaryXOR, BinaryAND, BinaryOR}) {
        opGroup->addButton(radio);
        ops->addWidget(radio);
        connect(radio, &QRadioButton::clicked, this, &TLumettaSettingsPage::SomethingChangedClick);
    }
    ops->addStretch(1);
    (s.BinaryOp == 0 ? BinaryXOR : s.BinaryOp == 1 ? BinaryAND : BinaryOR)->setChecked(true);
    layout->addWidget(binary);

    auto* background = new QHBoxLayout;
    background->addWidget(new QLabel("Background Color:", this));
    storedBackground_ = s.BackgroundColor;
    shownBackground_ = ResolveColour(s.BackgroundColor);
    BackgroundColorEdit = ColourButton(this, shownBackground_);
    const uint32_t face = static_cast<uint32_t>(QColorToColor(QApplication::palette().color(QPalette::Button)));
    char custom[32];
    // The mask drops the top byte, so the text has exactly six digits: 0x00C8D0D4 gives
    // "ColorA=C8D0D4", 13 characters and the terminator.
    std::snprintf(custom, sizeof custom, "ColorA=%06X", face & 0xFFFFFF);
    BackgroundColorEdit->ColorDlgCustomColors.push_back(custom);
    connect(BackgroundColorEdit, &TWin95ColorButton::ColorChange, this, &TLumettaSettingsPage::SomethingChangedClick);
    background->addWidget(BackgroundColorEdit);
    background->addStretch(1);
    layout->addLayout(background);
    layout->addStretch(1);
    // Runs last because it reads the solid radios and needs all three colour buttons to exist.
    EnableColourButtons();
}

void TLumettaSettingsPage::EnableColourButtons() {
    ExactColorEdit->setEnabled(ExactSolidColor->isChecked());
    MismatchColorEdit->setEnabled(MismatchSolidColor->isChecked());
    SimilarColorEdit->setEnabled(SimilarSolidColor->isChecked());
}

void TLumettaSettingsPage::SomethingChangedClick() {
    EnableColourButtons();
    const TPropertiesInfoRec* rec = KitGetPropertiesInfo();
    if (rec && rec->PageChanged) rec->PageChanged();
}

void TLumettaSettingsPage::ApplySettings() {
    const auto colour = [](const TWin95ColorButton* button) { return static_cast<uint32_t>(button->Color()); };
    // If the button still shows the resolved colour, the stored value is written back, so a system
    // colour is not frozen into today's plain colour. Picking exactly the shown colour counts as
    // no change.
    const uint32_t background =
        colour(BackgroundColorEdit) == shownBackground_ ? storedBackground_ : colour(BackgroundColorEdit);
    UpdateLumettaSettings([&](TLumettaSettings& s) {
        s.ExactScale = ExactGrayScale->isChecked();
        // A solid colour is saved only while its radio is chosen; with the scale chosen, the
        // earlier colour stays in the settings for later.
        if (!s.ExactScale) s.ExactColor = colour(ExactColorEdit);
        s.MismatchScale = MismatchRedScale->isChecked();
        if (!s.MismatchScale) s.MismatchColor = colour(MismatchColorEdit);
        s.SimilarScale = SimilarBlueScale->isChecked();
        if (!s.SimilarScale) s.SimilarColor = colour(SimilarColorEdit);
        s.BackgroundColor = background;
        // Must mirror the constructor's choice: 0 is XOR, 1 is AND, the rest is OR. A stored 7
        // would show as OR and be saved as 2.
        s.BinaryOp = BinaryXOR->isChecked() ? 0 : BinaryAND->isChecked() ? 1 : 2;
    });
}
