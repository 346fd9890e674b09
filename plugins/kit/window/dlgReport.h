// The report options dialog: where a comparison report goes (printer, file
// or clipboard) and, for the printer, its fonts and whether it uses colour.
// The fonts are kept as font texts in the plug-in's settings.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

class TReportDlg final : public QDialog {
    Q_OBJECT
public:
    enum TDestination { rdPrinter = 0, rdFile = 1, rdClipboard = 2 };
    // headerFont and bodyFont are the stored font texts the buttons change.
    TReportDlg(QWidget* owner, std::string& headerFont, std::string& bodyFont);

    bool GetUseColor() const;
    int GetDestination() const;
    // How a font is chosen; a font dialog unless replaced. False: cancelled.
    std::function<bool(QFont& font, QWidget* owner)> ChooseFont;

    QGroupBox* DestinationEdit;
    QRadioButton* DestinationItems[3];
    QPushButton* HeaderFontBtn;
    QPushButton* BodyFontBtn;
    QCheckBox* UseColorEdit;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    void DestinationEditClick();
    void EditFont(std::string& fontText);
};
