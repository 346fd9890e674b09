// The settings import and export wizards offscreen: the pages each kind of
// file leads to, the lists and summary, Cancel, and the flags handed back.
#include "dlgSettingsTransfer.h"

#include "ruleManager.h"
#include "sesCriteria.h"
#include "sesSessions.h"
#include "zvAtomicFile.h"
#include "zvFileAPI.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestDialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Appends a session node that holds only its left path, under the key "1". Tests read "1" back to
// tell whose copy of a session is stored: /a is the fixture's Alpha, /their/a the one from the
// archive. The tree takes ownership of the node.
void AddSession(TParameterList& tree, const std::string& name, const std::string& left) {
    auto item = std::make_unique<TListParameter>(name);
    item->List.SetString("1", left);
    tree.Add(std::move(item));
}

// Turns every row into one string in list order, such as "[x] Gamma", so a single vector
// comparison covers count, order, text and check marks. A partly checked row would read "[ ] " as
// well, since only Qt::Checked gives the cross.
std::vector<std::string> ListTexts(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back((list->item(i)->checkState() == Qt::Checked ? "[x] " : "[ ] ") +
                      list->item(i)->text().toStdString());
    return out;
}

// The members are the receiving user's data, and the wizards work on them through the pointers
// from Sources(). Tests press the real buttons and then look into the same members for the
// outcome. The order of declaration matters: dlg comes last and so is destroyed first, before the
// objects it points to, and the temporary folder goes last.
class SettingsWizards : public ::testing::Test {
protected:
    void SetUp() override {
        InitCriteriaLock();
        store = CreateSettingsStore(ssXML, tmp / "ZV2.xml");
        // Only the path is set; nothing is saved here. That lets the Cancel test take the absence
        // of this file as proof that the wizard wrote no sessions.
        sessions.FileName = tmp / "Sessions.xml";
        rules.LoadFromFile(tmp / "Rules.xml");
        AddSession(sessions.OwnSessions, "Alpha", "/a");
        AddSession(sessions.OwnSessions, "Beta", "/b");
        // Gives the recent list some content, so that comparing it after a cancelled import means
        // something.
        sessions.AddRecentSession("Alpha", skOwn);
        sessions.AddRecentSession("Beta", skOwn);
    }
    // The pointers are borrowed: the fixture stays the owner and must outlive any dialog given
    // them. StoreKind has to name the same kind that SetUp() created the store with.
    TSettingsSources Sources() {
        TSettingsSources s;
        s.Prefs = &prefs;
        s.Sessions = &sessions;
        s.Rules = &rules;
        s.Store = store.get();
        s.StoreKind = ssXML;
        return s;
    }
    // A settings archive of another user: options, sessions Alpha and Gamma, rules A and B.
    std::string OtherUsersArchive() {
        TZVPreferences other;
        // A marker value. After a finished import prefs must hold 13, after a cancelled one
        // anything else.
        other.MRUSize = 13;
        TSessionManager theirs(true);
        // One name that clashes with the fixture's sessions and one that is new, so the sessions
        // page has to treat both cases.
        AddSession(theirs.OwnSessions, "Alpha", "/their/a");
        AddSession(theirs.OwnSessions, "Gamma", "/their/g");
        TRulesManager theirRules;
        TParameterList sets;
        for (const char* name : {"A", "B"}) {
            auto set = std::make_unique<TListParameter>(name);
            set->List.SetString("RulesClass", "TFreeForm1Rules");
            // Builds the file type from the set's name, which is why the rules page later shows "A
            // (*.A)" and "B (*.B)".
            set->List.SetString("FileTypes", std::string("*.") + name);
            sets.Add(std::move(set));
        }
        theirRules.SetSets(sets);
        TSettingsSources s;
        s.Prefs = &other;
        s.Sessions = &theirs;
        s.Rules = &theirRules;
        TExportEverything what;
        what.Sessions = ExportableSessions(theirs);
        // Positions in theirRules, not names: 0 is A and 1 is B, so both sets go into the archive.
        what.Rules = {0, 1};
        const std::string zip = tmp / "their.zip";
        // Has to run while the local managers are alive, since s only points to them. The caller
        // gets nothing but the path of the finished file.
        ExportEverything(zip, s, what);
        return zip;
    }
    // Starts a new wizard, enters the file name and presses Next, so a test begins on the page the
    // file leads to. A wizard from an earlier call is replaced. The ASSERT leaves only this
    // helper: after a failure the name is not entered, and the caller's own page checks still run.
    void Open(const std::string& file) {
        dlg = std::make_unique<TImportDlg>(nullptr, Sources());
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->FilenameEdit->setText(QString::fromStdString(file));
        Next();
    }
    // Goes through a mouse click, so a disabled button stays without effect just as it would for a
    // user. On the confirmation page the same call is Finish.
    void Next() { QTest::mouseClick(dlg->NextBtn, Qt::LeftButton); }
    std::string Summary() const { return dlg->SummaryLabel->text().toStdString(); }

    TTempFolder tmp;
    TSettingsErrorBoxes boxes;
    TZVPreferences prefs;
    std::unique_ptr<TZVSettings> store;
    TSessionManager sessions{true};
    TRulesManager rules;
    std::unique_ptr<TImportDlg> dlg;
};

TEST_F(SettingsWizards, AnArchiveLeadsThroughEveryPageAndImportsWhatIsChecked) {
    Open(OtherUsersArchive());
    EXPECT_EQ(dlg->CurrentPage(), TImportDlg::pgWhat);
    EXPECT_TRUE(dlg->BackBtn->isEnabled());
    EXPECT_TRUE(dlg->OptionsCheck->isChecked());
    EXPECT_TRUE(dlg->SessionsCheck->isChecked());
    EXPECT_TRUE(dlg->RulesCheck->isChecked());
    EXPECT_FALSE(dlg->MenusCheck->isEnabled());
    Next();
    EXPECT_EQ(dlg->CurrentPage(), TImportDlg::pgSessions);
    // Alpha exists here already: red and unchecked.
    EXPECT_EQ(ListTexts(dlg->SessionsList), (std::vector<std::string>{"[ ] Alpha", "[x] Gamma"}));
    EXPECT_EQ(dlg->SessionsList->item(0)->foreground().color(), QColor(Qt::red));
    Next();
    EXPECT_EQ(dlg->CurrentPage(), TImportDlg::pgRules);
    EXPECT_EQ(ListTexts(dlg->ZV2RulesList), (std::vector<std::string>{"[x] A (*.A)", "[x] B (*.B)"}));
    Next();
    EXPECT_EQ(dlg->CurrentPage(), TImportDlg::pgConfirm);
    EXPECT_EQ(dlg->NextBtn->text(), "&Finish");
    // Only Gamma is checked among the sessions, hence the 1, and as it is new here there is no
    // line about replacing.
    EXPECT_EQ(Summary(), "Program options will be imported\n1 session(s) will be imported\n"
                         "2 rules definition(s) will be imported");
    // Two steps back lead from the confirmation over the rules to the sessions. Checking Alpha
    // there and going forward again shows that the summary is made anew and Gamma's check
    // survived: 2 sessions, 1 of them existing.
    QTest::mouseClick(dlg->BackBtn, Qt::LeftButton);
    QTest::mouseClick(dlg->BackBtn, Qt::LeftButton);
    dlg->SessionsList->item(0)->setCheckState(Qt::Checked);
    Next();
    Next();
    EXPECT_EQ(Summary(), "Program options will be imported\n2 session(s) will be imported\n"
                         "  replacing 1 existing sessions\n2 rules definition(s) will be imported");
    Next();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->Result(), isfOptions | isfSessions | isfRules);
    EXPECT_EQ(prefs.MRUSize, 13);
    // The left path tells a real replacement from a session merely kept: it was /a before Finish.
    EXPECT_EQ(sessions.GetSessionParams("Alpha", skOwn)->GetString("1"), "/their/a");
    EXPECT_EQ(rules.GetItem(0)->GetName(), "A");
    EXPECT_EQ(rules.GetItem(1)->GetName(), "B");
}

TEST_F(SettingsWizards, CancelChangesNothingNotEvenTheRecentSessions) {
    // A copy, not a reference, so the later comparison is with the list as it was before the
    // wizard opened.
    const auto recent = sessions.RecentSessions;
    const std::string before = ReadWholeFile(OtherUsersArchive());
    // This is the archive OtherUsersArchive() wrote in the statement above.
    Open(tmp / "their.zip");
    // Three steps pass the choice, sessions and rules pages, so Cancel comes at the last moment,
    // with everything already picked.
    Next();
    Next();
    Next();
    ASSERT_EQ(dlg->CurrentPage(), TImportDlg::pgConfirm);
    QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(sessions.RecentSessions, recent);
    EXPECT_EQ(sessions.GetSessionParams("Alpha", skOwn)->GetString("1"), "/a");
    // A negative index means there is no session of that name.
    EXPECT_LT(sessions.IndexOfSession("Gamma", skOwn), 0);
    EXPECT_FALSE(FileExists(sessions.FileName));
    EXPECT_NE(prefs.MRUSize, 13);
}

TEST_F(SettingsWizards, EachKindOfFileOpensItsOwnPage) {
    TParameterList one;
    AddSession(one, "Solo", "/s");
    TSessionManager writer(true);
    // A separate manager writes the file, so Solo never enters the fixture's own sessions.
    writer.OwnSessions.Assign(one);
    writer.SaveToFile(tmp / "s.zvse", sfBinary);
    rules.SaveToFile(tmp / "r.zvru", rfBinary);
    WriteFileAtomically(tmp / "v1.ini", "[Sessions]\nWork=C:\\A/C:\\B/*.txt/-*.bak//x/2/-1/257\n"
                                        "<Untitled>=/x/y\n");
    // Both .ini files differ only in what they contain: a [Sessions] section leads straight to the
    // sessions page, [Settings] to the choice page.
    WriteFileAtomically(tmp / "options.ini", "[Settings]\nMRUSize=11\n");
    // Well-formed and with a settings root, but with nothing inside that can be imported. The
    // wizard still moves on, with every box unchecked.
    WriteFileAtomically(tmp / "junk.xml", "<zv_settings><other/></zv_settings>");
    struct TCase {
        const char* file;
        int page;
        bool options, sessions, rules;
    };
    // Each row gives the page reached by the first Next and the boxes expected to be checked.
    // Files of sessions or rules alone pass over the choice page, yet its boxes are set to match.
    const TCase cases[] = {
        {"s.zvse", TImportDlg::pgSessions, false, true, false},
        {"r.zvru", TImportDlg::pgRules, false, false, true},
        {"v1.ini", TImportDlg::pgSessions, false, true, false},
        {"options.ini", TImportDlg::pgWhat, true, false, false},
        {"junk.xml", TImportDlg::pgWhat, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        Open(tmp / c.file);
        EXPECT_EQ(dlg->CurrentPage(), c.page);
        EXPECT_EQ(dlg->OptionsCheck->isChecked(), c.options);
        EXPECT_EQ(dlg->SessionsCheck->isChecked(), c.sessions);
        EXPECT_EQ(dlg->RulesCheck->isChecked(), c.rules);
        EXPECT_FALSE(dlg->MenusCheck->isEnabled());
    }
    // The version-1 file: one session, the untitled entry left out.
    Open(tmp / "v1.ini");
    EXPECT_EQ(ListTexts(dlg->SessionsList), std::vector<std::string>{"[x] Work"});
    // With sessions as the only part chosen, the rules page is skipped on the way to the
    // confirmation.
    Next();
    EXPECT_EQ(dlg->CurrentPage(), TImportDlg::pgConfirm);
    Next();
    EXPECT_EQ(dlg->Result(), isfSessions);
    EXPECT_EQ(sessions.GetSessionParams("Work", skOwn)->GetInteger("Display"), 125);
    // A file offering nothing: Finish imports nothing and hands back 0.
    Open(tmp / "junk.xml");
    Next();
    EXPECT_EQ(dlg->CurrentPage(), TImportDlg::pgConfirm);
    EXPECT_EQ(Summary(), "");
    Next();
    EXPECT_EQ(dlg->Result(), 0);
}

TEST_F(SettingsWizards, AMissingFileIsRefusedOnTheFirstPage) {
    // Open() is not used because it would press Next before the buttons could be checked with an
    // empty file name.
    dlg = std::make_unique<TImportDlg>(nullptr, Sources());
    dlg->show();
    EXPECT_FALSE(dlg->NextBtn->isEnabled());
    EXPECT_FALSE(dlg->BackBtn->isEnabled());
    dlg->FilenameEdit->setText(QString::fromStdString(tmp / "nowhere.zip"));
    // Any name enables Next. Whether the file exists is found out when the button is pressed, and
    // the wizard then stays on its page.
    EXPECT_TRUE(dlg->NextBtn->isEnabled());
    Next();
    EXPECT_EQ(dlg->CurrentPage(), TImportDlg::pgFile);
    // Asserted rather than expected, since the next lines index the first box.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], SystemErrorMessage(ENOENT));
    EXPECT_EQ(boxes.kinds[0], mtError);
}

// Walks one wizard through three choices. With sessions or rules alone the single list page
// already offers Finish; with everything, the sessions page offers Next and the rules page
// follows.
TEST_F(SettingsWizards, ExportWizardPagesFollowTheChoice) {
    TExportDlg exportDlg(nullptr, Sources());
    exportDlg.show();
    EXPECT_EQ(ListTexts(exportDlg.SessionsList), (std::vector<std::string>{"[x] Alpha", "[x] Beta"}));
    EXPECT_TRUE(exportDlg.PasswordsCheck->isEnabled());
    exportDlg.RulesRadio->setChecked(true);
    EXPECT_FALSE(exportDlg.PasswordsCheck->isEnabled());
    QTest::mouseClick(exportDlg.NextBtn, Qt::LeftButton);
    EXPECT_EQ(exportDlg.CurrentPage(), TExportDlg::pgRules);
    EXPECT_EQ(exportDlg.NextBtn->text(), "&Finish");
    QTest::mouseClick(exportDlg.BackBtn, Qt::LeftButton);
    exportDlg.SessionsRadio->setChecked(true);
    QTest::mouseClick(exportDlg.NextBtn, Qt::LeftButton);
    EXPECT_EQ(exportDlg.CurrentPage(), TExportDlg::pgSessions);
    EXPECT_EQ(exportDlg.NextBtn->text(), "&Finish");
    exportDlg.SessionsList->item(0)->setCheckState(Qt::Unchecked);
    // Called directly to write the file without the save dialog that Finish brings up. The wizard
    // stays open on the sessions page, so the test can go back and choose again.
    exportDlg.ExportTo(tmp / "out.zvse", false);
    TParameterList read;
    TSessionManager::ReadSessionsFrom(tmp / "out.zvse", read);
    ASSERT_EQ(read.Count(), 1);
    EXPECT_EQ(read.Items[0]->Name, "Beta");
    // Just the file name is remembered, without its folder.
    EXPECT_EQ(exportDlg.SessionsName, "out.zvse");

    QTest::mouseClick(exportDlg.BackBtn, Qt::LeftButton);
    exportDlg.EverythingRadio->setChecked(true);
    QTest::mouseClick(exportDlg.NextBtn, Qt::LeftButton);
    EXPECT_EQ(exportDlg.CurrentPage(), TExportDlg::pgSessions);
    EXPECT_EQ(exportDlg.NextBtn->text(), "&Next >");
    QTest::mouseClick(exportDlg.NextBtn, Qt::LeftButton);
    EXPECT_EQ(exportDlg.CurrentPage(), TExportDlg::pgRules);
    // Finish: the save dialog, answered as the user would.
    const std::string zip = tmp / "mine.zip";
    // Polled, not timed: the dialog may take a while to show on a loaded machine.
    QTimer answer;
    // The timer must be running before Finish is clicked: the click does not return until the save
    // dialog is closed, so only a callback inside that wait can answer it.
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QFileDialog* d = Showing<QFileDialog>()) {
            // Stopped first, so that no later tick answers the dialog a second time while it is
            // closing.
            answer.stop();
            d->selectFile(QString::fromStdString(zip));
            // Invoked by name because accept() is protected in QFileDialog.
            QMetaObject::invokeMethod(d, "accept");
        }
    });
    answer.start();
    QTest::mouseClick(exportDlg.NextBtn, Qt::LeftButton);
    EXPECT_EQ(exportDlg.result(), QDialog::Accepted);
    EXPECT_TRUE(FileExists(zip));
}

TEST_F(SettingsWizards, TheSupportDialogExportsThePackage) {
    TSupportDlg support(nullptr);
    support.show();
    const std::string zip = tmp / "ZV Support.zip";
    QTimer answer;
    answer.setInterval(10);
    std::string proposed;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QFileDialog* d = Showing<QFileDialog>()) {
            answer.stop();
            // Read before selectFile() replaces the selection, as this is the name the program
            // itself proposed. first() needs a list that is not empty, hence the check.
            if (!d->selectedFiles().isEmpty()) proposed = QFileInfo(d->selectedFiles().first()).fileName().toStdString();
            d->selectFile(QString::fromStdString(zip));
            QMetaObject::invokeMethod(d, "accept");
        }
    });
    answer.start();
    QTest::mouseClick(support.ExportBtn, Qt::LeftButton);
    EXPECT_EQ(proposed, "ZV Support.zip");
    EXPECT_TRUE(FileExists(zip));
    // A zip keeps the names of its entries as plain text in its headers, so a search of the raw
    // bytes finds one without unpacking.
    EXPECT_NE(ReadWholeFile(zip).find("SysInfo.txt"), std::string::npos);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.LastText();
}

} // namespace
