// The folder window's reports, Refresh Selection, the Minor switch, the
// recent sessions and the session picker, the log pane's current line and
// the toolbar set-up, driven as the user would on real trees.
#include "folder_window_fixture.h"

#include "dlgComparisonReport.h"
#include "dlgOperation.h"
#include "dlgSessionWizard.h"
#include "dlgToolbarConfig.h"
#include "opDialogs.h"
#include "opWindows.h"
#include "sesRoot.h"
#include "zvCmdLine.h"
#include "zvTestBoxes.h"
#include "zvTestDialogs.h"
#include "zvTestShots.h"
#include "zvWindowHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolBar>

namespace foldertest {
namespace {

class WindowCommandsTest : public TFolderWindowFixture {
protected:
    void BuildTrees() override {
        WriteStateFiles();
        WriteFile(left() / "d" / "in.txt", "in");
        WriteFile(right() / "d" / "in.txt", "in");
    }
    void Select(std::initializer_list<const char*> paths, int32_t sides = 3) {
        list().ClearSelection();
        for (const char* path : paths) {
            const int32_t row = RowOf(path);
            ASSERT_GE(row, 0) << path;
            form->Listing->MoveCurrentRow(row);
            list().ClearSelection();
        }
        for (const char* path : paths) list().SetRowSides(RowOf(path), sides);
        form->UpdateCommands();
    }
    // Runs the item, writes the report its dialog offers as plain text, and reads it back.
    template <typename T> std::string WriteReport(QAction* item, const fs::path& out) {
        bool shown = false;
        WhenShown<T>([&](T* dlg) {
            shown = true;
            dlg->ToPlainText->click();
            dlg->AskFileName = [&](const TReportSaveChoice&) { return out.string(); };
            dlg->SaveAsBtn->click();
        });
        item->trigger();
        EXPECT_TRUE(shown);
        return ReadFile(out);
    }
    TTestBoxes boxes;
    TTestBoxesInstalled installed{boxes};
};

TEST_F(WindowCommandsTest, TheFolderReportIsWrittenFromTheWindow) {
    const std::string text =
        WriteReport<TDCReportDlg>(form->Action("DirectoryComparisonReport1"), tmp_.Path() / "folders.txt");
    // The window's filter (all pairs shown) chose the filter; its base folders head the report.
    EXPECT_NE(text.find("Mode:  All Files"), std::string::npos) << text;
    EXPECT_NE(text.find(left().string()), std::string::npos) << text;
    EXPECT_NE(text.find(right().string()), std::string::npos) << text;
    for (const char* name : {"only.txt", "ronly.txt", "b.txt", "d"})
        EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
    EXPECT_TRUE(boxes.errors.empty());
}

TEST_F(WindowCommandsTest, ASitesPasswordNeverReachesTheReports) {
    // The base folders as typed into the path bar, a password and all.
    CurrentSession->LeftFolder = "ftp://ann:s3cret@127.0.0.1/pub";
    CurrentSession->RightFolder = "ftp://bob:0ther@127.0.0.1/pub";
    const std::string folders =
        WriteReport<TDCReportDlg>(form->Action("DirectoryComparisonReport1"), tmp_.Path() / "folders.txt");
    Select({"b.txt"});
    const std::string files =
        WriteReport<TFCReportDlg>(form->Action("FileDifferencesReport1"), tmp_.Path() / "files.txt");
    for (const std::string& text : {folders, files}) {
        EXPECT_NE(text.find("ftp://ann@127.0.0.1/pub"), std::string::npos) << text;
        EXPECT_NE(text.find("ftp://bob@127.0.0.1/pub"), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find("0ther"), std::string::npos) << text;
    }
}

TEST_F(WindowCommandsTest, TheFileReportTakesTheSelectedFilePairsAndIsOnlyOfferedForFiles) {
    Select({"d"});
    EXPECT_FALSE(form->Action("FileDifferencesReport1")->isEnabled());
    Select({"a.txt", "d"});
    EXPECT_FALSE(form->Action("FileDifferencesReport1")->isEnabled());
    Select({"b.txt"});
    ASSERT_TRUE(form->Action("FileDifferencesReport1")->isEnabled());
    const std::string one =
        WriteReport<TFCReportDlg>(form->Action("FileDifferencesReport1"), tmp_.Path() / "one.txt");
    EXPECT_NE(one.find("newer"), std::string::npos) << one;
    EXPECT_NE(one.find("older"), std::string::npos) << one;
    EXPECT_NE(one.find("b.txt"), std::string::npos) << one;

    // Two rows from the listing's popup: both pairs, each under its name.
    Select({"a.txt", "b.txt"});
    const std::string two =
        WriteReport<TFCReportDlg>(form->Action("FileDifferencesReport2"), tmp_.Path() / "two.txt");
    EXPECT_NE(two.find("a.txt"), std::string::npos) << two;
    EXPECT_NE(two.find("same"), std::string::npos) << two;
    EXPECT_NE(two.find("newer"), std::string::npos) << two;

    // Two files of different rows, one on each side, are compared with each other.
    list().ClearSelection();
    list().SetRowSides(RowOf("only.txt"), 1);
    list().SetRowSides(RowOf("ronly.txt"), 2);
    form->UpdateCommands();
    const std::string crossed =
        WriteReport<TFCReportDlg>(form->Action("FileDifferencesReport1"), tmp_.Path() / "crossed.txt");
    EXPECT_NE(crossed.find("only.txt"), std::string::npos) << crossed;
    EXPECT_NE(crossed.find("ronly.txt"), std::string::npos) << crossed;
    EXPECT_NE(crossed.find("left only"), std::string::npos) << crossed;
    EXPECT_NE(crossed.find("right only"), std::string::npos) << crossed;
    EXPECT_TRUE(boxes.errors.empty());
}

TEST_F(WindowCommandsTest, RefreshSelectionRereadsTheSelectedFolders) {
    auto* d = static_cast<TFolderCompare*>(PairOf("d"));
    CurrentSession->ExpandFolder(d);
    WaitIdle();
    WriteFile(left() / "d" / "new.txt", "new");
    Select({"d"});
    EXPECT_TRUE(form->Action("RefreshSelection1")->isVisible());
    Select({"a.txt"});
    EXPECT_FALSE(form->Action("RefreshSelection1")->isVisible());
    Select({"d"});
    form->Action("RefreshSelection1")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return RowOf("d/new.txt") >= 0; })) << "the new file did not show";
    EXPECT_EQ(PairOf("d/new.txt")->State.load(), csLeftOnly);
}

TEST_F(WindowCommandsTest, MinorDifferencesCountAsMatchesWhileTheSwitchIsOn) {
    ApplyEnginePreferences();
    TEntryCompare* b = PairOf("b.txt");
    // A content comparison found only unimportant differences.
    b->Content = crSimilar;
    b->UpdateState(true);
    ASSERT_EQ(b->State.load(), csLeftNewer);
    QAction* button = form->Action("IgnoreUnimportantBtn");
    QAction* item = form->Action("IgnoreUnimportant1");
    ASSERT_TRUE(button->isVisible());
    button->trigger();
    EXPECT_TRUE(Preferences.SimilarAreExact);
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(b->State.load(), csExact);
    item->trigger();
    EXPECT_FALSE(Preferences.SimilarAreExact);
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(b->State.load(), csLeftNewer);
}

TEST_F(WindowCommandsTest, TheSessionMenuListsTheRecentSessionsAndOpensThem) {
    for (const char* name : {"First", "Second"}) {
        CurrentSession->SetName(name);
        CurrentSession->SetLocked(false);
        CurrentSession->Save(true);
    }
    form->SessionChanged();
    QMenu* session = form->findChild<QMenu*>("Session1");
    std::vector<QString> items;
    bool afterSeparator = false;
    for (QAction* a : session->actions()) {
        if (a->isSeparator() && a->property("tag").toInt() == 9999) afterSeparator = true;
        if (afterSeparator && a->objectName().startsWith("RecentSession")) items.push_back(a->text());
    }
    EXPECT_EQ(items, (std::vector<QString>{"&1 Second", "&2 First"}));
    EXPECT_EQ(session->actions().last()->objectName(), "Exit1");
    session->actions()[session->actions().indexOf(form->findChild<QAction*>("RecentSession2"))]->trigger();
    WaitLoaded();
    EXPECT_EQ(CurrentSession->Name, "First");
}

TEST_F(WindowCommandsTest, ThePickerFollowsTheSessionsTheWizardStarts) {
    const auto pickerItems = [this] {
        QStringList names;
        for (int i = 0; i < form->SessionPicker->count(); ++i) names << form->SessionPicker->itemText(i);
        return names.join(", ").toStdString();
    };
    WhenShown<TSessionWizardDlg>([&](TSessionWizardDlg* wizard) {
        wizard->NextBtn->click();
        wizard->ctGeneral->setChecked(true);
        wizard->NextBtn->click();
        wizard->genLeftBaseEdit->setEditText(QString::fromStdString(left().string()));
        wizard->genRightBaseEdit->setEditText(QString::fromStdString(right().string()));
        for (int guard = 0; guard < 10 && wizard->isVisible(); ++guard) {
            if (wizard->CurrentPage() == 19) wizard->sesNameEdit->setEditText("Wizarded");
            wizard->NextBtn->click();
        }
    });
    form->Action("NewSession1")->trigger();
    WaitLoaded();
    ASSERT_EQ(CurrentSession->Name, "Wizarded");
    EXPECT_NE(pickerItems().find("Wizarded"), std::string::npos) << pickerItems();
    EXPECT_EQ(form->SessionPicker->currentText(), "Wizarded");

    // An empty session from the wizard is the untitled one, and the picker says so.
    WhenShown<TSessionWizardDlg>([&](TSessionWizardDlg* wizard) {
        wizard->StartEmptySession->setChecked(true);
        wizard->NextBtn->click();
    });
    form->Action("NewSession1")->trigger();
    WaitLoaded();
    ASSERT_EQ(CurrentSession->Name, UntitledSessionName);
    EXPECT_EQ(form->SessionPicker->currentText(), "<untitled>") << pickerItems();
    EXPECT_NE(pickerItems().find("Wizarded"), std::string::npos) << pickerItems();
    KeepShot(form.get(), "folder-window-untitled");
}

TEST_F(WindowCommandsTest, TheLogShowsItsCurrentLineHighlightedOnlyWhileItHasTheFocus) {
    for (int i = 0; i < 3; ++i) form->LogDisplay->QueueLogLine("line " + std::to_string(i), 0);
    ASSERT_TRUE(PumpUntil([&] { return form->LogDisplay->count() >= 3; }));
    form->LogDisplay->setCurrentRow(1);
    const QColor highlight = form->LogDisplay->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor base = form->LogDisplay->palette().color(QPalette::Base);
    ASSERT_NE(highlight, base);
    auto rowColour = [&](int row) {
        const QImage shot = form->LogDisplay->viewport()->grab().toImage();
        const QRect r = form->LogDisplay->visualItemRect(form->LogDisplay->item(row));
        return shot.pixelColor(r.right() - 3, r.center().y());
    };
    form->Listing->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return !form->LogDisplay->hasFocus(); }));
    EXPECT_EQ(rowColour(1), base);
    EXPECT_EQ(rowColour(0), base);
    form->LogDisplay->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return form->LogDisplay->hasFocus(); }));
    EXPECT_EQ(rowColour(1), highlight);
    EXPECT_EQ(rowColour(0), base);
}

TEST_F(WindowCommandsTest, TheRenameDialogStandsOverTheWindowWhollyOnTheScreen) {
    RegisterAllOperationDialogs();
    InstallOperationWindows(form.get());
    InstallDialogPlacement();
    const QRect area = ScreenAvailableAreas().value(0);
    form->setGeometry(area.left() + 30, area.top() + 30, area.width() * 3 / 4, area.height() * 3 / 4);
    QApplication::processEvents();
    Select({"a.txt", "b.txt"});
    QRect placed;
    // The dialog comes after the scan of the selection, however long that takes.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<TOperationDlg*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) return;
        watch.stop();
        QApplication::processEvents();
        placed = dlg->frameGeometry();
        KeepShot(dlg, "rename-dialog");
        dlg->reject();
    });
    watch.start();
    form->Action("Rename1")->trigger();
    watch.stop();
    UninstallOperationWindows();
    ASSERT_FALSE(placed.isEmpty());
    EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                       << placed.height();
    EXPECT_LE((placed.center() - form->frameGeometry().center()).manhattanLength(), 4)
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height() << " over "
        << form->frameGeometry().x() << "," << form->frameGeometry().y() << " " << form->frameGeometry().width()
        << "x" << form->frameGeometry().height();
}

TEST_F(WindowCommandsTest, CustomizeToolbarsListsEveryButtonAndTurnsHiddenOnesOn) {
    const std::vector<QString> actions = {"Compare Contents", "Copy", "Copy to Folder", "Move", "Delete", "Rename",
                                          "Touch", "Synchronize to Right", "Synchronize to Left", "Custom Sync",
                                          "Save Snapshot of Folder"};
    bool listed = false;
    WhenShown<TToolbarConfigDlg>([&](TToolbarConfigDlg* dlg) {
        listed = true;
        dlg->ToolbarList->setCurrentIndex(dlg->ToolbarList->findText("Actions"));
        std::vector<QString> names;
        std::vector<bool> checked;
        for (int i = 0; i < dlg->ButtonList->count(); ++i) {
            names.push_back(dlg->ButtonList->item(i)->text());
            checked.push_back(dlg->ButtonList->item(i)->checkState() == Qt::Checked);
        }
        EXPECT_EQ(names, actions);
        EXPECT_EQ(checked, (std::vector<bool>{true, true, true, false, true, false, false, true, true, false, true}));
        for (int i = 0; i < dlg->ButtonList->count(); ++i)
            EXPECT_FALSE(dlg->ButtonList->item(i)->icon().isNull());
        KeepShot(dlg, "customize-toolbars");
        dlg->ButtonList->item(3)->setCheckState(Qt::Checked);
        dlg->ButtonList->item(9)->setCheckState(Qt::Checked);
        dlg->ToolbarList->setCurrentIndex(dlg->ToolbarList->findText("View"));
        std::vector<QString> view;
        for (int i = 0; i < dlg->ButtonList->count(); ++i) view.push_back(dlg->ButtonList->item(i)->text());
        EXPECT_EQ(view, (std::vector<QString>{"Expand All Folders", "Collapse All Folders", "Select All",
                                              "Select All Files", "Refresh", "Full Refresh", "Cancel", "Options",
                                              "Exit Program"}));
        for (int i : {5, 7, 8}) dlg->ButtonList->item(i)->setCheckState(Qt::Checked);
        dlg->BigButtonsEdit->setChecked(true);
        dlg->OKBtn->click();
    });
    form->Action("MenuConfig1")->trigger();
    ASSERT_TRUE(listed);
    for (const char* name : {"MoveBtn", "SyncBtn", "FullRefreshBtn", "OptionsBtn", "ExitBtn"})
        EXPECT_TRUE(form->Action(name)->isVisible()) << name;
    auto* view = form->findChild<QToolBar*>("ViewBar");
    EXPECT_EQ(view->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QApplication::processEvents();
    KeepShot(form.get(), "folder-window-large-buttons");
}

} // namespace
} // namespace foldertest
