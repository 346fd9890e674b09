// The table window's small dialogs: going to a row, choosing columns from a
// check list and the counts of a comparison.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class TGoToDlg final : public QDialog {
    Q_OBJECT
public:
    TGoToDlg(QWidget* owner, int side, int32_t rowNumber);
    // Shows that the numbers are those of the sorted tables.
    void SetSorted(bool sorted);
    int Side() const;
    int32_t RowNumber() const { return rowNumber_; }

    QLineEdit* GoToEdit;
    QRadioButton* LeftBtn;
    QRadioButton* RightBtn;
    QLabel* SortedLabel;
    QPushButton* OKBtn;

private:
    int32_t rowNumber_;
};

// Items with a tick each; OK stores the ticks back.
class TColumnDlg final : public QDialog {
    Q_OBJECT
public:
    struct TItem {
        std::string Title;
        bool Ticked = false;
    };
    TColumnDlg(QWidget* owner, const QString& caption, std::vector<TItem>& items);
    QListWidget* ColumnList;

private:
    std::vector<TItem>& items_;
};

struct TCompareStats {
    int64_t Matching = 0, LeftOnly = 0, RightOnly = 0, Important = 0, Unimportant = 0, Sections = 0;
};

class TCompareStatsDlg final : public QDialog {
    Q_OBJECT
public:
    TCompareStatsDlg(QWidget* owner, const TCompareStats& stats, bool similarAreExact);
    // The count labels and their captions, in the order of TCompareStats.
    QLabel* Counts[6];
    QLabel* Captions[6];
};
