// The table window driven as a user would: loading through its dialogs,
// the grid and status, filters, moving between differences, go to row,
// find, the column menu, dropped files, copies, the export and the report.
#include "DblLB.h"
#include "celModalAnswerer.h"
#include "clCompare.h"
#include "dlgRules.h"
#include "dlgSmall.h"
#include "frmCellara.h"
#include "zvPdfPages.h"
#include "zvRunProgram.h"
#include "zvTempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QMenu>
#include <QMimeData>
#include <QPrinter>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each test gets its own form, temporary folder and dialog answerer. The form reaches the user in
// two ways that are caught here: modal dialogs are answered by `dialogs`, which keeps their titles
// and texts, and plugin message boxes end up in `boxes`.
class CellaraWindow : public ::testing::Test {
protected:
    TTempFolder temp{"zv-celwin"};
    std::vector<std::string> boxes;
    std::unique_ptr<TModalAnswerer> dialogs = std::make_unique<TModalAnswerer>();
    std::unique_ptr<TCellaraForm> form;

    void SetUp() override {
        // The lambda keeps a pointer to this fixture, so TearDown has to take it out before the
        // fixture dies.
        SetPluginBoxPresenter([this](TPluginBox, const std::string& text) { boxes.push_back(text); });
        // The settings are shared by the whole process. They are set before the form is made, so
        // nothing an earlier test left behind can steer it.
        TCellaraSettings s;
        s.WalkMode = 0;
        s.WalkSection = false;
        SetCellaraSettings(s);
        form = std::make_unique<TCellaraForm>();
        form->resize(1000, 600);
        form->show();
    }
    void TearDown() override {
        // The form goes first, while the presenter can still take a message from it; only then are
        // the presenter and the shared settings put back.
        form.reset();
        SetPluginBoxPresenter(nullptr);
        SetCellaraSettings(TCellaraSettings());
    }
    std::string File(const std::string& name, const std::string& text) {
        const std::string path = temp / name;
        // Binary mode keeps the line ends as given. The unnamed stream closes at the end of the
        // statement, so the file is complete on return; an existing file of that name is replaced,
        // which the reload test uses.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    void Load(const std::string& left, const std::string& right) {
        form->LoadFiles(left, right, 0, true);
    }
    void Settings(const std::function<void(TCellaraSettings&)>& change) {
        form->ChangeSettings(change);
    }
    // The left row number the caret row shows, "" for none.
    std::string Caret() const { return form->RowNumberText(1); }
    // The text must match exactly; nullptr means the menu does not offer the item, which some
    // tests expect.
    QAction* Item(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
};

// Keyed rows 1..20 with a value each; the right side changes the values of
// the rows given.
std::string Table(const std::vector<int>& changed = {}) {
    std::string text = "id,name,amount\n";
    for (int k = 1; k <= 20; ++k) {
        const bool change = std::find(changed.begin(), changed.end(), k) != changed.end();
        // Two digits make text order and number order the same. With k = 3 changed the line is
        // "03,name3x,30.5", and it is row 4 of the file because the heading is row 1.
        const std::string id = (k < 10 ? "0" : "") + std::to_string(k);
        text += id + ",name" + std::to_string(k) + (change ? "x" : "") + "," + std::to_string(k * 10) + ".5\n";
    }
    return text;
}

TEST_F(CellaraWindow, ACancelledRulesFileBringsUpTheConfigureAndRulesDialogs) {
    Load(File("l.csv", Table()), File("r.csv", Table({3})));
    // No rules file has been given to the answerer yet, so the first dialog is cancelled and the
    // others follow in this order.
    EXPECT_EQ(dialogs->titles, (std::vector<std::string>{"Select Rules File", "Configure Left File",
                                                         "Configure Right File", "Data Compare Rules"}));
    EXPECT_EQ(form->windowTitle(), "l.csv [Cellara]");
    EXPECT_EQ(form->List->GetRowCount(), 20);
    EXPECT_EQ(form->StatusText(), "1 line(s) different");
    EXPECT_EQ(form->Comparison().ColumnHeading(1), u"name");

    // A chosen rules file stands for both dialogs.
    TRules rules;
    form->Comparison().SaveToRules(rules);
    // Column 1 is the name, the only column in which the two files differ. With it removed the
    // second load has to report a match.
    rules.Columns.at(1).Handling = chRemoved;
    const std::string zvcl = temp / "rules.zvcl";
    rules.SaveToFile(zvcl);
    // Titles pile up over loads, so they are cleared to see only those of the next one.
    dialogs->titles.clear();
    dialogs->rulesFile = zvcl;
    Load(File("l.csv", Table()), File("r.csv", Table({3})));
    EXPECT_EQ(dialogs->titles, (std::vector<std::string>{"Select Rules File"}));
    EXPECT_EQ(form->StatusText(), "Files match");
    EXPECT_EQ(form->Comparison().RemovedColumnCount(), 1);
}

TEST_F(CellaraWindow, TheStatusCountsLinesAndSectionsAndTheFiltersPickRows) {
    const std::string left = File("l.csv", Table());
    // The changed rows form the runs 2-5, 8-10 and 14-16: 4 + 3 + 3 = 10 lines in 3 sections. The
    // section count is expected only where it is smaller than the line count, as the single
    // changed line above shows.
    Load(left, File("r.csv", Table({2, 3, 4, 5, 8, 9, 10, 14, 15, 16})));
    EXPECT_EQ(form->StatusText(), "10 line(s) different, in 3 section(s)");
    // The filter is a set of bits. Bit 1 stands for matching rows, so 14 (2 + 4 + 8) leaves the 10
    // differing ones, 1 leaves the 20 - 10 = 10 matching ones and 15 shows all 20.
    form->ApplyFilter(14);
    EXPECT_EQ(form->List->GetRowCount(), 10);
    form->ApplyFilter(1);
    EXPECT_EQ(form->List->GetRowCount(), 10);
    form->ApplyFilter(15);
    EXPECT_EQ(form->List->GetRowCount(), 20);
    EXPECT_TRUE(form->ShowAllAction->isChecked());
    // Component buttons: the setting that shows them, then only the differing rows' bits.
    QAction* componentBar = nullptr;
    for (QMenu* menu : form->findChildren<QMenu*>())
        if (menu->title() == "Toolbars") componentBar = Item(menu, "Component");
    ASSERT_NE(componentBar, nullptr);
    componentBar->trigger();
    EXPECT_TRUE(form->Settings().UseComponent);
    EXPECT_TRUE(form->ComponentActions[0]->isVisible());
    form->ComponentActions[0]->trigger(); // match off
    EXPECT_EQ(form->FilterBits(), 14);
    EXPECT_TRUE(form->JustDiffAction->isChecked());
    EXPECT_EQ(form->List->GetRowCount(), 10);

    // Left only and right only rows: their own bits.
    std::string shorter = Table({3, 9, 15});
    // Cuts everything from the line of id 20 to the end but keeps the newline before it. The right
    // side then has three changed rows and lacks one, which makes 4 different lines, none next to
    // another.
    shorter.erase(shorter.find("\n20,") + 1);
    Load(left, File("r2.csv", shorter));
    EXPECT_EQ(form->StatusText(), "4 line(s) different");
    // Bit 2 stands for rows found only on the left; here that is id 20 alone.
    form->ApplyFilter(2);
    ASSERT_EQ(form->List->GetRowCount(), 1);
    form->MoveCaret(0);
    EXPECT_EQ(Caret(), "21"); // the heading is the file's row 1
    EXPECT_EQ(form->RowNumberText(2), "");
}

TEST_F(CellaraWindow, NextAndPreviousFollowTheWalkSettings) {
    // All rows are shown, so the walk has matching rows to pass over.
    form->ApplyFilter(15);
    // Ids 4, 5 and 12 differ. Caret() gives file rows, which are one higher: 5, 6 and 13.
    Load(File("l.csv", Table()), File("r.csv", Table({4, 5, 12})));
    form->MoveCaret(0);
    // Mode 0: stops silently; the buttons show whether there is more.
    form->NextDifference();
    EXPECT_EQ(Caret(), "5");
    form->NextDifference();
    EXPECT_EQ(Caret(), "6");
    form->NextDifference();
    EXPECT_EQ(Caret(), "13");
    EXPECT_FALSE(form->NextAction->isEnabled());
    // The count is taken before the extra step, so an unchanged count proves that no message came
    // up at the end.
    const size_t shown = boxes.size();
    form->NextDifference();
    EXPECT_EQ(Caret(), "13");
    EXPECT_EQ(boxes.size(), shown);
    form->PreviousDifference();
    EXPECT_EQ(Caret(), "6");

    // Sections: the next section's start, backwards by section starts only.
    Settings([](TCellaraSettings& s) { s.WalkSection = true; });
    form->MoveCaret(0);
    form->NextDifference();
    EXPECT_EQ(Caret(), "5");
    form->NextDifference();
    EXPECT_EQ(Caret(), "13");
    form->PreviousDifference();
    EXPECT_EQ(Caret(), "5");

    // Mode 1 wraps; mode 2 without a window list warns.
    Settings([](TCellaraSettings& s) {
        s.WalkMode = 1;
        s.WalkSection = false;
    });
    // The caret stands on 5. Two steps lead over 6 to 13, the last difference, and the third wraps
    // round to 5.
    form->NextDifference();
    form->NextDifference();
    EXPECT_EQ(Caret(), "13");
    form->NextDifference();
    EXPECT_EQ(Caret(), "5");
    Settings([](TCellaraSettings& s) { s.WalkMode = 2; });
    // The caret is on the first difference, so there is nothing before it to go to.
    form->PreviousDifference();
    EXPECT_EQ(boxes.back(), "Prev difference not found.");
    // Only matching rows are shown now. The differences still exist, so the message must differ
    // from the one for having reached the end.
    form->ApplyFilter(1);
    form->NextDifference();
    EXPECT_EQ(boxes.back(), "Differences hidden by display filter");
}

TEST_F(CellaraWindow, GoToRowAndFindMoveTheCaret) {
    // Unsorted on disk: the sorted order's row numbers are found.
    std::string left = Table(), right = Table({7});
    Load(File("l.csv", left), File("r.csv", right));
    EXPECT_TRUE(form->GoToRow(2, 15));
    EXPECT_EQ(form->RowNumberText(2), "15");
    EXPECT_EQ(form->FocusedSide, 2);
    // The file has 21 rows with its heading, so 99 cannot be found.
    EXPECT_FALSE(form->GoToRow(1, 99));
    EXPECT_EQ(boxes.back(), "Row number not found");

    form->MoveCaret(0);
    // The text is in capitals and name7x stands only on the right, so this covers both a search
    // that ignores case and one that looks beyond the left side. Caret() still gives the left row,
    // 8.
    form->Find("NAME7X", false, false);
    EXPECT_EQ(Caret(), "8");
    // No other cell holds the text, and the row already found must not be reported again.
    form->FindAgain();
    EXPECT_EQ(boxes.back(), "Match not found");
    form->MoveCaret(0);
    // The caret already stands on the row of name1, and the match is expected there, not further
    // down at name10.
    form->Find("name1", true, true);
    EXPECT_EQ(Caret(), "2");
    // With the last argument true a part of a cell's word is not enough: "ame1" occurs inside
    // name1 but must not be found.
    form->Find("ame1", false, true);
    EXPECT_EQ(boxes.back(), "Match not found");
    form->Find("", false, false);
    EXPECT_EQ(boxes.back(), "Nothing to search for");

    // The dialog: typing 12 over the shown number goes there.
    dialogs->custom = [](QWidget& w) {
        auto* go = dynamic_cast<TGoToDlg*>(&w);
        if (!go) return false;
        go->GoToEdit->selectAll();
        // The selection makes the typing replace the number shown. The field must drop the letter
        // x and keep 12.
        QTest::keyClicks(go->GoToEdit, "x12");
        EXPECT_EQ(go->GoToEdit->text(), "12");
        EXPECT_TRUE(go->SortedLabel->isVisible());
        // The earlier GoToRow left the focus on the right side, so the left one is chosen here for
        // Caret() to show the row asked for.
        go->LeftBtn->setChecked(true);
        go->accept();
        return true;
    };
    form->ShowGoToDialog();
    EXPECT_EQ(Caret(), "12");
    EXPECT_EQ(form->GoToRowNumber, 12);

    // The context-menu key: the grid menu; its first item makes the left heading a row.
    form->FocusedSide = 1;
    QTest::keyClick(form->List, Qt::Key_Menu);
    QMenu* grid = nullptr;
    for (QMenu* m : form->findChildren<QMenu*>())
        if (m->isVisible() && Item(m, "First Line is Data")) grid = m;
    ASSERT_NE(grid, nullptr);
    Item(grid, "First Line is Data")->trigger();
    grid->close();
    EXPECT_EQ(form->LastPending(), plHeadings);
    EXPECT_FALSE(form->Comparison().GetReader(1)->HasHeading);
    EXPECT_TRUE(form->FirstLineLeft->isChecked());
}

TEST_F(CellaraWindow, TheColumnMenuRedoesOnlyThePendingLevel) {
    Load(File("l.csv", Table()), File("r.csv", Table({3})));
    TComparison& cmp = form->Comparison();
    ASSERT_EQ(cmp.CompareCount(), 3);
    EXPECT_EQ(cmp.ColumnHandling(0), chKey);

    // A new menu is built for each step, so its items fit the present state of the columns. A
    // failed ASSERT inside the lambda leaves only the lambda, and the test goes on.
    auto run = [&](int32_t column, const QString& item) {
        QMenu* menu = form->BuildColumnMenu(column);
        QAction* a = Item(menu, item);
        ASSERT_NE(a, nullptr) << item.toStdString();
        a->trigger();
        menu->close();
    };
    // The one difference lies in the name column. The files become similar instead of different,
    // yet the line is still counted, and only the summary has to be made again.
    run(1, "Unimportant Column");
    EXPECT_EQ(form->LastPending(), plSummary);
    EXPECT_EQ(cmp.ColumnHandling(1), chUnimportant);
    EXPECT_EQ(cmp.Result(), drSimilar);
    EXPECT_EQ(form->StatusText(), "1 line(s) different");
    // Taken before the item is triggered, because the test relies only on the setting being
    // flipped, not on which way it stood.
    const bool numeric = cmp.ColumnNumeric(2); // as the values made it
    run(2, "Numeric Column");
    EXPECT_EQ(form->LastPending(), plRecompare);
    EXPECT_NE(cmp.ColumnNumeric(2), numeric);
    // With the name column gone no difference is left, and two of the three columns are still
    // compared.
    run(1, "Remove This Column");
    EXPECT_EQ(form->LastPending(), plSummary);
    EXPECT_EQ(form->StatusText(), "Files match");
    EXPECT_EQ(cmp.CompareCount(), 2);
    // Restore is offered once a column is removed.
    QMenu* menu = form->BuildColumnMenu(0);
    ASSERT_NE(Item(menu, "Restore Column"), nullptr);
    menu->close();
    EXPECT_EQ(Item(form->BuildColumnMenu(0), "Unhide Column"), nullptr);
    // The submenu is filled when it is about to open, so the signal is raised by hand before its
    // items are read.
    form->RestoreMenu->aboutToShow();
    ASSERT_FALSE(form->RestoreMenu->actions().isEmpty());
    form->RestoreMenu->actions().front()->trigger();
    EXPECT_EQ(cmp.CompareCount(), 3);
    // The column was unimportant before it was removed, but it comes back as a standard one, so
    // its difference counts in full again.
    EXPECT_EQ(cmp.ColumnHandling(1), chStandard);
    EXPECT_EQ(form->StatusText(), "1 line(s) different");
    // A new key realigns the rows.
    run(1, "Key Column");
    EXPECT_EQ(form->LastPending(), plReload);
    EXPECT_EQ(cmp.ColumnHandling(1), chKey);
    // Hiding keeps the comparison.
    run(2, "Hide This Column");
    EXPECT_FALSE(cmp.ColumnVisible(2));
    // The same item was absent above, when no column was hidden.
    EXPECT_NE(Item(form->BuildColumnMenu(0), "Unhide Column"), nullptr);
}

TEST_F(CellaraWindow, DroppedFilesLoadTheFirstTwo) {
    // File a is the plain table; b differs from it in row 1 and c in row 2, so each pair of files
    // gives its own status text.
    const std::string a = File("a.csv", Table()), b = File("b.csv", Table({1})), c = File("c.csv", Table({2}));
    Load(a, a);
    // Sends the enter event before the drop, the order in which a real drag delivers them. The
    // events do not own the mime data, so it is deleted here, after any work posted by the drop
    // has run.
    auto drop = [&](const std::vector<std::string>& files, QPoint at) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const std::string& f : files)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
        data->setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &event);
        QCoreApplication::processEvents();
        delete data;
    };
    // The events go to the form, so points inside the grid are translated to the form's
    // coordinates, 50 pixels in from either edge.
    const QPoint leftHalf = form->List->mapTo(form.get(), QPoint(50, 20));
    const QPoint rightHalf = form->List->mapTo(form.get(), QPoint(form->List->width() - 50, 20));
    dialogs->titles.clear();
    // The third file is ignored. Between b and c rows 1 and 2 both differ, and as neighbours they
    // make one section.
    drop({b, c, a}, leftHalf);
    EXPECT_EQ(form->LeftName, b);
    EXPECT_EQ(form->RightName, c);
    EXPECT_EQ(form->StatusText(), "2 line(s) different, in 1 section(s)");
    // One file on the right half: only that side is read again.
    dialogs->titles.clear();
    drop({a}, rightHalf);
    // The left file stays b, so only its changed row 1 differs from the plain table a.
    EXPECT_EQ(form->LeftName, b);
    EXPECT_EQ(form->RightName, a);
    EXPECT_EQ(form->FocusedSide, 2);
    EXPECT_EQ(dialogs->titles, (std::vector<std::string>{"Configure Right File"}));
    EXPECT_EQ(form->StatusText(), "1 line(s) different");
}

TEST_F(CellaraWindow, RulesAreNeverSavedOverAComparedFile) {
    // A table that happens to carry the rules file's name stays as it was.
    const std::string left = File("Default.zvcl", Table()), right = File("r.csv", Table({3}));
    Load(left, right);
    // The default rules go to Default.zvcl in the folder of the left file, which here is the
    // compared table itself; saving must raise an error instead of writing.
    EXPECT_THROW(form->SaveRulesAsDefault(), std::exception);
    // Beside the file: the rules change, the grid is compared again, the table is kept.
    const std::string beside = File("l.zvcl", Table());
    Load(beside, right);
    dialogs->custom = [](QWidget& w) {
        auto* rules = dynamic_cast<TRulesDlg*>(&w);
        if (!rules) return false;
        rules->SaveEdit->setChecked(true);
        rules->OKBtn->click();
        return true;
    };
    const int32_t rows = form->List->GetRowCount();
    // Without any rows the later check for an unchanged count would prove nothing.
    ASSERT_GT(rows, 0);
    // The save fails after the dialog was accepted, and the error must not leave the grid empty.
    EXPECT_THROW(form->EditRules(true), std::exception);
    EXPECT_EQ(form->List->GetRowCount(), rows);
    // Both tables are compared byte for byte with what was written at the start.
    for (const std::string& name : {left, beside}) {
        std::ifstream in(name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), Table());
    }
}

TEST_F(CellaraWindow, RulesAreSavedBesideTheFileAndChangesOnDiskAreOffered) {
    const std::string left = File("l.csv", Table()), right = File("r.csv", Table({3}));
    Load(left, right);
    // The rules dialog with "Save configuration" ticked writes l.zvcl.
    dialogs->custom = [](QWidget& w) {
        auto* rules = dynamic_cast<TRulesDlg*>(&w);
        if (!rules) return false;
        // The name column is selected first, since the handling button applies to the selected
        // column.
        rules->Select(1);
        rules->HandlingEdit[chUnimportant]->click();
        rules->SaveEdit->setChecked(true);
        rules->OKBtn->click();
        return true;
    };
    form->EditRules(true);
    EXPECT_EQ(form->Comparison().ColumnHandling(1), chUnimportant);
    EXPECT_EQ(form->Comparison().Result(), drSimilar);
    TRules saved;
    saved.LoadFromFile(temp / "l.zvcl");
    // Stops the test if columns are missing, before one is taken by its index.
    ASSERT_EQ(saved.ColumnCount(), 3);
    EXPECT_EQ(saved.Columns[1].Handling, chUnimportant);
    form->SaveRulesAsDefault();
    EXPECT_TRUE(fs::exists(temp / "Default.zvcl"));

    // The right file changes: the question, and yes reads it again.
    File("r.csv", Table({3, 4}));
    // The rewrite may fall into the same clock tick as the first write, so the time is moved on by
    // 5 seconds to make the change certain to show.
    fs::last_write_time(right, fs::last_write_time(right) + std::chrono::seconds(5));
    dialogs->questionAnswer = QMessageBox::Yes;
    dialogs->titles.clear();
    form->CheckFiles();
    ASSERT_FALSE(dialogs->texts.empty());
    EXPECT_EQ(dialogs->texts.back(), "File(s) changed on disk.  Reload?");
    EXPECT_TRUE(dialogs->titles.empty()); // reading again asks nothing
    EXPECT_EQ(form->LastPending(), plReload);
    // Ids 3 and 4 now differ and are neighbours, hence one section. The name column is still
    // unimportant after the reload: the rules in use are kept.
    EXPECT_EQ(form->StatusText(), "2 line(s) different, in 1 section(s)");
    EXPECT_EQ(form->Comparison().ColumnHandling(1), chUnimportant);
}

// The export read back by Python's csv module, one JSON row per line.
std::string PythonRows(const TTempFolder& temp, const std::string& path) {
    // The utf-16 codec takes the byte order from the mark at the start and drops it; newline=''
    // hands the line ends untouched to the csv module.
    const std::string script = "import csv,json,sys\n"
                               "with open(sys.argv[1], newline='', encoding='utf-16') as f, "
                               "open(sys.argv[2], 'w', encoding='utf-8') as out:\n"
                               "    for row in csv.reader(f):\n"
                               "        out.write(json.dumps(row, ensure_ascii=False) + '\\n')\n";
    const std::string rows = temp / "rows.json";
    fs::create_directories(temp / "home");
    const TProgramResult r = RunProgram("/usr/bin/python3", {"-c", script, path, rows}, temp / "home");
    // A failed run is reported with Python's error output, but the function still returns what it
    // can read, an empty string if no file was written.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(rows);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(CellaraWindow, TheExportIsUtf16CsvThatPythonReadsBack) {
    // Quotes in the file name and in a heading and commas inside cells make every kind of text
    // that needs quoting pass through the export. Id 1 matches, 2 differs, 3 is only on the left
    // and 4 only on the right.
    const std::string left = File("say \"hi\".csv", "id,\"the \"\"best\"\" name\",amount\n1,a,1.5\n2,\"b,c\",2\n3,x,\"1,5\"\n");
    const std::string right = File("r.csv", "id,\"the \"\"best\"\" name\",amount\n1,a,1.5\n2,\"b,d\",2\n4,y,7\n");
    Load(left, right);
    form->ToggleNumeric(2);
    const std::string out = temp / "out.csv";
    form->ExportToFile(out);
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Guards the line that takes the last four bytes: with fewer, the subtraction would wrap
    // round.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // A carriage return and line feed as two-byte units, low byte first. The length is given
    // because the text holds zero bytes, at which it would otherwise end.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
    // The matching id 1 gives no line. Id 2 gives one, for the name column alone, and stands in
    // row 3 of both files.
    const std::string expected =
        "[\"File1\", \"File2\", \"Column\", \"File1 Row\", \"File1 Data\", \"File2 Row\", \"File2 Data\"]\n"
        "[\"" + temp.path() + "/say \\\"hi\\\".csv\", \"" + right + "\", \"the \\\"best\\\" name\", \"3\", \"b,c\", \"3\", \"b,d\"]\n";
    const std::string rows = PythonRows(temp, out);
    EXPECT_EQ(rows.substr(0, expected.size()), expected);
    // The left-only id 3 and the right-only id 4 (file rows 4): every column, the missing side empty.
    EXPECT_NE(rows.find("\"amount\", \"4\", \"1,5\", \"\", \"\"]"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\"amount\", \"\", \"\", \"4\", \"7\"]"), std::string::npos) << rows;

    // The clipboard gets the same text.
    form->ExportToClipboard();
    const QString clip = QApplication::clipboard()->text();
    // Skips the two bytes of the byte order mark and counts two bytes to a character; the
    // clipboard text carries no mark.
    const QString file = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 2),
                                            static_cast<qsizetype>((bytes.size() - 2) / 2));
    EXPECT_EQ(clip, file);
}

TEST_F(CellaraWindow, CopyAndCopyBothGiveTheSelectedRows) {
    // Grid row 0 is id 1, found only on the left; row 1 is id 2, whose amount is 2 on the left and
    // 3 on the right.
    Load(File("l.csv", "id,name,amount\n1,a,\"1,5\"\n2,\"q\"\"t\",2\n"), File("r.csv", "id,name,amount\n2,\"q\"\"t\",3\n"));
    form->ToggleNumeric(2);
    ASSERT_EQ(form->List->GetRowCount(), 2);
    form->MoveCaret(0);
    // Adds the second row to the one the caret is on, so both are copied.
    form->List->SetRowSelected(1, true);
    form->FocusedSide = 1;
    form->Copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "\"id\",\"name\",\"amount\"\n1,\"a\",\"1,5\"\n2,\"q\"\"t\",2");
    form->FocusedSide = 2;
    form->Copy();
    // The right side has no id 1, so its line is three empty cells and keeps its place in the
    // copy.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "\"id\",\"name\",\"amount\"\n,,\n2,\"q\"\"t\",3");
    form->CopyBoth();
    // Each line holds the three left cells and then the three right ones; for id 1 the right three
    // are empty.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "\"id\",\"name\",\"amount\"\n1,\"a\",\"1,5\",,,\n2,\"q\"\"t\",2,2,\"q\"\"t\",3");
}

TEST_F(CellaraWindow, TheReportPrintsToPdfAndTheInfoCountsRows) {
    std::string left = "id,value\n", right = left;
    // Every third id from 0 to 297 gets another value on the right, which makes 100 changed and
    // 200 matching rows. The line added after the loop exists only on the right.
    for (int k = 0; k < 300; ++k) {
        left += std::to_string(k) + ",v" + std::to_string(k) + "\n";
        right += std::to_string(k) + ",v" + std::to_string(k % 3 ? k : k + 1) + "\n";
    }
    right += "999,extra\n";
    Load(File("l.csv", left), File("r.csv", right));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string pdf = temp / "report.pdf";
    printer.setOutputFileName(QString::fromStdString(pdf));
    ASSERT_TRUE(form->PrintReportTo(printer, true));
    const auto pages = PdfPages(pdf);
    // At least two pages are needed to show that the title, page number and column headings are
    // repeated.
    ASSERT_GE(pages.size(), 2u);
    for (size_t k = 0; k < pages.size(); ++k) {
        EXPECT_NE(pages[k].find("DATA COMPARISON"), std::string::npos) << k;
        EXPECT_NE(pages[k].find("Page " + std::to_string(k + 1)), std::string::npos) << k;
        EXPECT_NE(pages[k].find("File1 Data"), std::string::npos) << k;
    }
    // Id 3 is a multiple of 3, so its right value is v4, an early row that belongs on the first
    // page.
    EXPECT_NE(pages.front().find("v4"), std::string::npos);
    EXPECT_NE(pages.back().find("Zorvane"), std::string::npos);

    const TCompareStats stats = form->ComparisonStats();
    EXPECT_EQ(stats.Matching, 200);
    EXPECT_EQ(stats.Important, 100);
    EXPECT_EQ(stats.RightOnly, 1);
    EXPECT_EQ(stats.LeftOnly, 0);
    // Two matching rows lie between changed ones, so each of the 100 is a section of its own, and
    // the added row makes 101.
    EXPECT_EQ(stats.Sections, 101); // the extra row follows a matching one
    TCompareStatsDlg dialog(form.get(), stats, true);
    EXPECT_EQ(dialog.Captions[3]->text(), "row(s) with differences");
    // The dialog is never shown, so isVisible would be false for every label; isVisibleTo tells
    // whether this one would appear with it.
    EXPECT_FALSE(dialog.Counts[4]->isVisibleTo(&dialog));
}

} // namespace
