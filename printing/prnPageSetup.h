// The page set-up of a report: page breaks, margins (in millimetres in a
// metric locale), orientation and the header and body fonts.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TXXReport;

class TPageSetupDlg : public QDialog {
public:
    explicit TPageSetupDlg(TXXReport& report, QWidget* parent = nullptr);

    // The page shape in tenths of an inch, as the small picture draws it.
    QSize PageTenths() const;
    // A margin edit's value in inches; negative when it does not read as a number.
    double MarginInches(const QLineEdit* edit) const;

    bool Metric = false;
    std::string HeaderFontText, BodyFontText;
    QCheckBox* PageBreaks;
    QGroupBox* MarginBox;
    QLineEdit *LeftEdit, *RightEdit, *TopEdit, *BottomEdit;
    QRadioButton *Portrait, *Landscape;
    QPushButton *HeaderFontButton, *BodyFontButton, *OkButton, *CancelButton, *PrinterSetupButton;

    void accept() override;
    void reject() override;

private:
    QString MarginText(double inches) const;
    TXXReport& report_;
    QWidget* picture_;
};
