// Small dialogs that the folder window and the text window share: the about
// box, Go To Line, the web address of an FTP file, the window list, the
// comparison's line counts, the character-conversion warning, and the
// keyboard's application keys.
#pragma once

#include "viewBase.h"

#include <QDialog>
#include <QStyle>

#include <cstdint>
#include <initializer_list>
#include <string>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TEntry;
class TFileComparison;

// The maker's home page, shown in the about box and opened from the Help menus.
inline constexpr const char* kMakerHomePage = "https://www.tresswick.example/";
// Opens a web address (http, https, ftp or mailto) with the desktop's opener,
// without waiting. Anything else, or an opener that cannot be started, beeps
// and gives false.
bool OpenWebAddress(const std::string& url);

// Only digits and backspace reach the box; other typed characters beep.
void AcceptDigitsOnly(QLineEdit* edit);

class TAboutDlg : public QDialog {
public:
    explicit TAboutDlg(QWidget* parent = nullptr);
    // "Version %d.%d%s (build %d)".
    static QString VersionText();
    QStackedWidget* Pages;
    QLabel* TitleLabel;
    QLabel* VersionLabel;
    QPushButton* CreditsBtn;
    QPushButton* OKBtn;
};

// The number the user last went to; the text window reads it after OK.
extern int32_t LastGoToLine;

class TGoToLineDlg : public QDialog {
public:
    explicit TGoToLineDlg(QWidget* parent = nullptr);
    QLineEdit* LineEdit;
    QRadioButton* LeftBtn;
    QRadioButton* RightBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    // 1 left, 2 right.
    int32_t Side() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OKBtnClick();
};

class TWebEquivalentDlg : public QDialog {
public:
    TWebEquivalentDlg(const std::string& key, const std::string& proposal, QWidget* parent);
    QLineEdit* KeyEdit;
    QLineEdit* URLEdit;
};
// "http://" and the host of an FTP address (a leading "ftp." becoming
// "www."), then "/"; empty when the key is no FTP address.
std::string ProposeWebEquivalent(const std::string& ftpKey);
// The web address of the entry: its own path off FTP; on FTP, the stored
// equivalent of its folder (asked for when none is stored) followed by the
// rest of its path.
std::string GetWebEquivalentURL(TEntry* entry, QWidget* owner);

class TWindowListDlg : public QDialog {
public:
    // Lists the windows the main window reports, current selected.
    TWindowListDlg(IViewerOwner* mainWindow, TViewerWindow current, QWidget* parent = nullptr);
    QListWidget* WindowList;
    // The selected window after OK; nullptr when none.
    TViewerWindow Result() const;
};

// Makes the window list the viewer manager shows for a plug-in viewer's
// More Windows request this dialog; Remove takes it away again.
void InstallWindowListDialog();
void RemoveWindowListDialog();

// The line counts of a comparison, in the order the dialog shows them.
struct TComparisonCounts {
    int32_t Matching = 0;
    int32_t LeftOnly = 0;
    int32_t RightOnly = 0;
    int32_t Mismatching = 0;
    int32_t Similar = 0;
    int32_t Sections = 0;
};
// Counted under the comparison's lock.
TComparisonCounts CountComparisonRows(TFileComparison& comparison);

class TComparisonInfoDlg : public QDialog {
public:
    TComparisonInfoDlg(const TComparisonCounts& counts, bool ignoreUnimportant, QWidget* parent = nullptr);
    QLabel* CountLabels[6];
    QLabel* TextLabels[6];
    QPushButton* OKBtn;
};
void ShowComparisonInfo(QWidget* viewer, TFileComparison& comparison);

class TConvertErrorDlg : public QDialog {
public:
    TConvertErrorDlg(const std::string& fileName, QWidget* parent = nullptr);
    QLabel* FileLabel;
    QPushButton* DisallowBtn;
    QPushButton* AllowBtn;
    QCheckBox* DontShowEdit;
    bool Disallowed = true;
};
// True: open the file without edits. Asks unless the preferences say to
// ignore conversion errors.
bool ConfirmConversionError(const std::string& fileName, QWidget* parent = nullptr);

// A 32-pixel label with the style's icon of a message kind.
QLabel* AddStandardIcon(QWidget* parent, QStyle::StandardPixmap icon, const QPoint& at);
// The program's logo, drawn, as a new child of parent.
QWidget* NewLogoFrame(QWidget* parent);

// The window command of an application key (browser back 1, forward 2,
// refresh 3, stop 4, search 5, help 27, copy 36); 0 for other keys.
int32_t AppCommandCode(int qtKey);

// Each application key runs its command in the window while the command is
// enabled; a disabled one leaves the key to the focused control. The keys
// stay apart from the commands' own, user-changeable shortcuts.
struct TApplicationKey {
    Qt::Key Key;
    QAction* Command;
};
void BindApplicationKeys(QWidget* window, std::initializer_list<TApplicationKey> keys);
