/*
 * Lets the user choose a report's destination and, for the printer, its fonts and colour. The
 * constructor builds the widgets and wires each click to a handler; the caller then reads the
 * choice through GetDestination and GetUseColor. Fonts take another path: EditFont turns a stored
 * text into a QFont, hands it to ChooseFont and writes the result straight into the caller's
 * string.
 */
#include "dlgReport.h"

#include "plugWindowUtils.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TReportDlg::TReportDlg(QWidget* owner, std::string& headerFont, std::string& bodyFont) : QDialog(owner) {
    setObjectName("ReportDlg");
    setWindowTitle("Data Comparison Report");
    DestinationEdit = new QGroupBox("Output To", this);
    DestinationEdit->setObjectName("DestinationEdit");
    auto* group = new QButtonGroup(this);
    auto* destinations = new QVBoxLayout(DestinationEdit);
    const char* items[3] = {"Printer", "File", "Clipboard"};
    // The labels stand in the order of TDestination, so the index i serves as array position,
    // button id and enum value at once; a new destination must keep all three in step.
    for (int i = 0; i < 3; ++i) {
        DestinationItems[i] = new QRadioButton(items[i], DestinationEdit);
        group->addButton(DestinationItems[i], i);
        destinations->addWidget(DestinationItems[i]);
    }
    DestinationItems[rdPrinter]->setChecked(true);
    HeaderFontBtn = new QPushButton("Header Font...", this);
    HeaderFontBtn->setObjectName("HeaderFontBtn");
    BodyFontBtn = new QPushButton("Body Font...", this);
    BodyFontBtn->setObjectName("BodyFontBtn");
    UseColorEdit = new QCheckBox("Use Color", this);
    UseColorEdit->setObjectName("UseColorEdit");
    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");

    auto* options = new QVBoxLayout;
    options->addWidget(HeaderFontBtn);
    options->addWidget(BodyFontBtn);
    options->addWidget(UseColorEdit);
    options->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(DestinationEdit);
    top->addLayout(options);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The default chooser leaves font untouched when the user cancels. A replacement must likewise
    // return false for a cancelled choice, because EditFont then keeps the old text.
    ChooseFont = [](QFont& font, QWidget* parent) {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, font, parent);
        if (ok) font = chosen;
        return ok;
    };
    connect(group, &QButtonGroup::idClicked, this, [this] { DestinationEditClick(); });
    // The caller's strings are captured by reference: they must outlive the dialog, and a chosen
    // font reaches them at once, before OK is pressed.
    connect(HeaderFontBtn, &QPushButton::clicked, this, [this, &headerFont] { EditFont(headerFont); });
    connect(BodyFontBtn, &QPushButton::clicked, this, [this, &bodyFont] { EditFont(bodyFont); });
    // OK ends with 1, which equals QDialog::Accepted, and Cancel with 2. Escape goes through
    // QDialog's own reject and gives 0, so only 1 means consent.
    connect(OKBtn, &QPushButton::clicked, this, [this] { done(1); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(2); });
    // Setting the first radio button in code sends no idClicked, so the visibility is brought in
    // line by hand.
    DestinationEditClick();
}

bool TReportDlg::GetUseColor() const {
    return UseColorEdit->isChecked();
}

int TReportDlg::GetDestination() const {
    for (int i = 0; i < 3; ++i)
        if (DestinationItems[i]->isChecked()) return i;
    return rdPrinter;
}

void TReportDlg::DestinationEditClick() {
    // Fonts and colour only matter on paper.
    const bool printer = GetDestination() == rdPrinter;
    HeaderFontBtn->setVisible(printer);
    BodyFontBtn->setVisible(printer);
    UseColorEdit->setVisible(printer);
}

void TReportDlg::EditFont(std::string& fontText) {
    TFontDesc desc;
    TextToFont(fontText, desc);
    QFont font = DescToFont(desc);
    if (!ChooseFont(font, this)) return;
    // A QFont carries no colour, so the one parsed from the old text is passed on to the new text.
    fontText = FontToText(FontToDesc(font, desc.Color));
}
