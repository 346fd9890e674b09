// "Folder Not Available": a base folder of the loaded comparison could not be
// opened; the user retries with another path, browses for one, or creates it.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;
class QToolButton;

class TBaseLoadErrorDlg : public QDialog {
public:
    explicit TBaseLoadErrorDlg(const std::string& path, QWidget* parent = nullptr);
    // The path to retry with after OK.
    std::string Path;

    QLineEdit* PathEdit;
    QToolButton* BrowseBtn;
    QPushButton* CreateBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BrowseBtnClick();
    void CreateBtnClick();
};
