// The session dialogs: the session manager (a tree of every stored session
// beside an editor of the selected one), the open dialog (a session, a new
// folder or file comparison, or the compare wizard), and the small dialogs
// that name, rename, set as defaults and exclude.
#pragma once

#include "sesSessions.h"
#include "zvServices.h"

#include <QDialog>
#include <QIcon>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TAdvancedFiltersFrame;
class TAdvancedFrame;
class TCriteriaFrame;
class TDateFilterFrame;
class TFileFilterFrame;
class TFolderHandlingFrame;
class TSessionFrame;

// The folder chosen in the browse dialog (empty: cancelled) and the file
// chosen in the open-file dialog (empty: cancelled). Tests install answers
// so that no modal dialog waits; nullptr restores the real dialogs.
using TSessionFolderBrowse =
    std::function<std::string(QWidget* parent, const std::string& caption, const std::string& start)>;
using TSessionFileBrowse =
    std::function<std::string(QWidget* parent, const std::string& filter, const std::string& start)>;
void SetSessionFolderBrowse(TSessionFolderBrowse browse);
void SetSessionFileBrowse(TSessionFileBrowse browse);
std::string BrowseSessionFolder(QWidget* parent, const std::string& caption, const std::string& start);
std::string BrowseSessionFile(QWidget* parent, const std::string& filter, const std::string& start);

// A shared session, a locked own one or any other own one: the picture of a
// session in lists (kind word as ListSessions gives it).
QIcon SessionIcon(int32_t kindWord);

// ---- Session manager

class TSessionManagerDlg : public QDialog {
public:
    // manager nullptr: the manager of the run.
    explicit TSessionManagerDlg(QWidget* owner, TSessionManager* manager = nullptr);
    ~TSessionManagerDlg() override;

    // After the dialog: the chosen session (empty name when none) and its kind.
    std::string SelectedName;
    int32_t SelectedKind = skOwn;

    // The session being edited.
    TSession& Edited() { return *edited_; }
    bool IsModified() const { return modified_; }

    QTreeWidget* SessionTree = nullptr;
    QPushButton *NewBtn = nullptr, *CloneBtn = nullptr, *LockBtn = nullptr, *DeleteBtn = nullptr,
                *OpenBtn = nullptr, *CloseBtn = nullptr;
    QPushButton *UntitledBtn = nullptr, *SaveBtn = nullptr, *SaveAsBtn = nullptr, *CancelEditBtn = nullptr;
    QTabWidget* Pages = nullptr;
    QLineEdit *LeftPathEdit = nullptr, *RightPathEdit = nullptr;
    QCheckBox *LeftReadonlyEdit = nullptr, *RightReadonlyEdit = nullptr;
    QToolButton *LeftBrowseBtn = nullptr, *RightBrowseBtn = nullptr, *CopyPathBtn = nullptr,
                *SwapSidesBtn = nullptr;
    QMenu* TreeMenu = nullptr;
    TFolderHandlingFrame* FolderHandlingFrame = nullptr;
    TFileFilterFrame* NameFrame = nullptr;
    TDateFilterFrame* DateFrame = nullptr;
    TAdvancedFiltersFrame* OtherFrame = nullptr;
    TCriteriaFrame* CriteriaFrame = nullptr;
    TAdvancedFrame* AdvancedFrame = nullptr;

    void NewClick(bool clone);
    void LockClick();
    void DeleteClick();
    void RenameClick();
    void SaveClick();
    void SaveAsClick();
    void CancelEditClick();
    void UseUntitledClick();
    void OpenClick();
    void CloseClick();
    void BrowseClick(int32_t side);
    void CopyLeftToRight();
    void SwapSides();
    // Whether a node's text is being edited in place.
    bool Renaming() const;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FillTree();
    void SelectNode(const std::string& name, int32_t kind);
    void LoadSelection();
    void StoreControls();
    void UpdateControls();
    void EditChanged();
    void UpdateTimezoneEdits();
    void TreeSelectionChanged();
    void NodeRenamed(QTreeWidgetItem* item);
    bool WriteProtected() const;
    QTreeWidgetItem* AddNode(const std::string& name, int32_t kindWord);
    void SetNodeIcon(QTreeWidgetItem* item);
    // Ends an in-place rename, keeping the text or not.
    void EndRename(bool accept);

    TSessionManager* manager_;
    std::unique_ptr<TSession> edited_;
    bool modified_ = false;
    bool loading_ = false;
    bool shownOnce_ = false;
    bool switchingPages_ = false;
    // In the order they load and store.
    std::vector<TSessionFrame*> frames_;
    std::string renameFrom_;
};

// ---- Open dialog

class TPickSessionDlg : public QDialog {
public:
    // owner nullptr: the start-up form with "Show this dialog on startup".
    explicit TPickSessionDlg(QWidget* owner, TSessionManager* manager = nullptr);
    ~TPickSessionDlg() override;

    // The results after OK.
    TPickSessionChoice Result;

    QRadioButton *FoldersRadio = nullptr, *FilesRadio = nullptr;
    QLabel *LeftPrompt = nullptr, *RightPrompt = nullptr;
    QComboBox *LeftPathEdit = nullptr, *RightPathEdit = nullptr;
    QToolButton *LeftBrowseBtn = nullptr, *RightBrowseBtn = nullptr;
    QListWidget* SessionList = nullptr;
    QComboBox* ViewPicker = nullptr;
    QCheckBox* UseSessionPick = nullptr;
    QPushButton* OkBtn = nullptr;

    // Row indexes of the special entries; RecentIndex -1 when there is none.
    int RecentIndex = -1, NewFolderIndex = 0, NewFileIndex = 1, WizardIndex = 2;

    void ListClick();
    void BrowseClick(int32_t side);
    // What dropping these paths on target (a path box or anything else) does.
    void DropPaths(const std::vector<std::string>& paths, QWidget* target);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildList();
    void SetFilesMode(bool files);
    void PickedTypeClick();
    void FitDropDown(QComboBox* box);

    TSessionManager* manager_;
    TStringList recentLeftFiles_, recentRightFiles_;
    bool settingType_ = false;
};

// ---- Small dialogs

class TSaveSessionDlg : public QDialog {
public:
    TSaveSessionDlg(QWidget* owner, TSession* session);
    ~TSaveSessionDlg() override;
    QComboBox* SessionNameEdit = nullptr;
    QPushButton* OkBtn = nullptr;
    // Whether the text was picked from the list rather than typed.
    bool Picked = false;

    void accept() override;

private:
    TSession* session_;
};

class TRenameSessionDlg : public QDialog {
public:
    TRenameSessionDlg(QWidget* owner, TSession* session);
    QLineEdit* SessionNameEdit = nullptr;

    void accept() override;

private:
    TSession* session_;
};

// Result mrOk: store the current settings as the defaults; mrRetry: drop
// the stored defaults.
class TSetDefaultSessionDlg : public QDialog {
public:
    explicit TSetDefaultSessionDlg(QWidget* owner);
    QPushButton *SetBtn = nullptr, *ResetBtn = nullptr;
};

class TExcludeDlg : public QDialog {
public:
    TExcludeDlg(QWidget* owner, const std::string& extension);
    QRadioButton *Filenames = nullptr, *FileTypeOnly = nullptr;
    QCheckBox *ExcludeRelative = nullptr, *DontShowEdit = nullptr;
};

// Shared by the session dialogs: the name check of a name about to be
// written over. False when the user keeps the dialog open (a locked session,
// or No to "Replace existing session?"); ask: whether to ask at all.
bool ConfirmSessionName(TSessionManager* manager, const std::string& name, bool ask);

// Values a dialog keeps under its settings key; missing or unreadable ones
// give def. Writes go through one open of the key; a failure is reported
// once per run.
std::string ReadDialogString(const std::string& key, const std::string& name, const std::string& def = {});
int32_t ReadDialogInteger(const std::string& key, const std::string& name, int32_t def);
void WriteDialogValues(const std::string& key, const std::function<void(TZVSettings& store)>& write);
