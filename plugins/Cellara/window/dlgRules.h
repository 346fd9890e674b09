// The rules dialog: the comparison columns (heading, handling, the field of
// each side, numeric with a tolerance) and the sort and case flags.
#pragma once

#include "clSettings.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TListTable;

class TRulesDlg final : public QDialog {
    Q_OBJECT
public:
    // The field lists: column letters, ": " and the heading, one per field of a side.
    TRulesDlg(QWidget* owner, TRules& rules, std::vector<std::string> leftFields, std::vector<std::string> rightFields);
    bool SaveConfiguration() const;
    // The table row's text of a column.
    QString RowText(int32_t column) const;
    int32_t Selected() const;
    void Select(int32_t column);
    // Moves the selected column by delta places.
    void MoveColumn(int delta);
    // Every heading from a side's field list (1, 2) or the letters (0).
    void UseHeadings(int which);
    // The field of a side (1, 2) for the selected column: another column that
    // has it gives up its own in exchange.
    void ChooseField(int side, int32_t field);
    void ChooseHandling(TColumnHandling handling);

    TListTable* ColumnTable;
    QPushButton *MoveDownBtn, *MoveUpBtn;
    QGroupBox* ColumnGroup;
    QLineEdit* HeadingEdit;
    QRadioButton* HandlingEdit[4];
    QComboBox *ColNo1Edit, *ColNo2Edit;
    QCheckBox* NumericEdit;
    QLineEdit* ToleranceEdit;
    QCheckBox *SortEdit, *SaveEdit, *CaseImportantEdit;
    QPushButton* OKBtn;

private:
    void RefreshTable();
    void ShowColumn();
    void CommitHeading();
    // False with the conversion's message shown.
    bool CommitTolerance();
    void ForceRemovedWithoutFields(TCompareColumn& column);

    TRules& rules_;
    std::vector<std::string> fields_[2];
    bool showing_ = false;
};
