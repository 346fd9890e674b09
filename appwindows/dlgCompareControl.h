// The Comparison Control dialog: the criteria, folder-handling and advanced
// frames of the current session. OK writes them and starts or stops the
// background scan; the caller then applies the criteria to the comparison.
#pragma once

#include <QDialog>

class QPushButton;
class QTabWidget;
class TAdvancedFrame;
class TCriteriaFrame;
class TCurrentSession;
class TFolderHandlingFrame;

class TCompareControlDlg : public QDialog {
public:
    // session: the current session (the program's when not given).
    explicit TCompareControlDlg(QWidget* owner = nullptr, TCurrentSession* session = nullptr);

    TCurrentSession* Session;
    QTabWidget* PageControl = nullptr;
    TCriteriaFrame* CriteriaFrame = nullptr;
    TFolderHandlingFrame* FolderHandlingFrame = nullptr;
    TAdvancedFrame* AdvancedFrame = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
};

// Whether both sides of the session's comparison are the one opened container.
bool SidesShareContainer(const TCurrentSession* session);
