// "File Comparison Rules": the properties of one text rules set on four
// pages. Classifications and weights are edited on copies, and nothing is
// stored into the set until OK finds every field good.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class TClassification;
class TFreeForm1Rules;
class TWeightClassification;

class TFreeFormPropertiesDlg : public QDialog {
public:
    // Positions of the speed slider.
    static constexpr int SlowestSpeed = 2;
    static constexpr int FastestSpeed = 10;
    // Items of the conversion group, in their order.
    enum TConversionItem { ciDetect = 0, ciNone = 1, ciStripRTF = 2, ciExternal = 3 };

    TFreeFormPropertiesDlg(QWidget* owner, TFreeForm1Rules& rules);
    ~TFreeFormPropertiesDlg() override;

    // The help page of the active page.
    const char* HelpTopic() const;

    QTabWidget* PageControl = nullptr;
    // General
    QLineEdit* NameEdit = nullptr;
    QLineEdit* FileTypesEdit = nullptr;
    QRadioButton* UseTabsEdit = nullptr;
    QRadioButton* DontUseTabsEdit = nullptr;
    QLineEdit* TabStopEdit = nullptr;
    QCheckBox* CompareTermsEdit = nullptr;
    QCheckBox* UseCtrlZEdit = nullptr;
    QComboBox* CodePageEdit = nullptr;
    QLineEdit* WrapAtEdit = nullptr;
    // Importance; index 0 the unimportant list, 1 the important one
    QCheckBox* CharCaseEdit = nullptr;
    QCheckBox* LeadingWSEdit = nullptr;
    QCheckBox* TrailingWSEdit = nullptr;
    QCheckBox* EmbeddedWSEdit = nullptr;
    QCheckBox* BlankLinesEdit = nullptr;
    QCheckBox* IgnoreTermsEdit = nullptr;
    QListWidget* ListBox[2] = {};
    QPushButton* NewBtn[2] = {};
    QPushButton* EditBtn[2] = {};
    QPushButton* DeleteBtn[2] = {};
    QCheckBox* DefaultIgnoreEdit = nullptr;
    // Alignment
    QTreeWidget* WeightTable = nullptr;
    QPushButton* NewWeightBtn = nullptr;
    QPushButton* EditWeightBtn = nullptr;
    QPushButton* DeleteWeightBtn = nullptr;
    QRadioButton* StandardLineAlign = nullptr;
    QRadioButton* AlternateLineAlign = nullptr;
    QSlider* SyncSpeedEdit = nullptr;
    QSpinBox* SkewUpDown = nullptr;
    QCheckBox* ClosenessEdit = nullptr;
    QCheckBox* NeverAlignEdit = nullptr;
    QRadioButton* SimpleCharAlign = nullptr;
    QRadioButton* StandardCharAlign = nullptr;
    QRadioButton* ColumnCharAlign = nullptr;
    // Conversion
    QButtonGroup* ConversionTypeEdit = nullptr;
    QRadioButton* ConversionBtns[4] = {};
    QLineEdit* InConvertCmdEdit = nullptr;
    QLineEdit* OutConvertCmdEdit = nullptr;
    QCheckBox* ExternalReadonlyEdit = nullptr;
    QPushButton* ExtCmdBrowseBtn = nullptr;
    QPushButton* ExtCmdBrowseBtn2 = nullptr;
    QLineEdit* DFMConvertEdit = nullptr;
    QPushButton* DFMBrowseBtn = nullptr;

    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* HelpBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildGeneralPage();
    void BuildImportancePage();
    void BuildAlignmentPage();
    void BuildConversionPage();
    void FormShow();
    void UpdateControls();
    void SyncSpeedEditChange(int position);
    void WrapAtEditExit();
    void NewBtnClick(int list);
    void EditBtnClick(int list);
    void DeleteBtnClick(int list);
    void ShowClassification(int list, int row);
    void NewWeightBtnClick();
    void EditWeightBtnClick();
    void DeleteWeightBtnClick();
    void ShowWeight(int row);
    void BrowseBtnClick(QLineEdit* edit, bool command);
    void OKBtnClick();

    TFreeForm1Rules& rules_;
    bool closing_ = false;
    // The copies the lists and the table show, row for row.
    std::vector<std::unique_ptr<TClassification>> classes_[2];
    std::vector<std::unique_ptr<TWeightClassification>> weights_;
};

// Shows the dialog for the set; true when the user confirmed.
bool EditTextRules(TFreeForm1Rules& rules);

// The file dialog behind the browse buttons: existing files only, the
// executable files or all files, starting at initial when it is not empty.
void SetUpProgramBrowser(QFileDialog& dialog, const QString& initial);
// What the browse buttons ask; the chosen file, empty when cancelled.
using TProgramBrowser = std::function<QString(QWidget* owner, const QString& initial)>;
// Tests answer the browse buttons; an empty browser restores the file dialog.
void SetProgramBrowser(TProgramBrowser browser);

// Puts the rules dialogs in charge of the rules' properties and of the
// loader's code-page question; Remove takes them away.
void InstallRulesDialogs();
void RemoveRulesDialogs();
