// "Select Code Page": asks for the code page of a file whose rules say to ask
// when it is loaded. Also the code-page list both rules dialogs show.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

// Fills the combo box with the program's code-page list (the separator row
// drawn as a line and not selectable), "<Prompt when loading>" first when
// withPrompt; each row's code page is its item data.
void FillCodePageCombo(QComboBox* combo, bool withPrompt);
// The first row of that code page; -1 when the list has none.
int FindCodePageRow(const QComboBox* combo, int32_t codePage);
// The selected row's code page; false when no row is selected.
bool SelectedCodePage(const QComboBox* combo, int32_t& codePage);

class TCodePageDlg : public QDialog {
public:
    TCodePageDlg(QWidget* owner, const std::string& fullPath);

    QLabel* FNLabel = nullptr;
    QComboBox* CodePageEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // PromptCodePage until OK; then the chosen code page.
    int32_t CodePage;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowPath();

    QString path_;
};

// The loader's question: the dialog on the main thread; false when cancelled.
bool AskCodePage(const std::string& fullPath, int32_t& codePage);
