// The password prompt of an encrypted zip offscreen: its captions, the
// warning shown only after a wrong password, typing and OK or Cancel, and
// the engine's question answered by it on the main thread.
#include "dlgZipPassword.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

void TypeInto(QLineEdit* edit, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

// Acts on the prompt once it is up.
void WhenShown(std::function<void(TZipPasswordDlg*)> act) {
    QTimer::singleShot(0, [act] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<TZipPasswordDlg*>(w); dlg && dlg->isVisible()) {
                act(dlg);
                return;
            }
        ADD_FAILURE() << "no password prompt shown";
    });
}

TEST(ZipPasswordDlgTest, ShowsTheArchiveAndTheWarningOnlyAfterAWrongPassword) {
    for (bool invalid : {false, true}) {
        TZipPasswordDlg dlg;
        TZipPassDlgRec record;
        record.Archive = "/home/user/archives/secret.zip";
        record.ShowInvalid = invalid;
        dlg.Setup(record);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Enter Password");
        EXPECT_EQ(dlg.Label3->text(), "Encrypted archive:");
        EXPECT_EQ(dlg.Label1->text(), "Password:");
        EXPECT_EQ(dlg.InvalidLbl->text(), "Password is incorrect.");
        EXPECT_EQ(dlg.InvalidLbl->isVisible(), invalid);
        EXPECT_TRUE(dlg.SpecPanel->text().endsWith("secret.zip"));
        EXPECT_EQ(dlg.PasswordEdit->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(dlg.OkBtn->isDefault());
        dlg.close();
    }
}

TEST(ZipPasswordDlgTest, TheEngineQuestionGetsWhatWasTypedOrACancel) {
    InstallZipPasswordDialog();
    WhenShown([](TZipPasswordDlg* dlg) {
        EXPECT_TRUE(dlg->InvalidLbl->isVisible());
        TypeInto(dlg->PasswordEdit, "s3cret");
        dlg->OkBtn->click();
    });
    std::string password;
    EXPECT_TRUE(AskZipPassword("/tmp/a.zip", password, true));
    EXPECT_EQ(password, "s3cret");

    WhenShown([](TZipPasswordDlg* dlg) {
        EXPECT_FALSE(dlg->InvalidLbl->isVisible());
        TypeInto(dlg->PasswordEdit, "ignored");
        dlg->CancelBtn->click();
    });
    EXPECT_FALSE(AskZipPassword("/tmp/a.zip", password, false));
    RemoveZipPasswordDialog();
    // Without the dialog nobody can answer: a cancel at once.
    EXPECT_FALSE(AskZipPassword("/tmp/a.zip", password, false));
}

} // namespace
