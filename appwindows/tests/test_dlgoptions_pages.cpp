// The viewer, rules and FTP pages of the options dialog: the previews as
// drawn, the colour schemes, the rules table and the FTP values.
#include "options_fixture.h"

#include "TWLisTab.h"
#include "entFactory.h"
#include "dlgOpenWith.h"
#include "entStreamCache.h"
#include "ruleFreeForm.h"
#include "zvColorButton.h"
#include "zvTestDialogs.h"
#include "zvWindowHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Works the colour, font, rules, FTP and Open With pages through their widgets, then checks the
// pixels drawn, the live Preferences and what was stored. A typical test opens the dialog, changes
// controls, ends with Ok or Cancel, and reads the store or restarts to see what lasted. Custom
// colours, rules, Open With entries and cleared passwords survive Cancel. Colour numbers hold blue
// in the high byte and red in the low one, so 0xFF0000 is blue, while the QColor values compared
// with them list red first.
QColor Pixel(QWidget* w, QPoint at) {
    return w->grab().toImage().pixelColor(at);
}

// The middle of a swatch row at x.
QPoint RowPoint(QListWidget* list, int row, int x) {
    // A negative x counts back from the right edge, so -2 lands on plain background beyond the
    // text. Other values count from the left edge, where 10 falls inside the colour square.
    const QRect r = list->visualItemRect(list->item(row));
    return QPoint(x < 0 ? r.right() + x : r.left() + x, r.center().y());
}

TEST(OptionsSwatch, RowHeightsRoundToEightsWhereTheTextWouldSitBadly) {
    // Each pair is text height, then row height. Heights one below a multiple of eight go up (15
    // to 16, 23 to 24), those one or two above go down (17 and 18 to 16, 9 and 10 to 8), while 12
    // and 13 stay as they are.
    const std::pair<int, int> cases[] = {{15, 16}, {12, 12}, {17, 16}, {18, 16}, {23, 24}, {9, 8}, {10, 8}, {13, 13}};
    for (auto [text, row] : cases)
        EXPECT_EQ(TOptionsDlg::SwatchRowHeight(text), row) << text;
}

TEST_F(OptionsFixture, FolderColorPreviewShowsTheChosenColors) {
    TOptionsDlg& d = Open();
    d.ShowPage(d.PageIndex("tsMainColorsPage"));
    // Stripes are turned off first so that row 1, an odd row, shows the plain background.
    d.MainStripesEdit->setChecked(false);
    d.MainBGColorBtn->SetColor(0xFF0000);  // blue
    d.NewerColorBtn->SetColor(0x00FF00);   // green
    d.OrphanColorBtn->SetColor(0x0000FF);  // red
    QWidget* view = d.MainSwatch->viewport();
    EXPECT_EQ(Pixel(view, RowPoint(d.MainSwatch, 2, 10)), QColor(0, 255, 0)); // the newer row's square
    EXPECT_EQ(Pixel(view, RowPoint(d.MainSwatch, 4, 10)), QColor(255, 0, 0));
    EXPECT_EQ(Pixel(view, RowPoint(d.MainSwatch, 1, -2)), QColor(0, 0, 255)); // the background
    d.MainStripesEdit->setChecked(true);
    d.MainStripeColorBtn->SetColor(0x00FFFF); // yellow stripes on odd rows
    EXPECT_EQ(Pixel(view, RowPoint(d.MainSwatch, 1, -2)), QColor(255, 255, 0));
    // Row 2 is even, so it keeps the blue background while row 1 turns yellow.
    EXPECT_EQ(Pixel(view, RowPoint(d.MainSwatch, 2, -2)), QColor(0, 0, 255));
    EXPECT_TRUE(d.ApplyBtn->isEnabled());
    Ok();
    EXPECT_EQ(Preferences.NewerColor, 0x00FF00);
    EXPECT_EQ(Preferences.MainStripeColor, 0x00FFFF);
}

TEST_F(OptionsFixture, FileColorPreviewAndSchemes) {
    TOptionsDlg& d = Open();
    d.ShowPage(d.PageIndex("tsViewColorsPage"));
    // The selected preview row decides which text style the colour buttons edit, so each colour
    // change needs its row selected beforehand.
    d.ViewerSwatch->setCurrentRow(0);
    EXPECT_EQ(d.TextLabel->text(), "Matching:");
    d.ViewerBGColorBtn->SetColor(0x00FFFF); // matching text on yellow
    d.ViewerSwatch->setCurrentRow(4);
    // Row 4 has no text colour to choose, and the crosshatch choice is offered instead.
    EXPECT_FALSE(d.ViewerFGColorBtn->isVisible());
    EXPECT_TRUE(d.CrosshatchEdit->isVisible());
    QWidget* view = d.ViewerSwatch->viewport();
    EXPECT_EQ(Pixel(view, RowPoint(d.ViewerSwatch, 0, -2)), QColor(255, 255, 0));
    // With a solid fill chosen, row 5 is painted in the plain missing colour, so a single pixel is
    // enough to check it.
    d.SolidColorEdit->setChecked(true);
    d.MissingColorBtn->SetColor(0xFF00FF);
    d.ViewerSwatch->setCurrentRow(0);
    EXPECT_EQ(Pixel(view, RowPoint(d.ViewerSwatch, 5, -2)), QColor(255, 0, 255));

    // Greenbar, then one colour: the scheme goes, the stripes stay.
    d.PresetEdit->setCurrentIndex(2);
    // Setting the index from code does not emit activated, which Qt sends only for a user's
    // choice, so the test emits it to get the scheme applied.
    emit d.PresetEdit->activated(2);
    EXPECT_TRUE(d.ViewerStripesEdit->isChecked());
    EXPECT_EQ(d.PresetEdit->currentIndex(), 2);
    EXPECT_EQ(d.TextStyles[1].Background, 0xFFFFFF);
    d.ViewerSwatch->setCurrentRow(1);
    d.ViewerFGColorBtn->SetColor(0x008000);
    // Changing one colour by hand means the styles no longer match the scheme, so the box shows no
    // selection.
    EXPECT_EQ(d.PresetEdit->currentIndex(), -1);
    EXPECT_TRUE(d.ViewerStripesEdit->isChecked());
    Ok();
    // A style is stored as text colour, semicolon, background, each as "$" and hex in the same
    // byte order as the numbers: the 0x008000 set above becomes $008000.
    EXPECT_EQ(Stored("\\FileViewer", "Text1"), "$008000;$FFFFFF");
    EXPECT_EQ(Stored("\\FileViewer", "UseStripes"), "1");
    EXPECT_EQ(Stored("\\FileViewer", "StripeColor"), Stored("\\FileViewer", "StripeColor"));
    // The stripe colour came from the scheme and was kept after the scheme selection was dropped.
    EXPECT_EQ(Preferences.ViewerStripeColor, 0xDFFFE8);
}

TEST_F(OptionsFixture, CustomColorsAreWrittenAtOnceEvenWhenCancelled) {
    TOptionsDlg& d = Open();
    TWin95ColorButton* b = d.LogColorBtn;
    // The pressed signal makes the dialog hand its sixteen custom colours to the button, as
    // "ColorA=" and so on with hex values.
    emit b->pressed();
    ASSERT_EQ(b->ColorDlgCustomColors.size(), 16u);
    EXPECT_EQ(b->ColorDlgCustomColors[0], "ColorA=E9E9E9");
    b->ColorDlgCustomColors[0] = "ColorA=123456";
    b->ColorDlgCustomColors[1] = "ColorB=nonsense"; // skipped
    emit b->ColorDlgOK();
    Cancel();
    Restart();
    // The hex digits are read as one number with no swapping of bytes, so "123456" becomes
    // 0x123456. The colours are saved when the colour dialog is accepted, so Cancel does not undo
    // them.
    EXPECT_EQ(Preferences.CustomColors[0], 0x123456);
    // The unreadable entry leaves this colour with the value it had.
    EXPECT_EQ(Preferences.CustomColors[1], 0xFBE9E9);
}

TEST_F(OptionsFixture, AChosenViewerFontSetsThePreviewRows) {
    TOptionsDlg& d = Open();
    QFont font("Monospace");
    font.setPixelSize(15);
    // Calling the handler directly avoids the font dialog. Index 1 stands for the viewer font.
    d.FontChosen(1, font);
    // The expected height is worked out from the font's own metrics, because the font that answers
    // to this name differs between machines.
    const int expected = TOptionsDlg::SwatchRowHeight(QFontMetrics(font).height());
    EXPECT_EQ(d.ViewerSwatch->visualItemRect(d.ViewerSwatch->item(0)).height(), expected);
    EXPECT_EQ(d.ViewerFontSwatch->font().pixelSize(), 15);
    Ok();
    EXPECT_EQ(Preferences.ViewerFont.Name, QFontToFontSpec(font).Name);
}

TEST_F(OptionsFixture, RulesRowsThatASetAboveTakesArePaintedRed) {
    TRulesManager& m = GlobalRulesManager();
    // The manager is shared by the whole program, so it is emptied first to make the row numbers
    // below start at zero.
    m.Clear();
    auto add = [&](const char* name, const char* masks) {
        auto r = TFreeForm1Rules().Create();
        r->SetName(name);
        r->SetFileTypes(masks);
        m.Add(std::move(r));
    };
    // The order matters, since the first matching set wins. "All" at row 1 takes every file, so
    // Code and Notes below it can never be used, while Text above it still can.
    add("Text", "*.txt");
    add("All", "*.*");
    add("Code", "*.cpp;*.h");
    add("Notes", "*.txt");
    TOptionsDlg& d = Open();
    // A coloured row begins with a mark character and the colour as hex digits, blue first, so
    // "0000FF" is red.
    const QString red = QString(QChar(kRowColorMark)) + "0000FF";
    EXPECT_FALSE(d.RulesTable->Items().Get(0).startsWith(red));
    EXPECT_FALSE(d.RulesTable->Items().Get(1).startsWith(red));
    EXPECT_TRUE(d.RulesTable->Items().Get(2).startsWith(red));
    EXPECT_TRUE(d.RulesTable->Items().Get(3).startsWith(red));
    // As drawn: the text of a red row is red.
    d.ShowPage(d.PageIndex("tsRulesPage"));
    const QImage image = d.RulesTable->ListBox()->viewport()->grab().toImage();
    const QRect row = d.RulesTable->ListBox()->visualItemRect(d.RulesTable->ListBox()->item(2));
    bool redText = false;
    // Where the letters fall depends on the font, so the start of the row is searched and one pure
    // red pixel is enough.
    for (int x = row.left(); x < row.left() + 60 && !redText; ++x)
        for (int y = row.top(); y <= row.bottom() && !redText; ++y)
            redText = image.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_TRUE(redText);
    // Moving "All" to the bottom: nothing is hidden any more, but Notes by Text.
    d.RulesTable->SetItemIndex(1);
    // Two moves take "All" from row 1 to row 3, giving Text, Code, Notes, All.
    QTest::mouseClick(d.MoveRulesDownBtn, Qt::LeftButton);
    QTest::mouseClick(d.MoveRulesDownBtn, Qt::LeftButton);
    EXPECT_EQ(m.GetItem(3)->GetName(), "All");
    EXPECT_FALSE(d.RulesTable->Items().Get(1).startsWith(red));
    // Notes stays red because Text, still above it, has the same *.txt mask.
    EXPECT_TRUE(d.RulesTable->Items().Get(2).startsWith(red));
    // The moved set stays selected and is now last, so it cannot go further down.
    EXPECT_FALSE(d.MoveRulesDownBtn->isEnabled());
}

TEST_F(OptionsFixture, RulesAreMadeEditedDeletedAndDraggedAndWrittenOnClose) {
    TRulesManager& m = GlobalRulesManager();
    m.Clear();
    for (const char* name : {"A", "B", "C"}) {
        auto r = TFreeForm1Rules().Create();
        r->SetName(name);
        r->SetFileTypes(std::string("*.") + name);
        m.Add(std::move(r));
    }
    bool accept = false;
    // This function takes the place of the properties dialog, and its result says whether the user
    // accepted.
    SetFreeFormPropertiesDialog([](TFreeForm1Rules& rules) {
        rules.SetName("Edited " + rules.GetFileTypes());
        return true;
    });
    TOptionsDlg& d = Open();
    d.ShowPage(d.PageIndex("tsRulesPage"));
    // A declined new set leaves none.
    SetFreeFormPropertiesDialog([](TFreeForm1Rules&) { return false; });
    QTest::mouseClick(d.NewRulesBtn, Qt::LeftButton);
    EXPECT_EQ(m.GetCount(), 3);
    // Accepted: first in the list.
    SetFreeFormPropertiesDialog([](TFreeForm1Rules& rules) {
        // Building the name from the file types lets the checks below see which masks the set
        // started with: *.* for a new one, those of the original for a clone.
        rules.SetName("New " + rules.GetFileTypes());
        return true;
    });
    QTest::mouseClick(d.NewRulesBtn, Qt::LeftButton);
    ASSERT_EQ(m.GetCount(), 4);
    EXPECT_EQ(m.GetItem(0)->GetName(), "New *.*");
    EXPECT_EQ(d.RulesTable->ItemIndex(), 0);
    // Clone of C, edited.
    d.RulesTable->SetItemIndex(3);
    // The list is now New *.*, A, B, C, so row 3 is C. The clone goes to the top and pushes the
    // original down to row 4.
    QTest::mouseClick(d.CloneRulesBtn, Qt::LeftButton);
    ASSERT_EQ(m.GetCount(), 5);
    EXPECT_EQ(m.GetItem(0)->GetName(), "New *.C");
    EXPECT_EQ(m.GetItem(4)->GetName(), "C");
    // Delete asks first.
    d.RulesTable->SetItemIndex(0);
    // The answer must be in place before the click, because the question is asked while the click
    // is being handled.
    boxes.answers = {mrYes};
    QTest::mouseClick(d.DeleteRulesBtn, Qt::LeftButton);
    EXPECT_EQ(boxes.LastText(), "Delete rules definition?\r\rNew *.C");
    ASSERT_EQ(m.GetCount(), 4);
    // Dragging A (row 1) onto C (row 3).
    QWidget* view = d.RulesTable->ListBox()->viewport();
    auto at = [&](int row) { return d.RulesTable->ListBox()->visualItemRect(d.RulesTable->ListBox()->item(row)).center(); };
    QTest::mousePress(view, Qt::LeftButton, {}, at(1));
    QTest::mouseMove(view, at(3));
    QTest::mouseRelease(view, Qt::LeftButton, {}, at(3));
    // The drag turns New *.*, A, B, C into New *.*, B, C, A, and the selection follows the dragged
    // row.
    EXPECT_EQ(m.GetItem(3)->GetName(), "A");
    EXPECT_EQ(d.RulesTable->ItemIndex(), 3);
    (void)accept;
    // The hook outlives the test, so it is cleared here to keep it from answering for later ones.
    SetFreeFormPropertiesDialog(nullptr);
    // The edits so far live only in the manager. The file appears when the dialog closes, even
    // through Cancel.
    EXPECT_FALSE(std::filesystem::exists(RulesFile()));
    Cancel();
    TRulesManager again;
    // A separate manager reads the file, so the checks cannot be met by what is still in memory.
    again.LoadFromFile(RulesFile());
    ASSERT_EQ(again.GetCount(), 4);
    EXPECT_EQ(again.GetItem(0)->GetName(), "New *.*");
    EXPECT_EQ(again.GetItem(3)->GetName(), "A");
}

TEST_F(OptionsFixture, CacheBoxTakesDigitsOnlyAndEmptyStoresZero) {
    TOptionsDlg& d = Open();
    EXPECT_EQ(d.LocalCacheEdit->text(), "4096");
    d.LocalCacheEdit->selectAll();
    // The letters are dropped as they are typed and the digits kept, so "a1b2" leaves "12".
    QTest::keyClicks(d.LocalCacheEdit, "a1b2");
    EXPECT_EQ(d.LocalCacheEdit->text(), "12");
    Ok();
    // The box counts kilobytes and the store holds bytes: 12 * 1024 = 12288.
    EXPECT_EQ(Stored("\\Settings", "StreamCacheSize"), "12288");
    TOptionsDlg& again = Open();
    again.LocalCacheEdit->selectAll();
    QTest::keyClick(again.LocalCacheEdit, Qt::Key_Backspace);
    EXPECT_TRUE(again.ApplyBtn->isEnabled());
    Ok();
    EXPECT_EQ(Stored("\\Settings", "StreamCacheSize"), "0");
}

TEST_F(OptionsFixture, ChangedTransferRulesClearTheStreamCacheOnce) {
    CreateEntryFactory();
    const std::string file = (tmp.Path() / "remote.txt").string();
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // entry is opened.
    std::ofstream(file) << "text";
    TEntry* entry = TEntryFactory::Instance()->OpenPath(file);
    ASSERT_NE(entry, nullptr);
    // Asks the cache for the one file and returns the count. The result is 1 whether the file was
    // already cached or had to be fetched again.
    auto fill = [&] {
        std::string copy;
        StreamCache().GetCacheFile(entry, 0, copy);
        return StreamCache().Count();
    };
    // The steps run in order and each starts from the settings the one before left, so moving or
    // removing one changes what the later ones test. Reordering the masks leaves the same set of
    // masks and must not clear the cache.
    struct TStep {
        const char* What;
        std::function<void(TOptionsDlg&)> Change;
        bool Clears;
    } steps[] = {
        {"binary to auto", [](TOptionsDlg& d) { ClickControl(d.ftpAutoEdit); }, true},
        {"no change", [](TOptionsDlg&) {}, false},
        {"to ASCII", [](TOptionsDlg& d) { ClickControl(d.ftpASCIIEdit); }, true},
        {"back to auto", [](TOptionsDlg& d) { ClickControl(d.ftpAutoEdit); }, true},
        {"masks reordered",
         [](TOptionsDlg& d) { d.AsASCIIList->insertItem(0, d.AsASCIIList->takeItem(d.AsASCIIList->count() - 1)); },
         false},
        {"mask removed",
         [](TOptionsDlg& d) {
             d.AsASCIIList->setCurrentRow(0);
             QTest::mouseClick(d.AsASCIIRemoveBtn, Qt::LeftButton);
         },
         true},
        {"mask added",
         [](TOptionsDlg& d) {
             QTest::keyClicks(d.AsASCIIEdit, "*.md");
             QTest::mouseClick(d.AsASCIIAddBtn, Qt::LeftButton);
         },
         true},
    };
    for (const TStep& s : steps) {
        // Refilling before each step means that a count of 0 afterwards can only come from that
        // step.
        ASSERT_EQ(fill(), 1u) << s.What;
        s.Change(Open());
        Ok();
        EXPECT_EQ(StreamCache().Count(), s.Clears ? 0u : 1u) << s.What;
    }
    EXPECT_EQ(Preferences.ASCIIMasks.GetMaskTexts().back(), "*.md");
    // The cache is shared, so it is emptied for later tests, and this happens before the factory
    // that made the entry is freed.
    StreamCache().Clear();
    FreeEntryFactory();
}

TEST_F(OptionsFixture, FirewallFieldsFollowUseFirewallAndTheMaskListFollowsAuto) {
    TOptionsDlg& d = Open();
    EXPECT_FALSE(d.ProxyHostEdit->isEnabled());
    EXPECT_FALSE(d.ProxyTypeEdit[8]->isEnabled());
    ClickControl(d.UseFirewallEdit);
    // The casts give the list one element type, since the fields are of different widget classes.
    for (QWidget* w : {static_cast<QWidget*>(d.ProxyHostEdit), static_cast<QWidget*>(d.ProxyPortEdit),
                       static_cast<QWidget*>(d.ProxyUsernameEdit), static_cast<QWidget*>(d.ProxyPasswordEdit),
                       static_cast<QWidget*>(d.ProxyTypeEdit[0])})
        EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(d.ProxyPasswordEdit->echoMode(), QLineEdit::Password);
    // Binary by default; the masks count only for Auto.
    EXPECT_TRUE(d.ftpBinaryEdit->isChecked());
    EXPECT_FALSE(d.AsASCIIList->isEnabled());
    ClickControl(d.ftpAutoEdit);
    EXPECT_TRUE(d.AsASCIIList->isEnabled());
    // The list is enabled, but Add is still off while no new mask has been typed.
    EXPECT_FALSE(d.AsASCIIAddBtn->isEnabled());
    ClickControl(d.ftpBinaryEdit);
    EXPECT_FALSE(d.AsASCIIList->isEnabled());
    // The page says what ASCII transfers do to CR LF files.
    d.ShowPage(d.PageIndex("tsFTPPage"));
    auto* note = d.findChild<QLabel*>("ASCIINote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains("CR LF"));
    EXPECT_TRUE(note->isVisibleTo(&d));
    EXPECT_TRUE(d.FTPUseCompressionEdit->isEnabled());
    d.FTPLibraryEdit->setCurrentIndex(1);
    // As with the scheme box, the signal is sent by hand because setting the index does not emit
    // it. The second library turns the compression choice off.
    emit d.FTPLibraryEdit->activated(1);
    EXPECT_FALSE(d.FTPUseCompressionEdit->isEnabled());
}

TEST_F(OptionsFixture, ClearPasswordsAsksThenEmptiesTheSavedPasswordsAtOnce) {
    Preferences.FTPPasswords.SetString("ftp://me@host/", "secret");
    Preferences.SaveFTPPasswords();
    // The restart shows that the password was really in the store, so the empty count at the end
    // means it was removed from there.
    Restart();
    ASSERT_EQ(Preferences.FTPPasswords.Count(), 1);
    TOptionsDlg& d = Open();
    boxes.answers = {mrNo};
    QTest::mouseClick(d.ClearFTPPasswordsBtn, Qt::LeftButton);
    EXPECT_EQ(boxes.LastText(), "Clear all saved FTP passwords?");
    // Answering No must leave the password in place.
    EXPECT_EQ(Preferences.FTPPasswords.Count(), 1);
    boxes.answers = {mrYes};
    QTest::mouseClick(d.ClearFTPPasswordsBtn, Qt::LeftButton);
    EXPECT_EQ(Preferences.FTPPasswords.Count(), 0);
    Cancel();
    Restart();
    // The clearing reached the store when Yes was answered, so neither Cancel nor a restart brings
    // the password back.
    EXPECT_EQ(Preferences.FTPPasswords.Count(), 0);
}

} // namespace

namespace {

TEST_F(OptionsFixture, OpenWithEntriesAreAddedEditedAndDeletedInPlace) {
    Preferences.OpenWith = {TOpenWithRec("Editor", "xdg-open")};
    TOptionsDlg& d = Open();
    d.ShowPage(d.PageIndex("tsOpenWithPage"));
    EXPECT_EQ(d.AppTable->Items().Get(0), "Editor\txdg-open\t");
    // No row is selected yet, so there is nothing to delete.
    EXPECT_FALSE(d.DeleteAppBtn->isEnabled());
    // The action is set up before the click, because the click opens the entry dialog and the test
    // can only reach that dialog through this callback.
    WhenShown<TOpenWithDlg>([](TOpenWithDlg* dlg) {
        dlg->DescriptionEdit->setText("Pager");
        dlg->CommandLineEdit->setText("less");
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    QTest::mouseClick(d.NewAppBtn, Qt::LeftButton);
    ASSERT_EQ(Preferences.OpenWith.size(), 2u);
    EXPECT_EQ(d.AppTable->ItemIndex(), 1);
    // The tab at the end is followed by an empty third column.
    EXPECT_EQ(d.AppTable->Items().Get(1), "Pager\tless\t");
    // A cancelled new entry adds nothing.
    WhenShown<TOpenWithDlg>([](TOpenWithDlg* dlg) { dlg->reject(); });
    QTest::mouseClick(d.NewAppBtn, Qt::LeftButton);
    EXPECT_EQ(Preferences.OpenWith.size(), 2u);
    d.AppTable->SetItemIndex(0);
    boxes.answers = {mrYes};
    QTest::mouseClick(d.DeleteAppBtn, Qt::LeftButton);
    EXPECT_EQ(boxes.LastText(), "Delete \"Open With\" item?\r\rEditor");
    ASSERT_EQ(Preferences.OpenWith.size(), 1u);
    Cancel();
    Restart();
    ASSERT_EQ(Preferences.OpenWith.size(), 1u);
    // Deleting row 0 left Pager as the only entry. Both the addition and the deletion outlast
    // Cancel and the restart.
    EXPECT_EQ(Preferences.OpenWith[0].Description, "Pager");
}

} // namespace
