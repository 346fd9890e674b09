// The "Open With" application editor: every field of a record goes to its
// control and back, the shortcut list, and the page it opens on.
#include "dlgOpenWith.h"
#include "zvTempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace {

TEST(OpenWithEditor, OffersTheHundredAndEightShortcutsAfterNone) {
    const auto& choices = ShortcutChoices();
    // Fatal, since the rows below index up to 107 and a shorter list would be read past its end.
    ASSERT_EQ(choices.size(), 108u);
    // A set drops duplicates, so two choices sharing a code would leave it with fewer than 108
    // entries.
    std::set<uint16_t> codes;
    for (const auto& c : choices)
        codes.insert(c.Shortcut);
    EXPECT_EQ(codes.size(), 108u) << "every choice is its own key";
    // The samples pin the order of the list as well as its codes. A code is a key plus modifier
    // bits: 0x4000 is Ctrl, 0x8000 Alt and 0x2000 Shift, so Shift+Ctrl+F1 is 0x2000 + 0x4000 +
    // 0x70 = 0x6070.
    const struct {
        size_t index;
        const char* text;
        uint16_t code;
    } rows[] = {{0, "Ctrl+A", 0x4041},      {25, "Ctrl+Z", 0x405A},
                {26, "Ctrl+Alt+A", 0xC041}, {52, "F1", 0x70},
                {63, "F12", 0x7B},          {64, "Ctrl+F1", 0x4070},
                {76, "Shift+F1", 0x2070},   {88, "Shift+Ctrl+F1", 0x6070},
                {100, "Ins", 0x2D},         {103, "Del", 0x2E},
                {106, "Alt+BkSp", 0x8008},  {107, "Shift+Alt+BkSp", 0xA008}};
    for (const auto& r : rows) {
        EXPECT_STREQ(choices[r.index].Text, r.text);
        EXPECT_EQ(choices[r.index].Shortcut, r.code) << r.text;
    }
    TOpenWithDlg dlg;
    // One row more than there are choices, because row 0 is the "(none)" entry.
    ASSERT_EQ(dlg.ShortcutEdit->count(), 109);
    EXPECT_EQ(dlg.ShortcutEdit->itemText(0), "(none)");
}

TEST(OpenWithEditor, EveryFieldRoundTripsForEveryShortcut) {
    // One dialog serves all the passes, so LoadRecord has to replace the shortcut left by the pass
    // before.
    TOpenWithDlg dlg;
    for (const auto& choice : ShortcutChoices()) {
        TOpenWithRec rec("Editor", "/usr/bin/editor --line=%l %f");
        rec.WorkingFolder = "<base folder>";
        rec.PathDelimiter.assign(1, '\'');
        // Must be on for WaitForPrevious to survive: with it off the wait box is disabled and
        // SaveRecord stores false, as the next test shows.
        rec.MultipleInstances = true;
        rec.WaitForPrevious = true;
        rec.Refresh = true;
        rec.Accepts = 3;
        rec.Shortcut = choice.Shortcut;
        dlg.LoadRecord(rec);
        // Starts from a default record, so a set field that SaveRecord left out would show up as a
        // difference.
        TOpenWithRec back;
        dlg.SaveRecord(back);
        EXPECT_EQ(back, rec) << choice.Text;
    }
}

TEST(OpenWithEditor, AnUnknownShortcutShowsNoneAndOKStoresTrimmedFields) {
    TOpenWithDlg dlg;
    TOpenWithRec rec("  Viewer  ", "  view %f ");
    // No choice has this code, so LoadRecord falls back to row 0 and SaveRecord then writes 0: the
    // unknown code does not survive OK.
    rec.Shortcut = 0x4031; // Ctrl+1 is not offered
    rec.MultipleInstances = false;
    rec.WaitForPrevious = true; // only stored while its box is enabled
    dlg.LoadRecord(rec);
    EXPECT_EQ(dlg.ShortcutEdit->currentIndex(), 0);
    EXPECT_FALSE(dlg.WaitEdit->isEnabled());
    TOpenWithRec back;
    dlg.SaveRecord(back);
    // Outer blanks go and inner ones stay: "  view %f " becomes "view %f".
    EXPECT_EQ(back.Description, "Viewer");
    EXPECT_EQ(back.CommandLine, "view %f");
    EXPECT_EQ(back.Shortcut, 0);
    EXPECT_FALSE(back.WaitForPrevious);
}

TEST(OpenWithEditor, OpensOnTheAdvancedPageOnlyWhenTheRecordNeedsIt) {
    TOpenWithDlg dlg;
    // Applies one change to a plain record and returns the page LoadRecord picks for it, so a
    // result of 1 is due to that change alone.
    const auto page = [&](const std::function<void(TOpenWithRec&)>& change) {
        TOpenWithRec rec("x", "x %f");
        change(rec);
        dlg.LoadRecord(rec);
        return dlg.Pages->currentIndex();
    };
    EXPECT_EQ(page([](TOpenWithRec&) {}), 0);
    EXPECT_EQ(page([](TOpenWithRec& r) { r.WorkingFolder = "/tmp"; }), 1);
    EXPECT_EQ(page([](TOpenWithRec& r) { r.PathDelimiter = "\""; }), 1);
    EXPECT_EQ(page([](TOpenWithRec& r) { r.MultipleInstances = true; }), 1);
    EXPECT_EQ(page([](TOpenWithRec& r) { r.Refresh = true; }), 1);
    EXPECT_EQ(page([](TOpenWithRec& r) { r.Accepts = 2; }), 1);
    // The page is chosen anew on each load: a plain record brings page 0 back after the records
    // that opened page 1.
    EXPECT_EQ(page([](TOpenWithRec&) {}), 0);
    QTest::mouseClick(dlg.AdvancedBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.Pages->currentIndex(), 1);
}

TEST(OpenWithEditor, AChosenProgramStaysOneArgument) {
    EXPECT_EQ(CommandLineForProgram("/usr/bin/meld"), "/usr/bin/meld");
    // A blank would split the path into two arguments, so the whole path is quoted.
    EXPECT_EQ(CommandLineForProgram("/opt/My Tools/run"), "\"/opt/My Tools/run\"");
    // A quote inside the path also forces quoting, and it is doubled: /opt/a"b becomes
    // "/opt/a""b".
    EXPECT_EQ(CommandLineForProgram("/opt/a\"b"), "\"/opt/a\"\"b\"");
}

} // namespace

namespace {

TEST(OpenWithEditor, BrowseForApplicationOffersProgramsAndKeepsTheChosenOneWhole) {
    TTempFolder tmp("zvopenwith");
    // The blank in the folder name makes the chosen path need quotes at the end.
    const auto folder = tmp.Path() / "My Tools";
    std::filesystem::create_directories(folder / "sub");
    // The two files differ in their execute bits, which is what the dialog's list is expected to
    // filter on.
    for (const auto& [name, mode] : {std::pair{"run", 0755}, std::pair{"data.txt", 0644}}) {
        std::ofstream(folder / name) << "#!/bin/sh\n";
        ::chmod((folder / name).c_str(), mode);
    }
    TOpenWithDlg dlg;
    // Nothing is picked in the file dialog later, so this text alone has to lead it to the folder
    // and to "run".
    dlg.CommandLineEdit->setText(QString::fromStdString((folder / "run").string()));
    QStringList shown;
    // Queued before the call below because that call blocks in the modal dialog; the timer then
    // fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* files = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(files, nullptr);
        auto* view = files->findChild<QListView*>("listView");
        ASSERT_NE(view, nullptr);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The file list fills asynchronously, so events are run until both expected rows are there
        // or ten seconds are over.
        while (view->model()->rowCount(view->rootIndex()) < 2 && std::chrono::steady_clock::now() < limit)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
            shown << view->model()->index(r, 0, view->rootIndex()).data().toString();
        // Called through QDialog because accept is protected in QFileDialog; being virtual, it
        // still runs the file dialog's version.
        static_cast<QDialog*>(files)->accept();
    });
    dlg.BrowseApplicationClick();
    shown.sort();
    // "data.txt" is missing because it is not executable, while "sub" stays so that the user can
    // go into it.
    EXPECT_EQ(shown, (QStringList{"run", "sub"}));
    EXPECT_EQ(dlg.CommandLineEdit->text().toStdString(), "\"" + (folder / "run").string() + "\"");
}

} // namespace
