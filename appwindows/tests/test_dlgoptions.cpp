// The options dialog's frame and program pages over a real ini store: the
// page tree, what OK, Apply and Cancel store, and each control's key.
#include "options_fixture.h"

#include "TWLisTab.h"
#include "dlgOpenWith.h"
#include "entFactory.h"
#include "ruleFreeForm.h"
#include "zvAutoComplete.h"
#include "zvTestDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>

namespace {

// Lists each node before its children and puts one ">" in front for each level, so a child of
// Folder Viewer reads ">Colors". The flat list lets one comparison check order and nesting
// together.
QStringList TreeTexts(QTreeWidget* tree) {
    QStringList list;
    // Held in a std::function because the lambda calls itself and needs a name that its body can
    // capture.
    std::function<void(QTreeWidgetItem*, QString)> walk = [&](QTreeWidgetItem* item, QString indent) {
        list << indent + item->text(0);
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), indent + ">");
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), "");
    return list;
}

} // namespace

TEST_F(OptionsFixture, TreeShowsThePagesInOrderAndTheHeadingOfTheChosenOne) {
    TOptionsDlg& d = Open();
    EXPECT_EQ(d.windowTitle(), "Options");
    // Without a menu bar there is no Keyboard node.
    EXPECT_EQ(TreeTexts(d.OptionsTree),
              QStringList({"General", "Startup", "Confirmations", "Rules", "Folder Viewer", ">Colors", "Sync Options",
                           "File Viewer", ">Colors", ">Next Difference", "Fonts", "Open With", "Backups", "FTP",
                           ">Advanced", ">Firewall / Proxy", "Source Control"}));
    EXPECT_EQ(d.Heading->text(), "General Program Settings");
    EXPECT_EQ(d.PageControl->currentWidget()->objectName(), "tsGeneralPage");
    EXPECT_FALSE(d.ApplyBtn->isEnabled());
    // The path boxes complete typed paths.
    EXPECT_EQ(FindAutoComplete(d.BackupPathEdit) != nullptr, Preferences.AutoComplete);
    EXPECT_EQ(FindAutoComplete(d.SharedSessionsEdit) != nullptr, Preferences.AutoComplete);
    // Top-level item 4 is Folder Viewer, counted from General at 0, and its first child is Colors.
    // Choosing the node must move the page and the heading along.
    d.OptionsTree->setCurrentItem(d.OptionsTree->topLevelItem(4)->child(0));
    EXPECT_EQ(d.Heading->text(), "Folder Viewer Colors");
    EXPECT_EQ(d.PageControl->currentWidget()->objectName(), "tsMainColorsPage");
    // The opposite way round: showing a page from code must select its node in the tree.
    d.ShowPage(d.PageIndex("tsFirewallPage"));
    EXPECT_EQ(d.Heading->text(), "Firewall / Proxy Settings");
    EXPECT_EQ(d.OptionsTree->currentItem()->text(0), "Firewall / Proxy");
    ClickControl(d.ShowHintsEdit);
    EXPECT_TRUE(d.ApplyBtn->isEnabled());
    // Apply stores the change and goes back to disabled while the dialog stays open, so the
    // preference is already off without an OK.
    QTest::mouseClick(d.ApplyBtn, Qt::LeftButton);
    EXPECT_FALSE(d.ApplyBtn->isEnabled());
    EXPECT_FALSE(Preferences.Hints);
}

TEST_F(OptionsFixture, ASecondOkWithoutChangesLeavesTheStoreByteIdentical) {
    Open();
    Ok();
    const std::string first = Bytes(Ini());
    // Two empty files would be equal too, so the comparison below means something only if the
    // first OK wrote a file.
    ASSERT_FALSE(first.empty());
    Restart();
    Open();
    Ok();
    // Comparing bytes also catches a changed order or format and values that shift when they are
    // read and written again, which a check of single keys would miss.
    EXPECT_EQ(Bytes(Ini()), first);
}

TEST_F(OptionsFixture, StoredValuesNoControlOffersSurviveAnApply) {
    {
        // The block ends the store and its batch before Restart reads the file. The inner blocks
        // close one key before the next is opened, so each value lands under its own section.
        auto store = CreateSettingsStore(ssIni, Ini());
        TSettingsBatchGuard batch(*store);
        {
            TSettingsKeyGuard key(*store, "\\Settings");
            store->WriteInteger("ShowOnStartup", 7);
        }
        {
            TSettingsKeyGuard key(*store, "\\FileViewer");
            store->WriteInteger("ComparePriority", 5);
        }
        batch.End();
    }
    Restart();
    // Confirms that the number was loaded unchanged; if loading had replaced it, the rest would
    // prove nothing.
    ASSERT_EQ(Preferences.ShowOnStartup, 7);
    TOptionsDlg& d = Open();
    // With 7 stored no startup button is checked, and the priority box stands at -1. Saving must
    // read this as "unchanged" and not as a choice of its own.
    for (QRadioButton* b : d.Startup)
        EXPECT_FALSE(b->isChecked()) << b->text().toStdString();
    EXPECT_EQ(d.PriorityEdit->currentIndex(), -1);
    // An unrelated change gives Apply something to store. Apply and then OK save twice, and both
    // have to leave the two unknown values alone.
    ClickControl(d.ShowHintsEdit);
    QTest::mouseClick(d.ApplyBtn, Qt::LeftButton);
    Ok();
    Restart();
    EXPECT_EQ(Preferences.ShowOnStartup, 7);
    EXPECT_EQ(Preferences.ComparePriority, 5);
    EXPECT_FALSE(Preferences.Hints);
}

// Each control: the change a user makes, the key and value it stores, the
// stored default, and what the control shows after a restart.
TEST_F(OptionsFixture, EachControlWritesItsKeyAndReadsBackAfterARestart) {
    // Default and Changed are the texts in the file, not what the control displays. Change acts on
    // an open dialog, and Shows looks at a new one after the restart.
    struct TCase {
        const char* Key;
        const char* Name;
        const char* Default;
        const char* Changed;
        std::function<void(TOptionsDlg&)> Change;
        std::function<bool(TOptionsDlg&)> Shows;
    };
    // The helpers take a pointer to a member of the dialog, so one table can serve many widget
    // types. The returned functions hold copies and find the control when they are called, in
    // whichever dialog is open by then.
    auto click = [](auto member) { return [member](TOptionsDlg& d) { ClickControl(d.*member); }; };
    auto checked = [](auto member, bool on) { return [member, on](TOptionsDlg& d) { return (d.*member)->isChecked() == on; }; };
    auto type = [](auto member, const char* text) {
        // Selects the old text first, so the typed text replaces it and is not added to it.
        return [member, text](TOptionsDlg& d) {
            (d.*member)->selectAll();
            QTest::keyClicks(d.*member, text);
        };
    };
    auto shows = [](auto member, const char* text) {
        return [member, text](TOptionsDlg& d) { return (d.*member)->text() == text; };
    };
    // The stored value is not always what the control suggests. CopyBothSideBySideEdit and
    // SolidColorEdit store 0 when they are ticked, since their keys name the opposite. Priority
    // index 2 is stored as 4, and masks typed with a comma and a space come back joined by a
    // semicolon.
    const TCase cases[] = {
        {"\\Settings", "Hints", "1", "0", click(&TOptionsDlg::ShowHintsEdit), checked(&TOptionsDlg::ShowHintsEdit, false)},
        {"\\Settings", "BeepType", "0", "64", click(&TOptionsDlg::BeepAsterisk), checked(&TOptionsDlg::BeepAsterisk, true)},
        {"\\Scripting", "BeepWhenDone", "0", "1", click(&TOptionsDlg::ScriptBeepEdit),
         checked(&TOptionsDlg::ScriptBeepEdit, true)},
        {"\\Scripting", "CloseWhenDone", "0", "1", click(&TOptionsDlg::ScriptCloseEdit),
         checked(&TOptionsDlg::ScriptCloseEdit, true)},
        {"\\Scripting", "SharedPath", "", "/srv/scripts", type(&TOptionsDlg::SharedScriptsEdit, "/srv/scripts"),
         shows(&TOptionsDlg::SharedScriptsEdit, "/srv/scripts")},
        {"\\Settings", "ArchiveMasks", "*.zip;*.gz;*.tgz;*.tar;*.cab;*.jar;*.ear;*.war", "*.zip;*.7z",
         type(&TOptionsDlg::ArchiveMasksEdit, "*.zip, *.7z"), shows(&TOptionsDlg::ArchiveMasksEdit, "*.zip;*.7z")},
        {"\\Settings", "ShowOnStartup", "2", "3", [](TOptionsDlg& d) { ClickControl(d.Startup[3]); },
         [](TOptionsDlg& d) { return d.Startup[3]->isChecked(); }},
        {"\\Settings", "ConfirmFileCompare", "1", "0", click(&TOptionsDlg::StartupFileOnlyEdit),
         checked(&TOptionsDlg::StartupFileOnlyEdit, false)},
        {"\\Settings", "FileOnlyCompare", "2", "3", click(&TOptionsDlg::FOQCRulesEdit),
         checked(&TOptionsDlg::FOQCRulesEdit, true)},
        {"\\Settings", "AllowMultiInstances", "1", "0", click(&TOptionsDlg::MultiInstanceEdit),
         checked(&TOptionsDlg::MultiInstanceEdit, false)},
        {"\\Settings", "AllowMultipleViewers", "1", "0", click(&TOptionsDlg::MultiViewerEdit),
         checked(&TOptionsDlg::MultiViewerEdit, false)},
        {"\\Settings", "FileOnlySkipOnMismatch", "0", "1", click(&TOptionsDlg::FOSkipOnMismatchEdit),
         checked(&TOptionsDlg::FOSkipOnMismatchEdit, true)},
        {"\\Settings", "ConfirmFileCopy", "1", "0", click(&TOptionsDlg::ConfirmCopy), checked(&TOptionsDlg::ConfirmCopy, false)},
        {"\\Settings", "ConfirmOverwriteSysFile", "1", "0", click(&TOptionsDlg::ConfirmSysFile),
         checked(&TOptionsDlg::ConfirmSysFile, false)},
        {"\\Settings", "AudibleNotice", "0", "1", click(&TOptionsDlg::AudibleNoticeEdit),
         checked(&TOptionsDlg::AudibleNoticeEdit, true)},
        {"\\Settings", "SyncInteractive", "0", "2", [](TOptionsDlg& d) { ClickControl(d.SyncConfirm[2]); },
         [](TOptionsDlg& d) { return d.SyncConfirm[2]->isChecked(); }},
        {"\\Settings", "Recycle", "1", "0", click(&TOptionsDlg::UseRecycleBin), checked(&TOptionsDlg::UseRecycleBin, false)},
        {"\\Settings", "BackupOnCopy", "0", "1", click(&TOptionsDlg::BackupOnCopyEdit),
         checked(&TOptionsDlg::BackupOnCopyEdit, true)},
        {"\\Settings", "SccSilentCheckout", "0", "1",
         [](TOptionsDlg& d) { d.SccSilentCheckoutEdit->setChecked(true); },
         checked(&TOptionsDlg::SccSilentCheckoutEdit, true)},
        {"\\Settings", "AutoSave", "1", "0", click(&TOptionsDlg::AutoSaveSessionState),
         checked(&TOptionsDlg::AutoSaveSessionState, false)},
        {"\\Settings", "StripCDReadonly", "0", "1", click(&TOptionsDlg::StripCDReadonlyEdit),
         checked(&TOptionsDlg::StripCDReadonlyEdit, true)},
        {"\\FolderViewer", "UseStripes", "1", "0", click(&TOptionsDlg::MainStripesEdit),
         checked(&TOptionsDlg::MainStripesEdit, false)},
        {"\\FolderViewer", "ColoredFolders", "1", "0", click(&TOptionsDlg::ColoredFoldersEdit),
         checked(&TOptionsDlg::ColoredFoldersEdit, false)},
        {"\\FileViewer", "SaveState", "1", "0", click(&TOptionsDlg::SaveViewerStateEdit),
         checked(&TOptionsDlg::SaveViewerStateEdit, false)},
        {"\\FileViewer", "OpenToFirstDiff", "0", "1", click(&TOptionsDlg::OpenToFirstDiffEdit),
         checked(&TOptionsDlg::OpenToFirstDiffEdit, true)},
        {"\\FileViewer", "CopyBothOverUnder", "1", "0", click(&TOptionsDlg::CopyBothSideBySideEdit),
         checked(&TOptionsDlg::CopyBothSideBySideEdit, true)},
        {"\\FileViewer", "ComparePriority", "2", "4", [](TOptionsDlg& d) { d.PriorityEdit->setCurrentIndex(2); },
         [](TOptionsDlg& d) { return d.PriorityEdit->currentText() == "High"; }},
        {"\\FileViewer", "ContextLines", "6", "9", [](TOptionsDlg& d) { d.ContextLinesEdit->setValue(9); },
         [](TOptionsDlg& d) { return d.ContextLinesEdit->value() == 9; }},
        {"\\FileViewer", "SpaceIndent", "0", "1", [](TOptionsDlg& d) { d.IndentCharEdit->setCurrentIndex(1); },
         [](TOptionsDlg& d) { return d.IndentCharEdit->currentText() == "Spaces"; }},
        {"\\FileViewer", "UseStripes", "0", "1", click(&TOptionsDlg::ViewerStripesEdit),
         checked(&TOptionsDlg::ViewerStripesEdit, true)},
        {"\\FileViewer", "Crosshatch", "1", "0", [](TOptionsDlg& d) { d.SolidColorEdit->setChecked(true); },
         checked(&TOptionsDlg::SolidColorEdit, true)},
        {"\\Settings", "WalkSection", "1", "0", click(&TOptionsDlg::ByLineEdit), checked(&TOptionsDlg::ByLineEdit, true)},
        {"\\Settings", "WalkMode", "2", "1", [](TOptionsDlg& d) { ClickControl(d.WalkModeEdit[1]); },
         [](TOptionsDlg& d) { return d.WalkModeEdit[1]->isChecked(); }},
        {"\\Settings", "WalkBeep", "0", "1", click(&TOptionsDlg::WalkBeepEdit), checked(&TOptionsDlg::WalkBeepEdit, true)},
        {"\\FTP", "EMail", "guest@", "me@example.org", type(&TOptionsDlg::EMailEdit, "me@example.org"),
         shows(&TOptionsDlg::EMailEdit, "me@example.org")},
        {"\\FTP", "Timeout", "120", "30", type(&TOptionsDlg::FTPTimeoutEdit, "30"), shows(&TOptionsDlg::FTPTimeoutEdit, "30")},
        {"\\FTP", "TransferType", "0", "1", click(&TOptionsDlg::ftpASCIIEdit), checked(&TOptionsDlg::ftpASCIIEdit, true)},
        {"\\FTP", "LinkResolution", "0", "2", [](TOptionsDlg& d) { ClickControl(d.LinkResolution[2]); },
         [](TOptionsDlg& d) { return d.LinkResolution[2]->isChecked(); }},
        {"\\FTP", "NameMangling", "0", "1", [](TOptionsDlg& d) { ClickControl(d.NameMangling[1]); },
         [](TOptionsDlg& d) { return d.NameMangling[1]->isChecked(); }},
        {"\\FTP", "ListOpts", "0", "18", [](TOptionsDlg& d) {
             // The stored number has one bit for each box: boxes 1 and 4 give 2 + 16 = 18.
             ClickControl(d.ListOptsEdit[1]);
             ClickControl(d.ListOptsEdit[4]);
         },
         [](TOptionsDlg& d) { return d.ListOptsEdit[1]->isChecked() && d.ListOptsEdit[4]->isChecked(); }},
        {"\\Settings", "UseIndy9", "0", "1", [](TOptionsDlg& d) { d.FTPLibraryEdit->setCurrentIndex(1); },
         [](TOptionsDlg& d) { return d.FTPLibraryEdit->currentText() == "Indy 9"; }},
        {"\\FTP", "PASVMode", "0", "1", click(&TOptionsDlg::PASVModeEdit), checked(&TOptionsDlg::PASVModeEdit, true)},
        {"\\FTP", "UseFirewall", "0", "1", click(&TOptionsDlg::UseFirewallEdit), checked(&TOptionsDlg::UseFirewallEdit, true)},
        {"\\FTP", "ProxyPort", "21", "8021",
         [](TOptionsDlg& d) {
             // Ticking the firewall box changes a setting of its own; what is compared for this
             // case is the port.
             d.UseFirewallEdit->setChecked(true);
             d.ProxyPortEdit->selectAll();
             QTest::keyClicks(d.ProxyPortEdit, "8021");
         },
         shows(&TOptionsDlg::ProxyPortEdit, "8021")},
        {"\\FTP", "ProxyType", "0", "6",
         [](TOptionsDlg& d) {
             // Button 5 is stored as 6, so the number in the file is not the index of the button.
             d.UseFirewallEdit->setChecked(true);
             ClickControl(d.ProxyTypeEdit[5]);
         },
         [](TOptionsDlg& d) { return d.ProxyTypeEdit[5]->isChecked(); }},
    };
    // The defaults, as a first OK stores them.
    Open();
    // An OK without changes writes the defaults too, so all of them can be checked before any
    // control is touched.
    Ok();
    for (const TCase& c : cases)
        EXPECT_EQ(Stored(c.Key, c.Name), c.Default) << c.Key << "\\" << c.Name;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + "\\" + c.Name);
        // Each case starts without a file and therefore from the defaults. A change left by an
        // earlier case cannot hide a failure or cause one.
        std::filesystem::remove(Ini());
        Restart();
        c.Change(Open());
        Ok();
        EXPECT_EQ(Stored(c.Key, c.Name), c.Changed);
        // Drops the values in memory, so what the control shows next must come from the file.
        Restart();
        EXPECT_TRUE(c.Shows(Open()));
        // The dialog opened for Shows was not closed with OK or Cancel, so it is discarded before
        // the next case restarts.
        dlg.reset();
    }
}

TEST_F(OptionsFixture, CancelStoresTheEditedRulesAndOpenWithListsAndNothingElse) {
    // Two entries in a known order, so that moving the first one down gives Viewer before Editor.
    Preferences.OpenWith = {TOpenWithRec("Editor", "xdg-open"), TOpenWithRec("Viewer", "less")};
    Open();
    Ok();
    // Writes the rules as they are before the edit, so the file has a known starting state to
    // compare with.
    GlobalRulesManager().SaveToFile();
    const std::string ini = Bytes(Ini());
    // Moving the first set down needs a second one below it.
    ASSERT_GE(GlobalRulesManager().GetCount(), 2);
    const std::string firstRules = GlobalRulesManager().GetItem(0)->GetName();

    TOptionsDlg& d = Open();
    // The change that Cancel must drop. The two moves below it are the ones that must survive.
    ClickControl(d.ShowHintsEdit);
    d.RulesTable->SetItemIndex(0);
    QTest::mouseClick(d.MoveRulesDownBtn, Qt::LeftButton);
    d.AppTable->SetItemIndex(0);
    QTest::mouseClick(d.MoveAppDownBtn, Qt::LeftButton);
    Cancel();

    Restart();
    EXPECT_TRUE(Preferences.Hints); // not applied
    ASSERT_EQ(Preferences.OpenWith.size(), 2u);
    EXPECT_EQ(Preferences.OpenWith[0].Description, "Viewer");
    // A separate manager reads the file, so the check covers what was stored and not what the
    // global manager holds in memory.
    TRulesManager again;
    again.LoadFromFile(RulesFile());
    // The set that was first is now second, as after one press of the Down button.
    EXPECT_EQ(again.GetItem(1)->GetName(), firstRules);
    // Only the Open With section differs.
    auto withoutOpenWith = [](const std::string& text) {
        std::string out;
        bool skip = false;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            // The last line may lack a newline. Its end is then the end of the text, and the step
            // past it ends the loop.
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            // Each section header decides for the lines that follow, up to the next header. From
            // "[A]", "x=1", "[OpenWith]", "y=2" the first two remain. The header is skipped along
            // with its section.
            if (!line.empty() && line[0] == '[') skip = line.find("OpenWith") != std::string::npos;
            if (!skip) out += line + "\n";
            at = end + 1;
        }
        return out;
    };
    // Needed beside the next check: without it, a Cancel that stored nothing at all would pass as
    // well.
    EXPECT_NE(Bytes(Ini()), ini);
    EXPECT_EQ(withoutOpenWith(Bytes(Ini())), withoutOpenWith(ini));
}

TEST_F(OptionsFixture, AMissingShellExtensionIsReportedAndTheRestIsStored) {
    TOptionsDlg& d = Open();
    // The click below toggles the box, so it has to start unticked for the click to ask for the
    // extension.
    ASSERT_FALSE(d.ShellExtEdit->isChecked());
    EXPECT_FALSE(d.ShellExtSubmenuEdit->isEnabled());
    ClickControl(d.ShellExtEdit);
    EXPECT_TRUE(d.ShellExtSubmenuEdit->isEnabled());
    d.ShellExtSwitchesEdit->setText("-x");
    // Two settings that have nothing to do with the extension. Both must reach the store although
    // the same OK reports an error.
    ClickControl(d.ShowHintsEdit);
    ClickControl(d.AudibleNoticeEdit);
    Ok();
    // Exactly one message: the failure is reported once and does not set off others.
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_NE(boxes.errors[0].text.find("was not found"), std::string::npos) << boxes.errors[0].text;
    EXPECT_EQ(Stored("\\Settings", "Hints"), "0");
    EXPECT_EQ(Stored("\\Settings", "AudibleNotice"), "1");
    // The switches went to the shell extension's key before the failure.
    EXPECT_EQ(Open().ShellExtSwitchesEdit->text(), "-x");
}

TEST_F(OptionsFixture, SyncCombosOfferTheirDirectionsActionsAndPresetsRoundTrip) {
    struct TCase {
        // Direction 1 picks the right frame and 2 the left one; State is the index into that
        // frame's combos.
        int Direction, State;
        QStringList Items;
    } cases[] = {
        {1, 3, {"Leave alone", "Copy left to right", "Delete right"}},
        {1, 5, {"Leave alone", "Copy left to right"}},
        {1, 6, {"Leave alone", "Delete right"}},
        {2, 3, {"Leave alone", "Copy right to left", "Delete left"}},
        {2, 5, {"Leave alone", "Delete left"}},
        {2, 6, {"Leave alone", "Copy right to left"}},
    };
    TOptionsDlg& d = Open();
    for (const TCase& c : cases) {
        // The same state offers different choices on the two frames. State 6 can only be deleted
        // in the right frame but copied in the left one, and state 5 is the reverse.
        QComboBox* combo = (c.Direction == 1 ? d.SyncRightFrame : d.SyncLeftFrame)->Combos[size_t(c.State)];
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        EXPECT_EQ(items, c.Items) << c.Direction << " state " << c.State;
    }
    // The stored defaults as the combos show them.
    EXPECT_EQ(d.SyncRightFrame->Combos[3]->currentText(), "Copy left to right");
    EXPECT_EQ(d.SyncLeftFrame->Combos[4]->currentText(), "Copy right to left");
    Ok();
    // The character at a state's index is its action, counted from 0. In SyncRight index 3 holds
    // 2, shown above as "Copy left to right"; in SyncLeft index 4 holds 1, "Copy right to left".
    EXPECT_EQ(Stored("\\Settings", "SyncRight"), "0002020100");
    EXPECT_EQ(Stored("\\Settings", "SyncLeft"), "0000101100");

    TOptionsDlg& again = Open();
    QComboBox* orphan = again.SyncRightFrame->Combos[6];
    orphan->setCurrentIndex(orphan->findText("Delete right"));
    // Setting the index from code does not emit activated, which Qt sends for a user's choice. The
    // test emits it, so that the dialog learns of the change and enables Apply.
    emit orphan->activated(orphan->currentIndex());
    EXPECT_TRUE(again.ApplyBtn->isEnabled());
    ClickControl(again.SyncLeftFrame->JustSelectionEdit);
    Ok();
    // The digit at index 6 went from 0 to 4, "Delete right", and the others stayed. In SyncLeft
    // the click on the selection box turned the last digit from 0 to 1.
    EXPECT_EQ(Stored("\\Settings", "SyncRight"), "0002024100");
    EXPECT_EQ(Stored("\\Settings", "SyncLeft"), "0000101101");
}

TEST_F(OptionsFixture, AStoredActionOfTheOtherDirectionSelectsNothingAndStays) {
    // Index 3 holds 2, the copy from left to right, which the left frame does not offer for this
    // state.
    Preferences.ParseSyncOptions("0002101100", Preferences.SyncLeft);
    TOptionsDlg& d = Open();
    // The box shows no selection rather than a wrong one. The OK below must then write the 2 back
    // and not replace it by a default.
    EXPECT_EQ(d.SyncLeftFrame->Combos[3]->currentIndex(), -1);
    ClickControl(d.ShowHintsEdit);
    Ok();
    EXPECT_EQ(Stored("\\Settings", "SyncLeft"), "0002101100");
}

TEST_F(OptionsFixture, BackupChoicesAreCaptionedWithTheirNamesForAbcTxt) {
    Preferences.BackupOption = "*;old-$1";
    // $1 stands for the whole name matched by *, so abc.txt becomes abc.txt.bak. That is the
    // caption of choice 4, which is why that button is the one checked.
    Preferences.BackupMask = "*;$1.bak";
    TOptionsDlg& d = Open();
    QStringList captions;
    // Takes the six choices that produce a file name; the one at index 6 is the backup folder,
    // used in the next test.
    for (size_t k = 0; k < 6; ++k)
        captions << d.BackupMask[k]->text();
    EXPECT_EQ(captions, QStringList({"old-abc.txt", "~abc.txt", "abc.txt~", "abc.bak", "abc.txt.bak", "abc.bak.txt"}));
    EXPECT_TRUE(d.BackupMask[4]->isChecked());
    EXPECT_FALSE(d.BackupMask[0]->isEnabled()); // no backups asked for
    // The choices are enabled once backups are asked for, so this click has to come before the one
    // on the first choice.
    ClickControl(d.BackupOnSaveEdit);
    ASSERT_TRUE(d.BackupMask[0]->isEnabled());
    ClickControl(d.BackupMask[0]);
    Ok();
    EXPECT_EQ(Stored("\\Settings", "BackupMask"), "*;old-$1");
}

TEST_F(OptionsFixture, AMissingBackupFolderIsOfferedForCreation) {
    CreateEntryFactory();
    const std::string folder = (tmp.Path() / "backups").string();
    TOptionsDlg& d = Open();
    ClickControl(d.BackupOnCopyEdit);
    // Choosing the folder enables the path box. Keys typed into a disabled box would be lost,
    // hence the assertion before the typing.
    ClickControl(d.BackupMask[6]);
    ASSERT_TRUE(d.BackupPathEdit->isEnabled());
    QTest::keyClicks(d.BackupPathEdit, QString::fromStdString(folder));
    // Set before Ok because the question is asked and answered during that call.
    boxes.answers = {mrYes};
    Ok();
    ASSERT_GE(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "The folder " + folder + " does not exist.  Create it?");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(Stored("\\Settings", "BackupPath"), folder);
    // With the folder chosen, this marker is stored in place of a name pattern, and the path goes
    // to its own key.
    EXPECT_EQ(Stored("\\Settings", "BackupMask"), "<folder>");

    // Declined: nothing made, the path stored as typed.
    boxes.Clear();
    const std::string other = (tmp.Path() / "other").string();
    TOptionsDlg& again = Open();
    again.BackupPathEdit->setText(QString::fromStdString(other));
    boxes.answers = {mrNo};
    Ok();
    // The question is the only message: declining is not treated as an error.
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(Stored("\\Settings", "BackupPath"), other);

    // One that cannot be made is reported; the rest is stored all the same.
    boxes.Clear();
    // A plain file stands where the parent folder would have to be, so creating the folder below
    // it must fail. The stream is a temporary and closes the file at the end of the statement.
    std::ofstream(tmp.Path() / "plain") << "a file, no folder";
    const std::string deep = (tmp.Path() / "plain" / "deep").string();
    TOptionsDlg& third = Open();
    third.BackupPathEdit->setText(QString::fromStdString(deep));
    ClickControl(third.ShowHintsEdit);
    boxes.answers = {mrYes};
    Ok();
    // First the question, answered with yes, then the failure. The count is asserted because the
    // second text is read next.
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], "Unable to create " + deep);
    EXPECT_EQ(Stored("\\Settings", "BackupPath"), deep);
    EXPECT_EQ(Stored("\\Settings", "Hints"), "0");
    FreeEntryFactory();
}
