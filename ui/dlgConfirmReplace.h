// The window of the confirm-replace question: both files side by side and
// the five answers. The engine asks through its question interface; the
// installer puts this dialog behind it for window runs.
#pragma once

#include "entConfirmReplace.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QShowEvent;

class TConfirmReplaceDlg : public QDialog {
    Q_OBJECT

public:
    explicit TConfirmReplaceDlg(QWidget* parent = nullptr);

    // Fills the labels; a question taller than the designed one pushes the
    // lower half of the dialog down and the dialog grows with it.
    void Setup(const TConfirmReplaceInfo& info);

    QLabel* Image1;
    QLabel* ConfirmLbl;
    QLabel* Label2;
    QLabel* DesPathLbl;
    QLabel* DesSizeLbl;
    QLabel* DesLastModLbl;
    QLabel* Label6;
    QLabel* SrcPathLbl;
    QLabel* SrcSizeLbl;
    QLabel* SrcLastModLbl;
    QPushButton* YesBtn;
    QPushButton* YesToAllBtn;
    QPushButton* NoBtn;
    QPushButton* NoToAllBtn;
    QPushButton* CancelBtn;

public slots:
    // Escape and closing answer Cancel.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
};

// Window runs: the engine's confirm-replace question shows this dialog on
// the main thread. Removing gives the headless answer back.
void InstallConfirmReplaceDialog();
void RemoveConfirmReplaceDialog();
