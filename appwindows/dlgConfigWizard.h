// The first-run configuration wizard: a welcome page, the settings import
// page and the user-interface style page. It sets ConfigMode (4 while it
// shows, 11, 22 or 33 when finished); the start-up stores it afterwards.
#pragma once

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;
class TZVRadioButton;

class TConfigWizardDlg : public QDialog {
    Q_OBJECT

public:
    enum TPage { tsWelcomePage, tsImportPage, tsUITypePage };

    explicit TConfigWizardDlg(QWidget* parent = nullptr);

    TPage CurrentPage() const { return page_; }

    QWidget* ButtonPanel = nullptr;
    QPushButton *BackBtn = nullptr, *NextBtn = nullptr, *CancelBtn = nullptr;
    QWidget* SummaryPanel = nullptr;
    QLabel *SummaryTitle = nullptr, *SummaryPrompt = nullptr, *ImportLabel = nullptr;
    QWidget* LogoFrame1 = nullptr;
    QWidget* ContentPanel = nullptr;
    QWidget* PageHeading = nullptr;
    QLabel *PageTitle = nullptr, *PageDescription = nullptr;
    QStackedWidget* PageControl = nullptr;
    QPushButton* ImportBtn = nullptr;
    TZVRadioButton *uiSimple = nullptr, *uiTypical = nullptr, *uiExpert = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowPage(TPage page);
    void UpdateButtons();
    void NextBtnClick();
    void BackBtnClick();
    void ApplyStyle();

    TPage page_ = tsWelcomePage;
    // The settings import makes the import page the last one when it brought
    // the toolbars and shortcuts along.
    TPage lastPage_ = tsUITypePage;
    std::vector<TPage> history_;
    bool started_ = false;
};
