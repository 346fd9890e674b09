// The options dialog: every preference on one of its pages, picked in a tree
// on the left; the viewer plug-ins' own pages are placed among the program's.
// OK and Apply write the controls into the preferences and save them; the
// rules and the Open With list, which their pages edit in place, are written
// when the dialog closes, also after Cancel.
#pragma once

#include "zvPrefs.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TListTable;
class TWin95ColorButton;
struct TPropertiesInfoRec;

// The choices of one synchronise preset, for one direction (1 to the right,
// 2 to the left).
class TSyncOptionsFrame : public QWidget {
public:
    explicit TSyncOptionsFrame(QWidget* parent = nullptr);
    void LoadPreset(const TSyncPreset& preset, int direction);
    const TSyncPreset& Preset() const { return preset_; }

    // Indexed by the compare-state bit number; nullptr for state 0.
    std::array<QComboBox*, 7> Combos{};
    QCheckBox* CreateEmptyEdit = nullptr;
    QCheckBox* UseDisplayEdit = nullptr;
    QCheckBox* JustSelectionEdit = nullptr;
    std::function<void()> OnPresetChange;

private:
    void FillCombo(int state);
    TSyncPreset preset_{};
    int direction_ = 1;
    bool filling_ = false;
};

// The sync actions a combo of that direction and state offers, in order.
std::vector<uint8_t> SyncActionChoices(int direction, int state);

class TOptionsDlg : public QDialog {
public:
    explicit TOptionsDlg(QWidget* owner = nullptr);
    ~TOptionsDlg() override;

    // ---- Set by the opener before showing
    QMenuBar* MenuBar = nullptr; // nullptr: no Keyboard page
    QString ShortcutsCaption;    // "Keyboard|..." of the Keyboard page
    std::function<void(TOptionsDlg*)> OnApplied;
    void* PluginModule = nullptr; // the plug-in whose first page shows first
    int StartPage = 0;

    // Index of a page by the name of its sheet ("tsGeneralPage" ...); -1 when absent.
    int PageIndex(const QString& sheetName) const;
    QWidget* Page(int index) const;
    int PageCount() const;
    int CurrentPage() const;
    void ShowPage(int index);
    QString PageCaption(int index) const;
    bool IsModified() const { return modified_; }

    // OK's and Apply's work: controls into the preferences, the callback, the save.
    void ApplyAndSave();
    // A plug-in page changed.
    void MarkModified();
    void SomethingChanged();

    // ---- Frame
    QTreeWidget* OptionsTree = nullptr;
    QLabel* Heading = nullptr;
    QStackedWidget* PageControl = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;

    // ---- General
    QCheckBox* ShowHintsEdit = nullptr;
    QRadioButton* BeepDefault = nullptr;
    QRadioButton* BeepAsterisk = nullptr;
    QCheckBox* ScriptBeepEdit = nullptr;
    QCheckBox* ScriptCloseEdit = nullptr;
    QLineEdit* SharedScriptsEdit = nullptr;
    QLineEdit* ArchiveMasksEdit = nullptr;
    QCheckBox* ShellExtEdit = nullptr;
    QCheckBox* ShellExtSubmenuEdit = nullptr;
    QLineEdit* ShellExtSwitchesEdit = nullptr;
    // ---- Startup
    std::array<QRadioButton*, 4> Startup{};
    QCheckBox* StartupFileOnlyEdit = nullptr;
    QRadioButton* FOQCBinaryEdit = nullptr;
    QRadioButton* FOQCRulesEdit = nullptr;
    QCheckBox* MultiInstanceEdit = nullptr;
    QCheckBox* MultiViewerEdit = nullptr;
    QCheckBox* FOSkipOnMismatchEdit = nullptr;
    // ---- Confirmations
    QCheckBox* ConfirmCopy = nullptr;
    QCheckBox* ConfirmMove = nullptr;
    QCheckBox* ConfirmCreate = nullptr;
    QCheckBox* ConfirmReadonly = nullptr;
    QCheckBox* ConfirmSysFile = nullptr;
    QCheckBox* ConfirmMoveOverwrite = nullptr;
    QCheckBox* ConfirmCompare = nullptr;
    QCheckBox* AudibleNoticeEdit = nullptr;
    std::array<QRadioButton*, 3> SyncConfirm{}; // Prompt, Yes to All, No to All
    // ---- Rules
    TListTable* RulesTable = nullptr;
    QPushButton* NewRulesBtn = nullptr;
    QPushButton* CloneRulesBtn = nullptr;
    QPushButton* EditRulesBtn = nullptr;
    QPushButton* DeleteRulesBtn = nullptr;
    QPushButton* MoveRulesUpBtn = nullptr;
    QPushButton* MoveRulesDownBtn = nullptr;
    TListTable* PluginTable = nullptr;
    // ---- Sync Options
    QTabWidget* SyncTabs = nullptr;
    TSyncOptionsFrame* SyncRightFrame = nullptr;
    TSyncOptionsFrame* SyncLeftFrame = nullptr;
    QCheckBox* UseRecycleBin = nullptr;
    // ---- Open With
    TListTable* AppTable = nullptr;
    QPushButton* NewAppBtn = nullptr;
    QPushButton* EditAppBtn = nullptr;
    QPushButton* DeleteAppBtn = nullptr;
    QPushButton* MoveAppUpBtn = nullptr;
    QPushButton* MoveAppDownBtn = nullptr;
    // ---- Backups
    QCheckBox* BackupOnCopyEdit = nullptr;
    QCheckBox* BackupOnSaveEdit = nullptr;
    std::array<QRadioButton*, 7> BackupMask{}; // choices 1-6, then the folder
    QLineEdit* BackupPathEdit = nullptr;
    QPushButton* BackupBrowseBtn = nullptr;
    // ---- Source control
    TListTable* SccAssocTable = nullptr;
    QLabel* SccNoProviders = nullptr;
    QLineEdit* SccPathEdit = nullptr;
    QPushButton* SccAddBtn = nullptr;
    QPushButton* SccRemoveBtn = nullptr;
    QPushButton* SccConfigureBtn = nullptr;
    QCheckBox* SccSilentCheckoutEdit = nullptr;

    // ---- Folder viewer
    QPlainTextEdit* FilterTemplateEdit = nullptr;
    QCheckBox* AutoSaveSessionState = nullptr;
    QLineEdit* SharedSessionsEdit = nullptr;
    QCheckBox* StripCDReadonlyEdit = nullptr;
    // ---- Folder viewer colours
    TWin95ColorButton* MatchingColorBtn = nullptr;
    TWin95ColorButton* NewerColorBtn = nullptr;
    TWin95ColorButton* OlderColorBtn = nullptr;
    TWin95ColorButton* OrphanColorBtn = nullptr;
    TWin95ColorButton* OlderThanColorBtn = nullptr;
    TWin95ColorButton* FolderColorBtn = nullptr;
    TWin95ColorButton* MainBGColorBtn = nullptr;
    TWin95ColorButton* MainSelectionColorBtn = nullptr;
    TWin95ColorButton* MainStripeColorBtn = nullptr;
    QLabel* MainStripeLabel = nullptr;
    QCheckBox* MainStripesEdit = nullptr;
    QCheckBox* ColoredFoldersEdit = nullptr;
    TWin95ColorButton* LogColorBtn = nullptr;
    QListWidget* MainSwatch = nullptr;
    // ---- File viewer
    QCheckBox* SaveViewerStateEdit = nullptr;
    QCheckBox* OpenToFirstDiffEdit = nullptr;
    QRadioButton* CopyBothSideBySideEdit = nullptr;
    QRadioButton* CopyBothOverUnderEdit = nullptr;
    QComboBox* PriorityEdit = nullptr;
    QSpinBox* ContextLinesEdit = nullptr;
    QLineEdit* AsWebPageEdit = nullptr;
    QComboBox* IndentCharEdit = nullptr;
    // ---- File viewer colours
    QListWidget* ViewerSwatch = nullptr;
    QLabel* TextLabel = nullptr;
    TWin95ColorButton* ViewerFGColorBtn = nullptr;
    TWin95ColorButton* ViewerBGColorBtn = nullptr;
    QPushButton* BoldBtn = nullptr;
    QPushButton* ItalicBtn = nullptr;
    TWin95ColorButton* ViewerSelectedColorBtn = nullptr;
    QCheckBox* ViewerStripesEdit = nullptr;
    TWin95ColorButton* ViewerStripeColorBtn = nullptr;
    TWin95ColorButton* NotDifferentColorBtn = nullptr;
    TWin95ColorButton* MissingColorBtn = nullptr;
    QRadioButton* CrosshatchEdit = nullptr;
    QRadioButton* SolidColorEdit = nullptr;
    QComboBox* PresetEdit = nullptr;
    // ---- Next difference
    QRadioButton* BySectionEdit = nullptr;
    QRadioButton* ByLineEdit = nullptr;
    QCheckBox* AutoSelectEdit = nullptr;
    std::array<QRadioButton*, 3> WalkModeEdit{}; // none, wrap, next file
    QCheckBox* WalkBeepEdit = nullptr;
    QCheckBox* WalkConfirmEdit = nullptr;
    QCheckBox* Walk1FolderEdit = nullptr;
    // ---- Fonts
    QRadioButton* ListingIconFont = nullptr;
    QRadioButton* ListingSetFont = nullptr;
    QPushButton* ListingFontBtn = nullptr;
    QLabel* ListingFontSwatch = nullptr;
    QPushButton* ViewerFontBtn = nullptr;
    QLabel* ViewerFontSwatch = nullptr;
    QRadioButton* DialogDefaultFont = nullptr;
    QRadioButton* DialogIconFont = nullptr;
    QRadioButton* DialogSetFont = nullptr;
    QPushButton* DialogFontBtn = nullptr;
    QLabel* DialogFontSwatch = nullptr;
    // ---- Keyboard
    TListTable* CommandList = nullptr;
    QLabel* CollisionLabel1 = nullptr;
    QLabel* CollisionLabel2 = nullptr;
    // ---- FTP
    QLineEdit* LocalCacheEdit = nullptr;
    QLineEdit* EMailEdit = nullptr;
    QCheckBox* DetailedMDTMEdit = nullptr;
    QCheckBox* AutoReconnectEdit = nullptr;
    QCheckBox* StripVMSVersionsEdit = nullptr;
    QLineEdit* FTPTimeoutEdit = nullptr;
    QCheckBox* FTPUseCompressionEdit = nullptr;
    QRadioButton* ftpBinaryEdit = nullptr;
    QRadioButton* ftpASCIIEdit = nullptr;
    QRadioButton* ftpAutoEdit = nullptr;
    QListWidget* AsASCIIList = nullptr;
    QLineEdit* AsASCIIEdit = nullptr;
    QPushButton* AsASCIIAddBtn = nullptr;
    QPushButton* AsASCIIRemoveBtn = nullptr;
    std::array<QRadioButton*, 3> LinkResolution{}; // by value: fast, simple, complete
    std::array<QRadioButton*, 3> NameMangling{};   // unchanged, lower, upper
    // ---- Advanced FTP
    std::array<QCheckBox*, 5> ListOptsEdit{};
    QComboBox* FTPLibraryEdit = nullptr;
    // ---- Firewall
    QCheckBox* PASVModeEdit = nullptr;
    QCheckBox* UseFirewallEdit = nullptr;
    QLineEdit* ProxyHostEdit = nullptr;
    QLineEdit* ProxyPortEdit = nullptr;
    QLineEdit* ProxyUsernameEdit = nullptr;
    QLineEdit* ProxyPasswordEdit = nullptr;
    std::array<QRadioButton*, 9> ProxyTypeEdit{}; // values 1 to 9
    QPushButton* ClearFTPPasswordsBtn = nullptr;

    // ---- For the previews and the keyboard page
    // The file viewer's working text styles (0-4, as the preferences hold them).
    std::array<TTextStyle, 5> TextStyles{};
    // The preview's row height for a font of that text height.
    static int SwatchRowHeight(int textHeight);
    TFontSpec ListingFontText; // working listing font
    TFontSpec ViewerFontText;  // working viewer font
    TFontSpec DialogFontText;  // working dialog font
    // Puts a chosen font where the font dialog's OK would (which: 0 listing, 1 viewer, 2 dialog).
    void FontChosen(int which, const QFont& font);
    // The shortcut of each keyboard row (16-bit code) and its menu item.
    uint16_t RowShortcut(int row) const;
    bool KeyConsumed() const { return keyConsumed_; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TPageInfo {
        QWidget* Sheet;
        QString Caption;
        bool Plugin = false;
    };
    struct TCommandRow {
        QAction* Item;
        QString Text;
        uint16_t Shortcut;
    };

    QWidget* AddPage(const char* name, const QString& caption);
    void BuildPrograms();
    void BuildViewers();
    void BuildFTP();
    void BuildKeyboard();
    void FormShow();
    void AddPluginPages();
    void FreePluginPages();
    void BuildTree();
    void TreeChanged();
    void EnableControls();
    void EnableViewerControls();
    void EnableFTPControls();
    void LoadControls();
    void ApplyControls();
    void CloseLists();
    // Per page
    void LoadProgramPages();
    void ApplyBackupFolderCheck();
    void ApplyProgramPages();
    void ApplyShellExtension();
    void LoadViewerPages();
    void ApplyViewerPages();
    void LoadFTPPages();
    void ApplyFTPPages();
    // Rules and Open With
    void FillRulesTable(int select);
    void NewRulesClick(bool clone);
    void EditRulesClick();
    void DeleteRulesClick();
    void MoveRules(int from, int to);
    void FillAppTable(int select);
    void NewAppClick();
    void EditAppClick();
    void DeleteAppClick();
    void MoveApp(int from, int to);
    void FillSccTable(int select);
    // Backups
    void SetBackupChoices();
    // Colours
    void LoadCustomColors(TWin95ColorButton* button);
    void SaveCustomColors(TWin95ColorButton* button);
    void MainColorChanged();
    void ViewerRowChanged();
    void ViewerStyleChanged(int what);
    void ViewerColorsChanged();
    void PresetChosen(int index);
    void DrawMainSwatch(QPainter& p, int row, bool selected, const QRect& r);
    void DrawViewerSwatch(QPainter& p, int row, bool selected, const QRect& r);
    // Keyboard
    void CollectMenuCommands();
    bool CommandKeyPress(QKeyEvent* event);
    void StoreMenuShortcuts();

    std::vector<TPageInfo> pages_;
    std::vector<std::pair<TPropertiesInfoRec*, int>> pluginPages_; // properties, page count
    std::vector<TCommandRow> commands_;
    bool shown_ = false;
    bool modified_ = false;
    bool loading_ = false;
    bool switching_ = false;
    bool rulesChanged_ = false;
    bool openWithChanged_ = false;
    bool keyConsumed_ = false;
    bool shellExtInstalled_ = false;
    int dragRow_ = -1;
};

// The options dialog for a plug-in's request: its first page shown first,
// no Keyboard page, nothing refreshed after an apply.
void ShowOptionsForPlugin(void* pluginModule);
// Makes HostShowOptions open the dialog; Remove takes it away again.
void InstallOptionsDialog();
void RemoveOptionsDialog();
// The dialog now open, nullptr when none.
TOptionsDlg* OpenOptionsDialog();
