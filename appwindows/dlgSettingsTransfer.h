// The settings export and import wizards and the support dialog: pages over
// the export and import engine, which does all the reading and writing.
#pragma once

#include "zvSettingsExport.h"
#include "zvSettingsImport.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;

// The pages of a wizard: headings in bold, "< &Back", the next button and
// "Cancel", and a stack of the pages visited.
class TSettingsWizard : public QDialog {
public:
    int CurrentPage() const { return page_; }
    QStackedWidget* Pages = nullptr;
    QPushButton* BackBtn = nullptr;
    QPushButton* NextBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    TSettingsWizard(QWidget* owner, const QString& caption);
    QWidget* AddPage(const QString& heading);
    void ShowPage(int page, bool remember);
    void BackClick();
    virtual void NextClick() = 0;
    virtual bool IsLastPage(int page) const = 0;
    virtual void UpdateButtons();

    int page_ = 0;
    std::vector<int> visited_;
};

class TImportDlg : public TSettingsWizard {
public:
    enum : int { pgFile = 0, pgWhat = 1, pgSessions = 2, pgRules = 3, pgConfirm = 4 };
    TImportDlg(QWidget* owner, const TSettingsSources& target);
    ~TImportDlg() override;

    TImportFlags Result() const { return result_; }
    void NextClick() override;

    QLineEdit* FilenameEdit = nullptr;
    QPushButton* BrowseBtn = nullptr;
    QCheckBox* OptionsCheck = nullptr;
    QCheckBox* MenusCheck = nullptr;
    QCheckBox* PluginsCheck = nullptr;
    QCheckBox* SessionsCheck = nullptr;
    QCheckBox* RulesCheck = nullptr;
    QListWidget* SessionsList = nullptr;
    QListWidget* ZV2RulesList = nullptr;
    QCheckBox* DeleteSessionsCheck = nullptr;
    QCheckBox* DeleteRulesCheck = nullptr;
    QLabel* SummaryLabel = nullptr;

protected:
    bool IsLastPage(int page) const override { return page == pgConfirm; }
    void UpdateButtons() override;

private:
    void BrowseClick();
    // Shows page, the summary filled in first for the last one.
    void GoTo(int page);
    void ShowAnalysis();
    void TakeChoices();
    static void FillList(QListWidget* list, const std::vector<TSettingsImport::TItem>& items);
    static void ReadList(QListWidget* list, std::vector<TSettingsImport::TItem>& items);

    TSettingsImport import_;
    TImportFlags result_ = 0;
};

// Shows the import wizard; what was imported after Finish, 0 after Cancel.
TImportFlags ExecuteImportDialog(QWidget* owner);

class TExportDlg : public TSettingsWizard {
public:
    enum : int { pgWhat = 0, pgSessions = 1, pgRules = 2 };
    TExportDlg(QWidget* owner, const TSettingsSources& sources);
    ~TExportDlg() override;

    void NextClick() override;
    // The save dialog, the question about an existing file, and the export.
    // False when the user cancelled the save dialog.
    bool RunExport();
    // The export into file with the wizard's choices.
    void ExportTo(const std::string& file, bool update);

    QRadioButton* EverythingRadio = nullptr;
    QCheckBox* PasswordsCheck = nullptr;
    QRadioButton* SessionsRadio = nullptr;
    QRadioButton* RulesRadio = nullptr;
    QListWidget* SessionsList = nullptr;
    QListWidget* RulesList = nullptr;
    bool SupportMode = false;
    // The remembered names (\Recent\Export) and folder.
    std::string SessionsName = "Sessions.xml", RulesName = "Rules.xml", SettingsName = DefaultSettingsArchiveName;
    std::string Directory;

protected:
    bool IsLastPage(int page) const override { return page == last_; }
    void UpdateButtons() override;

private:
    std::vector<TExportSession> CheckedSessions() const;
    std::vector<size_t> CheckedRules() const;
    void LoadRecent();
    void StoreRecent() const;

    TSettingsSources sources_;
    std::vector<TExportSession> sessions_;
    int last_ = pgRules;
};

// Shows the export wizard.
void ExecuteExportDialog(QWidget* owner);
// The support dialog's "Export": the save dialog for the support package,
// then the package with everything but the passwords.
void RunSupportExport(QWidget* owner);

class TSupportDlg : public QDialog {
public:
    explicit TSupportDlg(QWidget* owner);
    QPushButton* ExportBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
};
