/*
 * Builds the OK and Cancel pair, owned by the dialog, and hands both pointers back to the caller.
 */
#include "dlgButtons.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

void AddOKCancelButtons(QDialog* dlg, QBoxLayout* row, QPushButton*& ok, QPushButton*& cancel, bool wire) {
    ok = new QPushButton(QDialog::tr("OK"), dlg);
    ok->setObjectName("OKBtn");
    ok->setDefault(true);
    cancel = new QPushButton(QDialog::tr("Cancel"), dlg);
    cancel->setObjectName("CancelBtn");
    cancel->setAutoDefault(false);
    row->addWidget(ok);
    row->addWidget(cancel);
    // A caller passing false must connect both buttons itself, since nothing else here links them
    // to the dialog.
    if (!wire) return;
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
}
