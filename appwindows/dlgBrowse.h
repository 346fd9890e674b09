// The browse dialog: picks a base folder in the file system (a folder tree
// with the archive files of the chosen folder below it) or as an FTP site
// (host, port, login, initial folder). Modeless for the folder window's base
// folders, modal for the other dialogs; it also shows the connecting state
// while the folder window opens an FTP site.
#pragma once

#include "twFileFilters.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QTabWidget;
class QTreeView;

// The longest prefix of an absolute local path that is an existing folder;
// empty for a path that is not absolute.
std::string NearestExistingFolder(const std::string& path);

// The browse dialog shown modally for another dialog, starting at start;
// the chosen path, empty when cancelled.
std::string BrowseForFolder(QWidget* owner, const std::string& start);

class TBrowseDlg : public QDialog {
public:
    enum TBrowseState : int { bsFinished = -1, bsBrowsing = 0, bsConnecting = 1 };

    explicit TBrowseDlg(QWidget* owner = nullptr);
    ~TBrowseDlg() override;

    // Modeless browsing for side 1 or 2 of the folder window.
    void ShowBrowser();
    // Modal browsing; true when closed with OK, the path in ResultPath.
    bool Execute();
    // The connecting state for an FTP path (ignored while connecting).
    void ShowConnecting(const std::string& ftpPath);
    // The owner ends the dialog, whatever its state.
    void CloseByOwner();

    // What the owner is told, each posted to its event loop: OK (the side),
    // Cancel or closing while browsing (the side), Cancel while connecting.
    std::function<void(int side)> OnAccepted;
    std::function<void(int side)> OnClosed;
    std::function<void()> OnCancelRequest;

    // Told and re-enabled; the parent unless set otherwise (a modeless
    // dialog whose owner disables itself has no parent).
    QWidget* Owner = nullptr;
    int BrowseState = bsBrowsing;
    // 1 left, 2 right, other values no side.
    int BrowseSide = 0;
    std::string StartPath;
    std::string ChosenPath;
    std::string ResultPath;

    void FillFTPFields(const std::string& path);
    void UpdateLoginFields();
    void BuildFTPPath();
    void OKClick();
    void CancelClick();
    // The list's rule: a file whose name matches an archive mask or "*.zvss".
    bool ListsFile(const std::string& name) const;
    // The local folder the tree shows.
    std::string TreeFolder() const;

    QLabel* PathLabel = nullptr;
    QTabWidget* PageControl = nullptr;
    QTreeView* ShellTree = nullptr;
    QListWidget* ShellList = nullptr;
    QComboBox* RecentFTPSites = nullptr;
    QLineEdit* HostEdit = nullptr;
    QLineEdit* PortEdit = nullptr;
    QLineEdit* PathEdit = nullptr;
    QCheckBox* AnonymousEdit = nullptr;
    QLineEdit* UsernameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QListWidget* FTPLog = nullptr;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // False when the start folder could not be shown (the error was shown).
    bool Prepare();
    void EnableInput(bool on);
    void SetChosenPath(const std::string& path);
    void TreeFolderChanged();
    void FillList();
    void PageChanged(int index);
    void FieldChanged();
    void MoveTreeTo(const std::string& folder);
    void Post(std::function<void()> message);
    void SavePlacement();

    QFileSystemModel* model_ = nullptr;
    TtwMaskSet masks_;
    std::string localPath_;
    std::string ftpPath_;
    std::string rememberedUser_;
    std::string rememberedPassword_;
    bool preparing_ = false;
    bool filling_ = false;
    bool ownerClosing_ = false;
    bool modal_ = false;
};
