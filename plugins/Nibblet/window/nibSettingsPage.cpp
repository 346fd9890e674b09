/*
 * Builds the options page from the shared settings and writes the edits back when the host applies
 * it. Until then the edits live in the widgets, in Font and in the two colour arrays, so leaving
 * the page without applying changes no setting. ColourFields ties the eight colour buttons to the
 * record's fields by position, and ShowColour, ApplySettings and ResetDefaults rely on that shared
 * order. User edits end in PageChanged.
 */
#include "nibSettingsPage.h"

#include "ZVHex.h"
#include "nibSettings.h"
#include "plugWindowUtils.h"
#include "zvColorButton.h"

#include <QFontDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <QCheckBox>
#include <QHBoxLayout>

#include <array>
#include <QFormLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The eight colours in the order of the page's buttons.
std::array<uint32_t*, 8> ColourFields(TNibbletSettings& s) {
    // The pointers lead into s itself, so they are good for as long as that record lives and
    // writing through them changes it.
    return {&s.ExactFG, &s.ExactBG, &s.SelFG, &s.SelBG, &s.DiffFG, &s.DiffBG, &s.SelDiffFG, &s.SelDiffBG};
}

} // namespace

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
    // The value serves as an array index here, so it is clamped to a button that exists.
    AlignButtons[ClampAlignMode(s.AlignMode)]->setChecked(true);
    layout->addWidget(sync);
    auto* look = new QGroupBox("Appearance ", this);
    auto* lookLayout = new QVBoxLayout(look);
    auto* colours = new QHBoxLayout;
    const char* rows[] = {"Text Color:", "Background:", "Selected Text:", "Selected Background:"};
    // ColourFields needs a record it may write to, so it gets a copy and the shared one stays
    // const here.
    TNibbletSettings current = s;
    const auto fields = ColourFields(current);
    for (int group = 0; group < 2; ++group) {
        auto* box = new QGroupBox(group == 0 ? "Matching" : "Different", look);
        auto* grid = new QGridLayout(box);
        for (int row = 0; row < 4; ++row) {
            TWin95ColorButton*& button = Colours[group * 4 + row];
            button = new TWin95ColorButton(box);
            // The button has to be in Colours before this call, because ShowColour sets the colour
            // through that array. Group 1, row 2 is index 6, the selected text of the differences.
            ShowColour(static_cast<size_t>(group * 4 + row), *fields[static_cast<size_t>(group * 4 + row)]);
            grid->addWidget(new QLabel(rows[row], box), row, 0);
            grid->addWidget(button, row, 1);
        }
        colours->addWidget(box);
    }
    lookLayout->addLayout(colours);
    auto* form = new QFormLayout;
    lookLayout->addLayout(form);
    Font = s.ViewerFont;
    FontButton = new QPushButton("Font...", look);
    connect(FontButton, &QPushButton::clicked, this, &TNibbletSettingsPage::ChooseFont);
    form->addRow(FontButton);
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
    ResetButton = new QPushButton("&Reset Defaults", look);
    connect(ResetButton, &QPushButton::clicked, this, &TNibbletSettingsPage::ResetDefaults);
    form->addRow(ResetButton);
    layout->addWidget(look);
    layout->addStretch(1);

    // Every change enables the options dialog's Apply.
    for (QRadioButton* b : AlignButtons)
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            // Choosing another radio button toggles two of them, one off and one on. Reacting to
            // the one switched on gives a single notice per choice.
            if (on) PageChanged();
        });
    // The connections are made after the widgets have their starting values, so filling the page
    // does not count as a change.
    for (TWin95ColorButton* b : Colours)
        connect(b, &TWin95ColorButton::ColorChange, this, &TNibbletSettingsPage::PageChanged);
    for (QSpinBox* box : {BytesPerLine, InMemoryLimit})
        connect(box, &QSpinBox::valueChanged, this, &TNibbletSettingsPage::PageChanged);
    for (QCheckBox* box : {LineOffsets, HorizLines})
        connect(box, &QCheckBox::toggled, this, &TNibbletSettingsPage::PageChanged);
}

// Writes into the shared record, not into the store. The numbers are clamped on the way, so 300
// bytes per line becomes 256.
void TNibbletSettingsPage::ApplySettings() {
    TNibbletSettings& s = NibbletSettings();
    for (int k = 0; k < 3; ++k)
        if (AlignButtons[k]->isChecked()) s.AlignMode = k;
    s.BytesPerLine = ClampBytesPerLine(BytesPerLine->value());
    s.InMemoryLimit = ClampInMemoryLimit(InMemoryLimit->value());
    s.LineOffsets = LineOffsets->isChecked();
    s.HorizLines = HorizLines->isChecked();
    const auto fields = ColourFields(s);
    // A button whose colour still equals the one it was given keeps the stored value. With black
    // window text, 0xFF000008 is shown as 0; writing that 0 back would freeze the colour and stop
    // it following the palette.
    for (size_t k = 0; k < fields.size(); ++k)
        *fields[k] = static_cast<uint32_t>(Colours[k]->Color()) == shown_[k] ? stored_[k]
                                                                             : static_cast<uint32_t>(Colours[k]->Color());
    s.ViewerFont = Font;
}

// Remembers both forms of the colour, as stored and as drawn, so that ApplySettings can tell an
// untouched button from a changed one. Setting the button without going through here would break
// that comparison.
void TNibbletSettingsPage::ShowColour(size_t k, uint32_t stored) {
    stored_[k] = stored;
    shown_[k] = static_cast<uint32_t>(QColorToColor(StoredColour(stored, palette())));
    Colours[k]->SetColor(static_cast<TColor>(shown_[k]));
}

// Cancelling leaves Font as it was. An accepted font waits in Font until the page is applied.
void TNibbletSettingsPage::ChooseFont() {
    QFontDialog dialog(DescToFont(Font), this);
    dialog.setOption(QFontDialog::MonospacedFonts);
    if (dialog.exec() != QDialog::Accepted) return;
    Font = FontToDesc(dialog.selectedFont());
    PageChanged();
}

void TNibbletSettingsPage::ResetDefaults() {
    // Alignment, offsets and the memory limit stay as they are.
    TNibbletSettings defaults;
    // The pointers lead into the local defaults, so resetting touches the page and not the shared
    // settings until it is applied.
    const auto fields = ColourFields(defaults);
    for (size_t k = 0; k < fields.size(); ++k)
        ShowColour(k, *fields[k]);
    Font = defaults.ViewerFont;
    BytesPerLine->setValue(defaults.BytesPerLine);
    // Needed even after setValue: a spin box that already shows 16 emits no signal, though the
    // colours or the font may have changed.
    PageChanged();
}
