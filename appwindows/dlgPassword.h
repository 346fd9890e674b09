// The FTP login prompt: a password, a user name and password after a refused
// login ("Invalid Login"), or an account; with "Save password".
#pragma once

#include "entFTP.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class TPasswordDlg : public QDialog {
public:
    TPasswordDlg(const TSyncRec& rec, QWidget* parent = nullptr);
    // Shows the prompt and copies the answer back into rec.
    static void Ask(TSyncRec& rec, QWidget* parent = nullptr);

    QLabel* HostLabel;
    QLabel* UserPrompt;
    QLineEdit* UserEdit;
    QWidget* Panel1;
    QLabel* PasswordPrompt;
    QLineEdit* PassEdit;
    QCheckBox* SavePasswordEdit;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OKBtnClick();
};

// Makes the prompt the one the FTP sites ask through (main thread).
void InstallFTPLoginPrompt();
void RemoveFTPLoginPrompt();
