// The compare wizard: a new session built in a few pages for one of six
// common tasks, a snapshot file written now, or two files to compare; and
// the dialog of its "More Information" texts.
#pragma once

#include "sesSessions.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QTreeView;
class QFileSystemModel;

class TMoreInfoDlg : public QDialog {
public:
    TMoreInfoDlg(QWidget* owner, const QString& text);
    QPlainTextEdit* Memo = nullptr;
};

// Texts of the "More Information" buttons, by tag 1..4.
QString WizardMoreInfoText(int tag);

class TSessionWizardDlg : public QDialog {
public:
    // Pages: -1 welcome, 0..19 content, 20 completion.
    enum : int { pgWelcome = -1, pgCompletion = 20, pgCount = 20 };

    // manager nullptr: the manager of the run.
    explicit TSessionWizardDlg(QWidget* owner, TSessionManager* manager = nullptr);
    ~TSessionWizardDlg() override;

    int CurrentPage() const { return page_; }
    TSession& Session() { return *session_; }
    // The two files after result mrIgnore.
    std::string LeftFile, RightFile;

    void NextClick();
    void BackClick();
    void CancelClick();
    // The root of the folder tree of the verify page (page 5).
    static std::string RemovableMountRoot();
    // The sorted "*.ext" of files in both base folders, two levels down.
    static std::vector<std::string> FileTypesInUse(const std::string& left, const std::string& right);

    // Controls, named as their objects.
    QPushButton *BackBtn = nullptr, *NextBtn = nullptr, *CancelBtn = nullptr;
    QLabel *PageTitle = nullptr, *PageDescription = nullptr;
    QCheckBox* StartEmptySession = nullptr;
    QPlainTextEdit* SessionSummary = nullptr;
    QRadioButton *ctGeneral = nullptr, *ctSource = nullptr, *ctVerify = nullptr, *ctFTP = nullptr,
                 *ctSnapshot = nullptr, *ctFiles = nullptr;
    QComboBox *srcLeftBaseEdit = nullptr, *srcRightBaseEdit = nullptr, *srcIncludeFiles = nullptr;
    QCheckBox *srcCheckRulesBased = nullptr, *srcAutoBuild = nullptr;
    QComboBox* vfyLeftBaseEdit = nullptr;
    QTreeView* vfyShellTree = nullptr;
    QComboBox* ftpHostEdit = nullptr;
    QCheckBox* ftpAnonymous = nullptr;
    QLineEdit *ftpUsernameEdit = nullptr, *ftpPasswordEdit = nullptr, *ftpRemotePathEdit = nullptr;
    QCheckBox* ftpDontSavePasswordEdit = nullptr;
    QComboBox *ftpLeftBaseEdit = nullptr, *ftpIncludeFiles = nullptr;
    QCheckBox* ftpCheckRulesBased = nullptr;
    QComboBox *genLeftBaseEdit = nullptr, *genRightBaseEdit = nullptr;
    QRadioButton *genIncludeAll = nullptr, *genIncludeThese = nullptr, *genExcludeThese = nullptr;
    QLineEdit *genIncludeEdit = nullptr, *genExcludeEdit = nullptr;
    QCheckBox* genShowActual = nullptr;
    QLabel* genSeparator = nullptr;
    QListWidget* genTypeList = nullptr;
    QRadioButton *genIncludeChecked = nullptr, *genExcludeChecked = nullptr;
    QCheckBox* genCheckTimestamp = nullptr;
    QRadioButton *genCheckSize = nullptr, *genCheckCRC = nullptr, *genCheckBinary = nullptr,
                 *genCheckRulesBased = nullptr;
    QCheckBox* genAutoBuild = nullptr;
    QRadioButton *snapCreateNow = nullptr, *snapCompare = nullptr;
    QLineEdit* snapLeftPathEdit = nullptr;
    QComboBox* snapRightBaseEdit = nullptr;
    QCheckBox* snapCRCEdit = nullptr;
    QLabel *snapCurrentItem = nullptr, *snapTotalCount = nullptr;
    QProgressBar *snapItemProgress = nullptr, *snapTotalProgress = nullptr;
    QLineEdit *filLeftFileEdit = nullptr, *filRightFileEdit = nullptr;
    QComboBox* sesNameEdit = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void BuildPages();
    void GoToPage(int page);
    void PreparePage(int page);
    bool PageWork(int page);
    int NextPageOf(int page) const;
    void FTPSiteWork();
    void HostPicked();
    void AnonymousClick();
    void GeneralRadios();
    void SnapshotRadios();
    void FillTypeList();
    void CreateSnapshot();
    void SnapshotTick();
    void Summary(const QStringList& lines);
    void MoreInfo(int tag);
    void PrepareBaseBoxes(QComboBox* left, QComboBox* right);
    QWidget* Page(int page) const;

    TSessionManager* manager_;
    std::unique_ptr<TSession> session_;
    int page_ = pgWelcome;
    std::vector<int> history_;
    QStackedWidget* outer_ = nullptr;
    QStackedWidget* summaryBook_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::vector<QString> captions_;
    QTimer* timer_ = nullptr;
    QFileSystemModel* shellModel_ = nullptr;
    bool writing_ = false;
    bool cancelAsked_ = false;
    bool shown_ = false;
};
