// The properties of a plug-in rules set: its name and file-name masks; the
// viewer type that shows its files is shown but cannot be changed here.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TRegulor;

class TPluginPropertiesDlg : public QDialog {
public:
    TPluginPropertiesDlg(QWidget* owner, TRegulor& rules);

    QTabWidget* PageControl = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* FileTypesEdit = nullptr;
    QLabel* ViewerLabel = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OKBtnClick();

    TRegulor& rules_;
};

// Shows the dialog for the set; true when the user confirmed.
bool EditPluginRules(TRegulor& rules);
