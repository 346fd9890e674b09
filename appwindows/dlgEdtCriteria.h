// Creates or edits one classification of a text rules set: delimited text, a
// regular expression, a range of columns or the heading lines of each page.
#pragma once

#include <QDialog>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TClassification;

// Columns are kept in 16-bit fields.
inline constexpr int MaxClassificationColumn = 32767;

class TEditCriteriaDlg : public QDialog {
public:
    enum TCategory { ctDelimited = 0, ctExpression = 1, ctColumns = 2, ctHeadings = 3 };

    // editing: the classification shown (nullptr for a new one); it is
    // never changed. The caller sets the caption.
    TEditCriteriaDlg(QWidget* owner, const TClassification* editing);
    ~TEditCriteriaDlg() override;

    // After OK: the classification as confirmed (a new object; the caller
    // puts it in place of the one edited).
    std::unique_ptr<TClassification> Classification;

    QButtonGroup* PickCategory = nullptr;
    QRadioButton* CategoryBtns[4] = {};
    QStackedWidget* Pages = nullptr;
    QLineEdit* StartEdit = nullptr;
    QLineEdit* StopEdit = nullptr;
    QLineEdit* EscEdit = nullptr;
    QCheckBox* SingleLineEdit = nullptr;
    QLineEdit* ExpressionEdit = nullptr;
    QPushButton* HelpBtn = nullptr;
    QLineEdit* StartColEdit = nullptr;
    QLineEdit* StopColEdit = nullptr;
    QCheckBox* ColStopAtEndEdit = nullptr;
    QLineEdit* LinesAtTopEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    TCategory Category() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillFrom(const TClassification& c);
    void CategoryClick();
    void UpdateControls();
    void OKBtnClick();

    const TClassification* editing_;
};
