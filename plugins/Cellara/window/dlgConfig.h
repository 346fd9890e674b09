// The configure-file dialog: how one file is read (delimited, fixed-width
// or HTML table; delimiter, escape character, widths, character set and
// heading line), with a preview that follows every change at once.
#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabBar;
class TCLReader;
class TConfigPreview;

class TConfigDlg final : public QDialog {
    Q_OBJECT
public:
    TConfigDlg(QWidget* owner, TCLReader& reader);
    TCLReader& Reader() { return reader_; }

    QTabBar* Mode;
    QStackedWidget* Pages;
    QRadioButton *CommaBtn, *TabBtn, *WhitespaceBtn, *OtherDelimBtn;
    QLineEdit* DelimEdit;
    QRadioButton *QuoteBtn, *OtherEscapeBtn;
    QLineEdit* EscapeEdit;
    QSpinBox *CountEdit, *MaxLineEdit;
    QLabel* NotFoundLabel;
    QComboBox* CodePageEdit;
    QCheckBox* HasHeading;
    TConfigPreview* Preview;

protected:
    void done(int result) override;

private:
    void ModeChanged(int mode);
    void ShowFormat();
    void RefreshPreview();
    void DelimiterClicked();
    void EscapeClicked();
    // A character typed into an "Other:" edit becomes the setting and the choice.
    void OtherTyped(bool delimiter, const QString& text);

    TCLReader& reader_;
    bool updating_ = false;
};
