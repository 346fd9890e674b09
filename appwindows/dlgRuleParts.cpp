/*
 * Builds the button row and the name check that rules dialogs have in common; a dialog adds the
 * row while it is set up and runs the check when OK is clicked.
 */
#include "dlgRuleParts.h"

#include "zvLog.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

QHBoxLayout* AddOKCancelRow(QDialog* dialog, QBoxLayout* layout, QPushButton*& ok, QPushButton*& cancel) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("OKBtn"));
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    // Only Cancel is wired here; the caller connects OK, so it can refuse before accepting.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

bool RefuseEmptyRulesName(QTabWidget* pages, QLineEdit* nameEdit) {
    if (!nameEdit->text().isEmpty()) return false;
    QApplication::beep();
    ShowMessageDlg("Rules must have a non-empty name", mtError, mbOK);
    // The page comes first, since an edit on a hidden page cannot take the focus.
    pages->setCurrentIndex(0);
    nameEdit->setFocus();
    return true;
}
