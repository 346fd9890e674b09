// The text window's commands that load another pair or change how it is
// compared: Open, Open Clipboard, the differences report, the rules
// commands, and help, each driven through its menu item.
#include "test_file_viewer_support.h"

#include "dlgComparisonReport.h"
#include "dlgRuleFreeForm.h"
#include "dlgSaveFiles.h"
#include "dlgTips.h"
#include "fvClipboardEntry.h"
#include "ruleFreeForm.h"
#include "zvAtomicFile.h"
#include "zvProcess.h"
#include "zvTestDialogs.h"
#include "zvTestHelpPages.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <map>

using namespace viewertest;

namespace {

namespace fs = std::filesystem;

// Installs the rules dialogs and resets the pending tip around each test, and gives the tests a
// way to open a focused pair and to run a command by its menu action.
class FileViewerCommandsTest : public FileViewerTest {
protected:
    void SetUp() override {
        FileViewerTest::SetUp();
        InstallRulesDialogs();
        ResetTipPending();
    }
    // The order mirrors SetUp: what this class added is taken away while the base fixture still
    // stands.
    void TearDown() override {
        RemoveRulesDialogs();
        FreeTipDialogs();
        FileViewerTest::TearDown();
    }
    // Writes left.txt and right.txt, waits for the comparison and focuses the list of the given
    // side, since Open and Open Clipboard act on the focused side. A second call writes the same
    // two names again.
    TFileViewerForm& Shown(const std::string& left, const std::string& right, int32_t side = 1) {
        TFileViewerForm& viewer = OpenAndWait(Write("left.txt", left), Write("right.txt", right));
        viewer.show();
        QCoreApplication::processEvents();
        viewer.List(side)->setFocus(Qt::OtherFocusReason);
        // The focus change must have reached the window before a command asks which side has it.
        QCoreApplication::processEvents();
        return viewer;
    }
    // Triggers the command's action and waits for any comparison it starts. The states are
    // refreshed and checked first, because a disabled QAction ignores trigger() and the test would
    // fail later for no clear reason.
    static void Run(TFileViewerForm& viewer, const char* command) {
        QAction* action = viewer.Action(command);
        // A failed ASSERT leaves this helper only, not the test that called it.
        ASSERT_NE(action, nullptr) << command;
        viewer.UpdateControls();
        ASSERT_TRUE(action->isEnabled()) << command;
        action->trigger();
        WaitDone(viewer);
    }
    static std::string Path(TFileViewerForm& viewer, int32_t side) {
        TEntry* entry = viewer.GetEntry(side);
        return entry ? entry->GetFullPath() : std::string("<none>");
    }
};

// ---- Open and Open Clipboard

TEST_F(FileViewerCommandsTest, OpenPutsTheChosenFileOnTheFocusedSideAndTheOtherSideStays) {
    for (int32_t side : {1, 2}) {
        SCOPED_TRACE(side);
        TFileViewerForm& viewer = Shown("a\nb\n", "a\nc\n", side);
        const std::string chosen = Write("chosen.txt", "a\nb\nc\n");
        // The other side is 3 - side: 1 gives 2 and 2 gives 1.
        const std::string kept = Path(viewer, 3 - side);
        std::string title, folder, name;
        // The handler is set before the command runs, because the command returns only after the
        // dialog has been answered.
        WhenShown<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle().toStdString();
            folder = d->directory().absolutePath().toStdString();
            // If the name field is not found, name stays empty and the check below fails.
            if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit")) name = edit->text().toStdString();
            ChooseFileWhenListed(d, QString::fromStdString(chosen));
            // QFileDialog makes accept() protected, so it is called through QDialog, where it is
            // public.
            static_cast<QDialog*>(d)->accept();
        });
        Run(viewer, "Open");
        EXPECT_EQ(title, side == 1 ? "Open File - Left Side" : "Open File - Right Side");
        EXPECT_EQ(folder, tmp.Path().string());
        EXPECT_EQ(name, side == 1 ? "left.txt" : "right.txt") << "the side's own file is proposed";
        EXPECT_EQ(Path(viewer, side), chosen);
        EXPECT_EQ(Path(viewer, 3 - side), kept);
        EXPECT_EQ(viewer.HeaderText(side), chosen);
        // The old pair had two rows; the lines a, b, c against either kept file give three.
        EXPECT_EQ(viewer.Comparison().GetRowCount(), 3) << "the new pair is compared";
        viewers.clear();
    }
}

TEST_F(FileViewerCommandsTest, OpenProposesATypedPathCutBackToWhatExistsOrTheOtherSidesFile) {
    fs::create_directories(tmp.Path() / "sub");
    struct TCase {
        const char* what;
        std::string typed; // into the left header; empty: the left side holds clipboard text
        std::string folder, name;
    };
    // In the first case neither "gone" nor x.txt exists, so the folder falls back to "sub" and the
    // name is taken from the right side. In the second the typed file gives both. In the third the
    // left side has no file, so both come from the right.
    const TCase cases[] = {
        {"a typed path cut back to its folder", (tmp.Path() / "sub" / "gone" / "x.txt").string(),
         (tmp.Path() / "sub").string(), "right.txt"},
        {"a typed existing file", (tmp.Path() / "right.txt").string(), tmp.Path().string(), "right.txt"},
        {"a side without a file takes the other's", "", tmp.Path().string(), "right.txt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFileViewerForm& viewer = Shown("a\n", "b\n");
        if (c.typed.empty()) {
            QGuiApplication::clipboard()->setText("clip\n");
            // The text lands on the left, the focused side, which then has no file of its own to
            // propose.
            Run(viewer, "OpenClipboard");
            viewer.List(1)->setFocus(Qt::OtherFocusReason);
        } else {
            QComboBox* header = viewer.Pane(1)->findChild<QComboBox*>();
            ASSERT_NE(header, nullptr);
            header->setFocus(Qt::MouseFocusReason);
            // With the old path selected, the typed one replaces it instead of being added to it.
            header->lineEdit()->selectAll();
            QTest::keyClicks(header->lineEdit(), QString::fromStdString(c.typed));
        }
        QCoreApplication::processEvents();
        // The starting value tells a name field that was not found from one that was empty.
        std::string folder, name = "<unread>";
        WhenShown<QFileDialog>([&](QFileDialog* d) {
            folder = d->directory().absolutePath().toStdString();
            if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit")) name = edit->text().toStdString();
            d->reject();
        });
        // OpenClick is called without Run's wait, so a comparison started in spite of the cancel
        // would still be running at the check below.
        viewer.OpenClick(1);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
        EXPECT_FALSE(viewer.IsComparing()) << "a cancelled dialog loads nothing";
        viewers.clear();
    }
}

TEST_F(FileViewerCommandsTest, OpenWithEditsKeptByTheSavePromptChangesNothing) {
    TFileViewerForm& viewer = Shown("a\nb\n", "a\nc\n");
    viewer.GoToItem(1, false);
    // Any edit serves here: unsaved changes on the left are what makes Open ask before it loads
    // another pair.
    QTest::keyClick(viewer.List(1), Qt::Key_Delete);
    ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    const std::string other = Write("other.txt", "x\n");
    // The handler for the save prompt is set inside the one for the file dialog, because the
    // prompt comes only after a file has been accepted.
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        ChooseFileWhenListed(d, QString::fromStdString(other));
        static_cast<QDialog*>(d)->accept();
        // The save prompt that follows: Cancel keeps the pair.
        WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* prompt) { prompt->reject(); });
    });
    Run(viewer, "Open");
    EXPECT_EQ(Path(viewer, 1), (tmp.Path() / "left.txt").string());
    EXPECT_TRUE(viewer.Comparison().HasEdits(1)) << "the edits stay";
    // The file on disk still has both lines, so the prompt saved nothing either.
    EXPECT_EQ(ReadWholeFile((tmp.Path() / "left.txt").string()), "a\nb\n");
}

TEST_F(FileViewerCommandsTest, OpenClipboardComparesTheClipboardTextOnTheFocusedSide) {
    TFileViewerForm& viewer = Shown("a\nb\n", "a\nb\n", 2);
    // The pair was equal; X against b makes it different, which proves that the clipboard text was
    // compared.
    QGuiApplication::clipboard()->setText("a\nX\n");
    Run(viewer, "OpenClipboard");
    EXPECT_NE(dynamic_cast<TClipboardEntry*>(viewer.GetEntry(2)), nullptr);
    EXPECT_EQ(viewer.HeaderText(2), "<clipboard>");
    EXPECT_EQ(Path(viewer, 1), (tmp.Path() / "left.txt").string());
    EXPECT_EQ(viewer.Comparison().GetResult(), tcrDifferent);
    EXPECT_TRUE(boxes.texts.empty());

    // Without text on the clipboard the pair shown stays.
    QGuiApplication::clipboard()->clear();
    // No wait follows, so the next checks would see a load that had been started by mistake.
    viewer.Action("OpenClipboard")->trigger();
    EXPECT_EQ(boxes.LastText(), "No text found on clipboard");
    EXPECT_FALSE(viewer.IsComparing());
    EXPECT_NE(dynamic_cast<TClipboardEntry*>(viewer.GetEntry(2)), nullptr);
    EXPECT_EQ(viewer.Comparison().GetRowCount(), 2);
}

// ---- The differences report

TEST_F(FileViewerCommandsTest, TheReportWritesThePairUnderTheWindowsFilterAndSelection) {
    // The selected numbers are items of the left list, counted from 0; present and absent are
    // words looked for in the written report.
    struct TCase {
        const char* what;
        bool justDifferences;
        std::vector<int32_t> selected; // items; empty: no selection
        std::vector<std::string> present, absent;
    };
    // Items 1 and 3 differ, so the filter keeps them and drops alpha and charlie. The selection 0,
    // 1, 3 makes two runs, 0 to 1 and 3, and leaves out only charlie.
    const TCase cases[] = {
        {"everything", false, {}, {"alpha", "BRAVO", "bravo", "DELTA"}, {}},
        {"the window's filter", true, {}, {"BRAVO", "DELTA"}, {"alpha", "charlie"}},
        {"one selected row", false, {3}, {"DELTA"}, {"alpha", "BRAVO"}},
        {"two runs of selected rows", false, {0, 1, 3}, {"alpha", "BRAVO", "DELTA"}, {"charlie"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFileViewerForm& viewer = Shown("alpha\nbravo\ncharlie\ndelta\n", "alpha\nBRAVO\ncharlie\nDELTA\n");
        if (c.justDifferences) viewer.ApplyPreset(dpJustDifferences);
        // Cleared first so that the rows picked for the case are the whole selection.
        viewer.List(1)->ClearSelection();
        for (int32_t item : c.selected)
            viewer.List(1)->SetSelected(item, true);
        const std::string out = (tmp.Path() / "report.txt").string();
        // A report left by the case before would make the check for the file pass without a new
        // one.
        fs::remove(out);
        bool selectable = false;
        WhenShown<TFCReportDlg>([&](TFCReportDlg* d) {
            // The state is read while the dialog is open, and is compared after the command with
            // whether rows were selected.
            selectable = d->PrintSelection->isEnabled();
            ClickControl(d->ToPlainText);
            // The box is clicked only when it is not checked yet, as a second click would turn it
            // off.
            if (selectable && !d->PrintSelection->isChecked()) ClickControl(d->PrintSelection);
            // This stands in for the question about the file name, so the report goes to a known
            // path without another dialog.
            d->AskFileName = [&](const TReportSaveChoice&) { return out; };
            d->SaveAsBtn->click();
        });
        Run(viewer, "Report");
        EXPECT_EQ(selectable, !c.selected.empty());
        EXPECT_TRUE(boxes.texts.empty()) << boxes.LastText();
        ASSERT_TRUE(fs::exists(out));
        const std::string text = ReadWholeFile(out);
        EXPECT_NE(text.find("left.txt"), std::string::npos) << text;
        EXPECT_NE(text.find("right.txt"), std::string::npos) << text;
        for (const std::string& word : c.present)
            EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
        for (const std::string& word : c.absent)
            EXPECT_EQ(text.find(word), std::string::npos) << word << "\n" << text;
        viewers.clear();
    }
}

TEST_F(FileViewerCommandsTest, TheReportWaitsForTheComparisonToEnd) {
    // Open does not wait, so the comparison is still running; the assertion makes sure of that
    // before the menu item is checked.
    TFileViewerForm& viewer = Open(Write("left.txt", "a\n"), Write("right.txt", "b\n"));
    ASSERT_TRUE(viewer.IsComparing());
    viewer.UpdateControls();
    EXPECT_FALSE(viewer.Action("Report")->isEnabled());
    WaitDone(viewer);
    EXPECT_TRUE(viewer.Action("Report")->isEnabled());
}

// ---- Rules

TEST_F(FileViewerCommandsTest, EditCurrentRulesStoresTheEditedSetAndComparesThePairUnderIt) {
    TRulesManager& manager = GlobalRulesManager();
    const fs::path rulesFile = manager.FileName;
    struct TCase {
        const char* what;
        bool removedFirst; // the set in use left the list before the edit
        bool accepted;
    };
    const TCase cases[] = {
        {"cancelled", false, false}, {"accepted", false, true}, {"set removed meanwhile", true, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The manager is shared, so each case loads the list anew to drop the changes of the one
        // before.
        manager.LoadFromFile(rulesFile.string());
        // The texts differ only in the case of one letter, so turning IgnoreCase over must change
        // the result of the comparison.
        TFileViewerForm& viewer = Shown("Hello\n", "hello\n");
        const TTextCompareResult before = viewer.Comparison().GetResult();
        const int32_t count = manager.GetCount();
        // The set in use: the checked item of Pick Rules.
        int32_t index = -1;
        // The index is found by matching the checked caption with the names of the sets; it stays
        // -1 when none matches, and the test stops there.
        viewer.BuildPickRulesMenu();
        for (QAction* a : viewer.PickRulesMenu()->actions())
            if (a->isChecked())
                for (int32_t i = 0; i < count; ++i)
                    if (manager.GetItem(i)->GetName() == a->text().toStdString()) index = i;
        ASSERT_GE(index, 0);
        // The shared pointer keeps the old set alive after Delete, for the checks of its name and
        // flag further down.
        const std::shared_ptr<const TRules> used = manager.GetItem(index);
        const bool ignoreCase = dynamic_cast<const TFreeForm1Rules&>(*used).IgnoreCase;
        if (c.removedFirst) manager.Delete(index);
        WhenShown<TFreeFormPropertiesDlg>([&](TFreeFormPropertiesDlg* d) {
            if (!c.accepted) return d->reject();
            // The check box is on the second page, which is brought up before the click.
            d->PageControl->setCurrentIndex(1);
            ClickControl(d->CharCaseEdit);
            d->OKBtn->click();
        });
        Run(viewer, "EditRules");
        if (!c.accepted) {
            // The pointers are compared: a cancelled edit must leave the same object in the list,
            // not an equal copy.
            EXPECT_EQ(manager.GetItem(index), used);
            EXPECT_FALSE(fs::exists(rulesFile)) << "nothing is written";
            EXPECT_EQ(viewer.Comparison().GetResult(), before);
        } else {
            // A set still listed is replaced in its place. One that was removed is added again at
            // the front, which also brings the count back to its old value.
            const int32_t at = c.removedFirst ? 0 : index;
            EXPECT_EQ(manager.GetCount(), count);
            const auto* edited = dynamic_cast<const TFreeForm1Rules*>(manager.GetItem(at).get());
            ASSERT_NE(edited, nullptr);
            EXPECT_EQ(edited->GetName(), used->GetName());
            EXPECT_EQ(edited->IgnoreCase, !ignoreCase);
            EXPECT_TRUE(fs::exists(rulesFile)) << "the rules file is written";
            EXPECT_NE(viewer.Comparison().GetResult(), before) << "the pair is compared under the edited set";
            viewer.BuildPickRulesMenu();
            EXPECT_TRUE(viewer.PickRulesMenu()->actions().at(at)->isChecked());
        }
        viewers.clear();
        // The file must be gone before the next case, which loads from that path and may check
        // that nothing was written.
        fs::remove(rulesFile);
    }
}

TEST_F(FileViewerCommandsTest, NewRulesPutsAnAcceptedSetFirstShowsTheOrderingTipOnceAndLeavesNothingWhenCancelled) {
    TRulesManager& manager = GlobalRulesManager();
    TFileViewerForm& viewer = Shown("Hello\n", "hello\n");
    const int32_t count = manager.GetCount();
    const std::string first = manager.GetItem(0)->GetName();
    // Emitting aboutToShow stands for opening the menu, so its items are read as the user would
    // find them. The command is then run from the last item, after a separator.
    const auto newRules = [&viewer] {
        emit viewer.PickRulesMenu()->aboutToShow();
        const QList<QAction*> items = viewer.PickRulesMenu()->actions();
        ASSERT_FALSE(items.isEmpty());
        ASSERT_EQ(items.back(), viewer.Action("NewRules")) << "the last item of Pick Rules";
        ASSERT_TRUE(items.at(items.size() - 2)->isSeparator());
        items.back()->trigger();
        WaitDone(viewer);
    };
    // Cancelling must leave the count and the first set as they were and bring up no tip.
    WhenShown<TFreeFormPropertiesDlg>([](TFreeFormPropertiesDlg* d) { d->reject(); });
    newRules();
    EXPECT_EQ(manager.GetCount(), count);
    EXPECT_EQ(manager.GetItem(0)->GetName(), first);
    EXPECT_EQ(Showing<TTipDlg>(), nullptr);

    // One name has an ampersand, which Qt menus read as a shortcut mark, while the stored name
    // must keep it as typed.
    for (const char* name : {"Mine & more", "Second"}) {
        SCOPED_TRACE(name);
        WhenShown<TFreeFormPropertiesDlg>([name](TFreeFormPropertiesDlg* d) {
            EXPECT_EQ(d->FileTypesEdit->text().toStdString(), "*.*");
            EXPECT_EQ(d->NameEdit->text().toStdString(), "");
            d->NameEdit->setText(QString::fromUtf8(name));
            d->OKBtn->click();
        });
        newRules();
        // Each accepted set goes to the front, so "Second" moves the one before it to index 1.
        EXPECT_EQ(manager.GetItem(0)->GetName(), name);
        EXPECT_EQ(manager.GetItem(0)->GetFileTypes(), "*.*");
        viewer.BuildPickRulesMenu();
        EXPECT_TRUE(viewer.PickRulesMenu()->actions().at(0)->isChecked()) << "the pair uses the new set";
        TTipDlg* tip = Showing<TTipDlg>();
        if (std::string(name) == "Second") {
            EXPECT_EQ(tip, nullptr) << "the tip shows once";
        } else {
            ASSERT_NE(tip, nullptr);
            EXPECT_EQ(tip->Title->text().toStdString(), "Associating rules with *.*");
            // The tip is closed so that finding none in the second round means that none was shown
            // again.
            tip->close();
        }
    }
    // Two sets were accepted and one was cancelled, so the list grew by two.
    EXPECT_EQ(manager.GetCount(), count + 2);
    EXPECT_TRUE(fs::exists(manager.FileName));
}

// ---- Help

TEST_F(FileViewerCommandsTest, ContentsOpensTheOverviewPageOrSaysHelpIsMissing) {
    TFileViewerForm& viewer = Shown("a\n", "b\n");
    // Without the help pages the user is told.
    SetHelpFolder((tmp.Path() / "nohelp").string());
    // The folder named above does not exist, so the key ends in a message and opens no page.
    QTest::keyClick(viewer.List(1), Qt::Key_F1);
    EXPECT_EQ(boxes.LastText(), "HTML help not installed");

    TRecordedHelp help(tmp.Path());
    viewer.Action("Contents")->trigger();
    // The page may open some time after the trigger, so the test waits up to 250 times 20 ms,
    // about five seconds.
    for (int i = 0; i < 250 && !help.HasOpened(); ++i)
        QTest::qWait(20);
    EXPECT_EQ(help.Opened(), help.Page("Overview_of_Zorvane.html"));
}

TEST_F(FileViewerCommandsTest, TheItemsStandInTheirMenusAndStayUnderNoEdit) {
    // Separators are listed as "-", so the checks on neighbours can include them.
    const auto captions = [](QMenu* menu) {
        std::vector<std::string> out;
        for (QAction* a : menu->actions())
            out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    };
    // A caption that is not found gives the size of the list. Two missing captions therefore do
    // not pass as neighbours, since size + 1 is not size.
    const auto indexOf = [](const std::vector<std::string>& list, const std::string& caption) {
        return static_cast<int>(std::find(list.begin(), list.end(), caption) - list.begin());
    };
    for (bool noEdit : {false, true}) {
        SCOPED_TRACE(noEdit);
        // The argument is set before the window is made, so the window is built under it.
        NoEditArgument = noEdit;
        TFileViewerForm& viewer = Shown("a\n", "b\n");
        viewer.UpdateControls();
        EXPECT_EQ(viewer.menuBar()->windowTitle().toStdString(), "Main Menu");
        std::map<std::string, std::vector<std::string>> menus;
        for (QAction* a : viewer.menuBar()->actions())
            if (a->menu()) menus[a->text().toStdString()] = captions(a->menu());
        const auto& file = menus["&File"];
        // Looking up a menu that is not there yields an empty list, so the size is checked before
        // the fixed positions are read.
        ASSERT_GE(file.size(), 3u);
        EXPECT_EQ(file[0], "&Open...");
        EXPECT_EQ(file[1], "Open &Clipboard");
        EXPECT_EQ(indexOf(file, "File Differences Report...") + 1, indexOf(file, "Comparison &Info"));
        // The report starts its own group, so the item just before it must be a separator.
        EXPECT_EQ(file[static_cast<size_t>(indexOf(file, "File Differences Report...")) - 1], "-");
        const auto& edit = menus["&Edit"];
        EXPECT_EQ(indexOf(edit, "&Copy") + 1, indexOf(edit, "Copy Both Sides to Clipboard"));
        EXPECT_EQ(indexOf(edit, "Copy Both Sides to Clipboard") + 1, indexOf(edit, "&Paste"));
        const auto& tools = menus["&Tools"];
        EXPECT_EQ(indexOf(tools, "&Pick Rules") + 1, indexOf(tools, "Edit Current &Rules..."));
        EXPECT_EQ(menus["&Help"], (std::vector<std::string>{"Contents and Index", "-", "&Support", "-",
                                                             "&About Zorvane"}));
        EXPECT_EQ(viewer.Action("Contents")->shortcut(), QKeySequence(Qt::Key_F1));
        // These commands must stay visible and enabled in both rounds, with editing allowed and
        // without.
        for (const char* name : {"Open", "OpenClipboard", "Report", "EditRules", "NewRules", "Contents", "About"}) {
            EXPECT_TRUE(viewer.Action(name)->isVisible()) << name;
            EXPECT_TRUE(viewer.Action(name)->isEnabled()) << name;
        }
        viewers.clear();
    }
    // The argument is global and would otherwise carry over to the tests that run later.
    NoEditArgument = false;
}

} // namespace
