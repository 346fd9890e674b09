/*
 * Edits one line weight, a regular expression with a number, and opens the help page of sample
 * expressions for this dialog and the criteria dialog. The constructor shows the values of the
 * given weight or the defaults for a new one. OKBtnClick() writes the fields into a clone or a new
 * object and leaves it in Weight for the caller, so Cancel changes nothing.
 */
#include "dlgEdtWeight.h"

#include "dlgRuleParts.h"
#include "ruleClassify.h"
#include "zvProcess.h"
#include "zvWindowHelpers.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

void ShowRegExprExamples() {
    ShowHelpTopic("Sample_regular_expressions.html");
}

TEditWeightDlg::TEditWeightDlg(QWidget* owner, const TWeightClassification* editing)
    : QDialog(owner), editing_(editing) {
    setWindowTitle(QStringLiteral("Edit Weight"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    ExpressionEdit = new QLineEdit(this);
    ExpressionEdit->setObjectName(QStringLiteral("ExpressionEdit"));
    ExpressionEdit->setMinimumWidth(280);
    auto* label = new QLabel(QStringLiteral("Regular Expression:"), this);
    label->setBuddy(ExpressionEdit);
    grid->addWidget(label, 0, 0);
    grid->addWidget(ExpressionEdit, 0, 1);
    WeightSpin = new QSpinBox(this);
    WeightSpin->setObjectName(QStringLiteral("WeightSpin"));
    // The range has to be set before the value: a QSpinBox starts with 0 to 99 and would cut the
    // start value of 100 down to 99.
    WeightSpin->setRange(0, MaxWeight);
    WeightSpin->setValue(StartWeight);
    label = new QLabel(QStringLiteral("Weight:"), this);
    label->setBuddy(WeightSpin);
    grid->addWidget(label, 1, 0);
    grid->addWidget(WeightSpin, 1, 1, Qt::AlignLeft);
    layout->addLayout(grid);
    layout->addStretch(1);

    HelpBtn = new QPushButton(QStringLiteral("RE Examples"), this);
    HelpBtn->setObjectName(QStringLiteral("HelpBtn"));
    // The shared helper builds the row with OK and Cancel; inserting at index 0 puts the help
    // button at its left end.
    AddOKCancelRow(this, layout, OKBtn, CancelBtn)->insertWidget(0, HelpBtn);

    connect(HelpBtn, &QPushButton::clicked, this, [] { ShowRegExprExamples(); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });

    // A null pointer means a new weight: the expression stays empty and the weight keeps
    // StartWeight.
    if (editing_) {
        ExpressionEdit->setText(QString::fromStdU16String(editing_->Expression.GetExpression()));
        // The spin box limits what it is given, so a stored weight above 30000 appears as 30000,
        // and OK then writes that number.
        WeightSpin->setValue(editing_->Weight);
    }
}

TEditWeightDlg::~TEditWeightDlg() = default;

void TEditWeightDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
}

void TEditWeightDlg::OKBtnClick() {
    // A faulty expression is taken as it is: it matches no line later.
    Weight = editing_ ? editing_->Clone() : std::make_unique<TWeightClassification>();
    Weight->Expression.SetExpression(ExpressionEdit->text().toStdU16String());
    Weight->Weight = WeightSpin->value();
    accept();
}
