// Pieces the rules dialogs share.
#pragma once

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;

// Adds the row of "OK" (the default) and "Cancel", right-aligned, at the end
// of layout; Cancel rejects the dialog. Returns the row for further buttons.
QHBoxLayout* AddOKCancelRow(QDialog* dialog, QBoxLayout* layout, QPushButton*& ok, QPushButton*& cancel);

// Refuses an empty rules name: a beep, the error box, and the name edit on
// its page focused. True when refused.
bool RefuseEmptyRulesName(QTabWidget* pages, QLineEdit* nameEdit);
