// The source-control comment dialogs (check in, check out, add, remove) and
// the provider choice, shown for the proxy through its dialog interface.
#pragma once

#include "sccConnection.h"

#include <QDialog>

class QCheckBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

class TSccCommentDlg : public QDialog {
public:
    TSccCommentDlg(QWidget* owner, const TSccCommentRequest& request);

    // The comment and keep box as the user left them.
    void Store(TSccCommentRequest& request) const;

    QPlainTextEdit* CommentEdit = nullptr;
    QCheckBox* KeepOutEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* AdvancedBtn = nullptr;

private:
    void LimitLength();

    int32_t maxLength_ = 0;
};

class TSccChooseProviderDlg : public QDialog {
public:
    TSccChooseProviderDlg(QWidget* owner, const std::vector<std::string>& names, int32_t selected);
    int32_t Selected() const;

    QListWidget* ProviderList = nullptr;
};

// Puts the Qt dialogs in charge of the proxy's questions; Remove takes them away.
void InstallSccDialogs();
void RemoveSccDialogs();
