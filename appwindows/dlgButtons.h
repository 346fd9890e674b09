// The OK and Cancel buttons every dialog of this layer ends with.
#pragma once

class QBoxLayout;
class QDialog;
class QPushButton;

// Adds OK (the default button, named OKBtn) and Cancel (CancelBtn) to row.
// With wire, OK accepts and Cancel rejects the dialog.
void AddOKCancelButtons(QDialog* dlg, QBoxLayout* row, QPushButton*& ok, QPushButton*& cancel,
                        bool wire = true);
