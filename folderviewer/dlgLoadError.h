// "Folder Not Available": a base folder of the loaded comparison could not be
// opened; the user retries with another path, browses for one, or creates it.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;
class QToolButton;

// The browse dialog for a base folder: true with an accepted folder in path.
// Installed by the browse dialog's unit; without it the browse button is hidden.
using TBrowseForFolder = std::function<bool(QWidget* owner, const QString& caption, QString& path)>;
extern TBrowseForFolder BrowseForBaseFolder;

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
