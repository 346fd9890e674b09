// The File Filters dialog: the name, date and other filter frames of one
// session on three tabs. OK writes them into the session's criteria; the
// caller then applies the filters to the display.
#pragma once

#include <QDialog>

class QPushButton;
class QTabWidget;
class TAdvancedFiltersFrame;
class TDateFilterFrame;
class TFileFilterFrame;
class TSession;

class TFiltersDlg : public QDialog {
public:
    explicit TFiltersDlg(QWidget* owner = nullptr);

    // Set before showing: the session whose criteria are edited and the tab
    // to open (0 names, 1 dates, 2 other).
    TSession* Session = nullptr;
    int StartPage = 0;

    QTabWidget* PageControl = nullptr;
    TFileFilterFrame* FileFilterFrame = nullptr;
    TDateFilterFrame* DateFilterFrame = nullptr;
    TAdvancedFiltersFrame* AdvancedFiltersFrame = nullptr;
    QPushButton* IncludeAllBtn = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    void accept() override;
    void IncludeAllClick();

protected:
    void showEvent(QShowEvent* event) override;
};
