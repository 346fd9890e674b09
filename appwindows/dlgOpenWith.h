// The "Open With" application editor: one record of the Open With list,
// its command line, working folder, path delimiter, options, the kinds of
// entries it accepts and its shortcut.
#pragma once

#include "zvPrefs.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

struct TShortcutChoice {
    const char* Text;
    uint16_t Shortcut;
};
// The shortcuts an application can take, in the order the list offers them.
const std::vector<TShortcutChoice>& ShortcutChoices();

class TOpenWithDlg : public QDialog {
public:
    explicit TOpenWithDlg(QWidget* owner = nullptr);

    // Fills the controls from the record.
    void LoadRecord(const TOpenWithRec& rec);
    // Writes the controls into the record.
    void SaveRecord(TOpenWithRec& rec) const;
    // Shows the dialog for rec; true and rec updated on OK.
    bool Edit(TOpenWithRec& rec);

    // Whether a record needs the advanced page to be seen whole.
    static bool NeedsAdvancedPage(const TOpenWithRec& rec);

    void BrowseApplicationClick();
    void BrowseFolderClick();

    QLineEdit* DescriptionEdit = nullptr;
    QLineEdit* CommandLineEdit = nullptr;
    QPushButton* BrowseAppBtn = nullptr;
    QPushButton* AdvancedBtn = nullptr;
    QStackedWidget* Pages = nullptr;
    QComboBox* WorkingFolderEdit = nullptr;
    QPushButton* BrowseFolderBtn = nullptr;
    QLineEdit* DelimiterEdit = nullptr;
    QCheckBox* MultipleEdit = nullptr;
    QCheckBox* WaitEdit = nullptr;
    QCheckBox* RefreshEdit = nullptr;
    QCheckBox* FilesEdit = nullptr;
    QCheckBox* FoldersEdit = nullptr;
    QComboBox* ShortcutEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    void UpdateEnabled();
};

// A chosen program's path as a command line: quoted when it holds a blank
// or a quote, so that it stays one argument.
std::string CommandLineForProgram(const std::string& path);
