/*
 * Edits the name and file masks of a plug-in rules set on a single page. The constructor copies
 * the values of the set into the edits, and the set itself is written only after OK passes the
 * name check, so a cancelled dialog leaves it as it was. The set is held by reference and must
 * outlive the dialog.
 */
#include "dlgRulePlugin.h"

#include "dlgRuleParts.h"
#include "ruleBase.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

TPluginPropertiesDlg::TPluginPropertiesDlg(QWidget* owner, TRegulor& rules) : QDialog(owner), rules_(rules) {
    setWindowTitle(QString::fromStdString("Plug-in Comparison Rules - " + rules.GetName()));
    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    auto* general = new QWidget(PageControl);
    auto* form = new QFormLayout(general);
    NameEdit = new QLineEdit(QString::fromStdString(rules.GetName()), general);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    NameEdit->setMinimumWidth(260);
    form->addRow(QStringLiteral("Name:"), NameEdit);
    FileTypesEdit = new QLineEdit(QString::fromStdString(rules.GetFileTypes()), general);
    FileTypesEdit->setObjectName(QStringLiteral("FileTypesEdit"));
    form->addRow(QStringLiteral("Associated with:"), FileTypesEdit);
    ViewerLabel = new QLabel(QString::fromStdString(rules.GetHandledBy()), general);
    ViewerLabel->setObjectName(QStringLiteral("ViewerLabel"));
    // QLabel guesses the format by default; plain text keeps a viewer name with markup characters
    // from being drawn as rich text.
    ViewerLabel->setTextFormat(Qt::PlainText);
    form->addRow(QStringLiteral("Viewer:"), ViewerLabel);
    PageControl->addTab(general, QStringLiteral("General"));
    layout->addWidget(PageControl);

    AddOKCancelRow(this, layout, OKBtn, CancelBtn);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
}

void TPluginPropertiesDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
    // Each showing starts on the first page with the name ready for typing.
    PageControl->setCurrentIndex(0);
    NameEdit->setFocus();
}

void TPluginPropertiesDlg::OKBtnClick() {
    // A refusal returns before either setter runs, so an empty name changes nothing in the set.
    if (RefuseEmptyRulesName(PageControl, NameEdit)) return;
    rules_.SetName(NameEdit->text().toStdString());
    rules_.SetFileTypes(FileTypesEdit->text().toStdString());
    accept();
}

bool EditPluginRules(TRegulor& rules) {
    TPluginPropertiesDlg dlg(QApplication::activeWindow(), rules);
    return dlg.exec() == QDialog::Accepted;
}
