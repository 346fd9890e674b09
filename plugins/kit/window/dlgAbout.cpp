/*
 * Builds a small about box from a product name, version and company, and runs it modally with the
 * values of the plug-in's own definition. The constructor creates and wires the widgets;
 * ShowAboutBox supplies the texts and waits until the user dismisses the box.
 */
#include "dlgAbout.h"

#include "zvPluginViewer.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TAboutDlg::TAboutDlg(QWidget* owner, const std::string& name, const std::string& version,
                     const std::string& company)
    : QDialog(owner) {
    setObjectName("AboutDlg");
    setWindowTitle(QString::fromStdString("About " + name));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QString::fromStdString(name), this);
    title->setObjectName("ProductName");
    QFont big = title->font();
    // The title's size follows the label's default font: 10 points there become a bold 16 points.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);
    auto* versionLabel = new QLabel(QString::fromStdString("Version " + version), this);
    versionLabel->setObjectName("Version");
    auto* companyLabel = new QLabel(QString::fromStdString("Copyright \u00A9 " + company), this);
    companyLabel->setObjectName("Copyright");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(title);
    layout->addWidget(versionLabel);
    layout->addWidget(companyLabel);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    // The box takes its size from its contents, so a long name widens it and the user cannot
    // resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ShowAboutBox(QWidget* owner) {
    const TPluginDefinition& d = PluginDefinition();
    TAboutDlg dlg(owner, d.Name, d.VersionText, d.Company);
    dlg.exec();
}
