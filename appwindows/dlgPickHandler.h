// "Select Handler": picks the viewer type of a new rules set, makes the set
// at the top of the rules list and keeps it for the caller, which opens its
// editor (and deletes it again when the editor is cancelled).
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class TRules;

class TPickHandlerDlg : public QDialog {
public:
    explicit TPickHandlerDlg(QWidget* owner);

    QLabel* HandledByLabel = nullptr;
    QComboBox* HandledByEdit = nullptr; // "File Viewer", then each other viewer type once
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // After OK: the new set, at index 0 of the rules list.
    std::shared_ptr<const TRules> NewRules;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void OKBtnClick();

    // Per item: true for the text rules of the built-in viewer.
    std::vector<bool> textRules_;
};
