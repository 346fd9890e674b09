// "New Folder": the name of a folder to create in one or both target folders.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TNewFolderDlg : public QDialog {
public:
    // Either target may be empty.
    TNewFolderDlg(const std::string& leftTarget, const std::string& rightTarget, QWidget* parent = nullptr);
    // The typed name after OK.
    std::string Name() const;

    QLineEdit* Edit1;
    QLabel* Prompt;
    QLabel* LtContainerLabel;
    QLabel* RtContainerLabel;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};
