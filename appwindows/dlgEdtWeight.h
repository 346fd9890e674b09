// Creates or edits one line weight of a text rules set.
#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;
class QPushButton;
class QSpinBox;
class TWeightClassification;

class TEditWeightDlg : public QDialog {
public:
    // The weight a new line weight starts at here.
    static constexpr int StartWeight = 100;
    static constexpr int MaxWeight = 30000;

    // editing: the weight shown (nullptr for a new one); it is never changed.
    TEditWeightDlg(QWidget* owner, const TWeightClassification* editing);
    ~TEditWeightDlg() override;

    // After OK: the weight as confirmed (a new object).
    std::unique_ptr<TWeightClassification> Weight;

    QLineEdit* ExpressionEdit = nullptr;
    QSpinBox* WeightSpin = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* HelpBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OKBtnClick();

    const TWeightClassification* editing_;
};

// The help page of sample regular expressions.
void ShowRegExprExamples();
