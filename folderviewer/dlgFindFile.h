// "Find Filename": as the user types, the first row whose left or right name
// begins with the text (in any letter case) becomes the selected, focused row.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;
class TDisplayList;

class TFindFileDlg : public QDialog {
public:
    TFindFileDlg(TDisplayList* list, QWidget* parent);
    // The text with the caret at its end and nothing selected.
    void SetSearchText(const QString& text);
    void SetDisplayList(TDisplayList* list) { list_ = list; }
    QLineEdit* FilenameEdit;
    QPushButton* CloseBtn;

private:
    void Search();
    TDisplayList* list_;
};

// Rows kept above a found row when the view scrolls to it.
inline constexpr int kFindRowsAbove = 3;
// The first row whose left or right name begins with text ignoring case; -1 none.
int32_t FindRowByNamePrefix(TDisplayList& list, const std::string& text);
