// The password prompt of an encrypted zip archive: the archive's path, the
// password (shown as "*") and, after a wrong one, "Password is incorrect." in
// red. The engine asks through its password question; the installer puts
// this dialog behind it for window runs.
#pragma once

#include "entAbArchiveContainer.h"

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

class TZipPasswordDlg : public QDialog {
    Q_OBJECT

public:
    explicit TZipPasswordDlg(QWidget* parent = nullptr);

    // Shows the archive and, when the last password was wrong, the warning.
    void Setup(const TZipPassDlgRec& record);
    // Runs the dialog and fills the record's answer.
    static void Ask(TZipPassDlgRec& record, QWidget* parent);

    QLabel* InvalidLbl;
    QFrame* Panel1;
    QLabel* Label3;
    QLabel* SpecPanel;
    QLabel* Label1;
    QLineEdit* PasswordEdit;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString archive_;
};

// Window runs: an encrypted member asks with this dialog on the main thread.
void InstallZipPasswordDialog();
void RemoveZipPasswordDialog();
