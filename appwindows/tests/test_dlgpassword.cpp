// The FTP login prompt offscreen in its three forms: what it shows, what a
// user types and ticks, and what comes back to the site.
#include "dlgPassword.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Answers the prompt as a user would once it shows.
void AnswerWhenShown(const std::function<void(TPasswordDlg&)>& answer) {
    // The zero timer fires only once an event loop runs, so the answer has to be queued before Ask
    // shows the prompt and waits.
    QTimer::singleShot(0, [answer] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = dynamic_cast<TPasswordDlg*>(w); dlg && dlg->isVisible()) {
                // Return at once, because the answer closes the prompt and the widget list was
                // taken before that.
                answer(*dlg);
                return;
            }
    });
}

// A file that cannot be opened gives an empty string, so a later find fails the test instead of
// throwing.
std::string ReadIni(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Inserting over the full selection replaces the old text and passes through the edit's validator,
// which setText would bypass.
void Type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    edit->insert(text);
}

// Preferences outlives a single test, so LastDontSave is kept and put back. The settings go to an
// ini file in tmp, which is removed only after TearDown has released them.
class PasswordDlgTest : public testing::Test {
protected:
    void SetUp() override {
        lastDontSave = Preferences.LastDontSave;
        InitGlobalSettings(ssIni, tmp / "zv.ini");
    }
    void TearDown() override {
        FreeGlobalSettings();
        Preferences.LastDontSave = lastDontSave;
    }
    bool lastDontSave = false;
    TTempFolder tmp;
};

TEST_F(PasswordDlgTest, EachFormShowsItsFields) {
    struct TCase {
        const char* Title;
        bool AskUser, Account;
        bool UserShown, SaveShown;
        const char* Prompt;
        int Height;
    } cases[] = {
        {"Enter Password", false, false, false, true, "&Password:", 158},
        {"Invalid Login", true, false, true, true, "&Password:", 171},
        {"Enter Account", false, true, false, false, "Account:", 158},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        TSyncRec rec;
        // The host carries a user and a port to show that the label repeats it unchanged.
        rec.Host = "user@ftp.example.com:2121";
        rec.User = "user";
        rec.AskUser = c.AskUser;
        rec.AccountMode = c.Account;
        TPasswordDlg dlg(rec);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle().toStdString(), c.Title);
        EXPECT_EQ(dlg.UserEdit->isVisible(), c.UserShown);
        EXPECT_EQ(dlg.SavePasswordEdit->isVisible(), c.SaveShown);
        EXPECT_EQ(dlg.PasswordPrompt->text().toStdString(), c.Prompt);
        // The form that asks for a user is taller than the others, 171 against 158.
        EXPECT_EQ(dlg.height(), c.Height);
        EXPECT_EQ(dlg.HostLabel->text().toStdString(), rec.Host);
        EXPECT_EQ(dlg.PassEdit->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(dlg.OKBtn->isDefault());
        dlg.reject();
    }
}

TEST_F(PasswordDlgTest, AnswersComeBackAndTheSaveChoiceIsRemembered) {
    Preferences.LastDontSave = false;
    TSyncRec rec;
    rec.Host = "user@host";
    rec.User = "user";
    rec.AskUser = true;
    AnswerWhenShown([](TPasswordDlg& dlg) {
        EXPECT_TRUE(dlg.SavePasswordEdit->isChecked()) << "the last choice was to save";
        Type(dlg.UserEdit, "other");
        Type(dlg.PassEdit, "typed secret");
        dlg.SavePasswordEdit->click();
        dlg.OKBtn->click();
    });
    TPasswordDlg::Ask(rec);
    EXPECT_FALSE(rec.Cancelled);
    EXPECT_EQ(rec.User, "other");
    EXPECT_EQ(rec.Password, "typed secret");
    EXPECT_TRUE(rec.DontSave);
    EXPECT_TRUE(Preferences.LastDontSave);
    // The ini file is read while the settings are still open, so the value must have been written
    // by Ask and not by FreeGlobalSettings.
    EXPECT_NE(ReadIni(tmp / "zv.ini").find("LastDontSave=1"), std::string::npos) << "saved at once";

    // The second prompt depends on the first: its save box starts cleared because LastDontSave is
    // now true.
    TSyncRec cancelled;
    cancelled.Host = "user@host";
    AnswerWhenShown([](TPasswordDlg& dlg) {
        EXPECT_FALSE(dlg.SavePasswordEdit->isChecked());
        Type(dlg.PassEdit, "not sent");
        dlg.CancelBtn->click();
    });
    TPasswordDlg::Ask(cancelled);
    EXPECT_TRUE(cancelled.Cancelled);
    // The typed text must not reach the record when the prompt is cancelled.
    EXPECT_EQ(cancelled.Password, "");
}

} // namespace
