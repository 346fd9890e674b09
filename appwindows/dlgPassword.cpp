/*
 * Asks the user for FTP login data in a modal dialog and writes the answer into the TSyncRec that
 * raised the question. Ask builds the dialog on the stack, and the constructor picks one of three
 * layouts from AskUser and AccountMode. The record is const until exec returns; only then does Ask
 * copy the fields back or set Cancelled. The save choice outlives the dialog in the global
 * Preferences: showEvent reads it and OKBtnClick stores a change before closing.
 * InstallFTPLoginPrompt registers Ask as the callback, and RemoveFTPLoginPrompt clears it.
 */
#include "dlgPassword.h"

#include "zvLog.h"
#include "zvPrefs.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The designed client size, and the height without the user-name line.
constexpr int FormWidth = 275;
constexpr int FormHeight = 171;
constexpr int ShortFormHeight = 158;
// The panel sits at the bottom of either form height, so its top is 171 - 92 = 79 in the full form
// and 158 - 92 = 66 in the short one.
constexpr int PanelHeight = 92;
constexpr int HostLabelWidth = 249;

} // namespace

TPasswordDlg::TPasswordDlg(const TSyncRec& rec, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setObjectName("PasswordDlg");
    setFixedSize(FormWidth, FormHeight);
    HostLabel = new QLabel(this);
    HostLabel->setObjectName("HostLabel");
    HostLabel->setTextFormat(Qt::PlainText);
    HostLabel->setGeometry(13, 10, HostLabelWidth, 17);
    HostLabel->setText(
        ShortenPathToWidth(QString::fromStdString(rec.Host), HostLabel->fontMetrics(), HostLabelWidth));
    UserPrompt = new QLabel(QDialog::tr("&Username:"), this);
    UserPrompt->setObjectName("UserPrompt");
    UserPrompt->setGeometry(13, 44, 80, 21);
    UserEdit = new QLineEdit(QString::fromStdString(rec.User), this);
    UserEdit->setObjectName("UserEdit");
    UserEdit->setGeometry(96, 44, 166, 21);
    UserPrompt->setBuddy(UserEdit);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(0, FormHeight - PanelHeight, FormWidth, PanelHeight);
    PasswordPrompt = new QLabel(QDialog::tr("&Password:"), Panel1);
    PasswordPrompt->setObjectName("PasswordPrompt");
    PasswordPrompt->setGeometry(13, 2, 80, 21);
    PassEdit = new QLineEdit(QString::fromStdString(rec.Password), Panel1);
    PassEdit->setObjectName("PassEdit");
    PassEdit->setEchoMode(QLineEdit::Password);
    PassEdit->setGeometry(96, 2, 166, 21);
    PasswordPrompt->setBuddy(PassEdit);
    SavePasswordEdit = new QCheckBox(QDialog::tr("&Save password"), Panel1);
    SavePasswordEdit->setObjectName("SavePasswordEdit");
    SavePasswordEdit->setGeometry(96, 30, 166, 21);
    OKBtn = new QPushButton(QDialog::tr("OK"), Panel1);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    OKBtn->setGeometry(106, 58, 75, 25);
    CancelBtn = new QPushButton(QDialog::tr("Cancel"), Panel1);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(187, 58, 75, 25);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // AskUser takes precedence: AccountMode is looked at only when AskUser is false, so a record
    // with both set shows the user name and password layout.
    if (rec.AskUser) {
        setWindowTitle(QDialog::tr("Invalid Login"));
    } else {
        UserPrompt->hide();
        // The hidden edit still holds rec.User, so Ask can read the name back from it in every
        // layout.
        UserEdit->hide();
        // The panel moves up over the user-name line.
        setFixedSize(FormWidth, ShortFormHeight);
        Panel1->move(0, ShortFormHeight - PanelHeight);
        HostLabel->raise();
        setWindowTitle(rec.AccountMode ? QDialog::tr("Enter Account") : QDialog::tr("Enter Password"));
        if (rec.AccountMode) {
            PasswordPrompt->setText(QDialog::tr("Account:"));
            // Hiding the box also keeps OKBtnClick from touching the stored preference, since that
            // tests isVisible.
            SavePasswordEdit->hide();
        }
    }
    ApplyProgramFont(this);
    PassEdit->setFocus();
    PassEdit->selectAll();
}

void TPasswordDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    SnapCursorToDefaultButton(this);
    SavePasswordEdit->setChecked(!Preferences.LastDontSave);
    PassEdit->setFocus();
    PassEdit->selectAll();
}

void TPasswordDlg::OKBtnClick() {
    // The box shows the opposite of LastDontSave, so equal values mean the user changed it. With
    // LastDontSave false the box opens ticked; clearing it makes both false and the new choice is
    // stored. The test must run before accept, which hides the box.
    if (SavePasswordEdit->isVisible() && SavePasswordEdit->isChecked() == Preferences.LastDontSave) {
        Preferences.LastDontSave = !SavePasswordEdit->isChecked();
        try {
            Preferences.SaveFTP();
        } catch (const std::exception& e) {
            // A failed save is only logged, so the login still goes ahead and the new choice stays
            // in memory.
            LogException(e, 1);
        }
    }
    accept();
}

void TPasswordDlg::Ask(TSyncRec& rec, QWidget* parent) {
    TPasswordDlg dlg(rec, parent ? parent : QApplication::activeWindow());
    if (dlg.exec() != QDialog::Accepted) {
        // On cancel the user name, password and DontSave keep the values the caller passed in.
        rec.Cancelled = true;
        return;
    }
    rec.Cancelled = false;
    rec.User = dlg.UserEdit->text().toStdString();
    rec.Password = dlg.PassEdit->text().toStdString();
    rec.DontSave = !dlg.SavePasswordEdit->isChecked();
}

void InstallFTPLoginPrompt() {
    SetFTPLoginPrompt([](TSyncRec& rec) { TPasswordDlg::Ask(rec); });
}

void RemoveFTPLoginPrompt() {
    SetFTPLoginPrompt(nullptr);
}
