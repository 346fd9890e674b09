// The report dialogs: the folder comparison report and the file differences
// report. Both choose a layout, options and an output, and write the report
// on a worker thread; an error there is shown and the dialog stays open.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;
class TDirectoryComparisonReport;
class TFileComparisonReport;
class TXXReport;

// What the save dialog offers: filters as "description (masks)", the name
// proposed and the extension added to a name without one.
struct TReportSaveChoice {
    QStringList Filters;
    QString DefaultName;
    QString DefaultExt;
};

// What the two dialogs share: the layout list, the output box with its
// pages, the title and the buttons at the right.
class TReportDlg : public QDialog {
public:
    TReportDlg(TXXReport& report, const QString& caption, QWidget* owner);

    // Fills the controls from the report without writing anything back.
    void FillControls();
    // Writes every control back into the report, then shows and enables what
    // the choices allow.
    void BtnClick();

    // Writes the report to a file chosen by AskFileName; true when written.
    bool SaveAs();
    bool CopyToClipboard();
    bool ViewReportInBrowser();
    // The printer buttons: page set-up; the preview, whose Print leads to
    // Print; the print job. True when confirmed or printed.
    bool PageSetup();
    bool Preview();
    bool Print();

    // Asks for the file to write; an empty answer cancels. Tests replace it.
    std::function<std::string(const TReportSaveChoice&)> AskFileName;
    // The save dialog's offer for the options in force.
    virtual TReportSaveChoice SaveChoice() const = 0;

    QLabel* LayoutPrompt = nullptr;
    QListWidget* PickLayout = nullptr;
    QGroupBox* OptionsBox = nullptr;
    QComboBox* PickFilter = nullptr;
    QGroupBox* OutputBox = nullptr;
    QRadioButton* ToPrinter = nullptr;
    QRadioButton* ToHTML = nullptr;
    QRadioButton* ToPlainText = nullptr;
    QStackedWidget* OutputPages = nullptr;
    QWidget* PrinterPage = nullptr;
    QWidget* HTMLPage = nullptr;
    QWidget* PlainTextPage = nullptr;
    QComboBox* PrintStyleEdit = nullptr;
    QComboBox* HTMLStyleEdit = nullptr;
    QLabel* StyleURLLabel = nullptr;
    QLineEdit* StyleURLEdit = nullptr;
    QCheckBox* HTMLWrapEdit = nullptr;
    QLineEdit* TitleEdit = nullptr;
    QPushButton* PageSetupBtn = nullptr;
    QPushButton* PreviewBtn = nullptr;
    QPushButton* PrintBtn = nullptr;
    QPushButton* SaveAsBtn = nullptr;
    QPushButton* CopyBtn = nullptr;
    QPushButton* ViewBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

protected:
    // Builds the common controls; optionsLayout is the "Report Options" box's.
    void BuildControls(const QStringList& layouts);
    virtual void FillOwnControls() = 0;
    virtual void WriteOwnControls() = 0;
    virtual void UpdateOwnControls() = 0;
    virtual bool PrintStyleAllowed() const = 0;
    // Whether the printer chosen for a print job is kept in the report.
    virtual bool KeepsPrinter() const = 0;
    // Connects a control's changes to BtnClick.
    void Watch(QCheckBox* box);
    void Watch(QComboBox* box);
    void Watch(QRadioButton* button);

    TXXReport& report_;
    QVBoxLayout* OptionsLayout = nullptr;
    QVBoxLayout* PrinterPageLayout = nullptr;
    // Set while controls are built or filled: their signals write nothing back.
    bool filling_ = true;

private:
    // Runs job on a worker thread while the dialog waits disabled; an error is
    // shown here on the main thread. True when the job ended well.
    bool RunReportJob(const std::function<void()>& job);
    // Runs a step of the printer output here; an error is shown and false returned.
    bool RunOnMainThread(const std::function<bool()>& step);
    // Chooses the printer, then prepares the report for it on the worker thread.
    bool PreparePrinter();
    // Asks for the print job and prints the prepared report; closes when printed.
    bool PrintPrepared();
};

class TDCReportDlg : public TReportDlg {
public:
    TDCReportDlg(TDirectoryComparisonReport& report, QWidget* owner);
    TReportSaveChoice SaveChoice() const override;

    QGroupBox* ColumnsBox = nullptr;
    QCheckBox* VersionColEdit = nullptr;
    QCheckBox* SizeColEdit = nullptr;
    QCheckBox* CRCColEdit = nullptr;
    QCheckBox* TimestampColEdit = nullptr;
    QCheckBox* AttributesColEdit = nullptr;

protected:
    void FillOwnControls() override;
    void WriteOwnControls() override;
    void UpdateOwnControls() override {}
    bool PrintStyleAllowed() const override;
    bool KeepsPrinter() const override { return false; }

private:
    TDirectoryComparisonReport& dc_;
};

class TFCReportDlg : public TReportDlg {
public:
    TFCReportDlg(TFileComparisonReport& report, QWidget* owner);
    TReportSaveChoice SaveChoice() const override;

    QCheckBox* PrintSelection = nullptr;
    QCheckBox* IgnoreUnimportantEdit = nullptr;
    QStackedWidget* SubOptions = nullptr;
    QCheckBox* IncLineNums = nullptr;
    QComboBox* PickPatch = nullptr;
    QRadioButton* DescriptiveStats = nullptr;
    QRadioButton* TabularStats = nullptr;
    QGroupBox* WrapLines = nullptr;
    QRadioButton* WrapButtons[3] = {};

protected:
    void FillOwnControls() override;
    void WriteOwnControls() override;
    void UpdateOwnControls() override;
    bool PrintStyleAllowed() const override;
    bool KeepsPrinter() const override { return true; }

private:
    TFileComparisonReport& fc_;
    // The line filter of each entry of the filter list.
    std::vector<uint16_t> filters_;
};

// The printer side of the report dialogs, installed by the printing layer;
// while a member is empty its button stays disabled.
struct TReportDlgPrinting {
    // The page set-up dialog; true when confirmed. Main thread.
    std::function<bool(TXXReport&, QWidget* owner)> PageSetup;
    // Chooses the printer for the report here on the main thread and returns
    // the job that prepares the report for it and counts its pages, which
    // runs on the dialog's worker thread.
    std::function<std::function<void()>(TXXReport&)> Prepare;
    // The preview of the prepared report; true when the user chose Print.
    std::function<bool(TXXReport&, QWidget* owner)> Preview;
    // Asks for the printer and pages, then prints the prepared report;
    // keepPrinter stores the chosen printer in the report. True when printed.
    std::function<bool(TXXReport&, QWidget* owner, bool keepPrinter)> Print;
};
extern TReportDlgPrinting ReportDlgPrinting;

// The report options stored under \Reports: read before the dialogs show
// (a value that is absent keeps the report's) and written after they close.
void LoadFolderReportSettings(TDirectoryComparisonReport& report);
void StoreFolderReportSettings(const TDirectoryComparisonReport& report);
void LoadFileReportSettings(TFileComparisonReport& report);
void StoreFileReportSettings(const TFileComparisonReport& report);

// The first display filter whose state mask is the folder window's; "Just
// Mismatches" when none is.
uint8_t DisplayFilterForMask(uint8_t displayMask);
// The stored options, the filter of the window's display mask, the dialog,
// and the options stored again.
void ShowFolderReportDialog(TDirectoryComparisonReport& report, uint8_t displayMask, QWidget* owner);
// The stored options, the window's line filter (0 keeps the stored one), the
// dialog, and the options stored again.
void ShowFileReportDialog(TFileComparisonReport& report, uint16_t lineFilter, bool multiple, QWidget* owner);
